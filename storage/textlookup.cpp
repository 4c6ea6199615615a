/*
 * Holds two process-wide function pointers, one for looking up texts and one for the language
 * code, and falls back to the source text and "en" while they are null.
 */
#include "textlookup.h"
#include <atomic>

namespace {
std::atomic<TextLookup::Function> installedLookup { nullptr };
std::atomic<TextLookup::LanguageFunction> installedLanguage { nullptr };
} // namespace

void TextLookup::install(Function lookup)
{
    installedLookup.store(lookup);
}

QString TextLookup::tr(const QString& source)
{
    // Loaded once, so the pointer tested is the pointer called.
    const Function lookup = installedLookup.load();
    return lookup ? lookup(source) : source;
}

QString TextLookup::tr(const char* source)
{
    return tr(QString::fromUtf8(source));
}

void TextLookup::installLanguage(LanguageFunction language)
{
    installedLanguage.store(language);
}

QString TextLookup::language()
{
    const LanguageFunction language = installedLanguage.load();
    return language ? language() : QStringLiteral("en");
}
