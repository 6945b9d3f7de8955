// Runs the decoder seam over fuzz input as the extraction driver does: a
// source over the input in memory and a sink that keeps the CRC and writes
// nothing.  Nothing of the engine is involved.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/decode.h"
#include "codecs/streams.h"

namespace vxfuzz {

// Little-endian 16-bit value of the input's bytes [at, at + 2), 0 past its end.
inline uint32_t Le16(const uint8_t* data, size_t size, size_t at) {
    uint32_t lo = at < size ? data[at] : 0;
    uint32_t hi = at + 1 < size ? data[at + 1] : 0;
    return lo | hi << 8;
}

inline void RunDecoder(const uint8_t* data, size_t size, uint16_t method, uint16_t flags, uint32_t uncompressedSize) {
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

    DecodeData(method, flags, in, out);
}

}  // namespace vxfuzz
