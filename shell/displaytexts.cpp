#include "displaytexts.h"
#include "bookstore/enums.h"
#include "translator.h"

QString languageDisplayName(QLocale::Language language)
{
    QString name = language == QLocale::English ? QStringLiteral("english")
                                                : QLocale(language, QLocale::AnyCountry).nativeLanguageName();
    if (!name.isEmpty())
        name.replace(0, 1, name.at(0).toUpper());
    return name;
}

QString dottedQuad(quint8 a, quint8 b, quint8 c, quint8 d)
{
    return QStringLiteral("%1.%2.%3.%4").arg(uint(a)).arg(uint(b)).arg(uint(c)).arg(uint(d));
}

QString base64Text(const QString& text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

QString fieldTypeName(int type)
{
    const Translator* t = uSingleton<Translator>::instance();
    switch (type) {
    case Enums::FT_String:
        return t->tr(QStringLiteral("String"));
    case Enums::FT_Text:
        return t->tr(QStringLiteral("Text"));
    case Enums::FT_Number:
        return t->tr(QStringLiteral("Number"));
    case Enums::FT_DateTime:
        return t->tr(QStringLiteral("DateTime"));
    case Enums::FT_Link:
        return t->tr(QStringLiteral("Link"));
    case Enums::FT_Tags:
        return t->tr(QStringLiteral("Tags"));
    case Enums::FT_File:
        return t->tr(QStringLiteral("File"));
    case Enums::FT_Event:
        return t->tr(QStringLiteral("Event"));
    default:
        return QStringLiteral("?");
    }
}
