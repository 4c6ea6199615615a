// A book host under hostile peers on the loopback range (127.0.0.2 and on play other computers), with the
// shipped limits and timings but the pause before each request:
//   - key guessing: eight connections of one address guess as fast as the host answers them; how many guesses
//     a second it gets once its first few have failed (aim: at most 10);
//   - key guessing from one IPv6 /64: on the local network from a fresh address of fd02::/64 for every guess
//     (where this computer routes that network to itself), and through the relay, played by the bench, which
//     names each guess's client as our relay does: one address with chosen four-digit ports (in the bracketed
//     form and in the bare form of older relays) and fresh addresses of the /64; the guesses a second the /64
//     gets once its first few have failed (aim: at most 10);
//   - a flood: 2,000 connections from 200 other addresses that never log in, each opened again as soon as the
//     host closes it; how long a user from yet another address needs to log in meanwhile (aim: under 2 s);
//   - content bombs: four contents of 128 MiB that weigh about 128 KiB each on the wire, sent at once by a
//     logged-in client; the host's peak resident memory above what it had before (aim: at most the content
//     limit and a quarter), and the answer times of another client before and meanwhile;
//   - a client that never reads: 120 requests for an attached file of 1 MiB; the memory before, while it is
//     connected and after it has gone, and whether the host closed it.
// The host runs in this process on a thread of its own; the memory figures are those of the whole process.
//
//   benchHostAttacks [seconds] [pause ms]   (defaults: 10 s of guessing and of flood; pause 50 ms, shipped 999)
#include "bench/support/benchcheck.h"
#include "bench/support/benchmemory.h"
#include "benchhostrun.h"
#include "bookstore/bookdb.h"
#include "bookstore/logger.h"
#include "sharing/frame/framecutter.h"
#include "sharing/frame/packet32.h"
#include "sharing/frame/peeraddress.h"
#include "storage/ksqlitedriver.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {
constexpr int defaultSeconds = 10;
constexpr int defaultPauseMs = 50;
constexpr int msPerSecond = 1000;
constexpr quint32 peerMaxFrame = 64u * 1024u * 1024u;
constexpr int bytesPerKiB = 1024;
constexpr qint64 bytesPerMiB = 1024 * bytesPerKiB;
const char* const bookName = "Guarded";
const char* const bookKey = "bench-key";

constexpr int guessConnections = 8;
// The IPv6 network of the /64 cases; the local network's case needs it routed to this computer (as root:
// "ip -6 route add local fd02::/64 dev lo" and "sysctl net.ipv6.ip_nonlocal_bind=1", best in a network namespace
// of its own: "unshare -n").
const char* const guessNetwork = "fd02::1:ff";
constexpr int firstChosenPort = 1000;
constexpr int chosenPorts = 9000;
// The failures after which the guesses are counted: the shipped free failures.
constexpr int freeGuesses = HostOptions::defaultFreeLoginFailures;
constexpr double guessAim = 10.0;

constexpr int floodAddresses = 200;
constexpr int floodPerAddress = 10;
constexpr int floodReopenMs = 10;
constexpr int userLogins = 10;
constexpr int userLoginGiveUpMs = 15000;
constexpr int userLoginSpacingMs = 200;
constexpr double userLoginAimMs = 2000.0;

constexpr int bombs = 4;
constexpr int bombBytes = 128 * 1024 * 1024;
constexpr double bombAimShare = 1.25;
constexpr int probeRequests = 20;
constexpr int bombPhaseLimitMs = 60000;

constexpr int fileBytes = 1024 * 1024;
constexpr int readerRequests = 120;
constexpr int readerReadBuffer = 16 * 1024;
constexpr int readerWatchMs = 40000;
constexpr int settleMs = 1000;
constexpr int samplerPeriodMs = 5;
constexpr int startWaitMs = 10000;

QString addressOf(int a, int b)
{
    return QStringLiteral("127.0.%1.%2").arg(a).arg(b);
}

QByteArray loginOf(const QByteArray& password, int number)
{
    return "bench" + QByteArray::number(number) + ':' + password + ":PC" + QByteArray::number(number)
        + "\\user:0:1.0.4:1";
}

