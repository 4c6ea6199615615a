#include "localtimetable.h"
#include <ctime>
#include <limits>

namespace {
constexpr qint64 tableDayMs = 86400000;
constexpr qint64 tableSecondMs = 1000;
constexpr qint64 tableEpochJulianDay = 2440588;
// The instants for which Qt's local time asks the C library.
constexpr qint64 tableLibraryFirstMs = 0;
constexpr qint64 tableLibraryLastMs = qint64(2145916799) * tableSecondMs;
// Far enough from a wall time, taken as if in UTC, to stand on either side of a change of the clocks around it,
// also where an offset of 14 hours skips a whole day.
constexpr qint64 tableChangeReachMs = 2 * tableDayMs;
// The days whose offsets are learnt together: a few years, one probe each.
constexpr int tableRunDays = 1024;
// An offset that could not be learnt: the days around it are converted one by one.
constexpr int tableUnknownOffset = std::numeric_limits<int>::min();

qint64 tableFloorDiv(qint64 value, qint64 divisor)
{
    const qint64 quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

// A date and time in milliseconds counted as if they were UTC.
qint64 tableWallMsecs(const QDate& date, const QTime& time)
{
    return (date.toJulianDay() - tableEpochJulianDay) * tableDayMs + time.msecsSinceStartOfDay();
}

// Qt's own local date-time in the form that carries its offset; an invalid one stays as Qt made it.
QDateTime tableWithOffset(const QDateTime& local)
{
    if (!local.isValid())
        return local;
    return QDateTime(local.date(), local.time(), Qt::OffsetFromUTC, local.offsetFromUtc());
}

// The offset Qt's local time gives the instant, in seconds, or unknown. Qt asks the C library for it (localtime_r)
// between 1970 and 2037, and localtime_r, unlike mktime and tzset, leaves the zone file alone once the table's
// start has had it read. Before and after those years Qt reckons by rules of its own: every conversion there is
// Qt's.
int tableOffsetAt(qint64 msecs)
{
    if (msecs < tableLibraryFirstMs || msecs > tableLibraryLastMs)
        return tableUnknownOffset;
    const time_t seconds = static_cast<time_t>(msecs / tableSecondMs);
    tm local {};
    if (!localtime_r(&seconds, &local))
        return tableUnknownOffset;
    return static_cast<int>(local.tm_gmtoff);
}
} // namespace

LocalTimeTable::LocalTimeTable()
{
    tzset();
}

const LocalTimeTable::DayRun& LocalTimeTable::runOf(qint64 utcDay)
{
    const qint64 index = tableFloorDiv(utcDay, tableRunDays);
    DayRun& run = runs[static_cast<size_t>(index - tableFloorDiv(index, runSlots) * runSlots)];
    const qint64 firstDay = index * tableRunDays;
    if (run.isLearnt && run.firstDay == firstDay)
        return run;
    run.isLearnt = true;
    run.firstDay = firstDay;
    run.startOffsets.resize(tableRunDays + 1);
    for (int day = 0; day <= tableRunDays; ++day)
        run.startOffsets[day] = tableOffsetAt((firstDay + day) * tableDayMs);
    return run;
}

bool LocalTimeTable::steadyOffset(qint64 utcDay, int* offset)
{
    // A zone's clocks do not change twice within one day, so equal offsets at both ends hold in between. A run
    // holds the start of the day after its last, so both ends are in the day's own run.
    const DayRun& run = runOf(utcDay);
    const int at = static_cast<int>(utcDay - run.firstDay);
    const int start = run.startOffsets.at(at);
    if (start == tableUnknownOffset || run.startOffsets.at(at + 1) != start)
        return false;
    *offset = start;
    return true;
}

bool LocalTimeTable::steadyOffsetAround(qint64 wallMsecs, int* offset)
{
    // Offsets stay within a day, so the instant lies in the UTC day of the wall time or in one beside it.
    const qint64 day = tableFloorDiv(wallMsecs, tableDayMs);
    int before = 0;
    int after = 0;
    return steadyOffset(day - 1, &before) && steadyOffset(day, offset) && steadyOffset(day + 1, &after)
        && before == *offset && after == *offset;
}

bool LocalTimeTable::instantOf(const QDate& date, const QTime& time, qint64* msecs)
{
    if (!date.isValid() || !time.isValid())
        return false;
    const qint64 wall = tableWallMsecs(date, time);
    int offset = 0;
    if (steadyOffsetAround(wall, &offset)) {
        *msecs = wall - offset * tableSecondMs;
        return true;
    }
    *msecs = instantOfWall(wall);
    return true;
}

bool LocalTimeTable::instantOf(const QDateTime& moment, qint64* msecs)
{
    if (!moment.isValid())
        return false;
    if (moment.timeSpec() == Qt::LocalTime) {
        const qint64 wall = tableWallMsecs(moment.date(), moment.time());
        int offset = 0;
        if (steadyOffsetAround(wall, &offset)) {
            *msecs = wall - offset * tableSecondMs;
            return true;
        }
    }
    // Near a change of the clocks a local date-time knows itself which side of it it stands on.
    *msecs = moment.toMSecsSinceEpoch();
    return true;
}

QDateTime LocalTimeTable::localAt(const QDate& date, const QTime& time)
{
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    const qint64 wall = tableWallMsecs(date, time);
    int offset = 0;
    if (steadyOffsetAround(wall, &offset))
        return QDateTime(date, time, Qt::OffsetFromUTC, offset);
    return localAt(instantOfWall(wall));
}

int LocalTimeTable::offsetAt(qint64 msecs)
{
    int offset = 0;
    if (steadyOffset(tableFloorDiv(msecs, tableDayMs), &offset))
        return offset;
    offset = tableOffsetAt(msecs);
    if (offset != tableUnknownOffset)
        return offset;
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime).offsetFromUtc();
}

