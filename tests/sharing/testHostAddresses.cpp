// This computer's addresses on the road between a client and a book host: the host registers the addresses of
// its network interfaces (never those of a name lookup) and renews them at its idle check, and a client tries
// the host's addresses on its own networks first, each within a short deadline, before the relay's road.
#include "sharing/localaddresses.h"
#include "tests/support/addressesdouble.h"
#include "tests/support/cheapproofs.h"
#include "tests/support/clientthreaddriver.h"
#include "tests/support/hostrig.h"
#include "tests/support/interfaceaddress.h"
#include "tests/support/scriptedpeer.h"
#include "tests/support/tempbook.h"
#include "tests/support/unansweringport.h"
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <memory>

namespace {
const QString bookName = QStringLiteral("Lan");
constexpr int settleMs = 10000;
constexpr int searchMs = 1500;
constexpr int heartbeatMs = 100;
constexpr int idleCheckMs = 100;
// The deadline of each direct try in the fallback cases, and what the relay's road may take after it.
constexpr int connectDeadlineMs = 300;
constexpr int relayRoadMs = 3000;
// How often a pair of peers at one port of two addresses is made before the test gives up.
constexpr int pairAttempts = 20;

QStringList ipv4Of(const QJsonObject& registration)
{
    const QByteArray bytes = QByteArray::fromBase64(registration.value("L4").toString().toLatin1());
    QStringList addresses;
    for (int i = 0; i + 4 <= bytes.size(); i += 4) {
        addresses << QStringLiteral("%1.%2.%3.%4")
                         .arg(uchar(bytes.at(i)))
                         .arg(uchar(bytes.at(i + 1)))
                         .arg(uchar(bytes.at(i + 2)))
                         .arg(uchar(bytes.at(i + 3)));
    }
    return addresses;
}

QStringList ipv6Of(const QJsonObject& registration)
{
    const QByteArray bytes = QByteArray::fromBase64(registration.value("L6").toString().toLatin1());
    QDataStream in(bytes);
    in.setVersion(packet32::streamVersion);
    QStringList addresses;
    while (!in.atEnd() && in.status() == QDataStream::Ok) {
        QHostAddress address;
        in >> address;
        addresses << address.toString();
    }
    return addresses;
}

QNetworkAddressEntry networkOf(const QString& address, int prefixLength)
{
    QNetworkAddressEntry entry;
    entry.setIp(QHostAddress(address));
    entry.setPrefixLength(prefixLength);
    return entry;
}

// The relay's answer to a client's search, for a host on `lanPort` at `ips4`, reached through the relay at
// `midPort` (0: no relay road).
QByteArray serverInfo(quint16 lanPort, quint16 midPort, const QStringList& ips4)
{
    QByteArray bytes;
    for (const QString& address : ips4) {
        const quint32 ip = QHostAddress(address).toIPv4Address();
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.append(char((ip >> shift) & 0xFF));
    }
    QJsonObject info { { "V", "1.0" }, { "LP", QString::number(lanPort) }, { "FP", "0" },
        { "L4", QString::fromLatin1(bytes.toBase64()) } };
    if (midPort != 0)
        info.insert("MP", QString::number(midPort));
    return QJsonDocument(info).toJson(QJsonDocument::Compact);
}

// A relay played by the test on 127.0.0.1: it takes the host's probe, registration, heartbeats and address
// updates, and answers a client's search with what the host registered.
class PlayedRelay
{
public:
    PlayedRelay() : peer([this](QTcpSocket* socket, const packet32& packet) { take(socket, packet); }) { }

    quint16 port() const { return peer.port(); }

