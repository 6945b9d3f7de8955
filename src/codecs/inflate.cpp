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

// A decode table entry is 32 bits: in bits 0-4 the bits it takes whole, its
// code's bits at this level and the extra bits that follow (0..31), so that
// the fast path drops both in one shift; what the code means in the flag
// bits; its code's bits at this level alone in bits 8-12; and its value
// (literal, length or distance base) in the top 16 bits.  A link to a
// sub-table takes the root's bits, has the sub-table's width in bits 8-12
// and its start as its value.  A length or distance is an entry without
// flags.  Bits 5 and 6 stay clear: the fast path shifts by the entry's low
// six bits as they are.
constexpr uint32_t kEntryBits = 0x1F;
constexpr uint32_t kEntryLiteral = 1u << 7;  // a literal byte, or a code-length symbol
constexpr unsigned kEntryCodeShift = 8;
constexpr uint32_t kEntryInvalid = 1u << 13;     // no code has these bits (or codes 286, 287)
constexpr uint32_t kEntryEndOfBlock = 1u << 14;  // code 256
constexpr uint32_t kEntrySubtable = 1u << 15;    // the code continues in a sub-table
constexpr uint32_t kEntryExceptional = kEntryInvalid | kEntryEndOfBlock | kEntrySubtable;
constexpr unsigned kEntryValueShift = 16;

// A symbol's entry before its code is known: its value, flags and extra bits
// (which its code's bits join when a table is built, see CodeEntry).
constexpr uint32_t MakeEntry(uint32_t value, unsigned extra, uint32_t flags = 0) {
    return value << kEntryValueShift | extra | flags;
}
// The symbol's entry for a code of `codeBits` bits at its level.
constexpr uint32_t CodeEntry(uint32_t symbolEntry, unsigned codeBits) {
    return symbolEntry + codeBits + (codeBits << kEntryCodeShift);
}
constexpr uint32_t LinkEntry(uint32_t subStart, unsigned subBits, unsigned rootBits) {
    return subStart << kEntryValueShift | subBits << kEntryCodeShift | kEntrySubtable | rootBits;
}
inline unsigned EntryBits(uint32_t e) { return e & kEntryBits; }
inline unsigned EntryCodeBits(uint32_t e) { return (e >> kEntryCodeShift) & 0x1F; }
inline unsigned EntryExtra(uint32_t e) { return EntryBits(e) - EntryCodeBits(e); }
inline unsigned EntryValue(uint32_t e) { return e >> kEntryValueShift; }

