/*
 * Compiles one SQLite statement, binds values to it and turns its rows into QVariants for the row
 * cache. exec must follow a successful prepare: it rewinds the statement, binds, and takes the
 * first step itself, parking that row in firstRow. The first gotoNext hands over the parked row,
 * and later ones step the engine. The column list is emptied by each exec and refilled by the
 * first step, which also sizes the cache. Finalizing can happen between calls, so a null statement
 * is a normal state here.
 */
#include "sqliteresult.h"
#include "ksqlitedriver.h"
#include "textlookup.h"
#include <QDateTime>
#include <QSqlError>
#include <QSqlField>
#include <QTime>

namespace {
constexpr int sqliteResultMultipleStatementsCode = 21;
// Matches none of SQLite's storage classes (1 to 5), so the switch in readColumns ends in its
// default branch.
constexpr int sqliteResultUnknownStorageClass = -1;
const char* const sqliteResultTimeFormat = "hh:mm:ss.zzz";
const char* const sqliteResultDateTimeFormat = "yyyy-MM-ddThh:mm:ss.zzz";

// Copies the text at once, because SQLite may overwrite its message buffer on the next call for
// this connection.
QString sqliteResultMessage(sqlite3* connection)
{
    if (!connection)
        return QString();
    return QString(reinterpret_cast<const QChar*>(sqlite3_errmsg16(connection)), -1);
}
} // namespace

SQLiteResult::SQLiteResult(const KSqliteDriver* driver)
    : SqlCachedResult(driver)
    , owner(const_cast<KSqliteDriver*>(driver))
    , connection(driver ? driver->connection : nullptr)
{
    if (owner)
        owner->results.append(this);
}

SQLiteResult::~SQLiteResult()
{
    // The QPointer reads as null once the driver object is gone, and then there is no list to
    // leave.
    if (owner)
        owner->results.removeAll(this);
    clearStatement();
}

QVariant SQLiteResult::handle() const
{
    static const int typeId = qRegisterMetaType<sqlite3_stmt*>("sqlite3_stmt*");
    Q_UNUSED(typeId)
    return QVariant::fromValue(statement);
}

// Unlike clearStatement, this leaves the columns, the parked first row and the active flag alone,
// so record() and cached rows still work. The next prepare takes a new connection from the driver.
void SQLiteResult::releaseStatement()
{
    finalizeStatement();
    connection = nullptr;
}

void SQLiteResult::finalizeStatement()
{
    if (statement) {
        // The statement goes before the kept values, since its bindings point into their memory.
        sqlite3_finalize(statement);
        statement = nullptr;
    }
    keptValues.clear();
    keptTexts.clear();
}

void SQLiteResult::clearStatement()
{
    finalizeStatement();
    columns.clear();
    prefetchedStatus = false;
    prefetchPending = false;
    setAt(QSql::BeforeFirstRow);
    setActive(false);
    clearCache();
}

// SQLITE_OK as the code marks an error found here and not by the engine; the error then carries an
// empty native code.
void SQLiteResult::setStatementError(const QString& text, int code, const QString& databaseText)
{
    setLastError(QSqlError(
        text, databaseText, QSqlError::StatementError, code == SQLITE_OK ? QString() : QString::number(code)));
}

bool SQLiteResult::prepare(const QString& query)
{
    if (!owner || !owner->isOpen() || owner->isOpenError())
        return false;
    clearStatement();
    setSelect(false);
    // The driver may have been closed and opened again since this result was made: use its handle now.
    connection = owner->connection;
    const void* tail = nullptr;
    // The byte count includes the terminating zero: a query of 8 characters passes (8 + 1) * 2 =
    // 18 bytes.
    const int rc = sqlite3_prepare16_v2(
        connection, query.constData(), (query.size() + 1) * int(sizeof(QChar)), &statement, &tail);
    if (rc != SQLITE_OK) {
        setStatementError(TextLookup::tr("Unable to execute statement"), rc, sqliteResultMessage(connection));
        finalizeStatement();
        return false;
    }
    if (!hasOnlyCommentsAfter(tail)) {
        setStatementError(TextLookup::tr("Unable to execute multiple statements at a time"),
            sqliteResultMultipleStatementsCode, sqliteResultMessage(connection));
        finalizeStatement();
        return false;
    }
    // A text of blanks or comments alone compiles to a null statement with SQLITE_OK, so it passes
    // here and fails in exec with "No query".
    return true;
}