    QList<QJsonObject> registrations;
    QList<QJsonObject> updates;

private:
    void take(QTcpSocket* socket, const packet32& packet)
    {
        switch (packet.rcode) {
        case Enums::RC_MidProbe:
            ScriptedPeer::send(socket, Enums::RC_MidProbe, 0, 0, "1");
            break;
        case Enums::RC_MidRegister:
            registrations << QJsonDocument::fromJson(packet.content).object();
            ScriptedPeer::send(socket, Enums::RC_MidRegister, 0, 0, "{}");
            break;
        case Enums::RC_MidHeartbeat:
            ScriptedPeer::send(socket, Enums::RC_MidHeartbeat, 0, 0, QByteArray());
            break;
        case Enums::RC_ManagerNewIps:
            updates << QJsonDocument::fromJson(packet.content).object();
            ScriptedPeer::send(socket, Enums::RC_ManagerNewIps, 0, 0, QByteArray());
            break;
        case Enums::RC_MidFindBook: {
            if (registrations.isEmpty())
                break;
            QJsonObject info = registrations.last();
            info.remove("N");
            ScriptedPeer::send(
                socket, Enums::RC_MidServerInfo, 0, 0, QJsonDocument(info).toJson(QJsonDocument::Compact));
            break;
        }
        default:
            break;
        }
    }

    ScriptedPeer peer;
};

// A port of 127.0.0.1 nothing listens on: a connection there is refused at once.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// The connections of this computer's network toward `port` of 127.0.0.1 that wait for their handshake: the
// kernel's own table, so that a connection still being made counts whoever holds its descriptor.
int handshakesTo(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray remote = QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    const QByteArray synSent = "02";
    int count = 0;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields.at(2) == remote && fields.at(3) == synSent)
            ++count;
    }
    return count;
}

// The relay's answer with the host's addresses of the second kind (IPv6, with their scopes), in their order.
QByteArray serverInfoOfIpv6(quint16 lanPort, quint16 midPort, const QStringList& ips6)
{
    QByteArray stream;
    QDataStream out(&stream, QIODevice::WriteOnly);
    out.setVersion(packet32::streamVersion);
    for (const QString& address : ips6)
        out << QHostAddress(address);
    QJsonObject info { { "V", "1.0" }, { "LP", QString::number(lanPort) }, { "FP", "0" }, { "L4", "" },
        { "L6", QString::fromLatin1(stream.toBase64()) }, { "MP", QString::number(midPort) } };
    return QJsonDocument(info).toJson(QJsonDocument::Compact);
}

// A host on the local network, scripted: it answers every login.
ScriptedPeer::Answer answersLogins()
{
    return [](QTcpSocket* socket, const packet32& packet) {
        if (packet.rcode == Enums::RC_Login)
            ScriptedPeer::send(socket, Enums::RC_Login, 0, packet.clientPN, "{}");
    };
}
} // namespace

class testHostAddresses : public QObject
{
    Q_OBJECT
    // Hosts, clients and relays of this process derive book proofs by the dozen.
    CheapProofs cheapProofs;

private:
    TempFolder program;

    HostOptions hostOptions(quint16 relayPort) const
    {
        HostOptions options = HostBook::fastOptions();
        options.relays = RelayRoute(QStringList { QStringLiteral("127.0.0.1") }, {}, relayPort);
        options.searchMs = searchMs;
        options.heartbeatMs = heartbeatMs;
        options.idleCheckMs = idleCheckMs;
        return options;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(program.isValid());
        HostBook::useProgramFolder(program.path());
    }

    void init() { QVERIFY(HostBook::remake(program.path(), bookName)); }

