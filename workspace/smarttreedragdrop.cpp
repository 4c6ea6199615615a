// The record tree's drag and drop, context menu and keys: templates and the import button dropped into the
// tree, records moved by dragging them, and the menu on a record. The tree changes nothing in the book: it
// works out the place (parent id and the sequence of the sibling before it) and tells the form.
#include "dragsource.h"
#include "formbook.h"
#include "recordtemplate.h"
#include "recordtreemodel.h"
#include "shell/mainwindow.h"
#include "shell/windowservices.h"
#include "smartcontextmenu.h"
#include "smarttree.h"
#include "storage/textlookup.h"
#include <QAction>
#include <QCursor>
#include <QDataStream>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>

namespace {
const QString treeFormName = QStringLiteral("formBook");
// The item view's own rule for the band at a row's edges that counts as above or below it.
constexpr qreal treeEdgeDivisor = 5.5;
constexpr int treeEdgeMinimum = 2;
constexpr int treeEdgeMaximum = 12;

// The display text of the one row of a dragged item-model stream; empty when it has none.
QString treeDraggedText(const QMimeData* data)
{
    QByteArray bytes = data->data(RecordTemplate::itemModelFormat);
    QDataStream stream(&bytes, QIODevice::ReadOnly);
    int row = 0;
    int column = 0;
    QMap<int, QVariant> roles;
    stream >> row >> column >> roles;
    return stream.status() == QDataStream::Ok ? roles.value(Qt::DisplayRole).toString() : QString();
}
} // namespace

// ---- the context menu ----

void smartTree::buildMenu()
{
    menu = new smartContextMenu(this);
    QAction* edit = new QAction(TextLookup::tr(QStringLiteral("Edit")), this);
    connect(edit, &QAction::triggered, this, &smartTree::EditRecord);
    QAction* properties = new QAction(TextLookup::tr(QStringLiteral("Properties")), this);
    connect(properties, &QAction::triggered, this, &smartTree::OpenRecordProperties);
    QAction* saveTemplate = new QAction(TextLookup::tr(QStringLiteral("Save as template")), this);
    connect(saveTemplate, &QAction::triggered, this, &smartTree::SaveAsTemplate);
    exportAction = new QAction(TextLookup::tr(QStringLiteral("Export")), this);
    exportAction->setEnabled(mainWindow && mainWindow->isLocalBook());
    connect(exportAction, &QAction::triggered, this, &smartTree::exportBranchClicked);
    hideRestoreAction = new QAction(TextLookup::tr(QStringLiteral("Hide")), this);
    connect(hideRestoreAction, &QAction::triggered, this, &smartTree::hideRestoreClicked);
    QAction* remove = new QAction(this);
    connect(remove, &QAction::triggered, this, &smartTree::deleteRecordClicked);

    menu->addAction(edit);
    menu->addAction(properties);
    menu->addSeparator();
    menu->addAction(saveTemplate);
    menu->addAction(exportAction);
    menu->addSeparator();
    menu->addAction(hideRestoreAction);
    menu->addAction(remove);
    menu->setDeleteAction(remove);
    menu->setShiftPressed(false);
}

void smartTree::treeContextMenu(QPoint pos)
{
    const QModelIndex index = indexAt(pos);
    int id = -1;
    if (!index.isValid() || !readKey(index, &id, nullptr))
        return;
    hideRestoreAction->setText(
        TextLookup::tr(treeModel->recordOf(id).del ? QStringLiteral("Restore") : QStringLiteral("Hide")));
    menu->setShiftPressed(smartContextMenu::keyboardState().testFlag(Qt::ShiftModifier));
    // Delete acts on this record, whatever becomes current while the menu or its question is open.
    menuRecordId = id;
    MainWindow::execMenu(menu, viewport()->mapToGlobal(pos));
    menuRecordId = -1;
}

