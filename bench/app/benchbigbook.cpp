// Big books through the main window, as the user works on them, beside the bare SQL of each step on a copy of the
// same file: opening to the shown tree, the filter with few hits and with a hit in every record, the delete of a
// big branch, the move of another big branch (dropped in the tree), Clean (the purge of hidden records and the
// compaction) and the export of the cleaned book, with what the export's archive holds and gives back. The books
// are made by a seeded generator of this benchmark: a tree 2 to 8 deep below a thousand top records, a string
// field on every record ("Strasse <n>", so that the search for it hits them all), every 100th record hidden, and
// texts of 1 to 50 KB on one record in ten thousand.
// Prints per size and step the window's time, the bare time and their ratio, the longest time the window's thread
// did not turn its loop during the step, the open's peak memory against what the tree keeps, what the window holds
// for the hits of the filter with a hit in every record beyond their key texts, the longest Clean's overlay stood
// unchanged (its text, its moving picture), the export's peak and what stays after it, and the growth exponent of each
// step between the sizes, beside that of its bare statement. The exit code is non-zero when an aim is missed or a
// result differs.
//
//   benchBigBook [--sizes=10000,100000] [--rounds=N] [--keep]
//   (the default sizes take well under a minute; the aims hold from 100,000 records, the open's time and memory
//   and Clean's ratio from 1,000,000, the growth between two such sizes: --sizes=100000,1000000 for the big books)
//   (each figure is the median of 3 rounds up to 1,000,000 records, of one round above, unless --rounds says)
//   (3,000,000 records, about 1.2 GB of disk and some minutes: --sizes=100000,1000000,3000000)
#include "app/windowparts.h"
#include "bench/support/benchbaresql.h"
#include "bench/support/benchbook.h"
#include "bench/support/benchcheck.h"
#include "bench/support/benchevents.h"
#include "bench/support/benchmemory.h"
#include "bench/support/benchrounds.h"
#include "bench/support/benchspread.h"
#include "bookstore/bookarchive.h"
#include "bookstore/bookfolder.h"
#include "bookstore/dboptimizer.h"
#include "bookstore/secretkeeper.h"
#include "shell/archivefeedback.h"
#include "shell/booksession.h"
#include "shell/mainwindow.h"
#include "shell/panelprogress.h"
#include "shell/translator.h"
#include "shell/usefulfunctions.h"
#include "shell/windowservices.h"
#include "storage/ksqlitedriver.h"
#include "workspace/dragsource.h"
#include "workspace/formbook.h"
#include "workspace/recordtreemodel.h"
#include "workspace/smarttree.h"
#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMap>
#include <QMimeData>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QToolButton>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <sqlite3.h>
#include <vector>

