/*
 * Drives a network session against doubles of the client thread and the window, and checks how a
 * connection opens, fails, is lost and closes. Opening a book reads the login and password from a
 * settings file in a temporary folder, obtains a thread object through a replaceable factory and
 * hands it the work; its signals come back to a receiver that counts them. The tests then end or
 * renew the session and compare the recorded calls, the window's records and the router's mode.
 * The factory and the books folder must be set before the first connect. The doubles made are
 * shared by the tests and emptied after each one.
 */
#include "bookstore/bookfolder.h"
#include "bookstore/secretkeeper.h"
#include "fakewindow.h"
#include "sharing/frame/packet32.h"
#include "sharing/netthread.h"
#include "shell/networksession.h"
#include "shell/requestrouter.h"
#include "tests/support/netthreaddouble.h"
#include "tests/support/tempbook.h"
#include <QSemaphore>
#include <QSettings>
#include <QtTest>

// Plays the main window's two slots that the thread's signals reach.
class sessionReceiver : public QObject
{
    Q_OBJECT
public:
    int packets = 0;
    QStringList timeouts;
public slots:
    void addToQueue(packet32) { ++packets; }
    void requestTimeout(QString msg) { timeouts << msg; }
};

class testNetworkSession : public QObject
{
    Q_OBJECT
    TempFolder folder;
    // Grows by one for each double a factory makes, so its size tells whether a session reused its
    // thread or took a new one. The pointers turn null when a double is deleted, which keeps the
    // cleanup from deleting it twice.
    QList<QPointer<NetThreadDouble>> made;

    // Lays down what the session reads when it opens a book: a folder named after the book with an
    // INI file in it. The password bytes are stored as given, so each caller chooses the form they
    // are in.
    void writeConnection(const QString& name, const QString& login, const QByteArray& dw)
    {
        QDir(folder.path()).mkpath(name);
        QSettings ini(folder.path() + '/' + name + '/' + BookFolder::settingsFile, QSettings::IniFormat);
        ini.setValue(BookFolder::PropertyKey::Type, int(BookFolder::BookKind::Connection));
        ini.setValue(BookFolder::PropertyKey::Login, login);
        ini.setValue(BookFolder::PropertyKey::Dw, dw);
    }

    // The session is declared last because it is built from the other three members. Members are
    // destroyed in reverse order, so it also goes first, while the router, window and receiver it
    // was given still exist.
    struct Rig
    {
        RequestRouter router;
        FakeWindow window;
        sessionReceiver receiver;
        NetworkSession session { router, window, &receiver };
    };
    // Must run before the first connect: it points the session at the temporary books and replaces
    // the thread factory. The factory's arguments are ignored here, since the double takes the
    // connection's data from the session later.
    void prepare(Rig& rig)
    {
        rig.session.booksPath = folder.path();
        rig.session.createThread = [this](const QString&, bool, bool) {
            auto* net = new NetThreadDouble;
            made << net;
            return net;
        };
    }
    // Gives null when the session has no thread, or when its thread is not a double, so it may be
    // dereferenced only while a session made by the double's factory is open.
    NetThreadDouble* net(Rig& rig) { return qobject_cast<NetThreadDouble*>(rig.session.thread()); }

private slots:
    // The key folder is set before the first password is protected, so protecting and reading back
    // use the same keys in the temporary folder. The three books cover a protected password, the
    // older form that is merely compressed, and no password at all. The semicolon and the blank in
    // the first one would show a value cut short on its way through the file.
    void initTestCase()
    {
        SecretKeeper::setKeyFolder(folder.file("keys"));
        writeConnection("Remote", "ann", SecretKeeper::protect("pa;ss word"));
        writeConnection("Older", "bob", qCompress(QByteArray("old")));
        writeConnection("Second", "cy", QByteArray());
    }
    void cleanup()
    {
        // What a session let go of is deleted later, by a loop no test turns after it; a rig that ended with its
        // thread open leaves that thread to no one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Deleting a null pointer does nothing, so doubles already removed by the deferred
        // deletions above need no check.
        for (const QPointer<NetThreadDouble>& net : qAsConst(made))
            delete net.data();
        made.clear();
    }

