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

void FrameCutter::compact()
{
    if (consumed >= cutterCompactThreshold || consumed == buffer.size()) {
        buffer.remove(0, consumed);
        consumed = 0;
    }
}
