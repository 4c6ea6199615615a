// Thumbnails of ordinary pictures (a photo, a screenshot, a drawing with alpha, a scanned page, an icon, an SVG
// where Qt reads SVG) made in the program's own process, as the road before did, and through the bounded road
// (each picture read ahead, then decoded by the thumbnail helper): all the pictures of a round, as a record's
// listing makes them, with the helper kept from the round before, and each picture with a helper started for
// it, as the first file added after five minutes without pictures. Rounds alternate which
// side goes first; the medians, their ranges and their ratio are printed, and both roads must give the same
// thumbnails ("results differ" and a failed run otherwise). Then the decoder bombs, each in a child process of
// its own (its address space bounded to 2 GiB, 60 s): what the road before held at most and the CPU time it
// took, decoding the picture as its reader reports it, against the bounded road's own growth, its helper's
// peak, its time and what it came to.
//
//   benchThumbnails [rounds, default 5]
#include "bench/support/benchcheck.h"
#include "bench/support/benchrounds.h"
#include "bookstore/bookformat.h"
#include "bookstore/imageprobe.h"
#include "bookstore/thumbnailer/thumbnaildecoder.h"
#include "bookstore/thumbnailmaker.h"
#include "tests/support/boundedchild.h"
#include "tests/support/testimage.h"
#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int benchDefaultRounds = 5;
constexpr qint64 benchBombSpaceBytes = 2048LL * 1024 * 1024;
constexpr int benchBombSeconds = 60;
constexpr double benchBytesPerMB = 1024.0 * 1024.0;
constexpr quint32 benchSeed = 7;
// What a decoder bomb may cost the program through the helper: its own growth and the wall time to its answer.
constexpr double benchBombAimMB = 100;
constexpr qint64 benchBombAimMsecs = 2000;
// "Near 1": a listing through the kept helper at most this multiple of the thumbnails made in process.
constexpr double benchListingAim = 1.3;

struct BenchPicture
{
    const char* name;
    QString suffix;
    QByteArray bytes;
};

// A picture with something in it: gradients, shapes and, for the photo, noise that compresses as a photo does.
QImage benchDrawing(int width, int height, bool isNoisy, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    image.fill(Qt::white);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor(30, 90, 160, format == QImage::Format_ARGB32 ? 120 : 255));
    gradient.setColorAt(1, QColor(220, 180, 40));
    painter.fillRect(image.rect(), gradient);
    constexpr int shapes = 40;
    QRandomGenerator random(benchSeed);
    for (int i = 0; i < shapes; ++i) {
        painter.setBrush(QColor::fromRgb(random.generate()));
        painter.drawEllipse(random.bounded(width), random.bounded(height), width / 8, height / 8);
    }
    painter.end();
    if (isNoisy) {
        constexpr int noise = 24;
        for (int y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < width; ++x) {
                const int shift = random.bounded(noise) - noise / 2;
                const QRgb c = line[x];
                line[x] = qRgb(qBound(0, qRed(c) + shift, 255), qBound(0, qGreen(c) + shift, 255),
                    qBound(0, qBlue(c) + shift, 255));
            }
        }
    }
    return image;
}

std::vector<BenchPicture> benchPictures()
{
    std::vector<BenchPicture> pictures;
    pictures.push_back({ "photo 4000x3000 jpeg", "jpg", TestImage::encoded(benchDrawing(4000, 3000, true), "jpeg") });
    pictures.push_back(
        { "screenshot 1920x1080 png", "png", TestImage::encoded(benchDrawing(1920, 1080, false), "png") });
    pictures.push_back({ "drawing 800x600 png with alpha", "png",
        TestImage::encoded(benchDrawing(800, 600, false, QImage::Format_ARGB32), "png") });
    pictures.push_back({ "scan 2480x3508 1-bit png", "png",
        TestImage::encoded(benchDrawing(2480, 3508, false).convertToFormat(QImage::Format_Mono), "png") });
    if (TestImage::canRead("ico"))
        pictures.push_back({ "icon 256x256 ico", "ico", TestImage::encoded(benchDrawing(256, 256, false), "ico") });
    if (TestImage::canRead("svg")) {
        QByteArray svg("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"800\" height=\"600\">");
        constexpr int rectangles = 500;
        for (int i = 0; i < rectangles; ++i)
            svg.append(QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"40\" height=\"30\" fill=\"#%3\"/>")
                           .arg(i % 20 * 40)
                           .arg(i / 20 * 24)
                           .arg(i * 2654435761u % 0xFFFFFF, 6, 16, QLatin1Char('0'))
                           .toLatin1());
        svg.append("</svg>");
        pictures.push_back({ "drawing 800x600 svg", "svg", svg });
    }
    return pictures;
}

