#pragma once
#include <QByteArray>

// Cuts the byte stream of one connection into frame bodies, whatever pieces the bytes arrive in. The
// length of a frame is read once its four bytes are there and kept until the whole body has arrived; a
// partial body is never handed out. One cutter per connection, used on the thread that owns its socket.
class FrameCutter
{
public:
    enum class Step {
        // No complete frame is buffered; feed more bytes.
        NeedMore,
        // `body` holds the next frame body.
        Frame,
        // The announced length is over the limit; the stream cannot be trusted any further.
        TooLong,
    };

    // `maxLength` bounds the announced length of a frame body.
    explicit FrameCutter(quint32 maxLength);

    void setMaxLength(quint32 maxLength) { limit = maxLength; }
    quint32 maxLength() const { return limit; }

    void append(const QByteArray& bytes);
    // The next complete body, the pending length then forgotten.
    Step next(QByteArray* body);

    // A body may instead be handed out as it comes, for a reader that passes it on without holding it whole:
    // readLength takes the length of the next frame once its four bytes are there (a frame of no bytes is left
    // to next), the body's buffered bytes are read where bodyData points, and skipBody counts them as handed
    // out; once all of the body is, the cutter is between frames again.
    Step readLength();
    const char* bodyData() const { return buffer.constData() + consumed; }
    // The bytes of the pending body buffered and not yet handed out.
    qint64 bodyBuffered() const { return qMin(bufferedBytes(), qint64(pending) - handedOut); }
    // The bytes of the pending body not yet handed out.
    qint64 bodyLeft() const { return qint64(pending) - handedOut; }
    void skipBody(qint64 bytes);
    // Counts bytes of the pending body that the reader took from the connection itself, past the cutter (which
    // then holds none of the body), as handed out.
    void passBody(qint64 bytes);

    // The announced length of the frame being received; 0 between frames.
    quint32 pendingLength() const { return pending; }
    // Bytes buffered and not yet handed out.
    qint64 bufferedBytes() const { return buffer.size() - consumed; }

private:
    void compact();

    QByteArray buffer;
    // Bytes at the front of `buffer` already handed out.
    int consumed = 0;
    quint32 pending = 0;
    // Bytes of the pending body handed out by skipBody.
    qint64 handedOut = 0;
    quint32 limit;
};
