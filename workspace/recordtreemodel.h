#pragma once
#include "recordinfo.h"
#include "shell/displaytexts.h"
#include <QAbstractItemModel>
#include <QFont>
#include <QHash>
#include <QIcon>
#include <QMultiMap>
#include <QStringList>
#include <QStringRef>
#include <QVector>
#include <functional>

// The records of the open book as the rows of the record tree. One column; a row shows its record's key text
// (display role), carries the item key "id:sequence" (user role) and, for a hidden record, dark grey (foreground)
// and italics (font). A row placed by a drop before the book has answered has a text and an icon but no key.
//
// Rows live in one array and are named by their place in it (a model index's internal id), which stays
// theirs until the next load: removing a row only marks it gone. Beside the rows the model keeps the
// description of every record of the last tree answer, also of records that have no row.
class RecordTreeModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    static constexpr int noNode = -1;
    // A row shows no more of its key text than this (shownKeyText); the edit role gives the whole text.
    static constexpr int shownKeyChars = ::shownKeyChars;

    explicit RecordTreeModel(QObject* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Display, decoration and the user role's item key (read as "id:sequence"; anything else clears it).
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    // With the item key, so that what a drag carries names its record.
    QMap<int, QVariant> itemData(const QModelIndex& index) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDropActions() const override;
    // Rows without a key, as the view's own drop handling makes them for a dropped toolbox row.
    bool insertRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

    // Replaces everything with the rows of a tree answer. Rows whose cell count differs from columnCount
    // (or is below seven) or whose id, parent id or sequence is not a number are passed over; every other
    // row is a record. A record gets a row when its chain of parents reaches the top level.
    void load(int columnCount, const QVector<QStringRef>& rows);
    // The records as the executor of this process hands them over, taken as they are.
    // The view shows the rows it had until the new ones stand, the work reporting meanwhile; false when the model
    // was deleted inside a report (nothing of it may be touched then).
    bool load(QVector<recordInfo>&& rows);
    // Building a big book's rows takes long: `report` is called between the pieces of it, so that the window goes
    // on. It must not reach the model.
    void setWorkReport(std::function<void()> report) { workReport = std::move(report); }

    // Nodes: a row's place in the array.
    int nodeOf(const QModelIndex& index) const;
    int nodeOfRecord(int recId) const;
    QModelIndex indexOfNode(int node) const;
    int parentNode(int node) const;
    bool isAlive(int node) const;
    bool hasKey(int node) const;
    int keyId(int node) const;
    int keySequence(int node) const;
    void setKey(int node, int id, int sequence);
    void setText(int node, const QString& text);
    void setHidden(int node, bool hidden);
    // A row without a key at row of parentNode (noNode: the top level); its node.
    int insertNode(int parentNode, int row, const QString& text, const QIcon& icon);
    // Removes the node's row with its branch; the removed nodes are handed to `removed` when given.
    void removeNode(int node, QVector<int>* removed = nullptr);
    // Moves the node's row with its branch to row of newParentNode (noNode: the top level), counted before
    // the move; false for a place inside its own branch.
    bool moveNode(int node, int newParentNode, int row);

    // Records.
    bool hasRecord(int recId) const;
    recordInfo recordOf(int recId) const;
    // Stores the description under recId (a default description keeps its own id -1).
    void setRecord(int recId, const recordInfo& record);
    // The book deleted these records: their descriptions go, so that nothing offers them any more.
    void forgetRecords(const QVector<int>& recIds);
    int recordCount() const { return records.size() - forgottenCount; }
    // The key texts of every record of the last tree answer, in the answer's order.
    QStringList keyTexts() const;
    // The records whose key text holds text, ignoring case: key text to record id, in key-text order; one
    // text may stand for several records. What a link field offers.
    QMultiMap<QString, int> recordsWhoseKeyContains(const QString& text) const;

private:
    static constexpr int noRecord = -1;
    // The id of a place in records whose record the book deleted: no record has it.
    static constexpr int forgottenId = 0;
    struct Node
    {
        // The row's text: the key text of the record at textRecord in records, or its own when that is noRecord
        // (a row placed by a drop, or given a text of its own). The members are ordered so that none needs padding:
        // a big book has a node for every record.
        QString text;
        QIcon icon;
        QVector<int> children;
        int textRecord = noRecord;
        int parent = noNode;
        int row = 0;
        int id = 0;
        int sequence = 0;
        bool hasKey = false;
        bool hidden = false;
        bool isAlive = true;
    };

    const QVector<int>& childrenOf(int node) const;
    QVector<int>& childrenOf(int node);
    void renumber(QVector<int>& children, int from);
    void readRows(int columnCount, const QVector<QStringRef>& rows);
    // report says whether the work goes on.
    static bool buildNodes(const QVector<recordInfo>& records, QVector<Node>& nodes, QVector<int>& topNodes,
        QVector<int>& nodeOfRecordAt, const std::function<bool()>& report);
    // Whether the model outlived its report.
    bool reportWork();
    // The record's place in records, -1 when it has none.
    int recordAt(int recId) const;
    const QString& textOf(const Node& node) const;

    // Record id to its place in records plus one (0: none). A book's ids lie close to its count of records: those
    // are looked up in an array, which a big book fills without an allocation for each record; the others, as a
    // damaged answer may have them, by hash.
    class RecordPlaces
    {
    public:
        // Ids from 0 to highestId take the array.
        void clear(int highestId = -1);
        int value(int recId) const;
        int& slot(int recId);
        void remove(int recId);
        void swap(RecordPlaces& other);

    private:
        QVector<int> dense;
        QHash<int, int> sparse;
    };

    QVector<Node> nodes;
    QVector<int> topNodes;
    QVector<recordInfo> records;
    // Each record's node (noNode when it has no row).
    RecordPlaces recordIndex;
    QVector<int> nodeOfRecordAt;
    int forgottenCount = 0;
    QFont hiddenFont;
    std::function<void()> workReport;
};
