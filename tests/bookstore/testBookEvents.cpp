/*
 * Checks bookDb's event functions, the placing of events in EventSchedule and the scan of
 * ReminderScanner against a new book, and above all that the JSON text, the direct rows and the
 * scan agree. Global data rows repeat the test functions for both kinds of book; init() makes a
 * book in a temporary folder and cleanup() takes it down, so tests share no rows. Rows are written
 * with TestBook::addEvent, or with raw SQL where NULL or oddly typed cells are wanted, and read
 * back in two ways for comparison. The moments come from constants in the tests, so the due checks
 * do not depend on the day they run.
 */
#include "bookstore/bookdb.h"
#include "bookstore/eventschedule.h"
#include "bookstore/reminderscanner.h"
#include "tests/support/tempbook.h"
#include "tests/support/testbook.h"
#include <QtTest>
#include <limits>

// The active reminders of a book as text, switching one off, and when each kind of event is due, on plain and
// protected books.
class testBookEvents : public QObject
{
    Q_OBJECT

    QString password;
    // Owned by the fixture: made in init(), deleted in cleanup() and null in between, so no stale
    // pointer is left behind.
    TempFolder* folder = nullptr;
    QSqlDatabase book;

private slots:
    // Rows added in initTestCase_data() are global in Qt Test: the functions below run once for
    // each, and dueByRepeatKind() once for each pair of a global row and one of its own.
    void initTestCase_data() { TestBook::addPlainAndProtectedRows(QStringLiteral("событие")); }

    void init()
    {
        // The folder comes first because the password lookup and the book file both need a path in
        // it. If a check here fails, Qt Test does not run the test function, so the tests may
        // count on a valid book.
        folder = new TempFolder;
        QVERIFY2(TestBook::fetchRowPassword(folder->path(), &password), TestBook::notEncryptedMessage);
        book = TestBook::create(folder->file(TestBook::fileName()), QStringLiteral("book"), password);
        QVERIFY(book.isValid());
    }

    void cleanup()
    {
        // Qt treats a named connection as in use while a QSqlDatabase copy refers to it, so the
        // member is emptied before the connection is dropped. The folder goes last because the
        // book file lies in it.
        book = QSqlDatabase();
        TestBook::drop("book");
        delete folder;
        folder = nullptr;
    }

    void activeEventsAreListedAsTexts()
    {
        // Without active events the text is empty, not an empty JSON array.
        QCOMPARE(bookDb::loadEvents(book, false), QString());
        TestBook::Event event;
        event.value = QStringLiteral("Встреча");
        event.repeat = 2;
        event.eventDate = QStringLiteral("12");
        event.eventTime = QStringLiteral("0930");
        event.remindIn = 15;
        QVERIFY(TestBook::addEvent(book, 7, 3, event));
        // Differs from the first event only by state 0 and its sequence; its absence from the
        // expected text shows that inactive rows are left out.
        TestBook::Event off = event;
        off.state = 0;
        QVERIFY(TestBook::addEvent(book, 7, 4, off));
        QSqlQuery query(book);
        // Columns not named here take the table's defaults. The expected text shows them: actual
        // and actualUnit are 1, the other numbers 0, the texts empty. The row is listed, so the
        // default state counts as active.
        QVERIFY(query.exec("INSERT INTO tEvent (recId, sequence, eventTime) VALUES (8, 1, NULL)"));

        const QString text = bookDb::loadEvents(book, false);
        // Numbers appear as JSON strings, keys in alphabetical order, without white space between
        // them; comparing the whole text pins all of that.
        QCOMPARE(text,
            QStringLiteral("[{\"actual\":\"1\",\"actualUnit\":\"1\",\"eventDate\":\"12\",\"eventTime\":\"0930\","
                           "\"recId\":\"7\",\"remindIn\":\"15\",\"remindInUnit\":\"0\",\"repeat\":\"2\","
                           "\"sequence\":\"3\",\"value\":\"Встреча\"},"
                           "{\"actual\":\"1\",\"actualUnit\":\"1\",\"eventDate\":\"\",\"eventTime\":\"\","
                           "\"recId\":\"8\",\"remindIn\":\"0\",\"remindInUnit\":\"0\",\"repeat\":\"0\","
                           "\"sequence\":\"1\",\"value\":\"\"}]"));
        QVERIFY(book.isOpen());

        QVERIFY(bookDb::setEventState(book, 7, 3));
        QVERIFY2(bookDb::setEventState(book, 99, 99), "an update that matches nothing still executes");
        // With 7/3 and 8/1 switched off and 7/4 inactive from the start, the next read finds
        // nothing, which is the case its closing check needs.
        QVERIFY(bookDb::setEventState(book, 8, 1));
        QCOMPARE(bookDb::loadEvents(book, true), QString());
        QVERIFY2(!book.isOpen(), "closeAfter closes also when nothing was found");
    }

