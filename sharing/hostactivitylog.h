#pragma once
#include "bookstore/logger.h"
#include <QObject>
#include <QString>
#include <QVector>

class QThread;

// The activity log of a book host. Each row goes to disk at once, on a thread of the log's own, so that a burst
// of logins does not hold up the receipts; rows that come while the previous ones are written are gathered and
// written together. Lives on the host's thread.
class HostActivityLog : public QObject
{
    Q_OBJECT
public:
    // Rows waiting for the log's thread beyond this are dropped and counted: a flood never makes the stop wait
    // for its rows.
    static constexpr int maxPendingRows = 10000;

    // `clock` stamps the rows; empty: the current time.
    explicit HostActivityLog(const Logger::Clock& clock = {}, QObject* parent = nullptr);
    ~HostActivityLog() override;

    void open(const QString& bookName, const QString& path);
    // Rows added while the log is not open are not kept.
    void add(const Logger::Row& row);
    // The rows dropped since the last call.
    int takeDroppedRows();
    // Waits for the rows handed over and writes what has gathered in one last transaction, then closes the log
    // and ends its thread.
    void close();
    // The rows of the log between the two filters, by LogData.
    void load(int filterStart, int filterEnd);

signals:
    void LogData(QString data);

private:
    void writePendingRows();

    Logger* logger;
    QThread* thread;
    bool isOpen = false;
    QVector<Logger::Row> pendingRows;
    bool isBusy = false;
    int droppedRows = 0;
};
