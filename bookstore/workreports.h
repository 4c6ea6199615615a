#pragma once
#include <functional>
#include <thread>

class QSqlDatabase;
struct sqlite3;

// For as long as it lives, the statements run on one connection call `report` every few thousand engine steps,
// however long one of them takes, and so do the file reads and writes of this thread's connections (a compaction
// copies its result back, and a commit writes its pages, with no step between): work on the window's thread lets
// the window go on from there. The report must not use that connection. Only the thread that made it reports: a step
// the connection runs aside (EngineAside) leaves the window to the turns of its caller.
class WorkReports
{
public:
    WorkReports(const QSqlDatabase* database, std::function<void()> report);
    ~WorkReports();
    WorkReports(const WorkReports&) = delete;
    WorkReports& operator=(const WorkReports&) = delete;

private:
    static int reportWork(void* reports);

    const QSqlDatabase* database;
    sqlite3* engine;
    const std::thread::id reportingThread;
    std::function<void()> report;
    std::function<void()> outerFileReport;
};
