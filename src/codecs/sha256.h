// SHA-256 (FIPS 180-4), for the self-extractor's seal.  The caller owns the
// state: Sha256Init, any number of Sha256Update calls, then Sha256Final.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vardex {

constexpr size_t kSha256Size = 32;

struct Sha256State {
    uint32_t h[8];
    uint64_t length;  // bytes taken so far
    uint8_t block[64];
    uint32_t used;  // bytes waiting in block
};

void Sha256Init(Sha256State& s);
void Sha256Update(Sha256State& s, const void* data, size_t length);
// Writes the digest; the state must be initialised again before reuse.
void Sha256Final(Sha256State& s, uint8_t digest[kSha256Size]);

}  // namespace vardex
