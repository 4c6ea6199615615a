#pragma once
#include <QAbstractEventDispatcher>
#include <QHash>
#include <QList>
#include <atomic>
#include <functional>
#include <vector>

class QSocketNotifier;

// The relay's event loop: the system tells it which of its sockets are ready (epoll), so that a pass of the loop
// costs what is ready, never what is merely held. Qt's own loops look at every socket of the thread on each pass,
// which makes each request of a relay with ten thousand idle clients cost ten thousand looks. Timers fire in the
// order of their deadlines, those of one deadline in the order they were set, each at most once a pass, as in
// Qt's own loops; posted events wake the loop through an event descriptor. One per thread; Linux only.
class RelayDispatcher : public QAbstractEventDispatcher
{
public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<qint64()>;

    // Empty `clock`: the process's own monotonic clock (tests set theirs).
    explicit RelayDispatcher(Clock clock = {}, QObject* parent = nullptr);
    ~RelayDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    bool hasPendingEvents() override;
    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;
    void registerTimer(int timerId, int interval, Qt::TimerType timerType, QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int timerId) override;
    void wakeUp() override;
    void interrupt() override;
    void flush() override { }

private:
    // The notifiers of one descriptor, by kind (read, write, exception).
    struct Watch
    {
        QSocketNotifier* notifiers[3] = { nullptr, nullptr, nullptr };
        quint32 events = 0;
    };
    struct Timer
    {
        int id = 0;
        int interval = 0;
        Qt::TimerType type = Qt::CoarseTimer;
        QObject* object = nullptr;
        qint64 deadline = 0;
        // When its deadline was set, in the loop's count: of two timers due at once, the one set first fires first.
        quint64 setAt = 0;
    };
    // A timer due in this pass, by its deadline and when that was set, and when its next deadline was set, which
    // tells whether it is still the same timer when its turn comes.
    struct Due
    {
        qint64 deadline = 0;
        quint64 setAt = 0;
        quint64 nextSetAt = 0;
        int id = 0;
        bool operator<(const Due& other) const
        {
            return deadline != other.deadline ? deadline < other.deadline : setAt < other.setAt;
        }
    };

    void updateWatch(int fd);
    // Activates the timers that are due; whether any was.
    bool fireTimers();
    // Milliseconds to the next timer's deadline, -1 with none.
    int msToNextTimer() const;
    qint64 nowMs() const;

    Clock clock;
    int epollFd = -1;
    int wakeFd = -1;
    // Set by interrupt(), which another thread calls (QThread::quit, QEventLoop::exit).
    std::atomic<bool> isInterrupted { false };
    QHash<int, Watch> watches;
    QHash<int, Timer> timers;
    // Deadlines set so far, which each timer's `setAt` counts in.
    quint64 timerSettings = 0;
    std::vector<Due> firing;
};
