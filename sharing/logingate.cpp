/*
 * Keeps a failure count and a next permitted time for each source text, in a hash for lookup and a
 * list ordered by last failure. A failure updates the record and moves its source to the back of
 * the list, so eviction takes from the front. Every removal must touch both containers, since each
 * record holds an iterator into the list. Nothing here waits or locks.
 */
#include "logingate.h"
#include "sharing/frame/peeraddress.h"
#include <limits>

namespace {
// The delay doubles at most this many times before the cap is certain to be reached.
constexpr int gateLargestShift = 30;
const QChar gateRelayKeyNumberStart = QLatin1Char('#');
const QString gateRelaySource = QStringLiteral("relay %1");

bool gateIsNumber(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar digit : text) {
        if (digit < QLatin1Char('0') || digit > QLatin1Char('9'))
            return false;
    }
    return true;
}
} // namespace

LoginGate::LoginGate(const Timing& timing) : timing(timing) { }

QString LoginGate::localSource(const QHostAddress& peer)
{
    return PeerAddress::networkText(peer);
}

QString LoginGate::relaySource(const QString& relayKey, const QString& relayAddress)
{
    const int numberStart = relayKey.lastIndexOf(gateRelayKeyNumberStart);
    QHostAddress address;
    quint16 port = 0;
    // The last "#" counts, and it needs text before it and only digits after it; the port is read
    // but left out, so reconnecting from another port keeps the same source.
    if (numberStart > 0 && gateIsNumber(relayKey.mid(numberStart + 1))
        && PeerAddress::readEndpoint(relayKey.left(numberStart), &address, &port))
        return gateRelaySource.arg(PeerAddress::networkText(address));
    return gateRelaySource.arg(relayAddress);
}

qint64 LoginGate::slotOf(const QString& source) const
{
    const auto it = sources.constFind(source);
    // The lowest possible time makes isOpen true for an unknown source at any clock value.
    return it == sources.cend() ? std::numeric_limits<qint64>::min() : it->slotMs;
}

void LoginGate::recordFailure(const QString& source, qint64 nowMs)
{
    auto it = sources.find(source);
    if (it == sources.end()) {
        // The memory stays bounded by the sources that have been quiet longest, never by pooling newcomers with
        // whoever guesses: a user who never failed is never held for another's failures.
        while (!order.empty() && int(sources.size()) >= qMax(1, timing.maxSources)) {
            sources.remove(order.front());
            order.pop_front();
        }
        it = sources.insert(source, Record());
        it->place = order.insert(order.end(), source);
    } else {
        // Splicing relinks the node without copying it, so the stored iterator stays valid.
        order.splice(order.end(), order, it->place);
    }
    Record& record = *it;
    ++record.failures;
    record.lastFailureMs = nowMs;
    const int beyondFree = record.failures - timing.freeFailures;
    if (beyondFree <= 0) {
        record.slotMs = nowMs;
        return;
    }
    // With 3 free failures and a first delay of 1000 ms, the fourth failure waits 1000 ms and the
    // sixth 4000, if the cap allows. Widening before the shift prevents overflow of int.
    const int shift = qMin(beyondFree - 1, gateLargestShift);
    const qint64 delay = qMin<qint64>(qint64(timing.firstDelayMs) << shift, timing.maxDelayMs);
    record.slotMs = nowMs + delay;
}

void LoginGate::recordSuccess(const QString& source)
{
    const auto it = sources.find(source);
    if (it == sources.end())
        return;
    order.erase(it->place);
    sources.erase(it);
}

int LoginGate::failuresOf(const QString& source) const
{
    return sources.value(source).failures;
}

void LoginGate::forgetOlderThan(qint64 nowMs)
{
    for (auto place = order.begin(); place != order.end();) {
        const auto it = sources.find(*place);
        // A source still held is kept even past the memory time, so this cleanup cannot shorten
        // its wait.
        if (nowMs - it->lastFailureMs > timing.memoryMs && it->slotMs <= nowMs) {
            sources.erase(it);
            place = order.erase(place);
        } else {
            ++place;
        }
    }
}
