// Times a network book of 10,000 records in the real main window with every part the program registers: opened as
// its book button opens it, on both roads of a network book (the local network, and through the relay), beside the
// same book opened in-process; and a save of the record editor, from the click on Save to the new text shown in
// the window's own tree and to the record shown again in its pane. The host serves the book on a thread of this
// process on 127.0.0.1, with the pause before each request that it ships with, and the client thread finds it
// through the relay program, run on 127.0.0.1 as a group of users runs it. The relay road is timed twice: with no
// local address of the host to try, and as an outside user meets it, past the host's office address, which he
// cannot reach (a second host of a copy of the book reports only an address of 127.0.0.2 whose queue of incoming
// connections is full, so that the system drops every connection asked of it; the road is skipped, saying so,
// where no such address can be made). Every road prints its steps, each the median of the rounds with its range:
// the relay's answer to the lookup, the login, and for each request that the opened form sends in turn (tree,
// templates, record) the wait for its answer, of which the host's pause is part, and the form's work on it.
// Checks that every road shows the same tree and that every save is shown and reaches the book, and says
// "results differ" with a non-zero exit code when not; an aim it prints and misses is said and fails it too.
//
//   benchNetworkBook [rounds] [--pause ms]    (default 5 rounds; the host's pause as it ships, 999 ms)
#include "app/windowparts.h"
#include "bench/support/benchanswers.h"
#include "bench/support/benchbook.h"
#include "bench/support/benchbookfile.h"
#include "bench/support/benchcheck.h"
#include "bench/support/benchevents.h"
#include "bench/support/benchspread.h"
#include "bookstore/bookdb.h"
#include "bookstore/bookfolder.h"
#include "bookstore/germ.h"
#include "bookstore/logger.h"
#include "bookstore/secretkeeper.h"
#include "sharing/dbmanager.h"
#include "sharing/frame/packet32.h"
#include "sharing/netthread.h"
#include "shell/booksession.h"
#include "shell/mainwindow.h"
#include "shell/mainwindowparts.h"
#include "shell/translator.h"
#include "shell/usefulfunctions.h"
#include "storage/ksqlitedriver.h"
#include "workspace/editrecorddlg.h"
#include "workspace/formbook.h"
#include "workspace/smartframe.h"
#include "workspace/smarttree.h"
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {
const QString benchNetBook = QStringLiteral("Net");
const QString benchOwnBook = QStringLiteral("Own");
// The copy of the network book whose host reports only an office address that an outside user cannot reach.
const QString benchFarBook = QStringLiteral("Far");
const QString benchUnreachableAddress = QStringLiteral("127.0.0.2");
const QString benchKey = QStringLiteral("bench-key");
const char benchProgramFolderVariable[] = "PELVANOR_PROGRAM_DIR";
const char benchBookConnection[] = "bench-network-book";
constexpr int benchRecords = 10000;
constexpr int benchDefaultRounds = 5;
constexpr int benchWindowWidth = 1100;
constexpr int benchWindowHeight = 750;
constexpr int benchSettleMs = 300;
constexpr int benchWaitMs = 60000;
constexpr int benchRelayProbeMs = 100;
// The record the saves change.
constexpr int benchSavedRecord = 7;
// The aims: a network book on the local network open within twice the in-process time and half a second, a save
// shown within 0.3 s.
constexpr double benchOpenFactor = 2.0;
constexpr double benchOpenExtraMs = 500;
constexpr double benchSaveAimMs = 300;
// The relay road past an office address that cannot be reached within this of the road with no local address.
constexpr double benchPastLanAimMs = 300;
// The requests an open waits for in turn (tree, templates, record) and a save (the save), each behind the host's pause.
constexpr int benchOpenRequests = 3;
constexpr int benchSaveRequests = 1;
// How long a connection to the unreachable address is given to show that it is dropped.
constexpr int benchDropProbeMs = 300;
// Connections that fill the unreachable address's queue: its listen backlog of 0 holds one, the rest wait.
constexpr int benchQueueFillers = 3;

enum class Road { InProcess, LocalNetwork, Relay, PastLan };

QString roadName(Road road)
{
    switch (road) {
    case Road::InProcess:
        return QStringLiteral("in-process");
    case Road::LocalNetwork:
        return QStringLiteral("local network");
    case Road::Relay:
        return QStringLiteral("relay");
    case Road::PastLan:
        return QStringLiteral("relay past LAN");
    }
    return QString();
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Runs the event loop until `isMet` holds or `ms` have passed; whether it holds.
bool waitUntil(const std::function<bool()>& isMet, int ms = benchWaitMs)
{
    if (isMet())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    const qint64 end = nowMs() + ms;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (isMet() || nowMs() > end)
            loop.quit();
    });
    poll.start();
    loop.exec();
    return isMet();
}