namespace {
const QString benchBookName = QStringLiteral("Big");
constexpr unsigned benchSeed = 20261217;
constexpr int benchTopLevel = 1000;
constexpr int benchMaxDepth = 8;
constexpr int benchHiddenEvery = 100;
constexpr int benchLongTextEvery = 10000;
constexpr int benchLongTextMin = 1024;
constexpr int benchLongTextMax = 50 * 1024;
constexpr int benchWindowWidth = 1100;
constexpr int benchWindowHeight = 750;
constexpr int benchSettleMs = 200;
constexpr int benchProbeMs = 5;
constexpr double benchNsPerMs = 1e6;
constexpr int benchRounds = 3;
constexpr int benchMillion = 1000000;
constexpr int benchManyRoundsUpTo = benchMillion;
// The smallest book whose steps are held to the aims.
constexpr int benchAimsFrom = 100000;
// The aims.
constexpr double benchOpenMsAt1M = 3000;
constexpr double benchOpenMemoryRatio = 1.3;
constexpr double benchFilterRatio = 1.3;
constexpr double benchFilterAllRatioAt1M = 1.5;
constexpr int benchHitBytesBeyondText = 100;
constexpr double benchDeleteRatio = 1.3;
constexpr double benchMoveMs = 100;
constexpr double benchCleanRatio = 1.1;
// The archive's memory does not grow with the book: a few pieces per compressing thread.
constexpr double benchExportPeakMiB = 300;
constexpr double benchExportKeptMiB = 64;
constexpr double benchLinearExponent = 1.15;
// The longest the window may go without turning its loop while a step runs: the overlay's first picture is due
// within a fifth of a second.
constexpr double benchLongestStillMs = 200;
// The longest Clean's overlay may stand unchanged, neither its text nor its picture moving: the user sees the work
// go on.
constexpr double benchOverlayStoodMs = 2000;

// Records of the generated book: parents, so that the benchmark finds its branches.
struct GeneratedBook
{
    std::vector<int> parent;
    std::vector<int> depth;
};

bool generateBook(const QString& path, int count, GeneratedBook* book)
{
    if (!BenchBook::createEmpty(path))
        return false;
    sqlite3* db = BenchBook::openBare(path);
    if (!db)
        return false;
    std::mt19937 random(benchSeed);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* record = BenchBook::prepare(db,
        "INSERT INTO tMain (id, parId, sequence, createTime, del, value, name, color) "
        "VALUES (?, ?, ?, ?, ?, ?, 'Key', '#336699')");
    sqlite3_stmt* field
        = BenchBook::prepare(db, "INSERT INTO tString (recId, sequence, name, value, color) VALUES (?, 1, 'S', ?, '')");
    sqlite3_stmt* text
        = BenchBook::prepare(db, "INSERT INTO tText (recId, sequence, name, value, color) VALUES (?, 2, 'T', ?, '')");
    book->parent.assign(count + 1, 0);
    book->depth.assign(count + 1, 0);
    std::vector<int> childCount(count + 1, 0);
    int topCount = 0;
    char buffer[64];
    std::string longText;
    for (int id = 1; id <= count; ++id) {
        // The first two top records get a tenth of the book each, in branches of their own; the rest spread
        // below every record made before them.
        const int tenth = count / 10;
        int parent = 0;
        if (id > benchTopLevel && id <= benchTopLevel + 2 * tenth) {
            const int branchRoot = id <= benchTopLevel + tenth ? 1 : 2;
            const int branchStart = branchRoot == 1 ? benchTopLevel + 1 : benchTopLevel + tenth + 1;
            const int made = id - branchStart;
            parent = made == 0
                ? branchRoot
                : (random() % 8 == 0 ? branchRoot : branchStart + static_cast<int>(random() % unsigned(made)));
        } else if (id > benchTopLevel) {
            // Anywhere outside the two branches: the other top records and the records made after them.
            const int restStart = benchTopLevel + 2 * tenth + 1;
            const unsigned choices = unsigned(benchTopLevel - 2 + id - restStart);
            const int pick = static_cast<int>(random() % qMax(1U, choices));
            parent = pick < benchTopLevel - 2 ? pick + 3 : restStart + pick - (benchTopLevel - 2);
        }
        // Two levels at least below the top records, eight at most.
        while (parent != 0 && book->depth[parent] >= benchMaxDepth)
            parent = book->parent[parent];
        book->parent[id] = parent;
        book->depth[id] = parent == 0 ? 1 : book->depth[parent] + 1;
        const int sequence = parent == 0 ? ++topCount : ++childCount[parent];
        sqlite3_bind_int(record, 1, id);
        sqlite3_bind_int(record, 2, parent);
        sqlite3_bind_int(record, 3, sequence);
        sqlite3_bind_int64(record, 4, 1700000000000LL + id);
        sqlite3_bind_int(record, 5, id % benchHiddenEvery == 0 ? 1 : 0);
        std::snprintf(buffer, sizeof buffer, "Record %d", id);
        sqlite3_bind_text(record, 6, buffer, -1, SQLITE_TRANSIENT);
        sqlite3_step(record);
        sqlite3_reset(record);
        sqlite3_bind_int(field, 1, id);
        std::snprintf(buffer, sizeof buffer, "Strasse %d", id);
        sqlite3_bind_text(field, 2, buffer, -1, SQLITE_TRANSIENT);
        sqlite3_step(field);
        sqlite3_reset(field);
        if (id % benchLongTextEvery == 0) {
            const int length
                = benchLongTextMin + static_cast<int>(random() % unsigned(benchLongTextMax - benchLongTextMin));
            longText.assign(static_cast<size_t>(length), 'x');
            sqlite3_bind_int(text, 1, id);
            sqlite3_bind_text(text, 2, longText.c_str(), length, SQLITE_TRANSIENT);
            sqlite3_step(text);
            sqlite3_reset(text);
        }
    }
    for (sqlite3_stmt* statement : { record, field, text })
        sqlite3_finalize(statement);
    const bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// The records of every branch, by its root, the root included.
std::vector<int> branchSizes(const GeneratedBook& book)
{
    std::vector<int> size(book.parent.size(), 1);
    for (int id = int(book.parent.size()) - 1; id > 0; --id) {
        if (book.parent[id] != 0)
            size[book.parent[id]] += size[id];
    }
    return size;
}

// How long the window's thread went without turning its loop: a thread of its own posts a call every few
// milliseconds, and the longest wait of one for its delivery is noted.
class LoopProbe : public QObject
{
public:
    LoopProbe()
    {
        worker = QThread::create([this] {
            while (!isEnding) {
                const qint64 posted = clock.nsecsElapsed();
                QMetaObject::invokeMethod(
                    this,
                    [this, posted] {
                        const qint64 waited = clock.nsecsElapsed() - posted;
                        if (waited > longestNs)
                            longestNs = waited;
                        if (onTurn)
                            onTurn();
                    },
                    Qt::QueuedConnection);
                QThread::msleep(benchProbeMs);
            }
        });
        clock.start();
        worker->start();
    }
    ~LoopProbe() override
    {
        isEnding = true;
        worker->wait();
        delete worker;
    }
    void reset()
    {
        QCoreApplication::sendPostedEvents(this);
        longestNs = 0;
    }
    double longestMs()
    {
        QCoreApplication::sendPostedEvents(this);
        return double(longestNs) / benchNsPerMs;
    }

    // Called on the window's thread at each delivery.
    std::function<void()> onTurn;

private:
    QThread* worker = nullptr;
    QElapsedTimer clock;
    std::atomic<bool> isEnding { false };
    qint64 longestNs = 0;
};

// What the overlay shows while a step runs, looked at whenever the window's loop turns: the longest stretches its
// text, its moving picture and both together (the screen) stood unchanged, from the first look while it is up to
// the end of the step.
class OverlayWatch
{
public:
    explicit OverlayWatch(panelProgress* overlay) : overlay(overlay) { clock.start(); }

    void look()
    {
        if (!overlay->isActive())
            return;
        const qint64 now = clock.nsecsElapsed();
        const QString text = overlay->labelText();
        const int frame = overlay->frameNumber();
        const bool isTextNew = textSince < 0 || text != shownText;
        const bool isPictureNew = pictureSince < 0 || frame != shownFrame;
        if (isTextNew) {
            closeStretch(&textLongestNs, &textSince, now);
            shownText = text;
        }
        if (isPictureNew) {
            closeStretch(&pictureLongestNs, &pictureSince, now);
            shownFrame = frame;
        }
        if (isTextNew || isPictureNew)
            closeStretch(&screenLongestNs, &screenSince, now);
    }
    void end()
    {
        const qint64 now = clock.nsecsElapsed();
        closeStretch(&textLongestNs, &textSince, now);
        closeStretch(&pictureLongestNs, &pictureSince, now);
        closeStretch(&screenLongestNs, &screenSince, now);
    }
    double textMs() const { return double(textLongestNs) / benchNsPerMs; }
    double pictureMs() const { return double(pictureLongestNs) / benchNsPerMs; }
    double screenMs() const { return double(screenLongestNs) / benchNsPerMs; }

private:
    static void closeStretch(qint64* longest, qint64* since, qint64 now)
    {
        if (*since >= 0)
            *longest = qMax(*longest, now - *since);
        *since = now;
    }

    panelProgress* overlay;
    QElapsedTimer clock;
    QString shownText;
    int shownFrame = -1;
    qint64 textSince = -1;
    qint64 pictureSince = -1;
    qint64 screenSince = -1;
    qint64 textLongestNs = 0;
    qint64 pictureLongestNs = 0;
    qint64 screenLongestNs = 0;
};

struct Step
{
    double windowMs = 0;
    double bareMs = 0;
    double stillMs = 0;
};

double timeBare(const std::function<void()>& work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return double(clock.nsecsElapsed()) / benchNsPerMs;
}

void execBare(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "bare SQL failed: %s\n", error ? error : "");
        sqlite3_free(error);
    }
}

