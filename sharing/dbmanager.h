#pragma once
#include "bookstore/answerreceiver.h"
#include "bookstore/bookproperties.h"
#include "bookstore/enums.h"
#include "bookstore/logger.h"
#include "contentbudget.h"
#include "hostbooktask.h"
#include "hostoptions.h"
#include "hostsnapshot.h"
#include "logingate.h"
#include "monitorrecord.h"
#include "publishedevents.h"
#include "requestqueue.h"
#include "sharing/frame/framecutter.h"
#include "sharing/frame/packet32.h"
#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QThreadPool>
#include <QVector>
#include <atomic>
#include <memory>
#include <optional>

class BookExecutor;
class Client;
class MidClient;
class QTcpSocket;
class QThread;
class QTimer;
class Request;
class Server;

// The host of one network book, on a thread of its own. It holds the book's database locked for itself, lets
// the book store's executor carry out every request of its clients against it (on a second thread, so that
// the host goes on reading and confirming while a request runs), and reports to the catalogue by queued
// signals and published snapshots. The catalogue constructs it, moves it to a new thread whose
// started() runs Load(), tells it to "work" once loaded and stops it with a blocking "preparingToDie"; it
// deletes itself after Finished(), also when its load failed.
class DBManager : public QObject, public AnswerReceiver
{
    Q_OBJECT
    // The registry that owns the hosts calls their launch and their end in the host's own thread.
    friend class HostRegistry;

public:
    // Activity-log actions of the host's clients.
    enum Action { LoginAction = 2, LeftAction = 1000, LoginRefusedAction = 1001, RemovedAction = 1003 };

    // The catalogue's form: the frame limit of the program settings file, the other options as they ship.
    DBManager(bookOwn book, int storage, quint16 port, quint8 interval, bool debug);
    DBManager(bookOwn book, int storage, quint16 port, quint8 interval, bool debug, HostOptions options);
    ~DBManager() override;

    // From the catalogue's thread: the properties take effect when the host handles the "launch" that follows.
    void setBookProperties(bookOwn book);
    // From the catalogue's thread, before a relaunch: sets the relay state without a state-change signal.
    void resetStatus(Enums::ThreadState newStatus);
    // A consistent copy of the state and the client tables, for any thread.
    HostSnapshot snapshot() const;
    // From any thread while the host lives: has the job's operation run on the held database on the
    // executor's thread, between two requests; BookTaskEnded tells how it went, also when the host is stopping
    // and runs nothing. HostBookTask is the caller's side.
    void runOnBook(std::shared_ptr<HostBookTask::Job> job);
    // The active events of the book while the host holds it, for any thread; never waits for the book.
    const PublishedEvents& bookEvents() const { return heldEvents; }
    // The forms in which the relay registration carries this computer's addresses: four bytes per IPv4
    // address, the stream form of each link-local IPv6 address; loopback addresses are left out unless
    // `isLoopbackKept`.
    static void lanAddressForms(
        const QList<QHostAddress>& addresses, QByteArray* ips4, QByteArray* ips6, bool isLoopbackKept = false);

    // The book store's executor answers here, on the executor's thread; the answer is compressed there and
    // sent from the host's thread.
    void takeAnswer(const QString& clientKey, quint8 clientPN, int code, const QString& text) override;
    void takeAnswerUtf8(const QString& clientKey, quint8 clientPN, int code, const QByteArray& utf8) override;
    // What a client of this program reads of a content, within the host's own frame limit.
    qint64 maxAnswerBytes() const override;
    bool isRemote() const override { return true; }
    bool isTraceOn() const override { return debug; }
    void showError(const QString& text) override;
    QString attachmentsFolder(const QString& bookName) override;

