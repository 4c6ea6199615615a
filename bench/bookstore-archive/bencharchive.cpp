// Times the export of a book of about 100 MB into an archive and its import back, beside "tar czf" (gzip at its
// default level 6, one thread), beside "tar" through "pigz -9" (the archive's own level, on as many threads as
// the export compresses on) where pigz is installed, and "tar xzf" on the same folder, and prints the ratios
// (archive time / tar time). The book is the benchmark book with attached files of text and of noise beside it.
// Only the work is timed on either side: the outputs of the run before are removed outside the timers. A warm-up
// round runs first; then the sides alternate which goes first over the rounds, and the medians are compared, with
// their range. Every result is checked: the imported book against the source (every row of every table, every
// file), the untarred folder against the source (every file) and the pigz output by pigz's own test; on a
// difference the run says "results differ" and fails.
//
//   benchArchive [folder] [rounds] [threads]   (default folder: a temporary one, removed afterwards; 5 rounds;
//                                                threads 0, one per core)
#include "bench/support/benchbook.h"
#include "bench/support/benchcheck.h"
#include "bench/support/benchrounds.h"
#include "bookstore/bookarchive.h"
#include "bookstore/bookfolder.h"
#include "bookstore/velkzip.h"
#include "storage/ksqlitedriver.h"
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QVariant>
#include <cstdio>

namespace {
constexpr qint64 bookBytes = 100LL * 1024 * 1024;
constexpr qint64 attachmentBytes = 4LL * 1024 * 1024;
constexpr int defaultRounds = 5;
constexpr int warmUpRounds = 1;
// Every third attachment is noise (photographs, archives), the others text.
constexpr int noiseEvery = 3;
constexpr quint32 fileSeed = 20261215;
constexpr double bytesPerMiB = 1024.0 * 1024.0;
// The export against tar czf and the import against tar xzf: at most even.
constexpr double tarAim = 1.0;
// "Near 1": the export against tar | pigz -9 at the same level on the same threads at most this.
constexpr double pigzAim = 1.2;
const char* const bookName = "Bench";
const char* const importedName = "Imported";

qint64 folderBytes(const QString& folder)
{
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

bool makeBook(const QString& folder)
{
    if (!QDir().mkpath(folder) || !BenchBook::generate(BookFolder::databasePath(folder)))
        return false;
    QFile settings(BookFolder::settingsPath(folder));
    if (!settings.open(QIODevice::WriteOnly))
        return false;
    settings.write("[Properties]\nType=1\n");
    settings.close();
    const QString files = QDir(folder).filePath(BookFolder::filesFolder);
    QRandomGenerator random(fileSeed);
    const QByteArray words = "record note remark shopping garden letter meeting invoice recipe travel ";
    int index = 0;
    while (folderBytes(folder) < bookBytes) {
        const QString recordFolder = QDir(files).filePath(QString::number(index + 1));
        if (!QDir().mkpath(recordFolder))
            return false;
        QByteArray content;
        content.reserve(int(attachmentBytes));
        if (index % noiseEvery == 0) {
            content.resize(int(attachmentBytes));
            random.fillRange(reinterpret_cast<quint32*>(content.data()), int(attachmentBytes / sizeof(quint32)));
        } else {
            while (content.size() < attachmentBytes) {
                const int from = int(random.bounded(words.size() - 8));
                content += words.mid(from, 8 + int(random.bounded(24)));
                content += QByteArray::number(random.bounded(100000));
            }
        }
        QFile file(QDir(recordFolder).filePath(QStringLiteral("attachment%1.dat").arg(index)));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return false;
        ++index;
    }
    return true;
}

bool run(const QString& program, const QStringList& arguments)
{
    return QProcess::execute(program, arguments) == 0;
}

bool removeFolder(const QString& path)
{
    return QDir(path).removeRecursively();
}

// Every file below a folder by relative path, with a digest of its content; `leftOut` names paths not compared.
QMap<QString, QByteArray> fileDigests(const QString& folder, const QStringList& leftOut)
{
    QMap<QString, QByteArray> digests;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        if (leftOut.contains(relative))
            continue;
        QFile file(path);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        digests.insert(relative, file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result() : QByteArray());
    }
    return digests;
}

// Every row of every table of a book, in rowid order, as one digest per table.
QMap<QString, QByteArray> rowDigests(const QString& databasePath)
{
    QMap<QString, QByteArray> digests;
    const QString connection = QStringLiteral("bench-rows");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), connection);
        db.setDatabaseName(databasePath);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery tables(db);
            tables.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"));
            while (tables.next()) {
                const QString table = tables.value(0).toString();
                QSqlQuery rows(db);
                rows.setForwardOnly(true);
                QCryptographicHash hash(QCryptographicHash::Sha256);
                qint64 count = 0;
                if (rows.exec(QStringLiteral("SELECT * FROM \"%1\" ORDER BY rowid").arg(table))) {
                    while (rows.next()) {
                        ++count;
                        for (int column = 0; column < rows.record().count(); ++column) {
                            const QVariant value = rows.value(column);
                            hash.addData(
                                value.type() == QVariant::ByteArray ? value.toByteArray() : value.toString().toUtf8());
                            hash.addData("\x1f", 1);
                        }
                    }
                }
                digests.insert(table, QByteArray::number(count) + ':' + hash.result().toHex());
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return digests;
}

