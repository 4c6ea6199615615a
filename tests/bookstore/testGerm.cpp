// Every book request through the executor, against a small book built here, on both roads: the book open
// in this process and a network book whose host marks its requests as remote.
#include "bookstore/bookdb.h"
#include "bookstore/bookfolder.h"
#include "bookstore/bookformat.h"
#include "bookstore/filecontent.h"
#include "bookstore/filterhits.h"
#include "bookstore/germ.h"
#include "bookstore/logger.h"
#include "bookstore/recordlayout.h"
#include "bookstore/rowreader.h"
#include "tests/support/addressspace.h"
#include "tests/support/answerreceiverdouble.h"
#include "tests/support/tempbook.h"
#include "tests/support/testbook.h"
#include "tests/support/testimage.h"
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>
#include <sqlite3.h>

namespace {
// Connection name shared by buildFixture and openFixture. It is reused for each fresh copy of the
// fixture, so the member handle has to be cleared and the connection dropped before the next open
// under the same name; initTestCase and cleanup both do it in that order.
const QString fixtureConnection = QStringLiteral("germ-fixture");

// One tree row as the tree answer writes it; the fixture gives every key field the header "Key".
QString treeRow(int id, int parId, int sequence, const QString& value, int hidden)
{
    // Cells are joined with "||,", and the callers join whole rows with "||:". treeRow(3, 1, 1,
    // "Gamma", 0) gives "3||,1||,1||,Gamma||,0||,Key||,#112233". The order of the cells is the one
    // the answer's "columns" text names: id, parId, sequence, value, del, name, color.
    return QStringList { QString::number(id), QString::number(parId), QString::number(sequence), value,
        QString::number(hidden), QStringLiteral("Key"), QStringLiteral("#112233") }
        .join(QStringLiteral("||,"));
}

QByteArray pngBytes(int width, int height)
{
    return TestImage::png(width, height);
}

// Expected JSON: the same keys; a text value ending in "*" only has to begin the actual value.
bool jsonMatches(const QJsonValue& expected, const QJsonValue& actual, QString* why)
{
    // The star stands for an ending the test does not fix, such as the engine's own message after
    // "Db operation failed: ". It works for texts reached through objects; arrays are compared
    // whole further down, so a star inside an array is taken literally.
    if (expected.isString() && expected.toString().endsWith(QLatin1Char('*'))) {
        const QString prefix = expected.toString().chopped(1);
        if (actual.isString() && actual.toString().startsWith(prefix))
            return true;
        *why = QStringLiteral("\"%1\" does not begin with \"%2\"").arg(actual.toString(), prefix);
        return false;
    }
    // Objects are compared key by key so that a star deeper down still works and the message can
    // name the path to the difference.
    if (expected.isObject() && actual.isObject()) {
        const QJsonObject e = expected.toObject();
        const QJsonObject a = actual.toObject();
        // QJsonObject returns its keys sorted, so the order in which an answer writes them does
        // not matter, while a missing or an extra key does. That is how a row tells a plain
        // refusal from one that also carries "changed".
        if (e.keys() != a.keys()) {
            *why = QStringLiteral("keys %1 instead of %2").arg(a.keys().join(','), e.keys().join(','));
            return false;
        }
        for (const QString& key : e.keys()) {
            // The recursion fills the message from the inside out: each level puts its key in
            // front, so a wrong place in a move reads like "data: updateSeq: [3] instead of [2]".
            if (!jsonMatches(e.value(key), a.value(key), why)) {
                *why = key + QStringLiteral(": ") + *why;
                return false;
            }
        }
        return true;
    }
    // Numbers, booleans, arrays and texts without a star must be equal in type as well as value:
    // "fileTime":"1700000000" does not match the number 1700000000. The values are wrapped in an
    // array for the message because a QJsonDocument holds an object or an array at its top, not a
    // single value.
    if (expected == actual)
        return true;
    *why = QStringLiteral("%1 instead of %2")
               .arg(QString::fromUtf8(QJsonDocument(QJsonArray { actual }).toJson(QJsonDocument::Compact)),
                   QString::fromUtf8(QJsonDocument(QJsonArray { expected }).toJson(QJsonDocument::Compact)));
    return false;
}

// Every row of every table of the book, sqlite_sequence included, so that an id handed out and a row
// written anywhere both show.
QStringList bookDump(QSqlDatabase db)
{
    // Tables come in name order and rows in rowid order, so two dumps of an unchanged book are
    // equal line by line. hostileRequestsLeaveTheBookAsItWas relies on it when it compares the
    // lists before and after a request.
    QStringList dump;
    const QStringList tables
        = TestBook::column(db, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"));
    for (const QString& table : tables) {
        QSqlQuery query(db);
        // A table that cannot be read still leaves a line in the dump, so it shows up there
        // instead of vanishing from the comparison.
        if (!query.exec(QStringLiteral("SELECT * FROM \"%1\" ORDER BY rowid").arg(table))) {
            dump << table + QStringLiteral(": <error>");
            continue;
        }
        while (query.next()) {
            QStringList cells;
            for (int i = 0; i < query.record().count(); ++i) {
                const QVariant value = query.value(i);
                // NULL is spelled out so that it differs from an empty text, and blobs are written
                // as hex so that a change in a single byte shows. Without this, a content turned
                // from an empty blob into NULL would look the same before and after.
                cells << (value.isNull()                      ? QStringLiteral("NULL")
                        : value.type() == QVariant::ByteArray ? QString::fromLatin1(value.toByteArray().toHex())
                                                              : value.toString());
            }
            dump << table + QStringLiteral(": ") + cells.join(QLatin1Char('|'));
        }
    }
    return dump;
}

// Returns an empty text when the answer matches, otherwise the reason for the failure message. The
// test functions put the road in front of it, so a failure says whether it happened in process or
// on the host road.
QString answerMismatch(const QString& expected, const QString& actual)
{
    // Expected texts that are no JSON object are compared exactly: the record text of GetRecord,
    // its empty answer for a record it does not find, and the bare "1" or "-1" of DeleteField.
    if (!expected.startsWith(QLatin1Char('{')))
        return expected == actual ? QString() : QStringLiteral("answer \"%1\" instead of \"%2\"").arg(actual, expected);
    // Comparing parsed JSON leaves blanks, line breaks and key order out of account. Where the
    // written form itself matters, the tests check it separately, as answers() does for the
    // indented answer of SetFieldProp.
    const QJsonDocument e = QJsonDocument::fromJson(expected.toUtf8());
    const QJsonDocument a = QJsonDocument::fromJson(actual.toUtf8());
    // A slip in the table of expected answers is reported as such, so it is not mistaken for a
    // wrong answer of the executor.
    if (!e.isObject())
        return QStringLiteral("the expected answer of the table is no JSON: ") + expected;
    QString why;
    if (!a.isObject() || !jsonMatches(e.object(), a.object(), &why))
        return QStringLiteral("answer %1: %2").arg(actual, why);
    return QString();
}

// The same size and seed give the same bytes on each run, so a failing comparison can be repeated.
// The cases pass different seeds to get contents that differ from one another.
QByteArray randomBytes(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char& byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

// WriteOnly truncates an existing file, so a shorter content leaves nothing of a longer one
// behind; fileContentTravelsInPieces depends on it when it overwrites its copy. The result is
// false on a short write too, not just on a failed open.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A file that cannot be opened gives a marker text instead of an empty array.
// emptyFileIsAnEmptyBlob expects an empty content, and a missing file would otherwise pass for
// one.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QByteArray jsonRequest(const QJsonObject& request)
{
    return QJsonDocument(request).toJson(QJsonDocument::Compact);
}
} // namespace

// Each test function and each data row works on a fresh copy of one fixture book. initTestCase
// builds the book and keeps it closed as fixture.kdb; init copies it to the working name and opens
// it as db; cleanup closes and deletes the copy. A case may therefore change the book freely. The
// cases send requests through run() or a Germ of their own, compare the answer, and read the
// tables directly to see what was really written.
class TestGerm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // QtTest calls init before and cleanup after every test function and every data row, not just
    // once per function. Some cases also call cleanup and openFixture themselves to get an
    // untouched book halfway through.
    void init();
    void cleanup();

    // QtTest pairs a slot with the one of the same name plus "_data" and runs it once per row
    // added there, so the two names must be changed together.
    void answers_data();
    void answers();
    void hostileRequestsLeaveTheBookAsItWas_data();
    void hostileRequestsLeaveTheBookAsItWas();
    void nulInValuesComesBackAsStored_data();
    void nulInValuesComesBackAsStored();
    void filterDateBounds_data();
    void filterDateBounds();
    void newFieldGivesFieldsSharingAPlaceTheirOwn();
    void aWriteOfAPlaceTwoFieldsOfOneTypeShareIsRefused_data();
    void aWriteOfAPlaceTwoFieldsOfOneTypeShareIsRefused();
    void ignoredCodes();
    void bookmarksOfGoneRecordsAreNotListed();
    void filterLeavesOutTheHiddenBranches();
    void filterHitsAsRowsAreTheAnswersHits();
    void treeAsRowsIsTheAnswersTree_data();
    void treeAsRowsIsTheAnswersTree();
    void answersGoToTheAskingClient();
    void filesByPathOnlyInProcess();
    void templateRoundTrip();
    void thumbnailsAreMadeOnceAndKept();
    void addedFileReplacesTheOneOfItsName();
    void deleteRemovesAttachmentFolders();
    void addRecordWritesTraceLineOnFailure();
    void filesTheBookCannotHoldAreRefusedUnread();
    void fileOfTheLargestStorableSizeIsStoredWhole();
    void fileContentTravelsInPieces();
    void emptyFileIsAnEmptyBlob();

private:
    void buildFixture();
    void openFixture();
    // Returns the text of the answer. answered tells whether exactly one text answer came, since
    // an empty text can itself be a valid answer, for example that of GetRecord for a missing
    // record.
    QString run(AnswerReceiverDouble* receiver, int code, const QByteArray& payload, bool* answered);

    // One temporary folder serves the whole run. cleanup removes just the working copy of the
    // book, so fixture.kdb, the log and the files written by a case stay until the end; a new case
    // should pick file names of its own.
    TempFolder folder;
    // The open working copy of the fixture. Executors get a pointer to this member, so it must
    // stay open while one of them is in use, and it has to be reset to an empty handle before its
    // connection is dropped.
    QSqlDatabase db;
    // Set once by initTestCase before the fixture is built, because the book stores it as pic.png.
    // answers_data computes the expected thumbnail from the same bytes.
    QByteArray pictureBytes;
};

void TestGerm::initTestCase()
{
    QVERIFY(folder.isValid());
    // The log that addRecordWritesTraceLineOnFailure opens is looked for in this folder, so the
    // trace folder has to be set before that case runs.
    Logger::setTraceFolder(folder.path());
    pictureBytes = pngBytes(200, 100);
    // Built once and copied for every case: a new book per case would cost far more than the requests.
    buildFixture();
    // The handle goes first, then the connection, then the file is renamed: the book must not be
    // open while its file moves. The rename frees the working name for the copies that openFixture
    // makes.
    db = QSqlDatabase();
    TestBook::drop(fixtureConnection);
    QVERIFY(QFile::rename(folder.file(TestBook::fileName()), folder.file(QStringLiteral("fixture.kdb"))));
}

void TestGerm::init()
{
    // A failure inside openFixture is recorded for the case that is about to run, since its
    // QVERIFY lines report to the current test.
    openFixture();
}

void TestGerm::cleanup()
{
    // The order matters: a connection still held by a handle cannot be taken down properly, and
    // the file should be closed before it is removed. The test functions that run both roads call
    // this between them, so it must leave a state from which openFixture can start again.
    db = QSqlDatabase();
    TestBook::drop(fixtureConnection);
    QFile::remove(folder.file(TestBook::fileName()));
}

// Records: 1 Alpha, 2 Beta and the hidden 5 at the top; 3 Gamma and 6 Straße under Alpha; 4 Delta under Gamma.
void TestGerm::buildFixture()
{
    // A book left under this name would already hold records, and the ids checked below would not
    // start at 1.
    QFile::remove(folder.file(TestBook::fileName()));
    db = TestBook::create(folder.file(TestBook::fileName()), fixtureConnection);
    QVERIFY2(db.isOpen(), "the fixture book cannot be created");
    QVERIFY(bookDb::createFileTables(db));
    // The returned ids are checked because the payloads and the expected answers of the whole
    // class name records by number. The second and third arguments are the parent, 0 for the top
    // level, and the place among its children.
    QCOMPARE(TestBook::addRecord(db, 0, 1, QStringLiteral("Alpha")), 1);
    QCOMPARE(TestBook::addRecord(db, 0, 2, QStringLiteral("Beta")), 2);
    QCOMPARE(TestBook::addRecord(db, 1, 1, QStringLiteral("Gamma")), 3);
    QCOMPARE(TestBook::addRecord(db, 3, 1, QStringLiteral("Delta")), 4);
    // The last argument hides the record. It has a place of its own at the top level, 3, so the
    // cases that renumber siblings show that hidden records are renumbered along with the visible
    // ones.
    QCOMPARE(TestBook::addRecord(db, 0, 3, QStringLiteral("Hidden"), 1), 5);
    // The key text is not plain ASCII, so it passes through the tree, the filter and the JSON
    // answers as a check of their text encoding.
    QCOMPARE(TestBook::addRecord(db, 1, 2, QStringLiteral("Straße")), 6);
    // Requests name field types by number, and the tables here correspond to them as follows: 1
    // tString, 2 tText, 3 tNumber, 4 tDateTime, 6 tTags, 8 tEvent. The two numbers passed to
    // addField are the record and the place of the field in it; record 1 gets its fields at places
    // 1 to 5.
    QVERIFY(
        TestBook::addField(db, QStringLiteral("tString"), 1, 1, QStringLiteral("Name"), QStringLiteral("hello world")));
    QVERIFY(TestBook::addField(
        db, QStringLiteral("tText"), 1, 2, QStringLiteral("Notes"), QStringLiteral("Some Longer text")));
    // tDateTime holds the date as year, month and day, optionally followed by a blank and the
    // time. The fixture has one value of each kind: date with time here, a date alone in record 2
    // and a time alone in record 3.
    QVERIFY(TestBook::addField(
        db, QStringLiteral("tDateTime"), 1, 3, QStringLiteral("When"), QStringLiteral("20240315 1030")));
    QVERIFY(TestBook::addField(db, QStringLiteral("tTags"), 1, 4, QStringLiteral("Tags"), QStringLiteral("red,green")));
    // The members not set here keep the defaults of TestBook::Event, and they show up in
    // recordOneText as the event's remaining cells. Unlike tDateTime, the event's date is stored
    // in the written form 01.04.2024.
    TestBook::Event event;
    event.value = QStringLiteral("Call me");
    event.eventDate = QStringLiteral("01.04.2024");
    event.eventTime = QStringLiteral("0900");
    QVERIFY(TestBook::addEvent(db, 1, 5, event));
    // Beta shares "green" with Alpha and has a blank after the comma. GetTags must therefore list
    // green once and give "blue" without the blank.
    QVERIFY(
        TestBook::addField(db, QStringLiteral("tTags"), 2, 1, QStringLiteral("Tags"), QStringLiteral("green, blue")));
    QVERIFY(
        TestBook::addField(db, QStringLiteral("tDateTime"), 2, 2, QStringLiteral("When"), QStringLiteral("20230301")));
    QVERIFY(TestBook::addField(db, QStringLiteral("tNumber"), 2, 3, QStringLiteral("Count"), QStringLiteral("42")));
    // A time without a date. The date filters must pass it over: compared as a mere text, "1200"
    // would sort before "20240101" and Gamma would wrongly turn up in "Filter until".
    QVERIFY(TestBook::addField(db, QStringLiteral("tDateTime"), 3, 1, QStringLiteral("At"), QStringLiteral("1200")));
    // The word stands here in a string field and in record 6 as a key text, so one filter request
    // can show that both are searched.
    QVERIFY(
        TestBook::addField(db, QStringLiteral("tString"), 3, 2, QStringLiteral("Street"), QStringLiteral("straße")));
    QSqlQuery query(db);
    // Record 2 is marked before record 1 on purpose of the checks: the tree answer must list
    // "1,2", while the check statement ordered by rowid reads "2|1". The two orders can thus be
    // told apart.
    QVERIFY(query.exec(QStringLiteral("INSERT INTO tBookmarks (recId) VALUES (2)")));
    QVERIFY(query.exec(QStringLiteral("INSERT INTO tBookmarks (recId) VALUES (1)")));
    QVERIFY(query.exec(QStringLiteral("INSERT INTO tTemplates (value) VALUES ('e30=')")));
    // The record is fixed to 1 in the statement; the five placeholders are filled by position, so
    // the addBindValue calls below must keep the order fileTime, fileSize, fileName, fileExt,
    // content.
    QVERIFY(query.prepare(QStringLiteral(
        "INSERT INTO files (recId, fileTime, fileSize, fileName, fileExt, content) VALUES (1, ?, ?, ?, ?, ?)")));
    // Executing the query resets the position of addBindValue, so the one prepared statement can
    // be filled again for the second file.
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
    // QFile::copy does not overwrite: it returns false when the target exists, so whatever an
    // earlier case left has to go first.
    QFile::remove(folder.file(TestBook::fileName()));
    QVERIFY(QFile::copy(folder.file(QStringLiteral("fixture.kdb")), folder.file(TestBook::fileName())));
    db = TestBook::connection(folder.file(TestBook::fileName()), fixtureConnection);
    QVERIFY2(db.open(), "the fixture book cannot be opened");
}

QString TestGerm::run(AnswerReceiverDouble* receiver, int code, const QByteArray& payload, bool* answered)
{
    // A new executor per request means that what one request leaves for the next can only lie in
    // the book itself. answersGoToTheAskingClient keeps one executor for two requests to cover the
    // other case.
    Germ germ(receiver);
    // The name given here is also that of the log file, Fixture.log, which
    // addRecordWritesTraceLineOnFailure reads.
    germ.setDatabase(QStringLiteral("Fixture"), &db);
    // The dates in the filter payloads, such as "15.03.2024", are written in this format, so the
    // two have to be changed together.
    germ.setDateFormat(QStringLiteral("dd.MM.yyyy"));
    // The code comes as an int and is cast, which lets ignoredCodes send numbers that no request
    // uses. A request in process has no client key and the number 0; on the host road both are
    // set, as for a network client.
    germ.execute(static_cast<Enums::RCode>(code), payload,
        receiver->isRemote() ? QStringLiteral("client-1") : QString(), receiver->isRemote() ? 7 : 0);
    *answered = receiver->answers.size() == 1;
    // The answers are counted before takeOnly takes the answer out of the receiver. Because it is
    // taken out, a case can use one receiver for several calls and still get exactly one answer
    // each time.
    const AnswerReceiverDouble::Answer answer = receiver->takeOnly();
    // An answer under another code is turned into a text that no row expects, so the mismatch
    // fails the case with the wrong code in its message.
    if (*answered && answer.code != code)
        return QStringLiteral("<answered under code %1>").arg(answer.code);
    return answer.text;
}

void TestGerm::answers_data()
{
    // The columns must be filled in this order and with exactly these types. A bare literal
    // streamed into a row is stored as a QString, which suits the expected answers; a payload has
    // to be wrapped in QByteArray or its type would not match the column.
    QTest::addColumn<Enums::RCode>("code");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("expected");
    // A statement run afterwards and its first column joined by "|": what the book holds then.
    QTest::addColumn<QString>("check");
    // Not looked at when "check" is empty, which is what noCheck stands for in the rows.
    QTest::addColumn<QString>("checkExpected");

    const QString wrong = QStringLiteral("Wrong request format");
    // The usual form of a refusal. HideRecord, DeleteRecords and GetFileList word theirs
    // differently, so their rows write the answer out instead of using this helper.
    const auto failure = [&](Enums::RCode code, const QString& error) {
        return QStringLiteral("{\"type\":%1,\"status\":1,\"error\":\"%2\"}").arg(int(code)).arg(error);
    };
    // Rows that expect a refusal use this statement with allKeys to show that no record was added
    // or renamed on the way.
    const QString keyTexts = QStringLiteral("SELECT value FROM tMain ORDER BY id");
    const QString allKeys = QStringLiteral("Alpha|Beta|Gamma|Delta|Hidden|Straße");
    // Writes each record as id:parent:place, so "6:1:2" is record 6, second child of record 1.
    // Moves and insertions are checked on all records, since they renumber siblings as well.
    const QString sequences = QStringLiteral("SELECT id || ':' || parId || ':' || sequence FROM tMain ORDER BY id");
    const QString fixtureSequences = QStringLiteral("1:0:1|2:0:2|3:1:1|4:3:1|5:0:3|6:1:2");
    const QString noCheck;

    // The tree is a flat list in id order, not in the order of display: Beta, id 2, comes before
    // Alpha's child Gamma, id 3. Delta and Straße stay in the list because no record above them is
    // hidden.
    const QString visibleTree = QStringList { treeRow(1, 0, 1, QStringLiteral("Alpha"), 0),
        treeRow(2, 0, 2, QStringLiteral("Beta"), 0), treeRow(3, 1, 1, QStringLiteral("Gamma"), 0),
        treeRow(4, 3, 1, QStringLiteral("Delta"), 0), treeRow(6, 1, 2, QStringLiteral("Straße"), 0) }
                                    .join(QStringLiteral("||:"));
    const QString fullTree
        = QStringList { treeRow(1, 0, 1, QStringLiteral("Alpha"), 0), treeRow(2, 0, 2, QStringLiteral("Beta"), 0),
              treeRow(3, 1, 1, QStringLiteral("Gamma"), 0), treeRow(4, 3, 1, QStringLiteral("Delta"), 0),
              treeRow(5, 0, 3, QStringLiteral("Hidden"), 1), treeRow(6, 1, 2, QStringLiteral("Straße"), 0) }
              .join(QStringLiteral("||:"));
    // filterTypes lists the field types for which the book holds rows, here all six of the
    // fixture. The bookmarks come in id order, although record 2 was marked first.
    const auto tree = [](const QString& rows) {
        return QString::fromUtf8(QJsonDocument(
            QJsonObject { { QStringLiteral("columns"), QStringLiteral("id,parId,sequence,value,del,name,color") },
                { QStringLiteral("tree"), rows }, { QStringLiteral("filterTypes"), QStringLiteral("1,2,3,4,6,8") },
                { QStringLiteral("bookmarks"), QStringLiteral("1,2") } })
                                     .toJson(QJsonDocument::Compact));
    };
    QTest::newRow("GetTree visible only")
        << Enums::RC_GetTree << QByteArray("false") << tree(visibleTree) << noCheck << QString();
    QTest::newRow("GetTree zero means visible only")
        << Enums::RC_GetTree << QByteArray("0") << tree(visibleTree) << noCheck << QString();
    QTest::newRow("GetTree empty means visible only")
        << Enums::RC_GetTree << QByteArray() << tree(visibleTree) << noCheck << QString();
    QTest::newRow("GetTree with hidden") << Enums::RC_GetTree << QByteArray("true") << tree(fullTree) << noCheck
                                         << QString();
    // Of the payloads tried, "false", "0" and an empty one leave the hidden records out; another
    // text counts as true and is not refused.
    QTest::newRow("GetTree any other text includes hidden")
        << Enums::RC_GetTree << QByteArray("yes") << tree(fullTree) << noCheck << QString();

    // prevSeq is the place after which the record goes, 0 for the first. The new record 7 takes
    // place 1 under Alpha, Gamma moves from 1 to 2 and Straße from 2 to 3; children of other
    // parents keep their places.
    QTest::newRow("AddRecord first place renumbers the siblings")
        << Enums::RC_AddRecord << QByteArray(R"({"parentId":1,"prevSeq":0})")
        << R"({"type":5,"recId":7,"seq":1,"parId":1,"keyText":"New record","header":"","color":""})" << sequences
        << QStringLiteral("1:0:1|2:0:2|3:1:2|4:3:1|5:0:3|6:1:3|7:1:1");
    // The template is a JSON text inside the JSON request. Its first entry gives header K and
    // colour #1 to the key. The event is the third entry and is stored at place 3, so the skipped
    // entry of type 7 still counts. "actual" is not given and is stored as 0, hence 3:E:2:5:0.
    QTest::newRow("AddRecord template: key header, type 7 skipped, event from its index")
        << Enums::RC_AddRecord
        << QByteArray(
               R"({"parentId":0,"prevSeq":3,"template":"{\"data\":[{\"type\":1,\"header\":\"K\",\"color\":\"#1\"},)"
               R"({\"type\":7,\"header\":\"F\"},{\"type\":8,\"header\":\"E\",\"repeat\":2,\"remindIn\":5}]}"})")
        << R"({"type":5,"recId":7,"seq":4,"parId":0,"keyText":"New record","header":"K","color":"#1"})"
        << QStringLiteral(
               "SELECT sequence || ':' || name || ':' || repeat || ':' || remindIn || ':' || actual FROM tEvent "
               "WHERE recId = 7 UNION ALL SELECT name || color FROM tMain WHERE id = 7")
        << QStringLiteral("3:E:2:5:0|K#1");
    // With both values read as 0 the record becomes the first at the top level: Alpha, Beta and
    // Hidden move from 1, 2, 3 to 2, 3, 4.
    QTest::newRow("AddRecord without place reads 0 for both")
        << Enums::RC_AddRecord << QByteArray("{}")
        << R"({"type":5,"recId":7,"seq":1,"parId":0,"keyText":"New record","header":"","color":""})" << sequences
        << QStringLiteral("1:0:2|2:0:3|3:1:1|4:3:1|5:0:4|6:1:2|7:0:1");
    QTest::newRow("AddRecord not JSON") << Enums::RC_AddRecord << QByteArray("parentId=1")
                                        << failure(Enums::RC_AddRecord, wrong) << keyTexts << allKeys;
    QTest::newRow("AddRecord parent not a number")
        << Enums::RC_AddRecord << QByteArray(R"({"parentId":"x","prevSeq":0})") << failure(Enums::RC_AddRecord, wrong)
        << keyTexts << allKeys;
    // 1e15 is a valid JSON number but does not fit a 32-bit integer. It has to be refused rather
    // than cut down to some other place.
    QTest::newRow("AddRecord huge prevSeq") << Enums::RC_AddRecord << QByteArray(R"({"parentId":0,"prevSeq":1e15})")
                                            << failure(Enums::RC_AddRecord, wrong) << keyTexts << allKeys;
    // The outer request is valid and only the inner text is broken. The whole request is refused,
    // so no record without its template's fields is left behind.
    QTest::newRow("AddRecord template that is no JSON")
        << Enums::RC_AddRecord << QByteArray(R"({"parentId":0,"prevSeq":0,"template":"{oops"})")
        << failure(Enums::RC_AddRecord, wrong) << keyTexts << allKeys;

    // The request carries just the id and switches the state over; the answer's "del" tells the
    // new one. The check reads 1|0 for records 1 and 3: hiding Alpha does not mark its child,
    // which is why the filter has to look at the records above a hit.
    QTest::newRow("HideRecord hide") << Enums::RC_HideRecord << QByteArray("1") << R"({"type":6,"recId":1,"del":1})"
                                     << QStringLiteral("SELECT del FROM tMain WHERE id IN (1, 3) ORDER BY id")
                                     << QStringLiteral("1|0");
    QTest::newRow("HideRecord restore") << Enums::RC_HideRecord << QByteArray("5") << R"({"type":6,"recId":5,"del":0})"
                                        << noCheck << QString();
    // The failures of this request have no "status" key, and since keys must match exactly, an
    // answer that gained one would fail here.
    QTest::newRow("HideRecord not a number") << Enums::RC_HideRecord << QByteArray("1a")
                                             << R"({"type":6,"error":"Wrong request format"})" << noCheck << QString();
    QTest::newRow("HideRecord no such record") << Enums::RC_HideRecord << QByteArray("99")
                                               << R"({"type":6,"error":"Record not found"})" << noCheck << QString();

    // The branch of Alpha is 1, 3, 4 and 6, Delta going as a grandchild. Records 2 and 5 remain,
    // no string row is left because both belonged to the branch, and the bookmark of record 1 goes
    // with it. The answer's filterTypes shrink to Beta's number, date and tags: "3,4,6".
    QTest::newRow("DeleteRecords branch")
        << Enums::RC_DeleteRecords << QByteArray("1")
        << R"({"type":7,"recIds":["1","3","4","6"],"filterTypes":"3,4,6"})"
        << QStringLiteral("SELECT COUNT(*) FROM tMain UNION ALL SELECT COUNT(*) FROM tString "
                          "UNION ALL SELECT group_concat(recId) FROM tBookmarks")
        << QStringLiteral("2|0|2");
    QTest::newRow("DeleteRecords not a number")
        << Enums::RC_DeleteRecords << QByteArray("one") << R"({"type":7,"error":"Wrong request format"})" << keyTexts
        << allKeys;

    // The payload is the record, its new parent and the place after which it goes. Straße comes
    // first at the top level and Alpha, Beta and Hidden move one place down. hashIdSeq gives the
    // new place of the moved record and of the siblings that had to shift.
    QTest::newRow("MoveRecord first place")
        << Enums::RC_MoveRecord << QByteArray("6||;0||;0")
        << R"({"type":8,"status":0,"data":{"id":6,"updateSeq":1,"parentId":0,"hashIdSeq":{"6":1,"1":2,"2":3,"5":4}}})"
        << sequences << QStringLiteral("1:0:2|2:0:3|3:1:1|4:3:1|5:0:4|6:0:1");
    // Delta goes to place 2 under Alpha, after Gamma at 1; only Straße has to shift, from 2 to 3,
    // so Gamma is not in hashIdSeq.
    QTest::newRow("MoveRecord after a sibling")
        << Enums::RC_MoveRecord << QByteArray("4||;1||;1")
        << R"({"type":8,"status":0,"data":{"id":4,"updateSeq":2,"parentId":1,"hashIdSeq":{"4":2,"6":3}}})" << sequences
        << QStringLiteral("1:0:1|2:0:2|3:1:1|4:1:2|5:0:3|6:1:3");
    // Delta lies under Gamma, which lies under Alpha. Moving Alpha below Delta would cut the three
    // off from the top level in a loop, so the whole chain of parents matters, not just the direct
    // one.
    QTest::newRow("MoveRecord into its own descendant")
        << Enums::RC_MoveRecord << QByteArray("1||;4||;0")
        << failure(Enums::RC_MoveRecord, QStringLiteral("A record cannot be moved into its own branch")) << sequences
        << fixtureSequences;
    QTest::newRow("MoveRecord under itself")
        << Enums::RC_MoveRecord << QByteArray("3||;3||;0")
        << failure(Enums::RC_MoveRecord, QStringLiteral("A record cannot be moved into its own branch")) << sequences
        << fixtureSequences;
    QTest::newRow("MoveRecord two parts") << Enums::RC_MoveRecord << QByteArray("1||;2")
                                          << failure(Enums::RC_MoveRecord, wrong) << sequences << fixtureSequences;
    QTest::newRow("MoveRecord wrong separator")
        << Enums::RC_MoveRecord << QByteArray("1,2,0") << failure(Enums::RC_MoveRecord, wrong) << sequences
        << fixtureSequences;
    QTest::newRow("MoveRecord not a number") << Enums::RC_MoveRecord << QByteArray("a||;0||;0")
                                             << failure(Enums::RC_MoveRecord, wrong) << sequences << fixtureSequences;
    QTest::newRow("MoveRecord no such record")
        << Enums::RC_MoveRecord << QByteArray("99||;0||;0")
        << failure(Enums::RC_MoveRecord, QStringLiteral("Record not found")) << sequences << fixtureSequences;

    // Reads the key text, the string and the event of record 1 in one go, so a row can tell a save
    // that was applied in part from one that was applied or refused whole.
    const QString recordOne
        = QStringLiteral("SELECT value FROM tMain WHERE id = 1 UNION ALL SELECT value FROM tString "
                         "WHERE recId = 1 UNION ALL SELECT value || ':' || eventDate || ':' || state "
                         "FROM tEvent WHERE recId = 1");
    // A field key is "s", the place, "_" and the type: s0_1 is the key text, s1_1 the string at
    // place 1 and s5_8 the event at place 5. An event's value is itself a JSON text, here with the
    // state "0", which the check reads back as the last part.
    QTest::newRow("SaveRecord key, string and event")
        << Enums::RC_SaveRecord
        << QByteArray(R"({"recId":"1","s0_1":"Renamed","s1_1":"new string","s5_8":"{\"date\":\"02.05.2024\",)"
                      R"(\"time\":\"\",\"state\":\"0\",\"value\":\"Call\"}"})")
        << R"({"type":9,"status":0})" << recordOne << QStringLiteral("Renamed|new string|Call:02.05.2024:0");
    // recId has to be a text. A number is read as an empty text, so the message ends after the
    // colon, just as it does for a payload that is no JSON.
    QTest::newRow("SaveRecord recId as a number")
        << Enums::RC_SaveRecord << QByteArray(R"({"recId":1,"s0_1":"X"})")
        << failure(Enums::RC_SaveRecord, QStringLiteral("Invalid recId: ")) << keyTexts << allKeys;
    QTest::newRow("SaveRecord not JSON") << Enums::RC_SaveRecord << QByteArray("garbage")
                                         << failure(Enums::RC_SaveRecord, QStringLiteral("Invalid recId: ")) << keyTexts
                                         << allKeys;
    QTest::newRow("SaveRecord recId not decimal")
        << Enums::RC_SaveRecord << QByteArray(R"({"recId":"1x"})")
        << failure(Enums::RC_SaveRecord, QStringLiteral("Invalid recId: 1x")) << keyTexts << allKeys;
    // Keys that do not have the form of a field key are passed over, and a save with no field in
    // it succeeds for an existing record.
    QTest::newRow("SaveRecord no field keys") << Enums::RC_SaveRecord << QByteArray(R"({"recId":"1","note":"x"})")
                                              << R"({"type":9,"status":0})" << keyTexts << allKeys;
    // sA_1 begins like a field key but its place is no number. The valid s0_1 in the same request
    // must not be written either, so the keys have to be checked before the first write.
    QTest::newRow("SaveRecord malformed key writes nothing")
        << Enums::RC_SaveRecord << QByteArray(R"({"recId":"1","s0_1":"X","sA_1":"Y"})")
        << failure(Enums::RC_SaveRecord, wrong) << keyTexts << allKeys;
    QTest::newRow("SaveRecord event value no JSON")
        << Enums::RC_SaveRecord << QByteArray(R"({"recId":"1","s5_8":"on"})") << failure(Enums::RC_SaveRecord, wrong)
        << recordOne << QStringLiteral("Alpha|hello world|Call me:01.04.2024:1");
    // The event at place 0 is what makes a statement fail. The string change in the same save must
    // not survive it, so the check expects "hello world" and not "changed".
    QTest::newRow("SaveRecord failing statement rolls back the others")
        << Enums::RC_SaveRecord
        << QByteArray(
               R"({"recId":"1","s1_1":"changed","s0_8":"{\"date\":\"\",\"time\":\"\",\"state\":\"1\",\"value\":\"v\"}"})")
        << failure(Enums::RC_SaveRecord, QStringLiteral("Db operation failed: *")) << recordOne
        << QStringLiteral("Alpha|hello world|Call me:01.04.2024:1");

    // A save names its fields by place and type: one that names no field any more (deleted, or moved by another
    // user's new field) is refused whole, and one that carries the layout its user saw is refused once another
    // user's field has changed it.
    const auto fieldsChanged = [&](const QString& error) {
        // The "changed" key sets this refusal apart from an ordinary failure. Since jsonMatches
        // compares the sets of keys, a row with this helper fails if the key is missing, and a row
        // with failure() fails if it is there.
        return QStringLiteral(R"({"type":9,"status":1,"error":"%1","changed":true})").arg(error);
    };
    const QString recordTwoValues = QStringLiteral(
        "SELECT value FROM tMain WHERE id = 2 UNION ALL SELECT value FROM tTags WHERE recId = 2 UNION ALL "
        "SELECT value FROM tDateTime WHERE recId = 2 UNION ALL SELECT value FROM tNumber WHERE recId = 2");
    const QString recordTwoAsBuilt = QStringLiteral("Beta|green, blue|20230301|42");
    // Place 2 of record 2 holds a field, but it is a date and time, type 4. A string, type 1, is
    // not found there: both parts of the key have to fit.
    QTest::newRow("SaveRecord of a field no longer at its place")
        << Enums::RC_SaveRecord << QByteArray(R"({"recId":"2","s2_1":"x"})") << fieldsChanged("Field not found")
        << recordTwoValues << recordTwoAsBuilt;
    // s3_3 does name Beta's number and would set it to 7, and the key text could be renamed; s4_3
    // names a place the record does not have. All three are refused together, so Beta and 42 stay.
    QTest::newRow("SaveRecord of the key and a gone field writes neither")
        << Enums::RC_SaveRecord << QByteArray(R"({"recId":"2","s0_1":"Renamed","s3_3":"7","s4_3":"8"})")
        << fieldsChanged("Field not found") << recordTwoValues << recordTwoAsBuilt;
    // Takes a record text as GetRecord answers it, reduces it to its layout and sends it along
    // with the values, the way a pane does that loaded the record earlier.
    const auto saveSeen = [](const QString& layoutText, const QJsonObject& values) {
        QJsonObject save = values;
        save.insert(QStringLiteral("recId"), QStringLiteral("1"));
        save.insert(RecordLayout::saveKey, RecordLayout::of(layoutText));
        return QJsonDocument(save).toJson(QJsonDocument::Compact);
    };
    // The text GetRecord gives for record 1, used both as an expected answer and as the source of
    // layouts. Fields are separated by "||:" and cells by "||,". The first cell is the type; in
    // the others the first character tells what follows, 0 the place, 1 the header and 2 the
    // value. The event carries further cells, among them b with its time and a with its date.
    const QString recordOneText
        = QStringLiteral("1||,01||,1Name||,2hello world||,3||:2||,02||,1Notes||,2Some Longer text||,3||:"
                         "4||,03||,1When||,220240315 1030||,3||:6||,04||,1Tags||,2red,green||,3||:"
                         "8||,05||,1Event||,2Call me||,3||,i1||,g1||,f0||,e0||,d0||,c1||,b0900||,a01.04.2024");
    // Record 1 as a pane loaded it before another user added the Tags field.
    const QString beforeTags = recordOneText.left(recordOneText.indexOf(QStringLiteral("6||,04")))
        + recordOneText.mid(recordOneText.indexOf(QStringLiteral("8||,05")));
    // The layout is the one the book still has, so the save goes through. The values themselves
    // are no part of the comparison: the string is changed by this very request.
    QTest::newRow("SaveRecord with the layout its user saw")
        << Enums::RC_SaveRecord << saveSeen(recordOneText, { { "s1_1", "new string" } }) << R"({"type":9,"status":0})"
        << recordOne << QStringLiteral("Alpha|new string|Call me:01.04.2024:1");
    // The text the pane loaded lacks the Tags field at place 4. Both s0_1 and s1_1 still name
    // something that exists, yet the save is refused whole, because places seen in an old layout
    // may belong to other fields by now.
    QTest::newRow("SaveRecord with a layout from before another user's field")
        << Enums::RC_SaveRecord << saveSeen(beforeTags, { { "s0_1", "Renamed" }, { "s1_1", "new string" } })
        << fieldsChanged("The record's fields were changed by another user") << recordOne
        << QStringLiteral("Alpha|hello world|Call me:01.04.2024:1");
    // Places and types are the same as in the book and just the header differs, which shows that
    // headers belong to the layout too.
    QTest::newRow("SaveRecord with a layout of a renamed field")
        << Enums::RC_SaveRecord
        << saveSeen(QString(recordOneText).replace(QStringLiteral("1Name"), QStringLiteral("1Phone")),
               { { "s1_1", "new string" } })
        << fieldsChanged("The record's fields were changed by another user") << recordOne
        << QStringLiteral("Alpha|hello world|Call me:01.04.2024:1");
    // The key text sits at place 0 whatever happens to the fields, so an old layout does not stand
    // in the way of a save that holds nothing else.
    QTest::newRow("SaveRecord of the key text alone with an old layout")
        << Enums::RC_SaveRecord << saveSeen(beforeTags, { { "s0_1", "Renamed" } }) << R"({"type":9,"status":0})"
        << recordOne << QStringLiteral("Renamed|hello world|Call me:01.04.2024:1");
    QTest::newRow("SaveRecord layout not a text")
        << Enums::RC_SaveRecord << QByteArray(R"({"recId":"1","layout":5,"s1_1":"x"})")
        << failure(Enums::RC_SaveRecord, wrong) << recordOne
        << QStringLiteral("Alpha|hello world|Call me:01.04.2024:1");

    // The data are objects with the id and the key text of the record found, even when the match
    // was in one of its fields. The hits are expected in id order, and as arrays are compared
    // whole, the order counts.
    const QString found = QStringLiteral(R"({"type":10,"status":0,"data":[%1]})");
    const auto hit
        = [](int id, const QString& value) { return QStringLiteral(R"({"id":%1,"value":"%2"})").arg(id).arg(value); };
    // Without a hit the answer has no "data" key at all. A row expecting this text would fail on
    // an empty array as well.
    const QString nothing = QStringLiteral(R"({"type":10,"status":0})");
    // showDeleted only widens a search. Without a criterion nothing is found, rather than the
    // whole book.
    QTest::newRow("Filter only showDeleted")
        << Enums::RC_Filter << QByteArray(R"({"showDeleted":true})") << nothing << noCheck << QString();
    // logic 2 searches the fields and not the key texts; the next row shows the other side, as
    // "alpha" occurs in no field. The match ignores case and need not begin a word: "longer" is
    // found in "Some Longer text".
    QTest::newRow("Filter text fields, other case, inside a word")
        << Enums::RC_Filter << QByteArray(R"({"string":{"logic":2,"value":"longer"}})") << found.arg(hit(1, "Alpha"))
        << noCheck << QString();
    QTest::newRow("Filter text fields do not search key texts")
        << Enums::RC_Filter << QByteArray(R"({"string":{"logic":2,"value":"alpha"}})") << nothing << noCheck
        << QString();
    // logic 0 searches key texts and fields. Gamma is found through its string field and answered
    // with its own key text, Straße through the key.
    QTest::newRow("Filter straße finds straße in keys and strings")
        << Enums::RC_Filter << QByteArray(R"({"string":{"logic":0,"value":"straße"}})")
        << found.arg(hit(3, "Gamma") + ',' + hit(6, "Straße")) << noCheck << QString();
    // logic 1 searches the key texts. The same request without showDeleted is the next row and
    // finds nothing.
    QTest::newRow("Filter hidden only with showDeleted")
        << Enums::RC_Filter << QByteArray(R"({"showDeleted":true,"string":{"logic":1,"value":"hid"}})")
        << found.arg(hit(5, "Hidden")) << noCheck << QString();
    QTest::newRow("Filter hidden left out")
        << Enums::RC_Filter << QByteArray(R"({"string":{"logic":1,"value":"hid"}})") << nothing << noCheck << QString();
    // logic true asks for all the tags given, and each may be a part of a tag. Alpha has red and
    // green, which contains "gre"; Beta has green but no red and drops out. The blank after the
    // comma is not part of the second tag.
    QTest::newRow("Filter all tags as parts of tags")
        << Enums::RC_Filter << QByteArray(R"({"tags":{"logic":true,"value":"red, gre"}})") << found.arg(hit(1, "Alpha"))
        << noCheck << QString();
    // logic false asks for any of the tags, so Beta now comes in through green.
    QTest::newRow("Filter any tag") << Enums::RC_Filter << QByteArray(R"({"tags":{"logic":false,"value":"red,gre"}})")
                                    << found.arg(hit(1, "Alpha") + ',' + hit(2, "Beta")) << noCheck << QString();
    // Once blanks are trimmed no tag is left. That counts as no criterion met, not as a search
    // that fits every record.
    QTest::newRow("Filter no tags") << Enums::RC_Filter << QByteArray(R"({"tags":{"value":" , "}})") << nothing
                                    << noCheck << QString();
    // Alpha's value is 15 March 2024 with the time 10:30, so a search for the day has to compare
    // dates and not whole values.
    QTest::newRow("Filter on a date") << Enums::RC_Filter
                                      << QByteArray(R"({"date":{"dateType":1,"date1":"15.03.2024"}})")
                                      << found.arg(hit(1, "Alpha")) << noCheck << QString();
    QTest::newRow("Filter since") << Enums::RC_Filter << QByteArray(R"({"date":{"dateType":2,"date1":"01.01.2024"}})")
                                  << found.arg(hit(1, "Alpha")) << noCheck << QString();
    // Beta's date lies in 2023 and is found. Gamma's field holds a time without a date and must
    // stay out.
    QTest::newRow("Filter until") << Enums::RC_Filter << QByteArray(R"({"date":{"dateType":3,"date1":"01.01.2024"}})")
                                  << found.arg(hit(2, "Beta")) << noCheck << QString();
    // Both ends belong to the range: Beta's date is the first day and Alpha's the last.
    QTest::newRow("Filter between") << Enums::RC_Filter
                                    << QByteArray(
                                           R"({"date":{"dateType":4,"date1":"01.03.2023","date2":"15.03.2024"}})")
                                    << found.arg(hit(1, "Alpha") + ',' + hit(2, "Beta")) << noCheck << QString();
    // The two dates are taken as given and not swapped, so a range that ends before it begins is
    // empty.
    QTest::newRow("Filter between reversed")
        << Enums::RC_Filter << QByteArray(R"({"date":{"dateType":4,"date1":"15.03.2024","date2":"01.03.2023"}})")
        << nothing << noCheck << QString();
    // A day of "0" means any day and the year is not asked for, so 15 March 2024 and 1 March 2023
    // both fit. With the day "1" in the next row just Beta remains.
    QTest::newRow("Filter March of any year")
        << Enums::RC_Filter << QByteArray(R"({"date":{"dateType":5,"day":"0","month":"3"}})")
        << found.arg(hit(1, "Alpha") + ',' + hit(2, "Beta")) << noCheck << QString();
    QTest::newRow("Filter day and month")
        << Enums::RC_Filter << QByteArray(R"({"date":{"dateType":5,"day":"1","month":"3"}})")
        << found.arg(hit(2, "Beta")) << noCheck << QString();
    // With neither a day nor a month there is nothing to compare, and the criterion finds no
    // record instead of all of them.
    QTest::newRow("Filter neither day nor month")
        << Enums::RC_Filter << QByteArray(R"({"date":{"dateType":5,"day":"0","month":""}})") << nothing << noCheck
        << QString();
    QTest::newRow("Filter month") << Enums::RC_Filter << QByteArray(R"({"date":{"dateType":6,"month":"3"}})")
                                  << found.arg(hit(1, "Alpha") + ',' + hit(2, "Beta")) << noCheck << QString();
    QTest::newRow("Filter unknown date type")
        << Enums::RC_Filter << QByteArray(R"({"date":{"dateType":7,"month":"3"}})") << nothing << noCheck << QString();
    // Both criteria have to hold. An "e" also occurs in Gamma's "straße" and in the key text
    // Delta, but neither has a date in March; Alpha, through "hello world", and Beta have both.
    QTest::newRow("Filter text and date together")
        << Enums::RC_Filter << QByteArray(R"({"string":{"logic":0,"value":"e"},"date":{"dateType":6,"month":"3"}})")
        << found.arg(hit(1, "Alpha") + ',' + hit(2, "Beta")) << noCheck << QString();
    // The text finds Gamma and the month finds Alpha and Beta. No record fits both, so the answer
    // has no hits.
    QTest::newRow("Filter text and date exclude each other")
        << Enums::RC_Filter << QByteArray(R"({"string":{"logic":1,"value":"gamma"},"date":{"dateType":6,"month":"3"}})")
        << nothing << noCheck << QString();
    QTest::newRow("Filter criterion not an object") << Enums::RC_Filter << QByteArray(R"({"string":"alpha"})")
                                                    << failure(Enums::RC_Filter, wrong) << noCheck << QString();
    QTest::newRow("Filter month not a number")
        << Enums::RC_Filter << QByteArray(R"({"date":{"dateType":6,"month":"March"}})")
        << failure(Enums::RC_Filter, wrong) << noCheck << QString();

    QTest::newRow("GetRecord text before event")
        << Enums::RC_GetRecord << QByteArray("1") << recordOneText << noCheck << QString();
    // GetRecord has no form for a failure: an id that is no number and one that names no record
    // both give an empty text.
    QTest::newRow("GetRecord digits and a letter")
        << Enums::RC_GetRecord << QByteArray("1x") << QString() << noCheck << QString();
    QTest::newRow("GetRecord no such record")
        << Enums::RC_GetRecord << QByteArray("99") << QString() << noCheck << QString();

    // Writes each field of record 2 as a letter for its table and its place: t tags, d date and
    // time, n number, x text, the last with its value. The fixture reads t1|d2|n3, and a refused
    // request must leave exactly that.
    const QString recordTwo
        = QStringLiteral("SELECT 't' || sequence FROM tTags WHERE recId = 2 UNION ALL SELECT 'd' || "
                         "sequence FROM tDateTime WHERE recId = 2 UNION ALL SELECT 'n' || sequence FROM "
                         "tNumber WHERE recId = 2 UNION ALL SELECT 'x' || sequence || value FROM tText "
                         "WHERE recId = 2");
    // The client's pane may not show every type of the record: another user's new field is renumbered too.
    QTest::newRow("AddField first place renumbers every field, named or not")
        << Enums::RC_AddField << QByteArray(R"({"recId":2,"type":2,"prevSeq":0,"fieldTypesStr":"6,4,2","value":"v"})")
        << R"({"type":12,"status":0})" << recordTwo << QStringLiteral("t2|d3|n4|x1v");
    // The new text goes after place 1 and takes 2; the date moves from 2 to 3 and the number from
    // 3 to 4. fieldTypesStr is empty, so the renumbering cannot depend on the client naming the
    // types.
    QTest::newRow("AddField between two fields renumbers those below")
        << Enums::RC_AddField << QByteArray(R"({"recId":2,"type":2,"prevSeq":1,"fieldTypesStr":"","value":"v"})")
        << R"({"type":12,"status":0})" << recordTwo << QStringLiteral("t1|d3|n4|x2v");
    // Type 7 has no table to write to. The refusal must come without the renumbering that an
    // insert at the first place would bring, hence the unchanged places in the check.
    QTest::newRow("AddField type without table")
        << Enums::RC_AddField << QByteArray(R"({"recId":2,"type":7,"prevSeq":0,"fieldTypesStr":"6"})")
        << failure(Enums::RC_AddField, QStringLiteral("Table name is empty")) << recordTwo
        << QStringLiteral("t1|d2|n3");
    QTest::newRow("AddField wrong separator in the types")
        << Enums::RC_AddField << QByteArray(R"({"recId":2,"type":2,"prevSeq":0,"fieldTypesStr":"6;4"})")
        << failure(Enums::RC_AddField, wrong) << recordTwo << QStringLiteral("t1|d2|n3");
    QTest::newRow("AddField without recId")
        << Enums::RC_AddField << QByteArray(R"({"type":2,"prevSeq":0,"fieldTypesStr":"6"})")
        << failure(Enums::RC_AddField, wrong) << recordTwo << QStringLiteral("t1|d2|n3");

    // The payload is the record, the type and the place, in this order, unlike a save's key, which
    // puts the place before the type. The answer is a bare text and no JSON: the place, or "-1"
    // when the request could not be carried out.
    QTest::newRow("DeleteField delete") << Enums::RC_DeleteField << QByteArray("1||;1||;1") << QStringLiteral("1")
                                        << QStringLiteral("SELECT COUNT(*) FROM tString WHERE recId = 1")
                                        << QStringLiteral("0");
    // A field that is not there is answered with its place as if it had been deleted: the state
    // asked for holds already. "-1" is kept for requests that are malformed or name a type without
    // a table.
    QTest::newRow("DeleteField no such field")
        << Enums::RC_DeleteField << QByteArray("1||;1||;9") << QStringLiteral("9") << noCheck << QString();
    QTest::newRow("DeleteField type without table")
        << Enums::RC_DeleteField << QByteArray("1||;7||;1") << QStringLiteral("-1") << noCheck << QString();
    QTest::newRow("DeleteField two parts") << Enums::RC_DeleteField << QByteArray("1||;1") << QStringLiteral("-1")
                                           << QStringLiteral("SELECT COUNT(*) FROM tString") << QStringLiteral("2");
    QTest::newRow("DeleteField not a number")
        << Enums::RC_DeleteField << QByteArray("1||;x||;1") << QStringLiteral("-1")
        << QStringLiteral("SELECT COUNT(*) FROM tString") << QStringLiteral("2");

    // seq 0 means the record's key, so the header and the colour go into tMain and not into the
    // string table that type 1 would suggest.
    QTest::newRow("SetFieldProp key header and colour")
        << Enums::RC_SetFieldProp << QByteArray(R"({"recId":"1","type":"1","seq":"0","name":"Title","color":"#fff"})")
        << R"({"type":14,"status":0})" << QStringLiteral("SELECT name || color FROM tMain WHERE id = 1")
        << QStringLiteral("Title#fff");
    // Reminder values that the request leaves out are not kept from before: they become empty
    // texts, which typeof shows as "text" where numbers stood.
    QTest::newRow("SetFieldProp event reminder left out becomes empty")
        << Enums::RC_SetFieldProp << QByteArray(R"({"recId":"1","type":"8","seq":"5","name":"E2","color":"c"})")
        << R"({"type":14,"status":0})"
        << QStringLiteral("SELECT name || ':' || typeof(repeat) || ':' || typeof(actual) FROM tEvent WHERE recId = 1")
        << QStringLiteral("E2:text:text");
    // The check runs the five reminder values together: repeat 2, remindIn 3, its unit 1, actual 4
    // and its unit 2 give 23142. Sent as texts they are stored as numbers, which the trailing
    // "integer" shows.
    QTest::newRow("SetFieldProp event reminder as texts")
        << Enums::RC_SetFieldProp
        << QByteArray(R"({"recId":"1","type":"8","seq":"5","name":"E","color":"","repeat":"2","remindIn":"3",)"
                      R"("remindInUnit":"1","actual":"4","actualUnit":"2"})")
        << R"({"type":14,"status":0})"
        << QStringLiteral(
               "SELECT repeat || remindIn || remindInUnit || actual || actualUnit || typeof(repeat) FROM tEvent")
        << QStringLiteral("23142integer");
    QTest::newRow("SetFieldProp failing statement")
        << Enums::RC_SetFieldProp << QByteArray(R"({"recId":"1","type":"8","seq":"0","name":"x"})")
        << failure(Enums::RC_SetFieldProp, QStringLiteral("Db operation failed: *")) << noCheck << QString();
    QTest::newRow("SetFieldProp recId not a number")
        << Enums::RC_SetFieldProp << QByteArray(R"({"recId":"one","type":"1","seq":"0","name":"x"})")
        << failure(Enums::RC_SetFieldProp, wrong) << QStringLiteral("SELECT name FROM tMain WHERE id = 1")
        << QStringLiteral("Key");

    // The pane's delete and property change name their field by place and type too, with the layout their user
    // saw; a request without one is taken as older clients send it.
    const auto changedOf = [](Enums::RCode code) {
        return QStringLiteral(R"({"type":%1,"status":1,"error":"The record's fields were changed by another user",)"
                              R"("changed":true})")
            .arg(int(code));
    };
    // For a delete the layout is a fourth part behind the same separator. A request of three
    // parts, without it, is also valid, as the rows above show.
    const auto deleteSeen = [](const QString& record, const QString& layoutText) {
        return (record + QStringLiteral("||;") + RecordLayout::of(layoutText)).toUtf8();
    };
    // seq selects between the key, "0", and the string at place 1, "1"; the rest is the same, so
    // the rows differ just in what the layout protects.
    const auto propSeen = [](const QString& layoutText, const QString& seq) {
        return QJsonDocument(QJsonObject { { "recId", "1" }, { "type", "1" }, { "seq", seq }, { "name", "Renamed" },
                                 { "color", "" }, { RecordLayout::saveKey, RecordLayout::of(layoutText) } })
            .toJson(QJsonDocument::Compact);
    };
    const QString nameCount = QStringLiteral("SELECT COUNT(*) FROM tString WHERE recId = 1");
    QTest::newRow("DeleteField with the layout its user saw")
        << Enums::RC_DeleteField << deleteSeen("1||;1||;1", recordOneText) << QStringLiteral("1") << nameCount
        << QStringLiteral("0");
    // The string at place 1 is the same in both layouts, but the record has gained a field since.
    // The refusal is a JSON answer with "changed", where the short form without a layout would
    // give a bare "-1".
    QTest::newRow("DeleteField with a layout from before another user's field")
        << Enums::RC_DeleteField << deleteSeen("1||;1||;1", beforeTags) << changedOf(Enums::RC_DeleteField) << nameCount
        << QStringLiteral("1");
    // With a layout in the request a missing record can be reported in words. Compare "DeleteField
    // stale" further down, which sends none and gets its place back.
    QTest::newRow("DeleteField with a layout, of a record that is gone")
        << Enums::RC_DeleteField << deleteSeen("999||;1||;1", recordOneText)
        << failure(Enums::RC_DeleteField, QStringLiteral("Record not found")) << noCheck << QString();
    const QString names
        = QStringLiteral("SELECT name FROM tMain WHERE id = 1 UNION ALL SELECT name FROM tString WHERE recId = 1");
    QTest::newRow("SetFieldProp with the layout its user saw")
        << Enums::RC_SetFieldProp << propSeen(recordOneText, "1") << R"({"type":14,"status":0})" << names
        << QStringLiteral("Key|Renamed");
    QTest::newRow("SetFieldProp with a layout from before another user's field")
        << Enums::RC_SetFieldProp << propSeen(beforeTags, "1") << changedOf(Enums::RC_SetFieldProp) << names
        << QStringLiteral("Key|Name");
    // As with a save, the key does not depend on the layout of the fields, so its header may be
    // changed with an old one, while the string's header stays "Name".
    QTest::newRow("SetFieldProp of the key with an old layout")
        << Enums::RC_SetFieldProp << propSeen(beforeTags, "0") << R"({"type":14,"status":0})" << names
        << QStringLiteral("Renamed|Name");
    QTest::newRow("SetFieldProp layout not a text")
        << Enums::RC_SetFieldProp << QByteArray(R"({"recId":"1","type":"1","seq":"1","name":"x","layout":5})")
        << failure(Enums::RC_SetFieldProp, wrong) << names << QStringLiteral("Key|Name");

    // Alpha has "red,green" and Beta "green, blue": the tags come in the order in which they are
    // first met, without the blank.
    QTest::newRow("GetTags every tag once")
        << Enums::RC_GetTags << QByteArray() << R"({"type":16,"status":0,"data":"red,green,blue"})" << noCheck
        << QString();

    const QString bookmarks = QStringLiteral("SELECT recId FROM tBookmarks ORDER BY rowid");
    // A new bookmark goes to the end in rowid order, behind the fixture's 2 and 1. The answer
    // repeats the request's recId and set.
    QTest::newRow("Bookmark set") << Enums::RC_Bookmark << QByteArray(R"({"recId":3,"set":true})")
                                  << R"({"type":17,"status":0,"recId":3,"set":true})" << bookmarks
                                  << QStringLiteral("2|1|3");
    QTest::newRow("Bookmark clear") << Enums::RC_Bookmark << QByteArray(R"({"recId":1,"set":false})")
                                    << R"({"type":17,"status":0,"recId":1,"set":false})" << bookmarks
                                    << QStringLiteral("2");
    QTest::newRow("Bookmark without set") << Enums::RC_Bookmark << QByteArray(R"({"recId":1})")
                                          << failure(Enums::RC_Bookmark, wrong) << bookmarks << QStringLiteral("2|1");

    // The list names the files without their content. The time is stored as a number and answered
    // as a text.
    QTest::newRow("GetFileList list")
        << Enums::RC_GetFileList << QByteArray("1")
        << R"({"type":18,"status":0,"recId":1,"data":[{"fileName":"a.txt","fileExt":"txt","fileTime":"1700000000"},)"
           R"({"fileName":"pic.png","fileExt":"png","fileTime":"1700000000"}]})"
        << noCheck << QString();
    // Even a refused listing carries an empty "data", which failure() does not have, so the answer
    // is written out here.
    QTest::newRow("GetFileList not a number")
        << Enums::RC_GetFileList << QByteArray("1;")
        << QStringLiteral(R"({"type":18,"status":1,"error":"%1","data":[]})").arg(wrong) << noCheck << QString();

    // The expected thumbnail is made by the same function the book uses, so the row below checks
    // that it arrives and is kept, not what it looks like. That row asks for pic.png first and
    // with the time "5"; the answer comes in name order and with the times stored in the book.
    const QString thumb64
        = QString::fromLatin1(BookFormat::thumbnailFromData(pictureBytes, QStringLiteral("png")).toBase64());
    // A file that is no picture keeps the empty picture, so that it is not decoded again at the next listing.
    QTest::newRow("GetThumbnails new thumbnail, the empty picture for text")
        << Enums::RC_GetThumbnails
        << QByteArray(R"({"recId":1,"files":[{"fileName":"pic.png","fileTime":"5"},{"fileName":"a.txt"}]})")
        << QStringLiteral(R"({"type":19,"status":0,"recId":1,"data":[{"fileName":"a.txt","fileTime":"1700000000",)"
                          R"("thumb64":""},{"fileName":"pic.png","fileTime":"1700000000","thumb64":"%1"}]})")
               .arg(thumb64)
        << QStringLiteral("SELECT fileName || fileTime || ':' || (length(thumb) > 0) FROM thumbnails ORDER BY fileName")
        << QStringLiteral("a.txt1700000000:0|pic.png1700000000:1");
    QTest::newRow("GetThumbnails files not an array")
        << Enums::RC_GetThumbnails << QByteArray(R"({"recId":1,"files":"pic.png"})")
        << failure(Enums::RC_GetThumbnails, wrong) << QStringLiteral("SELECT COUNT(*) FROM thumbnails")
        << QStringLiteral("0");

    // The content is Base64 of the stored "hello".
    QTest::newRow("GetFile content") << Enums::RC_GetFile << QByteArray(R"({"recId":1,"fileName":"a.txt"})")
                                     << R"({"type":21,"status":0,"recId":1,"fileContent64":"aGVsbG8="})" << noCheck
                                     << QString();
    // A missing file is answered with status 0 and an empty content, so from this answer alone a
    // client cannot tell it from an empty file.
    QTest::newRow("GetFile no such file")
        << Enums::RC_GetFile << QByteArray(R"({"recId":1,"fileName":"b.txt"})")
        << R"({"type":21,"status":0,"recId":1,"fileContent64":""})" << noCheck << QString();
    QTest::newRow("GetFile without fileName") << Enums::RC_GetFile << QByteArray(R"({"recId":1})")
                                              << failure(Enums::RC_GetFile, wrong) << noCheck << QString();

    const QString textFile
        = QStringLiteral("SELECT fileTime || ':' || fileSize || ':' || CAST(content AS TEXT) FROM files "
                         "WHERE fileName = 'a.txt'");
    // The request gives no size: the 3 in the check is counted from the decoded content "bye". The
    // time may come as a text, as here.
    QTest::newRow("UpdateFile replace")
        << Enums::RC_UpdateFile
        << QByteArray(R"({"recId":1,"fileName":"a.txt","fileTime":"1800000000","fileContent64":"Ynll"})")
        << R"({"type":22,"status":0,"recId":1})" << textFile << QStringLiteral("1800000000:3:bye");
    // The content is decoded before anything is written, so the old time, size and content all
    // stay.
    QTest::newRow("UpdateFile bad Base64")
        << Enums::RC_UpdateFile << QByteArray(R"({"recId":1,"fileName":"a.txt","fileTime":1,"fileContent64":"@@"})")
        << failure(Enums::RC_UpdateFile, wrong) << textFile << QStringLiteral("1700000000:5:hello");
    QTest::newRow("UpdateFile without fileTime")
        << Enums::RC_UpdateFile << QByteArray(R"({"recId":1,"fileName":"a.txt","fileContent64":"Ynll"})")
        << failure(Enums::RC_UpdateFile, wrong) << textFile << QStringLiteral("1700000000:5:hello");

    const QString fileNames = QStringLiteral("SELECT fileName FROM files ORDER BY fileName");
    QTest::newRow("DeleteFile delete") << Enums::RC_DeleteFile << QByteArray(R"({"recId":1,"fileName":"a.txt"})")
                                       << R"({"type":23,"status":0,"recId":1})" << fileNames
                                       << QStringLiteral("pic.png");
    // As with a field, deleting a file that is not there is answered as done.
    QTest::newRow("DeleteFile no such file")
        << Enums::RC_DeleteFile << QByteArray(R"({"recId":1,"fileName":"zz"})") << R"({"type":23,"status":0,"recId":1})"
        << fileNames << QStringLiteral("a.txt|pic.png");
    QTest::newRow("DeleteFile without recId")
        << Enums::RC_DeleteFile << QByteArray(R"({"fileName":"a.txt"})") << failure(Enums::RC_DeleteFile, wrong)
        << fileNames << QStringLiteral("a.txt|pic.png");

    QTest::newRow("GetTemplates list") << Enums::RC_GetTemplates << QByteArray()
                                       << R"({"type":24,"status":0,"data":[{"sequence":1,"value":"e30="}]})" << noCheck
                                       << QString();
    // The answer is the request with type, status and the new template's seq added. The fixture's
    // template has 1, so this one gets 2.
    QTest::newRow("AddTemplate save")
        << Enums::RC_AddTemplate << QByteArray(R"({"data":[{"type":1,"header":"H","color":""}],"tooltip":"t"})")
        << R"({"type":25,"status":0,"seq":2,"data":[{"type":1,"header":"H","color":""}],"tooltip":"t"})"
        << QStringLiteral("SELECT COUNT(*) FROM tTemplates") << QStringLiteral("2");
    QTest::newRow("AddTemplate empty data")
        << Enums::RC_AddTemplate << QByteArray(R"({"data":[],"tooltip":"t"})") << failure(Enums::RC_AddTemplate, wrong)
        << QStringLiteral("SELECT COUNT(*) FROM tTemplates") << QStringLiteral("1");
    // "row" is handed back unchanged, whatever JSON value it is; here it is an array of mixed
    // types. The next row shows the same for seq, which comes back as a text when it was sent as
    // one.
    QTest::newRow("DeleteTemplate delete echoes row")
        << Enums::RC_DeleteTemplate << QByteArray(R"({"row":[1,"a"],"seq":1})")
        << R"({"type":26,"status":0,"row":[1,"a"],"seq":1})" << QStringLiteral("SELECT COUNT(*) FROM tTemplates")
        << QStringLiteral("0");
    QTest::newRow("DeleteTemplate no such template")
        << Enums::RC_DeleteTemplate << QByteArray(R"({"seq":"5"})") << R"({"type":26,"status":0,"seq":"5"})"
        << QStringLiteral("SELECT COUNT(*) FROM tTemplates") << QStringLiteral("1");
    QTest::newRow("DeleteTemplate without seq")
        << Enums::RC_DeleteTemplate << QByteArray(R"({"row":2})") << failure(Enums::RC_DeleteTemplate, wrong)
        << QStringLiteral("SELECT COUNT(*) FROM tTemplates") << QStringLiteral("1");
}

void TestGerm::answers()
{
    QFETCH(Enums::RCode, code);
    QFETCH(QByteArray, payload);
    QFETCH(QString, expected);
    QFETCH(QString, check);
    QFETCH(QString, checkExpected);

    // Every row runs on both roads and must give the same answer. A request that is to differ
    // between them, such as adding files by path, needs a case of its own.
    for (const bool remote : { false, true }) {
        // The first road may have changed the book, so the second gets a fresh copy. The first one
        // uses the copy init has just made.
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
        // answerMismatch compares parsed JSON and cannot see indentation. A line break outside of
        // the values is what tells indented from compact text, and refusals of this request have
        // to be indented too.
        if (code == Enums::RC_SetFieldProp)
            QVERIFY2(answer.contains(QLatin1Char('\n')), "the field properties answer is indented JSON");
        // Runs after the answer and on the tables themselves, so it catches an answer that reports
        // success without a write, and a refusal that wrote something.
        if (!check.isEmpty())
            QCOMPARE(TestBook::column(db, check).join(QLatin1Char('|')), checkExpected);
    }
}

void TestGerm::hostileRequestsLeaveTheBookAsItWas_data()
{
    // There is no check column here: the test function compares a dump of the whole book before
    // and after, which covers tables a single statement would miss.
    QTest::addColumn<Enums::RCode>("code");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("expected");
    // Whether another client deleted record 3 (with its child 4) just before: the ids 3 and 4 are stale.
    QTest::addColumn<bool>("afterDelete");

    const QString notFound = QStringLiteral("Record not found");
    // The only failure expected in these rows is a missing record, so the helper takes just the
    // code.
    const auto failure = [&](Enums::RCode code) {
        return QStringLiteral(R"({"type":%1,"status":1,"error":"%2"})").arg(int(code)).arg(notFound);
    };
    // HideRecord and DeleteRecords answer a failure without "status", hence the two separate
    // texts.
    const QString noHide = QStringLiteral(R"({"type":6,"error":"%1"})").arg(notFound);
    const QString noDelete = QStringLiteral(R"({"type":7,"error":"%1"})").arg(notFound);

    // The root is a parent, never a record: deleting it would delete the whole book.
    for (const char* root : { "0", "-0", "+0", " 0" })
        QTest::newRow(qPrintable(QStringLiteral("DeleteRecords root \"%1\"").arg(QLatin1String(root))))
            << Enums::RC_DeleteRecords << QByteArray(root) << noDelete << false;
    QTest::newRow("DeleteRecords negative") << Enums::RC_DeleteRecords << QByteArray("-5") << noDelete << false;
    QTest::newRow("DeleteRecords missing") << Enums::RC_DeleteRecords << QByteArray("999") << noDelete << false;
    QTest::newRow("DeleteRecords deleted by another client")
        << Enums::RC_DeleteRecords << QByteArray("3") << noDelete << true;
    // Record 4 was not named in the other client's request; it went because it lies under record
    // 3. Its id is as stale as that of its parent.
    QTest::newRow("DeleteRecords child deleted with its parent")
        << Enums::RC_DeleteRecords << QByteArray("4") << noDelete << true;

    QTest::newRow("HideRecord root") << Enums::RC_HideRecord << QByteArray("0") << noHide << false;
    QTest::newRow("HideRecord negative") << Enums::RC_HideRecord << QByteArray("-1") << noHide << false;
    QTest::newRow("HideRecord missing") << Enums::RC_HideRecord << QByteArray("999") << noHide << false;
    QTest::newRow("HideRecord stale") << Enums::RC_HideRecord << QByteArray("4") << noHide << true;

    const QString noMove = failure(Enums::RC_MoveRecord);
    // 0 is valid as a parent but not as the record to move, so the two parts of the payload need
    // different checks.
    QTest::newRow("MoveRecord the root") << Enums::RC_MoveRecord << QByteArray("0||;2||;0") << noMove << false;
    QTest::newRow("MoveRecord missing record") << Enums::RC_MoveRecord << QByteArray("999||;0||;0") << noMove << false;
    // A move under a parent that does not exist would leave the record unreachable from the top
    // level, so the parent is checked as well as the record.
    QTest::newRow("MoveRecord missing parent") << Enums::RC_MoveRecord << QByteArray("2||;999||;0") << noMove << false;
    QTest::newRow("MoveRecord negative parent") << Enums::RC_MoveRecord << QByteArray("2||;-5||;0") << noMove << false;
    QTest::newRow("MoveRecord stale record") << Enums::RC_MoveRecord << QByteArray("4||;0||;0") << noMove << true;
    QTest::newRow("MoveRecord under a stale parent")
        << Enums::RC_MoveRecord << QByteArray("2||;3||;0") << noMove << true;

    const QString noAdd = failure(Enums::RC_AddRecord);
    QTest::newRow("AddRecord missing parent")
        << Enums::RC_AddRecord << QByteArray(R"({"parentId":999,"prevSeq":0})") << noAdd << false;
    QTest::newRow("AddRecord negative parent")
        << Enums::RC_AddRecord << QByteArray(R"({"parentId":-5,"prevSeq":2})") << noAdd << false;
    // The parent existed when the client drew its tree. Added all the same, the new record would
    // hang under an id that is gone, and the dump would show its row.
    QTest::newRow("AddRecord under a stale parent")
        << Enums::RC_AddRecord << QByteArray(R"({"parentId":3,"prevSeq":0})") << noAdd << true;

    // Rows for an id that is no record yet would turn up in the record created next (id 7).
    const QString noField = failure(Enums::RC_AddField);
    // The fixture's ids end at 6, so 7 is the id the next record will get. It looks plausible but
    // must be refused like any other missing record.
    QTest::newRow("AddField the next id")
        << Enums::RC_AddField << QByteArray(R"({"recId":7,"type":1,"prevSeq":0,"fieldTypesStr":"1","value":"x"})")
        << noField << false;
    QTest::newRow("AddField the root") << Enums::RC_AddField
                                       << QByteArray(R"({"recId":0,"type":1,"prevSeq":0,"fieldTypesStr":"1"})")
                                       << noField << false;
    QTest::newRow("AddField stale record")
        << Enums::RC_AddField << QByteArray(R"({"recId":4,"type":1,"prevSeq":0,"fieldTypesStr":"1"})") << noField
        << true;

    // This failure repeats recId and set from the request, which is why it does not use the
    // failure helper.
    QTest::newRow("Bookmark the next id")
        << Enums::RC_Bookmark << QByteArray(R"({"recId":7,"set":true})")
        << QStringLiteral(R"({"type":17,"status":1,"error":"%1","recId":7,"set":true})").arg(notFound) << false;
    QTest::newRow("Bookmark stale record")
        << Enums::RC_Bookmark << QByteArray(R"({"recId":3,"set":true})")
        << QStringLiteral(R"({"type":17,"status":1,"error":"%1","recId":3,"set":true})").arg(notFound) << true;

    // Requests that only read or update what is there answer as usual and find nothing to change.
    QTest::newRow("GetRecord missing") << Enums::RC_GetRecord << QByteArray("999") << QString() << false;
    QTest::newRow("GetRecord stale") << Enums::RC_GetRecord << QByteArray("3") << QString() << true;
    // A save of a record deleted meanwhile would change nothing; it must not be answered as done.
    QTest::newRow("SaveRecord stale") << Enums::RC_SaveRecord << QByteArray(R"({"recId":"3","s0_1":"X","s2_1":"Y"})")
                                      << failure(Enums::RC_SaveRecord) << true;
    // A save without fields succeeds for a record that exists, as a row in answers_data shows. For
    // a missing one it has to fail, so the record is checked even when there is nothing to write.
    QTest::newRow("SaveRecord missing without fields")
        << Enums::RC_SaveRecord << QByteArray(R"({"recId":"999"})") << failure(Enums::RC_SaveRecord) << false;
    // Without a layout the delete answers with the place it was given, here 2, although record 3
    // and its fields are gone. The dump makes sure that no row of another record went instead.
    QTest::newRow("DeleteField stale") << Enums::RC_DeleteField << QByteArray("3||;1||;2") << QStringLiteral("2")
                                       << true;
    QTest::newRow("SetFieldProp stale key")
        << Enums::RC_SetFieldProp << QByteArray(R"({"recId":"3","type":"1","seq":"0","name":"x","color":"y"})")
        << QStringLiteral(R"({"type":14,"status":0})") << true;
    // Status 0 here means that the update ran and matched no row; the dump makes sure no new file
    // row for record 999 was put in.
    QTest::newRow("UpdateFile missing record")
        << Enums::RC_UpdateFile << QByteArray(R"({"recId":999,"fileName":"a.txt","fileTime":1,"fileContent64":"Ynll"})")
        << QStringLiteral(R"({"type":22,"status":0,"recId":999})") << false;
    QTest::newRow("GetThumbnails missing record")
        << Enums::RC_GetThumbnails << QByteArray(R"({"recId":999,"files":[{"fileName":"pic.png"}]})")
        << QStringLiteral(R"({"type":19,"status":0,"recId":999,"data":[]})") << false;
}

void TestGerm::hostileRequestsLeaveTheBookAsItWas()
{
    QFETCH(Enums::RCode, code);
    QFETCH(QByteArray, payload);
    QFETCH(QString, expected);
    QFETCH(bool, afterDelete);

    for (const bool remote : { false, true }) {
        if (remote) {
            cleanup();
            openFixture();
        }
        const QString road = remote ? QStringLiteral("host road: ") : QStringLiteral("in-process road: ");
        // The deletion goes through the executor, as from a second client, so it takes along
        // whatever a real one would. It happens before the first dump and is therefore not counted
        // as a change.
        if (afterDelete) {
            AnswerReceiverDouble other(true);
            bool answered = false;
            // A refused deletion has no "recIds", so this stops the case if the ids 3 and 4 are
            // not stale after all.
            QVERIFY(run(&other, Enums::RC_DeleteRecords, QByteArray("3"), &answered).contains(QLatin1String("recIds")));
        }
        const QStringList before = bookDump(db);
        AnswerReceiverDouble receiver(remote);
        bool answered = false;
        const QString answer = run(&receiver, code, payload, &answered);
        QVERIFY2(answered, qPrintable(road + QStringLiteral("no single answer")));
        const QString mismatch = answerMismatch(expected, answer);
        QVERIFY2(mismatch.isEmpty(), qPrintable(road + mismatch));
        // A refusal has to be decided by the request's own checks. An entry here would mean that
        // it came to an error the executor reports to its receiver.
        QVERIFY2(receiver.errors.isEmpty(), qPrintable(road + receiver.errors.join(QLatin1Char(';'))));
        const QStringList after = bookDump(db);
        if (after != before) {
            // Lists the rows found on one side alone, so the failure shows what was written and
            // not just that something was. A changed row appears twice, with "+" as it is now and
            // with "-" as it was.
            QStringList changed;
            for (const QString& row : after)
                if (!before.contains(row))
                    changed << QStringLiteral("+ ") + row;
            for (const QString& row : before)
                if (!after.contains(row))
                    changed << QStringLiteral("- ") + row;
            QFAIL(qPrintable(road + QStringLiteral("the book changed:\n") + changed.join(QLatin1Char('\n'))));
        }
    }
}

void TestGerm::nulInValuesComesBackAsStored_data()
{
    // Both kinds of book are tried because a book with a password is stored through encryption,
    // and the values must come back the same either way.
    QTest::addColumn<QString>("password");
    QTest::newRow("plain book") << QString();
    QTest::newRow("encrypted book") << QStringLiteral("nul-password");
}

void TestGerm::nulInValuesComesBackAsStored()
{
    QFETCH(QString, password);
    // The fixture is open as db during this case too, so the second book needs a connection name
    // and a file of its own.
    const QString connectionName = QStringLiteral("germ-nul");
    const QString path = folder.file(QStringLiteral("nul.kdb"));
    QFile::remove(path);
    {
        // The inner block ends the life of the handle and of the executor that points to it before
        // TestBook::drop is called below.
        QSqlDatabase book = TestBook::create(path, connectionName, password);
        QVERIFY2(book.isOpen(), "the book cannot be created");
        QCOMPARE(TestBook::addRecord(book, 0, 1, QStringLiteral("First")), 1);
        QCOMPARE(TestBook::addRecord(book, 0, 2, QStringLiteral("Second")), 2);
        // The second field stands behind the one that will hold the NUL. If a value were cut
        // there, or the cut ran into the next cells, this field would show it.
        QVERIFY(TestBook::addField(book, QStringLiteral("tString"), 1, 1, QStringLiteral("S"), QStringLiteral("s")));
        QVERIFY(TestBook::addField(book, QStringLiteral("tText"), 1, 2, QStringLiteral("T"), QStringLiteral("after")));

        AnswerReceiverDouble receiver(true);
        Germ germ(&receiver);
        germ.setDatabase(QStringLiteral("Nul"), &book);
        // Any client can store a NUL: JSON carries it as an escape.
        germ.execute(Enums::RC_SaveRecord, QByteArray(R"({"recId":"1","s0_1":"key\u0000cut","s1_1":"str\u0000ing"})"),
            QStringLiteral("client"), 1);
        // Compared as an exact text: a QJsonObject writes its keys in sorted order, so "status"
        // comes before "type".
        QCOMPARE(receiver.takeOnly().text, QStringLiteral(R"({"status":0,"type":9})"));
        // The expected values are put together around QChar(0), because a C string would end at
        // the NUL and the comparison would be with "key" alone.
        const QString key = QStringLiteral("key") + QChar(0) + QStringLiteral("cut");
        const QString string = QStringLiteral("str") + QChar(0) + QStringLiteral("ing");
        // Reads the table directly, so a value cut when it was stored is told apart from one cut
        // when an answer was made.
        QCOMPARE(TestBook::column(book, QStringLiteral("SELECT value FROM tMain WHERE id = 1")), QStringList { key });

        germ.execute(Enums::RC_GetTree, QByteArray("true"), QStringLiteral("client"), 2);
        const QJsonObject tree = QJsonDocument::fromJson(receiver.takeOnly().text.toUtf8()).object();
        // The fourth cell of a tree row is the key text. The second row is looked at as well, to
        // show that the NUL in the first did not end the whole text.
        const QStringList rows = tree.value(QLatin1String("tree")).toString().split(QStringLiteral("||:"));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).split(QStringLiteral("||,")).value(3), key);
        QCOMPARE(rows.at(1).split(QStringLiteral("||,")).value(3), QStringLiteral("Second"));

        // The filter writes its answer by hand; it must be what Qt's writer gives, NUL and all.
        QVERIFY(TestBook::addRecord(book, 0, 3, QStringLiteral("cut \"quoted\" \\ \t é 😀")) == 3);
        // The word searched for stands behind the NUL in record 1, so the search has to look at
        // the whole value too. Record 3 adds quotes, a backslash, a tab and characters outside
        // ASCII, each with its own rule in JSON.
        germ.execute(
            Enums::RC_Filter, QByteArray(R"({"string":{"logic":1,"value":"cut"}})"), QStringLiteral("client"), 4);
        const QJsonArray hits { QJsonObject { { QStringLiteral("id"), 1 }, { QStringLiteral("value"), key } },
            QJsonObject { { QStringLiteral("id"), 3 },
                { QStringLiteral("value"), QStringLiteral("cut \"quoted\" \\ \t é 😀") } } };
        // The exact text is compared, not the parsed one: a different but equivalent way of
        // escaping would fail here.
        QCOMPARE(receiver.takeOnly().text,
            QString::fromUtf8(QJsonDocument(QJsonObject { { QStringLiteral("type"), 10 },
                                                { QStringLiteral("status"), 0 }, { QStringLiteral("data"), hits } })
                                  .toJson(QJsonDocument::Compact)));

        germ.execute(Enums::RC_GetRecord, QByteArray("1"), QStringLiteral("client"), 3);
        const QStringList fields = receiver.takeOnly().text.split(QStringLiteral("||:"));
        // Two fields, since the key text is not part of a record's text. The value is the cell
        // marked with a leading "2", hence the prefix in the comparisons below.
        QCOMPARE(fields.size(), 2);
        QCOMPARE(fields.at(0).split(QStringLiteral("||,")).value(3), QStringLiteral("2") + string);
        QCOMPARE(fields.at(1).split(QStringLiteral("||,")).value(3), QStringLiteral("2after"));
    }
    TestBook::drop(connectionName);
    // An unencrypted SQLite file begins with the words "SQLite format 3". Finding them would mean
    // that the second row had tested a plain book again.
    if (!password.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(!file.readAll().contains("SQLite format 3"), "the book with a password is not encrypted");
    }
}

void TestGerm::filterDateBounds_data()
{
    // Holds the value of the request's "date" key; the test function puts the object around it.
    QTest::addColumn<QByteArray>("date");
    // The ids found, in the answer's order.
    QTest::addColumn<QString>("found");
    // Records on 15 March 2024 (Alpha at 10:30, On with a date alone) and just beside it, Before at 23:59 of the day
    // before and After at 00:00 of the day after; Beta lies a year before.
    QTest::newRow("on the day") << QByteArray(R"({"dateType":1,"date1":"15.03.2024"})") << "1,8";
    QTest::newRow("since the day keeps the day") << QByteArray(R"({"dateType":2,"date1":"15.03.2024"})") << "1,8,9";
    // Only After, at 00:00 of 16 March, lies on the day itself. The records of the 15th stay out,
    // whatever their time.
    QTest::newRow("since the day after") << QByteArray(R"({"dateType":2,"date1":"16.03.2024"})") << "9";
    // The upper bound takes in the whole day, so Alpha's 10:30 counts, and stops right before
    // After at 00:00 of the next. A bound taken as the start of the day would lose Alpha.
    QTest::newRow("until the day keeps the day") << QByteArray(R"({"dateType":3,"date1":"15.03.2024"})") << "1,2,7,8";
    QTest::newRow("until the day before") << QByteArray(R"({"dateType":3,"date1":"14.03.2024"})") << "2,7";
    QTest::newRow("from the day to the next")
        << QByteArray(R"({"dateType":4,"date1":"15.03.2024","date2":"16.03.2024"})") << "1,8,9";
    // Before, at 23:59 on the first day, is inside; After, a minute past that span's last day, is
    // not.
    QTest::newRow("from the day before to the day")
        << QByteArray(R"({"dateType":4,"date1":"14.03.2024","date2":"15.03.2024"})") << "1,7,8";
    QTest::newRow("from the day to the day")
        << QByteArray(R"({"dateType":4,"date1":"15.03.2024","date2":"15.03.2024"})") << "1,8";
}

// Each bound of the date criterion has a record on it and one just outside it.
void TestGerm::filterDateBounds()
{
    // The three records are added to the fixture's copy and get the ids 7 to 9 that the expected
    // lists name.
    QFETCH(QByteArray, date);
    QFETCH(QString, found);
    QCOMPARE(TestBook::addRecord(db, 0, 4, QStringLiteral("Before")), 7);
    QCOMPARE(TestBook::addRecord(db, 0, 5, QStringLiteral("On")), 8);
    QCOMPARE(TestBook::addRecord(db, 0, 6, QStringLiteral("After")), 9);
    QVERIFY(TestBook::addField(
        db, QStringLiteral("tDateTime"), 7, 1, QStringLiteral("When"), QStringLiteral("20240314 2359")));
    // Stored without a time, so its text is shorter than that of a value of the same day with one.
    // It has to count as being on the day for lower and upper bounds alike.
    QVERIFY(
        TestBook::addField(db, QStringLiteral("tDateTime"), 8, 1, QStringLiteral("When"), QStringLiteral("20240315")));
    QVERIFY(TestBook::addField(
        db, QStringLiteral("tDateTime"), 9, 1, QStringLiteral("When"), QStringLiteral("20240316 0000")));
    const QByteArray request = QByteArrayLiteral(R"({"date":)") + date + '}';
    // The filter changes nothing, so both roads can use the same book here, unlike in answers().
    for (const bool remote : { false, true }) {
        AnswerReceiverDouble receiver(remote);
        bool answered = false;
        const QString answer = run(&receiver, Enums::RC_Filter, request, &answered);
        QVERIFY(answered);
        QStringList ids;
        for (const QJsonValue& hit : QJsonDocument::fromJson(answer.toUtf8()).object().value("data").toArray())
            ids << QString::number(hit.toObject().value("id").toInt());
        QCOMPARE(ids.join(','), found);
    }
}

// A book whose deletions, before they took the bookmarks along, left bookmarks of records that are gone.
void TestGerm::bookmarksOfGoneRecordsAreNotListed()
{
    // No record has the id 99. It is written straight into the table because a request to bookmark
    // it would be refused.
    QSqlQuery query(db);
    QVERIFY(query.exec(QStringLiteral("INSERT INTO tBookmarks (recId) VALUES (99)")));
    AnswerReceiverDouble receiver(false);
    bool answered = false;
    // The hidden records are asked for as well, so that 99 can be missing from the list for one
    // reason alone: its record does not exist.
    const QString answer = run(&receiver, Enums::RC_GetTree, QByteArray("true"), &answered);
    QVERIFY(answered);
    QCOMPARE(QJsonDocument::fromJson(answer.toUtf8()).object().value("bookmarks").toString(), QStringLiteral("1,2"));
}

// Two fields at one place, as concurrent new fields of an older host left them: the next new field gives each
// a place of its own, and a save then finds each where the record text shows it.
void TestGerm::newFieldGivesFieldsSharingAPlaceTheirOwn()
{
    // Record 2 now has its date and this text both at place 2. The table is written directly,
    // since AddField would give the new field a place of its own.
    QVERIFY(TestBook::addField(db, QStringLiteral("tText"), 2, 2, QStringLiteral("Notes"), QStringLiteral("n")));
    AnswerReceiverDouble receiver(true);
    bool answered = false;
    // The new string goes after place 3 and the payload does not name type 2, as a client would
    // send it that knows nothing of the text. The shared place is spread out on the way: text 2,
    // date 3, number 4, and the new string, which was to follow the number, gets 5.
    QCOMPARE(
        run(&receiver, Enums::RC_AddField, R"({"recId":2,"type":1,"prevSeq":3,"fieldTypesStr":"6,4,3"})", &answered),
        QStringLiteral(R"({"status":0,"type":12})"));
    const QString places = QStringLiteral(
        "SELECT 't' || sequence FROM tTags WHERE recId = 2 UNION ALL SELECT 'x' || sequence FROM tText WHERE recId = 2 "
        "UNION ALL SELECT 'd' || sequence FROM tDateTime WHERE recId = 2 UNION ALL SELECT 'n' || sequence FROM "
        "tNumber WHERE recId = 2 UNION ALL SELECT 's' || sequence FROM tString WHERE recId = 2");
    QCOMPARE(TestBook::column(db, places).join(QLatin1Char('|')), QStringLiteral("t1|x2|d3|n4|s5"));
    // Read after the renumbering, so the layout sent with the save is the current one and the save
    // is not refused as coming from an old view.
    const QString record = run(&receiver, Enums::RC_GetRecord, "2", &answered);
    // The keys use the new places: the date is now s3_4 and the text s2_2. Each value must reach
    // its own table, which the query below shows.
    QJsonObject save { { "recId", "2" }, { "s3_4", "20240101" }, { "s2_2", "notes" },
        { RecordLayout::saveKey, RecordLayout::of(record) } };
    QCOMPARE(run(&receiver, Enums::RC_SaveRecord, QJsonDocument(save).toJson(), &answered),
        QStringLiteral(R"({"status":0,"type":9})"));
    QCOMPARE(TestBook::column(db,
                 "SELECT value FROM tDateTime WHERE recId = 2 UNION ALL SELECT value FROM tText "
                 "WHERE recId = 2")
                 .join(QLatin1Char('|')),
        QStringLiteral("20240101|notes"));
}

// Record 1 holds, as an older host's concurrent new fields left it, a second string and a number at the place of
// its Name: a write by that place and type would change both strings, and is refused whole in words (an older
// client's delete with "-1"); the number, of a type of its own there, is written alone.
void TestGerm::aWriteOfAPlaceTwoFieldsOfOneTypeShareIsRefused_data()
{
    QTest::addColumn<Enums::RCode>("code");
    // "%1" stands for the layout of the record as read.
    QTest::addColumn<QString>("payload");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("fields");
    const QString shared = QStringLiteral(
        "Two fields of the record share one place; a new field in the record gives each a place of its own");
    // This refusal has no "changed" key: the client's view is up to date, and loading the record
    // again would not help, as the two fields would still share their place.
    const auto refused = [&](Enums::RCode code) {
        return QStringLiteral(R"({"type":%1,"status":1,"error":"%2"})").arg(int(code)).arg(shared);
    };
    // The strings come first and the number last, as in the statement of the test function. The
    // rows that refuse expect this text, so neither of the two strings may have changed.
    const QString asBuilt = QStringLiteral("Name=hello world|Alias=hi|Count=5");
    QTest::newRow("save of one string") << Enums::RC_SaveRecord << R"({"recId":"1","s1_1":"x","layout":"%1"})"
                                        << refused(Enums::RC_SaveRecord) << asBuilt;
    QTest::newRow("save of one string, an older client's")
        << Enums::RC_SaveRecord << R"({"recId":"1","s1_1":"x"})" << refused(Enums::RC_SaveRecord) << asBuilt;
    // Place 1 and type 3 fit the number alone, so the key names one field and the save can be
    // carried out, although three fields sit at the place.
    QTest::newRow("save of the number") << Enums::RC_SaveRecord << R"({"recId":"1","s1_3":"7","layout":"%1"})"
                                        << R"({"type":9,"status":0})"
                                        << "Name=hello world|Alias=hi|Count=7";
    QTest::newRow("delete of one string")
        << Enums::RC_DeleteField << "1||;1||;1||;%1" << refused(Enums::RC_DeleteField) << asBuilt;
    // Without a layout the delete has just its short answer to give; the same delete with one, in
    // the row above, is refused in words.
    QTest::newRow("delete of one string, an older client's") << Enums::RC_DeleteField << "1||;1||;1"
                                                             << "-1" << asBuilt;
    QTest::newRow("delete of the number") << Enums::RC_DeleteField << "1||;3||;1||;%1"
                                          << "1"
                                          << "Name=hello world|Alias=hi";
    QTest::newRow("properties of one string")
        << Enums::RC_SetFieldProp << R"({"recId":"1","type":"1","seq":"1","name":"N","layout":"%1"})"
        << refused(Enums::RC_SetFieldProp) << asBuilt;
    QTest::newRow("properties of one string, an older client's")
        << Enums::RC_SetFieldProp << R"({"recId":"1","type":"1","seq":"1","name":"N"})"
        << refused(Enums::RC_SetFieldProp) << asBuilt;
}

void TestGerm::aWriteOfAPlaceTwoFieldsOfOneTypeShareIsRefused()
{
    QFETCH(Enums::RCode, code);
    QFETCH(QString, payload);
    QFETCH(QString, expected);
    QFETCH(QString, fields);
    const QString stored = QStringLiteral("SELECT name || '=' || value FROM tString WHERE recId = 1 UNION ALL SELECT "
                                          "name || '=' || value FROM tNumber WHERE recId = 1");
    // Both passes start from a fresh book, the first one too, so the two extra fields are added
    // exactly once per pass.
    for (const bool remote : { false, true }) {
        cleanup();
        openFixture();
        // Alias is put at place 1 beside Name, in the same table, and Count at the same place in
        // another. The first pair cannot be told apart by place and type, the number can.
        QVERIFY(TestBook::addField(db, QStringLiteral("tString"), 1, 1, QStringLiteral("Alias"), QStringLiteral("hi")));
        QVERIFY(TestBook::addField(db, QStringLiteral("tNumber"), 1, 1, QStringLiteral("Count"), QStringLiteral("5")));
        const QString road = remote ? QStringLiteral("host road: ") : QStringLiteral("in-process road: ");
        AnswerReceiverDouble receiver(remote);
        bool answered = false;
        // The layout is taken from the record as it stands, shared places included. A refusal
        // therefore comes from the shared place and not from an outdated layout.
        const QString layout = RecordLayout::of(run(&receiver, Enums::RC_GetRecord, "1", &answered));
        // The rows of an older client have no "%1" in their payload; arg then returns the text
        // unchanged, and Qt just prints a warning.
        const QString answer = run(&receiver, code, payload.arg(layout).toUtf8(), &answered);
        QVERIFY2(answered, qPrintable(road + QStringLiteral("no single answer")));
        const QString mismatch = answerMismatch(expected, answer);
        QVERIFY2(mismatch.isEmpty(), qPrintable(road + mismatch));
        QCOMPARE(TestBook::column(db, stored).join(QLatin1Char('|')), fields);
    }
}

// The tree without hidden records shows no record of a hidden branch, so neither does the filter: a hit there
// used to be listed, and its click left the pane with the record shown before.
void TestGerm::filterLeavesOutTheHiddenBranches()
{
    // Records 7 and 8 are not hidden themselves; record 5 above them is. Finding out needs a walk
    // up over more than one level, as 8 has the visible 7 as its parent.
    QCOMPARE(TestBook::addRecord(db, 5, 1, QStringLiteral("Child of the hidden")), 7);
    QCOMPARE(TestBook::addRecord(db, 7, 1, QStringLiteral("Grandchild of the hidden")), 8);
    QCOMPARE(TestBook::addRecord(db, 3, 2, QStringLiteral("Child of Gamma")), 9);
    // A branch that leads back into itself, as a damaged book may hold, ends the walk all the same.
    QCOMPARE(TestBook::addRecord(db, 11, 1, QStringLiteral("Child in a loop"), 1), 10);
    // Record 10 names 11 as its parent and 11 names 10, so a walk up from either never reaches the
    // top level. Since 10 is hidden, 11 counts as part of a hidden branch.
    QCOMPARE(TestBook::addRecord(db, 10, 1, QStringLiteral("Child in a loop too")), 11);
    // With showDeleted the same word finds all five records, the loop included; without it only
    // record 9, whose parents Gamma and Alpha are both visible, remains.
    for (const bool showHidden : { false, true }) {
        AnswerReceiverDouble receiver(false);
        bool answered = false;
        const QByteArray request = QByteArray(R"({"showDeleted":)") + (showHidden ? "true" : "false")
            + R"(,"string":{"logic":1,"value":"child"}})";
        const QString answer = run(&receiver, Enums::RC_Filter, request, &answered);
        QVERIFY(answered);
        QStringList ids;
        for (const QJsonValue hit : QJsonDocument::fromJson(answer.toUtf8()).object().value("data").toArray())
            ids << QString::number(hit.toObject().value("id").toInt());
        QCOMPARE(ids, showHidden ? QStringList({ "7", "8", "9", "10", "11" }) : QStringList({ "9" }));
    }
}

// The window of this process takes the hits as rows, the network their text: the same hits in the same order, and
// the text in the form Qt's compact writer gives.
void TestGerm::filterHitsAsRowsAreTheAnswersHits()
{
    // The key text has characters that JSON escapes and others it leaves alone, so the comparison
    // with Qt's writer below covers both. The next record has no key text at all.
    QCOMPARE(TestBook::addRecord(db, 0, 7, QString::fromUtf8("Quote \" back \\ tab\t день 😀")), 7);
    QCOMPARE(TestBook::addRecord(db, 0, 8, QString()), 8);
    // The three requests cover a search in key texts and fields, one with an empty value, which
    // does find records, and one without a hit, where the answer has no "data".
    for (const char* request : { R"({"showDeleted":true,"string":{"logic":0,"value":"a"}})",
             R"({"showDeleted":true,"string":{"logic":1,"value":""}})",
             R"({"string":{"logic":1,"value":"nothing"}})" }) {
        AnswerReceiverDouble asText(false);
        bool answered = false;
        const QString text = run(&asText, Enums::RC_Filter, QByteArray(request), &answered);
        QVERIFY2(answered, request);
        const QJsonDocument parsed = QJsonDocument::fromJson(text.toUtf8());
        // Parsing the answer and writing it again must give the same text. This holds only if the
        // escaping, the order of keys and the lack of blanks are all those of Qt's compact form.
        QCOMPARE(text, QString::fromUtf8(parsed.toJson(QJsonDocument::Compact)));

        AnswerReceiverDouble asRows(false);
        asRows.isTakingRows = true;
        // The result and the flag are not used: with rows taken there is no text answer, so run()
        // reports none. The next lines check that it is really so.
        run(&asRows, Enums::RC_Filter, QByteArray(request), &answered);
        QVERIFY2(asRows.answers.isEmpty(), "the hits came as a text as well");
        QCOMPARE(asRows.hitCodes, QList<int> { Enums::RC_Filter });
        const FilterHits& hits = *asRows.hitAnswers.first();
        QStringList rows;
        for (int row = 0; row < hits.size(); ++row)
            rows << QString::number(hits.id(row)) + QLatin1Char('=') + hits.text(row);
        QStringList expected;
        for (const QJsonValue hit : parsed.object().value("data").toArray())
            expected << QString::number(hit.toObject().value("id").toInt()) + QLatin1Char('=')
                    + hit.toObject().value("value").toString();
        // Compares id and key text pair by pair and in order, so both forms may be used for the
        // same list on the screen.
        QCOMPARE(rows, expected);
        // Keeps the case from passing on two empty lists: hits are missing for the request that
        // asks for "nothing" and must be there for the other two.
        QCOMPARE(expected.isEmpty(), QByteArray(request).contains("nothing"));
        // The rows can also write the answer themselves, and that text must be the same as the one
        // the network gets.
        QCOMPARE(hits.answerText(Enums::RC_Filter), text);
    }
}

// The window of this process takes the tree as its records, the network as its text: the same records with the
// same cells, hidden ones as asked, whatever the key texts hold, in a plain and in an encrypted book.
void TestGerm::treeAsRowsIsTheAnswersTree_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("plain book") << QString();
    QTest::newRow("encrypted book") << QStringLiteral("tree-password");
}

