#include "archive/rewrite.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "api/engine.h"
#include "api/names.h"
#include "api/paths.h"
#include "archive/archive.h"
#include "format/records.h"
#include "vardex32x.h"

namespace vardex {

namespace {

// ZIP records hold 32-bit offsets and sizes and 16-bit entry counts.
constexpr int64_t kMaxOffset = kMaxSizeField;
// Large blocks: a rewrite of many small entries costs a few system calls
// per megabyte, not several per entry.
constexpr size_t kWriteBlock = size_t{1} << 20;
constexpr size_t kReadBlock = size_t{1} << 20;
// Entry data at least this long is copied file to file without passing
// through the buffers.
constexpr int64_t kDirectCopy = 256 * 1024;
// Writers that keep replacing the archive while this one waits for it.
constexpr int kLockAttempts = 1000;

}  // namespace

Rewrite::~Rewrite() {
    if (active_ && !committed_) RollBack();
}

bool Rewrite::IsOwnFile(const platform::FileIdentity& file) const {
    return active_ && ((!creating_ && file == archiveId_) || (temp_.fd >= 0 && file == temp_.id));
}

bool Rewrite::OpenDirectory(const std::string& directory) {
    platform::CloseFile(&directory_);
    platform::OutputFailure why;
    directory_ = platform::OpenOutputDirectory(directory.c_str(), "", false, &why);
    return directory_ >= 0;
}

namespace {

// Splits an engine path at its last separator: the directory ("" for the
// current one) and the name in it.
bool SplitAtLeaf(const std::string& path, std::string* directory, std::string* leaf) {
    const size_t slash = path.find_last_of("\\/");
    *directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    *leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    return !leaf->empty() && leaf->size() < kPathField;
}

}  // namespace

Rewrite::Opened Rewrite::LockForNew() {
    ArchiveState& a = e_.archive;
    std::string directory, leaf;
    if (!SplitAtLeaf(a.path, &directory, &leaf)) return Opened::Failed;
    const std::string real = platform::ResolvedPath(directory.empty() ? "." : directory.c_str());
    if (real.empty() || real.size() + 1 + leaf.size() >= sizeof target_ || !OpenDirectory(real)) return Opened::Failed;
    platform::UnlockDirectory(directoryLock_);
    directoryLock_ = platform::LockDirectory(directory_);
    if (directoryLock_ < 0) return Opened::Failed;
    // Another creator went first: its archive is what this change adds to.
    if (platform::PathOccupied(a.path)) {
        platform::UnlockDirectory(directoryLock_);
        directoryLock_ = -1;
        return Opened::Again;
    }
    CopyText(target_, sizeof target_, real.c_str());
    if (real.back() != '\\') AppendText(target_, sizeof target_, "\\");
    AppendText(target_, sizeof target_, leaf.c_str());
    CopyText(leaf_, sizeof leaf_, leaf.c_str());
    if (!a.newArchive || a.updateCommitted) {
        // The archive held was removed meanwhile (its last entry deleted):
        // nothing of it is carried into the new one.  (A new archive may
        // hold its leading bytes open, as a self-extractor its head.)
        platform::CloseFile(&a.handle);
        ReleaseArchiveComment(e_);
        a.end = EndRecord{};
        a.firstEntryOffset = 0;
        a.newArchive = true;
        a.updateCommitted = false;
    }
    creating_ = true;
    archiveId_ = {};
    a.cachedEndPos = -1;
    return Opened::Ready;
}

// Locks the file under the archive's (resolved) name.  Another writer may
// replace it while this one waits: the lock is then on a file that is no
// longer the archive, so it is taken again on the file that now is.
bool Rewrite::OpenLocked() {
    ArchiveState& a = e_.archive;
    creating_ = false;
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        const std::string real = platform::ResolvedPath(a.path);
        if (real.empty()) {
            // A dangling link: nothing is made at its end.
            if (platform::PathOccupied(a.path)) return false;
            const Opened opened = LockForNew();
            if (opened == Opened::Again) continue;
            return opened == Opened::Ready;
        }
        std::string directory, leaf;
        if (real.size() >= sizeof target_ || !SplitAtLeaf(real, &directory, &leaf) || !OpenDirectory(directory))
            return false;
        CopyText(target_, sizeof target_, real.c_str());
        CopyText(leaf_, sizeof leaf_, leaf.c_str());
        // Held so that it closes (and the lock goes) however this ends: the
        // path look-ups below may run out of memory.
        platform::ScopedFile opened(platform::FileOpen(target_, platform::OpenMode::ReadOnly));
        const int fd = opened.fd;
        if (fd < 0) {
            if (!platform::PathOccupied(target_)) continue;  // removed meanwhile
            return false;
        }
        platform::FileIdentity locked{}, current{};
        if (!platform::LockFileExclusive(fd) || !platform::IdentityOf(fd, &locked)) return false;
        if (!platform::PathIdentity(target_, &current) || !(current == locked)) continue;
        // An archive the caller could not write is not replaced (the move
        // would need only the directory's permission).
        if (!platform::MayWrite(fd)) return false;
        platform::FileIdentity held{};
        const bool same = a.handle >= 0 && platform::IdentityOf(a.handle, &held) && held == locked;
        // The locked descriptor reads the archive from now on (the lock goes
        // with it when it is closed).
        platform::CloseFile(&a.handle);
        a.handle = fd;
        opened.fd = -1;
        archiveId_ = locked;
        if (!same) {
            // Another writer's archive: its leading bytes, comment and entries
            // are what this change starts from.
            ScanHeldArchive(e_);
            if (platform::FileLength(fd) > 0) a.newArchive = false;
        }
        a.cachedEndPos = -1;
        return true;
    }
    return false;
}

