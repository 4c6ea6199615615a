#include "bookdb.h"
#include "bookshell.h"
#include "engineaside.h"
#include "rowreader.h"
#include "savepoint.h"
#include "storage/codecvfs.h"
#include "storage/textlookup.h"
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>
#include <atomic>
#include <limits>
#include <sqlite3.h>

namespace {

const char bookDbDefaultEmpty[] = " default \"\"";

// Stored books rely on these exact declarations; the default of texts is written as two double quotes.
const QString bookDbMainColumns
    = QStringLiteral("id INTEGER PRIMARY KEY AUTOINCREMENT, parId INTEGER, sequence INTEGER, createTime INTEGER, "
                     "del INTEGER default 0, value TEXT default \"\", name TEXT default \"\", color TEXT default \"\", "
                     "icon TEXT default \"\"");
const QString bookDbFieldColumns = QStringLiteral(
    "recId INTEGER, sequence INTEGER, name TEXT default \"\", value TEXT default \"\", color TEXT default \"\"");
const QString bookDbEventExtraColumns = QStringLiteral(
    "eventDate TEXT default \"\", eventTime TEXT default \"\", repeat INTEGER default 0, state INTEGER default 1, "
    "remindIn INTEGER default 0, remindInUnit INTEGER default 0, actual INTEGER default 1, actualUnit INTEGER "
    "default 1");
const QString bookDbTemplatesCreate
    = QStringLiteral("CREATE TABLE IF NOT EXISTS tTemplates (sequence INTEGER PRIMARY KEY AUTOINCREMENT, value TEXT "
                     "default \"\")");

// Field and record tables carry no index of their own; without these every record's fields and every tree level
// is a scan of the whole table, and so is the search for the hidden records (few, if any) that every filter leaves
// out. Older program versions open a book with them unchanged, and the engine keeps them whoever writes.
const char* const bookDbIndexStatements[] = {
    "CREATE INDEX IF NOT EXISTS ixMainParId ON tMain (parId)",
    "CREATE INDEX IF NOT EXISTS ixMainHidden ON tMain (del) WHERE del <> 0",
    "CREATE INDEX IF NOT EXISTS ixStringRecId ON tString (recId)",
    "CREATE INDEX IF NOT EXISTS ixTextRecId ON tText (recId)",
    "CREATE INDEX IF NOT EXISTS ixNumberRecId ON tNumber (recId)",
    "CREATE INDEX IF NOT EXISTS ixDateTimeRecId ON tDateTime (recId)",
    "CREATE INDEX IF NOT EXISTS ixLinkRecId ON tLink (recId)",
    "CREATE INDEX IF NOT EXISTS ixTagsRecId ON tTags (recId)",
    "CREATE INDEX IF NOT EXISTS ixEventRecId ON tEvent (recId)",
};

// The reads and writes of pages a compaction makes for each page of the book in use: it reads the page and writes
// its copy, then reads the copy back, journals the page it replaces and writes it (measured on books of a million
// records; a page the engine's cache holds is not read again).
constexpr qint64 bookDbVacuumIoPerPage = 6;
constexpr qint64 bookDbPercent = 100;
// What a compaction shows until it has ended.
constexpr qint64 bookDbVacuumMostPercent = 99;

// The engine's limit of bound values in one statement is far above this; smaller chunks keep statements short.
constexpr int bookDbIdChunk = 500;
constexpr int bookDbNoSequence = -1;

// Field tables in the order the copies walk them (the order older versions wrote files in).
const QStringList bookDbCopyOrder = { QStringLiteral("tString"), QStringLiteral("tText"), QStringLiteral("tNumber"),
    QStringLiteral("tLink"), QStringLiteral("tDateTime"), QStringLiteral("tTags") };
const QString bookDbFieldSelect = QStringLiteral("recId, sequence, name, value, color");
const QString bookDbEventSelect = QStringLiteral("recId, sequence, name, value, color, eventDate, eventTime, "
                                                 "repeat, state, remindIn, remindInUnit, actual, actualUnit");
// Which of the selected event columns are integers (the others are texts).
const QList<bool> bookDbEventIsInteger
    = { true, true, false, false, false, false, false, true, true, true, true, true, true };
const QList<bool> bookDbFieldIsInteger = { true, true, false, false, false };

// The columns of the reminders, in the order of the reminders' text; the enumeration names their places.
const QStringList bookDbReminderColumns
    = { QStringLiteral("recId"), QStringLiteral("value"), QStringLiteral("repeat"), QStringLiteral("eventDate"),
          QStringLiteral("eventTime"), QStringLiteral("remindIn"), QStringLiteral("remindInUnit"),
          QStringLiteral("actual"), QStringLiteral("actualUnit"), QStringLiteral("sequence") };
enum ReminderColumn {
    ReminderRecId,
    ReminderValue,
    ReminderRepeat,
    ReminderEventDate,
    ReminderEventTime,
    ReminderRemindIn,
    ReminderRemindInUnit,
    ReminderActual,
    ReminderActualUnit,
    ReminderSequence
};
const QString bookDbReminderSelect = QStringLiteral("SELECT ") + bookDbReminderColumns.join(QStringLiteral(", "))
    + QStringLiteral(" FROM tEvent WHERE state = 1");

int bookDbIntOrZero(qint64 number)
{
    return number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max()
        ? static_cast<int>(number)
        : 0;
}

// A number as the scan reads the reminders' text: base 10, 0 for what is no number or lies beyond an int.
int bookDbReminderNumber(sqlite3_value* cell)
{
    if (sqlite3_value_type(cell) == SQLITE_INTEGER)
        return bookDbIntOrZero(sqlite3_value_int64(cell));
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(cell));
    return text ? QString::fromUtf8(text, sqlite3_value_bytes(cell)).toInt() : 0;
}

