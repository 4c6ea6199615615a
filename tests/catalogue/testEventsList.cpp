// The due events list of the main window, fed by the catalogue's reminder scan of real books: one list in time
// order across books, Open going to the book's record, Disable switching the event off until the list,
// emptied, closes and the Events button pops up again.
#include "bookstore/bookfolder.h"
#include "bookstore/secretkeeper.h"
#include "catalogue/sdibooks.h"
#include "fields/ctrleventitem.h"
#include "fields/modaleventslist.h"
#include "shell/booksession.h"
#include "shell/mainwindow.h"
#include "shell/popup.h"
#include "shell/settings.h"
#include "tests/support/bookfolders.h"
#include "tests/support/bookformdouble.h"
#include "tests/support/dueevent.h"
#include "tests/support/hostrig.h"
#include "tests/support/testbook.h"
#include "tests/support/windowtestprogram.h"
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

namespace {
// Noon on the day that eventsEntry puts in its events is handed to the catalogue as its clock, so
// the scans do not depend on the real time. An event at 11:30 is due, one at 12:05 is not due
// until a test moves the clock on by six minutes.
const QDateTime eventsNow(QDate(2026, 3, 10), QTime(12, 0));

// The open book's form as far as the list reaches it: the record it was opened at and later asked for.
class eventsForm : public BookFormDouble
{
public:
    // The opening record goes into the same list as later requests. A form opened at record 2 and
    // then sent to record 1 reads { 2, 1 }, while a form built anew for the second request would
    // read { 1 }.
    eventsForm(QWidget* parent, int recId) : BookFormDouble(parent) { visited << recId; }
    bool gotoRecord(int recId) override
    {
        visited << recId;
        return true;
    }
    QList<int> visited;
};

// The date is fixed to the day of eventsNow and the time is four digits without a colon, so "1130"
// is listed as 11:30. An empty time makes an event for the whole day: its row shows the date alone
// and stands before the timed rows of that day.
TestBook::Event eventsEntry(const QString& text, const QString& time)
{
    TestBook::Event e;
    e.value = text;
    e.eventDate = QStringLiteral("10.03.2026");
    e.eventTime = time;
    return e;
}

} // namespace

// The tests share one program folder and depend on running in the order they are declared. The
// first one needs the events of Alpha and Beta switched on and leaves them all off; the language
// test later counts exactly one row, its own. A test that adds a book therefore has to remove it
// or switch its events off before it ends.
class testEventsList : public QObject, public WindowTestProgram
{
    Q_OBJECT

    QStringList boxes;

