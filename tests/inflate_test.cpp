// Inflate against raw deflate streams written by zlib and hand-made damaged
// streams: every valid stream decodes byte for byte, every invalid one ends
// as damaged data instead of garbage or a crash.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/deflate_format.h"
#include "codecs/decode.h"
#include "codecs/inflate.h"
#include "codecs/streams.h"
#include "support/deflate_bits.h"
#include "support/test_support.h"
#include "support/zlib_streams.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes RawDeflate(const Bytes& data, int level, int strategy = Z_DEFAULT_STRATEGY) {
    return vxtest::ZlibRawDeflate(data, level, strategy);
}

// zlib's raw inflate as the judge: true (with the output) when it decodes the
// stream to the end of its final block.  Bytes after that are left over, as
// the decoder leaves them, unlike the compressor tests' stricter check.
bool ZlibDecodes(const Bytes& in, Bytes* out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    out->clear();
    z.next_in = const_cast<uint8_t*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    int r = Z_OK;
    uint8_t chunk[16384];
    while (r == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        r = inflate(&z, Z_NO_FLUSH);
        out->insert(out->end(), chunk, chunk + (sizeof chunk - z.avail_out));
        if (r == Z_BUF_ERROR && z.avail_in == 0) break;  // the stream ends early
    }
    inflateEnd(&z);
    return r == Z_STREAM_END;
}

using vxtest::BitWriter;

// Canonical codes for a set of lengths (as a decoder assigns them).
std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths) {
    unsigned count[17] = {};
    for (uint8_t l : lengths) ++count[l];
    count[0] = 0;
    uint32_t next[17] = {};
    uint32_t code = 0;
    for (int len = 1; len <= 16; ++len) next[len] = code = (code + count[len - 1]) << 1;
    std::vector<uint32_t> codes(lengths.size());
    for (size_t i = 0; i < lengths.size(); ++i)
        if (lengths[i]) codes[i] = next[lengths[i]]++;
    return codes;
}

// A dynamic block (last) whose literal/length and distance code lengths (0 to
// 2 each) are given; `symbols` are then written with those codes, each a
// literal/length symbol optionally followed by a distance symbol (-1: none).
// `declaredLit` (when not 0) is the literal/length count the header announces
// in place of the true one.
Bytes DynamicBlock(const std::vector<uint8_t>& litLengths, const std::vector<uint8_t>& distLengths,
                   const std::vector<std::pair<int, int>>& symbols, size_t declaredLit = 0) {
    BitWriter w;
    w.Put(1, 1);
    w.Put(2, 2);
    w.Put(static_cast<uint32_t>((declaredLit ? declaredLit : litLengths.size()) - 257), 5);
    w.Put(static_cast<uint32_t>(distLengths.size() - 1), 5);
    w.Put(18 - 4, 4);
    // Code-length code: symbols 0, 1, 2 and 18, two bits each.
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (int i = 0; i < 18; ++i) {
        int sym = order[i];
        w.Put(sym == 0 || sym == 1 || sym == 2 || sym == 18 ? 2 : 0, 3);
    }
    auto clCode = [](int sym) { return sym == 18 ? 3u : static_cast<uint32_t>(sym); };
    std::vector<uint8_t> all(litLengths);
    all.insert(all.end(), distLengths.begin(), distLengths.end());
    for (size_t i = 0; i < all.size();) {
        size_t run = 0;
        while (i + run < all.size() && all[i + run] == 0 && run < 138) ++run;
        if (run >= 11) {
            w.Code(clCode(18), 2);
            w.Put(static_cast<uint32_t>(run - 11), 7);
            i += run;
        } else {
            w.Code(clCode(all[i]), 2);
            ++i;
        }
    }
    auto lit = CanonicalCodes(litLengths);
    auto dist = CanonicalCodes(distLengths);
    for (auto [s, d] : symbols) {
        w.Code(lit[s], litLengths[s]);
        if (d >= 0) w.Code(dist[d], distLengths[d]);
    }
    return w.out;
}

