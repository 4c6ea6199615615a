/*
 * Runs the copying and deleting of record trees on real SQLite files, and checks the outcome with
 * plain SQL instead of the functions under test. Before each test init builds the same small tree
 * in a new folder, and cleanup drops every connection before the folder goes. The import tests
 * first make a source file, by exportBranch or by hand, close it, and then hand a newly opened
 * connection to importSubtree, which uses it up. The failure tests take a snapshot of the rows,
 * provoke an error with a trigger, and require the same rows afterwards.
 */
#include "bookstore/bookdb.h"
#include "tests/support/tempbook.h"
#include "tests/support/testbook.h"
#include "tests/support/testbookshell.h"
#include <QtTest>

// Branch export into a new book file, its import as a sub-tree with the id map, and the deletion of branches,
// on plain and protected books.
class testBranchCopy : public QObject
{
    Q_OBJECT

    QString password;
    // Made in init and deleted in cleanup, so no test sees a file that another one left behind.
    TempFolder* folder = nullptr;
    QSqlDatabase book;
    // Ids of the fixture: root with children b and c, b's hidden child d; e outside the branch.
    qint64 root = -1, b = -1, c = -1, d = -1, e = -1;

    // Each statement selects a single column, with several values glued together in SQL, so a
    // whole result compares as one string with a semicolon between rows. In SQL a NULL in such a
    // chain makes the whole value NULL, so a lost column shows up too.
    static QString rowsOf(QSqlDatabase db, const QString& statement)
    {
        return TestBook::column(db, statement).join(QLatin1Char(';'));
    }

    // The row's password is not passed on: an exported file has to open without it, also when the
    // book it came from is protected. If the file does not open, the result is an invalid handle,
    // while the connection's name may stay registered until cleanup.
    QSqlDatabase openSource(const QString& path, const QString& name)
    {
        QSqlDatabase db = TestBook::connection(path, name);
        return db.open() ? db : QSqlDatabase();
    }

private slots:
    // Global data: every test of the class runs once for each of these rows, with init and cleanup
    // around each run.
    void initTestCase_data() { TestBook::addPlainAndProtectedRows(QStringLiteral("ветка-secret")); }

    void init()
    {
        folder = new TempFolder;
        QVERIFY2(TestBook::fetchRowPassword(folder->path(), &password), TestBook::notEncryptedMessage);
        book = TestBook::create(folder->file(TestBook::fileName()), QStringLiteral("book"), password);
        QVERIFY(book.isValid());
        QVERIFY(book.transaction());
        root = TestBook::addRecord(book, 0, 1, QStringLiteral("root"));
        e = TestBook::addRecord(book, 0, 2, QStringLiteral("outside"));
        b = TestBook::addRecord(book, root, 1, QStringLiteral("b"));
        c = TestBook::addRecord(book, root, 2, QStringLiteral("c"));
        // The last argument marks d as hidden; export and import must carry it along with its
        // mark.
        d = TestBook::addRecord(book, b, 1, QStringLiteral("d"), 1);
        QVERIFY(root > 0 && b > 0 && c > 0 && d > 0 && e > 0);
        QVERIFY(TestBook::addField(book, "tString", root, 1, "Title", "root string", "#ff0000"));
        // A link field names its target by key text, so it points inside the branch wherever the branch goes.
        QVERIFY(TestBook::addField(book, "tLink", root, 2, "See", "b"));
        QVERIFY(TestBook::addField(book, "tNumber", b, 1, "Sum", "12"));
        QVERIFY(TestBook::addField(book, "tTags", d, 1, "Tags", "x,y"));
        QVERIFY(TestBook::addField(book, "tText", e, 1, "Note", "not exported"));
        TestBook::Event off;
        off.value = QStringLiteral("switched off");
        off.repeat = 3;
        off.eventDate = QStringLiteral("29.2");
        // The leading zero has to survive both copies: taken as a number the time would turn into
        // 930.
        off.eventTime = QStringLiteral("0930");
        off.state = 0;
        off.remindIn = 2;
        off.remindInUnit = 2;
        QVERIFY(TestBook::addEvent(book, c, 1, off));
        QVERIFY(book.commit());
    }

