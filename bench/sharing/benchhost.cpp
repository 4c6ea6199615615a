// A book host under load: 100 clients log in at once on 127.0.0.1, then each sends 100 mixed requests one
// after another, as the client thread does (the next once the answer has come). Prints the receipt and answer
// latencies (percentiles), the requests whose receipt or answer came later than a client waits for it, the
// requests never answered, and the resident memory of the process before the host starts, while it serves
// and after it has stopped. The pause before each request is a parameter, so that a run ends in seconds.
//
//   benchHost [pause ms] [clients] [requests per client]   (defaults: 50 100 100; the shipped pause is 999)
#include "bench/support/benchmemory.h"
#include "benchhostrun.h"
#include "bookstore/bookdb.h"
#include "bookstore/bookfolder.h"
#include "bookstore/logger.h"
#include "sharing/dbmanager.h"
#include "sharing/frame/framecutter.h"
#include "sharing/frame/packet32.h"
#include "storage/ksqlitedriver.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {
constexpr int defaultPauseMs = 50;
constexpr qint64 bytesPerKiB = 1024;
constexpr int defaultClients = 100;
constexpr int defaultRequests = 100;
constexpr int bookRecords = 2000;
constexpr int topLevelRecords = 100;
// What the client thread waits: 2 x 5 s for a receipt, then 2 x 10 s for the answer.
constexpr qint64 receiptLimitMs = 10000;
constexpr qint64 answerLimitMs = 20000;
// What a receipt should take at most, so that no client resends for want of one.
constexpr qint64 receiptAimMs = 100;
// The whole run is given up after this, whatever is still outstanding.
constexpr int runLimitMs = 600000;
constexpr int connectWaitMs = 10000;
constexpr quint32 clientMaxFrame = 64u * 1024u * 1024u;
// Offsets in a frame body: the signature, then the packet number and the code.
constexpr int clientPNOffset = 3;
constexpr int rcodeOffset = 4;
constexpr int headerSize = 6;
const char* const bookName = "Bench";
const char* const bookKey = "bench-key";

bool makeBook(const QString& folder)
{
    QDir().mkpath(folder);
    const QString connection = QStringLiteral("bench-maker");
    bool isMade = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), connection);
        db.setDatabaseName(BookFolder::databasePath(folder));
        isMade = bookDb::createTables(db) && bookDb::upgradeTables(db) && db.open();
        QSqlQuery query(db);
        isMade = isMade && db.transaction();
        query.prepare(QStringLiteral("INSERT INTO tMain (parId, sequence, createTime, del, value, name, color, icon) "
                                     "VALUES (?, ?, 0, 0, ?, 'Key', '', '')"));
        for (int i = 1; isMade && i <= bookRecords; ++i) {
            query.addBindValue(i <= topLevelRecords ? 0 : 1 + i % topLevelRecords);
            query.addBindValue(i);
            query.addBindValue(QStringLiteral("Record %1 alpha%2").arg(i).arg(i % 97));
            isMade = query.exec();
        }
        isMade = isMade && db.commit();
    }
    QSqlDatabase::removeDatabase(connection);
    return isMade;
}

// The mixed requests: reads of the tree, records, tags and templates, a filter, and writes.
struct Mix
{
    qint8 code;
    QByteArray payload;
};

QByteArray payloadOf(qint8 code, int client, int index)
{
    const int record = 1 + (client * 31 + index * 7) % bookRecords;
    switch (code) {
    case Enums::RC_GetTree:
        return "false";
    case Enums::RC_GetRecord:
        return QByteArray::number(record);
    case Enums::RC_Filter:
        return R"({"string":{"logic":0,"value":"alpha)" + QByteArray::number(index % 97) + "\"}}";
    case Enums::RC_AddRecord:
        return R"({"parentId":)" + QByteArray::number(1 + client % topLevelRecords) + R"(,"prevSeq":0})";
    case Enums::RC_SaveRecord:
        return R"({"recId":")" + QByteArray::number(record) + R"(","s0_1":"Saved by )" + QByteArray::number(client)
            + "\"}";
    case Enums::RC_Bookmark:
        return R"({"recId":)" + QByteArray::number(record) + R"(,"set":)" + (index % 2 ? "true" : "false") + "}";
    default:
        return QByteArray();
    }
}

