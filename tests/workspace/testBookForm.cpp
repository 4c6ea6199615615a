// The book form in the real main window: a record selection against the real executor (with and without a
// password), the requests of the form and the dispatch of their answers on both roads (in this process,
// and through the window's router and answer queue with a stand-in client thread whose host answers one
// turn later), the splitter kept in the book's own settings file, and the auto-close of a protected book.
#include "bookstore/answerreceiver.h"
#include "bookstore/bookfolder.h"
#include "bookstore/germ.h"
#include "bookstore/omfield.h"
#include "bookstore/secretkeeper.h"
#include "fields/ctrlfilter.h"
#include "sharing/frame/clientthread.h"
#include "sharing/frame/packet32.h"
#include "shell/booksession.h"
#include "shell/mainwindow.h"
#include "shell/panelprogress.h"
#include "tests/support/passworddialogdouble.h"
#include "tests/support/testbook.h"
#include "tests/support/windowtestprogram.h"
#include "tests/support/windowuser.h"
#include "workspace/dragsource.h"
#include "workspace/formbook.h"
#include "workspace/recordtreemodel.h"
#include "workspace/smartframe.h"
#include "workspace/smarttree.h"
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QtTest>
#include <functional>

namespace {
const char hostConnection[] = "standin-host";

// The client network thread and, behind it, the book's host: it logs in at once and runs every request on
// its own copy of the book through the executor, answering one turn of the event loop later.
class standInHost : public ClientThread, public AnswerReceiver
{
    Q_OBJECT
public:
    explicit standInHost(const QString& path) : germ(this)
    {
        db = TestBook::connection(path, QLatin1String(hostConnection));
        db.open();
        germ.setDatabase(QStringLiteral("Remote"), &db);
    }
    ~standInHost() override
    {
        germ.setDatabase(QString(), nullptr);
        db.close();
        db = QSqlDatabase();
        TestBook::drop(QLatin1String(hostConnection));
    }
    bool isIdle() const { return pending == 0; }
    // The next tree answer arrives as one the thread could not read (damaged, or past its bounds): no content.
    bool isNextTreeUnreadable = false;

    void takeAnswer(const QString&, quint8, int code, const QString& text) override
    {
        packet32 answer;
        answer.rcode = static_cast<qint8>(code);
        answer.content = text.toUtf8();
        if (code == Enums::RC_GetTree && isNextTreeUnreadable) {
            isNextTreeUnreadable = false;
            answer.content.clear();
        }
        emit AddToQueue(answer);
    }
    bool isRemote() const override { return true; }
    bool isTraceOn() const override { return false; }
    void showError(const QString&) override { }
    QString attachmentsFolder(const QString&) override { return QString(); }

    bool setConnectionParams(QString, QString, QString) override { return true; }
    void lookForServer() override
    {
        later([this] {
            packet32 login;
            login.rcode = Enums::RC_Login;
            login.content = "{}";
            emit AddToQueue(login);
        });
    }
    void request(Enums::RCode code, QByteArray data, bool) override
    {
        later([this, code, data] { germ.execute(code, data, QString(), 0); });
    }
    void setStopped(bool) override { }
    void preparingToDie() override { }
    void disconnectFromServer() override { }
    void clearConnectionParams() override { }
    void leaveLoop() override { }

private:
    void later(const std::function<void()>& work)
    {
        ++pending;
        QTimer::singleShot(0, this, [this, work] {
            work();
            --pending;
        });
    }

    Germ germ;
    QSqlDatabase db;
    int pending = 0;
};

// Alpha(Beta, hidden Gamma), Delta; Alpha has a string field, Delta a bookmark.
void makeBookFile(const QString& path, const QString& password = QString())
{
    {
        QSqlDatabase db = TestBook::create(path, QStringLiteral("form-maker"), password);
        QVERIFY(db.isOpen());
        QVERIFY(TestBook::addHiddenChildTree(db));
        QVERIFY(TestBook::addField(db, "tString", 1, 1, "Note", "hello"));
        QSqlQuery(db).exec("INSERT INTO tBookmarks (recId) VALUES (4)");
        db.close();
    }
    TestBook::drop(QStringLiteral("form-maker"));
}

// What the user does with the open book, which the book then fails to store or to read.
enum Doing {
    AddsARecord,
    HidesARecord,
    DeletesARecord,
    MovesARecord,
    AddsAField,
    DeletesAField,
    RenamesAField,
    SetsABookmark,
    SavesAsTemplate,
    Searches,
    OpensTheTags,
};

// The rows as text: each row's text and key, "~" before a hidden one, children in brackets.
QString shape(const QAbstractItemModel* model)
{
    return WindowUser::treeShape(model, [](const QModelIndex& index) -> QString {
        return WindowUser::markedText(index) + '[' + index.data(Qt::UserRole).toString() + ']';
    });
}
} // namespace

