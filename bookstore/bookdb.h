#pragma once
#include "eventrow.h"
#include <QHash>
#include <QMap>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

// The book database: its schema and upgrade, the copy of branches between books, the deletion of records with
// their branches, the reminders stored in a book and its cleaning. Every function works on its caller's connection
// and thread; record ids travel as decimal texts.
namespace bookDb {

// Schema. createTables leaves the connection closed, upgradeTables leaves it open; each tells the user why it
// failed. Given `error`, upgradeTables puts the reason there instead: a caller off the window's thread (a book
// host's executor) says it where its own user reads it.
bool createTables(QSqlDatabase db);
bool upgradeTables(QSqlDatabase db, QString* error = nullptr);
// The two tables of attached files that a book with a password carries.
bool createFileTables(QSqlDatabase db);
// Whether the book has the table `name` (a plain book made by an earlier version may lack the file tables); false
// also when that cannot be read.
bool hasTable(QSqlDatabase db, const QString& name);
// A row of the table `thumbnails` for a record's file; the empty picture is stored as an empty value, never as NULL,
// which the table refuses.
bool storeThumbnail(QSqlDatabase db, qint64 recId, qint64 fileTime, const QString& fileName, const QByteArray& thumb);
void showError(const QString& text);
QMap<int, QString> fieldTables();
QString fieldTable(int type);
QStringList propertyColumns(int type);

// The parent of top-level records. It is never a record itself: no request may hide, move, delete or fill it.
constexpr qint64 rootId = 0;
// Whether `id` is a record of the book (never the root). False also when the read fails; `error` then holds
// the SQL error text.
bool isRecord(QSqlDatabase db, qint64 id, QString* error = nullptr);

// Tree walks; both are safe on a damaged tree whose parent chain loops.
void childIds(QSqlDatabase db, const QString& parentId, QStringList* out);
void collectDescendants(QSqlDatabase db, const QString& id, QStringList* out);
// Whether `id` is `ancestorId` or lies in its branch: a move of `ancestorId` below `id` would build a cycle.
// A failed read answers true, so a caller refuses the move rather than risk a loop.
bool isInBranch(QSqlDatabase db, qint64 ancestorId, qint64 id);

// Deletes the records with all their descendants, field rows, bookmarks and the rows of their attached files and
// thumbnails, all or nothing; the ids deleted, the given ones first, or an empty list with the SQL error text in
// `error`. Ids that are no number or not above the root are passed over: the descendants of the root are the whole
// book.
QStringList deleteRecords(QSqlDatabase db, const QStringList& ids, QString* error);

// Writes the branch of `recId` into a new book database at `path` (an existing file there is replaced); the ids
// written, the branch root last, or an empty list when anything failed (no file is left behind then).
QStringList exportBranch(QSqlDatabase book, const QString& path, int recId);
// Inserts every record of `source` below `parentId`, after the sibling of sequence `prevSeq`; the new id of the
// first top record, or -1 with `target` unchanged. `source` is closed and its connection removed.
int importSubtree(QSqlDatabase target, QSqlDatabase source, int parentId, int prevSeq, QHash<QString, QString>* idMap);
// One level of the import: the children of `sourceParent` become children of `newParent` with the sequences
// after `prevSeq`; the first new id, or -1 when there was none or a statement failed (then `error` is set).
int copyRecord(QSqlDatabase target, QSqlDatabase source, int sourceParent, int newParent, int prevSeq,
    QHash<QString, QString>* idMap, int* lastSeq, QString* error = nullptr);
// All levels below one copied record; false when a statement failed.
bool copySubtree(QSqlDatabase target, QSqlDatabase source, const QString& sourceId, const QString& targetId,
    QHash<QString, QString>* idMap, QString* error = nullptr);

// Reminders: the active events as a compact JSON array of texts ("" when there is none), the same events as rows
// (nothing, with `ok` false, when the read failed), or handed to `take` one by one as they are read (false when the
// read failed; the rows before the failure have been taken), and switching one off.
QString loadEvents(QSqlDatabase db, bool closeAfter);
QVector<EventRow> activeEvents(QSqlDatabase db, bool closeAfter, bool* ok = nullptr);
bool readActiveEvents(QSqlDatabase db, const std::function<void(const EventRow&)>& take);
bool setEventState(QSqlDatabase db, int recId, int sequence);

// Cleaning: deletes every hidden record with its branch, and compacts the file. Empty text on success.
constexpr int purgePauseMs = 200;
QString purgeDeleted(QSqlDatabase db, int pauseMs = purgePauseMs);
// With `meanwhile` the compaction runs on a thread of its own, the connection its alone until it ends, and
// `meanwhile` is called on this thread in short turns: the compaction of a big book re-sorts its indexes and copies
// its pages with long stretches where the engine reports nothing. `percentDone`, called before `meanwhile` on this
// thread whenever the figure grows, tells how far the compaction has come (below 100 until it ends).
QString vacuum(QSqlDatabase db, const std::function<void()>& meanwhile = {},
    const std::function<void(int percent)>& percentDone = {});

} // namespace bookDb
