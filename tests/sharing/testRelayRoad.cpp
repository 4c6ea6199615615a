#include "bookstore/logger.h"
#include "sharing/netthread.h"
#include "tests/support/cheapproofs.h"
#include "tests/support/clientthreaddriver.h"
#include "tests/support/framepeer.h"
#include "tests/support/hostrig.h"
#include "tests/support/relayrig.h"
#include "tests/support/tempbook.h"
#include <QSettings>
#include <QTcpSocket>
#include <QtTest>
#include <memory>
#include <vector>

namespace {
const QString bookName = QStringLiteral("Road");
constexpr int heartbeatMs = 100;
constexpr int relayLossMs = 300;
constexpr int searchMs = 1500;
constexpr int waitMs = 10000;
constexpr int relayPlacements = 5;
// Longer than any wait of a test: a request that ends in time was not ended by its periods.
constexpr int longPeriodMs = 600000;

HostOptions hostOptions(quint16 relayPort)
{
    return HostBook::relayedOptions(relayPort, searchMs, heartbeatMs, relayLossMs);
}

// The relay and the real host take longer than a scripted peer to confirm and answer.
NetThreadOptions clientOptions(quint16 relayPort)
{
    NetThreadOptions options = ClientThreadDriver::fastOptions(relayPort);
    options.receiptMs = 1000;
    options.answerPeriodMs = 1000;
    return options;
}

} // namespace

// A book host registered with our relay and a client thread that finds the book there, logs in through the
// relay, reads the tree and adds a record; the book on disk stays sound and holds the change.
class testRelayRoad : public QObject
{
    Q_OBJECT
    // Hosts, clients and relays of this process derive book proofs by the dozen.
    CheapProofs cheapProofs;

private:
    TempFolder program;

    QString bookPath() const { return BookFolder::databasePath(HostBook::folder(program.path(), bookName)); }

    // Starts a relay on each address marked '+' in `running`, all on one port, as the program's relay list has
    // one port for all its relays. A port free on the first address may be held on another by a socket of a
    // test running beside this one: then all of them start again on a new port.
    static bool startRelays(const QStringList& addresses, const QString& running,
        std::vector<std::unique_ptr<RelayRig>>* relays, quint16* port)
    {
        for (int placement = 0; placement < relayPlacements; ++placement) {
            relays->clear();
            *port = 0;
            bool isListening = true;
            for (int i = 0; i < addresses.size() && isListening; ++i) {
                relays->push_back(std::make_unique<RelayRig>());
                if (running.at(i) != QLatin1Char('+'))
                    continue;
                RelayOptions options = relays->back()->quickOptions();
                options.listenAddress = QHostAddress(addresses.at(i));
                options.port = *port;
                isListening = relays->back()->start(options);
                *port = relays->back()->port();
            }
            if (isListening)
                return true;
        }
        return false;
    }

    // The client's whole road through the relay against the host of the rig.
    void readAndChangeThroughTheRelay(HostRig& rig, quint16 relayPort)
    {
        // On the internet only, so that the road goes through the relay.
        ClientThreadDriver client(bookName, clientOptions(relayPort), true);
        client.open(QString::fromLatin1(HostBook::key));
        QVERIFY(client.waitForFrame(Enums::RC_Login));
        QCOMPARE(int(client.framesOf(Enums::RC_Login).first().rcode), int(Enums::RC_MidToClient));
        QTRY_COMPARE_WITH_TIMEOUT(rig.snapshot().midClients.size(), 1, waitMs);
        QVERIFY2(rig.snapshot().lanClients.isEmpty(), "the login took the local network");
        client.request(Enums::RC_GetTree, QByteArray());
        QVERIFY(client.waitForFrame(Enums::RC_GetTree));
        client.request(Enums::RC_AddRecord, R"({"parentId":0,"prevSeq":3})");
        QVERIFY(client.waitForFrame(Enums::RC_AddRecord));
        QVERIFY(client.framesOf(Enums::RC_GetTree).first().content.contains("Record 2"));
        QVERIFY(client.framesOf(Enums::RC_AddRecord).first().content.contains("\"recId\""));
        QVERIFY2(client.framesOf(Enums::RC_Received).isEmpty(), "a receipt reached the window");
        QVERIFY(client.timeouts.isEmpty());
        client.close(true);
        QTRY_COMPARE_WITH_TIMEOUT(rig.snapshot().midClients.size(), 0, waitMs);
    }

    // A host of the book registered with the relay on `relayPort`, the client's whole road to it, then the book.
    void serveAndReadThroughTheRelay(quint16 relayPort)
    {
        {
            HostRig rig(HostBook::properties(bookName), hostOptions(relayPort));
            QVERIFY(rig.serve() != 0);
            QTRY_COMPARE_WITH_TIMEOUT(rig.snapshot().status, Enums::TS_Connected, waitMs);
            readAndChangeThroughTheRelay(rig, relayPort);
            if (QTest::currentTestFailed())
                return;
        }
        checkBook();
    }

