#include "packet32.h"
#include <QBuffer>
#include <QStringList>
#include <QtEndian>
#include <limits>
#include <zlib.h>

namespace {
constexpr int packetCompressionLevel = 9;
// What a null byte array or text is written as in place of its length.
constexpr quint32 packetNullLength = 0xFFFFFFFFu;
// qCompress puts the uncompressed size in front of the zlib stream.
constexpr int packetSizePrefix = 4;
// Deflate never inflates to more than about 1032 bytes per byte of stream: a declared size beyond that is not
// believed for the first buffer.
constexpr qint64 packetLargestInflateRatio = 1032;
// The largest byte array, the one byte past a limit included (to see whether a stream goes past it).
constexpr qint64 packetLargestBuffer = std::numeric_limits<int>::max() - 64;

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

// Inflates the zlib stream after the size prefix into a buffer that starts at what the stream could really
// give and doubles as it fills, never past `maxSize` and one byte (that byte shows a stream over the limit).
// The results are those of qUncompress: the whole inflated stream whatever size was declared, bytes after
// the end of the stream ignored, nothing for a damaged or cut stream.
QByteArray packetInflate(const QByteArray& compressed, quint32 maxSize, bool* isTooLarge)
{
    const qint64 streamSize = compressed.size() - packetSizePrefix;
    const qint64 capacity = qMin<qint64>(qint64(maxSize) + 1, packetLargestBuffer);
    qint64 size = qMin<qint64>(
        qint64(packetDeclaredSize(compressed)) + 1, qMin(streamSize * packetLargestInflateRatio + 1, capacity));
    z_stream stream = {};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData() + packetSizePrefix));
    stream.avail_in = uInt(streamSize);
    if (inflateInit(&stream) != Z_OK)
        return QByteArray();
    QByteArray content(int(size), Qt::Uninitialized);
    qint64 produced = 0;
    bool isComplete = false;
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(content.data() + produced);
        stream.avail_out = uInt(size - produced);
        const int result = inflate(&stream, Z_NO_FLUSH);
        produced = size - stream.avail_out;
        if (result == Z_STREAM_END) {
            isComplete = produced <= maxSize;
            *isTooLarge = !isComplete;
            break;
        }
        // Room left without an end: the stream is damaged or cut short.
        if ((result != Z_OK && result != Z_BUF_ERROR) || stream.avail_out != 0)
            break;
        if (size >= capacity) {
            *isTooLarge = true;
            break;
        }
        size = qMin(size * 2, capacity);
        content.resize(int(size));
    }
    inflateEnd(&stream);
    if (!isComplete)
        return QByteArray();
    content.resize(int(produced));
    // A declared size above what came keeps no memory beyond the content.
    if (produced < size / 2)
        content.squeeze();
    return content;
}

// The content of a compressed array; empty when it does not decompress or declares or inflates to more than
// `maxSize`.
QByteArray packetContentOf(const QByteArray& compressed, quint32 maxSize, bool* isTooLarge)
{
    *isTooLarge = false;
    if (compressed.size() <= packetSizePrefix)
        return QByteArray();
    if (packetDeclaredSize(compressed) > maxSize) {
        *isTooLarge = true;
        return QByteArray();
    }
    return packetInflate(compressed, maxSize, isTooLarge);
}

void packetReadHeader(QDataStream& stream, packet32& packet)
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
}

void packetReadFields(QDataStream& stream, packet32& packet, const packet32::ContentLimit& limit, bool* isTooLarge)
{
    packetReadHeader(stream, packet);
    packet.content.clear();
    QByteArray compressed;
    stream >> compressed;
    packet.content = packetContentOf(compressed, limit(packet), isTooLarge);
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

QByteArray packet32::uncompressContent(const QByteArray& compressed, quint32 maxSize, bool* isTooLarge)
{
    return packetContentOf(compressed, maxSize, isTooLarge);
}

packet32::BodyStatus packet32::readHeader(
    const QByteArray& body, packet32* header, QByteArray* compressedContent, int* streamStatus)
{
    QDataStream stream(body);
    stream.setVersion(streamVersion);
    packetReadHeader(stream, *header);
    header->content.clear();
    stream >> *compressedContent;
    if (streamStatus)
        *streamStatus = int(stream.status());
    if (header->signature != QByteArray::fromRawData(signatureText, signatureSize))
        return BodyStatus::BadSignature;
    if (!stream.atEnd())
        return BodyStatus::TrailingBytes;
    return stream.status() == QDataStream::Ok ? BodyStatus::Ok : BodyStatus::Damaged;
}

quint32 packet32::declaredContentSize(const QByteArray& compressedContent)
{
    return compressedContent.size() <= packetSizePrefix ? 0 : packetDeclaredSize(compressedContent);
}

QString packet32::signatureBytesText(const QByteArray& signature)
{
    QStringList bytes;
    for (int i = 0; i < signatureSize; ++i)
        bytes << QString::number(i < signature.size() ? quint8(signature.at(i)) : 0);
    return bytes.join(QLatin1Char(' '));
}

packet32::BodyStatus packet32::readBody(
    const QByteArray& body, packet32* packet, quint32 maxContentSize, int* streamStatus)
{
    return readBody(
        body, packet, [maxContentSize](const packet32&) { return maxContentSize; }, streamStatus);
}

packet32::BodyStatus packet32::readBody(
    const QByteArray& body, packet32* packet, const ContentLimit& contentLimit, int* streamStatus)
{
    QDataStream stream(body);
    stream.setVersion(streamVersion);
    bool isTooLarge = false;
    packetReadFields(stream, *packet, contentLimit, &isTooLarge);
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
    packetReadFields(
        stream, packet, [](const packet32&) { return packet32::defaultMaxContentSize; }, &isTooLarge);
    return stream;
}
