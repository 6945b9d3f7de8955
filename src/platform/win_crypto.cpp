// The system's cryptography on Windows: CNG (bcrypt.dll) for AES, HMAC,
// PBKDF2 and random bytes.
#include <windows.h>
// (windows.h first: bcrypt.h needs its types.)
#include <bcrypt.h>

#include "platform/crypto.h"

namespace vardex::platform {

namespace {

// NTSTATUS success and informational codes are non-negative; warnings and errors have the high bit
// set and so are negative.
bool Succeeded(NTSTATUS status) { return status >= 0; }

// An algorithm provider with the one object made from it (a key or a hash).
struct CngObject {
    // Owns the provider and the one key or hash made from it; the destructor destroys that object
    // before closing the provider it came from.
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    void* handle = nullptr;  // BCRYPT_KEY_HANDLE or BCRYPT_HASH_HANDLE
    // Chooses which destroy call the handle needs, since the handle is stored untyped.
    bool isKey = false;
    ~CngObject() {
        if (handle && isKey) BCryptDestroyKey(handle);
        if (handle && !isKey) BCryptDestroyHash(handle);
        if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

CngObject* ObjectOf(void* impl) { return static_cast<CngObject*>(impl); }

// The ECB chaining mode's name as BCryptSetProperty wants it (writable).
wchar_t kEcbMode[] = BCRYPT_CHAIN_MODE_ECB;

}  // namespace

// Deleting a null impl_ does nothing, so a key that was never set is released without harm.
AesBlockKey::~AesBlockKey() { delete ObjectOf(impl_); }

// Only 16-, 24- and 32-byte keys are taken; any other length returns false and keeps the previous
// key. Once past that check the old object is gone, so a later failure leaves a handle-less object
// and Encrypt then returns false.
bool AesBlockKey::Set(const uint8_t* key, size_t length) {
    if (length != 16 && length != 24 && length != 32) return false;
    delete ObjectOf(impl_);
    auto* object = new CngObject;
    impl_ = object;
    object->isKey = true;
    if (!Succeeded(BCryptOpenAlgorithmProvider(&object->algorithm, BCRYPT_AES_ALGORITHM, nullptr, 0))) return false;
    // ECB encrypts each 16-byte block on its own; any chaining is up to the caller.
    if (!Succeeded(BCryptSetProperty(object->algorithm, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(kEcbMode),
                                     sizeof kEcbMode, 0)))
        return false;
    BCRYPT_KEY_HANDLE handle = nullptr;
    if (!Succeeded(BCryptGenerateSymmetricKey(object->algorithm, &handle, nullptr, 0, const_cast<PUCHAR>(key),
                                              static_cast<ULONG>(length), 0)))
        return false;
    object->handle = handle;
    return true;
}

bool AesBlockKey::Encrypt(const uint8_t* in, uint8_t* out, size_t blocks) {
    CngObject* object = ObjectOf(impl_);
    if (!object || !object->handle) return false;
    // 2^20 blocks of 16 bytes is 16 MiB per call, keeping the byte count well inside a ULONG.
    constexpr size_t kMostBlocks = 1u << 20;  // what one call takes, within a ULONG
    while (blocks > 0) {
        const size_t n = blocks < kMostBlocks ? blocks : kMostBlocks;
        const ULONG bytes = static_cast<ULONG>(n * kAesBlockSize);
        ULONG written = 0;
        // No padding flag is passed, so whole blocks go in and the same byte count must come out,
        // or the call counts as failed.
        if (!Succeeded(BCryptEncrypt(object->handle, const_cast<PUCHAR>(in), bytes, nullptr, nullptr, 0, out, bytes,
                                     &written, 0)) ||
            written != bytes)
            return false;
        in += bytes;
        out += bytes;
        blocks -= n;
    }
    return true;
}

HmacSha1::~HmacSha1() { delete ObjectOf(impl_); }

// Any call discards the earlier key and hash state, so Start also restarts a running code; the
// HMAC flag makes the SHA-1 provider keyed.
bool HmacSha1::Start(const uint8_t* key, size_t length) {
    delete ObjectOf(impl_);
    auto* object = new CngObject;
    impl_ = object;
    if (!Succeeded(BCryptOpenAlgorithmProvider(&object->algorithm, BCRYPT_SHA1_ALGORITHM, nullptr,
                                               BCRYPT_ALG_HANDLE_HMAC_FLAG)))
        return false;
    BCRYPT_HASH_HANDLE handle = nullptr;
    if (!Succeeded(BCryptCreateHash(object->algorithm, &handle, nullptr, 0, const_cast<PUCHAR>(key),
                                    static_cast<ULONG>(length), 0)))
        return false;
    object->handle = handle;
    return true;
}

bool HmacSha1::Update(const uint8_t* data, size_t length) {
    CngObject* object = ObjectOf(impl_);
    if (!object || !object->handle) return false;
    while (length > 0) {
        // Data is fed in pieces of at most 0x40000000 bytes (1 GiB) so each length fits in a
        // ULONG.
        const ULONG n = length < 0x40000000u ? static_cast<ULONG>(length) : 0x40000000u;
        if (!Succeeded(BCryptHashData(object->handle, const_cast<PUCHAR>(data), n, 0))) return false;
        data += n;
        length -= n;
    }
    return true;
}

bool HmacSha1::Finish(uint8_t code[kSha1Size]) {
    CngObject* object = ObjectOf(impl_);
    // Returns false when Start never succeeded; otherwise writes the 20-byte code.
    return object && object->handle && Succeeded(BCryptFinishHash(object->handle, code, kSha1Size, 0));
}

bool DerivePbkdf2Sha1(const uint8_t* password, size_t passwordLength, const uint8_t* salt, size_t saltLength,
                      uint32_t iterations, uint8_t* out, size_t outLength) {
    // A provider-only object: its destructor closes just the provider, on every return path.
    CngObject object;
    if (!Succeeded(BCryptOpenAlgorithmProvider(&object.algorithm, BCRYPT_SHA1_ALGORITHM, nullptr,
                                               BCRYPT_ALG_HANDLE_HMAC_FLAG)))
        return false;
    // An empty password still needs a pointer.
    uint8_t none = 0;
    PUCHAR secret = passwordLength ? const_cast<PUCHAR>(password) : &none;
    return Succeeded(BCryptDeriveKeyPBKDF2(object.algorithm, secret, static_cast<ULONG>(passwordLength),
                                           const_cast<PUCHAR>(salt), static_cast<ULONG>(saltLength), iterations, out,
                                           static_cast<ULONG>(outLength), 0));
}

bool SystemRandomBytes(uint8_t* out, size_t length) {
    // A null algorithm with the system-preferred flag draws from the system generator without
    // opening a provider.
    return Succeeded(BCryptGenRandom(nullptr, out, static_cast<ULONG>(length), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace vardex::platform
