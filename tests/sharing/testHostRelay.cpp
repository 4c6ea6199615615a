#include "sharing/frame/bookproof.h"
#include "tests/support/cheapproofs.h"
#include "tests/support/framepeer.h"
#include "tests/support/hostrig.h"
#include "tests/support/relayrig.h"
#include "tests/support/tempbook.h"
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QtTest>

namespace {
const QString bookName = QStringLiteral("Net");
constexpr int heartbeatMs = 100;
constexpr int relayLossMs = 300;
constexpr int searchMs = 1500;
constexpr int waitMs = 10000;

QByteArray loginText(const QString& key = QString::fromLatin1(HostBook::key))
{
    return FramePeer::loginText(key);
}
} // namespace

// A relay played by the test: it takes the host's connections one at a time and answers as each case needs.
class ScriptedRelay : public QTcpServer
{
public:
    ScriptedRelay() { listen(QHostAddress::LocalHost); }

    // The host's next connection, as a peer of the test.
    bool accept(FramePeer& peer)
    {
        if (descriptors.isEmpty() && !waitForNewConnection(waitMs))
            return false;
        return !descriptors.isEmpty() && peer.socket.setSocketDescriptor(descriptors.takeFirst());
    }

protected:
    void incomingConnection(qintptr descriptor) override { descriptors << descriptor; }

private:
    QList<qintptr> descriptors;
};

// A book host and our relay on 127.0.0.1: the search, the registration and the move to the book's relay port,
// the heartbeat and a lost relay, and clients that log in and send requests through the relay.
class testHostRelay : public QObject
{
    Q_OBJECT
    // Hosts, clients and relays of this process derive book proofs by the dozen.
    CheapProofs cheapProofs;

private:
    TempFolder program;

    HostOptions relayOptions(quint16 relayPort) const
    {
        HostOptions options = HostBook::fastOptions();
        options.relays = RelayRoute(QStringList { QStringLiteral("127.0.0.1") }, {}, relayPort);
        options.searchMs = searchMs;
        options.heartbeatMs = heartbeatMs;
        options.relayLossMs = relayLossMs;
        options.localAddresses = [] {
            return QList<QHostAddress> { QHostAddress(QStringLiteral("192.168.1.5")),
                QHostAddress(QStringLiteral("10.0.0.2")), QHostAddress::LocalHost };
        };
        return options;
    }

    // The latest row of the book's activity log; empty while there is none or the log is being written.
    QString lastActivity() const
    {
        const QStringList rows = HostBook::activity(program.path(), bookName);
        return rows.value(rows.size() - 1);
    }

    bool isConnected(HostRig& rig)
    {
        return QTest::qWaitFor([&] { return rig.snapshot().status == Enums::TS_Connected; }, waitMs);
    }

    // The relay's lookup answer for the book, as a client that knows its key asks.
    static packet32 lookup(quint16 relayPort)
    {
        return FramePeer::lookUp(relayPort, bookName, QString::fromLatin1(HostBook::key));
    }
    static quint16 bookPortOf(const packet32& lookupAnswer) { return FramePeer::bookPortOf(lookupAnswer); }

    // Options for a scripted relay that does not answer the heartbeat: the registration lasts the whole case.
    HostOptions scriptedRelayOptions(quint16 relayPort) const
    {
        HostOptions options = relayOptions(relayPort);
        options.heartbeatMs = waitMs;
        options.relayLossMs = 6 * waitMs;
        return options;
    }

    // The host's next connection to the scripted relay on `peer`, its probe accepted; false when its
    // registration did not come.
    static bool awaitRegistration(ScriptedRelay& relay, FramePeer& peer)
    {
        packet32 frame;
        if (!relay.accept(peer) || !peer.nextAnswer(Enums::RC_MidProbe, &frame))
            return false;
        peer.send(packet32(Enums::RC_MidProbe, 0, 0, QString(), "1"));
        return peer.nextAnswer(Enums::RC_MidRegister, &frame);
    }

