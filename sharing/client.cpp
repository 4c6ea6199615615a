#include "client.h"
#include <QHostAddress>

Client::Client(QObject* parent, quint32 maxFrame) : QTcpSocket(parent), frames(maxFrame) { }

QString Client::clientKeyOf(const QAbstractSocket& socket)
{
    const QHostAddress address = socket.peerAddress();
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    const QString text = isIPv4 ? QHostAddress(ipv4).toString() : address.toString();
    return QStringLiteral("%1:%2").arg(text).arg(socket.peerPort());
}

QString Client::clientDisplayName() const
{
    return HostClientInfo::displayName(kind, host);
}
