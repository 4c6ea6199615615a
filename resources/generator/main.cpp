/*
 * Reads the list line by line, turns each line into an entry and lets the suffix of the entry's
 * path pick the encoder. A line that fails is reported on stderr and counted while the loop goes
 * on, so a single run shows the bad lines together. The exit code is 2 for a wrong argument count,
 * 1 for an unreadable list or a failed line, and 0 otherwise.
 */
#include "artwork.h"
#include "gifwriter.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QTextStream>
#include <cstdio>

// Usage: pelvanor_imagegen <image list> <output folder>
// Draws every image the list names at its size and writes it below the output folder.
namespace {
constexpr int generatorArgumentCount = 3;

// Suffixes other than gif, jpg and ico get PNG data, and that includes "jpeg".
bool writeImage(const QString& path, const ArtworkEntry& entry)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("gif"))
        return GifWriter::write(path, Artwork::animation(entry), Artwork::animationFrameDelay);
    QImage image = Artwork::draw(entry);
    if (image.isNull())
        return false;
    if (suffix == QLatin1String("jpg"))
        return image.save(path, "JPG", Artwork::jpegQuality);
    if (suffix == QLatin1String("ico"))
        return image.save(path, "ICO");
    return image.save(path, "PNG");
}
} // namespace

int main(int argc, char* argv[])
{
    // Qt takes its own options, such as -platform, out of argc and argv, so the count is checked
    // after this.
    QGuiApplication app(argc, argv);
    if (argc != generatorArgumentCount) {
        std::fprintf(stderr, "usage: pelvanor_imagegen <image list> <output folder>\n");
        return 2;
    }
    QFile list(QString::fromLocal8Bit(argv[1]));
    if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const QDir out(QString::fromLocal8Bit(argv[2]));
    QTextStream stream(&list);
    QString line;
    int failures = 0;
    while (stream.readLineInto(&line)) {
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const ArtworkEntry entry = ArtworkEntry::parse(line);
        if (!entry.isValid()) {
            std::fprintf(stderr, "bad line: %s\n", qPrintable(line));
            ++failures;
            continue;
        }
        const QString path = out.filePath(entry.path);
        // Saving a file does not create its folder.
        QDir().mkpath(QFileInfo(path).path());
        if (!Artwork::knows(entry) || !writeImage(path, entry)) {
            std::fprintf(stderr, "cannot draw %s\n", qPrintable(entry.path));
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
