// What one guess of a book's key costs whoever holds its name and relay proof (every relay a client asks does): a
// derivation of the proof at the program's cost, against the SHA-256 digest of name and key that the proof was
// before. Both are warmed up, then timed in rounds that alternate which goes first; prints the milliseconds per
// guess (medians with their ranges), the guesses a second on one core and their ratio. Fails (exit 2) when a
// derivation takes less than 50 ms, or when a proof is not the same at every derivation (exit 1).
//
//   benchBookProof [rounds]   (default 10)
#include "bench/support/benchcheck.h"
#include "bench/support/benchrounds.h"
#include "sharing/frame/bookproof.h"
#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QString>
#include <cstdio>

namespace {
constexpr int defaultRounds = 10;
constexpr int warmUpRounds = 1;
// Old digests are too quick to time one by one.
constexpr int digestsPerRound = 100000;
constexpr double leastMsPerGuess = 50.0;
constexpr double msPerSecond = 1000.0;
const QString bookName = QStringLiteral("Family archive");
const QString bookKey = QStringLiteral("correct horse");

QByteArray oldDigest(const QString& name, const QString& key)
{
    return QCryptographicHash::hash(
        QByteArrayLiteral("Pelvanor relay proof\n") + name.toUtf8() + '\n' + key.toUtf8(), QCryptographicHash::Sha256)
        .toHex();
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int roundCount = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : defaultRounds;

    BenchCheck check;
    const QByteArray expected = BookProof::of(bookName, bookKey);
    check.equal(QStringLiteral("proof length"), expected.size(), BookProof::textLength);
    QByteArray lastDigest;
    BenchRounds rounds(roundCount, warmUpRounds);
    rounds.run(
        [&] {
            return BenchRounds::timeMs([&] {
                for (int i = 0; i < digestsPerRound; ++i)
                    lastDigest = oldDigest(bookName, bookKey + QString::number(i % 10));
            }) / digestsPerRound;
        },
        [&] {
            QByteArray proof;
            const double ms = BenchRounds::timeMs([&] { proof = BookProof::of(bookName, bookKey); });
            check.expect(proof == expected, QStringLiteral("the proof"), QStringLiteral("differs between derivations"));
            return ms;
        });
    check.equal(QStringLiteral("digest length"), lastDigest.size(), BookProof::textLength);

    const BookProof::Cost cost = BookProof::cost();
    std::printf("one guess of a book's key, medians over %d rounds, (range)\n", roundCount);
    std::printf("  SHA-256 digest (before)          %s ms   %.0f guesses a second\n",
        qPrintable(rounds.first().text(5)), msPerSecond / rounds.first().median);
    std::printf("  scrypt n=%llu r=%u p=%u (%llu MiB)  %s ms   %.1f guesses a second\n",
        static_cast<unsigned long long>(cost.n), cost.r, cost.p,
        static_cast<unsigned long long>(128 * cost.n * cost.r / (1024 * 1024)), qPrintable(rounds.second().text()),
        msPerSecond / rounds.second().median);
    std::printf("  ratio proof / digest: %.0f\n", rounds.ratio());

    BenchAims aims;
    aims.check(rounds.second().low >= leastMsPerGuess,
        QStringLiteral("every derivation takes at least %1 ms (the quickest took %2 ms)")
            .arg(leastMsPerGuess)
            .arg(rounds.second().low, 0, 'f', 1));
    return BenchAims::exitCode(check, aims);
}
