// KORVAL32.KVL: the self-extractor stub library.  It writes the head (the
// runnable extractor program followed by its configuration) and cuts a
// finished self-extracting archive into volumes.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codecs/crc32.h"
#include "format/records.h"
#include "platform/platform.h"
#include "sfx/blocks.h"
#include "vardex32.h"

namespace plat = vardex::platform;
namespace sfx = vardex::sfx;

// The head program, embedded at build time.
extern "C" const uint8_t korval_head_start[];
extern "C" const uint8_t korval_head_end[];

namespace {

struct Registrations {
    uint32_t nextDiskWord = 0;
    GetNextDiskProc nextDisk = nullptr;
    uint32_t replaceWord = 0;
    OkToReplaceProc replace = nullptr;
    uint32_t progressWord = 0;
    SetSfxProgressProc progress = nullptr;
};
Registrations g_reg;

bool WriteAll(int fd, const void* data, size_t n) {
    return plat::FileWrite(fd, data, static_cast<uint32_t>(n)) == static_cast<int32_t>(n);
}

// Splits an engine path into its directory ("" for the current one) and leaf.
void SplitVolumePath(const char* path, std::string* directory, std::string* leaf) {
    const std::string p = path;
    const size_t slash = p.find_last_of("\\/");
    *directory = slash == std::string::npos ? "" : p.substr(0, slash + 1);
    *leaf = slash == std::string::npos ? p : p.substr(slash + 1);
}

// Writes program, banner, configuration blocks (plain) and, for a split set,
// the trailer.  Returns 1 when done, 0 when the file cannot be written.
int32_t WriteHead(const char* path, bool secondForm, uint32_t flags, int32_t form, int32_t volumeChoice, bool split,
                  const char* defaultDir, const char* title, const char* message) {
    std::vector<uint8_t> blocks(sfx::kBlocksSize);
    uint8_t* a = blocks.data();
    uint8_t* b = a + sfx::kBlockASize;
    uint8_t* c = b + sfx::kBlockBSize;
    sfx::Fill(a, sfx::kBlocksSize, 0x5EED0001u);
    memcpy(a, secondForm ? sfx::kMagicSecond : sfx::kMagicFirst, 8);
    vardex::PutLe32(a + sfx::kFlagsAt, flags);
    vardex::PutLe32(a + sfx::kFormAt, static_cast<uint32_t>(form));
    vardex::PutLe32(a + sfx::kVolumeChoiceAt, static_cast<uint32_t>(volumeChoice));
    vardex::PutLe32(a + sfx::kSplitAt, split ? 1 : 0);
    sfx::PutText(a + sfx::kDefaultDirAt, 256, defaultDir);
    sfx::PutText(a + sfx::kTitleAt, 256, title);
    for (const auto* pos : {&sfx::kFilesCountPos, &sfx::kArchiveLengthPos, &sfx::kChecksumPos})
        sfx::PutValue(b, *pos, 0);
    sfx::PutText(c + sfx::kMessageAt, sfx::kMessageSize, message);
    memcpy(c + sfx::kMagicCAt, sfx::kMagicC, 8);

    const size_t programSize = static_cast<size_t>(korval_head_end - korval_head_start);
    const size_t bannerSize = sizeof sfx::kBanner - 1;
    uint32_t crc = vardex::CrcUpdate(0xFFFFFFFFu, korval_head_start, programSize);
    crc = ~vardex::CrcUpdate(crc, sfx::kBanner, bannerSize);
    vardex::PutLe32(a + sfx::kProgramCrcAt, crc);
    vardex::PutLe32(a + sfx::kProgramLengthAt, static_cast<uint32_t>(programSize + bannerSize));
    vardex::PutLe32(a + sfx::kConfigCrcAt, sfx::ConfigCrc(a, c, sfx::kBlockCSize));

    // The library hands over a free name.  The head is written to a file
    // without a name where the system has such files (elsewhere under a
    // temporary one) and takes the name only when whole, never replacing a
    // file or link that appeared there since: a process killed while the
    // head is written leaves nothing in the user's directory.
    std::string directory, leaf;
    SplitVolumePath(path, &directory, &leaf);
    plat::OutputFailure why;
    plat::ScopedFile dir(plat::OpenOutputDirectory(directory.c_str(), "", false, &why));
    plat::TemporaryFile out;
    if (dir.fd < 0 || !plat::CreateTemporaryAt(dir.fd, leaf.c_str(), 0600, &out)) return 0;
    struct Unplaced {
        int dir;
        plat::TemporaryFile* file;
        ~Unplaced() {
            if (file) plat::DiscardTemporaryAt(dir, file);
        }
    } unplaced{dir.fd, &out};
    if (!WriteAll(out.fd, korval_head_start, programSize) || !WriteAll(out.fd, sfx::kBanner, bannerSize) ||
        !WriteAll(out.fd, blocks.data(), blocks.size()))
        return 0;
    if (split) {
        uint8_t trailer[sfx::kTrailerSize] = {};
        memcpy(trailer, sfx::kMagicTrailer, 8);
        uint32_t choice = volumeChoice >= 1 && volumeChoice <= 4 ? static_cast<uint32_t>(volumeChoice) : 0;
        vardex::PutLe32(trailer + 8, choice);
        vardex::PutLe32(trailer + 12, sfx::kVolumeSizes[choice]);
        if (!WriteAll(out.fd, trailer, sizeof trailer)) return 0;
    }
    if (plat::PlaceTemporaryAt(dir.fd, &out, leaf.c_str(), false, nullptr) != plat::PlaceResult::Done) return 0;
    unplaced.file = nullptr;
    plat::CloseFile(&out.fd);
    return 1;
}

}  // namespace

