// Archive access used by every operation: reading records, the end-record
// search, and the entry-list nodes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/records.h"
#include "vardex32.h"

namespace vardex {

struct EngineState;

// Which of an entry's blocks a read keeps on the heap.  Operations choose
// for themselves; a host's BuildZipFileList gets what its options say.
struct KeepBlocks {
    bool extraFields = false;  // also keeps the archive comment
    bool comments = false;
};
KeepBlocks KeepBlocksFromOptions(EngineState& e);

// Which bytes name a central header's entry, and whether they are UTF-8:
// flag bit 11 says so; without it a Unicode path field that still matches
// the stored name gives the name, then a name from a host that stores UTF-8
// is taken as UTF-8 when it is well-formed, and anything else is the OEM
// code page (the stored bytes).  `extra` may be null.
bool CentralNameBytes(const CentralFields& fields, const uint8_t* stored, const uint8_t* extra, const uint8_t** bytes,
                      size_t* length);

// The working name of a central header (CentralNameBytes) into out[256].  A
// name taken as UTF-8 gets bit 11 in the fields, so that a rewrite stores
// the same bytes again and says what they are.
void CentralWorkingName(CentralFields* fields, const uint8_t* stored, const uint8_t* extra, char* out);

// Reads one central header after its signature: the 42 fixed bytes, the name
// (into name[256]), then the extra field and the comment, each as a heap
// block when `keep` says so (else skipped).  Returns 0, 5, 8 or 9964 (the
// header runs past the end of the file), not stored; on failure no block is
// left.
// `wide`, when given, receives the entry's full-width fields
// (ResolveWideFields).
uint16_t ReadCentralHeader(EngineState& e, int fd, CentralFields* fields, char* name, uint8_t** comment,
                           uint8_t** extra, KeepBlocks keep, WideFields* wide = nullptr);
// The same from a reader's position.
uint16_t ReadCentralHeader(EngineState& e, RecordReader& in, CentralFields* fields, char* name, uint8_t** comment,
                           uint8_t** extra, KeepBlocks keep, WideFields* wide = nullptr);

// An entry's full-width fields from its central header.  With modern
// formats on, the Zip64 block gives what the 32-bit fields escape and the
// local header offset is moved by the archive's shift (the 32-bit offset
// field then says where the header really is, as far as it can); a block
// that is missing or short, or an offset or compressed size past the end of
// the file (fileLength), is damaged: VX_BAD_DATA.  A classic engine takes
// the 32-bit fields as they are.  Returns 0 or VX_BAD_DATA.
uint16_t ResolveWideFields(EngineState& e, CentralFields* fields, const uint8_t* extra, int64_t fileLength,
                           WideFields* wide);

// Positions the engine's archive just behind the end signature (cached after
// the first search).  Returns and sets the status: 0, 5 or 9966.
uint16_t SearchEndRecord(EngineState& e);

// Reads the 18 fixed bytes and the archive comment into the engine state
// (after SearchEndRecord) and finds where the central directory starts
// (LocateDirectory).  Returns and sets the status: 0, 5, 8 or 9964.
uint16_t ReadEndRecord(EngineState& e);

// Where the central directory of the held archive starts, into
// directoryOffset and shift.  A classic engine takes the end record's offset
// as it is.  With modern formats on, a Zip64 locator in front of the end
// record leads to the Zip64 end record (at its stated place, or right in
// front of the locator), whose 64-bit fields count; and when the directory
// does not start at the stated offset but does where it must end (at the end
// record or the Zip64 end record), the difference is bytes put in front of
// the archive without adjusting its offsets, and every offset is moved by
// it.  Returns 0, 5 or 9964 (a locator whose record is not there, an offset
// no file could hold); the status is not set.
uint16_t LocateDirectory(EngineState& e);

// Opens the archive at `path` for reading.  With modern formats on, the last
// volume of a split set (name.zip beside name.z01 ...) or its first
// (name.zip.001) opens the whole set as one descriptor (spanned set for the
// first form).  -1 with the status set when it fails: 5, or at a volume 5
// (missing) or 9964 (shorter than the others), named in the archive state.
// *endBehind: for an archive of one file, the position just behind its end
// record's signature where the look for volumes found it, else -1.
int OpenArchiveFile(EngineState& e, const char* path, int64_t* endBehind);

// Whether the held archive is a spanned set (OpenArchiveFile).
bool HeldSetSpanned(EngineState& e);
// The position in the held archive of an offset on a volume: in a spanned
// set the volume's start plus the offset, elsewhere the offset as it is
// (volume numbers are not looked at).  False for a volume past the last or
// an offset past its volume's end.
bool VolumePosition(EngineState& e, uint32_t disk, uint64_t offset, uint64_t* position);

// Releases the archive comment held in the engine state (length kept as read).
void ReleaseArchiveComment(EngineState& e);

// Every node of an entry list is an EntryNode: the host's record first, then
// the engine's full-width view of it, which the record's 32-bit fields
// cannot hold (they keep 0xFFFFFFFF where a value does not fit, as the
// directory does).  Only AddEntry makes nodes.
struct EntryNode {
    ZipFileEntry entry;
    WideFields wide;
};
inline WideFields& WideOf(ZipFileEntry* e) { return reinterpret_cast<EntryNode*>(e)->wide; }
inline const WideFields& WideOf(const ZipFileEntry* e) { return reinterpret_cast<const EntryNode*>(e)->wide; }
inline const WideFields& WideOf(const ZipFileEntry& e) { return WideOf(&e); }
// The full-width fields the 32-bit ones stand for when nothing wider is known.
WideFields WideFromFields(const CentralFields& fields);

// Appends a node holding the fields, the name and the two blocks (taken over
// by the node); selected := 1.  `wide` null: the fields' own values.  Null
// when memory runs out or, for a classic engine, the list holds 65,535 nodes
// already; the blocks then stay the caller's.  The list's 16-bit count stops
// at 65,535: an engine with modern formats on lists more nodes than that,
// and walks the list rather than trusting the count.
ZipFileEntry* AddEntry(EngineState& e, ZipFileList* list, const CentralFields& fields, const char* name,
                       uint8_t* comment, uint8_t* extra, const WideFields* wide = nullptr);

// Unlinks the node from the list and releases it with its blocks; a node not
// in the list is ignored.
void RemoveEntry(EngineState& e, ZipFileList* list, ZipFileEntry* entry);
// The same for a node whose predecessor is known (null for the first), in
// constant time: a walk that removes as it goes stays linear.
void RemoveEntryAfter(EngineState& e, ZipFileList* list, ZipFileEntry* previous, ZipFileEntry* node);

// Releases every node with its blocks; the list becomes empty.
void ReleaseEntryList(ZipFileList* list);

// Appends a node for every central directory record of the engine's archive
// that the masks select (null or empty: all), keeping the blocks `keep` names.  Returns and sets the status:
// 0, 5, 8, 9964 (bad signature, a directory that runs off the end of the
// file, a damaged Zip64 field, or more than 65,535 nodes for a classic
// engine), 9966 or 19906 (the list ends empty).
uint16_t BuildEntryList(EngineState& e, ZipFileList* list, const FileMaskList* masks, KeepBlocks keep);

// Learns the first entry offset and the archive comment of the held
// archive (as the open does); the end position it finds stays cached for
// the held descriptor.  knownEnd: that position when the caller found it
// already in this descriptor, else -1.
void ScanHeldArchive(EngineState& e, int64_t knownEnd = -1);

// InitZipFile, CreateZipFile and DoneZipFile.
void OpenArchive(EngineState& e, const char* path);
// Takes up again the archive a rolled-back change let go of (no archive is
// held after a roll-back), keeping every setting: nothing when an archive is
// held, or when the archive was created and never written.  The status says
// whether it could.
void HoldArchiveAgain(EngineState& e);
void CreateArchive(EngineState& e, const char* path);
void CloseArchive(EngineState& e);

}  // namespace vardex
