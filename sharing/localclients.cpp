#include "localclients.h"
#include "bookstore/enums.h"
#include "client.h"
#include "hostcontents.h"
#include "hostlogins.h"
#include "logintext.h"
#include "storage/textlookup.h"
#include <QCryptographicHash>
#include <QDataStream>
#include <QPointer>
#include <QTimer>
#include <utility>

namespace {
// How often, within the stall time, the host looks at clients that leave their answers unread.
constexpr int localUnsentChecksPerStall = 4;

QByteArray localLoginDigest(const QByteArray& content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Sha256);
}
} // namespace

LocalClients::LocalClients(const HostOptions& options, HostLogins* logins, HostContents* contents, QObject* receiver,
    Hooks hooks, QObject* parent)
    : QObject(parent)
    , hooks(std::move(hooks))
    , logins(logins)
    , contents(contents)
    , receiver(receiver)
    , options(options)
    , unsentTimer(new QTimer(this))
{
    unsentTimer->setInterval(qMax(1, options.unsentStallMs / localUnsentChecksPerStall));
    connect(unsentTimer, &QTimer::timeout, this, &LocalClients::checkUnsent);
}

void LocalClients::admit(Client* client)
{
    logins->admit(client);
    connect(client, &QTcpSocket::bytesWritten, receiver, [this, client] {
        client->lastSentMs = hooks.clock();
        if (!client->isOverUnsent || client->bytesToWrite() > options.maxUnsentBytes)
            return;
        // A client that reads its answers again gets its requests taken again, in a turn of its own: this comes
        // from inside a write, which may be in the middle of handling one of its frames.
        client->isOverUnsent = false;
        const QPointer<Client> reading(client);
        QMetaObject::invokeMethod(
            receiver,
            [this, reading] {
                if (reading)
                    read(reading);
            },
            Qt::QueuedConnection);
    });
    // What it sent while the listener held it is read now.
    if (client->state() != QAbstractSocket::ConnectedState)
        closeWaiting(client);
    else if (client->bytesAvailable() > 0)
        read(client);
}

void LocalClients::closeWaiting(Client* client)
{
    logins->release(client);
    disconnect(client, nullptr, receiver, nullptr);
    client->abort();
    client->deleteLater();
}

void LocalClients::drop(Client* client, const QString& why)
{
    hooks.trace(QStringLiteral("%1 closed: %2").arg(client->key, why));
    if (logins->isWaiting(client))
        closeWaiting(client);
    else if (hooks.loggedIn(client->key) == client)
        hooks.remove(client->key, true, true);
}

bool LocalClients::isReadable(Client* client) const
{
    if (hooks.isStopped() || client->isLoginHeld || client->isInflating || client->isWaitingForRoom)
        return false;
    if (logins->isWaiting(client))
        return true;
    return hooks.loggedIn(client->key) == client && contents->requestsOf(client->key) < options.maxRequestsPerClient
        && client->bytesToWrite() <= options.maxUnsentBytes;
}

void LocalClients::read(Client* client)
{
    const qint64 bytesAtStart = client->frames.bufferedBytes() + client->bytesAvailable();
    while (isReadable(client)) {
        // What the socket holds is taken a chunk at a time, and only while its frames are read: the rest waits
        // with the system.
        if (client->bytesAvailable() > 0)
            client->frames.append(client->readAll());
        QByteArray body;
        const FrameCutter::Step step = client->frames.next(&body);
        if (step == FrameCutter::Step::NeedMore)
            return;
        if (step == FrameCutter::Step::TooLong) {
            drop(client,
                QStringLiteral("a frame of %1 bytes, over %2")
                    .arg(client->frames.pendingLength())
                    .arg(client->frames.maxLength()));
            return;
        }
        handleBody(client, body, bytesAtStart);
    }
}