void TestGerm::treeAsRowsIsTheAnswersTree()
{
    QFETCH(QString, password);
    const QString connectionName = QStringLiteral("germ-tree-rows");
    const QString path = folder.file(QStringLiteral("treerows.kdb"));
    QFile::remove(path);
    QSqlDatabase book = TestBook::create(path, connectionName, password);
    QVERIFY2(book.isOpen(), "the book cannot be created");
    // The guard drops the book on every way out, a failed QVERIFY or QCOMPARE included, which
    // return at once. It is declared before the query, so the query is destroyed first and no
    // longer uses the connection when it is dropped.
    const auto dropBook = qScopeGuard([&book, &connectionName] {
        book = QSqlDatabase();
        TestBook::drop(connectionName);
    });
    QCOMPARE(TestBook::addRecord(book, 0, 1, QStringLiteral("First")), 1);
    // The key texts are awkward for the text form: quotes and characters outside ASCII here, an
    // empty one in record 3 and a NUL in record 4. The rows have to agree with what the text gives
    // back after parsing.
    QCOMPARE(TestBook::addRecord(book, 1, 1, QString::fromUtf8("Quote \" back \\ день 😀")), 2);
    QCOMPARE(TestBook::addRecord(book, 0, 2, QString()), 3);
    QCOMPARE(TestBook::addRecord(book, 3, 1, QStringLiteral("key") + QChar(0) + QStringLiteral("cut")), 4);
    QSqlQuery query(book);
    QVERIFY(query.exec(QStringLiteral("UPDATE tMain SET del = 1 WHERE id = 3")));
    // NULL in both columns has to come out as an empty cell in either form, not as a missing one,
    // or the cells behind it would shift.
    QVERIFY(query.exec(QStringLiteral("UPDATE tMain SET value = NULL, name = NULL WHERE id = 2")));
    QVERIFY(query.exec(QStringLiteral("UPDATE tMain SET name = 'Head', color = '#102030' WHERE id = 4")));
    QVERIFY(query.exec(QStringLiteral("INSERT INTO tBookmarks (recId) VALUES (4)")));
    for (const bool includeHidden : { true, false }) {
        const QByteArray request = includeHidden ? "true" : "false";
        AnswerReceiverDouble asText(false);
        Germ textGerm(&asText);
        textGerm.setDatabase(QStringLiteral("Rows"), &book);
        textGerm.execute(Enums::RC_GetTree, request, QString(), 0);
        const QString text = asText.takeOnly().text;
        const QJsonObject tree = QJsonDocument::fromJson(text.toUtf8()).object();
        QStringList expected;
        // Splitting at the row separator gives back the rows as texts, so the comparison below is
        // between whole rows with all their cells.
        for (const QString& row : tree.value(QLatin1String("tree")).toString().split(QStringLiteral("||:")))
            expected << row;

        AnswerReceiverDouble asRows(false);
        asRows.isTakingRows = true;
        Germ rowsGerm(&asRows);
        rowsGerm.setDatabase(QStringLiteral("Rows"), &book);
        rowsGerm.execute(Enums::RC_GetTree, request, QString(), 0);
        QVERIFY2(asRows.answers.isEmpty(), "the tree came as a text as well");
        QCOMPARE(asRows.treeCodes, QList<int> { Enums::RC_GetTree });
        const TreeRows& rows = *asRows.treeAnswers.first();
        QStringList got;
        for (const TreeRecord& record : rows.records) {
            // Puts the record together again in the cell order of the text form. The hidden state
            // is a bool in the rows and 0 or 1 in the text.
            got << QStringList { QString::number(record.id), QString::number(record.parId),
                QString::number(record.sequence), record.value, record.del ? QStringLiteral("1") : QStringLiteral("0"),
                record.name, record.color }
                       .join(QStringLiteral("||,"));
        }
        QCOMPARE(got, expected);
        // Without the hidden ones three records remain: 1, 2 and 4. Record 4 lies under the hidden
        // record 3 and is still in the list, because the answer leaves out a record by its own
        // state alone.
        QCOMPARE(got.size(), includeHidden ? 4 : 3);
        QCOMPARE(rows.filterTypes, tree.value(QLatin1String("filterTypes")).toString());
        QCOMPARE(rows.bookmarks, tree.value(QLatin1String("bookmarks")).toString());
        // Record 4 is the bookmarked one, and this makes sure that the comparison above was not
        // between two empty texts.
        QCOMPARE(rows.bookmarks, QStringLiteral("4"));
        QCOMPARE(rows.answerText(), text);
    }
}

