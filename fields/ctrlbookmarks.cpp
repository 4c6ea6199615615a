/*
 * Shows records in a one-column table whose items carry the record id under Qt::UserRole, and
 * reports selection, double clicks and remove requests by that id. The Remove button only emits a
 * signal; a row goes when removeBookmarkRow() is called. Selection changes reach listeners through
 * tableSelectionChanged(), which selectionMuted silences while a selection is cleared merely to
 * make way for another, so they hear of the final row and not of the gap before it.
 */
#include "ctrlbookmarks.h"
#include "recordrows.h"
#include "shell/displaytexts.h"
#include "shell/mainwindow.h"
#include "shell/usefulfunctions.h"
#include "storage/textlookup.h"
#include "ui_ctrlbookmarks.h"
#include <QHeaderView>
#include <QItemSelectionModel>

namespace {
// From the third row on, the row above a removed one takes the selection; the first two leave none.
constexpr int bookmarksFirstRowSelectedAbove = 2;
} // namespace

ctrlBookmarks::ctrlBookmarks(QWidget* parent, MainWindow* mainWindow) : QWidget(parent), ui(new Ui::ctrlBookmarks)
{
    ui->setupUi(this);
    selectionMuted = false;
    // The helper widget must take its proper size first, as its height becomes the height of each
    // row.
    ui->widget4height->adjustSize();
    ui->tblBookmarks->verticalHeader()->setDefaultSectionSize(ui->widget4height->height());
    ui->btn_Remove->setText(TextLookup::tr(ui->btn_Remove->text()));
    ui->tblBookmarks->setAccessibleName(TextLookup::tr(QStringLiteral("Bookmarks")));
    if (mainWindow) {
        usefulFunctions::scaleButtonIcons(
            mainWindow->settings.toolButtonStyle, mainWindow->settings.iconSize, { ui->btn_Remove });
    }
    connect(ui->tblBookmarks, &QTableWidget::itemSelectionChanged, this, &ctrlBookmarks::tableSelectionChanged);
    connect(ui->tblBookmarks, &QTableWidget::itemDoubleClicked, this, &ctrlBookmarks::tableDoubleClicked);
    connect(ui->btn_Remove, &QAbstractButton::clicked, this, &ctrlBookmarks::btnRemoveClicked);
}

ctrlBookmarks::~ctrlBookmarks()
{
    delete ui;
}

void ctrlBookmarks::setBookmarks(const QStringList& ids, const QStringList& names)
{
    bookmarkIds.clear();
    if (ids.size() != names.size())
        return;
    QTableWidget* table = ui->tblBookmarks;
    selectionMuted = true;
    // Cleared while muted, so a refill does not report that the selection is gone; a caller that
    // needs a report can use selectRecord() afterwards.
    table->clearSelection();
    selectionMuted = false;
    table->setRowCount(ids.size());
    table->setColumnCount(1);
    for (int i = 0; i < ids.size(); ++i) {
        const int id = ids.at(i).toInt();
        auto* item = new QTableWidgetItem(shownKeyText(names.at(i)));
        item->setData(Qt::UserRole, id);
        // The table owns its items and deletes the one that held this cell before.
        table->setItem(i, 0, item);
        bookmarkIds.append(id);
    }
}

void ctrlBookmarks::addBookmark(int recId, const QString& keyText)
{
    // The id goes to the end of the list while its row goes on top, so a place in bookmarkIds is
    // no row number: ids 5, 7 with 9 added are 5, 7, 9, but the rows read 9, 5, 7.
    bookmarkIds.append(recId);
    QTableWidget* table = ui->tblBookmarks;
    table->insertRow(0);
    auto* item = new QTableWidgetItem(shownKeyText(keyText));
    item->setData(Qt::UserRole, recId);
    table->setItem(0, 0, item);
    selectionMuted = true;
    table->clearSelection();
    selectionMuted = false;
    selectRow(0);
}

