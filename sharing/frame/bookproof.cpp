#include "bookproof.h"
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

namespace {
// Tells this derivation apart from every other use of the same key.
const QByteArray bookProofContext = QByteArrayLiteral("Pelvanor relay proof\n");
constexpr int bookProofBytes = BookProof::textLength / 2;
// scrypt needs 128 * n * r * p bytes and a little more; the bound only keeps a wrong cost from taking all memory.
constexpr quint64 bookProofMaxMemory = quint64(1) << 30;

std::atomic<quint64> proofN { BookProof::standardCost.n };
std::atomic<quint32> proofR { BookProof::standardCost.r };
std::atomic<quint32> proofP { BookProof::standardCost.p };
std::atomic<quint64> derivations { 0 };

// The name's length first, so that no other name and key run together into the same salt.
QByteArray bookProofSalt(const QString& bookName)
{
    const QByteArray name = bookName.toUtf8();
    QByteArray salt = bookProofContext;
    char length[4];
    qToBigEndian(quint32(name.size()), length);
    salt.append(length, sizeof length);
    salt.append(name);
    return salt;
}
} // namespace

namespace BookProof {
void setCost(const Cost& cost)
{
    proofN.store(cost.n);
    proofR.store(cost.r);
    proofP.store(cost.p);
}

Cost cost()
{
    return Cost { proofN.load(), proofR.load(), proofP.load() };
}

QByteArray of(const QString& bookName, const QString& key)
{
    const Cost made = cost();
    ++derivations;
    QByteArray password = key.toUtf8();
    QByteArray salt = bookProofSalt(bookName);
    uint64_t n = made.n;
    uint32_t r = made.r;
    uint32_t p = made.p;
    uint64_t maxMemory = bookProofMaxMemory;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, password.data(), size_t(password.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), size_t(salt.size())),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &maxMemory),
        OSSL_PARAM_construct_end(),
    };
    QByteArray derived(bookProofBytes, '\0');
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_SCRYPT, nullptr);
    EVP_KDF_CTX* context = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
    const bool isDerived = context
        && EVP_KDF_derive(context, reinterpret_cast<unsigned char*>(derived.data()), size_t(derived.size()), params)
            == 1;
    EVP_KDF_CTX_free(context);
    EVP_KDF_free(kdf);
    // The key is the clients' password: no copy of it stays behind.
    password.fill('\0');
    return isDerived ? derived.toHex() : QByteArray();
}

quint64 derivationCount()
{
    return derivations.load();
}

bool isProofForm(const QString& text)
{
    if (text.size() != textLength)
        return false;
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}
} // namespace BookProof
