// The system's cryptography, as WinZip AES needs it: AES block encryption,
// HMAC-SHA1, PBKDF2-HMAC-SHA1 and random bytes.  OpenSSL's libcrypto on
// POSIX (posix_crypto.cpp), CNG on Windows (win_crypto.cpp).  No cipher is
// written here: the counter mode, the key layout and the checks WinZip
// defines are built above (crypt/aes.h) from these pieces.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vardex::platform {

constexpr size_t kAesBlockSize = 16;
constexpr size_t kSha1Size = 20;

// An AES key of 16, 24 or 32 bytes encrypting whole blocks one by one (ECB);
// the caller builds the counter mode it needs on it.
class AesBlockKey {
public:
    AesBlockKey() = default;
    ~AesBlockKey();
    AesBlockKey(const AesBlockKey&) = delete;
    AesBlockKey& operator=(const AesBlockKey&) = delete;

    // False: a length AES does not have, or the system refused.
    bool Set(const uint8_t* key, size_t length);
    // Encrypts `blocks` blocks of kAesBlockSize bytes from `in` to `out`
    // (the same memory, or apart).  False when no key is set or the system failed.
    bool Encrypt(const uint8_t* in, uint8_t* out, size_t blocks);

private:
    void* impl_ = nullptr;
};

// HMAC-SHA1 over data given in pieces.
class HmacSha1 {
public:
    HmacSha1() = default;
    ~HmacSha1();
    HmacSha1(const HmacSha1&) = delete;
    HmacSha1& operator=(const HmacSha1&) = delete;

    bool Start(const uint8_t* key, size_t length);
    bool Update(const uint8_t* data, size_t length);
    // The code of everything given since Start; the object must be started
    // again before further use.
    bool Finish(uint8_t code[kSha1Size]);

private:
    void* impl_ = nullptr;
};

// PBKDF2 with HMAC-SHA1: `outLength` bytes from the password and salt.
bool DerivePbkdf2Sha1(const uint8_t* password, size_t passwordLength, const uint8_t* salt, size_t saltLength,
                      uint32_t iterations, uint8_t* out, size_t outLength);

// `length` bytes from the system's random source (salts).
bool SystemRandomBytes(uint8_t* out, size_t length);

}  // namespace vardex::platform
