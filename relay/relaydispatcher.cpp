/*
 * Each pass of processEvents sends posted events, waits in epoll for a ready descriptor or the
 * nearest deadline, activates the notifiers of what is ready and then fires the due timers. The
 * `watches` table mirrors what epoll was told, and updateWatch keeps the two in step. Handlers may
 * add or remove notifiers and timers while a pass runs, so both tables are looked up again before
 * each delivery. The wake descriptor sits in the same epoll set, which lets wakeUp() end a wait
 * from another thread.
 */
#include "relaydispatcher.h"
#include "relayoptions.h"
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimerEvent>
#include <algorithm>
#include <cerrno>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {
// Ready descriptors taken from the system per pass; more wait for the next pass.
constexpr int dispatcherEventsPerPass = 256;
constexpr quint32 dispatcherKindEvents[3] = { EPOLLIN, EPOLLOUT, EPOLLPRI };
} // namespace

RelayDispatcher::RelayDispatcher(Clock clock, QObject* parent)
    : QAbstractEventDispatcher(parent)
    , clock(std::move(clock))
    , epollFd(epoll_create1(EPOLL_CLOEXEC))
    , wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    // The wake descriptor has no entry in `watches`, so processEvents has to recognise it by its
    // number before it looks for notifiers.
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.fd = wakeFd;
    epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &event);
}

RelayDispatcher::~RelayDispatcher()
{
    ::close(wakeFd);
    ::close(epollFd);
}

qint64 RelayDispatcher::nowMs() const
{
    return clock ? clock() : RelayOptions::processMs();
}

bool RelayDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    // Cleared before the posted events are sent, so that an interrupt() from one of their handlers
    // still keeps this pass from waiting.
    isInterrupted = false;
    emit awake();
    QCoreApplication::sendPostedEvents();
    const bool mayWait = (flags & QEventLoop::WaitForMoreEvents) && !isInterrupted;
    // 0 makes epoll_wait a mere poll, while the -1 that msToNextTimer gives without timers waits
    // until a descriptor is ready.
    int timeout = 0;
    if (mayWait)
        timeout = msToNextTimer();
    if (timeout != 0)
        emit aboutToBlock();
    epoll_event events[dispatcherEventsPerPass];
    int ready = epoll_wait(epollFd, events, dispatcherEventsPerPass, timeout);
    if (timeout != 0)
        emit awake();
    // A failed wait, such as one ended by a signal, counts as nothing ready, and the timers still
    // get their turn.
    if (ready < 0)
        ready = 0;
    bool isActive = false;
    for (int i = 0; i < ready; ++i) {
        const int fd = events[i].data.fd;
        if (fd == wakeFd) {
            eventfd_t count = 0;
            // One read sets the count back to zero, however many wake-ups were added to it. Left
            // unread, the descriptor would stay ready and no later pass would wait.
            eventfd_read(wakeFd, &count);
            continue;
        }
        if (flags & QEventLoop::ExcludeSocketNotifiers)
            continue;
        const quint32 happened = events[i].events;
        // As Qt's own loops: a hang-up or an error is news for the reader and the writer alike.
        const bool kinds[3] = { bool(happened & (EPOLLIN | EPOLLHUP | EPOLLERR)),
            bool(happened & (EPOLLOUT | EPOLLERR)), bool(happened & EPOLLPRI) };
        for (int kind = 0; kind < 3; ++kind) {
            if (!kinds[kind])
                continue;
            // A notifier activated before may have ended or disabled this one.
            const auto watch = watches.constFind(fd);
            // With no entry left the descriptor has no notifier of any kind, so its other kinds
            // are skipped too; an empty slot skips just one kind.
            if (watch == watches.cend())
                break;
            QSocketNotifier* notifier = watch->notifiers[kind];
            if (!notifier)
                continue;
            QEvent activation(QEvent::SockAct);
            QCoreApplication::sendEvent(notifier, &activation);
            isActive = true;
        }
    }
    if (!(flags & QEventLoop::X11ExcludeTimers) && fireTimers())
        isActive = true;
    // A wake-up alone also counts as ready, so the result can be true though no notifier or timer
    // was activated.
    return isActive || ready > 0;
}

bool RelayDispatcher::hasPendingEvents()
{
    return false;
}

// Tells epoll the events that the filled notifier slots ask for. The entry of `fd` must exist, as
// it is used unchecked; both callers see to that. A write notifier joining a read one turns
// EPOLLIN into EPOLLIN | EPOLLOUT by a modification, and the entry goes when its last slot is
// emptied.
void RelayDispatcher::updateWatch(int fd)
{
    auto watch = watches.find(fd);
    quint32 events = 0;
    for (int kind = 0; kind < 3; ++kind) {
        if (watch->notifiers[kind])
            events |= dispatcherKindEvents[kind];
    }
    epoll_event event {};
    event.events = events;
    event.data.fd = fd;
    if (events == 0) {
        epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, &event);
        watches.erase(watch);
        return;
    }
    // `events` holds what epoll was last told and is 0 just for a new entry. A descriptor closed
    // and opened again under the same number may have left epoll while its entry stayed here; the
    // modification then fails with ENOENT and it is added anew.
    const int operation = watch->events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    if (epoll_ctl(epollFd, operation, fd, &event) != 0 && errno == ENOENT)
        epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event);
    watch->events = events;
}

