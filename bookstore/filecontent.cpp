#include "filecontent.h"
#include "engineaside.h"
#include "rowreader.h"
#include "savepoint.h"
#include "storage/codecvfs.h"
#include "storage/diskspace.h"
#include "storage/textlookup.h"
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <cstring>
#include <sqlite3.h>

namespace {
// The engine's own limit when it cannot be asked (SQLITE_MAX_LENGTH as Debian builds it).
constexpr qint64 contentEngineDefaultLength = 1000000000;
// The other values of a row (a name of at most a few hundred bytes, numbers) and the record's header.
constexpr qint64 contentRowRoom = 64 * 1024;
constexpr qint64 contentBytesPerMB = 1000000;
constexpr qint64 contentMsecsPerSecond = 1000;

QString contentEngineError(sqlite3* engine)
{
    return engine ? QString::fromUtf8(sqlite3_errmsg(engine)) : QStringLiteral("No engine connection");
}

QString contentUnreadableText()
{
    return TextLookup::tr(QStringLiteral("the file could not be read whole"));
}

// The room of a new row is made from its start: of a room larger than the engine's cache, the first pages were
// written out (as zeros) to make room for the last ones, which are still in the cache. Filled first, these are
// written once, with the file's bytes; the first ones are read back either way. This much of the room's end is
// taken as cached, the rest of the cache being left to the tables' own pages.
qint64 contentCachedEnd(sqlite3* engine)
{
    constexpr qint64 bytesPerKiB = 1024;
    constexpr qint64 cachedShare = 4;
    const qint64 cacheSize = RowReader::numberOf(engine, "PRAGMA main.cache_size");
    const qint64 cacheBytes
        = cacheSize < 0 ? -cacheSize * bytesPerKiB : cacheSize * RowReader::numberOf(engine, "PRAGMA main.page_size");
    return cacheBytes * (cachedShare - 1) / cachedShare;
}

// Fills the content of row `rowId`, made zeroblob(size) for the file, from the file in pieces.
FileContent::Outcome contentFill(const QSqlDatabase& db, qint64 rowId, QFile* file, qint64 size, QString* error,
    QByteArray* kept, qint64 keptBytes, const std::function<void()>& betweenPieces)
{
    const bool isKept = kept && size <= keptBytes;
    if (kept)
        kept->clear();
    if (size == 0)
        return FileContent::Outcome::Stored;
    sqlite3* engine = RowReader::engineOf(db);
    sqlite3_blob* blob = nullptr;
    if (!engine || sqlite3_blob_open(engine, "main", "files", "content", rowId, 1, &blob) != SQLITE_OK) {
        *error = contentEngineError(engine);
        sqlite3_blob_close(blob);
        return FileContent::Outcome::Failed;
    }
    if (isKept)
        kept->reserve(int(size));
    // The kept bytes come in the file's order. A file of one piece is smaller than the cache the engine has by
    // default, so its room is still cached: the cache need not be asked.
    const qint64 cachedEnd = isKept || size <= FileContent::pieceBytes ? size : contentCachedEnd(engine);
    const qint64 endStart = size > cachedEnd ? size - cachedEnd : 0;
    QByteArray piece(FileContent::pieceBytes, Qt::Uninitialized);
    FileContent::Outcome outcome = FileContent::Outcome::Stored;
    const auto fill = [&](qint64 from, qint64 to) {
        if (from >= to || !file->seek(from)) {
            if (from < to) {
                *error = contentUnreadableText();
                outcome = FileContent::Outcome::Unreadable;
            }
            return;
        }
        for (qint64 offset = from; offset < to;) {
            const qint64 got = file->read(piece.data(), qMin<qint64>(piece.size(), to - offset));
            // The file shrank, or its disk failed, since its size was taken.
            if (got <= 0) {
                *error = contentUnreadableText();
                outcome = FileContent::Outcome::Unreadable;
                return;
            }
            if (sqlite3_blob_write(blob, piece.constData(), int(got), int(offset)) != SQLITE_OK) {
                *error = contentEngineError(engine);
                outcome = FileContent::Outcome::Failed;
                return;
            }
            if (isKept)
                kept->append(piece.constData(), int(got));
            offset += got;
            if (betweenPieces)
                betweenPieces();
        }
    };
    fill(endStart, size);
    if (outcome == FileContent::Outcome::Stored)
        fill(0, endStart);
    if (sqlite3_blob_close(blob) != SQLITE_OK && outcome == FileContent::Outcome::Stored) {
        *error = contentEngineError(engine);
        outcome = FileContent::Outcome::Failed;
    }
    if (outcome != FileContent::Outcome::Stored && kept)
        kept->clear();
    return outcome;
}

// How a row is made with room for a file: the statement and the values of its parameters, numbers and texts; an
// invalid value stands for the file's size (its fileSize and the room, zeroblob(?)).
struct ContentRow
{
    const char* statement;
    QVariantList values;
};

int contentStep(sqlite3* engine, const ContentRow& row, qint64 size)
{
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(engine, row.statement, -1, &statement, nullptr);
    int index = 0;
    for (const QVariant& value : row.values) {
        if (rc != SQLITE_OK)
            break;
        ++index;
        if (!value.isValid()) {
            rc = sqlite3_bind_int64(statement, index, size);
        } else if (value.userType() == QMetaType::QString) {
            const QString text = value.toString();
            rc = sqlite3_bind_text16(
                statement, index, text.utf16(), int(text.size() * sizeof(ushort)), SQLITE_TRANSIENT);
        } else {
            rc = sqlite3_bind_int64(statement, index, value.toLongLong());
        }
    }
    if (rc == SQLITE_OK)
        rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
    return rc;
}

// Makes the row with room for `size` bytes: one step of the engine, which writes every page of the room and
// takes seconds for a large file; it runs aside while the caller's window goes on.
bool contentMakeRow(
    sqlite3* engine, const ContentRow& row, qint64 size, const std::function<void()>& meanwhile, QString* error)
{
    const std::function<int()> step = [engine, &row, size] { return contentStep(engine, row, size); };
    // The room's pages that do not fit the cache are stored as zeros, then read back and filled.
    CodecVfs::holdWriteback(engine, true);
    const int rc = EngineAside::run(step, size > FileContent::pieceBytes ? meanwhile : std::function<void()>());
    CodecVfs::holdWriteback(engine, false);
    if (rc == SQLITE_DONE)
        return true;
    *error = contentEngineError(engine);
    return false;
}

// The file at `path` into a row, all of it or none: the row is made (or made anew) with room for the file's size,
// and the room is then filled from the file. What the book cannot hold is refused before a byte is read. `rowId`
// is the row made anew, or -1 for a new row, whose id it gets.
FileContent::Outcome contentStore(const QSqlDatabase& db, const QString& path, const ContentRow& row, qint64* rowId,
    QString* error, const FileContent::InsertOptions& options)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        *error = contentUnreadableText();
        return FileContent::Outcome::NotOpened;
    }
    const qint64 size = file.size();
    if (!FileContent::isStorable(db, size, error))
        return FileContent::Outcome::TooLarge;
    sqlite3* engine = RowReader::engineOf(db);
    if (!engine) {
        *error = contentEngineError(engine);
        return FileContent::Outcome::Failed;
    }
    Savepoint savepoint(db, QStringLiteral("fileContentStore"));
    if (!savepoint.isOpen()) {
        *error = savepoint.error();
        return FileContent::Outcome::Failed;
    }
    if (!contentMakeRow(engine, row, size, options.betweenPieces, error))
        return FileContent::Outcome::Failed;
    if (*rowId < 0)
        *rowId = sqlite3_last_insert_rowid(engine);
    const FileContent::Outcome outcome
        = contentFill(db, *rowId, &file, size, error, options.kept, options.keptBytes, options.betweenPieces);
    if (outcome != FileContent::Outcome::Stored)
        return outcome;
    if (!savepoint.release()) {
        *error = savepoint.error();
        return FileContent::Outcome::Failed;
    }
    return FileContent::Outcome::Stored;
}
} // namespace

