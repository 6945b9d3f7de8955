// Writing entries with the library-backed methods: bzip2 (12) through
// libbz2, LZMA (14) and XZ (95) through liblzma, Zstandard (93) through
// libzstd.  The encoder reads the source through a callback, keeps its
// CRC-32, and writes the compressed bytes (encrypted with the traditional
// cipher when asked) through another; it knows nothing of archives.
//
// Built where the decoders are (LibraryDecodersBuilt); elsewhere every call
// answers kEncodeUnknownMethod.
#pragma once

#include <cstdint>

#include "codecs/cipher.h"
#include "codecs/streams.h"

namespace vardex {

constexpr int kEncodeOk = 0;
constexpr int kEncodeReadFailed = 1;   // the source could not be read
constexpr int kEncodeWriteFailed = 2;  // the write stored fewer bytes than asked
constexpr int kEncodeNoMemory = kDecodeNoMemory;
constexpr int kEncodeCancelled = 4;  // the progress callback answered false
constexpr int kEncodeUnknownMethod = -1;

struct EncodeIo {
    // Reads up to `count` bytes: the bytes read, 0 at the end, negative on failure.
    int32_t (*read)(void* context, uint8_t* buffer, uint32_t count) = nullptr;
    void* readContext = nullptr;
    // Writes n bytes; true when all of them were stored.
    bool (*write)(void* context, const uint8_t* data, uint32_t n) = nullptr;
    void* writeContext = nullptr;
    // When set, told the share of `sourceSize` read after every read; false cancels.
    bool (*progress)(void* context, int32_t percent) = nullptr;
    void* progressContext = nullptr;
    uint64_t sourceSize = 0;
    CipherState* cipher = nullptr;  // non-null: every byte written is encrypted with it
    DecodeMemory memory;            // where the encoder's working memory comes from
};

struct EncodeOutcome {
    uint32_t crc = 0;      // CRC-32 of what was read (complemented)
    uint64_t read = 0;     // bytes read from the source
    uint64_t written = 0;  // bytes written
    uint16_t flags = 0;    // general-purpose bits the entry must carry (LZMA's end mark)
};

// Whether `method` is written here in this build.
bool MethodEncoded(uint16_t method);

// Compresses the whole source with `method`.  Result: kEncodeOk or one of
// the failures above (the outcome then counts what was done).
int EncodeWithLibrary(uint16_t method, EncodeIo& io, EncodeOutcome* outcome);

}  // namespace vardex