    // The host registered with the scripted relay on `peer`; false when it did not get so far.
    bool registerWith(ScriptedRelay& relay, FramePeer& peer, HostRig& rig)
    {
        if (!awaitRegistration(relay, peer))
            return false;
        peer.send(packet32(Enums::RC_MidRegister, 0, 0, QString(), "{}"));
        return isConnected(rig);
    }

    // The frames the host sends to relay clients within `ms`, in order, as "key inner-code".
    static QStringList clientFramesWithin(FramePeer& relay, int ms)
    {
        QStringList frames;
        QElapsedTimer clock;
        clock.start();
        packet32 frame;
        while (relay.next(&frame, int(qMax<qint64>(1, ms - clock.elapsed())))) {
            if (frame.rcode == Enums::RC_MidToClient)
                frames << QStringLiteral("%1 %2").arg(frame.text).arg(frame.rcode2);
        }
        return frames;
    }

    // The next frame to a relay client as "key inner-code", or empty when none came within `ms`.
    static QString nextClientFrame(FramePeer& relay, int ms = waitMs)
    {
        packet32 frame;
        if (!relay.nextAnswer(Enums::RC_MidToClient, &frame, FramePeer::anyNumber, ms))
            return QString();
        return QStringLiteral("%1 %2").arg(frame.text).arg(frame.rcode2);
    }

    static void sendLogin(FramePeer& relay, const QString& key, const QByteArray& login)
    {
        relay.send(packet32(Enums::RC_MidFromClient, Enums::RC_Login, 1, key, login));
    }

    // The frames to a relay client that refuse and accept its login, as nextClientFrame gives them.
    static QString refusalTo(const QString& key)
    {
        return key + QStringLiteral(" %1").arg(int(Enums::RC_LoginRefused));
    }
    static QString replyTo(const QString& key) { return key + QStringLiteral(" %1").arg(int(Enums::RC_Login)); }

    // Options for a scripted relay whose host answers `freeFailures` wrong keys of a source at once and each
    // further one after `delayMs`.
    HostOptions gateOptions(quint16 relayPort, int freeFailures, int delayMs) const
    {
        HostOptions options = scriptedRelayOptions(relayPort);
        options.freeLoginFailures = freeFailures;
        options.firstLoginDelayMs = delayMs;
        options.maxLoginDelayMs = delayMs;
        return options;
    }

    // A client through the relay, logged in; false when the login reply did not come.
    bool logIn(FramePeer& client, quint16 relayPort, const QByteArray& login = loginText())
    {
        return client.logInThroughRelay(relayPort, bookName, QString::fromLatin1(HostBook::key), login);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(program.isValid());
        HostBook::useProgramFolder(program.path());
    }

    void init() { QVERIFY(HostBook::remake(program.path(), bookName)); }

    void registrationAndLookup()
    {
        RelayRig relay;
        QVERIFY(relay.start());
        HostRig rig(HostBook::properties(bookName), relayOptions(relay.port()));
        const quint16 lanPort = rig.serve();
        QVERIFY(lanPort != 0);
        QVERIFY2(isConnected(rig), "the host registers with the relay");
        QTRY_VERIFY(rig.monitor.contains(QStringLiteral("Connected to host server")));

        const packet32 info = lookup(relay.port());
        QCOMPARE(int(info.rcode), int(Enums::RC_MidServerInfo));
        const QJsonObject server = FramePeer::jsonOf(info.content);
        QCOMPARE(server.value("LP").toString(), QString::number(lanPort));
        QCOMPARE(
            QByteArray::fromBase64(server.value("L4").toString().toLatin1()), QByteArray::fromHex("c0a801050a000002"));
        QCOMPARE(QSettings(BookFolder::settingsPath(HostBook::folder(program.path(), bookName)), QSettings::IniFormat)
                     .value(BookFolder::PropertyKey::LMI)
                     .toInt(),
            1);

        // The relay never learns the book's key, with which clients log in.
        const QString log = relay.log().join(QLatin1Char('\n'));
        QVERIFY(!log.contains(QString::fromLatin1(HostBook::key)));
        QVERIFY(!log.contains(bookName));

        // The heartbeat keeps the registration.
        QTest::qWait(relayLossMs + 3 * heartbeatMs);
        QCOMPARE(rig.snapshot().status, Enums::TS_Connected);
    }

