#include "relaypeer.h"
#include "sharing/frame/peeraddress.h"
#include <QTcpSocket>

namespace {
// What the connection's buffer takes in from the system at a time; a paused peer holds no more than this.
constexpr qint64 peerReadBufferBytes = 1024 * 1024;
// A frame goes into the connection's buffer in pieces of this size: the buffer lets a piece go only once it is
// all sent, so a long frame in one piece would be held whole however much of it the connection has taken.
constexpr qint64 peerWritePieceBytes = 16 * 1024;
} // namespace

RelayPeer::RelayPeer(QTcpSocket* socket, Role role, quint64 number, quint32 maxFrame, qint64 now, QObject* parent)
    : QObject(parent), role(role), number(number), frames(maxFrame), since(now), lastFrameAt(now), socket(socket)
{
    socket->setParent(this);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setReadBufferSize(peerReadBufferBytes);
    bool isIPv4 = false;
    const quint32 ipv4 = socket->peerAddress().toIPv4Address(&isIPv4);
    peerAddress = isIPv4 ? QHostAddress(ipv4) : socket->peerAddress();
    capGroup = capAddressOf(peerAddress);
    peerText = PeerAddress::endpointText(peerAddress, socket->peerPort());
    connect(socket, &QTcpSocket::readyRead, this, [this] {
        if (hasDropped || isReadingPaused)
            return;
        frames.append(this->socket->readAll());
        emit framesArrived(this);
    });
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        if (!hasDropped)
            emit disconnected(this);
    });
    connect(socket, &QTcpSocket::bytesWritten, this, [this] {
        if (!hasDropped)
            emit bytesTaken(this);
    });
}

bool RelayPeer::write(const QByteArray& frame)
{
    return write(QByteArray(), frame);
}

bool RelayPeer::write(const QByteArray& head, const QByteArray& rest)
{
    if (hasDropped || socket->state() != QAbstractSocket::ConnectedState)
        return false;
    if (!head.isEmpty())
        socket->write(head);
    return write(rest.constData(), rest.size());
}

bool RelayPeer::write(const char* data, qint64 size)
{
    if (hasDropped || socket->state() != QAbstractSocket::ConnectedState)
        return false;
    for (qint64 offset = 0; offset < size; offset += peerWritePieceBytes)
        socket->write(data + offset, qMin(peerWritePieceBytes, size - offset));
    socket->flush();
    return true;
}

qint64 RelayPeer::unsent() const
{
    return hasDropped ? 0 : socket->bytesToWrite();
}

void RelayPeer::resume()
{
    isReadingPaused = false;
    if (hasDropped)
        return;
    frames.append(socket->readAll());
    emit framesArrived(this);
}

void RelayPeer::abort()
{
    hasDropped = true;
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
}

QHostAddress RelayPeer::capAddressOf(const QHostAddress& address)
{
    return PeerAddress::networkOf(address);
}

QString RelayPeer::capAddressText(const QHostAddress& capAddress)
{
    return PeerAddress::networkText(capAddress);
}
