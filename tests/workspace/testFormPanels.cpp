// The Filter and Bookmarks tabs of an open book in the real main window and executor: the panels' requests
// leave through the form, their answers come back to them, and the record chosen in a list becomes the
// tree's and the form's, also across a change of tab.
#include "bookstore/bookfolder.h"
#include "fields/ctrlbookmarks.h"
#include "fields/ctrlfilter.h"
#include "fields/filtertagslist.h"
#include "shell/mainwindow.h"
#include "tests/support/tablerows.h"
#include "tests/support/testbook.h"
#include "tests/support/windowtestprogram.h"
#include "workspace/formbook.h"
#include "workspace/smartframe.h"
#include "workspace/smarttree.h"
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>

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
    static formBook* form(MainWindow& window) { return static_cast<formBook*>(window.bookForm); }
    void openShelf(MainWindow& window)
    {
        window.init(QString());
        uSingleton<Translator>::instance()->currentLanguage = QStringLiteral("en");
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
    static void clickRow(QTableWidget* table, int row)
    {
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(row, 0)).center());
    }
    static int treeRecord(formBook* f)
    {
        int id = -1;
        f->tree->readKey(f->tree->currentIndex(), &id, nullptr);
        return id;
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
    void cleanup() { QFile::remove(BookFolder::databasePath(books() + "/Shelf")); }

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
        auto* hits = f->filter->findChild<QTableWidget*>("tableFilterRes");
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
        QCOMPARE(
            TestBook::column(window.bookDb, "SELECT recId FROM tBookmarks ORDER BY recId"), (QStringList { "1", "2" }));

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
};

QTEST_MAIN(testFormPanels)
#include "testFormPanels.moc"
