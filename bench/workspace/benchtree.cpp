// Times the book form turning the tree answer into a shown record tree, beside the bare request executor
// answering the same tree request, for 1,000, 10,000 and 100,000 records in three shapes: flat, three levels
// (100 x 100 x 10) and chains 2,000 deep. Every 50th record is hidden; 100 are bookmarked. The book is opened
// through the main window as the program opens it, into a new form every round, so the first load is the
// form's real first load, the start record's own request included. The executor and the first load are
// warmed up, then timed in rounds that alternate which goes first.
// Prints, per case: the medians (with their ranges) of the executor, of the form's first load (from the
// tree answer reaching the form to the painted tree), of the whole open (from the click to the painted tree)
// and of a reload with a branch expanded; the ratios (executor + form) / executor for the first load and the
// reload; and the heap the shown tree holds. The rows of every level of the shown tree, after the first loads
// and after the reloads, must be those of the book, and the executor's answer must hold every row ("results
// differ" and a failed run otherwise).
//
//   benchTree [--quick] [--shape=flat|levels|chain] [--count=N] [--rounds=N]
//   (--quick: 1,000 and 10,000 records only; --shape and --count run one case; 5 rounds unless said)
#include "bench/support/benchanswers.h"
#include "bench/support/benchcheck.h"
#include "bench/support/benchevents.h"
#include "bench/support/benchmemory.h"
#include "bench/support/benchrounds.h"
#include "bookstore/bookdb.h"
#include "bookstore/bookfolder.h"
#include "bookstore/germ.h"
#include "bookstore/requestpayload.h"
#include "shell/booksession.h"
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
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <cstdio>
#include <numeric>
#include <utility>
#include <vector>

namespace {
constexpr int benchHiddenEvery = 50;
constexpr int benchBookmarks = 100;
constexpr int benchChainDepth = 2000;
constexpr int benchTopLevel = 100;
constexpr int benchSecondLevel = 100;
constexpr int benchThirdLevel = 10;
constexpr int benchDefaultRounds = 5;
constexpr int benchWindowWidth = 1100;
constexpr int benchWindowHeight = 750;
constexpr int benchSettleMs = 300;
// On a large book the form's first load adds little to the executor's answer: (executor + form) / executor at
// most this from this many records up.
constexpr double benchFirstLoadAim = 1.5;
constexpr int benchLargeBook = 100000;
constexpr double benchNsPerMs = 1e6;
const char* const benchBookName = "Bench";
const char* const benchExecutorConnection = "bench-executor";

enum class Shape { Flat, Levels, Chain };

const char* shapeName(Shape shape)
{
    switch (shape) {
    case Shape::Flat:
        return "flat";
    case Shape::Levels:
        return "100x100x10";
    case Shape::Chain:
        return "chains 2000 deep";
    }
    return "";
}

// Parents of records 1..count in the shape, in id order (a parent always has a smaller id).
std::vector<int> shapeParents(Shape shape, int count)
{
    std::vector<int> parents(count + 1, 0);
    if (shape == Shape::Chain) {
        for (int id = 1; id <= count; ++id)
            parents[id] = (id - 1) % benchChainDepth == 0 ? 0 : id - 1;
    } else if (shape == Shape::Levels) {
        // Level by level: the top records, then up to 100 children each, then up to 10 each of those.
        int id = 1;
        for (; id <= benchTopLevel && id <= count; ++id)
            parents[id] = 0;
        for (int top = 1; top <= benchTopLevel; ++top) {
            for (int i = 0; i < benchSecondLevel && id <= count; ++i)
                parents[id++] = top;
        }
        const int secondEnd = id;
        for (int second = benchTopLevel + 1; second < secondEnd; ++second) {
            for (int i = 0; i < benchThirdLevel && id <= count; ++i)
                parents[id++] = second;
        }
    }
    return parents;
}

bool fillBook(const QString& path, Shape shape, int count)
{
    QFile::remove(path);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), QStringLiteral("bench-fill"));
        db.setDatabaseName(path);
        ok = bookDb::createTables(db) && bookDb::upgradeTables(db) && db.transaction();
        const std::vector<int> parents = shapeParents(shape, count);
        std::vector<int> lastChild(count + 1, 0);
        QSqlQuery insert(db);
        insert.prepare(QStringLiteral("INSERT INTO tMain (id, parId, sequence, createTime, del, value, name, color, "
                                      "icon) VALUES (?, ?, ?, 0, ?, ?, 'Key', '#336699', '')"));
        for (int id = 1; ok && id <= count; ++id) {
            insert.addBindValue(id);
            insert.addBindValue(parents[id]);
            insert.addBindValue(++lastChild[parents[id]]);
            insert.addBindValue(id % benchHiddenEvery == 0 ? 1 : 0);
            insert.addBindValue(QStringLiteral("Record number %1").arg(id));
            ok = insert.exec();
        }
        QSqlQuery mark(db);
        mark.prepare(QStringLiteral("INSERT INTO tBookmarks (recId) VALUES (?)"));
        for (int i = 1; ok && i <= benchBookmarks; ++i) {
            mark.addBindValue(qMax(1, i * count / benchBookmarks));
            ok = mark.exec();
        }
        ok = ok && db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-fill"));
    return ok;
}