    // The scan reads the rows straight from the book; they are what the reminders' text holds, odd cells too.
    void rowsAreWhatTheTextHolds()
    {
        bool ok = false;
        // An empty list can mean no active events or a failed read, and only ok tells them apart:
        // true here, false in failedReadLeavesTheConnection(). It starts as false so that the call
        // has to set it.
        QVERIFY(bookDb::activeEvents(book, false, &ok).isEmpty());
        QVERIFY(ok);
        TestBook::Event event;
        event.value = QStringLiteral("Встреча\nв 10");
        event.repeat = 3;
        event.eventDate = QStringLiteral("5.3");
        event.eventTime = QStringLiteral("0930");
        event.remindIn = -15;
        event.actualUnit = 2;
        QVERIFY(TestBook::addEvent(book, 7, 3, event));
        QVERIFY(TestBook::addEvent(book, 7, 4, event));
        QSqlQuery query(book);
        // Cells that do not fit their fields. Two results are pinned below: 99999999999 is above
        // the int maximum of 2147483647 and reads as 0, and ' 2 ' reads as 2. For '12abc' and 2.5
        // the two ways of reading only have to agree.
        QVERIFY(query.exec("INSERT INTO tEvent (recId, sequence, value, eventDate, eventTime, remindIn, "
                           "remindInUnit, actual, repeat) VALUES (8, 1, NULL, NULL, NULL, '12abc', 2.5, "
                           "99999999999, ' 2 ')"));
        // The limits of int as keys, a NUL inside the value and a non-ASCII character in the time.
        // The value must keep its length of 3, so neither way may end the text at the NUL.
        QVERIFY(query.exec("INSERT INTO tEvent (recId, sequence, value, eventTime, actual) VALUES "
                           "(-2147483648, 2147483647, 'a' || char(0) || 'b', '09' || char(233), '-0')"));

        const QVector<EventRow> rows = bookDb::activeEvents(book, true, &ok);
        QVERIFY(ok);
        QVERIFY2(!book.isOpen(), "closeAfter closes after a read");
        // The read above closed the connection, so it is opened again before the text is read from
        // the same rows.
        QVERIFY(book.open());
        const QVector<EventRow> fromText = EventSchedule::rowsOf(bookDb::loadEvents(book, false));
        QCOMPARE(rows.size(), 4);
        QCOMPARE(fromText.size(), rows.size());
        for (int i = 0; i < rows.size(); ++i) {
            const EventRow& a = rows.at(i);
            const EventRow& b = fromText.at(i);
            const QString what = QStringLiteral("row %1").arg(i);
            QVERIFY2(a.recId == b.recId && a.sequence == b.sequence && a.repeat == b.repeat, qPrintable(what));
            QVERIFY2(a.remindIn == b.remindIn && a.remindInUnit == b.remindInUnit, qPrintable(what));
            QVERIFY2(a.actual == b.actual && a.actualUnit == b.actualUnit, qPrintable(what));
            QCOMPARE(a.value, b.value);
            QCOMPARE(a.eventDate, b.eventDate);
            QCOMPARE(a.eventTime, b.eventTime);
        }
        QCOMPARE(rows.at(0).value, event.value);
        QCOMPARE(rows.at(0).remindIn, -15);
        QCOMPARE(rows.at(2).actual, 0);
        QCOMPARE(rows.at(2).repeat, 2);
        // The smallest recId stands last: the rows come in the order they were added here, not
        // sorted by recId.
        QCOMPARE(rows.at(3).recId, std::numeric_limits<int>::min());
        QCOMPARE(rows.at(3).value.size(), 3);
    }

