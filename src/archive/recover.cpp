// Finding an archive's entries from their local headers (recover.h).
#include "archive/recover.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "codecs/crc32.h"
#include "codecs/decode.h"
#include "platform/platform.h"

namespace vardex {

namespace {

// Longer names than any system makes a path of are taken for garbage, which
// also bounds what one candidate header costs.
constexpr uint16_t kMaxRecoveredName = 4096;
// The file is read through a block of this size.
constexpr uint32_t kScanBlock = 1u << 20;
// Inflate holds at most this many bytes read ahead of where its data ends.
constexpr int64_t kInflateReadAhead = 24;
// The bytes read and decoded for candidates that came to nothing may reach
// this many times the file's length (plus a fixed allowance); past it, a
// candidate whose data must be delimited is reported at once.
constexpr int64_t kWastedFactor = 4;
constexpr int64_t kWastedAllowance = int64_t{64} << 20;

// A window on the file: the bytes from a position on, read in large blocks.
class Window {
public:
    explicit Window(const RecoverInput& input) : input_(input) {}
    bool Ready() { return buffer_ != nullptr; }
    bool failed = false;

    // The bytes from `position` on, at least min(need, what is left of the
    // file) of them (*have says how many are in hand); null when the read
    // fails.  need <= kScanBlock.
    const uint8_t* At(int64_t position, uint32_t need, uint32_t* have) {
        const int64_t wanted = std::min<int64_t>(need, std::max<int64_t>(0, input_.length - position));
        if (position < start_ || position + wanted > start_ + fill_) {
            start_ = position;
            fill_ = 0;
            const int64_t left = std::max<int64_t>(0, input_.length - position);
            const uint32_t target = static_cast<uint32_t>(std::min<int64_t>(kScanBlock, left));
            while (fill_ < target) {
                const int32_t got = input_.read(input_.context, buffer_.get() + fill_, target - fill_, start_ + fill_);
                if (got < 0) {
                    failed = true;
                    return nullptr;
                }
                if (got == 0) break;
                fill_ += static_cast<uint32_t>(got);
            }
        }
        *have = static_cast<uint32_t>(start_ + fill_ - position);
        return buffer_.get() + (position - start_);
    }

private:
    const RecoverInput& input_;
    std::unique_ptr<uint8_t[]> buffer_{new (std::nothrow) uint8_t[kScanBlock]};
    int64_t start_ = 0;
    uint32_t fill_ = 0;
};

bool IsMethodKnown(uint16_t method) { return method <= 20 || (method >= 93 && method <= 99); }

// The next local signature at or after `from`: its position, -1 when there
// is none, -2 when the file cannot be read.
int64_t FindLocalSignature(Window& w, int64_t from) {
    for (;;) {
        uint32_t have = 0;
        const uint8_t* p = w.At(from, 4, &have);
        if (!p) return -2;
        if (have < 4) return -1;
        const uint8_t* at = p;
        const uint8_t* const last = p + have - 3;
        while ((at = static_cast<const uint8_t*>(memchr(at, 'P', static_cast<size_t>(last - at)))) != nullptr) {
            if (memcmp(at, kLocalSignature, 4) == 0) return from + (at - p);
            if (++at >= last) break;
        }
        from += have - 3;
    }
}

// A candidate local header at `position`, read into *e when its fields are
// sane; *dataStart is where its data begins.
struct Candidate {
    RecoveredEntry entry;
    int64_t dataStart = 0;
    bool zip64 = false;       // a 0x0001 block: a descriptor behind the data is 64-bit
    bool sizesKnown = false;  // the header gives the sizes (flag bit 3 clear)
};

bool ReadCandidate(Window& w, int64_t position, int64_t length, Candidate* c) {
    uint32_t have = 0;
    const uint8_t* p = w.At(position, kLocalHeaderSize, &have);
    if (!p || have < kLocalHeaderSize) return false;
    LocalFields local;
    memcpy(&local, p + 4, sizeof local);
    if ((local.versionNeeded & 0xFF) > 63 || !IsMethodKnown(local.method)) return false;
    if (local.nameLength == 0 || local.nameLength > kMaxRecoveredName) return false;
    const int64_t dataStart = position + kLocalHeaderSize + local.nameLength + local.extraLength;
    if (dataStart > length) return false;
    p = w.At(position, static_cast<uint32_t>(dataStart - position), &have);
    if (!p || have < dataStart - position) return false;
    const uint8_t* name = p + kLocalHeaderSize;
    if (memchr(name, 0, local.nameLength)) return false;
    const uint8_t* extra = name + local.nameLength;

    RecoveredEntry& e = c->entry;
    e = RecoveredEntry{};
    e.name.assign(name, name + local.nameLength);
    e.extra.assign(extra, extra + local.extraLength);
    c->dataStart = dataStart;
    c->sizesKnown = (local.flags & kFlagDataDescriptor) == 0;
    e.wide.compressedSize = local.compressedSize;
    e.wide.uncompressedSize = local.uncompressedSize;
    // A local 0x0001 block holds both sizes, the uncompressed one first.
    size_t blockSize = 0;
    const uint8_t* block = FindExtraBlock(extra, local.extraLength, kZip64ExtraId, &blockSize);
    c->zip64 = block != nullptr;
    if (local.compressedSize == kMaxSizeField || local.uncompressedSize == kMaxSizeField) {
        if (!block || blockSize < 16) return false;
        e.wide.uncompressedSize = Le64(block);
        e.wide.compressedSize = Le64(block + 8);
    }
    // Stored data is as long as what it stands for.
    const bool encrypted = (local.flags & kFlagEncrypted) != 0;
    if (c->sizesKnown && local.method == 0 && !encrypted && e.wide.compressedSize != e.wide.uncompressedSize)
        return false;

    e.fields = CentralFromLocal(local);  // the sizes are set once the data is delimited
    if (name[local.nameLength - 1] == '/') e.fields.externalAttributes = 0x10;  // a directory, as DOS says it
    // The system that wrote the name is told only by the lost central
    // header; a name that is well-formed UTF-8 beyond ASCII is taken as
    // UTF-8, as the writers of today store it (zip on Unix without flag 11).
    bool ascii = true;
    for (uint16_t i = 0; i < local.nameLength; ++i) ascii = ascii && name[i] < 0x80;
    if (!ascii && platform::IsUtf8(name, local.nameLength)) e.fields.flags |= kFlagUtf8Name;
    e.wide.localHeaderOffset = static_cast<uint64_t>(position);
    return true;
}

// The sizes and CRC-32 a data descriptor at `at` gives, for data that began
// at dataStart: true when it says exactly that much data lies before it (and,
// when `crc`/`size` are given, that these are its CRC-32 and length).  The
// signature is optional; `zip64` chooses the 64-bit sizes.
bool DescriptorFits(const uint8_t* at, uint32_t have, int64_t position, int64_t dataStart, bool zip64, bool signature,
                    const uint32_t* crc, const uint64_t* size, RecoveredEntry* e, uint32_t* length) {
    const uint32_t fields = zip64 ? 20 : 12;
    const uint32_t skip = signature ? 4 : 0;
    if (have < skip + fields) return false;
    if (signature && memcmp(at, kDescriptorSignature, 4) != 0) return false;
    const uint8_t* d = at + skip;
    const uint64_t compressed = zip64 ? Le64(d + 4) : Le32(d + 4);
    const uint64_t uncompressed = zip64 ? Le64(d + 12) : Le32(d + 8);
    if (compressed != static_cast<uint64_t>(position - dataStart)) return false;
    if (crc && Le32(d) != *crc) return false;
    if (size && uncompressed != *size) return false;
    e->fields.crc32 = Le32(d);
    e->wide.compressedSize = compressed;
    e->wide.uncompressedSize = uncompressed;
    *length = skip + fields;
    return true;
}

struct Scan {
    const RecoverInput& input;
    Window window;
    int64_t wasted = 0;  // bytes spent on candidates that came to nothing
    int64_t wasteLimit;

