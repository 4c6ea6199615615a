#pragma once
#include <QString>

// The one way code names a user-visible text outside a form: an English source text looked up at the moment
// it is shown. testTranslations reads every call with a literal, so no text escapes the language tables.
// The shell's translator installs itself here at start-up; until then, and in another program that loads the SQL
// driver as a plugin, the source text is returned.
namespace TextLookup {
using Function = QString (*)(const QString& source);
using LanguageFunction = QString (*)();
void install(Function lookup);
QString tr(const QString& source);
QString tr(const char* source);
// The code of the interface language the texts are shown in ("ru", "en"), for what follows the language
// besides the texts (the order of names); "en" while no translator has installed itself.
void installLanguage(LanguageFunction language);
QString language();
} // namespace TextLookup
