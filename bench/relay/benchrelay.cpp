// The relay program forwarding the requests of many clients to many hosts on 127.0.0.1. Every host answers at
// once, so what is measured is the relay's own round trip: client -> relay -> host -> relay -> client.
//
//   benchRelay [hosts] [clients] [requests per client]
//
// With "flood": the time a user of one address needs to look a book up and log in through the relay while other
// addresses of 127.0.0.x hold idle connections (2,000 by default, each reconnected a second after the relay
// closes it), first on the book's client port and then on the relay port of a relay that holds as many
// connections as the flood; beside a user's time without a flood, in alternating rounds.
//
//   benchRelay flood [connections] [addresses] [rounds]
//
// With "attacks": a real host's registration while junk books from 100 addresses (their hosts gone at once) take
// every book port, beside a relay without them; the relay's peak memory while 4 and while 100 logged-in users ask
// for long answers and read none, beside its budget of unsent bytes; and a user's lookup and login while 1,500 idle
// connections from 30 addresses (50 each) hold a relay started with a limit of 1,024 descriptors, beside the same
// relay without them.
//
//   benchRelay attacks [rounds]
//
// With "compare": the relay beside a bare epoll forwarder of the bench's own, in front of one host in the bench
// that answers at once (and beats as a real host does, its registration confirmed before each part): long frames
// either way (MB/s, processor per GB, peak memory), small requests at 1, 100, 1,000 and 10,000 users (as many as
// the descriptor limit allows), and sessions set up with the relay's lookup counted; each as a ratio to the
// forwarder, with exit code 2 when an aim is missed. Parts may be named: long, users, setup.
//
//   benchRelay compare [long] [users] [setup]
//
// With "storm": hosts of a book each (1,000 by default) registering all at once with a relay that has just started,
// then again after the relay's restart on the same port, and a new user's first answer after that restart, each
// against an aim of 2 s; a host told "later" or whose connection goes tries again 20 ms later. With a number of
// book ports below the hosts' (990), only that many register and no host is told "yes" and then closed.
//
//   benchRelay storm [hosts] [book ports]
#include "bench/relay/benchforwarder.h"
#include "bench/support/benchcheck.h"
#include "bench/support/benchrounds.h"
#include "relay/relaydispatcher.h"
#include "relay/relaylisten.h"
#include "sharing/frame/bookproof.h"
#include "sharing/frame/framecutter.h"
#include "sharing/frame/packet32.h"
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {
constexpr int defaultHosts = 10;
constexpr int defaultClients = 100;
constexpr int defaultRequests = 100;
constexpr int benchTimeoutMs = 120000;
constexpr int startTimeoutMs = 10000;
constexpr quint32 benchMaxFrame = 64u * 1024u * 1024u;
constexpr qint8 codeLogin = 2;
constexpr qint8 codeGetRecord = 11;
constexpr qint8 codeServerInfo = 1;
constexpr qint8 codeProbe = 100;
constexpr qint8 codeRegister = 101;
constexpr qint8 codeHeartbeat = 102;
constexpr qint8 codeFindBook = 104;
constexpr qint8 codeToClient = 106;
constexpr qint8 codeFromClient = 107;
constexpr qint8 codeReceived = 110;
constexpr int answerPadding = 2048;
constexpr qint64 bytesPerKiB = 1024;
// The throughput's clients come from 127.0.0.10 and on.
constexpr int firstClientAddress = 10;
constexpr int clientAddresses = 200;
constexpr int defaultFloodConnections = 2000;
constexpr int defaultFloodAddresses = 20;
constexpr int defaultFloodRounds = 5;
// The relay-port flood comes from more addresses, so that their caps together reach the relay's own.
constexpr int relayPortFloodAddressFactor = 2;
constexpr int floodRefillMs = 1000;
// Within the listen queue a relay keeps (50 connections), at a pace the relay takes them in.
constexpr int floodBatchSize = 40;
constexpr int floodBatchMs = 20;
constexpr int floodSettleMs = 2000;
constexpr int userTimeoutMs = 10000;
constexpr int userRetryMs = 100;
// The aim for a user's login during a flood.
constexpr double loginAimMs = 2000;
// The flood's addresses are 127.0.0.10 and on; the users' 127.0.0.200 and on.
constexpr int firstFloodAddress = 10;
constexpr int firstUserAddress = 200;
constexpr int userAddresses = 50;
constexpr qint8 codeGoodbye = 103;
constexpr qint8 codeGetFile = 21;
constexpr qint8 codeAddFiles = 20;
// Junk registrations: 100 addresses, each registering books and closing every connection at once, against a relay
// with 100 book ports; and the host that registers among them, trying again a while after a failure.
constexpr int junkAddresses = 100;
constexpr int junkBooksPerAddress = 20;
constexpr int junkBookPorts = 100;
constexpr int junkTimeoutMs = 60000;
constexpr int hostRetryMs = 100;
constexpr int registerTimeoutMs = 10000;
constexpr double registerAimMs = 2000;
// Users that stop reading: each asks for answers of 4 MiB that it never reads; the host answers as the relay takes
// them, keeping no more than a few answers unsent itself.
constexpr int unreadAnswerMiB = 4;
constexpr int unreadRequestsPerUser = 64;
constexpr qint64 hostUnsentLimit = 16 * 1024 * 1024;
constexpr int unreadSettleMs = 1500;
constexpr int unreadTimeoutMs = 60000;
constexpr int relayBudgetMiB = 256;
constexpr double memoryAimShare = 1.1;
// A relay that would hold more is stopped by the system long before it takes the machine's memory.
constexpr int relayAddressSpaceMiB = 4096;
// A relay at its descriptor limit: the usual limit of 1,024 and a flood below every cap of one address.
constexpr int usualDescriptorLimit = 1024;
constexpr int descriptorFloodConnections = 1500;
constexpr int descriptorFloodAddresses = 30;

// One connection of the bench, event-driven: every frame that arrives goes to `onPacket`.
class BenchPeer : public QObject
{
public:
    std::function<void(const packet32&)> onPacket;
    QTcpSocket socket;
    FrameCutter frames { benchMaxFrame };
    // A peer that stops reading leaves what arrives to the system's buffers.
    bool isReading = true;

    BenchPeer()
    {
        // Qt sets socket options only on a socket that exists: once connected.
        connect(&socket, &QTcpSocket::connected, this,
            [this] { socket.setSocketOption(QAbstractSocket::LowDelayOption, 1); });
        connect(&socket, &QTcpSocket::readyRead, this, [this] {
            if (!isReading)
                return;
            frames.append(socket.readAll());
            QByteArray body;
            while (frames.next(&body) == FrameCutter::Step::Frame) {
                packet32 packet;
                packet32::readBody(body, &packet, benchMaxFrame);
                if (onPacket)
                    onPacket(packet);
            }
        });
    }
    // A content compressed once: compressing at the frame's level 9 costs the bench far more than the relay's
    // whole work, which never compresses.
    void sendCompressed(qint8 code, qint8 inner, quint8 number, const QString& text, const QByteArray& compressed)
    {
        socket.write(packet32::frameOfCompressed(code, inner, number, text, compressed));
        socket.flush();
    }
    void send(qint8 code, qint8 inner, quint8 number, const QString& text, const QByteArray& content)
    {
        socket.write(packet32::frame(packet32(code, inner, number, text, content)));
        socket.flush();
    }
};

QByteArray benchJson(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QHostAddress loopbackAddress(int last)
{
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(last));
}

QByteArray registrationOf(const QString& name)
{
    return benchJson({ { "N", name }, { "LP", "4100" }, { "FP", "0" }, { "V", "1.0" }, { "VF", "1.0.4" },
        { "L4", "wKgBBQ==" }, { "L6", "" } });
}

const QByteArray benchLogin = "bench:bench:PC\\bench:0:1.0.4:1";
constexpr BookProof::Cost benchProofCost { 16, 1, 1 };
// The key of every bench book, which its users log in with.
const QString benchKey = QStringLiteral("bench");

// What a bench book's host registers it with and a user looks it up with: the proof of its name and key, derived
// once per name as the program's hosts and clients do.
QString proofOf(const QString& bookName)
{
    static QHash<QString, QString> derived;
    auto found = derived.find(bookName);
    if (found == derived.end())
        found = derived.insert(bookName, QString::fromLatin1(BookProof::of(bookName, benchKey)));
    return *found;
}

QString proofOf(const QByteArray& bookName)
{
    return proofOf(QString::fromUtf8(bookName));
}

// What a junk host registers with: of a proof's form, so that the relay derives nothing for it, as for a host
// that knows the book's key.
QString junkProofOf(const QString& name)
{
    return QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex());
}