    void cleanup()
    {
        // The order matters. Qt wants no handle left on a connection that is removed, so the
        // member lets go first. Then every connection still registered is dropped, including those
        // of a test that stopped at a failed check, and only then is the folder with their files
        // deleted.
        book = QSqlDatabase();
        for (const QString& name : QSqlDatabase::connectionNames())
            TestBook::drop(name);
        delete folder;
        folder = nullptr;
    }

    void exportWritesTheBranchIntoAFreshFile()
    {
        const QString path = folder->file("Pelvanor1_0-export.kdb");
        {
            // A file left at the path by an earlier export holds a row of the same id: it must not survive.
            QSqlDatabase stale = TestBook::create(path, QStringLiteral("stale"));
            QVERIFY(TestBook::addRecord(stale, 0, 1, QStringLiteral("stale")) > 0);
            QSqlQuery query(stale);
            QVERIFY(query.exec(QStringLiteral("UPDATE tMain SET id = %1").arg(root)));
            stale.close();
        }
        // The block above has ended, so the handle and the query on "stale" are gone before their
        // connection is removed.
        TestBook::drop("stale");

        const QStringList ids = bookDb::exportBranch(book, path, int(root));
        // The root comes last; the order of the others is left open, so they are compared as a
        // set. A set hides duplicates, which is why the size is checked as well.
        QCOMPARE(ids.size(), 4);
        QCOMPARE(ids.last(), QString::number(root));
        QCOMPARE(QSet<QString>(ids.begin(), ids.end()),
            QSet<QString>({ QString::number(root), QString::number(b), QString::number(c), QString::number(d) }));
        QVERIFY2(!QSqlDatabase::contains("dbExport"), "the export removes its connection");

        QSqlDatabase out = openSource(path, "out");
        QVERIFY(out.isValid());
        // Ids, parents, sequences and times are those of the book, not new ones, and the hidden d
        // is there with del at 1. The outside record e has no row.
        QCOMPARE(rowsOf(out,
                     "SELECT id || ',' || parId || ',' || sequence || ',' || del || ',' || value || ',' || "
                     "name || ',' || color || ',' || createTime FROM tMain ORDER BY id"),
            QStringList({ QStringLiteral("%1,0,1,0,root,Key,#112233,1700000000001").arg(root),
                            QStringLiteral("%1,%2,1,0,b,Key,#112233,1700000000001").arg(b).arg(root),
                            QStringLiteral("%1,%2,2,0,c,Key,#112233,1700000000002").arg(c).arg(root),
                            QStringLiteral("%1,%2,1,1,d,Key,#112233,1700000000001").arg(d).arg(b) })
                .join(';'));
        QCOMPARE(
            rowsOf(out, "SELECT recId || value || color FROM tString"), QString::number(root) + "root string#ff0000");
        QCOMPARE(rowsOf(out, "SELECT value FROM tLink"), QStringLiteral("b"));
        QCOMPARE(rowsOf(out, "SELECT value FROM tNumber UNION ALL SELECT value FROM tTags"), QStringLiteral("12;x,y"));
        QCOMPARE(rowsOf(out, "SELECT count(*) FROM tText"), QStringLiteral("0"));
        // The digits at the end are repeat 3, state 0, remindIn 2, remindInUnit 2, then actual 1
        // and actualUnit 1, which init did not set and which come from the defaults of the event.
        // An event that is switched off is exported like another.
        QCOMPARE(rowsOf(out,
                     "SELECT recId || '|' || sequence || '|' || value || '|' || eventDate || '|' || "
                     "eventTime || '|' || repeat || state || remindIn || remindInUnit || actual || actualUnit "
                     "FROM tEvent"),
            QString::number(c) + "|1|switched off|29.2|0930|302211");
        // The first column of table_info is the column's number counted from 0, so a 9 stands for
        // a tenth column.
        QVERIFY2(rowsOf(out, "PRAGMA table_info(tMain)").contains("9"), "the file carries the full schema");
        out.close();
    }

