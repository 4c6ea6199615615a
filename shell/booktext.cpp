#include "booktext.h"
#include "textlookup.h"

QString BookText::tr(const QString& source)
{
    return TextLookup::tr(source);
}
