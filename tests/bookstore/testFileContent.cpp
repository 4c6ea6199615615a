#include "bookstore/bookdb.h"
#include "bookstore/filecontent.h"
#include "storage/codecvfs.h"
#include "storage/ksqlitedriver.h"
#include "tests/support/tempbook.h"
#include <QFile>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>
#include <atomic>
#include <cstring>

namespace {
const QString contentConnection = QStringLiteral("test-file-content");
constexpr int contentPageSize = 4096;
// A cache of 64 pages: 256 KiB, of which the last 192 KiB of a new room count as cached.
constexpr int contentCachePages = 64;
std::atomic<int> contentPageWrites { 0 };

void contentCountWrites(const char* stage, int)
{
    if (std::strcmp(stage, "database-write") == 0)
        ++contentPageWrites;
}
} // namespace

// A file stored into a book's tables comes back byte for byte, whatever its size beside the engine's cache, and a
// file larger than the cache has the end of its room (still in the cache) written once, with the file's bytes.
class testFileContent : public QObject
{
    Q_OBJECT

    TempFolder folder;

private slots:
    void initTestCase() { registerKSqliteDriver(); }

    void storedWholeWhateverTheCache_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("password");
        QTest::newRow("within the cache") << 100 * 1000 << QString();
        QTest::newRow("four times the cache") << 1024 * 1024 + 777 << QString();
        QTest::newRow("several pieces, encrypted") << 3 * FileContent::pieceBytes + 12345 << QStringLiteral("pw");
    }
    void storedWholeWhateverTheCache()
    {
        QFETCH(int, size);
        QFETCH(QString, password);
        QByteArray content(size, Qt::Uninitialized);
        QRandomGenerator(size).fillRange(reinterpret_cast<quint32*>(content.data()), size / 4);
        const QString source = folder.file(QStringLiteral("source.bin"));
        {
            QFile file(source);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == size);
        }
        const QString book = folder.file(QStringLiteral("book-%1.db").arg(size));
        QByteArray stored;
        int written = 0;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), contentConnection);
            db.setDatabaseName(book);
            if (!password.isEmpty()) {
                db.setPassword(password);
                db.setConnectOptions(QStringLiteral("QSQLITE_CREATE_KEY"));
            }
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("PRAGMA page_size = %1").arg(contentPageSize)));
            // The tables are made on a connection of their own, which they close.
            QVERIFY(bookDb::createTables(db));
            db.setConnectOptions(QString());
            QVERIFY(db.open());
            QVERIFY(bookDb::createFileTables(db));
            QVERIFY(query.exec(QStringLiteral("PRAGMA cache_size = %1").arg(contentCachePages)));
            qint64 rowId = -1;
            QString error;
            contentPageWrites = 0;
            CodecVfs::setTestHook(&contentCountWrites);
            const FileContent::Outcome outcome = FileContent::insertFile(db, 2, source, &rowId, &error);
            CodecVfs::setTestHook(nullptr);
            written = contentPageWrites;
            QVERIFY2(outcome == FileContent::Outcome::Stored, qPrintable(error));
            QVERIFY(FileContent::read(
                db, rowId,
                [&stored](const char* data, int amount) {
                    stored.append(data, amount);
                    return true;
                },
                &error));
            query.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(contentConnection);
        QCOMPARE(stored.size(), content.size());
        QVERIFY2(stored == content, "the stored bytes are not the file's");
        // Only the start of a room larger than the cache is written twice (as zeros, then with the file's bytes).
        const int filePages = size / contentPageSize + 1;
        const int twice = qMax(0, size - contentCachePages * contentPageSize * 3 / 4) / contentPageSize;
        constexpr int tablePages = 16;
        QVERIFY2(written <= filePages + twice + tablePages,
            qPrintable(QStringLiteral("%1 pages written for a file of %2 pages").arg(written).arg(filePages)));
    }

    // A file cut short while it is read in (the pieces are read ahead of the engine) stores nothing, and says so.
    void aFileCutShortStoresNothing()
    {
        const int size = 6 * FileContent::pieceBytes;
        const QString source = folder.file(QStringLiteral("shrinking.bin"));
        {
            QFile file(source);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(QByteArray(size, 'x')) == size);
        }
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), contentConnection);
            db.setDatabaseName(folder.file(QStringLiteral("shrinking.db")));
            QVERIFY(db.open());
            QVERIFY(bookDb::createTables(db));
            QVERIFY(db.open());
            QVERIFY(bookDb::createFileTables(db));
            int pieces = 0;
            FileContent::InsertOptions options;
            options.betweenPieces = [&pieces, &source] {
                if (++pieces == 1)
                    QFile::resize(source, FileContent::pieceBytes);
            };
            qint64 rowId = -1;
            QString error;
            QCOMPARE(FileContent::insertFile(db, 2, source, &rowId, &error, options), FileContent::Outcome::Unreadable);
            QCOMPARE(error, QStringLiteral("the file could not be read whole"));
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM files")) && query.next());
            QCOMPARE(query.value(0).toInt(), 0);
            query.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(contentConnection);
    }
};

QTEST_GUILESS_MAIN(testFileContent)
#include "testFileContent.moc"