// Two-level tables: a root indexed by the next root bits, and for each root
// prefix of longer codes a sub-table as wide as the longest of them needs.
// The sizes bound every complete code: a sub-table of width d holds at least
// d + 1 codes (the codes under a root prefix fill its subtree), so that the
// widest sub-tables hold the most entries per code.  For 286 literal/length
// codes of at most 15 bits under a 10-bit root (wide enough that most codes
// take one lookup), d is at most 5: at most 47 sub-tables of width 5 and one
// of width 3 for the 4 codes left, beside the root's 1,024 entries.  For 32
// distance codes under a 6-bit root, d is at most 9: at most three of width 9
// and one of width 1 beside the root's 64 entries.
constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kLiteralRootBits = 10;
constexpr unsigned kDistanceRootBits = 6;
constexpr unsigned kCodeLengthRootBits = 7;
constexpr size_t kLiteralTableSize = 1024 + 47 * 32 + 8;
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
    if (count[0] == n) {
        for (uint32_t i = 0; i < rootSize; ++i) table[i] = kEntryInvalid;
        return kTableOk;
    }

    unsigned longest = kMaxCodeBits;
    while (count[longest] == 0) --longest;
    int left = 1;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
        left = (left << 1) - static_cast<int>(count[len]);
        if (left < 0) return kTableOversubscribed;
    }
    if (left > 0 && longest > 1 && !incompleteAllowed) return kTableIncomplete;
    assert(left == 0 || longest <= rootBits);
    // A complete code fills every entry of the root and of its sub-tables;
    // an incomplete one (all of it in the root) leaves bits no code has.
    if (left > 0)
        for (uint32_t i = 0; i < rootSize; ++i) table[i] = kEntryInvalid;

    // Symbols in canonical order: by length, then by value.
    uint16_t offset[kMaxCodeBits + 2] = {};
    for (unsigned len = 1; len <= kMaxCodeBits; ++len)
        offset[len + 1] = static_cast<uint16_t>(offset[len] + count[len]);
    uint16_t sorted[288];
    for (unsigned i = 0; i < n; ++i)
        if (lengths[i] != 0) sorted[offset[lengths[i]]++] = static_cast<uint16_t>(i);
    const unsigned coded = n - count[0];

    uint32_t code = 0;  // the next canonical code, not reversed
    unsigned i = 0;
    // Codes that fit the root, by length: once the codes of up to len bits
    // are in the first 2^len entries, copying those into the next 2^len
    // repeats each code wherever its bits select it; the entries left over
    // belong to longer codes and are written when those are.
    for (unsigned len = 1; len <= rootBits; ++len) {
        if (len > 1) memcpy(table + (size_t{1} << (len - 1)), table, sizeof *table << (len - 1));
        for (unsigned k = 0; k < count[len]; ++k, ++i, ++code)
            table[ReverseBits(code, len)] = CodeEntry(symbolEntries[sorted[i]], len);
        code <<= 1;
    }
    unsigned len = rootBits + 1;
    unsigned left0 = count[len];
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
            table[prefix] = LinkEntry(subStart, subBits, rootBits);
        }
        const unsigned subLen = len - rootBits;
        const uint32_t entry = CodeEntry(symbolEntries[sorted[i]], subLen);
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
struct InflateState;
using FastPath = int (*)(InflateState& st, const uint32_t* tl, const uint32_t* td, bool* ended);

struct InflateState {
    BitReader bits;
    FlatWindow window;
    const VariantCodes& codes;
    bool fastPath = true;
    FastPath fast = nullptr;  // the fast path's build for this machine and variant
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
        e = table[EntryValue(e) + in.Peek(EntryCodeBits(e))];
    }
    in.Drop(EntryCodeBits(e));
    return e;
}

// One word, or two, read whole before they are written: the bytes read may
// lie partly under the bytes written.
[[gnu::always_inline]] inline void CopyWord(uint8_t* to, const uint8_t* from) {
    uint64_t v;
    memcpy(&v, from, 8);
    memcpy(to, &v, 8);
}
[[gnu::always_inline]] inline void CopyPair(uint8_t* to, const uint8_t* from) {
    uint8_t v[16];
    memcpy(v, from, 16);
    memcpy(to, v, 16);
}

// The widest store CopyMatch makes past a match's end.
constexpr unsigned kMatchOverrun = 32;

// Copies a match of `length` bytes (at least 3) from `distance` back (no
// farther than the window's first byte) to `out` and returns the match's
// end.  The stores run past the end, by up to kMatchOverrun bytes, into
// bytes that hold no output yet: every store is whole, so the usual match
// takes two or four of them and no branch on its length.
[[gnu::always_inline]] inline uint8_t* CopyMatch(uint8_t* out, unsigned length, unsigned distance) {
    uint8_t* const stop = out + length;
    const uint8_t* from = out - distance;
    if (distance >= 16) {
        // Each read lies wholly before the bytes it is written to.
        CopyPair(out, from);
        CopyPair(out + 16, from + 16);
        for (out += 32, from += 32; out < stop; out += 16, from += 16) CopyPair(out, from);
    } else if (distance >= 8) {
        CopyWord(out, from);
        CopyWord(out + 8, from + 8);
        CopyWord(out + 16, from + 16);
        for (out += 24, from += 24; out < stop; out += 8, from += 8) CopyWord(out, from);
    } else if (distance == 1) {
        const uint64_t v = *from * uint64_t{0x0101010101010101};
        memcpy(out, &v, 8);
        memcpy(out + 8, &v, 8);
        for (out += 16; out < stop; out += 8) memcpy(out, &v, 8);
    } else {
        // A short period: words one period apart until a multiple of the
        // period at least a word long is in place (each word's first period
        // is right), then words copied from that multiple back.
        uint8_t* to = out;
        do {
            CopyWord(to, to - distance);
            to += distance;
        } while (to < out + 8);
        const size_t stride = static_cast<size_t>(to - out);
        for (; to < stop; to += 8) CopyWord(to, to - stride);
    }
    return stop;
}

