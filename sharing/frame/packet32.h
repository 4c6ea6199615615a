#pragma once
#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>

// One request or answer in transit between a client, a book host and the relay. It is a QObject only to
// travel as the registered metatype "packet32" through queued signals; it is copied as a value, and only
// its six fields are copied. Its frame on the wire belongs to the network code.
class packet32 : public QObject
{
    Q_OBJECT
public:
    static constexpr char signatureText[] = "VEL";
    static constexpr int signatureSize = 3;

    packet32() = default;
    packet32(const packet32& other);
    packet32& operator=(const packet32& other);
    ~packet32() override = default;

    // Registers the metatype once; the client thread and the host call it before their first queued signal.
    static void registerType();

    QByteArray signature;
    qint8 rcode = 0;
    // The inner code of a packet wrapped by the relay (106 to a client, 107 from a client); 0 otherwise.
    qint8 rcode2 = 0;
    quint8 clientPN = 0;
    // The client key inside the relay's wrappers; empty otherwise.
    QString text;
    QByteArray content;
};

Q_DECLARE_METATYPE(packet32)
