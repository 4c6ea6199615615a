// Books and branches in and out of archives, headless: the description, the work folders, the export and
// import of a whole book, the schedule of the automatic archive, and a branch with its attachments, from and
// into a plain book (files in "_files") and a protected one (files in its database).
#include "bookstore/bookarchive.h"
#include "bookstore/bookfolder.h"
#include "tests/support/tempbook.h"
#include "tests/support/testbook.h"
#include "tests/support/testbookshell.h"
#include "tests/support/testfiles.h"
#include <QDirIterator>
#include <QtTest>

namespace {
QStringList tree(const QString& folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        entries << QDir(folder).relativeFilePath(path) + (QFileInfo(path).isDir() ? QStringLiteral("/") : QString());
    }
    entries.sort();
    return entries;
}

bool removeTree(const QString& path)
{
    QFileInfo info(path);
    if (info.isSymLink())
        return QFile::remove(path);
    return QDir(path).removeRecursively();
}

const BookArchive::FolderRemover remover = &removeTree;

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
} // namespace

class testBookArchive : public QObject
{
    Q_OBJECT

    TempFolder* folder = nullptr;
    TestBookShell* shell = nullptr;

    QString books() const { return folder->file("Books"); }
    QString book(const QString& name) const { return books() + '/' + name; }

    // Root(Child(Grandchild)), Outside; attachments of Root, Grandchild and Outside, as a plain book keeps them
    // or in the database of a protected one.
    void makeBranchBook(const QString& name, const QString& password, qint64* root, qint64* outside)
    {
        QDir().mkpath(book(name));
        makeBranchRows(name, password, root, outside);
        TestBook::drop("maker");
    }
    void makeBranchRows(const QString& name, const QString& password, qint64* root, qint64* outside)
    {
        QSqlDatabase db = TestBook::create(BookFolder::databasePath(book(name)), "maker", password);
        QVERIFY(db.isOpen());
        *root = TestBook::addRecord(db, 0, 1, "Root");
        const qint64 child = TestBook::addRecord(db, *root, 1, "Child");
        const qint64 grandchild = TestBook::addRecord(db, child, 1, "Grandchild");
        *outside = TestBook::addRecord(db, 0, 2, "Outside");
        QVERIFY(TestBook::addField(db, "tString", grandchild, 1, "Note", "deep"));
        const QString files = book(name) + "/_files/";
        if (password.isEmpty()) {
            QVERIFY(TestFiles::write(files + QString::number(*root) + "/root.txt", "of the root"));
            QVERIFY(TestFiles::write(files + QString::number(grandchild) + "/.deep", "hidden file of the grandchild"));
            QVERIFY(TestFiles::write(files + QString::number(*outside) + "/outside.txt", "not in the branch"));
            QVERIFY(TestFiles::write(files + BookFolder::thumbnailsFile, "thumbnail cache"));
        } else {
            QVERIFY(bookDb::createFileTables(db));
            QVERIFY(addAttachmentRow(db, *root, "root.txt", "of the root"));
            QVERIFY(addAttachmentRow(db, grandchild, "deep.txt", "of the grandchild"));
            QVERIFY(addAttachmentRow(db, *outside, "outside.txt", "not in the branch"));
            // A working copy lies decrypted in "_files" while the book is open.
            QVERIFY(TestFiles::write(files + QString::number(*outside) + "_outside.txt", "decrypted working copy"));
        }
        db.close();
    }

private slots:
    void init()
    {
        folder = new TempFolder;
        QDir().mkpath(books());
        shell = new TestBookShell(folder->path());
    }
    void cleanup()
    {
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
        QCOMPARE(BookArchive::descriptionText(info, true),
            QByteArray("{\"comment\":\"remarks\",\"name\":\"Дневник \\\"1\\\"\",\"version\":\"1.0\"}"));
        QVERIFY(BookArchive::writeDescription(folder->path(), info, false));
        projectInfo read;
        bool isComplete = false;
        QVERIFY(BookArchive::readDescription(folder->path(), &read, &isComplete));
        QVERIFY(isComplete);
        QCOMPARE(read.name, info.name);
        QVERIFY(read.comment.isEmpty());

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
        QCOMPARE(BookArchive::cleanName("a\"b/c:d*e?f<g>h|i\\j"), QStringLiteral("abcdefghi\\j"));
    }

