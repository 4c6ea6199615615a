#include "sharing/contentbudget.h"
#include "sharing/frame/peeraddress.h"
#include "sharing/hostoptions.h"
#include "sharing/logingate.h"
#include "sharing/retrypause.h"
#include "tests/support/tempbook.h"
#include <QSettings>
#include <QtTest>

namespace {
constexpr qint64 mib = HostOptions::bytesPerMiB;

LoginGate::Timing timing(int freeFailures, int maxSources = 100)
{
    LoginGate::Timing timing;
    timing.freeFailures = freeFailures;
    timing.firstDelayMs = 500;
    timing.maxDelayMs = 30000;
    timing.memoryMs = 600000;
    timing.maxSources = maxSources;
    return timing;
}
} // namespace

// The limits a book host keeps against hostile peers: when a guessing address may try again, what clients may
// hold of inflated contents, and the settings that set the limits.
class testHostLimits : public QObject
{
    Q_OBJECT
private slots:
    // The wait after each failure: none while free failures are left, then doubling up to the cap. A source that
    // fails again as soon as its slot comes is still remembered then, however often the host forgets the quiet
    // ones meanwhile.
    void gateDelays_data()
    {
        QTest::addColumn<int>("freeFailures");
        QTest::addColumn<bool>("isForgettingAtEachSlot");
        QTest::addColumn<QList<qint64>>("waits");
        const QList<qint64> threeFree { 0, 0, 0, 500, 1000, 2000, 4000, 8000, 16000, 30000, 30000 };
        QTest::newRow("three free") << 3 << false << threeFree;
        QTest::newRow("none free") << 0 << false << QList<qint64> { 500, 1000, 2000 };
        QTest::newRow("three free, the quiet forgotten at each slot") << 3 << true << threeFree;
    }

    void gateDelays()
    {
        QFETCH(int, freeFailures);
        QFETCH(bool, isForgettingAtEachSlot);
        QFETCH(QList<qint64>, waits);
        LoginGate gate(timing(freeFailures));
        const QString source = QStringLiteral("10.0.0.7");
        qint64 now = 1000;
        QVERIFY(gate.isOpen(source, now));
        for (int i = 0; i < waits.size(); ++i) {
            gate.recordFailure(source, now);
            QCOMPARE(gate.slotOf(source) - now, waits.at(i));
            QVERIFY(gate.isOpen(QStringLiteral("10.0.0.8"), now));
            now = gate.slotOf(source);
            if (isForgettingAtEachSlot) {
                gate.forgetOlderThan(now);
                QCOMPARE(gate.failuresOf(source), i + 1);
            }
        }
        gate.recordSuccess(source);
        QVERIFY2(gate.isOpen(source, now), "the right key did not start its address afresh");
    }

    // Past its table the gate forgets the source whose last failure lies furthest back; a newcomer that never
    // failed is never held for the others' failures.
    void gateForgetsTheQuietest()
    {
        LoginGate gate(timing(0, 2));
        const QString a = QStringLiteral("a");
        const QString b = QStringLiteral("b");
        const QString c = QStringLiteral("c");
        gate.recordFailure(a, 0);
        gate.recordFailure(b, 10);
        gate.recordFailure(c, 20);
        QCOMPARE(gate.sourceCount(), 2);
        QVERIFY2(gate.isOpen(QStringLiteral("d"), 20), "a newcomer was held for the others' failures");
        QCOMPARE(gate.failuresOf(QStringLiteral("d")), 0);
        QCOMPARE(gate.failuresOf(a), 0);
        QVERIFY(!gate.isOpen(b, 20));
        QVERIFY(!gate.isOpen(c, 20));
        // A further failure makes b the latest: the next newcomer's failure pushes c out, not b.
        gate.recordFailure(b, 30);
        gate.recordFailure(QStringLiteral("e"), 40);
        QCOMPARE(gate.failuresOf(b), 2);
        QCOMPARE(gate.failuresOf(c), 0);
        QVERIFY(gate.isOpen(c, 40));
        gate.recordSuccess(b);
        QVERIFY(gate.isOpen(b, 40));
        QCOMPARE(gate.sourceCount(), 1);
        gate.forgetOlderThan(600041);
        QCOMPARE(gate.sourceCount(), 0);
    }

