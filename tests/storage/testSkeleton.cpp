#include "pagecodec.h"
#include "tempbook.h"
#include <QtTest>

// Guards the build itself: the engine links and a file database can be made in a temporary folder.
class testSkeleton : public QObject
{
    Q_OBJECT
private slots:
    void plainDatabaseOpens()
    {
        TempFolder folder;
        QVERIFY(folder.isValid());
        sqlite3* db = nullptr;
        const QByteArray name = folder.file("plain.db").toUtf8();
        QCOMPARE(
            PageCodec::openEncryptable(name.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "CREATE TABLE t(a)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
};

QTEST_GUILESS_MAIN(testSkeleton)
#include "testSkeleton.moc"