    void checkBook()
    {
        QCOMPARE(HostBook::read(bookPath(), "PRAGMA integrity_check"), QStringList { "ok" });
        QCOMPARE(HostBook::read(bookPath(), "SELECT count(*) FROM tMain"), QStringList { "4" });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(program.isValid());
        HostBook::useProgramFolder(program.path());
    }

    void init() { QVERIFY(HostBook::remake(program.path(), bookName)); }

    void readsAndChangesABookThroughTheRelay()
    {
        RelayRig relay;
        QVERIFY(relay.start());
        serveAndReadThroughTheRelay(relay.port());
    }

    // Someone registered the book's name first, with a key of its own, from another address: the host registers
    // beside it, the client thread (which looks the book up with the digest of name and key) logs in at the real
    // host, and the squatter never hears of the login, which carries the key.
    void aNameTakenFirstDoesNotGetTheLogin()
    {
        RelayRig relay;
        QVERIFY(relay.start());
        FramePeer squatter;
        QVERIFY(squatter.socket.bind(QHostAddress(QStringLiteral("127.0.0.2"))) && squatter.connectTo(relay.port()));
        squatter.send(packet32(Enums::RC_MidProbe, 0, 0, QString(),
            QJsonDocument(QJsonObject { { "N", bookName }, { "K", "the squatter's key" } }).toJson()));
        packet32 answer;
        QVERIFY(squatter.nextAnswer(Enums::RC_MidProbe, &answer) && answer.content == "1");
        squatter.send(packet32(Enums::RC_MidRegister, 0, 0, QString(),
            QJsonDocument(
                QJsonObject { { "N", bookName }, { "LP", "4100" }, { "FP", "0" }, { "L4", "wKgBBQ==" }, { "L6", "" } })
                .toJson()));
        QVERIFY(squatter.nextAnswer(Enums::RC_MidRegister, &answer));
        serveAndReadThroughTheRelay(relay.port());
        QVERIFY2(squatter.isQuietFor(100), "the squatter heard of a client");
    }

    // The relay goes away and comes back on its port: the host registers again and clients reach the book.
    void relayRestartedAndTheHostRegistersAgain()
    {
        auto relay = std::make_unique<RelayRig>();
        QVERIFY(relay->start());
        const quint16 relayPort = relay->port();
        {
            HostRig rig(HostBook::properties(bookName), hostOptions(relayPort));
            QVERIFY(rig.serve() != 0);
            QTRY_COMPARE_WITH_TIMEOUT(rig.snapshot().status, Enums::TS_Connected, waitMs);
            relay.reset();
            QTRY_COMPARE_WITH_TIMEOUT(rig.snapshot().status, Enums::TS_AutoConnect, waitMs);

            relay = std::make_unique<RelayRig>();
            RelayOptions options = relay->quickOptions();
            options.port = relayPort;
            QVERIFY(relay->start(options));
            QTRY_COMPARE_WITH_TIMEOUT(rig.snapshot().status, Enums::TS_Connected, waitMs);
            QTRY_COMPARE_WITH_TIMEOUT(relay->counts().books, 1, waitMs);
            readAndChangeThroughTheRelay(rig, relayPort);
            if (QTest::currentTestFailed())
                return;
        }
        checkBook();
    }

