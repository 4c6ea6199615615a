#include "bookstore/bookfolder.h"
#include "bookstore/bookproperties.h"
#include "sharing/frame/bookproof.h"
#include "sharing/hostrelay.h"
#include "tests/support/cheapproofs.h"
#include "tests/support/scriptedpeer.h"
#include "tests/support/tempbook.h"
#include <QDataStream>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTcpServer>
#include <QtTest>
#include <memory>

namespace {
const QString bookName = QStringLiteral("Net");
const QString bookKey = QStringLiteral("key-of-the-book");
constexpr quint16 lanPort = 4321;
constexpr int heartbeatMs = 50;
// A relay answers each beat at once: only a silent one is lost, whatever the load of the machine.
constexpr int relayLossMs = 1000;
constexpr int searchMs = 2000;
constexpr int waitMs = 5000;
// A search's or a move's time that no case waits out.
constexpr int hourMs = 3600 * 1000;

QJsonObject jsonOf(const QByteArray& content)
{
    return QJsonDocument::fromJson(content).object();
}

// The received packets of that code.
QList<packet32> packetsOf(const ScriptedPeer& peer, qint8 code)
{
    QList<packet32> packets;
    for (const packet32& packet : peer.received) {
        if (packet.rcode == code)
            packets << packet;
    }
    return packets;
}
} // namespace

// A relay conversation without its book host: the test plays the host (its state, its clients) and, with a
// scripted peer on 127.0.0.1, the relay.
struct Conversation
{
    Enums::ThreadState state = Enums::TS_Stopped;
    // Every state the conversation asked for, in order.
    QList<Enums::ThreadState> states;
    bool isStopping = false;
    QStringList relayClients;
    QList<int> connecting;
    QStringList monitor;
    int registrations = 0;
    int searches = 0;
    QList<packet32> clientFrames;
    QList<QByteArray> clientContents;
    QList<packet32> newClientFrames;
    std::unique_ptr<HostRelay> relay;

    Conversation(const HostOptions& options, const QString& booksPath, int searchInterval = searchMs)
    {
        HostRelay::HostView view;
        view.isStopping = [this] { return isStopping; };
        view.state = [this] { return state; };
        view.isRelayClient = [this](const QString& key) { return relayClients.contains(key); };
        relay = std::make_unique<HostRelay>(view, options, booksPath, 0, 0, searchInterval, false);
        relay->setLanPort(lanPort);
        relay->setBook(bookName, bookKey, QStringLiteral("#1"));
        HostRelay* conversation = relay.get();
        QObject::connect(conversation, &HostRelay::stateWanted, [this](Enums::ThreadState next) {
            state = next;
            states << next;
        });
        QObject::connect(conversation, &HostRelay::registrationHeld, [this] { ++registrations; });
        // As the host does: a search again, with the properties in effect.
        QObject::connect(conversation, &HostRelay::searchWanted, [this] {
            ++searches;
            relay->search(false);
        });
        QObject::connect(conversation, &HostRelay::connecting, [this](int value) { connecting << value; });
        QObject::connect(
            conversation, &HostRelay::monitorLine, [this](const QString& event, const QString&) { monitor << event; });
        QObject::connect(
            conversation, &HostRelay::clientFrame, [this](const packet32& header, const QByteArray& compressed) {
                clientFrames << header;
                clientContents << compressed;
            });
        QObject::connect(
            conversation, &HostRelay::newClientFrame, [this](const packet32& packet) { newClientFrames << packet; });
    }
};

// The host's side of the relay conversation on its own: the search, the registration and its move to the book's
// port, the heartbeat and a silent relay, the pause after a refusal, the frames of clients and what the host tells
// the relay.
class testHostRelayConversation : public QObject
{
    Q_OBJECT
    // Hosts, clients and relays of this process derive book proofs by the dozen.
    CheapProofs cheapProofs;

private:
    TempFolder program;

    QString booksPath() const { return QDir(program.path()).filePath(BookFolder::booksFolder); }

    HostOptions optionsFor(quint16 relayPort) const
    {
        HostOptions options;
        options.relays = RelayRoute(QStringList { QStringLiteral("127.0.0.1") }, {}, relayPort);
        options.heartbeatMs = heartbeatMs;
        options.relayLossMs = relayLossMs;
        options.relayRetryFirstMs = 2000;
        // The shortest pause of each length: 1 s, then 2 s.
        options.relayRetryRandom = [](quint32) { return 0u; };
        options.maxLoginContent = 1024;
        options.localAddresses = [] {
            return QList<QHostAddress> { QHostAddress(QStringLiteral("192.168.1.5")), QHostAddress::LocalHost };
        };
        return options;
    }

