/*
 * Turns bytes or text into a keyed form and back. Encrypting may compress the input, puts a check
 * value over the result and a random byte before both, then mixes this body with the key in a
 * running XOR and sets a readable version and flags byte in front. Decrypting undoes the steps in
 * reverse and follows the flags it finds, not the modes set on the instance, so both sides need
 * only the same key. The text calls wrap the byte calls in UTF-8 and Base64. A key must be set
 * first; until then both directions return an empty array and record the error.
 */
#include "stringcipher.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QtEndian>
#include <QtGlobal>
#include <cstdlib>

namespace {
constexpr int stringCipherKeyBytes = 8;
constexpr int stringCipherHeaderBytes = 2;
constexpr int stringCipherChecksumBytes = 2;
constexpr int stringCipherHashBytes = 20;
constexpr int stringCipherCompressionLevel = 9;
constexpr quint16 stringCipherSeedMask = 0xFFFF;
} // namespace

StringCipher::StringCipher()
{
    std::srand(uint(QDateTime::currentMSecsSinceEpoch() & stringCipherSeedMask));
}

StringCipher::StringCipher(quint64 key) : StringCipher()
{
    setKey(key);
}

// Written out because std::atomic cannot be copied, which removes the default copy. A new member
// has to be added here and in operator= as well, or copies lose it.
StringCipher::StringCipher(const StringCipher& other)
    : key(other.key)
    , keyParts(other.keyParts)
    , compressionMode(other.compressionMode)
    , protectionMode(other.protectionMode)
    , lastErrorCode(other.lastErrorCode.load())
{ }

StringCipher& StringCipher::operator=(const StringCipher& other)
{
    key = other.key;
    keyParts = other.keyParts;
    compressionMode = other.compressionMode;
    protectionMode = other.protectionMode;
    lastErrorCode.store(other.lastErrorCode.load());
    return *this;
}

void StringCipher::setKey(quint64 newKey)
{
    key = newKey;
    keyParts.resize(stringCipherKeyBytes);
    // Lowest byte first, whatever the machine's byte order: key 0x0102 gives 0x02, 0x01 and six
    // zero bytes.
    for (int j = 0; j < stringCipherKeyBytes; ++j)
        keyParts[j] = char((key >> (8 * j)) & 0xFF);
}

QString StringCipher::encryptText(const QString& text)
{
    return QString::fromLatin1(encryptBytes(text.toUtf8()).toBase64());
}

QString StringCipher::decryptText(const QString& cipherText)
{
    return QString::fromUtf8(decryptBytes(QByteArray::fromBase64(cipherText.toLatin1())));
}

QByteArray StringCipher::encryptBytes(const QByteArray& plain)
{
    if (keyParts.isEmpty()) {
        qWarning("No key set.");
        lastErrorCode = ErrorNoKeySet;
        return QByteArray();
    }
    QByteArray payload = plain;
    char flags = 0;
    if (compressionMode == CompressionAlways) {
        payload = qCompress(payload, stringCipherCompressionLevel);
        flags |= flagCompressed;
    } else if (compressionMode == CompressionAuto) {
        const QByteArray compressed = qCompress(payload, stringCipherCompressionLevel);
        // A short input grows, as qCompress adds a four-byte length and the zlib framing; it is
        // then stored as it is and the flag stays clear.
        if (compressed.size() < payload.size()) {
            payload = compressed;
            flags |= flagCompressed;
        }
    }

    QByteArray integrity;
    // The check value covers the payload as stored, after any compression, so decrypting can test
    // it before unpacking.
    if (protectionMode == ProtectionChecksum) {
        integrity.resize(stringCipherChecksumBytes);
        qToBigEndian(qChecksum(payload.constData(), uint(payload.size())), integrity.data());
        flags |= flagChecksum;
    } else if (protectionMode == ProtectionHash) {
        integrity = QCryptographicHash::hash(payload, QCryptographicHash::Sha1);
        flags |= flagHash;
    }

    QByteArray body;
    body.reserve(1 + integrity.size() + payload.size());
    body.append(char(std::rand() & 0xFF));
    body.append(integrity);
    body.append(payload);
    char prev = 0;
    // Each output byte feeds into the next, so the random first byte alters everything after it.
    // Body bytes 0x41, 0x42 under key bytes 0x01, 0x02 give 0x40, then 0x42 ^ 0x02 ^ 0x40 = 0x00.
    for (int i = 0; i < body.size(); ++i) {
        const char out = char(body[i] ^ keyParts[i % stringCipherKeyBytes] ^ prev);
        body[i] = out;
        prev = out;
    }

    QByteArray result;
    result.reserve(stringCipherHeaderBytes + body.size());
    result.append(formatVersion);
    result.append(flags);
    result.append(body);
    lastErrorCode = NoError;
    return result;
}

QByteArray StringCipher::decryptBytes(const QByteArray& cipher)
{
    if (keyParts.isEmpty()) {
        qWarning("No key set.");
        lastErrorCode = ErrorNoKeySet;
        return QByteArray();
    }
    if (cipher.size() < stringCipherHeaderBytes + 1)
        return QByteArray();
    if (cipher.at(0) != formatVersion) {
        lastErrorCode = ErrorUnknownVersion;
        qWarning("Invalid version or not a cyphertext.");
        return QByteArray();
    }
    const char flags = cipher.at(1);
    QByteArray body = cipher.mid(stringCipherHeaderBytes);
    char prev = 0;
    for (int i = 0; i < body.size(); ++i) {
        // The cipher byte is kept before it is overwritten, because the chain runs over cipher
        // bytes: 0x00 after 0x40 with key byte 0x02 gives 0x42 again.
        const char c = body[i];
        body[i] = char(c ^ prev ^ keyParts[i % stringCipherKeyBytes]);
        prev = c;
    }
    // The random byte has done its work in the chain and carries no data.
    body.remove(0, 1);

    if (flags & flagChecksum) {
        if (body.size() < stringCipherChecksumBytes) {
            lastErrorCode = ErrorIntegrityFailed;
            return QByteArray();
        }
        const quint16 stored = qFromBigEndian<quint16>(body.constData());
        body.remove(0, stringCipherChecksumBytes);
        if (stored != qChecksum(body.constData(), uint(body.size()))) {
            lastErrorCode = ErrorIntegrityFailed;
            return QByteArray();
        }
    } else if (flags & flagHash) {
        if (body.size() < stringCipherHashBytes) {
            lastErrorCode = ErrorIntegrityFailed;
            return QByteArray();
        }
        const QByteArray stored = body.left(stringCipherHashBytes);
        body.remove(0, stringCipherHashBytes);
        if (stored != QCryptographicHash::hash(body, QCryptographicHash::Sha1)) {
            lastErrorCode = ErrorIntegrityFailed;
            return QByteArray();
        }
    }
    if (flags & flagCompressed)
        body = qUncompress(body);
    lastErrorCode = NoError;
    return body;
}