// The first records of the benchmark book (their parents come before them), as a network book and as a
// personal one.
bool makeBooks(const QString& books)
{
    const QString net = BenchBookFile::path(books, benchNetBook);
    const QString own = BenchBookFile::path(books, benchOwnBook);
    QDir().mkpath(QFileInfo(net).path());
    QDir().mkpath(QFileInfo(own).path());
    QStringList cut { QStringLiteral("DELETE FROM tMain WHERE id > %1").arg(benchRecords),
        QStringLiteral("DELETE FROM tBookmarks WHERE recId > %1").arg(benchRecords) };
    for (const char* table : { "tString", "tText", "tNumber", "tDateTime", "tLink", "tTags", "tEvent" })
        cut << QStringLiteral("DELETE FROM %1 WHERE recId > %2").arg(table).arg(benchRecords);
    cut << QStringLiteral("VACUUM");
    const QString far = BenchBookFile::path(books, benchFarBook);
    QDir().mkpath(QFileInfo(far).path());
    if (!BenchBook::generate(net) || !BenchBookFile::run(net, cut) || !QFile::copy(net, own) || !QFile::copy(net, far))
        return false;
    for (const QString& name : { benchNetBook, benchFarBook }) {
        QSettings ini(BookFolder::settingsPath(QDir(books).filePath(name)), QSettings::IniFormat);
        ini.setValue(BookFolder::PropertyKey::Type, int(BookFolder::BookKind::Network));
        ini.setValue(BookFolder::PropertyKey::Key, SecretKeeper::protect(benchKey));
    }
    return true;
}

// What the host does for an answer beside its pause, on the book's file before the host holds it: the tree
// answer built by the executor, its content compressed as every frame's is, and the book's active events read
// again, as the host publishes them for the reminders after a request that may have changed them.
struct HostWork
{
    double treeMs = 0;
    double compressMs = 0;
    double eventsMs = 0;
    int treeBytes = 0;
    int compressedBytes = 0;

    bool measure(const QString& path, int rounds)
    {
        std::vector<double> tree;
        std::vector<double> compress;
        std::vector<double> events;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), QLatin1String(benchBookConnection));
            db.setDatabaseName(path);
            if (!db.open())
                return false;
            BenchReceiver receiver;
            Germ germ(&receiver);
            germ.setDatabase(benchNetBook, &db);
            for (int round = 0; round <= rounds; ++round) {
                qint64 start = nowMs();
                germ.execute(Enums::RC_GetTree, QByteArrayLiteral("false"), QStringLiteral("bench"), 1);
                const double treeTime = double(nowMs() - start);
                const QByteArray content = receiver.last.toUtf8();
                start = nowMs();
                const QByteArray compressed = packet32::compressContent(content);
                const double compressTime = double(nowMs() - start);
                start = nowMs();
                const QString held = bookDb::loadEvents(db, false);
                const double eventsTime = double(nowMs() - start);
                if (round == 0 || held.isEmpty())
                    continue;
                tree.push_back(treeTime);
                compress.push_back(compressTime);
                events.push_back(eventsTime);
                treeBytes = content.size();
                compressedBytes = compressed.size();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(QLatin1String(benchBookConnection));
        treeMs = BenchSpread::of(tree).median;
        compressMs = BenchSpread::of(compress).median;
        eventsMs = BenchSpread::of(events).median;
        return !tree.empty();
    }
};

// The relay program, as a group of users runs it, on a free port of 127.0.0.1.
struct RelayProcess
{
    QProcess process;
    quint16 port = 0;

    bool start()
    {
        {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost, 0))
                return false;
            port = probe.serverPort();
        }
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(PELVANOR_RELAY_PROGRAM),
            { QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                QString::number(port) });
        if (!process.waitForStarted(benchWaitMs))
            return false;
        // Listening once a connection is taken.
        return waitUntil([this] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            return socket.waitForConnected(benchRelayProbeMs);
        });
    }
    ~RelayProcess()
    {
        process.terminate();
        if (!process.waitForFinished(benchWaitMs))
            process.kill();
        process.waitForFinished(benchWaitMs);
    }
};

