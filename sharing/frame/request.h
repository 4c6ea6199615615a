#pragma once
#include "packet32.h"
#include <QObject>
#include <QString>

// One accepted request on its way from a host's reader to its execution: the key of the client that sent
// it and a copy of its packet. Like the packet, a QObject handled as a value.
class Request : public QObject
{
    Q_OBJECT
public:
    Request();
    Request(const QString& clientKey, const packet32& packet);
    Request(const Request& other);
    Request& operator=(const Request& other);
    ~Request() override = default;

    QString clientKey;
    packet32 packet;
};
