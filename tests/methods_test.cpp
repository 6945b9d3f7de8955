// The decoders beyond Deflate through the one decoder seam: Deflate64 in
// the project's Inflate, and bzip2, LZMA, XZ and Zstandard through the
// system's libraries, fed the streams those libraries write and the streams
// an attacker would: cut short, garbage, sizes that lie, bombs, headers that
// ask for gigabytes.
#include <gtest/gtest.h>
#include <zlib.h>
#ifdef VARDEX_LIBRARY_CODECS
#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>
#endif

#include <algorithm>
#include <string>
#include <vector>

#include "codecs/decode.h"
#include "codecs/inflate.h"
#include "codecs/library_codecs.h"
#include "codecs/streams.h"
#include "support/deflate_bits.h"
#include "support/fixture_zip.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Decoded {
    int result = 0;
    Bytes data;
    vardex::SinkStop stop = vardex::SinkStop::None;
    bool failed = false;
};

bool Collect(void* context, const uint8_t* data, uint32_t n) {
    auto* into = static_cast<Bytes*>(context);
    into->insert(into->end(), data, data + n);
    return true;
}

// Working memory that counts what is in use and refuses past a limit.
struct CountedMemory {
    size_t inUse = 0, peak = 0, limit = SIZE_MAX;
    static void* Allocate(void* context, size_t size) {
        auto& m = *static_cast<CountedMemory*>(context);
        if (size > m.limit - m.inUse) return nullptr;
        auto* block = static_cast<size_t*>(std::malloc(size + sizeof(size_t)));
        if (!block) return nullptr;
        *block = size;
        m.inUse += size;
        m.peak = std::max(m.peak, m.inUse);
        return block + 1;
    }
    static void Release(void* context, void* p) {
        if (!p) return;
        auto* block = static_cast<size_t*>(p) - 1;
        static_cast<CountedMemory*>(context)->inUse -= *block;
        std::free(block);
    }
    vardex::DecodeMemory Pair() { return {Allocate, Release, this}; }
};

struct DecodeSetup {
    vardex::DecodeSink::WriteFn write = Collect;
    vardex::DecodeSink::ProgressFn progress = nullptr;
    CountedMemory* memory = nullptr;
    uint32_t capacity = vardex::kSourceBufferSize;
    bool fastPath = true;
};

Decoded Decode(uint16_t method, uint16_t flags, const Bytes& stream, uint32_t declared, DecodeSetup setup = {}) {
    static uint8_t buffer[vardex::kSourceBufferSize];
    vardex::DecodeSource in;
    in.memory = stream.data();
    in.buffer = buffer;
    in.capacity = setup.capacity;
    in.Reset(static_cast<uint32_t>(stream.size()));
    Decoded d;
    vardex::DecodeSink out;
    out.write = setup.write;
    out.writeContext = &d.data;
    out.progress = setup.progress;
    out.Reset(declared);
    vardex::DecodeOptions options;
    options.inflateFastPath = setup.fastPath;
    if (setup.memory) options.memory = setup.memory->Pair();
    d.result = vardex::DecodeData(method, flags, in, out, options);
    d.stop = out.stop;
    d.failed = in.failed;
    return d;
}

// --- Deflate64 -----------------------------------------------------------------

using vxtest::BitWriter;

