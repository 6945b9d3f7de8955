#include "extract/aes_entry.h"

#include <memory>
#include <new>

#include "crypt/password.h"
#include "format/records.h"

namespace vardex {

namespace {

uint16_t StatusOf(AesFieldCheck check) {
    switch (check) {
        case AesFieldCheck::Ok: return VX_OK;
        // Method 99 without the field is no AES entry: a method not known
        // here, as other readers also call it.
        case AesFieldCheck::Missing:
        case AesFieldCheck::Unsupported: return VX_UNSUPPORTED_ENTRY;
        case AesFieldCheck::Damaged: break;
    }
    return VX_BAD_DATA;
}

bool DecryptThrough(void* context, uint8_t* data, size_t length) {
    return static_cast<AesCipher*>(context)->Decrypt(data, length);
}

}  // namespace

uint16_t ReadAesField(int archive, int64_t localPosition, uint16_t localLength, const uint8_t* centralExtra,
                      uint16_t centralLength, AesField* field) {
    AesFieldCheck check = AesFieldCheck::Missing;
    if (localLength > 0) {
        std::unique_ptr<uint8_t[]> local(new (std::nothrow) uint8_t[localLength]);
        if (!local) return VX_OUT_OF_MEMORY;
        if (!ReadExactlyAt(archive, localPosition, local.get(), localLength)) return VX_FILE_ERROR;
        check = FindAesField(local.get(), localLength, field);
    }
    if (check == AesFieldCheck::Missing) check = FindAesField(centralExtra, centralLength, field);
    return StatusOf(check);
}

uint16_t AesPasswordStep(StreamState& s, const char* name, AesEntry& aes) {
    const uint8_t strength = aes.field.strength;
    const uint32_t saltSize = AesSaltSize(strength);
    const uint32_t dataSize = s.in.size;
    if (dataSize < AesOverhead(strength)) return VX_BAD_DATA;
    if (!PasswordAtHand(s.e, name)) return VX_CANNOT_DECRYPT;

    // Salt and verifier are read directly: the source is then started over
    // on the encrypted data alone, so the authentication code behind it
    // never reaches the decoder.
    uint8_t head[16 + kAesVerifierSize];
    const uint32_t headSize = saltSize + kAesVerifierSize;
    if (!ReadExactlyAt(s.archive, s.in.position, head, headSize)) return VX_FILE_ERROR;
    bool systemFailed = false;
    if (!AcceptAesPassword(s.e, name, strength, head, head + saltSize, aes.cipher, &systemFailed))
        return systemFailed ? VX_FILE_ERROR : VX_CANNOT_DECRYPT;

    s.in.position += headSize;
    s.in.Reset(dataSize - AesOverhead(strength));
    s.in.decrypt = DecryptThrough;
    s.in.decryptContext = &aes.cipher;
    return VX_OK;
}

uint16_t CheckAesAuthentication(StreamState& s, AesEntry& aes) {
    // The code covers every byte of the encrypted data, also those behind
    // the end of the decoder's stream.
    s.in.next = s.in.end;
    while (s.in.toRead > 0 && s.in.Refill()) s.in.next = s.in.end;
    if (s.in.failed) return VX_FILE_ERROR;
    uint8_t stored[kAesAuthCodeSize];
    uint8_t made[kAesAuthCodeSize];
    if (!ReadExactlyAt(s.archive, s.in.position, stored, kAesAuthCodeSize)) return VX_FILE_ERROR;
    if (!aes.cipher.AuthCode(made)) return VX_FILE_ERROR;
    // Compared in full whatever differs, so the time taken tells nothing.
    uint8_t difference = 0;
    for (uint32_t i = 0; i < kAesAuthCodeSize; ++i) difference |= static_cast<uint8_t>(stored[i] ^ made[i]);
    return difference == 0 ? VX_OK : VX_CRC_MISMATCH;
}

}  // namespace vardex
