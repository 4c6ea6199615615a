#include "workreports.h"
#include "rowreader.h"
#include <QSqlDatabase>
#include <sqlite3.h>

namespace {
// Well under a millisecond of the engine's work: the report's own pace, not the engine's, decides how often
// the window goes on.
constexpr int workReportSteps = 2000;
} // namespace

WorkReports::WorkReports(const QSqlDatabase* database, std::function<void()> report)
    : database(report ? database : nullptr)
    , engine(this->database ? RowReader::engineOf(*this->database) : nullptr)
    , report(std::move(report))
{
    if (engine)
        sqlite3_progress_handler(engine, workReportSteps, &WorkReports::reportWork, this);
}

WorkReports::~WorkReports()
{
    // A connection closed meanwhile took its handler with it.
    if (engine && RowReader::engineOf(*database) == engine)
        sqlite3_progress_handler(engine, 0, nullptr, nullptr);
}

int WorkReports::reportWork(void* reports)
{
    static_cast<WorkReports*>(reports)->report();
    return 0;
}
