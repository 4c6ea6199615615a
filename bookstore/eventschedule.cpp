/*
 * Turns a book's event rows into placed schedules and answers whether one is due at a given
 * moment. Text from the reminders is first read as JSON into rows, and the rows then go through
 * one EventScheduler, which drops those whose date does not fit their repeat rule. The due test
 * compares instants taken from LocalTimeTable, not clock readings.
 */
#include "eventschedule.h"
#include "eventscheduler.h"
#include "localtimetable.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVector>

namespace {

constexpr qint64 eventScheduleSecondMs = 1000;
const QTime eventScheduleDayStart(0, 0, 0);
const QTime eventScheduleDayEnd(23, 59, 59);

// The reminders' text holds its numbers as JSON strings: a bare JSON number, a missing key or
// unreadable text gives 0.
int eventScheduleNumber(const QJsonObject& event, const char* key)
{
    return event.value(QLatin1String(key)).toString().toInt();
}

// Whole seconds from `from` to `to`, cut towards zero.
qint64 eventScheduleSeconds(qint64 from, qint64 to)
{
    return (to - from) / eventScheduleSecondMs;
}

} // namespace

QVector<EventSchedule> EventSchedule::schedule(const QVector<EventRow>& rows, const QDateTime& now)
{
    QVector<EventSchedule> events;
    events.reserve(rows.size());
    // One scheduler serves the whole list, so rows that share a day, a time and a reminder rule
    // reuse moments already worked out.
    EventScheduler scheduler(now);
    for (const EventRow& row : rows) {
        EventSchedule event;
        if (scheduler.place(row, &event))
            events.append(std::move(event));
    }
    return events;
}

QVector<EventRow> EventSchedule::rowsOf(const QString& text)
{
    QVector<EventRow> rows;
    const QJsonArray array = QJsonDocument::fromJson(text.toUtf8()).array();
    rows.reserve(array.size());
    for (const QJsonValue& element : array) {
        // An element that is no object yields a row of zeros and empty texts, which schedule()
        // then drops for its empty date.
        const QJsonObject object = element.toObject();
        EventRow row;
        row.recId = eventScheduleNumber(object, "recId");
        row.sequence = eventScheduleNumber(object, "sequence");
        row.value = object.value(QLatin1String("value")).toString();
        row.repeat = eventScheduleNumber(object, "repeat");
        row.eventDate = object.value(QLatin1String("eventDate")).toString();
        row.eventTime = object.value(QLatin1String("eventTime")).toString();
        row.remindIn = eventScheduleNumber(object, "remindIn");
        row.remindInUnit = eventScheduleNumber(object, "remindInUnit");
        row.actual = eventScheduleNumber(object, "actual");
        row.actualUnit = eventScheduleNumber(object, "actualUnit");
        rows.append(std::move(row));
    }
    return rows;
}

QVector<EventSchedule> EventSchedule::parse(const QString& text, const QDateTime& now)
{
    return schedule(rowsOf(text), now);
}

bool EventSchedule::isDue(const QDateTime& now) const
{
    LocalTimeTable& table = LocalTimeTable::forMoment(now);
    qint64 at = 0;
    qint64 from = 0;
    qint64 to = 0;
    if (!table.momentInstant(&at))
        return false;
    if (hasTime) {
        if (!table.instantOf(remindTime, &from) || !table.instantOf(endTime, &to))
            return false;
    } else {
        // The whole first and last day, whatever the times of day.
        if (!remindTime.isValid() || !endTime.isValid()
            || !table.instantOf(remindTime.date(), eventScheduleDayStart, &from)
            || !table.instantOf(endTime.date(), eventScheduleDayEnd, &to))
            return false;
    }
    // The cut shifts both ends by up to a second: with a start of 09:00:00.000, 09:00:00.999 gives
    // 0 and is not yet due, while 09:00:01.000 gives 1 and is.
    return eventScheduleSeconds(from, at) > 0 && eventScheduleSeconds(at, to) > 0;
}
