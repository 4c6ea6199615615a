// The book form with the keyboard alone and as a screen reader reads it: Tab reaches the tool tables, Return
// or Space on them makes what their drop makes, Tab follows the screen, and every control has a name in both
// languages.
#include "bookstore/bookfolder.h"
#include "shell/mainwindow.h"
#include "tests/support/accessiblewalk.h"
#include "tests/support/cataloguepagedouble.h"
#include "tests/support/netthreaddouble.h"
#include "tests/support/testbook.h"
#include "tests/support/windowtestprogram.h"
#include "tests/support/windowuser.h"
#include "workspace/formbook.h"
#include "workspace/recordtreemodel.h"
#include "workspace/smartframe.h"
#include "workspace/smarttree.h"
#include <QAccessible>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTabBar>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <memory>

namespace {
// Alpha(Beta, hidden Gamma), Delta; or no record at all.
void makeBook(const QString& path, bool withRecords)
{
    {
        QSqlDatabase db = TestBook::create(path, QStringLiteral("keyboard-maker"));
        QVERIFY(db.isOpen());
        if (withRecords) {
            QVERIFY(TestBook::addHiddenChildTree(db));
            TestBook::EveryField fields;
            fields.notes = "See https://example.net";
            fields.link = "alp";
            fields.eventValue = "Bring the papers";
            fields.eventDate = "15.3";
            QVERIFY(TestBook::addEveryField(db, 2, fields));
        }
        db.close();
    }
    TestBook::drop(QStringLiteral("keyboard-maker"));
}
} // namespace

class testBookFormKeyboard : public QObject, public WindowTestProgram
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    QStringList dialogs;
    // What the walk found wrong in each dialog the form opened, by its object name.
    QMap<QString, QStringList> dialogProblems;
    // What a screen reader reads of the controls of the dialogs the form opened, by dialog and control.
    QMap<QString, QString> dialogNames;
    // Whether the dialogs the form opens are looked at for the focus too.
    bool isCheckingFocus = false;

    QString books() const { return QDir(program.path()).filePath(BookFolder::booksFolder); }
    formBook* form() const { return static_cast<formBook*>(window->bookForm()); }

    // The window, active, made anew with a new book in its folder and no book open yet; the window takes the
    // language of its settings as it is made.
    bool showWindow(const QString& book, const QString& language = QStringLiteral("en"))
    {
        const QString file = BookFolder::databasePath(books() + '/' + book);
        QFile::remove(file);
        makeBook(file, book == QLatin1String("Shapes"));
        Settings::writeValue(MainWindow::mainIniPath(), QLatin1String(Settings::languageKey), language);
        window = std::make_unique<MainWindow>();
        window->init(QString());
        window->resize(1000, 700);
        window->show();
        window->activateWindow();
        return QTest::qWaitForWindowActive(window.get());
    }
    // The same window with the book open in it.
    formBook* open(const QString& book, const QString& language = QStringLiteral("en"))
    {
        if (!showWindow(book, language))
            return nullptr;
        window->openBook(book, -1);
        if (form())
            form()->tree->expandAll();
        return form();
    }
    // Tab pressed on whatever has the focus until widget has it; false when it never comes.
    static bool tabTo(QWidget* widget, Qt::Key key = Qt::Key_Tab)
    {
        for (int i = 0; i < 100 && QApplication::focusWidget() != widget; ++i)
            QTest::keyClick(QApplication::focusWidget(), key);
        return QApplication::focusWidget() == widget;
    }
    static int recordCount(QSqlDatabase db)
    {
        QSqlQuery query(db);
        return query.exec(QStringLiteral("SELECT count(*) FROM tMain")) && query.next() ? query.value(0).toInt() : -1;
    }
    // The object names of the form's Tab stops from the focus on, once round, as the keyboard visits them.
    QStringList tabStops()
    {
        QStringList stops;
        QWidget* first = QApplication::focusWidget();
        for (int i = 0; i < 100; ++i) {
            QWidget* at = QApplication::focusWidget();
            if (!at || (i > 0 && at == first))
                break;
            if (form()->isAncestorOf(at)) {
                // A tab bar stands for its tab widget.
                QWidget* named = qobject_cast<QTabBar*>(at) ? at->parentWidget() : at;
                stops << (at == form()->tree ? QStringLiteral("tree") : named->objectName());
            }
            QTest::keyClick(at, Qt::Key_Tab);
        }
        return stops;
    }

