#include "relay/relaybook.h"
#include "relay/relayconnections.h"
#include "relay/relaylog.h"
#include "relay/relayoptions.h"
#include "relay/relaytallies.h"
#include "tests/support/relaypeers.h"
#include <QtTest>

namespace {
const QString addressA = QStringLiteral("127.0.0.2");
const QString addressB = QStringLiteral("127.0.0.3");
const QString addressC = QStringLiteral("127.0.0.4");
constexpr int maxFrame = 1024;
} // namespace

// The relay's connections on their own: which one gives way to a newcomer past the caps of an address, of the
// relay and of a book's clients without login, when a newcomer is turned away, the deadlines that end them, and the
// counts the log is told of them.
class testRelayConnections : public QObject, private RelayPartSetting
{
    Q_OBJECT
private:
    std::unique_ptr<RelayTallies> tallies;
    std::unique_ptr<RelayConnections> connections;
    std::unique_ptr<RelayPeers> peers;
    int bookListeners = 0;
    // The book whose clients the test admits, and the connections ended, with why.
    RelayBook book { QStringLiteral("Shared"), "identity", "route", 1, nullptr };
    QList<RelayPeer*> dropped;
    QStringList whys;

    void start()
    {
        tallies = std::make_unique<RelayTallies>(log);
        connections = std::make_unique<RelayConnections>(options, log, *tallies,
            RelayConnections::Hooks { [this](RelayPeer* peer, const QString& why) {
                                         // As the relay ends a connection.
                                         connections->remove(peer);
                                         book.clients.remove(peer->clientKey);
                                         peer->abort();
                                         dropped << peer;
                                         whys << why;
                                     },
                [this] { return bookListeners; } });
    }

    RelayPeer* admit(const QString& address, RelayPeer::Role role = RelayPeer::Role::Searcher)
    {
        const qintptr descriptor = peers->accept(address);
        return descriptor >= 0 ? connections->admit(descriptor, role, maxFrame) : nullptr;
    }

    // A client of the book, admitted as the relay admits one; null when it was turned away.
    RelayPeer* client(const QString& address, bool isLoggedIn = false)
    {
        const qintptr descriptor = peers->accept(address);
        if (descriptor < 0)
            return nullptr;
        const QHostAddress capAddress = RelayPeer::capAddressOf(RelayPeer::addressOf(descriptor));
        if (!connections->makeRoomForClient(&book, capAddress)) {
            connections->refuse(descriptor, capAddress);
            return nullptr;
        }
        RelayPeer* peer = connections->admit(descriptor, RelayPeer::Role::Client, maxFrame);
        if (peer) {
            peer->clientKey = QString::number(peer->number);
            peer->isLoggedIn = isLoggedIn;
            book.clients.insert(peer->clientKey, peer);
        }
        return peer;
    }

private slots:
    void init()
    {
        resetSetting();
        bookListeners = 0;
        book.clients.clear();
        dropped.clear();
        whys.clear();
        peers = std::make_unique<RelayPeers>();
        start();
    }
    void cleanup()
    {
        connections.reset();
        peers.reset();
    }

    // Past its cap an address's newcomer takes the place of its oldest connection that has sent nothing (else of
    // its oldest that serves no one); its logged-in clients do not count, and when all of its connections serve
    // someone the newcomer is turned away.
    void anAddressAtItsCapLetsItsIdlestGo()
    {
        options.maxConnectionsPerAddress = 3;
        start();
        RelayPeer* talking = admit(addressA);
        talking->hasSentFrame = true;
        RelayPeer* silent = admit(addressA);
        admit(addressA);
        QVERIFY(admit(addressB));
        QVERIFY(admit(addressA));
        QCOMPARE(dropped, QList<RelayPeer*> { silent });
        QVERIFY(whys.last().contains(QStringLiteral("its address holds as many connections as it may")));
        for (RelayPeer* peer : connections->all())
            peer->role = RelayPeer::Role::Host;
        QVERIFY2(!admit(addressA), "no connection of the address gives way");
        QCOMPARE(dropped.size(), 1);
        for (RelayPeer* peer : connections->all()) {
            peer->role = RelayPeer::Role::Client;
            peer->isLoggedIn = true;
        }
        QVERIFY2(admit(addressA), "logged-in clients leave room for their address");
        tallies->write(now);
        QVERIFY2(lines.filter(addressA).value(0).endsWith(QStringLiteral("1 refused, 1 evicted, 0 timed out")),
            qPrintable(lines.join('\n')));
    }

