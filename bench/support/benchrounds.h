#pragma once
// Two sides of a benchmark run over rounds after warm-up rounds that are not kept. The side that goes first
// alternates from round to round, so that neither always finds the warmer caches or pays for what the other
// left behind. Each side returns the milliseconds of its own work, so that what it sets up or clears away
// around that work (a removed file, a fresh window) stays outside its time.
#include "benchspread.h"
#include <functional>
#include <vector>

class BenchRounds
{
public:
    using Side = std::function<double()>;

    explicit BenchRounds(int rounds, int warmUps = 1);

    // Runs the warm-ups and the rounds; the times of earlier runs are dropped.
    void run(const Side& first, const Side& second);

    // The milliseconds `work` takes.
    static double timeMs(const std::function<void()>& work);
    // The side that goes first in round `round`: 0 or 1.
    static int leadingSide(int round);

    // While a side runs: whether its run is a warm-up, whose figures the side should not keep either.
    bool isWarmUp() const { return currentRound < 0; }

    const std::vector<double>& firstMs() const { return firstTimes; }
    const std::vector<double>& secondMs() const { return secondTimes; }
    BenchSpread first() const { return BenchSpread::of(firstTimes); }
    BenchSpread second() const { return BenchSpread::of(secondTimes); }
    // The second side's median over the first's; 0 when the first took no measurable time.
    double ratio() const;

private:
    int rounds;
    int warmUps;
    int currentRound = 0;
    std::vector<double> firstTimes;
    std::vector<double> secondTimes;
};
