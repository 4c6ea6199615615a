#include "dboptimizer.h"
#include "attachedfiles.h"
#include "bookdb.h"
#include "bookfolder.h"
#include "bookshell.h"
#include "engineaside.h"
#include "storage/textlookup.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <functional>

namespace {
constexpr int optimizerCacheKiB = 64 * 1024;
// How long the pause before the purge sleeps between two goes of the window.
constexpr qint64 optimizerPauseStepMs = 10;
} // namespace

const QString DBOptimizer::connectionName = QStringLiteral("db_opt");

DBOptimizer::DBOptimizer(QObject* parent) : QObject(parent), purgePauseMs(bookDb::purgePauseMs) { }

DBOptimizer::~DBOptimizer() = default;

bool DBOptimizer::optimize(const QString& bookName, bool removeHidden, const QString& password)
{
    lastError.clear();
    BookShell* shell = BookShell::instance();
    const QString folder = bookName.isEmpty() ? QString() : shell->bookDir(bookName, false);
    // A book whose folder is gone has nothing to clean; a relative path would reach the working directory.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        lastError = TextLookup::tr(QStringLiteral("File not found"));
        return false;
    }
    const QString path = QDir(folder).filePath(BookFolder::databaseFile);
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            lastError = file.exists()
                ? TextLookup::tr(QStringLiteral("Cannot open file %1")).arg(QFileInfo(path).fileName())
                : TextLookup::tr(QStringLiteral("File not found"));
            return false;
        }
    }
    if (QSqlDatabase::contains(connectionName)) {
        QSqlDatabase::database(connectionName, false).close();
        QSqlDatabase::removeDatabase(connectionName);
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), connectionName);
    db.setDatabaseName(path);
    if (!password.isEmpty())
        db.setPassword(password);
    if (!db.open()) {
        lastError = db.lastError().text();
        if (lastError.isEmpty())
            lastError = TextLookup::tr(QStringLiteral("Cannot open file %1")).arg(QFileInfo(path).fileName());
        return false;
    }

    // The purge of a big book's hidden branches changes more pages than the engine's usual cache holds, and every
    // page it lets go mid-way is written twice.
    QSqlQuery(db).exec(QStringLiteral("PRAGMA cache_size = -%1").arg(optimizerCacheKiB));
    shell->showProgress();
    const std::function<void()> goOn = [shell] { shell->stillWorking(); };
    if (removeHidden) {
        shell->setProgressText(TextLookup::tr(QStringLiteral("Removing hidden records")));
        // The pause before the purge is spent with the overlay going on, not frozen at its first faint step.
        QElapsedTimer paused;
        paused.start();
        while (paused.elapsed() < purgePauseMs) {
            goOn();
            // Read after the window's go, which may itself outlast the pause.
            const qint64 left = purgePauseMs - paused.elapsed();
            if (left <= 0)
                break;
            QThread::msleep(static_cast<unsigned long>(qMin(optimizerPauseStepMs, left)));
        }
    }
    // The purge and the removal of orphaned files run aside while the window goes on: in a big book the engine
    // spends stretches of them where it reports nothing (a commit's syncs among them). They use this connection
    // through its queries there, which is sound while nothing here touches it: the book driver keeps nothing
    // bound to the thread that made it (no timers, notifications or objects of that thread; its engine handle
    // serves one thread at a time), and the thumbnail connection of the files folder is made, used and removed
    // there.
    QString error;
    EngineAside::run(
        [&] {
            if (removeHidden)
                error = bookDb::purgeDeleted(db, 0);
            // The attached files of the records purged now, and those earlier versions left of deleted records:
            // only once their records' deletion is committed.
            if (error.isEmpty())
                AttachedFiles::removeOrphans(db, QDir(folder).filePath(BookFolder::filesFolder), &error);
            return 0;
        },
        goOn);
    if (error.isEmpty()) {
        const QString compressing = TextLookup::tr(QStringLiteral("Compress database"));
        shell->setProgressText(compressing);
        // A compaction that fails leaves the book as it was, but the user must not hear it succeeded.
        error = bookDb::vacuum(db, goOn, [shell, &compressing](int percent) {
            shell->setProgressText(QStringLiteral("%1 %2%").arg(compressing, QString::number(percent)));
        });
    }
    db.close();
    shell->hideProgress();
    lastError = error;
    return error.isEmpty();
}