    void connectReadsLoginAndProtectedPassword()
    {
        Rig rig;
        prepare(rig);
        rig.session.connectNetworkBook("Remote");
        QCOMPARE(made.size(), 1);
        QCOMPARE(net(rig)->login, QStringLiteral("ann"));
        QCOMPARE(net(rig)->password, QStringLiteral("pa;ss word"));
        // The calls are waited for, with the event loop turning, while the login and password
        // above are already there when connect returns. The order matters: the thread has to know
        // the connection's data before it looks for the server.
        QTRY_COMPARE(net(rig)->calls, (QStringList { "setConnectionParams Remote", "lookForServer" }));
        QVERIFY(rig.window.progressShown);
        QCOMPARE(rig.window.progressText, QStringLiteral("Connecting to book Remote..."));

        // Signals reach the window's slots.
        emit net(rig)->AddToQueue(packet32());
        emit net(rig)->RequestTimeout("x");
        QCOMPARE(rig.receiver.packets, 1);
        QCOMPARE(rig.receiver.timeouts, QStringList { "x" });
    }

    // Opens two books in a row without closing the first. The second connect must replace the
    // password, here "old" with an empty one, and the session's book name on the same thread
    // object, so the number of doubles stays at 1.
    void olderFormAndSecondBookReuseOneThread()
    {
        Rig rig;
        prepare(rig);
        rig.session.connectNetworkBook("Older");
        QCOMPARE(net(rig)->password, QStringLiteral("old"));
        rig.session.connectNetworkBook("Second");
        QCOMPARE(made.size(), 1);
        QCOMPARE(net(rig)->password, QString());
        QCOMPARE(rig.session.sessionBook, QStringLiteral("Second"));
    }

    // A book without a settings file must be turned down before a thread is made or progress is
    // shown, otherwise the window would wait for a login nobody is working on.
    void missingSettingsFileDoesNothing()
    {
        Rig rig;
        prepare(rig);
        rig.session.connectNetworkBook("Nowhere");
        QVERIFY(made.isEmpty());
        QVERIFY(!rig.window.progressShown);
    }

    void closeSetsStopFlagBeforeBlockingCalls()
    {
        Rig rig;
        prepare(rig);
        rig.session.connectNetworkBook("Remote");
        QTRY_COMPARE(net(rig)->calls.size(), 2);
        // Leaves state behind for the close to clear: a mode other than -1 and a request still
        // waiting for its answer. Without these two lines the checks for -1 and for no waiting
        // answer could pass on a router that was never touched.
        rig.router.mode = 3;
        rig.router.answers.noteRequest(4, true);
        QPointer<NetThreadDouble> thread = net(rig);
        rig.session.closeNetThread(true);
        // The first two recorded calls belong to the connect, so the comparison starts at index 2.
        // The stop flag comes first so that a thread busy in its work can see it before the calls
        // that block on it.
        QCOMPARE(
            thread->calls.mid(2), (QStringList { "setStopped 1", "disconnectFromServer", "preparingToDie", "quit" }));
        QVERIFY(!rig.session.thread());
        QCOMPARE(rig.router.mode, -1);
        QVERIFY(!rig.router.answers.waiting);
        // The double still exists at this point because its deletion is deferred to the event
        // loop. Both objects live in this thread, so a connection left in place would deliver the
        // signal at once and the next check would see it.
        emit thread->RequestTimeout("late");
        QVERIFY2(rig.receiver.timeouts.isEmpty(), "a closed session's signals are disconnected");
        QTRY_VERIFY(thread.isNull());
    }

