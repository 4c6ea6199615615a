// The catalogue page on a books folder of every kind of entry: what it lists and shows for the selection, opening
// an entry and its folder, cleaning and deleting, and a book folder that went missing, driven as a user would.
#include "bookstore/bookdb.h"
#include "bookstore/bookfolder.h"
#include "bookstore/reminderscanner.h"
#include "catalogue/modalpassword.h"
#include "catalogue/sdibooks.h"
#include "shell/booksession.h"
#include "shell/mainwindow.h"
#include "shell/popup.h"
#include "shell/settings.h"
#include "tests/support/accessiblewalk.h"
#include "tests/support/bookfolders.h"
#include "tests/support/modaldriver.h"
#include "tests/support/servingcatalogue.h"
#include "tests/support/testfiles.h"
#include "tests/support/windowtestprogram.h"
#include <QAction>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QtTest>

namespace Key = BookFolder::PropertyKey;

// Runs a real main window with its catalogue page over a books folder made on disk, and checks the
// page's widgets, its message boxes and the files left behind. initTestCase makes the lasting
// entries Diary, Office and Remote and installs the window's parts and the dialog answerer. Each
// case then builds its own MainWindow, usually opens the page with showCatalogue, and selects an
// entry with showCreateHint. The answers and recorded boxes are reset before each case, but the
// books folder is not. A case that adds, renames or moves books must put them back, because later
// cases expect exactly those three entries.
class testCataloguePage : public QObject, public WindowTestProgram
{
    Q_OBJECT

    QStringList boxes;
    // The answer to the next question: its first button (Yes) or not.
    bool answerYes = true;
    // Answers for the password dialogs, taken from the front, one for each dialog. When the list
    // is empty the dialog is cancelled, so a case that sets nothing plays a user who gives up.
    QStringList passwords;
    // Stands in for the user's data folder, so deleted books land in a trash that goes away with
    // this object and not in the real one.
    QTemporaryDir trashHome;

    // Builds the path from the name alone, so it stays the same while a case has renamed the real
    // folder to "Books kept". Whatever is made at books() meanwhile is a separate folder, which
    // must go before the real one can take its name back.
    QString books() const { return QDir(program.path()).filePath(BookFolder::booksFolder); }
    // The cast is unchecked. It holds because initTestCase makes the catalogue factory return a
    // servingCatalogue, so a window built before that must not be passed here.
    servingCatalogue* page(MainWindow& window) { return static_cast<servingCatalogue*>(window.booksPage); }
    template<typename T> static T* child(QWidget* parent, const char* name)
    {
        T* found = parent->findChild<T*>(QLatin1String(name));
        // Most callers use the result at once, so the log names the widget that was not found
        // before the null pointer is used.
        if (!found)
            qWarning("no %s", name);
        return found;
    }
    static QString line(QWidget* page, const char* name) { return child<QLineEdit>(page, name)->text(); }
    // Gives the names in row order, so comparing with a list checks the sorting as well as which
    // entries are there.
    static QStringList listed(QWidget* page)
    {
        QStringList names;
        auto* list = child<QListWidget>(page, "listBooks");
        for (int i = 0; i < list->count(); ++i)
            names << list->item(i)->text();
        return names;
    }
    // The click comes after show() because isVisible() is false for every child of a window that
    // is not shown. A failed QVERIFY returns from this helper only, so a caller that must not go
    // on has to ask QTest::currentTestFailed().
    void showCatalogue(MainWindow& window)
    {
        window.init(QString());
        window.show();
        window.btn_Control->click();
        QVERIFY(window.booksPage->isVisible());
    }
    // Compares the tab's text, so the title must be in the language the page was built in. A tab
    // that is merely hidden is still counted by QTabWidget, so false means that it is not in the
    // widget at all.
    static bool hasTab(QWidget* page, const char* tabs, const QString& title)
    {
        auto* widget = child<QTabWidget>(page, tabs);
        for (int i = 0; i < widget->count(); ++i) {
            if (widget->tabText(i) == title)
                return true;
        }
        return false;
    }

    // Answers the dialogs in place of the user (the tests of the real dialogs lift it for a while).
    MainWindow::DialogAnswerer answerer()
    {
        // Captures this and reads the members when a dialog comes up, not when the answerer is
        // made. A case can therefore change answerYes or passwords between two clicks on the same
        // window.
        return [this](QDialog* dialog) {
            if (auto* question = qobject_cast<modalPassword*>(dialog)) {
                if (passwords.isEmpty())
                    return int(QDialog::Rejected);
                question->findChild<QLineEdit*>("editPassword")->setText(passwords.takeFirst());
                return int(QDialog::Accepted);
            }
            auto* box = qobject_cast<QMessageBox*>(dialog);
            // A dialog that is neither a password question nor a message box is closed as
            // cancelled, and leaves no trace in boxes.
            if (!box)
                return int(QDialog::Rejected);
            // The text is kept before the answer is chosen, so questions and plain messages stand
            // in boxes in the order they appeared. One cleaning gives two entries: the question
            // about hidden records, then the message of completion.
            boxes << box->text();
            if (box->standardButtons() & QMessageBox::Yes)
                return int(answerYes ? QMessageBox::Yes : QMessageBox::No);
            // A box without a Yes button only tells something, so answerYes has no say in it.
            return int(QMessageBox::Ok);
        };
    }
    // Sends real key events to the edit, so the dialog is closed by its own handling of Return and
    // not by a result set from outside. It is for dialogs that run their own exec().
    static void typePassword(modalPassword* question, const QString& text)
    {
        auto* edit = question->findChild<QLineEdit*>("editPassword");
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }

private slots:
    // Called once by Qt Test before the first case. The factories and the answerer must be in
    // place before any MainWindow is built, since the cases rely on the parts they supply.
    void initTestCase()
    {
        startProgram();
        // On a Unix desktop, Qt puts trashed files below this folder, in Trash/files.
        // deletingMovesTheFolderToTheTrash looks for the deleted book there.
        qputenv("XDG_DATA_HOME", trashHome.path().toUtf8());
        // The page of this class carries a list of served books, which
        // servedOrNetworkBookIsNotDeleted fills to have a deletion refused.
        MainWindowParts::catalogue = [](MainWindow* window) { return new servingCatalogue(window); };
        // A bare widget takes the home page's place, because no case here looks at that page.
        MainWindowParts::homePage = [](MainWindow* window) { return new QWidget(window); };
        MainWindowParts::passwordDialog = [](QWidget* parent, bool showChangeNote) -> PasswordDialogBase* {
            return new modalPassword(parent, showChangeNote);
        };
        // Applies to every window built from here on. cleaningThroughTheRealPasswordDialog lifts
        // it for a while to let the dialogs run themselves.
        MainWindow::setDialogAnswerer(answerer());
        // The number counts hidden records, each of which brings a child. With 2, Diary holds 1 +
        // 2 * 2 = 5 records, of which only "first record" survives a cleaning that removes the
        // hidden ones.
        QVERIFY(BookFolders::makeBook(books(), "Diary", {}, 2));
        // The one network book. selectionShowsItsProperties finds these values again as "server",
        // "weekly", "45" and "automatic update", and the weekly archive is what the start step
        // cases look for in Backup.
        QVERIFY(BookFolders::makeBook(books(), "Office",
            { { Key::Type, 2 }, { Key::AutoArchive, 2 }, { Key::Inactivity, 45 }, { Key::OnChange, 1 } }));
        // An entry that is only a connection, with a login and a password. The page shows it on
        // its own pane, pageConn, and not on the one for books.
        BookFolders::makeConnection(books(), "Remote", "ann", "pw");
        QDir(books()).mkpath("_import");
        // An empty file where a book's database would lie makes _import look like a book folder.
        // The listing must pass it over all the same.
        QFile stray(BookFolder::databasePath(BookFolders::folder(books(), "_import")));
        QVERIFY(stray.open(QIODevice::WriteOnly));
    }
    // Called by Qt Test before each case and before each data row, so no answer or recorded box
    // carries over. Files on disk are left to the cases themselves.
    void init()
    {
        boxes.clear();
        answerYes = true;
        passwords.clear();
    }

