#pragma once
#include "relaylog.h"
#include "relayoptions.h"
#include "relaypeer.h"
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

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
// Everything runs on one thread without waiting: a slow or silent peer holds up no one.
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
        int connections = 0;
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
    // A new connection, unless the relay holds as many as it may.
    RelayPeer* adopt(QTcpSocket* socket, RelayPeer::Role role, quint32 maxFrame);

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
    void note(const QString& text);
    void noteVerbose(const QString& text);
    QString bookText(const RelayBook* book) const;

    RelayOptions options;
    RelayLog logger;
    QTcpServer* relayListener;
    QTimer* sweepTimer;
    QSet<RelayPeer*> peers;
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
