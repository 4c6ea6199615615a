// Books and branches in and out of archives, headless: the description, the work folders, the export of a whole
// book from a consistent copy of its database and its import with the database checked, the schedule of the
// automatic archive, and a branch with its attachments, from and into a plain book (files in "_files") and a
// protected one (files in its database): copied in pieces, and all or nothing when the process is killed.
#include "bookstore/bookarchive.h"
#include "bookstore/bookfolder.h"
#include "storage/codecvfs.h"
#include "tests/support/archivebytes.h"
#include "tests/support/killpoint.h"
#include "tests/support/peakmemory.h"
#include "tests/support/tempbook.h"
#include "tests/support/testbook.h"
#include "tests/support/testbookshell.h"
#include "tests/support/testfiles.h"
#include <QDirIterator>
#include <QtTest>

namespace {
// Lists whatever lies below a folder, hidden entries included, as paths relative to it, with a "/"
// after folders so that a file and a folder of one name differ. A folder that does not exist gives
// an empty list as well, so comparing with an empty list does not prove that the folder is there.
QStringList tree(const QString& folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        entries << QDir(folder).relativeFilePath(path) + (QFileInfo(path).isDir() ? QStringLiteral("/") : QString());
    }
    // QDirIterator promises no order, and the callers compare whole lists. QString sorts by
    // character code, which puts "P" before "_" and "_" before "b".
    entries.sort();
    return entries;
}

// The remover that the tests hand to the archive functions. It returns false when something could
// not be removed, which the callers must be able to pass on.
bool removeTree(const QString& path)
{
    QFileInfo info(path);
    // A link has to be tested for first: removeRecursively() on its path would go through it and
    // empty the folder it points to, while removing the link leaves that folder alone.
    if (info.isSymLink())
        return QFile::remove(path);
    return QDir(path).removeRecursively();
}

const BookArchive::FolderRemover remover = &removeTree;

// Stores one attachment as a row, with the size taken from the content so that the two agree. The
// name goes in exactly as given, which the test of names such as "../../escaped.txt" depends on.
// The table "files" must exist already; false means that the insert failed.
bool addAttachmentRow(QSqlDatabase db, qint64 recId, const QString& name, const QByteArray& content)
{
    QSqlQuery query(db);
    query.prepare(
        "INSERT INTO files (recId, fileTime, fileSize, fileName, fileExt, content) VALUES (?, ?, ?, ?, ?, ?)");
    query.addBindValue(recId);
    query.addBindValue(1700000000);
    query.addBindValue(content.size());
    query.addBindValue(name);
    query.addBindValue(QFileInfo(name).suffix());
    query.addBindValue(content);
    return query.exec();
}

// Gives each attachment as "Root/root.txt=of the root", sorted by the record's text and then by
// file name. The join leaves out rows whose record does not exist. An SQL error comes back as the
// one entry, so that a failed comparison shows its text.
QStringList attachmentRows(QSqlDatabase db)
{
    QSqlQuery query(db);
    if (!query.exec("SELECT t.value, f.fileName, f.content FROM files f JOIN tMain t ON t.id = f.recId "
                    "ORDER BY t.value, f.fileName"))
        return { "<error: " + query.lastError().text() + '>' };
    QStringList rows;
    while (query.next())
        rows << query.value(0).toString() + '/' + query.value(1).toString() + '=' + query.value(2).toString();
    return rows;
}

// An archive written by hand: the magic, the name and records of the given blocks.
QByteArray archiveOf(const QList<QPair<QByteArray, QByteArray>>& blocks)
{
    QByteArray archive = ArchiveBytes::header("A");
    for (const auto& block : blocks)
        archive += ArchiveBytes::rawRecord(block.first, block.second);
    return archive;
}

// The least a description needs to be accepted: a name that is a string, and a version. Tests that
// are about the database use it so that the description cannot be what decides the result.
const QByteArray describedVersion = "{\"name\":\"A\",\"version\":\"1.0\"}";

// Takes the first entry of the column, or an empty string when the statement gives no rows, so an
// unexpected empty result fails a comparison and does not stop the program.
QString scalar(QSqlDatabase db, const QString& statement)
{
    return TestBook::column(db, statement).value(0);
}
} // namespace

// The helpers build small books, unpacked branches and archives inside the temporary folder, and
// the tests look at what is on disk afterwards. QVERIFY and QCOMPARE return from the function they
// stand in: in a void helper a failure marks the test as failed, but the calling test goes on.
// Helpers that return a value cannot use them and report trouble through their result.
class testBookArchive : public QObject
{
    Q_OBJECT

    TempFolder* folder = nullptr;
    // Made after the folder, whose path it is given, and deleted before it.
    TestBookShell* shell = nullptr;

    // One level below the temporary folder, because the archive code also writes beside the books
    // folder: "Backup" and the logs, such as "Half.log", land in the temporary folder and go with
    // it.
    QString books() const { return folder->file("Books"); }
    QString book(const QString& name) const { return books() + '/' + name; }

    // Root(Child(Grandchild)), Outside; attachments of Root, Grandchild and Outside, as a plain book keeps them
    // or in the database of a protected one.
    void makeBranchBook(const QString& name, const QString& password, qint64* root, qint64* outside)
    {
        QDir().mkpath(book(name));
        makeBranchRows(name, password, root, outside);
        // Qt wants no QSqlDatabase handle left when a connection is removed. The handle lives in
        // makeBranchRows() and is gone once that has returned, which is why the rows are made in a
        // function of their own.
        TestBook::drop("maker");
    }
    void makeBranchRows(const QString& name, const QString& password, qint64* root, qint64* outside)
    {
        // An empty password makes a plain database. Ids rise in the order in which the records are
        // added, so Outside, added last, has the highest one; branchWithAttachments() uses this to
        // tell imported records from those made here.
        QSqlDatabase db = TestBook::create(BookFolder::databasePath(book(name)), "maker", password);
        QVERIFY(db.isOpen());
        *root = TestBook::addRecord(db, 0, 1, "Root");
        const qint64 child = TestBook::addRecord(db, *root, 1, "Child");
        const qint64 grandchild = TestBook::addRecord(db, child, 1, "Grandchild");
        *outside = TestBook::addRecord(db, 0, 2, "Outside");
        QVERIFY(TestBook::addField(db, "tString", grandchild, 1, "Note", "deep"));
        const QString files = book(name) + "/_files/";
        // A plain book keeps an attachment at "_files/<record id>/<name>". The name ".deep" makes
        // the export deal with a hidden file, and the thumbnail cache lies directly in "_files",
        // where it belongs to no record and so to no branch.
        if (password.isEmpty()) {
            QVERIFY(TestFiles::write(files + QString::number(*root) + "/root.txt", "of the root"));
            QVERIFY(TestFiles::write(files + QString::number(grandchild) + "/.deep", "hidden file of the grandchild"));
            QVERIFY(TestFiles::write(files + QString::number(*outside) + "/outside.txt", "not in the branch"));
            QVERIFY(TestFiles::write(files + BookFolder::thumbnailsFile, "thumbnail cache"));
        } else {
            // The table has to be there before the rows. The grandchild's file is called
            // "deep.txt" here and ".deep" in a plain book, so a check after an import must go by
            // the kind of the source book.
            QVERIFY(bookDb::createFileTables(db));
            QVERIFY(addAttachmentRow(db, *root, "root.txt", "of the root"));
            QVERIFY(addAttachmentRow(db, grandchild, "deep.txt", "of the grandchild"));
            QVERIFY(addAttachmentRow(db, *outside, "outside.txt", "not in the branch"));
            // A working copy lies decrypted in "_files" while the book is open.
            QVERIFY(TestFiles::write(files + QString::number(*outside) + "_outside.txt", "decrypted working copy"));
        }
        db.close();
    }