extern "C" {

VARDEX_API int32_t VARDEX_CALL GetSfxHead(const char* path, int32_t /*three*/, int32_t form, int32_t split,
                                          const char* text1, const char* text2) {
    return WriteHead(path, false, 0, form, 0, split != 0, "", text1, text2);
}

VARDEX_API int32_t VARDEX_CALL GetSfxHead2(const char* path, int32_t /*three*/, SfxDesc* desc) {
    if (!desc) return 0;
    char defaultDir[256];
    memcpy(defaultDir, desc->stubData, 255);
    defaultDir[255] = '\0';
    char title[256];
    memcpy(title, desc->text1, 255);
    title[255] = '\0';
    char message[1032];
    memcpy(message, desc->text2, 1031);
    message[1031] = '\0';
    return WriteHead(path, true, desc->stubWord0, desc->form, desc->volumeChoice, desc->volumeChoice != 0, defaultDir,
                     title, message);
}

VARDEX_API void VARDEX_CALL SetGetNextDiskProc(uint32_t hostWord, GetNextDiskProc proc) {
    g_reg.nextDiskWord = hostWord;
    g_reg.nextDisk = proc;
}

VARDEX_API void VARDEX_CALL SetOkToReplaceProc(uint32_t hostWord, OkToReplaceProc proc) {
    g_reg.replaceWord = hostWord;
    g_reg.replace = proc;
}

VARDEX_API void VARDEX_CALL SetSetSfxProgressProc(uint32_t hostWord, SetSfxProgressProc proc) {
    g_reg.progressWord = hostWord;
    g_reg.progress = proc;
}

}  // extern "C"

