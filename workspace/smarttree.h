#pragma once
#include "recordinfo.h"
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QTreeView>
#include <functional>

class BookAnswer;
class MainWindow;
class WindowServices;
class formBook;
class smartContextMenu;
class RecordTreeModel;
class QAction;
class QJsonObject;

// The records of the open book as a tree: one row per record, its key text as the row's text, siblings in
// ascending sequence. A row's column 0 holds the key text (display role), the item key "id:sequence" (user
// role) and, for a hidden record, dark grey italics; the rows are those of its own RecordTreeModel, which
// also keeps the description of every record of the last tree answer. A book of a hundred thousand records
// is one array of rows, built in one pass and shown without a widget item per record.
//
// The tree never asks the book for anything: drag and drop and the context menu leave as signals to the form,
// and the form hands back the answers that change the tree.
class smartTree : public QTreeView
{
    Q_OBJECT
public:
    smartTree(MainWindow* mainWindow, formBook* book);

    // Rebuilds the rows and the records from the tree answer's columns and rows, then selects recId (-1: the
    // first record, as if clicked), falling back on fallbackRecordId when recId is gone.
    void loadTree(QStringList columns, QStringList rows, int recId);
    // The same from the answer's "tree" text as it stands (rows joined by "||:"), without a text per row;
    // the number of rows the text holds.
    int loadTree(QStringList columns, const QString& rowsText, int recId);
    // The records as the executor of this process hands them over; their count, -1 when the tree was deleted
    // while the window went on during the building of its rows.
    int loadTree(QVector<recordInfo>&& records, int recId);
    // Makes the record's row current and selected (nothing stays selected when it is not found).
    bool gotoRecord(int recId);
    // The answers of adding (5) and moving (8) a record; other codes do nothing.
    void response(const BookAnswer& answer);
    void response(int code, QString answer);
    // The book's answer to hiding or restoring: the record's row shown hidden or normal.
    void setRecordHidden(int recId, bool hidden);
    // The answer to the oldest new record still awaited will not come: the row its drop placed goes.
    void forgetNewRow();
    // The record editor saved a new key text for recId; false when the record has no row.
    bool renameCurrent(int recId, QString keyText);
    // Copies "name" and "color" of props into the description of recId; always true.
    bool setKeyProperties(int recId, QHash<QString, QString> props);
    recordInfo recordInfoOf(int recId) const;
    // The key texts of decimal ids in order, an empty text for an id the tree does not hold.
    QStringList keyTextsOf(QStringList ids) const;
    // The id of the row shown just above the current row, -1 for none or a row without a key.
    int idAboveCurrent() const;
    int idAbove(const QModelIndex& index) const;
    // The book deleted these records: their rows go with their branches, and their descriptions with them. With no
    // ids, the current row goes. A big branch takes a while: the window goes on between the pieces of the work;
    // false when the tree was deleted meanwhile.
    bool removeCurrentItem(QStringList recIds);

    // The item key of a record: decimal id, colon, decimal sequence.
    static QString itemKey(int id, int sequence);
    // Whether the row has an item key; its id and sequence.
    bool readKey(const QModelIndex& index, int* id, int* sequence) const;
    // 0 for no row or a row without a key; the invisible root thus reads as the top level.
    int idOf(const QModelIndex& index) const;
    int sequenceOf(const QModelIndex& index) const;
    // The sequence of the sibling just before index (0 when it is the first or has no key).
    int previousSiblingSequence(const QModelIndex& parent, const QModelIndex& index) const;
    // The row that shows the record, invalid when it has none.
    QModelIndex indexOf(int recId) const;
    // The rows that are selected (one at most).
    QModelIndexList selectedRows() const;
    // A row without a key for a record about to be added at row of parent, made current; it gets its key
    // from the book's answer, or goes when the book refuses.
    QModelIndex placeNewRow(const QModelIndex& parent, int row, const QString& text, const QIcon& icon);
    // Collapses every other branch than the row's own (on clicks, and for moved and new records).
    void collapseOtherBranches(const QModelIndex& index);
    RecordTreeModel* recordModel() const { return treeModel; }
    // What a drop onto the selected record does (onto the empty area when none is): a new record shown with
    // text, from the template text, as its last child; a branch imported into it.
    void addRecordAtCurrent(const QString& text, const QString& templateText);
    void importAtCurrent();

