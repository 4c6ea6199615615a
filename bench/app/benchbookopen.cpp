// Times opening a book through the real main window, with the catalogue page and every part the program
// registers, as a book button opens it: the benchmark book with 100,000 active reminder events beside the same
// tree without events. The catalogue rescans a book's reminders when it opens (its "CheckEvents" is off), so
// the events book pays for reading, scheduling and checking every event. After a warm-up, the rounds alternate
// which book goes first. Prints per book the median open with its range, the ratio of the two medians, and the
// resident growth of one open in a fresh process of its own; checks that both opens show the same tree and that
// the events book's reminders were all read, and exits non-zero with "results differ" when not.
//
//   benchBookOpen [rounds]        (default 15)
//   benchBookOpen --memory NAME   (one open of book NAME in a program folder left by a run; prints the growth)
#include "app/windowparts.h"
#include "bench/support/benchanswers.h"
#include "bench/support/benchbook.h"
#include "bookstore/bookfolder.h"
#include "bookstore/secretkeeper.h"
#include "catalogue/sdibooks.h"
#include "shell/mainwindow.h"
#include "shell/translator.h"
#include "shell/usefulfunctions.h"
#include "storage/ksqlitedriver.h"
#include "workspace/formbook.h"
#include "workspace/smarttree.h"
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {
const QString benchEventsBook = QStringLiteral("Events");
const QString benchPlainBook = QStringLiteral("Plain");
const QString benchProgramFolderVariable = QStringLiteral("PELVANOR_PROGRAM_DIR");
constexpr int benchDefaultRounds = 15;
constexpr int benchWindowWidth = 1100;
constexpr int benchWindowHeight = 750;
constexpr int benchSettleMs = 300;
constexpr double benchKibPerMib = 1024.0;
// The aim: the book with its events opens in at most this multiple of the time of the book without them.
constexpr double benchAimRatio = 1.3;

struct OpenResult
{
    double ms = 0;
    double cpuMs = 0;
    int rows = 0;
    int scannedEvents = 0;
};

// A figure of /proc/self/status in MiB ("VmRSS", "VmHWM"), -1 when it cannot be read.
double statusMegabytes(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toDouble() / benchKibPerMib;
    }
    return -1;
}

// The processor time of this thread, which other programs on a busy machine disturb far less than the clock.
double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

void settle()
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < benchSettleMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, benchSettleMs);
}

int countRows(const QAbstractItemModel* model, const QModelIndex& parent = QModelIndex())
{
    const int rows = model->rowCount(parent);
    int total = rows;
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        if (model->hasChildren(index))
            total += countRows(model, index);
    }
    return total;
}

int activeEvents(const QString& path)
{
    int count = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), QStringLiteral("bench-count"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT count(*) FROM tEvent WHERE state = 1")) && query.next())
                count = query.value(0).toInt();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-count"));
    return count;
}

bool runStatements(const QString& path, const QStringList& statements)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), QStringLiteral("bench-make"));
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery query(db);
        for (const QString& statement : statements)
            ok = ok && query.exec(statement);
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-make"));
    return ok;
}

// The benchmark book as it is, and a copy of it without its event fields: the same tree, the same other fields.
// Both are compacted, so that each table lies in one piece in both files and only the events differ.
bool makeBooks(const QString& books)
{
    const QString eventsPath = BookFolder::databasePath(QDir(books).filePath(benchEventsBook));
    const QString plainPath = BookFolder::databasePath(QDir(books).filePath(benchPlainBook));
    QDir().mkpath(QFileInfo(eventsPath).path());
    QDir().mkpath(QFileInfo(plainPath).path());
    return BenchBook::generate(eventsPath) && QFile::copy(eventsPath, plainPath)
        && runStatements(eventsPath, { QStringLiteral("VACUUM") })
        && runStatements(plainPath, { QStringLiteral("DELETE FROM tEvent"), QStringLiteral("VACUUM") });
}

// From the click to the shown tree: the catalogue's reminder rescan, the tree answer, the form and one paint.
OpenResult openOnce(MainWindow& window, const QString& name)
{
    if (!window.currentBook.isEmpty()) {
        window.closeBook(window.currentBook);
        QCoreApplication::processEvents();
    }
    OpenResult result;
    const double cpuBefore = threadCpuMs();
    QElapsedTimer timer;
    timer.start();
    window.openBook(name, -1, false);
    if (auto* form = static_cast<formBook*>(window.bookForm)) {
        form->tree->viewport()->repaint();
        QCoreApplication::processEvents();
    }
    result.ms = timer.nsecsElapsed() / 1e6;
    result.cpuMs = threadCpuMs() - cpuBefore;
    if (auto* form = static_cast<formBook*>(window.bookForm))
        result.rows = countRows(form->tree->model());
    if (auto* catalogue = qobject_cast<sdiBooks*>(window.booksPage))
        result.scannedEvents = catalogue->eventCache.count(name);
    return result;
}

struct Program
{
    Translator translator { QStringLiteral("en") };
    std::unique_ptr<usefulFunctions> utility;
    std::unique_ptr<MainWindow> window;

