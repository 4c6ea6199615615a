#include "smarttree.h"
#include "bookstore/bookanswer.h"
#include "formbook.h"
#include "recordtreemodel.h"
#include "shell/mainwindow.h"
#include "shell/windowservices.h"
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QJsonObject>
#include <QPointer>
#include <algorithm>

namespace {
const QString treeRowSeparator = QStringLiteral("||:");
const QChar treeKeySeparator = QLatin1Char(':');
constexpr int treeAutoExpandMs = 500;
constexpr int treeAddCode = 5;
constexpr int treeMoveCode = 8;
constexpr int treeRefusedStatus = 1;
constexpr int treeNoNode = RecordTreeModel::noNode;
// Rows or records dealt with between two turns of the window's loop in the work on a big branch: a few
// milliseconds of it.
constexpr int treeGoOnEvery = 16384;
// Qt's tree view lays out 20,000 open levels and overflows the stack at 40,000.
constexpr int treeMaxOpenDepth = 10000;
} // namespace

smartTree::smartTree(MainWindow* mainWindow, formBook* book)
    : QTreeView(nullptr)
    , mainWindow(mainWindow)
    , services(mainWindow ? &mainWindow->services(book) : nullptr)
    , book(book)
    , treeModel(new RecordTreeModel(this))
{
    setModel(treeModel);
    if (services)
        treeModel->setWorkReport([this] { services->goOnWorking(); });
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAutoExpandDelay(treeAutoExpandMs);
    setExpandsOnDoubleClick(false);
    setAnimated(true);
    header()->setVisible(false);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformRowHeights(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDropIndicatorShown(true);
    setContextMenuPolicy(Qt::CustomContextMenu);

    connect(this, &QAbstractItemView::clicked, this, &smartTree::nodeClicked);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &smartTree::itemSelectionChanged);
    connect(this, &QTreeView::expanded, this,
        [this](const QModelIndex& index) { expandedNodes.insert(treeModel->nodeOf(index)); });
    connect(this, &QTreeView::collapsed, this,
        [this](const QModelIndex& index) { expandedNodes.remove(treeModel->nodeOf(index)); });
    // A drop has just placed the new record's row, without a key, and made it current (before the form,
    // connected later, sends the request whose answer keys it).
    connect(this, &smartTree::NewItem, this, [this] {
        const int placed = treeModel->nodeOf(currentIndex());
        if (placed != treeNoNode && !treeModel->hasKey(placed) && !pendingNewNodes.contains(placed))
            pendingNewNodes.append(placed);
    });

    buildMenu();
    connect(this, &QWidget::customContextMenuRequested, this, &smartTree::treeContextMenu);
}

// ---- item keys ----

QString smartTree::itemKey(int id, int sequence)
{
    return QString::number(id) + treeKeySeparator + QString::number(sequence);
}

bool smartTree::readKey(const QModelIndex& index, int* id, int* sequence) const
{
    const int node = treeModel->nodeOf(index);
    if (!treeModel->hasKey(node))
        return false;
    if (id)
        *id = treeModel->keyId(node);
    if (sequence)
        *sequence = treeModel->keySequence(node);
    return true;
}

int smartTree::idOf(const QModelIndex& index) const
{
    return treeModel->keyId(treeModel->nodeOf(index));
}

int smartTree::sequenceOf(const QModelIndex& index) const
{
    return treeModel->keySequence(treeModel->nodeOf(index));
}

int smartTree::previousSiblingSequence(const QModelIndex& parent, const QModelIndex& index) const
{
    if (index.row() <= 0 || index.parent() != parent)
        return 0;
    return sequenceOf(treeModel->index(index.row() - 1, 0, parent));
}

QModelIndex smartTree::indexOf(int recId) const
{
    return treeModel->indexOfNode(treeModel->nodeOfRecord(recId));
}

QModelIndexList smartTree::selectedRows() const
{
    return selectionModel()->selectedIndexes();
}

// ---- loading ----

void smartTree::loadTree(QStringList columns, QStringList rows, int recId)
{
    QVector<QStringRef> rowRefs;
    rowRefs.reserve(rows.size());
    for (const QString& row : qAsConst(rows))
        rowRefs.append(QStringRef(&row));
    loadRows(columns.size(), rowRefs, recId);
}

int smartTree::loadTree(QStringList columns, const QString& rowsText, int recId)
{
    const QVector<QStringRef> rows = rowsText.splitRef(treeRowSeparator, Qt::SkipEmptyParts);
    loadRows(columns.size(), rows, recId);
    return rows.size();
}

int smartTree::loadTree(QVector<recordInfo>&& records, int recId)
{
    const int count = records.size();
    return fillModel([this, &records] { return treeModel->load(std::move(records)); }, count == 0, recId) ? count : -1;
}

