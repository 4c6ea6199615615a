#pragma once
#include <QByteArray>
#include <QSqlDatabase>
#include <QString>

struct sqlite3;
struct sqlite3_stmt;

// Reads the rows of one statement straight from the engine of a book connection, on that connection
// and its transaction. For the answers that walk a whole table (the tree, the date scan): the Qt result
// layer turns every cell into a QVariant holding a UTF-16 copy, which costs more than the read itself.
// Values are bound as with any prepared statement.
class RowReader
{
public:
    RowReader(const QSqlDatabase& database, const char* statement);
    // The engine handle under an open connection of the book driver; null for a closed one or another driver.
    static sqlite3* engineOf(const QSqlDatabase& database);
    ~RowReader();
    RowReader(const RowReader&) = delete;
    RowReader& operator=(const RowReader&) = delete;

    bool isValid() const { return statement != nullptr; }
    // The engine's message of a failed preparation or step; empty while nothing failed.
    QString errorText() const { return lastError; }

    void bind(int index, qint64 value);
    void bind(int index, const QString& value);

    // The next row; false at the end and on a failure (then errorText() says why).
    bool next();

    // A cell as UTF-8 bytes (an integer as its decimal digits, NULL as nothing), appended to `out`.
    void appendText(int column, QByteArray* out) const;
    // A cell as UTF-8 bytes valid until the next step; `length` gets their count.
    const char* text(int column, int* length) const;
    QString string(int column) const;
    qint64 integer(int column) const;
    // The same in one access to the cell each, for reads of many rows: every call above takes the connection's
    // lock. The values are SQLite's unprotected ones, which is safe because a connection is used on one thread
    // at a time. integerCell tells whether the cell holds an integer, and gives it then.
    bool integerCell(int column, qint64* value) const;
    const char* textCell(int column, int* length) const;

private:
    sqlite3* connection = nullptr;
    sqlite3_stmt* statement = nullptr;
    QString lastError;
};
