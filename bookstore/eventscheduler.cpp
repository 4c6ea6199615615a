/*
 * Places event rows in the day, month or year of one fixed moment and works out when they are
 * reminded of, occur and end. A row's texts give a date and a time; these, with the reminder and
 * stay lengths in seconds, form a key, and the three moments are computed through LocalTimeTable
 * the first time a key is seen. Later rows with the same key reuse the moments and the due answer.
 * The due answers hold for one `now`, so another moment needs another scheduler.
 */
#include "eventscheduler.h"
#include "bookformat.h"
#include "localtimetable.h"
#include <QStringRef>
#include <QVector>

namespace {

constexpr qint64 schedulerMinute = 60;
constexpr qint64 schedulerHour = 3600;
constexpr qint64 schedulerDay = 86400;
constexpr qint64 schedulerSecondMs = 1000;
const QChar schedulerDateSeparator = QLatin1Char('.');
const QString schedulerOnceFormat = QLatin1String(BookFormat::eventDateFormat);
const QString schedulerTimeFormat = QLatin1String(BookFormat::storedTimeFormat);
// Where the editor's forms "dd.MM.yyyy" and "HHmm" have their separators and digits.
constexpr int schedulerOnceLength = 10;
constexpr int schedulerOnceMonthAt = 3;
constexpr int schedulerOnceYearAt = 6;
constexpr int schedulerTimeLength = 4;

// Unit codes as the field properties store them; an unknown code counts seconds.
qint64 schedulerUnitSeconds(int unit)
{
    switch (unit) {
    case 0:
        return schedulerMinute;
    case 1:
        return schedulerHour;
    case 2:
        return schedulerDay;
    default:
        return 1;
    }
}

// The decimal value of `count` ASCII digits from `at`, or -1 when one of them is no such digit.
int schedulerDigits(const QString& text, int at, int count)
{
    // The caller checks the length first: `at` + `count` must not pass the end of the text.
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
QDate schedulerOnceDate(const QString& text)
{
    // With ten characters and dots at 2 and 5, "05.11.2024" reads as 5, 11 and 2024; another
    // shape, or year 0, goes to Qt's parser below.
    if (text.size() == schedulerOnceLength && text.at(schedulerOnceMonthAt - 1) == schedulerDateSeparator
        && text.at(schedulerOnceYearAt - 1) == schedulerDateSeparator) {
        const int day = schedulerDigits(text, 0, 2);
        const int month = schedulerDigits(text, schedulerOnceMonthAt, 2);
        const int year = schedulerDigits(text, schedulerOnceYearAt, 4);
        if (day >= 0 && month >= 0 && year > 0)
            return QDate(year, month, day);
    }
    return QDate::fromString(text, schedulerOnceFormat);
}

// "HHmm" likewise.
QTime schedulerTime(const QString& text)
{
    if (text.size() == schedulerTimeLength) {
        // Digits out of range, such as "2560", give an invalid time, which place() turns into
        // midnight.
        const int hour = schedulerDigits(text, 0, 2);
        const int minute = schedulerDigits(text, 2, 2);
        if (hour >= 0 && minute >= 0)
            return QTime(hour, minute);
    }
    return QTime::fromString(text, schedulerTimeFormat);
}

// The occurrence date of a row in the period of `today`; false for a row whose date text does not fit its rule.
bool schedulerDate(const EventRow& row, const QDate& today, QDate* date)
{
    switch (row.repeat) {
    case EventSchedule::Monthly: {
        // A monthly row holds the day alone: "15" falls on the 15th of today's month, while a full
        // date has three parts and is refused. A day that is no number reads as 0 and gives an
        // invalid date, yet the row still counts as fitting its rule.
        const QVector<QStringRef> parts = row.eventDate.splitRef(schedulerDateSeparator, Qt::SkipEmptyParts);
        if (row.eventDate.isEmpty() || parts.size() != 1)
            return false;
        *date = QDate(today.year(), today.month(), parts.at(0).toInt());
        return true;
    }
    case EventSchedule::Yearly: {
        // Day first, then month: "24.12" becomes 24 December of today's year.
        const QVector<QStringRef> parts = row.eventDate.splitRef(schedulerDateSeparator, Qt::SkipEmptyParts);
        if (row.eventDate.isEmpty() || parts.size() != 2)
            return false;
        *date = QDate(today.year(), parts.at(1).toInt(), parts.at(0).toInt());
        return true;
    }
    case EventSchedule::Daily:
        *date = today;
        return true;
    // Takes one-off events and unknown repeat codes alike; a text that cannot be read passes on an
    // invalid date rather than false.
    default:
        if (row.eventDate.isEmpty())
            return false;
        *date = schedulerOnceDate(row.eventDate);
        return true;
    }
}

} // namespace

// Mixes the four fields that operator== compares. A field added to the key must go into the
// comparison too, or events with different rules would share their moments.
uint qHash(const EventScheduler::PlacedKey& key, uint seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, key.day);
    seed = combine(seed, key.msecs);
    seed = combine(seed, key.remindSeconds);
    return combine(seed, key.staySeconds);
}

