#pragma once
#include <QAbstractEventDispatcher>
#include <QHash>
#include <QList>
#include <vector>

class QSocketNotifier;

// The relay's event loop: the system tells it which of its sockets are ready (epoll), so that a pass of the loop
// costs what is ready, never what is merely held. Qt's own loops look at every socket of the thread on each pass,
// which makes each request of a relay with ten thousand idle clients cost ten thousand looks. Timers fire in the
// order of their deadlines; posted events wake the loop through an event descriptor. One per thread; Linux only.
class RelayDispatcher : public QAbstractEventDispatcher
{
public:
    explicit RelayDispatcher(QObject* parent = nullptr);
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
    };

    void updateWatch(int fd);
    // Activates the timers that are due; whether any was.
    bool fireTimers();
    // Milliseconds to the next timer's deadline, -1 with none.
    int msToNextTimer() const;
    static qint64 nowMs();

    int epollFd = -1;
    int wakeFd = -1;
    bool isInterrupted = false;
    QHash<int, Watch> watches;
    QHash<int, Timer> timers;
    std::vector<int> firing;
};
