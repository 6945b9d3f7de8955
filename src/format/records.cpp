// The format's own reading: exact reads, record signatures, the end record's
// fields and the search for the end record.  Nothing here knows the engine.
#include "format/records.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace vardex {

// Reads and writes ZIP records at the byte level: exact and record-sized reads, a RecordReader
// that serves reads from a cached block at its own position, parsers and builders for the end,
// Zip64 end, locator and Zip64 extra records, walkers over tag-and-size extra blocks, and the
// backward search for the end signature. Field values go through Le16, Le32 and Le64 on raw bytes,
// while the packed header structs are filled straight from the file, which is why the host must be
// little-endian. FindEndSignature moves the descriptor's position; RecordReader never depends on
// it.
static_assert(std::endian::native == std::endian::little, "records are moved as little-endian blocks");

// A zero count succeeds without touching the file; any other count needs exactly count bytes, so a
// failed read (negative) and a short read both give false.
bool ReadExactly(int fd, void* buffer, uint32_t count) {
    return count == 0 || platform::FileRead(fd, buffer, count) == static_cast<int32_t>(count);
}

bool ReadExactlyAt(int fd, int64_t position, void* buffer, uint32_t count) {
    return count == 0 || platform::FileReadAt(fd, buffer, count, position) == static_cast<int32_t>(count);
}

// Unlike ReadExactly, this separates a failed read from a short one: asking 46 bytes and getting
// 10 gives AtEnd, a negative return gives Failed.
ReadResult ReadRecord(int fd, void* buffer, uint32_t count) {
    const int32_t got = platform::FileRead(fd, buffer, count);
    if (got < 0) return ReadResult::Failed;
    return static_cast<uint32_t>(got) == count ? ReadResult::Ok : ReadResult::AtEnd;
}

ReadResult ReadSignature(int fd, uint8_t signature[4]) { return ReadRecord(fd, signature, 4); }

// If the allocation fails, block_ stays null and blockSize_ stays 0, so Read falls back to direct
// reads instead of failing.
RecordReader::RecordReader(int fd, int64_t position, uint32_t blockSize) : fd_(fd), position_(position) {
    if (blockSize == 0) return;
    block_ = new (std::nothrow) uint8_t[blockSize];
    if (block_) blockSize_ = blockSize;
}

RecordReader::~RecordReader() { delete[] block_; }

ReadResult RecordReader::Read(void* out, uint32_t count) {
    auto* to = static_cast<uint8_t*>(out);
    if (!block_) {
        // Direct path: one positioned read, and position_ moves by what was actually read, even
        // when that read is short.
        const int32_t got = count == 0 ? 0 : platform::FileReadAt(fd_, to, count, position_);
        if (got < 0) return ReadResult::Failed;
        position_ += got;
        return static_cast<uint32_t>(got) == count ? ReadResult::Ok : ReadResult::AtEnd;
    }
    while (count > 0) {
        // Refill only when position_ lies outside the cached range. Example: a block read at 1000
        // that filled 4000 bytes serves position 4999 from offset 3999, while 5000 triggers a new
        // read at 5000; a MoveTo back inside the range reuses the block.
        if (position_ < blockStart_ || position_ >= blockStart_ + blockFill_) {
            const int32_t got = platform::FileReadAt(fd_, block_, blockSize_, position_);
            if (got < 0) return ReadResult::Failed;
            // The file ended mid-request: bytes already copied stay in out, and position_ has
            // already moved past them.
            if (got == 0) return ReadResult::AtEnd;
            blockStart_ = position_;
            blockFill_ = static_cast<uint32_t>(got);
        }
        const uint32_t offset = static_cast<uint32_t>(position_ - blockStart_);
        // A request that spans the end of the block copies the rest of the block, then loops and
        // refills at the new position.
        const uint32_t piece = std::min(count, blockFill_ - offset);
        std::memcpy(to, block_ + offset, piece);
        to += piece;
        count -= piece;
        position_ += piece;
    }
    return ReadResult::Ok;
}

