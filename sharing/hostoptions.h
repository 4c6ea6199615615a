#pragma once
#include "localaddresses.h"
#include "relayroute.h"
#include "retrypause.h"
#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

// The timings, limits and outside sources of a book host. The defaults are what a host serves with; tests
// shorten the timings, set the clock and name the addresses.
struct HostOptions
{
    using Clock = std::function<QDateTime()>;
    using AddressProvider = LocalAddresses::Provider;

    static constexpr int defaultPauseMs = 999;
    // Clients of this system log in at once; the time only bounds connections that never do.
    static constexpr int defaultLoginTimeoutMs = 15000;
    static constexpr int defaultMaxPendingLogins = 32;
    // A few users behind one router may log in at the same moment; a flood from one address takes no more.
    static constexpr int defaultMaxPendingLoginsPerAddress = 8;
    // Wrong keys an address may try before its attempts wait, the first wait, which doubles with every further
    // failure, and its cap.
    static constexpr int defaultFreeLoginFailures = 3;
    static constexpr int defaultFirstLoginDelayMs = 500;
    static constexpr int defaultMaxLoginDelaySeconds = 30;
    // An address whose last wrong key lies this far back starts afresh.
    static constexpr int defaultLoginFailureMemoryMs = 10 * 60 * 1000;
    // Addresses whose failures are remembered; beyond them the one that failed longest ago is forgotten.
    static constexpr int defaultMaxGuessingAddresses = 4096;
    // Refusals a key through the relay may get before the host hears no more from it.
    static constexpr int defaultMaxRelayKeyRefusals = 3;
    // The refused logins of an address are written as one activity row per this time.
    static constexpr int defaultRefusalRowMs = 60000;
    // A login is a few short fields; nothing else is read before it.
    static constexpr quint32 defaultMaxLoginFrame = 16u * 1024u;
    // A login text is a few short fields too: what a frame of a client not logged in may inflate to.
    static constexpr quint32 defaultMaxLoginContent = 64u * 1024u;
    static constexpr quint32 bytesPerMiB = 1024u * 1024u;
    static constexpr quint32 defaultMaxFrameMiB = 256u;
    // Inflated contents held at once by all clients of a host (their requests not yet carried out).
    static constexpr quint32 defaultMaxHostContentMiB = 512u;
    // Answers a client may leave unread before the host takes no more of its requests; one that stays over it
    // without reading for the stall time is closed.
    static constexpr quint32 defaultMaxUnsentMiB = 32u;
    static constexpr int defaultUnsentStallMs = 30000;
    // Requests of one client confirmed and not yet answered; this system's client has one at a time.
    static constexpr int defaultMaxRequestsPerClient = 8;
    // A client resends a request after 5 s without receipt, and gives it up 2 x 5 s + 2 x 10 s after sending.
    static constexpr int defaultRepeatWindowMs = 30000;
    static constexpr int defaultIdleCheckMs = 60000;
    static constexpr int defaultCacheCheckMs = 60000;
    static constexpr int defaultHeartbeatMs = 10000;
    static constexpr int defaultRelayLossMs = 30000;
    // A relay that refuses the registration is asked again after a pause that starts here and doubles with every
    // further refusal up to the bound; a registration that holds starts it afresh.
    static constexpr int defaultRelayRetryFirstMs = 1000;
    static constexpr int defaultRelayRetryMaxMs = 5 * 60 * 1000;
    // How long opening the book waits for another holder of its file (the book driver's own default).
    static constexpr int defaultLockWaitMs = 5000;

