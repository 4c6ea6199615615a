#pragma once
#include <QHash>
#include <QHostAddress>
#include <QString>
#include <list>

// How fast the login attempts of one source (a remote address, or what stands for one through the relay) are
// judged. A source may get a few wrong keys answered at once; after that each further attempt waits until its
// source's slot, which moves on by a delay that doubles with every failure up to a cap. The caller holds the
// attempts meanwhile, so that neither its thread nor other sources wait, and opening more connections from the
// same source wins nothing. A source that never failed is never held, whatever others did. Times are
// milliseconds of one monotonic clock, given by the caller.
class LoginGate
{
public:
    struct Timing
    {
        int freeFailures = 0;
        int firstDelayMs = 0;
        int maxDelayMs = 0;
        // A source whose last failure lies this far back is forgotten.
        int memoryMs = 0;
        // Sources remembered at most; beyond them the one whose last failure lies furthest back is forgotten.
        int maxSources = 0;
    };

    explicit LoginGate(const Timing& timing);

    // The source of a connection from `peer`: its IPv4 address, or the /64 of an IPv6 address, which one
    // subscriber holds whole.
    static QString localSource(const QHostAddress& peer);
    // The source of a client through the relay at `relayAddress`, by the key the relay gives it: our relay names
    // the client's address and port in it, "address:port#number" ("[v6]:port#number"); a key that does not
    // read so stands for the relay connection, whose clients then share one source.
    static QString relaySource(const QString& relayKey, const QString& relayAddress);

    // The time from which the next attempt of `source` may be judged; at most `nowMs` when at once.
    qint64 slotOf(const QString& source) const;
    bool isOpen(const QString& source, qint64 nowMs) const { return slotOf(source) <= nowMs; }
    // A wrong key: the source's next attempt waits once its free failures are spent.
    void recordFailure(const QString& source, qint64 nowMs);
    // The right key: the source starts afresh.
    void recordSuccess(const QString& source);
    int failuresOf(const QString& source) const;
    // Forgets the sources whose last failure lies more than the memory time back.
    void forgetOlderThan(qint64 nowMs);
    int sourceCount() const { return int(sources.size()); }

private:
    using Order = std::list<QString>;
    struct Record
    {
        int failures = 0;
        qint64 lastFailureMs = 0;
        qint64 slotMs = 0;
        Order::iterator place;
    };

    Timing timing;
    QHash<QString, Record> sources;
    // The remembered sources, the one whose last failure lies furthest back first.
    Order order;
};
