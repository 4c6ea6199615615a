#include "codecaes.h"

#include <openssl/crypto.h>

#if defined(__x86_64__) || defined(__i386__)
#define CODEC_AES_X86 1
#include <cpuid.h>
#include <immintrin.h>
#else
#define CODEC_AES_X86 0
#endif

namespace {
constexpr int codecAesRounds = 14;
constexpr int codecAesRoundKeys = codecAesRounds + 1;

#if CODEC_AES_X86
// Blocks that go through the rounds together: enough to hide each round's latency behind the others.
constexpr int codecAesNiLanes = 8;
// Two blocks a 256-bit register, eight registers a step. The 512-bit form measured no faster per page and needs
// AVX-512, which many processors with VAES lack.
constexpr int codecAesVaesBlocksPerRegister = 2;
constexpr int codecAesVaesRegisters = 8;
constexpr int codecAesVaesStep = codecAesVaesBlocksPerRegister * codecAesVaesRegisters;
constexpr int codecAesVaesRegisterBytes = codecAesVaesBlocksPerRegister * CodecAes::blockSize;

__attribute__((target("aes,sse2"))) inline __m128i codecAesLoad(const unsigned char* bytes)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

__attribute__((target("aes,sse2"))) inline void codecAesStore(unsigned char* bytes, __m128i value)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), value);
}

__attribute__((target("aes,sse2"))) inline __m128i codecAesSpread(__m128i key)
{
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    return _mm_xor_si128(key, _mm_slli_si128(key, 4));
}

// The two halves of each step of the AES-256 key expansion (FIPS-197, 5.2): the even round key from the word
// rotated, substituted and given the round constant, the odd one from the word substituted only.
template<int roundConstant>
__attribute__((target("aes,sse2"))) inline __m128i codecAesEvenKey(__m128i twoBack, __m128i oneBack)
{
    const __m128i assist = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(oneBack, roundConstant), 0xff);
    return _mm_xor_si128(codecAesSpread(twoBack), assist);
}

__attribute__((target("aes,sse2"))) inline __m128i codecAesOddKey(__m128i twoBack, __m128i oneBack)
{
    const __m128i assist = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(oneBack, 0), 0xaa);
    return _mm_xor_si128(codecAesSpread(twoBack), assist);
}

// The round keys of the equivalent inverse cipher (FIPS-197, 5.3.5): the expansion in reverse order, the inner
// ones through InvMixColumns.
__attribute__((target("aes,sse2"))) void codecAesDecryptionKeys(const unsigned char* key, __m128i* keys)
{
    keys[0] = codecAesLoad(key);
    keys[1] = codecAesLoad(key + CodecAes::blockSize);
    keys[2] = codecAesEvenKey<0x01>(keys[0], keys[1]);
    keys[3] = codecAesOddKey(keys[1], keys[2]);
    keys[4] = codecAesEvenKey<0x02>(keys[2], keys[3]);
    keys[5] = codecAesOddKey(keys[3], keys[4]);
    keys[6] = codecAesEvenKey<0x04>(keys[4], keys[5]);
    keys[7] = codecAesOddKey(keys[5], keys[6]);
    keys[8] = codecAesEvenKey<0x08>(keys[6], keys[7]);
    keys[9] = codecAesOddKey(keys[7], keys[8]);
    keys[10] = codecAesEvenKey<0x10>(keys[8], keys[9]);
    keys[11] = codecAesOddKey(keys[9], keys[10]);
    keys[12] = codecAesEvenKey<0x20>(keys[10], keys[11]);
    keys[13] = codecAesOddKey(keys[11], keys[12]);
    keys[14] = codecAesEvenKey<0x40>(keys[12], keys[13]);
    for (int i = 0; i < codecAesRoundKeys / 2; ++i) {
        const __m128i kept = keys[i];
        keys[i] = keys[codecAesRounds - i];
        keys[codecAesRounds - i] = kept;
    }
    for (int i = 1; i < codecAesRounds; ++i)
        keys[i] = _mm_aesimc_si128(keys[i]);
}

