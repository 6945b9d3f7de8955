// Inflate (RFC 1951): stored, fixed-Huffman and dynamic-Huffman blocks,
// decoded through multi-level lookup tables.  Deflate64 is the same decoder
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
#include <cstddef>
#include <cstring>

#include "codecs/deflate_format.h"
#include "codecs/bit_reader.h"
#include "codecs/huffman.h"
#include "codecs/streams.h"
#include "codecs/window.h"

namespace vardex {

namespace {

// The codes of one variant as the table builder takes them.  Length codes
// 257..285 and the two codes 286 and 287, which the fixed code has but no
// stream may use; distance codes 0..29, and for Deflate64 30 and 31.
struct VariantCodes {
    uint16_t lengthBase[kDeflateLengthCodes + 2] = {};
    uint8_t lengthExtra[kDeflateLengthCodes + 2] = {};
    uint16_t distanceBase[kDeflate64DistanceCodes] = {};
    uint8_t distanceExtra[kDeflate64DistanceCodes] = {};
    unsigned distanceCodes = kDeflateDistanceCodes;
    uint32_t windowSize = kInflateWindowSize;

    constexpr explicit VariantCodes(bool deflate64) {
        for (int i = 0; i < kDeflateLengthCodes; ++i) {
            lengthBase[i] = kDeflateLengthBase[i];
            lengthExtra[i] = kDeflateLengthExtra[i];
        }
        lengthExtra[kDeflateLengthCodes] = lengthExtra[kDeflateLengthCodes + 1] = kHuffInvalid;
        for (int i = 0; i < kDeflateDistanceCodes; ++i) {
            distanceBase[i] = kDeflateDistanceBase[i];
            distanceExtra[i] = kDeflateDistanceExtra[i];
        }
        if (!deflate64) return;
        lengthBase[kDeflateLengthCodes - 1] = kDeflate64LastLengthBase;
        lengthExtra[kDeflateLengthCodes - 1] = kDeflate64LastLengthExtra;
        for (int i = 0; i < 2; ++i) {
            distanceBase[kDeflateDistanceCodes + i] = kDeflate64DistanceBase[i];
            distanceExtra[kDeflateDistanceCodes + i] = kDeflate64DistanceExtra;
        }
        distanceCodes = kDeflate64DistanceCodes;
        windowSize = kDeflate64WindowSize;
    }
};
constexpr VariantCodes kDeflateCodes(false);
constexpr VariantCodes kDeflate64Codes(true);
constexpr const uint8_t* kCodeLengthOrder = kDeflateCodeLengthOrder;

constexpr unsigned kFixedLiteralBits = 7;
constexpr unsigned kFixedDistanceBits = 5;
constexpr unsigned kDynamicLiteralBits = 9;
constexpr unsigned kDynamicDistanceBits = 6;
constexpr unsigned kCodeLengthBits = 7;

// One entry's decoding: the bit reader over the source, the window over its
// storage, the variant's codes, and the fixed-code tables once a fixed block
// has needed them.  It lives in the caller's decoder memory for one call of
// Inflate, so that a decoding started while another waits (from a progress
// report) has a state of its own.
struct InflateState {
    BitReader bits;
    OutputWindow window;
    const DecodeMemory& memory;
    const VariantCodes& codes;
    HuffTableHolder fixedLiterals;
    HuffTableHolder fixedDistances;
    unsigned fixedLiteralBits = 0;
    unsigned fixedDistanceBits = 0;
    bool fastPath = true;

