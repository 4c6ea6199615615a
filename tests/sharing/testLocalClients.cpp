#include "bookstore/enums.h"
#include "sharing/client.h"
#include "sharing/frame/request.h"
#include "sharing/hostcontents.h"
#include "sharing/hostlogins.h"
#include "sharing/hostoptions.h"
#include "sharing/localclients.h"
#include "sharing/server.h"
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QtTest>
#include <memory>

namespace {
const QByteArray goodLogin = "u:k:PC\\bob:0:1.0.4:1";

// The listener's side of a host on 127.0.0.1, its peers in the same thread: the host's table of logged-in
// clients, every complete login accepted, every content of a logged-in client recorded.
struct ListenerRig
{
    explicit ListenerRig(const HostOptions& options) : server(&host, options.maxLoginFrame)
    {
        clock.start();
        const auto now = [this] { return frozenAt >= 0 ? frozenAt : clock.elapsed(); };
        const auto never = [] { return false; };
        const auto quiet = [](const QString&) {};
        HostLogins::Hooks loginHooks;
        loginHooks.clock = now;
        loginHooks.isStopped = never;
        loginHooks.closeWaiting = [this](Client* client) { local->closeWaiting(client); };
        loginHooks.judgeLocal = [this](Client* client, const packet32& packet) {
            local->judge(client, packet);
            local->read(client);
        };
        loginHooks.judgeRelay = [](const QString&, const packet32&) {};
        loginHooks.writeRefusals = [](const QVector<Logger::Row>&) {};
        loginHooks.trace = quiet;
        logins = std::make_unique<HostLogins>(options, loginHooks);
        HostContents::Hooks contentHooks;
        contentHooks.clock = now;
        contentHooks.isStopped = never;
        contentHooks.isClient = [this](const QString& key) { return table.contains(key); };
        contentHooks.setInflating = [](const QString&, bool) {};
        contentHooks.handle = [this](const QString& key, const packet32& packet, const QByteArray& id) {
            handled << packet.content;
            return local->handle(table.value(key), packet, id);
        };
        contentHooks.closeOverBudget = [](const QString&, const QString&) {};
        contentHooks.closeOverLimit = [](const QString&, const packet32&) {};
        contentHooks.resume = [](const QString&) {};
        contentHooks.run = [](Request* request) { delete request; };
        contentHooks.trace = quiet;
        contents = std::make_unique<HostContents>(options, contentHooks);
        LocalClients::Hooks hooks;
        hooks.clock = now;
        hooks.isStopped = never;
        hooks.loggedIn = [this](const QString& key) { return table.value(key); };
        hooks.allLoggedIn = [this] { return table.values(); };
        hooks.isKey = [this](const QString&) { return isKeyRight; };
        hooks.enter = [this](Client* client) {
            judged << client->login;
            table.insert(client->key, client);
        };
        hooks.reply = [](const QString&) {};
        hooks.remove = [this](const QString& key, bool, bool) {
            removed << key;
            Client* client = table.take(key);
            QObject::disconnect(client, nullptr, &host, nullptr);
            client->abort();
            client->deleteLater();
        };
        hooks.monitor = [this](const QString& event, const QString&) { monitor << event; };
        hooks.trace = quiet;
        hooks.log = quiet;
        local = std::make_unique<LocalClients>(options, logins.get(), contents.get(), &host, hooks);
        QObject::connect(&server, &Server::newClient, &host, [this](Client* client) {
            QObject::connect(client, &QTcpSocket::readyRead, &host, [this, client] { local->read(client); });
            local->admit(client);
        });
    }

    quint16 listen() { return server.startListening(0, QHostAddress::LocalHost) ? server.serverPort() : 0; }

    bool isKeyRight = true;
    QObject host;
    Server server;
    QElapsedTimer clock;
    // Once set, the host's clock stands here until the test moves it: a wait the gate imposes then lasts however
    // long a loaded machine takes to deliver the frames.
    qint64 frozenAt = -1;
    QHash<QString, Client*> table;
    QStringList judged;
    QList<QByteArray> handled;
    QStringList removed;
    QStringList monitor;
    std::unique_ptr<HostLogins> logins;
    std::unique_ptr<HostContents> contents;
    std::unique_ptr<LocalClients> local;
};

// A peer that waits by the test's event loop, which the listener shares.
struct Peer
{
    static constexpr int waitMs = 5000;

    bool connectTo(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::ConnectedState; }, waitMs);
    }
    void send(qint8 code, quint8 number, const QByteArray& content)
    {
        socket.write(packet32::frame(packet32(code, number, content)));
    }
    bool isClosed()
    {
        return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::UnconnectedState; }, waitMs);
    }

    // The first frame of what has arrived; code 0 when none is whole.
    packet32 firstFrame()
    {
        FrameCutter frames(64 * 1024);
        frames.append(socket.readAll());
        QByteArray body;
        packet32 packet;
        if (frames.next(&body) == FrameCutter::Step::Frame)
            packet32::readBody(body, &packet, 64 * 1024);
        return packet;
    }

    QTcpSocket socket;
};

HostOptions options()
{
    HostOptions options;
    options.freeLoginFailures = 0;
    options.firstLoginDelayMs = 50;
    return options;
}
} // namespace

