#include "codecvfs.h"

#include "codecfile.h"
#include "codecjournal.h"
#include "codecrekey.h"
#include "codecsql.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <openssl/rand.h>
#ifdef __linux__
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace {
std::mutex codecVfsPoolMutex;
std::vector<CodecVfs*>* codecVfsFreeList = nullptr;
int codecVfsSerial = 0;
std::atomic<CodecVfs::TestHook> codecVfsTestHook { nullptr };

// Each thread opens its own connections: the report is that of the thread whose key change runs.
std::function<void()>& codecVfsKeyChangeReport()
{
    thread_local std::function<void()> report;
    return report;
}
std::function<void()>& codecVfsFileWorkReport()
{
    thread_local std::function<void()> report;
    return report;
}

// What the report does may read or write a file on this thread again; that call is not reported a second time.
void codecVfsReportFileWork()
{
    thread_local bool isReporting = false;
    const std::function<void()>& report = codecVfsFileWorkReport();
    if (!report || isReporting)
        return;
    isReporting = true;
    report();
    isReporting = false;
}

std::atomic<int> codecVfsChunkBytes { 1 << 20 };
std::atomic<int> codecVfsDatabaseWrites { 0 };
std::atomic<int> codecVfsWritebacks { 0 };
std::atomic<int> codecVfsReadAheadServed { 0 };
std::atomic<int> codecVfsDecipheredServed { 0 };

// The counts of pages served from memory, for the test hook, are kept only while one is set: they are shared by
// the connections of every thread, and counted at every such page.
void codecVfsCountServed(const char* stage, std::atomic<int>& served)
{
    if (codecVfsTestHook.load(std::memory_order_relaxed))
        CodecVfs::callTestHook(stage, ++served);
}
std::atomic<sqlite3_vfs*> codecVfsWrappedOverride { nullptr };

// The header reads of page 1 (100 bytes at 0, 16 at 24) are served from this much of it, deciphered.
constexpr int codecVfsHeaderBytes = CodecFile::headerBytes;
constexpr int codecVfsStreamChunk = 65536;
// The most a database file gathers for one write: a few thousand pages, enough that neither the calls nor the
// threads that encipher them cost much beside the bytes.
constexpr int codecVfsGatherBytes = 4 << 20;
// Reading ahead: the pages of the first read in order, and the most bytes one read takes.
constexpr int codecVfsReadAheadLeast = 8;
constexpr int codecVfsReadAheadBytes = 256 << 10;
// Pages deciphered under a lock are kept from the one after this many on: a transaction that reads fewer finds
// them again in the engine's own cache, and would only pay for keeping them.
constexpr int codecVfsKeepAfterPages = 16;
constexpr size_t codecVfsFileAlign = alignof(std::max_align_t);

size_t codecVfsFileRecordSize()
{
    return (sizeof(CodecFile) + codecVfsFileAlign - 1) / codecVfsFileAlign * codecVfsFileAlign;
}

CodecFile* codecFileOf(sqlite3_file* file)
{
    return reinterpret_cast<CodecFile*>(file);
}

bool codecVfsSameText(const char* a, const char* b)
{
    return a && b && sqlite3_stricmp(a, b) == 0;
}

int codecVfsHexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Hex key text to bytes; false for an odd length or a character that is not a hex digit.
bool codecVfsDecodeHex(const char* text, std::vector<unsigned char>& bytes)
{
    bytes.clear();
    const size_t length = std::strlen(text);
    if (length % 2 != 0)
        return false;
    for (size_t i = 0; i < length; i += 2) {
        const int high = codecVfsHexDigit(text[i]);
        const int low = codecVfsHexDigit(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    return true;
}

int codecVfsStoreGathered(CodecFile* file, bool isAnswered);

void codecVfsApplyKey(CodecFile* file, const void* key, int keyLength)
{
    // Pages gathered under the key they were written with are stored under it; those deciphered under it go (a key
    // change rewrites every page, which drops them as well).
    codecVfsStoreGathered(file, false);
    file->deciphered.dropAll();
    if (key && keyLength > 0)
        file->codec->setKey(PageCodec::deriveKey(key, keyLength));
    else
        file->codec->clearKey();
}

CodecFile* codecVfsFindDatabase(CodecVfs* owner, const char* name)
{
    if (!name)
        return nullptr;
    for (CodecFile* file : owner->openFiles())
        if (file->kind == CodecFile::Kind::Database && file->name
            && (file->name == name || std::strcmp(file->name, name) == 0))
            return file;
    return nullptr;
}

// --- I/O of the database files -----------------------------------------------------------------------------

// Page 1 as far as a read needs it, deciphered. The header reads come before any key can be set and at every
// transaction start; the page size is taken from the plain header bytes, or from the deciphered ones for a
// first page stored encrypted whole.
int codecVfsReadFirstPage(CodecFile* file, unsigned char* out, int amount, qint64 offset)
{
    PageCodec* codec = file->codec.get();
    unsigned char* page = codec->buffer();
    if (file->realRead(page, codecVfsHeaderBytes, 0) != SQLITE_OK)
        return file->realRead(out, amount, offset);
    int pageSize = codecVfsHeaderBytes;
    if (offset + amount <= codecVfsHeaderBytes) {
        // Unchanged stored bytes under an unchanged key decipher as before: no need to do it again.
        if (!file->hasHeader || file->headerGeneration != codec->keyGeneration()
            || std::memcmp(file->storedHeader, page, codecVfsHeaderBytes) != 0) {
            std::memcpy(file->storedHeader, page, codecVfsHeaderBytes);
            codec->decryptPage(1, page, codecVfsHeaderBytes);
            std::memcpy(file->plainHeader, page, codecVfsHeaderBytes);
            file->headerGeneration = codec->keyGeneration();
            file->hasHeader = true;
        }
        std::memcpy(out, file->plainHeader + offset, static_cast<size_t>(amount));
        return SQLITE_OK;
    }
    {
        pageSize = PageCodec::headerPageSize(page);
        if (pageSize == 0) {
            unsigned char probe[codecVfsHeaderBytes];
            std::memcpy(probe, page, sizeof probe);
            codec->decryptPage(1, probe, sizeof probe);
            pageSize = probe[16] * 256 + probe[17] * 65536;
            if (!PageCodec::isPageSize(pageSize))
                pageSize = PageCodec::isPageSize(amount) ? amount : PageCodec::minPageSize;
        }
        if (file->realRead(page, pageSize, 0) != SQLITE_OK)
            return file->realRead(out, amount, offset);
    }
    codec->decryptPage(1, page, pageSize);
    const qint64 available = qBound<qint64>(0, pageSize - offset, amount);
    if (available > 0)
        std::memcpy(out, page + offset, static_cast<size_t>(available));
    if (available < amount)
        std::memset(out + available, 0, static_cast<size_t>(amount - available));
    return SQLITE_OK;
}

// The stored bytes of the page at `offset`: from those read ahead, or read with the pages after it when the engine
// reads in order. The pages read ahead grow from a few to a window of codecVfsReadAheadBytes as the order holds;
// none are read past what was gathered (newer than the file) nor past the file's end.
int codecVfsReadStoredPage(CodecFile* file, unsigned char* out, int amount, qint64 offset)
{
    const bool isInOrder = offset == file->lastReadEnd;
    file->lastReadEnd = offset + amount;
    if (file->readAheadBytes > 0 && offset >= file->readAheadOffset
        && offset + amount <= file->readAheadOffset + file->readAheadBytes) {
        std::memcpy(out, file->readAhead.data() + (offset - file->readAheadOffset), static_cast<size_t>(amount));
        codecVfsCountServed("read-ahead", codecVfsReadAheadServed);
        return SQLITE_OK;
    }
    file->readAheadBytes = 0;
    if (!isInOrder || !file->isLockHeld()) {
        file->readAheadPages = 0;
        return file->realRead(out, amount, offset);
    }
    const int most = qMax(1, codecVfsReadAheadBytes / amount);
    int pages = qBound(qMin(codecVfsReadAheadLeast, most), file->readAheadPages * 2, most);
    file->readAheadPages = pages;
    if (file->gatheredBytes > 0 && file->gatheredOffset > offset)
        pages = int(qMin<qint64>(pages, (file->gatheredOffset - offset) / amount));
    int rc = SQLITE_IOERR_SHORT_READ;
    try {
        // Room for the widest window at once: a window that widens later then needs no allocation.
        if (pages > 1 && file->readAhead.size() < size_t(pages) * size_t(amount))
            file->readAhead.resize(size_t(most) * size_t(amount));
    } catch (const std::bad_alloc&) {
        pages = 1;
    }
    if (pages > 1)
        rc = file->realRead(file->readAhead.data(), pages * amount, offset);
    if (rc == SQLITE_IOERR_SHORT_READ && pages > 1) {
        pages = int(qMin<qint64>(pages, (file->realSize() - offset) / amount));
        if (pages > 1)
            rc = file->realRead(file->readAhead.data(), pages * amount, offset);
    }
    if (pages <= 1 || rc != SQLITE_OK)
        return file->realRead(out, amount, offset);
    file->readAheadOffset = offset;
    file->readAheadBytes = pages * amount;
    std::memcpy(out, file->readAhead.data(), static_cast<size_t>(amount));
    return SQLITE_OK;
}

// Whether a page kept deciphered is what the file holds, as far as can be told before the stored page is read.
enum class CodecVfsKept { Right, Wrong, Unknown };

bool codecVfsIsSameTail(const DecipheredPages::Page* page, const unsigned char* tail)
{
    return std::memcmp(page->tail, tail, DecipheredPages::tailBytes) == 0;
}

// Right at once under the lock it was last known right in; otherwise when the stored page still ends in the
// bytes it ended in: from those read ahead, or read alone. A page read in order is told by the stored page
// itself, which is read with those after it under a lock.
CodecVfsKept codecVfsKeptPage(CodecFile* file, const DecipheredPages::Page* page, int amount, qint64 offset)
{
    if (file->isLockHeld() && page->span == file->lockSpan)
        return CodecVfsKept::Right;
    const qint64 tailOffset = offset + amount - DecipheredPages::tailBytes;
    if (file->readAheadBytes > 0 && tailOffset >= file->readAheadOffset
        && offset + amount <= file->readAheadOffset + file->readAheadBytes)
        return codecVfsIsSameTail(page, file->readAhead.data() + (tailOffset - file->readAheadOffset))
            ? CodecVfsKept::Right
            : CodecVfsKept::Wrong;
    if (offset == file->lastReadEnd)
        return CodecVfsKept::Unknown;
    unsigned char tail[DecipheredPages::tailBytes];
    return file->realRead(tail, sizeof tail, tailOffset) == SQLITE_OK && codecVfsIsSameTail(page, tail)
        ? CodecVfsKept::Right
        : CodecVfsKept::Wrong;
}

int codecVfsServeKeptPage(CodecFile* file, DecipheredPages::Page* page, unsigned char* out, int amount, qint64 offset)
{
    std::memcpy(out, file->deciphered.bytesOf(page), static_cast<size_t>(amount));
    page->span = file->isLockHeld() ? file->lockSpan : 0;
    file->lastReadEnd = offset + amount;
    codecVfsCountServed("deciphered", codecVfsDecipheredServed);
    return SQLITE_OK;
}

// A page other than the first: as kept deciphered while it is still the file's, else read and deciphered. Pages
// read out of order are kept once the lock has read a few; those read in order (a scan, a long value) are not,
// as the reads go on past them.
int codecVfsReadPage(CodecFile* file, unsigned char* out, int amount, qint64 offset)
{
    PageCodec* codec = file->codec.get();
    const auto pageNumber = static_cast<quint32>(offset / amount + 1);
    const bool isInOrder = offset == file->lastReadEnd;
    DecipheredPages& kept = file->deciphered;
    kept.follow(amount);
    ++file->pagesReadInSpan;
    const bool isKeeping = !isInOrder && file->pagesReadInSpan > codecVfsKeepAfterPages;
    // Such a page is served from its slot or deciphered into it: the slot's bytes are on their way meanwhile.
    if (isKeeping)
        kept.prefetch(pageNumber);
    DecipheredPages::Page* page = kept.find(pageNumber);
    const CodecVfsKept known = page ? codecVfsKeptPage(file, page, amount, offset) : CodecVfsKept::Wrong;
    if (known == CodecVfsKept::Right) {
        if (!isKeeping)
            kept.prefetch(pageNumber);
        return codecVfsServeKeptPage(file, page, out, amount, offset);
    }
    if (page && known == CodecVfsKept::Wrong) {
        kept.drop(pageNumber);
        page = nullptr;
    }
    codec->prefetchSecrets(pageNumber);
    const int rc = codecVfsReadStoredPage(file, out, amount, offset);
    if (rc != SQLITE_OK) {
        kept.drop(pageNumber);
        return rc;
    }
    const unsigned char* tail = out + amount - DecipheredPages::tailBytes;
    if (page && codecVfsIsSameTail(page, tail))
        return codecVfsServeKeptPage(file, page, out, amount, offset);
    if (page)
        kept.drop(pageNumber);
    unsigned char storedTail[DecipheredPages::tailBytes];
    std::memcpy(storedTail, tail, sizeof storedTail);
    codec->decryptPage(pageNumber, out, amount);
    if (isKeeping) {
        // Sized for the file at once, rather than grown (and copied) page by page as higher pages come.
        if (!kept.hasRoomFor(pageNumber))
            kept.reserve(quint32(qBound<qint64>(pageNumber, file->realSize() / amount, UINT32_MAX)));
        kept.keep(pageNumber, out, storedTail, file->isLockHeld() ? file->lockSpan : 0);
    }
    return SQLITE_OK;
}

int codecVfsDatabaseRead(CodecFile* file, void* data, int amount, qint64 offset)
{
    PageCodec* codec = file->codec.get();
    if (!codec->encrypted || !codec->hasReadKey)
        return file->realRead(data, amount, offset);
    auto* out = static_cast<unsigned char*>(data);
    if (offset > 0 && PageCodec::isPageSize(amount) && offset % amount == 0)
        return codecVfsReadPage(file, out, amount, offset);
    return codecVfsReadFirstPage(file, out, amount, offset);
}

#ifdef __linux__
bool codecVfsIsHandleOf(int handle, const CodecFile* file)
{
    struct stat status;
    return handle >= 0 && fstat(handle, &status) == 0 && quint64(status.st_dev) == file->fileDevice
        && quint64(status.st_ino) == file->fileInode;
}

// A descriptor of the file among those the process holds open, or -2.
int codecVfsFindHandleOf(const CodecFile* file)
{
    DIR* handles = opendir("/proc/self/fd");
    if (!handles)
        return -2;
    int found = -2;
    const int own = dirfd(handles);
    while (const dirent* entry = readdir(handles)) {
        char* end = nullptr;
        const long handle = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && handle != own && codecVfsIsHandleOf(int(handle), file)) {
            found = int(handle);
            break;
        }
    }
    closedir(handles);
    return found;
}
#endif

// Where the file lies, so that a descriptor of it can be told among those of the process.
void codecVfsTakeIdentity(CodecFile* file, const char* name)
{
#ifdef __linux__
    struct stat status;
    if (name && stat(name, &status) == 0) {
        file->fileDevice = quint64(status.st_dev);
        file->fileInode = quint64(status.st_ino);
        file->hasIdentity = true;
    }
#else
    Q_UNUSED(file);
    Q_UNUSED(name);
#endif
}

// The pages a store puts in the file start on their way to the disk while the engine goes on, so that the sync that
// makes the transaction stand waits for less. The engine's locks on the file are POSIX record locks, which the
// close of any descriptor of the file drops: no descriptor is opened or closed here, the disk is asked through one
// the engine holds. It is checked to be of the file once a store; were its number taken by another file in
// between, that file's writing would only start early. A hint: its failure changes nothing but the wait. The
// descriptor for a store, or -1 for none.
int codecVfsWritebackHandle(CodecFile* file)
{
#ifdef __linux__
    if (!file->hasIdentity || file->engineHandle == -2 || file->isWritebackHeld)
        return -1;
    if (!codecVfsIsHandleOf(file->engineHandle, file))
        file->engineHandle = codecVfsFindHandleOf(file);
    return file->engineHandle;
#else
    Q_UNUSED(file);
    return -1;
#endif
}

void codecVfsStartWriteback(int handle, qint64 offset, qint64 bytes)
{
#ifdef __linux__
    if (handle >= 0 && sync_file_range(handle, offset, bytes, SYNC_FILE_RANGE_WRITE) == 0)
        CodecVfs::callTestHook("writeback", ++codecVfsWritebacks);
#else
    Q_UNUSED(handle);
    Q_UNUSED(offset);
    Q_UNUSED(bytes);
#endif
}

// Enciphers and stores what a database file gathered. With `isAnswered` the caller answers the result to the
// engine, which then knows of a store that failed; otherwise a failure waits for the next call that answers it.
int codecVfsStoreGathered(CodecFile* file, bool isAnswered)
{
    if (file->gatheredBytes > 0) {
        const int pageSize = file->gatheredPageSize;
        unsigned char* pages = file->gathered.data();
        const qint64 offset = file->gatheredOffset;
        // Each stretch is stored as soon as it is enciphered, while the threads cipher the next ones. Pages a
        // cipher failed on may be partly plain: the codec gives neither them nor any after them.
        int stored = SQLITE_OK;
        const int handle = codecVfsWritebackHandle(file);
        const auto store = [file, pages, pageSize, offset, handle, &stored](int from, int count) {
            const qint64 at = offset + qint64(from) * pageSize;
            stored = CodecFile::writeInPieces(
                [file](const unsigned char* data, int amount, qint64 to) { return file->realWrite(data, amount, to); },
                pages + size_t(from) * size_t(pageSize), count * pageSize, at);
            if (stored == SQLITE_OK)
                codecVfsStartWriteback(handle, at, qint64(count) * pageSize);
            return stored == SQLITE_OK;
        };
        const bool isCiphered = file->codec->encryptPages(
            static_cast<quint32>(offset / pageSize + 1), pages, file->gatheredBytes / pageSize, pageSize, store);
        const int rc = !isCiphered ? SQLITE_IOERR_WRITE : stored;
        file->gatheredBytes = 0;
        if (rc != SQLITE_OK && file->gatherError == SQLITE_OK)
            file->gatherError = rc;
    }
    const int rc = file->gatherError;
    if (isAnswered)
        file->gatherError = SQLITE_OK;
    return rc;
}

bool codecVfsHasGathered(const CodecFile* file)
{
    return file->gatheredBytes > 0 || file->gatherError != SQLITE_OK;
}

bool codecVfsOverlapsGathered(const CodecFile* file, int amount, qint64 offset)
{
    return CodecFile::overlaps(file->gatheredOffset, file->gatheredBytes, offset, amount);
}

int codecVfsWritePage(CodecFile* file, const void* data, int amount, qint64 offset)
{
    PageCodec* codec = file->codec.get();
    unsigned char* page = codec->buffer();
    std::memcpy(page, data, static_cast<size_t>(amount));
    codec->encryptPage(static_cast<quint32>(offset / amount + 1), page, amount, true);
    return file->realWrite(page, amount, offset);
}

// A page of a journalled transaction joins the pages gathered before it when it follows them; otherwise those are
// stored first. The engine syncs the journal before it writes a page of the database, and the database before
// the journal's end makes a transaction stand, so that pages held until then break none of its orderings.
int codecVfsGather(CodecFile* file, const void* data, int amount, qint64 offset)
{
    const bool isNext = file->gatheredBytes > 0 && amount == file->gatheredPageSize
        && offset == file->gatheredOffset + file->gatheredBytes && file->gatheredBytes + amount <= codecVfsGatherBytes;
    if (!isNext) {
        const int rc = codecVfsStoreGathered(file, true);
        if (rc != SQLITE_OK)
            return rc;
        file->gatheredOffset = offset;
        file->gatheredPageSize = amount;
    }
    const size_t end = size_t(file->gatheredBytes) + size_t(amount);
    if (file->gathered.size() < end) {
        try {
            file->gathered.resize(qBound(end, file->gathered.size() * 2, size_t(codecVfsGatherBytes)));
        } catch (const std::bad_alloc&) {
            // Without room to gather, the page is stored alone, after those gathered before it.
            const int rc = codecVfsStoreGathered(file, true);
            return rc != SQLITE_OK ? rc : codecVfsWritePage(file, data, amount, offset);
        }
    }
    std::memcpy(file->gathered.data() + file->gatheredBytes, data, static_cast<size_t>(amount));
    file->gatheredBytes += amount;
    return SQLITE_OK;
}

int codecVfsDatabaseWrite(CodecFile* file, const void* data, int amount, qint64 offset)
{
    PageCodec* codec = file->codec.get();
    int rc = SQLITE_OK;
    if (!codec->encrypted || !codec->hasWriteKey) {
        rc = file->realWrite(data, amount, offset);
    } else {
        // The engine writes database files in whole pages only; anything else cannot be placed in a page.
        if (!PageCodec::isPageSize(amount) || offset % amount != 0)
            return SQLITE_IOERR_WRITE;
        // Without a journal (or with a WAL, whose readers look at the file under locks of their own) nothing
        // would store the pages before the transaction stands: each is stored as it comes.
        if (file->journalHandles > 0 && file->walHandles == 0) {
            rc = codecVfsGather(file, data, amount, offset);
        } else {
            rc = codecVfsStoreGathered(file, true);
            if (rc == SQLITE_OK)
                rc = codecVfsWritePage(file, data, amount, offset);
        }
    }
    CodecVfs::callTestHook("database-write", ++codecVfsDatabaseWrites);
    return rc;
}

// --- I/O of journals ---------------------------------------------------------------------------------------

bool codecVfsJournalIsEncrypted(CodecFile* file)
{
    return file->database && file->database->isEncrypted() && file->database->codec->hasReadKey;
}

quint32 codecVfsJournalPageNumber(CodecFile* file, qint64 imageOffset)
{
    const qint64 wordOffset = imageOffset - CodecJournal::wordSize;
    if (file->lastWordOffset == wordOffset)
        return file->lastWord;
    unsigned char word[CodecJournal::wordSize];
    if (file->realRead(word, sizeof word, wordOffset) != SQLITE_OK)
        return 0;
    return CodecJournal::readWord(word);
}

bool codecVfsIsJournalPage(quint32 pageNumber, int pageSize)
{
    return pageNumber != 0 && pageNumber != CodecJournal::lockBytePage(pageSize);
}

// The checksum the engine writes follows the plain image; it is stored for the encrypted one instead, so that a
// recovery without the key (which plays the stored bytes back as they are) finds every record whole.
int codecVfsJournalWrite(CodecFile* file, const void* data, int amount, qint64 offset)
{
    if (!codecVfsJournalIsEncrypted(file))
        return file->realWrite(data, amount, offset);
    const auto* in = static_cast<const unsigned char*>(data);
    if (amount == CodecJournal::wordSize) {
        quint32 word = CodecJournal::readWord(in);
        if (offset == file->checksumOffset) {
            file->checksumOffset = -1;
            unsigned char stored[CodecJournal::wordSize];
            CodecJournal::writeWord(stored, word + file->checksumShift);
            return file->realWrite(stored, sizeof stored, offset);
        }
        file->lastWordOffset = offset;
        file->lastWord = word;
        return file->realWrite(data, amount, offset);
    }
    if (!CodecJournal::isPageImage(amount, offset))
        return file->realWrite(data, amount, offset);
    const quint32 pageNumber = codecVfsJournalPageNumber(file, offset);
    if (!codecVfsIsJournalPage(pageNumber, amount))
        return file->realWrite(data, amount, offset);
    PageCodec* codec = file->database->codec.get();
    unsigned char* page = codec->buffer();
    std::memcpy(page, in, static_cast<size_t>(amount));
    codec->encryptPage(pageNumber, page, amount, false);
    file->checksumOffset = offset + amount;
    file->checksumShift = CodecJournal::checksumSum(page, amount) - CodecJournal::checksumSum(in, amount);
    return file->realWrite(page, amount, offset);
}

int codecVfsJournalRead(CodecFile* file, void* data, int amount, qint64 offset)
{
    const int rc = file->realRead(data, amount, offset);
    if (rc != SQLITE_OK || !codecVfsJournalIsEncrypted(file))
        return rc;
    auto* bytes = static_cast<unsigned char*>(data);
    if (amount == CodecJournal::wordSize) {
        const quint32 word = CodecJournal::readWord(bytes);
        if (offset == file->checksumOffset) {
            file->checksumOffset = -1;
            CodecJournal::writeWord(bytes, word + file->checksumShift);
        } else {
            file->lastWordOffset = offset;
            file->lastWord = word;
        }
        return rc;
    }
    if (!CodecJournal::isPageImage(amount, offset))
        return rc;
    const quint32 pageNumber = codecVfsJournalPageNumber(file, offset);
    if (!codecVfsIsJournalPage(pageNumber, amount))
        return rc;
    const quint32 storedSum = CodecJournal::checksumSum(bytes, amount);
    file->database->codec->decryptPage(pageNumber, bytes, amount);
    file->checksumOffset = offset + amount;
    file->checksumShift = CodecJournal::checksumSum(bytes, amount) - storedSum;
    return rc;
}

// Before the engine plays a hot journal back, the key must open page 1 as the journal holds it (else as the
// file holds it): played back under a wrong key, page 1 would be rewritten as garbage and the journal deleted.
bool codecVfsKeyOpensJournal(CodecFile* database, sqlite3_file* journal)
{
    PageCodec* codec = database->codec.get();
    unsigned char header[CodecJournal::headerFieldsSize];
    sqlite3_int64 journalSize = 0;
    if (journal->pMethods->xFileSize(journal, &journalSize) != SQLITE_OK
        || journal->pMethods->xRead(journal, header, sizeof header, 0) != SQLITE_OK
        || std::memcmp(header, CodecJournal::magic, CodecJournal::magicSize) != 0)
        return true; // not a journal the engine will play back
    const int pageSize = static_cast<int>(CodecJournal::readWord(header + CodecJournal::pageSizeOffset));
    const int sectorSize = static_cast<int>(CodecJournal::readWord(header + CodecJournal::sectorSizeOffset));
    unsigned char* page = codec->buffer();
    if (PageCodec::isPageSize(pageSize) && sectorSize >= CodecJournal::minSectorSize) {
        const qint64 recordSize = pageSize + CodecJournal::recordOverhead;
        quint32 records = CodecJournal::readWord(header + CodecJournal::recordCountOffset);
        if (records == 0 || records == CodecJournal::countFromSize)
            records = static_cast<quint32>(qMax<qint64>(0, (journalSize - sectorSize) / recordSize));
        for (quint32 i = 0; i < records; ++i) {
            const qint64 offset = sectorSize + i * recordSize;
            unsigned char word[CodecJournal::wordSize];
            if (offset + recordSize > journalSize
                || journal->pMethods->xRead(journal, word, sizeof word, offset) != SQLITE_OK)
                break;
            if (CodecJournal::readWord(word) != 1)
                continue;
            if (journal->pMethods->xRead(journal, page, codecVfsHeaderBytes, offset + CodecJournal::wordSize)
                != SQLITE_OK)
                break;
            return codec->decryptPage(1, page, codecVfsHeaderBytes);
        }
    }
    if (database->realRead(page, codecVfsHeaderBytes, 0) != SQLITE_OK)
        return true; // an empty file: nothing the key could fail on
    return codec->decryptPage(1, page, codecVfsHeaderBytes);
}

// --- I/O of temp files -------------------------------------------------------------------------------------

int codecVfsTempRead(CodecFile* file, void* data, int amount, qint64 offset)
{
    const int rc = file->realRead(data, amount, offset);
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ)
        return rc;
    int deciphered = amount;
    if (rc == SQLITE_IOERR_SHORT_READ) {
        // The wrapped VFS fills the missing part with zeros, which must stay zeros.
        const qint64 size = file->realSize();
        deciphered = static_cast<int>(qBound<qint64>(0, size - offset, amount));
    }
    auto* bytes = static_cast<unsigned char*>(data);
    if (deciphered > 0 && !file->stream->applyStream(static_cast<quint64>(offset), bytes, bytes, deciphered))
        return SQLITE_IOERR_READ;
    return rc;
}

int codecVfsTempWrite(CodecFile* file, const void* data, int amount, qint64 offset)
{
    const auto* in = static_cast<const unsigned char*>(data);
    for (int done = 0; done < amount;) {
        const int part = qMin(codecVfsStreamChunk, amount - done);
        unsigned char* out = file->streamBuffer.data();
        if (!file->stream->applyStream(static_cast<quint64>(offset + done), in + done, out, part))
            return SQLITE_IOERR_WRITE;
        const int rc = file->realWrite(out, part, offset + done);
        if (rc != SQLITE_OK)
            return rc;
        done += part;
    }
    return SQLITE_OK;
}

// --- Pragmas -----------------------------------------------------------------------------------------------

int codecVfsPragmaError(char** args, const char* message, int rc)
{
    args[0] = sqlite3_mprintf("%s", message);
    return rc;
}

int codecVfsPragma(CodecFile* file, char** args)
{
    const char* name = args[1];
    const char* value = args[2];
    const bool isKey = codecVfsSameText(name, "key") || codecVfsSameText(name, "hexkey");
    const bool isRekey = codecVfsSameText(name, "rekey") || codecVfsSameText(name, "hexrekey");
    if (isKey || isRekey) {
        if (!value)
            return codecVfsPragmaError(args, "this pragma needs a key", SQLITE_ERROR);
        std::vector<unsigned char> bytes;
        const bool isHex = codecVfsSameText(name, "hexkey") || codecVfsSameText(name, "hexrekey");
        if (isHex) {
            if (!codecVfsDecodeHex(value, bytes))
                return codecVfsPragmaError(args, "a hex key needs an even number of hex digits", SQLITE_ERROR);
        } else {
            bytes.assign(value, value + std::strlen(value));
        }
        const int length = static_cast<int>(bytes.size());
        if (isKey) {
            codecVfsApplyKey(file, bytes.data(), length);
            return SQLITE_OK;
        }
        const char* reason = nullptr;
        const int rc = CodecRekey::run(file->owner->connection(), file, bytes.data(), length, &reason);
        if (rc != SQLITE_OK)
            return codecVfsPragmaError(args, reason ? reason : sqlite3_errstr(rc), rc);
        return SQLITE_OK;
    }
    if (codecVfsSameText(name, "journal_mode") && codecVfsSameText(value, "wal") && file->isEncrypted())
        return codecVfsPragmaError(args, "WAL journaling is not available for an encrypted database", SQLITE_ERROR);
    return file->real->pMethods->xFileControl(file->real, SQLITE_FCNTL_PRAGMA, args);
}
} // namespace