    // The host's process dies or the host is stopped, with a relay user's request under way or with the user idle:
    // the relay closes the user's connection with the host's, so that the request (or the next one) fails at once;
    // the user who tries again while the host is away is told at once too; once the host is back, the same client
    // thread logs in again through the relay and is served.
    void relayUsersLearnAtOnceThatTheHostWent_data()
    {
        QTest::addColumn<bool>("isWaiting");
        QTest::addColumn<bool>("isKilled");
        QTest::newRow("killed, a request under way") << true << true;
        QTest::newRow("killed, idle") << false << true;
        QTest::newRow("stopped, idle") << false << false;
    }
    void relayUsersLearnAtOnceThatTheHostWent()
    {
        QFETCH(bool, isWaiting);
        QFETCH(bool, isKilled);
        RelayRig relay;
        QVERIFY(relay.start());
        auto rig = std::make_unique<HostRig>(HostBook::properties(bookName), hostOptions(relay.port()));
        QVERIFY(rig->serve() != 0);
        QTRY_COMPARE_WITH_TIMEOUT(rig->snapshot().status, Enums::TS_Connected, waitMs);
        // Periods far longer than the test waits: only the closed connection, or the relay's word, can end a wait
        // in time.
        NetThreadOptions options = clientOptions(relay.port());
        options.receiptMs = longPeriodMs;
        options.answerPeriodMs = longPeriodMs;
        options.searchMs = longPeriodMs;
        ClientThreadDriver client(bookName, options, true);
        client.open(QString::fromLatin1(HostBook::key));
        QVERIFY(client.waitForFrame(Enums::RC_Login));
        QTRY_COMPARE_WITH_TIMEOUT(rig->snapshot().midClients.size(), 1, waitMs);
        std::unique_ptr<ExecutorHold> hold;
        if (isWaiting) {
            hold = std::make_unique<ExecutorHold>(rig->host);
            QVERIFY(hold->isHolding());
            const quint64 before = relay.counts().toHosts;
            client.request(Enums::RC_GetTree, QByteArray());
            QTRY_VERIFY_WITH_TIMEOUT(relay.counts().toHosts > before, waitMs);
        }
        if (isKilled) {
            // As a killed process's: the relay connection goes with no goodbye, and the host hears nothing of it.
            const quint16 relayPort = relay.port();
            QVERIFY(rig->onHost([host = rig->host, relayPort] {
                for (QTcpSocket* socket : host->findChildren<QTcpSocket*>()) {
                    if (socket->peerPort() != relayPort)
                        continue;
                    QObject::disconnect(socket, nullptr, nullptr, nullptr);
                    socket->abort();
                }
            }));
        } else {
            // Stopped as the catalogue's Stop does: the host says goodbye to the relay.
            rig.reset();
        }
        QTRY_COMPARE_WITH_TIMEOUT(relay.counts().hosts, 0, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(relay.counts().clients, 0, waitMs);
        if (!isWaiting)
            client.request(Enums::RC_GetTree, QByteArray());
        QVERIFY2(client.waitForTimeout(), "the relay user waits for a host that has gone");
        hold.reset();
        rig.reset();
        // Tried again before the host is back: the relay says that it serves no such book now.
        client.timeouts.clear();
        client.thread->setStopped(false);
        client.open(QString::fromLatin1(HostBook::key));
        QVERIFY2(client.waitForTimeout(), "the relay user waits for the end of the search for a host that is away");
        QCOMPARE(client.timeouts, QStringList { QString() });

        rig = std::make_unique<HostRig>(HostBook::properties(bookName), hostOptions(relay.port()));
        QVERIFY(rig->serve() != 0);
        QTRY_COMPARE_WITH_TIMEOUT(rig->snapshot().status, Enums::TS_Connected, waitMs);
        // As the window's Restore does.
        client.queue.clear();
        client.timeouts.clear();
        client.thread->setStopped(false);
        client.open(QString::fromLatin1(HostBook::key));
        QVERIFY(client.waitForFrame(Enums::RC_Login));
        QTRY_COMPARE_WITH_TIMEOUT(rig->snapshot().midClients.size(), 1, waitMs);
        client.request(Enums::RC_GetTree, QByteArray());
        QVERIFY(client.waitForFrame(Enums::RC_GetTree));
        QVERIFY(client.framesOf(Enums::RC_GetTree).first().content.contains("Record 2"));
        QVERIFY(client.timeouts.isEmpty());
        client.close(true);
    }

    // Of the relays that answer, the host registers with the one after the relay that took the book last
    // time, in the cycle of the first three, and remembers it in the book's settings.
    void relayChoiceFollowsTheLastRegistration_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("running");
        QTest::addColumn<int>("chosen");
        QTest::newRow("none stored") << ""
                                     << "+++" << 1;
        QTest::newRow("second last") << "2"
                                     << "+++" << 2;
        QTest::newRow("third last") << "3"
                                    << "+++" << 0;
        QTest::newRow("zero") << "0"
                              << "+++" << 0;
        QTest::newRow("outside the cycle") << "7"
                                           << "+++" << 0;
        QTest::newRow("not a number") << "x"
                                      << "+++" << 0;
        QTest::newRow("next one silent") << ""
                                         << "+-+" << 2;
        QTest::newRow("only the first runs") << "1"
                                             << "+--" << 0;
    }
    void relayChoiceFollowsTheLastRegistration()
    {
        QFETCH(QString, stored);
        QFETCH(QString, running);
        QFETCH(int, chosen);
        const QStringList addresses { "127.0.0.1", "127.0.0.2", "127.0.0.3" };
        std::vector<std::unique_ptr<RelayRig>> relays;
        quint16 port = 0;
        QVERIFY2(startRelays(addresses, running, &relays, &port), "no port was free on every relay's address");
        const QString settings = BookFolder::settingsPath(HostBook::folder(program.path(), bookName));
        if (!stored.isEmpty())
            QSettings(settings, QSettings::IniFormat).setValue(BookFolder::PropertyKey::LMI, stored);
        HostOptions options = hostOptions(port);
        options.relays.hosts = addresses;
        HostRig rig(HostBook::properties(bookName), options);
        QVERIFY(rig.serve() != 0);
        QTRY_COMPARE_WITH_TIMEOUT(rig.snapshot().status, Enums::TS_Connected, waitMs);
        for (int i = 0; i < addresses.size(); ++i) {
            if (running.at(i) == QLatin1Char('+'))
                QCOMPARE(relays.at(i)->counts().books, i == chosen ? 1 : 0);
        }
        QCOMPARE(QSettings(settings, QSettings::IniFormat).value(BookFolder::PropertyKey::LMI).toInt(), chosen + 1);
    }
};

QTEST_GUILESS_MAIN(testRelayRoad)
#include "testRelayRoad.moc"
