/*
 * Times two pieces of work in alternating order and compares their medians. Each run discards the
 * times of the one before.
 */
#include "benchrounds.h"
#include <QElapsedTimer>

namespace {
constexpr double roundsNsPerMs = 1e6;
} // namespace

BenchRounds::BenchRounds(int rounds, int warmUps) : rounds(rounds), warmUps(warmUps) { }

void BenchRounds::run(const Side& first, const Side& second)
{
    firstTimes.clear();
    secondTimes.clear();
    // Warm-up rounds have negative numbers: one warm-up and three rounds run as -1, 0, 1, 2, and
    // only those from 0 on are kept.
    for (int round = -warmUps; round < rounds; ++round) {
        currentRound = round;
        const bool isKept = round >= 0;
        const auto runFirst = [&] {
            const double ms = first();
            if (isKept)
                firstTimes.push_back(ms);
        };
        const auto runSecond = [&] {
            const double ms = second();
            if (isKept)
                secondTimes.push_back(ms);
        };
        if (leadingSide(round) == 0) {
            runFirst();
            runSecond();
        } else {
            runSecond();
            runFirst();
        }
    }
    currentRound = 0;
}

double BenchRounds::timeMs(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / roundsNsPerMs;
}

int BenchRounds::leadingSide(int round)
{
    // A negative odd round leaves -1, not 1, so the test is against 0.
    return round % 2 == 0 ? 0 : 1;
}

double BenchRounds::ratio() const
{
    const double base = first().median;
    // Above 1 the second side is slower; 0 means there was no base to divide by.
    return base > 0 ? second().median / base : 0;
}