    void workFoldersAreExactAndNeverTheBooksFolder()
    {
        QCOMPARE(BookArchive::workFolderPath(books(), BookFolder::importFolder), books() + "/_import");
        QVERIFY(BookArchive::workFolderPath(folder->file("missing"), BookFolder::importFolder).isEmpty());
        QVERIFY(BookArchive::workFolderPath(QString(), BookFolder::exportFolder).isEmpty());
        QVERIFY(BookArchive::workFolderPath(books(), QLatin1String("Diary")).isEmpty());
        QVERIFY(TestFiles::write(book("Diary/keep.txt"), "a book"));
        // Nothing is removed through a path that is not the work folder itself, however the books folder is given.
        QVERIFY(!BookArchive::renewWorkFolder(folder->file("missing"), BookFolder::importFolder, remover));
        QVERIFY(BookArchive::removeWorkFolder(books(), BookFolder::importFolder, remover));
        QVERIFY(TestFiles::write(folder->file("elsewhere/precious.txt"), "must stay"));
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
        QVERIFY(TestFiles::write(book("Diary/Pelvanor1_0.ini"), "[Properties]\nType=2\nKey=secret\n"));
        QVERIFY(TestFiles::write(book("Diary/_files/1/a.txt"), "attached"));
        QVERIFY(TestFiles::write(book("Diary/_files/1_a.txt"), "a working copy"));
        QVERIFY(TestFiles::write(
            book("Diary/bookinfo.json"), "{\"name\":\"Own\",\"version\":\"1.0\",\"comment\":\"mine\"}"));

        projectInfo info;
        info.name = "Exported";
        info.comment = "for a friend";
        info.version = BookArchive::currentVersion;
        info.path = folder->file("diary.tamvo");
        QCOMPARE(int(BookArchive::exportBook(book("Diary"), info, {})), int(BookArchive::Result::Done));
        // The book's own description is as it was, under its own name.
        QCOMPARE(TestFiles::read(book("Diary/bookinfo.json")),
            QByteArray("{\"name\":\"Own\",\"version\":\"1.0\",\"comment\":\"mine\"}"));
        QVERIFY(!QFileInfo::exists(book("Diary/bookinfo.json_old")));

        projectInfo described;
        QCOMPARE(int(BookArchive::unpackForImport(books(), info.path, remover, &described, {})),
            int(BookArchive::Result::Done));
        QCOMPARE(described.name, QStringLiteral("Exported"));
        QCOMPARE(described.comment, QStringLiteral("for a friend"));
        QCOMPARE(described.recId, -1);
        QCOMPARE(tree(books() + "/_import"),
            QStringList({ "Pelvanor1_0.kdb", "_files/", "_files/1/", "_files/1/a.txt", "bookinfo.json" }));
        // Only a free plain name becomes the book's folder.
        QCOMPARE(int(BookArchive::finishImport(books(), "diary")), int(BookArchive::Result::WorkFolderError));
        QCOMPARE(int(BookArchive::finishImport(books(), "../Out")), int(BookArchive::Result::WorkFolderError));
        QCOMPARE(int(BookArchive::finishImport(books(), "_export")), int(BookArchive::Result::WorkFolderError));
        QCOMPARE(int(BookArchive::finishImport(books(), "Copy")), int(BookArchive::Result::Done));
        QVERIFY(!QFileInfo::exists(books() + "/_import"));
        QSqlDatabase copy = TestBook::connection(BookFolder::databasePath(book("Copy")), "target");
        QVERIFY(copy.open());
        QCOMPARE(TestBook::column(copy, "SELECT value FROM tMain"), QStringList({ "first record" }));
    }

