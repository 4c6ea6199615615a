#include "eventschedule.h"
#include "localtimetable.h"
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVector>

namespace {

constexpr qint64 eventScheduleMinute = 60;
constexpr qint64 eventScheduleHour = 3600;
constexpr qint64 eventScheduleDay = 86400;
constexpr qint64 eventScheduleSecondMs = 1000;
const QChar eventScheduleDateSeparator = QLatin1Char('.');
const QString eventScheduleOnceFormat = QStringLiteral("dd.MM.yyyy");
const QString eventScheduleTimeFormat = QStringLiteral("HHmm");
// Where the editor's forms "dd.MM.yyyy" and "HHmm" have their separators and digits.
constexpr int eventScheduleOnceLength = 10;
constexpr int eventScheduleOnceMonthAt = 3;
constexpr int eventScheduleOnceYearAt = 6;
constexpr int eventScheduleTimeLength = 4;
const QTime eventScheduleDayStart(0, 0, 0);
const QTime eventScheduleDayEnd(23, 59, 59);

// Unit codes as the field properties store them; an unknown code counts seconds.
qint64 eventScheduleUnitSeconds(int unit)
{
    switch (unit) {
    case 0:
        return eventScheduleMinute;
    case 1:
        return eventScheduleHour;
    case 2:
        return eventScheduleDay;
    default:
        return 1;
    }
}

int eventScheduleNumber(const QJsonObject& event, const char* key)
{
    return event.value(QLatin1String(key)).toString().toInt();
}

// The decimal value of `count` ASCII digits from `at`, or -1 when one of them is no such digit.
int eventScheduleDigits(const QString& text, int at, int count)
{
    int value = 0;
    for (int i = at; i < at + count; ++i) {
        const ushort digit = text.at(i).unicode();
        if (digit < '0' || digit > '9')
            return -1;
        value = value * 10 + (digit - '0');
    }
    return value;
}

// What Qt's parser reads with "dd.MM.yyyy", which costs microseconds a date: the editor's own form directly.
QDate eventScheduleOnceDate(const QString& text)
{
    if (text.size() == eventScheduleOnceLength && text.at(eventScheduleOnceMonthAt - 1) == eventScheduleDateSeparator
        && text.at(eventScheduleOnceYearAt - 1) == eventScheduleDateSeparator) {
        const int day = eventScheduleDigits(text, 0, 2);
        const int month = eventScheduleDigits(text, eventScheduleOnceMonthAt, 2);
        const int year = eventScheduleDigits(text, eventScheduleOnceYearAt, 4);
        if (day >= 0 && month >= 0 && year > 0)
            return QDate(year, month, day);
    }
    return QDate::fromString(text, eventScheduleOnceFormat);
}

// "HHmm" likewise.
QTime eventScheduleTime(const QString& text)
{
    if (text.size() == eventScheduleTimeLength) {
        const int hour = eventScheduleDigits(text, 0, 2);
        const int minute = eventScheduleDigits(text, 2, 2);
        if (hour >= 0 && minute >= 0)
            return QTime(hour, minute);
    }
    return QTime::fromString(text, eventScheduleTimeFormat);
}

// The occurrence date of a row in the period of `today`; false for a row whose date text does not fit its rule.
bool eventScheduleDate(const EventRow& row, const QDate& today, QDate* date)
{
    switch (row.repeat) {
    case EventSchedule::Monthly: {
        const QVector<QStringRef> parts = row.eventDate.splitRef(eventScheduleDateSeparator, Qt::SkipEmptyParts);
        if (row.eventDate.isEmpty() || parts.size() != 1)
            return false;
        *date = QDate(today.year(), today.month(), parts.at(0).toInt());
        return true;
    }
    case EventSchedule::Yearly: {
        const QVector<QStringRef> parts = row.eventDate.splitRef(eventScheduleDateSeparator, Qt::SkipEmptyParts);
        if (row.eventDate.isEmpty() || parts.size() != 2)
            return false;
        *date = QDate(today.year(), parts.at(1).toInt(), parts.at(0).toInt());
        return true;
    }
    case EventSchedule::Daily:
        *date = today;
        return true;
    default:
        if (row.eventDate.isEmpty())
            return false;
        *date = eventScheduleOnceDate(row.eventDate);
        return true;
    }
}

// Events that happen at one moment share one date-time: one that carries a non-zero offset keeps it on the heap.
class EventScheduleMoments
{
public:
    explicit EventScheduleMoments(LocalTimeTable& table) : table(table) { }

    QDateTime at(const QDate& date, const QTime& time) { return shared(table.localAt(date, time)); }

    // The moment `seconds` after `from`, counted in real time across any change of the clocks.
    QDateTime after(const QDateTime& from, qint64 seconds)
    {
        qint64 msecs = 0;
        if (seconds == 0 || !table.instantOf(from, &msecs))
            return from;
        return shared(table.localAt(msecs + seconds * eventScheduleSecondMs));
    }

private:
    QDateTime shared(const QDateTime& moment)
    {
        if (moment.timeSpec() != Qt::OffsetFromUTC)
            return moment;
        const qint64 msecs = moment.toMSecsSinceEpoch();
        const auto known = moments.constFind(msecs);
        return known != moments.constEnd() ? known.value() : moments.insert(msecs, moment).value();
    }

    LocalTimeTable& table;
    QHash<qint64, QDateTime> moments;
};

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
    const QDate today = now.date();
    EventScheduleMoments moments(LocalTimeTable::forMoment(now));
    for (const EventRow& row : rows) {
        QDate date;
        if (!eventScheduleDate(row, today, &date))
            continue;
        EventSchedule event;
        event.recId = row.recId;
        event.fieldSeq = row.sequence;
        event.comment = row.value;
        event.repeat = row.repeat;
        event.hasTime = !row.eventTime.isEmpty();
        QTime time(0, 0);
        if (event.hasTime) {
            const QTime read = eventScheduleTime(row.eventTime);
            if (read.isValid())
                time = read;
        }
        if (date.isValid()) {
            event.eventTime = moments.at(date, time);
            event.remindTime
                = moments.after(event.eventTime, -row.remindIn * eventScheduleUnitSeconds(row.remindInUnit));
            event.endTime = moments.after(event.eventTime, row.actual * eventScheduleUnitSeconds(row.actualUnit));
        }
        events.append(event);
    }
    return events;
}

QVector<EventRow> EventSchedule::rowsOf(const QString& text)
{
    QVector<EventRow> rows;
    const QJsonArray array = QJsonDocument::fromJson(text.toUtf8()).array();
    rows.reserve(array.size());
    for (const QJsonValue& element : array) {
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
        rows.append(row);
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
    return eventScheduleSeconds(from, at) > 0 && eventScheduleSeconds(at, to) > 0;
}
