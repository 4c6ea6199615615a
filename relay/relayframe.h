#pragma once
#include "sharing/frame/packet32.h"
#include <QByteArray>

// The relay passes the contents of hosts' and clients' frames on as they travel, compressed: it reads only the
// fields in front of the content, and never inflates what it does not need to read.
namespace RelayFrame {
// Reads the fields of one frame body into `header` (its content stays empty) and the compressed content into
// `compressedContent`; the status as the frame code reads it, a content never being too large here.
packet32::BodyStatus readHeader(const QByteArray& body, packet32* header, QByteArray* compressedContent);
// The length field in front of a body in its frame.
QByteArray lengthOf(const QByteArray& body);
} // namespace RelayFrame