    // What a client thread posted just before its session ended is still in the window's queue when the next
    // session waits for its own login: it reaches neither.
    void whatAClosedThreadPostedReachesNoLaterSession()
    {
        Rig rig;
        prepare(rig);
        rig.session.connectNetworkBook("Remote");
        QTRY_COMPARE(net(rig)->calls.size(), 2);
        NetThreadDouble* first = net(rig);
        // A queued signal carries a copy of its argument, which Qt can make only for a type
        // registered with it.
        packet32::registerType();
        // Emitted on a thread of its own, as the client thread emits them: posted to the receiver's queue.
        std::unique_ptr<QThread> poster(QThread::create([first] {
            emit first->AddToQueue(packet32());
            emit first->RequestTimeout("late");
        }));
        poster->start();
        // Waiting blocks this thread without turning its event loop, so both posted signals are
        // still undelivered when the first session is closed and the second one opened.
        QVERIFY(poster->wait(5000));
        rig.session.closeNetThread(true);
        rig.session.connectNetworkBook("Second");
        QCOMPARE(made.size(), 2);
        // Posted after them to the same receiver, so delivered after them.
        bool isDelivered = false;
        QMetaObject::invokeMethod(
            &rig.receiver, [&isDelivered] { isDelivered = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(isDelivered);
        QCOMPARE(rig.receiver.packets, 0);
        QVERIFY(rig.receiver.timeouts.isEmpty());
        // Proves that the second session is connected to the receiver, so the zero counted above
        // means that the old packets were dropped and not that nothing could arrive.
        emit net(rig)->AddToQueue(packet32());
        QCOMPARE(rig.receiver.packets, 1);
    }

    void threadOfItsOwnIsStoppedWithBlockingCalls()
    {
        Rig rig;
        prepare(rig);
        QThread worker;
        // Replaces the factory from the rig's preparation with one whose double lives in the
        // worker's thread. The session's blocking calls then really cross from one thread to
        // another, as they do not in the other tests that use doubles.
        rig.session.createThread = [&](const QString&, bool, bool) {
            auto* net = new NetThreadDouble;
            net->quitsItsThread = true;
            net->moveToThread(&worker);
            made << net;
            return net;
        };
        // The worker finishes only once the session is closed, so the session's deleteLater is always posted
        // before the worker's last pass over deferred deletions: an object left in the worker dies there.
        QSemaphore closed;
        // The direct connection runs the lambda in the finishing worker itself; a queued one would
        // run in the test's thread and hold nothing back. The limit of five seconds lets the
        // worker end even if the semaphore is never released.
        connect(
            &worker, &QThread::finished, &worker, [&] { closed.tryAcquire(1, 5000); }, Qt::DirectConnection);
        worker.start();
        rig.session.connectNetworkBook("Remote");
        QPointer<NetThreadDouble> thread = net(rig);
        QTRY_COMPARE(thread->calls.size(), 2);
        rig.session.closeNetThread(true);
        // Lets the worker finish, now that the close has returned and the deletion has been
        // posted.
        closed.release();
        QVERIFY(worker.wait(5000));
        QVERIFY2(thread, "the stopped thread's object is deleted in the window's thread, not by a finishing worker");
        // Every blocking call has returned, so the thread's slots have run in order.
        QCOMPARE(
            thread->calls.mid(2), (QStringList { "setStopped 1", "disconnectFromServer", "preparingToDie", "quit" }));
        QTRY_VERIFY(thread.isNull());
    }

    // A timeout that carries a text is final: the text is shown as an alert and no retry is
    // offered. The book is closed and home is shown once, and the thread is gone when the call
    // returns.
    void timeoutWithReasonEndsSessionWithAlert()
    {
        Rig rig;
        prepare(rig);
        int closed = 0;
        rig.session.closeBook = [&] { ++closed; };
        rig.session.connectNetworkBook("Remote");
        rig.session.requestTimeout("Other program version");
        QCOMPARE(closed, 1);
        QVERIFY(!rig.window.progressShown);
        QVERIFY(!rig.session.thread());
        QCOMPARE(rig.window.messages.size(), 1);
        QCOMPARE(rig.window.messages.first().title, QStringLiteral("Connection impossible"));
        QCOMPARE(rig.window.messages.first().text, QStringLiteral("Other program version"));
        QCOMPARE(rig.window.messages.first().kind, 4);
        QCOMPARE(rig.window.homeShown, 1);
        QVERIFY(rig.window.choices.isEmpty());
    }

    // The last two columns are totals for the whole test. Connecting makes the first thread, so a
    // retry brings the count to 2 without showing home, while closing leaves it at 1 and shows
    // home once.
    void failureBeforeLogin_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("homes");
        QTest::newRow("retry makes a new thread") << 0 << 2 << 0;
        QTest::newRow("close ends the attempt") << 1 << 1 << 1;
    }
    void failureBeforeLogin()
    {
        QFETCH(int, answer);
        QFETCH(int, threads);
        QFETCH(int, homes);
        Rig rig;
        prepare(rig);
        int closed = 0;
        rig.session.closeBook = [&] { ++closed; };
        rig.session.connectNetworkBook("Remote");
        // The answer is queued before the timeout is reported because the question is asked and
        // answered inside that call.
        rig.window.choiceAnswers << answer;
        rig.session.requestTimeout(QString());
        QCOMPARE(rig.window.choices.size(), 1);
        QCOMPARE(rig.window.choices.first().title, QStringLiteral("Error"));
        QCOMPARE(rig.window.choices.first().text, QStringLiteral("Cannot connect to book Remote"));
        QCOMPARE(rig.window.choiceButtons.first(), (QStringList { "Retry", "Close" }));
        // Escape stands for the button at index 1, Close, so dismissing the question never starts
        // another attempt.
        QCOMPARE(rig.window.choiceEscapes.first(), 1);
        QCOMPARE(made.size(), threads);
        QCOMPARE(rig.window.homeShown, homes);
        // The book is closed exactly when home is shown: not at all for a retry, once for a close.
        QCOMPARE(closed, homes);
        QCOMPARE(bool(rig.session.thread()), answer == 0);
        QCOMPARE(rig.window.progressShown, answer == 0);
    }

    // Restoring is the mixed case: home is shown once, as when quitting, yet the session is kept
    // and a second thread is made. Cancelling leaves everything as it was, with one thread and no
    // home.
    void lostWhileOpen_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("sessionKept");
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("homes");
        QTest::newRow("cancel goes on") << 0 << true << 1 << 0;
        QTest::newRow("restore reconnects") << 1 << true << 2 << 1;
        QTest::newRow("quit ends the session") << 2 << false << 1 << 1;
    }
    void lostWhileOpen()
    {
        QFETCH(int, answer);
        QFETCH(bool, sessionKept);
        QFETCH(int, threads);
        QFETCH(int, homes);
        Rig rig;
        prepare(rig);
        int closed = 0;
        rig.session.closeBook = [&] { ++closed; };
        rig.session.connectNetworkBook("Remote");
        // Puts the router in the mode of an open network book. The loss is then asked about with
        // three choices, where a failure before login offers just Retry and Close.
        rig.router.mode = 3;
        rig.window.choiceAnswers << answer;
        rig.session.setNetStatus(NetworkSession::NS_Lost, true);
        QCOMPARE(rig.window.attention, 1);
        QCOMPARE(rig.window.choices.first().title, QStringLiteral("Alert"));
        QCOMPARE(rig.window.choices.first().text, QStringLiteral("Connection with the book Remote interrupted."));
        QCOMPARE(rig.window.choiceButtons.first(), (QStringList { "Cancel", "Restore", "Quit" }));
        QCOMPARE(rig.window.choiceEscapes.first(), 0);
        // Quit closes the book; Restore keeps it for the new login to show.
        QCOMPARE(closed, answer == 2 ? 1 : 0);
        QCOMPARE(bool(rig.session.thread()), sessionKept);
        QCOMPARE(made.size(), threads);
        QCOMPARE(rig.window.homeShown, homes);
        // Going on with the same thread means clearing its stop flag, which is recorded as
        // "setStopped 0" once the event loop has turned. The mode stays 3, so the book remains
        // open. The other two answers reset the mode to -1 and clear the window.
        if (answer == 0) {
            QTRY_VERIFY(net(rig)->calls.contains("setStopped 0"));
            QCOMPARE(rig.router.mode, 3);
        } else {
            QCOMPARE(rig.router.mode, -1);
            QCOMPARE(rig.window.traceLines, (QStringList { "clearUiAfterDisconnect", "END clearUiAfterDisconnect" }));
        }
    }

