// Measures the reads that find a record's rows by its id on a book of 100,000 records (3 fields each), first as
// older books are (no index), then with the indexes the upgrade adds. Prints times and their ratios.
#include "bookstore/bookdb.h"
#include "bookstore/bookfolder.h"
#include "storage/ksqlitedriver.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QVariant>
#include <cstdio>

namespace {

constexpr int benchRecordCount = 100000;
constexpr int benchChildrenPerRecord = 10;
constexpr int benchProbeCount = 200;

struct BenchTimes
{
    double fieldsMs = 0;
    double childrenMs = 0;
    double branchMs = 0;
};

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

BenchTimes benchMeasure(QSqlDatabase db)
{
    BenchTimes times;
    QRandomGenerator random(42);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < benchProbeCount; ++i) {
        const int id = random.bounded(1, benchRecordCount + 1);
        // What opening one record reads: its rows of every field table.
        for (const QString& table : bookDb::fieldTables()) {
            QSqlQuery query(db);
            query.prepare(QStringLiteral("SELECT sequence, name, value, color FROM ") + table
                + QStringLiteral(" WHERE recId = ?"));
            query.addBindValue(id);
            query.exec();
            while (query.next()) { }
        }
    }
    times.fieldsMs = timer.nsecsElapsed() / 1e6 / benchProbeCount;
    timer.restart();
    for (int i = 0; i < benchProbeCount; ++i) {
        QStringList out;
        bookDb::childIds(db, QString::number(random.bounded(1, benchRecordCount + 1)), &out);
    }
    times.childrenMs = timer.nsecsElapsed() / 1e6 / benchProbeCount;
    timer.restart();
    // A branch of 111 records (a record three levels above the leaves).
    QStringList branch;
    bookDb::collectDescendants(db, QStringLiteral("1000"), &branch);
    times.branchMs = timer.nsecsElapsed() / 1e6;
    std::printf("  branch of record 1000: %d descendants\n", int(branch.size()));
    return times;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    registerKSqliteDriver();
    QTemporaryDir dir;
    const QString path = dir.filePath(BookFolder::databaseFile);
    QSqlDatabase db = QSqlDatabase::addDatabase("KSQLITE", "bench");
    db.setDatabaseName(path);
    if (argc > 1)
        db.setPassword(QString::fromLocal8Bit(argv[1]));
    bookDb::createTables(db);
    db.open();
    std::printf("filling %d records (%s)...\n", benchRecordCount, argc > 1 ? "with password" : "plain");
    benchFill(db);

    std::printf("without indexes:\n");
    const BenchTimes before = benchMeasure(db);
    const qint64 sizeBefore = QFileInfo(path).size();
    QElapsedTimer timer;
    timer.start();
    bookDb::upgradeTables(db);
    const double upgradeMs = timer.nsecsElapsed() / 1e6;
    std::printf("with indexes (upgrade took %.0f ms, file %lld -> %lld bytes):\n", upgradeMs,
        static_cast<long long>(sizeBefore), static_cast<long long>(QFileInfo(path).size()));
    const BenchTimes after = benchMeasure(db);
    std::printf("fields of one record:    %9.3f ms -> %7.3f ms   ratio %.0fx\n", before.fieldsMs, after.fieldsMs,
        before.fieldsMs / after.fieldsMs);
    std::printf("children of one record:  %9.3f ms -> %7.3f ms   ratio %.0fx\n", before.childrenMs, after.childrenMs,
        before.childrenMs / after.childrenMs);
    std::printf("descendants of a branch: %9.3f ms -> %7.3f ms   ratio %.0fx\n", before.branchMs, after.branchMs,
        before.branchMs / after.branchMs);
    db.close();
    return 0;
}