// The resident memory's peak since the last reset, in bytes, sampled on a thread of its own: the heap in use
// would miss what the host's threads take.
class MemorySampler
{
public:
    MemorySampler()
        : sampler([this] {
            while (isRunning) {
                const qint64 now = BenchMemory::residentBytes();
                qint64 seen = peak.load();
                while (now > seen && !peak.compare_exchange_weak(seen, now)) { }
                std::this_thread::sleep_for(std::chrono::milliseconds(samplerPeriodMs));
            }
        })
    { }
    ~MemorySampler()
    {
        isRunning = false;
        sampler.join();
    }
    void reset() { peak = BenchMemory::residentBytes(); }
    qint64 peakBytes() const { return peak.load(); }

private:
    std::atomic<bool> isRunning { true };
    std::atomic<qint64> peak { 0 };
    std::thread sampler;
};

// One connection of the bench from an address of its own, event-driven.
class Peer : public QObject
{
public:
    std::function<void(const packet32&)> onPacket;
    std::function<void()> onClosed;
    QTcpSocket socket;
    FrameCutter frames { peerMaxFrame };
    bool isReading = true;

    Peer()
    {
        connect(&socket, &QTcpSocket::readyRead, this, [this] {
            if (isReading)
                read();
        });
        connect(&socket, &QTcpSocket::disconnected, this, [this] {
            if (onClosed)
                onClosed();
        });
        connect(&socket, &QTcpSocket::errorOccurred, this, [this] {
            if (socket.state() == QAbstractSocket::UnconnectedState && onClosed)
                onClosed();
        });
    }

    // From `address` to the host on 127.0.0.1, or on ::1 from an IPv6 address.
    void open(const QString& address, quint16 port)
    {
        socket.abort();
        frames = FrameCutter(peerMaxFrame);
        const QHostAddress local(address);
        socket.bind(local);
        const bool isIPv6 = local.protocol() == QAbstractSocket::IPv6Protocol;
        socket.connectToHost(QHostAddress(isIPv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost), port);
    }
    // Takes over a connection accepted by the bench.
    void adopt(qintptr descriptor)
    {
        socket.abort();
        frames = FrameCutter(peerMaxFrame);
        socket.setSocketDescriptor(descriptor);
    }
    void send(const QByteArray& frame)
    {
        socket.write(frame);
        socket.flush();
    }

private:
    void read()
    {
        frames.append(socket.readAll());
        QByteArray body;
        while (frames.next(&body) == FrameCutter::Step::Frame) {
            packet32 packet;
            packet32::readBody(body, &packet, peerMaxFrame);
            if (onPacket)
                onPacket(packet);
        }
    }
};

// Runs the event loop until `isDone` holds or `ms` have passed.
template<typename Condition> bool runUntil(Condition isDone, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!isDone() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    return isDone();
}

void runFor(int ms)
{
    runUntil([] { return false; }, ms);
}

// A client from `address` logged in; null when the host did not let it in.
std::unique_ptr<Peer> loggedIn(const QString& address, quint16 port, int number)
{
    auto peer = std::make_unique<Peer>();
    bool isIn = false;
    peer->onPacket = [&](const packet32& packet) { isIn = isIn || packet.rcode == Enums::RC_Login; };
    QObject::connect(&peer->socket, &QTcpSocket::connected, peer.get(),
        [&peer, number] { peer->send(packet32::frame(packet32(Enums::RC_Login, 1, loginOf(bookKey, number)))); });
    peer->open(address, port);
    runUntil([&] { return isIn; }, userLoginGiveUpMs);
    QObject::disconnect(&peer->socket, &QTcpSocket::connected, peer.get(), nullptr);
    peer->onPacket = nullptr;
    return isIn ? std::move(peer) : nullptr;
}

double percentile(std::vector<qint64> values, double fraction)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return double(values[std::min(values.size() - 1, size_t(fraction * double(values.size() - 1) + 0.5))]);
}

bool makeBook(const QString& folder)
{
    QDir().mkpath(folder);
    const QString connection = QStringLiteral("bench-attacks");
    bool isMade = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), connection);
        db.setDatabaseName(BookFolder::databasePath(folder));
        isMade = bookDb::createTables(db) && bookDb::upgradeTables(db) && db.open() && bookDb::createFileTables(db);
        QSqlQuery query(db);
        isMade = isMade
            && query.exec(QStringLiteral("INSERT INTO tMain (parId, sequence, createTime, del, value, name, color, "
                                         "icon) VALUES (0, 1, 0, 0, 'Record 1', 'Key', '', '')"));
        QByteArray file(fileBytes, Qt::Uninitialized);
        QRandomGenerator(1).fillRange(reinterpret_cast<quint32*>(file.data()), fileBytes / int(sizeof(quint32)));
        query.prepare(QStringLiteral("INSERT INTO files (recId, fileTime, fileSize, fileName, fileExt, content) "
                                     "VALUES (1, 0, ?, 'big', 'bin', ?)"));
        query.addBindValue(fileBytes);
        query.addBindValue(file);
        isMade = isMade && query.exec();
    }
    QSqlDatabase::removeDatabase(connection);
    return isMade;
}

