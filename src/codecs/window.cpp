/*
 * Carries out the bulk work of the decoders' two output windows. OutputWindow's Append and Copy
 * fill the circular buffer in runs that end at its last byte, and flush and start again at 0 each
 * time it fills. FlatWindow's Append and Copy fill up to the next flush point; Settle then hands
 * every complete step to the sink and slides the newest step of history down to the buffer's start
 * once output nears its end. A false Flush or Settle ends Append and Copy at once.
 */
#include "codecs/window.h"

#include <cassert>
#include <cstring>

namespace vardex {

void OutputWindow::Append(const uint8_t* bytes, uint32_t n) {
    while (n > 0) {
        uint32_t run = size - pos < n ? size - pos : n;
        std::memcpy(data + pos, bytes, run);
        pos += run;
        produced += run;
        bytes += run;
        n -= run;
        if (pos == size && !Flush()) return;
    }
}

void OutputWindow::Copy(uint32_t distance, uint32_t length) {
    const uint32_t mask = size - 1;
    // The mask relies on a power-of-two size to wrap a distance past the start: size 8,192, pos
    // 10, distance 4,096 gives from 4,106.
    uint32_t from = (pos - distance) & mask;
    // Bytes before the entry's first one, while any are asked for.
    uint64_t zeros = distance > produced ? distance - produced : 0;
    while (length > 0) {
        // The run stops at whichever of the read or write position is nearer the end, so neither
        // crosses the wrap inside one memcpy or memmove.
        uint32_t run = size - (from > pos ? from : pos);
        if (run > length) run = length;
        // With 100 bytes produced and distance 300, the first 200 bytes written are zeros, and
        // from has meanwhile moved onto the entry's first byte.
        if (zeros > 0) {
            if (run > zeros) run = static_cast<uint32_t>(zeros);
            std::memset(data + pos, 0, run);
            zeros -= run;
        } else if (from < pos && pos - from < run) {
            // The run reads bytes it writes itself: the pattern repeats.
            for (uint32_t k = 0; k < run; ++k) data[pos + k] = data[from + k];
        } else {
            std::memmove(data + pos, data + from, run);
        }
        pos += run;
        produced += run;
        // The read position wraps with the same mask, as pos does through Flush.
        from = (from + run) & mask;
        length -= run;
        if (pos == size && !Flush()) return;
    }
}

void FlatWindow::Append(const uint8_t* bytes, uint32_t n) {
    while (n > 0) {
        const uint32_t room = static_cast<uint32_t>(FlushPoint() - out);
        const uint32_t run = room < n ? room : n;
        std::memcpy(out, bytes, run);
        out += run;
        bytes += run;
        n -= run;
        if (out == FlushPoint() && !Settle()) return;
    }
}

void FlatWindow::Copy(uint32_t distance, uint32_t length) {
    assert(distance > 0 && distance <= Reach());
    while (length > 0) {
        const uint32_t room = static_cast<uint32_t>(FlushPoint() - out);
        const uint32_t run = room < length ? room : length;
        // The assert on Reach keeps this pointer inside the buffer.
        const uint8_t* from = out - distance;
        if (distance < run) {
            // The run reads bytes it writes itself: the pattern repeats.
            for (uint32_t k = 0; k < run; ++k) out[k] = from[k];
        } else {
            std::memcpy(out, from, run);
        }
        out += run;
        length -= run;
        if (out == FlushPoint() && !Settle()) return;
    }
}

bool FlatWindow::Settle() {
    // Copies may run past a flush point into the slack, so more than one step can be complete
    // here.
    while (out - flushed >= static_cast<ptrdiff_t>(step)) {
        if (!sink.Write(flushed, step)) return false;
        flushed += step;
    }
    // Past this point the next flush point could leave no slack.
    uint8_t* const moveAt = data + Capacity(step) - kSlack - step;
    if (out > moveAt) {
        uint8_t* const keep = out - step;
        assert(keep <= flushed);
        std::memmove(data, keep, step);
        // After the loop fewer than a step of bytes is unflushed, so flushed lies within the moved
        // step and keeps its place relative to out.
        flushed -= keep - data;
        out = data + step;
    }
    return !Stopped();
}

bool FlatWindow::Flush() {
    const bool ok = sink.Write(flushed, static_cast<uint32_t>(out - flushed));
    // Even on failure the bytes count as handed over.
    flushed = out;
    return ok;
}

}  // namespace vardex
