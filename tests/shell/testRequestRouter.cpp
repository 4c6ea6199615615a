/*
 * Checks which arriving packets the answer queue hands on and which it discards, and by which road
 * the router sends a request. A request is noted first, with the code it awaits; packets then go
 * in through enqueue, and the delivery that comes back tells whether something got through, with
 * what code and for which question. The router joins the two halves: it picks the network or
 * in-process execution from its road and notes the request in its own queue, so the order of
 * sending and arriving matters. A double takes the place of the network thread.
 */
#include "shell/answerqueue.h"
#include "shell/requestrouter.h"
#include "tests/support/netthreaddouble.h"
#include <QMetaEnum>
#include <QtTest>

Q_DECLARE_METATYPE(QList<QueuedAnswer>)

namespace {
// Both codes are narrowed to qint8, so a row may use -128 to 127 only; -100 and 106 fit. An inner
// code of 0 is what a packet that did not come through the relay carries here.
QueuedAnswer routerPacket(int code, const QByteArray& content, int inner = 0)
{
    QueuedAnswer p;
    p.rcode = static_cast<qint8>(code);
    p.rcode2 = static_cast<qint8>(inner);
    p.content = content;
    return p;
}
} // namespace

class testRequestRouter : public QObject
{
    Q_OBJECT
private slots:
    // Each row: whether an answer is awaited and for which code, the packets that arrive one by one, and
    // what each arrival delivers ("code:content" or "-").
    void queueDelivers_data()
    {
        QTest::addColumn<bool>("wait");
        QTest::addColumn<int>("waitCode");
        QTest::addColumn<QList<QueuedAnswer>>("arrivals");
        QTest::addColumn<QStringList>("delivered");

        // While 11 is awaited, the 4 that comes first yields nothing and is not kept for later:
        // the second arrival delivers the 11.
        QTest::newRow("awaited record answer, late tree answer dropped")
            << true << 11 << QList<QueuedAnswer> { routerPacket(4, "tree"), routerPacket(11, "rec") }
            << QStringList { "-", "11:rec" };
        // Each arrival is queued and processed on its own, so both packets with code 11 are
        // delivered. The choice of the last one shows only when several lie in the queue at the
        // same time, as in twoAwaitedAnswersQueuedAtOnceDeliverTheLast.
        QTest::newRow("awaited code among others in one burst: the last awaited wins")
            << true << 11
            << QList<QueuedAnswer> { routerPacket(11, "first"), routerPacket(30, "sys"), routerPacket(11, "second") }
            << QStringList { "11:first", "-", "11:second" };
        // The inner 4 serves both for the match with the awaited code and as the code handed on;
        // the outer 106 does not show in the delivery.
        QTest::newRow("relayed packet counts by its inner code")
            << true << 4 << QList<QueuedAnswer> { routerPacket(106, "tree", 4) } << QStringList { "4:tree" };
        QTest::newRow("relayed packet of another inner code is dropped while waiting")
            << true << 4 << QList<QueuedAnswer> { routerPacket(106, "rec", 11), routerPacket(4, "tree") }
            << QStringList { "-", "4:tree" };
        QTest::newRow("not waiting: system packet dropped, login delivered")
            << false << 0 << QList<QueuedAnswer> { routerPacket(30, "sys"), routerPacket(2, "login") }
            << QStringList { "-", "2:login" };
        QTest::newRow("not waiting: one delivery per arrival")
            << false << 0 << QList<QueuedAnswer> { routerPacket(4, "a"), routerPacket(5, "b") }
            << QStringList { "4:a", "5:b" };
        QTest::newRow("not waiting: relayed inner code delivered as that code")
            << false << 0 << QList<QueuedAnswer> { routerPacket(106, "tree", 4) } << QStringList { "4:tree" };
        QTest::newRow("not waiting: error answer delivered")
            << false << 0 << QList<QueuedAnswer> { routerPacket(-100, "err") } << QStringList { "-100:err" };
    }
    void queueDelivers()
    {
        QFETCH(bool, wait);
        QFETCH(int, waitCode);
        QFETCH(QList<QueuedAnswer>, arrivals);
        QFETCH(QStringList, delivered);
        AnswerQueue queue;
        queue.noteRequest(waitCode, wait);
        QStringList seen;
        for (const QueuedAnswer& p : arrivals) {
            const AnswerDelivery d = queue.enqueue(p);
            seen << (d.isDelivered ? QString::number(d.code) + ':' + QString::fromUtf8(d.content)
                                   : QStringLiteral("-"));
        }
        QCOMPARE(seen, delivered);
    }

