#include "relay/relaybudgets.h"
#include "relay/relayoptions.h"
#include "tests/support/relaypeers.h"
#include <QSignalSpy>
#include <QtTest>

namespace {
constexpr qint64 kiB = RelayOptions::bytesPerKiB;
// Budgets small enough for a test: per connection, per address and for the whole relay.
constexpr qint64 perConnection = 256 * kiB;
constexpr qint64 perAddress = 512 * kiB;
constexpr qint64 inAll = 1024 * kiB;
// What a connection is left with that reads nothing: far within its budget, yet three of one address or six of
// the relay leave no room, whatever the system's buffers took of it.
constexpr int stalledKiB = 220;
constexpr int longFrameKiB = 100;
constexpr int shortFrameKiB = 16;
const QString userAddress = QStringLiteral("127.0.0.3");
const QString busyAddress = QStringLiteral("127.0.0.2");

QString otherAddress(int i)
{
    return QStringLiteral("127.0.0.%1").arg(10 + i);
}
} // namespace

// The budgets of unsent bytes on their own, over real connections whose far sides read nothing until the test has
// them read: which frame may go to which connection, the frames that wait and the order in which their senders
// read on, and totals that follow what the connections hold.
class testRelayBudgets : public QObject
{
    Q_OBJECT
private:
    RelayOptions options;
    std::unique_ptr<RelayBudgets> budgets;
    std::unique_ptr<RelayPeers> peers;

    // A connection as the relay keeps it: every byte it takes is told to the budgets.
    RelayPeer* connection(const QString& address, RelayPeer::Role role = RelayPeer::Role::Client)
    {
        RelayPeer* peer = peers->connect(address, role);
        if (peer)
            connect(peer, &RelayPeer::bytesTaken, budgets.get(), [this](RelayPeer* reader) { budgets->taken(reader); });
        return peer;
    }

    // Writes as the relay writes a frame of that size to the peer, and counts it.
    void write(RelayPeer* peer, int sizeKiB)
    {
        peer->write(QByteArray(int(sizeKiB * kiB), 'x'));
        budgets->account(peer);
    }

    // `count` connections from that address (else from addresses of their own) left with `stalledKiB` unsent.
    QList<RelayPeer*> stalled(int count, const QString& address = QString())
    {
        QList<RelayPeer*> list;
        for (int i = 0; i < count; ++i) {
            list << connection(address.isEmpty() ? otherAddress(i) : address);
            write(list.last(), stalledKiB);
        }
        return list;
    }

    static qint64 unsentOf(const QList<RelayPeer*>& list)
    {
        qint64 sum = 0;
        for (const RelayPeer* peer : list)
            sum += peer->unsent();
        return sum;
    }

private slots:
    void init()
    {
        options = RelayOptions();
        options.maxUnsentPerConnection = perConnection;
        options.maxUnsentPerAddress = perAddress;
        options.maxUnsent = inAll;
        options.clock = [] { return qint64(0); };
        budgets = std::make_unique<RelayBudgets>(options);
        peers = std::make_unique<RelayPeers>();
    }
    void cleanup()
    {
        budgets.reset();
        peers.reset();
    }

    void roomForAFrame_data()
    {
        QTest::addColumn<int>("receiverKiB");
        // Connections left with `stalledKiB` unsent: of the receiver's address, and of addresses of their own.
        QTest::addColumn<int>("sameAddress");
        QTest::addColumn<int>("elsewhere");
        QTest::addColumn<int>("frameKiB");
        QTest::addColumn<int>("room");
        const int enough = int(RelayBudgets::Room::Enough);
        QTest::newRow("a long frame to an idle connection") << 0 << 0 << 0 << 4 * longFrameKiB << enough;
        QTest::newRow("the connection has no room")
            << stalledKiB << 0 << 0 << longFrameKiB << int(RelayBudgets::Room::ForConnection);
        QTest::newRow("its address has no room") << 0 << 3 << 0 << longFrameKiB << int(RelayBudgets::Room::ForAddress);
        QTest::newRow("another address has no room") << 0 << 0 << 3 << longFrameKiB << enough;
        QTest::newRow("the relay has no room") << 0 << 0 << 6 << longFrameKiB << int(RelayBudgets::Room::ForRelay);
        QTest::newRow("a short frame to a connection that reads, in a full relay")
            << 0 << 0 << 6 << shortFrameKiB << enough;
    }

    void roomForAFrame()
    {
        QFETCH(int, receiverKiB);
        QFETCH(int, sameAddress);
        QFETCH(int, elsewhere);
        QFETCH(int, frameKiB);
        QFETCH(int, room);
        RelayPeer* receiver = connection(busyAddress);
        QVERIFY(receiver);
        if (receiverKiB > 0)
            write(receiver, receiverKiB);
        stalled(sameAddress, busyAddress);
        stalled(elsewhere);
        QCOMPARE(int(budgets->roomFor(receiver, frameKiB * kiB, nullptr)), room);
    }

