// The catalogue's scan of due reminders: which books it reads and through which connection, the store of what
// it found and the minute check over that store, the midnight rescan, and what it hands to the main window, on
// real book files at an injected moment.
#include "bookstore/bookfolder.h"
#include "bookstore/omfield.h"
#include "bookstore/secretkeeper.h"
#include "catalogue/modalpassword.h"
#include "catalogue/sdibooks.h"
#include "fields/ctrlevent.h"
#include "fields/ctrleventitem.h"
#include "fields/modaleventslist.h"
#include "sharing/dbmanager.h"
#include "sharing/netthread.h"
#include "shell/bookconnection.h"
#include "shell/booksession.h"
#include "shell/mainwindow.h"
#include "shell/popup.h"
#include "tests/support/bookfolders.h"
#include "tests/support/clientthreaddriver.h"
#include "tests/support/framepeer.h"
#include "tests/support/hostrig.h"
#include "tests/support/modaldriver.h"
#include "tests/support/pacedclock.h"
#include "tests/support/relayrig.h"
#include "tests/support/testbook.h"
#include "tests/support/windowtestprogram.h"
#include "workspace/editrecorddlg.h"
#include "workspace/formbook.h"
#include "workspace/smartframe.h"
#include "workspace/smarttree.h"
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <algorithm>
#include <ctime>

namespace {
const QDateTime scanNow(QDate(2026, 3, 10), QTime(12, 0));

// The zone of one test, and the one before it back afterwards.
struct ZoneForTest
{
    explicit ZoneForTest(const QByteArray& zone) : hadZone(qEnvironmentVariableIsSet("TZ")), saved(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ZoneForTest()
    {
        if (hadZone)
            qputenv("TZ", saved);
        else
            qunsetenv("TZ");
        tzset();
    }
    bool hadZone;
    QByteArray saved;
};
// A wait for a book another connection holds that keeps the test quick.
const QString shortBusyTimeout = QStringLiteral("QSQLITE_BUSY_TIMEOUT=50;");
// A served book's key, its host's pause before each request and how long its load and listener may take.
constexpr char servedKey[] = "s3cret";
constexpr int hostPauseMs = 20;
constexpr int hostSettleMs = 10000;
// Wall-clock milliseconds for each of the monotonic clock's while the timers run at a pace: the minute check
// comes every 300 ms.
constexpr int timerPace = 200;
// The longest watch of the running timers (18 minutes of the wall clock, under 6 s) on a loaded machine.
constexpr int pacedWaitMs = 30000;
// How late a minute check may find a reminder on a loaded machine, on the wall clock.
constexpr int lateSecs = 150;
const QString wallFormat = QStringLiteral("dd.MM.yyyy HH:mm:ss");

TestBook::Event scanEvent(const QString& text, const QString& date, const QString& time, int remindIn = 0,
    int remindInUnit = 0, int actual = 1, int actualUnit = 1, int repeat = 0)
{
    TestBook::Event e;
    e.value = text;
    e.eventDate = date;
    e.eventTime = time;
    e.remindIn = remindIn;
    e.remindInUnit = remindInUnit;
    e.actual = actual;
    e.actualUnit = actualUnit;
    e.repeat = repeat;
    return e;
}

// Events from table rows "date|time|remind in|its unit|due for|its unit|repeat|text".
QList<TestBook::Event> eventsOf(const QStringList& rows)
{
    QList<TestBook::Event> events;
    for (const QString& row : rows) {
        const QStringList cells = row.split('|');
        events << scanEvent(cells.at(7), cells.at(0), cells.at(1), cells.at(2).toInt(), cells.at(3).toInt(),
            cells.at(4).toInt(), cells.at(5).toInt(), cells.at(6).toInt());
    }
    return events;
}

// The book's lines of a notice, in its order.
QString noticeLinesOf(const QString& notice, const QString& book)
{
    QStringList kept;
    for (const QString& line : notice.split(QStringLiteral("<br/><br/>"), Qt::SkipEmptyParts)) {
        if (line.contains(' ' + book + QStringLiteral(" <br/>")))
            kept << line;
    }
    return kept.join(QStringLiteral("<br/><br/>"));
}

// A notice of one book from lines "dd.MM.yyyy HH:mm text".
QString noticeOf(const QString& book, const QStringList& lines)
{
    QStringList parts;
    for (const QString& line : lines)
        parts << line.left(16) + ' ' + book + QStringLiteral(" <br/><b>") + line.mid(17) + QStringLiteral("</b>");
    return parts.join(QStringLiteral("<br/><br/>"));
}

// Sets a part of the main window for one test, and the one before it back afterwards.
template<typename Part> struct PartForTest
{
    PartForTest(Part& set, Part replacement) : part(set), saved(set) { part = std::move(replacement); }
    ~PartForTest() { part = saved; }
    Part& part;
    Part saved;
};
} // namespace

class testReminderScan : public QObject, public WindowTestProgram
{
    Q_OBJECT

    QStringList boxes;
    QString typedPassword;
    MainWindow::DialogAnswerer answerer;

    // What the user saw when a scan the timers ran showed a notice of the book: the wall time, the book's list
    // then and the book's lines of the notice.
    struct Seen
    {
        QDateTime at;
        QStringList list;
        QString notice;
    };

