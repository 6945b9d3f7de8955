// The seam between whoever holds an entry's data and the decoders: a source
// that hands out the compressed bytes (from memory, or read through a
// callback in large blocks, never past the compressed size, decrypted once a
// password is accepted) and a sink that takes the decoded bytes (never past
// the declared size), keeps the CRC-32, writes them through a callback,
// counts them and reports progress through another, which may cancel.
//
// Neither knows what is above it: a failure is kept in the stream itself and
// its owner turns it into whatever status it reports.  Once the sink has
// stopped (a failed write, a cancel, bytes past the declared size) every
// decoder stops at its next window flush.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include "codecs/cipher.h"

namespace vardex {

// Results every decoder shares beside its own: its working memory or a
// table could not be had; the sink stopped it (see SinkStop).
constexpr int kDecodeNoMemory = 3;
constexpr int kDecodeStopped = 5;

// Where the decoders take their working memory (windows, tables, code
// state), as zlib's zalloc and zfree: malloc and free unless the caller
// brings its own pair.
struct DecodeMemory {
    void* (*allocate)(void* context, size_t size) = nullptr;  // null: malloc
    void (*release)(void* context, void* block) = nullptr;    // null: free
    void* context = nullptr;

    void* Allocate(size_t size) const { return allocate ? allocate(context, size) : std::malloc(size); }
    void Release(void* block) const {
        if (release)
            release(context, block);
        else
            std::free(block);
    }
};

// One object of a decoder's working state in that memory, released with the
// holder; empty when the memory could not be had.
template <typename T>
class WorkingState {
public:
    template <typename... Args>
    explicit WorkingState(const DecodeMemory& memory, Args&&... args) : memory_(memory) {
        if (void* block = memory.Allocate(sizeof(T))) state_ = new (block) T(std::forward<Args>(args)...);
    }
    ~WorkingState() {
        if (!state_) return;
        state_->~T();
        memory_.Release(state_);
    }
    WorkingState(const WorkingState&) = delete;
    WorkingState& operator=(const WorkingState&) = delete;
    explicit operator bool() const { return state_ != nullptr; }
    T& operator*() const { return *state_; }
    T* operator->() const { return state_; }

private:
    const DecodeMemory& memory_;
    T* state_ = nullptr;
};

// A block of the caller's memory, given back however the decoder ends.
struct MemoryBlock {
    const DecodeMemory& memory;
    uint8_t* data;
    MemoryBlock(const DecodeMemory& m, size_t size) : memory(m), data(static_cast<uint8_t*>(m.Allocate(size))) {}
    ~MemoryBlock() {
        if (data) memory.Release(data);
    }
    MemoryBlock(const MemoryBlock&) = delete;
    MemoryBlock& operator=(const MemoryBlock&) = delete;
};

// The source refills this many bytes at a time.
constexpr uint32_t kSourceBufferSize = 65536;
constexpr uint32_t kInflateWindowSize = 32768;

// An entry's compressed bytes.
struct DecodeSource {
    // Reads up to `count` bytes at `position` into `buffer`: the bytes read,
    // 0 at the end of the file, negative on failure.
    using ReadFn = int32_t (*)(void* context, uint8_t* buffer, uint32_t count, int64_t position);

    ReadFn read = nullptr;            // the data through a callback,
    void* readContext = nullptr;
    int64_t position = 0;             // where the next block is read (its own position, so that
                                      // a callback moving a file's offset changes nothing)
    const uint8_t* memory = nullptr;  // or, when set, the data itself
    uint8_t* buffer = nullptr;        // `capacity` bytes
    uint32_t capacity = kSourceBufferSize;  // the most one refill reads
    const uint8_t* next = nullptr;    // the bytes in hand: [next, end)
    const uint8_t* end = nullptr;
    uint64_t size = 0;                // the entry's compressed size (encryption header included)
    uint64_t toRead = 0;              // bytes not yet read
    CipherState* cipher = nullptr;    // decrypts every byte read from here on
    // Or a decryption of the caller's (WinZip AES), given every block read
    // from here on; false fails the read.  Set before the first refill.
    bool (*decrypt)(void* context, uint8_t* data, size_t length) = nullptr;
    void* decryptContext = nullptr;
    bool ended = false;               // a read found nothing left, or failed
    bool failed = false;              // a read failed, or the data ended before `size` bytes

    // Starts over for an entry of `compressedSize` bytes (buffer, reader,
    // memory and position are kept).
    void Reset(uint64_t compressedSize);
    // The next byte, -1 at the end of the data.
    int Byte() {
        if (next == end && !Refill()) return -1;
        return *next++;
    }
    // Reads the next block into the buffer.  False at the end of the data or
    // when the read fails (then `failed` is set too); either way `ended` is set.
    bool Refill();
    // The bytes in hand and not yet used, read directly by a decoder, which
    // then moves `next` past the bytes it took.
    size_t InHand() const { return static_cast<size_t>(end - next); }
    // Bytes of the data not yet handed out.
    uint64_t Left() const { return toRead + InHand(); }
    // From here on the data is decrypted with `c` (an accepted password):
    // the bytes in hand now, and every block read later.
    void StartDecrypting(CipherState& c);
};

// Why a sink took no more.
enum class SinkStop : uint8_t {
    None,
    PastDeclaredSize,  // the data decodes to more than the entry declares: damaged data or a bomb
    WriteFailed,       // the write stored fewer bytes than asked (a full disk, an I/O error)
    Cancelled,         // the progress callback answered false
};

// Where decoded bytes go.
struct DecodeSink {
    // Writes n bytes; true when all of them were stored.
    using WriteFn = bool (*)(void* context, const uint8_t* data, uint32_t n);
    // Told after each block reached the sink: the share of the declared size
    // written so far in percent (computed wide, so large entries never
    // overflow; with a declared size of 0 the block's length).  False cancels.
    using ProgressFn = bool (*)(void* context, int32_t percent);

    WriteFn write = nullptr;  // none: keep the CRC and write nothing (a check)
    void* writeContext = nullptr;
    ProgressFn progress = nullptr;
    void* progressContext = nullptr;
    uint64_t declared = 0;       // the entry's uncompressed size
    uint64_t sunk = 0;           // bytes that reached the sink
    uint64_t written = 0;        // bytes counted for the progress percentage
    uint32_t crc = 0xFFFFFFFFu;  // the CRC-32 register
    SinkStop stop = SinkStop::None;

    bool Stopped() const { return stop != SinkStop::None; }
    // Adds n bytes to the CRC and writes them, refusing anything beyond the
    // declared size (nothing of the block written).  Counts nothing and
    // reports nothing.  False once the sink has stopped.
    bool Put(const uint8_t* data, uint32_t n);
    // Put, then counts the bytes and reports progress.  False once the sink
    // has stopped: the caller stops at once.
    bool Write(const uint8_t* data, uint32_t n);
    // Starts over for an entry of `declaredSize` bytes (callbacks kept).
    void Reset(uint64_t declaredSize);
};

// A fixed block of memory as a sink's target (tests, fuzzers, extraction
// into memory): a write that would not fit stores nothing and fails.
struct MemoryTarget {
    uint8_t* data = nullptr;
    size_t capacity = 0;
    size_t size = 0;
};
bool WriteToMemory(void* target, const uint8_t* data, uint32_t n);

}  // namespace vardex
