/*
 * Converts record fields to template texts and back, and packs the data of the drags that start
 * from the tool tables. textOf writes the JSON and fieldsOf reads it through the same set of keys,
 * so both must change together. Tooltips are built from field objects: shownTooltipOf first parses
 * a text into fields and uses the stored tooltip only if that yields nothing. The functions share
 * no changing state.
 */
#include "recordtemplate.h"
#include "bookstore/enums.h"
#include "bookstore/omfield.h"
#include "shell/displaytexts.h"
#include <QDataStream>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QVariant>

namespace {
// These names are part of the stored templates; with another spelling here, templates saved
// earlier would lose the value concerned.
const QString templateDataKey = QStringLiteral("data");
const QString templateTooltipKey = QStringLiteral("tooltip");
const QString templateTypeKey = QStringLiteral("type");
const QString templateHeaderKey = QStringLiteral("header");
const QString templateColorKey = QStringLiteral("color");
const QString templateRepeatKey = QStringLiteral("repeat");
const QString templateRemindInKey = QStringLiteral("remindIn");
const QString templateRemindInUnitKey = QStringLiteral("remindInUnit");
const QString templateActualKey = QStringLiteral("actual");
const QString templateActualUnitKey = QStringLiteral("actualUnit");

QString templateTooltipLine(const omField* field)
{
    const QString typeName = fieldTypeName(field->type).toHtmlEscaped();
    // Both parts are escaped because the line ends up in rich text. A field without a header shows
    // its type name alone, without a leading space.
    return field->name.isEmpty() ? typeName : field->name.toHtmlEscaped() + QLatin1Char(' ') + typeName;
}

// One drag carries two formats: the tool's own, with the index as decimal text such as "-1" or
// "2", and Qt's item format, which gives the tree a row to insert.
QMimeData* templateDragData(const QString& format, int index, const QString& itemText)
{
    auto* data = new QMimeData;
    data->setData(format, QByteArray::number(index));
    data->setData(RecordTemplate::itemModelFormat, RecordTemplate::itemModelData(itemText));
    return data;
}
} // namespace

namespace RecordTemplate {

QString textOf(const QMap<int, omField*>& fields)
{
    QJsonArray data;
    QList<omField*> described;
    // The map runs in ascending order of its keys, so the entries follow the field sequence. Null
    // fields are left out of both the data and the tooltip.
    for (omField* field : fields) {
        if (!field)
            continue;
        QJsonObject entry;
        entry.insert(templateTypeKey, field->type);
        entry.insert(templateHeaderKey, field->name);
        entry.insert(templateColorKey, field->color);
        // The cast relies on the type code, so a field marked as an event must be an omEventField.
        // Only the settings are taken, not the event's date, time or state.
        if (field->type == Enums::FT_Event) {
            const auto* event = static_cast<const omEventField*>(field);
            entry.insert(templateRepeatKey, event->repeat);
            entry.insert(templateRemindInKey, event->remindIn);
            entry.insert(templateRemindInUnitKey, event->remindInUnit);
            entry.insert(templateActualKey, event->actual);
            entry.insert(templateActualUnitKey, event->actualUnit);
        }
        data.append(entry);
        described.append(field);
    }
    QJsonObject text;
    text.insert(templateDataKey, data);
    text.insert(templateTooltipKey, tooltipOf(described));
    return QString::fromUtf8(QJsonDocument(text).toJson(QJsonDocument::Compact));
}

QString tooltipOf(const QList<omField*>& fields)
{
    QStringList lines;
    for (const omField* field : fields) {
        if (field)
            lines.append(templateTooltipLine(field));
    }
    return lines.join(tooltipLineBreak);
}

QList<omField*> fieldsOf(const QString& templateText)
{
    QList<omField*> fields;
    const QJsonArray data = QJsonDocument::fromJson(templateText.toUtf8()).object().value(templateDataKey).toArray();
    for (const QJsonValue& value : data) {
        const QJsonObject entry = value.toObject();
        // An entry without a type reads as 0, and a type for which create gives no object is
        // skipped. Other missing keys read as empty text or 0.
        omField* field = omField::create(entry.value(templateTypeKey).toInt());
        if (!field)
            continue;
        field->name = entry.value(templateHeaderKey).toString();
        field->color = entry.value(templateColorKey).toString();
        if (field->type == Enums::FT_Event) {
            auto* event = static_cast<omEventField*>(field);
            event->repeat = entry.value(templateRepeatKey).toInt();
            event->remindIn = entry.value(templateRemindInKey).toInt();
            event->remindInUnit = entry.value(templateRemindInUnitKey).toInt();
            event->actual = entry.value(templateActualKey).toInt();
            event->actualUnit = entry.value(templateActualUnitKey).toInt();
        }
        fields.append(field);
    }
    return fields;
}

QString shownTooltipOf(const QString& templateText)
{
    const QList<omField*> fields = fieldsOf(templateText);
    QString tooltip = tooltipOf(fields);
    // The tooltip is a string of its own, so the parsed fields can go before it is returned.
    qDeleteAll(fields);
    if (!tooltip.isEmpty())
        return tooltip;
    const QString stored = QJsonDocument::fromJson(templateText.toUtf8()).object().value(templateTooltipKey).toString();
    // Splitting before escaping keeps the line breaks; escaping the whole text first would show
    // them as characters.
    QStringList lines = stored.split(tooltipLineBreak);
    for (QString& line : lines)
        line = line.toHtmlEscaped();
    return lines.join(tooltipLineBreak);
}

QByteArray itemModelData(const QString& text)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    QMap<int, QVariant> roles;
    roles.insert(Qt::DisplayRole, text);
    // Qt's stream has a row, a column and a map of roles for each item. Both numbers must be plain
    // ints, since the reader expects that width.
    stream << 0 << 0 << roles;
    return bytes;
}

QMimeData* recordDragData(int templateIndex, const QString& itemText)
{
    return templateDragData(recordFormat, templateIndex, itemText);
}

QMimeData* importDragData(const QString& itemText)
{
    return templateDragData(importFormat, -1, itemText);
}

QMimeData* fieldDragData(const QString& typeName)
{
    auto* data = new QMimeData;
    data->setData(fieldFormat, typeName.toUtf8());
    return data;
}

} // namespace RecordTemplate