    explicit Program(const QString& folder)
    {
        qputenv(benchProgramFolderVariable.toUtf8().constData(), folder.toUtf8());
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        SecretKeeper::setKeyFolder(QDir(folder).filePath(QStringLiteral("secrets")));
        registerKSqliteDriver();
        translator.load();
        utility = std::make_unique<usefulFunctions>(nullptr);
        WindowParts::registerAll();
        window = std::make_unique<MainWindow>(nullptr);
        window->resize(benchWindowWidth, benchWindowHeight);
        window->show();
        QCoreApplication::processEvents();
        window->init(QString());
        settle();
    }
};

// One open in this fresh process: what the program holds more afterwards, and its peak on the way.
int measureMemory(const QString& name)
{
    Program program(qEnvironmentVariable(benchProgramFolderVariable.toUtf8().constData()));
    // Starts the peak afresh, so that it tells the open's own peak and not the start-up's.
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
    clearRefs.close();
    const double before = statusMegabytes("VmRSS");
    const OpenResult result = openOnce(*program.window, name);
    settle();
    std::printf("%.1f %.1f %d\n", statusMegabytes("VmRSS") - before, statusMegabytes("VmHWM") - before, result.rows);
    return 0;
}

struct Side
{
    QString name;
    std::vector<double> times;
    std::vector<double> cpuTimes;
    int rows = -1;
    int scannedEvents = -1;
    bool isSteady = true;
    double residentGrowth = -1;
    double peakGrowth = -1;

    void take(const OpenResult& result)
    {
        times.push_back(result.ms);
        cpuTimes.push_back(result.cpuMs);
        isSteady = isSteady && (rows < 0 || (rows == result.rows && scannedEvents == result.scannedEvents));
        rows = result.rows;
        scannedEvents = result.scannedEvents;
    }
};

void measureMemoryOf(Side& side, const QString& folder)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(benchProgramFolderVariable, folder);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--memory"), side.name });
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        return;
    const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
    if (figures.size() == 3) {
        side.residentGrowth = figures.at(0).toDouble();
        side.peakGrowth = figures.at(1).toDouble();
    }
}

void printSide(const Side& side)
{
    std::vector<double> sorted = side.times;
    std::sort(sorted.begin(), sorted.end());
    std::vector<double> cpu = side.cpuTimes;
    std::sort(cpu.begin(), cpu.end());
    std::printf("%-7s open median %8.1f ms  range %8.1f - %8.1f ms  (processor %7.1f ms, %7.1f - %7.1f)  rows %6d  "
                "reminders read %6d  resident growth %6.1f MB (peak %6.1f MB)\n",
        qPrintable(side.name), BenchBook::median(side.times), sorted.front(), sorted.back(),
        BenchBook::median(side.cpuTimes), cpu.front(), cpu.back(), side.rows, side.scannedEvents, side.residentGrowth,
        side.peakGrowth);
}
} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform's notes on every window would bury the figures.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type != QtDebugMsg && type != QtWarningMsg && type != QtInfoMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--memory"))
        return measureMemory(arguments.at(2));
    const int rounds = arguments.size() > 1 ? qMax(1, arguments.at(1).toInt()) : benchDefaultRounds;

    QTemporaryDir folder;
    const QString books = QDir(folder.path()).filePath(BookFolder::booksFolder);
    QDir().mkpath(books);
    registerKSqliteDriver();
    if (!makeBooks(books)) {
        std::printf("could not make the books\n");
        return 1;
    }
    const int expectedEvents = activeEvents(BookFolder::databasePath(QDir(books).filePath(benchEventsBook)));

    Side events { benchEventsBook };
    Side plain { benchPlainBook };
    {
        Program program(folder.path());
        // The first opens fill the caches of the file system, the engine and the window.
        openOnce(*program.window, benchEventsBook);
        openOnce(*program.window, benchPlainBook);
        for (int round = 0; round < rounds; ++round) {
            Side& first = round % 2 == 0 ? events : plain;
            Side& second = round % 2 == 0 ? plain : events;
            first.take(openOnce(*program.window, first.name));
            second.take(openOnce(*program.window, second.name));
        }
        program.window->closeBook(program.window->currentBook);
    }
    measureMemoryOf(events, folder.path());
    measureMemoryOf(plain, folder.path());

    std::printf("Opening a book through the main window with the catalogue, %d rounds after a warm-up\n", rounds);
    printSide(events);
    printSide(plain);
    const double ratio = BenchBook::median(events.times) / BenchBook::median(plain.times);
    const double cpuRatio = BenchBook::median(events.cpuTimes) / BenchBook::median(plain.cpuTimes);
    // The two opens of a round run a moment apart, under the same load of the machine.
    std::vector<double> paired;
    for (size_t round = 0; round < events.times.size(); ++round)
        paired.push_back(events.times[round] / plain.times[round]);
    std::vector<double> pairedSorted = paired;
    std::sort(pairedSorted.begin(), pairedSorted.end());
    std::printf("ratio events / plain %.2f, in processor time %.2f, of the rounds' pairs %.2f (%.2f - %.2f); "
                "aim at most %.1f\n",
        ratio, cpuRatio, BenchBook::median(paired), pairedSorted.front(), pairedSorted.back(), benchAimRatio);
    const bool same = events.isSteady && plain.isSteady && events.rows == plain.rows && events.rows > 0
        && events.scannedEvents == expectedEvents && plain.scannedEvents == 0;
    if (!same) {
        std::printf("results differ: rows %d and %d, reminders read %d of %d, %d in the plain book\n", events.rows,
            plain.rows, events.scannedEvents, expectedEvents, plain.scannedEvents);
        return 1;
    }
    return 0;
}