// The fast path: while the input in hand covers a step's refills and the
// output has not reached the window's next flush point, the 64-bit buffer is
// refilled to at least 56 bits at the top of each step, which covers a whole
// literal/length code with its extra bits plus a distance code with its extra
// bits (at most 48 bits), or four literals of the root (10 bits each).  At
// each flush point the window hands a step to the sink and the loop goes on.
// Deflate64 (kWide): its longer fields (up to 60 bits) take a second refill
// before the distance, and its matches longer than 258 bytes are copied by
// the window's careful copy.  Returns kInflateOk and sets *ended when the
// block ended, kInflateBadData for an invalid code or distance,
// kInflateStopped when the sink stopped, and kInflateOk without *ended when
// the careful path must take the next step.
template <bool kWide>
[[gnu::always_inline]] inline int InflateFastBody(InflateState& st, const uint32_t* tl, const uint32_t* td,
                                                  bool* ended) {
    DecodeSource& source = st.bits.in;
    FlatWindow& window = st.window;
    const uint8_t* const data = window.data;
    const uint8_t* next = source.next;
    const uint8_t* const end = source.end;
    uint64_t buffer = st.bits.buffer;
    unsigned count = st.bits.count;
    uint8_t* out = window.out;
    uint8_t* stop = window.FlushPoint();
    constexpr uint64_t lmask = (uint64_t{1} << kLiteralRootBits) - 1;
    constexpr uint64_t dmask = (uint64_t{1} << kDistanceRootBits) - 1;
    int result = kInflateOk;
    // Fills the buffer to 56 bits or more from a word of input in hand.  The
    // bits above the count are those of the bytes not yet taken, so that
    // the next refill writes the same bits over them.
    auto refill = [&] {
        uint64_t word;
        memcpy(&word, next, 8);
        if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
        buffer |= word << count;
        next += (63 - count) >> 3;
        count |= 56;
    };
    // Drops the bits entry e takes: bits 5 and 6 of an entry are clear, so
    // the shift can take the entry as its count (x86-64 shifts count modulo
    // 64), which keeps a masking step out of the chain from one lookup to
    // the next.
    auto consumeCode = [&](uint32_t e) {
        buffer >>= e & 63;
        count -= EntryBits(e);
    };
    // The extra bits of entry e, from the buffer as it was before e's bits
    // were dropped.
    auto extraOf = [](uint64_t saved, uint32_t e) {
        return static_cast<unsigned>((saved & ((uint64_t{1} << EntryBits(e)) - 1)) >> EntryCodeBits(e));
    };
    auto bitsOf = [&](unsigned n) { return static_cast<unsigned>(buffer & ((uint64_t{1} << n) - 1)); };

    // Bytes in hand at the top of a step: the refill that ends it and, for
    // Deflate64, one before the distance take 7 each at most.
    constexpr ptrdiff_t kInHand = kWide ? 16 : 8;
    if (end - next < kInHand) return kInflateOk;
    const uint8_t* const lastStep = end - kInHand;
    // Each step starts with 56 bits or more in the buffer (each ends with a
    // refill) and the entry of its first code looked up ahead, from bits
    // already held (at least 10), while the buffer was refilled and a match
    // copied.
    refill();
    uint32_t e = tl[buffer & lmask];
    // Writes the literal of entry e and looks up the next code.
    auto literal = [&] {
        consumeCode(e);
        *out++ = static_cast<uint8_t>(EntryValue(e));
        e = tl[buffer & lmask];
    };
    for (;;) {
        while (out < stop && next <= lastStep) {
            if (e & kEntryLiteral) {
                // Up to four literals of the root, 10 bits each: 16 bits or
                // more are left for the next lookup.
                literal();
                if (e & kEntryLiteral) {
                    literal();
                    if (e & kEntryLiteral) {
                        literal();
                        if (e & kEntryLiteral) literal();
                    }
                }
                refill();
                continue;
            }
            if (e & kEntrySubtable) {
                consumeCode(e);
                e = tl[EntryValue(e) + bitsOf(EntryCodeBits(e))];
                if (e & kEntryLiteral) {
                    literal();
                    refill();
                    continue;
                }
            }
            uint64_t saved = buffer;
            consumeCode(e);
            if (e & kEntryExceptional) {
                if (e & kEntryEndOfBlock)
                    *ended = true;
                else
                    result = kInflateBadData;
                goto done;
            }
            const unsigned length = EntryValue(e) + extraOf(saved, e);
            // A distance code with its extra bits takes at most 15 + 14 bits.
            if constexpr (kWide) {
                if (count < 29) refill();
            }
            e = td[buffer & dmask];
            if (e & kEntrySubtable) {
                consumeCode(e);
                e = td[EntryValue(e) + bitsOf(EntryCodeBits(e))];
            }
            saved = buffer;
            consumeCode(e);
            if (e & kEntryExceptional) {
                result = kInflateBadData;  // an unused code, or a block without distance codes
                goto done;
            }
            const unsigned distance = EntryValue(e) + extraOf(saved, e);
            if (distance > static_cast<size_t>(out - data)) {
                result = kInflateBadData;
                goto done;
            }
            refill();
            e = tl[buffer & lmask];
            if (kWide && length > kDeflateMaxMatch) {
                window.out = out;
                window.Copy(distance, length);
                out = window.out;
                stop = window.FlushPoint();
                if (window.Stopped()) {
                    result = kInflateStopped;
                    goto done;
                }
                continue;
            }
            out = CopyMatch(out, length, distance);
        }
        if (out < stop) break;  // the input runs short
        window.out = out;
        if (!window.Settle()) {
            result = kInflateStopped;
            break;
        }
        out = window.out;
        stop = window.FlushPoint();
    }
done:
    window.out = out;
    // A step completed on the way to an error or the block's end is handed
    // on first, as the careful path hands it on the moment it completes.
    if (result != kInflateStopped && out >= window.FlushPoint() && !window.Settle()) result = kInflateStopped;
    // Bits above the count must be zero for the careful path's refill.
    st.bits.buffer = count >= 64 ? buffer : buffer & ((uint64_t{1} << count) - 1);
    st.bits.count = count;
    source.next = next;
    return result;
}

