#include "pagecodec.h"

#include "codecvfs.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <openssl/crypto.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {
// The 32-byte padding string of the PDF standard security handler; short passwords are filled up with it.
const unsigned char pageCodecPadding[PageCodec::keySize]
    = { 0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E,
          0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A };
const unsigned char pageCodecHeaderString[PageCodec::headerStringSize]
    = { 'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', 0 };
const char pageCodecKeySalt[4] = { 'p', 'Q', '7', 'x' };
constexpr int pageCodecDerivationRounds = 4001;
// L'Ecuyer's multiplicative generator (modulus 2147483399, multiplier 40692) by Schrage's method.
constexpr qint32 pageCodecIvModulus = 2147483399;
constexpr qint32 pageCodecIvMultiplier = 40692;
constexpr qint32 pageCodecIvQuotient = 52774;
constexpr qint32 pageCodecIvRemainder = 3791;
constexpr int pageCodecIvWords = 4;
// Fixed bytes of a valid header: maximum, minimum and leaf payload fractions.
constexpr unsigned char pageCodecMaxFraction = 64;
constexpr unsigned char pageCodecMinFraction = 32;
constexpr unsigned char pageCodecLeafFraction = 32;
// Room for the largest page plus the slack the engine may ask beyond it.
constexpr int pageCodecBufferSlack = 512;
// Bytes of the file header: the file format versions the engine writes (1 rollback journal, 2 write-ahead log)
// and the space it reserves at the end of every page, which leaves it at least 480 usable bytes.
constexpr int pageCodecWriteVersionByte = 18;
constexpr int pageCodecReadVersionByte = 19;
constexpr int pageCodecReserveByte = 20;
constexpr int pageCodecMinUsableBytes = 480;
// Cipher output uses nearly every byte value: the first 512 bytes of a page show about 221 different ones, and
// fewer than 128 has a chance below 2^-250. Text, fills of one byte and the like show far fewer.
constexpr int pageCodecMinDistinctBytes = 128;

bool pageCodecIsFormatVersion(unsigned char version)
{
    return version == 1 || version == 2;
}

bool pageCodecLooksEnciphered(const unsigned char* bytes, int length)
{
    bool seen[256] = {};
    int distinct = 0;
    for (int i = 0; i < length && distinct < pageCodecMinDistinctBytes; ++i) {
        if (!seen[bytes[i]]) {
            seen[bytes[i]] = true;
            ++distinct;
        }
    }
    return distinct >= pageCodecMinDistinctBytes;
}

void pageCodecPutLittleEndian(unsigned char* out, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xff);
}

constexpr int pageCodecIvInputSize = pageCodecIvWords * 4;

// The 16 bytes whose MD5 digest is the IV of a page: four steps of the generator seeded with the page number.
void pageCodecIvInput(quint32 pageNumber, unsigned char* words)
{
    qint32 z = static_cast<qint32>(pageNumber + 1);
    for (int i = 0; i < pageCodecIvWords; ++i) {
        z = pageCodecIvMultiplier * (z % pageCodecIvQuotient) - pageCodecIvRemainder * (z / pageCodecIvQuotient);
        if (z < 0)
            z += pageCodecIvModulus;
        pageCodecPutLittleEndian(words + 4 * i, static_cast<quint32>(z));
    }
}

PageCodec::Iv pageCodecComputeIv(CodecCrypto& crypto, quint32 pageNumber)
{
    unsigned char words[pageCodecIvInputSize];
    pageCodecIvInput(pageNumber, words);
    return crypto.md5(words, sizeof words);
}

// An IV follows from the page number alone and is no secret: those of the first pages, where a book keeps most
// of its pages, are made once for the process (64 KiB, in about half a millisecond) and serve every connection
// on any thread, so that a page read first in a connection costs only its page key.
constexpr quint32 pageCodecSharedIvPages = 4096;

