// Inflate (RFC 1951): stored, fixed-Huffman and dynamic-Huffman blocks,
// decoded through two-level lookup tables.  Deflate64 is the same decoder
// with its three differences: a 64 KiB window, two more distance codes and a
// last length code that carries 16 extra bits (matches up to 65,538 bytes).
//
// Damaged input is expected.  Beyond the format's own checks the decoder
// refuses a distance reaching before the first byte of the entry, a match in
// a block without distance codes, and any code that would need bits past the
// end of the entry's data: once the source reports the end, zero bits are
// supplied so that a table lookup can still be made, but consuming one of
// them is invalid data.
#include "codecs/inflate.h"

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "codecs/deflate_format.h"
#include "codecs/bit_reader.h"
#include "codecs/streams.h"
#include "codecs/window.h"

namespace vardex {

namespace {

// A decode table entry is 32 bits: the code's bits at this level (0..15) in
// bits 0-4, what the code means in the flag bits, the number of extra bits
// that follow it (or a link's sub-table width) in bits 8-12, and its value
// (literal, length or distance base, or a link's sub-table start) in the top
// 16 bits.  A length or distance is an entry without flags.
constexpr uint32_t kEntryCodeBits = 0x1F;
constexpr uint32_t kEntryLiteral = 1u << 7;  // a literal byte, or a code-length symbol
constexpr unsigned kEntryExtraShift = 8;
constexpr uint32_t kEntryInvalid = 1u << 13;     // no code has these bits (or codes 286, 287)
constexpr uint32_t kEntryEndOfBlock = 1u << 14;  // code 256
constexpr uint32_t kEntrySubtable = 1u << 15;    // the code continues in a sub-table
constexpr uint32_t kEntryExceptional = kEntryInvalid | kEntryEndOfBlock | kEntrySubtable;
constexpr unsigned kEntryValueShift = 16;

constexpr uint32_t MakeEntry(uint32_t value, unsigned extra, uint32_t flags = 0) {
    return value << kEntryValueShift | extra << kEntryExtraShift | flags;
}
inline unsigned EntryBits(uint32_t e) { return e & kEntryCodeBits; }
inline unsigned EntryExtra(uint32_t e) { return (e >> kEntryExtraShift) & 0x1F; }
inline unsigned EntryValue(uint32_t e) { return e >> kEntryValueShift; }

// Two-level tables: a root indexed by the next root bits, and for each root
// prefix of longer codes a sub-table as wide as the longest of them needs.
// The sizes are the worst cases over every complete code (zlib's `enough`
// figure, 852, for 286 literal/length codes of at most 15 bits under a 9-bit
// root).  For 32 distance codes under a 6-bit root: a sub-table of width d
// holds at least d + 1 codes and d is at most 9, so 32 codes make at most
// three of width 9 and one of width 1 beside the root's 64 entries.
constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kLiteralRootBits = 9;
constexpr unsigned kDistanceRootBits = 6;
constexpr unsigned kCodeLengthRootBits = 7;
constexpr size_t kLiteralTableSize = 852;
constexpr size_t kDistanceTableSize = 64 + 3 * 512 + 2;
constexpr size_t kCodeLengthTableSize = size_t{1} << kCodeLengthRootBits;

// The longest Deflate match (code 285).
constexpr unsigned kDeflateMaxMatch = kDeflateLengthBase[kDeflateLengthCodes - 1];

// The entry of each symbol of one variant (its code bits added when a table
// is built).  Literal/length codes 0..287: literals, end of block, lengths
// 257..285 and the two codes 286 and 287, which the fixed code has but no
// stream may use; distance codes 0..29, and for Deflate64 30 and 31.
struct VariantCodes {
    uint32_t literalEntries[288] = {};
    uint32_t distanceEntries[kDeflate64DistanceCodes] = {};
    unsigned distanceCodes = kDeflateDistanceCodes;
    uint32_t windowSize = kInflateWindowSize;