    // The scan hands the rows one by one, writes each text over the row before's where it can, and works out the
    // moments and whether they are due once for events alike: what it holds is what the reminders' text gives.
    void scanHoldsWhatTheTextHolds()
    {
        struct Shape
        {
            const char* value;
            int repeat;
            const char* eventDate;
            const char* eventTime;
            int remindIn;
            int remindInUnit;
            int actual;
            int actualUnit;
        };
        // Longer and shorter texts after each other, ASCII and not, events of one day and time with other leads,
        // and one without a time beside one at midnight (the same moments, due apart).
        const Shape shapes[] = {
            { "A", 0, "15.03.2024", "0930", 0, 0, 1, 1 },
            { "A", 0, "15.03.2024", "0930", 1, 1, 1, 1 },
            { "A", 0, "15.03.2024", "0930", 1, 1, 2, 1 },
            { "A", 0, "16.03.2024", "0930", 1, 1, 1, 1 },
            { "Ä", 3, "15.3", "", 0, 0, 1, 1 },
            { "B", 0, "15.03.2024", "0000", 0, 0, 1, 1 },
            { "B", 0, "15.03.2024", "", 0, 0, 1, 1 },
            { "Bé", 2, "9", "1000", 2, 1, 3, 1 },
            { "", 0, "05.10.2024", "95", 0, 0, 1, 1 },
            { "long comment", 0, "5.3.2024", "0900", 0, 0, 1, 1 },
            { "B", 0, "15.03.2024", "0930", 0, 0, 1, 1 },
        };
        int sequence = 0;
        for (const Shape& shape : shapes) {
            TestBook::Event event;
            event.value = QString::fromUtf8(shape.value);
            event.repeat = shape.repeat;
            event.eventDate = QString::fromUtf8(shape.eventDate);
            event.eventTime = QString::fromUtf8(shape.eventTime);
            event.remindIn = shape.remindIn;
            event.remindInUnit = shape.remindInUnit;
            event.actual = shape.actual;
            event.actualUnit = shape.actualUnit;
            ++sequence;
            QVERIFY(TestBook::addEvent(book, 10 + sequence, sequence, event));
        }
        QSqlQuery query(book);
        // A row of NULL texts followed by one with texts: a text carried over from the row before,
        // or lost after the NULLs, would make the lists differ.
        QVERIFY(query.exec("INSERT INTO tEvent (recId, sequence, value, eventDate, eventTime) VALUES "
                           "(30, 1, NULL, NULL, NULL), (31, 1, 'C', '15.03.2024', '0930')"));

        // At 09:00:30 the first shape, 09:30 without a lead, is not due yet. The second has an
        // hour's lead and an hour's duration, so its window runs from 08:30 to 10:30 and it is
        // due.
        const QDateTime moment(QDate(2024, 3, 15), QTime(9, 0, 30));
        ReminderScanner scanner;
        scanner.setClock([moment] { return moment; });
        // Stands in for the scanner's own way to a book: the name and the flag are ignored, and
        // the rows of the open test book go straight into the scanner's sink.
        scanner.readBook = [this](const QString&, bool, const ReminderScanner::RowSink& take) {
            return bookDb::readActiveEvents(book, take);
        };
        QList<eventRecord> due;
        QVERIFY(scanner.scanBook(QStringLiteral("Book"), false, &due));

        // Turns an entry into one text, so that EventSchedule and eventRecord, two unrelated
        // types, can be compared and sorted alike. Qt::ISODate writes whole seconds, so a
        // difference in milliseconds would not show.
        const auto line = [](const QString& comment, int recId, int fieldSeq, int repeat, bool hasTime,
                              const QDateTime& at, const QDateTime& remind, const QDateTime& end) {
            return QStringLiteral("%1.%2 '%3' %4 %5 %6 %7 %8")
                .arg(recId)
                .arg(fieldSeq)
                .arg(comment)
                .arg(repeat)
                .arg(hasTime)
                .arg(at.toString(Qt::ISODate), remind.toString(Qt::ISODate), end.toString(Qt::ISODate));
        };
        QStringList expected;
        QStringList expectedDue;
        // Each row of the reminders' text placed alone, so that nothing is worked out once for several.
        QVector<EventSchedule> alone;
        for (const EventRow& row : EventSchedule::rowsOf(bookDb::loadEvents(book, false)))
            alone += EventSchedule::schedule({ row }, moment);
        for (const EventSchedule& event : qAsConst(alone)) {
            const QString text = line(event.comment, event.recId, event.fieldSeq, event.repeat, event.hasTime,
                event.eventTime, event.remindTime, event.endTime);
            expected << text;
            if (event.isDue(moment))
                expectedDue << text;
        }
        QStringList held;
        for (const eventRecord& record : scanner.eventCache.values(QStringLiteral("Book"))) {
            QCOMPARE(record.bookName, QStringLiteral("Book"));
            held << line(record.comment, record.recId, record.fieldSeq, record.repeat, record.hasTime, record.eventTime,
                record.remindTime, record.endTime);
        }
        QStringList heldDue;
        for (const eventRecord& record : qAsConst(due))
            heldDue << line(record.comment, record.recId, record.fieldSeq, record.repeat, record.hasTime,
                record.eventTime, record.remindTime, record.endTime);
        // The row without a date gives no entry.
        QCOMPARE(expected.size(), 12);
        QVERIFY2(expectedDue.size() >= 3 && expectedDue.size() < expected.size(), "some due, some not");
        // The order of the cache is not part of the check, so both lists are sorted. The due lists
        // are left unsorted on purpose: scanBook() must report due events in the order of the
        // rows.
        expected.sort();
        held.sort();
        QCOMPARE(held, expected);
        QCOMPARE(heldDue, expectedDue);
    }