    // A relay that accepts the probe and answers the registration with `registration`, and every heartbeat
    // while `isAnsweringHeartbeats`.
    static ScriptedPeer::Answer acceptingRelay(QByteArray registration, const bool* isAnsweringHeartbeats = nullptr)
    {
        return [registration, isAnsweringHeartbeats](QTcpSocket* socket, const packet32& packet) {
            if (packet.rcode == Enums::RC_MidProbe && packet.content.startsWith('{'))
                ScriptedPeer::send(socket, Enums::RC_MidProbe, 0, 0, "1");
            else if (packet.rcode == Enums::RC_MidRegister)
                ScriptedPeer::send(socket, Enums::RC_MidRegister, 0, 0, registration);
            else if (packet.rcode == Enums::RC_MidHeartbeat && (!isAnsweringHeartbeats || *isAnsweringHeartbeats))
                ScriptedPeer::send(socket, Enums::RC_MidHeartbeat, 0, 0, QByteArray());
        };
    }

private slots:
    void initTestCase()
    {
        QVERIFY(program.isValid());
        QVERIFY(QDir().mkpath(QDir(booksPath()).filePath(bookName)));
    }

    void init() { QFile::remove(BookProperties::settingsPath(booksPath(), bookName)); }

    void registersAndKeepsTheHeartbeat()
    {
        ScriptedPeer relay(acceptingRelay("{}"));
        Conversation host(optionsFor(relay.port()), booksPath());
        host.relay->search(true);
        QTRY_COMPARE_WITH_TIMEOUT(host.state, Enums::TS_Connected, waitMs);
        QCOMPARE(host.registrations, 1);
        QCOMPARE(host.connecting, QList<int> { 1 });
        QCOMPARE(host.monitor, QStringList { QStringLiteral("Connection attempt") });

        // The probe proves the key without telling it; the registration names the book's addresses.
        const QList<packet32> probes = packetsOf(relay, Enums::RC_MidProbe);
        QCOMPARE(probes.size(), 1);
        QCOMPARE(jsonOf(probes.first().content).value("N").toString(), bookName);
        QCOMPARE(jsonOf(probes.first().content).value("K").toString().toLatin1(), BookProof::of(bookName, bookKey));
        const QJsonObject registration = jsonOf(packetsOf(relay, Enums::RC_MidRegister).value(0).content);
        QCOMPARE(registration.value("N").toString(), bookName);
        QCOMPARE(registration.value("LP").toString(), QString::number(lanPort));
        QCOMPARE(registration.value("V").toString(), QStringLiteral("1.0"));
        QCOMPARE(
            QByteArray::fromBase64(registration.value("L4").toString().toLatin1()).toHex(), QByteArray("c0a80105"));
        QVERIFY(!registration.contains("DS"));
        QCOMPARE(host.relay->currentMidIp(), QStringLiteral("127.0.0.1"));
        QCOMPARE(QSettings(BookProperties::settingsPath(booksPath(), bookName), QSettings::IniFormat)
                     .value(BookFolder::PropertyKey::LMI)
                     .toInt(),
            1);

        // Answered heartbeats carry the book's name and keep the registration.
        QTRY_VERIFY_WITH_TIMEOUT(packetsOf(relay, Enums::RC_MidHeartbeat).size() >= 6, waitMs);
        QCOMPARE(packetsOf(relay, Enums::RC_MidHeartbeat).first().content, bookName.toUtf8());
        QCOMPARE(host.state, Enums::TS_Connected);
        QCOMPARE(host.searches, 0);
    }

