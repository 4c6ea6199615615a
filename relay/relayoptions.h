#pragma once
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <functional>

// How a relay listens and what it allows: the listening address and port, the ports of the books' own
// listeners, the caps on connections, books and frame lengths, and the times after which silent peers are let
// go. The defaults are what a relay for a group of users runs with; a settings file and the command line change
// them, and tests shorten the times and set the clock.
struct RelayOptions
{
    // Milliseconds of a monotonic clock.
    using Clock = std::function<qint64()>;

    // Hosts and clients begin every conversation with a relay on this port.
    static constexpr quint16 standardPort = 95;
    static constexpr quint32 bytesPerKiB = 1024u;
    static constexpr quint32 bytesPerMiB = 1024u * 1024u;
    static constexpr int msPerSecond = 1000;
    // A host sends a heartbeat every 10 s and searches again after 30 s without an answer.
    static constexpr int defaultHostSilenceSeconds = 45;
    static constexpr int defaultHostGraceSeconds = 120;
    static constexpr int defaultLoginSeconds = 60;
    // Hosts and clients send their first frame as soon as they are connected.
    static constexpr int defaultSilentSeconds = 10;
    static constexpr int defaultSearchSeconds = 30;
    static constexpr int defaultHostMoveSeconds = 30;
    static constexpr int defaultMaxBooks = 1000;
    static constexpr int defaultMaxClientsPerBook = 200;
    static constexpr int defaultMaxConnections = 4000;
    // Room for the hosts and the logins under way behind one office router, far from the whole relay.
    static constexpr int defaultMaxConnectionsPerAddress = 64;
    static constexpr int defaultMaxPendingClientsPerBook = 64;
    static constexpr int defaultMaxPendingClientsPerAddress = 8;
    static constexpr int defaultTallySeconds = 60;
    // The largest frame a book host takes by default; attached files travel in one frame.
    static constexpr quint32 defaultMaxFrameMiB = 256u;
    // A QByteArray holds at most 2 GiB; a frame and the buffers around it must stay well within it.
    static constexpr quint32 largestFrameMiB = 1024u;

    QHostAddress listenAddress = QHostAddress::Any;
    quint16 port = standardPort;
    // The ports of the books' client listeners (and host listeners); both 0: any free port.
    quint16 firstBookPort = 0;
    quint16 lastBookPort = 0;
    // Each registered book gets a host port of its own, to which its host moves after the registration.
    bool isHostPortPerBook = false;

    int maxBooks = defaultMaxBooks;
    // Clients of one book whose login its host has accepted, or whose login is on its way to the host.
    int maxClientsPerBook = defaultMaxClientsPerBook;
    // Clients of one book whose login its host has not accepted (yet), in all and from one address.
    int maxPendingClientsPerBook = defaultMaxPendingClientsPerBook;
    int maxPendingClientsPerAddress = defaultMaxPendingClientsPerAddress;
    // Every open connection counts: searches, hosts and clients. Past the cap a newcomer takes the place of the
    // oldest connection that serves no one yet, from the address that holds the most of them; hosts and logged-in
    // clients keep theirs.
    int maxConnections = defaultMaxConnections;
    // The same from one address (an IPv6 address counts with its whole /64 network), where logged-in clients do
    // not count: their host has let them in, and the users of an office share its address.
    int maxConnectionsPerAddress = defaultMaxConnectionsPerAddress;
    // Frames of the relay conversation itself (probe, registration, lookup, heartbeat, client list).
    quint32 maxControlFrame = 64u * bytesPerKiB;
    // Frames of a client whose login its host has not accepted.
    quint32 maxLoginFrame = 16u * bytesPerKiB;
    // Frames of hosts and of logged-in clients.
    quint32 maxFrame = defaultMaxFrameMiB * bytesPerMiB;
    // A peer that lets this much stay unsent to it is closed.
    qint64 maxPendingWrite = qint64(defaultMaxFrameMiB) * bytesPerMiB + 64 * bytesPerKiB;
    int maxNameBytes = 1024;
    int maxAddressTextBytes = 4096;

    // A connection on the relay port that has not become a book's host by then is closed.
    int searchTimeoutMs = defaultSearchSeconds * msPerSecond;
    // A client whose login its host has not accepted by then is closed.
    int loginTimeoutMs = defaultLoginSeconds * msPerSecond;
    // A connection that has sent no whole frame by then, on any port, is closed.
    int silentTimeoutMs = defaultSilentSeconds * msPerSecond;
    // A host silent for longer is taken as gone.
    int hostSilenceMs = defaultHostSilenceSeconds * msPerSecond;
    // A book whose host is gone keeps its client port and clients this long for the host to come back.
    int hostGraceMs = defaultHostGraceSeconds * msPerSecond;
    // How long a book's host port waits for the host after the registration.
    int hostMoveMs = defaultHostMoveSeconds * msPerSecond;
    // How often the deadlines above are checked.
    int sweepMs = msPerSecond;
    // Refused, evicted and timed-out connections are logged as one count per address for each such interval.
    int tallyMs = defaultTallySeconds * msPerSecond;

    // Empty: the standard error stream.
    QString logPath;
    // Also log every dropped frame (by code and size).
    bool isVerbose = false;
    // Empty: a monotonic clock of the process.
    Clock clock;

    qint64 now() const;
    // The settings file named by "--config" (group "Relay"), then the command line, which wins; `arguments`
    // starts with the program name. False with `error` set when an option is not understood; `isHelp` when the
    // usage was asked for, with the text in `error`.
    static bool parse(const QStringList& arguments, RelayOptions* options, QString* error, bool* isHelp);
};
