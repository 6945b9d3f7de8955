/*
 * vardex32x.h - Vardex extensions beside the classic contract of vardex32.h.
 *
 * Everything here carries the Vx prefix, so the classic exports keep exactly
 * their names and meaning.  A host that needs only the classic contract
 * never includes this header.
 */
#ifndef VARDEX32X_H
#define VARDEX32X_H

#include "vardex32.h"

/* An update names more files than an archive can hold (its entry counts are
 * 16-bit: at most 65,535 entries with those already in it).  Nothing has
 * been read or written. */
#define VxTooManyEntries 19907u

/* A change (update, delete, self-extractor) or an InitZipFile, CreateZipFile
 * or DoneZipFile called from a callback of a change in progress: the running
 * change holds the archive (and its lock), so the call is refused at once
 * and does nothing; the running change goes on as if it had not been made.
 * (Extracting, testing and listing from a callback are allowed: an
 * extraction pass reads through a descriptor of its own, whatever archive a
 * callback opens meanwhile.) */
#define VxBusy 19908u

/* A link entry (an entry made on Unix whose mode says symbolic link; its
 * data is the target) was not made: its target is absolute, climbs out of
 * the output directory with "..", climbs back after naming a level, or is
 * no usable path (empty, over 4,095 bytes, a zero byte).  Nothing was
 * written for it.  Only with VxSetModernFormats(1). */
#define VxLinkRefused 19930u

/* A link entry was not made: this system makes no symbolic links for the
 * library (Windows).  Nothing was written for it. */
#define VxLinksNotMade 19931u

/* A change (update, delete, self-extractor) asked of a split archive (the
 * volumes name.z01 ... name.zip, or name.zip.001 ...), which is read as one
 * archive but never rewritten: its volumes stay exactly as they are (extract
 * the set and make a new archive of it).  Only with VxSetModernFormats(1),
 * which opens such sets. */
#define VxSplitReadOnly 19940u
/* Ways of encrypting new entries (VxSetEncryptionMethod, VxSetEncryption). */
#define VX_ENCRYPTION_ZIPCRYPTO 0
#define VX_ENCRYPTION_AES128 1
#define VX_ENCRYPTION_AES192 2
#define VX_ENCRYPTION_AES256 3

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version as "MAJOR.MINOR.PATCH", a static text. */
VARDEX_API const char* VARDEX_CALL VxVersion(void);

/* A status code in words ("CRC-32 mismatch: ..."), a static text; "unknown
 * status" for a code the library never sets. */
VARDEX_API const char* VARDEX_CALL VxStatusText(uint16_t status);

/* The name of a ZIP compression method by its number ("Deflated",
 * "Deflate64", "bzip2", "PKWARE DCL Implode"), a static text; null for a
 * number the format does not name. */
VARDEX_API const char* VARDEX_CALL VxMethodName(uint16_t method);

/* What the last refusal of an entry with status 19960 said beyond the
 * status, e.g. "method 10 (PKWARE DCL Implode) is not supported"; "" when
 * nothing.  Valid until the next operation. */
VARDEX_API const char* VARDEX_CALL VxLastRefusal(void);

/* Tests the entries of the open archive that the masks select, as
 * ExtractFileMaskListZip would extract them (decoding, password dialogue and
 * CRC-32 check), but writes nothing: no file, no directory, no time.  The
 * host learns each entry through SetFileNameProc (the second name is empty)
 * and the status code, as with extraction; the first entry that fails ends
 * the call. */
VARDEX_API void VARDEX_CALL VxTestFileMaskListZip(FileMaskList* masks);

/* Sets how many threads CompressFileMaskListZip and the self-extractor
 * calls compress files on, the caller's included: 1 (the default) does all
 * the work on the caller's thread.  With more, files of up to 4 MiB are
 * compressed ahead on worker threads while the archive is written in order
 * on the caller's thread; the archive is byte for byte the same, and every
 * callback is still made on the caller's thread, in the same order and with
 * the same values.  Entries with a password are always compressed on the
 * caller's thread.  0 is taken as 1, more than 64 as 64.  Kept across
 * InitZipFile; returns the number now in effect. */
VARDEX_API uint32_t VARDEX_CALL VxSetThreadCount(uint32_t threads);

/* Sets how many threads ExtractFileMaskListZip and VxTestFileMaskListZip
 * decode entries on, the caller's included: 1 (the default) does all the
 * work on the caller's thread.  With more, entries are decoded ahead on
 * worker threads into temporary files beside their targets, while the
 * caller's thread goes through them in archive order: every callback is
 * still made there, in the same order, with the same values and the same
 * effect of its answers, and the files and the status are those of one
 * thread.  An entry one thread would have asked a password for (none set,
 * or a wrong one) is decoded again in order.  A callback that changes
 * options or paths during the call ends the decoding ahead for the rest of
 * it.  0 is taken as 1, more than 64 as 64.  Kept across InitZipFile;
 * returns the number now in effect. */
