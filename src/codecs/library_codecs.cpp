// The library-backed decoders.  Each library is driven the same way: the
// bytes in hand go in, up to a block of output comes back and is written to
// the sink, until the library reports the end of its stream.  A library that
// wants more input when the entry's data is exhausted has met truncated data.
#include "codecs/library_codecs.h"

#include "codecs/decode.h"

#ifdef VARDEX_LIBRARY_CODECS

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_createDCtx_advanced: the decoder's memory is the caller's
#include <zstd.h>
#include <zstd_errors.h>

#include <cstdint>

#include "codecs/library_streams.h"

namespace vardex {

namespace {

using library::Bzip2Stream;
using library::LzmaStream;
using library::Window;

constexpr size_t kOutputBlock = 65536;

enum class Step { More, End, Bad, NoMemory };

template <typename Decoder>
int RunStream(Decoder& decoder, DecodeSource& in, DecodeSink& out, const DecodeMemory& memory) {
    const MemoryBlock block(memory, kOutputBlock);
    if (!block.data) return kDecodeNoMemory;

    for (;;) {
        if (in.InHand() == 0 && in.toRead > 0 && !in.Refill()) return kLibraryBadData;  // a failed read
        Window w{in.next, in.InHand(), block.data, kOutputBlock, in.toRead == 0};
        const Step step = decoder.Step(w);
        const bool consumed = w.next != in.next;
        in.next = w.next;
        const size_t produced = static_cast<size_t>(w.out - block.data);
        if (produced > 0 && !out.Write(block.data, static_cast<uint32_t>(produced))) return kDecodeStopped;
        switch (step) {
            // The stream must account for the entry exactly: its size, and
            // every byte of its data (else a sized LZMA stream could end
            // early with the rest of a bomb behind it).
            case Step::End: return out.sunk == out.declared && in.Left() == 0 ? 0 : kLibraryBadData;
            case Step::Bad: return kLibraryBadData;
            case Step::NoMemory: return kDecodeNoMemory;
            case Step::More: break;
        }
        // No progress with every byte given: the stream is cut short.
        if (!consumed && produced == 0 && in.InHand() == 0 && in.toRead == 0) return kLibraryBadData;
        if (!consumed && produced == 0 && in.InHand() > 0) return kLibraryBadData;
    }
}

// --- bzip2 -------------------------------------------------------------------

struct Bzip2Decoder {
    Bzip2Stream stream;
    bool open = false;

    explicit Bzip2Decoder(const DecodeMemory& memory) : stream(memory) {}
    ~Bzip2Decoder() {
        if (open) BZ2_bzDecompressEnd(&stream.s);
    }
    Bzip2Decoder(const Bzip2Decoder&) = delete;
    Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;

    int Open() {
        const int r = BZ2_bzDecompressInit(&stream.s, 0, 0);
        open = r == BZ_OK;
        return r == BZ_OK ? 0 : r == BZ_MEM_ERROR ? kDecodeNoMemory : kLibraryBadData;
    }

    vardex::Step Step(Window& w) {
        switch (stream.Exchange(w, BZ2_bzDecompress)) {
            case BZ_OK: return Step::More;
            case BZ_STREAM_END: return Step::End;
            case BZ_MEM_ERROR: return Step::NoMemory;
            default: return Step::Bad;
        }
    }
};

// --- LZMA and XZ -----------------------------------------------------------

struct LzmaDecoder {
    LzmaStream stream;

    explicit LzmaDecoder(const DecodeMemory& memory) : stream(memory) {}

    static int Opened(lzma_ret r) { return r == LZMA_OK ? 0 : r == LZMA_MEM_ERROR ? kDecodeNoMemory : kLibraryBadData; }

    vardex::Step Step(Window& w) {
        const lzma_ret r = stream.Code(w);
        switch (r) {
            case LZMA_OK: return Step::More;
            case LZMA_STREAM_END: return Step::End;
            case LZMA_MEM_ERROR: return Step::NoMemory;
            case LZMA_BUF_ERROR: return w.last ? Step::Bad : Step::More;
            default: return Step::Bad;  // damaged data, or a dictionary past the memory limit
        }
    }
};

// --- Zstandard -----------------------------------------------------------------

struct ZstdDecoder {
    ZSTD_DCtx* context = nullptr;

    static void* Allocate(void* opaque, size_t size) {
        return static_cast<const DecodeMemory*>(opaque)->Allocate(size);
    }
    static void Release(void* opaque, void* block) {
        if (block) static_cast<const DecodeMemory*>(opaque)->Release(block);
    }

    explicit ZstdDecoder(const DecodeMemory& memory) {
        const ZSTD_customMem custom{Allocate, Release, const_cast<DecodeMemory*>(&memory)};
        context = ZSTD_createDCtx_advanced(custom);
    }
    ~ZstdDecoder() { ZSTD_freeDCtx(context); }
    ZstdDecoder(const ZstdDecoder&) = delete;
    ZstdDecoder& operator=(const ZstdDecoder&) = delete;

