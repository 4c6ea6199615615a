#pragma once
#include <QLocale>
#include <QString>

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
