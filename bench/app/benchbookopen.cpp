// Times opening a book through the real main window, with the catalogue page and every part the program
// registers, as a book button opens it: the benchmark book with an active reminder event on each of its 100,000
// records beside the same tree without events. The catalogue rescans a book's reminders when it opens (its
// "CheckEvents" is off), so the events book pays for reading, placing and checking every event. After a warm-up,
// the rounds alternate which book goes first; the form of the last open is gone before the clock starts. Prints
// per book the median open with its range (and the processor time of the window's thread, which a busy machine
// disturbs less), the ratio of the medians and of each round's pair, and what one open of each book in a fresh
// process of its own leaves resident and on the heap. Checks that both books show the same tree, and that the
// reminders the catalogue holds for each book are its active events with their dates, and says "results differ"
// with a non-zero exit code when not; the exit code is non-zero too when the ratio misses its aim.
//
//   benchBookOpen [rounds]        (default 15)
//   benchBookOpen --memory NAME   (one open of book NAME in a program folder a run made; prints the figures)
#include "app/windowparts.h"
#include "bench/support/benchbook.h"
#include "bench/support/benchbookfile.h"
#include "bench/support/benchcheck.h"
#include "bench/support/benchevents.h"
#include "bench/support/benchmemory.h"
#include "bench/support/benchrounds.h"
#include "bench/support/benchspread.h"
#include "bookstore/bookfolder.h"
#include "bookstore/secretkeeper.h"
#include "catalogue/sdibooks.h"
#include "shell/booksession.h"
#include "shell/mainwindow.h"
#include "shell/translator.h"
#include "shell/usefulfunctions.h"
#include "storage/ksqlitedriver.h"
#include "workspace/formbook.h"
#include "workspace/smarttree.h"
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {
const QString benchEventsBook = QStringLiteral("Events");
const QString benchPlainBook = QStringLiteral("Plain");
const char benchProgramFolderVariable[] = "PELVANOR_PROGRAM_DIR";
// A reminder as the check compares it: the record, the field and the local date and time it occurs.
const QString benchReminderForm = QStringLiteral("%1.%2 %3");
const QString benchReminderMoment = QStringLiteral("dd.MM.yyyy HHmm");
constexpr int benchDefaultRounds = 15;
constexpr int benchWindowWidth = 1100;
constexpr int benchWindowHeight = 750;
constexpr int benchSettleMs = 300;
constexpr int benchMemoryFigures = 3;
constexpr double benchMsPerSecond = 1e3;
constexpr double benchNsPerMs = 1e6;
// The aim: the book with its events opens in at most this multiple of the time of the book without them.
constexpr double benchAimRatio = 1.3;

// The processor time of this thread.
double threadProcessorMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * benchMsPerSecond + now.tv_nsec / benchNsPerMs;
}

// The benchmark book as it is, and a copy of it without its event fields: the same tree, the same other fields.
// Both are compacted, so that each table lies in one piece in both files and only the events differ.
bool makeBooks(const QString& books)
{
    const QString eventsPath = BenchBookFile::path(books, benchEventsBook);
    const QString plainPath = BenchBookFile::path(books, benchPlainBook);
    QDir().mkpath(QFileInfo(eventsPath).path());
    QDir().mkpath(QFileInfo(plainPath).path());
    return BenchBook::generate(eventsPath) && QFile::copy(eventsPath, plainPath)
        && BenchBookFile::run(eventsPath, { QStringLiteral("VACUUM") })
        && BenchBookFile::run(plainPath, { QStringLiteral("DELETE FROM tEvent"), QStringLiteral("VACUUM") });
}

// The active events of a book file, in the form of the reminders the catalogue holds, sorted.
QStringList bookReminders(const QString& path)
{
    QStringList rows;
    if (!BenchBookFile::run(path,
            { QStringLiteral("SELECT recId || '.' || sequence || ' ' || eventDate || ' ' || eventTime FROM tEvent "
                             "WHERE state = 1") },
            &rows))
        rows = QStringList { QStringLiteral("(the book could not be read)") };
    rows.sort();
    return rows;
}

// The reminders the catalogue holds for a book, sorted.
QStringList heldReminders(const MainWindow& window, const QString& name)
{
    QStringList rows;
    if (auto* catalogue = qobject_cast<sdiBooks*>(window.booksPage)) {
        const QList<eventRecord> records = catalogue->reminders()->eventCache.values(name);
        for (const eventRecord& record : records)
            rows << benchReminderForm.arg(record.recId)
                        .arg(record.fieldSeq)
                        .arg(record.eventTime.toString(benchReminderMoment));
    }
    rows.sort();
    return rows;
}

struct OpenResult
{
    double ms = 0;
    double processorMs = 0;
    QStringList rows;
    QStringList reminders;
};

// From the click to the shown tree: the catalogue's reminder rescan, the tree answer, the form and one paint. The
// book before is closed and its form gone before the clock starts.
OpenResult openOnce(MainWindow& window, const QString& name)
{
    if (!window.currentBook().isEmpty())
        window.closeBook(window.currentBook());
    window.session->dropBookForm();
    BenchEvents::settle(benchSettleMs);
    OpenResult result;
    const double processorBefore = threadProcessorMs();
    result.ms = BenchRounds::timeMs([&] {
        window.openBook(name, -1, false);
        if (auto* form = static_cast<formBook*>(window.bookForm())) {
            form->tree->viewport()->repaint();
            QCoreApplication::processEvents();
        }
    });
    result.processorMs = threadProcessorMs() - processorBefore;
    if (auto* form = static_cast<formBook*>(window.bookForm()))
        BenchBookFile::shownRows(form->tree->model(), QModelIndex(), 0, &result.rows);
    result.reminders = heldReminders(window, name);
    return result;
}

