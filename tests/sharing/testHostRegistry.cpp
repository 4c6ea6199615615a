/*
 * Runs real hosts of two books, made once in a temporary program folder, through a HostRegistry
 * and checks its state from the outside and in its queues. Each test builds its own registry, and
 * its readBook and hostOptions must be set before the first start. Loading, listening and ending
 * come about while the event loop runs, so the tests wait for them with qWaitFor; what start and
 * stop do within the call is checked right after it.
 */
#include "sharing/dbmanager.h"
#include "sharing/hostregistry.h"
#include "tests/support/hostrig.h"
#include "tests/support/tempbook.h"
#include <QSignalSpy>
#include <QtTest>

// The hosts of network books without a catalogue page: start, the one-at-a-time start of their work, stop
// (also of a host still loading), lookup by name and the answer whether a book is served here.
class testHostRegistry : public QObject
{
    Q_OBJECT
private:
    // The longest wait for a host to change state; hostsStartWorkOnePerTick also uses it as the
    // timer's interval.
    static constexpr int settleMs = 10000;
    TempFolder program;

    void prepare(HostRegistry* hosts) const
    {
        hosts->readBook = [](const QString& name) { return HostBook::properties(name); };
        hosts->hostOptions = [] { return HostBook::fastOptions(); };
    }

    static QStringList events(const HostRegistry& hosts, const QString& name)
    {
        QStringList texts;
        for (const monitorRecord& line : hosts.monitorLines.value(name))
            texts << line.event;
        return texts;
    }

    // A book without a snapshot is not listening, and neither is a loaded host whose work has not
    // begun: its snapshot exists, but its port is still 0.
    static bool isListening(const HostRegistry& hosts, const QString& name)
    {
        HostSnapshot state;
        return hosts.snapshot(name, &state) && state.lanPort != 0;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(program.isValid());
        HostBook::useProgramFolder(program.path());
        QVERIFY(HostBook::make(program.path(), "Net"));
        QVERIFY(HostBook::make(program.path(), "Second"));
    }

    void startsLooksUpAndStops()
    {
        HostRegistry hosts;
        prepare(&hosts);
        QSignalSpy loaded(&hosts, &HostRegistry::HostLoaded);
        QVERIFY(!hosts.isServing("Net"));
        hosts.start("Net");
        QVERIFY(hosts.isLoading("Net"));
        QVERIFY2(!hosts.isServing("Net"), "a host still loading was taken for one that serves");
        QVERIFY(QTest::qWaitFor([&] { return isListening(hosts, "Net"); }, settleMs));
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first(), QVariantList({ "Net", true }));
        QVERIFY(hosts.host("Net"));
        QVERIFY(!hosts.host("Other"));
        QVERIFY(!hosts.isServing("Other"));
        QCOMPARE(hosts.hostBooks.value("Net").key, QString::fromLatin1(HostBook::key));

        // The QPointer turns null when the host object is destroyed, so the wait below sees the
        // real end of the host, which comes after stop has returned and HostStopped was emitted.
        QPointer<DBManager> host = hosts.host("Net");
        QSignalSpy stopped(&hosts, &HostRegistry::HostStopped);
        hosts.stop("Net");
        QCOMPARE(stopped.size(), 1);
        QVERIFY(!hosts.isServing("Net"));
        QVERIFY2(QTest::qWaitFor([&] { return host.isNull(); }, settleMs), "a stopped host did not end");
        QCOMPARE(events(hosts, "Net").first(), QStringLiteral("Book started"));
        // Lines the host queued before its stop may still arrive after it.
        QVERIFY(events(hosts, "Net").contains(QStringLiteral("Book stopped")));
    }

    void hostsStartWorkOnePerTick()
    {
        HostRegistry hosts;
        prepare(&hosts);
        // With a tick as long as the longest wait, Second stays queued behind Net until
        // startNextWork is called by hand below.
        hosts.startWorkTimer->setInterval(settleMs);
        hosts.start("Net");
        QVERIFY(QTest::qWaitFor([&] { return isListening(hosts, "Net"); }, settleMs));
        hosts.start("Second");
        QVERIFY(QTest::qWaitFor([&] { return hosts.isServing("Second"); }, settleMs));
        // Second is loaded and counts as serving while its port is still 0, so isServing alone
        // does not mean that clients can connect.
        QCOMPARE(hosts.startQueue, QStringList { "Second" });
        HostSnapshot state;
        QVERIFY(hosts.snapshot("Second", &state));
        QCOMPARE(state.lanPort, quint16(0));
        hosts.startNextWork();
        QVERIFY(hosts.startQueue.isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return isListening(hosts, "Second"); }, settleMs));
        hosts.stop("Net");
        hosts.stop("Second");
    }

    void stopWhileLoadingStopsOnceLoaded()
    {
        HostRegistry hosts;
        prepare(&hosts);
        QPointer<DBManager> loading;
        hosts.start("Net");
        // Taken before the stop and with no event loop run since start, while the host is still
        // listed as loading.
        loading = hosts.loadingHosts.value("Net");
        QVERIFY(loading);
        hosts.stop("Net");
        QVERIFY(hosts.stopWhenLoaded.contains("Net"));
        QVERIFY2(QTest::qWaitFor([&] { return loading.isNull(); }, settleMs), "a host stopped while loading kept on");
        QVERIFY(!hosts.isServing("Net"));
        QVERIFY(!hosts.isLoading("Net"));
        QVERIFY(hosts.stopWhenLoaded.isEmpty());
    }

    void bookWithoutKeyIsNotStarted()
    {
        HostRegistry hosts;
        prepare(&hosts);
        // Replaces the hook set by prepare, so it must come before start. The refusal happens
        // within start, hence no wait: "Book started" is logged first, then "Key not set", and
        // nothing is left loading.
        hosts.readBook = [](const QString& name) {
            bookOwn book = HostBook::properties(name);
            book.key.clear();
            return book;
        };
        hosts.start("Net");
        QVERIFY(!hosts.isLoading("Net"));
        QCOMPARE(events(hosts, "Net"), QStringList({ "Book started", "Key not set" }));
    }
};

QTEST_GUILESS_MAIN(testHostRegistry)
#include "testHostRegistry.moc"
