/*
 * Runs a book host and talks to it through real sockets on the loopback address, checking both
 * what a client receives and what the host records. Each test starts a HostRig on a freshly made
 * book, connects one or more FramePeer clients, logs in and sends frames, well formed or
 * deliberately broken. Results are read from the replies, the rig's enter and exit counts, its
 * snapshot, the activity log and, where records change, the book's database. Session counts and
 * log rows can lag behind the replies, so they are mostly polled with QTRY_COMPARE, while the
 * order of packets on one socket is checked directly.
 */
#include "bookstore/bookdb.h"
#include "bookstore/filecontent.h"
#include "bookstore/logger.h"
#include "tests/support/framepeer.h"
#include "tests/support/hostrig.h"
#include "tests/support/tempbook.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QtTest>
#include <atomic>

namespace {
const QString bookName = QStringLiteral("Net");
const QByteArray treeRequest = "false";

// The login name is the only part that varies, so two calls with the same name give identical
// content, which the repeated login test depends on.
QByteArray goodLogin(const QString& login = QStringLiteral("u"))
{
    return FramePeer::loginText(QString::fromLatin1(HostBook::key), login);
}

// Builds length fields by hand, high byte first: 1025 becomes 00 00 04 01. Tests use it to declare
// lengths that do not match the bytes sent.
QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}
} // namespace

// Clients of a book host on the local network: login, receipts, requests and their answers, and the limits that
// keep a host safe from what arrives.
class testHostClients : public QObject
{
    Q_OBJECT
private:
    TempFolder program;
    // The host names a client by address and port, and the peer's local port is the port the host
    // sees. It has to be read while the socket is connected, since a closed socket no longer
    // reports it.
    QString key(const FramePeer& peer) const { return QStringLiteral("127.0.0.1:%1").arg(peer.socket.localPort()); }
    QStringList activity() const { return HostBook::activity(program.path(), bookName); }

private slots:
    void initTestCase()
    {
        QVERIFY(program.isValid());
        HostBook::useProgramFolder(program.path());
    }

    // Qt Test calls this before every test function and every data row, so each starts with the
    // original records and an activity log without rows from earlier tests.
    void init() { QVERIFY(HostBook::remake(program.path(), bookName)); }

    void loginAccepted_data()
    {
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("userText");
        // Host and user travel in one field, split at the backslash: "PC\bob" gives host "PC" and
        // user "bob".
        const QString pc = QStringLiteral("PC\\bob");
        const QString key = QString::fromLatin1(HostBook::key);
        QTest::newRow("Windows") << QStringList { "u", key, pc, "0", "1.0.4", "1" } << 1 << "PC"
                                 << "bob"
                                 << "[W] PC"
                                 << "u";
        // Kind 3 does not split the field: the whole text becomes the host and the user stays
        // empty.
        QTest::newRow("Android keeps the whole id") << QStringList { "u", key, pc, "0", "1.0.4", "3" } << 3 << pc << ""
                                                    << "[A] PC\\bob"
                                                    << "u";
        QTest::newRow("Mac") << QStringList { "u", key, pc, "0", "1.0.4", "4" } << 4 << "PC"
                             << "bob"
                             << "[M] PC"
                             << "u";
        // Without the sixth field the kind falls back to 1.
        QTest::newRow("five fields") << QStringList { "u", key, pc, "0", "1.0.4" } << 1 << "PC"
                                     << "bob"
                                     << "[W] PC"
                                     << "u";
        // The sixth field is read only when there are exactly six fields, so the "3" here is
        // ignored and the kind is 1.
        QTest::newRow("seven fields") << QStringList { "u", key, pc, "0", "1.0.4", "3", "x" } << 1 << "PC"
                                      << "bob"
                                      << "[W] PC"
                                      << "u";
        // Without a backslash neither part is taken: host and user are both empty, and the device
        // text ends after "[W] ".
        QTest::newRow("no backslash") << QStringList { "u", key, "PC", "0", "1.0.4", "1" } << 1 << ""
                                      << ""
                                      << "[W] "
                                      << "u";
        // An empty login name is logged as the user name in parentheses, "(bob)".
        QTest::newRow("no login name") << QStringList { "", key, pc, "0", "1.0.4", "1" } << 1 << "PC"
                                       << "bob"
                                       << "[W] PC"
                                       << "(bob)";
    }