// Whether two sets of digests agree, saying which entries differ when they do not.
void expectSame(BenchCheck* check, const QString& what, const QMap<QString, QByteArray>& expected,
    const QMap<QString, QByteArray>& found)
{
    QStringList differing;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (found.value(it.key()) != it.value())
            differing << it.key();
    }
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        if (!expected.contains(it.key()))
            differing << it.key();
    }
    check->expect(differing.isEmpty(), what, differing.join(QStringLiteral(", ")));
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    registerKSqliteDriver();
    QTemporaryDir temporary;
    // Made absolute: the files of a folder are compared by their paths below it, which a relative folder does not
    // give.
    const QString base = argc > 1 ? QDir(QString::fromLocal8Bit(argv[1])).absolutePath() : temporary.path();
    const int rounds = argc > 2 ? qMax(1, QString::fromLocal8Bit(argv[2]).toInt()) : defaultRounds;
    const int threads = argc > 3 ? qMax(0, QString::fromLocal8Bit(argv[3]).toInt()) : 0;
    velkZip::setThreadCount(threads);
    // The same-level side compresses on as many threads as the export.
    const int cores = threads > 0 ? threads : QThread::idealThreadCount();
    const QString pigz = QStandardPaths::findExecutable(QStringLiteral("pigz"));
    const QString books = QDir(base).filePath(QStringLiteral("books"));
    const QString folder = QDir(books).filePath(QLatin1String(bookName));
    const QString imported = QDir(books).filePath(QLatin1String(importedName));
    const QString archive = QDir(base).filePath(QStringLiteral("bench.tamvo"));
    const QString tarball = QDir(base).filePath(QStringLiteral("bench.tar.gz"));
    const QString pigzball = QDir(base).filePath(QStringLiteral("bench-pigz.tar.gz"));
    const QString untarred = QDir(base).filePath(QStringLiteral("untarred"));
    if (!folderBytes(folder) && !makeBook(folder)) {
        std::printf("cannot write the benchmark book in %s\n", qPrintable(folder));
        return 1;
    }
    std::printf("book: %.1f MB in %s; %d rounds after a warm-up; %d compressing threads\n",
        double(folderBytes(folder)) / bytesPerMiB, qPrintable(folder), rounds, cores);
    if (pigz.isEmpty())
        std::printf("pigz is not installed: the export is not compared with tar | pigz -9 at its own level\n");
    projectInfo info;
    info.name = QLatin1String(bookName);
    info.path = archive;
    info.version = BookArchive::currentVersion;
    // An export leaves its description in the book's folder; one untimed export first, so that every tar round
    // packs the same folder and the source read below is what both sides see.
    if (BookArchive::exportBook(folder, info, {}) != BookArchive::Result::Done) {
        std::printf("the first export failed\n");
        return 1;
    }
    QFile::remove(archive);
    // What the archive carries of the source (the rows of the database are compared apart), and what tar does.
    const QStringList notCompared { BookFolder::settingsFile, BookFolder::databaseFile, BookArchive::descriptionFile };
    const QMap<QString, QByteArray> sourceFiles = fileDigests(folder, notCompared);
    const QMap<QString, QByteArray> sourceRows = rowDigests(BookFolder::databasePath(folder));
    const QMap<QString, QByteArray> sourceTree = fileDigests(folder, {});

    BenchCheck check;
    bool isDone = true;
    BenchRounds exports(rounds, warmUpRounds);
    exports.run(
        [&] {
            QFile::remove(tarball);
            return BenchRounds::timeMs([&] {
                isDone = run(QStringLiteral("tar"), { "-czf", tarball, "-C", books, bookName }) && isDone;
            });
        },
        [&] {
            QFile::remove(archive);
            return BenchRounds::timeMs(
                [&] { isDone = BookArchive::exportBook(folder, info, {}) == BookArchive::Result::Done && isDone; });
        });
    // The same work at the same level on the same number of threads: the gzip stream of a tar file against the
    // archive's zlib stream of each file.
    BenchRounds sameLevel(rounds, warmUpRounds);
    if (!pigz.isEmpty()) {
        const QString compressor = QStringLiteral("%1 -9 -p %2").arg(pigz).arg(cores);
        sameLevel.run(
            [&] {
                QFile::remove(pigzball);
                const double ms = BenchRounds::timeMs([&] {
                    isDone = run(QStringLiteral("tar"), { "-I", compressor, "-cf", pigzball, "-C", books, bookName })
                        && isDone;
                });
                check.expect(run(pigz, { "-t", pigzball }), QStringLiteral("pigz output"), pigzball);
                return ms;
            },
            [&] {
                QFile::remove(archive);
                return BenchRounds::timeMs(
                    [&] { isDone = BookArchive::exportBook(folder, info, {}) == BookArchive::Result::Done && isDone; });
            });
    }
    BenchRounds imports(rounds, warmUpRounds);
    imports.run(
        [&] {
            removeFolder(untarred);
            QDir().mkpath(untarred);
            const double ms = BenchRounds::timeMs([&] {
                isDone = run(QStringLiteral("tar"), { "-xzf", tarball, "-C", untarred }) && isDone;
            });
            expectSame(&check, QStringLiteral("untarred files"), sourceTree,
                fileDigests(QDir(untarred).filePath(QLatin1String(bookName)), {}));
            return ms;
        },
        [&] {
            removeFolder(imported);
            const double ms = BenchRounds::timeMs([&] {
                projectInfo described;
                isDone = BookArchive::unpackForImport(books, archive, &removeFolder, &described, {})
                        == BookArchive::Result::Done
                    && BookArchive::finishImport(books, QLatin1String(importedName)) == BookArchive::Result::Done
                    && isDone;
            });
            expectSame(&check, QStringLiteral("imported files"), sourceFiles, fileDigests(imported, notCompared));
            expectSame(
                &check, QStringLiteral("imported rows"), sourceRows, rowDigests(BookFolder::databasePath(imported)));
            return ms;
        });
    const qint64 archiveBytes = QFileInfo(archive).size();
    const qint64 tarBytes = QFileInfo(tarball).size();
    const qint64 pigzBytes = QFileInfo(pigzball).size();
    QFile::remove(pigzball);
    removeFolder(imported);
    removeFolder(untarred);
    if (!isDone) {
        std::printf("an export, import or tar run failed\n");
        return 1;
    }
    std::printf("archive %.1f MB, tar.gz %.1f MB (archive / tar.gz %.3f)", double(archiveBytes) / bytesPerMiB,
        double(tarBytes) / bytesPerMiB, double(archiveBytes) / double(tarBytes));
    if (!pigz.isEmpty())
        std::printf(", tar.gz by pigz -9 %.1f MB", double(pigzBytes) / bytesPerMiB);
    std::printf("\nmedians over %d rounds (range), ms, each pair run alternately:\n", rounds);
    std::printf("  export (level 9, %d threads)      %-24s tar czf (gzip -6, 1 thread)     %s\n", cores,
        qPrintable(exports.second().text(0)), qPrintable(exports.first().text(0)));
    if (!pigz.isEmpty())
        std::printf("  export (level 9, %d threads)      %-24s tar | pigz -9 (%d threads)       %s\n", cores,
            qPrintable(sameLevel.second().text(0)), cores, qPrintable(sameLevel.first().text(0)));
    std::printf("  import                            %-24s tar xzf                         %s\n",
        qPrintable(imports.second().text(0)), qPrintable(imports.first().text(0)));
    std::printf("export / tar czf (one thread, level 6)         %.2f\n", exports.ratio());
    if (!pigz.isEmpty())
        std::printf("export / tar | pigz -9 (%d threads, level 9)    %.2f\n", cores, sameLevel.ratio());
    else
        std::printf("export / tar | pigz -9                         not measured: pigz is not installed\n");
    std::printf("import / tar xzf                               %.2f\n", imports.ratio());
    BenchAims aims;
    aims.atMost(QStringLiteral("export / tar czf"), exports.ratio(), tarAim);
    if (!pigz.isEmpty())
        aims.atMost(QStringLiteral("export / tar | pigz -9"), sameLevel.ratio(), pigzAim);
    aims.atMost(QStringLiteral("import / tar xzf"), imports.ratio(), tarAim);
    return BenchAims::exitCode(check, aims);
}