// The host of the network book, as the catalogue starts one: on its own thread, loaded, then working.
struct HostThread
{
    DBManager* host = nullptr;
    QThread* thread = new QThread;

    // Serves the book `name`, reporting `reported` as its only local address.
    bool start(const QString& name, const QHostAddress& reported, quint16 relayPort, int pauseMs)
    {
        bookOwn book;
        book.name = name;
        book.type = int(BookFolder::BookKind::Network);
        book.key = benchKey;
        book.inactivity = 60;
        HostOptions options;
        options.pauseMs = pauseMs;
        options.listenAddress = QHostAddress::LocalHost;
        options.relays = RelayRoute(QStringList { QStringLiteral("127.0.0.1") }, {}, relayPort);
        options.localAddresses = [reported] { return QList<QHostAddress> { reported }; };
        options.isLoopbackReported = true;
        host = new DBManager(book, int(book.storage), 0, 5, false, options);
        host->moveToThread(thread);
        bool isLoaded = false;
        bool isAnswered = false;
        QObject::connect(thread, &QThread::started, host, &DBManager::Load);
        QObject::connect(host, &DBManager::DbLoadFinished, qApp, [&](QString, bool loaded) {
            isLoaded = loaded;
            isAnswered = true;
        });
        QObject::connect(host, &DBManager::Finished, thread, &QThread::quit);
        QObject::connect(host, &DBManager::Finished, host, &QObject::deleteLater);
        thread->start();
        if (!waitUntil([&] { return isAnswered; }) || !isLoaded)
            return false;
        QMetaObject::invokeMethod(host, [target = host] { target->work(); });
        return waitUntil([this] { return host->snapshot().status == Enums::TS_Connected; });
    }
    quint16 lanPort() const { return host->snapshot().lanPort; }
    void stop()
    {
        if (!host)
            return;
        QMetaObject::invokeMethod(host, "preparingToDie", Qt::BlockingQueuedConnection);
        // The host's end quits its thread through this thread's loop.
        waitUntil([this] { return thread->isFinished(); });
        delete thread;
        host = nullptr;
    }
};

// An address of this computer at a port where the system drops every connection asked of it, as an outside user's
// network drops the packets to the host's office address: a listener whose queue of incoming connections (a
// backlog of 0) is full, so that nothing answers the connection's first packet.
struct UnreachableAddress
{
    int listener = -1;
    std::vector<std::unique_ptr<QTcpSocket>> fillers;

    // Whether the address drops connections at `port`; `why` says what failed when not.
    bool make(const QString& address, quint16 port, QString* why)
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in where {};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        where.sin_addr.s_addr = htonl(QHostAddress(address).toIPv4Address());
        if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0
            || ::listen(listener, 0) != 0) {
            *why = QStringLiteral("%1:%2 could not listen").arg(address).arg(port);
            return false;
        }
        for (int i = 0; i < benchQueueFillers; ++i) {
            fillers.push_back(std::make_unique<QTcpSocket>());
            fillers.back()->connectToHost(address, port);
        }
        QTcpSocket probe;
        probe.connectToHost(address, port);
        if (probe.waitForConnected(benchDropProbeMs)) {
            *why = QStringLiteral("%1:%2 took a connection beyond its queue").arg(address).arg(port);
            return false;
        }
        return true;
    }
    ~UnreachableAddress()
    {
        fillers.clear();
        if (listener >= 0)
            ::close(listener);
    }
};

// A catalogue that serves the network book in this process, as the real one does once its host runs.
class BenchCatalogue : public CataloguePage
{
public:
    explicit BenchCatalogue(QWidget* parent) : CataloguePage(parent) { }
    QString selectedEntryName() const override { return QString(); }
    void showCreateHint(QString) override { }
    bool isServerRunning(QString bookName) const override
    {
        return bookName == benchNetBook || bookName == benchFarBook;
    }
};

// What one open or save went through: the moment of each step, in ms since the click.
struct Steps
{
    std::map<QString, qint64> at;
    void mark(const QString& step, qint64 ms)
    {
        if (!at.count(step))
            at[step] = ms;
    }
    qint64 of(const QString& step) const { return at.count(step) ? at.at(step) : -1; }
};