// Text after the first statement is allowed only when it holds no statement (blanks, ";", comments):
// anything else would otherwise be dropped without a word.
bool SQLiteResult::hasOnlyCommentsAfter(const void* tail)
{
    if (!tail)
        return true;
    const auto* rest = static_cast<const QChar*>(tail);
    // Skipping blanks first spares the usual query a second compilation.
    while (!rest->isNull() && rest->isSpace())
        ++rest;
    if (rest->isNull())
        return true;
    sqlite3_stmt* extra = nullptr;
    // Compiled only as a probe, never stepped. After "SELECT 1;" a rest of "-- note" gives
    // SQLITE_OK and no statement, so it is allowed; "SELECT 2" gives a statement and a syntax
    // error gives a failing code, so both are refused.
    const int rc = sqlite3_prepare16_v2(connection, rest, -1, &extra, nullptr);
    const bool isEmpty = rc == SQLITE_OK && !extra;
    sqlite3_finalize(extra);
    return isEmpty;
}

bool SQLiteResult::reset(const QString& query)
{
    if (!prepare(query))
        return false;
    return exec();
}

bool SQLiteResult::exec()
{
    const QVector<QVariant> values = boundValues();
    prefetchedStatus = false;
    prefetchPending = false;
    columns.clear();
    clearCache();
    setLastError(QSqlError());

    // SQLite refuses to bind to a statement that is still being stepped, so the reset comes first.
    // It also repeats the error of a failed last step, which is why fetchRow resets after its
    // failures: an old error must not fail this run.
    const int resetCode = sqlite3_reset(statement);
    if (resetCode != SQLITE_OK) {
        setStatementError(TextLookup::tr("Unable to reset statement"), resetCode, sqliteResultMessage(connection));
        finalizeStatement();
        setActive(false);
        return false;
    }
    // Two placeholders with one bound value stop here. The statement stays compiled, so exec can
    // be called again with the right number of values.
    if (statement && sqlite3_bind_parameter_count(statement) != values.size()) {
        setStatementError(TextLookup::tr("Parameter count mismatch"), SQLITE_OK, QString());
        return false;
    }
    if (!bindValues(values))
        return false;

    prefetchedStatus = fetchRow(firstRow, 0, true);
    // The status is also false for a result without rows, so the error, not the status, decides
    // whether exec failed.
    if (lastError().isValid()) {
        setSelect(false);
        setActive(false);
        return false;
    }
    // A SELECT that finds no rows still has columns and counts as a select; an INSERT without
    // returned columns does not.
    setSelect(!columns.isEmpty());
    setActive(true);
    return true;
}