// The bare delete of the records of the temporary table "gone" from every table that holds them.
void bareDeleteGone(sqlite3* db)
{
    for (const char* table : { "tString", "tText", "tNumber", "tDateTime", "tLink", "tTags", "tEvent" }) {
        const QByteArray sql
            = QStringLiteral("DELETE FROM %1 WHERE recId IN (SELECT id FROM gone)").arg(table).toUtf8();
        execBare(db, sql.constData());
    }
    execBare(db, "DELETE FROM tBookmarks WHERE recId IN (SELECT id FROM gone)");
    execBare(db, "DELETE FROM tMain WHERE id IN (SELECT id FROM gone)");
    execBare(db, "DROP TABLE gone");
    execBare(db, "COMMIT");
}

// The bare delete of a branch: its ids, then its rows.
void bareDelete(sqlite3* db, int root)
{
    const QByteArray ids = QStringLiteral("CREATE TEMP TABLE gone AS WITH RECURSIVE b(id) AS (SELECT %1 UNION ALL "
                                          "SELECT t.id FROM tMain t JOIN b ON t.parId = b.id) SELECT id FROM b")
                               .arg(root)
                               .toUtf8();
    execBare(db, "BEGIN");
    execBare(db, ids.constData());
    bareDeleteGone(db);
}