// --- The engine's entry points -----------------------------------------------------------------------------

struct CodecVfsMethods
{
    static CodecVfs* ownerOf(sqlite3_vfs* vfs) { return static_cast<CodecVfs*>(vfs->pAppData); }
    static sqlite3_vfs* baseOf(sqlite3_vfs* vfs) { return ownerOf(vfs)->baseVfs; }

    // The database a call on this file must find with its gathered pages stored: itself, or the one whose journal
    // it is (each step of a journal may be what makes the transaction stand or go back).
    static CodecFile* gatheringOf(CodecFile* f)
    {
        CodecFile* database = f->kind == CodecFile::Kind::Database ? f : f->database;
        return database && f->kind != CodecFile::Kind::Temp && f->kind != CodecFile::Kind::Other && database->codec
                && codecVfsHasGathered(database)
            ? database
            : nullptr;
    }
    static int storeGathered(sqlite3_file* file, bool isAnswered)
    {
        CodecFile* database = gatheringOf(codecFileOf(file));
        return database ? codecVfsStoreGathered(database, isAnswered) : SQLITE_OK;
    }

    static int close(sqlite3_file* file)
    {
        CodecFile* f = codecFileOf(file);
        const int stored = storeGathered(file, f->kind == CodecFile::Kind::Database);
        int rc = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
        if (rc == SQLITE_OK && f->kind == CodecFile::Kind::Database)
            rc = stored;
        CodecVfs* owner = f->owner;
        if (f->database) {
            if (f->kind == CodecFile::Kind::Journal)
                --f->database->journalHandles;
            if (f->kind == CodecFile::Kind::Wal)
                --f->database->walHandles;
        }
        if (f->kind == CodecFile::Kind::Database)
            for (CodecFile* other : owner->files)
                if (other->database == f)
                    other->database = nullptr;
        if (owner->mainFile == f)
            owner->mainFile = nullptr;
        owner->removeFile(f);
        f->~CodecFile();
        file->pMethods = nullptr;
        return rc;
    }

