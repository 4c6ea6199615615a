#include "recordlayout.h"
#include "requestpayload.h"
#include <QCryptographicHash>
#include <QStringList>
#include <QVector>
#include <algorithm>
#include <tuple>

namespace RecordLayout {

QString of(const QString& recordText)
{
    struct Field
    {
        QString type;
        QString sequence;
        QString name;
    };
    QVector<Field> fields;
    for (const QString& row : recordText.split(RequestPayload::rowSeparator, Qt::SkipEmptyParts)) {
        const QStringList cells = row.split(RequestPayload::itemSeparator, Qt::SkipEmptyParts);
        if (cells.isEmpty())
            continue;
        Field field { cells.first(), QString(), QString() };
        for (int i = 1; i < cells.size(); ++i) {
            const QChar key = cells.at(i).at(0);
            if (key == QLatin1Char('0'))
                field.sequence = cells.at(i).mid(1);
            else if (key == QLatin1Char('1'))
                field.name = cells.at(i).mid(1);
        }
        fields << field;
    }
    // Rows of one type come in the order the table is read, which a rewrite of the book may change.
    std::sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) {
        return std::tie(a.sequence, a.type, a.name) < std::tie(b.sequence, b.type, b.name);
    });
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const Field& field : qAsConst(fields)) {
        // Each part with its length, so that no header name can pass for another split of the same characters.
        for (const QString& part : { field.sequence, field.type, field.name }) {
            const QByteArray bytes = part.toUtf8();
            hash.addData(QByteArray::number(bytes.size()) + ':');
            hash.addData(bytes);
        }
    }
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace RecordLayout