// When the tree answer reached the form being timed, and the heap in use then and once the form had taken it.
struct TreeArrival
{
    QElapsedTimer clock;
    qint64 arrivedNs = -1;
    qint64 heapBefore = 0;
    qint64 heapAfter = 0;
};
TreeArrival arrival;

// The program's book form, noting the arrival of its first tree answer: what comes before it (opening the
// book, making the form, the executor's own work) is not the form's.
class TimedFormBook : public formBook
{
public:
    using formBook::formBook;
    using formBook::response;

    void response(const BookAnswer& answer) override
    {
        if (answer.code() != Enums::RC_GetTree || hasTree) {
            formBook::response(answer);
            return;
        }
        hasTree = true;
        arrival.arrivedNs = arrival.clock.nsecsElapsed();
        // Read on the clock but before the heap is taken: the parsed answer stays with the answer, not the tree.
        answer.object();
        arrival.heapBefore = BenchMemory::heapInUse();
        formBook::response(answer);
        arrival.heapAfter = BenchMemory::heapInUse();
    }

private:
    bool hasTree = false;
};

void settle()
{
    BenchEvents::settle(benchSettleMs);
}

// The answer handed to the form and its showing: the start record's request and answer included.
double showTree(MainWindow& window, const QByteArray& answer)
{
    return BenchRounds::timeMs([&] {
        window.bookForm()->response(Enums::RC_GetTree, answer);
        static_cast<formBook*>(window.bookForm())->tree->viewport()->repaint();
        QCoreApplication::processEvents();
    });
}

void expandFirstBranch(smartTree* tree)
{
    QVector<QModelIndex> stack;
    const QModelIndex first = tree->model()->index(0, 0);
    if (first.isValid())
        stack.append(first);
    while (!stack.isEmpty()) {
        const QModelIndex index = stack.takeLast();
        tree->expand(index);
        for (int i = 0; i < tree->model()->rowCount(index); ++i)
            stack.append(tree->model()->index(i, 0, index));
    }
}

// Rows of every level of the shown tree, the top level first.
std::vector<int> shownLevels(const QAbstractItemModel* model)
{
    std::vector<int> levels;
    std::vector<std::pair<QModelIndex, size_t>> stack { { QModelIndex(), 0 } };
    while (!stack.empty()) {
        const auto [parent, depth] = stack.back();
        stack.pop_back();
        const int rows = model->rowCount(parent);
        if (rows == 0)
            continue;
        if (levels.size() <= depth)
            levels.resize(depth + 1, 0);
        levels[depth] += rows;
        for (int row = 0; row < rows; ++row)
            stack.emplace_back(model->index(row, 0, parent), depth + 1);
    }
    return levels;
}

// Rows of every level of the book's tree as the form shows it: a record under a hidden one is hidden with it.
std::vector<int> bookLevels(QSqlDatabase db, bool includeHidden)
{
    const QString shown = includeHidden ? QString() : QStringLiteral(" AND del = 0");
    QSqlQuery query(db);
    query.exec(QStringLiteral("WITH RECURSIVE shown(id, depth) AS (SELECT id, 0 FROM tMain WHERE parId = 0%1 "
                              "UNION ALL SELECT tMain.id, shown.depth + 1 FROM tMain JOIN shown ON tMain.parId = "
                              "shown.id WHERE tMain.id <> tMain.parId%1) "
                              "SELECT depth, count(*) FROM shown GROUP BY depth ORDER BY depth")
                   .arg(shown));
    std::vector<int> levels;
    while (query.next()) {
        levels.resize(query.value(0).toInt() + 1, 0);
        levels.back() = query.value(1).toInt();
    }
    return levels;
}

