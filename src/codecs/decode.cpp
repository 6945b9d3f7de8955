/*
 * Hands an entry's compressed data to the decoder for its ZIP method number and tells which method
 * numbers this build can decode. Method 0 is copied here, and every other listed method goes to
 * its codec function with the options' memory, and for some also the flags or the inflate
 * fast-path setting. Results are the codecs' own codes, 0 from a finished copy, kDecodeStopped
 * when the sink refuses bytes, and kDecodeUnknownMethod for any number not listed.
 */
#include "codecs/decode.h"

#include <cstring>

#include "codecs/inflate.h"
#include "codecs/legacy.h"
#include "codecs/library_codecs.h"
#include "codecs/ppmd.h"

namespace vardex {

namespace {

// Method 0: the source's bytes as they are, in steps of `step` bytes.
int CopyStored(DecodeSource& in, DecodeSink& out, uint32_t step) {
    constexpr uint32_t kLargestStep = 8192;
    uint8_t gathered[kLargestStep];
    // The cap keeps a gathered step inside the stack buffer.
    if (step > kLargestStep) step = kLargestStep;
    uint64_t remaining = in.Left();
    while (remaining > 0) {
        const uint32_t n = remaining < step ? static_cast<uint32_t>(remaining) : step;
        if (in.InHand() == 0 && !in.Refill()) return 0;  // a failed read, or data cut short
        const uint8_t* block = in.next;
        // When the whole step is already in hand, the sink gets the source's own bytes with no
        // copy.
        if (in.InHand() >= n) {
            in.next += n;
        } else {
            // A step that spans two reads of the source.
            uint32_t have = 0;
            while (have < n && (in.InHand() > 0 || in.Refill())) {
                const uint32_t inHand = static_cast<uint32_t>(in.InHand());
                const uint32_t take = inHand < n - have ? inHand : n - have;
                memcpy(gathered + have, in.next, take);
                in.next += take;
                have += take;
            }
            if (have < n) return 0;
            block = gathered;
        }
        // A refused write stops the copy; bytes already handed over stay with the sink.
        if (!out.Write(block, n)) return kDecodeStopped;
        remaining -= n;
    }
    return 0;
}

}  // namespace

int DecodeData(uint16_t method, uint16_t flags, DecodeSource& in, DecodeSink& out, const DecodeOptions& options) {
    switch (method) {
        // Encrypted stored data is passed on in 8192-byte steps, plain data in 4096-byte steps;
        // both are within the cap.
        case 0: return CopyStored(in, out, in.cipher ? 8192 : 4096);
        case 1: return Unshrink(in, out, options.memory);
        case 2:
        case 3:
        case 4:
        // Methods 2 to 5 reach Unreduce as 1 to 4, e.g. method 3 gives 2.
        case 5: return Unreduce(in, out, method - 1u, options.memory);
        case 6: return Explode(in, out, flags, options.memory);
        case 8: return Inflate(in, out, options.memory, options.inflateFastPath);
        case 9: return Inflate64(in, out, options.memory, options.inflateFastPath);
        case 12: return DecodeBzip2(in, out, options.memory);
        case 14: return DecodeLzma(in, out, flags, options.memory);
        case 93: return DecodeZstd(in, out, options.memory);
        case 95: return DecodeXz(in, out, options.memory);
        case 98: return DecodePpmd(in, out, options.memory);
        default: return kDecodeUnknownMethod;
    }
}

bool MethodDecoded(uint16_t method) {
    switch (method) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 8:
        case 9:
        case 98: return true;
        // These four are decoded only when the library decoders are built, so the answer differs
        // by build.
        case 12:
        case 14:
        case 93:
        case 95: return LibraryDecodersBuilt();
        default: return false;
    }
}

// True for method 8 and for every decodable method from 9 up, e.g. 98 always and 12 only when the
// library decoders are built; false for 0 to 6 and unknown numbers.
bool MethodFailsAsBadData(uint16_t method) { return method == 8 || (method >= 9 && MethodDecoded(method)); }

}  // namespace vardex