qint64 relayMemoryKiB(qint64 pid, const char* field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QString text = QString::fromLatin1(status.readAll());
    const QRegularExpression line(QStringLiteral("%1:\\s+(\\d+) kB").arg(QLatin1String(field)));
    const QRegularExpressionMatch match = line.match(text);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// Runs the event loop until `isDone` or `ms` have passed; it sleeps between events.
void runUntil(const std::function<bool()>& isDone, int ms)
{
    constexpr int pollMs = 10;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (isDone())
            loop.quit();
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    poll.start(pollMs);
    loop.exec();
}

double percentile(const std::vector<double>& sorted, double share)
{
    if (sorted.empty())
        return 0;
    const size_t index = std::min(sorted.size() - 1, size_t(share * double(sorted.size() - 1) + 0.5));
    return sorted[index];
}

// Starts the relay program itself, as a group would run it, on 127.0.0.1 and a free port; the port, 0 when it did
// not start.
// `limits`: arguments of the shell's ulimit the relay starts under ("-n 1024"), none when empty.
// A program that names the port it listens on in its standard error stream as the relay does; the port, 0 when it
// did not start.
quint16 startListening(QProcess* relay, const QString& program, const QStringList& arguments, const QString& limits)
{
    relay->setProcessChannelMode(QProcess::SeparateChannels);
    // The relay logs to its standard error stream, where it names the port it listens on.
    relay->setReadChannel(QProcess::StandardError);
    if (limits.isEmpty())
        relay->start(program, arguments);
    else
        relay->start(QStringLiteral("/bin/sh"),
            QStringList { QStringLiteral("-c"), QStringLiteral("ulimit %1 && exec \"$0\" \"$@\"").arg(limits), program }
                + arguments);
    quint16 relayPort = 0;
    QElapsedTimer startClock;
    startClock.start();
    QByteArray relayOutput;
    const QRegularExpression listening(QStringLiteral("listening on [^ ]+:(\\d+)"));
    while (relayPort == 0 && startClock.elapsed() < startTimeoutMs && relay->waitForReadyRead(startTimeoutMs)) {
        relayOutput += relay->readAllStandardError();
        const QRegularExpressionMatch match = listening.match(QString::fromLatin1(relayOutput));
        if (match.hasMatch())
            relayPort = quint16(match.captured(1).toUInt());
    }
    if (relayPort == 0) {
        std::fprintf(stderr, "benchRelay: the relay did not start: %s\n", relayOutput.constData());
        return 0;
    }
    // The rest of its log is read away, so that a full pipe never holds the relay up.
    QObject::connect(relay, &QProcess::readyReadStandardError, relay, [relay] { relay->readAllStandardError(); });
    return relayPort;
}

// A port of 127.0.0.1 that nothing listens on now.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

quint16 startRelay(QProcess* relay, const QStringList& options, const QString& limits = QString())
{
    // The relay listens on a port it is told (port 0 it refuses). One that was free may be taken by the time the
    // relay listens, which then ends with this code: it is started again on another.
    constexpr int exitCannotListen = 3;
    constexpr int attempts = 5;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const QStringList arguments = QStringList { QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
            QStringLiteral("--port"), QString::number(freePort()) }
            + options;
        const quint16 port = startListening(relay, QStringLiteral(BENCH_RELAY_PROGRAM), arguments, limits);
        if (port != 0 || !relay->waitForFinished(startTimeoutMs) || relay->exitCode() != exitCannotListen)
            return port;
    }
    return 0;
}
} // namespace

namespace {
// The throughput of the relay: many clients' requests to many hosts.
int runThroughput(const QStringList& arguments)
{
    const int hostCount = arguments.value(1).toInt() > 0 ? arguments.value(1).toInt() : defaultHosts;
    const int clientCount = arguments.value(2).toInt() > 0 ? arguments.value(2).toInt() : defaultClients;
    const int requestCount = arguments.value(3).toInt() > 0 ? arguments.value(3).toInt() : defaultRequests;

    QProcess relay;
    const quint16 relayPort = startRelay(&relay, {});
    if (relayPort == 0)
        return 1;
    const qint64 relayPid = relay.processId();
    const qint64 memoryAtStart = relayMemoryKiB(relayPid, "VmRSS");

    // Hosts: register, then answer every request at once with a padded copy of it.
    std::vector<std::unique_ptr<BenchPeer>> hosts;
    const QByteArray receipt = packet32::compressContent("107");
    const QByteArray answer = packet32::compressContent(QByteArray(answerPadding, 'a'));
    int registered = 0;
    for (int h = 0; h < hostCount; ++h) {
        auto host = std::make_unique<BenchPeer>();
        BenchPeer* peer = host.get();
        const QString name = QStringLiteral("Bench book %1").arg(h);
        peer->onPacket = [peer, name, &registered, &receipt, &answer](const packet32& packet) {
            if (packet.rcode == codeProbe) {
                peer->send(codeRegister, 0, 0, QString(), registrationOf(name));
            } else if (packet.rcode == codeRegister) {
                ++registered;
            } else if (packet.rcode == codeFromClient && packet.rcode2 == codeLogin) {
                peer->send(codeToClient, codeLogin, 0, packet.text, "{\"changeReact\":\"0\"}");
            } else if (packet.rcode == codeFromClient) {
                peer->sendCompressed(codeToClient, codeReceived, 0, packet.text, receipt);
                peer->sendCompressed(codeToClient, packet.rcode2, packet.clientPN, packet.text, answer);
            }
        };
        QObject::connect(&peer->socket, &QTcpSocket::connected, peer, [peer, name] {
            peer->send(codeProbe, 0, 0, QString(), benchJson({ { "N", name }, { "K", proofOf(name) } }));
        });
        peer->socket.connectToHost(QHostAddress::LocalHost, relayPort);
        hosts.push_back(std::move(host));
    }
    runUntil([&] { return registered == hostCount; }, startTimeoutMs);

    // Clients: look the book up, log in at its client port, then one request at a time.
    std::vector<std::unique_ptr<BenchPeer>> clients;
    std::vector<double> latencies;
    latencies.reserve(size_t(clientCount) * size_t(requestCount));
    int finished = 0;
    qint64 answered = 0;
    qint64 wrongAnswers = 0;
    QElapsedTimer runClock;
    runClock.start();
    for (int c = 0; c < clientCount; ++c) {
        auto lookup = std::make_unique<BenchPeer>();
        auto client = std::make_unique<BenchPeer>();
        BenchPeer* search = lookup.get();
        BenchPeer* peer = client.get();
        const QByteArray bookName = QStringLiteral("Bench book %1").arg(c % hostCount).toUtf8();
        auto sent = std::make_shared<QElapsedTimer>();
        auto done = std::make_shared<int>(0);
        const QByteArray request = packet32::compressContent(QByteArray::number(c) + QByteArray(64, 'r'));
        // The answer of each request carries its number, 1 to 250 and again.
        auto numberOf = [done] { return quint8(*done % 250 + 1); };
        auto sendNext = [peer, sent, numberOf, request] {
            sent->start();
            peer->sendCompressed(codeFromClient, codeGetRecord, numberOf(), QString(), request);
        };
        peer->onPacket = [=, &latencies, &finished, &answered, &wrongAnswers](const packet32& packet) {
            if (packet.rcode != codeToClient || packet.rcode2 == codeReceived)
                return;
            if (packet.rcode2 == codeLogin) {
                sendNext();
                return;
            }
            latencies.push_back(double(sent->nsecsElapsed()) / 1e6);
            ++answered;
            if (packet.clientPN != numberOf() || packet.content.size() != answerPadding)
                ++wrongAnswers;
            if (++*done == requestCount) {
                ++finished;
                return;
            }
            sendNext();
        };
        // Users of a relay come from addresses of their own.
        const QHostAddress from = loopbackAddress(firstClientAddress + c % clientAddresses);
        search->onPacket = [search, peer, from](const packet32& packet) {
            if (packet.rcode != codeServerInfo)
                return;
            const quint16 port
                = quint16(QJsonDocument::fromJson(packet.content).object().value("MP").toString().toUInt());
            search->socket.disconnectFromHost();
            QObject::connect(&peer->socket, &QTcpSocket::connected, peer,
                [peer] { peer->send(codeFromClient, codeLogin, 1, QString(), benchLogin); });
            peer->socket.bind(from);
            peer->socket.connectToHost(QHostAddress::LocalHost, port);
        };
        QObject::connect(&search->socket, &QTcpSocket::connected, search,
            [search, bookName] { search->send(codeFindBook, 0, 1, proofOf(bookName), bookName); });
        search->socket.bind(from);
        search->socket.connectToHost(QHostAddress::LocalHost, relayPort);
        clients.push_back(std::move(lookup));
        clients.push_back(std::move(client));
    }
    runUntil([&] { return finished == clientCount; }, benchTimeoutMs);
    const double seconds = double(runClock.elapsed()) / 1000.0;
    const qint64 memoryNow = relayMemoryKiB(relayPid, "VmRSS");
    const qint64 memoryPeak = relayMemoryKiB(relayPid, "VmHWM");

    std::sort(latencies.begin(), latencies.end());
    const qint64 expected = qint64(clientCount) * requestCount;
    std::printf("relay: %d hosts, %d clients, %d requests each, %.2f s, %.0f requests/s\n", hostCount, clientCount,
        requestCount, seconds, double(answered) / seconds);
    std::printf("round trip through the relay (ms): p50 %.3f  p90 %.3f  p99 %.3f  max %.3f\n",
        percentile(latencies, 0.5), percentile(latencies, 0.9), percentile(latencies, 0.99),
        latencies.empty() ? 0.0 : latencies.back());
    std::printf("answered %lld of %lld, lost %lld, wrong %lld\n", static_cast<long long>(answered),
        static_cast<long long>(expected), static_cast<long long>(expected - answered),
        static_cast<long long>(wrongAnswers));
    std::printf("relay memory (KiB): at start %lld, after the run %lld, peak %lld\n",
        static_cast<long long>(memoryAtStart), static_cast<long long>(memoryNow), static_cast<long long>(memoryPeak));
    relay.terminate();
    relay.waitForFinished(startTimeoutMs);
    return answered == expected && wrongAnswers == 0 ? 0 : 1;
}

// Idle connections from several addresses to one port, each opened again a while after the relay closes it. They
// are opened a batch at a time, as fast as the relay's listen queue takes them, so that they all reach the relay.
class Flood : public QObject
{
public:
    Flood(quint16 port, int connections, int addresses) : port(port)
    {
        for (int i = 0; i < connections; ++i)
            toOpen.append(loopbackAddress(firstFloodAddress + i % addresses));
        connect(&batches, &QTimer::timeout, this, [this] {
            for (int i = 0; i < floodBatchSize && !toOpen.isEmpty(); ++i)
                open(toOpen.takeFirst());
        });
        batches.start(floodBatchMs);
    }
    int openCount() const
    {
        return int(std::count_if(sockets.cbegin(), sockets.cend(),
            [](const QTcpSocket* socket) { return socket->state() == QAbstractSocket::ConnectedState; }));
    }
    bool isAllOpened() const { return toOpen.isEmpty(); }
    int closedCount = 0;

private:
    void open(const QHostAddress& from)
    {
        auto* socket = new QTcpSocket(this);
        sockets.insert(socket);
        socket->bind(from);
        connect(socket, &QTcpSocket::disconnected, this, [this, socket, from] { reopenLater(socket, from); });
        connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket, from] {
            if (socket->state() == QAbstractSocket::UnconnectedState)
                reopenLater(socket, from);
        });
        socket->connectToHost(QHostAddress::LocalHost, port);
    }
    void reopenLater(QTcpSocket* socket, const QHostAddress& from)
    {
        if (!sockets.remove(socket))
            return;
        ++closedCount;
        socket->deleteLater();
        QTimer::singleShot(floodRefillMs, this, [this, from] { toOpen.append(from); });
    }

    const quint16 port;
    QSet<QTcpSocket*> sockets;
    QList<QHostAddress> toOpen;
    QTimer batches;
};

