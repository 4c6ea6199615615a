// Times the record pane and the tree's drops on the benchmark book (100,000 records), each beside the bare
// request executor doing the same: a record's answer and that of a record whose link field names every record
// of the book (the link list offers them all) shown in the pane, first as a replay of the answer into the form
// that shows the record, then as the user gets there (the record clicked in the tree of a form just opened, a
// new one every round, its request run by the executor and the answer shown); a template dropped on a record
// (a new last child of it; the add request runs in this process inside the drop) and a record moved by a drop
// (to the end of another record's children, between two top records in turn). The executor works on a copy of
// the form's book, so that both sides make the same change from the same book. Every case is warmed up, then
// timed in rounds that alternate which side goes first. Prints, per case, the medians with their ranges and the
// ratio (form) / executor; the form's time includes the executor's where the request runs inside it (for a
// click, the record's request; for a replay and a click, the look-up of the record's files that showing the
// answer starts). The pane must show the executor's answer, a click must have brought it, and after the drops
// both books must hold the same rows with the same parents and sequences ("results differ" and a failed run
// otherwise).
//
//   benchPane [folder]   (default: a temporary folder, removed afterwards)
#include "bench/support/benchanswers.h"
#include "bench/support/benchbook.h"
#include "bench/support/benchcheck.h"
#include "bench/support/benchevents.h"
#include "bench/support/benchrounds.h"
#include "bookstore/bookfolder.h"
#include "bookstore/germ.h"
#include "bookstore/omfield.h"
#include "bookstore/requestpayload.h"
#include "shell/booksession.h"
#include "shell/mainwindow.h"
#include "shell/translator.h"
#include "shell/usefulfunctions.h"
#include "storage/ksqlitedriver.h"
#include "workspace/dragsource.h"
#include "workspace/formbook.h"
#include "workspace/recordtemplate.h"
#include "workspace/recordtext.h"
#include "workspace/smartframe.h"
#include "workspace/smarttree.h"
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QVariant>
#include <cstdio>
#include <memory>

namespace {
constexpr int paneRounds = 7;
constexpr int paneWindowWidth = 1100;
constexpr int paneWindowHeight = 750;
constexpr int paneSettleMs = 300;
constexpr int paneSelectedRecord = 500;
constexpr int paneLinkRecord = 700;
constexpr int paneLinkSequence = 9;
// Two top records of the benchmark book, next to each other.
constexpr int paneDropTarget = 10;
constexpr int paneOtherTarget = 11;
// A drop runs its request inside it: the form's time at most this multiple of the executor's alone.
constexpr double paneDropAim = 1.3;
const char* const paneBookName = "Bench";
const char* const paneExecutorBook = "BenchExecutor";
// Every key of the benchmark book holds it.
const char* const paneEveryKey = "Record";

// The program's book form, keeping count of the record answers it is given: a click on the user's path must
// have asked the executor for the record and shown what came back.
class PaneFormBook : public formBook
{
public:
    using formBook::formBook;
    using formBook::response;

    void response(const BookAnswer& answer) override
    {
        if (answer.code() == Enums::RC_GetRecord) {
            ++recordAnswers;
            lastRecordAnswer = answer;
        }
        formBook::response(answer);
    }

    int recordAnswers = 0;
    BookAnswer lastRecordAnswer;
};

// What the user sees: the pane's rows laid out, then painted.
void panePaint(formBook* form)
{
    QCoreApplication::processEvents();
    form->fieldFrame->repaint();
}

// The book opened afresh in a new form, as a click in the book list opens it; the last form closed and gone
// first, and the new one settled once its tree is shown.
PaneFormBook* paneFreshForm(MainWindow& window)
{
    window.closeBook(QLatin1String(paneBookName));
    window.session->dropBookForm();
    BenchEvents::settle(paneSettleMs);
    window.openBook(QLatin1String(paneBookName), -1, false);
    BenchEvents::settle(paneSettleMs);
    return static_cast<PaneFormBook*>(window.bookForm());
}

void paneLine(const char* what, const BenchRounds& rounds)
{
    std::printf("%-30s executor %24s ms  form %24s ms  ratio %6.2f\n", what, qPrintable(rounds.first().text()),
        qPrintable(rounds.second().text()), rounds.ratio());
    std::fflush(stdout);
}

bool addEveryRecordLink(const QString& path)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), QStringLiteral("pane-link"));
        db.setDatabaseName(path);
        QSqlQuery insert(db);
        ok = db.open()
            && insert.prepare(QStringLiteral(
                "INSERT INTO tLink (recId, sequence, name, value, color) VALUES (?, ?, 'Everything', ?, '')"));
        insert.addBindValue(paneLinkRecord);
        insert.addBindValue(paneLinkSequence);
        insert.addBindValue(QLatin1String(paneEveryKey));
        ok = ok && insert.exec();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("pane-link"));
    return ok;
}