    // The sources the gate counts by: an IPv6 /64 as one, as the relay's caps count it, and through the relay the
    // address that the relay's key names, read strictly; a key that does not read so stands for the relay.
    void gateSources_data()
    {
        QTest::addColumn<QString>("relayKey");
        QTest::addColumn<QString>("source");
        const QString relay = QStringLiteral("relay 192.0.2.1");
        QTest::newRow("IPv4") << "127.0.0.7:40001#3"
                              << "relay 127.0.0.7";
        QTest::newRow("IPv6") << "[fd02::1:ff]:2345#7"
                              << "relay fd02::/64";
        QTest::newRow("IPv6 of the same /64") << "[fd02::9:0:1]:80#8"
                                              << "relay fd02::/64";
        QTest::newRow("IPv6 of another /64") << "[fd02:0:0:1::9]:80#9"
                                             << "relay fd02:0:0:1::/64";
        // Relays before the brackets wrote the address bare: its port is what follows the last colon, never a
        // part of another address ("fd02::1:ff:2345" is not an address of its own).
        QTest::newRow("bare IPv6 and its port") << "fd02::1:ff:2345#7"
                                                << "relay fd02::/64";
        QTest::newRow("IPv4 in IPv6") << "[::ffff:10.0.0.1]:80#1"
                                      << "relay 10.0.0.1";
        QTest::newRow("link-local") << "[fe80::1%eth0]:80#2"
                                    << "relay fe80::%eth0/64";
        QTest::newRow("names no address") << "guest-1" << relay;
        QTest::newRow("no port") << "127.0.0.7#3" << relay;
        QTest::newRow("no number") << "127.0.0.7:80" << relay;
        QTest::newRow("number not decimal") << "127.0.0.7:80#x" << relay;
        QTest::newRow("port too large") << "127.0.0.7:65536#1" << relay;
        QTest::newRow("port with a sign") << "127.0.0.7:+80#1" << relay;
        QTest::newRow("IPv4 in brackets") << "[127.0.0.7]:80#1" << relay;
        QTest::newRow("no colon after the brackets") << "[fd02::1]2345#1" << relay;
        QTest::newRow("not the canonical text") << "FD02::1:2345#1" << relay;
        QTest::newRow("short IPv4") << "127.1:80#1" << relay;
        QTest::newRow("nothing before the number") << "#1" << relay;
    }

    void gateSources()
    {
        QFETCH(QString, relayKey);
        QFETCH(QString, source);
        QCOMPARE(LoginGate::relaySource(relayKey, QStringLiteral("192.0.2.1")), source);
    }

    void localSources()
    {
        QCOMPARE(LoginGate::localSource(QHostAddress(QStringLiteral("127.0.0.2"))), QStringLiteral("127.0.0.2"));
        QCOMPARE(LoginGate::localSource(QHostAddress(QStringLiteral("::ffff:127.0.0.2"))), QStringLiteral("127.0.0.2"));
        QCOMPARE(LoginGate::localSource(QHostAddress(QStringLiteral("fd02::1:ff:2345"))), QStringLiteral("fd02::/64"));
        QCOMPARE(LoginGate::localSource(QHostAddress(QStringLiteral("fd02::2"))), QStringLiteral("fd02::/64"));
        QCOMPARE(LoginGate::localSource(QHostAddress(QHostAddress::LocalHostIPv6)), QStringLiteral("::/64"));
        // What the relay writes, the host reads back.
        for (const QString& text : { QStringLiteral("10.1.2.3"), QStringLiteral("fd02::1:ff") }) {
            const QString endpoint = PeerAddress::endpointText(QHostAddress(text), 2345);
            QHostAddress address;
            quint16 port = 0;
            QVERIFY2(PeerAddress::readEndpoint(endpoint, &address, &port), qPrintable(endpoint));
            QCOMPARE(address, QHostAddress(text));
            QCOMPARE(port, quint16(2345));
        }
        QCOMPARE(PeerAddress::endpointText(QHostAddress(QStringLiteral("fd02::1:ff")), 2345),
            QStringLiteral("[fd02::1:ff]:2345"));
    }

    // The pause before a refused registration is asked again: doubling up to its bound, drawn from the upper half
    // of its length, the first again after a success.
    void retryPauses()
    {
        QList<int> longest;
        QList<int> shortest;
        RetryPause full(1000, 5000, [](quint32 bound) { return bound - 1; });
        RetryPause half(1000, 5000, [](quint32) { return 0u; });
        for (int i = 0; i < 5; ++i) {
            longest << full.next();
            shortest << half.next();
        }
        QCOMPARE(longest, QList<int>({ 1000, 2000, 4000, 5000, 5000 }));
        QCOMPARE(shortest, QList<int>({ 500, 1000, 2000, 2500, 2500 }));
        QCOMPARE(full.failureCount(), 5);
        full.reset();
        QCOMPARE(full.next(), 1000);
        RetryPause drawn(1000, 300000);
        QSet<int> seen;
        for (int i = 0; i < 20; ++i) {
            drawn.reset();
            const int pause = drawn.next();
            QVERIFY2(pause >= 500 && pause <= 1000, qPrintable(QString::number(pause)));
            seen << pause;
        }
        QVERIFY2(seen.size() > 1, "the pauses have no jitter");
        for (int i = 0; i < 40; ++i)
            QVERIFY(drawn.next() <= 300000);
    }

