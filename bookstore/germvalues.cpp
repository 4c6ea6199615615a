// Record field value requests of the executor: reading all fields of a record and saving changed values.
#include "bookdb.h"
#include "germ.h"
#include "recordlayout.h"
#include "requestpayload.h"
#include "rowreader.h"
#include "savepoint.h"
#include "storage/textlookup.h"
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <QVector>

using namespace RequestPayload;

namespace {
// Column prefixes of a row of the record answer, in the order of the columns read.
constexpr char valuesCommonPrefixes[] = "0123";
constexpr char valuesEventPrefixes[] = "0123igfedcba";
} // namespace

QString Germ::getRecord(int recId)
{
    QByteArray rows;
    const QByteArray rowBytes = rowSeparator.toUtf8();
    const QByteArray itemBytes = itemSeparator.toUtf8();
    const QMap<int, QString> tables = bookDb::fieldTables();
    for (auto it = tables.cbegin(); it != tables.cend(); ++it) {
        const bool isEvent = it.key() == Enums::FT_Event;
        const char* prefixes = isEvent ? valuesEventPrefixes : valuesCommonPrefixes;
        const int columnCount = static_cast<int>(qstrlen(prefixes));
        const QByteArray statement = QByteArrayLiteral("SELECT sequence, name, value, color")
            + (isEvent ? QByteArrayLiteral(
                   ", actualUnit, actual, remindInUnit, remindIn, repeat, state, eventTime, eventDate")
                       : QByteArray())
            + QByteArrayLiteral(" FROM \"") + it.value().toUtf8() + QByteArrayLiteral("\" WHERE recId = ?");
        // A statement that cannot be prepared contributes no row, as a table of another layout would.
        RowReader reader(*database, statement.constData());
        reader.bind(1, qint64(recId));
        const QByteArray type = QByteArray::number(it.key());
        while (reader.next()) {
            if (!rows.isEmpty())
                rows += rowBytes;
            rows += type;
            for (int column = 0; column < columnCount; ++column) {
                rows += itemBytes;
                rows += prefixes[column];
                reader.appendText(column, &rows);
            }
        }
    }
    // With the byte count: a value may hold a NUL, at which the plain conversion would cut the record.
    return QString::fromUtf8(rows.constData(), rows.size());
}

void Germ::saveRecord(const QByteArray& data)
{
    const int code = Enums::RC_SaveRecord;
    const QJsonObject request = object(data);
    QString recIdText;
    readText(request.value(QLatin1String("recId")), &recIdText);
    int recId = 0;
    if (!readInt(recIdText, &recId)) {
        respondFailure(code, QStringLiteral("Invalid recId: %1").arg(recIdText));
        return;
    }
    // The layout of the record's fields its user saw; older clients send none.
    const QJsonValue layoutValue = request.value(RecordLayout::saveKey);
    QString layout;
    if (!layoutValue.isUndefined() && !readText(layoutValue, &layout)) {
        respondFailure(code, wrongFormatText());
        return;
    }
    bool writesField = false;

    // Every key is understood before anything is written, so a bad one leaves the record as it was.
    QVector<Write> writes;
    for (auto it = request.constBegin(); it != request.constEnd(); ++it) {
        const QStringList parts = it.key().mid(1).split(QLatin1Char('_'));
        if (parts.size() != 2)
            continue; // "recId" and other keys that name no field
        int sequence = 0;
        int type = 0;
        QString text;
        if (!readInt(parts.at(0), &sequence) || !readInt(parts.at(1), &type) || !readText(it.value(), &text)) {
            respondFailure(code, wrongFormatText());
            return;
        }
        const QString table = sequence == 0 ? QStringLiteral("tMain") : bookDb::fieldTable(type);
        if (table.isEmpty())
            continue;
        const QString target
            = sequence == 0 ? QStringLiteral(" WHERE id = ?") : QStringLiteral(" WHERE recId = ? AND sequence = ?");
        Write write;
        if (type == Enums::FT_Event) {
            bool isObject = false;
            const QJsonObject event = object(text.toUtf8(), &isObject);
            int state = 0;
            if (!isObject || !readInt(event.value(QLatin1String("state")), &state)) {
                respondFailure(code, wrongFormatText());
                return;
            }
            write.statement = QStringLiteral("UPDATE \"") + table
                + QStringLiteral("\" SET value = ?, eventDate = ?, eventTime = ?, state = ?") + target;
            write.values << stringOf(event.value(QLatin1String("value")))
                         << stringOf(event.value(QLatin1String("date"))) << stringOf(event.value(QLatin1String("time")))
                         << state;
        } else {
            write.statement = QStringLiteral("UPDATE \"") + table + QStringLiteral("\" SET value = ?") + target;
            write.values << text;
        }
        write.values << recId;
        if (sequence != 0) {
            write.values << sequence;
            // Another user may have deleted the field, or moved it by a new field above it.
            write.missingError = TextLookup::tr(QStringLiteral("Field not found"));
            writesField = true;
        }
        writes << write;
    }

    Savepoint transaction(*database, QStringLiteral("germ_request"));
    if (!transaction.isOpen()) {
        respondFailure(code, QStringLiteral("Cannot start transaction %1").arg(transaction.error()));
        return;
    }
    // The updates of a record that is gone would change nothing and pass for a save. The key text has a place of
    // its own: only a save of fields is held to the layout its user saw.
    QString refusal;
    bool isChanged = false;
    const bool isHeldToLayout = writesField && !layoutValue.isUndefined();
    if (isHeldToLayout ? !isAsSeen(recId, layout, &refusal, &isChanged) : !isRecord(recId, &refusal)) {
        if (isChanged)
            respondFieldsChanged(code, refusal);
        else
            respondFailure(code, refusal);
        return;
    }
    commitWrites(code, transaction, writes);
}
