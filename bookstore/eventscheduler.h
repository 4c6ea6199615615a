#pragma once
#include "eventrow.h"
#include "eventschedule.h"
#include <QDate>
#include <QDateTime>
#include <QHash>

class LocalTimeTable;

// Places event rows one after another in the period of one moment, as EventSchedule::schedule does for a list:
// a scan hands each row on as the book gives it, without holding them all twice. Events that happen at the same
// moment share one date-time.
class EventScheduler
{
public:
    explicit EventScheduler(const QDateTime& now);

    // The schedule of one row; false for a row whose date does not fit its repeat rule (it gets no entry).
    // `isDue`, when given, gets whether the event is due at the moment of the scheduler.
    bool place(const EventRow& row, EventSchedule* event, bool* isDue = nullptr);

private:
    // The three moments of an event, by its local date (Julian day), time of day (milliseconds into it) and the
    // seconds of its reminder before and of its stay after.
    struct PlacedKey
    {
        qint64 day = 0;
        int msecs = 0;
        qint64 remindSeconds = 0;
        qint64 staySeconds = 0;
        bool operator==(const PlacedKey& other) const
        {
            return day == other.day && msecs == other.msecs && remindSeconds == other.remindSeconds
                && staySeconds == other.staySeconds;
        }
    };
    struct Placed
    {
        QDateTime eventTime;
        QDateTime remindTime;
        QDateTime endTime;
        // Whether the event is due, with a time of day and without one; -1 until asked.
        qint8 isDueWithTime = -1;
        qint8 isDueWithoutTime = -1;
    };
    friend uint qHash(const PlacedKey& key, uint seed);

    QDateTime at(const QDate& date, const QTime& time);
    // The moment `seconds` after `from`, counted in real time across any change of the clocks.
    QDateTime after(const QDateTime& from, qint64 seconds);
    // One that carries a non-zero offset keeps it on the heap: equal ones are kept once.
    QDateTime shared(const QDateTime& moment);

    QDateTime now;
    QDate today;
    LocalTimeTable& table;
    QHash<qint64, QDateTime> moments;
    // Many events of a book share a day, a time and their reminder's rule: their moments are worked out once.
    QHash<PlacedKey, Placed> placed;
};
