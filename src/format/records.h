// The on-disk ZIP records as this library reads and writes them.  Every
// multi-byte field is little-endian; the structs below are packed so that
// their fixed parts can be moved to and from the file as single blocks.
//
//   [prefix, e.g. a self-extractor head]
//   per entry: local header (30) + name + extra [+ 12-byte encryption header] + data
//   central directory: per entry central header (46) + name + extra + comment
//   end record (22) + archive comment
//
// This file is the format alone: it knows nothing of the engine, so the
// self-extractor head and every layer above it read records the same way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vardex32.h"

namespace vardex {

constexpr uint8_t kLocalSignature[4] = {0x50, 0x4B, 0x03, 0x04};
constexpr uint8_t kCentralSignature[4] = {0x50, 0x4B, 0x01, 0x02};
constexpr uint8_t kEndSignature[4] = {0x50, 0x4B, 0x05, 0x06};
constexpr uint8_t kZip64EndSignature[4] = {0x50, 0x4B, 0x06, 0x06};
constexpr uint8_t kZip64LocatorSignature[4] = {0x50, 0x4B, 0x06, 0x07};
constexpr uint8_t kDescriptorSignature[4] = {0x50, 0x4B, 0x07, 0x08};

// The fixed parts of the two headers, signatures included.
constexpr uint32_t kLocalHeaderSize = 30;
constexpr uint32_t kCentralHeaderSize = 46;
// The format's limits: the end record counts entries in 16 bits, and sizes
// and offsets are 32-bit fields.
constexpr uint16_t kMaxEntries = 0xFFFF;
constexpr uint32_t kMaxSizeField = 0xFFFFFFFF;

// Extra fields (a 16-bit tag and a 16-bit size before each body).
// NTFS: 4 reserved bytes, then attributes by tag and size; tag 1 (24 bytes)
// holds the modification, access and creation times as FILETIMEs (UTC).
constexpr uint16_t kExtraNtfs = 0x000A;
constexpr uint16_t kExtraNtfsTimes = 0x0001;
// Extended timestamp ("UT"): a flag byte (bit 0 modification, 1 access,
// 2 creation time), then the times it names as 32-bit Unix seconds (UTC); a
// central copy holds the modification time alone.
constexpr uint16_t kExtraExtendedTime = 0x5455;
constexpr uint8_t kExtendedTimeModified = 0x01;
// The extended timestamp this library writes, in local and central headers
// alike: the modification time alone (tag, size, flags, time).
constexpr uint16_t kExtendedTimeFieldSize = 9;

// The Unix mode an entry made on Unix keeps in the high word of its external
// attributes: its type and permission bits.
constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixRegular = 0100000;
constexpr uint32_t kUnixDirectory = 0040000;
constexpr uint32_t kUnixLink = 0120000;
// A link entry's data is its target; longer targets than the systems take
// are refused before anything is decoded.
constexpr uint32_t kMaxLinkTarget = 4095;

// Zip64: a 32-bit field holding 0xFFFFFFFF (a 16-bit one 0xFFFF) says that
// the value lives in a 64-bit field elsewhere: in the 0x0001 extra field of
// the entry's headers, or in the Zip64 end record that a locator right in
// front of the end record points to.  A value of 0xFFFFFFFF itself needs
// the 64-bit form too.
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint16_t kVersionZip64 = 45;  // version needed to extract
constexpr uint32_t kZip64EndSize = 56;  // the Zip64 end record without extensible data
constexpr uint32_t kZip64LocatorSize = 20;
constexpr uint32_t kZip64LocalExtraSize = 4 + 16;                    // both sizes, as a local header must give them
constexpr uint32_t kDescriptorSize = 16, kZip64DescriptorSize = 24;  // signature included

constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDataDescriptor = 0x0008;
constexpr uint16_t kFlagUtf8Name = 0x0800;

// WinZip AES: method 99 stands for an encrypted entry whose real method, the
// key strength and the form (AE-1 or AE-2) are in the 0x9901 extra field:
// vendor version (2 bytes), "AE", strength (1 byte), method (2 bytes).
constexpr uint16_t kMethodAes = 99;
constexpr uint16_t kExtraAes = 0x9901;
constexpr uint16_t kAesFieldDataSize = 7;
constexpr uint16_t kVersionNeededAes = 51;

// Little-endian fields of records read or written as bytes.
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t Le64(const uint8_t* p) { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }
inline void PutLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline void PutLe64(uint8_t* p, uint64_t v) {
    PutLe32(p, static_cast<uint32_t>(v));
    PutLe32(p + 4, static_cast<uint32_t>(v >> 32));
}
// The 32-bit field of a value: the value, or 0xFFFFFFFF when it needs Zip64.
inline uint32_t Field32(uint64_t v) { return v >= kMaxSizeField ? kMaxSizeField : static_cast<uint32_t>(v); }

// The 18 bytes that follow the end-of-central-directory signature.
struct EndRecord {
    uint16_t diskNumber = 0;
    uint16_t centralDisk = 0;
    uint16_t entriesOnDisk = 0;
    uint16_t entriesTotal = 0;
    uint32_t centralSize = 0;
    uint32_t centralOffset = 0;
    uint16_t commentLength = 0;
};
constexpr uint32_t kEndFieldsSize = 18;
EndRecord ParseEndRecord(const uint8_t raw[kEndFieldsSize]);

// The Zip64 end record's fields (after its signature and own size).
struct Zip64End {
    uint32_t diskNumber = 0;
    uint32_t centralDisk = 0;
    uint64_t entriesOnDisk = 0;
    uint64_t entriesTotal = 0;
    uint64_t centralSize = 0;
    uint64_t centralOffset = 0;
};
// Parses a Zip64 end record of kZip64EndSize bytes, signature included;
// false when the signature or the record's own size is wrong.
bool ParseZip64End(const uint8_t raw[kZip64EndSize], Zip64End* out);
// The stated position of the Zip64 end record from a locator of
// kZip64LocatorSize bytes, and (when asked) the volume that holds it and the
// volumes in the set; false when the bytes are not a locator.
bool ParseZip64Locator(const uint8_t raw[kZip64LocatorSize], uint64_t* zip64EndOffset, uint32_t* endDisk = nullptr,
                       uint32_t* disks = nullptr);
// Writes the Zip64 end record (kZip64EndSize bytes) and its locator
// (kZip64LocatorSize bytes) for a single-disk archive.
void MakeZip64End(uint64_t entries, uint64_t centralSize, uint64_t centralOffset, uint8_t out[kZip64EndSize]);
void MakeZip64Locator(uint64_t zip64EndOffset, uint8_t out[kZip64LocatorSize]);

// An entry's sizes, local header offset and first disk at their full width.
struct WideFields {
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint64_t localHeaderOffset = 0;
    uint32_t diskNumberStart = 0;
};

// The body of the first extra block with the tag in an extra field, or null
// (also when the field is damaged before it is found).
const uint8_t* FindExtraBlock(const uint8_t* extra, size_t length, uint16_t tag, size_t* size);
// Fills what the 32-bit fields escape from the 0x0001 block, in the order the
// format fixes: uncompressed size, compressed size, local header offset,
// disk; the rest stays as `wide` holds it.  False when a field that is
// escaped is missing (no block, or one shorter than the fields it must hold).
bool ReadZip64Extra(const uint8_t* extra, size_t length, bool uncompressed, bool compressed, bool offset, bool disk,
                    WideFields* wide);
// Writes a 0x0001 block holding the values named, in the format's order, at
// out (room for 4 + 28 bytes); returns its length.
size_t MakeZip64Extra(const WideFields& wide, bool uncompressed, bool compressed, bool offset, uint8_t* out);
// Copies an extra field without its 0x0001 blocks (which describe the
// headers they were written with, not the ones a rewrite writes); returns
// the length copied to out (at most `length` bytes).  Damaged tails are kept.
size_t ExtraWithoutZip64(const uint8_t* extra, size_t length, uint8_t* out);

#pragma pack(push, 1)
// The 26 bytes of a local header after its signature.
struct LocalFields {
    uint16_t versionNeeded;
    uint16_t flags;
    uint16_t method;
    uint16_t time;
    uint16_t date;
    uint32_t crc32;
    uint32_t compressedSize;
    uint32_t uncompressedSize;
    uint16_t nameLength;
    uint16_t extraLength;
};
static_assert(sizeof(LocalFields) == 26, "local header fields are 26 bytes");

// The 42 bytes of a central header after its signature; the same fields, in
// the same order, as ZipFileEntry from versionMadeBy to localHeaderOffset.
struct CentralFields {
    uint16_t versionMadeBy;
    uint16_t versionNeeded;
    uint16_t flags;
    uint16_t method;
    uint16_t time;
    uint16_t date;
    uint32_t crc32;
    uint32_t compressedSize;
    uint32_t uncompressedSize;
    uint16_t nameLength;
    uint16_t extraLength;
    uint16_t commentLength;
    uint16_t diskNumberStart;
    uint16_t internalAttributes;
    uint32_t externalAttributes;
    uint32_t localHeaderOffset;
};
static_assert(sizeof(CentralFields) == 42, "central header fields are 42 bytes");
#pragma pack(pop)

static_assert(sizeof(void*) + 42 + 256 + 2 * sizeof(void*) + 1 == sizeof(ZipFileEntry), "ZipFileEntry is packed");

// The central fields of an entry node, as one block.
inline CentralFields* FieldsOf(ZipFileEntry* e) { return reinterpret_cast<CentralFields*>(&e->versionMadeBy); }
inline const CentralFields* FieldsOf(const ZipFileEntry* e) {
    return reinterpret_cast<const CentralFields*>(&e->versionMadeBy);
}

// The local header's 26 bytes as written from an entry's central fields.
inline LocalFields LocalFromCentral(const CentralFields& c) {
    LocalFields l;
    l.versionNeeded = c.versionNeeded;
    l.flags = c.flags;
    l.method = c.method;
    l.time = c.time;
    l.date = c.date;
    l.crc32 = c.crc32;
    l.compressedSize = c.compressedSize;
    l.uncompressedSize = c.uncompressedSize;
    l.nameLength = c.nameLength;
    l.extraLength = c.extraLength;
    return l;
}

// The central fields a local header stands for where no central header is
// left: made by MS-DOS at the version needed, no attributes, offset 0.
inline CentralFields CentralFromLocal(const LocalFields& l) {
    CentralFields c{};
    c.versionMadeBy = static_cast<uint16_t>(l.versionNeeded & 0xFF);
    c.versionNeeded = l.versionNeeded;
    c.flags = l.flags;
    c.method = l.method;
    c.time = l.time;
    c.date = l.date;
    c.crc32 = l.crc32;
    c.compressedSize = l.compressedSize;
    c.uncompressedSize = l.uncompressedSize;
    c.nameLength = l.nameLength;
    c.extraLength = l.extraLength;
    return c;
}

// The body of the first extra field with the tag (its size in *size), or
// null; a field that runs past the block ends the search.
const uint8_t* FindExtraField(const uint8_t* extra, size_t length, uint16_t tag, size_t* size);
// The modification time (UTC) an entry's extra block gives: the extended
// timestamp's (its 32 bits read unsigned, as libarchive and Go read them),
// else the NTFS field's.  False when neither holds one.
bool ExtraModifiedTime(const uint8_t* extra, size_t length, FILETIME* utc);
// The extended timestamp field with a modification time, as written.
void PutExtendedTime(uint8_t out[kExtendedTimeFieldSize], uint32_t unixSeconds);

// Reads exactly count bytes at fd's position (or at `position`); false on a
// failed or short read.
bool ReadExactly(int fd, void* buffer, uint32_t count);
bool ReadExactlyAt(int fd, int64_t position, void* buffer, uint32_t count);

enum class ReadResult { Ok, AtEnd, Failed };
// Reads count bytes of a record; AtEnd when the file ends first.
ReadResult ReadRecord(int fd, void* buffer, uint32_t count);
// Reads a 4-byte record signature.
ReadResult ReadSignature(int fd, uint8_t signature[4]);

// Reads records from a position of the file on, through a block of the
// file's bytes refilled in large reads (a whole central directory of
// thousands of headers in one or a few reads), or straight from the file.
// It reads at its own position: the descriptor's is neither used nor moved.
class RecordReader {
public:
    // blockSize 0, or no memory for the block: every read goes to the file.
    RecordReader(int fd, int64_t position, uint32_t blockSize = 0);
    ~RecordReader();
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    // Reads count bytes; AtEnd when the file ends first.
    ReadResult Read(void* out, uint32_t count);
    void Skip(uint32_t count) { position_ += count; }
    // The next read starts at `position`; what the block holds still counts.
    void MoveTo(int64_t position) { position_ = position; }
    int64_t Position() const { return position_; }
    // The file's length (asked once); -1 when it cannot be had.
    int64_t Length();

private:
    int fd_;
    int64_t position_;
    uint8_t* block_ = nullptr;
    uint32_t blockSize_ = 0;
    int64_t blockStart_ = 0;
    uint32_t blockFill_ = 0;
    int64_t length_ = -1;
};

// Searches the file for the end-of-central-directory signature, backwards
// from its end: a first window of 64 bytes, then windows of 60 bytes further
// back, each followed by the first 4 bytes of the window after it so that a
// signature lying across two windows is found.  Within a window the first
// occurrence counts; the search goes on to the start of the file, so neither
// the archive comment nor anything else behind the end record has a length
// limit.  Returns the position just behind the signature, -1 when there is
// none, or -2 when a read or seek fails.  The file position is left anywhere.
int64_t FindEndSignature(int fd);

}  // namespace vardex
