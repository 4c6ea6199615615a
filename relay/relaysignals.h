#pragma once
#include <QObject>
#include <QString>

class QSocketNotifier;

// The signals an operator and the system send the relay program: SIGTERM and SIGINT (a service manager's stop,
// Ctrl+C) ask it to stop as a server stops, SIGHUP (what the log's rotation sends, and a closing terminal) to open
// its log file again and serve on. Each comes to the relay's loop as a signal of this object, between two passes
// of the loop: its handler only writes the signal's number to a pipe, the one thing a handler may safely do.
// One per process.
class RelaySignals : public QObject
{
    Q_OBJECT
public:
    explicit RelaySignals(QObject* parent = nullptr);
    // The signals take their default actions again.
    ~RelaySignals() override;

    // Whether the handlers are in place; without them the signals keep their default actions.
    bool isWatching() const { return notifier != nullptr; }

signals:
    void stopAsked(const QString& signalName);
    void logReopenAsked(const QString& signalName);

private:
    void readArrived();

    int pipeEnds[2] = { -1, -1 };
    QSocketNotifier* notifier = nullptr;
};