// A stored block of `prefix`, then a fixed block with one match of `length`
// bytes from `distance` back sent as length code 285 with 16 extra bits and a
// distance code with its extra bits: the three places Deflate64 differs.
// `literals` zero bytes follow the match, so that the decoder's fast path
// has the input it needs to take the match.
Bytes Deflate64Match(const Bytes& prefix, unsigned lengthExtra, unsigned distanceCode, unsigned distanceExtra,
                     unsigned literals = 0) {
    BitWriter w;
    size_t at = 0;
    while (at < prefix.size()) {
        const size_t n = std::min<size_t>(prefix.size() - at, 65535);
        w.Put(0, 1);  // not final
        w.Put(0, 2);  // stored
        w.bit = 0;
        w.Put(static_cast<uint32_t>(n), 16);
        w.Put(static_cast<uint32_t>(~n & 0xFFFF), 16);
        w.out.insert(w.out.end(), prefix.begin() + at, prefix.begin() + at + n);
        at += n;
    }
    w.Put(1, 1);  // final
    w.Put(1, 2);  // fixed
    w.Code(0xC5, 8);  // 285 = 280..287: 11000000 + (285 - 280)
    w.Put(lengthExtra, 16);
    w.Code(distanceCode, 5);
    w.Put(distanceExtra, 14);
    for (unsigned i = 0; i < literals; ++i) w.Code(0x30, 8);
    w.Code(0, 7);  // end of block
    return w.out;
}

Bytes Expected(Bytes data, size_t length, size_t distance) {
    for (size_t i = 0; i < length; ++i) data.push_back(data[data.size() - distance]);
    return data;
}

TEST(Deflate64, LongMatchesAndFarDistancesDecodeOnBothPaths) {
    struct Case {
        unsigned lengthExtra, distanceCode, distanceExtra;
        size_t prefixSize;
    } cases[] = {
        {0xFFFF, 31, 0x3FFF, 70000},  // the longest match from the farthest distance: 65,538 from 65,536
        {1000, 30, 5, 70000},         // 1,003 bytes from 32,774
        {0, 31, 0, 70000},            // 3 bytes from 49,153
        // After the decoder has moved its history down (a few windows in),
        // from the farthest distance.
        {0xFFFF, 31, 0x3FFF, 330000},
        {200, 31, 0x3FFF, 262144},
    };
    for (const Case& c : cases) {
        const Bytes prefix = vxtest::RandomBytes(c.prefixSize, 9);
        const Bytes stream = Deflate64Match(prefix, c.lengthExtra, c.distanceCode, c.distanceExtra, 40);
        const size_t length = 3 + c.lengthExtra;
        const size_t distance = (c.distanceCode == 30 ? 32769 : 49153) + c.distanceExtra;
        Bytes want = Expected(prefix, length, distance);
        want.insert(want.end(), 40, 0);
        for (bool fast : {true, false}) {
            for (uint32_t capacity : {vardex::kSourceBufferSize, 7u}) {
                DecodeSetup setup;
                setup.fastPath = fast;
                setup.capacity = capacity;
                const Decoded d = Decode(9, 0, stream, static_cast<uint32_t>(want.size()), setup);
                EXPECT_EQ(d.result, vardex::kInflateOk) << length << " from " << distance << " fast " << fast;
                EXPECT_TRUE(d.data == want) << length << " from " << distance << " fast " << fast;
            }
        }
        // Read as Deflate, code 285 is the length 258 and has no extra bits.
        const Decoded asDeflate = Decode(8, 0, stream, static_cast<uint32_t>(want.size()));
        EXPECT_FALSE(asDeflate.result == 0 && asDeflate.data == want);
    }
}

TEST(Deflate64, AMatchBeforeTheFirstByteIsDamagedData) {
    const Bytes stream = Deflate64Match(vxtest::RandomBytes(40000, 1), 0, 30, 0x3FFF);  // 49,152 back
    EXPECT_EQ(Decode(9, 0, stream, 50000).result, vardex::kInflateBadData);
}

