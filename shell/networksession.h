#pragma once
#include "answerqueue.h"
#include "sharing/frame/clientthread.h"
#include "sharing/frame/packet32.h"
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <type_traits>

class RequestRouter;
class WindowServices;

// The main window's session with the client network thread: at most one thread, made for a network book's open
// and ended with it (a failure, a refused login, the book closed or another chosen); a connection restored has a
// new one. The window knows the thread by its base only, so a test double of it can serve.
class NetworkSession : public QObject
{
    Q_OBJECT
public:
    // States of the connection that setNetStatus is told; only a lost one changes anything.
    enum NetState { NS_Lost = 0, NS_Connected = 1 };
    // Makes the client thread for a book, started and running its own event loop. Told to quit, it ends its loop
    // and goes back to the caller's thread, where closing the session deletes it later.
    using ThreadFactory = std::function<ClientThread*(const QString& bookName, bool log, bool inetOnly)>;

    // `receiver` gets the thread's packets and failures in its members addToQueue(packet32) and
    // requestTimeout(QString), on its own thread, for as long as both live.
    template<typename Receiver>
    NetworkSession(RequestRouter& router, WindowServices& window, Receiver* receiver, QObject* parent = nullptr)
        : NetworkSession(router, window, static_cast<QObject*>(receiver), parent)
    {
        static_assert(std::is_base_of<QObject, Receiver>::value, "the receiver's lifetime ends its connections");
        takePacket = [receiver](const packet32& p) { receiver->addToQueue(p); };
        takeTimeout = [receiver](const QString& msg) { receiver->requestTimeout(msg); };
    }

    void connectNetworkBook(const QString& name);
    void connectNetThreadSignals(bool on);
    void closeNetThread(bool goodbye);
    void requestTimeout(const QString& msg);
    void setNetStatus(int st, bool msgbox);
    void clearUiAfterDisconnect();
    // An error answer or a refused login before the session logged in ends the wait for the login; true
    // when `code` was such an answer and has been dealt with.
    bool endLoginOnFailure(int code);

    ClientThread* thread() const;
    // The requests of the book that the sessions closed since the last call left unanswered, oldest first.
    QList<LostRequest> takeLostRequests();
    // The book the thread serves (the last connection parameters given to it).
    QString sessionBook;

    ThreadFactory createThread;
    // The user let the session go on after its connection was lost: these requests of it were not answered, the
    // first ones perhaps carried out; nothing is done with them when unset.
    std::function<void(const QList<LostRequest>&)> resumeLost;
    // Closes the window's open book as closing it does (its name cleared, the routing reset), for a session
    // that failed or ended; nothing is closed when unset.
    std::function<void()> closeBook;
    QString booksPath;
    bool isLogOn = false;
    bool isInetOnly = false;
    // How long closing a session waits for its thread to answer and leave its loop before going on without it.
    int threadStopMs = 5000;
    // The user restored the connection of the open book, and no login has been answered since: the book stays
    // open behind the home page, and its requests have no one to go to.
    bool isRestoring = false;

private:
    NetworkSession(RequestRouter& router, WindowServices& window, QObject* receiver, QObject* parent);
    // Runs `call` in the thread's loop; with `isWaited`, waits for it until `deadline`. Whether it ran in time.
    bool invokeWithin(void (ClientThread::*call)(), const QDeadlineTimer& deadline, bool isWaited);
    void endBookAttempt();

    RequestRouter& router;
    WindowServices& window;
    QPointer<QObject> receiver;
    std::function<void(const packet32&)> takePacket;
    std::function<void(const QString&)> takeTimeout;
    QMetaObject::Connection packetConnection;
    QMetaObject::Connection timeoutConnection;
    QList<LostRequest> lostRequests;
};
