/*
 * Registers a network book with one relay and keeps that registration alive for the host. A search
 * connects one socket per relay, sends the book's name and key proof to those that connect, and
 * ends when all have answered or failed, or when midTimer fires; an accepting relay then becomes
 * `chosen`. Its registration answer either confirms the book on the same connection or names
 * another port, to which the chosen socket moves. Heartbeats then watch the connection, and a loss
 * leads to searchWanted. The object never sets the host's state itself: it asks through
 * stateWanted and reads the result back from host.state(). setBook has to come before the first
 * search, because the messages, the settings path and the proof use its values.
 */
#include "hostrelay.h"
#include "bookstore/bookfolder.h"
#include "bookstore/bookproperties.h"
#include "bookstore/logger.h"
#include "sharing/frame/bookproof.h"
#include "storage/textlookup.h"
#include <QDataStream>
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
// One relay with this answer defers the whole search, even if another relay has accepted.
constexpr int relaySideLater = 2;
// The choice of a relay cycles over the first three entries.
constexpr int relaySideChoiceCycle = 3;
// Stored indexes count from one, with 1 to 3 for the first three relays; 0 is what
// readLastMidIndex gives for a value it can't use.
constexpr int relaySideLargestStoredIndex = 3;
// With nothing stored, midTimeout takes 1 - 1 = 0 as the last relay, so the first search prefers
// the relay at index 1.
constexpr int relaySideDefaultStoredIndex = 1;
constexpr int relaySideStorageWithTexts = 2;
constexpr int relaySideByteBits = 8;
constexpr quint32 relaySideByteMask = 0xFFu;
constexpr int relaySideMsPerSecond = 1000;
// The link-local IPv6 addresses, by their first group, are the only ones the relay is told.
constexpr uint relaySideLinkLocalFirst = 0xFE80;
// The link-local prefix fe80::/10 fixes only the first ten bits, so the first group may be
// anything from FE80 to FEBF.
constexpr uint relaySideLinkLocalLast = 0xFEBF;
constexpr int relaySideIPv4Parts = 4;
constexpr int relaySideHexBase = 16;

QByteArray relaySideJson(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Content that is not a JSON object gives an empty object instead of an error, so callers test for
// the keys they need.
QJsonObject relaySideObjectOf(const QByteArray& content)
{
    return QJsonDocument::fromJson(content).object();
}
} // namespace

// ---- Parts and state

HostRelay::HostRelay(HostView host, const HostOptions& options, const QString& booksPath, int storage, quint16 filePort,
    int searchInterval, bool debug, QObject* parent)
    : QObject(parent)
    , host(std::move(host))
    , options(options)
    , debug(debug)
    , booksPath(booksPath)
    , storage(storage)
    , filePort(filePort)
    , searchInterval(searchInterval)
    , midTimer(new QTimer(this))
    , heartbeatTimer(new QTimer(this))
    , moveTimer(new QTimer(this))
    , relayRetry(options.relayRetryFirstMs, options.relayRetryMaxMs, options.relayRetryRandom)
    , relaunchTimer(new QTimer(this))
{
    midTimer->setSingleShot(true);
    // The one timer here that repeats: a beat may send a heartbeat or ask for a new search,
    // depending on the host's state.
    heartbeatTimer->setInterval(options.heartbeatMs);
    moveTimer->setSingleShot(true);
    relaunchTimer->setSingleShot(true);
    connect(midTimer, &QTimer::timeout, this, &HostRelay::midTimeout);
    // Inside the constructor the parameter `host` hides the member and has already been moved
    // from, so the lambda must go through `this`.
    connect(relaunchTimer, &QTimer::timeout, this, [this] {
        if (!this->host.isStopping())
            emit searchWanted();
    });
    connect(heartbeatTimer, &QTimer::timeout, this, &HostRelay::heartbitTimeout);
    connect(moveTimer, &QTimer::timeout, this, &HostRelay::moveTimeout);
    // Socket i belongs to relay i. failedRelays, probeAnswers and the choice in midTimeout use the
    // same index, so the order of relaySockets must stay that of options.relays.
    for (int i = 0; i < options.relays.count(); ++i) {
        auto* socket = new QTcpSocket(this);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::connected, this, [this, socket] { tcpMidConnected(socket); });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { tcpMidReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { tcpMidDisconnected(socket); });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] { tcpMidError(socket); });
        relaySockets << socket;
    }
}

