#include "recordtreemodel.h"
#include "storage/textlookup.h"
#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <algorithm>
#include <memory>

namespace {
// The tree answer's cells, by position.
enum ModelCell { CellId, CellParId, CellSequence, CellValue, CellDel, CellName, CellColor, ModelCellCount };
const QString modelCellSeparator = QStringLiteral("||,");
const QChar modelKeySeparator = QLatin1Char(':');
constexpr int modelTopLevel = 0;
// Records built between two reports of the work: a few milliseconds of it.
constexpr int modelReportEvery = 16384;
// Ids up to this many times the count of records are counted or looked up in an array.
constexpr qint64 modelDenseIdsPerRecord = 4;

// The place of one record among the records the answer gave, with what its row needs: building the rows reads
// these in order rather than the records at random.
struct ModelPlace
{
    int parId;
    int sequence;
    int id;
    int record;
    bool del;
};

bool modelPlaceBefore(const ModelPlace& a, const ModelPlace& b)
{
    if (a.parId != b.parId)
        return a.parId < b.parId;
    if (a.sequence != b.sequence)
        return a.sequence < b.sequence;
    return a.id < b.id;
}

// Sorts the places by parent, sequence and id. One sort of a big book's places would hold the window for long:
// they are grouped by parent in two counting passes (a book's ids lie close to its count of records), and each
// parent's few children then sorted on their own, `goesOn` told of the places done (false: the work stops).
// Parent ids that are not those of a book take one sort.
// `runEnds` gets, when the counting passes ran, where each parent's run of places ends, by parent id (the run of
// parent p starts where that of p - 1 ends); it stays empty after the one sort.
template<typename GoesOn> bool sortPlaces(QVector<ModelPlace>& places, const GoesOn& goesOn, QVector<int>* runEnds)
{
    int highestParent = 0;
    bool isCountable = true;
    for (const ModelPlace& place : qAsConst(places)) {
        isCountable = isCountable && place.parId >= 0;
        highestParent = qMax(highestParent, place.parId);
    }
    if (!isCountable || qint64(highestParent) > modelDenseIdsPerRecord * qint64(places.size()) + modelReportEvery) {
        std::sort(places.begin(), places.end(), modelPlaceBefore);
        return true;
    }
    QVector<int> nextAt(highestParent + 2, 0);
    for (const ModelPlace& place : qAsConst(places))
        ++nextAt[place.parId + 1];
    for (int i = 1; i < nextAt.size(); ++i)
        nextAt[i] += nextAt.at(i - 1);
    // Told at once: the passes so far took a while on a big book, and the grouping's memory is not filled ahead
    // (every place is written below), so that touching its pages for the first time falls between the reports.
    if (!goesOn(0))
        return false;
    const std::unique_ptr<ModelPlace[]> grouped(new ModelPlace[size_t(places.size())]);
    for (int i = 0; i < places.size(); ++i) {
        grouped[size_t(nextAt[places.at(i).parId]++)] = places.at(i);
        if (!goesOn(i + 1))
            return false;
    }
    std::copy(grouped.get(), grouped.get() + places.size(), places.begin());
    runEnds->swap(nextAt);
    for (int from = 0; from < places.size();) {
        int to = from + 1;
        while (to < places.size() && places.at(to).parId == places.at(from).parId)
            ++to;
        std::sort(places.begin() + from, places.begin() + to, modelPlaceBefore);
        // Told once for each stretch of places passed.
        if (from / modelReportEvery != to / modelReportEvery && !goesOn((to / modelReportEvery) * modelReportEvery))
            return false;
        from = to;
    }
    return true;
}

// Splits a row at "||," into at most `limit` + 1 cells without allocating; the count of cells found. One pass
// over the characters: this runs for every record of the book.
int modelSplitCells(const QStringRef& row, QStringRef* cells, int limit)
{
    const QChar* text = row.unicode();
    const int size = row.size();
    const QChar bar = modelCellSeparator.at(0);
    const QChar comma = modelCellSeparator.at(2);
    int count = 0;
    int start = 0;
    for (int i = 0; i + 2 < size;) {
        if (text[i] == bar && text[i + 1] == bar && text[i + 2] == comma) {
            cells[count++] = row.mid(start, i - start);
            if (count > limit)
                return count;
            i += modelCellSeparator.size();
            start = i;
        } else {
            ++i;
        }
    }
    cells[count++] = row.mid(start);
    return count;
}

QString modelKey(int id, int sequence)
{
    return QString::number(id) + modelKeySeparator + QString::number(sequence);
}
} // namespace