    void aBookWithoutDescriptionKeepsTheNewOne()
    {
        QVERIFY(TestFiles::write(book("Plain/Pelvanor1_0.kdb"), "database bytes"));
        projectInfo info;
        info.name = "Plain";
        info.version = BookArchive::currentVersion;
        info.path = folder->file("plain.tamvo");
        QCOMPARE(int(BookArchive::exportBook(book("Plain"), info, {})), int(BookArchive::Result::Done));
        QCOMPARE(TestFiles::read(book("Plain/bookinfo.json")), BookArchive::descriptionText(info, true));
        // A failed export (the archive's place is a folder) leaves no archive and the description restored.
        QVERIFY(QDir().mkpath(folder->file("taken.tamvo")));
        info.path = folder->file("taken.tamvo");
        QCOMPARE(int(BookArchive::exportBook(book("Plain"), info, {})), int(BookArchive::Result::PackError));
        QVERIFY(!QFileInfo::exists(book("Plain/bookinfo.json_old")));
        QCOMPARE(TestFiles::read(book("Plain/bookinfo.json")), BookArchive::descriptionText(info, true));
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
        QVERIFY(TestFiles::write(folder->file("source/Pelvanor1_0.kdb"), "db"));
        if (!description.isEmpty())
            QVERIFY(TestFiles::write(folder->file("source/bookinfo.json"), description));
        QVERIFY(velkZip().pack(folder->file("source"), folder->file("a.tamvo"), "A"));
        projectInfo described;
        QCOMPARE(int(BookArchive::unpackForImport(books(), folder->file("a.tamvo"), remover, &described, {})), result);
        QVERIFY(TestFiles::write(folder->file("broken.tamvo"), "Pelvanor010\x05\x00\x00\x00Na"));
        QCOMPARE(int(BookArchive::unpackForImport(books(), folder->file("broken.tamvo"), remover, &described, {})),
            int(BookArchive::Result::UnpackError));
    }

    void scheduleTable_data()
    {
        QTest::addColumn<int>("schedule");
        QTest::addColumn<int>("daysSinceNewest");
        QTest::addColumn<bool>("isDue");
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
        QCOMPARE(BookArchive::isBackupDue(schedule, today.addDays(-daysSinceNewest), today), isDue);
    }

    void newestBackupDateReadsOnlyThisBooksNames()
    {
        const QString backup = BookArchive::backupFolderPath(books());
        QCOMPARE(backup, folder->file("Backup"));
        for (const char* name : { "Diary_2024-01-05.tamvo", "diary_2024-02-01.TAMVO", "Diary_old_2024-03-01.tamvo",
                 "Diary_not-a-date.tamvo", "Diary_2024-13-01.tamvo", "Other_2024-03-20.tamvo", "D*_2024-03-25.tamvo" })
            QVERIFY(TestFiles::write(backup + '/' + name, "x"));
        QCOMPARE(BookArchive::newestBackupDate(backup, "Diary"), QDate(2024, 2, 1));
        QCOMPARE(BookArchive::newestBackupDate(backup, "Diary_old"), QDate(2024, 3, 1));
        // A name with wildcard characters matches only itself.
        QCOMPARE(BookArchive::newestBackupDate(backup, "D*"), QDate(2024, 3, 25));
        QCOMPARE(BookArchive::newestBackupDate(backup, "Missing"), QDate(2000, 1, 1));
        QCOMPARE(BookArchive::backupFileName("Diary", QDate(2024, 3, 9)), QStringLiteral("Diary_2024-03-09.tamvo"));
    }