// The bare purge of hidden records with their branches, and the compaction.
void bareClean(sqlite3* db)
{
    execBare(db, "BEGIN");
    execBare(db,
        "CREATE TEMP TABLE gone AS WITH RECURSIVE b(id) AS (SELECT id FROM tMain WHERE del = 1 UNION "
        "SELECT t.id FROM tMain t JOIN b ON t.parId = b.id) SELECT id FROM b");
    bareDeleteGone(db);
    execBare(db, "VACUUM");
}

int bareCount(sqlite3* db, const char* sql)
{
    sqlite3_stmt* statement = BenchBook::prepare(db, sql);
    const int count = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
    sqlite3_finalize(statement);
    return count;
}

// The bare read of the tree: every shown record's columns, each cell read as the program reads it.
int bareTree(sqlite3* db)
{
    sqlite3_stmt* statement
        = BenchBook::prepare(db, "SELECT id, parId, sequence, value, del, name, color FROM tMain WHERE del = 0");
    int rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int column = 0; column < 7; ++column)
            sqlite3_column_text(statement, column);
        ++rows;
    }
    sqlite3_finalize(statement);
    return rows;
}

struct SizeResult
{
    int records = 0;
    QMap<QString, Step> steps;
    double openPeakMiB = 0;
    double treeKeptMiB = 0;
    // The hits of the filter with a hit in every record: how many, the bytes of their key texts (UTF-8), what the
    // window holds for them and the most the process grew by while it filtered.
    int allHits = 0;
    qint64 hitTextBytes = 0;
    qint64 hitsHeldBytes = 0;
    qint64 filterPeakBytes = 0;
    double exportPeakMiB = 0;
    double exportKeptMiB = 0;
    // The longest stretches Clean's overlay text, picture and both stood unchanged.
    double cleanTextStoodMs = 0;
    double cleanPictureStoodMs = 0;
    double cleanScreenStoodMs = 0;
};

class BigBookRun
{
public:
    BigBookRun(const QString& programPath, BenchCheck& check) : program(programPath), check(check) { }

    // Rounds of the bare SQL and the window on fresh copies of one generated book, the side that goes first
    // alternating; each step's figures are the medians of the rounds.
    bool run(int count, int rounds, SizeResult* result)
    {
        result->records = count;
        const QString folder = QDir(program).filePath(QStringLiteral("Books/") + benchBookName);
        const QString pristine = QDir(program).filePath(QStringLiteral("generated.kdb"));
        GeneratedBook book;
        std::printf("%d records: generating...\n", count);
        std::fflush(stdout);
        QFile::remove(pristine);
        if (!generateBook(pristine, count, &book))
            return false;
        const std::vector<int> sizes = branchSizes(book);
        std::printf("  branch to delete %d records, to move %d records\n", sizes[deleteRoot], sizes[moveRoot]);
        QList<SizeResult> each;
        for (int round = 0; round < rounds; ++round) {
            QDir(folder).removeRecursively();
            QDir().mkpath(folder);
            const QString path = BookFolder::databasePath(folder);
            const QString copy = QDir(program).filePath(QStringLiteral("bare.kdb"));
            QFile::remove(copy);
            if (!QFile::copy(pristine, path) || !QFile::copy(pristine, copy))
                return false;
            SizeResult one;
            Found bare;
            Found window;
            const bool isBareFirst = BenchRounds::leadingSide(round) == 0;
            if (isBareFirst && !runBare(copy, &one, &bare))
                return false;
            if (!runWindow(path, &one, &window))
                return false;
            if (!isBareFirst && !runBare(copy, &one, &bare))
                return false;
            QFile::remove(copy);
            check.equal(QStringLiteral("records in the tree"), window.rows, bare.rows);
            check.equal(QStringLiteral("hits of few"), window.fewHits, bare.fewHits);
            check.equal(QStringLiteral("hits of all"), window.allHits, bare.allHits);
            check.equal(QStringLiteral("records after Clean"), window.cleaned, bare.cleaned);
            each << one;
        }
        QFile::remove(pristine);
        // The memory of the first round: later rounds find the allocator's pages already taken.
        result->openPeakMiB = each.first().openPeakMiB;
        result->treeKeptMiB = each.first().treeKeptMiB;
        result->allHits = each.first().allHits;
        result->hitTextBytes = each.first().hitTextBytes;
        result->hitsHeldBytes = each.first().hitsHeldBytes;
        result->filterPeakBytes = each.first().filterPeakBytes;
        result->exportPeakMiB = each.first().exportPeakMiB;
        result->exportKeptMiB = each.first().exportKeptMiB;
        // The overlay is held to its worst round.
        for (const SizeResult& one : qAsConst(each)) {
            result->cleanTextStoodMs = qMax(result->cleanTextStoodMs, one.cleanTextStoodMs);
            result->cleanPictureStoodMs = qMax(result->cleanPictureStoodMs, one.cleanPictureStoodMs);
            result->cleanScreenStoodMs = qMax(result->cleanScreenStoodMs, one.cleanScreenStoodMs);
        }
        for (auto step = each.first().steps.cbegin(); step != each.first().steps.cend(); ++step) {
            std::vector<double> window;
            std::vector<double> bareMs;
            std::vector<double> still;
            for (const SizeResult& one : qAsConst(each)) {
                window.push_back(one.steps[step.key()].windowMs);
                bareMs.push_back(one.steps[step.key()].bareMs);
                still.push_back(one.steps[step.key()].stillMs);
            }
            Step& median = result->steps[step.key()];
            median.windowMs = BenchSpread::of(window).median;
            median.bareMs = BenchSpread::of(bareMs).median;
            median.stillMs = BenchSpread::of(still).median;
        }
        return true;
    }

private:
    static constexpr int deleteRoot = 1;
    static constexpr int moveRoot = 2;