// The road before: the picture decoded in the program's own process by the same reader, then encoded.
QByteArray benchInProcess(const BenchPicture& picture)
{
    const ImageProbe probe = ImageProbe::inspect(picture.bytes, picture.suffix);
    const QImage square = ThumbnailDecoder::square(
        ThumbnailDecoder::decode(probe.bytesOf(picture.bytes), probe.format, probe.decoding, probe.size));
    const QByteArray wanted = picture.suffix.toLatin1();
    const QByteArray format = QImageWriter::supportedImageFormats().contains(wanted)
        ? wanted
        : QByteArray(BookFormat::thumbnailFallbackFormat);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    square.save(&buffer, format.constData());
    return bytes;
}

void benchPrint(const char* what, const BenchRounds& rounds)
{
    std::printf("  %-34s in process %s ms   bounded %s ms   bounded / in process %.2f\n", what,
        qPrintable(rounds.first().text()), qPrintable(rounds.second().text()), rounds.ratio());
}

void benchOrdinary(int roundCount, BenchCheck* check, BenchAims* aims)
{
    const std::vector<BenchPicture> pictures = benchPictures();
    std::printf("Ordinary pictures, %d rounds after a warm-up:\n", roundCount);
    // All the pictures of a round, as a record's listing makes them, with the helper kept from the round before.
    std::vector<QByteArray> before(pictures.size());
    std::vector<QByteArray> after(pictures.size());
    BenchRounds listing(roundCount);
    listing.run(
        [&] {
            return BenchRounds::timeMs([&] {
                for (size_t i = 0; i < pictures.size(); ++i)
                    before[i] = benchInProcess(pictures[i]);
            });
        },
        [&] {
            return BenchRounds::timeMs([&] {
                ThumbnailMaker maker;
                for (size_t i = 0; i < pictures.size(); ++i)
                    after[i] = maker.make(pictures[i].bytes, pictures[i].suffix).bytes;
            });
        });
    benchPrint("all of them, helper kept (a listing)", listing);
    aims->atMost(QStringLiteral("a listing, bounded / in process"), listing.ratio(), benchListingAim);
    for (size_t i = 0; i < pictures.size(); ++i)
        check->sameText(QString::fromLatin1(pictures[i].name), QStringLiteral("in process"), before[i],
            QStringLiteral("bounded"), after[i]);
    // One picture with a helper started for it, as the first file added after five minutes without pictures.
    for (const BenchPicture& picture : pictures) {
        QByteArray inProcess;
        QByteArray bounded;
        BenchRounds single(roundCount);
        single.run([&] { return BenchRounds::timeMs([&] { inProcess = benchInProcess(picture); }); },
            [&] {
                ThumbnailMaker::endHelpers();
                return BenchRounds::timeMs(
                    [&] { bounded = ThumbnailMaker().make(picture.bytes, picture.suffix).bytes; });
            });
        benchPrint(picture.name, single);
        check->sameText(QString::fromLatin1(picture.name), QStringLiteral("in process"), inProcess,
            QStringLiteral("bounded, helper started"), bounded);
    }
    ThumbnailMaker::endHelpers();
}

qint64 benchCpuMsecs()
{
    constexpr qint64 msecsPerSecond = 1000;
    rusage used {};
    getrusage(RUSAGE_SELF, &used);
    return (qint64(used.ru_utime.tv_sec) + used.ru_stime.tv_sec) * msecsPerSecond
        + (qint64(used.ru_utime.tv_usec) + used.ru_stime.tv_usec) / msecsPerSecond;
}

