/*
 * Serves filter hits to a view straight from the held FilterHits, with newer key texts laid over
 * them by row number. setHits() replaces the hits and drops that overlay within one model reset.
 * rename() adds to the overlay and announces each changed row, and data() prefers it to the hit's
 * own text.
 */
#include "filterhitsmodel.h"
#include "shell/displaytexts.h"
#include <QModelIndex>
#include <QVariant>
#include <utility>

FilterHitsModel::FilterHitsModel(QObject* parent) : QAbstractTableModel(parent) { }

void FilterHitsModel::setHits(FilterHits hits)
{
    beginResetModel();
    this->hits = std::move(hits);
    // The keys are rows of the previous hits; left in place, they would put old texts on unrelated
    // records.
    renamed.clear();
    endResetModel();
}

void FilterHitsModel::clear()
{
    setHits(FilterHits());
}

int FilterHitsModel::recordId(const QModelIndex& index) const
{
    return index.isValid() && index.model() == this && index.row() < hits.size() ? hits.id(index.row()) : -1;
}

int FilterHitsModel::rename(int recId, const QString& keyText)
{
    int count = 0;
    for (int row = 0; row < hits.size(); ++row) {
        // The scan goes on past a match: with ids 7, 3, 7, renaming 7 changes rows 0 and 2 and
        // returns 2.
        if (hits.id(row) != recId)
            continue;
        renamed.insert(row, keyText);
        const QModelIndex changed = index(row, 0);
        emit dataChanged(changed, changed, { Qt::DisplayRole, Qt::EditRole });
        ++count;
    }
    return count;
}

int FilterHitsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : hits.size();
}

int FilterHitsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant FilterHitsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= hits.size() || index.column() != 0)
        return QVariant();
    const int row = index.row();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: {
        const auto found = renamed.constFind(row);
        const QString text = found != renamed.constEnd() ? *found : hits.text(row);
        // Only the display role goes through shownKeyText(); the edit role gives the key text
        // unchanged.
        return role == Qt::DisplayRole ? shownKeyText(text) : text;
    }
    case Qt::UserRole:
        return hits.id(row);
    default:
        return QVariant();
    }
}
