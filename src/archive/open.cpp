// Opening, creating and closing the archive, and finding its end record
// (the position is cached for the archive held).
#include <cstdlib>
#include <cstring>

#include "api/engine.h"
#include "api/paths.h"
#include "archive/archive.h"
#include "archive/rewrite.h"
#include "platform/platform.h"

namespace vardex {

namespace {

bool IsSignature(const uint8_t* p, const uint8_t (&signature)[4]) { return memcmp(p, signature, 4) == 0; }

// Whether a file can be made in the directory of path (tried with a
// temporary file that is removed again at once).
bool CanCreateBeside(const char* path) {
    char drive[kPathField], dir[kPathField], base[kPathField], ext[kPathField];
    SplitPath(path, drive, dir, base, ext);
    char directory[kPathField], leaf[kPathField];
    CopyText(directory, sizeof directory, drive);
    AppendText(directory, sizeof directory, dir);
    CopyText(leaf, sizeof leaf, base);
    AppendText(leaf, sizeof leaf, ext);
    platform::OutputFailure why;
    platform::ScopedFile directoryFd(platform::OpenOutputDirectory(directory, "", false, &why));
    platform::TemporaryFile probe;
    if (directoryFd.fd < 0 || !platform::CreateTemporaryAt(directoryFd.fd, leaf, 0600, &probe)) return false;
    platform::DiscardTemporaryAt(directoryFd.fd, &probe);
    return true;
}

// Closes a held archive before another one takes its place.
void ReleaseHeldArchive(EngineState& e) { platform::CloseFile(&e.archive.handle); }

}  // namespace

void ScanHeldArchive(EngineState& e, int64_t knownEnd) {
    ArchiveState& a = e.archive;
    const uint16_t status = Status(e);
    a.cachedEndPos = knownEnd;
    a.firstEntryOffset = 0;
    if (SearchEndRecord(e) == 0) {
        if (ReadEndRecord(e) != 0) {
            ReleaseArchiveComment(e);
        } else {
            const KeepBlocks keep = KeepBlocksFromOptions(e);
            if (!keep.extraFields) ReleaseArchiveComment(e);
            uint8_t signature[4];
            if (platform::FileSeek(a.handle, a.directoryOffset, SEEK_SET) >= 0 &&
                ReadSignature(a.handle, signature) == ReadResult::Ok && IsSignature(signature, kCentralSignature)) {
                CentralFields fields;
                WideFields wide;
                char name[kTextField];
                uint8_t* comment = nullptr;
                uint8_t* extra = nullptr;
                if (ReadCentralHeader(e, a.handle, &fields, name, &comment, &extra, keep, &wide) == 0)
                    a.firstEntryOffset = static_cast<int64_t>(wide.localHeaderOffset);
                free(comment);
                free(extra);
            }
        }
    }
    platform::FileSeek(a.handle, 0, SEEK_SET);
    SetStatus(e, status);
}

uint16_t SearchEndRecord(EngineState& e) {
    ArchiveState& a = e.archive;
    if (a.cachedEndPos >= 0)
        return SetStatus(e, platform::FileSeek(a.handle, a.cachedEndPos, SEEK_SET) < 0 ? VX_FILE_ERROR : 0);
    const int64_t found = FindEndSignature(a.handle);
    if (found == -2) return SetStatus(e, VX_FILE_ERROR);
    if (found < 0) return SetStatus(e, VX_NOT_AN_ARCHIVE);
    a.cachedEndPos = found;
    return SetStatus(e, platform::FileSeek(a.handle, found, SEEK_SET) < 0 ? VX_FILE_ERROR : 0);
}

namespace {

// Takes up the archive at `path`, the instance's settings as they are.
void HoldArchive(EngineState& e, const char* path) {
    ArchiveState& a = e.archive;
    ReleaseHeldArchive(e);
    // The name of an earlier archive goes too: after a failed open,
    // DoneZipFile must not test (and perhaps remove) a file it no longer holds.
    a.path[0] = '\0';
    a.cachedEndPos = -1;
    a.firstEntryOffset = 0;
    if (!path) path = "";

    // Opening only reads: it never removes, renames or replaces a file (a
    // rewrite always leaves a whole archive under the name).  A read-only
    // archive still gets its first entry offset, and a rewrite keeps its
    // leading bytes.
    int64_t endBehind = -1;
    a.handle = OpenArchiveFile(e, path, &endBehind);
    if (a.handle < 0) return;
    // The scan's outcome is dropped: the search that follows decides (the
    // end record found by the look for volumes or the scan is not searched
    // for again).
    ScanHeldArchive(e, endBehind);
    SetStatus(e, 0);
    if (SearchEndRecord(e) != 0) {
        platform::FileSeek(a.handle, 0, SEEK_SET);
        ReleaseHeldArchive(e);
        return;
    }
    CopyText(a.path, sizeof a.path, path);
    e.options |= arKeepExtraFields;
    a.newArchive = false;
}

}  // namespace

void OpenArchive(EngineState& e, const char* path) {
    if (RefusedWhileRewriting(e)) return;
    ResetForInit(e);
    e.options |= arArchiveInit;
    HoldArchive(e, path);
}

void HoldArchiveAgain(EngineState& e) {
    ArchiveState& a = e.archive;
    if (RefusedWhileRewriting(e) || a.handle >= 0 || a.path[0] == '\0' || (a.newArchive && !a.updateCommitted)) return;
    char path[kPathField];
    CopyText(path, sizeof path, a.path);
    HoldArchive(e, path);
}

void CreateArchive(EngineState& e, const char* path) {
    if (RefusedWhileRewriting(e)) return;
    ArchiveState& a = e.archive;
    ResetDescriptor(e);
    ReleaseHeldArchive(e);
    // A new archive has no end record, comment or leading bytes; nothing of
    // an archive opened earlier may leak into it.
    a.cachedEndPos = -1;
    a.spanned = false;
    a.end = EndRecord{};
    ReleaseArchiveComment(e);
    a.firstEntryOffset = 0;

    // A name that does not fit whole is refused: a cut name would be
    // another file's name, which DoneZipFile might then remove.
    const char* given = path ? path : "";
    const size_t givenLength = strnlen(given, kMaxText + 1);
    if (givenLength > kMaxText || (!HasExtension(given) && givenLength + 4 > kMaxText)) {
        a.path[0] = '\0';
        a.newArchive = false;
        SetStatus(e, VX_FILE_ERROR);
        return;
    }
    char name[kPathField];
    DefaultExtension(given, "ZIP", name);

    a.handle = platform::FileOpen(name, platform::OpenMode::ReadWrite);
    if (a.handle >= 0) {
        // The file exists: it is held as it is, never truncated.  It counts as
        // an existing archive, so that an update carries its entries over
        // instead of writing a new archive over them, and its own name is
        // kept, so that DoneZipFile tests and removes this file and no other.
        CopyText(a.path, sizeof a.path, name);
        a.newArchive = false;
        SetStatus(e, VX_CANNOT_CREATE);
        return;
    }
    // Nothing stands under the name, and nothing is made there yet: the new
    // archive appears when an update commits, whole.  A dangling link, or a
    // directory where no file can be made, is refused now.
    const bool occupied = platform::PathOccupied(name);
    platform::ClearSystemError();
    if (occupied || !CanCreateBeside(name)) {
        // Nothing was made, so nothing under the name is this call's to
        // remove when the archive is closed.  The system's reason a file
        // could not be made there (no inode left, the quota) is kept.
        a.path[0] = '\0';
        a.newArchive = false;
        SetStatusFromSystem(e, VX_FILE_ERROR);
        return;
    }
    SetStatus(e, 0);
    CopyText(a.path, sizeof a.path, name);
    a.newArchive = true;
    a.updateCommitted = false;
}

void CloseArchive(EngineState& e) {
    if (RefusedWhileRewriting(e)) return;
    ArchiveState& a = e.archive;
    // Only the empty file held here goes, under its lock and only while the
    // name still leads to it: another writer may have put a whole archive
    // under the name since.  With no file held, nothing under the name is
    // this call's to remove.
    if (a.handle < 0) return;
    platform::FileIdentity held{}, named{};
    const bool empty = platform::FileLength(a.handle) == 0 && platform::LockFileExclusive(a.handle) &&
                       platform::FileLength(a.handle) == 0 && platform::IdentityOf(a.handle, &held) &&
                       platform::PathIdentity(a.path, &named) && held == named;
    if (empty) platform::FileRemove(a.path);
    platform::CloseFile(&a.handle);
    a.spanned = false;
}

}  // namespace vardex
