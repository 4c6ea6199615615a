#pragma once
// Page encryption of book databases over a stock SQLite engine.
//
// The engine has no codec hooks, so every connection that may carry a key is opened
// through a VFS of its own (see openEncryptable); the key functions below drive that VFS.

#include "codeccrypto.h"

#include <QtGlobal>
#include <array>
#include <functional>
#include <memory>
#include <sqlite3.h>
#include <vector>

// The codec state of one database file of a connection: its keys and the contexts and buffer that pages are
// enciphered with. Outside a key change the read key and the write key are the same.
class PageCodec
{
public:
    static constexpr int keySize = 32;
    static constexpr int ivSize = 16;
    static constexpr int minPageSize = 512;
    static constexpr int maxPageSize = 65536;
    // Page 1 keeps bytes 16 to 23 (page size, versions, reserve, payload fractions) readable.
    static constexpr int plainHeaderStart = 16;
    static constexpr int plainHeaderEnd = 24;
    static constexpr int headerStringSize = 16;
    using Key = std::array<unsigned char, keySize>;
    using Iv = std::array<unsigned char, ivSize>;

    // Opens `fileName` like sqlite3_open_v2, but through a per-connection VFS that can encrypt
    // the main file, its journal and its temp files. The VFS is released when the connection closes.
    static int openEncryptable(const char* fileName, sqlite3** db, int flags);

    static Key padPassword(const void* password, int length);
    static Key deriveKey(const void* password, int length);
    static Iv pageIv(quint32 pageNumber);
    // The page size that stored bytes 16 to 23 of page 1 announce, or 0 when they fail the header check.
    static int headerPageSize(const unsigned char* page);
    static bool isPageSize(qint64 size);
    static const unsigned char* headerString();

    // What the stored bytes of a database file show before any key is tried: a plain database (an empty file is
    // a new one), one this codec may have encrypted, or something no key opens. `head` holds the file's first
    // bytes, as many as it has up to storedFormBytes.
    enum class StoredForm { Plain, Encrypted, NotADatabase };
    static constexpr int storedFormBytes = minPageSize;
    static StoredForm storedForm(const unsigned char* head, int length, qint64 fileSize);

    PageCodec();
    // Wipes the keys and the page secrets: none outlives the connection's file.
    ~PageCodec();
    PageCodec(const PageCodec&) = delete;
    PageCodec& operator=(const PageCodec&) = delete;

    void setKey(const Key& key);
    void clearKey();
    void deriveReadKey(const void* password, int length);
    void deriveWriteKey(const void* password, int length);

    bool cipherPage(quint32 pageNumber, bool encrypt, const Key& key, const unsigned char* input, int length,
        unsigned char* output);
    // In place. Page 1 may be given as a leading part (a multiple of 16 bytes, at least 32): enough for a header.
    void encryptPage(quint32 pageNumber, unsigned char* page, int pageSize, bool useWriteKey);
    // In place, with the read key. Returns false when page 1 failed the key check; its bytes 0 to 15 are then
    // zero, so the engine refuses it whatever the stored bytes were.
    bool decryptPage(quint32 pageNumber, unsigned char* page, int pageSize);
    // In place, with the write key: `count` whole pages stored one after the other from `firstPage` on, as
    // encryptPage does each. A long run is shared out among a few threads (the pages are independent). False when
    // a cipher failed: the run then must not be stored, as some of it may still be plain.
    // With `enciphered`, each stretch of the run (`count` pages from the run's page `from`) is given to it on the
    // caller's thread as soon as it and those before it are enciphered, in order, so that it is stored while the
    // threads cipher the rest. A stretch with a page a cipher failed on is not given, nor any after it, nor any
    // after `enciphered` returned false. The result tells of the ciphers alone.
    using Enciphered = std::function<bool(int from, int count)>;
    bool encryptPages(
        quint32 firstPage, unsigned char* pages, int count, int pageSize, const Enciphered& enciphered = {});

