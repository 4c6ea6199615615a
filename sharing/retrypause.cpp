#include "retrypause.h"
#include <QRandomGenerator>

namespace {
// The pause doubles at most this many times before the bound is certain to be reached.
constexpr int pauseLargestShift = 30;
} // namespace

RetryPause::RetryPause(int firstMs, int maxMs, Random random)
    : firstMs(qMax(1, firstMs)), maxMs(qMax(this->firstMs, maxMs)), random(std::move(random))
{ }

int RetryPause::next()
{
    const int shift = qMin(failures, pauseLargestShift);
    ++failures;
    const qint64 length = qMin<qint64>(qint64(firstMs) << shift, maxMs);
    const qint64 least = length / 2;
    const auto span = quint32(length - least + 1);
    const quint32 drawn = random ? random(span) : QRandomGenerator::global()->bounded(span);
    return int(least + qint64(qMin(drawn, span - 1)));
}
