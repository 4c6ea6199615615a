/*
 * Turns English source texts into the interface language through two hash tables read from the
 * program's resources. The constructor hands TextLookup two free functions that find the live
 * Translator through its singleton, so code below the shell can translate without knowing this
 * class; the destructor takes them back. load() has to run before texts are shown, for until then
 * every lookup returns its source text.
 */
#include "translator.h"
#include "storage/textlookup.h"
#include <QFile>
#include <QTextStream>

namespace {
const QString translatorTablePath = QStringLiteral(":/lang/lang/%1.lng");
const QString translatorRussian = QStringLiteral("ru");
const QString translatorEnglish = QStringLiteral("en");
const QChar translatorSeparator = QLatin1Char('|');
constexpr int translatorEntryParts = 2;

QString translatorLookup(const QString& source)
{
    const Translator* translator = Translator::instance();
    return translator ? translator->tr(source) : source;
}

QString translatorLanguage()
{
    const Translator* translator = Translator::instance();
    return translator ? translator->currentLanguage : translatorEnglish;
}
} // namespace

Translator::Translator(const QString& language, QObject* parent) : QObject(parent), currentLanguage(language)
{
    TextLookup::install(&translatorLookup);
    TextLookup::installLanguage(&translatorLanguage);
}

Translator::~Translator()
{
    // The lower layers must not call into a destroyed object.
    if (Translator::instance() == this) {
        TextLookup::install(nullptr);
        TextLookup::installLanguage(nullptr);
    }
}

void Translator::load()
{
    // Clearing first lets load() run again without listing the languages twice or keeping old
    // entries.
    languages.clear();
    enTable.clear();
    ruTable.clear();
    languages << translatorEnglish << translatorRussian;
    loadTable(enTable, translatorEnglish);
    loadTable(ruTable, translatorRussian);
}

void Translator::loadTable(QHash<QString, QString>& table, const QString& code)
{
    QFile file(translatorTablePath.arg(code));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    readTable(table, file);
}

void Translator::readTable(QHash<QString, QString>& table, QIODevice& device)
{
    QTextStream stream(&device);
    stream.setCodec("UTF-8");
    QString line;
    while (stream.readLineInto(&line)) {
        // Empty parts are kept, so a line "Open|" has two parts and stores an empty translation,
        // which translate() then returns.
        const QStringList parts = line.split(translatorSeparator, Qt::KeepEmptyParts, Qt::CaseSensitive);
        if (parts.size() != translatorEntryParts)
            continue;
        table.insert(parts.at(0), parts.at(1).trimmed());
    }
}

QString Translator::translate(const QString& text, const QString& language) const
{
    // A given code is lowercased, so "RU" finds the Russian table; an empty one means
    // currentLanguage as it stands.
    const QString code = language.isEmpty() ? currentLanguage : language.toLower();
    const QHash<QString, QString>& table = code == translatorRussian ? ruTable : enTable;
    const auto found = table.constFind(text);
    return found == table.constEnd() ? text : found.value();
}

QString Translator::tr(const QString& text) const
{
    return translate(text, currentLanguage);
}
