#include "bookstore/enums.h"
#include "sharing/frame/request.h"
#include "sharing/hostcontents.h"
#include "sharing/hostlogins.h"
#include "sharing/hostoptions.h"
#include "sharing/midclient.h"
#include "sharing/relayclients.h"
#include "tests/support/cheapproofs.h"
#include <QtTest>
#include <memory>

namespace {
const QByteArray goodLogin = "u:k:PC\\bob:0:1.0.4:1";
const QString key = QStringLiteral("[10.0.0.9]:4711");

// A frame for a client, as the relay sees it.
struct ToClient
{
    int inner;
    QString key;
    QByteArray content;
};

// The relay clients of a host without the host: the book's key is "k", every frame for a client is recorded, and
// every request the contents hand out is held until the test ends it.
struct RelayRig
{
    explicit RelayRig(const HostOptions& options)
    {
        clock.start();
        const auto now = [this] { return clock.elapsed(); };
        const auto never = [] { return false; };
        const auto quiet = [](const QString&) {};
        HostLogins::Hooks loginHooks;
        loginHooks.clock = now;
        loginHooks.isStopped = never;
        loginHooks.closeWaiting = [](Client*) {};
        loginHooks.judgeLocal = [](Client*, const packet32&) {};
        loginHooks.judgeRelay
            = [this](const QString& relayKey, const packet32& packet) { relay->judgeHeld(relayKey, packet); };
        loginHooks.writeRefusals = [](const QVector<Logger::Row>&) {};
        loginHooks.trace = quiet;
        logins = std::make_unique<HostLogins>(options, loginHooks);
        HostContents::Hooks contentHooks;
        contentHooks.clock = now;
        contentHooks.isStopped = never;
        contentHooks.isClient = [this](const QString& clientKey) { return relay->contains(clientKey); };
        contentHooks.setInflating = [this](const QString& clientKey, bool isInflating) {
            if (MidClient* client = relay->client(clientKey))
                client->isInflating = isInflating;
        };
        contentHooks.handle = [this](const QString& clientKey, const packet32& packet, const QByteArray& id) {
            MidClient* client = relay->client(clientKey);
            return client && relay->handle(client, packet, id);
        };
        contentHooks.closeOverBudget
            = [this](const QString& clientKey, const QString&) { relay->remove(clientKey, true, true); };
        contentHooks.closeOverLimit = [](const QString&, const packet32&) {};
        contentHooks.resume = [this](const QString& clientKey) {
            if (MidClient* client = relay->client(clientKey))
                relay->drain(client);
        };
        contentHooks.run = [this](Request* request) { running.emplace_back(request); };
        contentHooks.trace = quiet;
        contents = std::make_unique<HostContents>(options, contentHooks);
        RelayClients::Hooks hooks;
        hooks.isKey = [](const QString& password) { return password == QLatin1String("k"); };
        hooks.relayIp = [] { return QStringLiteral("10.0.0.1"); };
        hooks.toClient = [this](qint8 inner, const QString& clientKey, const QByteArray& content) {
            sent << ToClient { inner, clientKey, content };
        };
        hooks.entered = [this](MidClient* client) {
            entered << QStringList { client->login, client->host, client->user, client->version }.join(
                QLatin1Char('|'));
        };
        hooks.left = [this](MidClient* client, bool informMiddler, bool removed) {
            QVERIFY(!relay->contains(client->clientKey));
            left << QStringLiteral("%1 %2 %3").arg(client->clientKey).arg(informMiddler).arg(removed);
        };
        hooks.closeOverBudget = [this](const QString& clientKey, const QString&) {
            overBudget << clientKey;
            relay->remove(clientKey, true, true);
        };
        hooks.trace = quiet;
        relay = std::make_unique<RelayClients>(options, logins.get(), contents.get(), hooks);
    }

    void login(const QByteArray& content, const QString& clientKey = key)
    {
        relay->takeNewFrame(packet32(Enums::RC_MidFromClient, Enums::RC_Login, 0, clientKey, content));
    }
    void frame(qint8 inner, quint8 number, const QByteArray& content, const QString& clientKey = key)
    {
        relay->takeFrame(packet32(Enums::RC_MidFromClient, inner, number, clientKey, QByteArray()),
            packet32::compressContent(content));
    }
    // The contents of the frames for the client of that inner code.
    QList<QByteArray> sentOf(int inner) const
    {
        QList<QByteArray> found;
        for (const ToClient& one : sent)
            if (one.inner == inner)
                found << one.content;
        return found;
    }
    // Ends the request that has run longest.
    void endOne()
    {
        std::unique_ptr<Request> request = std::move(running.front());
        running.erase(running.begin());
        contents->endRequest(request->clientKey, request->packet.content.size());
    }

    QElapsedTimer clock;
    QList<ToClient> sent;
    QStringList entered;
    QStringList left;
    QStringList overBudget;
    std::vector<std::unique_ptr<Request>> running;
    std::unique_ptr<HostLogins> logins;
    std::unique_ptr<HostContents> contents;
    std::unique_ptr<RelayClients> relay;
};

HostOptions options()
{
    HostOptions options;
    options.pauseMs = 0;
    options.freeLoginFailures = 0;
    options.firstLoginDelayMs = 50;
    options.maxRelayKeyRefusals = 2;
    options.maxRequestsPerClient = 2;
    return options;
}
} // namespace