HostRelay::~HostRelay()
{
    // Sockets and timers are children of this object and go with it; the frame cutters are held by
    // plain pointers and have to be freed here.
    qDeleteAll(relayPending);
}

void HostRelay::setBook(const QString& name, const QString& key, const QString& prefix)
{
    // The proof depends on the name and the key alone, so a new trace prefix does not cost another
    // slow derivation.
    if (name != bookName || key != bookKey)
        keyProof.clear();
    bookName = name;
    bookKey = key;
    tracePrefix = prefix;
}

void HostRelay::trace(const QString& text) const
{
    if (debug)
        Logger::writeTextLog(bookName, text);
}

void HostRelay::stop()
{
    // The timers go first, so that none of them can begin a search or a heartbeat on the sockets
    // aborted next.
    for (QTimer* timer : { midTimer, heartbeatTimer, moveTimer, relaunchTimer })
        timer->stop();
    abortRelaySockets();
    chosen = nullptr;
    qDeleteAll(relayPending);
    // The destructor frees whatever this map still holds, so the freed pointers must not stay in
    // it.
    relayPending.clear();
}

void HostRelay::abortRelaySockets(QTcpSocket* kept)
{
    for (QTcpSocket* socket : qAsConst(relaySockets)) {
        if (socket == kept)
            continue;
        abortQuietly(socket);
        // A half-received frame belongs to the connection just dropped; left in place, its bytes
        // would be put before the first ones of the next connection. take() gives null for a
        // socket that has received nothing, which delete accepts.
        delete relayPending.take(socket);
    }
}

void HostRelay::abortQuietly(QTcpSocket* socket)
{
    // abort() on a connected socket emits disconnected at once, and for the chosen one
    // tcpMidDisconnected would take that as a lost relay and arrange a new search. The earlier
    // blocking state is put back, so a socket that was already blocked stays so.
    const bool wasBlocked = socket->blockSignals(true);
    socket->abort();
    socket->blockSignals(wasBlocked);
}

// The highest byte comes first: 0xC0A80105 is shifted by 24, 16, 8 and 0 bits and gives
// 192.168.1.5.
QString HostRelay::ipv4ToString(quint32 address)
{
    QStringList parts;
    for (int shift = 3 * relaySideByteBits; shift >= 0; shift -= relaySideByteBits)
        parts << QString::number((address >> shift) & relaySideByteMask);
    return parts.join(QLatin1Char('.'));
}

// An IPv4 address mapped into IPv6 is converted too; any other address without an IPv4 form gives
// 0.0.0.0.
QString HostRelay::ipv4TextOf(const QHostAddress& address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    return ipv4ToString(isIPv4 ? ipv4 : 0);
}

// A negative result of the lookup becomes 0, so an address that is not found counts as the first
// relay.
int HostRelay::midIpIndex(const QString& address) const
{
    return qMax(0, options.relays.indexOf(address));
}

int HostRelay::readLastMidIndex() const
{
    const QSettings ini(BookProperties::settingsPath(booksPath, bookName), QSettings::IniFormat);
    bool isNumber = false;
    const int stored = ini.value(BookFolder::PropertyKey::LMI, relaySideDefaultStoredIndex).toInt(&isNumber);
    trace(QStringLiteral("read LMI: %1").arg(stored));
    // 0 makes the caller's "last relay" -1, which starts the cycle of getNextMidIp at the first
    // relay.
    if (!isNumber || stored < 0 || stored > relaySideLargestStoredIndex)
        return 0;
    return stored;
}

// The index counts from one: callers add 1 to the relay's position. The value reaches the file
// when the local QSettings object is destroyed.
void HostRelay::writeLastMidIndex(int index)
{
    QSettings ini(BookProperties::settingsPath(booksPath, bookName), QSettings::IniFormat);
    ini.setValue(BookFolder::PropertyKey::LMI, index);
}