// The header of a final dynamic block with the given code lengths (0 to 15
// each), sent through a complete code-length code (lengths 0 to 12 in four
// bits, the rest in five); the writer is left where the first symbol goes.
BitWriter DynamicHeader(const std::vector<uint8_t>& litLengths, const std::vector<uint8_t>& distLengths) {
    BitWriter w;
    w.Put(1, 1);
    w.Put(2, 2);
    w.Put(static_cast<uint32_t>(litLengths.size() - 257), 5);
    w.Put(static_cast<uint32_t>(distLengths.size() - 1), 5);
    w.Put(19 - 4, 4);
    std::vector<uint8_t> cl(19);
    for (size_t s = 0; s < cl.size(); ++s) cl[s] = s < 13 ? 4 : 5;
    for (int i = 0; i < 19; ++i) w.Put(cl[vardex::kDeflateCodeLengthOrder[i]], 3);
    const auto clCodes = CanonicalCodes(cl);
    for (const auto* lengths : {&litLengths, &distLengths})
        for (uint8_t len : *lengths) w.Code(clCodes[len], cl[len]);
    return w;
}

bool AppendTo(void* context, const uint8_t* data, uint32_t n) {
    static_cast<Bytes*>(context)->insert(static_cast<Bytes*>(context)->end(), data, data + n);
    return true;
}

// The host's progress callback, as the sink reports to it.
using HostProgress = int32_t (*)(uint32_t, int32_t);
bool CallHost(void* context, int32_t percent) { return (*static_cast<HostProgress*>(context))(0, percent) != 0; }

class InflateTest : public ::testing::Test {
protected:
    // Runs the decoder seam over `compressed` (held in memory) as an entry's
    // data, method 8; returns the decoder's result and leaves the output in
    // *out.  The declared size defaults to the largest, so that only the data
    // ends the output.  `fast` off: the careful path alone.  The streams stay
    // in in_ and out_ for the checks that follow.
    int Run(const Bytes& compressed, Bytes* out, uint32_t uncompressedSize = 0xFFFFFFFFu, bool fast = true,
            uint32_t refill = vardex::kSourceBufferSize, uint16_t method = 8) {
        Bytes buffer(refill);
        in_ = {};
        in_.memory = compressed.data();
        in_.buffer = buffer.data();
        in_.capacity = refill;
        in_.Reset(static_cast<uint32_t>(compressed.size()));
        out->clear();
        out_ = {};
        out_.write = AppendTo;
        out_.writeContext = out;
        if (progress_) {
            out_.progress = CallHost;
            out_.progressContext = &progress_;
        }
        out_.Reset(uncompressedSize);
        vardex::DecodeOptions options;
        options.inflateFastPath = fast;
        const int r = vardex::DecodeData(method, 0, in_, out_, options);
        in_.memory = nullptr;
        in_.buffer = nullptr;
        return r;
    }
    // Damaged data as Inflate reports it.
    static bool Refused(int r) { return r == vardex::kInflateBadData || r == vardex::kInflateBadCode; }

    HostProgress progress_ = nullptr;
    vardex::DecodeSource in_;
    vardex::DecodeSink out_;
};

TEST_F(InflateTest, DecodesZlibStreamsOfEveryKind) {
    struct Input {
        const char* name;
        Bytes data;
    };
    const std::vector<Input> inputs = {
        {"empty", {}},
        {"one byte", {'x'}},
        {"text 100k", vxtest::TextBytes(100000, 1)},
        {"random 70k", vxtest::RandomBytes(70000, 2)},
        {"text exactly one window", vxtest::TextBytes(32768, 3)},
        {"text one window and a byte", vxtest::TextBytes(32769, 4)},
        {"zeros 300k", Bytes(300000, 0)},
    };
    struct Mode {
        int level;
        int strategy;
    };
    const Mode modes[] = {{0, Z_DEFAULT_STRATEGY}, {1, Z_DEFAULT_STRATEGY}, {6, Z_DEFAULT_STRATEGY},
                          {9, Z_DEFAULT_STRATEGY}, {6, Z_FIXED},            {6, Z_HUFFMAN_ONLY},
                          {6, Z_RLE},              {9, Z_FILTERED}};
    for (const auto& in : inputs) {
        for (const auto& m : modes) {
            SCOPED_TRACE(std::string(in.name) + " level " + std::to_string(m.level) + " strategy " +
                         std::to_string(m.strategy));
            Bytes out;
            ASSERT_EQ(Run(RawDeflate(in.data, m.level, m.strategy), &out), 0);
            EXPECT_FALSE(out_.Stopped());
            ASSERT_EQ(out, in.data);
            EXPECT_EQ(~out_.crc, crc32(0, in.data.data(), static_cast<uInt>(in.data.size())));
        }
    }
}