const PageCodec::Iv* pageCodecSharedIvs()
{
    static const std::vector<PageCodec::Iv> ivs = [] {
        CodecCrypto crypto;
        std::vector<PageCodec::Iv> table(pageCodecSharedIvPages);
        for (quint32 page = 1; page <= pageCodecSharedIvPages; ++page)
            table[page - 1] = pageCodecComputeIv(crypto, page);
        return table;
    }();
    return ivs.data();
}

PageCodec::Iv pageCodecIvOf(CodecCrypto& crypto, quint32 pageNumber)
{
    if (pageNumber >= 1 && pageNumber <= pageCodecSharedIvPages)
        return pageCodecSharedIvs()[pageNumber - 1];
    return pageCodecComputeIv(crypto, pageNumber);
}

// The threads that cipher the parts of long runs of pages, started once for the process rather than for every run.
// A forked child has none of its parent's threads: it starts its own pool, and the parent's stays unused.
class PageCodecThreads
{
public:
    // `worker` is 0 for the caller, 1 and on for the threads of the pool.
    using Part = void (*)(void* work, int part, int worker);

    static PageCodecThreads& ofThisProcess()
    {
        static std::mutex poolsMutex;
        // Kept for good, so that no destructor waits at exit for threads a fork left behind.
        static std::vector<PageCodecThreads*>* pools = new std::vector<PageCodecThreads*>;
        std::lock_guard<std::mutex> guard(poolsMutex);
        const pid_t process = getpid();
        for (PageCodecThreads* pool : *pools)
            if (pool->process == process)
                return *pool;
        pools->push_back(new PageCodecThreads(process));
        return *pools->back();
    }

    // Runs `part` for each of `parts` parts on up to `workers` threads of the pool, and returns once every part is
    // done. Without `handOn` the caller takes parts as well. With it, the caller hands each part on as soon as it
    // and those before it are done, in order, while the threads do the rest; it takes parts itself only if no
    // thread could be started. One run at a time: a second caller waits for the first.
    void run(Part part, void* work, int parts, int workers, const std::function<void(int)>& handOn)
    {
        std::lock_guard<std::mutex> oneRun(runMutex);
        {
            std::lock_guard<std::mutex> guard(mutex);
            startThreads(workers);
            job = part;
            jobWork = work;
            nextPart = 0;
            partCount = parts;
            partsLeft = parts;
            activeWorkers = qMin(workers, int(threads.size()));
            partDone.assign(size_t(parts), false);
            ++generation;
        }
        wake.notify_all();
        std::unique_lock<std::mutex> lock(mutex);
        const bool isCallerWorking = !handOn || activeWorkers == 0;
        if (isCallerWorking)
            takeParts(lock, 0);
        for (int handed = 0; handOn && handed < parts; ++handed) {
            finished.wait(lock, [this, handed] { return bool(partDone[size_t(handed)]); });
            lock.unlock();
            handOn(handed);
            lock.lock();
        }
        finished.wait(lock, [this] { return partsLeft == 0; });
        job = nullptr;
    }

private:
    explicit PageCodecThreads(pid_t process) : process(process) { }

    void startThreads(int wanted)
    {
        while (int(threads.size()) < wanted) {
            try {
                // It takes part in the run about to begin: it has seen only those before.
                const int worker = int(threads.size()) + 1;
                threads.emplace_back([this, seen = generation, worker] { serve(seen, worker); });
                threads.back().detach();
            } catch (const std::system_error&) {
                // Fewer threads: those there are take more parts each.
                return;
            }
        }
    }

    // With the lock held: does parts while there are any to take. Threads beyond those the run asked for stay out
    // of it, as the run has ciphering state for those only.
    void takeParts(std::unique_lock<std::mutex>& lock, int worker)
    {
        while (job && nextPart < partCount && worker <= activeWorkers) {
            const int part = nextPart++;
            const Part doPart = job;
            void* work = jobWork;
            lock.unlock();
            doPart(work, part, worker);
            lock.lock();
            partDone[size_t(part)] = true;
            --partsLeft;
            finished.notify_all();
        }
    }

