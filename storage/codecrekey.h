#pragma once
#include <sqlite3.h>

struct CodecFile;

// A key change: every page of a database file but the lock-byte page is rewritten under the new key (or plain,
// without one). The plain content does not change, so the engine's cache stays valid; the engine only provides
// the exclusive lock. Before the first page changes, the stored pages go to the rollback journal exactly as the
// engine would have written them, with checksums over the stored bytes: a crash at any point leaves a hot journal
// that any connection plays back, with no key or with the old one, to the book under its old key.
class CodecRekey
{
public:
    // The engine's result code; `reason` gets a message for failures the engine did not describe.
    static int run(sqlite3* db, CodecFile* file, const void* key, int keyLength, const char** reason);
};
