#include "netthread.h"
#include "bookstore/logger.h"
#include "sharing/frame/bookproof.h"
#include "storage/textlookup.h"
#include <QCoreApplication>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QNetworkInterface>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTimer>
#include <QVector>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Login and request frames are numbered 1 to 251, relay search frames up to 255.
constexpr quint8 requestNumberLimit = 250;
constexpr quint8 searchNumberLimit = 254;
constexpr int ipv4Bytes = 4;
constexpr int ipv6Bytes = 16;
constexpr int streamedIpv4 = 0;
constexpr int streamedIpv6 = 1;
constexpr int destructorWaitMs = 5000;
// The credential flag of a login: the password is the book's key as typed.
constexpr char plainCredential[] = "0";
constexpr char loginSeparator = ':';
// The relay's port of the host is asked twice before the road is given up.
constexpr int relayConnectTries = 2;

// Frames the host confirms with a receipt: every request but the login and the goodbye.
bool isReceipted(qint8 code)
{
    return code != Enums::RC_Login && code != Enums::RC_ClientGoodbye;
}

bool isBookAnswer(qint8 code)
{
    return code >= Enums::RC_GetTree && code <= Enums::RC_System;
}

bool endsLogin(qint8 code)
{
    return code == Enums::RC_Login || code == Enums::RC_MidError || code == Enums::RC_LoginRefused;
}

QString userName()
{
    const QByteArray windowsName = qgetenv("USERNAME");
    return QString::fromLocal8Bit(windowsName.isEmpty() ? qgetenv("USER") : windowsName);
}

// A 16-bit port in the relay's decimal text; 0 when it is not one.
quint16 portOf(const QJsonObject& info, const QString& key)
{
    bool isNumber = false;
    const quint16 port = info.value(key).toString().toUShort(&isNumber);
    return isNumber ? port : 0;
}

// The host addresses of a Qt data stream (version 12) one after the other, read with bounds: whatever the
// relay sends, nothing larger than the bytes it sent is ever allocated.
QStringList streamedAddresses(const QByteArray& bytes, int limit)
{
    QStringList addresses;
    QDataStream in(bytes);
    in.setVersion(packet32::streamVersion);
    while (!in.atEnd() && in.status() == QDataStream::Ok && addresses.size() < limit) {
        qint8 protocol = 0;
        in >> protocol;
        if (protocol == streamedIpv4) {
            quint32 ip4 = 0;
            in >> ip4;
            if (in.status() == QDataStream::Ok)
                addresses << QHostAddress(ip4).toString();
        } else if (protocol == streamedIpv6) {
            Q_IPV6ADDR ip6;
            if (in.readRawData(reinterpret_cast<char*>(ip6.c), ipv6Bytes) != ipv6Bytes)
                break;
            quint32 scopeBytes = 0;
            in >> scopeBytes;
            QString scope;
            if (scopeBytes != 0xFFFFFFFFu) {
                if (scopeBytes % 2 != 0 || scopeBytes > quint32(bytes.size() - in.device()->pos()))
                    break;
                QByteArray raw(int(scopeBytes), Qt::Uninitialized);
                in.readRawData(raw.data(), raw.size());
                for (int i = 0; i + 1 < raw.size(); i += 2)
                    scope += QChar(ushort((uchar(raw.at(i)) << 8) | uchar(raw.at(i + 1))));
            }
            QHostAddress address(ip6);
            address.setScopeId(scope);
            if (in.status() == QDataStream::Ok && !address.isNull())
                addresses << address.toString();
        } else if (protocol != QAbstractSocket::AnyIPProtocol && protocol != -1) {
            break;
        }
    }
    return addresses;
}

// A connection to `address`:`port` under way, made at the system's level so that the connections of both roads
// can be waited for at once (a socket's own wait gives its connection up when the wait runs out); its
// descriptor, or -1 when it could not be begun at all.
int beginConnection(const QString& address, quint16 port)
{
    const QHostAddress host(address);
    sockaddr_storage where {};
    socklen_t length = 0;
    if (host.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* ipv4 = reinterpret_cast<sockaddr_in*>(&where);
        ipv4->sin_family = AF_INET;
        ipv4->sin_port = htons(port);
        ipv4->sin_addr.s_addr = htonl(host.toIPv4Address());
        length = sizeof(sockaddr_in);
    } else if (host.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&where);
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = host.toIPv6Address();
        std::memcpy(&ipv6->sin6_addr, bytes.c, sizeof bytes.c);
        // A link-local address names its interface, by number or by name.
        bool isNumber = false;
        const uint scope = host.scopeId().toUInt(&isNumber);
        ipv6->sin6_scope_id = isNumber ? scope : uint(QNetworkInterface::interfaceIndexFromName(host.scopeId()));
        length = sizeof(sockaddr_in6);
    } else {
        return -1;
    }
    const int descriptor = ::socket(where.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return -1;
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&where), length) == 0 || errno == EINPROGRESS)
        return descriptor;
    ::close(descriptor);
    return -1;
}
} // namespace