    void serve(quint64 seen, int worker)
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return generation != seen; });
            seen = generation;
            takeParts(lock, worker);
        }
    }

    const pid_t process;
    std::mutex runMutex;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished;
    std::vector<std::thread> threads;
    Part job = nullptr;
    void* jobWork = nullptr;
    int nextPart = 0;
    int partCount = 0;
    int partsLeft = 0;
    int activeWorkers = 0;
    std::vector<bool> partDone;
    quint64 generation = 0;
};
} // namespace

int PageCodec::openEncryptable(const char* fileName, sqlite3** db, int flags)
{
    return CodecVfs::openConnection(fileName, db, flags);
}

PageCodec::Key PageCodec::padPassword(const void* password, int length)
{
    Key padded {};
    const int used = password && length > 0 ? qMin(length, keySize) : 0;
    if (used > 0)
        std::memcpy(padded.data(), password, used);
    std::memcpy(padded.data() + used, pageCodecPadding, keySize - used);
    return padded;
}

PageCodec::Key PageCodec::deriveKey(const void* password, int length)
{
    CodecCrypto crypto;
    const Key padded = padPassword(password, length);
    Key key = crypto.sha256(padded.data(), padded.size());
    for (int round = 0; round < pageCodecDerivationRounds; ++round)
        key = crypto.sha256(key.data(), key.size());
    return key;
}

PageCodec::Iv PageCodec::pageIv(quint32 pageNumber)
{
    CodecCrypto crypto;
    return pageCodecComputeIv(crypto, pageNumber);
}

bool PageCodec::isPageSize(qint64 size)
{
    return size >= minPageSize && size <= maxPageSize && (size & (size - 1)) == 0;
}

int PageCodec::headerPageSize(const unsigned char* page)
{
    // Bytes 16 and 17 hold the size big-endian, with 1 standing for 65536: this reading covers both.
    const int size = page[16] * 256 + page[17] * 65536;
    if (!isPageSize(size) || page[21] != pageCodecMaxFraction || page[22] != pageCodecMinFraction
        || page[23] != pageCodecLeafFraction)
        return 0;
    return size;
}

const unsigned char* PageCodec::headerString()
{
    return pageCodecHeaderString;
}

PageCodec::StoredForm PageCodec::storedForm(const unsigned char* head, int length, qint64 fileSize)
{
    if (fileSize == 0)
        return StoredForm::Plain;
    if (length >= headerStringSize && std::memcmp(head, pageCodecHeaderString, headerStringSize) == 0)
        return StoredForm::Plain;
    // Both layouts store whole pages, each at least the smallest.
    if (length < minPageSize || fileSize < minPageSize)
        return StoredForm::NotADatabase;
    const int pageSize = headerPageSize(head);
    if (pageSize > 0) {
        // The current layout: the header's bytes 16 to 23 lie in the clear as the engine wrote them. The codec
        // adds no bytes to a page.
        const bool isHeader = pageCodecIsFormatVersion(head[pageCodecWriteVersionByte])
            && pageCodecIsFormatVersion(head[pageCodecReadVersionByte])
            && pageSize - head[pageCodecReserveByte] >= pageCodecMinUsableBytes;
        return isHeader && fileSize % pageSize == 0 ? StoredForm::Encrypted : StoredForm::NotADatabase;
    }
    // The older layout, page 1 enciphered whole, tells its page size only under its key; every page size is a
    // multiple of the smallest, and the first bytes are cipher output.
    return fileSize % minPageSize == 0 && pageCodecLooksEnciphered(head, minPageSize) ? StoredForm::Encrypted
                                                                                      : StoredForm::NotADatabase;
}

PageCodec::PageCodec() : pageBuffer(maxPageSize + pageCodecBufferSlack) { }

PageCodec::~PageCodec()
{
    wipeSecrets();
    OPENSSL_cleanse(&spareSecrets, sizeof spareSecrets);
    OPENSSL_cleanse(readKey.data(), readKey.size());
    OPENSSL_cleanse(writeKey.data(), writeKey.size());
    for (KeySlot& slot : keySlots)
        OPENSSL_cleanse(slot.key.data(), slot.key.size());
}

