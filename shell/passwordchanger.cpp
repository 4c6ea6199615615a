#include "passwordchanger.h"
#include "bookconnection.h"
#include "bookopener.h"
#include "bookstore/attachedfiles.h"
#include "bookstore/bookfolder.h"
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QThread>

namespace {
const QLatin1String changerCreateKey("QSQLITE_CREATE_KEY");
const QLatin1String changerUpdateKey("QSQLITE_UPDATE_KEY=");
const QLatin1String changerRemoveKey("QSQLITE_REMOVE_KEY");
} // namespace

PasswordChanger::PasswordChanger(BookOpener& opener) : opener(opener) { }

bool PasswordChanger::proveCurrentPassword(const QString& name, QString* currentPassword)
{
    currentPassword->clear();
    if (name.isEmpty() || !QFileInfo(opener.databasePath(name)).isFile())
        return false;
    QSqlDatabase db;
    return opener.openAskingPassword(name, true, &db, currentPassword) == BookOpener::OpenResult::Opened;
}

bool PasswordChanger::changeBookPassword(
    const QString& name, const QString& oldPassword, const QString& newPassword, QStringList* failed)
{
    QThread::msleep(static_cast<unsigned long>(pauseMs));
    if (closeBook)
        closeBook(name);
    opener.closeConnection(name);
    if (name.isEmpty() || !QFileInfo(opener.bookFolder(name)).isDir())
        return false;
    if (!QFileInfo(opener.databasePath(name)).isFile())
        return false;

    const QString connection = BookConnection::name(name);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QLatin1String(BookOpener::driverName), connection);
        db.setDatabaseName(opener.databasePath(name));
        // The new key goes as the only option: the driver takes the rest of the text as the key, so a
        // password with ";", "=" or blanks keys the book exactly as typed.
        if (oldPassword.isEmpty()) {
            db.setPassword(newPassword);
            db.setConnectOptions(changerCreateKey);
        } else {
            db.setPassword(oldPassword);
            db.setConnectOptions(newPassword.isEmpty() ? QString(changerRemoveKey) : changerUpdateKey + newPassword);
        }
        ok = db.open();
        if (ok) {
            // Any later reopen of this connection must not apply the key operation a second time.
            db.setConnectOptions(opener.connectOptions);
            db.setPassword(newPassword);
            // The files go where the book's new kind keeps them: into its tables under a password (which are made
            // whether or not there are files), back into the folder without one.
            failed->append(AttachedFiles::settle(db, opener.bookFolder(name) + '/' + BookFolder::filesFolder,
                BookConnection::thumbsName(name), !newPassword.isEmpty()));
        } else if (db.isOpen()) {
            // The password was right and the key change itself failed (a full or failing disk): the book keeps
            // its old password, and the user learns why.
            failed->append(db.lastError().databaseText());
        }
    }
    if (!ok)
        opener.closeConnection(name);
    return ok;
}
