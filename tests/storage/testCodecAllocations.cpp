#include "codecbook.h"
#include "storage/pagecodec.h"
#include "tests/support/tempbook.h"

#include <QtTest>
#include <atomic>
#include <cstdlib>
#include <new>
#include <openssl/crypto.h>

namespace {
// Every allocation of OpenSSL and of C++ code in this process is counted; the engine's own use malloc directly.
std::atomic<long> allocationCount { 0 };
std::atomic<bool> isCounting { false };

void* countedMalloc(size_t size, const char*, int)
{
    if (isCounting)
        ++allocationCount;
    return std::malloc(size);
}

void* countedRealloc(void* pointer, size_t size, const char*, int)
{
    if (isCounting)
        ++allocationCount;
    return std::realloc(pointer, size);
}

void countedFree(void* pointer, const char*, int)
{
    std::free(pointer);
}

// Installed before main, ahead of OpenSSL's first allocation.
const bool isOpenSslCounted = CRYPTO_set_mem_functions(countedMalloc, countedRealloc, countedFree) == 1;
} // namespace

void* operator new(size_t size)
{
    if (isCounting)
        ++allocationCount;
    if (void* pointer = std::malloc(size ? size : 1))
        return pointer;
    throw std::bad_alloc();
}

// Every form of new and delete is replaced together: a form left to the runtime (the sanitizers' own) would hand
// its memory to a replaced delete that does not own it.
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    if (isCounting)
        ++allocationCount;
    return std::malloc(size ? size : 1);
}

void* operator new[](size_t size)
{
    return operator new(size);
}

void* operator new[](size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}

void operator delete(void* pointer) noexcept
{
    std::free(pointer);
}

void operator delete(void* pointer, size_t) noexcept
{
    std::free(pointer);
}

void operator delete(void* pointer, const std::nothrow_t&) noexcept
{
    std::free(pointer);
}

void operator delete[](void* pointer) noexcept
{
    std::free(pointer);
}

void operator delete[](void* pointer, size_t) noexcept
{
    std::free(pointer);
}

void operator delete[](void* pointer, const std::nothrow_t&) noexcept
{
    std::free(pointer);
}

// Enciphering and deciphering pages, directly and through the VFS, allocates nothing once a connection is set up
// and has seen its pages.
class testCodecAllocations : public QObject
{
    Q_OBJECT

    TempFolder folder;

private slots:
    void pagesAllocateNothing()
    {
        if (!isOpenSslCounted)
            QSKIP("OpenSSL allocated before the counters could be installed");
        PageCodec codec;
        codec.setKey(PageCodec::deriveKey("pw", 2));
        QByteArray page(4096, 'p');
        auto* bytes = reinterpret_cast<unsigned char*>(page.data());
        // The first cipher of a page hashes its key and IV (which allocates in OpenSSL 3.0); a page that comes
        // back is ciphered from what the codec kept.
        for (quint32 p = 1; p <= 500; ++p)
            codec.encryptPage(p, bytes, page.size(), true);
        allocationCount = 0;
        isCounting = true;
        for (quint32 p = 1; p <= 500; ++p) {
            codec.encryptPage(p, bytes, page.size(), true);
            codec.decryptPage(p, bytes, page.size());
        }
        isCounting = false;
        QCOMPARE(allocationCount.load(), 0L);
    }

    void scansAndCommitsAllocateNothing()
    {
        if (!isOpenSslCounted)
            QSKIP("OpenSSL allocated before the counters could be installed");
        const QString file = folder.file(QStringLiteral("alloc.db"));
        QVERIFY(CodecBook::makeBook(file, "pw", 2000));
        sqlite3* db = CodecBook::open(file, "pw");
        const char* const scanSql = "SELECT count(*) FROM notes WHERE body LIKE '%7%'";
        const char* const updateSql = "UPDATE notes SET body = upper(body)";
        QCOMPARE(CodecBook::exec(db, "PRAGMA cache_size = 5"), SQLITE_OK);
        QCOMPARE(CodecBook::exec(db, scanSql), SQLITE_OK);
        QCOMPARE(CodecBook::exec(db, updateSql), SQLITE_OK);
        allocationCount = 0;
        isCounting = true;
        const int scan = sqlite3_exec(db, scanSql, nullptr, nullptr, nullptr);
        const int update = sqlite3_exec(db, updateSql, nullptr, nullptr, nullptr);
        isCounting = false;
        QCOMPARE(scan, SQLITE_OK);
        QCOMPARE(update, SQLITE_OK);
        QCOMPARE(allocationCount.load(), 0L);
        sqlite3_close(db);
    }
};

QTEST_GUILESS_MAIN(testCodecAllocations)
#include "testCodecAllocations.moc"
