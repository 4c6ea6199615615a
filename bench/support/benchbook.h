#pragma once
// The benchmark book: 100,000 records in a random tree below 1,000 top records, each with a string, a text,
// a date-time, a tags and an event field; every 50th record hidden, 100 bookmarks. The same seed gives the
// same book every time, so the figures of two runs compare.
#include <QString>

struct sqlite3;
struct sqlite3_stmt;

namespace BenchBook {
constexpr int recordCount = 100000;
constexpr int topLevelCount = 1000;
constexpr int hiddenEvery = 50;
constexpr int bookmarkCount = 100;
constexpr unsigned randomSeed = 20261215;

// Writes a new book file at `path` (any old file there is the caller's to remove); false on failure.
bool generate(const QString& path);

// A new book without records at `path`, with the full schema; false on failure.
bool createEmpty(const QString& path);
// The book at `path` on the bare engine, with the program's Unicode functions (unless `withUnicode` is false: the
// engine's own LIKE, which folds ASCII letters only) and, when given, its key; null when it does not open.
sqlite3* openBare(const QString& path, const char* password = nullptr, bool withUnicode = true);
// A statement on the bare engine; null, with the engine's message on standard error, when it does not prepare.
sqlite3_stmt* prepare(sqlite3* db, const char* sql);
} // namespace BenchBook
