// The book host's side of the relay: the search for a relay, the registration of the book, the heartbeat, and
// the clients that reach the book through the relay.
#include "bookstore/bookfolder.h"
#include "bookstore/bookproperties.h"
#include "dbmanager.h"
#include "logintext.h"
#include "midclient.h"
#include "sharing/frame/bookproof.h"
#include "storage/textlookup.h"
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTcpSocket>
#include <QTimer>
#include <limits>

namespace {
// The relay conversation's version and the program version the registration names.
const QString relaySideConversationVersion = QStringLiteral("1.0");
const QString relaySideProgramVersion = QStringLiteral("1.0.4");
// Probe answers of a relay.
constexpr int relaySideAccepted = 1;
constexpr int relaySideRefused = 0;
constexpr int relaySideLater = 2;
// The choice of a relay cycles over the first three entries.
constexpr int relaySideChoiceCycle = 3;
constexpr int relaySideLargestStoredIndex = 3;
constexpr int relaySideDefaultStoredIndex = 1;
constexpr int relaySideStorageWithTexts = 2;
constexpr int relaySideByteBits = 8;
constexpr quint32 relaySideByteMask = 0xFFu;
constexpr int relaySideMsPerSecond = 1000;

QByteArray relaySideJson(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject relaySideObjectOf(const QByteArray& content)
{
    return QJsonDocument::fromJson(content).object();
}
} // namespace

// ---- Parts and state

void DBManager::createRelayParts()
{
    midTimer = new QTimer(this);
    midTimer->setSingleShot(true);
    heartbeatTimer = new QTimer(this);
    heartbeatTimer->setInterval(options.heartbeatMs);
    moveTimer = new QTimer(this);
    moveTimer->setSingleShot(true);
    relaunchTimer = new QTimer(this);
    relaunchTimer->setSingleShot(true);
    connect(midTimer, &QTimer::timeout, this, &DBManager::midTimeout);
    connect(relaunchTimer, &QTimer::timeout, this, [this] {
        if (!stopped)
            launch(false);
    });
    connect(heartbeatTimer, &QTimer::timeout, this, &DBManager::heartbitTimeout);
    connect(moveTimer, &QTimer::timeout, this, &DBManager::moveTimeout);
    for (int i = 0; i < options.relays.count(); ++i) {
        auto* socket = new QTcpSocket(this);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::connected, this, &DBManager::tcpMidConnected);
        connect(socket, &QTcpSocket::readyRead, this, &DBManager::tcpMidReadyRead);
        connect(socket, &QTcpSocket::disconnected, this, &DBManager::tcpMidDisconnected);
        connect(socket, &QTcpSocket::stateChanged, this, &DBManager::tcpMidStateChanged);
        connect(socket, &QTcpSocket::errorOccurred, this, &DBManager::tcpMidError);
        relaySockets << socket;
    }
}

void DBManager::stopRelayParts()
{
    for (QTimer* timer : { midTimer, heartbeatTimer, moveTimer, relaunchTimer }) {
        if (timer)
            timer->stop();
    }
    abortRelaySockets();
    midSocket = nullptr;
    qDeleteAll(relayPending);
    relayPending.clear();
}

void DBManager::abortRelaySockets(QTcpSocket* kept)
{
    for (QTcpSocket* socket : qAsConst(relaySockets)) {
        if (socket == kept)
            continue;
        const bool wasBlocked = socket->blockSignals(true);
        socket->abort();
        socket->blockSignals(wasBlocked);
        delete relayPending.take(socket);
    }
}

QString DBManager::ipv4ToString(quint32 address)
{
    QStringList parts;
    for (int shift = 3 * relaySideByteBits; shift >= 0; shift -= relaySideByteBits)
        parts << QString::number((address >> shift) & relaySideByteMask);
    return parts.join(QLatin1Char('.'));
}

QString DBManager::ipv4TextOf(const QHostAddress& address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    return ipv4ToString(isIPv4 ? ipv4 : 0);
}

int DBManager::midIpIndex(const QString& address) const
{
    return qMax(0, options.relays.indexOf(address));
}

