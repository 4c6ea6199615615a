#pragma once
#include <QString>

// Qt's own texts (the buttons, labels, columns and tool tips of its file dialog and message boxes, the menus of
// its editors) in the interface language, from the translations that Qt's packages install (Debian's
// qttranslations5-l10n). The program's own texts never go through them: they go through Translator alone. Only
// Russian is loaded; every other language shows Qt's English texts. Where the files are missing, Qt's texts stay
// English and nothing else changes.
namespace QtTranslation {

// Installs Qt's translation of the language ("ru"), replacing the one installed before; for any other language
// removes it. Whether Qt's texts are now in the language asked for (English always is).
bool apply(const QString& language);
// The folder the translations are read from: Qt's own (QLibraryInfo::TranslationsPath) unless one was set.
QString folder();
// Another folder, for a test; an empty one is Qt's own again. Takes effect at the next apply.
void setFolder(const QString& folder);

} // namespace QtTranslation
