// The library-backed encoders.  Each library is driven the same way: a block
// of the source goes in, the compressed bytes that come back are written
// out, and once the source is exhausted the library is told to finish until
// it reports the end of its stream.
#include "codecs/library_encoders.h"

#ifdef VARDEX_LIBRARY_CODECS

#include <cstdint>

#include "codecs/crc32.h"
#include "codecs/library_streams.h"
#include "codecs/percent.h"

namespace vardex {

namespace {

using library::Bzip2Stream;
using library::LzmaStream;
using library::Window;

// Compresses a source into bzip2, ZIP LZMA, XZ or Zstandard data through the system libraries, all
// at each library's default level. RunEncoder is the single loop for every method: it reads the
// source in 65,536-byte blocks, keeps the running CRC and byte counts in the caller's
// EncodeOutcome, and passes each block with an output block to the encoder's Step. It encrypts
// each compressed chunk when a cipher is set, then writes it. Each Encoder struct only maps its
// library's return codes onto Step. EncodeWithLibrary picks the method, and the Encode functions
// open the library stream before the loop runs.
constexpr uint32_t kBlock = 65536;

// The levels written: each library's own default.
constexpr int kBzip2BlockSize = 9;  // 900 kB blocks
constexpr uint32_t kLzmaPreset = 6;
constexpr int kZstdLevel = 3;

// Failed covers any library code that is neither progress, end nor out of memory.
enum class Step { More, End, Failed, NoMemory };

// Example: a 100,000-byte source is read as 65,536, then 34,464, then 0. The zero read sets
// `ended`, and from then on no more reads happen. The encoder is called with `last` set until it
// reports End, which may take several steps while it flushes.
template <typename Encoder>
int RunEncoder(Encoder& encoder, EncodeIo& io, EncodeOutcome* outcome) {
    MemoryBlock input(io.memory, kBlock), output(io.memory, kBlock);
    if (!input.data || !output.data) return kEncodeNoMemory;
    // The CRC-32 is kept pre-inverted, and outcome->crc holds the finished value after every read.
    // It is therefore correct whenever the loop stops.
    uint32_t crc = 0xFFFFFFFFu;
    const uint8_t* next = input.data;
    size_t avail = 0;
    bool ended = false;
    for (;;) {
        // Reads only when the previous block has been fully taken. Any partly used block stays in
        // `next`/`avail` for the next step.
        if (avail == 0 && !ended) {
            const int32_t got = io.read(io.readContext, input.data, kBlock);
            if (got < 0) return kEncodeReadFailed;
            ended = got == 0;
            crc = CrcUpdate(crc, input.data, static_cast<size_t>(got));
            outcome->read += static_cast<uint32_t>(got);
            outcome->crc = ~crc;
            next = input.data;
            avail = static_cast<size_t>(got);
            // Progress is reported once per read, after the counts are updated. A false answer
            // ends the encode as cancelled.
            if (io.progress &&
                !io.progress(io.progressContext, Percent(static_cast<int64_t>(outcome->read),
                                                         static_cast<int64_t>(io.sourceSize), PercentRule::Halved)))
                return kEncodeCancelled;
        }
        Window w{next, avail, output.data, kBlock, ended};
        const Step step = encoder.Step(w);
        next = w.next;
        avail = w.avail;
        const uint32_t produced = static_cast<uint32_t>(w.out - output.data);
        if (produced > 0) {
            // Encryption is applied to each chunk in place, in write order, so the cipher sees the
            // compressed bytes as one continuous stream.
            if (io.cipher) EncryptBuffer(*io.cipher, output.data, produced);
            if (!io.write(io.writeContext, output.data, produced)) return kEncodeWriteFailed;
            outcome->written += produced;
        }
        switch (step) {
            case Step::End: return kEncodeOk;
            case Step::NoMemory: return kEncodeNoMemory;
            case Step::Failed: return kEncodeNoMemory;  // a library refusing its own settings: nothing else is left
            case Step::More: break;
        }
    }
}

struct Bzip2Encoder {
    Bzip2Stream stream;
    bool open = false;

    // Init failure leaves `open` false. EncodeBzip2 tests that before running, and the destructor
    // only ends a stream that was started.
    explicit Bzip2Encoder(const DecodeMemory& memory) : stream(memory) {
        open = BZ2_bzCompressInit(&stream.s, kBzip2BlockSize, 0, 0) == BZ_OK;
    }
    ~Bzip2Encoder() {
        if (open) BZ2_bzCompressEnd(&stream.s);
    }
    Bzip2Encoder(const Bzip2Encoder&) = delete;
    Bzip2Encoder& operator=(const Bzip2Encoder&) = delete;

    vardex::Step Step(Window& w) {
        // BZ_FINISH is asked for on every step once the source is exhausted. BZ_FINISH_OK means
        // more output is still to come.
        const int action = w.last ? BZ_FINISH : BZ_RUN;
        switch (stream.Exchange(w, [action](bz_stream* s) { return BZ2_bzCompress(s, action); })) {
            case BZ_RUN_OK:
            case BZ_FINISH_OK: return Step::More;
            case BZ_STREAM_END: return Step::End;
            default: return Step::Failed;
        }
    }
};

struct LzmaEncoder {
    LzmaStream stream;

    explicit LzmaEncoder(const DecodeMemory& memory) : stream(memory) {}

