/*
 * Runs a BookExecutor on its own thread and feeds it through that thread's event queue, which is
 * what makes requests and jobs run one at a time and in order. hold creates the pair and waits for
 * the book; execute and runOnBook then queue work, and release tears both down. The executor
 * pointer is read and changed on the host's thread alone, so calls from elsewhere are first posted
 * there.
 */
#include "hostbookhold.h"
#include "bookexecutor.h"
#include "bookstore/bookfolder.h"
#include "bookstore/bookproperties.h"
#include "publishedevents.h"
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QThread>
#include <optional>
#include <utility>

namespace {
const QString backupNameFormat = QStringLiteral("%1_%2.kpr");
// Hyphens stand in for the colon of the time, which Windows does not allow in file names. Two
// names formed for a book within the same minute are equal.
const QString backupTimeFormat = QStringLiteral("yyyy-MM-dd_HH-mm");
} // namespace

HostBookHold::HostBookHold(const HostOptions& options, const QString& booksPath, AnswerReceiver* answers,
    PublishedEvents* events, Hooks hooks, QObject* parent)
    : QObject(parent), hooks(std::move(hooks)), options(options), booksPath(booksPath), answers(answers), events(events)
{ }

HostBookHold::~HostBookHold()
{
    release();
}

// Opens the file only as a probe: it closes again on return and locks nothing, so hold can still
// fail afterwards.
bool HostBookHold::openBookDatabase(const QString& bookName) const
{
    const QDir bookFolder(QDir(booksPath).filePath(bookName));
    if (!bookFolder.exists())
        return false;
    QFile file(bookFolder.filePath(BookFolder::databaseFile));
    return file.open(QIODevice::ReadOnly);
}

// Whatever the result, the executor stays in place until release, so isHeld tells that an executor
// exists, not that it got the book.
int HostBookHold::hold(const QString& bookName, QString* error)
{
    release();
    executorThread = new QThread(this);
    // Made without a parent, which moveToThread requires; release must therefore delete it.
    executor = new BookExecutor(answers, events);
    executor->moveToThread(executorThread);
    executorThread->start();
    BookExecutor* target = executor;
    const QString path = BookFolder::databasePath(QDir(booksPath).filePath(bookName));
    const int lockWaitMs = options.lockWaitMs;
    int held = BookExecutor::NotOpened;
    // The executor's thread shows nothing: the reason comes back here, to the host's monitor.
    QString reason;
    // The lambda writes to a local of this function by reference, which works only because the
    // call blocks until it has run. If the call cannot be made, held keeps NotOpened.
    QMetaObject::invokeMethod(
        executor,
        [target, bookName, path, lockWaitMs, &reason] { return target->holdBook(bookName, path, lockWaitMs, &reason); },
        Qt::BlockingQueuedConnection, &held);
    if (error)
        *error = reason;
    return held;
}

void HostBookHold::release()
{
    if (!executor)
        return;
    // Called directly and not queued, since a queued call would wait behind the very requests that
    // are to be given up.
    executor->stopExecuting();
    BookExecutor* target = executor;
    QMetaObject::invokeMethod(
        executor, [target] { target->releaseBook(); }, Qt::BlockingQueuedConnection);
    // The thread must have ended before the executor is deleted; otherwise it could still be
    // running one of the executor's events.
    executorThread->quit();
    executorThread->wait();
    delete executor;
    executor = nullptr;
    delete executorThread;
    executorThread = nullptr;
}

void HostBookHold::setBookName(const QString& bookName)
{
    if (!executor)
        return;
    BookExecutor* target = executor;
    QMetaObject::invokeMethod(
        executor, [target, bookName] { target->setBookName(bookName); }, Qt::QueuedConnection);
}

QString HostBookHold::autoBackup(const QString& bookName)
{
    hooks.trace(QStringLiteral("autoBackup"));
    const QSettings ini(BookProperties::settingsPath(booksPath, bookName), QSettings::IniFormat);
    // A missing setting reads as 0, so without an explicit entry no name is formed and no folder
    // made.
    if (ini.value(BookFolder::PropertyKey::AutoArchive, 0).toInt() == 0)
        return QString();
    // The backup folder lies beside the books folder, not in it: for books in "app/books" it is
    // made under "app".
    QDir programFolder(booksPath);
    programFolder.cdUp();
    const QString backupPath = programFolder.filePath(BookFolder::backupFolder);
    QDir().mkpath(backupPath);
    // What such a backup would hold is not settled; the name is formed and nothing is written.
    const QString path
        = QDir(backupPath).filePath(backupNameFormat.arg(bookName, options.now().toString(backupTimeFormat)));
    hooks.trace(QStringLiteral("backup name %1 formed, no backup written").arg(path));
    return path;
}

// True means only that the request was queued. After a false, requestEnded does not come for it,
// so the caller must settle the request itself.
bool HostBookHold::execute(int code, const QByteArray& content, const QString& clientKey, int clientPN)
{
    if (!executor || hooks.isStopped())
        return false;
    BookExecutor* target = executor;
    // The host hears of the end after the answer, which the executor hands over while it runs.
    QMetaObject::invokeMethod(
        executor,
        [this, target, code, content, clientKey, clientPN] {
            target->execute(code, content, clientKey, clientPN);
            // Passed back with the end of the request so that the host can free exactly what this
            // content took.
            const qint64 contentBytes = content.size();
            QMetaObject::invokeMethod(
                this, [this, clientKey, contentBytes] { hooks.requestEnded(clientKey, contentBytes); },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    return true;
}

// Posted even when the caller is on the host's thread, so taskEnded is not called from within this
// call.
void HostBookHold::runOnBook(const std::shared_ptr<HostBookTask::Job>& job)
{
    QMetaObject::invokeMethod(
        this, [this, job] { startBookTask(job); }, Qt::QueuedConnection);
}

void HostBookHold::startBookTask(const std::shared_ptr<HostBookTask::Job>& job)
{
    if (!executor || hooks.isStopped()) {
        // A refused job is reported as well, so that its caller does not wait for an end that
        // would not come; here the hook runs on the host's thread.
        hooks.taskEnded(job->number, false, 0);
        return;
    }
    // In the executor's queue, so that it runs between two requests; the host's thread need not wait for it.
    // The executor is stopped and ended before the hold goes, so the end is told by a living hold.
    BookExecutor* target = executor;
    QMetaObject::invokeMethod(
        executor,
        [this, target, job] {
            // An empty value means the operation did not run, and is told as false with 0; an
            // operation that ran and returned 0 is told as true with 0.
            const std::optional<int> value = target->runOnBook(*job);
            hooks.taskEnded(job->number, value.has_value(), value.value_or(0));
        },
        Qt::QueuedConnection);
}
