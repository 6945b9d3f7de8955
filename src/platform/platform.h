// The platform seam: the only interface through which the engine reaches the
// operating system.  The engine above it is written against the Windows
// services the library was designed on; this layer provides them (POSIX now,
// Win32 later) so that nothing above it changes between the two.
//
// Paths handed in are engine paths: backslash separators, UTF-8 ("ANSI").
// The layer maps separators to the native form at the file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vardex32.h"

namespace vardex::platform {

// ---------------------------------------------------------------------------
// Paths
// ---------------------------------------------------------------------------
// Engine path (backslashes) -> native path ('/').
std::string NativePath(const char* enginePath);
// Native path -> engine path.
std::string EnginePath(const char* nativePath);

// ---------------------------------------------------------------------------
// Descriptor-based file access (the C runtime's _open/_read/... family).
// Descriptors are ints, -1 meaning none.  Everything is binary.
// ---------------------------------------------------------------------------
enum class OpenMode {
    ReadOnly,   // existing file, read
    ReadWrite,  // existing file, read and write
    Create,     // create or truncate, read and write, permission rw
    CreateNew,  // a new file only: fails when anything, a link included,
                // stands under the name; read and write, permission rw
};

int FileOpen(const char* path, OpenMode mode);
// Bytes read (0 at end), -1 on failure.
int32_t FileRead(int fd, void* buffer, uint32_t count);
// Bytes written, -1 on failure.  A short count means the device is full
// (or the test write budget below ran out).
int32_t FileWrite(int fd, const void* buffer, uint32_t count);
// New position, -1 on failure.  origin: SEEK_SET, SEEK_CUR or SEEK_END.
int64_t FileSeek(int fd, int64_t offset, int origin);
int64_t FileTell(int fd);
// Length of the file, -1 on failure; the position is unchanged.
int64_t FileLength(int fd);
bool FileClose(int fd);
// A second descriptor of the same open file, or -1.  Reads at a position
// through it are independent of what happens to the first descriptor.
int FileDuplicate(int fd);
// A descriptor of its own for reading the file `fd` holds, as another open
// of it would be: positioned reads through it never disturb those through
// `fd`, also where a positioned read moves a shared position (Windows).  For
// readers on other threads; -1 when none can be had.
int FileReopenForReading(int fd);
// Closes the descriptor held in *fd, if any, and marks the slot closed (-1).
inline void CloseFile(int* fd) {
    if (*fd >= 0) FileClose(*fd);
    *fd = -1;
}
// A descriptor closed on every exit path of the scope that holds it.
struct ScopedFile {
    int fd = -1;
    ScopedFile() = default;
    explicit ScopedFile(int f) : fd(f) {}
    ~ScopedFile() { CloseFile(&fd); }
    ScopedFile(const ScopedFile&) = delete;
    ScopedFile& operator=(const ScopedFile&) = delete;
};
bool FileTruncate(int fd, int64_t length);

// The volumes of a split archive read as one file: a read-only descriptor
// whose bytes are the volumes' one after the other (as long as each was
// when it was opened), read, positioned, duplicated and closed through the
// calls above; writing, locking and identity fail on it.  -1 when a volume
// cannot be opened or measured: *failed is its index.
int OpenVolumeSet(const std::vector<std::string>& paths, size_t* failed);
// The volumes the descriptor joins; 0 for a descriptor of one file.
uint32_t VolumeCount(int fd);
// Where a volume of the set starts in it, and its length; false past the
// last volume or for a descriptor of one file.
bool VolumeSpan(int fd, uint32_t volume, int64_t* start, int64_t* length);
// Flushes the file's data to the device.
bool FileSync(int fd);
bool FileRename(const char* from, const char* to);
// Puts the file at `from` in place of the one at `to`, which the caller holds
// open through *heldTo (-1: not held).  Either name always leads to a whole
// file: the old one until the move, the new one after it.  Where a file that
// is held open cannot lose its name (Windows), *heldTo is closed first and
// set to -1; otherwise it is left as it is.  The moved file's own
// descriptors stay valid.
bool FileReplaceHeld(const char* from, const char* to, int* heldTo);
bool FileRemove(const char* path);
// A new directory only its owner may enter (exclusive: false when the name
// is taken), and the removal of an empty one.
bool MakePrivateDirectory(const char* path);
bool RemoveEmptyDirectory(const char* path);
// The C runtime's access test: true when the path exists (file or directory).
bool PathExists(const char* path);

// ---------------------------------------------------------------------------
// Output files below a directory the caller chose.  The base directory is
// taken as given (a link there is the caller's choice); below it every level
// must be a real directory, and the file itself is never reached through a
// link.  Only MakeLinkAt (below) ever creates a link.
// ---------------------------------------------------------------------------
struct TemporaryFile;
enum class OutputFailure {
    None,
    Missing,       // a level does not exist (and was not to be created)
    Link,          // a level below the base, or the file, is a link or not a directory
    TheArchive,    // the file is the one the protected descriptor holds open
    CannotCreate,  // the system refused (permissions, a directory in the way, ...)
};

// Opens the directory `relativeDir` (engine separators, may be empty) below
// `base` (empty: the current directory).  With `create`, missing levels are
// made, those of the base included.  Returns a directory descriptor or -1.
int OpenOutputDirectory(const char* base, const char* relativeDir, bool create, OutputFailure* why);
// The name (engine separators, below the output directory) under which an
// entry's file is made: on Windows a level named like a device ("CON",
// "nul.txt", "COM1.log") or holding ':' (a stream of another file) gets a
// '_' in front and its ':' made '_'; elsewhere the name as it is.  False
// when the result does not fit outCap.
bool OutputNameForSystem(const char* name, char* out, size_t outCap);
// Whether the entry `leaf` in the directory exists, without following a link
// (a dangling link exists).  Fills the record as FindFirstFileA does.
bool FindOutputFile(int dirFd, const char* leaf, WIN32_FIND_DATAA* data);
// Whether `leaf` in the directory is a link.
bool IsLinkAt(int dirFd, const char* leaf);
// Makes the temporary file (below) that an output file `leaf` is written in
// before it takes the name; *replacing tells whether something stands under
// the name.  Refused: the file `protectFd` holds (TheArchive), a directory,
// a read-only file the effective user could not write (as it could not be
// truncated), a device, FIFO or socket (Link).  A link or a file with other names is replaced by the move, never
// written through.
bool CreateOutputTemporaryAt(int dirFd, const char* leaf, int protectFd, TemporaryFile* out, bool* replacing,
                             OutputFailure* why);
// Whether `leaf` in the directory (not following a link) is the file `fd` holds.
bool IsSameFileAt(int dirFd, const char* leaf, int fd);
// Clears the read-only state of `leaf` when it is a regular file (never
// through a link).
bool MakeWritableAt(int dirFd, const char* leaf);
// Attributes through an open descriptor (read-only clears the write bits).
bool SetFileAttributesOf(int fd, uint32_t attributes);

// Symbolic links and directories restored by an extraction.  Whether this
// build makes links at all (Windows: not without privileges, so never).
#ifdef _WIN32
constexpr bool kMakesLinks = false;
#else
constexpr bool kMakesLinks = true;
#endif
// Makes the link `leaf` -> `target` in the directory: under a free
// temporary name first, then moved over whatever stands under the name (a
// directory is never replaced), so the name leads to the old thing or the
// whole link; the link itself gets the time (null: none).  Nothing is
// followed.  False when it could not be made.
bool MakeLinkAt(int dirFd, const char* leaf, const char* target, const FILETIME* lastWrite);
// The target and last write time of the link at `path` (engine path), not
// followed; false when the path is not a link (or it cannot be read).
bool ReadLinkAt(const char* path, std::string* target, FILETIME* lastWrite);
// Gives the open directory an entry's permission bits (mode 0: left as it
// is) and last write time (null: left as it is).
bool SetDirectoryModeAndTime(int dirFd, uint32_t mode, const FILETIME* lastWrite);

// Lets the file be run as a program (a self-extractor); no change elsewhere.
bool MarkExecutable(const char* path);
// The same through an open descriptor.
bool MarkExecutableOf(int fd);

// True when anything stands under the path, a dangling link included.
bool PathOccupied(const char* path);

// Positioned access: the descriptor's own position is neither used nor
// moved.  Bytes read (0 at end) or written, -1 on failure; writes honour the
// test write budget below.
int32_t FileReadAt(int fd, void* buffer, uint32_t count, int64_t position);
int32_t FileWriteAt(int fd, const void* buffer, uint32_t count, int64_t position);
// Copies count bytes between two files at the given positions, in the
// kernel where it can (copy_file_range).  Returns the bytes copied, fewer
// when the source ends first or the destination is full; -1 on failure.
int64_t FileCopyRange(int from, int64_t fromPosition, int to, int64_t toPosition, int64_t count);

// What a file is, independent of how its path is spelt (device and inode on
// POSIX; volume serial and file index on Windows).
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
bool IdentityOf(int fd, FileIdentity* out);
// The file the path leads to, links followed.
bool PathIdentity(const char* path, FileIdentity* out);

// The path with every link resolved (engine form); empty on failure.  A
// rewrite writes beside the real file, so that a linked archive stays a link.
std::string ResolvedPath(const char* path);

// ---------------------------------------------------------------------------
// Whole-or-absent files.  A result (an extracted file, a new or rewritten
// archive) is written in full in a temporary file in its directory and only
// then takes its name.  Where the system can (Linux's O_TMPFILE) the file has
// no name at all until then, so that a killed process leaves nothing behind;
// elsewhere, and for the moment before a replacing move, it is made
// exclusively (never through a link) under a name no other file has: the
// target's stem + ".!!!" when free, else stem + ".1.!!!", ".2.!!!", ...
// ---------------------------------------------------------------------------
struct TemporaryFile {
    int fd = -1;
    char leaf[260] = {};  // its name in the directory; empty while it has none
    FileIdentity id{};
    uint32_t mode = 0;  // the permission bits it was made with, where known (else 0)
};
// Creates the temporary file for `leaf` in the directory.  mode: the
// permission bits asked for (the umask applies).  False when nothing could
// be made.
bool CreateTemporaryAt(int dirFd, const char* leaf, uint32_t mode, TemporaryFile* out);
// Whether temporary files may be made without a name here (Linux; a file
// system without them still gives named ones): such a file can take its
// name in any directory of its file system, not only the one it was made in.
#ifdef __linux__
constexpr bool kUnnamedTemporaries = true;
#else
constexpr bool kUnnamedTemporaries = false;
#endif
enum class PlaceResult {
    Done,
    Taken,  // something stands under the name (only when not replacing)
    Failed,
};
// Gives the temporary file the name `leaf`.  Without `replace` only while
// nothing stands there (a file made meanwhile by someone else is never
// replaced); with it the move replaces what is there in one step (the file
// under the name is held open through *heldTo as for FileReplaceHeld).  The
// file's descriptor stays open and valid.
PlaceResult PlaceTemporaryAt(int dirFd, TemporaryFile* file, const char* leaf, bool replace, int* heldTo);
// Removes the temporary file's name (only while it still leads to this
// file) and closes it.
void DiscardTemporaryAt(int dirFd, TemporaryFile* file);
// Gives the temporary file its temporary name (for `leaf`) if it has none
// and closes its descriptor, so that any number can wait to be placed
// without holding one each.  PlaceTemporaryAt and DiscardTemporaryAt then
// find it by that name, only while the name still leads to it.
bool ParkTemporaryAt(int dirFd, TemporaryFile* file, const char* leaf);
// A path by which code that takes only a path can open the temporary file
// again for reading while it is held: where the file has no name, the
// system's name for the open descriptor (Linux's /proc/self/fd/N), else its
// name in `directory` (the engine path of dirFd, separator included), which
// a file without one is given first (as a temporary for `leaf`).  Empty when
// neither can be had.
std::string ReadablePathOf(int dirFd, TemporaryFile* file, const char* directory, const char* leaf);
// Flushes the directory itself (names made, moved or removed in it).
void SyncDirectory(int dirFd);
// Whether the effective user may write the file held open (as access(W_OK)
// answers: always for a privileged user, whatever the mode).  The test seam's
// readOnlyEnforced adds the owner's write bit as a condition.
bool MayWrite(int fd);

// Takes the exclusive lock that creators of new files in the directory take
// turns through; 0 on failure.  Released by UnlockDirectory.
intptr_t LockDirectory(int dirFd);
void UnlockDirectory(intptr_t lock);

// Removes `leaf` from the directory only while it leads to the file `fd`
// holds (not following a link).
bool RemoveHeldFileAt(int dirFd, const char* leaf, int fd);

// Opens a file named for reading as the source of an entry: refused (-1,
// *special set) when it is not a regular file (a FIFO, a device, a socket),
// found out without blocking and before a byte is read.
int OpenRegularFile(const char* path, bool* special);

// What one look at a file tells an update about a source: what it is, its
// attributes (as GetFileAttributesA), its mode (as FileModeForEntry), length,
// last write time and identity, so that naming, timing and describing the
// entry ask the system nothing more.
struct FileFacts {
    enum class Kind : uint8_t { Missing, Regular, Directory, Link, Other };
    Kind kind = Kind::Missing;
    uint32_t attributes = INVALID_FILE_ATTRIBUTES;
    uint32_t unixMode = 0;
    int64_t size = 0;
    FILETIME lastWrite{};
    FileIdentity identity{};
};
// Looks at the path once.  Links are followed, or with `followLinks` false
// a link is seen as one (Kind::Link; never on Windows).  False (Missing)
// when nothing can be seen there.
bool LookAtPath(const char* path, bool followLinks, FileFacts* out);
// Opens for reading the regular file LookAtPath saw at `path`, as
// OpenRegularFile does but without looking first; what the open finds is
// checked again (-1, *special set, when it is not a regular file after all)
// and `facts` brought up to date from the open file.
int OpenLookedAtFile(const char* path, FileFacts* facts, bool* special);

// Creates a new file that must not exist yet (never through a link), read
// and write, readable only by its owner until the caller widens it.
int FileCreateNew(const char* path);
// Gives `to` the permission bits, the owner and (where the process may) the
// group of `from`.  False when the owner cannot be given: the file would
// change hands.
bool CopyOwnerAndMode(int from, int to);

// Waits for the exclusive advisory lock of the open file (flock on POSIX;
// LockFileEx over the whole file on Windows).  Released when the descriptor
// is closed.  False when the lock cannot be taken.
bool LockFileExclusive(int fd);

// Flushes the directory that holds the path, so that a rename in it is on
// the device too.  A file system that cannot do it is not an error.
void SyncDirectoryOf(const char* path);

// ---------------------------------------------------------------------------
// Code pages.  "ANSI" is UTF-8; "OEM" (names stored in archives) is CP437.
// Outputs are always zero-terminated, hold at most `outCap - 1` bytes and are
// cut at a character boundary, never in the middle of a UTF-8 sequence.
// ---------------------------------------------------------------------------
// CP437 bytes -> UTF-8.  Returns the output length.
size_t OemToChar(const uint8_t* in, size_t inLen, char* out, size_t outCap);
// UTF-8 -> CP437; characters without a CP437 form become '?'.
size_t CharToOem(const char* in, char* out, size_t outCap);
// UTF-8 bytes (names of entries with general-purpose bit 11) copied to the
// output, cut at a character boundary.
size_t Utf8Copy(const uint8_t* in, size_t inLen, char* out, size_t outCap);
// Working form -> UTF-8 (the name of an entry stored with flag bit 11).
size_t CharToUtf8(const char* in, char* out, size_t outCap);
// Length in bytes of the UTF-8 sequence that starts with byte b (1 for a
// stray continuation or invalid lead byte).
size_t Utf8SequenceLength(uint8_t b);
// The working form's characters, as names are cut, counted and compared:
// the length in bytes of the character at p (of which `avail` bytes are
// there; 1 for a byte that starts no whole character) ...
size_t CharLength(const char* p, size_t avail);
// ... the largest length <= limit at which text can be cut between two
// characters ...
size_t TextCutLength(const char* text, size_t len, size_t limit);
// Whether two entry names that differ only in case name one entry: they do
// on Windows, whose file names ignore case; on POSIX they are two names.
#ifdef _WIN32
constexpr bool kNamesIgnoreCase = true;
#else
constexpr bool kNamesIgnoreCase = false;
#endif
// ... and the character at p (n bytes) upper-cased in place as names are
// compared regardless of case: the ASCII letters, and a and o with
// diaeresis (u with diaeresis stays as it is).
void UpperCaseCharacter(char* p, size_t n);
// True when the bytes are well-formed UTF-8 throughout (no zero byte).
bool IsUtf8(const uint8_t* in, size_t inLen);
// Whether a new entry of this working name is stored as UTF-8 with flag bit
// 11; otherwise it is stored in the OEM code page.
bool StoreNameAsUtf8(const char* name);
// Whether names from archives made on this host system ("version made by",
// high byte) may be taken as UTF-8 when they are well-formed UTF-8, although
// flag bit 11 is clear.
bool HostStoresUtf8(uint8_t hostSystem);

// ---------------------------------------------------------------------------
// Host system and Unix modes.  "Version made by" carries the host system in
// its high byte; entries made on Unix keep the file's mode (type and
// permission bits) in the high 16 bits of the external attributes.
// ---------------------------------------------------------------------------
constexpr uint8_t kHostDos = 0;
constexpr uint8_t kHostUnix = 3;
// The host system this build writes into new entries.
uint8_t HostSystem();
// The Unix mode (type and permission bits) of the file at path, as stored in
// new entries; 0 where the host keeps none or the file cannot be read.
uint32_t FileModeForEntry(const char* path);
// Whether the permission bits SetFileModeOf gives say all that the
// attributes SetFileAttributesOf gives would (POSIX: read-only is the
// owner's write bit); on Windows the mode gives only the read-only bit.
#ifdef _WIN32
constexpr bool kModeSaysAllAttributes = false;
#else
constexpr bool kModeSaysAllAttributes = true;
#endif
// Gives the file the permission bits of an entry made on Unix: only the
// read, write and execute bits, never setuid, setgid or sticky.  As unzip
// does, the stored bits are restored as they are (the umask shapes only what
// the entry does not say).  True on success.
bool SetFileModeOf(int fd, uint32_t mode);

// ---------------------------------------------------------------------------
// File attributes and times (Windows semantics).
// Read-only maps to the owner's write permission; FILE_ATTRIBUTE_ARCHIVE is
// reported for every regular file; directories report FILE_ATTRIBUTE_DIRECTORY.
// ---------------------------------------------------------------------------
uint32_t GetFileAttributesA(const char* path);  // INVALID_FILE_ATTRIBUTES on failure
bool SetFileAttributesA(const char* path, uint32_t attributes);
uint32_t GetLastError();
// The system's own code for the last failure on this thread (errno; on
// Windows GetLastError), and a way to clear it before an operation.
int LastSystemError();
void ClearSystemError();
// Sets the calling thread's last system error, as a failed call would: work
// done on another thread hands its code on as if it had been done here, and
// a caller reads it after the clean-up that followed a failure.
void SetSystemError(int code);

// A file handle as the time functions take it (a descriptor on POSIX, a
// system handle on Windows); kInvalidHandle stands for none.
using Handle = intptr_t;
constexpr Handle kInvalidHandle = -1;
bool GetFileTime(Handle h, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);
bool SetFileTime(Handle h, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite);
// The last write time of the file a descriptor holds (a descriptor is not a
// Handle: on Windows the two are different things).
bool FileLastWriteTime(int fd, FILETIME* lastWrite);
bool FileSetLastWriteTime(int fd, const FILETIME* lastWrite);
bool FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
bool LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc);
// Fails (false) for times before 1980 or after 2107; odd seconds round down.
bool FileTimeToDosDateTime(const FILETIME* ft, uint16_t* dosDate, uint16_t* dosTime);
bool DosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime, FILETIME* ft);
// A UTC FILETIME as whole seconds since 1970-01-01 (negative before).
int64_t UnixSecondsOf(const FILETIME& utc);
// And back: seconds since 1970-01-01 UTC as a UTC FILETIME (0 before 1601).
FILETIME FileTimeOfUnixSeconds(int64_t seconds);

// Find-first: fills the record for one path (no wildcards needed by the engine).
using FindHandle = intptr_t;
constexpr FindHandle kInvalidFind = -1;
FindHandle FindFirstFileA(const char* path, WIN32_FIND_DATAA* data);
bool FindClose(FindHandle h);

// ---------------------------------------------------------------------------
// Modules and the temporary directory.
// ---------------------------------------------------------------------------
using Module = void*;
Module LoadLibraryA(const char* path);
void* GetProcAddress(Module m, const char* name);
bool FreeLibrary(Module m);
// Engine path of the module that holds `addressInModule` (this library when
// given the address of one of its functions; the running program for null).
// Returns the length, 0 on failure.
uint32_t GetModuleFileNameA(const void* addressInModule, char* out, uint32_t outCap);
// Engine path of the temporary directory with a trailing backslash; 0 on failure.
uint32_t GetTempPathA(uint32_t outCap, char* out);

}  // namespace vardex::platform