netThread::netThread(QString bookName, bool log, bool internetOnly)
    : netThread(bookName, log, internetOnly, NetThreadOptions::programDefaults())
{ }

netThread::netThread(QString bookName, bool log, bool internetOnly, NetThreadOptions options)
    : options(std::move(options))
    , name(bookName)
    , frames(this->options.maxFrame)
    , logEnabled(log)
    , internetOnly(internetOnly)
{
    // Every wait of the thread watches it: the stop flag set from the window's thread ends the wait at once.
    wakeDescriptor = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    userId = QHostInfo::localHostName() + QLatin1Char('\\') + userName();
    packet32::registerType();
    qRegisterMetaType<Enums::RCode>("Enums::RCode");
    // Moved first: run() makes its sockets children of this object, which must already belong to the thread.
    moveToThread(this);
    start(QThread::InheritPriority);
}

netThread::~netThread()
{
    stopped.store(true);
    wake();
    quit();
    // A thread still running may still be waiting on the descriptor: it is left to the process's end.
    if (wait(destructorWaitMs) && wakeDescriptor >= 0)
        ::close(wakeDescriptor);
}

void netThread::wake()
{
    if (wakeDescriptor < 0)
        return;
    const quint64 one = 1;
    // A full counter is a wake-up already pending.
    static_cast<void>(::write(wakeDescriptor, &one, sizeof one));
}

bool netThread::waitForDescriptors(QVector<pollfd>* watched, int ms)
{
    watched->append(pollfd { wakeDescriptor, POLLIN, 0 });
    QDeadlineTimer deadline(qMax(0, ms));
    int ready = 0;
    do {
        ready = ::poll(watched->data(), nfds_t(watched->size()), int(deadline.remainingTime()));
    } while (ready < 0 && errno == EINTR && !deadline.hasExpired());
    watched->removeLast();
    if (ready <= 0 || stopped.load())
        return false;
    for (const pollfd& descriptor : qAsConst(*watched)) {
        if (descriptor.revents != 0)
            return true;
    }
    return false;
}

QString netThread::bookName() const
{
    QMutexLocker locker(&paramsLock);
    return name;
}

void netThread::trace(const QString& text) const
{
    if (logEnabled)
        Logger::writeTextLog(bookName(), text);
}

void netThread::fail(const QString& text)
{
    stopped.store(true);
    emit RequestTimeout(text);
}

void netThread::run()
{
    tcpSocket = new QTcpSocket(this);
    timer = new QTimer(this);
    connect(tcpSocket, &QTcpSocket::readyRead, this, &netThread::tcpReadyRead);
    connect(timer, &QTimer::timeout, this, &netThread::midTimeout);
    exec();
    // Back to the GUI thread, so that the window's deleteLater reaches an object whose loop still runs.
    moveToThread(QCoreApplication::instance()->thread());
}

void netThread::preparingToDie()
{
    stopped.store(true);
    disconnect(tcpSocket, &QTcpSocket::readyRead, this, &netThread::tcpReadyRead);
    disconnect(timer, &QTimer::timeout, this, &netThread::midTimeout);
    timer->stop();
    tcpSocket->abort();
    closeSearch();
    trace(QStringLiteral("preptodie END"));
}

void netThread::setStopped(bool stop)
{
    trace(QStringLiteral("setStopped %1").arg(stop ? 1 : 0));
    stopped.store(stop);
    if (stop) {
        wake();
    } else if (wakeDescriptor >= 0) {
        // Going on: the wake-up of the stop is spent.
        quint64 count = 0;
        static_cast<void>(::read(wakeDescriptor, &count, sizeof count));
    }
}

bool netThread::setConnectionParams(QString name, QString login, QString pass)
{
    QMutexLocker locker(&paramsLock);
    if (name != this->name || pass != password)
        bookProof.clear();
    this->name = name;
    this->login = login;
    password = pass;
    return true;
}

void netThread::clearConnectionParams()
{
    QMutexLocker locker(&paramsLock);
    name.clear();
    login.clear();
    password.clear();
    bookProof.clear();
}

quint8 netThread::nextPacketNumber(quint8 resetAbove)
{
    if (packetNumber > resetAbove)
        packetNumber = 0;
    return ++packetNumber;
}

