#include "relaypeer.h"
#include "sharing/frame/peeraddress.h"
#include <QTcpSocket>

RelayPeer::RelayPeer(QTcpSocket* socket, Role role, quint64 number, quint32 maxFrame, qint64 now, QObject* parent)
    : QObject(parent), role(role), number(number), frames(maxFrame), since(now), lastFrameAt(now), socket(socket)
{
    socket->setParent(this);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    bool isIPv4 = false;
    const quint32 ipv4 = socket->peerAddress().toIPv4Address(&isIPv4);
    peerAddress = isIPv4 ? QHostAddress(ipv4) : socket->peerAddress();
    capGroup = capAddressOf(peerAddress);
    peerText = PeerAddress::endpointText(peerAddress, socket->peerPort());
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
    return PeerAddress::networkOf(address);
}

QString RelayPeer::capAddressText(const QHostAddress& capAddress)
{
    return PeerAddress::networkText(capAddress);
}