bool Rewrite::CreateTemporary() {
    // A new archive gets the permissions any new file gets; a rewrite's file
    // is private until it has the old file's owner and mode.
    if (!platform::CreateTemporaryAt(directory_, leaf_, creating_ ? 0666 : 0600, &temp_)) return false;
    // The archive never changes hands: a change the owner could not be kept
    // for is refused.
    return creating_ || platform::CopyOwnerAndMode(e_.archive.handle, temp_.fd);
}

bool Rewrite::Begin() {
    ArchiveState& a = e_.archive;
    if (active_) {
        SetStatus(e_, VX_FILE_ERROR);
        return false;
    }
    // A split set is never rewritten: a new archive under the last volume's
    // name would leave the other volumes describing entries it no longer
    // holds, and writing every volume anew is a change no caller asked for.
    if (platform::VolumeCount(a.handle) > 0) {
        SetStatus(e_, VxSplitReadOnly);
        return false;
    }
    active_ = true;
    committed_ = false;
    bufferStart_ = 0;
    fileEnd_ = 0;
    cursor_ = filled_ = 0;
    readFilled_ = 0;
    readStart_ = 0;
    e_.rewrite.active = this;
    buffer_ = static_cast<uint8_t*>(AllocateWork(kWriteBlock));
    readAhead_ = static_cast<uint8_t*>(AllocateWork(kReadBlock));
    if (!buffer_ || !readAhead_) {
        SetStatus(e_, VX_OUT_OF_MEMORY);
        return false;
    }

    if (!OpenLocked()) {
        SetStatus(e_, VX_FILE_ERROR);
        return false;
    }
    // The system's reason is kept with the status: a directory out of inodes
    // or quota refuses a new file where there is room for data.
    platform::ClearSystemError();
    if (!CreateTemporary()) {
        SetStatusFromSystem(e_, VX_FILE_ERROR);
        return false;
    }
    SetStatus(e_, 0);
    if (a.firstEntryOffset > 0 && !CopyArchiveBytes(0, a.firstEntryOffset)) return false;
    SetStatus(e_, 0);
    return true;
}

bool Rewrite::Flush() {
    if (filled_ > 0) {
        const int32_t written = platform::FileWriteAt(temp_.fd, buffer_, static_cast<uint32_t>(filled_), bufferStart_);
        if (written != static_cast<int32_t>(filled_)) {
            SetStatus(e_, VX_SHORT_WRITE);
            return false;
        }
        NoteWritten(bufferStart_ + static_cast<int64_t>(filled_));
    }
    bufferStart_ += static_cast<int64_t>(cursor_);
    cursor_ = filled_ = 0;
    return true;
}

