/*
 * Compares the results of two sides and figures with their limits, prints what it finds and counts
 * the failures for the exit code. The comparisons of BenchCheck return early on equal input and
 * otherwise end in expect, which does the counting. BenchAims does the same through check, but
 * prints the aims that are met as well. Nothing here stops the run; the caller learns the outcome
 * from the return values and exitCode.
 */
#include "benchcheck.h"
#include <cstdio>

namespace {
// How much of two texts a difference shows: a little before the first byte where they part, more after it.
constexpr int checkContextBefore = 40;
// Counted from the start of the excerpt, so with 40 bytes of context 120 remain from the differing
// byte on.
constexpr int checkExcerptLength = 160;
// Beyond this a figure and its bound that still print alike are equal as far as any timing goes.
constexpr int checkMostDecimals = 6;

// Where two lists or texts first part: the size of the shorter where one begins the other.
template<class Sequence> int checkFirstDifference(const Sequence& first, const Sequence& second)
{
    // "abc" and "abd" give 2; a list of one row and a longer one with the same start give 1, which
    // is past the end of the shorter.
    int at = 0;
    while (at < first.size() && at < second.size() && first.at(at) == second.at(at))
        ++at;
    return at;
}
} // namespace

bool BenchCheck::expect(bool isSame, const QString& what, const QString& detail)
{
    if (isSame)
        return true;
    ++failures;
    const QString line = detail.isEmpty() ? what : what + QStringLiteral(": ") + detail;
    std::printf("results differ: %s\n", qPrintable(line));
    // Flushed at once, so the line is not lost if the run breaks off later.
    std::fflush(stdout);
    return false;
}

bool BenchCheck::sameRows(const QString& what, const QString& firstName, const QStringList& first,
    const QString& secondName, const QStringList& second)
{
    if (first == second)
        return true;
    const int row = checkFirstDifference(first, second);
    const QString none = QStringLiteral("none");
    // The row is shown counted from 1, and a side that has already ended shows "none". Both row
    // texts go into one arg call, so a "%7" inside the first is not taken for a placeholder.
    return expect(false, what,
        QStringLiteral("%1 %2 rows, %3 %4; first difference at row %5: %1 \"%6\", %3 \"%7\"")
            .arg(firstName)
            .arg(first.size())
            .arg(secondName)
            .arg(second.size())
            .arg(row + 1)
            .arg(first.value(row, none), second.value(row, none)));
}

bool BenchCheck::sameText(const QString& what, const QString& firstName, const QByteArray& first,
    const QString& secondName, const QByteArray& second)
{
    if (first == second)
        return true;
    const int at = checkFirstDifference(first, second);
    // Parting at byte 100 starts both excerpts at 60, parting at byte 10 at 0. The cut is made in
    // bytes and may split a UTF-8 character at either edge.
    const int from = qMax(0, at - checkContextBefore);
    return expect(false, what,
        QStringLiteral("%1 %2 bytes, %3 %4; they part at byte %5: %1 \"...%6\", %3 \"...%7\"")
            .arg(firstName)
            .arg(first.size())
            .arg(secondName)
            .arg(second.size())
            .arg(at)
            .arg(QString::fromUtf8(first.mid(from, checkExcerptLength)),
                QString::fromUtf8(second.mid(from, checkExcerptLength))));
}

bool BenchAims::check(bool isMet, const QString& what)
{
    std::printf("aim %s: %s\n", isMet ? "met" : "missed", qPrintable(what));
    std::fflush(stdout);
    if (!isMet)
        ++missed;
    return isMet;
}

bool BenchAims::atMost(const QString& what, double value, double limit)
{
    // The unrounded values decide, and a figure equal to its limit meets the aim.
    return check(value <= limit, what + QLatin1Char(' ') + againstBound(value, limit));
}

int BenchAims::decimalsApart(double value, double bound, int least)
{
    int decimals = least;
    // 2.803 against 2.8 prints as 2.80 twice, so a third decimal is added and 2.803 stands against
    // 2.800. Equal values keep the least number of decimals, as no further digit could tell them
    // apart.
    while (decimals < checkMostDecimals && value != bound
        && QString::number(value, 'f', decimals) == QString::number(bound, 'f', decimals))
        ++decimals;
    return decimals;
}

QString BenchAims::againstBound(double value, double bound, int least)
{
    const int decimals = decimalsApart(value, bound, least);
    return QStringLiteral("%1, at most %2").arg(value, 0, 'f', decimals).arg(bound, 0, 'f', decimals);
}

int BenchAims::exitCode() const
{
    if (missed == 0)
        return 0;
    std::printf("%d aim(s) missed\n", missed);
    return missedExit;
}

int BenchCheck::exitCode() const
{
    if (failures == 0)
        return 0;
    std::printf("results differ in %d check(s): the figures above do not compare equal work\n", failures);
    return 1;
}