int DBManager::readLastMidIndex() const
{
    const QSettings ini(BookProperties::settingsPath(booksPath, bookName), QSettings::IniFormat);
    bool isNumber = false;
    const int stored = ini.value(BookFolder::PropertyKey::LMI, relaySideDefaultStoredIndex).toInt(&isNumber);
    trace(QStringLiteral("read LMI: %1").arg(stored));
    if (!isNumber || stored < 0 || stored > relaySideLargestStoredIndex)
        return 0;
    return stored;
}

void DBManager::writeLastMidIndex(int index)
{
    QSettings ini(BookProperties::settingsPath(booksPath, bookName), QSettings::IniFormat);
    ini.setValue(BookFolder::PropertyKey::LMI, index);
}

int DBManager::getNextMidIp(int last, const QList<int>& candidates) const
{
    // After 2 comes 0; a stored index outside the cycle starts it at 0.
    int index = (last < 0 || last >= relaySideChoiceCycle) ? 0 : (last + 1) % relaySideChoiceCycle;
    for (int step = 0; step < relaySideChoiceCycle; ++step) {
        if (candidates.contains(index))
            return index;
        index = (index + 1) % relaySideChoiceCycle;
    }
    // Only relays beyond the first three answered: the first of them.
    return candidates.isEmpty() ? -1 : candidates.first();
}

QString DBManager::probeSummary(int current) const
{
    QString summary = current == -1 ? QString() : QStringLiteral("%1. ").arg(current + 1);
    for (auto it = probeAnswers.cbegin(); it != probeAnswers.cend(); ++it) {
        if (it.key() == current)
            continue;
        QString mark;
        if (it.value() == relaySideAccepted)
            mark = QStringLiteral("+");
        else if (it.value() == relaySideRefused)
            mark = QStringLiteral("-");
        else if (it.value() == relaySideLater)
            mark = QStringLiteral("#");
        summary += QStringLiteral(" %1%2").arg(it.key() + 1).arg(mark);
    }
    return summary;
}

QByteArray DBManager::relayKeyProof() const
{
    // Clients look the book up with the same digest, so the relay hands them only to a host that holds the key,
    // and its operator never learns the key with which they log in.
    return BookProof::of(bookName, book.key);
}

// ---- The search

void DBManager::launch(bool firstTime)
{
    applyPendingProperties();
    if (lanPort == 0) {
        trace(QStringLiteral("TcpLanPort not set"));
        return;
    }
    trace(QStringLiteral("launch"));
    for (QTimer* timer : { midTimer, moveTimer, relaunchTimer }) {
        if (timer)
            timer->stop();
    }
    isMovingToBookPort = false;
    isRegistrationProven = false;
    abortRelaySockets();
    probeAnswers.clear();
    midSocket = nullptr;
    currentMidIp.clear();
    emit HostConnecting(bookName, 1);
    if (firstTime)
        addMonitorLine(TextLookup::tr(QStringLiteral("Connection attempt")));
    if (options.relays.isEmpty() || relaySockets.isEmpty()) {
        // Nothing to search: the search ends at once, and the relay state stays as it is.
        trace(QStringLiteral("no relay address"));
        emit HostConnecting(bookName, 0);
        return;
    }
    for (int i = 0; i < relaySockets.size(); ++i) {
        trace(QStringLiteral("%1 connect to host %2").arg(tracePrefix).arg(i));
        relaySockets.at(i)->connectToHost(
            options.relays.relayAddress(i), options.relays.port, QIODevice::ReadWrite, QAbstractSocket::IPv4Protocol);
    }
    midTimer->start(searchInterval);
}

