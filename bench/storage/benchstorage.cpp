// Runs each workload on a plain book through the stock engine and on the same book encrypted through the page
// codec, and prints the medians side by side with their ranges and their ratio; then a key change of a large
// encrypted book against VACUUM INTO of it. Every workload is warmed up, then timed in rounds that alternate
// which side goes first. Both sides must come to the same result (the same rows, the same hits, the same bytes
// read, the copy holding what the book holds); the encrypted book must not read as plain SQLite, and after the
// key changes it must open under its new key and not under the old one. Otherwise the run says "results
// differ" and fails.
//
//   benchStorage [megabytes of the large book, default 100] [rounds, default 5]
#include "bench/support/benchcheck.h"
#include "bench/support/benchrounds.h"
#include "storage/pagecodec.h"
#include "storage/unicodeextension.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>

namespace {
constexpr int benchRows = 100000;
constexpr int benchRowBytes = 100;
constexpr int benchPointReadCount = 10000;
constexpr int benchScanRounds = 3;
// Encrypted against plain: what the page cipher may add to writes and to reads; a key change against a copy.
constexpr double benchInsertAim = 1.40;
constexpr double benchReadAim = 1.15;
constexpr double benchKeyChangeAim = 2.00;
constexpr int benchLargeRowBytes = 1000;
constexpr int benchDefaultMegabytes = 100;
constexpr int benchDefaultRounds = 5;
// The large book takes seconds a run: fewer rounds say as much.
constexpr int benchLargeRounds = 3;
constexpr int benchBytesPerMegabyte = 1024 * 1024;
constexpr quint32 benchSeed = 20261215;
// What a plain SQLite file begins with, its terminating NUL included.
constexpr char benchPlainHeader[] = "SQLite format 3";
const QByteArray benchKey = QByteArrayLiteral("benchmark password");
const QByteArray benchOtherKey = QByteArrayLiteral("another password");
const char* const benchScanSql = "SELECT count(*) FROM notes WHERE body LIKE '%ёлка field%'";
// The same number of random point reads as one statement: the ids come from a generator in SQL (the minimal
// standard one, whose low digits are as random as its high ones), so that nothing but the lookups runs between
// the reads, and no statement's start or lock dilutes what the cipher costs.
const char* const benchOneStatementSql
    = "WITH RECURSIVE picks(n, x) AS (SELECT 0, 20261215 UNION ALL "
      "SELECT n + 1, x * 48271 % 2147483647 FROM picks WHERE n < 9999) "
      "SELECT sum(length(CAST(body AS BLOB))) FROM picks CROSS JOIN notes ON notes.id = 1 + picks.x % 100000";

struct BenchBook
{
    sqlite3* db = nullptr;
    bool isEncrypted = false;
};

// The key is empty for a plain book, opened through the stock engine.
BenchBook benchOpen(const QString& file, const QByteArray& key)
{
    BenchBook book;
    book.isEncrypted = !key.isEmpty();
    const QByteArray name = file.toUtf8();
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (book.isEncrypted) {
        PageCodec::openEncryptable(name.constData(), &book.db, flags);
        sqlite3_key(book.db, key.constData(), key.size());
    } else {
        sqlite3_open_v2(name.constData(), &book.db, flags, nullptr);
    }
    unicodeInit(book.db);
    return book;
}

const QByteArray& benchKeyOf(bool encrypted)
{
    static const QByteArray none;
    return encrypted ? benchKey : none;
}

void benchExec(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK)
        std::fprintf(stderr, "failed: %s: %s\n", sql, error ? error : "?");
    sqlite3_free(error);
}

// The one integer a statement answers; -1 when it fails (a wrong key among the reasons).
qint64 benchCount(sqlite3* db, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    qint64 count = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
        count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return count;
}

// A digest of every row in id order: two books with the same rows give the same one. Empty when the rows
// cannot be read.
QByteArray benchDigest(sqlite3* db)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT id, title, body FROM notes ORDER BY id", -1, &statement, nullptr) != SQLITE_OK)
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        hash.addData(QByteArray::number(sqlite3_column_int64(statement, 0)));
        for (int column = 1; column <= 2; ++column) {
            hash.addData(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                sqlite3_column_bytes(statement, column));
            hash.addData("\n", 1);
        }
    }
    sqlite3_finalize(statement);
    return rc == SQLITE_DONE ? hash.result().toHex() : QByteArray();
}