int64_t RecordReader::Length() {
    // Any negative result is stored, so length_ stays below zero and the next call asks the
    // platform again.
    if (length_ < 0) length_ = platform::FileLength(fd_);
    return length_;
}

// raw starts after the signature, so offsets 0 to 17 cover the 18 field bytes in order.
EndRecord ParseEndRecord(const uint8_t raw[kEndFieldsSize]) {
    EndRecord end;
    end.diskNumber = Le16(raw + 0);
    end.centralDisk = Le16(raw + 2);
    end.entriesOnDisk = Le16(raw + 4);
    end.entriesTotal = Le16(raw + 6);
    end.centralSize = Le32(raw + 8);
    end.centralOffset = Le32(raw + 12);
    end.commentLength = Le16(raw + 16);
    return end;
}

bool ParseZip64End(const uint8_t raw[kZip64EndSize], Zip64End* out) {
    // The record's own size counts what follows that field: 44 bytes, more
    // with extensible data (which this reader passes over).
    if (memcmp(raw, kZip64EndSignature, 4) != 0 || Le64(raw + 4) < kZip64EndSize - 12) return false;
    // The version words at offsets 12 and 14 are passed over.
    out->diskNumber = Le32(raw + 16);
    out->centralDisk = Le32(raw + 20);
    out->entriesOnDisk = Le64(raw + 24);
    out->entriesTotal = Le64(raw + 32);
    out->centralSize = Le64(raw + 40);
    out->centralOffset = Le64(raw + 48);
    return true;
}

bool ParseZip64Locator(const uint8_t raw[kZip64LocatorSize], uint64_t* zip64EndOffset, uint32_t* endDisk,
                       uint32_t* disks) {
    // The optional outputs may be null; the disk holding the record is at offset 4, the offset at
    // 8 and the volume count at 16.
    if (memcmp(raw, kZip64LocatorSignature, 4) != 0) return false;
    *zip64EndOffset = Le64(raw + 8);
    if (endDisk) *endDisk = Le32(raw + 4);
    if (disks) *disks = Le32(raw + 16);
    return true;
}

// Always a single-disk record: both disk numbers are 0 and both entry counts hold the same value.
void MakeZip64End(uint64_t entries, uint64_t centralSize, uint64_t centralOffset, uint8_t out[kZip64EndSize]) {
    memcpy(out, kZip64EndSignature, 4);
    // 56 - 12 = 44, the least size ParseZip64End accepts.
    PutLe64(out + 4, kZip64EndSize - 12);
    PutLe16(out + 12, kVersionZip64);  // made by
    PutLe16(out + 14, kVersionZip64);  // needed to extract
    PutLe32(out + 16, 0);
    PutLe32(out + 20, 0);
    PutLe64(out + 24, entries);
    PutLe64(out + 32, entries);
    PutLe64(out + 40, centralSize);
    PutLe64(out + 48, centralOffset);
}

void MakeZip64Locator(uint64_t zip64EndOffset, uint8_t out[kZip64LocatorSize]) {
    memcpy(out, kZip64LocatorSignature, 4);
    PutLe32(out + 4, 0);
    PutLe64(out + 8, zip64EndOffset);
    PutLe32(out + 16, 1);  // disks in the set
}

// The loop guarantees p + 4 <= length, so length - p - 4 cannot wrap. Example: length 10 with a
// first block stating size 8 gives 8 > 6, so the result is null.
const uint8_t* FindExtraBlock(const uint8_t* extra, size_t length, uint16_t tag, size_t* size) {
    for (size_t p = 0; extra && p + 4 <= length;) {
        const size_t n = Le16(extra + p + 2);
        if (n > length - p - 4) return nullptr;
        if (Le16(extra + p) == tag) {
            *size = n;
            return extra + p + 4;
        }
        p += 4 + n;
    }
    return nullptr;
}

