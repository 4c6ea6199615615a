#pragma once
#include "relaylog.h"
#include "relayoptions.h"
#include "relaypeer.h"
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVector>

class QTcpServer;
class QTcpSocket;
class QTimer;
class RelayBook;
class packet32;

// The relay of network books. Hosts come to its port, probe it with their book's name and key and register the
// book with their local addresses; the relay then listens on a client port of the book's own (and, when asked
// to, a host port to which the host moves), answers heartbeats, address updates and client lists, and forgets
// the book after its host's goodbye or when the host stays away too long. Clients look a book up by name on the
// relay port and then, on the book's client port, send their frames wrapped for the host; the relay hands each
// to the host with the client's key in its text and hands every frame the host wraps for a key to that client.
// Everything runs on one thread without waiting: a slow or silent peer holds up no one. What one address may hold
// is bounded apart from the whole, and a newcomer takes the place of an idle connection of the busiest address,
// so that floods of idle connections stop neither lookups, registrations nor logins of others.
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
    };

    explicit RelayServer(const RelayOptions& options, QObject* parent = nullptr);
    ~RelayServer() override;

    // Listens on the relay port; false with `error` when it cannot.
    bool start(QString* error);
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
    RelayPeer* adopt(QTcpSocket* socket, RelayPeer::Role role, quint32 maxFrame);
    // Closes what must give way to a newcomer from `capAddress`; false when the newcomer must be refused.
    bool makeRoom(const QHostAddress& capAddress);
    bool makeRoomForClient(RelayBook* book, const QHostAddress& capAddress);
    // The connection to give way among these, given in the order they came: the oldest that has sent nothing,
    // else the oldest that serves no one; null when every one of them serves someone.
    static RelayPeer* evictionChoice(const QVector<RelayPeer*>& inArrivalOrder);
    // The connections of one address that count against its cap: all but its logged-in clients.
    static int cappedCount(const QVector<RelayPeer*>& fromOneAddress);
    // The eviction choice of the address holding the most connections that serve no one.
    static RelayPeer* choiceOfBusiest(const QHash<QHostAddress, QVector<RelayPeer*>>& byAddress);
    // Closes a connection to make room; false when there is none to close.
    bool evict(RelayPeer* peer, const QString& why);
    void refuse(QTcpSocket* socket, const QHostAddress& capAddress);
    // Clients of a book that logged in, and those plus the ones whose login is on its way to the host.
    int loggedInClients(const RelayBook* book) const;
    int admittedClients(const RelayBook* book, const RelayPeer* except) const;
    // Past its deadline: the shorter one while the connection has sent nothing.
    bool isOverdue(const RelayPeer* peer, qint64 now, int limitMs) const;

    void readFrames(RelayPeer* peer);
    void handleSearcher(RelayPeer* peer, const QByteArray& body);
    void handlePendingHost(RelayPeer* peer, const QByteArray& body);
    void handleHost(RelayPeer* peer, const QByteArray& body);
    void handleHostControl(RelayPeer* peer, const packet32& packet);
    void handleClient(RelayPeer* peer, const QByteArray& body);

    void probe(RelayPeer* peer, const packet32& packet);
    void registerBook(RelayPeer* peer, const packet32& packet);
    void findBook(RelayPeer* peer, const packet32& packet);
    void deliverToClient(RelayBook* book, const packet32& header, const QByteArray& body);
    void updateClientList(RelayBook* book, const packet32& packet);
    // Takes the host's registration texts; false when one of them is not of its form.
    bool takeRegistration(RelayBook* book, const packet32& packet);

    int probeAnswer(const QString& name, const QByteArray& keyDigest) const;
    QByteArray keyDigestOf(const QString& key) const;
    RelayBook* createBook(const QString& name, const QByteArray& keyDigest);
    bool listenOnBookPort(QTcpServer* listener);
    void becomeHost(RelayBook* book, RelayPeer* peer);
    void removeBook(RelayBook* book, const QString& why);

    bool send(RelayPeer* peer, qint8 code, const QByteArray& content);
    bool sendFrame(RelayPeer* peer, const QByteArray& frame);
    void drop(RelayPeer* peer, const QString& why);
    void dropFrame(RelayPeer* peer, qint8 code, qint8 innerCode, int size, const char* why);
    enum class Tally { Refused, Evicted, TimedOut };
    void count(const QHostAddress& capAddress, Tally what);
    void writeTallies(qint64 now);
    void note(const QString& text);
    void noteVerbose(const QString& text);
    QString bookText(const RelayBook* book) const;

    RelayOptions options;
    RelayLog logger;
    QTcpServer* relayListener;
    QTimer* sweepTimer;
    QSet<RelayPeer*> peers;
    // Every connection by its cap address, in the order they came.
    QHash<QHostAddress, QVector<RelayPeer*>> peersByAddress;
    // What the log is to say of connections from each address since `tallyStartedAt`.
    struct AddressTally
    {
        int refused = 0;
        int evicted = 0;
        int timedOut = 0;
    };
    QHash<QHostAddress, AddressTally> tallies;
    qint64 tallyStartedAt = 0;
    QHash<QString, RelayBook*> books;
    QSet<quint16> bookPortsInUse;
    // A random value of this run, so that the key digests kept are of no use outside it.
    QByteArray keySalt;
    quint64 connectionNumbers = 0;
    quint64 bookNumbers = 0;
    // Client keys are never given twice in one run of the relay.
    quint64 clientNumbers = 0;
    quint64 toHosts = 0;
    quint64 toClients = 0;
    quint64 droppedFrames = 0;
};
