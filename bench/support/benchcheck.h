#pragma once
// Whether both sides of a benchmark came to the same result. A ratio of two different pieces of work means
// nothing, so a difference is said ("results differ", with what differs) and fails the run.
#include <QString>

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

    bool hasFailed() const { return failures > 0; }
    // What main returns: 0 when every result agreed, 1 otherwise (saying how many did not).
    int exitCode() const;

private:
    int failures = 0;
};
