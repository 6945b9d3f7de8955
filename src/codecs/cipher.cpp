/*
 * Implements the traditional ZIP password cipher on a caller-held three-key state. InitKeys sets
 * the fixed start values and runs the password through UpdateKeys, CipherByte draws each keystream
 * byte from key2, and both buffer routines feed the plaintext byte back into the keys, so the
 * reader and the writer step their keys alike. CheckHeader and MakeHeader deal with the 12-byte
 * header and leave the state just past it, ready for the entry's data.
 */
#include "codecs/cipher.h"

#include "codecs/crc32.h"

namespace vardex {

void InitKeys(CipherState& s, const char* password) {
    s.key0 = 0x12345678u;
    s.key1 = 0x23456789u;
    s.key2 = 0x34567890u;
    // A null password leaves the three start values, as an empty one does.
    if (!password) return;
    for (const char* p = password; *p; ++p) UpdateKeys(s, static_cast<uint8_t>(*p));
}

void UpdateKeys(CipherState& s, uint8_t c) {
    s.key0 = CrcStep(s.key0, c);
    s.key1 = (s.key1 + (s.key0 & 0xFF)) * 134775813u + 1;
    s.key2 = CrcStep(s.key2, static_cast<uint8_t>(s.key1 >> 24));
}

uint8_t CipherByte(const CipherState& s) {
    // Only the low 16 bits of key2, with bit 1 forced on, make up the keystream byte.
    uint32_t t = (s.key2 | 2) & 0xFFFF;
    return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}

void DecryptBuffer(CipherState& s, uint8_t* buffer, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint8_t p = buffer[i] ^ CipherByte(s);
        buffer[i] = p;
        UpdateKeys(s, p);
    }
}

void EncryptBuffer(CipherState& s, uint8_t* buffer, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint8_t t = CipherByte(s);
        UpdateKeys(s, buffer[i]);
        buffer[i] ^= t;
    }
}

bool CheckHeader(CipherState& s, const char* password, const uint8_t header[kCryptHeaderSize], uint32_t checkCrc,
                 int32_t timeCheck) {
    uint8_t copy[kCryptHeaderSize];
    // The stored header is decrypted in a copy, so the caller's bytes stay as read.
    for (uint32_t i = 0; i < kCryptHeaderSize; ++i) copy[i] = header[i];
    InitKeys(s, password);
    DecryptBuffer(s, copy, kCryptHeaderSize);
    if (copy[kCryptHeaderSize - 1] == static_cast<uint8_t>(checkCrc >> 24)) return true;
    // Streaming writers (data descriptor, bit 3) cannot know the CRC when they
    // write the header and put the high byte of the DOS time there instead.
    return timeCheck >= 0 && copy[kCryptHeaderSize - 1] == static_cast<uint8_t>(timeCheck);
}

void MakeHeader(CipherState& s, const char* password, uint32_t checkCrc, uint32_t seed,
                uint8_t header[kCryptHeaderSize]) {
    CrtRandom random(seed);
    InitKeys(s, password);
    // First pass: ten bytes from the generator, each masked by the keystream of a password-keyed
    // state that evolves on the unmasked byte.
    for (int i = 0; i < 10; ++i) {
        uint8_t r = static_cast<uint8_t>((random.Next() >> 7) & 0xFF);
        uint8_t t = CipherByte(s);
        UpdateKeys(s, r);
        header[i] = r ^ t;
    }
    // The keys start over, and the ten masked bytes and then the two check bytes are encrypted as
    // one 12-byte run, ending with the state the data needs.
    InitKeys(s, password);
    EncryptBuffer(s, header, 10);
    // The header ends with the CRC's two high bytes; a reader checks only the last.
    header[10] = static_cast<uint8_t>(checkCrc >> 16);
    header[11] = static_cast<uint8_t>(checkCrc >> 24);
    EncryptBuffer(s, header + 10, 2);
}

}  // namespace vardex
