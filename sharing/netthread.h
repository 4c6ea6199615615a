#pragma once
#include "bookstore/enums.h"
#include "netthreadoptions.h"
#include "sharing/frame/clientthread.h"
#include "sharing/frame/framecutter.h"
#include "sharing/frame/packet32.h"
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>
#include <atomic>
#include <memory>

class QTcpSocket;
class QTimer;
struct pollfd;

// The client network thread of the main window: it asks the relay where a book's host is, logs in to the
// host on the local network or through the relay, and carries every request of the open remote book to the
// host and its answer back. It moves itself to its own thread and starts in its constructor; the window knows
// it through its base and learns of a failure through RequestTimeout.
class netThread : public ClientThread
{
    Q_OBJECT
public:
    // The client program's version, sent with every login.
    static constexpr char programVersion[] = "1.0.4";
    // The version of the relay's answer this client reads.
    static constexpr char serverInfoVersion[] = "1.0";
    // The device kind this client reports.
    static constexpr int defaultClientKind = 1;
    // The most local addresses of each family tried for one host; a host names a handful.
    static constexpr int maxHostAddresses = 16;

    netThread(QString bookName, bool log, bool internetOnly);
    netThread(QString bookName, bool log, bool internetOnly, NetThreadOptions options);
    ~netThread() override;

    // What the relay reported about the host.
    struct HostInfo
    {
        QStringList lanIPv4;
        QStringList lanIPv6;
        quint16 lanPort = 0;
        quint16 filePort = 0;
        quint16 midPort = 0;
    };

    // The book being opened; the connection parameters replace it. Read from any thread.
    QString bookName() const;
    bool isStopped() const { return stopped.load(); }
    // The local address the login was answered at; empty through the relay. Network thread only.
    QString lanAddress() const { return lanIP; }
    const HostInfo& hostInfo() const { return ServerInfo; }

    // The relay's answer read into `info`; an empty `error` and true when it is usable, else false with the
    // trace line in `error` and, for a version this client cannot read, the user's text in `userText`.
    static bool readServerInfo(
        const QByteArray& content, const QString& bookName, HostInfo* info, QString* error, QString* userText);
    // The dotted text of the four bytes of `a`, most significant first.
    static QString hostToIpv4String(quint32 a);
    // The fields of a login, joined as the host reads them.
    static QByteArray loginText(const QString& login, const QString& password, const QString& userId, int clientKind);

public slots:
    void preparingToDie() override;
    void setStopped(bool stop) override;
    // Called directly from the GUI thread: only stores, under the lock.
    bool setConnectionParams(QString name, QString login, QString pass) override;
    void clearConnectionParams() override;
    void lookForServer() override;
    void midTimeout();
    void tcpMidConnected();
    void sendTcpSocket(QTcpSocket* socket, qint8 rcode, qint8 rcode2, QByteArray content, QString text = QString());
    void tcpMidReadyRead();
    void disconnectFromServer() override;
    void request(Enums::RCode code, QByteArray data, bool wait) override;
    qint64 lastTakenRequest() const override { return lastTaken.load(); }
    void connectToServer();
    void tcpReadyRead();

protected:
    void run() override;

private:
    enum class Wait { Met, TimedOut, Stopped };

    // A connection being made on one road: its descriptor (-1 when it could not be begun), where to (empty when no
    // connection is being made) and until when, in ms of the login's clock.
    struct Attempt
    {
        int descriptor = -1;
        QString address;
        qint64 deadline = 0;
        bool isOpen() const { return descriptor >= 0; }
    };