    // What each side found: the window must find what the bare statements do.
    struct Found
    {
        int rows = 0;
        int fewHits = 0;
        int allHits = 0;
        int cleaned = 0;
    };

    static int hitsIn(const std::string& answer)
    {
        int hits = 0;
        for (size_t at = answer.find("\"id\""); at != std::string::npos; at = answer.find("\"id\"", at + 1))
            ++hits;
        return hits;
    }

    bool runBare(const QString& copy, SizeResult* result, Found* found)
    {
        sqlite3* bare = BenchBook::openBare(copy, nullptr, true);
        if (!bare)
            return false;
        int& bareRows = found->rows;
        std::string fewHits;
        std::string allHits;
        result->steps["open"].bareMs = timeBare([&] { bareRows = bareTree(bare); });
        result->steps["filter few"].bareMs
            = timeBare([&] { fewHits = BenchBareSql::textFilter(bare, "STRASSE 12345", false); });
        result->steps["filter all"].bareMs
            = timeBare([&] { allHits = BenchBareSql::textFilter(bare, "STRASSE", false); });
        result->steps["delete"].bareMs = timeBare([&] { bareDelete(bare, deleteRoot); });
        const QByteArray move
            = QStringLiteral("UPDATE tMain SET parId = %1, sequence = 1 WHERE id = %2").arg(3).arg(moveRoot).toUtf8();
        result->steps["move"].bareMs = timeBare([&] { execBare(bare, move.constData()); });
        result->steps["clean"].bareMs = timeBare([&] { bareClean(bare); });
        found->cleaned = bareCount(bare, "SELECT count(*) FROM tMain");
        found->fewHits = hitsIn(fewHits);
        found->allHits = hitsIn(allHits);
        sqlite3_close(bare);
        return true;
    }

