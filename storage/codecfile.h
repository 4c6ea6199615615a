#pragma once
#include "codeccrypto.h"
#include "decipheredpages.h"
#include "pagecodec.h"

#include <memory>
#include <sqlite3.h>
#include <vector>

class CodecVfs;

// One file that the engine opened through a connection's codec VFS. The engine allocates szOsFile bytes for it:
// this record first, the wrapped file of the default VFS right behind it.
struct CodecFile
{
    enum class Kind { Database, Journal, Temp, Wal, Other };

    sqlite3_file base; // must stay first: the engine sees a CodecFile as an sqlite3_file
    CodecVfs* owner = nullptr;
    Kind kind = Kind::Other;
    sqlite3_file* real = nullptr;
    const char* name = nullptr;

    // Database files: their codec state, and how many journal handles of them the engine holds open.
    std::unique_ptr<PageCodec> codec;
    int journalHandles = 0;
    int walHandles = 0;

    // The header bytes of page 1 as last stored and deciphered: the engine reads them at every transaction start.
    static constexpr int headerBytes = 112;
    unsigned char storedHeader[headerBytes] {};
    unsigned char plainHeader[headerBytes] {};
    quint64 headerGeneration = 0;
    bool hasHeader = false;

    // Encrypted database files inside a journalled transaction: consecutive whole pages the engine wrote, plain and
    // not yet stored, so that they are enciphered together and stored by one write. They reach the file before
    // anything could see it without them (a read of them, a sync, a lock change, the journal's next step); a store
    // that failed is answered to the next call the engine checks.
    std::vector<unsigned char> gathered;
    qint64 gatheredOffset = 0;
    int gatheredBytes = 0;
    int gatheredPageSize = 0;
    int gatherError = SQLITE_OK;
    // The file's identity, and a descriptor of it that the engine holds (see codecVfsStartWriteback): -1 while
    // not looked for, -2 once none was found.
    quint64 fileDevice = 0;
    quint64 fileInode = 0;
    bool hasIdentity = false;
    int engineHandle = -1;
    bool isWritebackHeld = false;
    // Encrypted database files under a lock: pages stored after the one the engine reads, when it reads the
    // file in order (a large value's overflow pages, a table stored in order), taken by one read and deciphered
    // as the engine asks for each (whatever its page size: they are the file's bytes). Anything written over them, a
    // truncation and the lock's end drop them.
    std::vector<unsigned char> readAhead;
    qint64 readAheadOffset = 0;
    int readAheadBytes = 0;
    int readAheadPages = 0;
    qint64 lastReadEnd = -1;
    int lockLevel = SQLITE_LOCK_NONE;
    // Encrypted database files: the pages last deciphered, kept once a lock has read a few (the engine's own cache
    // holds those of a short transaction). Those known right under the lock held are served as they are; any
    // other once the last bytes of the page as stored show it unchanged. Anything written over them and a
    // truncation drop them; each time the lock is down a new span begins.
    DecipheredPages deciphered;
    quint64 lockSpan = 1;
    int pagesReadInSpan = 0;
    // Under no lock (or with a WAL, whose checkpoints store pages while readers hold their locks) another
    // connection may store any page between two reads.
    bool isLockHeld() const { return lockLevel >= SQLITE_LOCK_SHARED && walHandles == 0; }

    // Journal and WAL files: the database they belong to (cleared if it closes first).
    CodecFile* database = nullptr;
    // Journal page records are three writes or reads: page number, page image, checksum. The last small one
    // gives the page number of the image after it; the sums let the checksum follow the image's encoding.
    qint64 lastWordOffset = -1;
    quint32 lastWord = 0;
    qint64 checksumOffset = -1;
    quint32 checksumShift = 0;

    // Temp files: a key of their own, never stored, and a buffer that encrypted writes are made in.
    std::unique_ptr<CodecCrypto> stream;
    std::vector<unsigned char> streamBuffer;

    // The unix VFS masks a single write to 17 bits: larger ones go down in pieces of this size.
    static constexpr int writePieceBytes = 65536;
    template<typename Write> static int writeInPieces(Write write, const unsigned char* data, int amount, qint64 offset)
    {
        int rc = SQLITE_OK;
        for (int done = 0; rc == SQLITE_OK && done < amount; done += writePieceBytes)
            rc = write(data + done, qMin(writePieceBytes, amount - done), offset + done);
        return rc;
    }

    // Whether `amount` bytes at `offset` meet the `bytes` at `start`.
    static bool overlaps(qint64 start, int bytes, qint64 offset, int amount)
    {
        return bytes > 0 && offset < start + bytes && offset + amount > start;
    }

    int realRead(void* data, int amount, qint64 offset) { return real->pMethods->xRead(real, data, amount, offset); }
    int realWrite(const void* data, int amount, qint64 offset)
    {
        if (overlaps(readAheadOffset, readAheadBytes, offset, amount))
            dropReadAhead();
        deciphered.dropRange(offset, amount);
        return real->pMethods->xWrite(real, data, amount, offset);
    }
    void dropReadAhead()
    {
        readAheadBytes = 0;
        readAheadPages = 0;
    }
    // The lock is down: another connection may store any page from now on.
    void endLockSpan()
    {
        dropReadAhead();
        ++lockSpan;
        pagesReadInSpan = 0;
    }
    qint64 realSize()
    {
        sqlite3_int64 size = 0;
        return real->pMethods->xFileSize(real, &size) == SQLITE_OK ? size : -1;
    }
    bool isEncrypted() const { return codec && codec->encrypted; }
};