// The centre of the record's row, scrolled into view; a drop there lands on the record itself.
QPoint paneRowCentre(smartTree* tree, int recId, BenchCheck& check)
{
    const QModelIndex index = tree->indexOf(recId);
    tree->scrollTo(index);
    const QPoint pos = tree->visualRect(index).center();
    check.expect(index.isValid() && tree->indexAt(pos) == index, QStringLiteral("drop place"),
        QStringLiteral("record %1 is not shown where the drop goes").arg(recId));
    return pos;
}

// A drag entering the tree's viewport and dropped at `pos`.
void paneDrop(smartTree* tree, const QPoint& pos, QMimeData* data, Qt::DropAction action)
{
    QDragEnterEvent enter(pos, action, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &enter);
    QDropEvent dropped(pos, action, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &dropped);
}

// The sequence a record dropped on `parentId` follows, as the tree works it out: that of the last child it
// shows there, the dragged record itself not counted; 0 for none.
int paneLastChildSequence(QSqlDatabase db, int parentId, int dragged, bool includeHidden)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT MAX(sequence) FROM tMain WHERE parId = ? AND id <> ?")
        + (includeHidden ? QString() : QStringLiteral(" AND del = 0")));
    query.addBindValue(parentId);
    query.addBindValue(dragged);
    return query.exec() && query.next() ? query.value(0).toInt() : 0;
}

