#pragma once
// Whether both sides of a benchmark came to the same result. A ratio of two different pieces of work means
// nothing, so a difference is said ("results differ", with what differs) and fails the run.
#include <QByteArray>
#include <QString>
#include <QStringList>

// What main returns when a benchmark cannot run here at all (a folder that does not exist, too little disk), having
// said why: neither results that differ nor a missed aim.
constexpr int benchNotRunExit = 3;

class BenchCheck
{
public:
    // True when `isSame`; otherwise prints the difference and marks the run failed.
    bool expect(bool isSame, const QString& what, const QString& detail = QString());
    // The same for two values that print with QString::number or as text.
    template<class T> bool equal(const QString& what, const T& first, const T& second)
    {
        return expect(first == second, what, QStringLiteral("%1 against %2").arg(first).arg(second));
    }
    // The same for two lists of rows, named by the sides that produced them: a difference says how many rows
    // each holds and the first row where they part.
    bool sameRows(const QString& what, const QString& firstName, const QStringList& first, const QString& secondName,
        const QStringList& second);
    // The same for two texts: a difference says their lengths and shows each from a little before the first
    // byte where they part.
    bool sameText(const QString& what, const QString& firstName, const QByteArray& first, const QString& secondName,
        const QByteArray& second);

    bool hasFailed() const { return failures > 0; }
    // What main returns: 0 when every result agreed, 1 otherwise (saying how many did not).
    int exitCode() const;

private:
    int failures = 0;
};

// The aims a run prints, each said as met or missed; one missed fails the run, with an exit code of its own.
class BenchAims
{
public:
    static constexpr int missedExit = 2;

    bool check(bool isMet, const QString& what);
    // A ratio (or any figure) against the most it may be.
    bool atMost(const QString& what, double value, double limit);
    // How many decimals tell a figure from its bound: `least` where that does, more (up to six) where the figure
    // lies so near the bound that it would print as the bound itself, on either side of it.
    static int decimalsApart(double value, double bound, int least = 2);
    // The figure and its bound with those decimals, the one as the other: "2.803, at most 2.800".
    static QString againstBound(double value, double bound, int least = 2);
    // What main returns once every result agreed: 0 when every aim was met, missedExit otherwise (saying how
    // many were not).
    int exitCode() const;
    // The results' exit code first: figures of different work say nothing about an aim.
    static int exitCode(const BenchCheck& check, const BenchAims& aims)
    {
        return check.hasFailed() ? check.exitCode() : aims.exitCode();
    }

private:
    int missed = 0;
};
