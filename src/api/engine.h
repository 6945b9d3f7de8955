// The engine state: one instance per open archive of the handle API, and one
// default instance for the classic exports.
//
// Everything an engine keeps between and during calls lives in this one
// struct: status, options, paths, password, descriptor, the host's
// callbacks, the open archive, the rewrite in progress and the cipher.
// Every function that reads or writes it takes the instance as its first
// parameter (`EngineState& e`), as zlib's functions take their z_stream: the
// edge hands in the default instance (RunOperation) or a handle's own, and
// no other file keeps hidden globals of engine state (codecs keep only their
// own working memory, and an extraction pass its own streams).
#pragma once

#include <cstdint>

#include "api/result.h"
#include "codecs/cipher.h"
#include "common/text.h"
#include "format/methods.h"
#include "format/records.h"
#include "platform/platform.h"
#include "vardex32.h"

namespace vardex {

// Fixed text fields: 255 bytes of text, room for an appended separator and
// the terminator.
constexpr size_t kPathField = 260;

constexpr uint16_t kOptionProtectMask = arKeepExtraFields;
constexpr uint32_t kDescriptorDefaults[VX_ARCERDESC_WORDS] = {1023, 20, 1, 32, 32, 1, 20, 32, 0, 1};

template <typename Proc>
struct Callback {
    uint32_t hostWord = 0;
    Proc proc = nullptr;
    explicit operator bool() const { return proc != nullptr; }
};

struct ArchiveState {
    int handle = -1;  // -1: no archive held
    char path[kPathField] = {};
    bool newArchive = false;       // set by CreateZipFile
    bool updateCommitted = false;  // an update has committed since CreateZipFile
    EndRecord end;
    uint8_t* comment = nullptr;    // end.commentLength bytes, heap
    int64_t cachedEndPos = -1;     // position just behind the end signature
    int64_t firstEntryOffset = 0;  // bytes in front of the first local header
    // Where the central directory starts in the file, and how far the
    // archive's own offsets fall short of file positions (bytes put in front
    // of an archive without adjusting its offsets); set by ReadEndRecord.
    int64_t directoryOffset = 0;
    int64_t shift = 0;
    // The held descriptor joins the volumes of a split set whose records say
    // on which volume each offset counts (zip -s): the volume's start in the
    // set is added.  A set cut at byte counts (name.zip.001) is one file.
    bool spanned = false;
};

class Rewrite;

// The rewrite in progress, reached by the writers under it.
struct RewriteState {
    Rewrite* active = nullptr;  // archive/rewrite.h
    uint64_t writtenCount = 0;  // bytes written since the current entry's data began
};

// The host as the engine sees it: every callback an operation makes, each
// with the host's context pointer; a null function is not registered.  The
// classic registrations (a host word and a stdcall function each) are one
// implementation (ClassicHost below); a handle installs its own.
struct HostInterface {
    void* context = nullptr;
    int32_t (*fileName)(void* context, const char* from, const char* to) = nullptr;
    int32_t (*skipFile)(void* context, const char* path) = nullptr;
    int32_t (*password)(void* context, char* password, const char* name) = nullptr;
    int32_t (*progress)(void* context, int32_t percent) = nullptr;
    int32_t (*replace)(void* context, VARDEX_FIND_DATA* existing, VARDEX_FIND_DATA* replacement) = nullptr;
};

struct EngineState {
    Result result;  // the status, and what a failure knows beyond it
    uint16_t options = arDefaultOptions;

    char outputPath[kPathField] = {};
    char inputPath[kPathField] = {};
    char relativePath[kPathField] = {};

    char password[kTextField] = {};  // the buffer SetCryptKeyProc may fill
    uint32_t passwordSet = 0;

