/*
 * Runs the host of one book: it loads the book, listens for local clients, works with a relay for
 * remote ones and hands requests to the book's executor. Helper objects do the detailed work and
 * call back through hooks built here, while this class sets the order in which they start and
 * stop. Load() must have taken hold of the book before work() opens a port, and preparingToDie()
 * takes everything down. A request goes through processRequest() to the book's hold, and its
 * answer returns through the deliver hook, which picks the local socket or the relay. Callers see
 * the state as snapshots, renewed by publish().
 */
#include "dbmanager.h"
#include "bookexecutor.h"
#include "bookstore/bookfolder.h"
#include "bookstore/bookshell.h"
#include "client.h"
#include "hostactivitylog.h"
#include "hostrelay.h"
#include "logintext.h"
#include "midclient.h"
#include "server.h"
#include "sharing/frame/request.h"
#include "storage/textlookup.h"
#include <QDataStream>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace {
// Shared by the hosts of the process and atomic, so two hosts taking a number at once still get
// different ones.
std::atomic<int> hostNumbers { 0 };
constexpr int hostMsPerSecond = 1000;
constexpr int hostSecondsPerMinute = 60;
const QString hostTimeOfDayFormat = QStringLiteral("HH:mm:ss");
// A client that leaves this much unsent has had its answers' buffers freed in many pieces.
constexpr qint64 hostLargeUnsentBytes = 1024 * 1024;

QString hostProgramSettingsPath()
{
    return QDir(BookShell::instance()->programDir()).filePath(BookFolder::programSettingsFile);
}

// Widened before multiplying: as an int the product would overflow past 2,147,483 seconds, just
// under 25 days.
qint64 hostSecondsAsMs(int seconds)
{
    return qint64(seconds) * hostMsPerSecond;
}
} // namespace

DBManager::DBManager(bookOwn book, int storage, quint16 port, quint8 interval, bool debug)
    : DBManager(book, storage, port, interval, debug, HostOptions::fromProgramSettings(hostProgramSettingsPath()))
{ }

// The hooks capture this object before the body has created the answers and the book's hold, so a
// helper has to store them and not call them while it is being constructed.
DBManager::DBManager(bookOwn book, int storage, quint16 port, quint8 interval, bool debug, HostOptions options)
    : QObject(nullptr)
    , tracePrefix(QStringLiteral("#%1").arg(++hostNumbers))
    , bookName(book.name)
    , debug(debug)
    , logger(new HostActivityLog(options.clock, this))
    , book(book)
    , inactivitySeconds(int(book.inactivity) * hostSecondsPerMinute)
    , options(options)
    , logins(new HostLogins(options, loginHooks(), this))
    , contents(new HostContents(options, contentHooks(), this))
    , local(new LocalClients(options, logins, contents, this, localHooks(), this))
    , mid(new RelayClients(options, logins, contents, relayHooks(), this))
{
    booksPath = QDir(BookShell::instance()->programDir()).absoluteFilePath(BookFolder::booksFolder);
    QDir().mkpath(booksPath);
    // Made in the body because it needs booksPath; the book's hold follows because it takes the
    // answers in turn.
    answers = new HostAnswers(options, debug, booksPath, answerHooks(), this);
    // The catalogue reads the new events at once: its reminders follow what the book's users change.
    shared.events().published = [this] { emit EventsPublished(); };
    bookHold = new HostBookHold(options, booksPath, answers, &shared.events(), bookHoldHooks(), this);
    connect(logger, &HostActivityLog::LogData, this, &DBManager::logDataReady);
    // Qt can queue a signal's arguments to another thread only when their types are registered.
    packet32::registerType();
    monitorRecord::registerType();
    qRegisterMetaType<Enums::ThreadState>("Enums::ThreadState");
    qRegisterMetaType<Enums::RCode>("Enums::RCode");
    uptime.start();
    // A search interval set in the options wins; otherwise the interval in seconds is used, so 5
    // becomes 5000 ms.
    createRelay(storage, port, options.searchMs > 0 ? options.searchMs : int(interval) * hostMsPerSecond);
    publish();
}

