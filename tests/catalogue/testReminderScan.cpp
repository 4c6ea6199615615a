// The catalogue's scan of due reminders: which books it reads and through which connection, the store of what
// it found and the minute check over that store, the midnight rescan, and what it hands to the main window, on
// real book files at an injected moment.
#include "bookstore/bookfolder.h"
#include "bookstore/secretkeeper.h"
#include "catalogue/modalpassword.h"
#include "catalogue/sdibooks.h"
#include "sharing/dbmanager.h"
#include "shell/bookconnection.h"
#include "shell/booksession.h"
#include "shell/mainwindow.h"
#include "tests/support/framepeer.h"
#include "tests/support/testbook.h"
#include "tests/support/windowtestprogram.h"
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

namespace {
const QDateTime scanNow(QDate(2026, 3, 10), QTime(12, 0));
// A wait for a book another connection holds that keeps the test quick.
const QString shortBusyTimeout = QStringLiteral("QSQLITE_BUSY_TIMEOUT=50;");
// A served book's key, its host's pause before each request and how long its load and listener may take.
constexpr char servedKey[] = "s3cret";
constexpr int hostPauseMs = 20;
constexpr int hostSettleMs = 10000;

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
} // namespace

class testReminderScan : public QObject, public WindowTestProgram
{
    Q_OBJECT

    QStringList boxes;
    QString typedPassword;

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
    void startWindow(MainWindow& window, const QDateTime& now = scanNow)
    {
        window.init(QString());
        window.session->opener.connectOptions = shortBusyTimeout;
        catalogue(window)->setClock([now] { return now; });
        catalogue(window)->reloadEvents();
    }

private slots:
    void initTestCase()
    {
        startProgram();
        QVERIFY2(TestBook::canEncrypt(program.path()), TestBook::notEncryptedMessage);
        MainWindowParts::catalogue = [](MainWindow* window) { return new sdiBooks(window); };
        MainWindowParts::homePage = [](MainWindow* window) { return new QWidget(window); };
        MainWindowParts::passwordDialog = [](QWidget* parent, bool showChangeNote) -> PasswordDialogBase* {
            return new modalPassword(parent, showChangeNote);
        };
        MainWindow::setDialogAnswerer([this](QDialog* dialog) {
            if (auto* question = qobject_cast<modalPassword*>(dialog)) {
                question->findChild<QLineEdit*>("editPassword")->setText(typedPassword);
                return typedPassword.isEmpty() ? int(QDialog::Rejected) : int(QDialog::Accepted);
            }
            if (auto* box = qobject_cast<QMessageBox*>(dialog))
                boxes << box->text();
            return int(QMessageBox::Ok);
        });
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
        QTest::newRow("two days ahead") << QDateTime(day.addDays(-2), QTime(0, 0, 1))
                                        << QStringList { "Alpha: all day" };
        QTest::newRow("daily in its hour")
            << QDateTime(day, QTime(8, 30)) << QStringList { "Alpha: all day", "Daily: stand-up" };
        // A repeating event stays in the day of the scan until the midnight scan moves it on.
        QTest::newRow("next day before the rescan") << QDateTime(day.addDays(1), QTime(8, 30)) << QStringList {};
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

    void midnightRescanMovesRepeatingEventsOn()
    {
        MainWindow window;
        startWindow(window, QDateTime(scanNow.date(), QTime(23, 59, 30)));
        QTimer* midnight = catalogue(window)->reminders()->midnightTimer;
        QVERIFY(midnight->isActive());
        QCOMPARE(midnight->timerType(), Qt::PreciseTimer);
        QCOMPARE(midnight->interval(), ReminderScanner::midnightIntervalAt(QTime(23, 59, 30)));

        const QDateTime nextMorning(scanNow.date().addDays(1), QTime(8, 30));
        catalogue(window)->setClock([nextMorning] { return nextMorning; });
        catalogue(window)->timerCheckEventTimeout();
        QVERIFY(!due(window).contains("Daily: stand-up"));
        catalogue(window)->timerMidnightTimeout();
        QCOMPARE(due(window), QStringList { "Daily: stand-up" });
        QCOMPARE(midnight->interval(), ReminderScanner::midnightIntervalAt(nextMorning.time()));
        QVERIFY(midnight->isActive());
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
        // Scanned in the background, its reminders stay once it is closed.
        QVERIFY(due(window).contains("Locked: locked due"));
        catalogue(window)->reloadBookEvents("Locked");
        QVERIFY2(cached(catalogue(window)).contains("Locked: locked due"), "a failed rescan leaves the store");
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
        {
            QSettings ini(books() + "/Served/" + BookFolder::settingsFile, QSettings::IniFormat);
            ini.setValue(BookFolder::PropertyKey::Type, int(BookFolder::BookKind::Network));
            ini.setValue(BookFolder::PropertyKey::Key, SecretKeeper::protect(servedKey));
        }
        MainWindow window;
        startWindow(window);
        sdiBooks* page = catalogue(window);
        QVERIFY(due(window).contains("Served: served due"));
        page->hosts()->hostOptions = [] {
            HostOptions options;
            options.pauseMs = hostPauseMs;
            options.listenAddress = QHostAddress::LocalHost;
            return options;
        };
        page->startDatabase("Served");
        QVERIFY(QTest::qWaitFor(
            [&] {
                return page->isServerRunning("Served") && page->hosts()->servers.value("Served")->snapshot().lanPort;
            },
            hostSettleMs));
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