    // The beats are the test's, on a clock of its own: a relay silent for longer than the loss time is lost at a
    // beat, and the next beat searches again.
    void silentRelayIsLostAndSoughtAgain()
    {
        QTcpSocket* first = nullptr;
        const ScriptedPeer::Answer accepting = acceptingRelay("{}");
        ScriptedPeer relay([&](QTcpSocket* socket, const packet32& packet) {
            if (!first)
                first = socket;
            if (packet.rcode != Enums::RC_MidHeartbeat || socket != first)
                accepting(socket, packet);
        });
        HostOptions options = optionsFor(relay.port());
        options.heartbeatMs = hourMs;
        const auto now = std::make_shared<QDateTime>(QDateTime::currentDateTime());
        options.clock = [now] { return *now; };
        Conversation host(options, booksPath());
        host.relay->search(true);
        QTRY_COMPARE_WITH_TIMEOUT(host.state, Enums::TS_Connected, waitMs);
        host.relay->heartbitTimeout();
        QTRY_COMPARE_WITH_TIMEOUT(packetsOf(relay, Enums::RC_MidHeartbeat).size(), 1, waitMs);
        *now = now->addMSecs(options.relayLossMs);
        // Silent for exactly the loss time: still connected.
        host.relay->heartbitTimeout();
        QCOMPARE(host.state, Enums::TS_Connected);
        *now = now->addMSecs(1);
        host.relay->heartbitTimeout();
        QCOMPARE(host.state, Enums::TS_AutoConnect);
        QCOMPARE(host.searches, 0);
        host.relay->heartbitTimeout();
        QCOMPARE(host.searches, 1);
        QTRY_COMPARE_WITH_TIMEOUT(host.state, Enums::TS_Connected, waitMs);
        QCOMPARE(host.states,
            (QList<Enums::ThreadState> { Enums::TS_Connected, Enums::TS_AutoConnect, Enums::TS_Connected }));
        QCOMPARE(packetsOf(relay, Enums::RC_MidRegister).size(), 2);
        QCOMPARE(relay.connections, 2);
    }