DBManager::~DBManager()
{
    // Inflating stops before the book is released, and the log closes last so that it can take
    // rows until then.
    contents->stop();
    releaseDB();
    logger->close();
}

// Just leaves the new properties in the shared state. The host's own fields change later,
// together, in applyPendingProperties().
void DBManager::setBookProperties(bookOwn newBook)
{
    shared.handOver(newBook);
}

// Bypasses setStatus(), so this method adds no monitor line and emits no StatusChanged().
void DBManager::resetStatus(Enums::ThreadState newStatus)
{
    shared.setStatus(&status, newStatus, true);
}

HostSnapshot DBManager::snapshot() const
{
    return shared.snapshot();
}

void DBManager::runOnBook(std::shared_ptr<HostBookTask::Job> job)
{
    bookHold->runOnBook(job);
}

// Gathers the client rows as values and hands the snapshot over whole, so a reader holds no
// pointer to a client that may be deleted meanwhile.
void DBManager::publish()
{
    HostSnapshot next;
    next.bookName = bookName;
    next.status = status;
    next.dbLoaded = dbLoaded;
    next.lanPort = lanPort;
    for (const Client* client : qAsConst(lanClients))
        next.lanClients << client->info();
    for (const MidClient* client : midClients())
        next.midClients << client->info();
    shared.publish(std::move(next));
}

void DBManager::applyPendingProperties()
{
    const std::optional<bookOwn> handedOver = shared.takeHandedOver();
    if (!handedOver)
        return;
    // The idle check reads inactivitySeconds and not the book's minutes, so the two are renewed
    // together: 10 minutes become 600. A fresh number in the trace prefix is taken before the
    // relay is given it.
    book = *handedOver;
    inactivitySeconds = int(book.inactivity) * hostSecondsPerMinute;
    bookName = book.name;
    tracePrefix = QStringLiteral("#%1").arg(++hostNumbers);
    if (relay)
        relay->setBook(bookName, book.key, tracePrefix);
    bookHold->setBookName(bookName);
    publish();
}

void DBManager::logSession(const QString& device, const QString& user, const QString& address, int action)
{
    Logger::Row row;
    row.device = device;
    row.user = user;
    row.address = address;
    row.action = action;
    logRow(row);
}

void DBManager::trace(const QString& text) const
{
    if (debug)
        Logger::writeTextLog(bookName, text);
}

void DBManager::addMonitorLine(const QString& event, const QString& info)
{
    emit AddMonitorRecord(bookName, monitorRecord(event, info));
}

// ---- Lifecycle

void DBManager::Load()
{
    trace(QStringLiteral("Load"));
    const QDir bookFolder(QDir(booksPath).filePath(bookName));
    // A book without a folder of its own logs into the common books folder.
    const QString logPath = (bookFolder.exists() ? bookFolder : QDir(booksPath)).filePath(BookFolder::activityLogFile);
    logger->open(bookName, logPath);
    if (!openBookDatabase()) {
        emit DbLoadFinished(bookName, false);
        addMonitorLine(TextLookup::tr(QStringLiteral("Load project failed")));
        endAfterFailedLoad();
        return;
    }
    QString holdError;
    const int hold = bookHold->hold(bookName, &holdError);
    // Any result but Held ends the load; the branches below differ in what the monitor is told.
    dbLoaded = hold == BookExecutor::Held;
    if (hold == BookExecutor::NotUpgraded) {
        emit DbLoadFinished(bookName, false);
        addMonitorLine(TextLookup::tr(QStringLiteral("The book's tables cannot be brought up to date")), holdError);
        endAfterFailedLoad();
        return;
    }
    if (!dbLoaded) {
        // A book held by another program gets this line and "Project is locked" after it; one that
        // could not be opened gets the second alone.
        if (hold == BookExecutor::HeldByAnother)
            addMonitorLine(
                TextLookup::tr(QStringLiteral("Database is used by another application. Connection is impossible.")));
        emit DbLoadFinished(bookName, false);
        // No other program holds a book with a password: the host cannot read it.
        addMonitorLine(hold == BookExecutor::PasswordProtected
                ? TextLookup::tr(QStringLiteral("A book with a password cannot be served over the network."))
                : TextLookup::tr(QStringLiteral("Project is locked")));
        endAfterFailedLoad();
        return;
    }
    addMonitorLine(TextLookup::tr(QStringLiteral("Database loaded")));
    // No archive is written here: the monitor's "Auto backup" comes from the catalogue's automatic archive.
    autoBackup();
    // Published before the signal, so a slot that asks for a snapshot finds the book loaded.
    publish();
    emit DbLoadFinished(bookName, true);
}

