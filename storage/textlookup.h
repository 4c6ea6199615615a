#pragma once
#include <QString>

// The user-visible texts of the lower layers are English source texts looked up at the moment they are
// shown. The shell's translator installs itself here at start-up; until then the source text is returned.
namespace TextLookup {
using Function = QString (*)(const QString& source);
void install(Function lookup);
QString tr(const QString& source);
} // namespace TextLookup
