#include "relay/relaycodes.h"
#include "relay/relayframe.h"
#include "relay/relayoptions.h"
#include "relay/relaypeer.h"
#include "sharing/frame/bookproof.h"
#include "tests/support/cheapproofs.h"
#include "tests/support/framepeer.h"
#include "tests/support/peakmemory.h"
#include "tests/support/relayrig.h"
#include "tests/support/tempbook.h"
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QtEndian>
#include <QtTest>
#include <csignal>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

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
// Budgets of unsent bytes small enough for a test, and the frames that fill them.
constexpr int unsentPerConnectionKiB = 256;
constexpr int unsentPerAddressKiB = 512;
constexpr int unsentKiB = 1024;
constexpr int frameKiB = 32;
// The test's budgets, with clients that read nothing closed after `unreadMs`.
void setTestBudgets(RelayOptions& options, int unreadMs)
{
    options.maxUnsentPerConnection = unsentPerConnectionKiB * qint64(RelayOptions::bytesPerKiB);
    options.maxUnsentPerAddress = unsentPerAddressKiB * qint64(RelayOptions::bytesPerKiB);
    options.maxUnsent = unsentKiB * qint64(RelayOptions::bytesPerKiB);
    options.unreadTimeoutMs = unreadMs;
}
// The relay program's budgets for clients that read nothing, in MiB (the least its options take); the frames the
// host sends each such client, half as much again as one connection may hold, each within one piece of a
// connection's buffer (16 KiB); how long the host's writes make no progress before the relay is taken to hold it
// back; and the segments of such clients, which keep the system's buffers from taking much of what they leave
// unread.
constexpr int programUnsentPerConnectionMiB = 1;
constexpr int programUnsentPerAddressMiB = 2;
constexpr int programUnsentMiB = 4;
constexpr int stalledClientFrameKiB = 15;
constexpr int stalledClientFrames = 100;
constexpr int hostStallMs = 1000;
constexpr int smallSegmentBytes = 1024;
// More than the system's buffers of such a client's connection take (some 80 KiB with small segments), and how long
// they go on taking a little once full.
constexpr int fillingFrameKiB = 96;
constexpr int systemBuffersSettleMs = 500;
// What the relay program may hold beside its budget of unsent bytes: the host's frames read and not yet handed on
// (what it reads at a time, the frames cut from it, the one that waits) and what the heap keeps around them.
constexpr int programSlackMiB = 8;
// Frames far longer than what the system's buffers of the connections on their way take, and what the relay
// program may hold of one on its way (its pipe, and the piece of a frame that came with its head).
constexpr int longFrameMiB = 48;
constexpr int framePassSlackMiB = 4;
// A limit of descriptors far below the usual 1,024, which a few hundred connections reach.
constexpr int lowDescriptorLimit = 128;

// The relay program as the build makes it.
QString relayProgram()
{
    return qEnvironmentVariable("PELVANOR_TEST_BINARY_DIR") + QStringLiteral("/relay/relay");
}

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