    static int read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset)
    {
        codecVfsReportFileWork();
        CodecFile* f = codecFileOf(file);
        switch (f->kind) {
        case CodecFile::Kind::Database:
            if (codecVfsOverlapsGathered(f, amount, offset)) {
                const int rc = codecVfsStoreGathered(f, true);
                if (rc != SQLITE_OK)
                    return rc;
            }
            return codecVfsDatabaseRead(f, data, amount, offset);
        case CodecFile::Kind::Journal:
            return codecVfsJournalRead(f, data, amount, offset);
        case CodecFile::Kind::Temp:
            return codecVfsTempRead(f, data, amount, offset);
        default:
            return f->realRead(data, amount, offset);
        }
    }

    static int write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset)
    {
        codecVfsReportFileWork();
        CodecFile* f = codecFileOf(file);
        switch (f->kind) {
        case CodecFile::Kind::Database:
            return codecVfsDatabaseWrite(f, data, amount, offset);
        case CodecFile::Kind::Journal: {
            const int rc = storeGathered(file, true);
            return rc != SQLITE_OK ? rc : codecVfsJournalWrite(f, data, amount, offset);
        }
        case CodecFile::Kind::Temp:
            return codecVfsTempWrite(f, data, amount, offset);
        default:
            return f->realWrite(data, amount, offset);
        }
    }

    static sqlite3_file* realOf(sqlite3_file* file) { return codecFileOf(file)->real; }
    static int truncate(sqlite3_file* file, sqlite3_int64 size)
    {
        codecFileOf(file)->dropReadAhead();
        codecFileOf(file)->deciphered.dropAll();
        const int rc = storeGathered(file, true);
        return rc != SQLITE_OK ? rc : realOf(file)->pMethods->xTruncate(realOf(file), size);
    }
    static int sync(sqlite3_file* file, int flags)
    {
        const int rc = storeGathered(file, true);
        return rc != SQLITE_OK ? rc : realOf(file)->pMethods->xSync(realOf(file), flags);
    }
    static int fileSize(sqlite3_file* file, sqlite3_int64* size)
    {
        const int rc = storeGathered(file, true);
        return rc != SQLITE_OK ? rc : realOf(file)->pMethods->xFileSize(realOf(file), size);
    }
    static int lock(sqlite3_file* file, int level)
    {
        CodecFile* f = codecFileOf(file);
        const int stored = storeGathered(file, true);
        const int rc = stored != SQLITE_OK ? stored : f->real->pMethods->xLock(f->real, level);
        if (rc == SQLITE_OK)
            f->lockLevel = qMax(f->lockLevel, level);
        return rc;
    }
    // Another connection may read the file as soon as the lock is down: what was gathered is stored first. Once
    // it is gone, another may store pages, so none read ahead are kept, and no page kept deciphered is served
    // before its stored bytes are looked at again.
    static int unlock(sqlite3_file* file, int level)
    {
        CodecFile* f = codecFileOf(file);
        const int stored = storeGathered(file, true);
        const int rc = f->real->pMethods->xUnlock(f->real, level);
        f->lockLevel = qMin(f->lockLevel, level);
        if (f->lockLevel < SQLITE_LOCK_SHARED)
            f->endLockSpan();
        return stored != SQLITE_OK ? stored : rc;
    }
    static int checkReservedLock(sqlite3_file* file, int* result)
    {
        return realOf(file)->pMethods->xCheckReservedLock(realOf(file), result);
    }
    static int fileControl(sqlite3_file* file, int op, void* arg)
    {
        CodecFile* f = codecFileOf(file);
        // Some controls look at the file, and many answers the engine never reads: a store that failed there waits
        // for the next call that answers it.
        storeGathered(file, false);
        if (op == SQLITE_FCNTL_PRAGMA && f->kind == CodecFile::Kind::Database)
            return codecVfsPragma(f, static_cast<char**>(arg));
        if (op == SQLITE_FCNTL_MMAP_SIZE && f->kind == CodecFile::Kind::Database) {
            // Mapped pages would reach the engine as stored, so no mapping is ever made.
            auto* size = static_cast<sqlite3_int64*>(arg);
            if (*size >= 0)
                *size = 0;
            return SQLITE_OK;
        }
        return f->real->pMethods->xFileControl(f->real, op, arg);
    }
    static int sectorSize(sqlite3_file* file) { return realOf(file)->pMethods->xSectorSize(realOf(file)); }
    static int deviceCharacteristics(sqlite3_file* file)
    {
        return realOf(file)->pMethods->xDeviceCharacteristics(realOf(file));
    }
    static int shmMap(sqlite3_file* file, int region, int size, int extend, void volatile** memory)
    {
        sqlite3_file* real = realOf(file);
        if (real->pMethods->iVersion < 2 || !real->pMethods->xShmMap)
            return SQLITE_IOERR_SHMMAP;
        return real->pMethods->xShmMap(real, region, size, extend, memory);
    }
    static int shmLock(sqlite3_file* file, int offset, int count, int flags)
    {
        sqlite3_file* real = realOf(file);
        return real->pMethods->xShmLock ? real->pMethods->xShmLock(real, offset, count, flags) : SQLITE_IOERR_SHMLOCK;
    }
    static void shmBarrier(sqlite3_file* file)
    {
        sqlite3_file* real = realOf(file);
        if (real->pMethods->xShmBarrier)
            real->pMethods->xShmBarrier(real);
    }
    static int shmUnmap(sqlite3_file* file, int deleteFlag)
    {
        sqlite3_file* real = realOf(file);
        return real->pMethods->xShmUnmap ? real->pMethods->xShmUnmap(real, deleteFlag) : SQLITE_OK;
    }
    static int fetch(sqlite3_file*, sqlite3_int64, int, void** pointer)
    {
        *pointer = nullptr;
        return SQLITE_OK;
    }
    static int unfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

    static const sqlite3_io_methods ioMethods;

    static int refuseOpen(CodecFile* f, sqlite3_file* file, int rc)
    {
        f->real->pMethods->xClose(f->real);
        f->~CodecFile();
        file->pMethods = nullptr;
        return rc;
    }

    static int openDatabase(CodecVfs* owner, CodecFile* f, sqlite3_file* file, const char* name)
    {
        f->codec.reset(new (std::nothrow) PageCodec);
        if (!f->codec || !f->codec->buffer())
            return refuseOpen(f, file, SQLITE_NOMEM);
        const bool isMain = owner->isOpening && !owner->mainFile;
        const char* hexKey = name ? sqlite3_uri_parameter(name, "hexkey") : nullptr;
        const char* key = name ? sqlite3_uri_parameter(name, "key") : nullptr;
        if (hexKey) {
            std::vector<unsigned char> bytes;
            if (!codecVfsDecodeHex(hexKey, bytes))
                return refuseOpen(f, file, SQLITE_CANTOPEN);
            codecVfsApplyKey(f, bytes.data(), static_cast<int>(bytes.size()));
        } else if (key) {
            codecVfsApplyKey(f, key, static_cast<int>(std::strlen(key)));
        } else if (!isMain && owner->mainFile && owner->mainFile->isEncrypted() && owner->mainFile->codec->hasReadKey) {
            f->codec->setKey(owner->mainFile->codec->readKey);
        }
        if (isMain)
            owner->mainFile = f;
        return SQLITE_OK;
    }

    static int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
    {
        CodecVfs* owner = ownerOf(vfs);
        sqlite3_vfs* base = owner->baseVfs;
        auto* f = new (file) CodecFile;
        f->base.pMethods = nullptr;
        f->owner = owner;
        f->name = name;
        f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + codecVfsFileRecordSize());
        std::memset(f->real, 0, static_cast<size_t>(base->szOsFile));
        const int temporary
            = SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_SUBJOURNAL | SQLITE_OPEN_TRANSIENT_DB;
        if (flags & SQLITE_OPEN_MAIN_DB)
            f->kind = CodecFile::Kind::Database;
        else if (flags & SQLITE_OPEN_MAIN_JOURNAL)
            f->kind = CodecFile::Kind::Journal;
        else if (flags & SQLITE_OPEN_WAL)
            f->kind = CodecFile::Kind::Wal;
        else if ((flags & temporary) || !name)
            f->kind = CodecFile::Kind::Temp;

        if (f->kind == CodecFile::Kind::Database && owner->isAttachRefused && !owner->isOpening) {
            owner->isAttachRefused = false;
            f->~CodecFile();
            return SQLITE_CANTOPEN;
        }
        int rc = base->xOpen(base, name, f->real, flags, outFlags);
        if (rc != SQLITE_OK) {
            f->~CodecFile();
            file->pMethods = nullptr;
            return rc;
        }
        switch (f->kind) {
        case CodecFile::Kind::Database:
            rc = openDatabase(owner, f, file, name);
            if (rc == SQLITE_OK)
                codecVfsTakeIdentity(f, name);
            break;
        case CodecFile::Kind::Journal:
        case CodecFile::Kind::Wal:
            f->database = codecVfsFindDatabase(owner, name ? sqlite3_filename_database(name) : nullptr);
            if (f->kind == CodecFile::Kind::Wal && f->database && f->database->isEncrypted())
                return refuseOpen(f, file, SQLITE_CANTOPEN);
            // Opened for writing without create: the engine is about to play a hot journal back.
            if (f->kind == CodecFile::Kind::Journal && codecVfsJournalIsEncrypted(f) && (flags & SQLITE_OPEN_READWRITE)
                && !(flags & SQLITE_OPEN_CREATE) && !codecVfsKeyOpensJournal(f->database, f->real))
                return refuseOpen(f, file, SQLITE_NOTADB);
            break;
        case CodecFile::Kind::Temp: {
            f->stream.reset(new (std::nothrow) CodecCrypto);
            CodecCrypto::AesKey key {};
            if (!f->stream || !f->stream->isValid() || RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
                return refuseOpen(f, file, SQLITE_IOERR);
            f->stream->setStreamKey(key);
            key.fill(0);
            f->streamBuffer.resize(codecVfsStreamChunk);
            break;
        }
        default:
            break;
        }
        if (rc != SQLITE_OK)
            return rc;
        if (f->database && f->kind == CodecFile::Kind::Journal)
            ++f->database->journalHandles;
        if (f->database && f->kind == CodecFile::Kind::Wal)
            ++f->database->walHandles;
        f->base.pMethods = &ioMethods;
        owner->addFile(f);
        return SQLITE_OK;
    }

    // Deleting a journal makes its transaction stand: every page it covers is stored by then, or it stays.
    static int remove(sqlite3_vfs* vfs, const char* name, int syncDir)
    {
        for (CodecFile* file : ownerOf(vfs)->openFiles()) {
            if (file->kind == CodecFile::Kind::Database && file->codec && codecVfsHasGathered(file)) {
                const int rc = codecVfsStoreGathered(file, true);
                if (rc != SQLITE_OK)
                    return rc;
            }
        }
        return baseOf(vfs)->xDelete(baseOf(vfs), name, syncDir);
    }
    static int access(sqlite3_vfs* vfs, const char* name, int flags, int* result)
    {
        return baseOf(vfs)->xAccess(baseOf(vfs), name, flags, result);
    }
    static int fullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out)
    {
        return baseOf(vfs)->xFullPathname(baseOf(vfs), name, size, out);
    }
    static void* dlOpen(sqlite3_vfs* vfs, const char* name) { return baseOf(vfs)->xDlOpen(baseOf(vfs), name); }
    static void dlError(sqlite3_vfs* vfs, int size, char* out) { baseOf(vfs)->xDlError(baseOf(vfs), size, out); }
    static void (*dlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void)
    {
        return baseOf(vfs)->xDlSym(baseOf(vfs), handle, symbol);
    }
    static void dlClose(sqlite3_vfs* vfs, void* handle) { baseOf(vfs)->xDlClose(baseOf(vfs), handle); }
    static int randomness(sqlite3_vfs* vfs, int size, char* out)
    {
        return baseOf(vfs)->xRandomness(baseOf(vfs), size, out);
    }
    static int sleep(sqlite3_vfs* vfs, int microseconds) { return baseOf(vfs)->xSleep(baseOf(vfs), microseconds); }
    static int currentTime(sqlite3_vfs* vfs, double* now) { return baseOf(vfs)->xCurrentTime(baseOf(vfs), now); }
    static int lastError(sqlite3_vfs* vfs, int size, char* out)
    {
        return baseOf(vfs)->xGetLastError ? baseOf(vfs)->xGetLastError(baseOf(vfs), size, out) : 0;
    }
    static int currentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* now)
    {
        sqlite3_vfs* base = baseOf(vfs);
        if (base->iVersion >= 2 && base->xCurrentTimeInt64)
            return base->xCurrentTimeInt64(base, now);
        double days = 0;
        const int rc = base->xCurrentTime(base, &days);
        constexpr double millisecondsPerDay = 86400000.0;
        *now = static_cast<sqlite3_int64>(days * millisecondsPerDay);
        return rc;
    }
};

