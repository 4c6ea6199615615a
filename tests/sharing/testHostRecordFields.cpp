// Two users of one network book on 127.0.0.1, each a client sending the bytes its window sends: a save lands only
// in the field its user saw, or is refused and said; new fields of both users each get a place of their own; a
// connection from the address and port of one closed a moment ago is served afresh.
#include "bookstore/recordlayout.h"
#include "bookstore/requestpayload.h"
#include "tests/support/framepeer.h"
#include "tests/support/hostrig.h"
#include "tests/support/tempbook.h"
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <sys/socket.h>

namespace {
constexpr int recordId = 1;
const QString bookName = QStringLiteral("Contacts");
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

    TempFolder program;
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

    bool logIn(FramePeer* user) { return user->logIn(port, FramePeer::loginText(QString::fromLatin1(HostBook::key))); }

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
        host = std::make_unique<HostRig>(HostBook::properties(bookName), HostBook::fastOptions());
        port = host->serve();
        QVERIFY(port != 0);
    }

    void cleanup() { host.reset(); }

    // A read the record, then B changed its fields: A's save of Mail, by the place and type his pane had, is
    // refused whole and said; nothing of it is stored; once A's pane reads the record again his save goes to Mail.
    void aSaveAfterAnotherUsersChangeOfTheFieldsIsRefused_data()
    {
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
        QTest::newRow("a string field above Mail") << newField(1, 2, "1,2") << true << changed << "s4_1" << withFax;
        QTest::newRow("a text field above Mail, an older client's save")
            << newField(2, 2, "1,2") << false << gone << "s4_1" << withText;
        const QByteArray deleteMail = QStringList { "1", "1", "3" }.join(RequestPayload::partSeparator).toUtf8();
        QTest::newRow("Mail deleted") << deleteMail << true << changed << QString() << withoutMail;
        QTest::newRow("Mail deleted, an older client's save")
            << deleteMail << false << gone << QString() << withoutMail;
    }
    void aSaveAfterAnotherUsersChangeOfTheFieldsIsRefused()
    {
        QFETCH(QByteArray, change);
        QFETCH(bool, withLayout);
        QFETCH(QString, error);
        QFETCH(QString, mailKey);
        QFETCH(QStringList, book);
        FramePeer a;
        FramePeer b;
        QVERIFY(logIn(&a));
        QVERIFY(logIn(&b));
        const QString seenByA = readRecord(&a);
        QVERIFY2(seenByA.contains("1Mail"), qPrintable(seenByA));
        const bool isDelete = !change.startsWith('{');
        const QByteArray changeAnswer = ask(&b, isDelete ? Enums::RC_DeleteField : Enums::RC_AddField, change);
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

    // A adds a Number after Notes while B, whose pane shows no Number, adds Tags at the top: every field of the
    // record gets a place of its own, and both users' panes read all six.
    void twoConcurrentNewFieldsEachGetAPlaceOfTheirOwn()
    {
        FramePeer a;
        FramePeer b;
        QVERIFY(logIn(&a));
        QVERIFY(logIn(&b));
        // Both sent before either answer is in, A's first: the host confirms each as it reads it.
        const quint8 numberPn = number++;
        const quint8 tagsPn = number++;
        packet32 answer;
        a.request(Enums::RC_AddField, numberPn, newField(3, 4, "1,2,3"));
        QVERIFY(a.next(&answer));
        QCOMPARE(int(answer.rcode), int(Enums::RC_Received));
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