namespace {

// A volume replaces what stands under its name by taking the name, never by
// writing through it: a link planted there loses the name, the file it
// leads to is left as it is.  A read-only file (which Windows will not
// delete) is made writable first.
bool RemoveForReplacing(const char* path) {
    if (plat::FileRemove(path)) return true;
    plat::SetFileAttributesA(path, FILE_ATTRIBUTE_ARCHIVE);
    return plat::FileRemove(path);
}

// One volume of a set written to a directory: a temporary file beside its
// name until the whole set is made.
struct PendingVolume {
    std::string leaf;    // its name within its directory
    int directory = -1;  // shared by the volumes of one directory
    plat::TemporaryFile file;
    bool replaces = false;  // something stood there and the host let it go
    bool placed = false;
};

// The directories a set's volumes go to, each opened once.
struct VolumeDirectories {
    std::vector<std::pair<std::string, int>> open;
    ~VolumeDirectories() {
        for (auto& d : open) plat::CloseFile(&d.second);
    }
    int Get(const std::string& path) {
        for (const auto& d : open)
            if (d.first == path) return d.second;
        plat::OutputFailure why;
        const int fd = plat::OpenOutputDirectory(path.c_str(), "", false, &why);
        if (fd >= 0) open.emplace_back(path, fd);
        return fd;
    }
};

// Asks whether an existing file may be replaced by the volume of `size`
// bytes; false when the host says keep (1) or stop (2).
bool MayReplace(const char* path, int64_t size) {
    WIN32_FIND_DATAA existing;
    plat::FindHandle h = plat::FindFirstFileA(path, &existing);
    if (h == plat::kInvalidFind) return true;
    plat::FindClose(h);
    if (!g_reg.replace) return true;
    WIN32_FIND_DATAA incoming = existing;
    incoming.nFileSizeHigh = 0;
    incoming.nFileSizeLow = static_cast<uint32_t>(size);
    const int32_t answer = g_reg.replace(g_reg.replaceWord, &existing, &incoming);
    return answer != 1 && answer != 2;
}

// The path of volume `volume` (the first is the destination itself), as the
// host may change it when it is asked for the next disk, and whether it may
// be written there; false when the host stops or keeps an existing file.
bool NameVolume(const char* destination, uint32_t volume, int64_t size, char (&path)[MAX_PATH]) {
    snprintf(path, sizeof path, "%s", volume == 1 ? destination : sfx::VolumeName(destination, volume).c_str());
    if (volume > 1 && g_reg.nextDisk && g_reg.nextDisk(g_reg.nextDiskWord, static_cast<int32_t>(volume), path) == 0)
        return false;
    path[MAX_PATH - 1] = '\0';
    return MayReplace(path, size);
}

// Copies up to volumeSize bytes of `in` (done of total so far) into out,
// reporting progress; a status, 0 when the piece is written.
uint16_t CopyVolume(int in, int out, uint32_t volumeSize, int64_t total, int64_t* done, std::vector<uint8_t>& buffer) {
    uint32_t left = volumeSize;
    while (left > 0 && *done < total) {
        uint32_t piece = left < buffer.size() ? left : static_cast<uint32_t>(buffer.size());
        int32_t got = plat::FileRead(in, buffer.data(), piece);
        if (got <= 0) return VX_FILE_ERROR;
        if (plat::FileWrite(out, buffer.data(), static_cast<uint32_t>(got)) != got) return VX_SHORT_WRITE;
        *done += got;
        left -= static_cast<uint32_t>(got);
        if (g_reg.progress &&
            g_reg.progress(g_reg.progressWord, static_cast<int32_t>(total ? *done * 100 / total : 100)) == 0)
            return VX_CANCELLED;
    }
    return plat::FileSync(out) ? 0 : VX_FILE_ERROR;
}

// The volumes of a diskette set, written one per disk under their names as
// the host changes the disks: a volume cannot wait on a disk that has been
// taken out.  On a failure the volumes written so far are removed.
uint16_t WriteToDisks(int in, int64_t total, const char* destination, uint32_t volumeSize) {
    std::vector<std::string> written;
    auto fail = [&](uint16_t code) {
        for (const auto& name : written) plat::FileRemove(name.c_str());
        return code;
    };
    std::vector<uint8_t> buffer(65536);
    int64_t done = 0;
    uint32_t volume = 1;
    do {
        char path[MAX_PATH];
        const int64_t size = total - done < volumeSize ? total - done : volumeSize;
        if (!NameVolume(destination, volume, size, path)) return fail(VX_CANCELLED);
        // (A dangling link is found by no search, but stands there all the same.)
        if (plat::PathOccupied(path) && !RemoveForReplacing(path)) return fail(VX_FILE_ERROR);
        plat::ScopedFile out(plat::FileOpen(path, plat::OpenMode::CreateNew));
        if (out.fd < 0) return fail(VX_FILE_ERROR);
        written.emplace_back(path);
        if (const uint16_t status = CopyVolume(in, out.fd, volumeSize, total, &done, buffer); status != 0)
            return fail(status);
        // The first volume holds the program that joins and extracts the set.
        if (volume == 1) plat::MarkExecutable(path);
        ++volume;
    } while (done < total);
    // The volumes' names are on the device too, not only their data.
    plat::SyncDirectoryOf(destination);
    return 0;
}

// The volumes of a set written to a directory: each in a temporary file
// beside its name, and all moved into place once the last one is whole, the
// first volume (the one that runs) last of all.  A name that was free when
// its volume began is taken only while it still is; on any failure or
// cancel every temporary file and every volume placed by this call go.
uint16_t WriteToDirectory(int in, int64_t total, const char* destination, uint32_t volumeSize) {
    // Volumes wait without a name of their own (gone with the process, however
    // it ends) while they can hold a descriptor each; those after them wait
    // under a temporary name, holding none.
    constexpr size_t kHeldVolumes = 64;
    VolumeDirectories directories;
    std::vector<PendingVolume> volumes;
    // Only what this call made goes: a placed volume only while its name
    // still leads to it.  (The clean-up's own calls succeed, so the system's
    // code for the failure stays for the caller to read.)
    auto fail = [&](uint16_t code) {
        for (PendingVolume& v : volumes) {
            if (v.placed) memcpy(v.file.leaf, v.leaf.c_str(), v.leaf.size() + 1);
            plat::DiscardTemporaryAt(v.directory, &v.file);
        }
        return code;
    };
    std::vector<uint8_t> buffer(65536);
    int64_t done = 0;
    uint32_t volume = 1;
    do {
        char path[MAX_PATH];
        const int64_t size = total - done < volumeSize ? total - done : volumeSize;
        if (!NameVolume(destination, volume, size, path)) return fail(VX_CANCELLED);
        volumes.emplace_back();
        PendingVolume& v = volumes.back();
        v.replaces = plat::PathOccupied(path);
        std::string directory;
        SplitVolumePath(path, &directory, &v.leaf);
        v.directory = directories.Get(directory);
        if (v.directory < 0 || v.leaf.empty() || v.leaf.size() >= sizeof v.file.leaf ||
            !plat::CreateTemporaryAt(v.directory, v.leaf.c_str(), 0666, &v.file))
            return fail(VX_FILE_ERROR);
        if (const uint16_t status = CopyVolume(in, v.file.fd, volumeSize, total, &done, buffer); status != 0)
            return fail(status);
        // The first volume holds the program that joins and extracts the set.
        if (volume == 1) plat::MarkExecutableOf(v.file.fd);
        if (volumes.size() > kHeldVolumes && !plat::ParkTemporaryAt(v.directory, &v.file, v.leaf.c_str()))
            return fail(VX_FILE_ERROR);
        ++volume;
    } while (done < total);
    for (size_t i = volumes.size(); i-- > 0;) {
        PendingVolume& v = volumes[i];
        const plat::PlaceResult placed =
            plat::PlaceTemporaryAt(v.directory, &v.file, v.leaf.c_str(), v.replaces, nullptr);
        if (placed != plat::PlaceResult::Done)
            return fail(placed == plat::PlaceResult::Taken ? VX_CANNOT_CREATE : VX_FILE_ERROR);
        v.placed = true;
    }
    // The names are on the device too, not only the data: each directory once.
    for (const auto& d : directories.open) plat::SyncDirectory(d.second);
    for (PendingVolume& v : volumes) plat::CloseFile(&v.file.fd);
    return 0;
}

}  // namespace

