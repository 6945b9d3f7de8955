// PPMd variant I (method 98) through the decoder seam, judged by 7-Zip: its
// entries of every order, memory size and both restorations (the model
// starting over, or cut down, when its memory runs out) decode byte for byte;
// streams that do not account for the entry exactly, damaged streams and
// parameter words outside what is decoded end with a result, never with
// bytes past the entry or memory past what the word declares.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/decode.h"
#include "codecs/ppmd.h"
#include "codecs/streams.h"
#include "support/fixture_zip.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Working memory that keeps the largest block asked for and refuses past a limit.
struct CountedMemory {
    size_t largest = 0, calls = 0, limit = SIZE_MAX;
    static void* Allocate(void* context, size_t size) {
        auto& m = *static_cast<CountedMemory*>(context);
        ++m.calls;
        m.largest = std::max(m.largest, size);
        return size > m.limit ? nullptr : std::malloc(size);
    }
    static void Release(void*, void* p) { std::free(p); }
    vardex::DecodeMemory Memory() { return {Allocate, Release, this}; }
};

bool Collect(void* context, const uint8_t* data, uint32_t n) {
    auto* into = static_cast<Bytes*>(context);
    into->insert(into->end(), data, data + n);
    return true;
}

struct Decoded {
    int result = 0;
    Bytes data;
    uint32_t crc = 0;
    bool pastEntry = false;
    vardex::SinkStop stop = vardex::SinkStop::None;
    uint64_t sunk = 0;
};

// The sink's writes and reports: collected, never cancelled, unless a test
// brings its own.
struct SinkCalls {
    vardex::DecodeSink::WriteFn write = Collect;
    vardex::DecodeSink::ProgressFn progress = nullptr;
};

Decoded Decode(const Bytes& stream, uint64_t declared, const vardex::DecodeMemory& memory = {},
               const SinkCalls& calls = {}) {
    static uint8_t buffer[vardex::kSourceBufferSize];
    vardex::DecodeSource in;
    in.memory = stream.data();
    in.buffer = buffer;
    in.Reset(stream.size());
    vardex::DecodeSink out;
    out.Reset(declared);
    Decoded d;
    out.write = calls.write;
    out.writeContext = &d.data;
    out.progress = calls.progress;
    vardex::DecodeOptions options;
    options.memory = memory;
    d.result = vardex::DecodeData(98, 0, in, out, options);
    d.crc = ~out.crc;
    d.pastEntry = out.stop == vardex::SinkStop::PastDeclaredSize || d.data.size() > declared;
    d.stop = out.stop;
    d.sunk = out.sunk;
    return d;
}

struct Entry {
    vxtest::ArchiveEntry fields;
    Bytes data;
};

std::vector<Entry> PpmdEntries(const std::string& zip) {
    const Bytes bytes = vxtest::ReadFile(zip);
    std::vector<Entry> entries;
    for (const vxtest::ArchiveEntry& e : vxtest::ReadDirectory(zip)) {
        if (e.method != 98) continue;
        const auto at = bytes.begin() + e.dataOffset;
        entries.push_back({e, Bytes(at, at + e.csize)});
    }
    return entries;
}

std::vector<Entry> Fixture() { return PpmdEntries(vxtest::FixturesDir() + "/ppmd/ppmd.zip"); }

vardex::PpmdParameters WordOf(const Bytes& stream) {
    return vardex::PpmdParametersOf(static_cast<uint16_t>(stream[0] | stream[1] << 8));
}

TEST(Ppmd, SevenZipEntriesOfEachOrderAndRestorationDecodeToTheirSizeAndCrc) {
    struct Expect {
        const char* name;
        unsigned order, restoration;
    } expected[] = {{"order2.txt", 2, 0},
                    {"order6.txt", 6, 0},
                    {"order16.txt", 16, 1},
                    {"records.bin", 8, 1},
                    {"repeats.txt", 4, 0}};
    const std::vector<Entry> entries = Fixture();
    ASSERT_EQ(entries.size(), std::size(expected));
    for (const Expect& x : expected) {
        SCOPED_TRACE(x.name);
        const auto e = std::find_if(entries.begin(), entries.end(), [&](const Entry& y) { return y.fields.name == x.name; });
        ASSERT_NE(e, entries.end());
        EXPECT_EQ(WordOf(e->data).order, x.order);
        EXPECT_EQ(WordOf(e->data).restoration, x.restoration);
        const Decoded d = Decode(e->data, e->fields.usize);
        EXPECT_EQ(d.result, 0);
        EXPECT_EQ(d.data.size(), e->fields.usize);
        EXPECT_EQ(d.crc, e->fields.crc);
    }
}

