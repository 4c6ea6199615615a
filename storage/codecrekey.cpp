/*
 * Re-enciphers a database file in place while the engine holds its exclusive lock. The run sets
 * the new key as the codec's write key beside the old read key, plans the work from page 1, copies
 * the stored pages to a rollback journal, rewrites them in chunks and commits by emptying that
 * journal. The order keeps the file recoverable: the undo copy is complete and synced before the
 * first page changes, and the rewritten pages are synced before the copy goes. A failed rewrite is
 * undone from the copy, and the codec returns to its old key or to none.
 */
#include "codecrekey.h"

#include "codecfile.h"
#include "codecjournal.h"
#include "codecvfs.h"

#include <cstring>
#include <memory>

namespace {
constexpr int codecRekeyHeaderBytes = 112;
// The undo copy, opened on the wrapped VFS so that its bytes are stored exactly as written here.
class CodecRekeyJournal
{
public:
    // The VFS says how large its file object is, so the memory is allocated at run time, in units
    // of max_align_t to align it: 120 bytes with 16-byte units take 8 units. The file pointer is
    // made from the memory, so the memory member must stay declared before it.
    CodecRekeyJournal(sqlite3_vfs* base, const char* name)
        : vfs(base)
        , path(name)
        , memory(new std::max_align_t[(base->szOsFile + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)])
        , file(reinterpret_cast<sqlite3_file*>(memory.get()))
    {
        // With pMethods zeroed, an open that fails before setting it leaves a file that isOpen and
        // close can still examine.
        std::memset(file, 0, static_cast<size_t>(base->szOsFile));
        int outFlags = 0;
        openResult = vfs->xOpen(
            vfs, path, file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_JOURNAL, &outFlags);
    }
    ~CodecRekeyJournal() { close(); }

