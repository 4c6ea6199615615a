#include "relay/relaybook.h"
#include "relay/relaybooks.h"
#include "relay/relaycodes.h"
#include "relay/relaylog.h"
#include "relay/relayoptions.h"
#include "sharing/frame/bookproof.h"
#include "sharing/frame/packet32.h"
#include "tests/support/cheapproofs.h"
#include "tests/support/relaypeers.h"
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QtTest>

namespace {
const QString bookName = QStringLiteral("Shared");
const QString bookKey = QStringLiteral("key-of-the-book");
const QString addressA = QStringLiteral("127.0.0.2");
const QString addressB = QStringLiteral("127.0.0.3");

QString proofOf(const QString& name, const QString& key = bookKey)
{
    return QString::fromLatin1(BookProof::of(name, key));
}

QByteArray jsonText(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

packet32 probeOf(const QString& name, const QString& key)
{
    return packet32(RelayCode::Probe, 0, 0, QString(), jsonText({ { "N", name }, { "K", key } }));
}

packet32 registrationOf(const QString& name, const QString& lanPort = QStringLiteral("4100"))
{
    return packet32(RelayCode::Register, 0, 0, QString(),
        jsonText({ { "N", name }, { "LP", lanPort }, { "FP", "0" }, { "L4", "wKgBBQ==" }, { "L6", "" } }));
}
} // namespace

// The books of the relay on their own: probes and registrations, the routing of lookups by the digest of name and
// key, hosts that come back, are replaced or go, the books that give way to new ones, and a book's removal.
class testRelayBooks : public QObject, private RelayPartSetting
{
    Q_OBJECT
private:
    CheapProofs cheapProofs;
    std::unique_ptr<RelayBooks> books;
    std::unique_ptr<RelayPeers> peers;
    QList<RelayPeer*> live;
    // What the books did through their hooks.
    QHash<RelayPeer*, QList<packet32>> sent;
    QList<RelayPeer*> dropped;
    QList<QTcpServer*> listeners;
    QList<RelayPeer*> released;

    void start()
    {
        books = std::make_unique<RelayBooks>(options, log,
            RelayBooks::Hooks { [this](RelayPeer* peer, qint8 code, const QByteArray& content) {
                                   sent[peer] << packet32(code, 0, 0, QString(), content);
                               },
                [this](RelayPeer* peer, const QString& why) { end(peer, why); },
                [this](RelayBook*, QTcpServer* listener) { listeners << listener; },
                [this](RelayPeer* host) { released << host; }, [this] { return live; } });
    }

    // As the relay ends a connection.
    void end(RelayPeer* peer, const QString& why)
    {
        if (!live.removeOne(peer))
            return;
        books->forget(peer);
        if (peer->role == RelayPeer::Role::Host)
            books->loseHost(peer, why);
        if (peer->role == RelayPeer::Role::Client && peer->book)
            peer->book->clients.remove(peer->clientKey);
        peer->abort();
        dropped << peer;
    }

    RelayPeer* connection(const QString& address = addressA)
    {
        RelayPeer* peer = peers->connect(address, RelayPeer::Role::Searcher);
        live << peer;
        return peer;
    }

    int probe(RelayPeer* peer, const QString& name = bookName, const QString& key = bookKey)
    {
        books->probe(peer, probeOf(name, key));
        return sent.value(peer).isEmpty() ? -1 : sent.value(peer).last().content.toInt();
    }

    // Probes and registers from a new connection; the host, or null when it did not register.
    RelayPeer* registerHost(
        const QString& address = addressA, const QString& name = bookName, const QString& key = proofOf(bookName))
    {
        RelayPeer* host = connection(address);
        if (probe(host, name, key) != RelayCode::ProbeAccepted)
            return nullptr;
        books->registerBook(host, registrationOf(name));
        const bool isRegistered = sent.value(host).last().rcode == RelayCode::Register;
        return isRegistered && host->role == RelayPeer::Role::Host ? host : nullptr;
    }

    const RelayBook* find(const QString& proof, bool* isOtherKey = nullptr, const QString& name = bookName)
    {
        bool otherKey = false;
        const RelayBook* book = books->find(name, proof, &otherKey);
        if (isOtherKey)
            *isOtherKey = otherKey;
        return book;
    }

private slots:
    void init()
    {
        resetSetting();
        options.listenAddress = QHostAddress::LocalHost;
        // Probes answered "later" for want of room, not of derivations, but where the budget is the case.
        options.maxProofDerivationsPerSecond = 1000;
        live.clear();
        sent.clear();
        dropped.clear();
        listeners.clear();
        released.clear();
        peers = std::make_unique<RelayPeers>();
        start();
    }
    void cleanup()
    {
        books.reset();
        peers.reset();
    }

