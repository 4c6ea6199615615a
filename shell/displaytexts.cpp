/*
 * Turns values into short texts for display and tracing, and limits what long texts cost to paint
 * and lay out. The functions keep no state and can be called in any order; only the field type
 * names go through the translation lookup.
 */
#include "displaytexts.h"
#include "bookstore/enums.h"
#include "storage/textlookup.h"

QString languageDisplayName(QLocale::Language language)
{
    // English is set by hand because Qt's native name for it can be "American English".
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
    // Encoding as UTF-8 first keeps non-Latin characters; Base64 itself is plain ASCII, so
    // fromLatin1 loses nothing.
    return QString::fromLatin1(text.toUtf8().toBase64());
}

QString fieldTypeName(int type)
{
    switch (type) {
    case Enums::FT_String:
        return TextLookup::tr(QStringLiteral("String"));
    case Enums::FT_Text:
        return TextLookup::tr(QStringLiteral("Text"));
    case Enums::FT_Number:
        return TextLookup::tr(QStringLiteral("Number"));
    case Enums::FT_DateTime:
        return TextLookup::tr(QStringLiteral("DateTime"));
    case Enums::FT_Link:
        return TextLookup::tr(QStringLiteral("Link"));
    case Enums::FT_Tags:
        return TextLookup::tr(QStringLiteral("Tags"));
    case Enums::FT_File:
        return TextLookup::tr(QStringLiteral("File"));
    case Enums::FT_Event:
        return TextLookup::tr(QStringLiteral("Event"));
    default:
        return QStringLiteral("?");
    }
}

QString shownKeyText(const QString& keyText)
{
    if (keyText.size() <= shownKeyChars)
        return keyText;
    // If the 1000th unit is the first half of a surrogate pair, only 999 are kept, so the pair is
    // not split.
    const int kept = keyText.at(shownKeyChars - 1).isHighSurrogate() ? shownKeyChars - 1 : shownKeyChars;
    return keyText.left(kept) + QChar(0x2026);
}

QTextOption::WrapMode wrapModeFor(const QString& text)
{
    int run = 0;
    for (const QChar c : text) {
        // White space restarts the count: a run of exactly 1000 still wraps at words, and the
        // 1001st character ends the search.
        run = c.isSpace() ? 0 : run + 1;
        if (run > longestWrappedWord)
            return QTextOption::WrapAnywhere;
    }
    return QTextOption::WrapAtWordBoundaryOrAnywhere;
}
