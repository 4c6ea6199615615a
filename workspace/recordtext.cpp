/*
 * Turns the book's text answer for a record into field objects keyed by sequence. parse cuts the
 * answer into rows and the rows into cells: the first cell is the bare type code, and each later
 * one begins with a one-character key followed by its text. Keys shared by the field types are
 * handled in parse itself, the event-only ones in recordApplyEventCell. Unknown keys are ignored.
 */
#include "recordtext.h"
#include "bookstore/bookformat.h"
#include "bookstore/enums.h"
#include "bookstore/omfield.h"
#include "bookstore/requestpayload.h"
#include <QStringList>
#include <QTime>

namespace {
const QString recordStoredTimeFormat = QLatin1String(BookFormat::storedTimeFormat);
const QString recordShownTimeFormat = QLatin1String(BookFormat::shownTimeFormat);
constexpr ushort recordLatin1Limit = 0xff;

void recordApplyEventCell(omEventField* event, char key, const QString& text)
{
    switch (key) {
    case RecordText::dateOrExtraKey:
        event->eventDate = text;
        break;
    case RecordText::timeKey: {
        // The text is read in the stored format and kept in the shown one.
        const QTime time = QTime::fromString(text, recordStoredTimeFormat);
        // A time no format reads is kept as stored, so that saving the record gives it back unchanged.
        event->eventTime = time.isValid() ? time.toString(recordShownTimeFormat) : text;
        break;
    }
    case RecordText::stateKey:
        event->state = RecordText::number(text);
        break;
    case RecordText::repeatKey:
        event->repeat = RecordText::number(text);
        break;
    case RecordText::remindInKey:
        event->remindIn = RecordText::number(text);
        break;
    case RecordText::remindInUnitKey:
        event->remindInUnit = RecordText::number(text);
        break;
    case RecordText::actualKey:
        event->actual = RecordText::number(text);
        break;
    case RecordText::actualUnitKey:
        event->actualUnit = RecordText::number(text);
        break;
    default:
        break;
    }
}
} // namespace

namespace RecordText {

// A text that is empty, not fully numeric or too large for an int gives 0, so "12a" counts as 0,
// not 12.
int number(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

// The caller owns the fields in the map and those appended to samePlace.
QMap<int, omField*> parse(const QString& answer, QList<QPair<int, omField*>>* samePlace)
{
    QMap<int, omField*> fields;
    const QStringList rows = answer.split(RequestPayload::rowSeparator, Qt::SkipEmptyParts);
    for (const QString& row : rows) {
        const QStringList cells = row.split(RequestPayload::itemSeparator, Qt::SkipEmptyParts);
        // Checked before create, so a row too short to use leaves no object behind.
        if (cells.size() < 3)
            continue;
        omField* field = omField::create(RecordText::number(cells.first()));
        if (!field)
            continue;
        auto* event = field->type == Enums::FT_Event ? static_cast<omEventField*>(field) : nullptr;
        auto* number = field->type == Enums::FT_Number ? static_cast<omNumberField*>(field) : nullptr;
        // Rows that carry no sequence cell all keep this value and therefore compete for one place
        // in the map.
        int sequence = noSequence;
        for (int i = 1; i < cells.size(); ++i) {
            const QString& cell = cells.at(i);
            // Empty cells were dropped by the split, so a first character exists. One beyond
            // Latin-1 cannot be a key.
            if (cell.at(0).unicode() > recordLatin1Limit)
                continue;
            const char key = cell.at(0).toLatin1();
            const QString text = cell.mid(1);
            switch (key) {
            case sequenceKey:
                // The qualified name is needed because the local pointer called number hides the
                // function.
                sequence = RecordText::number(text);
                break;
            case nameKey:
                field->name = text;
                break;
            case valueKey:
                field->value = text;
                break;
            case colorKey:
                field->color = text;
                break;
            default:
                if (event)
                    recordApplyEventCell(event, key, text);
                else if (number && key == dateOrExtraKey)
                    number->extra = RecordText::number(text);
                break;
            }
        }
        // With samePlace given, the first field keeps its place and later ones with the same
        // sequence are listed aside.
        if (samePlace && fields.contains(sequence)) {
            samePlace->append({ sequence, field });
            continue;
        }
        // Without samePlace the later row wins, and the earlier field is deleted before its entry
        // is replaced. Deleting null, when the place was free, does nothing.
        delete fields.value(sequence, nullptr);
        fields.insert(sequence, field);
    }
    return fields;
}

} // namespace RecordText
