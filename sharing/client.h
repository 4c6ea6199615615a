#pragma once
#include "clientsession.h"
#include "sharing/frame/framecutter.h"
#include "sharing/frame/packet32.h"
#include <QByteArray>
#include <QString>
#include <QTcpSocket>

// One connection accepted by a book host's listener, a child of the listener. Its frames are read by the
// host; it knows who the client said it was.
class Client : public QTcpSocket, public ClientSession
{
public:
    // What the socket takes from the system at a time: a client whose frames the host does not read for now
    // (its login waits, its content inflates, it does not read its answers) leaves the rest with the system,
    // which slows the sender instead of filling the host's memory.
    static constexpr qint64 readChunkBytes = 1024 * 1024;

    // `maxFrame` bounds the frames it may send before its login.
    Client(QObject* parent, quint32 maxFrame);

    // "%1:%2" of the peer address and port; an IPv4 peer of a dual-stack listener shows as its IPv4 text.
    static QString clientKeyOf(const QAbstractSocket& socket);
    // The peer address alone, in the same form.
    static QString addressOf(const QAbstractSocket& socket);
    QString clientDisplayName() const;
    HostClientInfo info() const { return ClientSession::info(key); }

    // The frame being received (its pending length) and the bytes of the next ones.
    FrameCutter frames;
    // The key, taken when the connection was accepted: the peer's address is gone once it closes.
    QString key;
    // What the limits on logins count it by: its IPv4 address, or the /64 of its IPv6 address.
    QString source;
    // The order in which the host accepted its connections.
    quint64 arrival = 0;
    // A digest of the accepted login's content, by which the same login sent again is known.
    QByteArray loginDigest;
    // Its login waits to be judged until its address may try again.
    bool isLoginHeld = false;
    // A frame read and waiting until the host has room for its content, and whether one is.
    packet32 waitingHeader;
    QByteArray waitingContent;
    bool isWaitingForRoom = false;
    // Its content is inflating off the host's thread.
    bool isInflating = false;
    // Its unsent answers went over the host's bound, and when the last of them went out, on the host's
    // monotonic clock.
    bool isOverUnsent = false;
    qint64 lastSentMs = 0;
};