    // Without its table a read fails instead of finding nothing. Both reads ask for closing, yet
    // the connection must stay open after a failure, whereas a successful read that finds nothing
    // closes it.
    void failedReadLeavesTheConnection()
    {
        QSqlQuery query(book);
        QVERIFY(query.exec("DROP TABLE tEvent"));
        QCOMPARE(bookDb::loadEvents(book, true), QString());
        QVERIFY(book.isOpen());
        // Starts as true, so the check below proves that the failed call wrote false.
        bool ok = true;
        QVERIFY(bookDb::activeEvents(book, true, &ok).isEmpty());
        QVERIFY(!ok);
        QVERIFY(book.isOpen());
        QVERIFY(!bookDb::setEventState(book, 1, 1));
    }

    // The pairs lead and actual hold an amount and a unit, with 0 for minutes, 1 for hours and 2
    // for days: { 30, 0 } is half an hour. Where entries is 0 the event cannot be placed at all
    // and isDue is not looked at.
    void dueByRepeatKind_data()
    {
        QTest::addColumn<int>("repeat");
        QTest::addColumn<QString>("eventDate");
        QTest::addColumn<QString>("eventTime");
        QTest::addColumn<QList<int>>("lead");
        QTest::addColumn<QList<int>>("actual");
        QTest::addColumn<QString>("now");
        QTest::addColumn<int>("entries");
        QTest::addColumn<bool>("isDue");
        const QList<int> hourLead { 1, 1 };
        const QList<int> halfHour { 30, 0 };
        const QList<int> none { 0, 0 };
        const QList<int> oneHour { 1, 1 };
        const QList<int> twoDays { 2, 2 };
        const QList<int> threeDays { 3, 2 };
        const QList<int> oneDay { 1, 2 };
        // One-off at 09:30 with an hour's lead, due for half an hour.
        QTest::newRow("once before lead") << 0 << "15.03.2024"
                                          << "0930" << hourLead << halfHour << "2024-03-15T08:30:00" << 1 << false;
        // 09:30 less an hour is 08:30:00, and plus 30 minutes is 10:00:00. Both ends are
        // exclusive, so 08:30:01 and 09:59:59 are the first and last due seconds.
        QTest::newRow("once lead starts") << 0 << "15.03.2024"
                                          << "0930" << hourLead << halfHour << "2024-03-15T08:30:01" << 1 << true;
        QTest::newRow("once last second") << 0 << "15.03.2024"
                                          << "0930" << hourLead << halfHour << "2024-03-15T09:59:59" << 1 << true;
        QTest::newRow("once over") << 0 << "15.03.2024"
                                   << "0930" << hourLead << halfHour << "2024-03-15T10:00:00" << 1 << false;
        // Without a time, a lead of days counts from the start of the first day to the end of the event's day.
        QTest::newRow("date only midnight") << 0 << "15.03.2024"
                                            << "" << twoDays << none << "2024-03-13T00:00:00" << 1 << false;
        QTest::newRow("date only first") << 0 << "15.03.2024"
                                         << "" << twoDays << none << "2024-03-13T00:00:01" << 1 << true;
        QTest::newRow("date only last") << 0 << "15.03.2024"
                                        << "" << twoDays << none << "2024-03-15T23:59:58" << 1 << true;
        QTest::newRow("date only end") << 0 << "15.03.2024"
                                       << "" << twoDays << none << "2024-03-15T23:59:59" << 1 << false;
        // A date that the calendar lacks still gives an entry, one that is not due; an empty date,
        // as in the next row, gives no entry.
        QTest::newRow("once unreadable") << 0 << "31.04.2024"
                                         << "" << none << oneHour << "2024-04-30T12:00:00" << 1 << false;
        QTest::newRow("once without date") << 0 << ""
                                           << "1200" << none << oneHour << "2024-04-30T12:00:00" << 0 << false;
        // Daily: an empty window is never due; across the year end the event of the new day counts.
        QTest::newRow("daily empty window") << 1 << ""
                                            << "0800" << none << none << "2024-06-01T08:00:00" << 1 << false;
        QTest::newRow("daily in hour") << 1 << ""
                                       << "0800" << none << oneHour << "2024-06-01T08:00:01" << 1 << true;
        QTest::newRow("daily hour over") << 1 << ""
                                         << "0800" << none << oneHour << "2024-06-01T09:00:00" << 1 << false;
        QTest::newRow("daily new year eve") << 1 << ""
                                            << "2359" << none << oneHour << "2024-12-31T23:59:30" << 1 << true;
        // Yesterday's window would reach from 23:59 to 00:59 and include this moment, but the
        // event is placed on 1 January at 23:59, so it is not due.
        QTest::newRow("daily after new year") << 1 << ""
                                              << "2359" << none << oneHour << "2025-01-01T00:30:00" << 1 << false;
        // Monthly: placed in the current month only.
        QTest::newRow("monthly 31 in April") << 2 << "31"
                                             << "" << none << oneHour << "2024-04-30T12:00:00" << 1 << false;
        QTest::newRow("monthly 31 in January") << 2 << "31"
                                               << "" << none << oneHour << "2024-01-31T12:00:00" << 1 << true;
        // Three days before 1 March 2024 is 27 February, so a look at the next month would make
        // this due. The event is placed on 1 February instead, which is long over.
        QTest::newRow("monthly lead across month end")
            << 2 << "1"
            << "" << threeDays << none << "2024-02-28T12:00:00" << 1 << false;
        QTest::newRow("monthly on the day") << 2 << "1"
                                            << "" << threeDays << none << "2024-03-01T12:00:00" << 1 << true;
        QTest::newRow("monthly two parts") << 2 << "1.2"
                                           << "" << none << oneHour << "2024-03-01T12:00:00" << 0 << false;
        // Yearly: a leap day exists only in leap years; the year end does not carry a lead into the next year.
        QTest::newRow("yearly leap day 2024") << 3 << "29.2"
                                              << "" << none << none << "2024-02-29T12:00:00" << 1 << true;
        QTest::newRow("yearly leap day 2023") << 3 << "29.2"
                                              << "" << none << none << "2023-02-28T12:00:00" << 1 << false;
        // 29 February does not roll over to 1 March in a common year, even with a lead.
        QTest::newRow("yearly leap day 2023 March") << 3 << "29.2"
                                                    << "" << oneDay << none << "2023-03-01T12:00:00" << 1 << false;
        QTest::newRow("yearly new year eve") << 3 << "31.12"
                                             << "" << none << none << "2024-12-31T23:59:58" << 1 << true;
        QTest::newRow("yearly new year") << 3 << "31.12"
                                         << "" << none << none << "2025-01-01T00:00:01" << 1 << false;
        // In December 2024 the event stands on 1 January 2024, so the day before the next one is
        // not due.
        QTest::newRow("yearly lead across year end") << 3 << "1.1"
                                                     << "" << oneDay << none << "2024-12-31T12:00:00" << 1 << false;
        // Once the new year has begun, the lead does reach back: 00:10 less an hour is 23:10 on 31
        // December, and midnight lies between the two.
        QTest::newRow("yearly with time") << 3 << "1.1"
                                          << "0010" << hourLead << none << "2025-01-01T00:00:00" << 1 << true;
        // Yearly events take a day and a month; a date with a year gives no entry, as two parts do
        // for monthly ones.
        QTest::newRow("yearly full date") << 3 << "29.02.2024"
                                          << "" << none << none << "2024-02-29T12:00:00" << 0 << false;
    }