void DBManager::tcpMidConnected()
{
    if (stopped)
        return;
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    if (!socket)
        return;
    // Qt keeps no option for a socket that is not connected yet, so it is set on every connection made.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (socket == midSocket && isMovingToBookPort) {
        // The registration's own port of the book is reached.
        isMovingToBookPort = false;
        moveTimer->stop();
        trace(QStringLiteral("waitForConnected"));
        sendToMiddler(midSocket, Enums::RC_MidProbe, 0, QString(), bookName.toUtf8());
        startHeartbeatTimer();
        idleTimer->start(options.idleCheckMs);
        setStatus(Enums::TS_Connected);
        return;
    }
    if (socket->peerPort() != options.relays.port || midSocket)
        return;
    const QJsonObject probe { { QStringLiteral("N"), bookName },
        { QStringLiteral("K"), QString::fromLatin1(relayKeyProof()) } };
    sendToMiddler(socket, Enums::RC_MidProbe, 0, QString(), relaySideJson(probe));
}

void DBManager::takeProbeAnswer(QTcpSocket* socket, const packet32& packet)
{
    bool isNumber = false;
    int answer = QString::fromUtf8(packet.content).trimmed().toInt(&isNumber);
    if (!isNumber)
        answer = relaySideRefused;
    probeAnswers.insert(midIpIndex(ipv4TextOf(socket->peerAddress())), answer);
    if (probeAnswers.size() >= options.relays.count())
        midTimeout();
}

void DBManager::midTimeout()
{
    trace(QStringLiteral("midTimeout %1/%2").arg(probeAnswers.size()).arg(options.relays.count()));
    midTimer->stop();
    if (stopped)
        return;
    const QList<int> answers = probeAnswers.values();
    QList<int> accepting;
    for (auto it = probeAnswers.cbegin(); it != probeAnswers.cend(); ++it) {
        if (it.value() == relaySideAccepted)
            accepting << it.key();
    }
    const bool isDeferred = answers.contains(relaySideLater);
    if (isDeferred)
        trace(QStringLiteral("Conn_F"));
    if (!isDeferred && !answers.isEmpty() && accepting.isEmpty()) {
        trace(QStringLiteral("Conn_P empty"));
        heartbeatTimer->stop();
        setStatus(Enums::TS_Stopped);
        emit HostConnecting(bookName, 0);
        abortRelaySockets();
        addMonitorLine(TextLookup::tr(QStringLiteral("Connect to host server failed")) + QStringLiteral(": ")
                + TextLookup::tr(QStringLiteral("Access denied")),
            probeSummary(-1));
        return;
    }
    if (!isDeferred && !accepting.isEmpty()) {
        const int chosen = getNextMidIp(readLastMidIndex() - 1, accepting);
        midSocket = relaySockets.value(chosen);
        abortRelaySockets(midSocket);
        registerWithMiddler();
        return;
    }
    // No answer, or a relay asked to be tried later: searched again with the heartbeat.
    if (status == Enums::TS_Stopped) {
        trace(QStringLiteral("needAC, status Stopped"));
        addMonitorLine(TextLookup::tr(QStringLiteral("Connect to host server failed")), probeSummary(-1));
    }
    if (status != Enums::TS_AutoConnect) {
        setStatus(Enums::TS_AutoConnect);
        startHeartbeatTimer();
    }
    emit HostConnecting(bookName, 2);
}

// ---- Registration, the book's relay port, heartbeat

void DBManager::registerWithMiddler()
{
    if (!midSocket)
        return;
    collectLanIps();
    QJsonObject registration { { QStringLiteral("N"), bookName }, { QStringLiteral("LP"), QString::number(lanPort) },
        { QStringLiteral("FP"), QString::number(filePort) }, { QStringLiteral("V"), relaySideConversationVersion },
        { QStringLiteral("VF"), relaySideProgramVersion },
        { QStringLiteral("L4"), QString::fromLatin1(lanIps4.toBase64()) },
        { QStringLiteral("L6"), QString::fromLatin1(lanIps6.toBase64()) } };
    if (storage == relaySideStorageWithTexts)
        registration.insert(QStringLiteral("DS"), QStringLiteral("%1:%2").arg(QString(), QString()));
    sendToMiddler(midSocket, Enums::RC_MidRegister, 0, QString(), relaySideJson(registration));
    registrationWait.setRemainingTime(searchInterval);
}