void benchBombs(BenchAims* aims)
{
    struct Bomb
    {
        const char* name;
        QString suffix;
        QByteArray bytes;
    };
    const std::vector<Bomb> bombs {
        { "gzip'd SVG of 1.5 GB named .png", "png", TestImage::svgBomb(1536) },
        { "ICO of a 20000x20000 PNG", "ico", TestImage::icoOf(TestImage::filledPng(20000, 20000, 8, 2)) },
        { "GIF of 34 bytes, 16000x16000 screen", "gif", TestImage::gif(16000, 16000) },
        { "ICNS of a 20000x20000 PNG", "icns", TestImage::icnsOf(TestImage::filledPng(20000, 20000, 8, 2)) },
        { "grey PNG 10000x10000", "png", TestImage::filledPng(10000, 10000, 8, 0) },
        { "1-bit PNG 10000x10000", "png", TestImage::filledPng(10000, 10000, 1, 0) },
        { "progressive JPEG of 1000 scans", "jpg", TestImage::progressiveJpeg(3000, 3000, 1000) },
        { "progressive JPEG claiming 9000x9000", "jpg", TestImage::progressiveJpeg(64, 64, 10, QSize(9000, 9000)) },
    };
    std::printf("\nDecoder bombs, each in a child of its own (2 GiB of address space, %d s):\n", benchBombSeconds);
    std::printf("  %-38s %10s %9s   %10s %11s %9s  %s\n", "", "before MB", "CPU ms", "after MB", "helper MB", "wall ms",
        "thumbnail");
    for (const Bomb& bomb : bombs) {
        // The road before: the format from the content, the picture decoded as its reader reports it.
        const BoundedChild::Outcome before = BoundedChild::run(benchBombSpaceBytes, benchBombSeconds, [&]() -> QString {
            QByteArray bytes = bomb.bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer);
            reader.setDecideFormatFromContent(true);
            const QImage square = ThumbnailDecoder::square(reader.read());
            return QString::number(benchCpuMsecs());
        });
        QElapsedTimer wall;
        wall.start();
        const BoundedChild::Outcome after = BoundedChild::run(benchBombSpaceBytes, benchBombSeconds, [&]() -> QString {
            const Thumbnail thumbnail = ThumbnailMaker().make(bomb.bytes, bomb.suffix);
            ThumbnailMaker::endHelpers();
            return thumbnail.outcome == Thumbnail::Outcome::Made     ? QStringLiteral("made")
                : thumbnail.outcome == Thumbnail::Outcome::NoPicture ? QStringLiteral("empty picture")
                                                                     : QStringLiteral("not tried");
        });
        const qint64 afterMsecs = wall.elapsed();
        const QString beforeMB = before.isFinished ? QString::number(before.ownGrowthBytes / benchBytesPerMB, 'f', 0)
                                                   : QStringLiteral("ended");
        const QString beforeCpu = before.isFinished ? before.failure : before.ending;
        std::printf("  %-38s %10s %9s   %10.0f %11.0f %9lld  %s\n", bomb.name, qPrintable(beforeMB),
            qPrintable(beforeCpu), after.ownGrowthBytes / benchBytesPerMB, after.startedPeakBytes / benchBytesPerMB,
            afterMsecs, qPrintable(after.isFinished ? after.failure : after.ending));
        aims->check(after.ownGrowthBytes / benchBytesPerMB <= benchBombAimMB && afterMsecs <= benchBombAimMsecs,
            QStringLiteral("%1 within %2 MB and %3 ms")
                .arg(QLatin1String(bomb.name))
                .arg(benchBombAimMB)
                .arg(benchBombAimMsecs));
    }
}

} // namespace

int main(int argc, char** argv)
{
    qputenv(
        "QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    const int rounds = argc > 1 ? QByteArray(argv[1]).toInt() : benchDefaultRounds;
    BenchCheck check;
    BenchAims aims;
    benchOrdinary(rounds > 0 ? rounds : benchDefaultRounds, &check, &aims);
    benchBombs(&aims);
    return BenchAims::exitCode(check, aims);
}