private slots:
    void initTestCase()
    {
        startProgram();
        qRegisterMetaType<Enums::FieldType>("Enums::FieldType");
        MainWindowParts::bookForm = [](MainWindow* w, QString name, int isProtected, int recId, int openEdit) {
            return new formBook(w, name, isProtected, recId, openEdit);
        };
        MainWindow::setDialogAnswerer([this](QDialog* dialog) {
            dialogs << dialog->objectName();
            dialogProblems[dialog->objectName()] += AccessibleWalk::problems(dialog);
            const QMap<QString, QString> names = AccessibleWalk::names(dialog);
            for (auto it = names.cbegin(); it != names.cend(); ++it)
                dialogNames.insert(dialog->objectName() + '/' + it.key(), it.value());
            if (isCheckingFocus) {
                dialog->show();
                dialog->activateWindow();
                bool isUp = QTest::qWaitForWindowActive(dialog);
                // The record editor gives its key text the focus a moment after it shows; a slow machine
                // would see that arrive in the middle of the walk.
                if (auto* key = dialog->findChild<QLineEdit*>(QStringLiteral("QLineEdit__1__0")))
                    isUp = isUp && QTest::qWaitFor([key] { return key->hasFocus(); });
                dialogProblems[dialog->objectName()] += isUp
                    ? AccessibleWalk::focusUnseen(dialog)
                    : QStringList { QStringLiteral("the dialog did not come up") };
            }
            return qobject_cast<QMessageBox*>(dialog) ? int(QMessageBox::No) : int(QDialog::Rejected);
        });
        MainWindowParts::catalogue = [](MainWindow* w) { return new CataloguePageDouble(w); };
        MainWindowParts::netThread = [](QString, bool, bool) { return new NetThreadDouble; };
        QDir(books()).mkpath("Shapes");
        QDir(books()).mkpath("Empty");
    }
    void cleanupTestCase() { window.reset(); }
    void init()
    {
        dialogs.clear();
        dialogProblems.clear();
        dialogNames.clear();
        translator.currentLanguage = QStringLiteral("en");
    }
    void cleanup()
    {
        if (window) {
            window->closeBook(window->currentBook());
            window.reset();
        }
        translator.currentLanguage = QStringLiteral("en");
    }

    // Return or Space on the template toolbox adds the record a drop onto the chosen record adds (its last
    // child), through the book; with no record in the book, a first one at the top level.
    void templateKeyAddsARecord_data()
    {
        QTest::addColumn<QString>("book");
        QTest::addColumn<int>("chosen");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("parentId");
        QTest::addColumn<int>("prevSeq");
        QTest::addColumn<QString>("shown");
        QTest::newRow("Return on a record without children")
            << "Shapes" << 4 << int(Qt::Key_Return) << 4 << 0 << "Delta(New record)";
        QTest::newRow("Space on a record with children")
            << "Shapes" << 1 << int(Qt::Key_Space) << 1 << 2 << "Alpha(Beta,Gamma,New record)";
        QTest::newRow("Enter in an empty book") << "Empty" << -1 << int(Qt::Key_Enter) << 0 << 0 << "New record";
    }
    void templateKeyAddsARecord()
    {
        QFETCH(QString, book);
        QFETCH(int, chosen);
        QFETCH(int, key);
        QFETCH(int, parentId);
        QFETCH(int, prevSeq);
        QFETCH(QString, shown);
        formBook* f = open(book);
        QVERIFY(f);
        if (chosen != -1)
            QVERIFY(f->tree->gotoRecord(chosen));
        // The book opens with the focus on its tree; the toolbox is a Tab stop.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f->tree));
        auto* toolbox = f->findChild<QTableWidget*>("tbl_RecordToolbox");
        QVERIFY(tabTo(toolbox, Qt::Key_Backtab));
        const int before = recordCount(window->bookDb());
        QSignalSpy added(f->tree, &smartTree::NewItem);
        QSignalSpy requests(f, &BookFormPage::RequestData);
        QTest::keyClick(toolbox, Qt::Key(key));
        QCOMPARE(added.count(), 1);
        QCOMPARE(added.first().at(0).toInt(), parentId);
        QCOMPARE(added.first().at(1).toInt(), prevSeq);
        QCOMPARE(added.first().at(2).toString(), QString());
        bool isAdd = false;
        for (const QList<QVariant>& request : qAsConst(requests))
            isAdd = isAdd || request.at(0).value<Enums::RCode>() == Enums::RC_AddRecord;
        QVERIFY(isAdd);
        QCOMPARE(recordCount(window->bookDb()), before + 1);
        // The book's answer gave the new row its key, as after a drop; the keyboard stays on the toolbox.
        QVERIFY2(WindowUser::treeShape(f->tree->model()).contains(shown),
            qPrintable(WindowUser::treeShape(f->tree->model())));
        int id = -1;
        QVERIFY(f->tree->readKey(f->tree->currentIndex(), &id, nullptr));
        QCOMPARE(f->currentRecordId, id);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(toolbox));
    }

    // A click on a tool table leaves the focus where it was.
    void clickKeepsTheFocusOnTheTree()
    {
        formBook* f = open("Shapes");
        QVERIFY(f);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f->tree));
        auto* toolbox = f->findChild<QTableWidget*>("tbl_RecordToolbox");
        QTest::mouseClick(
            toolbox->viewport(), Qt::LeftButton, {}, toolbox->visualItemRect(toolbox->item(0, 0)).center());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f->tree));
    }

    // Return on the import cell asks for the archive, for the place a drop onto the chosen record gives.
    void importKeyOpensTheChooser()
    {
        formBook* f = open("Shapes");
        QVERIFY(f);
        QVERIFY(f->tree->gotoRecord(4));
        auto* import = f->findChild<QTableWidget*>("tbl_RecordImport");
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f->tree));
        QVERIFY(tabTo(import, Qt::Key_Backtab));
        QSignalSpy asked(f->tree, &smartTree::ImportIntoTree);
        QTest::keyClick(import, Qt::Key_Return);
        QCOMPARE(asked.count(), 1);
        QCOMPARE(asked.first().at(0).toInt(), 4);
        QCOMPARE(asked.first().at(1).toInt(), 2);
        QCOMPARE(dialogs, QStringList { "importFileDialog" });
    }

    // Return on a field type adds that field after the record's last, through the book, as its drop there.
    void fieldTypeKeyAddsAField()
    {
        formBook* f = open("Shapes");
        QVERIFY(f);
        QVERIFY(f->tree->gotoRecord(4));
        auto* types = f->findChild<QTableWidget*>("tbl_FieldToolbox");
        QTRY_VERIFY(types->isEnabled());
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f->tree));
        QVERIFY(tabTo(types));
        types->setCurrentCell(2, 0);
        QCOMPARE(types->currentItem()->text(), QStringLiteral("Number"));
        QSignalSpy requests(f, &BookFormPage::RequestData);
        QTest::keyClick(types, Qt::Key_Return);
        QCOMPARE(requests.count(), 2);
        QCOMPARE(requests.last().at(0).value<Enums::RCode>(), Enums::RC_AddField);
        QCOMPARE(QJsonDocument::fromJson(requests.last().at(1).toByteArray()).object(),
            (QJsonObject {
                { "recId", 4 }, { "type", 3 }, { "prevSeq", 0 }, { "fieldTypesStr", "1,3" }, { "value", "0" } }));
        QVERIFY(f->fieldFrame->findChild<QFrame*>("QFrame__3__1"));
        // A second one goes after the first.
        types->setCurrentCell(1, 0);
        requests.clear();
        QTest::keyClick(types, Qt::Key_Space);
        QCOMPARE(requests.last().at(0).value<Enums::RCode>(), Enums::RC_AddField);
        QCOMPARE(QJsonDocument::fromJson(requests.last().at(1).toByteArray()).object().value("prevSeq").toInt(), 1);
        QVERIFY(f->fieldFrame->findChild<QFrame*>("QFrame__2__2"));
    }

    // Tab follows the screen: the left pane (its tab bar, the Bookmark button, the toolbox column, the tree),
    // then the right one (its tab bar, Edit, the field types).
    void tabOrderFollowsTheScreen()
    {
        formBook* f = open("Shapes");
        QVERIFY(f);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f->tree));
        const QStringList stops = tabStops();
        const QStringList expected { "tree", "tabs_Detail", "btn_Edit", "tbl_FieldToolbox", "tabs_TreeFilter",
            "btn_Bookmark", "tbl_RecordToolbox", "tbl_RecordImport" };
        QStringList seen;
        for (const QString& stop : stops) {
            if (expected.contains(stop))
                seen << stop;
        }
        QCOMPARE(seen, expected);
    }

    // On the filter's tab, Tab goes through the filter's rows and its hits before the right-hand pane.
    void filterTabOrderFollowsTheScreen()
    {
        formBook* f = open("Shapes");
        QVERIFY(f);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f->tree));
        auto* tabs = f->findChild<QTabWidget*>("tabs_TreeFilter");
        tabs->setCurrentIndex(1);
        tabs->tabBar()->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(tabs->tabBar()->hasFocus());
        const QStringList stops = tabStops();
        const QStringList expected { "tabs_TreeFilter", "boxStringType", "editString", "tableFilterRes", "tabs_Detail",
            "btn_Edit", "tbl_FieldToolbox" };
        QStringList seen;
        for (const QString& stop : stops) {
            if (expected.contains(stop) && !seen.contains(stop))
                seen << stop;
        }
        QVERIFY2(seen == expected, qPrintable(stops.join(' ')));
    }

    // A book opened from its button with Space, as with a click, starts with the focus on its tree, an empty
    // book too.
    void bookOpensWithTheFocusOnItsTree_data()
    {
        QTest::addColumn<QString>("book");
        QTest::newRow("records") << "Shapes";
        QTest::newRow("empty") << "Empty";
    }
    void bookOpensWithTheFocusOnItsTree()
    {
        QFETCH(QString, book);
        QVERIFY(showWindow(book));
        QToolButton* button = nullptr;
        for (auto* candidate : window->findChildren<QToolButton*>()) {
            if (MainWindow::bookButtonName(candidate) == book)
                button = candidate;
        }
        QVERIFY(button);
        QVERIFY(QApplication::focusWidget());
        QVERIFY(tabTo(button));
        QTest::keyClick(button, Qt::Key_Space);
        QTRY_VERIFY(form());
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form()->tree));
        QVERIFY(form()->tree->isVisible());
    }

    // The Menu key on the tree opens the record's menu for the current record, as a right click on it does;
    // where no record is, no menu opens (the menu has nothing for no record).
    void menuKeyOpensTheRecordsMenu_data()
    {
        QTest::addColumn<QString>("book");
        QTest::addColumn<bool>("opens");
        QTest::newRow("on a record") << "Shapes" << true;
        QTest::newRow("empty book") << "Empty" << false;
    }
    void menuKeyOpensTheRecordsMenu()
    {
        QFETCH(QString, book);
        QFETCH(bool, opens);
        formBook* f = open(book);
        QVERIFY(f);
        if (opens)
            QVERIFY(f->tree->gotoRecord(4));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f->tree));
        QStringList entries;
        bool isLooked = false;
        QTimer::singleShot(0, this, [&] {
            isLooked = true;
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* action : menu->actions()) {
                    if (!action->isSeparator())
                        entries << action->text();
                }
                menu->close();
            }
        });
        // The platform turns the Menu key into a keyboard context menu event for the window (offscreen has no
        // keyboard of its own to do it).
        QContextMenuEvent asked(QContextMenuEvent::Keyboard, QPoint(), QPoint());
        QCoreApplication::sendEvent(window->windowHandle(), &asked);
        QTRY_VERIFY(isLooked);
        if (!opens) {
            QCOMPARE(entries, QStringList());
            return;
        }
        QCOMPARE(entries.value(0), translator.tr("Edit"));
        QCOMPARE(entries.size(), 6);
        QCOMPARE(f->currentRecordId, 4);
    }

    // Every control of the window with the book open as a screen reader reaches it, in both languages; a
    // hidden record says so.
    void everyControlIsNamed_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << "en";
        QTest::newRow("Russian") << "ru";
    }
    void everyControlIsNamed()
    {
        QFETCH(QString, language);
        formBook* f = open("Shapes", language);
        QVERIFY(f);
        QVERIFY(f->tree->gotoRecord(2));
        QTRY_COMPARE(f->fieldFrame->fields.size(), 8);
        QCOMPARE(f->findChild<QTabWidget*>("tabs_TreeFilter")->tabText(0), translator.tr("Tree"));
        for (int tab = 0; tab < 3; ++tab) {
            f->findChild<QTabWidget*>("tabs_TreeFilter")->setCurrentIndex(tab);
            const QStringList problems = AccessibleWalk::problems(window.get());
            QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
        }
        const QModelIndex hidden = f->tree->indexOf(3);
        QVERIFY(hidden.isValid());
        QCOMPARE(hidden.data(Qt::AccessibleDescriptionRole).toString(), translator.tr("Hidden record"));
        QVERIFY(f->tree->indexOf(2).data(Qt::AccessibleDescriptionRole).toString().isEmpty());
    }

    // In Russian no control of the window with a book open is read by the English words.
    void russianNamesAreTranslated()
    {
        QMap<QString, QString> said[2];
        for (int language = 0; language < 2; ++language) {
            formBook* f = open("Shapes", language == 0 ? QStringLiteral("en") : QStringLiteral("ru"));
            QVERIFY(f);
            QVERIFY(f->tree->gotoRecord(2));
            QTRY_COMPARE(f->fieldFrame->fields.size(), 8);
            auto* tabs = f->findChild<QTabWidget*>("tabs_TreeFilter");
            for (int tab = 0; tab < tabs->count(); ++tab) {
                tabs->setCurrentIndex(tab);
                const QMap<QString, QString> shown = AccessibleWalk::names(window.get());
                for (auto it = shown.cbegin(); it != shown.cend(); ++it)
                    said[language].insert(it.key(), it.value());
            }
            cleanup();
        }
        QVERIFY(!said[0].isEmpty());
        const QStringList left = AccessibleWalk::untranslated(said[0], said[1], { "Shapes", "Empty", "Beta", "Key" });
        QVERIFY2(left.isEmpty(), qPrintable(left.join('\n')));
    }

    // Every control Tab reaches in the window with a book open is drawn otherwise once it has the focus, in
    // both themes, with the program's own style.
    void everyControlShowsItsFocus_data() { AccessibleWalk::addThemeRows(); }
    void everyControlShowsItsFocus()
    {
        QFETCH(int, theme);
        const AccessibleWalk::ProgramStyle style;
        Settings::writeValue(MainWindow::mainIniPath(), QStringLiteral("Theme"), theme);
        formBook* f = open("Shapes");
        QVERIFY(f);
        QVERIFY(f->tree->gotoRecord(2));
        QTRY_COMPARE(f->fieldFrame->fields.size(), 8);
        QStringList unseen;
        auto* tabs = f->findChild<QTabWidget*>("tabs_TreeFilter");
        for (int tab = 0; tab < tabs->count(); ++tab) {
            tabs->setCurrentIndex(tab);
            for (const QString& control : AccessibleWalk::focusUnseen(window.get())) {
                if (!unseen.contains(control))
                    unseen << control;
            }
        }
        cleanup();
        Settings::writeValue(MainWindow::mainIniPath(), QStringLiteral("Theme"), int(Theme::blue));
        QVERIFY2(unseen.isEmpty(), qPrintable("no focus shown:\n" + unseen.join('\n')));
    }

    // The record editor, the field properties of every type and the record properties, in both languages.
    void recordDialogsAreNamed_data() { everyControlIsNamed_data(); }
    void recordDialogsAreNamed()
    {
        QFETCH(QString, language);
        checkRecordDialogs(language);
    }

    // In Russian no control of the same dialogs is read by the English words.
    void russianRecordDialogsAreTranslated()
    {
        checkRecordDialogs(QStringLiteral("en"));
        const QMap<QString, QString> english = dialogNames;
        cleanup();
        dialogNames.clear();
        checkRecordDialogs(QStringLiteral("ru"));
        QVERIFY(!english.isEmpty());
        // The book's own field headers name the editors of its fields.
        const QStringList left = AccessibleWalk::untranslated(
            english, dialogNames, { "Key", "Beta", "Site", "See", "Tags", "Notes", "Event", "Price", "Due" });
        QVERIFY2(left.isEmpty(), qPrintable(left.join('\n')));
    }

    // The same dialogs show the focus of every control, in both themes, with the program's own style.
    void recordDialogsShowTheFocus_data() { AccessibleWalk::addThemeRows(); }
    void recordDialogsShowTheFocus()
    {
        QFETCH(int, theme);
        const AccessibleWalk::ProgramStyle style;
        Settings::writeValue(MainWindow::mainIniPath(), QStringLiteral("Theme"), theme);
        isCheckingFocus = true;
        checkRecordDialogs(QStringLiteral("en"));
        isCheckingFocus = false;
        cleanup();
        Settings::writeValue(MainWindow::mainIniPath(), QStringLiteral("Theme"), int(Theme::blue));
    }

private:
    void checkRecordDialogs(const QString& language)
    {
        formBook* f = open("Shapes", language);
        QVERIFY(f);
        QVERIFY(f->tree->gotoRecord(2));
        QTRY_COMPARE(f->fieldFrame->fields.size(), 8);
        f->editRecordClicked();
        for (auto it = f->fieldFrame->fields.constBegin(); it != f->fieldFrame->fields.constEnd(); ++it)
            f->openFieldProperties(2, it.key(), it.value());
        f->openRecordProperties();
        QCOMPARE(dialogProblems.keys(), (QStringList { "editRecordDlg", "modalFieldProp", "modalRecordProp" }));
        for (auto it = dialogProblems.constBegin(); it != dialogProblems.constEnd(); ++it)
            QVERIFY2(it.value().isEmpty(), qPrintable(it.key() + ":\n" + it.value().join('\n')));
    }
};

QTEST_MAIN(testBookFormKeyboard)
#include "testBookFormKeyboard.moc"