    constexpr explicit VariantCodes(bool deflate64) {
        for (uint32_t i = 0; i < 256; ++i) literalEntries[i] = MakeEntry(i, 0, kEntryLiteral);
        literalEntries[256] = kEntryEndOfBlock;
        for (int i = 0; i < kDeflateLengthCodes; ++i)
            literalEntries[257 + i] = MakeEntry(kDeflateLengthBase[i], kDeflateLengthExtra[i]);
        literalEntries[286] = literalEntries[287] = kEntryInvalid;
        for (int i = 0; i < kDeflateDistanceCodes; ++i)
            distanceEntries[i] = MakeEntry(kDeflateDistanceBase[i], kDeflateDistanceExtra[i]);
        distanceEntries[30] = distanceEntries[31] = kEntryInvalid;
        if (!deflate64) return;
        literalEntries[257 + kDeflateLengthCodes - 1] = MakeEntry(kDeflate64LastLengthBase, kDeflate64LastLengthExtra);
        for (int i = 0; i < 2; ++i)
            distanceEntries[kDeflateDistanceCodes + i] = MakeEntry(kDeflate64DistanceBase[i], kDeflate64DistanceExtra);
        distanceCodes = kDeflate64DistanceCodes;
        windowSize = kDeflate64WindowSize;
    }
};
constexpr VariantCodes kDeflateCodes(false);
constexpr VariantCodes kDeflate64Codes(true);
constexpr const uint8_t* kCodeLengthOrder = kDeflateCodeLengthOrder;

constexpr uint32_t kCodeLengthEntries[kDeflateCodeLengthCodes] = {
    MakeEntry(0, 0, kEntryLiteral),  MakeEntry(1, 0, kEntryLiteral),  MakeEntry(2, 0, kEntryLiteral),
    MakeEntry(3, 0, kEntryLiteral),  MakeEntry(4, 0, kEntryLiteral),  MakeEntry(5, 0, kEntryLiteral),
    MakeEntry(6, 0, kEntryLiteral),  MakeEntry(7, 0, kEntryLiteral),  MakeEntry(8, 0, kEntryLiteral),
    MakeEntry(9, 0, kEntryLiteral),  MakeEntry(10, 0, kEntryLiteral), MakeEntry(11, 0, kEntryLiteral),
    MakeEntry(12, 0, kEntryLiteral), MakeEntry(13, 0, kEntryLiteral), MakeEntry(14, 0, kEntryLiteral),
    MakeEntry(15, 0, kEntryLiteral), MakeEntry(16, 0, kEntryLiteral), MakeEntry(17, 0, kEntryLiteral),
    MakeEntry(18, 0, kEntryLiteral)};

// Table build results.
constexpr int kTableOk = 0;
constexpr int kTableIncomplete = 1;  // longest code above 1 bit (kInflateBadData)
constexpr int kTableOversubscribed = 2;  // (kInflateBadCode)

// Builds the table for n code lengths (each 0..15) in place, `capacity`
// entries at `table`.  Codes are assigned in canonical order and stored
// bit-reversed, so that the table is indexed by the next bits of the LSB-first
// buffer.  An incomplete code is refused unless its longest code has 1 bit or
// `incompleteAllowed` (the fixed distance code, whose codes all fit the root);
// the bits no code has lead to invalid entries, as does every entry of a code
// without any lengths.
int BuildTable(uint32_t* table, size_t capacity, unsigned rootBits, const uint8_t* lengths, unsigned n,
               const uint32_t* symbolEntries, bool incompleteAllowed = false) {
    unsigned count[kMaxCodeBits + 1] = {};
    for (unsigned i = 0; i < n; ++i) ++count[lengths[i]];
    const uint32_t rootSize = uint32_t{1} << rootBits;
    for (uint32_t i = 0; i < rootSize; ++i) table[i] = kEntryInvalid;
    if (count[0] == n) return kTableOk;

    unsigned longest = kMaxCodeBits;
    while (count[longest] == 0) --longest;
    int left = 1;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
        left = (left << 1) - static_cast<int>(count[len]);
        if (left < 0) return kTableOversubscribed;
    }
    if (left > 0 && longest > 1 && !incompleteAllowed) return kTableIncomplete;
    assert(left == 0 || longest <= rootBits);

