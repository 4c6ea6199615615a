#include "bookstore/bookdb.h"
#include "tests/support/framepeer.h"
#include "tests/support/hostrig.h"
#include "tests/support/tempbook.h"
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <map>
#include <memory>
#include <vector>

namespace {
const QString bookName = QStringLiteral("Guarded");
// Loopback addresses other than the host's 127.0.0.1 play other computers.
const QString attacker = QStringLiteral("127.0.0.2");
const QString user = QStringLiteral("127.0.0.9");

QByteArray goodLogin()
{
    return FramePeer::loginText(QString::fromLatin1(HostBook::key));
}

QByteArray wrongLogin(int guess)
{
    return FramePeer::loginText(QStringLiteral("guess%1").arg(guess));
}

// A content of zeros that inflates to `bytes` from a few kilobytes on the wire.
QByteArray bombOf(int bytes)
{
    return QByteArray(bytes, '\0');
}

// Logs in from `address`; true when the login reply came within `ms`.
bool logInFrom(FramePeer& peer, const QString& address, quint16 port, int ms = FramePeer::waitMs)
{
    if (!peer.connectFrom(address, port))
        return false;
    peer.send(Enums::RC_Login, 1, goodLogin());
    packet32 reply;
    return peer.next(&reply, ms) && reply.rcode == Enums::RC_Login;
}

// Whether the host still keeps the connection, judged from what the system says of it.
bool isStillOpen(FramePeer& peer)
{
    peer.socket.waitForReadyRead(20);
    return peer.socket.state() == QAbstractSocket::ConnectedState;
}

int openCount(std::vector<std::unique_ptr<FramePeer>>& peers)
{
    int open = 0;
    for (auto& peer : peers)
        open += isStillOpen(*peer) ? 1 : 0;
    return open;
}

// Contents of at most `clientMiB` for a frame and a client and of `hostMiB` for the host, requests waiting
// `pauseMs`.
HostOptions contentOptions(int pauseMs, quint32 clientMiB, quint32 hostMiB)
{
    HostOptions options = HostBook::fastOptions();
    options.pauseMs = pauseMs;
    options.maxFrame = 64 * HostOptions::bytesPerMiB;
    options.maxContentSize = clientMiB * HostOptions::bytesPerMiB;
    options.maxClientContent = options.maxContentSize;
    options.maxHostContent = qint64(hostMiB) * HostOptions::bytesPerMiB;
    return options;
}

// Sends a login and waits for the refusal; the milliseconds that took, or -1 when none came.
qint64 refusalAfter(FramePeer& peer, const QByteArray& login, int ms = FramePeer::waitMs)
{
    QElapsedTimer clock;
    clock.start();
    peer.send(Enums::RC_Login, 1, login);
    packet32 reply;
    if (!peer.next(&reply, ms) || reply.rcode != Enums::RC_LoginRefused)
        return -1;
    return clock.elapsed();
}
} // namespace

// A book host under hostile peers on the loopback range: floods of connections that never log in, key
// guessing, contents that inflate to far more than they weigh, and clients that never read their answers.
// Each time a user from another address is served meanwhile.
class testHostAttacks : public QObject
{
    Q_OBJECT
private:
    TempFolder program;

    QString bookPath() const { return BookFolder::databasePath(HostBook::folder(program.path(), bookName)); }