    void relayedLoginAndRequest()
    {
        RelayRig relay;
        QVERIFY(relay.start());
        HostRig rig(HostBook::properties(bookName), relayOptions(relay.port()));
        QVERIFY(rig.serve() != 0);
        QVERIFY(isConnected(rig));

        FramePeer client;
        QVERIFY(logIn(client, relay.port()));
        QTRY_COMPARE(rig.snapshot().midClients.size(), 1);
        const HostClientInfo info = rig.snapshot().midClients.first();
        QCOMPARE(info.host, QStringLiteral("PC"));
        QCOMPARE(info.user, QStringLiteral("bob"));
        QTRY_COMPARE(rig.enters, 1);
        QTRY_VERIFY(
            HostBook::activity(program.path(), bookName).value(0).startsWith(QStringLiteral("2|[W] PC|u|127.0.0.1:")));

        client.request(Enums::RC_GetTree, 5, "false");
        packet32 receipt;
        QVERIFY(client.next(&receipt));
        QCOMPARE(int(receipt.rcode), int(Enums::RC_MidToClient));
        QCOMPARE(int(receipt.rcode2), int(Enums::RC_Received));
        QCOMPARE(receipt.content, QByteArray("107"));
        packet32 answer;
        QVERIFY(client.nextAnswer(Enums::RC_GetTree, &answer));
        QCOMPARE(answer.clientPN, quint8(5));
        QVERIFY2(answer.content.contains("Record 1"), answer.content.constData());

        // The client's connection closing reaches the host as its goodbye.
        client.socket.disconnectFromHost();
        QTRY_COMPARE(rig.snapshot().midClients.size(), 0);
        QTRY_COMPARE(rig.exits, 1);
        QTRY_VERIFY(lastActivity().startsWith(QStringLiteral("1000|")));
    }

    void relayedLoginRefused()
    {
        RelayRig relay;
        QVERIFY(relay.start());
        HostRig rig(HostBook::properties(bookName), relayOptions(relay.port()));
        QVERIFY(rig.serve() != 0);
        QVERIFY(isConnected(rig));
        FramePeer client;
        QVERIFY(!logIn(client, relay.port(), loginText(QStringLiteral("wrong"))));
        packet32 error;
        QVERIFY2(client.next(&error) && error.rcode == Enums::RC_MidError, "the client's wait ends");
        QCOMPARE(rig.snapshot().midClients.size(), 0);
        // Refusals are written per source and interval, at the latest when the host stops.
        QVERIFY(rig.stop());
        QTRY_VERIFY(lastActivity().startsWith(QStringLiteral("1001|[W] PC|u|relay 127.0.0.1")));
    }

    // A key that has not logged in through the relay is read within a login's size: its login declaring
    // 200 MiB is dropped without the host setting that memory aside, and its next login is served.
    void relayedContentBeforeTheLoginIsBounded()
    {
        RelayRig relay;
        QVERIFY(relay.start());
        HostRig rig(HostBook::properties(bookName), relayOptions(relay.port()));
        QVERIFY(rig.serve() != 0);
        QVERIFY(isConnected(rig));
        FramePeer client;
        client.isThroughRelay = true;
        QVERIFY(client.connectTo(bookPortOf(lookup(relay.port()))));
        QByteArray huge(4, '\0');
        qToBigEndian(200u * 1024u * 1024u, huge.data());
        client.sendRaw(packet32::frameOfCompressed(
            Enums::RC_MidFromClient, Enums::RC_Login, 1, QString(), huge + qCompress(loginText(), 9).mid(4)));
        client.request(Enums::RC_Login, 2, loginText());
        packet32 reply;
        QVERIFY(client.nextAnswer(Enums::RC_Login, &reply));
        QTRY_COMPARE(rig.snapshot().midClients.size(), 1);
        client.request(Enums::RC_GetTree, 3, "false");
        packet32 answer;
        QVERIFY2(client.nextAnswer(Enums::RC_GetTree, &answer), "the client that logged in second was not served");
        QCOMPARE(rig.exits, 0);
    }