    QString books() const { return QDir(program.path()).filePath(BookFolder::booksFolder); }
    QString database(const QString& name) const { return books() + '/' + name + '/' + BookFolder::databaseFile; }
    void makeBook(const QString& name, bool checkEvents, const QList<TestBook::Event>& events,
        const QString& password = QString())
    {
        QDir(books()).mkpath(name);
        {
            QSqlDatabase db = TestBook::create(database(name), "maker", password);
            QVERIFY(db.isOpen());
            const qint64 recId = TestBook::addRecord(db, 0, 1, "record");
            for (int i = 0; i < events.size(); ++i)
                QVERIFY(TestBook::addEvent(db, recId, i + 1, events.at(i)));
            db.close();
        }
        TestBook::drop("maker");
        QSettings ini(books() + '/' + name + '/' + BookFolder::settingsFile, QSettings::IniFormat);
        ini.setValue(BookFolder::PropertyKey::Type, int(BookFolder::BookKind::Personal));
        ini.setValue(BookFolder::PropertyKey::CheckEvents, checkEvents);
    }
    static QStringList lines(const QList<eventRecord>& records)
    {
        QStringList text;
        for (const eventRecord& record : records)
            text << record.bookName + ": " + record.comment;
        text.sort();
        return text;
    }
    static QStringList due(MainWindow& window) { return lines(window.session->dueEvents.events.values()); }
    static QStringList cached(sdiBooks* page) { return lines(page->reminders()->eventCache.values()); }
    sdiBooks* catalogue(MainWindow& window) { return static_cast<sdiBooks*>(window.booksPage); }
    static QStringList dueOf(MainWindow& window, const QString& book)
    {
        QStringList of;
        for (const QString& line : due(window)) {
            if (line.startsWith(book + ": "))
                of << line;
        }
        return of;
    }
    static QStringList clocksDue(MainWindow& window) { return dueOf(window, "Clocks"); }
    static bool isTrayRed(MainWindow& window)
    {
        const QSize size(24, 24);
        return window.trayIcon->icon().pixmap(size).toImage()
            == QIcon(QStringLiteral(":/img/img/tamvo_tray_red.png")).pixmap(size).toImage();
    }
    // A book of the catalogue made a network book with a key.
    void makeServed(const QString& name)
    {
        QSettings ini(books() + '/' + name + '/' + BookFolder::settingsFile, QSettings::IniFormat);
        ini.setValue(BookFolder::PropertyKey::Type, int(BookFolder::BookKind::Network));
        ini.setValue(BookFolder::PropertyKey::Key, SecretKeeper::protect(servedKey));
    }
    // Its host started on 127.0.0.1 and listening.
    static bool serve(sdiBooks* page, const QString& name)
    {
        page->hosts()->hostOptions = [] {
            HostOptions options;
            options.pauseMs = hostPauseMs;
            options.listenAddress = QHostAddress::LocalHost;
            return options;
        };
        page->startDatabase(name);
        return QTest::qWaitFor(
            [&] { return page->isServerRunning(name) && page->hosts()->servers.value(name)->snapshot().lanPort; },
            hostSettleMs);
    }
    void startWindow(MainWindow& window, const QDateTime& now = scanNow)
    {
        startWindow(window, [now] { return now; });
    }
    void startWindow(MainWindow& window, const ReminderScanner::Clock& clock)
    {
        window.init(QString());
        // The page's start step now, as the program's event loop would run it once the window is shown.
        catalogue(window)->start();
        window.session->opener.connectOptions = shortBusyTimeout;
        catalogue(window)->setClock(clock);
        catalogue(window)->reloadEvents();
    }
    // The window's timers running at the clock's pace, from the clock's time.
    void startPaced(MainWindow& window, PacedClock& clock)
    {
        startWindow(window, [&clock] { return clock.now(); });
        catalogue(window)->reminders()->setTimerPace(clock.pace);
        window.popup->setPopupText(QString());
    }
    // Every notice of the book that the timers' scans show, with what the user saw then.
    void watchNotices(MainWindow& window, const PacedClock& clock, const QString& book, QList<Seen>* seen)
    {
        connect(catalogue(window)->reminders(), &ReminderScanner::DueFound, &window, [&window, &clock, book, seen] {
            const QString notice = noticeLinesOf(window.popup->text(), book);
            window.popup->setPopupText(QString());
            if (!notice.isEmpty())
                *seen << Seen { clock.now(), dueOf(window, book), notice };
        });
    }
    static QString seenText(const QList<Seen>& seen)
    {
        QStringList text;
        for (const Seen& one : seen)
            text << one.at.toString(wallFormat) + " [" + one.list.join(", ") + "] " + one.notice;
        return text.join('\n');
    }

private slots:
    void initTestCase()
    {
        startProgram();
        qRegisterMetaType<Enums::FieldType>("Enums::FieldType");
        QVERIFY2(TestBook::canEncrypt(program.path()), TestBook::notEncryptedMessage);
        MainWindowParts::catalogue = [](MainWindow* window) { return new sdiBooks(window); };
        MainWindowParts::homePage = [](MainWindow* window) { return new QWidget(window); };
        MainWindowParts::passwordDialog = [](QWidget* parent, bool showChangeNote) -> PasswordDialogBase* {
            return new modalPassword(parent, showChangeNote);
        };
        answerer = [this](QDialog* dialog) {
            if (auto* question = qobject_cast<modalPassword*>(dialog)) {
                question->findChild<QLineEdit*>("editPassword")->setText(typedPassword);
                return typedPassword.isEmpty() ? int(QDialog::Rejected) : int(QDialog::Accepted);
            }
            if (auto* box = qobject_cast<QMessageBox*>(dialog))
                boxes << box->text();
            return int(QMessageBox::Ok);
        };
        MainWindow::setDialogAnswerer(answerer);
        // Reminded an hour ahead and due for half an hour; two days ahead all day; 90 seconds ahead.
        makeBook("Alpha", true,
            { scanEvent("call Ann", "10.03.2026", "1230", 1, 1, 30, 0),
                scanEvent("all day", "10.03.2026", "", 2, 2, 0, 0),
                scanEvent("seconds ahead", "10.03.2026", "1400", 90, 5, 0, 0) });
        TestBook::Event off = scanEvent("switched off", "10.03.2026", "1200");
        off.state = 0;
        {
            QSqlDatabase db = TestBook::connection(database("Alpha"), "adder");
            QVERIFY(db.open());
            QVERIFY(TestBook::addEvent(db, 1, 9, off));
            db.close();
        }
        TestBook::drop("adder");
        makeBook("Beta", false, { scanEvent("beta due", "10.03.2026", "1145") });
        makeBook("Daily", true, { scanEvent("stand-up", "", "0800", 0, 0, 1, 1, 1) });
        makeBook("Held", true, { scanEvent("held due", "10.03.2026", "1140") });
        makeBook("Locked", true, { scanEvent("locked due", "10.03.2026", "1150") }, "right");
        QDir(books()).mkpath("Remote");
        QSettings remote(books() + "/Remote/" + BookFolder::settingsFile, QSettings::IniFormat);
        remote.setValue(BookFolder::PropertyKey::Type, int(BookFolder::BookKind::Connection));
        remote.setValue(BookFolder::PropertyKey::CheckEvents, true);
    }
    void init()
    {
        boxes.clear();
        typedPassword.clear();
    }

    void scanReadsTheBooksThatAskForIt()
    {
        MainWindow window;
        startWindow(window);
        QCOMPARE(due(window), (QStringList { "Alpha: all day", "Alpha: call Ann", "Held: held due" }));
        // Every active event is stored, due or not; switched-off events, unmarked books and connections never.
        QCOMPARE(cached(catalogue(window)),
            (QStringList {
                "Alpha: all day", "Alpha: call Ann", "Alpha: seconds ahead", "Daily: stand-up", "Held: held due" }));
        QVERIFY(window.btn_Events->isEnabled());
        QVERIFY2(!QSqlDatabase::contains(BookConnection::name("Alpha")), "a book opened only for the scan is closed");
        QVERIFY(boxes.isEmpty());

        // One book's scan reads it whatever its setting, and leaves the others' reminders.
        catalogue(window)->reloadBookEvents("Beta");
        QCOMPARE(due(window).size(), 4);
        QVERIFY(due(window).contains("Beta: beta due"));
        QVERIFY(cached(catalogue(window)).contains("Beta: beta due"));
        // The whole scan rebuilds the store and the collection.
        catalogue(window)->reloadEvents();
        QCOMPARE(due(window).size(), 3);
        QVERIFY(!cached(catalogue(window)).contains("Beta: beta due"));
    }