void RelayDispatcher::registerSocketNotifier(QSocketNotifier* notifier)
{
    const int fd = int(notifier->socket());
    watches[fd].notifiers[int(notifier->type())] = notifier;
    updateWatch(fd);
}

void RelayDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier)
{
    const int fd = int(notifier->socket());
    const auto watch = watches.find(fd);
    // The slot may by now hold another notifier of the same descriptor and type, which must not be
    // silenced by the end of this one.
    if (watch == watches.end() || watch->notifiers[int(notifier->type())] != notifier)
        return;
    watch->notifiers[int(notifier->type())] = nullptr;
    updateWatch(fd);
}

void RelayDispatcher::registerTimer(int timerId, int interval, Qt::TimerType timerType, QObject* object)
{
    // A new `setAt` goes with each registration, so fireTimers can tell a timer started again
    // under the same id from the one it found due.
    timers.insert(timerId, Timer { timerId, interval, timerType, object, nowMs() + interval, ++timerSettings });
}

bool RelayDispatcher::unregisterTimer(int timerId)
{
    return timers.remove(timerId) > 0;
}

bool RelayDispatcher::unregisterTimers(QObject* object)
{
    bool isAny = false;
    for (auto timer = timers.begin(); timer != timers.end();) {
        if (timer->object == object) {
            timer = timers.erase(timer);
            isAny = true;
        } else {
            ++timer;
        }
    }
    return isAny;
}

QList<QAbstractEventDispatcher::TimerInfo> RelayDispatcher::registeredTimers(QObject* object) const
{
    QList<TimerInfo> list;
    for (const Timer& timer : timers) {
        if (timer.object == object)
            list.append(TimerInfo(timer.id, timer.interval, timer.type));
    }
    return list;
}

int RelayDispatcher::remainingTime(int timerId)
{
    const auto timer = timers.constFind(timerId);
    if (timer == timers.cend())
        return -1;
    // An overdue timer has 0 left, never a negative time, since -1 means an unknown timer.
    return int(qMax<qint64>(0, timer->deadline - nowMs()));
}

int RelayDispatcher::msToNextTimer() const
{
    if (timers.isEmpty())
        return -1;
    // -1 stands for no timer looked at yet. An overdue one gives 0, which turns the wait into a
    // poll.
    qint64 next = -1;
    const qint64 now = nowMs();
    for (const Timer& timer : timers) {
        const qint64 left = qMax<qint64>(0, timer.deadline - now);
        if (next < 0 || left < next)
            next = left;
    }
    return int(next);
}

bool RelayDispatcher::fireTimers()
{
    const qint64 now = nowMs();
    firing.clear();
    // All due timers get their next deadline before any handler runs, so a loop run inside a
    // handler does not find them still due. With a deadline of 1000 and an interval of 100, a pass
    // at 1030 sets 1100, but one at 1250 sets 1251 and drops the missed rounds. An interval of 0
    // stays due for the next pass.
    for (Timer& timer : timers) {
        if (timer.deadline > now)
            continue;
        Due due { timer.deadline, timer.setAt, 0, timer.id };
        // The next deadline from the one that passed, unless the loop fell a whole interval behind.
        timer.deadline = qMax(timer.deadline + timer.interval, now + (timer.interval > 0 ? 1 : 0));
        timer.setAt = ++timerSettings;
        due.nextSetAt = timer.setAt;
        firing.push_back(due);
    }
    // The hash holds the timers in no order of time.
    std::sort(firing.begin(), firing.end());
    // A timer's handler may run a loop of its own, which fires timers too.
    const std::vector<Due> due = firing;
    for (const Due& next : due) {
        // A timer fired before may have stopped this one, or stopped and started it again.
        const auto timer = timers.constFind(next.id);
        if (timer == timers.cend() || timer->setAt != next.nextSetAt)
            continue;
        QTimerEvent event(next.id);
        QCoreApplication::sendEvent(timer->object, &event);
    }
    // True as soon as a timer was due, even if handlers stopped every one still to come.
    return !due.empty();
}

void RelayDispatcher::wakeUp()
{
    eventfd_write(wakeFd, 1);
}

void RelayDispatcher::interrupt()
{
    // The flag stops a wait not yet begun; the wake-up ends one that began after the flag was
    // tested.
    isInterrupted = true;
    wakeUp();
}
