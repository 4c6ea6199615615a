#pragma once
// Raw-API helpers for the tests of the page codec (header only: shared by several test executables here).
#include "storage/pagecodec.h"
#include "tests/support/killpoint.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstring>
#include <functional>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

namespace CodecBook {
// Opens through PageCodec::openEncryptable and sets `key` when it is not empty; null on failure.
inline sqlite3* open(const QString& fileName, const QByteArray& key = QByteArray(), int extraFlags = 0)
{
    sqlite3* db = nullptr;
    const QByteArray name = fileName.toUtf8();
    if (PageCodec::openEncryptable(name.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | extraFlags)
        != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    if (!key.isEmpty())
        sqlite3_key(db, key.constData(), key.size());
    return db;
}

inline int exec(sqlite3* db, const char* sql, QString* error = nullptr)
{
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (error)
        *error = message ? QString::fromUtf8(message) : QString();
    sqlite3_free(message);
    return rc;
}

// The first column of the first row as text, or "error: <message>" when the statement fails.
inline QString scalar(sqlite3* db, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        return QStringLiteral("error: ") + QString::fromUtf8(sqlite3_errmsg(db));
    const int rc = sqlite3_step(statement);
    QString value;
    if (rc == SQLITE_ROW)
        value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    else if (rc != SQLITE_DONE)
        value = QStringLiteral("error: ") + QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(statement);
    return value;
}

inline QByteArray fileBytes(const QString& fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFileBytes(const QString& fileName, const QByteArray& bytes)
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A book with one table `notes` of `rows` rows of recognisable text, under `key` (plain when empty).
inline bool makeBook(const QString& fileName, const QByteArray& key, int rows, int pageSize = 1024)
{
    sqlite3* db = open(fileName, key);
    if (!db)
        return false;
    const QByteArray sql = "PRAGMA page_size=" + QByteArray::number(pageSize)
        + "; CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT);"
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<"
        + QByteArray::number(rows)
        + ") INSERT INTO notes(body) SELECT 'secret note number ' || i || ' ' || hex(randomblob(20)) FROM n;";
    const bool isMade = exec(db, sql.constData()) == SQLITE_OK;
    return sqlite3_close(db) == SQLITE_OK && isMade;
}
// A crash played at the codec's test hook (CodecVfs::setTestHook(CodecBook::crashHook)): once armed, the process
// dies at the `at`th page written to a database file ("database-write"), or when a key change reports a running
// count of at least `at` at its stage; no destructor, flush or unlock runs.
constexpr int crashExitCode = KillPoint::killedExitCode;
inline void armCrash(const char* stage, int at)
{
    KillPoint::arm(stage, at);
}
inline void crashHook(const char* stage, int count)
{
    KillPoint::killAt(stage, count);
}

// Runs `work` in a forked child and answers its exit code (-1 when it did not exit by itself). The child ends
// with `survived` when the work returns; a crash is played by _exit() at a test hook.
inline int runChild(const std::function<void()>& work, int survived)
{
    return KillPoint::inChild(work, survived);
}
} // namespace CodecBook
