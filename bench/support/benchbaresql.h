#pragma once
// The hand-written side of the filter benchmarks: the executor's text search written by hand on the bare SQLite C
// API, with the answer text the executor gives.
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace BenchBareSql {

// What a filter without hidden records leaves out, as the executor does: each hidden record with its whole branch.
// A statement starts with hiddenBranches and has its condition on tMain end with notInHiddenBranch.
extern const char hiddenBranches[];
extern const char notInHiddenBranch[];

// Appends `length` bytes of `text` as the inside of a JSON string.
void jsonEscape(std::string* out, const unsigned char* text, int length);
// Appends the text of a column of the current row; nothing for NULL.
void appendColumn(std::string* out, sqlite3_stmt* statement, int column);
// The filter answer of the rows (id, key text) of `statement`, which it steps through and finalizes.
std::string foundAnswer(sqlite3_stmt* statement);
// The records whose key text, string fields or text fields hold `upperText` (in upper case), hidden ones and their
// branches only when `withHidden`, as the filter answers them: the same statement as the executor's with the
// connection's own LIKE.
std::string textFilter(sqlite3* db, const char* upperText, bool withHidden = false);

} // namespace BenchBareSql