    // Each request runs no earlier than this after it arrived.
    int pauseMs = defaultPauseMs;
    // A connection that has not logged in by then is closed.
    int loginTimeoutMs = defaultLoginTimeoutMs;
    // Connections not yet logged in, in all and from one address (an IPv6 /64). A new connection beyond either
    // closes the oldest waiting one of its own address, or of the address that has the most waiting.
    int maxPendingLogins = defaultMaxPendingLogins;
    int maxPendingLoginsPerAddress = defaultMaxPendingLoginsPerAddress;
    // The slowing of key guessing, per remote address, an IPv6 address counting with its whole /64 (through the
    // relay, per address the relay's client key names, else per relay connection).
    int freeLoginFailures = defaultFreeLoginFailures;
    int firstLoginDelayMs = defaultFirstLoginDelayMs;
    int maxLoginDelayMs = defaultMaxLoginDelaySeconds * 1000;
    int loginFailureMemoryMs = defaultLoginFailureMemoryMs;
    int maxGuessingAddresses = defaultMaxGuessingAddresses;
    int maxRelayKeyRefusals = defaultMaxRelayKeyRefusals;
    int refusalRowMs = defaultRefusalRowMs;
    // Longest frame body before and after the login, and the largest uncompressed content after it.
    quint32 maxLoginFrame = defaultMaxLoginFrame;
    quint32 maxFrame = defaultMaxFrameMiB * bytesPerMiB;
    quint32 maxContentSize = defaultMaxFrameMiB * bytesPerMiB;
    // The largest uncompressed content of a client not logged in yet (on the local network or through a relay)
    // and of the relay's own answers; never more than `maxContentSize`.
    quint32 maxLoginContent = defaultMaxLoginContent;
    // Inflated contents held at once by one client and by all clients; a client over its own budget is closed,
    // one that would take the host over its budget waits until there is room.
    qint64 maxClientContent = qint64(defaultMaxFrameMiB) * bytesPerMiB;
    qint64 maxHostContent = qint64(defaultMaxHostContentMiB) * bytesPerMiB;
    qint64 maxUnsentBytes = qint64(defaultMaxUnsentMiB) * bytesPerMiB;
    int unsentStallMs = defaultUnsentStallMs;
    int maxRequestsPerClient = defaultMaxRequestsPerClient;
    // A request repeated within this time (same client, number, codes and content) is not run again.
    int repeatWindowMs = defaultRepeatWindowMs;
    int idleCheckMs = defaultIdleCheckMs;
    int cacheCheckMs = defaultCacheCheckMs;
    int heartbeatMs = defaultHeartbeatMs;
    int relayLossMs = defaultRelayLossMs;
    int relayRetryFirstMs = defaultRelayRetryFirstMs;
    int relayRetryMaxMs = defaultRelayRetryMaxMs;
    // Where the jitter of those pauses comes from; empty: the system's random numbers.
    RetryPause::Random relayRetryRandom;
    int lockWaitMs = defaultLockWaitMs;
    QHostAddress listenAddress = QHostAddress::Any;
    // The relays to register with. No entry: the book is served on the local network only.
    RelayRoute relays;
    // How long a relay search waits for the probe answers, and the move to a book's relay port for its
    // connection; 0: the host's search interval.
    int searchMs = 0;
    // Empty: the current local time.
    Clock clock;
    // This computer's addresses for the relay registration, read at each registration and idle check. Empty:
    // those of its network interfaces (LocalAddresses), never a lookup of its name.
    AddressProvider localAddresses;
    // Loopback addresses are reported too: a host and its clients on one computer without a network, or a
    // host that listens on loopback only (tests). Otherwise they are left out: no other computer reaches them.
    bool isLoopbackReported = false;

    QDateTime now() const;
    quint32 loginContentLimit() const { return qMin(maxLoginContent, maxContentSize); }
    QList<QHostAddress> addresses() const;

    // The defaults with the limits of the program settings file, group "Host": "MaxFrameMiB",
    // "MaxPendingLogins", "MaxPendingLoginsPerAddress", "FreeLoginFailures", "MaxLoginDelaySeconds",
    // "MaxClientContentMiB" (the frame limit unless set), "MaxHostContentMiB" and "MaxUnsentMiB". A value that
    // is no positive number, or one beyond what a byte array holds, keeps the default.
    static HostOptions fromProgramSettings(const QString& iniPath);
};
