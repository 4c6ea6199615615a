#pragma once
#include <QtGlobal>
#include <functional>

// The pause before trying again after a failure: the first pause, doubled after every further failure up to a
// bound, each drawn at random from the upper half of its length, so that hosts refused together do not all come
// back together. A success starts it afresh.
class RetryPause
{
public:
    // A number from 0 to `bound` - 1; empty: the system's random numbers.
    using Random = std::function<quint32(quint32 bound)>;

    RetryPause(int firstMs, int maxMs, Random random = {});

    // The pause after this failure, in milliseconds; the next one is twice as long, up to the bound.
    int next();
    void reset() { failures = 0; }
    // Failures since the last success.
    int failureCount() const { return failures; }

private:
    int firstMs;
    int maxMs;
    Random random;
    int failures = 0;
};
