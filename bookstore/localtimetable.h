#pragma once
#include <QDateTime>
#include <QVector>
#include <array>

// Local date-times as QDateTime's local time gives them, without a look-up of the time zone for each one: with TZ
// unset the C library reads the state of the zone file again on every conversion Qt asks of it, and a scan of many
// reminders spent its time there. The zone file is read once when the table starts; the offset from UTC at the
// start of each UTC day is then learnt from the C library, as Qt learns it, a few years of days at a time, and
// trusted through a day that starts and ends with the same offset. On and around a day the clocks change, and
// before 1970 and after 2037 (where Qt reckons by rules of its own), the offset of each instant is Qt's own, and a
// wall time is read by the offsets on either side of the change (see instantOf). The date-times
// made here carry their offset (Qt::OffsetFromUTC, or Qt::UTC for an offset of 0): their date and time read as the
// local ones, and comparing them or counting between them needs no look-up either.
class LocalTimeTable
{
public:
    // Reads the zone file for what the table learns.
    LocalTimeTable();

    // The instant of a local date and time; false only for an invalid date or time. A wall time the clocks pass
    // twice is the first of the two; one they skip stands as far after the change as it stood after the time
    // skipped from (02:30 where 02:00 becomes 03:00 is 03:30), where Qt's local time holds it invalid.
    bool instantOf(const QDate& date, const QTime& time, qint64* msecs);
    // The instant of any valid date-time, local ones through the table; false for an invalid one.
    bool instantOf(const QDateTime& moment, qint64* msecs);
    // The local date-time of a date and time's instant (as instantOf gives it), and of an instant.
    QDateTime localAt(const QDate& date, const QTime& time);
    QDateTime localAt(qint64 msecs);

    // The table of this thread, started afresh whenever it is asked for with another moment than the last time:
    // one scan or check learns the offsets it needs once, and the next one follows a zone changed meanwhile.
    static LocalTimeTable& forMoment(const QDateTime& now);
    // The instant of the moment the table was last asked for with; false when that moment is invalid.
    bool momentInstant(qint64* msecs) const;

private:
    // The offsets at the starts of a run of UTC days and of the day after them, learnt together: a lookup is then
    // an index into the run, and one run covers the events of years.
    struct DayRun
    {
        bool isLearnt = false;
        qint64 firstDay = 0;
        QVector<int> startOffsets;
    };

    void restart(const QDateTime& now);
    // The offset, in seconds, that holds through the whole UTC day; false when it may change within it.
    bool steadyOffset(qint64 utcDay, int* offset);
    // The offset that holds at every instant a wall time (milliseconds counted as if in UTC) may stand for.
    bool steadyOffsetAround(qint64 wallMsecs, int* offset);
    // The offset, in seconds, at any instant.
    int offsetAt(qint64 msecs);
    // The instant of a wall time (milliseconds counted as if in UTC) near a change of the clocks.
    qint64 instantOfWall(qint64 wall);
    const DayRun& runOf(qint64 utcDay);

    // By the index of their runs of days, modulo the slots: the slots hold some 180 years of days at once, and a
    // run far from the others takes the place of the one in its slot.
    static constexpr int runSlots = 64;
    std::array<DayRun, runSlots> runs;
    QDateTime lastMoment;
    qint64 lastMomentMsecs = 0;
    bool isLastMomentValid = false;
};
