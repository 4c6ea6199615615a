#pragma once
#include <QString>

// The one way code names a user-visible text outside a form: an English source text looked up at the moment
// it is shown. testTranslations reads every call with a literal, so no text escapes the language tables.
// The shell's translator installs itself here at start-up; until then the source text is returned.
namespace TextLookup {
using Function = QString (*)(const QString& source);
void install(Function lookup);
QString tr(const QString& source);
QString tr(const char* source);
// The SQL driver's texts go to Qt's translators under the driver's context instead: the driver also loads as
// a plugin into programs that know nothing of our lookup and translate their drivers the Qt way.
QString tr(const char* source, const char* context);
} // namespace TextLookup
