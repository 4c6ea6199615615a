/*
 * Sorts its own copy of the measurements, then reads median and range off by position.
 */
#include "benchspread.h"
#include <algorithm>

BenchSpread BenchSpread::of(std::vector<double> values)
{
    BenchSpread spread;
    if (values.empty())
        return spread;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    // Four values give middle 2, so indexes 1 and 2 are averaged.
    spread.median = values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    spread.low = values.front();
    spread.high = values.back();
    spread.count = static_cast<int>(values.size());
    return spread;
}

QString BenchSpread::text(int decimals) const
{
    // Each arg fills the lowest-numbered marker left, so this order must stay.
    return QStringLiteral("%1 (%2-%3)")
        .arg(median, 0, 'f', decimals)
        .arg(low, 0, 'f', decimals)
        .arg(high, 0, 'f', decimals);
}