    QString books() const { return QDir(program.path()).filePath(BookFolder::booksFolder); }
    // A book with one record per event, each event the record's field 1.
    void makeBook(const QString& name, const QList<TestBook::Event>& events)
    {
        // SQLite creates a missing database file but not a missing folder, so the book's folder
        // has to exist before the database is made.
        QDir(books()).mkpath(name);
        {
            // The inner block ends the life of this handle before the connection "maker" is
            // dropped below. Qt warns when a connection is removed while a QSqlDatabase still
            // refers to it, and the next call uses the same name again.
            QSqlDatabase db = TestBook::create(books() + '/' + name + '/' + BookFolder::databaseFile, "maker");
            QVERIFY(db.isOpen());
            for (int i = 0; i < events.size(); ++i) {
                // Records are numbered in the order of the list, from 1 in a new book. The first
                // test builds on this: "all day" is record 1 of Beta and "beta due" is record 2.
                const qint64 recId = TestBook::addRecord(db, 0, i + 1, events.at(i).value);
                QVERIFY(TestBook::addEvent(db, recId, 1, events.at(i)));
            }
            db.close();
        }
        TestBook::drop("maker");
        // The settings reach the disk at the latest when this object is destroyed at the end of
        // the method, so a window started afterwards finds them. CheckEvents is set because these
        // tests need the book to take part in the reminder scan.
        QSettings ini(books() + '/' + name + '/' + BookFolder::settingsFile, QSettings::IniFormat);
        ini.setValue(BookFolder::PropertyKey::Type, int(BookFolder::BookKind::Personal));
        ini.setValue(BookFolder::PropertyKey::CheckEvents, true);
    }
    // The cast is unchecked. It holds because initTestCase installs a factory that makes a
    // modalEventsList; with another factory there, each helper below would work on the wrong type.
    static modalEventsList* list(MainWindow& window) { return static_cast<modalEventsList*>(window.eventsDialog); }
    // The rows as the list lays them out, top to bottom.
    static QList<ctrlEventItem*> rows(MainWindow& window)
    {
        // The layout is walked instead of calling findChildren, which follows the order of the
        // child objects and not their place on screen. Layout items without a widget, such as
        // spacers, give a null pointer that the cast passes on, so they are skipped. Without the
        // layout the result is empty.
        QList<ctrlEventItem*> found;
        auto* layout = list(window)->findChild<QVBoxLayout*>("vl_Events");
        for (int i = 0; layout && i < layout->count(); ++i) {
            if (auto* row = qobject_cast<ctrlEventItem*>(layout->itemAt(i)->widget()))
                found << row;
        }
        return found;
    }
    static QStringList shown(MainWindow& window)
    {
        // Each line joins what the labels of a row really show, for example "10.03.2026 in 11:30 |
        // Alpha | call Ann", so one comparison checks order, book and text together. It works on a
        // hidden list too.
        QStringList lines;
        for (ctrlEventItem* row : rows(window))
            lines << row->findChild<QLabel*>("labelDateTime")->text() + " | "
                    + row->findChild<QLabel*>("labelBookName")->text() + " | "
                    + row->findChild<QPlainTextEdit*>("editComment")->toPlainText();
        return lines;
    }
    // Gives the first row with exactly this comment, or null when there is none, so the tests also
    // use it as a yes or no answer. The row is looked up again for each use, since a click can
    // lead to rows being deleted.
    static ctrlEventItem* rowOf(MainWindow& window, const QString& comment)
    {
        for (ctrlEventItem* row : rows(window)) {
            if (row->findChild<QPlainTextEdit*>("editComment")->toPlainText() == comment)
                return row;
        }
        return nullptr;
    }
    static void click(ctrlEventItem* row, const char* button)
    {
        QTest::mouseClick(row->findChild<QToolButton*>(button), Qt::LeftButton);
        // Objects given to deleteLater during the click would otherwise live until control returns
        // to an event loop. Delivering their deletion here means the next look at the list does
        // not meet rows that are already given up.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void startWindow(MainWindow& window)
    {
        // The order matters. init applies the language stored in the settings, so the test's own
        // language comes after it. The clock has to be in place before reloadEvents, or that scan
        // would compare the events of March 2026 with the real time.
        window.init(QString());
        Translator::instance()->currentLanguage = QStringLiteral("en");
        utility->dateFormat = QStringLiteral("dd.MM.yyyy");
        static_cast<sdiBooks*>(window.booksPage)->setClock([] { return eventsNow; });
        static_cast<sdiBooks*>(window.booksPage)->reloadEvents();
    }

private slots:
    void initTestCase()
    {
        startProgram();
        // These factories have to be set before the first MainWindow is made. The catalogue and
        // the events list are the real classes under test, while the home page is an empty widget
        // and a book's form is the recording double, which takes nothing but the record from its
        // arguments.
        MainWindowParts::catalogue = [](MainWindow* window) { return new sdiBooks(window); };
        MainWindowParts::homePage = [](MainWindow* window) { return new QWidget(window); };
        MainWindowParts::eventsList = [](MainWindow* window) { return new modalEventsList(window); };
        MainWindowParts::bookForm
            = [](MainWindow* window, QString, int, int recId, int) { return new eventsForm(window, recId); };
        // Dialogs get the answer Ok at once, so no test hangs waiting for a user. Only message
        // boxes leave their text in boxes, where the tests look for what the user was told.
        MainWindow::setDialogAnswerer([this](QDialog* dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(dialog))
                boxes << box->text();
            return int(QMessageBox::Ok);
        });
        // The times of the two books interleave: Alpha has 11:30 and 11:50, Beta the whole day and
        // 11:45. A list that merely put one book after the other could not pass the order check.
        // The tags in "<b>tea</b>" show whether a comment keeps its characters as typed.
        makeBook("Alpha", { eventsEntry("call Ann", "1130"), eventsEntry("<b>tea</b>", "1150") });
        makeBook("Beta", { eventsEntry("all day", ""), eventsEntry("beta due", "1145") });
    }

