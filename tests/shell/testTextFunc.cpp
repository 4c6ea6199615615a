#include "shell/textfunc.h"
#include "shell/translator.h"

#include <QtTest>

class TestTextFunc : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        translator = new Translator(QStringLiteral("en"));
        translator->load();
    }
    void cleanupTestCase() { delete translator; }

    void monthName_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("current");
        QTest::addColumn<int>("month");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ru december") << "ru"
                                     << "en" << 12 << QString::fromUtf8("декабря");
        QTest::newRow("ru january") << "ru"
                                    << "en" << 1 << QString::fromUtf8("января");
        QTest::newRow("RU upper case") << "RU"
                                       << "en" << 5 << QString::fromUtf8("мая");
        QTest::newRow("en may") << "en"
                                << "ru" << 5 << "May";
        QTest::newRow("ua falls back to English") << "ua"
                                                  << "ru" << 3 << "March";
        QTest::newRow("empty under English") << ""
                                             << "en" << 3 << "March";
        QTest::newRow("empty under Russian") << ""
                                             << "ru" << 3 << QString::fromUtf8("марта");
        QTest::newRow("month 0 en") << "en"
                                    << "en" << 0 << "";
        QTest::newRow("month 13 ru") << "ru"
                                     << "en" << 13 << "";
        QTest::newRow("month 0 ru") << "ru"
                                    << "ru" << 0 << "";
    }
    void monthName()
    {
        QFETCH(QString, lang);
        QFETCH(QString, current);
        QFETCH(int, month);
        QFETCH(QString, expected);
        translator->currentLanguage = current;
        TextFunc words;
        QCOMPARE(words.monthName(lang, month), expected);
    }

    void everyRussianMonthIsTranslated()
    {
        TextFunc words;
        const QStringList names = words.monthsGenitive.value(QStringLiteral("ru"));
        QCOMPARE(names.size(), 12);
        for (const QString& name : names)
            QVERIFY2(!name.isEmpty() && !name.endsWith(QLatin1Char('G')), qPrintable(name));
    }

    void dateInWords_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en") << "en"
                            << "15.05.2020"
                            << "dd.MM.yyyy"
                            << "May 15, 2020.";
        QTest::newRow("ru") << "ru"
                            << "15.05.2020"
                            << "dd.MM.yyyy" << QString::fromUtf8("15 мая 2020 г.");
        QTest::newRow("no leading zeros") << "en"
                                          << "2021-01-03"
                                          << "yyyy-MM-dd"
                                          << "January 3, 2021.";
        QTest::newRow("wrong format") << "en"
                                      << "15/05/2020"
                                      << "dd.MM.yyyy"
                                      << "";
        QTest::newRow("no such day") << "ru"
                                     << "31.02.2020"
                                     << "dd.MM.yyyy"
                                     << "";
    }
    void dateInWords()
    {
        QFETCH(QString, lang);
        QFETCH(QString, text);
        QFETCH(QString, format);
        QFETCH(QString, expected);
        TextFunc words;
        QCOMPARE(words.dateInWords(lang, text, format), expected);
    }

private:
    Translator* translator = nullptr;
};

QTEST_GUILESS_MAIN(TestTextFunc)
#include "testTextFunc.moc"
