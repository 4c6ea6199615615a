#include "codecbook.h"
#include "storage/codecvfs.h"
#include "storage/ksqlitedriver.h"
#include "tests/support/failingdisk.h"
#include "tests/support/tempbook.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>
#include <cstring>

namespace {
using File = FailingDisk::File;
using Call = FailingDisk::Call;

// What the table walks: a commit on an encrypted book, the three key changes, and the playback of the hot journal
// that a commit and a key change leave when the process dies in their middle.
enum class Operation { Commit, Encrypt, ChangeKey, Decrypt, ReplayCommit, ReplayKeyChange };
constexpr Operation diskOperations[] = { Operation::Commit, Operation::Encrypt, Operation::ChangeKey,
    Operation::Decrypt, Operation::ReplayCommit, Operation::ReplayKeyChange };
constexpr int diskOperationCount = sizeof diskOperations / sizeof diskOperations[0];
constexpr int diskErrors[] = { SQLITE_FULL, SQLITE_IOERR };

constexpr int diskRows = 2000;
constexpr int diskPageSize = 1024;
constexpr int diskAddedRows = 200;
// Small pieces and a small cache: a key change writes the book in several pieces, a commit spills mid-way.
constexpr int diskRekeyChunkBytes = 16 * 1024;
constexpr int diskCacheSize = 8;
constexpr int diskSurvivedExit = 3;
constexpr int diskCrashAfterWrites = 40;
constexpr int diskCrashAfterRewrite = 5 * diskRekeyChunkBytes / diskPageSize;

const char* const diskOldKey = "old";
const char* const diskNewKey = "new";
const char* const diskConnection = "failing";
const char* const diskCheckConnection = "check";

// The calls made before the key change's commit point, caught in the run that counts them.
int diskCommitCounts[2][3];
bool isDiskCommitSeen = false;

void diskCommitHook(const char* stage, int)
{
    if (std::strcmp(stage, "rekey-commit") != 0)
        return;
    isDiskCommitSeen = true;
    for (File file : FailingDisk::files)
        for (Call call : FailingDisk::calls)
            diskCommitCounts[int(file)][int(call)] = FailingDisk::count(file, call);
}

const char* diskOperationName(Operation operation)
{
    switch (operation) {
    case Operation::Commit:
        return "commit";
    case Operation::Encrypt:
        return "encrypt";
    case Operation::ChangeKey:
        return "change key";
    case Operation::Decrypt:
        return "decrypt";
    case Operation::ReplayCommit:
        return "replay commit";
    case Operation::ReplayKeyChange:
        return "replay key change";
    }
    return "";
}

// What the book holds: rows, rows changed by the commit, rows it added.
QString diskStateQuery()
{
    return QStringLiteral("SELECT count(*) || ':' || total(body LIKE 'changed%') || ':' || total(body LIKE 'added%') "
                          "FROM notes");
}

QString diskState(int rows, int changed, int added)
{
    return QStringLiteral("%1:%2.0:%3.0").arg(rows).arg(changed).arg(added);
}

// The commit: every row changed, some added, in a cache small enough that pages spill before the commit.
QString diskCacheStatement()
{
    return QStringLiteral("PRAGMA cache_size = %1").arg(diskCacheSize);
}
const char* const diskUpdateStatement = "UPDATE notes SET body = 'changed ' || body";
QString diskInsertStatement()
{
    return QStringLiteral("INSERT INTO notes(body) SELECT 'added ' || id FROM notes WHERE id <= %1").arg(diskAddedRows);
}

struct DiskTold
{
    bool isOk = false;
    QString message;
    QString driverText;
};
} // namespace

// A disk that fails while the encrypted storage writes: the Nth write, sync or truncate of the database or its
// journal fails with a full disk or an I/O error, once or for good. The caller must be told, its connection must
// go on under the key the file holds, and the book must reopen whole under the old key, or under the new one when
// the change had passed its commit point, byte for byte as a change that failed or succeeded without trouble.
class testCodecDiskFailure : public QObject
{
    Q_OBJECT

    TempFolder folder;
    QString file;
    QString journal;
    QByteArray plainBook;
    QByteArray encryptedBook;
    QByteArray crashedCommit[2]; // the database and its hot journal
    QByteArray crashedKeyChange[2];

    struct Expected
    {
        int counts[2][3] {};
        int committedAt[2][3] {};
        bool hasCommitPoint = false;
        QByteArray before;
        QByteArray after;
    };
    Expected expected[diskOperationCount];
    int pointsTried = 0;
    int pointsWhole = 0;
    int callsFailed = 0;