bool Rewrite::Write(const void* data, uint32_t count) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (count > 0) {
        if (cursor_ == kWriteBlock && !Flush()) return false;
        // A large piece with nothing waiting goes straight to the file.
        if (filled_ == 0 && count >= kWriteBlock) {
            const int32_t written = platform::FileWriteAt(temp_.fd, p, count, bufferStart_);
            if (written > 0) bufferStart_ += written;
            NoteWritten(bufferStart_);
            if (written != static_cast<int32_t>(count)) {
                SetStatus(e_, VX_SHORT_WRITE);
                return false;
            }
            return true;
        }
        const size_t piece = count < kWriteBlock - cursor_ ? count : kWriteBlock - cursor_;
        memcpy(buffer_ + cursor_, p, piece);
        cursor_ += piece;
        if (cursor_ > filled_) filled_ = cursor_;
        p += piece;
        count -= static_cast<uint32_t>(piece);
    }
    return true;
}

bool Rewrite::Seek(int64_t position) {
    if (position < 0) {
        SetStatus(e_, VX_FILE_ERROR);
        return false;
    }
    // Within the buffer: no system call.  Room beyond what the buffer holds
    // may be zero-filled only past the file's end (the room reserved for a
    // local header); bytes already in the file must stay as written.
    const int64_t held = bufferStart_ + static_cast<int64_t>(filled_);
    if (position >= bufferStart_ && position - bufferStart_ <= static_cast<int64_t>(kWriteBlock) &&
        (position <= held || held >= fileEnd_)) {
        const size_t at = static_cast<size_t>(position - bufferStart_);
        if (at > filled_) {
            memset(buffer_ + filled_, 0, at - filled_);
            filled_ = at;
        }
        cursor_ = at;
        return true;
    }
    if (!Flush()) return false;
    bufferStart_ = position;
    return true;
}

bool Rewrite::ReadOld(int64_t position, void* out, uint32_t count) {
    const int fd = e_.archive.handle;
    if (count > kReadBlock) {
        if (platform::FileReadAt(fd, out, count, position) != static_cast<int32_t>(count)) {
            SetStatus(e_, VX_FILE_ERROR);
            return false;
        }
        return true;
    }
    if (position < readStart_ || position + count > readStart_ + static_cast<int64_t>(readFilled_)) {
        const int32_t got = platform::FileReadAt(fd, readAhead_, kReadBlock, position);
        readStart_ = position;
        readFilled_ = got > 0 ? static_cast<size_t>(got) : 0;
        if (readFilled_ < count) {
            SetStatus(e_, VX_FILE_ERROR);
            return false;
        }
    }
    memcpy(out, readAhead_ + (position - readStart_), count);
    return true;
}

bool Rewrite::CopyArchiveBytes(int64_t position, int64_t count) {
    if (count >= kDirectCopy) {
        if (!Flush()) return false;
        // Block by block, so that a cancel is seen within one block even
        // where a single entry is hundreds of megabytes.
        while (count > 0) {
            if (CancelRequested()) {
                SetStatus(e_, VX_CANCELLED);
                return false;
            }
            const int64_t piece = count < static_cast<int64_t>(kWriteBlock) ? count : static_cast<int64_t>(kWriteBlock);
            const int64_t copied = platform::FileCopyRange(e_.archive.handle, position, temp_.fd, bufferStart_, piece);
            if (copied > 0) bufferStart_ += copied;
            NoteWritten(bufferStart_);
            if (copied != piece) {
                // The old archive ended first, or the new one could not take it all.
                int64_t length = platform::FileLength(e_.archive.handle);
                SetStatus(e_, copied >= 0 && length >= 0 && position + piece > length ? VX_FILE_ERROR : VX_SHORT_WRITE);
                return false;
            }
            position += piece;
            count -= piece;
        }
        return true;
    }
    while (count > 0) {
        if (CancelRequested()) {
            SetStatus(e_, VX_CANCELLED);
            return false;
        }
        if (cursor_ == kWriteBlock && !Flush()) return false;
        const size_t room = kWriteBlock - cursor_;
        const uint32_t piece = static_cast<uint32_t>(count < static_cast<int64_t>(room) ? count : room);
        if (!ReadOld(position, buffer_ + cursor_, piece)) return false;
        cursor_ += piece;
        if (cursor_ > filled_) filled_ = cursor_;
        position += piece;
        count -= piece;
    }
    return true;
}