    void dueByRepeatKind()
    {
        QFETCH(int, repeat);
        QFETCH(QString, eventDate);
        QFETCH(QString, eventTime);
        QFETCH(QList<int>, lead);
        QFETCH(QList<int>, actual);
        QFETCH(QString, now);
        QFETCH(int, entries);
        QFETCH(bool, isDue);
        TestBook::Event event;
        event.value = QStringLiteral("due?");
        event.repeat = repeat;
        event.eventDate = eventDate;
        event.eventTime = eventTime;
        event.remindIn = lead.at(0);
        event.remindInUnit = lead.at(1);
        event.actual = actual.at(0);
        event.actualUnit = actual.at(1);
        QVERIFY(TestBook::addEvent(book, 5, 2, event));
        const QDateTime moment = QDateTime::fromString(now, Qt::ISODate);
        QVERIFY(moment.isValid());
        // The text of the reminders and the rows the scan reads give the same.
        for (const QVector<EventSchedule>& events : { EventSchedule::parse(bookDb::loadEvents(book, false), moment),
                 EventSchedule::schedule(bookDb::activeEvents(book, false), moment) }) {
            QCOMPARE(events.size(), entries);
            // first() must not be called on an empty vector.
            if (entries == 0)
                continue;
            QCOMPARE(events.first().recId, 5);
            QCOMPARE(events.first().fieldSeq, 2);
            QCOMPARE(events.first().comment, QStringLiteral("due?"));
            QCOMPARE(events.first().hasTime, !eventTime.isEmpty());
            QCOMPARE(events.first().isDue(moment), isDue);
        }
    }
};

// The class with Q_OBJECT is defined in a .cpp, so its generated .moc has to be included after it
// for the meta-object code to be compiled.
QTEST_GUILESS_MAIN(testBookEvents)
#include "testBookEvents.moc"