// The client thread's trace lines since `since` (ms of the epoch), with their moments.
std::vector<std::pair<qint64, QString>> traceSince(const QString& traceFolder, const QString& book, qint64 since)
{
    std::vector<std::pair<qint64, QString>> lines;
    QFile file(QDir(traceFolder).filePath(book + QStringLiteral(".log")));
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    const QDate today = QDate::currentDate();
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // "dd.MM HH:mm:ss:zzz  text"
        const QTime time = QTime::fromString(line.mid(6, 12), QStringLiteral("HH:mm:ss:zzz"));
        if (!time.isValid())
            continue;
        const qint64 ms = QDateTime(today, time).toMSecsSinceEpoch();
        if (ms >= since)
            lines.emplace_back(ms, line.mid(20));
    }
    return lines;
}

struct Bench
{
    QString programFolder;
    QString books;
    QString traceFolder;
    Road road = Road::InProcess;
    std::unique_ptr<MainWindow> window;
    // The moments of the current open or save: the client thread's frames as the window gets them, the form's
    // requests as it sends them.
    qint64 clickMs = 0;
    Steps steps;

    formBook* form() const { return static_cast<formBook*>(window->bookForm()); }
    static QString bookOf(Road road)
    {
        return road == Road::InProcess ? benchOwnBook : road == Road::PastLan ? benchFarBook : benchNetBook;
    }

    void noteAnswer(const packet32& p)
    {
        const int code = p.rcode == Enums::RC_MidToClient ? p.rcode2 : p.rcode;
        steps.mark(QStringLiteral("answer %1").arg(code), nowMs() - clickMs);
    }

    void start()
    {
        window = std::make_unique<MainWindow>(nullptr);
        window->resize(benchWindowWidth, benchWindowHeight);
        window->show();
        QCoreApplication::processEvents();
        window->init(QString());
        BenchEvents::settle(benchSettleMs);
    }

    // From the click on the book's button to the record of the opened form painted in its pane.
    double open(Road onRoad, QStringList* rows)
    {
        if (!window->currentBook().isEmpty())
            window->closeBook(window->currentBook());
        // Each road in a client thread of its own, made as the first network book of a session makes it.
        window->closeNetThread(true);
        window->session->dropBookForm();
        Logger::setTraceFolder(traceFolder);
        road = onRoad;
        QFile::remove(QDir(traceFolder).filePath(bookOf(road) + QStringLiteral(".log")));
        BenchEvents::settle(benchSettleMs);
        steps = Steps();
        clickMs = nowMs();
        window->openBook(bookOf(road), -1, false);
        if (!form())
            return -1;
        QObject::connect(form(), &BookFormPage::RequestData, form(), [this](Enums::RCode code, QByteArray) {
            steps.mark(QStringLiteral("ask %1").arg(int(code)), nowMs() - clickMs);
        });
        const bool isShown = waitUntil([this] {
            return form()->fieldFrame->fields.contains(0) && form()->fieldFrame->recId == form()->currentRecordId
                && !form()->cover->isVisible();
        });
        form()->tree->viewport()->repaint();
        form()->fieldFrame->repaint();
        QCoreApplication::processEvents();
        const double ms = double(nowMs() - clickMs);
        steps.mark(QStringLiteral("shown"), qint64(ms));
        readTrace();
        if (rows)
            BenchBookFile::shownRows(form()->tree->model(), QModelIndex(), 0, rows);
        return isShown ? ms : -1;
    }

    void readTrace()
    {
        for (const auto& line : traceSince(traceFolder, bookOf(road), clickMs)) {
            const qint64 ms = line.first - clickMs;
            if (line.second.startsWith(QLatin1String("T tcpMidReadyRead 1")))
                steps.mark(QStringLiteral("relay answered"), ms);
            else if (line.second.startsWith(QLatin1String("lanIP:"))
                || line.second.startsWith(QLatin1String("/waitCode == receiveCode")))
                steps.mark(QStringLiteral("login answered"), ms);
        }
    }

