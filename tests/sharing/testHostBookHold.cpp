/*
 * Drives a HostBookHold on real book files in a temporary folder and compares the text its hooks
 * leave behind. HoldRig wires the hold to a HostAnswers receiver and turns answers, ended
 * requests, ended jobs and traces into strings. A test calls hold first, then execute or
 * runOnBook, and waits with the QTRY macros, because results reach the lists through the test
 * thread's event loop. The refusals are covered as well: a book that is not held, a stopping host
 * and a missing database file.
 */
#include "bookstore/bookfolder.h"
#include "bookstore/enums.h"
#include "sharing/bookexecutor.h"
#include "sharing/frame/packet32.h"
#include "sharing/hostanswers.h"
#include "sharing/hostbookhold.h"
#include "sharing/publishedevents.h"
#include "tests/support/hostrig.h"
#include "tests/support/testbook.h"
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <memory>

namespace {
// Month, day, hour and minute have one digit each, so zero padding shows in the backup name:
// 2030-01-02_03-04.
const QDateTime heldAt(QDate(2030, 1, 2), QTime(3, 4));

// A book hold without its host: the executor's answers come back through the host's receiver, and what the
// hold tells the host is recorded on the test's thread.
struct HoldRig
{
    HoldRig(const QString& programDir, bool autoStop = false) : isStopped(autoStop)
    {
        HostOptions options = HostBook::fastOptions();
        options.clock = [] { return heldAt; };
        booksPath = QDir(programDir).filePath(BookFolder::booksFolder);
        HostAnswers::Hooks answerHooks;
        answerHooks.deliver = [this](const QString& clientKey, quint8, int code, const QByteArray& compressed) {
            bool isTooLarge = false;
            answers << QStringLiteral("%1 %2 %3")
                           .arg(clientKey)
                           .arg(code)
                           .arg(QString::fromUtf8(packet32::uncompressContent(compressed, 1024 * 1024, &isTooLarge)));
        };
        answerHooks.monitor = [](const QString&) {};
        // The receiver has to exist before the hold, which is handed a bare pointer to it.
        receiver = std::make_unique<HostAnswers>(options, false, booksPath, answerHooks);
        HostBookHold::Hooks hooks;
        // The flag is read whenever the hold asks, not copied when the rig is built.
        hooks.isStopped = [this] { return isStopped; };
        // The number of answers so far goes into the text, so a test can tell whether the answer
        // was delivered before the request was reported as ended.
        hooks.requestEnded = [this](const QString& clientKey, qint64 contentBytes) {
            ended << QStringLiteral("%1 %2 after %3 answers").arg(clientKey).arg(contentBytes).arg(answers.size());
        };
        hooks.taskEnded = [this](quint64 number, bool isRun, int value) {
            // The thread is compared before the call is queued; inside the queued lambda the
            // comparison would always be true.
            const bool isOnTheHostsThread = QThread::currentThread() == context.thread();
            // The hook may run on the executor's thread. Queueing through context keeps the tasks
            // list on one thread, and a call still pending when context is destroyed is dropped.
            QMetaObject::invokeMethod(
                &context,
                [this, number, isRun, value, isOnTheHostsThread] {
                    tasks << QStringLiteral("%1 %2 %3%4")
                                 .arg(number)
                                 .arg(isRun ? "ran" : "not run")
                                 .arg(value)
                                 .arg(isOnTheHostsThread ? " here" : "");
                },
                Qt::QueuedConnection);
        };
        hooks.trace = [this](const QString& text) { traces << text; };
        hold = std::make_unique<HostBookHold>(options, booksPath, receiver.get(), &events, hooks);
    }

    // Runs a job counting the book's top-level records.
    void countRecords(quint64 number)
    {
        // A failed query gives -1, which cannot be mistaken for the 0 of a book without top-level
        // records.
        hold->runOnBook(std::make_shared<HostBookTask::Job>(
            number,
            [](QSqlDatabase book) {
                QSqlQuery query(book);
                return query.exec(QStringLiteral("SELECT count(*) FROM tMain WHERE parId = 0")) && query.next()
                    ? query.value(0).toInt()
                    : -1;
            },
            false));
    }

    QString booksPath;
    bool isStopped;
    QObject context;
    PublishedEvents events;
    QStringList answers;
    QStringList ended;
    QStringList tasks;
    QStringList traces;
    // Members are destroyed from the last to the first: the hold goes before the receiver it
    // points to, and both go before the lists, events and context that their hooks use.
    std::unique_ptr<HostAnswers> receiver;
    std::unique_ptr<HostBookHold> hold;
};
} // namespace