// 7-Zip ends every entry with an end mark and reads exactly the entry's data:
// a size that differs by a byte either way, a stream cut short or with a byte
// more is damaged, however plausible the bytes before.
TEST(Ppmd, StreamsThatDoNotAccountForTheEntryExactlyAreBadData) {
    const std::vector<Entry> entries = Fixture();
    ASSERT_FALSE(entries.empty());
    const Entry& e = entries.front();
    const uint64_t size = e.fields.usize;
    struct Case {
        const char* what;
        size_t keep;  // bytes of the stream kept (more: zeros appended)
        uint64_t declared;
    } cases[] = {
        {"a byte fewer declared", e.data.size(), size - 1},
        {"a byte more declared", e.data.size(), size + 1},
        {"nothing declared", e.data.size(), 0},
        {"the last byte cut", e.data.size() - 1, size},
        {"cut in half", e.data.size() / 2, size},
        {"the parameter word alone", 2, size},
        {"one byte", 1, size},
        {"a byte after the end", e.data.size() + 1, size},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes stream = e.data;
        stream.resize(c.keep, 0);
        const Decoded d = Decode(stream, c.declared);
        EXPECT_EQ(d.result, vardex::kPpmdBadData);
        EXPECT_FALSE(d.pastEntry);
    }
}

// Past the parameter word (whose memory field, and sometimes its order,
// changes nothing for a small entry), a flipped bit anywhere, and in each of
// the last bytes, which the end mark and the coder's flush fill.
TEST(Ppmd, FlippedBitsEndAsDamagedDataOrAWrongCrc) {
    for (const Entry& e : Fixture()) {
        SCOPED_TRACE(e.fields.name);
        const size_t n = e.data.size();
        for (size_t i = 2; i < n; i += i + 8 < n ? 5 : 1) {
            Bytes stream = e.data;
            stream[i] ^= static_cast<uint8_t>(1u << (i % 8));
            const Decoded d = Decode(stream, e.fields.usize);
            EXPECT_TRUE(d.result != 0 || d.crc != e.fields.crc) << "byte " << i;
            EXPECT_FALSE(d.pastEntry) << "byte " << i;
        }
    }
}

TEST(Ppmd, ParameterWordsOutsideTheDecodedRangeAreRefusedBeforeAnyMemoryIsTaken) {
    struct Case {
        uint16_t word;
        unsigned order;
        uint32_t memoryMiB;
        unsigned restoration;
        bool decoded;
        int refusal;
    } cases[] = {
        {0x0000, 1, 1, 0, false, vardex::kPpmdBadData},  // order 1: no model order below 2
        {0x0001, 2, 1, 0, true, 0},                      //
        {0x100F, 16, 1, 1, true, 0},                     // the highest order, cut-off
        {0x0FF7, 8, 256, 0, true, 0},                    // the most memory the word can ask for
        {0x2007, 8, 1, 2, false, vardex::kPpmdUnsupported},  // "freeze": written by no compressor in use
        {0xF3A5, 6, 59, 15, false, vardex::kPpmdUnsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const vardex::PpmdParameters p = vardex::PpmdParametersOf(c.word);
        EXPECT_EQ(p.order, c.order);
        EXPECT_EQ(p.memory, c.memoryMiB << 20);
        EXPECT_EQ(p.restoration, c.restoration);
        EXPECT_EQ(vardex::PpmdParametersDecoded(p), c.decoded);
        if (c.decoded) continue;
        CountedMemory memory;
        const Bytes stream = {static_cast<uint8_t>(c.word), static_cast<uint8_t>(c.word >> 8), 1, 2, 3, 4, 5};
        EXPECT_EQ(Decode(stream, 100, memory.Memory()).result, c.refusal);
        EXPECT_EQ(memory.calls, 0u);
    }
}

TEST(Ppmd, TheModelTakesTheMemoryItsWordDeclaresAndNoMore) {
    const std::vector<Entry> entries = Fixture();
    ASSERT_FALSE(entries.empty());
    const Entry& e = entries.front();
    const uint32_t declared = WordOf(e.data).memory;
    CountedMemory counted;
    EXPECT_EQ(Decode(e.data, e.fields.usize, counted.Memory()).result, 0);
    EXPECT_GE(counted.largest, declared);
    EXPECT_LE(counted.largest, declared + 64);
    // Without that much, the entry is refused for memory, not decoded wrongly.
    CountedMemory tight;
    tight.limit = declared;
    const Decoded d = Decode(e.data, e.fields.usize, tight.Memory());
    EXPECT_EQ(d.result, vardex::kDecodeNoMemory);
    EXPECT_TRUE(d.data.empty());
}

bool CancelAtOnce(void*, int32_t) { return false; }
bool RefuseWrite(void*, const uint8_t*, uint32_t) { return false; }

// A cancel or a failed write ends the decoder at the block that met it, as it
// ends every decoder.
TEST(Ppmd, ACancelOrAFailedWriteStopsItAtTheFirstBlock) {
    const std::vector<Entry> entries = Fixture();
    const auto e = std::find_if(entries.begin(), entries.end(),
                                [](const Entry& x) { return x.fields.name == "repeats.txt"; });
    ASSERT_NE(e, entries.end());
    ASSERT_GT(e->fields.usize, 65536u);
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancel" : "failed write");
        SinkCalls calls;
        if (cancel)
            calls.progress = CancelAtOnce;
        else
            calls.write = RefuseWrite;
        const Decoded d = Decode(e->data, e->fields.usize, {}, calls);
        EXPECT_EQ(d.result, vardex::kDecodeStopped);
        EXPECT_EQ(d.stop, cancel ? vardex::SinkStop::Cancelled : vardex::SinkStop::WriteFailed);
        EXPECT_LE(d.sunk, 16384u);
    }
}