    void autoArchiveOncePerDueDay()
    {
        QVERIFY(TestFiles::write(book("Daily/Pelvanor1_0.kdb"), "daily"));
        QVERIFY(TestFiles::write(book("Weekly/Pelvanor1_0.kdb"), "weekly"));
        QVERIFY(TestFiles::write(book("Never/Pelvanor1_0.kdb"), "never"));
        // Nothing due: no backup folder is made.
        QCOMPARE(BookArchive::autoArchive(this->books(), { { "Never", BookArchive::NoArchive } }, QDate(2024, 3, 31)),
            QStringList());
        QVERIFY(!QFileInfo::exists(folder->file("Backup")));
        QVERIFY(TestFiles::write(folder->file("Backup/Weekly_2024-03-27.tamvo"), "four days old"));
        const QList<BookArchive::ScheduledBook> books { { "Daily", BookArchive::Daily },
            { "Weekly", BookArchive::Weekly }, { "Never", BookArchive::NoArchive }, { "Gone", BookArchive::Daily } };
        const QDate today(2024, 3, 31);
        QCOMPARE(BookArchive::autoArchive(this->books(), books, today), QStringList({ "Daily" }));
        QCOMPARE(BookArchive::autoArchive(this->books(), books, today), QStringList());
        QCOMPARE(BookArchive::autoArchive(this->books(), books, today.addDays(3)), QStringList({ "Daily", "Weekly" }));
        QCOMPARE(QDir(folder->file("Backup")).entryList(QDir::Files, QDir::Name),
            QStringList({ "Daily_2024-03-31.tamvo", "Daily_2024-04-03.tamvo", "Weekly_2024-03-27.tamvo",
                "Weekly_2024-04-03.tamvo" }));
        // A book without description gets one with its name and version.
        QCOMPARE(TestFiles::read(book("Daily/bookinfo.json")), QByteArray("{\"name\":\"Daily\",\"version\":\"1.0\"}"));
        QVERIFY(!QFileInfo::exists(book("Never/bookinfo.json")));
    }

    void branchWithAttachments_data()
    {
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
        QVERIFY2(!archived.join(',').contains("outside") && !archived.contains("_files/thumbnails.db"),
            qPrintable(archived.join(',')));

        qint64 targetRoot = -1, targetOutside = -1;
        makeBranchBook("Into", targetPassword, &targetRoot, &targetOutside);
        projectInfo described;
        QCOMPARE(int(BookArchive::unpackForImport(books(), folder->file("branch.tamvo"), remover, &described, {})),
            int(BookArchive::Result::Done));
        described.recId = int(targetOutside);
        described.prevSeq = 0;
        QSqlDatabase into = TestBook::connection(BookFolder::databasePath(book("Into")), "target", targetPassword);
        QVERIFY(into.open());
        QSqlDatabase source = TestBook::connection(BookFolder::databasePath(books() + "/_import"), "source");
        QVERIFY(source.open());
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
        const QString newGrandchild = TestBook::column(
            into, "SELECT id FROM tMain WHERE value = 'Grandchild' AND id > " + QString::number(targetOutside))
                                          .value(0);
        if (targetPassword.isEmpty()) {
            QCOMPARE(TestFiles::read(book("Into/_files/") + newRootId + "/root.txt"), QByteArray("of the root"));
            const QByteArray deep = TestFiles::read(
                book("Into/_files/") + newGrandchild + (sourcePassword.isEmpty() ? "/.deep" : "/deep.txt"));
            QVERIFY2(deep.startsWith("hidden file of") || deep == "of the grandchild", deep.constData());
        } else {
            const QStringList rows = attachmentRows(into);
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
        info.recId = 0;
        info.prevSeq = 0;
        int newRoot = -1;
        QStringList failed;
        QCOMPARE(int(BookArchive::importBranch(into, "source", book("Into"), books(), info, false, &newRoot, &failed)),
            int(BookArchive::Result::Done));
        QCOMPARE(failed, QStringList({ "../../escaped.txt", ".." }));
        QCOMPARE(TestFiles::read(book("Into/_files/") + QString::number(newRoot) + "/fine.txt"), QByteArray("fine"));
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
        info.recId = 999;
        info.path = folder->file("nothing.tamvo");
        QCOMPARE(int(BookArchive::exportBranch(from, book("From"), books(), info, false, remover, {})),
            int(BookArchive::Result::BranchCopyError));
        QVERIFY(!QFileInfo::exists(books() + "/_export"));
        QVERIFY(!QFileInfo::exists(info.path));
        from.close();
    }
};

QTEST_GUILESS_MAIN(testBookArchive)
#include "testBookArchive.moc"
