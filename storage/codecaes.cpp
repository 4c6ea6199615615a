#include "codecaes.h"

#include <cstring>
#include <openssl/crypto.h>
#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define CODEC_AES_HAS_VAES 1
#endif

#ifdef CODEC_AES_HAS_VAES
// GCC's AVX-512 headers start some results from a deliberately undefined register, which its own warnings take
// for a read of an uninitialised value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
namespace {
constexpr int codecAesRounds = 14;
constexpr int codecAesRoundKeys = codecAesRounds + 1;
// Blocks a wide register holds, and registers deciphered side by side (each step of one waits for the last).
constexpr int codecAesLaneBlocks = 4;
constexpr int codecAesWideRegisters = 4;
constexpr int codecAesStrideBlocks = codecAesLaneBlocks * codecAesWideRegisters;

// One half of a step of the AES-256 key schedule: the four words of `previous` folded into each other, then
// the word that `assist` (aeskeygenassist of the other half) gives, spread by `spread`.
template<int spread> __attribute__((target("aes,sse2"))) inline __m128i codecAesFold(__m128i previous, __m128i assist)
{
    previous = _mm_xor_si128(previous, _mm_slli_si128(previous, 4));
    previous = _mm_xor_si128(previous, _mm_slli_si128(previous, 4));
    previous = _mm_xor_si128(previous, _mm_slli_si128(previous, 4));
    return _mm_xor_si128(previous, _mm_shuffle_epi32(assist, spread));
}

// The decryption round keys of the equivalent inverse cipher (FIPS-197 5.3.5): the encryption keys in reverse
// order, those between the first and the last through InvMixColumns. Made in place, so that the keys of a page
// lie in no other memory that would have to be wiped.
__attribute__((target("aes,sse2"))) void codecAesDecryptionKeys(const unsigned char* key, __m128i* keys)
{
    __m128i* expanded = keys;
    __m128i even = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    __m128i odd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + CodecAes::blockSize));
    expanded[0] = even;
    expanded[1] = odd;
    // aeskeygenassist takes the round constant as an immediate: one step a constant.
#define CODEC_AES_STEP(index, roundConstant)                                                                           \
    even = codecAesFold<0xff>(even, _mm_aeskeygenassist_si128(odd, roundConstant));                                    \
    expanded[index] = even;                                                                                            \
    if (index + 1 < codecAesRoundKeys) {                                                                               \
        odd = codecAesFold<0xaa>(odd, _mm_aeskeygenassist_si128(even, 0));                                             \
        expanded[index + 1] = odd;                                                                                     \
    }
    CODEC_AES_STEP(2, 0x01)
    CODEC_AES_STEP(4, 0x02)
    CODEC_AES_STEP(6, 0x04)
    CODEC_AES_STEP(8, 0x08)
    CODEC_AES_STEP(10, 0x10)
    CODEC_AES_STEP(12, 0x20)
    CODEC_AES_STEP(14, 0x40)
#undef CODEC_AES_STEP
    for (int round = 0; round < codecAesRoundKeys / 2; ++round)
        std::swap(keys[round], keys[codecAesRounds - round]);
    for (int round = 1; round < codecAesRounds; ++round)
        keys[round] = _mm_aesimc_si128(keys[round]);
}

__attribute__((target("aes,sse2"))) inline __m128i codecAesDecryptBlock(__m128i block, const __m128i* keys)
{
    block = _mm_xor_si128(block, keys[0]);
    for (int round = 1; round < codecAesRounds; ++round)
        block = _mm_aesdec_si128(block, keys[round]);
    return _mm_aesdeclast_si128(block, keys[codecAesRounds]);
}

// A round key spread over the four lanes as it is used (a load beside the rounds' work), rather than kept spread
// in memory of its own that would have to be wiped.
__attribute__((target("aes,avx512f,vaes"))) inline __m512i codecAesWideKey(const __m128i* keys, int round)
{
    return _mm512_broadcast_i32x4(keys[round]);
}

