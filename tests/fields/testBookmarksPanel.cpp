// The bookmarks panel: filling from the tree answer, a new bookmark on top, and the removal of a bookmark
// at every row, on the Bookmarks tab and off it, with what the book form hears of the selection.
#include "fields/ctrlbookmarks.h"
#include "shell/mainwindow.h"
#include "tests/support/tablerows.h"
#include "tests/support/windowtestprogram.h"
#include <QSignalSpy>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>

namespace {
// Ids and names pair by index, and the tests count on both values and positions: the refill test
// expects 12 in row 1, and the removal data makes two cases per id. The ids are strings because
// setBookmarks() is given strings, while panel->bookmarkIds holds ints.
const QStringList bookmarkIds { "11", "12", "13", "14", "15" };
const QStringList bookmarkNames { "Eleven", "Twelve", "Thirteen", "Fourteen", "Fifteen" };

// Takes the first argument of each emission in order, so comparing the result checks how often the
// signal came and in what sequence, as well as the ids.
QList<int> signalIds(const QSignalSpy& spy)
{
    QList<int> ids;
    for (const QList<QVariant>& call : spy)
        ids << call.at(0).toInt();
    return ids;
}

// Reads the selection, not the current row, and gives -1 when nothing is selected. The two can
// differ: after a refill this is -1 while selectedRecordId() still answers 12.
int selectedRow(QTableWidget* table)
{
    const QList<QTableWidgetItem*> items = table->selectedItems();
    return items.isEmpty() ? -1 : items.first()->row();
}
} // namespace

class testBookmarksPanel : public QObject, public WindowTestProgram
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    // Declared after window, whose raw pointer it is given, so that member destruction also takes
    // the panel first.
    std::unique_ptr<ctrlBookmarks> panel;
    // Borrowed from the panel, like remove below: both dangle once cleanup() resets it, until the
    // next init() looks them up again.
    QTableWidget* table = nullptr;
    QToolButton* remove = nullptr;

    // The click goes to the viewport because visualItemRect() answers in its coordinates. The row
    // must exist, since item() gives null otherwise. Tests that count only later signals create
    // their spy after this call.
    void clickRow(int row)
    {
        QTest::mouseClick(
            table->viewport(), Qt::LeftButton, Qt::NoModifier, table->visualItemRect(table->item(row, 0)).center());
    }

