#pragma once
#include <QtGlobal>
#include <sqlite3.h>

// A disk that fails on request, for tests only: a VFS that passes every call through to the system's "unix" one,
// counts the writes, syncs and truncates of database and rollback-journal files, and fails a chosen one as a full
// or broken disk would. Nothing registers it as the default: a connection uses it only when a test asks.
class FailingDisk
{
public:
    enum class File { Database, Journal };
    enum class Call { Write, Sync, Truncate };
    static constexpr File files[] = { File::Database, File::Journal };
    static constexpr Call calls[] = { Call::Write, Call::Sync, Call::Truncate };

    // The layer's VFS, registered under its own name on first use.
    static sqlite3_vfs* vfs();

    // Counts from zero again and fails nothing.
    static void reset();
    // The calls of that kind on that file since the last reset (every database file, every journal).
    static int count(File file, Call call);
    // The nth call of that kind on that file (from 1, counted since the last reset) fails with `error`,
    // SQLITE_FULL or SQLITE_IOERR (given as the engine's specific I/O error of the call). With `sticky`, every
    // later write, sync and truncate of that file fails as well: the disk is gone. A write that fails with
    // SQLITE_FULL stores its first half, as on a disk that filled up in the middle of it.
    static void failAt(File file, Call call, int n, int error, bool sticky);
    // Fails nothing more and keeps counting: the space was freed, the medium is back.
    static void heal();
    // Whether syncs that do not fail reach the real disk; they do unless a test turns it off (no test cuts the
    // power, and each sync costs a flush of the real disk).
    static void setSyncsReachDisk(bool reach);
    // How many calls failed since the last reset.
    static int failures();

    // The free space the program is told of (DiskSpace::availableBytes) for every path: a disk that has only this
    // much room left, whatever the real one has. A negative figure goes back to the real disk.
    static void reportFreeBytes(qint64 bytes);

    static const char* nameOf(File file);
    static const char* nameOf(Call call);
};