    int32_t packLevel = 0;
    uint32_t threads = 1;  // threads an update compresses on (VxSetThreadCount)
    // Threads an extraction or test decodes entries on, the caller's
    // included (VxSetExtractThreads; a handle's VxSetThreads).
    uint32_t extractThreads = 1;
    bool storeOnly = false;  // an update stores every file (VxSetStoreOnly)
    // The method an update writes files with (VxSetMethod): Deflate, Store,
    // or with the modern formats bzip2, LZMA, XZ or Zstandard.
    uint16_t writeMethod = kMethodDeflated;
    // Reads and writes what ZIP became after the classic contract: Zip64,
    // the newer methods, AES, split sets, links and UTC times.  Off for the
    // classic instance unless its host opts in (VxSetModernFormats); on for
    // every handle.  Kept across InitZipFile.
    bool modernFormats = false;
    // An update stores a named link as a link (VxSetStoreLinks; with
    // modernFormats only).  Kept across InitZipFile.
    bool storeLinks = false;
    // How an update encrypts the files it adds with a password: 0 the
    // traditional cipher, 1-3 WinZip AES with 128, 192 or 256-bit keys
    // (VxSetEncryptionMethod, VxSetEncryption).  Kept across InitZipFile.
    uint8_t aesStrength = 0;
    // The archive comment the next update writes in place of the one it
    // finds (VxSetArchiveComment): heap, newComment.length bytes.
    struct {
        bool set = false;
        uint8_t* text = nullptr;
        uint16_t length = 0;
    } newComment;
    uint32_t descriptor[VX_ARCERDESC_WORDS] = {kDescriptorDefaults[0], kDescriptorDefaults[1], kDescriptorDefaults[2],
                                               kDescriptorDefaults[3], kDescriptorDefaults[4], kDescriptorDefaults[5],
                                               kDescriptorDefaults[6], kDescriptorDefaults[7], kDescriptorDefaults[8],
                                               kDescriptorDefaults[9]};
    static_assert(VX_ARCERDESC_WORDS == 10, "every descriptor word starts at its default");

    // The classic registrations; `host` calls them through ClassicHost.
    Callback<SetFileNameProc> fileNameProc;
    Callback<SkipFileProc> skipFileProc;
    Callback<SetCryptKeyProc> cryptKeyProc;
    Callback<SetProgressProc> progressProc;
    Callback<OkToReplaceProc> okToReplaceProc;
    // The stub library's own callbacks, classic only.
    Callback<GetNextDiskProc> nextDiskProc;
    Callback<SetSfxProgressProc> sfxProgressProc;

    HostInterface host;  // the callbacks every operation makes

    ArchiveState archive;
    RewriteState rewrite;
    CipherState cipher;  // the keys an update encrypts the entry being written with