void LocalClients::resume(Client* client)
{
    if (client->isWaitingForRoom) {
        client->isWaitingForRoom = false;
        takeContent(client, std::exchange(client->waitingHeader, packet32()),
            std::exchange(client->waitingContent, QByteArray()));
        if (client->isWaitingForRoom)
            return;
    }
    read(client);
}

void LocalClients::takeContent(Client* client, const packet32& header, const QByteArray& compressed)
{
    if (contents->take(client->key, header, compressed) != HostContents::Step::WaitsForRoom)
        return;
    client->waitingHeader = header;
    client->waitingContent = compressed;
    client->isWaitingForRoom = true;
}

void LocalClients::handleBody(Client* client, const QByteArray& body, qint64 bytesAtStart)
{
    packet32 header;
    QByteArray compressed;
    int streamStatus = QDataStream::Ok;
    const packet32::BodyStatus status = packet32::readHeader(body, &header, &compressed, &streamStatus);
    if (streamStatus != QDataStream::Ok)
        hooks.trace(QStringLiteral("datastream status: %1").arg(streamStatus));
    if (status == packet32::BodyStatus::BadSignature) {
        hooks.trace(QStringLiteral("READ NOT FROM VELK %1 %2 / %3")
                        .arg(bytesAtStart)
                        .arg(client->frames.bufferedBytes())
                        .arg(packet32::signatureBytesText(header.signature)));
        return;
    }
    const bool isLoggedIn = hooks.loggedIn(client->key) == client;
    // What a connection sends before its login is read within a login's size, whatever it declares.
    const quint32 contentLimit = isLoggedIn ? options.maxContentSize : options.loginContentLimit();
    if (packet32::declaredContentSize(compressed) > contentLimit) {
        drop(client, QStringLiteral("a content over %1 bytes").arg(contentLimit));
        return;
    }
    if (status == packet32::BodyStatus::TrailingBytes) {
        hooks.trace(QStringLiteral("conn->bytesAvailable: %1, !dsr.atEnd()").arg(client->frames.bufferedBytes()));
        return;
    }
    hooks.trace(QStringLiteral("clientSocketReadyRead %1/%2 %3").arg(header.rcode).arg(header.rcode2).arg(client->key));
    if (isLoggedIn) {
        takeContent(client, header, compressed);
        return;
    }
    // Before the login nothing but a login is read.
    if (header.rcode != Enums::RC_Login)
        return;
    bool isTooLarge = false;
    header.content = packet32::uncompressContent(compressed, contentLimit, &isTooLarge);
    if (isTooLarge) {
        drop(client, QStringLiteral("a content over %1 bytes").arg(contentLimit));
        return;
    }
    takeLogin(client, header);
}

void LocalClients::takeLogin(Client* client, const packet32& packet)
{
    const LoginText login = LoginText::readLocal(packet.content);
    if (!login.isComplete) {
        hooks.trace(QStringLiteral("RC_Login of too few fields, %1 closed").arg(client->key));
        closeWaiting(client);
        return;
    }
    // An address that has guessed too often waits its turn, whichever of its connections tries; meanwhile the
    // connection's further frames stay unread.
    if (logins->mustWait(client->source)) {
        hooks.trace(QStringLiteral("RC_Login of %1 waits for its address").arg(client->key));
        client->isLoginHeld = true;
        logins->hold(client->source, client, QString(), packet);
        return;
    }
    judge(client, packet);
}

void LocalClients::judge(Client* client, const packet32& packet)
{
    const LoginText login = LoginText::readLocal(packet.content);
    hooks.trace(QStringLiteral("clientSockRR RC_Login %1").arg(QString::fromLatin1(login.withoutPassword.toBase64())));
    if (!hooks.isKey(login.password)) {
        refuse(client, HostClientInfo::displayName(login.kind, login.host),
            HostClientInfo::userText(login.login, login.user));
        return;
    }
    logins->accept(client->source);
    client->login = login.login;
    client->version = login.version;
    client->kind = login.kind;
    client->host = login.host;
    client->user = login.user;
    client->loginDigest = localLoginDigest(packet.content);
    client->frames.setMaxLength(options.maxFrame);
    logins->release(client);
    hooks.enter(client);
}

