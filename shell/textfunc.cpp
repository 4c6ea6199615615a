/*
 * Puts dates and counted units into words, in Russian or English. The constructor fills a month
 * table per language once, and the other methods reduce their language argument to one of two
 * codes before looking anything up. Russian words come from the Translator singleton, so it has to
 * exist before a TextFunc is built: the month names are not fetched again later. Without it,
 * English words stand in.
 */
#include "textfunc.h"
#include "translator.h"

#include <QDate>

namespace {
constexpr int textMonths = 12;
const char* const textMonthKeys[textMonths] = { "JanuaryG", "FebruaryG", "MarchG", "AprilG", "MayG", "JuneG", "JulyG",
    "AugustG", "SeptemberG", "OctoberG", "NovemberG", "DecemberG" };
const char* const textEnglishMonths[textMonths] = { "January", "February", "March", "April", "May", "June", "July",
    "August", "September", "October", "November", "December" };
const char textRussian[] = "ru";
const char textEnglish[] = "en";
const char textDatePattern[] = "%1 %2, %3.";

// Per unit, in the order of TextFunc::Unit: the key of its Russian forms and its English singular and plural.
struct TextUnitWords
{
    const char* key;
    const char* one;
    const char* many;
};
// Indexed directly by Unit, so a new unit needs its row at the same position.
const TextUnitWords textUnits[] = { { "years", "year", "years" }, { "months", "month", "months" },
    { "days", "day", "days" }, { "hours", "hour", "hours" }, { "minutes", "minute", "minutes" },
    { "minutesN", "minute", "minutes" }, { "bytes", "byte", "bytes" } };

// The suffix of the Russian word-table key that agrees with the count, by its last two digits: 1, 21 and 101
// take "1", 2 to 4 and 22 to 24 "234", the rest (11 to 14 among them) "5"; none at all takes "0".
const char* textRussianForm(int count)
{
    // The remainder is taken before the sign is flipped, so even the lowest int cannot overflow.
    const int n = count < 0 ? -(count % 100) : count % 100;
    // Tests the whole count, not n: 100 also leaves n at 0 but must take "5".
    if (count == 0)
        return "0";
    // Must precede the last-digit tests, or 11 would take "1" and 12 "234".
    if (n >= 11 && n <= 14)
        return "5";
    if (n % 10 == 1)
        return "1";
    if (n % 10 >= 2 && n % 10 <= 4)
        return "234";
    return "5";
}
} // namespace

TextFunc::TextFunc()
{
    const Translator* translator = Translator::instance();
    QStringList languages = translator ? translator->languages : QStringList();
    if (languages.isEmpty())
        languages = QStringList { QLatin1String(textEnglish), QLatin1String(textRussian) };
    for (const QString& code : qAsConst(languages)) {
        QStringList names;
        for (int m = 0; m < textMonths; ++m) {
            if (code == QLatin1String(textRussian) && translator)
                names.append(translator->translate(QLatin1String(textMonthKeys[m]), code));
            else
                names.append(QLatin1String(textEnglishMonths[m]));
        }
        // Stored under the code as listed, while lookups use lower-case "ru" or "en"; a code in
        // another case would not be found.
        monthsGenitive.insert(code, names);
    }
}

QString TextFunc::languageCode(const QString& lang) const
{
    QString code = lang.toLower();
    if (code.isEmpty()) {
        const Translator* translator = Translator::instance();
        code = translator ? translator->currentLanguage.toLower() : QString();
    }
    // Anything but Russian becomes English, so "de" gives "en", as does an empty language with no
    // translator.
    return code == QLatin1String(textRussian) ? code : QString::fromLatin1(textEnglish);
}

QString TextFunc::monthName(const QString& lang, int month) const
{
    if (month < 1 || month > textMonths)
        return QString();
    const QStringList names = monthsGenitive.value(languageCode(lang));
    return month <= names.size() ? names.at(month - 1) : QString();
}

QString TextFunc::dateInWords(const QString& lang, const QString& dateText, const QString& format) const
{
    const QDate date = QDate::fromString(dateText, format);
    if (!date.isValid())
        return QString();
    const QString code = languageCode(lang);
    const Translator* translator = Translator::instance();
    const QString pattern = translator ? translator->translate(QLatin1String(textDatePattern), code)
                                       : QString::fromLatin1(textDatePattern);
    // One arg call fills all three places, so a translated pattern may reorder them. Untranslated,
    // 5 March 2024 gives "March 5, 2024."
    return pattern.arg(monthName(code, date.month()), QString::number(date.day()), QString::number(date.year()));
}

QString TextFunc::unitWord(const QString& lang, Unit unit, int count) const
{
    const TextUnitWords& words = textUnits[unit];
    const QString code = languageCode(lang);
    const Translator* translator = Translator::instance();
    // For example, 22 days looks up "days234".
    if (code == QLatin1String(textRussian) && translator)
        return translator->translate(QLatin1String(words.key) + QLatin1String(textRussianForm(count)), code);
    return QLatin1String(count == 1 || count == -1 ? words.one : words.many);
}
