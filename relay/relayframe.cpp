#include "relayframe.h"
#include <QDataStream>
#include <QtEndian>

namespace RelayFrame {
packet32::BodyStatus readHeader(const QByteArray& body, packet32* header, QByteArray* compressedContent)
{
    QDataStream stream(body);
    stream.setVersion(packet32::streamVersion);
    header->signature = QByteArray(packet32::signatureSize, '\0');
    stream.readRawData(header->signature.data(), packet32::signatureSize);
    stream >> header->clientPN >> header->rcode >> header->rcode2;
    QByteArray text;
    stream >> text;
    // As every reader of a frame: the text ends at its first zero byte.
    const int end = text.indexOf('\0');
    header->text = text.isNull() ? QString() : QString::fromUtf8(text.constData(), end < 0 ? text.size() : end);
    header->content.clear();
    stream >> *compressedContent;
    if (header->signature != QByteArray::fromRawData(packet32::signatureText, packet32::signatureSize))
        return packet32::BodyStatus::BadSignature;
    if (stream.status() != QDataStream::Ok)
        return packet32::BodyStatus::Damaged;
    return stream.atEnd() ? packet32::BodyStatus::Ok : packet32::BodyStatus::TrailingBytes;
}

QByteArray lengthOf(const QByteArray& body)
{
    QByteArray length(packet32::lengthFieldSize, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(body.size()), length.data());
    return length;
}
} // namespace RelayFrame