    void exportOfALeafAndFailedExports()
    {
        const QString leafPath = folder->file("leaf.kdb");
        QCOMPARE(bookDb::exportBranch(book, leafPath, int(d)), QStringList({ QString::number(d) }));
        QSqlDatabase out = openSource(leafPath, "leaf");
        // In the book d hangs below b. As the top of its own file it gets the parent 0, since b is
        // not in there, and it stays hidden.
        QCOMPARE(rowsOf(out, "SELECT id || ',' || parId || ',' || sequence || ',' || del FROM tMain"),
            QStringLiteral("%1,0,1,1").arg(d));
        out.close();

        TestBookShell shell;
        QVERIFY(bookDb::exportBranch(book, folder->file("no/such/folder/x.kdb"), int(root)).isEmpty());
        QVERIFY2(bookDb::exportBranch(book, folder->file("missing.kdb"), 999999).isEmpty(),
            "a record that does not exist is not exported");
        QVERIFY(!QFile::exists(folder->file("missing.kdb")));

        // A book without one of the field tables: the export fails part-way and leaves no file.
        QSqlQuery query(book);
        QVERIFY(query.exec("DROP TABLE tDateTime"));
        const QString brokenPath = folder->file("broken.kdb");
        QVERIFY(bookDb::exportBranch(book, brokenPath, int(root)).isEmpty());
        QVERIFY2(!QFile::exists(brokenPath), "a failed export leaves no half-written file");
        // The connection has a fixed name, so it must go on failure too and leave the name free
        // for the next export.
        QVERIFY(!QSqlDatabase::contains("dbExport"));
    }

    void importInsertsTheBranchBelowAnotherRecord()
    {
        const QString path = folder->file("branch.kdb");
        QCOMPARE(bookDb::exportBranch(book, path, int(root)).size(), 4);
        // The target parent has children with the sequences 1 to 4; the branch goes after the second.
        const qint64 parent = TestBook::addRecord(book, 0, 3, QStringLiteral("parent"));
        QList<qint64> siblings;
        for (int sequence = 1; sequence <= 4; ++sequence)
            siblings << TestBook::addRecord(book, parent, sequence, QStringLiteral("s%1").arg(sequence));

        QHash<QString, QString> idMap;
        // The only handle of the source goes in: the import consumes the connection.
        const int newRoot = bookDb::importSubtree(book, openSource(path, "source"), int(parent), 2, &idMap);
        QVERIFY(newRoot > 0);
        QVERIFY2(!QSqlDatabase::contains("source"), "the source connection is consumed");
        QCOMPARE(idMap.size(), 4);
        // The map leads from the id in the source file to the new id in the book, both as text.
        QCOMPARE(idMap.value(QString::number(root)), QString::number(newRoot));
        const QString newB = idMap.value(QString::number(b));
        const QString newC = idMap.value(QString::number(c));
        const QString newD = idMap.value(QString::number(d));
        // Each item is a value followed by its sequence: "root3" is the branch in the place after
        // s2, and "s34" is s3 moved from 3 to 4 to make room.
        QCOMPARE(
            rowsOf(book,
                QStringLiteral("SELECT value || sequence FROM tMain WHERE parId = %1 ORDER BY sequence").arg(parent)),
            QStringLiteral("s11;s22;root3;s34;s45"));
        // Inside the branch the sequences come out one higher than in the source: b goes from 1 to
        // 2, c from 2 to 3, d from 1 to 2. The order among siblings is kept, d now hangs below the
        // new b, and it is still hidden.
        QCOMPARE(rowsOf(book,
                     "SELECT parId || ',' || sequence || ',' || del FROM tMain WHERE id IN (" + newB + "," + newC + ","
                         + newD + ") ORDER BY value"),
            QStringLiteral("%1,2,0;%1,3,0;%2,2,1").arg(newRoot).arg(newB));
        // Every field row exists once more, under the new ids; the link text and the switched-off event unchanged.
        QCOMPARE(rowsOf(book, "SELECT count(*) FROM tString WHERE recId = " + QString::number(newRoot)),
            QStringLiteral("1"));
        QCOMPARE(
            rowsOf(book, "SELECT value FROM tLink WHERE recId = " + QString::number(newRoot)), QStringLiteral("b"));
        QCOMPARE(rowsOf(book, "SELECT value FROM tNumber WHERE recId = " + newB), QStringLiteral("12"));
        QCOMPARE(rowsOf(book, "SELECT value FROM tTags WHERE recId = " + newD), QStringLiteral("x,y"));
        // State 0 followed by the date 29.2.
        QCOMPARE(rowsOf(book, "SELECT state || eventDate FROM tEvent WHERE recId = " + newC), QStringLiteral("029.2"));
        QCOMPARE(rowsOf(book, "SELECT count(*) FROM tString"), QStringLiteral("2"));
        QCOMPARE(rowsOf(book, "SELECT count(*) FROM tEvent"), QStringLiteral("2"));
    }

