// Inflate against zlib on arbitrary raw Deflate data: the same verdict (a
// stream that ends in a final block, or not) and, when both accept it, the
// same bytes.  Output is capped alike for both (a stream making more is
// not compared).
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "decoder_harness.h"
#include "memory_streams.h"

namespace {

constexpr size_t kOutputCap = 1 << 20;

// zlib's reading: true and the bytes when the stream ends in a final block
// within the input and the cap; *capped when it would make more.
bool ZlibInflate(const uint8_t* data, size_t size, std::vector<uint8_t>* out, bool* capped) {
    out->assign(kOutputCap + 1, 0);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) abort();
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out->data();
    z.avail_out = static_cast<uInt>(out->size());
    const int result = inflate(&z, Z_FINISH);
    out->resize(z.total_out);
    inflateEnd(&z);
    *capped = out->size() > kOutputCap;
    return result == Z_STREAM_END;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vxfuzz::MemoryFile decoded("inflate-decoded");
    std::vector<uint8_t> expected;
    bool capped = false;
    const bool zlibAccepts = ZlibInflate(data, size, &expected, &capped);
    if (capped) return 0;

    const int result = vxfuzz::RunDecoderInto(data, size, 8, 0, static_cast<uint32_t>(kOutputCap), decoded.Fresh());
    const bool weAccept = result == 0 && vardex::Status() == 0;
    if (weAccept != zlibAccepts) abort();
    if (weAccept && decoded.Contents() != expected) abort();
    return 0;
}