// A text cell into `text`, which holds the cell of the row before: kept when the cell holds the same (the time of
// many events, say), so that equal texts share one string; written over when it is plain ASCII and nothing else
// holds the string (the date of each event), so that no string is made for it. Only plain ASCII is compared.
void bookDbReminderText(sqlite3_value* cell, QString* text)
{
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(cell));
    const int length = bytes ? sqlite3_value_bytes(cell) : 0;
    bool isAscii = true;
    bool isSame = length == text->size() && !text->isNull();
    for (int i = 0; isAscii && i < length; ++i) {
        const auto byte = static_cast<uchar>(bytes[i]);
        isAscii = byte < 0x80;
        isSame = isSame && text->at(i).unicode() == byte;
    }
    if (isSame && isAscii)
        return;
    if (bytes && isAscii && text->isDetached() && !text->isNull()) {
        text->resize(length);
        QChar* out = text->data();
        for (int i = 0; i < length; ++i)
            out[i] = QLatin1Char(bytes[i]);
        return;
    }
    // A NULL cell reads as an empty text, as the reminders' text has it.
    *text = bytes ? QString::fromUtf8(bytes, length) : QString(QLatin1String(""));
}

QString bookDbQuote(const QString& identifier)
{
    QString escaped = identifier;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString bookDbPlaceholders(int count)
{
    QStringList marks;
    marks.reserve(count);
    for (int i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    return marks.join(QLatin1Char(','));
}

QList<QStringList> bookDbChunks(const QStringList& ids)
{
    QList<QStringList> chunks;
    for (int i = 0; i < ids.size(); i += bookDbIdChunk)
        chunks << ids.mid(i, bookDbIdChunk);
    return chunks;
}

void bookDbBindIds(QSqlQuery& query, const QStringList& ids)
{
    for (const QString& id : ids)
        query.addBindValue(id.toLongLong());
}

// Values travel with their types: integer columns NULL as 0, text columns NULL as "".
QVariant bookDbTyped(const QVariant& value, bool isInteger)
{
    if (isInteger)
        return QVariant(value.isNull() ? qint64(0) : value.toLongLong());
    return QVariant(value.isNull() ? QString() : value.toString());
}

bool bookDbExec(QSqlQuery& query, QString* error)
{
    if (query.exec())
        return true;
    if (error)
        *error = query.lastError().text();
    return false;
}

// Children of one record in ascending sequence; false when the read failed.
bool bookDbReadChildren(QSqlDatabase db, qint64 parentId, QList<qint64>* out)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT id FROM tMain WHERE parId = ? ORDER BY sequence"));
    query.addBindValue(parentId);
    if (!query.exec())
        return false;
    while (query.next())
        out->append(query.value(0).toLongLong());
    return true;
}

// Copies the field rows of the source records `sourceIds` (all in `idMap`) into the target, recId mapped.
bool bookDbCopyFieldRows(QSqlDatabase target, QSqlDatabase source, const QStringList& sourceIds,
    const QHash<QString, QString>& idMap, QString* error)
{
    if (sourceIds.isEmpty())
        return true;
    QStringList tables = bookDbCopyOrder;
    tables << QStringLiteral("tEvent");
    for (const QString& table : tables) {
        const bool isEvent = table == QLatin1String("tEvent");
        const QString columns = isEvent ? bookDbEventSelect : bookDbFieldSelect;
        const QList<bool>& isInteger = isEvent ? bookDbEventIsInteger : bookDbFieldIsInteger;
        QSqlQuery insert(target);
        if (!insert.prepare(QStringLiteral("INSERT INTO ") + bookDbQuote(table) + QStringLiteral(" (") + columns
                + QStringLiteral(") VALUES (") + bookDbPlaceholders(isInteger.size()) + QLatin1Char(')'))) {
            *error = insert.lastError().text();
            return false;
        }
        for (const QStringList& chunk : bookDbChunks(sourceIds)) {
            QSqlQuery read(source);
            read.setForwardOnly(true);
            read.prepare(QStringLiteral("SELECT ") + columns + QStringLiteral(" FROM ") + bookDbQuote(table)
                + QStringLiteral(" WHERE recId IN (") + bookDbPlaceholders(chunk.size()) + QLatin1Char(')'));
            bookDbBindIds(read, chunk);
            if (!bookDbExec(read, error))
                return false;
            while (read.next()) {
                const QString newId = idMap.value(QString::number(read.value(0).toLongLong()));
                insert.addBindValue(newId.toLongLong());
                for (int i = 1; i < isInteger.size(); ++i)
                    insert.addBindValue(bookDbTyped(read.value(i), isInteger.at(i)));
                if (!bookDbExec(insert, error))
                    return false;
            }
        }
    }
    return true;
}

struct BookDbCopied
{
    QString sourceId;
    QString newId;
};

// One level of the import; `copied` receives the pairs in source order. Records already in `idMap` are not copied
// again, so a damaged source cannot make the walk revisit a record.
bool bookDbCopyLevel(QSqlDatabase target, QSqlDatabase source, qint64 sourceParent, qint64 newParent, int prevSeq,
    QHash<QString, QString>* idMap, const QSet<QString>& seen, QList<BookDbCopied>* copied, int* lastSeq,
    QString* error)
{
    QSqlQuery read(source);
    read.setForwardOnly(true);
    read.prepare(QStringLiteral("SELECT id, sequence, createTime, del, value, name, color, icon FROM tMain WHERE "
                                "parId = ? ORDER BY sequence"));
    read.addBindValue(sourceParent);
    if (!bookDbExec(read, error))
        return false;
    struct Row
    {
        QString id;
        QVariantList values;
    };
    QList<Row> rows;
    while (read.next()) {
        const QString id = QString::number(read.value(0).toLongLong());
        if (seen.contains(id) || idMap->contains(id))
            continue;
        rows.append({ id,
            { bookDbTyped(read.value(2), true), bookDbTyped(read.value(3), true), bookDbTyped(read.value(4), false),
                bookDbTyped(read.value(5), false), bookDbTyped(read.value(6), false),
                bookDbTyped(read.value(7), false) } });
    }
    read.finish();

    QSqlQuery insert(target);
    QSqlQuery rowid(target);
    insert.prepare(QStringLiteral("INSERT INTO tMain (parId, sequence, createTime, del, value, name, color, icon) "
                                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    int sequence = prevSeq;
    QStringList sourceIds;
    for (const Row& row : rows) {
        ++sequence;
        insert.addBindValue(newParent);
        insert.addBindValue(sequence);
        for (const QVariant& value : row.values)
            insert.addBindValue(value);
        if (!bookDbExec(insert, error))
            return false;
        if (!rowid.exec(QStringLiteral("SELECT last_insert_rowid()")) || !rowid.next()) {
            *error = rowid.lastError().text();
            return false;
        }
        const QString newId = QString::number(rowid.value(0).toLongLong());
        rowid.finish();
        *lastSeq = sequence;
        idMap->insert(row.id, newId);
        copied->append({ row.id, newId });
        sourceIds << row.id;
    }
    return bookDbCopyFieldRows(target, source, sourceIds, *idMap, error);
}

// Depth-first walk below the given pairs, in the order a recursion would take, on an explicit stack.
bool bookDbCopyBelow(QSqlDatabase target, QSqlDatabase source, QList<BookDbCopied> start,
    QHash<QString, QString>* idMap, QSet<QString>* seen, QString* error)
{
    // The first sequence below a copied record; the levels below start at 2, as stored books have it.
    constexpr int belowPrevSeq = 1;
    QList<BookDbCopied> stack;
    for (int i = start.size() - 1; i >= 0; --i)
        stack.append(start.at(i));
    while (!stack.isEmpty()) {
        const BookDbCopied current = stack.takeLast();
        QHash<QString, QString> levelMap;
        QList<BookDbCopied> copied;
        int lastSeq = bookDbNoSequence;
        // Every record copied so far is in `seen`, so nothing is copied twice.
        if (!bookDbCopyLevel(target, source, current.sourceId.toLongLong(), current.newId.toLongLong(), belowPrevSeq,
                &levelMap, *seen, &copied, &lastSeq, error))
            return false;
        for (auto it = levelMap.cbegin(); it != levelMap.cend(); ++it) {
            idMap->insert(it.key(), it.value());
            seen->insert(it.key());
        }
        for (int i = copied.size() - 1; i >= 0; --i)
            stack.append(copied.at(i));
    }
    return true;
}

// The pages of the book that hold something: those a compaction copies.
qint64 bookDbUsedPages(sqlite3* engine)
{
    return RowReader::numberOf(engine, "PRAGMA page_count") - RowReader::numberOf(engine, "PRAGMA freelist_count");
}

void bookDbDropConnection(QSqlDatabase* db)
{
    const QString name = db->connectionName();
    db->close();
    *db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}

} // namespace

bool bookDb::createTables(QSqlDatabase db)
{
    if (!db.isOpen() && !db.open())
        return false;
    QStringList statements;
    statements << QStringLiteral("CREATE TABLE IF NOT EXISTS tMain (") + bookDbMainColumns + QLatin1Char(')');
    for (const char* table : { "tString", "tText", "tNumber", "tLink", "tDateTime", "tTags" })
        statements << QStringLiteral("CREATE TABLE IF NOT EXISTS ") + QLatin1String(table) + QStringLiteral(" (")
                + bookDbFieldColumns + QLatin1Char(')');
    statements << QStringLiteral("CREATE TABLE IF NOT EXISTS tEvent (") + bookDbFieldColumns + QStringLiteral(", ")
            + bookDbEventExtraColumns + QLatin1Char(')');
    statements << QStringLiteral("CREATE TABLE IF NOT EXISTS tBookmarks (recId INTEGER)");
    statements << bookDbTemplatesCreate;

    QString failure;
    {
        // One commit for all statements, so a new book costs one sync of the disk, not ten; the tables made before
        // a failure are committed all the same.
        Savepoint savepoint(db, QStringLiteral("bookDbCreate"));
        QSqlQuery query(db);
        for (const QString& statement : statements) {
            if (!query.exec(statement)) {
                failure = query.lastError().text();
                break;
            }
        }
        query.finish();
        if (savepoint.isOpen() && !savepoint.release() && failure.isNull())
            failure = savepoint.error();
    }
    db.close();
    if (!failure.isNull()) {
        // Not translated: the text is the engine's own.
        showError(QStringLiteral("Create table error: %1.").arg(failure));
        return false;
    }
    return true;
}

bool bookDb::upgradeTables(QSqlDatabase db, QString* error)
{
    if (!db.isOpen() && !db.open())
        return false;
    const QString emptyDefault = QLatin1String(bookDbDefaultEmpty);
    const QStringList steps = {
        QStringLiteral("ALTER TABLE tMain ADD parId INTEGER"),
        QStringLiteral("ALTER TABLE tMain ADD prevId INTEGER"),
        QStringLiteral("ALTER TABLE tMain ADD createTime INTEGER"),
        QStringLiteral("ALTER TABLE tEvent ADD eventDate TEXT") + emptyDefault,
        QStringLiteral("ALTER TABLE tEvent ADD eventTime TEXT") + emptyDefault,
        QStringLiteral("ALTER TABLE tEvent ADD remindIn INTEGER default 0"),
        QStringLiteral("ALTER TABLE tEvent ADD remindInUnit INTEGER default 0"),
        QStringLiteral("ALTER TABLE tEvent ADD actual INTEGER default 1"),
        QStringLiteral("ALTER TABLE tEvent ADD actualUnit INTEGER default 1"),
        QStringLiteral("ALTER TABLE tEvent ADD state INTEGER default 1"),
        bookDbTemplatesCreate,
    };
    // A step that fails inside the transaction undoes only itself; the whole upgrade costs one sync of the disk.
    Savepoint savepoint(db, QStringLiteral("bookDbUpgrade"));
    QSqlQuery query(db);
    // The column steps fail on a book that has the column already; the last step never does but on a book that
    // cannot be written.
    QString failure;
    for (const QString& step : steps)
        failure = query.exec(step) ? QString() : query.lastError().text();
    // Indexes after the steps, so the result stays that of the last step; a failure costs only speed.
    for (const char* statement : bookDbIndexStatements)
        query.exec(QLatin1String(statement));
    // The records of a book older than the tree got no parent with the column: they are the top of the tree, as
    // every reader takes a parent of 0. Written once; a book without such a record is only read.
    if (query.exec(QStringLiteral("SELECT 1 FROM tMain WHERE parId IS NULL LIMIT 1")) && query.next()) {
        query.finish();
        query.exec(QStringLiteral("UPDATE tMain SET parId = 0 WHERE parId IS NULL"));
    }
    query.finish();
    if (savepoint.isOpen() && !savepoint.release() && failure.isNull())
        failure = savepoint.error();
    if (!failure.isNull()) {
        // Not translated: the text is the engine's own.
        const QString text = QStringLiteral("Upgrade table error: %1.").arg(failure);
        if (error)
            *error = text;
        else
            showError(text);
        return false;
    }
    return true;
}

bool bookDb::createFileTables(QSqlDatabase db)
{
    QSqlQuery query(db);
    return query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS files (recId INTEGER, fileTime INTEGER, fileSize "
                                     "INTEGER, fileName TEXT default \"\", fileExt TEXT default \"\", content BLOB)"))
        && query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS thumbnails (recId INTEGER NOT NULL, fileTime "
                                     "INTEGER default 0, fileName TEXT default \"\", thumb BLOB NOT NULL)"));
}

