#include "hostregistry.h"
#include "bookstore/bookfolder.h"
#include "bookstore/logger.h"
#include "dbmanager.h"
#include "storage/textlookup.h"
#include <QThread>
#include <QTimer>
#include <algorithm>

HostRegistry::HostRegistry(QObject* parent) : QObject(parent), startWorkTimer(new QTimer(this))
{
    startWorkTimer->setObjectName(QStringLiteral("startWorkTimer"));
    startWorkTimer->setInterval(startWorkMs);
    connect(startWorkTimer, &QTimer::timeout, this, &HostRegistry::startNextWork);
    monitorRecord::registerType();
    qRegisterMetaType<Enums::ThreadState>("Enums::ThreadState");
}

// Hosts outlive the registry: they end when they are stopped or when the program does.
HostRegistry::~HostRegistry() = default;

bool HostRegistry::isLogging() const
{
    return isLogOn && isLogOn();
}

DBManager* HostRegistry::host(const QString& name) const
{
    return servers.value(name).data();
}

bool HostRegistry::isServing(const QString& name) const
{
    return host(name) != nullptr;
}

bool HostRegistry::isLoading(const QString& name) const
{
    return !loadingHosts.value(name).isNull();
}

bool HostRegistry::snapshot(const QString& name, HostSnapshot* state) const
{
    DBManager* served = host(name);
    if (!served)
        return false;
    *state = served->snapshot();
    return true;
}

bool HostRegistry::readPublishedEvents(const QString& name, QString* text) const
{
    // A host holds its book locked: its events come from what the host publishes, never from the file. A host
    // still loading has published nothing yet.
    DBManager* served = host(name);
    return served && served->bookEvents().read(text);
}

void HostRegistry::start(const QString& name)
{
    // A second host for a book still loading would find it locked by the first and fail over it.
    if (isLoading(name)) {
        addMonitorLine(name, monitorRecord(TextLookup::tr(QStringLiteral("The book is still loading"))));
        return;
    }
    stopWhenLoaded.remove(name);
    addMonitorLine(name, monitorRecord(TextLookup::tr(QStringLiteral("Book started"))));
    const bookOwn book = readBook ? readBook(name) : bookOwn();
    hostBooks.insert(name, book);
    if (book.type != int(BookFolder::BookKind::Network))
        return;
    if (book.key.isEmpty()) {
        addMonitorLine(name, monitorRecord(TextLookup::tr(QStringLiteral("Key not set"))));
        return;
    }
    if (DBManager* served = host(name)) {
        if (served->snapshot().status == Enums::TS_AutoConnect)
            served->resetStatus(Enums::TS_Stopped);
        // Taken by the host when it handles the launch that follows.
        served->setBookProperties(book);
        QMetaObject::invokeMethod(served, [served] { served->launch(); });
        return;
    }
    auto* created = new DBManager(book, int(book.storage), hostPort, hostSearchInterval, isLogging(),
        hostOptions ? hostOptions() : HostOptions());
    auto* thread = new QThread;
    created->moveToThread(thread);
    connect(thread, &QThread::started, created, &DBManager::Load);
    connect(created, &DBManager::Finished, thread, &QThread::quit);
    connect(created, &DBManager::Finished, created, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connectHost(created);
    loadingHosts.insert(name, created);
    thread->start(QThread::InheritPriority);
    thread->setPriority(QThread::HighestPriority);
}

void HostRegistry::connectHost(DBManager* created)
{
    // Only a host the registry still holds is touched: a queued signal may outlive its sender.
    const QPointer<DBManager> guard(created);
    connect(created, &DBManager::StatusChanged, this, [this, guard] { hostStatusChanged(guard); });
    connect(created, &DBManager::DbLoadFinished, this, &HostRegistry::hostLoaded);
    connect(created, &DBManager::ClientEnter, this, &HostRegistry::ClientsChanged);
    connect(created, &DBManager::ClientExit, this, &HostRegistry::ClientsChanged);
    connect(created, &DBManager::AddMonitorRecord, this, &HostRegistry::addMonitorLine);
    // Queued from the executor's thread; a host still loading is told by its load instead.
    connect(created, &DBManager::EventsPublished, this, [this, guard] {
        for (auto it = servers.cbegin(); it != servers.cend(); ++it) {
            if (it.value() == guard && !guard.isNull()) {
                emit EventsPublished(it.key());
                return;
            }
        }
    });
}

void HostRegistry::hostLoaded(const QString& name, bool isLoaded)
{
    if (isLogging())
        Logger::writeTextLog(name, QStringLiteral("threadDbLoaded %1").arg(isLoaded ? 1 : 0));
    QPointer<DBManager> loaded = loadingHosts.take(name);
    if (!isLoaded || loaded.isNull()) {
        // The host ends by itself; its monitor lines say why.
        emit HostLoaded(name, false);
        return;
    }
    servers.insert(name, loaded);
    if (stopWhenLoaded.remove(name)) {
        stop(name);
        return;
    }
    startQueue << name;
    if (!startWorkTimer->isActive()) {
        startNextWork();
        startWorkTimer->start();
    }
    emit HostLoaded(name, true);
    emit EventsPublished(name);
}

void HostRegistry::startNextWork()
{
    if (startQueue.isEmpty())
        return;
    const QString name = startQueue.takeFirst();
    if (isLogging())
        Logger::writeTextLog(
            name, QStringLiteral("timerStartWorkTimeout %1/%2/%3").arg(startQueue.size()).arg(startedWorkCount).arg(0));
    ++startedWorkCount;
    if (DBManager* served = host(name))
        QMetaObject::invokeMethod(served, &DBManager::work);
}

void HostRegistry::hostStatusChanged(const QPointer<DBManager>& origin)
{
    if (origin.isNull() || std::find(servers.cbegin(), servers.cend(), origin) == servers.cend())
        return;
    const HostSnapshot state = origin->snapshot();
    if (state.status == Enums::TS_Stopped) {
        stop(state.bookName);
        return;
    }
    emit HostChanged(state.bookName);
}

void HostRegistry::stop(const QString& name)
{
    if (isLogging())
        Logger::writeTextLog(name, QStringLiteral("   mw::stopDatabase %1").arg(name));
    if (isLoading(name))
        stopWhenLoaded.insert(name);
    if (servers.contains(name)) {
        DBManager* served = host(name);
        servers.remove(name);
        startQueue.removeAll(name);
        // The host says goodbye to the relay, drops its clients and lets the book go before this returns.
        if (served)
            QMetaObject::invokeMethod(
                served, [served] { served->preparingToDie(); }, Qt::BlockingQueuedConnection);
    }
    addMonitorLine(name, monitorRecord(TextLookup::tr(QStringLiteral("Book stopped"))));
    emit HostStopped(name);
}

void HostRegistry::addMonitorLine(const QString& name, const monitorRecord& line)
{
    monitorLines[name].append(line);
    emit MonitorLineAdded(name);
}
