// The Vx extensions: version, status words and testing without writing.
#include "vardex32x.h"
#include "vxarchive.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "api/engine.h"
#include "api/paths.h"
#include "crypt/aes.h"
#include "extract/extract.h"
#include "extract/workers.h"
#include "format/methods.h"
#include "update/ahead.h"

#ifndef VARDEX_VERSION_TEXT
// Used when the build defines no version text; VxVersion returns this literal.
#define VARDEX_VERSION_TEXT "0.0.0"
#endif

using namespace vardex;

namespace {

// Sets one of the engine's on/off settings; the previous one, as 1 or 0.
int32_t SwapSwitch(bool EngineState::*setting, int32_t on) {
    // Any nonzero `on` counts as on, and the result is the previous setting as 1 or 0. For
    // example, VxSetStoreOnly(5) while off stores true and returns 0.
    const EngineLock lock;
    const bool was = DefaultEngine().*setting;
    DefaultEngine().*setting = on != 0;
    return was ? 1 : 0;
}

// Pairs a status code with its fixed text; the table is searched in order.
struct StatusEntry {
    uint16_t code;
    const char* text;
};

// Every status code of the public headers, once.
constexpr StatusEntry kStatusTexts[] = {
    {VX_OK, "success"},
    {VX_STUB_NOT_FOUND, "self-extractor stub library KORVAL32.KVL not found"},
    {VX_FILE_ERROR, "file error (a file cannot be opened, created, read, positioned or written)"},
    {VX_OUT_OF_MEMORY, "out of memory"},
    {VX_SHORT_WRITE, "short write (is the disk full?)"},
    {VX_STUB_ENTRY_MISSING, "the self-extractor stub library lacks an entry point"},
    {VX_CANCELLED, "cancelled"},
    {VX_CANNOT_DECRYPT, "cannot decrypt an encrypted entry (no password or a wrong one)"},
    {VX_CRC_MISMATCH, "CRC-32 mismatch: the extracted data is damaged"},
    {VX_CANNOT_CREATE, "cannot create: the file exists already (or no temporary directory)"},
    {VX_BAD_DATA, "bad data (damaged central directory or compressed data)"},
    {VX_NOT_AN_ARCHIVE, "not a ZIP archive (no end of central directory record)"},
    {VX_NOTHING_SELECTED, "nothing selected (no entry matches)"},
    {VX_UNSUPPORTED_ENTRY, "unsupported entry (needs a later ZIP version or an unknown method)"},
    {VX_CANNOT_CREATE_OUTPUT, "cannot create an output file"},
    {VX_STUB_FAILURE, "the self-extractor stub failed"},
    {VxTooManyEntries, "too many files: an archive holds at most 65,535 entries (nothing was changed)"},
    {VxBusy, "busy: called from a callback of a change to the archive still in progress (nothing was done)"},
    {VxLinkRefused, "link not made: its target leaves the output directory (absolute, or climbing out with ..)"},
    {VxLinksNotMade, "link not made: this system makes no symbolic links here"},
    {VxSplitReadOnly, "a split archive is read only: extract it and make a new archive (nothing was changed)"},
    {VxBadArgument, "bad argument (a null handle or pointer, an index out of range, a record too small)"},
};

}  // namespace