    void systemThenLoginTracesOnlyTheCount()
    {
        AnswerQueue queue;
        // Filling responseQueue directly keeps enqueue from handling the first packet alone:
        // processQueue then meets both at once, drops the 30 and delivers the 2.
        queue.responseQueue << routerPacket(30, "sys") << routerPacket(2, "login");
        const AnswerDelivery d = queue.processQueue();
        QVERIFY(d.isDelivered);
        QCOMPARE(d.code, 2);
        // The count is of the queue as found, the dropped system packet included. The removal
        // itself gets no trace line when the login is delivered.
        QCOMPARE(d.traceLines, QStringList { "   MW processQueue (2)" });
        QVERIFY(queue.responseQueue.isEmpty());
    }

    void onlySystemPacketsAreTracedAsRemoved()
    {
        AnswerQueue queue;
        // The second packet is a system one by its inner code, so it is removed and traced as 30,
        // not as 106.
        queue.responseQueue << routerPacket(30, "a") << routerPacket(106, "b", 30);
        const AnswerDelivery d = queue.processQueue();
        QVERIFY(!d.isDelivered);
        QCOMPARE(d.traceLines, (QStringList { "   MW processQueue (2)", "   removed system codes: 30, 30" }));
    }

    void bookAnswerIsTracedWithItsCode()
    {
        AnswerQueue queue;
        queue.responseQueue << routerPacket(11, "r") << routerPacket(4, "t");
        const AnswerDelivery d = queue.processQueue();
        QCOMPARE(d.code, 11);
        QCOMPARE(d.traceLines, (QStringList { "   MW processQueue (2)", "   MW other rcode 11" }));
        // One pass delivers one packet: the 11 at the head is taken and the 4 stays queued for a
        // later pass.
        QCOMPARE(queue.responseQueue.size(), 1);
    }

    void twoAwaitedAnswersQueuedAtOnceDeliverTheLast()
    {
        AnswerQueue queue;
        // Nothing is awaited yet while these two are put in. The enqueue below is the first pass,
        // and it meets 11, 2, 11 with 11 awaited: the last 11 is delivered, and the older one and
        // the login are discarded with it.
        queue.responseQueue << routerPacket(11, "older") << routerPacket(2, "login");
        queue.noteRequest(11, true);
        const AnswerDelivery d = queue.enqueue(routerPacket(11, "newer"));
        QCOMPARE(d.content, QByteArray("newer"));
        QVERIFY(queue.responseQueue.isEmpty());
        QVERIFY(queue.waiting);
    }

    void laterRequestReplacesAwaitedCodeAndCloseEndsWait()
    {
        AnswerQueue queue;
        queue.noteRequest(11, true);
        queue.noteRequest(4, true);
        QCOMPARE(queue.enqueue(routerPacket(11, "r")).isDelivered, false);
        QCOMPARE(queue.enqueue(routerPacket(4, "t")).code, 4);
        // A request that does not wait leaves the awaited code alone: waitCode stays 4 rather than
        // turning 9. After stopWaiting the same kind of packet that was dropped above, an 11, gets
        // through.
        queue.noteRequest(9, false);
        QCOMPARE(int(queue.waitCode), 4);
        queue.stopWaiting();
        QCOMPARE(queue.enqueue(routerPacket(11, "r")).code, 11);
    }

