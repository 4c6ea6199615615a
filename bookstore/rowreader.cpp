#include "rowreader.h"
#include <QSqlDriver>
#include <QVariant>
#include <sqlite3.h>

namespace {
const char rowReaderSinkFunction[] = "pelvanor_row_cells";
const char rowReaderSinkType[] = "RowReader::CellSink";

// The function of eachRow's statement: hands a row's cells to the sink bound as its first argument, and selects
// no row. The sink is looked up at the first row and kept by the engine for the rest, as a bound argument's.
void rowReaderHandCells(sqlite3_context* context, int count, sqlite3_value** cells)
{
    auto* take = static_cast<const RowReader::CellSink*>(sqlite3_get_auxdata(context, 0));
    if (!take && count > 0) {
        take = static_cast<const RowReader::CellSink*>(sqlite3_value_pointer(cells[0], rowReaderSinkType));
        if (take)
            sqlite3_set_auxdata(context, 0, const_cast<RowReader::CellSink*>(take), nullptr);
    }
    if (take)
        (*take)(cells + 1);
    sqlite3_result_int(context, 0);
}
} // namespace

sqlite3* RowReader::engineOf(const QSqlDatabase& database)
{
    if (!database.isOpen() || !database.driver())
        return nullptr;
    const QVariant handle = database.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

qint64 RowReader::numberOf(sqlite3* engine, const char* statement)
{
    sqlite3_stmt* prepared = nullptr;
    qint64 number = 0;
    if (sqlite3_prepare_v2(engine, statement, -1, &prepared, nullptr) == SQLITE_OK
        && sqlite3_step(prepared) == SQLITE_ROW)
        number = sqlite3_column_int64(prepared, 0);
    sqlite3_finalize(prepared);
    return number;
}

RowReader::RowReader(const QSqlDatabase& database, const char* text) : connection(engineOf(database))
{
    if (!connection) {
        lastError = QStringLiteral("No engine connection");
        return;
    }
    if (sqlite3_prepare_v2(connection, text, -1, &statement, nullptr) != SQLITE_OK) {
        lastError = QString::fromUtf8(sqlite3_errmsg(connection));
        sqlite3_finalize(statement);
        statement = nullptr;
    }
}

RowReader::~RowReader()
{
    sqlite3_finalize(statement);
}

void RowReader::bind(int index, qint64 value)
{
    if (statement)
        sqlite3_bind_int64(statement, index, value);
}

void RowReader::bind(int index, const QString& value)
{
    if (!statement)
        return;
    const QByteArray bytes = value.toUtf8();
    sqlite3_bind_text(statement, index, bytes.constData(), bytes.size(), SQLITE_TRANSIENT);
}

bool RowReader::next()
{
    if (!statement)
        return false;
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        lastError = QString::fromUtf8(sqlite3_errmsg(connection));
    // Reset at once, so the statement holds no read lock while the caller goes on.
    sqlite3_reset(statement);
    return false;
}

const char* RowReader::text(int column, int* length) const
{
    const unsigned char* bytes = sqlite3_column_text(statement, column);
    *length = bytes ? sqlite3_column_bytes(statement, column) : 0;
    return reinterpret_cast<const char*>(bytes);
}

void RowReader::appendText(int column, QByteArray* out) const
{
    int length = 0;
    const char* bytes = text(column, &length);
    if (bytes)
        out->append(bytes, length);
}

QString RowReader::string(int column) const
{
    int length = 0;
    const char* bytes = text(column, &length);
    return bytes ? QString::fromUtf8(bytes, length) : QString(QLatin1String(""));
}

qint64 RowReader::integer(int column) const
{
    return sqlite3_column_int64(statement, column);
}

bool RowReader::eachRow(const QSqlDatabase& database, const QString& table, const QString& condition,
    const QStringList& columns, const CellSink& take, QString* error)
{
    // The rows are handed over by a function of the statement, which selects none of them. The sink reaches it as
    // a bound pointer of a type of our own, which no SQL text can make, and a book's own views and triggers cannot
    // call the function at all. CASE keeps the condition first: the engine may test the terms of a WHERE in any
    // order.
    const QByteArray text
        = QStringLiteral("SELECT 1 FROM %1 WHERE CASE WHEN %2 THEN %3(?, %4) ELSE 0 END")
              .arg(table, condition, QLatin1String(rowReaderSinkFunction), columns.join(QLatin1String(", ")))
              .toUtf8();
    sqlite3* connection = engineOf(database);
    if (!connection) {
        if (error)
            *error = QStringLiteral("No engine connection");
        return false;
    }
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(connection, text.constData(), -1, &statement, nullptr);
    if (rc != SQLITE_OK) {
        // Made on a connection when it is first needed; a failure of another kind fails again below.
        sqlite3_finalize(statement);
        statement = nullptr;
        sqlite3_create_function_v2(connection, rowReaderSinkFunction, -1, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
            rowReaderHandCells, nullptr, nullptr, nullptr);
        rc = sqlite3_prepare_v2(connection, text.constData(), -1, &statement, nullptr);
    }
    if (rc == SQLITE_OK) {
        sqlite3_bind_pointer(statement, 1, const_cast<CellSink*>(&take), rowReaderSinkType, nullptr);
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) { }
    }
    if (rc != SQLITE_DONE && error)
        *error = QString::fromUtf8(sqlite3_errmsg(connection));
    sqlite3_finalize(statement);
    return rc == SQLITE_DONE;
}
