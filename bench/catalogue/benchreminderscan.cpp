// Times the catalogue's full reminder scan with one of its books served by a host of this process, on the road
// the scan took to that book before (its file, which the host holds locked: the scan waits out the busy timeout
// of the book driver, then goes on without the book) and on the road it takes now (the events the host
// publishes). Both sides are checked against what the books hold, read from their files while no host holds one:
// "before" must find every reminder of the other books, "after" every reminder of all of them. Prints the
// medians with their ranges and ratios, for the full scan and for a rescan of the served book alone; "results
// differ" and exit code 1 when a side found other reminders, exit code 2 when the road after is not far quicker.
//
//   benchReminderScan [books] [events] [rounds]   (default: 5 personal books, 200 events each, 3 rounds)
#include "bench/support/benchcheck.h"
#include "bench/support/benchrounds.h"
#include "bookstore/bookdb.h"
#include "bookstore/bookfolder.h"
#include "bookstore/logger.h"
#include "bookstore/secretkeeper.h"
#include "catalogue/sdibooks.h"
#include "sharing/dbmanager.h"
#include "shell/mainwindow.h"
#include "shell/mainwindowparts.h"
#include "shell/translator.h"
#include "shell/usefulfunctions.h"
#include "storage/ksqlitedriver.h"
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <functional>

