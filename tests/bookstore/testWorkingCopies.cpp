#include "bookstore/bookfolder.h"
#include "bookstore/workingcopies.h"
#include "tests/support/testfiles.h"
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// The working copies of a protected book's files without the Files tab: their names, the watch that tells of a
// save, the copies changed since the book read them, the copies an earlier opening left, and what goes when the
// book closes.
class testWorkingCopies : public QObject
{
    Q_OBJECT

private slots:
    void namesStayInTheFolder()
    {
        QTemporaryDir dir;
        const WorkingCopies copies(dir.path(), false);
        QCOMPARE(copies.pathFor(7, "report.pdf"), dir.path() + "/7_report.pdf");
        QCOMPARE(copies.pathFor(7, "../../etc/passwd"), dir.path() + "/7_.._.._etc_passwd");
        // Too long for the folder: cut, its suffix kept, two long names of one beginning kept apart.
        const QString longA = copies.pathFor(7, QString(300, 'a') + "1.txt");
        const QString longB = copies.pathFor(7, QString(300, 'a') + "2.txt");
        QVERIFY(QFile::encodeName(QFileInfo(longA).fileName()).size() <= 248);
        QVERIFY(longA.endsWith(".txt") && longA != longB);
        QCOMPARE(WorkingCopies(QString(), false).pathFor(7, "report.pdf"), QString());
    }

    void copyNamesAreParsed_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("recId");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("copy") << "12_notes_v2.txt" << 12 << "notes_v2.txt";
        QTest::newRow("no separator") << "notes.txt" << 0 << QString();
        QTest::newRow("no number") << "x_notes.txt" << 0 << QString();
        QTest::newRow("record zero") << "0_notes.txt" << 0 << QString();
        QTest::newRow("separator first") << "_notes.txt" << 0 << QString();
    }

    void copyNamesAreParsed()
    {
        QFETCH(QString, name);
        QFETCH(int, recId);
        QFETCH(QString, fileName);
        int parsedId = 0;
        QString parsedName;
        QCOMPARE(WorkingCopies::parseName(name, &parsedId, &parsedName), recId > 0);
        QCOMPARE(parsedId, recId);
        QCOMPARE(parsedName, fileName);
    }

    // A save another program makes is told by the watch and found among the changed copies until the book has
    // read it; a copy the book wrote anew is not the user's change.
    void aSaveIsToldUntilTheBookReadsIt()
    {
        QTemporaryDir dir;
        WorkingCopies copies(dir.path(), false);
        QSignalSpy told(&copies, &WorkingCopies::Changed);
        const QString path = copies.pathFor(3, "draft.txt");
        QVERIFY(TestFiles::write(path, "as the book has it"));
        copies.add(path, 3, "draft.txt");
        QVERIFY(!copies.isEmpty());
        QCOMPARE(copies.changedPaths(), QStringList());

        QVERIFY(TestFiles::write(path, "as the user saved it, longer"));
        QVERIFY(told.wait(10000));
        QCOMPARE(told.first().first().toString(), path);
        QCOMPARE(copies.changedPaths(), QStringList { path });
        WorkingCopies::Copy changed;
        QVERIFY(copies.takeChange(path, &changed));
        QCOMPARE(changed.recId, 3);
        QCOMPARE(changed.fileName, QStringLiteral("draft.txt"));
        QCOMPARE(changed.readSize, qint64(28));
        QCOMPARE(copies.changedPaths(), QStringList());
        QVERIFY2(!copies.takeChange(dir.filePath("3_other.txt"), &changed), "a file that is no copy was taken");

        // The book deletes the file: its clear copy goes, and a save of it is no one's.
        copies.remove(path);
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(copies.isEmpty());
        QVERIFY(!copies.takeChange(path, &changed));
    }

    // What an earlier opening left is handed over once; at the close every copy goes with whatever else lies in
    // the folder, but the thumbnail cache, a left copy kept because it could not be taken in, and left copies
    // never handed over.
    void leftCopiesAndTheClose()
    {
        QTemporaryDir dir;
        const QString left = dir.filePath("4_left.txt");
        const QString kept = dir.filePath("5_kept.txt");
        const QString cache = dir.filePath(BookFolder::thumbnailsFile);
        for (const QString& path : { left, kept, cache })
            QVERIFY(TestFiles::write(path, "earlier"));
        QVERIFY(!WorkingCopies(dir.path(), false).hasLeftCopies());
        {
            WorkingCopies untaken(dir.path(), true);
            untaken.removeAll();
            QVERIFY2(QFileInfo::exists(left) && QFileInfo::exists(kept), "left copies went before the book saw them");
        }
        WorkingCopies copies(dir.path(), true);
        QCOMPARE(copies.takeLeftCopies(), QStringList({ left, kept }));
        QVERIFY(!copies.hasLeftCopies());
        QCOMPARE(copies.takeLeftCopies(), QStringList());
        copies.keep(kept);
        const QString opened = copies.pathFor(6, "opened.txt");
        QVERIFY(TestFiles::write(opened, "opened"));
        copies.add(opened, 6, "opened.txt");
        QVERIFY(QDir().mkpath(dir.filePath("6")));
        copies.removeAll();
        QVERIFY(copies.isEmpty());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name),
            QStringList({ "5_kept.txt", "6", BookFolder::thumbnailsFile }));
    }
};

QTEST_GUILESS_MAIN(testWorkingCopies)
#include "testWorkingCopies.moc"
