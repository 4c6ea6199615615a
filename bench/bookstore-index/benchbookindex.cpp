// Measures the reads that find a record's rows by its id on a book of 100,000 records (3 fields each), on two
// copies of the same book: one as older books are (no index), one with the indexes the upgrade adds. Each read
// is warmed up, then timed in rounds that alternate which copy goes first, with the same probes on both; the
// medians are compared, and both copies must read the same rows ("results differ" and a failed run otherwise).
//
//   benchBookIndex [password] [rounds, default 5]   (a password encrypts both copies)
#include "bench/support/benchcheck.h"
#include "bench/support/benchrounds.h"
#include "bookstore/bookdb.h"
#include "bookstore/bookfolder.h"
#include "storage/ksqlitedriver.h"
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <cstdio>
#include <functional>

namespace {

constexpr int benchRecordCount = 100000;
constexpr int benchChildrenPerRecord = 10;
constexpr int benchProbeCount = 200;
constexpr int benchDefaultRounds = 5;
constexpr quint32 benchFieldsSeed = 42;
constexpr quint32 benchChildrenSeed = 43;
// Two levels above the leaves: its 10 children have 10 children each, and those have none.
const QString benchBranchRoot = QStringLiteral("500");
constexpr int benchBranchDescendants = 110;
const char* const benchPlainName = "without";
const char* const benchIndexedName = "with";

void benchFill(QSqlDatabase db)
{
    db.transaction();
    QSqlQuery record(db);
    record.prepare("INSERT INTO tMain (id, parId, sequence, createTime, value) VALUES (?, ?, ?, 0, ?)");
    QSqlQuery field(db);
    for (int id = 1; id <= benchRecordCount; ++id) {
        // A tree of ten children per record, so branches have depth.
        const int parent = id == 1 ? 0 : (id - 2) / benchChildrenPerRecord + 1;
        record.addBindValue(id);
        record.addBindValue(parent);
        record.addBindValue(id);
        record.addBindValue(QStringLiteral("record %1").arg(id));
        record.exec();
        for (const char* table : { "tString", "tText", "tEvent" }) {
            field.prepare(QStringLiteral("INSERT INTO %1 (recId, sequence, value) VALUES (?, 1, 'field value')")
                              .arg(QLatin1String(table)));
            field.addBindValue(id);
            field.exec();
        }
    }
    db.commit();
}

QSqlDatabase benchOpen(const char* name, const QString& path, const QString& password)
{
    QSqlDatabase db = QSqlDatabase::addDatabase("KSQLITE", QLatin1String(name));
    db.setDatabaseName(path);
    if (!password.isEmpty())
        db.setPassword(password);
    db.open();
    return db;
}

int benchIndexCount(QSqlDatabase db)
{
    QSqlQuery query(db);
    query.exec("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL");
    return query.next() ? query.value(0).toInt() : -1;
}

// One read of the benchmark on one copy: its time, and a digest of what it read for the other copy's to match.
using BenchRead = std::function<double(QSqlDatabase db, QByteArray* digest)>;

// What opening one record reads: its rows of every field table.
double benchFields(QSqlDatabase db, QByteArray* digest)
{
    QRandomGenerator random(benchFieldsSeed);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const double ms = BenchRounds::timeMs([&] {
        for (int i = 0; i < benchProbeCount; ++i) {
            const int id = random.bounded(1, benchRecordCount + 1);
            for (const QString& table : bookDb::fieldTables()) {
                QSqlQuery query(db);
                query.prepare(QStringLiteral("SELECT sequence, name, value, color FROM ") + table
                    + QStringLiteral(" WHERE recId = ?"));
                query.addBindValue(id);
                query.exec();
                while (query.next())
                    hash.addData((table + query.value(2).toString()).toUtf8());
            }
        }
    });
    *digest = hash.result();
    return ms / benchProbeCount;
}

double benchChildren(QSqlDatabase db, QByteArray* digest)
{
    QRandomGenerator random(benchChildrenSeed);
    QStringList all;
    const double ms = BenchRounds::timeMs([&] {
        for (int i = 0; i < benchProbeCount; ++i) {
            QStringList out;
            bookDb::childIds(db, QString::number(random.bounded(1, benchRecordCount + 1)), &out);
            all << out.join(QLatin1Char(','));
        }
    });
    *digest = all.join(QLatin1Char(';')).toUtf8();
    return ms / benchProbeCount;
}

double benchBranch(QSqlDatabase db, QByteArray* digest)
{
    QStringList branch;
    const double ms = BenchRounds::timeMs([&] { bookDb::collectDescendants(db, benchBranchRoot, &branch); });
    *digest = QByteArray::number(branch.size()) + ':' + branch.join(QLatin1Char(',')).toUtf8();
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    registerKSqliteDriver();
    const QString password = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const int rounds = argc > 2 ? qMax(1, QByteArray(argv[2]).toInt()) : benchDefaultRounds;
    QTemporaryDir dir;
    const QString plainPath = dir.filePath(QStringLiteral("without-indexes.db"));
    const QString indexedPath = dir.filePath(QStringLiteral("with-indexes.db"));
    BenchCheck check;
    {
        QSqlDatabase fill = QSqlDatabase::addDatabase("KSQLITE", "bench-fill");
        fill.setDatabaseName(plainPath);
        if (!password.isEmpty())
            fill.setPassword(password);
        bookDb::createTables(fill);
        fill.open();
        std::printf("filling %d records (%s)...\n", benchRecordCount, password.isEmpty() ? "plain" : "with password");
        benchFill(fill);
        fill.close();
    }
    QSqlDatabase::removeDatabase("bench-fill");
    if (!QFile::copy(plainPath, indexedPath)) {
        std::printf("cannot copy the book\n");
        return 1;
    }

    QSqlDatabase plain = benchOpen(benchPlainName, plainPath, password);
    QSqlDatabase indexed = benchOpen(benchIndexedName, indexedPath, password);
    const qint64 sizeBefore = QFileInfo(indexedPath).size();
    const double upgradeMs = BenchRounds::timeMs([&] { bookDb::upgradeTables(indexed); });
    const int plainIndexes = benchIndexCount(plain);
    const int indexedIndexes = benchIndexCount(indexed);
    std::printf("upgrade took %.0f ms, file %lld -> %lld bytes, indexes %d -> %d\n", upgradeMs,
        static_cast<long long>(sizeBefore), static_cast<long long>(QFileInfo(indexedPath).size()), plainIndexes,
        indexedIndexes);
    check.expect(indexedIndexes > plainIndexes, QStringLiteral("the upgrade added no index"));
    std::printf("medians over %d rounds after a warm-up, either copy first in turn; (range) in ms\n", rounds);
    std::printf("%-26s %26s %26s %8s\n", "read", "without indexes", "with indexes", "ratio");

    struct BenchCase
    {
        const char* name;
        BenchRead read;
        bool isBranch;
    };
    const BenchCase cases[] = {
        { "fields of one record", benchFields, false },
        { "children of one record", benchChildren, false },
        { "descendants of a branch", benchBranch, true },
    };
    QByteArray branchDigest;
    for (const BenchCase& c : cases) {
        QByteArray digests[2];
        BenchRounds pair(rounds);
        pair.run([&] { return c.read(plain, &digests[0]); }, [&] { return c.read(indexed, &digests[1]); });
        // Without an index a read is the slower: the ratio reads how many times faster the indexes make it.
        const double ratio = pair.second().median > 0 ? pair.first().median / pair.second().median : 0;
        std::printf("%-26s %26s %26s %7.0fx\n", c.name, qPrintable(pair.first().text(3)),
            qPrintable(pair.second().text(3)), ratio);
        check.expect(!digests[0].isEmpty() && digests[0] == digests[1], QLatin1String(c.name),
            QStringLiteral("the two copies read different rows"));
        if (c.isBranch)
            branchDigest = digests[1];
    }
    const int descendants = branchDigest.left(branchDigest.indexOf(':')).toInt();
    std::printf("branch of record %s: %d descendants\n", qPrintable(benchBranchRoot), descendants);
    check.equal(QStringLiteral("descendants of record %1").arg(benchBranchRoot), descendants, benchBranchDescendants);
    plain.close();
    indexed.close();
    plain = QSqlDatabase();
    indexed = QSqlDatabase();
    QSqlDatabase::removeDatabase(benchPlainName);
    QSqlDatabase::removeDatabase(benchIndexedName);
    return check.exitCode();
}
