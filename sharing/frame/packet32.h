#pragma once
#include <QByteArray>
#include <QDataStream>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <functional>

// One request or answer in transit between a client, a book host and the relay. It is a QObject only to
// travel as the registered metatype "packet32" through queued signals; it is copied as a value, and only
// its six fields are copied.
//
// Its frame on the wire (all integers big-endian): a 32-bit length of what follows, the letters "VEL",
// clientPN, rcode, rcode2 (one byte each, in this order), the text as a length-prefixed UTF-8 array (0xFFFFFFFF
// for a null text) and the content as a length-prefixed qCompress array at level 9. Clients, hosts and the
// relay of every version read exactly these bytes.
class packet32 : public QObject
{
    Q_OBJECT
public:
    static constexpr char signatureText[] = "VEL";
    static constexpr int signatureSize = 3;
    // QDataStream::Qt_4_6, the version every peer writes and reads frames with.
    static constexpr int streamVersion = 12;
    // Bytes of the length field in front of every frame body.
    static constexpr int lengthFieldSize = 4;
    // The largest uncompressed content operator>> accepts; larger contents (declared or inflated) read as empty.
    static constexpr quint32 defaultMaxContentSize = 256u * 1024u * 1024u;

    // How reading one frame body went.
    enum class BodyStatus {
        Ok,
        // The fields did not read cleanly (the stream's status was not Ok); the packet is handled as read.
        Damaged,
        // Not "VEL": the frame is dropped.
        BadSignature,
        // Bytes after the packet: the frame is dropped.
        TrailingBytes,
        // The content declares, or inflates to, more than allowed: it is not kept.
        ContentTooLarge,
    };

    explicit packet32(QObject* parent = nullptr);
    packet32(qint8 rcode, quint8 clientPN, const QByteArray& content, QObject* parent = nullptr);
    packet32(qint8 rcode, qint8 rcode2, quint8 clientPN, const QString& text, const QByteArray& content,
        QObject* parent = nullptr);
    packet32(const packet32& other);
    packet32& operator=(const packet32& other);
    ~packet32() override = default;

    // Registers the metatype once; the client thread and the host call it before their first queued signal.
    static void registerType();

    // The whole frame of a packet, length field included, ready for one write.
    static QByteArray frame(const packet32& packet);
    // The content as the frame carries it. Compressing is the costly part of a frame, so a large answer can be
    // compressed on one thread and framed on another.
    static QByteArray compressContent(const QByteArray& content);
    // The frame of a packet whose content is already compressed.
    static QByteArray frameOfCompressed(
        qint8 rcode, qint8 rcode2, quint8 clientPN, const QString& text, const QByteArray& compressedContent);
    // The content limit of a frame, chosen from its fields read so far (signature, codes and text; no content).
    using ContentLimit = std::function<quint32(const packet32& header)>;

    // Reads one frame body (the bytes after the length field) into `packet`. `maxContentSize` bounds the
    // uncompressed size of the content, declared and inflated; `streamStatus`, when given, gets the stream's
    // status.
    static BodyStatus readBody(
        const QByteArray& body, packet32* packet, quint32 maxContentSize, int* streamStatus = nullptr);
    // The same with the limit chosen once the fields in front of the content are known (who sent the frame).
    static BodyStatus readBody(
        const QByteArray& body, packet32* packet, const ContentLimit& contentLimit, int* streamStatus = nullptr);
    // The content of a qCompress array, inflated in bounded steps: the memory taken grows with what really
    // inflates, never with the size the array declares. Empty when it does not inflate (as qUncompress);
    // `isTooLarge` is set and the result empty when the declared or the inflated size is over `maxSize`.
    static QByteArray uncompressContent(const QByteArray& compressed, quint32 maxSize, bool* isTooLarge);
    // Reads the fields of one frame body in front of the content into `header` (its content stays empty) and
    // the content as it came, compressed, into `compressedContent`, so that a reader can decide where and
    // within what size to inflate it. The status as readBody gives it, a content never being too large here.
    static BodyStatus readHeader(
        const QByteArray& body, packet32* header, QByteArray* compressedContent, int* streamStatus = nullptr);
    // The uncompressed size a compressed content declares in front of its stream (0 for an empty content); only
    // a claim, which inflating checks.
    static quint32 declaredContentSize(const QByteArray& compressedContent);
    // The signature a frame came with, for a trace of one that is not "VEL": its bytes as unsigned decimals,
    // missing ones as 0.
    static QString signatureBytesText(const QByteArray& signature);

    QByteArray signature;
    qint8 rcode = 0;
    // The inner code of a packet wrapped by the relay (106 to a client, 107 from a client); 0 otherwise.
    qint8 rcode2 = 0;
    quint8 clientPN = 0;
    // The client key inside the relay's wrappers; empty otherwise.
    QString text;
    QByteArray content;
};

// Writes one complete frame into a stream over an empty byte array (it seeks back to write the length).
QDataStream& operator<<(QDataStream& stream, const packet32& packet);
// Reads the fields of one cut frame body.
QDataStream& operator>>(QDataStream& stream, packet32& packet);

Q_DECLARE_METATYPE(packet32)
