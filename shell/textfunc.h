#pragma once
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

// Month names in the genitive (the form after a day number, "15 мая") per interface language, the date in
// words of the about box, and the words of units that agree with a count. Any language but Russian uses the
// English words, as the Translator does.
class TextFunc : public QObject
{
public:
    // Minutes is the form that follows "за" or "через" ("за 1 минуту"), MinutesNominative the form that names an
    // amount by itself ("1 минута"); the other units read alike in both places. Bytes names a file's size.
    enum Unit { Years, Months, Days, Hours, Minutes, MinutesNominative, Bytes };

    TextFunc();

    // The genitive name of month 1 to 12; empty for any other number. An empty code means the Translator's
    // current language.
    QString monthName(const QString& lang, int month) const;
    // dateText read with the QDate format, written as day, month name and year in the language's order;
    // empty when dateText does not parse.
    QString dateInWords(const QString& lang, const QString& dateText, const QString& format) const;
    // The unit's word in the form that follows the count: 1 минуту, 2 минуты, 5 минут, 21 минуту; 1 minute,
    // 2 minutes. Russian takes it from the word table's plural forms (the unit's key with 0, 1, 234 or 5).
    QString unitWord(const QString& lang, Unit unit, int count) const;

    QHash<QString, QStringList> monthsGenitive;

private:
    QString languageCode(const QString& lang) const;
};