// Takes the first candidate after `last` in the cycle 0, 1, 2, so that successive searches spread
// over the relays. With last 1 and candidates 0 and 3 it tries 2, then returns 0; with candidate 3
// alone the cycle finds nothing and 3 is returned. No candidates give -1.
int HostRelay::getNextMidIp(int last, const QList<int>& candidates) const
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

// Relays are shown counting from one, the current one first and without a mark. With current 1 and
// answers 1 for relay 0 and 2 for relay 2, the text holds "2.", "1+" and "3#". An answer outside
// the three known values leaves the number unmarked, and -1 means no current relay.
QString HostRelay::probeSummary(int current) const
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

QString HostRelay::currentProbeSummary() const
{
    return probeSummary(options.relays.isEmpty() ? -1 : options.relays.indexOf(currentIp));
}

// An empty result does not count as a remembered proof: the next call derives it again.
QByteArray HostRelay::relayKeyProof()
{
    // Clients look the book up with the same proof, so the relay hands them only to a host that holds the key,
    // and its operator never learns the key with which they log in. Deriving it is slow on purpose: once for the
    // book's name and key, not at every search.
    if (keyProof.isEmpty())
        keyProof = BookProof::of(bookName, bookKey);
    return keyProof;
}

// ---- The search

void HostRelay::search(bool firstTime)
{
    trace(QStringLiteral("launch"));
    // The heartbeat timer is left running on purpose: in TS_AutoConnect its beats ask for the next
    // search when this one finds no relay.
    for (QTimer* timer : { midTimer, moveTimer, relaunchTimer })
        timer->stop();
    isMovingToBookPort = false;
    isRegistrationProven = false;
    // This comes before the flags and answers are cleared for good: the quiet abort also drops a
    // registration that still holds, without tcpMidDisconnected reacting to it.
    abortRelaySockets();
    probeAnswers.clear();
    failedRelays.clear();
    chosen = nullptr;
    currentIp.clear();
    emit connecting(1);
    if (firstTime)
        emit monitorLine(TextLookup::tr(QStringLiteral("Connection attempt")), QString());
    if (options.relays.isEmpty() || relaySockets.isEmpty()) {
        // Nothing to search: the search ends at once, and the relay state stays as it is.
        trace(QStringLiteral("no relay address"));
        emit connecting(0);
        return;
    }
    // A connection may be refused before connectToHost returns.
    isConnectingRelays = true;
    for (int i = 0; i < relaySockets.size(); ++i) {
        trace(QStringLiteral("%1 connect to host %2").arg(tracePrefix).arg(i));
        relaySockets.at(i)->connectToHost(
            options.relays.relayAddress(i), options.relays.port, QIODevice::ReadWrite, QAbstractSocket::IPv4Protocol);
    }
    // While the flag is set, tcpMidError records a failure but does not end the search, since
    // relays later in the loop have not been tried yet. The check below makes up for it.
    isConnectingRelays = false;
    // Started before the check, because midTimeout stops it; started afterwards it would end the
    // same search a second time.
    midTimer->start(searchInterval);
    if (isEveryRelayHeard())
        midTimeout();
}

void HostRelay::tcpMidError(QTcpSocket* socket)
{
    if (host.isStopping() || !socket)
        return;
    if (socket == chosen) {
        // The book's relay port refused: the host searches again with the heartbeat, as when it is not reached in
        // time. A registration lost otherwise is told by the disconnection.
        if (isMovingToBookPort)
            moveTimeout();
        return;
    }
    const int index = relaySockets.indexOf(socket);
    // Failures count only while a search is open. Once a relay is chosen or the time is over, an
    // error on another socket no longer matters.
    if (chosen || index < 0 || (!midTimer->isActive() && !isConnectingRelays))
        return;
    trace(QStringLiteral("%1 relay %2 failed: %3").arg(tracePrefix).arg(index).arg(socket->errorString()));
    failedRelays.insert(index);
    // A relay that refused or failed will not answer: waiting out the search's time for it would only hold up the
    // registration with the others.
    if (!isConnectingRelays && isEveryRelayHeard())
        midTimeout();
}

