// Runs the decoder seam over fuzz input as the extraction driver does: a
// source over the input in memory and a sink that keeps the CRC and writes
// nothing, or collects what it is given.  Nothing of the engine is involved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/decode.h"
#include "codecs/streams.h"

namespace vxfuzz {

// Little-endian 16-bit value of the input's bytes [at, at + 2), 0 past its end.
inline uint32_t Le16(const uint8_t* data, size_t size, size_t at) {
    uint32_t lo = at < size ? data[at] : 0;
    uint32_t hi = at + 1 < size ? data[at + 1] : 0;
    return lo | hi << 8;
}

inline bool Collect(void* context, const uint8_t* data, uint32_t n) {
    auto* into = static_cast<std::vector<uint8_t>*>(context);
    into->insert(into->end(), data, data + n);
    return true;
}

// Decodes the input; with `into`, the decoded bytes are collected there.
// True when the data decoded whole: no decoder failure, no failed read and
// nothing past `uncompressedSize`.
inline bool RunDecoderInto(const uint8_t* data, size_t size, uint16_t method, uint16_t flags,
                           uint32_t uncompressedSize, std::vector<uint8_t>* into) {
    using namespace vardex;
    static uint8_t buffer[kSourceBufferSize];

    DecodeSource in;
    in.memory = data;
    in.buffer = buffer;
    // Small refills now and then, so that the decoders meet the end of the
    // bytes in hand in every place.
    in.capacity = size > 0 && (data[size - 1] & 1) ? 1 + data[size - 1] % 61u : kSourceBufferSize;
    in.Reset(static_cast<uint32_t>(size));
    DecodeSink out;
    out.Reset(uncompressedSize);
    if (into) {
        into->clear();
        out.write = &Collect;
        out.writeContext = into;
    }

    const int result = DecodeData(method, flags, in, out);
    return result == 0 && !out.Stopped() && !in.failed;
}

inline void RunDecoder(const uint8_t* data, size_t size, uint16_t method, uint16_t flags, uint32_t uncompressedSize) {
    RunDecoderInto(data, size, method, flags, uncompressedSize, nullptr);
}

}  // namespace vxfuzz
