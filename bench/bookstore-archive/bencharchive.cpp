// Times the export of a book of about 100 MB into an archive and its import back, beside "tar" with gzip at
// the archive's compression level on the same folder, and prints the ratios (archive time / tar time). The
// book is the benchmark book with attached files of text and of noise beside it. Every side runs in rounds
// that alternate which goes first; the medians are compared.
//
//   benchArchive [folder]   (default folder: a temporary one, removed afterwards)
#include "bench/support/benchbook.h"
#include "bookstore/bookarchive.h"
#include "bookstore/bookfolder.h"
#include "bookstore/velkzip.h"
#include "storage/ksqlitedriver.h"
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
constexpr qint64 bookBytes = 100LL * 1024 * 1024;
constexpr qint64 attachmentBytes = 4LL * 1024 * 1024;
constexpr int rounds = 3;
// Every third attachment is noise (photographs, archives), the others text.
constexpr int noiseEvery = 3;
constexpr quint32 fileSeed = 20261215;
const char* const bookName = "Bench";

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

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Milliseconds of one shell command; negative when it failed.
double timeShell(const QString& command)
{
    QElapsedTimer timer;
    timer.start();
    const int code = QProcess::execute(QStringLiteral("sh"), { QStringLiteral("-c"), command });
    return code == 0 ? double(timer.nsecsElapsed()) / 1e6 : -1;
}

bool removeFolder(const QString& path)
{
    return QDir(path).removeRecursively();
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    registerKSqliteDriver();
    QTemporaryDir temporary;
    const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporary.path();
    const QString books = QDir(base).filePath(QStringLiteral("books"));
    const QString folder = QDir(books).filePath(QLatin1String(bookName));
    const QString archive = QDir(base).filePath(QStringLiteral("bench.tamvo"));
    const QString tarball = QDir(base).filePath(QStringLiteral("bench.tar.gz"));
    const QString untarred = QDir(base).filePath(QStringLiteral("untarred"));
    if (!folderBytes(folder) && !makeBook(folder)) {
        std::fprintf(stderr, "cannot write the benchmark book in %s\n", qPrintable(folder));
        return 1;
    }
    std::printf("book: %.1f MB in %s\n", double(folderBytes(folder)) / (1024 * 1024), qPrintable(folder));

    const QString level = QString::number(velkZip::compressionLevel);
    const QString tarOut
        = QStringLiteral("tar -cf - -C '%1' '%2' | gzip -%3 > '%4'").arg(books, bookName, level, tarball);
    const QString tarIn
        = QStringLiteral("rm -rf '%1' && mkdir -p '%1' && tar -xzf '%2' -C '%1'").arg(untarred, tarball);
    std::vector<double> exportMs, importMs, tarOutMs, tarInMs;
    bool ok = true;
    for (int round = 0; round < rounds && ok; ++round) {
        auto exportOnce = [&] {
            projectInfo info;
            info.name = QLatin1String(bookName);
            info.path = archive;
            info.version = BookArchive::currentVersion;
            QElapsedTimer timer;
            timer.start();
            ok = ok && BookArchive::exportBook(folder, info, {}) == BookArchive::Result::Done;
            exportMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        };
        auto importOnce = [&] {
            QElapsedTimer timer;
            timer.start();
            projectInfo described;
            ok = ok
                && BookArchive::unpackForImport(books, archive, &removeFolder, &described, {})
                    == BookArchive::Result::Done
                && BookArchive::finishImport(books, QStringLiteral("Imported")) == BookArchive::Result::Done;
            importMs.push_back(double(timer.nsecsElapsed()) / 1e6);
            ok = ok && removeFolder(QDir(books).filePath(QStringLiteral("Imported")));
        };
        auto tarOnce = [&] {
            tarOutMs.push_back(timeShell(tarOut));
            tarInMs.push_back(timeShell(tarIn));
            ok = ok && tarOutMs.back() >= 0 && tarInMs.back() >= 0;
        };
        if (round % 2 == 0) {
            exportOnce();
            importOnce();
            tarOnce();
        } else {
            tarOnce();
            exportOnce();
            importOnce();
        }
    }
    if (!ok) {
        std::fprintf(stderr, "an export, import or tar run failed\n");
        return 1;
    }
    std::printf("archive %.1f MB, tar.gz %.1f MB\n", double(QFileInfo(archive).size()) / (1024 * 1024),
        double(QFileInfo(tarball).size()) / (1024 * 1024));
    const double exportRatio = median(exportMs) / median(tarOutMs);
    const double importRatio = median(importMs) / median(tarInMs);
    std::printf("export  %8.0f ms  tar+gzip -%s %8.0f ms  ratio %.2f\n", median(exportMs), qPrintable(level),
        median(tarOutMs), exportRatio);
    std::printf(
        "import  %8.0f ms  tar -xz       %8.0f ms  ratio %.2f\n", median(importMs), median(tarInMs), importRatio);
    return 0;
}