class testBookForm : public QObject, public WindowTestProgram
{
    Q_OBJECT
    QStringList passwords;
    QStringList boxes;
    // The button a message box with one of this text gets clicked; what the user does in any other dialog.
    QString choice;
    std::function<int(QDialog*)> dialogStep;
    QPointer<standInHost> host;

    QString books() const { return QDir(program.path()).filePath(BookFolder::booksFolder); }
    QString bookFile(const QString& name) const { return BookFolder::databasePath(books() + '/' + name); }
    QString bookIni(const QString& name) const { return BookFolder::settingsPath(books() + '/' + name); }
    static formBook* form(MainWindow& window) { return static_cast<formBook*>(window.bookForm()); }
    void clickBook(MainWindow& window, const QString& name)
    {
        QToolButton* button = WindowUser::bookButton(window, name);
        QVERIFY2(button, "no button for the book");
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Everything the user sees of the form that the answers change.
    static QString state(MainWindow& window)
    {
        formBook* f = form(window);
        return QStringLiteral("%1 | current %2 | label %3 | cover %4 | busy %5")
            .arg(shape(f->tree->model()))
            .arg(f->currentRecordId)
            .arg(f->findChild<QLabel*>("labelIdDetail")->text())
            .arg(f->cover->isVisible())
            .arg(window.progress->isActive());
    }
    static int node(formBook* f, int recId) { return f->tree->recordModel()->nodeOf(f->tree->indexOf(recId)); }

private slots:
    void initTestCase()
    {
        startProgram();
        QVERIFY2(TestBook::canEncrypt(program.path()), "the book driver did not encrypt a book with a password");
        MainWindowParts::bookForm = [](MainWindow* window, QString name, int isProtected, int recId, int openEdit) {
            return new formBook(window, name, isProtected, recId, openEdit);
        };
        MainWindowParts::passwordDialog = [](QWidget* parent, bool showChangeNote) -> PasswordDialogBase* {
            return new PasswordDialogDouble(parent, showChangeNote);
        };
        MainWindowParts::netThread = [this](QString, bool, bool) {
            host = new standInHost(QDir(program.path()).filePath("hostcopy.kdb"));
            return host.data();
        };
        MainWindow::setDialogAnswerer([this](QDialog* dialog) {
            if (auto* password = qobject_cast<PasswordDialogDouble*>(dialog)) {
                if (passwords.isEmpty())
                    return int(QDialog::Rejected);
                password->setTextValue(passwords.takeFirst());
                return int(QDialog::Accepted);
            }
            if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                boxes << box->text();
                for (QAbstractButton* button : box->buttons()) {
                    if (!choice.isEmpty() && button->text() == choice) {
                        button->click();
                        return box->result();
                    }
                }
            } else if (dialogStep) {
                return dialogStep(dialog);
            }
            return int(QMessageBox::Ok);
        });
        for (const char* name : { "Plain", "Second", "Third" }) {
            QDir(books()).mkpath(name);
            makeBookFile(bookFile(name));
        }
        QDir(books()).mkpath("Locked");
        makeBookFile(bookFile("Locked"), "right");
        makeBookFile(QDir(program.path()).filePath("hostcopy.kdb"));
        QDir(books()).mkpath("Remote");
        QSettings remote(bookIni("Remote"), QSettings::IniFormat);
        remote.setValue(BookFolder::PropertyKey::Type, int(BookFolder::BookKind::Connection));
        remote.setValue(BookFolder::PropertyKey::Login, "ann");
        remote.setValue(BookFolder::PropertyKey::Dw, SecretKeeper::protect("pw"));
    }
    void init()
    {
        passwords.clear();
        boxes.clear();
        choice.clear();
        dialogStep = nullptr;
    }

