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
        scan.insert("Work", dueEvent("Work", 3, "Call <Ann> & co", dueTen));
        scan.insert("Diary", dueEvent("Diary", 7, "Dentist", dueNine));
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
        moved.remove("Work");
        eventRecord later = dueEvent("Work", 3, "Call <Ann> & co", dueTen);
        later.endTime = later.endTime.addSecs(60);
        moved.insert("Work", later);
        due.updateEvents(moved);
        QCOMPARE(window.notices.size(), 2);
        QCOMPARE(window.notices.last(), QStringLiteral("15.12.2026 10:30 Work <br/><b>Call &lt;Ann&gt; &amp; co</b>"));
    }

    void escapedBookName()
    {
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
        QVERIFY2(window.notices.isEmpty(), "a one-book scan announces nothing");

        due.mergeBookEvents("Diary", { dueEvent("Diary", 2, "b", dueTen) });
        QCOMPARE(due.events.size(), 1);

        due.removeBookEvents("Diary", true);
        QCOMPARE(due.events.size(), 1);
        due.removeBookEvents("Diary", false);
        QCOMPARE(due.events.size(), 0);
        QVERIFY(!button.isEnabled());
        QCOMPARE(shownInList, 0);
    }
};

QTEST_MAIN(testDueEvents)
#include "testDueEvents.moc"
