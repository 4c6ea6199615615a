#include "codecbook.h"
#include "storage/codecvfs.h"
#include "tests/support/tempbook.h"

#include <QtTest>
#include <cstring>

namespace {
// Moved down from 1 GiB so that a small book spans the page that holds it; set before any connection opens.
constexpr unsigned int lockBytePending = 0x10000;
constexpr int lockBytePageSize = 1024;
constexpr int lockBytePage = lockBytePending / lockBytePageSize + 1;
constexpr int lockByteCrash = 9;

void lockByteCrashHook(const char* stage, int count)
{
    if (std::strcmp(stage, "rekey-write") == 0 && count >= lockBytePage + 8)
        _exit(lockByteCrash);
}
} // namespace

// A key change rewrites every page but the one holding the engine's lock bytes, which is never stored: the engine
// leaves it empty, and playing back a journal that held it would stop there and lose the pages after it.
class testPageCodecLockByte : public QObject
{
    Q_OBJECT

    TempFolder folder;

    static QByteArray lockPage(const QString& file)
    {
        return CodecBook::fileBytes(file).mid((lockBytePage - 1) * lockBytePageSize, lockBytePageSize);
    }

    static QString check(const QString& file, const QByteArray& key)
    {
        sqlite3* db = CodecBook::open(file, key);
        const QString result = CodecBook::scalar(db, "SELECT count(*) FROM notes") + QLatin1Char('/')
            + CodecBook::scalar(db, "PRAGMA integrity_check");
        sqlite3_close(db);
        return result;
    }

private slots:
    void initTestCase()
    {
        sqlite3_test_control(SQLITE_TESTCTRL_PENDING_BYTE, lockBytePending);
        if (sqlite3_test_control(SQLITE_TESTCTRL_PENDING_BYTE, 0) != int(lockBytePending))
            QSKIP("this engine build cannot move its pending byte");
    }

    void keyChangesSkipTheLockBytePage()
    {
        const QString file = folder.file(QStringLiteral("lock.db"));
        QVERIFY(CodecBook::makeBook(file, "old", 2000, lockBytePageSize));
        QVERIFY(CodecBook::fileBytes(file).size() > 2 * lockBytePage * lockBytePageSize);
        const QByteArray empty(lockBytePageSize, '\0');
        QCOMPARE(lockPage(file), empty);
        const QString expected = QStringLiteral("2000/ok");
        for (const QByteArray& next : { QByteArray("new"), QByteArray(), QByteArray("again") }) {
            sqlite3* db = CodecBook::open(file, QByteArray(next == "new" ? "old" : next == "again" ? "" : "new"));
            QVERIFY2(sqlite3_rekey(db, next.constData(), next.size()) == SQLITE_OK, next.constData());
            sqlite3_close(db);
            QCOMPARE(lockPage(file), empty);
            QCOMPARE(check(file, next), expected);
        }
    }

    void crashPastTheLockBytePage()
    {
        const QString file = folder.file(QStringLiteral("lock-crash.db"));
        QVERIFY(CodecBook::makeBook(file, "old", 2000, lockBytePageSize));
        const int exit = CodecBook::runChild(
            [&] {
                CodecVfs::setRekeyChunkBytes(8 * lockBytePageSize);
                CodecVfs::setTestHook(lockByteCrashHook);
                sqlite3* db = CodecBook::open(file, "old");
                sqlite3_rekey(db, "new", 3);
            },
            0);
        QCOMPARE(exit, lockByteCrash);
        QCOMPARE(check(file, "old"), QStringLiteral("2000/ok"));
        QVERIFY(!QFile::exists(file + QStringLiteral("-journal")));
    }
};

QTEST_GUILESS_MAIN(testPageCodecLockByte)
#include "testPageCodecLockByte.moc"
