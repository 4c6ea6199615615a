#include "networksession.h"
#include "bookstore/bookfolder.h"
#include "bookstore/bookproperties.h"
#include "bookstore/enums.h"
#include "requestrouter.h"
#include "storage/textlookup.h"
#include "windowservices.h"
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QSemaphore>
#include <QThread>
#include <memory>
#include <utility>

namespace {
enum SessionChoice { SessionRetry = 0, SessionClose = 1, SessionCancel = 0, SessionRestore = 1 };
} // namespace

NetworkSession::NetworkSession(RequestRouter& router, WindowServices& window, QObject* receiver, QObject* parent)
    : QObject(parent), router(router), window(window), receiver(receiver)
{ }

ClientThread* NetworkSession::thread() const
{
    return router.netSession.data();
}

void NetworkSession::connectNetworkBook(const QString& name)
{
    if (!QFileInfo::exists(BookProperties::settingsPath(booksPath, name)))
        return;
    bookRemote connection = BookProperties::readConnection(booksPath, name);
    // A network book this process serves is reached with its own key: its host admits no other password.
    const bookOwn served = BookProperties::readHostedBook(booksPath, name);
    if (served.type == int(BookFolder::BookKind::Network))
        connection.password = served.key;

    if (!router.netSession && createThread) {
        router.netSession = createThread(name, isLogOn, isInetOnly);
        router.handedRequests = 0;
        sessionBook = name;
        connectNetThreadSignals(true);
    }
    window.showProgress(false);
    window.setProgressText(TextLookup::tr("Connecting to book %1...").arg(name));
    if (!router.netSession)
        return;
    ClientThread* net = router.netSession.data();
    net->setConnectionParams(name, connection.login, connection.password);
    sessionBook = name;
    // Nothing is asked of a new session before its login: an answer still awaited from before (a request made
    // while no book was open, say) would hold back the login's reply, and the book would never open.
    router.answers.clear();
    QMetaObject::invokeMethod(
        net, [net] { net->lookForServer(); }, Qt::AutoConnection);
}

void NetworkSession::connectNetThreadSignals(bool on)
{
    ClientThread* net = router.netSession.data();
    if (!net || !receiver)
        return;
    if (on) {
        // A packet or failure the thread posted before its session ended may still arrive, when a later session
        // waits for its own login: only the thread the session still holds is heard.
        const QPointer<NetworkSession> session(this);
        const QPointer<ClientThread> sender(net);
        const auto isCurrent = [session, sender] { return session && sender && session->thread() == sender; };
        packetConnection
            = connect(net, &ClientThread::AddToQueue, receiver, [isCurrent, take = takePacket](packet32 p) {
                  if (isCurrent())
                      take(p);
              });
        timeoutConnection
            = connect(net, &ClientThread::RequestTimeout, receiver, [isCurrent, take = takeTimeout](QString msg) {
                  if (isCurrent())
                      take(msg);
              });
    } else {
        disconnect(packetConnection);
        disconnect(timeoutConnection);
    }
}

// A call waited for in an object of the GUI thread would wait for itself, and one into a thread that has
// already left its loop would wait for ever: both are made directly. A thread busy past the deadline is not
// waited for at all: the call is left in its queue, and it runs once the thread looks at its loop again.
bool NetworkSession::invokeWithin(void (ClientThread::*call)(), const QDeadlineTimer& deadline, bool isWaited)
{
    ClientThread* net = router.netSession.data();
    if (net->thread() == QThread::currentThread() || !net->thread()->isRunning()) {
        (net->*call)();
        return true;
    }
    const auto done = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(
        net,
        [net, call, done] {
            (net->*call)();
            done->release();
        },
        Qt::QueuedConnection);
    return isWaited && done->tryAcquire(1, int(qMax<qint64>(0, deadline.remainingTime())));
}

QList<LostRequest> NetworkSession::takeLostRequests()
{
    return std::exchange(lostRequests, {});
}