// The clients through the relay without a host: their logins, their requests receipted and queued, their
// leaving, the keys closed after too many refusals, and the frames that wait while a client has its most
// requests in flight.
class testRelayClients : public QObject
{
    Q_OBJECT
    // Hosts, clients and relays of this process derive book proofs by the dozen.
    CheapProofs cheapProofs;
private slots:
    // Only a login of kind 1 names the user after the computer; one of five fields is of kind 1.
    void loginNamesTheClient_data()
    {
        QTest::addColumn<QByteArray>("login");
        QTest::addColumn<QString>("entered");
        QTest::newRow("kind 1") << goodLogin << QStringLiteral("u|PC|bob|1.0.4");
        QTest::newRow("five fields") << QByteArray("u:k:PC\\bob:0:1.0.4") << QStringLiteral("u|PC|bob|1.0.4");
        QTest::newRow("kind 4") << QByteArray("u:k:PC\\bob:0:1.0.4:4") << QStringLiteral("u|PC\\bob||1.0.4");
        QTest::newRow("kind 1 without a backslash") << QByteArray("u:k:PC:0:1.0.4:1") << QStringLiteral("u|||1.0.4");
    }

    void loginNamesTheClient()
    {
        QFETCH(QByteArray, login);
        QFETCH(QString, entered);
        RelayRig rig(options());
        rig.login(login);
        QCOMPARE(rig.entered, QStringList { entered });
        QVERIFY(rig.relay->contains(key));
    }

    // Frames of a key not logged in are ignored, as is a login of too few fields; a logged-in client's request is
    // receipted with its outer code and queued; a second login removes it, a goodbye lets it leave.
    void requestsAndLeaving()
    {
        RelayRig rig(options());
        rig.frame(Enums::RC_GetRecord, 1, "before");
        rig.login("u:k:PC\\bob:0");
        QVERIFY(rig.entered.isEmpty());
        QVERIFY(rig.sent.isEmpty());
        rig.login(goodLogin);
        rig.frame(Enums::RC_GetRecord, 2, "{}");
        QCOMPARE(rig.sentOf(Enums::RC_Received), QList<QByteArray> { "107" });
        QTRY_COMPARE(int(rig.running.size()), 1);
        QCOMPARE(rig.running.front()->clientKey, key);
        QCOMPARE(int(rig.running.front()->packet.rcode2), int(Enums::RC_GetRecord));
        rig.endOne();
        rig.frame(Enums::RC_Login, 3, goodLogin);
        QCOMPARE(rig.left, QStringList { key + QStringLiteral(" 1 1") });
        QVERIFY(!rig.relay->contains(key));
        rig.login(goodLogin);
        QCOMPARE(rig.entered.size(), 2);
        rig.frame(Enums::RC_ClientGoodbye, 0, QByteArray());
        QCOMPARE(rig.left.last(), key + QStringLiteral(" 1 0"));
        QVERIFY(rig.relay->table().isEmpty());
        // A key that has left is removed once.
        rig.relay->remove(key, true, true);
        QCOMPARE(rig.left.size(), 2);
    }

    // Each wrong key is refused; after the most refusals the key is not heard any more, even with the right key,
    // until the relay says it has gone.
    void refusedKeyIsClosed()
    {
        RelayRig rig(options());
        rig.login("u:wrong:PC\\bob:0:1.0.4:1");
        QCOMPARE(rig.sentOf(Enums::RC_LoginRefused).size(), 1);
        // The next attempt of the source waits its turn.
        rig.login("u:wrong:PC\\bob:0:1.0.4:1");
        QCOMPARE(rig.logins->heldCount(), 1);
        QTRY_COMPARE(rig.sentOf(Enums::RC_LoginRefused).size(), 2);
        QTRY_COMPARE(rig.logins->heldCount(), 0);
        rig.login(goodLogin);
        QVERIFY(rig.entered.isEmpty());
        QCOMPARE(rig.logins->heldCount(), 0);
        rig.relay->takeNewFrame(packet32(Enums::RC_ClientGoodbye, Enums::RC_ClientGoodbye, 0, key, QByteArray()));
        rig.login(goodLogin);
        QTRY_COMPARE(rig.entered.size(), 1);
        QCOMPARE(rig.sentOf(Enums::RC_LoginRefused).size(), 2);
    }

    // While the client has its most requests in flight its frames wait, in order, and go on as requests end; one
    // that piles up more is closed.
    void framesWaitWhileBusy()
    {
        RelayRig rig(options());
        rig.login(goodLogin);
        for (int number = 1; number <= 4; ++number)
            rig.frame(Enums::RC_GetRecord, quint8(number), QByteArray::number(number));
        QTRY_COMPARE(int(rig.running.size()), 2);
        MidClient* client = rig.relay->client(key);
        QCOMPARE(client->backlog.size(), 2);
        QCOMPARE(rig.sentOf(Enums::RC_Received).size(), 2);
        rig.endOne();
        QCOMPARE(client->backlog.size(), 1);
        QTRY_COMPARE(int(rig.running.size()), 2);
        QCOMPARE(rig.running.back()->packet.content, QByteArray("3"));
        rig.frame(Enums::RC_GetRecord, 5, "5");
        QCOMPARE(client->backlog.size(), 2);
        QVERIFY(rig.overBudget.isEmpty());
        rig.frame(Enums::RC_GetRecord, 6, "6");
        QCOMPARE(rig.overBudget, QStringList { key });
        QVERIFY(!rig.relay->contains(key));
    }
};

QTEST_GUILESS_MAIN(testRelayClients)
#include "testRelayClients.moc"
