/*
 * Checks the KSQLITE driver through named QSqlDatabase connections on books in a temporary folder,
 * and in a few tests through KSqliteConnectOptions or a KSqliteDriver object directly. The usual
 * path is that makeBook writes a plain book, openBook opens it with a password or key option and
 * closes it again, and the outcome is judged by what firstStatement reads back and by the first
 * bytes on disk. A connection kept open is passed on by its name alone and must be ended with
 * drop. Handles and queries live in inner blocks, because QSqlDatabase::removeDatabase expects
 * that no copy of the connection is in use.
 */
#include "storage/ksqliteconnectoptions.h"
#include "storage/ksqlitedriver.h"
#include "tests/support/tempbook.h"
#include <QFile>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlIndex>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

// The KSQLITE driver: connect options, passwords and key changes, and the schema services Qt SQL asks of it.
class testKSqliteDriver : public QObject
{
    Q_OBJECT

    TempFolder folder;
    // Goes up with each openBook and never back, so two connections open at once get different
    // names. With a name used twice, addDatabase would replace the earlier connection.
    int connectionNumber = 0;

    // An outcome that outlives its connection: the error is copied out before the connection is
    // closed and removed. The name leads to a live connection only when openBook was asked to keep
    // it.
    struct Opened
    {
        QString connectionName;
        bool isOpened = false;
        QSqlError error;
    };

    // Opens a connection on `file`, closes it again when `keepOpen` is false, and reports the outcome.
    Opened openBook(
        const QString& file, const QString& password, const QString& options = QString(), bool keepOpen = false)
    {
        Opened opened;
        // The increment comes first, so the first call gives "driver1", the next "driver2".
        opened.connectionName = QStringLiteral("driver%1").arg(++connectionNumber);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), opened.connectionName);
            db.setDatabaseName(folder.file(file));
            db.setPassword(password);
            db.setConnectOptions(options);
            opened.isOpened = db.open();
            // Read before close(), while it still tells how open() went.
            opened.error = db.lastError();
            // Returning here leaves the connection registered even when open() failed, so the
            // caller has to drop it in both cases.
            if (keepOpen)
                return opened;
            db.close();
        }
        // Stands outside the block so that `db` is already destroyed; removing a connection with a
        // live handle makes Qt warn that it is still in use.
        QSqlDatabase::removeDatabase(opened.connectionName);
        return opened;
    }

    // Ends a connection that openBook kept. The `false` stops database() from opening a closed
    // connection only to close it again. The temporary handle is gone after the first statement,
    // and callers must have let go of their own handles and queries by then as well.
    void drop(const QString& connectionName)
    {
        QSqlDatabase::database(connectionName, false).close();
        QSqlDatabase::removeDatabase(connectionName);
    }

    // The first statement on the book with that password, or the error it gave.
    QString firstStatement(const QString& file, const QString& password)
    {
        // Kept open whatever the outcome, so that the block below can reach the connection by name
        // and one drop at the end serves all three cases.
        const Opened opened = openBook(file, password, QString(), true);
        QString outcome;
        {
            QSqlDatabase db = QSqlDatabase::database(opened.connectionName, false);
            QSqlQuery query(db);
            // The prefix tells the stage that failed: "open: " carries the driver's own text,
            // "query: " the text of the engine. An empty table also ends in the query branch,
            // since next() finds no row.
            if (!opened.isOpened)
                outcome = QStringLiteral("open: ") + opened.error.driverText();
            else if (!query.exec(QStringLiteral("SELECT value FROM notes")) || !query.next())
                outcome = QStringLiteral("query: ") + query.lastError().databaseText();
            else
                outcome = query.value(0).toString();
        }
        drop(opened.connectionName);
        return outcome;
    }

    // Makes a plain book with the single row that firstStatement later returns. The file must not
    // hold a table `notes` yet, or CREATE TABLE fails, so each test uses a file name of its own. A
    // failing QVERIFY returns from this function only: the test is marked as failed, but its
    // caller goes on.
    void makeBook(const QString& file)
    {
        const Opened opened = openBook(file, QString(), QString(), true);
        {
            QSqlDatabase db = QSqlDatabase::database(opened.connectionName, false);
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("CREATE TABLE notes (value TEXT)")));
            QVERIFY(query.exec(QStringLiteral("INSERT INTO notes VALUES ('secret note')")));
        }
        drop(opened.connectionName);
    }

    // Compares 16 bytes: the 15 characters of the header string and the zero byte that ends the
    // literal, which counts because the length is given. A file that cannot be opened or is
    // shorter gives false as well.
    bool fileHasPlainHeader(const QString& file)
    {
        QFile f(folder.file(file));
        return f.open(QIODevice::ReadOnly) && f.read(16) == QByteArray("SQLite format 3", 16);
    }