void TestGerm::ignoredCodes()
{
    // For these numbers the executor must keep silent, not answer with a failure: a client would
    // take an answer under an unknown code for something it had asked for.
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
    // One executor serves both clients, so the key and the number have to travel with each
    // request. The same record is switched twice: the first answer says 1, the second 0, which
    // also shows which answer belongs to which request.
    germ.execute(Enums::RC_HideRecord, QByteArray("1"), QStringLiteral("client-a"), 3);
    germ.execute(Enums::RC_HideRecord, QByteArray("1"), QStringLiteral("client-b"), 200);
    QCOMPARE(host.answers.size(), 2);
    QCOMPARE(host.answers.at(0).clientKey, QStringLiteral("client-a"));
    QCOMPARE(int(host.answers.at(0).clientPN), 3);
    QVERIFY(host.answers.at(0).text.contains(QLatin1String("\"del\":1")));
    QCOMPARE(host.answers.at(1).clientKey, QStringLiteral("client-b"));
    // 200 is above 127, so a number kept in a signed byte would come back negative.
    QCOMPARE(int(host.answers.at(1).clientPN), 200);
    QVERIFY(host.answers.at(1).text.contains(QLatin1String("\"del\":0")));

    // Without a database a request is still answered, as a failure.
    Germ closed(&host);
    // setDatabase was not called for this executor. The client still needs an answer, or it would
    // go on waiting for one.
    closed.execute(Enums::RC_Filter, QByteArray("{}"), QStringLiteral("client-c"), 1);
    QCOMPARE(host.answers.size(), 3);
    QVERIFY(host.answers.at(2).text.contains(QLatin1String("\"status\":1")));
}