    MainWindow* mainWindow;
    // The window's messages, overlay, settings and folders; null without a window.
    WindowServices* services;
    formBook* book;
    smartContextMenu* menu = nullptr;
    QAction* hideRestoreAction = nullptr;
    int fallbackRecordId = -1;
    // The record the open context menu was opened on, -1 while none is open.
    int menuRecordId = -1;
    // Item keys of the rows that were expanded when the tree was last reloaded.
    QStringList expandedKeys;

signals:
    // The selection changed (what QTreeWidget calls itemSelectionChanged).
    void itemSelectionChanged();
    void NewItem(int parentId, int prevSeq, QString recTemplateJson);
    void MoveItem(int id, int newParendId, int newPrevSeq);
    void ImportIntoTree(int parentId, int prevSeq);
    void ExportBranch(int recId, QString text);
    // The record to delete with its branch: the one the menu was opened on.
    void DeleteRecord(int recId);
    void HideRestoreRecord();
    void SaveAsTemplate();
    void EditRecord();
    void OpenRecordProperties();

public slots:
    void nodeClicked(QModelIndex index);
    void treeContextMenu(QPoint pos);
    void deleteRecordClicked();
    void exportBranchClicked();
    void hideRestoreClicked();

protected:
    // Only the tree's own rows and the form's template and import buttons are taken: a drag from another
    // program, or of any other data, creates and moves nothing.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // The drag of a record: the drop handler moves its row itself, so the view must never remove rows when
    // the drag ends, as its own drag code does after a drop that counts as a move.
    void startDrag(Qt::DropActions supportedActions) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    enum class dropSource { none, tree, templates, archive };
    void buildMenu();
    dropSource sourceOf(const QDropEvent* event) const;
    // Where a drop at pos lands, as the item view places dropped rows: on a row, above or below it, or on
    // the empty area.
    DropIndicatorPosition dropPositionAt(const QPoint& pos, const QModelIndex& index) const;
    void finishDrop();
    // A drag left the tree or was dropped on it: expansions are animated again.
    void endDragOver();
    void dropArchive(const QPoint& pos);
    void importAt(const QModelIndex& index, DropIndicatorPosition position);
    void placeNewRecord(const QModelIndex& parent, int row, const QString& text, const QString& templateText);
    void dropMovedRow(const QPoint& pos);
    // The parent and row a dropped row goes to (an appended last child on a row, the row's place above it,
    // the next place below it, the end of the top level on the empty area); the drop position.
    DropIndicatorPosition placeOfDrop(const QPoint& pos, QModelIndex* parent, int* row) const;
    void dropNewRecord(const QPoint& pos, QDropEvent* event);
    QModelIndex lastShownIndex() const;

    void loadRows(int columnCount, const QVector<QStringRef>& rows, int recId);
    // The model filled by `fill`, the remembered rows expanded again and the start record selected.
    // False when the tree went with the fill.
    bool fillModel(const std::function<bool()>& fill, bool isEmpty, int recId);
    void rememberExpanded();
    QVector<int> nodesToRestore() const;
    // False when the tree was deleted meanwhile.
    bool forgetNodes(const QVector<int>& removed);
    // Lets the window go on inside long work; whether the tree outlived it.
    bool goOn();
    void addAnswer(const QJsonObject& object);
    void moveAnswer(const QJsonObject& object);

    RecordTreeModel* treeModel;
    // Rows that may be expanded (the view reports each change); walks of the expansion visit only these.
    QSet<int> expandedNodes;
    // Rows a drop placed for records the book has not yet answered for, oldest first.
    QList<int> pendingNewNodes;
    QAction* exportAction = nullptr;
    // The tree was animated when the drag that is over it entered.
    bool isAnimatedOutsideDrags = false;
};