RecordTreeModel::RecordTreeModel(QObject* parent) : QAbstractItemModel(parent)
{
    hiddenFont.setItalic(true);
}

// ---- the item model ----

const QVector<int>& RecordTreeModel::childrenOf(int node) const
{
    return node == noNode ? topNodes : nodes.at(node).children;
}

QVector<int>& RecordTreeModel::childrenOf(int node)
{
    return node == noNode ? topNodes : nodes[node].children;
}

QModelIndex RecordTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0 || (parent.isValid() && parent.column() != 0))
        return QModelIndex();
    const QVector<int>& children = childrenOf(nodeOf(parent));
    if (row >= children.size())
        return QModelIndex();
    return createIndex(row, 0, quintptr(children.at(row)));
}

QModelIndex RecordTreeModel::parent(const QModelIndex& child) const
{
    const int node = nodeOf(child);
    if (node == noNode)
        return QModelIndex();
    return indexOfNode(nodes.at(node).parent);
}

int RecordTreeModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return childrenOf(nodeOf(parent)).size();
}

int RecordTreeModel::columnCount(const QModelIndex& parent) const
{
    Q_UNUSED(parent)
    return 1;
}

bool RecordTreeModel::hasChildren(const QModelIndex& parent) const
{
    return rowCount(parent) > 0;
}

QVariant RecordTreeModel::data(const QModelIndex& index, int role) const
{
    const int node = nodeOf(index);
    if (node == noNode)
        return QVariant();
    const Node& n = nodes.at(node);
    const QString& text = textOf(n);
    switch (role) {
    case Qt::DisplayRole:
        return shownKeyText(text);
    case Qt::EditRole:
        return text;
    case Qt::DecorationRole:
        return n.icon.isNull() ? QVariant() : QVariant(n.icon);
    case Qt::UserRole:
        return n.hasKey ? QVariant(modelKey(n.id, n.sequence)) : QVariant();
    case Qt::ForegroundRole:
        return n.hidden ? QVariant(QColor(Qt::darkGray)) : QVariant();
    case Qt::FontRole:
        return n.hidden ? QVariant(hiddenFont) : QVariant();
    // Grey italics say nothing to a screen reader.
    case Qt::AccessibleTextRole:
        return n.hidden ? QVariant(TextLookup::tr(QStringLiteral("%1 (hidden record)")).arg(text)) : QVariant();
    case Qt::AccessibleDescriptionRole:
        return n.hidden ? QVariant(TextLookup::tr(QStringLiteral("Hidden record"))) : QVariant();
    default:
        return QVariant();
    }
}

bool RecordTreeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    const int node = nodeOf(index);
    if (node == noNode)
        return false;
    Node& n = nodes[node];
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        n.text = value.toString();
        n.textRecord = noRecord;
    } else if (role == Qt::DecorationRole) {
        n.icon = value.canConvert<QIcon>() ? value.value<QIcon>() : QIcon(value.value<QPixmap>());
    } else if (role == Qt::UserRole) {
        const QString key = value.toString();
        const QVector<QStringRef> parts = key.splitRef(modelKeySeparator);
        bool isId = false;
        bool isSequence = false;
        const int id = parts.size() == 2 ? parts.at(0).toInt(&isId) : 0;
        const int sequence = parts.size() == 2 ? parts.at(1).toInt(&isSequence) : 0;
        if (isId && isSequence) {
            setKey(node, id, sequence);
            return true;
        }
        n.hasKey = false;
    } else {
        return false;
    }
    emit dataChanged(index, index, { role });
    return true;
}

