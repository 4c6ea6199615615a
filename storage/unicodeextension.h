#pragma once
#include <sqlite3.h>

// Unicode-aware replacements for the engine's ASCII-only like, lower, upper and NOCASE, plus fold,
// title, unaccent and unicode_version, and like_upper(pattern, text): the same as upper(text) LIKE pattern,
// without making the upper-cased text. Installed on each connection by the driver right after it opens.
int unicodeInit(sqlite3* connection);

// The NOCASE comparison; `encodingTag` is the collation's user data (UTF-8 or UTF-16 keys).
int unicodeNocase(void* encodingTag, int length1, const void* key1, int length2, const void* key2);

// The version of the character tables, as unicode_version() reports it.
extern const char* const unicodeExtensionVersion;
