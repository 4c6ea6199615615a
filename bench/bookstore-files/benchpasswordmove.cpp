// A first password set on a book of many attached files: the key put on the book and every file of its folder
// "_files" moved into its tables (the road of the catalogue's Set), against `cp -r` of the same folder and a sync
// of every copied file. Both sides read hot files: the folder is generated once, and each round of the move gets
// it as hard links, so that the move deletes links and the data stays for the next round and for the copy.
//
// Bounded in time and disk: the generated folder is about 1.5 GB of random bytes (`--megabytes` sets it: a seventh in
// one file, three quarters in files of 20 to 39 MB and the rest in files of 100 KB); the disk holds at
// most three times it at once (the generated folder, the book and the copy), which is checked before anything is
// written, and a round takes some seconds. Everything goes into a temporary folder that is removed at the end.
// Checks that the book holds every file with its bytes and the copy every file ("results differ" otherwise). The
// aim: the move at most twice the copy (exit code 2 when missed). Where it cannot run (a folder that does not exist,
// too little disk) it says why and exits with code 3.
//
//   benchPasswordMove [--megabytes N] [--rounds N] [--move-only] [folder]
#include "bench/support/benchcheck.h"
#include "bench/support/benchfiles.h"
#include "bench/support/benchrounds.h"
#include "bench/support/benchspread.h"
#include "bookstore/attachedfiles.h"
#include "bookstore/bookdb.h"
#include "bookstore/bookfolder.h"
#include "bookstore/filecontent.h"
#include "storage/codecvfs.h"
#include "storage/ksqlitedriver.h"
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QVariant>
#include <atomic>
#include <cstdio>

namespace {
const QString moveConnection = QStringLiteral("bench-password-move");
const QString moveThumbs = QStringLiteral("bench-password-move_thumbs");
const QString movePassword = QStringLiteral("bench-move");
constexpr qint64 moveBytesPerMB = 1000 * 1000;
constexpr int moveDefaultMegabytes = 1500;
constexpr int moveDefaultRounds = 3;
constexpr double moveAim = 2.0;
constexpr qint64 moveBytesPerPage = 4096;
constexpr qint64 moveSmallBytes = 100 * 1000;
constexpr int moveLargeShare = 7;
constexpr qint64 moveMiddlePercent = 75;
constexpr int moveMiddleLeastMB = 20;
constexpr int moveMiddleSpreadMB = 20;
constexpr int moveMiddleStepMB = 7;
// The folder, the book and the copy at once, and room for the engine's journal.
constexpr int moveDiskFactor = 3;
constexpr qint64 moveDiskRoom = 512 * moveBytesPerMB;
constexpr int moveMsPerSecond = 1000;
std::atomic<int> movePageWrites { 0 };

void moveCountWrites(const char* stage, int)
{
    if (qstrcmp(stage, "database-write") == 0)
        ++movePageWrites;
}

// The record folders "<id>" of the generated folder, shaped as a book of many gigabytes of attachments is: a seventh of
// the bytes in one large file, three quarters in files of 20 to 39 MB, the rest in small files of 100 KB (pictures
// and notes). Their sizes.
bool moveGenerate(const QString& folder, qint64 total, QList<qint64>* sizes)
{
    QList<qint64> planned { total / moveLargeShare };
    const qint64 middle = total * moveMiddlePercent / 100;
    for (qint64 sum = 0; sum < middle;) {
        const qint64 size = qMin(middle - sum,
            (moveMiddleLeastMB + qint64(planned.size() * moveMiddleStepMB) % moveMiddleSpreadMB) * moveBytesPerMB);
        planned << size;
        sum += size;
    }
    for (qint64 sum = total / moveLargeShare + middle; sum + moveSmallBytes <= total; sum += moveSmallBytes)
        planned << moveSmallBytes;
    quint32 seed = 1;
    for (qint64 size : qAsConst(planned)) {
        // Ten files a record, as a record of many pictures holds them.
        const QString recordFolder = folder + QLatin1Char('/') + QString::number(2 + int(seed) / 10);
        if (!QDir().mkpath(recordFolder)
            || !BenchFiles::writeRandom(recordFolder + QStringLiteral("/file-%1.bin").arg(seed), size, seed))
            return false;
        sizes->append(size);
        ++seed;
    }
    return true;
}

bool moveRun(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QStringList moveFilesOf(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

QByteArray moveHashOfFile(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result().toHex() : QByteArray("<unreadable>");
}

// A plain book of one record per record folder, with the generated folder as its files (hard links).
bool moveMakeBook(const QString& bookFolder, const QString& generated)
{
    QDir(bookFolder).removeRecursively();
    if (!QDir().mkpath(bookFolder))
        return false;
    bool isMade = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), moveConnection);
        db.setDatabaseName(bookFolder + QLatin1Char('/') + BookFolder::databaseFile);
        isMade = db.open() && bookDb::createTables(db) && bookDb::upgradeTables(db);
        QSqlQuery query(db);
        for (const QString& record : QDir(generated).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            isMade = isMade
                && query.exec(QStringLiteral("INSERT INTO tMain (id, parId, sequence, createTime, del, value, name, "
                                             "color, icon) VALUES (%1, 0, %1, 0, 0, 'Record', 'Key', '', '')")
                                  .arg(record.toLongLong()));
        }
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(moveConnection);
    return isMade
        && moveRun(QStringLiteral("cp"),
            { QStringLiteral("-al"), generated, bookFolder + QLatin1Char('/') + BookFolder::filesFolder });
}

// The move as the Set button makes it: the key put on the book while it opens, then the files taken in.
QStringList moveSetPassword(const QString& bookFolder)
{
    QStringList lines;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), moveConnection);
        db.setDatabaseName(bookFolder + QLatin1Char('/') + BookFolder::databaseFile);
        db.setPassword(movePassword);
        db.setConnectOptions(QStringLiteral("QSQLITE_CREATE_KEY"));
        if (!db.open())
            lines << QStringLiteral("the key was not set");
        else
            lines << AttachedFiles::settle(
                db, bookFolder + QLatin1Char('/') + BookFolder::filesFolder, moveThumbs, true);
        db.close();
    }
    QSqlDatabase::removeDatabase(moveConnection);
    return lines;
}