bool SQLiteResult::bindValues(const QVector<QVariant>& values)
{
    if (!statement)
        return true;
    // Drops the pointers into the previous run's values before those values are replaced below.
    sqlite3_clear_bindings(statement);
    keptValues = values;
    keptTexts.clear();
    keptTexts.reserve(values.size());
    for (int i = 0; i < keptValues.size(); ++i) {
        const QVariant& value = keptValues.at(i);
        // SQLite numbers parameters from 1, so the value at 0 goes to parameter 1.
        const int position = i + 1;
        int rc = SQLITE_OK;
        const auto bindText = [&](const QString& text) {
            return sqlite3_bind_text16(
                statement, position, text.utf16(), text.size() * int(sizeof(QChar)), SQLITE_STATIC);
        };
        // A converted text is a temporary. It is stored first and bound from the stored copy, as
        // SQLITE_STATIC tells the engine to make no copy of its own.
        const auto keepText = [&](const QString& text) {
            keptTexts.append(text);
            return bindText(keptTexts.last());
        };
        // Tested before the type, because a null QString or QByteArray still reports its type and
        // would otherwise be bound as an empty value.
        if (value.isNull()) {
            rc = sqlite3_bind_null(statement, position);
        } else {
            switch (value.userType()) {
            case QMetaType::Bool:
            case QMetaType::Int:
                rc = sqlite3_bind_int(statement, position, value.toInt());
                break;
            case QMetaType::UInt:
            // An unsigned value such as 3000000000 does not fit a 32-bit int, so it is bound with
            // 64 bits.
            case QMetaType::LongLong:
                rc = sqlite3_bind_int64(statement, position, value.toLongLong());
                break;
            case QMetaType::Double:
                rc = sqlite3_bind_double(statement, position, value.toDouble());
                break;
            case QMetaType::QString:
                rc = bindText(*static_cast<const QString*>(value.constData()));
                break;
            case QMetaType::QByteArray: {
                const auto* bytes = static_cast<const QByteArray*>(value.constData());
                rc = sqlite3_bind_blob(statement, position, bytes->constData(), bytes->size(), SQLITE_STATIC);
                break;
            }
            case QMetaType::QTime:
                rc = keepText(value.toTime().toString(QLatin1String(sqliteResultTimeFormat)));
                break;
            case QMetaType::QDateTime:
                rc = keepText(value.toDateTime().toString(QLatin1String(sqliteResultDateTimeFormat)));
                break;
            default:
                rc = keepText(value.toString());
                break;
            }
        }
        if (rc != SQLITE_OK) {
            setStatementError(TextLookup::tr("Unable to bind parameters"), rc, sqliteResultMessage(connection));
            // The statement is gone after a failed binding, so the query has to be prepared again.
            finalizeStatement();
            setActive(false);
            return false;
        }
    }
    return true;
}

bool SQLiteResult::gotoNext(QVector<QVariant>& values, int index)
{
    return fetchRow(values, index, false);
}

// With `initial` set, exec steps to row 1 and leaves it pending. The next call copies row 1 and
// returns the stored status without stepping; the call after that steps to row 2. If the first
// step found no row, the pending status is false and the first gotoNext reports the end.
bool SQLiteResult::fetchRow(QVector<QVariant>& values, int index, bool initial)
{
    if (prefetchPending) {
        prefetchPending = false;
        // With a negative index the parked row is used up without being copied.
        if (index >= 0) {
            for (int i = 0; i < firstRow.size() && index + i < values.size(); ++i)
                values[index + i] = firstRow.at(i);
        }
        return prefetchedStatus;
    }
    prefetchPending = initial;
    if (initial) {
        firstRow.clear();
        firstRow.resize(statement ? sqlite3_column_count(statement) : 0);
    }
    if (!statement) {
        setLastError(
            QSqlError(TextLookup::tr("Unable to fetch row"), QStringLiteral("No query"), QSqlError::ConnectionError));
        setAt(QSql::AfterLastRow);
        return false;
    }
    const int rc = sqlite3_step(statement);
    switch (rc) {
    case SQLITE_ROW:
        // Storage classes can be read only while a row is current, so the columns are described
        // after the first step and not in prepare.
        if (columns.isEmpty())
            readColumns(false);
        if (index < 0 && !initial)
            return true;
        storeRow(values, qMax(index, 0));
        return true;
    case SQLITE_DONE:
        if (columns.isEmpty())
            readColumns(true);
        setAt(QSql::AfterLastRow);
        sqlite3_reset(statement);
        return false;
    case SQLITE_ERROR:
    case SQLITE_CONSTRAINT: {
        // The reset returns the failed step's code again and keeps its message readable, so both
        // can be taken afterwards.
        const int resetCode = sqlite3_reset(statement);
        setLastError(QSqlError(TextLookup::tr("Unable to fetch row"), sqliteResultMessage(connection),
            QSqlError::ConnectionError, QString::number(resetCode)));
        setAt(QSql::AfterLastRow);
        return false;
    }
    default:
        setLastError(QSqlError(TextLookup::tr("Unable to fetch row"), sqliteResultMessage(connection),
            QSqlError::ConnectionError, QString::number(rc)));
        sqlite3_reset(statement);
        setAt(QSql::AfterLastRow);
        return false;
    }
}