// One user of an address of its own: looks the book up on the relay port, then logs in on its client port through
// the relay; tries again at once whenever the relay closes a connection. The milliseconds until the login reply,
// or -1 when it did not come in time.
double userLoginMs(quint16 relayPort, const QByteArray& bookName, const QHostAddress& from)
{
    BenchPeer search;
    BenchPeer client;
    QElapsedTimer clock;
    double loginMs = -1;
    bool isLoggedIn = false;
    bool isRetryDue = false;
    std::function<void()> begin;
    const auto retry = [&] {
        if (isLoggedIn || isRetryDue)
            return;
        isRetryDue = true;
        QTimer::singleShot(userRetryMs, &search, [&] {
            isRetryDue = false;
            begin();
        });
    };
    begin = [&] {
        search.socket.abort();
        client.socket.abort();
        search.frames = FrameCutter(benchMaxFrame);
        client.frames = FrameCutter(benchMaxFrame);
        search.socket.bind(from);
        search.socket.connectToHost(QHostAddress::LocalHost, relayPort);
    };
    QObject::connect(&search.socket, &QTcpSocket::connected, &search,
        [&] { search.send(codeFindBook, 0, 1, proofOf(bookName), bookName); });
    search.onPacket = [&](const packet32& packet) {
        if (packet.rcode != codeServerInfo) {
            retry();
            return;
        }
        const quint16 port = quint16(QJsonDocument::fromJson(packet.content).object().value("MP").toString().toUInt());
        search.socket.disconnectFromHost();
        client.socket.bind(from);
        client.socket.connectToHost(QHostAddress::LocalHost, port);
    };
    QObject::connect(&client.socket, &QTcpSocket::connected, &client,
        [&] { client.send(codeFromClient, codeLogin, 1, QString(), benchLogin); });
    client.onPacket = [&](const packet32& packet) {
        if (packet.rcode == codeToClient && packet.rcode2 == codeLogin) {
            loginMs = double(clock.nsecsElapsed()) / 1e6;
            isLoggedIn = true;
        } else
            retry();
    };
    for (BenchPeer* peer : { &search, &client }) {
        QObject::connect(&peer->socket, &QAbstractSocket::errorOccurred, peer, [&, peer] {
            // The lookup's own connection ends once it has answered.
            if (peer == &client || client.socket.state() == QAbstractSocket::UnconnectedState)
                retry();
        });
    }
    clock.start();
    begin();
    runUntil([&] { return isLoggedIn; }, userTimeoutMs);
    return loginMs;
}

// A host of one book that accepts every login at once; true once registered.
bool registerBenchHost(BenchPeer* host, quint16 relayPort, const QString& name)
{
    bool isRegistered = false;
    host->onPacket = [host, name, &isRegistered](const packet32& packet) {
        if (packet.rcode == codeProbe)
            host->send(codeRegister, 0, 0, QString(), registrationOf(name));
        else if (packet.rcode == codeRegister)
            isRegistered = true;
        else if (packet.rcode == codeFromClient && packet.rcode2 == codeLogin)
            host->send(codeToClient, codeLogin, 0, packet.text, "{\"changeReact\":\"0\"}");
    };
    QObject::connect(&host->socket, &QTcpSocket::connected, host, [host, name] {
        host->send(codeProbe, 0, 0, QString(), benchJson({ { "N", name }, { "K", proofOf(name) } }));
    });
    host->socket.connectToHost(QHostAddress::LocalHost, relayPort);
    runUntil([&] { return isRegistered; }, startTimeoutMs);
    return isRegistered;
}

// The book's client port, as a lookup answers it.
quint16 clientPortOf(quint16 relayPort, const QByteArray& bookName)
{
    BenchPeer search;
    quint16 port = 0;
    search.onPacket = [&port](const packet32& packet) {
        if (packet.rcode == codeServerInfo)
            port = quint16(QJsonDocument::fromJson(packet.content).object().value("MP").toString().toUInt());
    };
    QObject::connect(&search.socket, &QTcpSocket::connected, &search,
        [&] { search.send(codeFindBook, 0, 1, proofOf(bookName), bookName); });
    search.socket.connectToHost(QHostAddress::LocalHost, relayPort);
    runUntil([&] { return port != 0; }, startTimeoutMs);
    return port;
}

// One flood against one relay, `onBookPort` on the book's client port, else on the relay port: in each round a
// user logs in without a flood, and another while the flood holds its connections (the flood's own set-up and
// end stay outside the time). A user not served in time counts with the whole time it waited. With
// `descriptorLimit`, the relay starts with that limit of descriptors and its own caps on connections.
void runFloodScenario(bool onBookPort, int connections, int addresses, int roundCount, BenchCheck* check,
    BenchAims* aims, int descriptorLimit = 0)
{
    QProcess relay;
    const QStringList options = onBookPort || descriptorLimit > 0
        ? QStringList()
        : QStringList { QStringLiteral("--max-connections"), QString::number(connections) };
    const quint16 relayPort
        = startRelay(&relay, options, descriptorLimit > 0 ? QStringLiteral("-n %1").arg(descriptorLimit) : QString());
    const QByteArray bookName = "Flooded book";
    BenchPeer host;
    const bool isReady = relayPort != 0 && registerBenchHost(&host, relayPort, QString::fromUtf8(bookName));
    const quint16 clientPort = isReady ? clientPortOf(relayPort, bookName) : 0;
    if (!check->expect(clientPort != 0, QStringLiteral("the book is registered"))) {
        relay.terminate();
        relay.waitForFinished(startTimeoutMs);
        return;
    }
    BenchRounds rounds(roundCount);
    int user = 0;
    int served[2] = { 0, 0 };
    int held = 0;
    const auto nextUserLogsIn = [&](int side) {
        const double ms = userLoginMs(relayPort, bookName, loopbackAddress(firstUserAddress + user++ % userAddresses));
        if (ms >= 0 && !rounds.isWarmUp())
            ++served[side];
        return ms >= 0 ? ms : double(userTimeoutMs);
    };
    rounds.run([&] { return nextUserLogsIn(0); },
        [&] {
            double ms = 0;
            {
                Flood flood(onBookPort ? clientPort : relayPort, connections, addresses);
                runUntil([&flood] { return flood.isAllOpened(); }, userTimeoutMs);
                runUntil([] { return false; }, floodSettleMs);
                ms = nextUserLogsIn(1);
                held = flood.openCount();
            }
            // The relay lets the flood's connections go before the next round.
            runUntil([] { return false; }, floodSettleMs);
            return ms;
        });
    if (descriptorLimit > 0)
        std::printf("flood of %d idle connections from %d addresses on the relay port of a relay started with a "
                    "limit of %d descriptors\n",
            connections, addresses, descriptorLimit);
    else
        std::printf("flood of %d idle connections from %d addresses on the %s", connections, addresses,
            onBookPort ? "book's client port\n" : "relay port, which holds as many\n");
    std::printf("  a user's lookup and login (ms): without the flood %s, during the flood %s, ratio %.2f\n",
        qPrintable(rounds.first().text(1)), qPrintable(rounds.second().text(1)), rounds.ratio());
    aims->check(rounds.second().high < loginAimMs,
        QStringLiteral("a user's login during the flood under %1 ms, at most %2")
            .arg(loginAimMs, 0, 'f', 0)
            .arg(rounds.second().high, 0, 'f', 0));
    std::printf("  flood connections the relay let stay open: %d of %d\n", held, connections);
    check->equal(QStringLiteral("users logged in without and during the flood"), served[0], served[1]);
    relay.terminate();
    relay.waitForFinished(startTimeoutMs);
}

int runFlood(const QStringList& arguments)
{
    const int connections = arguments.value(1).toInt() > 0 ? arguments.value(1).toInt() : defaultFloodConnections;
    const int addresses = arguments.value(2).toInt() > 0 ? arguments.value(2).toInt() : defaultFloodAddresses;
    const int roundCount = arguments.value(3).toInt() > 0 ? arguments.value(3).toInt() : defaultFloodRounds;
    BenchCheck check;
    BenchAims aims;
    runFloodScenario(true, connections, addresses, roundCount, &check, &aims);
    runFloodScenario(false, connections, addresses * relayPortFloodAddressFactor, roundCount, &check, &aims);
    return BenchAims::exitCode(check, aims);
}

// ---- Attacks on the relay: junk books, users that stop reading, a relay at its descriptor limit

// A host of one book that registers as a real host does: it probes, registers, and after any failure (a probe
// answer other than 1, a closed connection) tries again a while later. The milliseconds until its registration was
// answered, or -1 when it was not in time; it then leaves the book with a goodbye.
double hostRegistrationMs(quint16 relayPort, const QString& name, const QHostAddress& from)
{
    BenchPeer host;
    bool isRegistered = false;
    bool isRetryDue = false;
    const auto begin = [&] {
        host.socket.abort();
        host.frames = FrameCutter(benchMaxFrame);
        host.socket.bind(from);
        host.socket.connectToHost(QHostAddress::LocalHost, relayPort);
    };
    const auto retry = [&] {
        if (isRegistered || isRetryDue)
            return;
        isRetryDue = true;
        QTimer::singleShot(hostRetryMs, &host, [&] {
            isRetryDue = false;
            begin();
        });
    };
    QObject::connect(&host.socket, &QTcpSocket::connected, &host, [&] {
        host.send(codeProbe, 0, 0, QString(), benchJson({ { "N", name }, { "K", proofOf(name) } }));
    });
    QObject::connect(&host.socket, &QAbstractSocket::errorOccurred, &host, [&] { retry(); });
    host.onPacket = [&](const packet32& packet) {
        if (packet.rcode == codeProbe && packet.content == "1")
            host.send(codeRegister, 0, 0, QString(), registrationOf(name));
        else if (packet.rcode == codeProbe)
            retry();
        else if (packet.rcode == codeRegister)
            isRegistered = true;
    };
    QElapsedTimer clock;
    clock.start();
    begin();
    runUntil([&] { return isRegistered; }, registerTimeoutMs);
    if (!isRegistered)
        return -1;
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    host.send(codeGoodbye, 0, 0, QString(), benchJson({ { "N", name }, { "DC", "M" } }));
    host.socket.disconnectFromHost();
    runUntil([&] { return host.socket.state() == QAbstractSocket::UnconnectedState; }, startTimeoutMs);
    return ms;
}

