// The one output window of the decoders.  Bytes are produced into it, matches
// copy from it, and each time it fills it is written out through the sink
// (one write and one progress report per window) and starts again at 0.
// Its size, a power of two, is the decoder's own: Inflate's and Explode's
// 32 KiB, Unreduce's 8 KiB, Unshrink's 2 KiB output steps.  The storage is
// the decoder's too, in the working state it holds for one entry: nothing is
// shared between two entries being decoded at once (a check started from a
// progress report decodes while the entry that reported waits).
#pragma once

#include <cstdint>

#include "codecs/streams.h"

namespace vardex {

struct OutputWindow {
    uint8_t* data;             // `size` bytes
    uint32_t size;
    DecodeSink& sink;
    uint32_t pos = 0;          // bytes waiting in the window
    uint64_t produced = 0;     // bytes produced for the entry

    OutputWindow(uint8_t* storage, uint32_t bytes, DecodeSink& s) : data(storage), size(bytes), sink(s) {}

    // True once the sink takes no more (a failed write, a cancel, bytes past
    // the declared size): the decoder stops at once.  Put, Append and Copy
    // produce nothing more after a flush that stopped the sink.
    bool Stopped() const { return sink.Stopped(); }

    void Put(uint8_t b) {
        data[pos++] = b;
        ++produced;
        if (pos == size) Flush();
    }
    void Append(const uint8_t* bytes, uint32_t n);
    // Copies `length` bytes from `distance` back, in runs bounded by the
    // window's end; a distance shorter than the length repeats the pattern,
    // and bytes before the entry's first one are zeros.
    void Copy(uint32_t distance, uint32_t length);
    // Writes the bytes waiting and starts again at 0.  False when the sink
    // has stopped.
    bool Flush() {
        const bool ok = sink.Write(data, pos);
        pos = 0;
        return ok;
    }
};

}  // namespace vardex