    void importOfSeveralTopRecordsRenumbersTheFollowingSiblings()
    {
        const QString path = folder->file("three.kdb");
        {
            QSqlDatabase source = TestBook::create(path, QStringLiteral("three"));
            // The sequences 10, 20 and 30 leave gaps on purpose; the import has to number the
            // records anew.
            for (int sequence = 1; sequence <= 3; ++sequence)
                QVERIFY(TestBook::addRecord(source, 0, sequence * 10, QStringLiteral("t%1").arg(sequence)) > 0);
            source.close();
        }
        TestBook::drop("three");
        const qint64 parent = TestBook::addRecord(book, 0, 3, QStringLiteral("parent"));
        for (int sequence = 1; sequence <= 4; ++sequence)
            TestBook::addRecord(book, parent, sequence, QStringLiteral("s%1").arg(sequence));
        QHash<QString, QString> idMap;
        QVERIFY(bookDb::importSubtree(book, openSource(path, "three"), int(parent), 2, &idMap) > 0);
        QCOMPARE(idMap.size(), 3);
        // The three top records take 3, 4 and 5 without the gaps of their source, and the siblings
        // behind them move on by three: s3 from 3 to 6 and s4 from 4 to 7.
        QCOMPARE(
            rowsOf(book,
                QStringLiteral("SELECT value || sequence FROM tMain WHERE parId = %1 ORDER BY sequence").arg(parent)),
            QStringLiteral("s11;s22;t13;t24;t35;s36;s47"));
    }