void ctrlBookmarks::removeBookmarkRow(int recId, bool onBookmarksTab)
{
    QTableWidget* table = ui->tblBookmarks;
    int row = -1;
    const QList<QTableWidgetItem*> selected = table->selectedItems();
    // The selected row is preferred; otherwise the search below takes the first row from the top
    // with this id.
    if (!selected.isEmpty() && selected.first()->data(Qt::UserRole).toInt() == recId)
        row = selected.first()->row();
    for (int i = 0; row < 0 && i < table->rowCount(); ++i) {
        const QTableWidgetItem* item = table->item(i, 0);
        if (item && item->data(Qt::UserRole).toInt() == recId)
            row = i;
    }
    if (row < 0)
        return;
    bookmarkIds.removeOne(recId);
    // A list of single selection hands the selection of a removed current row on to the next row; here the
    // selection goes with its row.
    if (table->currentRow() == row) {
        selectionMuted = true;
        // NoUpdate drops the current row without touching what is selected; this must come before
        // the row is removed, or the table would pick a new current row itself.
        table->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        selectionMuted = false;
    }
    // Away from the Bookmarks tab the row goes silently, with no signal and no new selection.
    if (!onBookmarksTab) {
        selectionMuted = true;
        table->removeRow(row);
        selectionMuted = false;
        return;
    }
    // Not muted, so listeners are told -1 and the Remove button is disabled before the row
    // disappears. If the row was not selected, the selection is left alone here.
    if (table->selectionModel()->isRowSelected(row, QModelIndex()))
        table->clearSelection();
    table->removeRow(row);
    if (row >= bookmarksFirstRowSelectedAbove) {
        selectionMuted = true;
        table->clearSelection();
        selectionMuted = false;
        // Rows above the removed one keep their numbers: after row 4 is gone, row 3 is still the
        // one that stood above it.
        selectRow(row - 1);
    }
}

void ctrlBookmarks::selectRecord(int recId)
{
    QTableWidget* table = ui->tblBookmarks;
    for (int i = 0; i < table->rowCount(); ++i) {
        const QTableWidgetItem* item = table->item(i, 0);
        if (item && item->data(Qt::UserRole).toInt() == recId) {
            // The selection model signals only real changes, so clearing first makes a row that
            // was already selected report itself again.
            selectionMuted = true;
            table->clearSelection();
            selectionMuted = false;
            selectRow(i);
            return;
        }
    }
    tableSelectionChanged();
}

bool ctrlBookmarks::renameRecord(int recId, const QString& keyText)
{
    return RecordRows::rename(ui->tblBookmarks, recId, keyText) > 0;
}

// This follows the current row, which selectRow() leaves alone, so after addBookmark() it can
// differ from the id last sent by SelectedBookmarkChanged.
int ctrlBookmarks::selectedRecordId() const
{
    const QTableWidgetItem* item = ui->tblBookmarks->currentItem();
    return item ? item->data(Qt::UserRole).toInt() : -1;
}

// Selects a whole row without making it the current one: the current row is the user's.
void ctrlBookmarks::selectRow(int row)
{
    QTableWidget* table = ui->tblBookmarks;
    table->selectionModel()->select(
        table->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void ctrlBookmarks::tableSelectionChanged()
{
    if (selectionMuted)
        return;
    const QList<QTableWidgetItem*> selected = ui->tblBookmarks->selectedItems();
    // The button follows the selection, not the current row, just as btnRemoveClicked() does.
    ui->btn_Remove->setEnabled(!selected.isEmpty());
    emit SelectedBookmarkChanged(selected.isEmpty() ? -1 : selected.first()->data(Qt::UserRole).toInt());
}

void ctrlBookmarks::tableDoubleClicked(QTableWidgetItem* item)
{
    if (item)
        emit BookmarkDoubleClicked(item->data(Qt::UserRole).toInt());
}

void ctrlBookmarks::btnRemoveClicked()
{
    const QList<QTableWidgetItem*> selected = ui->tblBookmarks->selectedItems();
    if (!selected.isEmpty())
        emit RemoveBookmark(selected.first()->data(Qt::UserRole).toInt());
}
