#include "relay/relaydispatcher.h"
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Far beyond any case: a loop that waits for it waits until it is woken.
constexpr int anHourMs = 60 * 60 * 1000;
constexpr int waitMs = 10000;
} // namespace

// A thread whose loop is the relay's, on a clock the test sets; what runs on it is handed over and waited for.
class RelayLoop
{
public:
    RelayLoop()
    {
        thread.setEventDispatcher(new RelayDispatcher([this] { return clock.load(); }));
        thread.start();
        // What the cases create on the loop's thread lives as long as the loop.
        onLoop([this] { owner = new QObject; });
    }
    ~RelayLoop()
    {
        if (thread.isRunning())
            onLoop([this] { delete owner; });
        thread.quit();
        thread.wait();
    }

    // Runs `work` on the loop's thread in its next pass and waits for it; timers whose deadline the work reaches
    // are due in the same pass.
    template<typename Work> void onLoop(Work work)
    {
        QMetaObject::invokeMethod(&anchor, work, Qt::BlockingQueuedConnection);
    }

    // A single-shot timer on the loop's thread that notes `name` when it fires.
    QTimer* startTimer(int intervalMs, const QString& name)
    {
        auto* timer = new QTimer(owner);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, owner, [this, name] { fired << name; });
        timer->start(intervalMs);
        return timer;
    }

    // The names of the timers fired so far, in order, read on the loop's thread.
    QStringList firedSoFar()
    {
        QStringList names;
        onLoop([&] { names = fired; });
        return names;
    }

    std::atomic<qint64> clock { 0 };
    QThread thread;
    QObject* owner = nullptr;
    QStringList fired;

private:
    struct Anchor : QObject
    {
        explicit Anchor(QThread* thread) { moveToThread(thread); }
    };
    Anchor anchor { &thread };
};

// The relay's own event loop: its timers in the order of their deadlines, a timer stopped or started again by
// another, its wake for posted work and for the end of the thread, and the notifiers of a descriptor.
class testRelayDispatcher : public QObject
{
    Q_OBJECT
private slots:
    // Timers due in one pass fire in the order of their deadlines; those of one deadline in the order they were
    // started.
    void timersFireInTheOrderOfTheirDeadlines_data()
    {
        QTest::addColumn<QList<int>>("intervals");
        QTest::addColumn<QList<int>>("order");
        QTest::newRow("shortest first") << QList<int> { 30, 10, 20, 0 } << QList<int> { 3, 1, 2, 0 };
        QList<int> longestFirst;
        QList<int> reversed;
        QList<int> oneDeadline;
        QList<int> asStarted;
        for (int i = 0; i < 40; ++i) {
            longestFirst << 40 - i;
            reversed.prepend(i);
            oneDeadline << 25;
            asStarted << i;
        }
        QTest::newRow("forty, the longest started first") << longestFirst << reversed;
        QTest::newRow("forty of one deadline") << oneDeadline << asStarted;
    }

    void timersFireInTheOrderOfTheirDeadlines()
    {
        QFETCH(QList<int>, intervals);
        QFETCH(QList<int>, order);
        RelayLoop loop;
        loop.onLoop([&] {
            for (int i = 0; i < intervals.size(); ++i)
                loop.startTimer(intervals.at(i), QString::number(i));
        });
        loop.onLoop([&] { loop.clock = 1000; });
        QStringList expected;
        for (int index : order)
            expected << QString::number(index);
        QCOMPARE(loop.firedSoFar(), expected);
    }

