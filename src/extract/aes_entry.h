// The WinZip AES side of extracting one entry: its 0x9901 field, the
// password step over the salt and verifier, and the authentication code
// checked once the data has been decoded.  Between the two the entry's
// source decrypts every block it reads and adds it to the code.
#pragma once

#include <cstdint>

#include "crypt/aes.h"
#include "extract/entry_streams.h"

namespace vardex {

struct AesEntry {
    AesField field;
    AesCipher cipher;
};

// Finds the entry's 0x9901 field in its local extra block (`localLength`
// bytes at `localPosition` of `archive`), else in its central one when that
// was kept.  Status: 0; 9964 when it is damaged; 19960 when there is none
// (method 99 alone is a method not known here) or for a vendor version or
// key strength not known here; 5 when the archive cannot be read.
uint16_t ReadAesField(int archive, int64_t localPosition, uint16_t localLength, const uint8_t* centralExtra,
                      uint16_t centralLength, AesField* field);

// The password step of an AES entry, the source at the entry's first byte:
// reads salt and verifier, finds the password that makes that verifier
// (asking the host as PasswordStep does) and points the source at the
// encrypted data alone, decrypting.  Status: 0; 9961 when no password was
// accepted; 9964 when the entry is too short to hold salt, verifier and
// code; 5 when the archive cannot be read or the system's cryptography fails.
uint16_t AesPasswordStep(StreamState& s, const char* name, AesEntry& aes);

// After the decoder: runs the rest of the encrypted data (what the decoder
// did not need) through the code and compares it with the stored one.
// Status: 0 authentic; 9962 when the codes differ (damaged or altered data);
// 5 when the archive cannot be read.
uint16_t CheckAesAuthentication(StreamState& s, AesEntry& aes);

}  // namespace vardex
