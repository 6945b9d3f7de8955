// The table-driven Huffman decoder of Explode (Inflate has tables of its own,
// sized for Deflate's codes and built inside its state): multi-level
// lookup tables indexed by the next bits of the bit buffer (codes stored
// bit-reversed).
#pragma once

#include <cstdint>

#include "codecs/streams.h"

namespace vardex {

// What a table entry is, by its kind field `e`.
constexpr uint8_t kHuffMaxExtra = 16;     // 0..16: a base followed by e extra bits
                                          // (16 for Deflate64's last length code)
constexpr uint8_t kHuffEndOfBlock = 31;   // code 256 of a literal/length code
constexpr uint8_t kHuffLiteral = 32;      // a literal (or simple value) in v.n
constexpr uint8_t kHuffLinkBase = 32;     // above: a link to a sub-table indexed by
                                          // the next e - 32 bits
constexpr uint8_t kHuffInvalid = 99;      // no code has these bits

// One lookup table entry.
struct HuffEntry {
    uint8_t e;  // the kind, as above
    uint8_t b;  // bits consumed at this level
    union {
        uint16_t n;             // literal, length base or distance base
        const HuffEntry* t;     // sub-table
    } v;
};

// A table is a heap block of 2^bits entries; all blocks of one code are
// chained so that FreeHuffmanTable releases them together.
struct HuffTable;

// Builds the tables for n code lengths (each 0..16).  Codes below s are simple
// values (< 256 literal, 256 end of block); codes s and above take
// base[code - s] and extra[code - s].  *bits: requested first-level width in,
// actual out.  Result: 0 ok, 1 incomplete code (longest code above 1 bit),
// 2 over-subscribed, 3 out of memory.  An all-zero set gives an empty table
// (*table == nullptr, *bits == 0) and 0.  The blocks come from `memory`.
int BuildHuffmanTable(const uint8_t* lengths, unsigned n, unsigned s, const uint16_t* base, const uint8_t* extra,
                      HuffTable** table, unsigned* bits, const DecodeMemory& memory);
void FreeHuffmanTable(HuffTable* table, const DecodeMemory& memory);

// A table released with its holder.
struct HuffTableHolder {
    const DecodeMemory& memory;
    HuffTable* table = nullptr;
    explicit HuffTableHolder(const DecodeMemory& m) : memory(m) {}
    HuffTableHolder(const HuffTableHolder&) = delete;
    HuffTableHolder& operator=(const HuffTableHolder&) = delete;
    ~HuffTableHolder() { FreeHuffmanTable(table, memory); }
};
// The first-level entries of a table (2^bits of them).
const HuffEntry* HuffRoot(const HuffTable* table);

}  // namespace vardex
