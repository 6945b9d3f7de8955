/*
 * Sends an entry's compressed data to the decoder for its method. Only Inflate's failures are
 * turned into an engine status; the other decoders' outcomes are left to the CRC check or to the
 * caller.
 */
#include "extract/decode.h"

#include "api/engine.h"
#include "extract/inflate.h"
#include "extract/legacy.h"

namespace vardex {

int DecodeEntry(StreamState& s, bool inflateFastPath) {
    switch (s.current.method) {
        case 1:
            Unshrink(s.in, s.out);
            return 0;
        case 2:
        case 3:
        case 4:
        case 5:
            // Reduce gets its factor as method − 1, so methods 2..5 pass 1..4; method 3, for
            // example, passes 2.
            Unreduce(s.in, s.out, s.current.method - 1u);
            return 0;
        case 6:
            return Explode(s.in, s.out, s.current.flags);
        case 8: {
            const int result = Inflate(s.in, s.out, inflateFastPath);
            // Memory running out is not damage in the data.
            if (result != kInflateOk) SetStatus(result == kInflateNoMemory ? VX_OUT_OF_MEMORY : VX_BAD_DATA);
            return result;
        }
        // Stored (0), method 7 and anything above 8 are not decoded here.
        default:
            return -1;
    }
}

}  // namespace vardex