const sqlite3_io_methods CodecVfsMethods::ioMethods
    = { 3, CodecVfsMethods::close, CodecVfsMethods::read, CodecVfsMethods::write, CodecVfsMethods::truncate,
          CodecVfsMethods::sync, CodecVfsMethods::fileSize, CodecVfsMethods::lock, CodecVfsMethods::unlock,
          CodecVfsMethods::checkReservedLock, CodecVfsMethods::fileControl, CodecVfsMethods::sectorSize,
          CodecVfsMethods::deviceCharacteristics, CodecVfsMethods::shmMap, CodecVfsMethods::shmLock,
          CodecVfsMethods::shmBarrier, CodecVfsMethods::shmUnmap, CodecVfsMethods::fetch, CodecVfsMethods::unfetch };

// --- CodecVfs ----------------------------------------------------------------------------------------------

void CodecVfs::setTestHook(TestHook hook)
{
    codecVfsTestHook = hook;
}

void CodecVfs::callTestHook(const char* stage, int count)
{
    if (TestHook hook = codecVfsTestHook.load())
        hook(stage, count);
}

void CodecVfs::setKeyChangeReport(std::function<void()> report)
{
    codecVfsKeyChangeReport() = std::move(report);
}

void CodecVfs::reportKeyChangeWork()
{
    if (const std::function<void()>& report = codecVfsKeyChangeReport())
        report();
}

