#pragma once
#include <QtGlobal>

// The codes of the relay conversation as they travel in a frame's one-byte code fields. Hosts and clients name
// the same values in their own code table; the relay links only the frame code, so it keeps the few it speaks.
namespace RelayCode {
// To a client: where the book's host is reached.
constexpr qint8 ServerInfo = 1;
constexpr qint8 Login = 2;
constexpr qint8 Probe = 100;
constexpr qint8 Register = 101;
constexpr qint8 Heartbeat = 102;
constexpr qint8 Goodbye = 103;
constexpr qint8 FindBook = 104;
constexpr qint8 ClientGoodbye = 105;
constexpr qint8 ToClient = 106;
constexpr qint8 FromClient = 107;
constexpr qint8 Clients = 108;
constexpr qint8 NewAddresses = 109;
// Ends a client's wait for its login through the relay.
constexpr qint8 Error = -100;
constexpr qint8 LoginRefused = -103;

// Answers to a host's probe.
constexpr int ProbeRefused = 0;
constexpr int ProbeAccepted = 1;
constexpr int ProbeLater = 2;
} // namespace RelayCode
