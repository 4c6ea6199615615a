#pragma once
// A book host for the host benchmarks, started the way the catalogue starts one (on a thread of its own at the
// highest priority, "work" once loaded) and stopped with the catalogue's blocking call. Header only; a benchmark
// that includes it links the sharing library.
#include "bookstore/bookfolder.h"
#include "sharing/dbmanager.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace BenchHostRun {

class Host
{
public:
    static constexpr int startWaitMs = 10000;

    // Starts a host of the network book `name` (in the program folder's books) with that key; false when it
    // did not begin to listen.
    bool start(const QString& name, const QString& key, const HostOptions& options)
    {
        bookOwn book;
        book.name = name;
        book.type = int(BookFolder::BookKind::Network);
        book.key = key;
        host = new DBManager(book, 1, 0, 5, false, options);
        thread = new QThread;
        host->moveToThread(thread);
        QObject::connect(thread, &QThread::started, host, &DBManager::Load);
        QObject::connect(host, &DBManager::Finished, thread, &QThread::quit);
        QObject::connect(host, &DBManager::Finished, host, &QObject::deleteLater);
        QObject::connect(host, &DBManager::DbLoadFinished, host, [this](QString, bool loaded) {
            if (loaded)
                QMetaObject::invokeMethod(host, [target = host] { target->work(); });
        });
        thread->start();
        thread->setPriority(QThread::HighestPriority);
        QElapsedTimer wait;
        wait.start();
        while (host->snapshot().lanPort == 0 && wait.elapsed() < startWaitMs && !thread->isFinished())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        port = host->snapshot().lanPort;
        return port != 0;
    }

    // The catalogue's stop; the milliseconds it blocked.
    qint64 stop()
    {
        if (!thread)
            return 0;
        QElapsedTimer clock;
        clock.start();
        if (!thread->isFinished())
            QMetaObject::invokeMethod(host, "preparingToDie", Qt::BlockingQueuedConnection);
        const qint64 stopMs = clock.elapsed();
        // The thread's quit() is queued to this thread, as the catalogue connects it.
        while (!thread->isFinished())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        delete thread;
        thread = nullptr;
        host = nullptr;
        QCoreApplication::processEvents();
        return stopMs;
    }

    DBManager* host = nullptr;
    QThread* thread = nullptr;
    quint16 port = 0;
};

} // namespace BenchHostRun