    vardex::Step Step(Window& w) {
        const size_t r = library::ZstdExchange(w, [this](ZSTD_outBuffer* output, ZSTD_inBuffer* input) {
            return ZSTD_decompressStream(context, output, input);
        });
        if (ZSTD_isError(r)) return ZSTD_getErrorCode(r) == ZSTD_error_memory_allocation ? Step::NoMemory : Step::Bad;
        // A frame ended; another may follow.
        if (r == 0 && w.last && w.avail == 0) return Step::End;
        return Step::More;
    }
};

// The window a Zstandard frame may ask for: 2^27 bytes (libzstd's own default
// limit), well inside kLibraryMemoryLimit.
constexpr int kZstdWindowLogMax = 27;
static_assert((uint64_t{1} << kZstdWindowLogMax) < kLibraryMemoryLimit);

}  // namespace

bool LibraryDecodersBuilt() { return true; }

int DecodeBzip2(DecodeSource& in, DecodeSink& out, const DecodeMemory& memory) {
    Bzip2Decoder decoder(memory);
    if (const int r = decoder.Open(); r != 0) return r;
    return RunStream(decoder, in, out, memory);
}

int DecodeLzma(DecodeSource& in, DecodeSink& out, uint16_t flags, const DecodeMemory& memory) {
    constexpr uint16_t kEndMarkFlag = 0x0002;
    constexpr uint8_t kLzmaPropertiesSize = 5;  // lc/lp/pb in one byte, then the dictionary size
    uint8_t header[4 + kLzmaPropertiesSize];
    for (uint8_t& b : header) {
        const int c = in.Byte();
        if (c < 0) return kLibraryBadData;
        b = static_cast<uint8_t>(c);
    }
    // header[0..1]: the encoder's version, of no consequence here.
    if (header[2] != kLzmaPropertiesSize || header[3] != 0) return kLibraryBadData;
    unsigned d = header[4];
    if (d >= 9 * 5 * 5) return kLibraryBadData;
    lzma_options_lzma options{};
    options.lc = d % 9;
    d /= 9;
    options.lp = d % 5;
    options.pb = d / 5;
    // The data cannot reach back further than the entry is long: a larger
    // dictionary than that would only be memory a hostile header asks for.
    uint32_t dictionary = static_cast<uint32_t>(header[5]) | static_cast<uint32_t>(header[6]) << 8 |
                          static_cast<uint32_t>(header[7]) << 16 | static_cast<uint32_t>(header[8]) << 24;
    if (dictionary > out.declared) dictionary = static_cast<uint32_t>(out.declared);
    if (dictionary < LZMA_DICT_SIZE_MIN) dictionary = LZMA_DICT_SIZE_MIN;
    options.dict_size = dictionary;
    // With the end mark the stream must end with it; without, it ends after
    // the entry's size and must not carry one.  (liblzma 5.4.1 can take both
    // at once, but then misjudges an end mark split between two inputs.)
    options.ext_flags = 0;
    uint64_t size = (flags & kEndMarkFlag) ? LZMA_VLI_UNKNOWN : static_cast<uint64_t>(out.declared);
    options.ext_size_low = static_cast<uint32_t>(size);
    options.ext_size_high = static_cast<uint32_t>(size >> 32);
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    LzmaDecoder decoder(memory);
    if (const int r = LzmaDecoder::Opened(lzma_raw_decoder(&decoder.stream.s, filters)); r != 0) return r;
    return RunStream(decoder, in, out, memory);
}

int DecodeXz(DecodeSource& in, DecodeSink& out, const DecodeMemory& memory) {
    LzmaDecoder decoder(memory);
    const lzma_ret opened = lzma_stream_decoder(&decoder.stream.s, kLibraryMemoryLimit, LZMA_CONCATENATED);
    if (const int r = LzmaDecoder::Opened(opened); r != 0) return r;
    return RunStream(decoder, in, out, memory);
}

int DecodeZstd(DecodeSource& in, DecodeSink& out, const DecodeMemory& memory) {
    ZstdDecoder decoder(memory);
    if (!decoder.context) return kDecodeNoMemory;
    if (ZSTD_isError(ZSTD_DCtx_setParameter(decoder.context, ZSTD_d_windowLogMax, kZstdWindowLogMax)))
        return kDecodeNoMemory;
    return RunStream(decoder, in, out, memory);
}

}  // namespace vardex

#else  // the libraries are not part of this build

namespace vardex {

bool LibraryDecodersBuilt() { return false; }
int DecodeBzip2(DecodeSource&, DecodeSink&, const DecodeMemory&) { return kDecodeUnknownMethod; }
int DecodeLzma(DecodeSource&, DecodeSink&, uint16_t, const DecodeMemory&) { return kDecodeUnknownMethod; }
int DecodeXz(DecodeSource&, DecodeSink&, const DecodeMemory&) { return kDecodeUnknownMethod; }
int DecodeZstd(DecodeSource&, DecodeSink&, const DecodeMemory&) { return kDecodeUnknownMethod; }

}  // namespace vardex

#endif
