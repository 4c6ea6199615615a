/*
 * Joins the records into one row text, then hands it to BookFormat::hashToJson with the column
 * names, filter types and bookmarks, each under its own key.
 */
#include "treerows.h"
#include "bookformat.h"
#include "requestpayload.h"
#include <QHash>

namespace {
// Names the cells in the order answerText() writes them, so a change here needs the same change
// there.
const QString treeRowsColumns = QStringLiteral("id,parId,sequence,value,del,name,color");
} // namespace

QString TreeRows::answerText() const
{
    QString rows;
    for (const TreeRecord& record : records) {
        // A row holds at least its numbers, so empty text means the first record; no records leave
        // "tree" empty.
        if (!rows.isEmpty())
            rows += RequestPayload::rowSeparator;
        rows += QString::number(record.id) + RequestPayload::itemSeparator + QString::number(record.parId)
            + RequestPayload::itemSeparator + QString::number(record.sequence) + RequestPayload::itemSeparator
            + record.value + RequestPayload::itemSeparator + QString::number(record.del ? 1 : 0)
            + RequestPayload::itemSeparator + record.name + RequestPayload::itemSeparator + record.color;
    }
    return answerText(rows, filterTypes, bookmarks);
}

QString TreeRows::answerText(const QString& rowsText, const QString& filterTypes, const QString& bookmarks)
{
    QHash<QString, QString> answer;
    answer.insert(QStringLiteral("columns"), treeRowsColumns);
    answer.insert(QStringLiteral("tree"), rowsText);
    answer.insert(QStringLiteral("filterTypes"), filterTypes);
    answer.insert(QStringLiteral("bookmarks"), bookmarks);
    return BookFormat::hashToJson(answer);
}
