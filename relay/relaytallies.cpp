/*
 * Counts refused, evicted and timed-out connections per address and turns them into one log line
 * per address for each interval. count() fills the table; write() logs it, empties it and starts
 * the next interval, so the bound on addresses applies to each interval anew.
 */
#include "relaytallies.h"
#include "relaylog.h"
#include "relayoptions.h"
#include "relaypeer.h"
#include <algorithm>

namespace {
// Addresses counted one by one in an interval; an attacker with more is counted under one line.
constexpr int talliesMaxAddresses = 1024;
} // namespace

RelayTallies::RelayTallies(RelayLog& log) : log(log) { }

void RelayTallies::count(const QHostAddress& capAddress, Tally what)
{
    auto tally = tallies.find(capAddress);
    // With 1024 addresses in the table, further new ones share the null key; addresses already
    // present keep their own counts.
    if (tally == tallies.end()) {
        // A null address stands for all the addresses past the ones counted one by one.
        const QHostAddress key = tallies.size() < talliesMaxAddresses ? capAddress : QHostAddress();
        tally = tallies.find(key);
        if (tally == tallies.end())
            tally = tallies.insert(key, AddressTally());
    }
    switch (what) {
    case Tally::Refused:
        ++tally->refused;
        break;
    case Tally::Evicted:
        ++tally->evicted;
        break;
    case Tally::TimedOut:
        ++tally->timedOut;
        break;
    }
}

void RelayTallies::write(qint64 now)
{
    QList<QHostAddress> addresses = tallies.keys();
    // The hash gives its keys in no useful order, so the lines are sorted by the address text.
    std::sort(addresses.begin(), addresses.end(),
        [](const QHostAddress& a, const QHostAddress& b) { return a.toString() < b.toString(); });
    const qint64 seconds = (now - startedAt) / RelayOptions::msPerSecond;
    for (const QHostAddress& address : qAsConst(addresses)) {
        const AddressTally tally = tallies.value(address);
        log.write(QStringLiteral("connections from %1 in the last %2 s: %3 refused, %4 evicted, %5 timed out")
                      .arg(address.isNull() ? QStringLiteral("other addresses") : RelayPeer::capAddressText(address))
                      .arg(seconds)
                      .arg(tally.refused)
                      .arg(tally.evicted)
                      .arg(tally.timedOut));
    }
    tallies.clear();
    startedAt = now;
}