    InflateState(DecodeSource& in, DecodeSink& out, const DecodeMemory& m, const VariantCodes& c, uint8_t* slide,
                 bool fast)
        : bits(in),
          window(slide, c.windowSize, out),
          memory(m),
          codes(c),
          fixedLiterals(m),
          fixedDistances(m),
          fastPath(fast) {}
    InflateState(const InflateState&) = delete;
    InflateState& operator=(const InflateState&) = delete;
};

// Resolves one code through a table and its sub-tables.  Null for an invalid
// code.
const HuffEntry* DecodeSymbol(BitReader& in, const HuffEntry* table, unsigned bits) {
    in.Need(bits);
    const HuffEntry* t = table + in.Peek(bits);
    unsigned e = t->e;
    while (e > kHuffLinkBase) {
        if (e == kHuffInvalid) return nullptr;
        in.Drop(t->b);
        e -= kHuffLinkBase;
        in.Need(e);
        t = t->v.t + in.Peek(e);
        e = t->e;
    }
    in.Drop(t->b);
    return t;
}

// Copies a match of `length` bytes from `distance` back to window position w
// and returns the new position.  The copy neither wraps nor reaches the end
// of the window (the fast path guarantees both).
inline unsigned CopyMatchFast(uint8_t* window, unsigned w, unsigned from, unsigned length, unsigned distance) {
    uint8_t* out = window + w;
    const uint8_t* in = window + from;
    // Word by word, each word read lying wholly before the bytes it is
    // written to (or apart from them); the last word ends exactly at the
    // match's end and rewrites bytes that already hold their value.  Nothing
    // past the match is touched: the window's next bytes are still history.
    if (distance >= 8 && length >= 8) {
        for (unsigned i = 0; i + 8 <= length; i += 8) memcpy(out + i, in + i, 8);
        memcpy(out + length - 8, in + length - 8, 8);
    } else if (distance >= 4 && length >= 4) {
        for (unsigned i = 0; i + 4 <= length; i += 4) memcpy(out + i, in + i, 4);
        memcpy(out + length - 4, in + length - 4, 4);
    } else if (distance == 1) {
        memset(out, in[0], length);
    } else {
        for (unsigned i = 0; i < length; ++i) out[i] = in[i];
    }
    return w + length;
}

// From a first-level entry through the sub-tables it links to, taking each
// link's bits from the buffer, to the entry that holds the code (or an
// invalid one).
inline const HuffEntry* FollowLinks(const HuffEntry* t, uint64_t& buffer, unsigned& count) {
    while (t->e > kHuffLinkBase && t->e != kHuffInvalid) {
        buffer >>= t->b;
        count -= t->b;
        t = t->v.t + (buffer & ((uint64_t{1} << (t->e - kHuffLinkBase)) - 1));
    }
    return t;
}

// The fast path: while at least a word of input is in hand and a longest
// Deflate match still fits below the end of the window, one refill of the
// 64-bit buffer at the top of each step covers a whole literal/length code
// with its extra bits plus a distance code with its extra bits (at most 48
// bits), and the window is never flushed.  Deflate64 (kWide) keeps two words
// in hand: its longer fields (up to 60 bits) take a second refill before the
// distance, and its matches longer than 258 bytes are copied by the window,
// which flushes as it fills.  Returns kInflateOk and leaves *ended when the
// block ended, kInflateBadData for an invalid code or distance, and
// kInflateOk without *ended when the careful path must take the next step.
template <bool kWide>
int InflateFast(InflateState& st, const HuffEntry* tl, const HuffEntry* td, unsigned bl, unsigned bd, bool* ended) {
    DecodeSource& source = st.bits.in;
    OutputWindow& window = st.window;
    uint8_t* const slide = window.data;
    const uint8_t* next = source.next;
    const uint8_t* const end = source.end;
    uint64_t buffer = st.bits.buffer;
    unsigned count = st.bits.count;
    unsigned w = window.pos;
    uint64_t produced = window.produced;
    const uint64_t lmask = (uint64_t{1} << bl) - 1;
    const uint64_t dmask = (uint64_t{1} << bd) - 1;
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

    constexpr ptrdiff_t kInHand = kWide ? 16 : 8;
    while (end - next >= kInHand && w < windowSize - 258) {
        if (count < 56) refill();
        const HuffEntry* t = FollowLinks(tl + (buffer & lmask), buffer, count);
        unsigned e = t->e;
        if (e == kHuffInvalid) {
            result = kInflateBadData;
            break;
        }
        buffer >>= t->b;
        count -= t->b;
        if (e == kHuffLiteral) {
            slide[w++] = static_cast<uint8_t>(t->v.n);
            ++produced;
            continue;
        }
        if (e == kHuffEndOfBlock) {
            *ended = true;
            break;
        }
        unsigned length = t->v.n + static_cast<unsigned>(buffer & ((1u << e) - 1));
        buffer >>= e;
        count -= e;
        if (!td) {
            result = kInflateBadData;
            break;
        }
        // A distance code with its extra bits takes at most 15 + 14 bits; the
        // first refill took at most 7 of the 16 bytes in hand.
        if constexpr (kWide) {
            if (count < 29) refill();
        }
        t = FollowLinks(td + (buffer & dmask), buffer, count);
        e = t->e;
        if (e > kHuffMaxExtra) {
            result = kInflateBadData;
            break;
        }
        buffer >>= t->b;
        count -= t->b;
        unsigned distance = t->v.n + static_cast<unsigned>(buffer & ((1u << e) - 1));
        buffer >>= e;
        count -= e;
        if (distance > produced) {
            result = kInflateBadData;
            break;
        }
        if (kWide && length > 258) {
            window.pos = w;
            window.produced = produced;
            window.Copy(distance, length);
            w = window.pos;
            produced = window.produced;
            if (window.Stopped()) {
                result = kInflateStopped;
                break;
            }
            continue;
        }
        produced += length;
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
    window.produced = produced;
    return result;
}

int InflateCodes(InflateState& st, const HuffEntry* tl, const HuffEntry* td, unsigned bl, unsigned bd) {
    BitReader& in = st.bits;
    OutputWindow& window = st.window;
    for (;;) {
        if (st.fastPath && in.padding == 0) {
            bool ended = false;
            const bool wide = st.codes.windowSize == kDeflate64WindowSize;
            int result = wide ? InflateFast<true>(st, tl, td, bl, bd, &ended)
                              : InflateFast<false>(st, tl, td, bl, bd, &ended);
            if (result != kInflateOk || ended) return result;
        }
        const HuffEntry* t = DecodeSymbol(in, tl, bl);
        if (!t || in.Overrun()) return kInflateBadData;
        if (t->e == kHuffLiteral) {
            window.Put(static_cast<uint8_t>(t->v.n));
            if (window.Stopped()) return kInflateStopped;
            continue;
        }
        if (t->e == kHuffEndOfBlock) return kInflateOk;

        unsigned length = t->v.n + in.Take(t->e);
        if (!td) return kInflateBadData;  // a match in a block that has no distance codes
        t = DecodeSymbol(in, td, bd);
        if (!t || t->e > kHuffMaxExtra) return kInflateBadData;
        unsigned distance = t->v.n + in.Take(t->e);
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

int InflateFixed(InflateState& st) {
    if (!st.fixedLiterals.table) {
        uint8_t lengths[288];
        for (unsigned i = 0; i < 144; ++i) lengths[i] = 8;
        for (unsigned i = 144; i < 256; ++i) lengths[i] = 9;
        for (unsigned i = 256; i < 280; ++i) lengths[i] = 7;
        for (unsigned i = 280; i < 288; ++i) lengths[i] = 8;
        HuffTableHolder literals(st.memory), distances(st.memory);
        const VariantCodes& codes = st.codes;
        unsigned literalBits = kFixedLiteralBits;
        int r = BuildHuffmanTable(lengths, 288, 257, codes.lengthBase, codes.lengthExtra, &literals.table,
                                  &literalBits, st.memory);
        if (r != 0) return r;
        // 30 of the 32 five-bit codes (incomplete by design), all 32 for Deflate64.
        for (unsigned i = 0; i < codes.distanceCodes; ++i) lengths[i] = 5;
        unsigned distanceBits = kFixedDistanceBits;
        r = BuildHuffmanTable(lengths, codes.distanceCodes, 0, codes.distanceBase, codes.distanceExtra,
                              &distances.table, &distanceBits, st.memory);
        if (r > 1) return r;
        st.fixedLiterals.table = literals.table;
        st.fixedDistances.table = distances.table;
        literals.table = distances.table = nullptr;
        st.fixedLiteralBits = literalBits;
        st.fixedDistanceBits = distanceBits;
    }
    const int r = InflateCodes(st, HuffRoot(st.fixedLiterals.table), HuffRoot(st.fixedDistances.table), st.fixedLiteralBits,
                               st.fixedDistanceBits);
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
        HuffTableHolder codeLengths(st.memory);
        unsigned bits = kCodeLengthBits;
        int r = BuildHuffmanTable(lengths, 19, 19, nullptr, nullptr, &codeLengths.table, &bits, st.memory);
        if (r != 0) return r;
        if (!codeLengths.table) return kInflateBadData;  // no code-length codes at all
        const HuffEntry* root = HuffRoot(codeLengths.table);

        memset(lengths, 0, sizeof lengths);
        unsigned previous = 0;
        unsigned i = 0;
        while (i < total) {
            const HuffEntry* t = DecodeSymbol(in, root, bits);
            if (!t || in.Overrun()) return kInflateBadData;
            unsigned symbol = t->v.n;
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

    HuffTableHolder literals(st.memory), distances(st.memory);
    const VariantCodes& codes = st.codes;
    unsigned literalBits = kDynamicLiteralBits;
    int r = BuildHuffmanTable(lengths, literalCount, 257, codes.lengthBase, codes.lengthExtra, &literals.table,
                              &literalBits, st.memory);
    if (r != 0) return r;
    unsigned distanceBits = kDynamicDistanceBits;
    r = BuildHuffmanTable(lengths + literalCount, distanceCount, 0, codes.distanceBase, codes.distanceExtra,
                          &distances.table, &distanceBits, st.memory);
    if (r != 0) return r;

    r = InflateCodes(st, HuffRoot(literals.table), HuffRoot(distances.table), literalBits, distanceBits);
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
    WorkingState<InflateState> state(memory, in, out, memory, codes, slide.data, fastPath);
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
