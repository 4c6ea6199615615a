#pragma once
// AES-256-CBC deciphering on the processor's vector AES instructions (VAES with AVX-512: four blocks an
// instruction), where it has them. A CBC chain deciphers block by block independently, so that a page goes
// through in a quarter of the instructions OpenSSL's AES-NI code takes, and the page's own key is expanded
// here without the EVP layer's per-key work. Enciphering stays with OpenSSL: a chain enciphers one block after
// the other, which wider registers do not speed up.
namespace CodecAes {
constexpr int keySize = 32;
constexpr int blockSize = 16;

// Whether this processor and system run the vector instructions (the system must save their registers).
bool hasWideDecrypt();
// Only where hasWideDecrypt(): deciphers `length` bytes (a multiple of blockSize) of `in` into `out`, which may
// be the same bytes.
void decryptCbc(
    const unsigned char* key, const unsigned char* iv, const unsigned char* in, unsigned char* out, int length);
} // namespace CodecAes
