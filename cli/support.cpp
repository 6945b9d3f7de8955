/*
 * Gathers helpers the commands share: turning paths into the engine's form, making names
 * printable, walking a directory into a sorted list of files with their stat facts, and explaining
 * why an archive could not be opened. It also chooses the archive name to write or read when no
 * extension is given and manages a private temporary directory that removes itself. Further
 * helpers copy data between files and the standard streams and parse the thread count. Most
 * functions stand alone and report their own errors on stderr under a "vardex: COMMAND:" prefix.
 */
#include "support.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/statvfs.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "status_text.h"
#include "vardex32x.h"

namespace cli {

// "dir/a.txt" becomes "dir\a.txt"; backslashes already present are kept as they are.
std::string EnginePath(const std::string& native) {
    std::string out = native;
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

// The mask is converted to the engine's separators first; a nonzero result from AppendFileMask
// counts as success.
bool MaskList::Append(const std::string& mask) { return AppendFileMask(EnginePath(mask).c_str(), &list_) != 0; }

std::string Printable(std::string_view text, bool keepNewlines) {
    std::string out;
    // Each control byte or DEL becomes one '?', so the length is kept; bytes from 0x80 pass
    // unchanged, so UTF-8 names stay readable.
    if (!keepNewlines) {
        out.assign(text);
        for (char& c : out)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
        return out;
    }
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // CRLF collapses to LF: "a\r\nb" gives "a\nb", while a '\r' with no '\n' after it becomes
        // '?'.
        if (keepNewlines && c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (keepNewlines && (c == '\n' || c == '\t'))
            out += static_cast<char>(c);
        else
            out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    }
    return out;
}

namespace {

// Whether the directory holds nothing at all.
bool IsEmptyDirectory(const std::filesystem::path& dir) {
    std::error_code ec;
    // A directory that cannot be opened also compares equal to the end iterator, so !ec keeps it
    // from counting as empty.
    return std::filesystem::directory_iterator(dir, ec) == std::filesystem::directory_iterator() && !ec;
}

void LeftOut(const char* command, const std::string& path, const char* why, int* leftOut) {
    fprintf(stderr, "vardex: %s: %s: %s, left out\n", command, Printable(path).c_str(), why);
    if (leftOut) ++*leftOut;
}

}  // namespace

bool CollectFiles(const std::string& path, std::vector<std::string>* files, const char* command, int* leftOut,
                  std::vector<struct stat>* facts, WalkOptions walk) {
    namespace fs = std::filesystem;
    // One stat per file: it gives the kind the walk needs and the facts.
    auto take = [files, facts](const std::string& name, const struct stat* st) {
        files->push_back(name);
        if (!facts) return;
        // A path passed on unchecked gets a zeroed stat, hence st_nlink 0.
        struct stat none {};
        facts->push_back(st ? *st : none);
    };
    struct stat top;
    // lstat comes first so that, with walk.links, a link named directly is taken as itself rather
    // than as its target.
    if (walk.links && lstat(path.c_str(), &top) == 0 && S_ISLNK(top.st_mode)) {
        take(path, &top);
        return true;
    }
    // stat follows links, so a link to a directory named directly is walked; only links found
    // inside are refused.
    const bool topExists = stat(path.c_str(), &top) == 0;
    if (!topExists || !S_ISDIR(top.st_mode)) {
        take(path, topExists ? &top : nullptr);
        return true;
    }
    if (IsEmptyDirectory(path)) {
        // Trailing slashes are stripped so "out//" becomes "out"; size > 1 leaves "/" itself
        // intact.
        std::string dir = path;
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        take(dir, &top);
        return true;
    }
    if (walk.everyDirectory) {
        std::string dir = path;
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        take(dir, &top);
    }
    std::vector<std::pair<std::string, struct stat>> found;
    std::error_code ec;
    // Errors from opening or advancing land in ec, end the loop and are reported after it.
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().string();
        std::error_code kind;
        struct stat st;
        // This stat describes the link's target, which is what the checks on followed links need.
        const bool exists = stat(name.c_str(), &st) == 0;  // follows links
        if (walk.links && it->is_symlink(kind)) {
            struct stat link;
            if (lstat(name.c_str(), &link) == 0) found.emplace_back(name, link);
        } else if (it->is_symlink(kind)) {
            // Links to files are followed, as zip does; a link to a directory
            // is not walked (it may lead anywhere, or in a circle).
            if (!exists)
                LeftOut(command, name, "dangling link", leftOut);
            else if (S_ISDIR(st.st_mode))
                LeftOut(command, name, "link to a directory", leftOut);
            else if (S_ISREG(st.st_mode))
                found.emplace_back(name, st);
            else
                LeftOut(command, name, "link to something other than a file", leftOut);
        } else if (exists && S_ISREG(st.st_mode)) {
            found.emplace_back(name, st);
        } else if (exists && S_ISDIR(st.st_mode)) {
            // Directories with files come back through their files; an empty
            // one is named for an entry of its own.
            if (walk.everyDirectory || IsEmptyDirectory(it->path())) found.emplace_back(name, st);
        } else {
            LeftOut(command, name, "not a regular file", leftOut);
        }
    }
    // On a walk error nothing in found is taken.
    if (ec) {
        fprintf(stderr, "vardex: %s: cannot walk %s: %s\n", command, Printable(path).c_str(), ec.message().c_str());
        return false;
    }
    // A name sorts before every longer name it prefixes, so "d" comes before "d/x" and each
    // directory precedes what it holds.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [name, st] : found) take(name, &st);
    return true;
}

int ReportArchiveFailure(const char* command, const std::string& archive, uint16_t status, const std::string& shownName,
                         const char* hint) {
    std::string cause;
    struct stat st;
    // An open that failed at a volume of a split set names the volume.
    VxError why{};
    why.size = sizeof why;
    // The engine's last error is used only when it concerns this same status and names an entry,
    // such as the volume of a split set.
    if (VxGetLastError(nullptr, &why) == VX_OK && why.status == status && why.entryName && *why.entryName) {
        cause = Printable(why.words);
    } else if (stat(archive.c_str(), &st) != 0) {
        cause = strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        cause = strerror(EISDIR);
    } else {
        // The probe open exposes a permission failure; when it succeeds the cause stays empty.
        const int fd = open(archive.c_str(), O_RDONLY);
        if (fd < 0)
            cause = strerror(errno);
        else
            close(fd);
    }
    // A missing name was also looked for with the extension, as unzip looks.
    std::string shown = shownName.empty() ? archive : shownName;
    // Only a name whose last level has no '.': "backup" is shown as "backup, backup.zip or
    // backup.ZIP".
    if (shownName.empty() && errno == ENOENT && !cause.empty() &&
        archive.find('.', archive.find_last_of('/') + 1) == std::string::npos)
        shown += std::string(", ") + archive + kArchiveExtension + " or " + archive + ".ZIP";
    fprintf(stderr, "vardex: %s: %s: %s%s%s (status %u)%s%s\n", command, Printable(shown).c_str(), cause.c_str(),
            cause.empty() ? "" : "; ", VxStatusText(status), status, hint ? "; " : "", hint ? hint : "");
    // Any system cause, or a file that is not an archive, gives 9; other statuses keep their own
    // mapping.
    if (!cause.empty() || status == VX_NOT_AN_ARCHIVE) return kExitNotFound;
    return ExitFor(status);
}

namespace {

// The file a split set is opened by when `archive` is one of its other
// volumes, "" when it is none.  Only the last volume of a zip -s set
// (NAME.zip) holds the central directory; a set cut at byte counts opens
// by its first piece (NAME.zip.001).
std::string SetOpenedBy(const std::string& archive) {
    // Traces: "a.z01" gives stem "a" and suffix "z01" and looks for a.zip then a.ZIP; "a.zip.002"
    // gives stem "a.zip" and looks for "a.zip.001".
    const size_t dot = archive.find_last_of('.');
    const size_t slash = archive.find_last_of("/\\");
    // A dot before the last separator belongs to a directory, so the name has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    const std::string stem = archive.substr(0, dot);
    const std::string suffix = archive.substr(dot + 1);
    const auto digits = [](const std::string& text, size_t from) {
        return text.size() > from && text.find_first_not_of("0123456789", from) == std::string::npos;
    };
    if ((suffix[0] == 'z' || suffix[0] == 'Z') && suffix.size() >= 3 && digits(suffix, 1)) {
        for (const char* extension : {".zip", ".ZIP"})
            if (PathExists(stem + extension)) return stem + extension;
    } else if (suffix.size() >= 3 && suffix.size() <= 6 && digits(suffix, 0) &&
               suffix.find_first_not_of('0') != std::string::npos && std::stoul(suffix) > 1) {
        // The first piece keeps the suffix's width: "0003" leads to "0001". The suffix "001"
        // itself is excluded by the "> 1" test, and "000" by the non-zero test.
        const std::string first = stem + "." + std::string(suffix.size() - 1, '0') + "1";
        if (PathExists(first)) return first;
    }
    return {};
}

}  // namespace

std::string OpenFailureHint(const std::string& archive, uint16_t status) {
    // Only these two statuses have advice; every other status gets "".
    if (status != VX_NOT_AN_ARCHIVE && status != VX_BAD_DATA) return {};
    if (status == VX_NOT_AN_ARCHIVE) {
        const std::string set = SetOpenedBy(archive);
        if (!set.empty()) return "it is one volume of a split set: open " + Printable(set);
    }
    return "if it is damaged or cut short, try --recover";
}

std::string SystemCause(int error, const std::string& directory) {
    if (error == 0) return {};
#ifdef _WIN32
    (void)directory;
    return std::system_category().message(error);
#else
    struct statvfs fs;
    // An f_files of 0 means the file system reports no inode counts, so only a real count of zero
    // free inodes is blamed.
    if (error == ENOSPC && statvfs(directory.empty() ? "." : directory.c_str(), &fs) == 0 && fs.f_files != 0 &&
        fs.f_ffree == 0)
        return "no space left on device (inodes)";
    return strerror(error);
#endif
}

bool IsDiskFull(int error) {
#ifdef _WIN32
    return error == 112 || error == 39;  // ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL
#else
    // A quota that is used up counts as a full disk as well.
    return error == ENOSPC || error == EDQUOT;
#endif
}

std::string ArchiveToWrite(const std::string& given) {
    const size_t slash = given.find_last_of("/\\");
    const size_t leaf = slash == std::string::npos ? 0 : slash + 1;
    // Searching from the leaf ignores dots in directories: "v1.2/backup" becomes
    // "v1.2/backup.zip". "a.tar" and "dir/" are returned unchanged.
    if (given.find('.', leaf) != std::string::npos || leaf == given.size()) return given;
    // An archive named by the engine's own rule (NAME.ZIP, as earlier
    // versions made it) is updated rather than joined by a second one.
    const std::string named = given + kArchiveExtension;
    if (!PathExists(named) && PathExists(given + ".ZIP")) return given + ".ZIP";
    return named;
}

std::string ArchiveToRead(const std::string& given) {
    if (PathExists(given)) return given;
    std::string upper = kArchiveExtension;
    // kArchiveExtension in capitals, here ".ZIP".
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    for (const std::string& name : {given + kArchiveExtension, given + upper})
        if (PathExists(name)) return name;
    return given;
}

PrivateDirectory::~PrivateDirectory() {
    // Nothing is removed when Make never succeeded. Errors during removal are ignored, since a
    // destructor cannot report them.
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bool PrivateDirectory::Make(const char* command) {
    std::error_code ec;
    std::string base = std::filesystem::temp_directory_path(ec).string();
    // Without a usable temporary directory the current one is used.
    if (ec || base.empty()) base.assign(1, '.');  // not = ".": GCC 12 warns falsely (-Wrestrict)
    std::string pattern = base + "/vardex-XXXXXX";
    // mkdtemp fills in the X's in place and creates the directory with mode 0700.
    if (!mkdtemp(pattern.data())) {
        fprintf(stderr, "vardex: %s: cannot make a private directory in %s: %s\n", command, Printable(base).c_str(),
                strerror(errno));
        return false;
    }
    // path_ is set only on success, so the destructor never removes the base directory.
    path_ = pattern;
    return true;
}

bool SpoolStandardInput(const char* command, const std::string& path) {
    FILE* out = fopen(path.c_str(), "wb");
    if (!out) {
        fprintf(stderr, "vardex: %s: %s: %s\n", command, Printable(path).c_str(), strerror(errno));
        return false;
    }
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    for (size_t got; (got = fread(buffer.data(), 1, buffer.size(), stdin)) > 0;) {
        if (fwrite(buffer.data(), 1, got, out) != got) {
            fprintf(stderr, "vardex: %s: cannot keep standard input in %s: %s\n", command, Printable(path).c_str(),
                    strerror(errno));
            ok = false;
            break;
        }
    }
    // fread returns 0 both at end of file and on error, so the error is checked after the loop.
    if (ok && ferror(stdin)) {
        fprintf(stderr, "vardex: %s: cannot read standard input: %s\n", command, strerror(errno));
        ok = false;
    }
    // fclose can report a write that was buffered until now; only the first error is printed.
    if (fclose(out) != 0 && ok) {
        fprintf(stderr, "vardex: %s: %s: %s\n", command, Printable(path).c_str(), strerror(errno));
        ok = false;
    }
    return ok;
}

bool CopyToStandardOutput(const char* command, const std::string& path, FILE* out) {
#ifndef _WIN32
    // A reader that goes away (| head) makes the write fail rather than
    // end the process, so that the private directory is still removed.
    signal(SIGPIPE, SIG_IGN);
#endif
    FILE* in = fopen(path.c_str(), "rb");
    if (!in) {
        fprintf(stderr, "vardex: %s: %s: %s\n", command, Printable(path).c_str(), strerror(errno));
        return false;
    }
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    // The loop stops at the first short write rather than carrying on.
    for (size_t got; ok && (got = fread(buffer.data(), 1, buffer.size(), in)) > 0;)
        ok = fwrite(buffer.data(), 1, got, out) == got;
    // The flush brings out errors in bytes still buffered, such as a full disk, before success is
    // claimed.
    if (ok) ok = fflush(out) == 0;
    // A reader that stopped reading wanted no more: that is said by the status alone.
    if (!ok && errno != EPIPE) fprintf(stderr, "vardex: %s: cannot write the output: %s\n", command, strerror(errno));
    fclose(in);
    return ok;
}

void BinaryStandardStreams() {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
#endif
}

bool IsHelpOption(const char* arg) { return !strcmp(arg, "--help") || !strcmp(arg, "-h"); }

uint32_t DefaultThreadCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency returns 0 when the count is unknown; the result is clamped to 1..64.
    return cores == 0 ? 1 : cores > 64 ? 64 : cores;
}

bool ParseThreadCount(const char* text, uint32_t* threads) {
    if (!text || !*text) return false;
    char* end = nullptr;
    const unsigned long n = std::strtoul(text, &end, 10);
    // strtoul accepts a leading '-' and negates the value, hence the explicit test; "8x" fails on
    // *end, and "0" and "65" fail the range.
    if (*end != '\0' || text[0] == '-' || n < 1 || n > 64) return false;
    *threads = static_cast<uint32_t>(n);
    return true;
}

bool PathExists(const std::string& path) {
    struct stat st;
    // stat follows links, so a dangling link counts as nothing there.
    return stat(path.c_str(), &st) == 0;
}

}  // namespace cli
