#pragma once
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <sqlite3.h>
#include <vector>

struct CodecFile;

// The VFS of one connection, registered under a name of its own and wrapping the default "unix" VFS. Every file
// the connection opens passes through it: the main database and attached ones are page-encrypted under their
// keys, journals keep their page images under the read key, temp files are enciphered under a throw-away key.
// Objects are pooled and never freed, so a pointer the engine still holds stays valid after release.
class CodecVfs
{
public:
    // Test seam: called at the points where a crash must leave the book whole ("database-write" with the count
    // of pages written to a database file, "rekey-journal" once the undo copy is on disk, "rekey-write" with the
    // count of pages rewritten, "rekey-commit" once the emptied undo copy made the change stand).
    using TestHook = void (*)(const char* stage, int count);
    static void setTestHook(TestHook hook);
    static void callTestHook(const char* stage, int count);
    // While a key change rewrites a database on this thread, `report` is called between the pieces it reads and
    // writes, so that the window waiting for it goes on (it must not use the connection); an empty one ends that.
    static void setKeyChangeReport(std::function<void()> report);
    static void reportKeyChangeWork();
    // While set on a thread, `report` is called as the connections of that thread read and write their files, so
    // that work the engine does without steps of its own to report from (a compaction's copy back, a commit's
    // writes) lets the window waiting for it go on; it must not use a connection. Returns the report it replaces.
    static std::function<void()> setFileWorkReport(std::function<void()> report);
    // Test seam: how many bytes a key change reads and writes at once.
    static void setRekeyChunkBytes(int bytes);
    static int rekeyChunkBytes();
    // Test seam: the VFS whose files connections opened from now on wrap (null: the system's "unix" one).
    static void setWrappedVfs(sqlite3_vfs* vfs);

    // While held, what the main database of `db` stores is left for the system to write out when it will, rather
    // than started on its way at once: a room of zeros made for a file larger than the cache is stored, read back
    // and filled, and written out early it would reach the disk twice.
    static void holdWriteback(sqlite3* db, bool isHeld);

    static int openConnection(const char* fileName, sqlite3** db, int flags);
    static int setKey(sqlite3* db, const char* schemaName, const void* key, int keyLength);
    static int changeKey(sqlite3* db, const char* schemaName, const void* key, int keyLength);

    sqlite3_vfs* vfs() { return &engineVfs; }
    sqlite3_vfs* wrapped() const { return baseVfs; }
    sqlite3* connection() const { return db; }
    const std::vector<CodecFile*>& openFiles() const { return files; }

    void addFile(CodecFile* file);
    void removeFile(CodecFile* file);

    // Set while an ATTACH with a KEY clause runs: its database must not open.
    bool isAttachRefused = false;

private:
    CodecVfs();
    static CodecVfs* acquire();
    void release();
    int bind(sqlite3* connection);
    static void connectionClosed(void* self);

    sqlite3_vfs engineVfs {};
    sqlite3_vfs* baseVfs = nullptr;
    char vfsName[32] {};
    sqlite3* db = nullptr;
    CodecFile* mainFile = nullptr;
    std::vector<CodecFile*> files;
    bool isClosing = false;
    bool isOpening = false;
    bool isInUse = false;

    friend struct CodecVfsMethods;
};
