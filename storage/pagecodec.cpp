#include "pagecodec.h"

// Placeholder until the codec lands: plain connections, keys refused.
namespace PageCodec {
int openEncryptable(const char* fileName, sqlite3** db, int flags)
{
    return sqlite3_open_v2(fileName, db, flags, nullptr);
}
} // namespace PageCodec

extern "C" {
int sqlite3_key(sqlite3* db, const void* key, int keyLength)
{
    return sqlite3_key_v2(db, nullptr, key, keyLength);
}
int sqlite3_key_v2(sqlite3*, const char*, const void*, int)
{
    return SQLITE_ERROR;
}
int sqlite3_rekey(sqlite3* db, const void* key, int keyLength)
{
    return sqlite3_rekey_v2(db, nullptr, key, keyLength);
}
int sqlite3_rekey_v2(sqlite3*, const char*, const void*, int)
{
    return SQLITE_ERROR;
}
}