// The fast path as built for any machine and, on x86-64, once more for
// machines with BMI2, whose shifts by a register's count (shrx) take a step
// from the chain from one table lookup to the next.

template <bool kWide>
int InflateFast(InflateState& st, const uint32_t* tl, const uint32_t* td, bool* ended) {
    return InflateFastBody<kWide>(st, tl, td, ended);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
template <bool kWide>
__attribute__((target("bmi2"))) int InflateFastBmi2(InflateState& st, const uint32_t* tl, const uint32_t* td,
                                                    bool* ended) {
    return InflateFastBody<kWide>(st, tl, td, ended);
}

FastPath ChooseFastPath(bool wide) {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("bmi2")) return wide ? InflateFastBmi2<true> : InflateFastBmi2<false>;
    return wide ? InflateFast<true> : InflateFast<false>;
}
#else
FastPath ChooseFastPath(bool wide) { return wide ? InflateFast<true> : InflateFast<false>; }
#endif

int InflateCodes(InflateState& st, const uint32_t* tl, const uint32_t* td) {
    BitReader& in = st.bits;
    FlatWindow& window = st.window;
    for (;;) {
        if (st.fastPath && in.padding == 0) {
            bool ended = false;
            int result = st.fast(st, tl, td, &ended);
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
        if (in.Overrun() || distance > window.Reach()) return kInflateBadData;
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
    } slide{memory, static_cast<uint8_t*>(memory.Allocate(FlatWindow::Capacity(codes.windowSize)))};
    if (!slide.data) return kInflateNoMemory;
    WorkingState<InflateState> state(memory, in, out, codes, slide.data, fastPath);
    if (!state) return kInflateNoMemory;
    InflateState& st = *state;
    st.fast = ChooseFastPath(codes.windowSize == kDeflate64WindowSize);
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