// The table is held by reference and must outlive the scheduler.
EventScheduler::EventScheduler(const QDateTime& now)
    : now(now), today(now.date()), table(LocalTimeTable::forMoment(now))
{ }

// On false, `event` and `isDue` are left as they came.
bool EventScheduler::place(const EventRow& row, EventSchedule* event, bool* isDue)
{
    QDate date;
    if (!schedulerDate(row, today, &date))
        return false;
    event->recId = row.recId;
    event->fieldSeq = row.sequence;
    event->comment = row.value;
    event->repeat = row.repeat;
    // A time text that cannot be read still makes this an event with a time, which then stands at
    // midnight.
    event->hasTime = !row.eventTime.isEmpty();
    QTime time(0, 0);
    if (event->hasTime) {
        const QTime read = schedulerTime(row.eventTime);
        if (read.isValid())
            time = read;
    }
    if (date.isValid()) {
        // The reminder is negated so that after() counts back: 2 with unit 1 gives -7200, and an
        // event at 10:00 is reminded of at 08:00. The multiplication is done in 64 bits, so a
        // large count of days does not overflow an int.
        const PlacedKey key { date.toJulianDay(), time.msecsSinceStartOfDay(),
            -qint64(row.remindIn) * schedulerUnitSeconds(row.remindInUnit),
            row.actual * schedulerUnitSeconds(row.actualUnit) };
        auto known = placed.find(key);
        // The local `moments` below hides the member of that name; at() and after() still fill the
        // member.
        if (known == placed.end()) {
            Placed moments;
            moments.eventTime = at(date, time);
            moments.remindTime = after(moments.eventTime, key.remindSeconds);
            moments.endTime = after(moments.eventTime, key.staySeconds);
            known = placed.insert(key, moments);
        }
        event->eventTime = known->eventTime;
        event->remindTime = known->remindTime;
        event->endTime = known->endTime;
        if (isDue) {
            // Due or not goes by the moments and whether the event has a time of day alone.
            qint8& wasDue = event->hasTime ? known->isDueWithTime : known->isDueWithoutTime;
            // isDue() reads the times just copied into `event`, so they must be set before this.
            // The two answers are kept apart because "0000" and no time at all make the same key
            // but are judged by different rules.
            if (wasDue < 0)
                wasDue = event->isDue(now) ? 1 : 0;
            *isDue = wasDue > 0;
        }
    } else {
        // The caller may hand in an event used for an earlier row, whose times must not remain.
        event->eventTime = QDateTime();
        event->remindTime = QDateTime();
        event->endTime = QDateTime();
        if (isDue)
            *isDue = event->isDue(now);
    }
    return true;
}

QDateTime EventScheduler::at(const QDate& date, const QTime& time)
{
    return shared(table.localAt(date, time));
}

// Counting goes through the instant: one day before 12:00, with the clocks put forward an hour in
// between, is 11:00. A start that has no instant comes back unshifted.
QDateTime EventScheduler::after(const QDateTime& from, qint64 seconds)
{
    qint64 msecs = 0;
    if (seconds == 0 || !table.instantOf(from, &msecs))
        return from;
    return shared(table.localAt(msecs + seconds * schedulerSecondMs));
}

QDateTime EventScheduler::shared(const QDateTime& moment)
{
    // The key is the instant alone, which does not tell kinds of date-time apart, so only those
    // with an offset are kept.
    if (moment.timeSpec() != Qt::OffsetFromUTC)
        return moment;
    const qint64 msecs = moment.toMSecsSinceEpoch();
    const auto known = moments.constFind(msecs);
    return known != moments.constEnd() ? known.value() : moments.insert(msecs, moment).value();
}
