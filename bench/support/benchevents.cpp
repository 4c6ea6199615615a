/*
 * Keeps handling events until the time is up, even when none are waiting.
 */
#include "benchevents.h"
#include <QCoreApplication>
#include <QElapsedTimer>

namespace BenchEvents {

void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
}

} // namespace BenchEvents
