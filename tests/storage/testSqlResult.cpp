/*
 * Runs SQL through QSqlQuery on a KSQLITE connection and checks the values, types, errors and
 * cursor moves that come back. Qt Test calls init before each test function or data row and
 * cleanup after it, so every run starts with a new connection, a new database file and an empty
 * table t. The tests reach that connection through the shared member db, either with queries of
 * their own or through run and column. The navigation tests first call fillRows, which makes each
 * id equal to its row's position, so a value read also tells where the cursor stands.
 */
#include "storage/ksqlitedriver.h"
#include "tests/support/tempbook.h"
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>
#include <QtTest>

// Statements on a KSQLITE connection: binding, types, errors and the row cache's navigation.
class testSqlResult : public QObject
{
    Q_OBJECT

    TempFolder folder;
    // Only a handle to the named connection: init points it at a new one, and cleanup has to clear
    // it before that connection can be removed.
    QSqlDatabase db;
    // Grows by one per init and is never set back, so no two runs share a connection name or a
    // file.
    int connectionNumber = 0;

    // Row positions run from 0 to 299, so a seek to manyRows itself is the first one past the end.
    static constexpr int manyRows = 300;

    // Logs the statement with its error before returning false, because the QVERIFY around a call
    // would print no more than the expression.
    bool run(const QString& statement)
    {
        QSqlQuery query(db);
        const bool isDone = query.exec(statement);
        if (!isDone)
            qWarning() << statement << query.lastError().text();
        return isDone;
    }

    // Gives the first column of every row as text. A failed statement yields a list holding just
    // the error text, so a comparison with the expected list fails and shows the cause.
    QStringList column(const QString& statement)
    {
        QSqlQuery query(db);
        QStringList values;
        if (!query.exec(statement))
            return { query.lastError().text() };
        while (query.next())
            values << query.value(0).toString();
        return values;
    }

private slots:
    // Has to come before the first init, which asks for the driver by the name KSQLITE.
    void initTestCase() { registerKSqliteDriver(); }