void Rewrite::CopyEntry(ZipFileEntry* entry) {
    CentralFields* central = FieldsOf(entry);
    WideFields& wide = WideOf(entry);
    const bool modern = e_.modernFormats;
    // Without modern formats, entries whose sizes or offset live in a Zip64
    // extra field cannot be copied by their 32-bit fields.
    if (!modern && (central->compressedSize == kMaxSizeField || central->uncompressedSize == kMaxSizeField ||
                    central->localHeaderOffset == kMaxSizeField)) {
        SetStatus(e_, VX_BAD_DATA);
        return;
    }
    const int64_t offset = RecordablePosition(e_);
    if (offset < 0) return;

    const int64_t header = static_cast<int64_t>(wide.localHeaderOffset);
    uint8_t signature[4];
    LocalFields old;
    if (!ReadOld(header, signature, 4) || !ReadOld(header + 4, &old, sizeof old)) return;
    // Offsets that do not lead to a local header would copy unrelated bytes
    // into the new archive.
    if (memcmp(signature, kLocalSignature, 4) != 0) {
        SetStatus(e_, VX_BAD_DATA);
        return;
    }
    const int64_t oldExtra = header + 4 + static_cast<int64_t>(sizeof old) + old.nameLength;

    // A data descriptor is not copied: the local header gets the real sizes.
    // Readers that stream the archive then need the descriptor flag clear,
    // except for an encrypted entry, whose encryption header was checked
    // against its time (not its CRC) because of that flag; such an entry
    // keeps the flag and gets a fresh descriptor behind its data.
    const bool encrypted = (central->flags & kFlagEncrypted) != 0;
    const bool keepDescriptor = encrypted && (central->flags & kFlagDataDescriptor) != 0;
    if (!keepDescriptor) central->flags &= static_cast<uint16_t>(~kFlagDataDescriptor);

    char stored[kTextField];
    const size_t nameLength = StoredNameOf(entry, stored);
    LocalFields local = LocalFromCentral(*central);
    local.extraLength = old.extraLength;
    // The local header's sizes are those of the entry, in the Zip64 block
    // when either does not fit (a local header then gives both); a Zip64
    // block the old header had describes that header, not this one.
    const bool zip64 = modern && (wide.compressedSize >= kMaxSizeField || wide.uncompressedSize >= kMaxSizeField);
    std::unique_ptr<uint8_t[]> extra;
    if (modern) {
        local.compressedSize = zip64 ? kMaxSizeField : static_cast<uint32_t>(wide.compressedSize);
        local.uncompressedSize = zip64 ? kMaxSizeField : static_cast<uint32_t>(wide.uncompressedSize);
        std::unique_ptr<uint8_t[]> oldBlock(new (std::nothrow) uint8_t[old.extraLength + 1u]);
        extra.reset(new (std::nothrow) uint8_t[old.extraLength + kZip64LocalExtraSize]);
        if (!oldBlock || !extra) {
            SetStatus(e_, VX_OUT_OF_MEMORY);
            return;
        }
        if (old.extraLength != 0 && !ReadOld(oldExtra, oldBlock.get(), old.extraLength)) return;
        size_t length = ExtraWithoutZip64(oldBlock.get(), old.extraLength, extra.get());
        if (zip64) {
            length += MakeZip64Extra(wide, true, true, false, extra.get() + length);
            if ((local.versionNeeded & 0xFF) < kVersionZip64)
                local.versionNeeded = static_cast<uint16_t>((local.versionNeeded & 0xFF00) | kVersionZip64);
        }
        if (length > kMaxEntries) {
            SetStatus(e_, VX_FILE_ERROR);
            return;
        }
        local.extraLength = static_cast<uint16_t>(length);
    }

    if (!WriteOutput(e_, kLocalSignature, 4) || !WriteOutput(e_, &local, sizeof local) ||
        !WriteOutput(e_, stored, static_cast<uint32_t>(nameLength)))
        return;
    if (modern) {
        // The extra field as rebuilt, then the data (with any encryption
        // header).
        if (!WriteOutput(e_, extra.get(), local.extraLength) ||
            !CopyArchiveBytes(oldExtra + old.extraLength, static_cast<int64_t>(wide.compressedSize)))
            return;
    } else if (!CopyArchiveBytes(oldExtra, static_cast<int64_t>(old.extraLength) + central->compressedSize)) {
        // The old local extra field and the data follow each other: one copy.
        return;
    }
    if (keepDescriptor) {
        uint8_t descriptor[kZip64DescriptorSize];
        memcpy(descriptor, kDescriptorSignature, 4);
        PutLe32(descriptor + 4, central->crc32);
        uint32_t length = kDescriptorSize;
        if (zip64) {
            PutLe64(descriptor + 8, wide.compressedSize);
            PutLe64(descriptor + 16, wide.uncompressedSize);
            length = kZip64DescriptorSize;
        } else {
            PutLe32(descriptor + 8, static_cast<uint32_t>(wide.compressedSize));
            PutLe32(descriptor + 12, static_cast<uint32_t>(wide.uncompressedSize));
        }
        if (!WriteOutput(e_, descriptor, length)) return;
    }
    wide.localHeaderOffset = static_cast<uint64_t>(offset);
    central->localHeaderOffset = Field32(wide.localHeaderOffset);
    SetStatus(e_, 0);
}

