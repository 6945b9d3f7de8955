// Helpers for compressor tests and benchmarks: run the compressor over
// memory through its source and sink seam, and decode with zlib's raw
// inflate as the independent peer.  Nothing of the engine is involved.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/deflate_internal.h"

namespace vxtest {

// A source in memory that can fail a read.
struct MemorySource {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    size_t failAt = SIZE_MAX;  // a read starting at or after this offset fails
};

inline int32_t ReadMemory(void* context, uint8_t* buffer, uint32_t count) {
    auto* s = static_cast<MemorySource*>(context);
    if (s->pos >= s->failAt) return -1;
    size_t n = std::min<size_t>(count, s->size - s->pos);
    if (n) std::memcpy(buffer, s->data + s->pos, n);
    s->pos += n;
    return static_cast<int32_t>(n);
}

// A sink in memory that comes up short once its budget is spent (keeping
// the bytes that fit, as a full disk does).
struct MemorySink {
    std::vector<uint8_t> bytes;
    size_t budget = SIZE_MAX;  // bytes accepted before writes come up short
    int writesAfterFailure = 0;
    bool failed = false;
};

inline bool WriteMemory(void* context, const uint8_t* data, uint32_t count) {
    auto* s = static_cast<MemorySink*>(context);
    if (s->failed) s->writesAfterFailure++;
    size_t n = std::min<size_t>(count, s->budget - s->bytes.size());
    s->bytes.insert(s->bytes.end(), data, data + n);
    if (n < count) s->failed = true;
    return n == count;
}

struct DeflateRun {
    std::vector<uint8_t> stream;
    vardex::DeflateOutcome outcome;
    vardex::DeflateResult result = vardex::DeflateResult::Ok;
    int writesAfterFailure = 0;
};

struct DeflateOptions {
    // Runs over every byte before it is written (encryption).
    vardex::DeflateSink::TransformFn transform = nullptr;
    void* transformContext = nullptr;
    vardex::DeflateSource::ProgressFn progress = nullptr;
    void* progressContext = nullptr;
    size_t writeBudget = SIZE_MAX;
    size_t failReadAt = SIZE_MAX;  // set: read through a callback that fails here
    bool throughCallback = false;  // read through a callback rather than from memory
};

// One compressor state for the tests of a process.
inline vardex::DeflateState& TestCompressor() {
    static vardex::Compressor compressor;
    return compressor.state();
}

// Compresses `input` at `level` (a descriptor word: outside 1..4 is 1)
// with the given compressor state.
inline DeflateRun DeflateMemoryWith(vardex::DeflateState& state, const std::vector<uint8_t>& input, uint32_t level,
                                    const DeflateOptions& options = {}) {
    MemorySource source{input.data(), input.size(), 0, options.failReadAt};
    MemorySink sink;
    sink.budget = options.writeBudget;
    static uint8_t buffer[8192];
    vardex::DeflateIo io;
    io.source.memory = input.data();
    if (options.throughCallback || options.failReadAt != SIZE_MAX) {
        io.source.read = ReadMemory;
        io.source.readContext = &source;
    }
    io.source.size = input.size();
    io.source.progress = options.progress;
    io.source.progressContext = options.progressContext;
    io.sink.write = WriteMemory;
    io.sink.writeContext = &sink;
    io.sink.transform = options.transform;
    io.sink.transformContext = options.transformContext;
    io.outputBuffer = buffer;
    io.level = vardex::DeflateLevelOf(level);
    DeflateRun run;
    run.result = vardex::DeflateData(state, io, &run.outcome);
    run.stream = std::move(sink.bytes);
    run.writesAfterFailure = sink.writesAfterFailure;
    return run;
}

// The same with the tests' one shared compressor.
inline DeflateRun DeflateMemory(const std::vector<uint8_t>& input, uint32_t level,
                                const DeflateOptions& options = {}) {
    return DeflateMemoryWith(TestCompressor(), input, level, options);
}

// Raw inflate with zlib; false unless the stream ends exactly at its end.
inline bool ZlibInflate(const std::vector<uint8_t>& stream, std::vector<uint8_t>* out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    out->clear();
    std::vector<uint8_t> chunk(1 << 16);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    int rc;
    do {
        z.next_out = chunk.data();
        z.avail_out = static_cast<uInt>(chunk.size());
        rc = inflate(&z, Z_NO_FLUSH);
        out->insert(out->end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
    } while (rc == Z_OK);
    bool ok = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return ok;
}

}  // namespace vxtest
