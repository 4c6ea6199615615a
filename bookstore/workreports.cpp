#include "workreports.h"
#include "rowreader.h"
#include "storage/codecvfs.h"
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
    , reportingThread(std::this_thread::get_id())
    , report(std::move(report))
{
    if (!engine)
        return;
    sqlite3_progress_handler(engine, workReportSteps, &WorkReports::reportWork, this);
    outerFileReport = CodecVfs::setFileWorkReport([this] { this->report(); });
}

WorkReports::~WorkReports()
{
    if (!engine)
        return;
    CodecVfs::setFileWorkReport(std::move(outerFileReport));
    // A connection closed meanwhile took its handler with it.
    if (RowReader::engineOf(*database) == engine)
        sqlite3_progress_handler(engine, 0, nullptr, nullptr);
}

int WorkReports::reportWork(void* reports)
{
    WorkReports* self = static_cast<WorkReports*>(reports);
    if (std::this_thread::get_id() == self->reportingThread)
        self->report();
    return 0;
}
