#include "codeccrypto.h"

#include "codecaes.h"

#include <openssl/evp.h>

namespace {
// Fetched once for the process: an implicit fetch on every init would cost a lookup each page.
struct CryptoAlgorithms
{
    EVP_CIPHER* cbc = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    EVP_CIPHER* ctr = EVP_CIPHER_fetch(nullptr, "AES-256-CTR", nullptr);
    EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
};

const CryptoAlgorithms& cryptoAlgorithms()
{
    static const CryptoAlgorithms algorithms;
    return algorithms;
}
} // namespace

CodecCrypto::CodecCrypto()
    : cbcEncrypt(EVP_CIPHER_CTX_new())
    , cbcDecrypt(EVP_CIPHER_CTX_new())
    , ctr(EVP_CIPHER_CTX_new())
    , sha(EVP_MD_CTX_new())
    , md5ctx(EVP_MD_CTX_new())
{
    const CryptoAlgorithms& algorithms = cryptoAlgorithms();
    // Each direction's context is set up here, under a key of zeros, so that no page's cipher allocates: a
    // page's init only sets its own key and IV.
    const AesKey noKey {};
    const Block noIv {};
    if (!isValid() || !algorithms.cbc || !algorithms.ctr || !algorithms.sha256 || !algorithms.md5
        || EVP_DigestInit_ex2(sha, algorithms.sha256, nullptr) != 1
        || EVP_DigestInit_ex2(md5ctx, algorithms.md5, nullptr) != 1
        || EVP_CipherInit_ex2(cbcEncrypt, algorithms.cbc, noKey.data(), noIv.data(), 1, nullptr) != 1
        || EVP_CipherInit_ex2(cbcDecrypt, algorithms.cbc, noKey.data(), noIv.data(), 0, nullptr) != 1
        || EVP_CIPHER_CTX_set_padding(cbcEncrypt, 0) != 1 || EVP_CIPHER_CTX_set_padding(cbcDecrypt, 0) != 1) {
        EVP_CIPHER_CTX_free(cbcEncrypt);
        EVP_CIPHER_CTX_free(cbcDecrypt);
        EVP_CIPHER_CTX_free(ctr);
        EVP_MD_CTX_free(sha);
        EVP_MD_CTX_free(md5ctx);
        cbcEncrypt = cbcDecrypt = ctr = nullptr;
        sha = md5ctx = nullptr;
    }
}

CodecCrypto::~CodecCrypto()
{
    EVP_CIPHER_CTX_free(cbcEncrypt);
    EVP_CIPHER_CTX_free(cbcDecrypt);
    EVP_CIPHER_CTX_free(ctr);
    EVP_MD_CTX_free(sha);
    EVP_MD_CTX_free(md5ctx);
}

CodecCrypto::Sha256 CodecCrypto::sha256(const void* data, size_t length, const void* more, size_t moreLength)
{
    Sha256 digest {};
    unsigned int size = 0;
    // A null type reuses the context's digest and its provider state: no allocation.
    if (!sha || EVP_DigestInit_ex2(sha, nullptr, nullptr) != 1 || EVP_DigestUpdate(sha, data, length) != 1
        || (moreLength > 0 && EVP_DigestUpdate(sha, more, moreLength) != 1)
        || EVP_DigestFinal_ex(sha, digest.data(), &size) != 1)
        digest.fill(0);
    return digest;
}

CodecCrypto::Md5 CodecCrypto::md5(const void* data, size_t length)
{
    Md5 digest {};
    unsigned int size = 0;
    if (!md5ctx || EVP_DigestInit_ex2(md5ctx, nullptr, nullptr) != 1 || EVP_DigestUpdate(md5ctx, data, length) != 1
        || EVP_DigestFinal_ex(md5ctx, digest.data(), &size) != 1)
        digest.fill(0);
    return digest;
}

bool CodecCrypto::aes256Cbc(bool encrypt, const unsigned char* key, const unsigned char* iv, const unsigned char* in,
    unsigned char* out, int length)
{
    EVP_CIPHER_CTX* cbc = encrypt ? cbcEncrypt : cbcDecrypt;
    if (!cbc || length < 0 || length % aesBlockSize != 0)
        return false;
    if (!encrypt && CodecAes::hasWideDecrypt()) {
        CodecAes::decryptCbc(key, iv, in, out, length);
        return true;
    }
    // The context keeps its cipher, direction and padding; only the page's key and IV are set, which costs a
    // third less than an init that gives the direction again.
    if (EVP_CipherInit_ex2(cbc, nullptr, key, iv, -1, nullptr) != 1)
        return false;
    int written = 0;
    return length == 0 || (EVP_CipherUpdate(cbc, out, &written, in, length) == 1 && written == length);
}

void CodecCrypto::setStreamKey(const AesKey& key)
{
    hasStreamKey = ctr && EVP_CipherInit_ex2(ctr, cryptoAlgorithms().ctr, key.data(), nullptr, 1, nullptr) == 1;
}

bool CodecCrypto::applyStream(quint64 position, const unsigned char* in, unsigned char* out, int length)
{
    if (!hasStreamKey)
        return false;
    Block counter {};
    quint64 block = position / aesBlockSize;
    for (int i = aesBlockSize - 1; i >= aesBlockSize - 8; --i) {
        counter[i] = static_cast<unsigned char>(block & 0xff);
        block >>= 8;
    }
    if (EVP_CipherInit_ex2(ctr, nullptr, nullptr, counter.data(), 1, nullptr) != 1)
        return false;
    int written = 0;
    const int skip = static_cast<int>(position % aesBlockSize);
    if (skip > 0) {
        Block unused {};
        if (EVP_CipherUpdate(ctr, unused.data(), &written, unused.data(), skip) != 1)
            return false;
    }
    return length == 0 || (EVP_CipherUpdate(ctr, out, &written, in, length) == 1 && written == length);
}
