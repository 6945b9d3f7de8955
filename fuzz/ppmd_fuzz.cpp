// PPMd (method 98) over arbitrary data: the first two bytes are the declared
// size, the rest the entry's data (its parameter word first).  Whatever the
// stream asks for within the format's bounds, the decoder ends with its
// result, never writes past the declared size and stays inside its model's
// memory.
#include "decoder_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    vxfuzz::RunDecoder(data + 2, size - 2, 98, 0, vxfuzz::Le16(data, size, 0));
    return 0;
}