void netThread::lookForServer()
{
    if (stopped.load())
        return;
    trace(QStringLiteral("T lookForServer"));
    // A reused thread starts from nothing: no local address, no relay, no relay port of the last book.
    closeSearch();
    lanIP.clear();
    relayAddress.clear();
    relayIndex = -1;
    ServerInfo = HostInfo();
    // No relay can answer: the window hears of it at once rather than after the whole search time.
    if (options.relays.isEmpty()) {
        trace(QStringLiteral("midTimeout %1").arg(relayAddress));
        fail();
        return;
    }
    for (int i = 0; i < options.relays.count(); ++i) {
        auto* socket = new QTcpSocket(this);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::connected, this, &netThread::tcpMidConnected);
        connect(socket, &QTcpSocket::readyRead, this, &netThread::tcpMidReadyRead);
        searchSockets.insert(options.relays.hosts.at(i), socket);
        searchFrames.insert(socket, std::make_shared<FrameCutter>(options.maxFrame));
        socket->connectToHost(
            options.relays.relayAddress(i), options.relays.port, QIODevice::ReadWrite, QAbstractSocket::IPv4Protocol);
    }
    timer->setSingleShot(true);
    timer->start(options.searchMs);
}

void netThread::closeSearch()
{
    for (QTcpSocket* socket : qAsConst(searchSockets)) {
        socket->blockSignals(true);
        socket->abort();
        // Never while one of its own signals is being handled.
        socket->deleteLater();
    }
    searchSockets.clear();
    searchFrames.clear();
    refusingSearches.clear();
    unservedSearches.clear();
}

void netThread::midTimeout()
{
    if (stopped.load())
        return;
    timer->stop();
    trace(QStringLiteral("midTimeout %1").arg(relayAddress));
    const bool isRefused = !refusingSearches.isEmpty();
    closeSearch();
    if (!relayAddress.isEmpty())
        return;
    // A relay that serves the name under other keys only knows that no host of it holds this key now: the book's
    // own host may be off as well as the key wrong.
    fail(isRefused ? TextLookup::tr(QStringLiteral("The book %1 is not served under this password now: its host may be "
                                                   "off, or the password may be wrong."))
                         .arg(bookName())
                   : QString());
}

void netThread::tcpMidConnected()
{
    trace(QStringLiteral("T tcpMidConnected"));
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    if (!socket)
        return;
    // The name as every relay reads it, and in the text the digest of name and key that the book's host registered
    // with: our relay hands the login only to a host that holds that key, never to whoever took the name first.
    QString name;
    QString key;
    QByteArray proof;
    {
        QMutexLocker locker(&paramsLock);
        name = this->name;
        key = password;
        proof = bookProof;
    }
    if (proof.isEmpty()) {
        // Derived without the lock, so that the window setting the next book's parameters never waits for it.
        proof = BookProof::of(name, key);
        QMutexLocker locker(&paramsLock);
        if (name == this->name && key == password)
            bookProof = proof;
    }
    sendTcpSocket(socket, Enums::RC_MidFindBook, 0, name.toUtf8(), QString::fromLatin1(proof));
}

void netThread::sendTcpSocket(QTcpSocket* socket, qint8 rcode, qint8 rcode2, QByteArray content, QString text)
{
    const quint8 number = nextPacketNumber(searchNumberLimit);
    socket->write(packet32::frame(packet32(rcode, rcode2, number, text, content)));
    socket->flush();
}

