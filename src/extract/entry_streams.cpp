/*
 * Binds one entry's decode streams to the archive, to the output file or tap, and to the host's
 * progress callback. It decides whether an entry's method and version may be decoded, and turns
 * each way a decode ends into one engine status. ResetStream comes first for each entry: it sets
 * the reader and sizes both streams. DecodeEntry then picks the sink's writer and runs DecodeData.
 */
#include "extract/entry_streams.h"

#include <cstdio>
#include <cstdlib>

#include "api/engine.h"
#include "api/paths.h"
#include "codecs/decode.h"
#include "codecs/ppmd.h"
#include "format/methods.h"
#include "platform/platform.h"

namespace vardex {

namespace {

int32_t ReadArchive(void* context, uint8_t* buffer, uint32_t count, int64_t position) {
    // The context points at the StreamState's archive field and is read on every call, so a
    // descriptor set after ResetStream (as DecodeEntryFile does) is the one read.
    return platform::FileReadAt(*static_cast<const int*>(context), buffer, count, position);
}

bool WriteOutput(void* context, const uint8_t* data, uint32_t n) {
    // Succeeds only when the whole count was written; a short count reports failure.
    return platform::FileWrite(*static_cast<const int*>(context), data, n) == static_cast<int32_t>(n);
}

bool ReportToHost(void* context, int32_t percent) {
    EngineState& e = *static_cast<EngineState*>(context);
    const HostInterface& host = e.host;
    // With no host progress callback the decode goes on. Otherwise a host answer of 0 returns
    // false, which stops the decode as cancelled.
    return !host.progress || CallHost(e, host.progress, host.context, percent) != 0;
}

// Decoder memory is taken through AllocateWork and given back with free; both ignore the context
// pointer.
void* Allocate(void*, size_t size) { return AllocateWork(size); }
void Release(void*, void* block) { free(block); }

}  // namespace

void ResetStream(StreamState& s, const CentralFields& entry) {
    s.current = entry;
    s.in.read = ReadArchive;
    s.in.readContext = &s.archive;
    s.in.Reset(entry.compressedSize);
    s.out.progress = ReportToHost;
    s.out.progressContext = &s.e;
    s.out.Reset(entry.uncompressedSize);
}

bool EntryDecodable(EngineState& e, const CentralFields& entry) {
    const bool modern = e.modernFormats;
    // Only the low byte is compared, because the high byte names the system the entry was made on.
    // For example, 0x0314 compares as 0x14.
    const unsigned version = entry.versionNeeded & 0xFF;
    const uint16_t method = entry.method;
    const bool classicMethod = method <= 6 || method == kMethodDeflated;
    if (version <= (modern ? kModernVersionNeeded : kClassicVersionNeeded) &&
        (modern ? MethodDecoded(method) : classicMethod))
        return true;
    // A method the build decodes but outside 0-6 and 8, with modern formats off, is refused as
    // needing modern formats. A method not decoded at all is refused as such. Anything else failed
    // only on its version.
    const RefusalKind kind = !modern && !classicMethod && MethodDecoded(method) ? RefusalKind::NeedsModernFormats
                             : !MethodDecoded(method)                           ? RefusalKind::MethodNotDecoded
                                                                                : RefusalKind::VersionNotSupported;
    Refuse(e, kind, method, static_cast<uint8_t>(version));
    return false;
}

int DecodeEntry(StreamState& s) {
    EngineState& e = s.e;
    // The output is created after the reset (and not at all for a check).
    // A check writes no file; a tap, when given, takes the checked bytes.
    s.out.write = s.checkOnly ? s.tap.put : WriteOutput;
    s.out.writeContext = s.checkOnly ? s.tap.context : &s.output;
    DecodeOptions options;
    options.memory = {Allocate, Release, nullptr};
    const int result = DecodeData(s.current.method, s.current.flags, s.in, s.out, options);
    // The sink's stop reason is checked first. A failed write, a cancel or more data than declared
    // decides the status whatever DecodeData returned.
    switch (s.out.stop) {
        case SinkStop::WriteFailed: SetStatus(e, VX_SHORT_WRITE); return result;
        case SinkStop::Cancelled: SetStatus(e, VX_CANCELLED); return result;
        case SinkStop::PastDeclaredSize: SetStatus(e, VX_BAD_DATA); return result;
        case SinkStop::None: break;
    }
    // A read failure comes before the decoder's result, since a short source also makes the
    // decoder fail.
    if (s.in.failed) {
        SetStatus(e, VX_FILE_ERROR);
    } else if (s.current.method == kMethodPpmd && result == kPpmdUnsupported) {
        // The entry's own parameter word asks for a model not decoded here.
        RefuseInWords(e, kPpmdRefusal);
        SetStatus(e, VX_UNSUPPORTED_ENTRY);
    } else if (result == kDecodeNoMemory) {
        SetStatus(e, VX_OUT_OF_MEMORY);
    } else if (result != 0 && MethodFailsAsBadData(s.current.method)) {
        SetStatus(e, VX_BAD_DATA);  // damaged data, as the format defines it
    }
    return result;
}

}  // namespace vardex
