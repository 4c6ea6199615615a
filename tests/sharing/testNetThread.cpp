/*
 * Runs the client's network thread against scripted TCP peers and, in two tests, a real host, and
 * checks what reaches the window and what goes out on the wire. A scripted relay answers the book
 * search with JSON naming ports and addresses; the thread then logs in on the local network or
 * through the relay's port, sends requests, and hands frames and failure texts to the driver
 * standing in for the window. A failed search or request sets the thread's stop flag, so a test
 * that goes on with the same thread must clear it first. Waits run the test's event loop, because
 * the scripted peers' callbacks touch the test's own variables without locks.
 */
#include "bookstore/logger.h"
#include "sharing/frame/bookproof.h"
#include "sharing/netthread.h"
#include "tests/support/cheapproofs.h"
#include "tests/support/clientthreaddriver.h"
#include "tests/support/hostrig.h"
#include "tests/support/scriptedpeer.h"
#include "tests/support/tempbook.h"
#include "tests/support/unansweringport.h"
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {
// Upper bound for events on the peers' side, such as a goodbye arriving at the host. The waits
// return as soon as their condition holds, so a large value costs time only when a test fails.
constexpr int settleMs = 5000;
// Closing waits for the thread only while it looks up from what it was doing.
constexpr int stopBoundMs = SanitizerBounds::waitMs(1000);
// The moments of a connection at which the window closes it.
enum Moment { TryingAddresses, WaitingForLogin, WaitingForReceipt, WaitingForAnswer };
// The scripted relays do not look at the name asked for, so a test may search for this book and be
// sent to a host serving another one. The name also appears inside the expected failure texts.
constexpr char bookName[] = "Shared";

// Packs addresses as the relay's "L4" field holds them before base64: one byte per group, four
// bytes per address, with no separator. { 10, 0, 0, 1, 172 } gives five bytes, that is one whole
// address and a cut one, which a row below relies on.
QByteArray ipv4Bytes(std::initializer_list<int> bytes)
{
    QByteArray out;
    for (int b : bytes)
        out.append(char(b));
    return out;
}

// The relay's answer to a search, as the relay sends it.
QByteArray serverInfo(quint16 lanPort, quint16 midPort, const QByteArray& ips4, const QString& version = "1.0")
{
    // Ports travel as decimal text, not as JSON numbers. Empty `ips4` still writes an "L4" key
    // with an empty string, which the reader accepts as a list of no addresses, whereas an answer
    // with neither "L4" nor "L6" is an error.
    QJsonObject info { { "V", version }, { "LP", QString::number(lanPort) }, { "FP", "0" },
        { "L4", QString::fromLatin1(ips4.toBase64()) } };
    // Port 0 stands for no road through the relay: the key is left out, and the reader then
    // reports `midPort` 0.
    if (midPort != 0)
        info.insert("MP", QString::number(midPort));
    return QJsonDocument(info).toJson(QJsonDocument::Compact);
}

// A relay that answers every search with `content`.
ScriptedPeer::Answer searchAnswer(QByteArray content)
{
    // `content` is captured by value because the returned callback runs long after this call has
    // ended. Frames other than the search get no reply, so a peer built with this shows in its
    // record whatever else the thread sent it.
    return [content](QTcpSocket* socket, const packet32& packet) {
        if (packet.rcode == Enums::RC_MidFindBook)
            ScriptedPeer::send(socket, Enums::RC_MidServerInfo, 0, 0, content);
    };
}

// A host on the local network, scripted: it answers the login, and requests by `onRequest`.
struct ScriptedHost
{
    // `onRequest` may be empty, which makes a host that logs clients in and then stays silent.
    // Logins and goodbyes are not passed to it, so a counter kept inside `onRequest` counts
    // requests alone. The relay's answer names no relay port, hence the local network is the one
    // road to this host.
    explicit ScriptedHost(ScriptedPeer::Answer onRequest)
        : peer([onRequest](QTcpSocket* socket, const packet32& packet) {
            if (packet.rcode == Enums::RC_Login)
                ScriptedPeer::send(socket, Enums::RC_Login, 0, 0, "{}");
            else if (onRequest && packet.rcode != Enums::RC_ClientGoodbye)
                onRequest(socket, packet);
        })
        , relay(searchAnswer(serverInfo(peer.port(), 0, ipv4Bytes({ 127, 0, 0, 1 }))))
    { }
    // Compares whole strings: a plain frame is recorded as its code in decimal, so counting 4 does
    // not also count 104. The count includes repeated sendings of the same request.
    int count(int code) const { return peer.codes().count(QString::number(code)); }

    // Must stay declared before `relay`: members are initialised in declaration order, and the
    // relay's answer is built from `peer.port()`, which needs a peer that is already listening.
    ScriptedPeer peer;
    ScriptedPeer relay;
};

// Confirms a request by putting its code, as decimal text, into the content. The frame's own
// number is 0, so a receipt says which kind of request it confirms but not which sending: two
// requests with the same code get identical receipts.
void receipt(QTcpSocket* socket, const packet32& request)
{
    ScriptedPeer::send(socket, Enums::RC_Received, 0, 0, QByteArray::number(request.rcode));
}
// Repeats the request's code and its number. The number is what ties an answer to one request, so
// an answer sent with an earlier request's number is a late one even when the codes agree.
void answer(QTcpSocket* socket, const packet32& request)
{
    ScriptedPeer::send(socket, request.rcode, 0, request.clientPN, "answer");
}
} // namespace

