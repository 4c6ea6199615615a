#pragma once
#include "clientsession.h"
#include "sharing/frame/framecutter.h"
#include <QByteArray>
#include <QString>
#include <QTcpSocket>

// One connection accepted by a book host's listener, a child of the listener. Its frames are read by the
// host; it knows who the client said it was.
class Client : public QTcpSocket, public ClientSession
{
public:
    // `maxFrame` bounds the frames it may send before its login.
    Client(QObject* parent, quint32 maxFrame);

    // "%1:%2" of the peer address and port; an IPv4 peer of a dual-stack listener shows as its IPv4 text.
    static QString clientKeyOf(const QAbstractSocket& socket);
    QString clientDisplayName() const;
    HostClientInfo info() const { return ClientSession::info(key); }

    // The frame being received (its pending length) and the bytes of the next ones.
    FrameCutter frames;
    // The key, taken when the connection was accepted: the peer's address is gone once it closes.
    QString key;
    // A digest of the accepted login's content, by which the same login sent again is known.
    QByteArray loginDigest;
};
