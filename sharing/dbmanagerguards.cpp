// What keeps a book host serving everyone while some peers are hostile: how the host's logins (HostLogins) and
// its clients' contents (HostContents) reach its clients, the activity rows, and the clients that leave their
// answers unread.
#include "client.h"
#include "dbmanager.h"
#include "hostactivitylog.h"
#include "logintext.h"
#include "midclient.h"
#include "storage/textlookup.h"

// ---- Logins

HostLogins::Hooks DBManager::loginHooks()
{
    // The lambdas keep only the host's pointer and read local, mid and logger when they are
    // called. The hooks can therefore be built before those members are set, but must not be
    // called before that, nor after the host is gone.
    HostLogins::Hooks hooks;
    hooks.clock = [this] { return monotonicMs(); };
    hooks.isStopped = [this] { return stopped; };
    hooks.closeWaiting = [this](Client* client) { local->closeWaiting(client); };
    hooks.judgeLocal = [this](Client* client, const packet32& packet) {
        local->judge(client, packet);
        // Frames that came after the login are read now.
        local->read(client);
    };
    hooks.judgeRelay = [this](const QString& relayKey, const packet32& packet) { mid->judgeHeld(relayKey, packet); };
    hooks.writeRefusals = [this](const QVector<Logger::Row>& rows) {
        // Each row is copied because the list is const and its action is overwritten: whatever
        // action HostLogins filled in, the row is logged as LoginRefusedAction (1001).
        for (Logger::Row row : rows) {
            row.action = LoginRefusedAction;
            logRow(row);
        }
        // Asked once the whole batch has been handed to the logger; a count of zero leaves no
        // trace line.
        if (const int dropped = logger->takeDroppedRows())
            trace(QStringLiteral("%1 activity rows dropped").arg(dropped));
    };
    hooks.trace = [this](const QString& text) { trace(text); };
    return hooks;
}

// ---- Activity rows

void DBManager::logRow(const Logger::Row& row)
{
    logger->add(row);
}

// ---- Contents of logged-in clients

HostContents::Hooks DBManager::contentHooks()
{
    HostContents::Hooks hooks;
    hooks.clock = [this] { return monotonicMs(); };
    hooks.isStopped = [this] { return stopped; };
    hooks.isClient = [this](const QString& key) { return lanClients.contains(key) || mid->contains(key); };
    // The client is looked up by key at each call, since it may have left while its content was
    // being worked on. A key found in neither table changes nothing.
    hooks.setInflating = [this](const QString& key, bool isInflating) {
        if (Client* client = lanClients.value(key))
            client->isInflating = isInflating;
        else if (MidClient* client = mid->client(key))
            client->isInflating = isInflating;
    };
    // The local table is asked first, then the relay's, and the handler's own result is passed
    // back. False also stands for a key that neither table holds, so that packet reaches no
    // handler.
    hooks.handle = [this](const QString& key, const packet32& packet, const QByteArray& id) {
        if (Client* client = lanClients.value(key))
            return local->handle(client, packet, id);
        if (MidClient* client = mid->client(key))
            return mid->handle(client, packet, id);
        return false;
    };
    hooks.closeOverBudget = [this](const QString& key, const QString& why) { closeOverBudget(key, why); };
    // Unlike closeOverBudget, this treats the two sources differently: a local client is dropped
    // with the limit named in the reason, while for a relay client only the frame is lost and the
    // client stays in its table.
    hooks.closeOverLimit = [this](const QString& key, const packet32& packet) {
        if (Client* client = lanClients.value(key))
            local->drop(client, QStringLiteral("a content over %1 bytes").arg(options.maxContentSize));
        else
            trace(QStringLiteral("relay frame %1/%2 of %3: content over its limit, dropped")
                      .arg(packet.rcode)
                      .arg(packet.rcode2)
                      .arg(key));
    };
    hooks.resume = [this](const QString& key) {
        // A stopping host takes up no further frames, so the key is not even looked up.
        if (stopped)
            return;
        if (Client* client = lanClients.value(key))
            local->resume(client);
        else if (MidClient* client = mid->client(key))
            mid->drain(client);
    };
    hooks.run = [this](Request* request) { processRequest(request); };
    hooks.trace = [this](const QString& text) { trace(text); };
    return hooks;
}

// Serves the contents of both kinds of client and the relay hooks, so it finds out itself which
// table holds the key. The two trues ask that the relay be told and mark the end as a removal,
// which the relay clients' left hook logs as RemovedAction (1003), not LeftAction (1000).
void DBManager::closeOverBudget(const QString& clientKey, const QString& why)
{
    trace(QStringLiteral("%1 closed: %2").arg(clientKey, why));
    addMonitorLine(TextLookup::tr(QStringLiteral("Client closed: its requests hold too much memory")), clientKey);
    if (lanClients.contains(clientKey))
        cleanLANClient(clientKey, true, true);
    else
        cleanMidClient(clientKey, true, true);
}

LocalClients::Hooks DBManager::localHooks()
{
    LocalClients::Hooks hooks;
    hooks.clock = [this] { return monotonicMs(); };
    hooks.isStopped = [this] { return stopped; };
    hooks.loggedIn = [this](const QString& key) { return lanClients.value(key); };
    // values() builds a new list, so taking clients out of lanClients does not disturb a caller
    // that is walking it.
    hooks.allLoggedIn = [this] { return lanClients.values(); };
    hooks.isKey = [this](const QString& password) { return LoginText::isKey(password, book.key); };
    hooks.enter = [this](Client* client) {
        // If an old entry is cleaned first, informMiddler is false because the update at the end
        // of this hook covers both changes: with three clients, one of them stale, the relay is
        // told of three once, not of two and then three.
        const QString key = client->key;
        // A connection closed a moment ago may still be listed under the same address and port.
        if (lanClients.contains(key))
            cleanLANClient(key, false, true);
        // Must come before the reply, which gets only the key, and before the relay update, which
        // counts this table. Inserting over an old entry would replace its pointer without the
        // cleaning that ends a client.
        lanClients.insert(key, client);
        logSession(
            client->clientDisplayName(), HostClientInfo::userText(client->login, client->user), key, LoginAction);
        sendLoginReply(key);
        publish();
        emit ClientEnter(bookName);
        sendUpdClientsToMiddler();
    };
    hooks.reply = [this](const QString& key) { sendLoginReply(key); };
    hooks.remove
        = [this](const QString& key, bool informMiddler, bool removed) { cleanLANClient(key, informMiddler, removed); };
    hooks.monitor = [this](const QString& event, const QString& info) { addMonitorLine(event, info); };
    hooks.trace = [this](const QString& text) { trace(text); };
    hooks.log = [this](const QString& text) { Logger::writeTextLog(bookName, text); };
    return hooks;
}
