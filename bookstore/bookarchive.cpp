#include "bookarchive.h"
#include "bookdb.h"
#include "bookfolder.h"
#include "bookproperties.h"
#include "filecontent.h"
#include "rowreader.h"
#include "savepoint.h"
#include "storage/codecvfs.h"
#include "storage/pagecodec.h"
#include "storage/textlookup.h"
#include "textlog.h"
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUuid>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <sqlite3.h>

namespace {
const QString archiveNameKey = QStringLiteral("name");
const QString archiveCommentKey = QStringLiteral("comment");
const QString archiveVersionKey = QStringLiteral("version");
// A description is a few short texts; anything longer is no description of ours and is not read.
constexpr qint64 archiveDescriptionLimit = 1024 * 1024;
constexpr qint64 archiveMsecsPerSecond = 1000;
const QDate archiveNoBackupDate(2000, 1, 1);
constexpr int archiveWeekDays = 6;
constexpr int archiveMonthDays = 29;
// Contents are copied in pieces of this size, however large the attachment.
constexpr int archivePieceBytes = 256 * 1024;
// How often a copy of the database asks again for the lock another connection holds.
constexpr int archiveLockRetryMs = 10;
const QString archiveManifestFile = QStringLiteral("manifest.json");
const QString archiveManifestRoot = QStringLiteral("root");
const QString archiveManifestCreated = QStringLiteral("createTime");
const QString archiveManifestRecords = QStringLiteral("records");
const QString archiveBusyOption = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1");
const QString archiveReadOnlyOption = QStringLiteral("QSQLITE_OPEN_READONLY");

std::atomic<BookArchive::TestHook> archiveTestHook { nullptr };
std::atomic<int> archiveBusyWaitMs { BookArchive::defaultBusyWaitMs };

void archiveHook(const char* stage, int count)
{
    if (BookArchive::TestHook hook = archiveTestHook.load())
        hook(stage, count);
}

// One file or folder name that stays where it is put, on this system and on the one the archive goes to.
bool archiveIsPlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

// A real folder, not a link to one elsewhere.
bool archiveIsFolder(const QString& path)
{
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

QFileInfoList archiveFilesIn(const QString& folder)
{
    return QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
}

// How a database file is stored, from its head; no database when it cannot be read.
PageCodec::StoredForm archiveStoredForm(const QString& databasePath)
{
    QFile file(databasePath);
    if (!QFileInfo(databasePath).isFile() || !file.open(QIODevice::ReadOnly))
        return PageCodec::StoredForm::NotADatabase;
    const QByteArray head = file.read(PageCodec::storedFormBytes);
    return PageCodec::storedForm(reinterpret_cast<const unsigned char*>(head.constData()), head.size(), file.size());
}

// Whether the database file is stored encrypted: a protected book, whose attachments belong in its tables.
bool archiveIsProtected(const QString& databasePath)
{
    return archiveStoredForm(databasePath) == PageCodec::StoredForm::Encrypted;
}

// What a pack of a book folder leaves out: what no archive carries, and of a protected book every folder of
// "_files" with its thumbnail database, which a move into its tables cut short (a kill, a disk that was full)
// left in the clear until the book is opened again. Those files are named in `clear`, as the archive's paths.
velkZip::Skip archiveSkip(const QString& bookFolder, bool isProtected, QStringList* clear)
{
    if (!isProtected)
        return &BookArchive::isLeftOut;
    return [bookFolder, clear](const QString& relativePath, bool isFolder) {
        if (BookArchive::isLeftOut(relativePath, isFolder))
            return true;
        const QString prefix = QString(BookFolder::filesFolder) + QLatin1Char('/');
        if (!relativePath.startsWith(prefix) || relativePath.indexOf(QLatin1Char('/'), prefix.size()) >= 0)
            return false;
        if (!isFolder)
            return relativePath.mid(prefix.size()) == BookFolder::thumbnailsFile;
        QDirIterator files(QDir(bookFolder).filePath(relativePath), QDir::Files | QDir::Hidden | QDir::NoSymLinks,
            QDirIterator::Subdirectories);
        QStringList found;
        while (files.hasNext())
            found << QDir(bookFolder).relativeFilePath(files.next());
        found.sort();
        *clear << found;
        return true;
    };
}

QString archiveIdArray(const QStringList& ids)
{
    QJsonArray array;
    for (const QString& id : ids)
        array.append(id.toLongLong());
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// Whether a file is small enough for one entry of an archive.
bool archiveCanHold(const QString& path)
{
    return QFileInfo(path).size() < velkZip::fileSizeLimit;
}

void archiveDrop(const QString& connection)
{
    if (!QSqlDatabase::contains(connection))
        return;
    QSqlDatabase::database(connection, false).close();
    QSqlDatabase::removeDatabase(connection);
}

// A connection of its own, named so that nothing else of the process takes it, dropped when it goes.
class ArchiveConnection
{
public:
    ArchiveConnection(const QString& path, const QString& options)
        : name(QStringLiteral("bookArchive-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(options);
        isOpen = db.open();
    }
    ~ArchiveConnection() { archiveDrop(name); }
    ArchiveConnection(const ArchiveConnection&) = delete;
    ArchiveConnection& operator=(const ArchiveConnection&) = delete;

    QSqlDatabase database() const { return QSqlDatabase::database(name, false); }
    bool isOpen = false;

private:
    const QString name;
};

// What the engine may write beside a database file: a copy that failed on a full disk, or was killed while it was
// written, leaves its journal.
constexpr const char* archiveEngineSuffixes[] = { "", "-journal", "-wal", "-shm" };

void archiveRemoveDatabaseFile(const QString& path)
{
    for (const char* suffix : archiveEngineSuffixes)
        QFile::remove(path + QLatin1String(suffix));
}

// The name of a database file, or of a file the engine writes beside it, without what the engine adds.
QString archiveEngineFileBase(const QString& name)
{
    for (const char* suffix : archiveEngineSuffixes) {
        const QLatin1String added(suffix);
        if (added.size() > 0 && name.endsWith(added))
            return name.left(name.size() - added.size());
    }
    return name;
}

bool archiveRemoveTree(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || info.isFile())
        return QFile::remove(path);
    return !info.exists() || QDir(path).removeRecursively();
}

bool archiveIsBusy(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// --- Copies of a database ------------------------------------------------------------------------------------

// The engine's own copy of the database of a connection, in one read transaction of it, so the copy is one state
// of the book. The copy is opened through the connection as an attached database is, so it takes the connection's
// key: a protected book's copy is as encrypted as the book, and no page of it is written in clear.
BookArchive::Result archiveEngineCopy(sqlite3* source, const QString& copyPath)
{
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(source, "VACUUM INTO ?1", -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
        const QByteArray path = QFile::encodeName(copyPath);
        sqlite3_bind_text(statement, 1, path.constData(), path.size(), SQLITE_TRANSIENT);
        rc = sqlite3_step(statement);
    }
    sqlite3_finalize(statement);
    if (rc == SQLITE_DONE)
        return BookArchive::Result::Done;
    archiveRemoveDatabaseFile(copyPath);
    return archiveIsBusy(rc) ? BookArchive::Result::BookBusy : BookArchive::Result::PackError;
}

// The engine's page by page copy of a plain database (its backup) in one step, and so in one read transaction of
// the source: the copy is one state of the book, its pages as the book has them (the stock engine zeroes deleted
// content). No table or index is rebuilt, and the pages compress as fast as the book's file does, where a rebuilt
// file of tables laid out one after another takes zlib's level 9 several times as long.
BookArchive::Result archiveBackupCopy(sqlite3* source, const QString& copyPath)
{
    sqlite3* copy = nullptr;
    int rc = PageCodec::openEncryptable(
        QFile::encodeName(copyPath).constData(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // The copy lives only until it is packed: a failure or a kill leaves a file that is removed, never replayed.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(copy, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_backup* backup = sqlite3_backup_init(copy, "main", source, "main");
        if (!backup) {
            rc = sqlite3_errcode(copy);
        } else {
            rc = sqlite3_backup_step(backup, -1);
            const int finished = sqlite3_backup_finish(backup);
            if (rc == SQLITE_DONE && finished != SQLITE_OK)
                rc = finished;
        }
    }
    sqlite3_close(copy);
    if (rc == SQLITE_DONE)
        return BookArchive::Result::Done;
    archiveRemoveDatabaseFile(copyPath);
    return archiveIsBusy(rc) ? BookArchive::Result::BookBusy : BookArchive::Result::PackError;
}

// Whether the rollback journal beside a database would be played back: it holds a header and no connection
// is writing (which the reserved lock shows).
bool archiveHasHotJournal(const QString& databasePath, sqlite3_file* file)
{
    QFile journal(databasePath + QStringLiteral("-journal"));
    char first = 0;
    if (!journal.open(QIODevice::ReadOnly) || journal.read(&first, 1) != 1 || first == 0)
        return false;
    int isReserved = 0;
    return file->pMethods->xCheckReservedLock(file, &isReserved) != SQLITE_OK || !isReserved;
}

// The stored pages of a database whose key is not known, under the engine's read lock on them: no connection
// can write the file while they are copied, and they stay as encrypted as they are in the book. The handle's
// file is used, never one of our own: closing another descriptor of the file would drop every lock the process
// holds on it.
BookArchive::Result archiveCopyPages(sqlite3* source, const QString& databasePath, const QString& copyPath)
{
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(source, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods)
        return BookArchive::Result::PackError;
    QElapsedTimer waited;
    waited.start();
    int rc = SQLITE_BUSY;
    while (archiveIsBusy(rc = file->pMethods->xLock(file, SQLITE_LOCK_SHARED))
        && waited.elapsed() < archiveBusyWaitMs.load())
        QThread::msleep(archiveLockRetryMs);
    if (rc != SQLITE_OK)
        return archiveIsBusy(rc) ? BookArchive::Result::BookBusy : BookArchive::Result::PackError;
    // A journal the engine could not play back means the file is between two states.
    bool isCopied = !archiveHasHotJournal(databasePath, file);
    sqlite3_int64 size = 0;
    isCopied = isCopied && file->pMethods->xFileSize(file, &size) == SQLITE_OK;
    QFile copy(copyPath);
    isCopied = isCopied && copy.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray piece(archivePieceBytes, Qt::Uninitialized);
    for (sqlite3_int64 offset = 0; isCopied && offset < size; offset += piece.size()) {
        const int amount = int(qMin<sqlite3_int64>(archivePieceBytes, size - offset));
        isCopied = file->pMethods->xRead(file, piece.data(), amount, offset) == SQLITE_OK
            && copy.write(piece.constData(), amount) == amount;
    }
    file->pMethods->xUnlock(file, SQLITE_LOCK_NONE);
    copy.close();
    isCopied = isCopied && copy.error() == QFileDevice::NoError;
    if (!isCopied)
        archiveRemoveDatabaseFile(copyPath);
    return isCopied ? BookArchive::Result::Done : BookArchive::Result::PackError;
}

// How many works of this process use each work folder now: what killed or older runs left in one is removed only
// while none does. The database copies of archives count for "_export", as do branch exports.
std::atomic<int> archiveExportUsers { 0 };
std::atomic<int> archiveImportUsers { 0 };

std::atomic<int>& archiveUsersOf(QLatin1String workFolder)
{
    return workFolder == BookFolder::importFolder ? archiveImportUsers : archiveExportUsers;
}

// A consistent copy of a book's database for its archive, in the work folder "_export" under a name of its own:
// an automatic archive may run inside an export or a branch export, from the timer the work's progress lets
// through, and the copy must not take the place of what they have there. The prefix keeps it out of any pack
// of the folder. The copy goes with the object; what a killed run left is removed when nothing uses the folder.
const QLatin1String archiveCopyPrefix { "~$database-" };
const QLatin1String archiveCopySuffix { ".kdb" };

// Only a name this code makes, or the engine beside it: whatever else the user keeps in the folder stays.
bool archiveIsCopyName(const QString& entry)
{
    const QString name = archiveEngineFileBase(entry);
    if (!name.startsWith(archiveCopyPrefix) || !name.endsWith(archiveCopySuffix))
        return false;
    const QString id
        = name.mid(archiveCopyPrefix.size(), name.size() - archiveCopyPrefix.size() - archiveCopySuffix.size());
    return id == QUuid::fromString(id).toString(QUuid::WithoutBraces) && !QUuid::fromString(id).isNull();
}

// What a branch export writes in the folder: the branch's database, its description and its attachments.
bool archiveIsBranchWorkName(const QString& entry)
{
    return archiveEngineFileBase(entry) == BookFolder::databaseFile || entry == BookArchive::descriptionFile
        || entry == BookFolder::filesFolder;
}

// What a killed export left in "_export": copies of databases, each with the engine's files beside it, and the
// work of a branch export, which of a protected book lies there in the clear.
void archiveRemoveExportLeftovers(const QString& work)
{
    if (!archiveIsFolder(work))
        return;
    const QDir folder(work);
    for (const QString& left :
        folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (archiveIsCopyName(left) || archiveIsBranchWorkName(left))
            archiveRemoveTree(folder.filePath(left));
    }
}

class ArchiveDatabaseCopy
{
public:
    ArchiveDatabaseCopy(
        const QString& booksRoot, const QString& databasePath, const BookArchive::DatabaseCopier& copier)
        : work(BookArchive::workFolderPath(booksRoot, BookFolder::exportFolder))
    {
        if (work.isEmpty())
            return;
        if (archiveExportUsers.fetch_add(1) == 0)
            archiveRemoveExportLeftovers(work);
        isCounted = true;
        if (!QDir().mkpath(work) || !archiveIsFolder(work))
            return;
        path = QDir(work).filePath(
            archiveCopyPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces) + archiveCopySuffix);
        result = copier ? copier(databasePath, path) : BookArchive::copyDatabase(databasePath, path);
    }
    ~ArchiveDatabaseCopy()
    {
        if (!path.isEmpty())
            archiveRemoveDatabaseFile(path);
        // Only when it is empty: the work of an export this one runs inside stays.
        if (!work.isEmpty())
            QDir().rmdir(work);
        if (isCounted)
            archiveExportUsers.fetch_sub(1);
    }
    ArchiveDatabaseCopy(const ArchiveDatabaseCopy&) = delete;
    ArchiveDatabaseCopy& operator=(const ArchiveDatabaseCopy&) = delete;

    BookArchive::Result result = BookArchive::Result::WorkFolderError;
    QString path;

private:
    const QString work;
    bool isCounted = false;
};

// --- Contents in pieces --------------------------------------------------------------------------------------

// Where an attachment's content is read from: a file, or the content of a row of a "files" table.
struct ArchiveSource
{
    QString file;
    sqlite3* engine = nullptr;
    qint64 rowId = -1;
};

using ArchiveSink = std::function<bool(const char* data, int size)>;

qint64 archiveSourceSize(const ArchiveSource& source)
{
    if (!source.engine)
        return QFileInfo(source.file).size();
    // A content of NULL, as older versions stored an empty file, is an empty file.
    QString error;
    return FileContent::sizeOf(source.engine, source.rowId, &error);
}

bool archiveRead(const ArchiveSource& source, const ArchiveSink& sink)
{
    if (!source.engine) {
        QByteArray piece(archivePieceBytes, Qt::Uninitialized);
        QFile file(source.file);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        for (;;) {
            const qint64 read = file.read(piece.data(), piece.size());
            if (read < 0)
                return false;
            if (read == 0)
                return true;
            if (!sink(piece.constData(), int(read)))
                return false;
        }
    }
    QString error;
    return FileContent::read(source.engine, source.rowId, sink, &error);
}

// A file written whole or not at all.
bool archiveCopyToFile(const ArchiveSource& source, const QString& path)
{
    QSaveFile out(path);
    return out.open(QIODevice::WriteOnly)
        && archiveRead(source, [&out](const char* data, int size) { return out.write(data, size) == qint64(size); })
        && out.commit();
}

struct ArchiveFileRow
{
    qint64 recId = 0;
    qint64 fileTime = 0;
    QString fileName;
    QString fileExt;
};

// A row of `target`'s "files" table whose content is written in pieces into the room it was given.
bool archiveCopyToRow(QSqlDatabase target, const ArchiveFileRow& row, const ArchiveSource& source)
{
    const qint64 size = archiveSourceSize(source);
    if (size < 0 || size >= velkZip::fileSizeLimit)
        return false;
    QSqlQuery insert(target);
    insert.prepare(QStringLiteral("INSERT INTO files (recId, fileTime, fileSize, fileName, fileExt, content) "
                                  "VALUES (?, ?, ?, ?, ?, zeroblob(?))"));
    insert.addBindValue(row.recId);
    insert.addBindValue(row.fileTime);
    insert.addBindValue(size);
    insert.addBindValue(row.fileName);
    insert.addBindValue(row.fileExt.isNull() ? QString(QLatin1String("")) : row.fileExt);
    insert.addBindValue(size);
    if (!insert.exec())
        return false;
    const qint64 rowId = insert.lastInsertId().toLongLong();
    insert.finish();
    sqlite3* engine = RowReader::engineOf(target);
    sqlite3_blob* blob = nullptr;
    if (!engine || sqlite3_blob_open(engine, "main", "files", "content", rowId, 1, &blob) != SQLITE_OK) {
        sqlite3_blob_close(blob);
        return false;
    }
    int offset = 0;
    const bool isWritten = archiveRead(source, [&](const char* data, int amount) {
        if (offset + qint64(amount) > size || sqlite3_blob_write(blob, data, amount, offset) != SQLITE_OK)
            return false;
        offset += amount;
        return true;
    });
    sqlite3_blob_close(blob);
    return isWritten && offset == size;
}

// The attachment rows of a record in a "files" table, without their contents.
QList<QPair<ArchiveFileRow, qint64>> archiveRowsOf(QSqlDatabase db, qint64 recId)
{
    QList<QPair<ArchiveFileRow, qint64>> rows;
    QSqlQuery read(db);
    read.setForwardOnly(true);
    read.prepare(QStringLiteral("SELECT rowid, fileTime, fileName, fileExt FROM files WHERE recId = ? ORDER BY rowid"));
    read.addBindValue(recId);
    if (!read.exec())
        return rows;
    while (read.next()) {
        ArchiveFileRow row;
        row.recId = recId;
        row.fileTime = read.value(1).toLongLong();
        row.fileName = read.value(2).toString();
        row.fileExt = read.value(3).toString();
        rows.append({ row, read.value(0).toLongLong() });
    }
    return rows;
}

// An interrupted export leaves the book's own description under its kept name: it is put back first.
void archiveRecoverDescription(const QDir& folder)
{
    const QString kept = folder.filePath(BookArchive::keptDescriptionFile);
    if (!QFileInfo::exists(kept))
        return;
    const QString description = folder.filePath(BookArchive::descriptionFile);
    if (QFileInfo::exists(description)) {
        QFile::setPermissions(description, QFile::permissions(description) | QFileDevice::WriteOwner);
        QFile::remove(description);
    }
    QFile::rename(kept, description);
}

// The attachment folders of the exported records, with the files directly in them; those no archive can hold are
// not copied but named in `oversized`, as the archive's paths.
bool archiveCopyRecordFolders(const QString& from, const QString& to, const QStringList& ids, QStringList* oversized)
{
    for (const QString& id : ids) {
        const QString source = QDir(from).filePath(id);
        if (!archiveIsFolder(source))
            continue;
        const QString target = QDir(to).filePath(id);
        if (!QDir().mkpath(target))
            return false;
        for (const QFileInfo& file : archiveFilesIn(source)) {
            if (!archiveCanHold(file.absoluteFilePath())) {
                *oversized << QStringList { BookFolder::filesFolder, id, file.fileName() }.join(QLatin1Char('/'));
                continue;
            }
            if (!QFile::copy(file.absoluteFilePath(), QDir(target).filePath(file.fileName())))
                return false;
        }
    }
    return true;
}

// The attachment rows of the exported records, from a book that keeps them in its database.
bool archiveCopyFileRows(QSqlDatabase book, const QString& databasePath, const QStringList& ids)
{
    if (!bookDb::hasTable(book, QStringLiteral("files")))
        return true;
    sqlite3* engine = RowReader::engineOf(book);
    ArchiveConnection out(databasePath, QString());
    QSqlDatabase db = out.database();
    if (!engine || !out.isOpen || !bookDb::createFileTables(db))
        return false;
    Savepoint savepoint(db, QStringLiteral("bookArchiveRows"));
    bool isCopied = savepoint.isOpen();
    for (const QString& id : ids) {
        for (const auto& row : archiveRowsOf(book, id.toLongLong())) {
            isCopied = isCopied && archiveCopyToRow(db, row.first, ArchiveSource { QString(), engine, row.second });
            if (!isCopied)
                break;
        }
    }
    return isCopied && savepoint.release();
}

// --- The incoming folder of a branch import ------------------------------------------------------------------

QString archiveIncomingPath(const QString& bookFolder)
{
    return QDir(QDir(bookFolder).filePath(BookFolder::filesFolder)).filePath(BookArchive::incomingFolder);
}

// Moves every staged record folder into the book's "_files"; each move is a rename, so a kill between two
// leaves every file either still staged or in place, never in neither.
bool archiveMoveIncoming(const QString& bookFolder)
{
    const QString incoming = archiveIncomingPath(bookFolder);
    const QDir files(QDir(bookFolder).filePath(BookFolder::filesFolder));
    int moved = 0;
    bool isMoved = true;
    for (const QString& record : QDir(incoming).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString from = QDir(incoming).filePath(record);
        const QString to = files.filePath(record);
        if (!QFileInfo::exists(to)) {
            isMoved = QDir().rename(from, to) && isMoved;
        } else {
            for (const QFileInfo& file : archiveFilesIn(from)) {
                const QString target = QDir(to).filePath(file.fileName());
                QFile::remove(target);
                isMoved = QFile::rename(file.absoluteFilePath(), target) && isMoved;
            }
            QDir().rmdir(from);
        }
        archiveHook("branch-moved", ++moved);
    }
    return isMoved;
}

// What the manifest of an incoming folder says about the import it belongs to: whether its records are
// committed in the book. The root's creation time tells its record from one that took the same id after the
// import was rolled back.
bool archiveIsCommitted(QSqlDatabase book, const QJsonObject& manifest)
{
    const QJsonArray records = manifest.value(archiveManifestRecords).toArray();
    if (records.isEmpty())
        return false;
    QStringList ids;
    for (const QJsonValue& id : records)
        ids << QString::number(id.toVariant().toLongLong());
    QSqlQuery query(book);
    query.prepare(QStringLiteral("SELECT (SELECT createTime IS ? FROM tMain WHERE id = ?), "
                                 "(SELECT count(*) FROM tMain WHERE id IN (SELECT value FROM json_each(?)))"));
    query.addBindValue(manifest.value(archiveManifestCreated).toVariant());
    query.addBindValue(manifest.value(archiveManifestRoot).toVariant().toLongLong());
    query.addBindValue(archiveIdArray(ids));
    return query.exec() && query.next() && query.value(0).toInt() == 1 && query.value(1).toInt() == ids.size();
}

bool archiveWriteManifest(const QString& incoming, QSqlDatabase book, int newRoot, const QStringList& newIds)
{
    QSqlQuery query(book);
    query.prepare(QStringLiteral("SELECT createTime FROM tMain WHERE id = ?"));
    query.addBindValue(newRoot);
    if (!query.exec() || !query.next())
        return false;
    QJsonArray records;
    for (const QString& id : newIds)
        records.append(id.toLongLong());
    const QJsonObject manifest { { archiveManifestRoot, newRoot },
        { archiveManifestCreated, QJsonValue::fromVariant(query.value(0)) }, { archiveManifestRecords, records } };
    QSaveFile file(QDir(incoming).filePath(archiveManifestFile));
    const QByteArray text = QJsonDocument(manifest).toJson(QJsonDocument::Compact);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}

// The records' folders in place, then the manifest and the folder gone, in that order: the manifest is what
// tells a later run to finish the moves.
bool archivePlaceIncoming(const QString& bookFolder)
{
    const QString incoming = archiveIncomingPath(bookFolder);
    if (!archiveMoveIncoming(bookFolder))
        return false;
    QFile::remove(QDir(incoming).filePath(archiveManifestFile));
    return archiveRemoveTree(incoming);
}

// Where an attachment of the branch goes: a row of the book, or a file of the record's staged folder.
struct ArchiveTarget
{
    QSqlDatabase book;
    bool isRows = false;
    QString incoming;
};

bool archiveStore(const ArchiveTarget& target, const ArchiveFileRow& row, const ArchiveSource& source)
{
    if (target.isRows)
        return archiveCopyToRow(target.book, row, source);
    const QString folder = QDir(target.incoming).filePath(QString::number(row.recId));
    return QDir().mkpath(folder) && archiveCopyToFile(source, QDir(folder).filePath(row.fileName));
}

// Copies the attachments of every imported record, from the archive's folders and its rows; false when one
// could not be copied (the import is then given up). Names that cannot be stored are reported, not copied.
bool archiveImportAttachments(const ArchiveTarget& target, QSqlDatabase rows, bool hasRows,
    const QString& archivedFiles, const QHash<QString, QString>& idMap, QStringList* failedFiles)
{
    QStringList oldIds = idMap.keys();
    std::sort(oldIds.begin(), oldIds.end(),
        [](const QString& a, const QString& b) { return a.toLongLong() < b.toLongLong(); });
    sqlite3* engine = hasRows ? RowReader::engineOf(rows) : nullptr;
    int staged = 0;
    for (const QString& oldId : qAsConst(oldIds)) {
        QList<QPair<ArchiveFileRow, ArchiveSource>> attachments;
        const qint64 newId = idMap.value(oldId).toLongLong();
        const QString folder = QDir(archivedFiles).filePath(oldId);
        if (archiveIsFolder(folder)) {
            for (const QFileInfo& file : archiveFilesIn(folder)) {
                ArchiveFileRow row;
                row.recId = newId;
                row.fileName = file.fileName();
                row.fileExt = file.suffix();
                row.fileTime = file.lastModified().toMSecsSinceEpoch() / archiveMsecsPerSecond;
                attachments.append({ row, ArchiveSource { file.absoluteFilePath() } });
            }
        }
        if (engine) {
            for (auto stored : archiveRowsOf(rows, oldId.toLongLong())) {
                stored.first.recId = newId;
                attachments.append({ stored.first, ArchiveSource { QString(), engine, stored.second } });
            }
        }
        for (const auto& attachment : qAsConst(attachments)) {
            if (!target.isRows && !archiveIsPlainName(attachment.first.fileName)) {
                *failedFiles << attachment.first.fileName;
                continue;
            }
            if (!archiveStore(target, attachment.first, attachment.second))
                return false;
            archiveHook("branch-staged", ++staged);
        }
    }
    return true;
}
} // namespace

namespace BookArchive {

void registerTypes()
{
    qRegisterMetaType<projectInfo>("projectInfo");
}

void setTestHook(TestHook hook)
{
    archiveTestHook = hook;
}

void setBusyWaitMs(int milliseconds)
{
    archiveBusyWaitMs = qMax(0, milliseconds);
}

QByteArray descriptionText(const projectInfo& info, bool withComment)
{
    QJsonObject object { { archiveNameKey, info.name }, { archiveVersionKey, info.version } };
    if (withComment)
        object.insert(archiveCommentKey, info.comment);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

bool writeDescription(const QString& folder, const projectInfo& info, bool withComment)
{
    QSaveFile file(QDir(folder).filePath(descriptionFile));
    const QByteArray text = descriptionText(info, withComment);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}

bool readDescription(const QString& folder, projectInfo* info, bool* isComplete)
{
    *isComplete = false;
    QFile file(QDir(folder).filePath(descriptionFile));
    if (!file.open(QIODevice::ReadOnly) || file.size() > archiveDescriptionLimit)
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return false;
    const QJsonObject object = document.object();
    const QJsonValue name = object.value(archiveNameKey);
    const QJsonValue version = object.value(archiveVersionKey);
    info->name = name.toString();
    info->version = version.toString();
    info->comment = object.value(archiveCommentKey).toString();
    *isComplete = name.isString() && version.isString();
    return true;
}

bool isLaterVersion(const QString& version)
{
    // toDouble gives 0 for a text that is no number.
    return version.toDouble() > QString(currentVersion).toDouble();
}

QString cleanName(const QString& name)
{
    static const QString removed = QStringLiteral("\"/:*?<>|");
    QString clean;
    clean.reserve(name.size());
    for (const QChar c : name) {
        if (!removed.contains(c))
            clean += c;
    }
    return clean;
}

QString exportFilter()
{
    return TextLookup::tr(QStringLiteral("Velk book")) + QStringLiteral(" (*.%1)").arg(archiveSuffix);
}

QString importFilter()
{
    return TextLookup::tr(QStringLiteral("Velk books")) + QStringLiteral(" (*.%1)").arg(archiveSuffix);
}

bool isLeftOut(const QString& relativePath, bool isFolder)
{
    const QString prefix = QString(BookFolder::filesFolder) + QLatin1Char('/');
    if (!relativePath.startsWith(prefix))
        return false;
    const QString name = relativePath.mid(prefix.size());
    if (isFolder)
        return name == incomingFolder;
    return !name.contains(QLatin1Char('/')) && name != BookFolder::thumbnailsFile;
}

QString workFolderPath(const QString& booksRoot, QLatin1String name)
{
    if (booksRoot.isEmpty() || !BookFolder::isWorkFolder(name) || !archiveIsFolder(booksRoot))
        return {};
    return QDir(QFileInfo(booksRoot).absoluteFilePath()).filePath(name);
}

bool removeWorkFolder(const QString& booksRoot, QLatin1String name, const FolderRemover& remove)
{
    const QString path = workFolderPath(booksRoot, name);
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    remove(path);
    const QFileInfo after(path);
    return !after.exists() && !after.isSymLink();
}

bool renewWorkFolder(const QString& booksRoot, QLatin1String name, const FolderRemover& remove)
{
    return removeWorkFolder(booksRoot, name, remove) && QDir().mkdir(workFolderPath(booksRoot, name));
}

Result copyDatabase(const QString& databasePath, const QString& copyPath)
{
    if (!QFileInfo(databasePath).isFile())
        return Result::PackError;
    archiveRemoveDatabaseFile(copyPath);
    // Not read-only: a journal left by a writer that died is played back first, as any open would.
    ArchiveConnection connection(databasePath, archiveBusyOption.arg(archiveBusyWaitMs.load()));
    sqlite3* engine = RowReader::engineOf(connection.database());
    if (!connection.isOpen || !engine)
        return Result::PackError;
    const int rc = sqlite3_exec(engine, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (archiveIsBusy(rc))
        return Result::BookBusy;
    if (rc == SQLITE_OK)
        return archiveBackupCopy(engine, copyPath);
    return archiveCopyPages(engine, databasePath, copyPath);
}

Result copyHeldDatabase(QSqlDatabase book, const QString& copyPath)
{
    sqlite3* engine = RowReader::engineOf(book);
    if (!engine)
        return Result::PackError;
    // Inside a transaction the copy would take in what it has done so far.
    if (!sqlite3_get_autocommit(engine))
        return Result::BookBusy;
    archiveRemoveDatabaseFile(copyPath);
    return archiveEngineCopy(engine, copyPath);
}

Result exportBook(const QString& bookFolder, const projectInfo& info, const Progress& progress,
    const DatabaseCopier& copier, QStringList* leftOut, QStringList* clearLeftOut)
{
    if (!archiveIsFolder(bookFolder))
        return Result::PackError;
    const QDir folder(QFileInfo(bookFolder).absoluteFilePath());
    archiveRecoverDescription(folder);
    const QString database = BookFolder::databasePath(folder.path());
    velkZip zip;
    std::optional<ArchiveDatabaseCopy> copy;
    if (QFileInfo(database).isFile()) {
        // The copy is one long step of the engine: it tells how it goes from the pages it reads and writes. The
        // start is told before it, so that what the first report lets run (an automatic archive) runs before the
        // copy, not inside it.
        const qint64 databaseBytes = QFileInfo(database).size();
        if (progress)
            progress(0, databaseBytes);
        std::function<void()> outerReport = CodecVfs::setFileWorkReport(
            progress ? std::function<void()>([&progress, databaseBytes] { progress(0, databaseBytes); }) : nullptr);
        copy.emplace(QFileInfo(folder.path()).path(), database, copier);
        CodecVfs::setFileWorkReport(std::move(outerReport));
        if (copy->result != Result::Done)
            return copy->result;
        if (!archiveCanHold(copy->path))
            return Result::DatabaseTooLarge;
        zip.setSubstitute(BookFolder::databaseFile, copy->path);
    }
    const QString description = folder.filePath(descriptionFile);
    const QString kept = folder.filePath(keptDescriptionFile);
    const bool hadDescription = QFileInfo::exists(description);
    if (hadDescription && !QFile::rename(description, kept))
        return Result::DescriptionError;
    const auto restore = [&] {
        if (!hadDescription)
            return;
        QFile::setPermissions(description, QFile::permissions(description) | QFileDevice::WriteOwner);
        QFile::remove(description);
        QFile::rename(kept, description);
    };
    if (!writeDescription(folder.path(), info, true)) {
        restore();
        return Result::DescriptionError;
    }
    QStringList clear;
    zip.setSkip(archiveSkip(folder.path(), archiveIsProtected(database), &clear));
    zip.setProgress(progress);
    const bool isPacked = zip.pack(folder.path(), info.path, info.name);
    restore();
    if (isPacked && leftOut)
        *leftOut = zip.oversizedFiles;
    if (isPacked && clearLeftOut) {
        clear.sort();
        *clearLeftOut = clear;
    }
    return isPacked ? Result::Done : Result::PackError;
}

Result unpackForImport(const QString& booksRoot, const QString& archivePath, const FolderRemover& remove,
    projectInfo* described, const Progress& progress, QString* failedEntry)
{
    if (!renewWorkFolder(booksRoot, BookFolder::importFolder, remove))
        return Result::WorkFolderError;
    // Nothing of an archive that is not imported stays in the books folder.
    const auto fail = [&](Result result) {
        removeWorkFolder(booksRoot, BookFolder::importFolder, remove);
        return result;
    };
    const QString work = workFolderPath(booksRoot, BookFolder::importFolder);
    velkZip::UnpackError error = velkZip::UnpackError::None;
    QString entry;
    if (!velkZip::unpack(archivePath, work, &error, progress, &entry)) {
        if (failedEntry)
            *failedEntry = entry;
        if (error == velkZip::UnpackError::NoSpace)
            return fail(Result::NoSpace);
        if (error == velkZip::UnpackError::DuplicateEntry)
            return fail(Result::DuplicateEntry);
        return fail(
            error == velkZip::UnpackError::Damaged && !entry.isEmpty() ? Result::DamagedEntry : Result::UnpackError);
    }
    projectInfo read;
    bool isComplete = false;
    if (!readDescription(work, &read, &isComplete) || !isComplete)
        return fail(Result::DescriptionMissing);
    if (isLaterVersion(read.version))
        return fail(Result::LaterVersion);
    const Result database = checkDatabase(work);
    if (database != Result::Done)
        return fail(database);
    *described = read;
    return Result::Done;
}

Result checkDatabase(const QString& folder)
{
    const QString path = BookFolder::databasePath(folder);
    const PageCodec::StoredForm form = archiveStoredForm(path);
    if (form == PageCodec::StoredForm::Encrypted)
        return Result::Done;
    if (form == PageCodec::StoredForm::NotADatabase)
        return Result::NotABookDatabase;
    // A plain header must open and pass the quick check.
    ArchiveConnection connection(path, archiveReadOnlyOption);
    QSqlQuery query(connection.database());
    return connection.isOpen && query.exec(QStringLiteral("PRAGMA quick_check")) && query.next()
            && query.value(0).toString() == QLatin1String("ok")
        ? Result::Done
        : Result::NotABookDatabase;
}

Result finishImport(const QString& booksRoot, const QString& name)
{
    const QString work = workFolderPath(booksRoot, BookFolder::importFolder);
    if (work.isEmpty() || !archiveIsFolder(work))
        return Result::WorkFolderError;
    if (!BookProperties::isUsableName(name))
        return Result::UnusableName;
    const QDir root(QFileInfo(booksRoot).absoluteFilePath());
    const QStringList taken = root.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : taken) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return Result::WorkFolderError;
    }
    return QDir().rename(work, root.filePath(name)) ? Result::Done : Result::WorkFolderError;
}

WorkFolderUse::WorkFolderUse(QLatin1String name) : users(archiveUsersOf(name))
{
    users.fetch_add(1);
}

WorkFolderUse::~WorkFolderUse()
{
    users.fetch_sub(1);
}

void removeLeftovers(const QString& booksRoot, const FolderRemover& remove)
{
    // An import that was killed, or one of a build that kept it, may hold a protected book's database in the clear.
    if (archiveImportUsers.load() == 0)
        removeWorkFolder(booksRoot, BookFolder::importFolder, remove);
    const QString work = workFolderPath(booksRoot, BookFolder::exportFolder);
    if (work.isEmpty() || archiveExportUsers.load() > 0)
        return;
    archiveRemoveExportLeftovers(work);
    // Only when it is empty: what else lies there is the user's.
    QDir().rmdir(work);
}

QString backupFolderPath(const QString& booksRoot)
{
    return QFileInfo(QFileInfo(booksRoot).absoluteFilePath()).dir().filePath(BookFolder::backupFolder);
}

QString backupFileName(const QString& bookName, const QDate& date)
{
    return bookName + QLatin1Char('_') + date.toString(QLatin1String(backupDateFormat)) + QLatin1Char('.')
        + archiveSuffix;
}

QDate newestBackupDate(const QString& backupFolder, const QString& bookName)
{
    QDate newest = archiveNoBackupDate;
    const QString prefix = bookName + QLatin1Char('_');
    const QString suffix = QLatin1Char('.') + QString(archiveSuffix);
    // Compared as texts, not as a name filter: a book's name may hold the filter's own wildcards.
    const QStringList files = QDir(backupFolder).entryList(QDir::Files | QDir::Hidden);
    for (const QString& file : files) {
        if (file.size() <= prefix.size() + suffix.size() || !file.startsWith(prefix, Qt::CaseInsensitive)
            || !file.endsWith(suffix, Qt::CaseInsensitive))
            continue;
        const QDate date = QDate::fromString(
            file.mid(prefix.size(), file.size() - prefix.size() - suffix.size()), QLatin1String(backupDateFormat));
        if (date.isValid() && date > newest)
            newest = date;
    }
    return newest;
}

bool isBackupDue(int schedule, const QDate& newest, const QDate& today)
{
    const qint64 days = newest.daysTo(today);
    switch (schedule) {
    case Daily:
        return days > 0;
    case Weekly:
        return days > archiveWeekDays;
    case Monthly:
        return days > archiveMonthDays;
    default:
        return false;
    }
}

QStringList autoArchive(const QString& booksRoot, const QList<ScheduledBook>& books, const QDate& today,
    QHash<QString, QStringList>* leftOut)
{
    QStringList archived;
    const QString backup = backupFolderPath(booksRoot);
    if (!archiveIsFolder(booksRoot))
        return archived;
    const QDir root(QFileInfo(booksRoot).absoluteFilePath());
    for (const ScheduledBook& book : books) {
        if (book.schedule == NoArchive || !BookProperties::isUsableName(book.name))
            continue;
        const QString folder = root.filePath(book.name);
        if (!archiveIsFolder(folder) || !isBackupDue(book.schedule, newestBackupDate(backup, book.name), today))
            continue;
        // The folder is made for the first archive due, not by every start of the program.
        if (!QDir().mkpath(backup))
            return archived;
        if (!QFileInfo::exists(QDir(folder).filePath(descriptionFile))) {
            projectInfo info;
            info.name = book.name;
            info.version = currentVersion;
            if (!writeDescription(folder, info, false))
                continue;
        }
        // The book's own description goes into the archive as it is.
        const QString database = BookFolder::databasePath(folder);
        velkZip zip;
        std::optional<ArchiveDatabaseCopy> copy;
        if (QFileInfo(database).isFile()) {
            copy.emplace(booksRoot, database, book.copier);
            if (copy->result != Result::Done) {
                writeTextLog(book.name,
                    copy->result == Result::BookBusy ? QStringLiteral("!database busy")
                                                     : QStringLiteral("!database copy"));
                continue;
            }
            if (!archiveCanHold(copy->path)) {
                writeTextLog(book.name, QStringLiteral("!database too large"));
                continue;
            }
            zip.setSubstitute(BookFolder::databaseFile, copy->path);
        }
        QStringList clear;
        zip.setSkip(archiveSkip(folder, archiveIsProtected(database), &clear));
        if (!zip.pack(folder, QDir(backup).filePath(backupFileName(book.name, today)), book.name))
            continue;
        archived << book.name;
        const QStringList left = clear + zip.oversizedFiles;
        for (const QString& file : left)
            writeTextLog(book.name, QStringLiteral("!left out ") + file);
        if (leftOut && !left.isEmpty())
            leftOut->insert(book.name, left);
    }
    return archived;
}

Result exportBranch(QSqlDatabase book, const QString& bookFolder, const QString& booksRoot, const projectInfo& info,
    bool attachmentsInDatabase, const FolderRemover& remove, const Progress& progress, QStringList* leftOut)
{
    const WorkFolderUse use(BookFolder::exportFolder);
    // A fresh folder: nothing of an earlier export, another branch's attachments least of all, may travel.
    if (!renewWorkFolder(booksRoot, BookFolder::exportFolder, remove))
        return Result::WorkFolderError;
    const QString work = workFolderPath(booksRoot, BookFolder::exportFolder);
    const auto finish = [&](Result result) {
        removeWorkFolder(booksRoot, BookFolder::exportFolder, remove);
        return result;
    };
    if (!writeDescription(work, info, true))
        return finish(Result::DescriptionError);
    const QString database = BookFolder::databasePath(work);
    const QStringList ids = bookDb::exportBranch(book, database, info.recId);
    if (ids.isEmpty())
        return finish(Result::BranchCopyError);
    QStringList oversized;
    const bool isAttached = attachmentsInDatabase
        ? archiveCopyFileRows(book, database, ids)
        : archiveCopyRecordFolders(QDir(bookFolder).filePath(BookFolder::filesFolder),
            QDir(work).filePath(BookFolder::filesFolder), ids, &oversized);
    if (!isAttached)
        return finish(Result::BranchCopyError);
    if (!archiveCanHold(database))
        return finish(Result::DatabaseTooLarge);
    velkZip zip;
    zip.setProgress(progress);
    if (!zip.pack(work, info.path, info.name))
        return finish(Result::PackError);
    if (leftOut)
        *leftOut = oversized + zip.oversizedFiles;
    return finish(Result::Done);
}

Result importBranch(QSqlDatabase target, const QString& sourceConnection, const QString& bookFolder,
    const QString& booksRoot, const projectInfo& info, bool attachmentsInDatabase, int* newRoot,
    QStringList* failedFiles)
{
    *newRoot = -1;
    const auto dropSource = [&] { archiveDrop(sourceConnection); };
    if (!finishBranchImport(target, bookFolder)) {
        dropSource();
        return Result::InsertError;
    }
    const QString work = workFolderPath(booksRoot, BookFolder::importFolder);
    const QString incoming = archiveIncomingPath(bookFolder);
    // The import consumes the source connection; the attachment rows are read through a second connection of the
    // same file and password.
    const QString rowsConnection = QStringLiteral("bookArchiveImportRows");
    archiveDrop(rowsConnection);
    QSqlDatabase::cloneDatabase(sourceConnection, rowsConnection);
    const auto dropRows = [&] { archiveDrop(rowsConnection); };
    bool hasRows = false;
    {
        QSqlDatabase rows = QSqlDatabase::database(rowsConnection);
        hasRows = rows.isOpen() && bookDb::hasTable(rows, QStringLiteral("files"));
    }
    if (!attachmentsInDatabase && !QDir().mkpath(incoming)) {
        dropSource();
        dropRows();
        return Result::InsertError;
    }
    const auto giveUp = [&] {
        if (!attachmentsInDatabase)
            archiveRemoveTree(incoming);
        dropRows();
        return Result::InsertError;
    };

    // One transaction for the records and every row of their attachments; the nested steps release into it.
    Savepoint transaction(target, QStringLiteral("bookArchiveImport"));
    if (!transaction.isOpen()) {
        dropSource();
        return giveUp();
    }
    QHash<QString, QString> idMap;
    const int root = bookDb::importSubtree(
        target, QSqlDatabase::database(sourceConnection, false), info.recId, info.prevSeq, &idMap);
    if (root < 0 || (attachmentsInDatabase && !bookDb::createFileTables(target)))
        return giveUp();
    const ArchiveTarget into { target, attachmentsInDatabase, incoming };
    QStringList unstored;
    {
        QSqlDatabase rows = QSqlDatabase::database(rowsConnection, false);
        if (!archiveImportAttachments(
                into, rows, hasRows, QDir(work).filePath(BookFolder::filesFolder), idMap, &unstored))
            return giveUp();
    }
    if (!attachmentsInDatabase) {
        if (!archiveWriteManifest(incoming, target, root, idMap.values()))
            return giveUp();
        archiveHook("branch-manifest", 0);
    }
    if (!transaction.release())
        return giveUp();
    archiveHook("branch-committed", 0);
    dropRows();
    *newRoot = root;
    *failedFiles << unstored;
    // Committed: the files follow however often this is interrupted, at the latest at the book's next opening.
    if (!attachmentsInDatabase)
        archivePlaceIncoming(bookFolder);
    return Result::Done;
}

bool finishBranchImport(QSqlDatabase book, const QString& bookFolder)
{
    const QString incoming = archiveIncomingPath(bookFolder);
    if (bookFolder.isEmpty() || !QFileInfo(incoming).exists())
        return true;
    if (!archiveIsFolder(incoming))
        return archiveRemoveTree(incoming);
    QFile file(QDir(incoming).filePath(archiveManifestFile));
    const QJsonDocument manifest = file.open(QIODevice::ReadOnly) && file.size() <= archiveDescriptionLimit
        ? QJsonDocument::fromJson(file.readAll())
        : QJsonDocument();
    file.close();
    // Without a manifest the import never reached its commit.
    if (manifest.isObject() && archiveIsCommitted(book, manifest.object()))
        return archivePlaceIncoming(bookFolder);
    return archiveRemoveTree(incoming);
}

} // namespace BookArchive