TEST_F(InflateTest, EmptyStoredBlockGivesEmptyFileWithCrcZero) {
    Bytes out;
    ASSERT_EQ(Run({0x01, 0x00, 0x00, 0xFF, 0xFF}, &out), 0);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(~out_.crc, 0u);
}

TEST_F(InflateTest, SingleDistanceCodeOfOneBitIsAccepted) {
    // 'A' then a match of length 3 at distance 1.
    std::vector<uint8_t> lit(258, 0), dist(1, 1);
    lit['A'] = 1, lit[256] = 2, lit[257] = 2;
    Bytes out;
    ASSERT_EQ(Run(DynamicBlock(lit, dist, {{'A', -1}, {257, 0}, {256, -1}}), &out), 0);
    EXPECT_EQ(std::string(out.begin(), out.end()), "AAAA");
}

TEST_F(InflateTest, InvalidStreamsEndWithBadData) {
    std::vector<uint8_t> lit(258, 0), distFar(2, 0), distNone(1, 0), over(258, 0), incomplete(257, 0);
    lit['A'] = 1, lit[256] = 2, lit[257] = 2;
    distFar[1] = 1;  // only distance code 1: distance 2
    over['A'] = 1, over['B'] = 1, over[256] = 1;
    incomplete['A'] = 2, incomplete[256] = 2;

    Bytes text = vxtest::TextBytes(50000, 9);
    Bytes whole = RawDeflate(text, 6);
    Bytes truncatedMiddle(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
    Bytes lastByteMissing(whole.begin(), whole.end() - 1);
    Bytes storedCut = {0x01, 0x10, 0x00, 0xEF, 0xFF, 'a', 'b', 'c'};  // LEN 16, 3 bytes present
    // Tables that would decode cleanly if the decoder did not check the counts.
    std::vector<uint8_t> lit287(lit), dist31(31, 0), noEnd(257, 0), repeatPast(lit);
    lit287.resize(287, 0);
    dist31[0] = 1;
    noEnd['A'] = 1, noEnd['B'] = 1;
    repeatPast.resize(270, 0);  // the header announces 258: the final zero run crosses the end
    auto fixed = [](std::initializer_list<std::pair<uint32_t, unsigned>> codes) {
        BitWriter w;
        w.Put(1, 1);
        w.Put(1, 2);
        for (auto [code, bits] : codes) w.Code(code, bits);
        return w.out;
    };
    const std::pair<uint32_t, unsigned> fixedA{0x30 + 'A', 8}, fixedEnd{0, 7};

    struct Case {
        const char* name;
        Bytes stream;
    };
    const std::vector<Case> cases = {
        {"stored block with bad NLEN", {0x01, 0x05, 0x00, 0x00, 0x00, 1, 2, 3, 4, 5}},
        {"block type 3", {0x07, 0x00}},
        {"incomplete literal/length code", DynamicBlock(incomplete, {1}, {{'A', -1}, {256, -1}})},
        {"over-subscribed literal/length code", DynamicBlock(over, {1}, {{'A', -1}, {256, -1}})},
        {"distance before the first byte", DynamicBlock(lit, distFar, {{'A', -1}, {257, 1}, {256, -1}})},
        {"match in a block without distance codes", DynamicBlock(lit, distNone, {{'A', -1}, {257, -1}, {256, -1}})},
        {"data ends in the middle", truncatedMiddle},
        {"last byte missing", lastByteMissing},
        {"stored block cut short", storedCut},
        {"no data at all", {}},
        {"287 literal/length codes", DynamicBlock(lit287, {1}, {{'A', -1}, {256, -1}})},
        {"31 distance codes", DynamicBlock(lit, dist31, {{'A', -1}, {257, 0}, {256, -1}})},
        {"code lengths repeated past their count", DynamicBlock(repeatPast, {1}, {{'A', -1}, {256, -1}}, 258)},
        {"no end-of-block code", DynamicBlock(noEnd, {1}, {{'A', -1}, {'B', -1}, {'A', -1}})},
        {"literal/length symbol 286", fixed({fixedA, {0xC0 + 6, 8}, {0, 5}, fixedEnd})},
        {"distance code 30", fixed({fixedA, {1, 7}, {30, 5}, fixedEnd})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        EXPECT_FALSE(ZlibDecodes(c.stream, &out)) << "zlib refuses it too";
        EXPECT_TRUE(Refused(Run(c.stream, &out)));
    }
}

TEST_F(InflateTest, DamagedStreamsAreJudgedAsZlibJudgesThem) {
    Bytes text = vxtest::TextBytes(20000, 5);
    const Bytes streams[] = {RawDeflate(text, 9), RawDeflate(text, 6, Z_FIXED)};
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    int refused = 0, accepted = 0;
    for (const Bytes& good : streams) {
        for (int round = 0; round < 150; ++round) {
            SCOPED_TRACE(round);
            Bytes bad = good;
            for (int k = 0; k < 1 + round % 4; ++k) bad[next() % bad.size()] ^= static_cast<uint8_t>(1u << (next() % 8));
            Bytes out, expected;
            const bool zlibAccepts = ZlibDecodes(bad, &expected);
            const int r = Run(bad, &out);
            const vardex::SinkStop stop = out_.stop;
            const uint32_t crc = out_.crc;
            EXPECT_EQ(r == 0, zlibAccepts);
            if (zlibAccepts && r == 0) {
                EXPECT_EQ(out, expected);
                ++accepted;
            } else if (r != 0) {
                EXPECT_TRUE(Refused(r) || stop == vardex::SinkStop::PastDeclaredSize) << r;
                ++refused;
            }
            // The careful path alone comes to the same end.
            Bytes careful;
            EXPECT_EQ(Run(bad, &careful, 0xFFFFFFFFu, false), r) << round;
            EXPECT_EQ(out_.stop, stop) << round;
            EXPECT_EQ(out_.crc, crc) << round;
            EXPECT_EQ(careful, out) << round;
        }
    }
    // The damage must reach both outcomes, or the comparison proves little.
    EXPECT_GT(refused, 0);
    EXPECT_GT(accepted, 0);
}

std::vector<int32_t> g_percents;

int32_t RecordPercent(uint32_t, int32_t percent);

// Data whose zlib streams use every length code and every distance code:
// random bytes with copies of each length 3..258 placed at distances spread
// over every distance code's range, so that matches end and begin everywhere
// around the fast path's limits (the end of a 32 KiB window, a refill of the
// input) as well.
Bytes EveryCode(uint32_t seed) {
    Bytes d = vxtest::RandomBytes(40000, seed);
    static const unsigned kDistanceBases[] = {1,   2,   3,   4,   5,    7,    9,    13,   17,   25,
                                              33,  49,  65,  97,  129,  193,  257,  385,  513,  769,
                                              1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    unsigned length = 3;
    uint32_t x = seed;
    for (int round = 0; round < 3; ++round) {
        for (unsigned base : kDistanceBases) {
            x = x * 1664525u + 1013904223u;
            unsigned distance = base + (x >> 8) % (base < 4 ? 1 : base / 2);
            for (unsigned i = 0; i < length; ++i) d.push_back(d[d.size() - distance]);
            for (int k = 0; k < 7; ++k) d.push_back(static_cast<uint8_t>(x >> (k * 3)));
            length = length == 258 ? 3 : length + 37 > 258 ? 258 : length + 37;
        }
    }
    for (unsigned l = 3; l <= 258; ++l) {
        unsigned distance = 1 + (l * 131) % 32768;
        if (distance > d.size()) distance = 1;
        for (unsigned i = 0; i < l; ++i) d.push_back(d[d.size() - distance]);
        d.push_back(static_cast<uint8_t>(l));
    }
    return d;
}

TEST_F(InflateTest, FastAndCarefulPathsAgreeOnEveryKindOfStream) {
    struct Input {
        const char* name;
        Bytes data;
    };
    Bytes runs;
    for (unsigned n = 1; runs.size() < 90000; ++n) runs.insert(runs.end(), n % 300, static_cast<uint8_t>(n));
    // Far matches over several windows, so that they reach across the
    // places where the decoder moves its history down.
    Bytes farMatches;
    for (uint32_t seed = 4; seed < 9; ++seed) {
        const Bytes part = EveryCode(seed);
        farMatches.insert(farMatches.end(), part.begin(), part.end());
    }
    const std::vector<Input> inputs = {
        {"every length and distance code", EveryCode(1)},
        {"every code, shifted", EveryCode(2)},
        {"text", vxtest::TextBytes(150000, 6)},
        {"runs of every length", runs},
        {"window minus one", vxtest::TextBytes(32767, 7)},
        {"two windows plus one", vxtest::TextBytes(65537, 8)},
        {"every code, many windows", farMatches},
    };
    struct Mode {
        int level;
        int strategy;
    };
    const Mode modes[] = {{0, Z_DEFAULT_STRATEGY}, {1, Z_DEFAULT_STRATEGY}, {9, Z_DEFAULT_STRATEGY},
                          {6, Z_FIXED},            {6, Z_RLE}};
    progress_ = &RecordPercent;
    for (const auto& in : inputs) {
        for (const auto& m : modes) {
            SCOPED_TRACE(std::string(in.name) + " level " + std::to_string(m.level) + " strategy " +
                         std::to_string(m.strategy));
            const Bytes stream = RawDeflate(in.data, m.level, m.strategy);
            // The stream cut at a few places as well: both paths must stop alike.
            for (size_t cut : {stream.size(), stream.size() * 3 / 4, stream.size() - 9}) {
                const Bytes part(stream.begin(), stream.begin() + static_cast<long>(cut));
                Bytes fast, careful;
                g_percents.clear();
                int r = Run(part, &fast, static_cast<uint32_t>(in.data.size()), true);
                const vardex::SinkStop stop = out_.stop;
                const uint32_t crc = out_.crc;
                const std::vector<int32_t> fastPercents = g_percents;
                g_percents.clear();
                EXPECT_EQ(Run(part, &careful, static_cast<uint32_t>(in.data.size()), false), r) << cut;
                EXPECT_EQ(out_.stop, stop) << cut;
                EXPECT_EQ(out_.crc, crc) << cut;
                EXPECT_EQ(g_percents, fastPercents) << cut;
                ASSERT_EQ(fast, careful) << cut;
                if (cut == stream.size()) {
                    EXPECT_EQ(r, 0);
                    ASSERT_EQ(fast, in.data);
                }
            }
        }
    }
}

// zlib's stream ended by a sync flush: its blocks are not final and the next
// block starts on a byte.
Bytes SyncFlushed(const Bytes& data, int level) {
    return vxtest::ZlibRawDeflate(data, level, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH);
}

// One symbol of the fixed literal/length code.
void FixedSymbol(BitWriter& w, unsigned symbol) {
    if (symbol < 144)
        w.Code(0x30 + symbol, 8);
    else if (symbol < 256)
        w.Code(0x190 + symbol - 144, 9);
    else if (symbol < 280)
        w.Code(symbol - 256, 7);
    else
        w.Code(0xC0 + symbol - 280, 8);
}

// Every block type in one stream: zlib's dynamic blocks over text, a stored
// block written here, then a final fixed block that uses every length code
// and every distance code, each at the smallest and the largest value of its
// extra bits, with runs of 0 to 40 literals between the matches, so that
// matches begin and end at every distance from the end of the window.
Bytes EveryBlockAndCode() {
    Bytes stream = SyncFlushed(vxtest::TextBytes(40000, 11), 9);
    BitWriter w;
    w.out = stream;
    w.Put(0, 1);  // stored, not final
    w.Put(0, 2);
    w.bit = 0;    // the length fields start on the next byte
    const Bytes stored = vxtest::RandomBytes(3000, 12);
    w.Put(static_cast<uint32_t>(stored.size()), 16);
    w.Put(static_cast<uint32_t>(~stored.size() & 0xFFFF), 16);
    for (uint8_t b : stored) w.Put(b, 8);

    w.Put(1, 1);  // fixed, final
    w.Put(1, 2);
    unsigned literals = 0;
    for (int lc = 0; lc < vardex::kDeflateLengthCodes; ++lc) {
        const unsigned lextra = vardex::kDeflateLengthExtra[lc];
        for (unsigned le : {0u, (1u << lextra) - 1}) {
            if (lc == vardex::kDeflateLengthCodes - 2 && le == 31) le = 30;  // 284 stops at 257
            for (int dc = 0; dc < vardex::kDeflateDistanceCodes; ++dc) {
                const unsigned dextra = vardex::kDeflateDistanceExtra[dc];
                for (unsigned de : {0u, (1u << dextra) - 1}) {
                    for (unsigned k = 0; k < literals % 41; ++k) FixedSymbol(w, 'a' + k % 26);
                    literals += 7;
                    FixedSymbol(w, 257 + static_cast<unsigned>(lc));
                    w.Put(le, lextra);
                    w.Code(static_cast<uint32_t>(dc), 5);
                    w.Put(de, dextra);
                }
            }
        }
    }
    FixedSymbol(w, 256);
    return w.out;
}

TEST_F(InflateTest, FastAndCarefulPathsAgreeOnEveryCodeAtEveryInputMargin) {
    // Refills of every small size move the end of the bytes in hand (where
    // the fast path stops) across every kind of field.
    struct Input {
        const char* name;
        Bytes stream;
    };
    const std::vector<Input> inputs = {
        {"every block type, every length and distance code", EveryBlockAndCode()},
        {"zlib level 9", RawDeflate(EveryCode(3), 9)},
    };
    progress_ = &RecordPercent;
    for (const auto& in : inputs) {
        Bytes expected;
        ASSERT_TRUE(ZlibDecodes(in.stream, &expected)) << in.name;
        ASSERT_GT(expected.size(), 2 * 32768u);  // several windows
        for (uint32_t refill : {1u, 2u, 7u, 8u, 9u, 15u, 64u, 4096u, vardex::kSourceBufferSize}) {
            SCOPED_TRACE(std::string(in.name) + ", refills of " + std::to_string(refill));
            Bytes fast, careful;
            g_percents.clear();
            ASSERT_EQ(Run(in.stream, &fast, static_cast<uint32_t>(expected.size()), true, refill), 0);
            const std::vector<int32_t> fastPercents = g_percents;
            g_percents.clear();
            ASSERT_EQ(Run(in.stream, &careful, static_cast<uint32_t>(expected.size()), false, refill), 0);
            EXPECT_EQ(g_percents, fastPercents);
            // One report per 32 KiB window and one for the rest.
            EXPECT_EQ(g_percents.size(), expected.size() / 32768 + 1);
            ASSERT_EQ(fast, expected);
            ASSERT_EQ(careful, expected);
        }
    }
}

// Codes of every length from 1 to 15 bits, in the literal/length code and in
// the distance code (Deflate64's two extra distance codes among the longest),
// so that both decode tables need sub-tables and links from their roots.
TEST_F(InflateTest, CodesOfEveryLengthUpToFifteenBitsDecodeOnBothPaths) {
    for (uint16_t method : {8, 9}) {
        SCOPED_TRACE(method);
        const bool wide = method == 9;
        std::vector<uint8_t> lit(286), dist(wide ? 32 : 30);
        for (unsigned i = 0; i < 13; ++i) lit['A' + i] = static_cast<uint8_t>(i + 1);
        lit[257] = 14;
        lit[256] = 15;
        lit[285] = 15;
        for (unsigned c = 0; c < 14; ++c) dist[c] = static_cast<uint8_t>(c + 1);
        dist[dist.size() - 2] = dist[dist.size() - 1] = 15;
        const auto lc = CanonicalCodes(lit);
        const auto dc = CanonicalCodes(dist);
        BitWriter w = DynamicHeader(lit, dist);
        Bytes expected;
        auto literal = [&](unsigned symbol) {
            w.Code(lc[symbol], lit[symbol]);
            expected.push_back(static_cast<uint8_t>(symbol));
        };
        // Enough output first for the farthest distance.
        for (unsigned k = 0; expected.size() < 70000; ++k) literal('A' + (k * 7 + k / 13) % 13);
        unsigned k = 0;
        for (unsigned c = 0; c < dist.size(); ++c) {
            if (dist[c] == 0) continue;
            const unsigned extra = c < 30 ? vardex::kDeflateDistanceExtra[c] : vardex::kDeflate64DistanceExtra;
            const unsigned base = c < 30 ? vardex::kDeflateDistanceBase[c] : vardex::kDeflate64DistanceBase[c - 30];
            for (unsigned e : {0u, (1u << extra) - 1}) {
                for (bool longest : {false, true}) {
                    for (unsigned n = 0; n < k % 5; ++n) literal('A' + (k + n) % 13);
                    ++k;
                    unsigned length = 3;
                    if (longest) {
                        w.Code(lc[285], lit[285]);
                        length = 258;
                        if (wide) {
                            w.Put(997, 16);  // 3 + 997
                            length = 1000;
                        }
                    } else {
                        w.Code(lc[257], lit[257]);
                    }
                    w.Code(dc[c], dist[c]);
                    w.Put(e, extra);
                    const size_t distance = base + e;
                    for (unsigned i = 0; i < length; ++i) expected.push_back(expected[expected.size() - distance]);
                }
            }
        }
        w.Code(lc[256], lit[256]);
        if (!wide) {
            Bytes judged;
            ASSERT_TRUE(ZlibDecodes(w.out, &judged));
            ASSERT_EQ(judged, expected);
        }
        for (uint32_t refill : {7u, vardex::kSourceBufferSize}) {
            for (bool fast : {true, false}) {
                Bytes out;
                EXPECT_EQ(Run(w.out, &out, static_cast<uint32_t>(expected.size()), fast, refill, method), 0);
                EXPECT_EQ(out, expected) << fast << " " << refill;
            }
        }
    }
}

int32_t RecordPercent(uint32_t, int32_t percent) {
    g_percents.push_back(percent);
    return 1;
}

int32_t CancelAtOnce(uint32_t, int32_t) { return 0; }

TEST_F(InflateTest, ProgressStaysWithinZeroToHundredBeyondTwentyOneMegabytes) {
    const size_t size = 25u * 1024 * 1024;
    Bytes zeros(size, 0);
    Bytes compressed = RawDeflate(zeros, 9);
    zeros = {};
    g_percents.clear();
    progress_ = &RecordPercent;
    Bytes out;
    ASSERT_EQ(Run(compressed, &out, static_cast<uint32_t>(size)), 0);
    EXPECT_EQ(out.size(), size);
    ASSERT_FALSE(g_percents.empty());
    for (size_t i = 0; i < g_percents.size(); ++i) {
        ASSERT_GE(g_percents[i], 0);
        ASSERT_LE(g_percents[i], 100);
        if (i > 0) {
            ASSERT_GE(g_percents[i], g_percents[i - 1]);
        }
    }
    EXPECT_EQ(g_percents.back(), 100);
}

// A cancel at the first report stops Inflate there, inside the block: the
// first window is all the sink ever took.
TEST_F(InflateTest, HostCancelEndsDecodingAtTheFlushItAnswered) {
    Bytes text = vxtest::TextBytes(400000, 8);
    progress_ = &CancelAtOnce;
    Bytes out;
    for (const bool fast : {true, false}) {
        EXPECT_EQ(Run(RawDeflate(text, 6), &out, static_cast<uint32_t>(text.size()), fast), vardex::kInflateStopped);
        EXPECT_EQ(out_.stop, vardex::SinkStop::Cancelled);
        EXPECT_EQ(out.size(), vardex::kInflateWindowSize);
    }
}

// Into memory: a target too small for the entry refuses the write that does
// not fit (nothing of it stored), and Inflate stops at that flush.
TEST(InflateIntoMemory, ATargetTooSmallStopsDecodingAtTheFlushThatDidNotFit) {
    const Bytes text = vxtest::TextBytes(100000, 3);
    const Bytes stream = RawDeflate(text, 6);
    Bytes space(40000);
    vardex::MemoryTarget target{space.data(), space.size(), 0};
    Bytes buffer(vardex::kSourceBufferSize);
    vardex::DecodeSource in;
    in.memory = stream.data();
    in.buffer = buffer.data();
    in.Reset(static_cast<uint32_t>(stream.size()));
    vardex::DecodeSink out;
    out.write = vardex::WriteToMemory;
    out.writeContext = &target;
    out.Reset(static_cast<uint32_t>(text.size()));
    EXPECT_EQ(vardex::DecodeData(8, 0, in, out), vardex::kInflateStopped);
    EXPECT_EQ(out.stop, vardex::SinkStop::WriteFailed);
    ASSERT_EQ(target.size, vardex::kInflateWindowSize);
    EXPECT_TRUE(std::equal(space.begin(), space.begin() + vardex::kInflateWindowSize, text.begin()));
}

}  // namespace
