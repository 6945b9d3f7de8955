// Inflate: the decoder for deflated entries (method 8) and, as a variant,
// Deflate64 (method 9).  Bits come from the source through the bit reader;
// output goes through a flat window and reaches the sink in steps of 32,768
// bytes (65,536 for Deflate64) and once at the end.  A sink that stops
// (failed write, cancel) ends decoding at that step, inside a block.
#pragma once

#include "codecs/streams.h"

namespace vardex {

// Block results.
constexpr int kInflateOk = 0;
constexpr int kInflateBadData = 1;      // invalid code, bad lengths, data that ends inside a block
constexpr int kInflateBadCode = 2;      // over-subscribed code or block type 3
constexpr int kInflateNoMemory = kDecodeNoMemory;  // the state or the window could not be allocated
constexpr int kInflateStopped = kDecodeStopped;    // the sink took no more

// Decodes an entry's data completely or until an error: 0, or the failing
// block's result.
// Its working state (window and tables) comes from `memory` for the call and
// is released when it returns.  `fastPath` off decodes with the careful path
// alone, which the tests compare with the fast one.
int Inflate(DecodeSource& in, DecodeSink& out, const DecodeMemory& memory, bool fastPath = true);

// Deflate64 (method 9), with the same results: a 65,536-byte window,
// distances up to 65,536 and matches up to 65,538 bytes.
int Inflate64(DecodeSource& in, DecodeSink& out, const DecodeMemory& memory, bool fastPath = true);

}  // namespace vardex