// ---- The phases

// Every phase says its aims here; main's exit code follows them.
BenchAims benchAims;

// The guesses a second once the first few have failed, from the times of the refusals since the start.
void printGuessRate(const std::vector<qint64>& refusals, qint64 runMs)
{
    const size_t counted = refusals.size() > size_t(freeGuesses) ? refusals.size() - size_t(freeGuesses) : 0;
    const qint64 countedMs = counted > 0 ? runMs - refusals[size_t(freeGuesses) - 1] : runMs;
    const double rate = double(counted) * msPerSecond / double(std::max<qint64>(countedMs, 1));
    std::printf("  guesses answered: %zu, after the first %d: %.1f a second\n", refusals.size(), freeGuesses, rate);
    benchAims.atMost(QStringLiteral("guesses a second after the first %1").arg(freeGuesses), rate, guessAim);
}

// Guesses from `guessConnections` connections, each from `addressFor(guess)` and opened again for its next
// guess as soon as the host lets it go.
void guessing(quint16 port, int seconds, const std::function<QString(int)>& addressFor)
{
    std::vector<qint64> refusals;
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<Peer>> guessers;
    int guess = 0;
    for (int i = 0; i < guessConnections; ++i) {
        guessers.push_back(std::make_unique<Peer>());
        Peer* peer = guessers.back().get();
        QObject::connect(&peer->socket, &QTcpSocket::connected, peer,
            [peer, &guess] { peer->send(packet32::frame(packet32(Enums::RC_Login, 1, loginOf("wrong", ++guess)))); });
        peer->onPacket = [&](const packet32& packet) {
            if (packet.rcode == Enums::RC_LoginRefused)
                refusals.push_back(clock.elapsed());
        };
        peer->onClosed = [peer, port, &guess, &addressFor] {
            QTimer::singleShot(0, peer, [peer, port, &guess, &addressFor] { peer->open(addressFor(guess), port); });
        };
        peer->open(addressFor(guess), port);
    }
    runFor(seconds * msPerSecond);
    guessers.clear();
    printGuessRate(refusals, clock.elapsed());
}

// The address of fd02::/64 for the guess with that number.
QString networkAddressOf(int guess)
{
    Q_IPV6ADDR address = QHostAddress(QString::fromLatin1(guessNetwork)).toIPv6Address();
    const quint32 host = quint32(guess) + 1u;
    for (int i = 0; i < 4; ++i)
        address.c[15 - i] = quint8(host >> (8 * i));
    return QHostAddress(address).toString();
}

// Whether this computer reaches itself from addresses of fd02::/64.
bool isNetworkRouted()
{
    QTcpServer listener;
    QTcpSocket from;
    if (!listener.listen(QHostAddress::LocalHostIPv6) || !from.bind(QHostAddress(networkAddressOf(0))))
        return false;
    from.connectToHost(QHostAddress::LocalHostIPv6, listener.serverPort());
    return from.waitForConnected(msPerSecond);
}

// The relay as the host's peer: it takes the registration, answers the heartbeat and, once registered, hands the
// host the logins of `guessConnections` clients at a time, each named by `keyOf` (its number), the next as soon
// as the host refuses one.
class GuessingRelay : public QTcpServer
{
public:
    explicit GuessingRelay(std::function<QString(int)> keyOf) : keyOf(std::move(keyOf))
    {
        listen(QHostAddress::LocalHost);
        clock.start();
        host.onPacket = [this](const packet32& packet) { take(packet); };
    }

    std::vector<qint64> refusals;
    bool isRegistered = false;
    QElapsedTimer clock;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // A search after a lost connection starts again; only the latest connection is the host.
        host.adopt(descriptor);
    }

