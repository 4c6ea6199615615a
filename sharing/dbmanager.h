#pragma once
#include "bookstore/bookproperties.h"
#include "bookstore/enums.h"
#include "bookstore/logger.h"
#include "hostanswers.h"
#include "hostbookhold.h"
#include "hostbooktask.h"
#include "hostcontents.h"
#include "hostlogins.h"
#include "hostoptions.h"
#include "hostpublication.h"
#include "hostsnapshot.h"
#include "localclients.h"
#include "monitorrecord.h"
#include "publishedevents.h"
#include "relayclients.h"
#include "sharing/frame/packet32.h"
#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <atomic>
#include <memory>

class Client;
class HostActivityLog;
class HostRelay;
class MidClient;
class QTcpSocket;
class QTimer;
class Request;
class Server;

// The host of one network book, on a thread of its own. It holds the book's database locked for itself, lets
// the book store's executor carry out every request of its clients against it (on a second thread, so that
// the host goes on reading and confirming while a request runs), and reports to the catalogue by queued
// signals and published snapshots. The catalogue constructs it, moves it to a new thread whose
// started() runs Load(), tells it to "work" once loaded and stops it with a blocking "preparingToDie"; it
// deletes itself after Finished(), also when its load failed.
class DBManager : public QObject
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
    const PublishedEvents& bookEvents() const { return shared.events(); }

    QHash<QString, Client*> lanClients;
    // The clients that come through the relay, by key.
    const QHash<QString, MidClient*>& midClients() const { return mid->table(); }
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
    // The executor published the book's events anew (bookEvents), on its own thread.
    void EventsPublished();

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

private:
    void trace(const QString& text) const;
    void addMonitorLine(const QString& event, const QString& info = QString());
    bool openBookDatabase();
    void autoBackup();
    // A host whose book did not load lets it go and ends by itself.
    void endAfterFailedLoad();
    void applyPendingProperties();
    void publish();
    void logSession(const QString& device, const QString& user, const QString& address, int action);

    // The executor's answers, sent to the clients from the host's thread.
    HostAnswers::Hooks answerHooks();
    HostBookHold::Hooks bookHoldHooks();

    // The listener's connections, their frames read and their answers written.
    LocalClients::Hooks localHooks();
    void sendLoginReply(const QString& clientKey);
    void closeOverBudget(const QString& clientKey, const QString& why);

    // The contents of logged-in clients, within the budgets; a frame with its content is then handled as a
    // local or a relay client's.
    HostContents::Hooks contentHooks();

    // The waiting connections and the login attempts judged later, and the refusals written later, of all
    // sources.
    HostLogins::Hooks loginHooks();
    void logRow(const Logger::Row& row);
    qint64 monotonicMs() const { return uptime.elapsed(); }

    // The relay conversation is HostRelay's; the host keeps the clients that come through it.
    void createRelay(int storage, quint16 filePort, int searchInterval);
    QTcpSocket* midSocket() const;
    QString currentMidIp() const;
    // The clients that come through the relay, their logins and their frames.
    RelayClients::Hooks relayHooks();

    void sendUpdClientsToMiddler();
    void sendToMiddler(QTcpSocket* socket, qint8 rcode, qint8 rcode2, const QString& text, const QByteArray& content);

    bool debug;
    QString booksPath;
    HostActivityLog* logger;
    bookOwn book;
    Server* server = nullptr;
    quint16 lanPort = 0;
    QTimer* idleTimer = nullptr;
    int inactivitySeconds;
    QTimer* cacheTimer = nullptr;
    HostRelay* relay = nullptr;
    bool stopped = false;
    bool hasFinished = false;

    HostOptions options;
    QElapsedTimer uptime;
    HostLogins* logins;
    HostContents* contents;
    LocalClients* local;
    RelayClients* mid;
    HostAnswers* answers = nullptr;
    // The executor that holds the book, and the backup's name.
    HostBookHold* bookHold = nullptr;

    // Shared with the catalogue's thread.
    HostPublication shared;
};
