// Compressed output: bits to bytes to the sink.
//
// Codes are packed least significant bit first (the Deflate bit order) into a
// 64-bit accumulator that leaves whole two-byte words for an 8,192-byte
// buffer.  The buffer goes to the output in one write when it is full, before
// a stored block's body, and at the end of the entry.  A stored block's body
// is written straight from the window, never copied into the buffer.
//
// Invariants:
//  - bytes reach the sink in exactly the order they were emitted, buffer
//    contents always before directly written block data, so a transform
//    (encryption) runs over the bytes in stream order and its state stays
//    in step with what was written;
//  - the window keeps plain bytes: stored data is transformed on a staged
//    copy;
//  - once the status is not Ok (a short write here, or a failed read or a
//    cancel upstream) nothing more is written.
#include <algorithm>

#include "codecs/deflate_internal.h"

namespace vardex::deflate {

namespace {

// Writes count bytes from data; true when all of them were written.
bool WriteRaw(DeflateState& s, const uint8_t* data, uint32_t count) {
    const DeflateSink& sink = *s.out.sink;
    if (!sink.write(sink.writeContext, data, count)) {
        s.status = DeflateResult::WriteFailed;
        return false;
    }
    return true;
}

inline void Transform(const DeflateSink& sink, uint8_t* data, uint32_t count) {
    sink.transform(sink.transformContext, data, count);
}

}  // namespace

void StartOutput(DeflateState& s, uint8_t* buffer, const DeflateSink* sink) {
    OutputState& o = s.out;
    o.bitBuffer = 0;
    o.bitCount = 0;
    o.buffer = buffer;
    o.count = 0;
    o.sink = sink;
}

bool WriteOutputBuffer(DeflateState& s) {
    OutputState& o = s.out;
    if (s.status != DeflateResult::Ok) return false;
    if (o.count == 0) return true;
    if (o.sink->transform) Transform(*o.sink, o.buffer, o.count);
    if (!WriteRaw(s, o.buffer, o.count)) return false;
    o.count = 0;
    return true;
}

void AlignToByte(DeflateState& s) {
    OutputState& o = s.out;
    SpillBits(s);
    if (o.bitCount > 8) {
        EmitWord(s, static_cast<uint16_t>(o.bitBuffer));
    } else if (o.bitCount > 0) {
        EmitByte(s, static_cast<uint8_t>(o.bitBuffer));
    }
    o.bitBuffer = 0;
    o.bitCount = 0;
}

void FinishOutput(DeflateState& s) {
    AlignToByte(s);
    if (s.status != DeflateResult::Ok) return;
    WriteOutputBuffer(s);
    s.out.bitBuffer = 0;
    s.out.bitCount = 0;
}

void EmitStoredBlock(DeflateState& s, const uint8_t* data, uint32_t length) {
    OutputState& o = s.out;
    AlignToByte(s);
    if (s.status != DeflateResult::Ok) return;
    if (!WriteOutputBuffer(s)) return;
    EmitWord(s, static_cast<uint16_t>(length));
    EmitWord(s, static_cast<uint16_t>(length ^ 0xFFFF));
    if (s.status != DeflateResult::Ok) return;
    // The length bytes must precede the data in the file.
    if (!WriteOutputBuffer(s)) return;
    if (length == 0) return;
    if (!o.sink->transform) {
        WriteRaw(s, data, length);
        return;
    }
    // The buffer is empty now: stage the data through it to transform a copy.
    uint32_t done = 0;
    while (done < length) {
        uint32_t piece = std::min(length - done, kOutputBufferSize);
        std::memcpy(o.buffer, data + done, piece);
        Transform(*o.sink, o.buffer, piece);
        if (!WriteRaw(s, o.buffer, piece)) return;
        done += piece;
    }
}

}  // namespace vardex::deflate