void TestGerm::filesByPathOnlyInProcess()
{
    // The extension is in capitals and has to be stored as it is, yet still be recognised as a
    // picture's. The second file has no extension at all, which is stored as an empty text.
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
    // The third path names no file. The refusals below list it with the others, since they are
    // decided before the files are looked at.
    const QByteArray request = QJsonDocument(
        QJsonObject { { QStringLiteral("recId"), 2 },
            { QStringLiteral("array"), QJsonArray { picture, note, folder.file(QStringLiteral("missing")) } } })
                                   .toJson(QJsonDocument::Compact);
    const QString stored
        = QStringLiteral("SELECT fileName || ':' || fileExt || ':' || fileSize FROM files WHERE recId = 2 "
                         "UNION ALL SELECT 'thumb ' || fileName FROM thumbnails WHERE recId = 2");

    // On the host road a path would name a file on the host's machine and not on the client's. The
    // request is refused whole, with the names of the files but without their folders, and nothing
    // is stored.
    AnswerReceiverDouble host(true);
    bool answered = false;
    QString answer = run(&host, Enums::RC_AddFiles, request, &answered);
    QString mismatch = answerMismatch(
        R"({"type":20,"status":1,"recId":2,"error":"Files cannot be attached by path over the network","failedFiles":["Photo.PNG","note","missing"]})",
        answer);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QCOMPARE(TestBook::column(db, stored), QStringList());

    AnswerReceiverDouble local(false);
    // Files are stored only for a record of the book: rows for the next id would turn up in the next record.
    QByteArray forNextId = request;
    // Works on the compact text, which has no blank after the colon. With an indented request the
    // replacement would find nothing, and the case would add the files to record 2.
    forNextId.replace("\"recId\":2", "\"recId\":7");
    answer = run(&local, Enums::RC_AddFiles, forNextId, &answered);
    mismatch = answerMismatch(
        R"({"type":20,"status":1,"recId":7,"error":"Record not found","failedFiles":["Photo.PNG","note","missing"]})",
        answer);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QCOMPARE(TestBook::column(db, QStringLiteral("SELECT COUNT(*) FROM files WHERE recId = 7")),
        QStringList { QStringLiteral("0") });
    // The refusal of a malformed request has no recId but still an empty list of failed files.
    answer = run(&local, Enums::RC_AddFiles, QByteArray(R"({"recId":2,"array":"one.txt"})"), &answered);
    mismatch = answerMismatch(R"({"type":20,"status":1,"error":"Wrong request format","failedFiles":[]})", answer);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    // Without "array" there is nothing to add.
    answer = run(&local, Enums::RC_AddFiles, QByteArray(R"({"recId":2})"), &answered);
    mismatch = answerMismatch(R"({"type":20,"status":0,"recId":2,"failedFiles":[]})", answer);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));

    // Now the same request goes through. The path without a file is passed over and is not
    // reported as failed, so the answer lists no failure and the table holds two files.
    answer = run(&local, Enums::RC_AddFiles, request, &answered);
    mismatch = answerMismatch(R"({"type":20,"status":0,"recId":2,"failedFiles":[]})", answer);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    // "note::1" is a file with an empty extension and one byte. A thumbnail is made for the
    // picture when it is added, none for the note.
    QCOMPARE(TestBook::column(db, stored),
        QStringList({ QStringLiteral("Photo.PNG:PNG:%1").arg(pictureBytes.size()), QStringLiteral("note::1"),
            QStringLiteral("thumb Photo.PNG") }));
}

