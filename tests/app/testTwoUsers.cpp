// Two users of one network book, each in a main window of their own with the real book form and record editor,
// against a real host on 127.0.0.1 that their client threads find through our relay: a save keeps what the
// other saved meanwhile; a save or a drop onto a record the other deleted meanwhile is refused and said, after
// which the tree and the pane show the book as it is; and a connection lost and restored brings the book back
// as the book has it, under a record editor that was open with its text.
#include "bookstore/bookfolder.h"
#include "bookstore/omfield.h"
#include "bookstore/secretkeeper.h"
#include "fields/ctrlfilebox.h"
#include "fields/filelistwidget.h"
#include "sharing/netthread.h"
#include "shell/mainwindow.h"
#include "shell/mainwindowparts.h"
#include "tests/support/cheapproofs.h"
#include "tests/support/clientthreaddriver.h"
#include "tests/support/hostrig.h"
#include "tests/support/modaldriver.h"
#include "tests/support/networkbookprogram.h"
#include "tests/support/relayrig.h"
#include "tests/support/windowuser.h"
#include "workspace/dragsource.h"
#include "workspace/editrecorddlg.h"
#include "workspace/formbook.h"
#include "workspace/modalfieldprop.h"
#include "workspace/recordtemplate.h"
#include "workspace/recordtreemodel.h"
#include "workspace/smartframe.h"
#include "workspace/smarttree.h"
#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>
#include <functional>
#include <memory>

namespace {
const QString bookName = QStringLiteral("Travel");
constexpr int waitMs = 15000;
constexpr int heartbeatMs = 100;
constexpr int relayLossMs = 300;
constexpr int searchMs = 1500;
// The records of the book: Travel with its Owner and Notes fields, and two more at the top level.
constexpr int travelId = 1;
constexpr int plansId = 2;
constexpr int packingId = 3;
constexpr int ownerSeq = 1;
constexpr int notesSeq = 2;
constexpr int windowWidth = 620;
constexpr int windowHeight = 700;
constexpr int windowGap = 20;

// Runs the steps of a user, each once its condition holds, from inside whatever modal loop runs then. A step
// runs from a timer of its own, so that it may open or wait through nested loops. Past the deadline every
// modal widget still up is closed, so that a test that fails ends instead of waiting for ever.
class UserSteps : public QObject
{
public:
    using Condition = std::function<bool()>;
    using Action = std::function<void()>;

    UserSteps()
    {
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, &UserSteps::poll);
        timer.start();
        clock.start();
    }
    UserSteps& when(Condition condition, Action action)
    {
        steps.append({ std::move(condition), std::move(action) });
        return *this;
    }
    bool isDone() const { return steps.isEmpty() && !isRunning; }
    int left() const { return steps.size(); }

private:
    void poll()
    {
        if (isRunning)
            return;
        if (!steps.isEmpty() && steps.first().first()) {
            const Action action = steps.takeFirst().second;
            isRunning = true;
            QTimer::singleShot(0, this, [this, action] {
                action();
                isRunning = false;
            });
            return;
        }
        if (clock.elapsed() > waitMs) {
            while (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
            timer.stop();
        }
    }

    QList<QPair<Condition, Action>> steps;
    QTimer timer;
    QElapsedTimer clock;
    bool isRunning = false;
};
} // namespace

class testTwoUsers : public QObject, public NetworkBookProgram
{
    Q_OBJECT
    // Hosts, clients and relays of this process derive book proofs by the dozen.
    CheapProofs cheapProofs;

    std::unique_ptr<RelayRig> relay;
    std::unique_ptr<HostRig> host;
    std::unique_ptr<MainWindow> windowB;
    std::unique_ptr<MainWindow> windowC;
    // The dialogs the windows run, answered by the test.
    std::function<int(QDialog*)> answer;
    MainWindow::DialogAnswerer testAnswerer;
    QObject* dragSource = nullptr;

    QString bookFolder() const { return HostBook::folder(program.path(), bookName); }
    static formBook* form(MainWindow& window) { return qobject_cast<formBook*>(window.bookForm()); }

    bool makeBook()
    {
        QDir(bookFolder()).removeRecursively();
        QDir().mkpath(bookFolder());
        const QString connection = QStringLiteral("two-users-maker");
        bool isMade = false;
        {
            QSqlDatabase db = TestBook::create(BookFolder::databasePath(bookFolder()), connection);
            isMade = TestBook::addRecord(db, 0, 1, QStringLiteral("Travel")) == travelId
                && TestBook::addRecord(db, 0, 2, QStringLiteral("Plans")) == plansId
                && TestBook::addRecord(db, 0, 3, QStringLiteral("Packing")) == packingId
                && TestBook::addField(
                    db, QStringLiteral("tString"), travelId, ownerSeq, QStringLiteral("Owner"), QStringLiteral("Ann"))
                && TestBook::addField(db, QStringLiteral("tText"), travelId, notesSeq, QStringLiteral("Notes"),
                    QStringLiteral("Pack the tent"));
            db.close();
        }
        TestBook::drop(connection);
        QSettings ini(BookFolder::settingsPath(bookFolder()), QSettings::IniFormat);
        ini.setValue(BookFolder::PropertyKey::Type, int(BookFolder::BookKind::Network));
        ini.setValue(BookFolder::PropertyKey::Key, SecretKeeper::protect(QString::fromLatin1(HostBook::key)));
        return isMade;
    }

    // The book's folder made the entry of a connection to it, as a user of another computer has it; the host
    // still serves the book's database from it.
    void makeConnection()
    {
        QSettings ini(BookFolder::settingsPath(bookFolder()), QSettings::IniFormat);
        ini.setValue(BookFolder::PropertyKey::Type, int(BookFolder::BookKind::Connection));
        ini.setValue(BookFolder::PropertyKey::Login, QStringLiteral("bob"));
        ini.setValue(BookFolder::PropertyKey::Dw, SecretKeeper::protect(QString::fromLatin1(HostBook::key)));
    }

