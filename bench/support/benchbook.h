#pragma once
// The benchmark book: 100,000 records in a random tree below 1,000 top records, each with a string, a text,
// a date-time, a tags and an event field; every 50th record hidden, 100 bookmarks. The same seed gives the
// same book every time, so the figures of two runs compare.
#include <QString>

namespace BenchBook {
constexpr int recordCount = 100000;
constexpr int topLevelCount = 1000;
constexpr int hiddenEvery = 50;
constexpr int bookmarkCount = 100;
constexpr unsigned randomSeed = 20261215;

// Writes a new book file at `path` (any old file there is the caller's to remove); false on failure.
bool generate(const QString& path);
} // namespace BenchBook