std::function<void()> CodecVfs::setFileWorkReport(std::function<void()> report)
{
    std::function<void()> previous = std::move(codecVfsFileWorkReport());
    codecVfsFileWorkReport() = std::move(report);
    return previous;
}

void CodecVfs::setRekeyChunkBytes(int bytes)
{
    codecVfsChunkBytes = qMax(bytes, PageCodec::minPageSize);
}

int CodecVfs::rekeyChunkBytes()
{
    return codecVfsChunkBytes;
}

CodecVfs::CodecVfs()
{
    std::snprintf(vfsName, sizeof vfsName, "pelvanor-codec-%d", ++codecVfsSerial);
}

void CodecVfs::setWrappedVfs(sqlite3_vfs* vfs)
{
    codecVfsWrappedOverride = vfs;
}

CodecVfs* CodecVfs::acquire()
{
    sqlite3_vfs* base = codecVfsWrappedOverride.load();
    if (!base)
        base = sqlite3_vfs_find("unix");
    if (!base)
        base = sqlite3_vfs_find(nullptr);
    if (!base)
        return nullptr;
    CodecVfs* vfs = nullptr;
    {
        std::lock_guard<std::mutex> guard(codecVfsPoolMutex);
        if (!codecVfsFreeList)
            codecVfsFreeList = new std::vector<CodecVfs*>;
        if (!codecVfsFreeList->empty()) {
            vfs = codecVfsFreeList->back();
            codecVfsFreeList->pop_back();
        } else {
            vfs = new (std::nothrow) CodecVfs;
        }
    }
    if (!vfs)
        return nullptr;
    vfs->baseVfs = base;
    vfs->db = nullptr;
    vfs->mainFile = nullptr;
    vfs->files.clear();
    vfs->isClosing = false;
    vfs->isOpening = false;
    vfs->isAttachRefused = false;
    vfs->isInUse = true;
    sqlite3_vfs& v = vfs->engineVfs;
    v = sqlite3_vfs {};
    v.iVersion = 2;
    v.szOsFile = static_cast<int>(codecVfsFileRecordSize()) + base->szOsFile;
    v.mxPathname = base->mxPathname;
    v.zName = vfs->vfsName;
    v.pAppData = vfs;
    v.xOpen = CodecVfsMethods::open;
    v.xDelete = CodecVfsMethods::remove;
    v.xAccess = CodecVfsMethods::access;
    v.xFullPathname = CodecVfsMethods::fullPathname;
    v.xDlOpen = CodecVfsMethods::dlOpen;
    v.xDlError = CodecVfsMethods::dlError;
    v.xDlSym = CodecVfsMethods::dlSym;
    v.xDlClose = CodecVfsMethods::dlClose;
    v.xRandomness = CodecVfsMethods::randomness;
    v.xSleep = CodecVfsMethods::sleep;
    v.xCurrentTime = CodecVfsMethods::currentTime;
    v.xGetLastError = CodecVfsMethods::lastError;
    v.xCurrentTimeInt64 = CodecVfsMethods::currentTimeInt64;
    if (sqlite3_vfs_register(&v, 0) != SQLITE_OK) {
        vfs->release();
        return nullptr;
    }
    return vfs;
}