void smartTree::deleteRecordClicked()
{
    // The record the menu was opened on; the current one when Delete comes from elsewhere.
    int askedId = menuRecordId;
    if (askedId == -1 && !readKey(currentIndex(), &askedId, nullptr))
        return;
    // Shift as it is now: a release that the tree or the menu never saw must not skip the question.
    if (!smartContextMenu::keyboardState().testFlag(Qt::ShiftModifier)) {
        const int answer = services->question(TextLookup::tr(QStringLiteral("Confirmation")),
            TextLookup::tr(QStringLiteral("Delete record?")), TextLookup::tr(QStringLiteral("Delete")),
            TextLookup::tr(QStringLiteral("Cancel")), true, nullptr);
        if (answer != QMessageBox::Yes)
            return;
    }
    // An answer that arrived meanwhile may have taken the record's row with it: nothing is deleted then.
    const QModelIndex asked = indexOf(askedId);
    if (!asked.isValid())
        return;
    fallbackRecordId = -1;
    int above = -1;
    if (readKey(indexAbove(asked), &above, nullptr))
        fallbackRecordId = above;
    emit DeleteRecord(askedId);
}

void smartTree::exportBranchClicked()
{
    int id = -1;
    if (readKey(currentIndex(), &id, nullptr))
        emit ExportBranch(id, currentIndex().data(Qt::EditRole).toString());
}

void smartTree::hideRestoreClicked()
{
    emit HideRestoreRecord();
}

void smartTree::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Shift)
        menu->setShiftPressed(true);
    QTreeView::keyPressEvent(event);
}

void smartTree::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Shift)
        menu->setShiftPressed(false);
    QTreeView::keyReleaseEvent(event);
}

// ---- drags ----

void smartTree::startDrag(Qt::DropActions supportedActions)
{
    QModelIndexList rows;
    for (const QModelIndex& index : selectedRows()) {
        if (treeModel->flags(index).testFlag(Qt::ItemIsDragEnabled))
            rows << index;
    }
    if (rows.isEmpty())
        return;
    QMimeData* data = treeModel->mimeData(rows);
    if (!data)
        return;
    const QRect rect = visualRect(rows.first()).intersected(viewport()->rect());
    // Qt deletes the drag object when the drag ends.
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    if (!rect.isEmpty()) {
        drag->setPixmap(viewport()->grab(rect));
        drag->setHotSpot(viewport()->mapFromGlobal(QCursor::pos()) - rect.topLeft());
    }
    // What the drop did is the drop handler's business, whatever action the drag reports. The book may close
    // while the drag runs.
    const QPointer<smartTree> self(this);
    MainWindow::execDrag(drag, supportedActions, Qt::MoveAction);
    if (!self)
        return;
    // Entering the tree made its own drag an internal move: the next drag from elsewhere starts as before.
    setDragDropMode(DragDrop);
}

smartTree::dropSource smartTree::sourceOf(const QDropEvent* event) const
{
    const QMimeData* data = event->mimeData();
    const QObject* source = DragSource::of(event);
    if (!data || !source)
        return dropSource::none;
    if (source == this)
        return data->hasFormat(RecordTemplate::itemModelFormat) ? dropSource::tree : dropSource::none;
    if (source != book || source->objectName() != treeFormName)
        return dropSource::none;
    if (data->hasFormat(RecordTemplate::importFormat))
        return dropSource::archive;
    if (data->hasFormat(RecordTemplate::recordFormat) && data->hasFormat(RecordTemplate::itemModelFormat))
        return dropSource::templates;
    return dropSource::none;
}

