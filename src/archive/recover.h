// Reading an archive whose central directory is missing, cut short or
// damaged: the entries are found from their local headers in file order.
//
// Every local header whose fields are sane becomes an entry.  An entry whose
// sizes follow its data (flag bit 3) is delimited by decoding it (Deflate,
// Deflate64) or by the data descriptor behind it, which must give the exact
// length of the data before it (and, for stored data, its CRC-32).  Bytes
// that belong to no entry are passed over up to the next local signature.
//
// The work is linear in the file's length: each entry found is passed over
// whole, a candidate header costs a bounded number of steps, and the bytes
// spent on delimiting candidates that fail are bounded by a multiple of the
// file's length, past which such candidates are reported without being
// tried.  Nothing here trusts the data more than a central header: the names
// and sizes found go through the same rules as any entry's.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/streams.h"
#include "format/records.h"

namespace vardex {

// One entry found from its local header: its fields as a central header
// would give them (made by MS-DOS, no attributes other than a directory's,
// the local header's offset), its sizes at full width, its stored name and
// local extra block.  status 0: its data was delimited and lies inside the
// file; VX_BAD_DATA: it was not (the data is cut short, or no end of it was
// found), and compressedSize is then 0 (nothing of it is to be read).
struct RecoveredEntry {
    CentralFields fields{};
    WideFields wide;
    std::vector<uint8_t> name;
    std::vector<uint8_t> extra;
    uint16_t status = 0;
};

// The file to read: `length` bytes, read through `read` at any position
// (the decoders' source callback: bytes read, 0 at the end, negative on
// failure).
struct RecoverInput {
    DecodeSource::ReadFn read = nullptr;
    void* context = nullptr;
    int64_t length = 0;
};

// Hands every entry found to `take`, in file order (the entry is the
// callee's to move from); nothing of it is kept here, so a file of millions
// of headers costs only what the caller keeps.  Returns 0; 5 when the file
// cannot be read; 8 when the scan's block cannot be had.
using TakeRecovered = void (*)(void* context, RecoveredEntry& entry);
uint16_t RecoverEntries(const RecoverInput& input, TakeRecovered take, void* context);

}  // namespace vardex