    static bool isKeyChange(Operation operation)
    {
        return operation == Operation::Encrypt || operation == Operation::ChangeKey || operation == Operation::Decrypt;
    }
    static bool isReplay(Operation operation)
    {
        return operation == Operation::ReplayCommit || operation == Operation::ReplayKeyChange;
    }
    static QByteArray keyBefore(Operation operation)
    {
        return operation == Operation::Encrypt ? QByteArray() : QByteArray(diskOldKey);
    }
    static QByteArray keyAfter(Operation operation)
    {
        switch (operation) {
        case Operation::Encrypt:
        case Operation::ChangeKey:
            return diskNewKey;
        case Operation::Decrypt:
            return QByteArray();
        default:
            return diskOldKey;
        }
    }
    static QString stateBefore() { return diskState(diskRows, 0, 0); }
    static QString stateAfter(Operation operation)
    {
        return operation == Operation::Commit ? diskState(diskRows + diskAddedRows, diskRows, diskAddedRows)
                                              : stateBefore();
    }

    bool layBook(Operation operation)
    {
        QFile::remove(journal);
        switch (operation) {
        case Operation::Encrypt:
            return CodecBook::writeFileBytes(file, plainBook);
        case Operation::ReplayCommit:
            return CodecBook::writeFileBytes(file, crashedCommit[0])
                && CodecBook::writeFileBytes(journal, crashedCommit[1]);
        case Operation::ReplayKeyChange:
            return CodecBook::writeFileBytes(file, crashedKeyChange[0])
                && CodecBook::writeFileBytes(journal, crashedKeyChange[1]);
        default:
            return CodecBook::writeFileBytes(file, encryptedBook);
        }
    }

    // Runs the operation on `db` (added, not open). Counting starts where the operation does.
    static DiskTold run(Operation operation, QSqlDatabase& db, const std::function<void()>& arm)
    {
        DiskTold told;
        switch (operation) {
        case Operation::Commit: {
            db.setPassword(diskOldKey);
            if (!db.open()) {
                told.message = db.lastError().databaseText();
                return told;
            }
            QSqlQuery query(db);
            query.exec(diskCacheStatement());
            arm();
            told.isOk = db.transaction();
            if (told.isOk && !query.exec(QLatin1String(diskUpdateStatement))) {
                told = { false, query.lastError().databaseText(), QString() };
            } else if (told.isOk && !query.exec(diskInsertStatement())) {
                told = { false, query.lastError().databaseText(), QString() };
            } else if (told.isOk && !db.commit()) {
                told = { false, db.lastError().databaseText(), QString() };
            }
            if (!told.isOk)
                db.rollback();
            return told;
        }
        case Operation::Encrypt:
            db.setPassword(diskNewKey);
            db.setConnectOptions(QStringLiteral("QSQLITE_CREATE_KEY"));
            break;
        case Operation::ChangeKey:
            db.setPassword(diskOldKey);
            db.setConnectOptions(QStringLiteral("QSQLITE_UPDATE_KEY=") + diskNewKey);
            break;
        case Operation::Decrypt:
            db.setPassword(diskOldKey);
            db.setConnectOptions(QStringLiteral("QSQLITE_REMOVE_KEY"));
            break;
        case Operation::ReplayCommit:
        case Operation::ReplayKeyChange:
            db.setPassword(diskOldKey);
            break;
        }
        arm();
        told.isOk = db.open();
        if (!told.isOk) {
            told.message = db.lastError().databaseText();
            told.driverText = db.lastError().driverText();
        }
        return told;
    }

    static QString stateOf(QSqlDatabase& db)
    {
        QSqlQuery query(db);
        if (!query.exec(diskStateQuery()) || !query.next())
            return QStringLiteral("error: ") + query.lastError().databaseText();
        return query.value(0).toString();
    }

    // The book as a new connection finds it with that key: its rows and its integrity check.
    static QString reopened(const QString& fileName, const QByteArray& key)
    {
        QString outcome;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), diskCheckConnection);
            db.setDatabaseName(fileName);
            db.setPassword(QString::fromUtf8(key));
            if (!db.open()) {
                outcome = QStringLiteral("open: ") + db.lastError().text();
            } else {
                outcome = stateOf(db);
                QSqlQuery check(db);
                outcome += QLatin1Char('/')
                    + (check.exec(QStringLiteral("PRAGMA integrity_check")) && check.next()
                            ? check.value(0).toString()
                            : check.lastError().databaseText());
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(diskCheckConnection);
        return outcome;
    }

    static bool isRefused(const QString& fileName, const QByteArray& key)
    {
        return !reopened(fileName, key).endsWith(QLatin1String("/ok"));
    }