// Junk hosts: from each address, one book after another is probed and registered, and each connection closed as
// soon as the relay answered.
class JunkBooks : public QObject
{
public:
    JunkBooks(quint16 port, int addresses, int booksEach) : port(port), booksEach(booksEach), addresses(addresses)
    {
        for (int a = 0; a < addresses; ++a)
            next(a, 0);
    }
    bool isDone() const { return done == addresses; }
    int registered = 0;

private:
    void next(int address, int book)
    {
        if (book == booksEach) {
            ++done;
            return;
        }
        auto* peer = new BenchPeer;
        peer->setParent(this);
        const QString name = QStringLiteral("Junk %1-%2").arg(address).arg(book);
        auto isFinished = std::make_shared<bool>(false);
        const auto finish = [this, peer, address, book, isFinished] {
            if (*isFinished)
                return;
            *isFinished = true;
            peer->socket.abort();
            peer->deleteLater();
            QTimer::singleShot(0, this, [this, address, book] { next(address, book + 1); });
        };
        QObject::connect(&peer->socket, &QTcpSocket::connected, peer, [peer, name] {
            peer->send(codeProbe, 0, 0, QString(), benchJson({ { "N", name }, { "K", junkProofOf(name) } }));
        });
        QObject::connect(&peer->socket, &QAbstractSocket::errorOccurred, peer, finish);
        peer->onPacket = [this, peer, name, finish](const packet32& packet) {
            if (packet.rcode == codeProbe && packet.content == "1") {
                peer->send(codeRegister, 0, 0, QString(), registrationOf(name));
                return;
            }
            if (packet.rcode == codeRegister)
                ++registered;
            finish();
        };
        peer->socket.bind(loopbackAddress(firstFloodAddress + address));
        peer->socket.connectToHost(QHostAddress::LocalHost, port);
    }

    const quint16 port;
    const int booksEach;
    const int addresses;
    int done = 0;
};

// Two relays with book ports of their own, one of them first filled with junk books: in each round a real host
// registers with each (from an address of its own) and leaves again.
void runJunkScenario(int roundCount, BenchCheck* check, BenchAims* aims)
{
    // Below the system's range of ports for outgoing connections, which a listener cannot always take.
    constexpr int firstPossiblePort = 10000;
    constexpr int possiblePorts = 20000;
    const int firstPort = firstPossiblePort + int(QRandomGenerator::global()->bounded(possiblePorts));
    const auto portsOption = [](int first) {
        return QStringList { QStringLiteral("--book-ports"),
            QStringLiteral("%1-%2").arg(first).arg(first + junkBookPorts - 1) };
    };
    QProcess clean;
    QProcess junked;
    const quint16 cleanPort = startRelay(&clean, portsOption(firstPort));
    const quint16 junkedPort = startRelay(&junked, portsOption(firstPort + junkBookPorts));
    if (!check->expect(cleanPort != 0 && junkedPort != 0, QStringLiteral("both relays started")))
        return;
    JunkBooks junk(junkedPort, junkAddresses, junkBooksPerAddress);
    runUntil([&junk] { return junk.isDone(); }, junkTimeoutMs);

    BenchRounds rounds(roundCount);
    int round = 0;
    int registered[2] = { 0, 0 };
    const auto side = [&](quint16 relayPort, int which) {
        const QString name = QStringLiteral("Real book %1").arg(round);
        const double ms
            = hostRegistrationMs(relayPort, name, loopbackAddress(firstUserAddress + round % userAddresses));
        ++round;
        if (ms >= 0 && !rounds.isWarmUp())
            ++registered[which];
        return ms >= 0 ? ms : double(registerTimeoutMs);
    };
    rounds.run([&] { return side(cleanPort, 0); }, [&] { return side(junkedPort, 1); });
    std::printf("junk books from %d addresses (%d registrations taken, each host gone at once) on a relay with %d "
                "book ports\n",
        junkAddresses, junk.registered, junkBookPorts);
    std::printf("  a real host's registration (ms): without junk %s, among the junk %s, ratio %.2f\n",
        qPrintable(rounds.first().text(1)), qPrintable(rounds.second().text(1)), rounds.ratio());
    aims->check(rounds.second().high < registerAimMs,
        QStringLiteral("a real host registered among the junk under %1 ms, at most %2")
            .arg(registerAimMs, 0, 'f', 0)
            .arg(rounds.second().high, 0, 'f', 0));
    check->equal(QStringLiteral("real hosts registered without and among the junk"), registered[0], registered[1]);
    for (QProcess* relay : { &clean, &junked }) {
        relay->terminate();
        relay->waitForFinished(startTimeoutMs);
    }
}

// The relay's peak memory above its start, in MiB, while `userCount` logged-in users of one book each ask for long
// answers and read none; -1 when the relay did not live through it.
double unreadPeakMiB(int userCount, const QByteArray& compressedAnswer)
{
    QProcess relay;
    // Bounded, so that a relay that held whatever it is sent stops long before the machine's memory is gone.
    const quint16 relayPort
        = startRelay(&relay, {}, QStringLiteral("-v %1").arg(qint64(relayAddressSpaceMiB) * bytesPerKiB));
    if (relayPort == 0)
        return -1;
    const qint64 relayPid = relay.processId();
    const qint64 atStartKiB = relayMemoryKiB(relayPid, "VmRSS");
    const QByteArray bookName = "Unread book";

    // The host answers every request as the relay takes its frames, with few answers unsent of its own.
    BenchPeer host;
    bool isRegistered = false;
    QList<QPair<QString, quint8>> owed;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    const auto answerOwed = [&] {
        while (!owed.isEmpty() && host.socket.bytesToWrite() < hostUnsentLimit) {
            const QPair<QString, quint8> request = owed.takeFirst();
            host.sendCompressed(codeToClient, codeGetFile, request.second, request.first, compressedAnswer);
        }
    };
    const QByteArray receipt = packet32::compressContent("107");
    host.onPacket = [&](const packet32& packet) {
        if (packet.rcode == codeProbe) {
            host.send(codeRegister, 0, 0, QString(), registrationOf(QString::fromUtf8(bookName)));
        } else if (packet.rcode == codeRegister) {
            isRegistered = true;
        } else if (packet.rcode == codeFromClient && packet.rcode2 == codeLogin) {
            host.send(codeToClient, codeLogin, 0, packet.text, "{\"changeReact\":\"0\"}");
        } else if (packet.rcode == codeFromClient) {
            host.sendCompressed(codeToClient, codeReceived, 0, packet.text, receipt);
            owed.append(qMakePair(packet.text, packet.clientPN));
            answerOwed();
        }
    };
    QObject::connect(&host.socket, &QTcpSocket::bytesWritten, &host, [&] {
        sinceProgress.start();
        answerOwed();
    });
    QObject::connect(&host.socket, &QTcpSocket::connected, &host, [&] {
        host.send(codeProbe, 0, 0, QString(),
            benchJson({ { "N", QString::fromUtf8(bookName) }, { "K", proofOf(bookName) } }));
    });
    host.socket.connectToHost(QHostAddress::LocalHost, relayPort);
    runUntil([&] { return isRegistered; }, startTimeoutMs);
    const quint16 clientPort = clientPortOf(relayPort, bookName);

    // Users log in one after another, as users come; once all are in, each asks and from then on reads nothing:
    // their sockets take in no more than a little.
    constexpr qint64 userReadBuffer = 64 * 1024;
    std::vector<std::unique_ptr<BenchPeer>> users;
    int loggedIn = 0;
    std::function<void()> nextUser = [&] {
        if (clientPort == 0 || int(users.size()) == userCount)
            return;
        users.push_back(std::make_unique<BenchPeer>());
        BenchPeer* user = users.back().get();
        user->onPacket = [user, &loggedIn, &nextUser](const packet32& packet) {
            if (packet.rcode != codeToClient || packet.rcode2 != codeLogin || !user->isReading)
                return;
            user->isReading = false;
            user->socket.setReadBufferSize(userReadBuffer);
            ++loggedIn;
            QTimer::singleShot(0, user, nextUser);
        };
        QObject::connect(&user->socket, &QTcpSocket::connected, user,
            [user] { user->send(codeFromClient, codeLogin, 1, QString(), benchLogin); });
        user->socket.bind(loopbackAddress(firstClientAddress + int(users.size()) - 1));
        user->socket.connectToHost(QHostAddress::LocalHost, clientPort);
    };
    nextUser();
    runUntil([&] { return loggedIn == userCount; }, unreadTimeoutMs);
    // In turns, so that the host's answers go to every user alike and fill the relay's budget as a whole.
    for (int r = 0; r < unreadRequestsPerUser; ++r) {
        for (auto& user : users)
            user->send(codeFromClient, codeGetFile, quint8(r % 250 + 1), QString(), "{\"fileId\":1}");
    }
    // Until the relay takes no more of the host's answers, or has taken them all.
    sinceProgress.start();
    runUntil(
        [&] {
            return relay.state() != QProcess::Running || (owed.isEmpty() && host.socket.bytesToWrite() == 0)
                || sinceProgress.elapsed() > unreadSettleMs;
        },
        unreadTimeoutMs);
    const qint64 peakKiB = relayMemoryKiB(relayPid, "VmHWM");
    const bool isAlive = relay.state() == QProcess::Running && peakKiB >= 0;
    if (!isAlive || loggedIn != userCount)
        std::fprintf(stderr, "benchRelay: %d of %d users logged in; the relay %s\n", loggedIn, userCount,
            isAlive ? "runs" : "ended");
    relay.kill();
    relay.waitForFinished(startTimeoutMs);
    return isAlive && loggedIn == userCount ? double(peakKiB - atStartKiB) / double(bytesPerKiB) : -1;
}

