// Output files on POSIX, opened level by level from the output directory with
// O_NOFOLLOW, so that a link planted anywhere below it (at a directory level
// or at the file itself) can neither redirect a write nor receive a time or
// a mode meant for the extracted file.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

#include "platform/common.h"
#include "platform/platform.h"
#include "platform/posix_internal.h"

namespace vardex::platform {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Not retried on EINTR: a signal always ends a blocked call.
int OpenAt(int dirFd, const char* name, int flags) { return ::openat(dirFd, name, flags); }

// The levels of a path, split at either separator; empty levels are dropped.
template <typename Fn>
bool ForEachLevel(const std::string& path, Fn fn) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("\\/", start);
        if (end == std::string::npos) end = path.size();
        if (end > start && !fn(path.substr(start, end - start))) return false;
        start = end + 1;
    }
    return true;
}

// The base directory, following links as the caller's own path would; with
// `create`, every missing level is made (as "mkdir -p" does).
int OpenBase(const char* base, bool create, OutputFailure* why) {
    std::string native = NativePath(base);
    if (native.empty()) native.push_back('.');
    int fd = OpenAt(AT_FDCWD, native.c_str(), kDirFlags);
    if (fd >= 0 || !create || errno != ENOENT) {
        if (fd < 0) *why = errno == ENOENT ? OutputFailure::Missing : OutputFailure::CannotCreate;
        return fd;
    }
    std::string built = native[0] == '/' ? "/" : "";
    const bool ok = ForEachLevel(native, [&](const std::string& level) {
        built += level;
        if (::mkdir(built.c_str(), 0777) != 0 && errno != EEXIST) return false;
        built += '/';
        return true;
    });
    fd = ok ? OpenAt(AT_FDCWD, native.c_str(), kDirFlags) : -1;
    if (fd < 0) *why = OutputFailure::CannotCreate;
    return fd;
}

// One level below dirFd, never through a link.  Takes over dirFd.
int OpenLevel(int dirFd, const std::string& level, bool create, OutputFailure* why) {
    int fd = OpenAt(dirFd, level.c_str(), kDirFlags | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT && create) {
        if (::mkdirat(dirFd, level.c_str(), 0777) == 0 || errno == EEXIST)
            fd = OpenAt(dirFd, level.c_str(), kDirFlags | O_NOFOLLOW);
    }
    if (fd < 0) {
        if (errno == ENOENT)
            *why = OutputFailure::Missing;
        else if (errno == ELOOP || errno == ENOTDIR)
            *why = OutputFailure::Link;
        else
            *why = OutputFailure::CannotCreate;
    }
    ::close(dirFd);
    return fd;
}

// Whether the system resolves a path below a directory in one call that
// refuses every link on the way (Linux's openat2); cleared once it is
// missing or forbidden here.
std::atomic<bool> g_openBeneath{true};

