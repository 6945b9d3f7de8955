/*
 * vxarchive.h - the Vardex handle API: several archives open at once.
 *
 * The classic exports of vardex32.h work on one archive per process.  Here
 * every open archive is a handle, VxArchive*, with an engine of its own:
 * its own options, password, callbacks, selection and last error.  Any
 * number of handles may be open at once, and each may be used from its own
 * thread while others work in theirs; one handle is used by one thread at a
 * time (calls on one handle from several threads are serialised by it).
 * Handles never touch the classic exports' state, nor they theirs.
 *
 * Every call returns a 16-bit status (VX_OK, or one of the codes in
 * vardex32.h and vardex32x.h; VxStatusText puts it in words).  A call that
 * fails on a handle also keeps the failure's detail, read with
 * VxGetLastError.
 *
 * Entry names are UTF-8, whole (no 255-byte cut), with '/' between levels
 * as stored.  Paths of files and directories are the system's own (at most
 * 255 bytes; '/' or '\' on Windows).
 *
 * A host in a few lines (examples/vx_host.c is a whole one: list, extract, add):
 *
 *     VxArchive* a;
 *     if (VxOpen("in.zip", &a) != VX_OK) return 1;
 *     uint32_t n = 0;
 *     VxGetEntryCount(a, &n);
 *     for (uint32_t i = 0; i < n; ++i) {
 *         VxEntryInfo info = {sizeof info};
 *         if (VxGetEntryInfo(a, i, &info) == VX_OK) printf("%s\n", info.name);
 *     }
 *     VxSelectAll(a);
 *     uint16_t status = VxExtractTo(a, "out");
 *     VxClose(a);
 */
#ifndef VXARCHIVE_H
#define VXARCHIVE_H

#include "vardex32x.h"

/* A call on a handle was given something it cannot use: a null handle or
 * pointer, an entry index out of range, a record whose size field is too
 * small, a path longer than 255 bytes, or a wildcard where a file name is
 * needed.  Nothing has been read or written. */
#define VxBadArgument 19909u

