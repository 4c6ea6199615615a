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
    // Room for the network books of an office behind one address, far from the whole relay.
    static constexpr int defaultMaxBooksPerAddress = 16;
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
    // Bytes written to connections that they have not read yet, in all, from one address and to one connection.
    static constexpr int defaultMaxUnsentMiB = 256;
    static constexpr int defaultMaxUnsentPerAddressMiB = 64;
    static constexpr int defaultMaxUnsentPerConnectionMiB = 32;
    static constexpr int defaultUnreadSeconds = 30;
    // Descriptors kept for what is not a connection or a book's listener: the standard streams, the log, the relay
    // port, the event loop's own, and a few at hand for a listener being opened.
    static constexpr int defaultDescriptorReserve = 32;

    QHostAddress listenAddress = QHostAddress::Any;
    quint16 port = standardPort;
    // The ports of the books' client listeners (and host listeners); both 0: any free port.
    quint16 firstBookPort = 0;
    quint16 lastBookPort = 0;
    // Each registered book gets a host port of its own, to which its host moves after the registration.
    bool isHostPortPerBook = false;

    int maxBooks = defaultMaxBooks;
    // Books registered from one address (an IPv6 /64), those waiting for their host to come back included.
    int maxBooksPerAddress = defaultMaxBooksPerAddress;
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
    // What may stay unsent to the connections of the whole relay, of one address and to one connection. A frame
    // for a connection without room waits, and its sender is not read meanwhile; a connection with as little
    // unsent as a control frame always takes the next frame, however long, so that any frame gets through.
    qint64 maxUnsent = qint64(defaultMaxUnsentMiB) * bytesPerMiB;
    qint64 maxUnsentPerAddress = qint64(defaultMaxUnsentPerAddressMiB) * bytesPerMiB;
    qint64 maxUnsentPerConnection = qint64(defaultMaxUnsentPerConnectionMiB) * bytesPerMiB;
    // A frame longer than this is passed on as it arrives instead of whole, through a pipe of `passWindow` bytes:
    // its sender is read only while the pipe is empty, and the pipe is written to the receiver as far as the
    // receiver's connection takes it, so that what the relay holds of a frame in flight is the pipe, whatever the
    // frame's length.
    quint32 passOnFrom = 256u * bytesPerKiB;
    qint64 passWindow = 256 * bytesPerKiB;
    // The descriptors the process may open (0: no limit known); the caps on connections and books stay within
    // them, with `descriptorReserve` kept apart. The program sets it from its limit (takeDescriptorLimit).
    int descriptorLimit = 0;
    int descriptorReserve = defaultDescriptorReserve;
    int maxNameBytes = 1024;
    int maxAddressTextBytes = 4096;
    // A lookup whose book proof is not that of a served book of its name tells whether a key is right, as a
    // login at the host would: past `freeLookupFailures` such lookups from one address (an IPv6 /64), each
    // further lookup from it waits to be answered, first `firstLookupDelayMs`, twice as long after every further
    // one, up to `maxLookupDelayMs`. What is known of an address is forgotten once it has been quiet for
    // `lookupMemoryMs`, and of no more than `maxLookupSources` addresses at once (the quietest going first).
    // The book proofs the relay derives in a second for hosts that give their key in clear (each takes about a
    // tenth of a second of work); probes beyond it are answered "later".
    int maxProofDerivationsPerSecond = 2;
    int freeLookupFailures = 3;
    int firstLookupDelayMs = msPerSecond / 2;
    int maxLookupDelayMs = 30 * msPerSecond;
    int lookupMemoryMs = 10 * 60 * msPerSecond;
    int maxLookupSources = 4096;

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
    // A connection that leaves bytes unsent and takes none of them for this long is closed.
    int unreadTimeoutMs = defaultUnreadSeconds * msPerSecond;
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
    // Milliseconds of the process's own monotonic clock, which `now` is without a clock of the test's.
    static qint64 processMs();
    // The settings file named by "--config" (group "Relay"), then the command line, which wins; `arguments`
    // starts with the program name. False with `error` set when an option is not understood; `isHelp` when the
    // usage was asked for, with the text in `error`.
    static bool parse(const QStringList& arguments, RelayOptions* options, QString* error, bool* isHelp);
    // Raises the process's limit of open descriptors to its hard limit and returns the limit it has then (0 when
    // it cannot be read).
    static int takeDescriptorLimit();
};