const qint8 mixCodes[]
    = { Enums::RC_GetRecord, Enums::RC_GetTree, Enums::RC_Filter, Enums::RC_GetTags, Enums::RC_GetRecord,
          Enums::RC_AddRecord, Enums::RC_SaveRecord, Enums::RC_Bookmark, Enums::RC_GetTemplates, Enums::RC_GetRecord };

struct Timing
{
    qint64 sentMs = -1;
    qint64 receiptMs = -1;
    qint64 answerMs = -1;
};

// One client on its own connection, driven by the main thread's event loop.
class BenchClient
{
public:
    BenchClient(int number, int requests, QElapsedTimer* clock, std::function<void()> done)
        : timings(size_t(requests)), number(number), clock(clock), done(std::move(done)), frames(clientMaxFrame)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { read(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] { finish(); });
    }

    void start(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(connectWaitMs)) {
            finish();
            return;
        }
        const QByteArray login = QByteArray("bench") + QByteArray::number(number) + ':' + bookKey + ":PC"
            + QByteArray::number(number) + "\\user:0:1.0.4:1";
        socket.write(packet32::frame(packet32(Enums::RC_Login, 1, login)));
        socket.flush();
    }

    std::vector<Timing> timings;
    int answered = 0;
    bool isLoggedIn = false;

private:
    void sendNext()
    {
        if (next >= int(timings.size())) {
            finish();
            return;
        }
        const qint8 code = mixCodes[(number + next) % (sizeof mixCodes / sizeof mixCodes[0])];
        awaited = code;
        // Packet numbers run 1 to 251, as the client thread numbers them.
        packetNumber = packetNumber > 250 ? 1 : packetNumber + 1;
        timings[size_t(next)].sentMs = clock->elapsed();
        socket.write(packet32::frame(packet32(code, packetNumber, payloadOf(code, number, next))));
        socket.flush();
    }

    void read()
    {
        frames.append(socket.readAll());
        QByteArray body;
        while (frames.next(&body) == FrameCutter::Step::Frame) {
            // Only the codes and the number are read: decompressing every answer here would hold up this
            // thread's other clients and be counted against the host.
            if (body.size() < headerSize)
                continue;
            packet32 packet;
            packet.clientPN = quint8(body.at(clientPNOffset));
            packet.rcode = qint8(body.at(rcodeOffset));
            const qint64 now = clock->elapsed();
            if (!isLoggedIn) {
                isLoggedIn = packet.rcode == Enums::RC_Login;
                if (isLoggedIn)
                    sendNext();
                continue;
            }
            if (next >= int(timings.size()))
                continue;
            Timing& timing = timings[size_t(next)];
            if (packet.rcode == Enums::RC_Received) {
                if (timing.receiptMs < 0)
                    timing.receiptMs = now;
            } else if (packet.rcode == awaited && packet.clientPN == packetNumber) {
                timing.answerMs = now;
                ++answered;
                ++next;
                sendNext();
            }
        }
    }

    void finish()
    {
        if (isDone)
            return;
        isDone = true;
        if (socket.state() == QAbstractSocket::ConnectedState) {
            socket.write(packet32::frame(packet32(Enums::RC_ClientGoodbye, 0, QByteArray())));
            socket.flush();
        }
        done();
    }

    int number;
    QElapsedTimer* clock;
    std::function<void()> done;
    QTcpSocket socket;
    FrameCutter frames;
    int next = 0;
    qint8 awaited = 0;
    quint8 packetNumber = 0;
    bool isDone = false;
};

qint64 residentKiB()
{
    return BenchMemory::residentBytes() / bytesPerKiB;
}

double percentile(std::vector<qint64> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(fraction * double(values.size() - 1) + 0.5));
    return double(values[index]);
}

