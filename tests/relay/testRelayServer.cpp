#include "relay/relaycodes.h"
#include "relay/relayoptions.h"
#include "relay/relaypeer.h"
#include "tests/support/framepeer.h"
#include "tests/support/relayrig.h"
#include "tests/support/tempbook.h"
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSettings>
#include <QtEndian>
#include <QtTest>

namespace {
const QString bookName = QStringLiteral("Shared");
const QString bookKey = QStringLiteral("key-of-the-book");
const QByteArray loginText = "anna:secret-password:PC\\anna:0:1.0.4:1";
// 192.168.1.5 and 10.0.0.2, four bytes each.
const QByteArray lanAddresses = QByteArray::fromHex("c0a801050a000002");
constexpr quint16 lanPort = 4100;
constexpr int quietMs = 200;
// Other peers on the loopback network: the relay tells them apart by address.
const QString userAddress = QStringLiteral("127.0.0.3");
const QString attackAddress = QStringLiteral("127.0.0.2");
const QString secondAttackAddress = QStringLiteral("127.0.0.4");

QByteArray jsonText(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject jsonOf(const QByteArray& content)
{
    return QJsonDocument::fromJson(content).object();
}

QByteArray probeOf(const QString& name, const QString& key)
{
    return jsonText({ { "N", name }, { "K", key } });
}

QByteArray registrationOf(const QString& name, const QByteArray& addresses = lanAddresses)
{
    return jsonText({ { "N", name }, { "LP", QString::number(lanPort) }, { "FP", "0" }, { "V", "1.0" },
        { "VF", "1.0.4" }, { "L4", QString::fromLatin1(addresses.toBase64()) }, { "L6", "" } });
}

packet32 relayPacket(
    qint8 code, const QByteArray& content, qint8 innerCode = 0, quint8 clientPN = 0, const QString& text = QString())
{
    return packet32(code, innerCode, clientPN, text, content);
}

QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// A peer whose connections come from `address`.
std::unique_ptr<FramePeer> peerAt(const QString& address)
{
    auto peer = std::make_unique<FramePeer>();
    peer->socket.bind(QHostAddress(address));
    return peer;
}

using Peers = std::vector<std::unique_ptr<FramePeer>>;

// `count` connections from `address` that send nothing.
Peers idleConnections(const QString& address, quint16 port, int count)
{
    Peers peers;
    for (int i = 0; i < count; ++i) {
        peers.push_back(peerAt(address));
        peers.back()->connectTo(port);
    }
    return peers;
}

// The relay has not closed the connection (as far as has arrived by now).
bool isOpen(FramePeer& peer)
{
    // Reading what is there without waiting is when a closed connection shows.
    if (peer.socket.state() == QAbstractSocket::ConnectedState)
        peer.socket.waitForReadyRead(0);
    return peer.socket.state() == QAbstractSocket::ConnectedState;
}

int openCount(Peers& peers)
{
    return int(std::count_if(peers.begin(), peers.end(), [](auto& peer) { return isOpen(*peer); }));
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}
} // namespace

// Our relay of network books: registration and lookup, the relay of client frames with the relay's client keys,
// the replacement and loss of hosts, the move to a host port, and what it does with frames that are malformed,
// too long or slow to come.
class testRelayServer : public QObject
{
    Q_OBJECT
private:
    // The probe answer of a new connection on the relay port; -1 when none came.
    int probe(FramePeer& peer, const QString& name = bookName, const QString& key = bookKey)
    {
        if (peer.socket.state() != QAbstractSocket::ConnectedState && !peer.connectTo(relay->port()))
            return -1;
        peer.send(relayPacket(RelayCode::Probe, probeOf(name, key)));
        packet32 answer;
        if (!peer.next(&answer) || answer.rcode != RelayCode::Probe)
            return -1;
        return answer.content.toInt();
    }

    // Probes and registers; the registration answer's members, or false.
    bool registerHost(
        FramePeer& host, QJsonObject* answer = nullptr, const QString& name = bookName, const QString& key = bookKey)
    {
        if (probe(host, name, key) != RelayCode::ProbeAccepted)
            return false;
        host.send(relayPacket(RelayCode::Register, registrationOf(name)));
        packet32 reply;
        if (!host.next(&reply) || reply.rcode != RelayCode::Register)
            return false;
        if (answer)
            *answer = jsonOf(reply.content);
        return true;
    }

    // The relay's lookup answer for a name, to a searcher of that address (any, when empty).
    packet32 lookup(const QString& name = bookName, const QString& from = QString())
    {
        const auto searcher = from.isEmpty() ? std::make_unique<FramePeer>() : peerAt(from);
        packet32 answer;
        answer.rcode = 0;
        if (searcher->connectTo(relay->port())) {
            searcher->send(relayPacket(RelayCode::FindBook, name.toUtf8()));
            searcher->next(&answer);
        }
        return answer;
    }

    quint16 clientPort(const QString& name = bookName, const QString& from = QString())
    {
        const packet32 info = lookup(name, from);
        return info.rcode == RelayCode::ServerInfo ? quint16(jsonOf(info.content).value("MP").toString().toUInt()) : 0;
    }

    // A client that has sent its login through the relay; the frame as the host got it.
    bool sendLogin(FramePeer& client, FramePeer& host, packet32* atHost, quint16 port)
    {
        if (!client.connectTo(port))
            return false;
        client.send(relayPacket(RelayCode::FromClient, loginText, RelayCode::Login, 1));
        // The goodbyes of clients the relay let go meanwhile are passed over.
        while (host.next(atHost)) {
            if (atHost->rcode == RelayCode::FromClient && atHost->rcode2 == RelayCode::Login)
                return true;
        }
        return false;
    }

