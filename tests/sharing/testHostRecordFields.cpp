// Two users of one network book on 127.0.0.1, each a client sending the bytes its window sends, on the local network
// or through our relay: a save lands only in the field its user saw, or is refused and said; new fields of both
// users each get a place of their own; a connection from the address and port of one closed a moment ago is served
// afresh.
#include "bookstore/recordlayout.h"
#include "bookstore/requestpayload.h"
#include "tests/support/cheapproofs.h"
#include "tests/support/framepeer.h"
#include "tests/support/hostrig.h"
#include "tests/support/relayrig.h"
#include "tests/support/tempbook.h"
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <sys/socket.h>

namespace {
constexpr int recordId = 1;
const QString bookName = QStringLiteral("Contacts");
constexpr int searchMs = 1500;
constexpr int heartbeatMs = 100;
constexpr int relayLossMs = 300;
// The fields of the record as "type:place:header=value", in the order of places.
const QString fieldsOfRecord = QStringLiteral(
    "SELECT type || ':' || sequence || ':' || name || '=' || value FROM (SELECT 1 AS type, sequence, name, value "
    "FROM tString WHERE recId = 1 UNION ALL SELECT 2, sequence, name, value FROM tText WHERE recId = 1 UNION ALL "
    "SELECT 3, sequence, name, value FROM tNumber WHERE recId = 1 UNION ALL SELECT 6, sequence, name, value FROM "
    "tTags WHERE recId = 1) ORDER BY sequence, type");
} // namespace

class testHostRecordFields : public QObject
{
    Q_OBJECT

    // Hosts, clients and relays of this process derive book proofs by the dozen.
    CheapProofs cheapProofs;
    TempFolder program;
    std::unique_ptr<RelayRig> relay;
    std::unique_ptr<HostRig> host;
    quint16 port = 0;
    quint8 number = 1;

    QString bookPath() const { return BookFolder::databasePath(HostBook::folder(program.path(), bookName)); }

    // Record 1 with Name, Phone and Mail (strings) and Notes (a text).
    bool makeBook()
    {
        QDir(HostBook::folder(program.path(), bookName)).removeRecursively();
        if (!HostBook::make(program.path(), bookName, 1))
            return false;
        const QString connection = QStringLiteral("fields-maker");
        bool isMade = false;
        {
            QSqlDatabase db = TestBook::connection(bookPath(), connection);
            isMade = db.open() && TestBook::addField(db, "tString", recordId, 1, "Name", "Ann")
                && TestBook::addField(db, "tString", recordId, 2, "Phone", "555")
                && TestBook::addField(db, "tString", recordId, 3, "Mail", "ann@old")
                && TestBook::addField(db, "tText", recordId, 4, "Notes", "none");
            db.close();
        }
        TestBook::drop(connection);
        return isMade;
    }

    // A user of the local network, or one through the relay ("relay").
    bool logIn(FramePeer* user, const QString& road = QString())
    {
        const QString key = QString::fromLatin1(HostBook::key);
        if (road == QLatin1String("relay"))
            return user->logInThroughRelay(relay->port(), bookName, key, FramePeer::loginText(key));
        return user->logIn(port, FramePeer::loginText(key));
    }
    // The roads of the users A and B: "local", "relay", or "mixed" (A on the local network, B through the relay).
    bool logIn(FramePeer* a, FramePeer* b, const QString& roads)
    {
        return logIn(a, roads == QLatin1String("relay") ? roads : QString())
            && logIn(b, roads == QLatin1String("local") ? QString() : QStringLiteral("relay"));
    }

