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

// Damaged, truncated or hostile data: a symbol the model cannot have sent,
// an end mark before the entry's size, or data left over after it.
constexpr int kPpmdBadData = 1;
// A parameter word outside what is decoded here (see PpmdParametersDecoded).
constexpr int kPpmdUnsupported = 2;

constexpr unsigned kPpmdMinOrder = 2;
constexpr unsigned kPpmdMaxOrder = 16;
constexpr uint32_t kPpmdMaxMemory = uint32_t{256} << 20;

struct PpmdParameters {
    unsigned order = 0;        // 1 .. 16
    uint32_t memory = 0;       // bytes: 1 .. 256 MiB in steps of 1 MiB
    unsigned restoration = 0;  // 0 restart, 1 cut off, 2 freeze, more undefined
};

PpmdParameters PpmdParametersOf(uint16_t word);
// Order 2 to 16 and a restoration by restart or cut-off.  The third
// restoration ("freeze") is refused: no compressor in use writes it, and the
// variants that read it disagree on its details.
bool PpmdParametersDecoded(const PpmdParameters& p);
// What a refusal of such a word says.
constexpr const char* kPpmdRefusal = "method 98 (PPMd) is supported with order 2-16 and restart or cut-off only";

// Decodes one entry's data (parameter word included) into `out`, exactly
// out.declared bytes.  Result: 0, kPpmdBadData, kPpmdUnsupported,
// kDecodeNoMemory, or kDecodeStopped when the sink stopped.
int DecodePpmd(DecodeSource& in, DecodeSink& out, const DecodeMemory& memory);

}  // namespace vardex
