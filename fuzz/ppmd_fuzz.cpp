// PPMd (method 98) over arbitrary data: the first two bytes are the declared
// size, the rest the entry's data (its parameter word first).  The word's
// memory field is cut to 1-4 MiB: a larger model only takes longer to set
// up under the sanitizers, while a small one runs out of memory within the
// inputs' sizes, so that restarting and cutting the model down are reached.
// Whatever the stream, the decoder ends with its result, never writes past
// the declared size and stays inside its model's memory.
#include <vector>

#include "decoder_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    std::vector<uint8_t> stream(data + 2, data + size);
    stream[1] &= 0xF0;
    stream[0] &= 0x3F;
    vxfuzz::RunDecoder(stream.data(), stream.size(), 98, 0, vxfuzz::Le16(data, size, 0));
    return 0;
}