// Answers and failures are merged by relay index, so a relay that answered and then broke off
// counts once. With three relays, 0 answered and lost and 1 refused, two are heard and the search
// goes on waiting for relay 2.
bool HostRelay::isEveryRelayHeard() const
{
    QSet<int> heard = failedRelays;
    for (auto it = probeAnswers.cbegin(); it != probeAnswers.cend(); ++it)
        heard.insert(it.key());
    return heard.size() >= options.relays.count();
}

void HostRelay::tcpMidConnected(QTcpSocket* socket)
{
    if (host.isStopping() || !socket)
        return;
    // Qt keeps no option for a socket that is not connected yet, so it is set on every connection made.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (socket == chosen && isMovingToBookPort) {
        // The registration's own port of the book is reached.
        isMovingToBookPort = false;
        moveTimer->stop();
        trace(QStringLiteral("book port %1 reached").arg(midThreadPort));
        // On the book's own port the probe carries the plain name, not the JSON object with the
        // proof that a search sends.
        sendToMiddler(chosen, Enums::RC_MidProbe, 0, QString(), bookName.toUtf8());
        startHeartbeatTimer();
        emit registrationHeld();
        emit stateWanted(Enums::TS_Connected);
        return;
    }
    // What follows is for search connections only: once a relay is chosen, no other socket may
    // probe.
    if (socket->peerPort() != options.relays.port || chosen)
        return;
    const QByteArray proof = relayKeyProof();
    // Without a proof (no memory to derive it) nothing is probed; the search ends on its timer and comes again.
    if (proof.isEmpty()) {
        trace(QStringLiteral("no book proof"));
        return;
    }
    const QJsonObject probe { { QStringLiteral("N"), bookName }, { QStringLiteral("K"), QString::fromLatin1(proof) } };
    sendToMiddler(socket, Enums::RC_MidProbe, 0, QString(), relaySideJson(probe));
}

// Text that is not a number counts as a refusal. The relay is identified by the peer's address,
// and a second answer from it replaces the first instead of adding to the count.
void HostRelay::takeProbeAnswer(QTcpSocket* socket, const packet32& packet)
{
    bool isNumber = false;
    int answer = QString::fromUtf8(packet.content).trimmed().toInt(&isNumber);
    if (!isNumber)
        answer = relaySideRefused;
    probeAnswers.insert(midIpIndex(ipv4TextOf(socket->peerAddress())), answer);
    if (isEveryRelayHeard())
        midTimeout();
}

// Ends a search, either on its timer or as soon as all relays are heard. It has three outcomes:
// refused by those that answered, registered with an accepting relay, or put off until a later
// heartbeat.
void HostRelay::midTimeout()
{
    trace(QStringLiteral("midTimeout %1/%2").arg(probeAnswers.size()).arg(options.relays.count()));
    midTimer->stop();
    if (host.isStopping())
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
    // At least one relay answered and none accepted or asked for patience. Relays that merely
    // failed do not soften this: answers of 0 from two relays and a third unreachable still end in
    // TS_Stopped, with no further automatic search.
    if (!isDeferred && !answers.isEmpty() && accepting.isEmpty()) {
        trace(QStringLiteral("Conn_P empty"));
        heartbeatTimer->stop();
        emit stateWanted(Enums::TS_Stopped);
        emit connecting(0);
        abortRelaySockets();
        emit monitorLine(TextLookup::tr(QStringLiteral("Connect to host server failed")) + QStringLiteral(": ")
                + TextLookup::tr(QStringLiteral("Access denied")),
            probeSummary(-1));
        return;
    }
    if (!isDeferred && !accepting.isEmpty()) {
        // Subtracting 1 turns the stored index into a position. With 2 stored and relays 0 and 2
        // accepting, last is 1 and relay 2 is chosen; its registration stores 3, so the next
        // search begins its cycle at relay 0.
        const int index = getNextMidIp(readLastMidIndex() - 1, accepting);
        chosen = relaySockets.value(index);
        // The other sockets are only aborted, not deleted, since the next search connects them
        // again.
        abortRelaySockets(chosen);
        registerWithMiddler();
        return;
    }
    // No answer, or a relay asked to be tried later: searched again with the heartbeat.
    if (host.state() == Enums::TS_Stopped) {
        trace(QStringLiteral("needAC, status Stopped"));
        emit monitorLine(TextLookup::tr(QStringLiteral("Connect to host server failed")), probeSummary(-1));
    }
    // When the host is already in TS_AutoConnect the heartbeat is running, and starting it again
    // would only delay the next beat.
    if (host.state() != Enums::TS_AutoConnect) {
        emit stateWanted(Enums::TS_AutoConnect);
        startHeartbeatTimer();
    }
    // 1 was emitted when the search began and 0 stands for a search that ended without another to
    // follow; 2 tells that a further attempt will come.
    emit connecting(2);
}

