// Split archives: the volumes beside the one the caller names, opened as one
// descriptor (platform::OpenVolumeSet).  Two forms are found:
//   name.z01, name.z02, ... name.zip   records count offsets per volume; the
//                                      last volume's end record says how many
//   name.zip.001, name.zip.002, ...    one archive cut at byte counts
// Every volume before the last has the length of the longest of them (the
// writers cut at one size), so a volume cut short is named rather than read
// into a neighbour's bytes.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/engine.h"
#include "api/paths.h"
#include "archive/archive.h"
#include "platform/platform.h"

namespace vardex {

namespace {

// The leaf's last extension starts here (the dot), or npos.
size_t ExtensionAt(const std::string& path) {
    const size_t leaf = path.find_last_of("\\/");
    const size_t dot = path.find_last_of('.');
    return dot == std::string::npos || (leaf != std::string::npos && dot < leaf) ? std::string::npos : dot;
}

// The number of the last volume a set's end record gives (0: one file);
// *behind: where its signature was found (FindEndSignature).
uint32_t LastVolumeOf(int fd, int64_t* endBehind) {
    const int64_t behind = *endBehind = FindEndSignature(fd);
    uint8_t raw[kZip64LocatorSize];
    if (behind < 0 || !ReadExactlyAt(fd, behind, raw, kEndFieldsSize)) return 0;
    const EndRecord end = ParseEndRecord(raw);
    if (end.diskNumber != kMaxEntries) return end.diskNumber;
    // Escaped: the Zip64 locator in front of the end record counts the disks.
    uint64_t stated = 0;
    uint32_t disks = 0;
    const int64_t locator = behind - 4 - kZip64LocatorSize;
    if (locator < 0 || !ReadExactlyAt(fd, locator, raw, kZip64LocatorSize) ||
        !ParseZip64Locator(raw, &stated, nullptr, &disks) || disks == 0)
        return 0;
    return disks - 1;
}

// The names of the set `path` ends (name.zip with name.z01 ...) or starts
// (name.zip.001), in order; empty for an archive of one file.  A name that
// leads to nothing ends the list: opening it names the missing volume.
// *endBehind as LastVolumeOf gives it, -1 when not looked for.
std::vector<std::string> VolumeNames(const std::string& path, int fd, bool* spanned, int64_t* endBehind) {
    std::vector<std::string> names;
    const size_t dot = ExtensionAt(path);
    if (dot == std::string::npos) return names;
    const std::string stem = path.substr(0, dot);
    const std::string extension = path.substr(dot + 1);
    char number[16];
    if (extension == "001") {
        *spanned = false;
        names.push_back(path);
        for (unsigned n = 2; n <= 999; ++n) {
            snprintf(number, sizeof number, ".%03u", n);
            const std::string name = stem + number;
            if (!platform::PathExists(name.c_str())) {
                // A gap before a later volume is a missing volume; without a
                // later one the set ends here.
                snprintf(number, sizeof number, ".%03u", n + 1);
                if (platform::PathExists((stem + number).c_str())) names.push_back(name);
                break;
            }
            names.push_back(name);
        }
        return names.size() > 1 ? names : std::vector<std::string>{};
    }
    const uint32_t last = LastVolumeOf(fd, endBehind);
    if (last == 0) return names;
    *spanned = true;
    // The volumes' letter takes the case of the extension (.zip, .ZIP).
    const bool upper = !extension.empty() && extension[0] == 'Z';
    for (uint32_t n = 1; n <= last; ++n) {
        snprintf(number, sizeof number, ".%c%02u", upper ? 'Z' : 'z', n);
        std::string name = stem + number;
        if (!platform::PathExists(name.c_str())) {
            snprintf(number, sizeof number, ".%c%02u", upper ? 'z' : 'Z', n);
            if (platform::PathExists((stem + number).c_str())) name = stem + number;
        }
        names.push_back(name);
        if (!platform::PathExists(name.c_str())) return names;
    }
    names.push_back(path);
    return names;
}

uint16_t VolumeFailure(EngineState& e, const char* problem, const std::string& name, uint16_t status) {
    const size_t leaf = name.find_last_of("\\/");
    return FailAtVolume(e, problem, name.c_str() + (leaf == std::string::npos ? 0 : leaf + 1), status);
}

}  // namespace

int OpenArchiveFile(EngineState& e, const char* path, int64_t* endBehind) {
    ArchiveState& a = e.archive;
    *endBehind = -1;
    a.spanned = false;
    e.result.volumeProblem = nullptr;
    platform::ScopedFile file(platform::FileOpen(path, platform::OpenMode::ReadOnly));
    if (file.fd < 0) {
        SetStatus(e, VX_FILE_ERROR);
        return -1;
    }
    // A classic host keeps reading the one file it names.
    bool spanned = false;
    const std::vector<std::string> names =
        e.modernFormats ? VolumeNames(path, file.fd, &spanned, endBehind) : std::vector<std::string>{};
    if (names.empty()) {
        const int fd = file.fd;
        file.fd = -1;
        return fd;
    }
    *endBehind = -1;  // found in the last volume, not in the set
    size_t failed = 0;
    platform::ScopedFile set(platform::OpenVolumeSet(names, &failed));
    if (set.fd < 0) {
        VolumeFailure(e, "missing volume", names[failed], VX_FILE_ERROR);
        return -1;
    }
    int64_t start = 0, length = 0, longest = 0;
    const uint32_t count = static_cast<uint32_t>(names.size());
    for (uint32_t v = 0; v + 1 < count; ++v)
        if (platform::VolumeSpan(set.fd, v, &start, &length) && length > longest) longest = length;
    for (uint32_t v = 0; v + 1 < count; ++v) {
        if (!platform::VolumeSpan(set.fd, v, &start, &length) || length < longest) {
            VolumeFailure(e, "short volume", names[v], VX_BAD_DATA);
            return -1;
        }
    }
    a.spanned = spanned;
    const int fd = set.fd;
    set.fd = -1;
    return fd;
}

bool HeldSetSpanned(EngineState& e) {
    const ArchiveState& a = e.archive;
    // Another file may have taken the descriptor's place since (a
    // self-extractor's head): only the set itself counts by volume.
    return a.spanned && platform::VolumeCount(a.handle) > 0;
}

bool VolumePosition(EngineState& e, uint32_t disk, uint64_t offset, uint64_t* position) {
    const ArchiveState& a = e.archive;
    if (!HeldSetSpanned(e)) {
        *position = offset;
        return true;
    }
    int64_t start = 0, length = 0;
    if (!platform::VolumeSpan(a.handle, disk, &start, &length) || offset >= static_cast<uint64_t>(length)) return false;
    *position = static_cast<uint64_t>(start) + offset;
    return true;
}

}  // namespace vardex