__attribute__((target("aes,sse2"))) inline __m128i codecAesDecryptBlock(const __m128i* keys, __m128i block)
{
    block = _mm_xor_si128(block, keys[0]);
    for (int round = 1; round < codecAesRounds; ++round)
        block = _mm_aesdec_si128(block, keys[round]);
    return _mm_aesdeclast_si128(block, keys[codecAesRounds]);
}

// One block at a time, for what is left after the wide steps. Returns the last cipher block, the next chain
// value.
__attribute__((target("aes,sse2"))) inline __m128i codecAesCbcTail(
    const __m128i* keys, __m128i previous, const unsigned char* in, unsigned char* out, int blocks)
{
    for (int i = 0; i < blocks; ++i) {
        const __m128i cipher = codecAesLoad(in + i * CodecAes::blockSize);
        codecAesStore(out + i * CodecAes::blockSize, _mm_xor_si128(codecAesDecryptBlock(keys, cipher), previous));
        previous = cipher;
    }
    return previous;
}

// Every cipher block a step needs is read before any plain one is written, so that in and out may be the same.
__attribute__((target("aes,sse2"))) void codecAesCbcNi(
    const __m128i* keys, __m128i previous, const unsigned char* in, unsigned char* out, int blocks)
{
    int done = 0;
    for (; done + codecAesNiLanes <= blocks; done += codecAesNiLanes) {
        const unsigned char* from = in + done * CodecAes::blockSize;
        __m128i x[codecAesNiLanes];
        for (int j = 0; j < codecAesNiLanes; ++j)
            x[j] = _mm_xor_si128(codecAesLoad(from + j * CodecAes::blockSize), keys[0]);
        for (int round = 1; round < codecAesRounds; ++round)
            for (int j = 0; j < codecAesNiLanes; ++j)
                x[j] = _mm_aesdec_si128(x[j], keys[round]);
        for (int j = 0; j < codecAesNiLanes; ++j)
            x[j] = _mm_aesdeclast_si128(x[j], keys[codecAesRounds]);
        x[0] = _mm_xor_si128(x[0], previous);
        for (int j = 1; j < codecAesNiLanes; ++j)
            x[j] = _mm_xor_si128(x[j], codecAesLoad(from + (j - 1) * CodecAes::blockSize));
        previous = codecAesLoad(from + (codecAesNiLanes - 1) * CodecAes::blockSize);
        unsigned char* to = out + done * CodecAes::blockSize;
        for (int j = 0; j < codecAesNiLanes; ++j)
            codecAesStore(to + j * CodecAes::blockSize, x[j]);
    }
    codecAesCbcTail(keys, previous, in + done * CodecAes::blockSize, out + done * CodecAes::blockSize, blocks - done);
}

__attribute__((target("aes,vaes,avx2"))) inline __m256i codecAesLoadWide(const unsigned char* bytes)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
}

