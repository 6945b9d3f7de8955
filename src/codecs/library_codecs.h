// The methods decoded through the system's libraries: bzip2 (12) through
// libbz2, LZMA (14) and XZ (95) through liblzma, Zstandard (93) through
// libzstd.  They take the same source and sink as every decoder here, so a
// cancel, a failed write and a read that fails end them as they end Inflate,
// and their working memory comes from the caller's DecodeMemory.
//
// Built only where the libraries are (VARDEX_LIBRARY_CODECS); elsewhere the
// decoders answer kDecodeUnknownMethod and LibraryDecodersBuilt() is false.
#pragma once

#include <cstdint>

#include "codecs/streams.h"

namespace vardex {

// Damaged, truncated or hostile data: a stream the library refuses, one that
// ends before its end mark, one that decodes to a size other than the
// entry's, or one that needs more memory than a decoder here is allowed.
constexpr int kLibraryBadData = 1;

// What a Zstandard or XZ stream may ask for (its window, its dictionary and
// the decoder's own state); more is refused as bad data.  LZMA's dictionary
// is bounded by the entry's size instead (see DecodeLzma).
constexpr uint64_t kLibraryMemoryLimit = uint64_t{256} << 20;

bool LibraryDecodersBuilt();

int DecodeBzip2(DecodeSource& in, DecodeSink& out, const DecodeMemory& memory);
// ZIP's LZMA: a 2-byte encoder version, a 2-byte properties size (5), the
// properties, then the raw stream, which ends with an end mark when
// general-purpose bit 1 (`flags`) is set and after the entry's size otherwise.
int DecodeLzma(DecodeSource& in, DecodeSink& out, uint16_t flags, const DecodeMemory& memory);
int DecodeXz(DecodeSource& in, DecodeSink& out, const DecodeMemory& memory);
int DecodeZstd(DecodeSource& in, DecodeSink& out, const DecodeMemory& memory);

}  // namespace vardex