// ---- Registration, the book's relay port, heartbeat

void HostRelay::registerWithMiddler()
{
    if (!chosen)
        return;
    // The returned change flag is not needed here, because the registration carries the fresh
    // addresses itself.
    collectLanIps();
    QJsonObject registration { { QStringLiteral("N"), bookName }, { QStringLiteral("LP"), QString::number(lanPort) },
        { QStringLiteral("FP"), QString::number(filePort) }, { QStringLiteral("V"), relaySideConversationVersion },
        { QStringLiteral("VF"), relaySideProgramVersion },
        { QStringLiteral("L4"), QString::fromLatin1(lanIps4.toBase64()) },
        { QStringLiteral("L6"), QString::fromLatin1(lanIps6.toBase64()) } };
    if (storage == relaySideStorageWithTexts)
        registration.insert(QStringLiteral("DS"), QStringLiteral("%1:%2").arg(QString(), QString()));
    sendToMiddler(chosen, Enums::RC_MidRegister, 0, QString(), relaySideJson(registration));
    // Until this time has passed heartbitTimeout treats the registration as under way and does not
    // ask for a new search.
    registrationWait.setRemainingTime(searchInterval);
}

void HostRelay::takeRegistrationAnswer(QTcpSocket* socket, const packet32& packet)
{
    // A default-constructed deadline has already expired, so the registration no longer counts as
    // waiting for its answer.
    registrationWait = QDeadlineTimer();
    // Kept now because connectToMiddlerTcp aborts this socket, which loses its peer address, and
    // then connects to the same relay by this text.
    currentIp = ipv4TextOf(socket->peerAddress());
    writeLastMidIndex(midIpIndex(currentIp) + 1);
    const QJsonObject answer = relaySideObjectOf(packet.content);
    // Without a port of its own the book stays on this connection, and the registration holds from
    // here.
    if (!answer.contains(QStringLiteral("TP"))) {
        startHeartbeatTimer();
        trace(QStringLiteral("start timerCleanIdle"));
        emit registrationHeld();
        emit stateWanted(Enums::TS_Connected);
        return;
    }
    trace(QStringLiteral("read MID_THREAD_TCP"));
    bool isPort = false;
    // The port is read as JSON text. A JSON number gives an empty string and so port 0, as does
    // text that is no number or a value over 65535, such as "70000".
    const uint port = answer.value(QStringLiteral("TP")).toString().toUInt(&isPort);
    midThreadPort = isPort && port <= std::numeric_limits<quint16>::max() ? quint16(port) : 0;
    trace(QStringLiteral("MID_THREAD_TCP %1").arg(midThreadPort));
    connectToMiddlerTcp();
}

void HostRelay::connectToMiddlerTcp()
{
    if (!chosen)
        return;
    trace(QStringLiteral("connectToMiddlerTcp"));
    // Leaving the relay's common port is intended, so the disconnection must not reach
    // tcpMidDisconnected.
    abortQuietly(chosen);
    // The new connection needs an empty cutter. This runs inside the loop of tcpMidReadyRead,
    // which still holds the old pointer and notices from the map that it is gone.
    delete relayPending.take(chosen);
    // Not waited for: the host goes on serving its local clients while the connection is made.
    isMovingToBookPort = true;
    // The moving flag is already set, since a refusal can arrive before this call returns and
    // tcpMidError needs the flag to pass it to moveTimeout.
    chosen->connectToHost(currentIp, midThreadPort, QIODevice::ReadWrite, QAbstractSocket::IPv4Protocol);
    moveTimer->start(searchInterval);
}

