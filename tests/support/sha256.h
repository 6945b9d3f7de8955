// Pins outputs in tests by their SHA-256: the codecs' own, which the
// standard's known answers check (crc32_test).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/sha256.h"

namespace vxtest {

struct Sha256 {
    // The lower-case hex digest of `data`.
    static std::string Of(const std::vector<uint8_t>& data) {
        vardex::Sha256State s;
        vardex::Sha256Init(s);
        vardex::Sha256Update(s, data.data(), data.size());
        uint8_t digest[vardex::kSha256Size];
        vardex::Sha256Final(s, digest);
        static const char kHex[] = "0123456789abcdef";
        std::string hex;
        for (const uint8_t b : digest) {
            hex += kHex[b >> 4];
            hex += kHex[b & 15];
        }
        return hex;
    }
};

}  // namespace vxtest
