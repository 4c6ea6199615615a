#pragma once
// Header only.
#include <QDateTime>
#include <QElapsedTimer>

// A wall clock that runs `pace` times faster than the monotonic clock the program's timers count on, so that
// timers set to the same pace fire on its minutes and its midnights. Moving the wall clock alone parts the two as a
// sleep does (the monotonic clock stands while the wall clock moves on) or a clock set by hand.
class PacedClock
{
public:
    PacedClock(const QDateTime& start, int pace) : pace(pace), start(start) { running.start(); }

    QDateTime now() const { return start.addMSecs(running.elapsed() * pace + moved); }
    // The wall clock moves by `ms` (back when negative) and the monotonic clock does not.
    void moveWall(qint64 ms) { moved += ms; }
    // The wall clock reads `at` from now on, at the same pace.
    void setWall(const QDateTime& at) { moved += now().msecsTo(at); }

    const int pace;

private:
    const QDateTime start;
    QElapsedTimer running;
    qint64 moved = 0;
};
