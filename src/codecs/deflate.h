// The Deflate compressor, as a codec beside the decoders.
//
// A Compressor holds one DeflateState, the whole working memory of one
// compression (window, hash chains, block buffers and trees, output
// buffer), taken from the caller's allocator.  DeflateData compresses one
// source with it: the bytes come from a DeflateSource (memory, or a read
// callback) and go to a DeflateSink (a write callback, with an optional
// transform that may change them first, as encryption does).  Nothing
// outside the state is read or written, so separate states may run on
// separate threads, and the compressor knows nothing of files or of what
// its caller reports.
#pragma once

#include <cstdint>

#include "codecs/streams.h"

namespace vardex {

namespace deflate {
struct DeflateState;
}
using deflate::DeflateState;

// The compression levels: 1 (fastest) to 4 (smallest).
constexpr uint8_t kMinDeflateLevel = 1;
constexpr uint8_t kMaxDeflateLevel = 4;

// The level a descriptor word selects: 1..4 as it is, anything else 1.
inline uint8_t DeflateLevelOf(uint32_t word) {
    return word >= kMinDeflateLevel && word <= kMaxDeflateLevel ? static_cast<uint8_t>(word) : kMinDeflateLevel;
}

// Why a compression ended; once it is not Ok nothing more was read or
// written.
enum class DeflateResult : uint8_t {
    Ok,
    ReadFailed,   // the source's read failed
    WriteFailed,  // the sink did not take every byte
    Cancelled,    // the progress callback answered false
};

// The bytes to compress.
struct DeflateSource {
    // Reads up to `count` bytes into `buffer`: the bytes read, 0 at the end,
    // negative on failure.
    using ReadFn = int32_t (*)(void* context, uint8_t* buffer, uint32_t count);
    // Told the share of the source read (percent, by PercentRule::Halved of
    // `size`) after every read, the last one included; false cancels.
    using ProgressFn = bool (*)(void* context, int32_t percent);

    ReadFn read = nullptr;  // the bytes through a callback,
    void* readContext = nullptr;
    const uint8_t* memory = nullptr;  // or, without one, the `size` bytes here
    uint64_t size = 0;                // the source's length (the progress total)
    ProgressFn progress = nullptr;
    void* progressContext = nullptr;
};

// Where the compressed bytes go, in stream order.
struct DeflateSink {
    // Writes n bytes; true when all of them were stored.
    using WriteFn = bool (*)(void* context, const uint8_t* data, uint32_t n);
    // Changes n bytes in place just before they are written (encryption).
    // It runs over every byte of the stream exactly once, in order, on a
    // copy the compressor owns: its window keeps the plain bytes.
    using TransformFn = void (*)(void* context, uint8_t* data, uint32_t n);

    WriteFn write = nullptr;
    void* writeContext = nullptr;
    TransformFn transform = nullptr;  // none: the bytes are written as made
    void* transformContext = nullptr;
};

struct DeflateIo {
    DeflateSource source;
    DeflateSink sink;
    uint8_t level = kMinDeflateLevel;  // 1..4 (anything else is taken as 1)
    uint8_t* outputBuffer = nullptr;   // 8,192 bytes; null: the state's own
};

struct DeflateOutcome {
    uint32_t crc = 0;             // CRC-32 of the source (already complemented)
    uint64_t compressedSize = 0;  // bytes written (0 unless the result is Ok)
    uint8_t textFlag = 0;         // the compressor's text-or-binary guess
    uint16_t flagWord = 0;        // general-purpose bits 1-2 (always 0)
};

// Null when the memory cannot be had.  The state is released through the
// same memory.
DeflateState* NewDeflateState(const DecodeMemory& memory);
void FreeDeflateState(DeflateState* state, const DecodeMemory& memory);

// Owns one compressor's state.
class Compressor {
public:
    explicit Compressor(const DecodeMemory& memory = {}) : memory_(memory), state_(NewDeflateState(memory)) {}
    ~Compressor() { FreeDeflateState(state_, memory_); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
    bool held() const { return state_ != nullptr; }
    DeflateState& state() const { return *state_; }

private:
    DecodeMemory memory_;
    DeflateState* state_;
};

// Compresses the whole source at io.level.
DeflateResult DeflateData(DeflateState& state, const DeflateIo& io, DeflateOutcome* outcome);

}  // namespace vardex