QByteArray benchFileDigest(const QString& file, const QByteArray& key)
{
    BenchBook book = benchOpen(file, key);
    const QByteArray digest = benchDigest(book.db);
    sqlite3_close(book.db);
    return digest;
}

// Whether the stock engine reads the file as a database: the header string and the schema.
bool benchReadsAsPlain(const QString& file)
{
    QFile raw(file);
    if (!raw.open(QIODevice::ReadOnly))
        return false;
    const QByteArray start = raw.read(sizeof benchPlainHeader);
    const bool hasHeader = start.size() == int(sizeof benchPlainHeader)
        && std::memcmp(start.constData(), benchPlainHeader, sizeof benchPlainHeader) == 0;
    sqlite3* db = nullptr;
    const QByteArray name = file.toUtf8();
    sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    const bool hasSchema = benchCount(db, "SELECT count(*) FROM sqlite_master") >= 0;
    sqlite3_close(db);
    return hasHeader || hasSchema;
}

QByteArray benchText(QRandomGenerator& random, int length)
{
    static const char* const words[]
        = { "alpha", "book", "record", "field", "note", "tree", "event", "tag", "Ёлка", "файл" };
    QByteArray text;
    while (text.size() < length) {
        text += words[random.bounded(int(sizeof words / sizeof words[0]))];
        text += ' ';
    }
    return text.left(length);
}