    explicit Scan(const RecoverInput& in)
        : input(in), window(in), wasteLimit(kWastedFactor * in.length + kWastedAllowance) {}

    // Deflate and Deflate64 end by themselves: decoded to nowhere, the data
    // ends within the bytes the decoder had read, and a descriptor must
    // follow there giving its length, CRC-32 and decoded size.  The end of
    // the descriptor, or -1.
    int64_t DelimitByDecoding(Candidate& c) {
        const int64_t dataStart = c.dataStart;
        std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kSourceBufferSize]);
        if (!buffer) return -1;
        DecodeSource in;
        in.read = input.read;
        in.readContext = input.context;
        in.position = dataStart;
        in.buffer = buffer.get();
        in.Reset(static_cast<uint64_t>(input.length - dataStart));
        DecodeSink out;
        out.Reset(UINT64_MAX);
        const int result = DecodeData(c.entry.fields.method, c.entry.fields.flags, in, out);
        const int64_t readTo = input.length - static_cast<int64_t>(in.Left());
        if (result != 0 || in.failed) {
            wasted += readTo - dataStart + static_cast<int64_t>(std::min<uint64_t>(out.sunk, INT64_MAX / 4));
            return -1;
        }
        const uint32_t crc = ~out.crc;
        const uint64_t size = out.sunk;
        const int64_t from = std::max(dataStart, readTo - kInflateReadAhead);
        for (int64_t at = from; at <= readTo; ++at) {
            uint32_t have = 0;
            const uint8_t* p = window.At(at, 24, &have);
            if (!p) return -1;
            uint32_t length = 0;
            for (const bool zip64 : {c.zip64, !c.zip64})
                for (const bool signature : {true, false})
                    if (DescriptorFits(p, have, at, dataStart, zip64, signature, &crc, &size, &c.entry, &length))
                        return at + length;
        }
        wasted += readTo - dataStart;
        return -1;
    }