// Large varied inputs through 7z with little model memory, so that the model
// runs out again and again and restarts or is cut down: the decoded bytes are
// the input's, and the same stream read with the other restoration is not
// (proof that restoring decided the result).
TEST(Ppmd, SevenZipEntriesThatRunOutOfModelMemoryDecodeByteForByte) {
    if (!vxtest::HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
    vxtest::TempDir work;
    Bytes input = vxtest::TextBytes(2500000, 98);
    const Bytes noise = vxtest::RandomBytes(500000, 99);
    input.insert(input.end(), noise.begin(), noise.end());
    for (uint32_t i = 0; i < 250000; ++i) {  // records: a counter, a tag, padding
        const uint8_t record[4] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(0x40 + i % 7),
                                   0};
        input.insert(input.end(), record, record + 4);
    }
    const Bytes tail = vxtest::TextBytes(500000, 100);
    input.insert(input.end(), tail.begin(), tail.end());
    vxtest::WriteFile(work / "mixed.bin", input);

    struct Case {
        const char* options;
        unsigned order, restoration;
        bool runsOut;
    } cases[] = {
        {"-mx=5 -mo=2 -mmem=1m", 2, 0, true},
        {"-mx=5 -mo=6 -mmem=1m", 6, 0, true},
        {"-mx=9 -mo=8 -mmem=1m", 8, 1, true},
        {"-mx=9 -mo=16 -mmem=3m", 16, 1, true},
        {"-mx=9 -mo=4 -mmem=64m", 4, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string zip = work / "p.zip";
        std::remove(zip.c_str());
        std::string out;
        ASSERT_EQ(vxtest::Run("cd " + vxtest::Quote(work.path()) + " && 7z a -tzip -mm=PPMd " + c.options + " p.zip mixed.bin",
                              &out),
                  0)
            << out;
        const std::vector<Entry> entries = PpmdEntries(zip);
        ASSERT_EQ(entries.size(), 1u);
        const Entry& e = entries[0];
        EXPECT_EQ(WordOf(e.data).order, c.order);
        EXPECT_EQ(WordOf(e.data).restoration, c.restoration);
        const Decoded d = Decode(e.data, e.fields.usize);
        EXPECT_EQ(d.result, 0);
        EXPECT_TRUE(d.data == input);
        if (c.runsOut) {
            Bytes other = e.data;
            other[1] ^= 0x10;  // restart <-> cut-off
            const Decoded o = Decode(other, e.fields.usize);
            EXPECT_TRUE(o.result != 0 || o.data != input);
        }
    }
}

}  // namespace
