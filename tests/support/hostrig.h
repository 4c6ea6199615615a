#pragma once
// A book host started the way the catalogue starts one: on a thread of its own, Load() when the thread starts,
// Finished() ending the thread and deleting host and thread. Its signals are recorded on the test's thread.
// Header only; a test that includes it links the sharing library.
#include "bookstore/bookfolder.h"
#include "bookstore/logger.h"
#include "sharing/dbmanager.h"
#include "tests/support/sanitizerbounds.h"
#include "tests/support/testbook.h"
#include <QPointer>
#include <QSemaphore>
#include <QSettings>
#include <QThread>
#include <QtTest>
#include <memory>

class HostRig
{
public:
    static constexpr int waitMs = SanitizerBounds::waitMs(10000);

    HostRig(const bookOwn& book, const HostOptions& options, bool debug = false)
        : host(new DBManager(book, int(book.storage), 0, 5, debug, options)), thread(new QThread)
    {
        host->moveToThread(thread);
        QObject::connect(thread, &QThread::started, host, &DBManager::Load);
        QObject::connect(host, &DBManager::Finished, thread, &QThread::quit);
        QObject::connect(host, &DBManager::Finished, host, &QObject::deleteLater);
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        QObject::connect(
            host, &DBManager::DbLoadFinished, &context, [this](QString, bool isLoaded) { loads << isLoaded; });
        QObject::connect(host, &DBManager::AddMonitorRecord, &context, [this](QString, monitorRecord line) {
            monitor << line.event;
            monitorInfo << line.info;
        });
        QObject::connect(host, &DBManager::ClientEnter, &context, [this](QString) { ++enters; });
        QObject::connect(host, &DBManager::ClientExit, &context, [this](QString) { ++exits; });
        QObject::connect(host, &DBManager::StatusChanged, &context, [this] { ++statusChanges; });
        QObject::connect(host, &DBManager::Finished, &context, [this] { isFinished = true; });
    }

    ~HostRig() { QVERIFY(stop()); }

    // Starts the thread and waits for the end of the load; whether the book loaded.
    bool load()
    {
        isStarted = true;
        thread->start();
        if (!QTest::qWaitFor([this] { return !loads.isEmpty(); }, waitMs))
            return false;
        return loads.first();
    }

    // Loads, has the host work and waits until it listens; its port, or 0.
    quint16 serve()
    {
        if (!load())
            return 0;
        QMetaObject::invokeMethod(host, [target = host] { target->work(); });
        if (!QTest::qWaitFor([this] { return host->snapshot().lanPort != 0; }, waitMs))
            return 0;
        return host->snapshot().lanPort;
    }

    HostSnapshot snapshot() const { return host->snapshot(); }

    // Runs `work` on the host's thread and waits for it.
    template<typename Work> bool onHost(Work work)
    {
        return QMetaObject::invokeMethod(host, std::move(work), Qt::BlockingQueuedConnection);
    }
    // The same for a private slot, which only its name reaches.
    template<typename... Args> bool call(const char* slot, Args... args)
    {
        return QMetaObject::invokeMethod(host, slot, Qt::BlockingQueuedConnection, args...);
    }

    // The catalogue's stop: blocking; true once host and thread are gone.
    bool stop()
    {
        if (!isStarted) {
            delete host;
            delete thread;
            isStarted = true;
            return true;
        }
        // A host whose book did not load ends by itself and must not be called.
        const bool hasFailed = !loads.isEmpty() && !loads.first();
        if (thread && !isFinished && !hasFailed)
            QMetaObject::invokeMethod(host, "preparingToDie", Qt::BlockingQueuedConnection);
        return QTest::qWaitFor([this] { return thread.isNull(); }, waitMs);
    }

    // Both the host and its thread have ended by themselves.
    bool hasEnded()
    {
        return QTest::qWaitFor([this] { return isFinished && thread.isNull(); }, waitMs);
    }

    DBManager* host;
    QPointer<QThread> thread;
    QObject context;
    QList<bool> loads;
    QStringList monitor;
    // The additional text of each line, in the same order.
    QStringList monitorInfo;
    int enters = 0;
    int exits = 0;
    int statusChanges = 0;
    bool isFinished = false;
    bool isStarted = false;
};