void netThread::tcpMidReadyRead()
{
    if (stopped.load())
        return;
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    const std::shared_ptr<FrameCutter> cutter = searchFrames.value(socket);
    if (!cutter)
        return;
    cutter->append(socket->readAll());
    while (!stopped.load()) {
        QByteArray body;
        const FrameCutter::Step step = cutter->next(&body);
        if (step == FrameCutter::Step::NeedMore)
            return;
        if (step == FrameCutter::Step::TooLong) {
            trace(QStringLiteral("relay frame of %1 bytes refused").arg(cutter->pendingLength()));
            socket->abort();
            return;
        }
        packet32 packet;
        if (packet32::readBody(body, &packet, options.maxFrame) == packet32::BodyStatus::BadSignature) {
            trace(QStringLiteral("READ NOT FROM VELK %1 / %2")
                      .arg(body.size())
                      .arg(QString::fromLatin1(body.left(3).toHex(' '))));
            continue;
        }
        trace(QStringLiteral("T tcpMidReadyRead %1 %2").arg(packet.rcode).arg(packet.rcode2));
        if (packet.rcode == Enums::RC_LoginRefused && relayAddress.isEmpty()) {
            // This relay serves the name under other keys; another relay may still have the book under this one.
            refusingSearches.insert(socket);
            if (refusingSearches.size() + unservedSearches.size() == searchSockets.size())
                midTimeout();
            return;
        }
        if (packet.rcode == Enums::RC_MidError && relayAddress.isEmpty()) {
            // This relay serves no such book now (its host is away, say): once every relay has said so, the user
            // is told at once and may try again the moment the host is back, rather than after the search time.
            unservedSearches.insert(socket);
            if (refusingSearches.size() + unservedSearches.size() == searchSockets.size())
                midTimeout();
            return;
        }
        // Only the first relay to answer starts a login; the end of the search closes the others.
        if (packet.rcode != Enums::RC_MidServerInfo || !relayAddress.isEmpty())
            continue;
        HostInfo info;
        info.midPort = ServerInfo.midPort;
        QString error;
        QString userText;
        if (!readServerInfo(packet.content, bookName(), &info, &error, &userText)) {
            trace(error);
            timer->stop();
            closeSearch();
            fail(userText);
            return;
        }
        ServerInfo = info;
        const QHostAddress peer = socket->peerAddress();
        bool isIpv4 = false;
        const quint32 ip4 = peer.toIPv4Address(&isIpv4);
        if (peer.protocol() == QAbstractSocket::IPv6Protocol) {
            trace(QStringLiteral("hostToIpv4String %1").arg(isIpv4 ? ip4 : 0));
            relayAddress = hostToIpv4String(isIpv4 ? ip4 : 0);
        } else {
            relayAddress = peer.toString();
        }
        relayIndex = options.relays.indexOf(relayAddress);
        connectToServer();
        // The search ends here whatever the login did; a failed login has already told the window.
        timer->stop();
        closeSearch();
        return;
    }
}

QString netThread::hostToIpv4String(quint32 a)
{
    return QStringLiteral("%1.%2.%3.%4").arg(a >> 24).arg((a >> 16) & 0xFF).arg((a >> 8) & 0xFF).arg(a & 0xFF);
}

bool netThread::readServerInfo(
    const QByteArray& content, const QString& bookName, HostInfo* info, QString* error, QString* userText)
{
    const QJsonObject object = QJsonDocument::fromJson(content).object();
    const QString versionKey = QStringLiteral("V");
    const QString version = QString::fromLatin1(serverInfoVersion);
    if (!object.contains(versionKey)) {
        *error = QStringLiteral("no version");
        return false;
    }
    const QString received = object.value(versionKey).toString();
    if (received != version) {
        *error = QStringLiteral("version %1, base version %2").arg(version, received);
        *userText = TextLookup::tr(QStringLiteral("Base \"%1\" works under the control of Velk v%2."))
                        .arg(bookName, received);
        return false;
    }
    if (!object.contains(QStringLiteral("LP"))) {
        *error = QStringLiteral("no lan port");
        return false;
    }
    info->lanPort = portOf(object, QStringLiteral("LP"));
    if (!object.contains(QStringLiteral("FP"))) {
        *error = QStringLiteral("no file port");
        return false;
    }
    info->filePort = portOf(object, QStringLiteral("FP"));
    if (!object.contains(QStringLiteral("L4")) && !object.contains(QStringLiteral("L6"))) {
        *error = QStringLiteral("no lan ips");
        return false;
    }
    info->lanIPv4.clear();
    info->lanIPv6.clear();
    QByteArray ips4 = QByteArray::fromBase64(object.value(QStringLiteral("L4")).toString().toLatin1());
    if (ips4.size() % ipv4Bytes != 0)
        ips4.append(ipv4Bytes - ips4.size() % ipv4Bytes, '\0');
    // Each address may hold the login up for its connection deadline: what lies past a host's handful is
    // not tried.
    ips4.truncate(maxHostAddresses * ipv4Bytes);
    for (int i = 0; i < ips4.size(); i += ipv4Bytes) {
        info->lanIPv4 << QStringLiteral("%1.%2.%3.%4")
                             .arg(uchar(ips4.at(i)))
                             .arg(uchar(ips4.at(i + 1)))
                             .arg(uchar(ips4.at(i + 2)))
                             .arg(uchar(ips4.at(i + 3)));
    }
    info->lanIPv4.sort();
    info->lanIPv6 = streamedAddresses(
        QByteArray::fromBase64(object.value(QStringLiteral("L6")).toString().toLatin1()), maxHostAddresses);
    if (object.contains(QStringLiteral("MP")))
        info->midPort = portOf(object, QStringLiteral("MP"));
    error->clear();
    return true;
}

