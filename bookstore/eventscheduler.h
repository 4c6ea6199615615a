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
    bool place(const EventRow& row, EventSchedule* event);

private:
    QDateTime at(const QDate& date, const QTime& time);
    // The moment `seconds` after `from`, counted in real time across any change of the clocks.
    QDateTime after(const QDateTime& from, qint64 seconds);
    // One that carries a non-zero offset keeps it on the heap: equal ones are kept once.
    QDateTime shared(const QDateTime& moment);

    QDate today;
    LocalTimeTable& table;
    QHash<qint64, QDateTime> moments;
};