QMap<int, QVariant> RecordTreeModel::itemData(const QModelIndex& index) const
{
    QMap<int, QVariant> roles = QAbstractItemModel::itemData(index);
    const QVariant key = data(index, Qt::UserRole);
    if (key.isValid())
        roles.insert(Qt::UserRole, key);
    return roles;
}

Qt::ItemFlags RecordTreeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}

Qt::DropActions RecordTreeModel::supportedDropActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

bool RecordTreeModel::insertRows(int row, int count, const QModelIndex& parent)
{
    const int parentAt = nodeOf(parent);
    if (row < 0 || count <= 0 || row > childrenOf(parentAt).size())
        return false;
    for (int i = 0; i < count; ++i)
        insertNode(parentAt, row + i, QString(), QIcon());
    return true;
}

bool RecordTreeModel::removeRows(int row, int count, const QModelIndex& parent)
{
    const int parentAt = nodeOf(parent);
    if (row < 0 || count <= 0 || row + count > childrenOf(parentAt).size())
        return false;
    for (int i = count - 1; i >= 0; --i)
        removeNode(childrenOf(parentAt).at(row + i));
    return true;
}

// ---- loading ----

void RecordTreeModel::load(int columnCount, const QVector<QStringRef>& rows)
{
    beginResetModel();
    nodes.clear();
    topNodes.clear();
    records.clear();
    forgottenCount = 0;
    recordIndex.clear(rows.size());
    nodeOfRecordAt.clear();
    readRows(columnCount, rows);
    buildNodes(records, nodes, topNodes, nodeOfRecordAt, nullptr);
    endResetModel();
}

bool RecordTreeModel::load(QVector<recordInfo>&& rows)
{
    // Built aside, so that what the window paints while the work goes on is the model as it was.
    const std::function<bool()> report = [this] { return reportWork(); };
    int highestId = -1;
    for (const recordInfo& row : qAsConst(rows))
        highestId = qMax(highestId, row.id);
    RecordPlaces newIndex;
    newIndex.clear(
        qint64(highestId) <= modelDenseIdsPerRecord * qint64(rows.size()) + modelReportEvery ? highestId : -1);
    // An id the book holds twice (it cannot, as its key) is found at its last row.
    for (int i = 0; i < rows.size(); ++i) {
        newIndex.slot(rows.at(i).id) = i + 1;
        if ((i + 1) % modelReportEvery == 0 && !reportWork())
            return false;
    }
    QVector<Node> newNodes;
    QVector<int> newTopNodes;
    QVector<int> newNodeOfRecordAt(rows.size(), noNode);
    if (!buildNodes(rows, newNodes, newTopNodes, newNodeOfRecordAt, report))
        return false;

    beginResetModel();
    nodes.swap(newNodes);
    topNodes.swap(newTopNodes);
    recordIndex.swap(newIndex);
    records.swap(rows);
    nodeOfRecordAt.swap(newNodeOfRecordAt);
    forgottenCount = 0;
    endResetModel();
    return true;
}

bool RecordTreeModel::reportWork()
{
    if (!workReport)
        return true;
    const QPointer<RecordTreeModel> self(this);
    // A copy, since the report may delete this model and with it the function that is running.
    const std::function<void()> report = workReport;
    report();
    return !self.isNull();
}

void RecordTreeModel::readRows(int columnCount, const QVector<QStringRef>& rows)
{
    records.reserve(rows.size());
    nodeOfRecordAt.reserve(rows.size());
    // Header names and colours repeat across a book: one shared text each.
    QHash<QStringRef, QString> sharedTexts;
    const auto shared = [&sharedTexts](const QStringRef& cell) {
        auto found = sharedTexts.constFind(cell);
        if (found == sharedTexts.constEnd())
            found = sharedTexts.insert(cell, cell.toString());
        return found.value();
    };
    if (columnCount < ModelCellCount)
        return;
    QVector<QStringRef> cells(columnCount + 1);
    for (const QStringRef& row : rows) {
        if (modelSplitCells(row, cells.data(), columnCount) != columnCount)
            continue;
        bool isId = false;
        bool isParent = false;
        bool isSequence = false;
        recordInfo record;
        record.id = cells.at(CellId).toInt(&isId);
        record.parId = cells.at(CellParId).toInt(&isParent);
        record.sequence = cells.at(CellSequence).toInt(&isSequence);
        if (!isId || !isParent || !isSequence)
            continue;
        record.value = cells.at(CellValue).toString();
        record.del = cells.at(CellDel).toInt() != 0;
        record.name = shared(cells.at(CellName));
        record.color = shared(cells.at(CellColor));
        setRecord(record.id, record);
    }
}