    // This test uses up the four events of Alpha and Beta: the list goes from four rows to three,
    // then to one, then to none, and both databases are read at the end.
    void oneListInTimeOrderOpensAndDisables()
    {
        MainWindow window;
        startWindow(window);
        QCOMPARE(shown(window),
            (QStringList { "10.03.2026 | Beta | all day", "10.03.2026 in 11:30 | Alpha | call Ann",
                "10.03.2026 in 11:45 | Beta | beta due", "10.03.2026 in 11:50 | Alpha | <b>tea</b>" }));
        QVERIFY2(!list(window)->isVisible(), "the list waits for the Events button");
        QCOMPARE(list(window)->windowTitle(), QStringLiteral("Events"));

        QTest::mouseClick(window.btn_Events, Qt::LeftButton);
        QVERIFY(window.btn_Events->isChecked());
        QVERIFY(list(window)->isVisible());

        // Open: the book opens at the record; asked again, it only goes to the record. The list stays.
        click(rows(window).at(2), "tool_Open");
        QCOMPARE(window.currentBook(), QStringLiteral("Beta"));
        // The double comes from the bookForm factory, which is what makes this cast valid. The
        // pointer is kept to show below that the second Open reuses the same form.
        auto* form = static_cast<eventsForm*>(window.bookForm());
        // Row 2 is "beta due", the second record of Beta. Row 0, opened next, is "all day", the
        // first record of the same book, hence the 1 that follows.
        QCOMPARE(form->visited, QList<int> { 2 });
        click(rows(window).at(0), "tool_Open");
        QCOMPARE(window.bookForm(), form);
        QCOMPARE(form->visited, (QList<int> { 2, 1 }));
        QCOMPARE(rows(window).size(), 4);
        QVERIFY(list(window)->isVisible());

        // Disable: the event is switched off in its book, the rescan drops its row; the last one closes the list.
        QSignalSpy finished(list(window), &QDialog::finished);
        click(rows(window).at(1), "tool_Disable");
        QCOMPARE(shown(window).size(), 3);
        QVERIFY(!shown(window).join('\n').contains("call Ann"));
        QVERIFY(list(window)->isVisible());
        // The loop stops with one row left, so that the checks after it can show the list still
        // open and finished not yet emitted. Only the click after them may close it.
        while (rows(window).size() > 1)
            click(rows(window).first(), "tool_Disable");
        QVERIFY(finished.isEmpty());
        QVERIFY(window.btn_Events->isChecked());
        click(rows(window).first(), "tool_Disable");
        QCOMPARE(rows(window).size(), 0);
        QVERIFY(!list(window)->isVisible());
        QCOMPARE(finished.size(), 1);
        QVERIFY2(!window.btn_Events->isChecked(), "closing the list pops the Events button up");
        QVERIFY(!window.btn_Events->isEnabled());
        // Beta is still open in the window from the Open step, so it is closed before its file is
        // read over a separate connection.
        window.closeBook(window.currentBook());
        for (const char* book : { "Alpha", "Beta" }) {
            QSqlDatabase db = TestBook::connection(books() + '/' + book + '/' + BookFolder::databaseFile, "maker");
            QVERIFY(db.open());
            // DISTINCT folds the two events of a book into one value. A single "0" therefore means
            // both are off, and one event still on would add a second value.
            QCOMPARE(TestBook::column(db, "SELECT DISTINCT state FROM tEvent"), QStringList { "0" });
            db.close();
        }
        TestBook::drop("maker");
    }