QByteArray netThread::loginText(const QString& login, const QString& password, const QString& userId, int clientKind)
{
    const QStringList fields { login, password, userId, QString::fromLatin1(plainCredential),
        QString::fromLatin1(programVersion), QString::number(clientKind) };
    return fields.join(QLatin1Char(loginSeparator)).toUtf8();
}

QByteArray netThread::loginFrame(bool isRelayed)
{
    QString loginName;
    QString loginPassword;
    {
        QMutexLocker locker(&paramsLock);
        loginName = login;
        loginPassword = password;
    }
    const quint8 number = nextPacketNumber(requestNumberLimit);
    requestCode = Enums::RC_Login;
    requestNumber = number;
    const QByteArray content = loginText(loginName, loginPassword, userId, clientKind);
    return packet32::frame(isRelayed ? packet32(Enums::RC_MidFromClient, Enums::RC_Login, number, QString(), content)
                                     : packet32(Enums::RC_Login, 0, number, QString(), content));
}

void netThread::writeFrame(const QByteArray& frame)
{
    tcpSocket->write(frame);
    tcpSocket->flush();
}

netThread::Attempt netThread::beginAttempt(const QString& address, quint16 port, qint64 deadline)
{
    return Attempt { beginConnection(address, port), address, deadline };
}

void netThread::dropAttempt(Attempt* attempt)
{
    if (attempt->descriptor >= 0)
        ::close(attempt->descriptor);
    *attempt = Attempt();
}

netThread::Attempt* netThread::firstConnected(Attempt* first, Attempt* second, int ms)
{
    QVector<pollfd> watched;
    QVector<Attempt*> attempts;
    for (Attempt* attempt : { first, second }) {
        if (attempt->descriptor >= 0) {
            watched.append(pollfd { attempt->descriptor, POLLOUT, 0 });
            attempts.append(attempt);
        }
    }
    if (!waitForDescriptors(&watched, ms))
        return nullptr;
    Attempt* connected = nullptr;
    for (int i = 0; i < watched.size(); ++i) {
        if (watched.at(i).revents == 0)
            continue;
        // Writable once the connection came up or failed; the system says which.
        int error = 0;
        socklen_t length = sizeof error;
        const bool isUp = ::getsockopt(watched.at(i).fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        if (!isUp)
            dropAttempt(attempts.at(i));
        else if (!connected)
            connected = attempts.at(i);
    }
    return connected;
}

void netThread::adopt(Attempt* attempt)
{
    tcpSocket->abort();
    // The socket owns the connection from here on and closes it; one it cannot take shows as a silent host.
    if (tcpSocket->setSocketDescriptor(attempt->descriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite))
        attempt->descriptor = -1;
    // A new connection starts a new byte stream and a new conversation.
    frames = FrameCutter(options.maxFrame);
    receivedCodes.clear();
    owedReceipts = 0;
    staleReceipts = 0;
}

template<typename Condition> netThread::Wait netThread::waitFor(int ms, Condition isMet, const char* manualTrace)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (stopped.load())
            return Wait::Stopped;
        if (isMet())
            return Wait::Met;
        const qint64 left = ms - clock.elapsed();
        if (left <= 0)
            return Wait::TimedOut;
        const int step = int(qMin<qint64>(left, options.pollMs));
        if (tcpSocket->state() != QAbstractSocket::ConnectedState && tcpSocket->bytesAvailable() == 0) {
            // Every wait is on a connection made before it: one the other side closed (a relay whose host went, a
            // host that stopped) brings nothing more, and the user is told at once rather than after the periods.
            if (tcpSocket->state() == QAbstractSocket::UnconnectedState)
                return Wait::TimedOut;
            // Any other broken state shows as a wait that times out; sleeping keeps it from spinning.
            QVector<pollfd> none;
            waitForDescriptors(&none, step);
            continue;
        }
        // The socket's own wait would hold the thread for its whole step whatever the window asks meanwhile: the
        // system is waited for, with the stop flag's wake-up beside the connection, and the socket then reads what
        // came at once (readyRead reaches the reader) or learns that the other side closed. Bytes left without a
        // notification are read here.
        // What the socket has not written yet goes out as the connection takes it.
        const short events = short(POLLIN | (tcpSocket->bytesToWrite() > 0 ? POLLOUT : 0));
        QVector<pollfd> watched { pollfd { int(tcpSocket->socketDescriptor()), events, 0 } };
        const bool isReady = tcpSocket->bytesAvailable() == 0 && waitForDescriptors(&watched, step);
        if (stopped.load())
            continue;
        const short ready = isReady ? watched.first().revents : short(0);
        if (ready & POLLOUT)
            tcpSocket->flush();
        const bool isRead = (ready & ~POLLOUT) != 0 && tcpSocket->waitForReadyRead(0);
        if (!isRead && tcpSocket->bytesAvailable() > 0) {
            trace(QLatin1String(manualTrace));
            tcpReadyRead();
        }
    }
}