QString levelsText(const std::vector<int>& levels)
{
    QStringList parts;
    for (const int rows : levels)
        parts << QString::number(rows);
    return parts.size() <= 6 ? parts.join(QLatin1Char(' '))
                             : QStringLiteral("%1 levels, %2 ... %3")
                                   .arg(parts.size())
                                   .arg(parts.mid(0, 3).join(QLatin1Char(' ')))
                                   .arg(parts.mid(parts.size() - 3).join(QLatin1Char(' ')));
}

int answerRows(const QString& answer)
{
    const QJsonObject object = QJsonDocument::fromJson(answer.toUtf8()).object();
    return object.value(QLatin1String("tree"))
        .toString()
        .splitRef(RequestPayload::rowSeparator, Qt::SkipEmptyParts)
        .size();
}

// The rounds of one case on the filled book, with the executor on a connection of its own.
void measureCase(QSqlDatabase executorDb, const QString& name, const QString& what, int count, int rounds,
    BenchCheck& check, BenchAims& aims)
{
    BenchReceiver receiver;
    Germ germ(&receiver);
    germ.setDatabase(name, &executorDb);

    MainWindow window;
    window.init(QString());
    window.resize(benchWindowWidth, benchWindowHeight);
    window.show();
    settle();
    const bool includeHidden = window.settings.showHidden;
    const QByteArray treeRequest = QVariant(includeHidden).toString().toUtf8();
    const std::vector<int> expected = bookLevels(executorDb, includeHidden);
    const int expectedRows = std::accumulate(expected.begin(), expected.end(), 0);

    std::vector<double> openMs;
    std::vector<double> treeMiB;
    std::vector<int> shown;
    int failedOpens = 0;
    // The levels of a first load that did not show the book's, if any did.
    bool isMisshown = false;
    std::vector<int> misshown;
    BenchRounds pair(rounds);
    pair.run([&] { return BenchRounds::timeMs([&] { germ.execute(Enums::RC_GetTree, treeRequest, QString(), 0); }); },
        [&] {
            // A new form every round: the last one closed and gone before the clock starts.
            window.closeBook(name);
            window.session->dropBookForm();
            settle();
            arrival.arrivedNs = -1;
            const qint64 startNs = arrival.clock.nsecsElapsed();
            window.openBook(name, -1, false);
            auto* form = static_cast<formBook*>(window.bookForm());
            if (form)
                form->tree->viewport()->repaint();
            QCoreApplication::processEvents();
            const qint64 endNs = arrival.clock.nsecsElapsed();
            if (!form || arrival.arrivedNs < 0) {
                ++failedOpens;
                return 0.0;
            }
            shown = shownLevels(form->tree->model());
            if (shown != expected) {
                isMisshown = true;
                misshown = shown;
            }
            if (!pair.isWarmUp()) {
                openMs.push_back((endNs - startNs) / benchNsPerMs);
                treeMiB.push_back((arrival.heapAfter - arrival.heapBefore) / BenchMemory::bytesPerMiB);
            }
            return (endNs - arrival.arrivedNs) / benchNsPerMs;
        });
    if (!check.equal(what + QStringLiteral(": opens that showed no tree"), failedOpens, 0))
        return;
    check.expect(!isMisshown, what + QStringLiteral(": rows per level after a first load"),
        QStringLiteral("%1 against %2 in the book").arg(levelsText(misshown), levelsText(expected)));
    check.equal(what + QStringLiteral(": rows of the executor's answer"), answerRows(receiver.last), expectedRows);

    // The form of the last round holds the tree: reloads replay the answer into it.
    auto* form = static_cast<formBook*>(window.bookForm());
    const QByteArray answer = receiver.last.toUtf8();
    expandFirstBranch(form->tree);
    settle();
    std::vector<double> reloads;
    for (int i = 0; i < rounds; ++i)
        reloads.push_back(showTree(window, answer));
    shown = shownLevels(form->tree->model());
    check.expect(shown == expected, what + QStringLiteral(": rows per level after the reloads"),
        QStringLiteral("%1 against %2 in the book").arg(levelsText(shown), levelsText(expected)));

    const BenchSpread executor = pair.first();
    const BenchSpread first = pair.second();
    const BenchSpread reload = BenchSpread::of(reloads);
    std::printf("%-25s executor %s ms  form first load %s ms  reload %s ms\n", qPrintable(what),
        qPrintable(executor.text()), qPrintable(first.text()), qPrintable(reload.text()));
    const double firstRatio = (executor.median + first.median) / executor.median;
    std::printf("%25s ratio %5.2f / %5.2f  open to shown tree %s ms  tree holds %s MB  levels %s\n", "", firstRatio,
        (executor.median + reload.median) / executor.median, qPrintable(BenchSpread::of(openMs).text(1)),
        qPrintable(BenchSpread::of(treeMiB).text(1)), qPrintable(levelsText(shown)));
    if (count >= benchLargeBook)
        aims.atMost(what + QStringLiteral(": (executor + first load) / executor"), firstRatio, benchFirstLoadAim);
    std::fflush(stdout);
    window.closeBook(name);
    window.session->dropBookForm();
}

