#include "bookstore/enums.h"
#include "sharing/client.h"
#include "sharing/hostlogins.h"
#include "sharing/hostoptions.h"
#include <QElapsedTimer>
#include <QtTest>
#include <memory>

namespace {
// The host's side of the logins, as a host would answer: a closed connection waits no more.
struct LoginsRig
{
    explicit LoginsRig(const HostOptions& options)
    {
        clock.start();
        HostLogins::Hooks hooks;
        hooks.clock = [this] { return clock.elapsed(); };
        hooks.isStopped = [] { return false; };
        hooks.closeWaiting = [this](Client* client) {
            closed << client->key;
            logins->release(client);
        };
        hooks.judgeLocal = [this](Client* client, const packet32&) {
            judged << client->key;
            logins->release(client);
        };
        hooks.judgeRelay = [this](const QString& key, const packet32&) { judged << key; };
        hooks.writeRefusals = [this](const QVector<Logger::Row>& written) { rows << written; };
        hooks.trace = [](const QString&) {};
        logins = std::make_unique<HostLogins>(options, hooks);
    }

    // A connection from the source that waits for its login.
    Client* connect(const QString& key, const QString& source)
    {
        auto* client = new Client(&connections, 1024);
        client->key = key;
        client->source = source;
        logins->admit(client);
        return client;
    }

    QObject connections;
    QElapsedTimer clock;
    QStringList closed;
    QStringList judged;
    QList<QVector<Logger::Row>> rows;
    std::unique_ptr<HostLogins> logins;
};

HostOptions options()
{
    HostOptions options;
    options.maxPendingLogins = 3;
    options.maxPendingLoginsPerAddress = 2;
    options.freeLoginFailures = 1;
    options.firstLoginDelayMs = 40;
    options.maxLoginDelayMs = 60000;
    return options;
}

const packet32 login(Enums::RC_Login, 0, QByteArray("u:k:PC\\bob:0:1.0.4:1"));
} // namespace

// The logins of a book host without the host: the connections that wait for theirs, the attempts the gate holds
// back, and the refusal rows.
class testHostLogins : public QObject
{
    Q_OBJECT
private slots:
    // A source at its most waiting connections closes its own oldest; with every place taken, the source that has
    // the most gives way with its oldest.
    void waitingConnectionsMakeRoom()
    {
        LoginsRig rig(options());
        rig.connect("a1", "A");
        rig.connect("a2", "A");
        rig.connect("a3", "A");
        QCOMPARE(rig.closed, QStringList { "a1" });
        Client* b1 = rig.connect("b1", "B");
        QCOMPARE(rig.logins->waitingConnections().size(), 3);
        rig.connect("c1", "C");
        QCOMPARE(rig.closed, QStringList({ "a1", "a2" }));
        QVERIFY(rig.logins->isWaiting(b1));
        rig.logins->release(b1);
        QVERIFY(!rig.logins->isWaiting(b1));
        rig.connect("d1", "D");
        QCOMPARE(rig.closed.size(), 2);
    }

    // A connection that does not log in within the login time is closed; one that did stays.
    void loginTimeCloses()
    {
        HostOptions quick = options();
        quick.loginTimeoutMs = 30;
        LoginsRig rig(quick);
        rig.connect("slow", "A");
        Client* fast = rig.connect("fast", "B");
        rig.logins->release(fast);
        // Admitted after the others: once it is closed, their times are up too.
        rig.connect("late", "C");
        QTRY_COMPARE(rig.closed, QStringList({ "slow", "late" }));
    }

