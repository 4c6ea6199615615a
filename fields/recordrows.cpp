/*
 * Updates the shown key text of a record wherever a table lists it.
 */
#include "recordrows.h"
#include "shell/displaytexts.h"
#include <QTableWidget>

namespace RecordRows {

int rename(QTableWidget* table, int recId, const QString& keyText)
{
    int renamed = 0;
    for (int row = 0; row < table->rowCount(); ++row) {
        QTableWidgetItem* item = table->item(row, 0);
        // A cell that was never filled has no item. The search goes on after a match.
        if (item && item->data(Qt::UserRole).toInt() == recId) {
            item->setText(shownKeyText(keyText));
            ++renamed;
        }
    }
    return renamed;
}

} // namespace RecordRows