// Builds from the top level down without recursion, so that neither a deep branch nor a damaged one (a
// record that is its own parent, a loop of parents, a missing parent) can take the stack: a record gets a row
// only when its chain of parents reaches the top level, and each record is reached at most once.
bool RecordTreeModel::buildNodes(const QVector<recordInfo>& records, QVector<Node>& nodes, QVector<int>& topNodes,
    QVector<int>& nodeOfRecordAt, const std::function<bool()>& report)
{
    // Reports once every so many done, and at 0 at once (between passes).
    const auto goesOn = [&report](int done) { return !report || done % modelReportEvery != 0 || report(); };
    QVector<ModelPlace> places;
    places.reserve(records.size());
    for (int i = 0; i < records.size(); ++i) {
        const recordInfo& record = records.at(i);
        // Record ids are positive in a book; 0 stands for the top level itself.
        if (record.id > 0 && record.parId != record.id)
            places.append({ record.parId, record.sequence, record.id, i, record.del });
        if (!goesOn(i + 1))
            return false;
    }
    QVector<int> runEnds;
    if (!sortPlaces(places, goesOn, &runEnds))
        return false;
    // A parent's children are one run of the sorted places: looked up by its id where the counting passes gave
    // the runs, as a search for every record costs more than the rest of the building.
    const auto childRun = [&places, &runEnds](int parentId, int* first, int* end) {
        if (!runEnds.isEmpty()) {
            if (parentId < 0 || parentId + 1 >= runEnds.size()) {
                *first = *end = 0;
                return;
            }
            *first = parentId == 0 ? 0 : runEnds.at(parentId - 1);
            *end = runEnds.at(parentId);
            return;
        }
        *first = int(std::lower_bound(places.cbegin(), places.cend(), parentId, [](const ModelPlace& place, int id) {
            return place.parId < id;
        }) - places.cbegin());
        *end = *first;
        while (*end < places.size() && places.at(*end).parId == parentId)
            ++*end;
    };

    nodes.reserve(records.size());
    struct Pending
    {
        int parentId;
        int parentNode;
    };
    QVector<Pending> stack { { modelTopLevel, noNode } };
    while (!stack.isEmpty()) {
        const Pending next = stack.takeLast();
        int first = 0;
        int end = 0;
        childRun(next.parentId, &first, &end);
        // Siblings take neighbouring places in the array.
        const int firstNode = nodes.size();
        for (int i = first; i < end; ++i) {
            const ModelPlace& place = places.at(i);
            Node node;
            // The record's own key text, not a copy: a copy touches every record's text once more.
            node.textRecord = place.record;
            node.parent = next.parentNode;
            node.row = i - first;
            node.id = place.id;
            node.sequence = place.sequence;
            node.hasKey = true;
            node.hidden = place.del;
            nodes.append(std::move(node));
            nodeOfRecordAt[place.record] = firstNode + (i - first);
            if (!goesOn(nodes.size()))
                return false;
        }
        QVector<int>& children = next.parentNode == noNode ? topNodes : nodes[next.parentNode].children;
        children.resize(end - first);
        for (int k = 0; k < children.size(); ++k)
            children[k] = firstNode + k;
        // Pushed last to first, so that the branches are visited in their order.
        for (int k = end - first - 1; k >= 0; --k)
            stack.append({ nodes.at(firstNode + k).id, firstNode + k });
    }
    return true;
}

// ---- nodes ----