    // The answer of one request of the user.
    QByteArray ask(FramePeer* user, Enums::RCode code, const QByteArray& content)
    {
        const quint8 pn = number++;
        user->request(code, pn, content);
        packet32 answer;
        if (!user->nextAnswer(code, &answer, pn))
            return QByteArrayLiteral("<no answer>");
        return answer.content;
    }
    QJsonObject askJson(FramePeer* user, Enums::RCode code, const QByteArray& content)
    {
        return FramePeer::jsonOf(ask(user, code, content));
    }
    // The record text the user's pane loads.
    QString readRecord(FramePeer* user)
    {
        return QString::fromUtf8(ask(user, Enums::RC_GetRecord, QByteArray::number(recordId)));
    }
    // The record editor's save of one field, with the layout of the record text its pane loaded (none as older
    // clients send it).
    static QByteArray save(const QString& key, const QString& value, const QString& loaded, bool withLayout)
    {
        QJsonObject request { { "recId", QString::number(recordId) }, { key, value } };
        if (withLayout)
            request.insert(RecordLayout::saveKey, RecordLayout::of(loaded));
        return QJsonDocument(request).toJson(QJsonDocument::Compact);
    }
    // The pane's new field dropped after `prevSeq`, listing the types its pane shows.
    static QByteArray newField(int type, int prevSeq, const QString& shownTypes)
    {
        return QJsonDocument(QJsonObject { { "recId", recordId }, { "type", type }, { "prevSeq", prevSeq },
                                 { "fieldTypesStr", shownTypes }, { "value", "" } })
            .toJson(QJsonDocument::Compact);
    }
    QStringList stored()
    {
        host.reset();
        return HostBook::read(bookPath(), fieldsOfRecord);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(program.isValid());
        HostBook::useProgramFolder(program.path());
    }

    void init()
    {
        QVERIFY(makeBook());
        relay = std::make_unique<RelayRig>();
        QVERIFY(relay->start());
        host = std::make_unique<HostRig>(HostBook::properties(bookName),
            HostBook::relayedOptions(relay->port(), searchMs, heartbeatMs, relayLossMs));
        port = host->serve();
        QVERIFY(port != 0);
        QTRY_COMPARE_WITH_TIMEOUT(host->snapshot().status, Enums::TS_Connected, HostRig::waitMs);
    }

    void cleanup()
    {
        host.reset();
        relay.reset();
    }

    // A read the record, then B changed its fields: A's save of Mail, by the place and type his pane had, is
    // refused whole and said; nothing of it is stored; once A's pane reads the record again his save goes to Mail.
    void aSaveAfterAnotherUsersChangeOfTheFieldsIsRefused_data()
    {
        QTest::addColumn<QString>("roads");
        QTest::addColumn<QByteArray>("change");
        QTest::addColumn<bool>("withLayout");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("mailKey");
        QTest::addColumn<QStringList>("book");
        const QString changed = QStringLiteral("The record's fields were changed by another user");
        const QString gone = QStringLiteral("Field not found");
        const QStringList withFax { "1:1:Name=Ann", "1:2:Phone=555", "1:3:=", "1:4:Mail=ann@new", "2:5:Notes=none" };
        const QStringList withText { "1:1:Name=Ann", "1:2:Phone=555", "2:3:=", "1:4:Mail=ann@new", "2:5:Notes=none" };
        const QStringList withoutMail { "1:1:Name=Ann", "1:2:Phone=555", "2:4:Notes=none" };
        const QByteArray deleteMail = QStringList { "1", "1", "3" }.join(RequestPayload::partSeparator).toUtf8();
        for (const char* road : { "local", "relay", "mixed" }) {
            const QString roads = QString::fromLatin1(road);
            const auto row = [&](const char* name) -> QTestData& {
                return QTest::newRow(qPrintable(roads + ": " + name)) << roads;
            };
            row("a string field above Mail") << newField(1, 2, "1,2") << true << changed << "s4_1" << withFax;
            row("a text field above Mail, an older client's save")
                << newField(2, 2, "1,2") << false << gone << "s4_1" << withText;
            row("Mail deleted") << deleteMail << true << changed << QString() << withoutMail;
            row("Mail deleted, an older client's save") << deleteMail << false << gone << QString() << withoutMail;
        }
    }
    void aSaveAfterAnotherUsersChangeOfTheFieldsIsRefused()
    {
        QFETCH(QString, roads);
        QFETCH(QByteArray, change);
        QFETCH(bool, withLayout);
        QFETCH(QString, error);
        QFETCH(QString, mailKey);
        QFETCH(QStringList, book);
        FramePeer a;
        FramePeer b;
        QVERIFY(logIn(&a, &b, roads));
        const QString seenByA = readRecord(&a);
        QVERIFY2(seenByA.contains("1Mail"), qPrintable(seenByA));
        const bool isDelete = !change.startsWith('{');
        // B's pane sends the layout it read with his delete, as a save does.
        const QByteArray changeAnswer = ask(&b, isDelete ? Enums::RC_DeleteField : Enums::RC_AddField,
            isDelete && withLayout
                ? change + RequestPayload::partSeparator.toUtf8() + RecordLayout::of(readRecord(&b)).toUtf8()
                : change);
        QVERIFY2(isDelete ? changeAnswer == "3" : FramePeer::jsonOf(changeAnswer).value("status") == 0,
            changeAnswer.constData());

        const QJsonObject refused = askJson(&a, Enums::RC_SaveRecord, save("s3_1", "ann@new", seenByA, withLayout));
        QCOMPARE(refused.value("status").toInt(), 1);
        QCOMPARE(refused.value("error").toString(), error);
        QCOMPARE(refused.value(RecordLayout::changedKey).toBool(), true);
        QVERIFY2(!readRecord(&b).contains("ann@new"), "the refused save was stored");

        // A's pane shows the record again, and his save goes where Mail is now.
        const QString again = readRecord(&a);
        if (!mailKey.isEmpty()) {
            const QJsonObject done = askJson(&a, Enums::RC_SaveRecord, save(mailKey, "ann@new", again, withLayout));
            QCOMPARE(done.value("status").toInt(), 0);
        }
        QCOMPARE(stored(), book);
    }