void DBManager::endAfterFailedLoad()
{
    // Set first, because the hold's isStopped hook and work() look at it. The refusal rows have to
    // be written before the log closes.
    stopped = true;
    releaseDB();
    logins->writeRefusalRows();
    logger->close();
    publish();
    emit Finished();
}

bool DBManager::openBookDatabase()
{
    return bookHold->openBookDatabase(bookName);
}

void DBManager::releaseDB()
{
    bookHold->release();
}

void DBManager::autoBackup()
{
    bookHold->autoBackup(bookName);
}

void DBManager::work()
{
    // A failed load, a stop or a server that already exists turns the call into nothing, so
    // repeated calls do not open a second port.
    if (!dbLoaded || stopped || server)
        return;
    server = new Server(this, options.maxLoginFrame);
    idleTimer = new QTimer(this);
    cacheTimer = new QTimer(this);
    idleTimer->setInterval(options.idleCheckMs);
    cacheTimer->setInterval(options.cacheCheckMs);
    // Connected before listening starts, so that the first connection finds its slot in place.
    connect(server, &Server::newClient, this, &DBManager::acceptClient);
    connect(idleTimer, &QTimer::timeout, this, &DBManager::cleanIdleClientsTimeout);
    connect(cacheTimer, &QTimer::timeout, this, &DBManager::clearCacheTimeout);
    logins->start();
    // Port 0 lets the system choose a free one, which is why the number is read back from the
    // server. If listening fails the host still goes on to launch(), and clients can come through
    // the relay.
    if (server->startListening(0, options.listenAddress)) {
        lanPort = server->serverPort();
        cacheTimer->start();
    } else {
        addMonitorLine(TextLookup::tr(QStringLiteral("Bind random port failed")));
    }
    relay->setLanPort(lanPort);
    publish();
    launch(true);
}

void DBManager::launch()
{
    launch(false);
}

// The pair of old and new status decides the monitor line. A pair without a branch, such as
// AutoConnect to Stopped, adds no line but is still stored and published.
void DBManager::setStatus(Enums::ThreadState newStatus)
{
    trace(QStringLiteral("setStatus %1, curMIP: %2").arg(int(newStatus)).arg(currentMidIp()));
    const Enums::ThreadState oldStatus = status;
    QString event;
    QString info;
    if (newStatus == Enums::TS_Connected)
        info = relay ? relay->currentProbeSummary() : QString();
    if (newStatus == Enums::TS_Connected && oldStatus == Enums::TS_Stopped)
        event = TextLookup::tr(QStringLiteral("Connected to host server"));
    else if (newStatus == Enums::TS_Connected && oldStatus == Enums::TS_AutoConnect)
        event = TextLookup::tr(QStringLiteral("Connection with host restored"));
    else if (newStatus == Enums::TS_Stopped && oldStatus == Enums::TS_Connected)
        event = TextLookup::tr(QStringLiteral("Stop"));
    else if (newStatus == Enums::TS_AutoConnect && oldStatus == Enums::TS_Connected)
        event = TextLookup::tr(QStringLiteral("Connection with host lost.")) + QLatin1Char(' ')
            + TextLookup::tr(QStringLiteral("Start autoconnect"));
    else if (newStatus == Enums::TS_AutoConnect && oldStatus == Enums::TS_Stopped)
        event = TextLookup::tr(QStringLiteral("Start autoconnect"));
    trace(QStringLiteral("sysInfo %1").arg(info));
    if (!event.isEmpty())
        addMonitorLine(event, info);
    // The new status is in place before StatusChanged() goes out, so its slots do not read the old
    // one.
    shared.setStatus(&status, newStatus, false);
    publish();
    if (newStatus != oldStatus)
        emit StatusChanged();
    trace(QStringLiteral("END setStatus"));
}