    // A host served on the address other computers reach this one at registers that address, read from the
    // interfaces as the host ships (the name of such a computer often resolves to a loopback address only), and
    // a client thread given that registration logs in there, not through the relay.
    void hostOnTheInterfaceAddressIsReachedDirectly()
    {
        const QHostAddress lan = InterfaceAddress::firstIPv4();
        if (lan.isNull())
            QSKIP("This machine has no network interface with an address other computers reach.");
        PlayedRelay relay;
        HostOptions options = hostOptions(relay.port());
        options.listenAddress = lan;
        HostRig rig(HostBook::properties(bookName), options);
        const quint16 lanPort = rig.serve();
        QVERIFY(lanPort != 0);
        QTRY_COMPARE_WITH_TIMEOUT(rig.snapshot().status, Enums::TS_Connected, settleMs);
        QCOMPARE(relay.registrations.size(), 1);
        const QJsonObject registration = relay.registrations.first();
        QCOMPARE(registration.value("LP").toString(), QString::number(lanPort));
        const QStringList registered = ipv4Of(registration) + ipv6Of(registration);
        QVERIFY2(ipv4Of(registration).contains(lan.toString()), qPrintable(registered.join(", ")));
        for (const QString& address : registered)
            QVERIFY2(!QHostAddress(address).isLoopback(), qPrintable(registered.join(", ")));

        ClientThreadDriver client(bookName, ClientThreadDriver::fastOptions(relay.port()));
        client.open(QString::fromLatin1(HostBook::key));
        QVERIFY(client.waitForFrame(Enums::RC_Login));
        QCOMPARE(int(client.framesOf(Enums::RC_Login).first().rcode), int(Enums::RC_Login));
        QTRY_COMPARE_WITH_TIMEOUT(rig.snapshot().lanClients.size(), 1, settleMs);
        QVERIFY(rig.snapshot().midClients.isEmpty());
        QVERIFY2(rig.snapshot().lanClients.first().key.startsWith(lan.toString() + QLatin1Char(':')),
            qPrintable(rig.snapshot().lanClients.first().key));
        QVERIFY(client.timeouts.isEmpty());
        client.close(true);
    }

    // The registration carries what the address source gives, loopback left out and link-local IPv6 with its
    // scope; each idle check asks the source again, and an address that came since is told with a heartbeat.
    void registrationAndIdleCheckAskTheAddressSource()
    {
        AddressesDouble addresses(
            { QHostAddress("192.168.1.5"), QHostAddress("fe80::1%eth9"), QHostAddress(QHostAddress::LocalHost),
                QHostAddress(QHostAddress::LocalHostIPv6), QHostAddress("2001:db8::5") });
        PlayedRelay relay;
        HostOptions options = hostOptions(relay.port());
        options.localAddresses = addresses.provider();
        HostRig rig(HostBook::properties(bookName), options);
        QVERIFY(rig.serve() != 0);
        QTRY_COMPARE_WITH_TIMEOUT(rig.snapshot().status, Enums::TS_Connected, settleMs);
        QVERIFY(addresses.calls() >= 1);
        QCOMPARE(ipv4Of(relay.registrations.first()), QStringList { "192.168.1.5" });
        QCOMPARE(ipv6Of(relay.registrations.first()), QStringList { "fe80::1%eth9" });

        const int callsBefore = addresses.calls();
        QTRY_VERIFY_WITH_TIMEOUT(addresses.calls() > callsBefore, settleMs);
        QVERIFY2(relay.updates.isEmpty(), "unchanged addresses were sent again");
        addresses.set({ QHostAddress("192.168.1.5"), QHostAddress("10.0.0.2") });
        QTRY_VERIFY_WITH_TIMEOUT(!relay.updates.isEmpty(), settleMs);
        QCOMPARE(ipv4Of(relay.updates.first()), QStringList({ "192.168.1.5", "10.0.0.2" }));
        QVERIFY(ipv6Of(relay.updates.first()).isEmpty());
    }

    void tryOrder_data()
    {
        QTest::addColumn<QStringList>("ipv4");
        QTest::addColumn<QStringList>("ipv6");
        QTest::addColumn<QStringList>("own");
        QTest::addColumn<QStringList>("order");
        const QStringList own { "192.168.1.7/24", "fe80::5%wlan0/64", "127.0.0.1/8" };
        QTest::newRow("own network first, link-local on the own link")
            << QStringList { "10.0.0.2", "172.16.0.4", "192.168.1.5" } << QStringList { "fe80::1%eth0" } << own
            << QStringList { "192.168.1.5", "fe80::1%wlan0", "10.0.0.2", "172.16.0.4" };
        QTest::newRow("the link of the host's scope first")
            << QStringList() << QStringList { "fe80::1%wlan0" } << QStringList { "fe80::7%eth0/64", "fe80::5%wlan0/64" }
            << QStringList { "fe80::1%wlan0", "fe80::1%eth0" };
        QTest::newRow("no own link: as the relay gave it")
            << QStringList { "192.168.1.5" } << QStringList { "fe80::1%eth0" } << QStringList { "10.1.0.3/16" }
            << QStringList { "192.168.1.5", "fe80::1%eth0" };
        QTest::newRow("loopback of this computer") << QStringList { "127.0.0.1", "192.168.9.9" } << QStringList() << own
                                                   << QStringList { "127.0.0.1", "192.168.9.9" };
        QTest::newRow("no address twice")
            << QStringList { "192.168.1.5", "192.168.1.5" } << QStringList() << own << QStringList { "192.168.1.5" };
    }

