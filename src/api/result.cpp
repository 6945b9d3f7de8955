/*
 * Carries an engine's Result from one call to the next. StartCall clears what an earlier call
 * left, except the status and the refusal. KeepFailure pins a system code and a name when a call
 * goes on past a failure. Settle copies the working result into a handle's kept result and picks
 * the system code and the words. RefusalWords formats a refusal only when asked, and caches the
 * text by comparing `refused` with `worded`.
 */
#include "api/result.h"

#include <cstdio>
#include <new>

#include "format/methods.h"
#include "platform/platform.h"

namespace vardex {

const char* RefusalWords(Result& r) {
    // Refusals come in runs (every entry of one method): put in words once.
    if (r.refused == r.worded) return r.words.c_str();
    r.worded = r.refused;
    const unsigned method = r.refused.method;
    const char* name = MethodName(r.refused.method);
    if (!name) name = "unknown";
    const unsigned version = r.refused.version;
    char words[kRefusalField] = "";
    switch (r.refused.kind) {
        case RefusalKind::None: break;
        case RefusalKind::Words: return r.words.c_str();  // kept as they came
        case RefusalKind::NeedsModernFormats:
            snprintf(words, sizeof words, "method %u (%s) needs the modern formats (VxSetModernFormats)", method, name);
            break;
        case RefusalKind::MethodNotDecoded:
            snprintf(words, sizeof words, "method %u (%s) is not supported", method, name);
            break;
        case RefusalKind::VersionNotSupported:
            // The version is stored times ten: 45 reads "4.5".
            snprintf(words, sizeof words, "version %u.%u needed to extract is not supported", version / 10,
                     version % 10);
            break;
        case RefusalKind::MethodNotWritten:
            snprintf(words, sizeof words, "method %u (%s) cannot be written here", method, name);
            break;
    }
    r.words = words;
    return r.words.c_str();
}

bool SystemMayCause(uint16_t status) {
    switch (status) {
        case VX_FILE_ERROR:
        case VX_OUT_OF_MEMORY:
        case VX_SHORT_WRITE:
        case VX_CANNOT_CREATE:
        case VX_CANNOT_CREATE_OUTPUT:
        case VX_STUB_NOT_FOUND:
        case VX_STUB_FAILURE: return true;
        default: return false;
    }
}

int SystemErrorOf(const Result& r, uint16_t code) {
    if (!SystemMayCause(code)) return 0;
    // A code the engine noted wins; otherwise the system's last error is used, but only for
    // statuses SystemMayCause lets through.
    return r.systemError != 0 ? r.systemError : platform::LastSystemError();
}

void KeepFailure(Result& r, const std::string& name, int systemError) {
    r.name = name;
    r.systemError = systemError;
    r.systemErrorKept = true;
}

void StartCall(Result& r) {
    r.systemError = 0;
    r.systemErrorKept = false;
    r.name.clear();
    r.volumeProblem = nullptr;
}

void Settle(Result& kept, Result& r, uint16_t code) {
    kept.code = code;
    // A kept code skips the SystemMayCause test, so it is handed on whatever the status.
    kept.systemError = r.systemErrorKept ? r.systemError : SystemErrorOf(r, code);
    kept.systemErrorKept = false;
    kept.volumeProblem = r.volumeProblem;
    // The words are the kept result's own, whatever they said.
    kept.refused = kept.worded = Refusal{RefusalKind::Words, 0, 0};
#ifdef __cpp_exceptions
    // The string copies below may throw std::bad_alloc.
    try {
#endif
        kept.name = r.name;
        // A volume problem comes before a refusal, for example "missing volume" followed by a
        // space and the volume's name.
        if (r.volumeProblem)
            kept.words = std::string(r.volumeProblem) + " " + r.name;
        else if (code == VX_UNSUPPORTED_ENTRY)
            kept.words = RefusalWords(r);
        else
            kept.words.clear();
#ifdef __cpp_exceptions
    } catch (const std::bad_alloc&) {
        // Memory ran out: the status and the system's code are kept, the
        // name and words are not.
        kept.name.clear();
        kept.words.clear();
    }
#endif
}

}  // namespace vardex