extern "C" {

// Writes `source` as volumes of at most volumeSize bytes: the first under
// `destination`, the next ones beside it as .s01, .s02, ...  Before each
// further volume the host is asked through GetNextDiskProc (0 cancels); an
// existing volume file is replaced unless OkToReplaceProc answers 1 or 2.
// Written to a directory, the set appears whole or not at all; onto a
// diskette drive (A: or B:), volume by volume as the disks are changed.
// Returns 0, 5 (file error), 101 (short write), 2926 (cancelled) or 9963
// (a volume's name taken meanwhile); on a failure nothing of the set is
// left, but on diskettes already taken out.
VARDEX_API uint16_t VARDEX_CALL ResizeFile(const char* source, const char* destination, uint32_t volumeSize) {
    if (!source || !destination || volumeSize == 0) return VX_FILE_ERROR;
    plat::ScopedFile in(plat::FileOpen(source, plat::OpenMode::ReadOnly));
    if (in.fd < 0) return VX_FILE_ERROR;
    const int64_t total = plat::FileLength(in.fd);
    if (total < 0) return VX_FILE_ERROR;
    if (sfx::IsDisketteTarget(destination)) return WriteToDisks(in.fd, total, destination, volumeSize);
    return WriteToDirectory(in.fd, total, destination, volumeSize);
}

}  // extern "C"