// The first `count` levels below dirFd in one call, none of them a link:
// the directory the walk level by level opens, for a path's worth of calls
// fewer.  -1 with errno as the system gave it (ENOENT: a level is missing,
// the levels before it real directories; ENOTDIR or ELOOP: a level is not a
// directory or is a link), or with ENOSYS where there is no such call.
int OpenBeneath(int dirFd, const std::vector<std::string>& levels, size_t count) {
#if defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
    if (count > 0 && g_openBeneath.load(std::memory_order_relaxed)) {
        std::string path;
        for (size_t i = 0; i < count; ++i) {
            if (i > 0) path += '/';
            path += levels[i];
        }
        struct open_how how {};
        how.flags = kDirFlags | O_NOFOLLOW;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
        const long fd = ::syscall(SYS_openat2, dirFd, path.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        if (errno != ENOSYS && errno != EPERM) return -1;
        g_openBeneath.store(false, std::memory_order_relaxed);
    }
#else
    (void)dirFd;
    (void)levels;
    (void)count;
#endif
    errno = ENOSYS;
    return -1;
}

bool SameFile(const struct stat& a, int fd) {
    if (common::IsVolumeSet(fd)) {
        const FileIdentity id{static_cast<uint64_t>(a.st_dev), static_cast<uint64_t>(a.st_ino)};
        for (const FileIdentity& volume : common::VolumeSetIdentities(fd))
            if (volume == id) return true;
        return false;
    }
    struct stat b;
    return fd >= 0 && ::fstat(fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

int OpenOutputDirectory(const char* base, const char* relativeDir, bool create, OutputFailure* why) {
    OutputFailure ignored;
    if (!why) why = &ignored;
    *why = OutputFailure::None;
    int fd = OpenBase(base ? base : "", create, why);
    if (fd < 0) return -1;
    std::vector<std::string> levels;
    ForEachLevel(relativeDir ? relativeDir : "", [&](const std::string& level) {
        levels.push_back(level);
        return true;
    });
    if (levels.empty()) return fd;
    // In one call where the answer is plain; the walk below where it is not.
    const int whole = OpenBeneath(fd, levels, levels.size());
    const int failure = errno;
    if (whole >= 0 || failure == ENOTDIR || failure == ELOOP || (failure == ENOENT && !create)) {
        ::close(fd);
        if (whole < 0) *why = failure == ENOENT ? OutputFailure::Missing : OutputFailure::Link;
        return whole;
    }
    if (failure == ENOENT) {
        // Most often only the last level is new.
        const int parent = levels.size() == 1 ? fd : OpenBeneath(fd, levels, levels.size() - 1);
        if (parent >= 0) {
            if (parent != fd) ::close(fd);
            return OpenLevel(parent, levels.back(), create, why);
        }
    }
    for (const std::string& level : levels) {
        fd = OpenLevel(fd, level, create, why);
        if (fd < 0) break;
    }
    return fd;
}

bool FindOutputFile(int dirFd, const char* leaf, WIN32_FIND_DATAA* data) {
    struct stat st;
    if (dirFd < 0 || !leaf || !*leaf || strlen(leaf) >= sizeof data->cFileName ||
        ::fstatat(dirFd, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        posix::SetLastError(posix::kErrorFileNotFound);
        return false;
    }
    memset(data, 0, sizeof *data);
    data->dwFileAttributes = posix::AttributesOf(st);
    data->ftCreationTime = posix::ToFileTime(st.st_mtim);
    data->ftLastAccessTime = posix::ToFileTime(st.st_atim);
    data->ftLastWriteTime = posix::ToFileTime(st.st_mtim);
    if (S_ISREG(st.st_mode)) {
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        data->nFileSizeHigh = static_cast<uint32_t>(size >> 32);
        data->nFileSizeLow = static_cast<uint32_t>(size);
    }
    memcpy(data->cFileName, leaf, strlen(leaf) + 1);
    return true;
}

bool IsLinkAt(int dirFd, const char* leaf) {
    struct stat st;
    return dirFd >= 0 && ::fstatat(dirFd, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

bool IsSameFileAt(int dirFd, const char* leaf, int fd) {
    struct stat st;
    return dirFd >= 0 && ::fstatat(dirFd, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(st, fd);
}

bool MakeWritableAt(int dirFd, const char* leaf) {
    struct stat st;
    if (dirFd < 0 || ::fstatat(dirFd, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
    if (st.st_mode & S_IWUSR) return true;
    return ::fchmodat(dirFd, leaf, (st.st_mode & 07777) | S_IWUSR, 0) == 0;
}

bool SetFileAttributesOf(int fd, uint32_t attributes) {
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        posix::SetLastErrorFromErrno();
        return false;
    }
    mode_t mode = st.st_mode & 07777;
    if (attributes & FILE_ATTRIBUTE_READONLY)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    if (mode != (st.st_mode & 07777) && ::fchmod(fd, mode) != 0) {
        posix::SetLastErrorFromErrno();
        return false;
    }
    return true;
}

}  // namespace vardex::platform

// --- whole-or-absent files -------------------------------------------------

namespace vardex::platform {

namespace {

using common::kTemporaryNames;
using common::TemporaryName;

// The identity of a new temporary file, and the permission bits the umask
// left it.
bool Identify(int fd, TemporaryFile* file) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    file->id.device = static_cast<uint64_t>(st.st_dev);
    file->id.inode = static_cast<uint64_t>(st.st_ino);
    file->mode = static_cast<uint32_t>(st.st_mode) & 07777;
    return true;
}

bool SetLeaf(TemporaryFile* file, const std::string& name) {
    if (name.size() >= sizeof file->leaf) return false;
    memcpy(file->leaf, name.c_str(), name.size() + 1);
    return true;
}

// Whether linkat takes the descriptor itself (AT_EMPTY_PATH), which spares
// the walk through /proc: a privileged process may, and since Linux 6.10 so
// may the one that opened the file.  Once it fails where /proc serves, the
// process names its files through /proc.
std::atomic<bool> g_linkByDescriptor{true};

// Gives a file that has no name the name `name` (never replacing anything):
// by its descriptor, or through /proc where it is mounted.
bool LinkUnnamed(int fd, int dirFd, const char* name) {
    const bool byDescriptor = g_linkByDescriptor.load(std::memory_order_relaxed);
    if (byDescriptor) {
        if (::linkat(fd, "", dirFd, name, AT_EMPTY_PATH) == 0) return true;
        if (errno == EEXIST) return false;
    }
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, proc.c_str(), dirFd, name, AT_SYMLINK_FOLLOW) != 0) return false;
    if (byDescriptor) g_linkByDescriptor.store(false, std::memory_order_relaxed);
    return true;
}

// Whether `name` in the directory (not following a link) is the temporary
// file, by the identity it was made with: its descriptor may be closed.
bool LeadsTo(int dirFd, const char* name, const TemporaryFile& file) {
    struct stat st;
    return dirFd >= 0 && ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           static_cast<uint64_t>(st.st_dev) == file.id.device && static_cast<uint64_t>(st.st_ino) == file.id.inode;
}

// Names the temporary file under the first free temporary name.
bool NameTemporary(int dirFd, TemporaryFile* file, const char* leaf) {
    for (int n = 0; n < kTemporaryNames; ++n) {
        const std::string name = TemporaryName(leaf, n);
        if (name.size() >= sizeof file->leaf) return false;
        if (LinkUnnamed(file->fd, dirFd, name.c_str())) return SetLeaf(file, name);
        if (errno != EEXIST) return false;
    }
    return false;
}

}  // namespace

bool CreateTemporaryAt(int dirFd, const char* leaf, uint32_t mode, TemporaryFile* out) {
    *out = TemporaryFile{};
    if (dirFd < 0 || !leaf || !*leaf) return false;
#ifdef O_TMPFILE
    out->fd = ::openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode));
    if (out->fd >= 0) {
        if (Identify(out->fd, out)) return true;
        CloseFile(&out->fd);
        return false;
    }
#endif
    // No unnamed files here: made exclusively under a free name.
    for (int n = 0; n < kTemporaryNames; ++n) {
        const std::string name = TemporaryName(leaf, n);
        if (name.size() >= sizeof out->leaf) return false;
        const int fd = ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                static_cast<mode_t>(mode));
        if (fd >= 0) {
            out->fd = fd;
            SetLeaf(out, name);
            if (Identify(fd, out)) return true;
            DiscardTemporaryAt(dirFd, out);
            return false;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

PlaceResult PlaceTemporaryAt(int dirFd, TemporaryFile* file, const char* leaf, bool replace, int* /*heldTo*/) {
    // A parked file has a name but no descriptor.
    if (dirFd < 0 || (file->fd < 0 && file->leaf[0] == '\0') || !leaf || !*leaf) return PlaceResult::Failed;
    if (!replace) {
        if (file->leaf[0] == '\0') {
            if (LinkUnnamed(file->fd, dirFd, leaf)) return PlaceResult::Done;
            return errno == EEXIST ? PlaceResult::Taken : PlaceResult::Failed;
        }
        // A move that never replaces; where the system has none, a second
        // name made exclusively and the temporary one taken away.
#ifdef RENAME_NOREPLACE
        const bool moved = ::renameat2(dirFd, file->leaf, dirFd, leaf, RENAME_NOREPLACE) == 0;
        if (!moved && errno == EEXIST) return PlaceResult::Taken;
        if (!moved && errno != EINVAL && errno != ENOSYS) return PlaceResult::Failed;
#else
        const bool moved = false;
#endif
        if (!moved) {
            if (::linkat(dirFd, file->leaf, dirFd, leaf, 0) != 0)
                return errno == EEXIST ? PlaceResult::Taken : PlaceResult::Failed;
            ::unlinkat(dirFd, file->leaf, 0);
        }
        file->leaf[0] = '\0';
        return PlaceResult::Done;
    }
    // rename replaces in one step, but only a file that has a name.  A
    // signal that ended the process between the two steps would leave that
    // name behind: signals that can wait, wait the few microseconds.
    const bool unnamed = file->leaf[0] == '\0';
    sigset_t all, old;
    sigfillset(&all);
    if (unnamed) pthread_sigmask(SIG_BLOCK, &all, &old);
    bool moved = false;
    // The temporary name must still lead to the file written here.
    if ((!unnamed || NameTemporary(dirFd, file, leaf)) && LeadsTo(dirFd, file->leaf, *file) &&
        ::renameat(dirFd, file->leaf, dirFd, leaf) == 0) {
        file->leaf[0] = '\0';
        moved = true;
    }
    if (unnamed) pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return moved ? PlaceResult::Done : PlaceResult::Failed;
}

void DiscardTemporaryAt(int dirFd, TemporaryFile* file) {
    if (file->leaf[0] != '\0' && LeadsTo(dirFd, file->leaf, *file)) ::unlinkat(dirFd, file->leaf, 0);
    file->leaf[0] = '\0';
    CloseFile(&file->fd);
}

bool ParkTemporaryAt(int dirFd, TemporaryFile* file, const char* leaf) {
    if (file->fd < 0 || (file->leaf[0] == '\0' && !NameTemporary(dirFd, file, leaf))) return false;
    CloseFile(&file->fd);
    return true;
}

std::string ReadablePathOf(int dirFd, TemporaryFile* file, const char* directory, const char* leaf) {
    if (file->fd < 0) return {};
    if (file->leaf[0] == '\0') {
        const std::string proc = "/proc/self/fd/" + std::to_string(file->fd);
        struct stat st;
        if (::stat(proc.c_str(), &st) == 0 && SameFile(st, file->fd)) return EnginePath(proc.c_str());
        if (!NameTemporary(dirFd, file, leaf)) return {};
    }
    return std::string(directory) + file->leaf;
}

void SyncDirectory(int dirFd) {
    if (dirFd >= 0) (void)::fsync(dirFd);
}

bool MayWrite(int fd) {
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || posix::RefusedAsReadOnly(st)) return false;
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (::faccessat(AT_FDCWD, proc.c_str(), W_OK, AT_EACCESS) == 0) return true;
    if (errno == EACCES || errno == EROFS || errno == EPERM) return false;
    // No /proc: the mode bits decide (a privileged user may write any file).
    const uid_t user = ::geteuid();
    if (user == 0) return true;
    if (st.st_uid == user) return (st.st_mode & S_IWUSR) != 0;
    if (st.st_gid == ::getegid()) return (st.st_mode & S_IWGRP) != 0;
    return (st.st_mode & S_IWOTH) != 0;
}

intptr_t LockDirectory(int dirFd) {
    // A descriptor of its own: the lock belongs to it and goes with it.
    const int fd = dirFd < 0 ? -1 : ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    // Not retried on EINTR: a signal ends the wait.
    if (::flock(fd, LOCK_EX) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void UnlockDirectory(intptr_t lock) {
    if (lock >= 0) ::close(static_cast<int>(lock));
}

bool RemoveHeldFileAt(int dirFd, const char* leaf, int fd) {
    return IsSameFileAt(dirFd, leaf, fd) && ::unlinkat(dirFd, leaf, 0) == 0;
}

namespace {

void FactsOf(const struct stat& st, FileFacts* out) {
    using Kind = FileFacts::Kind;
    out->kind = S_ISREG(st.st_mode)   ? Kind::Regular
                : S_ISDIR(st.st_mode) ? Kind::Directory
                : S_ISLNK(st.st_mode) ? Kind::Link
                                      : Kind::Other;
    out->attributes = posix::AttributesOf(st);
    out->unixMode = S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) ? static_cast<uint32_t>(st.st_mode) & 0xFFFFu : 0;
    out->size = static_cast<int64_t>(st.st_size);
    out->lastWrite = posix::ToFileTime(st.st_mtim);
    out->identity.device = static_cast<uint64_t>(st.st_dev);
    out->identity.inode = static_cast<uint64_t>(st.st_ino);
}

}  // namespace

bool LookAtPath(const char* path, bool followLinks, FileFacts* out) {
    *out = FileFacts{};
    if (!path || !*path) return false;
    const std::string native = NativePath(path);
    struct stat st;
    if ((followLinks ? ::stat(native.c_str(), &st) : ::lstat(native.c_str(), &st)) != 0) return false;
    FactsOf(st, out);
    return true;
}

int OpenLookedAtFile(const char* path, FileFacts* facts, bool* special) {
    using Kind = FileFacts::Kind;
    *special = facts->kind == Kind::Other;
    if (facts->kind != Kind::Regular || !path || !*path) return -1;
    // O_NONBLOCK covers a FIFO or a device swapped in since the look.
    const int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return -1;
    }
    FactsOf(st, facts);
    if (!S_ISREG(st.st_mode)) {
        *special = !S_ISDIR(st.st_mode);
        ::close(fd);
        return -1;
    }
#ifndef __linux__
    // Linux ignores O_NONBLOCK for regular files; elsewhere reads are to
    // wait as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
#endif
    return fd;
}

int OpenRegularFile(const char* path, bool* special) {
    // Looked at before it is opened: opening a device or a FIFO may block,
    // or do something of its own.  Nothing seen there is not opened.
    FileFacts facts;
    LookAtPath(path, true, &facts);
    return OpenLookedAtFile(path, &facts, special);
}

}  // namespace vardex::platform

namespace vardex::platform {

bool CreateOutputTemporaryAt(int dirFd, const char* leaf, int protectFd, TemporaryFile* out, bool* replacing,
                             OutputFailure* why) {
    *replacing = false;
    *why = OutputFailure::CannotCreate;
    if (dirFd < 0 || !leaf || !*leaf) return false;
    struct stat st;
    if (::fstatat(dirFd, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        *replacing = true;
        if (SameFile(st, protectFd)) {
            *why = OutputFailure::TheArchive;
            return false;
        }
        if (S_ISDIR(st.st_mode)) return false;
        if (S_ISREG(st.st_mode)) {
            if (posix::RefusedAsReadOnly(st)) return false;
            if (st.st_nlink == 1 && ::faccessat(dirFd, leaf, W_OK, AT_EACCESS) != 0 && errno == EACCES) return false;
        } else if (!S_ISLNK(st.st_mode)) {
            *why = OutputFailure::Link;  // a device, FIFO or socket is never replaced
            return false;
        }
    } else if (errno != ENOENT) {
        return false;
    }
    if (!CreateTemporaryAt(dirFd, leaf, 0666, out)) return false;
    *why = OutputFailure::None;
    return true;
}

}  // namespace vardex::platform

// --- links and directories an extraction restores -------------------------

namespace vardex::platform {

bool MakeLinkAt(int dirFd, const char* leaf, const char* target, const FILETIME* lastWrite) {
    if (dirFd < 0 || !leaf || !*leaf || !target || !*target) return false;
    for (int n = 0; n < kTemporaryNames; ++n) {
        const std::string name = TemporaryName(leaf, n);
        if (::symlinkat(target, dirFd, name.c_str()) != 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        if (lastWrite) {
            struct timespec times[2];
            times[0].tv_sec = 0;
            times[0].tv_nsec = UTIME_OMIT;
            posix::FromFileTime(*lastWrite, &times[1]);
            (void)::utimensat(dirFd, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
        // rename replaces a file or a link in one step, never a directory.
        struct stat st;
        const bool directory = ::fstatat(dirFd, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        if (!directory && ::renameat(dirFd, name.c_str(), dirFd, leaf) == 0) return true;
        ::unlinkat(dirFd, name.c_str(), 0);
        return false;
    }
    return false;
}

bool ReadLinkAt(const char* path, std::string* target, FILETIME* lastWrite) {
    struct stat st;
    if (!path || !*path) return false;
    const std::string native = NativePath(path);
    if (::lstat(native.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    std::string text(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 1, '\0');
    const ssize_t n = ::readlink(native.c_str(), text.data(), text.size());
    // A link changed meanwhile (a longer target) is read as not a link.
    if (n <= 0 || static_cast<size_t>(n) >= text.size()) return false;
    text.resize(static_cast<size_t>(n));
    *target = std::move(text);
    *lastWrite = posix::ToFileTime(st.st_mtim);
    return true;
}

bool SetDirectoryModeAndTime(int dirFd, uint32_t mode, const FILETIME* lastWrite) {
    struct stat st;
    if (dirFd < 0 || ::fstat(dirFd, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    bool ok = true;
    if (mode != 0) ok = ::fchmod(dirFd, static_cast<mode_t>(mode & 0777)) == 0;
    if (lastWrite) ok = SetFileTime(static_cast<Handle>(dirFd), nullptr, nullptr, lastWrite) && ok;
    return ok;
}

}  // namespace vardex::platform
