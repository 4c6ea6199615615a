#include "secretkeeper.h"
#include "keyringentry.h"
#include <QDir>
#include <QFile>
#include <QRecursiveMutex>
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
// Left beside the key file once the key lives in the keyring. It holds nothing secret; it tells that a
// keyring that does not answer must not be replaced by a new key file, under which no stored value would read.
const char secretKeyringMarkName[] = "secret.keyring";
const char secretKeyringMarkText[] = "The key of the protected values is kept in the desktop keyring.\n";
const char secretFolderVariable[] = "PELVANOR_SECRET_DIR";
const char secretDefaultService[] = "Pelvanor";
const char secretEntryName[] = "per-user key";

struct SecretState
{
    QString folderOverride;
    QString serviceOverride;
    bool isServiceSet = false;
    int keyringTimeoutMs = KeyringEntry::defaultTimeoutMs;
    // The key in use and, while an older key file could not be merged into the keyring, that file's key,
    // under which some values may still be protected.
    QString keySource;
    QByteArray key;
    QByteArray spareKey;
    SecretKeeper::KeyPlace place = SecretKeeper::KeyPlace::None;
};

// Hosts read their logins on threads of their own; the keyring wait may run other code of the same thread.
QRecursiveMutex& secretLock()
{
    static QRecursiveMutex lock;
    return lock;
}

SecretState& secretState()
{
    static SecretState state;
    return state;
}

QString secretFolder()
{
    if (!secretState().folderOverride.isEmpty())
        return secretState().folderOverride;
    const QString fromEnvironment = qEnvironmentVariable(secretFolderVariable);
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Pelvanor");
}

QString secretService()
{
    const SecretState& state = secretState();
    if (state.isServiceSet)
        return state.serviceOverride;
    const bool isFolderChosen = !state.folderOverride.isEmpty() || !qEnvironmentVariableIsEmpty(secretFolderVariable);
    return isFolderChosen ? QString() : QString::fromLatin1(secretDefaultService);
}

QString secretMarkPath()
{
    return secretFolder() + '/' + QLatin1String(secretKeyringMarkName);
}

// Reads the whole key from an open file, or nothing.
QByteArray secretReadKey(int fd)
{
    unsigned char buffer[secretKeyBytes];
    const ssize_t got = ::read(fd, buffer, secretKeyBytes);
    ::close(fd);
    return got == secretKeyBytes ? QByteArray(reinterpret_cast<const char*>(buffer), secretKeyBytes) : QByteArray();
}

QByteArray secretRandomKey()
{
    QByteArray fresh(secretKeyBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.data()), secretKeyBytes) != 1)
        return QByteArray();
    return fresh;
}

QByteArray secretPreparedFolder()
{
    const QString folder = secretFolder();
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), S_IRWXU);
    return QFile::encodeName(SecretKeeper::keyFilePath());
}

// The key of the key file, or nothing when there is none.
QByteArray secretFileKey()
{
    const int fd = ::open(QFile::encodeName(SecretKeeper::keyFilePath()).constData(), O_RDONLY | O_CLOEXEC);
    return fd < 0 ? QByteArray() : secretReadKey(fd);
}