    // Asks memory for the kept secrets of page `pageNumber` ahead of ciphering it, so that a read of the page from
    // the file waits for them meanwhile. A hint: it changes nothing kept.
    void prefetchSecrets(quint32 pageNumber) const;

    unsigned char* buffer() { return pageBuffer.data(); }
    // Changes whenever the keys do, so that deciphered bytes kept elsewhere can tell they are stale.
    quint64 keyGeneration() const { return generation; }

    bool encrypted = false;
    bool hasReadKey = false;
    Key readKey {};
    bool hasWriteKey = false;
    Key writeKey {};

    // How many times a page's key and IV were derived (hashed) rather than taken from those kept.
    quint64 derivedSecrets() const { return derivations; }

    // The table of page secrets below holds between these many pages.
    static constexpr quint32 minSecretsPages = 4096;
    static constexpr quint32 maxSecretsPages = 65536;
    // A run of pages goes to several threads only in parts of at least this many pages (a thread's start costs
    // about what ciphering a few pages does), on at most this many threads.
    static constexpr int pagesPerThread = 128;
    static constexpr int mostCipherThreads = 8;

private:
    // Page keys and IVs of ciphered pages, by page number within the table's size: a page that comes back (the usual
    // case) is ciphered without hashing. The table grows with the highest page ciphered, a power of two from
    // minSecretsPages up to maxSecretsPages (56 bytes a page: 224 KiB to 3.5 MiB), so that no page of a file of up
    // to maxSecretsPages pages (256 MiB of 4 KiB pages, four times the largest cache the program gives the engine)
    // is hashed twice under one key, whatever the engine's cache drops and reads again; the pages of a larger file
    // share the slots by page number. Entries name their key by the stamp of one of two key slots (the read and
    // the write key of a key change), not by its bytes. Made on the first page ciphered, so a plain file costs
    // nothing.
    struct PageSecrets
    {
        quint32 pageNumber = 0;
        quint32 keyStamp = 0;
        Key pageKey {};
        Iv iv {};
    };
    struct KeySlot
    {
        Key key {};
        quint32 stamp = 0;
    };
    static constexpr int keySlotCount = 2;
    static Key pageKeyWith(CodecCrypto& with, const Key& key, quint32 pageNumber);
    const PageSecrets& secretsOf(const Key& key, quint32 pageNumber);
    // Makes `entry` hold the secrets of `pageNumber` under the key of `stamp`, derived with `with` unless it holds
    // them already; whether they were derived.
    static bool fillSecrets(PageSecrets& entry, CodecCrypto& with, const Key& key, quint32 stamp, quint32 pageNumber);
    // Grows the table towards holding `pageNumber` in a slot of its own, keeping what it holds; on a failed
    // allocation the table stays as it was.
    void growSecrets(quint32 pageNumber);
    void wipeSecrets();
    quint32 keyStampOf(const Key& key);

    CodecCrypto crypto;
    // The contexts of the other threads of a run, made on the first long run and kept with the codec.
    std::vector<std::unique_ptr<CodecCrypto>> helperCrypto;
    std::unique_ptr<PageSecrets[]> secrets;
    PageSecrets spareSecrets;
    quint32 secretsPages = 0;
    quint64 derivations = 0;
    std::array<KeySlot, keySlotCount> keySlots {};
    int lastKeySlot = 0;
    quint32 nextKeyStamp = 1;
    std::vector<unsigned char> pageBuffer;
    quint64 generation = 0;
};

// The engine exports no key functions; these are ours. Schema name null or "main" means the main database.
extern "C" {
int sqlite3_key(sqlite3* db, const void* key, int keyLength);
int sqlite3_key_v2(sqlite3* db, const char* schemaName, const void* key, int keyLength);
int sqlite3_rekey(sqlite3* db, const void* key, int keyLength);
int sqlite3_rekey_v2(sqlite3* db, const char* schemaName, const void* key, int keyLength);
}
