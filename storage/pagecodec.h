#pragma once
// Page encryption of book databases over a stock SQLite engine.
//
// The engine has no codec hooks, so every connection that may carry a key is opened
// through a VFS of its own (see openEncryptable); the key functions below drive that VFS.

#include <sqlite3.h>

namespace PageCodec {

// Opens `fileName` like sqlite3_open_v2, but through a per-connection VFS that can encrypt
// the main file, its journal and its temp files. The VFS is released when the connection closes.
int openEncryptable(const char* fileName, sqlite3** db, int flags);

} // namespace PageCodec

// The engine exports no key functions; these are ours. Schema name null or "main" means the main database.
extern "C" {
int sqlite3_key(sqlite3* db, const void* key, int keyLength);
int sqlite3_key_v2(sqlite3* db, const char* schemaName, const void* key, int keyLength);
int sqlite3_rekey(sqlite3* db, const void* key, int keyLength);
int sqlite3_rekey_v2(sqlite3* db, const char* schemaName, const void* key, int keyLength);
}
