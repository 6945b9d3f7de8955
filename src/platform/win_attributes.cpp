// File attributes, find-first and the last-error value on Windows: the
// system's own calls, reached through wide paths (see win_codepages.cpp).
#include <cerrno>
#include <cstring>

#include "common/text.h"
#include "platform/common.h"
#include "platform/platform.h"
#include "platform/win_internal.h"

namespace vardex::platform {

namespace win {

// Maps the C runtime's errno onto the nearest Windows error code and stores it as the thread's
// last error, so callers that mix runtime calls such as _open_osfhandle with system calls can read
// one value; any errno not listed becomes ERROR_GEN_FAILURE.
void SetLastErrorFromErrno() {
    DWORD code;
    switch (errno) {
        case ENOENT: code = ERROR_FILE_NOT_FOUND; break;
        case EACCES:
        case EPERM: code = ERROR_ACCESS_DENIED; break;
        case EBADF: code = ERROR_INVALID_HANDLE; break;
        case ENOMEM: code = ERROR_NOT_ENOUGH_MEMORY; break;
        case EEXIST: code = ERROR_FILE_EXISTS; break;
        case EINVAL: code = ERROR_INVALID_PARAMETER; break;
        case ENOSPC: code = ERROR_DISK_FULL; break;
        case EMFILE: code = ERROR_TOO_MANY_OPEN_FILES; break;
        default: code = ERROR_GEN_FAILURE; break;
    }
    ::SetLastError(code);
}

void FindDataFromWide(const WIN32_FIND_DATAW& wide, WIN32_FIND_DATAA* data) {
    // Zeroing first leaves both names NUL-terminated after the copies below, since neither copy
    // writes its terminator.
    memset(data, 0, sizeof *data);
    data->dwFileAttributes = wide.dwFileAttributes;
    data->ftCreationTime = wide.ftCreationTime;
    data->ftLastAccessTime = wide.ftLastAccessTime;
    data->ftLastWriteTime = wide.ftLastWriteTime;
    data->nFileSizeHigh = wide.nFileSizeHigh;
    data->nFileSizeLow = wide.nFileSizeLow;
    // The host sees the ANSI form of the name, as FindFirstFileA gives it.
    const std::string name = Narrow(wide.cFileName);
    // The long name is cut at a character boundary one byte short of the field, so a double-byte
    // character is never split and the terminator always fits.
    const size_t len = TextCutLength(name.c_str(), name.size(), sizeof data->cFileName - 1);
    memcpy(data->cFileName, name.data(), len);
    const std::string alternate = Narrow(wide.cAlternateFileName);
    // The short 8.3 name is copied only when it fits with its terminator; otherwise it stays empty
    // rather than cut.
    const size_t altLen = alternate.size() < sizeof data->cAlternateFileName ? alternate.size() : 0;
    memcpy(data->cAlternateFileName, alternate.data(), altLen);
}

}  // namespace win

void common::SetLastErrorCode(uint32_t code) { ::SetLastError(code); }

// These read and set the calling thread's Windows last-error value; LastSystemError and
// SetSystemError pass the same value as an int.
uint32_t GetLastError() { return ::GetLastError(); }
int LastSystemError() { return static_cast<int>(::GetLastError()); }
void ClearSystemError() { ::SetLastError(0); }
void SetSystemError(int code) { ::SetLastError(static_cast<DWORD>(code)); }

uint32_t GetFileAttributesA(const char* path) {
    // A null or empty path fails before any system call, with ERROR_PATH_NOT_FOUND and
    // INVALID_FILE_ATTRIBUTES.
    if (!path || !*path) {
        ::SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    // WidePath converts the engine's ANSI path and restores components the name book knows in
    // their true wide form.
    return ::GetFileAttributesW(win::WidePath(path).c_str());
}

bool SetFileAttributesA(const char* path, uint32_t attributes) {
    if (!path || !*path) {
        ::SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    return ::SetFileAttributesW(win::WidePath(path).c_str(), attributes) != FALSE;
}

FindHandle FindFirstFileA(const char* path, WIN32_FIND_DATAA* data) {
    // A missing output record is refused up front as well, reported as file not found.
    if (!path || !*path || !data) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return kInvalidFind;
    }
    WIN32_FIND_DATAW wide;
    const HANDLE h = ::FindFirstFileW(win::WidePath(path).c_str(), &wide);
    // On failure the last error FindFirstFileW set is left for the caller.
    if (h == INVALID_HANDLE_VALUE) return kInvalidFind;
    win::FindDataFromWide(wide, data);
    // The system handle travels as the opaque FindHandle and is cast back in FindClose.
    return reinterpret_cast<FindHandle>(h);
}

bool FindClose(FindHandle h) {
    if (h == kInvalidFind) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return ::FindClose(reinterpret_cast<HANDLE>(h)) != FALSE;
}

}  // namespace vardex::platform