extern "C" {

VARDEX_API const char* VARDEX_CALL VxVersion(void) { return VARDEX_VERSION_TEXT; }

VARDEX_API const char* VARDEX_CALL VxStatusText(uint16_t status) {
    // A linear search where the first equal code wins. The texts are string literals, so the
    // caller never frees them.
    for (const StatusEntry& e : kStatusTexts)
        if (e.code == status) return e.text;
    // A code that no table entry holds gets this fixed text instead of null.
    return "unknown status";
}

// The text for a method number comes from MethodName itself.
VARDEX_API const char* VARDEX_CALL VxMethodName(uint16_t method) { return MethodName(method); }

VARDEX_API uint32_t VARDEX_CALL VxSetThreadCount(uint32_t threads) {
    const EngineLock lock;
    // The count is clamped to 1..kMaxThreads, so 0 becomes 1. The value actually stored is
    // returned, so the caller learns of any clamping.
    DefaultEngine().threads = std::clamp<uint32_t>(threads, 1, kMaxThreads);
    return DefaultEngine().threads;
}

VARDEX_API uint32_t VARDEX_CALL VxSetExtractThreads(uint32_t threads) {
    const EngineLock lock;
    // Clamped to 1..kMaxExtractThreads. AheadPass::Start starts no workers at 1, and one is kept
    // for the caller's thread, so 4 gives 3 workers.
    DefaultEngine().extractThreads = std::clamp<uint32_t>(threads, 1, kMaxExtractThreads);
    return DefaultEngine().extractThreads;
}

// Returns the previous store-only setting.
VARDEX_API int32_t VARDEX_CALL VxSetStoreOnly(int32_t on) { return SwapSwitch(&EngineState::storeOnly, on); }

VARDEX_API uint16_t VARDEX_CALL VxSetCompressionMethod(uint16_t method) {
    const EngineLock lock;
    // The last refusal is cleared first, so a refusal left in the result after this call is not an
    // earlier one.
    DefaultEngine().result.refused = {};
    return ChooseWriteMethod(DefaultEngine(), method);
}

// Switching modern formats off does not reset an AES choice already stored.
VARDEX_API int32_t VARDEX_CALL VxSetModernFormats(int32_t on) { return SwapSwitch(&EngineState::modernFormats, on); }

VARDEX_API int32_t VARDEX_CALL VxSetStoreLinks(int32_t on) { return SwapSwitch(&EngineState::storeLinks, on); }

// The engine keeps the choice as the key strength the 0x9901 field records.
static_assert(VX_ENCRYPTION_AES128 == kAes128 && VX_ENCRYPTION_AES192 == kAes192 && VX_ENCRYPTION_AES256 == kAes256);

VARDEX_API uint16_t VARDEX_CALL VxSetEncryptionMethod(uint32_t encryption) {
    const EngineLock lock;
    // Values above VX_ENCRYPTION_AES256 are refused with VX_FILE_ERROR and leave the setting
    // unchanged.
    if (encryption > VX_ENCRYPTION_AES256) return VX_FILE_ERROR;
    EngineState& e = DefaultEngine();
    // Every choice except ZipCrypto needs modern formats to be on already, so
    // VxSetModernFormats(1) has to come first.
    if (encryption != VX_ENCRYPTION_ZIPCRYPTO && !e.modernFormats) return VX_UNSUPPORTED_ENTRY;
    // The value is stored as is; the static_assert above makes it the key strength code.
    e.aesStrength = static_cast<uint8_t>(encryption);
    return VX_OK;
}

// The pointer goes to SetCancelFlag without the engine lock being taken.
VARDEX_API void VARDEX_CALL VxSetCancelFlag(const volatile int32_t* flag) { SetCancelFlag(flag); }

// Returns the system error kept with the last status, read under the lock.
VARDEX_API int32_t VARDEX_CALL VxLastSystemError(void) {
    const EngineLock lock;
    return DefaultEngine().result.systemError;
}

VARDEX_API uint16_t VARDEX_CALL VxSetArchiveComment(const char* text, uint32_t length) {
    const EngineLock lock;
    // A length that the 16-bit comment field cannot hold, or a nonzero length with null text, is
    // refused with VX_FILE_ERROR. Null text with length 0 is passed on.
    if (length > 0xFFFF || (!text && length != 0)) return VX_FILE_ERROR;
    return SetNewComment(DefaultEngine(), text, length);
}

// CheckEntries runs the extraction pass in check-only mode: entries are decoded and checked, and
// no file is written.
VARDEX_API void VARDEX_CALL VxTestFileMaskListZip(FileMaskList* masks) {
    RunOperation([&](EngineState& e) { CheckEntries(e, masks); });
}

}  // extern "C"
