// Descriptor-based file access and path mapping on POSIX.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/common.h"
#include "platform/platform.h"
#include "platform/posix_internal.h"

namespace vardex::platform {

namespace {

// Reads and writes run to the whole count unless the file ends or fails;
// a position below 0 means the descriptor's own position.  A failure after
// some bytes returns the bytes done.
int32_t ReadWhole(int fd, void* buffer, uint32_t count, int64_t position) {
    auto* p = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        const ssize_t n = position < 0 ? ::read(fd, p + done, count - done)
                                       : ::pread(fd, p + done, count - done, static_cast<off_t>(position + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return done ? static_cast<int32_t>(done) : -1;
        }
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(done);
}

// Writes also honour the test seam's write budget.
int32_t WriteWhole(int fd, const void* buffer, uint32_t count, int64_t position) {
    return common::WriteWithinBudget(buffer, count, [&](const uint8_t* p, uint32_t n, uint32_t done) -> int64_t {
        for (;;) {
            const ssize_t w =
                position < 0 ? ::write(fd, p, n) : ::pwrite(fd, p, n, static_cast<off_t>(position + done));
            if (w >= 0 || errno != EINTR) return w;
        }
    });
}

// The native form of an engine path in a fixed buffer: what a rewrite does
// after its archive took the name, or while it rolls back, must not fail
// for want of memory.  False when the path does not fit.
struct FixedNative {
    char text[PATH_MAX];
    bool ok;
    explicit FixedNative(const char* enginePath) {
        const size_t len = enginePath ? strnlen(enginePath, sizeof text) : 0;
        ok = len > 0 && len < sizeof text;
        for (size_t i = 0; ok && i <= len; ++i) text[i] = enginePath[i] == '\\' ? '/' : enginePath[i];
        if (!ok) text[0] = '\0';
    }
};

}  // namespace

namespace posix {
bool RefusedAsReadOnly(const char* native) {
    struct stat st;
    if (!Faults().readOnlyEnforced || ::stat(native, &st) != 0 || S_ISDIR(st.st_mode) || (st.st_mode & S_IWUSR))
        return false;
    errno = EACCES;
    return true;
}

bool RefusedAsReadOnly(const struct stat& st) {
    if (!Faults().readOnlyEnforced || !S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR)) return false;
    errno = EACCES;
    return true;
}
}  // namespace posix

std::string NativePath(const char* enginePath) {
    std::string out = enginePath ? enginePath : "";
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

std::string EnginePath(const char* nativePath) {
    std::string out = nativePath ? nativePath : "";
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

int FileOpen(const char* path, OpenMode mode) {
    if (!path || !*path) return -1;
    int flags = O_CLOEXEC;
    switch (mode) {
        case OpenMode::ReadOnly: flags |= O_RDONLY; break;
        case OpenMode::ReadWrite: flags |= O_RDWR; break;
        case OpenMode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
        case OpenMode::CreateNew: flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW; break;
    }
    const std::string native = NativePath(path);
    if (mode != OpenMode::ReadOnly && posix::RefusedAsReadOnly(native.c_str())) return -1;
    // O_NONBLOCK: a FIFO or a device under the name must not hold the open
    // (and a signal ends any open that does block: it is not retried).
    const int fd = ::open(native.c_str(), flags | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) return -1;
    // Opening a directory succeeds on POSIX for reading; the engine expects
    // files only, and a FIFO or socket is never one.
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
}

int64_t FileSeek(int fd, int64_t offset, int origin) {
    if (fd < 0) return -1;
    if (common::IsVolumeSet(fd)) return common::VolumeSetSeek(fd, offset, origin);
    off_t r = ::lseek(fd, static_cast<off_t>(offset), origin);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

int64_t FileTell(int fd) { return FileSeek(fd, 0, SEEK_CUR); }

int64_t FileLength(int fd) {
    struct stat st;
    if (common::IsVolumeSet(fd)) return common::VolumeSetLength(fd);
    if (fd < 0 || ::fstat(fd, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool FileClose(int fd) {
    if (common::IsVolumeSet(fd)) return common::VolumeSetClose(fd);
    return fd >= 0 && ::close(fd) == 0;
}

int FileDuplicate(int fd) {
    if (common::IsVolumeSet(fd)) return common::VolumeSetDuplicate(fd);
    return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

bool FileTruncate(int fd, int64_t length) { return fd >= 0 && ::ftruncate(fd, static_cast<off_t>(length)) == 0; }

bool FileSync(int fd) { return fd >= 0 && !Faults().syncFails && ::fsync(fd) == 0; }

bool FileRename(const char* from, const char* to) {
    const FixedNative nativeFrom(from), nativeTo(to);
    return nativeFrom.ok && nativeTo.ok && ::rename(nativeFrom.text, nativeTo.text) == 0;
}

// rename takes the name from a file held open: the descriptor stays.
bool FileReplaceHeld(const char* from, const char* to, int* /*heldTo*/) { return FileRename(from, to); }

bool FileRemove(const char* path) {
    const FixedNative native(path);
    return native.ok && ::unlink(native.text) == 0;
}

bool MakePrivateDirectory(const char* path) {
    const FixedNative native(path);
    return native.ok && ::mkdir(native.text, 0700) == 0;
}
bool RemoveEmptyDirectory(const char* path) {
    const FixedNative native(path);
    return native.ok && ::rmdir(native.text) == 0;
}

bool PathExists(const char* path) {
    if (!path || !*path) return false;
    return ::access(NativePath(path).c_str(), F_OK) == 0;
}

bool MarkExecutable(const char* path) {
    struct stat st;
    const std::string native = NativePath(path);
    if (::stat(native.c_str(), &st) != 0) return false;
    // Whoever may read the file may run it.
    mode_t mode = st.st_mode | ((st.st_mode & 0444) >> 2);
    return ::chmod(native.c_str(), mode) == 0;
}

bool MarkExecutableOf(int fd) {
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) return false;
    return ::fchmod(fd, st.st_mode | ((st.st_mode & 0444) >> 2)) == 0;
}

bool PathOccupied(const char* path) {
    struct stat st;
    return path && *path && ::lstat(NativePath(path).c_str(), &st) == 0;
}

namespace {

// The portable copy: through a buffer, in large pieces.
int64_t CopyThroughBuffer(int from, int64_t fromPosition, int to, int64_t toPosition, int64_t count) {
    constexpr uint32_t kPiece = 1u << 20;
    std::vector<uint8_t> buffer(static_cast<size_t>(count < kPiece ? count : kPiece));
    int64_t done = 0;
    while (done < count) {
        const uint32_t want = static_cast<uint32_t>(count - done < kPiece ? count - done : kPiece);
        const int32_t got = FileReadAt(from, buffer.data(), want, fromPosition + done);
        if (got < 0) return done ? done : -1;
        if (got == 0) break;
        const int32_t put = FileWriteAt(to, buffer.data(), static_cast<uint32_t>(got), toPosition + done);
        if (put > 0) done += put;
        if (put != got) return done ? done : -1;
    }
    return done;
}

}  // namespace

int64_t FileCopyRange(int from, int64_t fromPosition, int to, int64_t toPosition, int64_t count) {
    if (from < 0 || to < 0 || count < 0) return -1;
#ifdef __linux__
    // The test seam's write budget must see every byte, so it takes the buffered way.
    if (Faults().writeBudget < 0) {
        off_t in = static_cast<off_t>(fromPosition);
        off_t out = static_cast<off_t>(toPosition);
        int64_t done = 0;
        while (done < count) {
            const size_t want = static_cast<size_t>(count - done < (1ll << 30) ? count - done : (1ll << 30));
            const ssize_t n = ::copy_file_range(from, &in, to, &out, want, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                // Not offered between these files (older kernels, other file
                // systems): the rest goes through a buffer.
                if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
                    const int64_t rest =
                        CopyThroughBuffer(from, fromPosition + done, to, toPosition + done, count - done);
                    return rest < 0 ? (done ? done : -1) : done + rest;
                }
                return done ? done : -1;
            }
            if (n == 0) break;
            done += n;
        }
        return done;
    }
#endif
    return CopyThroughBuffer(from, fromPosition, to, toPosition, count);
}

bool IdentityOf(int fd, FileIdentity* out) {
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) return false;
    out->device = static_cast<uint64_t>(st.st_dev);
    out->inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

bool PathIdentity(const char* path, FileIdentity* out) {
    struct stat st;
    const FixedNative native(path);
    if (!native.ok || ::stat(native.text, &st) != 0) return false;
    out->device = static_cast<uint64_t>(st.st_dev);
    out->inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

std::string ResolvedPath(const char* path) {
    if (!path || !*path) return {};
    // Released however the copy below ends (it may run out of memory).
    const std::unique_ptr<char, void (*)(void*)> real(::realpath(NativePath(path).c_str(), nullptr), ::free);
    if (!real) return {};
    return EnginePath(real.get());
}

int FileCreateNew(const char* path) {
    if (!path || !*path) return -1;
    return ::open(NativePath(path).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool CopyOwnerAndMode(int from, int to) {
    struct stat st, made;
    if (::fstat(from, &st) != 0 || ::fstat(to, &made) != 0) return false;
    // The owner first: changing it clears set-id bits, which the mode then
    // puts back.  Only a privileged process may give a file away; the group
    // is kept where the process may, the owner always or the copy fails.
    if ((made.st_uid != st.st_uid || made.st_gid != st.st_gid) && ::fchown(to, st.st_uid, st.st_gid) != 0) {
        if (made.st_uid != st.st_uid) return false;
        (void)::fchown(to, static_cast<uid_t>(-1), st.st_gid);
    }
    return ::fchmod(to, st.st_mode & 07777) == 0;
}

bool LockFileExclusive(int fd) {
    // Not retried on EINTR: a signal ends the wait.
    return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
}

void SyncDirectoryOf(const char* path) {
    FixedNative native(path);
    if (!native.ok) return;
    char* slash = strrchr(native.text, '/');
    const char* dir = !slash ? "." : slash == native.text ? "/" : native.text;
    if (slash && slash != native.text) *slash = '\0';
    const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

int32_t FileRead(int fd, void* buffer, uint32_t count) {
    if (common::IsVolumeSet(fd)) return common::VolumeSetReadAt(fd, buffer, count, -1);
    return fd < 0 ? -1 : ReadWhole(fd, buffer, count, -1);
}

int32_t FileWrite(int fd, const void* buffer, uint32_t count) {
    return fd < 0 ? -1 : WriteWhole(fd, buffer, count, -1);
}

int32_t FileReadAt(int fd, void* buffer, uint32_t count, int64_t position) {
    if (fd < 0 || position < 0) return -1;
    if (common::IsVolumeSet(fd)) return common::VolumeSetReadAt(fd, buffer, count, position);
    return ReadWhole(fd, buffer, count, position);
}

int32_t FileWriteAt(int fd, const void* buffer, uint32_t count, int64_t position) {
    return fd < 0 || position < 0 ? -1 : WriteWhole(fd, buffer, count, position);
}

// pread never uses the descriptor's position: a duplicate serves.
int FileReopenForReading(int fd) { return FileDuplicate(fd); }

}  // namespace vardex::platform
