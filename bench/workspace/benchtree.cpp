// Times the book form turning the tree answer into a shown record tree, beside the bare request executor
// answering the same tree request, for 1,000, 10,000 and 100,000 records in three shapes: flat, three levels
// (100 x 100 x 10) and chains 2,000 deep. Every 50th record is hidden; 100 are bookmarked. The form is opened
// through the main window as the program opens a book, so the start record's own request runs as well.
// Prints, per case: the executor's time, the form's (first load and median reload with a branch expanded),
// the ratio (executor + form) / executor, and the program's resident memory with the tree shown.
//
//   benchTree [--quick] [--shape=flat|levels|chain] [--count=N]
//   (--quick: 1,000 and 10,000 records only; --shape and --count run one case)
#include "bench/support/benchanswers.h"
#include "bookstore/bookdb.h"
#include "bookstore/bookfolder.h"
#include "bookstore/germ.h"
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
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
constexpr int benchHiddenEvery = 50;
constexpr int benchBookmarks = 100;
constexpr int benchChainDepth = 2000;
constexpr int benchTopLevel = 100;
constexpr int benchSecondLevel = 100;
constexpr int benchThirdLevel = 10;
constexpr int benchRepeats = 5;
constexpr int benchWindowWidth = 1100;
constexpr int benchWindowHeight = 750;
constexpr int benchSettleMs = 300;
const char* const benchBookName = "Bench";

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

double residentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// Lets the window finish its own first showing before anything is timed.
void settle()
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < benchSettleMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, benchSettleMs);
}

// The answer handed to the form and its showing: the start record's request and answer included.
double showTree(MainWindow& window, const QByteArray& answer)
{
    QElapsedTimer timer;
    timer.start();
    window.bookForm->response(Enums::RC_GetTree, answer);
    auto* form = static_cast<formBook*>(window.bookForm);
    form->tree->viewport()->repaint();
    QCoreApplication::processEvents();
    return timer.nsecsElapsed() / 1e6;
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

void runCase(const QString& books, Shape shape, int count)
{
    const QString folder = QDir(books).filePath(QLatin1String(benchBookName));
    QDir().mkpath(folder);
    const QString path = BookFolder::databasePath(folder);
    if (!fillBook(path, shape, count)) {
        std::printf("%7d %-17s could not fill the book\n", count, shapeName(shape));
        return;
    }

    MainWindow window;
    window.init(QString());
    window.resize(benchWindowWidth, benchWindowHeight);
    window.show();
    QCoreApplication::processEvents();
    window.openBook(QLatin1String(benchBookName), -1, false);
    if (!window.bookForm) {
        std::printf("%7d %-17s could not open the book\n", count, shapeName(shape));
        return;
    }
    auto* form = static_cast<formBook*>(window.bookForm);

    BenchReceiver receiver;
    Germ germ(&receiver);
    germ.setDatabase(QLatin1String(benchBookName), &window.bookDb);
    std::vector<double> executor;
    for (int i = 0; i < benchRepeats; ++i) {
        QElapsedTimer timer;
        timer.start();
        germ.execute(Enums::RC_GetTree, QByteArrayLiteral("true"), QString(), 0);
        executor.push_back(timer.nsecsElapsed() / 1e6);
    }
    const double executorMs = BenchBook::median(executor);
    const QByteArray answer = receiver.last.toUtf8();

    // The form opened with the book already shows it; a fresh form shows the first load.
    window.closeBook(QLatin1String(benchBookName));
    window.openBook(QLatin1String(benchBookName), -1, false);
    form = static_cast<formBook*>(window.bookForm);
    settle();
    const double firstMs = showTree(window, answer);
    expandFirstBranch(form->tree);
    std::vector<double> reloads;
    settle();
    for (int i = 0; i < benchRepeats; ++i)
        reloads.push_back(showTree(window, answer));
    const double reloadMs = BenchBook::median(reloads);
    const int items = form->tree->model()->rowCount();
    std::printf("%7d %-17s executor %8.1f ms  form first %8.1f ms  reload %8.1f ms  ratio %5.2f / %5.2f  "
                "top items %6d  resident %6.1f MB\n",
        count, shapeName(shape), executorMs, firstMs, reloadMs, (executorMs + firstMs) / executorMs,
        (executorMs + reloadMs) / executorMs, items, residentMegabytes());
    std::fflush(stdout);
    window.closeBook(QLatin1String(benchBookName));
}
} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    QTemporaryDir program;
    qputenv("PELVANOR_PROGRAM_DIR", program.path().toUtf8());
    registerKSqliteDriver();
    Translator translator(QStringLiteral("en"));
    translator.load();
    usefulFunctions utility(nullptr);
    MainWindowParts::bookForm = [](MainWindow* window, QString name, int passwordProtected, int recId, int openEdit) {
        return new formBook(window, name, passwordProtected, recId, openEdit);
    };
    const QString books = QDir(program.path()).filePath(BookFolder::booksFolder);
    QDir().mkpath(books);

    std::printf("Tree answer to a shown tree; ratio = (executor + form) / executor, first load / reload\n");
    std::printf("resident before: %.1f MB\n", residentMegabytes());
    std::vector<int> counts { 1000, 10000 };
    if (!quick)
        counts.push_back(100000);
    std::vector<Shape> shapes { Shape::Flat, Shape::Levels, Shape::Chain };
    for (const QString& argument : app.arguments()) {
        if (argument.startsWith(QLatin1String("--count=")))
            counts = { argument.mid(8).toInt() };
        else if (argument == QLatin1String("--shape=flat"))
            shapes = { Shape::Flat };
        else if (argument == QLatin1String("--shape=levels"))
            shapes = { Shape::Levels };
        else if (argument == QLatin1String("--shape=chain"))
            shapes = { Shape::Chain };
    }
    for (const Shape shape : shapes) {
        for (const int count : counts)
            runCase(books, shape, count);
    }
    return 0;
}