// "<record>/<name> <sha256>" of every file the book holds.
QStringList moveStoredFiles(const QString& bookFolder)
{
    QStringList rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), moveConnection);
        db.setDatabaseName(bookFolder + QLatin1Char('/') + BookFolder::databaseFile);
        db.setPassword(movePassword);
        if (db.open()) {
            QSqlQuery query(db);
            query.exec(QStringLiteral("SELECT rowid, recId, fileName FROM files"));
            while (query.next()) {
                QCryptographicHash hash(QCryptographicHash::Sha256);
                QString error;
                FileContent::read(
                    db, query.value(0).toLongLong(),
                    [&hash](const char* data, int size) {
                        hash.addData(data, size);
                        return true;
                    },
                    &error);
                rows << query.value(1).toString() + QLatin1Char('/') + query.value(2).toString() + QLatin1Char(' ')
                        + QString::fromLatin1(hash.result().toHex());
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(moveConnection);
    rows.sort();
    return rows;
}

QStringList moveFolderFiles(const QString& folder)
{
    QStringList rows;
    for (const QString& path : moveFilesOf(folder))
        rows << QDir(folder).relativeFilePath(path) + QLatin1Char(' ') + QString::fromLatin1(moveHashOfFile(path));
    return rows;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    registerKSqliteDriver();
    int megabytes = moveDefaultMegabytes;
    int rounds = moveDefaultRounds;
    bool isMoveOnly = false;
    QString parent = QDir::tempPath();
    const QStringList arguments = app.arguments().mid(1);
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--megabytes") && i + 1 < arguments.size())
            megabytes = arguments.at(++i).toInt();
        else if (arguments.at(i) == QLatin1String("--rounds") && i + 1 < arguments.size())
            rounds = arguments.at(++i).toInt();
        else if (arguments.at(i) == QLatin1String("--move-only"))
            isMoveOnly = true;
        else
            parent = arguments.at(i);
    }
    const qint64 total = qint64(megabytes) * moveBytesPerMB;
    // The free space of a path that is no folder would be that of none, which reads as 0 MB.
    const QFileInfo place(parent);
    if (!place.isDir()) {
        std::printf("not run: %s %s\n", qPrintable(parent), place.exists() ? "is not a folder" : "does not exist");
        return benchNotRunExit;
    }
    const QStorageInfo disk(parent);
    if (!disk.isValid() || disk.bytesAvailable() < moveDiskFactor * total + moveDiskRoom) {
        std::printf("not run: %s has %lld MB free, the benchmark takes %lld MB\n", qPrintable(parent),
            disk.bytesAvailable() / moveBytesPerMB, (moveDiskFactor * total + moveDiskRoom) / moveBytesPerMB);
        return benchNotRunExit;
    }
    QTemporaryDir work(parent + QStringLiteral("/benchPasswordMove-XXXXXX"));
    const QString generated = work.filePath(QStringLiteral("generated"));
    const QString bookFolder = work.filePath(QStringLiteral("book"));
    const QString copy = work.filePath(QStringLiteral("copy"));
    QList<qint64> sizes;
    if (!work.isValid() || !moveGenerate(generated, total, &sizes)) {
        std::printf("not run: the files could not be generated in %s\n", qPrintable(parent));
        return benchNotRunExit;
    }
    qint64 bytes = 0;
    for (qint64 size : qAsConst(sizes))
        bytes += size;
    std::printf("%d files, %.2f GB, in %s\n", int(sizes.size()), double(bytes) / 1e9, qPrintable(parent));

    QStringList lastLines;
    // One move alone, unchecked, for a profiler.
    if (isMoveOnly) {
        moveMakeBook(bookFolder, generated);
        CodecVfs::setTestHook(&moveCountWrites);
        const double ms = BenchRounds::timeMs([&] { lastLines = moveSetPassword(bookFolder); });
        CodecVfs::setTestHook(nullptr);
        std::printf("password set     %.0f ms, %d pages written for %lld pages of files\n", ms, int(movePageWrites),
            bytes / moveBytesPerPage);
        return lastLines.isEmpty() ? 0 : 1;
    }
    BenchRounds timing(rounds);
    const auto copySide = [&] {
        QDir(copy).removeRecursively();
        const double ms = BenchRounds::timeMs([&] {
            moveRun(QStringLiteral("cp"), { QStringLiteral("-r"), generated, copy });
            moveRun(QStringLiteral("sync"), moveFilesOf(copy));
        });
        return ms;
    };
    const auto moveSide = [&] {
        if (!moveMakeBook(bookFolder, generated))
            std::printf("the book could not be made\n");
        moveRun(QStringLiteral("sync"), { QStringLiteral("-f"), bookFolder });
        return BenchRounds::timeMs([&] { lastLines = moveSetPassword(bookFolder); });
    };
    timing.run(copySide, moveSide);

    const BenchSpread copyMs = timing.first();
    const BenchSpread moveMs = timing.second();
    const auto rate = [bytes](const BenchSpread& ms) {
        return ms.median > 0 ? double(bytes) / moveBytesPerMB / (ms.median / moveMsPerSecond) : 0.0;
    };
    std::printf("cp -r + sync     %s ms (%.0f MB/s)\n", qPrintable(copyMs.text(0)), rate(copyMs));
    std::printf("password set     %s ms (%.0f MB/s)\n", qPrintable(moveMs.text(0)), rate(moveMs));
    std::printf("move / copy      %.2f\n", timing.ratio());

    BenchCheck check;
    check.expect(lastLines.isEmpty(), QStringLiteral("the move's report"), lastLines.join(QLatin1String("; ")));
    const QStringList source = moveFolderFiles(generated);
    QStringList stored;
    for (const QString& row : moveStoredFiles(bookFolder))
        stored << row.section(QLatin1Char('/'), 0, 0) + QLatin1Char('/') + row.section(QLatin1Char('/'), 1);
    check.sameRows(QStringLiteral("the files"), QStringLiteral("generated"), source, QStringLiteral("book"), stored);
    check.sameRows(
        QStringLiteral("the copy"), QStringLiteral("generated"), source, QStringLiteral("copy"), moveFolderFiles(copy));
    check.expect(moveFilesOf(bookFolder + QLatin1Char('/') + BookFolder::filesFolder).isEmpty(),
        QStringLiteral("the folder after the move"), QStringLiteral("files left"));
    BenchAims aims;
    aims.atMost(QStringLiteral("move / copy"), timing.ratio(), moveAim);
    return BenchAims::exitCode(check, aims);
}