    void loginAccepted()
    {
        QFETCH(QStringList, fields);
        QFETCH(int, kind);
        QFETCH(QString, host);
        QFETCH(QString, user);
        QFETCH(QString, device);
        QFETCH(QString, userText);
        HostRig rig(HostBook::properties(bookName), HostBook::fastOptions());
        const quint16 port = rig.serve();
        // Port 0 means that the host is not listening.
        QVERIFY(port != 0);
        FramePeer peer;
        QVERIFY(peer.connectTo(port));
        peer.send(Enums::RC_Login, 1, FramePeer::loginOf(fields));
        packet32 reply;
        QVERIFY(peer.next(&reply));
        QCOMPARE(int(reply.rcode), int(Enums::RC_Login));
        // The reply to a login carries number 0, not the number 1 the login was sent with.
        QCOMPARE(int(reply.clientPN), 0);
        // The bytes are compared as they stand, so a change in the JSON layout, its indentation or
        // its final line break fails here.
        QCOMPARE(reply.content, QByteArray("{\n    \"changeReact\": \"0\"\n}\n"));
        QTRY_COMPARE(rig.enters, 1);
        const HostSnapshot snapshot = rig.snapshot();
        QCOMPARE(snapshot.lanClients.size(), 1);
        const HostClientInfo client = snapshot.lanClients.first();
        QCOMPARE(client.key, key(peer));
        QCOMPARE(client.kind, kind);
        QCOMPARE(client.host, host);
        QCOMPARE(client.user, user);
        // The snapshot keeps the login name as sent, even when it is empty; the "(bob)" form
        // belongs to the activity log alone.
        QCOMPARE(client.login, fields.first());
        QCOMPARE(client.version, QStringLiteral("1.0.4"));
        QTRY_COMPARE(activity(), QStringList { QStringLiteral("2|%1|%2|%3").arg(device, userText, key(peer)) });
    }

    void loginRefused_data()
    {
        QTest::addColumn<QString>("bookKey");
        QTest::addColumn<QByteArray>("login");
        QTest::addColumn<bool>("isAnswered");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("wrong key") << QString::fromLatin1(HostBook::key) << FramePeer::loginText("S3CRET") << true
                                   << QStringList { "1001|[W] PC|u|%1" };
        QTest::newRow("key with a character more")
            << QString::fromLatin1(HostBook::key) << FramePeer::loginText("s3crett") << true
            << QStringList { "1001|[W] PC|u|%1" };
        QTest::newRow("book without a key")
            << QString() << FramePeer::loginText("") << true << QStringList { "1001|[W] PC|u|%1" };
        // Four fields are not taken as a login at all: the connection is closed with no reply and
        // no row is logged.
        QTest::newRow("too few fields") << QString::fromLatin1(
            HostBook::key) << FramePeer::loginOf({ "u", QString::fromLatin1(HostBook::key), "PC\\bob", "0" })
                                        << false << QStringList();
    }

    void loginRefused()
    {
        QFETCH(QString, bookKey);
        QFETCH(QByteArray, login);
        QFETCH(bool, isAnswered);
        QFETCH(QStringList, rows);
        bookOwn book = HostBook::properties(bookName);
        book.key = bookKey;
        HostRig rig(book, HostBook::fastOptions());
        const quint16 port = rig.serve();
        FramePeer peer;
        QVERIFY(peer.connectTo(port));
        // Taken before the login is sent, because the host closes the connection and the port is
        // then gone from the socket.
        const QString peerKey = key(peer);
        peer.send(Enums::RC_Login, 1, login);
        QVERIFY2(peer.isClosedWithin(), "the host kept a connection whose login it did not accept");
        packet32 reply;
        // The connection is already closed, so whatever the host sent has arrived and no waiting
        // time is needed.
        QCOMPARE(peer.next(&reply, 0), isAnswered);
        if (isAnswered) {
            QCOMPARE(int(reply.rcode), int(Enums::RC_LoginRefused));
            QCOMPARE(int(reply.clientPN), 0);
        }
        // The host is stopped before the counts are compared, so zero sessions and an empty log
        // are final results and not just early ones.
        QVERIFY(rig.stop());
        QCOMPARE(rig.enters, 0);
        // Refusals are written per address and interval.
        for (QString& row : rows)
            row = row.arg(peerKey.section(QLatin1Char(':'), 0, 0));
        QTRY_COMPARE(activity(), rows);
    }

    void requestsBeforeTheLoginAreDropped()
    {
        HostRig rig(HostBook::properties(bookName), HostBook::fastOptions());
        const quint16 port = rig.serve();
        FramePeer peer;
        QVERIFY(peer.connectTo(port));
        peer.send(Enums::RC_GetTree, 3, treeRequest);
        // Silence alone would also fit a broken connection. The login that follows on the same
        // socket shows that only the request was dropped.
        QVERIFY2(peer.isQuietFor(300), "a request before the login was answered");
        peer.send(Enums::RC_Login, 4, goodLogin());
        packet32 packet;
        QVERIFY(peer.nextAnswer(Enums::RC_Login, &packet, 0));
        peer.send(Enums::RC_GetTree, 5, treeRequest);
        QVERIFY(peer.nextAnswer(Enums::RC_GetTree, &packet, 5));
    }