    // "_import" as a branch archive leaves it: Root(Child(Grandchild)) in a plain database, a file of Root and one
    // of Grandchild in "_files", and a row of Child in the database (as an archive of a protected book has them);
    // with a large file or row of Root when asked.
    void makeUnpackedBranch(qint64 largeFileBytes = 0, qint64 largeRowBytes = 0)
    {
        // Puts the content straight into "_import", so that tests of the import depend on neither
        // packing nor unpacking. The database has no password even when the target book is
        // protected.
        const QString work = books() + "/_import";
        QVERIFY(QDir().mkpath(work));
        {
            // The block ends the life of the handle and of the query before the connection is
            // dropped below it.
            QSqlDatabase db = TestBook::create(BookFolder::databasePath(work), "unpacked");
            QVERIFY(db.isOpen());
            const qint64 root = TestBook::addRecord(db, 0, 1, "Root");
            const qint64 child = TestBook::addRecord(db, root, 1, "Child");
            const qint64 grandchild = TestBook::addRecord(db, child, 1, "Grandchild");
            QVERIFY(TestBook::addField(db, "tString", grandchild, 1, "Note", "deep"));
            // Child's attachment is a row while those of Root and Grandchild are files, so a
            // single import has to take its contents from both places.
            QVERIFY(bookDb::createFileTables(db));
            QVERIFY(addAttachmentRow(db, child, "child.txt", "row of the child"));
            const QString files = work + "/_files/";
            QVERIFY(TestFiles::write(files + QString::number(root) + "/root.txt", "file of the root"));
            QVERIFY(TestFiles::write(files + QString::number(grandchild) + "/deep.txt", "file of the grandchild"));
            if (largeFileBytes > 0) {
                // Sparse: it costs the disk nothing until it is copied.
                QFile large(files + QString::number(root) + "/large.bin");
                QVERIFY(large.open(QIODevice::WriteOnly) && large.resize(largeFileBytes));
            }
            if (largeRowBytes > 0) {
                // zeroblob() lets SQLite make the content, so the test needs no buffer of that
                // size itself. The size is bound twice because each "?" takes its own value: first
                // fileSize, then the length of the blob.
                QSqlQuery query(db);
                query.prepare("INSERT INTO files (recId, fileTime, fileSize, fileName, fileExt, content) "
                              "VALUES (?, 1, ?, 'large.bin', 'bin', zeroblob(?))");
                query.addBindValue(root);
                query.addBindValue(largeRowBytes);
                query.addBindValue(largeRowBytes);
                QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
            }
            db.close();
        }
        TestBook::drop("unpacked");
    }
    // The book "Into" that receives branches: Parent and Other, with a file of Other.
    void makeTargetBook(const QString& password)
    {
        QDir().mkpath(book("Into"));
        {
            QSqlDatabase db = TestBook::create(BookFolder::databasePath(book("Into")), "maker", password);
            QVERIFY(db.isOpen());
            // The ids are checked because other helpers have them written in: importIntoTarget()
            // imports below record 1, branchInTarget() reads the children of "1", and Other's
            // attachment is looked for under record 2.
            QCOMPARE(TestBook::addRecord(db, 0, 1, "Parent"), 1);
            QCOMPARE(TestBook::addRecord(db, 0, 2, "Other"), 2);
            if (password.isEmpty())
                QVERIFY(TestFiles::write(book("Into/_files/2/other.txt"), "of the other"));
            else
                QVERIFY(bookDb::createFileTables(db) && addAttachmentRow(db, 2, "other.txt", "of the other"));
            db.close();
        }
        TestBook::drop("maker");
    }
    // The unpacked branch into "Into" below Parent.
    BookArchive::Result importIntoTarget(const QString& password, int* newRoot, QStringList* failed)
    {
        // Stays as it is when either database does not open, so that a caller expecting Done sees
        // a failure and not a value left unset.
        BookArchive::Result result = BookArchive::Result::InsertError;
        {
            QSqlDatabase into = TestBook::connection(BookFolder::databasePath(book("Into")), "target", password);
            QSqlDatabase source = TestBook::connection(BookFolder::databasePath(books() + "/_import"), "source");
            if (into.open() && source.open()) {
                // importBranch() is given the name of this connection, and the connection no
                // longer exists when it returns, as branchWithAttachments() checks. A handle still
                // held here would leave it in use at its removal.
                source = QSqlDatabase();
                projectInfo info;
                info.recId = 1;
                info.prevSeq = 0;
                result = BookArchive::importBranch(
                    into, "source", book("Into"), books(), info, !password.isEmpty(), newRoot, failed);
            }
            into.close();
        }
        // Needed when a database did not open: importBranch() was not called then, and "source" is
        // still registered under its name.
        TestBook::drop("source");
        TestBook::drop("target");
        return result;
    }
    // What "Into" holds of a branch once it is opened again: its records below Parent, each with its
    // attachments ("Root/root.txt=file of the root"), sorted; empty when no part of it is there.
    QStringList branchInTarget(const QString& password)
    {
        // Problems are added to the list as entries of their own and not returned at once, so a
        // failed comparison shows them beside what the book does hold.
        QStringList found;
        {
            QSqlDatabase db = TestBook::connection(BookFolder::databasePath(book("Into")), "check", password);
            if (!db.open())
                return { "<no book>" };
            // Has to run before anything is read, as it does when a book is opened. After a kill
            // between the commit and the moving of the folders, the records are there and their
            // files are not yet in place; reading first would take that for a lost attachment.
            if (!BookArchive::finishBranchImport(db, book("Into")))
                found << "<left-overs not finished>";
            if (QFileInfo::exists(book("Into/_files/") + BookArchive::incomingFolder))
                found << "<incoming folder left>";
            QStringList ids;
            // Parent itself is not in the list, only what lies below it. For a book with nothing
            // imported it stays empty, and "Other has 1" is then the one entry that remains.
            collectIds(db, "1", &ids);
            for (const QString& id : ids) {
                const QString value = scalar(db, "SELECT value FROM tMain WHERE id = " + id);
                found << value;
                // Both ways of reading give entries of the same form, "Root/root.txt=file of the
                // root", so wholeBranch() serves as the expected list for plain and for protected
                // books.
                if (password.isEmpty()) {
                    const QString folder = book("Into/_files/") + id;
                    for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
                        found << value + '/' + file.fileName() + '=' + TestFiles::read(file.filePath());
                } else {
                    for (const QString& row : TestBook::column(
                             db, "SELECT fileName || '=' || CAST(content AS TEXT) FROM files WHERE recId = " + id))
                        found << value + '/' + row;
                }
            }
            // Nothing of the branch may land elsewhere: Other keeps its one file.
            found << "Other has "
                    + (password.isEmpty() ? QString::number(QDir(book("Into/_files/2")).entryList(QDir::Files).size())
                                          : scalar(db, "SELECT count(*) FROM files WHERE recId = 2"));
            db.close();
        }
        TestBook::drop("check");
        // Neither the queries nor the order in which ids are met promise an order of the text, so
        // the list is sorted here as wholeBranch() sorts its own.
        found.sort();
        return found;
    }
    // Walks down from the parent, adding each child before that child's own children. It relies on
    // parId forming a tree: records that were each other's parents would make it run without end.
    // The ids come from the database itself, so they can be joined into the statement.
    static void collectIds(QSqlDatabase db, const QString& parent, QStringList* ids)
    {
        for (const QString& id : TestBook::column(db, "SELECT id FROM tMain WHERE parId = " + parent)) {
            *ids << id;
            collectIds(db, id, ids);
        }
    }
    // What branchInTarget() gives after one complete import of makeUnpackedBranch() without a
    // large attachment: three records, an attachment for each, and the untouched Other. A change
    // to the contents written there has to be made here too.
    static QStringList wholeBranch()
    {
        QStringList whole { "Child", "Child/child.txt=row of the child", "Grandchild",
            "Grandchild/deep.txt=file of the grandchild", "Other has 1", "Root", "Root/root.txt=file of the root" };
        whole.sort();
        return whole;
    }
    // The rows of a table that runs once on a plain book and once on a protected one.
    static void plainAndProtected()
    {
        // A test that uses these rows must fetch "password". The empty string stands for a plain
        // book, and the tests derive from it whether they need encryption at all.
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << QString();
        QTest::newRow("protected") << "secret";
    }

private slots:
    // Qt Test calls this before each row of a test, not once for each function, so rows cannot see
    // each other's books and record ids start afresh.
    void init()
    {
        folder = new TempFolder;
        QDir().mkpath(books());
        shell = new TestBookShell(folder->path());
    }
    // Runs after a failed test as well. A test that stops at a failed check does not reach its own
    // resets, so hooks, thread count and waiting time are set back here; otherwise a hook or a
    // wait of 50 ms would carry over into the next test.
    void cleanup()
    {
        velkZip::setThreadCount(0);
        BookArchive::setTestHook(nullptr);
        CodecVfs::setTestHook(nullptr);
        BookArchive::setBusyWaitMs(BookArchive::defaultBusyWaitMs);
        // Some tests hold a local handle of one of these connections until they return and so
        // leave the dropping to this function. It comes before the folder is deleted, because an
        // open database file can keep its folder from being removed on some systems.
        TestBook::drop("source");
        TestBook::drop("target");
        delete shell;
        delete folder;
    }

    void descriptionIsCompactAndReadStrictly()
    {
        projectInfo info;
        info.name = "Дневник \"1\"";
        info.version = BookArchive::currentVersion;
        info.comment = "remarks";
        // The flag decides whether the comment goes in; false, as in the call below, leaves it
        // out. The keys come in alphabetical order, as QJsonObject keeps them, and the quotation
        // marks of the name are escaped.
        QCOMPARE(BookArchive::descriptionText(info, true),
            QByteArray("{\"comment\":\"remarks\",\"name\":\"Дневник \\\"1\\\"\",\"version\":\"1.0\"}"));
        QVERIFY(BookArchive::writeDescription(folder->path(), info, false));
        projectInfo read;
        bool isComplete = false;
        QVERIFY(BookArchive::readDescription(folder->path(), &read, &isComplete));
        QVERIFY(isComplete);
        QCOMPARE(read.name, info.name);
        QVERIFY(read.comment.isEmpty());

        // Two kinds of failure are told apart: the call itself succeeds when the file holds a JSON
        // object, and isComplete says whether name and version can be used. The array further down
        // is no object, so there the call fails.
        QVERIFY(TestFiles::write(folder->file("bookinfo.json"), "{\"name\":5,\"version\":\"1.0\"}"));
        QVERIFY(BookArchive::readDescription(folder->path(), &read, &isComplete));
        QVERIFY2(!isComplete, "a name that is a number is no name");
        QVERIFY(TestFiles::write(folder->file("bookinfo.json"), "[\"name\"]"));
        QVERIFY(!BookArchive::readDescription(folder->path(), &read, &isComplete));
    }