void runUnreadScenario(BenchCheck* check, BenchAims* aims)
{
    QByteArray answer(unreadAnswerMiB * int(bytesPerKiB * bytesPerKiB), Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(answer.data()), answer.size() / 4);
    const QByteArray compressed = packet32::compressContent(answer);
    const double aimMiB = relayBudgetMiB * memoryAimShare;
    const double four = unreadPeakMiB(4, compressed);
    const double hundred = unreadPeakMiB(100, compressed);
    const auto text = [](double mib) {
        return mib < 0 ? QStringLiteral("the relay did not live through it") : QString::number(mib, 'f', 0);
    };
    std::printf(
        "users that stop reading, each asking for %d answers of %d MiB\n", unreadRequestsPerUser, unreadAnswerMiB);
    std::printf("  relay memory above its start, peak (MiB): 4 users %s, 100 users %s; budget of unsent bytes %d\n",
        qPrintable(text(four)), qPrintable(text(hundred)), relayBudgetMiB);
    aims->check(four >= 0 && hundred >= 0 && four <= aimMiB && hundred <= aimMiB,
        QStringLiteral("relay memory under users that stop reading at most %1 MiB").arg(aimMiB, 0, 'f', 0));
    check->expect(four >= 0 && hundred >= 0, QStringLiteral("the relay lived through users that stop reading"));
}

// The process's own limit of descriptors as far as it may go: the bench holds a few thousand connections.
void raiseOwnDescriptorLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int runAttacks(const QStringList& arguments)
{
    const int roundCount = arguments.value(1).toInt() > 0 ? arguments.value(1).toInt() : defaultFloodRounds;
    raiseOwnDescriptorLimit();
    BenchCheck check;
    BenchAims aims;
    runJunkScenario(roundCount, &check, &aims);
    runUnreadScenario(&check, &aims);
    runFloodScenario(
        false, descriptorFloodConnections, descriptorFloodAddresses, roundCount, &check, &aims, usualDescriptorLimit);
    return BenchAims::exitCode(check, aims);
}

// ---- A storm of registrations: every host at once, at the relay's start and again after its restart

constexpr int defaultStormHosts = 1000;
// The hosts' addresses, so that the caps per address of a real relay shape nothing here either.
constexpr int stormAddresses = 200;
constexpr int firstStormAddress = 10;
// A host that hears "later" or loses its connection tries again after this pause; a real host's back-off is its
// own business, not the relay's.
constexpr int stormRetryMs = 20;
constexpr int stormTimeoutMs = 60000;
constexpr double stormAimMs = 2000;
constexpr int stormUserAddress = 250;

// Hosts of one book each that register as a real host does and answer their users at once; after any failure (an
// answer other than 1, a connection gone or refused) they start again a little later. `expected` of them can be
// registered at once (the relay's book ports).
class StormHosts : public QObject
{
public:
    StormHosts(int count, int registrable, quint16 relayPort) : relayPort(relayPort), expected(registrable)
    {
        for (int h = 0; h < count; ++h) {
            auto host = std::make_unique<BenchPeer>();
            BenchPeer* peer = host.get();
            const QString name = nameOf(h);
            // Compressed before the storm: the frame's level 9 costs far more than the relay's work on a probe, and
            // a real host has its proof long before.
            const QByteArray probe = packet32::compressContent(benchJson({ { "N", name }, { "K", proofOf(name) } }));
            const QByteArray registration = packet32::compressContent(registrationOf(name));
            const QHostAddress from = loopbackAddress(firstStormAddress + h % stormAddresses);
            QObject::connect(&peer->socket, &QTcpSocket::connected, peer,
                [peer, probe] { peer->sendCompressed(codeProbe, 0, 0, QString(), probe); });
            QObject::connect(&peer->socket, &QAbstractSocket::errorOccurred, peer, [this, h] { again(h); });
            peer->onPacket = [this, peer, h, registration](const packet32& packet) {
                if (packet.rcode == codeProbe && packet.content == "1") {
                    isRegistering[size_t(h)] = true;
                    peer->sendCompressed(codeRegister, 0, 0, QString(), registration);
                } else if (packet.rcode == codeProbe) {
                    ++laterAnswers;
                    again(h);
                } else if (packet.rcode == codeRegister) {
                    isRegistering[size_t(h)] = false;
                    if (!isRegistered[size_t(h)] && ++registered == expected)
                        allRegisteredMs = double(clock.nsecsElapsed()) / 1e6;
                    isRegistered[size_t(h)] = true;
                } else if (packet.rcode == codeFromClient) {
                    const qint8 inner = packet.rcode2;
                    if (inner == codeLogin)
                        peer->sendCompressed(codeToClient, inner, packet.clientPN, packet.text, loginAnswer);
                    else if (inner != codeGoodbye)
                        peer->sendCompressed(codeToClient, inner, packet.clientPN, packet.text, shortAnswer);
                }
            };
            froms.push_back(from);
            peers.push_back(std::move(host));
        }
        isRegistered.assign(size_t(count), false);
        isRegistering.assign(size_t(count), false);
    }
    static QString nameOf(int h) { return QStringLiteral("Storm book %1").arg(h); }

    // Every host connects at once.
    void registerAll()
    {
        for (size_t h = 0; h < peers.size(); ++h)
            begin(int(h));
    }
    // The time from now until the last host was registered is taken anew.
    void startClock()
    {
        clock.start();
        allRegisteredMs = -1;
        laterAnswers = 0;
        closedAfterYes = 0;
    }
    bool isAllRegistered() const { return registered == expected; }

    int registered = 0;
    int laterAnswers = 0;
    // Hosts told "yes" whose registration was not answered, their connection closed instead.
    int closedAfterYes = 0;
    double allRegisteredMs = -1;

private:
    void begin(int h)
    {
        BenchPeer* peer = peers[size_t(h)].get();
        peer->socket.abort();
        peer->frames = FrameCutter(benchMaxFrame);
        peer->socket.bind(froms[size_t(h)]);
        peer->socket.connectToHost(QHostAddress::LocalHost, relayPort);
    }
    void again(int h)
    {
        if (isRegistering[size_t(h)]) {
            isRegistering[size_t(h)] = false;
            ++closedAfterYes;
        }
        if (isRegistered[size_t(h)]) {
            // The relay went: the host searches again, as a real host does once it hears nothing.
            isRegistered[size_t(h)] = false;
            --registered;
        }
        QTimer::singleShot(stormRetryMs, this, [this, h] {
            if (peers[size_t(h)]->socket.state() == QAbstractSocket::UnconnectedState
                || peers[size_t(h)]->socket.state() == QAbstractSocket::ConnectedState)
                begin(h);
        });
    }

    const quint16 relayPort;
    std::vector<std::unique_ptr<BenchPeer>> peers;
    std::vector<QHostAddress> froms;
    const int expected;
    std::vector<bool> isRegistered;
    std::vector<bool> isRegistering;
    QElapsedTimer clock;
    const QByteArray loginAnswer = packet32::compressContent("{\"changeReact\":\"0\"}");
    const QByteArray shortAnswer = packet32::compressContent(QByteArray(answerPadding, 'a'));
};

// A new user of one book: looks it up (again a little later while no host serves it), logs in at its client port
// and asks one request; the milliseconds until the answer, or -1 when none came in time.
double stormUserMs(quint16 relayPort, const QString& bookName)
{
    BenchPeer search;
    BenchPeer user;
    bool isAnswered = false;
    const QHostAddress from = loopbackAddress(stormUserAddress);
    const QByteArray name = bookName.toUtf8();
    const auto lookUp = [&] {
        search.socket.abort();
        search.frames = FrameCutter(benchMaxFrame);
        search.socket.bind(from);
        search.socket.connectToHost(QHostAddress::LocalHost, relayPort);
    };
    const auto lookUpLater = [&] { QTimer::singleShot(stormRetryMs, &search, lookUp); };
    QObject::connect(
        &search.socket, &QTcpSocket::connected, &search, [&] { search.send(codeFindBook, 0, 1, proofOf(name), name); });
    QObject::connect(&search.socket, &QAbstractSocket::errorOccurred, &search, [&] {
        if (search.socket.state() == QAbstractSocket::UnconnectedState
            && user.socket.state() == QAbstractSocket::UnconnectedState)
            lookUpLater();
    });
    search.onPacket = [&](const packet32& packet) {
        if (packet.rcode != codeServerInfo) {
            lookUpLater();
            return;
        }
        const quint16 port = quint16(QJsonDocument::fromJson(packet.content).object().value("MP").toString().toUInt());
        search.socket.disconnectFromHost();
        user.socket.bind(from);
        user.socket.connectToHost(QHostAddress::LocalHost, port);
    };
    QObject::connect(&user.socket, &QTcpSocket::connected, &user,
        [&] { user.send(codeFromClient, codeLogin, 1, QString(), benchLogin); });
    user.onPacket = [&](const packet32& packet) {
        if (packet.rcode != codeToClient)
            return;
        if (packet.rcode2 == codeLogin)
            user.send(codeFromClient, codeGetRecord, 2, QString(), "1");
        else if (packet.rcode2 == codeGetRecord)
            isAnswered = true;
    };
    QElapsedTimer clock;
    clock.start();
    lookUp();
    runUntil([&] { return isAnswered; }, stormTimeoutMs);
    return isAnswered ? double(clock.nsecsElapsed()) / 1e6 : -1;
}

