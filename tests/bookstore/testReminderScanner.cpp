/*
 * Drives a ReminderScanner through replaceable hooks: the clock, the list of books and the reader
 * of one book all answer from members of the test. Scans fill eventCache from the books, while
 * checkDue() picks the due events out of that cache and reports them by DueFound. The tests change
 * the clock or the table between calls and call the timer handlers directly, so no test waits for
 * real time.
 */
#include "bookstore/reminderscanner.h"
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

// The reminder cache, the minute check and the midnight rescan on their own, with a clock the test sets and
// books read from a table instead of files.
class testReminderScanner : public QObject
{
    Q_OBJECT
private:
    // Book name to its event rows; a book missing here cannot be read.
    QHash<QString, QVector<EventRow>> books;
    // Each attempt to read a book, in order, including those that fail.
    QStringList reads;
    QDateTime now = QDateTime(QDate(2024, 3, 10), QTime(9, 30));

    // An event of a whole day: due from its first moment to its last; with a time, due for an hour from it.
    static EventRow row(int recId, const QString& text, const QString& date, const QString& time = QString())
    {
        EventRow event;
        event.recId = recId;
        event.sequence = 1;
        event.value = text;
        event.eventDate = date;
        event.eventTime = time;
        if (!time.isEmpty()) {
            event.actual = 1;
            event.actualUnit = 1;
        }
        return event;
    }

    // The hooks capture `this` rather than copies, so a test may change `now` or `books`
    // afterwards and the next call sees it. The reader notes the name before it looks the book up,
    // and returns false without passing on a row when the book is missing.
    void prepare(ReminderScanner* scanner)
    {
        scanner->setClock([this] { return now; });
        scanner->scannedBooks = [this] { return books.keys(); };
        scanner->readBook = [this](const QString& name, bool, const ReminderScanner::RowSink& take) {
            reads << name;
            if (!books.contains(name))
                return false;
            for (const EventRow& event : books.value(name))
                take(event);
            return true;
        };
    }

    // Sorted, because the order of entries from a hash is not fixed.
    static QStringList comments(const EventCollection& events)
    {
        QStringList texts;
        for (const eventRecord& record : events)
            texts << record.bookName + ":" + record.comment;
        texts.sort();
        return texts;
    }

private slots:
    // Runs before each test, which is needed because the tests empty the table, remove books and
    // move the clock.
    void init()
    {
        books.clear();
        reads.clear();
        now = QDateTime(QDate(2024, 3, 10), QTime(9, 30));
        books.insert("Alpha",
            { row(1, "today", "10.03.2024"), row(2, "tomorrow", "11.03.2024"),
                row(4, "evening", "10.03.2024", "2000") });
        books.insert("Beta", { row(3, "later", "12.03.2024") });
    }

    void cacheHoldsEveryEventAndTheCheckTheDueOnes()
    {
        ReminderScanner scanner;
        prepare(&scanner);
        // At 09:30 on the 10th only "today" is due: "evening" starts at 20:00 and the others on
        // later days. The cache takes all four regardless.
        const EventCollection due = scanner.scanAll();
        QCOMPARE(comments(due), QStringList { "Alpha:today" });
        QCOMPARE(comments(scanner.eventCache),
            QStringList({ "Alpha:evening", "Alpha:today", "Alpha:tomorrow", "Beta:later" }));

        // 20:30 lies in the hour from 20:00, so "evening" joins the all-day event. With the table
        // emptied, both can only come from the cache.
        now = QDateTime(QDate(2024, 3, 10), QTime(20, 30));
        books.clear();
        reads.clear();
        QList<EventCollection> found;
        connect(&scanner, &ReminderScanner::DueFound, this, [&](const EventCollection& due) { found << due; });
        scanner.checkDue();
        QVERIFY2(reads.isEmpty(), "the minute check read a book");
        QCOMPARE(found.size(), 1);
        QCOMPARE(comments(found.first()), QStringList({ "Alpha:evening", "Alpha:today" }));
    }

    void unreadableBookKeepsItsLastEventsUntilDropped()
    {
        ReminderScanner scanner;
        prepare(&scanner);
        scanner.scanAll();
        books.remove("Alpha");
        QList<eventRecord> due;
        // A failed read returns false and leaves the three cached Alpha events alone, so a book
        // that is briefly out of reach does not lose its reminders. Only dropBook() removes them.
        QVERIFY(!scanner.scanBook("Alpha", true, &due));
        QCOMPARE(scanner.eventCache.count("Alpha"), 3);
        scanner.dropBook("Alpha");
        // The remaining event, Beta's, is not due before the 12th.
        QCOMPARE(comments(scanner.dueNow()), QStringList());
        QCOMPARE(comments(scanner.eventCache), QStringList { "Beta:later" });
    }

    void midnightIntervalFollowsTheInjectedClock()
    {
        ReminderScanner scanner;
        prepare(&scanner);
        // Thirty seconds before midnight by the test's clock; an interval taken from the real
        // clock would almost surely differ.
        now = QDateTime(QDate(2024, 3, 10), QTime(23, 59, 30));
        scanner.start();
        QVERIFY(scanner.midnightTimer->isActive());
        QCOMPARE(scanner.midnightTimer->interval(), ReminderScanner::midnightIntervalAt(QTime(23, 59, 30)));
        QCOMPARE(scanner.eventsInterval(), ReminderScanner::eventsScanMs);
        scanner.setEventsInterval(1);
        QCOMPARE(scanner.eventsTimer->interval(), 1);

        // Early: the day has not ended, nothing is scanned and the timer waits for the rest.
        QSignalSpy began(&scanner, &ReminderScanner::DayBegan);
        int found = 0;
        // Connected after start(), so the counter sees only what the midnightPassed() calls below
        // cause.
        connect(&scanner, &ReminderScanner::DueFound, this, [&] { ++found; });
        scanner.midnightPassed();
        QCOMPARE(began.size(), 0);
        QCOMPARE(found, 0);

        now = QDateTime(QDate(2024, 3, 11), QTime(0, 0, 1));
        // Cleared so that the list holds the reads of the midnight rescan alone.
        reads.clear();
        scanner.midnightPassed();
        QCOMPARE(began.size(), 1);
        QCOMPARE(found, 1);
        // Each book is read exactly once. The order can be compared because an unchanged QHash
        // gives its keys in the same order every time.
        QCOMPARE(reads, books.keys());
        // The timer is set again from the new time, one second into the 11th, and so waits for the
        // following midnight.
        QCOMPARE(scanner.midnightTimer->interval(), ReminderScanner::midnightIntervalFrom(now));
    }
};

QTEST_GUILESS_MAIN(testReminderScanner)
#include "testReminderScanner.moc"