void HostRelay::moveTimeout()
{
    // Both moveTimer and tcpMidError lead here; the flag lets only the first of them count for one
    // move.
    if (host.isStopping() || !isMovingToBookPort)
        return;
    isMovingToBookPort = false;
    moveTimer->stop();
    trace(QStringLiteral("book port %1 not reached").arg(midThreadPort));
    if (chosen)
        abortQuietly(chosen);
    emit stateWanted(Enums::TS_AutoConnect);
    startHeartbeatTimer();
}

void HostRelay::startHeartbeatTimer()
{
    trace(QStringLiteral("start timerHb"));
    heartbeatTimer->start(options.heartbeatMs);
    // Starting as if just answered gives the relay the full relayLossMs before silence can count
    // as a loss.
    hbAnswered = true;
    lastHbAnswer = options.now();
}

// In TS_AutoConnect a beat asks for a search, in TS_Stopped it ends the timer, and in other states
// it checks the last answer and sends the next heartbeat.
void HostRelay::heartbitTimeout()
{
    if (host.isStopping())
        return;
    const Enums::ThreadState state = host.state();
    if (state == Enums::TS_AutoConnect) {
        // A search waiting for its registration's answer is under way too: a relay slower than a beat would
        // otherwise have every registration thrown away by the next search, and the book never registered.
        const bool isRegistering = chosen && !registrationWait.hasExpired();
        // A search, a move to the book's port, a registration or a pause after a failed one must
        // run its course; search() would throw each of them away.
        if (!midTimer->isActive() && !isMovingToBookPort && !isRegistering && !relaunchTimer->isActive())
            emit searchWanted();
        return;
    }
    if (state == Enums::TS_Stopped) {
        heartbeatTimer->stop();
        return;
    }
    // Both conditions are needed: a beat is unanswered and the last answer is too old. With beats
    // every 10 s and a limit of 30000 ms, a relay silent from the start is given up at the fourth
    // beat, as 30 s is not yet over the limit. The search itself comes with a later beat, once the
    // state is TS_AutoConnect.
    if (!hbAnswered && lastHbAnswer.msecsTo(options.now()) > options.relayLossMs) {
        trace(QStringLiteral("last HB answer > 30, setStatus AutoConn"));
        emit stateWanted(Enums::TS_AutoConnect);
        return;
    }
    // Set before sending, so it stays false until an answer arrives, also when sendToMiddler drops
    // the frame for want of a connection.
    hbAnswered = false;
    sendToMiddler(chosen, Enums::RC_MidHeartbeat, 0, QString(), bookName.toUtf8());
    // The flag is cleared by the relay's reply, not by sending, so the update is repeated with
    // each beat until it is confirmed.
    if (newIpsPending)
        sendNewIpsToMiddler();
}

void HostRelay::sendNewIpsToMiddler()
{
    trace(QStringLiteral("LAN ips/port changed, send to middler"));
    const QJsonObject update { { QStringLiteral("N"), bookName }, { QStringLiteral("LP"), QString::number(lanPort) },
        { QStringLiteral("L4"), QString::fromLatin1(lanIps4.toBase64()) },
        { QStringLiteral("L6"), QString::fromLatin1(lanIps6.toBase64()) } };
    sendToMiddler(chosen, Enums::RC_ManagerNewIps, 0, QString(), relaySideJson(update));
}

void HostRelay::stopAutoConnect()
{
    trace(QStringLiteral("stopAutoConnect"));
    heartbeatTimer->stop();
    relaunchTimer->stop();
    emit stateWanted(Enums::TS_Stopped);
}