void smartTree::dragEnterEvent(QDragEnterEvent* event)
{
    const dropSource source = sourceOf(event);
    if (source == dropSource::none) {
        event->ignore();
        return;
    }
    const bool isOwn = source == dropSource::tree;
    event->setDropAction(isOwn ? Qt::MoveAction : Qt::CopyAction);
    setDragDropMode(isOwn ? QAbstractItemView::InternalMove : QAbstractItemView::DragDrop);
    event->acceptProposedAction();
    QTreeView::dragEnterEvent(event);
    // A record that a hovering drag opens opens at once: the view's animation of it would end after the drop
    // and put the view back into the drag it had when the animation began, which loses the next press.
    if (event->isAccepted() && isAnimated()) {
        isAnimatedOutsideDrags = true;
        setAnimated(false);
    }
}

void smartTree::dragLeaveEvent(QDragLeaveEvent* event)
{
    endDragOver();
    QTreeView::dragLeaveEvent(event);
}

void smartTree::endDragOver()
{
    if (isAnimatedOutsideDrags)
        setAnimated(true);
    isAnimatedOutsideDrags = false;
}

void smartTree::dragMoveEvent(QDragMoveEvent* event)
{
    if (sourceOf(event) == dropSource::none) {
        event->ignore();
        return;
    }
    QTreeView::dragMoveEvent(event);
}

QAbstractItemView::DropIndicatorPosition smartTree::dropPositionAt(const QPoint& pos, const QModelIndex& index) const
{
    if (!index.isValid())
        return OnViewport;
    const QRect rect = visualRect(index);
    const int margin = qBound(treeEdgeMinimum, qRound(qreal(rect.height()) / treeEdgeDivisor), treeEdgeMaximum);
    if (pos.y() - rect.top() < margin)
        return AboveItem;
    if (rect.bottom() - pos.y() < margin)
        return BelowItem;
    if (rect.contains(pos, true))
        return OnItem;
    return OnViewport;
}

QAbstractItemView::DropIndicatorPosition smartTree::placeOfDrop(const QPoint& pos, QModelIndex* parent, int* row) const
{
    const QModelIndex index = indexAt(pos);
    const DropIndicatorPosition position = dropPositionAt(pos, index);
    switch (position) {
    case OnItem:
        *parent = index;
        *row = treeModel->rowCount(index);
        break;
    case AboveItem:
        *parent = index.parent();
        *row = index.row();
        break;
    case BelowItem:
        *parent = index.parent();
        *row = index.row() + 1;
        break;
    case OnViewport:
        *parent = QModelIndex();
        *row = treeModel->rowCount();
        break;
    }
    return position;
}

void smartTree::finishDrop()
{
    stopAutoScroll();
    setState(NoState);
    endDragOver();
    viewport()->update();
}

void smartTree::dropEvent(QDropEvent* event)
{
    const dropSource source = sourceOf(event);
    if (source == dropSource::none) {
        endDragOver();
        event->ignore();
        return;
    }
    finishDrop();
    const QPoint pos = event->pos();
    // The drag's source gets back a copy: it must not remove the dragged row, which the drop placed itself.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    if (source == dropSource::archive)
        dropArchive(pos);
    else if (source == dropSource::tree)
        dropMovedRow(pos);
    else
        dropNewRecord(pos, event);
}

void smartTree::dropArchive(const QPoint& pos)
{
    const QModelIndex index = indexAt(pos);
    importAt(index, dropPositionAt(pos, index));
}

void smartTree::importAt(const QModelIndex& index, DropIndicatorPosition position)
{
    QModelIndex reference;
    if (!index.isValid()) {
        const int count = treeModel->rowCount();
        if (count == 0)
            return;
        reference = treeModel->index(count - 1, 0);
    } else if (position == AboveItem && index.row() > 0) {
        reference = index.sibling(index.row() - 1, 0);
    } else {
        reference = index;
    }
    int parentId = 0;
    if (position == OnItem)
        parentId = idOf(reference);
    else if (position == AboveItem || position == BelowItem)
        parentId = reference.parent().isValid() ? idOf(reference.parent()) : idOf(reference);
    emit ImportIntoTree(parentId, sequenceOf(reference));
}

