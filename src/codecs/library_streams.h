// What the library-backed decoders and encoders share: the window one call
// of a library works on, blocks of the caller's memory, and each library's
// stream with its working memory taken from the caller.  Only built with
// the libraries.
#pragma once

#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>

#include <cstddef>
#include <cstdint>

#include "codecs/streams.h"

namespace vardex::library {

// One call of a library: takes from [next, next + avail), writes into
// [out, out + room), moving all four; `last` says that no input follows
// what is given.
struct Window {
    const uint8_t* next;
    size_t avail;
    uint8_t* out;
    size_t room;
    bool last;
};

inline void* AllocateFor(const DecodeMemory* memory, size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    return memory->Allocate(count * size);
}

// A bzip2 stream on the caller's memory; its owner opens and ends it (the
// library has one pair of calls for each direction).
struct Bzip2Stream {
    bz_stream s{};

    explicit Bzip2Stream(const DecodeMemory& memory) {
        s.bzalloc = Allocate;
        s.bzfree = Release;
        s.opaque = const_cast<DecodeMemory*>(&memory);
    }
    Bzip2Stream(const Bzip2Stream&) = delete;
    Bzip2Stream& operator=(const Bzip2Stream&) = delete;

    // Hands the window to `call` and takes back what it moved.  bzip2 counts
    // in unsigned int; the blocks here are far smaller.
    template <typename Call>
    int Exchange(Window& w, Call call) {
        s.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(w.next));
        s.avail_in = static_cast<unsigned>(w.avail);
        s.next_out = reinterpret_cast<char*>(w.out);
        s.avail_out = static_cast<unsigned>(w.room);
        const int r = call(&s);
        w.next = reinterpret_cast<const uint8_t*>(s.next_in);
        w.avail = s.avail_in;
        w.out = reinterpret_cast<uint8_t*>(s.next_out);
        w.room = s.avail_out;
        return r;
    }

private:
    static void* Allocate(void* opaque, int count, int size) {
        if (count < 0 || size < 0) return nullptr;
        return AllocateFor(static_cast<const DecodeMemory*>(opaque), static_cast<size_t>(count),
                           static_cast<size_t>(size));
    }
    static void Release(void* opaque, void* block) { static_cast<const DecodeMemory*>(opaque)->Release(block); }
};

// An LZMA or XZ stream on the caller's memory; its owner opens it as a
// decoder or an encoder.
struct LzmaStream {
    lzma_allocator allocator{};
    lzma_stream s = LZMA_STREAM_INIT;

    explicit LzmaStream(const DecodeMemory& memory) {
        allocator.alloc = Allocate;
        allocator.free = Release;
        allocator.opaque = const_cast<DecodeMemory*>(&memory);
        s.allocator = &allocator;
    }
    ~LzmaStream() { lzma_end(&s); }
    LzmaStream(const LzmaStream&) = delete;
    LzmaStream& operator=(const LzmaStream&) = delete;

    // One call on the window: finishing once no input follows.
    lzma_ret Code(Window& w) {
        s.next_in = w.next;
        s.avail_in = w.avail;
        s.next_out = w.out;
        s.avail_out = w.room;
        const lzma_ret r = lzma_code(&s, w.last ? LZMA_FINISH : LZMA_RUN);
        w.next = s.next_in;
        w.avail = s.avail_in;
        w.out = s.next_out;
        w.room = s.avail_out;
        return r;
    }

private:
    static void* Allocate(void* opaque, size_t count, size_t size) {
        return AllocateFor(static_cast<const DecodeMemory*>(opaque), count, size);
    }
    static void Release(void* opaque, void* block) { static_cast<const DecodeMemory*>(opaque)->Release(block); }
};

// Hands the window to a Zstandard call on (input, output) and takes back
// what it moved; the call's result as the library gives it.
template <typename Call>
size_t ZstdExchange(Window& w, Call call) {
    ZSTD_inBuffer input{w.next, w.avail, 0};
    ZSTD_outBuffer output{w.out, w.room, 0};
    const size_t r = call(&output, &input);
    w.next += input.pos;
    w.avail -= input.pos;
    w.out += output.pos;
    w.room -= output.pos;
    return r;
}

}  // namespace vardex::library
