#include "textlookup.h"
#include <atomic>

namespace {
std::atomic<TextLookup::Function> installedLookup { nullptr };
}

void TextLookup::install(Function lookup)
{
    installedLookup.store(lookup);
}

QString TextLookup::tr(const QString& source)
{
    const Function lookup = installedLookup.load();
    return lookup ? lookup(source) : source;
}

QString TextLookup::tr(const char* source)
{
    return tr(QString::fromUtf8(source));
}