void printLatencies(const char* name, const std::vector<qint64>& values)
{
    std::printf("  %-22s p50 %6.0f  p90 %6.0f  p99 %6.0f  max %6.0f ms  (%zu)\n", name, percentile(values, 0.5),
        percentile(values, 0.9), percentile(values, 0.99), percentile(values, 1.0), values.size());
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int pauseMs = args.size() > 1 ? args.at(1).toInt() : defaultPauseMs;
    const int clientCount = args.size() > 2 ? args.at(2).toInt() : defaultClients;
    const int requestCount = args.size() > 3 ? args.at(3).toInt() : defaultRequests;

    QTemporaryDir program;
    qputenv("PELVANOR_PROGRAM_DIR", program.path().toUtf8());
    Logger::setTraceFolder(program.path());
    registerKSqliteDriver();
    const QString bookFolder = QDir(program.path()).filePath(BookFolder::booksFolder + QLatin1Char('/') + bookName);
    if (!makeBook(bookFolder)) {
        std::printf("cannot make the book in %s\n", qPrintable(bookFolder));
        return 1;
    }

    const qint64 memoryBefore = residentKiB();
    HostOptions options;
    options.pauseMs = pauseMs;
    options.listenAddress = QHostAddress::LocalHost;
    // All clients come from one address at once.
    options.maxPendingLogins = clientCount;
    options.maxPendingLoginsPerAddress = clientCount;
    BenchHostRun::Host host;
    if (!host.start(QString::fromLatin1(bookName), QString::fromLatin1(bookKey), options)) {
        std::printf("the host did not start serving\n");
        return 1;
    }
    const quint16 port = host.port;

    QElapsedTimer clock;
    clock.start();
    int finishedClients = 0;
    qint64 memoryServing = 0;
    std::vector<std::unique_ptr<BenchClient>> clients;
    for (int i = 0; i < clientCount; ++i) {
        clients.push_back(std::make_unique<BenchClient>(i, requestCount, &clock, [&] {
            memoryServing = std::max(memoryServing, residentKiB());
            if (++finishedClients == clientCount)
                app.quit();
        }));
    }
    for (auto& client : clients)
        client->start(port);
    QTimer::singleShot(runLimitMs, &app, &QCoreApplication::quit);
    if (finishedClients < clientCount)
        app.exec();
    const qint64 runMs = clock.elapsed();
    const int loggedIn
        = int(std::count_if(clients.begin(), clients.end(), [](const auto& c) { return c->isLoggedIn; }));

    std::vector<qint64> receipts;
    std::vector<qint64> answers;
    int lost = 0;
    int lateReceipts = 0;
    int lateAnswers = 0;
    for (const auto& client : clients) {
        for (const Timing& timing : client->timings) {
            if (timing.answerMs < 0) {
                ++lost;
                continue;
            }
            if (timing.receiptMs >= 0) {
                receipts.push_back(timing.receiptMs - timing.sentMs);
                lateReceipts += timing.receiptMs - timing.sentMs > receiptLimitMs ? 1 : 0;
                lateAnswers += timing.answerMs - timing.receiptMs > answerLimitMs ? 1 : 0;
            }
            answers.push_back(timing.answerMs - timing.sentMs);
        }
    }
    clients.clear();

    host.stop();
    const qint64 memoryAfter = residentKiB();

    std::printf("book host: %d clients x %d mixed requests on 127.0.0.1, pause %d ms (shipped: %d ms)\n", clientCount,
        requestCount, pauseMs, HostOptions::defaultPauseMs);
    std::printf("  logged in %d of %d, run %.1f s, %.0f requests/s\n", loggedIn, clientCount, double(runMs) / 1000.0,
        double(answers.size()) * 1000.0 / double(std::max<qint64>(runMs, 1)));
    printLatencies("receipt after sending", receipts);
    printLatencies("answer after sending", answers);
    std::printf("  receipts over %lld ms: %zu\n", static_cast<long long>(receiptAimMs),
        size_t(std::count_if(receipts.begin(), receipts.end(), [](qint64 ms) { return ms > receiptAimMs; })));
    std::printf("  receipts beyond %lld ms: %d, answers beyond %lld ms after the receipt: %d\n",
        static_cast<long long>(receiptLimitMs), lateReceipts, static_cast<long long>(answerLimitMs), lateAnswers);
    std::printf("  requests lost: %d (must be 0)\n", lost);
    std::printf("  resident memory: before %lld KiB, serving up to %lld KiB, after the stop %lld KiB\n",
        static_cast<long long>(memoryBefore), static_cast<long long>(memoryServing),
        static_cast<long long>(memoryAfter));
    return lost == 0 ? 0 : 2;
}