// 7-Zip's Deflate64 over 76,000 bytes whose repeats lie 56,000 bytes back,
// beyond Deflate's reach.
TEST(Deflate64, SevenZipArchiveDecodesToItsCrc) {
    const std::string path = vxtest::FixturesDir() + "/methods/deflate64-far-matches.zip";
    const Bytes zip = vxtest::ReadFile(path);
    const auto entries = vxtest::ReadDirectory(path);
    ASSERT_EQ(entries.size(), 1u);
    const auto& e = entries[0];
    ASSERT_EQ(e.method, 9);
    const Bytes stream(zip.begin() + e.dataOffset, zip.begin() + e.dataOffset + e.csize);
    for (bool fast : {true, false}) {
        DecodeSetup setup;
        setup.fastPath = fast;
        const Decoded d = Decode(9, e.flags, stream, e.usize, setup);
        EXPECT_EQ(d.result, 0);
        EXPECT_EQ(d.data.size(), e.usize);
        EXPECT_EQ(crc32(0, d.data.data(), static_cast<uInt>(d.data.size())), e.crc);
    }
    // Read as Deflate, the same stream cannot decode whole.
    const Decoded asDeflate = Decode(8, e.flags, stream, e.usize);
    EXPECT_TRUE(asDeflate.result != 0 || crc32(0, asDeflate.data.data(), static_cast<uInt>(asDeflate.data.size())) != e.crc);
}

// --- the library decoders ---------------------------------------------------------

#ifdef VARDEX_LIBRARY_CODECS

bool RefuseWrite(void*, const uint8_t*, uint32_t) { return false; }
bool CancelAtOnce(void*, int32_t) { return false; }

Bytes Bzip2Stream(const Bytes& data) {
    unsigned size = static_cast<unsigned>(data.size() + data.size() / 100 + 600);
    Bytes out(size);
    char empty = 0;  // libbz2 takes no null source, even for no bytes
    char* source = data.empty() ? &empty : const_cast<char*>(reinterpret_cast<const char*>(data.data()));
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size, source,
                                       static_cast<unsigned>(data.size()), 9, 0, 0),
              BZ_OK);
    out.resize(size);
    return out;
}

// ZIP's LZMA: version 9.20, properties size 5, the properties, the raw stream
// (with an end mark when `endMark`).
Bytes LzmaZipStream(const Bytes& data, bool endMark) {
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    options.ext_flags = endMark ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    options.ext_size_low = static_cast<uint32_t>(data.size());
    options.ext_size_high = 0;
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_raw_encoder(&s, filters), LZMA_OK);
    Bytes raw(data.size() + data.size() / 2 + 1024);
    s.next_in = data.data();
    s.avail_in = data.size();
    s.next_out = raw.data();
    s.avail_out = raw.size();
    EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
    raw.resize(s.total_out);
    lzma_end(&s);
    uint8_t props[5];
    uint32_t propsSize = 0;
    const lzma_filter plain = {LZMA_FILTER_LZMA1, &options};
    lzma_properties_size(&propsSize, &plain);
    EXPECT_EQ(propsSize, 5u);
    lzma_properties_encode(&plain, props);
    Bytes out(9 + raw.size());
    out[0] = 9;  // version 9.20
    out[1] = 20;
    out[2] = 5;  // properties size
    out[3] = 0;
    std::copy(props, props + 5, out.begin() + 4);
    std::copy(raw.begin(), raw.end(), out.begin() + 9);
    return out;
}

Bytes XzStream(const Bytes& data, uint32_t preset = 6) {
    Bytes out(lzma_stream_buffer_bound(data.size()));
    size_t pos = 0;
    EXPECT_EQ(lzma_easy_buffer_encode(preset, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(), out.data(), &pos,
                                      out.size()),
              LZMA_OK);
    out.resize(pos);
    return out;
}

Bytes ZstdStream(const Bytes& data, int level = 3) {
    Bytes out(ZSTD_compressBound(data.size()));
    const size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
    EXPECT_FALSE(ZSTD_isError(n));
    out.resize(n);
    return out;
}

struct LibraryCase {
    const char* name;
    uint16_t method;
    uint16_t flags;
    Bytes (*make)(const Bytes&);
};
const LibraryCase kLibraryCases[] = {
    {"bzip2", 12, 0, [](const Bytes& d) { return Bzip2Stream(d); }},
    {"LZMA with end mark", 14, 2, [](const Bytes& d) { return LzmaZipStream(d, true); }},
    {"LZMA sized", 14, 0, [](const Bytes& d) { return LzmaZipStream(d, false); }},
    {"XZ", 95, 0, [](const Bytes& d) { return XzStream(d); }},
    {"Zstandard", 93, 0, [](const Bytes& d) { return ZstdStream(d); }},
};

