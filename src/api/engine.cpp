/*
 * Holds the classic exports' single engine instance, the process-wide lock around it and the
 * process-wide cancel flag, and carries out the engine-wide operations on any instance. The
 * classic host callbacks reach the engine through `host`, whose context is the instance itself.
 * The trampolines below take that context back to the instance and hand each registration's host
 * word to its stdcall function. The reset, comment, method and refusal helpers change only the
 * instance they are given.
 */
#include "api/engine.h"

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "api/paths.h"
#include "codecs/library_encoders.h"

namespace vardex {

namespace {
// Built during static initialisation. Its constructor runs UseClassicHost, so before any
// registration every host function is null and the context points at g_engine.
EngineState g_engine;
// Recursive, so that a host callback made under EngineLock may call a classic export again on the
// same thread.
std::recursive_mutex g_engineMutex;
// One flag for every instance, handles included. Null means no cancel flag is registered.
std::atomic<const volatile int32_t*> g_cancelFlag{nullptr};

// The classic registrations behind the host interface.
EngineState& Owner(void* context) { return *static_cast<EngineState*>(context); }
// UseClassicHost installs each of these trampolines only while its registration has a function, so
// `proc` is set whenever `host` calls one.
int32_t ClassicFileName(void* c, const char* from, const char* to) {
    const Callback<SetFileNameProc>& cb = Owner(c).fileNameProc;
    return cb.proc(cb.hostWord, from, to);
}
int32_t ClassicSkipFile(void* c, const char* path) {
    const Callback<SkipFileProc>& cb = Owner(c).skipFileProc;
    return cb.proc(cb.hostWord, path);
}
int32_t ClassicPassword(void* c, char* password, const char* name) {
    const Callback<SetCryptKeyProc>& cb = Owner(c).cryptKeyProc;
    return cb.proc(cb.hostWord, password, name);
}
int32_t ClassicProgress(void* c, int32_t percent) {
    const Callback<SetProgressProc>& cb = Owner(c).progressProc;
    return cb.proc(cb.hostWord, percent);
}
int32_t ClassicReplace(void* c, VARDEX_FIND_DATA* existing, VARDEX_FIND_DATA* replacement) {
    const Callback<OkToReplaceProc>& cb = Owner(c).okToReplaceProc;
    return cb.proc(cb.hostWord, existing, replacement);
}

}  // namespace

// Only the pointer is stored; the host keeps the int32_t alive and writes it, and the library only
// reads it.
void SetCancelFlag(const volatile int32_t* flag) { g_cancelFlag.store(flag); }

bool CancelRequested() {
    // Relaxed ordering is enough here: the pointed-to value is read through volatile on every
    // call, and a late view only delays the cancel until the next block.
    const volatile int32_t* flag = g_cancelFlag.load(std::memory_order_relaxed);
    return flag && *flag != 0;
}

#ifdef _WIN32
// The records hosts share with the library keep their 32-bit layout.
#ifndef _WIN64
static_assert(sizeof(ZipFileEntry) == 311 && offsetof(ZipFileEntry, name) == 46, "ZipFileEntry layout");
static_assert(sizeof(ZipFileList) == 10, "ZipFileList layout");
static_assert(sizeof(FileMask) == 520 && sizeof(FileMaskList) == 8, "FileMask layout");
#endif
// These fixed sizes and offsets are the byte layout hosts declare on their side; a changed field
// would move every later one.
static_assert(sizeof(SfxDesc) == 2076 && offsetof(SfxDesc, text1) == 788 && offsetof(SfxDesc, text2) == 1044,
              "SfxDesc layout");
static_assert(sizeof(WIN32_FIND_DATAA) == 320 && offsetof(WIN32_FIND_DATAA, cFileName) == 44,
              "WIN32_FIND_DATAA layout");
#endif

}  // namespace vardex