bool netThread::waitForAnyData(int ms)
{
    const quint64 before = bytesRead;
    return waitFor(
               ms, [&] { return bytesRead != before; }, "/!waitForReadyRead, call tcpReadyRead manually")
        == Wait::Met;
}

QStringList netThread::lanAddresses()
{
    if (internetOnly) {
        trace(QStringLiteral("skip LAN connection"));
        return QStringList();
    }
    // The host's addresses on this computer's own networks first: they are the ones likely to answer.
    return LocalAddresses::tryOrder(ServerInfo.lanIPv4, ServerInfo.lanIPv6,
        options.ownNetworks ? options.ownNetworks() : LocalAddresses::interfaceEntries(true));
}

void netThread::connectToServer()
{
    if (stopped.load())
        return;
    trace(QStringLiteral("connectToServer"));
    const QStringList addresses = lanAddresses();
    const QByteArray lanFrame = addresses.isEmpty() ? QByteArray() : loginFrame(false);
    const bool hasRelayRoad = ServerInfo.midPort != 0;
    QString relayHost;
    if (hasRelayRoad) {
        if (relayIndex == -1)
            relayIndex = 0;
        relayHost = options.relays.relayAddress(relayIndex);
    }
    // The host's own network is preferred, but a user outside it cannot reach the host's addresses there, and
    // one that drops the connection would hold him up for its whole deadline: the relay road starts beside the
    // local addresses once none has connected within the head start, and the first road to connect is taken.
    QElapsedTimer clock;
    clock.start();
    qint64 relayFrom = options.lanHeadStartMs;
    int nextAddress = 0;
    int relayTries = 0;
    Attempt lan;
    Attempt relay;
    // Whatever ends the login, no connection being made is left open.
    const auto closeAttempts = qScopeGuard([&lan, &relay] {
        dropAttempt(&lan);
        dropAttempt(&relay);
    });
    while (!stopped.load()) {
        const qint64 now = clock.elapsed();
        if (!lan.isOpen() && nextAddress < addresses.size()) {
            const QString& address = addresses.at(nextAddress++);
            trace(QStringLiteral("try %1/%2").arg(address).arg(ServerInfo.lanPort));
            lan = beginAttempt(address, ServerInfo.lanPort, now + options.lanConnectMs);
        }
        // With no local address left to try there is nothing to wait for; one that could not be begun is left
        // below, and the next one has what is left of the head start.
        if (!lan.isOpen() && nextAddress >= addresses.size())
            relayFrom = qMin(relayFrom, now);
        const bool isRelayLeft = hasRelayRoad && relayTries < relayConnectTries;
        if (!relay.isOpen() && isRelayLeft && now >= relayFrom) {
            ++relayTries;
            trace(QStringLiteral("connect via tcp %1/%2").arg(relayHost).arg(ServerInfo.midPort));
            relay = beginAttempt(relayHost, ServerInfo.midPort, now + options.relayConnectMs);
        }
        // An address that could not even be asked (no route to it, say) is left at once, one whose deadline
        // passed too.
        bool isDropped = false;
        for (Attempt* attempt : { &lan, &relay }) {
            if (!attempt->address.isEmpty() && (!attempt->isOpen() || now >= attempt->deadline)) {
                dropAttempt(attempt);
                isDropped = true;
            }
        }
        if (isDropped)
            continue;
        if (!lan.isOpen() && !relay.isOpen() && !isRelayLeft)
            break;
        qint64 wait = options.pollMs;
        for (const Attempt* attempt : { &lan, &relay }) {
            if (attempt->isOpen())
                wait = qMin(wait, attempt->deadline - now);
        }
        if (!relay.isOpen() && isRelayLeft)
            wait = qMin(wait, relayFrom - now);
        Attempt* connected = firstConnected(&lan, &relay, int(qMax<qint64>(0, wait)));
        if (stopped.load())
            return;
        if (connected == &lan) {
            dropAttempt(&relay);
            const QString address = lan.address;
            adopt(&lan);
            if (isLanLoginAnswered(lanFrame)) {
                // Any byte was the answer; a host that sends no login reply after it is one that closed.
                if (waitForLoginReply() != Wait::Met) {
                    if (!stopped.load())
                        fail();
                    return;
                }
                lanIP = address;
                const bool isIpv4 = QHostAddress(lanIP).protocol() == QAbstractSocket::IPv4Protocol;
                trace(isIpv4 ? QStringLiteral("lanIP: %1/%2").arg(lanIP).arg(ServerInfo.lanPort)
                             : QStringLiteral("lanIP: %1").arg(lanIP));
                timer->stop();
                return;
            }
            if (stopped.load())
                return;
            // The address took the connection and never answered: the relay road may start at once.
            tcpSocket->abort();
            dropAttempt(&lan);
            relayTries = 0;
            relayFrom = clock.elapsed();
        } else if (connected == &relay) {
            dropAttempt(&lan);
            adopt(&relay);
            relayLogin();
            return;
        }
    }
    if (stopped.load())
        return;
    if (!hasRelayRoad)
        trace(QStringLiteral("ServerInfo.midPort == 0"));
    fail();
}

