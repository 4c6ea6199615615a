// Every book request through the executor, against a small book built here, on both roads: the book open
// in this process and a network book whose host marks its requests as remote.
#include "bookstore/bookdb.h"
#include "bookstore/bookfolder.h"
#include "bookstore/bookformat.h"
#include "bookstore/germ.h"
#include "bookstore/logger.h"
#include "tests/support/answerreceiverdouble.h"
#include "tests/support/tempbook.h"
#include "tests/support/testbook.h"
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QtTest>

namespace {
const QString fixtureConnection = QStringLiteral("germ-fixture");

// One tree row as the tree answer writes it; the fixture gives every key field the header "Key".
QString treeRow(int id, int parId, int sequence, const QString& value, int hidden)
{
    return QStringList { QString::number(id), QString::number(parId), QString::number(sequence), value,
        QString::number(hidden), QStringLiteral("Key"), QStringLiteral("#112233") }
        .join(QStringLiteral("||,"));
}

QByteArray pngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Expected JSON: the same keys; a text value ending in "*" only has to begin the actual value.
bool jsonMatches(const QJsonValue& expected, const QJsonValue& actual, QString* why)
{
    if (expected.isString() && expected.toString().endsWith(QLatin1Char('*'))) {
        const QString prefix = expected.toString().chopped(1);
        if (actual.isString() && actual.toString().startsWith(prefix))
            return true;
        *why = QStringLiteral("\"%1\" does not begin with \"%2\"").arg(actual.toString(), prefix);
        return false;
    }
    if (expected.isObject() && actual.isObject()) {
        const QJsonObject e = expected.toObject();
        const QJsonObject a = actual.toObject();
        if (e.keys() != a.keys()) {
            *why = QStringLiteral("keys %1 instead of %2").arg(a.keys().join(','), e.keys().join(','));
            return false;
        }
        for (const QString& key : e.keys()) {
            if (!jsonMatches(e.value(key), a.value(key), why)) {
                *why = key + QStringLiteral(": ") + *why;
                return false;
            }
        }
        return true;
    }
    if (expected == actual)
        return true;
    *why = QStringLiteral("%1 instead of %2")
               .arg(QString::fromUtf8(QJsonDocument(QJsonArray { actual }).toJson(QJsonDocument::Compact)),
                   QString::fromUtf8(QJsonDocument(QJsonArray { expected }).toJson(QJsonDocument::Compact)));
    return false;
}

QString answerMismatch(const QString& expected, const QString& actual)
{
    if (!expected.startsWith(QLatin1Char('{')))
        return expected == actual ? QString() : QStringLiteral("answer \"%1\" instead of \"%2\"").arg(actual, expected);
    const QJsonDocument e = QJsonDocument::fromJson(expected.toUtf8());
    const QJsonDocument a = QJsonDocument::fromJson(actual.toUtf8());
    if (!e.isObject())
        return QStringLiteral("the expected answer of the table is no JSON: ") + expected;
    QString why;
    if (!a.isObject() || !jsonMatches(e.object(), a.object(), &why))
        return QStringLiteral("answer %1: %2").arg(actual, why);
    return QString();
}
} // namespace

class TestGerm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void answers_data();
    void answers();
    void ignoredCodes();
    void answersGoToTheAskingClient();
    void filesByPathOnlyInProcess();
    void templateRoundTrip();
    void thumbnailsAreMadeOnceAndKept();
    void deleteRemovesAttachmentFolders();
    void addRecordWritesTraceLineOnFailure();

private:
    void buildFixture();
    void openFixture();
    QString run(AnswerReceiverDouble* receiver, int code, const QByteArray& payload, bool* answered);

    TempFolder folder;
    QSqlDatabase db;
    QByteArray pictureBytes;
};

void TestGerm::initTestCase()
{
    QVERIFY(folder.isValid());
    Logger::setTraceFolder(folder.path());
    pictureBytes = pngBytes(200, 100);
    // Built once and copied for every case: a new book per case would cost far more than the requests.
    buildFixture();
    db = QSqlDatabase();
    TestBook::drop(fixtureConnection);
    QVERIFY(QFile::rename(folder.file(TestBook::fileName()), folder.file(QStringLiteral("fixture.kdb"))));
}

void TestGerm::init()
{
    openFixture();
}

void TestGerm::cleanup()
{
    db = QSqlDatabase();
    TestBook::drop(fixtureConnection);
    QFile::remove(folder.file(TestBook::fileName()));
}