    // A reminder that comes due between two minute checks is first found by the rescan that a Disable of another
    // event runs: it shows and is announced at once, and the minute check after it announces nothing again.
    void aReminderTheDisablesRescanFindsIsAnnouncedOnce()
    {
        // The list of message texts is shared by the tests, so it is emptied first; otherwise the
        // check at the end could see texts of an earlier test.
        boxes.clear();
        // Declared before the window and so destroyed after it: the window no longer uses the book
        // when this object goes.
        const BookFolders::TempFolder sigma(books() + "/Sigma");
        makeBook("Sigma", { eventsEntry("sigma first", "1140"), eventsEntry("sigma next", "1205") });
        MainWindow window;
        startWindow(window);
        auto* page = static_cast<sdiBooks*>(window.booksPage);
        QVERIFY(rowOf(window, "sigma first"));
        QVERIFY(!rowOf(window, "sigma next"));
        // The popup text is emptied after the first scan, so whatever it holds later was put there
        // by the rescan.
        window.popup->setPopupText(QString());
        // Moving the clock to 12:06 starts no scan by itself. The first one to see "sigma next",
        // due at 12:05, is the one that the Disable click runs.
        page->setClock([] { return eventsNow.addSecs(6 * 60); });
        QTest::mouseClick(window.btn_Events, Qt::LeftButton);
        click(rowOf(window, "sigma first"), "tool_Disable");
        QVERIFY(!rowOf(window, "sigma first"));
        QVERIFY(rowOf(window, "sigma next"));
        QCOMPARE(window.popup->text(), QStringLiteral("10.03.2026 12:05 Sigma <br/><b>sigma next</b>"));
        window.popup->setPopupText(QString());
        // The minute check is called directly instead of waiting for its timer. The clock still
        // stands at 12:06, so the event is due as before, and an empty popup shows that it was
        // remembered as announced.
        page->timerCheckEventTimeout();
        QVERIFY(rowOf(window, "sigma next"));
        QVERIFY2(window.popup->text().isEmpty(), qPrintable(window.popup->text()));
        QCOMPARE(boxes, QStringList());
    }