    // Takes one window through a personal book, a network book, a connection and no selection at
    // all. Using the same page shows that each choice also takes away what the one before it had
    // shown.
    void selectionShowsItsProperties()
    {
        MainWindow window;
        showCatalogue(window);
        QWidget* p = page(window);
        // _import is absent although it holds a file with a database's name.
        QCOMPARE(listed(p), (QStringList { "Diary", "Office", "Remote" }));
        // Looks for a settings file, which would show that listing the folder had treated _import
        // as a book and written to it.
        QVERIFY2(!QFileInfo::exists(BookFolder::settingsPath(BookFolders::folder(books(), "_import"))),
            "the import folder is never taken for a book");

        // Selects by row, as a click in the list would. The other steps select by name through
        // showCreateHint, and both ways must lead to the same properties.
        p->findChild<QListWidget*>("listBooks")->setCurrentRow(0);
        QCOMPARE(page(window)->selectedName, QStringLiteral("Diary"));
        QCOMPARE(child<QStackedWidget>(p, "stackedWidget")->currentWidget()->objectName(), QStringLiteral("pageBook"));
        QCOMPARE(line(p, "lineName"), QStringLiteral("Diary"));
        QCOMPARE(line(p, "lineType"), QStringLiteral("local"));
        QCOMPARE(line(p, "lineAutoArchive"), QStringLiteral("no"));
        QCOMPARE(line(p, "lineEvents"), QStringLiteral("don't process"));
        QVERIFY(child<QLineEdit>(p, "lineEvents")->isVisible());
        QVERIFY(child<QToolButton>(p, "btn_Password")->isVisible());
        QVERIFY(!child<QLineEdit>(p, "lineHost")->isVisible());
        QVERIFY(!hasTab(p, "tabWidget_BookProp", "Networking"));
        QVERIFY(page(window)->deleteAction->isEnabled());
        QVERIFY(child<QToolButton>(p, "btn_Optimize")->isEnabled());

        // Used throughout to select an entry by its name. missingFolderIsRefused checks that
        // selectedName follows it.
        page(window)->showCreateHint("Office");
        QCOMPARE(line(p, "lineType"), QStringLiteral("server"));
        QCOMPARE(line(p, "lineAutoArchive"), QStringLiteral("weekly"));
        QVERIFY(!child<QLineEdit>(p, "lineEvents")->isVisible());
        QVERIFY(!child<QToolButton>(p, "btn_Password")->isVisible());
        QVERIFY(child<QLineEdit>(p, "lineHost")->isVisible());
        QCOMPARE(line(p, "lineHost"), QStringLiteral("disconnected"));
        QVERIFY(hasTab(p, "tabWidget_BookProp", "Networking"));
        QCOMPARE(line(p, "lineAutostart"), QStringLiteral("at startup"));
        // The number comes from Key::Inactivity, set for Office in initTestCase. The line's first
        // text is "30 min.", so 45 also shows that the text was replaced.
        QCOMPARE(line(p, "lineIdleTime"), QStringLiteral("45"));
        QCOMPARE(line(p, "lineChangeReact"), QStringLiteral("automatic update"));
        QCOMPARE(line(p, "lineFileStorage"), QStringLiteral("local drive"));
        QVERIFY2(!page(window)->deleteAction->isEnabled(), "a network book is not deleted from the list");

        page(window)->showCreateHint("Remote");
        QCOMPARE(child<QStackedWidget>(p, "stackedWidget")->currentWidget()->objectName(), QStringLiteral("pageConn"));
        QCOMPARE(line(p, "lineRemoteName"), QStringLiteral("Remote"));
        QCOMPARE(line(p, "lineRemoteLogin"), QStringLiteral("ann"));
        // A connection can be neither cleaned nor exported from here, while the personal book
        // before it could be cleaned.
        QVERIFY(!child<QToolButton>(p, "btn_Optimize")->isEnabled());
        QVERIFY(!page(window)->exportAction->isEnabled());
        // Office had this tab a moment ago, so it must have been taken out again when the
        // selection moved on.
        QVERIFY(!hasTab(p, "tabWidget_BookProp", "Networking"));

        // With nothing selected the lines are emptied and the buttons disabled, so no action is
        // left that could work on the entry shown before.
        child<QListWidget>(p, "listBooks")->clearSelection();
        QVERIFY(page(window)->selectedName.isEmpty());
        QVERIFY(line(p, "lineName").isEmpty() && line(p, "lineAutoArchive").isEmpty());
        QVERIFY(!child<QToolButton>(p, "btn_Edit")->isEnabled());
        QVERIFY(!child<QToolButton>(p, "btn_Explorer")->isEnabled());
    }

