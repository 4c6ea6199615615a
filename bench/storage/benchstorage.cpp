// Runs each workload on a plain book through the stock engine and on the same book encrypted through the page
// codec, and prints the times side by side with their ratio; then a key change of a large encrypted book against
// VACUUM INTO of it. Usage: benchStorage [megabytes of the large book, default 100]
#include "storage/pagecodec.h"
#include "storage/unicodeextension.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>

namespace {
constexpr int benchRows = 100000;
constexpr int benchPointReadCount = 10000;
constexpr int benchScanRounds = 3;
constexpr int benchLargeRowBytes = 1000;
constexpr int benchDefaultMegabytes = 100;
constexpr quint32 benchSeed = 20261215;
const char benchKey[] = "benchmark password";

struct BenchBook
{
    sqlite3* db = nullptr;
    bool isEncrypted = false;
};

BenchBook benchOpen(const QString& file, bool encrypted)
{
    BenchBook book;
    book.isEncrypted = encrypted;
    const QByteArray name = file.toUtf8();
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (encrypted) {
        PageCodec::openEncryptable(name.constData(), &book.db, flags);
        sqlite3_key(book.db, benchKey, static_cast<int>(sizeof benchKey - 1));
    } else {
        sqlite3_open_v2(name.constData(), &book.db, flags, nullptr);
    }
    unicodeInit(book.db);
    return book;
}

void benchExec(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK)
        std::fprintf(stderr, "failed: %s: %s\n", sql, error ? error : "?");
    sqlite3_free(error);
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

double benchInsert(const QString& file, bool encrypted, int rows, int rowBytes)
{
    QFile::remove(file);
    BenchBook book = benchOpen(file, encrypted);
    benchExec(book.db, "CREATE TABLE notes(id INTEGER PRIMARY KEY, title TEXT, body TEXT)");
    QRandomGenerator random(benchSeed);
    QElapsedTimer timer;
    timer.start();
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
    const double seconds = timer.nsecsElapsed() / 1e9;
    sqlite3_close(book.db);
    return seconds;
}

double benchScan(const QString& file, bool encrypted)
{
    BenchBook book = benchOpen(file, encrypted);
    QElapsedTimer timer;
    timer.start();
    for (int round = 0; round < benchScanRounds; ++round)
        benchExec(book.db, "SELECT count(*) FROM notes WHERE body LIKE '%ёлка field%'");
    const double seconds = timer.nsecsElapsed() / 1e9;
    sqlite3_close(book.db);
    return seconds;
}

double benchPointReads(const QString& file, bool encrypted)
{
    BenchBook book = benchOpen(file, encrypted);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(book.db, "SELECT body FROM notes WHERE id = ?", -1, &select, nullptr);
    QRandomGenerator random(benchSeed);
    qint64 bytes = 0;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < benchPointReadCount; ++i) {
        sqlite3_bind_int(select, 1, 1 + random.bounded(benchRows));
        if (sqlite3_step(select) == SQLITE_ROW)
            bytes += sqlite3_column_bytes(select, 0);
        sqlite3_reset(select);
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    sqlite3_finalize(select);
    sqlite3_close(book.db);
    return bytes > 0 ? seconds : -1;
}

void benchRow(const char* what, double plain, double encrypted, const char* aim)
{
    std::printf("%-34s %10.3f s %10.3f s %8.2f   (aim %s)\n", what, plain, encrypted, encrypted / plain, aim);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int megabytes = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : benchDefaultMegabytes;
    QTemporaryDir folder;
    const QString plainFile = folder.filePath(QStringLiteral("plain.db"));
    const QString encryptedFile = folder.filePath(QStringLiteral("encrypted.db"));
    std::printf("%-34s %12s %12s %8s\n", "workload", "plain", "encrypted", "ratio");

    const double insertPlain = benchInsert(plainFile, false, benchRows, 100);
    const double insertEncrypted = benchInsert(encryptedFile, true, benchRows, 100);
    benchRow("insert 100,000 rows, one commit", insertPlain, insertEncrypted, "<= 1.40");
    // One warm-up scan each, so that both read from the system's file cache.
    benchScan(plainFile, false);
    benchScan(encryptedFile, true);
    benchRow("full scan with Unicode LIKE, x3", benchScan(plainFile, false), benchScan(encryptedFile, true), "<= 1.25");
    benchRow("10,000 random point reads", benchPointReads(plainFile, false), benchPointReads(encryptedFile, true),
        "<= 1.30");

    const QString large = folder.filePath(QStringLiteral("large.db"));
    benchInsert(large, true, megabytes * 1024 * 1024 / benchLargeRowBytes, benchLargeRowBytes);
    BenchBook book = benchOpen(large, true);
    const QByteArray into = "VACUUM INTO '" + folder.filePath(QStringLiteral("copy.db")).toUtf8() + "'";
    QElapsedTimer timer;
    timer.start();
    benchExec(book.db, into.constData());
    const double vacuum = timer.nsecsElapsed() / 1e9;
    timer.restart();
    const int rc = sqlite3_rekey(book.db, "another password", 16);
    const double rekey = timer.nsecsElapsed() / 1e9;
    sqlite3_close(book.db);
    if (rc != SQLITE_OK)
        std::fprintf(stderr, "key change failed: %s\n", sqlite3_errstr(rc));
    std::printf("%-34s %10.3f s %10.3f s %8.2f   (aim <= 2.00; VACUUM INTO | key change, %d MB book)\n",
        "key change against VACUUM INTO", vacuum, rekey, rekey / vacuum, megabytes);
    return rc == SQLITE_OK ? 0 : 1;
}