private:
    void take(const packet32& packet)
    {
        switch (packet.rcode) {
        case Enums::RC_MidProbe:
            host.send(packet32::frame(packet32(Enums::RC_MidProbe, 0, 0, QString(), "1")));
            break;
        case Enums::RC_MidRegister:
            host.send(packet32::frame(packet32(Enums::RC_MidRegister, 0, 0, QString(), "{}")));
            isRegistered = true;
            clock.start();
            for (int i = 0; i < guessConnections; ++i)
                guessAgain();
            break;
        case Enums::RC_MidHeartbeat:
            host.send(packet32::frame(packet32(Enums::RC_MidHeartbeat, 0, 0, QString(), packet.content)));
            break;
        case Enums::RC_MidToClient:
            if (packet.rcode2 == Enums::RC_LoginRefused) {
                refusals.push_back(clock.elapsed());
                guessAgain();
            }
            break;
        default:
            break;
        }
    }

    void guessAgain()
    {
        ++guesses;
        host.send(packet32::frame(
            packet32(Enums::RC_MidFromClient, Enums::RC_Login, 1, keyOf(guesses), loginOf("wrong", guesses))));
    }

    std::function<QString(int)> keyOf;
    Peer host;
    int guesses = 0;
};

void flood(quint16 port, int seconds)
{
    std::vector<std::unique_ptr<Peer>> flooders;
    int reopened = 0;
    for (int a = 0; a < floodAddresses; ++a) {
        const QString address = addressOf(1 + a / 250, 1 + a % 250);
        for (int i = 0; i < floodPerAddress; ++i) {
            flooders.push_back(std::make_unique<Peer>());
            Peer* peer = flooders.back().get();
            peer->onClosed = [peer, address, port, &reopened] {
                ++reopened;
                QTimer::singleShot(floodReopenMs, peer, [peer, address, port] { peer->open(address, port); });
            };
            peer->open(address, port);
        }
    }
    // The flood takes hold first.
    runFor(seconds * msPerSecond / 2);
    std::vector<qint64> logins;
    int givenUp = 0;
    for (int i = 0; i < userLogins; ++i) {
        QElapsedTimer clock;
        clock.start();
        bool isIn = false;
        // A user whose connection is closed before the reply tries again at once, as a person would.
        while (!isIn && clock.elapsed() < userLoginGiveUpMs)
            isIn = loggedIn(addressOf(20, 1 + i), port, i) != nullptr;
        if (isIn)
            logins.push_back(clock.elapsed());
        else
            ++givenUp;
        runFor(userLoginSpacingMs);
    }
    const int floodOpen = int(std::count_if(flooders.begin(), flooders.end(),
        [](const auto& peer) { return peer->socket.state() == QAbstractSocket::ConnectedState; }));
    flooders.clear();
    std::printf("flood of %d connections from %d addresses that never log in\n", floodAddresses * floodPerAddress,
        floodAddresses);
    std::printf("  closed by the host and opened again: %d; open at the end: %d\n", reopened, floodOpen);
    std::printf("  a user from another address logs in: p50 %.0f ms, max %.0f ms, gave up after %d s: %d of %d\n",
        percentile(logins, 0.5), percentile(logins, 1.0), userLoginGiveUpMs / msPerSecond, givenUp, userLogins);
    benchAims.check(givenUp == 0 && percentile(logins, 1.0) < userLoginAimMs,
        QStringLiteral("every user from another address logged in during the flood under %1 ms")
            .arg(userLoginAimMs, 0, 'f', 0));
}

// The answer times of `probe`'s record requests, one after another.
std::vector<qint64> probeAnswers(Peer& probe, quint8* number, const std::function<bool()>& isDone)
{
    std::vector<qint64> times;
    QElapsedTimer clock;
    bool isAnswered = false;
    probe.onPacket = [&](const packet32& packet) { isAnswered = isAnswered || packet.rcode == Enums::RC_GetRecord; };
    for (int i = 0; i < probeRequests && !isDone(); ++i) {
        isAnswered = false;
        *number = *number > 250 ? 1 : *number + 1;
        clock.start();
        probe.send(packet32::frame(packet32(Enums::RC_GetRecord, *number, "1")));
        if (runUntil([&] { return isAnswered; }, userLoginGiveUpMs))
            times.push_back(clock.elapsed());
    }
    probe.onPacket = nullptr;
    return times;
}