void smartTree::loadRows(int columnCount, const QVector<QStringRef>& rows, int recId)
{
    fillModel(
        [&] {
            treeModel->load(columnCount, rows);
            return true;
        },
        rows.isEmpty(), recId);
}

bool smartTree::fillModel(const std::function<bool()>& fill, bool isEmpty, int recId)
{
    setUpdatesEnabled(false);
    // An empty tree has nothing to remember: the keys of the last tree that had rows stay.
    if (treeModel->rowCount() > 0)
        rememberExpanded();
    // Cleared first, as the selection's end is news to the form.
    selectionModel()->clear();
    expandedNodes.clear();
    pendingNewNodes.clear();
    if (!fill())
        return false;
    if (isEmpty) {
        setUpdatesEnabled(true);
        return true;
    }

    // The remembered rows are expanded before anything is selected: while the new rows wait for their first
    // layout an expansion is only noted, and the selection then lays them out once. On fresh rows nothing
    // is expanded yet that a click on the first row would collapse, so the outcome is that of selecting
    // first.
    // What the tree restores, and the way to its start record, stands at once: the animation is for what the
    // user opens and closes (drawn while the updates are off, it would only delay the first picture).
    const bool wasAnimated = isAnimated();
    setAnimated(false);
    for (const int node : nodesToRestore())
        setExpanded(treeModel->indexOfNode(node), true);
    if (recId == -1) {
        const QModelIndex first = treeModel->index(0, 0);
        if (first.isValid()) {
            selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect);
            if (services->settings().expandOnClick)
                expand(first);
        }
    } else if (!gotoRecord(recId)) {
        gotoRecord(fallbackRecordId);
    }
    setAnimated(wasAnimated);
    setUpdatesEnabled(true);
    setFocus(Qt::OtherFocusReason);
    return true;
}

// ---- expansion memory ----

void smartTree::rememberExpanded()
{
    // The rows of the view that are expanded with every row above them, each before its children.
    QHash<int, bool> isShownExpanded;
    const auto shownExpanded = [&](int node) {
        QVector<int> path;
        bool result = true;
        for (int up = node; up != treeNoNode; up = treeModel->parentNode(up)) {
            const auto known = isShownExpanded.constFind(up);
            if (known != isShownExpanded.constEnd()) {
                result = known.value();
                break;
            }
            path.append(up);
        }
        // From the highest unknown row down: a row is shown expanded when it and its parent are.
        for (int i = path.size() - 1; i >= 0; --i) {
            result = result && expandedNodes.contains(path.at(i)) && isExpanded(treeModel->indexOfNode(path.at(i)));
            isShownExpanded.insert(path.at(i), result);
        }
        return result;
    };
    QVector<int> remembered;
    for (const int node : qAsConst(expandedNodes)) {
        if (treeModel->isAlive(node) && shownExpanded(node))
            remembered.append(node);
    }
    // Node order has parents before their children.
    std::sort(remembered.begin(), remembered.end());
    expandedKeys.clear();
    for (const int node : qAsConst(remembered))
        expandedKeys.append(treeModel->indexOfNode(node).data(Qt::UserRole).toString());
}

// The rows of the new tree to expand again: those whose key was remembered, below rows that are expanded
// again themselves. A row whose sequence changed meanwhile has another key and stays collapsed.
QVector<int> smartTree::nodesToRestore() const
{
    QVector<int> candidates;
    for (const QString& key : qAsConst(expandedKeys)) {
        const QVector<QStringRef> parts = key.splitRef(treeKeySeparator);
        if (parts.size() != 2)
            continue;
        const int node = treeModel->nodeOfRecord(parts.at(0).toInt());
        if (node != treeNoNode && treeModel->keySequence(node) == parts.at(1).toInt()
            && QStringRef(&key) == itemKey(treeModel->keyId(node), treeModel->keySequence(node)))
            candidates.append(node);
    }
    // A freshly loaded tree has every parent before its children in node order.
    std::sort(candidates.begin(), candidates.end());
    QSet<int> restored;
    QVector<int> result;
    for (const int node : qAsConst(candidates)) {
        const int parent = treeModel->parentNode(node);
        if (parent == treeNoNode || restored.contains(parent)) {
            restored.insert(node);
            result.append(node);
        }
    }
    return result;
}

// ---- removing rows ----

bool smartTree::goOn()
{
    if (!services)
        return true;
    const QPointer<smartTree> self(this);
    services->goOnWorking();
    return !self.isNull();
}

bool smartTree::forgetNodes(const QVector<int>& removed)
{
    int pieces = 0;
    for (const int node : removed) {
        expandedNodes.remove(node);
        pendingNewNodes.removeAll(node);
        if (++pieces % treeGoOnEvery == 0 && !goOn())
            return false;
    }
    return true;
}