VARDEX_API uint32_t VARDEX_CALL VxSetExtractThreads(uint32_t threads);

/* With on not 0, CompressFileMaskListZip (and the self-extractor calls)
 * store every file they add as it is (method 0) instead of trying Deflate,
 * as zip -0 does.  Cleared by InitZipFile, like the descriptor's level;
 * returns the previous setting. */
VARDEX_API int32_t VARDEX_CALL VxSetStoreOnly(int32_t on);

/* The method CompressFileMaskListZip writes files with: 8 Deflate (the
 * default), 0 Store, and where the libraries are built 12 bzip2, 14 LZMA,
 * 95 XZ or 93 Zstandard, which are written only while VxSetModernFormats is
 * on (Deflate otherwise).  A file the method does not make smaller is
 * stored, as with Deflate.  Cleared by InitZipFile.  Status 0, or 19960 for a
 * method not written here. */
VARDEX_API uint16_t VARDEX_CALL VxSetCompressionMethod(uint16_t method);

/* Gives the archive comment the next CompressFileMaskListZip writes in
 * place of the one the archive has: length bytes of text (0 removes the
 * comment; at most 65,535).  The text is copied.  Cleared by InitZipFile;
 * returns 0, or the status code: 8 when memory runs out, 5 when length is
 * over 65,535 or text is null with a length. */
VARDEX_API uint16_t VARDEX_CALL VxSetArchiveComment(const char* text, uint32_t length);

/* With on not 0, the classic exports read and write what ZIP became after
 * them: Zip64 archives and entries, the methods Deflate64, bzip2, LZMA, XZ,
 * Zstandard and PPMd, WinZip AES, split sets, symbolic links and UTC times.
 * Off by default, so that a classic host meets exactly the designed
 * behaviour (status 19960 for such an entry, the designed limits on what
 * is written); the handle API and the command line always have it on.
 * Kept across InitZipFile; returns the previous setting.  With it on, the
 * ZipFileEntry fields that do not fit hold 0xFFFFFFFF (as the directory
 * does), ZipFileList.count stops at 65,535 for a longer list (walk it),
 * and an archive behind bytes that its offsets do not count is read. */
VARDEX_API int32_t VARDEX_CALL VxSetModernFormats(int32_t on);

/* With on not 0 (and VxSetModernFormats(1)), CompressFileMaskListZip
 * stores a file named that is a symbolic link as a link, as zip -y does:
 * the Unix mode says link and the data is the link's target.  Off, links
 * are followed and their files stored (the default).  On systems that keep
 * no links for the library (Windows) links are always followed.  Kept
 * across InitZipFile; returns the previous setting. */
VARDEX_API int32_t VARDEX_CALL VxSetStoreLinks(int32_t on);
/* How CompressFileMaskListZip encrypts the files it adds while a password is
 * set (SetCryptKey): VX_ENCRYPTION_ZIPCRYPTO, the traditional ZIP cipher
 * and the default, or WinZip AES (AE-2) with 128, 192 or 256-bit keys,
 * which needs VxSetModernFormats(1) first.  Kept across InitZipFile.
 * Returns 0; 19960 (VX_UNSUPPORTED_ENTRY) for AES while modern formats are
 * off, 5 (VX_FILE_ERROR) for a value not listed here; either way nothing
 * changes. */
VARDEX_API uint16_t VARDEX_CALL VxSetEncryptionMethod(uint32_t encryption);
/* Gives the library a flag to look at while it works: once *flag is not 0,
 * a change stops within the block it is copying (an update, a delete, a
 * self-extractor; also a delete, which makes no progress reports) with
 * VX_CANCELLED and leaves the archive as it was, as a cancel through a
 * progress callback does.  One flag for the whole process, every handle
 * included, read without a lock: a signal handler (Ctrl-C) may set it.
 * Null (the default) gives it up; the flag must outlive its use. */
VARDEX_API void VARDEX_CALL VxSetCancelFlag(const volatile int32_t* flag);

/* The system's own code (errno; GetLastError on Windows) for the failure
 * the last operation of the classic exports ended with, where the system
 * gave one (ENOSPC when no inode or block is left for a new file, EDQUOT,
 * EMFILE, EACCES...); 0 when it gave none.  A handle's VxError carries the
 * same. */
VARDEX_API int32_t VARDEX_CALL VxLastSystemError(void);

#ifdef __cplusplus
}
#endif

#endif /* VARDEX32X_H */