void DBManager::takeRegistrationAnswer(QTcpSocket* socket, const packet32& packet)
{
    registrationWait = QDeadlineTimer();
    currentMidIp = ipv4TextOf(socket->peerAddress());
    writeLastMidIndex(midIpIndex(currentMidIp) + 1);
    const QJsonObject answer = relaySideObjectOf(packet.content);
    if (!answer.contains(QStringLiteral("TP"))) {
        startHeartbeatTimer();
        trace(QStringLiteral("start timerCleanIdle"));
        idleTimer->start(options.idleCheckMs);
        setStatus(Enums::TS_Connected);
        return;
    }
    trace(QStringLiteral("read MID_THREAD_TCP"));
    bool isPort = false;
    const uint port = answer.value(QStringLiteral("TP")).toString().toUInt(&isPort);
    midThreadPort = isPort && port <= std::numeric_limits<quint16>::max() ? quint16(port) : 0;
    trace(QStringLiteral("MID_THREAD_TCP %1").arg(midThreadPort));
    connectToMiddlerTcp();
}

void DBManager::connectToMiddlerTcp()
{
    if (!midSocket)
        return;
    trace(QStringLiteral("connectToMiddlerTcp"));
    const bool wasBlocked = midSocket->blockSignals(true);
    midSocket->abort();
    midSocket->blockSignals(wasBlocked);
    delete relayPending.take(midSocket);
    // Not waited for: the host goes on serving its local clients while the connection is made.
    isMovingToBookPort = true;
    midSocket->connectToHost(currentMidIp, midThreadPort, QIODevice::ReadWrite, QAbstractSocket::IPv4Protocol);
    moveTimer->start(searchInterval);
}

void DBManager::moveTimeout()
{
    if (stopped || !isMovingToBookPort)
        return;
    isMovingToBookPort = false;
    trace(QStringLiteral("!waitForConnected"));
    if (midSocket) {
        const bool wasBlocked = midSocket->blockSignals(true);
        midSocket->abort();
        midSocket->blockSignals(wasBlocked);
    }
    setStatus(Enums::TS_AutoConnect);
    startHeartbeatTimer();
}

void DBManager::startHeartbeatTimer()
{
    trace(QStringLiteral("start timerHb"));
    heartbeatTimer->start(options.heartbeatMs);
    hbAnswered = true;
    lastHbAnswer = options.now();
}

void DBManager::heartbitTimeout()
{
    if (stopped)
        return;
    if (status == Enums::TS_AutoConnect) {
        // A search waiting for its registration's answer is under way too: a relay slower than a beat would
        // otherwise have every registration thrown away by the next search, and the book never registered.
        const bool isRegistering = midSocket && !registrationWait.hasExpired();
        if (!midTimer->isActive() && !isMovingToBookPort && !isRegistering && !relaunchTimer->isActive())
            launch(false);
        return;
    }
    if (status == Enums::TS_Stopped) {
        heartbeatTimer->stop();
        return;
    }
    if (!hbAnswered && lastHbAnswer.msecsTo(options.now()) > options.relayLossMs) {
        trace(QStringLiteral("last HB answer > 30, setStatus AutoConn"));
        setStatus(Enums::TS_AutoConnect);
        return;
    }
    hbAnswered = false;
    sendToMiddler(midSocket, Enums::RC_MidHeartbeat, 0, QString(), bookName.toUtf8());
    if (newIpsPending)
        sendNewIpsToMiddler();
}

void DBManager::sendNewIpsToMiddler()
{
    trace(QStringLiteral("LAN ips/port changed, send to middler"));
    const QJsonObject update { { QStringLiteral("N"), bookName }, { QStringLiteral("LP"), QString::number(lanPort) },
        { QStringLiteral("L4"), QString::fromLatin1(lanIps4.toBase64()) },
        { QStringLiteral("L6"), QString::fromLatin1(lanIps6.toBase64()) } };
    sendToMiddler(midSocket, Enums::RC_ManagerNewIps, 0, QString(), relaySideJson(update));
}

void DBManager::stopAutoConnect()
{
    trace(QStringLiteral("stopAutoConnect"));
    for (QTimer* timer : { heartbeatTimer, relaunchTimer }) {
        if (timer)
            timer->stop();
    }
    setStatus(Enums::TS_Stopped);
}

