#pragma once
#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <functional>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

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
    // The first cell of the first row of `statement` on an engine handle, as an integer (a pragma's value); 0 when
    // it yields no row.
    static qint64 numberOf(sqlite3* engine, const char* statement);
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

    // Hands the cells `columns` of every row of `table` for which `condition` holds to `take`, in the table's
    // order, all within one step of the engine: for a walk of a whole table, where a step for each row and a call
    // of the engine's API for each cell cost more than the read itself. The cells are the engine's own values,
    // valid during the call. False, with `error` said, when the statement cannot run or fails on its way.
    using CellSink = std::function<void(sqlite3_value* const* cells)>;
    static bool eachRow(const QSqlDatabase& database, const QString& table, const QString& condition,
        const QStringList& columns, const CellSink& take, QString* error = nullptr);

private:
    sqlite3* connection = nullptr;
    sqlite3_stmt* statement = nullptr;
    QString lastError;
};
