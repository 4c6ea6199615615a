/*
 * Checks the words made for dates and counts: month names, dates written out and the noun after a
 * number, in Russian and English. One Translator lives for the whole run; TextFunc objects are
 * made fresh in each case, are handed no translator and still have to follow the one alive. A
 * current language set by one case stays for the next, so a case that passes an empty code sets it
 * first.
 */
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
        // The language asked for wins over the current one, in upper or lower case; the code ua
        // gives English even under Russian, and an empty code means the current language. Months
        // run from 1 to 12, and 0 or 13 yields an empty name, not a failure.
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
        // A lookup without an entry gives back its key. A name ending in a Latin G is taken for
        // such a key, so a missing month shows here and not as an odd word in a date.
        for (const QString& name : names)
            QVERIFY2(!name.isEmpty() && !name.endsWith(QLatin1Char('G')), qPrintable(name));
    }

    void dateInWords_data()
    {
        // The text is read by the given format and written in the order of the language, month
        // first in English and day first in Russian, with leading zeros gone: 03 becomes 3. A text
        // that doesn't fit the format, or a day its month lacks such as 31 February, gives an
        // empty string.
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

    // Each unit's word after a count: the Russian forms from the word table, 1 and 21 alike, the teens as 5.
    void unitWord_data()
    {
        QTest::addColumn<QString>("lang");
        // The unit travels as an int, a type QtTest columns take without registration, and is cast
        // back to TextFunc::Unit in unitWord.
        QTest::addColumn<int>("unit");
        QTest::addColumn<QList<int>>("counts");
        QTest::addColumn<QStringList>("expected");
        // Russian goes by the last two digits: 11 to 14 take the form of 5; otherwise a last 1
        // takes the first form, 2 to 4 the second and the rest the third. So 101 ends in 01 and
        // gives год, 111 ends in 11 and gives лет, 22 gives года. The counts sit on both sides of
        // these borders.
        const QList<int> counts { 0, 1, 2, 4, 5, 11, 12, 14, 21, 22, 25, 101, 111 };
        QTest::newRow("ru years") << "ru" << int(TextFunc::Years) << counts
                                  << QStringList { "лет", "год", "года", "года", "лет", "лет", "лет", "лет", "год",
                                         "года", "лет", "год", "лет" };
        QTest::newRow("ru months") << "ru" << int(TextFunc::Months) << QList<int> { 1, 3, 15, 31 }
                                   << QStringList { "месяц", "месяца", "месяцев", "месяц" };
        QTest::newRow("ru days") << "ru" << int(TextFunc::Days) << QList<int> { 0, 1, 13, 23 }
                                 << QStringList { "дней", "день", "дней", "дня" };
        QTest::newRow("ru hours") << "ru" << int(TextFunc::Hours) << counts
                                  << QStringList { "часов", "час", "часа", "часа", "часов", "часов", "часов", "часов",
                                         "час", "часа", "часов", "час", "часов" };
        QTest::newRow("ru minutes") << "ru" << int(TextFunc::Minutes) << counts
                                    << QStringList { "минут", "минуту", "минуты", "минуты", "минут", "минут", "минут",
                                           "минут", "минуту", "минуты", "минут", "минуту", "минут" };
        // Minutes have two sets of words: after 1 and 21 the amount reads минута where the other
        // unit reads минуту; the remaining forms are the same.
        QTest::newRow("ru minutes as an amount")
            << "ru" << int(TextFunc::MinutesNominative) << QList<int> { 0, 1, 2, 5, 11, 21, 22 }
            << QStringList { "минут", "минута", "минуты", "минут", "минут", "минута", "минуты" };
        // For bytes the forms of 1 and 5 coincide, so only a last 2 to 4 stands out: 1023 ends in
        // 23 and gives байта.
        QTest::newRow("ru bytes") << "ru" << int(TextFunc::Bytes) << QList<int> { 0, 1, 2, 5, 11, 21, 23, 1023 }
                                  << QStringList { "байт", "байт", "байта", "байт", "байт", "байт", "байта", "байта" };
        QTest::newRow("RU upper case") << "RU" << int(TextFunc::Hours) << QList<int> { 3 } << QStringList { "часа" };
        // English keeps the singular for 1 alone: 0 and 21 take the plural, unlike 21 in Russian.
        QTest::newRow("en minutes") << "en" << int(TextFunc::Minutes) << QList<int> { 0, 1, 2, 21 }
                                    << QStringList { "minutes", "minute", "minutes", "minutes" };
        QTest::newRow("en minutes as an amount")
            << "en" << int(TextFunc::MinutesNominative) << QList<int> { 1, 2 } << QStringList { "minute", "minutes" };
        QTest::newRow("en bytes") << "en" << int(TextFunc::Bytes) << QList<int> { 1, 13 }
                                  << QStringList { "byte", "bytes" };
        QTest::newRow("ua years") << "ua" << int(TextFunc::Years) << QList<int> { 1, 5 }
                                  << QStringList { "year", "years" };
        QTest::newRow("en months") << "en" << int(TextFunc::Months) << QList<int> { 1, 11 }
                                   << QStringList { "month", "months" };
        QTest::newRow("en hours") << "en" << int(TextFunc::Hours) << QList<int> { 1, 24 }
                                  << QStringList { "hour", "hours" };
        QTest::newRow("en days") << "en" << int(TextFunc::Days) << QList<int> { 1, 31 }
                                 << QStringList { "day", "days" };
    }
    void unitWord()
    {
        QFETCH(QString, lang);
        QFETCH(int, unit);
        QFETCH(QList<int>, counts);
        QFETCH(QStringList, expected);
        TextFunc words;
        QStringList shown;
        for (int count : counts)
            shown << words.unitWord(lang, TextFunc::Unit(unit), count);
        QCOMPARE(shown, expected);
    }

    void unitWordFollowsTheCurrentLanguage()
    {
        // The same TextFunc answers in both languages, so the current language has to be read at
        // each call and not kept from its construction.
        TextFunc words;
        translator->currentLanguage = QStringLiteral("ru");
        QCOMPARE(words.unitWord(QString(), TextFunc::Minutes, 2), QString::fromUtf8("минуты"));
        translator->currentLanguage = QStringLiteral("en");
        QCOMPARE(words.unitWord(QString(), TextFunc::Minutes, 2), QStringLiteral("minutes"));
    }

private:
    // Made in initTestCase and deleted in cleanupTestCase, so it outlives the TextFunc objects of
    // the cases between.
    Translator* translator = nullptr;
};

QTEST_GUILESS_MAIN(TestTextFunc)
#include "testTextFunc.moc"