// The flag alone closes nothing: new connections are aborted and arriving data is left unread
// while existing sockets stay open.
void DBManager::setStopped(bool stop)
{
    stopped = stop;
}

void DBManager::preparingToDie()
{
    if (hasFinished)
        return;
    // Set before anything is taken down, since the slots and the book's hold check it and must not
    // begin new work from here on.
    stopped = true;
    // Confirmed requests that have not run yet are given up with the book, and so are contents that have not
    // inflated yet; the one inflating now ends first.
    contents->stop();
    logins->stop();
    local->stop();
    releaseDB();
    if (dbLoaded) {
        // The signals are cut before the server closes, so no client is accepted halfway through.
        // deleteLater() keeps the object alive until control is back in the event loop.
        if (server)
            disconnect(server, nullptr, this, nullptr);
        for (QTimer* timer : { idleTimer, cacheTimer }) {
            if (!timer)
                continue;
            disconnect(timer, nullptr, this, nullptr);
            timer->stop();
        }
        if (server) {
            server->close();
            server->deleteLater();
            server = nullptr;
        }
        // A copy of the keys, because cleanLANClient() takes entries out of the table. The relay
        // is not told of each removal, as the connection to it ends below.
        const QStringList keys = lanClients.keys();
        for (const QString& key : keys)
            cleanLANClient(key, false, true);
        const QList<Client*> waiting = logins->waitingConnections();
        for (Client* client : waiting)
            local->closeWaiting(client);
        if (relay) {
            QTcpSocket* socket = relay->midSocket();
            if (socket && socket->state() == QAbstractSocket::ConnectedState) {
                sendGoodbye();
                // Written data normally waits for the event loop; flushing sends what the socket
                // will take before the relay stops.
                socket->flush();
            }
            relay->stop();
        }
    }
    logins->writeRefusalRows();
    logger->close();
    lanPort = 0;
    publish();
    // Set before the signal, so a slot of Finished() that calls in here again returns at once.
    hasFinished = true;
    emit Finished();
}

void DBManager::getLog(int filterStart, int filterEnd)
{
    // The rows come back through logDataReady() and not as a result.
    logger->load(filterStart, filterEnd);
}

void DBManager::logDataReady(QString data)
{
    emit LogData(data);
}

void DBManager::clearCacheTimeout()
{
    trace(QStringLiteral("clearCacheTimeout"));
}

// ---- The executor's receiver

HostAnswers::Hooks DBManager::answerHooks()
{
    HostAnswers::Hooks hooks;
    hooks.deliver = [this](const QString& clientKey, quint8 clientPN, int code, const QByteArray& compressed) {
        // Local clients are looked up first; a key that is not among them may belong to a client
        // of the relay.
        if (Client* client = lanClients.value(clientKey)) {
            local->deliver(client, code, clientPN, compressed);
            return;
        }
        // An answer for a client that has left is dropped.
        QTcpSocket* relaySocket = midSocket();
        if (mid->contains(clientKey) && relaySocket) {
            // The frame is addressed to the relay, so the answer's own code travels as the second
            // code and the client's key names the receiver. The content is already compressed and
            // must not be compressed again.
            relaySocket->write(
                packet32::frameOfCompressed(Enums::RC_MidToClient, qint8(code), clientPN, clientKey, compressed));
            if (!relaySocket->flush())
                Logger::writeTextLog(bookName, QStringLiteral("*** !tcpMiddlerFLUSH"));
        }
    };
    hooks.monitor = [this](const QString& text) { addMonitorLine(text); };
    return hooks;
}