bool bookDb::hasTable(QSqlDatabase db, const QString& name)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
    query.addBindValue(name);
    return query.exec() && query.next();
}

bool bookDb::storeThumbnail(
    QSqlDatabase db, qint64 recId, qint64 fileTime, const QString& fileName, const QByteArray& thumb)
{
    QSqlQuery query(db);
    query.prepare(
        QStringLiteral("INSERT INTO thumbnails (recId, fileTime, fileName, thumb) VALUES (?, ?, ?, COALESCE(?, X''))"));
    query.addBindValue(recId);
    query.addBindValue(fileTime);
    query.addBindValue(fileName);
    query.addBindValue(thumb);
    return query.exec();
}

void bookDb::showError(const QString& text)
{
    BookShell* shell = BookShell::instance();
    shell->showMessage(BookShell::Error, TextLookup::tr(QStringLiteral("Error")), text);
}

QMap<int, QString> bookDb::fieldTables()
{
    return {
        { 1, QStringLiteral("tString") },
        { 2, QStringLiteral("tText") },
        { 3, QStringLiteral("tNumber") },
        { 4, QStringLiteral("tDateTime") },
        { 5, QStringLiteral("tLink") },
        { 6, QStringLiteral("tTags") },
        { 8, QStringLiteral("tEvent") },
    };
}