    void recordSelectionEndToEnd_data()
    {
        QTest::addColumn<QString>("book");
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << "Plain" << QString();
        QTest::newRow("with a password") << "Locked"
                                         << "right";
    }
    void recordSelectionEndToEnd()
    {
        QFETCH(QString, book);
        QFETCH(QString, password);
        MainWindow window;
        window.init(QString());
        // No expansion on a click: an expansion still being animated would swallow the test's click.
        window.settings.expandOnClick = false;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        passwords << password;
        clickBook(window, book);
        formBook* f = form(window);
        QVERIFY(f);
        QCOMPARE(f->passwordProtected, password.isEmpty() ? 0 : 1);
        QCOMPARE(shape(f->tree->model()), QStringLiteral("Alpha[1:1](Beta[2:1],~Gamma[3:2]),Delta[4:2]"));
        QCOMPARE(
            state(window).section(" | ", 1), QStringLiteral("current 1 | label \u2014 1 \u2014 | cover 0 | busy 0"));
        QCOMPARE(window.autocloseTimer()->isActive(), !password.isEmpty());

        QSignalSpy requests(f, &BookFormPage::RequestData);
        const QRect delta = f->tree->visualRect(f->tree->indexOf(4));
        QTest::mouseClick(f->tree->viewport(), Qt::LeftButton, {}, delta.center());
        // A book with a password lists the record's attached files through the book as well, and then asks for
        // their pictures inside the list's answer; those requests leave inside the record's answer, so the spy,
        // connected after the window, sees them first, the innermost first.
        QCOMPARE(requests.count(), password.isEmpty() ? 1 : 3);
        QCOMPARE(requests.last().at(0).value<Enums::RCode>(), Enums::RC_GetRecord);
        QCOMPARE(requests.last().at(1).toByteArray(), QByteArray("4"));
        if (!password.isEmpty()) {
            QCOMPARE(requests.at(0).at(0).value<Enums::RCode>(), Enums::RC_GetThumbnails);
            QCOMPARE(requests.at(1).at(0).value<Enums::RCode>(), Enums::RC_GetFileList);
        }
        QCOMPARE(
            state(window).section(" | ", 1), QStringLiteral("current 4 | label \u2014 4 \u2014 | cover 0 | busy 0"));
        QCOMPARE(window.autocloseTimer()->isActive(), !password.isEmpty());

        // Control and a click on the selected record leave nothing selected.
        QTest::mouseClick(f->tree->viewport(), Qt::LeftButton, Qt::ControlModifier, delta.center());
        QCOMPARE(f->currentRecordId, -1);
        QVERIFY(f->findChild<QLabel*>("labelIdDetail")->text().isEmpty());
        QCOMPARE(requests.count(), password.isEmpty() ? 1 : 3);
        window.closeBook(book);
    }

