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
// Imploded (6), Deflated (8), Deflate64 (9), and where the libraries are
// built bzip2 (12), LZMA (14), Zstandard (93) and XZ (95); PPMd (98).  Everything decoded has reached the sink
// when it returns, and the decoder's working memory is released.
//
// Result: 0, or the decoder's own (Inflate's block result, Explode's, the
// library decoders' kLibraryBadData; every
// decoder's kDecodeNoMemory and kDecodeStopped), kDecodeUnknownMethod for a
// method not decoded here.  Whatever the result, `out.stop` tells whether the
// sink stopped and `in.failed` whether a read failed.
// Stored data goes to the sink in steps of 4,096 bytes (8,192 when
// decrypting), one progress report each.
int DecodeData(uint16_t method, uint16_t flags, DecodeSource& in, DecodeSink& out, const DecodeOptions& options = {});

// Whether DecodeData decodes `method` in this build.
bool MethodDecoded(uint16_t method);
// Whether any failure result of the method's decoder means damaged data (its
// format detects it, as Deflate's and the libraries' do), where the older
// methods leave that to the CRC check.
bool MethodFailsAsBadData(uint16_t method);

}  // namespace vardex