void PageCodec::setKey(const Key& key)
{
    ++generation;
    encrypted = true;
    hasReadKey = hasWriteKey = true;
    readKey = writeKey = key;
}

void PageCodec::clearKey()
{
    ++generation;
    encrypted = hasReadKey = hasWriteKey = false;
    readKey.fill(0);
    writeKey.fill(0);
}

void PageCodec::deriveReadKey(const void* password, int length)
{
    readKey = deriveKey(password, length);
}

void PageCodec::deriveWriteKey(const void* password, int length)
{
    writeKey = deriveKey(password, length);
}

PageCodec::Key PageCodec::pageKeyWith(CodecCrypto& with, const Key& key, quint32 pageNumber)
{
    unsigned char suffix[4 + sizeof pageCodecKeySalt];
    pageCodecPutLittleEndian(suffix, pageNumber);
    std::memcpy(suffix + 4, pageCodecKeySalt, sizeof pageCodecKeySalt);
    return with.sha256(key.data(), key.size(), suffix, sizeof suffix);
}

quint32 PageCodec::keyStampOf(const Key& key)
{
    for (int i = 0; i < keySlotCount; ++i) {
        if (keySlots[i].stamp != 0 && keySlots[i].key == key) {
            lastKeySlot = i;
            return keySlots[i].stamp;
        }
    }
    // A new key takes the slot used less recently; the entries of the key it held no longer match any stamp.
    lastKeySlot = (lastKeySlot + 1) % keySlotCount;
    keySlots[lastKeySlot].key = key;
    keySlots[lastKeySlot].stamp = nextKeyStamp++;
    return keySlots[lastKeySlot].stamp;
}

void PageCodec::wipeSecrets()
{
    if (secrets)
        OPENSSL_cleanse(secrets.get(), size_t(secretsPages) * sizeof(PageSecrets));
}

void PageCodec::growSecrets(quint32 pageNumber)
{
    quint32 pages = secrets ? secretsPages : minSecretsPages;
    while (pages < pageNumber && pages < maxSecretsPages)
        pages *= 2;
    if (secrets && pages == secretsPages)
        return;
    std::unique_ptr<PageSecrets[]> grown(new (std::nothrow) PageSecrets[pages]);
    if (!grown)
        return;
    for (quint32 slot = 0; secrets && slot < secretsPages; ++slot) {
        const PageSecrets& kept = secrets[slot];
        if (kept.pageNumber != 0)
            grown[kept.pageNumber & (pages - 1)] = kept;
    }
    wipeSecrets();
    secrets = std::move(grown);
    secretsPages = pages;
}

const PageCodec::PageSecrets& PageCodec::secretsOf(const Key& key, quint32 pageNumber)
{
    if (!secrets || (pageNumber > secretsPages && secretsPages < maxSecretsPages))
        growSecrets(pageNumber);
    const quint32 stamp = keyStampOf(key);
    // Without a table (no memory for its first one) every page takes the one spare slot.
    PageSecrets& entry = secrets ? secrets[pageNumber & (secretsPages - 1)] : spareSecrets;
    derivations += fillSecrets(entry, crypto, key, stamp, pageNumber) ? 1 : 0;
    return entry;
}

void PageCodec::prefetchSecrets(quint32 pageNumber) const
{
#if defined(__GNUC__) || defined(__clang__)
    if (!secrets)
        return;
    // An entry may lie across two of the processor's cache lines.
    const PageSecrets* entry = &secrets[pageNumber & (secretsPages - 1)];
    __builtin_prefetch(entry);
    __builtin_prefetch(reinterpret_cast<const unsigned char*>(entry + 1) - 1);
#else
    Q_UNUSED(pageNumber);
#endif
}

bool PageCodec::fillSecrets(PageSecrets& entry, CodecCrypto& with, const Key& key, quint32 stamp, quint32 pageNumber)
{
    if (entry.pageNumber == pageNumber && entry.keyStamp == stamp && pageNumber != 0)
        return false;
    entry.pageNumber = pageNumber;
    entry.keyStamp = stamp;
    entry.pageKey = pageKeyWith(with, key, pageNumber);
    entry.iv = pageCodecIvOf(with, pageNumber);
    return true;
}

