/*
 * Tests the page codec at three levels, and compares it with a second reading of the stored format
 * that is built on OpenSSL alone. The first tests compare bytes of digests, AES, keys, IVs and
 * single pages; others make whole books through CodecBook and then read, rekey, attach or vacuum
 * them. A third group calls the sqlite3_file methods of open connections itself, which fixes an
 * order of locks, reads and writes that the engine would otherwise choose. What the VFS does
 * inside is seen through one test hook and the counters below, so a test zeroes the counter it
 * uses and sets the hook back to null when done.
 */
#include "codecbook.h"
#include "storage/codecaes.h"
#include "storage/codeccrypto.h"
#include "storage/decipheredpages.h"
#include "storage/pagecodec.h"
#include "tests/support/tempbook.h"

#include "storage/codecvfs.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtTest>
#include <cstring>
#include <functional>
#include <openssl/evp.h>

namespace {
// Temp files are unlinked as soon as they open: while a VACUUM writes its copy back, they are reachable only
// through the process's descriptors.
int temporaryFilesSeen = 0;
// Goes to true when a temporary file held readable text. Neither this nor the count above is
// reset, since temporaryFilesHoldNoPlainText is the only test that uses them.
bool isPlainTextInTemporary = false;

// The hook of temporaryFilesHoldNoPlainText. It searches at each "database-write" until one search
// has found a temporary file, and does nothing from then on. A search that finds none leaves the
// count at 0, so the next write tries again.
void inspectTemporaryFiles(const char* stage, int)
{
    if (std::strcmp(stage, "database-write") != 0 || temporaryFilesSeen > 0)
        return;
    // Each entry is a link named after an open descriptor, and for an unlinked file Linux ends the
    // link's target with " (deleted)". QDir::System is needed because Qt lists links whose target
    // does not exist only with that filter.
    const QFileInfoList descriptors = QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files);
    for (const QFileInfo& descriptor : descriptors) {
        if (!descriptor.symLinkTarget().endsWith(QStringLiteral(" (deleted)")))
            continue;
        // Opening the entry gives a new descriptor with its own position on the same file, so
        // reading it through does not move the position of the descriptor already in use.
        QFile file(descriptor.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        ++temporaryFilesSeen;
        if (file.readAll().contains("secret note"))
            isPlainTextInTemporary = true;
    }
}

int writebacks = 0;
// Counts pages served from those read ahead, not pages fetched in advance:
// pagesReadAheadFollowTheFile finds 0 right after the read-ahead began and 1 once a page was taken
// from it.
int pagesReadAhead = 0;
// Counts pages served from those kept deciphered, not decipherings: it stays 0 while pages are
// read for the first time and goes up when one of them is read again from memory.
int pagesDeciphered = 0;

// Sorts the calls by the stage's name, compared as text, so these strings must match the ones that
// the VFS passes. The number in the second argument is ignored: each call counts as one. The hook
// is not tied to a connection, so the counts take in all that are open.
void countWritebacks(const char* stage, int)
{
    if (std::strcmp(stage, "writeback") == 0)
        ++writebacks;
    if (std::strcmp(stage, "read-ahead") == 0)
        ++pagesReadAhead;
    if (std::strcmp(stage, "deciphered") == 0)
        ++pagesDeciphered;
}
} // namespace

// The page codec through the raw SQLite API: the cipher building blocks against published vectors, the stored
// layout against an independent reading of it, keys, key changes, attached databases and what is refused.
class testPageCodec : public QObject
{
    Q_OBJECT

    TempFolder folder;

    QString path(const char* name) const { return folder.file(QString::fromLatin1(name)); }

    // Goes to OpenSSL directly and not through CodecCrypto, so the reference values do not rest on
    // the code they check. The length is the one OpenSSL reports: 16 bytes for MD5, 32 for
    // SHA-256.
    static QByteArray digest(const EVP_MD* type, const QByteArray& data)
    {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_Digest(data.constData(), static_cast<size_t>(data.size()), out, &size, type, nullptr);
        return QByteArray(reinterpret_cast<const char*>(out), static_cast<int>(size));
    }

    // One CBC chain under a 32-byte key and a 16-byte IV. The output is as long as the input, so
    // the data must be a whole number of 16-byte blocks.
    static QByteArray aesCbc(bool encrypt, const QByteArray& key, const QByteArray& iv, const QByteArray& data)
    {
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        QByteArray out(data.size(), '\0');
        int written = 0;
        EVP_CipherInit_ex(context, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
            reinterpret_cast<const unsigned char*>(iv.constData()), encrypt ? 1 : 0);
        // Has to come before the update. With padding on, deciphering would hold back the last
        // block for a final call, which is not made here, and enciphering would want to add a
        // block.
        EVP_CIPHER_CTX_set_padding(context, 0);
        EVP_CipherUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &written,
            reinterpret_cast<const unsigned char*>(data.constData()), data.size());
        EVP_CIPHER_CTX_free(context);
        return out;
    }

    // The lowest byte comes first, taken by shifts so that the result does not depend on the
    // machine's byte order: page 258, which is 0x102, gives 02 01 00 00.
    static QByteArray littleEndian(quint32 value)
    {
        QByteArray bytes;
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char>((value >> (8 * i)) & 0xff);
        return bytes;
    }

    // An independent reading of the stored format: the generator by plain 64-bit arithmetic, not Schrage's.
    static QByteArray referenceIv(quint32 page)
    {
        // The generator starts from page + 1, and the IV is the MD5 of four successive values of 4
        // bytes each. For page 1 the first value is 2 * 40692 = 81384, or 0x13DE8, stored as E8 3D
        // 01 00. The products reach about 8.7e13, beyond 32 bits but well within 64, so no
        // splitting is needed here.
        qint64 z = qint64(page) + 1;
        QByteArray words;
        for (int i = 0; i < 4; ++i) {
            z = (z * 40692) % 2147483399;
            words += littleEndian(static_cast<quint32>(z));
        }
        return digest(EVP_md5(), words);
    }

    // Hashes 40 bytes: the 32 of the book's key, 4 of the page number and 4 fixed ones. Through
    // the page number each page gets an AES key of its own.
    static QByteArray referencePageKey(const QByteArray& key, quint32 page)
    {
        return digest(EVP_sha256(), key + littleEndian(page) + QByteArray("pQ7x"));
    }

    // The password is cut to 32 bytes or filled up to 32 from the start of the padding, hashed
    // once and then 4001 times more. "pw" takes 2 bytes of its own and 30 of padding, an empty
    // password all 32 of padding, and one of 32 or more bytes none.
    static QByteArray referenceKey(const QByteArray& password)
    {
        static const QByteArray padding
            = QByteArray::fromHex("28BF4E5E4E758A4164004E56FFFA01082E2E00B6D0683E802F0CA9FE6453697A");
        const QByteArray used = password.left(32);
        QByteArray key = digest(EVP_sha256(), used + padding.left(32 - used.size()));
        for (int i = 0; i < 4001; ++i)
            key = digest(EVP_sha256(), key);
        return key;
    }

    static QByteArray keyBytes(const PageCodec::Key& key)
    {
        return QByteArray(reinterpret_cast<const char*>(key.data()), static_cast<int>(key.size()));
    }

    // From page 2 on, a page is one chain. On page 1 the bytes 16 to 23 stay readable, and the
    // enciphered bytes that belong there are kept at 8 to 15, so the chain is put together from
    // those 8 and everything from byte 24. For a page of 1024 bytes that is 8 + 1000 = 1008, or 63
    // blocks; with the 16 bytes of the header string in front it makes 1024 again.
    static QByteArray referenceDecrypt(const QByteArray& stored, quint32 page, const QByteArray& key)
    {
        const QByteArray pageKey = referencePageKey(key, page);
        if (page != 1)
            return aesCbc(false, pageKey, referenceIv(page), stored);
        const QByteArray chain = stored.mid(8, 8) + stored.mid(24);
        return QByteArray("SQLite format 3", 16) + aesCbc(false, pageKey, referenceIv(1), chain);
    }

    // SQLite reads the file at the first statement and not when it is opened, so a wrong key shows
    // here. The code is checked besides the text, so a busy file or an I/O error does not pass for
    // a refused key. The `&&` makes sure that the statement has run before its error code is asked
    // for.
    static bool isNotADatabase(sqlite3* db)
    {
        return CodecBook::scalar(db, "SELECT count(*) FROM sqlite_master").startsWith(QStringLiteral("error"))
            && sqlite3_errcode(db) == SQLITE_NOTADB;
    }

    // Opens a connection of its own, so the note comes from the file and not from the cache of a
    // connection the test still has. When it cannot be read, the text begins with "error", which
    // callers check by that prefix.
    static QString firstNote(const QString& file, const QByteArray& key)
    {
        sqlite3* db = CodecBook::open(file, key);
        const QString note = CodecBook::scalar(db, "SELECT body FROM notes WHERE id = 1");
        sqlite3_close(db);
        return note;
    }

    // 1 MiB, or 256 pages' worth of 4096 bytes: far more than the 12 pages that openWithSmallCache
    // leaves to the engine.
    static constexpr int valueBytes = 1 << 20;

    // Bytes of a value that differ with `generation` and from page to page.
    static QByteArray pattern(int generation)
    {
        QByteArray bytes(valueBytes, Qt::Uninitialized);
        // The term i repeats every 256 bytes, so i / 4000 * 31 shifts the pattern every 4000 bytes
        // to keep pages apart. In generation 1, byte 0 is 101 and byte 4000 is (31 + 4000 + 101) &
        // 0xff = 36; in generation 2, byte 0 is 202.
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i / 4000 * 31 + i + generation * 101) & 0xff);
        return bytes;
    }

    // A cache of a few pages: every page of a value is read from the file each time, in order.
    static sqlite3* openWithSmallCache(const QString& file)
    {
        sqlite3* db = CodecBook::open(file, "pw");
        // The setting holds for this connection only and is not stored in the book, so each
        // connection has to ask for it anew.
        if (db)
            CodecBook::exec(db, "PRAGMA cache_size = 12");
        return db;
    }

    // A new book of pages of 4096 bytes whose table `blobs` holds one value of valueBytes, made by `function`.
    static sqlite3* newValueBook(const QString& file, const char* function)
    {
        QFile::remove(file);
        sqlite3* db = openWithSmallCache(file);
        const QByteArray made = "PRAGMA page_size = 4096; CREATE TABLE blobs(id INTEGER PRIMARY KEY, body BLOB); "
                                "INSERT INTO blobs(body) VALUES ("
            + QByteArray(function) + "(" + QByteArray::number(valueBytes) + "))";
        if (db && CodecBook::exec(db, made.constData()) != SQLITE_OK) {
            sqlite3_close(db);
            return nullptr;
        }
        return db;
    }

    // Row 1's value of `blobs`, read into or written from `bytes` in pieces.
    static bool blobIo(sqlite3* db, QByteArray bytes, bool isWrite, QByteArray* read = nullptr)
    {
        // `bytes` is a copy of the caller's array: the source when writing, the buffer when
        // reading, which `read` then receives. Pieces of 10000 bytes do not line up with pages of
        // 4096, so they begin and end inside pages. A value of 1048576 bytes takes 104 whole
        // pieces and a last one of 8576.
        sqlite3_blob* blob = nullptr;
        bool isDone = sqlite3_blob_open(db, "main", "blobs", "body", 1, isWrite, &blob) == SQLITE_OK;
        constexpr int piece = 10000;
        for (int offset = 0; isDone && offset < bytes.size(); offset += piece) {
            const int amount = qMin(piece, int(bytes.size()) - offset);
            isDone = (isWrite ? sqlite3_blob_write(blob, bytes.constData() + offset, amount, offset)
                              : sqlite3_blob_read(blob, bytes.data() + offset, amount, offset))
                == SQLITE_OK;
        }
        if (read)
            *read = bytes;
        // The close stands before `isDone` so that it runs after a failed piece too. SQLite
        // accepts a null handle here, which is what a failed open leaves.
        return sqlite3_blob_close(blob) == SQLITE_OK && isDone;
    }

    // A failed read gives an empty array, which no pattern equals, so a comparison then fails
    // instead of passing on leftover zeros.
    static QByteArray readBlob(sqlite3* db)
    {
        QByteArray bytes;
        return blobIo(db, QByteArray(valueBytes, '\0'), false, &bytes) ? bytes : QByteArray();
    }

    // Two connections to a new book of one value of random bytes (see newValueBook), and the file calls of each,
    // for tests that call the VFS in the order the engine might.
    struct TwoConnections
    {
        static constexpr int pageSize = 4096;
        sqlite3* db = nullptr;
        sqlite3* other = nullptr;
        sqlite3_file* calls = nullptr;
        sqlite3_file* otherCalls = nullptr;
        QByteArray page = QByteArray(pageSize, '\0');

        // Members are initialised in the order of their declaration, so `db` has made the book
        // before `other` opens it. Should either file pointer not be had, both become null:
        // isOpen() then answers for the pair, and the destructor still closes whatever was opened.
        explicit TwoConnections(const QString& file)
            : db(newValueBook(file, "randomblob")), other(openWithSmallCache(file))
        {
            // SQLite hands out the sqlite3_file under each connection's main database. Calls
            // through it go past the pager and its cache, so each xRead below really reaches the
            // VFS.
            if (db && other
                && (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &calls) != SQLITE_OK
                    || sqlite3_file_control(other, "main", SQLITE_FCNTL_FILE_POINTER, &otherCalls) != SQLITE_OK))
                calls = otherCalls = nullptr;
        }
        ~TwoConnections()
        {
            sqlite3_close(other);
            sqlite3_close(db);
        }
        bool isOpen() const { return calls && otherCalls; }
        // Page `index` (from 0) into `page`.
        int readPage(int index)
        {
            // The index counts from 0 while the codec's page numbers count from 1: index 12 is
            // page number 13, at byte 12 * 4096 = 49152. Past the end of the file the call gives
            // SQLITE_IOERR_SHORT_READ, which the callers rely on.
            return calls->pMethods->xRead(calls, page.data(), pageSize, qint64(index) * pageSize);
        }
    };

    static QString integrity(const QString& file, const QByteArray& key)
    {
        sqlite3* db = CodecBook::open(file, key);
        const QString result = CodecBook::scalar(db, "PRAGMA integrity_check");
        sqlite3_close(db);
        return result;
    }

