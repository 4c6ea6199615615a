#pragma once
#include "relaybooks.h"
#include "relaybudgets.h"
#include "relayconnections.h"
#include "relaylog.h"
#include "relaylookups.h"
#include "relayoptions.h"
#include "relaypeer.h"
#include "relaytallies.h"
#include <QObject>
#include <QString>
#include <deque>

class QTcpServer;
class RelayListener;
class QTimer;
class RelayBook;
class packet32;

// The relay of network books. Hosts come to its port, probe it with their book's name and key (as a book proof,
// a digest of both, or in clear) and register the book with their local addresses; the relay then listens on a
// client port of the book's own (and, when asked to, a host port to which the host moves), answers heartbeats,
// address updates and client lists, and forgets the book after its host's goodbye or when the host stays away
// too long. Clients look a book up by name and book proof on the relay port, and are told only of a host that
// registered the same name and key; then, on the book's client port, they send their frames wrapped for the host.
// The relay hands each to the host with the client's key in its text and hands every frame the host wraps for a
// key to that client. Everything runs on one thread without waiting: a slow or silent peer holds up no one but
// the peers whose frames wait for it. What one address may hold (connections, books, unsent bytes) is bounded
// apart from the whole; a newcomer takes the place of an idle connection of the busiest address, and a new book
// that of a book whose host is gone, so that floods stop neither lookups, registrations nor logins of others.
// The server keeps the listener of the relay port and the road of each frame (read, handled by the role of its
// connection, handed on), and hands each job to a class of its own: the connections with their caps, eviction and
// deadlines (RelayConnections), the books and their registrations (RelayBooks), the lookups and their slow-down
// (RelayLookups), the budgets of unsent bytes with the frames that wait for room (RelayBudgets), and the counts
// the log is told of refused, evicted and timed-out connections (RelayTallies).
class RelayServer : public QObject
{
    Q_OBJECT
public:
    // What the relay holds, for the log, the tests and the benchmark.
    struct Counts
    {
        int books = 0;
        int hosts = 0;
        int clients = 0;
        // Clients whose login their host accepted.
        int loggedIn = 0;
        int connections = 0;
        // Connections that serve no one yet: neither hosts nor logged-in clients.
        int pending = 0;
        quint64 toHosts = 0;
        quint64 toClients = 0;
        quint64 droppedFrames = 0;
        // Bytes written to connections that they have not taken yet, and the peers whose next frame waits for room.
        qint64 unsent = 0;
        int waiting = 0;
        // The caps in force: the options' within the descriptors the process may open.
        int connectionCap = 0;
        int bookCap = 0;
    };

    explicit RelayServer(const RelayOptions& options, QObject* parent = nullptr);
    ~RelayServer() override;

    // Listens on the relay port; false with `error` when it cannot.
    bool start(QString* error);
    // Closes every listener and connection, as the relay program ends; the log says how many.
    void stop();
    // The relay port listened on (the chosen one when the options named port 0).
    quint16 port() const;
    Counts counts() const;
    RelayLog& log() { return logger; }
    // Lets go of the peers and books whose time is up; a timer calls it every `sweepMs`.
    void sweep();

private:
    void acceptOnRelayPort();
    void acceptClients(RelayBook* book);
    void acceptHost(RelayBook* book);
    // A new connection, unless the relay holds as many as it may and none of them can give way.
    RelayPeer* adopt(qintptr descriptor, RelayPeer::Role role, quint32 maxFrame);
    // A book's listener opened: the relay takes its connections and watches its failures to accept.
    void listenTo(RelayBook* book, QTcpServer* listener);
    void readFrames(RelayPeer* peer);
    // What became of a long frame read as it comes: to be read whole after all, read on later, or read on now.
    enum class Pass { Whole, Wait, Again };
    // A frame of a host for a client, or of a logged-in client for its host, too long to be held whole starts on
    // its way once its fields are in.
    Pass passOn(RelayPeer* sender);
    // The next piece of a frame on its way, as much as has come, while its receiver has room for it.
    Pass passRest(RelayPeer* peer);
    // The frame on its way has gone through (or its sender is gone): the sender reads frames again.
    void endPass(RelayPeer* peer);
    void handleSearcher(RelayPeer* peer, const QByteArray& body);
    void handlePendingHost(RelayPeer* peer, const QByteArray& body);
    void handleHost(RelayPeer* peer, const QByteArray& body);
    void handleHostControl(RelayPeer* peer, const packet32& packet);
    void handleClient(RelayPeer* peer, const QByteArray& body);

    void deliverToClient(RelayPeer* host, const packet32& header, const QByteArray& body);

    // The relay's own frames (answers, notices): written at once, but a peer that lets too many of them stay
    // unsent is closed.
    bool send(RelayPeer* peer, qint8 code, const QByteArray& content);
    bool sendControl(RelayPeer* peer, const QByteArray& frame);
    // Writes a frame of another peer, made of two parts; false when the receiver is gone.
    bool deliver(RelayPeer* to, const QByteArray& head, const QByteArray& rest);
    bool deliver(RelayPeer* to, const char* data, qint64 size);
    void drop(RelayPeer* peer, const QString& why);
    void dropFrame(RelayPeer* peer, qint8 code, qint8 innerCode, int size, const char* why);

    RelayOptions options;
    RelayLog logger;
    RelayTallies tallies;
    RelayBudgets budgets;
    RelayConnections connections;
    RelayBooks books;
    RelayLookups lookups;
    RelayListener* relayListener;
    QTimer* sweepTimer;
    // The relay's own frames sent last, by code and content.
    struct SentFrame
    {
        qint8 code = 0;
        QByteArray content;
        QByteArray frame;
    };
    static constexpr int recentFramesKept = 16;
    std::deque<SentFrame> recentFrames;
    // Client keys are never given twice in one run of the relay.
    quint64 clientNumbers = 0;
    quint64 toHosts = 0;
    quint64 toClients = 0;
    quint64 droppedFrames = 0;
};