    void tryOrder()
    {
        QFETCH(QStringList, ipv4);
        QFETCH(QStringList, ipv6);
        QFETCH(QStringList, own);
        QFETCH(QStringList, order);
        QList<QNetworkAddressEntry> networks;
        for (const QString& network : own)
            networks << networkOf(network.section('/', 0, 0), network.section('/', 1).toInt());
        QCOMPARE(LocalAddresses::tryOrder(ipv4, ipv6, networks), order);
    }

    // The relay lists the host's addresses in text order; the client thread tries the one on its own network
    // first and logs in there without trying the other.
    void theClientTriesItsOwnNetworkFirst()
    {
        // The port the system gives the first may be taken at the other address by a test running beside: the
        // pair is made again until both stand.
        std::unique_ptr<ScriptedPeer> first;
        std::unique_ptr<ScriptedPeer> own;
        for (int attempt = 0; attempt < pairAttempts && !(own && own->port() == first->port()); ++attempt) {
            own.reset();
            first = std::make_unique<ScriptedPeer>(answersLogins());
            own = std::make_unique<ScriptedPeer>(answersLogins(), QHostAddress("127.0.0.2"), first->port());
        }
        QVERIFY(own->port() == first->port());
        ScriptedPeer relay([&](QTcpSocket* socket, const packet32& packet) {
            if (packet.rcode == Enums::RC_MidFindBook)
                ScriptedPeer::send(
                    socket, Enums::RC_MidServerInfo, 0, 0, serverInfo(first->port(), 0, { "127.0.0.1", "127.0.0.2" }));
        });
        NetThreadOptions options = ClientThreadDriver::fastOptions(relay.port());
        options.ownNetworks = [] { return QList<QNetworkAddressEntry> { networkOf("127.0.0.2", 32) }; };
        ClientThreadDriver client(bookName, options);
        client.open("pw");
        QVERIFY(client.waitForFrame(Enums::RC_Login));
        QCOMPARE(own->codes(), QStringList { "2" });
        QCOMPARE(first->connections, 0);
        client.close(false);
    }

    // An address of the host that does not answer costs no more than the connect deadline: the client then
    // logs in through the relay, as a client away from the host's network always does.
    void aFailedDirectTryFallsBackToTheRelay_data()
    {
        QTest::addColumn<bool>("isRefused");
        QTest::newRow("nothing listens") << true;
        QTest::newRow("nothing answers") << false;
    }

    void aFailedDirectTryFallsBackToTheRelay()
    {
        QFETCH(bool, isRefused);
        UnansweringPort unanswering;
        QVERIFY(unanswering.port != 0);
        const quint16 lanPort = isRefused ? closedPort() : unanswering.port;
        ScriptedPeer middle([](QTcpSocket* socket, const packet32& packet) {
            if (packet.rcode == Enums::RC_MidFromClient && packet.rcode2 == Enums::RC_Login)
                ScriptedPeer::send(socket, Enums::RC_MidToClient, Enums::RC_Login, packet.clientPN, "{}", "k");
        });
        ScriptedPeer relay([&](QTcpSocket* socket, const packet32& packet) {
            if (packet.rcode == Enums::RC_MidFindBook)
                ScriptedPeer::send(
                    socket, Enums::RC_MidServerInfo, 0, 0, serverInfo(lanPort, middle.port(), { "127.0.0.1" }));
        });
        NetThreadOptions options = ClientThreadDriver::fastOptions(relay.port());
        options.lanConnectMs = connectDeadlineMs;
        ClientThreadDriver client(bookName, options);
        QElapsedTimer clock;
        clock.start();
        client.open("pw");
        QVERIFY(client.waitForFrame(Enums::RC_Login));
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(int(client.framesOf(Enums::RC_Login).first().rcode), int(Enums::RC_MidToClient));
        QCOMPARE(middle.codes(), QStringList { "107/2" });
        QVERIFY(client.thread->lanAddress().isEmpty());
        QVERIFY2(elapsed < connectDeadlineMs + relayRoadMs, qPrintable(QString::number(elapsed)));
        QVERIFY(client.timeouts.isEmpty());
        client.close(false);
    }