int runStorm(const QStringList& arguments)
{
    const int hostCount = arguments.value(1).toInt() > 0 ? arguments.value(1).toInt() : defaultStormHosts;
    // Book ports of a range of its own, fewer than the hosts: the rest are to be told to wait, not let down.
    const int portCount = arguments.value(2).toInt();
    const int expected = portCount > 0 ? qMin(hostCount, portCount) : hostCount;
    raiseOwnDescriptorLimit();
    // A port of its own, which the relay takes again when it restarts.
    const quint16 port = freePort();
    const QString many = QString::number(hostCount * 10);
    QStringList options { QStringLiteral("--port"), QString::number(port), QStringLiteral("--max-books"),
        QString::number(hostCount), QStringLiteral("--max-books-per-address"), many,
        QStringLiteral("--max-connections"), many, QStringLiteral("--max-connections-per-address"), many };
    if (portCount > 0) {
        // Below the system's range of ports for outgoing connections, which a listener cannot always take.
        constexpr int firstPossiblePort = 10000;
        constexpr int possiblePorts = 20000;
        const int first = firstPossiblePort + int(QRandomGenerator::global()->bounded(possiblePorts - portCount));
        options << QStringLiteral("--book-ports") << QStringLiteral("%1-%2").arg(first).arg(first + portCount - 1);
    }
    const auto start = [&](QProcess* relay) {
        return startListening(relay, QStringLiteral(BENCH_RELAY_PROGRAM),
            QStringList { QStringLiteral("--listen"), QStringLiteral("127.0.0.1") } + options, QString());
    };
    BenchCheck check;
    BenchAims aims;
    StormHosts hosts(hostCount, expected, port);
    double stormMs[2] = { -1, -1 };
    int laterAnswers[2] = { 0, 0 };
    int closedAfterYes[2] = { 0, 0 };
    double userMs = -1;
    for (int round = 0; round < 2; ++round) {
        QProcess relay;
        if (!check.expect(start(&relay) == port, QStringLiteral("the relay started on its port")))
            return check.exitCode();
        // From the relay's first word on: the hosts of the first round come at once, those of the restart find
        // their connections gone and come back on their own.
        hosts.startClock();
        if (round == 0)
            hosts.registerAll();
        // Which books get a port when there are too few is the storm's to say: the user then asks for none.
        if (round == 1 && expected == hostCount)
            userMs = stormUserMs(port, StormHosts::nameOf(hostCount / 2));
        runUntil([&] { return hosts.isAllRegistered(); }, stormTimeoutMs);
        stormMs[round] = hosts.allRegisteredMs;
        laterAnswers[round] = hosts.laterAnswers;
        closedAfterYes[round] = hosts.closedAfterYes;
        check.equal(QStringLiteral("hosts registered, round %1").arg(round + 1), hosts.registered, expected);
        relay.terminate();
        relay.waitForFinished(startTimeoutMs);
    }
    std::printf("%d hosts registering at once (from %d addresses", hostCount, stormAddresses);
    if (portCount > 0)
        std::printf(", %d book ports", portCount);
    std::printf("): %d registered in %.0f ms at the relay's start, in %.0f ms after its restart\n", expected,
        stormMs[0], stormMs[1]);
    std::printf("  probes answered \"later\": %d, %d; hosts told \"yes\" and then closed: %d, %d\n", laterAnswers[0],
        laterAnswers[1], closedAfterYes[0], closedAfterYes[1]);
    aims.check(stormMs[0] >= 0 && stormMs[0] < stormAimMs,
        QStringLiteral("%1 hosts registered at the start under %2 ms").arg(expected).arg(stormAimMs, 0, 'f', 0));
    aims.check(stormMs[1] >= 0 && stormMs[1] < stormAimMs,
        QStringLiteral("%1 hosts registered after a restart under %2 ms").arg(expected).arg(stormAimMs, 0, 'f', 0));
    aims.check(
        closedAfterYes[0] == 0 && closedAfterYes[1] == 0, QStringLiteral("no host told \"yes\" and then closed"));
    if (expected == hostCount) {
        std::printf("a new user's first answer after the restart: %.0f ms\n", userMs);
        aims.check(userMs >= 0 && userMs < stormAimMs,
            QStringLiteral("a new user served after a restart under %1 ms").arg(stormAimMs, 0, 'f', 0));
    }
    return BenchAims::exitCode(check, aims);
}

// ---- The relay beside a bare forwarder, in front of one host that answers at once

// Where a user's road goes: through the relay (lookup, client port, frames wrapped), or through the forwarder to
// the host's own port.
enum class Road { Relay, Forwarder };
const char* roadName(Road road)
{
    return road == Road::Relay ? "relay" : "forwarder";
}

constexpr int compareLargeAnswerMiB = 32;
constexpr int compareLargeAnswers = 8;
constexpr int compareLevels[] = { 1, 100, 1000, 10000 };
constexpr int compareRequestsPerSecond = 1000;
constexpr int compareLoadMs = 3000;
constexpr int compareSettleMs = 500;
constexpr int compareConnectBatch = 200;
constexpr int compareReadyTimeoutMs = 120000;
constexpr int compareSessions = 600;
constexpr int compareSessionsAtOnce = 16;
// Descriptors the bench keeps apart from its users' (and, on the forwarder's road, the host's side of each).
constexpr int compareDescriptorReserve = 300;
constexpr double compareCpuAim = 3.0;
// A few MiB whatever the frame's size: the relay's pipe, what came with a frame's head, and the heap around them.
constexpr double compareMemoryAimMiB = 4.0;
constexpr double compareLatencyAim = 2.0;
constexpr double compareCpuGrowthAim = 1.5;
constexpr double compareSetUpAim = 0.5;
constexpr int compareMissedAim = 2;
// A real host beats every 10 s; the relay lets a host go after 45 s without a frame.
constexpr int compareHeartbeatMs = 10000;

// The processor time a process has taken, user and system, in seconds.
double cpuSecondsOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The fields after the program's name in parentheses, from the third (the state) on.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    constexpr int userField = 11;
    constexpr int systemField = 12;
    const double ticks = double(sysconf(_SC_CLK_TCK));
    return (fields.value(userField).toDouble() + fields.value(systemField).toDouble()) / ticks;
}

// A listener that hands each connection's descriptor on, for a peer that holds its socket itself.
class HandingServer : public QTcpServer
{
public:
    std::function<void(qintptr descriptor)> onConnection;

protected:
    void incomingConnection(qintptr descriptor) override { onConnection(descriptor); }
};

// The host: on its own port for the forwarder's users, and registered with the relay for the relay's; it answers
// every frame at once, a login with its reply, a file request with the long answer, any other with a short one.
class CompareHost : public QObject
{
public:
    HandingServer lan;
    BenchPeer relayPeer;
    std::vector<std::unique_ptr<BenchPeer>> lanPeers;
    bool isRegistered = false;
    const QByteArray loginAnswer = packet32::compressContent("{\"changeReact\":\"0\"}");
    const QByteArray shortAnswer = packet32::compressContent(QByteArray(answerPadding, 'a'));
    QByteArray longAnswer;

    explicit CompareHost(const QString& name)
    {
        // Already compressed as far as any reader can tell; it declares more than a reader inflates, so that the
        // bench's users read it at no cost of their own.
        longAnswer = QByteArray(compareLargeAnswerMiB * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(longAnswer.data()), longAnswer.size() / 4);
        longAnswer[0] = char(0xFF);
        lan.onConnection = [this](qintptr descriptor) {
            auto peer = std::make_unique<BenchPeer>();
            peer->socket.setSocketDescriptor(descriptor);
            peer->socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
            BenchPeer* raw = peer.get();
            raw->onPacket = [this, raw](const packet32& packet) { take(raw, packet); };
            lanPeers.push_back(std::move(peer));
        };
        // With the relay's queue of incoming connections, so that the forwarder's users wait for no retry either.
        RelayListen::listen(&lan, QHostAddress(QHostAddress::LocalHost), 0);
        relayPeer.onPacket = [this, name](const packet32& packet) {
            if (packet.rcode == codeProbe)
                relayPeer.send(codeRegister, 0, 0, QString(), registrationOf(name));
            else if (packet.rcode == codeRegister)
                isRegistered = true;
            else if (packet.rcode == codeHeartbeat)
                ++beatsAnswered;
            else
                take(&relayPeer, packet);
        };
        connect(&relayPeer.socket, &QTcpSocket::connected, this, [this, name] {
            relayPeer.send(codeProbe, 0, 0, QString(), benchJson({ { "N", name }, { "K", proofOf(name) } }));
        });
        // The relay takes a host that says nothing for a while as gone, as a real host's relay would: this one
        // beats as a real host does, whatever the parts of the run that do not use the relay take.
        connect(&heartbeat, &QTimer::timeout, this, [this, name] { beat(name); });
        heartbeat.start(compareHeartbeatMs);
        this->name = name;
    }

    // Registers with the relay at `port`, or makes sure the registration holds: the relay answers a heartbeat, and
    // a host it let go registers again. Bounded; whether the host is registered.
    bool keepRegistered(quint16 port)
    {
        if (relayPeer.socket.state() != QAbstractSocket::ConnectedState) {
            isRegistered = false;
            relayPeer.socket.abort();
            relayPeer.frames = FrameCutter(benchMaxFrame);
            relayPeer.socket.connectToHost(QHostAddress::LocalHost, port);
            runUntil([this] { return isRegistered; }, startTimeoutMs);
            return isRegistered;
        }
        const int before = beatsAnswered;
        beat(name);
        runUntil([this, before] { return beatsAnswered > before; }, startTimeoutMs);
        if (beatsAnswered > before)
            return true;
        // No answer: the relay has let the host go, or is about to; a new connection registers again.
        relayPeer.socket.abort();
        return keepRegistered(port);
    }

    void take(BenchPeer* peer, const packet32& packet)
    {
        const bool isWrapped = packet.rcode == codeFromClient;
        const qint8 inner = isWrapped ? packet.rcode2 : packet.rcode;
        const QByteArray& content
            = inner == codeLogin ? loginAnswer : (inner == codeGetFile ? longAnswer : shortAnswer);
        if (isWrapped)
            peer->sendCompressed(codeToClient, inner, packet.clientPN, packet.text, content);
        else
            peer->sendCompressed(inner, 0, packet.clientPN, QString(), content);
    }

