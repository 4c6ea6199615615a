/*
 * Runs a Logger against a real log file in a temporary folder and reads the result back two ways:
 * through loadLog(), and through a second database connection that sees the raw table. open()
 * creates the table or completes an older one, addSession() writes a row stamped by the logger's
 * clock, and loadLog() turns a range of days into one text and also emits it as LogData. In that
 * text cells end in one separator and rows in another, so several tests check that stored values
 * cannot be mistaken for either.
 */
#include "bookstore/bookfolder.h"
#include "bookstore/logger.h"
#include "tests/support/tempbook.h"
#include "tests/support/testbook.h"
#include <QtTest>

// The activity log of a network book: its table, its rows and their text form.
class testLogger : public QObject
{
    Q_OBJECT

    static QStringList columnsOf(const QString& path)
    {
        // A connection name of its own lets the table be inspected while the logger still has the
        // file open.
        QSqlDatabase db = TestBook::connection(path, QStringLiteral("inspect"));
        QStringList columns;
        if (db.open()) {
            QSqlQuery query(db);
            query.exec(QStringLiteral("PRAGMA table_info(log)"));
            // In the rows of table_info, value 0 is the column's number and value 1 its name.
            while (query.next())
                columns << query.value(1).toString();
        }
        db.close();
        // Qt expects no live QSqlDatabase or query on a connection that is being removed: the
        // query ends with the block above, and this assignment lets go of the last handle.
        db = QSqlDatabase();
        TestBook::drop(QStringLiteral("inspect"));
        return columns;
    }

    // The order counts, since the lists are compared as a whole. An upgraded table can match too,
    // because SQLite appends an added column and the older table below starts with the same first
    // four.
    const QStringList allColumns
        = { "f0", "date1", "time1", "action", "obj", "recKey", "device", "user", "address", "doc" };

private slots:
    void initTestCase() { TestBook::registerDriver(); }

    void newLogGetsTheCompleteTable()
    {
        TempFolder folder;
        const QString path = folder.file(BookFolder::activityLogFile);
        Logger logger;
        logger.open(QStringLiteral("book"), path);
        QCOMPARE(columnsOf(path), allColumns);
        // Opening a log that is already complete must neither fail nor add a column twice.
        logger.open(QStringLiteral("book"), path);
        QCOMPARE(columnsOf(path), allColumns);
        logger.close();
    }

