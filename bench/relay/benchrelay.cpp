// The relay program forwarding the requests of many clients to many hosts on 127.0.0.1. Every host answers at
// once, so what is measured is the relay's own round trip: client -> relay -> host -> relay -> client.
//
//   benchRelay [hosts] [clients] [requests per client]
#include "sharing/frame/framecutter.h"
#include "sharing/frame/packet32.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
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
constexpr qint8 codeFindBook = 104;
constexpr qint8 codeToClient = 106;
constexpr qint8 codeFromClient = 107;
constexpr qint8 codeReceived = 110;
constexpr int answerPadding = 2048;

// One connection of the bench, event-driven: every frame that arrives goes to `onPacket`.
class BenchPeer : public QObject
{
public:
    std::function<void(const packet32&)> onPacket;
    QTcpSocket socket;
    FrameCutter frames { benchMaxFrame };

    BenchPeer()
    {
        // Qt sets socket options only on a socket that exists: once connected.
        connect(&socket, &QTcpSocket::connected, this,
            [this] { socket.setSocketOption(QAbstractSocket::LowDelayOption, 1); });
        connect(&socket, &QTcpSocket::readyRead, this, [this] {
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
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int hostCount = arguments.value(1).toInt() > 0 ? arguments.value(1).toInt() : defaultHosts;
    const int clientCount = arguments.value(2).toInt() > 0 ? arguments.value(2).toInt() : defaultClients;
    const int requestCount = arguments.value(3).toInt() > 0 ? arguments.value(3).toInt() : defaultRequests;

    // The relay program itself, as a group would run it.
    QProcess relay;
    relay.setProcessChannelMode(QProcess::SeparateChannels);
    // The relay logs to its standard error stream, where it names the port it listens on.
    relay.setReadChannel(QProcess::StandardError);
    relay.start(QStringLiteral(BENCH_RELAY_PROGRAM),
        { QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QStringLiteral("0") });
    quint16 relayPort = 0;
    QElapsedTimer startClock;
    startClock.start();
    QByteArray relayOutput;
    const QRegularExpression listening(QStringLiteral("listening on [^ ]+:(\\d+)"));
    while (relayPort == 0 && startClock.elapsed() < startTimeoutMs && relay.waitForReadyRead(startTimeoutMs)) {
        relayOutput += relay.readAllStandardError();
        const QRegularExpressionMatch match = listening.match(QString::fromLatin1(relayOutput));
        if (match.hasMatch())
            relayPort = quint16(match.captured(1).toUInt());
    }
    if (relayPort == 0) {
        std::fprintf(stderr, "benchRelay: the relay did not start: %s\n", relayOutput.constData());
        return 1;
    }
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
                peer->send(codeRegister, 0, 0, QString(),
                    benchJson({ { "N", name }, { "LP", "4100" }, { "FP", "0" }, { "V", "1.0" }, { "VF", "1.0.4" },
                        { "L4", "wKgBBQ==" }, { "L6", "" } }));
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
            peer->send(codeProbe, 0, 0, QString(), benchJson({ { "N", name }, { "K", "bench" } }));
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
        search->onPacket = [search, peer](const packet32& packet) {
            if (packet.rcode != codeServerInfo)
                return;
            const quint16 port
                = quint16(QJsonDocument::fromJson(packet.content).object().value("MP").toString().toUInt());
            search->socket.disconnectFromHost();
            QObject::connect(&peer->socket, &QTcpSocket::connected, peer,
                [peer] { peer->send(codeFromClient, codeLogin, 1, QString(), "bench:bench:PC\\bench:0:1.0.4:1"); });
            peer->socket.connectToHost(QHostAddress::LocalHost, port);
        };
        QObject::connect(&search->socket, &QTcpSocket::connected, search,
            [search, bookName] { search->send(codeFindBook, 0, 1, QString(), bookName); });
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
