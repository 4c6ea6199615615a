#pragma once
#include <sqlite3.h>

// What the codec adds to a connection at the SQL level: the engine's password hash function sqlite_crypt, the
// refusal of ATTACH forms a stock engine cannot honour, and a way to leave a clear error message on a handle.
namespace CodecSql {
using ClosedCallback = void (*)(void*);
// Installs the functions, the authorizer and the statement trace; `closed` runs once the connection is gone.
int install(sqlite3* db, void* owner, ClosedCallback closed);
// An in-memory handle whose last error is `message`, for an open that must fail with a reason.
sqlite3* refusalHandle(const char* message);
void setError(sqlite3* db, const char* message);
// Whether a statement is an ATTACH with a KEY clause (the stock engine parses the key and drops it).
bool isAttachWithKey(const char* sql);
// Whether a URI file name carries a "vfs" parameter (which would take the file past the codec).
bool namesVfs(const char* fileName);
} // namespace CodecSql
