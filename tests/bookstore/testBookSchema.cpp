/*
 * Runs bookDb's table creation and upgrade on real SQLite files and compares the resulting layout,
 * defaults and rows with exact expectations. The global data rows repeat each test for a plain and
 * a protected book, and init fetches the password that the test then passes to its connection. The
 * two calls leave the connection in different states: creation closes it whether it succeeds or
 * fails, while a successful upgrade leaves it open, so the tests reopen or close it to suit. Tests
 * that open a book end by releasing their handle and dropping the named connection, because the
 * next one uses the same name again.
 */
#include "bookstore/bookdb.h"
#include "tests/support/tempbook.h"
#include "tests/support/testbook.h"
#include "tests/support/testbookshell.h"
#include "tests/support/testfiles.h"
#include <QtTest>

// Creation of a book's tables, the upgrade of older books and the field type maps, on plain and protected books.
class testBookSchema : public QObject
{
    Q_OBJECT

    QString password;

    // "name type default pk" for every column of a table, in order.
    static QStringList columnsOf(QSqlDatabase db, const QString& table)
    {
        QSqlQuery query(db);
        // A failed query returns its error text as the only entry, so the comparison in the test
        // prints the reason. A table that does not exist is no error here and gives an empty list.
        if (!query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table)))
            return { query.lastError().text() };
        QStringList columns;
        while (query.next()) {
            QString column = query.value(1).toString() + QLatin1Char(' ') + query.value(2).toString();
            // Field 4 is the default as written in the declaration, NULL when there is none: `del
            // INTEGER default 0` becomes "del INTEGER =0", and an empty text default shows its two
            // quote marks.
            if (!query.value(4).isNull())
                column += QStringLiteral(" =") + query.value(4).toString();
            // Field 5 is the column's position within the primary key, counted from 1, and 0 for a
            // column outside it.
            if (query.value(5).toInt() != 0)
                column += QStringLiteral(" pk");
            columns << column;
        }
        return columns;
    }

