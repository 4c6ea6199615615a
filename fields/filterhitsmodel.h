#pragma once
#include "bookstore/filterhits.h"
#include <QAbstractTableModel>
#include <QHash>
#include <QString>

// The filter panel's list of hits: one column, a row a hit, its text the record's key text and its user-role
// data the record id, in the answer's order. The rows are read from the hits as the view paints them, so a list
// of a million hits costs what the hits do and no item of its own.
class FilterHitsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit FilterHitsModel(QObject* parent = nullptr);

    // The list shows these hits from now on, none selected.
    void setHits(FilterHits hits);
    void clear();
    // The record of a row; -1 for an invalid index.
    int recordId(const QModelIndex& index) const;
    // Gives every row of the record the new key text; the number of rows renamed.
    int rename(int recId, const QString& keyText);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    FilterHits hits;
    // Key texts saved since the hits came, by row.
    QHash<int, QString> renamed;
};
