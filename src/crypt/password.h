// The password step of extraction: checks an encrypted entry's 12-byte
// header against the password, asking the host through SetCryptKeyProc as
// often as it keeps answering.
#pragma once

#include <cstdint>

#include "codecs/cipher.h"
#include "crypt/aes.h"
#include "format/records.h"

namespace vardex {

struct EngineState;

// Before the header is read: true when there is a password to try, asking
// the host for one when none is set.  False: no SetCryptKeyProc, or the host
// answered 0.  `name` is the entry's name from its local header ('\'
// separators).
bool PasswordAtHand(EngineState& e, const char* name);

// Checks `header` (as stored) against the password for `entry`, asking the
// host again after each wrong one.  True: accepted, `cipher` is ready to
// decrypt the entry's data.  False: the host answered 0.
bool AcceptPassword(EngineState& e, const char* name, const uint8_t header[kCryptHeaderSize],
                    const CentralFields& entry, CipherState& cipher);

// The same for a WinZip AES entry: derives the keys of `strength` from the
// password and the entry's salt until the verifier they make is the one
// stored, asking the host again after each wrong password.  True: accepted,
// `cipher` is ready to decrypt the entry's data.  False: the host answered 0,
// or (*systemFailed) the system's cryptography failed.
bool AcceptAesPassword(EngineState& e, const char* name, uint8_t strength, const uint8_t* salt,
                       const uint8_t verifier[kAesVerifierSize], AesCipher& cipher, bool* systemFailed);

}  // namespace vardex
