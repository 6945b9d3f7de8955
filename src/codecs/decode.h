// The one way into the decoders: the extraction driver, the tests and the
// fuzzers all decode an entry's data through DecodeData, whatever its method,
// stored data included.
#pragma once

#include <cstdint>

#include "codecs/streams.h"

namespace vardex {

constexpr int kDecodeUnknownMethod = -1;

struct DecodeOptions {
    DecodeMemory memory;          // where the decoders take their working memory
    bool inflateFastPath = true;  // off: Inflate decodes with its careful path alone
};

// Decodes the data of an entry of `method` (general purpose `flags`) from
// `in` (at the first byte after any encryption header, decrypting when a
// password was accepted) into `out`: Stored (0), Shrunk (1), Reduced (2-5),
// Imploded (6) or Deflated (8).  Everything decoded has reached the sink
// when it returns, and the decoder's working memory is released.
//
// Result: 0, or the decoder's own (Inflate's block result, Explode's; every
// decoder's kDecodeNoMemory and kDecodeStopped), kDecodeUnknownMethod for a
// method not decoded here.  Whatever the result, `out.stop` tells whether the
// sink stopped and `in.failed` whether a read failed.
// Stored data goes to the sink in steps of 4,096 bytes (8,192 when
// decrypting), one progress report each.
int DecodeData(uint16_t method, uint16_t flags, DecodeSource& in, DecodeSink& out, const DecodeOptions& options = {});

}  // namespace vardex
