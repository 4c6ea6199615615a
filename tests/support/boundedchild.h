#pragma once
// Runs a risky part of a test (a decoder bomb, say) in a forked child whose address space and time are bounded,
// so that a regression fails the test instead of taking the memory of a machine that others share, and says
// what the child and the processes it started held at most.
#include "tests/support/peakmemory.h"
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QThreadPool>
#include <csignal>
#include <functional>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace BoundedChild {

struct Outcome
{
    // False when the child was killed (by a signal, or for its time) or died without saying how it went.
    bool isFinished = false;
    // What the work said went wrong; empty when it all went as it should.
    QString failure;
    // How much the child's own resident peak grew during the work, and the resident peak of the processes it
    // started and waited for, in bytes.
    qint64 ownGrowthBytes = 0;
    qint64 startedPeakBytes = 0;
    // How the child ended when it did not finish: "signal 9", "timed out".
    QString ending;
};

// A field of /proc/self/statm (0 the address space, 1 the resident size) in bytes; -1 where it cannot be read.
inline qint64 statmBytes(int field)
{
    constexpr qint64 pageBytes = 4096;
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    return statm.readAll().split(' ').value(field).toLongLong() * pageBytes;
}

// Runs `work` in a child that may map `extraBytes` more than this process has now and is killed after `seconds`.
// `work` answers what went wrong, or nothing.
inline Outcome run(qint64 extraBytes, int seconds, const std::function<QString()>& work)
{
    constexpr qint64 msecsPerSecond = 1000;
    constexpr qint64 bytesPerKiB = 1024;
    // Qt's worker threads do not live on in a child; with none left idle, the child starts its own.
    QThreadPool::globalInstance()->waitForDone();
    int channel[2];
    Outcome outcome;
    if (pipe(channel) != 0) {
        outcome.ending = QStringLiteral("no pipe");
        return outcome;
    }
    const qint64 limit = statmBytes(0) + extraBytes;
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        rlimit space { rlim_t(limit), rlim_t(limit) };
        setrlimit(RLIMIT_AS, &space);
        PeakMemory::reset();
        const qint64 before = statmBytes(1);
        const QString failure = work();
        rusage started {};
        getrusage(RUSAGE_CHILDREN, &started);
        const QByteArray report = QByteArray::number(PeakMemory::residentBytes() - before) + '\n'
            + QByteArray::number(qint64(started.ru_maxrss) * bytesPerKiB) + '\n' + failure.toUtf8();
        const ssize_t written = write(channel[1], report.constData(), size_t(report.size()));
        _exit(written == report.size() ? 0 : 1);
    }
    close(channel[1]);
    QByteArray report;
    QElapsedTimer wall;
    wall.start();
    bool isOpen = true;
    while (isOpen && wall.elapsed() < seconds * msecsPerSecond) {
        pollfd reading { channel[0], POLLIN, 0 };
        if (poll(&reading, 1, int(seconds * msecsPerSecond - wall.elapsed())) <= 0)
            continue;
        char piece[4096];
        const ssize_t got = read(channel[0], piece, sizeof piece);
        if (got > 0)
            report.append(piece, int(got));
        else
            isOpen = false;
    }
    close(channel[0]);
    if (isOpen) {
        kill(child, SIGKILL);
        outcome.ending = QStringLiteral("timed out after %1 s").arg(seconds);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status) && outcome.ending.isEmpty())
        outcome.ending = QStringLiteral("signal %1").arg(WTERMSIG(status));
    const QList<QByteArray> lines = report.split('\n');
    outcome.isFinished = WIFEXITED(status) && WEXITSTATUS(status) == 0 && lines.size() >= 2;
    if (outcome.isFinished) {
        outcome.ownGrowthBytes = lines.at(0).toLongLong();
        outcome.startedPeakBytes = lines.at(1).toLongLong();
        outcome.failure = QString::fromUtf8(report.mid(lines.at(0).size() + lines.at(1).size() + 2));
    } else if (outcome.ending.isEmpty()) {
        outcome.ending = QStringLiteral("exit code %1").arg(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    return outcome;
}

// What went wrong in a child that had to do its work within `budget` bytes, itself and the processes it started
// each; empty when nothing did.
inline QString problemOf(const Outcome& outcome, qint64 ownBudget)
{
    constexpr double bytesPerMB = 1024.0 * 1024.0;
    const qint64 budget = ownBudget * PeakMemory::sanitizerFactor;
    if (!outcome.isFinished)
        return QStringLiteral("the child ended: ") + outcome.ending;
    if (!outcome.failure.isEmpty())
        return outcome.failure;
    if (outcome.ownGrowthBytes > budget)
        return QStringLiteral("the child grew by %1 MB").arg(outcome.ownGrowthBytes / bytesPerMB);
    if (outcome.startedPeakBytes > budget)
        return QStringLiteral("a process it started held %1 MB").arg(outcome.startedPeakBytes / bytesPerMB);
    return QString();
}

} // namespace BoundedChild
