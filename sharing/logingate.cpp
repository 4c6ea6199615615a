#include "logingate.h"
#include <limits>

namespace {
// The delay doubles at most this many times before the cap is certain to be reached.
constexpr int gateLargestShift = 30;
} // namespace

const QString LoginGate::overflowSource = QStringLiteral("*");

LoginGate::LoginGate(const Timing& timing) : timing(timing) { }

QString LoginGate::recordName(const QString& source) const
{
    if (sources.contains(source) || sources.size() < timing.maxSources)
        return source;
    return overflowSource;
}

qint64 LoginGate::slotOf(const QString& source) const
{
    const auto it = sources.constFind(recordName(source));
    return it == sources.cend() ? std::numeric_limits<qint64>::min() : it->slotMs;
}

void LoginGate::recordFailure(const QString& source, qint64 nowMs)
{
    Record& record = sources[recordName(source)];
    ++record.failures;
    record.lastFailureMs = nowMs;
    const int beyondFree = record.failures - timing.freeFailures;
    if (beyondFree <= 0) {
        record.slotMs = nowMs;
        return;
    }
    const int shift = qMin(beyondFree - 1, gateLargestShift);
    const qint64 delay = qMin<qint64>(qint64(timing.firstDelayMs) << shift, timing.maxDelayMs);
    record.slotMs = nowMs + delay;
}

void LoginGate::recordSuccess(const QString& source)
{
    // Sources that share the overflow record keep it: one right key says nothing of the others.
    sources.remove(source);
}

int LoginGate::failuresOf(const QString& source) const
{
    return sources.value(recordName(source)).failures;
}

void LoginGate::forgetOlderThan(qint64 nowMs)
{
    for (auto it = sources.begin(); it != sources.end();) {
        if (nowMs - it->lastFailureMs > timing.memoryMs && it->slotMs <= nowMs)
            it = sources.erase(it);
        else
            ++it;
    }
}
