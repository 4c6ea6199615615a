/*
 * Puts a second SQLite VFS in front of the "unix" one. Opening a file builds a record with the
 * wrapped file right behind it, and from then on SQLite reaches the real file only through this
 * layer's method table. Writes, syncs and truncates first pass one common check, which counts them
 * and decides from a shared state whether they fail; other calls are handed on or answered without
 * that check. The public functions at the end set, read and clear that state, so one arming
 * applies to the files of every connection that uses this VFS.
 */
#include "failingdisk.h"
#include "storage/diskspace.h"
#include <QString>

#include <cstddef>
#include <cstring>
#include <new>

namespace {
constexpr char failingDiskName[] = "pelvanor-failing-disk";
// The numbers of enumerators in File and Call. They size the counts table, which is indexed by
// enumerator value, so a new enumerator needs a larger number here.
constexpr int failingDiskFileKinds = 2;
constexpr int failingDiskCallKinds = 3;
// The wrapped file's real type is unknown here, so it gets the strictest alignment of the standard
// types.
constexpr size_t failingDiskAlign = alignof(std::max_align_t);

// The defaults here are also what reset() returns to, as it assigns a newly built state.
struct FailingDiskState
{
    int counts[failingDiskFileKinds][failingDiskCallKinds] {};
    bool isArmed = false;
    FailingDisk::File file = FailingDisk::File::Database;
    FailingDisk::Call call = FailingDisk::Call::Write;
    // Zero matches no call, since a call's number is at least 1 when it is compared.
    int failAt = 0;
    int error = SQLITE_OK;
    bool isSticky = false;
    bool isBroken = false; // a sticky failure was reached
    int failures = 0;
};

// Stands outside the state, so reset() leaves it as the test set it.
bool failingDiskSyncsReachDisk = true;

FailingDiskState& failingDiskState()
{
    static FailingDiskState state;
    return state;
}

// One open file: this record, then the wrapped file of the "unix" VFS.
struct FailingDiskFile
{
    // Must stay the first member: SQLite hands back a pointer to this base, which is cast to the
    // whole record.
    sqlite3_file base;
    // Points into the same block of memory, which SQLite allocates and frees, so nothing here
    // deletes it.
    sqlite3_file* real;
    // False for files such as the write-ahead log and temporary files, whose calls pass uncounted
    // and never fail.
    bool isCounted;
    FailingDisk::File kind;
};

size_t failingDiskRecordSize()
{
    // Rounds up to a multiple of the alignment: a 24-byte record with alignment 16 gives 39 / 16 =
    // 2, so 32 bytes.
    return (sizeof(FailingDiskFile) + failingDiskAlign - 1) / failingDiskAlign * failingDiskAlign;
}

FailingDiskFile* failingDiskFileOf(sqlite3_file* file)
{
    return reinterpret_cast<FailingDiskFile*>(file);
}

sqlite3_file* failingDiskReal(sqlite3_file* file)
{
    return failingDiskFileOf(file)->real;
}

int failingDiskErrorOf(FailingDisk::Call call, int error)
{
    // Only the general I/O error has a specific form for each call; SQLITE_FULL goes back
    // unchanged.
    if (error != SQLITE_IOERR)
        return error;
    switch (call) {
    case FailingDisk::Call::Write:
        return SQLITE_IOERR_WRITE;
    case FailingDisk::Call::Sync:
        return SQLITE_IOERR_FSYNC;
    case FailingDisk::Call::Truncate:
        return SQLITE_IOERR_TRUNCATE;
    }
    return error;
}

// Counts the call and answers the error it is to fail with, or SQLITE_OK.
int failingDiskCheck(sqlite3_file* file, FailingDisk::Call call)
{
    FailingDiskFile* f = failingDiskFileOf(file);
    if (!f->isCounted)
        return SQLITE_OK;
    FailingDiskState& state = failingDiskState();
    // Counted before the decision, so numbers start at 1, failing calls count too, and counting
    // goes on while nothing is armed.
    const int seen = ++state.counts[static_cast<int>(f->kind)][static_cast<int>(call)];
    if (!state.isArmed || f->kind != state.file)
        return SQLITE_OK;
    // The match is exact: with failAt 3 and no sticky, writes 1 and 2 pass, the third fails and
    // the fourth passes again.
    const bool isChosen = call == state.call && seen == state.failAt;
    if (isChosen && state.isSticky)
        state.isBroken = true;
    // Once broken, the other kinds of call fail too: after a sticky failure of write 3, the next
    // sync of that file fails with the sync's own error code.
    if (!isChosen && !state.isBroken)
        return SQLITE_OK;
    ++state.failures;
    return failingDiskErrorOf(call, state.error);
}

int failingDiskClose(sqlite3_file* file)
{
    sqlite3_file* real = failingDiskReal(file);
    const int rc = real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
    // A null method table marks the file as closed for SQLite.
    file->pMethods = nullptr;
    return rc;
}

int failingDiskRead(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset)
{
    sqlite3_file* real = failingDiskReal(file);
    return real->pMethods->xRead(real, data, amount, offset);
}

int failingDiskWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset)
{
    sqlite3_file* real = failingDiskReal(file);
    const int rc = failingDiskCheck(file, FailingDisk::Call::Write);
    // Of 4096 bytes, 2048 reach the file; a single byte is not written at all. The result of this
    // partial write does not matter, as the caller gets SQLITE_FULL anyway.
    if (rc == SQLITE_FULL && amount > 1)
        real->pMethods->xWrite(real, data, amount / 2, offset);
    if (rc != SQLITE_OK)
        return rc;
    return real->pMethods->xWrite(real, data, amount, offset);
}

