#include "rowreader.h"
#include <QSqlDriver>
#include <QVariant>
#include <sqlite3.h>

sqlite3* RowReader::engineOf(const QSqlDatabase& database)
{
    if (!database.isOpen() || !database.driver())
        return nullptr;
    const QVariant handle = database.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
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

bool RowReader::integerCell(int column, qint64* value) const
{
    sqlite3_value* cell = sqlite3_column_value(statement, column);
    if (sqlite3_value_type(cell) != SQLITE_INTEGER)
        return false;
    *value = sqlite3_value_int64(cell);
    return true;
}

const char* RowReader::textCell(int column, int* length) const
{
    sqlite3_value* cell = sqlite3_column_value(statement, column);
    const unsigned char* bytes = sqlite3_value_text(cell);
    *length = bytes ? sqlite3_value_bytes(cell) : 0;
    return reinterpret_cast<const char*>(bytes);
}