    // The same through the window.
    bool runWindow(const QString& path, SizeResult* result, Found* found)
    {
        LoopProbe probe;
        MainWindow window;
        window.init(QString());
        window.resize(benchWindowWidth, benchWindowHeight);
        window.show();
        BenchEvents::settle(benchSettleMs);
        QToolButton* button = nullptr;
        for (QToolButton* candidate : window.findChildren<QToolButton*>()) {
            if (MainWindow::bookButtonName(candidate) == benchBookName)
                button = candidate;
        }
        if (!button) {
            std::fprintf(stderr, "no book button\n");
            return false;
        }
        // Hidden records are left out of the tree and the hits, as the bare statements have it.
        window.settings.showHidden = false;
        const qint64 heapBefore = BenchMemory::heapInUse();
        const qint64 residentBefore = BenchMemory::residentBytes();
        BenchMemory::resetPeak();
        probe.reset();
        Step& open = result->steps["open"];
        open.windowMs = timeBare([&] {
            button->click();
            auto* form = static_cast<formBook*>(window.bookForm());
            if (form)
                form->tree->viewport()->repaint();
        });
        open.stillMs = probe.longestMs();
        auto* form = static_cast<formBook*>(window.bookForm());
        if (!form)
            return false;
        result->openPeakMiB = double(BenchMemory::peakResidentBytes() - residentBefore) / BenchMemory::bytesPerMiB;
        result->treeKeptMiB = double(BenchMemory::heapInUse() - heapBefore) / BenchMemory::bytesPerMiB;
        found->rows = form->tree->recordModel()->recordCount();
        BenchEvents::settle(benchSettleMs);

        auto* filterText = form->findChild<QLineEdit*>(QStringLiteral("editString"));
        auto* apply = form->findChild<QAbstractButton*>(QStringLiteral("btn_Apply"));
        auto* hitsTable = form->findChild<QTableView*>(QStringLiteral("tableFilterRes"));
        if (!filterText || !apply || !hitsTable)
            return false;
        const auto filterStep = [&](const char* name, const QString& text, int* hits, bool isHitInEvery) {
            filterText->setText(text);
            probe.reset();
            const qint64 heapBefore = BenchMemory::heapInUse();
            const qint64 residentBefore = BenchMemory::residentBytes();
            BenchMemory::resetPeak();
            Step& step = result->steps[name];
            step.windowMs = timeBare([&] { apply->click(); });
            step.stillMs = probe.longestMs();
            const QAbstractItemModel* shown = hitsTable->model();
            *hits = shown->rowCount();
            if (isHitInEvery) {
                result->allHits = shown->rowCount();
                result->hitsHeldBytes = BenchMemory::heapInUse() - heapBefore;
                result->filterPeakBytes = BenchMemory::peakResidentBytes() - residentBefore;
                result->hitTextBytes = 0;
                for (int row = 0; row < shown->rowCount(); ++row)
                    result->hitTextBytes += shown->index(row, 0).data().toString().toUtf8().size();
            }
            BenchEvents::settle(benchSettleMs);
        };
        filterStep("filter few", QStringLiteral("Strasse 12345"), &found->fewHits, false);
        filterStep("filter all", QStringLiteral("Strasse"), &found->allHits, true);

        // The branch's root chosen, then the tree's Delete with its question answered.
        form->tree->gotoRecord(deleteRoot);
        BenchEvents::settle(benchSettleMs);
        probe.reset();
        Step& deletion = result->steps["delete"];
        deletion.windowMs = timeBare([&] { form->tree->deleteRecordClicked(); });
        deletion.stillMs = probe.longestMs();
        check.expect(!form->tree->indexOf(deleteRoot).isValid(), QStringLiteral("the deleted branch is gone"));
        BenchEvents::settle(benchSettleMs);

        // The branch dragged onto the third top record: the drop moves the row, selects it and sends the request.
        smartTree* tree = form->tree;
        tree->gotoRecord(moveRoot);
        BenchEvents::settle(benchSettleMs);
        const QModelIndex dragged = tree->indexOf(moveRoot);
        const QModelIndex target = tree->indexOf(3);
        tree->scrollTo(target);
        const QPoint onTarget = tree->visualRect(target).center();
        std::unique_ptr<QMimeData> carried(tree->model()->mimeData({ dragged }));
        DragSource::setLookup([tree](const QDropEvent*) { return tree; });
        probe.reset();
        Step& moving = result->steps["move"];
        moving.windowMs = timeBare([&] {
            QDragEnterEvent enter(onTarget, Qt::MoveAction, carried.get(), Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(tree->viewport(), &enter);
            QDragMoveEvent over(onTarget, Qt::MoveAction, carried.get(), Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(tree->viewport(), &over);
            QDropEvent drop(onTarget, Qt::MoveAction, carried.get(), Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(tree->viewport(), &drop);
            tree->viewport()->repaint();
        });
        moving.stillMs = probe.longestMs();
        DragSource::setLookup({});
        check.expect(tree->indexOf(moveRoot).parent() == tree->indexOf(3),
            QStringLiteral("the moved branch stands below its new parent"));
        BenchEvents::settle(benchSettleMs);

        // Clean, as the catalogue runs it: the book closed first.
        window.closeBook(benchBookName);
        window.session->dropBookForm();
        BenchEvents::settle(benchSettleMs);
        probe.reset();
        DBOptimizer optimizer;
        optimizer.purgePauseMs = 0;
        bool isCleaned = false;
        Step& clean = result->steps["clean"];
        OverlayWatch overlay(window.progress);
        probe.onTurn = [&overlay] { overlay.look(); };
        clean.windowMs = timeBare([&] { isCleaned = optimizer.optimize(benchBookName, true); });
        clean.stillMs = probe.longestMs();
        probe.onTurn = nullptr;
        overlay.end();
        result->cleanTextStoodMs = overlay.textMs();
        result->cleanPictureStoodMs = overlay.pictureMs();
        result->cleanScreenStoodMs = overlay.screenMs();
        check.expect(isCleaned, QStringLiteral("the book was cleaned"));
        sqlite3* after = BenchBook::openBare(path, nullptr, false);
        found->cleaned = bareCount(after, "SELECT count(*) FROM tMain");
        sqlite3_close(after);
        BenchEvents::settle(benchSettleMs);

        // The export of the cleaned book, as the catalogue runs it under the overlay: what the program holds after
        // it against before.
        projectInfo info;
        info.name = benchBookName;
        info.version = BookArchive::currentVersion;
        info.path = QDir(program).filePath(QStringLiteral("Big.tamvo"));
        QFile::remove(info.path);
        const qint64 residentBeforeExport = BenchMemory::residentBytes();
        BenchMemory::resetPeak();
        probe.reset();
        Step& exporting = result->steps["export"];
        BookArchive::Result exported = BookArchive::Result::PackError;
        exporting.windowMs = timeBare([&] {
            window.services().showProgress(true);
            exported = BookArchive::exportBook(QFileInfo(path).path(), info,
                ArchiveFeedback::overlayProgress(window.services(), QStringLiteral("Book export")));
            window.services().hideProgress();
        });
        exporting.stillMs = probe.longestMs();
        result->exportPeakMiB
            = double(BenchMemory::peakResidentBytes() - residentBeforeExport) / BenchMemory::bytesPerMiB;
        result->exportKeptMiB = double(BenchMemory::residentBytes() - residentBeforeExport) / BenchMemory::bytesPerMiB;
        check.expect(exported == BookArchive::Result::Done && QFileInfo(info.path).size() > 0,
            QStringLiteral("the book was exported"));
        QFile::remove(info.path);
        return true;
    }

    QString program;
    BenchCheck& check;
};

double hitBytesBeyondText(const SizeResult& result)
{
    return double(result.hitsHeldBytes - result.hitTextBytes) / qMax(result.allHits, 1);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QList<int> sizes { 10000, 100000 };
    bool keep = false;
    int rounds = 0;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QLatin1String("--sizes="))) {
            sizes.clear();
            for (const QString& size : arg.mid(8).split(QLatin1Char(','), Qt::SkipEmptyParts))
                sizes << size.toInt();
        } else if (arg.startsWith(QLatin1String("--rounds="))) {
            rounds = arg.mid(9).toInt();
        } else if (arg == QLatin1String("--keep")) {
            keep = true;
        }
    }
    QTemporaryDir program;
    program.setAutoRemove(!keep);
    qputenv("PELVANOR_PROGRAM_DIR", program.path().toUtf8());
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    registerKSqliteDriver();
    SecretKeeper::setKeyFolder(QDir(program.path()).filePath(QStringLiteral("secrets")));
    Translator translator(QStringLiteral("en"));
    translator.load();
    usefulFunctions utility(nullptr);
    WindowParts::registerAll();
    MainWindow::setDialogAnswerer([](QDialog*) { return 0x00004000; });