// The client network thread: the relay's answer, the login on the local network and through the relay, the
// receipt and answer of every request, the stop flag and the goodbye.
class testNetThread : public QObject
{
    Q_OBJECT
    // Hosts, clients and relays of this process derive book proofs by the dozen.
    CheapProofs cheapProofs;

private:
    // Holds the books that the tests with a real host create. As a member it lasts through all
    // test functions, so book names must differ between tests that each make one.
    TempFolder program;

private slots:
    // Qt Test calls this once before the first test function, and a failure here keeps the others
    // from running, so no book is made outside the temporary folder.
    void initTestCase()
    {
        QVERIFY(program.isValid());
        HostBook::useProgramFolder(program.path());
    }

    // The setters and getters are called straight from the test's thread, while clearing the
    // parameters and quitting run inside the network thread. A blocking queued call to an object
    // of the caller's own thread would deadlock, so it depends on the `netThread` object living in
    // its own thread, with its loop running.
    void parametersAndStopFlagFromTheGuiThread()
    {
        netThread thread("A", false, false);
        QVERIFY(thread.setConnectionParams("B", "me", "pw"));
        QCOMPARE(thread.bookName(), QStringLiteral("B"));
        thread.setStopped(true);
        QVERIFY(thread.isStopped());
        QMetaObject::invokeMethod(
            &thread, [&thread] { thread.clearConnectionParams(); }, Qt::BlockingQueuedConnection);
        QCOMPARE(thread.bookName(), QString());
        // The thread has to end its loop before the local object goes out of scope, hence the quit
        // followed by a bounded wait.
        QMetaObject::invokeMethod(
            &thread, [&thread] { thread.quit(); }, Qt::BlockingQueuedConnection);
        QVERIFY(thread.wait(5000));
    }

