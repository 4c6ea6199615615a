/*
 * Hands an operation to a host and turns whatever happens first into one Result: the job's end,
 * the host's end or a timeout. start does it by signals and a callback; run wraps start in a local
 * event loop. The job is shared by both threads, and its atomic stage decides whether the executor
 * runs it or the caller gives it up.
 */
#include "hostbooktask.h"
#include "dbmanager.h"
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <optional>

namespace {
std::atomic<quint64> hostTaskNumbers { 0 };
} // namespace

HostBookTask::Job::Job(quint64 number, Operation operation, bool changesEvents)
    : number(number), operation(std::move(operation)), changesEvents(changesEvents)
{ }

bool HostBookTask::Job::begin()
{
    // Only the first change away from Waiting succeeds. If the timer fires after begin has set
    // Running, giveUp returns false and the caller goes on waiting for the real outcome.
    int expected = Waiting;
    return stage.compare_exchange_strong(expected, Running);
}

bool HostBookTask::Job::giveUp()
{
    int expected = Waiting;
    return stage.compare_exchange_strong(expected, GivenUp);
}

void HostBookTask::start(
    DBManager* host, Operation operation, bool changesEvents, int waitMs, QObject* context, const Done& done)
{
    if (!host) {
        done(Result {});
        return;
    }
    auto job = std::make_shared<Job>(++hostTaskNumbers, std::move(operation), changesEvents);
    // Its connections go with it, so that nothing after the end reaches `done`; and it goes with `context`.
    auto* watcher = new QObject(context);
    // Shared by the copies of `end` in the connections below, so whichever comes first counts and
    // later ones return at once.
    auto isEnded = std::make_shared<bool>(false);
    const auto end = [watcher, isEnded, done](const Result& result) {
        if (*isEnded)
            return;
        *isEnded = true;
        // `done` may delete the context and the watcher with it; the guard then turns null and
        // deleteLater is skipped.
        const QPointer<QObject> guard(watcher);
        done(result);
        if (guard)
            guard->deleteLater();
    };
    // The signal carries the ends of all jobs of this host, hence the check of the number. The
    // watcher as receiver brings the call to its own thread.
    QObject::connect(host, &DBManager::BookTaskEnded, watcher, [job, end](quint64 number, bool isRun, int value) {
        if (number == job->number)
            end(Result { isRun ? Outcome::Done : Outcome::HostStopped, value });
    });
    // The outcome of an operation comes before the host's end, which then only tells of one it never began.
    QObject::connect(host, &DBManager::Finished, watcher, [end] { end(Result {}); });
    QObject::connect(host, &QObject::destroyed, watcher, [end] { end(Result {}); });
    if (waitMs > 0) {
        auto* timer = new QTimer(watcher);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, watcher, [job, end] {
            if (job->giveUp())
                end(Result { Outcome::TimedOut, 0 });
        });
        timer->start(waitMs);
    }
    // Comes after the connections, so that no end can be missed.
    host->runOnBook(job);
}

HostBookTask::Result HostBookTask::run(DBManager* host, Operation operation, bool changesEvents, int waitMs)
{
    std::optional<Result> ended;
    QEventLoop loop;
    start(host, std::move(operation), changesEvents, waitMs, &loop, [&](const Result& result) {
        ended = result;
        loop.quit();
    });
    // Without a host, `done` has already run inside start. Its quit came before the loop began and
    // would have no effect, so entering the loop would wait for nothing.
    if (!ended)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return ended.value_or(Result {});
}