private slots:
    // Qt Test calls this before the first test, so the type name is known by the time openBook
    // passes it to addDatabase.
    void initTestCase() { registerKSqliteDriver(); }

    // initTestCase has registered the driver already, so this is the second call; the name must
    // still be listed exactly once.
    void registrationIsIdempotent()
    {
        registerKSqliteDriver();
        QVERIFY(QSqlDatabase::drivers().contains(QStringLiteral("KSQLITE")));
        QCOMPARE(QSqlDatabase::drivers().count(QStringLiteral("KSQLITE")), 1);
    }

    // Rows for the parser. 5000 is the timeout that stands when the text gives none or gives one
    // that is not a number; a row states all four results, so an option that disturbs another one
    // shows up too.
    void connectOptions_data()
    {
        using Key = KSqliteConnectOptions::KeyOperation;
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("busyTimeout");
        QTest::addColumn<bool>("isReadOnly");
        QTest::addColumn<int>("keyOperation");
        QTest::addColumn<QString>("newKey");
        // The operation goes through the table as an int, matching its column, so the enumeration
        // need not be made known to Qt's meta-type system.
        const auto row
            = [](const char* name, const QString& text, int timeout, bool readOnly, Key key, const QString& newKey) {
                  QTest::newRow(name) << text << timeout << readOnly << int(key) << newKey;
              };
        row("nothing", QString(), 5000, false, Key::None, QString());
        row("busy timeout and empty part", QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000;"), 2000, false, Key::None,
            QString());
        row("busy timeout not a number", QStringLiteral("QSQLITE_BUSY_TIMEOUT=soon"), 5000, false, Key::None,
            QString());
        // Options are taken from left to right and a later one overwrites an earlier one: 10, then
        // 20, leaves 20.
        row("later timeout wins", QStringLiteral("QSQLITE_BUSY_TIMEOUT=10;QSQLITE_BUSY_TIMEOUT=20"), 20, false,
            Key::None, QString());
        row("read-only with blanks", QStringLiteral("  QSQLITE_OPEN_READONLY  "), 5000, true, Key::None, QString());
        row("lower case ignored", QStringLiteral("qsqlite_open_readonly"), 5000, false, Key::None, QString());
        row("create", QStringLiteral("QSQLITE_CREATE_KEY"), 5000, false, Key::Create, QString());
        // The semicolon ends the key when QSQLITE_REMOVE_KEY follows it. The removal replaces the
        // operation, but the key read before it stays in newKey, so newKey alone does not say that
        // an update is wanted.
        row("update then remove", QStringLiteral("QSQLITE_UPDATE_KEY=new;QSQLITE_REMOVE_KEY"), 5000, false, Key::Remove,
            QStringLiteral("new"));
        // An empty new key is still an Update and not None; updateToEmptyKeyDecrypts shows what it
        // does to a book.
        row("update to empty", QStringLiteral("QSQLITE_UPDATE_KEY="), 5000, false, Key::Update, QString());
        row("key with blanks", QStringLiteral("QSQLITE_UPDATE_KEY= my new key "), 5000, false, Key::Update,
            QStringLiteral(" my new key "));
        // All nine characters after the first equals sign belong to the key, the last semicolon
        // included: no splitting and no trimming, unlike the blanks around QSQLITE_OPEN_READONLY
        // above.
        row("key with semicolon and equals", QStringLiteral("QSQLITE_UPDATE_KEY=a;b=c; d;"), 5000, false, Key::Update,
            QStringLiteral("a;b=c; d;"));
        row("key after other options", QStringLiteral("QSQLITE_BUSY_TIMEOUT=100;QSQLITE_UPDATE_KEY=x;y"), 100, false,
            Key::Update, QStringLiteral("x;y"));
        row("key that looks like an option", QStringLiteral("QSQLITE_UPDATE_KEY=QSQLITE_OPEN_READONLY"), 5000, false,
            Key::Update, QStringLiteral("QSQLITE_OPEN_READONLY"));
    }

    // Works on text alone, without a connection or a file. QString's comparison treats null and
    // empty alike, so a row may give QString() for an empty key.
    void connectOptions()
    {
        QFETCH(QString, text);
        QFETCH(int, busyTimeout);
        QFETCH(bool, isReadOnly);
        QFETCH(int, keyOperation);
        QFETCH(QString, newKey);
        const KSqliteConnectOptions options = KSqliteConnectOptions::parse(text);
        QCOMPARE(options.busyTimeout, busyTimeout);
        QCOMPARE(options.isReadOnly, isReadOnly);
        QCOMPARE(int(options.keyOperation), keyOperation);
        QCOMPARE(options.newKey, newKey);
    }

    void busyTimeoutReachesConnection()
    {
        const Opened opened
            = openBook(QStringLiteral("busy.db"), QString(), QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000;"), true);
        QVERIFY(opened.isOpened);
        {
            QSqlQuery query(QSqlDatabase::database(opened.connectionName, false));
            QVERIFY(query.exec(QStringLiteral("PRAGMA busy_timeout")));
            QVERIFY(query.next());
            QCOMPARE(query.value(0).toInt(), 2000);
        }
        drop(opened.connectionName);
    }

    // The SELECT comes first to prove that the book and its table can be read, so the failing
    // INSERT is due to the mode. The blanks around the option show that the trimmed form takes
    // effect on a real connection.
    void readOnlyRefusesWrites()
    {
        makeBook(QStringLiteral("readonly.db"));
        const Opened opened
            = openBook(QStringLiteral("readonly.db"), QString(), QStringLiteral(" QSQLITE_OPEN_READONLY "), true);
        QVERIFY(opened.isOpened);
        {
            QSqlQuery query(QSqlDatabase::database(opened.connectionName, false));
            QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM notes")));
            QVERIFY(!query.exec(QStringLiteral("INSERT INTO notes VALUES ('x')")));
            QVERIFY(query.lastError().databaseText().contains(QStringLiteral("readonly")));
        }
        drop(opened.connectionName);
    }

    // Sets up its connection by hand, because openBook would put the folder in front of "file:"
    // and the name would no longer be a URI. The refused INSERT shows that mode=ro was read as a
    // parameter and not as part of a file name.
    void uriNameOpensWithItsParameters()
    {
        makeBook(QStringLiteral("uri.db"));
        const QString uri
            = QStringLiteral("file:") + folder.file(QStringLiteral("uri.db")) + QStringLiteral("?mode=ro");
        const QString connectionName = QStringLiteral("uri");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), connectionName);
            db.setDatabaseName(uri);
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI"));
            QVERIFY2(db.open(), qPrintable(db.lastError().text()));
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM notes")));
            QVERIFY(!query.exec(QStringLiteral("INSERT INTO notes VALUES ('x')")));
            db.close();
        }
        QSqlDatabase::removeDatabase(connectionName);
    }

    // A read-only open must not create the file, which the last check confirms on disk. The
    // connection is gone by then; only the copied error is examined.
    void missingFileReadOnlyFails()
    {
        const Opened opened
            = openBook(QStringLiteral("missing.db"), QString(), QStringLiteral("QSQLITE_OPEN_READONLY"));
        QVERIFY(!opened.isOpened);
        QCOMPARE(opened.error.driverText(), QStringLiteral("Error opening database"));
        QCOMPARE(opened.error.type(), QSqlError::ConnectionError);
        QVERIFY(!QFile::exists(folder.file(QStringLiteral("missing.db"))));
    }

    // The create option takes its key from the connection's password. With an empty password there
    // is nothing to encrypt with: the open succeeds and the book stays as it was.
    void emptyPasswordWithCreateStaysPlain()
    {
        makeBook(QStringLiteral("plain-create.db"));
        QVERIFY(openBook(QStringLiteral("plain-create.db"), QString(), QStringLiteral("QSQLITE_CREATE_KEY")).isOpened);
        QVERIFY(fileHasPlainHeader(QStringLiteral("plain-create.db")));
        QCOMPARE(firstStatement(QStringLiteral("plain-create.db"), QString()), QStringLiteral("secret note"));
    }

    // The new password is appended to an option string, so the rows carry the characters that
    // could end it early. In "x=;y;QSQLITE_z" the last part only resembles an option and must stay
    // in the key.
    void passwordLifecycle_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("newPassword");
        QTest::newRow("plain words") << QStringLiteral("first") << QStringLiteral("second");
        QTest::newRow("blanks") << QStringLiteral(" with blanks ") << QStringLiteral("new key with  blanks ");
        QTest::newRow("semicolons and equals") << QStringLiteral("a;b=c") << QStringLiteral("x=;y;QSQLITE_z");
        QTest::newRow("cyrillic") << QString::fromUtf8("пароль") << QString::fromUtf8("новый; пароль");
    }

    // Create a key, open with it, change it, and take it off again; the file is encrypted in between.
    void passwordLifecycle()
    {
        QFETCH(QString, password);
        QFETCH(QString, newPassword);
        // Gives each row its own file: the tag "plain words" becomes life-plain-words.db.
        const QString file
            = QStringLiteral("life-%1.db").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        makeBook(file);

        // The book is still plain here, so with this option the password becomes its key instead
        // of being checked against it.
        const Opened created = openBook(file, password, QStringLiteral("QSQLITE_CREATE_KEY"));
        QVERIFY2(created.isOpened, qPrintable(created.error.text()));
        QVERIFY(!fileHasPlainHeader(file));
        QCOMPARE(firstStatement(file, password), QStringLiteral("secret note"));
        QCOMPARE(firstStatement(file, QStringLiteral("wrong")), QStringLiteral("open: Invalid password"));
        {
            // After a refused password the same connection opens afresh with the right one.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), QStringLiteral("retry"));
            db.setDatabaseName(folder.file(file));
            db.setPassword(QStringLiteral("wrong"));
            QVERIFY(!db.open());
            QVERIFY(!db.isOpen());
            db.setPassword(password);
            QVERIFY2(db.open(), qPrintable(db.lastError().text()));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("retry"));

        // The text after the equals sign is taken as it stands, so the new password is appended
        // without quoting or escaping.
        const Opened updated = openBook(file, password, QStringLiteral("QSQLITE_UPDATE_KEY=") + newPassword);
        QVERIFY2(updated.isOpened, qPrintable(updated.error.text()));
        QCOMPARE(firstStatement(file, password), QStringLiteral("open: Invalid password"));
        QCOMPARE(firstStatement(file, newPassword), QStringLiteral("secret note"));

        // Opened with the current password and closed again, the book is already plain: the
        // removal is done within this one call, without any statement from the test.
        const Opened removed = openBook(file, newPassword, QStringLiteral("QSQLITE_REMOVE_KEY"));
        QVERIFY2(removed.isOpened, qPrintable(removed.error.text()));
        QVERIFY(fileHasPlainHeader(file));
        QCOMPARE(firstStatement(file, QString()), QStringLiteral("secret note"));
    }

    // Stored books were keyed with the UTF-8 bytes cut to the password's UTF-16 length; they must keep opening.
    void keyBytesFollowStoredRule()
    {
        makeBook(QStringLiteral("cyrillic.db"));
        QVERIFY(
            openBook(QStringLiteral("cyrillic.db"), QString::fromUtf8("пароль"), QStringLiteral("QSQLITE_CREATE_KEY"))
                .isOpened);
        // The password of six letters has 6 UTF-16 units and 12 UTF-8 bytes; cut to 6 bytes, the
        // key is its first three letters. The second word has six letters and the same first
        // three, so it gives the same key. The three-letter word below is cut to 3 bytes, one and
        // a half letters, and gives another.
        QCOMPARE(
            firstStatement(QStringLiteral("cyrillic.db"), QString::fromUtf8("парусы")), QStringLiteral("secret note"));
        QCOMPARE(firstStatement(QStringLiteral("cyrillic.db"), QString::fromUtf8("пор")),
            QStringLiteral("open: Invalid password"));
    }

    // An update to an empty key works as a removal. The header is checked in between as well, so
    // the plain header at the end is the work of the update and not a book that was never
    // encrypted.
    void updateToEmptyKeyDecrypts()
    {
        makeBook(QStringLiteral("update-empty.db"));
        QVERIFY(openBook(QStringLiteral("update-empty.db"), QStringLiteral("pw"), QStringLiteral("QSQLITE_CREATE_KEY"))
                    .isOpened);
        QVERIFY(!fileHasPlainHeader(QStringLiteral("update-empty.db")));
        QVERIFY(openBook(QStringLiteral("update-empty.db"), QStringLiteral("pw"), QStringLiteral("QSQLITE_UPDATE_KEY="))
                    .isOpened);
        QVERIFY(fileHasPlainHeader(QStringLiteral("update-empty.db")));
    }

    // The file-level side of the parser row "update then remove": the key "other" is parsed along
    // the way, yet the book must end up plain and not encrypted under it.
    void updateFollowedByRemoveRemoves()
    {
        makeBook(QStringLiteral("update-remove.db"));
        QVERIFY(openBook(QStringLiteral("update-remove.db"), QStringLiteral("pw"), QStringLiteral("QSQLITE_CREATE_KEY"))
                    .isOpened);
        QVERIFY(openBook(QStringLiteral("update-remove.db"), QStringLiteral("pw"),
            QStringLiteral("QSQLITE_UPDATE_KEY=other;QSQLITE_REMOVE_KEY"))
                    .isOpened);
        QVERIFY(fileHasPlainHeader(QStringLiteral("update-remove.db")));
    }

    // A password is not ignored on an existing plain book: the open fails. The connection is kept
    // so that isOpen() can be asked of it after the refusal, and the last read shows that the
    // attempt left the book unchanged.
    void passwordForPlainBookRefused()
    {
        makeBook(QStringLiteral("plain.db"));
        const Opened opened = openBook(QStringLiteral("plain.db"), QStringLiteral("pw"), QString(), true);
        QVERIFY(!opened.isOpened);
        QCOMPARE(opened.error.driverText(), QStringLiteral("Invalid password"));
        QCOMPARE(opened.error.type(), QSqlError::ConnectionError);
        QVERIFY(!QSqlDatabase::database(opened.connectionName, false).isOpen());
        drop(opened.connectionName);
        QCOMPARE(firstStatement(QStringLiteral("plain.db"), QString()), QStringLiteral("secret note"));
    }

    // The same call as in passwordForPlainBookRefused, but the file does not exist yet: the
    // password then becomes the key of the new book, without a create option.
    void passwordForNewFileEncrypts()
    {
        const Opened opened = openBook(QStringLiteral("new.db"), QStringLiteral("pw"), QString(), true);
        QVERIFY2(opened.isOpened, qPrintable(opened.error.text()));
        {
            QSqlQuery query(QSqlDatabase::database(opened.connectionName, false));
            QVERIFY(query.exec(QStringLiteral("CREATE TABLE notes (value TEXT)")));
            QVERIFY(query.exec(QStringLiteral("INSERT INTO notes VALUES ('secret note')")));
        }
        drop(opened.connectionName);
        QVERIFY(!fileHasPlainHeader(QStringLiteral("new.db")));
        // Only the engine's own wording is looked for, so the check holds at whichever stage the
        // book is refused.
        QVERIFY(firstStatement(QStringLiteral("new.db"), QString()).contains(QStringLiteral("is not a database")));
        QCOMPARE(firstStatement(QStringLiteral("new.db"), QStringLiteral("pw")), QStringLiteral("secret note"));
    }

    // "other" is meant here as the key to create, while the book already has one. The driver
    // reports this with a text of its own instead of "Invalid password", and the last two checks
    // show that the first key still opens the book and the second does not.
    void createKeyOnEncryptedBookChangesNothing()
    {
        makeBook(QStringLiteral("twice.db"));
        QVERIFY(
            openBook(QStringLiteral("twice.db"), QStringLiteral("pw"), QStringLiteral("QSQLITE_CREATE_KEY")).isOpened);
        const Opened again
            = openBook(QStringLiteral("twice.db"), QStringLiteral("other"), QStringLiteral("QSQLITE_CREATE_KEY"));
        QVERIFY(!again.isOpened);
        QCOMPARE(again.error.driverText(), QStringLiteral("Unable to change the database key"));
        QVERIFY2(!again.error.databaseText().isEmpty(), "the engine's reason is kept");
        QCOMPARE(firstStatement(QStringLiteral("twice.db"), QStringLiteral("pw")), QStringLiteral("secret note"));
        QCOMPARE(firstStatement(QStringLiteral("twice.db"), QStringLiteral("other")),
            QStringLiteral("open: Invalid password"));
    }

    // The lists are compared whole, so a view among the tables would fail. The 3 at the end are
    // sqlite_master, notes and notesView.
    void tablesAndSystemTables()
    {
        makeBook(QStringLiteral("tables.db"));
        const Opened opened = openBook(QStringLiteral("tables.db"), QString(), QString(), true);
        {
            QSqlDatabase db = QSqlDatabase::database(opened.connectionName, false);
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("CREATE VIEW notesView AS SELECT * FROM notes")));
            QCOMPARE(db.tables(QSql::SystemTables), QStringList { QStringLiteral("sqlite_master") });
            QCOMPARE(db.tables(QSql::Tables), QStringList { QStringLiteral("notes") });
            QCOMPARE(db.tables(QSql::Views), QStringList { QStringLiteral("notesView") });
            QCOMPARE(db.tables(QSql::AllTables).size(), 3);
        }
        drop(opened.connectionName);
    }

    void escapeIdentifier_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("plain") << QStringLiteral("name") << QStringLiteral("\"name\"");
        // The dot separates schema and name, and each part is quoted by itself; quoted as one, it
        // would name a table whose name contains a dot.
        QTest::newRow("dotted") << QStringLiteral("a.b") << QStringLiteral("\"a\".\"b\"");
        QTest::newRow("inner quote") << QStringLiteral("a\"b") << QStringLiteral("\"a\"\"b\"");
        QTest::newRow("already quoted") << QStringLiteral("\"x y\"") << QStringLiteral("\"x y\"");
        // A quote at the end alone is enough for the name to come back untouched, whereas one in
        // the middle is doubled.
        QTest::newRow("ends with quote") << QStringLiteral("x\"") << QStringLiteral("x\"");
        QTest::newRow("empty") << QString() << QString();
    }

    // The driver is never opened: escaping works on the text alone.
    void escapeIdentifier()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, escaped);
        KSqliteDriver driver;
        QCOMPARE(driver.escapeIdentifier(identifier, QSqlDriver::TableName), escaped);
    }

    // Pins the mapping from declared names to Qt types, which is not SQLite's affinity: BIGINT has
    // integer affinity there but is expected as String here. Only INTEGER PRIMARY KEY counts as an
    // auto value, because only that spelling makes the column an alias of the rowid.
    void declaredTypes_data()
    {
        QTest::addColumn<QString>("declaration");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("isAutoValue");
        QTest::newRow("integer key") << QStringLiteral("INTEGER PRIMARY KEY") << int(QVariant::Int) << true;
        QTest::newRow("int key") << QStringLiteral("INT PRIMARY KEY") << int(QVariant::Int) << false;
        QTest::newRow("bigint") << QStringLiteral("BIGINT") << int(QVariant::String) << false;
        QTest::newRow("numeric") << QStringLiteral("NUMERIC(10,2)") << int(QVariant::Double) << false;
        QTest::newRow("varchar") << QStringLiteral("VARCHAR(20)") << int(QVariant::String) << false;
        QTest::newRow("real") << QStringLiteral("REAL") << int(QVariant::Double) << false;
        QTest::newRow("blob") << QStringLiteral("BLOB") << int(QVariant::ByteArray) << false;
        QTest::newRow("boolean") << QStringLiteral("BOOLEAN") << int(QVariant::Bool) << false;
        QTest::newRow("none") << QString() << int(QVariant::String) << false;
    }

    void declaredTypes()
    {
        QFETCH(QString, declaration);
        QFETCH(int, type);
        QFETCH(bool, isAutoValue);
        const Opened opened = openBook(QStringLiteral("types.db"), QString(), QString(), true);
        {
            QSqlDatabase db = QSqlDatabase::database(opened.connectionName, false);
            QSqlQuery query(db);
            // All rows share types.db, so the table of the row before has to go first.
            QVERIFY(query.exec(QStringLiteral("DROP TABLE IF EXISTS \"typed table\"")));
            // The declaration replaces %1; the row "none" leaves the column without a type, which
            // SQLite accepts. The blank in the table name means that it works only where it is
            // quoted.
            QVERIFY(query.exec(QStringLiteral("CREATE TABLE \"typed table\" (c %1, other TEXT NOT NULL DEFAULT 'x')")
                                   .arg(declaration)));
            const QSqlRecord record = db.record(QStringLiteral("typed table"));
            QCOMPARE(record.count(), 2);
            QCOMPARE(int(record.field(0).type()), type);
            QCOMPARE(record.field(0).isAutoValue(), isAutoValue);
            QCOMPARE(record.field(1).requiredStatus(), QSqlField::Required);
            // The default comes back as the SQL text of the declaration, quotes included: three
            // characters, not one.
            QCOMPARE(record.field(1).defaultValue().toString(), QStringLiteral("'x'"));
            // The conditional applies to the whole `||` expression. In this table the two PRIMARY
            // KEY rows are the only ones of type Int, so the type stands for having a key; a row
            // with an Int column and no key would need a column of its own for this. The name is
            // given quoted here, bare above and with its schema below, and all three must find the
            // table.
            QCOMPARE(db.primaryIndex(QStringLiteral("\"typed table\"")).count(),
                isAutoValue || type == int(QVariant::Int) ? 1 : 0);
            QCOMPARE(db.record(QStringLiteral("main.typed table")).count(), 2);
        }
        drop(opened.connectionName);
    }

    // Table and schema names reach a PRAGMA; they must stay names whatever they contain.
    void tableNamesCannotInject()
    {
        makeBook(QStringLiteral("inject.db"));
        const Opened opened = openBook(QStringLiteral("inject.db"), QString(), QString(), true);
        {
            QSqlDatabase db = QSqlDatabase::database(opened.connectionName, false);
            // The first name tries to close the quotes around a table, the second puts a statement
            // where the schema stands, the third has an opening quote only. None of them names a
            // table, so each gives an empty record, and `notes` must still be there afterwards.
            QVERIFY(db.record(QStringLiteral("notes\"); DROP TABLE notes; --")).isEmpty());
            QVERIFY(db.record(QStringLiteral("main; DROP TABLE notes; --.notes")).isEmpty());
            QVERIFY(db.record(QStringLiteral("\"notes")).isEmpty());
            QCOMPARE(db.tables(QSql::Tables), QStringList { QStringLiteral("notes") });
        }
        drop(opened.connectionName);
    }

    void transactions()
    {
        makeBook(QStringLiteral("transactions.db"));
        const Opened opened = openBook(QStringLiteral("transactions.db"), QString(), QString(), true);
        {
            QSqlDatabase db = QSqlDatabase::database(opened.connectionName, false);
            QVERIFY(db.transaction());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("DELETE FROM notes")));
            QVERIFY(db.rollback());
            QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM notes")));
            QVERIFY(query.next());
            QCOMPARE(query.value(0).toInt(), 1);
            // No transaction is open after the rollback, and SQLite refuses a COMMIT then. That
            // reaches the driver's error path without a second connection or a lock.
            QVERIFY(!db.commit());
            QCOMPARE(db.lastError().driverText(), QStringLiteral("Unable to commit transaction"));
            QCOMPARE(db.lastError().type(), QSqlError::TransactionError);
        }
        drop(opened.connectionName);
    }

    // A driver deleted while open must let go of the file: otherwise its lock stays until the process ends.
    void deletedDriverClosesConnection()
    {
        makeBook(QStringLiteral("locked.db"));
        // Used without QSqlDatabase, so that the delete below meets a driver that is still open
        // and that nobody closed.
        auto* driver = new KSqliteDriver;
        QVERIFY(driver->open(folder.file(QStringLiteral("locked.db")), QString(), QString(), QString(), 0, QString()));
        {
            // The query owns the result made by the driver, and the block ends before the delete,
            // so the result does not outlive its driver.
            QSqlQuery query(driver->createResult());
            // In this mode SQLite keeps the file lock after the INSERT has committed, and closing
            // the connection is what gives it up.
            QVERIFY(query.exec(QStringLiteral("PRAGMA locking_mode = EXCLUSIVE")));
            QVERIFY(query.exec(QStringLiteral("INSERT INTO notes VALUES ('lock')")));
        }
        delete driver;
        // With a timeout of 0 a lock left behind fails the INSERT below at once, instead of after
        // the default 5000 milliseconds.
        const Opened other
            = openBook(QStringLiteral("locked.db"), QString(), QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"), true);
        {
            QSqlQuery query(QSqlDatabase::database(other.connectionName, false));
            QVERIFY2(
                query.exec(QStringLiteral("INSERT INTO notes VALUES ('free')")), qPrintable(query.lastError().text()));
        }
        drop(other.connectionName);
    }
};

// Supplies main() with a QCoreApplication, so no display is needed. The .moc file is included
// because the class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(testKSqliteDriver)
#include "testKSqliteDriver.moc"
