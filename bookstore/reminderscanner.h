#pragma once
#include "eventrecord.h"
#include "eventrow.h"
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QStringList>
#include <functional>

class QTimer;

// The reminders of the books whose "CheckEvents" is on and of the open book: every event the last scan of each
// book found, due or not, a check of which are due once a minute, and a fresh scan of every book just after
// midnight. How a book's events are read (from its host while one serves it, else from its file) is the owner's.
class ReminderScanner : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;
    using RowSink = std::function<void(const EventRow&)>;
    // Hands a book's active events to the sink one by one; false when the book cannot be read now.
    // `useAnyOpen` reads through an open connection of the book even when it is not the open book's.
    using BookReader = std::function<bool(const QString& name, bool useAnyOpen, const RowSink& take)>;

    explicit ReminderScanner(QObject* parent = nullptr);

    // Starts the minute check and the wait for midnight.
    void start();

    // Scans every book `scannedBooks` names afresh; the due reminders of all of them.
    EventCollection scanAll();
    // Reads one book's events into the cache and its due ones into `due`; false when the book cannot be read,
    // and the book keeps what the last scan found.
    bool scanBook(const QString& name, bool useAnyOpen, QList<eventRecord>* due);
    // Forgets what the scans found in that book, so that the minute check does not bring its reminders back.
    void dropBook(const QString& name);
    // The cached events due now.
    EventCollection dueNow() const;
    // The minute check: hands the due reminders on; on a date other than the last scan's (a sleep over midnight,
    // a clock set forward or back) it runs the midnight scan in their place.
    void checkDue();
    // Just after midnight: the new day begins and every book is scanned again, once a day.
    void midnightPassed();
    QList<eventRecord> parseEvents(const QString& bookName, const QString& text) const;

    // The moment the scans and their schedules go by; tests set it.
    void setClock(Clock now);
    QDateTime now() const { return clock(); }
    // The timers count on the monotonic clock, one of its milliseconds for each of the wall clock's: a test
    // whose wall clock runs `wallMsPerTimerMs` times faster on the monotonic clock lets them fire as often, and
    // can still part the two (a sleep, a clock set by hand) by moving the wall clock alone.
    void setTimerPace(int wallMsPerTimerMs);
    void setEventsInterval(int ms);
    int eventsInterval() const;
    // Wall-clock milliseconds to just after the next midnight; the timer counts them at the pace.
    int midnightInterval() const;
    // Milliseconds from that time of day to just after the next midnight.
    static int midnightIntervalAt(QTime time);
    // Milliseconds from that moment to just after the next local midnight, on days of any length.
    static int midnightIntervalFrom(const QDateTime& now);

    // The books whose reminders are scanned.
    std::function<QStringList()> scannedBooks;
    BookReader readBook;
    // Every event found by the last scan of each book, due or not, several under one book name.
    EventCollection eventCache;
    QTimer* midnightTimer;
    QTimer* eventsTimer;

    static constexpr int eventsScanMs = 60000;
    // The midnight timer fires this long after midnight, so that the clock reads the new day.
    static constexpr int midnightDelayMs = 1000;

signals:
    // The reminders due now, of every scanned book: after the minute check and the midnight scan.
    void DueFound(EventCollection due);
    // Midnight has passed; the books are scanned again right after.
    void DayBegan();

private:
    // The new day's archive signal and scan, when the date is no longer the last scan's; false when it is.
    bool passDay();
    void aimMidnightTimer();
    // Monotonic milliseconds for a span of the wall clock, never fewer than it takes.
    int timerMs(qint64 wallMs) const;

    Clock clock;
    int pace = 1;
    // The date the repeating events of the last scan of all books were placed in; invalid before the first.
    QDate placedDay;
};