    // A network book shows the host's three tabs, whose log view and messages to all users stand disabled; a
    // personal book shows none of them. The page takes its texts when it is built, so each language builds its own.
    void networkBookShowsMonitorUsersAndLogTabs_data()
    {
        QTest::addColumn<QString>("language");
        // The texts of each list stand in the order in which the case collects them from the page,
        // so a row checks the order of tabs and columns along with the wording. The hidden column
        // must stay last, since the case finds it as columns.size() - 1.
        QTest::addColumn<QStringList>("tabs");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QStringList>("dates");
        QTest::addColumn<QStringList>("columns");
        QTest::newRow("English") << "en" << QStringList { "Monitor", "Users", "Log" }
                                 << QStringList { "Message to all", "Disconnect all", "Refresh", "Export" }
                                 << QStringList { "Start", "Finish" }
                                 << QStringList { "Date", "Time", "Action", "Device", "User", "Object", "Record",
                                        "Document", "Address" };
        QTest::newRow("Russian") << "ru" << QStringList { "Монитор", "Пользователи", "Журнал" }
                                 << QStringList { "Сообщение всем", "Отключить всех", "Обновить", "Экспорт" }
                                 << QStringList { "Начало", "Конец" }
                                 << QStringList { "Дата", "Время", "Действие", "Устройство", "Пользователь", "Объект",
                                        "Запись", "Документ", "Адрес" };
    }
    void networkBookShowsMonitorUsersAndLogTabs()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, tabs);
        QFETCH(QStringList, buttons);
        QFETCH(QStringList, dates);
        QFETCH(QStringList, columns);
        MainWindow window;
        // The language matters only while the page is built, so it is set just around
        // showCatalogue. It goes back to English before any check can leave this function, and a
        // failure here does not change the language of later cases.
        translator.currentLanguage = language;
        showCatalogue(window);
        translator.currentLanguage = QStringLiteral("en");
        // A QVERIFY that fails inside showCatalogue returns from that helper only. Without this
        // check the case would go on with a page that is not shown.
        if (QTest::currentTestFailed())
            return;
        QWidget* p = page(window);
        auto* monitor = child<QTabWidget>(p, "tabWidget_Monitor");

        page(window)->showCreateHint("Office");
        QVERIFY(monitor->isVisible());
        QStringList titles;
        for (int i = 0; i < monitor->count(); ++i)
            titles << monitor->tabText(i);
        QCOMPARE(titles, tabs);
        // Ties index 2 to the log by object name, which does not depend on the language. The steps
        // below select the log by that index.
        QCOMPARE(monitor->widget(2)->objectName(), QStringLiteral("tabLog"));

        // The log's tab is brought to the front before its buttons and date edits are looked at.
        monitor->setCurrentIndex(2);
        QStringList texts;
        for (const char* name : { "btn_MessageToAll", "btn_DisconnectAll", "btn_LogRefresh", "btn_LogExport" }) {
            auto* button = child<QToolButton>(p, name);
            texts << button->text();
            QVERIFY2(!button->isEnabled(), name);
        }
        QCOMPARE(texts, buttons);
        QCOMPARE(
            (QStringList { child<QLabel>(p, "labelStart")->text(), child<QLabel>(p, "labelFinish")->text() }), dates);
        for (const char* name : { "filterDate1", "filterDate2" }) {
            auto* date = child<QDateEdit>(p, name);
            QVERIFY(date->calendarPopup());
            QVERIFY2(!date->isEnabled(), "the log is not read, so its days are not to be chosen");
        }
        auto* log = child<QTableWidget>(p, "tbl_Log");
        QStringList headers;
        for (int column = 0; column < log->columnCount(); ++column)
            headers << log->horizontalHeaderItem(column)->text();
        QCOMPARE(headers, columns);
        // With nine headers this is column 8. Its header text still takes part in the comparison
        // above, because hiding a column does not remove it.
        QVERIFY2(log->isColumnHidden(columns.size() - 1), "the Address column is hidden");
        QCOMPARE(log->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(log->selectionBehavior(), QAbstractItemView::SelectRows);
        QVERIFY(log->alternatingRowColors() && !log->verticalHeader()->isVisible());

        // A screen reader names each control of the three tabs in the page's language, the date edits by
        // their labels; the keyboard moves from tab to tab although the tab bar takes no focus.
        QCOMPARE(QAccessible::queryAccessibleInterface(log)->text(QAccessible::Name), tabs.at(2));
        for (const char* name : { "filterDate1", "filterDate2" }) {
            QAccessibleInterface* date = QAccessible::queryAccessibleInterface(child<QDateEdit>(p, name));
            // The labels are the only source of a name here, so a date edit without a label of its
            // own would give a text that is not in dates.
            QVERIFY2(dates.contains(AccessibleWalk::labelsOf(date)), name);
        }
        for (int i = 0; i < monitor->count(); ++i) {
            // Each tab is made current before its walk, so the walk meets the tab's controls as
            // they are when a user is on it.
            monitor->setCurrentIndex(i);
            QCOMPARE(AccessibleWalk::problems(monitor->widget(i)), QStringList());
        }
        // A table with rows would take Ctrl+Tab as a move to its next cell, and the other tabs were out of reach.
        page(window)->addMonitorRecord(QStringLiteral("Office"), monitorRecord(QStringLiteral("Book started")));
        // Back to the first tab, since the loop above ended on the last one and the keyboard steps
        // count from index 0.
        monitor->setCurrentIndex(0);
        auto* monitorTable = child<QTableWidget>(p, "tbl_Monitor");
        QVERIFY(monitorTable->rowCount() > 0);
        monitorTable->setFocus();
        // Focus may arrive only after the event loop has run, so this waits for it. A key sent
        // earlier would not test the table's own handling.
        QTRY_VERIFY(monitorTable->hasFocus());
        QTest::keyClick(monitorTable, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(monitor->currentIndex(), 1);
        // Goes to whatever holds the focus after the first move, not to a widget chosen here. It
        // shows that the focus came along to tab 1, so a keyboard user can go on to tab 2.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(monitor->currentIndex(), 2);

        // The row height of the host's tables is the Log row's zero-width line's.
        QVERIFY(child<QFrame>(p, "widget4height")->parentWidget() == child<QWidget>(p, "tabLog"));

        // A disabled button takes no click: nothing opens, nothing is said.
        for (const char* name : { "btn_MessageToAll", "btn_DisconnectAll", "btn_LogRefresh", "btn_LogExport" }) {
            // The button's parent is its tab page, which has to be current for the click to meet a
            // button that is on view.
            monitor->setCurrentWidget(child<QToolButton>(p, name)->parentWidget());
            QTest::mouseClick(child<QToolButton>(p, name), Qt::LeftButton);
        }
        QVERIFY(boxes.isEmpty());
        // The record added above went to the monitor's table, so an empty log also shows that the
        // two tables are kept apart.
        QCOMPARE(log->rowCount(), 0);

        page(window)->showCreateHint("Diary");
        QVERIFY2(!monitor->isVisible(), "a personal book shows no host tabs");
    }

    // The networking lines keep the form's first words, in the page's language, until a network book is chosen.
    void networkingLinesStartWithTheirFirstTexts_data()
    {
        QTest::addColumn<QString>("language");
        // The texts follow the order idle time, reaction to a change, file storage, in which the
        // case reads the three lines.
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("English") << "en"
                                 << QStringList { "30 min.", "message box / automatic update",
                                        "local drive / Cloud Disk" };
        QTest::newRow("Russian") << "ru"
                                 << QStringList { "30 мин.", "окно сообщения / автообновление",
                                        "локальное / облачный диск" };
    }
    void networkingLinesStartWithTheirFirstTexts()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, texts);
        MainWindow window;
        translator.currentLanguage = language;
        showCatalogue(window);
        translator.currentLanguage = QStringLiteral("en");
        if (QTest::currentTestFailed())
            return;
        QWidget* p = page(window);
        // The page opens with the first entry selected. That is a personal book, so showing its
        // properties has not touched the networking lines.
        QCOMPARE(page(window)->selectedName, QStringLiteral("Diary"));
        QCOMPARE(
            (QStringList { line(p, "lineIdleTime"), line(p, "lineChangeReact"), line(p, "lineFileStorage") }), texts);
        page(window)->showCreateHint("Office");
        // One window shows both states: the form's first text above, and the book's own value once
        // Office is chosen.
        QCOMPARE(line(p, "lineIdleTime"), QStringLiteral("45"));
    }

    // A window too narrow for the properties buttons and the log's days (a first start takes half a small
    // screen) grows until every one of them shows whole, in either language, and stays on the screen.
    void narrowWindowGrowsToShowThePane_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << "en";
        QTest::newRow("Russian") << "ru";
    }
    void narrowWindowGrowsToShowThePane()
    {
        QFETCH(QString, language);
        MainWindow window;
        translator.currentLanguage = language;
        // Does by hand what showCatalogue does, because the size has to be set between init() and
        // show().
        window.init(QString());
        translator.currentLanguage = QStringLiteral("en");
        // Far narrower than the pane needs, so the window must grow by itself for the checks below
        // to pass.
        window.resize(320, 480);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.btn_Control->click();
        QWidget* p = page(window);
        page(window)->showCreateHint("Office");
        auto* monitor = child<QTabWidget>(p, "tabWidget_Monitor");
        // The log's row of dates is the second row that needs width, and it is laid out in view
        // only while its tab is current.
        monitor->setCurrentWidget(child<QWidget>(p, "tabLog"));
        auto* pane = child<QWidget>(p, "layoutWidget1");
        // Gives a widget's rectangle in the pane's coordinates. The buttons and dates have
        // different parents, so their own positions could not be compared with each other or with
        // the pane.
        const auto inPane = [&](QWidget* widget) { return QRect(widget->mapTo(pane, QPoint(0, 0)), widget->size()); };
        const auto allShowWhole = [&] {
            for (const char* name : { "btn_Edit", "btn_Optimize", "btn_Password", "btn_Explorer", "labelStart",
                     "filterDate1", "labelFinish", "filterDate2" }) {
                auto* widget = child<QWidget>(p, name);
                // Hidden widgets are passed over. Office is a network book, so btn_Password is not
                // shown and its place must not count.
                if (widget->isVisible() && !pane->rect().contains(inPane(widget)))
                    return false;
            }
            // Squeezed below their size, the row's widgets lie over one another.
            return inPane(child<QWidget>(p, "filterDate1")).right() < inPane(child<QWidget>(p, "labelFinish")).left()
                && inPane(child<QWidget>(p, "filterDate2")).right()
                < monitor->mapTo(pane, monitor->rect().topRight()).x();
        };
        // The window grows through the event loop, so the layout is asked again and again, for up
        // to five seconds, and not just once.
        QVERIFY(QTest::qWaitFor(allShowWhole, 5000));
        QVERIFY(window.width() > 320);
        const QRect area = window.screen()->availableGeometry();
        // The top right corner must be on the screen, unless the window already takes nearly the
        // whole width. On an area 1024 wide, a window of 984 or more passes, since the frame may
        // then leave too little room for the corner.
        QVERIFY(area.contains(window.frameGeometry().topRight()) || window.width() >= area.width() - 40);
    }

    // A window over no books at all must come up with nothing selected, and must point the user to
    // the way of making a book.
    void emptyBooksFolderHintsAtCreate()
    {
        // Moves the books aside and does not delete them, so the other cases get the same folder
        // back.
        QVERIFY(QDir(program.path()).rename(BookFolder::booksFolder, "Books kept"));
        {
            // The inner block destroys the window before the folders are swapped back, so no page
            // is at work on them at that time.
            MainWindow window;
            showCatalogue(window);
            QVERIFY(listed(page(window)).isEmpty());
            QVERIFY(page(window)->selectedName.isEmpty());
            QVERIFY(!child<QToolButton>(page(window), "btn_Edit")->isEnabled());
            QVERIFY(window.popup->text().contains("Create new book"));
            QVERIFY(window.popup->isDisplayTimerActive());
        }
        // Clears whatever stands at the path now, because the rename on the next line needs the
        // name to be free. removeRecursively() also returns true when there is no such folder.
        QVERIFY(QDir(books()).removeRecursively());
        QVERIFY(QDir(program.path()).rename("Books kept", BookFolder::booksFolder));
    }

    // The catalogue and the book buttons list the books in the order a reader of the interface language expects:
    // Ё with Е, case ignored, and in Russian the Cyrillic names before the Latin ones.
    void booksInTheInterfaceLanguageOrder_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("names");
        // By character code, "ёлочные игрушки" would come after "Яхта", because ё lies beyond the
        // main Cyrillic letters. Here it has to stand right after "Домашние дела Ёлкиных", as if
        // it began with е.
        QTest::newRow("Russian") << "ru"
                                 << QStringList { "Автомобиль", "Домашние дела Ёлкиных", "ёлочные игрушки", "Яхта",
                                        "Diary", "garden", "Office" };
        // The same seven names with the Latin group first. "garden" stands between "Diary" and
        // "Office", although by character code a small g comes after every capital.
        QTest::newRow("English") << "en"
                                 << QStringList { "Diary", "garden", "Office", "Автомобиль", "Домашние дела Ёлкиных",
                                        "ёлочные игрушки", "Яхта" };
    }
    void booksInTheInterfaceLanguageOrder()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, names);
        QVERIFY(QDir(program.path()).rename(BookFolder::booksFolder, "Books kept"));
        // The books and the language of the other cases come back however this one ends.
        const auto restore = qScopeGuard([this] {
            // Done in this order because the rename needs the path free again. The guard is made
            // before the window's block, so by the time it runs the window is gone.
            Settings::writeValue(MainWindow::mainIniPath(), QLatin1String(Settings::languageKey), QStringLiteral("en"));
            QDir(books()).removeRecursively();
            QDir(program.path()).rename("Books kept", BookFolder::booksFolder);
        });
        // Made in a mixed order that matches neither expected list, so an order of creation cannot
        // pass for a sorted one.
        for (const char* name :
            { "Яхта", "ёлочные игрушки", "Office", "Автомобиль", "garden", "Домашние дела Ёлкиных", "Diary" })
            QVERIFY(BookFolders::makeBook(books(), QString::fromUtf8(name), {}));
        // The language goes through the settings file and not through translator.currentLanguage,
        // so it must be written before the window is built.
        Settings::writeValue(MainWindow::mainIniPath(), QLatin1String(Settings::languageKey), language);
        {
            MainWindow window;
            showCatalogue(window);
            QCOMPARE(listed(page(window)), names);
            QList<QToolButton*> buttons = window.findChild<QScrollArea*>("scrollArea")->findChildren<QToolButton*>();
            // findChildren() returns the buttons in the order of the object tree, which says
            // nothing about where they stand. Sorting by height gives the order a reader sees.
            std::sort(buttons.begin(), buttons.end(), [](QToolButton* a, QToolButton* b) { return a->y() < b->y(); });
            QStringList buttonNames;
            for (QToolButton* button : qAsConst(buttons))
                buttonNames << MainWindow::bookButtonName(button);
            QCOMPARE(buttonNames, names);
        }
    }

    // Opens the same book in two ways, by a double click in the list and by the open action, going
    // back to the catalogue in between.
    void doubleClickAndOpenOpenTheEntry()
    {
        MainWindow window;
        showCatalogue(window);
        auto* list = child<QListWidget>(page(window), "listBooks");
        QListWidgetItem* diary = list->findItems("Diary", Qt::MatchExactly).first();
        // The rectangle is in the coordinates of the viewport, so the mouse events below go to the
        // viewport and not to the list.
        const QRect place = list->visualItemRect(diary);
        // A view takes a double click only on the item its first click pressed.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, place.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, place.center());
        QCOMPARE(window.currentBook(), QStringLiteral("Diary"));
        QVERIFY(!window.booksPage->isVisible());
        // Diary, Office and Remote. The count holds only if every case that ran before this one
        // removed the books it had made.
        QCOMPARE(window.bookCount, 3);

        // Going back to the catalogue leaves the open book, so the second opening starts from the
        // same state as the first.
        window.btn_Control->click();
        QVERIFY(window.currentBook().isEmpty());
        page(window)->showCreateHint("Diary");
        page(window)->openAction->trigger();
        QCOMPARE(window.currentBook(), QStringLiteral("Diary"));
    }

    void explorerShowsTheBooksOwnFolder()
    {
        MainWindow window;
        showCatalogue(window);
        QList<QUrl> opened;
        // Takes the place of the call that would start a file manager and reports success. The
        // case then only has to look at which address was asked for.
        page(window)->openUrl = [&opened](const QUrl& url) {
            opened << url;
            return true;
        };
        page(window)->showCreateHint("Diary");
        QTest::mouseClick(child<QToolButton>(page(window), "btn_Explorer"), Qt::LeftButton);
        QCOMPARE(opened, QList<QUrl> { QUrl::fromLocalFile(QDir(books()).absoluteFilePath("Diary")) });
    }

    // Cleaning asks about hidden records first. The answer decides what is removed, not whether
    // the cleaning takes place.
    void cleaningRemovesHiddenRecordsOnlyWhenAsked()
    {
        MainWindow window;
        showCatalogue(window);
        page(window)->showCreateHint("Diary");
        auto* clean = child<QToolButton>(page(window), "btn_Optimize");

        // With No the completion is still announced, but all records stay: 1 + 2 * 2 = 5 for
        // Diary.
        answerYes = false;
        QTest::mouseClick(clean, Qt::LeftButton);
        QCOMPARE(boxes, (QStringList { "Delete hidden records?", "Optimization completed." }));
        QCOMPARE(BookFolders::records(books(), "Diary").size(), 5);

        boxes.clear();
        answerYes = true;
        QTest::mouseClick(clean, Qt::LeftButton);
        QCOMPARE(boxes, (QStringList { "Delete hidden records?", "Optimization completed." }));
        // With Yes both hidden records go together with their children, so four of the five are
        // removed.
        QCOMPARE(BookFolders::records(books(), "Diary"), QStringList { "first record" });
    }

    void protectedBookIsCleanedWithItsPassword()
    {
        // Fails the case, and does not skip it, when the database driver cannot encrypt. Without
        // encryption the password steps would prove nothing.
        QVERIFY2(TestBook::canEncrypt(program.path()), TestBook::notEncryptedMessage);
        QVERIFY(BookFolders::makeBook(books(), "Secret", {}, 1, "right"));
        MainWindow window;
        showCatalogue(window);
        page(window)->showCreateHint("Secret");
        auto* clean = child<QToolButton>(page(window), "btn_Optimize");
        // Given up at the question: nothing is done.
        QTest::mouseClick(clean, Qt::LeftButton);
        // No password is queued, so the answerer cancels the password dialog. The missing message
        // of completion shows that the cleaning stopped there.
        QCOMPARE(boxes, QStringList { "Delete hidden records?" });
        // One record, plus one hidden record with its child, makes 3.
        QCOMPARE(BookFolders::records(books(), "Secret", "right").size(), 3);
        boxes.clear();
        passwords << "wrong"
                  << "right";
        QTest::mouseClick(clean, Qt::LeftButton);
        // Both answers were used, so the wrong password led to a second question and not to giving
        // up.
        QVERIFY(passwords.isEmpty());
        QCOMPARE(boxes, (QStringList { "Delete hidden records?", "Optimization completed." }));
        QCOMPARE(BookFolders::records(books(), "Secret", "right"), QStringList { "first record" });
        QVERIFY(QDir(BookFolders::folder(books(), "Secret")).removeRecursively());
    }

    // The Clean button takes the attached files of the records it purges, and those earlier versions left of
    // records deleted before: their record folders and their rows of the folder's thumbnail database in a plain
    // book, their rows of the book's tables in a protected one. They used to stay, with their space, in the book,
    // its exports and its archives.
    void cleaningTakesTheFilesOfGoneRecords_data()
    {
        QTest::addColumn<QString>("password");
        // The answer to the question about hidden records. It decides the fate of records 2 and 3
        // only, as the files of record 99 must go either way.
        QTest::addColumn<bool>("isHiddenRemoved");
        QTest::newRow("plain, hidden records removed") << QString() << true;
        QTest::newRow("plain, hidden records kept") << QString() << false;
        QTest::newRow("protected, hidden records removed") << "right" << true;
        QTest::newRow("protected, hidden records kept") << "right" << false;
    }
    void cleaningTakesTheFilesOfGoneRecords()
    {
        QFETCH(QString, password);
        QFETCH(bool, isHiddenRemoved);
        if (!password.isEmpty())
            QVERIFY2(TestBook::canEncrypt(program.path()), TestBook::notEncryptedMessage);
        // The row's tag is part of the name, so each row works on a book folder of its own.
        const QString name = "Attic " + QString(QTest::currentDataTag());
        // Record 1, hidden record 2 with its child 3; record 99 went in an earlier version.
        QVERIFY(BookFolders::makeBook(books(), name, {}, 1, password));
        const QString files = BookFolders::folder(books(), name) + '/' + BookFolder::filesFolder;
        // Record 99 is never made in the book, so what is attached under it belongs to no record,
        // as after a deletion that left its files behind.
        const QList<int> attached { 1, 2, 3, 99 };
        // Runs one prepared statement for each id in attached, where binding starts again at the
        // first placeholder after every exec(). A QVERIFY2 that fails here leaves the lambda only,
        // but Qt Test still marks the case as failed.
        const auto fill = [&](QSqlDatabase db, const QString& statement) {
            QSqlQuery query(db);
            query.prepare(statement);
            for (int recId : attached) {
                query.addBindValue(recId);
                QVERIFY2(query.exec(), qPrintable(statement));
            }
        };
        {
            const bool isPlain = password.isEmpty();
            // The rows go where each kind of book keeps them: in the thumbnail database of the
            // files folder for a plain book, in the book's own database for a protected one.
            QSqlDatabase db
                = TestBook::connection(isPlain ? files + '/' + BookFolder::thumbnailsFile
                                               : BookFolder::databasePath(BookFolders::folder(books(), name)),
                    "attic-maker", password);
            // Must come before open(), because SQLite creates a database file but not the folder
            // it lies in.
            QVERIFY(QDir().mkpath(files));
            QVERIFY(db.open());
            if (isPlain) {
                QVERIFY(QSqlQuery(db).exec("CREATE TABLE thumbnails (recId INTEGER, fileTime INTEGER default 0, "
                                           "fileName TEXT default \"\", thumb BLOB)"));
                // Gives each id a folder named by its number, such as 99/f.txt below the files
                // folder.
                for (int recId : attached)
                    QVERIFY(TestFiles::write(files + QStringLiteral("/%1/f.txt").arg(recId), "file"));
            } else {
                QVERIFY(bookDb::createFileTables(db));
                fill(db,
                    "INSERT INTO files (recId, fileTime, fileSize, fileName, fileExt, content) VALUES (?, 0, 4, "
                    "'f.txt', 'txt', 'file')");
            }
            // Both branches have left a table of this name with these columns, so one statement
            // serves both kinds of book.
            fill(db, "INSERT INTO thumbnails (recId, fileTime, fileName, thumb) VALUES (?, 0, 'f.png', X'00')");
            db.close();
        }
        // Comes after the block so that the QSqlDatabase in it is gone. Qt wants no handle of a
        // connection left in use when the connection is removed.
        TestBook::drop("attic-maker");

        MainWindow window;
        showCatalogue(window);
        page(window)->showCreateHint(name);
        answerYes = isHiddenRemoved;
        if (!password.isEmpty())
            passwords << password;
        QTest::mouseClick(child<QToolButton>(page(window), "btn_Optimize"), Qt::LeftButton);
        QCOMPARE(boxes, (QStringList { "Delete hidden records?", "Optimization completed." }));

        // With Yes only the visible record keeps its files, with No records 1, 2 and 3 do. 99 is
        // in neither list.
        const QStringList kept = isHiddenRemoved ? QStringList { "1" } : QStringList { "1", "2", "3" };
        const auto recordsOf = [&](const QString& path, const QString& statement) {
            // The password goes along only with a book database, recognised by its .kdb ending.
            QSqlDatabase db = TestBook::connection(path, "attic-reader", path.endsWith(".kdb") ? password : QString());
            // A database that does not open gives a text that matches no id, so the comparison
            // fails with the reason in view and not with an empty list.
            const QStringList ids = db.open() ? TestBook::column(db, statement) : QStringList { "<not opened>" };
            // Lets go of the handle before the connection is dropped, so that the name
            // attic-reader is free for the next call.
            db = QSqlDatabase();
            TestBook::drop("attic-reader");
            return ids;
        };
        const QString thumbsOrder = "SELECT recId FROM thumbnails ORDER BY recId";
        if (password.isEmpty()) {
            QStringList folders = QDir(files).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            // entryList() sorts names as text, where 10 would stand before 2. Comparing as numbers
            // gives the order of the expected list.
            std::sort(folders.begin(), folders.end(),
                [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
            QCOMPARE(folders, kept);
            QCOMPARE(recordsOf(files + '/' + BookFolder::thumbnailsFile, thumbsOrder), kept);
        } else {
            // In a protected book the attached files and the thumbnails are both rows of the one
            // database, so the two tables are read from the same path.
            const QString book = BookFolder::databasePath(BookFolders::folder(books(), name));
            QCOMPARE(recordsOf(book, "SELECT recId FROM files ORDER BY recId"), kept);
            QCOMPARE(recordsOf(book, thumbsOrder), kept);
        }
        QVERIFY(QDir(BookFolders::folder(books(), name)).removeRecursively());
    }

    // The Clean button through the dialogs' own exec(), answered by keys as a user answers them: a wrong
    // password is asked again and the question says it was wrong; a file that is no book database is said to be
    // one at once, with no password asked for and nothing written.
    void cleaningThroughTheRealPasswordDialog()
    {
        QVERIFY2(TestBook::canEncrypt(program.path()), TestBook::notEncryptedMessage);
        QVERIFY(BookFolders::makeBook(books(), "Vault", {}, 1, "right"));
        // Made as a real book first, so that it has its settings and is listed. Only its database
        // file is then overwritten.
        QVERIFY(BookFolders::makeBook(books(), "Junk", {}, 1));
        const QString junkPath = BookFolder::databasePath(BookFolders::folder(books(), "Junk"));
        // Not a whole number of pages: no layout of a book database, encrypted or not, has that size.
        const QByteArray junk(int(QFileInfo(junkPath).size()) + 1, 'x');
        {
            QFile file(junkPath);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(junk), qint64(junk.size()));
        }
        MainWindow window;
        showCatalogue(window);
        auto* clean = child<QToolButton>(page(window), "btn_Optimize");
        // While this object lives, dialogs run their own exec(). It is given a fresh answerer, the
        // same as the one installed in initTestCase.
        const RealDialogs real(answerer());
        {
            page(window)->showCreateHint("Vault");
            ModalDriver user;
            QString refusal;
            QString done;
            // The steps are queued before the click, because the click does not return until the
            // last dialog is closed. Return takes the question's default button, and the records
            // purged at the end show that it means Yes.
            user.then<QMessageBox>([](QMessageBox* question) { QTest::keyClick(question, Qt::Key_Return); })
                .then<modalPassword>([](modalPassword* question) { typePassword(question, "wrong"); })
                .then<modalPassword>([&refusal](modalPassword* question) {
                    auto* line = question->findChild<QLabel*>("labelRefusal");
                    // Read while the dialog is still open. A label that is there but hidden gives
                    // an empty text, so the check below needs the words to be on view.
                    refusal = line->isVisible() ? line->text() : QString();
                    typePassword(question, "right");
                })
                .then<QMessageBox>([&done](QMessageBox* box) {
                    done = box->text();
                    QTest::keyClick(box, Qt::Key_Return);
                });
            QTest::mouseClick(clean, Qt::LeftButton);
            // All four dialogs must have come in the queued order. If not, the driver's report
            // says what happened.
            QVERIFY2(user.isDone(), qPrintable(user.report()));
            QCOMPARE(refusal, QStringLiteral("Wrong password. Try again."));
            QCOMPARE(done, QStringLiteral("Optimization completed."));
            QCOMPARE(BookFolders::records(books(), "Vault", "right"), QStringList { "first record" });
        }
        {
            page(window)->showCreateHint("Junk");
            ModalDriver user;
            QString said;
            // Escape declines the removal of hidden records, but the cleaning goes on and comes to
            // the unreadable file. Only one more dialog is queued, so a question for a password
            // would not fit.
            user.then<QMessageBox>([](QMessageBox* question) { QTest::keyClick(question, Qt::Key_Escape); })
                .then<QMessageBox>([&said](QMessageBox* box) {
                    said = box->text();
                    QTest::keyClick(box, Qt::Key_Return);
                });
            QTest::mouseClick(clean, Qt::LeftButton);
            QVERIFY2(user.isDone(), qPrintable(user.report()));
            QCOMPARE(said,
                QStringLiteral("Book Junk cannot be opened: its database file is damaged or is not a book database."));
            // Every byte is as it was written above, so the attempt to open the file did not
            // change it.
            QCOMPARE(TestFiles::read(junkPath), junk);
        }
        QVERIFY(QDir(BookFolders::folder(books(), "Vault")).removeRecursively());
        QVERIFY(QDir(BookFolders::folder(books(), "Junk")).removeRecursively());
    }

    void deletingMovesTheFolderToTheTrash()
    {
        // The name holds a tag, which shows whether the question treats a book's name as text or
        // as markup.
        QVERIFY(BookFolders::makeBook(books(), "Spare <b>", {}));
        BookFolders::makeConnection(books(), "Old link", "bob", "x");
        MainWindow window;
        showCatalogue(window);
        page(window)->showCreateHint("Spare <b>");

        answerYes = false;
        page(window)->deleteAction->trigger();
        // The page's own bold tags stay, while those of the name are escaped. The user therefore
        // reads the name as it is on disk.
        QCOMPARE(boxes, QStringList { "Delete book <b>Spare &lt;b&gt;</b>?" });
        QVERIFY(QFileInfo::exists(BookFolders::folder(books(), "Spare <b>")));

        boxes.clear();
        answerYes = true;
        page(window)->deleteAction->trigger();
        QCOMPARE(boxes.size(), 1);
        QVERIFY(!QFileInfo::exists(BookFolders::folder(books(), "Spare <b>")));
        // Shows that the folder was moved and can be brought back, not just removed.
        QVERIFY(QFileInfo::exists(trashHome.filePath("Trash/files/Spare <b>")));
        QVERIFY(!listed(page(window)).contains("Spare <b>"));
        // The deleted entry was selected, so the selection has to go somewhere. It falls to the
        // first book in the list.
        QCOMPARE(page(window)->selectedName, QStringLiteral("Diary"));
        // The page's own record of books has to forget the name along with the list, or the two
        // would disagree.
        QVERIFY(!page(window)->ownBooks.contains("Spare <b>"));

        boxes.clear();
        page(window)->showCreateHint("Old link");
        page(window)->deleteAction->trigger();
        // The question speaks of a connection and not of a book, so the page tells the two kinds
        // apart when it deletes as well.
        QCOMPARE(boxes, QStringList { "Delete connection <b>Old link</b>?" });
        QVERIFY(!QFileInfo::exists(BookFolders::folder(books(), "Old link")));
    }

    void servedOrNetworkBookIsNotDeleted()
    {
        QVERIFY(BookFolders::makeBook(books(), "Shared", {}));
        MainWindow window;
        showCatalogue(window);
        // Entered before the deletion, to have the page refuse this book as one that is in use.
        page(window)->served << "Shared";
        page(window)->showCreateHint("Shared");
        page(window)->deleteAction->trigger();
        // Two boxes: the question, answered with Yes, and then the message that the deletion was
        // not completed.
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(boxes.last(),
            QStringLiteral(
                "The book is deleted incompletely. Probably some files are open. Close them and retry to delete."));
        QVERIFY(QFileInfo::exists(BookFolders::folder(books(), "Shared")));
        QVERIFY(listed(page(window)).contains("Shared"));

        boxes.clear();
        page(window)->showCreateHint("Office");
        // Called directly because the delete action is disabled for a network book, and a disabled
        // QAction ignores trigger(). The method itself has to refuse, without even asking.
        page(window)->deleteBase();
        QVERIFY(boxes.isEmpty());
        QVERIFY(QFileInfo::exists(BookFolders::folder(books(), "Office")));
        QVERIFY(QDir(BookFolders::folder(books(), "Shared")).removeRecursively());
    }

    // A folder removed behind the page's back: every action on it stops with a message, and nothing reaches
    // the books folder itself.
    void missingFolderIsRefused_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("name");
        QTest::newRow("edit") << "edit"
                              << "Gone";
        QTest::newRow("delete") << "delete"
                                << "Gone";
        QTest::newRow("clean") << "clean"
                               << "Gone";
        QTest::newRow("explorer") << "explorer"
                                  << "Gone";
        // A connection has a folder as well, but of another kind, so editing it gets a row of its
        // own.
        QTest::newRow("edit connection") << "edit"
                                         << "Gone link";
    }
    void missingFolderIsRefused()
    {
        QFETCH(QString, action);
        QFETCH(QString, name);
        if (name == "Gone")
            QVERIFY(BookFolders::makeBook(books(), name, {}, 1));
        else
            BookFolders::makeConnection(books(), name, "ann", "pw");
        // Puts a database into the books folder itself. If an action on a missing book fell back
        // to the parent folder, it would find something there to work on.
        QFile::copy(BookFolder::databasePath(BookFolders::folder(books(), "Diary")), BookFolder::databasePath(books()));
        MainWindow window;
        showCatalogue(window);
        page(window)->showCreateHint(name);
        QCOMPARE(page(window)->selectedName, name);
        // Done after the selection, so the page still believes in the entry when the action
        // starts.
        QVERIFY(QDir(BookFolders::folder(books(), name)).removeRecursively());
        QList<QUrl> opened;
        page(window)->openUrl = [&opened](const QUrl& url) {
            opened << url;
            return true;
        };
        if (action == "edit")
            page(window)->editAction->trigger();
        else if (action == "delete")
            page(window)->deleteAction->trigger();
        else if (action == "clean")
            page(window)->optimizeBase();
        else
            page(window)->btnExplorerClicked();
        // Only the last box counts, since an action may ask its question before it finds the
        // folder gone.
        QCOMPARE(boxes.last(), QStringLiteral("The folder of book %1 is missing.").arg(name));
        QVERIFY(opened.isEmpty());
        QVERIFY2(QFileInfo::exists(books()), "the books folder stays");
        // A settings file at this place would mean that the books folder had been treated as a
        // book.
        QVERIFY(!QFileInfo::exists(BookFolder::settingsPath(books())));
        QVERIFY(!QFileInfo::exists(BookFolders::folder(books(), name)));
        // A refused action also takes the entry off the list, so the user is not offered it again.
        QVERIFY(!listed(page(window)).contains(name));
        QFile::remove(BookFolder::databasePath(books()));
    }

    // The page's start step (the automatic archive of every book, the first reminder scan with the start of its
    // timers, the network check) runs once the window is shown and has painted what init laid out, as the
    // program starts: never inside the page's making, and once.
    void theWindowComesBeforeTheStartStep()
    {
        const QString backup = program.filePath("Backup");
        // Archives from earlier windows may lie here, and the checks below read the folder's mere
        // existence as a sign of archiving.
        QDir(backup).removeRecursively();
        struct PaintCounter : QObject
        {
            int paints = 0;
            bool eventFilter(QObject*, QEvent* event) override
            {
                // Installed on the application, it sees the events of every widget. Returning
                // false lets each of them go on to its receiver, so the painting itself is not
                // disturbed.
                paints += event->type() == QEvent::Paint;
                return false;
            }
        } counter;
        MainWindow window;
        // Shown and exposed before init(), so the window's first painting is over before the page
        // exists and is not counted.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.init(QString());
        sdiBooks* p = page(window);
        // Checked before the event loop runs again. Anything archived or started at this point
        // would have been done by init() itself.
        QVERIFY2(!QFileInfo::exists(backup), "the page archived the books while it was made");
        QVERIFY(!p->reminders()->midnightTimer->isActive());
        QVERIFY(!p->reminders()->eventsTimer->isActive());
        qApp->installEventFilter(&counter);
        // A paint waiting, as the one of what init changed on a screen: the start step comes after it.
        window.update();
        int clockReads = 0;
        // Stays at -1 if the clock is never read, which fails the check below just as a count of 0
        // does.
        int paintsAtStart = -1;
        // The start step reads the clock, so its first reading marks the moment it begins. The
        // paint count is taken there and left alone on later readings, and the time given back is
        // the real one.
        p->setClock([&] {
            if (clockReads++ == 0)
                paintsAtStart = counter.paints;
            return QDateTime::currentDateTime();
        });
        // Waiting here runs the event loop, which is what lets the pending paint and then the
        // start step happen.
        QTRY_VERIFY(p->reminders()->midnightTimer->isActive());
        qApp->removeEventFilter(&counter);
        QVERIFY2(paintsAtStart > 0, "the start step ran before the window painted");
        QVERIFY(p->reminders()->eventsTimer->isActive());
        // Office is set to a weekly archive and has none yet, so exactly one file is made for it.
        QCOMPARE(QDir(backup).entryList({ "Office_*" }, QDir::Files).size(), 1);

        // Once: a second call archives nothing again.
        QVERIFY(QDir(backup).removeRecursively());
        // The folder was removed just before, so any archive made by this second call would bring
        // it back.
        p->start();
        QVERIFY(!QFileInfo::exists(backup));
    }

    // Each step of the start runs alone, on a page whose start has not run.
    void eachStartStepRunsAlone()
    {
        const QString backup = program.filePath("Backup");
        QDir(backup).removeRecursively();
        MainWindow window;
        // The window is never shown here, so the start step, which waits for that, has not run and
        // each part can be called by itself.
        window.init(QString());
        sdiBooks* p = page(window);
        p->autoArchive();
        QCOMPARE(QDir(backup).entryList({ "Office_*" }, QDir::Files).size(), 1);
        QVERIFY2(!p->reminders()->midnightTimer->isActive(), "the archive started the reminders' timers");

        QVERIFY(BookFolders::makeBook(books(), "Reminded", { { Key::CheckEvents, true } }));
        // The book was made after the page had read the folder, so the page must load its list
        // again to know of it.
        p->loadBooks(QString());
        QStringList scanned;
        // The real reader is kept and called from the one below, so the scan does its usual work
        // while the names are noted.
        const ReminderScanner::BookReader read = p->reminders()->readBook;
        p->reminders()->readBook = [&](const QString& name, bool useAnyOpen, const ReminderScanner::RowSink& take) {
            scanned << name;
            return read(name, useAnyOpen, take);
        };
        p->reloadEvents();
        // Only the book with CheckEvents is read. Diary and Office have no such setting, so they
        // do not appear.
        QCOMPARE(scanned, QStringList { "Reminded" });
        QVERIFY(!p->reminders()->midnightTimer->isActive());
        // Counts all files and not only those of Office, so it would also notice an archive of the
        // new book.
        QCOMPARE(QDir(backup).entryList(QDir::Files).size(), 1);

        // The network check alone: told only where a book starts its host.
        p->autoStartBooks.clear();
        // The list of books that start their host was emptied just above, so the check has no
        // reason to show a message.
        p->checkNetworkConfiguration();
        QVERIFY(boxes.isEmpty());
        QVERIFY(QDir(BookFolders::folder(books(), "Reminded")).removeRecursively());
        QDir(backup).removeRecursively();
    }
};

// Supplies main() with an application object and runs the private slots as cases. The moc file
// must be included below because the class with Q_OBJECT is declared in this source file and not
// in a header.
QTEST_MAIN(testCataloguePage)
#include "testCataloguePage.moc"
