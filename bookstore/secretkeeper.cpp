#include "secretkeeper.h"
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The older form starts with the 4-byte big-endian length of the text, which for this magic would be over
// a gigabyte; no stored password is that long, so the magic tells the two forms apart.
const QByteArray secretMagic = QByteArrayLiteral("PVS1");
constexpr int secretKeyBytes = 32;
constexpr int secretNonceBytes = 12;
constexpr int secretTagBytes = 16;
const char secretKeyFileName[] = "secret.key";
const char secretFolderVariable[] = "PELVANOR_SECRET_DIR";

QString& secretFolderOverride()
{
    static QString folder;
    return folder;
}

QString secretFolder()
{
    if (!secretFolderOverride().isEmpty())
        return secretFolderOverride();
    const QString fromEnvironment = qEnvironmentVariable(secretFolderVariable);
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Pelvanor");
}

// Reads the whole key from an open file, or nothing.
QByteArray secretReadKey(int fd)
{
    unsigned char buffer[secretKeyBytes];
    const ssize_t got = ::read(fd, buffer, secretKeyBytes);
    ::close(fd);
    return got == secretKeyBytes ? QByteArray(reinterpret_cast<const char*>(buffer), secretKeyBytes) : QByteArray();
}

// Reads the user's key, making it on first use. The file is created with owner-only rights from the start,
// so there is no moment in which another user could read it.
QByteArray secretUserKey()
{
    const QString folder = secretFolder();
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), S_IRWXU);
    const QByteArray path = QFile::encodeName(SecretKeeper::keyFilePath());

    int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        return secretReadKey(fd);
    unsigned char fresh[secretKeyBytes];
    if (RAND_bytes(fresh, secretKeyBytes) != 1)
        return QByteArray();
    fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        // Another process made it a moment ago: use that one.
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        return fd < 0 ? QByteArray() : secretReadKey(fd);
    }
    const bool written = ::write(fd, fresh, secretKeyBytes) == secretKeyBytes;
    ::close(fd);
    return written ? QByteArray(reinterpret_cast<const char*>(fresh), secretKeyBytes) : QByteArray();
}

QByteArray secretCrypt(
    bool encrypt, const QByteArray& key, const QByteArray& nonce, const QByteArray& in, QByteArray* tag)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return QByteArray();
    QByteArray out(in.size(), '\0');
    int length = 0;
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, secretNonceBytes, nullptr) == 1
        && EVP_CipherInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
               reinterpret_cast<const unsigned char*>(nonce.constData()), encrypt ? 1 : 0)
            == 1
        && EVP_CipherUpdate(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(secretMagic.constData()),
               secretMagic.size())
            == 1
        && EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &length,
               reinterpret_cast<const unsigned char*>(in.constData()), in.size())
            == 1;
    if (ok && !encrypt)
        ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, secretTagBytes, tag->data()) == 1;
    int tail = 0;
    ok = ok && EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + length, &tail) == 1;
    if (ok && encrypt) {
        tag->resize(secretTagBytes);
        ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, secretTagBytes, tag->data()) == 1;
    }
    EVP_CIPHER_CTX_free(ctx);
    return ok ? out : QByteArray();
}
} // namespace

void SecretKeeper::setKeyFolder(const QString& folder)
{
    secretFolderOverride() = folder;
}

QString SecretKeeper::keyFilePath()
{
    return secretFolder() + '/' + QLatin1String(secretKeyFileName);
}

bool SecretKeeper::isProtected(const QByteArray& stored)
{
    return stored.startsWith(secretMagic);
}

QByteArray SecretKeeper::protect(const QString& clear)
{
    if (clear.isEmpty())
        return QByteArray();
    const QByteArray key = secretUserKey();
    if (key.isEmpty())
        return QByteArray();
    QByteArray nonce(secretNonceBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), secretNonceBytes) != 1)
        return QByteArray();
    QByteArray tag;
    const QByteArray sealed = secretCrypt(true, key, nonce, clear.toUtf8(), &tag);
    if (sealed.isEmpty())
        return QByteArray();
    return secretMagic + nonce + sealed + tag;
}

QString SecretKeeper::reveal(const QByteArray& stored)
{
    if (stored.isEmpty())
        return QString();
    if (!isProtected(stored)) {
        const QByteArray text = qUncompress(stored);
        const int zero = text.indexOf('\0');
        return QString::fromUtf8(zero < 0 ? text : text.left(zero));
    }
    const int overhead = secretMagic.size() + secretNonceBytes + secretTagBytes;
    if (stored.size() <= overhead)
        return QString();
    const QByteArray key = secretUserKey();
    if (key.isEmpty())
        return QString();
    const QByteArray nonce = stored.mid(secretMagic.size(), secretNonceBytes);
    QByteArray tag = stored.right(secretTagBytes);
    const QByteArray sealed = stored.mid(secretMagic.size() + secretNonceBytes, stored.size() - overhead);
    return QString::fromUtf8(secretCrypt(false, key, nonce, sealed, &tag));
}