private slots:
    void initTestCase() { startProgram(); }
    void init()
    {
        window = std::make_unique<MainWindow>();
        // Set before the panel is built, as a test compares the button's English text.
        Translator::instance()->currentLanguage = QStringLiteral("en");
        panel = std::make_unique<ctrlBookmarks>(nullptr, window.get());
        panel->resize(400, 300);
        panel->show();
        table = panel->findChild<QTableWidget*>("tblBookmarks");
        remove = panel->findChild<QToolButton*>("btn_Remove");
        // A failure here makes QtTest skip the test function, so none runs on a null table or
        // button.
        QVERIFY(table && remove);
    }
    void cleanup()
    {
        panel.reset();
        window.reset();
    }

    void fillsFromTheTreeAnswer()
    {
        QCOMPARE(remove->text(), QStringLiteral("Remove"));
        QVERIFY2(remove->isEnabled(), "Remove starts enabled");
        QSignalSpy selected(panel.get(), &ctrlBookmarks::SelectedBookmarkChanged);
        panel->setBookmarks({ "5", "9" }, { "Five", "" });
        // tableRows() writes a row as "name=id", so an empty name still gives a row, "=9". The
        // extra parentheses keep the macro from splitting the list at its comma.
        QCOMPARE(tableRows(table), (QStringList { "Five=5", "=9" }));
        QCOMPARE(panel->bookmarkIds, (QList<int> { 5, 9 }));
        QCOMPARE(selectedRow(table), -1);
        QCOMPARE(panel->selectedRecordId(), -1);

        clickRow(1);
        QCOMPARE(signalIds(selected), QList<int> { 9 });
        QCOMPARE(panel->selectedRecordId(), 9);
        // A save renames the rows of the saved record, not the current row.
        QVERIFY(panel->renameRecord(9, "Nine"));
        QVERIFY(panel->renameRecord(5, "Fifth"));
        QVERIFY(!panel->renameRecord(77, "Nobody"));
        QCOMPARE(tableRows(table), (QStringList { "Fifth=5", "Nine=9" }));
        selected.clear();

        // A refill drops the selection quietly and leaves the current row where it was.
        panel->setBookmarks(bookmarkIds, bookmarkNames);
        QVERIFY(selected.isEmpty());
        QCOMPARE(selectedRow(table), -1);
        // The click above left row 1 current, and after the refill that row holds 12.
        QCOMPARE(panel->selectedRecordId(), 12);

        // Lists that do not pair up keep the rows but forget the ids.
        panel->setBookmarks({ "1", "2" }, { "One" });
        QCOMPARE(table->rowCount(), 5);
        QVERIFY(panel->bookmarkIds.isEmpty());
    }

    // A key text of any length is drawn by a bounded beginning: filled, added and renamed.
    void longKeyTextShowsItsBeginning()
    {
        const QString text = QStringLiteral("k").repeated(1000000);
        // The expected text is the first 1000 characters and an ellipsis, 1001 in all.
        const QString shown = text.left(1000) + QChar(0x2026);
        panel->setBookmarks({ "5", "9" }, { text, "Nine" });
        QCOMPARE(tableRows(table), (QStringList { shown + "=5", "Nine=9" }));
        panel->addBookmark(42, text);
        QCOMPARE(tableRows(table).first(), shown + "=42");
        QVERIFY(panel->renameRecord(9, text));
        QCOMPARE(tableRows(table), (QStringList { shown + "=42", shown + "=5", shown + "=9" }));
    }

    void newBookmarkGoesOnTopSelected()
    {
        panel->setBookmarks(bookmarkIds, bookmarkNames);
        clickRow(3);
        QSignalSpy selected(panel.get(), &ctrlBookmarks::SelectedBookmarkChanged);
        // Disabled by hand so that the check below proves addBookmark() enables it again.
        remove->setEnabled(false);
        panel->addBookmark(42, "Forty-two");
        QCOMPARE(tableRows(table).first(), QStringLiteral("Forty-two=42"));
        // The new id is last in bookmarkIds though its row is first in the table, so an index into
        // one must not be used for the other.
        QCOMPARE(panel->bookmarkIds.last(), 42);
        QCOMPARE(signalIds(selected), QList<int> { 42 });
        QCOMPARE(selectedRow(table), 0);
        QVERIFY(remove->isEnabled());
        // Still the record clicked before, 14, although the selected row is now that of 42.
        QCOMPARE(panel->selectedRecordId(), 14);

        QSignalSpy removed(panel.get(), &ctrlBookmarks::RemoveBookmark);
        QTest::mouseClick(remove, Qt::LeftButton);
        QCOMPARE(signalIds(removed), QList<int> { 42 });
        // The button only announces the id of the selected row: the table keeps its 5 + 1 rows
        // until removeBookmarkRow() is called.
        QCOMPARE(table->rowCount(), 6);
    }

    // Removing the bookmark of each row with that row selected: on the tab, the row above a third or later
    // row takes the selection; off the tab nothing is heard at all.
    void removalAtEveryRow_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("onTab");
        QTest::addColumn<QList<int>>("heard");
        QTest::addColumn<int>("selectedAfter");
        QTest::addColumn<bool>("removeEnabled");
        for (int row = 0; row < bookmarkIds.size(); ++row) {
            // Row 2 expects -1 as the selection goes, then 12 from row 1, which takes it over.
            // Rows 0 and 1 expect -1 alone, end with no selection and leave Remove disabled.
            const QList<int> heard = row >= 2 ? QList<int> { -1, bookmarkIds.at(row - 1).toInt() } : QList<int> { -1 };
            QTest::addRow("row %d on the tab", row) << row << true << heard << (row >= 2 ? row - 1 : -1) << (row >= 2);
            QTest::addRow("row %d off the tab", row) << row << false << QList<int>() << -1 << true;
        }
    }
    void removalAtEveryRow()
    {
        QFETCH(int, row);
        QFETCH(bool, onTab);
        QFETCH(QList<int>, heard);
        QFETCH(int, selectedAfter);
        QFETCH(bool, removeEnabled);

        panel->setBookmarks(bookmarkIds, bookmarkNames);
        clickRow(row);
        QSignalSpy selected(panel.get(), &ctrlBookmarks::SelectedBookmarkChanged);
        const int recId = bookmarkIds.at(row).toInt();
        panel->removeBookmarkRow(recId, onTab);

        const QStringList rows = tableRows(table);
        QCOMPARE(rows.size(), bookmarkIds.size() - 1);
        QVERIFY(!panel->bookmarkIds.contains(recId));
        QCOMPARE(panel->bookmarkIds.size(), bookmarkIds.size() - 1);
        QVERIFY(!rows.contains(bookmarkNames.at(row) + '=' + bookmarkIds.at(row)));
        QCOMPARE(signalIds(selected), heard);
        QCOMPARE(selectedRow(table), selectedAfter);
        QCOMPARE(remove->isEnabled(), removeEnabled);
    }

    void removalFindsTheRowWithoutASelection()
    {
        // The id 7 stands twice: one call removes just its first row and first list entry, and the
        // unknown 99 changes nothing.
        panel->setBookmarks({ "7", "8", "7" }, { "Seven", "Eight", "Seven again" });
        QSignalSpy selected(panel.get(), &ctrlBookmarks::SelectedBookmarkChanged);
        panel->removeBookmarkRow(99, true);
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(panel->bookmarkIds, (QList<int> { 7, 8, 7 }));
        panel->removeBookmarkRow(7, true);
        QCOMPARE(tableRows(table), (QStringList { "Eight=8", "Seven again=7" }));
        QCOMPARE(panel->bookmarkIds, (QList<int> { 8, 7 }));
        QVERIFY2(selected.isEmpty(), "an unselected row goes without a word");
    }

    void tabSwitchSelectsTheRecordsRow()
    {
        panel->setBookmarks(bookmarkIds, bookmarkNames);
        QSignalSpy selected(panel.get(), &ctrlBookmarks::SelectedBookmarkChanged);
        QSignalSpy removed(panel.get(), &ctrlBookmarks::RemoveBookmark);
        QTest::mouseClick(remove, Qt::LeftButton);
        QVERIFY2(removed.isEmpty(), "Remove with no row selected");

        panel->selectRecord(13);
        QCOMPARE(signalIds(selected), QList<int> { 13 });
        // selectRecord() moves the selection without changing what selectedRecordId() answers,
        // while Remove goes by the selection and sends 13.
        QCOMPARE(panel->selectedRecordId(), -1);
        QTest::mouseClick(remove, Qt::LeftButton);
        QCOMPARE(signalIds(removed), QList<int> { 13 });

        selected.clear();
        panel->selectRecord(99);
        // An unknown id keeps the selected row and announces its id again; with nothing selected,
        // as below, it announces -1 and disables Remove.
        QCOMPARE(signalIds(selected), QList<int> { 13 });
        table->clearSelection();
        selected.clear();
        panel->selectRecord(99);
        QCOMPARE(signalIds(selected), QList<int> { -1 });
        QVERIFY(!remove->isEnabled());

        QSignalSpy opened(panel.get(), &ctrlBookmarks::BookmarkDoubleClicked);
        clickRow(4);
        QTest::mouseDClick(
            table->viewport(), Qt::LeftButton, Qt::NoModifier, table->visualItemRect(table->item(4, 0)).center());
        QCOMPARE(signalIds(opened), QList<int> { 15 });
        QCOMPARE(panel->selectedRecordId(), 15);
    }
};

QTEST_MAIN(testBookmarksPanel)
#include "testBookmarksPanel.moc"
