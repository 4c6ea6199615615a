// Times the record pane and the tree's drops on the benchmark book (100,000 records), each beside the bare
// request executor answering the same request: showing a selected record's answer in the pane, showing a
// record whose link field names every record of the book (the link list offers them all), a template dropped
// on a record (the add request runs in this process inside the drop) and a record moved by a drop. Prints,
// per case, the executor's median, the form's median and the ratio (form) / executor; the form's time
// includes the executor's where the request runs inside it.
//
//   benchPane [folder]   (default: a temporary folder, removed afterwards)
#include "bench/support/benchanswers.h"
#include "bench/support/benchbook.h"
#include "bookstore/bookfolder.h"
#include "bookstore/germ.h"
#include "bookstore/requestpayload.h"
#include "shell/mainwindow.h"
#include "shell/translator.h"
#include "shell/usefulfunctions.h"
#include "storage/ksqlitedriver.h"
#include "workspace/dragsource.h"
#include "workspace/formbook.h"
#include "workspace/recordtemplate.h"
#include "workspace/smartframe.h"
#include "workspace/smarttree.h"
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {
constexpr int paneRepeats = 7;
constexpr int paneWindowWidth = 1100;
constexpr int paneWindowHeight = 750;
constexpr int paneSelectedRecord = 500;
constexpr int paneLinkRecord = 700;
constexpr int paneLinkSequence = 9;
constexpr int paneDropTarget = 10;
const char* const paneBookName = "Bench";
// Every key of the benchmark book holds it.
const char* const paneEveryKey = "Record";

double paneTimed(const std::function<void()>& step)
{
    std::vector<double> times;
    for (int i = 0; i < paneRepeats; ++i) {
        QElapsedTimer timer;
        timer.start();
        step();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    return BenchBook::median(times);
}

void paneLine(const char* what, double executorMs, double formMs)
{
    std::printf("%-34s executor %8.2f ms  form %8.2f ms  ratio %6.2f\n", what, executorMs, formMs,
        executorMs > 0 ? formMs / executorMs : 0.0);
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

// A drag entering the tree's viewport and dropped at the centre of the record's row.
void paneDrop(smartTree* tree, int recId, QMimeData* data, Qt::DropAction action)
{
    const QPoint pos = tree->visualRect(tree->indexOf(recId)).center();
    QDragEnterEvent enter(pos, action, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &enter);
    QDropEvent dropped(pos, action, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &dropped);
    delete data;
}

int runPane(const QString& programFolder)
{
    const QString books = QDir(programFolder).filePath(BookFolder::booksFolder);
    const QString folder = QDir(books).filePath(QLatin1String(paneBookName));
    QDir().mkpath(folder);
    const QString path = BookFolder::databasePath(folder);
    QFile::remove(path);
    if (!BenchBook::generate(path) || !addEveryRecordLink(path)) {
        std::printf("could not make the benchmark book\n");
        return 1;
    }

    MainWindow window;
    window.init(QString());
    window.resize(paneWindowWidth, paneWindowHeight);
    window.show();
    QCoreApplication::processEvents();
    window.openBook(QLatin1String(paneBookName), -1, false);
    auto* form = static_cast<formBook*>(window.bookForm);
    if (!form) {
        std::printf("could not open the benchmark book\n");
        return 1;
    }
    QCoreApplication::processEvents();
    smartTree* tree = form->tree;

    BenchReceiver receiver;
    Germ germ(&receiver);
    germ.setDatabase(QLatin1String(paneBookName), &window.bookDb);
    const auto executed = [&](Enums::RCode code, const QByteArray& data) {
        return paneTimed([&] { germ.execute(code, data, QString(), 0); });
    };

    std::printf("Record pane and tree drops on %d records; ratio = form / executor\n", BenchBook::recordCount);
    const QByteArray selected = QByteArray::number(paneSelectedRecord);
    const double recordExecutor = executed(Enums::RC_GetRecord, selected);
    const QByteArray recordAnswer = receiver.last.toUtf8();
    tree->gotoRecord(paneSelectedRecord);
    const double recordForm = paneTimed([&] {
        form->response(Enums::RC_GetRecord, recordAnswer);
        form->fieldFrame->repaint();
    });
    paneLine("record answer shown", recordExecutor, recordForm);

    const QByteArray linked = QByteArray::number(paneLinkRecord);
    const double linkExecutor = executed(Enums::RC_GetRecord, linked);
    const QByteArray linkAnswer = receiver.last.toUtf8();
    tree->gotoRecord(paneLinkRecord);
    const double linkForm = paneTimed([&] {
        form->response(Enums::RC_GetRecord, linkAnswer);
        form->fieldFrame->repaint();
    });
    paneLine("link to every record shown", linkExecutor, linkForm);

    // The drops run the book's requests in this process: the form's time holds the executor's.
    DragSource::setLookup([form](const QDropEvent*) { return form; });
    const QByteArray addRequest
        = QStringLiteral(R"({"parentId":%1,"prevSeq":0,"template":""})").arg(paneDropTarget).toUtf8();
    const double addExecutor = executed(Enums::RC_AddRecord, addRequest);
    const double addForm = paneTimed([&] {
        paneDrop(
            tree, paneDropTarget, RecordTemplate::recordDragData(-1, QStringLiteral("New record")), Qt::CopyAction);
    });
    paneLine("template dropped on a record", addExecutor, addForm);

    DragSource::setLookup([tree](const QDropEvent*) { return tree; });
    const int moved = paneSelectedRecord;
    // Moved under a record and back to its place among the top records, as the tree's two drops below do.
    const double moveExecutor = paneTimed([&] {
        germ.execute(Enums::RC_MoveRecord,
            QStringList { QString::number(moved), QString::number(paneDropTarget), QStringLiteral("0") }
                .join(RequestPayload::partSeparator)
                .toUtf8(),
            QString(), 0);
        germ.execute(Enums::RC_MoveRecord,
            QStringList { QString::number(moved), QStringLiteral("0"), QStringLiteral("0") }
                .join(RequestPayload::partSeparator)
                .toUtf8(),
            QString(), 0);
    }) / 2;
    std::vector<double> moves;
    for (int i = 0; i < paneRepeats; ++i) {
        // Back and forth between two top records, so that every drop moves it.
        const int target = i % 2 == 0 ? paneDropTarget + 1 : paneDropTarget;
        tree->gotoRecord(moved);
        QElapsedTimer timer;
        timer.start();
        paneDrop(tree, target, tree->model()->mimeData({ tree->indexOf(moved) }), Qt::MoveAction);
        moves.push_back(timer.nsecsElapsed() / 1e6);
    }
    paneLine("record moved by a drop", moveExecutor, BenchBook::median(moves));
    DragSource::setLookup({});
    window.closeBook(QLatin1String(paneBookName));
    return 0;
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
        return new formBook(window, name, passwordProtected, recId, openEdit);
    };
    return runPane(programFolder);
}