// Writes one row into consecutive slots, growing the vector if needed: 3 columns at index 6 fill
// slots 6 to 8 and need a size of 9.
void SQLiteResult::storeRow(QVector<QVariant>& values, int index)
{
    const int count = columns.count();
    if (values.size() < index + count)
        values.resize(index + count);
    for (int i = 0; i < count; ++i) {
        QVariant& target = values[index + i];
        // The type belongs to each value, not to the column, and is read before any accessor that
        // could convert the value.
        switch (sqlite3_column_type(statement, i)) {
        case SQLITE_BLOB: {
            // The engine gives no pointer for a blob of no bytes: that blob is an empty array, not a null one,
            // which would read as NULL and be bound as NULL when the value is written on.
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, i));
            const int size = sqlite3_column_bytes(statement, i);
            target = bytes && size > 0 ? QByteArray(bytes, size) : QByteArray("");
            break;
        }
        case SQLITE_INTEGER:
            target = qint64(sqlite3_column_int64(statement, i));
            break;
        case SQLITE_FLOAT:
            // The precision policy touches only floating-point values: under LowPrecisionInt64,
            // 2.7 becomes 2.
            switch (numericalPrecisionPolicy()) {
            case QSql::LowPrecisionInt32:
                target = qint32(sqlite3_column_int64(statement, i));
                break;
            case QSql::LowPrecisionInt64:
                target = qint64(sqlite3_column_int64(statement, i));
                break;
            default:
                target = sqlite3_column_double(statement, i);
                break;
            }
            break;
        case SQLITE_NULL:
            // A typed null: isNull() is true, so bindValues would write it back as NULL.
            target = QVariant(QVariant::String);
            break;
        default:
            // The explicit length keeps zeros inside the text: 12 bytes give 6 characters.
            target = QString(reinterpret_cast<const QChar*>(sqlite3_column_text16(statement, i)),
                sqlite3_column_bytes16(statement, i) / int(sizeof(QChar)));
            break;
        }
    }
}

void SQLiteResult::readColumns(bool emptyResult)
{
    const int count = sqlite3_column_count(statement);
    // No columns means no rows to cache: the list stays empty and exec reports a non-select.
    if (count <= 0)
        return;
    initCache(count);
    for (int i = 0; i < count; ++i) {
        QString name = QString(reinterpret_cast<const QChar*>(sqlite3_column_name16(statement, i)));
        name.remove(QLatin1Char('"'));
        const int storageClass = emptyResult ? sqliteResultUnknownStorageClass : sqlite3_column_type(statement, i);
        const auto* declared = static_cast<const QChar*>(sqlite3_column_decltype16(statement, i));
        QVariant::Type type = QVariant::Invalid;
        // SQLite gives a declared type only for a plain table column. For an expression such as
        // count(*), the first row's storage class decides, and without a row the type stays
        // Invalid.
        if (declared) {
            type = sqliteTypeToVariant(QString(declared));
        } else {
            switch (storageClass) {
            case SQLITE_INTEGER:
                type = QVariant::Int;
                break;
            case SQLITE_FLOAT:
                type = QVariant::Double;
                break;
            case SQLITE_TEXT:
                type = QVariant::String;
                break;
            case SQLITE_BLOB:
                type = QVariant::ByteArray;
                break;
            default:
                type = QVariant::Invalid;
                break;
            }
        }
        QSqlField field(name, type);
        field.setSqlType(storageClass);
        columns.append(field);
    }
}

int SQLiteResult::size()
{
    // Tells Qt the size is unknown, as SQLite finds the number of rows only by stepping through
    // them.
    return -1;
}

// The count belongs to the connection, so another statement's later change replaces it; read it
// right after exec.
int SQLiteResult::numRowsAffected()
{
    return connection ? sqlite3_changes(connection) : -1;
}

QVariant SQLiteResult::lastInsertId() const
{
    if (isActive() && connection) {
        // Also kept per connection; 0 means that no insert has set a row id yet.
        const qint64 id = sqlite3_last_insert_rowid(connection);
        if (id != 0)
            return id;
    }
    return QVariant();
}

QSqlRecord SQLiteResult::record() const
{
    if (!isActive() || !isSelect())
        return QSqlRecord();
    return columns;
}

void SQLiteResult::virtual_hook(int id, void* data)
{
    SqlCachedResult::virtual_hook(id, data);
}

// Ends the read so the engine can release its locks, while the statement stays compiled for
// another exec.
void SQLiteResult::detachFromResultSet()
{
    if (statement)
        sqlite3_reset(statement);
}