    void probeAnswers_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("answer");
        QTest::newRow("a book proof") << bookName << proofOf(bookName) << RelayCode::ProbeAccepted;
        QTest::newRow("a key in clear") << bookName << bookKey << RelayCode::ProbeAccepted;
        QTest::newRow("no name") << QString() << bookKey << RelayCode::ProbeRefused;
        const int tooLong = RelayOptions().maxNameBytes + 1;
        QTest::newRow("a name too long") << QString(tooLong, QLatin1Char('n')) << bookKey << RelayCode::ProbeRefused;
        QTest::newRow("a key too long") << bookName << QString(tooLong, QLatin1Char('k')) << RelayCode::ProbeRefused;
    }

    void probeAnswers()
    {
        QFETCH(QString, name);
        QFETCH(QString, key);
        QFETCH(int, answer);
        RelayPeer* peer = connection();
        QCOMPARE(probe(peer, name, key), answer);
        books->registerBook(peer, registrationOf(name));
        QCOMPARE(dropped.contains(peer), answer != RelayCode::ProbeAccepted);
    }

    // A book is found by the digest of its name and the proof of its key, and only so; a host that gave its key in
    // clear is found by the proof of that key.
    void lookupsAreRoutedByDigest()
    {
        RelayPeer* host = registerHost();
        QVERIFY(host);
        QCOMPARE(sent.value(host).last().content, QByteArray("{}"));
        QCOMPARE(listeners.size(), 1);
        const RelayBook* book = host->book;
        QVERIFY(book->clientPort() != 0);
        QCOMPARE(find(proofOf(bookName)), book);
        bool isOtherKey = false;
        QCOMPARE(find(proofOf(bookName, QStringLiteral("another key")), &isOtherKey), nullptr);
        QVERIFY2(isOtherKey, "the name is served under another key");
        QCOMPARE(find(proofOf(QStringLiteral("Other")), &isOtherKey, QStringLiteral("Other")), nullptr);
        QVERIFY(!isOtherKey);

        RelayPeer* inClear = registerHost(addressB, QStringLiteral("Clear"), bookKey);
        QVERIFY(inClear);
        QCOMPARE(find(proofOf(QStringLiteral("Clear")), nullptr, QStringLiteral("Clear")), inClear->book);
        QCOMPARE(find(bookKey, nullptr, QStringLiteral("Clear")), inClear->book);

        // A registration not of its form registers nothing.
        RelayPeer* bad = connection(addressB);
        QCOMPARE(probe(bad, QStringLiteral("Bad"), bookKey), int(RelayCode::ProbeAccepted));
        books->registerBook(bad, registrationOf(QStringLiteral("Bad"), QStringLiteral("port")));
        QVERIFY(dropped.contains(bad));
        QCOMPARE(books->all().size(), 2);
    }

    // A proof costs the relay no derivation; a key in clear costs one, no more than the budget of a second (the
    // probes beyond it are answered "later"), and none again for the connection that probes with it again or for a
    // host that comes back to the book it registered with it.
    void derivationsForKeysInClearAreBounded()
    {
        options.maxProofDerivationsPerSecond = 2;
        start();
        // The relay's derivations are those the count adds while it answers probes: the test's own come first.
        QStringList proofs;
        for (int i = 0; i < 5; ++i)
            proofs << proofOf(QStringLiteral("Proven %1").arg(i));
        const QString clearProof = proofOf(QStringLiteral("Clear"));
        const QString thirdProof = proofOf(QStringLiteral("Third"));
        const quint64 before = BookProof::derivationCount();
        for (int i = 0; i < proofs.size(); ++i)
            QCOMPARE(
                probe(connection(), QStringLiteral("Proven %1").arg(i), proofs.at(i)), int(RelayCode::ProbeAccepted));
        QCOMPARE(BookProof::derivationCount(), before);

        RelayPeer* clear = registerHost(addressA, QStringLiteral("Clear"), bookKey);
        QVERIFY(clear);
        RelayPeer* again = connection(addressB);
        QCOMPARE(probe(again, QStringLiteral("Again"), bookKey), int(RelayCode::ProbeAccepted));
        QCOMPARE(probe(again, QStringLiteral("Again"), bookKey), int(RelayCode::ProbeAccepted));
        QCOMPARE(BookProof::derivationCount(), before + 2);
        QCOMPARE(probe(connection(), QStringLiteral("Third"), bookKey), int(RelayCode::ProbeLater));
        // The host of the book comes back with its key in clear: its proof is known.
        RelayPeer* back = registerHost(addressA, QStringLiteral("Clear"), bookKey);
        QVERIFY(back);
        QCOMPARE(back->book, clear->book);
        // A refused name costs nothing either.
        QCOMPARE(probe(connection(), QString(), bookKey), int(RelayCode::ProbeRefused));
        QCOMPARE(BookProof::derivationCount(), before + 2);

        now += RelayOptions::msPerSecond;
        RelayPeer* third = registerHost(addressB, QStringLiteral("Third"), bookKey);
        QVERIFY(third);
        QCOMPARE(BookProof::derivationCount(), before + 3);
        // Both are found by the proof of their key, as a client looks them up.
        QCOMPARE(find(clearProof, nullptr, QStringLiteral("Clear")), back->book);
        QCOMPARE(find(thirdProof, nullptr, QStringLiteral("Third")), third->book);
    }