// A new book of `rows` rows at `file`; the time of the inserts and their commit, not of making the file.
double benchInsert(const QString& file, const QByteArray& key, int rows, int rowBytes)
{
    QFile::remove(file);
    BenchBook book = benchOpen(file, key);
    benchExec(book.db, "CREATE TABLE notes(id INTEGER PRIMARY KEY, title TEXT, body TEXT)");
    QRandomGenerator random(benchSeed);
    const double ms = BenchRounds::timeMs([&] {
        benchExec(book.db, "BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(book.db, "INSERT INTO notes(title, body) VALUES (?, ?)", -1, &insert, nullptr);
        for (int i = 0; i < rows; ++i) {
            const QByteArray title = "record " + QByteArray::number(i);
            const QByteArray body = benchText(random, rowBytes);
            sqlite3_bind_text(insert, 1, title.constData(), title.size(), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, body.constData(), body.size(), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        benchExec(book.db, "COMMIT");
    });
    sqlite3_close(book.db);
    return ms;
}

double benchScan(const QString& file, const QByteArray& key, qint64* hits)
{
    BenchBook book = benchOpen(file, key);
    *hits = 0;
    const double ms = BenchRounds::timeMs([&] {
        for (int round = 0; round < benchScanRounds; ++round)
            *hits += benchCount(book.db, benchScanSql);
    });
    sqlite3_close(book.db);
    return ms;
}

double benchPointReads(const QString& file, const QByteArray& key, qint64* bytes)
{
    BenchBook book = benchOpen(file, key);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(book.db, "SELECT body FROM notes WHERE id = ?", -1, &select, nullptr);
    QRandomGenerator random(benchSeed);
    *bytes = 0;
    const double ms = BenchRounds::timeMs([&] {
        for (int i = 0; i < benchPointReadCount; ++i) {
            sqlite3_bind_int(select, 1, 1 + random.bounded(benchRows));
            if (sqlite3_step(select) == SQLITE_ROW)
                *bytes += sqlite3_column_bytes(select, 0);
            sqlite3_reset(select);
        }
    });
    sqlite3_finalize(select);
    sqlite3_close(book.db);
    return ms;
}

// The reads in one statement, on a connection of its own: the engine's cache starts empty and holds a sixth of
// the table at most. The same reads run once before, untimed, on a connection closed again, so that the timed
// ones find the machine's caches as the same book's reads leave them, whichever side ran last: after the other
// book's reads either side takes about a fifth longer, and in an odd number of rounds the side that leads the
// first round would run after itself once more than the other.
double benchPointReadsInOneStatement(const QString& file, const QByteArray& key, qint64* bytes)
{
    BenchBook before = benchOpen(file, key);
    benchCount(before.db, benchOneStatementSql);
    sqlite3_close(before.db);
    BenchBook book = benchOpen(file, key);
    const double ms = BenchRounds::timeMs([&] { *bytes = benchCount(book.db, benchOneStatementSql); });
    sqlite3_close(book.db);
    return ms;
}

void benchRow(const char* what, const BenchRounds& rounds, double aim)
{
    const int decimals = BenchAims::decimalsApart(rounds.ratio(), aim);
    std::printf("%-34s %26s %26s %8.*f   (aim <= %.*f)\n", what, qPrintable(rounds.first().text()),
        qPrintable(rounds.second().text()), decimals, rounds.ratio(), decimals, aim);
    std::fflush(stdout);
}

// The plain side first in the pair, the encrypted one second: the ratio reads encrypted / plain.
BenchRounds benchPair(int rounds, const std::function<double(bool encrypted)>& side)
{
    BenchRounds pair(rounds);
    pair.run([&] { return side(false); }, [&] { return side(true); });
    return pair;
}

// VACUUM INTO a copy of the large encrypted book against a key change of it, each key change to the other of
// two keys. The copy must hold the book's rows; the book must end under its last key and refuse the one before.
double benchKeyChange(const QTemporaryDir& folder, int megabytes, BenchCheck& check)
{
    const QString large = folder.filePath(QStringLiteral("large.db"));
    const QString copy = folder.filePath(QStringLiteral("copy.db"));
    benchInsert(large, benchKey, megabytes * benchBytesPerMegabyte / benchLargeRowBytes, benchLargeRowBytes);
    const QByteArray source = benchFileDigest(large, benchKey);
    check.expect(!source.isEmpty(), QStringLiteral("the large book cannot be read back"));
    BenchBook book = benchOpen(large, benchKey);
    const QByteArray into = "VACUUM INTO '" + copy.toUtf8() + "'";
    QByteArray key = benchKey;
    QByteArray previousKey;
    int failedKeyChanges = 0;
    BenchRounds rounds(benchLargeRounds);
    rounds.run(
        [&] {
            QFile::remove(copy);
            return BenchRounds::timeMs([&] { benchExec(book.db, into.constData()); });
        },
        [&] {
            const QByteArray next = key == benchKey ? benchOtherKey : benchKey;
            int rc = SQLITE_OK;
            const double ms = BenchRounds::timeMs([&] { rc = sqlite3_rekey(book.db, next.constData(), next.size()); });
            if (rc == SQLITE_OK) {
                previousKey = key;
                key = next;
            } else {
                ++failedKeyChanges;
                std::fprintf(stderr, "key change failed: %s\n", sqlite3_errstr(rc));
            }
            return ms;
        });
    sqlite3_close(book.db);
    const int decimals = BenchAims::decimalsApart(rounds.ratio(), benchKeyChangeAim);
    std::printf("%-34s %26s %26s %8.*f   (aim <= %.*f; VACUUM INTO | key change, %d MB book)\n",
        "key change against VACUUM INTO", qPrintable(rounds.first().text()), qPrintable(rounds.second().text()),
        decimals, rounds.ratio(), decimals, benchKeyChangeAim, megabytes);

    check.equal(QStringLiteral("key changes that failed"), failedKeyChanges, 0);
    check.expect(!benchReadsAsPlain(large), QStringLiteral("the rekeyed book reads as plain SQLite"));
    check.expect(benchFileDigest(large, key) == source, QStringLiteral("the rekeyed book under its new key"),
        QStringLiteral("does not hold the rows it held"));
    check.expect(benchFileDigest(large, previousKey).isEmpty(), QStringLiteral("the rekeyed book under its old key"),
        QStringLiteral("still opens"));
    // The copy is written through the book's connection: under the key the book had then, or plain.
    bool isCopied = false;
    for (const QByteArray& copyKey : { key, previousKey, QByteArray() })
        isCopied = isCopied || benchFileDigest(copy, copyKey) == source;
    check.expect(isCopied, QStringLiteral("VACUUM INTO"), QStringLiteral("the copy does not hold the book's rows"));
    return rounds.ratio();
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int megabytes = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : benchDefaultMegabytes;
    const int rounds = argc > 2 ? qMax(1, QByteArray(argv[2]).toInt()) : benchDefaultRounds;
    QTemporaryDir folder;
    BenchCheck check;
    const auto fileOf = [&](bool encrypted) {
        return folder.filePath(encrypted ? QStringLiteral("encrypted.db") : QStringLiteral("plain.db"));
    };
    std::printf("medians over %d rounds after a warm-up, plain and encrypted first in turn; (range) in ms\n", rounds);
    std::printf("%-34s %26s %26s %8s\n", "workload", "plain ms", "encrypted ms", "ratio");

    BenchAims aims;
    const BenchRounds inserts = benchPair(rounds, [&](bool encrypted) {
        return benchInsert(fileOf(encrypted), benchKeyOf(encrypted), benchRows, benchRowBytes);
    });
    benchRow("insert 100,000 rows, one commit", inserts, benchInsertAim);
    check.expect(benchReadsAsPlain(fileOf(false)), QStringLiteral("the plain book does not read as plain SQLite"));
    check.expect(!benchReadsAsPlain(fileOf(true)), QStringLiteral("the encrypted book reads as plain SQLite"),
        QStringLiteral("the key did not take"));
    const QByteArray plainRows = benchFileDigest(fileOf(false), QByteArray());
    check.expect(!plainRows.isEmpty() && plainRows == benchFileDigest(fileOf(true), benchKey),
        QStringLiteral("inserted rows"), QStringLiteral("the two books hold different rows"));

    qint64 hits[2] = {};
    const BenchRounds scans = benchPair(
        rounds, [&](bool encrypted) { return benchScan(fileOf(encrypted), benchKeyOf(encrypted), &hits[encrypted]); });
    benchRow("full scan with Unicode LIKE, x3", scans, benchReadAim);
    check.equal(QStringLiteral("scan hits"), hits[0], hits[1]);
    check.expect(hits[0] > 0, QStringLiteral("scan hits"), QStringLiteral("the scan found nothing"));

    qint64 bytes[2] = {};
    const BenchRounds reads = benchPair(rounds,
        [&](bool encrypted) { return benchPointReads(fileOf(encrypted), benchKeyOf(encrypted), &bytes[encrypted]); });
    benchRow("10,000 point reads, a statement each", reads, benchReadAim);
    check.equal(QStringLiteral("bytes of the point reads"), bytes[0], bytes[1]);
    check.expect(bytes[0] > 0, QStringLiteral("bytes of the point reads"), QStringLiteral("nothing was read"));

    qint64 oneStatementBytes[2] = {};
    const BenchRounds oneStatement = benchPair(rounds, [&](bool encrypted) {
        return benchPointReadsInOneStatement(fileOf(encrypted), benchKeyOf(encrypted), &oneStatementBytes[encrypted]);
    });
    benchRow("10,000 point reads, one statement", oneStatement, benchReadAim);
    check.equal(
        QStringLiteral("bytes of the point reads in one statement"), oneStatementBytes[0], oneStatementBytes[1]);
    check.expect(oneStatementBytes[0] > 0, QStringLiteral("bytes of the point reads in one statement"),
        QStringLiteral("nothing was read"));

    const double keyChange = benchKeyChange(folder, megabytes, check);
    aims.atMost(QStringLiteral("insert, encrypted / plain"), inserts.ratio(), benchInsertAim);
    aims.atMost(QStringLiteral("scan, encrypted / plain"), scans.ratio(), benchReadAim);
    aims.atMost(QStringLiteral("point reads, encrypted / plain"), reads.ratio(), benchReadAim);
    aims.atMost(QStringLiteral("point reads in one statement, encrypted / plain"), oneStatement.ratio(), benchReadAim);
    aims.atMost(QStringLiteral("key change / VACUUM INTO"), keyChange, benchKeyChangeAim);
    return BenchAims::exitCode(check, aims);
}
