#pragma once
#include "bookstore/bookproperties.h"
#include "hostoptions.h"
#include "hostsnapshot.h"
#include "monitorrecord.h"
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <functional>

class DBManager;
class QTimer;

// The hosts of the network books this process serves, by book name, on threads of their own. It starts and
// stops them, hands out the start of their work one at a time, keeps every line of their monitors and answers
// whether a book is served here, with no display: the catalogue shows what it holds and tells it what to do.
class HostRegistry : public QObject
{
    Q_OBJECT
public:
    explicit HostRegistry(QObject* parent = nullptr);
    ~HostRegistry() override;

    // Starts a host for the book with the properties `readBook` gives, or relaunches the one that serves it.
    void start(const QString& name);
    // Stops the book's host; one still loading is stopped as soon as it has loaded.
    void stop(const QString& name);
    // The work of a load that ended: the host joins the served ones and waits its turn to work.
    void hostLoaded(const QString& name, bool isLoaded);
    // Tells the first loaded host in the queue to work.
    void startNextWork();
    void addMonitorLine(const QString& name, const monitorRecord& line);

    // The loaded host of a book, or null.
    DBManager* host(const QString& name) const;
    // Whether a loaded host of this process serves the book.
    bool isServing(const QString& name) const;
    bool isLoading(const QString& name) const;
    // Whether a host of this process holds the book's database, loaded or still loading.
    bool holds(const QString& name) const { return isServing(name) || isLoading(name); }
    // A loaded host's state and client tables; false when the book has none.
    bool snapshot(const QString& name, HostSnapshot* state) const;
    // The events the book's loaded host publishes; false when none has published them.
    bool readPublishedEvents(const QString& name, QString* text) const;

    // The properties a book's host is launched with, read afresh at each start.
    std::function<bookOwn(const QString& name)> readBook;
    // Writes what the hosts do into the books' text logs.
    std::function<bool()> isLogOn;
    // The options every new host gets; tests shorten its timings. Empty: the defaults.
    std::function<HostOptions()> hostOptions;

    // The properties each host was last started or relaunched with.
    QHash<QString, bookOwn> hostBooks;
    // The hosts that have loaded their books, by book name; a host that ends by itself leaves a null entry.
    QHash<QString, QPointer<DBManager>> servers;
    // Hosts still loading their books: a second start of the same book waits for the first load.
    QHash<QString, QPointer<DBManager>> loadingHosts;
    // Books stopped while their hosts were loading: the host is stopped as soon as it has loaded.
    QSet<QString> stopWhenLoaded;
    // Loaded hosts not yet told to work, first in first out; one is told per tick of the timer.
    QStringList startQueue;
    QTimer* startWorkTimer = nullptr;
    int startedWorkCount = 0;
    // Every line of every book's monitor, in arrival order, for the life of the registry.
    QHash<QString, QList<monitorRecord>> monitorLines;

    // Loaded hosts begin serving this far apart, so that their listeners and relay searches do not start at once.
    static constexpr int startWorkMs = 999;
    // What a host is built with besides its book: any free port, seconds between relay searches.
    static constexpr quint16 hostPort = 0;
    static constexpr quint8 hostSearchInterval = 5;

signals:
    // A host of that book loaded (or failed to), stopped, or changed its state.
    void HostLoaded(QString name, bool isLoaded);
    void HostStopped(QString name);
    void HostChanged(QString name);
    void ClientsChanged(QString name);
    void MonitorLineAdded(QString name);
    // A loaded host published its book's events anew, or loaded with them (readPublishedEvents).
    void EventsPublished(QString name);

private:
    void connectHost(DBManager* host);
    void hostStatusChanged(const QPointer<DBManager>& host);
    bool isLogging() const;
};
