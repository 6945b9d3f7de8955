// Path, name and attribute services.  Every text is first taken through
// CopyText, so nothing longer than 255 bytes (cut on a character boundary)
// is ever worked on, and every output fits its kPathField buffer.
#include "api/paths.h"

#include <cstdlib>
#include <cstring>

#include "api/engine.h"
#include "api/names.h"
#include "format/records.h"
#include "platform/platform.h"
#include "platform/test_seam.h"

namespace vardex {

namespace {

// Length of the text as the routines see it: at most 255 bytes, cut on a
// character boundary.
size_t WorkingLength(const char* text) {
    // Null counts as empty; strnlen reads at most kMaxText + 1 bytes, so an unterminated or longer
    // text is never scanned further, and TextCutLength then trims to kMaxText on a character
    // boundary.
    if (!text) return 0;
    return platform::TextCutLength(text, strnlen(text, kMaxText + 1), kMaxText);
}

// The shared fault budget gates every allocation here: negative means unlimited, zero refuses, and
// a positive value is spent one per allocation. For example, a budget of 2 lets two allocations
// through and fails the third.
bool AllocationAllowed() {
    int& budget = platform::Faults().allocationBudget;
    if (budget < 0) return true;
    if (budget == 0) return false;
    --budget;
    return true;
}

// The codec context is ignored, and codec blocks go through AllocateWork so the same budget limits
// them. Release is plain free, which matches malloc and calloc.
void* AllocateForCodec(void*, size_t size) { return AllocateWork(size); }
void ReleaseForCodec(void*, void* block) { free(block); }

}  // namespace

// --- string routines ------------------------------------------------------

void CopyPart(const char* text, size_t start, size_t count, char* out) {
    const size_t len = WorkingLength(text);
    // A zero count or a start at or past the working length gives an empty string.
    if (count == 0 || start >= len) {
        out[0] = '\0';
        return;
    }
    // Clamps to what is left: with len 10, start 7 and count 5, three bytes are copied.
    if (count > len - start) count = len - start;
    // memmove, because out may be the same buffer as text.
    memmove(out, text + start, count);
    out[count] = '\0';
}

// The copy is cut to the working length and belongs to the caller, who releases it with free (as
// ReleaseMaskList does with node->dir).
char* HeapCopy(const char* text) {
    if (!AllocationAllowed()) return nullptr;
    const size_t len = WorkingLength(text);
    auto* copy = static_cast<char*>(malloc(len + 1));
    if (!copy) return nullptr;
    if (len) memcpy(copy, text, len);
    copy[len] = '\0';
    return copy;
}

bool Allocate(void** slot, uint16_t size) {
    if (!AllocationAllowed()) return false;
    // A zero size still asks for one byte, so success always yields a block. On failure *slot is
    // left as it was.
    void* block = malloc(size ? size : 1);
    if (!block) return false;
    *slot = block;
    return true;
}

void* AllocateWork(size_t size, bool zeroed) {
    if (!AllocationAllowed()) return nullptr;
    return zeroed ? calloc(1, size ? size : 1) : malloc(size ? size : 1);
}

DecodeMemory EngineMemory() {
    DecodeMemory memory;
    memory.allocate = AllocateForCodec;
    memory.release = ReleaseForCodec;
    return memory;
}

// --- path routines --------------------------------------------------------

void AddSeparator(const char* path, char* out) {
    // An empty path stays empty with no separator. A path already ending in '\' or in ':' (a bare
    // drive such as "C:") gets nothing added.
    size_t len = CopyText(out, kPathField, path);
    if (len == 0) return;
    char last = out[len - 1];
    if (last != '\\' && last != ':') out[len] = '\\', out[len + 1] = '\0';
}

// Scans backwards from the end and stops at the first separator, so a dot in a directory never
// counts. For "a\b.txt", afterDot is set to 4.
bool HasExtension(const char* path, size_t* afterDot) {
    const size_t len = WorkingLength(path);
    for (size_t i = len; i > 0; --i) {
        const char c = path[i - 1];
        if (IsNameSeparator(c)) return false;
        if (c == '.') {
            if (afterDot) *afterDot = i;
            return true;
        }
    }
    return false;
}

void DefaultExtension(const char* path, const char* ext, char* out) {
    CopyText(out, kPathField, path);
    // An empty path gets no extension, and one that already has a dot (even a trailing one) is
    // left as it is.
    if (out[0] == '\0' || HasExtension(out)) return;
    AppendText(out, kPathField, ".");
    AppendText(out, kPathField, ext);
}

void FileNamePart(const char* path, char* out) {
    const size_t len = WorkingLength(path);
    size_t start = 0;
    // Both separators and ':' end the directory part, so "C:x.txt" gives "x.txt".
    for (size_t i = 0; i < len; ++i)
        if (IsNameSeparator(path[i]) || path[i] == ':') start = i + 1;
    CopyPart(path, start, len - start, out);
}

void ToWorkingSeparators(const char* name, char* out) {
    CopyText(out, kPathField, name);
    ToWorkingSeparatorsInPlace(out);
}

// A drive is only a letter followed by ':'. dir keeps its trailing separator, and ext keeps its
// dot. For example, "C:\a\b.tar.gz" gives "C:", "\a\", "b.tar" and ".gz". A null output pointer
// skips that part.
void SplitPath(const char* path, char* drive, char* dir, char* name, char* ext) {
    const size_t len = WorkingLength(path);
    size_t pos = 0;
    const bool hasDrive =
        len >= 2 && path[1] == ':' && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    if (hasDrive) pos = 2;
    if (drive) CopyPart(path, 0, pos, drive);
    size_t nameStart = pos;
    for (size_t i = pos; i < len; ++i)
        if (IsNameSeparator(path[i])) nameStart = i + 1;
    if (dir) CopyPart(path, pos, nameStart - pos, dir);
    size_t extStart = len;
    for (size_t i = len; i > nameStart; --i)
        if (path[i - 1] == '.') {
            extStart = i - 1;
            break;
        }
    if (name) CopyPart(path, nameStart, extStart - nameStart, name);
    if (ext) CopyPart(path, extStart, len - extStart, ext);
}

// --- names ------------------------------------------------------------------

void NameFromStored(const uint8_t* bytes, size_t length, uint16_t flags, char* out) {
    // The stored length is capped before conversion, and the flag chooses between UTF-8 and the
    // OEM code page.
    if (length > kMaxText) length = kMaxText;
    if (flags & kFlagUtf8Name)
        platform::Utf8Copy(bytes, length, out, kTextField);
    else
        platform::OemToChar(bytes, length, out, kTextField);
}

size_t NameToStored(const char* name, uint16_t flags, char* out) {
    if (flags & kFlagUtf8Name) return platform::CharToUtf8(name, out, kTextField);
    return platform::CharToOem(name, out, kTextField);
}

// --- attributes and times -------------------------------------------------

uint32_t GetDosDateTime(int fd, uint16_t* date, uint16_t* time) {
    // Returns 0 on success, otherwise the platform error left by whichever of the three steps
    // failed first.
    FILETIME written, local;
    if (!platform::FileLastWriteTime(fd, &written) || !platform::FileTimeToLocalFileTime(&written, &local) ||
        !platform::FileTimeToDosDateTime(&local, date, time))
        return platform::GetLastError();
    return 0;
}

void FindDataFromEntry(const ZipFileEntry& entry, WIN32_FIND_DATAA* out) {
    // Zeroing first keeps the times zero when the DOS fields cannot be converted.
    memset(out, 0, sizeof *out);
    out->dwFileAttributes = entry.externalAttributes;
    FILETIME local{}, utc{};
    // An entry whose DOS fields are invalid reports time zero.
    if (platform::DosDateTimeToFileTime(entry.date, entry.time, &local) &&
        platform::LocalFileTimeToFileTime(&local, &utc)) {
        out->ftCreationTime = out->ftLastAccessTime = out->ftLastWriteTime = utc;
    }
    out->nFileSizeHigh = 0;
    out->nFileSizeLow = entry.uncompressedSize;
    // The entry's name field is 256 bytes; never read past it even when it
    // lacks a terminator.
    const size_t len =
        platform::TextCutLength(entry.name, strnlen(entry.name, sizeof entry.name), sizeof out->cFileName - 1);
    memcpy(out->cFileName, entry.name, len);
    out->cFileName[len] = '\0';
}

ReplaceAnswer AskToReplace(EngineState& e, const ZipFileEntry& entry, const WIN32_FIND_DATAA& onDisk,
                           Replacing direction) {
    const HostInterface& host = e.host;
    // Without a host callback, replacing proceeds unasked.
    if (!host.replace) return ReplaceAnswer::ReplaceAsIs;
    WIN32_FIND_DATAA disk = onDisk;
    WIN32_FIND_DATAA fromEntry{};
    FindDataFromEntry(entry, &fromEntry);
    // The direction decides which side is passed first: for FileByEntry the disk file comes first,
    // otherwise the entry does.
    const bool fileFirst = direction == Replacing::FileByEntry;
    const int32_t answer = fileFirst ? CallHost(e, host.replace, host.context, &disk, &fromEntry)
                                     : CallHost(e, host.replace, host.context, &fromEntry, &disk);
    switch (answer) {
        case 0: return ReplaceAnswer::Replace;
        case 1: return ReplaceAnswer::Keep;
        case 2: return ReplaceAnswer::Stop;
        // Any other answer replaces when a file is being replaced by an entry, and keeps
        // otherwise.
        default: return fileFirst ? ReplaceAnswer::ReplaceAsIs : ReplaceAnswer::Keep;
    }
}

}  // namespace vardex