    // The host of the same name and key takes the book over; whichever way a host's connection goes, its book's
    // clients are closed; a book whose host is gone waits for it, unserved, and is removed when it does not come
    // back in time.
    void hostsComeBackOrAreReplaced()
    {
        RelayPeer* first = registerHost();
        RelayBook* book = first->book;
        RelayPeer* second = registerHost(addressB);
        QVERIFY(second);
        QCOMPARE(second->book, book);
        QVERIFY(dropped.contains(first));
        QCOMPARE(book->host, second);
        QVERIFY(lines.filter(QStringLiteral("taken over")).size() == 1);

        const auto addClient = [&](const QString& key) {
            RelayPeer* client = connection(addressB);
            client->role = RelayPeer::Role::Client;
            client->book = book;
            client->clientKey = key;
            client->isLoggedIn = true;
            book->clients.insert(client->clientKey, client);
            return client;
        };
        RelayPeer* ofReplaced = addClient(QStringLiteral("client#1"));
        RelayPeer* third = registerHost(addressA);
        QVERIFY(third);
        QVERIFY2(dropped.contains(ofReplaced), "a client of a replaced host connection stays");
        RelayPeer* ofLost = addClient(QStringLiteral("client#2"));
        end(third, QStringLiteral("closed"));
        QCOMPARE(book->host, nullptr);
        QVERIFY2(dropped.contains(ofLost), "a client of a lost host stays");
        QVERIFY(book->clients.isEmpty());
        bool isOtherKey = true;
        QCOMPARE(find(proofOf(bookName), &isOtherKey), nullptr);
        QVERIFY2(!isOtherKey, "a book whose host is away is not a wrong key");
        books->sweep(now + options.hostGraceMs);
        QCOMPARE(books->all().size(), 1);
        now += options.hostGraceMs + 1;
        books->sweep(now);
        QVERIFY(books->all().isEmpty());
    }

    // A new book of an address at its cap takes the place of one of its books whose host is gone: one that never
    // served anyone before one that served someone; a book whose host is there never gives way, and its own host
    // may always come back to it.
    void booksWhoseHostsAreGoneGiveWay()
    {
        options.maxBooksPerAddress = 2;
        start();
        RelayPeer* served = registerHost(addressA, QStringLiteral("Served"));
        RelayPeer* unserved = registerHost(addressA, QStringLiteral("Unserved"));
        served->book->hasServedClient = true;
        RelayBook* neverServed = unserved->book;
        QCOMPARE(probe(connection(), QStringLiteral("Third")), int(RelayCode::ProbeLater));
        end(served, QStringLiteral("closed"));
        end(unserved, QStringLiteral("closed"));
        QVERIFY(registerHost(addressA, QStringLiteral("Third")));
        QVERIFY2(!books->all().contains(neverServed), "the book that never served anyone gave way");
        QCOMPARE(books->all().size(), 2);
        QVERIFY(registerHost(addressA, QStringLiteral("Fourth")));
        QVERIFY(registerHost(addressB, QStringLiteral("Elsewhere")));
        QCOMPARE(probe(connection(), QStringLiteral("Fifth")), int(RelayCode::ProbeLater));
        QCOMPARE(probe(connection(), QStringLiteral("Third"), proofOf(bookName)), int(RelayCode::ProbeAccepted));
    }

    // Hosts that probe at once, before any of them registers: only as many hear "yes" as there are places and
    // ports for, the others are told to wait, and a place held by a probe is free again once its connection goes.
    void probesAtOnceHoldTheLastPlace_data()
    {
        QTest::addColumn<bool>("isPortShort");
        QTest::newRow("one book port") << true;
        QTest::newRow("one place for a book") << false;
    }