// ---- The hold of the book

HostBookHold::Hooks DBManager::bookHoldHooks()
{
    HostBookHold::Hooks hooks;
    hooks.isStopped = [this] { return stopped; };
    // Gives back the request and the content bytes that were counted for it. processRequest() does
    // this itself when the hold does not take the request.
    hooks.requestEnded
        = [this](const QString& clientKey, qint64 contentBytes) { contents->endRequest(clientKey, contentBytes); };
    // Told on the executor's thread, as the caller's side expects.
    hooks.taskEnded = [this](quint64 number, bool isRun, int value) { emit BookTaskEnded(number, isRun, value); };
    hooks.trace = [this](const QString& text) { trace(text); };
    return hooks;
}

// ---- Local clients

void DBManager::acceptClient(Client* client)
{
    // A connection that was already on its way when the host stopped is dropped without a login.
    if (stopped) {
        client->abort();
        client->deleteLater();
        return;
    }
    client->connectTime = options.now();
    // msecsTo() returns 0 for an unset date, so without a starting value a silent client would not
    // look idle.
    client->lastActivity = client->connectTime;
    connect(client, &QTcpSocket::readyRead, this, &DBManager::clientSocketReadyRead);
    connect(client, &QTcpSocket::disconnected, this, &DBManager::clientDisconnected);
    local->admit(client);
}

void DBManager::clientSocketReadyRead()
{
    if (stopped)
        return;
    // sender() is null unless a signal led here, and the cast then gives null too.
    if (auto* client = dynamic_cast<Client*>(sender()))
        local->read(client);
}

void DBManager::sendLoginReply(const QString& clientKey)
{
    // The reply carries the number as a JSON string. A key found in neither table gets no reply,
    // as its client may have left.
    const QJsonObject reply { { QStringLiteral("changeReact"), QString::number(book.onChange) } };
    const QByteArray content = QJsonDocument(reply).toJson(QJsonDocument::Indented);
    if (Client* client = lanClients.value(clientKey)) {
        client->write(packet32::frame(packet32(Enums::RC_Login, 0, content)));
        client->flush();
    } else if (mid->contains(clientKey)) {
        sendToMiddler(midSocket(), Enums::RC_MidToClient, Enums::RC_Login, clientKey, content);
    }
}

void DBManager::processRequest(Request* request)
{
    // The host owns the request from here on, and it is freed when this method returns.
    const std::unique_ptr<Request> owned(request);
    const packet32& packet = request->packet;
    // A relayed request has the relay's code outside and the client's own code in rcode2.
    const qint8 code = packet.rcode == Enums::RC_MidFromClient ? packet.rcode2 : packet.rcode;
    const QByteArray content = packet.content;
    const QString clientKey = request->clientKey;
    // A request that is not taken is ended here, or its count and bytes would stay charged to the
    // client.
    if (!bookHold->execute(code, content, clientKey, packet.clientPN))
        contents->endRequest(clientKey, content.size());
}

void DBManager::send(QString clientKey, quint8 clientPN, Enums::RCode code, QString textUtf8)
{
    send(clientKey, clientPN, code, textUtf8.toUtf8());
}

void DBManager::send(QString clientKey, quint8 clientPN, Enums::RCode code, QByteArray dataUtf8)
{
    // Compressed at this point because the deliver hook frames content that is compressed already.
    answers->deliver(clientKey, clientPN, code, packet32::compressContent(dataUtf8));
}