bool smartTree::removeCurrentItem(QStringList recIds)
{
    QVector<int> doomed;
    QVector<int> deleted;
    deleted.reserve(recIds.size());
    int pieces = 0;
    for (const QString& id : qAsConst(recIds)) {
        deleted.append(id.toInt());
        const int node = treeModel->nodeOfRecord(deleted.last());
        if (node != treeNoNode)
            doomed.append(node);
        if (++pieces % treeGoOnEvery == 0 && !goOn())
            return false;
    }
    if (recIds.isEmpty() && currentIndex().isValid())
        doomed.append(treeModel->nodeOf(currentIndex()));
    // A branch goes with its root; rows already gone with an earlier root are passed over.
    for (const int node : qAsConst(doomed)) {
        QVector<int> removed;
        treeModel->removeNode(node, &removed);
        if (!forgetNodes(removed))
            return false;
    }
    // Gone from the book: no link or completion offers them any more.
    for (int from = 0; from < deleted.size(); from += treeGoOnEvery) {
        treeModel->forgetRecords(deleted.mid(from, treeGoOnEvery));
        if (from + treeGoOnEvery < deleted.size() && !goOn())
            return false;
    }
    return true;
}

QModelIndex smartTree::placeNewRow(const QModelIndex& parent, int row, const QString& text, const QIcon& icon)
{
    const int node = treeModel->insertNode(treeModel->nodeOf(parent), row, text, icon);
    const QModelIndex placed = treeModel->indexOfNode(node);
    if (placed.isValid())
        selectionModel()->setCurrentIndex(placed, QItemSelectionModel::ClearAndSelect);
    return placed;
}

// ---- going to a record ----

bool smartTree::gotoRecord(int recId)
{
    clearSelection();
    QModelIndex index = indexOf(recId);
    // A row without a key hides its branch from the search, as a walk by the keys would.
    for (QModelIndex up = index.parent(); up.isValid() && index.isValid(); up = up.parent()) {
        if (!readKey(up, nullptr, nullptr))
            index = QModelIndex();
    }
    if (!index.isValid())
        return false;
    // The way down is opened here, not left to scrolling, which skips it while an expansion is animated. The
    // view lays out open branches by recursion: deeper down than treeMaxOpenDepth the record is selected in
    // a branch that stays closed.
    QVector<QModelIndex> way;
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
        way.append(up);
    const bool isTooDeep = way.size() > treeMaxOpenDepth;
    // From the lowest row to open up to the top: rows below a closed one are only noted as open.
    for (int i = isTooDeep ? way.size() - treeMaxOpenDepth : 0; i < way.size(); ++i)
        expand(way.at(i));
    if (isTooDeep)
        setItemsExpandable(false);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::SelectCurrent);
    if (isTooDeep)
        setItemsExpandable(true);
    return true;
}

int smartTree::idAboveCurrent() const
{
    return idAbove(currentIndex());
}

int smartTree::idAbove(const QModelIndex& index) const
{
    if (!index.isValid())
        return -1;
    int id = -1;
    if (!readKey(indexAbove(index), &id, nullptr))
        return -1;
    return id;
}

// ---- clicks and branches ----

void smartTree::nodeClicked(QModelIndex index)
{
    if (!services->settings().expandOnClick)
        return;
    if (services->settings().rollUpInactive && index.isValid())
        collapseOtherBranches(index);
    if (index.isValid())
        expand(index);
}

// Only rows that may be expanded need collapsing; the view reports every expansion, so this looks at those
// few rather than at every row of the book. The row's own ancestors keep their state, and so do its own
// descendants when it stands below the top level.
void smartTree::collapseOtherBranches(const QModelIndex& index)
{
    const int item = treeModel->nodeOf(index);
    if (item == treeNoNode)
        return;
    int top = item;
    while (treeModel->parentNode(top) != treeNoNode)
        top = treeModel->parentNode(top);
    const int parent = treeModel->parentNode(item);
    const auto isBelow = [this](int ancestor, int node) {
        for (int up = treeModel->parentNode(node); up != treeNoNode; up = treeModel->parentNode(up)) {
            if (up == ancestor)
                return true;
        }
        return false;
    };
    QVector<int> toCollapse;
    for (const int expanded : qAsConst(expandedNodes)) {
        int expandedTop = expanded;
        while (treeModel->parentNode(expandedTop) != treeNoNode)
            expandedTop = treeModel->parentNode(expandedTop);
        bool isCollapsed = expandedTop != top;
        if (!isCollapsed && parent != treeNoNode)
            isCollapsed = expanded != item && isBelow(parent, expanded) && !isBelow(item, expanded);
        else if (!isCollapsed)
            isCollapsed = isBelow(item, expanded);
        if (isCollapsed)
            toCollapse.append(expanded);
    }
    for (const int node : qAsConst(toCollapse))
        collapse(treeModel->indexOfNode(node));
}

