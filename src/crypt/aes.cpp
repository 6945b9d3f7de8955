/*
 * Reads and writes the 0x9901 extra field and runs one entry's WinZip AES. FindAesField walks the
 * extra block's tag-length records to the AES one and checks its layout; PutAesField writes that
 * layout back. AesCipher::Start must come first: it derives the keys and resets the counter
 * stream. Encrypt or Decrypt then pass data through the keystream and the HMAC in the order each
 * direction needs, and AuthCode finishes the HMAC.
 */
#include "crypt/aes.h"

#include <cassert>
#include <cstring>

namespace vardex {

AesFieldCheck FindAesField(const uint8_t* extra, size_t length, AesField* field) {
    if (!extra) return AesFieldCheck::Missing;
    for (size_t p = 0; p + 4 <= length;) {
        const uint16_t tag = Le16(extra + p);
        const size_t size = Le16(extra + p + 2);
        const uint8_t* body = extra + p + 4;
        // A record running past the block is damage only when it is the AES one: with length 10, a
        // record at 4 claiming 8 bytes needs 16, so another tag there gives Missing.
        if (p + 4 + size > length) return tag == kExtraAes ? AesFieldCheck::Damaged : AesFieldCheck::Missing;
        p += 4 + size;
        if (tag != kExtraAes) continue;
        // Body layout: vendor version (2 bytes), "AE", strength (1), real method (2).
        if (size != kAesFieldDataSize || body[2] != 'A' || body[3] != 'E') return AesFieldCheck::Damaged;
        field->vendorVersion = Le16(body);
        field->strength = body[4];
        field->method = Le16(body + 5);
        // The method is not checked here.
        if ((field->vendorVersion != 1 && field->vendorVersion != 2) || !AesStrengthKnown(field->strength))
            return AesFieldCheck::Unsupported;
        return AesFieldCheck::Ok;
    }
    return AesFieldCheck::Missing;
}

void PutAesField(const AesField& field, uint8_t out[kAesFieldSize]) {
    // Little-endian, as read back by FindAesField; the data size fits its low byte.
    const uint8_t bytes[kAesFieldSize] = {static_cast<uint8_t>(kExtraAes),
                                          static_cast<uint8_t>(kExtraAes >> 8),
                                          static_cast<uint8_t>(kAesFieldDataSize),
                                          0,
                                          static_cast<uint8_t>(field.vendorVersion),
                                          static_cast<uint8_t>(field.vendorVersion >> 8),
                                          'A',
                                          'E',
                                          field.strength,
                                          static_cast<uint8_t>(field.method),
                                          static_cast<uint8_t>(field.method >> 8)};
    memcpy(out, bytes, kAesFieldSize);
}

bool AesCipher::Start(uint8_t strength, const char* password, const uint8_t* salt, uint8_t verifier[kAesVerifierSize]) {
    if (!AesStrengthKnown(strength)) return false;
    const uint32_t keySize = AesKeySize(strength);
    // AES key, HMAC key, verifier.
    uint8_t derived[2 * 32 + kAesVerifierSize];
    // Strength 1 gives 16-byte keys and 34 bytes; strength 3 gives 32-byte keys and 66 bytes.
    const uint32_t derivedSize = 2 * keySize + kAesVerifierSize;
    assert(derivedSize <= sizeof derived);
    // The && chain stops at the first failing step, leaving later keys unset.
    const bool ok = platform::DerivePbkdf2Sha1(reinterpret_cast<const uint8_t*>(password), strlen(password), salt,
                                               AesSaltSize(strength), kAesIterations, derived, derivedSize) &&
                    key_.Set(derived, keySize) && mac_.Start(derived + keySize, keySize);
    memcpy(verifier, derived + 2 * keySize, kAesVerifierSize);
    memset(derived, 0, sizeof derived);
    counter_ = 0;
    // A used-up stream makes the first ApplyStream build fresh blocks, starting at counter 1.
    used_ = sizeof stream_;
    return ok;
}

bool AesCipher::ApplyStream(uint8_t* data, size_t length) {
    while (length > 0) {
        if (used_ == sizeof stream_) {
            // The next blocks' counters, little-endian, then encrypted in one call.
            memset(stream_, 0, sizeof stream_);
            for (size_t b = 0; b < kStreamBlocks; ++b) {
                const uint64_t n = ++counter_;
                for (size_t k = 0; k < 8; ++k)
                    stream_[b * platform::kAesBlockSize + k] = static_cast<uint8_t>(n >> (8 * k));
            }
            if (!key_.Encrypt(stream_, stream_, kStreamBlocks)) return false;
            used_ = 0;
        }
        // Bounded by what is left of the batch, so calls of any lengths share one continuous
        // keystream.
        const size_t n = length < sizeof stream_ - used_ ? length : sizeof stream_ - used_;
        const uint8_t* stream = stream_ + used_;
        for (size_t i = 0; i < n; ++i) data[i] ^= stream[i];
        data += n;
        length -= n;
        used_ += n;
    }
    return true;
}

// The HMAC covers the encrypted bytes, so encryption comes before Update here and after it in
// Decrypt.
bool AesCipher::Encrypt(uint8_t* data, size_t length) { return ApplyStream(data, length) && mac_.Update(data, length); }

bool AesCipher::Decrypt(uint8_t* data, size_t length) { return mac_.Update(data, length) && ApplyStream(data, length); }

bool AesCipher::AuthCode(uint8_t code[kAesAuthCodeSize]) {
    uint8_t full[platform::kSha1Size];
    // HMAC-SHA1 gives 20 bytes; only the first kAesAuthCodeSize are kept.
    if (!mac_.Finish(full)) return false;
    memcpy(code, full, kAesAuthCodeSize);
    return true;
}

}  // namespace vardex