namespace {

// With modern formats on, the central header an entry is written with: the
// 32-bit fields from the entry's full-width ones, a Zip64 block (at the end
// of the kept extra field, any old one dropped) holding those that do not
// fit, and version 4.5 needed when there is one.  `extra` has room for the
// kept field and a Zip64 block; its length goes into the header.  False
// when the extra field would not fit its 16-bit length.
bool CentralForZip64(const ZipFileEntry* entry, CentralFields* header, uint8_t* extra) {
    const WideFields& wide = WideOf(entry);
    const bool uncompressed = wide.uncompressedSize >= kMaxSizeField;
    const bool compressed = wide.compressedSize >= kMaxSizeField;
    const bool offset = wide.localHeaderOffset >= kMaxSizeField;
    header->uncompressedSize = Field32(wide.uncompressedSize);
    header->compressedSize = Field32(wide.compressedSize);
    header->localHeaderOffset = Field32(wide.localHeaderOffset);
    // Every entry of a new archive starts on its one disk.
    if (header->diskNumberStart == kMaxEntries) header->diskNumberStart = 0;
    size_t length = ExtraWithoutZip64(entry->extra, entry->extraLength, extra);
    if (uncompressed || compressed || offset) {
        length += MakeZip64Extra(wide, uncompressed, compressed, offset, extra + length);
        if ((header->versionNeeded & 0xFF) < kVersionZip64)
            header->versionNeeded = static_cast<uint16_t>((header->versionNeeded & 0xFF00) | kVersionZip64);
    }
    if (length > kMaxEntries) return false;
    header->extraLength = static_cast<uint16_t>(length);
    return true;
}

}  // namespace