namespace FileContent {

qint64 storableBytes(const QSqlDatabase& db)
{
    sqlite3* engine = RowReader::engineOf(db);
    const qint64 limit = engine ? sqlite3_limit(engine, SQLITE_LIMIT_LENGTH, -1) : contentEngineDefaultLength;
    return qMax<qint64>(0, limit - contentRowRoom);
}

bool isStorable(const QSqlDatabase& db, qint64 size, QString* error)
{
    const qint64 most = storableBytes(db);
    if (size > most) {
        *error = TextLookup::tr(QStringLiteral("larger than %1 MB, the most a book can store"))
                     .arg(most / contentBytesPerMB);
        return false;
    }
    // A disk filled in the middle of the file would only say "database or disk is full", and only after the
    // file was read and written up to there.
    return DiskSpace::hasRoomFor(QFileInfo(db.databaseName()).absolutePath(), size, error);
}

qint64 sizeOf(sqlite3* engine, qint64 rowId, QString* error)
{
    sqlite3_stmt* statement = nullptr;
    if (!engine
        || sqlite3_prepare_v2(engine, "SELECT length(content) FROM main.files WHERE rowid = ?", -1, &statement, nullptr)
            != SQLITE_OK) {
        *error = contentEngineError(engine);
        sqlite3_finalize(statement);
        return -1;
    }
    sqlite3_bind_int64(statement, 1, rowId);
    const int rc = sqlite3_step(statement);
    qint64 size = -1;
    if (rc == SQLITE_ROW)
        size = sqlite3_column_type(statement, 0) == SQLITE_NULL ? 0 : sqlite3_column_int64(statement, 0);
    else
        *error = rc == SQLITE_DONE ? QStringLiteral("No such file") : contentEngineError(engine);
    sqlite3_finalize(statement);
    return size;
}

qint64 sizeOf(const QSqlDatabase& db, qint64 rowId, QString* error)
{
    return sizeOf(RowReader::engineOf(db), rowId, error);
}

bool read(sqlite3* engine, qint64 rowId, const Sink& sink, QString* error)
{
    const qint64 size = sizeOf(engine, rowId, error);
    if (size <= 0)
        return size == 0;
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(engine, "main", "files", "content", rowId, 0, &blob) != SQLITE_OK) {
        *error = contentEngineError(engine);
        sqlite3_blob_close(blob);
        return false;
    }
    const int stored = sqlite3_blob_bytes(blob);
    QByteArray piece(pieceBytes, Qt::Uninitialized);
    bool isRead = true;
    for (int offset = 0; isRead && offset < stored; offset += pieceBytes) {
        const int amount = qMin(pieceBytes, stored - offset);
        isRead = sqlite3_blob_read(blob, piece.data(), amount, offset) == SQLITE_OK;
        if (!isRead)
            *error = contentEngineError(engine);
        else
            isRead = sink(piece.constData(), amount);
    }
    sqlite3_blob_close(blob);
    return isRead;
}