    void secondLoginWithOtherContentRemovesTheClient()
    {
        HostRig rig(HostBook::properties(bookName), HostBook::fastOptions());
        FramePeer peer;
        QVERIFY(peer.logIn(rig.serve(), goodLogin()));
        const QString peerKey = key(peer);
        // Only the login name differs from the first login, and that is enough to end the session.
        peer.send(Enums::RC_Login, 2, goodLogin(QStringLiteral("other")));
        QVERIFY(peer.isClosedWithin());
        packet32 reply;
        QVERIFY2(!peer.next(&reply, 0), "a second login was answered");
        QTRY_COMPARE(rig.exits, 1);
        QCOMPARE(rig.snapshot().lanClients.size(), 0);
        // The row has code 1003, as for other removals by the host; a client that leaves by itself
        // gets 1000.
        QTRY_COMPARE(activity(), QStringList({ "2|[W] PC|u|" + peerKey, "1003|[W] PC|u|" + peerKey }));
    }

    void loginSentAgainIsAnsweredAgain()
    {
        HostRig rig(HostBook::properties(bookName), HostBook::fastOptions());
        FramePeer peer;
        QVERIFY(peer.logIn(rig.serve(), goodLogin()));
        // A client whose reply came late sends the very same login on the same connection.
        peer.send(Enums::RC_Login, 2, goodLogin());
        packet32 packet;
        QVERIFY(peer.next(&packet));
        QCOMPARE(int(packet.rcode), int(Enums::RC_Login));
        peer.send(Enums::RC_GetTree, 3, treeRequest);
        QVERIFY2(peer.nextAnswer(Enums::RC_GetTree, &packet, 3), "the client lost its session to its repeated login");
        // One enter and one log row show that the repeated login was answered within the existing
        // session and did not open a second one.
        QTRY_COMPARE(rig.enters, 1);
        // The rows themselves: a log the reader cannot read yet is one "<error: ...>" row.
        QTRY_COMPARE(activity(), QStringList { "2|[W] PC|u|" + key(peer) });
    }

    void receiptComesAtOnceAndTheAnswerAfterThePause()
    {
        HostOptions options = HostBook::fastOptions();
        // Long enough for the receipt to arrive clearly before the answer; both time checks below
        // measure against this value.
        options.pauseMs = 400;
        HostRig rig(HostBook::properties(bookName), options);
        FramePeer peer;
        QVERIFY(peer.logIn(rig.serve(), goodLogin()));
        QElapsedTimer clock;
        // Started before the request is sent, so the measured time covers the whole pause and the
        // answer cannot seem early.
        clock.start();
        peer.send(Enums::RC_GetTree, 9, treeRequest);
        packet32 receipt;
        QVERIFY(peer.next(&receipt));
        const qint64 receiptMs = clock.elapsed();
        QCOMPARE(int(receipt.rcode), int(Enums::RC_Received));
        // A receipt carries number 0, while the answer repeats the request's own number, 9.
        QCOMPARE(int(receipt.clientPN), 0);
        QCOMPARE(receipt.content, QByteArray("4"));
        QVERIFY2(receiptMs < options.pauseMs, "the receipt waited for the pause");
        packet32 answer;
        QVERIFY(peer.next(&answer));
        QCOMPARE(int(answer.rcode), int(Enums::RC_GetTree));
        QCOMPARE(int(answer.clientPN), 9);
        QVERIFY2(clock.elapsed() >= options.pauseMs, "the answer came before the pause had passed");
        QVERIFY(FramePeer::jsonOf(answer.content).contains("tree"));
    }

    void repeatedRequestGetsItsReceiptAndRunsOnce()
    {
        HostRig rig(HostBook::properties(bookName), HostBook::fastOptions());
        FramePeer peer;
        QVERIFY(peer.logIn(rig.serve(), goodLogin()));
        const QByteArray add = R"({"parentId":0,"prevSeq":3})";
        // Number 5 is used for both sends; together with the same content it marks the second one
        // as a repeat.
        peer.send(Enums::RC_AddRecord, 5, add);
        // Sent again, with an empty text where the first had none.
        peer.send(packet32(Enums::RC_AddRecord, 0, 5, QStringLiteral(""), add));
        QList<packet32> packets;
        packet32 packet;
        // Collects until 600 ms pass in silence, so a surplus answer from a second run would be
        // counted too. Two receipts and one answer are expected.
        while (peer.next(&packet, 600))
            packets << packet;
        QCOMPARE(packets.size(), 3);
        QCOMPARE(int(packets.at(0).rcode), int(Enums::RC_Received));
        QCOMPARE(int(packets.at(1).rcode), int(Enums::RC_Received));
        QCOMPARE(int(packets.at(2).rcode), int(Enums::RC_AddRecord));
        // The same content under a new number is a new request.
        peer.send(Enums::RC_AddRecord, 6, add);
        QVERIFY(peer.nextAnswer(Enums::RC_AddRecord, &packet, 6));
        // The book has to be released by the stop before another connection can read it. Its three
        // records plus one for number 5 and one for number 6 make five.
        QVERIFY(rig.stop());
        QCOMPARE(HostBook::read(BookFolder::databasePath(HostBook::folder(program.path(), bookName)),
                     "SELECT count(*) FROM tMain"),
            QStringList { "5" });
    }

