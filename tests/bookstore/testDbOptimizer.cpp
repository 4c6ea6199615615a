#include "bookstore/bookfolder.h"
#include "bookstore/dboptimizer.h"
#include "storage/codecvfs.h"
#include "tests/support/sanitizerbounds.h"
#include "tests/support/tempbook.h"
#include "tests/support/testbook.h"
#include "tests/support/testbookshell.h"
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace {
const QString purgeText = QStringLiteral("Removing hidden records");
const QString compactionText = QStringLiteral("Compress database");
enum class CleaningStage { other, purge, compaction };
std::atomic<CleaningStage> cleaningStage { CleaningStage::other };
std::atomic<int> compactionWrites { 0 };
std::atomic<bool> isPurgeHeld { false };
std::atomic<bool> hasWindowTurned { false };
std::atomic<bool> hasTurnedInsidePurge { false };

// The stage of the cleaning, told by the overlay text as the window sets it, for the engine's thread to read.
void followTheStages(TestBookShell* shell)
{
    cleaningStage = CleaningStage::other;
    shell->onProgressText = [](const QString& text) {
        cleaningStage = text == purgeText     ? CleaningStage::purge
            : text.startsWith(compactionText) ? CleaningStage::compaction
                                              : CleaningStage::other;
    };
}

// The share of the compaction done, shown after its text ("Compress database 37%"); -1 for any other text.
int percentShown(const QString& text)
{
    static const QRegularExpression shown(QStringLiteral("^%1 (\\d+)%$").arg(compactionText));
    const QRegularExpressionMatch match = shown.match(text);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// The overlay texts with the share done taken off and repeats after one another dropped: the stages shown.
QStringList stagesOf(const QStringList& texts)
{
    QStringList stages;
    for (const QString& text : texts) {
        const QString stage = percentShown(text) >= 0 ? compactionText : text;
        if (stages.isEmpty() || stages.last() != stage)
            stages << stage;
    }
    return stages;
}

// Waits, on the engine's thread, for the window's next turn, within a bound; whether it came.
bool waitForTheWindow()
{
    hasWindowTurned = false;
    QElapsedTimer held;
    held.start();
    while (!hasWindowTurned && held.elapsed() < SanitizerBounds::waitMs(10000))
        QThread::msleep(1);
    return hasWindowTurned;
}

// The cleaning made slow on purpose, so that it outlasts the window's turns while it runs aside: the purge's first
// page write waits until `hasWindowTurned` is set after it began (`hasTurnedInsidePurge` then), and the
// compaction's page writes are slowed, counted in `compactionWrites`. Work on the window's own thread would wait
// for the bound here in vain.
void slowTheCleaning(TestBookShell* shell)
{
    followTheStages(shell);
    compactionWrites = 0;
    isPurgeHeld = false;
    hasTurnedInsidePurge = false;
    CodecVfs::setTestHook([](const char* stage, int) {
        if (qstrcmp(stage, "database-write") != 0)
            return;
        if (cleaningStage == CleaningStage::compaction) {
            ++compactionWrites;
            QThread::usleep(500);
        } else if (cleaningStage == CleaningStage::purge && !isPurgeHeld.exchange(true)) {
            hasTurnedInsidePurge = waitForTheWindow();
        }
    });
}

// Each page write of the compaction waits for the window's next turn: every turn sees the compaction further on.
void stepTheCompaction(TestBookShell* shell)
{
    followTheStages(shell);
    compactionWrites = 0;
    shell->onStillWorking = [] { hasWindowTurned = true; };
    CodecVfs::setTestHook([](const char* stage, int) {
        if (qstrcmp(stage, "database-write") == 0 && cleaningStage == CleaningStage::compaction) {
            ++compactionWrites;
            waitForTheWindow();
        }
    });
}
} // namespace

// Cleaning a book: hidden records go with their branches, the file is compacted, and failures are reported.
class testDbOptimizer : public QObject
{
    Q_OBJECT

    QString password;
    TempFolder* folder = nullptr;
    TestBookShell* shell = nullptr;
    QString bookName = QStringLiteral("Записная книжка");

    QString bookPath() const { return shell->bookDir(bookName, true) + QLatin1Char('/') + TestBook::fileName(); }

    QStringList valuesLeft()
    {
        QSqlDatabase db = TestBook::connection(bookPath(), QStringLiteral("inspect"), password);
        QStringList values = db.open() ? TestBook::column(db, "SELECT value FROM tMain ORDER BY id") : QStringList();
        values << TestBook::column(db, "SELECT count(*) FROM tString");
        db.close();
        db = QSqlDatabase();
        TestBook::drop("inspect");
        return values;
    }

    // Rows for the purge to delete, below the hidden record, and rows for the compaction to copy.
    void growBook(int grown)
    {
        {
            QSqlDatabase book = TestBook::connection(bookPath(), QStringLiteral("grow"), password);
            QVERIFY(book.open());
            QVERIFY(book.transaction());
            const qint64 kept
                = TestBook::column(book, "SELECT id FROM tMain WHERE value = 'kept'").value(0).toLongLong();
            const qint64 hidden
                = TestBook::column(book, "SELECT id FROM tMain WHERE value = 'hidden'").value(0).toLongLong();
            for (int i = 0; i < grown; ++i) {
                TestBook::addRecord(book, hidden, i + 2, QStringLiteral("below hidden %1").arg(i));
                TestBook::addRecord(book, kept, i + 1, QStringLiteral("below kept %1").arg(i));
            }
            QVERIFY(book.commit());
            book.close();
        }
        TestBook::drop("grow");
    }

private slots:
    void initTestCase_data() { TestBook::addPlainAndProtectedRows(QStringLiteral("чистка")); }

    void init()
    {
        folder = new TempFolder;
        shell = new TestBookShell(folder->path());
        QVERIFY2(TestBook::fetchRowPassword(folder->path(), &password), TestBook::notEncryptedMessage);
        QSqlDatabase book = TestBook::create(bookPath(), QStringLiteral("book"), password);
        QVERIFY(book.isValid());
        QVERIFY(book.transaction());
        const qint64 kept = TestBook::addRecord(book, 0, 1, QStringLiteral("kept"));
        const qint64 hidden = TestBook::addRecord(book, 0, 2, QStringLiteral("hidden"), 1);
        const qint64 child = TestBook::addRecord(book, hidden, 1, QStringLiteral("visible child"));
        TestBook::addRecord(book, child, 1, QStringLiteral("grandchild"));
        QVERIFY(TestBook::addField(book, "tString", kept, 1, "a", "kept field"));
        QVERIFY(TestBook::addField(book, "tString", child, 1, "b", "child field"));
        QVERIFY(book.commit());
        book.close();
        book = QSqlDatabase();
        TestBook::drop("book");
    }

    void cleanup()
    {
        CodecVfs::setTestHook(nullptr);
        TestBook::drop(DBOptimizer::connectionName);
        delete shell;
        shell = nullptr;
        delete folder;
        folder = nullptr;
    }

    void hiddenRecordsGoWithTheirBranches()
    {
        DBOptimizer optimizer;
        optimizer.purgePauseMs = 0;
        QVERIFY(optimizer.optimize(bookName, true, password));
        QCOMPARE(optimizer.errorText(), QString());
        QCOMPARE(valuesLeft(), QStringList({ "kept", "1" }));
        QCOMPARE(stagesOf(shell->progress),
            QStringList({ "<show>", "Removing hidden records", "Compress database", "<hide>" }));
        QVERIFY2(QSqlDatabase::contains(DBOptimizer::connectionName), "the connection stays registered");
        QVERIFY(!QSqlDatabase::database(DBOptimizer::connectionName, false).isOpen());
        // Nothing hidden any more: the purge deletes nothing and the cleaning still succeeds.
        QVERIFY(optimizer.optimize(bookName, true, password));
        QCOMPARE(valuesLeft(), QStringList({ "kept", "1" }));
    }

    // The purge and the compaction run aside, each made slow: the window goes on under the text of each while it
    // runs.
    void cleaningReportsItsWorkWhileItRuns()
    {
        constexpr int grown = 3000;
        growBook(grown);
        DBOptimizer optimizer;
        optimizer.purgePauseMs = 0;
        slowTheCleaning(shell);
        shell->onStillWorking = [] { hasWindowTurned = true; };
        const bool isDone = optimizer.optimize(bookName, true, password);
        CodecVfs::setTestHook(nullptr);
        shell->onStillWorking = nullptr;
        QVERIFY(isDone);
        QVERIFY2(hasTurnedInsidePurge, "the window went on while the purge was held");
        QCOMPARE(valuesLeft().size(), 1 + grown + 1);
        QCOMPARE(stagesOf(shell->workedUnder), QStringList({ purgeText, compactionText }));
    }

    // Inside the purge the window's loop turns: a timer of the window's thread fires while the purge is held, and
    // the window hears of the work on its own thread only.
    void theWindowsTimersFireInsideThePurge()
    {
        growBook(300);
        slowTheCleaning(shell);
        const std::thread::id windowThread = std::this_thread::get_id();
        bool isOnOtherThread = false;
        shell->onStillWorking = [&] {
            isOnOtherThread = isOnOtherThread || std::this_thread::get_id() != windowThread;
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        };
        QTimer timer;
        timer.setInterval(1);
        connect(&timer, &QTimer::timeout, [&] {
            isOnOtherThread = isOnOtherThread || std::this_thread::get_id() != windowThread;
            if (isPurgeHeld)
                hasWindowTurned = true;
        });
        timer.start();
        DBOptimizer optimizer;
        optimizer.purgePauseMs = 0;
        const bool isDone = optimizer.optimize(bookName, true, password);
        timer.stop();
        CodecVfs::setTestHook(nullptr);
        shell->onStillWorking = nullptr;
        QVERIFY(isDone);
        QVERIFY2(hasTurnedInsidePurge, "a timer of the window's thread fired while the purge ran");
        QVERIFY2(!isOnOtherThread, "the window heard of the work on its own thread only");
        QCOMPARE(valuesLeft().size(), 1 + 300 + 1);
    }

    // A purge that fails part-way leaves every record and every attached file of the book, says why in the
    // engine's words, and the cleaning fails; once it can go on, the files of the purged records go after them.
    void aPurgeThatFailsLeavesTheBookWhole()
    {
        const QString childId = QString::number(3);
        const QString childFolder
            = QDir(shell->bookDir(bookName, false)).filePath(BookFolder::filesFolder) + QLatin1Char('/') + childId;
        QVERIFY(QDir().mkpath(childFolder));
        QFile note(childFolder + QStringLiteral("/note.txt"));
        QVERIFY(note.open(QIODevice::WriteOnly));
        note.write("attached to the visible child");
        note.close();
        const auto onBook = [this, &childId](const char* statement) {
            QSqlDatabase book = TestBook::connection(bookPath(), QStringLiteral("refuse"), password);
            bool isDone = book.open()
                && TestBook::column(book, "SELECT id FROM tMain WHERE value = 'visible child'").value(0) == childId;
            isDone = isDone && QSqlQuery(book).exec(QString::fromLatin1(statement));
            book.close();
            book = QSqlDatabase();
            TestBook::drop("refuse");
            return isDone;
        };
        // The records of tMain are gone by the time their fields are refused.
        QVERIFY(onBook("CREATE TRIGGER refuse BEFORE DELETE ON tString BEGIN SELECT RAISE(ABORT, 'refused "
                       "by the book'); END"));
        DBOptimizer optimizer;
        optimizer.purgePauseMs = 0;
        QVERIFY(!optimizer.optimize(bookName, true, password));
        QVERIFY2(
            optimizer.errorText().contains(QStringLiteral("refused by the book")), qPrintable(optimizer.errorText()));
        QCOMPARE(shell->progress, QStringList({ "<show>", purgeText, "<hide>" }));
        QCOMPARE(valuesLeft(), QStringList({ "kept", "hidden", "visible child", "grandchild", "2" }));
        QVERIFY2(QFileInfo::exists(childFolder + QStringLiteral("/note.txt")), "the files stay with their records");

        QVERIFY(onBook("DROP TRIGGER refuse"));
        QVERIFY(optimizer.optimize(bookName, true, password));
        QCOMPARE(valuesLeft(), QStringList({ "kept", "1" }));
        QVERIFY2(!QFileInfo::exists(childFolder), "the files of the purged records went after them");
    }

    // The pause before the purge lets the window go on under its text from its start, instead of holding it frozen
    // for all of it.
    void thePauseBeforeThePurgeGoesOn()
    {
        DBOptimizer optimizer;
        optimizer.purgePauseMs = 500;
        QElapsedTimer since;
        qint64 firstReportMs = -1;
        shell->onStillWorking = [&] {
            if (firstReportMs < 0
                && shell->progress.value(shell->progress.size() - 1) == QStringLiteral("Removing hidden records"))
                firstReportMs = since.elapsed();
        };
        since.start();
        QVERIFY(optimizer.optimize(bookName, true, password));
        shell->onStillWorking = nullptr;
        QVERIFY2(firstReportMs >= 0 && firstReportMs < optimizer.purgePauseMs,
            qPrintable(QStringLiteral("first report after %1 ms").arg(firstReportMs)));
        QCOMPARE(valuesLeft(), QStringList({ "kept", "1" }));
    }

    // A go of the window that outlasts the rest of the pause (a loaded machine) ends the pause; it does not
    // sleep on.
    void aGoPastThePauseEndsIt()
    {
        DBOptimizer optimizer;
        optimizer.purgePauseMs = 30;
        shell->onStillWorking = [] { QThread::msleep(40); };
        QElapsedTimer since;
        since.start();
        const bool isDone = optimizer.optimize(bookName, true, password);
        shell->onStillWorking = nullptr;
        QVERIFY(isDone);
        QVERIFY2(since.elapsed() < 60 * 1000, qPrintable(QStringLiteral("%1 ms").arg(since.elapsed())));
        QCOMPARE(valuesLeft(), QStringList({ "kept", "1" }));
    }

    // The compaction runs aside, its pages made slow to write here: the window hears of the work while the pages
    // are written, and only on its own thread, never from the engine's.
    void theCompactionReportsItsWorkOnTheWindowsThread()
    {
        growBook(3000);
        slowTheCleaning(shell);
        QList<int> writtenAtReports;
        bool isOnOtherThread = false;
        const std::thread::id windowThread = std::this_thread::get_id();
        shell->onStillWorking = [&] {
            isOnOtherThread = isOnOtherThread || std::this_thread::get_id() != windowThread;
            writtenAtReports << compactionWrites;
        };
        DBOptimizer optimizer;
        const bool isDone = optimizer.optimize(bookName, false, password);
        CodecVfs::setTestHook(nullptr);
        shell->onStillWorking = nullptr;
        QVERIFY(isDone);
        QVERIFY2(!isOnOtherThread, "every report reached the window on its own thread");
        const int written = compactionWrites;
        QVERIFY2(written > 10, qPrintable(QStringLiteral("%1 pages written").arg(written)));
        const bool isReportedInside = std::any_of(
            writtenAtReports.cbegin(), writtenAtReports.cend(), [written](int at) { return at > 0 && at < written; });
        QVERIFY2(isReportedInside, "the window heard of the work while the compaction wrote the book");
        QCOMPARE(stagesOf(shell->workedUnder).value(stagesOf(shell->workedUnder).size() - 1), compactionText);
    }

    void compactionOnlyKeepsEveryRecord()
    {
        DBOptimizer optimizer;
        QVERIFY(optimizer.optimize(bookName, false, password));
        QCOMPARE(valuesLeft(), QStringList({ "kept", "hidden", "visible child", "grandchild", "2" }));
        QCOMPARE(stagesOf(shell->progress), QStringList({ "<show>", "Compress database", "<hide>" }));
    }

    // Under its text the compaction shows how far it has come: a share that grows while the pages are copied and
    // written back, and stays short of the whole until the compaction has ended.
    void theCompactionTellsHowFarItHasCome()
    {
        growBook(300);
        stepTheCompaction(shell);
        DBOptimizer optimizer;
        const bool isDone = optimizer.optimize(bookName, false, password);
        CodecVfs::setTestHook(nullptr);
        shell->onStillWorking = nullptr;
        QVERIFY(isDone);
        QList<int> shares;
        for (const QString& text : shell->progress)
            if (percentShown(text) >= 0)
                shares << percentShown(text);
        const QString told = shell->progress.join(QStringLiteral(" | "));
        QVERIFY2(compactionWrites > 10, qPrintable(QStringLiteral("%1 pages written").arg(compactionWrites)));
        QVERIFY2(shares.size() >= 3, qPrintable(told));
        QVERIFY2(std::adjacent_find(shares.cbegin(), shares.cend(), std::greater_equal<int>()) == shares.cend(),
            qPrintable(told));
        QVERIFY2(shares.last() < 100, qPrintable(told));
        // Most of the work is counted as it goes: the share does not stall at a start the copy back never moves.
        QVERIFY2(shares.last() >= 50, qPrintable(told));
        QCOMPARE(stagesOf(shell->progress), QStringList({ "<show>", "Compress database", "<hide>" }));
    }

    void failuresAreReported()
    {
        DBOptimizer optimizer;
        optimizer.purgePauseMs = 0;
        QVERIFY(!optimizer.optimize(QStringLiteral("no such book"), true, password));
        QCOMPARE(optimizer.errorText(), QStringLiteral("File not found"));
        QVERIFY2(shell->progress.isEmpty(), "nothing is shown for a missing book");
        // No name is no book, whatever lies in the books folder itself.
        QVERIFY(QFile::copy(shell->bookDir(bookName, false) + QLatin1Char('/') + TestBook::fileName(),
            shell->bookDir(QString(), false) + QLatin1Char('/') + TestBook::fileName()));
        QVERIFY(!optimizer.optimize(QString(), true, password));
        QVERIFY2(shell->progress.isEmpty(), "nothing is shown without a book");
        QFile::remove(shell->bookDir(QString(), false) + QLatin1Char('/') + TestBook::fileName());
        if (!password.isEmpty()) {
            // Without its password a protected book can be neither purged nor compacted.
            QVERIFY(!optimizer.optimize(bookName, true));
            QVERIFY2(!optimizer.errorText().isEmpty(), "the reason is told");
            QVERIFY(!optimizer.optimize(bookName, false));
            QVERIFY2(!optimizer.errorText().isEmpty(), "the reason is told");
            QCOMPARE(shell->progress.last(), QStringLiteral("<hide>"));
        }
        // A file that is no database: the compaction fails and the cleaning says so.
        const QString broken = QStringLiteral("broken");
        QFile file(shell->bookDir(broken, true) + QLatin1Char('/') + TestBook::fileName());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'z'));
        file.close();
        QVERIFY(!optimizer.optimize(broken, false));
        QVERIFY2(!optimizer.errorText().isEmpty(), "the compaction's reason is told");
        QCOMPARE(shell->progress.last(), QStringLiteral("<hide>"));
        QVERIFY(optimizer.optimize(bookName, false, password));
        QCOMPARE(optimizer.errorText(), QString());
    }
};

QTEST_GUILESS_MAIN(testDbOptimizer)
#include "testDbOptimizer.moc"