    bool isOpen() const { return openResult == SQLITE_OK && file->pMethods; }
    int openResult = SQLITE_OK;
    int write(const void* data, int amount, qint64 offset)
    {
        return file->pMethods->xWrite(file, data, amount, offset);
    }
    int read(void* data, int amount, qint64 offset) { return file->pMethods->xRead(file, data, amount, offset); }
    int sync() { return file->pMethods->xSync(file, SQLITE_SYNC_FULL); }
    int truncate() { return file->pMethods->xTruncate(file, 0); }
    // Clearing pMethods makes a second close do nothing, which the destructor relies on after an
    // explicit close.
    void close()
    {
        if (isOpen())
            file->pMethods->xClose(file);
        file->pMethods = nullptr;
    }
    // The last argument asks the VFS to sync the directory too, so that the deletion itself lasts.
    int remove() { return vfs->xDelete(vfs, path, 1); }

private:
    sqlite3_vfs* vfs;
    const char* path;
    std::unique_ptr<std::max_align_t[]> memory;
    sqlite3_file* file;
};

// The layout that the undo, rewrite and restore steps share. A page count of 0 means an empty file
// with nothing to rewrite.
struct CodecRekeyPlan
{
    int pageSize = 0;
    quint32 pageCount = 0;
    quint32 lockPage = 0;
    int chunkPages = 1;
};

// Reads the first page to learn the page size and to check that the current key (or none) opens the file.
int codecRekeyPlan(CodecFile* file, CodecRekeyPlan& plan, const char** reason)
{
    const qint64 fileSize = file->realSize();
    if (fileSize < 0)
        return SQLITE_IOERR_FSTAT;
    if (fileSize == 0)
        return SQLITE_OK;
    // The header bytes are enough here: they hold the format string and the page size, so the page
    // size need not be known before the read.
    unsigned char head[codecRekeyHeaderBytes];
    if (file->realRead(head, sizeof head, 0) != SQLITE_OK || !file->codec->decryptPage(1, head, sizeof head)
        || std::memcmp(head, PageCodec::headerString(), PageCodec::headerStringSize) != 0) {
        *reason = file->codec->hasReadKey ? "the current key does not open the database"
                                          : "the database is encrypted or is not a database";
        return SQLITE_NOTADB;
    }
    // The header stores the size big-endian, with 1 standing for 65536: bytes 0x10 0x00 give 4096,
    // and 0x00 0x01 give 65536.
    plan.pageSize = head[16] * 256 + head[17] * 65536;
    if (!PageCodec::isPageSize(plan.pageSize)) {
        *reason = "the database header is damaged";
        return SQLITE_CORRUPT;
    }
    plan.pageCount = static_cast<quint32>(fileSize / plan.pageSize);
    plan.lockPage = CodecJournal::lockBytePage(plan.pageSize);
    // A chunk holds at least one page, even when the page is larger than the chunk size set; a
    // step of 0 would never end the loops.
    plan.chunkPages = qMax(1, CodecVfs::rekeyChunkBytes() / plan.pageSize);
    return SQLITE_OK;
}

// Builds the undo copy from the bytes as stored, without deciphering them, so that playing it back
// needs no key. Records go down first and the header last, with a sync after each.
int codecRekeyWriteUndo(CodecFile* file, CodecRekeyJournal& journal, const CodecRekeyPlan& plan)
{
    // The header takes one whole sector and the records start right after it. The restore step
    // works out the same size to find them.
    const int sectorSize = CodecJournal::sectorSizeOf(file->real->pMethods->xSectorSize(file->real));
    const int recordSize = plan.pageSize + CodecJournal::recordOverhead;
    std::vector<unsigned char> raw(static_cast<size_t>(plan.chunkPages) * plan.pageSize);
    std::vector<unsigned char> records(static_cast<size_t>(plan.chunkPages) * recordSize);
    quint32 nonce = 0;
    sqlite3_randomness(sizeof nonce, &nonce);
    // Emptying the file first removes an old header, and the space skipped before the first record
    // then reads as zeros.
    int rc = journal.truncate();
    quint32 recordCount = 0;
    qint64 offset = sectorSize;
    for (quint32 first = 1; rc == SQLITE_OK && first <= plan.pageCount; first += plan.chunkPages) {
        // The last chunk may be shorter: 10 pages in chunks of 4 are taken as 4, 4 and 2.
        const int count = static_cast<int>(qMin<quint32>(plan.chunkPages, plan.pageCount - first + 1));
        rc = file->realRead(raw.data(), count * plan.pageSize, qint64(first - 1) * plan.pageSize);
        int used = 0;
        for (int i = 0; rc == SQLITE_OK && i < count; ++i) {
            const quint32 pageNumber = first + i;
            // Records are packed, so a skipped page leaves no gap: the position in the buffer
            // follows the bytes used, not the page index.
            if (pageNumber == plan.lockPage)
                continue;
            const unsigned char* page = raw.data() + size_t(i) * plan.pageSize;
            unsigned char* record = records.data() + used;
            CodecJournal::writeWord(record, pageNumber);
            std::memcpy(record + CodecJournal::wordSize, page, static_cast<size_t>(plan.pageSize));
            // The sum wraps at 32 bits and starts from the nonce that the header will carry, as
            // playback computes it.
            CodecJournal::writeWord(record + CodecJournal::wordSize + plan.pageSize,
                nonce + CodecJournal::checksumSum(page, plan.pageSize));
            used += recordSize;
            ++recordCount;
        }
        if (rc == SQLITE_OK && used > 0)
            rc = CodecFile::writeInPieces(
                [&](const unsigned char* data, int amount, qint64 at) { return journal.write(data, amount, at); },
                records.data(), used, offset);
        offset += used;
        CodecVfs::reportKeyChangeWork();
    }
    // The records must be on disk before a header counts them, or a crash could leave a valid
    // header over missing pages.
    if (rc == SQLITE_OK)
        rc = journal.sync();
    if (rc != SQLITE_OK)
        return rc;
    // The header last: until it is there the first byte is zero and the engine ignores the file.
    unsigned char header[CodecJournal::headerFieldsSize];
    std::memcpy(header, CodecJournal::magic, CodecJournal::magicSize);
    CodecJournal::writeWord(header + CodecJournal::recordCountOffset, recordCount);
    CodecJournal::writeWord(header + CodecJournal::nonceOffset, nonce);
    CodecJournal::writeWord(header + CodecJournal::pageCountOffset, plan.pageCount);
    CodecJournal::writeWord(header + CodecJournal::sectorSizeOffset, static_cast<quint32>(sectorSize));
    CodecJournal::writeWord(header + CodecJournal::pageSizeOffset, static_cast<quint32>(plan.pageSize));
    rc = journal.write(header, sizeof header, 0);
    // This second sync must succeed before the caller changes a database page; from here on a
    // crash finds a journal to play back.
    if (rc == SQLITE_OK)
        rc = journal.sync();
    if (rc == SQLITE_OK)
        CodecVfs::callTestHook("rekey-journal", static_cast<int>(recordCount));
    return rc;
}

// Stores consecutive pages through realWrite, which also drops what the file's buffers hold of
// that range. A count of 0 writes nothing and answers SQLITE_OK.
int codecRekeyWriteRun(CodecFile* file, const unsigned char* pages, quint32 first, int count, int pageSize)
{
    return CodecFile::writeInPieces(
        [file](const unsigned char* data, int amount, qint64 at) { return file->realWrite(data, amount, at); }, pages,
        count * pageSize, qint64(first - 1) * pageSize);
}

// Each chunk is read, deciphered and enciphered in one buffer, then stored at the place it came
// from. On failure earlier chunks may already be rewritten, so the caller has to restore them.
int codecRekeyRewrite(CodecFile* file, const CodecRekeyPlan& plan, const char** reason)
{
    PageCodec* codec = file->codec.get();
    std::vector<unsigned char> raw(static_cast<size_t>(plan.chunkPages) * plan.pageSize);
    int rc = SQLITE_OK;
    int rewritten = 0;
    for (quint32 first = 1; rc == SQLITE_OK && first <= plan.pageCount; first += plan.chunkPages) {
        const int count = static_cast<int>(qMin<quint32>(plan.chunkPages, plan.pageCount - first + 1));
        rc = file->realRead(raw.data(), count * plan.pageSize, qint64(first - 1) * plan.pageSize);
        for (int i = 0; rc == SQLITE_OK && i < count; ++i) {
            const quint32 pageNumber = first + i;
            if (pageNumber == plan.lockPage)
                continue;
            unsigned char* page = raw.data() + size_t(i) * plan.pageSize;
            // Stopping here leaves this chunk unwritten, since storing starts only after its last
            // page has been converted.
            if (!codec->decryptPage(pageNumber, page, plan.pageSize)) {
                *reason = "the current key does not open the database";
                rc = SQLITE_NOTADB;
                break;
            }
            codec->encryptPage(pageNumber, page, plan.pageSize, true);
        }
        if (rc != SQLITE_OK)
            break;
        // The lock-byte page is never stored: the pages around it are written, it stays as it is.
        if (plan.lockPage >= first && plan.lockPage < first + quint32(count)) {
            // With 4096-byte pages and chunks of 16, the chunk at page 262145 starts with the
            // lock-byte page: the first run is empty and the second stores 15 pages from 262146
            // on.
            const int before = static_cast<int>(plan.lockPage - first);
            rc = codecRekeyWriteRun(file, raw.data(), first, before, plan.pageSize);
            if (rc == SQLITE_OK)
                rc = codecRekeyWriteRun(file, raw.data() + size_t(before + 1) * plan.pageSize, plan.lockPage + 1,
                    count - before - 1, plan.pageSize);
        } else {
            rc = codecRekeyWriteRun(file, raw.data(), first, count, plan.pageSize);
        }
        rewritten += count;
        if (rc == SQLITE_OK)
            CodecVfs::callTestHook("rekey-write", rewritten);
        CodecVfs::reportKeyChangeWork();
    }
    // The commit step empties the undo copy next, so the new pages must be on disk before it.
    if (rc == SQLITE_OK)
        rc = file->real->pMethods->xSync(file->real, SQLITE_SYNC_FULL);
    return rc;
}

// Puts the stored pages back from the undo copy after a failed rewrite.
int codecRekeyRestore(CodecFile* file, CodecRekeyJournal& journal, const CodecRekeyPlan& plan)
{
    const int sectorSize = CodecJournal::sectorSizeOf(file->real->pMethods->xSectorSize(file->real));
    const int recordSize = plan.pageSize + CodecJournal::recordOverhead;
    std::vector<unsigned char> record(static_cast<size_t>(recordSize));
    unsigned char header[CodecJournal::headerFieldsSize];
    int rc = journal.read(header, sizeof header, 0);
    // A header that cannot be read gives a count of 0, and the read error is returned without a
    // page being touched.
    const quint32 recordCount = rc == SQLITE_OK ? CodecJournal::readWord(header + CodecJournal::recordCountOffset) : 0;
    for (quint32 i = 0; rc == SQLITE_OK && i < recordCount; ++i) {
        // With a 4096-byte sector and page, a record takes 4104 bytes, so record 2 starts at 4096
        // + 2 * 4104 = 12304.
        rc = journal.read(record.data(), recordSize, sectorSize + qint64(i) * recordSize);
        // The page number comes from the record because the index does not give it: the lock-byte
        // page has no record, and those after it are shifted by one.
        const quint32 pageNumber = CodecJournal::readWord(record.data());
        if (rc == SQLITE_OK)
            rc = file->realWrite(
                record.data() + CodecJournal::wordSize, plan.pageSize, qint64(pageNumber - 1) * plan.pageSize);
    }
    // The caller drops the undo copy only after this succeeds, so the restored pages must be on
    // disk first.
    if (rc == SQLITE_OK)
        rc = file->real->pMethods->xSync(file->real, SQLITE_SYNC_FULL);
    return rc;
}

// Drops an undo copy that is no longer needed: an empty journal is not hot. It is deleted unless the engine holds
// it open (a persistent journal in exclusive locking mode), whose handle must keep pointing at a file that exists.
int codecRekeyDropUndo(CodecFile* file, CodecRekeyJournal& journal)
{
    int rc = journal.truncate();
    if (rc == SQLITE_OK)
        rc = journal.sync();
    journal.close();
    // A copy that could not be emptied and synced is left in place.
    if (rc == SQLITE_OK && file->journalHandles == 0)
        journal.remove();
    return rc;
}

// The commit point of a key change is the truncation of the undo copy: from then on every page is under the new
// key and nothing is left to roll back, so the change stands whatever the sync after it answers.
int codecRekeyCommit(CodecFile* file, CodecRekeyJournal& journal)
{
    // A failed truncation means no commit: the caller then puts the old pages back.
    const int rc = journal.truncate();
    if (rc != SQLITE_OK)
        return rc;
    CodecVfs::callTestHook("rekey-commit", 0);
    const int syncResult = journal.sync();
    if (syncResult != SQLITE_OK)
        sqlite3_log(syncResult, "the key change stands, but its emptied undo copy could not be synced");
    journal.close();
    if (file->journalHandles == 0)
        journal.remove();
    return SQLITE_OK;
}

// Runs the steps in order and decides what a failure at each one needs. The codec must already
// carry both the read and the write key.
int codecRekeyPages(CodecFile* file, const char** reason)
{
    CodecRekeyPlan plan;
    int rc = codecRekeyPlan(file, plan, reason);
    if (rc != SQLITE_OK || plan.pageCount == 0)
        return rc;
    // The undo copy takes the engine's own journal name for this database, which is where the
    // engine looks for a hot journal.
    CodecRekeyJournal journal(file->owner->wrapped(), sqlite3_filename_journal(file->name));
    if (!journal.isOpen())
        return journal.openResult != SQLITE_OK ? journal.openResult : SQLITE_CANTOPEN;
    rc = codecRekeyWriteUndo(file, journal, plan);
    if (rc != SQLITE_OK) {
        // No database page has changed yet, so dropping the copy is enough and nothing is
        // restored.
        codecRekeyDropUndo(file, journal);
        return rc;
    }
    rc = codecRekeyRewrite(file, plan, reason);
    if (rc == SQLITE_OK)
        rc = codecRekeyCommit(file, journal);
    if (rc == SQLITE_OK)
        return rc;
    // Not committed: put the old pages back, so that the connection goes on under the old key at once. If even
    // that fails the hot journal stays, and the next transaction (or the next open) plays it back.
    if (codecRekeyRestore(file, journal, plan) == SQLITE_OK)
        codecRekeyDropUndo(file, journal);
    // The error of the failed step is returned even when the old pages were put back.
    return rc;
}
} // namespace