// Records: 1 Alpha, 2 Beta and the hidden 5 at the top; 3 Gamma and 6 Straße under Alpha; 4 Delta under Gamma.
void TestGerm::buildFixture()
{
    QFile::remove(folder.file(TestBook::fileName()));
    db = TestBook::create(folder.file(TestBook::fileName()), fixtureConnection);
    QVERIFY2(db.isOpen(), "the fixture book cannot be created");
    QVERIFY(bookDb::createFileTables(db));
    QCOMPARE(TestBook::addRecord(db, 0, 1, QStringLiteral("Alpha")), 1);
    QCOMPARE(TestBook::addRecord(db, 0, 2, QStringLiteral("Beta")), 2);
    QCOMPARE(TestBook::addRecord(db, 1, 1, QStringLiteral("Gamma")), 3);
    QCOMPARE(TestBook::addRecord(db, 3, 1, QStringLiteral("Delta")), 4);
    QCOMPARE(TestBook::addRecord(db, 0, 3, QStringLiteral("Hidden"), 1), 5);
    QCOMPARE(TestBook::addRecord(db, 1, 2, QStringLiteral("Straße")), 6);
    QVERIFY(
        TestBook::addField(db, QStringLiteral("tString"), 1, 1, QStringLiteral("Name"), QStringLiteral("hello world")));
    QVERIFY(TestBook::addField(
        db, QStringLiteral("tText"), 1, 2, QStringLiteral("Notes"), QStringLiteral("Some Longer text")));
    QVERIFY(TestBook::addField(
        db, QStringLiteral("tDateTime"), 1, 3, QStringLiteral("When"), QStringLiteral("20240315 1030")));
    QVERIFY(TestBook::addField(db, QStringLiteral("tTags"), 1, 4, QStringLiteral("Tags"), QStringLiteral("red,green")));
    TestBook::Event event;
    event.value = QStringLiteral("Call me");
    event.eventDate = QStringLiteral("01.04.2024");
    event.eventTime = QStringLiteral("0900");
    QVERIFY(TestBook::addEvent(db, 1, 5, event));
    QVERIFY(
        TestBook::addField(db, QStringLiteral("tTags"), 2, 1, QStringLiteral("Tags"), QStringLiteral("green, blue")));
    QVERIFY(
        TestBook::addField(db, QStringLiteral("tDateTime"), 2, 2, QStringLiteral("When"), QStringLiteral("20230301")));
    QVERIFY(TestBook::addField(db, QStringLiteral("tNumber"), 2, 3, QStringLiteral("Count"), QStringLiteral("42")));
    QVERIFY(TestBook::addField(db, QStringLiteral("tDateTime"), 3, 1, QStringLiteral("At"), QStringLiteral("1200")));
    QVERIFY(
        TestBook::addField(db, QStringLiteral("tString"), 3, 2, QStringLiteral("Street"), QStringLiteral("straße")));
    QSqlQuery query(db);
    QVERIFY(query.exec(QStringLiteral("INSERT INTO tBookmarks (recId) VALUES (2)")));
    QVERIFY(query.exec(QStringLiteral("INSERT INTO tBookmarks (recId) VALUES (1)")));
    QVERIFY(query.exec(QStringLiteral("INSERT INTO tTemplates (value) VALUES ('e30=')")));
    QVERIFY(query.prepare(QStringLiteral(
        "INSERT INTO files (recId, fileTime, fileSize, fileName, fileExt, content) VALUES (1, ?, ?, ?, ?, ?)")));
    const auto addFile = [&](const QString& name, const QString& ext, const QByteArray& content) {
        query.addBindValue(qint64(1700000000));
        query.addBindValue(qint64(content.size()));
        query.addBindValue(name);
        query.addBindValue(ext);
        query.addBindValue(content);
        return query.exec();
    };
    QVERIFY(addFile(QStringLiteral("a.txt"), QStringLiteral("txt"), QByteArray("hello")));
    QVERIFY(addFile(QStringLiteral("pic.png"), QStringLiteral("png"), pictureBytes));
}

void TestGerm::openFixture()
{
    QFile::remove(folder.file(TestBook::fileName()));
    QVERIFY(QFile::copy(folder.file(QStringLiteral("fixture.kdb")), folder.file(TestBook::fileName())));
    db = TestBook::connection(folder.file(TestBook::fileName()), fixtureConnection);
    QVERIFY2(db.open(), "the fixture book cannot be opened");
}

QString TestGerm::run(AnswerReceiverDouble* receiver, int code, const QByteArray& payload, bool* answered)
{
    Germ germ(receiver);
    germ.setDatabase(QStringLiteral("Fixture"), &db);
    germ.setDateFormat(QStringLiteral("dd.MM.yyyy"));
    germ.execute(static_cast<Enums::RCode>(code), payload,
        receiver->isRemote() ? QStringLiteral("client-1") : QString(), receiver->isRemote() ? 7 : 0);
    *answered = receiver->answers.size() == 1;
    const AnswerReceiverDouble::Answer answer = receiver->takeOnly();
    if (*answered && answer.code != code)
        return QStringLiteral("<answered under code %1>").arg(answer.code);
    return answer.text;
}

