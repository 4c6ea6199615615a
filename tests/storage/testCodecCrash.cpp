/*
 * Plays out crashes against one book file and looks at what the next open finds. A test builds the
 * book in the parent process, forks a child that works on the same file and dies on purpose, then
 * checks the child's exit code, the journal it left and the book's contents, in that order, since
 * reading the contents can consume the journal. The hook is set in the parent by init() and
 * inherited through the fork, but crash points are armed in the child alone, so the parent's own
 * opens run to their end.
 */
#include "codecbook.h"
#include "storage/codecvfs.h"
#include "tests/support/tempbook.h"

#include <QtTest>
#include <cstring>
#include <functional>

namespace {
constexpr int crashExitCode = CodecBook::crashExitCode;
// Must differ from crashExitCode: a child whose crash point was never reached ends with this code
// and fails the test instead of passing for a crash.
constexpr int survivedExitCode = 3;

int crashChild(const std::function<void()>& work)
{
    return CodecBook::runChild(work, survivedExitCode);
}
} // namespace

// A child process killed in the middle of a commit or of a key change leaves the book whole: it reopens under its
// old key or its new one and passes the integrity check, and the recovery needs no key.
class testCodecCrash : public QObject
{
    Q_OBJECT

    TempFolder folder;
    QString file;
    QString journal;
    // Sets how many pages there are to crash in. A body has at most 63 characters, so about 14
    // rows fit a 1024-byte page and 600 rows take over 40 pages. With far fewer rows the crash
    // points at 40 would never be reached.
    static constexpr int rows = 600;

    // Gives "rows:changed/integrity", such as "600:0/ok". The count is the first read on a new
    // connection, so a hot journal has been played back by the time it answers. A refused key
    // yields error text, which matches no expected state.
    static QString state(const QString& fileName, const QByteArray& key)
    {
        sqlite3* db = CodecBook::open(fileName, key);
        const QString count = CodecBook::scalar(db, "SELECT count(*) || ':' || sum(body LIKE 'changed%') FROM notes");
        const QString check = CodecBook::scalar(db, "PRAGMA integrity_check");
        sqlite3_close(db);
        return count + QLatin1Char('/') + check;
    }

    // The bodies written by makeBook() start with "secret", so none counts as changed until an
    // UPDATE has been committed.
    static QString original() { return QString::number(rows) + QStringLiteral(":0/ok"); }
    static QString changed() { return QString::number(rows) + QLatin1Char(':') + QString::number(rows) + "/ok"; }

private slots:
    void init()
    {
        file = folder.file(QStringLiteral("crash.db"));
        journal = file + QStringLiteral("-journal");
        // The tests share one file name, and SQLite would take a journal left by a failed row for
        // the hot journal of the next book.
        QFile::remove(file);
        QFile::remove(journal);
        CodecBook::armCrash(nullptr, 0);
        CodecVfs::setTestHook(CodecBook::crashHook);
    }