    // Rows of the activity log's refusals as "address|count".
    QStringList refusalRows() const
    {
        return HostBook::read(QDir(HostBook::folder(program.path(), bookName)).filePath(BookFolder::activityLogFile),
            QStringLiteral("SELECT address || '|' || COALESCE(obj, '') FROM log WHERE action = 1001 ORDER BY address"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(program.isValid());
        HostBook::useProgramFolder(program.path());
        // Binding to 127.0.0.2 and on needs the whole loopback range, as Linux gives it.
        QTcpSocket probe;
        if (!probe.bind(QHostAddress(attacker)))
            QSKIP("this system does not route the loopback range beyond 127.0.0.1");
    }

    void init() { QVERIFY(HostBook::remake(program.path(), bookName)); }

    // Connections that never log in: one address holds no more than its share of the waiting logins, and a
    // newcomer from an address without any is never the one closed.
    void floodOfWaitingLogins_data()
    {
        QTest::addColumn<QStringList>("flood");
        QTest::addColumn<QList<int>>("openAfter");
        QStringList one;
        for (int i = 0; i < 40; ++i)
            one << attacker;
        QTest::newRow("one address") << one << QList<int> { HostOptions::defaultMaxPendingLoginsPerAddress };
        // All waiting logins taken by four addresses of eight each: the oldest of one of them gives way.
        QStringList four;
        for (const char* address : { "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5" }) {
            for (int i = 0; i < 8; ++i)
                four << address;
        }
        QTest::newRow("many addresses") << four << QList<int> { 7, 8, 8, 8 };
    }

    void floodOfWaitingLogins()
    {
        QFETCH(QStringList, flood);
        QFETCH(QList<int>, openAfter);
        HostRig rig(HostBook::properties(bookName), HostBook::fastOptions());
        const quint16 port = rig.serve();
        QVERIFY(port != 0);
        std::map<QString, std::vector<std::unique_ptr<FramePeer>>> byAddress;
        QStringList addresses;
        for (const QString& address : qAsConst(flood)) {
            auto peer = std::make_unique<FramePeer>();
            QVERIFY(peer->connectFrom(address, port));
            if (!addresses.contains(address))
                addresses << address;
            byAddress[address].push_back(std::move(peer));
            // The host takes them in the order they came.
            QTest::qWait(5);
        }
        QTest::qWait(200);
        FramePeer late;
        QVERIFY2(logInFrom(late, user, port, 2000), "a user from another address could not log in during the flood");
        for (int i = 0; i < addresses.size(); ++i)
            QCOMPARE(openCount(byAddress[addresses.at(i)]), openAfter.at(i));
        if (flood.size() > openAfter.value(0))
            QVERIFY2(!isStillOpen(*byAddress[addresses.first()].front()), "the oldest waiting login stayed");
    }

    // Wrong keys from one address are answered at once a few times, then each after a delay that doubles;
    // a user from another address logs in meanwhile, and the right key from the guessing address waits its
    // turn too.
    void guessingIsSlowedPerAddress()
    {
        HostOptions options = HostBook::fastOptions();
        options.freeLoginFailures = 3;
        options.firstLoginDelayMs = 400;
        options.maxLoginDelayMs = 800;
        HostRig rig(HostBook::properties(bookName), options);
        const quint16 port = rig.serve();
        QList<qint64> waits;
        QElapsedTimer sinceLastRefusal;
        for (int guess = 1; guess <= 5; ++guess) {
            FramePeer guesser;
            QVERIFY(guesser.connectFrom(attacker, port));
            const qint64 ms = refusalAfter(guesser, wrongLogin(guess));
            sinceLastRefusal.start();
            QVERIFY2(ms >= 0, qPrintable(QStringLiteral("guess %1 was not refused").arg(guess)));
            waits << ms;
        }
        // After the fourth failure the next attempt waits 400 ms, after the fifth 800 ms.
        QVERIFY2(waits.at(4) >= 380, qPrintable(QStringLiteral("the fifth guess waited %1 ms").arg(waits.at(4))));

        FramePeer guesser;
        QVERIFY(guesser.connectFrom(attacker, port));
        guesser.send(Enums::RC_Login, 1, goodLogin());
        FramePeer other;
        QVERIFY2(logInFrom(other, user, port), "a user from another address was not let in");
        packet32 reply;
        QVERIFY2(!guesser.next(&reply, 10), "the guessing address was answered before its turn");
        QVERIFY(guesser.next(&reply));
        QCOMPARE(int(reply.rcode), int(Enums::RC_Login));
        QVERIFY2(sinceLastRefusal.elapsed() >= 780, "the right key from the guessing address did not wait its turn");
    }

    // Opening more connections from the guessing address, or from fresh addresses of its IPv6 /64, wins
    // nothing: their attempts are judged one turn after another, while a user of another address is let in.
    void parallelGuessesWaitTheirTurn_data()
    {
        QTest::addColumn<QStringList>("guessers");
        QTest::addColumn<QString>("user");
        QTest::newRow("one address") << QStringList { attacker, attacker, attacker } << user;
        // Needs addresses of one /64 on this computer: as root, "ip -6 route add local fd02::/64 dev lo" and
        // "sysctl net.ipv6.ip_nonlocal_bind=1" (in a network namespace of its own: "unshare -n").
        QTest::newRow("addresses of one IPv6 /64") << QStringList { "fd02::1:ff", "fd02::2:ff", "fd02::3:ff" } << "::1";
    }

    void parallelGuessesWaitTheirTurn()
    {
        QFETCH(QStringList, guessers);
        QFETCH(QString, user);
        const bool isIPv6 = QHostAddress(user).protocol() == QAbstractSocket::IPv6Protocol;
        if (isIPv6) {
            QTcpServer probe;
            FramePeer from;
            if (!probe.listen(QHostAddress::LocalHostIPv6) || !from.connectFrom(guessers.first(), probe.serverPort()))
                QSKIP("this system has no local IPv6 network fd02::/64 to guess from");
        }
        HostOptions options = HostBook::fastOptions();
        options.listenAddress = isIPv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost;
        options.freeLoginFailures = 0;
        options.firstLoginDelayMs = 300;
        options.maxLoginDelayMs = 300;
        HostRig rig(HostBook::properties(bookName), options);
        const quint16 port = rig.serve();
        std::vector<std::unique_ptr<FramePeer>> peers;
        for (const QString& guesser : qAsConst(guessers)) {
            peers.push_back(std::make_unique<FramePeer>());
            QVERIFY(peers.back()->connectFrom(guesser, port));
        }
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < int(peers.size()); ++i)
            peers[size_t(i)]->send(Enums::RC_Login, 1, wrongLogin(i));
        FramePeer other;
        QVERIFY2(logInFrom(other, user, port), "a user of another address was not let in");
        for (auto& guesser : peers) {
            packet32 reply;
            QVERIFY(guesser->next(&reply));
            QCOMPARE(int(reply.rcode), int(Enums::RC_LoginRefused));
        }
        QVERIFY2(clock.elapsed() >= 580,
            qPrintable(QStringLiteral("three parallel guesses took %1 ms").arg(clock.elapsed())));
    }

    // Guessers from more addresses than the gate remembers: users whose addresses never failed log in at once,
    // not held with the guessers.
    void newcomersPastTheGateTable()
    {
        HostOptions options = HostBook::fastOptions();
        options.freeLoginFailures = 0;
        options.firstLoginDelayMs = 30000;
        options.maxLoginDelayMs = 30000;
        options.maxGuessingAddresses = 4;
        HostRig rig(HostBook::properties(bookName), options);
        const quint16 port = rig.serve();
        for (int i = 2; i <= 7; ++i) {
            FramePeer guesser;
            QVERIFY(guesser.connectFrom(QStringLiteral("127.0.0.%1").arg(i), port));
            QVERIFY2(refusalAfter(guesser, wrongLogin(i), 2000) >= 0,
                qPrintable(QStringLiteral("the first guess of 127.0.0.%1 was held").arg(i)));
        }
        for (int i = 20; i <= 22; ++i) {
            FramePeer user;
            QVERIFY2(logInFrom(user, QStringLiteral("127.0.0.%1").arg(i), port, 2000),
                qPrintable(QStringLiteral("127.0.0.%1, which never failed, was held").arg(i)));
        }
    }

    // An IPv6 address counts with its whole /64: its refusals are written under the network.
    void ipv6AddressCountsWithItsNetwork()
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHostIPv6))
            QSKIP("this system has no IPv6 loopback address");
        probe.close();
        HostOptions options = HostBook::fastOptions();
        options.listenAddress = QHostAddress::LocalHostIPv6;
        options.freeLoginFailures = 100;
        HostRig rig(HostBook::properties(bookName), options);
        const quint16 port = rig.serve();
        for (int i = 0; i < 2; ++i) {
            FramePeer guesser;
            QVERIFY(guesser.connectFrom(QStringLiteral("::1"), port));
            QVERIFY(refusalAfter(guesser, wrongLogin(i)) >= 0);
        }
        QVERIFY(rig.stop());
        QCOMPARE(refusalRows(), QStringList({ "::/64|2" }));
    }

    // The refusals of an address make one activity row with their count, not one row each.
    void refusalsMakeOneRowPerAddress()
    {
        HostOptions options = HostBook::fastOptions();
        options.freeLoginFailures = 100;
        HostRig rig(HostBook::properties(bookName), options);
        const quint16 port = rig.serve();
        const QList<QPair<QString, int>> guesses { { attacker, 5 }, { QStringLiteral("127.0.0.3"), 2 } };
        for (const auto& guess : guesses) {
            for (int i = 0; i < guess.second; ++i) {
                FramePeer guesser;
                QVERIFY(guesser.connectFrom(guess.first, port));
                QVERIFY(refusalAfter(guesser, wrongLogin(i)) >= 0);
            }
        }
        QVERIFY(rig.stop());
        QCOMPARE(refusalRows(), QStringList({ "127.0.0.2|5", "127.0.0.3|2" }));
    }

    // Guessers that go on as fast as the host answers them: the host's stop still ends within a second.
    void stopDuringGuessingIsQuick()
    {
        HostOptions options = HostBook::fastOptions();
        // Not slowed, so that the refusals come as fast as they can.
        options.freeLoginFailures = 1000000;
        auto rig = std::make_unique<HostRig>(HostBook::properties(bookName), options);
        const quint16 port = rig->serve();
        std::atomic<bool> isGuessing { true };
        std::atomic<int> guesses { 0 };
        std::vector<std::unique_ptr<QThread>> guessers;
        for (int i = 2; i <= 9; ++i) {
            const QString address = QStringLiteral("127.0.0.%1").arg(i);
            guessers.emplace_back(QThread::create([&, address] {
                for (int guess = 0; isGuessing; ++guess) {
                    FramePeer guesser;
                    if (!guesser.connectFrom(address, port))
                        break;
                    guesser.send(Enums::RC_Login, 1, wrongLogin(guess));
                    guesser.isClosedWithin(1000);
                    ++guesses;
                }
            }));
            guessers.back()->start();
        }
        QTest::qWait(2000);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(rig->stop());
        const qint64 stopMs = clock.elapsed();
        isGuessing = false;
        for (auto& guesser : guessers)
            QVERIFY(guesser->wait(5000));
        QVERIFY2(guesses > 100, "the guessers hardly got answered");
        QVERIFY2(stopMs < 1000,
            qPrintable(QStringLiteral("the stop took %1 ms after %2 guesses").arg(stopMs).arg(guesses.load())));
    }

    // Contents that inflate to far more than they weigh: a logged-in client that would hold more than its
    // budget is closed, with a line in the monitor, and another client is served meanwhile.
    void contentBombsCloseTheClient()
    {
        HostRig rig(HostBook::properties(bookName), contentOptions(300, 4, 8));
        const quint16 port = rig.serve();
        FramePeer bomber;
        QVERIFY(logInFrom(bomber, attacker, port));
        FramePeer other;
        QVERIFY(logInFrom(other, user, port));
        // One bomb fits the client's budget, two do not. Sent at once, the second is weighed as soon as the first
        // has inflated, before the first's request can run and free its room, however busy the machine is.
        const QByteArray bomb = bombOf(3 * 1024 * 1024);
        QByteArray bombs;
        for (quint8 number = 2; number < 4; ++number) {
            const QByteArray frame = packet32::frame(packet32(Enums::RC_GetRecord, number, bomb));
            QVERIFY2(frame.size() < 64 * 1024, "the bomb weighs too much on the wire for this test");
            bombs += frame;
        }
        bomber.sendRaw(bombs);
        QVERIFY2(bomber.isClosedWithin(), "a client over its content budget stayed");
        QTRY_VERIFY(rig.monitor.contains(QStringLiteral("Client closed: its requests hold too much memory")));
        other.send(Enums::RC_GetRecord, 3, "1");
        packet32 answer;
        // Behind it in the queue stand the reader's own requests of a mebibyte each, which a loaded machine
        // takes its time over.
        QVERIFY2(other.nextAnswer(Enums::RC_GetRecord, &answer, 3, 4 * FramePeer::waitMs),
            "the other client was not served");
    }

    // Clients each within their budgets but together over the host's: the later one waits for room rather
    // than being closed, and is served once the first content's request has run.
    void hostBudgetMakesContentsWait()
    {
        HostRig rig(HostBook::properties(bookName), contentOptions(400, 4, 5));
        const quint16 port = rig.serve();
        FramePeer first;
        FramePeer second;
        QVERIFY(logInFrom(first, attacker, port));
        QVERIFY(logInFrom(second, user, port));
        first.send(Enums::RC_GetRecord, 2, bombOf(3 * 1024 * 1024));
        packet32 receipt;
        QVERIFY(first.next(&receipt));
        QCOMPARE(int(receipt.rcode), int(Enums::RC_Received));
        second.send(Enums::RC_GetRecord, 3, bombOf(3 * 1024 * 1024));
        packet32 answer;
        QVERIFY(first.nextAnswer(Enums::RC_GetRecord, &answer, 2));
        QVERIFY2(second.nextAnswer(Enums::RC_GetRecord, &answer, 3), "the waiting content was never served");
        QCOMPARE(rig.exits, 0);
    }

    // A client that sends request after request and never reads the answers: its requests stop being taken
    // while its answers stay unsent, and it is closed when it stays so; others are served meanwhile.
    void clientThatDoesNotReadIsClosed()
    {
        {
            const QString connection = QStringLiteral("attacks-file");
            QSqlDatabase db = TestBook::connection(bookPath(), connection);
            QVERIFY(db.open());
            QVERIFY(bookDb::createFileTables(db));
            QByteArray file(1024 * 1024, Qt::Uninitialized);
            QRandomGenerator generator(7);
            generator.fillRange(reinterpret_cast<quint32*>(file.data()), file.size() / int(sizeof(quint32)));
            QSqlQuery query(db);
            QVERIFY2(query.prepare(QStringLiteral("INSERT INTO files (recId, fileTime, fileSize, fileName, fileExt, "
                                                  "content) VALUES (1, 0, ?, 'big', 'bin', ?)")),
                qPrintable(query.lastError().text()));
            query.addBindValue(file.size());
            query.addBindValue(file);
            QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
            query.finish();
            db.close();
        }
        TestBook::drop(QStringLiteral("attacks-file"));
        HostOptions options = HostBook::fastOptions();
        options.maxUnsentBytes = 2 * HostOptions::bytesPerMiB;
        options.unsentStallMs = 500;
        HostRig rig(HostBook::properties(bookName), options);
        const quint16 port = rig.serve();
        FramePeer reader;
        QVERIFY(logInFrom(reader, attacker, port));
        // From here on it takes almost nothing from the system.
        reader.socket.setReadBufferSize(16 * 1024);
        const QByteArray request = R"({"recId":1,"fileName":"big"})";
        for (int i = 1; i <= 60; ++i)
            reader.send(Enums::RC_GetFile, quint8(i), request);
        FramePeer other;
        QVERIFY(logInFrom(other, user, port));
        other.send(Enums::RC_GetRecord, 3, "1");
        packet32 answer;
        // Behind it in the queue stand the reader's own requests of a mebibyte each, which a loaded machine
        // takes its time over.
        QVERIFY2(other.nextAnswer(Enums::RC_GetRecord, &answer, 3, 4 * FramePeer::waitMs),
            "the other client was not served");
        QTRY_COMPARE_WITH_TIMEOUT(rig.exits, 1, 10000);
        QTRY_VERIFY(rig.monitor.contains(QStringLiteral("Client closed: it does not read its answers")));
        QCOMPARE(rig.snapshot().lanClients.size(), 1);
    }
};

QTEST_GUILESS_MAIN(testHostAttacks)
#include "testHostAttacks.moc"