    void minuteCheckGoesByTheStore_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QStringList>("expected");
        const QDate day(2026, 3, 10);
        QTest::newRow("at the scan") << scanNow
                                     << QStringList { "Alpha: all day", "Alpha: call Ann", "Held: held due" };
        QTest::newRow("an hour ahead, not yet") << QDateTime(day, QTime(11, 30)) << QStringList { "Alpha: all day" };
        QTest::newRow("an hour ahead") << QDateTime(day, QTime(11, 30, 1))
                                       << QStringList { "Alpha: all day", "Alpha: call Ann" };
        QTest::newRow("half an hour after") << QDateTime(day, QTime(13, 0)) << QStringList { "Alpha: all day" };
        QTest::newRow("90 seconds ahead")
            << QDateTime(day, QTime(13, 58, 31)) << QStringList { "Alpha: all day", "Alpha: seconds ahead" };
        QTest::newRow("daily in its hour")
            << QDateTime(day, QTime(8, 30)) << QStringList { "Alpha: all day", "Daily: stand-up" };
        QTest::newRow("last second of the day") << QDateTime(day, QTime(23, 59, 59)) << QStringList {};
    }
    void minuteCheckGoesByTheStore()
    {
        QFETCH(QDateTime, now);
        QFETCH(QStringList, expected);
        MainWindow window;
        startWindow(window);
        // The store alone answers: the books are out of reach while the check runs.
        QVERIFY(QDir(books()).rename("Alpha", "Alpha away"));
        QVERIFY(QDir(books()).rename("Held", "Held away"));
        catalogue(window)->setClock([now] { return now; });
        window.updateEvents({});
        catalogue(window)->timerCheckEventTimeout();
        QVERIFY(QDir(books()).rename("Alpha away", "Alpha"));
        QVERIFY(QDir(books()).rename("Held away", "Held"));
        QCOMPARE(due(window), expected);
        QCOMPARE(cached(catalogue(window)).size(), 5);
    }

    void timerRunsTheMinuteCheck()
    {
        MainWindow window;
        startWindow(window);
        QCOMPARE(catalogue(window)->reminders()->eventsInterval(), ReminderScanner::eventsScanMs);
        QVERIFY(catalogue(window)->reminders()->eventsTimer->isActive());
        window.updateEvents({});
        QVERIFY(window.session->dueEvents.events.isEmpty());
        catalogue(window)->reminders()->setEventsInterval(1);
        QTRY_COMPARE(due(window).size(), 3);
    }

