#pragma once
#include <QByteArray>
#include <QString>

// What tells a relay which book is meant without telling it the key: a digest of the book's name and key. The
// host registers its book under it and a client looks the book up with it, so that the relay hands a client only
// to a host that holds the same key, and never learns the key with which the client logs in.
namespace BookProof {
// Hexadecimal text of the digest, 64 characters.
QByteArray of(const QString& bookName, const QString& key);
} // namespace BookProof
