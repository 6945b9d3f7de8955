// The system's cryptography on POSIX: OpenSSL's libcrypto for AES, HMAC and
// PBKDF2, getentropy for random bytes.
//
// The self-extractor's head is built with VARDEX_WITHOUT_CRYPTO: it meets
// WinZip AES only as an unsupported entry (it never opts into what ZIP
// became), so it need not depend on libcrypto, and every call here refuses.
#ifdef VARDEX_WITHOUT_CRYPTO
#include "platform/crypto.h"

namespace vardex::platform {

// In this build every function here returns false, so a caller that checks results refuses AES,
// HMAC, PBKDF2 and random bytes instead of going on without them.
AesBlockKey::~AesBlockKey() = default;
bool AesBlockKey::Set(const uint8_t*, size_t) { return false; }
bool AesBlockKey::Encrypt(const uint8_t*, uint8_t*, size_t) { return false; }
HmacSha1::~HmacSha1() = default;
bool HmacSha1::Start(const uint8_t*, size_t) { return false; }
bool HmacSha1::Update(const uint8_t*, size_t) { return false; }
bool HmacSha1::Finish(uint8_t*) { return false; }
bool DerivePbkdf2Sha1(const uint8_t*, size_t, const uint8_t*, size_t, uint32_t, uint8_t*, size_t) { return false; }
bool SystemRandomBytes(uint8_t*, size_t) { return false; }

}  // namespace vardex::platform
#else
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <unistd.h>

#include <climits>

#include "platform/crypto.h"

namespace vardex::platform {

namespace {

// impl_ is kept as an untyped pointer, and these casts turn it back into the OpenSSL context it
// holds.
EVP_CIPHER_CTX* CipherOf(void* impl) { return static_cast<EVP_CIPHER_CTX*>(impl); }
EVP_MAC_CTX* MacOf(void* impl) { return static_cast<EVP_MAC_CTX*>(impl); }

}  // namespace

AesBlockKey::~AesBlockKey() { EVP_CIPHER_CTX_free(CipherOf(impl_)); }

bool AesBlockKey::Set(const uint8_t* key, size_t length) {
    // The key length selects the cipher: 16 bytes gives AES-128, 24 gives AES-192 and 32 gives
    // AES-256. Any other length returns false before a context is created.
    const EVP_CIPHER* type = length == 16   ? EVP_aes_128_ecb()
                             : length == 24 ? EVP_aes_192_ecb()
                             : length == 32 ? EVP_aes_256_ecb()
                                            : nullptr;
    if (!type) return false;
    // The context is made on the first Set, reused by later calls and freed by the destructor. ECB
    // with padding off turns it into a raw block cipher: each input block maps to one output
    // block.
    if (!impl_) impl_ = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* ctx = CipherOf(impl_);
    return ctx && EVP_EncryptInit_ex(ctx, type, nullptr, key, nullptr) == 1 && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
}

bool AesBlockKey::Encrypt(const uint8_t* in, uint8_t* out, size_t blocks) {
    EVP_CIPHER_CTX* ctx = CipherOf(impl_);
    if (!ctx) return false;
    while (blocks > 0) {
        // EVP counts in int.
        const size_t n = blocks < INT_MAX / kAesBlockSize ? blocks : INT_MAX / kAesBlockSize;
        int written = 0;
        // With padding off, each pass must return exactly as many bytes as it was given. Any
        // shortfall counts as failure, and earlier passes may already have written output.
        if (EVP_EncryptUpdate(ctx, out, &written, in, static_cast<int>(n * kAesBlockSize)) != 1 ||
            written != static_cast<int>(n * kAesBlockSize))
            return false;
        in += n * kAesBlockSize;
        out += n * kAesBlockSize;
        blocks -= n;
    }
    return true;
}

HmacSha1::~HmacSha1() { EVP_MAC_CTX_free(MacOf(impl_)); }

bool HmacSha1::Start(const uint8_t* key, size_t length) {
    if (!impl_) {
        // The HMAC algorithm is fetched only when no context exists yet. Later Start calls re-key
        // the same context.
        EVP_MAC* mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
        if (!mac) return false;
        impl_ = EVP_MAC_CTX_new(mac);
        EVP_MAC_free(mac);  // the context holds its own reference
        if (!impl_) return false;
    }
    // The parameter constructor takes a non-const pointer, so the digest name is kept in a
    // writable array. A size of 0 lets OpenSSL measure the string.
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    return EVP_MAC_init(MacOf(impl_), key, length, params) == 1;
}

bool HmacSha1::Update(const uint8_t* data, size_t length) {
    // Update fails, and so does Finish, if Start never created a context.
    return impl_ && EVP_MAC_update(MacOf(impl_), data, length) == 1;
}

bool HmacSha1::Finish(uint8_t code[kSha1Size]) {
    size_t length = 0;
    // The code counts as valid only when OpenSSL wrote exactly kSha1Size bytes.
    return impl_ && EVP_MAC_final(MacOf(impl_), code, &length, kSha1Size) == 1 && length == kSha1Size;
}

bool DerivePbkdf2Sha1(const uint8_t* password, size_t passwordLength, const uint8_t* salt, size_t saltLength,
                      uint32_t iterations, uint8_t* out, size_t outLength) {
    // OpenSSL takes these counts as int, so any value above INT_MAX is refused rather than
    // truncated.
    if (passwordLength > INT_MAX || saltLength > INT_MAX || outLength > INT_MAX || iterations > INT_MAX) return false;
    return PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password), static_cast<int>(passwordLength), salt,
                             static_cast<int>(saltLength), static_cast<int>(iterations), EVP_sha1(),
                             static_cast<int>(outLength), out) == 1;
}

bool SystemRandomBytes(uint8_t* out, size_t length) {
    // getentropy gives at most 256 bytes a call.
    while (length > 0) {
        // For example, a 600-byte request is filled as 256, then 256, then 88.
        const size_t n = length < 256 ? length : 256;
        // On failure, false is returned and the bytes from earlier calls stay in the buffer.
        if (getentropy(out, n) != 0) return false;
        out += n;
        length -= n;
    }
    return true;
}

}  // namespace vardex::platform
#endif