    QHash<QString, Client*> lanClients;
    QHash<QString, MidClient*> midClients;
    QString tracePrefix;
    QString bookName;
    std::atomic<Enums::ThreadState> status { Enums::TS_Stopped };
    bool dbLoaded = false;

signals:
    void ClientEnter(QString name);
    void ClientExit(QString name);
    void StatusChanged();
    void DbLoadFinished(QString name, bool dbLoaded);
    void HostConnecting(QString name, int connecting);
    void LogData(QString data);
    void AddMonitorRecord(QString name, monitorRecord record);
    void Finished();
    // The end of the job of runOnBook with that number: whether its operation ran, and what it gave.
    void BookTaskEnded(quint64 number, bool isRun, int value);

public slots:
    void Load();
    void work();
    void send(QString clientKey, quint8 clientPN, Enums::RCode code, QString textUtf8);
    void send(QString clientKey, quint8 clientPN, Enums::RCode code, QByteArray dataUtf8);
    void cleanClients(QStringList clientKeys);
    void cleanMidClient(QString clientKey, bool informMiddler, bool removed);
    void cleanLANClient(QString clientKey, bool informMiddler, bool removed);

private slots:
    void preparingToDie();
    void stopAutoConnect();
    void midTimeout();
    void heartbitTimeout();
    void tcpMidConnected();
    void tcpMidReadyRead();
    void tcpMidDisconnected();
    void tcpMidStateChanged(QAbstractSocket::SocketState state);
    void tcpMidError(QAbstractSocket::SocketError error);
    void sendGoodbye();
    void moveTimeout();
    void launch(bool firstTime);
    void launch();
    void setStatus(Enums::ThreadState newStatus);
    void setStopped(bool stop);
    void releaseDB();
    void acceptClient(Client* client);
    void processRequest(Request* request);
    void cleanIdleClientsTimeout();
    void clearCacheTimeout();
    void clientSocketReadyRead();
    void clientDisconnected();
    void getLog(int filterStart, int filterEnd);
    void logDataReady(QString data);
    void runDueRequests();
    void deliverAnswer(QString clientKey, quint8 clientPN, int code, QByteArray compressedContent);
    void judgeHeldLogins();
    void resumeWaitingClients();
    void writeRefusalRows();
    void checkUnsent();

private:
    void trace(const QString& text) const;
    void addMonitorLine(const QString& event, const QString& info = QString());
    bool openBookDatabase();
    // Starts the executor and has it hold the book; one of BookExecutor::Hold.
    int holdBook();
    void autoBackup();
    // A host whose book did not load lets it go and ends by itself.
    void endAfterFailedLoad();
    void applyPendingProperties();
    void startBookTask(const std::shared_ptr<HostBookTask::Job>& job);
    void publish();
    void openLog(const QString& path);
    void logSession(const QString& device, const QString& user, const QString& address, int action);
    // Waits for the rows handed over, then closes the activity log and ends its thread.
    void closeLog();

    void readFrames(Client* client);
    // Whether the host takes the client's frames now: it is still connected to the host, its login is not held
    // and it has no content inflating, waiting for room, too many requests in flight or too much unsent.
    bool isReadable(Client* client) const;
    void handleClientBody(Client* client, const QByteArray& body, qint64 bytesAtStart);
    // The login of a connection: judged now, or held until its address may try again.
    void acceptLogin(Client* client, const packet32& packet);
    void judgeLogin(Client* client, const packet32& packet);
    void refuseLogin(Client* client, const QString& device, const QString& user);
    // Whether the request was queued; a repeated one is not.
    bool takeRequest(const QString& clientKey, const packet32& packet, const QByteArray& id);
    void dropConnection(Client* client, const QString& why);
    void closePendingLogin(Client* client);
    // Closes the oldest waiting login of the newcomer's source (its address, an IPv6 /64) when it has its most,
    // or else, when all waiting logins are taken, the oldest of the source that has the most.
    void makeRoomForLogin(const QString& source);
    void sendLoginReply(const QString& clientKey);
    void scheduleRequests();
    // A request handed to the executor has been carried out.
    void endRequest(const QString& clientKey, qint64 contentBytes);
    void closeOverBudget(const QString& clientKey, const QString& why);
    void closeNonReader(Client* client);
    void releaseMemoryWhenIdle();

    // The contents of logged-in clients, within the budgets; a frame with its content is then handled as a
    // local or a relay client's.
    enum class ContentStep {
        // Inflated and handled.
        Taken,
        // Read again once the host has room for it.
        WaitsForRoom,
        // Handled once it has inflated off the host's thread.
        Inflating,
        // The client has been closed.
        Refused,
    };
    ContentStep takeContent(const QString& clientKey, const packet32& header, const QByteArray& compressed);
    void finishContent(const QString& clientKey, const packet32& packet, qint64 reserved, const QByteArray& id,
        bool isTooLarge, qint64 limit);
    void setInflating(const QString& clientKey, bool isInflating);
    void scheduleResume();
    // Whether the packet became a queued request (and its content stays held).
    bool handleLocalPacket(Client* client, const packet32& packet, const QByteArray& id);
    void resumeClient(const QString& clientKey);

    // The login attempts judged later, and the refusals written later, of all sources.
    QString relaySourceOf(const QString& relayKey) const;
    void holdLogin(const QString& source, Client* client, const QString& relayKey, const packet32& packet);
    void scheduleHeldLogins();
    void forgetHeldLogins(const QString& relayKey);
    void countRefusal(const QString& source, const QString& device, const QString& user);
    void logRow(const Logger::Row& row);
    void writePendingRows();
    qint64 monotonicMs() const { return uptime.elapsed(); }

