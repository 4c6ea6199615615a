/*
 * Keeps the clients that reach the host through the relay, each known by its key. Frames of a key
 * without a client go through takeNewFrame, where a login is held back or judged; an accepted one
 * creates the MidClient, a refused one counts towards closing the key. Frames of a known client
 * are passed to the contents in the order they came, and what cannot be taken yet waits in the
 * client's backlog until drain is called. Requests that are ready go through handle, and a client
 * leaves through remove.
 */
#include "relayclients.h"
#include "bookstore/enums.h"
#include "hostclientinfo.h"
#include "hostcontents.h"
#include "hostlogins.h"
#include "logingate.h"
#include "logintext.h"
#include "midclient.h"
#include <utility>

RelayClients::RelayClients(
    const HostOptions& options, HostLogins* logins, HostContents* contents, Hooks hooks, QObject* parent)
    : QObject(parent), hooks(std::move(hooks)), logins(logins), contents(contents), options(options)
{ }

// The name login attempts are counted under. Waiting, refusing and accepting all use it, so they
// meet in the same record.
QString RelayClients::sourceOf(const QString& key) const
{
    return LoginGate::relaySource(key, hooks.relayIp());
}

void RelayClients::takeNewFrame(const packet32& packet)
{
    const QString key = packet.text;
    const qint8 inner = packet.rcode2;
    if (key.isEmpty())
        return;
    // Looked at before the closed keys, so that a goodbye also frees the entry of a closed key.
    if (inner == Enums::RC_ClientGoodbye) {
        // The relay's client has gone: its key never comes again.
        refusals.remove(key);
        closedKeys.remove(key);
        logins->forgetRelayKey(key);
        return;
    }
    if (closedKeys.contains(key)) {
        hooks.trace(QStringLiteral("frame %1 of the closed key %2 ignored").arg(inner).arg(key));
        return;
    }
    if (inner == Enums::RC_Login)
        takeLogin(key, packet);
}

// backlogBytes is the sum of the compressed sizes in the backlog: what is added here, drain takes
// off again.
void RelayClients::appendToBacklog(MidClient* client, const packet32& header, const QByteArray& compressed)
{
    client->backlog.append(MidClient::Frame { header, compressed });
    client->backlogBytes += compressed.size();
}

void RelayClients::takeFrame(const packet32& header, const QByteArray& compressed)
{
    MidClient* client = clients.value(header.text);
    if (!client)
        return;
    // The relay tells of a client that has gone at once, whatever of it still waits.
    if (header.rcode2 == Enums::RC_ClientGoodbye) {
        remove(client->clientKey, true, false);
        return;
    }
    // A frame also waits when others already do, even if there is room for it: overtaking them
    // would change the client's order.
    const bool isBusy = client->isInflating || !client->backlog.isEmpty()
        || contents->requestsOf(client->clientKey) >= options.maxRequestsPerClient;
    if (!isBusy) {
        if (contents->take(client->clientKey, header, compressed) == HostContents::Step::WaitsForRoom) {
            appendToBacklog(client, header, compressed);
            client->isWaitingForRoom = true;
        }
        return;
    }
    // A client of this system has a request or two in flight: one that piles up frames is not served further.
    if (client->backlog.size() >= options.maxRequestsPerClient
        || client->backlogBytes + compressed.size() > qint64(options.maxFrame)) {
        hooks.closeOverBudget(client->clientKey, QStringLiteral("%1 frames wait").arg(client->backlog.size()));
        return;
    }
    appendToBacklog(client, header, compressed);
}

// The key is copied and the client looked up again before each pass, because taking a frame may
// end with the client removed; the pointer is not read after that.
void RelayClients::drain(MidClient* client)
{
    const QString key = client->clientKey;
    while (clients.value(key) == client && !client->isInflating && !client->backlog.isEmpty()
        && contents->requestsOf(key) < options.maxRequestsPerClient) {
        const MidClient::Frame frame = client->backlog.takeFirst();
        client->backlogBytes -= frame.content.size();
        client->isWaitingForRoom = false;
        const HostContents::Step step = contents->take(key, frame.header, frame.content);
        if (step == HostContents::Step::WaitsForRoom) {
            // Back to the front with its bytes counted again, so the next call begins with this
            // same frame.
            client->backlog.prepend(frame);
            client->backlogBytes += frame.content.size();
            client->isWaitingForRoom = true;
            return;
        }
        if (step == HostContents::Step::Refused)
            return;
    }
}