bool LocalClients::handle(Client* client, const packet32& packet, const QByteArray& id)
{
    const QString key = client->key;
    if (packet.rcode == Enums::RC_Login) {
        // A client that missed the reply sends the same login again on the same connection.
        if (localLoginDigest(packet.content) == client->loginDigest) {
            hooks.trace(QStringLiteral("RC_Login repeated, answered again"));
            hooks.reply(key);
            return false;
        }
        hooks.trace(QStringLiteral("code == RC_Login, clean"));
        hooks.remove(key, false, true);
        return false;
    }
    if (packet.rcode == Enums::RC_ClientGoodbye) {
        hooks.trace(QStringLiteral("code == RC_ClientGoodbye, clean"));
        hooks.remove(key, true, false);
        return false;
    }
    client->lastActivity = options.now();
    // The receipt goes at once, before the request waits its turn.
    deliver(client, Enums::RC_Received, 0, packet32::compressContent(QByteArray::number(packet.rcode)));
    return contents->queueRequest(key, packet, id);
}

void LocalClients::refuse(Client* client, const QString& device, const QString& user)
{
    hooks.trace(QStringLiteral("RC_Login refused, %1").arg(client->key));
    logins->refuse(client->source, device, user);
    logins->release(client);
    disconnect(client, nullptr, receiver, nullptr);
    client->write(packet32::frame(packet32(Enums::RC_LoginRefused, 0, QByteArray())));
    client->flush();
    // Closed once the refusal is written; a peer that never reads it is cut off after the login time.
    connect(client, &QAbstractSocket::disconnected, client, &QObject::deleteLater);
    QTimer::singleShot(options.loginTimeoutMs, client, [client] { client->abort(); });
    client->disconnectFromHost();
}

// ---- Answers, and clients that do not read them

void LocalClients::deliver(Client* client, int code, quint8 clientPN, const QByteArray& compressedContent)
{
    // Its requests are not taken while its answers stay unread; one that lets even those pile up is not given
    // more.
    const bool wasOver = client->bytesToWrite() > options.maxUnsentBytes;
    if (wasOver && code != Enums::RC_Received) {
        closeNonReader(client);
        return;
    }
    const QByteArray frame = packet32::frameOfCompressed(qint8(code), 0, clientPN, QString(), compressedContent);
    const qint64 written = client->write(frame);
    if (written != frame.size())
        hooks.trace(QStringLiteral("*** send %1, written %2").arg(frame.size()).arg(written));
    if (!client->flush())
        hooks.log(QStringLiteral("*** !FLUSH"));
    // The stall time counts from the moment its unread answers went over the bound.
    if (!wasOver && client->bytesToWrite() > options.maxUnsentBytes) {
        client->isOverUnsent = true;
        client->lastSentMs = hooks.clock();
        if (!unsentTimer->isActive())
            unsentTimer->start();
    }
}

void LocalClients::closeNonReader(Client* client)
{
    hooks.trace(QStringLiteral("%1 closed: %2 bytes unsent").arg(client->key).arg(client->bytesToWrite()));
    hooks.monitor(TextLookup::tr(QStringLiteral("Client closed: it does not read its answers")), client->key);
    hooks.remove(client->key, true, true);
}

void LocalClients::checkUnsent()
{
    bool isAnyOver = false;
    const QList<Client*> clients = hooks.allLoggedIn();
    for (Client* client : clients) {
        if (client->bytesToWrite() <= options.maxUnsentBytes)
            continue;
        if (hooks.clock() - client->lastSentMs >= options.unsentStallMs)
            closeNonReader(client);
        else
            isAnyOver = true;
    }
    if (!isAnyOver)
        unsentTimer->stop();
}

void LocalClients::stop()
{
    unsentTimer->stop();
}