void DBManager::cleanLANClient(QString clientKey, bool informMiddler, bool removed)
{
    trace(QStringLiteral("cleanLANClient %1").arg(clientKey));
    // Taking the entry out first makes a second call for the same key return at once.
    Client* client = lanClients.take(clientKey);
    if (!client)
        return;
    // abort() below emits disconnected(), which would bring clientDisconnected() in for a client
    // already being removed.
    disconnect(client, nullptr, this, nullptr);
    // Its confirmed requests still run; their answers have no one to go to.
    contents->forgetClient(clientKey, client->bytesToWrite() >= hostLargeUnsentBytes);
    // `removed` separates a client the host put out from one that left by itself.
    logSession(client->clientDisplayName(), HostClientInfo::userText(client->login, client->user), clientKey,
        removed ? RemovedAction : LeftAction);
    publish();
    emit ClientExit(bookName);
    if (informMiddler)
        sendUpdClientsToMiddler();
    client->abort();
    // Deleted later because the call may come from one of this socket's own signals.
    client->deleteLater();
    contents->releaseMemoryWhenIdle();
}

void DBManager::clientDisconnected()
{
    auto* client = dynamic_cast<Client*>(sender());
    if (!client)
        return;
    // A client whose login still waits is not in the table of local clients, so it takes a path of
    // its own and leaves no session row here.
    if (logins->isWaiting(client)) {
        local->closeWaiting(client);
        return;
    }
    trace(QStringLiteral("clientDisconnected %1").arg(client->key));
    // The entry must be this very socket: the key may by now belong to a newer connection from the
    // same address and port, which has to stay.
    if (lanClients.value(client->key) == client)
        cleanLANClient(client->key, true, false);
    else
        client->deleteLater();
}

void DBManager::cleanClients(QStringList clientKeys)
{
    trace(QStringLiteral("cleanClients"));
    if (clientKeys.isEmpty())
        return;
    // Each removal is kept from the relay and one update follows the loop, so three clients cost
    // one message instead of three.
    for (const QString& key : qAsConst(clientKeys)) {
        if (lanClients.contains(key))
            cleanLANClient(key, false, true);
        else
            cleanMidClient(key, false, true);
    }
    sendUpdClientsToMiddler();
}

void DBManager::cleanMidClient(QString clientKey, bool informMiddler, bool removed)
{
    mid->remove(clientKey, informMiddler, removed);
}

void DBManager::cleanIdleClientsTimeout()
{
    if (stopped)
        return;
    // The idle timer drives this check of the relay too.
    if (relay)
        relay->watchLanIps();
    const QDateTime now = options.now();
    // 10 minutes give 600,000 ms. A client silent for exactly that long stays, and one millisecond
    // more removes it.
    const qint64 idleLimitMs = hostSecondsAsMs(inactivitySeconds);
    bool isAnyRemoved = false;
    // The keys are copied because removing a client changes the table while the loop runs.
    const QStringList localKeys = lanClients.keys();
    for (const QString& key : localKeys) {
        const Client* client = lanClients.value(key);
        if (client->lastActivity.msecsTo(now) <= idleLimitMs)
            continue;
        trace(QStringLiteral("clean local client - lastActivityTime: %1")
                  .arg(client->lastActivity.toString(hostTimeOfDayFormat)));
        cleanLANClient(key, false, true);
        isAnyRemoved = true;
    }
    // Relay clients are held to the same limit and the same moment, and both loops share the
    // single update below.
    const QStringList relayKeys = midClients().keys();
    for (const QString& key : relayKeys) {
        const MidClient* client = mid->client(key);
        if (client->lastActivity.msecsTo(now) <= idleLimitMs)
            continue;
        trace(QStringLiteral("clean mid client - lastActivityTime: %1")
                  .arg(client->lastActivity.toString(hostTimeOfDayFormat)));
        cleanMidClient(key, false, true);
        isAnyRemoved = true;
    }
    if (isAnyRemoved)
        sendUpdClientsToMiddler();
}