#ifdef __cplusplus
extern "C" {
#endif

/* One open archive.  Opaque. */
typedef struct VxArchive VxArchive;

/* The host's callbacks for one handle, each given `context` first; a null
 * function is not called.  Made on the thread of the call that runs the
 * operation; the names they are given are those the classic callbacks get
 * (the working form, at most 255 bytes).  Set the size field to
 * sizeof(VxCallbacks). */
typedef struct VxCallbacks {
    uint32_t size;
    void* context;
    /* Each entry (extract, test, delete) or file (add) as it is dealt with:
     * the entry name behind a backslash and the output path ("" for a test
     * or an extraction into memory); the return value is not used. */
    int32_t(VARDEX_CALL* fileName)(void* context, const char* from, const char* to);
    /* A file to add cannot be opened: 2 stops (VX_CANCELLED), anything else
     * skips it. */
    int32_t(VARDEX_CALL* skipFile)(void* context, const char* path);
    /* An encrypted entry needs a password: fill the 256-byte buffer (at most
     * 255 bytes and a zero); 0 gives up the entry (VX_CANNOT_DECRYPT).  Asked
     * again after a wrong one. */
    int32_t(VARDEX_CALL* password)(void* context, char* password, const char* name);
    /* Progress of the current entry in percent; 0 cancels (VX_CANCELLED;
     * an update then leaves the archive as it was). */
    int32_t(VARDEX_CALL* progress)(void* context, int32_t percent);
    /* An existing item is about to be replaced (a file by an extracted entry,
     * or an entry by an added file): 0 replace, 1 keep the old one, 2 stop. */
    int32_t(VARDEX_CALL* replace)(void* context, VARDEX_FIND_DATA* existing, VARDEX_FIND_DATA* replacement);
    /* Each selected entry VxExtractTo or VxTest has dealt with, by index,
     * once it is done: VX_OK, or the status it failed with and the system's
     * error seen then (errno, GetLastError on Windows; 0 when none).  Not
     * called for an entry passed over (a directory in a test, an existing
     * file kept, a name with nothing that can be made of it).  The return
     * value is not used.  A record whose size is exactly where this field
     * starts has none. */
    int32_t(VARDEX_CALL* entryDone)(void* context, uint32_t index, uint16_t status, int32_t systemError);
} VxCallbacks;

/* One entry.  Set the size field to sizeof(VxEntryInfo) before the call (a
 * record of exactly the size that ends before versionMadeBy gets the fields
 * it has). */
typedef struct VxEntryInfo {
    uint32_t size;
    uint32_t index;             /* position in the central directory, from 0 */
    uint64_t compressedSize;    /* as stored (an encryption header included) */
    uint64_t uncompressedSize;
    uint64_t localHeaderOffset; /* where the entry's local header starts */
    uint32_t crc32;
    uint16_t method;            /* 0 stored, 8 deflated, 1 shrunk, 2-5 reduced, 6 imploded, ... */
    uint16_t flags;             /* the general-purpose flags as stored */
    uint8_t encrypted;          /* 1: needs a password */
    uint8_t isDirectory;        /* 1: the name ends in '/' */
    uint16_t dosDate;           /* as stored (local time) */
    uint16_t dosTime;
    uint16_t reserved;
    uint32_t unixMode;          /* st_mode bits of an entry made on Unix, else 0 */
    int64_t modified;           /* seconds since 1970-01-01 UTC: the extended
                                   timestamp (or else the NTFS field) when
                                   there is one, else the DOS date and time
                                   read as local time */
    uint32_t nameLength;        /* bytes of name, without the terminating zero */
    const char* name;           /* UTF-8, zero-terminated; valid until the
                                   entries change (add, delete) or the handle closes */
    uint16_t versionMadeBy;     /* as stored: the system in the high byte, the version in the low */
    uint16_t internalAttributes;
    uint32_t externalAttributes; /* as stored (DOS attributes; a Unix mode in the high word) */
} VxEntryInfo;

/* The detail of the last call on a handle that failed (kept until another
 * one fails).  Set the size field to sizeof(VxError) before the call. */
typedef struct VxError {
    uint32_t size;
    uint16_t status;         /* VX_OK while no call on the handle has failed */
    uint16_t reserved;
    int32_t systemError;     /* errno (GetLastError on Windows) seen at the failure, or 0 */
    const char* entryName;   /* the entry or file it failed at (UTF-8), "" when none;
                                valid until the next call on the handle */
    const char* words;       /* VxStatusText(status); for VX_UNSUPPORTED_ENTRY what was
                                refused, e.g. "method 10 (PKWARE DCL Implode) is not
                                supported"; valid until the next call on the handle */
} VxError;

/* Writes decoded bytes for VxExtractToCallback; return 0 to stop (the
 * extraction fails with VX_SHORT_WRITE). */
typedef int32_t(VARDEX_CALL* VxWriteProc)(void* context, const void* data, uint32_t size);

/* Opens an existing archive for reading and changing.  *archive is the new
 * handle, or null when the status is not VX_OK (VxGetLastError(NULL, ...)
 * then describes the failure, and the system's error (errno, GetLastError
 * on Windows) is the one the failure saw, or 0, as for VxCreate).  The last
 * volume of a split set (name.zip beside name.z01, name.z02, ...) or the
 * first of one cut into pieces (name.zip.001) opens the whole set as one
 * archive, for reading only (a change is refused with VxSplitReadOnly); a
 * volume that is missing or shorter than the others fails the open
 * (VX_FILE_ERROR or VX_BAD_DATA) and the error names it: entryName
 * "name.z02", words "missing volume name.z02". */
VARDEX_API uint16_t VARDEX_CALL VxOpen(const char* path, VxArchive** archive);
/* Opens a damaged or cut-short archive for reading by its local headers, in
 * file order, whatever its central directory says or lacks: each local
 * header whose fields are sane is an entry (name, method, flags, sizes,
 * CRC-32, extra fields with Zip64 and AES; made by MS-DOS, without Unix
 * modes or comments).  An entry written with its sizes behind its data
 * (flag bit 3) ends where its Deflate or Deflate64 data ends, or else at the
 * data descriptor that gives the exact length of the data before it (and,
 * for stored data, its CRC-32); bytes between entries are passed over.  The
 * entries are extracted and tested as any others (names, bounds and checks
 * as strict); one whose data cannot be delimited, or runs past the end of
 * the file, is damaged: VxGetEntryDamage says so, and VxExtractTo and
 * VxTest report it with that status through entryDone without reading it.
 * The archive cannot be changed through such a handle (VxAddFiles,
 * VxAddMemory, VxDelete: VxBadArgument).  VX_NOT_AN_ARCHIVE when no entry
 * is found. */
VARDEX_API uint16_t VARDEX_CALL VxOpenRecover(const char* path, VxArchive** archive);
/* VX_OK, or for an entry of a handle opened with VxOpenRecover whose data
 * cannot be read, why (VX_BAD_DATA: cut short, or no end found). */
VARDEX_API uint16_t VARDEX_CALL VxGetEntryDamage(VxArchive* archive, uint32_t index, uint16_t* status);
/* Makes a handle for a new archive at `path` (".ZIP" added when the name
 * has no extension).  An existing file there is never taken over:
 * VX_CANNOT_CREATE, and no handle.  An archive closed before anything was
 * added to it is removed again. */
VARDEX_API uint16_t VARDEX_CALL VxCreate(const char* path, VxArchive** archive);
/* Makes a handle with no archive behind it, for the calls that take files
 * and write an archive of their own (VxCreateSfx) with a handle's settings
 * and callbacks.  It lists no entries; adding to it fails (VX_FILE_ERROR). */
VARDEX_API uint16_t VARDEX_CALL VxNew(VxArchive** archive);
/* Closes the archive and frees the handle (null is ignored). */
VARDEX_API uint16_t VARDEX_CALL VxClose(VxArchive* archive);

/* Options (the ar... masks of vardex32.h; the default is arDefaultOptions
 * with arUsePaths on), password (null or "" for none), compression level
 * (0 stores, 1 fastest (the default) to 4 smallest, more taken as 4;
 * negative: VxBadArgument), compression threads (as VxSetThreadCount) and
 * callbacks (null: none).  Each is kept by the handle until changed. */
VARDEX_API uint16_t VARDEX_CALL VxSetOptions(VxArchive* archive, uint16_t options);
VARDEX_API uint16_t VARDEX_CALL VxSetPassword(VxArchive* archive, const char* password);
/* The directory the paths given to VxAddFiles are taken from (null or "":
 * the working directory); entry names are the given paths, not this
 * directory. */
VARDEX_API uint16_t VARDEX_CALL VxSetInputPath(VxArchive* archive, const char* directory);
VARDEX_API uint16_t VARDEX_CALL VxSetLevel(VxArchive* archive, int32_t level);
/* The method files are added with: 8 Deflate (the default), 0 Store, and
 * where the libraries are built 12 bzip2, 14 LZMA, 95 XZ or 93 Zstandard.
 * A file the method does not make smaller is stored.  VX_UNSUPPORTED_ENTRY
 * (with the refusal in VxGetLastError's words) for a method not written here. */
VARDEX_API uint16_t VARDEX_CALL VxSetMethod(VxArchive* archive, uint16_t method);
/* Threads (1, the default, to 64) both for compressing files ahead when
 * adding (as VxSetThreadCount) and for decoding entries ahead in VxExtractTo
 * and VxTest (as VxSetExtractThreads): the callbacks are still made on the
 * calling thread, in archive order and with the values of one thread, and
 * the files and statuses are those of one thread. */
VARDEX_API uint16_t VARDEX_CALL VxSetThreads(VxArchive* archive, uint32_t threads);
VARDEX_API uint16_t VARDEX_CALL VxSetCallbacks(VxArchive* archive, const VxCallbacks* callbacks);
/* How files added with a password are encrypted: VX_ENCRYPTION_ZIPCRYPTO
 * (the default), or VX_ENCRYPTION_AES128, _AES192 or _AES256 for WinZip
 * AES (AE-2), which 7z and bsdtar read; VxBadArgument for another value. */
VARDEX_API uint16_t VARDEX_CALL VxSetEncryption(VxArchive* archive, uint32_t encryption);

/* on: VxExtractTo and VxTest go on past an entry that fails, so that a
 * damaged entry costs that entry only; they return the first failure's
 * status and the last error names its entry (entryDone hears every one).
 * Off, as a handle starts: they stop at the first entry that fails.  A
 * cancel (the progress callback's 0, the replace callback's 2) always stops. */
VARDEX_API uint16_t VARDEX_CALL VxSetKeepGoing(VxArchive* archive, int32_t on);

/* The archive comment as stored (its bytes, not converted; zero-terminated
 * behind *length bytes; "" and 0 when there is none), valid until the
 * entries change or the handle closes. */
VARDEX_API uint16_t VARDEX_CALL VxGetArchiveComment(VxArchive* archive, const char** comment, uint32_t* length);

/* With store not 0, VxAddFiles stores a path that is a symbolic link as a
 * link (its target as data), as zip -y does; off (the default), links are
 * followed.  Always off where the system keeps no links for the library. */
VARDEX_API uint16_t VARDEX_CALL VxSetSymlinks(VxArchive* archive, int32_t store);

/* The entries, in central directory order. */
VARDEX_API uint16_t VARDEX_CALL VxGetEntryCount(VxArchive* archive, uint32_t* count);
VARDEX_API uint16_t VARDEX_CALL VxGetEntryInfo(VxArchive* archive, uint32_t index, VxEntryInfo* info);
/* The index of the first entry named exactly `name` (case and all);
 * VX_NOTHING_SELECTED when there is none. */
VARDEX_API uint16_t VARDEX_CALL VxFindEntry(VxArchive* archive, const char* name, uint32_t* index);

/* The selection that VxExtractTo, VxTest and VxDelete work on; empty after
 * an open and after every change of the entries.  VxSelectIndices and
 * VxSelectNames replace it (an index out of range: VxBadArgument and the
 * selection empty; a name no entry has: VX_NOTHING_SELECTED, the others
 * selected); VxSelectNone empties it. */
VARDEX_API uint16_t VARDEX_CALL VxSelectAll(VxArchive* archive);
VARDEX_API uint16_t VARDEX_CALL VxSelectNone(VxArchive* archive);
VARDEX_API uint16_t VARDEX_CALL VxSelectIndices(VxArchive* archive, const uint32_t* indices, uint32_t count);
VARDEX_API uint16_t VARDEX_CALL VxSelectNames(VxArchive* archive, const char* const* names, uint32_t count);

/* Extracts the selected entries below `directory` (which must exist), as
 * ExtractFileMaskListZip does: never outside it, never through a link.
 * Entries are made under their whole names, however long, as far as the
 * file system allows (it refuses a level longer than it can hold:
 * VX_CANNOT_CREATE_OUTPUT, its error in systemError).
 * VX_NOTHING_SELECTED when nothing is selected. */
VARDEX_API uint16_t VARDEX_CALL VxExtractTo(VxArchive* archive, const char* directory);
/* Decodes and checks the selected entries, writing nothing. */
VARDEX_API uint16_t VARDEX_CALL VxTest(VxArchive* archive);
/* Decodes entry `index` into `buffer` (capacity bytes; VX_SHORT_WRITE when it
 * does not fit) and checks it; *written is the entry's size. */
VARDEX_API uint16_t VARDEX_CALL VxExtractToMemory(VxArchive* archive, uint32_t index, void* buffer, uint64_t capacity,
                                                  uint64_t* written);
/* Decodes entry `index` and hands its bytes to `write` in order, then checks
 * its CRC-32 (the bytes of a damaged entry have been handed on by then: the
 * status says so). */
VARDEX_API uint16_t VARDEX_CALL VxExtractToCallback(VxArchive* archive, uint32_t index, VxWriteProc write,
                                                    void* context);

/* Adds files (names of files or directories on disk, below the input path
 * when one is set; no wildcards: the host expands them, and a path holding
 * '*' or '?' is taken only as the name of a file that is there, where the
 * system allows such names), each entry named by
 * its path as given (drive and leading separators dropped; only the file
 * name with arStripPaths),
 * replacing entries of the same name as the replace callback allows.  The archive is rewritten as a
 * whole and replaced at once; on failure (or a cancel) it is left as it
 * was, and the handle goes on working on it.  The same holds for every
 * change (VxAddMemory, VxDelete). */
VARDEX_API uint16_t VARDEX_CALL VxAddFiles(VxArchive* archive, const char* const* paths, uint32_t count);
/* The archive comment the next VxAddFiles or VxAddMemory writes in
 * place of the one the archive has (`length` bytes as they are, at most
 * 65,535; 0 removes it).  VxAddFiles with no paths (count 0) then writes
 * the comment alone. */
VARDEX_API uint16_t VARDEX_CALL VxSetComment(VxArchive* archive, const char* text, uint32_t length);
/* Adds `size` bytes from memory as the entry `name` (UTF-8, '/' between
 * levels, at most 255 bytes, no wildcard in its last part), dated now,
 * replacing an entry of that name as the replace callback allows.  The bytes
 * pass through a file of their own in a new private directory below the
 * temporary directory, removed again before the call returns; the file-name
 * callback is shown that file as the source. */
VARDEX_API uint16_t VARDEX_CALL VxAddMemory(VxArchive* archive, const char* name, const void* data, uint64_t size);
/* What VxCreateSfx reports of the volumes of a self-extractor, each given
 * `context` first; a null function is not called.  Set the size field to
 * sizeof(VxSfxCallbacks). */
typedef struct VxSfxCallbacks {
    uint32_t size;
    void* context;
    /* Volume `volume` is about to be written at `path`, a 256-byte buffer
     * the host may change; 0 cancels (VX_CANCELLED).  Volumes count from 1,
     * the file the call names, which is not announced: the first call is
     * for volume 2. */
    int32_t(VARDEX_CALL* nextVolume)(void* context, int32_t volume, char* path);
    /* Progress of the cut into volumes in percent; 0 cancels. */
    int32_t(VARDEX_CALL* progress)(void* context, int32_t percent);
} VxSfxCallbacks;

/* Builds the self-extractor `output` as CreateZipSfx2 does: the extractor
 * program from the stub library KORVAL32.KVL (beside this library), then an
 * archive of the files `paths` (as VxAddFiles takes them, with the handle's
 * input path, options, level, method, password, threads and callbacks),
 * in the form and volumes `request` asks for (its texts as CreateZipSfx2
 * reads them).  `output` must not exist; the self-extractor (or the set of
 * volumes) appears whole or not at all.  The handle's own archive is
 * neither read nor changed.  `callbacks` may be null. */
VARDEX_API uint16_t VARDEX_CALL VxCreateSfx(VxArchive* archive, const char* output, const char* const* paths,
                                            uint32_t count, const SfxDesc* request, const VxSfxCallbacks* callbacks);
/* Deletes the selected entries; deleting every entry removes the archive
 * file, as DeleteFileMaskListZip does. */
VARDEX_API uint16_t VARDEX_CALL VxDelete(VxArchive* archive);

/* The detail of the last failed call on the handle.  With a null handle:
 * of the last VxOpen on the calling thread (status VX_OK when it succeeded)
 * or the last VxCreate that failed there. */
VARDEX_API uint16_t VARDEX_CALL VxGetLastError(VxArchive* archive, VxError* error);

/* --- For hosts that bind at run time -----------------------------------------
 * A host that declares these records apart from this header (Python's ctypes,
 * another language's foreign-function interface) checks its declarations
 * against the library it loaded, and reads what the records leave out. */

/* The layout of the public records as this library was built: "VxEntryInfo"
 * (and "VxError", "VxCallbacks", "VxSfxCallbacks") gives sizeof the record, "VxEntryInfo.name"
 * the offset of that field; 0xFFFFFFFF for a name the library does not know. */
VARDEX_API uint32_t VARDEX_CALL VxRecordLayout(const char* name);
/* Entries first to first + count - 1 into the array `infos` in one call (a
 * listing of thousands of entries crosses into the library once): set
 * infos[0].size to sizeof(VxEntryInfo), the size of every record of the
 * array.  Fills the records as VxGetEntryInfo does. */
VARDEX_API uint16_t VARDEX_CALL VxGetEntryInfos(VxArchive* archive, uint32_t first, uint32_t count,
                                                VxEntryInfo* infos);
/* The comment of entry `index` as stored (`*length` bytes, not
 * zero-terminated; code page or UTF-8 as the entry's flag bit 11 says);
 * valid until the entries change or the handle closes. */
VARDEX_API uint16_t VARDEX_CALL VxGetEntryComment(VxArchive* archive, uint32_t index, const char** comment,
                                                  uint32_t* length);

#ifdef __cplusplus
}
#endif

#endif /* VXARCHIVE_H */
