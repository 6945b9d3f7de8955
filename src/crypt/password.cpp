#include "crypt/password.h"

#include <cstring>

#include "api/engine.h"
#include "codecs/cipher.h"

namespace vardex {

namespace {

// Asks the host for a password; false when it answers 0.
bool AskHost(EngineState& e, const char* name) {
    const int32_t answer = CallHost(e, e.host.password, e.host.context, static_cast<char*>(e.password), name);
    // The host writes into a fixed buffer; never trust it to end the text.
    e.password[kTextField - 1] = '\0';
    return answer != 0;
}

}  // namespace

bool PasswordAtHand(EngineState& e, const char* name) {
    if (!e.host.password) return false;
    return e.password[0] != '\0' || AskHost(e, name);
}

namespace {

// Tries the password at hand with `matches`, asking the host again after
// each wrong one, until one matches (true) or the host gives up (false).
template <class Matches>
bool AskUntilAccepted(EngineState& e, const char* name, Matches matches) {
    // The empty password is a password too: it is tried once, then an
    // empty answer only asks again.
    bool emptyTried = false;
    for (;;) {
        const bool empty = e.password[0] == '\0';
        if ((!empty || !emptyTried) && matches(e.password)) return true;
        if (empty) emptyTried = true;
        if (!AskHost(e, name)) return false;
    }
}

}  // namespace

bool AcceptPassword(EngineState& e, const char* name, const uint8_t header[kCryptHeaderSize],
                    const CentralFields& entry, CipherState& cipher) {
    // The header's last byte carries the high byte of the CRC-32.  Writers
    // that stream an entry (flag bit 3, data descriptor) do not know the CRC
    // yet and put the high byte of the DOS time there instead.
    const int32_t timeCheck = (entry.flags & kFlagDataDescriptor) ? (entry.time >> 8) : -1;
    return AskUntilAccepted(
        e, name, [&](const char* password) { return CheckHeader(cipher, password, header, entry.crc32, timeCheck); });
}

bool AcceptAesPassword(EngineState& e, const char* name, uint8_t strength, const uint8_t* salt,
                       const uint8_t verifier[kAesVerifierSize], AesCipher& cipher, bool* systemFailed) {
    *systemFailed = false;
    const auto matches = [&](const char* password) {
        uint8_t made[kAesVerifierSize];
        if (!cipher.Start(strength, password, salt, made)) {
            // Asking again would not help: the keys cannot be made at all.
            *systemFailed = true;
            return true;
        }
        return memcmp(made, verifier, kAesVerifierSize) == 0;
    };
    return AskUntilAccepted(e, name, matches) && !*systemFailed;
}

}  // namespace vardex