int failingDiskTruncate(sqlite3_file* file, sqlite3_int64 size)
{
    const int rc = failingDiskCheck(file, FailingDisk::Call::Truncate);
    sqlite3_file* real = failingDiskReal(file);
    return rc != SQLITE_OK ? rc : real->pMethods->xTruncate(real, size);
}

int failingDiskSync(sqlite3_file* file, int flags)
{
    const int rc = failingDiskCheck(file, FailingDisk::Call::Sync);
    sqlite3_file* real = failingDiskReal(file);
    // The check has already run, so a sync kept from the real disk is still counted and can still
    // fail; otherwise it reports success.
    if (rc != SQLITE_OK || !failingDiskSyncsReachDisk)
        return rc;
    return real->pMethods->xSync(real, flags);
}

int failingDiskFileSize(sqlite3_file* file, sqlite3_int64* size)
{
    sqlite3_file* real = failingDiskReal(file);
    return real->pMethods->xFileSize(real, size);
}

int failingDiskLock(sqlite3_file* file, int level)
{
    sqlite3_file* real = failingDiskReal(file);
    return real->pMethods->xLock(real, level);
}

int failingDiskUnlock(sqlite3_file* file, int level)
{
    sqlite3_file* real = failingDiskReal(file);
    return real->pMethods->xUnlock(real, level);
}

int failingDiskCheckReservedLock(sqlite3_file* file, int* result)
{
    sqlite3_file* real = failingDiskReal(file);
    return real->pMethods->xCheckReservedLock(real, result);
}

int failingDiskFileControl(sqlite3_file* file, int op, void* arg)
{
    sqlite3_file* real = failingDiskReal(file);
    return real->pMethods->xFileControl(real, op, arg);
}

int failingDiskSectorSize(sqlite3_file* file)
{
    sqlite3_file* real = failingDiskReal(file);
    return real->pMethods->xSectorSize(real);
}

int failingDiskDeviceCharacteristics(sqlite3_file* file)
{
    sqlite3_file* real = failingDiskReal(file);
    return real->pMethods->xDeviceCharacteristics(real);
}

int failingDiskShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** memory)
{
    sqlite3_file* real = failingDiskReal(file);
    // The version is tested first because the shared-memory methods exist in the table only from
    // version 2 on.
    if (real->pMethods->iVersion < 2 || !real->pMethods->xShmMap)
        return SQLITE_IOERR_SHMMAP;
    return real->pMethods->xShmMap(real, region, size, extend, memory);
}

int failingDiskShmLock(sqlite3_file* file, int offset, int count, int flags)
{
    sqlite3_file* real = failingDiskReal(file);
    if (real->pMethods->iVersion < 2 || !real->pMethods->xShmLock)
        return SQLITE_IOERR_SHMLOCK;
    return real->pMethods->xShmLock(real, offset, count, flags);
}

