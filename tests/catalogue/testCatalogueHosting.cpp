// The catalogue's hosting of network books: Start and Stop of a host as a user clicks them, the hand-out of
// work to loaded hosts, a relaunch with new properties, the monitor and the users of the selected book.
#include "bookstore/bookfolder.h"
#include "catalogue/sdibooks.h"
#include "sharing/netthread.h"
#include "shell/mainwindow.h"
#include "tests/support/addressesdouble.h"
#include "tests/support/bookfolders.h"
#include "tests/support/cheapproofs.h"
#include "tests/support/framepeer.h"
#include "tests/support/hostrig.h"
#include "tests/support/scriptedpeer.h"
#include "tests/support/windowtestprogram.h"
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QMessageBox>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>

namespace Key = BookFolder::PropertyKey;

namespace {
// Upper bound in milliseconds for the polled waits, which end as soon as their condition holds.
// One test also uses it as a timer interval long enough to keep the next tick away.
constexpr int settleMs = 10000;
// Interval given to the start-work timer, so a loaded host gets its turn quickly. Fixed waits are
// multiples of it: 2 x 20 = 40 ms and 5 x 20 = 100 ms leave room for several ticks.
constexpr int fastWorkMs = 20;
} // namespace

// The books are made once on disk and shared by the tests, while each test builds its own window
// over them. A test that changes a book's properties or adds a book of its own therefore has to
// undo that before it ends.
class testCatalogueHosting : public QObject, public WindowTestProgram
{
    Q_OBJECT
    // Hosts, clients and relays of this process derive book proofs by the dozen.
    CheapProofs cheapProofs;

    // Texts of the message boxes that the dialog answerer met, in order of appearance; emptied
    // before each test so that one test's boxes do not count in the next.
    QStringList boxes;