void NetworkSession::closeNetThread(bool goodbye)
{
    router.mode = RequestRouter::NoSessionMode;
    if (!router.netSession) {
        lostRequests << router.answers.takeUnanswered(-1);
        router.answers.clear();
        return;
    }
    connectNetThreadSignals(false);
    // The stop flag goes first: a thread waiting for a receipt or an answer would otherwise hold every
    // blocking call below until its wait timed out.
    router.netSession->setStopped(true);
    // One bound for the whole close: the window never waits longer for a thread that does not answer.
    const QDeadlineTimer deadline(threadStopMs);
    bool isAnswering = true;
    if (goodbye)
        isAnswering = invokeWithin(&ClientThread::disconnectFromServer, deadline, isAnswering);
    isAnswering = invokeWithin(&ClientThread::preparingToDie, deadline, isAnswering);
    invokeWithin(&ClientThread::leaveLoop, deadline, isAnswering);
    ClientThread* net = router.netSession.data();
    const bool isFinished = isAnswering && net->wait(deadline);
    // The requests the thread never took up never reached the host; of a thread still running, any may have.
    lostRequests << router.answers.takeUnanswered(isFinished ? net->lastTakenRequest() : -1);
    router.answers.clear();
    // A running thread deleted would end the program: one still running goes when it finishes.
    connect(net, &QThread::finished, net, &QObject::deleteLater);
    if (!net->isRunning())
        net->deleteLater();
    router.netSession = nullptr;
}

void NetworkSession::requestTimeout(const QString& msg)
{
    window.hideProgress();
    if (!msg.isEmpty()) {
        setNetStatus(NS_Lost, false);
        closeNetThread(false);
        window.messageBox(TextLookup::tr("Connection impossible"), msg, WindowServices::AlertMessage);
        endBookAttempt();
        return;
    }
    setNetStatus(NS_Lost, true);
}

// The book of a failed or ended session must not stay the open book: its button would then do nothing.
void NetworkSession::endBookAttempt()
{
    if (closeBook)
        closeBook();
    window.showHome();
}

void NetworkSession::setNetStatus(int st, bool msgbox)
{
    if (router.mode == RequestRouter::PersonalMode || st != NS_Lost)
        return;
    if (router.mode == RequestRouter::NoSessionMode) {
        window.setProgramTitle();
        if (!msgbox || !router.netSession)
            return;
        const QString name = sessionBook;
        closeNetThread(true);
        const int choice
            = window.choiceBox(TextLookup::tr("Error"), TextLookup::tr("Cannot connect to book %1").arg(name),
                QMessageBox::Critical, { TextLookup::tr("Retry"), TextLookup::tr("Close") }, SessionClose);
        if (choice == SessionRetry)
            connectNetworkBook(name);
        else
            endBookAttempt();
        return;
    }
    if (!msgbox)
        return;
    const QString name = sessionBook;
    window.requestAttention();
    const int choice = window.choiceBox(TextLookup::tr("Alert"),
        TextLookup::tr("Connection with the book %1 interrupted.").arg(name), QMessageBox::Information,
        { TextLookup::tr("Cancel"), TextLookup::tr("Restore"), TextLookup::tr("Quit") }, SessionCancel);
    if (choice == SessionCancel) {
        ClientThread* net = router.netSession.data();
        if (!net)
            return;
        // The stopped thread took up nothing since it failed: the requests after the last one it took were dropped,
        // and go again once it goes on.
        const QList<LostRequest> lost = router.answers.takeUnanswered(net->lastTakenRequest());
        QMetaObject::invokeMethod(
            net, [net] { net->setStopped(false); }, Qt::AutoConnection);
        if (resumeLost && !lost.isEmpty())
            resumeLost(lost);
        return;
    }
    closeNetThread(true);
    clearUiAfterDisconnect();
    isRestoring = choice == SessionRestore;
    if (choice == SessionRestore)
        connectNetworkBook(name);
    else if (closeBook)
        closeBook();
}

void NetworkSession::clearUiAfterDisconnect()
{
    window.trace(QStringLiteral("clearUiAfterDisconnect"));
    window.setProgramTitle();
    router.mode = RequestRouter::NoSessionMode;
    window.showHome();
    window.trace(QStringLiteral("END clearUiAfterDisconnect"));
}

bool NetworkSession::endLoginOnFailure(int code)
{
    if (code != Enums::RC_LoginRefused && code != Enums::RC_MidError)
        return false;
    // An error answer after the login belongs to the open book's requests and is not ours.
    if (code == Enums::RC_MidError && (router.mode != RequestRouter::NoSessionMode || !router.netSession))
        return false;
    window.hideProgress();
    const QString name = sessionBook;
    // The attempt is over: a thread kept with it would take the next open of a book for part of this one.
    closeNetThread(false);
    const QString text = code == Enums::RC_LoginRefused
        ? TextLookup::tr("The book %1 refused the login. Check the user name and the password.").arg(name)
        : TextLookup::tr("Cannot connect to book %1").arg(name);
    window.messageBox(TextLookup::tr("Connection impossible"), text, WindowServices::AlertMessage);
    endBookAttempt();
    return true;
}