    void registrationMovesToTheBooksPort()
    {
        ScriptedPeer bookPort;
        ScriptedPeer relay(acceptingRelay(QStringLiteral(R"({"TP":"%1"})").arg(bookPort.port()).toUtf8()));
        Conversation host(optionsFor(relay.port()), booksPath());
        host.relay->search(true);
        QTRY_COMPARE_WITH_TIMEOUT(host.state, Enums::TS_Connected, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(packetsOf(bookPort, Enums::RC_MidProbe).size(), 1, waitMs);
        QCOMPARE(packetsOf(bookPort, Enums::RC_MidProbe).first().content, bookName.toUtf8());
        QCOMPARE(host.registrations, 1);
        QCOMPARE(host.relay->midSocket()->peerPort(), bookPort.port());
    }

    // A relay that refuses the connection, or closes it before it answers, counts as answered: the search ends
    // with the other relay's answer, or with none, and never waits out its time for an answer that cannot come.
    void aRelayThatFailsCountsAsAnswered_data()
    {
        QTest::addColumn<QString>("otherAnswer");
        QTest::addColumn<int>("state");
        QTest::addColumn<QList<int>>("connecting");
        QTest::newRow("the other accepts") << "1" << int(Enums::TS_Connected) << QList<int> { 1 };
        QTest::newRow("the other refuses the book") << "0" << int(Enums::TS_Stopped) << QList<int> { 1, 0 };
        QTest::newRow("the other closes unanswered") << "close" << int(Enums::TS_AutoConnect) << QList<int> { 1, 2 };
        QTest::newRow("both refuse the connection") << QString() << int(Enums::TS_AutoConnect) << QList<int> { 1, 2 };
    }
    void aRelayThatFailsCountsAsAnswered()
    {
        QFETCH(QString, otherAnswer);
        QFETCH(int, state);
        QFETCH(QList<int>, connecting);
        ScriptedPeer relay([otherAnswer](QTcpSocket* socket, const packet32& packet) {
            if (packet.rcode == Enums::RC_MidProbe && otherAnswer == QLatin1String("close"))
                socket->disconnectFromHost();
            else if (packet.rcode == Enums::RC_MidProbe)
                ScriptedPeer::send(socket, Enums::RC_MidProbe, 0, 0, otherAnswer.toUtf8());
            else if (packet.rcode == Enums::RC_MidRegister)
                ScriptedPeer::send(socket, Enums::RC_MidRegister, 0, 0, "{}");
        });
        quint16 port = relay.port();
        if (otherAnswer.isEmpty()) {
            QTcpServer gone;
            QVERIFY(gone.listen(QHostAddress::LocalHost));
            port = gone.serverPort();
        }
        HostOptions options = optionsFor(port);
        // Nothing listens at the relays' port on 127.0.0.2: the first relay refuses the connection at once.
        options.relays = RelayRoute(QStringList { QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.1") }, {}, port);
        Conversation host(options, booksPath(), hourMs);
        host.relay->search(false);
        if (!QTest::qWaitFor([&] { return host.state == state && host.connecting == connecting; }, waitMs)) {
            QCOMPARE(host.connecting, connecting);
            QCOMPARE(int(host.state), state);
        }
        if (state == Enums::TS_Connected)
            QCOMPARE(host.relay->currentMidIp(), QStringLiteral("127.0.0.1"));
    }

    // A book's relay port that refuses the connection ends the move at once: the host searches again with the
    // heartbeat, as when the port is not reached in time.
    void aBookPortThatRefusesEndsTheMove()
    {
        QTcpServer gone;
        QVERIFY(gone.listen(QHostAddress::LocalHost));
        const quint16 closedPort = gone.serverPort();
        gone.close();
        ScriptedPeer relay(acceptingRelay(QStringLiteral(R"({"TP":"%1"})").arg(closedPort).toUtf8()));
        Conversation host(optionsFor(relay.port()), booksPath(), hourMs);
        host.relay->search(false);
        QTRY_COMPARE_WITH_TIMEOUT(host.state, Enums::TS_AutoConnect, waitMs);
        QCOMPARE(host.registrations, 0);
        QCOMPARE(host.states, QList<Enums::ThreadState> { Enums::TS_AutoConnect });
    }

    void refusedProbeStopsTheSearch()
    {
        ScriptedPeer relay([](QTcpSocket* socket, const packet32& packet) {
            if (packet.rcode == Enums::RC_MidProbe)
                ScriptedPeer::send(socket, Enums::RC_MidProbe, 0, 0, "0");
        });
        Conversation host(optionsFor(relay.port()), booksPath());
        host.state = Enums::TS_Connected;
        host.relay->search(false);
        QTRY_COMPARE_WITH_TIMEOUT(host.state, Enums::TS_Stopped, waitMs);
        QCOMPARE(host.connecting, (QList<int> { 1, 0 }));
        QCOMPARE(host.monitor, QStringList { QStringLiteral("Connect to host server failed: Access denied") });
        QVERIFY(packetsOf(relay, Enums::RC_MidRegister).isEmpty());
    }

    // A relay that closes the connection instead of answering the registration (as ours refuses one), or closes
    // it after the answer and before it answers a heartbeat, is asked again after a pause that grows with every
    // registration in a row that was not confirmed; the monitor says so, not that the relay refused it.
    void unconfirmedRegistrationWaitsAPauseThatGrows_data()
    {
        QTest::addColumn<bool>("isAnswered");
        QTest::newRow("closed at the registration") << false;
        QTest::newRow("closed after its answer") << true;
    }
    void unconfirmedRegistrationWaitsAPauseThatGrows()
    {
        QFETCH(bool, isAnswered);
        ScriptedPeer relay([isAnswered](QTcpSocket* socket, const packet32& packet) {
            if (packet.rcode == Enums::RC_MidProbe) {
                ScriptedPeer::send(socket, Enums::RC_MidProbe, 0, 0, "1");
            } else if (packet.rcode == Enums::RC_MidRegister) {
                if (isAnswered)
                    ScriptedPeer::send(socket, Enums::RC_MidRegister, 0, 0, "{}");
                socket->disconnectFromHost();
            }
        });
        Conversation host(optionsFor(relay.port()), booksPath());
        host.relay->search(false);
        const QString pause = QStringLiteral(
            "The connection with the host server ended before the registration was confirmed. Next attempt in %1 s");
        QTRY_COMPARE_WITH_TIMEOUT(host.monitor, QStringList { pause.arg(1) }, waitMs);
        QCOMPARE(host.state, Enums::TS_AutoConnect);
        QCOMPARE(host.connecting, (QList<int> { 1, 2 }));
        QCOMPARE(host.searches, 0);
        QTRY_COMPARE_WITH_TIMEOUT(host.searches, 1, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(host.monitor, (QStringList { pause.arg(1), pause.arg(2) }), waitMs);
        QCOMPARE(packetsOf(relay, Enums::RC_MidRegister).size(), 2);
    }

    // Frames of clients on the connection in use reach the host: a logged-in client's with its content still
    // compressed, any other's read within a login's size.
    void clientFramesReachTheHost()
    {
        QTcpSocket* relaySide = nullptr;
        ScriptedPeer relay([&relaySide](QTcpSocket* socket, const packet32& packet) {
            acceptingRelay("{}")(socket, packet);
            relaySide = socket;
        });
        Conversation host(optionsFor(relay.port()), booksPath());
        host.relayClients << QStringLiteral("in");
        host.relay->search(false);
        QTRY_COMPARE_WITH_TIMEOUT(host.state, Enums::TS_Connected, waitMs);
        QVERIFY(relaySide);
        ScriptedPeer::send(
            relaySide, Enums::RC_MidFromClient, Enums::RC_Login, 1, "u:pw:PC\\bob:0:1.0.4:1", QStringLiteral("new"));
        ScriptedPeer::send(relaySide, Enums::RC_MidFromClient, Enums::RC_GetRecord, 7, "42", QStringLiteral("in"));
        ScriptedPeer::send(
            relaySide, Enums::RC_MidFromClient, Enums::RC_Login, 1, QByteArray(2048, 'x'), QStringLiteral("large"));
        ScriptedPeer::send(
            relaySide, Enums::RC_ClientGoodbye, Enums::RC_ClientGoodbye, 0, QByteArray(), QStringLiteral("new"));
        QTRY_COMPARE_WITH_TIMEOUT(host.newClientFrames.size(), 2, waitMs);
        QCOMPARE(host.newClientFrames.at(0).text, QStringLiteral("new"));
        QCOMPARE(host.newClientFrames.at(0).content, QByteArray("u:pw:PC\\bob:0:1.0.4:1"));
        QCOMPARE(int(host.newClientFrames.at(1).rcode), int(Enums::RC_ClientGoodbye));
        QTRY_COMPARE_WITH_TIMEOUT(host.clientFrames.size(), 1, waitMs);
        QCOMPARE(host.clientFrames.first().text, QStringLiteral("in"));
        QCOMPARE(int(host.clientFrames.first().rcode2), int(Enums::RC_GetRecord));
        QCOMPARE(int(host.clientFrames.first().clientPN), 7);
        QVERIFY(host.clientFrames.first().content.isEmpty());
        bool isTooLarge = false;
        QCOMPARE(packet32::uncompressContent(host.clientContents.first(), 1024, &isTooLarge), QByteArray("42"));
    }

    void clientListAndGoodbye()
    {
        ScriptedPeer relay(acceptingRelay("{}"));
        Conversation host(optionsFor(relay.port()), booksPath());
        host.relay->search(false);
        QTRY_COMPARE_WITH_TIMEOUT(host.state, Enums::TS_Connected, waitMs);
        host.relay->sendUpdClientsToMiddler(2, { QStringLiteral("a"), QStringLiteral("b") });
        host.relay->sendGoodbye();
        QTRY_COMPARE_WITH_TIMEOUT(packetsOf(relay, Enums::RC_MidGoodbye).size(), 1, waitMs);
        const QJsonObject list = jsonOf(packetsOf(relay, Enums::RC_MidClients).value(0).content);
        QCOMPARE(list.value("N").toString(), bookName);
        QCOMPARE(list.value("CL").toString(), QStringLiteral("2"));
        QCOMPARE(list.value("CI").toString(), QStringLiteral("a,b"));
        const QJsonObject goodbye = jsonOf(packetsOf(relay, Enums::RC_MidGoodbye).first().content);
        QCOMPARE(goodbye.value("DC").toString(), QStringLiteral("M"));
        host.relay->stop();
        QVERIFY(!host.relay->midSocket());
    }

    void addressFormsForTheRelay()
    {
        QByteArray ips4;
        QByteArray ips6;
        HostRelay::lanAddressForms(
            { QHostAddress("192.168.1.5"), QHostAddress::LocalHost, QHostAddress("10.0.0.2"), QHostAddress("fe80::1"),
                QHostAddress("2001:db8::1"), QHostAddress::LocalHostIPv6 },
            &ips4, &ips6);
        QCOMPARE(ips4.toHex(), QByteArray("c0a801050a000002"));
        QDataStream read(ips6);
        read.setVersion(packet32::streamVersion);
        QHostAddress linkLocal;
        read >> linkLocal;
        QCOMPARE(ips6.at(0), char(1));
        QCOMPARE(linkLocal, QHostAddress("fe80::1"));
        QVERIFY(read.atEnd());

        // A host and its clients on one computer that listens on loopback only.
        HostRelay::lanAddressForms({ QHostAddress("192.168.1.5"), QHostAddress::LocalHost }, &ips4, &ips6, true);
        QCOMPARE(ips4.toHex(), QByteArray("c0a801057f000001"));
    }
};

QTEST_GUILESS_MAIN(testHostRelayConversation)
#include "testHostRelayConversation.moc"