// As codecAesCbcNi, two blocks a register. Each register's predecessors are the cipher blocks 16 bytes before
// it, read before any plain block of the step is written; the first one's lower half is the chain value.
__attribute__((target("aes,vaes,avx2"))) void codecAesCbcVaes(
    const __m128i* keys, __m128i previous, const unsigned char* in, unsigned char* out, int blocks)
{
    __m256i wide[codecAesRoundKeys];
    for (int round = 0; round < codecAesRoundKeys; ++round)
        wide[round] = _mm256_broadcastsi128_si256(keys[round]);
    int done = 0;
    for (; done + codecAesVaesStep <= blocks; done += codecAesVaesStep) {
        const unsigned char* from = in + done * CodecAes::blockSize;
        __m256i x[codecAesVaesRegisters];
        for (int j = 0; j < codecAesVaesRegisters; ++j)
            x[j] = _mm256_xor_si256(codecAesLoadWide(from + j * codecAesVaesRegisterBytes), wide[0]);
        for (int round = 1; round < codecAesRounds; ++round)
            for (int j = 0; j < codecAesVaesRegisters; ++j)
                x[j] = _mm256_aesdec_epi128(x[j], wide[round]);
        for (int j = 0; j < codecAesVaesRegisters; ++j)
            x[j] = _mm256_aesdeclast_epi128(x[j], wide[codecAesRounds]);
        const __m256i first = _mm256_inserti128_si256(_mm256_castsi128_si256(previous), codecAesLoad(from), 1);
        x[0] = _mm256_xor_si256(x[0], first);
        for (int j = 1; j < codecAesVaesRegisters; ++j)
            x[j] = _mm256_xor_si256(x[j], codecAesLoadWide(from + j * codecAesVaesRegisterBytes - CodecAes::blockSize));
        previous = codecAesLoad(from + (codecAesVaesStep - 1) * CodecAes::blockSize);
        unsigned char* to = out + done * CodecAes::blockSize;
        for (int j = 0; j < codecAesVaesRegisters; ++j)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + j * codecAesVaesRegisterBytes), x[j]);
    }
    codecAesCbcNi(keys, previous, in + done * CodecAes::blockSize, out + done * CodecAes::blockSize, blocks - done);
}

__attribute__((target("aes,sse2"))) void codecAesDecrypt(CodecAes::Engine engine, const unsigned char* key,
    const unsigned char* iv, const unsigned char* in, unsigned char* out, int blocks)
{
    __m128i keys[codecAesRoundKeys];
    codecAesDecryptionKeys(key, keys);
    if (engine == CodecAes::Engine::Vaes)
        codecAesCbcVaes(keys, codecAesLoad(iv), in, out, blocks);
    else
        codecAesCbcNi(keys, codecAesLoad(iv), in, out, blocks);
    OPENSSL_cleanse(keys, sizeof keys);
}

// CPUID bits (Intel SDM vol. 2A, CPUID): leaf 1 ECX AES and OSXSAVE; leaf 7 EBX AVX2, ECX VAES; and XCR0 bits
// 1 and 2, the system saving the SSE and AVX registers across task switches.
constexpr unsigned codecAesCpuidAes = 1u << 25;
constexpr unsigned codecAesCpuidOsXsave = 1u << 27;
constexpr unsigned codecAesCpuidAvx2 = 1u << 5;
constexpr unsigned codecAesCpuidVaes = 1u << 9;
constexpr unsigned codecAesXcrSseAvx = 0x6;

unsigned codecAesSavedRegisterState()
{
    unsigned low = 0;
    unsigned high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return low;
}

CodecAes::Engine codecAesDetect()
{
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & codecAesCpuidAes))
        return CodecAes::Engine::None;
    const bool hasAvxState
        = (ecx & codecAesCpuidOsXsave) && (codecAesSavedRegisterState() & codecAesXcrSseAvx) == codecAesXcrSseAvx;
    if (hasAvxState && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & codecAesCpuidAvx2)
        && (ecx & codecAesCpuidVaes))
        return CodecAes::Engine::Vaes;
    return CodecAes::Engine::AesNi;
}
#endif
} // namespace

CodecAes::Engine CodecAes::bestEngine()
{
#if CODEC_AES_X86
    static const Engine engine = codecAesDetect();
    return engine;
#else
    return Engine::None;
#endif
}

bool CodecAes::decryptCbc(const unsigned char* key, const unsigned char* iv, const unsigned char* in,
    unsigned char* out, int length, Engine engine)
{
    const Engine best = bestEngine();
    if (engine == Engine::None || best == Engine::None || (engine == Engine::Vaes && best != Engine::Vaes) || length < 0
        || length % blockSize != 0)
        return false;
#if CODEC_AES_X86
    codecAesDecrypt(engine, key, iv, in, out, length / blockSize);
    return true;
#else
    (void)key;
    (void)iv;
    (void)in;
    (void)out;
    return false;
#endif
}