void DBManager::tcpMidDisconnected()
{
    if (stopped)
        return;
    trace(QStringLiteral("tcpMidDisconnected"));
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    if (!socket || socket != midSocket)
        return;
    setStatus(Enums::TS_AutoConnect);
    if (isRegistrationProven) {
        // A registration that held is sought again at once.
        launch(false);
        return;
    }
    // Refused (the relay closes the connection instead of answering), or lost before it held: asking again at
    // once would have the relay refuse it as fast as it can, and fill its log.
    pauseBeforeSearch();
}

void DBManager::pauseBeforeSearch()
{
    const bool wasBlocked = midSocket->blockSignals(true);
    midSocket->abort();
    midSocket->blockSignals(wasBlocked);
    delete relayPending.take(midSocket);
    midSocket = nullptr;
    isMovingToBookPort = false;
    moveTimer->stop();
    const int pauseMs = relayRetry.next();
    trace(QStringLiteral("registration refused (%1 in a row), next search in %2 ms")
              .arg(relayRetry.failureCount())
              .arg(pauseMs));
    const int seconds = (pauseMs + relaySideMsPerSecond - 1) / relaySideMsPerSecond;
    addMonitorLine(
        TextLookup::tr(QStringLiteral("The host server refused the registration. Next attempt in %1 s")).arg(seconds));
    emit HostConnecting(bookName, 2);
    relaunchTimer->start(pauseMs);
}

void DBManager::tcpMidStateChanged(QAbstractSocket::SocketState state)
{
    Q_UNUSED(state)
}

void DBManager::tcpMidError(QAbstractSocket::SocketError error)
{
    // A lost relay is noticed through its disconnection or the heartbeat.
    Q_UNUSED(error)
}

// ---- Reading the relay connections

void DBManager::tcpMidReadyRead()
{
    if (stopped)
        return;
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    if (!socket)
        return;
    FrameCutter* frames = relayPending.value(socket);
    if (!frames) {
        frames = new FrameCutter(options.maxFrame);
        relayPending.insert(socket, frames);
    }
    const qint64 bytesAtStart = frames->bufferedBytes() + socket->bytesAvailable();
    // Whatever has arrived is taken at once; a body still incomplete waits for the next notification, so that a
    // trickling relay never holds up the local clients.
    frames->append(socket->readAll());
    while (!stopped && relayPending.value(socket) == frames) {
        QByteArray body;
        const FrameCutter::Step step = frames->next(&body);
        if (step == FrameCutter::Step::NeedMore)
            return;
        if (step == FrameCutter::Step::TooLong) {
            trace(QStringLiteral("relay frame of %1 bytes, over %2")
                      .arg(frames->pendingLength())
                      .arg(frames->maxLength()));
            // Lost as any broken connection: for the chosen relay a new search follows.
            socket->abort();
            return;
        }
        packet32 packet;
        QByteArray compressed;
        const packet32::BodyStatus read = packet32::readHeader(body, &packet, &compressed);
        if (read == packet32::BodyStatus::BadSignature) {
            QStringList bytes;
            for (int i = 0; i < packet32::signatureSize; ++i)
                bytes << QString::number(i < packet.signature.size() ? quint8(packet.signature.at(i)) : 0);
            trace(QStringLiteral("READ NOT FROM VELK %1 %2 / %3")
                      .arg(bytesAtStart)
                      .arg(frames->bufferedBytes())
                      .arg(bytes.join(QLatin1Char(' '))));
            continue;
        }
        // Only a client logged in through the book's relay may send large contents; its key is known from the
        // frame's text, read before the content.
        const bool isFromClient = packet.rcode == Enums::RC_MidFromClient || packet.rcode == Enums::RC_ClientGoodbye;
        const bool isLoggedIn = socket == midSocket && isFromClient && midClients.contains(packet.text);
        const quint32 contentLimit = isLoggedIn ? options.maxContentSize : options.loginContentLimit();
        bool isTooLarge = packet32::declaredContentSize(compressed) > contentLimit;
        if (!isTooLarge && !isLoggedIn)
            packet.content = packet32::uncompressContent(compressed, contentLimit, &isTooLarge);
        if (isTooLarge) {
            trace(QStringLiteral("relay frame %1/%2 of %3: content over its limit, dropped")
                      .arg(packet.rcode)
                      .arg(packet.rcode2)
                      .arg(packet.text));
            continue;
        }
        if (packet.rcode != Enums::RC_MidHeartbeat)
            trace(QStringLiteral("tcpMidReadyRead %1/%2").arg(packet.rcode).arg(packet.rcode2));
        if (isLoggedIn)
            takeMidClientFrame(packet, compressed);
        else
            handleRelayFrame(socket, packet);
    }
}