    // Past its free failures a source's attempts wait for its slot, local and through the relay alike, while
    // other sources go on at once; a connection closed meanwhile is never judged.
    void guessingWaitsForItsSlot()
    {
        LoginsRig rig(options());
        rig.logins->refuse("A", "[W] PC", "u");
        QVERIFY(!rig.logins->mustWait("A"));
        rig.logins->refuse("A", "[W] PC", "u");
        QVERIFY(rig.logins->mustWait("A"));
        QVERIFY(!rig.logins->mustWait("B"));
        Client* held = rig.connect("a1", "A");
        held->isLoginHeld = true;
        rig.logins->hold("A", held, QString(), login);
        Client* gone = rig.connect("a2", "A");
        gone->isLoginHeld = true;
        rig.logins->hold("A", gone, QString(), login);
        for (int i = 0; i < 2; ++i)
            rig.logins->refuse("K", QString(), QString());
        rig.logins->hold("K", nullptr, "k1", login);
        QVERIFY2(rig.logins->mustWait("A"), "a source with attempts held let a newcomer pass");
        QCOMPARE(rig.logins->heldCount(), 3);
        rig.logins->release(gone);
        QCOMPARE(rig.logins->heldCount(), 2);
        QVERIFY(rig.judged.isEmpty());
        QTRY_COMPARE(rig.judged.size(), 2);
        rig.judged.sort();
        QCOMPARE(rig.judged, QStringList({ "a1", "k1" }));
        QVERIFY(!held->isLoginHeld);
        QCOMPARE(rig.logins->heldCount(), 0);
        rig.logins->accept("A");
        QVERIFY(!rig.logins->mustWait("A"));
    }

    // A relay client's held attempts are bounded per source and in all; a key that has gone is forgotten, and
    // a stop drops them all.
    void heldRelayAttemptsAreBounded()
    {
        HostOptions slow = options();
        slow.freeLoginFailures = 0;
        slow.firstLoginDelayMs = 60000;
        LoginsRig rig(slow);
        for (const char* source : { "R", "S" })
            rig.logins->refuse(source, QString(), QString());
        for (const char* key : { "r1", "r2", "r3" })
            rig.logins->hold("R", nullptr, key, login);
        QCOMPARE(rig.logins->heldCount(), 2);
        rig.logins->hold("S", nullptr, "s1", login);
        rig.logins->hold("S", nullptr, "s2", login);
        QCOMPARE(rig.logins->heldCount(), 3);
        rig.logins->forgetRelayKey("r3");
        QCOMPARE(rig.logins->heldCount(), 2);
        rig.logins->stop();
        QCOMPARE(rig.logins->heldCount(), 0);
        QVERIFY(rig.judged.isEmpty());
    }

    // The refusals of an interval make one row per source with its count and its latest names; sources past the
    // table share one row.
    void refusalRows()
    {
        HostOptions few = options();
        few.maxGuessingAddresses = 2;
        few.refusalRowMs = 20;
        LoginsRig rig(few);
        rig.logins->refuse("A", "[W] PC", "u");
        rig.logins->refuse("A", "[L] box", "v");
        rig.logins->refuse("B", "[A] phone", "w");
        rig.logins->refuse("C", "[M] mac", "x");
        rig.logins->refuse("D", "[M] mac", "y");
        rig.logins->start();
        QTRY_VERIFY(!rig.rows.isEmpty());
        QMap<QString, Logger::Row> byAddress;
        for (const Logger::Row& row : rig.rows.first())
            byAddress.insert(row.address, row);
        QCOMPARE(byAddress.keys(), QStringList({ "*", "A", "B" }));
        QCOMPARE(byAddress.value("A").count, 2);
        QCOMPARE(byAddress.value("A").device, QStringLiteral("[L] box"));
        QCOMPARE(byAddress.value("A").user, QStringLiteral("v"));
        QCOMPARE(byAddress.value("B").count, 1);
        QCOMPARE(byAddress.value("*").count, 2);
        // The next interval starts empty.
        QTRY_VERIFY(rig.rows.size() > 1);
        QVERIFY(rig.rows.last().isEmpty());
    }
};

QTEST_GUILESS_MAIN(testHostLogins)
#include "testHostLogins.moc"