    void malformedFrameLeavesTheConnectionServed_data()
    {
        QTest::addColumn<QByteArray>("frame");
        const QByteArray compressed = qCompress(QByteArray("1"), 9);
        // The explicit length keeps the final zero byte, which would otherwise end the string. The
        // text length 0xFFFFFFFF is how QDataStream writes a null QString, so no text bytes
        // follow.
        const QByteArray fields = QByteArray("\x08\x0b\x00", 3) + bigEndian32(0xFFFFFFFFu);
        // Puts the true length in front of a body, so the fault lies inside the frame and not in
        // its length: "VEL\x08" is preceded by 00 00 00 04.
        const auto framed
            = [](const QByteArray& body) -> QByteArray { return bigEndian32(quint32(body.size())) + body; };
        QTest::newRow("other signature") << framed(
            "VEX" + fields + bigEndian32(quint32(compressed.size())) + compressed);
        // The two extra bytes are counted in the frame length but belong to no field, so the
        // packet ends before its frame does.
        QTest::newRow("bytes after the packet")
            << framed("VEL" + fields + bigEndian32(quint32(compressed.size())) + compressed + "zz");
        QTest::newRow("frame of no bytes") << bigEndian32(0);
        QTest::newRow("frame shorter than its fields") << framed("VEL\x08");
        // The content length of 6 is correct. Its first four bytes promise 9 bytes after
        // decompression, but "zz" is no compressed stream.
        QTest::newRow("content that does not decompress")
            << framed("VEL" + fields + bigEndian32(6) + QByteArray("\x00\x00\x00\x09zz", 6));
        // The frame ends right after a text length of 1000, so reading the text would run past the
        // body.
        QTest::newRow("text length past the frame")
            << framed("VEL" + QByteArray("\x08\x0b\x00", 3) + bigEndian32(1000));
    }

    void malformedFrameLeavesTheConnectionServed()
    {
        QFETCH(QByteArray, frame);
        HostRig rig(HostBook::properties(bookName), HostBook::fastOptions());
        FramePeer peer;
        QVERIFY(peer.logIn(rig.serve(), goodLogin()));
        peer.sendRaw(frame);
        // Sent right behind the bad frame. It can be answered only if the host skipped exactly the
        // declared length and found the start of this frame.
        peer.send(Enums::RC_GetRecord, 20, "1");
        packet32 answer;
        QVERIFY2(peer.nextAnswer(Enums::RC_GetRecord, &answer, 20), "a good request after a bad frame went unanswered");
        // The session survives too: the client was not removed and let in again.
        QCOMPARE(rig.exits, 0);
    }

    void limitsCloseTheConnection_data()
    {
        QTest::addColumn<bool>("logsIn");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<int>("exits");
        // Both limits must equal the options set in the test function, because the rows are built
        // to exceed them by one.
        const quint32 loginLimit = 1024;
        const quint32 frameLimit = 64 * 1024;
        // Only the four length bytes are sent. The host has to act on the declared 1025 without
        // waiting for a body, and no session ends because none had begun.
        QTest::newRow("length over the login limit before the login") << false << bigEndian32(loginLimit + 1) << 0;
        QTest::newRow("length over the frame limit") << true << bigEndian32(frameLimit + 1) << 1;
        // qCompress puts the uncompressed size in its first four bytes; they are cut off and
        // written again as 65537, one over the content limit. Repeated letters compress well, so
        // the frame itself stays far below the frame limit.
        const QByteArray declared
            = bigEndian32(frameLimit + 1) + qCompress(QByteArray(int(frameLimit) + 1, 'z'), 9).mid(4);
        const QByteArray body = QByteArray("VEL\x09\x09\x00", 6) + bigEndian32(0xFFFFFFFFu)
            + bigEndian32(quint32(declared.size())) + declared;
        QTest::newRow("content declared over its limit") << true << bigEndian32(quint32(body.size())) + body << 1;
    }

