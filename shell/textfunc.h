#pragma once
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

// Month names in the genitive (the form after a day number, "15 мая") per interface language, and the date
// in words of the about box. Any language but Russian uses the English names, as the Translator does.
class TextFunc : public QObject
{
public:
    TextFunc();

    // The genitive name of month 1 to 12; empty for any other number. An empty code means the Translator's
    // current language.
    QString monthName(const QString& lang, int month) const;
    // dateText read with the QDate format, written as day, month name and year in the language's order;
    // empty when dateText does not parse.
    QString dateInWords(const QString& lang, const QString& dateText, const QString& format) const;

    QHash<QString, QStringList> monthsGenitive;

private:
    QString languageCode(const QString& lang) const;
};
