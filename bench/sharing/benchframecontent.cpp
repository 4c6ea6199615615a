// Reading frame contents: the time to inflate a large answer (a tree of 100,000 records, as one code-4 answer
// carries it) with the frame reader's bounded inflate against qUncompress, and the memory each sets aside for a
// content of a few bytes that declares 200 MiB. Prints the times, their ratio and the memory kept.
//
//   benchFrameContent [rounds]   (default 20)
#include "sharing/frame/packet32.h"
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtEndian>
#include <cstdio>

namespace {
constexpr int defaultRounds = 20;
constexpr int treeRecords = 100000;
constexpr quint32 liarDeclaredSize = 200u * 1024u * 1024u;
constexpr int sizePrefix = 4;
constexpr double bytesPerKiB = 1024.0;
// What the reader believes a stream may inflate to per byte when it sets aside its first buffer.
constexpr int inflateRatio = 1032;

QByteArray treeAnswer()
{
    QByteArray tree = "{\"type\":4,\"tree\":\"";
    for (int i = 1; i <= treeRecords; ++i)
        tree += QByteArray::number(i) + ':' + QByteArray::number(i) + ':' + QByteArray::number(i / 10) + ":Record "
            + QByteArray::number(i) + ":0:0||:";
    return tree + "\"}";
}

template<class Inflate> double averageMs(int rounds, const Inflate& inflate)
{
    QElapsedTimer clock;
    clock.start();
    qint64 bytes = 0;
    for (int i = 0; i < rounds; ++i)
        bytes += inflate().size();
    // Keeps the work from being optimised away.
    if (bytes < 0)
        std::printf("%lld\n", bytes);
    return double(clock.nsecsElapsed()) / 1e6 / rounds;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : defaultRounds;

    const QByteArray answer = treeAnswer();
    const QByteArray compressed = packet32::compressContent(answer);
    bool isTooLarge = false;
    if (packet32::uncompressContent(compressed, packet32::defaultMaxContentSize, &isTooLarge) != answer
        || qUncompress(compressed) != answer) {
        std::printf("the answer did not inflate back\n");
        return 1;
    }
    const double qtMs = averageMs(rounds, [&] { return qUncompress(compressed); });
    const double boundedMs = averageMs(rounds, [&] {
        bool tooLarge = false;
        return packet32::uncompressContent(compressed, packet32::defaultMaxContentSize, &tooLarge);
    });
    std::printf("tree answer of %d records: %.1f MiB inflated from %.1f KiB\n", treeRecords,
        answer.size() / bytesPerKiB / bytesPerKiB, compressed.size() / bytesPerKiB);
    std::printf("  qUncompress      %8.2f ms\n", qtMs);
    std::printf("  bounded inflate  %8.2f ms\n", boundedMs);
    std::printf("  ratio bounded / qUncompress: %.2f\n", boundedMs / qtMs);

    QByteArray liar = qCompress(QByteArray("abc"), 9);
    qToBigEndian(liarDeclaredSize, liar.data());
    const QByteArray byQt = qUncompress(liar);
    const QByteArray bounded = packet32::uncompressContent(liar, packet32::defaultMaxContentSize, &isTooLarge);
    std::printf("content of %d bytes declaring %u MiB (inflates to \"%s\"):\n", int(liar.size() - sizePrefix),
        liarDeclaredSize / 1024u / 1024u, bounded.constData());
    std::printf("  qUncompress keeps      %10d bytes\n", byQt.capacity());
    std::printf("  bounded inflate keeps  %10d bytes (at most %d while inflating)\n", bounded.capacity(),
        int(liar.size() - sizePrefix) * inflateRatio + 1);
    return byQt == bounded ? 0 : 1;
}