    void limitsCloseTheConnection()
    {
        QFETCH(bool, logsIn);
        QFETCH(QByteArray, frame);
        QFETCH(int, exits);
        HostOptions options = HostBook::fastOptions();
        options.maxLoginFrame = 1024;
        options.maxFrame = 64 * 1024;
        options.maxContentSize = 64 * 1024;
        HostRig rig(HostBook::properties(bookName), options);
        const quint16 port = rig.serve();
        FramePeer peer;
        QVERIFY(logsIn ? peer.logIn(port, goodLogin()) : peer.connectTo(port));
        peer.sendRaw(frame);
        QVERIFY2(peer.isClosedWithin(), "a frame over a limit left the connection open");
        // An exit is counted only for a client that had logged in, so the expected number comes
        // from the row.
        QTRY_COMPARE(rig.exits, exits);
        // Others are still served.
        FramePeer next;
        QVERIFY(next.logIn(port, goodLogin()));
    }

    // Before its login a connection's content is read within a login's size, whatever it declares: a frame of
    // a few bytes naming 200 MiB is dropped without the host setting that memory aside, and so is a small
    // stream that inflates past a login's size. Other connections are served on.
    void contentBeforeTheLoginIsBounded_data()
    {
        QTest::addColumn<QByteArray>("compressed");
        QTest::addColumn<bool>("isAccepted");
        // The first four bytes of qCompress output hold the uncompressed size. Without them the
        // same stream can be sent under a true or a false size.
        const QByteArray stream = qCompress(goodLogin(), 9).mid(4);
        QTest::newRow("login of its true size") << bigEndian32(quint32(goodLogin().size())) + stream << true;
        QTest::newRow("login declaring 200 MiB") << bigEndian32(200u * 1024u * 1024u) + stream << false;
        // The declared size is true here. The added letters alone fill the whole limit for login
        // content, so the login in front of them pushes it over.
        QTest::newRow("login inflating past a login's size")
            << qCompress(goodLogin() + ':' + QByteArray(int(HostOptions::defaultMaxLoginContent), 'p'), 9) << false;
    }

    void contentBeforeTheLoginIsBounded()
    {
        QFETCH(QByteArray, compressed);
        QFETCH(bool, isAccepted);
        HostRig rig(HostBook::properties(bookName), HostBook::fastOptions());
        const quint16 port = rig.serve();
        FramePeer peer;
        QVERIFY(peer.connectTo(port));
        // Takes content that is already compressed and leaves its size field alone, which lets the
        // rows declare what they like.
        const QByteArray frame = packet32::frameOfCompressed(Enums::RC_Login, 0, 1, QString(), compressed);
        // Keeps the frame within the login's frame limit, so that a refusal can come only from the
        // size of the content.
        QVERIFY(frame.size() <= int(HostOptions::defaultMaxLoginFrame));
        peer.sendRaw(frame);
        packet32 reply;
        if (isAccepted) {
            QVERIFY(peer.next(&reply));
            QCOMPARE(int(reply.rcode), int(Enums::RC_Login));
            return;
        }
        QVERIFY2(peer.isClosedWithin(), "a login over a login's size left the connection open");
        QVERIFY2(!peer.next(&reply, 0), "a login over a login's size was answered");
        // No session was opened, so the closed connection leaves nothing to undo.
        QCOMPARE(rig.enters, 0);
        FramePeer next;
        QVERIFY(next.logIn(port, goodLogin()));
    }

    void connectionsThatDoNotLogInAreBounded()
    {
        HostOptions options = HostBook::fastOptions();
        // With room for two waiting logins, the third connection forces a choice. The order in
        // which the peers connect decides which one is the oldest.
        options.maxPendingLogins = 2;
        options.loginTimeoutMs = 300;
        HostRig rig(HostBook::properties(bookName), options);
        const quint16 port = rig.serve();
        FramePeer first;
        FramePeer second;
        FramePeer third;
        QVERIFY(first.connectTo(port));
        QVERIFY(second.connectTo(port));
        QVERIFY(third.connectTo(port));
        // The newcomer stays; the oldest waiting login of its address gives way.
        QVERIFY2(first.isClosedWithin(200), "the oldest connection stayed beyond the bound of waiting logins");
        // Checked before the next wait, since the third connection runs into its own login time
        // soon afterwards.
        QVERIFY(third.socket.state() == QAbstractSocket::ConnectedState);
        QVERIFY2(second.isClosedWithin(), "a connection that never logged in stayed past the login time");
        QVERIFY(third.isClosedWithin());
        // The places of the closed connections are free again, so a newcomer can log in.
        FramePeer late;
        QVERIFY(late.logIn(port, goodLogin()));
    }

