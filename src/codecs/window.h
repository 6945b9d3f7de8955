// The output windows of the decoders.  Bytes are produced into one, matches
// copy from it, and each time a step of output is complete it is written out
// through the sink (one write and one progress report per step).  The
// circular OutputWindow starts again at 0 each time it fills; its size, a
// power of two, is the decoder's own: Explode's 32 KiB, Unreduce's 8 KiB,
// Unshrink's 2 KiB output steps.  Inflate's FlatWindow never wraps.  The storage is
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

// Inflate's window: one flat buffer holding the history a distance reaches
// back into, then the fresh output, then slack, so that the fast path copies
// matches with wide stores that may run past the match's end and never meets
// a wrap.  Fresh output goes to the sink in steps of `step` bytes (the
// farthest distance), one write and one progress report each, as the
// circular window's flushes; when the output nears the end of the buffer,
// the last `step` bytes move down to its start and decoding goes on there,
// so that one move of a step costs little beside the two steps decoded
// between moves.
struct FlatWindow {
    // Room past a flush point: a longest Deflate match begun just before it
    // and the widest store its copy makes past the match's end.
    static constexpr uint32_t kSlack = 512;
    // The buffer: a step of history, two of fresh output between moves, one
    // more before the next flush point, and the slack.
    static constexpr size_t Capacity(uint32_t step) { return size_t{step} * 4 + kSlack; }

    uint8_t* data;  // Capacity(step) bytes
    uint32_t step;
    DecodeSink& sink;
    uint8_t* out;      // where the next byte goes
    uint8_t* flushed;  // the first byte the sink has not had

    FlatWindow(uint8_t* storage, uint32_t stepBytes, DecodeSink& s)
        : data(storage), step(stepBytes), sink(s), out(storage), flushed(storage) {}

    bool Stopped() const { return sink.Stopped(); }
    // How far back a distance may reach: every byte produced, or at least a step.
    size_t Reach() const { return static_cast<size_t>(out - data); }
    // Where the next step of output is complete.  Bytes may be written past
    // it (up to kSlack) before Settle is called.
    uint8_t* FlushPoint() const { return flushed + step; }

    void Put(uint8_t b) {
        *out++ = b;
        if (out == FlushPoint()) Settle();
    }
    void Append(const uint8_t* bytes, uint32_t n);
    // Copies `length` bytes from `distance` back (at most Reach()); a
    // distance shorter than the length repeats the pattern.
    void Copy(uint32_t distance, uint32_t length);
    // Hands every complete step of output to the sink and moves the history
    // down once the output nears the end of the buffer.  False when the sink
    // has stopped: nothing more is handed to it.
    bool Settle();
    // Hands the bytes waiting to the sink (the end of the entry).  False
    // when the sink has stopped.
    bool Flush();
};

}  // namespace vardex
