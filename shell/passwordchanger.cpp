#include "passwordchanger.h"
#include "bookconnection.h"
#include "bookopener.h"
#include "bookstore/bookdb.h"
#include "bookstore/bookfolder.h"
#include "bookstore/bookformat.h"
#include "bookstore/filecontent.h"
#include "bookstore/thumbnailmaker.h"
#include "storage/textlookup.h"
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

namespace {
const QLatin1String changerCreateKey("QSQLITE_CREATE_KEY");
const QLatin1String changerUpdateKey("QSQLITE_UPDATE_KEY=");
const QLatin1String changerRemoveKey("QSQLITE_REMOVE_KEY");
const QLatin1String changerNameSeparator(",");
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
            if (!newPassword.isEmpty())
                moveAttachments(db, name, failed);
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

void PasswordChanger::moveAttachments(QSqlDatabase& db, const QString& name, QStringList* failed)
{
    const QDir folder(opener.bookFolder(name) + '/' + BookFolder::filesFolder);
    if (!folder.exists())
        return;
    if (!bookDb::createFileTables(db)) {
        failed->append(TextLookup::tr("Failed to move files to database: %1").arg(folder.path()));
        return;
    }
    QStringList notMoved, notDeleted, foldersLeft;
    ThumbnailMaker thumbnails;
    const QStringList recordFolders = folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& recordFolder : recordFolders) {
        bool isNumber = false;
        const int recId = recordFolder.toInt(&isNumber);
        if (!isNumber)
            continue;
        QDir recordDir(folder.filePath(recordFolder));
        const QFileInfoList files = recordDir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
        for (const QFileInfo& info : files) {
            // Read in pieces, and only what the book can hold: a file is deleted here only once all of it is in.
            qint64 rowId = -1;
            QString error;
            QByteArray content;
            const bool isPicture = BookFormat::isThumbnailSuffix(info.suffix());
            const FileContent::Outcome outcome = FileContent::insertFile(db, recId, info.filePath(), &rowId, &error,
                isPicture ? &content : nullptr, BookFormat::maxThumbnailContentBytes);
            if (outcome != FileContent::Outcome::Stored) {
                notMoved << info.fileName();
                continue;
            }
            QFile file(info.filePath());
            file.setPermissions(file.permissions() | QFileDevice::WriteOwner | QFileDevice::WriteUser);
            if (!file.remove())
                notDeleted << info.fileName();
            // A file that is no picture has an empty thumbnail; it is stored empty, not NULL, so that its row
            // exists like that of any other attached file. A picture whose decoder could not be run gets no
            // row: the book makes its thumbnail when the record is listed.
            const Thumbnail picture = thumbnails.make(content, info.suffix());
            if (!picture.isLasting())
                continue;
            QSqlQuery thumb(db);
            thumb.prepare(QStringLiteral(
                "INSERT INTO thumbnails (recId, fileTime, fileName, thumb) VALUES (?, ?, ?, COALESCE(?, X''))"));
            thumb.addBindValue(recId);
            thumb.addBindValue(info.lastModified().toSecsSinceEpoch());
            thumb.addBindValue(info.fileName());
            thumb.addBindValue(picture.bytes);
            thumb.exec();
        }
        if (!recordDir.rmdir(recordDir.absolutePath()))
            foldersLeft << recordFolder;
    }
    if (!notMoved.isEmpty())
        failed->append(TextLookup::tr("Failed to move files to database: %1").arg(notMoved.join(changerNameSeparator)));
    if (!notDeleted.isEmpty())
        failed->append(TextLookup::tr("Failed to delete files: %1").arg(notDeleted.join(changerNameSeparator)));
    if (!foldersLeft.isEmpty() && (!notMoved.isEmpty() || !notDeleted.isEmpty()))
        failed->append(TextLookup::tr("Failed to delete folders: %1").arg(foldersLeft.join(changerNameSeparator)));

    // Once every file lives in the encrypted tables, the folder's thumbnail database would only keep
    // pictures of them in the clear.
    if (notMoved.isEmpty() && notDeleted.isEmpty()) {
        const QString thumbsConnection = BookConnection::thumbsName(name);
        if (QSqlDatabase::contains(thumbsConnection)) {
            QSqlDatabase::database(thumbsConnection, false).close();
            QSqlDatabase::removeDatabase(thumbsConnection);
        }
        const QString thumbsPath = folder.filePath(BookFolder::thumbnailsFile);
        if (QFileInfo::exists(thumbsPath) && !QFile::remove(thumbsPath))
            failed->append(TextLookup::tr("Failed to delete files: %1").arg(BookFolder::thumbnailsFile));
    }
}