    // A client reads an attached file as it always has, Base64 in the answer's JSON text, which the host makes in
    // pieces; a file whose answer would be longer than the host's frame limit is refused unmade, and a client
    // that names a path of the host's computer is refused too.
    void attachedFileTravelsAsBase64()
    {
        // Two full pieces and seven bytes more, so both the joins between pieces and a short last
        // piece are exercised.
        QByteArray content(FileContent::pieceBytes * 2 + 7, Qt::Uninitialized);
        for (int i = 0; i < content.size(); ++i)
            content[i] = char((quint32(i) * 7919u) >> 3);
        {
            // The inner block ends the life of the database and query objects before the
            // connection is dropped, as Qt requires for removing a named connection.
            QSqlDatabase db = TestBook::connection(
                BookFolder::databasePath(HostBook::folder(program.path(), bookName)), QStringLiteral("files-maker"));
            QVERIFY(db.open() && bookDb::createFileTables(db));
            QSqlQuery insert(db);
            insert.prepare(QStringLiteral("INSERT INTO files (recId, fileTime, fileSize, fileName, fileExt, content) "
                                          "VALUES (1, 0, ?, 'big.bin', 'bin', ?)"));
            insert.addBindValue(content.size());
            insert.addBindValue(content);
            QVERIFY(insert.exec());
            // Closed before a host starts, because the host needs the book for itself.
            db.close();
        }
        TestBook::drop(QStringLiteral("files-maker"));
        // The first pass sends the file under the rig's usual limits, the second lowers the
        // content limit to one MiB, which this answer exceeds. The rig belongs to one pass, so one
        // host is gone before the next opens the book.
        for (const bool isFitting : { true, false }) {
            HostOptions options = HostBook::fastOptions();
            if (!isFitting)
                options.maxContentSize = HostOptions::bytesPerMiB;
            HostRig rig(HostBook::properties(bookName), options);
            FramePeer peer;
            QVERIFY(peer.logIn(rig.serve(), goodLogin()));
            peer.send(Enums::RC_GetFile, 5, R"({"recId":1,"fileName":"big.bin"})");
            packet32 answer;
            QVERIFY(peer.nextAnswer(Enums::RC_GetFile, &answer, 5));
            const QJsonObject file = FramePeer::jsonOf(answer.content);
            QCOMPARE(file.value("type").toInt(), int(Enums::RC_GetFile));
            QCOMPARE(file.value("recId").toInt(), 1);
            if (isFitting) {
                // The default of -1 keeps a missing status from passing as the 0 of success.
                QCOMPARE(file.value("status").toInt(-1), 0);
                QVERIFY2(QByteArray::fromBase64(file.value("fileContent64").toString().toLatin1()) == content,
                    "the content does not decode as it is stored");
            } else {
                QCOMPARE(file.value("status").toInt(), 1);
                QCOMPARE(file.value("error").toString(),
                    QStringLiteral("The file is too large to be sent over the network"));
            }
            const QString path = program.file("written-by-a-client.bin");
            // The same file is asked for with a copyPath. This is refused in both passes, so the
            // refusal does not depend on the size limit.
            peer.send(Enums::RC_GetFile, 6,
                QJsonDocument(QJsonObject { { "recId", 1 }, { "fileName", "big.bin" }, { "copyPath", path } })
                    .toJson(QJsonDocument::Compact));
            QVERIFY(peer.nextAnswer(Enums::RC_GetFile, &answer, 6));
            QCOMPARE(FramePeer::jsonOf(answer.content).value("status").toInt(), 1);
            QVERIFY2(!QFileInfo::exists(path), "a client wrote a file of the host's computer");
        }
    }

    void goodbyeEndsTheSession()
    {
        HostRig rig(HostBook::properties(bookName), HostBook::fastOptions());
        FramePeer peer;
        QVERIFY(peer.logIn(rig.serve(), goodLogin()));
        const QString peerKey = key(peer);
        peer.send(Enums::RC_ClientGoodbye, 2, QByteArray());
        // The client sends nothing more after its goodbye; it is the host that closes the
        // connection.
        QVERIFY(peer.isClosedWithin());
        QTRY_COMPARE(rig.exits, 1);
        QTRY_COMPARE(activity(), QStringList({ "2|[W] PC|u|" + peerKey, "1000|[W] PC|u|" + peerKey }));
    }