void TestGerm::addedFileReplacesTheOneOfItsName()
{
    const QString picture = folder.file(QStringLiteral("same.png"));
    const QByteArray request = QJsonDocument(
        QJsonObject { { QStringLiteral("recId"), 2 }, { QStringLiteral("array"), QJsonArray { picture } } })
                                   .toJson(QJsonDocument::Compact);
    // Gives the number of files and of thumbnails of this name as one text, "1:1" when the second
    // file has replaced the first in both tables.
    const QString rows = QStringLiteral("SELECT (SELECT COUNT(*) FROM files WHERE recId = 2 AND fileName = 'same.png') "
                                        "|| ':' || (SELECT COUNT(*) FROM thumbnails WHERE recId = 2 AND fileName = "
                                        "'same.png')");
    AnswerReceiverDouble local(false);
    bool answered = false;
    QByteArray thumbs[2];
    // The same path is added twice, first as a red and then as a blue picture of the same
    // dimensions, so that just the content can tell the two apart.
    for (int round = 0; round < 2; ++round) {
        QFile file(picture);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(TestImage::png(20, 20, round == 0 ? Qt::red : Qt::blue));
        file.close();
        const QString answer = run(&local, Enums::RC_AddFiles, request, &answered);
        const QString mismatch = answerMismatch(R"({"type":20,"status":0,"recId":2,"failedFiles":[]})", answer);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        // One file and one thumbnail of the name, both of the file added last.
        QCOMPARE(TestBook::column(db, rows), QStringList { QStringLiteral("1:1") });
        // The engine's hex() writes capitals, hence toUpper on the expected side.
        QCOMPARE(TestBook::column(db, QStringLiteral("SELECT hex(content) FROM files WHERE fileName = 'same.png'")),
            QStringList {
                QString::fromLatin1(TestImage::png(20, 20, round == 0 ? Qt::red : Qt::blue).toHex().toUpper()) });
        thumbs[round]
            = TestBook::column(db, QStringLiteral("SELECT hex(thumb) FROM thumbnails WHERE fileName = 'same.png'"))
                  .value(0)
                  .toLatin1();
    }
    // Adding a file again makes its thumbnail anew. An update of the content keeps the old one,
    // which thumbnailsAreMadeOnceAndKept checks; the two requests differ here.
    QVERIFY2(thumbs[0] != thumbs[1], "the replaced file's thumbnail is made anew");
}