QString bookDb::fieldTable(int type)
{
    return fieldTables().value(type);
}

QStringList bookDb::propertyColumns(int type)
{
    constexpr int eventType = 8;
    QStringList columns = { QStringLiteral("name"), QStringLiteral("color") };
    if (type == eventType)
        columns << QStringLiteral("repeat") << QStringLiteral("remindIn") << QStringLiteral("remindInUnit")
                << QStringLiteral("actual") << QStringLiteral("actualUnit");
    return columns;
}

bool bookDb::isRecord(QSqlDatabase db, qint64 id, QString* error)
{
    if (id <= rootId)
        return false;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT 1 FROM tMain WHERE id = ?"));
    query.addBindValue(id);
    if (!query.exec()) {
        if (error)
            *error = query.lastError().text();
        return false;
    }
    return query.next();
}

void bookDb::childIds(QSqlDatabase db, const QString& parentId, QStringList* out)
{
    QList<qint64> children;
    if (!bookDbReadChildren(db, parentId.toLongLong(), &children))
        return;
    for (qint64 child : children)
        out->append(QString::number(child));
}

void bookDb::collectDescendants(QSqlDatabase db, const QString& id, QStringList* out)
{
    // The order is that of the recursive definition (a record's children, then the descendants of each child in
    // turn), built on an explicit stack so no depth of tree can exhaust the call stack, and with a visited set so
    // a looping parent chain ends.
    const qint64 root = id.toLongLong();
    QSet<qint64> seen { root };
    auto childrenOf = [&](qint64 parent) {
        QList<qint64> children;
        QList<qint64> fresh;
        if (bookDbReadChildren(db, parent, &children)) {
            for (qint64 child : children) {
                if (!seen.contains(child)) {
                    seen.insert(child);
                    fresh.append(child);
                }
            }
        }
        return fresh;
    };
    struct Frame
    {
        QList<qint64> children;
        int next;
    };
    QList<Frame> stack;
    stack.append({ childrenOf(root), 0 });
    for (qint64 child : stack.last().children)
        out->append(QString::number(child));
    while (!stack.isEmpty()) {
        Frame& top = stack.last();
        if (top.next >= top.children.size()) {
            stack.removeLast();
            continue;
        }
        const qint64 child = top.children.at(top.next++);
        Frame below { childrenOf(child), 0 };
        for (qint64 grandChild : below.children)
            out->append(QString::number(grandChild));
        stack.append(below);
    }
}