    // Past the relay's cap (within the descriptors the listeners leave) a newcomer takes the place of a connection
    // of the address holding the most that serve no one.
    void theRelayAtItsCapTakesFromTheBusiest()
    {
        options.descriptorLimit = 14;
        options.descriptorReserve = 8;
        bookListeners = 1;
        start();
        QCOMPARE(connections->cap(), 5);
        const QList<RelayPeer*> ofA { admit(addressA), admit(addressA), admit(addressA) };
        admit(addressB);
        RelayPeer* host = admit(addressC, RelayPeer::Role::Host);
        QVERIFY(admit(addressC));
        QCOMPARE(dropped, QList<RelayPeer*> { ofA.first() });
        QVERIFY(!dropped.contains(host));
        QCOMPARE(connections->all().size(), 5);
    }

    // The clients of a book that have not logged in are bounded per address and in all, apart from those that
    // have; a book with as many logged-in clients as it may take has no room for another.
    void aBooksClientsWithoutLogin()
    {
        options.maxPendingClientsPerAddress = 2;
        options.maxPendingClientsPerBook = 3;
        options.maxClientsPerBook = 2;
        start();
        RelayPeer* first = client(addressA);
        client(addressA);
        QVERIFY(client(addressA));
        QCOMPARE(dropped, QList<RelayPeer*> { first });
        client(addressB);
        QVERIFY(client(addressC));
        QCOMPARE(dropped.size(), 2);
        QVERIFY(whys.last().contains(QStringLiteral("without login")));
        QVERIFY2(dropped.last()->capAddress() == QHostAddress(addressA), "the busiest address gives way");
        QVERIFY(client(addressB, true));
        QVERIFY(client(addressC, true));
        QVERIFY2(!client(addressB), "the book holds as many clients as it may");
    }

    void deadlines_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<bool>("hasSentFrame");
        QTest::addColumn<bool>("hasUnread");
        QTest::addColumn<bool>("isPaused");
        // The milliseconds after which the sweep ends it (or, paused, does not).
        QTest::addColumn<int>("endsAfterMs");
        const RelayOptions defaults;
        const int searcher = int(RelayPeer::Role::Searcher);
        QTest::newRow("a silent searcher") << searcher << false << false << false << defaults.silentTimeoutMs;
        QTest::newRow("a searcher") << searcher << true << false << false << defaults.searchTimeoutMs;
        QTest::newRow("a client without login")
            << int(RelayPeer::Role::Client) << true << false << false << defaults.loginTimeoutMs;
        QTest::newRow("a silent host") << int(RelayPeer::Role::Host) << true << false << false
                                       << defaults.hostSilenceMs;
        QTest::newRow("a host held back by its clients")
            << int(RelayPeer::Role::Host) << true << false << true << defaults.unreadTimeoutMs * 10;
        // Sooner than its silence would end it.
        QTest::newRow("a host that reads nothing")
            << int(RelayPeer::Role::Host) << true << true << false << defaults.unreadTimeoutMs;
    }

    void deadlines()
    {
        QFETCH(int, role);
        QFETCH(bool, hasSentFrame);
        QFETCH(bool, hasUnread);
        QFETCH(bool, isPaused);
        QFETCH(int, endsAfterMs);
        RelayPeer* peer = admit(addressA, RelayPeer::Role(role));
        peer->hasSentFrame = hasSentFrame;
        if (hasUnread)
            peer->accountedUnsent = 1;
        if (isPaused)
            peer->pause();
        now = endsAfterMs;
        connections->sweep(now);
        QVERIFY2(dropped.isEmpty(), "not before its time");
        now = endsAfterMs + 1;
        connections->sweep(now);
        QCOMPARE(dropped.size(), isPaused ? 0 : 1);
    }

    // One line per address and interval, the addresses past the counted ones under one line.
    void talliesOfTheLog()
    {
        RelayTallies counts(log);
        counts.start(0);
        counts.count(QHostAddress(addressB), RelayTallies::Tally::TimedOut);
        counts.count(QHostAddress(addressA), RelayTallies::Tally::Refused);
        counts.count(QHostAddress(addressA), RelayTallies::Tally::Evicted);
        counts.count(QHostAddress(addressA), RelayTallies::Tally::Refused);
        constexpr int counted = 1024;
        for (int i = 0; i < counted; ++i)
            counts.count(QHostAddress(quint32(0x0a000000 + i)), RelayTallies::Tally::Refused);
        counts.write(60000);
        QCOMPARE(lines.size(), counted + 1);
        QVERIFY(lines.filter(addressA).value(0).endsWith(
            QStringLiteral("in the last 60 s: 2 refused, 1 evicted, 0 timed out")));
        QVERIFY(lines.filter(addressB).value(0).endsWith(QStringLiteral("0 refused, 0 evicted, 1 timed out")));
        QCOMPARE(lines.filter(QStringLiteral("other addresses")).size(), 1);
        lines.clear();
        counts.write(120000);
        QVERIFY2(lines.isEmpty(), "each interval counts anew");
    }
};

QTEST_GUILESS_MAIN(testRelayConnections)
#include "testRelayConnections.moc"