class LibraryDecoders : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(vardex::LibraryDecodersBuilt()); }
};

TEST_F(LibraryDecoders, DecodeWhatTheLibrariesWriteInSmallAndLargeSteps) {
    const Bytes data = vxtest::TextBytes(300000, 5);
    for (const LibraryCase& c : kLibraryCases) {
        const Bytes stream = c.make(data);
        for (uint32_t capacity : {vardex::kSourceBufferSize, 13u}) {
            DecodeSetup setup;
            setup.capacity = capacity;
            const Decoded d = Decode(c.method, c.flags, stream, static_cast<uint32_t>(data.size()), setup);
            EXPECT_EQ(d.result, 0) << c.name << " capacity " << capacity << " got " << d.data.size();
            EXPECT_TRUE(d.data == data) << c.name;
        }
        // An empty entry too.
        EXPECT_EQ(Decode(c.method, c.flags, c.make({}), 0).result, 0) << c.name;
    }
}

TEST_F(LibraryDecoders, HostileStreamsEndAsDamagedDataAndWriteNothingPastTheEntry) {
    const Bytes data = vxtest::TextBytes(200000, 6);
    for (const LibraryCase& c : kLibraryCases) {
        const Bytes stream = c.make(data);
        const uint32_t size = static_cast<uint32_t>(data.size());
        // Cut short, anywhere.
        for (size_t keep : {size_t{0}, size_t{3}, stream.size() / 2, stream.size() - 1}) {
            const Decoded d = Decode(c.method, c.flags, Bytes(stream.begin(), stream.begin() + keep), size);
            EXPECT_EQ(d.result, vardex::kLibraryBadData) << c.name << " cut at " << keep;
            EXPECT_FALSE(d.failed) << c.name;
        }
        // Garbage behind a valid start, and garbage alone.
        Bytes damaged = stream;
        for (size_t i = damaged.size() / 3; i < damaged.size(); i += 7) damaged[i] ^= 0x5A;
        EXPECT_NE(Decode(c.method, c.flags, damaged, size).result, 0) << c.name;
        EXPECT_NE(Decode(c.method, c.flags, vxtest::RandomBytes(5000, 7), size).result, 0) << c.name;
        // An entry that declares more than its data holds.
        EXPECT_EQ(Decode(c.method, c.flags, stream, size + 1).result, vardex::kLibraryBadData) << c.name;
        // One that declares less: nothing past the declared size is written.
        const Decoded shorter = Decode(c.method, c.flags, stream, size - 1);
        EXPECT_NE(shorter.result, 0) << c.name;
        EXPECT_LE(shorter.data.size(), size - 1u) << c.name;
    }
}

TEST_F(LibraryDecoders, ABombStopsAtTheDeclaredSizeInBoundedMemory) {
    const Bytes zeros(16u << 20, 0);  // 16 MiB of zeros, declared as 1 MiB
    for (const LibraryCase& c : kLibraryCases) {
        CountedMemory memory;
        DecodeSetup setup;
        setup.memory = &memory;
        const Decoded d = Decode(c.method, c.flags, c.make(zeros), 1u << 20, setup);
        EXPECT_NE(d.result, 0) << c.name;
        EXPECT_LE(d.data.size(), 1u << 20) << c.name;
        EXPECT_LT(memory.peak, size_t{80} << 20) << c.name;
        EXPECT_EQ(memory.inUse, 0u) << c.name;
    }
}

