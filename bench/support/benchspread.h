#pragma once
// The middle of repeated measurements and their range: a median says what a run typically costs, the range how
// far one run strays from it, so that two figures whose ranges overlap are not read as a difference.
#include <QString>
#include <vector>

struct BenchSpread
{
    double median = 0;
    double low = 0;
    double high = 0;
    int count = 0;

    // All zero for no values; the mean of the two middle values for an even count.
    static BenchSpread of(std::vector<double> values);
    // "12.34 (11.90-13.05)", with `decimals` places.
    QString text(int decimals = 2) const;
};