bool PageCodec::cipherPage(
    quint32 pageNumber, bool encrypt, const Key& key, const unsigned char* input, int length, unsigned char* output)
{
    const PageSecrets& page = secretsOf(key, pageNumber);
    return crypto.aes256Cbc(encrypt, page.pageKey.data(), page.iv.data(), input, output, length);
}

void PageCodec::encryptPage(quint32 pageNumber, unsigned char* page, int pageSize, bool useWriteKey)
{
    const bool hasKey = useWriteKey ? hasWriteKey : hasReadKey;
    if (!hasKey)
        return;
    const Key& key = useWriteKey ? writeKey : readKey;
    if (pageNumber != 1) {
        cipherPage(pageNumber, true, key, page, pageSize, page);
        return;
    }
    unsigned char kept[plainHeaderEnd - plainHeaderStart];
    std::memcpy(kept, page + plainHeaderStart, sizeof kept);
    cipherPage(1, true, key, page, headerStringSize, page);
    cipherPage(1, true, key, page + plainHeaderStart, pageSize - plainHeaderStart, page + plainHeaderStart);
    std::memcpy(page + 8, page + plainHeaderStart, 8);
    std::memcpy(page + plainHeaderStart, kept, sizeof kept);
}

bool PageCodec::encryptPages(
    quint32 firstPage, unsigned char* pages, int count, int pageSize, const Enciphered& enciphered)
{
    if (count <= 0)
        return true;
    if (!hasWriteKey) {
        if (enciphered)
            enciphered(0, count);
        return true;
    }
    int start = 0;
    if (firstPage == 1) {
        encryptPage(1, pages, pageSize, true);
        start = 1;
        if (enciphered && count == 1) {
            enciphered(0, 1);
            return true;
        }
    }
    const int rest = count - start;
    const int cores = qMax(1, static_cast<int>(std::thread::hardware_concurrency()));
    const int threads = qBound(1, qMin(rest / pagesPerThread, cores), mostCipherThreads);
    bool isCiphered = true;
    const quint32 lastPage = firstPage + quint32(count - 1);
    if (!secrets || (lastPage > secretsPages && secretsPages < maxSecretsPages))
        growSecrets(lastPage);
    // A run is far shorter than the table: each of its pages has a slot of its own, which only the thread that
    // ciphers the page reads and fills.
    if (threads == 1 || !secrets || quint32(rest) > secretsPages) {
        for (int i = start; i < count; ++i)
            isCiphered = cipherPage(firstPage + quint32(i), true, writeKey, pages + size_t(i) * pageSize, pageSize,
                             pages + size_t(i) * pageSize)
                && isCiphered;
        if (isCiphered && enciphered)
            enciphered(0, count);
        return isCiphered;
    }
    // The caller ciphers a part itself unless it stores the parts as they come.
    const int wantedWorkers = enciphered ? threads : threads - 1;
    while (helperCrypto.size() < size_t(wantedWorkers)) {
        std::unique_ptr<CodecCrypto> helper(new (std::nothrow) CodecCrypto);
        if (!helper || !helper->isValid())
            break;
        helperCrypto.push_back(std::move(helper));
    }
    const quint32 stamp = keyStampOf(writeKey);
    const quint32 runStart = firstPage + quint32(start);
    unsigned char* runPages = pages + size_t(start) * pageSize;
    const int workers = qMin(wantedWorkers, int(helperCrypto.size()));
    // Parts smaller than a thread's share when they are handed on, so that the first is stored early and the
    // others are ciphered while it is.
    const int partPages = enciphered && workers > 0 ? qMax(pagesPerThread / 2, (rest + 2 * workers - 1) / (2 * workers))
                                                    : (rest + workers) / (workers + 1);
    const int parts = (rest + partPages - 1) / partPages;
    std::vector<unsigned char> isPartCiphered(size_t(parts), 1);
    std::atomic<quint64> runDerivations { 0 };
    const auto cipherPart = [&](CodecCrypto* with, int part) {
        const int from = part * partPages;
        const int to = qMin(rest, from + partPages);
        bool isPartDone = true;
        quint64 derived = 0;
        for (int i = from; i < to; ++i) {
            const quint32 pageNumber = runStart + quint32(i);
            PageSecrets& entry = secrets[pageNumber & (secretsPages - 1)];
            derived += fillSecrets(entry, *with, writeKey, stamp, pageNumber) ? 1 : 0;
            unsigned char* bytes = runPages + size_t(i) * pageSize;
            isPartDone
                = with->aes256Cbc(true, entry.pageKey.data(), entry.iv.data(), bytes, bytes, pageSize) && isPartDone;
        }
        runDerivations += derived;
        isPartCiphered[size_t(part)] = isPartDone ? 1 : 0;
    };
    using CipherPart = decltype(cipherPart);
    struct RunWork
    {
        const CipherPart* cipherPart;
        CodecCrypto* crypto;
        std::vector<std::unique_ptr<CodecCrypto>>* helpers;
    };
    RunWork work { &cipherPart, &crypto, &helperCrypto };
    // Page 1, ciphered above, goes with the first part; nothing after a part that failed is handed on.
    bool isHanding = bool(enciphered);
    const std::function<void(int)> handOn = !enciphered ? std::function<void(int)>() : [&](int part) {
        const int from = part == 0 ? 0 : start + part * partPages;
        const int to = start + qMin(rest, (part + 1) * partPages);
        isHanding = isHanding && isPartCiphered[size_t(part)] && enciphered(from, to - from);
    };
    PageCodecThreads::ofThisProcess().run(
        [](void* data, int part, int worker) {
            const RunWork& run = *static_cast<RunWork*>(data);
            CodecCrypto* with = worker == 0 ? run.crypto : (*run.helpers)[size_t(worker - 1)].get();
            (*run.cipherPart)(with, part);
        },
        &work, parts, workers, handOn);
    derivations += runDerivations;
    for (unsigned char isDone : isPartCiphered)
        isCiphered = isCiphered && isDone;
    return isCiphered;
}