void DBManager::handleRelayFrame(QTcpSocket* socket, const packet32& packet)
{
    switch (packet.rcode) {
    case Enums::RC_MidProbe:
        takeProbeAnswer(socket, packet);
        break;
    case Enums::RC_MidRegister:
        takeRegistrationAnswer(socket, packet);
        break;
    case Enums::RC_MidHeartbeat:
        hbAnswered = true;
        lastHbAnswer = options.now();
        if (socket == midSocket && status == Enums::TS_Connected && !isRegistrationProven) {
            isRegistrationProven = true;
            relayRetry.reset();
        }
        break;
    case Enums::RC_ManagerNewIps:
        trace(QStringLiteral("middler response for ManagerNewIps"));
        newIpsPending = false;
        break;
    case Enums::RC_ClientGoodbye:
    case Enums::RC_MidFromClient:
        // Clients come only through the relay the book is registered with.
        if (socket == midSocket)
            handleMidClientFrame(packet);
        break;
    default:
        break;
    }
}

// ---- Clients through the relay

void DBManager::handleMidClientFrame(const packet32& packet)
{
    const QString key = packet.text;
    const qint8 inner = packet.rcode2;
    if (key.isEmpty())
        return;
    if (inner == Enums::RC_ClientGoodbye) {
        // The relay's client has gone: its key never comes again.
        relayKeyRefusals.remove(key);
        closedRelayKeys.remove(key);
        forgetHeldLogins(key);
        return;
    }
    if (closedRelayKeys.contains(key)) {
        trace(QStringLiteral("frame %1 of the closed key %2 ignored").arg(inner).arg(key));
        return;
    }
    if (inner == Enums::RC_Login)
        acceptMidLogin(key, packet);
}

void DBManager::takeMidClientFrame(const packet32& header, const QByteArray& compressed)
{
    MidClient* client = midClients.value(header.text);
    if (!client)
        return;
    // The relay tells of a client that has gone at once, whatever of it still waits.
    if (header.rcode2 == Enums::RC_ClientGoodbye) {
        cleanMidClient(client->clientKey, true, false);
        return;
    }
    const bool isBusy = client->isInflating || !client->backlog.isEmpty()
        || budget.requestsOf(client->clientKey) >= options.maxRequestsPerClient;
    if (!isBusy) {
        if (takeContent(client->clientKey, header, compressed) == ContentStep::WaitsForRoom) {
            client->backlog.append(MidClient::Frame { header, compressed });
            client->backlogBytes += compressed.size();
            client->isWaitingForRoom = true;
        }
        return;
    }
    // A client of this system has a request or two in flight: one that piles up frames is not served further.
    if (client->backlog.size() >= options.maxRequestsPerClient
        || client->backlogBytes + compressed.size() > qint64(options.maxFrame)) {
        closeOverBudget(client->clientKey, QStringLiteral("%1 frames wait").arg(client->backlog.size()));
        return;
    }
    client->backlog.append(MidClient::Frame { header, compressed });
    client->backlogBytes += compressed.size();
}