void Rewrite::WriteCentralDirectory(ZipFileList* entries) {
    ArchiveState& a = e_.archive;
    const bool modern = e_.modernFormats;
    const int64_t directoryOffset = RecordablePosition(e_);
    if (directoryOffset < 0) return;
    // Room for a kept extra field and a Zip64 block behind it.
    std::unique_ptr<uint8_t[]> extra;
    if (modern) {
        extra.reset(new (std::nothrow) uint8_t[size_t{kMaxEntries} + 32]);
        if (!extra) {
            SetStatus(e_, VX_OUT_OF_MEMORY);
            return;
        }
    }

    uint64_t count = 0;
    uint64_t size = 0;
    for (ZipFileEntry* entry = entries->first; entry; entry = entry->next) {
        if (count == kMaxEntries && !modern) {
            SetStatus(e_, VX_FILE_ERROR);
            return;
        }
        // A length without its kept block would make the record claim bytes
        // it does not hold.
        if (!entry->extra) entry->extraLength = 0;
        if (!entry->comment) entry->commentLength = 0;
        char stored[kTextField];
        const size_t nameLength = StoredNameOf(entry, stored);
        CentralFields header = *FieldsOf(entry);
        const uint8_t* extraBytes = entry->extra;
        if (modern) {
            if (!CentralForZip64(entry, &header, extra.get())) {
                SetStatus(e_, VX_FILE_ERROR);
                return;
            }
            extraBytes = extra.get();
        }
        if (!WriteOutput(e_, kCentralSignature, 4) || !WriteOutput(e_, &header, sizeof header) ||
            !WriteOutput(e_, stored, static_cast<uint32_t>(nameLength)) ||
            !WriteOutput(e_, extraBytes, header.extraLength) || !WriteOutput(e_, entry->comment, entry->commentLength))
            return;
        ++count;
        size += kCentralHeaderSize + nameLength + header.extraLength + entry->commentLength;
    }
    if (size > static_cast<uint64_t>(kMaxOffset) && !modern) {
        SetStatus(e_, VX_FILE_ERROR);
        return;
    }

    // The Zip64 end record and its locator come only when a count, the
    // directory's size or its offset does not fit the end record: every
    // archive that fits is written as it always was.
    const uint64_t offset = static_cast<uint64_t>(directoryOffset);
    if (modern && (count > kMaxEntries || size >= kMaxSizeField || offset >= kMaxSizeField)) {
        const int64_t zip64End = Tell();
        uint8_t record[kZip64EndSize];
        uint8_t locator[kZip64LocatorSize];
        MakeZip64End(count, size, offset, record);
        MakeZip64Locator(static_cast<uint64_t>(zip64End), locator);
        if (!WriteOutput(e_, record, sizeof record) || !WriteOutput(e_, locator, sizeof locator)) return;
    }

    if (!a.comment) a.end.commentLength = 0;
    a.end.diskNumber = 0;
    a.end.centralDisk = 0;
    a.end.entriesOnDisk = static_cast<uint16_t>(count > kMaxEntries ? kMaxEntries : count);
    a.end.entriesTotal = a.end.entriesOnDisk;
    a.end.centralSize = Field32(size);
    a.end.centralOffset = Field32(offset);
    uint8_t record[18];
    memcpy(record, &a.end.diskNumber, 2);
    memcpy(record + 2, &a.end.centralDisk, 2);
    memcpy(record + 4, &a.end.entriesOnDisk, 2);
    memcpy(record + 6, &a.end.entriesTotal, 2);
    memcpy(record + 8, &a.end.centralSize, 4);
    memcpy(record + 12, &a.end.centralOffset, 4);
    memcpy(record + 16, &a.end.commentLength, 2);
    if (!WriteOutput(e_, kEndSignature, 4) || !WriteOutput(e_, record, sizeof record)) return;
    if (!WriteOutput(e_, a.comment, a.end.commentLength)) return;

    // Bytes of an abandoned Deflate pass may lie behind the end; the archive
    // ends where its end record (and comment) does.
    const int64_t end = Tell();
    if (!Flush()) return;
    if (!platform::FileTruncate(temp_.fd, end)) SetStatus(e_, VX_FILE_ERROR);
}

void Rewrite::Commit() {
    ArchiveState& a = e_.archive;
    if (!active_) {
        SetStatus(e_, VX_FILE_ERROR);
        return;
    }
    // The new archive is whole on the device before it takes the name.  A
    // new one takes it only while nothing stands there.
    platform::PlaceResult placed = platform::PlaceResult::Failed;
    if (Flush() && platform::FileSync(temp_.fd))
        placed = platform::PlaceTemporaryAt(directory_, &temp_, leaf_, !creating_, &a.handle);
    if (placed != platform::PlaceResult::Done) {
        const uint16_t status = Status(e_) == VX_SHORT_WRITE             ? VX_SHORT_WRITE
                                : placed == platform::PlaceResult::Taken ? VX_CANNOT_CREATE
                                                                         : VX_FILE_ERROR;
        RollBack();
        SetStatus(e_, status);
        return;
    }
    platform::SyncDirectory(directory_);
    committed_ = true;
    // The file just written is the archive now; closing the old one releases
    // the lock (where the move needed it closed, it is already).
    platform::CloseFile(&a.handle);
    a.handle = temp_.fd;
    temp_.fd = -1;
    a.cachedEndPos = -1;
    Release();
    SetStatus(e_, 0);
}