bool ReadZip64Extra(const uint8_t* extra, size_t length, bool uncompressed, bool compressed, bool offset, bool disk,
                    WideFields* wide) {
    // With no field escaped, no block is needed, so its absence is no fault.
    if (!uncompressed && !compressed && !offset && !disk) return true;
    size_t size = 0;
    const uint8_t* p = FindExtraBlock(extra, length, kZip64ExtraId, &size);
    if (!p) return false;
    // Each escaped field takes its place in turn; a block too short for the
    // fields its header escapes is damaged.
    size_t at = 0;
    const auto take64 = [&](uint64_t* to) {
        // at never passes size, so size - at cannot wrap.
        if (size - at < 8) return false;
        *to = Le64(p + at);
        at += 8;
        return true;
    };
    if (uncompressed && !take64(&wide->uncompressedSize)) return false;
    if (compressed && !take64(&wide->compressedSize)) return false;
    if (offset && !take64(&wide->localHeaderOffset)) return false;
    if (disk) {
        if (size - at < 4) return false;
        // The disk field is last and only 4 bytes wide, so at is not advanced after it.
        wide->diskNumberStart = Le32(p + at);
    }
    return true;
}

// The header goes in last because its size is known only then. With both sizes wanted, the
// function returns 20, which is kZip64LocalExtraSize; with nothing wanted, it returns 4 for an
// empty block.
size_t MakeZip64Extra(const WideFields& wide, bool uncompressed, bool compressed, bool offset, uint8_t* out) {
    size_t at = 4;
    const auto put64 = [&](bool wanted, uint64_t value) {
        if (!wanted) return;
        PutLe64(out + at, value);
        at += 8;
    };
    put64(uncompressed, wide.uncompressedSize);
    put64(compressed, wide.compressedSize);
    put64(offset, wide.localHeaderOffset);
    PutLe16(out, kZip64ExtraId);
    PutLe16(out + 2, static_cast<uint16_t>(at - 4));
    return at;
}

size_t ExtraWithoutZip64(const uint8_t* extra, size_t length, uint8_t* out) {
    size_t p = 0, kept = 0;
    while (extra && p + 4 <= length) {
        const size_t n = Le16(extra + p + 2);
        // A block that runs past the field ends the walk; the bytes from its header on are copied
        // unchanged below.
        if (n > length - p - 4) break;
        if (Le16(extra + p) != kZip64ExtraId) {
            memcpy(out + kept, extra + p, 4 + n);
            kept += 4 + n;
        }
        p += 4 + n;
    }
    // Bytes that do not form a block are kept as they were.
    if (extra && p < length) {
        memcpy(out + kept, extra + p, length - p);
        kept += length - p;
    }
    return kept;
}

namespace {

// The first window covers the last 64 bytes of the file; each further window steps 60 bytes toward
// the start.
constexpr int64_t kFirstWindow = 64;
constexpr int64_t kWindowStep = 60;
// The windows are taken from larger blocks read at once, which finds exactly
// the same signature with far fewer reads.
constexpr int64_t kBlockBytes = 60 * 256;  // windows gathered per read

}  // namespace