    // Logs a client in: its login reaches the host, which accepts it; the client's key, or empty.
    QString logIn(FramePeer& client, FramePeer& host, quint16 port)
    {
        packet32 atHost;
        if (!sendLogin(client, host, &atHost, port))
            return QString();
        host.send(relayPacket(RelayCode::ToClient, "OK", RelayCode::Login, 0, atHost.text));
        packet32 reply;
        if (!client.next(&reply) || reply.rcode != RelayCode::ToClient || reply.rcode2 != RelayCode::Login)
            return QString();
        return atHost.text;
    }

    // What a user of `address` does while others flood the relay; empty when it was all served, else what was not.
    // The user looks the book up, logs in through the relay to `host`, and registers a book of its own.
    QString failureOfUserAt(const QString& address, FramePeer& host, const QString& ownBook)
    {
        const quint16 port = clientPort(bookName, address);
        if (port == 0)
            return QStringLiteral("the lookup from %1 was not answered").arg(address);
        const auto client = peerAt(address);
        if (logIn(*client, host, port).isEmpty())
            return QStringLiteral("the relay client at %1 did not log in").arg(address);
        const auto ownHost = peerAt(address);
        if (!registerHost(*ownHost, nullptr, ownBook))
            return QStringLiteral("the host at %1 did not register its book").arg(address);
        return QString();
    }

    // The relay's command line, with a settings file of these lines in `folder` unless they are empty; empty when
    // the file cannot be written.
    static QStringList commandWithSettings(const QString& settings, const TempFolder& folder)
    {
        QStringList command { QStringLiteral("relay") };
        if (settings.isEmpty())
            return command;
        const QString path = folder.path() + QStringLiteral("/relay.ini");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("[Relay]\n" + settings.toUtf8()) < 0)
            return QStringList();
        return command << QStringLiteral("--config") << path;
    }

    // Starts the relay with these options changed from the quick ones.
    template<typename Change> bool restart(Change change)
    {
        relay = std::make_unique<RelayRig>();
        RelayOptions options = relay->quickOptions();
        change(options);
        return relay->start(options);
    }

    std::unique_ptr<RelayRig> relay;

private slots:
    void init()
    {
        relay = std::make_unique<RelayRig>();
        QVERIFY(relay->start());
    }
    void cleanup() { relay.reset(); }

    void registrationAndLookup()
    {
        FramePeer host;
        QJsonObject answer;
        QVERIFY(registerHost(host, &answer));
        QVERIFY2(!answer.contains("TP"), "without host ports the registration stays on the relay port");

        const packet32 info = lookup();
        QCOMPARE(info.rcode, RelayCode::ServerInfo);
        const QJsonObject server = jsonOf(info.content);
        QCOMPARE(server.value("V").toString(), QStringLiteral("1.0"));
        QCOMPARE(server.value("LP").toString(), QString::number(lanPort));
        QCOMPARE(server.value("FP").toString(), QStringLiteral("0"));
        QCOMPARE(QByteArray::fromBase64(server.value("L4").toString().toLatin1()), lanAddresses);
        QVERIFY(server.contains("L6"));
        QVERIFY(server.value("MP").toString().toUInt() > 0);

        QCOMPARE(lookup(QStringLiteral("Nobody")).rcode, RelayCode::Error);
        QCOMPARE(relay->counts().books, 1);

        // The host's conversation goes on on that connection.
        host.send(relayPacket(RelayCode::Heartbeat, bookName.toUtf8()));
        packet32 beat;
        QVERIFY(host.next(&beat));
        QCOMPARE(beat.rcode, RelayCode::Heartbeat);
        const QByteArray moved = QByteArray::fromHex("c0a80207");
        host.send(relayPacket(RelayCode::NewAddresses,
            jsonText({ { "N", bookName }, { "LP", "4101" }, { "L4", QString::fromLatin1(moved.toBase64()) },
                { "L6", "" } })));
        packet32 confirmed;
        QVERIFY(host.next(&confirmed));
        QCOMPARE(confirmed.rcode, RelayCode::NewAddresses);
        const QJsonObject updated = jsonOf(lookup().content);
        QCOMPARE(updated.value("LP").toString(), QStringLiteral("4101"));
        QCOMPARE(QByteArray::fromBase64(updated.value("L4").toString().toLatin1()), moved);

        // A goodbye forgets the book.
        host.send(relayPacket(RelayCode::Goodbye, jsonText({ { "N", bookName }, { "DC", "M" } })));
        QTRY_COMPARE(relay->counts().books, 0);
        QCOMPARE(lookup().rcode, RelayCode::Error);
    }

    void probeAnswers()
    {
        FramePeer host;
        QVERIFY(registerHost(host));
        FramePeer sameKey;
        QCOMPARE(probe(sameKey), RelayCode::ProbeAccepted);
        FramePeer otherKey;
        QVERIFY2(probe(otherKey, bookName, QStringLiteral("another key")) == RelayCode::ProbeLater,
            "a book is not handed to a host with another key");
        FramePeer noName;
        QCOMPARE(probe(noName, QString()), RelayCode::ProbeRefused);
        FramePeer longName;
        QCOMPARE(probe(longName, QString(2000, QLatin1Char('n'))), RelayCode::ProbeRefused);

        // A registration without an accepted probe is not taken, and the connection is closed.
        FramePeer stranger;
        QVERIFY(stranger.connectTo(relay->port()));
        stranger.send(relayPacket(RelayCode::Register, registrationOf(QStringLiteral("Other"))));
        QVERIFY(stranger.isClosedWithin());
        QCOMPARE(lookup(QStringLiteral("Other")).rcode, RelayCode::Error);
    }

