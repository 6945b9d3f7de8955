// Method 98: PPMd variant I, revision 1 (Dmitry Shkarin's model with its
// carryless range coder), as ZIP stores it.  The entry's data opens with a
// 16-bit little-endian word: the model order - 1 (bits 0-3), the model's
// memory in MiB - 1 (bits 4-11) and what the model does when that memory is
// used up (bits 12-15: 0 starts over, 1 cuts the deepest contexts away).
// The encoded symbols follow, then an end mark.
//
// The model is rebuilt symbol by symbol exactly as the compressor built it,
// in a block of the declared size taken from the caller's DecodeMemory, so
// an entry never costs more than its own word asks for (at most 256 MiB).
#pragma once

#include <cstdint>

#include "codecs/streams.h"

namespace vardex {

// Damaged, truncated or hostile data: a parameter word with an order below
// 2 (which the format does not have), a symbol the model cannot have sent, an
// end mark before the entry's size, or data left over after it.
constexpr int kPpmdBadData = 1;
// A restoration not decoded here: the third ("freeze"), or one the format
// does not define.  7-Zip refuses them alike, as an unsupported method; it
// writes none of them, and the variants that read "freeze" disagree on its
// details.
constexpr int kPpmdUnsupported = 2;
constexpr const char* kPpmdRefusal = "method 98 (PPMd) is supported with the restart and cut-off restorations only";

constexpr unsigned kPpmdMinOrder = 2;
constexpr unsigned kPpmdMaxOrder = 16;
constexpr uint32_t kPpmdMaxMemory = uint32_t{256} << 20;  // all the word can ask for

struct PpmdParameters {
    unsigned order = 0;        // 1 .. 16
    uint32_t memory = 0;       // bytes: 1 .. 256 MiB in steps of 1 MiB
    unsigned restoration = 0;  // 0 restart, 1 cut off, 2 freeze, more undefined
};

PpmdParameters PpmdParametersOf(uint16_t word);
// Order 2 to 16, and a restoration by restart or cut-off.
bool PpmdParametersDecoded(const PpmdParameters& p);

// Decodes one entry's data (parameter word included) into `out`, exactly
// out.declared bytes.  Result: 0, kPpmdBadData, kPpmdUnsupported,
// kDecodeNoMemory, or kDecodeStopped when the sink stopped.
int DecodePpmd(DecodeSource& in, DecodeSink& out, const DecodeMemory& memory);

}  // namespace vardex