    void trace(const QString& text) const;
    void fail(const QString& text = QString());
    void failRequest();
    // The host's addresses in the order they are tried; none on the internet only.
    QStringList lanAddresses();
    static Attempt beginAttempt(const QString& address, quint16 port, qint64 deadline);
    static void dropAttempt(Attempt* attempt);
    // Waits up to `ms` for the connection of either attempt to come up or fail; the attempt that came up (the
    // first when both did), or null. An attempt that failed is dropped.
    Attempt* firstConnected(Attempt* first, Attempt* second, int ms);
    // The connection that came up becomes the data connection, with a conversation of its own.
    void adopt(Attempt* attempt);
    // The login on the local network over the data connection: sent, and sent again when the host stays silent;
    // whether anything answered it.
    bool isLanLoginAnswered(const QByteArray& frame);
    void relayLogin();
    // Waits for the frame that ends the login (the reply, a refusal, the relay's error), as long on both roads.
    Wait waitForLoginReply();
    // Waits up to `ms` in steps of the poll time, reading what arrives, until `isMet` holds; the stop flag
    // ends it between two steps.
    template<typename Condition> Wait waitFor(int ms, Condition isMet, const char* manualTrace);
    bool waitForAnyData(int ms);
    // Ends every wait of the thread at once; the stop flag says why.
    void wake();
    // Waits up to `ms` for one of the descriptors to be ready, or for the stop flag's wake-up; whether one of them
    // is ready (their revents say how) and the thread not stopped.
    bool waitForDescriptors(QVector<pollfd>* watched, int ms);
    int indexOfCode(qint8 code) const;
    quint8 nextPacketNumber(quint8 resetAbove);
    void closeSearch();
    void writeFrame(const QByteArray& frame);
    // The login with the next packet number, which becomes the request in flight; wrapped for the relay when
    // `isRelayed`.
    QByteArray loginFrame(bool isRelayed);
    // Whether a frame read on the data connection belongs to the conversation: a receipt for the request in
    // flight, an answer with its packet number, or anything that is no book answer.
    void writeRequest(const QByteArray& frame, qint8 code);
    bool isCurrent(const packet32& packet, qint8 code);

    const NetThreadOptions options;
    mutable QMutex paramsLock;
    QString name;
    QString login;
    HostInfo ServerInfo;
    QString lanIP;
    std::atomic<bool> stopped { false };
    // Readable once the stop flag is set from the window's thread, until the thread is told to go on.
    int wakeDescriptor = -1;
    QMultiHash<QString, QTcpSocket*> searchSockets;
    QHash<QTcpSocket*, std::shared_ptr<FrameCutter>> searchFrames;
    // The relays that know the book's name only under another key: the login is refused when no relay has it
    // under this one.
    QSet<QTcpSocket*> refusingSearches;
    // The relays that serve no book under this name and key now.
    QSet<QTcpSocket*> unservedSearches;
    QTcpSocket* tcpSocket = nullptr;
    QString relayAddress;
    int relayIndex = -1;
    QTimer* timer = nullptr;
    QString userId;
    QString password;
    // The book proof of the name and password above, derived on this thread at the first lookup after they were
    // set (slow on purpose), and kept for every lookup and reconnection of the book.
    QByteArray bookProof;
    FrameCutter frames;
    int clientKind = defaultClientKind;
    bool logEnabled;
    bool internetOnly;
    quint8 packetNumber = 0;
    // Bytes read on the data connection: any of them answers a login on the local network.
    quint64 bytesRead = 0;
    qint8 waitCode = 0;
    qint8 receiveCode = 0;
    QList<qint8> receivedCodes;
    // The request in flight (or answered last) and the number of its frame: only its receipt and its answer
    // are taken, so that a late frame of a request that failed is never taken for the next one's.
    qint8 requestCode = 0;
    quint8 requestNumber = 0;
    // Receipts carry no packet number, and through the relay they all name code 107; but a host confirms the
    // frames of one connection in the order they came, so receipts still owed for earlier frames are told
    // apart from this request's by counting.
    int owedReceipts = 0;
    int staleReceipts = 0;
    // The requests handed to `request` so far, and the number of the last one taken up (lastTakenRequest).
    qint64 handedRequests = 0;
    std::atomic<qint64> lastTaken { 0 };
};
