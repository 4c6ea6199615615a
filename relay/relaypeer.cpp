#include "relaypeer.h"
#include "sharing/frame/peeraddress.h"
#include <QSocketNotifier>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {
// What one read takes from the system for the frame cutter. Frames passed on as they come are read past the
// cutter; this bounds what a paused peer holds beside its frames.
constexpr qint64 peerReadBytes = 64 * 1024;

bool isTryAgain(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// One buffer for the reads of every peer of a thread, and a relay's peers all live on its thread: the cutter keeps
// only the bytes that came, so that a connection costs none of it, and two relays on two threads never share one.
char* peerReadBuffer()
{
    thread_local const std::unique_ptr<char[]> buffer(new char[peerReadBytes]);
    return buffer.get();
}
} // namespace

RelayPeer::RelayPeer(qintptr descriptor, Role role, quint64 number, quint32 maxFrame, qint64 now, QObject* parent)
    : QObject(parent)
    , role(role)
    , number(number)
    , frames(maxFrame)
    , since(now)
    , lastFrameAt(now)
    , descriptor(int(descriptor))
    , readNotifier(new QSocketNotifier(descriptor, QSocketNotifier::Read, this))
{
    // A listener hands connections over as the system accepted them, blocking; the relay never waits on one.
    ::fcntl(this->descriptor, F_SETFL, ::fcntl(this->descriptor, F_GETFL) | O_NONBLOCK);
    const int on = 1;
    ::setsockopt(this->descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    quint16 port = 0;
    peerAddress = addressOf(descriptor, &port);
    capGroup = capAddressOf(peerAddress);
    peerText = PeerAddress::endpointText(peerAddress, port);
    connect(readNotifier, &QSocketNotifier::activated, this, &RelayPeer::readArrived);
}

RelayPeer::~RelayPeer()
{
    abort();
}

QHostAddress RelayPeer::addressOf(qintptr descriptor, quint16* port)
{
    sockaddr_storage storage {};
    socklen_t size = sizeof storage;
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr*>(&storage), &size) != 0)
        return QHostAddress();
    const QHostAddress address(reinterpret_cast<const sockaddr*>(&storage));
    if (port) {
        *port = storage.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port)
                                              : ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    }
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4) : address;
}

void RelayPeer::readArrived()
{
    if (hasDropped || hasEnded)
        return;
    if (isReadingPaused) {
        readNotifier->setEnabled(false);
        return;
    }
    if (!isReadPastCutter) {
        char* arrived = peerReadBuffer();
        const ssize_t got = ::read(descriptor, arrived, size_t(peerReadBytes));
        if (got == 0 || (got < 0 && !isTryAgain(errno))) {
            end();
            return;
        }
        if (got < 0)
            return;
        frames.append(QByteArray(arrived, int(got)));
    }
    emit framesArrived(this);
}

qint64 RelayPeer::readNow(char* data, qint64 size)
{
    if (hasDropped || hasEnded)
        return -1;
    const ssize_t got = ::read(descriptor, data, size_t(size));
    if (got > 0)
        return got;
    if (got < 0 && isTryAgain(errno))
        return 0;
    end();
    return -1;
}

void RelayPeer::end()
{
    if (hasEnded)
        return;
    hasEnded = true;
    readNotifier->setEnabled(false);
    watchWrites(false);
    // The relay may be in the middle of a read or a write of this peer: it hears of the end once that is done.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!hasDropped)
                emit disconnected(this);
        },
        Qt::QueuedConnection);
}

bool RelayPeer::write(const QByteArray& frame)
{
    return write(frame.constData(), frame.size());
}

bool RelayPeer::write(const QByteArray& head, const QByteArray& rest)
{
    if (hasDropped || hasEnded)
        return false;
    if (isWritingHeldBack() || queuedBytes > 0 || head.isEmpty()) {
        queue(head.constData(), head.size());
        return write(rest.constData(), rest.size());
    }
    // Both parts in one call, as a sender's frame came.
    iovec parts[2] = { { const_cast<char*>(head.constData()), size_t(head.size()) },
        { const_cast<char*>(rest.constData()), size_t(rest.size()) } };
    msghdr message {};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    const ssize_t sent = ::sendmsg(descriptor, &message, MSG_NOSIGNAL);
    if (sent < 0 && !isTryAgain(errno)) {
        end();
        return false;
    }
    const qint64 written = qMax<qint64>(0, sent);
    if (written < head.size()) {
        queue(head.constData() + written, head.size() - written);
        queue(rest.constData(), rest.size());
    } else {
        queue(rest.constData() + (written - head.size()), rest.size() - (written - head.size()));
    }
    return true;
}

