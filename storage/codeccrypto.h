#pragma once
#include <QtGlobal>
#include <array>
#include <cstddef>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;
typedef struct evp_md_ctx_st EVP_MD_CTX;

// OpenSSL EVP contexts set up once and reused, so hashing or enciphering a page allocates nothing.
class CodecCrypto
{
public:
    static constexpr int sha256Size = 32;
    static constexpr int md5Size = 16;
    static constexpr int aesKeySize = 32;
    static constexpr int aesBlockSize = 16;
    using Sha256 = std::array<unsigned char, sha256Size>;
    using Md5 = std::array<unsigned char, md5Size>;
    using AesKey = std::array<unsigned char, aesKeySize>;
    using Block = std::array<unsigned char, aesBlockSize>;

    CodecCrypto();
    ~CodecCrypto();
    CodecCrypto(const CodecCrypto&) = delete;
    CodecCrypto& operator=(const CodecCrypto&) = delete;

    bool isValid() const { return cbcEncrypt && cbcDecrypt && ctr && sha && md5ctx; }

    // SHA-256 over the concatenation of up to two parts (the second may be empty).
    Sha256 sha256(const void* data, size_t length, const void* more = nullptr, size_t moreLength = 0);
    Md5 md5(const void* data, size_t length);

    // AES-256-CBC without padding; length must be a multiple of the block size; in and out may be the same.
    bool aes256Cbc(bool encrypt, const unsigned char* key, const unsigned char* iv, const unsigned char* in,
        unsigned char* out, int length);

    // AES-256-CTR key stream of the key given to setStreamKey, applied from a byte position on.
    void setStreamKey(const AesKey& key);
    bool applyStream(quint64 position, const unsigned char* in, unsigned char* out, int length);

private:
    // One context a direction: a page's init then only sets its key and IV, and keeps the direction's state.
    EVP_CIPHER_CTX* cbcEncrypt = nullptr;
    EVP_CIPHER_CTX* cbcDecrypt = nullptr;
    EVP_CIPHER_CTX* ctr = nullptr;
    EVP_MD_CTX* sha = nullptr;
    EVP_MD_CTX* md5ctx = nullptr;
    bool hasStreamKey = false;
};
