#include "packet32.h"
#include <QBuffer>
#include <QtEndian>

namespace {
constexpr int packetCompressionLevel = 9;
// What a null byte array or text is written as in place of its length.
constexpr quint32 packetNullLength = 0xFFFFFFFFu;
// qCompress puts the uncompressed size in front of the zlib stream.
constexpr int packetSizePrefix = 4;

void packetWriteText(QDataStream& stream, const QString& text)
{
    if (text.isNull()) {
        stream << packetNullLength;
        return;
    }
    const QByteArray utf8 = text.toUtf8();
    stream << quint32(utf8.size());
    stream.writeRawData(utf8.constData(), utf8.size());
}

void packetWriteFrame(QDataStream& stream, qint8 rcode, qint8 rcode2, quint8 clientPN, const QString& text,
    const QByteArray& compressedContent)
{
    stream << quint32(0);
    stream.writeRawData(packet32::signatureText, packet32::signatureSize);
    stream << clientPN << rcode << rcode2;
    packetWriteText(stream, text);
    stream << compressedContent;
    QIODevice* device = stream.device();
    const qint64 end = device->pos();
    device->seek(0);
    stream << quint32(device->size() - packet32::lengthFieldSize);
    device->seek(end);
}

QString packetTextOf(const QByteArray& utf8)
{
    if (utf8.isNull())
        return QString();
    const int end = utf8.indexOf('\0');
    return QString::fromUtf8(utf8.constData(), end < 0 ? utf8.size() : end);
}

quint32 packetDeclaredSize(const QByteArray& compressed)
{
    return qFromBigEndian<quint32>(compressed.constData());
}

// The content of a compressed array; empty when it does not decompress or declares more than `maxSize`.
QByteArray packetContentOf(const QByteArray& compressed, quint32 maxSize, bool* isTooLarge)
{
    *isTooLarge = false;
    if (compressed.size() <= packetSizePrefix)
        return QByteArray();
    if (packetDeclaredSize(compressed) > maxSize) {
        *isTooLarge = true;
        return QByteArray();
    }
    return qUncompress(compressed);
}

void packetReadFields(QDataStream& stream, packet32& packet, quint32 maxContentSize, bool* isTooLarge)
{
    char signature[packet32::signatureSize] = {};
    const int signatureRead = stream.readRawData(signature, packet32::signatureSize);
    packet.signature = QByteArray(signature, qMax(signatureRead, 0));
    quint8 clientPN = 0;
    qint8 rcode = 0;
    qint8 rcode2 = 0;
    stream >> clientPN >> rcode >> rcode2;
    packet.clientPN = clientPN;
    packet.rcode = rcode;
    packet.rcode2 = rcode2;
    QByteArray text;
    stream >> text;
    packet.text = packetTextOf(text);
    QByteArray compressed;
    stream >> compressed;
    packet.content = packetContentOf(compressed, maxContentSize, isTooLarge);
}
} // namespace

packet32::packet32(QObject* parent) : QObject(parent) { }

packet32::packet32(qint8 rcode, quint8 clientPN, const QByteArray& content, QObject* parent)
    : QObject(parent), rcode(rcode), clientPN(clientPN), content(content)
{ }

packet32::packet32(
    qint8 rcode, qint8 rcode2, quint8 clientPN, const QString& text, const QByteArray& content, QObject* parent)
    : QObject(parent), rcode(rcode), rcode2(rcode2), clientPN(clientPN), text(text), content(content)
{ }

packet32::packet32(const packet32& other)
    : QObject()
    , signature(other.signature)
    , rcode(other.rcode)
    , rcode2(other.rcode2)
    , clientPN(other.clientPN)
    , text(other.text)
    , content(other.content)
{ }

packet32& packet32::operator=(const packet32& other)
{
    signature = other.signature;
    rcode = other.rcode;
    rcode2 = other.rcode2;
    clientPN = other.clientPN;
    text = other.text;
    content = other.content;
    return *this;
}

void packet32::registerType()
{
    qRegisterMetaType<packet32>("packet32");
}

QByteArray packet32::frame(const packet32& packet)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(streamVersion);
    stream << packet;
    return bytes;
}

QByteArray packet32::compressContent(const QByteArray& content)
{
    return qCompress(content, packetCompressionLevel);
}

QByteArray packet32::frameOfCompressed(
    qint8 rcode, qint8 rcode2, quint8 clientPN, const QString& text, const QByteArray& compressedContent)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(streamVersion);
    packetWriteFrame(stream, rcode, rcode2, clientPN, text, compressedContent);
    return bytes;
}

packet32::BodyStatus packet32::readBody(
    const QByteArray& body, packet32* packet, quint32 maxContentSize, int* streamStatus)
{
    QDataStream stream(body);
    stream.setVersion(streamVersion);
    bool isTooLarge = false;
    packetReadFields(stream, *packet, maxContentSize, &isTooLarge);
    if (streamStatus)
        *streamStatus = int(stream.status());
    if (packet->signature != QByteArray::fromRawData(signatureText, signatureSize))
        return BodyStatus::BadSignature;
    if (isTooLarge)
        return BodyStatus::ContentTooLarge;
    if (!stream.atEnd())
        return BodyStatus::TrailingBytes;
    return stream.status() == QDataStream::Ok ? BodyStatus::Ok : BodyStatus::Damaged;
}

QDataStream& operator<<(QDataStream& stream, const packet32& packet)
{
    packetWriteFrame(
        stream, packet.rcode, packet.rcode2, packet.clientPN, packet.text, packet32::compressContent(packet.content));
    return stream;
}

QDataStream& operator>>(QDataStream& stream, packet32& packet)
{
    bool isTooLarge = false;
    packetReadFields(stream, packet, packet32::defaultMaxContentSize, &isTooLarge);
    return stream;
}
