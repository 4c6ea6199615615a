#pragma once
// Only for tests that link the shell. The rows of a panel's one-column record table as "key text=record id",
// top to bottom.
#include <QStringList>
#include <QTableWidget>

inline QStringList tableRows(const QTableWidget* table)
{
    QStringList rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem* item = table->item(row, 0);
        rows << (item ? item->text() + QLatin1Char('=') + item->data(Qt::UserRole).toString() : QStringLiteral("?"));
    }
    return rows;
}