bool read(const QSqlDatabase& db, qint64 rowId, const Sink& sink, QString* error)
{
    return read(RowReader::engineOf(db), rowId, sink, error);
}

bool writeToFile(const QSqlDatabase& db, qint64 rowId, const QString& path, QString* error, qint64 fileTime,
    const std::function<void()>& betweenPieces)
{
    if (QFileInfo(path).isSymLink() && !QFile::remove(path)) {
        *error = QStringLiteral("Cannot replace the link %1").arg(path);
        return false;
    }
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        *error = out.errorString();
        return false;
    }
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const Sink write = [&out, &betweenPieces](const char* data, int size) {
        const bool isWritten = out.write(data, size) == qint64(size);
        if (betweenPieces)
            betweenPieces();
        return isWritten;
    };
    QString readError;
    if (rowId >= 0 && !read(db, rowId, write, &readError)) {
        *error = readError.isEmpty() ? out.errorString() : readError;
        out.cancelWriting();
        return false;
    }
    // Written out first: a write after the time was set would set it anew.
    if (fileTime >= 0
        && (!out.flush()
            || !out.setFileTime(QDateTime::fromSecsSinceEpoch(fileTime), QFileDevice::FileModificationTime))) {
        *error = out.errorString();
        out.cancelWriting();
        return false;
    }
    if (!out.commit()) {
        *error = out.errorString();
        return false;
    }
    return true;
}

bool isContentOf(const QSqlDatabase& db, qint64 rowId, const QString& path)
{
    QFile file(path);
    QString error;
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly) || sizeOf(db, rowId, &error) != file.size())
        return false;
    QByteArray onDisk(pieceBytes, Qt::Uninitialized);
    const Sink compare = [&](const char* data, int size) {
        return file.read(onDisk.data(), size) == qint64(size)
            && std::memcmp(onDisk.constData(), data, size_t(size)) == 0;
    };
    return read(db, rowId, compare, &error) && file.atEnd();
}

Outcome insertFile(const QSqlDatabase& db, qint64 recId, const QString& path, qint64* rowId, QString* error,
    const InsertOptions& options)
{
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    const ContentRow row { "INSERT INTO files (recId, fileTime, fileSize, fileName, fileExt, content) "
                           "VALUES (?, ?, ?, ?, ?, zeroblob(?))",
        { recId, info.lastModified().toMSecsSinceEpoch() / contentMsecsPerSecond, QVariant(),
            options.storedName.isEmpty() ? info.fileName() : options.storedName,
            suffix.isNull() ? QString(QLatin1String("")) : suffix, QVariant() } };
    *rowId = -1;
    return contentStore(db, path, row, rowId, error, options);
}

Outcome replaceFromFile(const QSqlDatabase& db, qint64 rowId, const QString& path, qint64 fileTime, QString* error,
    const std::function<void()>& betweenPieces)
{
    const ContentRow row { "UPDATE files SET fileTime = ?, fileSize = ?, content = zeroblob(?) WHERE rowid = ?",
        { fileTime, QVariant(), QVariant(), rowId } };
    InsertOptions options;
    options.betweenPieces = betweenPieces;
    return contentStore(db, path, row, &rowId, error, options);
}

} // namespace FileContent
