// Reading frame contents: the time to inflate a large answer (a tree of 100,000 records, as one code-4 answer
// carries it) with the frame reader's bounded inflate against qUncompress, and the memory each sets aside for a
// content of a few bytes that declares 200 MiB. Both inflates are warmed up, then timed in rounds that alternate
// which goes first; prints their medians with their ranges, the ratio of the medians and the memory kept. Both
// must give back the answer, and the same bytes of the lying content ("results differ" and a failed run
// otherwise).
//
//   benchFrameContent [rounds]   (default 20)
#include "bench/support/benchcheck.h"
#include "bench/support/benchrounds.h"
#include "sharing/frame/packet32.h"
#include <QByteArray>
#include <QCoreApplication>
#include <QtEndian>
#include <cstdio>

namespace {
constexpr int defaultRounds = 20;
constexpr int warmUpRounds = 2;
constexpr int treeRecords = 100000;
constexpr quint32 liarDeclaredSize = 200u * 1024u * 1024u;
constexpr int sizePrefix = 4;
constexpr double bytesPerKiB = 1024.0;
// What the reader believes a stream may inflate to per byte when it sets aside its first buffer.
constexpr int inflateRatio = 1032;
// The bounded inflate costs about what qUncompress does: at most this ratio of the medians.
constexpr double timeAim = 1.2;
// What it keeps of a lying content: a few KiB, never the declared size.
constexpr int keptAimBytes = 64 * 1024;

QByteArray treeAnswer()
{
    QByteArray tree = "{\"type\":4,\"tree\":\"";
    for (int i = 1; i <= treeRecords; ++i)
        tree += QByteArray::number(i) + ':' + QByteArray::number(i) + ':' + QByteArray::number(i / 10) + ":Record "
            + QByteArray::number(i) + ":0:0||:";
    return tree + "\"}";
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int roundCount = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : defaultRounds;

    const QByteArray answer = treeAnswer();
    const QByteArray compressed = packet32::compressContent(answer);
    BenchCheck check;
    QByteArray byQtAnswer;
    QByteArray boundedAnswer;
    BenchRounds rounds(roundCount, warmUpRounds);
    // The last result is let go outside the timer: each side's time is its inflate alone.
    rounds.run(
        [&] {
            byQtAnswer = QByteArray();
            return BenchRounds::timeMs([&] { byQtAnswer = qUncompress(compressed); });
        },
        [&] {
            boundedAnswer = QByteArray();
            return BenchRounds::timeMs([&] {
                bool tooLarge = false;
                boundedAnswer = packet32::uncompressContent(compressed, packet32::defaultMaxContentSize, &tooLarge);
            });
        });
    check.expect(byQtAnswer == answer, QStringLiteral("qUncompress"), QStringLiteral("did not give the answer back"));
    check.expect(
        boundedAnswer == answer, QStringLiteral("bounded inflate"), QStringLiteral("did not give the answer back"));
    std::printf("tree answer of %d records: %.1f MiB inflated from %.1f KiB; medians over %d rounds, (range)\n",
        treeRecords, answer.size() / bytesPerKiB / bytesPerKiB, compressed.size() / bytesPerKiB, roundCount);
    std::printf("  qUncompress      %s ms\n", qPrintable(rounds.first().text()));
    std::printf("  bounded inflate  %s ms\n", qPrintable(rounds.second().text()));
    std::printf("  ratio bounded / qUncompress: %.2f\n", rounds.ratio());

    QByteArray liar = qCompress(QByteArray("abc"), 9);
    qToBigEndian(liarDeclaredSize, liar.data());
    const QByteArray byQt = qUncompress(liar);
    bool isTooLarge = false;
    const QByteArray bounded = packet32::uncompressContent(liar, packet32::defaultMaxContentSize, &isTooLarge);
    std::printf("content of %d bytes declaring %u MiB (inflates to \"%s\"):\n", int(liar.size() - sizePrefix),
        liarDeclaredSize / 1024u / 1024u, bounded.constData());
    std::printf("  qUncompress keeps      %10d bytes\n", byQt.capacity());
    std::printf("  bounded inflate keeps  %10d bytes (at most %d while inflating)\n", bounded.capacity(),
        int(liar.size() - sizePrefix) * inflateRatio + 1);
    check.expect(byQt == bounded, QStringLiteral("the lying content"),
        QStringLiteral("qUncompress gave \"%1\", the bounded inflate \"%2\"")
            .arg(QString::fromUtf8(byQt), QString::fromUtf8(bounded)));
    BenchAims aims;
    aims.atMost(QStringLiteral("bounded inflate / qUncompress"), rounds.ratio(), timeAim);
    aims.check(bounded.capacity() <= keptAimBytes,
        QStringLiteral("the bounded inflate keeps %1 bytes of the lying content, at most %2")
            .arg(bounded.capacity())
            .arg(keptAimBytes));
    return BenchAims::exitCode(check, aims);
}
