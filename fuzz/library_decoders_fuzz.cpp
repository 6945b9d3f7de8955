// The library-backed decoders through the decoder seam, as the extraction
// driver runs them.  The first byte picks the method (and LZMA's end-mark
// flag), the next two the declared size in units of 4 bytes; the rest is the
// stream.  Whatever the input, a decoder ends with its result, never writes
// past the declared size, and stays within the fuzzer's memory limit.
#include "decoder_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    struct Pick {
        uint16_t method, flags;
    };
    static const Pick kPicks[] = {{12, 0}, {14, 0}, {14, 2}, {93, 0}, {95, 0}};
    const Pick& pick = kPicks[data[0] % (sizeof kPicks / sizeof kPicks[0])];
    const uint32_t declared = vxfuzz::Le16(data, size, 1) * 4;
    vxfuzz::RunDecoder(data + 3, size - 3, pick.method, pick.flags, declared);
    return 0;
}