int64_t FindEndSignature(int fd) {
    const int64_t length = platform::FileLength(fd);
    if (length < 0) return -2;
    static_assert(kFirstWindow <= kBlockBytes);
    // The 3 extra bytes hold the overlap that lets a signature starting in one window be matched
    // with bytes from the window after it.
    uint8_t block[kBlockBytes + 3];

    // A window holds the signature starts [lo, hi); the bytes read reach 3
    // beyond hi, which are the kept bytes of the window behind it.
    int64_t lo = length > kFirstWindow ? length - kFirstWindow : 0;
    // hi is exclusive, so the last start tried is length - 4, where a full 4-byte signature still
    // fits. A file shorter than 4 bytes gets no start at all and returns -1.
    int64_t hi = length - 3;
    for (;;) {
        // The windows that fit one block: starts from blockLo up to hi.
        int64_t blockLo = lo;
        // The block grows downward by whole window steps while the span from blockLo to hi still
        // fits kBlockBytes. Example: with length 100, lo 36 and hi 97, blockLo drops to 0 and one
        // read takes all 100 bytes.
        while (blockLo > 0 && hi - (blockLo - kWindowStep) <= kBlockBytes)
            blockLo = blockLo > kWindowStep ? blockLo - kWindowStep : 0;
        const int64_t readEnd = hi + 3 < length ? hi + 3 : length;
        const int64_t count = readEnd > blockLo ? readEnd - blockLo : 0;
        if (count > 0) {
            if (platform::FileSeek(fd, blockLo, SEEK_SET) < 0) return -2;
            if (platform::FileRead(fd, block, static_cast<uint32_t>(count)) != static_cast<int32_t>(count)) return -2;
        }
        for (;;) {
            // Windows are scanned from the back of the file toward the front, and each window low
            // to high, so the first match in the rearmost window that holds one is returned.
            for (int64_t s = lo; s < hi; ++s)
                if (memcmp(block + (s - blockLo), kEndSignature, 4) == 0) return s + 4;
            if (lo == blockLo) break;
            hi = lo;
            lo = lo > kWindowStep ? lo - kWindowStep : 0;
        }
        // The window at the file's start has been scanned without a match.
        if (lo == 0) return -1;
        hi = lo;
        lo = lo > kWindowStep ? lo - kWindowStep : 0;
    }
}

const uint8_t* FindExtraField(const uint8_t* extra, size_t length, uint16_t tag, size_t* size) {
    for (size_t p = 0; extra && p + 4 <= length;) {
        const size_t n = Le16(extra + p + 2);
        // This is the same walk as FindExtraBlock, bounding the block with p + 4 + n.
        if (p + 4 + n > length) return nullptr;
        if (Le16(extra + p) == tag) {
            *size = n;
            return extra + p + 4;
        }
        p += 4 + n;
    }
    return nullptr;
}

bool ExtraModifiedTime(const uint8_t* extra, size_t length, FILETIME* utc) {
    size_t size = 0;
    const uint8_t* field = FindExtraField(extra, length, kExtraExtendedTime, &size);
    // At least 5 bytes are needed: the flag byte plus a 4-byte time. The extended timestamp wins
    // over the NTFS field.
    if (field && size >= 5 && (field[0] & kExtendedTimeModified) != 0) {
        *utc = platform::FileTimeOfUnixSeconds(Le32(field + 1));
        return true;
    }
    field = FindExtraField(extra, length, kExtraNtfs, &size);
    // Past the reserved word, attributes by tag and size.
    for (size_t p = 4; field && p + 4 <= size;) {
        const size_t n = Le16(field + p + 2);
        if (p + 4 + n > size) break;
        if (Le16(field + p) == kExtraNtfsTimes && n >= 8) {
            utc->dwLowDateTime = Le32(field + p + 4);
            utc->dwHighDateTime = Le32(field + p + 8);
            // An all-zero time counts as none, and the search ends there without looking at later
            // attributes.
            return utc->dwLowDateTime != 0 || utc->dwHighDateTime != 0;
        }
        p += 4 + n;
    }
    return false;
}

// The result is 9 bytes: the tag, a size of 5, the flag byte with only the modification bit set,
// and the time.
void PutExtendedTime(uint8_t out[kExtendedTimeFieldSize], uint32_t unixSeconds) {
    out[0] = static_cast<uint8_t>(kExtraExtendedTime);
    out[1] = static_cast<uint8_t>(kExtraExtendedTime >> 8);
    out[2] = 5;
    out[3] = 0;
    out[4] = kExtendedTimeModified;
    PutLe32(out + 5, unixSeconds);
}

}  // namespace vardex