void DBManager::drainBacklog(MidClient* client)
{
    const QString key = client->clientKey;
    while (midClients.value(key) == client && !client->isInflating && !client->backlog.isEmpty()
        && budget.requestsOf(key) < options.maxRequestsPerClient) {
        const MidClient::Frame frame = client->backlog.takeFirst();
        client->backlogBytes -= frame.content.size();
        client->isWaitingForRoom = false;
        const ContentStep step = takeContent(key, frame.header, frame.content);
        if (step == ContentStep::WaitsForRoom) {
            client->backlog.prepend(frame);
            client->backlogBytes += frame.content.size();
            client->isWaitingForRoom = true;
            return;
        }
        if (step == ContentStep::Refused)
            return;
    }
}

bool DBManager::handleMidPacket(MidClient* client, const packet32& packet, const QByteArray& id)
{
    const QString key = client->clientKey;
    const qint8 inner = packet.rcode2;
    if (inner == Enums::RC_Login) {
        // The client logs in again with a further frame.
        cleanMidClient(key, true, true);
        return false;
    }
    if (inner == Enums::RC_ClientGoodbye) {
        cleanMidClient(key, true, false);
        return false;
    }
    client->lastActivity = options.now();
    sendToMiddler(midSocket, Enums::RC_MidToClient, Enums::RC_Received, key, QByteArray::number(packet.rcode));
    return takeRequest(key, packet, id);
}

void DBManager::acceptMidLogin(const QString& clientKey, const packet32& packet)
{
    if (!LoginText::readLocal(packet.content).isComplete)
        return;
    // Attempts through the relay wait their turn as a local address's do: per address the relay's key names.
    const QString source = relaySourceOf(clientKey);
    if (heldLogins.contains(source) || !loginGate.isOpen(source, monotonicMs())) {
        trace(QStringLiteral("RC_Login of %1 waits for its source").arg(clientKey));
        holdLogin(source, nullptr, clientKey, packet);
        return;
    }
    judgeMidLogin(clientKey, packet);
}

void DBManager::judgeMidLogin(const QString& clientKey, const packet32& packet)
{
    const LoginText login = LoginText::readLocal(packet.content);
    trace(QStringLiteral("tcpMidRR RC_Login %1").arg(QString::fromUtf8(login.withoutPassword)));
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
    const QString source = relaySourceOf(clientKey);
    if (!LoginText::isKey(login.password, book.key)) {
        trace(QStringLiteral("RC_Login refused, %1").arg(clientKey));
        loginGate.recordFailure(source, monotonicMs());
        countRefusal(
            source, HostClientInfo::displayName(login.kind, host), HostClientInfo::userText(login.login, user));
        sendToMiddler(midSocket, Enums::RC_MidToClient, Enums::RC_LoginRefused, clientKey, QByteArray());
        // The relay sets a refused client back to "not logged in"; after a few refusals its key is not heard
        // any more, so that one connection to the relay cannot go on guessing.
        if (++relayKeyRefusals[clientKey] >= options.maxRelayKeyRefusals) {
            trace(QStringLiteral("key %1 closed after %2 refusals")
                      .arg(clientKey)
                      .arg(relayKeyRefusals.value(clientKey)));
            relayKeyRefusals.remove(clientKey);
            if (closedRelayKeys.size() >= options.maxGuessingAddresses)
                closedRelayKeys.erase(closedRelayKeys.begin());
            closedRelayKeys.insert(clientKey);
            forgetHeldLogins(clientKey);
        } else if (relayKeyRefusals.size() > options.maxGuessingAddresses) {
            relayKeyRefusals.clear();
        }
        return;
    }
    loginGate.recordSuccess(source);
    relayKeyRefusals.remove(clientKey);
    auto* client = new MidClient(this);
    client->clientKey = clientKey;
    client->login = login.login;
    client->version = login.version;
    client->kind = login.kind;
    client->host = host;
    client->user = user;
    client->connectTime = options.now();
    client->lastActivity = client->connectTime;
    midClients.insert(clientKey, client);
    logSession(HostClientInfo::displayName(client->kind, client->host),
        HostClientInfo::userText(client->login, client->user), clientKey, LoginAction);
    sendLoginReply(clientKey);
    publish();
    emit ClientEnter(bookName);
    sendUpdClientsToMiddler();
}