void TestGerm::templateRoundTrip()
{
    // The blank before "tooltip" is there for a purpose: a template parsed and written again would
    // lose it. The comparison at the end can therefore show that the bytes sent are the bytes
    // kept.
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
    // The seq of the save's answer is what a client uses to delete the template later, so it must
    // be the number the list gives.
    QCOMPARE(last.value(QLatin1String("sequence")).toInt(), saved.value(QLatin1String("seq")).toInt());
    QCOMPARE(QByteArray::fromBase64(last.value(QLatin1String("value")).toString().toLatin1()), sent);
}

void TestGerm::thumbnailsAreMadeOnceAndKept()
{
    AnswerReceiverDouble local(false);
    bool answered = false;
    // The first request makes the thumbnail and stores it; the fixture has none. The second one,
    // after the update, has to be answered from the table.
    const QByteArray ask = R"({"recId":1,"files":[{"fileName":"pic.png"}]})";
    const QString first = run(&local, Enums::RC_GetThumbnails, ask, &answered);
    // A replaced file keeps its old thumbnail and time.
    run(&local, Enums::RC_UpdateFile,
        QByteArray(R"({"recId":1,"fileName":"pic.png","fileTime":1800000000,"fileContent64":")")
            + pngBytes(30, 30).toBase64() + QByteArray("\"}"),
        &answered);
    const QString second = run(&local, Enums::RC_GetThumbnails, ask, &answered);
    // The whole texts are equal, so neither the picture nor the time 1700000000 has followed the
    // update to 1800000000.
    QCOMPARE(second, first);
    QCOMPARE(
        TestBook::column(db, QStringLiteral("SELECT COUNT(*) FROM thumbnails")), QStringList { QStringLiteral("1") });
}