    // A read the record, then B added a field above Mail, which moves Mail down: A's delete of Mail or change of its
    // header, by the place and type his pane had, is refused and said, and touches neither Mail nor B's field; once
    // A's pane reads the record again, his delete goes to Mail.
    void aDeleteOrHeaderAfterAnotherUsersNewFieldIsRefused_data()
    {
        QTest::addColumn<QString>("roads");
        QTest::addColumn<bool>("isDelete");
        for (const char* roads : { "local", "relay", "mixed" }) {
            QTest::newRow(qPrintable(QStringLiteral("%1: delete").arg(roads))) << QString::fromLatin1(roads) << true;
            QTest::newRow(qPrintable(QStringLiteral("%1: header").arg(roads))) << QString::fromLatin1(roads) << false;
        }
    }
    void aDeleteOrHeaderAfterAnotherUsersNewFieldIsRefused()
    {
        QFETCH(QString, roads);
        QFETCH(bool, isDelete);
        FramePeer a;
        FramePeer b;
        QVERIFY(logIn(&a, &b, roads));
        const QString seenByA = readRecord(&a);
        QCOMPARE(askJson(&b, Enums::RC_AddField, newField(1, 2, "1,2")).value("status").toInt(), 0);
        // The bytes of the pane's delete and of the properties dialog's request, with the layout A's pane read.
        const auto change = [&](int seq, const QString& seen) {
            if (isDelete)
                return QStringList { "1", "1", QString::number(seq), RecordLayout::of(seen) }
                    .join(RequestPayload::partSeparator)
                    .toUtf8();
            return QJsonDocument(
                QJsonObject { { "recId", "1" }, { "type", "1" }, { "seq", QString::number(seq) }, { "name", "E-mail" },
                    { "color", "" }, { RecordLayout::saveKey, RecordLayout::of(seen) } })
                .toJson(QJsonDocument::Compact);
        };
        const Enums::RCode code = isDelete ? Enums::RC_DeleteField : Enums::RC_SetFieldProp;
        const QJsonObject refused = askJson(&a, code, change(3, seenByA));
        QCOMPARE(refused.value("status").toInt(), 1);
        QCOMPARE(refused.value("error").toString(), QStringLiteral("The record's fields were changed by another user"));
        QCOMPARE(refused.value(RecordLayout::changedKey).toBool(), true);
        const QString after = readRecord(&b);
        QVERIFY2(after.count(RequestPayload::rowSeparator) == 4 && after.contains("1||,04||,1Mail||,2ann@old")
                && !after.contains("E-mail"),
            qPrintable(after));

        const QByteArray done = ask(&a, code, change(4, readRecord(&a)));
        if (isDelete)
            QCOMPARE(done, QByteArray("4"));
        else
            QCOMPARE(FramePeer::jsonOf(done).value("status").toInt(), 0);
        QCOMPARE(stored(),
            isDelete
                ? QStringList({ "1:1:Name=Ann", "1:2:Phone=555", "1:3:=", "2:5:Notes=none" })
                : QStringList({ "1:1:Name=Ann", "1:2:Phone=555", "1:3:=", "1:4:E-mail=ann@old", "2:5:Notes=none" }));
    }

