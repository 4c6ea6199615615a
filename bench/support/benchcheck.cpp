#include "benchcheck.h"
#include <cstdio>

bool BenchCheck::expect(bool isSame, const QString& what, const QString& detail)
{
    if (isSame)
        return true;
    ++failures;
    const QString line = detail.isEmpty() ? what : what + QStringLiteral(": ") + detail;
    std::printf("results differ: %s\n", qPrintable(line));
    std::fflush(stdout);
    return false;
}

int BenchCheck::exitCode() const
{
    if (failures == 0)
        return 0;
    std::printf("results differ in %d check(s): the figures above do not compare equal work\n", failures);
    return 1;
}