bool bookDb::isInBranch(QSqlDatabase db, qint64 ancestorId, qint64 id)
{
    // Walk up from `id`; a loop in the chain ends the walk at the first record met twice.
    QSet<qint64> seen;
    qint64 current = id;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT parId FROM tMain WHERE id = ?"));
    while (current != 0 && !seen.contains(current)) {
        if (current == ancestorId)
            return true;
        seen.insert(current);
        query.addBindValue(current);
        if (!query.exec())
            return true;
        if (!query.next())
            return false;
        current = query.value(0).toLongLong();
        query.finish();
    }
    return current != 0 && current == ancestorId;
}

QStringList bookDb::deleteRecords(QSqlDatabase db, const QStringList& ids, QString* error)
{
    QStringList roots;
    QSet<qint64> rootSet;
    QByteArray rootsJson = "[";
    for (const QString& id : ids) {
        bool isNumber = false;
        const qint64 number = id.toLongLong(&isNumber);
        if (!isNumber || number <= rootId || rootSet.contains(number))
            continue;
        rootSet.insert(number);
        roots << QString::number(number);
        rootsJson += (rootsJson.size() > 1 ? "," : "") + QByteArray::number(number);
    }
    rootsJson += ']';
    if (roots.isEmpty())
        return {};

    Savepoint savepoint(db, QStringLiteral("bookDbDelete"));
    if (!savepoint.isOpen()) {
        *error = savepoint.error();
        return {};
    }
    // The branch is read inside the unit of work that deletes it, in one statement whatever its size and depth,
    // into a table of this connection that every delete then joins. With one parent per record, the walk down
    // from the given records meets a record twice only by coming back to one of them (a looping parent chain, or
    // a given record below another): the walk never steps onto a given record, so it meets every record once.
    QSqlQuery query(db);
    const auto run = [&](const QString& statement) {
        if (query.exec(statement))
            return true;
        *error = query.lastError().text();
        return false;
    };
    const QString doomed = QStringLiteral("temp.bookDbDoomed");
    if (!run(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS bookDbDoomed (id INTEGER PRIMARY KEY)"))
        || !run(QStringLiteral("DELETE FROM ") + doomed))
        return {};
    query.prepare(QStringLiteral("WITH RECURSIVE branch(id) AS (SELECT value FROM json_each(?1) UNION ALL SELECT "
                                 "tMain.id FROM tMain JOIN branch ON tMain.parId = branch.id WHERE tMain.id NOT IN "
                                 "(SELECT value FROM json_each(?1))) INSERT INTO ")
        + doomed + QStringLiteral(" (id) SELECT id FROM branch"));
    query.addBindValue(QString::fromLatin1(rootsJson));
    if (!bookDbExec(query, error))
        return {};
    // Bookmarks go with their records: a bookmark of a deleted record would name nothing. So do the attached files
    // and thumbnails a book with a password keeps, which would stay in the book, its exports and its archives.
    QStringList tables = { QStringLiteral("tMain") };
    tables << fieldTables().values() << QStringLiteral("tBookmarks");
    if (!run(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name IN ('files', 'thumbnails')")))
        return {};
    while (query.next())
        tables << query.value(0).toString();
    for (const QString& table : tables) {
        const QString column = table == QLatin1String("tMain") ? QStringLiteral("id") : QStringLiteral("recId");
        if (!run(QStringLiteral("DELETE FROM ") + bookDbQuote(table) + QStringLiteral(" WHERE ") + column
                + QStringLiteral(" IN (SELECT id FROM ") + doomed + QLatin1Char(')')))
            return {};
    }
    // The given records first, so that the first id names the root of the first branch.
    QStringList all = roots;
    {
        RowReader rows(db, "SELECT id FROM temp.bookDbDoomed");
        while (rows.next()) {
            const qint64 id = rows.integer(0);
            if (!rootSet.contains(id))
                all << QString::number(id);
        }
        if (!rows.errorText().isEmpty()) {
            *error = rows.errorText();
            return {};
        }
    }
    if (!run(QStringLiteral("DELETE FROM ") + doomed))
        return {};
    query.finish();
    if (!savepoint.release()) {
        *error = savepoint.error();
        return {};
    }
    return all;
}

QStringList bookDb::exportBranch(QSqlDatabase book, const QString& path, int recId)
{
    const QString connectionName = QStringLiteral("dbExport");
    if (QSqlDatabase::contains(connectionName)) {
        QSqlDatabase old = QSqlDatabase::database(connectionName, false);
        bookDbDropConnection(&old);
    }
    // Rows must not meet rows of an earlier file at this path: start from nothing.
    for (const QString& file : QStringList { path, path + QStringLiteral("-journal") }) {
        if (QFile::exists(file) && !QFile::remove(file))
            return {};
    }

    QStringList ids;
    QString error;
    bool isWritten = false;
    {
        QSqlDatabase out = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), connectionName);
        out.setDatabaseName(path);
        if (createTables(out))
            isWritten = upgradeTables(out) && out.isOpen();

        {
            QSqlQuery exists(book);
            exists.prepare(QStringLiteral("SELECT count(*) FROM tMain WHERE id = ?"));
            exists.addBindValue(recId);
            isWritten = isWritten && exists.exec() && exists.next() && exists.value(0).toInt() == 1;
        }
        if (isWritten) {
            collectDescendants(book, QString::number(recId), &ids);
            ids << QString::number(recId);
        }

        Savepoint savepoint(out, QStringLiteral("bookDbExport"));
        isWritten = isWritten && savepoint.isOpen();
        QHash<QString, QString> sameIds;
        for (const QString& id : ids)
            sameIds.insert(id, id);

        if (isWritten) {
            QSqlQuery insert(out);
            insert.prepare(QStringLiteral("INSERT INTO tMain (id, parId, sequence, createTime, del, value, name, "
                                          "color, icon) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            const QList<bool> isInteger = { true, true, true, true, true, false, false, false, false };
            for (const QStringList& chunk : bookDbChunks(ids)) {
                QSqlQuery read(book);
                read.setForwardOnly(true);
                read.prepare(QStringLiteral("SELECT id, parId, sequence, createTime, del, value, name, color, icon "
                                            "FROM tMain WHERE id IN (")
                    + bookDbPlaceholders(chunk.size()) + QLatin1Char(')'));
                bookDbBindIds(read, chunk);
                isWritten = bookDbExec(read, &error);
                while (isWritten && read.next()) {
                    const bool isRoot = read.value(0).toLongLong() == recId;
                    for (int i = 0; i < isInteger.size(); ++i) {
                        constexpr int parIdColumn = 1;
                        insert.addBindValue(i == parIdColumn && isRoot ? QVariant(qint64(0))
                                                                       : bookDbTyped(read.value(i), isInteger.at(i)));
                    }
                    isWritten = bookDbExec(insert, &error);
                }
                if (!isWritten)
                    break;
            }
        }
        isWritten = isWritten && bookDbCopyFieldRows(out, book, ids, sameIds, &error);
        isWritten = isWritten && savepoint.release();
        if (!isWritten)
            savepoint.rollback();
        out.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
    if (!isWritten) {
        QFile::remove(path);
        return {};
    }
    return ids;
}

int bookDb::copyRecord(QSqlDatabase target, QSqlDatabase source, int sourceParent, int newParent, int prevSeq,
    QHash<QString, QString>* idMap, int* lastSeq, QString* error)
{
    QString localError;
    QList<BookDbCopied> copied;
    if (!bookDbCopyLevel(
            target, source, sourceParent, newParent, prevSeq, idMap, {}, &copied, lastSeq, error ? error : &localError))
        return -1;
    return copied.isEmpty() ? -1 : copied.first().newId.toInt();
}

bool bookDb::copySubtree(QSqlDatabase target, QSqlDatabase source, const QString& sourceId, const QString& targetId,
    QHash<QString, QString>* idMap, QString* error)
{
    QString localError;
    QSet<QString> seen { sourceId };
    for (auto it = idMap->cbegin(); it != idMap->cend(); ++it)
        seen.insert(it.key());
    return bookDbCopyBelow(target, source, { { sourceId, targetId } }, idMap, &seen, error ? error : &localError);
}

int bookDb::importSubtree(
    QSqlDatabase target, QSqlDatabase source, int parentId, int prevSeq, QHash<QString, QString>* idMap)
{
    int result = -1;
    {
        QList<QPair<qint64, qint64>> following;
        bool isDone = false;
        {
            QSqlQuery read(target);
            read.setForwardOnly(true);
            read.prepare(
                QStringLiteral("SELECT sequence, id FROM tMain WHERE parId = ? AND sequence > ? ORDER BY sequence"));
            read.addBindValue(parentId);
            read.addBindValue(prevSeq);
            isDone = read.exec();
            while (isDone && read.next())
                following.append({ read.value(0).toLongLong(), read.value(1).toLongLong() });
        }
        Savepoint savepoint(target, QStringLiteral("bookDbImport"));
        isDone = isDone && savepoint.isOpen();
        QString error;
        QHash<QString, QString> topMap;
        QList<BookDbCopied> top;
        int lastSeq = bookDbNoSequence;
        isDone = isDone && bookDbCopyLevel(target, source, 0, parentId, prevSeq, &topMap, {}, &top, &lastSeq, &error)
            && !top.isEmpty();
        if (isDone) {
            QSqlQuery renumber(target);
            renumber.prepare(QStringLiteral("UPDATE tMain SET sequence = ? WHERE id = ?"));
            int sequence = lastSeq;
            for (const auto& sibling : following) {
                renumber.addBindValue(++sequence);
                renumber.addBindValue(sibling.second);
                if (!bookDbExec(renumber, &error)) {
                    isDone = false;
                    break;
                }
            }
        }
        if (isDone) {
            QHash<QString, QString> collected = topMap;
            QSet<QString> seen;
            for (const BookDbCopied& pair : top)
                seen.insert(pair.sourceId);
            isDone = bookDbCopyBelow(target, source, top, &collected, &seen, &error);
            if (isDone) {
                for (auto it = collected.cbegin(); it != collected.cend(); ++it)
                    idMap->insert(it.key(), it.value());
            }
        }
        if (isDone && savepoint.release())
            result = top.first().newId.toInt();
        else
            savepoint.rollback();
    }
    bookDbDropConnection(&source);
    return result;
}

QString bookDb::loadEvents(QSqlDatabase db, bool closeAfter)
{
    QJsonArray events;
    {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.exec(bookDbReminderSelect))
            return {};
        while (query.next()) {
            QJsonObject event;
            for (int i = 0; i < bookDbReminderColumns.size(); ++i) {
                const QVariant value = query.value(i);
                event.insert(bookDbReminderColumns.at(i), value.isNull() ? QString() : value.toString());
            }
            events.append(event);
        }
    }
    if (closeAfter)
        db.close();
    if (events.isEmpty())
        return {};
    return QString::fromUtf8(QJsonDocument(events).toJson(QJsonDocument::Compact));
}

bool bookDb::readActiveEvents(QSqlDatabase db, const std::function<void(const EventRow&)>& take)
{
    // Straight from the engine: a book may hold a hundred thousand events, and the Qt result layer makes a
    // QVariant of every cell.
    EventRow row;
    return RowReader::eachRow(db, QStringLiteral("tEvent"), QStringLiteral("state = 1"), bookDbReminderColumns,
        [&](sqlite3_value* const* cells) {
            row.recId = bookDbReminderNumber(cells[ReminderRecId]);
            bookDbReminderText(cells[ReminderValue], &row.value);
            row.repeat = bookDbReminderNumber(cells[ReminderRepeat]);
            bookDbReminderText(cells[ReminderEventDate], &row.eventDate);
            bookDbReminderText(cells[ReminderEventTime], &row.eventTime);
            row.remindIn = bookDbReminderNumber(cells[ReminderRemindIn]);
            row.remindInUnit = bookDbReminderNumber(cells[ReminderRemindInUnit]);
            row.actual = bookDbReminderNumber(cells[ReminderActual]);
            row.actualUnit = bookDbReminderNumber(cells[ReminderActualUnit]);
            row.sequence = bookDbReminderNumber(cells[ReminderSequence]);
            take(row);
        });
}

QVector<EventRow> bookDb::activeEvents(QSqlDatabase db, bool closeAfter, bool* ok)
{
    QVector<EventRow> rows;
    const bool isRead = readActiveEvents(db, [&rows](const EventRow& row) { rows.append(row); });
    if (!isRead)
        rows.clear();
    else if (closeAfter)
        db.close();
    if (ok)
        *ok = isRead;
    return rows;
}

bool bookDb::setEventState(QSqlDatabase db, int recId, int sequence)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("UPDATE tEvent SET state = 0 WHERE recId = ? AND sequence = ?"));
    query.addBindValue(recId);
    query.addBindValue(sequence);
    return query.exec();
}

QString bookDb::purgeDeleted(QSqlDatabase db, int pauseMs)
{
    if (pauseMs > 0)
        QThread::msleep(static_cast<unsigned long>(pauseMs));
    QStringList ids;
    {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("SELECT id FROM tMain WHERE del == 1")))
            return query.lastError().text();
        while (query.next())
            ids << QString::number(query.value(0).toLongLong());
    }
    QString error;
    if (!ids.isEmpty() && deleteRecords(db, ids, &error).isEmpty())
        return error.isEmpty() ? QStringLiteral("Deletion failed") : error;
    return {};
}

