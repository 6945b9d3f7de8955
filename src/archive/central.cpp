// Reading the records of the open archive into the engine's forms: names,
// central headers and the end record.  All reads go through the descriptor;
// a read that comes up short because the file ends is treated like a failed
// read, so a header whose lengths run past the end of the file never yields
// garbage.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "api/engine.h"
#include "api/paths.h"
#include "archive/archive.h"
#include "codecs/crc32.h"
#include "platform/platform.h"

namespace vardex {

namespace {

// Reads a declared block (extra field or comment) into a fresh heap block, or
// skips it.  0, 5 or 8; *out stays null unless the block was read whole.
uint16_t ReadOrSkipBlock(RecordReader& in, uint16_t length, bool keep, uint8_t** out) {
    *out = nullptr;
    if (length == 0) return 0;
    if (!keep) {
        in.Skip(length);
        return 0;
    }
    void* slot = nullptr;
    if (!Allocate(&slot, length)) return VX_OUT_OF_MEMORY;
    auto* block = static_cast<uint8_t*>(slot);
    if (in.Read(block, length) != ReadResult::Ok) {
        free(block);
        return VX_FILE_ERROR;
    }
    *out = block;
    return 0;
}

// The Unicode path extra field (0x7075): version 1, the CRC-32 of the name
// field it stands for, then the name in UTF-8.  Its name counts only while
// that CRC matches: a tool that renamed the entry without knowing the field
// left a stale one behind.
bool UnicodePathOf(const uint8_t* extra, size_t extraLength, const uint8_t* stored, size_t storedLength,
                   const uint8_t** name, size_t* nameLength) {
    for (size_t p = 0; p + 4 <= extraLength;) {
        const uint16_t tag = Le16(extra + p);
        const size_t size = Le16(extra + p + 2);
        if (p + 4 + size > extraLength) return false;
        const uint8_t* body = extra + p + 4;
        if (tag == 0x7075 && size > 5 && body[0] == 1 &&
            Le32(body + 1) == ~CrcUpdate(0xFFFFFFFFu, stored, storedLength) && platform::IsUtf8(body + 5, size - 5)) {
            *name = body + 5;
            *nameLength = size - 5;
            return true;
        }
        p += 4 + size;
    }
    return false;
}

}  // namespace

bool CentralNameBytes(const CentralFields& fields, const uint8_t* stored, const uint8_t* extra, const uint8_t** bytes,
                      size_t* length) {
    const size_t storedLength = fields.nameLength;
    *bytes = stored;
    *length = storedLength;
    if (!stored || (fields.flags & kFlagUtf8Name) != 0) return (fields.flags & kFlagUtf8Name) != 0;
    bool ascii = true;
    for (size_t i = 0; i < storedLength; ++i)
        if (stored[i] >= 0x80) ascii = false;
    if (UnicodePathOf(extra, extra ? fields.extraLength : 0, stored, storedLength, bytes, length)) return true;
    return !ascii && platform::HostStoresUtf8(static_cast<uint8_t>(fields.versionMadeBy >> 8)) &&
           platform::IsUtf8(stored, storedLength);
}

void CentralWorkingName(CentralFields* fields, const uint8_t* stored, const uint8_t* extra, char* out) {
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    if (CentralNameBytes(*fields, stored, extra, &bytes, &length)) fields->flags |= kFlagUtf8Name;
    static const uint8_t kEmpty[1] = {0};
    NameFromStored(bytes ? bytes : kEmpty, length < kMaxText ? length : kMaxText, fields->flags, out);
}

uint16_t ReadCentralHeader(EngineState& e, int fd, CentralFields* fields, char* name, uint8_t** comment,
                           uint8_t** extra, KeepBlocks keep, WideFields* wide) {
    const int64_t position = platform::FileTell(fd);
    if (position < 0) return VX_FILE_ERROR;
    RecordReader in(fd, position);
    const uint16_t status = ReadCentralHeader(e, in, fields, name, comment, extra, keep, wide);
    // The descriptor moves on as if it had read the header itself.
    if (platform::FileSeek(fd, in.Position(), SEEK_SET) < 0 && status == 0) {
        free(*comment);
        free(*extra);
        *comment = nullptr;
        *extra = nullptr;
        return VX_FILE_ERROR;
    }
    return status;
}

WideFields WideFromFields(const CentralFields& fields) {
    WideFields wide;
    wide.compressedSize = fields.compressedSize;
    wide.uncompressedSize = fields.uncompressedSize;
    wide.localHeaderOffset = fields.localHeaderOffset;
    wide.diskNumberStart = fields.diskNumberStart;
    return wide;
}

uint16_t ResolveWideFields(EngineState& e, CentralFields* fields, const uint8_t* extra, int64_t fileLength,
                           WideFields* wide) {
    *wide = WideFromFields(*fields);
    const ArchiveState& a = e.archive;
    if (!e.modernFormats) return 0;
    const bool compressed = fields->compressedSize == kMaxSizeField;
    const bool offset = fields->localHeaderOffset == kMaxSizeField;
    if (!ReadZip64Extra(extra, extra ? fields->extraLength : 0, fields->uncompressedSize == kMaxSizeField, compressed,
                        offset, fields->diskNumberStart == kMaxEntries, wide))
        return VX_BAD_DATA;
    // 64-bit fields that lie are refused here, before any offset is sought
    // or any size believed: nothing of an entry lies past the file's end.
    const uint64_t length = fileLength < 0 ? 0 : static_cast<uint64_t>(fileLength);
    if (HeldSetSpanned(e)) {
        // Each offset counts on its own volume; no shift applies in a set.
        if ((compressed && wide->compressedSize > length) ||
            !VolumePosition(e, wide->diskNumberStart, wide->localHeaderOffset, &wide->localHeaderOffset))
            return VX_BAD_DATA;
        fields->localHeaderOffset = Field32(wide->localHeaderOffset);
        return 0;
    }
    if ((compressed && wide->compressedSize > length) ||
        (offset &&
         (wide->localHeaderOffset > length || wide->localHeaderOffset + static_cast<uint64_t>(a.shift) > length)))
        return VX_BAD_DATA;
    wide->localHeaderOffset += static_cast<uint64_t>(a.shift);
    if (a.shift != 0) fields->localHeaderOffset = Field32(wide->localHeaderOffset);
    return 0;
}

uint16_t ReadCentralHeader(EngineState& e, RecordReader& in, CentralFields* fields, char* name, uint8_t** comment,
                           uint8_t** extra, KeepBlocks keep, WideFields* wide) {
    *comment = nullptr;
    *extra = nullptr;
    name[0] = '\0';
    switch (in.Read(fields, sizeof *fields)) {
        case ReadResult::Ok: break;
        case ReadResult::Failed: return VX_FILE_ERROR;
        case ReadResult::AtEnd: return VX_BAD_DATA;
    }
    // A header whose name, extra field and comment run past the end of the
    // file is damaged: nothing of it is read.
    const int64_t position = in.Position();
    const int64_t length = in.Length();
    if (position < 0 || length < 0) return VX_FILE_ERROR;
    if (position + fields->nameLength + fields->extraLength + fields->commentLength > length) return VX_BAD_DATA;
    // The name is decoded once the extra field is read: it may hold the
    // name's Unicode form.  Both are read whole; the working copies are the
    // reader's own, and only a kept extra field becomes the entry's block.
    std::unique_ptr<uint8_t[]> stored(new (std::nothrow) uint8_t[fields->nameLength + 1u]);
    if (!stored) return VX_OUT_OF_MEMORY;
    if (fields->nameLength != 0 && in.Read(stored.get(), fields->nameLength) != ReadResult::Ok) return VX_FILE_ERROR;
    std::unique_ptr<uint8_t[]> scratch;
    uint8_t* fieldBlock = nullptr;
    if (keep.extraFields) {
        const uint16_t status = ReadOrSkipBlock(in, fields->extraLength, true, extra);
        if (status != 0) return status;
        fieldBlock = *extra;
    } else if (fields->extraLength != 0) {
        scratch.reset(new (std::nothrow) uint8_t[fields->extraLength]);
        if (!scratch) return VX_OUT_OF_MEMORY;
        if (in.Read(scratch.get(), fields->extraLength) != ReadResult::Ok) return VX_FILE_ERROR;
        fieldBlock = scratch.get();
    }
    CentralWorkingName(fields, stored.get(), fieldBlock, name);
    WideFields own;
    uint16_t status = ResolveWideFields(e, fields, fieldBlock, length, wide ? wide : &own);
    if (status == 0) status = ReadOrSkipBlock(in, fields->commentLength, keep.comments, comment);
    if (status != 0) {
        free(*extra);
        *extra = nullptr;
    }
    return status;
}

void ReleaseArchiveComment(EngineState& e) {
    ArchiveState& a = e.archive;
    free(a.comment);
    a.comment = nullptr;
}

uint16_t ReadEndRecord(EngineState& e) {
    ArchiveState& a = e.archive;
    ReleaseArchiveComment(e);
    uint8_t raw[kEndFieldsSize];
    if (!ReadExactly(a.handle, raw, sizeof raw)) {
        SetStatus(e, VX_FILE_ERROR);
        return VX_FILE_ERROR;
    }
    a.end = ParseEndRecord(raw);
    if (a.end.commentLength != 0) {
        void* slot = nullptr;
        if (!Allocate(&slot, a.end.commentLength)) {
            SetStatus(e, VX_OUT_OF_MEMORY);
            return VX_OUT_OF_MEMORY;
        }
        a.comment = static_cast<uint8_t*>(slot);
        int32_t got = platform::FileRead(a.handle, a.comment, a.end.commentLength);
        if (got < 0) {
            ReleaseArchiveComment(e);
            SetStatus(e, VX_FILE_ERROR);
            return VX_FILE_ERROR;
        }
        // A comment cut short by the end of the file keeps what is there, and
        // its length says so, so that a rewrite writes a consistent record.
        a.end.commentLength = static_cast<uint16_t>(got);
        if (got == 0) ReleaseArchiveComment(e);
    }
    const uint16_t located = LocateDirectory(e);
    if (located != 0) ReleaseArchiveComment(e);
    return SetStatus(e, located);
}

namespace {

bool SignatureAt(int fd, int64_t position, const uint8_t (&signature)[4]) {
    uint8_t found[4];
    return position >= 0 && ReadExactlyAt(fd, position, found, 4) && memcmp(found, signature, 4) == 0;
}

// No offset in a file reaches this far; a larger one is a lie, refused
// before any sum with it could wrap.
constexpr uint64_t kMaxPosition = uint64_t{1} << 62;

}  // namespace

uint16_t LocateDirectory(EngineState& e) {
    ArchiveState& a = e.archive;
    a.shift = 0;
    a.directoryOffset = a.end.centralOffset;
    if (!e.modernFormats) return 0;
    const int fd = a.handle;
    const bool spanned = HeldSetSpanned(e);
    const int64_t endAt = a.cachedEndPos - 4;  // the end record's signature
    uint64_t size = a.end.centralSize;
    uint64_t offset = a.end.centralOffset;
    uint64_t entries = a.end.entriesTotal;
    int64_t directoryEnd = endAt;  // where the directory's last header ends
    uint32_t centralDisk = a.end.centralDisk;

    uint8_t raw[kZip64EndSize];
    uint64_t stated = 0;
    if (endAt >= static_cast<int64_t>(kZip64LocatorSize)) {
        if (!ReadExactlyAt(fd, endAt - kZip64LocatorSize, raw, kZip64LocatorSize)) return VX_FILE_ERROR;
        uint32_t endDisk = 0;
        if (ParseZip64Locator(raw, &stated, &endDisk)) {
            if (spanned && !VolumePosition(e, endDisk, stated, &stated)) return VX_BAD_DATA;
            // The record is where the locator says, or (bytes put in front of
            // the archive) right in front of the locator; anything else is a
            // locator that lies.
            const int64_t before = endAt - kZip64LocatorSize - kZip64EndSize;
            Zip64End z;
            int64_t at = -1;
            if (stated <= kMaxPosition && static_cast<int64_t>(stated) <= before &&
                ReadExactlyAt(fd, static_cast<int64_t>(stated), raw, kZip64EndSize) && ParseZip64End(raw, &z))
                at = static_cast<int64_t>(stated);
            else if (before >= 0 && ReadExactlyAt(fd, before, raw, kZip64EndSize) && ParseZip64End(raw, &z))
                at = before;
            if (at < 0) return VX_BAD_DATA;
            size = z.centralSize;
            offset = z.centralOffset;
            entries = z.entriesTotal;
            directoryEnd = at;
            centralDisk = z.centralDisk;
        }
    }
    if (offset > kMaxPosition || size > kMaxPosition) return VX_BAD_DATA;
    // An empty directory has nothing to find: it is where it ends.
    if (entries == 0 && size == 0) {
        a.directoryOffset = directoryEnd;
        a.shift = 0;
        return 0;
    }
    if (spanned) {
        // The offset counts on the volume the end record names; a set has
        // no front padding to find.
        if (!VolumePosition(e, centralDisk, offset, &offset)) return VX_BAD_DATA;
        a.directoryOffset = static_cast<int64_t>(offset);
        return 0;
    }
    a.directoryOffset = static_cast<int64_t>(offset);
    const int64_t start = directoryEnd - static_cast<int64_t>(size);
    if (start > a.directoryOffset && !SignatureAt(fd, a.directoryOffset, kCentralSignature) &&
        SignatureAt(fd, start, kCentralSignature)) {
        a.shift = start - a.directoryOffset;
        a.directoryOffset = start;
    }
    return 0;
}

}  // namespace vardex
