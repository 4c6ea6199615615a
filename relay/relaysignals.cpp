/*
 * Turns process signals into Qt signals through a pipe. The handler, which may interrupt other
 * code at any point, writes one byte per signal; a socket notifier on the read end wakes the event
 * loop, and readArrived empties the pipe and emits a signal for each byte. The static write end is
 * what links the plain function to the object.
 */
#include "relaysignals.h"
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
const int signalsWatched[] = { SIGTERM, SIGINT, SIGHUP };
std::atomic<int> signalsWriteEnd { -1 };

void signalsHandler(int number)
{
    // write may change errno under the interrupted code, so the old value is put back.
    const int savedError = errno;
    const char byte = char(number);
    // A full pipe drops the byte: the same signal is already on its way.
    if (::write(signalsWriteEnd.load(), &byte, 1) < 0) { }
    errno = savedError;
}

QString signalsName(int number)
{
    switch (number) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    }
    return QStringLiteral("signal %1").arg(number);
}
} // namespace

RelaySignals::RelaySignals(QObject* parent) : QObject(parent)
{
    // Both ends are non-blocking: the handler does not hang on a full pipe, nor the read loop on
    // an empty one.
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    signalsWriteEnd = pipeEnds[1];
    struct sigaction action
    {
    };
    action.sa_handler = signalsHandler;
    sigemptyset(&action.sa_mask);
    // The relay's own system calls go on where a signal cut them short.
    action.sa_flags = SA_RESTART;
    for (int number : signalsWatched)
        sigaction(number, &action, nullptr);
    notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &RelaySignals::readArrived);
}

RelaySignals::~RelaySignals()
{
    if (pipeEnds[0] < 0)
        return;
    // Default actions return before the pipe closes, so a late signal does not write to a closed
    // descriptor.
    for (int number : signalsWatched)
        std::signal(number, SIG_DFL);
    signalsWriteEnd = -1;
    delete notifier;
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

void RelaySignals::readArrived()
{
    char numbers[16];
    for (;;) {
        const ssize_t got = ::read(pipeEnds[0], numbers, sizeof numbers);
        if (got <= 0)
            return;
        for (ssize_t i = 0; i < got; ++i) {
            const int number = numbers[i];
            if (number == SIGHUP)
                emit logReopenAsked(signalsName(number));
            else
                emit stopAsked(signalsName(number));
        }
    }
}
