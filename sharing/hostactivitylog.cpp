/*
 * Gathers the host's log rows and passes them in batches to a Logger living on a second thread.
 * The first row goes off alone and sets isBusy; rows added meanwhile collect in pendingRows until
 * that thread reports back, then go together. The buffer and both flags are touched on the host's
 * thread alone, so they need no lock.
 */
#include "hostactivitylog.h"
#include <QThread>
#include <utility>

HostActivityLog::HostActivityLog(const Logger::Clock& clock, QObject* parent)
    : QObject(parent), logger(new Logger), thread(new QThread(this))
{
    connect(logger, &Logger::LogData, this, &HostActivityLog::LogData);
    if (clock)
        logger->setClock(clock);
    logger->moveToThread(thread);
}

HostActivityLog::~HostActivityLog()
{
    close();
    // The logger has no parent, because an object with one cannot be moved to another thread. It
    // is deleted here only after close() has ended the thread it lives on.
    delete logger;
}

void HostActivityLog::open(const QString& bookName, const QString& path)
{
    thread->start();
    Logger* target = logger;
    QMetaObject::invokeMethod(
        logger, [target, bookName, path] { target->open(bookName, path); }, Qt::QueuedConnection);
    isOpen = true;
}

void HostActivityLog::add(const Logger::Row& row)
{
    if (!isOpen)
        return;
    // Counts the rows still gathering, not the batch already handed over: with 10000 gathered, the
    // next row is dropped and droppedRows grows by one.
    if (pendingRows.size() >= maxPendingRows) {
        ++droppedRows;
        return;
    }
    pendingRows << row;
    if (!isBusy)
        writePendingRows();
}

int HostActivityLog::takeDroppedRows()
{
    return std::exchange(droppedRows, 0);
}

void HostActivityLog::writePendingRows()
{
    isBusy = true;
    Logger* target = logger;
    const QVector<Logger::Row> rows = std::exchange(pendingRows, {});
    QMetaObject::invokeMethod(
        logger,
        [this, target, rows] {
            target->addSessions(rows);
            // With this object as the context, the report runs on the host's thread, and Qt
            // discards it if the log has been destroyed meanwhile.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    isBusy = false;
                    if (isOpen && !pendingRows.isEmpty())
                        writePendingRows();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void HostActivityLog::close()
{
    if (!isOpen)
        return;
    isOpen = false;
    // What has gathered goes in one last transaction: the stop never waits for rows one by one.
    Logger* target = logger;
    const QVector<Logger::Row> rows = std::exchange(pendingRows, {});
    // Queued behind a batch still being written, so rows keep their order. Called from the
    // logger's own thread, this blocking call would deadlock.
    QMetaObject::invokeMethod(
        logger,
        [target, rows] {
            target->addSessions(rows);
            target->close();
        },
        Qt::BlockingQueuedConnection);
    thread->quit();
    thread->wait();
}

void HostActivityLog::load(int filterStart, int filterEnd)
{
    Logger* target = logger;
    QMetaObject::invokeMethod(logger, [target, filterStart, filterEnd] { target->loadLog(filterStart, filterEnd); });
}