    // A reminder of a book that a host of this process serves is switched off through the host, which holds the
    // file for itself: the book changes, the host publishes its events anew and the rescan drops the row. A host
    // that does not take the change up within the wait, or is stopping, switches nothing off, and the user is
    // told.
    void aServedBooksEventIsSwitchedOffThroughItsHost()
    {
        boxes.clear();
        makeBook("Served", { eventsEntry("served call", "1135"), eventsEntry("served tea", "1155") });
        {
            // makeBook wrote a personal book; this turns it into a network book with the key its
            // host needs. The block makes sure the values are written before the window reads
            // them.
            QSettings ini(books() + "/Served/" + BookFolder::settingsFile, QSettings::IniFormat);
            ini.setValue(BookFolder::PropertyKey::Type, int(BookFolder::BookKind::Network));
            ini.setValue(BookFolder::PropertyKey::Key, SecretKeeper::protect(HostBook::key));
        }
        MainWindow window;
        startWindow(window);
        // Were the file opened here, it would fail at once instead of after the usual wait for its lock.
        window.session->opener.connectOptions = QStringLiteral("QSQLITE_BUSY_TIMEOUT=1;");
        auto* page = static_cast<sdiBooks*>(window.booksPage);
        // The options are set before startDatabase so that the host starts with them. Starting
        // goes on in the background, which is why the test waits for isServerRunning before it
        // asks for the host.
        page->hosts()->hostOptions = [] { return HostBook::fastOptions(); };
        page->startDatabase("Served");
        QVERIFY(QTest::qWaitFor([&] { return page->isServerRunning("Served"); }, HostRig::waitMs));
        DBManager* host = page->hosts()->servers.value("Served");
        const auto published = [host] {
            QString text;
            return host->bookEvents().read(&text) ? text : QStringLiteral("<none>");
        };
        QVERIFY(published().contains("served call"));
        // The scan in startWindow ran before the host was up. This one builds the rows while the
        // host serves the book.
        page->reloadEvents();
        QTest::mouseClick(window.btn_Events, Qt::LeftButton);
        QVERIFY(rowOf(window, "served call"));

        click(rowOf(window, "served call"), "tool_Disable");
        // The click returns before the host has answered, so the row is polled for. The wait also
        // runs the event loop that brings the answer in.
        QVERIFY2(QTest::qWaitFor([&] { return !rowOf(window, "served call"); }, HostRig::waitMs),
            qPrintable(shown(window).join('\n')));
        QCOMPARE(boxes, QStringList());
        QVERIFY(rowOf(window, "served tea"));
        QVERIFY2(!published().contains("served call"), qPrintable(published()));

        // While a long request holds the host, the change waits only as long as it may, and is given up.
        ExecutorHold hold(host);
        // The hold has to be in place before the click, or the host could take the change up and
        // no refusal would come.
        QVERIFY(hold.isHolding());
        // One millisecond makes the wait run out at once while the host is still held.
        window.session->hostWaitMs = 1;
        click(rowOf(window, "served tea"), "tool_Disable");
        QVERIFY(QTest::qWaitFor([&] { return !boxes.isEmpty(); }, HostRig::waitMs));
        hold.letGo();
        QCOMPARE(boxes, QStringList { "The reminder was not switched off.\nThe book's host did not answer in time." });
        QVERIFY(rowOf(window, "served tea"));

        boxes.clear();
        // With the long wait restored, the second refusal cannot come from a timeout, only from
        // the state of the host.
        window.session->hostWaitMs = HostRig::waitMs;
        // The call runs in the host's own thread and returns when it is done, so the host is
        // marked as stopped before the click. A blocking queued call deadlocks if the receiver
        // lives in the calling thread, so this line relies on the host having a thread of its own.
        QVERIFY(QMetaObject::invokeMethod(host, "setStopped", Qt::BlockingQueuedConnection, Q_ARG(bool, true)));
        click(rowOf(window, "served tea"), "tool_Disable");
        QVERIFY(QTest::qWaitFor([&] { return !boxes.isEmpty(); }, HostRig::waitMs));
        QCOMPARE(boxes, QStringList { "The reminder was not switched off.\nThe book's host is starting or stopping." });
        QVERIFY(rowOf(window, "served tea"));
        // The host holds the file for itself, so it is stopped before the test opens the database.
        page->stopDatabase("Served");
        {
            QSqlDatabase db = TestBook::connection(books() + "/Served/" + BookFolder::databaseFile, "check");
            QVERIFY(db.open());
            // Both refusals left "served tea" on, and the one accepted change switched "served
            // call" off, in the file and not just in the list.
            QCOMPARE(TestBook::column(db, "SELECT value FROM tEvent WHERE state = 1"), QStringList { "served tea" });
            db.close();
        }
        TestBook::drop("check");
        QDir(books() + "/Served").removeRecursively();
    }

    // The real events window takes the interface language stored in the settings, whatever language the
    // system locale gives: the window made it before that language was applied once.
    void titleInTheChosenLanguage_data()
    {
        // Each row sets the stored language against the locale, so a window that followed the
        // locale would show the title of the other row. The locale travels as an int and is turned
        // back into a QLocale::Language below.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("locale");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("openTip");
        QTest::newRow("English chosen, Russian locale") << "en" << int(QLocale::Russian) << "Events"
                                                        << "Open";
        QTest::newRow("Russian chosen, English locale") << "ru" << int(QLocale::English) << "События"
                                                        << "Открыть";
    }
    void titleInTheChosenLanguage()
    {
        QFETCH(QString, stored);
        QFETCH(int, locale);
        QFETCH(QString, title);
        QFETCH(QString, openTip);
        makeBook("Gamma", { eventsEntry("gamma due", "1140") });
        // Whatever the outcome, the next tests find English and no third book.
        struct Restore
        {
            // The destructor also runs when a failed check leaves the test early. The object is
            // made before the window and so cleans up after the window is gone.
            WindowTestProgram& fixture;
            QString books;
            ~Restore()
            {
                QSettings(MainWindow::mainIniPath(), QSettings::IniFormat).setValue(QStringLiteral("Lg"), "en");
                QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
                fixture.translator.currentLanguage = QStringLiteral("en");
                QDir(books + "/Gamma").removeRecursively();
            }
        } restore { *this, books() };
        QSettings(MainWindow::mainIniPath(), QSettings::IniFormat).setValue(QStringLiteral("Lg"), stored);
        QLocale::setDefault(QLocale(QLocale::Language(locale), QLocale::AnyCountry));
        // The translator starts in the language of the locale, the wrong one on purpose, so the
        // right title can only come from init applying the stored one.
        translator.currentLanguage = Settings::languageCodeFor(QLocale().language());
        MainWindow window;
        window.init(QString());
        QCOMPARE(list(window)->windowTitle(), title);
        // Rows made later speak the same language.
        static_cast<sdiBooks*>(window.booksPage)->setClock([] { return eventsNow; });
        static_cast<sdiBooks*>(window.booksPage)->reloadEvents();
        // Gamma's event is the only one left, because the first test switched off those of Alpha
        // and Beta and the tests between removed their books.
        QCOMPARE(rows(window).size(), 1);
        QCOMPARE(rows(window).first()->findChild<QToolButton*>("tool_Open")->toolTip(), openTip);
    }

