/*
 * Looks a text up through the Translator singleton; without one the source text is returned.
 */
#include "booktext.h"
#include "translator.h"

QString BookText::tr(const QString& source)
{
    const Translator* translator = uSingleton<Translator>::instance();
    return translator ? translator->tr(source) : source;
}
