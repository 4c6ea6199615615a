/*
 * Checks the shell's text helpers: language names, dotted addresses, Base64 of UTF-8 and field
 * type names. The field type tests load a Translator first, because fieldTypeName takes no
 * language argument; the other tests need no set-up.
 */
#include "shell/displaytexts.h"
#include "shell/translator.h"

#include <QtTest>

class TestDisplayTexts : public QObject
{
    Q_OBJECT

private slots:
    void languageNames()
    {
        QCOMPARE(languageDisplayName(QLocale::English), QStringLiteral("English"));
        QCOMPARE(languageDisplayName(QLocale::Russian), QString::fromUtf8("Русский"));
        QCOMPARE(languageDisplayName(QLocale::Ukrainian), QString::fromUtf8("Українська"));
    }

    void dottedQuadIsUnsigned()
    {
        QCOMPARE(dottedQuad(192, 168, 0, 255), QStringLiteral("192.168.0.255"));
        // quint8(-1) wraps to 255, so a byte that began as a negative number must still print as
        // 255.
        QCOMPARE(dottedQuad(quint8(-1), 0, 0, 1), QStringLiteral("255.0.0.1"));
    }

    void base64OfUtf8()
    {
        QCOMPARE(base64Text(QStringLiteral("abc")), QStringLiteral("YWJj"));
        QCOMPARE(base64Text(QString()), QString());
        // "я" is two bytes in UTF-8, D1 8F, one short of a Base64 group of three, hence the single
        // "=".
        QCOMPARE(base64Text(QString::fromUtf8("я")), QStringLiteral("0Y8="));
    }

    void fieldTypeNames_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en string") << "en" << 1 << "String";
        QTest::newRow("en event") << "en" << 8 << "Event";
        QTest::newRow("en file") << "en" << 7 << "File";
        QTest::newRow("ru number") << "ru" << 3 << QString::fromUtf8("Число");
        // Numbers without a name, 0 here and 9 below, must give "?" in both languages.
        QTest::newRow("en 0") << "en" << 0 << "?";
        QTest::newRow("ru 9") << "ru" << 9 << "?";
    }
    void fieldTypeNames()
    {
        QFETCH(QString, lang);
        QFETCH(int, type);
        QFETCH(QString, expected);
        Translator translator(lang);
        translator.load();
        QCOMPARE(fieldTypeName(type), expected);
    }

    void russianFileTypeIsTranslated()
    {
        Translator translator(QStringLiteral("ru"));
        translator.load();
        // Only a difference from the English name is required, so the Russian wording may change
        // freely.
        QVERIFY(fieldTypeName(7) != QLatin1String("File"));
        QVERIFY(fieldTypeName(6) != QLatin1String("Tags"));
    }
};

QTEST_GUILESS_MAIN(TestDisplayTexts)
#include "testDisplayTexts.moc"