    // The record's key text changed in the record editor: from the click on Save to the new text in the tree,
    // and to the record shown again in the pane.
    bool save(const QString& text, double* shownMs, double* paneMs)
    {
        if (!form() || !form()->gotoRecord(benchSavedRecord))
            return false;
        if (!waitUntil([this] {
                return form()->fieldFrame->recId == benchSavedRecord && form()->fieldFrame->fields.contains(0)
                    && !form()->cover->isVisible();
            }))
            return false;
        BenchEvents::settle(benchSettleMs);
        bool isSaved = false;
        MainWindow::setDialogAnswerer([&](QDialog* dialog) {
            auto* editor = qobject_cast<editRecordDlg*>(dialog);
            if (!editor)
                return int(QDialog::Accepted);
            auto* key = editor->findChild<QLineEdit*>(QStringLiteral("QLineEdit__1__0"));
            key->setText(text);
            smartTree* tree = form()->tree;
            steps = Steps();
            clickMs = nowMs();
            editor->findChild<QPushButton*>(QStringLiteral("ctrl_Save"))->click();
            isSaved = waitUntil(
                [&] { return !editor->isVisible() && tree->indexOf(benchSavedRecord).data().toString() == text; });
            tree->viewport()->repaint();
            *shownMs = double(nowMs() - clickMs);
            const bool isReloaded = waitUntil([this] {
                return form()->fieldFrame->recId == benchSavedRecord && !form()->cover->isVisible()
                    && (road == Road::InProcess || steps.of(QStringLiteral("answer 11")) >= 0);
            });
            form()->fieldFrame->repaint();
            *paneMs = double(nowMs() - clickMs);
            isSaved = isSaved && isReloaded;
            return int(QDialog::Accepted);
        });
        form()->editRecordClicked();
        MainWindow::setDialogAnswerer({});
        return isSaved;
    }
};