private slots:
    void initTestCase()
    {
        registerKSqliteDriver();
        QVERIFY(FailingDisk::vfs());
        CodecVfs::setWrappedVfs(FailingDisk::vfs());
        FailingDisk::setSyncsReachDisk(false);
        CodecVfs::setRekeyChunkBytes(diskRekeyChunkBytes);
        file = folder.file(QStringLiteral("disk.db"));
        journal = file + QStringLiteral("-journal");

        QVERIFY(CodecBook::makeBook(file, QByteArray(), diskRows, diskPageSize));
        plainBook = CodecBook::fileBytes(file);
        QFile::remove(file);
        QVERIFY(CodecBook::makeBook(file, diskOldKey, diskRows, diskPageSize));
        encryptedBook = CodecBook::fileBytes(file);

        // Hot journals as a process killed in the middle leaves them.
        CodecVfs::setTestHook(CodecBook::crashHook);
        const auto crash = [&](const char* stage, int at, const std::function<void(sqlite3*)>& work, QByteArray* out) {
            QVERIFY(CodecBook::writeFileBytes(file, encryptedBook));
            const int exit = CodecBook::runChild(
                [&] {
                    sqlite3* db = CodecBook::open(file, diskOldKey);
                    CodecBook::exec(db, diskCacheStatement().toUtf8().constData());
                    CodecBook::armCrash(stage, at);
                    work(db);
                },
                diskSurvivedExit);
            QCOMPARE(exit, CodecBook::crashExitCode);
            out[0] = CodecBook::fileBytes(file);
            out[1] = CodecBook::fileBytes(journal);
            QVERIFY(!out[1].isEmpty());
            QFile::remove(journal);
        };
        crash(
            "database-write", diskCrashAfterWrites,
            [](sqlite3* db) {
                const QByteArray commit
                    = "BEGIN; " + QByteArray(diskUpdateStatement) + "; " + diskInsertStatement().toUtf8() + "; COMMIT";
                CodecBook::exec(db, commit.constData());
            },
            crashedCommit);
        crash(
            "rekey-write", diskCrashAfterRewrite,
            [](sqlite3* db) { sqlite3_rekey(db, diskNewKey, int(std::strlen(diskNewKey))); }, crashedKeyChange);

        // One run of each operation on a sound disk: how many calls it makes, where a key change commits, and
        // the bytes the book holds before and after.
        CodecVfs::setTestHook(diskCommitHook);
        for (Operation operation : diskOperations) {
            Expected& e = expected[int(operation)];
            QVERIFY(layBook(operation));
            e.before = CodecBook::fileBytes(file);
            isDiskCommitSeen = false;
            DiskTold told;
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), diskConnection);
                db.setDatabaseName(file);
                told = run(operation, db, [] { FailingDisk::reset(); });
                for (File f : FailingDisk::files)
                    for (Call c : FailingDisk::calls)
                        e.counts[int(f)][int(c)] = FailingDisk::count(f, c);
                db.close();
            }
            QSqlDatabase::removeDatabase(diskConnection);
            QVERIFY2(told.isOk, qPrintable(told.message));
            QVERIFY(!QFile::exists(journal));
            e.hasCommitPoint = isDiskCommitSeen;
            QCOMPARE(e.hasCommitPoint, isKeyChange(operation));
            std::memcpy(e.committedAt, isDiskCommitSeen ? diskCommitCounts : e.counts, sizeof e.committedAt);
            e.after = CodecBook::fileBytes(file);
            QCOMPARE(reopened(file, keyAfter(operation)), stateAfter(operation) + "/ok");
        }
        QVERIFY2(expected[int(Operation::ChangeKey)].counts[int(File::Database)][int(Call::Write)] > 2,
            "a key change must write the book in several pieces");
        CodecVfs::setTestHook(nullptr);
    }

    void cleanupTestCase()
    {
        CodecVfs::setWrappedVfs(nullptr);
        qInfo("%d failure points tried (%d calls failed); %d left the book whole under the key it was told",
            pointsTried, callsFailed, pointsWhole);
    }

    void failingCall_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<int>("target");
        QTest::addColumn<int>("call");
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("isSticky");
        QTest::addColumn<bool>("completes");
        for (Operation operation : diskOperations) {
            const Expected& e = expected[int(operation)];
            for (File f : FailingDisk::files) {
                for (Call c : FailingDisk::calls) {
                    const int total = e.counts[int(f)][int(c)];
                    QList<int> points;
                    for (int n : { 1, (total + 1) / 2, total })
                        if (total > 0 && !points.contains(n))
                            points << n;
                    for (int n : qAsConst(points)) {
                        // A call after the commit point cannot take the change back: it stands.
                        const bool completes = n > e.committedAt[int(f)][int(c)];
                        for (int error : diskErrors) {
                            for (bool isSticky : { false, true }) {
                                const QString name = QStringLiteral("%1, %2 %3 %4 of %5, %6%7")
                                                         .arg(QLatin1String(diskOperationName(operation)),
                                                             QLatin1String(FailingDisk::nameOf(f)),
                                                             QLatin1String(FailingDisk::nameOf(c)))
                                                         .arg(n)
                                                         .arg(total)
                                                         .arg(QLatin1String(sqlite3_errstr(error)),
                                                             isSticky ? QStringLiteral(" from then on") : QString());
                                QTest::newRow(qPrintable(name))
                                    << int(operation) << int(f) << int(c) << n << error << isSticky << completes;
                            }
                        }
                    }
                }
            }
        }
    }

    void failingCall()
    {
        QFETCH(int, operation);
        QFETCH(int, target);
        QFETCH(int, call);
        QFETCH(int, n);
        QFETCH(int, error);
        QFETCH(bool, isSticky);
        QFETCH(bool, completes);
        const auto op = Operation(operation);
        const Expected& e = expected[operation];
        ++pointsTried;
        QVERIFY(layBook(op));

        // A replay has nothing new: whether or not it is told to have worked, the book comes back as before.
        const bool isNew = completes && !isReplay(op);
        const QByteArray key = isNew ? keyAfter(op) : keyBefore(op);
        const QString state = isNew ? stateAfter(op) : stateBefore();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), diskConnection);
            db.setDatabaseName(file);
            const DiskTold told = run(op, db, [&] {
                FailingDisk::reset();
                FailingDisk::failAt(File(target), Call(call), n, error, isSticky);
            });
            callsFailed += FailingDisk::failures();
            QVERIFY2(FailingDisk::failures() > 0, "the chosen call was never made");
            if (!isReplay(op))
                QVERIFY2(told.isOk == completes, qPrintable(told.message));
            if (!told.isOk) {
                QVERIFY2(told.message.contains(QLatin1String(sqlite3_errstr(error))), qPrintable(told.message));
                QVERIFY2(told.driverText != QLatin1String("Invalid password"), "a failing disk is no wrong password");
            }

            // While the disk still fails, a read may fail but never shows what the file does not hold.
            if (db.isOpen()) {
                const QString whileFailing = stateOf(db);
                QVERIFY2(whileFailing.startsWith(QLatin1String("error: ")) || whileFailing == state,
                    qPrintable(whileFailing));
            }
            FailingDisk::heal();
            if (db.isOpen())
                QCOMPARE(stateOf(db), state);
            db.close();
            QVERIFY2(db.lastError().driverText() != QLatin1String("Error closing database"),
                qPrintable(db.lastError().text()));
        }
        QSqlDatabase::removeDatabase(diskConnection);

        QCOMPARE(reopened(file, key), state + "/ok");
        // A journal the engine left behind after a failed write may stay until the next write, but not hot.
        const QByteArray leftJournal = CodecBook::fileBytes(journal);
        const QByteArray journalStart = "a hot journal outlived a sound open: " + leftJournal.left(32).toHex();
        QVERIFY2(leftJournal.isEmpty() || leftJournal.at(0) == 0, journalStart.constData());
        if (isKeyChange(op))
            QVERIFY2(isRefused(file, isNew ? keyBefore(op) : keyAfter(op)), "the book opens under both keys");
        // Byte for byte the book of a change that failed, or of one that worked, on a sound disk: no page is left
        // under the other key, none is torn.
        QVERIFY2(CodecBook::fileBytes(file) == (isNew || isReplay(op) ? e.after : e.before),
            "the file differs from the book before and after the operation");
        ++pointsWhole;
    }
};

QTEST_GUILESS_MAIN(testCodecDiskFailure)
#include "testCodecDiskFailure.moc"