    void bookLimit()
    {
        QVERIFY(restart([](RelayOptions& options) { options.maxBooks = 1; }));
        FramePeer first;
        QVERIFY(registerHost(first));
        FramePeer second;
        QCOMPARE(probe(second, QStringLiteral("Second")), RelayCode::ProbeLater);
    }

    void relayedLoginAndRequests()
    {
        FramePeer host;
        QVERIFY(registerHost(host));
        const quint16 port = clientPort();
        QVERIFY(port != 0);

        FramePeer client;
        packet32 login;
        QVERIFY(sendLogin(client, host, &login, port));
        QCOMPARE(login.content, loginText);
        QCOMPARE(login.clientPN, quint8(1));
        QVERIFY2(!login.text.isEmpty(), "the host reads the client's key from the frame's text");
        const QString key = login.text;

        host.send(relayPacket(RelayCode::ToClient, "OK", RelayCode::Login, 0, key));
        packet32 reply;
        QVERIFY(client.next(&reply));
        QCOMPARE(reply.rcode, RelayCode::ToClient);
        QCOMPARE(reply.rcode2, RelayCode::Login);
        QCOMPARE(reply.content, QByteArray("OK"));

        // A request, whatever text the client writes, reaches the host under the relay's key.
        const QByteArray tree = "false";
        client.send(relayPacket(RelayCode::FromClient, tree, 4, 7, QStringLiteral("forged")));
        packet32 request;
        QVERIFY(host.next(&request));
        QCOMPARE(request.rcode, RelayCode::FromClient);
        QCOMPARE(request.rcode2, qint8(4));
        QCOMPARE(request.clientPN, quint8(7));
        QCOMPARE(request.text, key);
        QCOMPARE(request.content, tree);

        // The receipt and the answer go back to the client in the order the host sent them.
        const QByteArray answer = randomBytes(300 * 1024).toBase64();
        host.send(relayPacket(RelayCode::ToClient, "107", 110, 0, key));
        host.send(relayPacket(RelayCode::ToClient, answer, 4, 7, key));
        packet32 receipt;
        QVERIFY(client.next(&receipt));
        QCOMPARE(receipt.rcode2, qint8(110));
        QCOMPARE(receipt.content, QByteArray("107"));
        packet32 result;
        QVERIFY(client.next(&result));
        QCOMPARE(result.rcode2, qint8(4));
        QCOMPARE(result.clientPN, quint8(7));
        QCOMPARE(result.content, answer);

        // A second client gets another key; frames for one key reach only that client.
        FramePeer second;
        const QString secondKey = logIn(second, host, port);
        QVERIFY(!secondKey.isEmpty());
        QVERIFY(secondKey != key);
        host.send(relayPacket(RelayCode::ToClient, "{}", 4, 2, secondKey));
        packet32 forSecond;
        QVERIFY(second.next(&forSecond));
        QCOMPARE(forSecond.clientPN, quint8(2));
        QVERIFY(client.isQuietFor(quietMs));
        QCOMPARE(relay->counts().clients, 2);
    }

    void requestsBeforeLoginStayAtTheRelay()
    {
        FramePeer host;
        QVERIFY(registerHost(host));
        FramePeer client;
        QVERIFY(client.connectTo(clientPort()));
        client.send(relayPacket(RelayCode::FromClient, "false", 4, 1));
        client.send(relayPacket(RelayCode::Login, loginText));
        QVERIFY(host.isQuietFor(quietMs));
        QVERIFY2(client.socket.state() == QAbstractSocket::ConnectedState, "the client may still log in");
    }

    void clientKeysAreNeverReused()
    {
        FramePeer host;
        QVERIFY(registerHost(host));
        const quint16 port = clientPort();
        QSet<QString> keys;
        constexpr int rounds = 5;
        for (int i = 0; i < rounds; ++i) {
            FramePeer client;
            packet32 login;
            QVERIFY(sendLogin(client, host, &login, port));
            keys.insert(login.text);
            client.socket.abort();
            packet32 goodbye;
            QVERIFY(host.next(&goodbye));
        }
        QCOMPARE(keys.size(), rounds);
    }

    void clientCloseReachesTheHost()
    {
        FramePeer host;
        QVERIFY(registerHost(host));
        FramePeer client;
        const QString key = logIn(client, host, clientPort());
        QVERIFY(!key.isEmpty());
        client.socket.disconnectFromHost();
        packet32 goodbye;
        QVERIFY(host.next(&goodbye));
        QCOMPARE(goodbye.rcode, RelayCode::ClientGoodbye);
        QCOMPARE(goodbye.rcode2, RelayCode::ClientGoodbye);
        QCOMPARE(goodbye.text, key);
        QTRY_COMPARE(relay->counts().clients, 0);
    }