bool netThread::isLanLoginAnswered(const QByteArray& frame)
{
    writeFrame(frame);
    // Any data counts as the answer; the reader hands it to the window like every frame.
    if (waitForAnyData(options.lanAnswerMs))
        return true;
    if (stopped.load())
        return false;
    trace(QStringLiteral("REPEAT RC_Login"));
    writeFrame(frame);
    if (waitForAnyData(options.lanRepeatMs))
        return true;
    if (!stopped.load())
        trace(QStringLiteral("RC_LOGIN timeout"));
    return false;
}

netThread::Wait netThread::waitForLoginReply()
{
    waitCode = Enums::RC_Login;
    const auto isAnswered = [this] {
        for (qint8 code : qAsConst(receivedCodes)) {
            if (endsLogin(code))
                return true;
        }
        return false;
    };
    // A refused login (-103) ends the wait as the relay's error does: the window closes the login on both.
    const Wait result = waitFor(options.relayLoginPasses * options.relayLoginPollMs, isAnswered,
        "/!waitForReadyRead, call tcpReadyRead manually");
    if (result == Wait::Met)
        trace(QStringLiteral("/waitCode == receiveCode %1").arg(receiveCode));
    waitCode = 0;
    return result;
}

void netThread::relayLogin()
{
    writeFrame(loginFrame(true));
    const Wait result = waitForLoginReply();
    if (result == Wait::TimedOut) {
        trace(QStringLiteral("emit connect TIMEOUT"));
        fail();
    }
}

void netThread::disconnectFromServer()
{
    trace(QStringLiteral("T disconnectFromServer"));
    // The window sets the stop flag before it closes the thread; the goodbye still goes, so that the host lets
    // the client go at once instead of at its next idle check.
    if (tcpSocket->state() == QAbstractSocket::ConnectedState) {
        const quint8 number = nextPacketNumber(requestNumberLimit);
        const bool isRelayed = lanIP.isEmpty();
        writeFrame(packet32::frame(isRelayed
                ? packet32(Enums::RC_MidFromClient, Enums::RC_ClientGoodbye, number, QString(), QByteArray())
                : packet32(Enums::RC_ClientGoodbye, 0, number, QString(), QByteArray())));
        tcpSocket->waitForBytesWritten(options.pollMs);
    }
    tcpSocket->abort();
}

int netThread::indexOfCode(qint8 code) const
{
    return receivedCodes.indexOf(code);
}

