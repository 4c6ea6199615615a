#pragma once
#include <QByteArray>
#include <QString>
#include <atomic>

// A small keyed cipher that keeps the program's own stored texts (addresses, checking statements) from being
// readable in the executable. It hides texts, it does not protect secrets: never use it for passwords or
// credentials. The key and the stored texts are made together by the build (shell/tools/encipher-texts).
class StringCipher
{
public:
    enum CompressionMode { CompressionAuto = 0, CompressionAlways = 1, CompressionNever = 2 };
    enum ProtectionMode { ProtectionNone = 0, ProtectionChecksum = 1, ProtectionHash = 2 };
    enum Error { NoError = 0, ErrorNoKeySet = 1, ErrorUnknownVersion = 2, ErrorIntegrityFailed = 3 };

    StringCipher();
    explicit StringCipher(quint64 key);
    StringCipher(const StringCipher& other);
    StringCipher& operator=(const StringCipher& other);

    void setKey(quint64 key);
    void setCompressionMode(CompressionMode mode) { compressionMode = mode; }
    void setProtectionMode(ProtectionMode mode) { protectionMode = mode; }
    // Outcome of the latest operation on this instance; written atomically, as host threads share it.
    int lastError() const { return lastErrorCode.load(); }

    QString encryptText(const QString& text);
    QByteArray encryptBytes(const QByteArray& plain);
    QString decryptText(const QString& cipherText);
    QByteArray decryptBytes(const QByteArray& cipher);

    static constexpr char formatVersion = 3;
    static constexpr char flagCompressed = 0x01;
    static constexpr char flagChecksum = 0x02;
    static constexpr char flagHash = 0x04;

private:
    quint64 key = 0;
    QByteArray keyParts;
    CompressionMode compressionMode = CompressionAuto;
    ProtectionMode protectionMode = ProtectionChecksum;
    std::atomic<int> lastErrorCode { NoError };
};
