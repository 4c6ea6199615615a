// The Filter and Bookmarks tabs of an open book in the real main window and executor: the panels' requests
// leave through the form, their answers come back to them, and the record chosen in a list becomes the
// tree's and the form's, also across a change of tab.
#include "bookstore/bookfolder.h"
#include "fields/ctrlbookmarks.h"
#include "fields/ctrlfilter.h"
#include "fields/filtertagslist.h"
#include "shell/mainwindow.h"
#include "shell/popup.h"
#include "tests/support/settledlayout.h"
#include "tests/support/tablerows.h"
#include "tests/support/testbook.h"
#include "tests/support/windowtestprogram.h"
#include "tests/support/windowuser.h"
#include "workspace/dragsource.h"
#include "workspace/formbook.h"
#include "workspace/recordtemplate.h"
#include "workspace/smartframe.h"
#include "workspace/smarttree.h"
#include <QComboBox>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <functional>

namespace {
QList<int> sentCodes(const QSignalSpy& spy)
{
    QList<int> codes;
    for (const QList<QVariant>& request : spy)
        codes << int(request.at(0).value<Enums::RCode>());
    return codes;
}
} // namespace

class testFormPanels : public QObject, public WindowTestProgram
{
    Q_OBJECT

    QString books() const { return QDir(program.path()).filePath(BookFolder::booksFolder); }
    static formBook* form(MainWindow& window) { return static_cast<formBook*>(window.bookForm()); }
    void openShelf(MainWindow& window)
    {
        window.init(QString());
        Translator::instance()->currentLanguage = QStringLiteral("en");
        window.settings.expandOnClick = false;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.openBook(QStringLiteral("Shelf"), -1);
        QVERIFY(form(window));
    }
    static void clickTab(formBook* f, QWidget* page)
    {
        auto* tabs = f->findChild<QTabWidget*>("tabs_TreeFilter");
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(tabs->indexOf(page)).center());
        QCOMPARE(tabs->currentWidget(), page);
    }
    static void tabsTo(formBook* f, const char* page) { clickTab(f, f->findChild<QWidget*>(page)); }
    static void clickRow(QTableView* table, int row)
    {
        QTest::mouseClick(
            table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(row, 0)).center());
    }
    static int treeRecord(formBook* f)
    {
        int id = -1;
        f->tree->readKey(f->tree->currentIndex(), &id, nullptr);
        return id;
    }

    // A dialog the form opens while act is armed runs its real exec(); act answers it as the user would, and
    // the names of the dialogs it met are kept. The answerer of the other tests is off meanwhile.
    QStringList modalDialogs;
    void armModal(const std::function<void(QDialog*)>& act)
    {
        MainWindow::setDialogAnswerer({});
        auto* poll = new QTimer(this);
        poll->setInterval(modalPollMs);
        connect(poll, &QTimer::timeout, this, [this, act] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            modalDialogs << QString::fromLatin1(dialog->metaObject()->className());
            act(dialog);
            if (dialog->isVisible())
                dialog->reject();
        });
        poll->start();
        armedPolls << poll;
    }
    void disarmModal()
    {
        qDeleteAll(armedPolls);
        armedPolls.clear();
        MainWindow::setDialogAnswerer([](QDialog*) { return int(QMessageBox::Ok); });
    }
    QList<QTimer*> armedPolls;
    static constexpr int modalPollMs = 5;
    static void doubleClickRow(QTableView* table, int row)
    {
        const QPoint at = table->visualRect(table->model()->index(row, 0)).center();
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, at);
    }
    static QString paneKey(formBook* f)
    {
        auto* key = f->fieldFrame->findChild<QLineEdit*>("editKey__1__0");
        return f->fieldFrame->fields.contains(0) && key ? key->text() : QString();
    }

    // A field deleted from the pane's menu, with its question answered Yes; says what went wrong, if anything.
    // The pane lays its rows out through the event loop before the row is there to click.
    static QString deleteFieldOf(formBook* f, int type, int seq)
    {
        if (!SettledLayout::settle(f->fieldFrame))
            return QStringLiteral("the pane's rows did not settle");
        auto* row = f->fieldFrame->findChild<QFrame*>(QStringLiteral("QFrame__%1__%2").arg(type).arg(seq));
        if (!row)
            return QStringLiteral("the field's row is not in the pane");
        int asked = 0;
        MainWindow::setDialogAnswerer([&](QDialog* dialog) {
            asked += qobject_cast<QMessageBox*>(dialog) ? 1 : 0;
            return int(QMessageBox::Yes);
        });
        bool isOffered = false;
        QTimer::singleShot(0, [&isOffered] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction* entry : menu->actions()) {
                if (entry->text() == QStringLiteral("Delete field") && entry->isEnabled()) {
                    isOffered = true;
                    entry->trigger();
                }
            }
            if (menu->isVisible())
                menu->close();
        });
        emit row->customContextMenuRequested(QPoint(1, 1));
        MainWindow::setDialogAnswerer([](QDialog*) { return int(QMessageBox::Ok); });
        if (!isOffered || asked != 1)
            return QStringLiteral("the menu offered no deletion, or it was not asked about");
        return f->fieldFrame->fields.contains(seq) ? QStringLiteral("the field is still in the pane") : QString();
    }

    // Changes the book before a test opens it.
    void changeShelf(const std::function<void(QSqlDatabase)>& change)
    {
        {
            QSqlDatabase db = TestBook::connection(BookFolder::databasePath(books() + "/Shelf"), "shelf-change");
            QVERIFY(db.open());
            change(db);
            db.close();
        }
        TestBook::drop(QStringLiteral("shelf-change"));
    }

