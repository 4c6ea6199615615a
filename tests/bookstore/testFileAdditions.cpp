#include "bookstore/fileadditions.h"
#include "tests/support/testfiles.h"
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// The queue of file additions without the Files tab: one addition at a time, files given meanwhile waiting in
// turn with their record, the copy into a record folder, what failed and why, and the close of the book.
class testFileAdditions : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    QString source(const QString& name, const QByteArray& content = "content")
    {
        const QString path = dir.filePath("source/" + name);
        TestFiles::write(path, content);
        return path;
    }
    QString record(int recId) const { return dir.filePath("_files/" + QString::number(recId)); }

    // Every addition begun copies its files into its record's folder, as a plain book's box does.
    struct Copier
    {
        FileAdditions* additions;
        const testFileAdditions* test;
        QList<QPair<int, QStringList>> begun;
        QList<int> ended;
        QList<QStringList> failures;
        void attach()
        {
            QObject::connect(additions, &FileAdditions::Begin, additions, [this](int recId, const QStringList& paths) {
                begun.append({ recId, paths });
                QDir().mkpath(test->record(recId));
                additions->copy(test->record(recId), paths, {});
            });
            QObject::connect(additions, &FileAdditions::Ended, additions, [this](int recId) {
                ended << recId;
                failures << additions->failureLines();
            });
        }
    };

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    void copiesAreReplacedOnlyWhenAskedAndSayWhyTheyFailed()
    {
        const QString folder = record(1);
        QVERIFY(TestFiles::write(folder + "/kept.txt", "old kept"));
        QVERIFY(TestFiles::write(folder + "/replaced.txt", "old replaced"));
        QVERIFY(TestFiles::write(folder + "/own.txt", "own"));
        QHash<QString, QString> reasons;
        const QStringList failed = FileAdditions::copyFiles(folder,
            { source("new.txt", "new"), source("kept.txt", "new kept"), source("replaced.txt", "new replaced"),
                dir.filePath("source/missing.txt"), folder + "/own.txt" },
            { "replaced.txt" }, &reasons);
        QCOMPARE(failed, QStringList({ "kept.txt", "missing.txt" }));
        // A name the record has already fails without a reason of the system's: the user was not asked.
        QVERIFY(reasons.isEmpty());
        QCOMPARE(TestFiles::read(folder + "/new.txt"), QByteArray("new"));
        QCOMPARE(TestFiles::read(folder + "/kept.txt"), QByteArray("old kept"));
        QCOMPARE(TestFiles::read(folder + "/replaced.txt"), QByteArray("new replaced"));
        QCOMPARE(TestFiles::read(folder + "/own.txt"), QByteArray("own"));

        // A folder that cannot be written names the system's reason.
        const QStringList lost
            = FileAdditions::copyFiles(dir.filePath("no/such/folder"), { source("a.txt") }, {}, &reasons);
        QCOMPARE(lost, QStringList { "a.txt" });
        QVERIFY2(!reasons.value("a.txt").isEmpty(), "no reason for a copy the folder refused");
    }

    // Files given while a copy is under way wait for it, each with the record it was given to, and begin in turn
    // once it ends; the failures told at each end are that addition's alone.
    void filesGivenMeanwhileWaitInTurn()
    {
        FileAdditions additions;
        Copier copier { &additions, this, {}, {}, {} };
        copier.attach();
        QSignalSpy states(&additions, &FileAdditions::StateChanged);
        additions.give(2, { source("first.txt"), dir.filePath("source/gone.txt") });
        QVERIFY(additions.isAdding());
        QCOMPARE(additions.recordId(), 2);
        // The copy's end comes through the event loop: until then the addition is under way.
        additions.give(3, { source("second.txt"), source("third.txt") });
        additions.give(2, { source("fourth.txt") });
        QCOMPARE(additions.waitingCount(), 3);
        QCOMPARE(copier.begun.size(), 1);
        QVERIFY(states.size() >= 3);

        QTRY_COMPARE(copier.ended.size(), 3);
        QCOMPARE(copier.ended, QList<int>({ 2, 3, 2 }));
        QCOMPARE(copier.begun.at(1).first, 3);
        QCOMPARE(copier.begun.at(1).second.size(), 2);
        QCOMPARE(copier.failures, QList<QStringList>({ { "gone.txt" }, {}, {} }));
        QVERIFY(!additions.isAdding());
        QCOMPARE(additions.waitingCount(), 0);
        QCOMPARE(QDir(record(2)).entryList(QDir::Files), QStringList({ "first.txt", "fourth.txt" }));
        QCOMPARE(QDir(record(3)).entryList(QDir::Files), QStringList({ "second.txt", "third.txt" }));
    }

    // An addition read by the book is under way between markUnderWay and end; one that starts nothing (a refusal
    // before any file is read) gives way to the next that waits.
    void anAdditionThatStartsNothingGivesWay()
    {
        FileAdditions additions;
        QList<int> begun;
        QList<int> ended;
        connect(&additions, &FileAdditions::Begin, &additions, [&](int recId, const QStringList& paths) {
            begun << recId;
            if (recId == 5) {
                for (const QString& path : paths)
                    additions.fail(QFileInfo(path).fileName());
                return;
            }
            additions.markUnderWay();
        });
        connect(&additions, &FileAdditions::Ended, &additions, [&](int recId) { ended << recId; });
        additions.give(4, { "/a" });
        QVERIFY(additions.isAdding());
        additions.give(5, { "/refused" });
        additions.give(6, { "/b" });
        additions.fail("a", "read error");
        QCOMPARE(additions.failureLines(), QStringList { "a (read error)" });
        additions.end();
        QCOMPARE(begun, QList<int>({ 4, 5, 6 }));
        QCOMPARE(ended, QList<int> { 4 });
        QVERIFY(additions.isAdding());
        QCOMPARE(additions.recordId(), 6);
        // The refused files' failures went with their own addition.
        QVERIFY(!additions.hasFailures());
        additions.end();
        QCOMPARE(ended, QList<int>({ 4, 6 }));
        QVERIFY(!additions.isAdding());
    }

    // The book closes while a copy runs: the copy ends first and its end is told before the close returns, for
    // no record (nothing is listed again), with the files that waited failing for the reason given; none of them
    // begins.
    void theBookClosesWhileACopyRuns()
    {
        FileAdditions additions;
        Copier copier { &additions, this, {}, {}, {} };
        copier.attach();
        additions.give(7, { source("big.bin", QByteArray(4 << 20, 'x')) });
        additions.give(7, { source("later.txt") });
        additions.closeBook("the book was closed");
        QCOMPARE(copier.ended, QList<int> { -1 });
        QCOMPARE(copier.failures, QList<QStringList>({ { "later.txt (the book was closed)" } }));
        QCOMPARE(copier.begun.size(), 1);
        QVERIFY(!additions.isAdding());
        QCOMPARE(additions.waitingCount(), 0);
        QCOMPARE(QFileInfo(record(7) + "/big.bin").size(), qint64(4 << 20));
        QVERIFY(!QFileInfo::exists(record(7) + "/later.txt"));
        QCoreApplication::processEvents();
        QCOMPARE(copier.ended.size(), 1);
    }

    // A copy still running when the additions go is waited for: the file stands whole.
    void aCopyUnderWayEndsBeforeTheAdditionsGo()
    {
        {
            FileAdditions additions;
            Copier copier { &additions, this, {}, {}, {} };
            copier.attach();
            additions.give(8, { source("whole.bin", QByteArray(4 << 20, 'y')) });
        }
        QCOMPARE(QFileInfo(record(8) + "/whole.bin").size(), qint64(4 << 20));
    }
};

QTEST_GUILESS_MAIN(testFileAdditions)
#include "testFileAdditions.moc"