TEST_F(LibraryDecoders, HeadersAskingForGigabytesAreRefusedOrBoundedByTheEntry) {
    const Bytes data = vxtest::TextBytes(10000, 8);
    // LZMA's dictionary of 4 GiB for a 10,000-byte entry: decoded in memory
    // the size of the entry, not the header's.
    Bytes lzma = LzmaZipStream(data, true);
    lzma[5] = lzma[6] = lzma[7] = lzma[8] = 0xFF;
    CountedMemory memory;
    DecodeSetup setup;
    setup.memory = &memory;
    const Decoded d = Decode(14, 2, lzma, static_cast<uint32_t>(data.size()), setup);
    EXPECT_EQ(d.result, 0);
    EXPECT_TRUE(d.data == data);
    EXPECT_LT(memory.peak, size_t{2} << 20);

    // XZ's dictionary of 3 GiB (its block header mended to match): past the
    // decoders' memory limit.
    Bytes xz = XzStream(data, 0);
    const size_t block = 12;  // behind the stream header
    const size_t headerSize = (xz[block] + 1u) * 4;
    size_t at = block + 2;
    for (unsigned sizes = (xz[block + 1] >> 6 & 1) + (xz[block + 1] >> 7); sizes > 0; --sizes)
        while (xz[at++] & 0x80) {
        }
    ASSERT_EQ(xz[at], 0x21);      // LZMA2
    ASSERT_EQ(xz[at + 1], 1);     // one byte of properties: the dictionary's size
    xz[at + 2] = 39;              // 3 GiB
    const uint32_t crc = crc32(0, xz.data() + block, static_cast<uInt>(headerSize - 4));
    for (int i = 0; i < 4; ++i) xz[block + headerSize - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
    CountedMemory xzMemory;
    setup.memory = &xzMemory;
    EXPECT_EQ(Decode(95, 0, xz, static_cast<uint32_t>(data.size()), setup).result, vardex::kLibraryBadData);
    EXPECT_LT(xzMemory.peak, size_t{2} << 20);

    // A header of unknown properties size.
    Bytes odd = LzmaZipStream(data, true);
    odd[2] = 6;
    EXPECT_EQ(Decode(14, 2, odd, static_cast<uint32_t>(data.size())).result, vardex::kLibraryBadData);
}

TEST_F(LibraryDecoders, CancelWriteFailureAndMemoryRefusalEndThemAsTheyEndInflate) {
    const Bytes data = vxtest::TextBytes(200000, 9);
    for (const LibraryCase& c : kLibraryCases) {
        const Bytes stream = c.make(data);
        const uint32_t size = static_cast<uint32_t>(data.size());
        DecodeSetup cancel;
        cancel.progress = CancelAtOnce;
        Decoded d = Decode(c.method, c.flags, stream, size, cancel);
        EXPECT_EQ(d.result, vardex::kDecodeStopped) << c.name;
        EXPECT_EQ(d.stop, vardex::SinkStop::Cancelled) << c.name;
        EXPECT_LE(d.data.size(), 65536u) << c.name;

        DecodeSetup refuse;
        refuse.write = RefuseWrite;
        d = Decode(c.method, c.flags, stream, size, refuse);
        EXPECT_EQ(d.result, vardex::kDecodeStopped) << c.name;
        EXPECT_EQ(d.stop, vardex::SinkStop::WriteFailed) << c.name;

        CountedMemory none;
        none.limit = 1000;
        DecodeSetup starved;
        starved.memory = &none;
        EXPECT_EQ(Decode(c.method, c.flags, stream, size, starved).result, vardex::kDecodeNoMemory) << c.name;
        EXPECT_EQ(none.inUse, 0u) << c.name;
    }
}

#else  // built without the libraries: their methods are not decoded

TEST(LibraryDecoders, AreRefusedByNumberWithoutTheLibraries) {
    EXPECT_FALSE(vardex::LibraryDecodersBuilt());
    for (uint16_t method : {12, 14, 93, 95}) {
        EXPECT_FALSE(vardex::MethodDecoded(method));
        EXPECT_EQ(Decode(method, 0, Bytes(10, 1), 10).result, vardex::kDecodeUnknownMethod);
    }
}

#endif

}  // namespace