    void beat(const QString& bookName)
    {
        if (isRegistered && relayPeer.socket.state() == QAbstractSocket::ConnectedState)
            relayPeer.send(codeHeartbeat, 0, 0, QString(), bookName.toUtf8());
    }

    QTimer heartbeat;
    QString name;
    int beatsAnswered = 0;

    // The host's side of the forwarder's users that have gone.
    void forgetClosed()
    {
        lanPeers.erase(std::remove_if(lanPeers.begin(), lanPeers.end(),
                           [](const auto& peer) { return peer->socket.state() != QAbstractSocket::ConnectedState; }),
            lanPeers.end());
    }
};

struct CompareUser
{
    std::unique_ptr<BenchPeer> search;
    std::unique_ptr<BenchPeer> peer = std::make_unique<BenchPeer>();
    bool isReady = false;
    bool isBusy = false;
    QElapsedTimer sent;
};

struct CompareRoad
{
    Road road = Road::Relay;
    // The relay's port, or the forwarder's.
    quint16 port = 0;
    qint64 pid = 0;
    QByteArray bookName;
};

// Opens the user's road and logs it in; `onAnswer` gets every frame after the login reply.
void openUser(const CompareRoad& road, CompareUser* user, const QHostAddress& from,
    const std::function<void(CompareUser*)>& onReady,
    const std::function<void(CompareUser*, const packet32&)>& onAnswer)
{
    BenchPeer* peer = user->peer.get();
    peer->onPacket = [user, onReady, onAnswer](const packet32& packet) {
        const qint8 inner = packet.rcode == codeToClient ? packet.rcode2 : packet.rcode;
        if (user->isReady) {
            onAnswer(user, packet);
        } else if (inner == codeLogin) {
            user->isReady = true;
            onReady(user);
        }
    };
    const bool isRelayed = road.road == Road::Relay;
    QObject::connect(&peer->socket, &QTcpSocket::connected, peer, [peer, isRelayed] {
        if (isRelayed)
            peer->send(codeFromClient, codeLogin, 1, QString(), benchLogin);
        else
            peer->send(codeLogin, 0, 1, QString(), benchLogin);
    });
    peer->socket.bind(from);
    if (!isRelayed) {
        peer->socket.connectToHost(QHostAddress::LocalHost, road.port);
        return;
    }
    // The relay's road starts with the lookup, counted in the user's set-up.
    user->search = std::make_unique<BenchPeer>();
    BenchPeer* search = user->search.get();
    search->onPacket = [search, peer](const packet32& packet) {
        if (packet.rcode != codeServerInfo)
            return;
        const quint16 port = quint16(QJsonDocument::fromJson(packet.content).object().value("MP").toString().toUInt());
        search->socket.disconnectFromHost();
        peer->socket.connectToHost(QHostAddress::LocalHost, port);
    };
    const QByteArray bookName = road.bookName;
    QObject::connect(&search->socket, &QTcpSocket::connected, search,
        [search, bookName] { search->send(codeFindBook, 0, 1, proofOf(bookName), bookName); });
    search->socket.bind(from);
    search->socket.connectToHost(QHostAddress::LocalHost, road.port);
}

void sendRequest(const CompareRoad& road, CompareUser* user, qint8 code, const QByteArray& compressed)
{
    user->isBusy = true;
    user->sent.start();
    if (road.road == Road::Relay)
        user->peer->sendCompressed(codeFromClient, code, 1, QString(), compressed);
    else
        user->peer->sendCompressed(code, 0, 1, QString(), compressed);
}

QHostAddress compareAddress(int user)
{
    return loopbackAddress(firstClientAddress + user % clientAddresses);
}

// Users connected and logged in, in batches within the listen queues; those that got through.
std::vector<std::unique_ptr<CompareUser>> openUsers(
    const CompareRoad& road, int count, const std::function<void(CompareUser*, const packet32&)>& onAnswer)
{
    std::vector<std::unique_ptr<CompareUser>> users;
    // Shared with the users' callbacks, which may come after this returns.
    const auto ready = std::make_shared<int>(0);
    int opened = 0;
    const auto openNext = [&] {
        if (opened >= count)
            return;
        users.push_back(std::make_unique<CompareUser>());
        const int number = opened++;
        openUser(
            road, users.back().get(), compareAddress(number), [ready](CompareUser*) { ++*ready; }, onAnswer);
    };
    QElapsedTimer clock;
    clock.start();
    while (*ready < count && clock.elapsed() < compareReadyTimeoutMs) {
        while (opened < count && opened - *ready < compareConnectBatch)
            openNext();
        const int before = *ready;
        runUntil([&] { return *ready > before || *ready == count; }, userTimeoutMs);
        if (*ready == before)
            break;
    }
    return users;
}

void closeUsers(std::vector<std::unique_ptr<CompareUser>>* users, CompareHost* host)
{
    for (auto& user : *users) {
        user->peer->socket.abort();
        if (user->search)
            user->search->socket.abort();
    }
    users->clear();
    runUntil([] { return false; }, compareSettleMs);
    host->forgetClosed();
}

// The relay's road starts only with the host's registration confirmed.
bool isRoadOpen(const CompareRoad& road, CompareHost* host, BenchCheck* check)
{
    return road.road != Road::Relay
        || check->expect(host->keepRegistered(road.port), QStringLiteral("the host is registered with the relay"));
}

struct LongFigures
{
    double megabytesPerSecond = 0;
    double cpuPerGB = 0;
    double peakRiseMiB = 0;
};

// One user asks for the long answer again and again, one at a time.
// Which way the long frames go: the host's answers to the user, or the user's requests (files it attaches) to the
// host, each answered short.
enum class Way { Down, Up };

// One user asks for the long answer again and again, or sends long requests, one at a time.
LongFigures measureLong(const CompareRoad& road, CompareHost* host, Way way, BenchCheck* check)
{
    LongFigures figures;
    if (!isRoadOpen(road, host, check))
        return figures;
    int answered = 0;
    qint64 bytes = 0;
    const qint8 code = way == Way::Down ? codeGetFile : codeAddFiles;
    const QByteArray request = way == Way::Down ? packet32::compressContent("file") : host->longAnswer;
    CompareRoad own = road;
    auto users = openUsers(road, 1, [&](CompareUser* user, const packet32& packet) {
        const qint8 inner = packet.rcode == codeToClient ? packet.rcode2 : packet.rcode;
        if (inner != code)
            return;
        ++answered;
        bytes += host->longAnswer.size();
        user->isBusy = false;
        if (answered < compareLargeAnswers)
            sendRequest(own, user, code, request);
    });
    if (!check->expect(users.size() == 1 && users.front()->isReady,
            QStringLiteral("%1: the user logged in").arg(roadName(road.road))))
        return figures;
    const qint64 rssBefore = relayMemoryKiB(road.pid, "VmRSS");
    const double cpuBefore = cpuSecondsOf(road.pid);
    QElapsedTimer clock;
    clock.start();
    sendRequest(road, users.front().get(), code, request);
    runUntil([&] { return answered == compareLargeAnswers; }, benchTimeoutMs);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    check->equal(QStringLiteral("%1: long frames").arg(roadName(road.road)), answered, compareLargeAnswers);
    figures.megabytesPerSecond = double(bytes) / 1e6 / seconds;
    figures.cpuPerGB = (cpuSecondsOf(road.pid) - cpuBefore) / (double(bytes) / 1e9);
    figures.peakRiseMiB = double(relayMemoryKiB(road.pid, "VmHWM") - rssBefore) / 1024.0;
    closeUsers(&users, host);
    return figures;
}

struct LevelFigures
{
    int users = 0;
    double p50 = 0;
    double p99 = 0;
    double cpuPerRequestUs = 0;
    // What the relay or forwarder holds with the users logged in.
    qint64 residentKiB = 0;
};

// `count` users logged in, and small requests at a steady pace spread over them.
LevelFigures measureLevel(const CompareRoad& road, CompareHost* host, int count, BenchCheck* check)
{
    LevelFigures figures;
    if (!isRoadOpen(road, host, check))
        return figures;
    std::vector<double> latencies;
    const QByteArray request = packet32::compressContent(QByteArray(64, 'r'));
    auto users = openUsers(road, count, [&](CompareUser* user, const packet32& packet) {
        const qint8 inner = packet.rcode == codeToClient ? packet.rcode2 : packet.rcode;
        if (inner != codeGetRecord || !user->isBusy)
            return;
        user->isBusy = false;
        latencies.push_back(double(user->sent.nsecsElapsed()) / 1e6);
    });
    figures.users = int(std::count_if(users.begin(), users.end(), [](const auto& user) { return user->isReady; }));
    check->equal(QStringLiteral("%1: users logged in of %2").arg(roadName(road.road)).arg(count), figures.users, count);
    if (figures.users == 0)
        return figures;
    figures.residentKiB = relayMemoryKiB(road.pid, "VmRSS");
    const int total = compareRequestsPerSecond * compareLoadMs / 1000;
    int sent = 0;
    size_t next = 0;
    QTimer pace;
    pace.setTimerType(Qt::PreciseTimer);
    QElapsedTimer clock;
    const double cpuBefore = cpuSecondsOf(road.pid);
    QObject::connect(&pace, &QTimer::timeout, [&] {
        // As many requests as are due by now, each from the next user that has none under way.
        const qint64 due = qMin<qint64>(total, clock.elapsed() * compareRequestsPerSecond / 1000 + 1);
        for (size_t tries = 0; sent < due && tries < users.size(); ++tries) {
            CompareUser* user = users[next].get();
            next = (next + 1) % users.size();
            if (!user->isReady || user->isBusy)
                continue;
            sendRequest(road, user, codeGetRecord, request);
            ++sent;
        }
    });
    clock.start();
    pace.start(1);
    runUntil([&] { return sent == total && int(latencies.size()) == total; }, compareLoadMs + benchTimeoutMs / 4);
    pace.stop();
    const double cpu = cpuSecondsOf(road.pid) - cpuBefore;
    check->equal(
        QStringLiteral("%1: answers at %2 users").arg(roadName(road.road)).arg(count), int(latencies.size()), sent);
    std::sort(latencies.begin(), latencies.end());
    figures.p50 = percentile(latencies, 0.5);
    figures.p99 = percentile(latencies, 0.99);
    figures.cpuPerRequestUs = latencies.empty() ? 0 : cpu * 1e6 / double(latencies.size());
    closeUsers(&users, host);
    return figures;
}