void contentBombs(quint16 port, MemorySampler& memory)
{
    QByteArray bomb;
    {
        const QByteArray zeros(bombBytes, '\0');
        bomb = packet32::compressContent(zeros);
    }
    auto bomber = loggedIn(addressOf(30, 1), port, 1);
    auto probe = loggedIn(addressOf(30, 2), port, 2);
    if (!bomber || !probe) {
        benchAims.check(false, QStringLiteral("content bombs measured: the clients could not log in"));
        return;
    }
    quint8 number = 0;
    const std::vector<qint64> quiet = probeAnswers(*probe, &number, [] { return false; });
    int bombsAnswered = 0;
    bool isBomberClosed = false;
    bomber->onPacket = [&](const packet32& packet) { bombsAnswered += packet.rcode == Enums::RC_GetRecord ? 1 : 0; };
    bomber->onClosed = [&] { isBomberClosed = true; };
    const qint64 before = BenchMemory::residentBytes();
    memory.reset();
    for (int i = 0; i < bombs; ++i)
        bomber->send(packet32::frameOfCompressed(Enums::RC_GetRecord, 0, quint8(100 + i), QString(), bomb));
    const auto isOver = [&] { return isBomberClosed || bombsAnswered == bombs; };
    const std::vector<qint64> meanwhile = probeAnswers(*probe, &number, isOver);
    runUntil(isOver, bombPhaseLimitMs);
    runFor(settleMs);
    const double peakMiB = double(memory.peakBytes() - before) / BenchMemory::bytesPerMiB;
    const double aimMiB = bombAimShare * double(HostOptions::defaultMaxFrameMiB);
    std::printf("%d content bombs of %d MiB from a logged-in client, %d KiB each on the wire\n", bombs,
        int(bombBytes / bytesPerMiB), int(bomb.size() / bytesPerKiB));
    std::printf("  peak resident memory above the %.0f MiB before: %.0f MiB; bombs answered %d, bomber closed: %s\n",
        double(before) / BenchMemory::bytesPerMiB, peakMiB, bombsAnswered, isBomberClosed ? "yes" : "no");
    benchAims.atMost(QStringLiteral("peak memory under the bombs, MiB"), peakMiB, aimMiB);
    std::printf("  another client's answers: before p50 %.0f max %.0f ms, meanwhile p50 %.0f max %.0f ms (%zu)\n",
        percentile(quiet, 0.5), percentile(quiet, 1.0), percentile(meanwhile, 0.5), percentile(meanwhile, 1.0),
        meanwhile.size());
}

void nonReader(quint16 port, BenchHostRun::Host& host, MemorySampler& memory)
{
    runFor(settleMs);
    const qint64 before = BenchMemory::residentBytes();
    auto reader = loggedIn(addressOf(40, 1), port, 1);
    if (!reader) {
        std::printf("a client that never reads: it could not log in\n");
        return;
    }
    memory.reset();
    reader->isReading = false;
    reader->socket.setReadBufferSize(readerReadBuffer);
    for (int i = 1; i <= readerRequests; ++i)
        reader->send(
            packet32::frame(packet32(Enums::RC_GetFile, quint8(i % 250 + 1), R"({"recId":1,"fileName":"big"})")));
    QElapsedTimer clock;
    clock.start();
    const bool isClosedByHost = runUntil([&] { return host.host->snapshot().lanClients.isEmpty(); }, readerWatchMs);
    const qint64 closedMs = clock.elapsed();
    const qint64 under = memory.peakBytes();
    reader.reset();
    runUntil([&] { return host.host->snapshot().lanClients.isEmpty(); }, readerWatchMs);
    runFor(settleMs);
    const qint64 after = BenchMemory::residentBytes();

    std::printf(
        "a client that never reads: %d requests for a file of %d MiB\n", readerRequests, int(fileBytes / bytesPerMiB));
    std::printf(
        "  resident memory: before %.0f MiB, while it is connected up to %.0f MiB, after it has gone %.0f MiB\n",
        double(before) / BenchMemory::bytesPerMiB, double(under) / BenchMemory::bytesPerMiB,
        double(after) / BenchMemory::bytesPerMiB);
    if (isClosedByHost)
        std::printf("  closed by the host after %.1f s\n", double(closedMs) / msPerSecond);
    else
        std::printf("  still connected after %d s\n", readerWatchMs / msPerSecond);
}

