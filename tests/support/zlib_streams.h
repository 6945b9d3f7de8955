// zlib as the independent maker of raw Deflate streams for the decoder tests.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

namespace vxtest {

// zlib's raw Deflate stream of `data` at `level`, ended by `flush`: Z_FINISH
// closes it with a final block; Z_SYNC_FLUSH leaves its blocks not final,
// the next one starting on a byte.
inline std::vector<uint8_t> ZlibRawDeflate(const std::vector<uint8_t>& data, int level,
                                           int strategy = Z_DEFAULT_STRATEGY, int flush = Z_FINISH) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    std::vector<uint8_t> out(deflateBound(&z, data.size()) + 64);
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, flush), flush == Z_FINISH ? Z_STREAM_END : Z_OK);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace vxtest
