/*
 * Checks when DueEvents announces reminders and how its collection drives the events button, the
 * list and the tray badge. updateEvents takes a scan of several books and mergeBookEvents that of
 * one; both are held to one memory of what was already announced. FakeWindow keeps the notices, so
 * the tests count them and compare their text.
 */
#include "fakewindow.h"
#include "shell/dueevents.h"
#include "tests/support/dueevent.h"
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QtTest>

namespace {
const QDateTime dueNine(QDate(2026, 12, 15), QTime(9, 0));
const QDateTime dueTen(QDate(2026, 12, 15), QTime(10, 30));
} // namespace

class testDueEvents : public QObject
{
    Q_OBJECT
private slots:
    void twoBooksAnnounceTheirNewRemindersOnce()
    {
        FakeWindow window;
        DueEvents due(window);
        EventCollection scan;
        // "Work" goes in first, yet the notice must begin with the earlier "Diary" reminder: the
        // order of insertion must not decide.
        scan.insert("Work", dueEvent("Work", 3, "Call <Ann> & co", dueTen));
        scan.insert("Diary", dueEvent("Diary", 7, "Dentist", dueNine));
        // The one made with false is kept in due.events, which makes three, but must not appear in
        // the notice.
        scan.insert("Diary", dueEvent("Diary", 8, "All day", dueNine, false));
        due.updateEvents(scan);
        QCOMPARE(window.notices.size(), 1);
        QCOMPARE(window.notices.first(),
            QStringLiteral("15.12.2026 09:00 Diary <br/><b>Dentist</b><br/><br/>"
                           "15.12.2026 10:30 Work <br/><b>Call &lt;Ann&gt; &amp; co</b>"));
        QCOMPARE(window.noticeMs, 15000);
        QCOMPARE(due.events.size(), 3);

        // The same scan again announces nothing.
        due.updateEvents(scan);
        QCOMPARE(window.notices.size(), 1);

        // A changed end time or text is new again.
        EventCollection moved = scan;
        // The old record goes first, since a collection can hold several events under one book and
        // the insert could leave both.
        moved.remove("Work");
        eventRecord later = dueEvent("Work", 3, "Call <Ann> & co", dueTen);
        // Only the end moves, by 60 seconds. The notice text stays the same, so text alone can't
        // tell whether a reminder was announced.
        later.endTime = later.endTime.addSecs(60);
        moved.insert("Work", later);
        due.updateEvents(moved);
        QCOMPARE(window.notices.size(), 2);
        QCOMPARE(window.notices.last(), QStringLiteral("15.12.2026 10:30 Work <br/><b>Call &lt;Ann&gt; &amp; co</b>"));
    }

    // A reminder is announced once, by whichever scan finds it first, also when it leaves the list and comes back;
    // once its end has passed it is forgotten.
    void reminderIsAnnouncedOnceWhicheverScanFindsIt()
    {
        FakeWindow window;
        DueEvents due(window);
        const eventRecord a = dueEvent("Diary", 1, "a", dueNine);
        const eventRecord b = dueEvent("Diary", 2, "b", dueTen);
        due.mergeBookEvents("Diary", { a }, dueNine);
        QCOMPARE(window.notices, QStringList { QStringLiteral("15.12.2026 09:00 Diary <br/><b>a</b>") });
        // "a" was announced by the merge above, so this notice must name "b" alone.
        due.updateEvents({ { "Diary", a }, { "Diary", b } }, dueNine);
        QCOMPARE(window.notices.last(), QStringLiteral("15.12.2026 10:30 Diary <br/><b>b</b>"));
        // Emptying the book must not clear the memory of what was announced: the next two calls
        // bring the same reminders back and the count stays at 2.
        due.removeBookEvents("Diary", false);
        due.mergeBookEvents("Diary", { a, b }, dueNine);
        due.updateEvents({ { "Diary", b } }, dueTen);
        QCOMPARE(window.notices.size(), 2);
        // Long after its end the same reminder would be a new one.
        due.updateEvents({}, dueTen.addDays(1));
        due.mergeBookEvents("Diary", { a }, dueTen.addDays(1));
        QCOMPARE(window.notices.size(), 3);
    }

    void escapedBookName()
    {
        // The book name is the collection's key and needs escaping as much as the event text does;
        // a raw "<i>" would be read as markup.
        QCOMPARE(DueEvents::announcement({}, EventCollection { { "<i>", dueEvent("<i>", 1, "x", dueNine) } }),
            QStringLiteral("15.12.2026 09:00 &lt;i&gt; <br/><b>x</b>"));
    }

    void indicatorsFollowTheCollection()
    {
        FakeWindow window;
        DueEvents due(window);
        QToolButton button;
        QSystemTrayIcon tray;
        due.eventsButton = &button;
        due.trayIcon = &tray;
        // No collection has size -1, so a callback that never ran can't pass for one that reported
        // 0.
        int shownInList = -1;
        int badge = -1;
        due.showInList = [&](const EventCollection& all) { shownInList = all.size(); };
        due.paintBadge = [&](int count) {
            badge = count;
            return QPixmap();
        };
        due.mergeBookEvents("Diary", { dueEvent("Diary", 1, "a", dueNine), dueEvent("Diary", 2, "b", dueTen) });
        QVERIFY(button.isEnabled());
        QCOMPARE(shownInList, 2);
        QCOMPARE(badge, 2);
        // A one-book scan announces what it finds first, as a scan of all books does.
        QCOMPARE(window.notices,
            QStringList { QStringLiteral("15.12.2026 09:00 Diary <br/><b>a</b><br/><br/>"
                                         "15.12.2026 10:30 Diary <br/><b>b</b>") });

        // A merge replaces the book's reminders instead of adding to them: "a" is absent from this
        // scan and drops out, leaving one.
        due.mergeBookEvents("Diary", { dueEvent("Diary", 2, "b", dueTen) });
        QCOMPARE(due.events.size(), 1);

        // With true the remaining reminder stays; only the call with false below takes it out,
        // which must also disable the button and report 0 to the list.
        due.removeBookEvents("Diary", true);
        QCOMPARE(due.events.size(), 1);
        due.removeBookEvents("Diary", false);
        QCOMPARE(due.events.size(), 0);
        QVERIFY(!button.isEnabled());
        QCOMPARE(shownInList, 0);
    }
};

// QTEST_MAIN sets up a QApplication here, which the QToolButton needs; the guiless variant would
// not do.
QTEST_MAIN(testDueEvents)
#include "testDueEvents.moc"
