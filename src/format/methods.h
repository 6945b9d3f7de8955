// The compression methods of the ZIP format by number, with the names the
// messages and listings use.  Which of them this build decodes is the
// codecs' answer (MethodDecoded); which of those a caller is given is the
// engine's (the classic contract stops at Deflate).
#pragma once

#include <cstdint>

namespace vardex {

constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint16_t kMethodDeflate64 = 9;
constexpr uint16_t kMethodBzip2 = 12;
constexpr uint16_t kMethodLzma = 14;
constexpr uint16_t kMethodZstd = 93;
constexpr uint16_t kMethodXz = 95;
constexpr uint16_t kMethodPpmd = 98;

// The general-purpose flag of an LZMA entry whose stream ends with an end mark.
constexpr uint16_t kFlagLzmaEndMark = 0x0002;

// The highest "version needed to extract" of the classic contract (2.0), and
// of the format as this library reads it (6.3: the newer methods).
constexpr uint8_t kClassicVersionNeeded = 20;
constexpr uint8_t kModernVersionNeeded = 63;
// What an entry written with bzip2 needs (4.6); LZMA, XZ and Zstandard need 6.3.
constexpr uint8_t kBzip2VersionNeeded = 46;

struct MethodInfo {
    uint16_t number;
    const char* name;
};

// Every method the format has named, in number order.
constexpr MethodInfo kMethods[] = {
    {0, "Stored"},
    {1, "Shrunk"},
    {2, "Reduced1"},
    {3, "Reduced2"},
    {4, "Reduced3"},
    {5, "Reduced4"},
    {6, "Imploded"},
    {7, "Tokenized"},
    {8, "Deflated"},
    {9, "Deflate64"},
    {10, "PKWARE DCL Implode"},
    {12, "bzip2"},
    {14, "LZMA"},
    {16, "IBM z/OS CMPSC"},
    {18, "IBM TERSE"},
    {19, "IBM LZ77 z"},
    {20, "Zstandard (old number)"},
    {93, "Zstandard"},
    {94, "MP3"},
    {95, "XZ"},
    {96, "JPEG"},
    {97, "WavPack"},
    {98, "PPMd"},
    {99, "AES"},
};

// The method's name, or null for a number the format does not name.
constexpr const char* MethodName(uint16_t method) {
    for (const MethodInfo& m : kMethods)
        if (m.number == method) return m.name;
    return nullptr;
}

}  // namespace vardex