// The program as main sets it up, in a program folder of the benchmark's.
struct Program
{
    Translator translator { QStringLiteral("en") };
    std::unique_ptr<usefulFunctions> utility;
    std::unique_ptr<MainWindow> window;

    explicit Program(const QString& folder)
    {
        qputenv(benchProgramFolderVariable, folder.toUtf8());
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
        BenchEvents::settle(benchSettleMs);
    }
};

// One open in this fresh process: the resident size after it, and what it left more resident and on the heap.
int measureMemory(const QString& name)
{
    Program program(qEnvironmentVariable(benchProgramFolderVariable));
    const qint64 residentBefore = BenchMemory::residentBytes();
    const qint64 heapBefore = BenchMemory::heapInUse();
    openOnce(*program.window, name);
    BenchEvents::settle(benchSettleMs);
    const qint64 resident = BenchMemory::residentBytes();
    std::printf("%.1f %.1f %.1f\n", resident / BenchMemory::bytesPerMiB,
        (resident - residentBefore) / BenchMemory::bytesPerMiB,
        (BenchMemory::heapInUse() - heapBefore) / BenchMemory::bytesPerMiB);
    return 0;
}

// What the opens of one book showed, round by round.
struct Side
{
    QString name;
    std::vector<double> processorMs {};
    QStringList rows {};
    QStringList reminders {};
    // Rounds that showed other rows or held other reminders than the first kept round.
    int unsteadyRounds = 0;
    double resident = -1;
    double residentGrowth = -1;
    double heapGrowth = -1;

    double open(MainWindow& window, bool isWarmUp)
    {
        OpenResult result = openOnce(window, name);
        if (!isWarmUp) {
            processorMs.push_back(result.processorMs);
            if (processorMs.size() == 1) {
                rows = std::move(result.rows);
                reminders = std::move(result.reminders);
            } else if (result.rows != rows || result.reminders != reminders) {
                ++unsteadyRounds;
            }
        }
        return result.ms;
    }

    void measureMemory(const QString& folder)
    {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(benchProgramFolderVariable), folder);
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--memory"), name });
        if (!child.waitForFinished(-1) || child.exitCode() != 0)
            return;
        const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
        if (figures.size() == benchMemoryFigures) {
            resident = figures.at(0).toDouble();
            residentGrowth = figures.at(1).toDouble();
            heapGrowth = figures.at(2).toDouble();
        }
    }

    void print(const BenchSpread& times) const
    {
        std::printf("%-6s open %s ms, processor %s ms; %d rows, %d reminders; one open in a fresh process: "
                    "%.1f MB resident, %.1f MB more than before it, %.1f MB more on the heap\n",
            qPrintable(name), qPrintable(times.text(1)), qPrintable(BenchSpread::of(processorMs).text(1)),
            int(rows.size()), int(reminders.size()), resident, residentGrowth, heapGrowth);
    }
};
} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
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

    Side plain { benchPlainBook };
    Side events { benchEventsBook };
    BenchRounds opens(rounds);
    {
        Program program(folder.path());
        opens.run([&] { return plain.open(*program.window, opens.isWarmUp()); },
            [&] { return events.open(*program.window, opens.isWarmUp()); });
        program.window->closeBook(program.window->currentBook());
    }
    plain.measureMemory(folder.path());
    events.measureMemory(folder.path());

    std::printf("Opening a book through the main window with the catalogue, %d rounds after a warm-up\n", rounds);
    plain.print(opens.first());
    events.print(opens.second());
    // The two opens of a round run a moment apart, under the same load of the machine.
    std::vector<double> pairs;
    for (size_t round = 0; round < opens.firstMs().size(); ++round)
        pairs.push_back(opens.firstMs()[round] > 0 ? opens.secondMs()[round] / opens.firstMs()[round] : 0);
    const BenchSpread processorPlain = BenchSpread::of(plain.processorMs);
    const double processorRatio
        = processorPlain.median > 0 ? BenchSpread::of(events.processorMs).median / processorPlain.median : 0;
    std::printf("events / plain: %.2f, in processor time %.2f, round by round %s\n", opens.ratio(), processorRatio,
        qPrintable(BenchSpread::of(pairs).text()));
    BenchAims aims;
    aims.atMost(QStringLiteral("open of the book with events / without"), opens.ratio(), benchAimRatio);

    BenchCheck check;
    check.expect(!plain.rows.isEmpty(), QStringLiteral("rows of the shown tree"), QStringLiteral("none shown"));
    check.sameRows(QStringLiteral("rows of the shown tree"), plain.name, plain.rows, events.name, events.rows);
    for (const Side* side : { &plain, &events }) {
        check.sameRows(side->name + QStringLiteral(": reminders"), QStringLiteral("the catalogue"), side->reminders,
            QStringLiteral("the book file"), bookReminders(BenchBookFile::path(books, side->name)));
        check.equal(
            side->name + QStringLiteral(": rounds that showed other rows or reminders"), side->unsteadyRounds, 0);
    }
    return BenchAims::exitCode(check, aims);
}