    void reRegistrationReplacesTheHost()
    {
        FramePeer oldHost;
        QVERIFY(registerHost(oldHost));
        const quint16 port = clientPort();
        FramePeer client;
        const QString key = logIn(client, oldHost, port);
        QVERIFY(!key.isEmpty());

        FramePeer newHost;
        QVERIFY(registerHost(newHost));
        QVERIFY2(oldHost.isClosedWithin(), "the old host connection is let go");
        QCOMPARE(clientPort(), port);
        QCOMPARE(relay->counts().hosts, 1);

        // The client keeps its connection and its key, and its frames now reach the new host.
        client.send(relayPacket(RelayCode::FromClient, loginText, RelayCode::Login, 2));
        packet32 atNewHost;
        QVERIFY(newHost.next(&atNewHost));
        QCOMPARE(atNewHost.text, key);
    }

    void hostLossAndReturn()
    {
        FramePeer host;
        QVERIFY(registerHost(host));
        const quint16 port = clientPort();
        FramePeer client;
        QVERIFY(client.connectTo(port));
        host.socket.abort();
        QTRY_COMPARE(relay->counts().hosts, 0);
        QCOMPARE(lookup().rcode, RelayCode::Error);

        // While the book waits for its host, a login is answered at once.
        client.send(relayPacket(RelayCode::FromClient, loginText, RelayCode::Login, 1));
        packet32 error;
        QVERIFY(client.next(&error));
        QCOMPARE(error.rcode, RelayCode::Error);

        // The host comes back within the grace time: same client port, the client still there.
        FramePeer back;
        QVERIFY(registerHost(back));
        QCOMPARE(clientPort(), port);
        packet32 login;
        client.send(relayPacket(RelayCode::FromClient, loginText, RelayCode::Login, 2));
        QVERIFY(back.next(&login));

        // A silent host is let go, and after the grace time the book and its clients too.
        const RelayOptions options = relay->quickOptions();
        relay->advance(options.hostSilenceMs + 1);
        QVERIFY(back.isClosedWithin());
        relay->advance(options.hostGraceMs + 1);
        QVERIFY(client.isClosedWithin());
        QCOMPARE(relay->counts().books, 0);
    }

    void deadlines()
    {
        FramePeer host;
        QVERIFY(registerHost(host));
        FramePeer idle;
        QVERIFY(idle.connectTo(relay->port()));
        FramePeer client;
        QVERIFY(client.connectTo(clientPort()));
        QTRY_COMPARE(relay->counts().clients, 1);
        const RelayOptions options = relay->quickOptions();
        QVERIFY(options.searchTimeoutMs < options.hostSilenceMs);
        relay->advance(options.searchTimeoutMs + 1);
        QVERIFY2(idle.isClosedWithin(), "a connection that serves no book is closed");
        host.send(relayPacket(RelayCode::Heartbeat, bookName.toUtf8()));
        packet32 beat;
        QVERIFY(host.next(&beat));
        relay->advance(options.loginTimeoutMs - options.searchTimeoutMs);
        QVERIFY2(client.isClosedWithin(), "a client without an accepted login is closed");
        QVERIFY2(!host.isClosedWithin(quietMs), "a host that beats stays");
    }

    void hostPortMove()
    {
        QVERIFY(restart([](RelayOptions& options) { options.isHostPortPerBook = true; }));

        FramePeer registering;
        QJsonObject answer;
        QVERIFY(registerHost(registering, &answer));
        const quint16 hostPort = quint16(answer.value("TP").toString().toUInt());
        QVERIFY2(hostPort != 0, "the registration names the book's host port");
        QCOMPARE(relay->counts().hosts, 0);

        FramePeer host;
        QVERIFY(host.connectTo(hostPort));
        registering.socket.abort();
        host.send(relayPacket(RelayCode::Probe, bookName.toUtf8()));
        QVERIFY2(host.isQuietFor(quietMs), "the name on the host port is not answered");
        QTRY_COMPARE(relay->counts().hosts, 1);
        host.send(relayPacket(RelayCode::Heartbeat, bookName.toUtf8()));
        packet32 beat;
        QVERIFY(host.next(&beat));
        QCOMPARE(beat.rcode, RelayCode::Heartbeat);

        FramePeer client;
        QVERIFY(!logIn(client, host, clientPort()).isEmpty());

        // Another name on the host port is not taken.
        FramePeer wrong;
        QVERIFY(wrong.connectTo(hostPort));
        wrong.send(relayPacket(RelayCode::Probe, "Another"));
        QVERIFY(wrong.isClosedWithin());
    }

    void clientListHoldsClientsToLogins()
    {
        FramePeer host;
        QVERIFY(registerHost(host));
        FramePeer client;
        const QString key = logIn(client, host, clientPort());
        QVERIFY(!key.isEmpty());
        // The host no longer lists the client: its requests stay at the relay until it logs in again.
        host.send(relayPacket(RelayCode::Clients, jsonText({ { "N", bookName }, { "CL", "0" }, { "CI", "" } })));
        QVERIFY(host.isQuietFor(quietMs));
        client.send(relayPacket(RelayCode::FromClient, "false", 4, 3));
        QVERIFY(host.isQuietFor(quietMs));
        client.send(relayPacket(RelayCode::FromClient, loginText, RelayCode::Login, 4));
        packet32 login;
        QVERIFY(host.next(&login));
        QCOMPARE(login.rcode2, RelayCode::Login);
    }

    // What arrives from outside: the relay keeps serving the registered book whatever one connection sends.
    void badFrames_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("isFromClient");
        QTest::addColumn<bool>("isClosed");
        // The code of the relay's answer to the frame, 0 for none.
        QTest::addColumn<int>("answer");

