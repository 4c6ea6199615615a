#pragma once
// Our relay on a thread of its own (in the relay program's loop) on 127.0.0.1, port 0, with short timings and a clock
// the test sets, so that blocking scripted peers (framepeer.h) and book hosts can talk to it from other threads. Its
// log is kept. Header only; a test that includes it links relayserver.
#include "relay/relaydispatcher.h"
#include "relay/relayserver.h"
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <atomic>
#include <limits>
#include <memory>

class RelayRig
{
public:
    // The relay's idea of the time, in milliseconds; moved on by the test.
    std::shared_ptr<std::atomic<qint64>> clock = std::make_shared<std::atomic<qint64>>(0);

    // What tests run the relay with: loopback, any free ports, frequent checks, a clock of the test.
    RelayOptions quickOptions() const
    {
        // The test moves the clock and checks the deadlines itself (advance).
        constexpr int quickSweepMs = 60000;
        RelayOptions options;
        options.listenAddress = QHostAddress::LocalHost;
        options.port = 0;
        options.sweepMs = quickSweepMs;
        options.isVerbose = true;
        // The clock stands still and the tests' hosts may give their keys in clear as often as they like: the
        // budget of derivations is a case of its own.
        options.maxProofDerivationsPerSecond = std::numeric_limits<int>::max();
        const auto time = clock;
        options.clock = [time] { return time->load(); };
        return options;
    }

    // The relay's thread runs the loop the relay program runs.
    RelayRig()
    {
        thread.setEventDispatcher(new RelayDispatcher);
        thread.start();
    }
    ~RelayRig() { stop(); }

    // Creates and starts the relay on its thread; false when it cannot listen.
    bool start(const RelayOptions& options)
    {
        bool isListening = false;
        onRelay([&] {
            relay = new RelayServer(options);
            relay->log().setSink([this](const QString& line) {
                QMutexLocker lock(&linesGuard);
                lines << line;
            });
            QString error;
            isListening = relay->start(&error);
            listenPort = relay->port();
        });
        return isListening;
    }
    bool start() { return start(quickOptions()); }

    void stop()
    {
        if (!thread.isRunning())
            return;
        onRelay([this] {
            delete relay;
            relay = nullptr;
        });
        thread.quit();
        thread.wait();
    }

    quint16 port() const { return listenPort; }

    RelayServer::Counts counts()
    {
        RelayServer::Counts counts;
        onRelay([&] { counts = relay->counts(); });
        return counts;
    }

    QStringList log()
    {
        QMutexLocker lock(&linesGuard);
        return lines;
    }

    // Moves the relay's clock on and lets it check its deadlines.
    void advance(qint64 ms)
    {
        clock->fetch_add(ms);
        onRelay([this] { relay->sweep(); });
    }

    // Runs `work` on the relay's thread and waits for it.
    template<typename Work> void onRelay(Work work)
    {
        QMetaObject::invokeMethod(&anchor, work, Qt::BlockingQueuedConnection);
    }

private:
    struct Anchor : QObject
    {
        explicit Anchor(QThread* thread) { moveToThread(thread); }
    };

    QThread thread;
    Anchor anchor { &thread };
    RelayServer* relay = nullptr;
    quint16 listenPort = 0;
    QMutex linesGuard;
    QStringList lines;
};