// Refuses the cases that cannot be rewritten, then does the work inside an exclusive transaction.
// An empty or null key means a plain database; plain to plain returns at once.
int CodecRekey::run(sqlite3* db, CodecFile* file, const void* key, int keyLength, const char** reason)
{
    PageCodec* codec = file->codec.get();
    const bool hasNewKey = key && keyLength > 0;
    if (!hasNewKey && !codec->encrypted)
        return SQLITE_OK;
    if (!file->name) {
        *reason = "a temporary database has no key to change";
        return SQLITE_ERROR;
    }
    if (!sqlite3_get_autocommit(db)) {
        *reason = "the key cannot change inside a transaction";
        return SQLITE_ERROR;
    }
    if (file->walHandles > 0) {
        *reason = "the key of a database in WAL mode cannot change";
        return SQLITE_ERROR;
    }
    const PageCodec::Key newKey = hasNewKey ? PageCodec::deriveKey(key, keyLength) : PageCodec::Key {};
    // The connection's mutex is recursive, so the sqlite3_exec calls below can enter it again
    // while other threads stay out until the end.
    sqlite3_mutex_enter(sqlite3_db_mutex(db));
    // The engine takes the exclusive lock (and plays back a hot journal first); it reads page 1, so a key that
    // does not open the file fails here and changes nothing.
    int rc = sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        const bool wasEncrypted = codec->encrypted;
        const PageCodec::Key oldKey = codec->readKey;
        // A plain file counts as encrypted during the rewrite, with no read key to say that its
        // stored pages are still plain.
        if (!wasEncrypted) {
            codec->encrypted = true;
            codec->hasReadKey = false;
        }
        codec->hasWriteKey = hasNewKey;
        codec->writeKey = newKey;
        rc = codecRekeyPages(file, reason);
        // The codec must match the pages now stored. Success with a new key sets that key and
        // success without one clears it; failure sets the old key if there was one and otherwise
        // clears it.
        if (rc == SQLITE_OK ? hasNewKey : wasEncrypted)
            codec->setKey(rc == SQLITE_OK ? newKey : oldKey);
        else
            codec->clearKey();
        // The transaction only provided the lock, so its end does not alter the result. If COMMIT
        // fails, ROLLBACK releases the lock.
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    sqlite3_mutex_leave(sqlite3_db_mutex(db));
    return rc;
}