    QString books() const { return QDir(program.path()).filePath(BookFolder::booksFolder); }
    // The cast is unchecked: it holds because initTestCase installs a catalogue factory that makes
    // an sdiBooks.
    static sdiBooks* page(MainWindow& window) { return static_cast<sdiBooks*>(window.booksPage); }
    // Looks a widget up by its object name among all descendants. A miss returns null after a
    // warning with the name, so the log tells which widget was wanted.
    template<typename T> static T* child(QWidget* parent, const char* name)
    {
        T* found = parent->findChild<T*>(QLatin1String(name));
        if (!found)
            qWarning("no %s", name);
        return found;
    }
    // Brings a fresh window to the state the tests begin from. The page exists only after init,
    // and the fast host options and the short timer must be in place before a test starts its
    // first host.
    void showCatalogue(MainWindow& window)
    {
        window.init(QString());
        window.show();
        // The page's start step (the automatic archive among it) now, as the event loop would run it.
        page(window)->start();
        window.btn_Control->click();
        page(window)->hosts()->hostOptions = [] { return HostBook::fastOptions(); };
        page(window)->hosts()->startWorkTimer->setInterval(fastWorkMs);
    }
    // The monitor table, the users table and the two buttons follow the selected book, so tests
    // select before they read them. The name must be in the list, since first() needs a match.
    static void select(sdiBooks* p, const QString& name)
    {
        auto* list = child<QListWidget>(p, "listBooks");
        list->setCurrentItem(list->findItems(name, Qt::MatchExactly).first());
    }
    // The events of the monitor table, top row first.
    static QStringList monitor(sdiBooks* p)
    {
        QStringList events;
        auto* table = child<QTableWidget>(p, "tbl_Monitor");
        // Column 2 holds the event text. New lines are put on top, so first() of the result is the
        // latest event and last() the oldest.
        for (int row = 0; row < table->rowCount(); ++row)
            events << table->item(row, 2)->text();
        return events;
    }
    // Waits until the host is registered and has a port. Both are needed: a host that has loaded
    // but has not been told to work is already running with port 0. The wait runs the event loop,
    // so the timer ticks and queued signals it depends on get through.
    static bool isServing(sdiBooks* p, const QString& name)
    {
        const bool serves = QTest::qWaitFor(
            [&] { return p->isServerRunning(name) && p->hosts()->servers.value(name)->snapshot().lanPort != 0; },
            settleMs);
        // On a timeout the book's monitor lines go to the log, joined by slashes, to show how far
        // the start got.
        if (!serves)
            qWarning("monitor of %s: %s", qPrintable(name),
                qPrintable(p->hosts()->monitorLines.value(name).isEmpty() ? QString() : [&] {
                    QStringList l;
                    for (const monitorRecord& r : p->hosts()->monitorLines.value(name))
                        l << r.event;
                    return l.join(" / ");
                }()));
        return serves;
    }
    void stopAll(sdiBooks* p)
    {
        // keys() gives a list of its own, so stopping a host may take it out of the map without
        // disturbing the loop.
        for (const QString& name : p->hosts()->servers.keys())
            p->stopDatabase(name);
        QTest::qWait(fastWorkMs);
    }

private slots:
    void initTestCase()
    {
        startProgram();
        TestBook::registerDriver();
        // The factories must be set before the first MainWindow is built, because the window makes
        // its pages through them.
        MainWindowParts::catalogue = [](MainWindow* window) { return new sdiBooks(window); };
        MainWindowParts::homePage = [](MainWindow* window) { return new QWidget(window); };
        // Dialogs are answered with Ok at once instead of waiting for a user; only message boxes
        // leave their text behind.
        MainWindow::setDialogAnswerer([this](QDialog* dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(dialog))
                boxes << box->text();
            return int(QMessageBox::Ok);
        });
        // The settings get the key in its protected form, while clients in the tests log in with
        // the plain HostBook::key.
        const QByteArray key = SecretKeeper::protect(HostBook::key);
        for (const char* name : { "Net", "Second" })
            QVERIFY(BookFolders::makeBook(books(), name, { { Key::Type, 2 }, { Key::Key, key } }));
        // Keyless has the network type but no key, and Diary has no properties at all: the two
        // cases in which Start makes no host.
        QVERIFY(BookFolders::makeBook(books(), "Keyless", { { Key::Type, 2 } }));
        QVERIFY(BookFolders::makeBook(books(), "Diary", {}));
    }
    void init() { boxes.clear(); }

    void startServesAndStopReleasesTheBook()
    {
        MainWindow window;
        showCatalogue(window);
        sdiBooks* p = page(window);
        select(p, "Net");
        auto* start = child<QToolButton>(p, "btn_Start");
        auto* stop = child<QToolButton>(p, "btn_Stop");
        QVERIFY(start->isEnabled() && !stop->isEnabled());
        QTest::mouseClick(start, Qt::LeftButton);
        // The buttons change within the click itself, before the host has loaded; the wait for
        // serving comes only afterwards.
        QVERIFY(!start->isEnabled() && stop->isEnabled());
        QVERIFY(isServing(p, "Net"));
        QVERIFY(monitor(p).contains("Database loaded"));
        // The last row is the oldest line: the start is noted when it is asked for, ahead of the
        // load.
        QCOMPARE(monitor(p).last(), QStringLiteral("Book started"));

        // The port is read from the snapshot, so the login can only follow a successful isServing.
        FramePeer client;
        QVERIFY(client.logIn(p->hosts()->servers.value("Net")->snapshot().lanPort,
            FramePeer::loginText(QString::fromLatin1(HostBook::key), "ann")));
        auto* users = child<QTableWidget>(p, "tbl_Users");
        // The user's row arrives some time after the login has succeeded, hence the wait before
        // its cells are read.
        QVERIFY(QTest::qWaitFor([&] { return users->rowCount() == 1; }, settleMs));
        QCOMPARE(users->item(0, 1)->text(), QStringLiteral("PC"));
        QVERIFY2(!users->item(0, 1)->icon().isNull(), "no device picture for a desktop client");
        QCOMPARE(users->item(0, 2)->text(), QStringLiteral("ann"));
        QVERIFY2(!users->item(0, 3)->text().contains("127.0.0.1:"), qPrintable(users->item(0, 3)->text()));
        QCOMPARE(users->item(0, 5)->text(), QStringLiteral("1.0.4"));
        QVERIFY(users->item(0, 0)->icon().isNull());

        QTest::mouseClick(stop, Qt::LeftButton);
        // The catalogue drops the host within the click, but the emptied users table and the
        // closed connection follow later and are waited for.
        QVERIFY(!p->isServerRunning("Net"));
        QVERIFY(start->isEnabled() && !stop->isEnabled());
        QCOMPARE(monitor(p).first(), QStringLiteral("Book stopped"));
        QVERIFY(QTest::qWaitFor([&] { return users->rowCount() == 0; }, settleMs));
        QVERIFY(client.isClosedWithin());
        QCOMPARE(BookFolders::records(books(), "Net"), QStringList { "first record" });

        // The lines of a book outlive its hosts, newest on top.
        QTest::mouseClick(start, Qt::LeftButton);
        QVERIFY(isServing(p, "Net"));
        QCOMPARE(monitor(p).count("Book started"), 2);
        // indexOf finds the topmost match, that is, the newest. After start, stop, start the
        // newest "Book started" stands above "Book stopped", say at row 1 against row 2, so the
        // larger index belongs to the stop.
        QVERIFY(monitor(p).indexOf("Book stopped") > monitor(p).indexOf("Book started"));
        stopAll(p);
    }

    void startWithoutHost_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("personal book") << "Diary" << QStringList { "Book started" };
        // Newest first: the start is noted before the key is looked at, so "Key not set" stands on
        // top.
        QTest::newRow("network book without key") << "Keyless" << QStringList { "Key not set", "Book started" };
    }

    void startWithoutHost()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, lines);
        MainWindow window;
        showCatalogue(window);
        sdiBooks* p = page(window);
        select(p, name);
        p->startDatabase(name);
        // A host made by mistake would need time to show up, so two timer intervals pass before
        // its absence is checked.
        QTest::qWait(fastWorkMs * 2);
        QVERIFY(!p->isServerRunning(name));
        QVERIFY(p->hosts()->loadingHosts.value(name).isNull());
        // The book still counts as started: it is in hostBooks although neither a running nor a
        // loading host belongs to it.
        QVERIFY(p->hosts()->hostBooks.contains(name));
        QCOMPARE(monitor(p), lines);
    }

    // The second Start of a book whose host is still loading makes no second host.
    void secondStartWhileLoadingIsRefused()
    {
        MainWindow window;
        showCatalogue(window);
        sdiBooks* p = page(window);
        select(p, "Net");
        p->startDatabase("Net");
        p->startDatabase("Net");
        QVERIFY(isServing(p, "Net"));
        // Leaves 100 ms for a second host to report its load, which would raise the count of
        // "Database loaded" to 2.
        QTest::qWait(fastWorkMs * 5);
        QCOMPARE(monitor(p).count("Database loaded"), 1);
        QCOMPARE(monitor(p).count("Load project failed"), 0);
        QVERIFY(monitor(p).contains("The book is still loading"));
        stopAll(p);
    }

    // The stop comes before there is a running host, so it is noted once when asked for and again
    // when the host has loaded and is stopped: two "Book stopped" lines in all.
    void stopWhileLoadingStopsTheLoadedHost()
    {
        MainWindow window;
        showCatalogue(window);
        sdiBooks* p = page(window);
        select(p, "Net");
        p->startDatabase("Net");
        p->stopDatabase("Net");
        QVERIFY(QTest::qWaitFor([&] { return monitor(p).count("Book stopped") == 2; }, settleMs));
        QVERIFY(!p->isServerRunning("Net"));
        // The book is read repeatedly until its one record can be seen, since the host may hold
        // the database a little longer than the monitor line suggests.
        QVERIFY(QTest::qWaitFor([&] { return BookFolders::records(books(), "Net").size() == 1; }, settleMs));
    }

    void startOfAServingBookRelaunchesIt()
    {
        MainWindow window;
        showCatalogue(window);
        sdiBooks* p = page(window);
        select(p, "Net");
        p->startDatabase("Net");
        QVERIFY(isServing(p, "Net"));
        // Kept to show below that the relaunch works on the same host object and does not replace
        // it.
        DBManager* host = p->hosts()->servers.value("Net");
        // The settings object is a temporary: it is destroyed at the end of the statement and
        // writes the file then, before startDatabase reads the new value.
        QSettings(BookFolder::settingsPath(BookFolders::folder(books(), "Net")), QSettings::IniFormat)
            .setValue(Key::Inactivity, 90);
        p->startDatabase("Net");
        QCOMPARE(p->hosts()->servers.size(), 1);
        QCOMPARE(p->hosts()->servers.value("Net").data(), host);
        QCOMPARE(int(p->hosts()->hostBooks.value("Net").inactivity), 90);
        QTest::qWait(fastWorkMs * 5);
        QVERIFY(p->isServerRunning("Net"));
        stopAll(p);
        // Net is shared with the other tests, so the property goes back to being unset.
        QSettings(BookFolder::settingsPath(BookFolders::folder(books(), "Net")), QSettings::IniFormat)
            .remove(Key::Inactivity);
    }

    // Each loaded host is told to work on its own tick of the timer, in the order their loads ended.
    void loadedHostsAreToldToWorkOneAfterAnother()
    {
        MainWindow window;
        showCatalogue(window);
        sdiBooks* p = page(window);
        // Replaces the 20 ms of showCatalogue by 10 seconds, so that Second can be seen waiting in
        // the queue before its tick comes.
        p->hosts()->startWorkTimer->setInterval(settleMs);
        p->startDatabase("Net");
        QVERIFY(QTest::qWaitFor([&] { return p->isServerRunning("Net"); }, settleMs));
        p->startDatabase("Second");
        QVERIFY(QTest::qWaitFor([&] { return p->isServerRunning("Second"); }, settleMs));
        QVERIFY(isServing(p, "Net"));
        QTest::qWait(fastWorkMs * 5);
        // Port 0 on a running host means it is loaded and still waits for its turn; the tick is
        // then made by hand with timerStartWorkTimeout.
        QCOMPARE(p->hosts()->servers.value("Second")->snapshot().lanPort, quint16(0));
        QCOMPARE(p->hosts()->startQueue, QStringList { "Second" });
        p->timerStartWorkTimeout();
        QVERIFY(isServing(p, "Second"));
        stopAll(p);
    }

    // The window opens a book this process serves through its client thread, which logs in to the host with
    // the book's own key; a change made there is in the book once the host has let it go.
    void aServedBookOpensThroughTheClientThread()
    {
        // Held by pointer so that the window can be destroyed in the middle of the test, while the
        // host and the relay are still there to be watched. The page pointer must not be used
        // after that.
        auto owned = std::make_unique<MainWindow>();
        MainWindow& window = *owned;
        showCatalogue(window);
        sdiBooks* p = page(window);
        select(p, "Second");
        QTest::mouseClick(child<QToolButton>(p, "btn_Start"), Qt::LeftButton);
        QVERIFY(isServing(p, "Second"));
        QPointer<DBManager> host = p->hosts()->servers.value("Second");
        const quint16 lanPort = host->snapshot().lanPort;
        QJsonObject info { { "V", "1.0" }, { "LP", QString::number(lanPort) }, { "FP", "0" },
            { "L4", QString::fromLatin1(QByteArray::fromHex("7f000001").toBase64()) } };
        // The relay answers only the request to find a book, with the port the host really listens
        // on, and leaves other packets unanswered.
        ScriptedPeer relay([info](QTcpSocket* socket, const packet32& packet) {
            if (packet.rcode == Enums::RC_MidFindBook)
                ScriptedPeer::send(socket, Enums::RC_MidServerInfo, 0, 0, QJsonDocument(info).toJson());
        });
        NetThreadOptions options;
        // Sends the client thread's search to the scripted relay on this machine and its port.
        options.relays = RelayRoute(QStringList { "127.0.0.1" }, {}, relay.port());
        QObject context;
        QList<int> answers;
        // Must be set before openBook, which makes the client thread through it. The lambda refers
        // to locals of this test, so it is taken out again before they go.
        MainWindowParts::netThread = [&](QString name, bool log, bool inetOnly) -> ClientThread* {
            auto* thread = new netThread(name, log, inetOnly, options);
            // With context as receiver, an answer emitted in another thread is delivered through
            // this thread's event loop, so the list is touched by one thread only.
            connect(thread, &netThread::AddToQueue, &context, [&](packet32 answer) { answers << answer.rcode; });
            return thread;
        };
        window.openBook("Second", -1);
        QVERIFY(QTest::qWaitFor([&] { return window.currentBook() == QLatin1String("Second"); }, settleMs));
        // The host must count the window as its client before the change is sent.
        QVERIFY(QTest::qWaitFor([&] { return host->snapshot().lanClients.size() == 1; }, settleMs));
        window.sendRequest(Enums::RC_AddRecord, R"({"parentId":0,"prevSeq":1})", true);
        QVERIFY(QTest::qWaitFor([&] { return answers.contains(Enums::RC_AddRecord); }, settleMs));
        // The window keeps its client thread for the next book; it says goodbye when the program ends.
        owned.reset();
        MainWindowParts::netThread = nullptr;
        QVERIFY2(QTest::qWaitFor([&] { return host->snapshot().lanClients.isEmpty(); }, settleMs),
            "the host kept the client after the window had gone");
        // The blocking call returns once the host has run its shutdown in its own thread; called
        // from that same thread it would deadlock. The record is looked for in the book only after
        // it: the first record and the new one make 2.
        QMetaObject::invokeMethod(host, "preparingToDie", Qt::BlockingQueuedConnection);
        QVERIFY(QTest::qWaitFor([&] { return BookFolders::records(books(), "Second").size() == 2; }, settleMs));
        QCOMPARE(BookFolders::records(books(), "Second").last(), QStringLiteral("New record"));
    }

    // The check reads the computer's addresses from the address source the hosts use, never through a lookup
    // of its name, and tells of a computer that no other computer can reach.
    void networkCheckTellsOfAComputerWithoutAddress_data()
    {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<bool>("isTold");
        QTest::newRow("no address") << QStringList() << true;
        QTest::newRow("loopback only") << QStringList { "127.0.0.1", "::1" } << true;
        QTest::newRow("a network address") << QStringList { "127.0.0.1", "192.168.1.5" } << false;
        // A link-local address counts as an address here, unlike loopback, so no box is expected.
        QTest::newRow("link-local only") << QStringList { "fe80::1%eth0" } << false;
    }

    void networkCheckTellsOfAComputerWithoutAddress()
    {
        QFETCH(QStringList, addresses);
        QFETCH(bool, isTold);
        MainWindow window;
        showCatalogue(window);
        sdiBooks* p = page(window);
        QList<QHostAddress> computer;
        for (const QString& address : addresses)
            computer << QHostAddress(address);
        AddressesDouble source(computer);
        p->localAddresses = source.provider();
        // With no book to start automatically the check returns without asking for addresses: 0
        // calls. Once Net is entered, the same check asks exactly once.
        p->autoStartBooks.clear();
        p->checkNetworkConfiguration();
        QVERIFY(boxes.isEmpty());
        QCOMPARE(source.calls(), 0);
        p->autoStartBooks.insert("Net", true);
        p->checkNetworkConfiguration();
        QCOMPARE(source.calls(), 1);
        QCOMPARE(boxes,
            isTold ? QStringList { "Cannot retrieve network configuration data.\n"
                                   "Probably computer name contains inconsistent symbols." }
                   : QStringList());
    }

    // "Auto backup" stands in a network book's monitor only when the automatic archive wrote one; a host that
    // loads the book writes none and says nothing of it.
    void monitorTellsOfAnAutomaticArchiveOnlyWhenOneWasWritten()
    {
        const QByteArray key = SecretKeeper::protect(HostBook::key);
        // Made here and not in initTestCase, so that the windows of the other tests find no book
        // to archive.
        QVERIFY(BookFolders::makeBook(
            books(), "Archived", { { Key::Type, 2 }, { Key::Key, key }, { Key::AutoArchive, 1 } }));
        const QString backup = QDir(program.path()).filePath(BookFolder::backupFolder);
        {
            MainWindow window;
            showCatalogue(window);
            sdiBooks* p = page(window);
            // The archive is already there because showCatalogue runs the page's start step
            // directly.
            QCOMPARE(QDir(backup).entryList({ "Archived_*.tamvo" }, QDir::Files).size(), 1);
            select(p, "Archived");
            QCOMPARE(monitor(p), QStringList { "Auto backup" });
            QVERIFY2(!p->hosts()->monitorLines.contains("Net"), "a book without automatic archive got a monitor line");
            QTest::mouseClick(child<QToolButton>(p, "btn_Start"), Qt::LeftButton);
            QVERIFY(isServing(p, "Archived"));
            // The count stays at 1 after the host has loaded the book, so the load added no second
            // line.
            QCOMPARE(monitor(p).count("Auto backup"), 1);
            QVERIFY(monitor(p).contains("Database loaded"));
            stopAll(p);
        }
        // Today's archive is there: the next start of the page writes none and says nothing.
        MainWindow window;
        showCatalogue(window);
        sdiBooks* p = page(window);
        select(p, "Archived");
        // The monitor lines belong to the page, so the new window begins with none, and an empty
        // list shows that its start step added nothing.
        QCOMPARE(monitor(p), QStringList());
        // Takes away the book and the archives, so that a later window finds neither.
        QDir(BookFolders::folder(books(), "Archived")).removeRecursively();
        QDir(backup).removeRecursively();
    }
};

QTEST_MAIN(testCatalogueHosting)
#include "testCatalogueHosting.moc"