void runCase(const QString& books, Shape shape, int count, int rounds, BenchCheck& check, BenchAims& aims)
{
    const QString name = QLatin1String(benchBookName);
    const QString folder = QDir(books).filePath(name);
    QDir().mkpath(folder);
    const QString path = BookFolder::databasePath(folder);
    const QString what = QStringLiteral("%1 %2").arg(count, 7).arg(QLatin1String(shapeName(shape)));
    if (!check.expect(fillBook(path, shape, count), what, QStringLiteral("could not fill the book")))
        return;
    {
        QSqlDatabase executorDb
            = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), QLatin1String(benchExecutorConnection));
        executorDb.setDatabaseName(path);
        if (check.expect(executorDb.open(), what, QStringLiteral("could not open the book")))
            measureCase(executorDb, name, what, count, rounds, check, aims);
        executorDb.close();
    }
    QSqlDatabase::removeDatabase(QLatin1String(benchExecutorConnection));
}
} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    arrival.clock.start();
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    QTemporaryDir program;
    qputenv("PELVANOR_PROGRAM_DIR", program.path().toUtf8());
    registerKSqliteDriver();
    Translator translator(QStringLiteral("en"));
    translator.load();
    usefulFunctions utility(nullptr);
    MainWindowParts::bookForm = [](MainWindow* window, QString name, int passwordProtected, int recId, int openEdit) {
        return new TimedFormBook(window, name, passwordProtected, recId, openEdit);
    };
    const QString books = QDir(program.path()).filePath(BookFolder::booksFolder);
    QDir().mkpath(books);

    std::vector<int> counts { 1000, 10000 };
    if (!quick)
        counts.push_back(100000);
    std::vector<Shape> shapes { Shape::Flat, Shape::Levels, Shape::Chain };
    int rounds = benchDefaultRounds;
    for (const QString& argument : app.arguments()) {
        if (argument.startsWith(QLatin1String("--count=")))
            counts = { argument.mid(8).toInt() };
        else if (argument.startsWith(QLatin1String("--rounds=")))
            rounds = qMax(1, argument.mid(9).toInt());
        else if (argument == QLatin1String("--shape=flat"))
            shapes = { Shape::Flat };
        else if (argument == QLatin1String("--shape=levels"))
            shapes = { Shape::Levels };
        else if (argument == QLatin1String("--shape=chain"))
            shapes = { Shape::Chain };
    }
    std::printf("Tree answer to a shown tree; ratio = (executor + form) / executor, first load / reload\n");
    std::printf("medians over %d rounds after a warm-up, (range); a new form for every first load\n", rounds);
    BenchCheck check;
    BenchAims aims;
    for (const Shape shape : shapes) {
        for (const int count : counts)
            runCase(books, shape, count, rounds, check, aims);
    }
    return BenchAims::exitCode(check, aims);
}