    void clientLeavingBeforeItsAnswer()
    {
        HostOptions options = HostBook::fastOptions();
        // The pause keeps the request waiting after its receipt, which gives the client time to
        // leave before it runs.
        options.pauseMs = 300;
        HostRig rig(HostBook::properties(bookName), options);
        const quint16 port = rig.serve();
        QString leaverKey;
        {
            FramePeer leaver;
            QVERIFY(leaver.logIn(port, goodLogin()));
            // Read before the abort, which takes the port from the socket.
            leaverKey = key(leaver);
            leaver.send(Enums::RC_AddRecord, 7, R"({"parentId":0,"prevSeq":3})");
            packet32 receipt;
            QVERIFY(leaver.next(&receipt));
            QCOMPARE(int(receipt.rcode), int(Enums::RC_Received));
            // Abort drops the connection at once, without a goodbye packet.
            leaver.socket.abort();
        }
        QTRY_COMPARE(rig.exits, 1);
        // The confirmed request still runs; its answer has no one to go to.
        FramePeer stayer;
        QVERIFY(stayer.logIn(port, goodLogin()));
        // The request of the client that left was queued earlier, so this tree is read after the
        // record was added.
        stayer.send(Enums::RC_GetTree, 8, treeRequest);
        packet32 tree;
        QVERIFY(stayer.nextAnswer(Enums::RC_GetTree, &tree, 8));
        // Four pieces are expected: the book's three records and the one added for the client that
        // left.
        QCOMPARE(FramePeer::jsonOf(tree.content).value("tree").toString().split("||:").size(), 4);
        // The login of the second client adds a row of its own, so only the first two rows are
        // compared.
        QTRY_COMPARE(activity().mid(0, 2), QStringList({ "2|[W] PC|u|" + leaverKey, "1000|[W] PC|u|" + leaverKey }));
    }

    void stopWithQueuedRequestsReleasesTheBook()
    {
        HostOptions options = HostBook::fastOptions();
        // A pause of a minute makes sure that none of the requests comes up for its run before the
        // stop.
        options.pauseMs = 60000;
        HostRig rig(HostBook::properties(bookName), options);
        FramePeer peer;
        QVERIFY(peer.logIn(rig.serve(), goodLogin()));
        const QString peerKey = key(peer);
        // The content is the same each time; the different numbers make these three requests and
        // not one with repeats.
        for (quint8 number = 1; number <= 3; ++number)
            peer.send(Enums::RC_AddRecord, number, R"({"parentId":0,"prevSeq":3})");
        // Waiting for all three receipts proves that the requests were accepted before the stop
        // begins.
        for (int i = 0; i < 3; ++i) {
            packet32 receipt;
            QVERIFY(peer.next(&receipt));
            QCOMPARE(int(receipt.rcode), int(Enums::RC_Received));
        }
        QElapsedTimer clock;
        clock.start();
        QVERIFY(rig.stop());
        QVERIFY2(clock.elapsed() < options.pauseMs, "the stop waited for the queued requests");
        QVERIFY(rig.isFinished);
        QVERIFY(peer.isClosedWithin());
        packet32 answer;
        QVERIFY2(!peer.next(&answer, 0), "a queued request was answered during the stop");
        // Still the original three records: confirmed requests that had not started are discarded
        // by a stop, unlike those of a client that merely leaves.
        QCOMPARE(HostBook::read(BookFolder::databasePath(HostBook::folder(program.path(), bookName)),
                     "SELECT count(*) FROM tMain"),
            QStringList { "3" });
        QTRY_COMPARE(activity(), QStringList({ "2|[W] PC|u|" + peerKey, "1003|[W] PC|u|" + peerKey }));
    }

    void filesByPathAreRefusedOverTheNetwork()
    {
        const QString secret = program.file("host-secret.txt");
        QFile file(secret);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not for clients");
        file.close();
        HostRig rig(HostBook::properties(bookName), HostBook::fastOptions());
        FramePeer peer;
        QVERIFY(peer.logIn(rig.serve(), goodLogin()));
        // The file exists and can be opened, so the refusal cannot be put down to a missing file.
        const QJsonObject request { { "recId", 1 }, { "array", QJsonArray { secret } } };
        peer.send(Enums::RC_AddFiles, 4, QJsonDocument(request).toJson(QJsonDocument::Compact));
        packet32 answer;
        QVERIFY(peer.nextAnswer(Enums::RC_AddFiles, &answer, 4));
        const QJsonObject refusal = FramePeer::jsonOf(answer.content);
        QCOMPARE(refusal.value("status").toInt(), 1);
        QCOMPARE(
            refusal.value("error").toString(), QStringLiteral("Files cannot be attached by path over the network"));
        // The refusal names the file without its folder, so the full path does not travel back.
        QCOMPARE(refusal.value("failedFiles").toArray(), QJsonArray { "host-secret.txt" });
    }

    void deletionEmptiesOnlyThisBooksFilesFolder()
    {
        // Both folders are named after record 2 but belong to different books, so a deletion that
        // went by the record number alone would also hit the other one.
        const QString own = QDir(HostBook::folder(program.path(), bookName)).filePath("_files/2");
        const QString other = QDir(HostBook::folder(program.path(), "Other")).filePath("_files/2");
        QVERIFY(QDir().mkpath(own));
        QVERIFY(QDir().mkpath(other));
        HostRig rig(HostBook::properties(bookName), HostBook::fastOptions());
        FramePeer peer;
        QVERIFY(peer.logIn(rig.serve(), goodLogin()));
        peer.send(Enums::RC_DeleteRecords, 3, "2");
        packet32 answer;
        QVERIFY(peer.nextAnswer(Enums::RC_DeleteRecords, &answer, 3));
        // The number comes back as text, "2", and not as a JSON number.
        QCOMPARE(FramePeer::jsonOf(answer.content).value("recIds").toArray(), QJsonArray { "2" });
        QVERIFY(!QDir(own).exists());
        QVERIFY(QDir(other).exists());
    }