// What the drops change in a book: every record's id, parent, sequence, hidden mark and key text.
QStringList paneRows(QSqlDatabase db)
{
    const QStringList columns { QStringLiteral("id"), QStringLiteral("parId"), QStringLiteral("sequence"),
        QStringLiteral("del"), QStringLiteral("value") };
    QStringList rows;
    QSqlQuery query(db);
    query.exec(QStringLiteral("SELECT %1 FROM tMain ORDER BY id").arg(columns.join(QStringLiteral(", "))));
    while (query.next()) {
        QStringList cells;
        for (int column = 0; column < columns.size(); ++column)
            cells << query.value(column).toString();
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

void paneCompareBooks(const QString& what, QSqlDatabase form, QSqlDatabase executor, BenchCheck& check)
{
    const QStringList formRows = paneRows(form);
    if (check.expect(!formRows.isEmpty(), what, QStringLiteral("the form's book cannot be read")))
        check.sameRows(what + QStringLiteral(", the books' rows"), QStringLiteral("form"), formRows,
            QStringLiteral("executor"), paneRows(executor));
}

// Whether the pane shows the fields of the answer: the same sequences with the same types, names and values.
bool paneShowsAnswer(const smartFrame* frame, int recId, const QString& answer)
{
    const QMap<int, omField*> parsed = RecordText::parse(answer);
    QSet<int> expected { 0 };
    bool same = frame->recId == recId && !parsed.isEmpty();
    for (auto it = parsed.cbegin(); it != parsed.cend(); ++it) {
        expected.insert(it.key());
        const omField* shown = frame->fields.value(it.key(), nullptr);
        same = same && shown && shown->type == it.value()->type && shown->name == it.value()->name
            && shown->value == it.value()->value;
    }
    const QList<int> shownKeys = frame->fields.keys();
    same = same && QSet<int>(shownKeys.cbegin(), shownKeys.cend()) == expected;
    qDeleteAll(parsed);
    return same;
}

int runPane(const QString& programFolder)
{
    const QString books = QDir(programFolder).filePath(BookFolder::booksFolder);
    const QString folder = QDir(books).filePath(QLatin1String(paneBookName));
    QDir().mkpath(folder);
    const QString path = BookFolder::databasePath(folder);
    const QString executorPath = QDir(programFolder).filePath(QStringLiteral("executor.db"));
    QFile::remove(path);
    QFile::remove(executorPath);
    if (!BenchBook::generate(path) || !addEveryRecordLink(path) || !QFile::copy(path, executorPath)) {
        std::printf("could not make the benchmark book\n");
        return 1;
    }
    BenchCheck check;
    BenchAims aims;
    {
        QSqlDatabase executorDb = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), QLatin1String(paneExecutorBook));
        executorDb.setDatabaseName(executorPath);
        if (!executorDb.open()) {
            std::printf("could not open the executor's copy of the book\n");
            return 1;
        }
        BenchReceiver receiver;
        Germ germ(&receiver);
        germ.setDatabase(QLatin1String(paneExecutorBook), &executorDb);
        const auto executed = [&](Enums::RCode code, const QByteArray& data) {
            return BenchRounds::timeMs([&] { germ.execute(code, data, QString(), 0); });
        };

        MainWindow window;
        window.init(QString());
        window.resize(paneWindowWidth, paneWindowHeight);
        window.show();
        QCoreApplication::processEvents();
        window.openBook(QLatin1String(paneBookName), -1, false);
        auto* form = static_cast<PaneFormBook*>(window.bookForm());
        if (!form) {
            std::printf("could not open the benchmark book\n");
            return 1;
        }
        QCoreApplication::processEvents();
        smartTree* tree = form->tree;
        const bool includeHidden = window.settings.showHidden;

        std::printf("Record pane and tree drops on %d records; ratio = form / executor\n", BenchBook::recordCount);
        std::printf("medians over %d rounds after a warm-up, either side first in turn; (range)\n", paneRounds);
        const auto executorAnswer = [&](const QByteArray& request) {
            germ.execute(Enums::RC_GetRecord, request, QString(), 0);
            return receiver.last;
        };
        const auto checkPane = [&](const char* what, int recId, const QString& answer) {
            check.expect(receiver.last == answer, QLatin1String(what), QStringLiteral("the executor's answers vary"));
            check.expect(paneShowsAnswer(form->fieldFrame, recId, answer), QLatin1String(what),
                QStringLiteral("the pane does not show the executor's answer"));
        };
        // The answer replayed into the form that shows the record: the pane's work alone, the request's left out.
        const auto replayCase = [&](const char* what, int recId) {
            const QByteArray request = QByteArray::number(recId);
            const QString answer = executorAnswer(request);
            const QByteArray answerBytes = answer.toUtf8();
            tree->gotoRecord(recId);
            QCoreApplication::processEvents();
            BenchRounds pair(paneRounds);
            pair.run([&] { return executed(Enums::RC_GetRecord, request); },
                [&] {
                    return BenchRounds::timeMs([&] {
                        form->response(Enums::RC_GetRecord, answerBytes);
                        panePaint(form);
                    });
                });
            paneLine(what, pair);
            checkPane(what, recId, answer);
        };
        // The user's path: the record clicked in the tree of a form just opened, from the press to the painted
        // pane, its request going to the executor and the answer shown.
        const auto clickCase = [&](const char* what, int recId) {
            const QByteArray request = QByteArray::number(recId);
            const QString answer = executorAnswer(request);
            int clicksUnanswered = 0;
            int formsOnRecord = 0;
            BenchRounds pair(paneRounds);
            pair.run([&] { return executed(Enums::RC_GetRecord, request); },
                [&] {
                    form = paneFreshForm(window);
                    if (!form) {
                        ++clicksUnanswered;
                        return 0.0;
                    }
                    tree = form->tree;
                    const QModelIndex index = tree->indexOf(recId);
                    tree->scrollTo(index);
                    QCoreApplication::processEvents();
                    const QPoint pos = tree->visualRect(index).center();
                    formsOnRecord += form->fieldFrame->recId == recId || tree->indexAt(pos) != index;
                    form->recordAnswers = 0;
                    const double ms = BenchRounds::timeMs([&] {
                        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, pos);
                        panePaint(form);
                    });
                    clicksUnanswered += form->recordAnswers != 1 || form->lastRecordAnswer.text() != answer;
                    return ms;
                });
            paneLine(what, pair);
            check.equal(QLatin1String(what) + QStringLiteral(": new forms that showed the record or no row for it"),
                formsOnRecord, 0);
            check.equal(QLatin1String(what) + QStringLiteral(": clicks not answered once with the executor's answer"),
                clicksUnanswered, 0);
            if (form)
                checkPane(what, recId, answer);
        };
        replayCase("record answer replayed", paneSelectedRecord);
        replayCase("link to every record replayed", paneLinkRecord);
        clickCase("record clicked in a new form", paneSelectedRecord);
        clickCase("link record clicked, new form", paneLinkRecord);
        if (!form) {
            std::printf("could not open the benchmark book again\n");
            return 1;
        }
        // The last click may have opened a branch: its animation is over before a drop is aimed at a row.
        BenchEvents::settle(paneSettleMs);

        // The drops run the book's requests in this process: the form's time holds the executor's.
        DragSource::setLookup([form](const QDropEvent*) { return form; });
        BenchRounds adds(paneRounds);
        adds.run(
            [&] {
                const int previous = paneLastChildSequence(executorDb, paneDropTarget, -1, includeHidden);
                return executed(Enums::RC_AddRecord,
                    QStringLiteral(R"({"parentId":%1,"prevSeq":%2,"template":""})")
                        .arg(paneDropTarget)
                        .arg(previous)
                        .toUtf8());
            },
            [&] {
                const QPoint pos = paneRowCentre(tree, paneDropTarget, check);
                std::unique_ptr<QMimeData> data(RecordTemplate::recordDragData(-1, QStringLiteral("New record")));
                return BenchRounds::timeMs([&] { paneDrop(tree, pos, data.get(), Qt::CopyAction); });
            });
        paneLine("template dropped on a record", adds);
        aims.atMost(QStringLiteral("template dropped on a record: form / executor"), adds.ratio(), paneDropAim);
        paneCompareBooks(QStringLiteral("template dropped on a record"), window.bookDb(), executorDb, check);

        DragSource::setLookup([tree](const QDropEvent*) { return tree; });
        const int moved = paneSelectedRecord;
        // Between the two top records in turn, so that every drop moves it; both sides count their own runs.
        const auto moveTarget = [](int run) { return run % 2 == 0 ? paneOtherTarget : paneDropTarget; };
        int executorMoves = 0;
        int formMoves = 0;
        BenchRounds moves(paneRounds);
        moves.run(
            [&] {
                const int target = moveTarget(executorMoves++);
                const int previous = paneLastChildSequence(executorDb, target, moved, includeHidden);
                return executed(Enums::RC_MoveRecord,
                    QStringList { QString::number(moved), QString::number(target), QString::number(previous) }
                        .join(RequestPayload::partSeparator)
                        .toUtf8());
            },
            [&] {
                const int target = moveTarget(formMoves++);
                tree->gotoRecord(moved);
                QCoreApplication::processEvents();
                const QPoint pos = paneRowCentre(tree, target, check);
                std::unique_ptr<QMimeData> data(tree->model()->mimeData({ tree->indexOf(moved) }));
                return BenchRounds::timeMs([&] { paneDrop(tree, pos, data.get(), Qt::MoveAction); });
            });
        paneLine("record moved by a drop", moves);
        aims.atMost(QStringLiteral("record moved by a drop: form / executor"), moves.ratio(), paneDropAim);
        paneCompareBooks(QStringLiteral("record moved by a drop"), window.bookDb(), executorDb, check);
        DragSource::setLookup({});
        window.closeBook(QLatin1String(paneBookName));
        executorDb.close();
    }
    QSqlDatabase::removeDatabase(QLatin1String(paneExecutorBook));
    return BenchAims::exitCode(check, aims);
}
} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir temporary;
    const QString programFolder = app.arguments().size() > 1 ? app.arguments().at(1) : temporary.path();
    qputenv("PELVANOR_PROGRAM_DIR", programFolder.toUtf8());
    registerKSqliteDriver();
    Translator translator(QStringLiteral("en"));
    translator.load();
    usefulFunctions utility(nullptr);
    MainWindowParts::bookForm = [](MainWindow* window, QString name, int passwordProtected, int recId, int openEdit) {
        return new PaneFormBook(window, name, passwordProtected, recId, openEdit);
    };
    return runPane(programFolder);
}