// The listener's connections without a host: nothing but a login is read before the login, a login waits for
// its address's turn, and a client that leaves its answers unread is closed.
class testLocalClients : public QObject
{
    Q_OBJECT
private slots:
    // Frames before the login are dropped unanswered; a complete login is handed on, and the contents after it.
    void loginComesFirst()
    {
        ListenerRig rig(options());
        Peer peer;
        QVERIFY(peer.connectTo(rig.listen()));
        peer.send(Enums::RC_GetTree, 1, "early");
        peer.send(Enums::RC_Login, 1, goodLogin);
        peer.send(Enums::RC_GetRecord, 2, "late");
        QTRY_COMPARE(rig.handled, QList<QByteArray> { "late" });
        QCOMPARE(rig.judged, QStringList { "u" });
        QCOMPARE(rig.table.size(), 1);
        // The receipt of the request, and the goodbye that ends the client.
        QVERIFY(QTest::qWaitFor([&] { return peer.socket.bytesAvailable() > 0; }, Peer::waitMs));
        const packet32 receipt = peer.firstFrame();
        QCOMPARE(int(receipt.rcode), int(Enums::RC_Received));
        QCOMPARE(receipt.content, QByteArray::number(int(Enums::RC_GetRecord)));
        peer.send(Enums::RC_ClientGoodbye, 3, QByteArray());
        QTRY_COMPARE(rig.removed.size(), 1);
        QVERIFY(peer.isClosed());
    }

    // A login of too few fields, or one past a login's size, closes the connection unjudged.
    void badLoginsClose_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("four fields") << QByteArray("u:k:PC\\bob:0");
        QTest::newRow("past a login's size") << QByteArray(int(HostOptions::defaultMaxLoginContent) + 1, ':');
    }

    void badLoginsClose()
    {
        QFETCH(QByteArray, content);
        ListenerRig rig(options());
        Peer peer;
        QVERIFY(peer.connectTo(rig.listen()));
        peer.send(Enums::RC_Login, 1, content);
        QVERIFY(peer.isClosed());
        QVERIFY(rig.judged.isEmpty());
        QVERIFY(rig.table.isEmpty());
    }

    // After a wrong key its address's next login waits its turn, with the frames after it; then both are taken.
    void loginWaitsForItsAddress()
    {
        ListenerRig rig(options());
        rig.frozenAt = rig.clock.elapsed();
        rig.logins->refuse(QStringLiteral("127.0.0.1"), QString(), QString());
        Peer peer;
        QVERIFY(peer.connectTo(rig.listen()));
        peer.send(Enums::RC_Login, 1, goodLogin);
        peer.send(Enums::RC_GetRecord, 2, "after");
        QTRY_COMPARE(rig.logins->heldCount(), 1);
        QVERIFY(rig.judged.isEmpty());
        QVERIFY(rig.handled.isEmpty());
        rig.frozenAt += options().firstLoginDelayMs;
        QTRY_COMPARE(rig.judged.size(), 1);
        QTRY_COMPARE(rig.handled, QList<QByteArray> { "after" });
    }

    // A wrong key is answered with the refusal, counted against its address, and the connection closed.
    void refusalCloses()
    {
        ListenerRig rig(options());
        rig.isKeyRight = false;
        Peer peer;
        QVERIFY(peer.connectTo(rig.listen()));
        peer.send(Enums::RC_Login, 1, goodLogin);
        QVERIFY(peer.isClosed());
        QCOMPARE(int(peer.firstFrame().rcode), int(Enums::RC_LoginRefused));
        QCOMPARE(rig.logins->gate().failuresOf(QStringLiteral("127.0.0.1")), 1);
        QVERIFY(rig.table.isEmpty());
    }

    // A client whose answers pile up unread is closed at its next answer, or once it has stalled for the stall
    // time; a receipt still goes.
    void nonReaderIsClosed_data()
    {
        QTest::addColumn<bool>("isAnswerSent");
        QTest::newRow("at the next answer") << true;
        QTest::newRow("after the stall time") << false;
    }

    void nonReaderIsClosed()
    {
        QFETCH(bool, isAnswerSent);
        HostOptions small = options();
        small.maxUnsentBytes = 64 * 1024;
        small.unsentStallMs = 100;
        ListenerRig rig(small);
        Peer peer;
        peer.socket.setReadBufferSize(16 * 1024);
        QVERIFY(peer.connectTo(rig.listen()));
        peer.send(Enums::RC_Login, 1, goodLogin);
        QTRY_COMPARE(rig.table.size(), 1);
        Client* client = rig.table.values().first();
        // More than the system's buffers on loopback take, and no smaller when framed.
        QByteArray noise(16 * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / int(sizeof(quint32)));
        rig.local->deliver(client, Enums::RC_GetFile, 2, noise);
        QVERIFY(client->bytesToWrite() > small.maxUnsentBytes);
        rig.local->deliver(client, Enums::RC_Received, 0, packet32::compressContent("3"));
        QVERIFY(rig.removed.isEmpty());
        if (isAnswerSent) {
            rig.local->deliver(client, Enums::RC_GetRecord, 3, packet32::compressContent("{}"));
            QCOMPARE(rig.removed.size(), 1);
        }
        QTRY_COMPARE(rig.removed.size(), 1);
        QCOMPARE(rig.monitor, QStringList { QStringLiteral("Client closed: it does not read its answers") });
    }
};

QTEST_GUILESS_MAIN(testLocalClients)
#include "testLocalClients.moc"