    // An empty `error` marks a row that must be read successfully. The failing rows leave out one
    // field at a time, and `userText` is filled only for a foreign version, the one failure here
    // that has a text for the user.
    void readsTheRelaysAnswer_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("userText");
        QTest::addColumn<QStringList>("ipv4");
        QTest::addColumn<int>("midPort");
        // Names the book passed to `readServerInfo`, "Notes", and the version taken from the
        // relay's answer, not the client's own 1.0.
        const QString notes = "Base \"Notes\" works under the control of Velk v1.1.";
        QTest::newRow("no version") << QByteArray(R"({"LP":"1","FP":"0","L4":""})") << "no version" << QString()
                                    << QStringList() << 0;
        QTest::newRow("other version") << serverInfo(1, 0, {}, "1.1") << "version 1.0, base version 1.1" << notes
                                       << QStringList() << 0;
        QTest::newRow("no lan port") << QByteArray(R"({"V":"1.0","FP":"0","L4":""})") << "no lan port" << QString()
                                     << QStringList() << 0;
        QTest::newRow("no file port") << QByteArray(R"({"V":"1.0","LP":"1","L4":""})") << "no file port" << QString()
                                      << QStringList() << 0;
        QTest::newRow("no addresses") << QByteArray(R"({"V":"1.0","LP":"1","FP":"0"})") << "no lan ips" << QString()
                                      << QStringList() << 0;
        // Text that is no JSON yields no fields at all, so it is reported like an answer without
        // the first field checked, the version.
        QTest::newRow("not JSON") << QByteArray("garbage") << "no version" << QString() << QStringList() << 0;
        QTest::newRow("sorted as text") << serverInfo(1, 7, ipv4Bytes({ 192, 168, 0, 9, 192, 168, 0, 10 })) << QString()
                                        << QString() << QStringList { "192.168.0.10", "192.168.0.9" } << 7;
        QTest::newRow("last group completed") << serverInfo(1, 0, ipv4Bytes({ 10, 0, 0, 1, 172 })) << QString()
                                              << QString() << QStringList { "10.0.0.1", "172.0.0.0" } << 0;
        // Ports that are not usable numbers do not fail the answer. "70000" exceeds the 65535 a
        // port can hold and comes out as 0, meaning no relay port, instead of wrapping round to
        // 4464.
        QTest::newRow("no port text") << QByteArray(R"({"V":"1.0","LP":"x","FP":"0","L4":"","MP":"70000"})")
                                      << QString() << QString() << QStringList() << 0;
        // Far more addresses than a host has: only the first ones are tried.
        QByteArray many;
        QStringList kept;
        for (int i = 0; i < 40; ++i) {
            many += ipv4Bytes({ 10, 0, 0, i });
            if (i < netThread::maxHostAddresses)
                kept << QStringLiteral("10.0.0.%1").arg(i);
        }
        kept.sort();
        QTest::newRow("more addresses than a host has")
            << serverInfo(1, 0, many) << QString() << QString() << kept << 0;
    }

    // The return value must agree with the error text: true exactly when the text is empty. What
    // `info` holds is compared on success only, so callers should not rely on it after a failure.
    void readsTheRelaysAnswer()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        QFETCH(QString, userText);
        QFETCH(QStringList, ipv4);
        QFETCH(int, midPort);
        netThread::HostInfo info;
        QString readError;
        QString readUserText;
        QCOMPARE(netThread::readServerInfo(content, "Notes", &info, &readError, &readUserText), error.isEmpty());
        QCOMPARE(readError, error);
        QCOMPARE(readUserText, userText);
        if (error.isEmpty()) {
            QCOMPARE(info.lanIPv4, ipv4);
            QCOMPARE(int(info.midPort), midPort);
        }
    }

    // "L6" carries the addresses as Qt streams them, in base64, and is enough without "L4". The
    // first block sends three times the limit and expects the limit; the second mixes usable, null
    // and broken entries.
    void readsStreamedIpv6Addresses()
    {
        {
            QByteArray stream;
            QDataStream out(&stream, QIODevice::WriteOnly);
            // Writer and reader must use the same stream version, since Qt's format for a type may
            // differ between versions.
            out.setVersion(packet32::streamVersion);
            for (int i = 0; i < 3 * netThread::maxHostAddresses; ++i)
                out << QHostAddress(QStringLiteral("fd00::%1").arg(i + 1));
            QJsonObject info { { "V", "1.0" }, { "LP", "1" }, { "FP", "0" },
                { "L6", QString::fromLatin1(stream.toBase64()) } };
            netThread::HostInfo read;
            QString error;
            QString userText;
            QVERIFY(netThread::readServerInfo(QJsonDocument(info).toJson(), "Notes", &read, &error, &userText));
            QCOMPARE(read.lanIPv6.size(), netThread::maxHostAddresses);
        }
        // The writer below ends with its block, and a hand-made entry is then appended to its
        // bytes: protocol 1 for IPv6, sixteen zero bytes of address, and a scope length of
        // 0x7ffffffe with no text behind it.
        QByteArray stream;
        {
            QDataStream out(&stream, QIODevice::WriteOnly);
            out.setVersion(packet32::streamVersion);
            out << QHostAddress("fe80::1") << QHostAddress() << QHostAddress("::1");
        }
        // A scope length beyond the bytes sent ends the list instead of allocating it.
        stream.append(char(1)).append(16, '\0').append("\x7f\xff\xff\xfe", 4);
        const QJsonObject info { { "V", "1.0" }, { "LP", "1" }, { "FP", "0" },
            { "L6", QString::fromLatin1(stream.toBase64()) } };
        netThread::HostInfo read;
        QString error;
        QString userText;
        QVERIFY(netThread::readServerInfo(QJsonDocument(info).toJson(), "B", &read, &error, &userText));
        // The null address is skipped without ending the list, the broken last entry is dropped,
        // and the two read before it are kept. Unlike the IPv4 list this one stays in the order
        // sent; sorted as text, "::1" would come first.
        QCOMPARE(read.lanIPv6, QStringList({ "fe80::1", "::1" }));
        // The highest byte is the first group: C0, A8, 00, 0A are 192, 168, 0, 10.
        QCOMPARE(netThread::hostToIpv4String(0xC0A8000Au), QStringLiteral("192.168.0.10"));
    }

    // An empty `content` means a relay that never replies, and an empty `message` a failure
    // reported without a text of its own. The last row's answer is well formed but leaves nowhere
    // to connect to: no address and no relay port.
    void searchFailures_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QTest::newRow("no relay answers") << QByteArray() << QString();
        QTest::newRow("other version") << serverInfo(1, 0, {}, "1.1")
                                       << "Base \"Shared\" works under the control of Velk v1.1.";
        QTest::newRow("no address and no relay port") << serverInfo(1, 0, {}) << QString();
    }

    void searchFailures()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        // With an empty callback the relay still accepts the connection and records the search, so
        // the checks on what was sent hold for the silent row as well.
        ScriptedPeer relay(content.isEmpty() ? ScriptedPeer::Answer() : searchAnswer(content));
        NetThreadOptions options = ClientThreadDriver::fastOptions(relay.port());
        options.searchMs = 300;
        ClientThreadDriver window(bookName, options);
        window.open("pw");
        QVERIFY(window.waitForTimeout());
        QCOMPARE(window.timeouts, QStringList { message });
        QVERIFY(window.thread->isStopped());
        // 104 is the search. A single entry shows that it is not repeated within the search time
        // and that nothing else goes to the relay after a failure.
        QCOMPARE(relay.codes(), QStringList { "104" });
        QCOMPARE(relay.received.first().content, QByteArray(bookName));
        QVERIFY2(relay.received.first().text == QString::fromLatin1(BookProof::of(bookName, "pw")),
            "the lookup carries the digest of name and key");
    }

    // The proof is derived once for the book's name and password: a reconnection asks the relay with the same
    // proof and derives nothing, another password derives its own.
    void aReconnectionKeepsTheProof()
    {
        ScriptedPeer relay;
        NetThreadOptions options = ClientThreadDriver::fastOptions(relay.port());
        options.searchMs = 300;
        ClientThreadDriver window(bookName, options);
        // Looks the book up once more on the same thread. The relay never answers, so each lookup
        // ends in a timeout. The old timeouts are cleared so that the wait cannot be met by an
        // earlier one, and the stop flag is lowered because the previous failure raised it.
        const auto lookUp = [&](const QString& password, int lookups) {
            window.timeouts.clear();
            window.thread->setStopped(false);
            window.open(password);
            return window.waitForTimeout() && QTest::qWaitFor([&] { return relay.received.size() == lookups; });
        };
        QVERIFY(lookUp("pw", 1));
        // Read after the first lookup has derived its proof and compared before the test calls
        // `BookProof::of` itself, so that a derivation made by the test cannot blur the
        // comparison.
        const quint64 derived = BookProof::derivationCount();
        QVERIFY(lookUp("pw", 2));
        QCOMPARE(relay.received.at(1).text, relay.received.at(0).text);
        QCOMPARE(BookProof::derivationCount(), derived);
        QVERIFY(lookUp("another", 3));
        QCOMPARE(relay.received.at(2).text, QString::fromLatin1(BookProof::of(bookName, "another")));
        QVERIFY(relay.received.at(2).text != relay.received.at(0).text);
    }

    // A relay that serves the book's name only under another key refuses: the window hears why at once rather than
    // after the search time, and nothing of the login leaves the thread.
    void aNameServedUnderAnotherKeyIsARefusedLogin()
    {
        ScriptedPeer relay([](QTcpSocket* socket, const packet32& packet) {
            if (packet.rcode == Enums::RC_MidFindBook)
                ScriptedPeer::send(socket, Enums::RC_LoginRefused, 0, 0, QByteArray());
        });
        NetThreadOptions options = ClientThreadDriver::fastOptions(relay.port());
        // Four times as long as the driver's own wait: a thread that sat out the search time would
        // report too late for `waitForTimeout`, so the test passes only if the refusal ends the
        // search.
        options.searchMs = 4 * ClientThreadDriver::waitMs;
        ClientThreadDriver window(bookName, options);
        window.open("a wrong key");
        QVERIFY(window.waitForTimeout());
        QCOMPARE(window.timeouts,
            QStringList { "The book Shared is not served under this password now: its host may "
                          "be off, or the password may be wrong." });
        // This refusal arrives as a failure text and not as a frame. A refusal by the host itself,
        // tested further down, takes the other way: a frame and no timeout.
        QVERIFY(window.queue.isEmpty());
        QVERIFY(window.thread->isStopped());
        QCOMPARE(relay.codes(), QStringList { "104" });
    }

    // The whole road on the local network against a real host: search, login, a read and a change, goodbye.
    void readsAndChangesABookServedOnTheLocalNetwork()
    {
        QVERIFY(HostBook::make(program.path(), bookName));
        const QString bookPath = BookFolder::databasePath(HostBook::folder(program.path(), bookName));
        {
            // The block ends the window, the relay and the host before the book's file is read, so
            // the queries below see what the host left behind on closing.
            HostRig rig(HostBook::properties(bookName), HostBook::fastOptions());
            const quint16 lanPort = rig.serve();
            QVERIFY(lanPort != 0);
            ScriptedPeer relay(searchAnswer(serverInfo(lanPort, 0, ipv4Bytes({ 127, 0, 0, 1 }))));
            ClientThreadDriver window(bookName, ClientThreadDriver::fastOptions(relay.port()));
            window.open(HostBook::key);
            QVERIFY(window.waitForFrame(Enums::RC_Login));
            QVERIFY(QTest::qWaitFor([&] { return rig.snapshot().lanClients.size() == 1; }, settleMs));
            window.request(Enums::RC_GetTree, QByteArray());
            // Handed over without waiting for the tree, so the thread has two requests at once.
            // Both answers must come through whatever their order in the queue, which is why each
            // is waited for by its code.
            window.request(Enums::RC_AddRecord, R"({"parentId":0,"prevSeq":3})");
            QVERIFY(window.waitForFrame(Enums::RC_AddRecord));
            QVERIFY(window.waitForFrame(Enums::RC_GetTree));
            QVERIFY(window.framesOf(Enums::RC_GetTree).first().content.contains("Record 2"));
            QVERIFY(window.framesOf(Enums::RC_AddRecord).first().content.contains("\"recId\""));
            QVERIFY2(window.framesOf(Enums::RC_Received).isEmpty(), "a receipt reached the window");
            QVERIFY(window.timeouts.isEmpty());
            // Taken before closing, because what matters is that the count of exits rises through
            // this goodbye, whatever it was before.
            const int exitsBefore = rig.exits;
            window.close(true);
            QVERIFY2(QTest::qWaitFor([&] { return rig.exits > exitsBefore; }, settleMs),
                "the host did not hear the goodbye sent after the stop flag");
        }
        QCOMPARE(HostBook::read(bookPath, "PRAGMA integrity_check"), QStringList { "ok" });
        QCOMPARE(HostBook::read(bookPath, "SELECT count(*) FROM tMain"), QStringList { "4" });
        QVERIFY(HostBook::activity(program.path(), bookName).last().startsWith("1000|"));
    }

    // The relay is scripted and sends the window, which asks for "Shared" with a wrong password,
    // straight to a host serving "Refusing". That way the login gets past the search and the host
    // is the one to refuse it.
    void refusedLoginReachesTheWindow()
    {
        QVERIFY(HostBook::make(program.path(), "Refusing"));
        HostRig rig(HostBook::properties("Refusing"), HostBook::fastOptions());
        const quint16 lanPort = rig.serve();
        ScriptedPeer relay(searchAnswer(serverInfo(lanPort, 0, ipv4Bytes({ 127, 0, 0, 1 }))));
        ClientThreadDriver window(bookName, ClientThreadDriver::fastOptions(relay.port()));
        window.open("wrong");
        QVERIFY(window.waitForFrame(Enums::RC_LoginRefused));
        QVERIFY(window.timeouts.isEmpty());
    }

    // `sendings` is how often the host sees the request, `fails` whether the window gets a
    // timeout, and `answered` whether the answer's frame reaches it. The last two are independent:
    // in the first row the answer is handed on, yet the request is sent again and fails because no
    // receipt ever came.
    void requestPhases_data()
    {
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<int>("sendings");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("answered");
        // 0 answers without receipt, 1 confirms the second sending only, 2 answers in the second period,
        // 3 confirms and never answers, 4 confirms the first sending as another request's and the second as its own.
        QTest::newRow("answer without receipt") << 0 << 2 << true << true;
        QTest::newRow("receipt for the second sending") << 1 << 2 << false << true;
        // A receipt ends the resending, so there is one sending although the answer comes only
        // after one and a half answer periods: the first period passes empty and the second
        // catches it.
        QTest::newRow("answer in the second period") << 2 << 1 << false << true;
        QTest::newRow("no answer") << 3 << 1 << true << false;
        QTest::newRow("receipt of another request's code") << 4 << 2 << false << true;
    }

    void requestPhases()
    {
        QFETCH(int, behaviour);
        QFETCH(int, sendings);
        QFETCH(bool, fails);
        QFETCH(bool, answered);
        // The relay's port is not known until the host exists, while the host's callback already
        // needs the timings. Hence this copy with port 0 for the callback and a second one with
        // the real port for the window. Both this and `seen` are captured by reference and must be
        // declared before the host.
        const NetThreadOptions options = ClientThreadDriver::fastOptions(0);
        int seen = 0;
        ScriptedHost host([&](QTcpSocket* socket, const packet32& request) {
            ++seen;
            if (behaviour == 0 && seen == 1)
                answer(socket, request);
            if (behaviour == 1 && seen == 2) {
                receipt(socket, request);
                answer(socket, request);
            }
            if (behaviour == 2) {
                receipt(socket, request);
                // The connection may be gone when the timer fires, so the callback holds a guarded
                // pointer that turns null with the socket, and its own copy of the request.
                QPointer<QTcpSocket> alive(socket);
                QTimer::singleShot(options.answerPeriodMs * 3 / 2, [alive, request] {
                    if (alive)
                        answer(alive, request);
                });
            }
            if (behaviour == 3)
                receipt(socket, request);
            if (behaviour == 4) {
                packet32 other = request;
                // The first receipt names the tree's code and must not count for the record asked
                // for, which forces a second sending; that one is confirmed under its own code and
                // answered.
                other.rcode = seen == 1 ? qint8(Enums::RC_GetTree) : request.rcode;
                receipt(socket, other);
                if (seen == 2)
                    answer(socket, request);
            }
        });
        NetThreadOptions withRelay = options;
        withRelay.relays.port = host.relay.port();
        ClientThreadDriver window(bookName, withRelay);
        window.open("pw");
        QVERIFY(window.waitForFrame(Enums::RC_Login));
        window.request(Enums::RC_GetRecord, "1");
        window.request(Enums::RC_ClientGoodbye, QByteArray(), false);
        // The goodbye goes out once the request is done, answered or failed.
        QVERIFY(QTest::qWaitFor(
            [&] { return host.count(Enums::RC_ClientGoodbye) == 1 || !window.timeouts.isEmpty(); }, settleMs));
        // Two more polling steps give a surplus sending or a second timeout time to show before
        // the counts are compared.
        QTest::qWait(options.pollMs * 2);
        QCOMPARE(host.count(Enums::RC_GetRecord), sendings);
        QCOMPARE(window.timeouts.size(), fails ? 1 : 0);
        QCOMPARE(window.framesOf(Enums::RC_GetRecord).size(), answered ? 1 : 0);
        QVERIFY(window.framesOf(Enums::RC_Received).isEmpty());
    }

    // A host that stalled wakes during the next request: the receipts of the failed request's two sendings
    // (naming the same code) and its answer arrive first. None is taken for the new request's, which is sent
    // again when its own receipt is slow, and only its own answer reaches the window.
    void lateFramesOfAFailedRequestAreNotTaken()
    {
        const NetThreadOptions options = ClientThreadDriver::fastOptions(0);
        QList<quint8> numbers;
        ScriptedHost host([&](QTcpSocket* socket, const packet32& request) {
            // Entries one and two are the failed request's sendings, which get no reply at all.
            // The third is the new request's first sending and sets off the late frames; the
            // fourth is its repetition, which makes the total of four checked at the end.
            numbers << request.clientPN;
            if (numbers.size() != 3)
                return;
            packet32 late = request;
            late.clientPN = numbers.first();
            // Both receipts look just like one for the new request: same code, and number 0 as in
            // any receipt sent here. The late answer differs from the right one by its number.
            receipt(socket, late);
            receipt(socket, late);
            ScriptedPeer::send(socket, Enums::RC_GetRecord, 0, numbers.first(), "late");
            QPointer<QTcpSocket> alive(socket);
            // With a receipt time of 200 ms, for example, the new request is sent again at 200 and
            // its own receipt follows at 300. Had a late receipt been accepted, the repetition
            // would be absent and the host would count three sendings.
            QTimer::singleShot(options.receiptMs * 3 / 2, [alive, request] {
                if (!alive)
                    return;
                receipt(alive, request);
                ScriptedPeer::send(alive, Enums::RC_GetRecord, 0, request.clientPN, "current");
            });
        });
        NetThreadOptions withRelay = options;
        withRelay.relays.port = host.relay.port();
        ClientThreadDriver window(bookName, withRelay);
        window.open("pw");
        QVERIFY(window.waitForFrame(Enums::RC_Login));
        window.request(Enums::RC_GetRecord, "1");
        QVERIFY(window.waitForTimeout());
        // Queued to the thread's loop ahead of the next request, so the flag is lowered there
        // before that request is taken up; a request met with the flag still raised would be
        // dropped.
        QMetaObject::invokeMethod(window.thread, [net = window.thread] { net->setStopped(false); });
        window.request(Enums::RC_GetRecord, "1");
        QVERIFY(window.waitForFrame(Enums::RC_GetRecord));
        QTest::qWait(options.pollMs * 2);
        QCOMPARE(window.timeouts.size(), 1);
        QCOMPARE(host.count(Enums::RC_GetRecord), 4);
        QCOMPARE(window.framesOf(Enums::RC_GetRecord).size(), 1);
        QCOMPARE(window.framesOf(Enums::RC_GetRecord).first().content, QByteArray("current"));
    }

    // The window counts a failed request as one that may have been carried out, and reads the book again: the
    // failed request's late answer, arriving once the thread goes on, is not taken, even before another request is
    // handed to the thread. The thread tells the window how many of the requests handed to it it took up: one
    // handed while it is stopped never reaches the host.
    void aFailedRequestIsCountedAndItsLateAnswerNotTaken()
    {
        // Kept outside the callback so that the test can send the late answer itself, at a moment
        // it chooses, after the flag has been lowered. The host confirms each request and answers
        // none.
        QPointer<QTcpSocket> asker;
        packet32 failed;
        ScriptedHost host([&](QTcpSocket* socket, const packet32& request) {
            receipt(socket, request);
            asker = socket;
            failed = request;
        });
        NetThreadOptions options = ClientThreadDriver::fastOptions(0);
        options.relays.port = host.relay.port();
        ClientThreadDriver window(bookName, options);
        window.open("pw");
        QVERIFY(window.waitForFrame(Enums::RC_Login));
        // The login does not count as a request. The first request handed over therefore becomes
        // number 1, and the move, dropped by the stopped thread, leaves the value at 1.
        QCOMPARE(window.thread->lastTakenRequest(), 0);
        window.request(Enums::RC_GetRecord, "1");
        QVERIFY(window.waitForTimeout());
        window.request(Enums::RC_MoveRecord, "2||;0||;0");
        // Run after the move in the thread's loop, which the stopped thread dropped.
        QMetaObject::invokeMethod(
            window.thread, [net = window.thread] { net->setStopped(false); }, Qt::BlockingQueuedConnection);
        QCOMPARE(window.thread->lastTakenRequest(), 1);
        QVERIFY(asker);
        answer(asker, failed);
        // A frame for no request, which the thread hands on: once it is in, the late answer was read before it.
        ScriptedPeer::send(asker, Enums::RC_MidClients, 0, 0, "read so far");
        QVERIFY(window.waitForFrame(Enums::RC_MidClients));
        QVERIFY(window.framesOf(Enums::RC_GetRecord).isEmpty());
        QCOMPARE(host.count(Enums::RC_MoveRecord), 0);
        QCOMPARE(window.timeouts.size(), 1);
    }

    // The window sets the stop flag before its blocking calls: whatever the thread waits for, and however long its
    // waits' steps are, the wait ends at once; the goodbye still goes on a connection that is up.
    void stopFlagEndsAWaitAndTheGoodbyeStillGoes_data()
    {
        QTest::addColumn<int>("moment");
        QTest::newRow("trying sixteen addresses of the host that answer nothing") << int(TryingAddresses);
        QTest::newRow("waiting for the host's login answer") << int(WaitingForLogin);
        QTest::newRow("waiting for a request's receipt") << int(WaitingForReceipt);
        QTest::newRow("waiting for a request's answer") << int(WaitingForAnswer);
    }
    void stopFlagEndsAWaitAndTheGoodbyeStillGoes()
    {
        QFETCH(int, moment);
        QList<quint32> silentHosts;
        for (quint32 host = 2; host < 18; ++host)
            silentHosts << (INADDR_LOOPBACK & 0xFF000000u) + host;
        const UnansweringPort silent(silentHosts);
        QVERIFY(silent.port != 0);
        // Requests are confirmed only for the last moment. In the receipt case the host stays
        // silent after the login, which keeps the thread in the earlier of the two waits.
        ScriptedHost host([moment](QTcpSocket* socket, const packet32& packet) {
            if (moment == WaitingForAnswer)
                receipt(socket, packet);
        });
        ScriptedPeer silentLogin;
        QByteArray silentIps;
        for (const quint32 address : silentHosts)
            silentIps += ipv4Bytes({ 127, 0, 0, int(address & 0xFF) });
        // The relay's answer steers the thread into the wanted wait: silent addresses, a peer that
        // accepts but never answers the login, or a host that does answer it. None names a relay
        // port, so there is no second road to fall back on.
        const QByteArray info = moment == TryingAddresses ? serverInfo(silent.port, 0, silentIps)
            : moment == WaitingForLogin ? serverInfo(silentLogin.port(), 0, ipv4Bytes({ 127, 0, 0, 1 }))
                                        : serverInfo(host.peer.port(), 0, ipv4Bytes({ 127, 0, 0, 1 }));
        ScriptedPeer relay(searchAnswer(info));
        NetThreadOptions options = ClientThreadDriver::fastOptions(relay.port());
        // Every wait and every step of it far longer than closing may take.
        const int longMs = SanitizerBounds::waitMs(8000);
        // The polling step is as long as the waits themselves. A thread that looked at the flag
        // only between steps could hold up closing for about 8 seconds against a bound based on
        // one, so raising the flag has to wake it.
        options.lanConnectMs = options.lanAnswerMs = options.receiptMs = options.answerPeriodMs = longMs;
        options.pollMs = longMs;
        ClientThreadDriver window(bookName, options);
        window.open("pw");
        // Closing must not begin before the thread is in the wait under test, and each case
        // watches for a sign of that at the far end: a connection attempt underway, the login
        // received, or the request received.
        switch (moment) {
        case TryingAddresses:
            QVERIFY(QTest::qWaitFor([&] { return silent.attemptsUnderway() > 0; }, settleMs));
            break;
        case WaitingForLogin:
            QVERIFY(QTest::qWaitFor([&] { return silentLogin.codes().contains("2"); }, settleMs));
            break;
        case WaitingForReceipt:
        case WaitingForAnswer:
            QVERIFY(window.waitForFrame(Enums::RC_Login));
            window.request(Enums::RC_GetTree, QByteArray());
            QVERIFY(QTest::qWaitFor([&] { return host.count(Enums::RC_GetTree) == 1; }, settleMs));
            break;
        }
        QElapsedTimer clock;
        clock.start();
        window.close(true);
        QVERIFY2(clock.elapsed() < stopBoundMs,
            qPrintable(QStringLiteral("closing waited %1 ms for the thread").arg(clock.elapsed())));
        // By the time closing returns, the connection attempts have been given up too and do not
        // linger in the background.
        QCOMPARE(silent.attemptsUnderway(), 0);
        // The goodbye, 105, must be the last frame the peer gets, after the unanswered login.
        // While addresses are still being tried there is no connection to send one on, so that
        // case has no such check.
        if (moment == WaitingForLogin)
            QVERIFY(QTest::qWaitFor([&] { return silentLogin.codes().join(',').endsWith("105"); }, settleMs));
        if (moment == WaitingForReceipt || moment == WaitingForAnswer)
            QVERIFY(QTest::qWaitFor([&] { return host.count(Enums::RC_ClientGoodbye) == 1; }, settleMs));
        // A wait cut short by the window's own closing is not reported to it as a failure.
        QVERIFY(window.timeouts.isEmpty());
    }

    void relayRoad_data()
    {
        QTest::addColumn<int>("loginReply");
        QTest::newRow("login answered") << int(Enums::RC_Login);
        QTest::newRow("relay error") << int(Enums::RC_MidError);
    }

    // With "inet" the login goes through the relay's port of the host though the host is on this network.
    void relayRoad()
    {
        // Either reply ends the wait for the login and reaches the window as a frame. A relay
        // error is thus passed on like an answer and not turned into a timeout.
        QFETCH(int, loginReply);
        const QString clientKey = "10.0.0.5:4000";
        // This host would answer if it were asked, so the absence of connections checked below
        // shows that the thread never tried the local network, not that it tried and failed.
        ScriptedHost lan(answer);
        ScriptedPeer middle([&](QTcpSocket* socket, const packet32& packet) {
            if (packet.rcode2 == Enums::RC_Login) {
                ScriptedPeer::send(socket, Enums::RC_MidToClient, qint8(loginReply), 0, "{}", clientKey);
            } else if (packet.rcode2 == Enums::RC_GetTree) {
                // On this road the receipt names 107, the outer code of the frame that carried the
                // request, and not the tree's code inside it. The answer has the inner code in the
                // second field and repeats the request's number.
                ScriptedPeer::send(socket, Enums::RC_MidToClient, Enums::RC_Received, 0, "107", clientKey);
                ScriptedPeer::send(socket, Enums::RC_MidToClient, Enums::RC_GetTree, packet.clientPN, "{}", clientKey);
            }
        });
        ScriptedPeer relay(searchAnswer(serverInfo(lan.peer.port(), middle.port(), ipv4Bytes({ 127, 0, 0, 1 }))));
        ClientThreadDriver window(bookName, ClientThreadDriver::fastOptions(relay.port()), true);
        window.open("pw");
        QVERIFY(window.waitForFrame(loginReply));
        QCOMPARE(window.queue.first().rcode, qint8(Enums::RC_MidToClient));
        // Two polling steps of the relay login are let pass, so that a thread still waiting for
        // its login would send it again or fail. The single "107/2" in the final list shows that
        // it did not.
        QTest::qWait(ClientThreadDriver::fastOptions(0).relayLoginPollMs * 2);
        QVERIFY(window.timeouts.isEmpty());
        QCOMPARE(lan.peer.connections, 0);
        window.request(Enums::RC_GetTree, QByteArray());
        QVERIFY(window.waitForFrame(Enums::RC_GetTree));
        QCOMPARE(window.framesOf(Enums::RC_GetTree).first().text, clientKey);
        QVERIFY(window.framesOf(Enums::RC_Received).isEmpty());
        window.close(true);
        QVERIFY(QTest::qWaitFor([&] { return middle.codes().contains("107/105"); }, settleMs));
        QCOMPARE(middle.codes(), QStringList({ "107/2", "107/4", "107/105" }));
    }

    // A host on the local network that accepts the connection and stays silent gets the login twice; the
    // thread then takes the relay road.
    void silentLanHostFallsBackToTheRelay()
    {
        ScriptedPeer silent;
        ScriptedPeer middle([](QTcpSocket* socket, const packet32& packet) {
            if (packet.rcode2 == Enums::RC_Login)
                ScriptedPeer::send(socket, Enums::RC_MidToClient, Enums::RC_Login, 0, "{}", "k");
        });
        ScriptedPeer relay(searchAnswer(serverInfo(silent.port(), middle.port(), ipv4Bytes({ 127, 0, 0, 1 }))));
        ClientThreadDriver window(bookName, ClientThreadDriver::fastOptions(relay.port()));
        window.open("pw");
        QVERIFY(window.waitForFrame(Enums::RC_Login));
        // Two logins to the silent host and one to the relay show that the local road is tried to
        // its end first. The address of the local host is then empty, since that road did not lead
        // to a login.
        QCOMPARE(silent.codes(), QStringList({ "2", "2" }));
        QCOMPARE(middle.codes(), QStringList { "107/2" });
        QVERIFY(window.thread->lanAddress().isEmpty());
    }

    // The login and 252 requests make 253 frames at the host. The one at index 0 has number 2, so
    // index 249 has 251, and index 250 starts again at 1. Number 0 is skipped, which keeps it free
    // for frames that belong to no request, as the scripted receipts do.
    void loginAndRequestFramesAreNumberedOneTo251()
    {
        ScriptedHost host(answer);
        ClientThreadDriver window(bookName, ClientThreadDriver::fastOptions(host.relay.port()));
        window.open("pw");
        QVERIFY(window.waitForFrame(Enums::RC_Login));
        for (int i = 0; i < 252; ++i)
            window.request(Enums::RC_System, QByteArray(), false);
        QVERIFY(QTest::qWaitFor([&] { return host.peer.received.size() == 253; }, settleMs));
        // One counter numbers every frame: the search took 1, the login 2.
        QCOMPARE(int(host.relay.received.first().clientPN), 1);
        QCOMPARE(int(host.peer.received.at(0).clientPN), 2);
        QCOMPARE(int(host.peer.received.at(249).clientPN), 251);
        QCOMPARE(int(host.peer.received.at(250).clientPN), 1);
    }
};

// The test class is declared in a source file, so the code moc generates for it has to be included
// at the end, where the class is already known.
QTEST_MAIN(testNetThread)
#include "testNetThread.moc"
