// What an operation left behind: one result per engine instance, set only
// through the few functions below and engine.h's SetStatus family, and
// mapped to what a host sees only at the edge (the classic status word, a
// handle's VxError).
#pragma once

#include <cstdint>
#include <string>

#include "vardex32.h"

namespace vardex {

// Words: the refusal came in words of its own, already in Result::words
// (RefuseInWords).
enum class RefusalKind : uint8_t {
    None,
    NeedsModernFormats,
    MethodNotDecoded,
    VersionNotSupported,
    MethodNotWritten,
    Words
};

// A refusal of an entry's method or version, kept as facts: put in words
// ("method 10 (PKWARE DCL Implode) is not supported") only when asked, so
// that a pass over thousands of refused entries formats none of them.
struct Refusal {
    RefusalKind kind = RefusalKind::None;
    uint16_t method = 0;
    uint8_t version = 0;  // the version needed, times ten
    bool operator==(const Refusal&) const = default;
};

// Words of a refusal are cut to this many bytes, the terminator included.
constexpr size_t kRefusalField = 96;

struct Result {
    // The status word the edge hands out: VX_OK or the failure's status.
    // Operations also read it as the outcome of the step they just took.
    uint16_t code = VX_OK;
    // The system's code (errno; GetLastError on Windows) of the failure,
    // where the system gave one: a file that could not be made says why.
    // 0 when there is none; cleared as each call starts.
    int systemError = 0;
    // systemError is the failure's own, kept while the call went on past it
    // (KeepSystemError): what the system says later belongs to a later step.
    bool systemErrorKept = false;
    // The entry or file the operation was at (AnnounceName), whole; for a
    // failure at a volume of a split set, the volume.
    std::string name;
    // The last refusal (Refuse, RefuseInWords) and the words RefusalWords
    // made of it.
    Refusal refused;
    Refusal worded;  // what `words` holds the words of
    std::string words;
    // The open failed at volume `name`: what was wrong with it ("missing
    // volume"); null when it failed at none.
    const char* volumeProblem = nullptr;
};

// The words of the last refusal, "" when there is none; valid until the
// next refusal.
const char* RefusalWords(Result& r);

// Whether a failure of this status may have a cause in the system (a file
// that could not be read, written or made, memory): only then is the
// system's code worth handing on.  Damaged data, a wrong password or a
// cancel has none, whatever an earlier call left behind.
bool SystemMayCause(uint16_t status);

// The system's code to hand on with a failure of status `code`: the one
// the engine noted, else what the system said last, and 0 where the system
// cannot be the cause.
int SystemErrorOf(const Result& r, uint16_t code);

// Keeps `systemError` as the failure's own (and `name` as where it was),
// for a call that went on past the failure.
void KeepFailure(Result& r, const std::string& name, int systemError);

// A call starts: nothing of an earlier call's failure is left but its code
// and its refusal (the classic VxLastRefusal reads that across calls).
void StartCall(Result& r);

// The result a handle keeps for a call that ended with `code` (which the
// edge may have decided itself, a bad argument say): the system's code kept
// with the failure or else by the rule above, the name, and the words
// beyond the status (a refusal's for 19960, a volume's for any status; ""
// else).  Never throws: where memory runs out the name and words are left
// empty.
void Settle(Result& kept, Result& r, uint16_t code);

}  // namespace vardex
