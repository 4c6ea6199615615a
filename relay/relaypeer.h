#pragma once
#include "sharing/frame/framecutter.h"
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>

class QTcpSocket;
class RelayBook;

// One connection of the relay: a host or client that has just come to the relay port, a book's host, or a
// client of a book. It owns its socket and cuts what arrives into frames; the relay decides what they mean.
class RelayPeer : public QObject
{
    Q_OBJECT
public:
    enum class Role {
        // On the relay port: probes, registrations and lookups.
        Searcher,
        // On a book's host port, not yet known as the book's host.
        PendingHost,
        Host,
        Client,
    };

    // Takes `socket` over; `number` tells connections apart in the log.
    RelayPeer(QTcpSocket* socket, Role role, quint64 number, quint32 maxFrame, qint64 now, QObject* parent);

    // Writes one whole frame; false when the peer is dropped or no longer connected. What may be written is the
    // relay's to judge (its budgets of unsent bytes).
    bool write(const QByteArray& frame);
    // The same for a frame made of two parts, written one after the other.
    bool write(const QByteArray& head, const QByteArray& rest);
    // Writes a piece of a frame passed on as it comes.
    bool write(const char* data, qint64 size);
    // Closes the connection at once; what is still unsent is lost.
    void abort();
    // Bytes written to the connection that it has not taken yet.
    qint64 unsent() const;
    // Reading stops while paused: what arrives waits in the system's buffers, which in turn hold the sender back.
    void pause() { isReadingPaused = true; }
    // Reads on, and hands on what waited.
    void resume();
    bool isPaused() const { return isReadingPaused; }

    // "address:port", an IPv4 peer as its IPv4 text, an IPv6 one in brackets ("[fd02::1]:2345").
    QString addressText() const { return peerText; }
    QHostAddress address() const { return peerAddress; }
    // What the caps per address count by: the IPv4 address, or the /64 network of an IPv6 address, since one
    // IPv6 subscriber holds a whole /64.
    QHostAddress capAddress() const { return capGroup; }
    static QHostAddress capAddressOf(const QHostAddress& address);
    // The cap address as the log names it: the IPv4 text, or the IPv6 network with "/64".
    static QString capAddressText(const QHostAddress& capAddress);
    // A host of a book or a client whose login its host accepted: serving someone, never evicted for a newcomer.
    bool isEstablished() const { return role == Role::Host || isLoggedInClient(); }
    bool isLoggedInClient() const { return role == Role::Client && isLoggedIn; }
    // No whole frame has arrived on the connection.
    bool isSilent() const { return !hasSentFrame; }
    bool isDropped() const { return hasDropped; }
    void markDropped() { hasDropped = true; }

    Role role;
    const quint64 number;
    FrameCutter frames;
    // When the connection came or took its present role, and when its latest frame arrived.
    qint64 since;
    qint64 lastFrameAt;

    // The book of a host or client.
    RelayBook* book = nullptr;
    // A client's key, unique for the relay's whole run, which the host sees in the text of its frames.
    QString clientKey;
    bool hasSentFrame = false;
    // The client has sent its host a login.
    bool hasSentLogin = false;
    // Its latest login is on its way to the host, which has neither accepted nor refused it.
    bool isAwaitingLogin = false;
    // Its host has accepted its login and has not dropped it from its client list since.
    bool isLoggedIn = false;

    // A long frame of this connection passed on as it comes: its receiver (null once gone, the rest then read and
    // dropped) and whether the rest is still to come.
    QPointer<RelayPeer> passTo;
    bool isPassing = false;
    // A frame of another connection is being passed on to this one: nothing else may be written in its middle.
    bool isReceivingPass = false;

    // The unsent bytes of this connection that the relay's totals hold.
    qint64 accountedUnsent = 0;
    // When the connection last took bytes that were waiting for it (or when bytes began to wait).
    qint64 lastReadAt = 0;

signals:
    void framesArrived(RelayPeer* peer);
    void disconnected(RelayPeer* peer);
    // The connection took some of its unsent bytes.
    void bytesTaken(RelayPeer* peer);

private:
    QTcpSocket* socket;
    QHostAddress peerAddress;
    QHostAddress capGroup;
    QString peerText;
    bool hasDropped = false;
    bool isReadingPaused = false;
};
