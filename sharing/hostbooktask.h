#pragma once
#include <QSqlDatabase>
#include <QtGlobal>
#include <atomic>
#include <functional>

class DBManager;
class QObject;

// An operation on the database a host holds for itself alone, for a caller on another thread (the window's):
// no other connection can read or write the file while the host serves it. The host's executor runs it
// between two requests of its clients, so that no request is torn.
class HostBookTask
{
public:
    using Operation = std::function<int(QSqlDatabase book)>;
    enum class Outcome {
        // The operation ran; its value is in the result.
        Done,
        // No host was given, or it was stopping or ended meanwhile: the operation did not run.
        HostStopped,
        // The host did not begin it within the wait: it was given up and will not run.
        TimedOut,
    };
    struct Result
    {
        Outcome outcome = Outcome::HostStopped;
        int value = 0;
    };
    using Done = std::function<void(const Result& result)>;

    // Hands `operation` to `host` and returns; `done` is called once on the thread of `context` with how it
    // went, unless `context` goes first (at once when there is no host). `host` must live when this is called:
    // one the caller stops itself, never one that may end by itself. With `changesEvents` the host publishes
    // the book's events anew before the outcome comes, so that a reminder scan after it finds the change. With
    // a `waitMs` above 0 an operation that has not begun by then is given up; one that has begun is waited
    // for to its end.
    static void start(
        DBManager* host, Operation operation, bool changesEvents, int waitMs, QObject* context, const Done& done);
    // The same, waited for in an event loop of its own that lets the host's signals, timers and sockets
    // through but no user input.
    static Result run(DBManager* host, Operation operation, bool changesEvents, int waitMs = 0);

    // What the host is handed: the operation, and whether it may still begin.
    class Job
    {
    public:
        Job(quint64 number, Operation operation, bool changesEvents);

        // The executor's side: whether it may run the operation now, which the caller can then no longer
        // give up.
        bool begin();
        // The caller's side: whether the operation was given up before it began.
        bool giveUp();

        const quint64 number;
        const Operation operation;
        const bool changesEvents;

    private:
        enum Stage { Waiting, Running, GivenUp };
        std::atomic<int> stage { Waiting };
    };
};