void TestGerm::answers_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("expected");
    // A statement run afterwards and its first column joined by "|": what the book holds then.
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("checkExpected");

    const QString wrong = QStringLiteral("Wrong request format");
    const auto failure = [&](int code, const QString& error) {
        return QStringLiteral("{\"type\":%1,\"status\":1,\"error\":\"%2\"}").arg(code).arg(error);
    };
    const QString keyTexts = QStringLiteral("SELECT value FROM tMain ORDER BY id");
    const QString allKeys = QStringLiteral("Alpha|Beta|Gamma|Delta|Hidden|Straße");
    const QString sequences = QStringLiteral("SELECT id || ':' || parId || ':' || sequence FROM tMain ORDER BY id");
    const QString fixtureSequences = QStringLiteral("1:0:1|2:0:2|3:1:1|4:3:1|5:0:3|6:1:2");
    const QString noCheck;

    const QString visibleTree = QStringList { treeRow(1, 0, 1, QStringLiteral("Alpha"), 0),
        treeRow(2, 0, 2, QStringLiteral("Beta"), 0), treeRow(3, 1, 1, QStringLiteral("Gamma"), 0),
        treeRow(4, 3, 1, QStringLiteral("Delta"), 0), treeRow(6, 1, 2, QStringLiteral("Straße"), 0) }
                                    .join(QStringLiteral("||:"));
    const QString fullTree
        = QStringList { treeRow(1, 0, 1, QStringLiteral("Alpha"), 0), treeRow(2, 0, 2, QStringLiteral("Beta"), 0),
              treeRow(3, 1, 1, QStringLiteral("Gamma"), 0), treeRow(4, 3, 1, QStringLiteral("Delta"), 0),
              treeRow(5, 0, 3, QStringLiteral("Hidden"), 1), treeRow(6, 1, 2, QStringLiteral("Straße"), 0) }
              .join(QStringLiteral("||:"));
    const auto tree = [](const QString& rows) {
        return QString::fromUtf8(QJsonDocument(
            QJsonObject { { QStringLiteral("columns"), QStringLiteral("id,parId,sequence,value,del,name,color") },
                { QStringLiteral("tree"), rows }, { QStringLiteral("filterTypes"), QStringLiteral("1,2,3,4,6,8") },
                { QStringLiteral("bookmarks"), QStringLiteral("1,2") } })
                                     .toJson(QJsonDocument::Compact));
    };
    QTest::newRow("4 visible only") << 4 << QByteArray("false") << tree(visibleTree) << noCheck << QString();
    QTest::newRow("4 zero means visible only") << 4 << QByteArray("0") << tree(visibleTree) << noCheck << QString();
    QTest::newRow("4 empty means visible only") << 4 << QByteArray() << tree(visibleTree) << noCheck << QString();
    QTest::newRow("4 with hidden") << 4 << QByteArray("true") << tree(fullTree) << noCheck << QString();
    QTest::newRow("4 any other text includes hidden")
        << 4 << QByteArray("yes") << tree(fullTree) << noCheck << QString();

    QTest::newRow("5 first place renumbers the siblings")
        << 5 << QByteArray(R"({"parentId":1,"prevSeq":0})")
        << R"({"type":5,"recId":7,"seq":1,"parId":1,"keyText":"New record","header":"","color":""})" << sequences
        << QStringLiteral("1:0:1|2:0:2|3:1:2|4:3:1|5:0:3|6:1:3|7:1:1");
    QTest::newRow("5 template: key header, type 7 skipped, event from its index")
        << 5
        << QByteArray(
               R"({"parentId":0,"prevSeq":3,"template":"{\"data\":[{\"type\":1,\"header\":\"K\",\"color\":\"#1\"},)"
               R"({\"type\":7,\"header\":\"F\"},{\"type\":8,\"header\":\"E\",\"repeat\":2,\"remindIn\":5}]}"})")
        << R"({"type":5,"recId":7,"seq":4,"parId":0,"keyText":"New record","header":"K","color":"#1"})"
        << QStringLiteral(
               "SELECT sequence || ':' || name || ':' || repeat || ':' || remindIn || ':' || actual FROM tEvent "
               "WHERE recId = 7 UNION ALL SELECT name || color FROM tMain WHERE id = 7")
        << QStringLiteral("3:E:2:5:0|K#1");
    QTest::newRow("5 not JSON") << 5 << QByteArray("parentId=1") << failure(5, wrong) << keyTexts << allKeys;
    QTest::newRow("5 parent not a number")
        << 5 << QByteArray(R"({"parentId":"x","prevSeq":0})") << failure(5, wrong) << keyTexts << allKeys;
    QTest::newRow("5 huge prevSeq") << 5 << QByteArray(R"({"parentId":0,"prevSeq":1e15})") << failure(5, wrong)
                                    << keyTexts << allKeys;
    QTest::newRow("5 template that is no JSON") << 5 << QByteArray(R"({"parentId":0,"prevSeq":0,"template":"{oops"})")
                                                << failure(5, wrong) << keyTexts << allKeys;

    QTest::newRow("6 hide") << 6 << QByteArray("1") << R"({"type":6,"recId":1,"del":1})"
                            << QStringLiteral("SELECT del FROM tMain WHERE id IN (1, 3) ORDER BY id")
                            << QStringLiteral("1|0");
    QTest::newRow("6 restore") << 6 << QByteArray("5") << R"({"type":6,"recId":5,"del":0})" << noCheck << QString();
    QTest::newRow("6 not a number") << 6 << QByteArray("1a") << R"({"type":6,"error":"Wrong request format"})"
                                    << noCheck << QString();
    QTest::newRow("6 no such record") << 6 << QByteArray("99") << R"({"type":6,"error":"Record not found"})" << noCheck
                                      << QString();

    QTest::newRow("7 branch") << 7 << QByteArray("1") << R"({"type":7,"recIds":["1","3","6","4"]})"
                              << QStringLiteral("SELECT COUNT(*) FROM tMain UNION ALL SELECT COUNT(*) FROM tString "
                                                "UNION ALL SELECT COUNT(*) FROM tBookmarks")
                              << QStringLiteral("2|0|2");
    QTest::newRow("7 not a number") << 7 << QByteArray("one") << R"({"type":7,"error":"Wrong request format"})"
                                    << keyTexts << allKeys;

    QTest::newRow("8 first place")
        << 8 << QByteArray("6||;0||;0")
        << R"({"type":8,"status":0,"data":{"id":6,"updateSeq":1,"parentId":0,"hashIdSeq":{"6":1,"1":2,"2":3,"5":4}}})"
        << sequences << QStringLiteral("1:0:2|2:0:3|3:1:1|4:3:1|5:0:4|6:0:1");
    QTest::newRow("8 after a sibling")
        << 8 << QByteArray("4||;1||;1")
        << R"({"type":8,"status":0,"data":{"id":4,"updateSeq":2,"parentId":1,"hashIdSeq":{"4":2,"6":3}}})" << sequences
        << QStringLiteral("1:0:1|2:0:2|3:1:1|4:1:2|5:0:3|6:1:3");
    QTest::newRow("8 into its own descendant")
        << 8 << QByteArray("1||;4||;0") << failure(8, QStringLiteral("A record cannot be moved into its own branch"))
        << sequences << fixtureSequences;
    QTest::newRow("8 under itself") << 8 << QByteArray("3||;3||;0")
                                    << failure(8, QStringLiteral("A record cannot be moved into its own branch"))
                                    << sequences << fixtureSequences;
    QTest::newRow("8 two parts") << 8 << QByteArray("1||;2") << failure(8, wrong) << sequences << fixtureSequences;
    QTest::newRow("8 wrong separator") << 8 << QByteArray("1,2,0") << failure(8, wrong) << sequences
                                       << fixtureSequences;
    QTest::newRow("8 not a number") << 8 << QByteArray("a||;0||;0") << failure(8, wrong) << sequences
                                    << fixtureSequences;
    QTest::newRow("8 no such record") << 8 << QByteArray("99||;0||;0") << failure(8, QStringLiteral("Record not found"))
                                      << sequences << fixtureSequences;

    const QString recordOne
        = QStringLiteral("SELECT value FROM tMain WHERE id = 1 UNION ALL SELECT value FROM tString "
                         "WHERE recId = 1 UNION ALL SELECT value || ':' || eventDate || ':' || state "
                         "FROM tEvent WHERE recId = 1");
    QTest::newRow("9 key, string and event")
        << 9
        << QByteArray(R"({"recId":"1","s0_1":"Renamed","s1_1":"new string","s5_8":"{\"date\":\"02.05.2024\",)"
                      R"(\"time\":\"\",\"state\":\"0\",\"value\":\"Call\"}"})")
        << R"({"type":9,"status":0})" << recordOne << QStringLiteral("Renamed|new string|Call:02.05.2024:0");
    QTest::newRow("9 recId as a number") << 9 << QByteArray(R"({"recId":1,"s0_1":"X"})")
                                         << failure(9, QStringLiteral("Invalid recId: ")) << keyTexts << allKeys;
    QTest::newRow("9 not JSON") << 9 << QByteArray("garbage") << failure(9, QStringLiteral("Invalid recId: "))
                                << keyTexts << allKeys;
    QTest::newRow("9 recId not decimal") << 9 << QByteArray(R"({"recId":"1x"})")
                                         << failure(9, QStringLiteral("Invalid recId: 1x")) << keyTexts << allKeys;
    QTest::newRow("9 no field keys") << 9 << QByteArray(R"({"recId":"1","note":"x"})") << R"({"type":9,"status":0})"
                                     << keyTexts << allKeys;
    QTest::newRow("9 malformed key writes nothing")
        << 9 << QByteArray(R"({"recId":"1","s0_1":"X","sA_1":"Y"})") << failure(9, wrong) << keyTexts << allKeys;
    QTest::newRow("9 event value no JSON") << 9 << QByteArray(R"({"recId":"1","s5_8":"on"})") << failure(9, wrong)
                                           << recordOne << QStringLiteral("Alpha|hello world|Call me:01.04.2024:1");
    QTest::newRow("9 failing statement rolls back the others")
        << 9
        << QByteArray(
               R"({"recId":"1","s1_1":"changed","s0_8":"{\"date\":\"\",\"time\":\"\",\"state\":\"1\",\"value\":\"v\"}"})")
        << failure(9, QStringLiteral("Db operation failed: *")) << recordOne
        << QStringLiteral("Alpha|hello world|Call me:01.04.2024:1");

    const QString found = QStringLiteral(R"({"type":10,"status":0,"data":[%1]})");
    const auto hit
        = [](int id, const QString& value) { return QStringLiteral(R"({"id":%1,"value":"%2"})").arg(id).arg(value); };
    const QString nothing = QStringLiteral(R"({"type":10,"status":0})");
    QTest::newRow("10 only showDeleted") << 10 << QByteArray(R"({"showDeleted":true})") << nothing << noCheck
                                         << QString();
    QTest::newRow("10 text fields, other case, inside a word")
        << 10 << QByteArray(R"({"string":{"logic":2,"value":"longer"}})") << found.arg(hit(1, "Alpha")) << noCheck
        << QString();
    QTest::newRow("10 text fields do not search key texts")
        << 10 << QByteArray(R"({"string":{"logic":2,"value":"alpha"}})") << nothing << noCheck << QString();
    QTest::newRow("10 straße finds straße in keys and strings")
        << 10 << QByteArray(R"({"string":{"logic":0,"value":"straße"}})")
        << found.arg(hit(3, "Gamma") + ',' + hit(6, "Straße")) << noCheck << QString();
    QTest::newRow("10 hidden only with showDeleted")
        << 10 << QByteArray(R"({"showDeleted":true,"string":{"logic":1,"value":"hid"}})") << found.arg(hit(5, "Hidden"))
        << noCheck << QString();
    QTest::newRow("10 hidden left out") << 10 << QByteArray(R"({"string":{"logic":1,"value":"hid"}})") << nothing
                                        << noCheck << QString();
    QTest::newRow("10 all tags as parts of tags") << 10 << QByteArray(R"({"tags":{"logic":true,"value":"red, gre"}})")
                                                  << found.arg(hit(1, "Alpha")) << noCheck << QString();
    QTest::newRow("10 any tag") << 10 << QByteArray(R"({"tags":{"logic":false,"value":"red,gre"}})")
                                << found.arg(hit(1, "Alpha") + ',' + hit(2, "Beta")) << noCheck << QString();
    QTest::newRow("10 no tags") << 10 << QByteArray(R"({"tags":{"value":" , "}})") << nothing << noCheck << QString();
    QTest::newRow("10 on a date") << 10 << QByteArray(R"({"date":{"dateType":1,"date1":"15.03.2024"}})")
                                  << found.arg(hit(1, "Alpha")) << noCheck << QString();
    QTest::newRow("10 since") << 10 << QByteArray(R"({"date":{"dateType":2,"date1":"01.01.2024"}})")
                              << found.arg(hit(1, "Alpha")) << noCheck << QString();
    QTest::newRow("10 until") << 10 << QByteArray(R"({"date":{"dateType":3,"date1":"01.01.2024"}})")
                              << found.arg(hit(2, "Beta")) << noCheck << QString();
    QTest::newRow("10 between") << 10
                                << QByteArray(R"({"date":{"dateType":4,"date1":"01.03.2023","date2":"15.03.2024"}})")
                                << found.arg(hit(1, "Alpha") + ',' + hit(2, "Beta")) << noCheck << QString();
    QTest::newRow("10 between reversed") << 10
                                         << QByteArray(
                                                R"({"date":{"dateType":4,"date1":"15.03.2024","date2":"01.03.2023"}})")
                                         << nothing << noCheck << QString();
    QTest::newRow("10 March of any year") << 10 << QByteArray(R"({"date":{"dateType":5,"day":"0","month":"3"}})")
                                          << found.arg(hit(1, "Alpha") + ',' + hit(2, "Beta")) << noCheck << QString();
    QTest::newRow("10 day and month") << 10 << QByteArray(R"({"date":{"dateType":5,"day":"1","month":"3"}})")
                                      << found.arg(hit(2, "Beta")) << noCheck << QString();
    QTest::newRow("10 neither day nor month")
        << 10 << QByteArray(R"({"date":{"dateType":5,"day":"0","month":""}})") << nothing << noCheck << QString();
    QTest::newRow("10 month") << 10 << QByteArray(R"({"date":{"dateType":6,"month":"3"}})")
                              << found.arg(hit(1, "Alpha") + ',' + hit(2, "Beta")) << noCheck << QString();
    QTest::newRow("10 unknown date type")
        << 10 << QByteArray(R"({"date":{"dateType":7,"month":"3"}})") << nothing << noCheck << QString();
    QTest::newRow("10 text and date together")
        << 10 << QByteArray(R"({"string":{"logic":0,"value":"e"},"date":{"dateType":6,"month":"3"}})")
        << found.arg(hit(1, "Alpha") + ',' + hit(2, "Beta")) << noCheck << QString();
    QTest::newRow("10 text and date exclude each other")
        << 10 << QByteArray(R"({"string":{"logic":1,"value":"gamma"},"date":{"dateType":6,"month":"3"}})") << nothing
        << noCheck << QString();
    QTest::newRow("10 criterion not an object")
        << 10 << QByteArray(R"({"string":"alpha"})") << failure(10, wrong) << noCheck << QString();
    QTest::newRow("10 month not a number")
        << 10 << QByteArray(R"({"date":{"dateType":6,"month":"March"}})") << failure(10, wrong) << noCheck << QString();

    QTest::newRow("11 text before event")
        << 11 << QByteArray("1")
        << QStringLiteral("1||,01||,1Name||,2hello world||,3||:2||,02||,1Notes||,2Some Longer text||,3||:"
                          "4||,03||,1When||,220240315 1030||,3||:6||,04||,1Tags||,2red,green||,3||:"
                          "8||,05||,1Event||,2Call me||,3||,i1||,g1||,f0||,e0||,d0||,c1||,b0900||,a01.04.2024")
        << noCheck << QString();
    QTest::newRow("11 digits and a letter") << 11 << QByteArray("1x") << QString() << noCheck << QString();
    QTest::newRow("11 no such record") << 11 << QByteArray("99") << QString() << noCheck << QString();

    const QString recordTwo
        = QStringLiteral("SELECT 't' || sequence FROM tTags WHERE recId = 2 UNION ALL SELECT 'd' || "
                         "sequence FROM tDateTime WHERE recId = 2 UNION ALL SELECT 'n' || sequence FROM "
                         "tNumber WHERE recId = 2 UNION ALL SELECT 'x' || sequence || value FROM tText "
                         "WHERE recId = 2");
    QTest::newRow("12 first place renumbers the named tables")
        << 12 << QByteArray(R"({"recId":2,"type":2,"prevSeq":0,"fieldTypesStr":"6,4,2","value":"v"})")
        << R"({"type":12,"status":0})" << recordTwo << QStringLiteral("t2|d3|n3|x1v");
    QTest::newRow("12 type without table")
        << 12 << QByteArray(R"({"recId":2,"type":7,"prevSeq":0,"fieldTypesStr":"6"})")
        << failure(12, QStringLiteral("Table name is empty")) << recordTwo << QStringLiteral("t1|d2|n3");
    QTest::newRow("12 wrong separator in the types")
        << 12 << QByteArray(R"({"recId":2,"type":2,"prevSeq":0,"fieldTypesStr":"6;4"})") << failure(12, wrong)
        << recordTwo << QStringLiteral("t1|d2|n3");
    QTest::newRow("12 without recId") << 12 << QByteArray(R"({"type":2,"prevSeq":0,"fieldTypesStr":"6"})")
                                      << failure(12, wrong) << recordTwo << QStringLiteral("t1|d2|n3");

    QTest::newRow("13 delete") << 13 << QByteArray("1||;1||;1") << QStringLiteral("1")
                               << QStringLiteral("SELECT COUNT(*) FROM tString WHERE recId = 1") << QStringLiteral("0");
    QTest::newRow("13 no such field") << 13 << QByteArray("1||;1||;9") << QStringLiteral("9") << noCheck << QString();
    QTest::newRow("13 type without table")
        << 13 << QByteArray("1||;7||;1") << QStringLiteral("-1") << noCheck << QString();
    QTest::newRow("13 two parts") << 13 << QByteArray("1||;1") << QStringLiteral("-1")
                                  << QStringLiteral("SELECT COUNT(*) FROM tString") << QStringLiteral("2");
    QTest::newRow("13 not a number") << 13 << QByteArray("1||;x||;1") << QStringLiteral("-1")
                                     << QStringLiteral("SELECT COUNT(*) FROM tString") << QStringLiteral("2");

    QTest::newRow("14 key header and colour")
        << 14 << QByteArray(R"({"recId":"1","type":"1","seq":"0","name":"Title","color":"#fff"})")
        << R"({"type":14,"status":0})" << QStringLiteral("SELECT name || color FROM tMain WHERE id = 1")
        << QStringLiteral("Title#fff");
    QTest::newRow("14 event reminder left out becomes empty")
        << 14 << QByteArray(R"({"recId":"1","type":"8","seq":"5","name":"E2","color":"c"})")
        << R"({"type":14,"status":0})"
        << QStringLiteral("SELECT name || ':' || typeof(repeat) || ':' || typeof(actual) FROM tEvent WHERE recId = 1")
        << QStringLiteral("E2:text:text");
    QTest::newRow("14 event reminder as texts")
        << 14
        << QByteArray(R"({"recId":"1","type":"8","seq":"5","name":"E","color":"","repeat":"2","remindIn":"3",)"
                      R"("remindInUnit":"1","actual":"4","actualUnit":"2"})")
        << R"({"type":14,"status":0})"
        << QStringLiteral(
               "SELECT repeat || remindIn || remindInUnit || actual || actualUnit || typeof(repeat) FROM tEvent")
        << QStringLiteral("23142integer");
    QTest::newRow("14 failing statement")
        << 14 << QByteArray(R"({"recId":"1","type":"8","seq":"0","name":"x"})")
        << failure(14, QStringLiteral("Db operation failed: *")) << noCheck << QString();
    QTest::newRow("14 recId not a number")
        << 14 << QByteArray(R"({"recId":"one","type":"1","seq":"0","name":"x"})") << failure(14, wrong)
        << QStringLiteral("SELECT name FROM tMain WHERE id = 1") << QStringLiteral("Key");

    QTest::newRow("16 every tag once") << 16 << QByteArray() << R"({"type":16,"status":0,"data":"red,green,blue"})"
                                       << noCheck << QString();

    const QString bookmarks = QStringLiteral("SELECT recId FROM tBookmarks ORDER BY rowid");
    QTest::newRow("17 set") << 17 << QByteArray(R"({"recId":3,"set":true})")
                            << R"({"type":17,"status":0,"recId":3,"set":true})" << bookmarks << QStringLiteral("2|1|3");
    QTest::newRow("17 clear") << 17 << QByteArray(R"({"recId":1,"set":false})")
                              << R"({"type":17,"status":0,"recId":1,"set":false})" << bookmarks << QStringLiteral("2");
    QTest::newRow("17 without set") << 17 << QByteArray(R"({"recId":1})") << failure(17, wrong) << bookmarks
                                    << QStringLiteral("2|1");

    QTest::newRow("18 list")
        << 18 << QByteArray("1")
        << R"({"type":18,"status":0,"recId":1,"data":[{"fileName":"a.txt","fileExt":"txt","fileTime":"1700000000"},)"
           R"({"fileName":"pic.png","fileExt":"png","fileTime":"1700000000"}]})"
        << noCheck << QString();
    QTest::newRow("18 not a number") << 18 << QByteArray("1;")
                                     << QStringLiteral(R"({"type":18,"status":1,"error":"%1","data":[]})").arg(wrong)
                                     << noCheck << QString();

    const QString thumb64
        = QString::fromLatin1(BookFormat::thumbnailFromData(pictureBytes, QStringLiteral("png")).toBase64());
    QTest::newRow("19 new thumbnail, none for text")
        << 19 << QByteArray(R"({"recId":1,"files":[{"fileName":"pic.png","fileTime":"5"},{"fileName":"a.txt"}]})")
        << QStringLiteral(
               R"({"type":19,"status":0,"recId":1,"data":[{"fileName":"pic.png","fileTime":"1700000000","thumb64":"%1"}]})")
               .arg(thumb64)
        << QStringLiteral("SELECT fileName || fileTime FROM thumbnails") << QStringLiteral("pic.png1700000000");
    QTest::newRow("19 files not an array") << 19 << QByteArray(R"({"recId":1,"files":"pic.png"})") << failure(19, wrong)
                                           << QStringLiteral("SELECT COUNT(*) FROM thumbnails") << QStringLiteral("0");

    QTest::newRow("21 content") << 21 << QByteArray(R"({"recId":1,"fileName":"a.txt"})")
                                << R"({"type":21,"status":0,"recId":1,"fileContent64":"aGVsbG8="})" << noCheck
                                << QString();
    QTest::newRow("21 no such file") << 21 << QByteArray(R"({"recId":1,"fileName":"b.txt"})")
                                     << R"({"type":21,"status":0,"recId":1,"fileContent64":""})" << noCheck
                                     << QString();
    QTest::newRow("21 without fileName") << 21 << QByteArray(R"({"recId":1})") << failure(21, wrong) << noCheck
                                         << QString();

    const QString textFile
        = QStringLiteral("SELECT fileTime || ':' || fileSize || ':' || CAST(content AS TEXT) FROM files "
                         "WHERE fileName = 'a.txt'");
    QTest::newRow("22 replace")
        << 22 << QByteArray(R"({"recId":1,"fileName":"a.txt","fileTime":"1800000000","fileContent64":"Ynll"})")
        << R"({"type":22,"status":0,"recId":1})" << textFile << QStringLiteral("1800000000:3:bye");
    QTest::newRow("22 bad Base64") << 22
                                   << QByteArray(R"({"recId":1,"fileName":"a.txt","fileTime":1,"fileContent64":"@@"})")
                                   << failure(22, wrong) << textFile << QStringLiteral("1700000000:5:hello");
    QTest::newRow("22 without fileTime") << 22 << QByteArray(R"({"recId":1,"fileName":"a.txt","fileContent64":"Ynll"})")
                                         << failure(22, wrong) << textFile << QStringLiteral("1700000000:5:hello");

    const QString fileNames = QStringLiteral("SELECT fileName FROM files ORDER BY fileName");
    QTest::newRow("23 delete") << 23 << QByteArray(R"({"recId":1,"fileName":"a.txt"})")
                               << R"({"type":23,"status":0,"recId":1})" << fileNames << QStringLiteral("pic.png");
    QTest::newRow("23 no such file") << 23 << QByteArray(R"({"recId":1,"fileName":"zz"})")
                                     << R"({"type":23,"status":0,"recId":1})" << fileNames
                                     << QStringLiteral("a.txt|pic.png");
    QTest::newRow("23 without recId") << 23 << QByteArray(R"({"fileName":"a.txt"})") << failure(23, wrong) << fileNames
                                      << QStringLiteral("a.txt|pic.png");

    QTest::newRow("24 list") << 24 << QByteArray() << R"({"type":24,"status":0,"data":[{"sequence":1,"value":"e30="}]})"
                             << noCheck << QString();
    QTest::newRow("25 save")
        << 25 << QByteArray(R"({"data":[{"type":1,"header":"H","color":""}],"tooltip":"t"})")
        << R"({"type":25,"status":0,"seq":2,"data":[{"type":1,"header":"H","color":""}],"tooltip":"t"})"
        << QStringLiteral("SELECT COUNT(*) FROM tTemplates") << QStringLiteral("2");
    QTest::newRow("25 empty data") << 25 << QByteArray(R"({"data":[],"tooltip":"t"})") << failure(25, wrong)
                                   << QStringLiteral("SELECT COUNT(*) FROM tTemplates") << QStringLiteral("1");
    QTest::newRow("26 delete echoes row")
        << 26 << QByteArray(R"({"row":[1,"a"],"seq":1})") << R"({"type":26,"status":0,"row":[1,"a"],"seq":1})"
        << QStringLiteral("SELECT COUNT(*) FROM tTemplates") << QStringLiteral("0");
    QTest::newRow("26 no such template") << 26 << QByteArray(R"({"seq":"5"})") << R"({"type":26,"status":0,"seq":"5"})"
                                         << QStringLiteral("SELECT COUNT(*) FROM tTemplates") << QStringLiteral("1");
    QTest::newRow("26 without seq") << 26 << QByteArray(R"({"row":2})") << failure(26, wrong)
                                    << QStringLiteral("SELECT COUNT(*) FROM tTemplates") << QStringLiteral("1");
}

void TestGerm::answers()
{
    QFETCH(int, code);
    QFETCH(QByteArray, payload);
    QFETCH(QString, expected);
    QFETCH(QString, check);
    QFETCH(QString, checkExpected);

    for (const bool remote : { false, true }) {
        if (remote) {
            cleanup();
            openFixture();
        }
        AnswerReceiverDouble receiver(remote);
        bool answered = false;
        const QString answer = run(&receiver, code, payload, &answered);
        const QString road = remote ? QStringLiteral("host road: ") : QStringLiteral("in-process road: ");
        QVERIFY2(answered, qPrintable(road + QStringLiteral("no single answer")));
        const QString mismatch = answerMismatch(expected, answer);
        QVERIFY2(mismatch.isEmpty(), qPrintable(road + mismatch));
        if (code == Enums::RC_SetFieldProp)
            QVERIFY2(answer.contains(QLatin1Char('\n')), "the field properties answer is indented JSON");
        if (!check.isEmpty())
            QCOMPARE(TestBook::column(db, check).join(QLatin1Char('|')), checkExpected);
    }
}

void TestGerm::ignoredCodes()
{
    for (const int code : { 15, 30, 0, 2, 110, -100 }) {
        AnswerReceiverDouble receiver(false);
        bool answered = false;
        run(&receiver, code, QByteArray("1"), &answered);
        QVERIFY2(receiver.answers.isEmpty() && !answered, qPrintable(QStringLiteral("code %1 was answered").arg(code)));
    }
}

void TestGerm::answersGoToTheAskingClient()
{
    AnswerReceiverDouble host(true);
    Germ germ(&host);
    germ.setDatabase(QStringLiteral("Fixture"), &db);
    germ.execute(Enums::RC_HideRecord, QByteArray("1"), QStringLiteral("client-a"), 3);
    germ.execute(Enums::RC_HideRecord, QByteArray("1"), QStringLiteral("client-b"), 200);
    QCOMPARE(host.answers.size(), 2);
    QCOMPARE(host.answers.at(0).clientKey, QStringLiteral("client-a"));
    QCOMPARE(int(host.answers.at(0).clientPN), 3);
    QVERIFY(host.answers.at(0).text.contains(QLatin1String("\"del\":1")));
    QCOMPARE(host.answers.at(1).clientKey, QStringLiteral("client-b"));
    QCOMPARE(int(host.answers.at(1).clientPN), 200);
    QVERIFY(host.answers.at(1).text.contains(QLatin1String("\"del\":0")));

    // Without a database a request is still answered, as a failure.
    Germ closed(&host);
    closed.execute(Enums::RC_Filter, QByteArray("{}"), QStringLiteral("client-c"), 1);
    QCOMPARE(host.answers.size(), 3);
    QVERIFY(host.answers.at(2).text.contains(QLatin1String("\"status\":1")));
}

void TestGerm::filesByPathOnlyInProcess()
{
    const QString picture = folder.file(QStringLiteral("Photo.PNG"));
    const QString note = folder.file(QStringLiteral("note"));
    QFile file(picture);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(pictureBytes);
    file.close();
    QFile noteFile(note);
    QVERIFY(noteFile.open(QIODevice::WriteOnly));
    noteFile.write("x");
    noteFile.close();
    const QByteArray request = QJsonDocument(
        QJsonObject { { QStringLiteral("recId"), 2 },
            { QStringLiteral("array"), QJsonArray { picture, note, folder.file(QStringLiteral("missing")) } } })
                                   .toJson();
    const QString stored
        = QStringLiteral("SELECT fileName || ':' || fileExt || ':' || fileSize FROM files WHERE recId = 2 "
                         "UNION ALL SELECT 'thumb ' || fileName FROM thumbnails WHERE recId = 2");

    AnswerReceiverDouble host(true);
    bool answered = false;
    QString answer = run(&host, Enums::RC_AddFiles, request, &answered);
    QString mismatch = answerMismatch(
        R"({"type":20,"status":1,"recId":2,"error":"Files cannot be attached by path over the network","failedFiles":["Photo.PNG","note","missing"]})",
        answer);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QCOMPARE(TestBook::column(db, stored), QStringList());

    AnswerReceiverDouble local(false);
    answer = run(&local, Enums::RC_AddFiles, request, &answered);
    mismatch = answerMismatch(R"({"type":20,"status":0,"recId":2,"failedFiles":[]})", answer);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QCOMPARE(TestBook::column(db, stored),
        QStringList({ QStringLiteral("Photo.PNG:PNG:%1").arg(pictureBytes.size()), QStringLiteral("note::1"),
            QStringLiteral("thumb Photo.PNG") }));
}

void TestGerm::templateRoundTrip()
{
    const QByteArray sent = R"({"data":[{"type":1,"header":"Имя","color":"#00ff00"}], "tooltip":"String<br/>Имя"})";
    AnswerReceiverDouble local(false);
    bool answered = false;
    const QJsonObject saved
        = QJsonDocument::fromJson(run(&local, Enums::RC_AddTemplate, sent, &answered).toUtf8()).object();
    QCOMPARE(saved.value(QLatin1String("status")).toInt(-1), 0);
    const QJsonArray listed
        = QJsonDocument::fromJson(run(&local, Enums::RC_GetTemplates, QByteArray(), &answered).toUtf8())
              .object()
              .value(QLatin1String("data"))
              .toArray();
    QCOMPARE(listed.size(), 2);
    const QJsonObject last = listed.at(1).toObject();
    QCOMPARE(last.value(QLatin1String("sequence")).toInt(), saved.value(QLatin1String("seq")).toInt());
    QCOMPARE(QByteArray::fromBase64(last.value(QLatin1String("value")).toString().toLatin1()), sent);
}

void TestGerm::thumbnailsAreMadeOnceAndKept()
{
    AnswerReceiverDouble local(false);
    bool answered = false;
    const QByteArray ask = R"({"recId":1,"files":[{"fileName":"pic.png"}]})";
    const QString first = run(&local, Enums::RC_GetThumbnails, ask, &answered);
    // A replaced file keeps its old thumbnail and time.
    run(&local, Enums::RC_UpdateFile,
        QByteArray(R"({"recId":1,"fileName":"pic.png","fileTime":1800000000,"fileContent64":")")
            + pngBytes(30, 30).toBase64() + QByteArray("\"}"),
        &answered);
    const QString second = run(&local, Enums::RC_GetThumbnails, ask, &answered);
    QCOMPARE(second, first);
    QCOMPARE(
        TestBook::column(db, QStringLiteral("SELECT COUNT(*) FROM thumbnails")), QStringList { QStringLiteral("1") });
}

void TestGerm::deleteRemovesAttachmentFolders()
{
    const QString files = folder.file(BookFolder::filesFolder);
    QVERIFY(QDir().mkpath(files + QStringLiteral("/3/inner")));
    QVERIFY(QDir().mkpath(files + QStringLiteral("/2")));
    AnswerReceiverDouble local(false, files);
    bool answered = false;
    run(&local, Enums::RC_DeleteRecords, QByteArray("3"), &answered);
    QVERIFY(answered);
    QVERIFY(!QDir(files + QStringLiteral("/3")).exists());
    QVERIFY(QDir(files + QStringLiteral("/2")).exists());
}

void TestGerm::addRecordWritesTraceLineOnFailure()
{
    QSqlQuery query(db);
    // A trigger makes the insert fail the way a full or read-only book would.
    QVERIFY(query.exec(
        QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON tMain BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    AnswerReceiverDouble local(false);
    local.traceOn = true;
    bool answered = false;
    const QString answer = run(&local, Enums::RC_AddRecord, QByteArray(R"({"parentId":0,"prevSeq":0})"), &answered);
    const QString mismatch = answerMismatch(R"({"type":5,"status":1,"error":"Data write error*"})", answer);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QCOMPARE(local.errors, QStringList { QStringLiteral("Data write error") });
    QFile log(folder.file(QStringLiteral("Fixture.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("AddRecord "));
    // Nothing moved: the renumbering belongs to the failed request too.
    QCOMPARE(TestBook::column(db, QStringLiteral("SELECT sequence FROM tMain WHERE parId = 0 ORDER BY id")),
        QStringList({ QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3") }));
}

QTEST_GUILESS_MAIN(TestGerm)
#include "testGerm.moc"
