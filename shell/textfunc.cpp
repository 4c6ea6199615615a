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
    return pattern.arg(monthName(code, date.month()), QString::number(date.day()), QString::number(date.year()));
}
