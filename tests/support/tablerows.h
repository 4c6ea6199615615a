#pragma once
// Only for tests that link the shell. The rows of a panel's one-column record table as "key text=record id",
// top to bottom, as its view shows them.
#include <QAbstractItemModel>
#include <QStringList>
#include <QTableView>

inline QStringList tableRows(const QTableView* table)
{
    QStringList rows;
    const QAbstractItemModel* model = table->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex cell = model->index(row, 0);
        rows << (cell.data().isValid() ? cell.data().toString() + QLatin1Char('=') + cell.data(Qt::UserRole).toString()
                                       : QStringLiteral("?"));
    }
    return rows;
}
