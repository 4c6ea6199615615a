// The memory a book's export takes and gives back, from this process's resident size:
//  1. One book of 64 MiB of attached files (noise and text) exported 10 times into the same archive: what stays
//     resident after the tenth export is within 5 MiB of what stayed after the first.
//  2. One export of a generated book of attachments (1 GiB by default, 4 GiB or more when asked): the peak resident
//     size above what the process held before it at most 300 MB, whatever the book's size (a few pieces per
//     compressing thread).
//  3. Where pigz is installed, the time of that export against `tar cf - | pigz -1` of the same folder on as many
//     threads (aim at most 1.2); skipped, saying so, where it is not.
// The large book's attachments are random bytes, as pictures, films and packed files are to a compressor: level 9
// costs little more on them than level 1, while on text that compresses well it costs many times more (benchArchive
// compares that against pigz -9).
// Bounded in disk and time: the large book's files are hard links to one generated file of 256 MiB, so the book
// takes 256 MiB of disk whatever its size; its archive is about as large as the book, and is removed before tar
// runs, so the run takes at most the book's size and 400 MiB of disk at once (4.4 GiB at 4 GiB). At 4 GiB on
// 3 threads of a busy machine the export and tar | pigz take about a minute each (the first argument makes the book
// smaller, or larger: time and archive grow with it, the disk for the book does not). The archives are read back and
// checked against their sources by the files' digests: the small book's after the first and the last export,
// unpacked with the unpacker's own checks, the large one's inflated block by block without being written out. On a
// difference the run says "results differ".
// Exit code 0 when every aim holds, 2 on a missed aim, 1 when the results differ or the set-up failed.
//
//   benchExportMemory [--threads N] [gigabytes] [folder]   (default one thread per core, 1 GiB and a temporary
//                                                           folder, removed afterwards)
#include "bench/support/benchcheck.h"
#include "bench/support/benchmemory.h"
#include "bookstore/bookarchive.h"
#include "bookstore/bookfolder.h"
#include "bookstore/textlog.h"
#include "bookstore/velkzip.h"
#include "storage/ksqlitedriver.h"
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <cstdio>
#include <iterator>
#include <unistd.h>
#include <zlib.h>