    // Here the list is filled directly, without books or a scan, so the number of rows and their
    // times are free to choose.
    void manyRowsScrollAndTheWindowSitsBottomRight()
    {
        MainWindow window;
        window.show();
        modalEventsList events(&window);
        QSignalSpy finished(&events, &QDialog::finished);
        events.setEvents({});
        QVERIFY(!events.isVisible());
        QVERIFY2(finished.isEmpty(), "an empty set while hidden changes nothing");

        // Twelve events under two alternating book names, each a minute earlier than the one
        // before: event 0 is at 12:00, event 11 at 11:49. They go in latest first, so the list has
        // to sort them across both names, and record 11 must come out on top.
        EventCollection due;
        for (int i = 0; i < 12; ++i)
            due.insert(i % 2 ? "<i>Odd</i>" : "Even",
                dueEvent(
                    i % 2 ? "<i>Odd</i>" : "Even", i, QStringLiteral("comment %1").arg(i), eventsNow.addSecs(-60 * i)));
        events.setEvents(due);
        events.show();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QList<ctrlEventItem*> items = events.findChildren<ctrlEventItem*>();
        QCOMPARE(items.size(), 12);
        const int rowHeight = items.first()->height();
        // The height is capped at visibleRows rows. With nine of them, three of the twelve rows
        // are out of sight and the scroll bar has a range.
        QCOMPARE(events.maximumHeight(), modalEventsList::visibleRows * rowHeight);
        QCOMPARE(events.height(), modalEventsList::visibleRows * rowHeight);
        QCOMPARE(items.first()->recId, 11);
        QCOMPARE(items.last()->recId, 0);
        auto* scroll = events.findChild<QScrollArea*>("scrollArea");
        // The scroll area works out its range and widths while events are processed, so the checks
        // below need this step first.
        QCoreApplication::processEvents();
        QVERIFY2(scroll->verticalScrollBar()->maximum() > 0, "the rows beyond nine scroll");
        QVERIFY2(scroll->widget()->width() <= scroll->viewport()->width(), "no row is wider than the window");
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(events.pos(),
            QPoint(area.width() - events.width() - modalEventsList::screenRightGap,
                area.height() - events.height() - modalEventsList::screenBottomGap));
        // The first row is event 11, an odd one, so its book name is the one with the tags.
        auto* oddName = items.first()->findChild<QLabel*>("labelBookName");
        QCOMPARE(oddName->text(), QStringLiteral("<i>Odd</i>"));
        QVERIFY2(oddName->textFormat() == Qt::PlainText, "a book name is shown as it is written, never as markup");
        for (ctrlEventItem* item : items) {
            QCOMPARE(item->findChild<QToolButton*>("tool_Open")->toolTip(), QStringLiteral("Open"));
            QCOMPARE(item->findChild<QToolButton*>("tool_Disable")->toolButtonStyle(), Qt::ToolButtonIconOnly);
        }

        // The same call as at the start of the test, but on a visible list: now it closes the
        // window and finished comes exactly once.
        events.setEvents({});
        QCOMPARE(finished.size(), 1);
        QVERIFY(!events.isVisible());
    }
};

// The class is declared in a source file, so the output of moc has to be included here for its
// slots to be found.
QTEST_MAIN(testEventsList)
#include "testEventsList.moc"
