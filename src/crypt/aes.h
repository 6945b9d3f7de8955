// WinZip AES (AE-1 and AE-2) over the system's cryptography.
//
// An entry's data is: salt (8, 12 or 16 bytes for 128, 192 or 256-bit keys),
// a 2-byte password verifier, the encrypted data, and a 10-byte
// authentication code.  PBKDF2-HMAC-SHA1 (1,000 iterations) turns password
// and salt into the AES key, the HMAC key and the verifier, in that order.
// The data is AES in counter mode with a 16-byte little-endian counter that
// starts at 1; the authentication code is the first 10 bytes of the
// HMAC-SHA1 of the encrypted data.  AE-1 keeps the entry's CRC-32; AE-2
// stores 0 there and the authentication code alone stands for the data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/records.h"
#include "platform/crypto.h"

namespace vardex {

// Key strengths as the extra field numbers them.
constexpr uint8_t kAes128 = 1;
constexpr uint8_t kAes192 = 2;
constexpr uint8_t kAes256 = 3;
constexpr uint32_t kAesVerifierSize = 2;
constexpr uint32_t kAesAuthCodeSize = 10;
constexpr uint32_t kAesIterations = 1000;
// The whole 0x9901 field: tag, length and data.
constexpr uint32_t kAesFieldSize = 4 + kAesFieldDataSize;

constexpr bool AesStrengthKnown(uint8_t strength) { return strength >= kAes128 && strength <= kAes256; }
constexpr uint32_t AesSaltSize(uint8_t strength) { return 4 + 4u * strength; }
constexpr uint32_t AesKeySize(uint8_t strength) { return 8 + 8u * strength; }
// What encryption adds to an entry's data: salt, verifier, authentication code.
constexpr uint32_t AesOverhead(uint8_t strength) { return AesSaltSize(strength) + kAesVerifierSize + kAesAuthCodeSize; }

// The 0x9901 extra field's contents.
struct AesField {
    uint16_t vendorVersion = 2;  // 1: AE-1 (CRC-32 kept), 2: AE-2 (CRC-32 0)
    uint8_t strength = kAes256;
    uint16_t method = 0;  // the data's real method
};

enum class AesFieldCheck {
    Ok,
    Missing,      // no 0x9901 field
    Damaged,      // a field of the wrong length, without "AE", or running past the block
    Unsupported,  // a vendor version or key strength this reader does not know
};

// Looks for the 0x9901 field in an extra block of `length` bytes.
AesFieldCheck FindAesField(const uint8_t* extra, size_t length, AesField* field);
// The field as written, kAesFieldSize bytes.
void PutAesField(const AesField& field, uint8_t out[kAesFieldSize]);

// One entry's keys and running state; used for one direction only.
class AesCipher {
public:
    // Derives the keys for `strength` from the password and AesSaltSize(strength)
    // bytes of salt, and gives the verifier they make.  False: the system's
    // cryptography failed (or an unknown strength).
    bool Start(uint8_t strength, const char* password, const uint8_t* salt, uint8_t verifier[kAesVerifierSize]);
    // Encrypts in place, then adds the result to the authentication code.
    bool Encrypt(uint8_t* data, size_t length);
    // Adds the data as stored to the authentication code, then decrypts it in place.
    bool Decrypt(uint8_t* data, size_t length);
    // The authentication code of everything encrypted or decrypted so far.
    bool AuthCode(uint8_t code[kAesAuthCodeSize]);

private:
    // The counter stream is made this many blocks at a time.
    static constexpr size_t kStreamBlocks = 256;
    bool ApplyStream(uint8_t* data, size_t length);

    platform::AesBlockKey key_;
    platform::HmacSha1 mac_;
    uint64_t counter_ = 0;  // the last block number used (the first is 1)
    uint8_t stream_[kStreamBlocks * platform::kAesBlockSize] = {};
    size_t used_ = sizeof stream_;  // bytes of stream_ already applied
};

}  // namespace vardex