// An operation that holds a host's executor, as a long request of a client would, until it is let go (at the
// latest when this goes, or after HostRig::waitMs).
class ExecutorHold
{
public:
    explicit ExecutorHold(DBManager* host) : state(std::make_shared<State>())
    {
        host->runOnBook(std::make_shared<HostBookTask::Job>(
            0,
            [state = state](QSqlDatabase) {
                state->isRunning.release();
                return int(state->mayEnd.tryAcquire(1, HostRig::waitMs));
            },
            false));
    }
    ~ExecutorHold() { letGo(); }
    // Whether the executor has begun it.
    bool isHolding() { return state->isRunning.tryAcquire(1, HostRig::waitMs); }
    void letGo()
    {
        if (!isLetGo)
            state->mayEnd.release();
        isLetGo = true;
    }

private:
    struct State
    {
        QSemaphore isRunning;
        QSemaphore mayEnd;
    };
    std::shared_ptr<State> state;
    bool isLetGo = false;
};

// The books of a host's tests, in the program folder that PELVANOR_PROGRAM_DIR names.
namespace HostBook {

inline constexpr char key[] = "s3cret";

inline QString folder(const QString& programDir, const QString& name)
{
    return QDir(programDir).filePath(BookFolder::booksFolder + QLatin1Char('/') + name);
}

// Points the program folder, the trace logs and the book driver of a host's test at `programDir`.
inline void useProgramFolder(const QString& programDir)
{
    qputenv("PELVANOR_PROGRAM_DIR", programDir.toUtf8());
    Logger::setTraceFolder(programDir);
    TestBook::registerDriver();
    qRegisterMetaType<Enums::ThreadState>("Enums::ThreadState");
}

// A network book with `records` top-level records ("Record 1", ...); false when it could not be made.
inline bool make(const QString& programDir, const QString& name, int records = 3, int autoArchive = 0)
{
    const QString bookFolder = folder(programDir, name);
    QDir().mkpath(bookFolder);
    const QString connection = QStringLiteral("hostbook-maker");
    bool isMade = false;
    {
        QSqlDatabase db = TestBook::create(BookFolder::databasePath(bookFolder), connection);
        isMade = db.isValid();
        for (int i = 1; isMade && i <= records; ++i)
            isMade = TestBook::addRecord(db, 0, i, QStringLiteral("Record %1").arg(i)) > 0;
    }
    TestBook::drop(connection);
    QSettings ini(BookFolder::settingsPath(bookFolder), QSettings::IniFormat);
    ini.setValue(BookFolder::PropertyKey::Type, int(BookFolder::BookKind::Network));
    ini.setValue(BookFolder::PropertyKey::AutoArchive, autoArchive);
    return isMade;
}

// The book made afresh: whatever an earlier case left of it goes first.
inline bool remake(const QString& programDir, const QString& name)
{
    QDir(folder(programDir, name)).removeRecursively();
    return make(programDir, name);
}

inline bookOwn properties(const QString& name)
{
    bookOwn book;
    book.name = name;
    book.type = int(BookFolder::BookKind::Network);
    book.key = QString::fromLatin1(key);
    book.inactivity = 1;
    return book;
}

// Short timings on 127.0.0.1.
inline HostOptions fastOptions()
{
    HostOptions options;
    options.pauseMs = 50;
    options.lockWaitMs = 100;
    options.listenAddress = QHostAddress::LocalHost;
    return options;
}

// The same for a host registered with our relay at `relayPort` on 127.0.0.1, with the search, beat and relay loss
// times given.
inline HostOptions relayedOptions(quint16 relayPort, int searchMs, int heartbeatMs, int relayLossMs)
{
    HostOptions options = fastOptions();
    options.relays = RelayRoute(QStringList { QStringLiteral("127.0.0.1") }, {}, relayPort);
    options.searchMs = searchMs;
    options.heartbeatMs = heartbeatMs;
    options.relayLossMs = relayLossMs;
    return options;
}

// The first column of a statement on a book file through a connection of its own that waits only briefly for
// a lock; "<error: ...>" when the file is held.
inline QStringList read(const QString& path, const QString& statement)
{
    const QString connection = QStringLiteral("hostbook-reader");
    QStringList values;
    {
        QSqlDatabase db = TestBook::connection(path, connection);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=50"));
        values = db.open() ? TestBook::column(db, statement) : QStringList { QStringLiteral("<error: open>") };
    }
    TestBook::drop(connection);
    return values;
}

// The rows of a book's activity log as "action|device|user|address".
inline QStringList activity(const QString& programDir, const QString& name)
{
    return read(QDir(folder(programDir, name)).filePath(BookFolder::activityLogFile),
        QStringLiteral("SELECT action || '|' || COALESCE(device, '') || '|' || COALESCE(user, '') || '|' || "
                       "COALESCE(address, '') FROM log ORDER BY f0"));
}

} // namespace HostBook