// What our clients look a book up with, and our hosts probe with in place of the key.
QString proofOf(const QString& name, const QString& key = bookKey)
{
    return QString::fromLatin1(BookProof::of(name, key));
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

// The memory a process holds now of its own (heap and buffers, not the pages of its program files), in KiB; -1
// when it cannot be read.
qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpressionMatch match
        = QRegularExpression(QStringLiteral("RssAnon:\\s+(\\d+) kB")).match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

QString programLog(const TempFolder& folder)
{
    QFile file(folder.file(QStringLiteral("relay.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A port of 127.0.0.1 that nothing listens on now.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

// Starts the relay program on 127.0.0.1 with these options and its log in `folder`, through a shell that first sets
// these limits when there are any; the port it listens on, or 0. The relay takes no port 0 (one no host could
// know): it is given a free port, and another when that one was taken by the time it listened.
quint16 startProgram(
    QProcess* program, const TempFolder& folder, const QStringList& options, const QString& limits = QString())
{
    constexpr int exitCannotListen = 3;
    constexpr int attempts = 5;
    program->setProcessChannelMode(QProcess::ForwardedChannels);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const QStringList arguments
            = QStringList { QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                  QString::number(freePort()), QStringLiteral("--log"), folder.file(QStringLiteral("relay.log")) }
            + options;
        if (limits.isEmpty())
            program->start(relayProgram(), arguments);
        else
            program->start(QStringLiteral("/bin/sh"),
                QStringList { QStringLiteral("-c"), QStringLiteral("ulimit %1 && exec \"$0\" \"$@\"").arg(limits),
                    relayProgram() }
                    + arguments);
        if (!program->waitForStarted())
            return 0;
        const QRegularExpression listening(QStringLiteral("listening on [^ ]+:(\\d+)"));
        QElapsedTimer clock;
        clock.start();
        while (!listening.match(programLog(folder)).hasMatch() && program->state() == QProcess::Running
            && clock.elapsed() < FramePeer::waitMs)
            program->waitForFinished(quietMs / 10);
        const QRegularExpressionMatch match = listening.match(programLog(folder));
        if (match.hasMatch())
            return quint16(match.captured(1).toUInt());
        if (program->state() == QProcess::Running || program->exitCode() != exitCannotListen)
            return 0;
    }
    return 0;
}

// Whether the program ends by itself within `ms`; it is killed otherwise.
bool endsWithin(QProcess& program, int ms)
{
    if (program.waitForFinished(ms))
        return true;
    program.kill();
    program.waitForFinished();
    return false;
}
} // namespace

// Our relay of network books: registration and lookup, the relay of client frames with the relay's client keys,
// the replacement and loss of hosts, the move to a host port, and what it does with frames that are malformed,
// too long or slow to come.
class testRelayServer : public QObject
{
    Q_OBJECT
    // Hosts, clients and relays of this process derive book proofs by the dozen.
    CheapProofs cheapProofs;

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
    // With no key given, the host probes with the book proof of the book's key, as the program's hosts do.
    bool registerHost(
        FramePeer& host, QJsonObject* answer = nullptr, const QString& name = bookName, const QString& key = QString())
    {
        if (probe(host, name, key.isEmpty() ? proofOf(name) : key) != RelayCode::ProbeAccepted)
            return false;
        host.send(relayPacket(RelayCode::Register, registrationOf(name)));
        packet32 reply;
        if (!host.next(&reply) || reply.rcode != RelayCode::Register)
            return false;
        if (answer)
            *answer = jsonOf(reply.content);
        return true;
    }

    // The relay program started with its log in `folder`, and `host` registered with it; its port, or 0.
    quint16 startProgramWithHost(QProcess* program, const TempFolder& folder, FramePeer& host)
    {
        const quint16 port = startProgram(program, folder, {});
        return port != 0 && host.connectTo(port) && registerHost(host) ? port : 0;
    }

    // The relay's lookup answer for a name and the book proof in the frame's text (none when empty), to a
    // searcher of that address (any, when empty).
    packet32 lookupWith(const QString& name, const QString& proof, const QString& from = QString())
    {
        const auto searcher = from.isEmpty() ? std::make_unique<FramePeer>() : peerAt(from);
        packet32 answer;
        answer.rcode = 0;
        if (searcher->connectTo(relay->port())) {
            searcher->send(relayPacket(RelayCode::FindBook, name.toUtf8(), 0, 0, proof));
            searcher->next(&answer);
        }
        return answer;
    }
    // As our clients look a book of the test's key up.
    packet32 lookup(const QString& name = bookName, const QString& from = QString())
    {
        return lookupWith(name, proofOf(name), from);
    }

    // The book's client port as the relay listening on `relayPort` gives it; 0 when it does not.
    static quint16 clientPortAt(quint16 relayPort)
    {
        FramePeer searcher;
        packet32 info;
        if (!searcher.connectTo(relayPort))
            return 0;
        searcher.send(relayPacket(RelayCode::FindBook, bookName.toUtf8(), 0, 0, proofOf(bookName)));
        return searcher.next(&info) ? clientPortOf(info) : 0;
    }
    static quint16 clientPortOf(const packet32& info)
    {
        return info.rcode == RelayCode::ServerInfo ? quint16(jsonOf(info.content).value("MP").toString().toUInt()) : 0;
    }
    quint16 clientPort(const QString& name = bookName, const QString& from = QString())
    {
        return clientPortOf(lookup(name, from));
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

    // Logs a client in that from then on reads nothing; its key, or empty. Its window is small, so that the
    // system's buffers take little of what it leaves unread.
    QString logInToReadNothing(FramePeer& client, FramePeer& host, quint16 port)
    {
        constexpr int smallWindow = 4096;
        client.socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, smallWindow);
        return logIn(client, host, port);
    }

    // The host answers the clients of these keys in turn with long frames until the relay holds one back.
    void answerUntilHeld(FramePeer& host, const QStringList& keys)
    {
        const QByteArray content = randomBytes(frameKiB * int(RelayOptions::bytesPerKiB));
        constexpr int mostFrames = 1000;
        for (int i = 0; i < mostFrames && relay->counts().waiting == 0; ++i)
            host.send(relayPacket(RelayCode::ToClient, content, 21, 1, keys.at(i % keys.size())));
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

    // A storm of connections at once (hosts registering again after a restart of the relay, users coming back)
    // waits in the system's queue until the relay takes it, not for the system's retries a second and more later.
    void aStormOfConnectionsWaitsInTheQueue()
    {
        constexpr int storm = 300;
        constexpr int connectMs = 300;
        QSemaphore isHeld;
        QSemaphore mayGo;
        std::thread holder([&] {
            relay->onRelay([&] {
                isHeld.release();
                mayGo.acquire();
            });
        });
        isHeld.acquire();
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        int connected = 0;
        for (int i = 0; i < storm; ++i) {
            sockets.push_back(std::make_unique<QTcpSocket>());
            sockets.back()->connectToHost(QHostAddress::LocalHost, relay->port());
            connected += sockets.back()->waitForConnected(connectMs) ? 1 : 0;
        }
        mayGo.release();
        holder.join();
        QCOMPARE(connected, storm);
    }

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
        QVERIFY2(probe(otherKey, bookName, QStringLiteral("another key")) == RelayCode::ProbeAccepted,
            "a host with another key registers a book of its own");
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

    // Whoever knows a book's name may register it first with a key of its own: the book's users, who look it up
    // with the proof of its real key, are never handed to that host, and the real host registers beside it.
    void aNameTakenFirstGetsNoOne_data()
    {
        QTest::addColumn<bool>("isKeyInClear");
        QTest::newRow("hosts give book proofs") << false;
        QTest::newRow("hosts give their keys in clear") << true;
    }

    void aNameTakenFirstGetsNoOne()
    {
        QFETCH(bool, isKeyInClear);
        const QString squatterKey = QStringLiteral("the squatter's key");
        const auto keyText = [isKeyInClear](const QString& key) { return isKeyInClear ? key : proofOf(bookName, key); };
        const auto squatter = peerAt(attackAddress);
        QVERIFY(registerHost(*squatter, nullptr, bookName, keyText(squatterKey)));
        FramePeer host;
        QVERIFY2(registerHost(host, nullptr, bookName, keyText(bookKey)), "the real host registers beside it");
        QCOMPARE(relay->counts().books, 2);

        // Each host is found by the users of its own key only.
        const quint16 port = clientPort();
        const quint16 squatterPort = clientPortOf(lookupWith(bookName, proofOf(bookName, squatterKey)));
        QVERIFY(port != 0 && squatterPort != 0 && port != squatterPort);
        QVERIFY2(lookupWith(bookName, proofOf(bookName, QStringLiteral("a guess"))).rcode == RelayCode::LoginRefused,
            "another key is refused, as its host would refuse it");
        QVERIFY2(lookupWith(bookName, QString()).rcode == RelayCode::Error, "a lookup without a proof finds no host");
        QCOMPARE(lookupWith(QStringLiteral("Nobody"), proofOf(QStringLiteral("Nobody"))).rcode, RelayCode::Error);

        FramePeer client;
        packet32 login;
        QVERIFY(sendLogin(client, host, &login, port));
        QCOMPARE(login.content, loginText);
        QVERIFY2(squatter->isQuietFor(quietMs), "the squatter hears of no login");

        // Either host comes back to its own book.
        host.socket.abort();
        QTRY_COMPARE(relay->counts().hosts, 1);
        QVERIFY2(
            lookup().rcode == RelayCode::Error, "while its host is away the book is not served, its key not wrong");
        FramePeer back;
        QVERIFY(registerHost(back, nullptr, bookName, keyText(bookKey)));
        QCOMPARE(clientPort(), port);
        QCOMPARE(relay->counts().books, 2);
    }

    // A lookup with a book proof tells whether a key is right, as a login at the host would: past a few wrong ones,
    // an address's lookups wait longer and longer to be answered, while other addresses are answered at once.
    void wrongKeysAreSlowedDown()
    {
        FramePeer host;
        QVERIFY(registerHost(host));
        const RelayOptions options = relay->quickOptions();
        const auto guesser = peerAt(attackAddress);
        QVERIFY(guesser->connectTo(relay->port()));
        int guesses = 0;
        const auto guess = [&](const QString& key) {
            guesser->send(relayPacket(RelayCode::FindBook, bookName.toUtf8(), 0, 0, proofOf(bookName, key)));
        };
        const auto answerCode = [&guesser](int ms) {
            packet32 answer;
            return guesser->next(&answer, ms) ? int(answer.rcode) : 0;
        };
        // The free ones, and the one after them that starts the wait, are answered at once.
        for (; guesses <= options.freeLookupFailures; ++guesses) {
            guess(QStringLiteral("guess %1").arg(guesses));
            QCOMPARE(answerCode(FramePeer::waitMs), int(RelayCode::LoginRefused));
        }
        // Even the right key waits its turn there; another address is answered meanwhile.
        guess(bookKey);
        QCOMPARE(answerCode(quietMs), 0);
        QCOMPARE(lookup(bookName, userAddress).rcode, RelayCode::ServerInfo);
        relay->advance(options.firstLookupDelayMs);
        QCOMPARE(answerCode(FramePeer::waitMs), int(RelayCode::ServerInfo));
        // Each further wrong key doubles the wait.
        guess(QStringLiteral("guess %1").arg(guesses++));
        QCOMPARE(answerCode(FramePeer::waitMs), int(RelayCode::LoginRefused));
        guess(QStringLiteral("guess %1").arg(guesses++));
        relay->advance(2 * options.firstLookupDelayMs - 1);
        QCOMPARE(answerCode(quietMs), 0);
        relay->advance(1);
        QCOMPARE(answerCode(FramePeer::waitMs), int(RelayCode::LoginRefused));
    }

    void bookLimit()
    {
        QVERIFY(restart([](RelayOptions& options) { options.maxBooks = 1; }));
        FramePeer first;
        QVERIFY(registerHost(first));
        FramePeer second;
        QCOMPARE(probe(second, QStringLiteral("Second")), RelayCode::ProbeLater);
    }

    // Junk books from many addresses whose hosts are gone: one address holds no more than its bound, a real host
    // still registers at once, a book that never let anyone in gives way before one that did, and a book whose
    // host is there never gives way.
    void booksWithoutHostsGiveWay()
    {
        constexpr int maxBooks = 6;
        constexpr int perAddress = 2;
        QVERIFY(restart([](RelayOptions& options) {
            options.maxBooks = maxBooks;
            options.maxBooksPerAddress = perAddress;
        }));
        // Registers a book from that address and leaves it; false when the registration was not taken.
        const auto registerAndLeave = [this](const QString& address, const QString& name, bool withUser) {
            const int hosts = relay->counts().hosts;
            const int clients = relay->counts().clients;
            const auto host = peerAt(address);
            if (!registerHost(*host, nullptr, name))
                return false;
            if (withUser) {
                FramePeer user;
                if (logIn(user, *host, clientPort(name)).isEmpty())
                    return false;
            }
            host->socket.abort();
            return QTest::qWaitFor([&] {
                const RelayServer::Counts now = relay->counts();
                return now.hosts == hosts && now.clients == clients;
            });
        };
        for (int i = 0; i < 2 * perAddress + 1; ++i)
            QVERIFY(registerAndLeave(attackAddress, QStringLiteral("Junk %1").arg(i), false));
        QVERIFY2(relay->counts().books == perAddress, "one address holds no more books than its bound");

        QVERIFY(registerAndLeave(QStringLiteral("127.0.0.5"), QStringLiteral("Served once"), true));
        const QString servedOnce = QStringLiteral("book #%1 removed").arg(2 * perAddress + 2);
        FramePeer served;
        QVERIFY(registerHost(served, nullptr, QStringLiteral("Served")));
        FramePeer user;
        const QString userKey = logIn(user, served, clientPort(QStringLiteral("Served")));
        QVERIFY(!userKey.isEmpty());
        QVERIFY(registerAndLeave(secondAttackAddress, QStringLiteral("More junk"), false));
        QVERIFY(registerAndLeave(secondAttackAddress, QStringLiteral("Yet more junk"), false));
        QCOMPARE(relay->counts().books, maxBooks);

        // The relay is full: each real host takes the place of a junk book, then of the book served once.
        Peers hosts;
        for (int i = 0; i < perAddress * 2; ++i) {
            hosts.push_back(peerAt(QStringLiteral("127.0.0.%1").arg(10 + i)));
            QVERIFY2(registerHost(*hosts.back(), nullptr, QStringLiteral("Real %1").arg(i)), "a real host registers");
            QVERIFY2(relay->log().filter(servedOnce).isEmpty(), "a book that never served anyone gives way first");
        }
        hosts.push_back(peerAt(QStringLiteral("127.0.0.20")));
        QVERIFY(registerHost(*hosts.back(), nullptr, QStringLiteral("Real last")));
        QVERIFY2(!relay->log().filter(servedOnce).isEmpty(), "the book served once gave way last");
        QCOMPARE(relay->counts().books, maxBooks);

        // Every book now has its host: a newcomer waits, and the served book keeps its host and user.
        FramePeer newcomer;
        QCOMPARE(probe(newcomer, QStringLiteral("One too many")), RelayCode::ProbeLater);
        QCOMPARE(relay->counts().hosts, maxBooks);
        served.send(relayPacket(RelayCode::ToClient, "{}", 4, 5, userKey));
        packet32 answer;
        QVERIFY2(user.next(&answer) && answer.clientPN == 5, "the served book's user is still served");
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

    // Two relays on two threads of one process, as the tests and the benchmark run them: each carries its own
    // peers' bytes, however the other reads at the same time.
    void twoRelaysOnTwoThreadsKeepTheirBytesApart()
    {
        RelayRig other;
        QVERIFY(other.start());
        constexpr int exchanges = 100;
        constexpr int contentBytes = 48 * 1024;
        // A host and a client of a relay trade frames of their own, each checked as it comes.
        const auto trade = [this](quint16 relayPort, QString* failure) {
            FramePeer host;
            FramePeer client;
            if (!host.connectTo(relayPort) || !registerHost(host)) {
                *failure = QStringLiteral("the host did not register");
                return;
            }
            const QString key = logIn(client, host, clientPortAt(relayPort));
            if (key.isEmpty()) {
                *failure = QStringLiteral("the client did not log in");
                return;
            }
            for (int i = 0; i < exchanges && failure->isEmpty(); ++i) {
                const QByteArray request = randomBytes(contentBytes);
                client.send(relayPacket(RelayCode::FromClient, request, 4, quint8(i)));
                packet32 atHost;
                if (!host.next(&atHost) || atHost.content != request) {
                    *failure = QStringLiteral("request %1 came changed or not at all").arg(i);
                    break;
                }
                const QByteArray answer = randomBytes(contentBytes);
                host.send(relayPacket(RelayCode::ToClient, answer, 4, quint8(i), key));
                packet32 atClient;
                if (!client.next(&atClient) || atClient.content != answer)
                    *failure = QStringLiteral("answer %1 came changed or not at all").arg(i);
            }
        };
        QString failures[2];
        const quint16 ports[2] = { relay->port(), other.port() };
        std::unique_ptr<QThread> traders[2];
        for (int i = 0; i < 2; ++i) {
            traders[i].reset(QThread::create(trade, ports[i], &failures[i]));
            traders[i]->start();
        }
        // Each step of a trader waits for its frame a bounded time.
        for (auto& trader : traders)
            trader->wait();
        QVERIFY2(failures[0].isEmpty(), qPrintable(failures[0]));
        QVERIFY2(failures[1].isEmpty(), qPrintable(failures[1]));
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

        // The new host knows none of the old one's clients: the client learns at once, and logs in again.
        QVERIFY2(client.isClosedWithin(), "a client of the replaced host connection stays");
        FramePeer again;
        const QString keyAgain = logIn(again, newHost, port);
        QVERIFY(!keyAgain.isEmpty());
        QVERIFY(keyAgain != key);
    }

    void hostLossAndReturn()
    {
        FramePeer host;
        QVERIFY(registerHost(host));
        const quint16 port = clientPort();
        FramePeer early;
        QVERIFY(early.connectTo(port));
        QTRY_COMPARE(relay->counts().clients, 1);
        host.socket.abort();
        QTRY_COMPARE(relay->counts().hosts, 0);
        QVERIFY2(early.isClosedWithin(), "a client of a host that went stays");
        QCOMPARE(lookup().rcode, RelayCode::Error);
        FramePeer client;
        QVERIFY(client.connectTo(port));
        QTRY_COMPARE(relay->counts().clients, 1);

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

        // A silent host is let go with its clients, and after the grace time the book too.
        const RelayOptions options = relay->quickOptions();
        relay->advance(options.hostSilenceMs + 1);
        QVERIFY(back.isClosedWithin());
        QVERIFY(client.isClosedWithin());
        relay->advance(options.hostGraceMs + 1);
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
                sender.send(relayPacket(RelayCode::FindBook, bookName.toUtf8(), 0, 0, proofOf(bookName)));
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

    // Clients that stop reading: what the relay holds unsent stays within its budgets, the host's frame for such a
    // client waits (and the host is not read meanwhile), and a client that reads nothing for the unread time is
    // closed, after which the host is read again.
    void unreadFramesStayWithinBudgets_data()
    {
        QTest::addColumn<int>("stalledClients");
        QTest::addColumn<bool>("isOneAddress");
        // The budget that binds, in KiB.
        QTest::addColumn<int>("budgetKiB");
        QTest::newRow("one connection") << 1 << false << unsentPerConnectionKiB;
        QTest::newRow("one address") << 3 << true << unsentPerAddressKiB;
        QTest::newRow("the relay") << 6 << false << unsentKiB;
    }

    void unreadFramesStayWithinBudgets()
    {
        QFETCH(int, stalledClients);
        QFETCH(bool, isOneAddress);
        QFETCH(int, budgetKiB);
        constexpr int unreadMs = 20000;
        QVERIFY(restart([](RelayOptions& options) { setTestBudgets(options, unreadMs); }));
        FramePeer host;
        QVERIFY(registerHost(host));
        const quint16 port = clientPort();
        const auto reader = peerAt(userAddress);
        const QString readerKey = logIn(*reader, host, port);
        QVERIFY(!readerKey.isEmpty());
        Peers stalled;
        QStringList stalledKeys;
        for (int i = 0; i < stalledClients; ++i) {
            stalled.push_back(peerAt(isOneAddress ? attackAddress : QStringLiteral("127.0.0.%1").arg(10 + i)));
            stalledKeys << logInToReadNothing(*stalled.back(), host, port);
            QVERIFY(!stalledKeys.last().isEmpty());
        }
        answerUntilHeld(host, stalledKeys);
        const RelayServer::Counts held = relay->counts();
        QVERIFY2(held.waiting == 1, "the relay holds the host's frame back");
        const qint64 slack = qint64(frameKiB + 64 + 1) * RelayOptions::bytesPerKiB;
        QVERIFY2(held.unsent <= budgetKiB * qint64(RelayOptions::bytesPerKiB) + slack,
            qPrintable(QStringLiteral("%1 bytes unsent").arg(held.unsent)));

        // Meanwhile the host is not read: its frame for the reading client waits too.
        host.send(relayPacket(RelayCode::ToClient, "{}", 4, 9, readerKey));
        QVERIFY(reader->isQuietFor(quietMs));
        relay->advance(unreadMs + 1);
        for (auto& client : stalled)
            QVERIFY2(client->isClosedWithin(), "a client that reads nothing is closed");
        packet32 answer;
        QVERIFY2(reader->nextAnswer(4, &answer, 9), "the host is read again");
        QTRY_COMPARE(relay->counts().unsent, qint64(0));
        QCOMPARE(relay->counts().waiting, 0);
    }

    // A host that goes while its frame waits for the relay's room waits no longer, and takes its turn with it: once
    // there is room again, the long frames of the host that comes back get through.
    void aSenderThatGoesWhileItsFrameWaitsHoldsUpNoOne()
    {
        constexpr int stalledClients = 6;
        constexpr int unreadMs = 20000;
        QVERIFY(restart([](RelayOptions& options) {
            setTestBudgets(options, unreadMs);
            options.hostGraceMs = 2 * unreadMs;
        }));
        auto host = std::make_unique<FramePeer>();
        QVERIFY(registerHost(*host));
        const quint16 port = clientPort();
        const auto reader = peerAt(userAddress);
        const QString readerKey = logIn(*reader, *host, port);
        QVERIFY(!readerKey.isEmpty());
        Peers stalled;
        QStringList stalledKeys;
        for (int i = 0; i < stalledClients; ++i) {
            stalled.push_back(peerAt(QStringLiteral("127.0.0.%1").arg(10 + i)));
            stalledKeys << logInToReadNothing(*stalled.back(), *host, port);
            QVERIFY(!stalledKeys.last().isEmpty());
        }
        answerUntilHeld(*host, stalledKeys);
        QVERIFY2(relay->counts().waiting == 1, "the relay holds the host's frame back");
        host.reset();
        QTRY_COMPARE(relay->counts().waiting, 0);
        relay->advance(unreadMs + 1);
        for (auto& client : stalled)
            QVERIFY2(client->isClosedWithin(), "a client that reads nothing is closed");

        FramePeer back;
        QVERIFY(registerHost(back));
        // The reader went with the host's connection and logs in again.
        QVERIFY(reader->isClosedWithin());
        const auto again = peerAt(userAddress);
        const QString keyAgain = logIn(*again, back, port);
        QVERIFY(!keyAgain.isEmpty());
        // Longer than a control frame, which would go whatever waits.
        const QByteArray content = randomBytes(4 * frameKiB * int(RelayOptions::bytesPerKiB));
        back.send(relayPacket(RelayCode::ToClient, content, 4, 9, keyAgain));
        packet32 answer;
        QVERIFY2(again->nextAnswer(4, &answer, 9), "the host that came back is served");
        QCOMPARE(answer.content, content);
    }

    // A host's long answer goes on as it arrives: while its client reads nothing the relay holds no more than its
    // window of it and holds the host back; the client then gets it whole and in order. The rest of an answer
    // whose client leaves in its middle is read and let go, and the host's next frames get through.
    void aLongAnswerPassesOnAsItArrives()
    {
        constexpr qint64 window = 256 * 1024;
        QVERIFY(restart([](RelayOptions& options) {
            options.passOnFrom = 64 * RelayOptions::bytesPerKiB;
            options.passWindow = window;
        }));
        FramePeer host;
        QVERIFY(registerHost(host));
        const quint16 port = clientPort();
        FramePeer reader;
        const QString readerKey = logIn(reader, host, port);
        FramePeer leaver;
        const QString leaverKey = logIn(leaver, host, port);
        QVERIFY(!readerKey.isEmpty() && !leaverKey.isEmpty());
        // Already compressed as far as the relay can tell, which passes it on as it came.
        const QByteArray frame = packet32::frameOfCompressed(
            RelayCode::ToClient, 9, 4, readerKey, randomBytes(24 * int(RelayOptions::bytesPerMiB)));
        host.socket.write(frame);
        // The host writes until the relay no longer reads it.
        while (host.socket.bytesToWrite() > 0 && host.socket.waitForBytesWritten(500)) { }
        QVERIFY2(host.socket.bytesToWrite() > 0, "the relay reads on a host whose client reads nothing");
        const qint64 held = relay->counts().unsent;
        QVERIFY2(held <= window + 2 * qint64(RelayOptions::bytesPerMiB), qPrintable(QString::number(held)));

        const auto readWhole = [&host](FramePeer& client, QByteArray* body) {
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < FramePeer::waitMs) {
                if (host.socket.bytesToWrite() > 0)
                    host.socket.waitForBytesWritten(10);
                if (client.frames.next(body) == FrameCutter::Step::Frame)
                    return true;
                client.socket.waitForReadyRead(10);
                client.frames.append(client.socket.readAll());
            }
            return false;
        };
        QByteArray body;
        QVERIFY(readWhole(reader, &body));
        QVERIFY2(body == frame.mid(packet32::lengthFieldSize), "the answer came changed");

        // A client that leaves in the middle of its answer.
        host.socket.write(packet32::frameOfCompressed(
            RelayCode::ToClient, 9, 5, leaverKey, randomBytes(24 * int(RelayOptions::bytesPerMiB))));
        while (host.socket.bytesToWrite() > 0 && host.socket.waitForBytesWritten(500)) { }
        QVERIFY(leaver.socket.waitForReadyRead(FramePeer::waitMs));
        leaver.socket.abort();
        host.send(relayPacket(RelayCode::ToClient, "after", 4, 6, readerKey));
        packet32 answer;
        QElapsedTimer clock;
        clock.start();
        bool isAnswered = false;
        while (!isAnswered && clock.elapsed() < FramePeer::waitMs) {
            if (host.socket.bytesToWrite() > 0)
                host.socket.waitForBytesWritten(10);
            isAnswered = reader.next(&answer, 10);
        }
        QVERIFY2(isAnswered, "the host's next frame after the one of a client that left");
        QCOMPARE(answer.clientPN, quint8(6));
        QCOMPARE(answer.content, QByteArray("after"));
        QTRY_COMPARE(relay->counts().unsent, qint64(0));
    }

    // A long frame goes either way through the relay program as it comes: while its receiver reads nothing the
    // relay holds a few MiB of it whatever its length, holding its sender back, and the receiver then gets it
    // whole, a client's frame with the relay's key for it. A sender that goes in the middle of its frame leaves a
    // host a whole frame all the same (its content empty to any reader), then the client's goodbye and the other
    // clients' frames as they came; a client whose host goes in the middle of its answer is told at once.
    void aLongFrameGoesEitherWayWithinAPipe()
    {
        TempFolder folder;
        QProcess program;
        FramePeer host;
        const quint16 port = startProgramWithHost(&program, folder, host);
        QVERIFY2(port != 0, qPrintable(programLog(folder)));
        const quint16 clientPort = clientPortAt(port);
        FramePeer client;
        const QString key = logIn(client, host, clientPort);
        auto leaver = std::make_unique<FramePeer>();
        const QString leaverKey = logIn(*leaver, host, clientPort);
        QVERIFY(!key.isEmpty() && !leaverKey.isEmpty());
        // The system grows a receive window as its reader keeps up: after one long frame read whole, the next could
        // lie in the system's buffers while its receiver reads nothing. A set window stays as it is.
        constexpr int receiveWindow = 256 * 1024;
        for (FramePeer* receiver : { &host, &client })
            receiver->socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, receiveWindow);
        const qint64 beforeKiB = residentKiB(program.processId());
        QVERIFY(beforeKiB > 0);
        // Already compressed as far as the relay can tell; its first byte declares more than any reader inflates.
        QByteArray content = randomBytes(longFrameMiB * int(RelayOptions::bytesPerMiB));
        content[0] = char(0xFF);

        // `from` writes until the relay takes no more while `to` reads nothing; then, after what is to happen
        // meanwhile, `to` reads the frame whole.
        const auto pass = [&](FramePeer& from, FramePeer& to, const QByteArray& frame, QByteArray* body,
                              const std::function<void()>& meanwhile) {
            from.socket.write(frame);
            while (from.socket.bytesToWrite() > 0 && from.socket.waitForBytesWritten(hostStallMs)) { }
            if (from.socket.bytesToWrite() == 0)
                return QStringLiteral("the relay took the whole frame while its receiver read nothing");
            const qint64 heldKiB = residentKiB(program.processId()) - beforeKiB;
            if (heldKiB > framePassSlackMiB * qint64(RelayOptions::bytesPerKiB))
                return QStringLiteral("the relay holds %1 KiB more while the frame is on its way").arg(heldKiB);
            meanwhile();
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < 4 * FramePeer::waitMs) {
                if (from.socket.bytesToWrite() > 0)
                    from.socket.waitForBytesWritten(10);
                if (to.frames.next(body) == FrameCutter::Step::Frame)
                    return QString();
                to.socket.waitForReadyRead(10);
                to.frames.append(to.socket.readAll());
            }
            return QStringLiteral("the frame did not come whole");
        };
        QByteArray body;
        // Another client's request in the middle of the frame waits for its end.
        QString failure
            = pass(client, host, packet32::frameOfCompressed(RelayCode::FromClient, 20, 3, QString(), content), &body,
                [&leaver] { leaver->send(relayPacket(RelayCode::FromClient, "meanwhile", 11, 2)); });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        packet32 header;
        int headSize = 0;
        QCOMPARE(
            int(RelayFrame::readHead(body, quint32(body.size()), &header, &headSize)), int(RelayFrame::HeadStatus::Ok));
        QCOMPARE(header.rcode, RelayCode::FromClient);
        QCOMPARE(header.rcode2, qint8(20));
        QCOMPARE(header.clientPN, quint8(3));
        QCOMPARE(header.text, key);
        QVERIFY2(body.mid(headSize) == content, "the client's frame came changed");
        packet32 atHost;
        QVERIFY(host.next(&atHost));
        QCOMPARE(atHost.text, leaverKey);
        QCOMPARE(atHost.content, QByteArray("meanwhile"));

        const QByteArray answer = packet32::frameOfCompressed(RelayCode::ToClient, 21, 4, key, content);
        failure = pass(host, client, answer, &body, [] {});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY2(body == answer.mid(packet32::lengthFieldSize), "the host's frame came changed");

        // A client that goes in the middle of its frame.
        leaver->socket.write(packet32::frameOfCompressed(RelayCode::FromClient, 20, 5, QString(), content));
        while (leaver->socket.bytesToWrite() > 0 && leaver->socket.waitForBytesWritten(hostStallMs)) { }
        QVERIFY(leaver->socket.bytesToWrite() > 0);
        leaver->socket.abort();
        client.send(relayPacket(RelayCode::FromClient, "after", 11, 6));
        QVERIFY(host.next(&atHost, 4 * FramePeer::waitMs));
        QCOMPARE(atHost.rcode, RelayCode::FromClient);
        QCOMPARE(atHost.rcode2, qint8(20));
        QCOMPARE(atHost.text, leaverKey);
        QVERIFY2(atHost.content.isEmpty(), "the rest of a frame whose sender went is read as content");
        QVERIFY(host.next(&atHost));
        QCOMPARE(atHost.rcode, RelayCode::ClientGoodbye);
        QCOMPARE(atHost.text, leaverKey);
        QVERIFY(host.next(&atHost));
        QCOMPARE(atHost.text, key);
        QCOMPARE(atHost.content, QByteArray("after"));

        // A host that goes in the middle of its answer.
        host.socket.write(answer);
        while (host.socket.bytesToWrite() > 0 && host.socket.waitForBytesWritten(hostStallMs)) { }
        QVERIFY(host.socket.bytesToWrite() > 0);
        host.socket.abort();
        QVERIFY2(client.isClosedWithin(), "the client is not told that its host went");
        program.kill();
        program.waitForFinished();
    }

    // A client that leaves its answers unread has no more requests taken until it reads.
    void aClientOverItsBudgetIsNotRead()
    {
        QVERIFY(restart([](RelayOptions& options) {
            options.maxUnsentPerConnection = unsentPerConnectionKiB * qint64(RelayOptions::bytesPerKiB);
        }));
        FramePeer host;
        QVERIFY(registerHost(host));
        const auto stalled = peerAt(attackAddress);
        const QString key = logInToReadNothing(*stalled, host, clientPort());
        QVERIFY(!key.isEmpty());
        answerUntilHeld(host, { key });
        QCOMPARE(relay->counts().waiting, 1);
        stalled->send(relayPacket(RelayCode::FromClient, "false", 4, 2));
        QVERIFY2(host.isQuietFor(quietMs), "its request stays at the relay");
        QCOMPARE(relay->counts().waiting, 2);
    }

    // Many clients that read nothing, of one address and of many addresses: what the relay program holds for them
    // of the host's frames, as its memory shows from outside, stays within the budget of unsent bytes of their
    // address and of the whole relay, while the host's further frames are held back in its connection.
    void stalledClientsKeepTheProgramWithinItsBudgets_data()
    {
        QTest::addColumn<bool>("isOneAddress");
        // The budget that binds, in MiB.
        QTest::addColumn<int>("budgetMiB");
        QTest::newRow("one address") << true << programUnsentPerAddressMiB;
        QTest::newRow("many addresses") << false << programUnsentMiB;
    }

    void stalledClientsKeepTheProgramWithinItsBudgets()
    {
        QFETCH(bool, isOneAddress);
        QFETCH(int, budgetMiB);
        constexpr int stalledClients = 32;
        // Far beyond the test, so that no client is closed for reading nothing meanwhile.
        constexpr int unreadSeconds = 600;
        TempFolder folder;
        QProcess program;
        const quint16 port = startProgram(&program, folder,
            { QStringLiteral("--max-unsent-per-connection-mib"), QString::number(programUnsentPerConnectionMiB),
                QStringLiteral("--max-unsent-per-address-mib"), QString::number(programUnsentPerAddressMiB),
                QStringLiteral("--max-unsent-mib"), QString::number(programUnsentMiB), QStringLiteral("--unread-time"),
                QString::number(unreadSeconds) });
        QVERIFY2(port != 0, qPrintable(programLog(folder)));
        FramePeer host;
        QVERIFY(host.connectTo(port));
        QVERIFY(registerHost(host));
        const quint16 clientPort = clientPortAt(port);
        QVERIFY(clientPort != 0);
        Peers stalled;
        QStringList keys;
        for (int i = 0; i < stalledClients; ++i) {
            stalled.push_back(peerAt(isOneAddress ? attackAddress : QStringLiteral("127.0.0.%1").arg(10 + i)));
            // On the loopback network a segment is 64 KiB and the system's buffers would take MiBs of what is sent
            // to a client that reads nothing; with small segments they take little, and the rest stays with the
            // relay.
            const int segment = smallSegmentBytes;
            QVERIFY(setsockopt(int(stalled.back()->socket.socketDescriptor()), IPPROTO_TCP, TCP_MAXSEG, &segment,
                        sizeof segment)
                == 0);
            keys << logInToReadNothing(*stalled.back(), host, clientPort);
            QVERIFY(!keys.last().isEmpty());
        }
        const qint64 beforeKiB = residentKiB(program.processId());
        QVERIFY(beforeKiB > 0);

        // First a frame for each that fills the system's buffers of its connection, which go on taking a little
        // for a moment after they fill (as they merge small segments) and then nothing: from then on all that is
        // sent to the clients stays with the relay. Not the event loop's wait: the clients' sockets would read.
        const auto sendToAll = [&host, &keys](int frameKiB, int frames) {
            const QByteArray content
                = packet32::compressContent(randomBytes(frameKiB * int(RelayOptions::bytesPerKiB)));
            for (int frame = 0; frame < frames; ++frame) {
                for (const QString& key : qAsConst(keys))
                    host.socket.write(packet32::frameOfCompressed(RelayCode::ToClient, 21, 1, key, content));
            }
            // Written without waiting for the relay, until it takes no more of them.
            while (host.socket.bytesToWrite() > 0 && host.socket.waitForBytesWritten(hostStallMs)) { }
        };
        sendToAll(fillingFrameKiB, 1);
        QThread::msleep(systemBuffersSettleMs);
        sendToAll(stalledClientFrameKiB, stalledClientFrames);
        QVERIFY2(host.socket.bytesToWrite() > 0, "the relay holds the host back");
        const qint64 heldKiB = residentKiB(program.processId()) - beforeKiB;
        const qint64 allowedKiB
            = qint64(budgetMiB + programSlackMiB) * RelayOptions::bytesPerKiB * PeakMemory::sanitizerFactor;
        QVERIFY2(heldKiB <= allowedKiB,
            qPrintable(QStringLiteral("the relay holds %1 KiB more than before the host's frames, over %2 KiB")
                           .arg(heldKiB)
                           .arg(allowedKiB)));
        program.kill();
        program.waitForFinished();
    }

    // The caps stay within the descriptors the process may open: past them a newcomer takes an idle connection's
    // place as at the cap on connections.
    void descriptorsBoundTheConnections()
    {
        constexpr int limit = 48;
        constexpr int reserve = 16;
        constexpr int addresses = 3;
        QVERIFY(restart([](RelayOptions& options) {
            options.descriptorLimit = limit;
            options.descriptorReserve = reserve;
        }));
        QCOMPARE(relay->counts().connectionCap, limit - reserve);
        FramePeer host;
        QVERIFY(registerHost(host));
        // The book's listener takes one.
        const int cap = limit - reserve - 1;
        QCOMPARE(relay->counts().connectionCap, cap);
        std::vector<Peers> floods;
        for (int i = 0; i < addresses; ++i)
            floods.push_back(idleConnections(QStringLiteral("127.0.0.%1").arg(10 + i), relay->port(), cap));
        QTRY_VERIFY(relay->counts().connections >= cap - 1);
        const QString failure = failureOfUserAt(userAddress, host, QStringLiteral("Own book"));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY2(relay->counts().connections <= cap, "the relay holds no more than its cap");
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

    // The relay program started with a low limit of descriptors, flooded with idle connections from a few
    // addresses (each under its own cap): it raises the limit as far as it may, keeps within it, and a host and a
    // user still get in.
    void theProgramAtItsDescriptorLimitLetsUsersIn_data()
    {
        rlimit limit {};
        QVERIFY(getrlimit(RLIMIT_NOFILE, &limit) == 0);
        const int hard = limit.rlim_max == RLIM_INFINITY ? -1 : int(limit.rlim_max);
        QTest::addColumn<QString>("limits");
        // The limit the relay then names; -1: the hard limit is unlimited.
        QTest::addColumn<int>("descriptors");
        QTest::newRow("hard and soft limit low")
            << QStringLiteral("-n %1").arg(lowDescriptorLimit) << lowDescriptorLimit;
        if (hard > lowDescriptorLimit)
            QTest::newRow("soft limit low") << QStringLiteral("-S -n %1").arg(lowDescriptorLimit) << hard;
    }

    void theProgramAtItsDescriptorLimitLetsUsersIn()
    {
        QFETCH(QString, limits);
        QFETCH(int, descriptors);
        TempFolder folder;
        QProcess program;
        const quint16 port = startProgram(&program, folder, {}, limits);
        QVERIFY2(port != 0, qPrintable(programLog(folder)));
        if (descriptors > 0)
            QTRY_VERIFY2(programLog(folder).contains(QStringLiteral("%1 descriptors").arg(descriptors)),
                qPrintable(programLog(folder)));

        // More idle connections than the limit, not one of them waited for.
        std::vector<std::unique_ptr<QTcpSocket>> flood;
        constexpr int floodAddresses = 4;
        const int perAddress = lowDescriptorLimit / 3;
        for (int i = 0; i < floodAddresses * perAddress; ++i) {
            flood.push_back(std::make_unique<QTcpSocket>());
            flood.back()->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(10 + i % floodAddresses)));
            flood.back()->connectToHost(QHostAddress::LocalHost, port);
        }

        FramePeer host;
        QVERIFY(host.connectTo(port));
        QVERIFY2(registerHost(host), "the host registers");
        const auto searcher = peerAt(userAddress);
        QVERIFY(searcher->connectTo(port));
        searcher->send(relayPacket(RelayCode::FindBook, bookName.toUtf8(), 0, 0, proofOf(bookName)));
        packet32 info;
        QVERIFY2(searcher->next(&info) && info.rcode == RelayCode::ServerInfo, "a user looks the book up");
        const auto client = peerAt(userAddress);
        QVERIFY2(!logIn(*client, host, clientPortOf(info)).isEmpty(), "and logs in");
        program.kill();
        program.waitForFinished();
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
        const QString key = logIn(client, host, clientPortOf(lookupWith(secretName, proofOf(secretName, secretKey))));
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
        for (const QString& secret :
            { secretName, secretKey, proofOf(secretName, secretKey), QStringLiteral("secret-password"),
                QStringLiteral("anna"), QStringLiteral("record text"), QStringLiteral("dropped secret") })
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
        // A port the system picks, which no host or client can know.
        QTest::newRow("port 0") << QStringList { "--port", "0" } << QString() << false << 0 << 0 << false;
        QTest::newRow("port 0 in the settings file")
            << QStringList() << QStringLiteral("Port=0\n") << false << 0 << 0 << false;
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

    // The caps against floods and the bounds of books and unsent bytes, from the command line and from the
    // settings file.
    void floodOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("settings");
        QTest::addColumn<bool>("isValid");
        // Connections per address, pending clients per book and per address, silent seconds, books per address,
        // unsent MiB in all, per address and per connection, unread seconds.
        QTest::addColumn<QVector<qint64>>("values");

        QTest::newRow("defaults") << QStringList() << QString() << true
                                  << QVector<qint64> { 64, 64, 8, 10, 16, 256, 64, 32, 30 };
        QTest::newRow("command line") << QStringList { "--max-connections-per-address", "10", "--max-pending-per-book",
            "20", "--max-pending-per-address", "2", "--silent-time", "5", "--max-books-per-address", "4",
            "--max-unsent-mib", "512", "--max-unsent-per-address-mib", "128", "--max-unsent-per-connection-mib", "16",
            "--unread-time", "20" } << QString()
                                      << true << QVector<qint64> { 10, 20, 2, 5, 4, 512, 128, 16, 20 };
        QTest::newRow("settings file") << QStringList()
                                       << QStringLiteral("MaxConnectionsPerAddress=11\nMaxPendingClientsPerBook=21\n"
                                                         "MaxPendingClientsPerAddress=3\nSilentSeconds=6\n"
                                                         "MaxBooksPerAddress=5\nMaxUnsentMiB=100\n"
                                                         "MaxUnsentPerAddressMiB=50\nMaxUnsentPerConnectionMiB=10\n"
                                                         "UnreadSeconds=15\n")
                                       << true << QVector<qint64> { 11, 21, 3, 6, 5, 100, 50, 10, 15 };
        QTest::newRow("no connection at all")
            << QStringList { "--max-connections-per-address", "0" } << QString() << false << QVector<qint64>();
        QTest::newRow("silent time not a number")
            << QStringList() << QStringLiteral("SilentSeconds=soon\n") << false << QVector<qint64>();
        QTest::newRow("no unsent bytes at all")
            << QStringList { "--max-unsent-mib", "0" } << QString() << false << QVector<qint64>();
        QTest::newRow("unread time not a number")
            << QStringList() << QStringLiteral("UnreadSeconds=never\n") << false << QVector<qint64>();
    }

    void floodOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, settings);
        QFETCH(bool, isValid);
        QFETCH(QVector<qint64>, values);
        TempFolder folder;
        QStringList command = commandWithSettings(settings, folder);
        QVERIFY(!command.isEmpty());
        RelayOptions parsed;
        QString error;
        bool isHelp = false;
        QCOMPARE(RelayOptions::parse(command + arguments, &parsed, &error, &isHelp), isValid);
        if (!isValid)
            return;
        const qint64 mib = RelayOptions::bytesPerMiB;
        const QVector<qint64> read { parsed.maxConnectionsPerAddress, parsed.maxPendingClientsPerBook,
            parsed.maxPendingClientsPerAddress, parsed.silentTimeoutMs / RelayOptions::msPerSecond,
            parsed.maxBooksPerAddress, parsed.maxUnsent / mib, parsed.maxUnsentPerAddress / mib,
            parsed.maxUnsentPerConnection / mib, parsed.unreadTimeoutMs / RelayOptions::msPerSecond };
        QCOMPARE(read, values);
    }

    // The relay program as an operator starts it refuses a settings file it would not read whole, a settings path
    // that is no file and a port no host could know, in words that name the file and what is wrong in it; it exits
    // with 2 and listens nowhere.
    void theProgramRefusesWhatItWouldNotRead_data()
    {
        QTest::addColumn<QString>("settingsFile");
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QStringList>("arguments");
        // The settings file's path is %1.
        QTest::addColumn<QString>("error");

        const QString file = QStringLiteral("a file");
        QTest::newRow("a misspelt key") << file << QByteArray("[Relay]\nPrt=24100\n") << QStringList()
                                        << "%1: the key Prt is not a setting of the relay.";
        QTest::newRow("a key in another case") << file << QByteArray("[Relay]\nport=24100\n") << QStringList()
                                               << "%1: the key port is not a setting of the relay: it is spelt Port.";
        QTest::newRow("the group in another case") << file << QByteArray("[relay]\nPort=24100\n") << QStringList()
                                                   << "%1: the group [relay] is not the relay's: it is spelt [Relay].";
        QTest::newRow("another group")
            << file << QByteArray("[Relay]\nListen=127.0.0.1\n[Server]\nPort=24100\n") << QStringList()
            << "%1: the group [Server] is not the relay's, whose settings stand in the group [Relay].";
        QTest::newRow("keys in no group") << file << QByteArray("Port=24100\n") << QStringList()
                                          << "%1: the key Port stands outside the group [Relay].";
        // The start of a picture given in place of the settings.
        QTest::newRow("garbage bytes") << file << QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200000010")
                                       << QStringList() << "%1: line 1 is not text.";
        QTest::newRow("a line of no setting")
            << file << QByteArray("[Relay]\n; the relay of the office\nPort 24100\n") << QStringList()
            << "%1: line 3 is neither a setting (Key=value), a group ([Relay]) nor a comment.";
        QTest::newRow("a value not valid")
            << file << QByteArray("[Relay]\nPort=seventy\n") << QStringList() << "%1: the value of Port is not valid.";
        QTest::newRow("an unreadable file")
            << QStringLiteral("an unreadable file") << QByteArray("[Relay]\n") << QStringList()
            << "The settings file %1 cannot be read: Permission denied.";
        QTest::newRow("a folder") << QStringLiteral("a folder") << QByteArray() << QStringList()
                                  << "The settings file %1 is a folder, not a file.";
        QTest::newRow("no such file") << QStringLiteral("no file") << QByteArray() << QStringList()
                                      << "The settings file %1 does not exist.";
        QTest::newRow("port 0") << QString() << QByteArray() << QStringList { "--port", "0" }
                                << "The value of --port is not valid.";
    }

    void theProgramRefusesWhatItWouldNotRead()
    {
        QFETCH(QString, settingsFile);
        QFETCH(QByteArray, settings);
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        TempFolder folder;
        const QString path = folder.file(QStringLiteral("relay.ini"));
        // What the relay listens on should it start after all: nothing an operator's relay could take.
        QStringList command { QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
            QString::number(freePort()) };
        if (!settingsFile.isEmpty())
            command << QStringLiteral("--config") << path;
        command << arguments;
        QString program = relayProgram();
        if (settingsFile == QLatin1String("a folder")) {
            QVERIFY(QDir().mkpath(path));
        } else if (settingsFile != QLatin1String("no file") && !settingsFile.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(settings) == settings.size());
        }
        if (settingsFile == QLatin1String("an unreadable file")) {
            QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
            if (::geteuid() == 0) {
                // Root reads a file of mode 000 all the same: the relay runs without the right to pass over a
                // file's mode, as every other user does.
                const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
                const QStringList withoutOverride { QStringLiteral("--bounding-set"),
                    QStringLiteral("-dac_override,-dac_read_search") };
                QProcess check;
                check.start(setpriv, withoutOverride + QStringList { QStringLiteral("true") });
                if (setpriv.isEmpty() || !check.waitForFinished(FramePeer::waitMs) || check.exitCode() != 0)
                    QSKIP("Running as root, which reads a file of mode 000, and setpriv cannot give that right up");
                command = withoutOverride + QStringList { program } + command;
                program = setpriv;
            }
        }
        QProcess relay;
        relay.start(program, command);
        QVERIFY(relay.waitForStarted());
        const bool isEnded = endsWithin(relay, FramePeer::waitMs);
        const QString told = QString::fromLocal8Bit(relay.readAllStandardError()).trimmed();
        QVERIFY2(isEnded, qPrintable(QStringLiteral("the relay started: ") + told));
        QCOMPARE(relay.exitStatus(), QProcess::NormalExit);
        QCOMPARE(relay.exitCode(), 2);
        QCOMPARE(told, error.contains(QLatin1String("%1")) ? error.arg(path) : error);
    }

    // SIGTERM and SIGINT end the relay program as a server ends: a line in its log names the signal, its listeners
    // and connections are closed, and it exits with 0.
    void theProgramStopsOnTermAndInt_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<QString>("name");
        QTest::newRow("SIGTERM") << int(SIGTERM) << QStringLiteral("SIGTERM");
        QTest::newRow("SIGINT") << int(SIGINT) << QStringLiteral("SIGINT");
    }

    void theProgramStopsOnTermAndInt()
    {
        QFETCH(int, signalNumber);
        QFETCH(QString, name);
        TempFolder folder;
        QProcess program;
        FramePeer host;
        const quint16 port = startProgramWithHost(&program, folder, host);
        QVERIFY2(port != 0, qPrintable(programLog(folder)));
        QCOMPARE(::kill(pid_t(program.processId()), signalNumber), 0);
        const bool isEnded = endsWithin(program, FramePeer::waitMs);
        const QString log = programLog(folder);
        QVERIFY2(isEnded, qPrintable(log));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY2(log.contains(name + QStringLiteral(": stopping")), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("stopped: listeners and connections closed (connections: 1, books: 1)")),
            qPrintable(log));
        QVERIFY(host.isClosedWithin());
    }

    // SIGHUP, which the system's rotation of logs sends, has the relay program open its log file again: the file
    // moved away ends with a line that says so, a new one begins, and serving goes on.
    void theProgramOpensItsLogAgainOnHup()
    {
        TempFolder folder;
        QProcess program;
        FramePeer host;
        const quint16 port = startProgramWithHost(&program, folder, host);
        QVERIFY2(port != 0, qPrintable(programLog(folder)));
        const QString moved = folder.file(QStringLiteral("relay.log.1"));
        QVERIFY(QFile::rename(folder.file(QStringLiteral("relay.log")), moved));
        QCOMPARE(::kill(pid_t(program.processId()), SIGHUP), 0);
        QTRY_VERIFY_WITH_TIMEOUT(
            programLog(folder).contains(QStringLiteral("SIGHUP: the log file is opened again")), FramePeer::waitMs);
        QFile movedFile(moved);
        QVERIFY(movedFile.open(QIODevice::ReadOnly));
        const QStringList movedLines = QString::fromUtf8(movedFile.readAll()).trimmed().split(QLatin1Char('\n'));
        QVERIFY2(movedLines.last().endsWith(QStringLiteral("SIGHUP: the log file is closed and opened again")),
            qPrintable(movedLines.join(QLatin1Char('\n'))));

        // The host's conversation goes on, and what happens from then on is logged in the new file.
        host.send(relayPacket(RelayCode::Heartbeat, bookName.toUtf8()));
        packet32 beat;
        QVERIFY(host.next(&beat));
        QCOMPARE(beat.rcode, RelayCode::Heartbeat);
        FramePeer other;
        QVERIFY(other.connectTo(port));
        QCOMPARE(probe(other, QStringLiteral("Other book")), int(RelayCode::ProbeAccepted));
        QTRY_VERIFY_WITH_TIMEOUT(programLog(folder).contains(QStringLiteral("probe from")), FramePeer::waitMs);
        QCOMPARE(program.state(), QProcess::Running);
        program.terminate();
        QVERIFY(program.waitForFinished(FramePeer::waitMs));
        QCOMPARE(program.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(testRelayServer)
#include "testRelayServer.moc"
