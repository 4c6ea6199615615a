#include "hostbookcopy.h"
#include "dbmanager.h"
#include "hostbooktask.h"

BookArchive::Result HostBookCopy::take(DBManager* host, const QString& copyPath)
{
    // An archive waits for its copy as long as the host serves: a request that runs long only delays it.
    const HostBookTask::Result copied = HostBookTask::run(
        host, [copyPath](QSqlDatabase book) { return int(BookArchive::copyHeldDatabase(book, copyPath)); }, false);
    return copied.outcome == HostBookTask::Outcome::Done ? BookArchive::Result(copied.value)
                                                         : BookArchive::Result::HostStopped;
}
