#include "relay/relaybook.h"
#include "relay/relaycodes.h"
#include "relay/relaylog.h"
#include "relay/relaylookups.h"
#include "relay/relayoptions.h"
#include "sharing/frame/packet32.h"
#include "tests/support/relaypeers.h"
#include <QtTest>

namespace {
const QString servedName = QStringLiteral("Shared");
const QString rightProof = QStringLiteral("proof-of-the-key");
const QString wrongProof = QStringLiteral("proof-of-another-key");
const QString userAddress = QStringLiteral("127.0.0.3");
const QString guessingAddress = QStringLiteral("127.0.0.2");
constexpr int freeFailures = 3;
constexpr int firstDelayMs = 500;
constexpr int maxDelayMs = 4000;
constexpr int memoryMs = 60000;
// No answer: the lookup waits.
constexpr int noAnswer = 0;

packet32 lookupOf(const QString& name, const QString& proof)
{
    return packet32(RelayCode::FindBook, 0, 0, proof, name.toUtf8());
}
} // namespace

// The lookups of books on their own, with a book that the test serves or not: what a lookup is answered, and how
// an address that proves wrong keys is slowed down and later forgotten.
class testRelayLookups : public QObject, private RelayPartSetting
{
    Q_OBJECT
private:
    RelayBook served { servedName, "identity", "route", 7, nullptr };
    std::unique_ptr<RelayLookups> lookups;
    std::unique_ptr<RelayPeers> peers;
    // The codes each peer was answered, in order, and the frames dropped.
    QHash<RelayPeer*, QList<int>> answered;
    int droppedFrames = 0;

    void start()
    {
        lookups = std::make_unique<RelayLookups>(options, log,
            RelayLookups::Hooks {
                [this](const QString& name, const QString& proof, bool* isOtherKey) -> const RelayBook* {
                    *isOtherKey = name == servedName && proof != rightProof;
                    return name == servedName && proof == rightProof ? &served : nullptr;
                },
                [this](RelayPeer* peer, qint8 code, const QByteArray&) { answered[peer] << code; },
                [this](RelayPeer*, const packet32&, const char*) { ++droppedFrames; } });
    }

    // A lookup from a new connection of that address; its answer code, or `noAnswer` while it waits.
    int lookUp(const QString& address, const QString& proof, const QString& name = servedName)
    {
        RelayPeer* peer = peers->connect(address, RelayPeer::Role::Searcher);
        lookups->lookUp(peer, lookupOf(name, proof));
        last = peer;
        return answered.value(peer).value(0, noAnswer);
    }
    RelayPeer* last = nullptr;

    // The clock moves on and the relay checks its deadlines.
    void advance(qint64 ms)
    {
        now += ms;
        lookups->sweep(now);
    }

private slots:
    void init()
    {
        resetSetting();
        options.freeLookupFailures = freeFailures;
        options.firstLookupDelayMs = firstDelayMs;
        options.maxLookupDelayMs = maxDelayMs;
        options.lookupMemoryMs = memoryMs;
        answered.clear();
        droppedFrames = 0;
        peers = std::make_unique<RelayPeers>();
        start();
    }
    void cleanup()
    {
        lookups.reset();
        peers.reset();
    }

    void lookupAnswers_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("proof");
        QTest::addColumn<int>("answer");
        QTest::newRow("the right key") << servedName << rightProof << int(RelayCode::ServerInfo);
        QTest::newRow("another key") << servedName << wrongProof << int(RelayCode::LoginRefused);
        QTest::newRow("no proof") << servedName << QString() << int(RelayCode::Error);
        QTest::newRow("a book not served") << QStringLiteral("Other") << rightProof << int(RelayCode::Error);
        QTest::newRow("a name too long") << QString(RelayOptions().maxNameBytes + 1, QLatin1Char('n')) << rightProof
                                         << noAnswer;
    }

    void lookupAnswers()
    {
        QFETCH(QString, name);
        QFETCH(QString, proof);
        QFETCH(int, answer);
        QCOMPARE(lookUp(userAddress, proof, name), answer);
        QCOMPARE(droppedFrames, answer == noAnswer ? 1 : 0);
    }

    // Past the free wrong keys, each lookup of the address waits, twice as long after every further wrong one up
    // to the most, with its connection paused; other addresses are answered at once.
    void wrongKeysSlowTheirAddressDown()
    {
        for (int i = 0; i <= freeFailures; ++i)
            QCOMPARE(lookUp(guessingAddress, wrongProof), int(RelayCode::LoginRefused));
        qint64 delay = firstDelayMs;
        for (int round = 0; round < 4; ++round) {
            QCOMPARE(lookUp(guessingAddress, wrongProof), noAnswer);
            RelayPeer* waiting = last;
            QVERIFY(waiting->isPaused());
            QCOMPARE(lookUp(userAddress, wrongProof), int(RelayCode::LoginRefused));
            advance(delay - 1);
            QVERIFY2(answered.value(waiting).isEmpty(), qPrintable(QStringLiteral("round %1").arg(round)));
            advance(1);
            QCOMPARE(answered.value(waiting), QList<int> { RelayCode::LoginRefused });
            QVERIFY(!waiting->isPaused());
            delay = qMin<qint64>(2 * delay, maxDelayMs);
        }
        // The right key waits its turn too, and is then told where the book is.
        QCOMPARE(lookUp(guessingAddress, rightProof), noAnswer);
        advance(maxDelayMs);
        QCOMPARE(answered.value(last), QList<int> { RelayCode::ServerInfo });
    }

    // A lookup that waited and whose connection went no longer holds its address up; an address quiet for long
    // enough starts afresh.
    void waitsEndWithTheirConnectionsAndAreForgotten()
    {
        for (int i = 0; i <= freeFailures; ++i)
            lookUp(guessingAddress, wrongProof);
        QCOMPARE(lookUp(guessingAddress, rightProof), noAnswer);
        RelayPeer* gone = last;
        gone->abort();
        lookups->forget(gone);
        advance(firstDelayMs);
        QVERIFY2(answered.value(gone).isEmpty(), "a lookup of a dropped connection is not answered");
        QCOMPARE(lookUp(guessingAddress, wrongProof), int(RelayCode::LoginRefused));
        advance(memoryMs + maxDelayMs);
        for (int i = 0; i <= freeFailures; ++i)
            QCOMPARE(lookUp(guessingAddress, wrongProof), int(RelayCode::LoginRefused));
    }

    // Of at most so many addresses, the quietest is forgotten for a newcomer.
    void theQuietestAddressIsForgotten()
    {
        options.maxLookupSources = 2;
        start();
        const QStringList addresses { QStringLiteral("127.0.0.10"), QStringLiteral("127.0.0.11"),
            QStringLiteral("127.0.0.12") };
        for (const QString& address : addresses) {
            for (int i = 0; i <= freeFailures; ++i)
                lookUp(address, wrongProof);
            advance(1);
        }
        QCOMPARE(lookUp(addresses.at(0), wrongProof), int(RelayCode::LoginRefused));
        QCOMPARE(lookUp(addresses.at(2), wrongProof), noAnswer);
    }
};

QTEST_GUILESS_MAIN(testRelayLookups)
#include "testRelayLookups.moc"