void HostRelay::tcpMidDisconnected(QTcpSocket* socket)
{
    if (host.isStopping())
        return;
    trace(QStringLiteral("tcpMidDisconnected"));
    // Probe sockets come and go during a search; only the chosen relay's loss changes the host's
    // state.
    if (!socket || socket != chosen)
        return;
    emit stateWanted(Enums::TS_AutoConnect);
    // Proven means that a heartbeat was answered while the host was connected; a registration
    // answer alone is not enough.
    if (isRegistrationProven) {
        // A registration that held is sought again at once.
        emit searchWanted();
        return;
    }
    // Refused (the relay closes the connection instead of answering), or lost before it held: asking again at
    // once would have the relay refuse it as fast as it can, and fill its log.
    pauseBeforeSearch();
}

// Expects `chosen` to be set, as its caller has checked. Clearing it leaves no relay to send to
// until the next search has chosen one.
void HostRelay::pauseBeforeSearch()
{
    abortQuietly(chosen);
    delete relayPending.take(chosen);
    chosen = nullptr;
    isMovingToBookPort = false;
    moveTimer->stop();
    const int pauseMs = relayRetry.next();
    trace(QStringLiteral("registration not confirmed (%1 in a row), next search in %2 ms")
              .arg(relayRetry.failureCount())
              .arg(pauseMs));
    // Rounded up to whole seconds, so the text never promises less than the wait: 1500 ms gives
    // (1500 + 999) / 1000 = 2.
    const int seconds = (pauseMs + relaySideMsPerSecond - 1) / relaySideMsPerSecond;
    emit monitorLine(TextLookup::tr(QStringLiteral("The connection with the host server ended before the registration "
                                                   "was confirmed. Next attempt in %1 s"))
                         .arg(seconds),
        QString());
    emit connecting(2);
    // While this timer runs heartbitTimeout holds its own searches back, so a beat can't cut the
    // pause short.
    relaunchTimer->start(pauseMs);
}

// ---- Reading the relay connections

void HostRelay::tcpMidReadyRead(QTcpSocket* socket)
{
    if (host.isStopping() || !socket)
        return;
    // Each socket has its own cutter, made with its first data, because a frame may arrive in
    // pieces over several notifications.
    FrameCutter* frames = relayPending.value(socket);
    if (!frames) {
        frames = new FrameCutter(options.maxFrame);
        relayPending.insert(socket, frames);
    }
    const qint64 bytesAtStart = frames->bufferedBytes() + socket->bytesAvailable();
    // Whatever has arrived is taken at once; a body still incomplete waits for the next notification, so that a
    // trickling relay never holds up the local clients.
    frames->append(socket->readAll());
    // Handling a frame can stop the host or delete this cutter, as a move to the book's port does.
    // Comparing the map's entry with the pointer tells that without touching freed memory.
    while (!host.isStopping() && relayPending.value(socket) == frames) {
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
            // abort() may already have run tcpMidDisconnected, which deletes the cutter for a
            // registration not yet proven, so `frames` must not be used after it.
            return;
        }
        packet32 packet;
        QByteArray compressed;
        const packet32::BodyStatus read = packet32::readHeader(body, &packet, &compressed);
        if (read == packet32::BodyStatus::BadSignature) {
            trace(QStringLiteral("READ NOT FROM VELK %1 %2 / %3")
                      .arg(bytesAtStart)
                      .arg(frames->bufferedBytes())
                      .arg(packet32::signatureBytesText(packet.signature)));
            // The cutter has already taken the whole body, so the next frame can be read although
            // this one is dropped.
            continue;
        }
        // Only a client logged in through the book's relay may send large contents; its key is known from the
        // frame's text, read before the content.
        const bool isFromClient = packet.rcode == Enums::RC_MidFromClient || packet.rcode == Enums::RC_ClientGoodbye;
        const bool isLoggedIn = socket == chosen && isFromClient && host.isRelayClient(packet.text);
        const quint32 contentLimit = isLoggedIn ? options.maxContentSize : options.loginContentLimit();
        // The declared size is compared first, so content that admits to being too large is
        // dropped before anything is decompressed.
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
        // Heartbeats return regularly and would fill the log.
        if (packet.rcode != Enums::RC_MidHeartbeat)
            trace(QStringLiteral("tcpMidReadyRead %1/%2").arg(packet.rcode).arg(packet.rcode2));
        // A logged-in client's content is handed on still compressed; packet.content has not been
        // filled in that case.
        if (isLoggedIn)
            emit clientFrame(packet, compressed);
        else
            handleRelayFrame(socket, packet);
    }
}

