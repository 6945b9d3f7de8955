// The compressor round trip over the codecs alone: the input compressed with
// our Deflate at every level must come back byte for byte through zlib's
// inflate and through our own Inflate, with the CRC-32 and the compressed
// size the compressor reported.  One level reads the input through a
// callback that hands out short pieces (their length taken from the input),
// and runs the stream through a transforming sink, which must see every
// byte of the same stream exactly once, in order.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/crc32.h"
#include "codecs/deflate.h"
#include "decoder_harness.h"

namespace {

bool Collect(void* context, const uint8_t* data, uint32_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), data, data + n);
    return true;
}

// A reversible change: the position's low byte added to every byte.
struct Scramble {
    uint64_t position = 0;
};

void ScrambleBytes(void* context, uint8_t* data, uint32_t n) {
    auto* s = static_cast<Scramble*>(context);
    for (uint32_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(data[i] + static_cast<uint8_t>(s->position++));
}

struct PieceReader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint32_t piece;  // the most one read hands out
};

int32_t ReadPieces(void* context, uint8_t* buffer, uint32_t count) {
    auto* r = static_cast<PieceReader*>(context);
    size_t n = r->size - r->pos;
    if (n > count) n = count;
    if (n > r->piece) n = r->piece;
    for (size_t i = 0; i < n; ++i) buffer[i] = r->data[r->pos + i];
    r->pos += n;
    return static_cast<int32_t>(n);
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
    static std::vector<uint8_t> decoded;
    static Compressor compressor;
    if (!compressor.held()) abort();
    const std::vector<uint8_t> original(data, data + size);
    const uint32_t crc = ~CrcUpdate(0xFFFFFFFFu, data, size);

    for (uint8_t level = kMinDeflateLevel; level <= kMaxDeflateLevel + 1; ++level) {
        const bool pieces = level > kMaxDeflateLevel;
        std::vector<uint8_t> packed;
        PieceReader reader{data, size, 0, size > 0 ? 1u + data[0] * 97u : 1u};
        Scramble scramble;
        DeflateIo io;
        io.source.memory = data;
        io.source.size = size;
        if (pieces) {
            io.source.read = ReadPieces;
            io.source.readContext = &reader;
            io.sink.transform = ScrambleBytes;
            io.sink.transformContext = &scramble;
        }
        io.sink.write = Collect;
        io.sink.writeContext = &packed;
        io.level = pieces ? kMaxDeflateLevel : level;
        DeflateOutcome outcome;
        if (DeflateData(compressor.state(), io, &outcome) != DeflateResult::Ok) abort();
        if (outcome.crc != crc || outcome.compressedSize != packed.size()) abort();
        if (pieces) {
            if (scramble.position != packed.size()) abort();
            for (size_t i = 0; i < packed.size(); ++i)
                packed[i] = static_cast<uint8_t>(packed[i] - static_cast<uint8_t>(i));
        }

        if (ZlibInflate(packed, size) != original) abort();

        if (!vxfuzz::RunDecoderInto(packed.data(), packed.size(), 8, 0, static_cast<uint32_t>(size), &decoded) ||
            decoded != original)
            abort();
    }
    return 0;
}