    // Each half changes one condition of the lost connection: first the loss is reported in mode
    // 1, then mode 3 receives a status that is not a loss. Neither may ask a question or drop the
    // thread.
    void personalModeAndConnectedStateChangeNothing()
    {
        Rig rig;
        prepare(rig);
        rig.session.connectNetworkBook("Remote");
        rig.router.mode = 1;
        rig.session.setNetStatus(NetworkSession::NS_Lost, true);
        rig.router.mode = 3;
        rig.session.setNetStatus(NetworkSession::NS_Connected, true);
        QVERIFY(rig.window.choices.isEmpty());
        QVERIFY(rig.session.thread());
    }

    // Both codes end the attempt in the same way and differ in the text alone: a refusal tells the
    // user to check the name and password, an error answer says that the book cannot be reached.
    void loginErrorOrRefusalEndsTheWait_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("error answer") << int(Enums::RC_MidError) << "Cannot connect to book Remote";
        QTest::newRow("refused") << int(Enums::RC_LoginRefused)
                                 << "The book Remote refused the login. Check the user name and the password.";
    }
    void loginErrorOrRefusalEndsTheWait()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        Rig rig;
        prepare(rig);
        rig.session.connectNetworkBook("Remote");
        QVERIFY(rig.window.progressShown);
        int closed = 0;
        rig.session.closeBook = [&] { ++closed; };
        // Keeps hold of the double after the session has let go of it. Its deletion is deferred,
        // so its calls can still be read below.
        QPointer<NetThreadDouble> thread = net(rig);
        QVERIFY(rig.session.endLoginOnFailure(code));
        QCOMPARE(closed, 1);
        QVERIFY(!rig.window.progressShown);
        QCOMPARE(rig.window.homeShown, 1);
        QCOMPARE(rig.window.messages.size(), 1);
        QCOMPARE(rig.window.messages.first().text, text);
        // The attempt ends with its thread: the next open searches afresh on a new one.
        QVERIFY(!rig.session.thread());
        QVERIFY(thread->calls.contains("setStopped 1"));
        rig.session.connectNetworkBook("Remote");
        QCOMPARE(made.size(), 2);
        // A new double starts with an empty record, so exactly these two calls show that the
        // search began again from the start.
        QTRY_COMPARE(net(rig)->calls, (QStringList { "setConnectionParams Remote", "lookForServer" }));
    }

    // The real client thread as the session drives it: the failure report through its queued signal, and a
    // close that waits for the thread to leave its loop.
    void sessionRunsAndStopsTheClientThread()
    {
        // The rig's preparation is left out here because it would install the double's factory;
        // the books folder is therefore set by hand.
        Rig rig;
        rig.session.booksPath = folder.path();
        QPointer<netThread> thread;
        rig.session.createThread = [&](const QString& name, bool log, bool inetOnly) {
            thread = new netThread(name, log, inetOnly);
            return thread.data();
        };
        rig.session.connectNetworkBook("Remote");
        QVERIFY(thread);
        QVERIFY(thread->isRunning());
        QCOMPARE(thread->bookName(), QStringLiteral("Remote"));
        // No host answers yet: the failure reaches the window.
        QTRY_COMPARE(rig.receiver.timeouts, QStringList { QString() });

        rig.session.closeNetThread(true);
        QVERIFY(!rig.session.thread());
        QTRY_VERIFY2(thread.isNull(), "the finished thread is deleted");
    }

    // The same error code that ends a login must be left to others once the book is open in mode
    // 3. The false result tells the caller that the answer was not used up, and no message is
    // shown.
    void errorAnswerAfterLoginIsNotALoginFailure()
    {
        Rig rig;
        prepare(rig);
        rig.session.connectNetworkBook("Remote");
        rig.router.mode = 3;
        QVERIFY(!rig.session.endLoginOnFailure(Enums::RC_MidError));
        QVERIFY(!rig.session.endLoginOnFailure(Enums::RC_GetTree));
        QVERIFY(rig.window.messages.isEmpty());
    }
};

QTEST_MAIN(testNetworkSession)
#include "testNetworkSession.moc"