bool Rewrite::Keep(KeptArchive* kept) {
    if (!active_ || !creating_) {
        SetStatus(e_, VX_FILE_ERROR);
        return false;
    }
    if (!Flush()) {
        RollBack();
        SetStatus(e_, VX_SHORT_WRITE);
        return false;
    }
    std::string directory = target_;
    directory.resize(directory.find_last_of("\\/") + 1);
    kept->path = platform::ReadablePathOf(directory_, &temp_, directory.c_str(), leaf_);
    if (kept->path.empty()) {
        RollBack();
        SetStatus(e_, VX_FILE_ERROR);
        return false;
    }
    kept->file = temp_;
    temp_ = platform::TemporaryFile{};
    kept->directory = directory_;
    directory_ = -1;
    committed_ = true;
    platform::CloseFile(&e_.archive.handle);
    e_.archive.cachedEndPos = -1;
    Release();
    SetStatus(e_, 0);
    return true;
}

void Rewrite::RemoveArchive() {
    ArchiveState& a = e_.archive;
    if (!active_) {
        SetStatus(e_, VX_FILE_ERROR);
        return;
    }
    // Still under the lock: no other writer can have put its archive under
    // the name, and the name must still lead to the file read here.
    const bool removed = !creating_ && platform::RemoveHeldFileAt(directory_, leaf_, a.handle);
    if (removed) platform::SyncDirectory(directory_);
    committed_ = removed;
    RollBack();
    SetStatus(e_, removed ? 0 : VX_FILE_ERROR);
}

void Rewrite::RollBack() {
    ArchiveState& a = e_.archive;
    if (!active_) return;
    // Only the file this rewrite made is removed.
    platform::DiscardTemporaryAt(directory_, &temp_);
    platform::CloseFile(&a.handle);
    a.cachedEndPos = -1;
    Release();
}

void Rewrite::Release() {
    active_ = false;
    if (e_.rewrite.active == this) e_.rewrite.active = nullptr;
    platform::DiscardTemporaryAt(directory_, &temp_);
    platform::UnlockDirectory(directoryLock_);
    directoryLock_ = -1;
    platform::CloseFile(&directory_);
    free(buffer_);
    free(readAhead_);
    buffer_ = nullptr;
    readAhead_ = nullptr;
}

bool RefusedWhileRewriting(EngineState& e) {
    if (!e.rewrite.active) return false;
    SetStatus(e, VxBusy);
    return true;
}

bool WriteOutput(EngineState& e, const void* buffer, uint32_t count) {
    RewriteState& r = e.rewrite;
    SetStatus(e, 0);
    if (count == 0) return true;
    if (!r.active) {
        SetStatus(e, VX_SHORT_WRITE);
        return false;
    }
    if (!r.active->Write(buffer, count)) return false;
    r.writtenCount += count;
    return true;
}

int64_t RecordablePosition(EngineState& e) {
    const Rewrite* rewrite = e.rewrite.active;
    const int64_t pos = rewrite ? rewrite->Tell() : -1;
    if (pos < 0 || (pos > kMaxOffset && !e.modernFormats)) {
        SetStatus(e, VX_FILE_ERROR);
        return -1;
    }
    return pos;
}

bool SeekOutput(EngineState& e, int64_t position) {
    Rewrite* rewrite = e.rewrite.active;
    if (!rewrite) {
        SetStatus(e, VX_FILE_ERROR);
        return false;
    }
    return rewrite->Seek(position);
}

size_t StoredNameOf(ZipFileEntry* entry, char* out) {
    size_t length = NameToStored(entry->name, entry->flags, out);
    ToStoredSeparatorsInPlace(out, length);
    // The length field follows the bytes actually written, so that headers
    // and names always agree (a name cut to 255 bytes stays consistent).
    entry->nameLength = static_cast<uint16_t>(length);
    return length;
}

}  // namespace vardex