    // Symbols in canonical order: by length, then by value.
    uint16_t offset[kMaxCodeBits + 2] = {};
    for (unsigned len = 1; len <= kMaxCodeBits; ++len)
        offset[len + 1] = static_cast<uint16_t>(offset[len] + count[len]);
    uint16_t sorted[288];
    for (unsigned i = 0; i < n; ++i)
        if (lengths[i] != 0) sorted[offset[lengths[i]]++] = static_cast<uint16_t>(i);
    const unsigned coded = n - count[0];

    uint32_t code = 0;  // the next canonical code, not reversed
    unsigned len = 1;
    unsigned left0 = count[1];
    unsigned i = 0;
    // Codes that fit the root: each fills every entry its bits select.
    for (; i < coded; ++i) {
        while (left0 == 0) {
            code <<= 1;
            left0 = count[++len];
        }
        if (len > rootBits) break;
        const uint32_t entry = symbolEntries[sorted[i]] | len;
        for (uint32_t k = ReverseBits(code, len); k < rootSize; k += uint32_t{1} << len) table[k] = entry;
        ++code;
        --left0;
    }
    // Longer codes, by root prefix: in canonical order a prefix's codes are
    // consecutive and its last code is its longest.
    uint32_t nextFree = rootSize;
    uint32_t prefix = rootSize;  // none yet
    uint32_t subStart = 0;
    unsigned subBits = 0;
    for (; i < coded; ++i) {
        while (left0 == 0) {
            code <<= 1;
            left0 = count[++len];
        }
        const uint32_t reversed = ReverseBits(code, len);
        if ((reversed & (rootSize - 1)) != prefix) {
            prefix = reversed & (rootSize - 1);
            // The widest code of this prefix: the last one before the next
            // prefix begins, found by walking the code space forward.
            unsigned widest = len;
            uint32_t walkCode = code;
            unsigned walkLen = len;
            unsigned walkLeft = left0;
            for (unsigned j = i + 1; j < coded; ++j) {
                ++walkCode;
                --walkLeft;
                while (walkLeft == 0) {
                    walkCode <<= 1;
                    walkLeft = count[++walkLen];
                }
                if ((ReverseBits(walkCode, walkLen) & (rootSize - 1)) != prefix) break;
                widest = walkLen;
            }
            subBits = widest - rootBits;
            subStart = nextFree;
            nextFree += uint32_t{1} << subBits;
            if (nextFree > capacity) return kTableOversubscribed;  // cannot happen for a complete code
            for (uint32_t k = subStart; k < nextFree; ++k) table[k] = kEntryInvalid;
            table[prefix] = MakeEntry(subStart, subBits, kEntrySubtable) | rootBits;
        }
        const unsigned subLen = len - rootBits;
        const uint32_t entry = symbolEntries[sorted[i]] | subLen;
        for (uint32_t k = reversed >> rootBits; k < (uint32_t{1} << subBits); k += uint32_t{1} << subLen)
            table[subStart + k] = entry;
        ++code;
        --left0;
    }
    return kTableOk;
}
// One entry's decoding: the bit reader over the source, the window over its
// storage, the variant's codes and the decode tables, built in place for
// each block (the fixed code's are constants, FixedTablesOf).
// It lives in the caller's decoder memory for one call of Inflate, so that a
// decoding started while another waits (from a progress report) has a state
// of its own.
struct InflateState {
    BitReader bits;
    OutputWindow window;
    const VariantCodes& codes;
    bool fastPath = true;
    uint32_t literals[kLiteralTableSize];
    uint32_t distances[kDistanceTableSize];
    uint32_t codeLengths[kCodeLengthTableSize];

