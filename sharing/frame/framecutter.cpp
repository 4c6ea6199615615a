#include "framecutter.h"
#include "packet32.h"
#include <QtEndian>

namespace {
// Handed-out bytes are dropped from the buffer once they are this many, so that many small frames in one
// large piece do not move the rest of the buffer once per frame.
constexpr int cutterCompactThreshold = 64 * 1024;
} // namespace

FrameCutter::FrameCutter(quint32 maxLength) : limit(maxLength) { }

void FrameCutter::append(const QByteArray& bytes)
{
    if (consumed == buffer.size()) {
        buffer = bytes;
        consumed = 0;
        return;
    }
    buffer.append(bytes);
}

FrameCutter::Step FrameCutter::next(QByteArray* body)
{
    if (pending == 0) {
        if (bufferedBytes() < packet32::lengthFieldSize) {
            compact();
            return Step::NeedMore;
        }
        pending = qFromBigEndian<quint32>(buffer.constData() + consumed);
        consumed += packet32::lengthFieldSize;
        if (pending > limit)
            return Step::TooLong;
        if (pending == 0) {
            // A frame of no bytes: an empty body, which no reader accepts as a packet.
            body->clear();
            return Step::Frame;
        }
    }
    if (bufferedBytes() < qint64(pending)) {
        compact();
        return Step::NeedMore;
    }
    *body = buffer.mid(consumed, int(pending));
    consumed += int(pending);
    pending = 0;
    if (consumed == buffer.size()) {
        buffer.clear();
        consumed = 0;
    }
    return Step::Frame;
}

FrameCutter::Step FrameCutter::readLength()
{
    if (pending != 0)
        return Step::Frame;
    if (bufferedBytes() < packet32::lengthFieldSize)
        return Step::NeedMore;
    const quint32 length = qFromBigEndian<quint32>(buffer.constData() + consumed);
    if (length == 0)
        return Step::Frame;
    consumed += packet32::lengthFieldSize;
    pending = length;
    handedOut = 0;
    return pending > limit ? Step::TooLong : Step::Frame;
}

void FrameCutter::skipBody(qint64 bytes)
{
    consumed += int(bytes);
    handedOut += bytes;
    if (handedOut >= qint64(pending)) {
        pending = 0;
        handedOut = 0;
    }
    compact();
}

void FrameCutter::passBody(qint64 bytes)
{
    handedOut += bytes;
    if (handedOut >= qint64(pending)) {
        pending = 0;
        handedOut = 0;
    }
}

void FrameCutter::compact()
{
    if (consumed >= cutterCompactThreshold || consumed == buffer.size()) {
        buffer.remove(0, consumed);
        consumed = 0;
    }
}
