/*
 * Bounds what a connection buffers and turns its peer address into the text it is known by.
 */
#include "client.h"
#include <QHostAddress>

Client::Client(QObject* parent, quint32 maxFrame) : QTcpSocket(parent), frames(maxFrame)
{
    setReadBufferSize(readChunkBytes);
}

QString Client::addressOf(const QAbstractSocket& socket)
{
    const QHostAddress address = socket.peerAddress();
    bool isIPv4 = false;
    // This also converts IPv4-mapped IPv6 addresses, so both forms give one text.
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4).toString() : address.toString();
}

QString Client::clientKeyOf(const QAbstractSocket& socket)
{
    return QStringLiteral("%1:%2").arg(addressOf(socket)).arg(socket.peerPort());
}

QString Client::clientDisplayName() const
{
    return HostClientInfo::displayName(kind, host);
}