    EngineState();
    EngineState(const EngineState&) = delete;
    EngineState& operator=(const EngineState&) = delete;
};

// The classic exports' instance; only the edge reaches it.
EngineState& DefaultEngine();

// Held by every classic export for its whole length: calls from several
// threads run one after another on the default instance, and the thread that
// holds it may enter again (a callback calling back into the library).
// Handles have a lock of their own and never take this one.
class EngineLock {
public:
    EngineLock();
    ~EngineLock();
    EngineLock(const EngineLock&) = delete;
    EngineLock& operator=(const EngineLock&) = delete;
};

// Points e.host at the classic registrations: each call hands the
// registration's host word to its function; an unregistered one is null.
// Called whenever a registration changes.
void UseClassicHost(EngineState& e);

// One export's operation, under the engine lock.  Memory that runs out where
// the standard library allocates (a vector grown, a string built, a thread
// started) ends the operation with status 8: no exception leaves an export,
// and what the operation holds is released as it unwinds.
template <class Operation>
void RunOperation(Operation&& operation) noexcept {
    const EngineLock lock;
    EngineState& e = DefaultEngine();
    StartCall(e.result);
#ifdef __cpp_exceptions
    try {
        operation(e);
    } catch (...) {
        e.result.code = VX_OUT_OF_MEMORY;
    }
#else
    // Built without exceptions (the self-extractor's head): nothing throws,
    // a failed allocation ends the program.
    operation(e);
#endif
}

inline uint16_t Status(const EngineState& e) { return e.result.code; }
// Sets the status of a failed system call with the system's own code for it,
// read at once, before anything else can overwrite it.
inline uint16_t SetStatusFromSystem(EngineState& e, uint16_t code) {
    e.result.systemError = platform::LastSystemError();
    e.result.code = code;
    return code;
}

// The host's cancel flag (VxSetCancelFlag): one for the whole process, as a
// signal is the process's, so that a handler may set it while any operation
// of any instance runs.  Long copies look at it between blocks.
void SetCancelFlag(const volatile int32_t* flag);
bool CancelRequested();
// Sets the status and hands the code back, so a failure sets and returns in one step.
inline uint16_t SetStatus(EngineState& e, uint16_t code) {
    e.result.code = code;
    return code;
}
// Keeps the facts of a refusal of an entry's method or version (put in
// words only when read: RefusalWords).
inline void Refuse(EngineState& e, RefusalKind kind, uint16_t method, uint8_t version) {
    e.result.refused = {kind, method, version};
}
// Keeps `words` (cut to kRefusalField) as the instance's last refusal, for a
// refusal that is not one of the kinds RefusalWords puts in words.
void RefuseInWords(EngineState& e, const char* words);
// An open failed at a volume of a split set (its name without directory):
// the volume is where the operation was, and the words say what was wrong
// with it ("missing volume a.z02", also through VxLastRefusal).  Sets and
// returns `code`, with the system's code for VX_FILE_ERROR.
uint16_t FailAtVolume(EngineState& e, const char* problem, const char* volume, uint16_t code);
// Tells the host (SetFileNameProc, a handle's fileName) the entry or file
// the operation is now at, after noting it as where a failure happens
// (`from`, its leading backslash dropped).
void AnnounceName(EngineState& e, const char* from, const char* to);
// Held around a host callback: what a call made from the callback leaves in
// the status (a refused nested change, a nested check) is the host's to read
// there, not the status of the operation that made the callback.
class KeptStatus {
public:
    explicit KeptStatus(EngineState& e) : e_(e), saved_(e.result.code) {}
    ~KeptStatus() { e_.result.code = saved_; }
    KeptStatus(const KeptStatus&) = delete;
    KeptStatus& operator=(const KeptStatus&) = delete;

private:
    EngineState& e_;
    uint16_t saved_;
};

// Calls a host callback with its host word, the status kept around the call.
template <typename Proc, typename... Args>
auto CallHost(EngineState& e, const Callback<Proc>& callback, Args... args) {
    const KeptStatus kept(e);
    return callback.proc(callback.hostWord, args...);
}

// Calls one of the host interface's callbacks with its context, the status
// kept around the call.
template <typename Fn, typename... Args>
auto CallHost(EngineState& e, Fn fn, void* context, Args... args) -> decltype(fn(context, args...)) {
    const KeptStatus kept(e);
    return fn(context, args...);
}

inline bool OptionsOn(const EngineState& e, uint16_t mask) { return (e.options & mask) == mask; }

// Resets the fields InitZipFile resets: status, password flag, pack level,
// descriptor, base path and all callback registrations.
void ResetForInit(EngineState& e);
// Restores the ten descriptor defaults.
void ResetDescriptor(EngineState& e);

// Makes `method` the one later updates write files with: Store (0), Deflate
// (8), or one this build encodes (bzip2, LZMA, XZ, Zstandard).  Status 0, or
// VX_UNSUPPORTED_ENTRY with the refusal in e.result.
// Keeps `length` bytes as the comment the next update writes (length at
// most 65,535, text not null unless length is 0): VX_OK, or
// VX_OUT_OF_MEMORY with the earlier one kept.
uint16_t SetNewComment(EngineState& e, const char* text, uint32_t length);
uint16_t ChooseWriteMethod(EngineState& e, uint16_t method);
}  // namespace vardex