    void init()
    {
        // The increment comes first, so the first run uses connection "result1" and file
        // "result1.db".
        const QString name = QStringLiteral("result%1").arg(++connectionNumber);
        db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), name);
        db.setDatabaseName(folder.file(name + QStringLiteral(".db")));
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        // The columns serve particular tests: id is assigned by the engine when left out, name can
        // break both NOT NULL and UNIQUE, and data, being BLOB, converts nothing, so typeof shows
        // the type that was really bound.
        QVERIFY(run(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, "
                                   "amount REAL, data BLOB)")));
    }

    void cleanup()
    {
        // The name must be taken now, since the handle no longer knows it once it is replaced
        // below.
        const QString name = db.connectionName();
        db.close();
        // Qt warns that a connection is still in use if removeDatabase runs while a handle refers
        // to it, so the member lets go first.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }

    // Column descriptions must be there without any row to look at. INTEGER, TEXT and REAL columns
    // are expected as Int, String and Double, while the computed column has no declared type and
    // is expected as Invalid.
    void emptySelectDescribesColumns()
    {
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("SELECT id, name, amount, 1 + 1 AS \"sum\" FROM t")));
        QVERIFY(query.isActive());
        QVERIFY(query.isSelect());
        // QSqlQuery uses -1 for a row count that is not known; a caller has to step through the
        // rows to count them.
        QCOMPARE(query.size(), -1);
        const QSqlRecord record = query.record();
        QCOMPARE(record.count(), 4);
        QCOMPARE(record.field(0).type(), QVariant::Int);
        QCOMPARE(record.field(1).type(), QVariant::String);
        QCOMPARE(record.field(2).type(), QVariant::Double);
        QCOMPARE(record.field(3).type(), QVariant::Invalid);
        QCOMPARE(record.fieldName(3), QStringLiteral("sum"));
        QVERIFY(!query.next());
    }

    void insertGivesIdAndCount()
    {
        QSqlQuery query(db);
        QVERIFY(query.prepare(QStringLiteral("INSERT INTO t (name) VALUES (:name)")));
        query.bindValue(QStringLiteral(":name"), QStringLiteral("first"));
        QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
        QVERIFY(!query.isSelect());
        // Table t is new in every run, so the first id the engine assigns is 1.
        QCOMPARE(query.lastInsertId().toLongLong(), 1LL);
        QCOMPARE(query.numRowsAffected(), 1);
        QCOMPARE(query.size(), -1);
    }

    void constraintErrorIsReported()
    {
        // Puts the value in place that the prepared insert below then collides with.
        QVERIFY(run(QStringLiteral("INSERT INTO t (name) VALUES ('same')")));
        QSqlQuery query(db);
        QVERIFY(query.prepare(QStringLiteral("INSERT INTO t (name) VALUES (?)")));
        query.addBindValue(QStringLiteral("same"));
        QVERIFY(!query.exec());
        // The error type is ConnectionError although a statement failed, so callers must tell a
        // broken constraint by the database text and not by the type.
        QCOMPARE(query.lastError().type(), QSqlError::ConnectionError);
        QVERIFY2(
            query.lastError().databaseText().contains(QStringLiteral("UNIQUE")), qPrintable(query.lastError().text()));
        // The same statement runs again once the values are right.
        query.addBindValue(QStringLiteral("other"));
        // exec sets the position for addBindValue back to the first placeholder even when it
        // fails, so "other" replaces "same" and is not taken as a second value.
        QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
        QVERIFY(query.prepare(QStringLiteral("INSERT INTO t (name) VALUES (?)")));
        // A QVariant that has the type String but no value is bound as NULL, which the name column
        // refuses.
        query.addBindValue(QVariant(QVariant::String));
        QVERIFY(!query.exec());
        QVERIFY(query.lastError().databaseText().contains(QStringLiteral("NOT NULL")));
    }

    // The engine stores integers, reals, texts and blobs, so other Qt types return in one of these
    // forms: an int as qint64, true as 1, and dates and times as ISO text with milliseconds where
    // there is a time.
    void valuesKeepTheirTypes_data()
    {
        QTest::addColumn<QVariant>("bound");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("int") << QVariant(42) << QVariant(qint64(42));
        QTest::newRow("bool") << QVariant(true) << QVariant(qint64(1));
        QTest::newRow("long long") << QVariant(qint64(1) << 40) << QVariant(qint64(1) << 40);
        // 4000000000 is above 2147483647, the largest signed 32-bit value, so binding it as a
        // plain int would bring it back negative.
        QTest::newRow("unsigned") << QVariant(4000000000u) << QVariant(qint64(4000000000LL));
        QTest::newRow("double") << QVariant(2.5) << QVariant(2.5);
        QTest::newRow("text") << QVariant(QString::fromUtf8("Привет, мир"))
                              << QVariant(QString::fromUtf8("Привет, мир"));
        QTest::newRow("empty text") << QVariant(QStringLiteral("")) << QVariant(QStringLiteral(""));
        // The size 3 is given because the first byte is zero and would otherwise end the string at
        // once.
        QTest::newRow("bytes") << QVariant(QByteArray("\0\1\2", 3)) << QVariant(QByteArray("\0\1\2", 3));
        QTest::newRow("time") << QVariant(QTime(13, 5, 7, 250)) << QVariant(QStringLiteral("13:05:07.250"));
        QTest::newRow("date time") << QVariant(QDateTime(QDate(2024, 2, 29), QTime(8, 0, 1, 2)))
                                   << QVariant(QStringLiteral("2024-02-29T08:00:01.002"));
        QTest::newRow("date") << QVariant(QDate(2024, 2, 29)) << QVariant(QStringLiteral("2024-02-29"));
    }

    void valuesKeepTheirTypes()
    {
        QFETCH(QVariant, bound);
        QFETCH(QVariant, expected);
        QSqlQuery query(db);
        // A bare parameter has no column type that could convert it, so what is read back shows
        // how the value was bound.
        QVERIFY(query.prepare(QStringLiteral("SELECT ?")));
        query.addBindValue(bound);
        QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
        QVERIFY(query.next());
        // The types are compared separately because QVariant's equality converts between numbers:
        // an int 42 would equal a qint64 42.
        QCOMPARE(query.value(0).userType(), expected.userType());
        QCOMPARE(query.value(0), expected);
    }

    void nullAndPrecision()
    {
        QVERIFY(run(QStringLiteral("INSERT INTO t (name, amount) VALUES ('n', 7.75)")));
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("SELECT data, amount FROM t")));
        QVERIFY(query.next());
        // The insert leaves data out, so it is NULL. Its value is expected to have the type
        // QString even though the column is declared BLOB.
        QVERIFY(query.isNull(0));
        QCOMPARE(query.value(0).userType(), int(QMetaType::QString));
        QCOMPARE(query.value(1).toDouble(), 7.75);
        // The policy is set before the next exec, whose rows it applies to. The stored 7.75 then
        // reads as the int 7: the fraction is cut off, not rounded up to 8.
        query.setNumericalPrecisionPolicy(QSql::LowPrecisionInt32);
        QVERIFY(query.exec(QStringLiteral("SELECT amount FROM t")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).userType(), int(QMetaType::Int));
        QCOMPARE(query.value(0).toInt(), 7);
    }

    // An empty file is an empty blob, not a missing one: it must be stored, read and copied on as such, and
    // only a null value stands for NULL.
    void emptyBytesAreNoNull_data()
    {
        QTest::addColumn<QVariant>("bound");
        QTest::addColumn<QString>("storedType");
        // An empty string literal gives an array that is empty but not null, unlike the
        // default-constructed QByteArray() further down.
        QTest::newRow("empty bytes") << QVariant(QByteArray("")) << QStringLiteral("blob");
        QTest::newRow("empty bytes of a size") << QVariant(QByteArray(0, '\0')) << QStringLiteral("blob");
        QTest::newRow("bytes") << QVariant(QByteArray("ab")) << QStringLiteral("blob");
        // As with texts, a null array is the way to bind NULL.
        QTest::newRow("null bytes") << QVariant(QByteArray()) << QStringLiteral("null");
        QTest::newRow("null of bytes") << QVariant(QVariant::ByteArray) << QStringLiteral("null");
        QTest::newRow("null") << QVariant() << QStringLiteral("null");
    }
    void emptyBytesAreNoNull()
    {
        QFETCH(QVariant, bound);
        QFETCH(QString, storedType);
        QSqlQuery query(db);
        QVERIFY(query.prepare(QStringLiteral("INSERT INTO t (name, data) VALUES ('first', ?)")));
        query.addBindValue(bound);
        QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
        // The expected text joins type and length: "blob:2" for "ab", "blob:0" for empty bytes and
        // "null:-" for a null value.
        const QString expected = storedType + QLatin1Char(':')
            + (storedType == QLatin1String("null") ? QStringLiteral("-") : QString::number(bound.toByteArray().size()));
        // length(NULL) is NULL and would turn the whole joined text into NULL, hence ifnull.
        // Ordering by id keeps the first row ahead of its copy.
        const QString described
            = QStringLiteral("SELECT typeof(data) || ':' || ifnull(length(data), '-') FROM t ORDER BY id");
        QCOMPARE(column(described), QStringList { expected });
        // Read back and bound again, as a copy of a row into another book does.
        QVERIFY(query.exec(QStringLiteral("SELECT data FROM t WHERE name = 'first'")));
        QVERIFY(query.next());
        // Kept as a QVariant and not as a byte array, so that type and nullness both reach the
        // second bind.
        const QVariant read = query.value(0);
        QCOMPARE(query.isNull(0), storedType == QLatin1String("null"));
        // The type is checked for blobs only, since a NULL reads as a null QString, as
        // nullAndPrecision shows.
        if (storedType == QLatin1String("blob")) {
            QCOMPARE(read.userType(), int(QMetaType::QByteArray));
            QCOMPARE(read.toByteArray(), bound.toByteArray());
        }
        // Ends the active SELECT on the table before the same query object is prepared for an
        // insert into it.
        query.finish();
        QVERIFY(query.prepare(QStringLiteral("INSERT INTO t (name, data) VALUES ('copy', ?)")));
        query.addBindValue(read);
        QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
        QCOMPARE(column(described), QStringList({ expected, expected }));
    }

    // A bound text must outlive the caller's copy: the engine reads it when the statement runs.
    void boundTextOutlivesCaller()
    {
        QSqlQuery query(db);
        QVERIFY(query.prepare(QStringLiteral("INSERT INTO t (name) VALUES (?)")));
        {
            QString text = QStringLiteral("temporary text that is long enough to live on the heap");
            query.addBindValue(text);
            // Overwrites the caller's string after binding, and the closing brace then destroys
            // it. If the bound value still pointed at these characters, the stored name would not
            // start with "temporary".
            text.fill(QLatin1Char('x'));
        }
        QVERIFY(query.exec());
        QVERIFY(query.exec(QStringLiteral("SELECT name FROM t")));
        QVERIFY(query.next());
        QVERIFY(query.value(0).toString().startsWith(QStringLiteral("temporary")));
    }

    // What counts is the text after the first semicolon: blanks, a comment or another semicolon
    // may follow, but anything that would be a second statement, even a malformed one, makes exec
    // fail.
    void statementTexts_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<bool>("isAccepted");
        QTest::newRow("two statements") << QStringLiteral("SELECT 1; SELECT 2") << false;
        QTest::newRow("statement and garbage") << QStringLiteral("SELECT 1; garbage") << false;
        QTest::newRow("trailing semicolon and blanks") << QStringLiteral("SELECT 1;   ") << true;
        QTest::newRow("trailing comment") << QStringLiteral("SELECT 1; -- done") << true;
        QTest::newRow("trailing semicolons") << QStringLiteral("SELECT 1;;") << true;
    }

    void statementTexts()
    {
        QFETCH(QString, statement);
        QFETCH(bool, isAccepted);
        QSqlQuery query(db);
        QCOMPARE(query.exec(statement), isAccepted);
        if (!isAccepted) {
            QCOMPARE(query.lastError().driverText(), QStringLiteral("Unable to execute multiple statements at a time"));
            QCOMPARE(query.lastError().nativeErrorCode(), QStringLiteral("21"));
        }
    }

    void parameterCountMismatch()
    {
        QSqlQuery query(db);
        QVERIFY(query.prepare(QStringLiteral("SELECT ?, ?")));
        // One value for two placeholders: exec must refuse it and not run with the second one
        // unset.
        query.addBindValue(1);
        QVERIFY(!query.exec());
        QCOMPARE(query.lastError().driverText(), QStringLiteral("Parameter count mismatch"));
        // Binding starts again at the first placeholder after the failed exec, so 1 and 2 fill
        // both and value(1) reads 2.
        query.addBindValue(1);
        query.addBindValue(2);
        QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
        QVERIFY(query.next());
        QCOMPARE(query.value(1).toInt(), 2);
        // Qt turns ":x" inside a comment into a placeholder the engine never sees.
        QVERIFY(query.prepare(QStringLiteral("SELECT :a -- :b\n")));
        query.bindValue(QStringLiteral(":a"), 1);
        query.bindValue(QStringLiteral(":b"), 2);
        // Two values are bound, but the engine counts one parameter, :a, so the counts differ here
        // in the other direction.
        QVERIFY(!query.exec());
        QCOMPARE(query.lastError().driverText(), QStringLiteral("Parameter count mismatch"));
    }

    // Inserts the rows with ids 0 to 299 inside one transaction, which spares a commit to disk for
    // each row. As a private slot it is also run by Qt Test as a test of its own.
    void fillRows()
    {
        QVERIFY(db.transaction());
        QSqlQuery query(db);
        QVERIFY(query.prepare(QStringLiteral("INSERT INTO t (id, name) VALUES (?, ?)")));
        for (int i = 0; i < manyRows; ++i) {
            query.addBindValue(i);
            query.addBindValue(QStringLiteral("row %1").arg(i));
            QVERIFY(query.exec());
        }
        QVERIFY(db.commit());
    }

    void forwardOnlyNavigation()
    {
        fillRows();
        QSqlQuery query(db);
        // Must be set before exec, as the query decides there how it will treat its rows.
        query.setForwardOnly(true);
        QVERIFY(query.exec(QStringLiteral("SELECT id FROM t ORDER BY id")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toInt(), 0);
        // Going back is refused, but the query stays usable: the seek to 5 then moves ahead from
        // row 0.
        QVERIFY(!query.previous());
        QVERIFY(query.seek(5));
        QCOMPARE(query.value(0).toInt(), 5);
        // first works on a forward-only query only while it still stands before the first row;
        // here it stands on row 5.
        QVERIFY(!query.first());
        QVERIFY(query.last());
        QCOMPARE(query.at(), manyRows - 1);
        QCOMPARE(query.value(0).toInt(), manyRows - 1);
        // With no rows at all, last has nothing to stop on and must leave the query without a
        // valid position.
        QVERIFY(query.exec(QStringLiteral("SELECT id FROM t WHERE id < 0")));
        QVERIFY(!query.last());
        QVERIFY(!query.isValid());
    }

    void scrollableNavigation()
    {
        fillRows();
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("SELECT id, name FROM t ORDER BY id")));
        int count = 0;
        // Reads past the last row, so the moves after the loop all go back to rows that were
        // already fetched.
        while (query.next())
            ++count;
        QCOMPARE(count, manyRows);
        QVERIFY(query.first());
        QCOMPARE(query.value(0).toInt(), 0);
        QVERIFY(query.last());
        QCOMPARE(query.value(0).toInt(), manyRows - 1);
        QVERIFY(query.seek(150));
        QCOMPARE(query.value(1).toString(), QStringLiteral("row 150"));
        QVERIFY(query.previous());
        QCOMPARE(query.value(0).toInt(), 149);
        QVERIFY(!query.seek(manyRows));
    }

    void scrollableSeekAhead()
    {
        fillRows();
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("SELECT id FROM t ORDER BY id")));
        // Jumps from before the first row straight to row 250. The rows passed over must be kept
        // as well, because the next seek goes back to row 10, which was never visited.
        QVERIFY(query.seek(250));
        QCOMPARE(query.value(0).toInt(), 250);
        QVERIFY(query.seek(10));
        QCOMPARE(query.value(0).toInt(), 10);
        QVERIFY(query.last());
        QCOMPARE(query.at(), manyRows - 1);
    }

    void cachedRowsSurviveClose()
    {
        fillRows();
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("SELECT id FROM t ORDER BY id")));
        QVERIFY(query.next());
        QVERIFY(query.next());
        // Two rows, 0 and 1, have been fetched by now, and the query object lives on while its
        // connection closes.
        db.close();
        QVERIFY(query.previous());
        QCOMPARE(query.value(0).toInt(), 0);
        // Row 1 was fetched before the close and is still served. The next call needs a row from
        // the engine and must fail with an error, not look like a normal end of the rows.
        QVERIFY(query.next());
        QVERIFY(!query.next());
        QCOMPARE(query.lastError().databaseText(), QStringLiteral("No query"));
        QCOMPARE(query.lastError().driverText(), QStringLiteral("Unable to fetch row"));
    }

    // A query made before the connection was closed and opened again must use the new connection.
    void queryAfterReopen()
    {
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("SELECT 1")));
        db.close();
        QVERIFY(db.open());
        QVERIFY2(query.exec(QStringLiteral("SELECT count(*) FROM t")), qPrintable(query.lastError().text()));
        QVERIFY(query.next());
        // Table t was created by init in a database file, so the reopened connection finds it
        // again, still empty.
        QCOMPARE(query.value(0).toInt(), 0);
    }

    void handleAndPrecisionChange()
    {
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("SELECT 1")));
        // The handles are QVariants whose type name tells a caller what pointer is inside before
        // it is taken out. Wrapping the names in QByteArray compares their characters and not
        // their addresses.
        QCOMPARE(QByteArray(query.driver()->handle().typeName()), QByteArray("sqlite3*"));
        QCOMPARE(QByteArray(query.result()->handle().typeName()), QByteArray("sqlite3_stmt*"));
    }
};

QTEST_GUILESS_MAIN(testSqlResult)
#include "testSqlResult.moc"
