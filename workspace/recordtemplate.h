#pragma once
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

class QMimeData;
class omField;

// Record templates and the drags of the book form's three tool tables.
//
// A template text is the compact JSON object {"data": [...], "tooltip": "..."}: "data" holds one object per
// field of the record it was made from, in field order, the key field first: {"type", "header", "color"}
// and, for an event field, its "repeat", "remindIn", "remindInUnit", "actual" and "actualUnit". "tooltip"
// is rich text, one line per field ("header type name", or the type name alone), lines joined by "<br/>".
namespace RecordTemplate {

// Drag formats. The payloads of the first two are decimal texts, of the third a translated type name.
inline const QString recordFormat = QStringLiteral("pelvanor/rtoolbox");
inline const QString importFormat = QStringLiteral("pelvanor/rimport");
inline const QString fieldFormat = QStringLiteral("pelvanor/ftoolbox");
// Qt's own format of dragged item-view rows, so that the tree inserts the dragged row as an item.
inline const QString itemModelFormat = QStringLiteral("application/x-qabstractitemmodeldatalist");

inline const QString tooltipLineBreak = QStringLiteral("<br/>");

// The template text of a record's fields (by sequence). Header names in the tooltip are escaped.
QString textOf(const QMap<int, omField*>& fields);
// The tooltip of a list of fields, header names escaped.
QString tooltipOf(const QList<omField*>& fields);
// The field objects a template text describes (the caller owns them); entries whose type has no field
// class are skipped, and a text that does not parse gives none.
QList<omField*> fieldsOf(const QString& templateText);
// The tooltip to show for a stored template: made again from its fields, so that a header name can never
// be read as markup; a template without readable fields shows its stored tooltip as plain lines.
QString shownTooltipOf(const QString& templateText);

// The item-model stream of one dragged row (row 0, column 0) carrying only its display text.
QByteArray itemModelData(const QString& text);
// The data of a drag from the template toolbox (index -1 for a plain record), from the import button
// (always -1) and from the field-type toolbox.
QMimeData* recordDragData(int templateIndex, const QString& itemText);
QMimeData* importDragData(const QString& itemText);
QMimeData* fieldDragData(const QString& typeName);

} // namespace RecordTemplate
