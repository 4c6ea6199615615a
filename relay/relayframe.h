#pragma once
#include "sharing/frame/packet32.h"
#include <QByteArray>

// The relay passes the contents of hosts' and clients' frames on as they travel, compressed: it reads only the
// fields in front of the content, straight from the bytes received, and never copies or inflates what it does
// not need to read.
namespace RelayFrame {
enum class HeadStatus {
    // The fields in front of the content have not all arrived.
    NeedMore,
    Ok,
    // Not a frame every reader would take: no "VEL", a field past the body's end, or bytes after the content.
    NotAFrame,
};

// Reads the fields of one frame body of `bodySize` bytes into `header` (its content stays empty) from the first
// `buffered` bytes of it at `data`; `headSize` gets the bytes in front of the content's own (its length field
// included). A text longer than `maxText` bytes makes no frame of the relay's.
HeadStatus readHead(
    const char* data, qint64 buffered, quint32 bodySize, quint32 maxText, packet32* header, int* headSize);
// The same of a whole body.
HeadStatus readHead(const QByteArray& body, quint32 maxText, packet32* header, int* headSize);
// The frame of a body whose fields in front of the content (`headSize` bytes of it) are those of `header` with
// another text: its length field and fields, to be followed by the body's content bytes as they came.
QByteArray headWithText(const QByteArray& body, int headSize, const packet32& header, const QString& text);
// The same for a body of `bodySize` bytes of which at least the `headSize` at `data` are at hand.
QByteArray headWithText(const char* data, int headSize, quint32 bodySize, const packet32& header, const QString& text);
// The length field in front of a body of that size in its frame.
QByteArray lengthOf(quint32 bodySize);
} // namespace RelayFrame
