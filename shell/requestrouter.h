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
// thread, whose packets come back through the answer queue. The road is decided when the book opens; the
// router also holds the kind of the book the network session logged in to (`mode`) and the queue with its
// awaited code.
class RequestRouter
{
public:
    enum class Destination { InProcess, Network, Dropped };
    enum class Road { InProcess, Network };

    // No book is open through the network session.
    static constexpr int NoSessionMode = -1;
    static constexpr int PersonalMode = int(BookFolder::BookKind::Personal);
    static constexpr int ConnectionMode = int(BookFolder::BookKind::Connection);

    RequestRouter();

    // A connection travels through the client thread, and so does a network book of this computer while a
    // host of this process serves it (it holds the book's file for itself); every other book is worked on in
    // this process.
    static Road roadFor(int kind, bool servedHere);

    // Along the road of the open book.
    Destination sendRequest(Enums::RCode rcode, const QByteArray& data, bool wait);

    // Back to no book: the next book's requests go by its own road and its login answer is not held back.
    void resetRouting();

    std::function<void(Enums::RCode rcode, const QByteArray& data)> executeInProcess;
    QPointer<ClientThread> netSession;
    int mode = NoSessionMode;
    Road road = Road::InProcess;
    AnswerQueue answers;
    // The requests handed to the client thread it holds, counted as the thread counts them (lastTakenRequest).
    qint64 handedRequests = 0;
};
