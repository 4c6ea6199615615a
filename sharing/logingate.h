#pragma once
#include <QHash>
#include <QString>

// How fast the login attempts of one source (a remote address, or what stands for one through the relay) are
// judged. A source may get a few wrong keys answered at once; after that each further attempt waits until its
// source's slot, which moves on by a delay that doubles with every failure up to a cap. The caller holds the
// attempts meanwhile, so that neither its thread nor other sources wait, and opening more connections from the
// same source wins nothing. Times are milliseconds of one monotonic clock, given by the caller.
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
        // Sources remembered one by one; failures of any further source count for them all together.
        int maxSources = 0;
    };

    explicit LoginGate(const Timing& timing);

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
    int sourceCount() const { return sources.size(); }

    // The record that sources beyond `maxSources` share.
    static const QString overflowSource;

private:
    struct Record
    {
        int failures = 0;
        qint64 lastFailureMs = 0;
        qint64 slotMs = 0;
    };

    // The name under which a source is remembered.
    QString recordName(const QString& source) const;

    Timing timing;
    QHash<QString, Record> sources;
};