QString bookDb::vacuum(
    QSqlDatabase db, const std::function<void()>& meanwhile, const std::function<void(int percent)>& percentDone)
{
    sqlite3* engine = meanwhile ? RowReader::engineOf(db) : nullptr;
    if (engine) {
        // The compaction tells nothing of how far it is: its reads and writes of pages are counted as they go,
        // against the few that each page of the book in use takes (read, copied, read back, journaled, written).
        const qint64 expected = qMax<qint64>(1, bookDbVacuumIoPerPage * bookDbUsedPages(engine));
        std::atomic<qint64> done { 0 };
        int shown = -1;
        const int rc = EngineAside::run(
            [engine, &done] {
                std::function<void()> outer
                    = CodecVfs::setFileWorkReport([&done] { done.fetch_add(1, std::memory_order_relaxed); });
                const int result = sqlite3_exec(engine, "VACUUM", nullptr, nullptr, nullptr);
                CodecVfs::setFileWorkReport(std::move(outer));
                return result;
            },
            [&] {
                const int percent = int(qMin<qint64>(
                    bookDbVacuumMostPercent, done.load(std::memory_order_relaxed) * bookDbPercent / expected));
                if (percentDone && percent > shown) {
                    shown = percent;
                    percentDone(percent);
                }
                meanwhile();
            });
        return rc == SQLITE_OK ? QString() : QString::fromUtf8(sqlite3_errmsg(engine));
    }
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("VACUUM")))
        return query.lastError().text();
    return {};
}