    void probesAtOnceHoldTheLastPlace()
    {
        QFETCH(bool, isPortShort);
        if (isPortShort) {
            QTcpServer probePort;
            QVERIFY(probePort.listen(QHostAddress::LocalHost, 0));
            options.firstBookPort = probePort.serverPort();
            options.lastBookPort = options.firstBookPort;
        } else {
            options.maxBooks = 1;
        }
        start();
        RelayPeer* first = connection(addressA);
        RelayPeer* second = connection(addressB);
        QCOMPARE(
            probe(first, QStringLiteral("First"), proofOf(QStringLiteral("First"))), int(RelayCode::ProbeAccepted));
        QCOMPARE(
            probe(second, QStringLiteral("Second"), proofOf(QStringLiteral("Second"))), int(RelayCode::ProbeLater));
        // The first asks again on its connection: its own place is still its.
        QCOMPARE(
            probe(first, QStringLiteral("First"), proofOf(QStringLiteral("First"))), int(RelayCode::ProbeAccepted));
        end(first, QStringLiteral("closed"));
        QCOMPARE(
            probe(second, QStringLiteral("Second"), proofOf(QStringLiteral("Second"))), int(RelayCode::ProbeAccepted));
        books->registerBook(second, registrationOf(QStringLiteral("Second")));
        QCOMPARE(second->role, RelayPeer::Role::Host);
        QVERIFY(!dropped.contains(second));
    }

    // A removed book ends its clients, sends its host back to the relay port with what it held for them gone, and
    // frees its port for another book.
    void aRemovedBookFreesItsPort()
    {
        QTcpServer probePort;
        QVERIFY(probePort.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probePort.serverPort();
        probePort.close();
        options.firstBookPort = port;
        options.lastBookPort = port;
        start();
        RelayPeer* host = registerHost();
        RelayBook* book = host->book;
        QCOMPARE(book->clientPort(), port);
        QCOMPARE(probe(connection(addressB), QStringLiteral("Other")), int(RelayCode::ProbeLater));
        RelayPeer* client = connection(addressB);
        client->role = RelayPeer::Role::Client;
        client->book = book;
        book->clients.insert(QStringLiteral("client#1"), client);
        RelayPeer* waiting = connection();
        waiting->role = RelayPeer::Role::PendingHost;
        waiting->book = book;
        books->removeBook(book, QStringLiteral("its host said goodbye"));
        QVERIFY(dropped.contains(client));
        QCOMPARE(host->role, RelayPeer::Role::Searcher);
        QCOMPARE(host->book, nullptr);
        QCOMPARE(waiting->book, nullptr);
        QCOMPARE(released, QList<RelayPeer*> { host });
        QCOMPARE(books->listeners(), 0);
        RelayPeer* next = registerHost(addressB, QStringLiteral("Other"));
        QVERIFY(next);
        QCOMPARE(next->book->clientPort(), port);
    }

    // With host ports, the registration names the book's own port, to which only that host is awaited.
    void aHostMovesToItsHostPort()
    {
        options.isHostPortPerBook = true;
        start();
        RelayPeer* host = connection();
        QCOMPARE(probe(host), int(RelayCode::ProbeAccepted));
        books->registerBook(host, registrationOf(bookName));
        QCOMPARE(listeners.size(), 2);
        const RelayBook* book = books->all().value(0);
        QVERIFY(book->hostPort() != 0);
        QCOMPARE(QJsonDocument::fromJson(sent.value(host).last().content).object().value("TP").toString(),
            QString::number(book->hostPort()));
        QCOMPARE(book->movingHost, host->address());
        QCOMPARE(book->moveDeadline, now + options.hostMoveMs);
        books->sweep(now + options.hostMoveMs + 1);
        QCOMPARE(book->moveDeadline, qint64(-1));
    }

    // A client its host no longer lists is held to the frames of a login again.
    void theHostsClientList()
    {
        RelayPeer* host = registerHost();
        RelayBook* book = host->book;
        QList<RelayPeer*> clients;
        for (const QString& key : { QStringLiteral("a#1"), QStringLiteral("b#2") }) {
            clients << connection(addressB);
            clients.last()->role = RelayPeer::Role::Client;
            clients.last()->clientKey = key;
            clients.last()->isLoggedIn = true;
            clients.last()->frames.setMaxLength(options.maxFrame);
            book->clients.insert(key, clients.last());
        }
        books->updateClientList(
            book, packet32(RelayCode::Clients, 0, 0, QString(), jsonText({ { "N", bookName }, { "CI", "a#1" } })));
        QVERIFY(clients.at(0)->isLoggedIn);
        QVERIFY(!clients.at(1)->isLoggedIn);
        QCOMPARE(clients.at(1)->frames.maxLength(), options.maxLoginFrame);
    }
};

QTEST_GUILESS_MAIN(testRelayBooks)
#include "testRelayBooks.moc"