qint64 LocalTimeTable::instantOfWall(qint64 wall)
{
    // Every conversion here goes from an instant to its offset, which the zone answers alike every time: a wall
    // time handed to mktime with its daylight saving unknown is read by the C library's guess from its previous
    // conversion, so that an event in the repeated hour would move whenever other events were placed before it.
    const int before = offsetAt(wall - tableChangeReachMs);
    const int after = offsetAt(wall + tableChangeReachMs);
    const qint64 byBefore = wall - before * tableSecondMs;
    const qint64 byAfter = wall - after * tableSecondMs;
    const bool isBefore = offsetAt(byBefore) == before;
    const bool isAfter = offsetAt(byAfter) == after;
    if (isBefore && isAfter)
        return qMin(byBefore, byAfter);
    if (isAfter)
        return byAfter;
    // A time the clocks skip is read by the offset before the change: it stands as far after the change as it
    // would have stood after the time skipped from.
    return byBefore;
}

QDateTime LocalTimeTable::localAt(qint64 msecs)
{
    int offset = 0;
    if (steadyOffset(tableFloorDiv(msecs, tableDayMs), &offset))
        return QDateTime::fromMSecsSinceEpoch(msecs, Qt::OffsetFromUTC, offset);
    return tableWithOffset(QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime));
}

void LocalTimeTable::restart(const QDateTime& now)
{
    for (DayRun& run : runs)
        run.isLearnt = false;
    // The one reading of the zone for everything learnt from here on.
    tzset();
    lastMoment = now;
    isLastMomentValid = instantOf(now, &lastMomentMsecs);
}

LocalTimeTable& LocalTimeTable::forMoment(const QDateTime& now)
{
    static thread_local LocalTimeTable table;
    if (!(table.lastMoment == now) || table.lastMoment.timeSpec() != now.timeSpec()
        || table.lastMoment.isValid() != now.isValid())
        table.restart(now);
    return table;
}

bool LocalTimeTable::momentInstant(qint64* msecs) const
{
    *msecs = lastMomentMsecs;
    return isLastMomentValid;
}
