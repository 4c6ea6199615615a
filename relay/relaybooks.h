#pragma once
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVector>
#include <functional>

struct RelayOptions;
class QTcpServer;
class RelayBook;
class RelayLog;
class RelayPeer;
class packet32;

// The books registered with the relay and their registrations. A host probes with its book's name and key (as a
// book proof, derived from both, or in clear) and registers the book with its local addresses; the book gets a
// client port of its own (and, when asked to, a host port to which the host moves). A book is its name and its
// host's key together, known in this run only by salted digests of both: the host of the same name and key comes
// back to it or takes it over, and a client is routed to it by the digest of the name and the proof it looks up
// with. What one address may register is bounded apart from the whole, and a book whose host is gone gives way to
// a new one before any other. It owns the books; the connections are the relay's.
class RelayBooks : public QObject
{
public:
    struct Hooks
    {
        std::function<void(RelayPeer* peer, qint8 code, const QByteArray& content)> send;
        // Ends a connection for good.
        std::function<void(RelayPeer* peer, const QString& why)> drop;
        // A listener of the book opened: its connections are to be taken, its failures to accept watched.
        std::function<void(RelayBook* book, QTcpServer* listener)> listening;
        // A host goes back to the relay port with its book gone: the frame it holds for the book's clients goes.
        std::function<void(RelayPeer* host)> release;
        // Every connection, for those that still name a book that is gone.
        std::function<QList<RelayPeer*>()> connections;
    };

    RelayBooks(const RelayOptions& options, RelayLog& log, Hooks hooks, QObject* parent = nullptr);

    // A host's probe on the relay port: answered accepted, later (no room now) or refused.
    void probe(RelayPeer* peer, const packet32& packet);
    // A registration after an accepted probe: the book is registered, or the connection ends.
    void registerBook(RelayPeer* peer, const packet32& packet);
    // A registration again on the host's own connection, where the book stays; false when it is not of the book.
    bool registerAgain(RelayPeer* host, const packet32& packet);
    // Takes the host's registration texts (or its new addresses); false when one of them is not of its form.
    bool takeRegistration(RelayBook* book, const packet32& packet);
    // The host's list of its clients: a client it no longer lists is held to the frames of a login again.
    void updateClientList(RelayBook* book, const packet32& packet);
    void becomeHost(RelayBook* book, RelayPeer* peer);
    // The host connection of its book is gone: its clients are closed, and the book waits for the host to come
    // back.
    void loseHost(RelayPeer* host, const QString& why);
    void removeBook(RelayBook* book, const QString& why);
    // A peer that is gone: its probe is forgotten.
    void forget(RelayPeer* peer);
    // The book of that name whose host registered it with the key of that proof and serves it now; else null,
    // with `isOtherKey` set when hosts serve the name under other keys only.
    const RelayBook* find(const QString& name, const QString& proof, bool* isOtherKey) const;
    // Lets go of the books whose host did not come back in time.
    void sweep(qint64 now);

    QList<RelayBook*> all() const { return books.values(); }
    // The cap on books, within the descriptors the process may open, and the listeners the books hold open.
    int cap() const;
    int listeners() const { return listenerCount; }

private:
    // What a connection's probe named: the book's name and the digests by which the book is known and found.
    struct Probe
    {
        QString name;
        QByteArray identity;
        QByteArray proofRoute;
    };

    // The digest under which a book of that name and key text (a key, or a book proof) is known in this run.
    QByteArray routeOf(const QString& name, const QString& keyText) const;
    // Sets the probe's proof route from the key text it gave; false when it would take a derivation beyond the
    // relay's budget, or one that failed.
    bool proofRouteOf(RelayPeer* peer, const QString& key, Probe* probe);
    int probeAnswer(const Probe& probe, const RelayPeer* asking) const;
    RelayBook* createBook(RelayPeer* host, const Probe& probe);
    // Whether a new book of that address would find its place and its ports, books that give way counted, and
    // the places of the other accepted probes of new books held for them.
    bool hasRoomForBook(const RelayPeer* asking, const QHostAddress& owner) const;
    // The accepted probes of connections other than `asking` for books not registered yet, and those of them
    // from `owner`.
    int reservedPlaces(const RelayPeer* asking, const QHostAddress& owner, int* ofOwner) const;
    // The books that the book ports not taken by a book of this run have room for (any port: no bound).
    int freePortPlaces() const;
    // The book to give way to a new one among these: one whose host is gone and that never let a client in, else
    // one whose host is gone and that no client waits for; from the address holding the most such books, and the
    // longest gone. Null when every one is served or waited for.
    static RelayBook* bookToGiveWay(const QVector<RelayBook*>& candidates);
    QVector<RelayBook*> booksOf(const QHostAddress& owner) const;
    // Opens a listener of the book on a free port, letting a book give way when there is none; false when none can.
    bool openListener(RelayBook* book, QTcpServer* listener);
    bool listenOnBookPort(QTcpServer* listener);
    // Ends the connections of the book's clients, whose host's connection has gone.
    void closeClients(RelayBook* book, const QString& why);

    const RelayOptions& options;
    RelayLog& log;
    const Hooks hooks;
    // Books by their identity, and by the proof route of those whose host gave its key in clear.
    QHash<QByteArray, RelayBook*> books;
    QHash<QByteArray, RelayBook*> proofRoutes;
    // The accepted probes of connections that may register.
    QHash<RelayPeer*, Probe> probes;
    QSet<quint16> bookPortsInUse;
    int listenerCount = 0;
    quint64 bookNumbers = 0;
    // The derivations of proofs from keys in clear in the current second of the clock, from its start on.
    qint64 derivationWindowStart = -1;
    int derivationsInWindow = 0;
    // A random value of this run, so that the key digests kept are of no use outside it.
    QByteArray keySalt;
};
