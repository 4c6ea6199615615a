/*
 * Keeps a SQLite table of connection events and gives it back as delimited text. Opening a book's
 * log binds a named connection to its file and brings the table up to the present columns; adding
 * rows and loading them then go through that connection and do nothing with the database when it
 * can't be used. Closing, or opening another path, must let go of the member handle before the
 * connection's name is removed. Failures never reach the caller as errors.
 */
#include "logger.h"
#include "bookformat.h"
#include "bookshell.h"
#include "storage/textlookup.h"
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace {

// Run at every open, whatever columns the table has. SQLite refuses to add a column that exists,
// and that refusal is ignored, so a new table and an older one end up alike. A new column belongs
// here as a further step.
const QStringList loggerAlterSteps = {
    QStringLiteral("ALTER TABLE log ADD date1 INTEGER default 0"),
    QStringLiteral("ALTER TABLE log ADD time1 TEXT"),
    QStringLiteral("ALTER TABLE log ADD action INTEGER"),
    QStringLiteral("ALTER TABLE log ADD obj TEXT"),
    QStringLiteral("ALTER TABLE log ADD recKey TEXT"),
    QStringLiteral("ALTER TABLE log ADD device TEXT"),
    QStringLiteral("ALTER TABLE log ADD user TEXT"),
    QStringLiteral("ALTER TABLE log ADD address TEXT"),
    QStringLiteral("ALTER TABLE log ADD doc TEXT"),
};

// The text form's column order; `address` comes last, as log views expect it.
const QStringList loggerTextColumns = { QStringLiteral("f0"), QStringLiteral("date1"), QStringLiteral("time1"),
    QStringLiteral("action"), QStringLiteral("device"), QStringLiteral("user"), QStringLiteral("obj"),
    QStringLiteral("recKey"), QStringLiteral("doc"), QStringLiteral("address") };

// Names come from remote clients: a separator inside one must not split its cell or start a false row. Every
// separator begins with "||", so no "||" may survive in a cell.
QString loggerCellText(const QVariant& value)
{
    if (value.isNull())
        return {};
    QString text = value.toString();
    const QString doubleBar = QStringLiteral("||");
    // One pass is not enough for odd runs of bars: "|||" first becomes "| ||", which still holds a
    // pair, and the second pass makes it "| | |".
    while (text.contains(doubleBar))
        text.replace(doubleBar, QStringLiteral("| |"));
    return text;
}

} // namespace

const QString Logger::rowSeparator = QStringLiteral("||:");
const QString Logger::cellSeparator = QStringLiteral("||,");

// Connection names are shared by the whole process, so a fresh UUID keeps several loggers apart.
Logger::Logger(QObject* parent)
    : QObject(parent)
    , connectionName(QUuid::createUuid().toString(QUuid::WithBraces))
    , clock([] { return QDateTime::currentDateTime(); })
{ }

Logger::~Logger() = default;

void Logger::setClock(Clock newClock)
{
    clock = std::move(newClock);
}

void Logger::open(const QString& bookName, const QString& path)
{
    {
        // ReadWrite creates a missing file, and the block closes it again before the database
        // opens the path. On failure the previous connection, if there is one, stays in place.
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite)) {
            writeTextLog(
                bookName, TextLookup::tr(QStringLiteral("Cannot open file %1")).arg(QFileInfo(path).fileName()));
            return;
        }
    }
    if (QSqlDatabase::contains(connectionName)) {
        db.close();
        // Qt wants no handle left on a connection when its name is removed, hence the empty one
        // assigned first.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName);
    }
    db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), connectionName);
    db.setDatabaseName(path);
    checkTable();
}

void Logger::checkTable()
{
    if (!db.isOpen() && !db.open())
        return;
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE tbl_name = 'log' AND type = 'table'"))
        || !query.next())
        return;
    const int count = query.value(0).toInt();
    // Ends the SELECT, so that no read is pending on the table list when the schema changes.
    query.finish();
    if (count == 0 && !query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS log (f0 INTEGER NOT NULL PRIMARY KEY)")))
        return;
    // One commit covers all the steps; a step that fails undoes just itself, and the transaction
    // goes on.
    db.transaction();
    for (const QString& step : loggerAlterSteps)
        query.exec(step);
    if (!db.commit())
        db.rollback();
}

bool Logger::isUsable()
{
    // The handle is invalid before the first successful open and after close; a valid but closed
    // one is opened again here.
    return db.isValid() && (db.isOpen() || db.open());
}

void Logger::addSession(const QString& device, const QString& user, const QString& address, int action)
{
    Row row;
    row.device = device;
    row.user = user;
    row.address = address;
    row.action = action;
    addSessions({ row });
}

void Logger::addSessions(const QVector<Row>& rows)
{
    if (rows.isEmpty() || !isUsable())
        return;
    const QDateTime now = clock();
    // A single row needs no transaction of its own, as SQLite commits each lone statement. If the
    // transaction can't start, the rows are still inserted one by one.
    const bool isInTransaction = rows.size() > 1 && db.transaction();
    {
        QSqlQuery query(db);
        query.prepare(QStringLiteral(
            "INSERT INTO log (date1, time1, action, device, user, address, obj) VALUES (?, ?, ?, ?, ?, ?, ?)"));
        for (const Row& row : rows) {
            // The date is stored as a Julian day number, 2440588 for 1 January 1970, which lets
            // loadLog filter by plain integer comparison.
            query.addBindValue(now.date().toJulianDay());
            query.addBindValue(now.time().toString(QLatin1String(BookFormat::logTimeFormat)));
            query.addBindValue(row.action);
            query.addBindValue(row.device);
            query.addBindValue(row.user);
            query.addBindValue(row.address);
            // A count of 3 is stored as the text "3"; 0 or less gives NULL.
            query.addBindValue(row.count > 0 ? QVariant(QString::number(row.count)) : QVariant(QVariant::String));
            // The activity log never interrupts the host: a failed insert is dropped.
            query.exec();
        }
    }
    if (isInTransaction && !db.commit())
        db.rollback();
}

void Logger::close()
{
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName);
}

// Both bounds are Julian days and inclusive, and the highest f0 comes first. Without a usable
// database the text is empty, but the signal is still emitted.
QString Logger::loadLog(int filterStart, int filterEnd)
{
    QStringList rows;
    if (isUsable()) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        query.prepare(QStringLiteral("SELECT ") + loggerTextColumns.join(QStringLiteral(", "))
            + QStringLiteral(" FROM log WHERE date1 >= ? AND date1 <= ? ORDER BY f0 DESC"));
        query.addBindValue(filterStart);
        query.addBindValue(filterEnd);
        if (query.exec()) {
            while (query.next()) {
                QStringList cells;
                // The SELECT is built from this same list, so index and column agree, and a NULL
                // still yields an empty cell to hold its place.
                for (int i = 0; i < loggerTextColumns.size(); ++i)
                    cells << loggerCellText(query.value(i));
                rows << cells.join(cellSeparator);
            }
        }
    }
    const QString text = rows.join(rowSeparator);
    emit LogData(text);
    return text;
}