    // A adds a Number after Notes while B, whose pane shows no Number, adds Tags at the top: every field of the
    // record gets a place of its own, and both users' panes read all six.
    void twoConcurrentNewFieldsEachGetAPlaceOfTheirOwn_data()
    {
        QTest::addColumn<QString>("roads");
        for (const char* roads : { "local", "relay", "mixed" })
            QTest::newRow(roads) << QString::fromLatin1(roads);
    }
    void twoConcurrentNewFieldsEachGetAPlaceOfTheirOwn()
    {
        QFETCH(QString, roads);
        FramePeer a;
        FramePeer b;
        QVERIFY(logIn(&a, &b, roads));
        // Both sent before either answer is in, A's first: the host confirms each as it reads it.
        const quint8 numberPn = number++;
        const quint8 tagsPn = number++;
        packet32 answer;
        a.request(Enums::RC_AddField, numberPn, newField(3, 4, "1,2,3"));
        QVERIFY(a.next(&answer));
        QVERIFY2(FramePeer::isAnswer(answer, Enums::RC_Received), qPrintable(QString::number(answer.rcode)));
        b.request(Enums::RC_AddField, tagsPn, newField(6, 0, "1,2,6"));
        QVERIFY(a.nextAnswer(Enums::RC_AddField, &answer, numberPn));
        QCOMPARE(FramePeer::jsonOf(answer.content).value("status").toInt(), 0);
        QVERIFY(b.nextAnswer(Enums::RC_AddField, &answer, tagsPn));
        QCOMPARE(FramePeer::jsonOf(answer.content).value("status").toInt(), 0);
        for (FramePeer* user : { &a, &b }) {
            const QString record = readRecord(user);
            QCOMPARE(record.count(RequestPayload::rowSeparator), 5);
            for (int place = 1; place <= 6; ++place)
                QVERIFY2(record.count(QStringLiteral("||,0%1||,").arg(place)) == 1, qPrintable(record));
        }
        QCOMPARE(stored(),
            QStringList({ "6:1:=", "1:2:Name=Ann", "1:3:Phone=555", "1:4:Mail=ann@old", "2:5:Notes=none", "3:6:=" }));
    }

    // A connection from the address and port of one closed a moment ago sends the same request under the same
    // number: it is a new connection's request, answered, not a repeat of the old one's.
    void aReconnectFromTheSamePortIsServed()
    {
        quint16 sourcePort = 0;
        const QByteArray request = QByteArray::number(recordId);
        for (int connection = 0; connection < 2; ++connection) {
            FramePeer user;
            QVERIFY(user.socket.bind(QHostAddress::LocalHost, sourcePort, QAbstractSocket::ReuseAddressHint));
            sourcePort = user.socket.localPort();
            QVERIFY(logIn(&user));
            user.request(Enums::RC_GetRecord, 7, request);
            packet32 answer;
            QVERIFY2(user.nextAnswer(Enums::RC_GetRecord, &answer, 7),
                qPrintable(QStringLiteral("connection %1 from port %2 got no answer").arg(connection).arg(sourcePort)));
            QVERIFY(answer.content.contains("1Mail"));
            // Closed at once, without a wait on this side, so that the port is free for the next connection.
            const linger abortive { 1, 0 };
            QCOMPARE(
                ::setsockopt(int(user.socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive),
                0);
            user.socket.abort();
            QTRY_COMPARE_WITH_TIMEOUT(host->snapshot().lanClients.size(), 0, HostRig::waitMs);
        }
    }
};

QTEST_GUILESS_MAIN(testHostRecordFields)
#include "testHostRecordFields.moc"
