/*
 * Reads the fields in front of a frame's content and builds a new head with another text, leaving
 * the content bytes where they are. A body holds the signature, three code bytes, the text's
 * length and bytes, then the content's length and bytes, with both lengths big-endian. The
 * `headSize` that readHead reports marks where the content starts, and headWithText relies on it
 * to find the content's length field and to count the bytes that follow.
 */
#include "relayframe.h"
#include <QtEndian>
#include <cstring>

namespace {
// A text or content length field that stands for a null array.
constexpr quint32 frameNullLength = 0xFFFFFFFFu;
// The signature and the three code bytes, then the text's length field.
constexpr qint64 frameFixedBytes = packet32::signatureSize + 3;
constexpr qint64 frameLengthBytes = 4;
} // namespace

namespace RelayFrame {
// `headSize` is set on Ok alone, while `header` may be partly filled on any other result.
HeadStatus readHead(
    const char* data, qint64 buffered, quint32 bodySize, quint32 maxText, packet32* header, int* headSize)
{
    // The body's end is tested first, so a field that can never fit is refused at once instead of
    // waited for. With a body of 20 bytes and 15 buffered, an end at 25 is NotAFrame, at 18
    // NeedMore and at 12 Ok.
    const auto reach = [&](qint64 end) {
        if (end > qint64(bodySize))
            return HeadStatus::NotAFrame;
        return end > buffered ? HeadStatus::NeedMore : HeadStatus::Ok;
    };
    qint64 at = frameFixedBytes + frameLengthBytes;
    if (const HeadStatus status = reach(at); status != HeadStatus::Ok)
        return status;
    if (std::memcmp(data, packet32::signatureText, packet32::signatureSize) != 0)
        return HeadStatus::NotAFrame;
    header->signature = QByteArray(data, packet32::signatureSize);
    header->clientPN = quint8(data[packet32::signatureSize]);
    header->rcode = qint8(data[packet32::signatureSize + 1]);
    header->rcode2 = qint8(data[packet32::signatureSize + 2]);
    header->content.clear();
    const quint32 textSize = qFromBigEndian<quint32>(data + frameFixedBytes);
    // Tested before the limit on texts, which the null mark would mostly exceed. No text bytes
    // follow it, so `at` stays.
    if (textSize == frameNullLength) {
        header->text = QString();
    } else {
        if (textSize > maxText)
            return HeadStatus::NotAFrame;
        if (const HeadStatus status = reach(at + textSize); status != HeadStatus::Ok)
            return status;
        // As every reader of a frame: the text ends at its first zero byte.
        const char* text = data + at;
        const void* zero = std::memchr(text, 0, textSize);
        header->text = QString::fromUtf8(text, zero ? int(static_cast<const char*>(zero) - text) : int(textSize));
        // The whole field is passed over, even where a zero byte ended the text sooner, as the
        // content's length comes after all of it.
        at += textSize;
    }
    if (const HeadStatus status = reach(at + frameLengthBytes); status != HeadStatus::Ok)
        return status;
    const quint32 contentSize = qFromBigEndian<quint32>(data + at);
    at += frameLengthBytes;
    const qint64 contentBytes = contentSize == frameNullLength ? 0 : qint64(contentSize);
    // The content need not have arrived, but its length must fill the body exactly: with `at` at
    // 30 and 70 content bytes, a body of 100 passes and one of 101 does not.
    if (at + contentBytes != qint64(bodySize))
        return HeadStatus::NotAFrame;
    *headSize = int(at);
    return HeadStatus::Ok;
}

HeadStatus readHead(const QByteArray& body, quint32 maxText, packet32* header, int* headSize)
{
    const HeadStatus status = readHead(body.constData(), body.size(), quint32(body.size()), maxText, header, headSize);
    // A whole body holds every field there is.
    return status == HeadStatus::NeedMore ? HeadStatus::NotAFrame : status;
}

QByteArray headWithText(const QByteArray& body, int headSize, const packet32& header, const QString& text)
{
    return headWithText(body.constData(), headSize, quint32(body.size()), header, text);
}

QByteArray headWithText(const char* data, int headSize, quint32 bodySize, const packet32& header, const QString& text)
{
    // The frame of an empty content ends with that content's length field, which the body's own replaces.
    QByteArray head = packet32::frameOfCompressed(header.rcode, header.rcode2, header.clientPN, text, QByteArray());
    head.chop(int(frameLengthBytes));
    // `headSize` ends just after the content's length field, so its last four bytes are that
    // field, copied as they came, a null mark included.
    head.append(data + headSize - frameLengthBytes, int(frameLengthBytes));
    // The length field does not count itself. For a body of 100 with a head of 30, 70 content
    // bytes follow; 40 new bytes after the length field make a body of 110.
    const qint64 newBodySize = head.size() - packet32::lengthFieldSize + (qint64(bodySize) - headSize);
    qToBigEndian<quint32>(quint32(newBodySize), head.data());
    return head;
}

QByteArray lengthOf(quint32 bodySize)
{
    QByteArray length(packet32::lengthFieldSize, Qt::Uninitialized);
    qToBigEndian<quint32>(bodySize, length.data());
    return length;
}
} // namespace RelayFrame
