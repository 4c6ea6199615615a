#pragma once
#include "sharing/frame/framecutter.h"
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <deque>

class QSocketNotifier;
class RelayBook;

// One connection of the relay: a host or client that has just come to the relay port, a book's host, or a
// client of a book. It owns the connection's descriptor and reads and writes it itself, so that what it passes on
// goes from the system's buffers of one connection to those of another with nothing in between but what the
// receiver could not take yet: no buffer of a socket class that copies each byte in and out again. It cuts what
// arrives into frames; the relay decides what they mean.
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

    // Takes the connected descriptor over; `number` tells connections apart in the log.
    RelayPeer(qintptr descriptor, Role role, quint64 number, quint32 maxFrame, qint64 now, QObject* parent);
    ~RelayPeer() override;

    // The far end of a connected descriptor (an IPv4 peer of a dual-stack socket as IPv4); null when it has none.
    static QHostAddress addressOf(qintptr descriptor, quint16* port = nullptr);

    // Writes one whole frame; false when the peer is dropped or no longer connected. What may be written is the
    // relay's to judge (its budgets of unsent bytes): what the connection does not take at once waits here.
    bool write(const QByteArray& frame);
    // The same for a frame made of two parts, written one after the other.
    bool write(const QByteArray& head, const QByteArray& rest);
    bool write(const char* data, qint64 size);
    // Writes what the connection takes now, and keeps nothing: the bytes written, 0 when it takes none now (or
    // bytes written before still wait), -1 when it is gone. For a frame passed on as it comes, whose sender keeps
    // the rest; `bytesTaken` tells when the connection may take more.
    qint64 writeNow(const char* data, qint64 size);
    // Reads what has arrived, at most `size` bytes, past the frame cutter: the bytes read, 0 when none are there
    // now, -1 when the connection has ended (`disconnected` follows).
    qint64 readNow(char* data, qint64 size);
    // Closes the connection at once; what is still unsent is lost.
    void abort();
    // Bytes for the connection that it has not taken yet: those written to it, and those a sender holds for it.
    qint64 unsent() const { return hasDropped ? 0 : queuedBytes + heldForIt + zerosOwed + laterBytes; }
    // Bytes written to it that wait here to go before anything written now (not those held back for the end of a
    // frame passed on to it).
    qint64 queued() const { return hasDropped ? 0 : queuedBytes + zerosOwed; }
    // Reading stops while paused: what arrives waits in the system's buffers, which in turn hold the sender back.
    void pause();
    // Reads on, and hands on what waited.
    void resume();
    bool isPaused() const { return isReadingPaused; }
    // The relay reads the connection itself (a frame passed on as it comes): arrivals are only told.
    void setReadingPassedOn(bool isPassedOn) { isReadPastCutter = isPassedOn; }
    // A sender holds this many bytes for the connection, which count as its unsent ones; with some held, the
    // connection tells when it can take more.
    void setHeldForIt(qint64 bytes);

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
    // dropped), whether the rest is still to come, and the bytes read of it that the receiver has not taken yet
    // (the pipe: the most the relay holds of the frame).
    QPointer<RelayPeer> passTo;
    bool isPassing = false;
    QByteArray pipe;
    qint64 pipeStart = 0;
    qint64 pipeEnd = 0;
    // A frame of another connection is being passed on to this one, from that sender: nothing else may be written
    // in its middle, and what is written meanwhile waits for its end.
    bool isReceivingPass() const { return passSender != nullptr; }
    const RelayPeer* passSender = nullptr;
    void startReceivingPass(const RelayPeer* sender) { passSender = sender; }
    // The frame passed on has ended; when its sender went in its middle, `missing` bytes of it never came, and
    // zeros take their place, so that the frame ends where its length says and the frames after it are read as
    // frames (a content that does not inflate, which a reader takes as empty).
    void endReceivingPass(qint64 missing);

    // The unsent bytes of this connection that the relay's totals hold.
    qint64 accountedUnsent = 0;
    // When the connection last took bytes that were waiting for it (or when bytes began to wait).
    qint64 lastReadAt = 0;

signals:
    void framesArrived(RelayPeer* peer);
    void disconnected(RelayPeer* peer);
    // The connection took some of its unsent bytes, or can take bytes a sender holds for it.
    void bytesTaken(RelayPeer* peer);

private:
    void readArrived();
    void writeQueued();
    // Bytes the connection did not take at once wait here, in order; it says when it takes them.
    void queue(const char* data, qint64 size);
    void watchWrites(bool isOn);
    // The connection has ended or failed: nothing more is read or written, and the relay hears of it once.
    void end();

    int descriptor;
    QSocketNotifier* readNotifier;
    QSocketNotifier* writeNotifier = nullptr;
    // Writes that came in the middle of a frame passed on, and zeros still owed for such a frame.
    bool isWritingHeldBack() const { return passSender != nullptr || zerosOwed > 0; }
    // Moves what waited for the end of a frame passed on behind what is to be written.
    void releaseLater();
    std::deque<QByteArray> laterWrites;
    qint64 laterBytes = 0;
    qint64 zerosOwed = 0;
    std::deque<QByteArray> waitingBytes;
    // Bytes of the first waiting piece already written.
    qint64 firstWritten = 0;
    qint64 queuedBytes = 0;
    qint64 heldForIt = 0;
    QHostAddress peerAddress;
    QHostAddress capGroup;
    QString peerText;
    bool hasDropped = false;
    bool hasEnded = false;
    bool isReadingPaused = false;
    bool isReadPastCutter = false;
};