        const QByteArray lookupFrame = packet32::frame(relayPacket(RelayCode::FindBook, bookName.toUtf8()));
        QByteArray badSignature = lookupFrame;
        badSignature[4] = 'X';
        QByteArray trailing = lookupFrame + "??";
        qToBigEndian<quint32>(quint32(trailing.size() - 4), trailing.data());
        const QByteArray notZlib = QByteArray::fromHex("00000010") + "not zlib data";
        const quint32 announcedHuge = 0x7FFFFFF0u;
        const int none = 0;

        QTest::newRow("bad signature") << badSignature << false << false << none;
        QTest::newRow("bytes after the packet") << trailing << false << false << none;
        QTest::newRow("content that does not inflate: an empty name")
            << packet32::frameOfCompressed(RelayCode::FindBook, 0, 0, QString(), notZlib) << false << false
            << int(RelayCode::Error);
        QTest::newRow("short body") << (bigEndian32(3) + "VEL") << false << false << none;
        QTest::newRow("unknown code") << packet32::frame(relayPacket(77, "x")) << false << false << none;
        QTest::newRow("client code on the relay port")
            << packet32::frame(relayPacket(RelayCode::FromClient, loginText, RelayCode::Login)) << false << false
            << none;
        QTest::newRow("length over the cap") << bigEndian32(announcedHuge) << false << true << none;
        QTest::newRow("control frame over its cap") << bigEndian32(128 * 1024) << false << true << none;
        QTest::newRow("inflates beyond its cap")
            << packet32::frame(relayPacket(RelayCode::Probe, QByteArray(8 * 1024 * 1024, 'a'))) << false << false
            << none;
        QTest::newRow("client: unwrapped frame") << packet32::frame(relayPacket(4, "false")) << true << false << none;
        QTest::newRow("client: bad signature") << badSignature << true << false << none;
        QTest::newRow("client: login over the cap")
            << packet32::frame(relayPacket(RelayCode::FromClient, randomBytes(64 * 1024), RelayCode::Login)) << true
            << true << none;
        QTest::newRow("client: length over the cap") << bigEndian32(announcedHuge) << true << true << none;
    }

    void badFrames()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, isFromClient);
        QFETCH(bool, isClosed);
        QFETCH(int, answer);
        FramePeer host;
        QVERIFY(registerHost(host));
        const quint16 port = clientPort();

        FramePeer sender;
        QVERIFY(sender.connectTo(isFromClient ? port : relay->port()));
        sender.sendRaw(bytes);
        if (isClosed) {
            QVERIFY2(sender.isClosedWithin(), "a length over the cap ends the connection");
        } else {
            packet32 reply;
            const bool isAnswered = sender.next(&reply, quietMs);
            QCOMPARE(isAnswered ? int(reply.rcode) : 0, answer);
            QCOMPARE(sender.socket.state(), QAbstractSocket::ConnectedState);
            if (!isFromClient) {
                // The next frame on the same connection is read as usual.
                sender.send(relayPacket(RelayCode::FindBook, bookName.toUtf8()));
                packet32 info;
                QVERIFY(sender.next(&info));
                QCOMPARE(info.rcode, RelayCode::ServerInfo);
            }
        }
        QVERIFY2(host.isQuietFor(quietMs), "nothing of it reaches the host");
        FramePeer client;
        QVERIFY2(!logIn(client, host, port).isEmpty(), "the book is still served");
    }

    void slowSender()
    {
        FramePeer host;
        QVERIFY(registerHost(host));
        const quint16 port = clientPort();
        FramePeer slow;
        QVERIFY(slow.connectTo(port));
        const QByteArray frame = packet32::frame(relayPacket(RelayCode::FromClient, loginText, RelayCode::Login, 1));
        // Byte by byte: meanwhile another client is served as usual.
        FramePeer quick;
        for (int i = 0; i < frame.size(); ++i) {
            slow.sendRaw(frame.mid(i, 1));
            if (i == frame.size() / 2)
                QVERIFY(!logIn(quick, host, port).isEmpty());
        }
        packet32 login;
        QVERIFY(host.next(&login));
        QCOMPARE(login.content, loginText);
    }

    void slowReader()
    {
        QVERIFY(restart([](RelayOptions& options) { options.maxPendingWrite = 256 * 1024; }));
        FramePeer host;
        QVERIFY(registerHost(host));
        const quint16 port = clientPort();
        FramePeer reader;
        const QString readerKey = logIn(reader, host, port);
        FramePeer stalled;
        const QString stalledKey = logIn(stalled, host, port);
        QVERIFY(!stalledKey.isEmpty());

        // The stalled client reads nothing; the relay stops sending to it long before its memory grows.
        const QByteArray big = randomBytes(200 * 1024);
        constexpr int frames = 60;
        for (int i = 0; i < frames; ++i)
            host.send(relayPacket(RelayCode::ToClient, big, 21, quint8(i + 1), stalledKey));
        QTRY_COMPARE(relay->counts().clients, 1);
        host.send(relayPacket(RelayCode::ToClient, "{}", 4, 9, readerKey));
        packet32 answer;
        QVERIFY(reader.next(&answer));
        QCOMPARE(answer.clientPN, quint8(9));
    }

    // Whoever knows the book's name learns its client port; connections there that never log in must not keep the
    // book's users out.
    void idleClientsDoNotLockABookOut()
    {
        constexpr int maxClients = 3;
        constexpr int maxPendingPerBook = 6;
        constexpr int maxPendingPerAddress = 3;
        QVERIFY(restart([](RelayOptions& options) {
            options.maxClientsPerBook = maxClients;
            options.maxPendingClientsPerBook = maxPendingPerBook;
            options.maxPendingClientsPerAddress = maxPendingPerAddress;
        }));
        FramePeer host;
        QVERIFY(registerHost(host));
        const quint16 port = clientPort();
        constexpr int floodSize = 4 * maxPendingPerBook;
        Peers attack = idleConnections(attackAddress, port, floodSize);
        Peers secondAttack = idleConnections(secondAttackAddress, port, floodSize);
        QTRY_COMPARE(relay->counts().pending, maxPendingPerBook);

        // Every user of the book logs in meanwhile, each taking the place of an idle connection.
        Peers users;
        for (int i = 0; i < maxClients; ++i) {
            users.push_back(peerAt(userAddress));
            QVERIFY2(!logIn(*users.back(), host, port).isEmpty(), "a user of another address logs in");
        }
        QCOMPARE(relay->counts().loggedIn, maxClients);
        QVERIFY2(openCount(attack) <= maxPendingPerAddress, "one address holds no more clients without login");
        QVERIFY(openCount(secondAttack) <= maxPendingPerAddress);
        QVERIFY2(relay->counts().pending <= maxPendingPerBook, "the book holds no more clients without login");

        // The book's cap holds for those who log in: one more is turned away at once.
        const auto oneTooMany = peerAt(QStringLiteral("127.0.0.5"));
        QVERIFY(oneTooMany->connectTo(port));
        QVERIFY2(oneTooMany->isClosedWithin(), "a book with as many clients as it may takes no more");
        // A login on its way to the host counts too: once one client leaves, one of two logins is carried.
        users.pop_back();
        QTRY_COMPARE(relay->counts().loggedIn, maxClients - 1);
        const auto first = peerAt(userAddress);
        const auto second = peerAt(userAddress);
        packet32 atHost;
        QVERIFY(sendLogin(*first, host, &atHost, port));
        QVERIFY(second->connectTo(port));
        second->send(relayPacket(RelayCode::FromClient, loginText, RelayCode::Login, 1));
        packet32 refusal;
        QVERIFY(second->next(&refusal));
        QCOMPARE(refusal.rcode, RelayCode::Error);
        QVERIFY2(host.isQuietFor(quietMs), "the second login does not reach the host");
    }

    // Hosts and clients send at once; a connection that sends nothing is let go long before one that logs in.
    void silentConnectionsGoSoon()
    {
        constexpr int silentMs = 1000;
        constexpr int loginMs = 5000;
        QVERIFY(restart([](RelayOptions& options) {
            options.silentTimeoutMs = silentMs;
            options.loginTimeoutMs = loginMs;
        }));
        FramePeer host;
        QVERIFY(registerHost(host));
        const quint16 port = clientPort();
        FramePeer silentClient;
        QVERIFY(silentClient.connectTo(port));
        FramePeer silentSearcher;
        QVERIFY(silentSearcher.connectTo(relay->port()));
        FramePeer loggingIn;
        packet32 atHost;
        QVERIFY(sendLogin(loggingIn, host, &atHost, port));

        relay->advance(silentMs + 1);
        QVERIFY2(silentClient.isClosedWithin(), "a client that has sent nothing goes after the short time");
        QVERIFY2(silentSearcher.isClosedWithin(), "so does a connection on the relay port");
        QVERIFY2(!loggingIn.isClosedWithin(quietMs), "a client whose login is on its way stays");
        relay->advance(loginMs - silentMs);
        QVERIFY2(loggingIn.isClosedWithin(), "a login the host never accepts ends at the login time");
    }

    // One address with as many connections as the relay holds: lookups, registrations and logins from other
    // addresses go on, and the hosts and logged-in clients keep theirs.
    void floodsOfTheRelayPort_data()
    {
        QTest::addColumn<QStringList>("attackers");
        QTest::newRow("one address") << QStringList { attackAddress };
        QTest::newRow("several addresses") << QStringList { attackAddress, secondAttackAddress,
            QStringLiteral("127.0.0.6"), QStringLiteral("127.0.0.7") };
    }

    void floodsOfTheRelayPort()
    {
        QFETCH(QStringList, attackers);
        constexpr int maxConnections = 24;
        constexpr int maxPerAddress = 8;
        QVERIFY(restart([](RelayOptions& options) {
            options.maxConnections = maxConnections;
            options.maxConnectionsPerAddress = maxPerAddress;
        }));
        FramePeer host;
        QVERIFY(registerHost(host));
        const quint16 port = clientPort();
        const auto served = peerAt(QStringLiteral("127.0.0.5"));
        const QString servedKey = logIn(*served, host, port);
        QVERIFY(!servedKey.isEmpty());
        // A peer that asked something is kept before those that never did.
        const auto asking = peerAt(attackers.first());
        QVERIFY(asking->connectTo(relay->port()));
        asking->send(relayPacket(RelayCode::FindBook, "Nobody"));
        packet32 noBook;
        QVERIFY(asking->next(&noBook));

        std::vector<Peers> floods;
        for (const QString& address : qAsConst(attackers))
            floods.push_back(idleConnections(address, relay->port(), 2 * maxConnections));
        QTRY_VERIFY(relay->counts().connections >= qMin(maxConnections, 2 + attackers.size() * maxPerAddress));

        const QString failure = failureOfUserAt(userAddress, host, QStringLiteral("Own book"));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        for (Peers& flood : floods)
            QVERIFY2(openCount(flood) <= maxPerAddress, "one address holds no more connections than its cap");
        QVERIFY2(relay->counts().connections <= maxConnections, "the relay holds no more than its cap");
        QVERIFY2(isOpen(*asking), "the peer that asked is not the first to go");

        // The registered host and its logged-in client were never let go for a newcomer.
        host.send(relayPacket(RelayCode::Heartbeat, bookName.toUtf8()));
        packet32 beat;
        QVERIFY2(host.nextAnswer(RelayCode::Heartbeat, &beat), "the registered host is still served");
        host.send(relayPacket(RelayCode::ToClient, "{}", 4, 5, servedKey));
        packet32 answer;
        QVERIFY2(served->next(&answer), "the logged-in client is still served");
        QCOMPARE(answer.clientPN, quint8(5));
    }

    // What the caps per address count by: one IPv6 subscriber holds a whole /64.
    void capAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("capText");
        QTest::newRow("IPv4") << "127.0.0.2"
                              << "127.0.0.2";
        QTest::newRow("IPv4 in IPv6") << "::ffff:192.168.1.5"
                                      << "192.168.1.5";
        QTest::newRow("IPv6") << "2001:db8:1:2:3:4:5:6"
                              << "2001:db8:1:2::/64";
        QTest::newRow("same /64") << "2001:db8:1:2:ffff::1"
                                  << "2001:db8:1:2::/64";
    }

    void capAddresses()
    {
        QFETCH(QString, address);
        QTEST(RelayPeer::capAddressText(RelayPeer::capAddressOf(QHostAddress(address))), "capText");
    }

    // The users of an office share its address: those let in by their host are not held to the address's cap.
    void loggedInClientsShareAnAddress()
    {
        constexpr int maxPerAddress = 2;
        QVERIFY(restart([](RelayOptions& options) { options.maxConnectionsPerAddress = maxPerAddress; }));
        FramePeer host;
        QVERIFY(registerHost(host));
        const quint16 port = clientPort();
        Peers office;
        for (int i = 0; i < 2 * maxPerAddress + 1; ++i) {
            office.push_back(peerAt(userAddress));
            QVERIFY2(!logIn(*office.back(), host, port).isEmpty(), "another user of the office logs in");
        }
        QCOMPARE(openCount(office), int(office.size()));
    }

    // When every connection serves someone, a newcomer is the one turned away.
    void aFullRelayOfServedPeersRefusesNewcomers()
    {
        QVERIFY(restart([](RelayOptions& options) { options.maxConnections = 2; }));
        FramePeer host;
        QVERIFY(registerHost(host));
        FramePeer client;
        QVERIFY(!logIn(client, host, clientPort()).isEmpty());
        const auto newcomer = peerAt(userAddress);
        QVERIFY(newcomer->connectTo(relay->port()));
        QVERIFY(newcomer->isClosedWithin());
        QVERIFY(!host.isClosedWithin(quietMs));
        QVERIFY(isOpen(client));
    }

    // Refused, evicted and timed-out connections are counted per address and interval, one line each.
    void floodsAreLoggedAsCounts()
    {
        constexpr int maxPerAddress = 4;
        constexpr int evictedCount = 6;
        constexpr int refusedCount = 3;
        constexpr int tallyMs = 10000;
        QVERIFY(restart([](RelayOptions& options) {
            options.maxConnectionsPerAddress = maxPerAddress;
            options.maxClientsPerBook = 1;
            options.tallyMs = tallyMs;
            options.silentTimeoutMs = tallyMs;
            options.isVerbose = false;
        }));
        FramePeer host;
        QVERIFY(registerHost(host, nullptr, bookName, bookKey));
        const quint16 port = clientPort();
        FramePeer client;
        QVERIFY(!logIn(client, host, port).isEmpty());
        Peers evicted = idleConnections(attackAddress, relay->port(), maxPerAddress + evictedCount);
        QTRY_COMPARE(openCount(evicted), maxPerAddress);
        Peers refused = idleConnections(secondAttackAddress, port, refusedCount);
        QTRY_COMPARE(openCount(refused), 0);
        // The idle ones left time out within the interval.
        relay->advance(tallyMs + 1);

        const QStringList log = relay->log();
        const auto linesOf = [&log](const QString& address) {
            return log.filter(QRegularExpression(QStringLiteral("\\b%1\\b").arg(QRegularExpression::escape(address))));
        };
        const QStringList attackLines = linesOf(attackAddress);
        QVERIFY2(attackLines.size() == 1, qPrintable(attackLines.join(QLatin1Char('\n'))));
        QVERIFY2(attackLines.first().contains(
                     QStringLiteral("0 refused, %1 evicted, %2 timed out").arg(evictedCount).arg(maxPerAddress)),
            qPrintable(attackLines.first()));
        const QStringList refusedLines = linesOf(secondAttackAddress);
        QVERIFY2(refusedLines.size() == 1, qPrintable(refusedLines.join(QLatin1Char('\n'))));
        QVERIFY2(refusedLines.first().contains(QStringLiteral("%1 refused, 0 evicted").arg(refusedCount)),
            qPrintable(refusedLines.first()));
        for (const QString& line : attackLines + refusedLines)
            QVERIFY2(!line.contains(bookName) && !line.contains(bookKey), qPrintable(line));
    }

    void logHoldsNoContents()
    {
        const QString secretName = QStringLiteral("Private diary");
        const QString secretKey = QStringLiteral("hidden-book-key");
        FramePeer host;
        QVERIFY(registerHost(host, nullptr, secretName, secretKey));
        FramePeer client;
        const QString key = logIn(client, host, clientPort(secretName));
        QVERIFY(!key.isEmpty());
        client.send(relayPacket(RelayCode::FromClient, "record text nobody else reads", 9, 2));
        packet32 request;
        QVERIFY(host.next(&request));
        FramePeer bad;
        QVERIFY(bad.connectTo(relay->port()));
        bad.send(relayPacket(77, "dropped secret content"));
        QVERIFY(bad.isQuietFor(quietMs));

        const QString log = relay->log().join(QLatin1Char('\n'));
        QVERIFY2(!log.isEmpty(), "the relay logs what happens");
        for (const QString& secret : { secretName, secretKey, QStringLiteral("secret-password"), QStringLiteral("anna"),
                 QStringLiteral("record text"), QStringLiteral("dropped secret") })
            QVERIFY2(!log.contains(secret), qPrintable(QStringLiteral("the log names \"%1\"").arg(secret)));
    }

    void options_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("settings");
        QTest::addColumn<bool>("isValid");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("maxClients");
        QTest::addColumn<bool>("isHostPortPerBook");

        QTest::newRow("defaults") << QStringList() << QString() << true << 95 << 200 << false;
        QTest::newRow("command line") << QStringList { "--port", "9500", "--max-clients-per-book", "5",
            "--host-port-per-book" } << QString()
                                      << true << 9500 << 5 << true;
        QTest::newRow("settings file") << QStringList() << QStringLiteral("Port=9600\nMaxClientsPerBook=7\n") << true
                                       << 9600 << 7 << false;
        QTest::newRow("command line wins")
            << QStringList { "--port", "9700" } << QStringLiteral("Port=9600\nHostPortPerBook=true\n") << true << 9700
            << 200 << true;
        QTest::newRow("port out of range")
            << QStringList { "--port", "70000" } << QString() << false << 0 << 0 << false;
        QTest::newRow("count not a number")
            << QStringList { "--max-books", "many" } << QString() << false << 0 << 0 << false;
        QTest::newRow("bad range") << QStringList { "--book-ports", "9000-8000" } << QString() << false << 0 << 0
                                   << false;
        QTest::newRow("bad address") << QStringList { "--listen", "here" } << QString() << false << 0 << 0 << false;
        QTest::newRow("bad settings value")
            << QStringList() << QStringLiteral("MaxFrameMiB=0\n") << false << 0 << 0 << false;
        QTest::newRow("unknown option") << QStringList { "--colour" } << QString() << false << 0 << 0 << false;
    }

    void options()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, settings);
        QFETCH(bool, isValid);
        TempFolder folder;
        QStringList command = commandWithSettings(settings, folder);
        QVERIFY(!command.isEmpty());
        command << arguments;
        RelayOptions parsed;
        QString error;
        bool isHelp = false;
        QCOMPARE(RelayOptions::parse(command, &parsed, &error, &isHelp), isValid);
        QCOMPARE(error.isEmpty(), isValid);
        if (!isValid)
            return;
        QTEST(int(parsed.port), "port");
        QTEST(parsed.maxClientsPerBook, "maxClients");
        QTEST(parsed.isHostPortPerBook, "isHostPortPerBook");
    }

    // The caps against floods, from the command line and from the settings file.
    void floodOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("settings");
        QTest::addColumn<bool>("isValid");
        // Connections per address, pending clients per book and per address, silent seconds.
        QTest::addColumn<QVector<int>>("values");

        QTest::newRow("defaults") << QStringList() << QString() << true << QVector<int> { 64, 64, 8, 10 };
        QTest::newRow("command line") << QStringList { "--max-connections-per-address", "10", "--max-pending-per-book",
            "20", "--max-pending-per-address", "2", "--silent-time", "5" }
                                      << QString() << true << QVector<int> { 10, 20, 2, 5 };
        QTest::newRow("settings file") << QStringList()
                                       << QStringLiteral("MaxConnectionsPerAddress=11\nMaxPendingClientsPerBook=21\n"
                                                         "MaxPendingClientsPerAddress=3\nSilentSeconds=6\n")
                                       << true << QVector<int> { 11, 21, 3, 6 };
        QTest::newRow("no connection at all")
            << QStringList { "--max-connections-per-address", "0" } << QString() << false << QVector<int>();
        QTest::newRow("silent time not a number")
            << QStringList() << QStringLiteral("SilentSeconds=soon\n") << false << QVector<int>();
    }

    void floodOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, settings);
        QFETCH(bool, isValid);
        QFETCH(QVector<int>, values);
        TempFolder folder;
        QStringList command = commandWithSettings(settings, folder);
        QVERIFY(!command.isEmpty());
        RelayOptions parsed;
        QString error;
        bool isHelp = false;
        QCOMPARE(RelayOptions::parse(command + arguments, &parsed, &error, &isHelp), isValid);
        if (!isValid)
            return;
        const QVector<int> read { parsed.maxConnectionsPerAddress, parsed.maxPendingClientsPerBook,
            parsed.maxPendingClientsPerAddress, parsed.silentTimeoutMs / RelayOptions::msPerSecond };
        QCOMPARE(read, values);
    }
};

QTEST_GUILESS_MAIN(testRelayServer)
#include "testRelayServer.moc"