namespace vardex {

EngineState::EngineState() { UseClassicHost(*this); }

EngineState& DefaultEngine() { return g_engine; }

EngineLock::EngineLock() { g_engineMutex.lock(); }
EngineLock::~EngineLock() { g_engineMutex.unlock(); }

void UseClassicHost(EngineState& e) {
    e.host.context = &e;
    e.host.fileName = e.fileNameProc ? &ClassicFileName : nullptr;
    e.host.skipFile = e.skipFileProc ? &ClassicSkipFile : nullptr;
    e.host.password = e.cryptKeyProc ? &ClassicPassword : nullptr;
    e.host.progress = e.progressProc ? &ClassicProgress : nullptr;
    e.host.replace = e.okToReplaceProc ? &ClassicReplace : nullptr;
}

void ResetDescriptor(EngineState& e) { memcpy(e.descriptor, kDescriptorDefaults, sizeof kDescriptorDefaults); }

// Options, the input and output paths, the thread counts, the modern-format, link and encryption
// settings and the write method's storeOnly partner are not touched except as listed below. Ending
// with UseClassicHost nulls every host function, because the registrations were just cleared.
void ResetForInit(EngineState& e) {
    e.result.code = 0;
    e.passwordSet = 0;
    e.packLevel = 0;
    ResetDescriptor(e);
    memset(e.relativePath, 0, sizeof e.relativePath);
    e.fileNameProc = {};
    e.skipFileProc = {};
    e.cryptKeyProc = {};
    e.progressProc = {};
    e.okToReplaceProc = {};
    e.nextDiskProc = {};
    e.sfxProgressProc = {};
    free(e.newComment.text);
    e.newComment = {};
    e.storeOnly = false;
    e.writeMethod = kMethodDeflated;
    UseClassicHost(e);
}

uint16_t SetNewComment(EngineState& e, const char* text, uint32_t length) {
    assert(length <= 0xFFFF && (text || length == 0));
    void* copy = nullptr;
    // A length of 0 leaves `copy` null with `set` true, so the next update writes no comment at
    // all.
    if (length != 0) {
        if (!Allocate(&copy, static_cast<uint16_t>(length))) return VX_OUT_OF_MEMORY;
        memcpy(copy, text, length);
    }
    // The old text is freed only after the copy succeeded, so an allocation failure keeps the
    // earlier comment.
    free(e.newComment.text);
    e.newComment.set = true;
    e.newComment.text = static_cast<uint8_t*>(copy);
    e.newComment.length = static_cast<uint16_t>(length);
    return VX_OK;
}

uint16_t ChooseWriteMethod(EngineState& e, uint16_t method) {
    if (method == kMethodStored || method == kMethodDeflated || MethodEncoded(method)) {
        e.writeMethod = method;
        return VX_OK;
    }
    // writeMethod stays as it was, and the method number is kept so the refusal can later be put
    // in words.
    Refuse(e, RefusalKind::MethodNotWritten, method, 0);
    return VX_UNSUPPORTED_ENTRY;
}

void RefuseInWords(EngineState& e, const char* words) {
    Result& r = e.result;
    r.words.assign(words, strnlen(words, kRefusalField - 1));
    r.refused = {RefusalKind::Words, 0, 0};
    // `worded` is set together with `refused`, marking that these words, and not a kind-based
    // text, describe the refusal.
    r.worded = r.refused;
}

uint16_t FailAtVolume(EngineState& e, const char* problem, const char* volume, uint16_t code) {
    // The system's code first, before anything else can overwrite it.
    if (code == VX_FILE_ERROR)
        SetStatusFromSystem(e, code);
    else
        SetStatus(e, code);
    // The words are cut to kRefusalField bytes, so a long volume name loses its tail there.
    char words[kRefusalField];
    CopyText(words, sizeof words, problem);
    AppendText(words, sizeof words, " ");
    AppendText(words, sizeof words, volume);
    RefuseInWords(e, words);
    e.result.name = volume;
    e.result.volumeProblem = problem;
    return code;
}

void AnnounceName(EngineState& e, const char* from, const char* to) {
#ifdef __cpp_exceptions
    try {
#endif
        // For example, "\dir/a.txt" is noted as "dir/a.txt", while `to` goes to the host
        // unchanged.
        e.result.name = from[0] == '\\' ? from + 1 : from;
#ifdef __cpp_exceptions
    } catch (const std::bad_alloc&) {
        // Clearing it rather than keeping the previous name stops a later failure from naming an
        // entry the operation has already left.
        e.result.name.clear();  // kept as far as memory allows
    }
#endif
    if (e.host.fileName) CallHost(e, e.host.fileName, e.host.context, from, to);
}

}  // namespace vardex