    // The host's office address drops the connection, as it does for a user outside the office, and would be
    // given far longer than the user waits: the relay road starts beside it and is taken, and the address is
    // left, as is the other road of a host on this network that answers at once.
    void anAddressThatDropsConnectionsDoesNotHoldUpTheRelay_data()
    {
        QTest::addColumn<bool>("isReachable");
        QTest::newRow("office address out of reach") << false;
        QTest::newRow("host on this network") << true;
    }
    void anAddressThatDropsConnectionsDoesNotHoldUpTheRelay()
    {
        QFETCH(bool, isReachable);
        UnansweringPort office;
        QVERIFY(office.port != 0);
        ScriptedPeer lan(answersLogins());
        ScriptedPeer middle([](QTcpSocket* socket, const packet32& packet) {
            if (packet.rcode == Enums::RC_MidFromClient && packet.rcode2 == Enums::RC_Login)
                ScriptedPeer::send(socket, Enums::RC_MidToClient, Enums::RC_Login, packet.clientPN, "{}", "k");
        });
        const quint16 lanPort = isReachable ? lan.port() : office.port;
        ScriptedPeer relay([&](QTcpSocket* socket, const packet32& packet) {
            if (packet.rcode == Enums::RC_MidFindBook)
                ScriptedPeer::send(
                    socket, Enums::RC_MidServerInfo, 0, 0, serverInfo(lanPort, middle.port(), { "127.0.0.1" }));
        });
        NetThreadOptions options = ClientThreadDriver::fastOptions(relay.port());
        // Every wait of the thread as long as the address is given: only the relay road beside it gets the user in.
        options.lanConnectMs = 100 * ClientThreadDriver::waitMs;
        options.pollMs = options.lanConnectMs;
        ClientThreadDriver client(bookName, options);
        client.open("pw");
        QVERIFY(client.waitForFrame(Enums::RC_Login));
        QCOMPARE(int(client.framesOf(Enums::RC_Login).first().rcode),
            isReachable ? int(Enums::RC_Login) : int(Enums::RC_MidToClient));
        QCOMPARE(client.thread->lanAddress(), isReachable ? QStringLiteral("127.0.0.1") : QString());
        QCOMPARE(middle.codes(), isReachable ? QStringList() : QStringList { "107/2" });
        QCOMPARE(lan.codes(), isReachable ? QStringList { "2" } : QStringList());
        QVERIFY(client.timeouts.isEmpty());
        client.close(false);
    }