// Sessions set up (the lookup counted on the relay's road) and closed, a few at once; sessions a second.
double measureSetUp(const CompareRoad& road, CompareHost* host, BenchCheck* check)
{
    if (!isRoadOpen(road, host, check))
        return 0;
    int started = 0;
    int done = 0;
    std::vector<std::unique_ptr<CompareUser>> users;
    std::function<void()> startOne = [&] {
        if (started >= compareSessions)
            return;
        users.push_back(std::make_unique<CompareUser>());
        const int number = started++;
        openUser(
            road, users.back().get(), compareAddress(number),
            [&](CompareUser* user) {
                ++done;
                user->peer->socket.abort();
                QTimer::singleShot(0, [&] { startOne(); });
            },
            [](CompareUser*, const packet32&) {});
    };
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < compareSessionsAtOnce; ++i)
        startOne();
    runUntil([&] { return done == compareSessions; }, benchTimeoutMs);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    check->equal(QStringLiteral("%1: sessions set up").arg(roadName(road.road)), done, compareSessions);
    closeUsers(&users, host);
    return double(done) / seconds;
}

bool sayAim(bool isMet, const QString& text)
{
    std::printf("  aim %s: %s\n", isMet ? "met" : "MISSED", qPrintable(text));
    return isMet;
}

bool compareLong(const CompareRoad* roads, CompareHost* host, BenchCheck* check);
bool compareUsers(const CompareRoad* roads, CompareHost* host, int mostUsers, rlim_t limit, BenchCheck* check);
bool compareSetUp(const CompareRoad* roads, CompareHost* host, BenchCheck* check);

int runCompare(const QStringList& arguments)
{
    // Parts named on the command line ("long", "users", "setup"); all of them when none is.
    const QStringList named = arguments.mid(1);
    const auto isRun = [&named](const char* part) { return named.isEmpty() || named.contains(QLatin1String(part)); };
    raiseOwnDescriptorLimit();
    rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    // The forwarder's road holds two descriptors of the bench for each user: its own and the host's side.
    const int mostUsers = int(qMin<rlim_t>(compareLevels[3], (limit.rlim_cur - compareDescriptorReserve) / 2));
    const QString name = QStringLiteral("Compared book");
    CompareHost host(name);

    QProcess relay;
    const QString many = QStringLiteral("100000");
    const quint16 relayPort = startRelay(&relay,
        { QStringLiteral("--max-clients-per-book"), many, QStringLiteral("--max-pending-per-book"), many,
            QStringLiteral("--max-pending-per-address"), many, QStringLiteral("--max-connections"), many,
            QStringLiteral("--max-connections-per-address"), many });
    QProcess forwarder;
    const quint16 forwarderPort = startListening(&forwarder, QCoreApplication::applicationFilePath(),
        { QStringLiteral("forwarder"), QString::number(host.lan.serverPort()) }, QString());
    if (relayPort == 0 || forwarderPort == 0)
        return 1;
    BenchCheck check;
    if (!check.expect(host.keepRegistered(relayPort), QStringLiteral("the host registered")))
        return check.exitCode();
    const CompareRoad roads[] = { { Road::Relay, relayPort, relay.processId(), name.toUtf8() },
        { Road::Forwarder, forwarderPort, forwarder.processId(), name.toUtf8() } };

    bool isEveryAimMet = true;
    if (isRun("long"))
        isEveryAimMet &= compareLong(roads, &host, &check);
    if (isRun("users"))
        isEveryAimMet &= compareUsers(roads, &host, mostUsers, limit.rlim_cur, &check);
    if (isRun("setup"))
        isEveryAimMet &= compareSetUp(roads, &host, &check);
    relay.terminate();
    relay.waitForFinished(startTimeoutMs);
    forwarder.kill();
    forwarder.waitForFinished(startTimeoutMs);
    if (check.hasFailed())
        return check.exitCode();
    return isEveryAimMet ? 0 : compareMissedAim;
}

bool compareLong(const CompareRoad* roads, CompareHost* host, BenchCheck* check)
{
    bool isEveryAimMet = true;
    for (const Way way : { Way::Down, Way::Up }) {
        LongFigures longs[2];
        for (int r = 0; r < 2; ++r)
            longs[r] = measureLong(roads[r], host, way, check);
        std::printf("long %s (%d of %d MiB, one at a time):\n",
            way == Way::Down ? "answers to the user" : "requests of the user", compareLargeAnswers,
            compareLargeAnswerMiB);
        for (int r = 0; r < 2; ++r)
            std::printf("  %-9s %8.1f MB/s  %6.2f processor s/GB  peak memory +%.1f MiB\n", roadName(roads[r].road),
                longs[r].megabytesPerSecond, longs[r].cpuPerGB, longs[r].peakRiseMiB);
        std::printf("  relay/forwarder: MB/s x%.2f, processor per GB x%.2f\n",
            longs[0].megabytesPerSecond / qMax(1e-9, longs[1].megabytesPerSecond),
            longs[0].cpuPerGB / qMax(1e-9, longs[1].cpuPerGB));
        isEveryAimMet &= sayAim(longs[0].cpuPerGB <= compareCpuAim * qMax(longs[1].cpuPerGB, 0.01),
            QStringLiteral("relay processor per GB at most %1 x the forwarder's").arg(compareCpuAim));
        isEveryAimMet &= sayAim(longs[0].peakRiseMiB <= compareMemoryAimMiB,
            QStringLiteral("relay memory for a frame in flight within %1 MiB").arg(compareMemoryAimMiB));
    }
    return isEveryAimMet;
}

bool compareUsers(const CompareRoad* roads, CompareHost* host, int mostUsers, rlim_t limit, BenchCheck* check)
{
    bool isEveryAimMet = true;
    std::vector<LevelFigures> levels[2];
    for (int level : compareLevels) {
        const int count = qMin(level, mostUsers);
        for (int r = 0; r < 2; ++r)
            levels[r].push_back(measureLevel(roads[r], host, count, check));
        if (count < level) {
            std::printf("(%d users instead of %d: the descriptor limit is %llu)\n", count, level,
                static_cast<unsigned long long>(limit));
            break;
        }
    }
    std::printf("small requests, %d a second for %.1f s, round trip (ms) and processor per request (us):\n",
        compareRequestsPerSecond, compareLoadMs / 1000.0);
    for (size_t i = 0; i < levels[0].size(); ++i) {
        const LevelFigures& relayed = levels[0][i];
        const LevelFigures& forwarded = levels[1][i];
        std::printf("  %5d users: relay p50 %.3f p99 %.3f cpu %.1f | forwarder p50 %.3f p99 %.3f cpu %.1f | "
                    "relay/forwarder p50 x%.2f p99 x%.2f\n",
            relayed.users, relayed.p50, relayed.p99, relayed.cpuPerRequestUs, forwarded.p50, forwarded.p99,
            forwarded.cpuPerRequestUs, relayed.p50 / qMax(1e-9, forwarded.p50),
            relayed.p99 / qMax(1e-9, forwarded.p99));
    }
    if (!levels[0].empty()) {
        const LevelFigures& most = levels[0].back();
        const LevelFigures& least = levels[0].front();
        if (most.users > least.users)
            std::printf("  relay memory per logged-in user: %.1f KiB (%lld KiB at %d users, %lld KiB at %d)\n",
                double(most.residentKiB - least.residentKiB) / double(most.users - least.users),
                static_cast<long long>(most.residentKiB), most.users, static_cast<long long>(least.residentKiB),
                least.users);
        isEveryAimMet &= sayAim(most.p99 <= compareLatencyAim * levels[1].back().p99,
            QStringLiteral("relay p99 at %1 users at most %2 x the forwarder's")
                .arg(most.users)
                .arg(compareLatencyAim));
        isEveryAimMet &= sayAim(most.cpuPerRequestUs <= compareCpuGrowthAim * levels[0].front().cpuPerRequestUs,
            QStringLiteral("relay processor per request at %1 users within %2 x its one-user figure")
                .arg(most.users)
                .arg(compareCpuGrowthAim));
    }

    return isEveryAimMet;
}

bool compareSetUp(const CompareRoad* roads, CompareHost* host, BenchCheck* check)
{
    double setUps[2];
    for (int r = 0; r < 2; ++r)
        setUps[r] = measureSetUp(roads[r], host, check);
    std::printf("sessions set up (%d, %d at once): relay %.0f/s (lookup counted), forwarder %.0f/s, x%.2f\n",
        compareSessions, compareSessionsAtOnce, setUps[0], setUps[1], setUps[0] / qMax(1e-9, setUps[1]));
    return sayAim(setUps[0] >= compareSetUpAim * setUps[1],
        QStringLiteral("relay set-up rate at least %1 x the forwarder's").arg(compareSetUpAim));
}
} // namespace

int main(int argc, char* argv[])
{
    if (argc > 2 && std::strcmp(argv[1], "forwarder") == 0)
        return runBareForwarder(quint16(std::atoi(argv[2])));
    // The relay routes by the proofs it is given and derives none of them: cheap ones keep the bench's own side
    // from measuring the derivation.
    BookProof::setCost(benchProofCost);
    // The bench's own side of ten thousand connections in the relay's loop, so that it measures the relay.
    if (argc > 1 && (std::strcmp(argv[1], "compare") == 0 || std::strcmp(argv[1], "storm") == 0))
        QCoreApplication::setEventDispatcher(new RelayDispatcher);
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.value(1) == QLatin1String("flood"))
        return runFlood(arguments.mid(1));
    if (arguments.value(1) == QLatin1String("attacks"))
        return runAttacks(arguments.mid(1));
    if (arguments.value(1) == QLatin1String("compare"))
        return runCompare(arguments.mid(1));
    if (arguments.value(1) == QLatin1String("storm"))
        return runStorm(arguments.mid(1));
    return runThroughput(arguments);
}