int RecordTreeModel::nodeOf(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != this)
        return noNode;
    const int node = int(index.internalId());
    return node >= 0 && node < nodes.size() ? node : noNode;
}

int RecordTreeModel::nodeOfRecord(int recId) const
{
    const int at = recordAt(recId);
    if (at < 0)
        return noNode;
    const int node = nodeOfRecordAt.at(at);
    return node != noNode && nodes.at(node).isAlive ? node : noNode;
}

QModelIndex RecordTreeModel::indexOfNode(int node) const
{
    if (node < 0 || node >= nodes.size() || !nodes.at(node).isAlive)
        return QModelIndex();
    return createIndex(nodes.at(node).row, 0, quintptr(node));
}

int RecordTreeModel::parentNode(int node) const
{
    return node >= 0 && node < nodes.size() ? nodes.at(node).parent : noNode;
}

bool RecordTreeModel::isAlive(int node) const
{
    return node >= 0 && node < nodes.size() && nodes.at(node).isAlive;
}

bool RecordTreeModel::hasKey(int node) const
{
    return isAlive(node) && nodes.at(node).hasKey;
}

int RecordTreeModel::keyId(int node) const
{
    return hasKey(node) ? nodes.at(node).id : 0;
}

int RecordTreeModel::keySequence(int node) const
{
    return hasKey(node) ? nodes.at(node).sequence : 0;
}

void RecordTreeModel::setKey(int node, int id, int sequence)
{
    if (!isAlive(node))
        return;
    Node& n = nodes[node];
    n.hasKey = true;
    n.id = id;
    n.sequence = sequence;
    const int recordPlace = recordAt(id);
    if (recordPlace >= 0)
        nodeOfRecordAt[recordPlace] = node;
    const QModelIndex at = indexOfNode(node);
    emit dataChanged(at, at, { Qt::UserRole });
}

void RecordTreeModel::setText(int node, const QString& text)
{
    if (!isAlive(node))
        return;
    nodes[node].text = text;
    nodes[node].textRecord = noRecord;
    const QModelIndex at = indexOfNode(node);
    emit dataChanged(at, at, { Qt::DisplayRole });
}

void RecordTreeModel::setHidden(int node, bool hidden)
{
    if (!isAlive(node))
        return;
    nodes[node].hidden = hidden;
    const QModelIndex at = indexOfNode(node);
    emit dataChanged(at, at, { Qt::ForegroundRole, Qt::FontRole });
}

void RecordTreeModel::renumber(QVector<int>& children, int from)
{
    for (int row = from; row < children.size(); ++row)
        nodes[children.at(row)].row = row;
}

int RecordTreeModel::insertNode(int parentNode, int row, const QString& text, const QIcon& icon)
{
    if (parentNode != noNode && !isAlive(parentNode))
        return noNode;
    const int count = childrenOf(parentNode).size();
    row = qBound(0, row, count);
    beginInsertRows(indexOfNode(parentNode), row, row);
    Node node;
    node.text = text;
    node.icon = icon;
    node.parent = parentNode;
    nodes.append(node);
    const int at = nodes.size() - 1;
    QVector<int>& children = childrenOf(parentNode);
    children.insert(row, at);
    renumber(children, row);
    endInsertRows();
    return at;
}

void RecordTreeModel::removeNode(int node, QVector<int>* removed)
{
    if (!isAlive(node))
        return;
    const int parentAt = nodes.at(node).parent;
    const int row = nodes.at(node).row;
    beginRemoveRows(indexOfNode(parentAt), row, row);
    QVector<int>& children = childrenOf(parentAt);
    children.remove(row);
    renumber(children, row);
    QVector<int> branch { node };
    while (!branch.isEmpty()) {
        const int next = branch.takeLast();
        Node& n = nodes[next];
        branch += n.children;
        const int at = n.hasKey ? recordAt(n.id) : -1;
        if (at >= 0 && nodeOfRecordAt.at(at) == next)
            nodeOfRecordAt[at] = noNode;
        n = Node();
        n.isAlive = false;
        if (removed)
            removed->append(next);
    }
    endRemoveRows();
}