    void midnightInterval_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<int>("ms");
        const int delay = ReminderScanner::midnightDelayMs;
        QTest::newRow("start of the day") << QTime(0, 0) << 24 * 3600 * 1000 + delay;
        QTest::newRow("noon") << QTime(12, 0) << 12 * 3600 * 1000 + delay;
        QTest::newRow("last minute") << QTime(23, 59, 30) << 30 * 1000 + delay;
        QTest::newRow("last half second") << QTime(23, 59, 59, 500) << 500 + delay;
    }
    void midnightInterval()
    {
        QFETCH(QTime, time);
        QFETCH(int, ms);
        QCOMPARE(ReminderScanner::midnightIntervalAt(time), ms);
    }

    // The timers count on the monotonic clock: a sleep stands it while the wall clock moves on, and a clock set by
    // hand moves the wall clock alone. The test parts them by moving the wall clock while no timer fires, then
    // lets the minute check come as it would after the wake or the change.
    void clockPartsFromTheTimers_data()
    {
        QTest::addColumn<QDateTime>("before");
        QTest::addColumn<QDateTime>("after");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("notice");
        const QDate day(2026, 3, 10);
        const QStringList morning { "Clocks: daily 07:57", "Clocks: monthly", "Clocks: yearly" };
        const QString morningNotice = QStringLiteral("11.03.2026 07:57 Clocks <br/><b>daily 07:57</b><br/><br/>"
                                                     "11.03.2026 07:58 Clocks <br/><b>monthly</b><br/><br/>"
                                                     "11.03.2026 07:58 Clocks <br/><b>yearly</b>");
        QTest::newRow("sleep from 23:55 to 07:56")
            << QDateTime(day, QTime(23, 55)) << QDateTime(day.addDays(1), QTime(7, 56)) << morning << morningNotice;
        QTest::newRow("clock set forward over midnight")
            << QDateTime(day, QTime(10, 0)) << QDateTime(day.addDays(1), QTime(7, 56)) << morning << morningNotice;
        QTest::newRow("clock set back over midnight")
            << QDateTime(day.addDays(1), QTime(0, 0, 30)) << QDateTime(day, QTime(23, 35))
            << QStringList { "Clocks: daily 23:40" }
            << QStringLiteral("10.03.2026 23:40 Clocks <br/><b>daily 23:40</b>");
    }
    void clockPartsFromTheTimers()
    {
        QFETCH(QDateTime, before);
        QFETCH(QDateTime, after);
        QFETCH(QStringList, expected);
        QFETCH(QString, notice);
        const BookFolders::TempFolder clocks(books() + "/Clocks");
        makeBook("Clocks", true,
            { scanEvent("daily 07:57", "", "0757", 3, 0, 3, 0, 1), scanEvent("monthly", "11", "0758", 5, 0, 3, 0, 2),
                scanEvent("yearly", "11.3", "0758", 5, 0, 3, 0, 3),
                scanEvent("daily 23:40", "", "2340", 10, 0, 3, 0, 1) });
        MainWindow window;
        startWindow(window, before);
        sdiBooks* page = catalogue(window);
        ReminderScanner* scanner = page->reminders();
        QCOMPARE(clocksDue(window), QStringList());
        QSignalSpy began(scanner, &ReminderScanner::DayBegan);
        window.popup->setPopupText(QString());

        page->setClock([after] { return after; });
        page->timerCheckEventTimeout();
        QCOMPARE(clocksDue(window), expected);
        QCOMPARE(window.popup->text(), notice);
        QCOMPARE(began.size(), 1);
        // The midnight timer is aimed again by the wall clock, and when it comes the day is not scanned twice.
        QCOMPARE(scanner->midnightTimer->interval(), ReminderScanner::midnightIntervalFrom(after));
        QVERIFY(scanner->midnightTimer->isActive());
        window.popup->setPopupText(QString());
        page->timerMidnightTimeout();
        page->timerCheckEventTimeout();
        QCOMPARE(began.size(), 1);
        QCOMPARE(clocksDue(window), expected);
        QVERIFY2(window.popup->text().isEmpty(), "a reminder was announced twice");
    }

    // A clock set forward within the day moves no event, but the midnight timer is aimed at the new midnight.
    void clockSetWithinTheDayAimsTheMidnightTimer()
    {
        MainWindow window;
        const QDateTime morning(scanNow.date(), QTime(8, 0));
        startWindow(window, morning);
        ReminderScanner* scanner = catalogue(window)->reminders();
        QSignalSpy began(scanner, &ReminderScanner::DayBegan);
        const QDateTime evening(scanNow.date(), QTime(22, 0));
        catalogue(window)->setClock([evening] { return evening; });
        scanner->midnightTimer->start(ReminderScanner::midnightIntervalFrom(morning));
        catalogue(window)->timerCheckEventTimeout();
        QCOMPARE(began.size(), 0);
        QCOMPARE(scanner->midnightTimer->interval(), ReminderScanner::midnightIntervalFrom(evening));
    }

    // The minute check and the midnight timer as they run, at a pace, while the wall clock parts from the
    // monotonic clock they count on: a sleep over midnight (the wall clock moves on some 8 hours while the
    // monotonic clock stands), also over the nights the clocks change in 2025, and a clock set back over
    // midnight; beside them a night the timer passes awake. The book's list at each notice, the notice and when
    // it came.
    void timersWhileTheWallClockParts_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("before");
        // Empty: the wall clock and the timers go on together.
        QTest::addColumn<QString>("after");
        QTest::addColumn<QStringList>("rows");
        // Each notice: "shown from|the book's list then|its lines (dd.MM.yyyy HH:mm text), by ';'".
        QTest::addColumn<QStringList>("notices");
        // The reminder whose end, after the last notice, ends the watch.
        QTest::addColumn<QString>("last");
        QTest::addColumn<int>("days");
        const auto sleep = [](const char* name, const QByteArray& zone, const QDate& night) {
            const QDate day = night.addDays(1);
            const QString date = day.toString(QStringLiteral("dd.MM.yyyy"));
            QTest::newRow(name) << zone << night.toString(QStringLiteral("dd.MM.yyyy 23:55:00"))
                                << day.toString(QStringLiteral("dd.MM.yyyy 06:56:00"))
                                << QStringList { "|0657|3|0|10|0|1|daily 06:57",
                                       QString::number(day.day()) + "|0658|5|0|10|0|2|monthly",
                                       QStringLiteral("%1.%2|0658|5|0|10|0|3|yearly").arg(day.day()).arg(day.month()),
                                       "|0659|0|0|3|0|1|daily 06:59" }
                                << QStringList { date + " 06:56:00|daily 06:57, monthly, yearly|" + date
                                           + " 06:57 daily 06:57;" + date + " 06:58 monthly;" + date + " 06:58 yearly",
                                       date + " 06:59:01|daily 06:57, daily 06:59, monthly, yearly|" + date
                                           + " 06:59 daily 06:59" }
                                << "daily 06:59" << 1;
        };
        sleep("Berlin, a sleep over midnight", "Europe/Berlin", QDate(2026, 3, 10));
        sleep("Berlin, a sleep over the spring change", "Europe/Berlin", QDate(2025, 3, 29));
        sleep("New York, a sleep over the spring change", "America/New_York", QDate(2025, 3, 8));
        sleep("New York, a sleep over the autumn change", "America/New_York", QDate(2025, 11, 1));
        const QStringList setBack { "|2352|5|0|5|0|1|daily 23:52", "|0005|0|0|3|0|1|daily 00:05" };
        QTest::newRow("New York, a clock set back over midnight")
            << QByteArray("America/New_York") << "11.03.2026 00:00:30"
            << "10.03.2026 23:50:00" << setBack
            << QStringList { "10.03.2026 23:50:00|daily 23:52|10.03.2026 23:52 daily 23:52",
                   "11.03.2026 00:05:01|daily 00:05|11.03.2026 00:05 daily 00:05" }
            << "daily 00:05" << 2;
        QTest::newRow("Berlin, awake over the spring change")
            << QByteArray("Europe/Berlin") << "29.03.2025 23:58:00" << QString() << setBack
            << QStringList { "30.03.2025 00:05:01|daily 00:05|30.03.2025 00:05 daily 00:05" } << "daily 00:05" << 1;
    }
    void timersWhileTheWallClockParts()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, notices);
        QFETCH(QString, last);
        QFETCH(int, days);
        const ZoneForTest inZone(zone);
        const BookFolders::TempFolder sleeper(books() + "/Sleeper");
        makeBook("Sleeper", true, eventsOf(rows));
        PacedClock clock(QDateTime::fromString(before, wallFormat), timerPace);
        MainWindow window;
        startPaced(window, clock);
        QSignalSpy began(catalogue(window)->reminders(), &ReminderScanner::DayBegan);
        QList<Seen> seen;
        watchNotices(window, clock, "Sleeper", &seen);
        if (!after.isEmpty())
            clock.setWall(QDateTime::fromString(after, wallFormat));
        bool wasLastDue = false;
        QTRY_VERIFY2_WITH_TIMEOUT(
            [&] {
                const bool isLastDue = dueOf(window, "Sleeper").contains("Sleeper: " + last);
                wasLastDue = wasLastDue || isLastDue;
                return wasLastDue && !isLastDue;
            }(),
            qPrintable(seenText(seen)), pacedWaitMs);
        QCOMPARE(seen.size(), notices.size());
        for (int i = 0; i < notices.size(); ++i) {
            const QStringList cells = notices.at(i).split('|');
            const QDateTime from = QDateTime::fromString(cells.at(0), wallFormat);
            QVERIFY2(seen.at(i).at >= from && seen.at(i).at <= from.addSecs(lateSecs), qPrintable(seenText(seen)));
            QStringList list;
            for (const QString& comment : cells.at(1).split(QStringLiteral(", ")))
                list << "Sleeper: " + comment;
            QCOMPARE(seen.at(i).list, list);
            QCOMPARE(seen.at(i).notice, noticeOf("Sleeper", cells.at(2).split(';')));
        }
        QCOMPARE(began.size(), days);
    }

    // An open book that the scan of all books does not read by itself (marked "don't process", or protected, whose
    // file no scan can open) keeps its reminders through those scans while it is open: here the one after a sleep
    // over midnight, which places its daily event on the new day.
    void openBookKeepsItsRemindersThroughTheScansOfAllBooks_data()
    {
        QTest::addColumn<QString>("book");
        QTest::addColumn<QString>("password");
        QTest::newRow("don't process") << "Kept" << QString();
        QTest::newRow("protected, don't process") << "Kept locked" << QStringLiteral("kept");
    }
    void openBookKeepsItsRemindersThroughTheScansOfAllBooks()
    {
        QFETCH(QString, book);
        QFETCH(QString, password);
        const ZoneForTest inZone("Europe/Berlin");
        const BookFolders::TempFolder kept(books() + '/' + book);
        // Due all day from half a day ahead: before the sleep and after it.
        makeBook(book, false, { scanEvent("kept daily", "", "1200", 12, 1, 12, 1, 1) }, password);
        const QDate night(2026, 3, 10);
        PacedClock clock(QDateTime(night, QTime(23, 55)), timerPace);
        MainWindow window;
        startPaced(window, clock);
        ReminderScanner* scanner = catalogue(window)->reminders();
        typedPassword = password;
        window.openBook(book, -1, false);
        QCOMPARE(window.currentBook(), book);
        QCOMPARE(dueOf(window, book), QStringList { book + ": kept daily" });
        QSignalSpy began(scanner, &ReminderScanner::DayBegan);
        clock.setWall(QDateTime(night.addDays(1), QTime(6, 56)));
        QTRY_COMPARE_WITH_TIMEOUT(began.size(), 1, pacedWaitMs);
        QCOMPARE(dueOf(window, book), QStringList { book + ": kept daily" });
        QCOMPARE(
            window.session->dueEvents.events.values(book).first().eventTime, QDateTime(night.addDays(1), QTime(12, 0)));

        // Closed, it is scanned no more.
        window.closeBook(book);
        QCOMPARE(dueOf(window, book), QStringList());
        QSignalSpy checked(scanner, &ReminderScanner::DueFound);
        QTRY_VERIFY_WITH_TIMEOUT(!checked.isEmpty(), pacedWaitMs);
        QCOMPARE(dueOf(window, book), QStringList());
        QVERIFY(boxes.isEmpty());
    }

    void protectedAndHeldBooksDuringTheScan()
    {
        MainWindow window;
        startWindow(window);
        QVERIFY(!cached(catalogue(window)).join(' ').contains("locked due"));
        QVERIFY(boxes.isEmpty());

        // Another program holds a book: the scan goes on without it and without a message.
        {
            QSqlDatabase holder = TestBook::connection(database("Held"), "holder");
            QVERIFY(holder.open());
            QSqlQuery lock(holder);
            QVERIFY(lock.exec("PRAGMA locking_mode = EXCLUSIVE"));
            QVERIFY(lock.exec("BEGIN EXCLUSIVE"));
            // A one-book rescan that cannot read the book keeps what the store had.
            catalogue(window)->reloadBookEvents("Held");
            QVERIFY(cached(catalogue(window)).contains("Held: held due"));
            QVERIFY(due(window).contains("Held: held due"));
            catalogue(window)->reloadEvents();
            QVERIFY(!cached(catalogue(window)).contains("Held: held due"));
            QVERIFY(cached(catalogue(window)).contains("Alpha: call Ann"));
            QVERIFY(lock.exec("COMMIT"));
            holder.close();
        }
        TestBook::drop("holder");
        QVERIFY(boxes.isEmpty());

        // Open in the main window with its password, the protected book is read through its own connection.
        typedPassword = "right";
        window.openBook("Locked", -1, false);
        QCOMPARE(window.currentBook(), QStringLiteral("Locked"));
        catalogue(window)->reloadEvents();
        QVERIFY(due(window).contains("Locked: locked due"));
        QSqlDatabase open = QSqlDatabase::database(BookConnection::name("Locked"), false);
        QVERIFY2(open.isOpen(), "the open book keeps its connection");
        QCOMPARE(open.password(), QStringLiteral("right"));
        catalogue(window)->reloadBookEvents("Locked");
        QVERIFY(due(window).contains("Locked: locked due"));
        open = QSqlDatabase();
        window.closeBook("Locked");
        QVERIFY(!QSqlDatabase::contains(BookConnection::name("Locked")));
        // No scan can read it once it is closed: its reminders go with it, also from the minute check.
        QVERIFY(!due(window).contains("Locked: locked due"));
        catalogue(window)->timerCheckEventTimeout();
        QVERIFY(!due(window).contains("Locked: locked due"));
        catalogue(window)->reloadBookEvents("Alpha");
        QVERIFY2(!cached(catalogue(window)).join(' ').contains("locked due"), "a failed rescan leaves the store");
    }

    // A protected book whose reminders are checked "in background", opened from the catalogue with its password:
    // the scans cannot read it while it is closed, so it is read when it opens, its new reminder is announced at
    // once, and it goes from the list when the book closes.
    void protectedBookInBackgroundRemindsWhileOpen()
    {
        MainWindow window;
        startWindow(window, QDateTime(scanNow.date(), QTime(11, 52)));
        window.show();
        sdiBooks* page = catalogue(window);
        QVERIFY(page->bookOwnByName("Locked").checkEvents);
        QCOMPARE(dueOf(window, "Locked"), QStringList());
        window.btn_Control->click();
        QTRY_VERIFY(page->isVisible());
        auto* list = page->findChild<QListWidget*>("listBooks");
        const QList<QListWidgetItem*> found = list->findItems("Locked", Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        list->scrollToItem(found.first());
        window.popup->setPopupText(QString());
        typedPassword = "right";
        const QPoint at = list->visualItemRect(found.first()).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(window.currentBook(), QStringLiteral("Locked"));
        QCOMPARE(dueOf(window, "Locked"), QStringList { "Locked: locked due" });
        QCOMPARE(window.popup->text(), QStringLiteral("10.03.2026 11:50 Locked <br/><b>locked due</b>"));
        // The minute checks that follow keep it and do not announce it again.
        window.popup->setPopupText(QString());
        page->setClock([] { return QDateTime(scanNow.date(), QTime(11, 55)); });
        page->timerCheckEventTimeout();
        QCOMPARE(dueOf(window, "Locked"), QStringList { "Locked: locked due" });
        QVERIFY(window.popup->text().isEmpty());

        window.closeBook("Locked");
        QCOMPARE(dueOf(window, "Locked"), QStringList());
        page->timerCheckEventTimeout();
        QCOMPARE(dueOf(window, "Locked"), QStringList());
        QVERIFY(boxes.isEmpty());
    }

    // The same as the user opens it, through the password dialog's own exec() (the password typed, OK clicked),
    // with the real book form: its due reminder shows and is announced at once; a save in the record editor that
    // makes another event due shows it and announces it, once; the book's reminders go when it closes.
    void protectedBookThroughTheRealDialogsRemindsAndItsSavesToo()
    {
        const BookFolders::TempFolder vault(books() + "/Vault");
        makeBook("Vault", true,
            { scanEvent("vault due", "10.03.2026", "1150"), scanEvent("vault later", "10.03.2026", "1500") },
            "open sesame");
        const PartForTest<MainWindowParts::BookFormFactory> withForm(
            MainWindowParts::bookForm, [](MainWindow* w, QString name, int isProtected, int recId, int openEdit) {
                return new formBook(w, name, isProtected, recId, openEdit);
            });
        MainWindow window;
        startWindow(window, QDateTime(scanNow.date(), QTime(11, 52)));
        window.resize(1000, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        sdiBooks* page = catalogue(window);
        window.btn_Control->click();
        QTRY_VERIFY(page->isVisible());
        auto* list = page->findChild<QListWidget*>("listBooks");
        const QList<QListWidgetItem*> found = list->findItems("Vault", Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        list->scrollToItem(found.first());
        window.popup->setPopupText(QString());
        const RealDialogs real(answerer);
        {
            ModalDriver user;
            user.then<modalPassword>([](modalPassword* question) {
                QTest::keyClicks(question->findChild<QLineEdit*>("editPassword"), "open sesame");
                QTest::mouseClick(question->findChild<QPushButton*>("ctrl_Ok"), Qt::LeftButton);
            });
            const QPoint at = list->visualItemRect(found.first()).center();
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
            QVERIFY2(user.isDone(), qPrintable(user.report()));
        }
        QCOMPARE(window.currentBook(), QStringLiteral("Vault"));
        QCOMPARE(dueOf(window, "Vault"), QStringList { "Vault: vault due" });
        QCOMPARE(window.popup->text(), QStringLiteral("10.03.2026 11:50 Vault <br/><b>vault due</b>"));

        window.popup->setPopupText(QString());
        auto* form = static_cast<formBook*>(window.bookForm());
        QVERIFY(form);
        QTRY_VERIFY(form->tree->indexOf(1).isValid());
        {
            ModalDriver user;
            user.then<editRecordDlg>([](editRecordDlg* editor) {
                for (ctrlEvent* event : editor->findChildren<ctrlEvent*>()) {
                    if (event->findChild<QPlainTextEdit*>("editComment")->toPlainText() != "vault later")
                        continue;
                    // The time shown is cleared and another typed in its place.
                    QTest::mouseClick(event->findChild<QPushButton*>("btn_ClearTime"), Qt::LeftButton);
                    QTest::keyClicks(event->findChild<QLineEdit*>("editTime"), "11:45");
                }
                QTest::mouseClick(editor->findChild<QPushButton*>("ctrl_Save"), Qt::LeftButton);
            });
            smartTree* tree = form->tree;
            const QPoint at = tree->visualRect(tree->indexOf(1)).center();
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
            QVERIFY2(user.isDone(), qPrintable(user.report()));
        }
        QTRY_COMPARE(dueOf(window, "Vault"), (QStringList { "Vault: vault due", "Vault: vault later" }));
        QCOMPARE(window.popup->text(), QStringLiteral("10.03.2026 11:45 Vault <br/><b>vault later</b>"));
        window.popup->setPopupText(QString());
        page->timerCheckEventTimeout();
        QCOMPARE(dueOf(window, "Vault"), (QStringList { "Vault: vault due", "Vault: vault later" }));
        QVERIFY2(window.popup->text().isEmpty(), qPrintable(window.popup->text()));

        window.closeBook("Vault");
        QCOMPARE(dueOf(window, "Vault"), QStringList());
        QVERIFY(boxes.isEmpty());
    }

    // Wall times a change of the clocks skips are reminded as far after it (02:30 is 03:30 summer time), their
    // lead counted from there; a wall time the autumn change repeats is always its first instant, whatever rows
    // the book read before it.
    void changesOfTheClocks_data()
    {
        QTest::addColumn<QByteArray>("zone");
        // "date|time|remind in|its unit|due for|its unit|repeat|text", in the book's order.
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QDateTime>("utcNow");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("notice");
        const QString skipped = QStringLiteral("30.03.2025 03:30 Zones <br/><b>skipped</b>");
        QTest::newRow("Berlin, spring") << QByteArray(
            "Europe/Berlin") << QStringList { "30.03.2025|0230|30|0|30|0|0|skipped", "|0230|30|0|30|0|1|daily skipped" }
                                        << QDateTime(QDate(2025, 3, 30), QTime(1, 15), Qt::UTC)
                                        << QStringList { "Zones: daily skipped", "Zones: skipped" }
                                        << skipped
                + QStringLiteral("<br/><br/>30.03.2025 03:30 Zones <br/><b>daily skipped</b>");
        QTest::newRow("Berlin, spring, before the lead")
            << QByteArray("Europe/Berlin") << QStringList { "30.03.2025|0230|30|0|30|0|0|skipped" }
            << QDateTime(QDate(2025, 3, 30), QTime(0, 55), Qt::UTC) << QStringList() << QString();
        QTest::newRow("Berlin, spring, a day ahead")
            << QByteArray("Europe/Berlin") << QStringList { "30.03.2025|0230|1|2|30|0|0|skipped" }
            << QDateTime(QDate(2025, 3, 29), QTime(12, 0), Qt::UTC) << QStringList { "Zones: skipped" } << skipped;
        QTest::newRow("New York, spring")
            << QByteArray("America/New_York") << QStringList { "09.03.2025|0230|30|0|30|0|0|skipped" }
            << QDateTime(QDate(2025, 3, 9), QTime(7, 15), Qt::UTC) << QStringList { "Zones: skipped" }
            << QStringLiteral("09.03.2025 03:30 Zones <br/><b>skipped</b>");
        const QString repeated = QStringLiteral("26.10.2025 02:30 Zones <br/><b>repeated</b>");
        QTest::newRow("Berlin, autumn, a summer row before")
            << QByteArray("Europe/Berlin")
            << QStringList { "26.10.2025|0130|0|0|30|0|0|summer row", "26.10.2025|0230|0|0|30|0|0|repeated" }
            << QDateTime(QDate(2025, 10, 26), QTime(0, 45), Qt::UTC) << QStringList { "Zones: repeated" } << repeated;
        QTest::newRow("Berlin, autumn, a winter row before")
            << QByteArray("Europe/Berlin")
            << QStringList { "26.10.2025|0330|0|0|30|0|0|winter row", "26.10.2025|0230|0|0|30|0|0|repeated" }
            << QDateTime(QDate(2025, 10, 26), QTime(0, 45), Qt::UTC) << QStringList { "Zones: repeated" } << repeated;
        QTest::newRow("Berlin, autumn, the second 02:30")
            << QByteArray("Europe/Berlin")
            << QStringList { "26.10.2025|0330|0|0|30|0|0|winter row", "26.10.2025|0230|0|0|30|0|0|repeated" }
            << QDateTime(QDate(2025, 10, 26), QTime(1, 45), Qt::UTC) << QStringList() << QString();
        QTest::newRow("New York, autumn, a winter row before")
            << QByteArray("America/New_York")
            << QStringList { "02.11.2025|0230|0|0|30|0|0|winter row", "|0130|0|0|30|0|1|repeated" }
            << QDateTime(QDate(2025, 11, 2), QTime(5, 45), Qt::UTC) << QStringList { "Zones: repeated" }
            << QStringLiteral("02.11.2025 01:30 Zones <br/><b>repeated</b>");
    }
    void changesOfTheClocks()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QStringList, rows);
        QFETCH(QDateTime, utcNow);
        QFETCH(QStringList, expected);
        QFETCH(QString, notice);
        const ZoneForTest inZone(zone);
        const BookFolders::TempFolder zones(books() + "/Zones");
        makeBook("Zones", true, eventsOf(rows));
        MainWindow window;
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(utcNow.toMSecsSinceEpoch(), Qt::LocalTime);
        window.init(QString());
        window.session->opener.connectOptions = shortBusyTimeout;
        window.popup->setPopupText(QString());
        catalogue(window)->setClock([now] { return now; });
        catalogue(window)->reloadEvents();
        QCOMPARE(dueOf(window, "Zones"), expected);
        QCOMPARE(noticeLinesOf(window.popup->text(), "Zones"), notice);
        // The next scan places every event where this one did.
        const QList<eventRecord> first = catalogue(window)->reminders()->eventCache.values("Zones");
        catalogue(window)->reloadBookEvents("Zones");
        const QList<eventRecord> second = catalogue(window)->reminders()->eventCache.values("Zones");
        QCOMPARE(second.size(), first.size());
        for (const eventRecord& record : first) {
            QVERIFY(record.eventTime.isValid());
            QVERIFY2(std::any_of(second.cbegin(), second.cend(),
                         [&](const eventRecord& again) {
                             return again.fieldSeq == record.fieldSeq
                                 && again.eventTime.toMSecsSinceEpoch() == record.eventTime.toMSecsSinceEpoch();
                         }),
                qPrintable(record.comment));
        }
    }

    void oneBookIsRescannedAndDropped()
    {
        MainWindow window;
        startWindow(window);
        // A book not scanned in the background is read when it is opened, and forgotten when it is closed.
        window.openBook("Beta", -1, false);
        QCOMPARE(window.currentBook(), QStringLiteral("Beta"));
        QVERIFY(due(window).contains("Beta: beta due"));
        window.closeBook("Beta");
        QVERIFY(!due(window).contains("Beta: beta due"));
        catalogue(window)->timerCheckEventTimeout();
        QVERIFY2(!due(window).contains("Beta: beta due"), "the minute check does not bring a closed book back");

        // Switching off the last active event takes its reminder away at the rescan.
        catalogue(window)->reloadBookEvents("Beta");
        QVERIFY(due(window).contains("Beta: beta due"));
        window.disableEvent("Beta", 1, 1);
        QVERIFY(!due(window).contains("Beta: beta due"));
        QVERIFY(!cached(catalogue(window)).join(' ').contains("Beta"));

        // Dropping a book's events empties its part of the store only.
        catalogue(window)->dropBookEvents("Alpha");
        QCOMPARE(cached(catalogue(window)), (QStringList { "Daily: stand-up", "Held: held due" }));
        catalogue(window)->timerCheckEventTimeout();
        QCOMPARE(due(window), QStringList { "Held: held due" });
    }

    // A host of this process holds its network book locked: the scans read the book's events from what the host
    // publishes (the file would make them wait for the busy timeout and then skip the book), and a change made
    // through the host is there at the rescan that follows its answer.
    void servedBookIsScannedThroughItsHost()
    {
        makeBook("Served", true, { scanEvent("served due", "10.03.2026", "1230", 1, 1, 30, 0) });
        makeServed("Served");
        MainWindow window;
        startWindow(window);
        sdiBooks* page = catalogue(window);
        QVERIFY(due(window).contains("Served: served due"));
        QVERIFY(serve(page, "Served"));
        page->reloadEvents();
        QVERIFY2(due(window).contains("Served: served due"), qPrintable(due(window).join(", ")));

        FramePeer client;
        QVERIFY(client.logIn(page->hosts()->servers.value("Served")->snapshot().lanPort,
            FramePeer::loginText(QString::fromLatin1(servedKey))));
        client.request(Enums::RC_DeleteField, 1, "1||;8||;1");
        packet32 answer;
        QVERIFY(client.nextAnswer(Enums::RC_DeleteField, &answer));
        page->reloadBookEvents("Served");
        QVERIFY(!due(window).contains("Served: served due"));
        QVERIFY(!cached(page).join(' ').contains("Served"));
        page->stopDatabase("Served");
        QDir(books() + "/Served").removeRecursively();
    }

    // The host's reminders of the book it serves follow what its users change, as soon as the host has published
    // the book's events anew: a deleted event, and a deleted record with its due event, go from the list and the
    // tray; an event a user adds with a time is announced at its time. Open on its row opens the book through its
    // host, found through our relay, at the user's record.
    void servedBookRemindersFollowItsUsers()
    {
        const BookFolders::TempFolder folder(books() + "/Shared");
        const QDate day(2026, 3, 20);
        const QString date = day.toString(QStringLiteral("dd.MM.yyyy"));
        makeBook("Shared", true, { scanEvent("host due", date, "1130", 1, 1, 60, 0) });
        {
            QSqlDatabase db = TestBook::connection(database("Shared"), "adder");
            QVERIFY(db.open());
            QCOMPARE(TestBook::addRecord(db, 0, 2, "second"), 2);
            QVERIFY(TestBook::addEvent(db, 2, 1, scanEvent("field due", date, "1140")));
            db.close();
        }
        TestBook::drop("adder");
        makeServed("Shared");
        RelayRig relay;
        QVERIFY(relay.start());
        const quint16 relayPort = relay.port();
        const PartForTest<MainWindowParts::BookFormFactory> withForm(
            MainWindowParts::bookForm, [](MainWindow* w, QString name, int isProtected, int recId, int openEdit) {
                return new formBook(w, name, isProtected, recId, openEdit);
            });
        const PartForTest<MainWindowParts::EventsListFactory> withList(
            MainWindowParts::eventsList, [](MainWindow* w) { return new modalEventsList(w); });
        const PartForTest<MainWindowParts::NetThreadFactory> withThread(
            MainWindowParts::netThread, [relayPort](QString name, bool log, bool inetOnly) -> ClientThread* {
                return new netThread(name, log, inetOnly, ClientThreadDriver::fastOptions(relayPort));
            });
        PacedClock clock(QDateTime(day, QTime(12, 0)), timerPace);
        MainWindow window;
        startWindow(window, QDateTime(day, QTime(12, 0)));
        window.resize(1000, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        sdiBooks* page = catalogue(window);
        window.popup->setPopupText(QString());
        page->hosts()->hostOptions = [relayPort] {
            HostOptions options = HostBook::fastOptions();
            options.relays = RelayRoute(QStringList { QStringLiteral("127.0.0.1") }, {}, relayPort);
            options.localAddresses = [] { return QList<QHostAddress> { QHostAddress(QHostAddress::LocalHost) }; };
            options.isLoopbackReported = true;
            return options;
        };
        page->startDatabase("Shared");
        QTRY_VERIFY_WITH_TIMEOUT(page->isServerRunning("Shared")
                && page->hosts()->servers.value("Shared")->snapshot().status == Enums::TS_Connected,
            hostSettleMs);
        QTRY_COMPARE(dueOf(window, "Shared"), (QStringList { "Shared: field due", "Shared: host due" }));
        QVERIFY(window.popup->text().isEmpty());
        QVERIFY(isTrayRed(window));

        FramePeer client;
        QVERIFY(client.logIn(page->hosts()->servers.value("Shared")->snapshot().lanPort,
            FramePeer::loginText(QString::fromLatin1(servedKey))));
        packet32 answer;
        client.request(Enums::RC_DeleteField, 1, "2||;8||;1");
        QVERIFY(client.nextAnswer(Enums::RC_DeleteField, &answer));
        QTRY_COMPARE(dueOf(window, "Shared"), QStringList { "Shared: host due" });
        client.request(Enums::RC_DeleteRecords, 2, "1");
        QVERIFY(client.nextAnswer(Enums::RC_DeleteRecords, &answer));
        QTRY_COMPARE(dueOf(window, "Shared"), QStringList());
        QVERIFY(!cached(page).join(' ').contains("Shared:"));
        QVERIFY(!window.btn_Events->isEnabled());
        QVERIFY(!isTrayRed(window));

        const QJsonObject field { { "recId", 2 }, { "type", int(Enums::FT_Event) }, { "prevSeq", 0 },
            { "fieldTypesStr", "" }, { "eventDate", date }, { "value", "added" } };
        client.request(Enums::RC_AddField, 3, QJsonDocument(field).toJson(QJsonDocument::Compact));
        QVERIFY(client.nextAnswer(Enums::RC_AddField, &answer));
        const QJsonObject event { { "value", "added" }, { "date", date }, { "time", "1230" }, { "state", 1 } };
        const QJsonObject save { { "recId", "2" },
            { "s1_8", QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact)) } };
        client.request(Enums::RC_SaveRecord, 4, QJsonDocument(save).toJson(QJsonDocument::Compact));
        QVERIFY(client.nextAnswer(Enums::RC_SaveRecord, &answer));
        QTRY_VERIFY(cached(page).contains("Shared: added"));
        QCOMPARE(dueOf(window, "Shared"), QStringList());

        // From 12:28 on, the timers running: the notice comes once the event is due.
        clock.setWall(QDateTime(day, QTime(12, 28)));
        page->setClock([&clock] { return clock.now(); });
        page->reminders()->setTimerPace(clock.pace);
        QList<Seen> seen;
        watchNotices(window, clock, "Shared", &seen);
        QTRY_VERIFY_WITH_TIMEOUT(!seen.isEmpty(), pacedWaitMs);
        const QDateTime from(day, QTime(12, 30, 1));
        QVERIFY2(seen.first().at >= from && seen.first().at <= from.addSecs(lateSecs), qPrintable(seenText(seen)));
        QCOMPARE(seen.first().list, QStringList { "Shared: added" });
        QCOMPARE(seen.first().notice, noticeOf("Shared", { date + " 12:30 added" }));
        QVERIFY(isTrayRed(window));

        // Open, as the user clicks it in the events list.
        QTest::mouseClick(window.btn_Events, Qt::LeftButton);
        auto* list = static_cast<modalEventsList*>(window.eventsDialog);
        QVERIFY(list->isVisible());
        // The rows of lists before go at the next turn of the loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QList<ctrlEventItem*> rows = list->findChildren<ctrlEventItem*>();
        QCOMPARE(rows.size(), 1);
        QTest::mouseClick(rows.first()->findChild<QToolButton*>("tool_Open"), Qt::LeftButton);
        QCOMPARE(window.currentBook(), QStringLiteral("Shared"));
        QVERIFY(!window.isLocalBook());
        auto* form = static_cast<formBook*>(window.bookForm());
        QVERIFY(form);
        QTRY_VERIFY_WITH_TIMEOUT(form->tree->indexOf(2).isValid() && form->currentRecordId == 2, hostSettleMs);
        QVERIFY(!form->tree->indexOf(1).isValid());
        QCOMPARE(form->tree->currentIndex(), form->tree->indexOf(2));
        QTRY_COMPARE(form->fieldFrame->fields.value(0) ? form->fieldFrame->fields.value(0)->value : QString(),
            QStringLiteral("second"));
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join('\n')));
        window.closeBook("Shared");
        page->stopDatabase("Shared");
    }

    // A book of the layout before the tree and the reminder units reminds of its events at the first scan, before
    // it was ever opened: read from its file, or from what its host publishes (a book the catalogue lists only
    // once the page runs, here, reaches its host before any scan).
    void olderBookRemindsBeforeItIsOpened_data()
    {
        QTest::addColumn<bool>("isServed");
        QTest::newRow("personal") << false;
        QTest::newRow("served") << true;
    }
    void olderBookRemindsBeforeItIsOpened()
    {
        QFETCH(bool, isServed);
        const auto makeOlder = [this, isServed] {
            QDir(books()).mkpath("Older");
            QVERIFY(TestBook::createOlder(database("Older"), "older-maker", { "older daily" }));
            QSettings ini(books() + "/Older/" + BookFolder::settingsFile, QSettings::IniFormat);
            ini.setValue(BookFolder::PropertyKey::CheckEvents, true);
            if (isServed) {
                ini.setValue(BookFolder::PropertyKey::Type, int(BookFolder::BookKind::Network));
                ini.setValue(BookFolder::PropertyKey::Key, SecretKeeper::protect(servedKey));
            }
        };
        if (!isServed)
            makeOlder();
        MainWindow window;
        startWindow(window);
        sdiBooks* page = catalogue(window);
        if (isServed) {
            makeOlder();
            page->loadBooks(QString());
            page->hosts()->hostOptions = [] {
                HostOptions options;
                options.pauseMs = hostPauseMs;
                options.listenAddress = QHostAddress::LocalHost;
                return options;
            };
            page->startDatabase("Older");
            QVERIFY(QTest::qWaitFor([&] { return page->isServerRunning("Older"); }, hostSettleMs));
            page->reloadEvents();
        }
        QVERIFY2(due(window).contains("Older: older daily"), qPrintable(due(window).join(", ")));
        QVERIFY(window.currentBook().isEmpty());
        if (isServed)
            page->stopDatabase("Older");
        QDir(books() + "/Older").removeRecursively();
    }
};

QTEST_MAIN(testReminderScan)
#include "testReminderScan.moc"
