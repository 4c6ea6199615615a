/*
 * Builds each answer twice, once from a QString and once from the same text as UTF-8, and holds
 * both to one set of expectations. The data function supplies a text with two flags, and Qt Test
 * runs the check once for each row, so a new case needs a row and no code. The expected object
 * comes from Qt's own JSON parser.
 */
#include "bookstore/bookanswer.h"
#include "bookstore/enums.h"
#include <QJsonDocument>
#include <QtTest>

// An answer reads the same whether it came as the in-process executor's text or as the network's UTF-8: the
// same object, the same text and bytes, and nothing taken for an object that is none.
class testBookAnswer : public QObject
{
    Q_OBJECT

private slots:
    void readsTheSameFromTextAndFromUtf8_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isObject");
        QTest::addColumn<bool>("hasError");
        QTest::newRow("compact object") << R"({"type":5,"status":0,"recId":4})" << true << false;
        QTest::newRow("indented object") << "{\n    \"type\": 14,\n    \"error\": \"disk\"\n}\n" << true << true;
        // The key counts, not its value: a JSON null is still an error that is present.
        QTest::newRow("null error is present") << R"({"type":7,"error":null})" << true << true;
        QTest::newRow("non-ASCII text") << QStringLiteral(u"{\"keyText\":\"Запись ✓\"}") << true << false;
        // The key lies one level down, inside the array's element, where it must not be found.
        QTest::newRow("array") << R"([{"error":"x"}])" << false << false;
        QTest::newRow("record rows") << "1||,01||,1Name||,2value||:" << false << false;
        QTest::newRow("deleted field number") << "-1" << false << false;
        QTest::newRow("broken object") << R"({"error":)" << false << false;
        QTest::newRow("empty") << QString() << false << false;
    }

    void readsTheSameFromTextAndFromUtf8()
    {
        QFETCH(QString, text);
        QFETCH(bool, isObject);
        QFETCH(bool, hasError);
        const BookAnswer fromText(Enums::RC_GetRecord, text);
        const BookAnswer fromUtf8(Enums::RC_GetRecord, text.toUtf8());
        for (const BookAnswer* answer : { &fromText, &fromUtf8 }) {
            QCOMPARE(answer->code(), int(Enums::RC_GetRecord));
            QCOMPARE(answer->text(), text);
            QCOMPARE(answer->utf8(), text.toUtf8());
            QCOMPARE(answer->isObject(), isObject);
            QCOMPARE(answer->has("error"), hasError);
            // For text that does not parse, fromJson() gives a null document and object() an empty
            // object, so such answers must be empty too.
            QCOMPARE(answer->object(), QJsonDocument::fromJson(text.toUtf8()).object());
        }
    }
};

QTEST_GUILESS_MAIN(testBookAnswer)
#include "testBookAnswer.moc"
