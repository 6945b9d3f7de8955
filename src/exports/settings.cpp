// Status, options, paths, password, level, descriptor and callback
// registration: the settings exports.  None fails; none touches the status
// code except SetArchiveStatus.
#include <cstring>

#include "api/engine.h"
#include "api/paths.h"

using namespace vardex;

namespace {

// Every callback registration: the host word and the function are kept together.
template <typename Proc>
void Register(Callback<Proc> EngineState::*slot, uint32_t hostWord, Proc proc) {
    // One lock covers the store of the pair and the UseClassicHost call, so no other export sees a
    // host word without its function. Every registration also puts the default engine on the
    // classic host interface.
    const EngineLock lock;
    DefaultEngine().*slot = {hostWord, proc};
    UseClassicHost(DefaultEngine());
}

}  // namespace

extern "C" {

// The status is read under the engine lock, so it is never seen halfway through a change.
VARDEX_API uint16_t VARDEX_CALL GetArchiveStatus(void) {
    const EngineLock lock;
    return DefaultEngine().result.code;
}

VARDEX_API void VARDEX_CALL SetArchiveStatus(uint16_t code) {
    const EngineLock lock;
    DefaultEngine().result.code = code;
}

// Any bit can be set here, the protected ones included.
VARDEX_API void VARDEX_CALL arOptionsOn(uint16_t mask) {
    const EngineLock lock;
    DefaultEngine().options |= mask;
}

VARDEX_API void VARDEX_CALL arOptionsOff(uint16_t mask) {
    const EngineLock lock;
    // Bits in kOptionProtectMask are taken out of the mask before clearing, so this call never
    // clears them. For example, a mask of a protected bit plus X clears only X.
    DefaultEngine().options &= static_cast<uint16_t>(~(mask & ~kOptionProtectMask));
}

// Returns 1 only when every bit of `mask` is on, so a mask of 0 gives 1.
VARDEX_API uint8_t VARDEX_CALL arOptionsAreOn(uint16_t mask) {
    const EngineLock lock;
    return (DefaultEngine().options & mask) == mask ? 1 : 0;
}

VARDEX_API void VARDEX_CALL SetOutputPath(const char* path) {
    const EngineLock lock;
    // A null path is passed on as an empty string.
    AddSeparator(path ? path : "", DefaultEngine().outputPath);
}

VARDEX_API void VARDEX_CALL SetInputPath(const char* path) {
    const EngineLock lock;
    char* out = DefaultEngine().inputPath;
    // CopyText returns the copied length, which is where the backslash is added. For example,
    // "C:\dir" (6) becomes "C:\dir\", while "C:\" (3) stays as it is.
    size_t len = CopyText(out, kPathField, path);
    // A drive root ("C:\") is kept as it is; anything longer gets one
    // backslash, whatever it ends in.
    if (len > 3) out[len] = '\\', out[len + 1] = '\0';
}

VARDEX_API void VARDEX_CALL SetRelativePath(const char* path) {
    const EngineLock lock;
    CopyText(DefaultEngine().relativePath, kPathField, path);
}

VARDEX_API void VARDEX_CALL SetCryptKey(const char* key) {
    const EngineLock lock;
    EngineState& e = DefaultEngine();
    // A null or empty key only clears passwordSet; the previous password bytes stay in the field.
    if (!key || !*key) {
        e.passwordSet = 0;
        return;
    }
    e.passwordSet = 1;
    CopyText(e.password, sizeof e.password, key);
}

// The level is stored without any range check and returned as stored.
VARDEX_API int32_t VARDEX_CALL SetPackLevel(int32_t level) {
    const EngineLock lock;
    return DefaultEngine().packLevel = level;
}

// A null pointer is ignored.
VARDEX_API void VARDEX_CALL GetVersionDesc(uint32_t* version) {
    const EngineLock lock;
    if (version) *version = VX_INTERFACE_VERSION;
}

// The whole of kDescriptorDefaults is copied, so `desc` must hold that many bytes.
VARDEX_API void VARDEX_CALL GetArcerDesc(uint32_t* desc) {
    const EngineLock lock;
    if (desc) memcpy(desc, kDescriptorDefaults, sizeof kDescriptorDefaults);
}

VARDEX_API uint32_t VARDEX_CALL GetArcerVerDesc(int32_t version, uint32_t* desc) {
    const EngineLock lock;
    // A wrong version returns VX_BAD_DATA and leaves `desc` untouched; 0 means the defaults were
    // copied.
    if (version != VX_INTERFACE_VERSION) return VX_BAD_DATA;
    GetArcerDesc(desc);
    return 0;
}

VARDEX_API void VARDEX_CALL SetArcerStats(const uint32_t* desc) {
    const EngineLock lock;
    if (!desc) return;
    // Only words 6 through 9 are read and stored, so `desc` must hold at least ten words; the
    // engine's other descriptor words keep their values.
    for (int w = 6; w <= 9; ++w) DefaultEngine().descriptor[w] = desc[w];
}

VARDEX_API uint32_t VARDEX_CALL SetArcerVerStats(int32_t version, const uint32_t* desc) {
    const EngineLock lock;
    // A wrong version returns VX_BAD_DATA and stores nothing.
    if (version != VX_INTERFACE_VERSION) return VX_BAD_DATA;
    SetArcerStats(desc);
    return 0;
}

// Each Set…Proc export passes Register the member pointer of its own slot in the engine.
VARDEX_API void VARDEX_CALL SetSetFileNameProc(uint32_t hostWord, SetFileNameProc proc) {
    Register(&EngineState::fileNameProc, hostWord, proc);
}
VARDEX_API void VARDEX_CALL SetSkipFileProc(uint32_t hostWord, SkipFileProc proc) {
    Register(&EngineState::skipFileProc, hostWord, proc);
}
VARDEX_API void VARDEX_CALL SetSetCryptKeyProc(uint32_t hostWord, SetCryptKeyProc proc) {
    Register(&EngineState::cryptKeyProc, hostWord, proc);
}
VARDEX_API void VARDEX_CALL SetSetProgressProc(uint32_t hostWord, SetProgressProc proc) {
    Register(&EngineState::progressProc, hostWord, proc);
}
VARDEX_API void VARDEX_CALL SetOkToReplaceProc(uint32_t hostWord, OkToReplaceProc proc) {
    Register(&EngineState::okToReplaceProc, hostWord, proc);
}
VARDEX_API void VARDEX_CALL SetGetNextDiskProc(uint32_t hostWord, GetNextDiskProc proc) {
    Register(&EngineState::nextDiskProc, hostWord, proc);
}
VARDEX_API void VARDEX_CALL SetSetSfxProgressProc(uint32_t hostWord, SetSfxProgressProc proc) {
    Register(&EngineState::sfxProgressProc, hostWord, proc);
}

}  // extern "C"
