#pragma once
#include "contentbudget.h"
#include "requestqueue.h"
#include "sharing/frame/packet32.h"
#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <functional>

class QTimer;
class Request;
struct HostOptions;

// The contents of a book host's logged-in clients and the requests they become: what each client holds of the
// host's memory, large contents inflating off the host's thread one at a time, the clients waiting for room,
// and the queue of confirmed requests, handed to the host one per turn of the event loop once due. It lives on
// the host's thread; the host tells it what an inflated frame becomes and runs the requests it hands out.
class HostContents : public QObject
{
    Q_OBJECT
public:
    // What became of a frame's content.
    enum class Step {
        // Inflated and handled.
        Taken,
        // Read again once the host has room for it.
        WaitsForRoom,
        // Handled once it has inflated off the host's thread.
        Inflating,
        // The client has been closed.
        Refused,
    };

    // What the host does for it, all on the host's thread.
    struct Hooks
    {
        // Milliseconds of the host's monotonic clock, and whether the host is stopping.
        std::function<qint64()> clock;
        std::function<bool()> isStopped;
        std::function<bool(const QString& clientKey)> isClient;
        // The client's content inflates off the host's thread, or no longer does.
        std::function<void(const QString& clientKey, bool isInflating)> setInflating;
        // An inflated frame of the client, with the identity of its request: whether it became a queued request.
        std::function<bool(const QString& clientKey, const packet32& packet, const QByteArray& id)> handle;
        // The client holds or asks for more than the budgets allow: it is closed.
        std::function<void(const QString& clientKey, const QString& why)> closeOverBudget;
        // The content inflated past the largest any client may send.
        std::function<void(const QString& clientKey, const packet32& header)> closeOverLimit;
        // The client may be read again: it had a content waiting for room or its most requests in flight.
        std::function<void(const QString& clientKey)> resume;
        // A queued request is due; the host owns it and calls endRequest once it has been carried out.
        std::function<void(Request* request)> run;
        std::function<void(const QString& text)> trace;
    };

    HostContents(const HostOptions& options, Hooks hooks, QObject* parent = nullptr);
    ~HostContents() override;

    // The content of a frame a logged-in client sent, still compressed.
    Step take(const QString& clientKey, const packet32& header, const QByteArray& compressed);
    // Whether the request was queued; a repeated one is not.
    bool queueRequest(const QString& clientKey, const packet32& packet, const QByteArray& id);
    // A request handed to the host has been carried out; its content is free.
    void endRequest(const QString& clientKey, qint64 contentBytes);
    int requestsOf(const QString& clientKey) const { return budget.requestsOf(clientKey); }
    int queuedRequests() const { return requests.size(); }
    qint64 heldInAll() const { return budget.heldInAll(); }

    // The client has gone; `heldMuch`: it held many large buffers, handed back once the requests in flight end.
    void forgetClient(const QString& clientKey, bool heldMuch = false);
    // Once nothing runs any more, what a client that has gone took is handed back to the system.
    void releaseMemoryWhenIdle();
    // Gives up the queued requests and the contents not inflated yet; the one inflating now ends first.
    void stop();

private:
    void finish(const QString& clientKey, const packet32& packet, qint64 reserved, const QByteArray& id,
        bool isTooLarge, qint64 limit);
    void scheduleResume();
    void resumeWaiting();
    void scheduleRequests();
    void runDue();

    Hooks hooks;
    quint32 maxContentSize;
    ContentBudget budget;
    RequestQueue requests;
    QTimer* requestTimer;
    // Large contents inflate here, one at a time, so that the host's thread goes on serving meanwhile.
    QThreadPool inflater;
    QSet<QString> waitingForRoom;
    bool isResumeScheduled = false;
    bool isMemoryToRelease = false;
};