// The host's hold of its book without the host: the book held for it alone while requests and jobs run on the
// executor's thread, let go on release; the backup's name formed from the clock.
class testHostBookHold : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(program.isValid());
        HostBook::useProgramFolder(program.path());
        // The 3 is the number of top-level records that the later counts and the text "Record 3"
        // rely on.
        QVERIFY(HostBook::make(program.path(), "Held", 3));
    }

    void holdsRunsAndReleasesTheBook()
    {
        const QString path = BookFolder::databasePath(HostBook::folder(program.path(), "Held"));
        HoldRig rig(program.path());
        QVERIFY(rig.hold->openBookDatabase("Held"));
        // Opening the database is a check only; the book becomes held by the next call.
        QVERIFY(!rig.hold->isHeld());
        QCOMPARE(rig.hold->hold("Held"), int(BookExecutor::Held));
        QVERIFY(rig.hold->isHeld());
        QString events;
        // Events can be read only while the book is held: this read succeeds, and the one after
        // release fails.
        QVERIFY(rig.events.read(&events));
        QVERIFY2(HostBook::read(path, "SELECT count(*) FROM tMain WHERE parId = 0") != QStringList { "3" },
            "another connection read the held book");

        QVERIFY(rig.hold->execute(Enums::RC_GetTree, "false", "client", 7));
        QTRY_COMPARE_WITH_TIMEOUT(rig.ended.size(), 1, 10000);
        // The request content "false" is five bytes long, and one answer had already arrived when
        // the end was reported.
        QCOMPARE(rig.ended.first(), QStringLiteral("client 5 after 1 answers"));
        QVERIFY2(rig.answers.first().startsWith("client 4 ") && rig.answers.first().contains("Record 3"),
            qPrintable(rig.answers.first()));

        rig.countRecords(1);
        QTRY_COMPARE_WITH_TIMEOUT(rig.tasks, QStringList { "1 ran 3" }, 10000);

        rig.hold->release();
        QVERIFY(!rig.hold->isHeld());
        QVERIFY(!rig.events.read(&events));
        QCOMPARE(HostBook::read(path, "SELECT count(*) FROM tMain WHERE parId = 0"), QStringList { "3" });
        // Nothing holds the book now: nothing runs, and the job is told so.
        QVERIFY(!rig.hold->execute(Enums::RC_GetTree, "false", "client", 8));
        // With no book held, the hook is called on the caller's own thread, hence "here" in the
        // text. The entry is still queued, so the list grows only once the event loop runs.
        rig.countRecords(2);
        QTRY_COMPARE_WITH_TIMEOUT(rig.tasks, (QStringList { "1 ran 3", "2 not run 0 here" }), 10000);
    }

    void runsNothingWhileTheHostStops()
    {
        HoldRig rig(program.path(), true);
        // A stopping host can still take hold of the book; it is execute and runOnBook that turn
        // work away.
        QCOMPARE(rig.hold->hold("Held"), int(BookExecutor::Held));
        QVERIFY(!rig.hold->execute(Enums::RC_GetTree, "false", "client", 7));
        rig.countRecords(3);
        QTRY_COMPARE_WITH_TIMEOUT(rig.tasks, QStringList { "3 not run 0 here" }, 10000);
        QVERIFY(rig.ended.isEmpty());
        QVERIFY(rig.answers.isEmpty());
    }

    void opensOnlyABookThatIsThere()
    {
        // "NoFile" has a folder but no database in it, while "Missing" has not even the folder.
        // Both must fail to open.
        QVERIFY(QDir().mkpath(HostBook::folder(program.path(), "NoFile")));
        HoldRig rig(program.path());
        QVERIFY(!rig.hold->openBookDatabase("Missing"));
        QVERIFY(!rig.hold->openBookDatabase("NoFile"));
        QVERIFY(rig.hold->openBookDatabase("Held"));
    }

    void autoBackupName_data()
    {
        QTest::addColumn<int>("autoArchive");
        QTest::addColumn<QString>("backupName");
        QTest::newRow("off") << 0 << QString();
        QTest::newRow("on") << 1 << QStringLiteral("Archived1_2030-01-02_03-04.kpr");
    }

    void autoBackupName()
    {
        QFETCH(int, autoArchive);
        QFETCH(QString, backupName);
        const QString backup = QDir(program.path()).filePath(BookFolder::backupFolder);
        // The folder is removed first, so its existence afterwards shows whether autoBackup made
        // it.
        QDir(backup).removeRecursively();
        const QString name = QStringLiteral("Archived%1").arg(autoArchive);
        QVERIFY(HostBook::make(program.path(), name, 1, autoArchive));
        HoldRig rig(program.path());
        const QString path = rig.hold->autoBackup(name);
        QCOMPARE(path, backupName.isEmpty() ? QString() : QDir(backup).filePath(backupName));
        // With autoArchive 0 the path is empty and no folder appears; with 1 the folder is made
        // although it stays empty.
        QCOMPARE(QDir(backup).exists(), !backupName.isEmpty());
        // The name is formed and nothing is written.
        QVERIFY(QDir(backup).isEmpty());
        const QStringList traces = backupName.isEmpty()
            ? QStringList { "autoBackup" }
            : QStringList { "autoBackup", QStringLiteral("backup name %1 formed, no backup written").arg(path) };
        QCOMPARE(rig.traces, traces);
    }

private:
    QTemporaryDir program;
};

// The guiless main provides the application object that the event loop needs, without a display.
QTEST_GUILESS_MAIN(testHostBookHold)
#include "testHostBookHold.moc"