void failingDiskShmBarrier(sqlite3_file* file)
{
    sqlite3_file* real = failingDiskReal(file);
    if (real->pMethods->iVersion >= 2 && real->pMethods->xShmBarrier)
        real->pMethods->xShmBarrier(real);
}

int failingDiskShmUnmap(sqlite3_file* file, int deleteFlag)
{
    sqlite3_file* real = failingDiskReal(file);
    // Without these methods xShmMap has failed as well, so there is nothing to release.
    if (real->pMethods->iVersion < 2 || !real->pMethods->xShmUnmap)
        return SQLITE_OK;
    return real->pMethods->xShmUnmap(real, deleteFlag);
}

// No mapping: every read goes through xRead, where a test can see it.
int failingDiskFetch(sqlite3_file*, sqlite3_int64, int, void** pointer)
{
    *pointer = nullptr;
    return SQLITE_OK;
}

// Nothing to give back, since failingDiskFetch hands out no pointer.
int failingDiskUnfetch(sqlite3_file*, sqlite3_int64, void*)
{
    return SQLITE_OK;
}

// The entries follow the field order of sqlite3_io_methods; version 3 is the one that includes
// fetch and unfetch.
const sqlite3_io_methods failingDiskMethods
    = { 3, failingDiskClose, failingDiskRead, failingDiskWrite, failingDiskTruncate, failingDiskSync,
          failingDiskFileSize, failingDiskLock, failingDiskUnlock, failingDiskCheckReservedLock, failingDiskFileControl,
          failingDiskSectorSize, failingDiskDeviceCharacteristics, failingDiskShmMap, failingDiskShmLock,
          failingDiskShmBarrier, failingDiskShmUnmap, failingDiskFetch, failingDiskUnfetch };

// The base VFS must get itself as the argument, not this wrapper, because it reads its own
// pAppData.
sqlite3_vfs* failingDiskBase(sqlite3_vfs* vfs)
{
    return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

int failingDiskOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    sqlite3_vfs* base = failingDiskBase(vfs);
    auto* f = reinterpret_cast<FailingDiskFile*>(file);
    // SQLite calls xClose even after a failed open if the method table is set, so it stays null
    // until the wrapped file is open.
    f->base.pMethods = nullptr;
    f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + failingDiskRecordSize());
    std::memset(f->real, 0, static_cast<size_t>(base->szOsFile));
    // Main databases and their rollback journals count. Any other file is given the kind Journal
    // below, but the check returns before it looks at that.
    f->isCounted = (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL)) != 0;
    f->kind = (flags & SQLITE_OPEN_MAIN_DB) ? FailingDisk::File::Database : FailingDisk::File::Journal;
    const int rc = base->xOpen(base, name, f->real, flags, outFlags);
    if (rc == SQLITE_OK && f->real->pMethods)
        f->base.pMethods = &failingDiskMethods;
    return rc;
}

int failingDiskDelete(sqlite3_vfs* vfs, const char* name, int syncDir)
{
    return failingDiskBase(vfs)->xDelete(failingDiskBase(vfs), name, syncDir);
}

int failingDiskAccess(sqlite3_vfs* vfs, const char* name, int flags, int* result)
{
    return failingDiskBase(vfs)->xAccess(failingDiskBase(vfs), name, flags, result);
}

int failingDiskFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out)
{
    return failingDiskBase(vfs)->xFullPathname(failingDiskBase(vfs), name, size, out);
}

void* failingDiskDlOpen(sqlite3_vfs* vfs, const char* name)
{
    return failingDiskBase(vfs)->xDlOpen(failingDiskBase(vfs), name);
}

void failingDiskDlError(sqlite3_vfs* vfs, int size, char* out)
{
    failingDiskBase(vfs)->xDlError(failingDiskBase(vfs), size, out);
}

void (*failingDiskDlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void)
{
    return failingDiskBase(vfs)->xDlSym(failingDiskBase(vfs), handle, symbol);
}

void failingDiskDlClose(sqlite3_vfs* vfs, void* handle)
{
    failingDiskBase(vfs)->xDlClose(failingDiskBase(vfs), handle);
}

int failingDiskRandomness(sqlite3_vfs* vfs, int size, char* out)
{
    return failingDiskBase(vfs)->xRandomness(failingDiskBase(vfs), size, out);
}

