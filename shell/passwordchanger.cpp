#include "passwordchanger.h"
#include "bookconnection.h"
#include "bookopener.h"
#include "bookstore/attachedfiles.h"
#include "bookstore/bookfolder.h"
#include "storage/codecvfs.h"
#include "storage/diskspace.h"
#include "storage/textlookup.h"
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QThread>

namespace {
const QLatin1String changerCreateKey("QSQLITE_CREATE_KEY");
const QLatin1String changerUpdateKey("QSQLITE_UPDATE_KEY=");
const QLatin1String changerRemoveKey("QSQLITE_REMOVE_KEY");
// Room beyond the estimate: the engine's journal of the pages a move changes, the thumbnails, the folder's entries,
// and the other programs writing to the disk meanwhile.
constexpr qint64 changerSpareBytes = 64LL * 1024 * 1024;
// A stored file takes a little more than its bytes (the page's own reserve and the chain of overflow pages): a
// sixteenth of what moves, which the tables keep beside what the folder gives back.
constexpr qint64 changerOverheadDivisor = 16;
constexpr qint64 changerBytesPerMB = 1000 * 1000;

// Whole megabytes, rounded up, as the user reads them beside the disk's own figures.
qint64 changerMegabytes(qint64 bytes)
{
    return (bytes + changerBytesPerMB - 1) / changerBytesPerMB;
}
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

qint64 PasswordChanger::neededBytes(const QString& name, bool isProtectedAfter) const
{
    const qint64 database = QFileInfo(opener.databasePath(name)).size();
    // Without a password the files the tables hold go to the folder, and they take no more than the database.
    qint64 largest = database;
    qint64 moving = database;
    if (isProtectedAfter) {
        const AttachedFiles::MoveSize files
            = AttachedFiles::sizeToMoveIn(opener.bookFolder(name) + '/' + BookFolder::filesFolder);
        // Files leave the folder a batch at a time, once their commit stands.
        largest = qMin(files.bytes, files.largest + AttachedFiles::moveBatchBytes);
        moving = files.bytes;
    }
    return qMax(database, largest) + (database + moving) / changerOverheadDivisor + changerSpareBytes;
}

bool PasswordChanger::changeBookPassword(const QString& name, const QString& oldPassword, const QString& newPassword,
    QStringList* failed, const AttachedFiles::Progress& progress)
{
    // Asked before the book is closed: a disk without room leaves everything as it was, the open book too.
    if (!name.isEmpty() && QFileInfo(opener.databasePath(name)).isFile()) {
        const qint64 needed = neededBytes(name, !newPassword.isEmpty());
        const qint64 available = DiskSpace::availableBytes(opener.bookFolder(name));
        if (available >= 0 && available < needed) {
            failed->append(TextLookup::tr("The disk has %1 MB free, and the change of the password needs %2 MB: "
                                          "nothing was changed. Free some space on the disk and try again.")
                               .arg(available / changerBytesPerMB)
                               .arg(changerMegabytes(needed)));
            return false;
        }
    }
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
        // The key change rewrites the whole book while it opens: the one who waits goes on meanwhile.
        CodecVfs::setKeyChangeReport(progress.working);
        ok = db.open();
        CodecVfs::setKeyChangeReport(nullptr);
        if (ok) {
            // Any later reopen of this connection must not apply the key operation a second time.
            db.setConnectOptions(opener.connectOptions);
            db.setPassword(newPassword);
            // The files go where the book's new kind keeps them: into its tables under a password (which are made
            // whether or not there are files), back into the folder without one.
            failed->append(AttachedFiles::settle(db, opener.bookFolder(name) + '/' + BookFolder::filesFolder,
                BookConnection::thumbsName(name), !newPassword.isEmpty(), progress));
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
