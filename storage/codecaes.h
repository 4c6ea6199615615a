#pragma once
// AES-256-CBC decryption on the processor's AES instructions, for the page reads of encrypted books. CBC
// decryption of a page is parallel, block by block, and at 4 KiB a page the library's call set-up and key
// schedule cost a quarter of the work: here the key schedule is made on the stack and whole groups of blocks go
// through the rounds at once. Encryption is a serial chain that gains nothing from this and stays with the
// library, as does every processor without these instructions.

class CodecAes
{
public:
    enum class Engine { None, AesNi, Vaes };
    static constexpr int keySize = 32;
    static constexpr int blockSize = 16;

    // The fastest engine this processor and system offer; None where the library must do the work.
    static Engine bestEngine();
    static bool isAvailable() { return bestEngine() != Engine::None; }

    // Deciphers `length` bytes (a multiple of the block size) under `key` from `iv` on; in and out may be the
    // same. Returns false, touching nothing, when the engine is not available here or the length is not whole
    // blocks. Tests name the engine to compare each with the library.
    static bool decryptCbc(const unsigned char* key, const unsigned char* iv, const unsigned char* in,
        unsigned char* out, int length, Engine engine = bestEngine());
};
