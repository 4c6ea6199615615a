#pragma once
#include "answerqueue.h"
#include "bookstore/bookfolder.h"
#include "bookstore/enums.h"
#include "sharing/frame/clientthread.h"
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <functional>

// Where the open book's requests go: to the in-process executor, answered at once, or to the client network
// thread, whose packets come back through the answer queue. It also holds the routing state: the kind of
// the book the network session logged in to (`mode`) and the queue with its awaited code.
class RequestRouter
{
public:
    enum class Destination { InProcess, Network, Dropped };

    // No book is open through the network session.
    static constexpr int NoSessionMode = -1;
    static constexpr int PersonalMode = int(BookFolder::BookKind::Personal);
    static constexpr int ConnectionMode = int(BookFolder::BookKind::Connection);

    RequestRouter();

    // A network book of this computer travels through the client thread only while a host of this process
    // serves it; every other kind decides on its own.
    static bool isRemote(int mode, bool hostRunning);

    Destination sendRequest(Enums::RCode rcode, const QByteArray& data, bool wait, bool hostRunning);

    // Back to no book: the next book's requests go by its own kind and its login answer is not held back.
    void resetRouting();

    std::function<void(Enums::RCode rcode, const QByteArray& data)> executeInProcess;
    QPointer<ClientThread> netSession;
    int mode = NoSessionMode;
    AnswerQueue answers;
};