// ---- answers and results ----

void smartTree::response(int code, QString answer)
{
    response(BookAnswer(code, answer));
}

void smartTree::response(const BookAnswer& answer)
{
    if (answer.code() == treeAddCode)
        addAnswer(answer.object());
    else if (answer.code() == treeMoveCode)
        moveAnswer(answer.object());
}

void smartTree::addAnswer(const QJsonObject& object)
{
    const int recId = object.value(QLatin1String("recId")).toInt(-1);
    const int placed = pendingNewNodes.isEmpty() ? treeNoNode : pendingNewNodes.takeFirst();
    // A refused add, or one without a record, leaves no row behind that could pass for a record.
    if (object.value(QLatin1String("status")).toInt() == treeRefusedStatus || recId <= 0) {
        QVector<int> removed;
        treeModel->removeNode(placed, &removed);
        forgetNodes(removed);
        return;
    }
    recordInfo record;
    record.id = recId;
    record.parId = object.value(QLatin1String("parId")).toInt(-1);
    record.sequence = object.value(QLatin1String("seq")).toInt(-1);
    record.value = object.value(QLatin1String("keyText")).toString();
    record.name = object.value(QLatin1String("header")).toString();
    record.color = object.value(QLatin1String("color")).toString();
    treeModel->setRecord(recId, record);
    if (!treeModel->isAlive(placed))
        return;
    treeModel->setKey(placed, recId, record.sequence);
    // Selected again, so that the form loads the record the row now names.
    const QModelIndex index = treeModel->indexOfNode(placed);
    if (index == currentIndex()) {
        selectionModel()->select(index, QItemSelectionModel::Deselect);
        selectionModel()->select(index, QItemSelectionModel::Select);
    }
}

void smartTree::forgetNewRow()
{
    if (pendingNewNodes.isEmpty())
        return;
    QVector<int> removed;
    treeModel->removeNode(pendingNewNodes.takeFirst(), &removed);
    forgetNodes(removed);
}

void smartTree::moveAnswer(const QJsonObject& object)
{
    if (object.value(QLatin1String("status")).toInt() == treeRefusedStatus)
        return;
    const QJsonObject data = object.value(QLatin1String("data")).toObject();
    const int movedId = data.value(QLatin1String("id")).toInt(0);
    const int newSequence = data.value(QLatin1String("updateSeq")).toInt(0);
    const int newParent = data.value(QLatin1String("parentId")).toInt(0);
    const QJsonObject renumbered = data.value(QLatin1String("hashIdSeq")).toObject();
    for (auto it = renumbered.constBegin(); it != renumbered.constEnd(); ++it) {
        const int id = it.key().toInt();
        if (!treeModel->hasRecord(id))
            continue;
        recordInfo record = treeModel->recordOf(id);
        if (id == movedId) {
            record.parId = newParent;
            record.sequence = newSequence;
        } else {
            record.sequence = it.value().toInt();
        }
        treeModel->setRecord(id, record);
        const int node = treeModel->nodeOfRecord(id);
        if (node != treeNoNode)
            treeModel->setKey(node, id, record.sequence);
    }
}

void smartTree::setRecordHidden(int recId, bool hidden)
{
    if (recId == -1)
        return;
    treeModel->setHidden(treeModel->nodeOfRecord(recId), hidden);
    recordInfo record = treeModel->recordOf(recId);
    record.del = hidden;
    treeModel->setRecord(recId, record);
}

bool smartTree::renameCurrent(int recId, QString keyText)
{
    recordInfo record = treeModel->recordOf(recId);
    record.value = keyText;
    treeModel->setRecord(recId, record);
    const int node = treeModel->nodeOfRecord(recId);
    if (node == treeNoNode)
        return false;
    treeModel->setText(node, keyText);
    return true;
}

bool smartTree::setKeyProperties(int recId, QHash<QString, QString> props)
{
    recordInfo record = treeModel->recordOf(recId);
    if (props.contains(QStringLiteral("name")))
        record.name = props.value(QStringLiteral("name"));
    if (props.contains(QStringLiteral("color")))
        record.color = props.value(QStringLiteral("color"));
    treeModel->setRecord(recId, record);
    return true;
}

recordInfo smartTree::recordInfoOf(int recId) const
{
    return treeModel->recordOf(recId);
}

QStringList smartTree::keyTextsOf(QStringList ids) const
{
    QStringList texts;
    texts.reserve(ids.size());
    for (const QString& id : qAsConst(ids))
        texts.append(treeModel->recordOf(id.toInt()).value);
    return texts;
}
