// The compressor round trip: the input compressed with our Deflate at every
// level must come back byte for byte through zlib's inflate and through our
// own Inflate, with the CRC-32 and the compressed size the compressor
// reported.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/crc32.h"
#include "decoder_harness.h"
#include "deflate/deflate.h"
#include "memory_streams.h"

namespace {

int32_t Collect(void* context, const void* buffer, uint32_t count) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* p = static_cast<const uint8_t*>(buffer);
    out->insert(out->end(), p, p + count);
    return static_cast<int32_t>(count);
}

std::vector<uint8_t> ZlibInflate(const std::vector<uint8_t>& packed, size_t expected) {
    std::vector<uint8_t> out(expected + 1);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) abort();
    z.next_in = const_cast<Bytef*>(packed.data());
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&z, Z_FINISH);
    // The stream must end exactly at the end of what the compressor wrote.
    if (result != Z_STREAM_END || z.avail_in != 0) abort();
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vardex;
    static vxfuzz::MemoryFile source("deflate-source");
    static std::vector<uint8_t> decoded;
    static Compressor compressor;
    if (!compressor.held()) abort();
    const std::vector<uint8_t> original(data, data + size);
    const uint32_t crc = ~CrcUpdate(0xFFFFFFFFu, data, size);

    for (uint8_t level = kMinDeflateLevel; level <= kMaxDeflateLevel; ++level) {
        std::vector<uint8_t> packed;
        DeflateIo io;
        io.source = source.Holding(data, size);
        io.sourceSize = static_cast<uint32_t>(size);
        io.level = level;
        io.write = &Collect;
        io.writeContext = &packed;
        DeflateOutcome outcome;
        if (DeflateEntry(compressor.state(), io, &outcome) != VX_OK) abort();
        if (outcome.crc != crc || outcome.compressedSize != packed.size()) abort();

        if (ZlibInflate(packed, size) != original) abort();

        if (!vxfuzz::RunDecoderInto(packed.data(), packed.size(), 8, 0, static_cast<uint32_t>(size), &decoded) ||
            decoded != original)
            abort();
    }
    return 0;
}