    // The same steps on a book of this process and on a connection; the form ends each in the same state.
    void bothRoadsEndAlike()
    {
        QStringList states[2];
        QList<int> codes[2];
        for (int road = 0; road < 2; ++road) {
            const bool isRemote = road == 1;
            const QString book = isRemote ? "Remote" : "Plain";
            MainWindow window;
            window.init(QString());
            window.show();
            // Answers come a turn later and may send the next request through the queue: the road counts as
            // done once, for a few turns of the event loop, the host has had nothing to do and the window has
            // waited for no answer (a turn may take no time at all when nothing is due yet).
            const auto settle = [&] {
                QElapsedTimer deadline;
                deadline.start();
                for (int quietTurns = 0; isRemote && quietTurns < 3 && deadline.elapsed() < 5000;) {
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                    const bool isQuiet = host && host->isIdle() && !window.progress->isActive();
                    quietTurns = isQuiet ? quietTurns + 1 : 0;
                }
            };
            clickBook(window, book);
            settle();
            formBook* f = form(window);
            QVERIFY(f);
            QSignalSpy requests(f, &BookFormPage::RequestData);
            smartTree* tree = f->tree;
            const auto step = [&](const char* name, const std::function<void()>& action) {
                action();
                settle();
                states[road] << QString::fromLatin1(name) + ": " + state(window);
            };
            states[road] << "open: " + state(window);

            step("select", [&] { tree->gotoRecord(4); });
            step("hide", [&] {
                tree->gotoRecord(2);
                settle();
                emit tree->HideRestoreRecord();
            });
            step("add", [&] {
                tree->placeNewRow(tree->indexOf(1), 2, "String", QIcon());
                emit tree->NewItem(1, 2, QString());
            });
            step("refused move", [&] { emit tree->MoveItem(1, 2, 0); });
            step("move", [&] {
                QVERIFY(tree->recordModel()->moveNode(node(f, 4), node(f, 1), 0));
                emit tree->MoveItem(4, 1, 0);
            });
            step("delete", [&] {
                tree->gotoRecord(3);
                settle();
                emit tree->DeleteRecord(3);
            });
            step("key field header", [&] { f->setFieldProp(2, Enums::FT_String, 0, { { "name", "Head" } }); });
            step("field header", [&] {
                states[road] << QStringLiteral("key header %1").arg(tree->recordInfoOf(2).name);
                f->setFieldProp(1, Enums::FT_String, 1, { { "name", "Note2" } });
            });
            step("field deleted", [&] { f->deleteField(1, Enums::FT_String, 1); });
            step("bookmark", [&] { f->bookmarkClicked(true); });
            for (const QList<QVariant>& request : qAsConst(requests))
                codes[road] << int(request.at(0).value<Enums::RCode>());
            if (isRemote)
                window.closeNetThread(false);
        }
        QCOMPARE(states[1], states[0]);
        // In this process a request's answer, and the request that follows it, come inside its emit: the spy,
        // connected after the window, sees them in another order. The remote road shows the order sent.
        QList<int> sortedCodes[2] = { codes[0], codes[1] };
        std::sort(sortedCodes[0].begin(), sortedCodes[0].end());
        std::sort(sortedCodes[1].begin(), sortedCodes[1].end());
        QCOMPARE(sortedCodes[1], sortedCodes[0]);

        // What the steps did, as the book of this process shows it.
        const QStringList& s = states[0];
        QVERIFY2(s.at(0).contains("current 1 | label \u2014 1 \u2014 | cover 0 | busy 0"), qPrintable(s.at(0)));
        QVERIFY2(s.at(2).contains("~Beta[2:1]"), qPrintable(s.at(2)));
        QVERIFY2(s.at(3).contains("String[5:3]") && s.at(3).contains("current 5"), qPrintable(s.at(3)));
        QVERIFY2(s.at(4).contains("New record[5:3]") && s.at(4).contains("current 5"),
            "a refused move is not shown as done: the tree comes again from the book");
        QVERIFY2(s.at(5).startsWith("move: Alpha[1:1](Delta[4:1],~Beta[2:2],~Gamma[3:3],New record[5:4])"),
            qPrintable(s.at(5)));
        QVERIFY2(!s.at(6).contains("Gamma") && s.at(6).contains("current 2"), qPrintable(s.at(6)));
        QCOMPARE(s.at(8), QStringLiteral("key header Head"));
        // The codes sent, one at a time, per step; a key field's header needs no record request.
        QCOMPARE(codes[1], (QList<int> { 11, 11, 6, 5, 11, 8, 4, 24, 11, 8, 11, 7, 11, 14, 14, 11, 13, 11, 17 }));
    }