void netThread::request(Enums::RCode code, QByteArray data, bool wait)
{
    const qint64 handed = ++handedRequests;
    // A request dropped here never reaches the host: the window hands it again, or says it was not stored.
    if (stopped.load())
        return;
    lastTaken.store(handed);
    const quint8 number = nextPacketNumber(requestNumberLimit);
    const bool isRelayed = lanIP.isEmpty();
    if (isRelayed)
        trace(QStringLiteral("CTM request %1 #%2").arg(int(code)).arg(number));
    const QByteArray frame
        = packet32::frame(isRelayed ? packet32(Enums::RC_MidFromClient, qint8(code), number, QString(), data)
                                    : packet32(qint8(code), 0, number, QString(), data));
    if (!wait) {
        writeRequest(frame, qint8(code));
        return;
    }
    staleReceipts = owedReceipts;
    waitCode = qint8(code);
    requestCode = qint8(code);
    requestNumber = number;
    // What is left in the list belongs to requests that are done; the receipt looked for is this one's.
    receivedCodes.clear();

    const auto isConfirmed = [this] { return indexOfCode(Enums::RC_Received) >= 0; };
    bool isDone = false;
    for (int sending = 0; sending < 2 && !isDone; ++sending) {
        writeRequest(frame, qint8(code));
        const Wait result
            = waitFor(options.receiptMs, isConfirmed, "/::request, !waitForReadyRead, call tcpReadyRead manually");
        if (result == Wait::Stopped)
            return;
        isDone = result == Wait::Met;
    }
    if (!isDone) {
        trace(QStringLiteral("confirm not received - TIMEOUT (%1)").arg(receivedCodes.size()));
        failRequest();
        return;
    }
    const int receipt = indexOfCode(Enums::RC_Received);
    trace(QStringLiteral("confirmed, dequeue %1/%2 codes").arg(receipt).arg(receivedCodes.size()));
    receivedCodes.erase(receivedCodes.begin(), receivedCodes.begin() + receipt);

    const auto isAnswered = [this] { return indexOfCode(waitCode) >= 0; };
    if (!isAnswered())
        trace(QStringLiteral("start %1 sec wait, queue: %2").arg(options.answerPeriodMs).arg(receivedCodes.size()));
    for (int period = 0; period < 2; ++period) {
        const Wait result
            = waitFor(options.answerPeriodMs, isAnswered, "::request, /!waitForReadyRead, call tcpReadyRead manually");
        if (result == Wait::Stopped)
            return;
        if (result == Wait::Met) {
            const int answer = indexOfCode(waitCode);
            trace(QStringLiteral("waitCode == receiveCode, dequeue %1/%2 codes").arg(answer).arg(receivedCodes.size()));
            receivedCodes.erase(receivedCodes.begin(), receivedCodes.begin() + answer);
            return;
        }
    }
    trace(QStringLiteral("response %1 not received after 2*%2 sec - emit TIMEOUT, queue %3, socket ba %4")
              .arg(waitCode)
              .arg(options.answerPeriodMs)
              .arg(receivedCodes.size())
              .arg(tcpSocket->bytesAvailable()));
    failRequest();
}

void netThread::failRequest()
{
    // The window counts a failed request as one whose fate is unknown and reads the book again: its late answer is
    // none of the next request's, and not taken, whichever code that has.
    requestNumber = 0;
    fail();
}

void netThread::writeRequest(const QByteArray& frame, qint8 code)
{
    writeFrame(frame);
    if (isReceipted(code))
        ++owedReceipts;
}

bool netThread::isCurrent(const packet32& packet, qint8 code)
{
    if (code == Enums::RC_Received) {
        const bool isOwedEarlier = staleReceipts > 0;
        owedReceipts = qMax(0, owedReceipts - 1);
        if (isOwedEarlier) {
            --staleReceipts;
            return false;
        }
        // A receipt names the code of the frame it confirms: the request's own on the local network, the
        // relay's wrapper through the relay.
        const int expected = packet.rcode == Enums::RC_MidToClient ? int(Enums::RC_MidFromClient) : int(requestCode);
        bool isNumber = false;
        const int confirmed = QString::fromLatin1(packet.content).toInt(&isNumber);
        return !isNumber || confirmed == expected;
    }
    if (isBookAnswer(code))
        return requestNumber != 0 && packet.clientPN == requestNumber;
    return true;
}

void netThread::tcpReadyRead()
{
    if (stopped.load())
        return;
    const QByteArray bytes = tcpSocket->readAll();
    bytesRead += quint64(bytes.size());
    frames.append(bytes);
    while (!stopped.load()) {
        QByteArray body;
        const FrameCutter::Step step = frames.next(&body);
        if (step == FrameCutter::Step::NeedMore)
            return;
        if (step == FrameCutter::Step::TooLong) {
            // The stream cannot be trusted past a length like this: the connection goes, and the request
            // waiting on it fails as on any broken connection.
            trace(QStringLiteral("frame of %1 bytes refused").arg(frames.pendingLength()));
            tcpSocket->abort();
            frames = FrameCutter(options.maxFrame);
            return;
        }
        packet32 packet;
        const packet32::BodyStatus status = packet32::readBody(body, &packet, options.maxFrame);
        if (status == packet32::BodyStatus::BadSignature) {
            trace(QStringLiteral("READ NOT FROM VELK %1").arg(QString::fromLatin1(body.left(3).toHex(' '))));
            continue;
        }
        const qint8 code = packet.rcode == Enums::RC_MidToClient ? packet.rcode2 : packet.rcode;
        trace(QStringLiteral("T enqueue %1, sz %2").arg(code).arg(packet.content.size()));
        if (!isCurrent(packet, code)) {
            trace(QStringLiteral("late frame %1 #%2 dropped").arg(code).arg(packet.clientPN));
            continue;
        }
        receiveCode = code;
        receivedCodes.append(code);
        if (code != Enums::RC_Received)
            emit AddToQueue(packet);
    }
}
