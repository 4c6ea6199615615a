#include "relaypeer.h"
#include <QTcpSocket>

namespace {
constexpr int peerIPv6NetworkBits = 64;
}

RelayPeer::RelayPeer(QTcpSocket* socket, Role role, quint64 number, quint32 maxFrame, qint64 now, QObject* parent)
    : QObject(parent), role(role), number(number), frames(maxFrame), since(now), lastFrameAt(now), socket(socket)
{
    socket->setParent(this);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    bool isIPv4 = false;
    const quint32 ipv4 = socket->peerAddress().toIPv4Address(&isIPv4);
    peerAddress = isIPv4 ? QHostAddress(ipv4) : socket->peerAddress();
    capGroup = capAddressOf(peerAddress);
    peerText = QStringLiteral("%1:%2").arg(peerAddress.toString()).arg(socket->peerPort());
    connect(socket, &QTcpSocket::readyRead, this, [this] {
        if (hasDropped)
            return;
        frames.append(this->socket->readAll());
        emit framesArrived(this);
    });
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        if (!hasDropped)
            emit disconnected(this);
    });
}

bool RelayPeer::send(const QByteArray& frame, qint64 maxPendingWrite)
{
    if (hasDropped || socket->state() != QAbstractSocket::ConnectedState)
        return false;
    if (socket->bytesToWrite() + frame.size() > maxPendingWrite)
        return false;
    socket->write(frame);
    socket->flush();
    return true;
}

void RelayPeer::abort()
{
    hasDropped = true;
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
}

QHostAddress RelayPeer::capAddressOf(const QHostAddress& address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    if (isIPv4)
        return QHostAddress(ipv4);
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return address;
    Q_IPV6ADDR network = address.toIPv6Address();
    for (int i = peerIPv6NetworkBits / 8; i < int(sizeof(network.c)); ++i)
        network.c[i] = 0;
    return QHostAddress(network);
}

QString RelayPeer::capAddressText(const QHostAddress& capAddress)
{
    if (capAddress.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("%1/%2").arg(capAddress.toString()).arg(peerIPv6NetworkBits);
    return capAddress.toString();
}
