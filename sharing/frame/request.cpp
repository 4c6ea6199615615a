/*
 * Holds a packet with its client key as a copyable value; QObject forbids copying, so each copy
 * constructs its own base.
 */
#include "request.h"

Request::Request() : QObject() { }

Request::Request(const QString& clientKey, const packet32& packet) : QObject(), clientKey(clientKey), packet(packet) { }

Request::Request(const Request& other) : QObject(), clientKey(other.clientKey), packet(other.packet) { }

Request& Request::operator=(const Request& other)
{
    clientKey = other.clientKey;
    packet = other.packet;
    return *this;
}
