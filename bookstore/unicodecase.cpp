/*
 * Upper-cases a copy of the text in place, one UTF-16 unit at a time, keeping its length.
 */
#include "unicodecase.h"
#include "storage/unicodetables.h"

QString UnicodeCase::upper(const QString& text)
{
    const UnicodeTables& tables = UnicodeTables::instance();
    QString result = text;
    QChar* unit = result.data();
    for (int i = 0; i < result.size(); ++i)
        unit[i] = QChar(tables.upper(unit[i].unicode()));
    return result;
}
