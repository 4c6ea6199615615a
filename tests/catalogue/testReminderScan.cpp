// The catalogue's scan of due reminders: which books it reads, through which connection, and what it hands
// to the main window, on real book files at a fixed moment.
#include "bookstore/bookfolder.h"
#include "bookstore/secretkeeper.h"
#include "catalogue/sdibooks.h"
#include "shell/bookconnection.h"
#include "shell/booksession.h"
#include "shell/mainwindow.h"
#include "shell/translator.h"
#include "shell/usefulfunctions.h"
#include "tests/support/testbook.h"
#include "tests/support/windowtestprogram.h"
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {
const QDateTime scanNow(QDate(2026, 3, 10), QTime(12, 0));
} // namespace

class testReminderScan : public QObject, public WindowTestProgram
{
    Q_OBJECT

    QString books() const { return QDir(program.path()).filePath(BookFolder::booksFolder); }
    void makeBook(const QString& name, bool checkEvents, const QList<TestBook::Event>& events,
        const QString& password = QString())
    {
        QDir(books()).mkpath(name);
        {
            QSqlDatabase db
                = TestBook::create(books() + '/' + name + '/' + BookFolder::databaseFile, "maker", password);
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
    static TestBook::Event event(const QString& text, const QString& date, const QString& time, int state = 1)
    {
        TestBook::Event e;
        e.value = text;
        e.eventDate = date;
        e.eventTime = time;
        e.state = state;
        return e;
    }
    static QStringList due(MainWindow& window)
    {
        QStringList lines;
        for (const eventRecord& record : window.session->dueEvents.events)
            lines << record.bookName + ": " + record.comment + (record.hasTime ? " at " : " all day ")
                    + record.eventTime.toString("dd.MM HH:mm");
        lines.sort();
        return lines;
    }
    sdiBooks* catalogue(MainWindow& window) { return static_cast<sdiBooks*>(window.booksPage); }

private slots:
    void initTestCase()
    {
        startProgram();
        QVERIFY2(TestBook::canEncrypt(program.path()), TestBook::notEncryptedMessage);
        MainWindowParts::catalogue = [](MainWindow* window) { return new sdiBooks(window); };
        MainWindowParts::homePage = [](MainWindow* window) { return new QWidget(window); };
        MainWindow::setDialogAnswerer([](QDialog*) { return int(QMessageBox::Ok); });
        makeBook("Alpha", true,
            { event("call Ann", "10.03.2026", "1130"), event("later today", "10.03.2026", "1500"),
                event("all day", "10.03.2026", ""), event("switched off", "10.03.2026", "1130", 0) });
        makeBook("Beta", false, { event("beta due", "10.03.2026", "1145") });
        makeBook("Locked", true, { event("locked due", "10.03.2026", "1150") }, "right");
        QDir(books()).mkpath("Remote");
        QSettings remote(books() + "/Remote/" + BookFolder::settingsFile, QSettings::IniFormat);
        remote.setValue(BookFolder::PropertyKey::Type, int(BookFolder::BookKind::Connection));
        remote.setValue(BookFolder::PropertyKey::CheckEvents, true);
    }

    void scanReadsTheBooksThatAskForIt()
    {
        MainWindow window;
        window.init(QString());
        catalogue(window)->setClock([] { return scanNow; });
        catalogue(window)->reloadEvents();
        QCOMPARE(due(window), (QStringList { "Alpha: all day all day 10.03 00:00", "Alpha: call Ann at 10.03 11:30" }));
        QVERIFY(window.btn_Events->isEnabled());
        QVERIFY2(!QSqlDatabase::database(BookConnection::name("Alpha"), false).isOpen(),
            "a book opened only for the scan is closed again");

        // One book's scan reads it whatever its setting, and leaves the others' reminders.
        catalogue(window)->reloadBookEvents("Beta");
        QCOMPARE(due(window).size(), 3);
        QVERIFY(due(window).contains("Beta: beta due at 10.03 11:45"));
        // The whole scan replaces the collection.
        catalogue(window)->reloadEvents();
        QCOMPARE(due(window).size(), 2);

        // Later in the day the morning reminder has ended and the afternoon one is due.
        catalogue(window)->setClock([] { return scanNow.addSecs(3 * 3600 + 60); });
        catalogue(window)->reloadEvents();
        QCOMPARE(
            due(window), (QStringList { "Alpha: all day all day 10.03 00:00", "Alpha: later today at 10.03 15:00" }));
    }

    void protectedBookIsReadOnlyWhileOpen()
    {
        MainWindow window;
        window.init(QString());
        catalogue(window)->setClock([] { return scanNow; });
        catalogue(window)->reloadEvents();
        QVERIFY(!due(window).join(' ').contains("locked due"));

        bool ok = false;
        window.openBookDatabase("Locked", &ok, "right");
        QVERIFY(ok);
        catalogue(window)->reloadEvents();
        QVERIFY(due(window).contains("Locked: locked due at 10.03 11:50"));
        QVERIFY2(QSqlDatabase::database(BookConnection::name("Locked"), false).isOpen(),
            "the open book keeps its connection");
        catalogue(window)->reloadBookEvents("Locked");
        QCOMPARE(due(window).size(), 3);
        window.closeBook("Locked");
        TestBook::drop(BookConnection::name("Locked"));
    }

    void timerRunsTheScan()
    {
        MainWindow window;
        window.init(QString());
        QCOMPARE(catalogue(window)->eventsInterval(), sdiBooks::eventsScanMs);
        catalogue(window)->setClock([] { return scanNow; });
        window.updateEvents({});
        QVERIFY(window.session->dueEvents.events.isEmpty());
        catalogue(window)->setEventsInterval(1);
        QTRY_COMPARE(window.session->dueEvents.events.size(), 2);
    }
};

QTEST_MAIN(testReminderScan)
#include "testReminderScan.moc"