    void commitKilled_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<int>("writes");
        QTest::newRow("encrypted, first page written") << QByteArray("k") << 1;
        QTest::newRow("encrypted, halfway") << QByteArray("k") << 40;
        QTest::newRow("plain, halfway") << QByteArray() << 40;
    }

    void commitKilled()
    {
        QFETCH(QByteArray, key);
        QFETCH(int, writes);
        QVERIFY(CodecBook::makeBook(file, key, rows));
        const int exit = crashChild([&] {
            sqlite3* db = CodecBook::open(file, key);
            // With five pages of cache the UPDATE spills changed pages into the database before it
            // commits, so the crash leaves old and new pages mixed in the file.
            CodecBook::exec(db, "PRAGMA cache_size = 5");
            CodecBook::armCrash("database-write", writes);
            CodecBook::exec(db, "UPDATE notes SET body = 'changed ' || body");
        });
        QCOMPARE(exit, crashExitCode);
        QVERIFY2(QFile::exists(journal), "the crash left no hot journal");
        if (!key.isEmpty()) {
            // A wrong key must not play the journal back: page 1 would come back as garbage.
            sqlite3* wrong = CodecBook::open(file, "wrong");
            QCOMPARE(sqlite3_exec(wrong, "SELECT count(*) FROM notes", nullptr, nullptr, nullptr), SQLITE_NOTADB);
            sqlite3_close(wrong);
            // The refused open must not use up the journal: it holds the only copy of the
            // overwritten pages, and the open under the right key still needs it.
            QVERIFY(QFile::exists(journal));
            QCOMPARE(state(file, key), original());
        } else {
            QCOMPARE(state(file, key), original());
        }
        QVERIFY(!QFile::exists(journal));
    }

    void recoveryNeedsNoKey()
    {
        QVERIFY(CodecBook::makeBook(file, "k", rows));
        const int exit = crashChild([&] {
            sqlite3* db = CodecBook::open(file, "k");
            CodecBook::exec(db, "PRAGMA cache_size = 5");
            CodecBook::armCrash("database-write", 30);
            CodecBook::exec(db, "UPDATE notes SET body = 'changed ' || body");
        });
        QCOMPARE(exit, crashExitCode);
        // Even the stock engine, without the codec, plays the journal back: the stored bytes go back as they are.
        sqlite3* stock = nullptr;
        QCOMPARE(sqlite3_open(qPrintable(file), &stock), SQLITE_OK);
        QCOMPARE(sqlite3_exec(stock, "SELECT count(*) FROM notes", nullptr, nullptr, nullptr), SQLITE_NOTADB);
        sqlite3_close(stock);
        // Checked before state() opens the book with its key, so the playback can only be the
        // stock connection's work.
        QVERIFY(!QFile::exists(journal));
        QCOMPARE(state(file, "k"), original());
    }

    void keyChangeKilled_data()
    {
        QTest::addColumn<QByteArray>("oldKey");
        QTest::addColumn<QByteArray>("newKey");
        QTest::addColumn<QString>("stage");
        QTest::addColumn<int>("count");
        // The key of the first open after the crash. It need not be the old key: in the third row
        // it is the new one, which is refused and must leave the journal alone.
        QTest::addColumn<QByteArray>("recoverWith");
        QTest::newRow("undo copy written")
            << QByteArray("old") << QByteArray("new") << "rekey-journal" << 0 << QByteArray("old");
        QTest::newRow("first pages rewritten")
            << QByteArray("old") << QByteArray("new") << "rekey-write" << 4 << QByteArray();
        QTest::newRow("most pages rewritten, recovered under the new key's guard")
            << QByteArray("old") << QByteArray("new") << "rekey-write" << 40 << QByteArray("new");
        QTest::newRow("encrypting a plain book")
            << QByteArray() << QByteArray("new") << "rekey-write" << 8 << QByteArray("new");
        QTest::newRow("decrypting") << QByteArray("old") << QByteArray() << "rekey-write" << 8 << QByteArray();
    }

    void keyChangeKilled()
    {
        QFETCH(QByteArray, oldKey);
        QFETCH(QByteArray, newKey);
        QFETCH(QString, stage);
        QFETCH(int, count);
        QFETCH(QByteArray, recoverWith);
        QVERIFY(CodecBook::makeBook(file, oldKey, rows));
        const QByteArray stageName = stage.toLatin1();
        const int exit = crashChild([&] {
            // Four 1024-byte pages to a piece, so that the kill falls between pieces, with part of
            // the book under the new key and the rest under the old. The setting dies with the
            // child.
            CodecVfs::setRekeyChunkBytes(4 * 1024);
            sqlite3* db = CodecBook::open(file, oldKey);
            CodecBook::armCrash(stageName.constData(), count);
            sqlite3_rekey(db, newKey.constData(), newKey.size());
        });
        QCOMPARE(exit, crashExitCode);
        QVERIFY(QFile::exists(journal));
        // The first open plays the undo copy back, whatever key it holds; a key that cannot open the journal's
        // page 1 refuses the book and keeps the journal for an open that can.
        sqlite3* db = CodecBook::open(file, recoverWith);
        const int rc = sqlite3_exec(db, "SELECT count(*) FROM notes", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        // An empty key that differs from the old one has no result asserted here; for it, what
        // counts is that the journal is gone afterwards.
        if (recoverWith == oldKey)
            QCOMPARE(rc, SQLITE_OK);
        else if (!recoverWith.isEmpty())
            QCOMPARE(rc, SQLITE_NOTADB);
        if (rc == SQLITE_NOTADB && !recoverWith.isEmpty()) {
            QVERIFY(QFile::exists(journal));
            // An open without a key has no page 1 to decipher and so plays the journal back. Its
            // result is ignored, because an encrypted book stays unreadable to it even when
            // restored.
            db = CodecBook::open(file);
            sqlite3_exec(db, "SELECT count(*) FROM notes", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        }
        QVERIFY(!QFile::exists(journal));
        QCOMPARE(state(file, oldKey), original());
        // The undone change must leave nothing that opens under the new key. After a decryption
        // there is no new key to try.
        if (!newKey.isEmpty() && newKey != oldKey) {
            sqlite3* refused = CodecBook::open(file, newKey);
            QCOMPARE(sqlite3_exec(refused, "SELECT count(*) FROM notes", nullptr, nullptr, nullptr), SQLITE_NOTADB);
            sqlite3_close(refused);
        }
    }

    // The child exits right after a successful key change, without closing the connection. A
    // failed change returns from the work instead and shows as survivedExitCode.
    void keyChangeCompletedBeforeTheCrash()
    {
        QVERIFY(CodecBook::makeBook(file, "old", rows));
        const int exit = crashChild([&] {
            sqlite3* db = CodecBook::open(file, "old");
            if (sqlite3_rekey(db, "new", 3) == SQLITE_OK)
                _exit(crashExitCode);
        });
        QCOMPARE(exit, crashExitCode);
        // Nothing has reopened the book yet, so the key change itself must have removed its
        // journal before it returned.
        QVERIFY(!QFile::exists(journal));
        QCOMPARE(state(file, "new"), original());
    }
};

QTEST_GUILESS_MAIN(testCodecCrash)
#include "testCodecCrash.moc"