    BenchCheck check;
    QList<SizeResult> results;
    for (const int size : sizes) {
        SizeResult result;
        // A few rounds where they are quick; the largest books take minutes a round.
        const int sizeRounds = rounds > 0 ? rounds : (size <= benchManyRoundsUpTo ? benchRounds : 1);
        if (!BigBookRun(program.path(), check).run(size, sizeRounds, &result)) {
            std::fprintf(stderr, "the run of %d records failed\n", size);
            return 1;
        }
        results << result;
        std::printf(
            "%d records\n  %-11s %10s %10s %7s %12s\n", size, "step", "window ms", "bare ms", "ratio", "still ms");
        for (auto step = result.steps.cbegin(); step != result.steps.cend(); ++step) {
            // The export has no bare counterpart: its aims are its memory and the window's stillness.
            if (step->bareMs <= 0)
                std::printf("  %-11s %10.1f %10s %7s %12.1f\n", qPrintable(step.key()), step->windowMs, "-", "-",
                    step->stillMs);
            else
                std::printf("  %-11s %10.1f %10.1f %7.2f %12.1f\n", qPrintable(step.key()), step->windowMs,
                    step->bareMs, step->windowMs / qMax(step->bareMs, 0.001), step->stillMs);
        }
        std::printf("  open: peak %.1f MiB, the tree keeps %.1f MiB (%.2fx)\n", result.openPeakMiB, result.treeKeptMiB,
            result.openPeakMiB / qMax(result.treeKeptMiB, 0.001));
        std::printf("  filter all: %d hits, key texts %.1f MiB; the window holds %.1f MiB for them (%.1f bytes a hit "
                    "beyond the texts), the process grew by %.1f MiB at its peak\n",
            result.allHits, result.hitTextBytes / BenchMemory::bytesPerMiB,
            result.hitsHeldBytes / BenchMemory::bytesPerMiB, hitBytesBeyondText(result),
            result.filterPeakBytes / BenchMemory::bytesPerMiB);
        std::printf("  clean: the overlay stood unchanged for %.1f ms at most, its text for %.1f ms, its picture for "
                    "%.1f ms\n",
            result.cleanScreenStoodMs, result.cleanTextStoodMs, result.cleanPictureStoodMs);
        std::printf("  export: peak %.1f MiB above what the program held before it, %.1f MiB still held after it\n",
            result.exportPeakMiB, result.exportKeptMiB);
        std::fflush(stdout);
    }