namespace {
constexpr int scanDefaultBooks = 5;
constexpr int scanDefaultEvents = 200;
constexpr int scanDefaultRounds = 3;
constexpr int scanWarmUps = 1;
constexpr int scanHostLoadMs = 30000;
constexpr int scanPollMs = 10;
// "Far below 1": the road after at most this share of the road before, for the full scan and the rescan.
constexpr double scanAimRatio = 0.1;
const char* const scanServedBook = "Served";
const char* const scanServedKey = "bench-key";
const QDateTime scanMoment(QDate(2026, 3, 10), QTime(12, 0));

// A book of `events` event fields on one record each, reminded from an hour before to half an hour after.
bool scanMakeBook(const QString& books, const QString& name, int kind, int events)
{
    const QString folder = QDir(books).filePath(name);
    QDir().mkpath(folder);
    const QString connection = QStringLiteral("bench-maker");
    bool isMade = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), connection);
        db.setDatabaseName(BookFolder::databasePath(folder));
        isMade = bookDb::createTables(db) && bookDb::upgradeTables(db) && db.isOpen();
        QSqlQuery query(db);
        isMade = isMade && db.transaction();
        for (int i = 1; isMade && i <= events; ++i) {
            query.prepare(QStringLiteral("INSERT INTO tMain (parId, sequence, createTime, del, value, name, color, "
                                         "icon) VALUES (0, ?, 0, 0, ?, 'Key', '', '')"));
            query.addBindValue(i);
            query.addBindValue(QStringLiteral("record %1").arg(i));
            isMade = query.exec();
            const QVariant recId = query.lastInsertId();
            query.prepare(QStringLiteral("INSERT INTO tEvent (recId, sequence, name, value, color, eventDate, "
                                         "eventTime, repeat, state, remindIn, remindInUnit, actual, actualUnit) "
                                         "VALUES (?, 1, 'Event', ?, '', '10.03.2026', ?, 0, 1, 1, 1, 30, 0)"));
            query.addBindValue(recId);
            query.addBindValue(QStringLiteral("%1 event %2").arg(name).arg(i));
            query.addBindValue(
                QStringLiteral("%1%2").arg(8 + i % 8, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0')));
            isMade = isMade && query.exec();
        }
        isMade = isMade && db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    QSettings ini(BookFolder::settingsPath(folder), QSettings::IniFormat);
    ini.setValue(BookFolder::PropertyKey::Type, kind);
    ini.setValue(BookFolder::PropertyKey::CheckEvents, true);
    if (kind == int(BookFolder::BookKind::Network))
        ini.setValue(BookFolder::PropertyKey::Key, SecretKeeper::protect(QString::fromLatin1(scanServedKey)));
    return isMade;
}

// Every reminder of the page's store, one line each, sorted; `without` leaves that book's out.
QStringList scanFound(const sdiBooks* page, const QString& without = QString())
{
    QStringList lines;
    for (auto it = page->reminders()->eventCache.cbegin(); it != page->reminders()->eventCache.cend(); ++it) {
        const eventRecord& record = it.value();
        if (record.bookName == without)
            continue;
        lines << QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                     .arg(record.bookName)
                     .arg(record.recId)
                     .arg(record.fieldSeq)
                     .arg(record.comment, record.eventTime.toString(Qt::ISODate),
                         record.remindTime.toString(Qt::ISODate), record.endTime.toString(Qt::ISODate));
    }
    lines.sort();
    return lines;
}

bool scanWaitFor(const std::function<bool()>& isMet)
{
    QElapsedTimer timer;
    timer.start();
    while (!isMet()) {
        if (timer.elapsed() > scanHostLoadMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, scanPollMs);
        QThread::msleep(scanPollMs);
    }
    return true;
}

int scanRun(const QString& programFolder, int bookCount, int eventCount, int rounds)
{
    const QString books = QDir(programFolder).filePath(BookFolder::booksFolder);
    for (int i = 1; i <= bookCount; ++i) {
        if (!scanMakeBook(books, QStringLiteral("Book%1").arg(i), int(BookFolder::BookKind::Personal), eventCount)) {
            std::fprintf(stderr, "cannot make the books\n");
            return 1;
        }
    }
    const QString served = QString::fromLatin1(scanServedBook);
    if (!scanMakeBook(books, served, int(BookFolder::BookKind::Network), eventCount)) {
        std::fprintf(stderr, "cannot make the served book\n");
        return 1;
    }

    MainWindow window;
    window.init(QString());
    auto* page = static_cast<sdiBooks*>(window.booksPage);
    page->setClock([] { return scanMoment; });
    page->hosts()->hostOptions = [] {
        HostOptions options;
        options.listenAddress = QHostAddress::LocalHost;
        return options;
    };

    // What the books hold, from their files while no host holds one.
    page->reloadEvents();
    const QStringList held = scanFound(page);
    const QStringList heldByOthers = scanFound(page, served);

    page->startDatabase(served);
    if (!scanWaitFor([&] { return page->isServerRunning(served); })) {
        std::fprintf(stderr, "the host did not load the served book\n");
        return 1;
    }
    // The road before: the served book is read from its file, as for a book no host of this process serves.
    // Each side puts the page's table of hosts as its road needs it, outside its time.
    const QPointer<DBManager> host = page->hosts()->servers.value(served);
    const auto onRoad = [&](bool throughHost, const std::function<void()>& scan) {
        if (throughHost)
            page->hosts()->servers.insert(served, host);
        else
            page->hosts()->servers.remove(served);
        return BenchRounds::timeMs(scan);
    };
    BenchCheck check;
    QStringList before;
    QStringList after;
    BenchRounds full(rounds, scanWarmUps);
    full.run(
        [&] {
            const double ms = onRoad(false, [page] { page->reloadEvents(); });
            before = scanFound(page);
            return ms;
        },
        [&] {
            const double ms = onRoad(true, [page] { page->reloadEvents(); });
            after = scanFound(page);
            return ms;
        });
    BenchRounds single(rounds, scanWarmUps);
    single.run([&] { return onRoad(false, [page, served] { page->reloadBookEvents(served); }); },
        [&] { return onRoad(true, [page, served] { page->reloadBookEvents(served); }); });
    page->hosts()->servers.insert(served, host);
    page->stopDatabase(served);

    std::printf("reminder scans with %d personal books and 1 served book, %d events each; medians over %d rounds, "
                "(range)\n",
        bookCount, eventCount, rounds);
    std::printf("  full scan, before (the served book's file, waited for)  %s ms, %d of %d reminders\n",
        qPrintable(full.first().text()), int(before.size()), int(held.size()));
    std::printf("  full scan, after (the served book through its host)     %s ms, %d of %d reminders\n",
        qPrintable(full.second().text()), int(after.size()), int(held.size()));
    std::printf("  ratio after / before: %.3f\n", full.ratio());
    std::printf("  the served book alone, before  %s ms\n", qPrintable(single.first().text()));
    std::printf("  the served book alone, after   %s ms\n", qPrintable(single.second().text()));
    std::printf("  ratio after / before: %.3f\n", single.ratio());
    std::fflush(stdout);
    // The road before never reached the served book: it must have found the others' reminders, the road after
    // every reminder the books hold.
    check.expect(before == heldByOthers, QStringLiteral("before"),
        QStringLiteral("%1 reminders found, %2 held by the other books").arg(before.size()).arg(heldByOthers.size()));
    check.expect(after == held, QStringLiteral("after"),
        QStringLiteral("%1 reminders found, %2 held by the books").arg(after.size()).arg(held.size()));
    // The road before waits out the driver's busy timeout for the served book; the road after reads what its
    // host publishes.
    BenchAims aims;
    aims.atMost(QStringLiteral("full scan after / before"), full.ratio(), scanAimRatio);
    aims.atMost(QStringLiteral("the served book's rescan after / before"), single.ratio(), scanAimRatio);
    return BenchAims::exitCode(check, aims);
}

int scanArgument(const QStringList& arguments, int index, int fallback)
{
    bool isNumber = false;
    const int value = arguments.value(index).toInt(&isNumber);
    return isNumber && value > 0 ? value : fallback;
}
} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir program;
    qputenv("PELVANOR_PROGRAM_DIR", program.path().toUtf8());
    Logger::setTraceFolder(program.path());
    SecretKeeper::setKeyFolder(program.filePath(QStringLiteral("secrets")));
    registerKSqliteDriver();
    Translator translator(QStringLiteral("en"));
    translator.load();
    usefulFunctions utility(nullptr);
    MainWindowParts::catalogue = [](MainWindow* window) { return new sdiBooks(window); };
    MainWindowParts::homePage = [](MainWindow* window) { return new QWidget(window); };
    const QStringList arguments = app.arguments();
    return scanRun(program.path(), scanArgument(arguments, 1, scanDefaultBooks),
        scanArgument(arguments, 2, scanDefaultEvents), scanArgument(arguments, 3, scanDefaultRounds));
}