bool RecordTreeModel::moveNode(int node, int newParentNode, int row)
{
    if (!isAlive(node) || (newParentNode != noNode && !isAlive(newParentNode)))
        return false;
    for (int up = newParentNode; up != noNode; up = nodes.at(up).parent) {
        if (up == node)
            return false;
    }
    const int oldParent = nodes.at(node).parent;
    const int oldRow = nodes.at(node).row;
    row = qBound(0, row, childrenOf(newParentNode).size());
    if (oldParent == newParentNode && (row == oldRow || row == oldRow + 1))
        return true;
    if (!beginMoveRows(indexOfNode(oldParent), oldRow, oldRow, indexOfNode(newParentNode), row))
        return false;
    childrenOf(oldParent).remove(oldRow);
    renumber(childrenOf(oldParent), oldRow);
    if (oldParent == newParentNode && row > oldRow)
        --row;
    QVector<int>& children = childrenOf(newParentNode);
    children.insert(row, node);
    renumber(children, 0);
    nodes[node].parent = newParentNode;
    endMoveRows();
    return true;
}

// ---- records ----

bool RecordTreeModel::hasRecord(int recId) const
{
    return recordIndex.value(recId) != 0;
}

recordInfo RecordTreeModel::recordOf(int recId) const
{
    const int at = recordAt(recId);
    return at < 0 ? recordInfo() : records.at(at);
}

QStringList RecordTreeModel::keyTexts() const
{
    QStringList texts;
    texts.reserve(records.size());
    for (const recordInfo& record : records) {
        if (record.id != forgottenId)
            texts.append(record.value);
    }
    return texts;
}

void RecordTreeModel::setRecord(int recId, const recordInfo& record)
{
    // One lookup: a new id finds its slot made with 0, which names no place.
    int& slot = recordIndex.slot(recId);
    if (slot != 0) {
        records[slot - 1] = record;
        return;
    }
    records.append(record);
    nodeOfRecordAt.append(noNode);
    slot = records.size();
}

void RecordTreeModel::forgetRecords(const QVector<int>& recIds)
{
    for (const int recId : recIds) {
        const int at = recordAt(recId);
        if (at < 0)
            continue;
        // The place stays, as rows name records by it; the description it held is let go.
        recordIndex.remove(recId);
        records[at] = recordInfo();
        records[at].id = forgottenId;
        nodeOfRecordAt[at] = noNode;
        ++forgottenCount;
    }
}

QMultiMap<QString, int> RecordTreeModel::recordsWhoseKeyContains(const QString& text) const
{
    QMultiMap<QString, int> found;
    if (text.isEmpty())
        return found;
    for (const recordInfo& record : records) {
        // Descriptions stored for ids the tree answer did not hold keep the id -1.
        if (record.id > 0 && record.value.contains(text, Qt::CaseInsensitive))
            found.insert(record.value, record.id);
    }
    return found;
}

const QString& RecordTreeModel::textOf(const Node& node) const
{
    return node.textRecord == noRecord ? node.text : records.at(node.textRecord).value;
}

int RecordTreeModel::recordAt(int recId) const
{
    return recordIndex.value(recId) - 1;
}

void RecordTreeModel::RecordPlaces::clear(int highestId)
{
    dense.fill(0, highestId + 1);
    sparse.clear();
}

int RecordTreeModel::RecordPlaces::value(int recId) const
{
    if (recId >= 0 && recId < dense.size())
        return dense.at(recId);
    return sparse.value(recId, 0);
}

int& RecordTreeModel::RecordPlaces::slot(int recId)
{
    if (recId >= 0 && recId < dense.size())
        return dense[recId];
    return sparse[recId];
}

void RecordTreeModel::RecordPlaces::remove(int recId)
{
    if (recId >= 0 && recId < dense.size())
        dense[recId] = 0;
    else
        sparse.remove(recId);
}

void RecordTreeModel::RecordPlaces::swap(RecordPlaces& other)
{
    dense.swap(other.dense);
    sparse.swap(other.sparse);
}