    BenchAims aims;
    for (const SizeResult& result : results) {
        // A small book's steps take a few milliseconds, where what every step costs whatever the book weighs
        // more than the work: its figures are printed, the aims are for big books.
        if (result.records < benchAimsFrom)
            continue;
        const auto& s = result.steps;
        const QString at = QStringLiteral(" at %1").arg(result.records);
        // Within 3 s at a million records, and no more than linear growth above.
        if (result.records >= benchMillion)
            aims.check(s["open"].windowMs <= benchOpenMsAt1M * result.records / benchMillion,
                QStringLiteral("tree within 3 s a million records") + at);
        // Below a million the window's own painting buffers (a few MiB, whatever the book) weigh beside the tree.
        if (result.records >= benchMillion)
            aims.check(result.openPeakMiB <= benchOpenMemoryRatio * result.treeKeptMiB,
                QStringLiteral("open's peak memory within 1.3x what the tree keeps") + at);
        aims.check(s["filter few"].windowMs <= benchFilterRatio * s["filter few"].bareMs,
            QStringLiteral("filter, few hits, within 1.3x bare") + at);
        const double allAim = result.records >= 1000000 ? benchFilterAllRatioAt1M : benchFilterRatio;
        aims.check(s["filter all"].windowMs <= allAim * s["filter all"].bareMs,
            QStringLiteral("filter, all hits, within %1x bare").arg(allAim) + at);
        aims.check(hitBytesBeyondText(result) <= benchHitBytesBeyondText,
            QStringLiteral("the hits held in at most %1 bytes a hit beyond their texts").arg(benchHitBytesBeyondText)
                + at);
        aims.check(s["delete"].windowMs <= benchDeleteRatio * s["delete"].bareMs,
            QStringLiteral("delete within 1.3x bare") + at);
        aims.check(s["move"].windowMs <= benchMoveMs, QStringLiteral("move within 0.1 s") + at);
        // Clean's worker thread first takes fresh memory for the engine's cache (some 40 ms, bounded by that
        // cache's size), which outweighs the work of a small book: held from a million.
        if (result.records >= benchMillion)
            aims.check(s["clean"].windowMs <= benchCleanRatio * s["clean"].bareMs,
                QStringLiteral("Clean within 1.1x bare") + at);
        aims.check(result.cleanScreenStoodMs <= benchOverlayStoodMs,
            QStringLiteral("Clean's overlay changes at least every 2 s") + at);
        aims.check(result.exportPeakMiB <= benchExportPeakMiB,
            QStringLiteral("the export's peak within %1 MiB").arg(benchExportPeakMiB) + at);
        aims.check(result.exportKeptMiB <= benchExportKeptMiB,
            QStringLiteral("the export gives back all but %1 MiB").arg(benchExportKeptMiB) + at);
        for (auto step = s.cbegin(); step != s.cend(); ++step) {
            aims.check(step->stillMs <= benchLongestStillMs,
                QStringLiteral("the window's loop turns at least every 0.2 s during %1").arg(step.key()) + at);
        }
    }
    if (results.size() >= 2) {
        const SizeResult& small = results.first();
        const SizeResult& large = results.last();
        std::printf("growth exponents %d -> %d:\n", small.records, large.records);
        const double scale = std::log(double(large.records) / double(small.records));
        const auto exponentOf
            = [scale](double smallMs, double largeMs) { return std::log(largeMs / qMax(smallMs, 0.001)) / scale; };
        for (auto step = large.steps.cbegin(); step != large.steps.cend(); ++step) {
            const Step& before = small.steps[step.key()];
            const double exponent = exponentOf(before.windowMs, step->windowMs);
            // Where the engine's own statement grows faster than linear (its indexes outgrow the caches), the
            // window is held to growing no faster than that statement.
            const bool hasBare = before.bareMs > 0 && step->bareMs > 0;
            const double bareExponent = hasBare ? exponentOf(before.bareMs, step->bareMs) : 1.0;
            if (hasBare)
                std::printf("  %-11s N^%.2f (bare N^%.2f)\n", qPrintable(step.key()), exponent, bareExponent);
            else
                std::printf("  %-11s N^%.2f\n", qPrintable(step.key()), exponent);
            if (step.key() != QLatin1String("move") && step.key() != QLatin1String("filter few")
                && small.records >= benchAimsFrom)
                aims.check(exponent <= benchLinearExponent + qMax(0.0, bareExponent - 1.0),
                    QStringLiteral("%1 grows linearly, or no faster than its bare statement").arg(step.key()));
        }
    }
    return BenchAims::exitCode(check, aims);
}
