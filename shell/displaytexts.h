#pragma once
#include <QLocale>
#include <QString>
#include <QTextOption>

// Small texts that several parts of the program show: names of languages and field types, an IPv4 address
// from its four bytes, and the Base64 form of a text for trace lines.

// "English" for English; otherwise the language's own name for itself; the first letter in upper case.
QString languageDisplayName(QLocale::Language language);
// "a.b.c.d" with each byte as an unsigned decimal number.
QString dottedQuad(quint8 a, quint8 b, quint8 c, quint8 d);
// Standard Base64 (with "=" padding, no line breaks) of the text's UTF-8 bytes.
QString base64Text(const QString& text);
// The translated name of a field type (Enums::FieldType); "?" for any other value.
QString fieldTypeName(int type);
// A list row shows no more of a record's key text than this: a text of any length would be measured and drawn
// whole every time the row is painted.
inline constexpr int shownKeyChars = 1000;
// A record's key text as a row of the tree or of a list shows it: a longer text cut to its first shownKeyChars
// characters (never inside a character) and an ellipsis.
QString shownKeyText(const QString& keyText);
// Qt looks for the end of a word over all of it at every line it lays out: a text that holds a word (a run without
// white space) of more characters than this is laid out breaking anywhere instead. A word of 100,000 took seconds
// at every width of the pane.
inline constexpr int longestWrappedWord = 1000;
// How a view of `text` wraps its lines: at word boundaries, or anywhere when the text holds a longer word.
QTextOption::WrapMode wrapModeFor(const QString& text);