    InflateState(DecodeSource& in, DecodeSink& out, const VariantCodes& c, uint8_t* slide, bool fast)
        : bits(in), window(slide, c.windowSize, out), codes(c), fastPath(fast) {}
    InflateState(const InflateState&) = delete;
    InflateState& operator=(const InflateState&) = delete;
};

// The entry of the next code through the root and, for a longer code, its
// sub-table; the code's bits are consumed (none for an invalid entry).
uint32_t DecodeEntry(BitReader& in, const uint32_t* table, unsigned rootBits) {
    in.Need(kMaxCodeBits);
    uint32_t e = table[in.Peek(rootBits)];
    if (e & kEntrySubtable) {
        in.Drop(rootBits);
        e = table[EntryValue(e) + in.Peek(EntryExtra(e))];
    }
    in.Drop(EntryBits(e));
    return e;
}

// Copies a match of `length` bytes from `distance` back to window position w
// and returns the new position.  The copy neither wraps nor reaches the end
// of the window (the fast path guarantees both), and writes nothing past the
// match: the window's next bytes are still history.
[[gnu::always_inline]] inline unsigned CopyMatchFast(uint8_t* window, unsigned w, unsigned from, unsigned length,
                                                     unsigned distance) {
    uint8_t* out = window + w;
    const uint8_t* in = window + from;
    if (length < 8 && distance >= 4) {
        // The commonest matches first: two words of four (the second one
        // ending at the match's end), or byte by byte for the shortest (the
        // part of a match after the window's end can be a byte or two).
        if (length >= 4) {
            memcpy(out, in, 4);
            memcpy(out + length - 4, in + length - 4, 4);
        } else {
            for (unsigned i = 0; i < length; ++i) out[i] = in[i];
        }
        return w + length;
    }
    if (distance >= 16 && length > 16) {
        // As below, by 16 bytes.
        for (unsigned i = 0; i + 16 <= length; i += 16) memcpy(out + i, in + i, 16);
        memcpy(out + length - 16, in + length - 16, 16);
    } else if (distance >= 16 && length >= 8) {
        // Both words read before either is written: the second read would
        // otherwise wait on the first write it overlaps.
        uint64_t head, tail;
        memcpy(&head, in, 8);
        memcpy(&tail, in + length - 8, 8);
        memcpy(out, &head, 8);
        memcpy(out + length - 8, &tail, 8);
    } else if (distance >= 8 && length >= 8) {
        // Each word read lies wholly before the bytes it is written to; the
        // last one ends exactly at the match's end and rewrites bytes that
        // already hold their value.
        for (unsigned i = 0; i + 8 <= length; i += 8) memcpy(out + i, in + i, 8);
        memcpy(out + length - 8, in + length - 8, 8);
    } else if (distance == 1) {
        memset(out, in[0], length);
    } else if (length >= 16) {
        // A short period: its first bytes one by one, up to a multiple of
        // the period that is at least a word, then words copied from that
        // multiple back, which never overlap the bytes they are written to.
        const unsigned stride = distance * ((8 + distance - 1) / distance);
        unsigned i = 0;
        for (; i < stride; ++i) out[i] = in[i];
        for (; i + 8 <= length; i += 8) memcpy(out + i, out + i - stride, 8);
        for (; i < length; ++i) out[i] = out[i - stride];
    } else if (distance >= 4) {
        // Words of four, the last one ending at the match's end, as above.
        for (unsigned i = 0; i + 4 <= length; i += 4) memcpy(out + i, in + i, 4);
        memcpy(out + length - 4, in + length - 4, 4);
    } else {
        for (unsigned i = 0; i < length; ++i) out[i] = in[i];
    }
    return w + length;
}

// The fast path: while a word of input is in hand and a longest Deflate match
// (or three literals) still fits below the end of the window, the 64-bit
// buffer is refilled to at least 56 bits at the top of each step, which
// covers a whole literal/length code with its extra bits plus a distance code
// with its extra bits (at most 48 bits), or three literals (the second and
// third are taken only when their codes fit the root, 9 bits each).  The
// window is never flushed.  Deflate64 (kWide) keeps two words in hand: its
// longer fields (up to 60 bits) take a second refill before the distance,
// and its matches longer than 258 bytes are copied by the window, which
// flushes as it fills.  Returns kInflateOk and leaves *ended when the block
// ended, kInflateBadData for an invalid code or distance, and kInflateOk
// without *ended when the careful path must take the next step.
template <bool kWide>
int InflateFast(InflateState& st, const uint32_t* tl, const uint32_t* td, bool* ended) {
    DecodeSource& source = st.bits.in;
    OutputWindow& window = st.window;
    uint8_t* const slide = window.data;
    const uint8_t* next = source.next;
    const uint8_t* const end = source.end;
    uint64_t buffer = st.bits.buffer;
    unsigned count = st.bits.count;
    unsigned w = window.pos;
    // Bytes produced before window position 0 of this lap.
    uint64_t lapStart = window.produced - w;
    constexpr uint64_t lmask = (uint64_t{1} << kLiteralRootBits) - 1;
    constexpr uint64_t dmask = (uint64_t{1} << kDistanceRootBits) - 1;
    const unsigned windowSize = window.size;
    int result = kInflateOk;
    // Fills the buffer to at least 56 bits from a word of input in hand.
    auto refill = [&] {
        uint64_t word;
        memcpy(&word, next, 8);
        if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
        buffer |= word << count;
        const unsigned bytes = (63 - count) >> 3;
        next += bytes;
        count += bytes * 8;
    };
    auto consume = [&](unsigned n) {
        buffer >>= n;
        count -= n;
    };
    auto bitsOf = [&](unsigned n) { return static_cast<unsigned>(buffer & ((uint64_t{1} << n) - 1)); };

    constexpr ptrdiff_t kInHand = kWide ? 16 : 8;
    while (end - next >= kInHand && w < windowSize - kDeflateMaxMatch) {
        refill();
        uint32_t e = tl[buffer & lmask];
        if (e & kEntrySubtable) {
            consume(kLiteralRootBits);
            e = tl[EntryValue(e) + bitsOf(EntryExtra(e))];
        }
        consume(EntryBits(e));
        if (e & kEntryLiteral) {
            slide[w++] = static_cast<uint8_t>(EntryValue(e));
            e = tl[buffer & lmask];
            if (e & kEntryLiteral) {
                consume(EntryBits(e));
                slide[w++] = static_cast<uint8_t>(EntryValue(e));
                e = tl[buffer & lmask];
                if (e & kEntryLiteral) {
                    consume(EntryBits(e));
                    slide[w++] = static_cast<uint8_t>(EntryValue(e));
                }
            }
            continue;
        }
        if (e & kEntryExceptional) {
            if (e & kEntryEndOfBlock)
                *ended = true;
            else
                result = kInflateBadData;
            break;
        }
        const unsigned length = EntryValue(e) + bitsOf(EntryExtra(e));
        consume(EntryExtra(e));
        // A distance code with its extra bits takes at most 15 + 14 bits; the
        // first refill took at most 7 of the 16 bytes in hand.
        if constexpr (kWide) {
            if (count < 29) refill();
        }
        e = td[buffer & dmask];
        if (e & kEntrySubtable) {
            consume(kDistanceRootBits);
            e = td[EntryValue(e) + bitsOf(EntryExtra(e))];
        }
        consume(EntryBits(e));
        if (e & kEntryExceptional) {
            result = kInflateBadData;  // an unused code, or a block without distance codes
            break;
        }
        const unsigned distance = EntryValue(e) + bitsOf(EntryExtra(e));
        consume(EntryExtra(e));
        if (distance > lapStart + w) {
            result = kInflateBadData;
            break;
        }
        if (kWide && length > kDeflateMaxMatch) {
            window.pos = w;
            window.produced = lapStart + w;
            window.Copy(distance, length);
            w = window.pos;
            lapStart = window.produced - w;
            if (window.Stopped()) {
                result = kInflateStopped;
                break;
            }
            continue;
        }
        if (distance <= w) {
            w = CopyMatchFast(slide, w, w - distance, length, distance);
        } else {
            // The source begins in the previous lap of the window.
            unsigned from = w + windowSize - distance;
            unsigned run = windowSize - from;
            if (run > length) run = length;
            memmove(slide + w, slide + from, run);  // never overlapping: from > w
            w += run;
            if (length > run) w = CopyMatchFast(slide, w, 0, length - run, distance);
        }
    }
    // Bits above the count must be zero for the careful path's refill.
    st.bits.buffer = count >= 64 ? buffer : buffer & ((uint64_t{1} << count) - 1);
    st.bits.count = count;
    source.next = next;
    window.pos = w;
    window.produced = lapStart + w;
    return result;
}

int InflateCodes(InflateState& st, const uint32_t* tl, const uint32_t* td) {
    BitReader& in = st.bits;
    OutputWindow& window = st.window;
    for (;;) {
        if (st.fastPath && in.padding == 0) {
            bool ended = false;
            const bool wide = st.codes.windowSize == kDeflate64WindowSize;
            int result = wide ? InflateFast<true>(st, tl, td, &ended) : InflateFast<false>(st, tl, td, &ended);
            if (result != kInflateOk || ended) return result;
        }
        uint32_t e = DecodeEntry(in, tl, kLiteralRootBits);
        if ((e & kEntryInvalid) || in.Overrun()) return kInflateBadData;
        if (e & kEntryLiteral) {
            window.Put(static_cast<uint8_t>(EntryValue(e)));
            if (window.Stopped()) return kInflateStopped;
            continue;
        }
        if (e & kEntryEndOfBlock) return kInflateOk;

        const unsigned length = EntryValue(e) + in.Take(EntryExtra(e));
        e = DecodeEntry(in, td, kDistanceRootBits);
        if (e & kEntryExceptional) return kInflateBadData;  // an unused code, or a block without distance codes
        const unsigned distance = EntryValue(e) + in.Take(EntryExtra(e));
        if (in.Overrun() || distance > window.produced) return kInflateBadData;
        window.Copy(distance, length);
        if (window.Stopped()) return kInflateStopped;
    }
}

int InflateStored(InflateState& st) {
    BitReader& in = st.bits;
    in.Drop(in.count & 7);
    unsigned length = in.Take(16);
    unsigned check = in.Take(16);
    if (in.Overrun() || length != (~check & 0xFFFF)) return kInflateBadData;
    // The whole bytes the bit buffer still holds come first, then the rest
    // straight from the source.
    for (; length > 0 && in.count >= 8; --length) {
        uint8_t b = static_cast<uint8_t>(in.Take(8));
        if (in.Overrun()) return kInflateBadData;
        st.window.Put(b);
        if (st.window.Stopped()) return kInflateStopped;
    }
    DecodeSource& source = in.in;
    while (length > 0) {
        if (source.InHand() == 0 && !source.Refill()) return kInflateBadData;
        const unsigned n = source.InHand() < length ? static_cast<unsigned>(source.InHand()) : length;
        st.window.Append(source.next, n);
        if (st.window.Stopped()) return kInflateStopped;
        source.next += n;
        length -= n;
    }
    return kInflateOk;
}

// The fixed code's tables: the same for every block of a variant, so they
// are constants, built once per process (as zlib ships them built) rather
// than once per entry, which a test of thousands of small entries would feel.
struct FixedTables {
    uint32_t literals[size_t{1} << kLiteralRootBits];
    uint32_t distances[size_t{1} << kDistanceRootBits];

