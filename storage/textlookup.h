#pragma once
#include <QString>

// The one way code names a user-visible text outside a form: an English source text looked up at the moment
// it is shown. testTranslations reads every call with a literal, so no text escapes the language tables.
// The shell's translator installs itself here at start-up; until then, and in another program that loads the SQL
// driver as a plugin, the source text is returned.
namespace TextLookup {
using Function = QString (*)(const QString& source);
void install(Function lookup);
QString tr(const QString& source);
QString tr(const char* source);
} // namespace TextLookup