    void versionsCompareAsNumbers_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("isLater");
        QTest::newRow("same") << "1.0" << false;
        QTest::newRow("older") << "0.9" << false;
        QTest::newRow("later") << "1.5" << true;
        QTest::newRow("slightly later") << "1.1" << true;
        // Text that is no number counts as not later, so an import lets it through. The row
        // "version no number" of importRefusesDescriptionsItCannotUse() rests on the same rule.
        QTest::newRow("no number") << "beta" << false;
        QTest::newRow("integer") << "2" << true;
    }
    void versionsCompareAsNumbers()
    {
        QFETCH(QString, version);
        QFETCH(bool, isLater);
        QCOMPARE(BookArchive::isLaterVersion(version), isLater);
    }

    void namesAreCleaned()
    {
        // Eight characters are dropped without anything put in their place, so the letters around
        // them close up. The backslash stays.
        QCOMPARE(BookArchive::cleanName("a\"b/c:d*e?f<g>h|i\\j"), QStringLiteral("abcdefghi\\j"));
    }

    void workFoldersAreExactAndNeverTheBooksFolder()
    {
        // An empty path is the refusal: it comes back for a books folder that is missing or not
        // given, and for a name that is not one of the work folders. Callers have to check for it
        // before they remove anything.
        QCOMPARE(BookArchive::workFolderPath(books(), BookFolder::importFolder), books() + "/_import");
        QVERIFY(BookArchive::workFolderPath(folder->file("missing"), BookFolder::importFolder).isEmpty());
        QVERIFY(BookArchive::workFolderPath(QString(), BookFolder::exportFolder).isEmpty());
        QVERIFY(BookArchive::workFolderPath(books(), QLatin1String("Diary")).isEmpty());
        // An ordinary book beside the work folder, looked at again near the end to see that no
        // removal went beyond its target.
        QVERIFY(TestFiles::write(book("Diary/keep.txt"), "a book"));
        // Nothing is removed through a path that is not the work folder itself, however the books folder is given.
        QVERIFY(!BookArchive::renewWorkFolder(folder->file("missing"), BookFolder::importFolder, remover));
        // There is no "_import" yet, and having nothing to remove counts as success. The link made
        // below needs the name to be free.
        QVERIFY(BookArchive::removeWorkFolder(books(), BookFolder::importFolder, remover));
        QVERIFY(TestFiles::write(folder->file("elsewhere/precious.txt"), "must stay"));
        // A link now stands where the work folder belongs. The renewal has to replace the link by
        // a real folder; going through it would delete the file in "elsewhere".
        QVERIFY(QFile::link(folder->file("elsewhere"), books() + "/_import"));
        QVERIFY(BookArchive::renewWorkFolder(books(), BookFolder::importFolder, remover));
        QVERIFY(QFileInfo(books() + "/_import").isDir() && !QFileInfo(books() + "/_import").isSymLink());
        QCOMPARE(TestFiles::read(folder->file("elsewhere/precious.txt")), QByteArray("must stay"));
        QCOMPARE(TestFiles::read(book("Diary/keep.txt")), QByteArray("a book"));
        // A remover that fails leaves the folder, and the renewal says so.
        QVERIFY(TestFiles::write(books() + "/_import/old.txt", "left over"));
        QVERIFY(!BookArchive::renewWorkFolder(books(), BookFolder::importFolder, [](const QString&) { return false; }));
        QVERIFY(QFileInfo::exists(books() + "/_import/old.txt"));
    }

    void wholeBookExportThenImport()
    {
        QDir().mkpath(book("Diary"));
        {
            QSqlDatabase db = TestBook::create(BookFolder::databasePath(book("Diary")), "maker");
            QVERIFY(TestBook::addRecord(db, 0, 1, "first record") > 0);
            db.close();
        }
        TestBook::drop("maker");
        // The settings file, the working copy "1_a.txt" and the empty file beside the database are
        // here to be left out: the tree compared after unpacking holds the database, the record's
        // folder and the description, and nothing else.
        QVERIFY(TestFiles::write(book("Diary/Pelvanor1_0.ini"), "[Properties]\nType=2\nKey=secret\n"));
        QVERIFY(TestFiles::write(book("Diary/_files/1/a.txt"), "attached"));
        QVERIFY(TestFiles::write(book("Diary/_files/1/empty.txt"), QByteArray()));
        QVERIFY(TestFiles::write(book("Diary/_files/1_a.txt"), "a working copy"));
        QVERIFY(TestFiles::write(book("Diary/empty.txt"), QByteArray()));
        QVERIFY(TestFiles::write(
            book("Diary/bookinfo.json"), "{\"name\":\"Own\",\"version\":\"1.0\",\"comment\":\"mine\"}"));

        projectInfo info;
        info.name = "Exported";
        info.comment = "for a friend";
        info.version = BookArchive::currentVersion;
        info.path = folder->file("diary.tamvo");
        // Results are compared as int so that a failing comparison prints their values. The empty
        // braces stand for no progress callback; the copier of the database, left out here, is
        // then the export's own.
        QCOMPARE(int(BookArchive::exportBook(book("Diary"), info, {})), int(BookArchive::Result::Done));
        // The book's own description is as it was, under its own name.
        QCOMPARE(TestFiles::read(book("Diary/bookinfo.json")),
            QByteArray("{\"name\":\"Own\",\"version\":\"1.0\",\"comment\":\"mine\"}"));
        // The export puts its own description into the book's folder for the time of packing. A
        // file of this name still there would mean that the one set aside was not put back.
        QVERIFY(!QFileInfo::exists(book("Diary/bookinfo.json_old")));

        projectInfo described;
        QCOMPARE(int(BookArchive::unpackForImport(books(), info.path, remover, &described, {})),
            int(BookArchive::Result::Done));
        QCOMPARE(described.name, QStringLiteral("Exported"));
        QCOMPARE(described.comment, QStringLiteral("for a friend"));
        // The archive names no record of the receiving book, so recId comes back as -1. For a
        // branch the caller fills it in before importBranch(), as branchWithAttachments() does.
        QCOMPARE(described.recId, -1);
        QCOMPARE(tree(books() + "/_import"),
            QStringList({ "Pelvanor1_0.kdb", "_files/", "_files/1/", "_files/1/a.txt", "_files/1/empty.txt",
                "bookinfo.json" }));
        // An empty attachment must come back as a file of no bytes. It is a case of its own, since
        // it has no content to unpack that would cause the file to be made.
        QCOMPARE(QFileInfo(books() + "/_import/_files/1/empty.txt").size(), 0);
        // Only a free plain name becomes the book's folder.
        QCOMPARE(int(BookArchive::finishImport(books(), "diary")), int(BookArchive::Result::WorkFolderError));
        // "../Out" holds a separator and "_export" is the name of a work folder. A refused name
        // leaves "_import" where it is, without which the last call, with "Copy", would have
        // nothing to turn into a book.
        QCOMPARE(int(BookArchive::finishImport(books(), "../Out")), int(BookArchive::Result::UnusableName));
        QCOMPARE(int(BookArchive::finishImport(books(), "_export")), int(BookArchive::Result::UnusableName));
        QCOMPARE(int(BookArchive::finishImport(books(), "Copy")), int(BookArchive::Result::Done));
        QVERIFY(!QFileInfo::exists(books() + "/_import"));
        QSqlDatabase copy = TestBook::connection(BookFolder::databasePath(book("Copy")), "target");
        QVERIFY(copy.open());
        QCOMPARE(TestBook::column(copy, "SELECT value FROM tMain"), QStringList({ "first record" }));
    }

    // A kill during the first password set leaves a protected book with some attachments still in its record
    // folders until it is opened again: neither the start's archive nor an export packs them in the clear, and
    // both name them. A plain book's record folders go in as they are.
    void aProtectedBooksClearFilesStayOutOfItsArchives_data() { plainAndProtected(); }
    void aProtectedBooksClearFilesStayOutOfItsArchives()
    {
        QFETCH(QString, password);
        // Fails and does not skip: without encryption the protected rows would run on plain books
        // or not at all, and a skipped test is easily overlooked.
        if (!password.isEmpty() && !TestBook::canEncrypt(folder->path()))
            QFAIL(TestBook::notEncryptedMessage);
        QDir().mkpath(book("Half"));
        {
            QSqlDatabase db = TestBook::create(BookFolder::databasePath(book("Half")), "maker", password);
            QVERIFY(TestBook::addRecord(db, 0, 1, "first record") > 0);
            db.close();
        }
        TestBook::drop("maker");
        QVERIFY(TestFiles::write(book("Half/_files/1/clear photo.jpg"), "clear photo bytes"));
        QVERIFY(TestFiles::write(book("Half/_files/1/notes.txt"), "clear note bytes"));
        QVERIFY(TestFiles::write(book("Half/_files/1/inner/deep.txt"), "clear deep bytes"));
        QVERIFY(TestFiles::write(book("Half/_files/thumbnails.db"), "clear thumbnail bytes"));
        QVERIFY(TestFiles::write(book("Half/_files/1_notes.txt"), "clear working copy"));
        // In the order in which the archive functions report them, because the lists are compared
        // whole. The thumbnail cache and the working copy are missing on purpose: the checks below
        // want both out of a protected book's archive, but neither is named among the files left
        // out.
        const QStringList clear { "_files/1/clear photo.jpg", "_files/1/inner/deep.txt", "_files/1/notes.txt" };
        const bool isProtected = !password.isEmpty();

        // Filled by autoArchive() with the files left out, under the name of each book. The last
        // member of a scheduled book is its copier of the database; the empty one means the usual
        // way of copying.
        QHash<QString, QStringList> left;
        QCOMPARE(BookArchive::autoArchive(books(), { { "Half", BookArchive::Daily, {} } }, QDate(2024, 3, 31), &left),
            QStringList({ "Half" }));
        projectInfo info;
        info.name = "Half";
        info.version = BookArchive::currentVersion;
        info.path = folder->file("half.tamvo");
        QStringList leftOut;
        QStringList clearLeftOut;
        QCOMPARE(int(BookArchive::exportBook(book("Half"), info, {}, {}, &leftOut, &clearLeftOut)),
            int(BookArchive::Result::Done));
        // Two lists with two meanings: this one stays empty even for the protected book, whose
        // clear files are reported in clearLeftOut alone.
        QCOMPARE(leftOut, QStringList());
        QCOMPARE(clearLeftOut, isProtected ? clear : QStringList());
        QCOMPARE(left.value("Half"), isProtected ? clear : QStringList());
        if (isProtected) {
            const QByteArray log = TestFiles::read(folder->file("Half.log"));
            QVERIFY2(log.contains("!left out _files/1/clear photo.jpg"), log.constData());
        }
        // The automatic archive and the export have to follow the same rule, so both go through
        // the same checks.
        for (const QString& archive : { folder->file("Backup/Half_2024-03-31.tamvo"), info.path }) {
            QVERIFY(QDir().mkpath(folder->file("unpacked")));
            QVERIFY(velkZip::unpack(archive, folder->file("unpacked")));
            const QStringList unpacked = tree(folder->file("unpacked"));
            // The comparison covers both kinds at once: in a plain book's archive the file must be
            // there, in a protected book's it must not.
            for (const QString& file : clear)
                QVERIFY2(unpacked.contains(file) != isProtected, qPrintable(archive + ": " + file));
            QCOMPARE(unpacked.contains("_files/thumbnails.db"), !isProtected);
            QVERIFY(!unpacked.contains("_files/1_notes.txt"));
            QVERIFY(unpacked.contains("Pelvanor1_0.kdb"));
            // The next archive is unpacked into the same folder, and files left from this one
            // would be taken for its content.
            QVERIFY(QDir(folder->file("unpacked")).removeRecursively());
        }
        // Left for the book's next opening, which takes them into its tables.
        QVERIFY(QFileInfo::exists(book("Half/_files/1/clear photo.jpg")));
    }

    // The copy of the database is one long step of the engine: the export's progress hears of it from the pages
    // it writes, so that the window goes on meanwhile.
    void theDatabaseCopyReportsItsWork()
    {
        QDir().mkpath(book("Long"));
        {
            QSqlDatabase db = TestBook::create(BookFolder::databasePath(book("Long")), "maker");
            // One transaction around all inserts: without it each of them would be committed, and
            // written to the disk, on its own.
            QVERIFY(db.transaction());
            // The texts come to 91,560 bytes, which at 4096 bytes a page is more than 22 pages.
            // That leaves room above the ten that the check below asks for, and gives the progress
            // pages to be called between.
            for (int i = 0; i < 2000; ++i)
                QVERIFY(TestBook::addRecord(db, 0, i + 1, QStringLiteral("record %1 ").arg(i).repeated(4)) > 0);
            QVERIFY(db.commit());
            db.close();
        }
        TestBook::drop("maker");
        // Static because the hook has no captures and could not reach a local variable. A static
        // keeps its value from one call to the next, so it is set to 0 in a statement of its own.
        static int pagesWritten;
        pagesWritten = 0;
        CodecVfs::setTestHook([](const char* stage, int) {
            if (qstrcmp(stage, "database-write") == 0)
                ++pagesWritten;
        });
        // Each report notes how many pages had been written by then. Reports from before the
        // copying note 0, and those from the packing after it note the final number.
        QList<int> writtenAtReports;
        const BookArchive::Progress progress = [&](qint64, qint64) { writtenAtReports << pagesWritten; };
        projectInfo info;
        info.name = "Long";
        info.version = BookArchive::currentVersion;
        info.path = folder->file("long.tamvo");
        QCOMPARE(int(BookArchive::exportBook(book("Long"), info, progress)), int(BookArchive::Result::Done));
        CodecVfs::setTestHook(nullptr);
        const int copied = pagesWritten;
        QVERIFY2(copied > 10, qPrintable(QStringLiteral("%1 pages written").arg(copied)));
        // A number strictly between 0 and the final one can come only from a report made while
        // pages were still being written.
        const bool isReportedInside = std::any_of(writtenAtReports.cbegin(), writtenAtReports.cend(),
            [copied](int written) { return written > 0 && written < copied; });
        QVERIFY2(isReportedInside, "the progress was told of the work while the database was copied");
    }

    void aBookWithoutDescriptionKeepsTheNewOne()
    {
        // These bytes are no database, and the export still ends with Done. Whether the content
        // can be opened as a book is checked at the import, as importChecksTheDatabase() shows.
        QVERIFY(TestFiles::write(book("Plain/Pelvanor1_0.kdb"), "database bytes"));
        projectInfo info;
        info.name = "Plain";
        info.version = BookArchive::currentVersion;
        info.path = folder->file("plain.tamvo");
        QCOMPARE(int(BookArchive::exportBook(book("Plain"), info, {})), int(BookArchive::Result::Done));
        // The book had no description to put back, so the one written for the archive stays,
        // comment included, since the flag is true.
        QCOMPARE(TestFiles::read(book("Plain/bookinfo.json")), BookArchive::descriptionText(info, true));
        // A failed export (the archive's place is a folder) leaves no archive and the description restored.
        QVERIFY(QDir().mkpath(folder->file("taken.tamvo")));
        info.path = folder->file("taken.tamvo");
        QCOMPARE(int(BookArchive::exportBook(book("Plain"), info, {})), int(BookArchive::Result::PackError));
        QVERIFY(!QFileInfo::exists(book("Plain/bookinfo.json_old")));
        QCOMPARE(TestFiles::read(book("Plain/bookinfo.json")), BookArchive::descriptionText(info, true));
        // The pattern ends in "*" so that an unfinished archive under a longer name beside the
        // target would be found too. The one entry expected is the folder that stands in the way.
        QCOMPARE(QDir(folder->path()).entryList({ "taken.tamvo*" }, QDir::AllEntries), QStringList({ "taken.tamvo" }));
    }

    void importRefusesDescriptionsItCannotUse_data()
    {
        QTest::addColumn<QByteArray>("description");
        QTest::addColumn<int>("result");
        QTest::newRow("later version") << QByteArray("{\"name\":\"A\",\"version\":\"1.5\"}")
                                       << int(BookArchive::Result::LaterVersion);
        QTest::newRow("no version") << QByteArray("{\"name\":\"A\"}") << int(BookArchive::Result::DescriptionMissing);
        QTest::newRow("name a number") << QByteArray("{\"name\":1,\"version\":\"1.0\"}")
                                       << int(BookArchive::Result::DescriptionMissing);
        // An empty description means that the test writes no bookinfo.json at all, which has the
        // same result as one without a usable name or version.
        QTest::newRow("none") << QByteArray() << int(BookArchive::Result::DescriptionMissing);
        QTest::newRow("older version") << QByteArray("{\"name\":\"A\",\"version\":\"0.9\"}")
                                       << int(BookArchive::Result::Done);
        QTest::newRow("version no number")
            << QByteArray("{\"name\":\"A\",\"version\":\"x\"}") << int(BookArchive::Result::Done);
    }
    void importRefusesDescriptionsItCannotUse()
    {
        QFETCH(QByteArray, description);
        QFETCH(int, result);
        QDir().mkpath(folder->file("source"));
        // A real database, because unpackForImport() checks that as well: with any other bytes the
        // rows that expect Done would end with NotABookDatabase.
        QVERIFY(TestBook::create(folder->file("source/Pelvanor1_0.kdb"), "maker").isValid());
        TestBook::drop("maker");
        if (!description.isEmpty())
            QVERIFY(TestFiles::write(folder->file("source/bookinfo.json"), description));
        QVERIFY(velkZip().pack(folder->file("source"), folder->file("a.tamvo"), "A"));
        projectInfo described;
        QCOMPARE(int(BookArchive::unpackForImport(books(), folder->file("a.tamvo"), remover, &described, {})), result);
        // The file breaks off right after its beginning. That is a failure of the archive itself
        // and must not be reported as a missing description, whatever the row before it expected.
        QVERIFY(TestFiles::write(folder->file("broken.tamvo"), "Pelvanor010\x05\x00\x00\x00Na"));
        QCOMPARE(int(BookArchive::unpackForImport(books(), folder->file("broken.tamvo"), remover, &described, {})),
            int(BookArchive::Result::UnpackError));
    }

    void scheduleTable_data()
    {
        QTest::addColumn<int>("schedule");
        QTest::addColumn<int>("daysSinceNewest");
        QTest::addColumn<bool>("isDue");
        // The rows stand on both sides of each limit: one day for 1, seven for 2, thirty for 3. A
        // schedule of 0 and a value without a meaning are never due, even after 400 days.
        QTest::newRow("daily, yesterday") << 1 << 1 << true;
        QTest::newRow("daily, today") << 1 << 0 << false;
        QTest::newRow("weekly, 6 days") << 2 << 6 << false;
        QTest::newRow("weekly, 7 days") << 2 << 7 << true;
        QTest::newRow("monthly, 29 days") << 3 << 29 << false;
        QTest::newRow("monthly, 30 days") << 3 << 30 << true;
        QTest::newRow("never") << 0 << 400 << false;
        QTest::newRow("unknown value") << 7 << 400 << false;
    }
    void scheduleTable()
    {
        QFETCH(int, schedule);
        QFETCH(int, daysSinceNewest);
        QFETCH(bool, isDue);
        const QDate today(2024, 3, 31);
        // Counted back from 31 March 2024: thirty days give 1 March, which makes a monthly archive
        // due, and twenty-nine give 2 March, which does not.
        QCOMPARE(BookArchive::isBackupDue(schedule, today.addDays(-daysSinceNewest), today), isDue);
    }

    void newestBackupDateReadsOnlyThisBooksNames()
    {
        const QString backup = BookArchive::backupFolderPath(books());
        QCOMPARE(backup, folder->file("Backup"));
        // For "Diary" the newest is 1 February: name and extension match in any case. The file of
        // 1 March belongs to "Diary_old", although its name begins the same way, and neither
        // "not-a-date" nor month 13 can be read as a date.
        for (const char* name : { "Diary_2024-01-05.tamvo", "diary_2024-02-01.TAMVO", "Diary_old_2024-03-01.tamvo",
                 "Diary_not-a-date.tamvo", "Diary_2024-13-01.tamvo", "Other_2024-03-20.tamvo", "D*_2024-03-25.tamvo" })
            QVERIFY(TestFiles::write(backup + '/' + name, "x"));
        QCOMPARE(BookArchive::newestBackupDate(backup, "Diary"), QDate(2024, 2, 1));
        QCOMPARE(BookArchive::newestBackupDate(backup, "Diary_old"), QDate(2024, 3, 1));
        // A name with wildcard characters matches only itself.
        QCOMPARE(BookArchive::newestBackupDate(backup, "D*"), QDate(2024, 3, 25));
        // Without an archive the answer is a date far in the past and not an invalid one, so a
        // book that was never archived is due under each of the three schedules.
        QCOMPARE(BookArchive::newestBackupDate(backup, "Missing"), QDate(2000, 1, 1));
        QCOMPARE(BookArchive::backupFileName("Diary", QDate(2024, 3, 9)), QStringLiteral("Diary_2024-03-09.tamvo"));
    }

    void autoArchiveOncePerDueDay()
    {
        QVERIFY(TestFiles::write(book("Daily/Pelvanor1_0.kdb"), "daily"));
        QVERIFY(TestFiles::write(book("Weekly/Pelvanor1_0.kdb"), "weekly"));
        QVERIFY(TestFiles::write(book("Never/Pelvanor1_0.kdb"), "never"));
        // Nothing due: no backup folder is made.
        QCOMPARE(
            BookArchive::autoArchive(this->books(), { { "Never", BookArchive::NoArchive, {} } }, QDate(2024, 3, 31)),
            QStringList());
        QVERIFY(!QFileInfo::exists(folder->file("Backup")));
        // Four days old on 31 March, so the weekly book is not yet due. Three days later it is
        // seven days old, and the third call below archives it.
        QVERIFY(TestFiles::write(folder->file("Backup/Weekly_2024-03-27.tamvo"), "four days old"));
        // "Gone" is due by its schedule but has no folder. It is passed over without stopping the
        // others and does not appear among the names returned.
        const QList<BookArchive::ScheduledBook> books { { "Daily", BookArchive::Daily, {} },
            { "Weekly", BookArchive::Weekly, {} }, { "Never", BookArchive::NoArchive, {} },
            { "Gone", BookArchive::Daily, {} } };
        const QDate today(2024, 3, 31);
        QCOMPARE(BookArchive::autoArchive(this->books(), books, today), QStringList({ "Daily" }));
        // The archive made by the call before carries today's date, so on the same day nothing is
        // due again. The files in "Backup" are the record of what was done.
        QCOMPARE(BookArchive::autoArchive(this->books(), books, today), QStringList());
        QCOMPARE(BookArchive::autoArchive(this->books(), books, today.addDays(3)), QStringList({ "Daily", "Weekly" }));
        // A folder the catalogue never lists as a book is not archived either.
        QVERIFY(TestFiles::write(book(".Hidden/Pelvanor1_0.kdb"), "hidden"));
        QCOMPARE(
            BookArchive::autoArchive(this->books(), { { ".Hidden", BookArchive::Daily, {} } }, today), QStringList());
        QVERIFY2(!QFileInfo::exists(this->books() + "/_export"), "the copy of the database goes with its archive");
        QCOMPARE(QDir(folder->file("Backup")).entryList(QDir::Files, QDir::Name),
            QStringList({ "Daily_2024-03-31.tamvo", "Daily_2024-04-03.tamvo", "Weekly_2024-03-27.tamvo",
                "Weekly_2024-04-03.tamvo" }));
        // A book without description gets one with its name and version.
        QCOMPARE(TestFiles::read(book("Daily/bookinfo.json")), QByteArray("{\"name\":\"Daily\",\"version\":\"1.0\"}"));
        // A description is written only for a book that is archived, so this one's folder stays as
        // it was.
        QVERIFY(!QFileInfo::exists(book("Never/bookinfo.json")));
    }

    // A database of 2 GiB or more cannot go into an archive: neither an export nor the automatic archive packs the
    // book without it, and no copy of it stays behind.
    void aDatabaseAnArchiveCannotHoldPacksNothing()
    {
        QVERIFY(TestFiles::write(book("Vast/Pelvanor1_0.kdb"), "vast"));
        // The copy as large as an archive cannot hold, sparse.
        const BookArchive::DatabaseCopier vastCopy = [](const QString&, const QString& copyPath) {
            // Exactly the limit, not one byte more: a file of this size is already too large.
            // resize() on a new file sets the length without writing content.
            QFile copy(copyPath);
            return copy.open(QIODevice::WriteOnly) && copy.resize(velkZip::fileSizeLimit)
                ? BookArchive::Result::Done
                : BookArchive::Result::PackError;
        };
        projectInfo info;
        info.name = "Vast";
        info.version = BookArchive::currentVersion;
        info.path = folder->file("vast.tamvo");
        QStringList leftOut;
        // The copier takes the place of the export's own copying, so the test gets an oversized
        // copy from a book of four bytes.
        QCOMPARE(int(BookArchive::exportBook(book("Vast"), info, {}, vastCopy, &leftOut)),
            int(BookArchive::Result::DatabaseTooLarge));
        QVERIFY(!QFileInfo::exists(info.path));
        QVERIFY(!QFileInfo::exists(books() + "/_export"));
        QHash<QString, QStringList> left;
        QCOMPARE(
            BookArchive::autoArchive(books(), { { "Vast", BookArchive::Daily, vastCopy } }, QDate(2024, 3, 31), &left),
            QStringList());
        // The map names files left out of archives that were made. A book that was not archived at
        // all has no entry; its reason is in the log.
        QVERIFY(left.isEmpty());
        QCOMPARE(QDir(folder->file("Backup")).entryList(QDir::Files), QStringList());
        QVERIFY(!QFileInfo::exists(books() + "/_export"));
        QVERIFY(TestFiles::read(folder->file("Vast.log")).contains("!database too large"));
    }

    // A book whose database another connection is writing, with some of its changes already in the file and
    // the rest in that connection's journal: the export waits for a state of its own or says the book is busy,
    // never packs the file half changed, and leaves the writer's lock alone.
    void exportCopiesTheDatabaseWhileItIsWritten_data() { plainAndProtected(); }
    void exportCopiesTheDatabaseWhileItIsWritten()
    {
        QFETCH(QString, password);
        if (!password.isEmpty() && !TestBook::canEncrypt(folder->path()))
            QFAIL(TestBook::notEncryptedMessage);
        // Enough records for the changed pages to outgrow the small cache set below, which forces
        // some of them into the file before the commit.
        constexpr int records = 3000;
        QDir().mkpath(book("Busy"));
        projectInfo info;
        info.name = "Busy";
        info.version = BookArchive::currentVersion;
        info.path = folder->file("busy.tamvo");
        // Unpacks the archive and sums it up in one line: the integrity check, the number of
        // records and how many begin with "changed". For 3000 records "ok 3000:0" is the state
        // before the change and "ok 3000:3000" the one after it; any other number means a mixture.
        // LIKE gives 0 or 1, so the sum counts the matches.
        const auto archivedState = [&]() -> QString {
            const QString look = folder->file("look");
            QDir(look).removeRecursively();
            QDir().mkpath(look);
            if (!velkZip::unpack(info.path, look))
                return "<no archive>";
            QString state = "<does not open>";
            {
                QSqlDatabase copy = TestBook::connection(BookFolder::databasePath(look), "copy", password);
                if (copy.open())
                    state = scalar(copy, "PRAGMA integrity_check") + ' '
                        + scalar(copy, "SELECT count(*) || ':' || sum(value LIKE 'changed%') FROM tMain");
                copy.close();
            }
            TestBook::drop("copy");
            return state;
        };
        {
            QSqlDatabase writer = TestBook::create(BookFolder::databasePath(book("Busy")), "writer", password);
            QVERIFY(writer.isOpen());
            QVERIFY(writer.transaction());
            for (int i = 0; i < records; ++i)
                QVERIFY(TestBook::addRecord(writer, 0, i + 1, QStringLiteral("original %1").arg(i)) > 0);
            QVERIFY(writer.commit());
            QSqlQuery change(writer);
            // A small cache makes the engine write changed pages into the file before the commit.
            QVERIFY(change.exec("PRAGMA cache_size = 5"));
            QVERIFY(change.exec("BEGIN"));
            QVERIFY(change.exec("UPDATE tMain SET value = 'changed ' || value || ' and some more text'"));
            // Makes sure of the situation the test is about: with no journal on disk the update
            // has not begun to write, and the export below would meet a book at rest.
            QVERIFY2(QFileInfo::exists(BookFolder::databasePath(book("Busy")) + "-journal"), "nothing was written yet");

            // The writer does not commit while the export runs, so waiting longer could not help.
            // The short time keeps the test quick, and cleanup() restores the default.
            BookArchive::setBusyWaitMs(50);
            const BookArchive::Result whileWritten = BookArchive::exportBook(book("Busy"), info, {});
            // Either outcome is right. If the export succeeds, the archive has to hold the state
            // before the change, since nothing has been committed; if it reports the book as busy,
            // there must be no archive.
            if (whileWritten == BookArchive::Result::Done) {
                const QString state = archivedState();
                QVERIFY2(
                    state == QStringLiteral("ok %1:0").arg(records), qPrintable("a torn copy was packed: " + state));
            } else {
                QCOMPARE(int(whileWritten), int(BookArchive::Result::BookBusy));
                QVERIFY(!QFileInfo::exists(info.path));
            }
            // Closing a file can cost a process its locks on that file on POSIX systems, and the
            // export has just worked on the writer's file in the same process. The writer must
            // still be able to finish its transaction.
            QVERIFY2(change.exec("COMMIT"), qPrintable(change.lastError().text()));
            change.finish();
            writer.close();
        }
        TestBook::drop("writer");

        QCOMPARE(int(BookArchive::exportBook(book("Busy"), info, {})), int(BookArchive::Result::Done));
        // arg() replaces each occurrence of the marker, so one value gives "ok 3000:3000": all
        // records are there and all are changed.
        QCOMPARE(archivedState(), QStringLiteral("ok %1:%1").arg(records));
        QVERIFY(!QFileInfo::exists(books() + "/_export"));
        if (!password.isEmpty()) {
            // The stored pages themselves, as encrypted as the book: no clear copy of it was made.
            QCOMPARE(TestFiles::read(folder->file("look/Pelvanor1_0.kdb")),
                TestFiles::read(BookFolder::databasePath(book("Busy"))));
        }
    }

    // A connection that holds its book for itself alone, as a host's does, copies it between two of its
    // transactions: the copy is whole, as encrypted as the book under the book's password, and the connection
    // keeps its hold. Inside a transaction it copies nothing.
    void aHeldBookIsCopiedThroughItsOwnConnection_data() { plainAndProtected(); }
    void aHeldBookIsCopiedThroughItsOwnConnection()
    {
        QFETCH(QString, password);
        if (!password.isEmpty() && !TestBook::canEncrypt(folder->path()))
            QFAIL(TestBook::notEncryptedMessage);
        QDir().mkpath(book("Held"));
        const QString database = BookFolder::databasePath(book("Held"));
        const QString copy = folder->file("held-copy.kdb");
        // Opens the copy with the book's own password, so a copy that was stored under another
        // one, or under none, does not give "ok".
        const auto copiedState = [&]() -> QString {
            QString state = "<does not open>";
            {
                QSqlDatabase db = TestBook::connection(copy, "copy", password);
                if (db.open())
                    state = scalar(db, "PRAGMA integrity_check") + ' ' + scalar(db, "SELECT count(*) FROM tMain");
                db.close();
            }
            TestBook::drop("copy");
            return state;
        };
        // Finds out from outside: a second connection tries to read, and its failure is the sign
        // that the book is held. It has to be closed and dropped again, or it would get in the way
        // of the holder itself.
        const auto isHeld = [&] {
            bool isRead = false;
            {
                QSqlDatabase other = TestBook::connection(database, "other", password);
                // Has to be set before open(), which is when Qt reads the options. Without it the
                // refused read would wait for the driver's far longer default time.
                other.setConnectOptions("QSQLITE_BUSY_TIMEOUT=50");
                QSqlQuery read(other);
                isRead = other.open() && read.exec("SELECT count(*) FROM tMain");
                read.finish();
                other.close();
            }
            TestBook::drop("other");
            return !isRead;
        };
        {
            QSqlDatabase holder = TestBook::create(database, "holder", password);
            QVERIFY(holder.isOpen());
            for (int i = 1; i <= 20; ++i)
                QVERIFY(TestBook::addRecord(holder, 0, i, QStringLiteral("clear text %1").arg(i)) > 0);
            QSqlQuery hold(holder);
            QVERIFY(hold.exec("PRAGMA locking_mode = EXCLUSIVE"));
            QVERIFY(hold.exec("BEGIN EXCLUSIVE"));
            QVERIFY(hold.exec("COMMIT"));
            QVERIFY(isHeld());

            // Within a transaction the copy would include a change not yet committed, so it is
            // refused with BookBusy and no file is begun.
            QVERIFY(hold.exec("BEGIN"));
            QVERIFY(TestBook::addRecord(holder, 0, 21, "not yet committed") > 0);
            QCOMPARE(int(BookArchive::copyHeldDatabase(holder, copy)), int(BookArchive::Result::BookBusy));
            QVERIFY(!QFileInfo::exists(copy));
            QVERIFY(hold.exec("COMMIT"));

            QCOMPARE(int(BookArchive::copyHeldDatabase(holder, copy)), int(BookArchive::Result::Done));
            // The twenty records from the loop and the one committed after the refused attempt.
            QCOMPARE(copiedState(), QStringLiteral("ok 21"));
            const QByteArray stored = TestFiles::read(copy);
            // A plain SQLite file starts with this text and holds the records' texts readably. In
            // the protected copy neither may be found, which shows that no decrypted copy was
            // made.
            QCOMPARE(stored.startsWith("SQLite format 3"), password.isEmpty());
            QCOMPARE(stored.contains("clear text"), password.isEmpty());
            QVERIFY2(isHeld(), "the copy let the holder's hold go");
            hold.finish();
            holder.close();
        }
        TestBook::drop("holder");
    }

    // The window lets timers through while it shows an export's progress, so the automatic archive may run
    // inside an export: each keeps its own copy of a database, and both archives come out whole.
    void anAutomaticArchiveInsideAnExportLeavesItWhole_data()
    {
        QTest::addColumn<bool>("isBranch");
        QTest::newRow("book export") << false;
        QTest::newRow("branch export") << true;
    }
    void anAutomaticArchiveInsideAnExportLeavesItWhole()
    {
        QFETCH(bool, isBranch);
        qint64 root = -1, outside = -1;
        makeBranchBook("From", QString(), &root, &outside);
        // Large enough that its packing reports progress more than once.
        QVERIFY(TestFiles::write(
            book("From/_files/") + QString::number(root) + "/large.bin", QByteArray(3 * velkZip::pieceBytes, 'l')));
        // A second book for the automatic archive, without any records, so that its database
        // cannot be mistaken for that of the exported one.
        QDir().mkpath(book("Daily"));
        QVERIFY(TestBook::create(BookFolder::databasePath(book("Daily")), "maker").isValid());
        TestBook::drop("maker");
        const QDate today(2024, 3, 31);
        // One thread: the archive runs after the first file is written, before the others are read.
        velkZip::setThreadCount(1);
        QStringList archived;
        // Runs the automatic archive from inside the export, as a timer would. The list is no
        // longer empty once "Daily" has been archived, so later reports do not start it again.
        const BookArchive::Progress progress = [&](qint64, qint64) {
            if (archived.isEmpty())
                archived = BookArchive::autoArchive(books(), { { "Daily", BookArchive::Daily, {} } }, today);
        };
        projectInfo info;
        info.name = "Root";
        info.version = BookArchive::currentVersion;
        info.recId = int(root);
        info.path = folder->file("export.tamvo");
        if (isBranch) {
            QSqlDatabase from = TestBook::connection(BookFolder::databasePath(book("From")), "source");
            QVERIFY(from.open());
            QCOMPARE(int(BookArchive::exportBranch(from, book("From"), books(), info, false, remover, progress)),
                int(BookArchive::Result::Done));
            from.close();
            TestBook::drop("source");
        } else {
            QCOMPARE(int(BookArchive::exportBook(book("From"), info, progress)), int(BookArchive::Result::Done));
        }
        // Shows that the progress was called and the archive did run inside the export; otherwise
        // the checks below would say nothing about the two together.
        QCOMPARE(archived, QStringList({ "Daily" }));
        QVERIFY(!QFileInfo::exists(books() + "/_export"));
        QVERIFY(QDir().mkpath(folder->file("look")));
        QVERIFY(velkZip::unpack(info.path, folder->file("look")));
        QSqlDatabase look = TestBook::connection(BookFolder::databasePath(folder->file("look")), "copy");
        QVERIFY(look.open());
        // "Daily" has no records at all, so finding Grandchild shows that the archive holds the
        // exported book's database and not the copy made in between.
        QCOMPARE(scalar(look, "SELECT count(*) FROM tMain WHERE value = 'Grandchild'"), QStringLiteral("1"));
        look.close();
        TestBook::drop("copy");
        QCOMPARE(QFileInfo(folder->file("look/_files/") + QString::number(root) + "/large.bin").size(),
            qint64(3 * velkZip::pieceBytes));
        QVERIFY(QFileInfo(BookArchive::backupFolderPath(books()) + "/Daily_2024-03-31.tamvo").size() > 0);
    }

    // The database an archive brings must be one a book opens from before the book is listed.
    void importChecksTheDatabase_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("result");
        const int done = int(BookArchive::Result::Done);
        const int notABook = int(BookArchive::Result::NotABookDatabase);
        QTest::newRow("plain book") << "plain" << done;
        QTest::newRow("protected book") << "protected" << done;
        QTest::newRow("text") << "text" << notABook;
        QTest::newRow("whole pages of one byte") << "pages" << notABook;
        QTest::newRow("protected, cut short") << "cut" << notABook;
        QTest::newRow("plain, damaged pages") << "damaged" << notABook;
        QTest::newRow("no database") << "none" << notABook;
    }
    void importChecksTheDatabase()
    {
        QFETCH(QString, kind);
        QFETCH(int, result);
        const bool isProtected = kind == "protected" || kind == "cut";
        if (isProtected && !TestBook::canEncrypt(folder->path()))
            QFAIL(TestBook::notEncryptedMessage);
        const QString source = folder->file("source");
        const QString database = BookFolder::databasePath(source);
        // A complete description, so the result depends on the database alone.
        QVERIFY(TestFiles::write(source + "/bookinfo.json", describedVersion));
        if (kind == "text") {
            QVERIFY(TestFiles::write(database, "these bytes are no database of any kind"));
        } else if (kind == "pages") {
            QVERIFY(TestFiles::write(database, QByteArray(4 * 4096, 'x')));
        } else if (kind != "none") {
            {
                QSqlDatabase db = TestBook::create(database, "maker", isProtected ? "secret" : QString());
                QVERIFY(db.isOpen());
                QVERIFY(db.transaction());
                // Enough text to fill pages beyond the first, which the row with damaged pages
                // needs.
                for (int i = 0; i < 500; ++i)
                    QVERIFY(
                        TestBook::addRecord(db, 0, i + 1, QStringLiteral("record %1 with a longer text").arg(i)) > 0);
                QVERIFY(db.commit());
                db.close();
            }
            TestBook::drop("maker");
            QFile file(database);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // unpackForImport() is given no password, so it has to notice the missing end without
            // decrypting anything. With 100 bytes gone the file no longer consists of whole pages.
            if (kind == "cut")
                QVERIFY(file.resize(file.size() - 100));
            if (kind == "damaged") {
                // Every page after the first with a header no page has.
                for (qint64 page = 4096; page < file.size(); page += 4096) {
                    // Eight bytes at the start of each page are overwritten, from offset 4096 on.
                    // The first page stays good, so the file still looks like a database, and the
                    // damage shows only when the other pages are examined.
                    QVERIFY(file.seek(page));
                    file.write(QByteArray(8, '\xee'));
                }
            }
        }
        QVERIFY(velkZip().pack(source, folder->file("a.tamvo"), "A"));
        projectInfo described;
        QCOMPARE(int(BookArchive::unpackForImport(books(), folder->file("a.tamvo"), remover, &described, {})), result);
        // The caller's description is filled in only when the whole import check has succeeded, so
        // a refused archive cannot be shown under its name by mistake.
        QCOMPARE(described.name.isEmpty(), result != int(BookArchive::Result::Done));
    }

    // A damaged database block fails the import by name and leaves no database, empty or not, behind.
    void aDamagedDatabaseBlockImportsNothing()
    {
        QDir().mkpath(folder->file("source"));
        QVERIFY(TestBook::create(folder->file("source/Pelvanor1_0.kdb"), "maker").isValid());
        TestBook::drop("maker");
        // qCompress() puts the expected length in front of the compressed data. The damage goes
        // into the middle, so the block begins like a good one and fails when it is expanded.
        QByteArray block = qCompress(TestFiles::read(folder->file("source/Pelvanor1_0.kdb")), 9);
        // XOR with a value other than 0 changes each of the sixteen bytes for certain, whatever
        // stood there.
        for (int i = block.size() / 2; i < block.size() / 2 + 16; ++i)
            block[i] = char(block[i] ^ 0x5a);
        QVERIFY(TestFiles::write(folder->file("damaged.tamvo"),
            archiveOf({ { "bookinfo.json", qCompress(describedVersion, 9) }, { "Pelvanor1_0.kdb", block } })));
        projectInfo described;
        QString entry;
        QCOMPARE(
            int(BookArchive::unpackForImport(books(), folder->file("damaged.tamvo"), remover, &described, {}, &entry)),
            int(BookArchive::Result::DamagedEntry));
        QCOMPARE(entry, QStringLiteral("Pelvanor1_0.kdb"));
        // The description comes first in the archive and is undamaged, yet it must not stay in
        // "_import" either: a failed import leaves the folder empty.
        QCOMPARE(tree(books() + "/_import"), QStringList());
    }

    void finishImportTakesOnlyNamesTheCatalogueLists_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("result");
        const int unusable = int(BookArchive::Result::UnusableName);
        QTest::newRow("leading dot") << ".hidden" << unusable;
        QTest::newRow("tab") << "two\twords" << unusable;
        QTest::newRow("bell") << "ring\x07" << unusable;
        QTest::newRow("line break") << "two\nlines" << unusable;
        QTest::newRow("separator") << "a/b" << unusable;
        QTest::newRow("colon") << "a:b" << unusable;
        QTest::newRow("work folder") << "_export" << unusable;
        QTest::newRow("empty") << "" << unusable;
        // Longer than the 255 units that common file systems allow for one name, so it is refused
        // before a rename is tried.
        QTest::newRow("too long") << QString(300, 'n') << unusable;
        // A different result from the rows above: the name itself would do, but "Diary" exists,
        // and names that differ only in case count as the same.
        QTest::newRow("taken in another case") << "diary" << int(BookArchive::Result::WorkFolderError);
        // Letters outside ASCII, a space and a semicolon are allowed.
        QTest::newRow("usable") << "Копия; 2" << int(BookArchive::Result::Done);
    }
    void finishImportTakesOnlyNamesTheCatalogueLists()
    {
        QFETCH(QString, name);
        QFETCH(int, result);
        QVERIFY(QDir().mkpath(book("Diary")));
        // The content does not matter here: finishImport() goes by the name and moves the folder,
        // and the checking of the database belongs to unpackForImport().
        QVERIFY(TestFiles::write(books() + "/_import/Pelvanor1_0.kdb", "unpacked"));
        QCOMPARE(int(BookArchive::finishImport(books(), name)), result);
        // After a refusal the unpacked book has to stay, so that another name can be tried without
        // unpacking again. After success the folder has become the book and is gone from here.
        QCOMPARE(QFileInfo::exists(books() + "/_import"), result != int(BookArchive::Result::Done));
    }

    // However large the attachments, the import holds pieces of them only: from files or rows of the archive,
    // into files or rows of the book.
    void branchImportCopiesContentsInPieces_data()
    {
        QTest::addColumn<bool>("fromRow");
        QTest::addColumn<QString>("password");
        QTest::newRow("file into a plain book") << false << QString();
        QTest::newRow("row into a plain book") << true << QString();
        QTest::newRow("file into a protected book") << false << "into";
        QTest::newRow("row into a protected book") << true << "into";
    }
    void branchImportCopiesContentsInPieces()
    {
        QFETCH(bool, fromRow);
        QFETCH(QString, password);
        if (!password.isEmpty() && !TestBook::canEncrypt(folder->path()))
            QFAIL(TestBook::notEncryptedMessage);
        constexpr qint64 large = 64 * 1024 * 1024;
        makeTargetBook(password);
        // The large content is either a file or a row, never both, so each run measures one way of
        // copying.
        makeUnpackedBranch(fromRow ? 0 : large, fromRow ? large : 0);
        int newRoot = -1;
        QStringList failed;
        PeakMemory::reset();
        // Read after the books have been made, so the memory their making took is not counted as
        // the import's. A value of 0 would mean that nothing can be measured, and the check below
        // would pass without meaning.
        const qint64 before = PeakMemory::residentBytes();
        QVERIFY(before > 0);
        QCOMPARE(int(importIntoTarget(password, &newRoot, &failed)), int(BookArchive::Result::Done));
        const qint64 grown = PeakMemory::residentBytes() - before;
        // The attachment has 64 MiB, so holding it whole even once would go beyond the 24 MiB
        // allowed. The allowance leaves room for the pieces and the database's cache.
        QVERIFY2(grown < 24 * 1024 * 1024,
            qPrintable(QStringLiteral("the import of a 64 MiB attachment took %1 MiB").arg(grown >> 20)));
        if (password.isEmpty()) {
            QCOMPARE(QFileInfo(book("Into/_files/") + QString::number(newRoot) + "/large.bin").size(), large);
        } else {
            QSqlDatabase into = TestBook::connection(BookFolder::databasePath(book("Into")), "target", password);
            QVERIFY(into.open());
            // Compares the length of the stored content and the size noted beside it, both of
            // which have to be 67,108,864.
            QCOMPARE(
                scalar(into,
                    "SELECT length(content) || ':' || fileSize FROM files WHERE fileName = 'large.bin' AND recId = "
                        + QString::number(newRoot)),
                QStringLiteral("%1:%1").arg(large));
            into.close();
        }
    }

    // A branch import killed at any point leaves the book with the whole branch, every attachment in place, or
    // with nothing of it, once the book is opened again.
    void aKilledBranchImportLeavesAllOrNothing_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("stage");
        QTest::addColumn<int>("count");
        // "none", "whole", or "either" where the kill may come before or after the commit.
        QTest::addColumn<QString>("expected");
        for (const QString& password : { QString(), QStringLiteral("into") }) {
            const QByteArray kind = password.isEmpty() ? "plain: " : "protected: ";
            QTest::newRow(QByteArray(kind + "first attachment copied").constData())
                << password << QByteArray("branch-staged") << 1 << "none";
            QTest::newRow(QByteArray(kind + "not killed").constData()) << password << QByteArray() << 0 << "whole";
            // Different numbers of written pages put the kill at different places within the
            // transaction. Where the commit falls among them is not fixed, hence "either".
            for (int writes : { 1, 4, 7, 12 })
                QTest::newRow(QByteArray(kind + "page " + QByteArray::number(writes) + " written").constData())
                    << password << QByteArray("database-write") << writes << "either";
        }
        // These stages exist for a plain book, whose attachments are folders to be moved into
        // place after the commit; a protected book's go into the database together with the
        // records. The expected results show the order: before the commit nothing remains, after
        // it the import is completed at the next opening.
        QTest::newRow("plain: manifest written") << QString() << QByteArray("branch-manifest") << 0 << "none";
        QTest::newRow("plain: committed") << QString() << QByteArray("branch-committed") << 0 << "whole";
        QTest::newRow("plain: first folder moved") << QString() << QByteArray("branch-moved") << 1 << "whole";
    }
    void aKilledBranchImportLeavesAllOrNothing()
    {
        QFETCH(QString, password);
        QFETCH(QByteArray, stage);
        QFETCH(int, count);
        QFETCH(QString, expected);
        if (!password.isEmpty() && !TestBook::canEncrypt(folder->path()))
            QFAIL(TestBook::notEncryptedMessage);
        makeTargetBook(password);
        makeUnpackedBranch();
        const QByteArray killStage = stage;
        // The import runs in a child process, because the kill ends the process it happens in. The
        // test then looks at the files left on disk, just as the next start of the program would
        // find them.
        const int exit = KillPoint::inChild([&] {
            // Without a stage nothing is armed, and the child has to run to its end. Both hooks
            // lead to the same kill point: one reports the stages of the import, the other the
            // pages written to a database.
            KillPoint::arm(killStage.isEmpty() ? nullptr : killStage.constData(), count);
            BookArchive::setTestHook(&KillPoint::killAt);
            CodecVfs::setTestHook(&KillPoint::killAt);
            int newRoot = -1;
            QStringList failed;
            importIntoTarget(password, &newRoot, &failed);
        });
        // For "either" the exit code is left open, since an import that writes fewer pages than
        // the row asks for ends without a kill.
        if (expected != "either")
            QCOMPARE(exit, stage.isEmpty() ? KillPoint::survivedExitCode : KillPoint::killedExitCode);
        const QStringList found = branchInTarget(password);
        // Root decides which of the two complete states is compared below. A branch with Root but
        // without one of its attachments, or with a child but no Root, matches neither of them.
        if (expected == "either")
            expected = found.contains("Root") ? "whole" : "none";
        QCOMPARE(found, expected == "whole" ? wholeBranch() : QStringList({ "Other has 1" }));
        // And an import after it adds one whole branch more, whatever the first left.
        int newRoot = -1;
        QStringList failed;
        QCOMPARE(int(importIntoTarget(password, &newRoot, &failed)), int(BookArchive::Result::Done));
        // Each complete import brings its own Root with its own file, so there are two when the
        // killed one turned out whole, and one when nothing of it remained.
        QCOMPARE(branchInTarget(password).filter("Root/root.txt").size(), expected == "whole" ? 2 : 1);
    }

    // An export killed at a page of its copy of the database (a protected book's, through the connection that holds
    // it, as the book's host takes it) or of its branch's database leaves its work in "_export": the engine's
    // journal of the copy among it, and of a protected book's branch its records in the clear. The next export, of
    // either kind, removes all of it, and so does the start's sweep.
    void whatAKilledExportLeavesGoes_data()
    {
        QTest::addColumn<bool>("isBranchKilled");
        QTest::addColumn<int>("writes");
        QTest::addColumn<QString>("after");
        QTest::newRow("held copy, page 1, then a book export") << false << 1 << "book export";
        QTest::newRow("held copy, page 1, then a branch export") << false << 1 << "branch export";
        QTest::newRow("held copy, page 3, then the start") << false << 3 << "start";
        QTest::newRow("branch, page 2, then a book export") << true << 2 << "book export";
        QTest::newRow("branch, page 2, then the start") << true << 2 << "start";
    }
    void whatAKilledExportLeavesGoes()
    {
        QFETCH(bool, isBranchKilled);
        QFETCH(int, writes);
        QFETCH(QString, after);
        if (!TestBook::canEncrypt(folder->path()))
            QFAIL(TestBook::notEncryptedMessage);
        const QString password = QStringLiteral("secret");
        qint64 root = -1, outside = -1;
        makeBranchBook("From", password, &root, &outside);
        projectInfo info;
        info.name = "Root";
        info.version = BookArchive::currentVersion;
        info.recId = int(root);
        info.path = folder->file("export.tamvo");
        // Opens a connection of its own under the given name and drops it again, so it can serve
        // in the child as "killed" and afterwards in the test as "next". If the book does not
        // open, the result stays BranchCopyError.
        const auto exportBranch = [&](const QString& connection) {
            BookArchive::Result result = BookArchive::Result::BranchCopyError;
            {
                QSqlDatabase from = TestBook::connection(BookFolder::databasePath(book("From")), connection, password);
                if (from.open())
                    result = BookArchive::exportBranch(from, book("From"), books(), info, true, remover, {});
                from.close();
            }
            TestBook::drop(connection);
            return result;
        };
        const int exit = KillPoint::inChild([&] {
            KillPoint::arm(KillPoint::databaseWrite, writes);
            CodecVfs::setTestHook(&KillPoint::killAt);
            if (isBranchKilled) {
                exportBranch("killed");
                return;
            }
            // Takes the book for this connection alone, with the same steps as
            // aHeldBookIsCopiedThroughItsOwnConnection().
            QSqlDatabase holder = TestBook::connection(BookFolder::databasePath(book("From")), "holder", password);
            QSqlQuery hold(holder);
            if (!holder.open() || !hold.exec("PRAGMA locking_mode = EXCLUSIVE") || !hold.exec("BEGIN EXCLUSIVE")
                || !hold.exec("COMMIT"))
                return;
            // No other connection can read the book while it is held, so the copier goes through
            // the holder. It needs only the place of the copy; the path of the book is left
            // unused.
            BookArchive::exportBook(book("From"), info, {},
                [&holder](const QString&, const QString& copy) { return BookArchive::copyHeldDatabase(holder, copy); });
        });
        QCOMPARE(exit, KillPoint::killedExitCode);
        const QStringList left = tree(books() + "/_export");
        // A precondition: if the kill had come before anything was written, the folder's absence
        // at the end would prove nothing.
        QVERIFY2(!left.isEmpty(), "the kill left nothing to remove");
        // An unfinished copy has its journal beside it. A clean-up that knew only the copies
        // themselves would leave this file behind.
        if (!isBranchKilled)
            QVERIFY2(!left.filter("-journal").isEmpty(), qPrintable("no journal of the copy: " + left.join(", ")));
        // Whatever the killed export may have put at the archive's place goes first, so the size
        // checked at the end is that of the next export. By then the hold on the book has ended
        // with the child process.
        QFile::remove(info.path);
        if (after == "book export")
            QCOMPARE(int(BookArchive::exportBook(book("From"), info, {})), int(BookArchive::Result::Done));
        else if (after == "branch export")
            QCOMPARE(int(exportBranch("next")), int(BookArchive::Result::Done));
        else
            BookArchive::removeLeftovers(books(), remover);
        QVERIFY2(!QFileInfo::exists(books() + "/_export"), qPrintable(tree(books() + "/_export").join(", ")));
        // The start's sweep only clears up and writes no archive, so there is none to look for in
        // those rows.
        QVERIFY(after == "start" || QFileInfo(info.path).size() > 0);
    }

    // The sweep of what killed or older runs left takes "_import" whole and the copies in "_export", but never
    // while this process works in that folder (an import whose dialog is open over midnight, a branch export whose
    // progress lets the automatic archive run).
    void theSweepPassesByAFolderInUse()
    {
        // Fills "_import" with a branch as an open import would have it. There is no book in this
        // test, so "Books" must be completely empty at the end.
        makeUnpackedBranch();
        const QString copy = books() + "/_export/~$database-0b7c1a2e-5f0d-4d7e-9a51-3c2f6e8d9b10.kdb";
        QVERIFY(TestFiles::write(copy, "a copy"));
        QVERIFY(TestFiles::write(copy + "-journal", "its journal"));
        const QStringList imported = tree(books() + "/_import");
        {
            // Each object marks its folder as in use for as long as it lives, so the end of the
            // block is what releases it. It has to be a named variable: a temporary would be gone
            // before the sweep runs.
            const BookArchive::WorkFolderUse importing(BookFolder::importFolder);
            const BookArchive::WorkFolderUse exporting(BookFolder::exportFolder);
            BookArchive::removeLeftovers(books(), remover);
            QCOMPARE(tree(books() + "/_import"), imported);
            QVERIFY(QFileInfo::exists(copy) && QFileInfo::exists(copy + "-journal"));
        }
        {
            // With only the import under way the folders are judged apart: "_import" stays as it
            // was, while the copy, its journal and then the emptied "_export" go.
            const BookArchive::WorkFolderUse importing(BookFolder::importFolder);
            BookArchive::removeLeftovers(books(), remover);
            QCOMPARE(tree(books() + "/_import"), imported);
            QVERIFY(!QFileInfo::exists(books() + "/_export"));
        }
        BookArchive::removeLeftovers(books(), remover);
        QVERIFY(!QFileInfo::exists(books() + "/_import"));
        QCOMPARE(tree(books()), QStringList());
    }

    void branchWithAttachments_data()
    {
        // The two passwords differ where both are set, so content carried over under the source's
        // key could not be read in the target.
        QTest::addColumn<QString>("sourcePassword");
        QTest::addColumn<QString>("targetPassword");
        QTest::newRow("plain to plain") << QString() << QString();
        QTest::newRow("protected to protected") << "from"
                                                << "into";
        QTest::newRow("plain to protected") << QString() << "into";
        QTest::newRow("protected to plain") << "from" << QString();
    }
    void branchWithAttachments()
    {
        QFETCH(QString, sourcePassword);
        QFETCH(QString, targetPassword);
        if ((!sourcePassword.isEmpty() || !targetPassword.isEmpty()) && !TestBook::canEncrypt(folder->path()))
            QFAIL(TestBook::notEncryptedMessage);
        qint64 root = -1, outside = -1;
        makeBranchBook("From", sourcePassword, &root, &outside);
        {
            QSqlDatabase from = TestBook::connection(BookFolder::databasePath(book("From")), "source", sourcePassword);
            QVERIFY(from.open());
            projectInfo info;
            info.name = "Root";
            info.version = BookArchive::currentVersion;
            info.recId = int(root);
            info.path = folder->file("branch.tamvo");
            QCOMPARE(int(BookArchive::exportBranch(
                         from, book("From"), books(), info, !sourcePassword.isEmpty(), remover, {})),
                int(BookArchive::Result::Done));
            from.close();
        }
        TestBook::drop("source");
        QVERIFY2(!QFileInfo::exists(books() + "/_export"), "the work folder goes after the export");

        // The archive holds the branch's attachments only: no other record's, no working copy, no cache.
        QVERIFY(QDir().mkpath(folder->file("look")));
        QVERIFY(velkZip::unpack(folder->file("branch.tamvo"), folder->file("look")));
        const QStringList archived = tree(folder->file("look"));
        // The joined text is searched, because "outside" may stand anywhere in a path: it finds
        // the attachment "outside.txt" as well as the working copy "<id>_outside.txt".
        QVERIFY2(!archived.join(',').contains("outside") && !archived.contains("_files/thumbnails.db"),
            qPrintable(archived.join(',')));

        qint64 targetRoot = -1, targetOutside = -1;
        // The target has the same branch as the source already, so the import must not mix its
        // records or attachments with those of the same names, and some counts below are 2.
        makeBranchBook("Into", targetPassword, &targetRoot, &targetOutside);
        projectInfo described;
        QCOMPARE(int(BookArchive::unpackForImport(books(), folder->file("branch.tamvo"), remover, &described, {})),
            int(BookArchive::Result::Done));
        // The branch goes below Outside, a record without children, so the query for its children
        // must give the imported Root alone.
        described.recId = int(targetOutside);
        described.prevSeq = 0;
        QSqlDatabase into = TestBook::connection(BookFolder::databasePath(book("Into")), "target", targetPassword);
        QVERIFY(into.open());
        QSqlDatabase source = TestBook::connection(BookFolder::databasePath(books() + "/_import"), "source");
        QVERIFY(source.open());
        // Gives up this handle and leaves the connection open under its name, by which
        // importBranch() uses it and then removes it.
        source = QSqlDatabase();
        int newRoot = -1;
        QStringList failed;
        QCOMPARE(int(BookArchive::importBranch(
                     into, "source", book("Into"), books(), described, !targetPassword.isEmpty(), &newRoot, &failed)),
            int(BookArchive::Result::Done));
        QVERIFY(!QSqlDatabase::contains("source"));
        QCOMPARE(failed, QStringList());
        QVERIFY(newRoot > 0);
        QCOMPARE(TestBook::column(into, QStringLiteral("SELECT value FROM tMain WHERE parId = %1").arg(targetOutside)),
            QStringList({ "Root" }));
        const QString newRootId = QString::number(newRoot);
        // Both Grandchilds have the same text. Outside was the last record made in the target, so
        // an id above it belongs to an imported one: with ids 1 to 4 in the new book, Grandchild 3
        // is the old one and whatever comes after 4 is new.
        const QString newGrandchild = TestBook::column(
            into, "SELECT id FROM tMain WHERE value = 'Grandchild' AND id > " + QString::number(targetOutside))
                                          .value(0);
        if (targetPassword.isEmpty()) {
            QCOMPARE(TestFiles::read(book("Into/_files/") + newRootId + "/root.txt"), QByteArray("of the root"));
            // A plain source has the hidden ".deep", a protected one "deep.txt", and the contents
            // differ in the same way. The import has to keep the name it was given.
            const QByteArray deep = TestFiles::read(
                book("Into/_files/") + newGrandchild + (sourcePassword.isEmpty() ? "/.deep" : "/deep.txt"));
            QVERIFY2(deep.startsWith("hidden file of") || deep == "of the grandchild", deep.constData());
        } else {
            const QStringList rows = attachmentRows(into);
            // One row is the target's own and one is imported, for Root and for Grandchild alike.
            // "outside.txt" appears once, because the branch does not bring it.
            QCOMPARE(rows.filter("Root/root.txt=of the root").size(), 2);
            QCOMPARE(rows.filter("Grandchild/").size(), 2);
            QCOMPARE(rows.filter("outside.txt").size(), 1);
            QCOMPARE(TestBook::column(into, "SELECT content FROM files WHERE recId = " + newRootId),
                QStringList({ "of the root" }));
            QCOMPARE(TestBook::column(into, "SELECT count(*) FROM files WHERE recId = " + newGrandchild),
                QStringList({ "1" }));
        }
        into.close();
    }

    void hostileStoredNamesStayInTheirFolder()
    {
        qint64 root = -1, outside = -1;
        makeBranchBook("Into", QString(), &root, &outside);
        // A branch database whose attachment rows name places outside the record's folder.
        QVERIFY(QDir().mkpath(books() + "/_import"));
        {
            // Left open and registered on purpose: the block only ends the handle, and
            // importBranch() takes over the connection by its name.
            QSqlDatabase db = TestBook::create(BookFolder::databasePath(books() + "/_import"), "source");
            const qint64 id = TestBook::addRecord(db, 0, 1, "Hostile");
            QVERIFY(bookDb::createFileTables(db));
            QVERIFY(addAttachmentRow(db, id, "../../escaped.txt", "x"));
            QVERIFY(addAttachmentRow(db, id, "..", "x"));
            QVERIFY(addAttachmentRow(db, id, "fine.txt", "fine"));
        }
        QSqlDatabase into = TestBook::connection(BookFolder::databasePath(book("Into")), "target");
        QVERIFY(into.open());
        projectInfo info;
        // A recId of 0 puts the branch at the top level, where addRecord() with parent 0 puts
        // records too.
        info.recId = 0;
        info.prevSeq = 0;
        int newRoot = -1;
        QStringList failed;
        QCOMPARE(int(BookArchive::importBranch(into, "source", book("Into"), books(), info, false, &newRoot, &failed)),
            int(BookArchive::Result::Done));
        // An attachment with an unusable name does not stop the import: the result is Done, the
        // good file arrives, and the refused names are reported exactly as they were stored.
        QCOMPARE(failed, QStringList({ "../../escaped.txt", ".." }));
        QCOMPARE(TestFiles::read(book("Into/_files/") + QString::number(newRoot) + "/fine.txt"), QByteArray("fine"));
        // From "Into/_files/<id>/" the stored name would lead two folders up, to
        // "Into/escaped.txt". The books folder is looked at as well, one level further out.
        QVERIFY(!QFileInfo::exists(book("escaped.txt")) && !QFileInfo::exists(books() + "/escaped.txt"));
        into.close();
    }

    void aBranchThatCannotBeCopiedLeavesNothing()
    {
        qint64 root = -1, outside = -1;
        makeBranchBook("From", QString(), &root, &outside);
        QSqlDatabase from = TestBook::connection(BookFolder::databasePath(book("From")), "source");
        QVERIFY(from.open());
        projectInfo info;
        info.name = "Nothing";
        info.version = BookArchive::currentVersion;
        // The book has four records, so no record has this id. A branch without a root must end
        // the export with an error and not give an empty archive.
        info.recId = 999;
        info.path = folder->file("nothing.tamvo");
        QCOMPARE(int(BookArchive::exportBranch(from, book("From"), books(), info, false, remover, {})),
            int(BookArchive::Result::BranchCopyError));
        QVERIFY(!QFileInfo::exists(books() + "/_export"));
        QVERIFY(!QFileInfo::exists(info.path));
        from.close();
    }
};

// Starts a QCoreApplication without any window system, so the test runs on machines without a
// display. The moc file included after it is needed because a class with Q_OBJECT is defined in
// this source file.
QTEST_GUILESS_MAIN(testBookArchive)
#include "testBookArchive.moc"