namespace {
constexpr qint64 mib = 1024 * 1024;
constexpr qint64 smallBookBytes = 64 * mib;
constexpr int smallFiles = 8;
constexpr int smallExports = 10;
constexpr qint64 keptAimBytes = 5 * mib;
constexpr qint64 peakAimBytes = 300LL * 1000 * 1000;
constexpr qint64 largeFileBytes = 256 * mib;
// Every piece of the large book's file is noise.
constexpr int noiseEvery = 1;
constexpr int defaultGigabytes = 1;
constexpr double timeAim = 1.2;
constexpr quint32 seed = 20261217;

// One piece of the generated files: noise, or text of a few words, which compresses well.
QByteArray piece(qint64 bytes, bool isNoise, quint32 pieceSeed)
{
    QByteArray content(int(bytes), Qt::Uninitialized);
    QRandomGenerator random(pieceSeed);
    if (isNoise) {
        random.fillRange(reinterpret_cast<quint32*>(content.data()), content.size() / int(sizeof(quint32)));
        return content;
    }
    static const char* const words[] = { "book ", "record ", "field ", "tree ", "branch ", "note ", "archive " };
    int at = 0;
    while (at < content.size()) {
        const char* word = words[random.bounded(int(std::size(words)))];
        for (const char* c = word; *c && at < content.size(); ++c)
            content[at++] = *c;
    }
    return content;
}

bool writeGenerated(const QString& path, qint64 bytes, int noiseOneIn, quint32 fileSeed)
{
    QFile file(path);
    if (!QDir().mkpath(QFileInfo(path).path()) || !file.open(QIODevice::WriteOnly))
        return false;
    int index = 0;
    for (qint64 written = 0; written < bytes; written += mib, ++index) {
        const QByteArray bytesOfPiece = piece(qMin(mib, bytes - written), index % noiseOneIn == 0, fileSeed + index);
        if (file.write(bytesOfPiece) != bytesOfPiece.size())
            return false;
    }
    return file.flush();
}

// A book folder with a small database of one record; its attached files are made by the caller.
bool makeBookFolder(const QString& folder)
{
    if (!QDir().mkpath(folder))
        return false;
    bool isMade = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), QStringLiteral("bench-export"));
        db.setDatabaseName(BookFolder::databasePath(folder));
        isMade = db.open()
            && QSqlQuery(db).exec(QStringLiteral("CREATE TABLE tMain (id INTEGER PRIMARY KEY, value TEXT)"))
            && QSqlQuery(db).exec(QStringLiteral("INSERT INTO tMain (value) VALUES ('record')"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-export"));
    return isMade;
}

BookArchive::Result exportTo(const QString& folder, const QString& archive)
{
    projectInfo info;
    info.name = QFileInfo(folder).fileName();
    info.version = BookArchive::currentVersion;
    info.path = archive;
    return BookArchive::exportBook(folder, info, {});
}

// The digests of every attached file below `folder`, by path relative to it.
QMap<QString, QByteArray> digests(const QString& folder)
{
    QMap<QString, QByteArray> found;
    QDirIterator it(QDir(folder).filePath(BookFolder::filesFolder), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        QCryptographicHash hash(QCryptographicHash::Sha1);
        if (file.open(QIODevice::ReadOnly) && hash.addData(&file))
            found.insert(QDir(folder).relativeFilePath(path), hash.result());
    }
    return found;
}

// The archive unpacked into a fresh folder holds exactly the book's attached files.
bool isArchiveOf(const QString& archive, const QString& folder, const QString& work)
{
    QDir(work).removeRecursively();
    if (!QDir().mkpath(work) || !velkZip::unpack(archive, work))
        return false;
    const bool isSame = digests(work) == digests(folder);
    QDir(work).removeRecursively();
    return isSame;
}

// The large archive read back without writing it out: every part's block inflated in pieces and its digest taken,
// against the digest of the file every part is a link to. The number of parts, or -1 on a damaged one.
int entriesOfDigest(const QString& archive, const QByteArray& digest)
{
    QFile in(archive);
    if (!in.open(QIODevice::ReadOnly) || !in.seek(velkZip::magicLength))
        return -1;
    const auto readLength = [&in](qint64* value) {
        char bytes[4];
        if (in.read(bytes, 4) != 4)
            return false;
        *value = qFromLittleEndian<qint32>(bytes);
        return *value >= 0;
    };
    qint64 length = 0;
    if (!readLength(&length) || !in.seek(in.pos() + length))
        return -1;
    int entries = 0;
    QByteArray input(int(mib), Qt::Uninitialized);
    QByteArray output(int(mib), Qt::Uninitialized);
    while (!in.atEnd()) {
        qint64 pathLength = 0;
        qint64 blockLength = 0;
        if (!readLength(&pathLength))
            return -1;
        const QByteArray path = in.read(pathLength);
        if (path.size() != pathLength || !readLength(&blockLength) || blockLength < 4)
            return -1;
        // The database and the archive's description are not parts.
        if (!path.contains("part-")) {
            if (!in.seek(in.pos() + blockLength))
                return -1;
            continue;
        }
        if (!in.seek(in.pos() + 4))
            return -1;
        z_stream stream {};
        if (inflateInit(&stream) != Z_OK)
            return -1;
        QCryptographicHash hash(QCryptographicHash::Sha1);
        qint64 left = blockLength - 4;
        int status = Z_OK;
        while (left > 0 && status != Z_STREAM_END) {
            const qint64 got = in.read(input.data(), qMin<qint64>(left, input.size()));
            if (got <= 0)
                break;
            left -= got;
            stream.next_in = reinterpret_cast<Bytef*>(input.data());
            stream.avail_in = uInt(got);
            do {
                stream.next_out = reinterpret_cast<Bytef*>(output.data());
                stream.avail_out = uInt(output.size());
                status = inflate(&stream, Z_NO_FLUSH);
                hash.addData(output.constData(), output.size() - int(stream.avail_out));
            } while (stream.avail_out == 0 && status == Z_OK);
            if (status != Z_OK && status != Z_STREAM_END)
                break;
        }
        inflateEnd(&stream);
        if (status != Z_STREAM_END || left != 0 || hash.result() != digest)
            return -1;
        ++entries;
    }
    return entries;
}

double inMiB(qint64 bytes)
{
    return double(bytes) / BenchMemory::bytesPerMiB;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    registerKSqliteDriver();
    QStringList arguments = app.arguments();
    int threads = QThread::idealThreadCount();
    const int threadsAt = int(arguments.indexOf(QStringLiteral("--threads")));
    if (threadsAt > 0 && threadsAt + 1 < arguments.size()) {
        threads = qMax(1, arguments.at(threadsAt + 1).toInt());
        arguments.erase(arguments.begin() + threadsAt, arguments.begin() + threadsAt + 2);
    }
    velkZip::setThreadCount(threads);
    const int gigabytes = arguments.size() > 1 ? qMax(1, arguments.at(1).toInt()) : defaultGigabytes;
    QTemporaryDir temporary;
    // Absolute, so that the paths of the files compared below are relative to the same folders.
    const QString base = QDir(arguments.size() > 2 ? arguments.at(2) : temporary.path()).absolutePath();
    if (base.isEmpty() || !QDir().mkpath(base)) {
        std::printf("no folder to work in\n");
        return 1;
    }
    Logger::setTraceFolder(base);
    bool isMissed = false;

    // 1. The same export again and again.
    const QString small = QDir(base).filePath(QStringLiteral("Small"));
    bool isMade = makeBookFolder(small);
    for (int i = 0; isMade && i < smallFiles; ++i)
        isMade = writeGenerated(QStringLiteral("%1/%2/1/file-%3.bin").arg(small, BookFolder::filesFolder).arg(i),
            smallBookBytes / smallFiles, i % 2 == 0 ? 1 : smallBookBytes, seed + quint32(i) * 1000);
    if (!isMade) {
        std::printf("the small book could not be made in %s\n", qPrintable(base));
        return 1;
    }
    const QString smallArchive = QDir(base).filePath(QStringLiteral("small.tamvo"));
    const QString work = QDir(base).filePath(QStringLiteral("unpacked"));
    qint64 afterFirst = 0;
    qint64 afterLast = 0;
    std::printf("%d exports of a book of %.0f MiB of attached files, %d compressing threads:\n", smallExports,
        inMiB(smallBookBytes), threads);
    for (int round = 1; round <= smallExports; ++round) {
        if (exportTo(small, smallArchive) != BookArchive::Result::Done) {
            std::printf("results differ: export %d failed\n", round);
            return 1;
        }
        const qint64 resident = BenchMemory::residentBytes();
        std::printf("  after export %2d: %.1f MiB resident\n", round, inMiB(resident));
        if (round == 1)
            afterFirst = resident;
        afterLast = resident;
        if (round == 1 || round == smallExports) {
            if (!isArchiveOf(smallArchive, small, work)) {
                std::printf("results differ: the archive of export %d does not hold the book's files\n", round);
                return 1;
            }
        }
    }
    const qint64 kept = afterLast - afterFirst;
    const bool isKeptMet = kept <= keptAimBytes;
    std::printf("kept after %d exports beyond the first: %s MiB: %s\n", smallExports,
        qPrintable(BenchAims::againstBound(inMiB(kept), inMiB(keptAimBytes), 1)), isKeptMet ? "met" : "missed");
    isMissed = isMissed || !isKeptMet;

    // 2. One export of a book of several GB.
    const QString large = QDir(base).filePath(QStringLiteral("Large"));
    const QString source = QDir(base).filePath(QStringLiteral("source.bin"));
    const qint64 bookBytes = qint64(gigabytes) * 1024 * mib;
    isMade = makeBookFolder(large) && writeGenerated(source, largeFileBytes, noiseEvery, seed);
    for (qint64 i = 0; isMade && i * largeFileBytes < bookBytes; ++i) {
        const QString link
            = QStringLiteral("%1/%2/%3/part-%4.bin").arg(large, BookFolder::filesFolder).arg(i % 7 + 1).arg(i);
        // A hard link: the packer leaves symbolic links out.
        isMade = QDir().mkpath(QFileInfo(link).path())
            && ::link(QFile::encodeName(source).constData(), QFile::encodeName(link).constData()) == 0;
    }
    if (!isMade) {
        std::printf("the large book could not be made in %s\n", qPrintable(base));
        return 1;
    }
    const QString largeArchive = QDir(base).filePath(QStringLiteral("large.tamvo"));
    const qint64 before = BenchMemory::residentBytes();
    BenchMemory::resetPeak();
    QElapsedTimer clock;
    clock.start();
    const BookArchive::Result exported = exportTo(large, largeArchive);
    const qint64 exportMs = clock.elapsed();
    const qint64 peak = BenchMemory::peakResidentBytes() - before;
    if (exported != BookArchive::Result::Done) {
        std::printf("results differ: the export of the large book failed\n");
        return 1;
    }
    const bool isPeakMet = peak <= peakAimBytes;
    std::printf("export of a book of %d GiB: %.1f s, archive %.0f MiB; peak above the %.1f MiB before: %s MB: %s\n",
        gigabytes, exportMs / 1000.0, inMiB(QFileInfo(largeArchive).size()), inMiB(before),
        qPrintable(BenchAims::againstBound(peak / 1e6, peakAimBytes / 1e6, 1)), isPeakMet ? "met" : "missed");
    isMissed = isMissed || !isPeakMet;

    QByteArray sourceDigest;
    {
        QFile file(source);
        QCryptographicHash hash(QCryptographicHash::Sha1);
        if (file.open(QIODevice::ReadOnly) && hash.addData(&file))
            sourceDigest = hash.result();
    }
    const int parts = int((bookBytes + largeFileBytes - 1) / largeFileBytes);
    const int partsFound = entriesOfDigest(largeArchive, sourceDigest);
    if (partsFound != parts) {
        std::printf("results differ: the large archive holds %d whole parts of %d\n", partsFound, parts);
        return 1;
    }
    // Gone before tar writes its own: the run holds one archive of the book at a time.
    QFile::remove(largeArchive);

    // 3. The same folder through tar and pigz at their fastest, on as many threads.
    const QString pigz = QStandardPaths::findExecutable(QStringLiteral("pigz"));
    if (pigz.isEmpty()) {
        std::printf("pigz is not installed: the export is not timed against tar cf - | pigz -1\n");
    } else {
        const QString tarball = QDir(base).filePath(QStringLiteral("large.tar.gz"));
        clock.restart();
        const int status = QProcess::execute(QStringLiteral("sh"),
            { QStringLiteral("-c"),
                // The parts are hard links to one file: tar stores a link once unless told to read each.
                QStringLiteral("tar cf - --hard-dereference -C '%1' . | '%2' -1 -p %3 > '%4'")
                    .arg(large, pigz)
                    .arg(threads)
                    .arg(tarball) });
        const qint64 tarMs = clock.elapsed();
        QFile::remove(tarball);
        if (status != 0) {
            std::printf("results differ: tar | pigz -1 failed\n");
            return 1;
        }
        const double ratio = double(exportMs) / double(qMax<qint64>(1, tarMs));
        std::printf("export / tar cf - | pigz -1: %.1f s / %.1f s = %s: %s\n", exportMs / 1000.0, tarMs / 1000.0,
            qPrintable(BenchAims::againstBound(ratio, timeAim)), ratio <= timeAim ? "met" : "missed");
        isMissed = isMissed || ratio > timeAim;
    }
    QFile::remove(smallArchive);
    if (arguments.size() > 2) {
        QDir(large).removeRecursively();
        QDir(small).removeRecursively();
        QFile::remove(source);
    }
    return isMissed ? 2 : 0;
}