private slots:
    void initTestCase()
    {
        startProgram();
        MainWindowParts::bookForm = [](MainWindow* window, QString name, int isProtected, int recId, int openEdit) {
            return new formBook(window, name, isProtected, recId, openEdit);
        };
        MainWindow::setDialogAnswerer([](QDialog*) { return int(QMessageBox::Ok); });
    }
    void init()
    {
        QDir(books()).mkpath("Shelf");
        {
            QSqlDatabase db
                = TestBook::create(BookFolder::databasePath(books() + "/Shelf"), QStringLiteral("shelf-maker"));
            QVERIFY(db.isOpen());
            QCOMPARE(TestBook::addRecord(db, 0, 1, "Apple pie"), 1);
            QCOMPARE(TestBook::addRecord(db, 0, 2, "Banana"), 2);
            QCOMPARE(TestBook::addRecord(db, 0, 3, "Cherry"), 3);
            QCOMPARE(TestBook::addRecord(db, 0, 4, "Dates"), 4);
            QVERIFY(TestBook::addField(db, "tString", 2, 1, "Note", "green apple"));
            QVERIFY(TestBook::addField(db, "tTags", 1, 2, "Tags", "sweet, baked"));
            QVERIFY(TestBook::addField(db, "tTags", 3, 2, "Tags", "sweet"));
            QSqlQuery(db).exec("INSERT INTO tBookmarks (recId) VALUES (3)");
            QSqlQuery(db).exec("INSERT INTO tBookmarks (recId) VALUES (1)");
            db.close();
        }
        TestBook::drop(QStringLiteral("shelf-maker"));
    }
    void cleanup()
    {
        disarmModal();
        modalDialogs.clear();
        QFile::remove(BookFolder::databasePath(books() + "/Shelf"));
    }

    void filterHitsBecomeTheFormsRecord()
    {
        MainWindow window;
        openShelf(window);
        formBook* f = form(window);
        auto* tabs = f->findChild<QTabWidget*>("tabs_TreeFilter");
        QCOMPARE(tabs->count(), 3);
        QCOMPARE(tabs->tabText(1), QStringLiteral("Filter"));
        QVERIFY2(f->filter->findChild<QPushButton*>("obj_Tags")->isVisibleTo(f->filter),
            "the book has tags: the tree answer shows the tags row");
        QCOMPARE(f->currentRecordId, 1);

        QVERIFY(f->fieldFrame->fields.contains(0));
        clickTab(f, f->findChild<QWidget*>("tab_Filter"));
        QVERIFY2(f->fieldFrame->fields.isEmpty(), "the pane still shows a record while no hit is chosen");
        QSignalSpy requests(f, &BookFormPage::RequestData);
        auto* edit = f->filter->findChild<QLineEdit*>("editString");
        QTest::keyClicks(edit, "apple");
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(sentCodes(requests).first(), int(Enums::RC_Filter));
        auto* hits = f->filter->findChild<QTableView*>("tableFilterRes");
        QCOMPARE(tableRows(hits), (QStringList { "Apple pie=1", "Banana=2" }));

        clickRow(hits, 1);
        QCOMPARE(f->currentRecordId, 2);
        QCOMPARE(treeRecord(f), 2);
        QCOMPARE(f->findChild<QLabel*>("labelIdDetail")->text(), QStringLiteral("\u2014 2 \u2014"));
        QVERIFY(sentCodes(requests).contains(int(Enums::RC_GetRecord)));
        QCOMPARE(f->fieldFrame->recId, 2);
        QVERIFY(f->fieldFrame->fields.contains(0));

        // Elsewhere in the tree meanwhile; back on the Tree tab the chosen hit is the record again.
        f->tree->gotoRecord(4);
        QCOMPARE(f->currentRecordId, 4);
        clickTab(f, f->findChild<QWidget*>("tab_Tree"));
        QCOMPARE(treeRecord(f), 2);
        QCOMPARE(f->currentRecordId, 2);

        // The tag picker asks through the form and lists the book's tags.
        QStringList shown;
        MainWindow::setDialogAnswerer([&](QDialog* dialog) {
            if (auto* picker = qobject_cast<filterTagsList*>(dialog)) {
                auto* list = picker->findChild<QListWidget*>("listWidget");
                for (int i = 0; i < list->count(); ++i)
                    shown << list->item(i)->text();
            }
            return int(QDialog::Rejected);
        });
        clickTab(f, f->findChild<QWidget*>("tab_Filter"));
        QTest::mouseClick(f->filter->findChild<QPushButton*>("obj_Tags"), Qt::LeftButton);
        MainWindow::setDialogAnswerer([](QDialog*) { return int(QMessageBox::Ok); });
        QCOMPARE(shown, (QStringList { "baked", "sweet" }));
        window.closeBook("Shelf");
    }

    // The filter lists what the tree shows: with "Show hidden" off a hit inside a hidden record's branch (the
    // record itself, its child, a grandchild) is not listed; with it on every hit is. Each hit clicked shows its
    // own record. A hit inside a hidden branch used to be listed while hidden records were not shown, and clicked
    // it left the pane on the record shown before.
    void filterListsWhatTheTreeShows_data()
    {
        QTest::addColumn<bool>("isHiddenShown");
        QTest::addColumn<QStringList>("hits");
        QTest::newRow("hidden records not shown") << false << QStringList { "Apple pie=1", "Banana=2" };
        QTest::newRow("hidden records shown")
            << true << QStringList { "Apple pie=1", "Banana=2", "Apple crate=5", "Apple tart=6", "Apple seed=7" };
    }
    void filterListsWhatTheTreeShows()
    {
        QFETCH(bool, isHiddenShown);
        QFETCH(QStringList, hits);
        changeShelf([](QSqlDatabase db) {
            QCOMPARE(TestBook::addRecord(db, 0, 5, "Apple crate", 1), qint64(5));
            QCOMPARE(TestBook::addRecord(db, 5, 1, "Apple tart"), qint64(6));
            QCOMPARE(TestBook::addRecord(db, 6, 1, "Apple seed"), qint64(7));
        });
        MainWindow window;
        window.settings.showHidden = isHiddenShown;
        openShelf(window);
        formBook* f = form(window);
        QCOMPARE(f->tree->indexOf(7).isValid(), isHiddenShown);
        tabsTo(f, "tab_Filter");
        auto* edit = f->filter->findChild<QLineEdit*>("editString");
        QTest::keyClicks(edit, "apple");
        QTest::keyClick(edit, Qt::Key_Return);
        auto* table = f->filter->findChild<QTableView*>("tableFilterRes");
        QCOMPARE(tableRows(table), hits);
        // From the last hit up, so that each click changes the record shown.
        for (int row = hits.size() - 1; row >= 0; --row) {
            const QStringList hit = hits.at(row).split('=');
            clickRow(table, row);
            QCOMPARE(f->fieldFrame->recId, hit.last().toInt());
            QCOMPARE(treeRecord(f), hit.last().toInt());
            QCOMPARE(paneKey(f), hit.first());
        }
        window.closeBook("Shelf");
    }

    void bookmarksSetChosenAndRemoved()
    {
        MainWindow window;
        openShelf(window);
        formBook* f = form(window);
        auto* button = f->findChild<QToolButton*>("btn_Bookmark");
        auto* rows = f->bookmarks->findChild<QTableWidget*>("tblBookmarks");
        QCOMPARE(tableRows(rows), (QStringList { "Apple pie=1", "Cherry=3" }));
        QVERIFY2(button->isChecked(), "the start record is bookmarked, and the button says so");

        f->tree->gotoRecord(2);
        QVERIFY(!button->isChecked());
        QSignalSpy requests(f, &BookFormPage::RequestData);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(tableRows(rows), (QStringList { "Banana=2", "Apple pie=1", "Cherry=3" }));
        QVERIFY(button->isChecked());
        QCOMPARE(sentCodes(requests), QList<int> { int(Enums::RC_Bookmark) });
        QCOMPARE(treeRecord(f), 2);

        // The Bookmarks tab picks the current record's row; a row chosen there is the tree's record.
        clickTab(f, f->findChild<QWidget*>("tab_Bookmarks"));
        QCOMPARE(rows->selectedItems().first()->row(), 0);
        clickRow(rows, 2);
        QCOMPARE(f->currentRecordId, 3);
        QCOMPARE(treeRecord(f), 3);

        // Remove: the book forgets the bookmark, the row above takes the selection and the record with it.
        QTest::mouseClick(f->bookmarks->findChild<QToolButton*>("btn_Remove"), Qt::LeftButton);
        QCOMPARE(tableRows(rows), (QStringList { "Banana=2", "Apple pie=1" }));
        QCOMPARE(f->currentRecordId, 1);
        QCOMPARE(TestBook::column(window.bookDb(), "SELECT recId FROM tBookmarks ORDER BY recId"),
            (QStringList { "1", "2" }));

        // A bookmark the book refused leaves the rows, and the button shows what the book holds.
        f->tree->gotoRecord(4);
        button->setChecked(true);
        f->response(Enums::RC_Bookmark, R"({"type":17,"status":1,"error":"disk is full","recId":4,"set":true})");
        QCOMPARE(tableRows(rows), (QStringList { "Banana=2", "Apple pie=1" }));
        QVERIFY(!button->isChecked());
        QFile trace(QDir(program.path()).filePath("Shelf.log"));
        QVERIFY(trace.open(QIODevice::ReadOnly));
        QVERIFY(trace.readAll().contains("disk is full"));

        // Back on the Tree tab, the chosen row's record is the tree's.
        clickRow(rows, 0);
        f->tree->gotoRecord(4);
        clickTab(f, f->findChild<QWidget*>("tab_Tree"));
        QCOMPARE(treeRecord(f), 2);
        window.closeBook("Shelf");
    }

    // The record that is the tree's already, chosen in a list after the pane was cleared (by the change of tab
    // or by a list that lost its chosen row), is shown, and its double-click opens the editor on it.
    void listedCurrentRecordIsShownAgain()
    {
        MainWindow window;
        openShelf(window);
        formBook* f = form(window);
        QCOMPARE(f->currentRecordId, 1);
        auto* hits = f->filter->findChild<QTableView*>("tableFilterRes");
        clickTab(f, f->findChild<QWidget*>("tab_Filter"));
        QVERIFY(f->fieldFrame->fields.isEmpty());
        auto* edit = f->filter->findChild<QLineEdit*>("editString");
        QTest::keyClicks(edit, "apple");
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(tableRows(hits), (QStringList { "Apple pie=1", "Banana=2" }));
        clickRow(hits, 0);
        QCOMPARE(f->currentRecordId, 1);
        QCOMPARE(paneKey(f), QStringLiteral("Apple pie"));

        QString edited;
        armModal([&](QDialog* dialog) {
            edited = dialog->findChild<QLineEdit*>("QLineEdit__1__0")->text();
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        doubleClickRow(hits, 0);
        disarmModal();
        QCOMPARE(modalDialogs, QStringList { "editRecordDlg" });
        QCOMPARE(edited, QStringLiteral("Apple pie"));

        // A new answer takes the chosen hit away and clears the pane; the same record chosen again shows.
        clickRow(hits, 1);
        QCOMPARE(paneKey(f), QStringLiteral("Banana"));
        QTest::keyClick(edit, Qt::Key_Return);
        QVERIFY(f->fieldFrame->fields.isEmpty());
        QCOMPARE(f->currentRecordId, 2);
        clickRow(hits, 1);
        QCOMPARE(paneKey(f), QStringLiteral("Banana"));

        // From the Filter tab with no hit chosen to the Bookmarks tab, whose row of the current record is chosen
        // for the user: the record shows there too.
        tabsTo(f, "tab_Tree");
        f->tree->gotoRecord(3);
        clickTab(f, f->findChild<QWidget*>("tab_Filter"));
        QTest::keyClick(edit, Qt::Key_Return);
        QVERIFY(f->fieldFrame->fields.isEmpty());
        clickTab(f, f->findChild<QWidget*>("tab_Bookmarks"));
        auto* marks = f->bookmarks->findChild<QTableWidget*>("tblBookmarks");
        QCOMPARE(marks->selectedItems().first()->data(Qt::UserRole).toInt(), 3);
        QCOMPARE(paneKey(f), QStringLiteral("Cherry"));

        // A bookmark row unchosen and chosen again.
        QTest::mouseClick(marks->viewport(), Qt::LeftButton, Qt::ControlModifier,
            marks->visualItemRect(marks->selectedItems().first()).center());
        QVERIFY(marks->selectedItems().isEmpty());
        QVERIFY(f->fieldFrame->fields.isEmpty());
        const int cherryRow = tableRows(marks).indexOf("Cherry=3");
        clickRow(marks, cherryRow);
        QCOMPARE(paneKey(f), QStringLiteral("Cherry"));
        armModal([&](QDialog* dialog) {
            edited = dialog->findChild<QLineEdit*>("QLineEdit__1__0")->text();
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        doubleClickRow(marks, cherryRow);
        disarmModal();
        QCOMPARE(modalDialogs, (QStringList { "editRecordDlg", "editRecordDlg" }));
        QCOMPARE(edited, QStringLiteral("Cherry"));
        window.closeBook("Shelf");
    }

    // A record saved through the editor renames its own rows in the Filter and Bookmarks lists, not the rows
    // those lists have chosen.
    void savedKeyTextRenamesTheRecordsRows()
    {
        MainWindow window;
        openShelf(window);
        formBook* f = form(window);
        auto* hits = f->filter->findChild<QTableView*>("tableFilterRes");
        auto* marks = f->bookmarks->findChild<QTableWidget*>("tblBookmarks");
        clickTab(f, f->findChild<QWidget*>("tab_Filter"));
        auto* edit = f->filter->findChild<QLineEdit*>("editString");
        QTest::keyClicks(edit, "apple");
        QTest::keyClick(edit, Qt::Key_Return);
        clickRow(hits, 1);
        clickTab(f, f->findChild<QWidget*>("tab_Bookmarks"));
        clickRow(marks, tableRows(marks).indexOf("Cherry=3"));
        QCOMPARE(f->currentRecordId, 3);
        clickTab(f, f->findChild<QWidget*>("tab_Tree"));

        // Apple pie, in both lists but chosen in neither, edited from the tree.
        f->tree->gotoRecord(1);
        armModal([](QDialog* dialog) {
            QLineEdit* key = dialog->findChild<QLineEdit*>("QLineEdit__1__0");
            key->selectAll();
            QTest::keyClicks(key, "Apple tart");
            QTest::mouseClick(dialog->findChild<QPushButton*>("ctrl_Save"), Qt::LeftButton);
        });
        const QPoint apple = f->tree->visualRect(f->tree->indexOf(1)).center();
        QTest::mouseClick(f->tree->viewport(), Qt::LeftButton, {}, apple);
        QTest::mouseDClick(f->tree->viewport(), Qt::LeftButton, {}, apple);
        disarmModal();
        QCOMPARE(modalDialogs, QStringList { "editRecordDlg" });
        QCOMPARE(
            TestBook::column(window.bookDb(), "SELECT value FROM tMain WHERE id = 1"), QStringList { "Apple tart" });
        QCOMPARE(tableRows(hits), (QStringList { "Apple tart=1", "Banana=2" }));
        QCOMPARE(tableRows(marks), (QStringList { "Apple tart=1", "Cherry=3" }));
        window.closeBook("Shelf");
    }

    // Tags and Date rows follow the fields as they are dropped into the pane, without reopening the book.
    // A new book's hints stand beside the toolbox each speaks of, inside the window: the first beside the record
    // templates, with the tree still empty; the next, once a template dropped into the tree made its first record,
    // to the left of the field types. The first stood over the field types, the next past the window's right edge.
    void newBookHintsStandBesideTheirToolboxes_data()
    {
        QTest::addColumn<bool>("isMaximised");
        QTest::newRow("window as opened") << false;
        QTest::newRow("maximised") << true;
    }
    void newBookHintsStandBesideTheirToolboxes()
    {
        QFETCH(bool, isMaximised);
        const QString path = BookFolder::databasePath(books() + "/Shelf");
        QVERIFY(QFile::remove(path));
        TestBook::create(path, QStringLiteral("empty-shelf")).close();
        TestBook::drop(QStringLiteral("empty-shelf"));
        MainWindow window;
        window.init(QString());
        Translator::instance()->currentLanguage = QStringLiteral("en");
        if (isMaximised)
            window.showMaximized();
        else
            window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.openBook(QStringLiteral("Shelf"), -1);
        formBook* f = form(window);
        QVERIFY(f);
        const QRect inWindow(window.mapToGlobal(QPoint(0, 0)), window.size());
        const auto globalRect
            = [](const QWidget* widget) { return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()); };

        QVERIFY(window.popup->isVisible());
        QCOMPARE(window.popup->text(), QStringLiteral("Drag record template button into tree"));
        const QRect templates = globalRect(f->findChild<QWidget*>("tbl_RecordToolbox"));
        QRect hint = window.popup->geometry();
        QVERIFY2(hint.left() > templates.right() && hint.left() <= templates.right() + 2 * templates.width(),
            qPrintable(
                QStringLiteral("hint at %1, templates' toolbox ends at %2").arg(hint.left()).arg(templates.right())));
        QVERIFY2(inWindow.contains(hint.topLeft()), "the hint starts outside the window");

        DragSource::setLookup([f](const QDropEvent*) { return f; });
        const auto realLookup = qScopeGuard([] { DragSource::setLookup({}); });
        QVERIFY(WindowUser::drop(
            f->tree->viewport(), RecordTemplate::recordDragData(-1, "New record"), QPoint(20, 20), Qt::CopyAction));
        QVERIFY(f->currentRecordId > 0);
        QTRY_COMPARE(window.popup->text(), QStringLiteral("Drag the desired field types into detail"));
        QTRY_VERIFY(window.popup->isVisible());
        const QRect fieldTypes = globalRect(f->findChild<QWidget*>("tbl_FieldToolbox"));
        hint = window.popup->geometry();
        QVERIFY2(hint.right() < fieldTypes.left() && hint.right() >= fieldTypes.left() - 2 * fieldTypes.width(),
            qPrintable(
                QStringLiteral("hint ends at %1, field types start at %2").arg(hint.right()).arg(fieldTypes.left())));
        QVERIFY2(inWindow.contains(hint), "the hint runs out of the window");
        window.closeBook("Shelf");
    }

    void filterRowsFollowAddedFields()
    {
        changeShelf([](QSqlDatabase db) { QVERIFY(QSqlQuery(db).exec("DELETE FROM tTags")); });
        MainWindow window;
        openShelf(window);
        formBook* f = form(window);
        DragSource::setLookup([f](const QDropEvent*) { return f; });
        const auto realLookup = qScopeGuard([] { DragSource::setLookup({}); });
        auto* tagsButton = f->filter->findChild<QPushButton*>("obj_Tags");
        auto* dateType = f->filter->findChild<QComboBox*>("boxDateType");
        QVERIFY(!tagsButton->isVisibleTo(f->filter));
        QVERIFY(!dateType->isVisibleTo(f->filter));
        const auto dropFieldType = [f](const char* type) {
            smartFrame* pane = f->fieldFrame;
            // The rows are laid out by the event loop.
            if (!SettledLayout::settle(pane))
                return false;
            auto* keyRow = pane->findChild<QFrame*>("QFrame__1__0");
            const QPoint at(
                100, keyRow->geometry().bottom() + pane->findChild<QLineEdit*>("editKey__1__0")->height() / 2);
            std::unique_ptr<QMimeData> data(RecordTemplate::fieldDragData(type));
            QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(pane, &enter);
            QDragMoveEvent move(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(pane, &move);
            QDropEvent dropped(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(pane, &dropped);
            return dropped.isAccepted();
        };
        QVERIFY(dropFieldType("Tags"));
        QVERIFY2(tagsButton->isVisibleTo(f->filter), "a tags field added: the tags row is there at once");
        QVERIFY(!dateType->isVisibleTo(f->filter));
        QVERIFY(dropFieldType("DateTime"));
        QVERIFY(dateType->isVisibleTo(f->filter));
        QCOMPARE(TestBook::column(window.bookDb(), "SELECT count(*) FROM tTags"), QStringList { "1" });
        window.closeBook("Shelf");
    }

    // Deleting the book's last tags or date field takes its filter row away at once, and the tree keeps the
    // user's view meanwhile; a type that some record still shows keeps its row, and other types ask for nothing.
    // A branch deleted from the tree's menu takes the book's last tags and date fields and two bookmarks along:
    // the filter's rows for them go at once, without a reload, and so do the bookmarks, from the tab and the
    // book. Bookmarks an older deletion left behind are not listed.
    void deletedBranchTakesItsFilterRowsAndBookmarks()
    {
        changeShelf([](QSqlDatabase db) {
            // Cherry below Apple pie: the branch holds both tags fields.
            QVERIFY(QSqlQuery(db).exec("UPDATE tMain SET parId = 1 WHERE id = 3"));
            QVERIFY(TestBook::addField(db, "tDateTime", 3, 3, "Picked", "20240105"));
            QVERIFY(QSqlQuery(db).exec("INSERT INTO tBookmarks (recId) VALUES (99)"));
        });
        MainWindow window;
        openShelf(window);
        formBook* f = form(window);
        auto* marks = f->bookmarks->findChild<QTableWidget*>("tblBookmarks");
        QCOMPARE(tableRows(marks), (QStringList { "Apple pie=1", "Cherry=3" }));
        auto* tagsButton = f->filter->findChild<QPushButton*>("obj_Tags");
        auto* dateType = f->filter->findChild<QComboBox*>("boxDateType");
        QVERIFY(tagsButton->isVisibleTo(f->filter) && dateType->isVisibleTo(f->filter));

        QSignalSpy requests(f, &BookFormPage::RequestData);
        MainWindow::setDialogAnswerer([](QDialog*) { return int(QMessageBox::Yes); });
        smartTree* tree = f->tree;
        QTimer::singleShot(0, [] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            for (QAction* entry : menu ? menu->actions() : QList<QAction*>()) {
                if (entry->text() == QStringLiteral("Delete ?"))
                    entry->trigger();
            }
            if (menu && menu->isVisible())
                menu->close();
        });
        emit tree->customContextMenuRequested(tree->visualRect(tree->indexOf(1)).center());
        QCOMPARE(TestBook::column(window.bookDb(), "SELECT id FROM tMain ORDER BY id"), (QStringList { "2", "4" }));
        QVERIFY2(!tagsButton->isVisibleTo(f->filter), "the book's last tags field went, its filter row stayed");
        QVERIFY2(!dateType->isVisibleTo(f->filter), "the book's last date field went, its filter row stayed");
        QVERIFY2(!sentCodes(requests).contains(int(Enums::RC_GetTree)), "the deletion reloaded the tree");
        QCOMPARE(tableRows(marks), QStringList());
        QCOMPARE(TestBook::column(window.bookDb(), "SELECT recId FROM tBookmarks"), QStringList { "99" });

        // Opened again, the book lists no bookmark of a record it does not hold.
        window.closeBook("Shelf");
        window.openBook(QStringLiteral("Shelf"), -1);
        QVERIFY(form(window));
        QCOMPARE(tableRows(form(window)->bookmarks->findChild<QTableWidget*>("tblBookmarks")), QStringList());
        window.closeBook("Shelf");
    }

    void filterRowsFollowDeletedFields()
    {
        qint64 apple = 0;
        qint64 pear = 0;
        qint64 fruit = 0;
        qint64 nuts = 0;
        {
            QSqlDatabase db = TestBook::connection(BookFolder::databasePath(books() + "/Shelf"), "shelf-pantry");
            QVERIFY(db.open());
            QVERIFY(QSqlQuery(db).exec("DELETE FROM tTags"));
            // Enough rows above the branches that the tree scrolls to show them.
            constexpr int fillers = 60;
            for (int i = 0; i < fillers; ++i)
                QVERIFY(TestBook::addRecord(db, 0, 10 + i, QStringLiteral("Jar %1").arg(i)) > 0);
            fruit = TestBook::addRecord(db, 0, 100, "Fruit");
            apple = TestBook::addRecord(db, fruit, 1, "Apple");
            pear = TestBook::addRecord(db, fruit, 2, "Pear");
            nuts = TestBook::addRecord(db, 0, 101, "Nuts");
            QVERIFY(TestBook::addRecord(db, nuts, 1, "Walnut") > 0);
            QVERIFY(TestBook::addRecord(db, 0, 102, "Spices") > 0);
            QVERIFY(TestBook::addField(db, "tTags", apple, 1, "Tags", "red"));
            QVERIFY(TestBook::addField(db, "tDateTime", apple, 2, "Picked", "20240105"));
            QVERIFY(TestBook::addField(db, "tString", apple, 3, "Note", "crisp"));
            QVERIFY(TestBook::addField(db, "tTags", pear, 1, "Tags", "green"));
            QVERIFY(TestBook::addField(db, "tString", pear, 2, "Note", "soft"));
            QVERIFY(TestBook::addField(db, "tTags", pear, 3, "More tags", "ripe"));
            QVERIFY(QSqlQuery(db).exec(QStringLiteral("INSERT INTO tBookmarks (recId) VALUES (%1)").arg(apple)));
            db.close();
        }
        TestBook::drop(QStringLiteral("shelf-pantry"));
        MainWindow window;
        openShelf(window);
        formBook* f = form(window);
        smartTree* tree = f->tree;
        auto* tagsButton = f->filter->findChild<QPushButton*>("obj_Tags");
        auto* tagsLabel = f->filter->findChild<QLabel*>("labelTags");
        auto* dateType = f->filter->findChild<QComboBox*>("boxDateType");
        QVERIFY(tagsButton->isVisibleTo(f->filter));
        QVERIFY(dateType->isVisibleTo(f->filter));

        // The user's view: two branches open, the tree scrolled down to them, Pear chosen.
        tree->expand(tree->indexOf(int(fruit)));
        tree->expand(tree->indexOf(int(nuts)));
        tree->verticalScrollBar()->setValue(tree->verticalScrollBar()->maximum());
        const int scrolled = tree->verticalScrollBar()->value();
        QVERIFY(scrolled > 0);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(tree->indexOf(int(pear))).center());
        QCOMPARE(f->currentRecordId, int(pear));
        QCOMPARE(paneKey(f), QStringLiteral("Pear"));

        QSignalSpy requests(f, &BookFormPage::RequestData);
        QCOMPARE(deleteFieldOf(f, Enums::FT_String, 2), QString());
        QVERIFY2(!sentCodes(requests).contains(int(Enums::RC_GetTree)), "a string field's deletion reloaded the tree");
        // Pear still shows tags: the book has them, and nothing is asked.
        QCOMPARE(deleteFieldOf(f, Enums::FT_Tags, 1), QString());
        QVERIFY(tagsButton->isVisibleTo(f->filter));
        QVERIFY(!sentCodes(requests).contains(int(Enums::RC_GetTree)));
        // Pear's last tags field: only the book knows of Apple's, and its tree answer keeps the row.
        QCOMPARE(deleteFieldOf(f, Enums::FT_Tags, 3), QString());
        QCOMPARE(sentCodes(requests).count(int(Enums::RC_GetTree)), 1);
        QVERIFY2(tagsButton->isVisibleTo(f->filter), "Apple's tags field is left, the tags row went");
        QCOMPARE(TestBook::column(window.bookDb(), "SELECT count(*) FROM tTags"), QStringList { "1" });
        QCOMPARE(f->currentRecordId, int(pear));
        QCOMPARE(tree->verticalScrollBar()->value(), scrolled);

        // The book's last tags field.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(tree->indexOf(int(apple))).center());
        QCOMPARE(paneKey(f), QStringLiteral("Apple"));
        requests.clear();
        QCOMPARE(deleteFieldOf(f, Enums::FT_Tags, 1), QString());
        QCOMPARE(TestBook::column(window.bookDb(), "SELECT count(*) FROM tTags"), QStringList { "0" });
        QVERIFY2(!tagsButton->isVisibleTo(f->filter) && !tagsLabel->isVisibleTo(f->filter),
            "the last tags field is gone, the tags row is still there");
        QVERIFY(dateType->isVisibleTo(f->filter));
        QCOMPARE(sentCodes(requests).count(int(Enums::RC_GetTree)), 1);
        QVERIFY2(tree->isExpanded(tree->indexOf(int(fruit))) && tree->isExpanded(tree->indexOf(int(nuts))),
            "the tree's reload closed the user's branches");
        QCOMPARE(f->currentRecordId, int(apple));
        QCOMPARE(treeRecord(f), int(apple));
        QCOMPARE(tree->selectedRows().size(), 1);
        QCOMPARE(tree->verticalScrollBar()->value(), scrolled);
        QCOMPARE(f->fieldFrame->recId, int(apple));
        QCOMPARE(paneKey(f), QStringLiteral("Apple"));
        QCOMPARE(f->fieldFrame->fields.keys(), (QList<int> { 0, 2, 3 }));
        auto* marks = f->bookmarks->findChild<QTableWidget*>("tblBookmarks");
        QCOMPARE(tableRows(marks), (QStringList { QStringLiteral("Apple=%1").arg(apple), "Apple pie=1", "Cherry=3" }));

        // The book's one date field, deleted while the Filter tab shows a chosen hit: the hits stay as they are.
        clickTab(f, f->findChild<QWidget*>("tab_Filter"));
        auto* edit = f->filter->findChild<QLineEdit*>("editString");
        QTest::keyClicks(edit, "apple");
        QTest::keyClick(edit, Qt::Key_Return);
        auto* hits = f->filter->findChild<QTableView*>("tableFilterRes");
        const QStringList found = tableRows(hits);
        const int appleHit = found.indexOf(QStringLiteral("Apple=%1").arg(apple));
        QVERIFY(appleHit >= 0);
        clickRow(hits, appleHit);
        QCOMPARE(paneKey(f), QStringLiteral("Apple"));
        requests.clear();
        QCOMPARE(deleteFieldOf(f, Enums::FT_DateTime, 2), QString());
        QVERIFY2(!dateType->isVisibleTo(f->filter), "the last date field is gone, the date row is still there");
        QCOMPARE(sentCodes(requests).count(int(Enums::RC_GetTree)), 1);
        QCOMPARE(tableRows(hits), found);
        QCOMPARE(f->filter->selectedRecordId(), int(apple));
        QCOMPARE(hits->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(paneKey(f), QStringLiteral("Apple"));
        QCOMPARE(f->fieldFrame->fields.keys(), (QList<int> { 0, 3 }));
        QCOMPARE(edit->text(), QStringLiteral("apple"));
        clickTab(f, f->findChild<QWidget*>("tab_Tree"));
        QCOMPARE(treeRecord(f), int(apple));
        QVERIFY(tree->isExpanded(tree->indexOf(int(fruit))) && tree->isExpanded(tree->indexOf(int(nuts))));
        window.closeBook("Shelf");
    }
};

QTEST_MAIN(testFormPanels)
#include "testFormPanels.moc"