bool PageCodec::decryptPage(quint32 pageNumber, unsigned char* page, int pageSize)
{
    if (!hasReadKey)
        return true;
    if (pageNumber != 1) {
        cipherPage(pageNumber, false, readKey, page, pageSize, page);
        return true;
    }
    if (headerPageSize(page) == 0) {
        // A first page stored encrypted whole, from byte 0, as one chain.
        cipherPage(1, false, readKey, page, pageSize, page);
        if (std::memcmp(page, pageCodecHeaderString, headerStringSize) == 0)
            return true;
        std::memset(page, 0, headerStringSize);
        return false;
    }
    unsigned char kept[plainHeaderEnd - plainHeaderStart];
    std::memcpy(kept, page + plainHeaderStart, sizeof kept);
    std::memcpy(page + plainHeaderStart, page + 8, 8);
    cipherPage(1, false, readKey, page + plainHeaderStart, pageSize - plainHeaderStart, page + plainHeaderStart);
    const bool isRight = std::memcmp(page + plainHeaderStart, kept, sizeof kept) == 0;
    if (isRight)
        std::memcpy(page, pageCodecHeaderString, headerStringSize);
    else
        std::memset(page, 0, headerStringSize);
    return isRight;
}

extern "C" {
int sqlite3_key(sqlite3* db, const void* key, int keyLength)
{
    return sqlite3_key_v2(db, nullptr, key, keyLength);
}

int sqlite3_key_v2(sqlite3* db, const char* schemaName, const void* key, int keyLength)
{
    return CodecVfs::setKey(db, schemaName, key, keyLength);
}

int sqlite3_rekey(sqlite3* db, const void* key, int keyLength)
{
    return sqlite3_rekey_v2(db, nullptr, key, keyLength);
}

int sqlite3_rekey_v2(sqlite3* db, const char* schemaName, const void* key, int keyLength)
{
    return CodecVfs::changeKey(db, schemaName, key, keyLength);
}
}
