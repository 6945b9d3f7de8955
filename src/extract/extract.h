// The extraction driver: writes the entries of the open archive that a mask
// list selects into files under the output directory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vardex32.h"

namespace vardex {

struct EngineState;
struct StreamState;

// ExtractFileMaskListZip: the outcome is the status code.
void ExtractEntries(EngineState& e, FileMaskList* masks);
// Decodes the selected entries as extraction would and checks their CRCs,
// writing nothing anywhere (no file, no directory); the outcome is the
// status code.  The host hears each entry through SetFileNameProc with an
// empty output name.  A password accepted here stays for a following
// extraction.  VxTestFileMaskListZip.
void CheckEntries(EngineState& e, FileMaskList* masks);

// How a pass over listed entries reports and treats each entry.
struct PassHooks {
    // Each entry dealt with and its status (not one passed over: a directory
    // in a test, a name with nothing safe in it, an existing file kept).
    void (*entryDone)(void* context, const ZipFileEntry& entry, uint16_t status) = nullptr;
    // The whole name (working form) of an entry whose stored name was longer
    // than the node holds; null when there is none.  Given, output paths may
    // be as long as the system allows.
    const char* (*wholeName)(void* context, const ZipFileEntry& entry) = nullptr;
    void* context = nullptr;
    // Go on past an entry that fails (a cancel still ends the pass); the
    // pass's status is then the first failure's.
    bool keepGoing = false;
};

struct DecodeTap;
// Extracts (or, checkOnly, tests) the entries of `list` whose selected flag
// is set, as ExtractEntries does with the list its masks built; a test pass
// hands the checked bytes to `tap` when one is given.  The outcome is the
// status code.
void ExtractListed(EngineState& e, const ZipFileList& list, bool checkOnly, const DecodeTap* tap,
                   const PassHooks* hooks = nullptr);

// The password step of an encrypted entry, its source at the entry's first
// byte: a password at hand (the host is asked when none is set), then the
// 12-byte header read from the source and checked, asking again after each
// wrong password.  Once accepted, the source decrypts everything behind the
// header.  False: no SetCryptKeyProc, the host gave up, or the data is too
// short to hold a header.
bool PasswordStep(StreamState& s, const char* name);

// The overwrite check every extraction makes, however the archive was opened
// or created: asks OkToReplaceProc about an existing output file.  Answer
// 0 replace (a read-only file made writable when the host said so), 1 skip
// the entry, 2 stop.  The file is looked up as `leaf` in the open output
// directory `dirFd` (-1 when that does not exist yet), without following
// a link.
int OverwriteCheck(EngineState& e, const ZipFileEntry& entry, const char* outputPath, int dirFd, const char* leaf);

}  // namespace vardex
