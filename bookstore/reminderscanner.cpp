#include "reminderscanner.h"
#include "eventschedule.h"
#include "eventscheduler.h"
#include <QTimer>

namespace {
const QTime scannerLastMinute(23, 59, 0);
constexpr int scannerMinuteMs = 60000;

bool scannerIsDue(const eventRecord& record, const QDateTime& now)
{
    EventSchedule schedule;
    schedule.hasTime = record.hasTime;
    schedule.remindTime = record.remindTime;
    schedule.endTime = record.endTime;
    return schedule.isDue(now);
}

eventRecord scannerRecord(const QString& bookName, const EventSchedule& event)
{
    eventRecord record;
    record.bookName = bookName;
    record.recId = event.recId;
    record.fieldSeq = event.fieldSeq;
    record.comment = event.comment;
    record.repeat = event.repeat;
    record.hasTime = event.hasTime;
    record.eventTime = event.eventTime;
    record.remindTime = event.remindTime;
    record.endTime = event.endTime;
    return record;
}

void scannerMoveInto(eventRecord* record, const QString& bookName, EventSchedule* event)
{
    record->bookName = bookName;
    record->recId = event->recId;
    record->fieldSeq = event->fieldSeq;
    record->comment = std::move(event->comment);
    record->repeat = event->repeat;
    record->hasTime = event->hasTime;
    record->eventTime = std::move(event->eventTime);
    record->remindTime = std::move(event->remindTime);
    record->endTime = std::move(event->endTime);
}
} // namespace

ReminderScanner::ReminderScanner(QObject* parent)
    : QObject(parent)
    , midnightTimer(new QTimer(this))
    , eventsTimer(new QTimer(this))
    , clock([] { return QDateTime::currentDateTime(); })
{
    midnightTimer->setObjectName(QStringLiteral("midnightTimer"));
    // A coarse timer may fire minutes early over a whole day, and the scan would stay in the old one.
    midnightTimer->setTimerType(Qt::PreciseTimer);
    midnightTimer->setSingleShot(true);
    connect(midnightTimer, &QTimer::timeout, this, &ReminderScanner::midnightPassed);
    eventsTimer->setObjectName(QStringLiteral("eventsTimer"));
    eventsTimer->setInterval(eventsScanMs);
    connect(eventsTimer, &QTimer::timeout, this, &ReminderScanner::checkDue);
}

void ReminderScanner::start()
{
    if (!placedDay.isValid())
        placedDay = clock().date();
    aimMidnightTimer();
    eventsTimer->start();
}

EventCollection ReminderScanner::scanAll()
{
    eventCache.clear();
    placedDay = clock().date();
    EventCollection due;
    const QStringList books = scannedBooks ? scannedBooks() : QStringList();
    for (const QString& name : books) {
        QList<eventRecord> bookDue;
        scanBook(name, false, &bookDue);
        for (const eventRecord& record : qAsConst(bookDue))
            due.insert(name, record);
    }
    return due;
}

bool ReminderScanner::scanBook(const QString& name, bool useAnyOpen, QList<eventRecord>* due)
{
    const QDateTime now = clock();
    EventScheduler scheduler(now);
    EventSchedule event;
    const eventRecord blank;
    bool isStarted = false;
    // The book's last events go once the new ones can be read, and each new one goes into the store as it is
    // read: a book may hold a hundred thousand.
    const auto start = [&] {
        if (!isStarted)
            eventCache.remove(name);
        isStarted = true;
    };
    const auto take = [&](const EventRow& row) {
        start();
        bool isDue = false;
        if (!scheduler.place(row, &event, &isDue))
            return;
        // Filled in place from what the next row replaces anyway: no copy of the record, no count of references
        // taken and given back for each of its strings and date-times.
        eventRecord& stored = eventCache.insert(name, blank).value();
        scannerMoveInto(&stored, name, &event);
        if (isDue)
            due->append(stored);
    };
    if (!readBook || !readBook(name, useAnyOpen, take))
        return false;
    start();
    return true;
}

void ReminderScanner::dropBook(const QString& name)
{
    eventCache.remove(name);
}

EventCollection ReminderScanner::dueNow() const
{
    const QDateTime now = clock();
    EventCollection due;
    for (auto it = eventCache.cbegin(); it != eventCache.cend(); ++it) {
        if (scannerIsDue(it.value(), now))
            due.insert(it.key(), it.value());
    }
    return due;
}

void ReminderScanner::checkDue()
{
    // The timers count on the monotonic clock, which stands while the computer sleeps and does not follow a clock
    // set by hand or by time synchronisation: the midnight timer may come hours late, or not before the next
    // day's midnight. Each minute looks at the date instead and aims the timer afresh.
    if (passDay())
        return;
    aimMidnightTimer();
    emit DueFound(dueNow());
}

void ReminderScanner::midnightPassed()
{
    // A timer that fires before midnight (a clock put forward, a drifting system timer), or after the minute
    // check has found the new day, only waits for the next one.
    if (!passDay())
        aimMidnightTimer();
}

bool ReminderScanner::passDay()
{
    if (!placedDay.isValid() || clock().date() == placedDay)
        return false;
    // Also for a clock set back over midnight: the repeating events go back to the day the clock shows.
    emit DayBegan();
    emit DueFound(scanAll());
    aimMidnightTimer();
    return true;
}

void ReminderScanner::aimMidnightTimer()
{
    midnightTimer->start(timerMs(midnightInterval()));
}

int ReminderScanner::timerMs(qint64 wallMs) const
{
    return int((wallMs + pace - 1) / pace);
}

QList<eventRecord> ReminderScanner::parseEvents(const QString& bookName, const QString& text) const
{
    QList<eventRecord> records;
    const QVector<EventSchedule> events = EventSchedule::parse(text, clock());
    for (const EventSchedule& event : events)
        records.append(scannerRecord(bookName, event));
    return records;
}

void ReminderScanner::setClock(Clock now)
{
    clock = std::move(now);
    if (midnightTimer->isActive())
        aimMidnightTimer();
}

void ReminderScanner::setTimerPace(int wallMsPerTimerMs)
{
    pace = qMax(1, wallMsPerTimerMs);
    eventsTimer->setInterval(timerMs(eventsScanMs));
    if (midnightTimer->isActive())
        aimMidnightTimer();
}

void ReminderScanner::setEventsInterval(int ms)
{
    eventsTimer->setInterval(ms);
}

int ReminderScanner::eventsInterval() const
{
    return eventsTimer->interval();
}

int ReminderScanner::midnightIntervalAt(QTime time)
{
    return time.msecsTo(scannerLastMinute) + scannerMinuteMs + midnightDelayMs;
}

int ReminderScanner::midnightIntervalFrom(const QDateTime& now)
{
    // Worked out from the local date each time: days of 23 or 25 hours end when the clock says so, and
    // startOfDay is the first moment of a day also where a change of the clock skips its midnight.
    const QDateTime next = now.date().addDays(1).startOfDay();
    return int(qMax<qint64>(0, now.msecsTo(next))) + midnightDelayMs;
}

int ReminderScanner::midnightInterval() const
{
    return midnightIntervalFrom(clock());
}