    vardex::Step Step(Window& w) {
        switch (stream.Code(w)) {
            case LZMA_OK: return Step::More;
            case LZMA_STREAM_END: return Step::End;
            case LZMA_MEM_ERROR: return Step::NoMemory;
            default: return Step::Failed;
        }
    }
};

struct ZstdEncoder {
    ZSTD_CCtx* context = nullptr;

    // The context comes from libzstd's own allocator, not from io.memory.
    ZstdEncoder() : context(ZSTD_createCCtx()) {}
    ~ZstdEncoder() { ZSTD_freeCCtx(context); }
    ZstdEncoder(const ZstdEncoder&) = delete;
    ZstdEncoder& operator=(const ZstdEncoder&) = delete;

    vardex::Step Step(Window& w) {
        const ZSTD_EndDirective directive = w.last ? ZSTD_e_end : ZSTD_e_continue;
        const size_t r = library::ZstdExchange(w, [this, directive](ZSTD_outBuffer* output, ZSTD_inBuffer* input) {
            return ZSTD_compressStream2(context, output, input, directive);
        });
        if (ZSTD_isError(r)) return Step::Failed;
        // With ZSTD_e_end, a zero result means the frame is fully flushed. Without `last`, zero
        // only means the input was taken.
        return w.last && r == 0 ? Step::End : Step::More;
    }
};

int EncodeBzip2(EncodeIo& io, EncodeOutcome* outcome) {
    Bzip2Encoder encoder(io.memory);
    if (!encoder.open) return kEncodeNoMemory;
    return RunEncoder(encoder, io, outcome);
}

// ZIP's LZMA: the encoder's version (liblzma's, as major and minor), the
// properties' size and the properties, then the raw stream with an end mark,
// which general-purpose bit 1 announces.
int EncodeLzma(EncodeIo& io, EncodeOutcome* outcome) {
    lzma_options_lzma options;
    // lzma_lzma_preset returns true on failure.
    if (lzma_lzma_preset(&options, kLzmaPreset)) return kEncodeNoMemory;
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    // Nine bytes: version major and minor, the properties size 5 as a little-endian 16-bit value,
    // then the 5 property bytes that lzma_properties_encode fills at offset 4.
    uint8_t header[9] = {LZMA_VERSION_MAJOR, LZMA_VERSION_MINOR, 5, 0};
    // Any size other than 5 would not fit the header, so it is refused.
    uint32_t propertiesSize = 0;
    if (lzma_properties_size(&propertiesSize, &filters[0]) != LZMA_OK || propertiesSize != 5 ||
        lzma_properties_encode(&filters[0], header + 4) != LZMA_OK)
        return kEncodeNoMemory;
    LzmaEncoder encoder(io.memory);
    const lzma_ret r = lzma_raw_encoder(&encoder.stream.s, filters);
    if (r != LZMA_OK) return kEncodeNoMemory;
    // The header is encrypted and written before the stream, and counted in `written`, so the
    // cipher and the count continue across it.
    if (io.cipher) EncryptBuffer(*io.cipher, header, sizeof header);
    if (!io.write(io.writeContext, header, sizeof header)) return kEncodeWriteFailed;
    outcome->written += sizeof header;
    // Bit 1 announces the end mark that the LZMA1 raw encoder writes.
    outcome->flags = 0x0002;
    return RunEncoder(encoder, io, outcome);
}

int EncodeXz(EncodeIo& io, EncodeOutcome* outcome) {
    LzmaEncoder encoder(io.memory);
    if (lzma_easy_encoder(&encoder.stream.s, kLzmaPreset, LZMA_CHECK_CRC64) != LZMA_OK) return kEncodeNoMemory;
    return RunEncoder(encoder, io, outcome);
}

int EncodeZstd(EncodeIo& io, EncodeOutcome* outcome) {
    ZstdEncoder encoder;
    if (!encoder.context) return kEncodeNoMemory;
    // The frame carries no checksum of its own; RunEncoder computes the source's CRC instead.
    if (ZSTD_isError(ZSTD_CCtx_setParameter(encoder.context, ZSTD_c_compressionLevel, kZstdLevel)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(encoder.context, ZSTD_c_checksumFlag, 0)))
        return kEncodeNoMemory;
    return RunEncoder(encoder, io, outcome);
}

}  // namespace

// Matches exactly the methods that EncodeWithLibrary dispatches.
bool MethodEncoded(uint16_t method) { return method == 12 || method == 14 || method == 93 || method == 95; }

int EncodeWithLibrary(uint16_t method, EncodeIo& io, EncodeOutcome* outcome) {
    *outcome = EncodeOutcome{};
    switch (method) {
        case 12: return EncodeBzip2(io, outcome);
        case 14: return EncodeLzma(io, outcome);
        case 93: return EncodeZstd(io, outcome);
        case 95: return EncodeXz(io, outcome);
        default: return kEncodeUnknownMethod;
    }
}

}  // namespace vardex

#else  // the libraries are not part of this build

namespace vardex {

// Without the libraries, no method is encoded.
bool MethodEncoded(uint16_t) { return false; }
int EncodeWithLibrary(uint16_t, EncodeIo&, EncodeOutcome*) { return kEncodeUnknownMethod; }

}  // namespace vardex

#endif