    void failedOrEmptyImportLeavesTheTargetAsItWas()
    {
        const QString emptyPath = folder->file("empty.kdb");
        QVERIFY(TestBook::create(emptyPath, QStringLiteral("empty")).isValid());
        QHash<QString, QString> idMap;
        const QString before = rowsOf(book, "SELECT id || value || sequence FROM tMain ORDER BY id");
        // The handle that create returned is already gone, so the connection is fetched by its
        // name. A source without records gives -1, like a failure, and its connection is used up
        // all the same.
        QCOMPARE(bookDb::importSubtree(book, QSqlDatabase::database("empty"), int(e), 0, &idMap), -1);
        QVERIFY(!QSqlDatabase::contains("empty"));
        QVERIFY(idMap.isEmpty());

        const QString path = folder->file("branch.kdb");
        QCOMPARE(bookDb::exportBranch(book, path, int(root)).size(), 4);
        // The grandchild's insert is refused: nothing of the branch may stay.
        QSqlQuery query(book);
        // In SQLite, ABORT takes back only the statement that failed. The rows inserted before d
        // stay in the open transaction until the import itself rolls it back, which is what the
        // comparisons below check. Being temporary, the trigger belongs to this connection alone.
        QVERIFY(query.exec("CREATE TEMP TRIGGER refuseD BEFORE INSERT ON tMain WHEN NEW.value = 'd' "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        QCOMPARE(bookDb::importSubtree(book, openSource(path, "source"), int(e), 0, &idMap), -1);
        QVERIFY(!QSqlDatabase::contains("source"));
        QCOMPARE(rowsOf(book, "SELECT id || value || sequence FROM tMain ORDER BY id"), before);
        QCOMPARE(rowsOf(book, "SELECT count(*) FROM tString"), QStringLiteral("1"));
        QVERIFY(query.exec("DROP TRIGGER refuseD"));
        // The book is usable afterwards: no transaction was left open.
        QVERIFY(bookDb::importSubtree(book, openSource(path, "source"), int(e), 0, &idMap) > 0);
    }

    void hostileSourceCannotLoopTheImport()
    {
        // A record numbered 0 at the top is its own child; a deep chain below it must not exhaust the stack.
        const QString path = folder->file("hostile.kdb");
        constexpr int depth = 3000;
        {
            QSqlDatabase source = TestBook::create(path, QStringLiteral("hostile"));
            QSqlQuery query(source);
            QVERIFY(query.exec("INSERT INTO tMain (id, parId, sequence, value) VALUES (0, 0, 1, 'zero')"));
            QVERIFY(source.transaction());
            // The first level gets the parent 0, so it is a top record and a child of record 0 at
            // once, as record 0 is of itself. The map's size of depth + 1, or 3001, together with
            // the row count shows that each record is copied exactly once.
            qint64 parentId = 0;
            for (int level = 0; level < depth; ++level)
                parentId = TestBook::addRecord(source, parentId, 1, QStringLiteral("level"));
            QVERIFY(source.commit());
            source.close();
        }
        TestBook::drop("hostile");
        QHash<QString, QString> idMap;
        QVERIFY(bookDb::importSubtree(book, openSource(path, "hostile"), int(e), 0, &idMap) > 0);
        QCOMPARE(idMap.size(), depth + 1);
        QCOMPARE(
            rowsOf(book, "SELECT count(*) FROM tMain WHERE value IN ('zero', 'level')"), QString::number(depth + 1));
    }

    void deletionRemovesTheBranchWithItsFields()
    {
        QSqlQuery query(book);
        // Bookmarks of the branch go with it, in the same unit of work; one of a record outside stays.
        for (const qint64 marked : { b, b, e })
            QVERIFY(query.exec(QStringLiteral("INSERT INTO tBookmarks (recId) VALUES (%1)").arg(marked)));
        // An empty list is no failure: the result is empty and the caller's error text must not be
        // written to.
        QString error = QStringLiteral("untouched");
        QVERIFY(bookDb::deleteRecords(book, {}, &error).isEmpty());
        QCOMPARE(error, QStringLiteral("untouched"));
        // The root is no record: its descendants are the whole book.
        const QString everything = rowsOf(book, "SELECT id FROM tMain ORDER BY id");
        // Top records carry the parent 0, so taking "0" for a record would delete them all with
        // their branches.
        QVERIFY(bookDb::deleteRecords(book, { QStringLiteral("0"), QStringLiteral("-3") }, &error).isEmpty());
        QCOMPARE(rowsOf(book, "SELECT id FROM tMain ORDER BY id"), everything);
        QVERIFY(!bookDb::isRecord(book, 0));
        QVERIFY(bookDb::isRecord(book, root));

        // The entry that is no number is passed over and does not stop the deletion of the root's
        // branch.
        const QStringList deleted = bookDb::deleteRecords(book, { QString::number(root), "not a number" }, &error);
        QCOMPARE(deleted.size(), 4);
        // The given record comes first here, whereas exportBranch puts the root last.
        QCOMPARE(deleted.first(), QString::number(root));
        QCOMPARE(rowsOf(book, "SELECT value FROM tMain"), QStringLiteral("outside"));
        for (const QString& table : bookDb::fieldTables())
            QCOMPARE(rowsOf(book, "SELECT count(*) FROM " + table + " WHERE recId <> " + QString::number(e)),
                QStringLiteral("0"));
        QCOMPARE(rowsOf(book, "SELECT count(*) FROM tText"), QStringLiteral("1"));
        QCOMPARE(rowsOf(book, "SELECT recId FROM tBookmarks"), QString::number(e));
    }

    void failedDeletionLeavesTheBranchWhole()
    {
        QSqlQuery query(book);
        // The trigger fires for each deleted row of tTags, and the only one is the tag of d, so
        // the refusal comes from deep inside the branch. Its text must reach the caller through
        // error.
        QVERIFY(query.exec("CREATE TEMP TRIGGER refuseTags BEFORE DELETE ON tTags BEGIN SELECT RAISE(ABORT, "
                           "'tags are kept'); END"));
        const QString before = rowsOf(book, "SELECT id FROM tMain ORDER BY id");
        QString error;
        QVERIFY(bookDb::deleteRecords(book, { QString::number(root) }, &error).isEmpty());
        QVERIFY2(error.contains("tags are kept"), qPrintable(error));
        QCOMPARE(rowsOf(book, "SELECT id FROM tMain ORDER BY id"), before);
        QCOMPARE(rowsOf(book, "SELECT count(*) FROM tString"), QStringLiteral("1"));
        QVERIFY(query.exec("DROP TRIGGER refuseTags"));
        // The same connection can delete again, so the failed attempt left no transaction open.
        // The two records are b and its child d.
        QCOMPARE(bookDb::deleteRecords(book, { QString::number(b) }, &error).size(), 2);
    }

    void loopingOrDeepTreesAreWalkedSafely()
    {
        QSqlQuery query(book);
        // b and d made each other's parent: a damaged book.
        QVERIFY(query.exec(QStringLiteral("UPDATE tMain SET parId = %1 WHERE id = %2").arg(d).arg(b)));
        QStringList out;
        // The walk comes back to b through d and must end there; b itself is not listed as its own
        // descendant.
        bookDb::collectDescendants(book, QString::number(b), &out);
        QCOMPARE(out, QStringList({ QString::number(d) }));
        QVERIFY(bookDb::isInBranch(book, b, d));
        // The parents of b now lead to d and back to b and never reach the root, so the search has
        // to notice the circle to come to an answer. The branch's top is the second argument, the
        // record looked for the third.
        QVERIFY(!bookDb::isInBranch(book, root, b));
        QVERIFY(bookDb::isInBranch(book, c, c));
        QString loopError;
        QCOMPARE(bookDb::deleteRecords(book, { QString::number(b) }, &loopError),
            QStringList({ QString::number(b), QString::number(d) }));

        // One transaction for all the inserts; otherwise SQLite would commit each of the 20000 on
        // its own.
        QVERIFY(book.transaction());
        qint64 parentId = e;
        constexpr int depth = 20000;
        for (int level = 0; level < depth; ++level)
            parentId = TestBook::addRecord(book, parentId, 1, QStringLiteral("deep"));
        QVERIFY(book.commit());
        QVERIFY(bookDb::isInBranch(book, e, parentId));
        QVERIFY(!bookDb::isInBranch(book, parentId, e));
        QString error;
        // The chain of 20000 and e itself, 20001 in all; a walk that called itself for each level
        // could run out of stack here.
        QCOMPARE(bookDb::deleteRecords(book, { QString::number(e) }, &error).size(), depth + 1);
        QCOMPARE(rowsOf(book, "SELECT count(*) FROM tMain WHERE value = 'deep'"), QStringLiteral("0"));
    }

    void childIdsAndDescendantOrder()
    {
        QStringList children;
        bookDb::childIds(book, QString::number(root), &children);
        QCOMPARE(children, QStringList({ QString::number(b), QString::number(c) }));
        // This child of c is inserted before the child of d and so would come first by order of
        // insertion. The expected list has it last: b and c, then everything below b (d, d1), then
        // c1. Going level by level would give c1 before d1, and going straight down would give d
        // before c.
        const qint64 cChild = TestBook::addRecord(book, c, 1, QStringLiteral("c1"));
        const qint64 bGrand = TestBook::addRecord(book, d, 1, QStringLiteral("d1"));
        QStringList out;
        bookDb::collectDescendants(book, QString::number(root), &out);
        // A record's children first, then each child's descendants in turn.
        QCOMPARE(out,
            QStringList({ QString::number(b), QString::number(c), QString::number(d), QString::number(bGrand),
                QString::number(cChild) }));
    }
};

QTEST_GUILESS_MAIN(testBranchCopy)
#include "testBranchCopy.moc"