private slots:
    void digests_data()
    {
        QTest::addColumn<QString>("algorithm");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("sha256 empty") << "sha256" << QByteArray()
                                      << QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        QTest::newRow("sha256 abc") << "sha256" << QByteArray("abc")
                                    << QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        // 56 bytes leave no room in their 64-byte block for SHA-256's end mark and 8-byte length,
        // so the digest has to go through a second block.
        QTest::newRow("sha256 448 bits") << "sha256"
                                         << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
                                         << QByteArray(
                                                "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
        QTest::newRow("md5 empty") << "md5" << QByteArray() << QByteArray("d41d8cd98f00b204e9800998ecf8427e");
        QTest::newRow("md5 abc") << "md5" << QByteArray("abc") << QByteArray("900150983cd24fb0d6963f7d28e17f72");
        QTest::newRow("md5 message digest")
            << "md5" << QByteArray("message digest") << QByteArray("f96b697d7cb7938d525a2f31aaf161d0");
        QTest::newRow("md5 alphabet") << "md5" << QByteArray("abcdefghijklmnopqrstuvwxyz")
                                      << QByteArray("c3fcd3d76192e4007dfb496cca67e13b");
    }

    void digests()
    {
        QFETCH(QString, algorithm);
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, expected);
        CodecCrypto crypto;
        QVERIFY(crypto.isValid());
        QByteArray actual;
        // Twice through the same context: its reuse must not carry state from one digest to the next.
        for (int round = 0; round < 2; ++round) {
            if (algorithm == QLatin1String("sha256")) {
                const auto d = crypto.sha256(message.constData(), static_cast<size_t>(message.size()));
                actual = QByteArray(reinterpret_cast<const char*>(d.data()), static_cast<int>(d.size()));
            } else {
                const auto d = crypto.md5(message.constData(), static_cast<size_t>(message.size()));
                actual = QByteArray(reinterpret_cast<const char*>(d.data()), static_cast<int>(d.size()));
            }
            QCOMPARE(actual.toHex(), expected);
        }
    }

    void aesCbcVector()
    {
        // NIST SP 800-38A, F.2.5 and F.2.6 (CBC-AES256).
        const QByteArray key = QByteArray::fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
        const QByteArray iv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
        const QByteArray plain
            = QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                  "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
        const QByteArray cipher
            = QByteArray::fromHex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
                                  "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");
        CodecCrypto crypto;
        QByteArray buffer = plain;
        // data() separates the copy from `plain`, with which it shares its bytes until then. The
        // calls below work in place, and `plain` has to stay untouched for the last comparison.
        auto* bytes = reinterpret_cast<unsigned char*>(buffer.data());
        const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
        const auto* v = reinterpret_cast<const unsigned char*>(iv.constData());
        QVERIFY(crypto.aes256Cbc(true, k, v, bytes, bytes, buffer.size()));
        QCOMPARE(buffer.toHex(), cipher.toHex());
        QVERIFY(crypto.aes256Cbc(false, k, v, bytes, bytes, buffer.size()));
        QCOMPARE(buffer.toHex(), plain.toHex());
        // 15 bytes are not a whole block, and without padding there is no way to encipher them, so
        // the call must report failure.
        QVERIFY(!crypto.aes256Cbc(true, k, v, bytes, bytes, 15));
    }

    // Deciphering takes the processor's vector instructions where it has them: every length a page or its parts
    // come in, in place and into other bytes, as OpenSSL deciphers it.
    void decipheringAsOpenSsl_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("isInPlace");
        // All lengths are whole blocks of 16 bytes: 272 is seventeen blocks, and 4080 is one block
        // short of a page of 4096.
        for (const int length : { 16, 48, 64, 96, 256, 272, 4080, 4096, 65536 }) {
            QTest::addRow("%d bytes in place", length) << length << true;
            QTest::addRow("%d bytes", length) << length << false;
        }
    }
    void decipheringAsOpenSsl()
    {
        QFETCH(int, length);
        QFETCH(bool, isInPlace);
        // The seed follows from the row, 16 * 7 + 1 = 113 for 16 bytes in place, so a failing row
        // meets the same key, IV and data in each run.
        QRandomGenerator random(quint32(length) * 7 + (isInPlace ? 1 : 0));
        const auto randomBytes = [&random](int size) {
            QByteArray bytes(size, Qt::Uninitialized);
            for (char& byte : bytes)
                byte = char(random.bounded(256));
            return bytes;
        };
        const QByteArray key = randomBytes(CodecAes::keySize);
        const QByteArray iv = randomBytes(CodecAes::blockSize);
        const QByteArray plain = randomBytes(length);
        const QByteArray cipher = aesCbc(true, key, iv, plain);
        const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
        const auto* v = reinterpret_cast<const unsigned char*>(iv.constData());
        // The cipher bytes deciphered in place or into other bytes; the cipher bytes must stay as they were then.
        const auto decipher = [&](bool isWide, bool* isDone) {
            QByteArray in = cipher;
            QByteArray out(isInPlace ? 0 : length, '\0');
            auto* from = reinterpret_cast<unsigned char*>(in.data());
            auto* to = isInPlace ? from : reinterpret_cast<unsigned char*>(out.data());
            // decryptCbc reports nothing, so on that path `isDone` can only turn false through the
            // comparison of the input bytes after it. In place the input is overwritten by design
            // and is not compared.
            if (isWide)
                CodecAes::decryptCbc(k, v, from, to, length);
            else
                *isDone = CodecCrypto().aes256Cbc(false, k, v, from, to, length);
            *isDone = *isDone && (isInPlace || in == cipher);
            return isInPlace ? in : out;
        };
        bool isDone = true;
        QCOMPARE(decipher(false, &isDone).toHex(), plain.toHex());
        QVERIFY(isDone);
        // The vector routine may be called only where the processor has the instructions. The skip
        // comes after the OpenSSL path was checked, so the row has tested something on any
        // machine.
        if (!CodecAes::hasWideDecrypt())
            QSKIP("this processor has no vector AES instructions: OpenSSL deciphers");
        QCOMPARE(decipher(true, &isDone).toHex(), plain.toHex());
        QVERIFY(isDone);
    }

    // The process shares the IVs of the first pages; past them each connection makes its own.
    void pagesOnBothSidesOfTheSharedIvs()
    {
        PageCodec codec;
        codec.setKey(PageCodec::deriveKey("pw", 2));
        const QByteArray key = keyBytes(codec.readKey);
        QByteArray plain(1024, '\0');
        for (int i = 0; i < plain.size(); ++i)
            plain[i] = static_cast<char>(i % 253);
        // The pages around 4096 are enciphered and read back one by one against the reference. The
        // last two lie exactly maxSecretsPages apart and go through the same codec, so the key and
        // IV of one must not be taken for the other.
        for (quint32 page : { 2u, 4095u, 4096u, 4097u, 4098u, 8192u, 70000u, 70000u + PageCodec::maxSecretsPages }) {
            QByteArray bytes = plain;
            codec.encryptPage(page, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), true);
            QCOMPARE(bytes.toHex(), aesCbc(true, referencePageKey(key, page), referenceIv(page), plain).toHex());
            QVERIFY(codec.decryptPage(page, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()));
            QCOMPARE(bytes, plain);
        }
    }

    // The engine reads a page again once its cache dropped it, and writes back what it holds: every page of a file
    // within the table's bound is hashed once under a key, in any order, and once more under a new key.
    void pageSecretsDerivedOnceAPage()
    {
        // The content of the pages does not matter here, only how often their secrets are derived.
        // Pages 2 to `last` make last - 1 derivations; the pass backwards and the one over each
        // seventh page must add none. Setting another key makes the stored secrets useless, so the
        // count then doubles to 2 * (last - 1).
        PageCodec codec;
        codec.setKey(PageCodec::deriveKey("pw", 2));
        QByteArray page(PageCodec::minPageSize, 'p');
        auto* bytes = reinterpret_cast<unsigned char*>(page.data());
        const quint32 last = PageCodec::maxSecretsPages;
        for (quint32 p = 2; p <= last; ++p)
            codec.encryptPage(p, bytes, page.size(), true);
        for (quint32 p = last; p >= 2; --p)
            QVERIFY(codec.decryptPage(p, bytes, page.size()));
        for (quint32 p = 2; p <= last; p += 7)
            codec.encryptPage(p, bytes, page.size(), true);
        QCOMPARE(codec.derivedSecrets(), quint64(last - 1));
        codec.setKey(PageCodec::deriveKey("other", 5));
        for (quint32 p = 2; p <= last; ++p)
            codec.encryptPage(p, bytes, page.size(), true);
        QCOMPARE(codec.derivedSecrets(), quint64(2 * (last - 1)));
    }

    // A temporary file is read and written at arbitrary positions, so the bytes of the stream may
    // depend only on the key and the position, not on where a call begins. The piece starts at 37,
    // five bytes into the third 16-byte block, and ends at 370, again inside a block.
    void tempStreamAtAnyOffset()
    {
        CodecCrypto crypto;
        CodecCrypto::AesKey key {};
        key.fill(7);
        crypto.setStreamKey(key);
        QByteArray whole(1000, 'x');
        for (int i = 0; i < whole.size(); ++i)
            whole[i] = static_cast<char>(i * 31);
        QByteArray cipher(whole.size(), '\0');
        auto* out = reinterpret_cast<unsigned char*>(cipher.data());
        const auto* in = reinterpret_cast<const unsigned char*>(whole.constData());
        QVERIFY(crypto.applyStream(0, in, out, whole.size()));
        QVERIFY(cipher != whole);
        // A piece enciphered at an unaligned position matches the same bytes of the whole.
        QByteArray piece(333, '\0');
        QVERIFY(crypto.applyStream(37, in + 37, reinterpret_cast<unsigned char*>(piece.data()), piece.size()));
        QCOMPARE(piece, cipher.mid(37, 333));
    }

    void keyDerivation_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::newRow("short") << QByteArray("pw");
        QTest::newRow("empty") << QByteArray();
        // The boundary case: 32 bytes take no padding at all. The next row loses its "-and-more",
        // because only the first 32 bytes count.
        QTest::newRow("exactly 32") << QByteArray(32, 'k');
        QTest::newRow("longer than 32") << QByteArray("0123456789abcdef0123456789ABCDEF-and-more");
    }

    void keyDerivation()
    {
        QFETCH(QByteArray, password);
        QCOMPARE(keyBytes(PageCodec::deriveKey(password.constData(), password.size())).toHex(),
            referenceKey(password).toHex());
        // From 32 bytes on, padding is a plain cut, so it can be stated directly. For shorter
        // passwords the filling is checked through the derived key above.
        if (password.size() >= 32)
            QCOMPARE(keyBytes(PageCodec::padPassword(password.constData(), password.size())), password.left(32));
    }

    void pageIvFollowsTheGenerator()
    {
        // The generator starts from page + 1. Schrage's method splits the modulus as 40692 * 52774
        // + 3791, so page 52773, which starts from 52774, is the first for which the quotient of
        // the first step is no longer zero. The last page starts close to the modulus, where a
        // 32-bit product would overflow.
        for (quint32 page : { 1u, 2u, 3u, 52773u, 52774u, 1000000u, 2147483000u })
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(PageCodec::pageIv(page).data()), 16).toHex(),
                referenceIv(page).toHex());
    }

    // Reads a finished book with the reference functions alone and then has the codec do the same
    // pages, so an error shared by the codec's two directions cannot hide.
    void storedLayout()
    {
        const QString file = path("layout.db");
        QVERIFY(CodecBook::makeBook(file, "pw", 200));
        const QByteArray stored = CodecBook::fileBytes(file);
        QVERIFY(stored.size() >= 3 * 1024);
        QVERIFY2(!stored.contains("secret note"), "plain text reached the disk");
        const QByteArray first = stored.left(1024);
        QVERIFY(!first.startsWith(QByteArray("SQLite format 3")));
        // Bytes 16 to 23 of the first page are readable on disk: the page size as a big-endian
        // number, 0x0400 = 1024, and at 21 to 23 the values 64, 32 and 32 that the SQLite file
        // format prescribes.
        QCOMPARE(static_cast<unsigned char>(first[16]), 0x04);
        QCOMPARE(static_cast<unsigned char>(first[17]), 0x00);
        QCOMPARE(static_cast<unsigned char>(first[21]), 64);
        QCOMPARE(static_cast<unsigned char>(first[22]), 32);
        QCOMPARE(static_cast<unsigned char>(first[23]), 32);

        const QByteArray key = referenceKey("pw");
        const QByteArray plainFirst = referenceDecrypt(first, 1, key);
        QCOMPARE(plainFirst.mid(16, 8), first.mid(16, 8));
        // Bytes 0 to 7 are the first half of the header string's own chain.
        QCOMPARE(first.left(8), aesCbc(true, referencePageKey(key, 1), referenceIv(1), plainFirst.left(16)).left(8));
        QCOMPARE(static_cast<unsigned char>(plainFirst[100]), 0x0d); // sqlite_master: a table leaf page
        QVERIFY(plainFirst.contains("CREATE TABLE notes"));

        // SQLite marks an inner table page with 0x05 and a leaf with 0x0d; which one page 2 is
        // depends on how far the table has grown.
        const QByteArray plainSecond = referenceDecrypt(stored.mid(1024, 1024), 2, key);
        QVERIFY(plainSecond[0] == 0x05 || plainSecond[0] == 0x0d);
        // Pages count from 1, so the file size divided by 1024 is the number of the last page, and
        // the last page's key and IV follow from it.
        const QByteArray plainLast
            = referenceDecrypt(stored.right(1024), static_cast<quint32>(stored.size() / 1024), key);
        QVERIFY(plainLast.contains("secret note number"));

        // The codec's own functions read and write the same bytes.
        PageCodec codec;
        // Enciphering what was just deciphered must give back the stored bytes exactly, on page 2
        // and on page 1 with its special layout. Nothing random enters a page, so byte equality
        // can be asked for.
        codec.setKey(PageCodec::deriveKey("pw", 2));
        QByteArray page = stored.mid(1024, 1024);
        QVERIFY(codec.decryptPage(2, reinterpret_cast<unsigned char*>(page.data()), page.size()));
        QCOMPARE(page, plainSecond);
        codec.encryptPage(2, reinterpret_cast<unsigned char*>(page.data()), page.size(), true);
        QCOMPARE(page, stored.mid(1024, 1024));
        page = first;
        QVERIFY(codec.decryptPage(1, reinterpret_cast<unsigned char*>(page.data()), page.size()));
        QCOMPARE(page, plainFirst);
        codec.encryptPage(1, reinterpret_cast<unsigned char*>(page.data()), page.size(), true);
        QCOMPARE(page, first);
    }

    // The stored bytes depend on the key, the page number and the content alone. The same text on
    // page 5 gives the same bytes twice; on page 6 both the AES key and the IV differ, and so does
    // the result.
    void samePageSameCipher()
    {
        PageCodec codec;
        codec.setKey(PageCodec::deriveKey("pw", 2));
        QByteArray plain(4096, '\0');
        for (int i = 0; i < plain.size(); ++i)
            plain[i] = static_cast<char>(i % 251);
        QByteArray once = plain;
        QByteArray twice = plain;
        QByteArray elsewhere = plain;
        codec.encryptPage(5, reinterpret_cast<unsigned char*>(once.data()), once.size(), true);
        codec.encryptPage(5, reinterpret_cast<unsigned char*>(twice.data()), twice.size(), true);
        codec.encryptPage(6, reinterpret_cast<unsigned char*>(elsewhere.data()), elsewhere.size(), true);
        QCOMPARE(once, twice);
        QVERIFY(once != elsewhere);
        QVERIFY(once != plain);
    }

    // A long run of pages is ciphered on several threads: each page as the codec ciphers it alone.
    void runOfPagesAsEachPage_data()
    {
        QTest::addColumn<int>("firstPage");
        QTest::addColumn<int>("count");
        QTest::newRow("from the first page, threads") << 1 << 1500;
        QTest::newRow("further on, threads") << 7 << 1000;
        QTest::newRow("a few pages") << 3 << 5;
    }
    void runOfPagesAsEachPage()
    {
        QFETCH(int, firstPage);
        QFETCH(int, count);
        constexpr int pageSize = 4096;
        QByteArray plain(count * pageSize, Qt::Uninitialized);
        // The run has up to 1500 * 4096 = 6144000 bytes, so the product passes 32 bits; as an
        // unsigned one it wraps in a defined way.
        for (int i = 0; i < plain.size(); ++i)
            plain[i] = static_cast<char>((quint32(i) * 7919u) >> 5);
        // Page 1 holds the header that its layout keeps readable.
        if (firstPage == 1)
            plain.replace(
                0, 100, QByteArray("SQLite format 3\0\x10\0\x01\x01\0\x40\x20\x20", 24).leftJustified(100, 0));
        PageCodec alone;
        alone.setKey(PageCodec::deriveKey("pw", 2));
        QByteArray expected = plain;
        for (int i = 0; i < count; ++i)
            alone.encryptPage(quint32(firstPage + i), reinterpret_cast<unsigned char*>(expected.data()) + i * pageSize,
                pageSize, true);
        // A codec of its own, so the run does not profit from page secrets that `alone` has
        // already derived.
        PageCodec together;
        together.setKey(PageCodec::deriveKey("pw", 2));
        QByteArray run = plain;
        QVERIFY(
            together.encryptPages(quint32(firstPage), reinterpret_cast<unsigned char*>(run.data()), count, pageSize));
        for (int i = 0; i < count; ++i)
            QVERIFY2(run.mid(i * pageSize, pageSize) == expected.mid(i * pageSize, pageSize),
                qPrintable(QStringLiteral("page %1 differs").arg(firstPage + i)));

        // Handed on as they are done, for storing: in order, each stretch once, already enciphered when handed.
        QByteArray handedRun = plain;
        // The callback's numbers count pages from the start of the run, so `from` begins at 0 even
        // when the first page is 7. Its findings are gathered in `isEachEnciphered` and checked
        // afterwards, because QVERIFY returns without a value and cannot stand in a lambda that
        // returns bool.
        int next = 0;
        bool isEachEnciphered = true;
        QVERIFY(together.encryptPages(quint32(firstPage), reinterpret_cast<unsigned char*>(handedRun.data()), count,
            pageSize, [&](int from, int stretch) {
                isEachEnciphered = isEachEnciphered && from == next && stretch > 0
                    && handedRun.mid(from * pageSize, stretch * pageSize)
                        == expected.mid(from * pageSize, stretch * pageSize);
                next = from + stretch;
                return true;
            }));
        QVERIFY(isEachEnciphered);
        QCOMPARE(next, count);
        QVERIFY(handedRun == expected);
        // A stretch that could not be stored stops the handing on; the run is still enciphered whole.
        QByteArray stoppedRun = plain;
        int handed = 0;
        // The first call makes `handed` 1 and returns false, since 1 > 1 does not hold. A second
        // call would raise the count to 2, so the 1 below shows that there was none.
        QVERIFY(together.encryptPages(quint32(firstPage), reinterpret_cast<unsigned char*>(stoppedRun.data()), count,
            pageSize, [&handed](int, int) { return ++handed > 1; }));
        QCOMPARE(handed, 1);
        QVERIFY(stoppedRun == expected);
    }

    // The pages of a transaction are stored together: every page of the file reads, by the stored layout alone,
    // as the plain database the engine wrote, whether they were stored at the commit or spilled before it.
    void gatheredPagesReadAsStored_data()
    {
        QTest::addColumn<int>("cachePages");
        QTest::addColumn<bool>("isWritebackHeld");
        // 4000 pages of 4096 bytes are about 16 MB, room for the whole transaction of some 8.2 MB
        // until its commit. With 40 pages, about 160 KB, the engine has to write pages out long
        // before it.
        QTest::newRow("stored at the commit") << 4000 << false;
        QTest::newRow("spilled before the commit") << 40 << false;
        QTest::newRow("spilled, the writing out held") << 40 << true;
    }
    void gatheredPagesReadAsStored()
    {
        QFETCH(int, cachePages);
        QFETCH(bool, isWritebackHeld);
        const QString file = path("gathered.db");
        // The rows share the file name, so the book of the row before has to go; its table would
        // also make CREATE TABLE fail.
        QFile::remove(file);
        sqlite3* db = CodecBook::open(file, "pw");
        QVERIFY(db);
        const QByteArray setUp = "PRAGMA page_size = 4096; PRAGMA cache_size = " + QByteArray::number(cachePages)
            + "; CREATE TABLE blobs(id INTEGER PRIMARY KEY, body BLOB);";
        QCOMPARE(CodecBook::exec(db, setUp.constData()), SQLITE_OK);
        writebacks = 0;
        CodecVfs::setTestHook(countWritebacks);
        CodecVfs::holdWriteback(db, isWritebackHeld);
        // Three files' worth in one transaction, the second made as a room of zeros and filled afterwards.
        QCOMPARE(CodecBook::exec(db,
                     "BEGIN; INSERT INTO blobs(body) VALUES (randomblob(5000000)); "
                     "INSERT INTO blobs(body) VALUES (zeroblob(3000000)); "
                     "UPDATE blobs SET body = randomblob(3000000) WHERE id = 2; "
                     "INSERT INTO blobs(body) VALUES (randomblob(200000)); COMMIT"),
            SQLITE_OK);
        // Takes 64 bytes from the 1000th of each value, and its length, as the connection that
        // wrote them sees them. The stock engine has to give the same text for the deciphered copy
        // further down.
        const QString digests
            = CodecBook::scalar(db, "SELECT group_concat(hex(substr(body, 1000, 64)) || length(body)) FROM blobs");
#ifdef __linux__
        // The file is reached through the engine's descriptor alone: closing any other one would drop the locks
        // the engine holds on it.
        int descriptors = 0;
        // The links under /proc name the resolved path. Without canonicalFilePath a folder reached
        // through a link would never match, and the count would be 0.
        const QString canonical = QFileInfo(file).canonicalFilePath();
        for (const QFileInfo& entry :
            QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
            descriptors += entry.symLinkTarget() == canonical;
        QCOMPARE(descriptors, 1);
        // The disk was asked to start writing through that descriptor, unless that was held.
        QCOMPARE(writebacks > 0, !isWritebackHeld);
#endif
        CodecVfs::setTestHook(nullptr);
        sqlite3_close(db);

        const QByteArray stored = CodecBook::fileBytes(file);
        constexpr int pageSize = 4096;
        QVERIFY(stored.size() > 8000000);
        QCOMPARE(stored.size() % pageSize, 0);
        const QByteArray key = referenceKey("pw");
        QByteArray plain;
        // `page` counts from 0 here, and the codec from 1, hence page + 1. The deciphered pages
        // are joined into a plain database that needs no codec any more.
        for (int page = 0; page < stored.size() / pageSize; ++page)
            plain += referenceDecrypt(stored.mid(page * pageSize, pageSize), quint32(page + 1), key);
        const QString plainFile = path("gathered-plain.db");
        QVERIFY(CodecBook::writeFileBytes(plainFile, plain));
        sqlite3* stock = nullptr;
        // Opened without naming a VFS and without a key, so the verdict on the content comes from
        // an engine in which the codec takes no part.
        QCOMPARE(sqlite3_open_v2(plainFile.toUtf8().constData(), &stock, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        QCOMPARE(CodecBook::scalar(stock, "PRAGMA integrity_check"), QStringLiteral("ok"));
        QCOMPARE(
            CodecBook::scalar(stock, "SELECT group_concat(hex(substr(body, 1000, 64)) || length(body)) FROM blobs"),
            digests);
        sqlite3_close(stock);
        QCOMPARE(integrity(file, "pw"), QStringLiteral("ok"));
    }

    // A value read in order is read ahead, and reads as last written: within a transaction, after its rollback
    // and after another connection's write.
    void valuesReadInOrderReadAsWritten()
    {
        const QString file = path("ahead.db");
        sqlite3* db = newValueBook(file, "zeroblob");
        QVERIFY(db);
        // Written outside a transaction, generation 1 is the committed state, which the ROLLBACK
        // further down has to bring back after generation 2.
        QVERIFY(blobIo(db, pattern(1), true));
        pagesReadAhead = 0;
        CodecVfs::setTestHook(countWritebacks);
        QCOMPARE(CodecBook::exec(db, "BEGIN"), SQLITE_OK);
        QCOMPARE(readBlob(db), pattern(1));
        QVERIFY(blobIo(db, pattern(2), true));
        QCOMPARE(readBlob(db), pattern(2));
        QCOMPARE(CodecBook::exec(db, "ROLLBACK"), SQLITE_OK);
        QCOMPARE(readBlob(db), pattern(1));
        sqlite3* other = openWithSmallCache(file);
        QVERIFY(other);
        // The first connection holds no transaction now, so the other one can commit. The next
        // read of `db` must then give generation 3 and nothing it had read ahead or cached before.
        QVERIFY(blobIo(other, pattern(3), true));
        sqlite3_close(other);
        QCOMPARE(readBlob(db), pattern(3));
        CodecVfs::setTestHook(nullptr);
        // The bound is 4 * 1048576 / 4096 = 1024 pages, a value's worth for each of the four
        // readBlob calls. It makes sure that the right bytes above did not come about without any
        // reading ahead.
        QVERIFY(pagesReadAhead > 4 * valueBytes / 4096);
        sqlite3_close(db);
        QCOMPARE(integrity(file, "pw"), QStringLiteral("ok"));
    }

    // Pages read ahead are never served once the file under them changed: written over, stored by another
    // connection while the lock was down, or cut off. The file's own calls, in the order that would show it.
    void pagesReadAheadFollowTheFile_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("written over") << QStringLiteral("written");
        QTest::newRow("stored by another connection") << QStringLiteral("other");
        QTest::newRow("read without a lock, then stored by another") << QStringLiteral("unlocked");
        QTest::newRow("truncated") << QStringLiteral("truncated");
    }
    void pagesReadAheadFollowTheFile()
    {
        QFETCH(QString, change);
        TwoConnections two(path("ahead-calls.db"));
        QVERIFY(two.isOpen());
        sqlite3_file* calls = two.calls;
        sqlite3_file* otherCalls = two.otherCalls;
        constexpr int pageSize = TwoConnections::pageSize;
        QByteArray& page = two.page;
        const auto readPage = [&](int index) { return two.readPage(index); };
        pagesReadAhead = 0;
        CodecVfs::setTestHook(countWritebacks);
        // The row "unlocked" does its first reads with no lock held, so nothing keeps another
        // connection from writing between them and the lock taken later.
        if (change != QLatin1String("unlocked"))
            QCOMPARE(calls->pMethods->xLock(calls, SQLITE_LOCK_SHARED), SQLITE_OK);
        // Page 12 is read before 10 and 11 to learn its content; read after them it would already
        // be in order. Then 10 and 11, one after the other, make the VFS read ahead, so page 12 is
        // in memory when the change comes. The count is still 0, as no such page has been served
        // yet.
        QCOMPARE(readPage(12), SQLITE_OK);
        QByteArray changed = page;
        // Past the page's link to the next one, which stays as it was.
        changed.replace(100, 8, "changed!");
        QCOMPARE(readPage(10), SQLITE_OK);
        QCOMPARE(readPage(11), SQLITE_OK);
        QCOMPARE(pagesReadAhead, 0);
        if (change == QLatin1String("written")) {
            // xWrite takes plain bytes and the VFS enciphers them, which is why the page read back
            // can be compared with `changed` directly.
            QCOMPARE(calls->pMethods->xWrite(calls, changed.constData(), pageSize, 12 * pageSize), SQLITE_OK);
        } else if (change != QLatin1String("truncated")) {
            // The other connection writes while this one holds no lock: released here, or never
            // taken in the row "unlocked". Taking the lock again afterwards is the point from
            // which old pages must no longer be served.
            if (change == QLatin1String("other"))
                QCOMPARE(calls->pMethods->xUnlock(calls, SQLITE_LOCK_NONE), SQLITE_OK);
            QCOMPARE(otherCalls->pMethods->xWrite(otherCalls, changed.constData(), pageSize, 12 * pageSize), SQLITE_OK);
            QCOMPARE(calls->pMethods->xLock(calls, SQLITE_LOCK_SHARED), SQLITE_OK);
        } else {
            // Cutting at 12 * 4096 leaves the indexes 0 to 11, so index 12 lies just past the end
            // and has to give a short read.
            QCOMPARE(calls->pMethods->xTruncate(calls, 12 * pageSize), SQLITE_OK);
        }
        if (change == QLatin1String("truncated")) {
            QCOMPARE(readPage(12), SQLITE_IOERR_SHORT_READ);
        } else {
            QCOMPARE(readPage(12), SQLITE_OK);
            QCOMPARE(page, changed);
        }
        QCOMPARE(calls->pMethods->xUnlock(calls, SQLITE_LOCK_NONE), SQLITE_OK);
        // Without the change, page 12 would have come from those read ahead.
        QCOMPARE(calls->pMethods->xLock(calls, SQLITE_LOCK_SHARED), SQLITE_OK);
        QCOMPARE(readPage(10), SQLITE_OK);
        QCOMPARE(readPage(11), SQLITE_OK);
        QCOMPARE(readPage(12) == SQLITE_OK, change != QLatin1String("truncated"));
        // The same three reads under a new lock, this time without a change between them, serve
        // page 12 from memory: exactly one. After the truncation there is no page 12 to read
        // ahead.
        QCOMPARE(pagesReadAhead, change == QLatin1String("truncated") ? 0 : 1);
        QCOMPARE(calls->pMethods->xUnlock(calls, SQLITE_LOCK_NONE), SQLITE_OK);
        CodecVfs::setTestHook(nullptr);
    }

    // The pages kept deciphered: within the bound the table grows to, each in its slot, and wiped where it goes.
    void decipheredPagesAreBoundedAndWiped()
    {
        constexpr int pageSize = 1024;
        constexpr qint64 mostBytes = 64 * pageSize;
        // The bound is shared by all tables of deciphered pages, so it is saved here and put back
        // at the end for the connections of later tests.
        const qint64 bound = DecipheredPages::mostBytes();
        DecipheredPages::setMostBytes(mostBytes);
        DecipheredPages kept;
        kept.follow(pageSize);
        const unsigned char tail[DecipheredPages::tailBytes] = {};
        // A page is filled with one letter that follows from its number, page 7 with 'h', so a
        // page served under another's number is noticed.
        const auto plainOf = [](quint32 pageNumber) { return QByteArray(pageSize, char('a' + pageNumber % 26)); };
        const auto keep = [&](quint32 pageNumber) {
            kept.keep(pageNumber, reinterpret_cast<const unsigned char*>(plainOf(pageNumber).constData()), tail, 1);
        };
        // An empty array stands for a page that is not kept, which cannot be confused with a page
        // of real content.
        const auto bytesOf = [&](quint32 pageNumber) {
            const DecipheredPages::Page* page = kept.find(pageNumber);
            return page ? QByteArray(reinterpret_cast<const char*>(kept.bytesOf(page)), pageSize) : QByteArray();
        };
        const auto isWiped = [](const unsigned char* bytes) {
            return QByteArray(reinterpret_cast<const char*>(bytes), pageSize) == QByteArray(pageSize, '\0');
        };
        for (quint32 pageNumber = 2; pageNumber <= 40; ++pageNumber)
            keep(pageNumber);
        // Grown with the highest page, every page kept where it was.
        QCOMPARE(kept.heldBytes(), 64 * qint64(pageSize + sizeof(DecipheredPages::Page)));
        for (quint32 pageNumber = 2; pageNumber <= 40; ++pageNumber)
            QCOMPARE(bytesOf(pageNumber), plainOf(pageNumber));
        // Past the bound the pages share the slots.
        keep(64 + 5);
        // With 64 slots page 69 falls on the slot of page 5 and takes it over: the table does not
        // grow, page 69 is found and page 5 is not.
        QCOMPARE(kept.heldBytes(), 64 * qint64(pageSize + sizeof(DecipheredPages::Page)));
        QCOMPARE(bytesOf(64 + 5), plainOf(64 + 5));
        QVERIFY(!kept.find(5));
        // The address is taken before the page is dropped, as find() gives null afterwards. The
        // slot stays part of the table, so its bytes can still be looked at to see that they were
        // zeroed and not merely marked as free.
        const unsigned char* dropped = kept.bytesOf(kept.find(7));
        kept.drop(7);
        QVERIFY(!kept.find(7));
        QVERIFY(isWiped(dropped));
        // Pages 10 and 11 share bytes with the range, 9 and 12 do not.
        const unsigned char* inRange = kept.bytesOf(kept.find(11));
        // The range runs from byte 9316 up to 10340. Page 10 covers 9216 to 10239 and page 11
        // begins at 10240, so both are touched although the range is only one page long.
        kept.dropRange(9 * qint64(pageSize) + 100, pageSize);
        QVERIFY(!kept.find(10) && !kept.find(11) && kept.find(9) && kept.find(12));
        QVERIFY(isWiped(inRange));
        const unsigned char* any = kept.bytesOf(kept.find(20));
        kept.dropAll();
        QVERIFY(kept.isEmpty() && !kept.find(20));
        QVERIFY(isWiped(any));
        // Pages of another size are another table.
        keep(3);
        kept.follow(2 * pageSize);
        QVERIFY(kept.isEmpty());
        QCOMPARE(kept.heldBytes(), qint64(0));
        // A bound of 0 switches the keeping off: keep() is then accepted but stores nothing and
        // takes no memory.
        DecipheredPages::setMostBytes(0);
        DecipheredPages none;
        none.follow(pageSize);
        none.keep(2, reinterpret_cast<const unsigned char*>(plainOf(2).constData()), tail, 1);
        QVERIFY(none.isEmpty() && none.heldBytes() == 0);
        DecipheredPages::setMostBytes(bound);
    }

    // A page read again is served as it was deciphered only while it is what the file holds: never once it was
    // written over, cut off, stored anew by another connection (under a new key, too) while the lock was down or
    // before it was ever held, nor once the key changed. The file's own calls, in the order that would show it.
    void decipheredPagesFollowTheFile_data()
    {
        // `afterwards` tells the last read's outcome: "kept" is the old content served from
        // memory, "same" the old content deciphered anew, "changed" the new content, "garbled"
        // anything but the old content, and "gone" a short read.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("afterwards");
        // Whether the page is read again, from those kept, before the change.
        QTest::addColumn<bool>("isServedBefore");
        // How many pages right before it are read in order after the change: with one the page is read in order,
        // with two it has been read ahead.
        QTest::addColumn<int>("leadIn");
        QTest::newRow("unchanged") << QStringLiteral("none") << QStringLiteral("kept") << true << 0;
        QTest::newRow("unchanged, read in order") << QStringLiteral("none") << QStringLiteral("kept") << true << 1;
        QTest::newRow("unchanged, read ahead") << QStringLiteral("none") << QStringLiteral("kept") << true << 2;
        QTest::newRow("written over") << QStringLiteral("written") << QStringLiteral("changed") << true << 0;
        QTest::newRow("stored by another connection")
            << QStringLiteral("other") << QStringLiteral("changed") << true << 0;
        QTest::newRow("stored by another connection, read in order")
            << QStringLiteral("other") << QStringLiteral("changed") << true << 1;
        QTest::newRow("stored by another connection, read ahead")
            << QStringLiteral("other") << QStringLiteral("changed") << true << 2;
        QTest::newRow("kept without a lock, then stored by another")
            << QStringLiteral("unlocked") << QStringLiteral("changed") << false << 0;
        QTest::newRow("served without a lock, then stored by another")
            << QStringLiteral("unlocked") << QStringLiteral("changed") << true << 0;
        QTest::newRow("truncated") << QStringLiteral("truncated") << QStringLiteral("gone") << true << 0;
        QTest::newRow("truncated by another connection")
            << QStringLiteral("other truncated") << QStringLiteral("gone") << true << 0;
        // The connection gets another key while the file stays under the old one, so a page from
        // the file turns out garbled. Were the old text to appear, it would have come from the
        // pages kept.
        QTest::newRow("key set anew") << QStringLiteral("key") << QStringLiteral("garbled") << true << 0;
        QTest::newRow("rekeyed by another connection")
            << QStringLiteral("other rekeyed") << QStringLiteral("garbled") << true << 0;
        // The file is rewritten under the new key and the connection goes on with it, so the
        // content is the same. It must come from the file again: unlike "kept", "same" adds
        // nothing to the count.
        QTest::newRow("rekeyed on this connection") << QStringLiteral("rekeyed") << QStringLiteral("same") << true << 0;
    }
    void decipheredPagesFollowTheFile()
    {
        QFETCH(QString, change);
        QFETCH(QString, afterwards);
        QFETCH(bool, isServedBefore);
        QFETCH(int, leadIn);
        TwoConnections two(path("deciphered-calls.db"));
        QVERIFY(two.isOpen());
        sqlite3_file* calls = two.calls;
        constexpr int pageSize = TwoConnections::pageSize;
        // An index from 0, like all those given to readPage; the codec knows it as page number 13.
        constexpr int watched = 12;
        const bool isLocked = change != QLatin1String("unlocked");
        pagesDeciphered = 0;
        CodecVfs::setTestHook(countWritebacks);
        if (isLocked)
            QCOMPARE(calls->pMethods->xLock(calls, SQLITE_LOCK_SHARED), SQLITE_OK);
        // Pages are kept once a lock has read a few, out of order (those read in order are read ahead instead).
        for (int index = 100; index > 60; index -= 2)
            QCOMPARE(two.readPage(index), SQLITE_OK);
        QCOMPARE(two.readPage(watched), SQLITE_OK);
        const QByteArray original = two.page;
        const int servedBefore = isServedBefore ? 1 : 0;
        if (isServedBefore) {
            // A distant page is read in between, so the second read of the watched page does not
            // come directly after the first one.
            QCOMPARE(two.readPage(watched + 20), SQLITE_OK);
            QCOMPARE(two.readPage(watched), SQLITE_OK);
            QCOMPARE(two.page, original);
        }
        QCOMPARE(pagesDeciphered, servedBefore);
        QByteArray changed = original;
        // Past the page's link to the next one, which stays as it was.
        changed.replace(100, 8, "changed!");
        // Places a change by the other connection where a real one could happen: after this
        // connection gave up its lock and before it takes it again. In the row "unlocked" there is
        // nothing to give up. A failing QCOMPARE in here returns from the lambda only, and the
        // test runs on.
        const auto otherWrites = [&](const std::function<void()>& write) {
            if (isLocked)
                QCOMPARE(calls->pMethods->xUnlock(calls, SQLITE_LOCK_NONE), SQLITE_OK);
            write();
            QCOMPARE(calls->pMethods->xLock(calls, SQLITE_LOCK_SHARED), SQLITE_OK);
        };
        if (change == QLatin1String("written")) {
            QCOMPARE(calls->pMethods->xWrite(calls, changed.constData(), pageSize, watched * pageSize), SQLITE_OK);
        } else if (change == QLatin1String("other") || change == QLatin1String("unlocked")) {
            otherWrites([&] {
                QCOMPARE(
                    two.otherCalls->pMethods->xWrite(two.otherCalls, changed.constData(), pageSize, watched * pageSize),
                    SQLITE_OK);
            });
        } else if (change == QLatin1String("truncated")) {
            QCOMPARE(calls->pMethods->xTruncate(calls, watched * pageSize), SQLITE_OK);
        } else if (change == QLatin1String("other truncated")) {
            otherWrites(
                [&] { QCOMPARE(two.otherCalls->pMethods->xTruncate(two.otherCalls, watched * pageSize), SQLITE_OK); });
        } else if (change == QLatin1String("key")) {
            QCOMPARE(sqlite3_key_v2(two.db, "main", "other", 5), SQLITE_OK);
        } else if (change == QLatin1String("other rekeyed")) {
            otherWrites([&] { QCOMPARE(sqlite3_rekey(two.other, "new", 3), SQLITE_OK); });
        } else if (change == QLatin1String("rekeyed")) {
            // sqlite3_rekey goes through the engine, which takes locks of its own on the same
            // file, so the lock taken by hand is given back first and taken again afterwards.
            QCOMPARE(calls->pMethods->xUnlock(calls, SQLITE_LOCK_NONE), SQLITE_OK);
            QCOMPARE(sqlite3_rekey(two.db, "new", 3), SQLITE_OK);
            QCOMPARE(calls->pMethods->xLock(calls, SQLITE_LOCK_SHARED), SQLITE_OK);
        }
        // With leadIn 1 this reads index 11, with 2 the indexes 10 and 11, and with 0 nothing.
        // Neither was read before, so they cannot be served from the kept pages and do not disturb
        // the count.
        for (int index = watched - leadIn; index < watched; ++index)
            QCOMPARE(two.readPage(index), SQLITE_OK);
        const int rc = two.readPage(watched);
        if (afterwards == QLatin1String("gone")) {
            QCOMPARE(rc, SQLITE_IOERR_SHORT_READ);
        } else {
            QCOMPARE(rc, SQLITE_OK);
            if (afterwards == QLatin1String("changed"))
                QCOMPARE(two.page, changed);
            else if (afterwards == QLatin1String("garbled"))
                QVERIFY(two.page != original);
            else
                QCOMPARE(two.page, original);
        }
        // "kept" is the one outcome that adds another served page. The check also catches a page
        // with the right content that came from the wrong place.
        QCOMPARE(pagesDeciphered, servedBefore + (afterwards == QLatin1String("kept") ? 1 : 0));
        QCOMPARE(calls->pMethods->xUnlock(calls, SQLITE_LOCK_NONE), SQLITE_OK);
        CodecVfs::setTestHook(nullptr);
    }

    // The same through the engine, as the program reads a book: lookups spread over a table larger than the
    // engine's cache read what another connection committed, what a rollback put back and what a compaction moved.
    void decipheredPagesReadAsCommitted()
    {
        const QString file = path("deciphered-sql.db");
        QFile::remove(file);
        QVERIFY(CodecBook::makeBook(file, "pw", 4000, 4096));
        sqlite3* db = openWithSmallCache(file);
        sqlite3* other = openWithSmallCache(file);
        QVERIFY(db && other);
        // Every row once, in an order that jumps about the table: rows 1 to 4000 by steps of 1777.
        const char* const lookups = "WITH RECURSIVE picks(n, id) AS (SELECT 1, 1 UNION ALL "
                                    "SELECT n + 1, (id + 1776) % 4000 + 1 FROM picks WHERE n < 4000) "
                                    "SELECT group_concat(substr(body, 1, 8), '') FROM picks JOIN notes USING (id)";
        // What `lookups` returns when each of the 4000 bodies begins with the same 8 characters.
        // The step 1777 has no factor in common with 4000, so the walk meets each row once before
        // it would return to the first; the expected text is therefore the start repeated 4000
        // times, whatever the order.
        const auto bodies = [&](const char* start) {
            QString all;
            for (int i = 0; i < 4000; ++i)
                all += QString::fromLatin1(start).left(8);
            return all;
        };
        pagesDeciphered = 0;
        CodecVfs::setTestHook(countWritebacks);
        QCOMPARE(CodecBook::scalar(db, lookups), bodies("secret n"));
        // The lookups must have used kept pages at all; otherwise the comparisons below would say
        // nothing about their being up to date.
        QVERIFY(pagesDeciphered > 0);
        QCOMPARE(CodecBook::exec(other, "UPDATE notes SET body = 'changed ' || body"), SQLITE_OK);
        QCOMPARE(CodecBook::scalar(db, lookups), bodies("changed "));
        QCOMPARE(CodecBook::exec(db, "BEGIN"), SQLITE_OK);
        QCOMPARE(CodecBook::exec(db, "UPDATE notes SET body = 'rolled b' || body"), SQLITE_OK);
        QCOMPARE(CodecBook::scalar(db, lookups), bodies("rolled b"));
        QCOMPARE(CodecBook::exec(db, "ROLLBACK"), SQLITE_OK);
        QCOMPARE(CodecBook::scalar(db, lookups), bodies("changed "));
        // Deleting the even rows leaves 2000, and VACUUM then moves what is left to other pages.
        // Inserting id + 1 for each odd id fills the even ids again, so the walk over 1 to 4000
        // still finds each row, half of them with the new text.
        QCOMPARE(CodecBook::exec(other,
                     "DELETE FROM notes WHERE id % 2 = 0; VACUUM; "
                     "INSERT INTO notes(id, body) SELECT id + 1, 'vacuumed' FROM notes"),
            SQLITE_OK);
        QCOMPARE(CodecBook::scalar(db, "SELECT count(*) FROM notes WHERE body = 'vacuumed'"), QStringLiteral("2000"));
        QCOMPARE(CodecBook::scalar(db, lookups).count(QStringLiteral("vacuumed")), 2000);
        CodecVfs::setTestHook(nullptr);
        sqlite3_close(other);
        sqlite3_close(db);
        QCOMPARE(integrity(file, "pw"), QStringLiteral("ok"));
    }

    void keysThatFail()
    {
        const QString encrypted = path("keys.db");
        const QString plain = path("keys-plain.db");
        QVERIFY(CodecBook::makeBook(encrypted, "right", 50));
        QVERIFY(CodecBook::makeBook(plain, QByteArray(), 50));
        // A wrong key and no key at all end the same way: the engine finds a first page that is no
        // database.
        for (const QByteArray& wrong : { QByteArray("wrong"), QByteArray() }) {
            sqlite3* db = CodecBook::open(encrypted, wrong);
            QVERIFY2(isNotADatabase(db), qPrintable(QString::fromUtf8(wrong)));
            sqlite3_close(db);
        }
        // A password given for a plain book is refused reliably: its decrypted header string is zeroed.
        sqlite3* db = CodecBook::open(plain, "any");
        QVERIFY(isNotADatabase(db));
        sqlite3_close(db);
        // Both books are read again after the refused attempts, which shows that these wrote
        // nothing to them.
        QVERIFY(firstNote(encrypted, "right").startsWith(QStringLiteral("secret note number 1 ")));
        QVERIFY(firstNote(plain, QByteArray()).startsWith(QStringLiteral("secret note number 1 ")));
        QCOMPARE(integrity(encrypted, "right"), QStringLiteral("ok"));
    }

    void onlyThirtyTwoBytesCount()
    {
        const QByteArray longKey("0123456789abcdef0123456789ABCDEF-tail");
        const QString file = path("long.db");
        QVERIFY(CodecBook::makeBook(file, longKey, 20));
        QVERIFY(firstNote(file, longKey.left(32)).startsWith(QStringLiteral("secret")));
        QVERIFY(firstNote(file, longKey.left(32) + "other").startsWith(QStringLiteral("secret")));
        // With 31 bytes the last place is filled from the padding, which gives another key. So all
        // 32 bytes matter, and nothing after them.
        QVERIFY(firstNote(file, longKey.left(31)).startsWith(QStringLiteral("error")));
    }

    void firstPageStoredWhole()
    {
        const QString file = path("legacy.db");
        QVERIFY(CodecBook::makeBook(file, "old", 100, 2048));
        QByteArray stored = CodecBook::fileBytes(file);
        PageCodec codec;
        codec.setKey(PageCodec::deriveKey("old", 3));
        QByteArray first = stored.left(2048);
        QVERIFY(codec.decryptPage(1, reinterpret_cast<unsigned char*>(first.data()), first.size()));
        // The older layout: page 1 enciphered as one chain from byte 0.
        codec.cipherPage(1, true, codec.readKey, reinterpret_cast<const unsigned char*>(first.constData()),
            first.size(), reinterpret_cast<unsigned char*>(first.data()));
        // In the older layout the header's bytes are enciphered too, so no page size can be read
        // from them and the function returns 0. That is what tells the two layouts apart here.
        QVERIFY(PageCodec::headerPageSize(reinterpret_cast<const unsigned char*>(first.constData())) == 0);
        // Only the first page is exchanged; the two layouts differ in nothing else, so the other
        // pages stay as they were written.
        stored.replace(0, 2048, first);
        QVERIFY(CodecBook::writeFileBytes(file, stored));

        QVERIFY(firstNote(file, "old").startsWith(QStringLiteral("secret note number 1 ")));
        QVERIFY(firstNote(file, "wrong").startsWith(QStringLiteral("error")));
        sqlite3* db = CodecBook::open(file, "old");
        // Any commit makes SQLite raise the change counter in the header, so page 1 is written
        // again even though the row itself lands elsewhere.
        QCOMPARE(CodecBook::exec(db, "INSERT INTO notes(body) VALUES ('later')"), SQLITE_OK);
        sqlite3_close(db);
        // Written back, page 1 takes the current layout.
        const QByteArray rewritten = CodecBook::fileBytes(file);
        QCOMPARE(PageCodec::headerPageSize(reinterpret_cast<const unsigned char*>(rewritten.constData())), 2048);
        QCOMPARE(integrity(file, "old"), QStringLiteral("ok"));
    }

    void keyChanges_data()
    {
        // `current` is the key the book is made with, `openWith` the key given to the connection
        // that asks for the change, and `keyAfter` the key that must open the book in the end. An
        // empty key stands for a plain book or for no key. Where isChanged is false, keyAfter
        // equals current.
        QTest::addColumn<QByteArray>("current");
        QTest::addColumn<QByteArray>("openWith");
        QTest::addColumn<QByteArray>("newKey");
        QTest::addColumn<bool>("isChanged");
        QTest::addColumn<QByteArray>("keyAfter");
        QTest::newRow("plain to encrypted")
            << QByteArray() << QByteArray() << QByteArray("new") << true << QByteArray("new");
        QTest::newRow("encrypted to another key")
            << QByteArray("old") << QByteArray("old") << QByteArray("new") << true << QByteArray("new");
        QTest::newRow("encrypted to plain")
            << QByteArray("old") << QByteArray("old") << QByteArray() << true << QByteArray();
        QTest::newRow("plain stays plain") << QByteArray() << QByteArray() << QByteArray() << true << QByteArray();
        // A keyless connection asked to encrypt a book that already is encrypted (the create option).
        QTest::newRow("create on encrypted")
            << QByteArray("old") << QByteArray() << QByteArray("new") << false << QByteArray("old");
        QTest::newRow("wrong current key")
            << QByteArray("old") << QByteArray("bad") << QByteArray("new") << false << QByteArray("old");
        QTest::newRow("key on plain book")
            << QByteArray() << QByteArray("some") << QByteArray("new") << false << QByteArray();
    }

    void keyChanges()
    {
        QFETCH(QByteArray, current);
        QFETCH(QByteArray, openWith);
        QFETCH(QByteArray, newKey);
        QFETCH(bool, isChanged);
        QFETCH(QByteArray, keyAfter);
        const QString file = path("rekey.db");
        QFile::remove(file);
        QVERIFY(CodecBook::makeBook(file, current, 300));
        const QByteArray before = CodecBook::fileBytes(file);
        sqlite3* db = CodecBook::open(file, openWith);
        // An empty new key is passed as a null pointer with length 0, which is the request to
        // decrypt the book.
        const int rc
            = newKey.isEmpty() ? sqlite3_rekey(db, nullptr, 0) : sqlite3_rekey(db, newKey.constData(), newKey.size());
        QCOMPARE(rc == SQLITE_OK, isChanged);
        if (isChanged) {
            // The connection goes on under the new key.
            QCOMPARE(CodecBook::exec(db, "INSERT INTO notes(body) VALUES ('after the change')"), SQLITE_OK);
        } else {
            QVERIFY(QString::fromUtf8(sqlite3_errmsg(db)).contains(QStringLiteral("database")));
            // A refused change must leave the file identical to the byte, not merely readable.
            QCOMPARE(CodecBook::fileBytes(file), before);
        }
        sqlite3_close(db);
        // The change is over and its rollback journal is gone. A journal left behind would be
        // played back by the next connection and undo the change.
        QVERIFY(!QFile::exists(file + QStringLiteral("-journal")));
        QVERIFY(firstNote(file, keyAfter).startsWith(QStringLiteral("secret note number 1 ")));
        QCOMPARE(integrity(file, keyAfter), QStringLiteral("ok"));
        if (keyAfter.isEmpty())
            QVERIFY(CodecBook::fileBytes(file).startsWith(QByteArray("SQLite format 3")));
        else
            QVERIFY(!CodecBook::fileBytes(file).contains("secret note"));
    }

    void failedChangeKeepsPreviousKey()
    {
        const QString file = path("busy.db");
        QVERIFY(CodecBook::makeBook(file, "old", 50));
        sqlite3* db = CodecBook::open(file, "old");
        QCOMPARE(CodecBook::exec(db, "BEGIN; INSERT INTO notes(body) VALUES ('pending')"), SQLITE_OK);
        // Refused because this very connection has a transaction open. The pending row must
        // survive the refusal and be committed under the old key.
        QVERIFY(sqlite3_rekey(db, "new", 3) != SQLITE_OK);
        QCOMPARE(CodecBook::exec(db, "COMMIT"), SQLITE_OK);
        // Another connection holds the book: the change cannot get its lock.
        sqlite3* other = CodecBook::open(file, "old");
        // The INSERT inside BEGIN gives the other connection the write lock and keeps it until its
        // COMMIT.
        QCOMPARE(CodecBook::exec(other, "BEGIN; INSERT INTO notes(body) VALUES ('held')"), SQLITE_OK);
        QCOMPARE(sqlite3_rekey(db, "new", 3), SQLITE_BUSY);
        CodecBook::exec(other, "COMMIT");
        sqlite3_close(other);
        // 50 rows from the start, one "pending" and one "held". That they can be read shows that
        // the connection went back to the old key after both failures.
        QCOMPARE(CodecBook::scalar(db, "SELECT count(*) FROM notes"), QStringLiteral("52"));
        sqlite3_close(db);
        QCOMPARE(integrity(file, "old"), QStringLiteral("ok"));
    }

    void unknownSchemaTouchesNothing()
    {
        const QString file = path("schema.db");
        QVERIFY(CodecBook::makeBook(file, "old", 10));
        const QByteArray before = CodecBook::fileBytes(file);
        sqlite3* db = CodecBook::open(file, "old");
        // An unknown schema name must not fall back on the main database: the count that follows
        // still works, so the connection's key is unchanged, and the file keeps its bytes.
        QCOMPARE(sqlite3_key_v2(db, "nosuch", "x", 1), SQLITE_ERROR);
        QCOMPARE(sqlite3_rekey_v2(db, "nosuch", "x", 1), SQLITE_ERROR);
        QCOMPARE(sqlite3_key_v2(nullptr, "main", "x", 1), SQLITE_MISUSE);
        QCOMPARE(CodecBook::scalar(db, "SELECT count(*) FROM notes"), QStringLiteral("10"));
        sqlite3_close(db);
        QCOMPARE(CodecBook::fileBytes(file), before);
        // A connection of the stock engine has no codec to key.
        sqlite3* stock = nullptr;
        // Opening does not read the file yet, so an encrypted book opens here as well; only the
        // attempt to give a key fails.
        QCOMPARE(sqlite3_open(qPrintable(file), &stock), SQLITE_OK);
        QCOMPARE(sqlite3_key(stock, "old", 3), SQLITE_ERROR);
        sqlite3_close(stock);
    }

    void keyPragmasAndUriParameters()
    {
        const QString file = path("pragma.db");
        QVERIFY(CodecBook::makeBook(file, "start", 30));
        sqlite3* db = CodecBook::open(file);
        // The connection was opened without a key. That does no harm as long as the key is set
        // before the first statement that reads the book.
        QCOMPARE(CodecBook::exec(db, "PRAGMA key = 'start'"), SQLITE_OK);
        QCOMPARE(CodecBook::scalar(db, "SELECT count(*) FROM notes"), QStringLiteral("30"));
        QCOMPARE(CodecBook::exec(db, "PRAGMA rekey = 'second'"), SQLITE_OK);
        QString error;
        // Three hex digits do not make whole bytes, so the statement fails. The next change
        // succeeds on the same connection, so the failed one left it usable.
        QCOMPARE(CodecBook::exec(db, "PRAGMA hexrekey = 'abc'", &error), SQLITE_ERROR);
        QVERIFY(error.contains(QStringLiteral("hex")));
        QCOMPARE(CodecBook::exec(db, "PRAGMA hexrekey = '74686972'"), SQLITE_OK); // "thir"
        sqlite3_close(db);
        QVERIFY(firstNote(file, "thir").startsWith(QStringLiteral("secret")));

        const QString uri = QUrl::fromLocalFile(file).toString();
        // Both names carry the same key, once as text and once as the hex codes of its characters.
        // CodecBook::open gets an empty key for them, so the key can only come from the URI.
        const QStringList names { uri + QStringLiteral("?key=thir"), uri + QStringLiteral("?hexkey=74686972") };
        for (const QString& name : names) {
            sqlite3* byUri = CodecBook::open(name, QByteArray(), SQLITE_OPEN_URI);
            QVERIFY2(byUri, qPrintable(name));
            QCOMPARE(CodecBook::scalar(byUri, "SELECT count(*) FROM notes"), QStringLiteral("30"));
            sqlite3_close(byUri);
        }
        sqlite3* hexPragma = CodecBook::open(file);
        QCOMPARE(CodecBook::exec(hexPragma, "PRAGMA hexkey = '74686972'"), SQLITE_OK);
        QCOMPARE(CodecBook::scalar(hexPragma, "SELECT count(*) FROM notes"), QStringLiteral("30"));
        sqlite3_close(hexPragma);
    }

    void attachedDatabases()
    {
        const QString mainFile = path("main.db");
        const QString inherited = path("inherited.db");
        const QString own = path("own.db");
        const QString plain = path("attached-plain.db");
        QVERIFY(CodecBook::makeBook(mainFile, "mainkey", 10));
        sqlite3* db = CodecBook::open(mainFile, "mainkey");
        // Three ways for an attached book to get its key: without a parameter it takes that of the
        // main database, with key=ownkey it has its own, and with an empty key= it stays plain
        // even though the main database is encrypted.
        const QByteArray statements = "ATTACH '" + inherited.toUtf8()
            + "' AS a; CREATE TABLE a.t(x); INSERT INTO a.t "
              "VALUES ('secret attached');"
              "ATTACH '"
            + QUrl::fromLocalFile(own).toEncoded()
            + "?key=ownkey' AS b; CREATE TABLE b.t(x); "
              "INSERT INTO b.t VALUES ('secret own');"
              "ATTACH '"
            + QUrl::fromLocalFile(plain).toEncoded()
            + "?key=' AS c; CREATE TABLE c.t(x); "
              "INSERT INTO c.t VALUES ('plain attached');";
        QString error;
        QCOMPARE(CodecBook::exec(db, statements.constData(), &error), SQLITE_OK);
        // ATTACH ... KEY would be parsed and dropped by the stock engine: it is refused instead.
        const QByteArray withKey = "ATTACH '" + path("keyed.db").toUtf8() + "' AS d KEY 'dkey'";
        QVERIFY(CodecBook::exec(db, withKey.constData(), &error) != SQLITE_OK);
        QVERIFY(error.contains(QStringLiteral("keyed.db")));
        QVERIFY(!QFile::exists(path("keyed.db")));
        // However it is written: lower case, after blanks, after a comment.
        for (const char* start : { "  attach '", "/* note */ ATTACH '", "-- note\n attach '" }) {
            const QByteArray written = start + path("keyed.db").toUtf8() + "' AS d KEY 'dkey'";
            QVERIFY2(CodecBook::exec(db, written.constData(), &error) != SQLITE_OK, start);
            QVERIFY(!QFile::exists(path("keyed.db")));
        }
        // Another VFS would read and write the attached file without the codec, so ATTACH is
        // refused with SQLITE_AUTH.
        const QByteArray byVfs = "ATTACH '" + QUrl::fromLocalFile(path("other.db")).toEncoded() + "?vfs=unix' AS e";
        QCOMPARE(CodecBook::exec(db, byVfs.constData(), &error), SQLITE_AUTH);
        sqlite3_close(db);

        // Looked at after the connection was closed. The bytes tell encrypted from plain, and the
        // reads that follow show which key each book really got.
        QVERIFY(!CodecBook::fileBytes(inherited).contains("secret"));
        QVERIFY(!CodecBook::fileBytes(own).contains("secret"));
        QVERIFY(CodecBook::fileBytes(plain).contains("plain attached"));
        sqlite3* check = CodecBook::open(inherited, "mainkey");
        QCOMPARE(CodecBook::scalar(check, "SELECT x FROM t"), QStringLiteral("secret attached"));
        sqlite3_close(check);
        check = CodecBook::open(own, "ownkey");
        QCOMPARE(CodecBook::scalar(check, "SELECT x FROM t"), QStringLiteral("secret own"));
        sqlite3_close(check);

        // A plain main database gives an attached one no codec.
        const QString plainMain = path("plain-main.db");
        QVERIFY(CodecBook::makeBook(plainMain, QByteArray(), 5));
        db = CodecBook::open(plainMain);
        const QByteArray attach = "ATTACH '" + path("second-plain.db").toUtf8() + "' AS s; CREATE TABLE s.t(x);";
        QCOMPARE(CodecBook::exec(db, attach.constData()), SQLITE_OK);
        sqlite3_close(db);
        QVERIFY(CodecBook::fileBytes(path("second-plain.db")).startsWith(QByteArray("SQLite format 3")));
    }

    // A VFS named in the URI would replace the codec's own one. The refused open still hands out a
    // connection, as sqlite3_open_v2 does: it carries the message and has to be closed.
    void anotherVfsIsRefused()
    {
        const QString file = path("bypass.db");
        QVERIFY(CodecBook::makeBook(file, "k", 5));
        const QByteArray uri = QUrl::fromLocalFile(file).toEncoded() + "?vfs=unix";
        sqlite3* db = nullptr;
        QCOMPARE(
            PageCodec::openEncryptable(uri.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI), SQLITE_CANTOPEN);
        QVERIFY(db);
        QVERIFY(QString::fromUtf8(sqlite3_errmsg(db)).contains(QStringLiteral("VFS")));
        sqlite3_close(db);
    }

    void walAndMappingAreRefused()
    {
        const QString file = path("wal.db");
        QVERIFY(CodecBook::makeBook(file, "k", 200));
        sqlite3* db = CodecBook::open(file, "k");
        QString error;
        // A connection with a key refuses WAL with an error of its own, and the query after it
        // shows that the journal mode did not change.
        QCOMPARE(CodecBook::exec(db, "PRAGMA journal_mode = WAL", &error), SQLITE_ERROR);
        QVERIFY(error.contains(QStringLiteral("WAL")));
        QCOMPARE(CodecBook::scalar(db, "PRAGMA journal_mode"), QStringLiteral("delete"));
        // With a memory map the engine would take pages straight from the file, past the read call
        // that deciphers them. The count compares the text of all 200 rows, so enciphered pages
        // would show.
        CodecBook::exec(db, "PRAGMA mmap_size = 268435456");
        QCOMPARE(CodecBook::scalar(db, "SELECT count(*) FROM notes WHERE body LIKE 'secret%'"), QStringLiteral("200"));
        sqlite3_close(db);
        // A plain book keeps WAL through the same VFS.
        const QString plain = path("wal-plain.db");
        QVERIFY(CodecBook::makeBook(plain, QByteArray(), 20));
        db = CodecBook::open(plain);
        QCOMPARE(CodecBook::scalar(db, "PRAGMA journal_mode = WAL"), QStringLiteral("wal"));
        QCOMPARE(CodecBook::exec(db, "INSERT INTO notes(body) VALUES ('w')"), SQLITE_OK);
        sqlite3_close(db);
    }

    void tempFilesWork()
    {
        // A VACUUM copy and a sort that spills go through enciphered temp files and come back whole.
        const QString file = path("temp.db");
        QVERIFY(CodecBook::makeBook(file, "k", 3000));
        sqlite3* db = CodecBook::open(file, "k");
        // Sends temporary data to files instead of memory and leaves only 10 pages of cache, so
        // the statements below really need those files.
        CodecBook::exec(db, "PRAGMA temp_store = FILE; PRAGMA cache_size = 10");
        QCOMPARE(CodecBook::scalar(db, "SELECT count(*) FROM (SELECT body FROM notes ORDER BY hex(body) DESC)"),
            QStringLiteral("3000"));
        // VACUUM cannot run inside a transaction; here each statement commits by itself, so it may
        // follow the DELETE. Of the 3000 rows the 1500 odd ones remain.
        QCOMPARE(CodecBook::exec(db, "DELETE FROM notes WHERE id % 2 = 0; VACUUM"), SQLITE_OK);
        QCOMPARE(CodecBook::exec(db, "CREATE TEMP TABLE scratch AS SELECT * FROM notes"), SQLITE_OK);
        QCOMPARE(CodecBook::scalar(db, "SELECT count(*) FROM scratch"), QStringLiteral("1500"));
        // The copy is given no key of its own and comes out encrypted under the key of the book,
        // as the two checks at the end show.
        const QByteArray into = "VACUUM INTO '" + path("copy.db").toUtf8() + "'";
        QCOMPARE(CodecBook::exec(db, into.constData()), SQLITE_OK);
        sqlite3_close(db);
        QCOMPARE(integrity(file, "k"), QStringLiteral("ok"));
        QVERIFY(!CodecBook::fileBytes(path("copy.db")).contains("secret note"));
        QCOMPARE(integrity(path("copy.db"), "k"), QStringLiteral("ok"));
    }

    void temporaryFilesHoldNoPlainText()
    {
        const QString file = path("vacuum-temp.db");
        QVERIFY(CodecBook::makeBook(file, "k", 3000));
        sqlite3* db = CodecBook::open(file, "k");
        CodecBook::exec(db, "PRAGMA temp_store = FILE; PRAGMA cache_size = 5; DELETE FROM notes WHERE id % 3 = 0");
        // The hook is set only around the VACUUM, so the writes of the DELETE before it are not
        // looked at.
        CodecVfs::setTestHook(inspectTemporaryFiles);
        const int rc = CodecBook::exec(db, "VACUUM");
        // Taken off before anything is compared: a failing QCOMPARE returns from the test and
        // would leave the hook set for the next one.
        CodecVfs::setTestHook(nullptr);
        sqlite3_close(db);
        QCOMPARE(rc, SQLITE_OK);
        // Without this check the next one would pass even if no temporary file had been looked at.
        QVERIFY2(temporaryFilesSeen > 0, "the VACUUM copy was not found among the open files");
        QVERIFY2(!isPlainTextInTemporary, "a temp file holds the book's text in the clear");
        QCOMPARE(integrity(file, "k"), QStringLiteral("ok"));
    }

    void passwordHashFunction()
    {
        sqlite3* db = CodecBook::open(path("crypt.db"));
        const QString first = CodecBook::scalar(db, "SELECT hex(sqlite_crypt('pw', NULL))");
        // 96 hex digits are 48 bytes: a salt of 16 bytes and the SHA-256 of salt and password, 32
        // bytes, as the last comparison spells out.
        QCOMPARE(first.size(), 96);
        // A stored result given as the second argument supplies its salt, so the right password
        // reproduces the whole value and another one does not. That is how a password is checked
        // against what was stored.
        const QByteArray again = "SELECT hex(sqlite_crypt('pw', x'" + first.toLatin1() + "'))";
        QCOMPARE(CodecBook::scalar(db, again.constData()), first);
        const QByteArray other = "SELECT hex(sqlite_crypt('other', x'" + first.toLatin1() + "'))";
        QVERIFY(CodecBook::scalar(db, other.constData()) != first);
        // Five characters are too few to hold a salt, and the result differs from the first one.
        QVERIFY(CodecBook::scalar(db, "SELECT hex(sqlite_crypt('pw', 'short'))") != first);
        const QByteArray salt = QByteArray::fromHex(first.toLatin1()).left(16);
        QCOMPARE(QByteArray::fromHex(first.toLatin1()).mid(16), digest(EVP_sha256(), salt + "pw"));
        sqlite3_close(db);
    }
};

QTEST_GUILESS_MAIN(testPageCodec)
#include "testPageCodec.moc"
