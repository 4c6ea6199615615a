#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class MainWindow;
class QTableWidgetItem;
namespace Ui {
class ctrlBookmarks;
}

// The Bookmarks tab of an open book: the bookmarked records by key text, newest on top, and a Remove
// button. The book form fills it from the tree answer and adds and removes rows as bookmark answers arrive.
class ctrlBookmarks : public QWidget
{
    Q_OBJECT
public:
    ctrlBookmarks(QWidget* parent, MainWindow* mainWindow);
    ~ctrlBookmarks() override;

    // Refills the table: one row per id, with the key text of the same place in `names`. Lists of
    // different length leave the rows as they were (and the ids empty).
    void setBookmarks(const QStringList& ids, const QStringList& names);
    // A new bookmark: a row on top, selected.
    void addBookmark(int recId, const QString& keyText);
    // A bookmark cleared: its row goes. On the Bookmarks tab the row above a removed third or later row
    // is selected next.
    void removeBookmarkRow(int recId, bool onBookmarksTab);
    // Selects the row of the record; with none, reports the selection as it stands.
    void selectRecord(int recId);
    // A record was saved with a new key text: its rows show it; false when the record has no row.
    bool renameRecord(int recId, const QString& keyText);
    // The record of the current row, -1 when there is none.
    int selectedRecordId() const;

    // The bookmarked records in the order the panel received them.
    QList<int> bookmarkIds;

signals:
    void SelectedBookmarkChanged(int rid);
    void BookmarkDoubleClicked(int rid);
    void RemoveBookmark(int rid);

public slots:
    void tableSelectionChanged();
    void tableDoubleClicked(QTableWidgetItem* item);
    void btnRemoveClicked();

private:
    void selectRow(int row);

    Ui::ctrlBookmarks* ui;
    bool selectionMuted = false;
};