    HostOptions hostOptions() const { return relayedHostOptions(relay->port(), searchMs, heartbeatMs, relayLossMs); }

    // The host of the book, registered with the relay; the one before it, if any, stopped first.
    bool startHost()
    {
        host.reset();
        host = std::make_unique<HostRig>(HostBook::properties(bookName), hostOptions());
        return host->serve() != 0
            && QTest::qWaitFor([this] { return host->snapshot().status == Enums::TS_Connected; }, waitMs);
    }

    // A user's window with the book open and its record Travel shown; the windows stand side by side, so that a
    // drag in one ends in it.
    std::unique_ptr<MainWindow> openWindow(int left)
    {
        auto window = std::make_unique<MainWindow>();
        window->init(QString());
        window->resize(windowWidth, windowHeight);
        window->move(left, 0);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return nullptr;
        QToolButton* button = WindowUser::bookButton(*window, bookName);
        if (!button)
            return nullptr;
        QTest::mouseClick(button, Qt::LeftButton);
        formBook* f = form(*window);
        if (!f || !QTest::qWaitFor([f] { return f->tree->recordModel()->recordCount() == 3; }, waitMs))
            return nullptr;
        if (!clickRecord(*window, travelId))
            return nullptr;
        return window;
    }

    // A click on the record's row, and its fields shown in the pane.
    bool clickRecord(MainWindow& window, int recId)
    {
        smartTree* tree = form(window)->tree;
        const QModelIndex index = tree->indexOf(recId);
        if (!index.isValid())
            return false;
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(index).center());
        return QTest::qWaitFor([&] { return paneShows(window, recId); }, waitMs);
    }
    static bool paneShows(MainWindow& window, int recId)
    {
        formBook* f = form(window);
        return f->fieldFrame->recId == recId && f->fieldFrame->fields.contains(0) && !f->cover->isVisible();
    }
    static QString paneValue(MainWindow& window, int seq)
    {
        const omField* field = form(window)->fieldFrame->fields.value(seq);
        return field ? field->value : QStringLiteral("<none>");
    }
    // Whether the pane shows these values of Travel's fields once the answer is in.
    static bool showsTravel(MainWindow& window, const QString& owner, const QString& notes)
    {
        return QTest::qWaitFor(
            [&] {
                return paneShows(window, travelId) && paneValue(window, ownerSeq) == owner
                    && paneValue(window, notesSeq) == notes;
            },
            waitMs);
    }

    // Whether the pane shows the record selected in the tree as the book has it (its key text and, for Travel,
    // its fields as stored), or nothing, with Edit off, when no record is selected.
    static bool paneIsTheBooks(MainWindow& window)
    {
        formBook* f = form(window);
        const QModelIndexList selected = f->tree->selectedRows();
        const bool isEditOn = f->findChild<QToolButton*>("btn_Edit")->isEnabled();
        if (selected.isEmpty())
            return f->fieldFrame->fields.isEmpty() && !isEditOn;
        const int id = f->tree->idOf(selected.first());
        const omField* key = f->fieldFrame->fields.value(0);
        return paneShows(window, id) && key && key->value == selected.first().data().toString() && isEditOn
            && (id != travelId || f->fieldFrame->fields.size() == 3);
    }
    static QString paneText(MainWindow& window)
    {
        formBook* f = form(window);
        QStringList values;
        for (const omField* field : qAsConst(f->fieldFrame->fields))
            values << field->value;
        return QStringLiteral("pane record %1 [%2], selected %3")
            .arg(f->fieldFrame->recId)
            .arg(values.join(", "))
            .arg(f->tree->selectedRows().isEmpty() ? -1 : f->tree->idOf(f->tree->selectedRows().first()));
    }

    static QLineEdit* ownerEditor(QDialog* editor) { return editor->findChild<QLineEdit*>("QLineEdit__1__1"); }
    static QPlainTextEdit* notesEditor(QDialog* editor)
    {
        return editor->findChild<QPlainTextEdit*>("QPlainTextEdit__2__2");
    }
    static void replaceText(QLineEdit* edit, const QString& text)
    {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    static void appendText(QPlainTextEdit* edit, const QString& text)
    {
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(edit, text);
    }
    static void clickSave(QDialog* editor)
    {
        QTest::mouseClick(editor->findChild<QPushButton*>("ctrl_Save"), Qt::LeftButton);
    }
    static void clickEdit(MainWindow& window)
    {
        QTest::mouseClick(form(window)->findChild<QToolButton*>("btn_Edit"), Qt::LeftButton);
    }
    // The editor's Save, and its answer: whether the editor closed.
    static bool saveAndClose(QDialog* editor)
    {
        clickSave(editor);
        return QTest::qWaitFor([editor] { return !editor->isVisible(); }, waitMs);
    }
    // Whether the dialog is the record editor of the window's book form.
    static bool isEditorOf(QDialog* dialog, MainWindow& window)
    {
        return qobject_cast<editRecordDlg*>(dialog) && dialog->parentWidget()
            && dialog->parentWidget()->window() == &window;
    }

    // Whether the active modal widget is a record editor on screen, which is kept in `editor`.
    static bool isEditorUp(QPointer<QDialog>* editor)
    {
        *editor = qobject_cast<editRecordDlg*>(QApplication::activeModalWidget());
        return *editor && (*editor)->isVisible();
    }

    // The user of `window` opens the record editor on Travel; meanwhile the other user does `meanwhile`; then he
    // adds to the notes and saves: whether the editor stayed open, with his text, once he was told something.
    bool isSaveRefusedAfter(MainWindow& window, const std::function<bool()>& meanwhile)
    {
        bool isStillOpen = false;
        QString keptText;
        answer = [&](QDialog* dialog) {
            if (!isEditorOf(dialog, window) || !meanwhile())
                return int(QDialog::Accepted);
            appendText(notesEditor(dialog), QStringLiteral(" and the maps"));
            clickSave(dialog);
            isStillOpen = QTest::qWaitFor([&] { return !messages.isEmpty(); }, waitMs) && dialog->isVisible();
            keptText = notesEditor(dialog)->toPlainText();
            return int(QDialog::Rejected);
        };
        clickEdit(window);
        answer = nullptr;
        return isStillOpen && keptText == QStringLiteral("Pack the tent and the maps");
    }

    // The book's rows as the file holds them, the host stopped first.
    QStringList stored(const QString& statement)
    {
        host.reset();
        return HostBook::read(BookFolder::databasePath(bookFolder()), statement);
    }

    QPoint centreOf(MainWindow& window, int recId) const
    {
        smartTree* tree = form(window)->tree;
        return tree->visualRect(tree->indexOf(recId)).center();
    }

    // A drop of the record onto another in the window's tree, as the tree's own drag ends.
    bool dropRecord(MainWindow& window, int moved, int target)
    {
        smartTree* tree = form(window)->tree;
        dragSource = tree;
        return tree->gotoRecord(moved)
            && WindowUser::drop(tree->viewport(), tree->model()->mimeData({ tree->indexOf(moved) }),
                centreOf(window, target), Qt::MoveAction);
    }

    // C deletes Plans from his tree; B's tree still shows it.
    void deletePlansInC()
    {
        QVERIFY(clickRecord(*windowC, plansId));
        form(*windowC)->deleteRecord(plansId);
        QTRY_VERIFY_WITH_TIMEOUT(!form(*windowC)->tree->indexOf(plansId).isValid(), waitMs);
        QVERIFY(form(*windowB)->tree->indexOf(plansId).isValid());
    }
    // After B's refused drop: B is told, and his tree is the book's.
    void checkRefusedDrop()
    {
        const QString told = QStringLiteral("The record \"Plans\" you dropped onto is no longer in the book.");
        QTRY_VERIFY_WITH_TIMEOUT(messages.contains(told), waitMs);
        QCOMPARE(messages.count(told), 1);
        smartTree* tree = form(*windowB)->tree;
        QTRY_COMPARE_WITH_TIMEOUT(WindowUser::treeShape(tree->model()), QStringLiteral("Travel,Packing"), waitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(paneIsTheBooks(*windowB), qPrintable(paneText(*windowB)), waitMs);
        QCOMPARE(stored("SELECT value FROM tMain ORDER BY id"), (QStringList { "Travel", "Packing" }));
    }

    // The user's new field of that type from the field toolbox, with the keys: the type chosen, then Return, which
    // places the field after the record's last, as a drop there does.
    static bool addFieldByKeys(MainWindow& window, const QString& typeName)
    {
        auto* types = form(window)->findChild<QTableWidget*>("tbl_FieldToolbox");
        if (!types || !types->isEnabled())
            return false;
        for (int row = 0; row < types->rowCount(); ++row) {
            if (types->item(row, 0)->text() == typeName)
                types->setCurrentCell(row, 0);
        }
        if (!types->currentItem() || types->currentItem()->text() != typeName)
            return false;
        types->setFocus();
        QTest::keyClick(types, Qt::Key_Return);
        return true;
    }
    // The fields the pane shows, as "type:place:header", each further field of a place after the first.
    static QStringList paneFields(MainWindow& window)
    {
        const smartFrame* frame = form(window)->fieldFrame;
        QStringList shown;
        const auto add = [&shown](int seq, const omField* field) {
            shown << QStringLiteral("%1:%2:%3").arg(field->type).arg(seq).arg(field->name);
        };
        for (auto it = frame->fields.cbegin(); it != frame->fields.cend(); ++it) {
            if (it.key() != 0)
                add(it.key(), it.value());
        }
        for (const QPair<int, omField*>& shared : frame->samePlaceFields)
            add(shared.first, shared.second);
        return shown;
    }
    // Whether the pane shows Travel, read after the book's answer to the user's own field of that type.
    static bool paneShowsFieldOf(MainWindow& window, int type)
    {
        if (!paneShows(window, travelId))
            return false;
        for (auto it = form(window)->fieldFrame->fields.cbegin(); it != form(window)->fieldFrame->fields.cend(); ++it) {
            if (it.key() != 0 && it.value()->type == type)
                return true;
        }
        return false;
    }
    // The message box up, if any, but for a question whose text starts so.
    static QMessageBox* messageUp(const QString& notStarting = QString())
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        return box && box->isVisible() && (notStarting.isEmpty() || !box->text().startsWith(notStarting)) ? box
                                                                                                          : nullptr;
    }
    // A click on the entry of the menu up, posted, so that what the entry opens runs outside the caller's step.
    static void clickMenuEntry(const QString& text)
    {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        for (QAction* action : menu->actions()) {
            if (action->text() == text && action->isEnabled()) {
                const QPoint at = menu->actionGeometry(action).center();
                QTimer::singleShot(0, menu, [menu, at] { QTest::mouseClick(menu, Qt::LeftButton, {}, at); });
                return;
            }
        }
        menu->close();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(program.isValid());
        startNetworkBookProgram({ bookName });
        MainWindowParts::netThread = [this](QString name, bool log, bool inetOnly) -> ClientThread* {
            NetThreadOptions options = ClientThreadDriver::fastOptions(relay->port());
            // Long enough for a loaded machine: a failure of these is the lost connection of the case that wants one.
            options.receiptMs = 1000;
            options.answerPeriodMs = 3000;
            return new netThread(name, log, inetOnly, options);
        };
        testAnswerer = [this](QDialog* dialog) {
            answerMessage(dialog);
            return answer ? answer(dialog) : int(QDialog::Accepted);
        };
        MainWindow::setDialogAnswerer(testAnswerer);
        DragSource::setLookup([this](const QDropEvent*) { return dragSource; });
    }

    void cleanupTestCase() { DragSource::setLookup({}); }

    void init()
    {
        if (QGuiApplication::platformName() == QLatin1String("offscreen")
            && QByteArray(QTest::currentTestFunction()).startsWith("aRealDrag"))
            QSKIP("the offscreen platform runs no drag loop: this case runs on a virtual X server");
        answer = nullptr;
        messages.clear();
        choice.clear();
        dragSource = nullptr;
        QVERIFY(makeBook());
        relay = std::make_unique<RelayRig>();
        QVERIFY(relay->start());
        QVERIFY(startHost());
        windowB = openWindow(0);
        QVERIFY(windowB);
        windowC = openWindow(windowWidth + windowGap);
        QVERIFY(windowC);
        QTRY_COMPARE_WITH_TIMEOUT(host->snapshot().lanClients.size(), 2, waitMs);
    }

    void cleanup()
    {
        // The windows say goodbye to the host before it goes.
        windowB.reset();
        windowC.reset();
        host.reset();
        relay.reset();
    }

    // B's editor is open on Travel while C changes its Owner and saves; B changes only the notes and saves: the
    // book keeps C's Owner, and both panes show the two changes.
    void aSaveKeepsWhatTheOtherSavedMeanwhile()
    {
        bool isCSaved = false;
        bool isBSaved = false;
        answer = [&](QDialog* dialog) {
            if (isEditorOf(dialog, *windowC)) {
                replaceText(ownerEditor(dialog), QStringLiteral("Carl"));
                isCSaved = saveAndClose(dialog);
            } else if (isEditorOf(dialog, *windowB)) {
                // Meanwhile, in C's window.
                clickEdit(*windowC);
                appendText(notesEditor(dialog), QStringLiteral(" and the stove"));
                isBSaved = saveAndClose(dialog);
            }
            return dialog->result();
        };
        clickEdit(*windowB);
        QVERIFY(isCSaved);
        QVERIFY(isBSaved);
        QVERIFY2(showsTravel(*windowB, "Carl", "Pack the tent and the stove"),
            qPrintable(paneValue(*windowB, ownerSeq) + " / " + paneValue(*windowB, notesSeq)));
        // C sees B's notes beside his own Owner when he comes back to the record.
        QVERIFY(clickRecord(*windowC, packingId));
        QVERIFY(clickRecord(*windowC, travelId));
        QVERIFY2(showsTravel(*windowC, "Carl", "Pack the tent and the stove"),
            qPrintable(paneValue(*windowC, ownerSeq) + " / " + paneValue(*windowC, notesSeq)));
        QVERIFY(messages.isEmpty());
        QCOMPARE(stored("SELECT value FROM tString"), QStringList { "Carl" });
        QCOMPARE(stored("SELECT value FROM tText"), QStringList { "Pack the tent and the stove" });
    }

    // C's editor is open on Travel while B deletes the record: C's save is refused, the editor stays open with
    // his text, and he is told why.
    void aSaveOfARecordDeletedMeanwhileIsRefused()
    {
        QVERIFY(isSaveRefusedAfter(*windowC, [this] {
            form(*windowB)->deleteRecord(travelId);
            return QTest::qWaitFor([this] { return !form(*windowB)->tree->indexOf(travelId).isValid(); }, waitMs);
        }));
        QCOMPARE(messages, QStringList { "The record was not saved.\nRecord not found" });
        // Once the editor is closed, C's tree and pane are the book's.
        QTRY_VERIFY_WITH_TIMEOUT(!form(*windowC)->tree->indexOf(travelId).isValid(), waitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(paneIsTheBooks(*windowC), qPrintable(paneText(*windowC)), waitMs);
        QCOMPARE(stored("SELECT count(*) FROM tText"), QStringList { "0" });
    }

    // B's editor is open on Travel while C adds a text field between Owner and Notes, which gives Notes the place
    // of C's field: B's save of the notes is refused and said, his text stays in the editor, nothing of it is
    // stored, and once the editor is closed B's pane shows the record with C's field.
    void aSaveAfterTheOthersNewFieldAboveIsRefused()
    {
        QVERIFY(isSaveRefusedAfter(*windowB, [this] {
            form(*windowC)->addField(travelId, Enums::FT_Text, ownerSeq, QStringLiteral("1,2"), QString());
            return QTest::qWaitFor([this] { return form(*windowC)->fieldFrame->fields.size() == 4; }, waitMs);
        }));
        QCOMPARE(messages,
            QStringList { "The record was changed by another user. Your changes were not saved; the record is shown "
                          "again when you close the editor." });
        QTRY_COMPARE_WITH_TIMEOUT(form(*windowB)->fieldFrame->fields.size(), 4, waitMs);
        QCOMPARE(paneValue(*windowB, notesSeq + 1), QStringLiteral("Pack the tent"));
        QCOMPARE(paneValue(*windowB, notesSeq), QString());
        QCOMPARE(stored("SELECT sequence || '=' || value FROM tText ORDER BY sequence"),
            (QStringList { "2=", "3=Pack the tent" }));
    }

    // B moves Plans into Packing while C, whose tree still shows them side by side, drops Packing onto Plans: the
    // book refuses C's move, C is told its words, and his tree is shown as the book has it.
    void aMoveTheBookRefusesIsSaid()
    {
        QVERIFY(dropRecord(*windowB, plansId, packingId));
        QTRY_COMPARE_WITH_TIMEOUT(
            WindowUser::treeShape(form(*windowB)->tree->model()), QStringLiteral("Travel,Packing(Plans)"), waitMs);
        // The book's answer is in.
        QTRY_COMPARE_WITH_TIMEOUT(form(*windowB)->tree->recordInfoOf(plansId).parId, packingId, waitMs);
        smartTree* tree = form(*windowC)->tree;
        QCOMPARE(WindowUser::treeShape(tree->model()), QStringLiteral("Travel,Plans,Packing"));
        QVERIFY(dropRecord(*windowC, packingId, plansId));
        const QString told = QStringLiteral("The record was not moved.\nA record cannot be moved into its own branch");
        QTRY_VERIFY_WITH_TIMEOUT(messages.contains(told), waitMs);
        QCOMPARE(messages, QStringList { told });
        QTRY_COMPARE_WITH_TIMEOUT(
            WindowUser::treeShape(tree->model()), QStringLiteral("Travel,Packing(Plans)"), waitMs);
        QCOMPARE(stored("SELECT id || ':' || parId FROM tMain ORDER BY id"), (QStringList { "1:0", "2:3", "3:0" }));
    }

    // The same with C's record dragged through the platform's drag loop, after B's, and the refusal's message
    // closed with OK in its own loop.
    void aRealDragOfACrossingMoveTheBookRefusesIsSaid()
    {
        DragSource::setLookup({});
        const auto restoreLookup
            = qScopeGuard([this] { DragSource::setLookup([this](const QDropEvent*) { return dragSource; }); });
        // Each has the record shown before he drags it: while a record is asked for, the busy overlay covers the
        // window.
        QVERIFY(clickRecord(*windowB, plansId));
        QWidget* viewportB = form(*windowB)->tree->viewport();
        QVERIFY(WindowUser::realDrag(viewportB, centreOf(*windowB, plansId), viewportB, centreOf(*windowB, packingId)));
        QTRY_COMPARE_WITH_TIMEOUT(form(*windowB)->tree->recordInfoOf(plansId).parId, packingId, waitMs);
        smartTree* tree = form(*windowC)->tree;
        QCOMPARE(WindowUser::treeShape(tree->model()), QStringLiteral("Travel,Plans,Packing"));
        QVERIFY(clickRecord(*windowC, packingId));
        const RealDialogs realDialogs(testAnswerer);
        UserSteps user;
        user.when([] { return messageUp() != nullptr; },
            [this] {
                QMessageBox* box = messageUp();
                messages << box->text();
                QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            });
        QWidget* viewportC = tree->viewport();
        QVERIFY(WindowUser::realDrag(viewportC, centreOf(*windowC, packingId), viewportC, centreOf(*windowC, plansId)));
        QTRY_VERIFY2_WITH_TIMEOUT(
            user.isDone(), qPrintable(QStringLiteral("%1 step(s) never came").arg(user.left())), waitMs);
        QCOMPARE(messages, QStringList { "The record was not moved.\nA record cannot be moved into its own branch" });
        QTRY_COMPARE_WITH_TIMEOUT(
            WindowUser::treeShape(tree->model()), QStringLiteral("Travel,Packing(Plans)"), waitMs);
        QCOMPARE(stored("SELECT id || ':' || parId FROM tMain ORDER BY id"), (QStringList { "1:0", "2:3", "3:0" }));
    }

    // B's editor is open on Travel while C adds a Number with the field toolbox's keys, every dialog in its own
    // loop: B's save is refused in a message box, which he closes with Return; the editor is still there with his
    // text, he cancels it, and his pane shows the record with C's field; nothing of his save is stored.
    void aSaveAfterTheOthersNewFieldIsRefusedInTheDialogsLoops()
    {
        const RealDialogs realDialogs(testAnswerer);
        QPointer<QDialog> editor;
        QString keptText;
        UserSteps user;
        user.when([&] { return isEditorUp(&editor); },
                [&] {
                    if (!addFieldByKeys(*windowC, QStringLiteral("Number"))
                        || !QTest::qWaitFor([this] { return paneShowsFieldOf(*windowC, Enums::FT_Number); }, waitMs))
                        return;
                    appendText(notesEditor(editor), QStringLiteral(" and the maps"));
                    clickSave(editor);
                })
            .when([] { return messageUp() != nullptr; },
                [this] {
                    QMessageBox* box = messageUp();
                    messages << box->text();
                    QTest::keyClick(box, Qt::Key_Return);
                })
            .when([&] { return QApplication::activeModalWidget() == editor; },
                [&] {
                    keptText = notesEditor(editor)->toPlainText();
                    QTest::mouseClick(editor->findChild<QPushButton*>("ctrl_Cancel"), Qt::LeftButton);
                });
        clickEdit(*windowB);
        QVERIFY2(user.isDone(), qPrintable(QStringLiteral("%1 step(s) never came").arg(user.left())));
        QCOMPARE(messages,
            QStringList { "The record was changed by another user. Your changes were not saved; the record is shown "
                          "again when you close the editor." });
        QCOMPARE(keptText, QStringLiteral("Pack the tent and the maps"));
        QTRY_COMPARE_WITH_TIMEOUT(paneFields(*windowB), (QStringList { "1:1:Owner", "2:2:Notes", "3:3:" }), waitMs);
        QCOMPARE(stored("SELECT value FROM tText"), QStringList { "Pack the tent" });
    }

    // C adds a text field between Owner and Notes, which gives Notes the place of C's field; B, whose pane still
    // shows Notes at its old place, deletes Notes from its menu or renames it in its properties, every dialog in
    // its own loop: the book refuses, B is told in words, his pane shows the record as the book has it, and
    // neither C's field nor Notes is touched.
    void aFieldChangeAfterTheOthersNewFieldIsRefused_data()
    {
        QTest::addColumn<bool>("isDelete");
        QTest::newRow("delete") << true;
        QTest::newRow("properties") << false;
    }
    void aFieldChangeAfterTheOthersNewFieldIsRefused()
    {
        QFETCH(bool, isDelete);
        form(*windowC)->addField(travelId, Enums::FT_Text, ownerSeq, QStringLiteral("1,2"), QString());
        QTRY_COMPARE_WITH_TIMEOUT(form(*windowC)->fieldFrame->fields.size(), 4, waitMs);
        QCOMPARE(paneFields(*windowB), (QStringList { "1:1:Owner", "2:2:Notes" }));
        const RealDialogs realDialogs(testAnswerer);
        const QString question = QStringLiteral("Delete field");
        UserSteps user;
        if (isDelete) {
            user.when([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; },
                    [question] { clickMenuEntry(question); })
                .when(
                    [question] {
                        QMessageBox* box = messageUp();
                        return box && box->text().startsWith(question);
                    },
                    [] { QTest::mouseClick(messageUp()->button(QMessageBox::Yes), Qt::LeftButton); });
        } else {
            user.when([] { return qobject_cast<modalFieldProp*>(QApplication::activeModalWidget()) != nullptr; },
                [] {
                    auto* properties = qobject_cast<modalFieldProp*>(QApplication::activeModalWidget());
                    auto* header = properties->findChild<QLineEdit*>("editHeader");
                    header->selectAll();
                    QTest::keyClicks(header, QStringLiteral("Remarks"));
                    QTest::mouseClick(properties->findChild<QPushButton*>("ctrl_Save"), Qt::LeftButton);
                });
        }
        user.when([question] { return messageUp(question) != nullptr; },
            [this, question] {
                QMessageBox* box = messageUp(question);
                messages << box->text();
                QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            });
        smartFrame* pane = form(*windowB)->fieldFrame;
        if (isDelete) {
            auto* notesRow = pane->findChild<QFrame*>("QFrame__2__2");
            QVERIFY(notesRow);
            const QPoint at(5, 5);
            QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, notesRow->mapToGlobal(at));
            QApplication::sendEvent(notesRow, &menuEvent);
        } else {
            QTest::mouseDClick(pane->findChild<QLabel*>("QLabel__2__2"), Qt::LeftButton);
        }
        QTRY_VERIFY2_WITH_TIMEOUT(
            user.isDone(), qPrintable(QStringLiteral("%1 step(s) never came").arg(user.left())), waitMs);
        QCOMPARE(messages,
            QStringList { isDelete ? QStringLiteral("The record was changed by another user. The field was not "
                                                    "deleted; the record is shown again.")
                                   : QStringLiteral("The record was changed by another user. The field's properties "
                                                    "were not saved; the record is shown again.") });
        QTRY_COMPARE_WITH_TIMEOUT(paneFields(*windowB), (QStringList { "1:1:Owner", "2:2:", "2:3:Notes" }), waitMs);
        QCOMPARE(stored("SELECT sequence || ':' || name || '=' || value FROM tText ORDER BY sequence"),
            (QStringList { "2:=", "3:Notes=Pack the tent" }));
    }

    // B adds a Number and C, whose pane does not show it, a Tags field, each with the field toolbox's keys, at
    // once: each field gets a place of its own, whichever the host took first, and both panes, once they show
    // Travel again, hold the same four fields at four places.
    void twoConcurrentNewFieldsOfTwoTypesShowInBothPanes()
    {
        QVERIFY(addFieldByKeys(*windowB, QStringLiteral("Number")));
        QVERIFY(addFieldByKeys(*windowC, QStringLiteral("Tags")));
        QTRY_VERIFY_WITH_TIMEOUT(paneShowsFieldOf(*windowB, Enums::FT_Number), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(paneShowsFieldOf(*windowC, Enums::FT_Tags), waitMs);
        for (MainWindow* window : { windowB.get(), windowC.get() }) {
            QVERIFY(clickRecord(*window, packingId));
            QVERIFY(clickRecord(*window, travelId));
        }
        const QStringList shownB = paneFields(*windowB);
        QCOMPARE(paneFields(*windowC), shownB);
        const QStringList numberFirst { "1:1:Owner", "2:2:Notes", "3:3:", "6:4:" };
        const QStringList tagsFirst { "1:1:Owner", "2:2:Notes", "6:3:", "3:4:" };
        QVERIFY2(shownB == numberFirst || shownB == tagsFirst, qPrintable(shownB.join(", ")));
        QCOMPARE(stored("SELECT sequence FROM (SELECT sequence FROM tString UNION ALL SELECT sequence FROM tText "
                        "UNION ALL SELECT sequence FROM tNumber UNION ALL SELECT sequence FROM tTags) ORDER BY 1"),
            (QStringList { "1", "2", "3", "4" }));
    }

    // The same with every dialog in its own loop, the refusal's message closed with OK and the editor with
    // Cancel, as the user does.
    void aCancelledEditorOfARecordDeletedMeanwhileLeavesTheBooksTree()
    {
        const RealDialogs realDialogs(testAnswerer);
        QPointer<QDialog> editor;
        UserSteps user;
        user.when([&] { return isEditorUp(&editor); },
                [&] {
                    form(*windowB)->deleteRecord(travelId);
                    if (!QTest::qWaitFor([&] { return !form(*windowB)->tree->indexOf(travelId).isValid(); }, waitMs))
                        return;
                    appendText(notesEditor(editor), QStringLiteral(" and the maps"));
                    clickSave(editor);
                })
            .when([&] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; },
                [&] {
                    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                    messages << box->text();
                    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
                })
            .when([&] { return QApplication::activeModalWidget() == editor; },
                [&] { QTest::mouseClick(editor->findChild<QPushButton*>("ctrl_Cancel"), Qt::LeftButton); });
        clickEdit(*windowC);
        QVERIFY2(user.isDone(), qPrintable(QStringLiteral("%1 step(s) never came").arg(user.left())));
        QCOMPARE(messages, QStringList { "The record was not saved.\nRecord not found" });
        QTRY_VERIFY_WITH_TIMEOUT(!form(*windowC)->tree->indexOf(travelId).isValid(), waitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(paneIsTheBooks(*windowC), qPrintable(paneText(*windowC)), waitMs);
    }

    // The host stops and starts again while B's record editor is open with his unsaved notes, the dialogs
    // running their own loops as a user meets them: his save fails, he restores the connection, the window
    // shows the book again under the editor, and the editor's save goes to the book.
    void aRestoredConnectionBringsTheBookBackUnderTheEditor()
    {
        windowC.reset();
        const RealDialogs realDialogs(testAnswerer);
        formBook* f = form(*windowB);
        QPointer<QDialog> editor;
        bool isShownBack = false;
        QString keptText;
        QString toldUnknown;
        UserSteps user;
        user.when([&] { return isEditorUp(&editor); },
                [&] {
                    appendText(notesEditor(editor), QStringLiteral(" and the stove"));
                    if (!startHost())
                        return;
                    clickSave(editor);
                })
            .when(
                [&] {
                    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                    return box && box->text() == QStringLiteral("Connection with the book Travel interrupted.");
                },
                [&] {
                    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                    for (QAbstractButton* button : box->buttons()) {
                        if (button->text() == QLatin1String("Restore"))
                            button->click();
                    }
                })
            // The save was sent on the lost connection, and never answered: it is not sent again, lest it be stored
            // twice, and the user is told.
            .when(
                [&] {
                    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                    return box && box->text().startsWith(QStringLiteral("The connection with the book Travel ended"));
                },
                [&] {
                    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                    toldUnknown = box->text();
                    box->buttons().first()->click();
                })
            .when(
                [&] {
                    return QApplication::activeModalWidget() == editor && !f->isHidden()
                        && paneShows(*windowB, travelId) && host->snapshot().lanClients.size() == 1;
                },
                [&] {
                    isShownBack = true;
                    keptText = notesEditor(editor)->toPlainText();
                    clickSave(editor);
                });
        clickEdit(*windowB);
        QVERIFY2(user.isDone(), qPrintable(QStringLiteral("%1 step(s) never came").arg(user.left())));
        QVERIFY(isShownBack);
        QCOMPARE(toldUnknown,
            QStringLiteral("The connection with the book Travel ended before it answered these changes, so it is not "
                           "known whether they were stored:\n- the changes to the record \"Travel\"\n\nThe book is "
                           "shown again as it stands now."));
        QCOMPARE(keptText, QStringLiteral("Pack the tent and the stove"));
        QVERIFY(editor && !editor->isVisible());
        QCOMPARE(form(*windowB), f);
        QVERIFY(WindowUser::bookButton(*windowB, bookName)->isChecked());
        QVERIFY(showsTravel(*windowB, "Ann", "Pack the tent and the stove"));
        QCOMPARE(stored("SELECT value FROM tText"), QStringList { "Pack the tent and the stove" });
    }

    // B shows Plans, which C deletes; the host restarts, B's next click finds the connection lost and he
    // restores it: his tree is the book's again, and his pane shows no Plans.
    void aRestoredBookShowsNoRecordDeletedMeanwhile()
    {
        QVERIFY(clickRecord(*windowB, plansId));
        deletePlansInC();
        windowC.reset();
        QVERIFY(startHost());
        choice = QStringLiteral("Restore");
        QTest::mouseClick(form(*windowB)->findChild<QToolButton*>("btn_Bookmark"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(messages.contains("Connection with the book Travel interrupted."), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(host->snapshot().lanClients.size(), 1, waitMs);
        smartTree* tree = form(*windowB)->tree;
        QTRY_COMPARE_WITH_TIMEOUT(WindowUser::treeShape(tree->model()), QStringLiteral("Travel,Packing"), waitMs);
        QVERIFY(!form(*windowB)->isHidden());
        QTRY_VERIFY2_WITH_TIMEOUT(paneIsTheBooks(*windowB), qPrintable(paneText(*windowB)), waitMs);
        // And a record clicked then is shown as the book has it.
        QVERIFY(clickRecord(*windowB, travelId));
        QVERIFY2(paneIsTheBooks(*windowB), qPrintable(paneText(*windowB)));
    }

    // The Files tab of the book, clicked as a user does, says that attached files are not shared over the network,
    // offers nothing that would add or remove a file, takes no drop and lists no file of this computer's own disk,
    // whether the book is served by this program or a connection to it.
    void theFilesTabOfANetworkBookSaysItsFilesAreNotShared_data()
    {
        QTest::addColumn<bool>("isConnection");
        QTest::newRow("network book served here") << false;
        QTest::newRow("connection") << true;
    }
    void theFilesTabOfANetworkBookSaysItsFilesAreNotShared()
    {
        QFETCH(bool, isConnection);
        windowC.reset();
        // What the Explorer button of an earlier version left in the folder of this computer.
        const QString ownFolder = bookFolder() + "/_files/" + QString::number(travelId);
        QVERIFY(QDir().mkpath(ownFolder));
        QFile own(ownFolder + "/own.txt");
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.write("mine");
        own.close();
        if (isConnection) {
            windowB.reset();
            makeConnection();
            windowB = openWindow(0);
            QVERIFY(windowB);
            QVERIFY(!windowB->isLocalBook());
        }
        formBook* f = form(*windowB);
        auto* tabs = f->findChild<QTabWidget*>("tabs_Detail");
        const int filesTab = tabs->indexOf(f->findChild<QWidget*>("tab_Files"));
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(filesTab).center());
        QCOMPARE(tabs->currentIndex(), filesTab);
        ctrlFilebox* box = f->filebox;
        QCOMPARE(box->recId, travelId);
        QCOMPARE(box->fileCount(), 0);
        for (const char* name : { "btn_AddFile", "btn_Explorer" })
            QVERIFY2(!box->findChild<QToolButton*>(name)->isVisible(), name);
        QVERIFY(!box->fileList->isVisible());
        auto* note = box->findChild<QLabel*>("labelNotShared");
        QVERIFY(note);
        QVERIFY(note->isVisible());
        QCOMPARE(note->text(), QStringLiteral("Attached files are not shared over the network."));
        QCOMPARE(tabs->tabText(filesTab), QStringLiteral("Files"));
        // A file dragged from the desktop onto the tab is not taken.
        QTemporaryDir desktop;
        QFile dragged(desktop.filePath("dragged.txt"));
        QVERIFY(dragged.open(QIODevice::WriteOnly));
        dragged.close();
        for (QWidget* target : { static_cast<QWidget*>(box), static_cast<QWidget*>(note) }) {
            auto* data = new QMimeData;
            data->setUrls({ QUrl::fromLocalFile(dragged.fileName()) });
            QVERIFY(!WindowUser::drop(target, data, target->rect().center(), Qt::CopyAction));
        }
        QCOMPARE(QDir(ownFolder).entryList(QDir::Files), QStringList { "own.txt" });
        // Another record, and back: still nothing listed, and nothing asked of the user.
        QVERIFY(clickRecord(*windowB, packingId));
        QVERIFY(clickRecord(*windowB, travelId));
        QCOMPARE(box->fileCount(), 0);
        QVERIFY(note->isVisible());
        QVERIFY(messages.isEmpty());
    }

    // B saves in the record editor and closes the main window at once, before the host's answer: the window goes
    // to the tray, the answer closes the editor, and the program runs on until Exit, all inside the program's own
    // loop with the editor in its own.
    void closingTheWindowWhileASaveIsAwaitedKeepsTheProgram()
    {
        windowC.reset();
        MainWindow::setTrayCheck([] { return true; });
        const auto noTray = qScopeGuard([] { MainWindow::setTrayCheck({}); });
        const RealDialogs realDialogs(testAnswerer);
        QPointer<QDialog> editor;
        bool isClosedBeforeAnswer = false;
        bool isRunningOn = false;
        bool isExited = false;
        UserSteps user;
        user.when([&] { return isEditorUp(&editor); },
                [&] {
                    appendText(notesEditor(editor), QStringLiteral(" and the stove"));
                    clickSave(editor);
                    windowB->close();
                    isClosedBeforeAnswer = windowB->isHidden() && editor->isVisible();
                })
            .when([&] { return !editor || !editor->isVisible(); },
                [&] {
                    // Long enough for a quit the editor's end would have posted to be taken.
                    QTest::qWait(100);
                    isRunningOn = windowB->isHidden() && windowB->trayIcon && QCoreApplication::instance();
                    isExited = true;
                    windowB->btnExitClicked();
                });
        QTimer::singleShot(0, windowB.get(), [this] { clickEdit(*windowB); });
        QCoreApplication::exec();
        QVERIFY2(user.isDone(), qPrintable(QStringLiteral("%1 step(s) never came").arg(user.left())));
        QVERIFY(isClosedBeforeAnswer);
        QVERIFY2(isExited, "the program ended before Exit");
        QVERIFY(isRunningOn);
        QCOMPARE(stored("SELECT value FROM tText"), QStringList { "Pack the tent and the stove" });
    }

    // B drops a record onto Plans, which C deleted meanwhile: the book refuses it, B is told that the target is
    // gone, and his tree is shown as the book has it.
    void aDropOntoARecordDeletedMeanwhileIsSaid_data()
    {
        QTest::addColumn<bool>("isMove");
        QTest::newRow("moved record") << true;
        QTest::newRow("template") << false;
    }
    void aDropOntoARecordDeletedMeanwhileIsSaid()
    {
        QFETCH(bool, isMove);
        // B's pane shows the record he drops onto.
        QVERIFY(clickRecord(*windowB, plansId));
        deletePlansInC();
        smartTree* tree = form(*windowB)->tree;
        if (isMove) {
            QVERIFY(dropRecord(*windowB, packingId, plansId));
        } else {
            dragSource = form(*windowB);
            QVERIFY(WindowUser::drop(tree->viewport(), RecordTemplate::recordDragData(-1, "New record"),
                centreOf(*windowB, plansId), Qt::CopyAction));
        }
        checkRefusedDrop();
    }

    // The same with the record dragged through the platform's drag loop.
    void aRealDragOntoARecordDeletedMeanwhileIsSaid()
    {
        DragSource::setLookup({});
        const auto restoreLookup
            = qScopeGuard([this] { DragSource::setLookup([this](const QDropEvent*) { return dragSource; }); });
        deletePlansInC();
        // B has Packing shown before he drags it: while a record is asked for, the busy overlay covers the window.
        QVERIFY(clickRecord(*windowB, packingId));
        QWidget* viewport = form(*windowB)->tree->viewport();
        QVERIFY(WindowUser::realDrag(viewport, centreOf(*windowB, packingId), viewport, centreOf(*windowB, plansId)));
        checkRefusedDrop();
    }
};

QTEST_MAIN(testTwoUsers)
#include "testTwoUsers.moc"