    explicit FixedTables(const VariantCodes& codes) {
        uint8_t lengths[288];
        for (unsigned i = 0; i < 144; ++i) lengths[i] = 8;
        for (unsigned i = 144; i < 256; ++i) lengths[i] = 9;
        for (unsigned i = 256; i < 280; ++i) lengths[i] = 7;
        for (unsigned i = 280; i < 288; ++i) lengths[i] = 8;
        int r = BuildTable(literals, std::size(literals), kLiteralRootBits, lengths, 288, codes.literalEntries);
        assert(r == kTableOk);
        // 30 of the 32 five-bit codes (incomplete by design), all 32 for Deflate64.
        for (unsigned i = 0; i < codes.distanceCodes; ++i) lengths[i] = 5;
        r = BuildTable(distances, std::size(distances), kDistanceRootBits, lengths, codes.distanceCodes,
                       codes.distanceEntries, true);
        assert(r == kTableOk);
        (void)r;
    }
};

const FixedTables& FixedTablesOf(const VariantCodes& codes) {
    if (&codes == &kDeflate64Codes) {
        static const FixedTables deflate64(kDeflate64Codes);
        return deflate64;
    }
    assert(&codes == &kDeflateCodes);
    static const FixedTables deflate(kDeflateCodes);
    return deflate;
}

int InflateFixed(InflateState& st) {
    const FixedTables& fixed = FixedTablesOf(st.codes);
    const int r = InflateCodes(st, fixed.literals, fixed.distances);
    return r == kInflateOk || r == kInflateStopped ? r : kInflateBadData;
}

int InflateDynamic(InflateState& st) {
    BitReader& in = st.bits;
    unsigned literalCount = in.Take(5) + 257;
    unsigned distanceCount = in.Take(5) + 1;
    unsigned codeLengthCount = in.Take(4) + 4;
    if (in.Overrun() || literalCount > 286 || distanceCount > st.codes.distanceCodes) return kInflateBadData;

    uint8_t lengths[286 + kDeflate64DistanceCodes] = {};
    for (unsigned i = 0; i < codeLengthCount; ++i) lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(in.Take(3));
    if (in.Overrun()) return kInflateBadData;

    const unsigned total = literalCount + distanceCount;
    {
        int r = BuildTable(st.codeLengths, std::size(st.codeLengths), kCodeLengthRootBits, lengths,
                           kDeflateCodeLengthCodes, kCodeLengthEntries);
        if (r != kTableOk) return r;

        memset(lengths, 0, sizeof lengths);
        unsigned previous = 0;
        unsigned i = 0;
        while (i < total) {
            const uint32_t e = DecodeEntry(in, st.codeLengths, kCodeLengthRootBits);
            if ((e & kEntryInvalid) || in.Overrun()) return kInflateBadData;
            const unsigned symbol = EntryValue(e);
            if (symbol < 16) {
                lengths[i++] = static_cast<uint8_t>(symbol);
                previous = symbol;
                continue;
            }
            unsigned repeat;
            unsigned value = 0;
            if (symbol == 16) {
                repeat = 3 + in.Take(2);
                value = previous;
            } else if (symbol == 17) {
                repeat = 3 + in.Take(3);
                previous = 0;
            } else {
                repeat = 11 + in.Take(7);
                previous = 0;
            }
            if (in.Overrun() || i + repeat > total) return kInflateBadData;
            while (repeat-- > 0) lengths[i++] = static_cast<uint8_t>(value);
        }
    }

    // A block must be able to end.
    if (lengths[256] == 0) return kInflateBadData;

    int r = BuildTable(st.literals, std::size(st.literals), kLiteralRootBits, lengths, literalCount,
                       st.codes.literalEntries);
    if (r != kTableOk) return r;
    r = BuildTable(st.distances, std::size(st.distances), kDistanceRootBits, lengths + literalCount, distanceCount,
                   st.codes.distanceEntries);
    if (r != kTableOk) return r;

    r = InflateCodes(st, st.literals, st.distances);
    return r == kInflateOk || r == kInflateStopped ? r : kInflateBadData;
}

int InflateBlock(InflateState& st, bool* last) {
    BitReader& in = st.bits;
    *last = in.Take(1) != 0;
    unsigned type = in.Take(2);
    if (in.Overrun()) return kInflateBadData;
    switch (type) {
        case 0: return InflateStored(st);
        case 1: return InflateFixed(st);
        case 2: return InflateDynamic(st);
        default: return kInflateBadCode;
    }
}

int InflateVariant(DecodeSource& in, DecodeSink& out, const DecodeMemory& memory, const VariantCodes& codes,
                   bool fastPath) {
    struct Slide {
        const DecodeMemory& memory;
        uint8_t* data;
        ~Slide() {
            if (data) memory.Release(data);
        }
    } slide{memory, static_cast<uint8_t*>(memory.Allocate(codes.windowSize))};
    if (!slide.data) return kInflateNoMemory;
    WorkingState<InflateState> state(memory, in, out, codes, slide.data, fastPath);
    if (!state) return kInflateNoMemory;
    InflateState& st = *state;
    bool last = false;
    do {
        int r = InflateBlock(st, &last);
        if (r != kInflateOk) return r;
    } while (!last);
    return st.window.Flush() ? kInflateOk : kInflateStopped;
}

}  // namespace

int Inflate(DecodeSource& in, DecodeSink& out, const DecodeMemory& memory, bool fastPath) {
    return InflateVariant(in, out, memory, kDeflateCodes, fastPath);
}

int Inflate64(DecodeSource& in, DecodeSink& out, const DecodeMemory& memory, bool fastPath) {
    return InflateVariant(in, out, memory, kDeflate64Codes, fastPath);
}

}  // namespace vardex
