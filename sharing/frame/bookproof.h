#pragma once
#include <QByteArray>
#include <QString>
#include <QtGlobal>

// What tells a relay which book is meant without telling it the key: a key derived from the book's key, salted by
// the book's name. The host registers its book under it and a client looks the book up with it, so that the relay
// hands a client only to a host that holds the same key, and never learns the key with which the client logs in.
// Every relay a client asks sees the name and the proof, so the derivation is slow and memory-hard (scrypt): a
// guess of the key costs what a derivation costs. Hosts and clients derive it once per book and keep it.
namespace BookProof {
// scrypt's work factor (a power of two), block size and parallelism; memory is 128 * n * r bytes.
struct Cost
{
    quint64 n;
    quint32 r;
    quint32 p;
};

// The cost of every proof: hosts, clients and relays must make the same, or no client finds its book. About
// 32 MiB and a tenth of a second a derivation on one core of a desktop.
constexpr Cost standardCost { quint64(1) << 15, 8, 1 };
// Length of a proof's text: the hexadecimal digits of 32 bytes.
constexpr int textLength = 64;

// The cost proofs are made with from now on; the program keeps the standard one, tests make it cheap.
void setCost(const Cost& cost);
Cost cost();

// Hexadecimal text of the derived key, `textLength` lowercase digits; empty when the derivation failed (no
// memory for it).
QByteArray of(const QString& bookName, const QString& key);
// How many derivations this process made, for the checks that hosts and clients keep their proof.
quint64 derivationCount();
// Whether a text has the form of a proof (a key in clear may happen to, and is then taken as one).
bool isProofForm(const QString& text);
} // namespace BookProof
