#include "hostbooktask.h"
#include "dbmanager.h"
#include <QEventLoop>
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
    int expected = Waiting;
    return stage.compare_exchange_strong(expected, Running);
}

bool HostBookTask::Job::giveUp()
{
    int expected = Waiting;
    return stage.compare_exchange_strong(expected, GivenUp);
}

HostBookTask::Result HostBookTask::run(DBManager* host, Operation operation, bool changesEvents, int waitMs)
{
    Result result;
    if (!host)
        return result;
    auto job = std::make_shared<Job>(++hostTaskNumbers, std::move(operation), changesEvents);
    std::optional<Result> ended;
    QEventLoop loop;
    QObject::connect(host, &DBManager::BookTaskEnded, &loop, [&](quint64 number, bool isRun, int value) {
        if (number != job->number)
            return;
        ended = Result { isRun ? Outcome::Done : Outcome::HostStopped, value };
        loop.quit();
    });
    // The outcome of an operation comes before the host's end, which then only tells of one it never began.
    QObject::connect(host, &DBManager::Finished, &loop, [&] { loop.quit(); });
    QObject::connect(host, &QObject::destroyed, &loop, [&] { loop.quit(); });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        if (!job->giveUp())
            return;
        ended = Result { Outcome::TimedOut, 0 };
        loop.quit();
    });
    host->runOnBook(job);
    if (waitMs > 0)
        timer.start(waitMs);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return ended.value_or(result);
}