    // The book's requests go to the client thread one after another, the first still unanswered as the next is
    // asked (a record dropped while the answer to a field added to it is on its way); the thread carries them in
    // that order and their answers come back in it. Every one reaches the window, with the data of the request it
    // answers, whichever came through the relay.
    void everyAnswerOfARequestStillOnItsWayIsDelivered_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        const QMetaEnum codes = QMetaEnum::fromType<Enums::RCode>();
        for (const int first : { int(Enums::RC_AddField), int(Enums::RC_GetRecord), int(Enums::RC_GetTree) }) {
            // The codes are walked as numbers, so they must lie unbroken between the two ends but
            // for the one value stepped over below. A code added outside these ends gets no row of
            // its own accord.
            for (int second = Enums::RC_GetTree; second <= Enums::RC_DeleteTemplate; ++second) {
                if (second == Enums::RC_SetFieldProp + 1)
                    continue;
                QTest::newRow(
                    qPrintable(QStringLiteral("%1, then %2").arg(codes.valueToKey(first), codes.valueToKey(second))))
                    << first << second;
            }
        }
    }
    void everyAnswerOfARequestStillOnItsWayIsDelivered()
    {
        QFETCH(int, first);
        QFETCH(int, second);
        RequestRouter router;
        NetThreadDouble net;
        router.netSession = &net;
        router.road = RequestRouter::Road::Network;
        QVERIFY(router.sendRequest(Enums::RCode(first), "first", true) == RequestRouter::Destination::Network);
        QVERIFY(router.sendRequest(Enums::RCode(second), "second", true) == RequestRouter::Destination::Network);
        // The first answer comes wrapped by the relay and the second comes plain, so one run
        // covers both forms. By now the second request's code is the awaited one; the first answer
        // gets through because its request is still noted as unanswered.
        const AnswerDelivery firstAnswer
            = router.answers.enqueue(routerPacket(Enums::RC_MidToClient, "to the first", first));
        const AnswerDelivery secondAnswer = router.answers.enqueue(routerPacket(second, "to the second"));
        QStringList delivered;
        for (const AnswerDelivery& d : { firstAnswer, secondAnswer }) {
            delivered << (d.isDelivered ? QStringLiteral("%1:%2 asked %3")
                                              .arg(d.code)
                                              .arg(QString::fromUtf8(d.content), QString::fromUtf8(d.askedData))
                                        : QStringLiteral("-"));
        }
        QCOMPARE(delivered,
            (QStringList { QStringLiteral("%1:to the first asked first").arg(first),
                QStringLiteral("%1:to the second asked second").arg(second) }));
        // Both answered: an answer more of either code is none of theirs, but for the latest request's code, which
        // passes as it always did.
        const AnswerDelivery stray = router.answers.enqueue(routerPacket(first, "stray"));
        QCOMPARE(stray.isDelivered, first == second);
        // No noted request is left to pair the stray with, so it has no question to name even
        // where it is delivered.
        QVERIFY(!stray.isAskKnown);
    }

    // A request that failed on the way (the connection broke while it was awaited) is never answered: once the
    // answer of a request asked after it is in, its own late answer is not taken for another's.
    void anAnswerOvertakenByALaterOneIsDropped()
    {
        AnswerQueue queue;
        // The last argument numbers the requests in the order they were asked; takeUnanswered sets
        // these numbers against the last one taken up.
        queue.noteQueuedRequest(Enums::RC_AddField, "field", 1);
        queue.noteQueuedRequest(Enums::RC_MoveRecord, "move", 2);
        const AnswerDelivery move = queue.enqueue(routerPacket(Enums::RC_MoveRecord, "moved"));
        QCOMPARE(move.askedData, QByteArray("move"));
        // The answer to request 2 settles request 1 as well: answers come back in the order asked,
        // so an older request passed over will get none.
        QVERIFY(queue.unanswered.isEmpty());
        QVERIFY(!queue.enqueue(routerPacket(Enums::RC_AddField, "late")).isDelivered);
        // A book closed or a session ended awaits nothing of its requests.
        queue.noteQueuedRequest(Enums::RC_GetRecord, "17", 3);
        queue.clear();
        QVERIFY(queue.unanswered.isEmpty());
    }

    // The requests still unanswered when a session is lost, oldest first: those up to the last one the client thread
    // took up may have been carried out, those after it never left; with no word from the thread, any may have.
    void theUnansweredAreTakenWithWhetherTheyMayHaveBeenDone_data()
    {
        QTest::addColumn<qint64>("lastTaken");
        QTest::addColumn<QList<bool>>("perhapsDone");
        QTest::newRow("the thread took up the first") << qint64(4) << QList<bool> { true, false, false };
        QTest::newRow("the thread took up none of them") << qint64(3) << QList<bool> { false, false, false };
        QTest::newRow("the thread took up all") << qint64(6) << QList<bool> { true, true, true };
        // The -1 is a case apart: compared as a plain number, it would mark requests 4, 5 and 6 as
        // never taken up, where they must count as perhaps done.
        QTest::newRow("the thread does not tell") << qint64(-1) << QList<bool> { true, true, true };
    }
    void theUnansweredAreTakenWithWhetherTheyMayHaveBeenDone()
    {
        QFETCH(qint64, lastTaken);
        QFETCH(QList<bool>, perhapsDone);
        AnswerQueue queue;
        // Request 3 is answered before the session is lost, so it must be missing from the list;
        // the three left carry the numbers 4 to 6. With lastTaken 4, only the move (4 <= 4) is
        // perhaps done, and 5 and 6 are not.
        queue.noteQueuedRequest(Enums::RC_GetTree, "tree", 3);
        QVERIFY(queue.enqueue(routerPacket(Enums::RC_GetTree, "rows")).isDelivered);
        queue.noteQueuedRequest(Enums::RC_MoveRecord, "move", 4);
        queue.noteQueuedRequest(Enums::RC_AddField, "field", 5);
        queue.noteQueuedRequest(Enums::RC_GetRecord, "17", 6);
        const QList<LostRequest> lost = queue.takeUnanswered(lastTaken);
        QVERIFY(queue.unanswered.isEmpty());
        QCOMPARE(lost.size(), 3);
        const QList<QByteArray> asked { "move", "field", "17" };
        for (int i = 0; i < lost.size(); ++i) {
            QCOMPARE(lost.at(i).data, asked.at(i));
            QCOMPARE(lost.at(i).isPerhapsDone, perhapsDone.at(i));
        }
        QCOMPARE(lost.first().code, qint8(Enums::RC_MoveRecord));
        QVERIFY(AnswerQueue::changesBook(Enums::RC_MoveRecord) && AnswerQueue::changesBook(Enums::RC_AddField));
        QVERIFY(!AnswerQueue::changesBook(Enums::RC_GetRecord) && !AnswerQueue::changesBook(Enums::RC_GetTree));
    }

    void routes_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("servedHere");
        QTest::addColumn<bool>("remote");
        // Kind 3 goes by the network though nothing is served here, kind 2 only when its host runs
        // here, and kinds 1 and -1 stay in-process even with servedHere true.
        QTest::newRow("personal book opened in-process, no host") << 1 << false << false;
        QTest::newRow("network book whose host runs here") << 2 << true << true;
        QTest::newRow("network book not served here") << 2 << false << false;
        QTest::newRow("a personal book is always in-process") << 1 << true << false;
        QTest::newRow("connection always travels") << 3 << false << true;
        QTest::newRow("a book without its folder is in-process") << -1 << true << false;
    }
    void routes()
    {
        QFETCH(int, kind);
        QFETCH(bool, servedHere);
        QFETCH(bool, remote);
        RequestRouter router;
        NetThreadDouble net;
        router.netSession = &net;
        router.road = RequestRouter::roadFor(kind, servedHere);
        QList<int> executed;
        router.executeInProcess = [&](Enums::RCode code, const QByteArray&) { executed << code; };

        const auto where = router.sendRequest(Enums::RC_GetRecord, "17", true);
        QCOMPARE(where == RequestRouter::Destination::Network, remote);
        QCOMPARE(executed.size(), remote ? 0 : 1);
        // Polled while events run, since the thread double may record a request after sendRequest
        // has returned.
        QTRY_COMPARE(net.sent.size(), remote ? 1 : 0);
        if (remote) {
            QCOMPARE(net.sent.first().code, int(Enums::RC_GetRecord));
            QCOMPARE(net.sent.first().data, QByteArray("17"));
            QCOMPARE(net.sent.first().wait, true);
        }
        QVERIFY(router.answers.waiting);
        QCOMPARE(int(router.answers.waitCode), int(Enums::RC_GetRecord));
        // Closing the book leaves no road behind: the next book's requests go by its own.
        router.resetRouting();
        QVERIFY(router.road == RequestRouter::Road::InProcess);
    }

    void networkRequestWithoutThreadIsDropped()
    {
        RequestRouter router;
        router.road = RequestRouter::roadFor(3, false);
        bool ran = false;
        router.executeInProcess = [&](Enums::RCode, const QByteArray&) { ran = true; };
        // The road is Network but netSession was not set. The request must be dropped rather than
        // fall back to the in-process callback, which would set ran.
        QVERIFY(router.sendRequest(Enums::RC_GetTree, "false", true) == RequestRouter::Destination::Dropped);
        QVERIFY(!ran);
        // The next session's login reply still reaches the window.
        QVERIFY2(!router.answers.waiting, "a request that went nowhere is awaited");
        QCOMPARE(router.answers.enqueue(routerPacket(Enums::RC_Login, "login")).code, int(Enums::RC_Login));
    }
};

QTEST_GUILESS_MAIN(testRequestRouter)
#include "testRequestRouter.moc"