    void olderLogGainsTheMissingColumns()
    {
        TempFolder folder;
        const QString path = folder.file(BookFolder::activityLogFile);
        {
            // The braces end the life of the handle and the query before the connection "old" is
            // dropped.
            QSqlDatabase db = TestBook::connection(path, QStringLiteral("old"));
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec("CREATE TABLE log (f0 INTEGER NOT NULL PRIMARY KEY, date1 INTEGER default 0, time1 "
                               "TEXT, action INTEGER)"));
            QVERIFY(query.exec("INSERT INTO log (date1, time1, action) VALUES (2460000, '10:00', 2)"));
            db.close();
        }
        TestBook::drop("old");
        Logger logger;
        logger.open(QStringLiteral("book"), path);
        QCOMPARE(columnsOf(path), allColumns);
        // Ten cells for ten columns: the four old values, then six empty ones, so a column added
        // later reads as empty text in old rows.
        QCOMPARE(logger.loadLog(2460000, 2460000), QStringLiteral("1||,2460000||,10:00||,2||,||,||,||,||,||,"));
        logger.close();
    }

    void rowsComeNewestFirstInTheirTextForm()
    {
        TempFolder folder;
        Logger logger;
        QDateTime now(QDate(2024, 2, 29), QTime(10, 5, 30));
        // The lambda holds a reference, so each later change of `now` moves the logger's clock
        // without another setClock().
        logger.setClock([&now] { return now; });
        logger.open(QStringLiteral("book"), folder.file(BookFolder::activityLogFile));
        // A login, then the two ways a client is dropped, each with the host's own code.
        logger.addSession(QStringLiteral("PC-1"), QStringLiteral("ivan"), QStringLiteral("192.168.0.5"), 2);
        now = now.addSecs(60);
        logger.addSession(QStringLiteral("Ноутбук"), QStringLiteral("мария"), QStringLiteral("10.0.0.2"), 1000);
        now = now.addDays(1);
        logger.addSession(QStringLiteral("PC-1"), QStringLiteral("ivan"), QStringLiteral("192.168.0.5"), 1003);

        // Days are stored and asked for as Julian day numbers, which makes the day after 29
        // February simply leapDay + 1.
        const int leapDay = int(QDate(2024, 2, 29).toJulianDay());
        QSignalSpy spy(&logger, &Logger::LogData);
        const QString both = logger.loadLog(leapDay, leapDay + 1);
        // The cells do not follow the table's order: device and user come right after the action,
        // and the address is last. Times lose their seconds, so 10:05:30 reads 10:05. The first
        // arg() fills %1 wherever it stands, although %2 appears earlier in the text.
        QCOMPARE(both,
            QStringLiteral("3||,%2||,10:06||,1003||,PC-1||,ivan||,||,||,||,192.168.0.5||:"
                           "2||,%1||,10:06||,1000||,Ноутбук||,мария||,||,||,||,10.0.0.2||:"
                           "1||,%1||,10:05||,2||,PC-1||,ivan||,||,||,||,192.168.0.5")
                .arg(leapDay)
                .arg(leapDay + 1));
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.first().first().toString(), both);
        // Both ends of the range belong to it. One row has no separator after it, so a count of 0
        // here means a single row, while the reversed range below gives no text at all.
        QCOMPARE(logger.loadLog(leapDay + 1, leapDay + 1).count(Logger::rowSeparator), 0);
        QCOMPARE(logger.loadLog(leapDay + 1, leapDay), QString());
        // Three calls of loadLog(), three signals: an empty result is announced as well.
        QCOMPARE(spy.size(), 3);
        QCOMPARE(spy.last().first().toString(), QString());
        logger.close();
    }

    void remoteNamesCannotForgeRowsOrCells()
    {
        TempFolder folder;
        const QString path = folder.file(BookFolder::activityLogFile);
        Logger logger;
        logger.open(QStringLiteral("book"), path);
        // The name contains both the cell separator "||," and the row separator "||:", and ends in
        // three bars.
        const QString device = QStringLiteral("evil||,1||:2||,x|||");
        logger.addSession(device, QStringLiteral("u||;v"), QStringLiteral("1.2.3.4"), 2);
        logger.addSession(QStringLiteral("ok"), QStringLiteral("user"), QStringLiteral("5.6.7.8"), 1000);
        // The logger runs on the real clock here; a day of margin on either side keeps the rows in
        // range if midnight passes during the test.
        const int today = int(QDate::currentDate().toJulianDay());
        const QString text = logger.loadLog(today - 1, today + 1);
        const QStringList rows = text.split(Logger::rowSeparator);
        QCOMPARE(rows.size(), 2);
        for (const QString& row : rows)
            QCOMPARE(row.split(Logger::cellSeparator).size(), 10);
        // Newest first puts the forged name in the last row. A blank goes between neighbouring
        // bars, so "||," becomes "| |," and "|||" becomes "| | |"; neither separator can then
        // appear inside a cell.
        QCOMPARE(rows.last().split(Logger::cellSeparator).at(4), QStringLiteral("evil| |,1| |:2| |,x| | |"));
        QCOMPARE(rows.last().split(Logger::cellSeparator).at(5), QStringLiteral("u| |;v"));
        logger.close();

        // The stored value stays as it came.
        QSqlDatabase db = TestBook::connection(path, QStringLiteral("inspect"));
        QVERIFY(db.open());
        QCOMPARE(TestBook::column(db, "SELECT device FROM log WHERE action = 2"), QStringList({ device }));
        db.close();
        db = QSqlDatabase();
        TestBook::drop("inspect");
    }

    void unopenableLogWritesATraceLineAndNothingElse()
    {
        TempFolder folder;
        Logger::setTraceFolder(folder.path());
        Logger logger;
        // SQLite creates a missing file but not missing folders, so this path cannot be opened.
        logger.open(QStringLiteral("Книга"), folder.file(QStringLiteral("no/such/") + BookFolder::activityLogFile));
        logger.addSession(QStringLiteral("d"), QStringLiteral("u"), QStringLiteral("a"), 2);
        QSignalSpy spy(&logger, &Logger::LogData);
        // Without a database loadLog() still answers with empty text and still signals once.
        QCOMPARE(logger.loadLog(0, 9999999), QString());
        QCOMPARE(spy.size(), 1);
        QFile trace(folder.file("Книга.log"));
        QVERIFY(trace.open(QIODevice::ReadOnly));
        // The trace file is named after the book. Comparing its end also shows that the later
        // addSession() and loadLog() put no different line after the message.
        QVERIFY(
            trace.readAll().endsWith("  Cannot open file " + QByteArray(BookFolder::activityLogFile.data()) + "\r\n"));
        // The trace folder is a static setting shared by all loggers, and this one is deleted with
        // the test.
        Logger::setTraceFolder(QString());
    }

    void twoLogsAreOpenAtOnce()
    {
        TempFolder folder;
        Logger first;
        Logger second;
        first.open(QStringLiteral("a"), folder.file("a.log"));
        second.open(QStringLiteral("b"), folder.file("b.log"));
        // Written only after both logs are open: if the two shared one Qt connection name, the
        // second open() would replace the first connection and d1 would land in the wrong file.
        first.addSession(QStringLiteral("d1"), QStringLiteral("u1"), QStringLiteral("x"), 2);
        second.addSession(QStringLiteral("d2"), QStringLiteral("u2"), QStringLiteral("y"), 2);
        const int today = int(QDate::currentDate().toJulianDay());
        QVERIFY(first.loadLog(today, today).contains("d1"));
        QVERIFY(!first.loadLog(today, today).contains("d2"));
        QVERIFY(second.loadLog(today, today).contains("d2"));
        first.close();
        second.close();
    }
};

QTEST_GUILESS_MAIN(testLogger)
#include "testLogger.moc"