    void contentBudget()
    {
        ContentBudget budget(256 * mib, 300 * mib);
        QCOMPARE(budget.fit(QStringLiteral("a"), 200 * mib), ContentBudget::Fit::Fits);
        budget.hold(QStringLiteral("a"), 200 * mib);
        QCOMPARE(budget.fit(QStringLiteral("a"), 100 * mib), ContentBudget::Fit::OverClient);
        QCOMPARE(budget.fit(QStringLiteral("b"), 200 * mib), ContentBudget::Fit::OverHostForNow);
        QCOMPARE(budget.fit(QStringLiteral("b"), 100 * mib), ContentBudget::Fit::Fits);
        QCOMPARE(budget.roomFor(QStringLiteral("b")), 100 * mib);
        QCOMPARE(ContentBudget(400 * mib, 300 * mib).fit(QStringLiteral("c"), 350 * mib), ContentBudget::Fit::OverHost);
        budget.release(QStringLiteral("a"), 300 * mib);
        QCOMPARE(budget.heldInAll(), 0);
        budget.addRequest(QStringLiteral("a"));
        budget.addRequest(QStringLiteral("a"));
        budget.endRequest(QStringLiteral("a"));
        QCOMPARE(budget.requestsOf(QStringLiteral("a")), 1);
        QCOMPARE(budget.requestsInAll(), 1);
    }

    void settings_data()
    {
        QTest::addColumn<QString>("ini");
        QTest::addColumn<int>("perAddress");
        QTest::addColumn<int>("freeFailures");
        QTest::addColumn<int>("maxDelayMs");
        QTest::addColumn<qint64>("clientContent");
        QTest::addColumn<qint64>("hostContent");
        QTest::addColumn<qint64>("unsent");
        const int delay = HostOptions::defaultMaxLoginDelaySeconds * 1000;
        const qint64 host = HostOptions::defaultMaxHostContentMiB * mib;
        const qint64 unsent = HostOptions::defaultMaxUnsentMiB * mib;
        QTest::newRow("defaults") << QString() << HostOptions::defaultMaxPendingLoginsPerAddress
                                  << HostOptions::defaultFreeLoginFailures << delay << 256 * mib << host << unsent;
        QTest::newRow("client budget follows the frame limit")
            << "MaxFrameMiB=64\n"
            << HostOptions::defaultMaxPendingLoginsPerAddress << HostOptions::defaultFreeLoginFailures << delay
            << 64 * mib << host << unsent;
        QTest::newRow("all set") << "MaxPendingLoginsPerAddress=2\nFreeLoginFailures=0\nMaxLoginDelaySeconds=5\n"
                                    "MaxClientContentMiB=100\nMaxHostContentMiB=150\nMaxUnsentMiB=8\n"
                                 << 2 << 0 << 5000 << 100 * mib << 150 * mib << 8 * mib;
        QTest::newRow("not numbers or out of range")
            << "MaxPendingLoginsPerAddress=0\nFreeLoginFailures=x\nMaxLoginDelaySeconds=-3\nMaxUnsentMiB=0\n"
            << HostOptions::defaultMaxPendingLoginsPerAddress << HostOptions::defaultFreeLoginFailures << delay
            << 256 * mib << host << unsent;
    }

    void settings()
    {
        QFETCH(QString, ini);
        QFETCH(int, perAddress);
        QFETCH(int, freeFailures);
        QFETCH(int, maxDelayMs);
        QFETCH(qint64, clientContent);
        QFETCH(qint64, hostContent);
        QFETCH(qint64, unsent);
        TempFolder folder;
        QFile file(folder.file(QStringLiteral("Pelvanor1_0.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Host]\n" + ini.toUtf8());
        file.close();
        const HostOptions options = HostOptions::fromProgramSettings(file.fileName());
        QCOMPARE(options.maxPendingLoginsPerAddress, perAddress);
        QCOMPARE(options.freeLoginFailures, freeFailures);
        QCOMPARE(options.maxLoginDelayMs, maxDelayMs);
        QCOMPARE(options.maxClientContent, clientContent);
        QCOMPARE(options.maxHostContent, hostContent);
        QCOMPARE(options.maxUnsentBytes, unsent);
    }
};

QTEST_GUILESS_MAIN(testHostLimits)
#include "testHostLimits.moc"
