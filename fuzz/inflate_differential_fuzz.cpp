// Inflate against zlib on arbitrary raw Deflate data: the same verdict (a
// stream that ends in a final block, or not) and, when both accept it, the
// same bytes.  Output is capped alike for both (a stream making more is
// not compared).
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "decoder_harness.h"

namespace {

constexpr size_t kOutputCap = 1 << 20;

// zlib's reading: true when the stream ends in a final block within the
// input; *length bytes of output in `out` (kOutputCap + 1 bytes of room: more
// than kOutputCap means capped).
bool ZlibInflate(const uint8_t* data, size_t size, uint8_t* out, size_t* length) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) abort();
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(kOutputCap + 1);
    const int result = inflate(&z, Z_FINISH);
    *length = z.total_out;
    inflateEnd(&z);
    return result == Z_STREAM_END;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<uint8_t> decoded;
    static std::vector<uint8_t> expected(kOutputCap + 1);
    size_t length = 0;
    const bool zlibAccepts = ZlibInflate(data, size, expected.data(), &length);
    if (length > kOutputCap) return 0;

    const bool weAccept = vxfuzz::RunDecoderInto(data, size, 8, 0, static_cast<uint32_t>(kOutputCap), &decoded);
    if (weAccept != zlibAccepts) abort();
    if (weAccept && (decoded.size() != length || !std::equal(decoded.begin(), decoded.end(), expected.begin())))
        abort();
    return 0;
}