bool RelayPeer::write(const char* data, qint64 size)
{
    if (hasDropped || hasEnded)
        return false;
    if (isWritingHeldBack() || queuedBytes > 0) {
        queue(data, size);
        return true;
    }
    const qint64 written = writeNow(data, size);
    if (written < 0)
        return false;
    queue(data + written, size - written);
    return true;
}

qint64 RelayPeer::writeNow(const char* data, qint64 size)
{
    if (hasDropped || hasEnded)
        return -1;
    if (queuedBytes > 0 || zerosOwed > 0 || size == 0)
        return 0;
    const ssize_t sent = ::send(descriptor, data, size_t(size), MSG_NOSIGNAL);
    if (sent >= 0)
        return sent;
    if (isTryAgain(errno))
        return 0;
    end();
    return -1;
}

void RelayPeer::queue(const char* data, qint64 size)
{
    if (size <= 0)
        return;
    if (isWritingHeldBack()) {
        laterWrites.emplace_back(data, int(size));
        laterBytes += size;
        return;
    }
    waitingBytes.emplace_back(data, int(size));
    queuedBytes += size;
    watchWrites(true);
}

void RelayPeer::endReceivingPass(qint64 missing)
{
    passSender = nullptr;
    zerosOwed = hasDropped ? 0 : missing;
    if (zerosOwed > 0)
        watchWrites(true);
    else
        releaseLater();
}

void RelayPeer::releaseLater()
{
    if (laterWrites.empty())
        return;
    for (QByteArray& bytes : laterWrites) {
        queuedBytes += bytes.size();
        waitingBytes.push_back(std::move(bytes));
    }
    laterWrites.clear();
    laterBytes = 0;
    watchWrites(true);
}

void RelayPeer::setHeldForIt(qint64 bytes)
{
    heldForIt = bytes;
    if (bytes > 0)
        watchWrites(true);
}

void RelayPeer::watchWrites(bool isOn)
{
    if (!writeNotifier) {
        if (!isOn)
            return;
        writeNotifier = new QSocketNotifier(descriptor, QSocketNotifier::Write, this);
        connect(writeNotifier, &QSocketNotifier::activated, this, &RelayPeer::writeQueued);
    }
    if (writeNotifier->isEnabled() != isOn)
        writeNotifier->setEnabled(isOn);
}

void RelayPeer::writeQueued()
{
    if (hasDropped || hasEnded)
        return;
    while (!waitingBytes.empty()) {
        const QByteArray& first = waitingBytes.front();
        const ssize_t sent
            = ::send(descriptor, first.constData() + firstWritten, size_t(first.size() - firstWritten), MSG_NOSIGNAL);
        if (sent < 0) {
            if (!isTryAgain(errno))
                end();
            break;
        }
        firstWritten += sent;
        queuedBytes -= sent;
        if (firstWritten < first.size())
            break;
        waitingBytes.pop_front();
        firstWritten = 0;
    }
    // The zeros of a frame whose sender went in its middle, then what waited for its end.
    while (!hasEnded && waitingBytes.empty() && zerosOwed > 0) {
        static const char zeros[peerReadBytes] = {};
        const ssize_t sent = ::send(descriptor, zeros, size_t(qMin<qint64>(zerosOwed, sizeof zeros)), MSG_NOSIGNAL);
        if (sent < 0) {
            if (!isTryAgain(errno))
                end();
            break;
        }
        zerosOwed -= sent;
        if (zerosOwed == 0)
            releaseLater();
    }
    if (hasEnded)
        return;
    // A sender that holds bytes for the connection writes them itself, and is told when it may.
    watchWrites(queuedBytes > 0 || zerosOwed > 0);
    emit bytesTaken(this);
}

void RelayPeer::pause()
{
    isReadingPaused = true;
    if (!hasDropped && !hasEnded)
        readNotifier->setEnabled(false);
}

void RelayPeer::resume()
{
    isReadingPaused = false;
    if (hasDropped)
        return;
    if (!hasEnded)
        readNotifier->setEnabled(true);
    emit framesArrived(this);
}

void RelayPeer::abort()
{
    hasDropped = true;
    if (descriptor < 0)
        return;
    // The notifiers let go of the descriptor before it is closed, so that a new connection given the same number
    // is not taken for this one.
    readNotifier->setEnabled(false);
    if (writeNotifier)
        writeNotifier->setEnabled(false);
    ::close(descriptor);
    descriptor = -1;
    waitingBytes.clear();
    laterWrites.clear();
    queuedBytes = 0;
    laterBytes = 0;
    zerosOwed = 0;
    heldForIt = 0;
}

QHostAddress RelayPeer::capAddressOf(const QHostAddress& address)
{
    return PeerAddress::networkOf(address);
}

QString RelayPeer::capAddressText(const QHostAddress& capAddress)
{
    return PeerAddress::networkText(capAddress);
}