private slots:
    // Global data: each test function runs once per row added here, and functions with data of
    // their own run for each combination.
    void initTestCase_data() { TestBook::addPlainAndProtectedRows(QStringLiteral("книга-secret")); }

    void init()
    {
        // QtTest calls init before each run of a test function and skips that run when init fails,
        // so no test goes on with a password left from another row. The probe has a folder of its
        // own, apart from the book under test.
        TempFolder probe;
        QVERIFY2(TestBook::fetchRowPassword(probe.path(), &password), TestBook::notEncryptedMessage);
    }

    void newBookGetsEveryTableWithItsColumns()
    {
        TempFolder folder;
        // Collects the messages shown while it lives, so the test can check at its end that
        // creation showed none.
        TestBookShell shell;
        QSqlDatabase db = TestBook::connection(folder.file(TestBook::fileName()), QStringLiteral("schema"), password);
        QVERIFY(bookDb::createTables(db));
        QVERIFY2(!db.isOpen(), "creation leaves the connection closed");
        QVERIFY(db.open());
        // Ordering by rowid pins the order in which the tables were created. The name filter
        // leaves out SQLite's own tables, such as the sqlite_sequence it adds for AUTOINCREMENT.
        QCOMPARE(TestBook::column(db,
                     QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                                    "'sqlite%' ORDER BY rowid")),
            QStringList({ "tMain", "tString", "tText", "tNumber", "tLink", "tDateTime", "tTags", "tEvent", "tBookmarks",
                "tTemplates" }));
        // No prevId here: that column comes from the upgrade, not from the creation.
        QCOMPARE(columnsOf(db, "tMain"),
            QStringList({ "id INTEGER pk", "parId INTEGER", "sequence INTEGER", "createTime INTEGER", "del INTEGER =0",
                "value TEXT =\"\"", "name TEXT =\"\"", "color TEXT =\"\"", "icon TEXT =\"\"" }));
        const QStringList fieldColumns
            = { "recId INTEGER", "sequence INTEGER", "name TEXT =\"\"", "value TEXT =\"\"", "color TEXT =\"\"" };
        // The six plain field tables share one layout, and tEvent starts with the same five
        // columns before adding its own.
        for (const char* table : { "tString", "tText", "tNumber", "tLink", "tDateTime", "tTags" })
            QCOMPARE(columnsOf(db, table), fieldColumns);
        QCOMPARE(columnsOf(db, "tEvent"),
            fieldColumns
                + QStringList({ "eventDate TEXT =\"\"", "eventTime TEXT =\"\"", "repeat INTEGER =0", "state INTEGER =1",
                    "remindIn INTEGER =0", "remindInUnit INTEGER =0", "actual INTEGER =1", "actualUnit INTEGER =1" }));
        QCOMPARE(columnsOf(db, "tBookmarks"), QStringList({ "recId INTEGER" }));
        QCOMPARE(columnsOf(db, "tTemplates"), QStringList({ "sequence INTEGER pk", "value TEXT =\"\"" }));

        // A new event row and a new record read the declared defaults.
        QSqlQuery query(db);
        QVERIFY(query.exec("INSERT INTO tEvent (recId, sequence) VALUES (1, 1)"));
        // state, actual and actualUnit give 111, repeat and the two reminder columns 000, and the
        // empty texts leave "[]". A column without a default would be NULL and turn the whole
        // joined text into NULL.
        QCOMPARE(TestBook::column(db,
                     "SELECT state || actual || actualUnit || repeat || remindIn || remindInUnit || "
                     "'[' || eventDate || eventTime || name || ']' FROM tEvent"),
            QStringList({ "111000[]" }));
        QVERIFY(shell.messages.isEmpty());
        db.close();
        // Assigning an empty handle gives up this function's hold on the connection; Qt expects no
        // QSqlDatabase copy to be left when a named connection is removed.
        db = QSqlDatabase();
        TestBook::drop("schema");
    }

    void creationOnOpenOrCompleteBookAddsWhatIsMissing()
    {
        TempFolder folder;
        QSqlDatabase db = TestBook::connection(folder.file(TestBook::fileName()), QStringLiteral("schema"), password);
        // Creation is handed an open connection here, where the test of a new book hands it a
        // closed one; both must work.
        QVERIFY(db.open());
        QSqlQuery query(db);
        // tMain already has the layout that creation would give it, so the call has to leave this
        // table alone and add the other nine.
        QVERIFY(query.exec("CREATE TABLE tMain (id INTEGER PRIMARY KEY AUTOINCREMENT, parId INTEGER, sequence "
                           "INTEGER, createTime INTEGER, del INTEGER default 0, value TEXT default \"\", name TEXT "
                           "default \"\", color TEXT default \"\", icon TEXT default \"\")"));
        QVERIFY(query.exec("INSERT INTO tMain (parId, sequence, value) VALUES (0, 1, 'kept')"));
        // Resets the statement so that it holds nothing on the connection that createTables is
        // about to work on and close.
        query.finish();
        QVERIFY(bookDb::createTables(db));
        QVERIFY(!db.isOpen());
        // This second call starts from a closed connection and a book with nothing to add, and
        // must still report success.
        QVERIFY(bookDb::createTables(db));
        QVERIFY2(!db.isOpen(), "a complete book is closed all the same");
        QVERIFY(db.open());
        QCOMPARE(TestBook::column(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name LIKE 't%'"),
            QStringList({ "10" }));
        QCOMPARE(TestBook::column(db, "SELECT value FROM tMain"), QStringList({ "kept" }));
        db.close();
        db = QSqlDatabase();
        TestBook::drop("schema");
    }

    void upgradeOfNewBookAddsPrevIdAndIndexes()
    {
        TempFolder folder;
        QSqlDatabase db = TestBook::connection(folder.file(TestBook::fileName()), QStringLiteral("schema"), password);
        QVERIFY(bookDb::createTables(db));
        // createTables has just closed the connection, so the upgrade has to open it by itself.
        QVERIFY2(bookDb::upgradeTables(db), "the last step succeeds on a writable book");
        QVERIFY2(db.isOpen(), "the upgrade leaves the connection open");
        // ALTER TABLE puts a new column at the end, so prevId follows the nine created columns and
        // makes ten. tEvent keeps its 5 + 8 = 13, as a new book already has them all.
        QCOMPARE(columnsOf(db, "tMain").last(), QStringLiteral("prevId INTEGER"));
        QCOMPARE(columnsOf(db, "tMain").size(), 10);
        QCOMPARE(columnsOf(db, "tEvent").size(), 13);
        QCOMPARE(TestBook::column(db, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'ix%'"),
            QStringList({ "9" }));
        // A repeated upgrade must succeed and not add prevId again.
        QVERIFY(bookDb::upgradeTables(db));
        QCOMPARE(columnsOf(db, "tMain").size(), 10);
        db.close();
        db = QSqlDatabase();
        TestBook::drop("schema");
    }

    void indexedBookStillOpensInAnOlderVersion()
    {
        TempFolder folder;
        QSqlDatabase db = TestBook::create(folder.file(TestBook::fileName()), QStringLiteral("schema"), password);
        QVERIFY(db.isValid());
        // What an older version runs on opening: its creation and upgrade statements, then ordinary writes.
        QSqlQuery query(db);
        QVERIFY(query.exec("CREATE TABLE IF NOT EXISTS tString (recId INTEGER, sequence INTEGER, name TEXT default "
                           "\"\", value TEXT default \"\", color TEXT default \"\")"));
        // This has to fail: prevId is already there, and SQLite's ADD COLUMN has no "if not
        // exists" form. The error leaves the table as it was, and the statements after it run
        // normally.
        QVERIFY(!query.exec("ALTER TABLE tMain ADD prevId INTEGER"));
        QVERIFY(query.exec("CREATE TABLE IF NOT EXISTS tTemplates (sequence INTEGER PRIMARY KEY AUTOINCREMENT, "
                           "value TEXT default \"\")"));
        QVERIFY(query.exec("INSERT INTO tString (recId, sequence, value) VALUES (4, 1, 'x')"));
        QVERIFY(query.exec("DELETE FROM tString WHERE recId = 4"));
        // Records hidden, restored and deleted as it does, past the index of the hidden ones it does not know.
        QVERIFY(query.exec("INSERT INTO tMain (parId, sequence, value) VALUES (0, 1, 'a'), (0, 2, 'b')"));
        // Both records are hidden, then 'a' is restored, so 'b' alone is left for the query and
        // for the delete.
        QVERIFY(query.exec("UPDATE tMain SET del = 1"));
        QVERIFY(query.exec("UPDATE tMain SET del = 0 WHERE value = 'a'"));
        QCOMPARE(TestBook::column(db, "SELECT value FROM tMain WHERE del <> 0"), QStringList({ "b" }));
        QVERIFY(query.exec("DELETE FROM tMain WHERE del = 1"));
        QCOMPARE(TestBook::column(db, "SELECT count(*) FROM tMain WHERE del <> 0"), QStringList({ "0" }));
        // The check also compares each index with its table, so an entry left behind or missed by
        // the writes above would be reported in place of "ok".
        QCOMPARE(TestBook::column(db, "PRAGMA integrity_check"), QStringList({ "ok" }));
        db.close();
        db = QSqlDatabase();
        TestBook::drop("schema");
    }

    void olderBookGainsColumnsWithTheirDefaults()
    {
        TempFolder folder;
        const QString path = folder.file(TestBook::fileName());
        {
            // The layout of books written before records had parents, times, reminder units and templates.
            QSqlDatabase db = TestBook::connection(path, QStringLiteral("old"), password);
            QVERIFY(db.open());
            QSqlQuery query(db);
            // Compared with a new book, this tMain lacks parId and createTime; prevId is missing
            // as well.
            QVERIFY(query.exec("CREATE TABLE tMain (id INTEGER PRIMARY KEY AUTOINCREMENT, sequence INTEGER, del "
                               "INTEGER default 0, value TEXT default \"\", name TEXT default \"\", color TEXT "
                               "default \"\", icon TEXT default \"\")"));
            // Lacks the date, time, state, reminder and actual columns, which the upgrade must add
            // with their defaults.
            QVERIFY(query.exec("CREATE TABLE tEvent (recId INTEGER, sequence INTEGER, name TEXT default \"\", value "
                               "TEXT default \"\", color TEXT default \"\", repeat INTEGER default 0)"));
            QVERIFY(query.exec("INSERT INTO tMain (sequence, value) VALUES (1, 'old record')"));
            // repeat is set to 3, not its default 0, so the later check can tell a kept value from
            // a filled-in one.
            QVERIFY(query.exec("INSERT INTO tEvent (recId, sequence, value, repeat) VALUES (1, 1, 'old event', 3)"));
            db.close();
        }
        // The inner block has ended, so its query and handle are gone before the connection is
        // dropped, and the upgrade sees just what reached the file.
        TestBook::drop("old");
        QSqlDatabase db = TestBook::connection(path, QStringLiteral("schema"), password);
        // Succeeds although the book still has no tString or other plain field tables.
        QVERIFY(bookDb::upgradeTables(db));
        QVERIFY(db.isOpen());
        // Added columns stand last, in the order they were added, so their positions differ from
        // those in a new book, where parId comes second. Code that reads both must select columns
        // by name.
        QCOMPARE(columnsOf(db, "tMain"),
            QStringList({ "id INTEGER pk", "sequence INTEGER", "del INTEGER =0", "value TEXT =\"\"", "name TEXT =\"\"",
                "color TEXT =\"\"", "icon TEXT =\"\"", "parId INTEGER", "prevId INTEGER", "createTime INTEGER" }));
        // The records older than the tree are its top, in the book itself; their creation times stay unknown.
        QCOMPARE(TestBook::column(db, "SELECT quote(parId) || quote(createTime) || value FROM tMain"),
            QStringList({ "0NULLold record" }));
        // Empty date and time give "[]", the reminder columns 00, actual, actualUnit and state
        // 111, and the stored repeat 3.
        QCOMPARE(TestBook::column(db,
                     "SELECT '[' || eventDate || eventTime || ']' || remindIn || remindInUnit || "
                     "actual || actualUnit || state || repeat FROM tEvent"),
            QStringList({ "[]001113" }));
        // tTemplates exists before creation has run on this book, so the upgrade itself makes it.
        QCOMPARE(columnsOf(db, "tTemplates").size(), 2);
        // Tables a very old book never had are the business of the creation, which the opening runs first.
        QVERIFY(bookDb::createTables(db));
        // Creation closed the connection; this upgrade opens it again for the count below.
        QVERIFY(bookDb::upgradeTables(db));
        QCOMPARE(TestBook::column(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name LIKE 't%'"),
            QStringList({ "10" }));
        // Once up to date, an upgrade only reads the book.
        db.close();
        // The file is read with the connection closed both times, so the comparison covers
        // finished content, byte for byte.
        const QByteArray upgraded = TestFiles::read(path);
        QVERIFY(bookDb::upgradeTables(db));
        db.close();
        QVERIFY2(TestFiles::read(path) == upgraded, "an upgrade of an upgraded book wrote to it");
        db = QSqlDatabase();
        TestBook::drop("schema");
    }

    void failedCreationIsShownAndClosesTheBook()
    {
        TempFolder folder;
        TestBookShell shell;
        QSqlDatabase db = TestBook::connection(folder.file(TestBook::fileName()), QStringLiteral("schema"), password);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec("CREATE TABLE other (a INTEGER)"));
        // Tables and indexes share one set of names in SQLite, so an index called tString makes
        // the creation of the table tString fail, even where an existing table would be accepted.
        QVERIFY(query.exec("CREATE INDEX tString ON other (a)"));
        query.finish();
        QVERIFY(!bookDb::createTables(db));
        QVERIFY(!db.isOpen());
        // One message, not one per table: creation stops at the first failure.
        QCOMPARE(shell.messages.size(), 1);
        QVERIFY2(shell.messages.first().startsWith("0|Error|Create table error: "), qPrintable(shell.messages.first()));
        QVERIFY(shell.messages.first().contains("tString"));
        QVERIFY(db.open());
        // tMain comes before tString and stays in the file, so a failed creation is not undone;
        // the tables after tString were not reached.
        QCOMPARE(TestBook::column(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 't%'"),
            QStringList({ "tMain" }));
        db.close();
        db = QSqlDatabase();
        TestBook::drop("schema");
    }

    void unopenableBookFailsWithoutMessage()
    {
        TempFolder folder;
        TestBookShell shell;
        // SQLite creates a missing file but not missing folders, so this connection cannot be
        // opened.
        QSqlDatabase db
            = TestBook::connection(folder.file("missing/folder/book.kdb"), QStringLiteral("schema"), password);
        QVERIFY(!bookDb::createTables(db));
        // A failure to open is reported by the return value alone; the message is for a statement
        // that fails.
        QVERIFY(shell.messages.isEmpty());
        QVERIFY(!bookDb::upgradeTables(db));
        db = QSqlDatabase();
        TestBook::drop("schema");
    }

    void fieldTypeMaps_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("table");
        QTest::addColumn<int>("propertyCount");
        // Types 0, 7 and 9 have no field table and expect an empty name, yet they still get the
        // two common property columns.
        QTest::newRow("0") << 0 << QString() << 2;
        QTest::newRow("string") << 1 << "tString" << 2;
        QTest::newRow("text") << 2 << "tText" << 2;
        QTest::newRow("number") << 3 << "tNumber" << 2;
        QTest::newRow("datetime") << 4 << "tDateTime" << 2;
        QTest::newRow("link") << 5 << "tLink" << 2;
        QTest::newRow("tags") << 6 << "tTags" << 2;
        QTest::newRow("file") << 7 << QString() << 2;
        // The count of 7 is the common name and color plus five columns for repetition and
        // reminders.
        QTest::newRow("event") << 8 << "tEvent" << 7;
        QTest::newRow("9") << 9 << QString() << 2;
    }

    void fieldTypeMaps()
    {
        QFETCH(int, type);
        QFETCH(QString, table);
        QFETCH(int, propertyCount);
        QCOMPARE(bookDb::fieldTable(type), table);
        QCOMPARE(bookDb::propertyColumns(type).size(), propertyCount);
        QCOMPARE(bookDb::propertyColumns(type).mid(0, 2), QStringList({ "name", "color" }));
        // The list of keys has gaps at 0 and 7, so code going through the types must not assume an
        // unbroken range.
        QCOMPARE(bookDb::fieldTables().keys(), QList<int>({ 1, 2, 3, 4, 5, 6, 8 }));
        // The date, time and state columns of tEvent are not among its property columns.
        if (type == 8)
            QCOMPARE(bookDb::propertyColumns(type).mid(2),
                QStringList({ "repeat", "remindIn", "remindInUnit", "actual", "actualUnit" }));
    }
};

// Starts the tests with a QCoreApplication, without a GUI. The moc include after it is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(testBookSchema)
#include "testBookSchema.moc"