    // Anything else is delimited by a descriptor with its signature that
    // gives the exact length of the data before it; stored data must also
    // have its CRC-32 and length (so a false signature inside it is passed
    // over).  The end of the descriptor, or -1.
    int64_t DelimitBySignature(Candidate& c) {
        const int64_t dataStart = c.dataStart;
        const bool stored = c.entry.fields.method == 0 && (c.entry.fields.flags & kFlagEncrypted) == 0;
        uint32_t crc = 0xFFFFFFFFu;  // of the bytes from dataStart to `position`
        int64_t position = dataStart;
        for (;;) {
            uint32_t have = 0;
            const uint8_t* p = window.At(position, 4, &have);
            if (!p || have < 4) break;
            const uint32_t usable = have - 3;
            uint32_t i = 0;
            while (i < usable) {
                const void* found = memchr(p + i, 'P', usable - i);
                const uint32_t next = found ? static_cast<uint32_t>(static_cast<const uint8_t*>(found) - p) : usable;
                if (stored) crc = CrcUpdate(crc, p + i, next - i);
                i = next;
                if (i >= usable) break;
                if (memcmp(p + i, kDescriptorSignature, 4) == 0) {
                    const int64_t at = position + i;
                    uint32_t room = 0;
                    const uint8_t* d = window.At(at, 24, &room);
                    if (!d) return -1;
                    const uint32_t value = ~crc;
                    const uint64_t size = static_cast<uint64_t>(at - dataStart);
                    uint32_t length = 0;
                    for (const bool zip64 : {c.zip64, !c.zip64})
                        if (DescriptorFits(d, room, at, dataStart, zip64, true, stored ? &value : nullptr,
                                           stored ? &size : nullptr, &c.entry, &length))
                            return at + length;
                    // The window moved for the descriptor: take the block again.
                    p = window.At(position, 4, &have);
                    if (!p) return -1;
                }
                if (stored) crc = CrcStep(crc, p[i]);
                ++i;
            }
            position += usable;
        }
        wasted += position - dataStart;
        return -1;
    }
};

}  // namespace

uint16_t RecoverEntries(const RecoverInput& input, TakeRecovered take, void* context) {
    Scan scan(input);
    if (!scan.window.Ready()) return VX_OUT_OF_MEMORY;
    Window& w = scan.window;
    int64_t from = 0;
    Candidate c;
    for (;;) {
        const int64_t at = FindLocalSignature(w, from);
        if (at == -2) return VX_FILE_ERROR;
        if (at < 0) break;
        if (!ReadCandidate(w, at, input.length, &c)) {
            if (w.failed) return VX_FILE_ERROR;
            from = at + 1;
            continue;
        }
        RecoveredEntry& e = c.entry;
        int64_t end = -1;
        if (c.sizesKnown) {
            if (e.wide.compressedSize <= static_cast<uint64_t>(input.length - c.dataStart))
                end = c.dataStart + static_cast<int64_t>(e.wide.compressedSize);
        } else if (scan.wasted <= scan.wasteLimit) {
            const bool decodes =
                (e.fields.method == 8 || e.fields.method == 9) && (e.fields.flags & kFlagEncrypted) == 0;
            end = decodes ? scan.DelimitByDecoding(c) : scan.DelimitBySignature(c);
            if (w.failed) return VX_FILE_ERROR;
        }
        if (end < 0) {
            // Whatever follows its header may be another entry's: the search
            // goes on right behind the header.
            e.status = VX_BAD_DATA;
            e.wide.compressedSize = 0;
            from = c.dataStart > at ? c.dataStart : at + 1;
        } else {
            from = end;
        }
        e.fields.compressedSize = Field32(e.wide.compressedSize);
        e.fields.uncompressedSize = Field32(e.wide.uncompressedSize);
        e.fields.localHeaderOffset = Field32(e.wide.localHeaderOffset);
        take(context, e);
    }
    return 0;
}

}  // namespace vardex
