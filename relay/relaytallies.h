#pragma once
#include <QHash>
#include <QHostAddress>

class RelayLog;

// What the log says of the connections the relay refused, evicted or closed for their time: counts per address
// (an IPv6 /64) and interval, one line each, so that a flood of connections does not flood the log.
class RelayTallies
{
public:
    enum class Tally { Refused, Evicted, TimedOut };

    explicit RelayTallies(RelayLog& log);

    void count(const QHostAddress& capAddress, Tally what);
    // Writes the counts of the interval that began at `start` (or at the last write) and begins the next one.
    void write(qint64 now);
    void start(qint64 now) { startedAt = now; }
    qint64 startedAtMs() const { return startedAt; }

private:
    struct AddressTally
    {
        int refused = 0;
        int evicted = 0;
        int timedOut = 0;
    };

    RelayLog& log;
    QHash<QHostAddress, AddressTally> tallies;
    qint64 startedAt = 0;
};