    void refusingRelayStopsTheHost()
    {
        RelayRig relay;
        RelayOptions options = relay.quickOptions();
        // Names as long as the book's are refused.
        options.maxNameBytes = 1;
        QVERIFY(relay.start(options));
        HostRig rig(HostBook::properties(bookName), relayOptions(relay.port()));
        QVERIFY(rig.serve() != 0);
        QTRY_VERIFY_WITH_TIMEOUT(
            rig.monitor.contains(QStringLiteral("Connect to host server failed: Access denied")), waitMs);
        QCOMPARE(rig.snapshot().status, Enums::TS_Stopped);
        QVERIFY(rig.monitor.contains(QStringLiteral("Connection attempt")));
        // No retry follows.
        QTest::qWait(3 * heartbeatMs);
        QCOMPARE(relay.counts().books, 0);
        QCOMPARE(rig.snapshot().status, Enums::TS_Stopped);
    }

    void relayLossAndSearchAgain()
    {
        auto relay = std::make_unique<RelayRig>();
        QVERIFY(relay->start());
        const quint16 relayPort = relay->port();
        HostRig rig(HostBook::properties(bookName), relayOptions(relayPort));
        QVERIFY(rig.serve() != 0);
        QVERIFY(isConnected(rig));
        relay.reset();
        QTRY_COMPARE_WITH_TIMEOUT(rig.snapshot().status, Enums::TS_AutoConnect, waitMs);
        QTRY_VERIFY(rig.monitor.contains(QStringLiteral("Connection with host lost. Start autoconnect")));

        // The relay comes back on its port: a heartbeat's search finds it.
        relay = std::make_unique<RelayRig>();
        RelayOptions options = relay->quickOptions();
        options.port = relayPort;
        QVERIFY(relay->start(options));
        QVERIFY(isConnected(rig));
        QTRY_VERIFY(rig.monitor.contains(QStringLiteral("Connection with host restored")));
        QCOMPARE(lookup(relayPort).rcode, qint8(Enums::RC_MidServerInfo));
    }