void CodecVfs::release()
{
    if (!isInUse)
        return;
    isInUse = false;
    sqlite3_vfs_unregister(&engineVfs);
    db = nullptr;
    mainFile = nullptr;
    std::lock_guard<std::mutex> guard(codecVfsPoolMutex);
    codecVfsFreeList->push_back(this);
}

void CodecVfs::addFile(CodecFile* file)
{
    files.push_back(file);
}

void CodecVfs::removeFile(CodecFile* file)
{
    files.erase(std::remove(files.begin(), files.end(), file), files.end());
    if (isClosing && files.empty())
        release();
}

void CodecVfs::connectionClosed(void* self)
{
    auto* vfs = static_cast<CodecVfs*>(self);
    vfs->isClosing = true;
    if (vfs->files.empty())
        vfs->release();
}

int CodecVfs::bind(sqlite3* connection)
{
    db = connection;
    return CodecSql::install(connection, this, &CodecVfs::connectionClosed);
}

int CodecVfs::openConnection(const char* fileName, sqlite3** db, int flags)
{
    *db = nullptr;
    CodecVfs* vfs = acquire();
    if (!vfs)
        return SQLITE_NOMEM;
    vfs->isOpening = true;
    int rc = sqlite3_open_v2(fileName, db, flags, vfs->vfsName);
    vfs->isOpening = false;
    if (rc != SQLITE_OK || !*db) {
        // The failed handle never touches its VFS again, except to close files it may still hold.
        connectionClosed(vfs);
        return rc;
    }
    sqlite3_vfs* used = nullptr;
    sqlite3_file_control(*db, "main", SQLITE_FCNTL_VFS_POINTER, &used);
    if (used != &vfs->engineVfs) {
        // A "vfs=" parameter of a URI name took the file past the codec.
        sqlite3_close(*db);
        connectionClosed(vfs);
        *db = CodecSql::refusalHandle("an encrypted book cannot be opened through another VFS");
        return SQLITE_CANTOPEN;
    }
    rc = vfs->bind(*db);
    if (rc != SQLITE_OK) {
        sqlite3_close(*db);
        connectionClosed(vfs);
        *db = nullptr;
    }
    return rc;
}

