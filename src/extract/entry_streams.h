// An extraction or test pass's streams for one entry: the entry, the source
// over the archive, the sink into the output file (or nowhere, for a check)
// with the host's progress callback, and the keys of an accepted password.
// DecodeEntry runs the decoder seam over them and leaves the one status each
// outcome stands for.
#pragma once

#include <cstdint>

#include "codecs/cipher.h"
#include "codecs/streams.h"
#include "format/records.h"

namespace vardex {

struct EngineState;

// Where a check-only pass hands on the bytes it checked, when set
// (extraction into memory or through a host's writer).  False refuses them:
// the entry fails as a failed write does.
struct DecodeTap {
    DecodeSink::WriteFn put = nullptr;
    void* context = nullptr;
};

// A pass's streams with the instance the pass runs on.
struct StreamState {
    explicit StreamState(EngineState& engine) : e(engine) {}
    EngineState& e;
    CentralFields current{};  // the entry being extracted
    DecodeSource in;
    DecodeSink out;
    CipherState cipher;      // the entry's keys once its password is accepted
    int archive = -1;        // the file the source reads (FileReadAt at the source's own position)
    int output = -1;         // the output file, once created
    bool checkOnly = false;  // decode and check the CRC, write nothing
    DecodeTap tap;           // with checkOnly: gets every byte checked
};

// Resets the per-entry fields for an entry and points the source at the
// archive (buffers, handles and the check-only choice are kept).
void ResetStream(StreamState& s, const CentralFields& entry);

// Whether the entry's method and "version needed" are decoded for this
// caller: the classic contract's (version 2.0, methods 0-6 and 8) unless the
// engine reads the modern formats, then every method this build decodes up
// to version 6.3.  A refusal leaves its facts in e.result.
bool EntryDecodable(EngineState& e, const CentralFields& entry);

// Decodes the entry s.current by its method and leaves its status:
//   0        everything decoded reached the output (the CRC is still to check);
//   101      a write stored fewer bytes than asked, whatever the method;
//   2926     the host cancelled at a progress report;
//   9964     more data than the entry declares, or Inflate found damaged data;
//   5        the archive could not be read, or ended inside the entry's data;
//   8        a decoder's working memory could not be had.
// Shrunk, Reduced and Imploded data that cannot be followed leaves 0: the CRC
// check then reports the entry.  The decoders' working memory is the
// engine's (AllocateWork).  Result: DecodeData's.
int DecodeEntry(StreamState& s);

}  // namespace vardex