    // A frame that waits holds its sender, which reads on, its frame first, once the receiver has taken enough.
    void aHeldFrameGoesOnceItsReceiverReads()
    {
        RelayPeer* host = connection(busyAddress, RelayPeer::Role::Host);
        RelayPeer* client = connection(userAddress);
        write(client, stalledKiB);
        const QByteArray frame(int(longFrameKiB * kiB), 'f');
        const RelayBudgets::Room room = budgets->roomFor(client, frame.size(), host);
        QCOMPARE(room, RelayBudgets::Room::ForConnection);
        budgets->hold(host, frame, client, frame.size(), room);
        QVERIFY(host->isPaused());
        QCOMPARE(budgets->waiting(), 1);
        QSignalSpy readOn(host, &RelayPeer::framesArrived);
        peers->readAll(client);
        QVERIFY2(readOn.wait(RelayPeers::waitMs), "the host reads on");
        QVERIFY(!host->isPaused());
        QCOMPARE(budgets->waiting(), 0);
        QByteArray body;
        QVERIFY(budgets->takeHeld(host, &body));
        QCOMPARE(body, frame);
        QVERIFY2(!budgets->takeHeld(host, &body), "a frame is read once");
    }

    // The first frame to wait for the whole relay's room takes it before any other, so that a long frame does not
    // wait for ever behind short ones; a frame of the book that is gone waits no longer.
    void theFirstToWaitForTheRelayGoesFirst()
    {
        const QList<RelayPeer*> full = stalled(6);
        RelayPeer* first = connection(busyAddress, RelayPeer::Role::Host);
        RelayPeer* second = connection(userAddress, RelayPeer::Role::Host);
        RelayPeer* receiver = connection(QStringLiteral("127.0.0.5"));
        const qint64 size = 4 * longFrameKiB * kiB;
        QCOMPARE(budgets->roomFor(receiver, size, first), RelayBudgets::Room::ForRelay);
        budgets->hold(first, QByteArray(int(size), 'a'), receiver, size, RelayBudgets::Room::ForRelay);
        // Room for a shorter frame, not yet for the first one's.
        const QList<RelayPeer*> reading = full.mid(0, 2);
        for (RelayPeer* peer : reading)
            peers->readAll(peer);
        QTRY_COMPARE(budgets->unsent(), unsentOf(full.mid(2)));
        QVERIFY(first->isPaused());
        QCOMPARE(budgets->roomFor(receiver, longFrameKiB * kiB, second), RelayBudgets::Room::ForRelay);
        for (RelayPeer* peer : full)
            peers->readAll(peer);
        QTRY_VERIFY2(!first->isPaused(), "the first that waited reads on");
        QCOMPARE(budgets->roomFor(receiver, longFrameKiB * kiB, second), RelayBudgets::Room::Enough);

        // A host whose book is gone reads on, though its frame's receiver never read.
        write(receiver, stalledKiB);
        budgets->hold(second, QByteArray(int(size), 'b'), receiver, size, RelayBudgets::Room::ForConnection);
        QVERIFY(second->isPaused());
        budgets->release(second);
        QTRY_VERIFY(!second->isPaused());
        QByteArray body;
        QVERIFY2(!budgets->takeHeld(second, &body), "its frame went with the book");
    }

    // The totals are what the connections hold unsent, as they take it and as they go.
    void totalsFollowTheConnections()
    {
        const QList<RelayPeer*> sameAddress = stalled(2, busyAddress);
        RelayPeer* other = connection(userAddress);
        write(other, stalledKiB);
        const QList<RelayPeer*> all = sameAddress + QList<RelayPeer*> { other };
        QCOMPARE(budgets->unsent(), unsentOf(all));
        QVERIFY(budgets->unsent() > 2 * stalledKiB * kiB);
        peers->readAll(other);
        QTRY_COMPARE(other->unsent(), qint64(0));
        QTRY_COMPARE(budgets->unsent(), unsentOf(sameAddress));
        // Its address's share went with it: another connection of that address has room again.
        RelayPeer* gone = sameAddress.first();
        gone->abort();
        budgets->account(gone);
        budgets->forget(gone);
        QCOMPARE(budgets->unsent(), sameAddress.last()->unsent());
        write(other, stalledKiB);
        QCOMPARE(budgets->unsent(), sameAddress.last()->unsent() + other->unsent());
    }

    // The relay's own frames go to a connection as long as it reads them; one that lets them pile up is closed,
    // a connection that serves no one sooner than one that does, and none that serves no one while the relay is
    // full. A client with no room even for a control frame has no more requests taken.
    void controlFramesOfConnectionsThatDoNotRead()
    {
        RelayPeer* searcher = connection(busyAddress, RelayPeer::Role::Searcher);
        RelayPeer* client = connection(userAddress);
        client->isLoggedIn = true;
        const qint64 control = options.maxControlFrame;
        QCOMPARE(budgets->refusalOfControl(searcher, control / 2), QString());
        write(searcher, int(control / kiB));
        write(client, int(control / kiB));
        QVERIFY(!budgets->refusalOfControl(searcher, control / 2).isEmpty());
        QCOMPARE(budgets->refusalOfControl(client, control / 2), QString());
        QVERIFY(!budgets->isOverItsBudget(client));
        write(client, stalledKiB);
        QVERIFY(budgets->isOverItsBudget(client));

        stalled(6);
        RelayPeer* newcomer = connection(QStringLiteral("127.0.0.5"), RelayPeer::Role::Searcher);
        QVERIFY2(!budgets->refusalOfControl(newcomer, control / 2).isEmpty(), "the relay holds as much as it may");
        QCOMPARE(budgets->refusalOfControl(client, control / 2), QString());
    }
};

QTEST_GUILESS_MAIN(testRelayBudgets)
#include "testRelayBudgets.moc"