    void unreachableRelay()
    {
        // A port where nothing listens.
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        }
        HostOptions options = relayOptions(port);
        options.searchMs = 200;
        HostRig rig(HostBook::properties(bookName), options);
        QVERIFY(rig.serve() != 0);
        QTRY_COMPARE_WITH_TIMEOUT(rig.snapshot().status, Enums::TS_AutoConnect, waitMs);
        QTRY_VERIFY(rig.monitor.contains(QStringLiteral("Connect to host server failed")));
        QVERIFY2(rig.snapshot().lanPort != 0, "the local network is served meanwhile");
    }

    void moveToTheBookPort()
    {
        RelayRig relay;
        RelayOptions options = relay.quickOptions();
        options.isHostPortPerBook = true;
        QVERIFY(relay.start(options));
        HostRig rig(HostBook::properties(bookName), relayOptions(relay.port()));
        QVERIFY(rig.serve() != 0);
        QVERIFY(isConnected(rig));
        QTRY_COMPARE(relay.counts().hosts, 1);
        FramePeer client;
        QVERIFY2(logIn(client, relay.port()), "clients reach the host on its book port");
        QTest::qWait(relayLossMs + 3 * heartbeatMs);
        QCOMPARE(rig.snapshot().status, Enums::TS_Connected);
    }

    void deferringRelayIsTriedAgain()
    {
        const QString proof = QString::fromLatin1(BookProof::of(bookName, QString::fromLatin1(HostBook::key)));
        ScriptedRelay relay;
        HostRig rig(HostBook::properties(bookName), relayOptions(relay.serverPort()));
        QVERIFY(rig.serve() != 0);
        FramePeer first;
        QVERIFY(relay.accept(first));
        packet32 probe;
        QVERIFY(first.nextAnswer(Enums::RC_MidProbe, &probe));
        const quint64 derived = BookProof::derivationCount();
        const QJsonObject probed = FramePeer::jsonOf(probe.content);
        QCOMPARE(probed.value("N").toString(), bookName);
        QVERIFY2(!probed.value("K").toString().isEmpty() && probed.value("K").toString() != HostBook::key,
            "the relay is not told the book's key");
        QVERIFY2(probed.value("K").toString() == proof, "the host proves the key as its clients do");
        first.send(packet32(Enums::RC_MidProbe, 0, 0, QString(), "2"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.snapshot().status, Enums::TS_AutoConnect, waitMs);

        // A heartbeat starts the next search; this time the relay takes the book.
        FramePeer second;
        QVERIFY(relay.accept(second));
        QVERIFY(second.nextAnswer(Enums::RC_MidProbe, &probe));
        QCOMPARE(FramePeer::jsonOf(probe.content).value("K").toString(), proof);
        QVERIFY2(BookProof::derivationCount() == derived, "the host derives its proof once, not at every search");
        second.send(packet32(Enums::RC_MidProbe, 0, 0, QString(), "1"));
        packet32 registration;
        QVERIFY(second.nextAnswer(Enums::RC_MidRegister, &registration));
        QCOMPARE(FramePeer::jsonOf(registration.content).value("V").toString(), QStringLiteral("1.0"));
        second.send(packet32(Enums::RC_MidRegister, 0, 0, QString(), "{}"));
        QVERIFY(isConnected(rig));

        // A second login frame of a known client removes it unanswered.
        const QString key = QStringLiteral("relay-key-1");
        second.send(packet32(Enums::RC_MidFromClient, Enums::RC_Login, 1, key, loginText()));
        packet32 reply;
        QVERIFY(second.nextAnswer(Enums::RC_MidToClient, &reply));
        QCOMPARE(reply.text, key);
        packet32 list;
        QVERIFY(second.nextAnswer(Enums::RC_MidClients, &list));
        QCOMPARE(FramePeer::jsonOf(list.content).value("CI").toString(), key);
        second.send(packet32(Enums::RC_MidFromClient, Enums::RC_Login, 2, key, loginText()));
        QVERIFY(second.nextAnswer(Enums::RC_MidClients, &list));
        QCOMPARE(FramePeer::jsonOf(list.content).value("CI").toString(), QString());
        QTRY_VERIFY(lastActivity().startsWith(QStringLiteral("1003|")));

        // A relay that stops answering the heartbeat is searched again.
        QTRY_COMPARE_WITH_TIMEOUT(rig.snapshot().status, Enums::TS_AutoConnect, waitMs);
    }

    // A busy relay answers the registration of a host that searches again later than a heartbeat: the beats in
    // between start no new search, which would throw the registration away each time, and the host registers.
    void registrationAnsweredAfterHeartbeatsHolds()
    {
        ScriptedRelay relay;
        HostOptions options = relayOptions(relay.serverPort());
        options.searchMs = waitMs;
        // A local request is answered no sooner than three beats after it came: its answer shows them passed.
        options.pauseMs = 3 * heartbeatMs;
        HostRig rig(HostBook::properties(bookName), options);
        const quint16 lanPort = rig.serve();
        QVERIFY(lanPort != 0);
        FramePeer first;
        QVERIFY(relay.accept(first));
        packet32 frame;
        QVERIFY(first.nextAnswer(Enums::RC_MidProbe, &frame));
        first.send(packet32(Enums::RC_MidProbe, 0, 0, QString(), "2"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.snapshot().status, Enums::TS_AutoConnect, waitMs);
        FramePeer second;
        QVERIFY(awaitRegistration(relay, second));

        FramePeer local;
        QVERIFY(local.logIn(lanPort, loginText()));
        local.send(Enums::RC_GetTree, 2, "false");
        QVERIFY(local.nextAnswer(Enums::RC_GetTree, &frame, 2));
        second.send(packet32(Enums::RC_MidRegister, 0, 0, QString(), "{}"));
        QVERIFY(isConnected(rig));
        QTRY_COMPARE(rig.monitor.count(QStringLiteral("Connection with host restored")), 1);
    }

    // A key the relay keeps for one connection may be refused a few times; then the host hears no more from
    // it, while other keys are served.
    void relayKeyRefusedOftenIsClosed()
    {
        ScriptedRelay relay;
        HostOptions options = scriptedRelayOptions(relay.serverPort());
        options.freeLoginFailures = 100;
        options.maxRelayKeyRefusals = 3;
        HostRig rig(HostBook::properties(bookName), options);
        QVERIFY(rig.serve() != 0);
        FramePeer peer;
        QVERIFY(registerWith(relay, peer, rig));
        const QString guesser = QStringLiteral("127.0.0.5#1");
        const QString refused = guesser + QStringLiteral(" %1").arg(int(Enums::RC_LoginRefused));
        for (int i = 0; i < 3; ++i) {
            sendLogin(peer, guesser, loginText(QStringLiteral("guess%1").arg(i)));
            QCOMPARE(nextClientFrame(peer), refused);
        }
        sendLogin(peer, guesser, loginText());
        sendLogin(peer, QStringLiteral("127.0.0.6#2"), loginText());
        QCOMPARE(
            clientFramesWithin(peer, 400), QStringList { QStringLiteral("127.0.0.6#2 %1").arg(int(Enums::RC_Login)) });
        QTRY_COMPARE(rig.snapshot().midClients.size(), 1);
    }

    // Wrong keys through the relay are slowed per address the relay's key names, an IPv6 /64 as one (per relay
    // connection when the key names none); a client of another address is let in meanwhile.
    void relayGuessingIsSlowed_data()
    {
        QTest::addColumn<QString>("guessKey");
        QTest::newRow("address in the key") << QStringLiteral("127.0.0.7:40001#%1");
        QTest::newRow("no address in the key") << QStringLiteral("guest-%1");
        QTest::newRow("addresses of one /64") << QStringLiteral("[fd02::1:%1]:5000#%1");
        QTest::newRow("addresses of one /64, bare") << QStringLiteral("fd02:1:1:1:%1:1:1:1:5000#%1");
        // Ports that would make another IPv6 address of the text if it were not read strictly.
        QTest::newRow("one IPv6 address with chosen ports, bare") << QStringLiteral("fd02::1:ff:200%1#%1");
    }

    void relayGuessingIsSlowed()
    {
        QFETCH(QString, guessKey);
        ScriptedRelay relay;
        HostRig rig(HostBook::properties(bookName), gateOptions(relay.serverPort(), 1, 600));
        QVERIFY(rig.serve() != 0);
        FramePeer peer;
        QVERIFY(registerWith(relay, peer, rig));
        for (int i = 1; i <= 2; ++i) {
            sendLogin(peer, guessKey.arg(i), loginText(QStringLiteral("guess%1").arg(i)));
            QCOMPARE(nextClientFrame(peer), refusalTo(guessKey.arg(i)));
        }
        QElapsedTimer clock;
        clock.start();
        sendLogin(peer, guessKey.arg(3), loginText(QStringLiteral("guess3")));
        const QString clean = QStringLiteral("127.0.0.8:40000#99");
        sendLogin(peer, clean, loginText());
        QCOMPARE(nextClientFrame(peer), replyTo(clean));
        QCOMPARE(nextClientFrame(peer), refusalTo(guessKey.arg(3)));
        QVERIFY2(
            clock.elapsed() >= 580, qPrintable(QStringLiteral("the third guess waited %1 ms").arg(clock.elapsed())));
    }

    // Guessers from more addresses than the gate remembers: users whose addresses never failed are let in at
    // once, not held with the guessers.
    void relayNewcomersPastTheGateTable()
    {
        ScriptedRelay relay;
        HostOptions options = gateOptions(relay.serverPort(), 0, 30000);
        options.maxGuessingAddresses = 4;
        HostRig rig(HostBook::properties(bookName), options);
        QVERIFY(rig.serve() != 0);
        FramePeer peer;
        QVERIFY(registerWith(relay, peer, rig));
        for (int i = 1; i <= 6; ++i) {
            const QString guesser = QStringLiteral("10.0.0.%1:5000#%1").arg(i);
            sendLogin(peer, guesser, loginText(QStringLiteral("guess%1").arg(i)));
            QCOMPARE(nextClientFrame(peer, 2000), refusalTo(guesser));
        }
        for (int i = 1; i <= 3; ++i) {
            const QString user = QStringLiteral("10.0.1.%1:5000#10%1").arg(i);
            sendLogin(peer, user, loginText());
            QCOMPARE(nextClientFrame(peer, 2000), replyTo(user));
        }
    }

    // A relay that refuses the registration (ours closes the connection) is asked again after pauses that grow,
    // each with one line in the monitor, not as fast as it answers.
    void refusedRegistrationWaitsGrowingPauses()
    {
        RelayRig relay;
        RelayOptions relaySide = relay.quickOptions();
        // The host's addresses make a registration longer than this relay takes.
        relaySide.maxAddressTextBytes = 1;
        QVERIFY(relay.start(relaySide));
        HostOptions options = relayOptions(relay.port());
        options.relayRetryFirstMs = 50;
        options.relayRetryMaxMs = 400;
        options.relayRetryRandom = [](quint32 bound) { return bound - 1; };
        HostRig rig(HostBook::properties(bookName), options);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(rig.serve() != 0);
        const auto probes = [&relay] { return relay.log().filter(QStringLiteral("probe from")).size(); };
        QTRY_VERIFY_WITH_TIMEOUT(probes() >= 1, waitMs);
        const qint64 firstMs = clock.elapsed();
        QTRY_VERIFY_WITH_TIMEOUT(probes() >= 5, waitMs);
        const qint64 pausedMs = clock.elapsed() - firstMs;
        // 50, 100, 200 and 400 ms at least between the first and the fifth.
        QVERIFY2(pausedMs >= 700, qPrintable(QStringLiteral("5 registrations in %1 ms").arg(pausedMs)));
        const QString refused = QStringLiteral(
            "The connection with the host server ended before the registration was confirmed. Next attempt in 1 s");
        QTRY_VERIFY(rig.monitor.count(refused) >= 4);
        QVERIFY2(rig.monitor.count(refused) <= probes(), "more than one monitor line for a refusal");
        QCOMPARE(rig.snapshot().status, Enums::TS_AutoConnect);
        QCOMPARE(relay.counts().books, 0);
    }

    // Once a registration holds (the relay answers its heartbeat) the pauses start afresh, and its loss is
    // followed by a new search at once.
    void registrationThatHoldsStartsThePausesAfresh()
    {
        ScriptedRelay relay;
        HostOptions options = relayOptions(relay.serverPort());
        options.relayLossMs = 6 * waitMs;
        options.relayRetryFirstMs = 100;
        options.relayRetryMaxMs = 3200;
        options.relayRetryRandom = [](quint32 bound) { return bound - 1; };
        HostRig rig(HostBook::properties(bookName), options);
        QVERIFY(rig.serve() != 0);
        QElapsedTimer clock;
        // The relay takes the probe and closes the connection at the registration, four times.
        const auto refuse = [&](int pauseMs) {
            FramePeer peer;
            packet32 frame;
            if (!relay.accept(peer))
                return QStringLiteral("no connection");
            const qint64 waitedMs = clock.isValid() ? clock.elapsed() : pauseMs;
            if (waitedMs < pauseMs * 9 / 10)
                return QStringLiteral("asked again after %1 ms, not %2").arg(waitedMs).arg(pauseMs);
            if (!peer.nextAnswer(Enums::RC_MidProbe, &frame))
                return QStringLiteral("no probe");
            peer.send(packet32(Enums::RC_MidProbe, 0, 0, QString(), "1"));
            if (!peer.nextAnswer(Enums::RC_MidRegister, &frame))
                return QStringLiteral("no registration");
            peer.socket.abort();
            clock.start();
            return QString();
        };
        for (const int pauseMs : { 0, 100, 200, 400 })
            QCOMPARE(refuse(pauseMs), QString());
        FramePeer held;
        QVERIFY(relay.accept(held));
        QVERIFY2(clock.elapsed() >= 700, "the fourth pause was cut short");
        packet32 frame;
        QVERIFY(held.nextAnswer(Enums::RC_MidProbe, &frame));
        held.send(packet32(Enums::RC_MidProbe, 0, 0, QString(), "1"));
        QVERIFY(held.nextAnswer(Enums::RC_MidRegister, &frame));
        held.send(packet32(Enums::RC_MidRegister, 0, 0, QString(), "{}"));
        QVERIFY(isConnected(rig));
        QVERIFY(held.nextAnswer(Enums::RC_MidHeartbeat, &frame));
        held.send(packet32(Enums::RC_MidHeartbeat, 0, 0, QString(), QByteArray()));
        // A login after it: its reply shows that the heartbeat's answer has been read.
        const QString user = QStringLiteral("10.0.0.1:5000#1");
        sendLogin(held, user, loginText());
        QCOMPARE(nextClientFrame(held), replyTo(user));
        held.socket.abort();
        clock.start();
        // Lost after it held: searched again at once; refused then, the first pause again, not the fifth.
        FramePeer again;
        QVERIFY(relay.accept(again));
        QVERIFY2(clock.elapsed() < 1200, qPrintable(QStringLiteral("searched again after %1 ms").arg(clock.elapsed())));
        QVERIFY(again.nextAnswer(Enums::RC_MidProbe, &frame));
        again.send(packet32(Enums::RC_MidProbe, 0, 0, QString(), "1"));
        QVERIFY(again.nextAnswer(Enums::RC_MidRegister, &frame));
        again.socket.abort();
        clock.start();
        FramePeer last;
        QVERIFY(relay.accept(last));
        const qint64 pausedMs = clock.elapsed();
        QVERIFY2(pausedMs >= 90 && pausedMs < 1200,
            qPrintable(QStringLiteral("asked again after %1 ms, not about 100").arg(pausedMs)));
    }

    void bookPortThatIsNoPort()
    {
        ScriptedRelay relay;
        HostOptions options = relayOptions(relay.serverPort());
        options.searchMs = 300;
        HostRig rig(HostBook::properties(bookName), options);
        QVERIFY(rig.serve() != 0);
        FramePeer peer;
        QVERIFY(relay.accept(peer));
        packet32 frame;
        QVERIFY(peer.nextAnswer(Enums::RC_MidProbe, &frame));
        peer.send(packet32(Enums::RC_MidProbe, 0, 0, QString(), "1"));
        QVERIFY(peer.nextAnswer(Enums::RC_MidRegister, &frame));
        peer.send(packet32(Enums::RC_MidRegister, 0, 0, QString(), "{\"TP\":\"abc\"}"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.snapshot().status, Enums::TS_AutoConnect, waitMs);
    }

    void goodbyeOnStop()
    {
        RelayRig relay;
        QVERIFY(relay.start());
        {
            HostRig rig(HostBook::properties(bookName), relayOptions(relay.port()));
            QVERIFY(rig.serve() != 0);
            QVERIFY(isConnected(rig));
            QCOMPARE(relay.counts().books, 1);
        }
        QTRY_COMPARE(relay.counts().books, 0);
    }
};

QTEST_GUILESS_MAIN(testHostRelay)
#include "testHostRelay.moc"