    // The relay conversation.
    void createRelayParts();
    void stopRelayParts();
    // Aborts every relay connection but `kept`, with its signals blocked so that no loss is reported.
    void abortRelaySockets(QTcpSocket* kept = nullptr);
    void handleRelayFrame(QTcpSocket* socket, const packet32& packet);
    void takeProbeAnswer(QTcpSocket* socket, const packet32& packet);
    void takeRegistrationAnswer(QTcpSocket* socket, const packet32& packet);
    void registerWithMiddler();
    void connectToMiddlerTcp();
    void startHeartbeatTimer();
    // The registration was lost before it held: the next search waits out a pause that grows.
    void pauseBeforeSearch();
    void sendNewIpsToMiddler();
    int getNextMidIp(int last, const QList<int>& candidates) const;
    int midIpIndex(const QString& address) const;
    int readLastMidIndex() const;
    void writeLastMidIndex(int index);
    static QString ipv4ToString(quint32 address);
    static QString ipv4TextOf(const QHostAddress& address);
    QString probeSummary(int current) const;
    // What the probe tells the relay instead of the book's key, which is the clients' password.
    QByteArray relayKeyProof() const;
    // A frame of a relay client not logged in (its content within a login's size), and of one logged in.
    void handleMidClientFrame(const packet32& packet);
    void takeMidClientFrame(const packet32& header, const QByteArray& compressed);
    bool handleMidPacket(MidClient* client, const packet32& packet, const QByteArray& id);
    void drainBacklog(MidClient* client);
    void acceptMidLogin(const QString& clientKey, const packet32& packet);
    void judgeMidLogin(const QString& clientKey, const packet32& packet);

    void sendUpdClientsToMiddler();
    void sendToMiddler(QTcpSocket* socket, qint8 rcode, qint8 rcode2, const QString& text, const QByteArray& content);
    // This computer's local addresses in the forms the relay registration carries; true when they changed.
    bool collectLanIps();

    bool debug;
    QString booksPath;
    // The activity log writes each row to disk at once; it does so on a thread of its own, so that a burst of
    // logins does not hold up the receipts.
    Logger* logger;
    QThread* logThread;
    bookOwn book;
    Server* server = nullptr;
    quint16 lanPort = 0;
    quint16 filePort;
    QString currentMidIp;
    int searchInterval;
    QTimer* idleTimer = nullptr;
    QByteArray lanIps4;
    QByteArray lanIps6;
    bool newIpsPending = false;
    int inactivitySeconds;
    QTimer* cacheTimer = nullptr;
    QTcpSocket* midSocket = nullptr;
    QList<QTcpSocket*> relaySockets;
    // The frames being received on each relay connection.
    QHash<QTcpSocket*, FrameCutter*> relayPending;
    // Probe answers of the current search by relay index, in index order.
    QMap<int, int> probeAnswers;
    quint16 midThreadPort = 0;
    // The registration is moving to the book's relay port and that connection is not made yet.
    bool isMovingToBookPort = false;
    // The registration sent on `midSocket` is answered by then, or taken as lost with the search it ends.
    QDeadlineTimer registrationWait;
    bool hbAnswered = true;
    QDateTime lastHbAnswer;
    QTimer* midTimer = nullptr;
    QTimer* heartbeatTimer = nullptr;
    QTimer* moveTimer = nullptr;
    bool stopped = false;
    bool isLogOpen = false;
    bool hasFinished = false;
    int storage;
    BookExecutor* executor = nullptr;
    QThread* executorThread = nullptr;

    HostOptions options;
    // The pause before asking a relay that refused the registration again, and the timer that ends it.
    RetryPause relayRetry;
    QTimer* relaunchTimer = nullptr;
    // The relay has answered a heartbeat of the present registration: it holds.
    bool isRegistrationProven = false;
    RequestQueue requests;
    QTimer* requestTimer;
    QElapsedTimer uptime;
    // Connections accepted and not yet logged in.
    QSet<Client*> pendingLogins;
    quint64 arrivals = 0;

    // Login attempts held until their source may try again, by source, oldest first: a local connection's, or
    // a relay client's by its key.
    struct HeldLogin
    {
        QPointer<Client> client;
        QString relayKey;
        packet32 packet;
    };
    LoginGate loginGate;
    QHash<QString, QList<HeldLogin>> heldLogins;
    int heldRelayLogins = 0;
    QTimer* gateTimer;
    // Refusals of keys that come through the relay, and the keys the host no longer hears.
    QHash<QString, int> relayKeyRefusals;
    QSet<QString> closedRelayKeys;
    // The refused logins of the present interval by source, written as one row each.
    struct Refusals
    {
        int count = 0;
        QString device;
        QString user;
    };
    QHash<QString, Refusals> refusals;
    QTimer* refusalTimer;
    // Activity rows gathered while the log's thread writes the previous ones.
    QVector<Logger::Row> pendingRows;
    bool isLogBusy = false;
    int droppedRows = 0;

    ContentBudget budget;
    // Large contents inflate here, one at a time, so that the host's thread goes on serving meanwhile.
    QThreadPool inflater;
    QSet<QString> waitingForRoom;
    bool isResumeScheduled = false;
    // A client has gone that held many large buffers; they are handed back once the requests in flight end.
    bool isMemoryToRelease = false;
    QTimer* unsentTimer;

    // Shared with the catalogue's thread.
    PublishedEvents heldEvents;
    mutable QMutex sharedLock;
    std::optional<bookOwn> pendingBook;
    HostSnapshot published;
};