void smartTree::dropMovedRow(const QPoint& pos)
{
    const QModelIndexList selected = selectedRows();
    if (selected.size() != 1)
        return;
    const int moved = treeModel->nodeOf(selected.first());
    QModelIndex parent;
    int row = 0;
    placeOfDrop(pos, &parent, &row);
    // A place inside the record's own branch takes no move.
    if (!treeModel->moveNode(moved, treeModel->nodeOf(parent), row))
        return;
    const QModelIndex placed = treeModel->indexOfNode(moved);
    if (!placed.isValid())
        return;
    // The parent as it stands after the move: the index read before names its row before, which the move shifts
    // when the record came from above it. The view would keep that stale index as open, and a later change of
    // rows would hand it on to another record, which then shows open and does not close.
    if (placed.parent().isValid())
        expand(placed.parent());
    selectionModel()->setCurrentIndex(placed, QItemSelectionModel::ClearAndSelect);
    if (services->settings().rollUpInactive)
        collapseOtherBranches(placed);
    int id = -1;
    if (readKey(placed, &id, nullptr))
        emit MoveItem(id, idOf(placed.parent()), previousSiblingSequence(placed.parent(), placed));
}

QModelIndex smartTree::lastShownIndex() const
{
    QModelIndex last = treeModel->index(treeModel->rowCount() - 1, 0);
    while (last.isValid() && isExpanded(last) && treeModel->rowCount(last) > 0)
        last = treeModel->index(treeModel->rowCount(last) - 1, 0, last);
    return last;
}

void smartTree::dropNewRecord(const QPoint& pos, QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    const QString payload = QString::fromUtf8(data->data(RecordTemplate::recordFormat)).trimmed();
    bool isNumber = false;
    int templateIndex = payload.isEmpty() ? 0 : payload.toInt(&isNumber);
    if (!payload.isEmpty() && !isNumber)
        templateIndex = -1;
    const QString templateText = book && templateIndex >= 0 && templateIndex < book->templateJsons.size()
        ? book->templateJsons.at(templateIndex)
        : QString();

    QModelIndex parent;
    int row = 0;
    if (placeOfDrop(pos, &parent, &row) == OnViewport) {
        // Just below the last row the new row would lie under the pointer: such a drop puts the record first.
        const QModelIndex last = lastShownIndex();
        const QRect lastRect = visualRect(last);
        const int rowHeight = last.isValid() ? lastRect.height() : sizeHintForRow(0);
        const int top = last.isValid() ? lastRect.bottom() : 0;
        if (pos.y() >= top && pos.y() < top + qMax(1, rowHeight))
            row = 0;
    }
    placeNewRecord(parent, row, treeDraggedText(data), templateText);
}

void smartTree::placeNewRecord(const QModelIndex& parent, int row, const QString& text, const QString& templateText)
{
    const QModelIndex placed = placeNewRow(parent, row, text, QIcon());
    if (!placed.isValid())
        return;
    if (placed.parent().isValid())
        expand(placed.parent());
    if (services->settings().rollUpInactive)
        collapseOtherBranches(placed);
    emit NewItem(idOf(placed.parent()), previousSiblingSequence(placed.parent(), placed), templateText);
}

// ---- the keyboard's road: what a drop onto the current record does ----

void smartTree::addRecordAtCurrent(const QString& text, const QString& templateText)
{
    // No record chosen: the drop on the empty area, at the end of the top level. A row the book has not yet
    // answered for has no id to place anything under.
    const QModelIndex current = selectedRows().value(0);
    if (current.isValid() && !readKey(current, nullptr, nullptr))
        return;
    placeNewRecord(current, treeModel->rowCount(current), text, templateText);
}

void smartTree::importAtCurrent()
{
    const QModelIndex current = selectedRows().value(0);
    if (current.isValid() && !readKey(current, nullptr, nullptr))
        return;
    importAt(current, current.isValid() ? OnItem : OnViewport);
}
