#pragma once
#include "localaddresses.h"
#include "relayroute.h"
#include <QString>
#include <QStringList>
#include <functional>

// The timings, relay addresses and limits of the client network thread. The defaults are what a connection
// works with; tests shorten the timings and point the relay at 127.0.0.1.
struct NetThreadOptions
{
    static constexpr int defaultSearchMs = 10000;
    // A host on the client's own network answers a connection within milliseconds; an address it cannot reach
    // should not hold up the next one, nor the relay road after them all.
    static constexpr int defaultLanConnectMs = 1500;
    // Where the host's own network can be reached at all, one of its addresses connects within milliseconds: the
    // relay road starts when none has connected within this time, and the first road to connect is taken.
    static constexpr int defaultLanHeadStartMs = 150;
    static constexpr int defaultLanAnswerMs = 5000;
    static constexpr int defaultLanRepeatMs = 2500;
    static constexpr int defaultRelayConnectMs = 10000;
    static constexpr int defaultRelayLoginPasses = 14;
    static constexpr int defaultRelayLoginPollMs = 1000;
    static constexpr int defaultReceiptMs = 5000;
    static constexpr int defaultAnswerPeriodMs = 10000;
    // Closing the window's session waits for the thread to look at the stop flag between two of its waits.
    static constexpr int defaultPollMs = 100;
    static constexpr quint32 defaultMaxFrameMiB = 256u;
    static constexpr quint32 bytesPerMiB = 1024u * 1024u;

    // The relays to look the book up at. No entry: no relay answers, so no connection is opened.
    RelayRoute relays;
    // The end of the relay search.
    int searchMs = defaultSearchMs;
    // One local address of the host: the deadline of the connection, the answer to the login, the answer to the
    // repeated login.
    int lanConnectMs = defaultLanConnectMs;
    int lanAnswerMs = defaultLanAnswerMs;
    int lanRepeatMs = defaultLanRepeatMs;
    // How long the local addresses are tried alone before the relay road is tried beside them.
    int lanHeadStartMs = defaultLanHeadStartMs;
    // Each of the two attempts to reach the relay's port of the host.
    int relayConnectMs = defaultRelayConnectMs;
    int relayLoginPasses = defaultRelayLoginPasses;
    int relayLoginPollMs = defaultRelayLoginPollMs;
    // After each of the two sendings of a request.
    int receiptMs = defaultReceiptMs;
    // Each of the two periods that wait for an answer.
    int answerPeriodMs = defaultAnswerPeriodMs;
    // The longest single wait: the stop flag is looked at between two.
    int pollMs = defaultPollMs;
    // The longest frame body accepted from a host or relay.
    quint32 maxFrame = defaultMaxFrameMiB * bytesPerMiB;
    // This computer's networks, by which the host's addresses are ordered for the login on the local network.
    // Empty: those of its network interfaces that are up, loopback included.
    LocalAddresses::NetworkProvider ownNetworks;

    // What a thread made by the window gets; the program fills in its relay list at start.
    static NetThreadOptions& programDefaults();
};