// Reads the key file, making it with a new key when there is none. The file is created with owner-only rights
// from the start, so there is no moment in which another user could read it.
QByteArray secretFileKeyMade()
{
    const QByteArray path = secretPreparedFolder();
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

void secretMarkKeyring()
{
    secretPreparedFolder();
    QFile mark(secretMarkPath());
    if (!mark.exists() && mark.open(QIODevice::WriteOnly))
        mark.write(secretKeyringMarkText);
}

// The file's key moves into the keyring only once the keyring gives it back unchanged.
bool secretStoreInKeyring(const KeyringEntry& entry, const QByteArray& key)
{
    QByteArray back;
    return entry.write(key) == KeyringEntry::Result::Done && entry.read(&back) == KeyringEntry::Result::Done
        && back == key;
}

// Finds the user's key, making it on first use: in the keyring when one answers (taking over a key file
// found there), else in the key file. `spare` gets a key file's key that differs from the keyring's.
QByteArray secretFindKey(QByteArray* spare, SecretKeeper::KeyPlace* place)
{
    spare->clear();
    *place = SecretKeeper::KeyPlace::None;
    const QString service = secretService();
    if (service.isEmpty()) {
        const QByteArray key = secretFileKeyMade();
        if (!key.isEmpty())
            *place = SecretKeeper::KeyPlace::File;
        return key;
    }
    const KeyringEntry entry(service, QLatin1String(secretEntryName), secretState().keyringTimeoutMs);
    QByteArray kept;
    const KeyringEntry::Result found = entry.read(&kept);
    if (found == KeyringEntry::Result::Done && kept.size() == secretKeyBytes) {
        const QByteArray fileKey = secretFileKey();
        if (fileKey == kept)
            QFile::remove(SecretKeeper::keyFilePath());
        else
            *spare = fileKey;
        secretMarkKeyring();
        *place = SecretKeeper::KeyPlace::Keyring;
        return kept;
    }
    if (found == KeyringEntry::Result::NotFound) {
        const QByteArray fileKey = secretFileKey();
        const QByteArray key = fileKey.isEmpty() ? secretRandomKey() : fileKey;
        if (!key.isEmpty() && secretStoreInKeyring(entry, key)) {
            secretMarkKeyring();
            QFile::remove(SecretKeeper::keyFilePath());
            *place = SecretKeeper::KeyPlace::Keyring;
            return key;
        }
    } else if (QFile::exists(secretMarkPath()) && !QFile::exists(SecretKeeper::keyFilePath())) {
        // The key is in a keyring that does not answer now: a new key would hide every stored value.
        return QByteArray();
    }
    const QByteArray key = secretFileKeyMade();
    if (!key.isEmpty())
        *place = SecretKeeper::KeyPlace::File;
    return key;
}

// The key in use (and the spare one), found once and then kept for this process.
QByteArray secretUserKey(QByteArray* spare = nullptr)
{
    QMutexLocker locker(&secretLock());
    SecretState& state = secretState();
    const QString source = secretService() + QLatin1Char('\n') + SecretKeeper::keyFilePath();
    if (state.key.isEmpty() || state.keySource != source) {
        state.key = secretFindKey(&state.spareKey, &state.place);
        state.keySource = state.key.isEmpty() ? QString() : source;
    }
    if (spare)
        *spare = state.spareKey;
    return state.key;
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
    QMutexLocker locker(&secretLock());
    secretState().folderOverride = folder;
}

void SecretKeeper::setKeyringService(const QString& service)
{
    QMutexLocker locker(&secretLock());
    secretState().serviceOverride = service;
    secretState().isServiceSet = true;
}

QString SecretKeeper::keyringService()
{
    QMutexLocker locker(&secretLock());
    return secretService();
}

void SecretKeeper::forgetKey()
{
    QMutexLocker locker(&secretLock());
    SecretState& state = secretState();
    state.key.fill('\0');
    state.spareKey.fill('\0');
    state.key.clear();
    state.spareKey.clear();
    state.keySource.clear();
    state.place = KeyPlace::None;
}

SecretKeeper::KeyPlace SecretKeeper::keyPlace()
{
    QMutexLocker locker(&secretLock());
    return secretState().place;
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
    QByteArray spare;
    const QByteArray key = secretUserKey(&spare);
    if (key.isEmpty())
        return QString();
    const QByteArray nonce = stored.mid(secretMagic.size(), secretNonceBytes);
    const QByteArray sealed = stored.mid(secretMagic.size() + secretNonceBytes, stored.size() - overhead);
    QByteArray tag = stored.right(secretTagBytes);
    QByteArray clear = secretCrypt(false, key, nonce, sealed, &tag);
    // The tag tells a wrong key apart: a value protected under an older key file's key is read with that.
    if (clear.isEmpty() && !spare.isEmpty()) {
        tag = stored.right(secretTagBytes);
        clear = secretCrypt(false, spare, nonce, sealed, &tag);
    }
    return QString::fromUtf8(clear);
}