    void idleClientsAreRemoved()
    {
        // Static, because the clock lambda captures nothing, and atomic, because the host may read
        // it on its own thread while the test moves it.
        static std::atomic<qint64> nowMs { QDateTime::currentMSecsSinceEpoch() };
        HostOptions options = HostBook::fastOptions();
        options.clock = [] { return QDateTime::fromMSecsSinceEpoch(nowMs.load()); };
        options.localAddresses = [] { return QList<QHostAddress>(); };
        HostRig rig(HostBook::properties(bookName), options);
        FramePeer peer;
        QVERIFY(peer.logIn(rig.serve(), goodLogin()));
        const QString peerKey = key(peer);
        peer.send(Enums::RC_GetTree, 2, treeRequest);
        packet32 answer;
        // The answer is awaited before the clock moves, so the client's last activity lies at the
        // starting time.
        QVERIFY(peer.nextAnswer(Enums::RC_GetTree, &answer, 2));
        const qint64 inactivityMs = 60 * 1000;
        // The limit itself still counts as active: at 60000 ms the client stays, and one second
        // later, at 61000 ms, it is removed.
        nowMs += inactivityMs;
        // The clean-up is called by name, so the test does not depend on when a timer would fire.
        QVERIFY(rig.call("cleanIdleClientsTimeout"));
        QVERIFY2(peer.isQuietFor(100), "a client idle for exactly its inactivity time was removed");
        nowMs += 1000;
        QVERIFY(rig.call("cleanIdleClientsTimeout"));
        QVERIFY(peer.isClosedWithin());
        QTRY_COMPARE(rig.exits, 1);
        QTRY_VERIFY(activity().contains("1003|[W] PC|u|" + peerKey));
    }

    void relaunchServesWithTheNewProperties()
    {
        HostRig rig(HostBook::properties(bookName), HostBook::fastOptions());
        const quint16 port = rig.serve();
        bookOwn changed = HostBook::properties(bookName);
        changed.onChange = 1;
        changed.key = QStringLiteral("new key");
        rig.host->setBookProperties(changed);
        // The changed properties are set first and then taken up by a launch on the same host;
        // clients go on using the port from before.
        QMetaObject::invokeMethod(rig.host, "launch");
        FramePeer oldKey;
        QVERIFY(oldKey.connectTo(port));
        oldKey.send(Enums::RC_Login, 1, goodLogin());
        // The key that was right before the relaunch is now refused.
        QVERIFY(oldKey.isClosedWithin());
        FramePeer peer;
        QVERIFY(peer.connectTo(port));
        peer.send(Enums::RC_Login, 1, FramePeer::loginText("new key"));
        packet32 reply;
        QVERIFY(peer.nextAnswer(Enums::RC_Login, &reply, 0));
        // The reply reflects onChange 1; with the unchanged properties it is "0", as the accepted
        // login test shows.
        QCOMPARE(FramePeer::jsonOf(reply.content).value("changeReact").toString(), QStringLiteral("1"));
    }

    void cleanClientsRemovesTheNamedOnes()
    {
        HostRig rig(HostBook::properties(bookName), HostBook::fastOptions());
        const quint16 port = rig.serve();
        FramePeer kept;
        FramePeer removed;
        QVERIFY(kept.logIn(port, goodLogin()));
        QVERIFY(removed.logIn(port, goodLogin()));
        // The second key belongs to no connected client and has to be passed over without effect.
        const QStringList keys { key(removed), "10.9.9.9:1" };
        // Client lists belong to the host's thread, so the call is made there. The keys are copied
        // into the lambda.
        QVERIFY(rig.onHost([&rig, keys] { rig.host->cleanClients(keys); }));
        QVERIFY(removed.isClosedWithin());
        QTRY_COMPARE(rig.exits, 1);
        QCOMPARE(rig.snapshot().lanClients.size(), 1);
        // The remaining client is compared by key, since a count of one would also fit if the
        // wrong client had been removed.
        QCOMPARE(rig.snapshot().lanClients.first().key, key(kept));
    }
};

// Sockets, timers and the polling macros need an application object with an event loop, but no
// display.
QTEST_GUILESS_MAIN(testHostClients)
#include "testHostClients.moc"