void HostRelay::handleRelayFrame(QTcpSocket* socket, const packet32& packet)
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
        // Only now does relayRetry start over. A relay that confirms registrations but breaks off
        // before the first heartbeat answer therefore still counts as a failure in a row.
        if (socket == chosen && host.state() == Enums::TS_Connected && !isRegistrationProven) {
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
        if (socket == chosen)
            emit newClientFrame(packet);
        break;
    default:
        break;
    }
}

// ---- What the host tells the relay

void HostRelay::sendToMiddler(
    QTcpSocket* socket, qint8 rcode, qint8 rcode2, const QString& text, const QByteArray& content)
{
    // Callers may pass a null or unconnected socket: the frame is dropped without an error and is
    // not kept for later.
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    socket->write(packet32::frame(packet32(rcode, rcode2, 0, text, content)));
    socket->flush();
}

void HostRelay::sendUpdClientsToMiddler(int lanClients, const QStringList& relayClientKeys)
{
    if (!chosen)
        return;
    // The count is sent as text and the keys as one comma-separated string, so keys "a" and "b"
    // become "a,b".
    const QJsonObject list { { QStringLiteral("N"), bookName }, { QStringLiteral("CL"), QString::number(lanClients) },
        { QStringLiteral("CI"), relayClientKeys.join(QLatin1Char(',')) } };
    sendToMiddler(chosen, Enums::RC_MidClients, 0, QString(), relaySideJson(list));
}

// Has to be called before stop(), which clears `chosen`; without a connected relay nothing is
// sent.
void HostRelay::sendGoodbye()
{
    const QJsonObject goodbye { { QStringLiteral("N"), bookName }, { QStringLiteral("DC"), QStringLiteral("M") } };
    sendToMiddler(chosen, Enums::RC_MidGoodbye, 0, QString(), relaySideJson(goodbye));
}

void HostRelay::lanAddressForms(
    const QList<QHostAddress>& addresses, QByteArray* ips4, QByteArray* ips6, bool isLoopbackKept)
{
    ips4->clear();
    ips6->clear();
    QDataStream stream4(ips4, QIODevice::WriteOnly);
    QDataStream stream6(ips6, QIODevice::WriteOnly);
    // A fixed stream version keeps the bytes the same whichever Qt version the host is built with.
    stream4.setVersion(packet32::streamVersion);
    stream6.setVersion(packet32::streamVersion);
    for (const QHostAddress& address : addresses) {
        if (address.isLoopback() && !isLoopbackKept)
            continue;
        const QString text = address.toString();
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            const QStringList parts = text.split(QLatin1Char('.'));
            if (parts.size() != relaySideIPv4Parts || parts.contains(QString()))
                continue;
            for (const QString& part : parts)
                stream4 << quint8(part.toUInt());
        } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
            // The text before the first colon is read as hexadecimal: "fe80::1" gives 0xFE80 and
            // is kept, "fd00::1" gives 0xFD00 and is left out, and "::1" gives 0.
            const uint firstGroup = text.section(QLatin1Char(':'), 0, 0).toUInt(nullptr, relaySideHexBase);
            if (firstGroup >= relaySideLinkLocalFirst && firstGroup <= relaySideLinkLocalLast)
                stream6 << address;
        }
    }
}

bool HostRelay::collectLanIps()
{
    QByteArray ips4;
    QByteArray ips6;
    lanAddressForms(options.addresses(), &ips4, &ips6, options.isLoopbackReported);
    // Compared before the members are overwritten. The packed bytes are compared, so the same
    // addresses in another order also count as a change.
    const bool isChanged = ips4 != lanIps4 || ips6 != lanIps6;
    lanIps4 = ips4;
    lanIps6 = ips6;
    return isChanged;
}

void HostRelay::watchLanIps()
{
    // The flag is only ever set here: an unchanged later check must not cancel an update the relay
    // has not confirmed. The next heartbeat in a connected state sends it.
    if (collectLanIps())
        newIpsPending = true;
}
