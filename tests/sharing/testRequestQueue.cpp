/*
 * Feeds a RequestQueue with packets and invented arrival times, so the cases need neither a clock
 * nor an event loop. Each case builds its own queue from the same two limits, so nothing carries
 * over between them. The table-driven case adds one fixed request at time 0 and then a second one
 * that differs in a single property, which shows what makes a request new.
 */
#include "sharing/requestqueue.h"
#include <QtTest>

// When confirmed requests become due, and which repeats are run only once; times are given, not waited for.
class testRequestQueue : public QObject
{
    Q_OBJECT
private:
    static constexpr int pauseMs = 999;
    // Must stay above 5000, the time of the plain resent row, or that row would fall outside the
    // window.
    static constexpr int windowMs = 30000;

private slots:
    void requestsArrivingTogetherAreDueTogether()
    {
        RequestQueue queue(pauseMs, windowMs);
        QVERIFY(queue.add("a:1", packet32(4, 1, "false"), 0));
        QVERIFY(queue.add("b:2", packet32(11, 1, "3"), 0));
        QVERIFY(queue.add("a:1", packet32(11, 2, "3"), 10));
        // The earliest request came at 0, so it is due at 0 + 999; one millisecond before that
        // nothing is handed out.
        QCOMPARE(queue.msUntilDue(0), qint64(pauseMs));
        QCOMPARE(queue.takeDue(pauseMs - 1), nullptr);
        std::unique_ptr<Request> first(queue.takeDue(pauseMs));
        std::unique_ptr<Request> second(queue.takeDue(pauseMs));
        QVERIFY(first && second);
        QCOMPARE(first->clientKey, QStringLiteral("a:1"));
        QCOMPARE(second->clientKey, QStringLiteral("b:2"));
        // The third waits from its own arrival, not from the others' turns.
        QCOMPARE(queue.takeDue(pauseMs), nullptr);
        // It arrived at 10 and is due at 10 + 999 = 1009, so 10 ms remain at 999.
        QCOMPARE(queue.msUntilDue(pauseMs), qint64(10));
        std::unique_ptr<Request> third(queue.takeDue(pauseMs + 10));
        QVERIFY(third);
        QCOMPARE(int(third->packet.clientPN), 2);
        // An empty queue answers -1, which cannot be mistaken for 0, due now.
        QCOMPARE(queue.msUntilDue(pauseMs + 10), qint64(-1));
    }

    void repeats_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("clientPN");
        QTest::addColumn<int>("rcode");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("atMs");
        QTest::addColumn<bool>("isQueued");
        QTest::newRow("same request resent") << "a:1" << 5 << 9 << QByteArray("x") << 5000 << false;
        QTest::newRow("resent at the end of the window") << "a:1" << 5 << 9 << QByteArray("x") << windowMs << false;
        // The window includes its last millisecond: 30000 still counts as a repeat, 30001 does
        // not.
        QTest::newRow("after the window") << "a:1" << 5 << 9 << QByteArray("x") << windowMs + 1 << true;
        QTest::newRow("another number") << "a:1" << 6 << 9 << QByteArray("x") << 5000 << true;
        QTest::newRow("another code") << "a:1" << 5 << 11 << QByteArray("x") << 5000 << true;
        QTest::newRow("another content") << "a:1" << 5 << 9 << QByteArray("y") << 5000 << true;
        QTest::newRow("another client") << "a:2" << 5 << 9 << QByteArray("x") << 5000 << true;
    }

    void repeats()
    {
        QFETCH(QString, key);
        QFETCH(int, clientPN);
        QFETCH(int, rcode);
        QFETCH(QByteArray, content);
        QFETCH(int, atMs);
        QFETCH(bool, isQueued);
        RequestQueue queue(pauseMs, windowMs);
        QVERIFY(queue.add("a:1", packet32(9, 5, "x"), 0));
        QCOMPARE(queue.add(key, packet32(qint8(rcode), quint8(clientPN), content), atMs), isQueued);
        // A refused repeat must leave the queue as it was, with the first request alone in it.
        QCOMPARE(queue.size(), isQueued ? 2 : 1);
    }

    void nullAndEmptyContentAreTheSame()
    {
        RequestQueue queue(pauseMs, windowMs);
        QVERIFY(queue.add("a:1", packet32(4, 1, QByteArray()), 0));
        QVERIFY(!queue.add("a:1", packet32(4, 0, 1, QStringLiteral(""), QByteArray("")), 100));
    }

    void clearGivesEveryRequestUp()
    {
        RequestQueue queue(pauseMs, windowMs);
        queue.add("a:1", packet32(4, 1, QByteArray()), 0);
        queue.add("a:1", packet32(4, 2, QByteArray()), 0);
        queue.clear();
        QVERIFY(queue.isEmpty());
        // Both requests would have been due at this time without the clear.
        QCOMPARE(queue.takeDue(pauseMs), nullptr);
    }
};

QTEST_APPLESS_MAIN(testRequestQueue)
#include "testRequestQueue.moc"