static CodecFile* codecVfsDatabaseOf(sqlite3* db, const char* schemaName)
{
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, schemaName ? schemaName : "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK
        || !file || file->pMethods != &CodecVfsMethods::ioMethods)
        return nullptr;
    CodecFile* f = codecFileOf(file);
    return f->kind == CodecFile::Kind::Database ? f : nullptr;
}

void CodecVfs::holdWriteback(sqlite3* db, bool isHeld)
{
    if (!db)
        return;
    sqlite3_mutex_enter(sqlite3_db_mutex(db));
    if (CodecFile* file = codecVfsDatabaseOf(db, "main"))
        file->isWritebackHeld = isHeld;
    sqlite3_mutex_leave(sqlite3_db_mutex(db));
}

int CodecVfs::setKey(sqlite3* db, const char* schemaName, const void* key, int keyLength)
{
    if (!db)
        return SQLITE_MISUSE;
    sqlite3_mutex_enter(sqlite3_db_mutex(db));
    CodecFile* file = codecVfsDatabaseOf(db, schemaName);
    if (file)
        codecVfsApplyKey(file, key, keyLength);
    sqlite3_mutex_leave(sqlite3_db_mutex(db));
    return file ? SQLITE_OK : SQLITE_ERROR;
}

int CodecVfs::changeKey(sqlite3* db, const char* schemaName, const void* key, int keyLength)
{
    if (!db)
        return SQLITE_MISUSE;
    sqlite3_mutex_enter(sqlite3_db_mutex(db));
    CodecFile* file = codecVfsDatabaseOf(db, schemaName);
    int rc = SQLITE_ERROR;
    if (file) {
        const char* reason = nullptr;
        codecVfsStoreGathered(file, false);
        rc = CodecRekey::run(db, file, key, keyLength, &reason);
        if (rc != SQLITE_OK && reason)
            CodecSql::setError(db, reason);
    }
    sqlite3_mutex_leave(sqlite3_db_mutex(db));
    return rc;
}
