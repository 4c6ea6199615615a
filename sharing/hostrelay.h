#pragma once
#include "bookstore/enums.h"
#include "hostoptions.h"
#include "retrypause.h"
#include "sharing/frame/framecutter.h"
#include "sharing/frame/packet32.h"
#include <QAbstractSocket>
#include <QByteArray>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>

class QTcpSocket;
class QTimer;

// A book host's side of its relay: the search for a relay, the registration of the book and its move to the
// book's own relay port, the heartbeat, the pause before asking a refusing relay again, the address updates,
// and the reading of the relay's frames. What the relay carries of clients goes to the host, which keeps them.
// Lives on the host's thread.
class HostRelay : public QObject
{
    Q_OBJECT
public:
    // What the conversation asks of its host at any moment.
    struct HostView
    {
        // The host is stopping: nothing read is acted upon.
        std::function<bool()> isStopping;
        std::function<Enums::ThreadState()> state;
        // Whether the key names a client logged in through the relay.
        std::function<bool(const QString& clientKey)> isRelayClient;
    };

    // One connection per relay of `options.relays`; `booksPath` holds the book's folder with its settings.
    HostRelay(HostView host, const HostOptions& options, const QString& booksPath, int storage, quint16 filePort,
        int searchInterval, bool debug, QObject* parent = nullptr);
    ~HostRelay() override;

    // The book's name and key, from the properties in effect.
    void setBook(const QString& bookName, const QString& key, const QString& tracePrefix);
    // The port the host listens on for the local network, which the registration names.
    void setLanPort(quint16 port) { lanPort = port; }

    // A new search among the relays.
    void search(bool firstTime);
    // The end of a search: on its timer, or once every relay answered the probe.
    void midTimeout();
    void heartbitTimeout();
    void stopAutoConnect();
    void tcpMidConnected(QTcpSocket* socket);
    void tcpMidReadyRead(QTcpSocket* socket);
    void tcpMidDisconnected(QTcpSocket* socket);
    // A relay connection failed: refused, unreachable, or closed before its answer.
    void tcpMidError(QTcpSocket* socket);
    // Stops the timers and closes every relay connection without a word.
    void stop();

    // The relay connection in use; null while no relay is chosen.
    QTcpSocket* midSocket() const { return chosen; }
    // The dotted address of the relay that answered the registration; empty until then.
    QString currentMidIp() const { return currentIp; }
    // The summary of the probe answers for the relay at `current` (-1: none), and for the relay in use.
    QString probeSummary(int current) const;
    QString currentProbeSummary() const;

    // One frame with packet number 0 on `socket`, written and flushed; nothing on a socket not connected.
    static void sendToMiddler(
        QTcpSocket* socket, qint8 rcode, qint8 rcode2, const QString& text, const QByteArray& content);
    void sendUpdClientsToMiddler(int lanClients, const QStringList& relayClientKeys);
    void sendGoodbye();
    // This computer's local addresses in the forms the registration carries; true when they changed.
    bool collectLanIps();
    // The addresses read again: a change is told the relay with the next heartbeat.
    void watchLanIps();
    // The forms in which the registration carries this computer's addresses: four bytes per IPv4 address, the
    // stream form of each link-local IPv6 address; loopback addresses are left out unless `isLoopbackKept`.
    static void lanAddressForms(
        const QList<QHostAddress>& addresses, QByteArray* ips4, QByteArray* ips6, bool isLoopbackKept = false);

    static QString ipv4ToString(quint32 address);
    int getNextMidIp(int last, const QList<int>& candidates) const;
    int midIpIndex(const QString& address) const;
    int readLastMidIndex() const;
    void writeLastMidIndex(int index);

signals:
    // The relay state the conversation has come to (the host's setStatus).
    void stateWanted(Enums::ThreadState state);
    // The registration is in place: the clients' idle check starts.
    void registrationHeld();
    // A search is due again, with the properties now in effect.
    void searchWanted();
    // A frame of a client logged in through the relay, its content still compressed.
    void clientFrame(const packet32& header, const QByteArray& compressed);
    // A frame of a client not logged in (a login, or the relay's word that it left), its content read.
    void newClientFrame(const packet32& packet);
    // A search began (1), ended in reconnecting (2) or refused (0).
    void connecting(int connecting);
    void monitorLine(const QString& event, const QString& info);

private:
    void trace(const QString& text) const;
    // Aborts every relay connection but `kept`, with its signals blocked so that no loss is reported.
    void abortRelaySockets(QTcpSocket* kept = nullptr);
    void abortQuietly(QTcpSocket* socket);
    void handleRelayFrame(QTcpSocket* socket, const packet32& packet);
    void takeProbeAnswer(QTcpSocket* socket, const packet32& packet);
    // Every relay of the search has answered its probe or failed: the search ends without waiting for its time.
    bool isEveryRelayHeard() const;
    void takeRegistrationAnswer(QTcpSocket* socket, const packet32& packet);
    void registerWithMiddler();
    void connectToMiddlerTcp();
    void moveTimeout();
    void startHeartbeatTimer();
    // The registration was lost before it held: the next search waits out a pause that grows.
    void pauseBeforeSearch();
    void sendNewIpsToMiddler();
    static QString ipv4TextOf(const QHostAddress& address);
    // What the probe tells the relay instead of the book's key, which is the clients' password.
    QByteArray relayKeyProof();

    const HostView host;
    const HostOptions options;
    const bool debug;
    const QString booksPath;
    const int storage;
    const quint16 filePort;
    quint16 lanPort = 0;
    const int searchInterval;
    QString bookName;
    QString bookKey;
    // The proof of the name and key above, once derived.
    QByteArray keyProof;
    QString tracePrefix;

    QList<QTcpSocket*> relaySockets;
    // The frames being received on each relay connection.
    QHash<QTcpSocket*, FrameCutter*> relayPending;
    QTcpSocket* chosen = nullptr;
    QString currentIp;
    // Probe answers of the current search by relay index, in index order.
    QMap<int, int> probeAnswers;
    // The relays of the current search whose connection failed before they answered, by index.
    QSet<int> failedRelays;
    // The search is connecting to its relays: a failure told meanwhile ends nothing yet.
    bool isConnectingRelays = false;
    quint16 midThreadPort = 0;
    // The registration is moving to the book's relay port and that connection is not made yet.
    bool isMovingToBookPort = false;
    // The registration sent on `chosen` is answered by then, or taken as lost with the search it ends.
    QDeadlineTimer registrationWait;
    QByteArray lanIps4;
    QByteArray lanIps6;
    bool newIpsPending = false;
    bool hbAnswered = true;
    QDateTime lastHbAnswer;
    QTimer* midTimer;
    QTimer* heartbeatTimer;
    QTimer* moveTimer;
    // The pause before asking again a relay that did not confirm the registration, and the timer that ends it.
    RetryPause relayRetry;
    QTimer* relaunchTimer;
    // The relay has answered a heartbeat of the present registration: it holds.
    bool isRegistrationProven = false;
};