// The medians of the steps of a road's rounds, each as the time from the step before.
void printSteps(const QString& title, const std::vector<Steps>& rounds, const QList<QPair<QString, QString>>& order)
{
    std::printf("  %s\n", qPrintable(title));
    QString previous;
    for (const auto& step : order) {
        std::vector<double> spans;
        for (const Steps& round : rounds) {
            const qint64 from = previous.isEmpty() ? 0 : round.of(previous);
            const qint64 to = round.of(step.first);
            if (from >= 0 && to >= 0)
                spans.push_back(double(to - from));
        }
        if (spans.empty())
            continue;
        std::printf("    %-44s %s ms\n", qPrintable(step.second), qPrintable(BenchSpread::of(spans).text(0)));
        previous = step.first;
    }
}
} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList arguments = app.arguments();
    int pauseMs = HostOptions::defaultPauseMs;
    const int pauseAt = int(arguments.indexOf(QStringLiteral("--pause")));
    if (pauseAt > 0 && pauseAt + 1 < arguments.size()) {
        pauseMs = qMax(0, arguments.at(pauseAt + 1).toInt());
        arguments.erase(arguments.begin() + pauseAt, arguments.begin() + pauseAt + 2);
    }
    const int rounds = arguments.size() > 1 ? qMax(1, arguments.at(1).toInt()) : benchDefaultRounds;

    QTemporaryDir folder;
    Bench bench;
    bench.programFolder = folder.path();
    bench.books = QDir(folder.path()).filePath(BookFolder::booksFolder);
    bench.traceFolder = QDir(folder.path()).filePath(QStringLiteral("trace"));
    QDir().mkpath(bench.books);
    QDir().mkpath(bench.traceFolder);
    qputenv(benchProgramFolderVariable, folder.path().toUtf8());
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    SecretKeeper::setKeyFolder(QDir(folder.path()).filePath(QStringLiteral("secrets")));
    registerKSqliteDriver();
    if (!makeBooks(bench.books)) {
        std::printf("could not make the books\n");
        return 1;
    }
    Translator translator { QStringLiteral("en") };
    translator.load();
    usefulFunctions utility(nullptr);
    WindowParts::registerAll();
    MainWindowParts::catalogue = [](MainWindow* w) { return new BenchCatalogue(w); };

    HostWork work;
    if (!work.measure(BenchBookFile::path(bench.books, benchNetBook), rounds)) {
        std::printf("could not read the network book\n");
        return 1;
    }
    RelayProcess relay;
    if (!relay.start()) {
        std::printf("the relay could not listen\n");
        return 1;
    }
    HostThread host;
    if (!host.start(benchNetBook, QHostAddress(QHostAddress::LocalHost), relay.port, pauseMs)) {
        std::printf("the host did not serve the book\n");
        return 1;
    }
    std::vector<Road> roads { Road::InProcess, Road::LocalNetwork, Road::Relay };
    HostThread farHost;
    if (!farHost.start(benchFarBook, QHostAddress(benchUnreachableAddress), relay.port, pauseMs)) {
        std::printf("the host of the copy did not serve it\n");
        return 1;
    }
    UnreachableAddress office;
    QString whyNot;
    if (office.make(benchUnreachableAddress, farHost.lanPort(), &whyNot))
        roads.push_back(Road::PastLan);
    else
        std::printf("no local address that drops connections could be made (%s): the relay road past one is "
                    "skipped\n",
            qPrintable(whyNot));
    MainWindowParts::netThread = [&](QString name, bool, bool) -> ClientThread* {
        NetThreadOptions options = NetThreadOptions::programDefaults();
        options.relays = RelayRoute(QStringList { QStringLiteral("127.0.0.1") }, {}, relay.port);
        auto* thread = new netThread(name, true, bench.road == Road::Relay, options);
        QObject::connect(thread, &netThread::AddToQueue, qApp, [&](packet32 p) { bench.noteAnswer(p); });
        return thread;
    };
    bench.start();

    std::map<Road, std::vector<double>> openMs;
    std::map<Road, std::vector<Steps>> openSteps;
    std::map<Road, QStringList> rows;
    BenchCheck check;
    // A warm-up of every road, then the rounds, each beginning with another road.
    for (int round = -1; round < rounds; ++round) {
        for (size_t i = 0; i < roads.size(); ++i) {
            const Road road = roads[(i + size_t(qMax(0, round))) % roads.size()];
            QStringList shown;
            const double ms = bench.open(road, &shown);
            check.expect(ms >= 0, roadName(road) + QStringLiteral(": the book opened"), QStringLiteral("it did not"));
            if (round < 0)
                continue;
            openMs[road].push_back(ms);
            openSteps[road].push_back(bench.steps);
            if (rows[road].isEmpty())
                rows[road] = shown;
            else
                check.sameRows(roadName(road) + QStringLiteral(": rows of every round"), QStringLiteral("first"),
                    rows[road], QStringLiteral("later"), shown);
        }
    }

    std::map<Road, std::vector<double>> shownMs;
    std::map<Road, std::vector<double>> paneMs;
    std::map<Road, std::vector<Steps>> saveSteps;
    const std::vector<Road> savedRoads { Road::InProcess, Road::LocalNetwork, Road::Relay };
    for (const Road road : savedRoads) {
        bench.open(road, nullptr);
        for (int round = 0; round < rounds; ++round) {
            const QString text = QStringLiteral("%1 save %2").arg(roadName(road)).arg(round);
            double shown = 0;
            double pane = 0;
            check.expect(bench.save(text, &shown, &pane), roadName(road) + QStringLiteral(": save shown"),
                QStringLiteral("the save of round %1 was not shown").arg(round));
            shownMs[road].push_back(shown);
            paneMs[road].push_back(pane);
            saveSteps[road].push_back(bench.steps);
        }
    }
    bench.window->closeBook(bench.window->currentBook());
    bench.window.reset();
    host.stop();
    farHost.stop();

    std::printf("A network book of %d records in the main window, %d rounds after a warm-up; the host's pause "
                "before each request %d ms%s\n",
        benchRecords, rounds, pauseMs,
        pauseMs == HostOptions::defaultPauseMs ? " (as it ships)" : " (not as it ships)");
    std::printf(
        "open, from the click to the record painted in the pane (relay: no local address of the host tried%s):\n",
        openMs.count(Road::PastLan) ? "; relay past LAN: past the host's only local address, which drops connections"
                                    : "");
    for (const Road road : roads)
        std::printf("  %-14s %s ms\n", qPrintable(roadName(road)), qPrintable(BenchSpread::of(openMs[road]).text(0)));
    const double inProcess = BenchSpread::of(openMs[Road::InProcess]).median;
    const double local = BenchSpread::of(openMs[Road::LocalNetwork]).median;
    const double relayed = BenchSpread::of(openMs[Road::Relay]).median;
    std::printf("local network / in-process %.2f, relay / in-process %.2f\n", inProcess > 0 ? local / inProcess : 0,
        inProcess > 0 ? relayed / inProcess : 0);
    BenchAims aims;
    const double openPauses = double(benchOpenRequests * pauseMs);
    aims.check(local - openPauses <= benchOpenFactor * inProcess + benchOpenExtraMs,
        QStringLiteral("local network within %1 x in-process + %2 ms (%3 ms) beside the host's %4 pauses: %5 ms")
            .arg(benchOpenFactor)
            .arg(benchOpenExtraMs)
            .arg(benchOpenFactor * inProcess + benchOpenExtraMs, 0, 'f', 0)
            .arg(benchOpenRequests)
            .arg(local - openPauses, 0, 'f', 0));
    if (openMs.count(Road::PastLan)) {
        const double pastLan = BenchSpread::of(openMs[Road::PastLan]).median;
        aims.check(pastLan - relayed <= benchPastLanAimMs,
            QStringLiteral("relay past an unreachable local address within %1 ms of the relay road with no local "
                           "address: %2 ms")
                .arg(benchPastLanAimMs)
                .arg(pastLan - relayed, 0, 'f', 0));
    }
    const QList<QPair<QString, QString>> openOrder { { "relay answered", "relay lookup answered" },
        { "login answered", "login answered at the host's address" }, { "answer 2", "login answer in the window" },
        { "ask 4", "tree asked" }, { "answer 4", "tree answered (pause, executor, transfer)" },
        { "ask 24", "tree shown, templates asked" }, { "answer 24", "templates answered" },
        { "ask 11", "record asked" }, { "answer 11", "record answered" }, { "shown", "record painted" } };
    for (const Road road : roads) {
        if (road != Road::InProcess)
            printSteps(roadName(road) + QStringLiteral(", each step from the one before:"), openSteps[road], openOrder);
    }
    std::printf("  the host's work on the tree answer beside its pause: built %.0f ms, its %d KB compressed at zlib "
                "level 9 (as every frame's content) to %d KB in %.0f ms\n",
        work.treeMs, work.treeBytes / 1024, work.compressedBytes / 1024, work.compressMs);

    std::printf("save in the record editor, from the click on Save:\n");
    for (const Road road : savedRoads) {
        std::printf("  %-14s shown in the tree %s ms, record shown again in the pane %s ms\n",
            qPrintable(roadName(road)), qPrintable(BenchSpread::of(shownMs[road]).text(0)),
            qPrintable(BenchSpread::of(paneMs[road]).text(0)));
    }
    for (const Road road : savedRoads) {
        const double pauses = road == Road::InProcess ? 0 : double(benchSaveRequests * pauseMs);
        const double shown = BenchSpread::of(shownMs[road]).median - pauses;
        aims.check(shown <= benchSaveAimMs,
            QStringLiteral("%1: a save shown within %2 ms beside the host's pause: %3 ms")
                .arg(roadName(road))
                .arg(benchSaveAimMs)
                .arg(shown, 0, 'f', 0));
    }
    const QList<QPair<QString, QString>> saveOrder { { "answer 9", "save answered (pause, executor, transfer)" },
        { "ask 11", "shown, record asked" }, { "answer 11", "record answered" } };
    for (const Road road : { Road::LocalNetwork, Road::Relay })
        printSteps(roadName(road) + QStringLiteral(", each step from the one before:"), saveSteps[road], saveOrder);
    std::printf("  the book's active events read again for the reminders, as the host does after a change that may "
                "touch them: %.0f ms\n",
        work.eventsMs);

    check.sameRows(QStringLiteral("rows of the shown tree"), roadName(Road::InProcess), rows[Road::InProcess],
        roadName(Road::LocalNetwork), rows[Road::LocalNetwork]);
    for (const Road road : roads) {
        if (road != Road::InProcess)
            check.sameRows(QStringLiteral("rows of the shown tree"), roadName(Road::InProcess), rows[Road::InProcess],
                roadName(road), rows[road]);
    }
    QStringList stored;
    BenchBookFile::run(BenchBookFile::path(bench.books, benchNetBook),
        { QStringLiteral("SELECT value FROM tMain WHERE id = %1").arg(benchSavedRecord) }, &stored);
    check.equal(QStringLiteral("the last save in the network book"), stored.value(0),
        QStringLiteral("%1 save %2").arg(roadName(Road::Relay)).arg(rounds - 1));
    if (check.hasFailed())
        return check.exitCode();
    return aims.exitCode();
}