// False after a login or a goodbye: the client has been deleted by then, and the caller must not
// use its pointer any more.
bool RelayClients::handle(MidClient* client, const packet32& packet, const QByteArray& id)
{
    const QString key = client->clientKey;
    const qint8 inner = packet.rcode2;
    if (inner == Enums::RC_Login) {
        // The client logs in again with a further frame.
        remove(key, true, true);
        return false;
    }
    if (inner == Enums::RC_ClientGoodbye) {
        remove(key, true, false);
        return false;
    }
    client->lastActivity = options.now();
    // The receipt goes out before the request is queued and names the outer code as decimal text:
    // a frame with code 107 is confirmed with "107", whatever its inner code.
    hooks.toClient(Enums::RC_Received, key, QByteArray::number(packet.rcode));
    return contents->queueRequest(key, packet, id);
}

void RelayClients::takeLogin(const QString& key, const packet32& packet)
{
    // An incomplete login is dropped without an answer and does not count as a refusal.
    if (!LoginText::readLocal(packet.content).isComplete)
        return;
    // Attempts through the relay wait their turn as a local address's do: per address the relay's key names.
    const QString source = sourceOf(key);
    if (logins->mustWait(source)) {
        hooks.trace(QStringLiteral("RC_Login of %1 waits for its source").arg(key));
        logins->hold(source, nullptr, key, packet);
        return;
    }
    judge(key, packet);
}

// While the login was held, its key may have logged in by another frame or been closed. Judging it
// then would replace the client in the table or hear a closed key again.
void RelayClients::judgeHeld(const QString& key, const packet32& packet)
{
    if (!clients.contains(key) && !closedKeys.contains(key))
        judge(key, packet);
}

void RelayClients::judge(const QString& key, const packet32& packet)
{
    const LoginText login = LoginText::readLocal(packet.content);
    hooks.trace(QStringLiteral("tcpMidRR RC_Login %1").arg(QString::fromUtf8(login.withoutPassword)));
    // Only a login of kind 1 names the user after the computer; other devices send one name.
    QString host;
    QString user;
    if (login.kind == HostClientInfo::Windows) {
        const int split = login.userId.indexOf(QLatin1Char('\\'));
        if (split >= 0) {
            host = login.userId.left(split);
            user = login.userId.mid(split + 1);
        }
    } else {
        host = login.userId;
    }
    const QString source = sourceOf(key);
    if (!hooks.isKey(login.password)) {
        hooks.trace(QStringLiteral("RC_Login refused, %1").arg(key));
        logins->refuse(
            source, HostClientInfo::displayName(login.kind, host), HostClientInfo::userText(login.login, user));
        hooks.toClient(Enums::RC_LoginRefused, key, QByteArray());
        refuse(key);
        return;
    }
    // A right password wipes the key's refusals, so only refusals since the last accepted login
    // add up.
    logins->accept(source);
    refusals.remove(key);
    auto* client = new MidClient(this);
    client->clientKey = key;
    client->login = login.login;
    client->version = login.version;
    client->kind = login.kind;
    client->host = host;
    client->user = user;
    client->connectTime = options.now();
    client->lastActivity = client->connectTime;
    // In the table before the hook runs, so that a lookup by key during the hook finds the client.
    clients.insert(key, client);
    hooks.entered(client);
}

void RelayClients::refuse(const QString& key)
{
    // The relay sets a refused client back to "not logged in"; after a few refusals its key is not heard any
    // more, so that one connection to the relay cannot go on guessing.
    if (++refusals[key] >= options.maxRelayKeyRefusals) {
        hooks.trace(QStringLiteral("key %1 closed after %2 refusals").arg(key).arg(refusals.value(key)));
        refusals.remove(key);
        // Room is made before the insertion, which keeps the set within its limit.
        if (closedKeys.size() >= options.maxGuessingAddresses)
            closedKeys.erase(closedKeys.begin());
        closedKeys.insert(key);
        logins->forgetRelayKey(key);
    } else if (refusals.size() > options.maxGuessingAddresses) {
        refusals.clear();
    }
}

// Taken out of the table first, so a nested call for the same key finds nothing and returns. The
// hook still gets a live client, which is deleted last; both flags are only passed on to it. An
// unknown key is harmless.
void RelayClients::remove(const QString& key, bool informMiddler, bool removed)
{
    hooks.trace(QStringLiteral("cleanMidClient"));
    MidClient* client = clients.take(key);
    if (!client)
        return;
    contents->forgetClient(key);
    hooks.left(client, informMiddler, removed);
    delete client;
}