    void answersWithoutTheirWidget_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("answer");
        // The request the answer leads to, 0 for none: the record's alone, or the tree's with what follows it.
        QTest::addColumn<int>("asked");
        const int record = Enums::RC_GetRecord;
        QTest::newRow("9 save") << 9 << QByteArray(R"({"type":9,"status":0})") << 0;
        QTest::newRow("10 filter") << 10 << QByteArray(R"({"type":10,"data":[]})") << 0;
        QTest::newRow("12 field added") << 12 << QByteArray(R"({"type":12})") << record;
        QTest::newRow("13 field deleted") << 13 << QByteArray("3") << record;
        // A deletion the book could not run, said only as "-1" or by no number: told, and the book's tree shown.
        QTest::newRow("13 not deleted") << 13 << QByteArray("-1") << int(Enums::RC_GetTree);
        QTest::newRow("13 no number") << 13 << QByteArray("what") << int(Enums::RC_GetTree);
        // A refusal in words is told, and the book's own tree shown: the record may be gone.
        QTest::newRow("13 refused") << 13 << QByteArray(R"({"type":13,"status":1,"error":"no"})")
                                    << int(Enums::RC_GetTree);
        QTest::newRow("14 failed") << 14 << QByteArray(R"({"type":14,"error":"no"})") << int(Enums::RC_GetTree);
        QTest::newRow("16 tags") << 16 << QByteArray(R"({"type":16,"data":"a,b"})") << 0;
        // The current record's bookmark: the row goes on top of the bookmarks, the tree stays where it is.
        QTest::newRow("17 bookmark") << 17 << QByteArray(R"({"recId":1,"set":true})") << 0;
        for (int code = 18; code <= 26; ++code)
            QTest::newRow(qPrintable(QString::number(code))) << code << QByteArray(R"({"status":0,"recId":1})") << 0;
        QTest::newRow("4 without its texts") << 4 << QByteArray(R"({"tree":"1||,0||,1||,x||,0||,||,"})") << 0;
        QTest::newRow("unknown") << 99 << QByteArray("{}") << 0;
    }
    void answersWithoutTheirWidget()
    {
        QFETCH(int, code);
        QFETCH(QByteArray, answer);
        QFETCH(int, asked);
        MainWindow window;
        window.init(QString());
        clickBook(window, "Plain");
        formBook* f = form(window);
        const QString before = shape(f->tree->model());
        QSignalSpy requests(f, &BookFormPage::RequestData);
        window.showProgress(true, false, false);
        f->response(code, answer);
        QVERIFY2(!window.progress->isActive(), "every answer ends the wait");
        QList<int> codes;
        for (const QList<QVariant>& request : qAsConst(requests))
            codes << int(request.at(0).value<Enums::RCode>());
        if (asked == Enums::RC_GetRecord)
            QCOMPARE(codes, QList<int> { asked });
        else
            QVERIFY2(asked == 0 ? codes.isEmpty() : codes.contains(asked), qPrintable(QString::number(codes.size())));
        QCOMPARE(shape(f->tree->model()), before);
    }

    // A tree answer of the host that cannot be read is told, and the tree shown before stays.
    void unreadableTreeAnswerIsToldAndTheTreeKept()
    {
        MainWindow window;
        window.init(QString());
        window.show();
        clickBook(window, "Remote");
        QTRY_VERIFY(form(window) && form(window)->tree->recordModel()->recordCount() > 0 && host && host->isIdle()
            && !window.progress->isActive());
        formBook* f = form(window);
        const QString before = shape(f->tree->model());
        boxes.clear();
        host->isNextTreeUnreadable = true;
        f->loadBook();
        QTRY_COMPARE(boxes,
            QStringList {
                "The answer of the book Remote could not be read: the records shown are those shown before." });
        QCOMPARE(shape(f->tree->model()), before);
        QVERIFY(!window.progress->isActive());
        window.closeNetThread(false);
    }

    // The book fails what the user asks of it, as a broken disk or a damaged book would (a trigger that raises in
    // the middle of the write, a table that reads as another, the book's connection gone): each failure is said
    // in words, what the book gave as its reason after them, and the tree and the pane show what the book holds.
    void aFailureOfTheBookIsSaid_data()
    {
        QTest::addColumn<int>("doing");
        // What breaks the book (on its own connection, for as long as the book is open) and what the user is told,
        // the questions he answered first; the book's own reason is the last message's second line.
        QTest::addColumn<QString>("breaking");
        QTest::addColumn<QStringList>("told");
        QTest::addColumn<QString>("reason");
        const auto raising = [](const char* when) {
            return QStringLiteral("CREATE TEMP TRIGGER broken %1 BEGIN SELECT RAISE(ABORT, 'the disk is broken'); END")
                .arg(QLatin1String(when));
        };
        const QString broken = QStringLiteral("the disk is broken");
        QTest::newRow("a new record") << int(AddsARecord) << raising("BEFORE INSERT ON main.tMain")
                                      << QStringList { "The record was not added." } << broken;
        QTest::newRow("a record hidden") << int(HidesARecord) << raising("BEFORE UPDATE OF del ON main.tMain")
                                         << QStringList { "The record was not hidden." } << broken;
        QTest::newRow("a record deleted") << int(DeletesARecord) << raising("BEFORE DELETE ON main.tMain")
                                          << QStringList { "Delete record?", "The record was not deleted." } << broken;
        QTest::newRow("a record moved") << int(MovesARecord) << raising("BEFORE UPDATE OF parId ON main.tMain")
                                        << QStringList { "The record was not moved." } << broken;
        QTest::newRow("a new field") << int(AddsAField) << raising("BEFORE INSERT ON main.tString")
                                     << QStringList { "The field was not added." } << broken;
        QTest::newRow("a field deleted") << int(DeletesAField) << raising("BEFORE DELETE ON main.tString")
                                         << QStringList { "Delete field <b>Note</b>?", "The field was not deleted." }
                                         << broken;
        QTest::newRow("a field renamed") << int(RenamesAField) << raising("BEFORE UPDATE ON main.tString")
                                         << QStringList { "The field's properties were not saved." } << broken;
        QTest::newRow("a bookmark") << int(SetsABookmark) << raising("BEFORE INSERT ON main.tBookmarks")
                                    << QStringList { "The bookmark was not set." } << broken;
        QTest::newRow("a record template") << int(SavesAsTemplate) << raising("BEFORE INSERT ON main.tTemplates")
                                           << QStringList { "The record template was not saved." } << broken;
        // A table of this connection's own comes before the book's of the same name, and has none of its columns.
        QTest::newRow("a search") << int(Searches) << "CREATE TEMP TABLE tText (other)"
                                  << QStringList { "The book could not be searched." } << "no such column";
        QTest::newRow("the tags") << int(OpensTheTags) << "CREATE TEMP TABLE tTags (other)"
                                  << QStringList { "The book's tags could not be read." } << "no such column: value";
        // A book that can run no statement at all answers a deletion with "-1" alone, as an older host answers
        // every failure; the tree it cannot give then is said too, and the one shown stays.
        QTest::newRow("a field deleted in a book without its connection")
            << int(DeletesAField) << QString()
            << QStringList { "Delete field <b>Note</b>?", "The field was not deleted.",
                   "The answer of the book Failing could not be read: the records shown are those shown before." }
            << QString();
    }
    void aFailureOfTheBookIsSaid()
    {
        QFETCH(int, doing);
        QFETCH(QString, breaking);
        QFETCH(QStringList, told);
        QFETCH(QString, reason);
        QDir(books()).mkpath("Failing");
        QFile::remove(bookFile("Failing"));
        makeBookFile(bookFile("Failing"));
        MainWindow window;
        window.init(QString());
        window.resize(900, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        clickBook(window, "Failing");
        formBook* f = form(window);
        QVERIFY(f);
        const QString tree = shape(f->tree->model());
        const auto paneFields = [f] {
            QStringList shown;
            for (auto it = f->fieldFrame->fields.cbegin(); it != f->fieldFrame->fields.cend(); ++it)
                shown << QStringLiteral("%1:%2=%3").arg(it.key()).arg(it.value()->name, it.value()->value);
            return shown;
        };
        const QStringList pane = paneFields();
        QCOMPARE(pane, (QStringList { "0:Key=Alpha", "1:Note=hello" }));
        if (breaking.isEmpty())
            window.bookDb().close();
        else
            QVERIFY2(QSqlQuery(window.bookDb()).exec(breaking), qPrintable(breaking));
        const auto inMenuOf = [f](int recId, const QString& entry) {
            WindowUser::chooseInContextMenu(
                f->tree->viewport(), f->tree->visualRect(f->tree->indexOf(recId)).center(), entry);
        };
        const auto restoreLookup = qScopeGuard([] { DragSource::setLookup({}); });

        switch (doing) {
        case AddsARecord:
            QVERIFY(WindowUser::useToolRow(f, QStringLiteral("tbl_RecordToolbox"), 0));
            break;
        case HidesARecord:
            inMenuOf(1, QStringLiteral("Hide"));
            break;
        case DeletesARecord:
            choice = QStringLiteral("Delete");
            inMenuOf(1, QStringLiteral("Delete ?"));
            break;
        case MovesARecord:
            DragSource::setLookup([f](const QDropEvent*) { return f->tree; });
            QVERIFY(WindowUser::drop(f->tree->viewport(), f->tree->model()->mimeData({ f->tree->indexOf(1) }),
                f->tree->visualRect(f->tree->indexOf(4)).center(), Qt::MoveAction));
            break;
        case AddsAField:
            QVERIFY(WindowUser::useToolRow(f, QStringLiteral("tbl_FieldToolbox"), 0));
            break;
        case DeletesAField:
            choice = QStringLiteral("Yes");
            QVERIFY(WindowUser::chooseInRowMenu(f->fieldFrame, "QFrame__1__1", QStringLiteral("Delete field")));
            break;
        case RenamesAField:
            dialogStep = [](QDialog* dialog) {
                return WindowUser::typeAndSave(dialog, "editHeader", QStringLiteral("Holder"));
            };
            QTest::mouseDClick(f->fieldFrame->findChild<QLabel*>(QStringLiteral("QLabel__1__1")), Qt::LeftButton);
            break;
        case SetsABookmark:
            QTest::mouseClick(f->findChild<QToolButton*>(QStringLiteral("btn_Bookmark")), Qt::LeftButton);
            break;
        case SavesAsTemplate:
            inMenuOf(1, QStringLiteral("Save as template"));
            break;
        case Searches:
            WindowUser::searchFor(f, QStringLiteral("Alpha"));
            break;
        case OpensTheTags:
            WindowUser::showFilterTab(f);
            QTest::mouseClick(f->findChild<QAbstractButton*>(QStringLiteral("obj_Tags")), Qt::LeftButton);
            break;
        }

        QTRY_COMPARE(boxes.size(), told.size());
        QStringList firstLines;
        for (const QString& box : qAsConst(boxes))
            firstLines << box.section('\n', 0, 0);
        QCOMPARE(firstLines, told);
        QVERIFY2(reason.isEmpty() ? !boxes.last().contains('\n') : boxes.last().section('\n', 1).contains(reason),
            qPrintable(boxes.last()));
        QTRY_VERIFY(!window.progress->isActive() && !f->cover->isVisible());
        QCOMPARE(shape(f->tree->model()), tree);
        QCOMPARE(paneFields(), pane);
        QCOMPARE(f->findChild<QToolButton*>(QStringLiteral("btn_Bookmark"))->isChecked(), false);
        QCOMPARE(f->templateJsons.size(), 0);
        if (doing == Searches)
            QCOMPARE(f->filter->findChild<QTableView*>(QStringLiteral("tableFilterRes"))->model()->rowCount(), 0);
        window.closeBook("Failing");
        // Nothing of what failed was stored.
        QSqlDatabase db = TestBook::connection(bookFile("Failing"), QStringLiteral("failing-reader"));
        QVERIFY(db.open());
        const QStringList stored = TestBook::column(db,
            "SELECT (SELECT count(*) FROM tMain) || ' ' || (SELECT group_concat(name) FROM tString) || ' ' || "
            "(SELECT count(*) FROM tBookmarks) || ' ' || (SELECT count(*) FROM tTemplates) || ' ' || "
            "(SELECT group_concat(del) FROM tMain)");
        db.close();
        db = QSqlDatabase();
        TestBook::drop(QStringLiteral("failing-reader"));
        QCOMPARE(stored, QStringList { "4 Note 1 0 0,0,1,0" });
    }

    void requestPayloads()
    {
        MainWindow window;
        window.init(QString());
        clickBook(window, "Plain");
        formBook* f = form(window);
        QSignalSpy requests(f, &BookFormPage::RequestData);
        const auto last = [&] { return requests.last().at(1).toByteArray(); };
        f->createItem(1, 2, QString());
        QCOMPARE(last(), QByteArray(R"({"parentId":1,"prevSeq":2,"template":""})"));
        f->addField(1, Enums::FT_Event, 3, "1,8", "Dentist");
        QCOMPARE(QJsonDocument::fromJson(last()).object().value("eventDate").toString(),
            QDate::currentDate().toString("dd.MM.yyyy"));
        f->addField(1, Enums::FT_String, 3, "1", "x");
        QVERIFY(!QJsonDocument::fromJson(last()).object().contains("eventDate"));
        f->removeBookmark(4);
        QCOMPARE(last(), QByteArray(R"({"recId":4,"set":false})"));
        f->moveItem(4, 1, 0);
        QCOMPARE(requests.last().at(1).toByteArray(), QByteArray("4||;1||;0"));
    }

    void splitterKeptInTheBooksOwnFile()
    {
        QByteArray state;
        {
            MainWindow window;
            window.init(QString());
            window.resize(900, 600);
            window.show();
            clickBook(window, "Plain");
            auto* splitter = form(window)->findChild<QSplitter*>("splitterVer");
            splitter->setSizes({ 250, 550 });
            state = splitter->saveState();
            // Another book closes this one first: the window's current book is already the next one.
            clickBook(window, "Second");
            QCOMPARE(
                QSettings(bookIni("Plain"), QSettings::IniFormat).value("Splitters/splitterVer").toByteArray(), state);
            clickBook(window, "Plain");
            QCOMPARE(form(window)->findChild<QSplitter*>("splitterVer")->saveState(), state);
        }
        // The window destroyed with the book still open: its form goes last and still finds its file.
        QVERIFY(QSettings(bookIni("Plain"), QSettings::IniFormat).contains("Splitters/splitterVer"));

        {
            MainWindow window;
            window.init(QString());
            clickBook(window, "Third");
            // The book's folder removed while it is open (by another program).
            QVERIFY(QDir(books() + "/Third").removeRecursively());
            window.openBook("Second", -1);
        }
        QVERIFY2(!QDir(books() + "/Third").exists(), "no settings file brings a removed book back");
        QVERIFY2(!QFile::exists(BookFolder::settingsPath(books())), "nothing lands in the books folder itself");
        QDir(books()).mkpath("Third");
        makeBookFile(bookFile("Third"));
    }

    void idleProtectedBookClosesByItself()
    {
        MainWindow window;
        window.init(QString());
        window.show();
        window.settings.autocloseMinutes = 1;
        window.session->autoClose.msPerMinute = 20;
        passwords << "right";
        clickBook(window, "Locked");
        QVERIFY(form(window));
        QVERIFY2(window.autocloseTimer()->isActive(), "loading the tree starts the countdown");
        QTRY_VERIFY(window.currentBook().isEmpty());
        QVERIFY(!window.bookForm());
        QCOMPARE(window.session->autoclosedBook(), QStringLiteral("Locked"));

        // A book without a password is never closed so.
        clickBook(window, "Plain");
        QVERIFY(!window.autocloseTimer()->isActive());
        form(window)->tree->gotoRecord(4);
        QVERIFY(!window.autocloseTimer()->isActive());
    }

    void deletionSelectsTheRecordAbove()
    {
        MainWindow window;
        window.init(QString());
        window.show();
        clickBook(window, "Second");
        formBook* f = form(window);
        f->tree->gotoRecord(4);
        // The book deleted Beta's branch, not the current record: the current record stays.
        f->response(7, R"({"type":7,"recIds":["2"]})");
        QCOMPARE(f->currentRecordId, 4);
        QVERIFY(!f->tree->indexOf(2).isValid());
        QVERIFY(f->tree->indexOf(3).isValid());
        // A failed deletion changes nothing.
        f->response(7, R"({"type":7,"error":"Record not found"})");
        QVERIFY(f->tree->indexOf(4).isValid());
        // The current record deleted: the record shown above takes its place.
        f->response(7, R"({"type":7,"recIds":["4"]})");
        QCOMPARE(f->currentRecordId, 3);
        QCOMPARE(f->tree->selectedRows(), QModelIndexList { f->tree->indexOf(3) });
    }

    // A record asked for while a reload of the tree is on its way, and gone from the book by then (a network book's
    // answers come in turn): the reload empties the pane, and the record's answer after it shows nothing.
    void aRecordAnswerAfterTheReloadThatDroppedItShowsNothing()
    {
        MainWindow window;
        window.init(QString());
        window.show();
        clickBook(window, "Third");
        formBook* f = form(window);
        f->tree->gotoRecord(4);
        QTRY_VERIFY(f->fieldFrame->fields.contains(0));
        QVERIFY(QSqlQuery(window.bookDb()).exec("DELETE FROM tMain WHERE id = 4"));
        f->loadBook();
        QVERIFY(!f->tree->indexOf(4).isValid());
        QVERIFY(f->tree->selectedRows().isEmpty());
        QVERIFY(f->fieldFrame->fields.isEmpty());
        f->response(Enums::RC_GetRecord, QByteArray());
        QVERIFY(f->fieldFrame->fields.isEmpty());
        QCOMPARE(f->fieldFrame->recId, -1);
        window.openBook("Second", -1);
        QVERIFY(QDir(books() + "/Third").removeRecursively());
        QDir(books()).mkpath("Third");
        makeBookFile(bookFile("Third"));
    }

    // The overlay of a record request lets the window go on, and what it does may open another book, taking the
    // form whose request put the overlay up out of the window: the form's request ends there, the other book
    // opens, and the form goes once its code has returned. The request comes from the form itself, or from a
    // change of the tree's selection, after which the form read its freed members and the tree its freed self.
    void formDeletedWhileItsOverlayIsUp_data()
    {
        QTest::addColumn<bool>("isClicked");
        QTest::newRow("record asked again") << false;
        QTest::newRow("another record selected in the tree") << true;
    }
    void formDeletedWhileItsOverlayIsUp()
    {
        QFETCH(bool, isClicked);
        MainWindow window;
        window.init(QString());
        window.settings.expandOnClick = false;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        clickBook(window, "Remote");
        QTRY_VERIFY(form(window) && form(window)->tree->model()->rowCount() > 0 && host && host->isIdle());
        const QPointer<formBook> remote = form(window);
        bool isInsideOverlay = false;
        const auto openOther = [&window, &isInsideOverlay] {
            QTimer::singleShot(0, &window, [&window, &isInsideOverlay] {
                isInsideOverlay = window.progress->isActive();
                window.openBook("Plain", -1);
            });
        };
        openOther();
        if (isClicked) {
            // As a hit of the filter or a bookmark chosen moves the tree's selection.
            const int other = remote->currentRecordId == 4 ? 1 : 4;
            QVERIFY(remote->tree->gotoRecord(other));
        } else {
            remote->reloadRecord();
        }
        QVERIFY(isInsideOverlay);
        // Let go at once, deleted once its own code and the tree's have returned.
        QVERIFY(form(window) != remote.data());
        QVERIFY(!remote || !remote->isVisible());
        QTRY_VERIFY(!remote);
        QCOMPARE(window.currentBook(), QStringLiteral("Plain"));
        QVERIFY(form(window));
        QVERIFY(form(window)->tree->model()->rowCount() > 0);
    }
};

QTEST_MAIN(testBookForm)
#include "testBookForm.moc"