__attribute__((target("aes,avx512f,vaes"))) void codecAesDecryptWide(
    const __m128i* keys, const unsigned char* iv, const unsigned char* in, unsigned char* out, int length)
{
    const int blocks = length / CodecAes::blockSize;
    // The cipher block before the next one to decipher, in the top lane: each plain block is its deciphered
    // block XOR the cipher block before it, the IV for the first.
    __m512i before = _mm512_inserti32x4(
        _mm512_setzero_si512(), _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv)), codecAesLaneBlocks - 1);
    int block = 0;
    for (; block + codecAesStrideBlocks <= blocks; block += codecAesStrideBlocks) {
        const unsigned char* from = in + size_t(block) * CodecAes::blockSize;
        unsigned char* to = out + size_t(block) * CodecAes::blockSize;
        __m512i cipher[codecAesWideRegisters];
        __m512i state[codecAesWideRegisters];
        for (int i = 0; i < codecAesWideRegisters; ++i) {
            cipher[i] = _mm512_loadu_si512(from + i * sizeof(__m512i));
            state[i] = _mm512_xor_si512(cipher[i], codecAesWideKey(keys, 0));
        }
        for (int round = 1; round < codecAesRounds; ++round)
            for (int i = 0; i < codecAesWideRegisters; ++i)
                state[i] = _mm512_aesdec_epi128(state[i], codecAesWideKey(keys, round));
        for (int i = 0; i < codecAesWideRegisters; ++i) {
            state[i] = _mm512_aesdeclast_epi128(state[i], codecAesWideKey(keys, codecAesRounds));
            // The cipher blocks one lane up: the top block of the register before, then this one's first three.
            const __m512i previous = _mm512_alignr_epi64(cipher[i], i == 0 ? before : cipher[i - 1], 6);
            _mm512_storeu_si512(to + i * sizeof(__m512i), _mm512_xor_si512(state[i], previous));
        }
        before = cipher[codecAesWideRegisters - 1];
    }
    __m128i previous = _mm512_extracti32x4_epi32(before, codecAesLaneBlocks - 1);
    for (; block < blocks; ++block) {
        const size_t at = size_t(block) * CodecAes::blockSize;
        const __m128i cipher = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(out + at), _mm_xor_si128(codecAesDecryptBlock(cipher, keys), previous));
        previous = cipher;
    }
}

bool codecAesDetectWide()
{
    constexpr unsigned aesBit = 1u << 25;
    constexpr unsigned osSavesBit = 1u << 27;
    constexpr unsigned avx512fBit = 1u << 16;
    constexpr unsigned vaesBit = 1u << 9;
    // The system saves the SSE, AVX and AVX-512 registers (opmasks, upper halves, upper sixteen) on a switch.
    constexpr unsigned long long savedRegisters = 0xe6;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & aesBit) || !(ecx & osSavesBit))
        return false;
    unsigned low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if (((static_cast<unsigned long long>(high) << 32 | low) & savedRegisters) != savedRegisters)
        return false;
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & avx512fBit) && (ecx & vaesBit);
}
} // namespace
#pragma GCC diagnostic pop
#endif

bool CodecAes::hasWideDecrypt()
{
#ifdef CODEC_AES_HAS_VAES
    static const bool isWide = codecAesDetectWide();
    return isWide;
#else
    return false;
#endif
}

void CodecAes::decryptCbc(
    const unsigned char* key, const unsigned char* iv, const unsigned char* in, unsigned char* out, int length)
{
#ifdef CODEC_AES_HAS_VAES
    __m128i keys[codecAesRoundKeys];
    codecAesDecryptionKeys(key, keys);
    codecAesDecryptWide(keys, iv, in, out, length);
    OPENSSL_cleanse(keys, sizeof keys);
#else
    (void)key;
    (void)iv;
    (void)in;
    (void)out;
    (void)length;
#endif
}