void TestGerm::deleteRemovesAttachmentFolders()
{
    // The receiver is told this folder, and the executor looks in it for a folder named after each
    // deleted record's id.
    const QString files = folder.file(BookFolder::filesFolder);
    // Folder 3 has another one inside, so removing it needs more than the removal of an empty
    // folder. Folder 2 belongs to a record that stays and shows that nothing beyond the branch is
    // touched.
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
    // The trace line is written when the receiver has tracing switched on, so it has to be set
    // before the request.
    AnswerReceiverDouble local(false);
    local.traceOn = true;
    bool answered = false;
    // prevSeq 0 asks for the first place, for which the three records at the top level are moved
    // down before or after the insert. As the insert fails, that must be undone, and the last
    // check finds them at 1, 2 and 3.
    const QString answer = run(&local, Enums::RC_AddRecord, QByteArray(R"({"parentId":0,"prevSeq":0})"), &answered);
    const QString mismatch = answerMismatch(R"({"type":5,"status":1,"error":"Data write error*"})", answer);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    // The receiver is told the short form, without the details that may follow it in the answer.
    QCOMPARE(local.errors, QStringList { QStringLiteral("Data write error") });
    QFile log(folder.file(QStringLiteral("Fixture.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("AddRecord "));
    // Nothing moved: the renumbering belongs to the failed request too.
    QCOMPARE(TestBook::column(db, QStringLiteral("SELECT sequence FROM tMain WHERE parId = 0 ORDER BY id")),
        QStringList({ QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3") }));
}

// What the book cannot hold in a row is refused before a byte of it is read, however large, and named with the
// reason: a file of 2 GiB or more used to read as nothing and be stored empty, one over the engine's limit was
// read whole first. The files lie sparse on the disk, so the test writes next to nothing.
void TestGerm::filesTheBookCannotHoldAreRefusedUnread()
{
    // The engine's usual limit for a row is 1,000,000,000 bytes, and a file has to leave some room
    // in it for the other columns. The range is kept wide, so the exact margin may change.
    const qint64 storable = FileContent::storableBytes(db);
    QVERIFY(storable > 900000000 && storable < 1000000000);
    const QString huge = folder.file(QStringLiteral("huge.iso"));
    const QString over = folder.file(QStringLiteral("over.bin"));
    const QString small = folder.file(QStringLiteral("small.txt"));
    // 2 GiB is 2147483648, one more than a 32-bit signed integer holds, so a size cut to int would
    // turn negative. The second file is a single byte over the limit. Setting the size without
    // writing leaves the files sparse.
    for (const auto& [path, size] : { std::pair { huge, qint64(2) << 30 }, std::pair { over, storable + 1 } }) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(size));
    }
    QVERIFY(writeFile(small, "fits"));
    // The small file comes last, so it is stored only if the two refusals before it do not end the
    // whole request.
    const QByteArray request = jsonRequest(
        { { QStringLiteral("recId"), 2 }, { QStringLiteral("array"), QJsonArray { huge, over, small } } });
    AnswerReceiverDouble local(false);
    bool answered = false;
    QString answer;
    {
        // Far less than either file: reading one whole fails here instead of taking the memory.
        const AddressSpaceBound bound(256 * 1024 * 1024);
        // Without the bound in force the request could read the files whole and still pass, so the
        // case must not go on then.
        QVERIFY(bound.isActive());
        answer = run(&local, Enums::RC_AddFiles, request, &answered);
    }
    // The division rounds down: a limit of 999,990,000 bytes is given as 999 MB.
    const QString reason = QStringLiteral("larger than %1 MB, the most a book can store").arg(storable / 1000000);
    // Both files are refused for the same reason, and the reasons stand in the order of the names.
    // arg() fills both "%1" with the one text.
    const QString mismatch = answerMismatch(QStringLiteral(R"({"type":20,"status":0,"recId":2,)"
                                                           R"("failedFiles":["huge.iso","over.bin"],)"
                                                           R"("failedReasons":["%1","%1"]})")
                                                .arg(reason),
        answer);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QCOMPARE(
        TestBook::column(db,
            QStringLiteral("SELECT fileName || ':' || fileSize || ':' || length(content) FROM files WHERE recId = 2")),
        QStringList { QStringLiteral("small.txt:4:4") });

    // The limit is the engine's, whatever it has been set to.
    QVERIFY(sqlite3_limit(RowReader::engineOf(db), SQLITE_LIMIT_LENGTH, 1024 * 1024) > 0);
    // The limit has just been lowered to 1 MiB, so 2 MiB of real content are now too much, though
    // far below the engine's own limit. The lowered limit belongs to this connection and goes with
    // it in cleanup.
    QVERIFY(writeFile(over, randomBytes(2 * 1024 * 1024, 3)));
    answer = run(&local, Enums::RC_AddFiles,
        jsonRequest({ { QStringLiteral("recId"), 2 }, { QStringLiteral("array"), QJsonArray { over } } }), &answered);
    QVERIFY2(answer.contains(QLatin1String(R"("failedFiles":["over.bin"])")), qPrintable(answer));
    // The one file is small.txt from the first request; nothing of the second has been stored.
    QCOMPARE(TestBook::column(db, QStringLiteral("SELECT COUNT(*) FROM files WHERE recId = 2")),
        QStringList { QStringLiteral("1") });
}

// A file of exactly the largest size a row holds is stored whole, and one byte more is refused; under a length
// limit of 1 MiB, which the engine takes as it takes its own.
void TestGerm::fileOfTheLargestStorableSizeIsStoredWhole()
{
    constexpr int engineLimit = 1024 * 1024;
    // sqlite3_limit returns the limit that held before, so a value above 0 shows that the call
    // reached the engine of this connection.
    QVERIFY(sqlite3_limit(RowReader::engineOf(db), SQLITE_LIMIT_LENGTH, engineLimit) > 0);
    const qint64 most = FileContent::storableBytes(db);
    // The size allowed has to follow the lowered limit and stay below it, as the other columns
    // need room. More than half of it keeps the check from passing with a needlessly small value.
    QVERIFY2(most > engineLimit / 2 && most < engineLimit, qPrintable(QString::number(most)));
    const QByteArray largest = randomBytes(int(most), 4);
    QVERIFY(writeFile(folder.file(QStringLiteral("largest.bin")), largest));
    // One byte more than allowed. Together with the file above it pins the limit from both sides:
    // a wrong comparison by one would store both or neither.
    QVERIFY(writeFile(folder.file(QStringLiteral("onemore.bin")), randomBytes(int(most) + 1, 5)));
    AnswerReceiverDouble local(false);
    bool answered = false;
    const QString answer = run(&local, Enums::RC_AddFiles,
        jsonRequest({ { QStringLiteral("recId"), 2 },
            { QStringLiteral("array"),
                QJsonArray {
                    folder.file(QStringLiteral("largest.bin")), folder.file(QStringLiteral("onemore.bin")) } } }),
        &answered);
    const QJsonObject added = QJsonDocument::fromJson(answer.toUtf8()).object();
    QCOMPARE(added.value(QLatin1String("failedFiles")).toArray(), QJsonArray { QStringLiteral("onemore.bin") });
    QSqlQuery stored(db);
    QVERIFY(stored.exec(QStringLiteral("SELECT fileSize, content FROM files WHERE recId = 2")));
    // The stored size and content are both compared, because a content cut short could still stand
    // beside the right size. The last check makes sure that the refused file left no row.
    QVERIFY(stored.next());
    QCOMPARE(stored.value(0).toLongLong(), most);
    QVERIFY2(stored.value(1).toByteArray() == largest, "the stored content is not the file's");
    QVERIFY(!stored.next());
}

// In this process a file's content goes into the file the asker names and comes back from it piece by piece,
// never through an answer; a network client gets the answer it always got, Base64 in the JSON text, or a
// refusal when that would be more than it reads. Paths are for this process only.
void TestGerm::fileContentTravelsInPieces()
{
    // A few pieces and a part of one, so that the pieces join up in the file and in the Base64 text alike.
    const QByteArray content = randomBytes(FileContent::pieceBytes * 2 + 1001, 1);
    const QString source = folder.file(QStringLiteral("big.bin"));
    QVERIFY(writeFile(source, content));
    // Both receivers work on the same book: what is stored in process can be read on the host
    // road, and the other way round.
    AnswerReceiverDouble local(false);
    AnswerReceiverDouble host(true);
    bool answered = false;
    QString answer = run(&local, Enums::RC_AddFiles,
        jsonRequest({ { QStringLiteral("recId"), 2 }, { QStringLiteral("array"), QJsonArray { source } } }), &answered);
    QVERIFY2(
        answerMismatch(R"({"type":20,"status":0,"recId":2,"failedFiles":[]})", answer).isEmpty(), qPrintable(answer));

    const QString copy = folder.file(QStringLiteral("2_big.bin"));
    // copyPath asks for the content to be written to that path. Without it the content comes in
    // the answer, which is how the network client asks further down.
    const QByteArray toCopy = jsonRequest({ { QStringLiteral("recId"), 2 }, { QStringLiteral("fileName"), "big.bin" },
        { QStringLiteral("copyPath"), copy } });
    // The refusal returns the path it was given and no content. The check after it makes sure that
    // the file was not written either.
    answer = run(&host, Enums::RC_GetFile, toCopy, &answered);
    QString mismatch = answerMismatch(QStringLiteral(R"({"type":21,"status":1,"recId":2,"copyPath":"%1",)"
                                                     R"("error":"Files cannot be reached by path over the network"})")
                                          .arg(copy),
        answer);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QVERIFY2(!QFileInfo::exists(copy), "a network client wrote a file of the host");

    answer = run(&local, Enums::RC_GetFile, toCopy, &answered);
    mismatch = answerMismatch(QStringLiteral(R"({"type":21,"status":0,"recId":2,"copyPath":"%1"})").arg(copy), answer);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QVERIFY(readFile(copy) == content);
    // The copy may be read and written by its owner alone. Qt reports the owner's rights a second
    // time as those of the current user, so these are masked out before the comparison.
    QCOMPARE(QFile::permissions(copy) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    const QByteArray ask = R"({"recId":2,"fileName":"big.bin"})";
    const QJsonObject sent = QJsonDocument::fromJson(run(&host, Enums::RC_GetFile, ask, &answered).toUtf8()).object();
    // The network answer has exactly these four keys: no path, and no error beside a content.
    QCOMPARE(sent.keys(), (QStringList { "fileContent64", "recId", "status", "type" }));
    QCOMPARE(sent.value(QLatin1String("status")).toInt(-1), 0);
    QVERIFY(QByteArray::fromBase64(sent.value(QLatin1String("fileContent64")).toString().toLatin1()) == content);
    // One byte short of the answer's length is too little: nothing is made of it.
    host.maxBytes = QJsonDocument(sent).toJson(QJsonDocument::Compact).size() - 1;
    // maxBytes is now one byte less than the whole answer, not than the file, because Base64 and
    // the keys around it count as well. The refusal keeps "fileContent64" as an empty text, so a
    // client finds the key it expects.
    answer = run(&host, Enums::RC_GetFile, ask, &answered);
    mismatch = answerMismatch(R"({"type":21,"status":1,"recId":2,"fileContent64":"",)"
                              R"("error":"The file is too large to be sent over the network"})",
        answer);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));

    // The copy saved: the book reads it back itself, also over its larger old content.
    const QByteArray edited = randomBytes(FileContent::pieceBytes + 5, 2);
    // The copy is overwritten with a shorter content, as an editor would do. What the book held
    // before was larger, so leftovers of the old content would show at its end.
    QVERIFY(writeFile(copy, edited));
    const QByteArray update = jsonRequest({ { QStringLiteral("recId"), 2 }, { QStringLiteral("fileName"), "big.bin" },
        { QStringLiteral("fileTime"), 1800000000 }, { QStringLiteral("copyPath"), copy } });
    // The network client may not have the host read a file by path either; the refusal comes
    // before the same request is carried out in process.
    answer = run(&host, Enums::RC_UpdateFile, update, &answered);
    QVERIFY2(answer.contains(QLatin1String("Files cannot be reached by path over the network")), qPrintable(answer));
    answer = run(&local, Enums::RC_UpdateFile, update, &answered);
    QVERIFY2(answerMismatch(QStringLiteral(R"({"type":22,"status":0,"recId":2,"copyPath":"%1"})").arg(copy), answer)
                 .isEmpty(),
        qPrintable(answer));
    // The time is the one from the request and the size that of the new content, not of the one it
    // replaced.
    QCOMPARE(TestBook::column(db, QStringLiteral("SELECT fileTime || ':' || fileSize FROM files WHERE recId = 2")),
        QStringList { QStringLiteral("1800000000:%1").arg(edited.size()) });
    // The copy is removed before it is asked for again. What is read back then comes from the book
    // and not from the file written above.
    QVERIFY(QFile::remove(copy));
    answer = run(&local, Enums::RC_GetFile, toCopy, &answered);
    QVERIFY(readFile(copy) == edited);
}

// A file of no bytes is stored, read and copied as an empty file: stored as NULL it used to break the export
// of its branch. A NULL that an older version stored reads as an empty file too.
void TestGerm::emptyFileIsAnEmptyBlob()
{
    const QString empty = folder.file(QStringLiteral("empty.txt"));
    QVERIFY(writeFile(empty, QByteArray()));
    AnswerReceiverDouble local(false);
    AnswerReceiverDouble host(true);
    bool answered = false;
    run(&local, Enums::RC_AddFiles,
        jsonRequest({ { QStringLiteral("recId"), 2 }, { QStringLiteral("array"), QJsonArray { empty } } }), &answered);
    // typeof tells an empty blob from NULL. For NULL, length() and with it the whole joined text
    // would be NULL and not "empty.txt:blob:0".
    const QString stored = QStringLiteral(
        "SELECT fileName || ':' || typeof(content) || ':' || length(content) FROM files WHERE recId = 2");
    QCOMPARE(TestBook::column(db, stored), QStringList { QStringLiteral("empty.txt:blob:0") });
    // The empty content now comes as an empty Base64 text over the network. It is a valid value
    // and must be stored as an empty blob as well, not be refused or turned into NULL.
    run(&host, Enums::RC_UpdateFile, R"({"recId":2,"fileName":"empty.txt","fileTime":5,"fileContent64":""})",
        &answered);
    QCOMPARE(TestBook::column(db, stored), QStringList { QStringLiteral("empty.txt:blob:0") });

    QSqlQuery query(db);
    QVERIFY(query.exec(QStringLiteral("UPDATE files SET content = NULL WHERE recId = 2")));
    const QString copy = folder.file(QStringLiteral("2_empty.txt"));
    // The target already has a content. Reading an empty file has to clear it; leaving the file
    // alone because there is nothing to write would show the old text as the book's.
    QVERIFY(writeFile(copy, "left from before"));
    const QString answer = run(&local, Enums::RC_GetFile,
        jsonRequest({ { QStringLiteral("recId"), 2 }, { QStringLiteral("fileName"), "empty.txt" },
            { QStringLiteral("copyPath"), copy } }),
        &answered);
    QVERIFY2(answer.contains(QLatin1String(R"("status":0)")), qPrintable(answer));
    // readFile gives a marker for a missing file, so an empty result means that the copy is there
    // and has no bytes.
    QCOMPARE(readFile(copy), QByteArray());
    QVERIFY2(answerMismatch(R"({"type":21,"status":0,"recId":2,"fileContent64":""})",
                 run(&host, Enums::RC_GetFile, R"({"recId":2,"fileName":"empty.txt"})", &answered))
                 .isEmpty(),
        "the host's answer of a NULL content");
}

// The test runs under a QCoreApplication, which is enough as QImage needs no window system. The
// include after it brings in the code moc makes for the class, which is needed because a class
// with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestGerm)
#include "testGerm.moc"