    // A timer that an earlier one of the same pass stops does not fire; one it starts again fires at its new
    // deadline, not in this pass.
    void aTimerStoppedOrStartedAgainByAnotherWaits()
    {
        RelayLoop loop;
        loop.onLoop([&] {
            QTimer* stopped = loop.startTimer(20, QStringLiteral("stopped"));
            QTimer* again = loop.startTimer(30, QStringLiteral("started again"));
            QTimer* first = loop.startTimer(10, QStringLiteral("first"));
            QObject::connect(first, &QTimer::timeout, loop.owner, [stopped, again] {
                stopped->stop();
                again->start();
            });
        });
        loop.onLoop([&] { loop.clock = 100; });
        QCOMPARE(loop.firedSoFar(), QStringList { QStringLiteral("first") });
        loop.onLoop([&] { loop.clock = 129; });
        QCOMPARE(loop.firedSoFar(), QStringList { QStringLiteral("first") });
        loop.onLoop([&] { loop.clock = 130; });
        QCOMPARE(loop.firedSoFar(), (QStringList { QStringLiteral("first"), QStringLiteral("started again") }));
    }

    // A loop that waits for a timer an hour away wakes for work posted from another thread, and ends as soon as
    // its thread is told to quit.
    void aWaitingLoopWakesForWorkAndForTheEnd()
    {
        std::atomic<bool> isDone { false };
        RelayLoop loop;
        loop.onLoop([&] { loop.startTimer(anHourMs, QStringLiteral("in an hour")); });
        QMetaObject::invokeMethod(loop.owner, [&isDone] { isDone = true; });
        QTRY_VERIFY_WITH_TIMEOUT(isDone, waitMs);
        QVERIFY(loop.firedSoFar().isEmpty());
        loop.onLoop([&] {
            delete loop.owner;
            loop.owner = nullptr;
        });
        loop.thread.quit();
        QVERIFY2(loop.thread.wait(waitMs), "the loop went on waiting after its thread was told to quit");
    }

    // The notifiers of one descriptor, reading and writing, each told only of its own kind, enabled or not; the
    // far end's close is news for the reader.
    void notifiersOfOneDescriptor()
    {
        int ends[2] = { -1, -1 };
        QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) == 0);
        std::atomic<int> reads { 0 };
        std::atomic<int> writes { 0 };
        std::atomic<bool> isClosed { false };
        QSocketNotifier* writer = nullptr;
        RelayLoop loop;
        loop.onLoop([&] {
            auto* reader = new QSocketNotifier(ends[0], QSocketNotifier::Read, loop.owner);
            QObject::connect(reader, &QSocketNotifier::activated, loop.owner, [&, reader] {
                char byte = 0;
                const ssize_t got = ::read(ends[0], &byte, 1);
                if (got == 0) {
                    isClosed = true;
                    reader->setEnabled(false);
                } else if (got > 0) {
                    ++reads;
                }
            });
            writer = new QSocketNotifier(ends[0], QSocketNotifier::Write, loop.owner);
            QObject::connect(writer, &QSocketNotifier::activated, loop.owner, [&] {
                ++writes;
                // A writable descriptor stays writable: told once, the writer stops listening.
                writer->setEnabled(false);
            });
        });
        QTRY_COMPARE_WITH_TIMEOUT(writes.load(), 1, waitMs);
        QCOMPARE(reads.load(), 0);

        QCOMPARE(::write(ends[1], "a", 1), ssize_t(1));
        QTRY_COMPARE_WITH_TIMEOUT(reads.load(), 1, waitMs);
        loop.onLoop([&] { writer->setEnabled(true); });
        QTRY_COMPARE_WITH_TIMEOUT(writes.load(), 2, waitMs);
        loop.onLoop([&] { delete writer; });
        QCOMPARE(::write(ends[1], "b", 1), ssize_t(1));
        QTRY_COMPARE_WITH_TIMEOUT(reads.load(), 2, waitMs);

        ::close(ends[1]);
        QTRY_VERIFY_WITH_TIMEOUT(isClosed, waitMs);
        QCOMPARE(writes.load(), 2);
        loop.onLoop([&] {
            delete loop.owner;
            loop.owner = nullptr;
        });
        ::close(ends[0]);
    }
};

QTEST_GUILESS_MAIN(testRelayDispatcher)
#include "testRelayDispatcher.moc"