// Key guessing from one IPv6 /64, on the local network and through the relay.
bool guessingFromOneNetwork(const HostOptions& shipped, int seconds)
{
    HostOptions options = shipped;
    options.listenAddress = QHostAddress::LocalHostIPv6;
    BenchHostRun::Host host;
    std::printf("key guessing from one IPv6 /64 (%s), %d connections, %d s each\n",
        qPrintable(PeerAddress::networkText(QHostAddress(QString::fromLatin1(guessNetwork)))), guessConnections,
        seconds);
    if (!isNetworkRouted()) {
        std::printf("  on the local network: not measured, this computer does not route fd02::/64 to itself\n");
    } else if (!host.start(QString::fromLatin1(bookName), QString::fromLatin1(bookKey), options)) {
        std::printf("the host did not start serving\n");
        return false;
    } else {
        std::printf("  on the local network, a fresh address for every guess:\n");
        guessing(host.port, seconds, networkAddressOf);
        host.stop();
    }
    const QHostAddress one(QString::fromLatin1(guessNetwork));
    const auto portOf = [](int guess) { return quint16(firstChosenPort + guess % chosenPorts); };
    // As our relay names a client, and in the bare form of older relays.
    const auto keyOf = [](const QHostAddress& address, quint16 port, int guess, bool isBare) -> QString {
        const QString endpoint = isBare ? QStringLiteral("%1:%2").arg(address.toString()).arg(port)
                                        : PeerAddress::endpointText(address, port);
        return endpoint + QStringLiteral("#%1").arg(guess);
    };
    std::vector<std::pair<QString, std::function<QString(int)>>> cases;
    for (const bool isBare : { false, true }) {
        const QString form = isBare ? QStringLiteral(", in the bare form of older relays") : QString();
        cases.emplace_back(QStringLiteral("one address, chosen four-digit ports") + form,
            [=](int guess) { return keyOf(one, portOf(guess), guess, isBare); });
        cases.emplace_back(QStringLiteral("a fresh address for every guess") + form,
            [=](int guess) { return keyOf(QHostAddress(networkAddressOf(guess)), portOf(guess), guess, isBare); });
    }
    for (const auto& relayCase : cases) {
        GuessingRelay relay(relayCase.second);
        HostOptions throughRelay = shipped;
        throughRelay.relays = RelayRoute(QStringList { QStringLiteral("127.0.0.1") }, {}, relay.serverPort());
        BenchHostRun::Host relayed;
        if (!relayed.start(QString::fromLatin1(bookName), QString::fromLatin1(bookKey), throughRelay)) {
            std::printf("the host did not start serving\n");
            return false;
        }
        runUntil([&] { return relay.isRegistered; }, startWaitMs);
        std::printf("  through the relay, %s:\n", qPrintable(relayCase.first));
        if (!relay.isRegistered)
            std::printf("  the host did not register\n");
        else
            runFor(seconds * msPerSecond);
        printGuessRate(relay.refusals, relay.clock.elapsed());
        relayed.stop();
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int seconds = args.size() > 1 ? args.at(1).toInt() : defaultSeconds;
    const int pauseMs = args.size() > 2 ? args.at(2).toInt() : defaultPauseMs;
    // The flood's connections and the host's ends of them share this process.
    rlimit files {};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    QTemporaryDir program;
    qputenv("PELVANOR_PROGRAM_DIR", program.path().toUtf8());
    Logger::setTraceFolder(program.path());
    registerKSqliteDriver();
    if (!makeBook(QDir(program.path()).filePath(BookFolder::booksFolder + QLatin1Char('/') + bookName))) {
        std::printf("cannot make the book\n");
        return 1;
    }
    HostOptions options;
    options.pauseMs = pauseMs;
    options.listenAddress = QHostAddress::LocalHost;
    std::printf("book host under hostile peers on the loopback range, shipped limits, pause %d ms\n", pauseMs);
    MemorySampler memory;
    const auto run = [&](const std::function<void(BenchHostRun::Host&)>& phase) {
        BenchHostRun::Host host;
        if (!host.start(QString::fromLatin1(bookName), QString::fromLatin1(bookKey), options)) {
            std::printf("the host did not start serving\n");
            return false;
        }
        phase(host);
        const qint64 stopMs = host.stop();
        std::printf("  the host's stop took %lld ms\n", static_cast<long long>(stopMs));
        return true;
    };
    const bool isRun = run([&](BenchHostRun::Host& host) {
        std::printf("key guessing from one address, %d connections, %d s\n", guessConnections, seconds);
        guessing(host.port, seconds, [](int) { return addressOf(0, 2); });
    }) && guessingFromOneNetwork(options, seconds)
        && run([&](BenchHostRun::Host& host) { flood(host.port, seconds); })
        && run([&](BenchHostRun::Host& host) { contentBombs(host.port, memory); })
        && run([&](BenchHostRun::Host& host) { nonReader(host.port, host, memory); });
    if (!isRun)
        return 1;
    return benchAims.exitCode();
}