    // An address of the host that cannot even be asked (a link this computer does not have) is left at once, and
    // the next one still has the head start to itself: the relay road starts only once that one is given up too.
    void anAddressThatCannotBeAskedLeavesTheHeadStartToTheNext()
    {
        UnansweringPort office;
        QVERIFY(office.port != 0);
        ScriptedPeer middle([](QTcpSocket* socket, const packet32& packet) {
            if (packet.rcode == Enums::RC_MidFromClient && packet.rcode2 == Enums::RC_Login)
                ScriptedPeer::send(socket, Enums::RC_MidToClient, Enums::RC_Login, packet.clientPN, "{}", "k");
        });
        ScriptedPeer relay([&](QTcpSocket* socket, const packet32& packet) {
            if (packet.rcode == Enums::RC_MidFindBook)
                ScriptedPeer::send(socket, Enums::RC_MidServerInfo, 0, 0,
                    serverInfoOfIpv6(office.port, middle.port(), { "fe80::1%4000000", "::ffff:127.0.0.1" }));
        });
        NetThreadOptions options = ClientThreadDriver::fastOptions(relay.port());
        options.ownNetworks = [] { return QList<QNetworkAddressEntry>(); };
        options.lanConnectMs = connectDeadlineMs;
        options.lanHeadStartMs = 100 * ClientThreadDriver::waitMs;
        ClientThreadDriver client(bookName, options);
        QElapsedTimer clock;
        clock.start();
        client.open("pw");
        QVERIFY(client.waitForFrame(Enums::RC_Login));
        QCOMPARE(middle.codes(), QStringList { "107/2" });
        QVERIFY2(clock.elapsed() >= connectDeadlineMs, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(client.timeouts.isEmpty());
        client.close(false);
    }

    // However the race of the two roads ends, no connection of it is left being made: the loser of a race, and
    // both when the session ends while they are under way.
    void theRaceOfTheRoadsLeavesNoConnectionBehind_data()
    {
        QTest::addColumn<bool>("isLanAnswering");
        QTest::addColumn<bool>("isRelayAnswering");
        QTest::newRow("the local address wins") << true << false;
        QTest::newRow("the relay wins") << false << true;
        QTest::newRow("the session ends first") << false << false;
    }
    void theRaceOfTheRoadsLeavesNoConnectionBehind()
    {
        QFETCH(bool, isLanAnswering);
        QFETCH(bool, isRelayAnswering);
        UnansweringPort silentLan;
        UnansweringPort silentMiddle;
        QVERIFY(silentLan.port != 0 && silentMiddle.port != 0);
        ScriptedPeer lan(answersLogins());
        ScriptedPeer middle([](QTcpSocket* socket, const packet32& packet) {
            if (packet.rcode == Enums::RC_MidFromClient && packet.rcode2 == Enums::RC_Login)
                ScriptedPeer::send(socket, Enums::RC_MidToClient, Enums::RC_Login, packet.clientPN, "{}", "k");
        });
        const quint16 lanPort = isLanAnswering ? lan.port() : silentLan.port;
        const quint16 midPort = isRelayAnswering ? middle.port() : silentMiddle.port;
        ScriptedPeer relay([&](QTcpSocket* socket, const packet32& packet) {
            if (packet.rcode == Enums::RC_MidFindBook)
                ScriptedPeer::send(
                    socket, Enums::RC_MidServerInfo, 0, 0, serverInfo(lanPort, midPort, { "127.0.0.1" }));
        });
        const int lanBefore = handshakesTo(silentLan.port);
        const int middleBefore = handshakesTo(silentMiddle.port);
        QVERIFY(lanBefore >= 0 && middleBefore >= 0);
        NetThreadOptions options = ClientThreadDriver::fastOptions(relay.port());
        // Both roads from the start, each given far longer than the test runs.
        options.lanHeadStartMs = 0;
        options.lanConnectMs = 100 * ClientThreadDriver::waitMs;
        options.relayConnectMs = options.lanConnectMs;
        ClientThreadDriver client(bookName, options);
        client.open("pw");
        if (isLanAnswering || isRelayAnswering) {
            QVERIFY(client.waitForFrame(Enums::RC_Login));
            QCOMPARE(client.thread->lanAddress(), isLanAnswering ? QStringLiteral("127.0.0.1") : QString());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(
                handshakesTo(silentLan.port) == lanBefore + 1 && handshakesTo(silentMiddle.port) == middleBefore + 1,
                settleMs);
        }
        client.close(true);
        QCOMPARE(handshakesTo(silentLan.port), lanBefore);
        QCOMPARE(handshakesTo(silentMiddle.port), middleBefore);
        QVERIFY(client.timeouts.isEmpty());
    }
};

QTEST_MAIN(testHostAddresses)
#include "testHostAddresses.moc"