int failingDiskSleep(sqlite3_vfs* vfs, int microseconds)
{
    return failingDiskBase(vfs)->xSleep(failingDiskBase(vfs), microseconds);
}

int failingDiskCurrentTime(sqlite3_vfs* vfs, double* now)
{
    return failingDiskBase(vfs)->xCurrentTime(failingDiskBase(vfs), now);
}

int failingDiskLastError(sqlite3_vfs* vfs, int size, char* out)
{
    sqlite3_vfs* base = failingDiskBase(vfs);
    return base->xGetLastError ? base->xGetLastError(base, size, out) : 0;
}

int failingDiskCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* now)
{
    return failingDiskBase(vfs)->xCurrentTimeInt64(failingDiskBase(vfs), now);
}

sqlite3_vfs* failingDiskRegister()
{
    sqlite3_vfs* base = sqlite3_vfs_find("unix");
    // Version 2 is needed for xCurrentTimeInt64, which is forwarded without a test.
    if (!base || base->iVersion < 2)
        return nullptr;
    // Static because SQLite keeps the pointer after registration.
    static sqlite3_vfs vfs {};
    vfs.iVersion = 2;
    // SQLite allocates this many bytes for each open file: the padded record and the wrapped file
    // after it.
    vfs.szOsFile = static_cast<int>(failingDiskRecordSize()) + base->szOsFile;
    vfs.mxPathname = base->mxPathname;
    vfs.zName = failingDiskName;
    vfs.pAppData = base;
    vfs.xOpen = failingDiskOpen;
    vfs.xDelete = failingDiskDelete;
    vfs.xAccess = failingDiskAccess;
    vfs.xFullPathname = failingDiskFullPathname;
    vfs.xDlOpen = failingDiskDlOpen;
    vfs.xDlError = failingDiskDlError;
    vfs.xDlSym = failingDiskDlSym;
    vfs.xDlClose = failingDiskDlClose;
    vfs.xRandomness = failingDiskRandomness;
    vfs.xSleep = failingDiskSleep;
    vfs.xCurrentTime = failingDiskCurrentTime;
    vfs.xGetLastError = failingDiskLastError;
    vfs.xCurrentTimeInt64 = failingDiskCurrentTimeInt64;
    return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK ? &vfs : nullptr;
}
} // namespace

sqlite3_vfs* FailingDisk::vfs()
{
    // Registration is tried once; a null result is kept as well and not tried again.
    static sqlite3_vfs* registered = failingDiskRegister();
    return registered;
}

void FailingDisk::reset()
{
    failingDiskState() = FailingDiskState {};
}

int FailingDisk::count(File file, Call call)
{
    return failingDiskState().counts[static_cast<int>(file)][static_cast<int>(call)];
}

// Arming clears neither the counts nor the number of failures. After 5 writes since the last
// reset, the next one to fail is n = 6; n = 3 would never be reached.
void FailingDisk::failAt(File file, Call call, int n, int error, bool sticky)
{
    FailingDiskState& state = failingDiskState();
    state.isArmed = true;
    state.file = file;
    state.call = call;
    state.failAt = n;
    state.error = error;
    state.isSticky = sticky;
    state.isBroken = false;
}

void FailingDisk::heal()
{
    FailingDiskState& state = failingDiskState();
    state.isArmed = false;
    state.isBroken = false;
}

void FailingDisk::setSyncsReachDisk(bool reach)
{
    failingDiskSyncsReachDisk = reach;
}

int FailingDisk::failures()
{
    return failingDiskState().failures;
}

const char* FailingDisk::nameOf(File file)
{
    return file == File::Database ? "database" : "journal";
}

const char* FailingDisk::nameOf(Call call)
{
    switch (call) {
    case Call::Write:
        return "write";
    case Call::Sync:
        return "sync";
    case Call::Truncate:
        return "truncate";
    }
    return "";
}

void FailingDisk::reportFreeBytes(qint64 bytes)
{
    // Zero is a real figure, a disk with no room left. The figure is captured by value because the
    // query runs after this function has returned.
    if (bytes < 0)
        DiskSpace::setQuery(nullptr);
    else
        DiskSpace::setQuery([bytes](const QString&) { return bytes; });
}
