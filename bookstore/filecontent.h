#pragma once
#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <functional>

class QFile;
struct sqlite3;

// The content of an attached file in the "files" table of a protected book, moved between the row and a file
// (or an answer) in pieces, so that no file is held in memory whole, whatever its size. A file the engine cannot
// hold in one row is refused before a byte of it is read.
namespace FileContent {

// The size of one piece; a multiple of 3, so that pieces encode to Base64 one after another.
constexpr int pieceBytes = 3 * 256 * 1024;

// Where the pieces of a content go; false ends the reading as failed.
using Sink = std::function<bool(const char* data, int size)>;

// How storing a file went: stored; the file does not open; it did not read whole; it is too large to store; the
// book did not take it.
enum class Outcome { Stored, NotOpened, Unreadable, TooLarge, Failed };

// The largest content a row of the book takes: the engine's length limit, less room for the row's other values.
qint64 storableBytes(const QSqlDatabase& db);
// Whether a content of `size` bytes fits in a row; otherwise `error` tells the user why not.
bool isStorable(const QSqlDatabase& db, qint64 size, QString* error);

// The size of the content of row `rowId`; 0 for NULL, as older versions stored an empty file. -1 when the row
// cannot be read.
qint64 sizeOf(const QSqlDatabase& db, qint64 rowId, QString* error);
qint64 sizeOf(sqlite3* engine, qint64 rowId, QString* error);
// The content of row `rowId`, piece by piece; nothing for NULL.
bool read(const QSqlDatabase& db, qint64 rowId, const Sink& sink, QString* error);
bool read(sqlite3* engine, qint64 rowId, const Sink& sink, QString* error);
// The content of row `rowId` (none for -1) as the file at `path`: written whole or not at all, in place of a
// link rather than through it, readable by its owner only (the content of a protected book is in the clear).
// A `fileTime` of 0 or more (seconds since 1970) becomes the file's modification time; `betweenPieces`, when set,
// is called after every piece written.
bool writeToFile(const QSqlDatabase& db, qint64 rowId, const QString& path, QString* error, qint64 fileTime = -1,
    const std::function<void()>& betweenPieces = std::function<void()>());
// Whether the content of row `rowId` is the file at `path`, byte for byte; false also when either cannot be read.
bool isContentOf(const QSqlDatabase& db, qint64 rowId, const QString& path);

// What insertFile takes besides the file. `kept`, when given, gets the content if it is at most `keptBytes` long
// (to make a thumbnail of), else nothing; the row is named `storedName`, or after the file when that is empty;
// `betweenPieces`, when set, is called after every piece written.
struct InsertOptions
{
    QByteArray* kept = nullptr;
    qint64 keptBytes = 0;
    QString storedName;
    std::function<void()> betweenPieces;
};
// A new row of `recId` for the file at `path`: its time, size, name and suffix, and its content read in pieces.
// `rowId` gets the new row.
Outcome insertFile(const QSqlDatabase& db, qint64 recId, const QString& path, qint64* rowId, QString* error,
    const InsertOptions& options = InsertOptions());
// The time, size and content of row `rowId` replaced by the file at `path`; the file is read in pieces.
// `betweenPieces`, when set, is called after every piece written, and while the row's room is made.
Outcome replaceFromFile(const QSqlDatabase& db, qint64 rowId, const QString& path, qint64 fileTime, QString* error,
    const std::function<void()>& betweenPieces = std::function<void()>());

} // namespace FileContent
