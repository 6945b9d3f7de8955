// Archive update: the entry writer, the update driver and delete, all
// writing through the one archive rewrite (archive/rewrite.h).
//
// Working names in entry lists
// are kept in the working form (UTF-8, backslashes) for the whole run and
// turned into the stored form (CP437 or, for flag bit 11, UTF-8; slashes)
// only where they are written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/rewrite.h"
#include "crypt/aes.h"
#include "vardex32.h"

namespace vardex {

namespace deflate {
struct DeflateState;
}

// Sizes of the update's work buffers.
constexpr uint32_t kUpdateOutputSize = 8192;
constexpr uint32_t kUpdateInputSize = 4096;

// --- work buffers and the entries carried over -------------------------

// The input buffer and, when asked, the compressor's output buffer,
// released when the holder goes.  ok() false with status 8 when memory runs
// out.
class UpdateBuffers {
public:
    UpdateBuffers(EngineState& e, bool withOutputBuffer);
    ~UpdateBuffers();
    UpdateBuffers(const UpdateBuffers&) = delete;
    UpdateBuffers& operator=(const UpdateBuffers&) = delete;
    bool ok() const { return ok_; }
    uint8_t* input() const { return input_; }    // kUpdateInputSize bytes
    uint8_t* output() const { return output_; }  // kUpdateOutputSize bytes

private:
    uint8_t* input_ = nullptr;
    uint8_t* output_ = nullptr;
    bool ok_ = false;
};

// The compressor of one run, released when the holder goes.  ok() false
// with status 8 when memory runs out.
class RunCompressor {
public:
    explicit RunCompressor(EngineState& e);
    ~RunCompressor();
    RunCompressor(const RunCompressor&) = delete;
    RunCompressor& operator=(const RunCompressor&) = delete;
    bool ok() const { return state_ != nullptr; }
    deflate::DeflateState& state() const { return *state_; }

private:
    deflate::DeflateState* state_ = nullptr;
};

// An entry list and the lists of one run, released when the holder goes.
struct RunLists {
    ZipFileList entries{};
    FileMaskList matchAll{};
    FileMaskList named{};
    FileMaskList kept{};
    RunLists() = default;
    ~RunLists();
    RunLists(const RunLists&) = delete;
    RunLists& operator=(const RunLists&) = delete;
};

// Reads every entry of the archive being rewritten, with extra fields and
// comments, into the list (names in working form).  Status on failure.
void ListArchiveEntries(EngineState& e, ZipFileList* entries, FileMaskList* matchAll);

// --- entry writer -----------------------------------------------------------

struct AheadResult;

// A named file open for reading (or, when compressed ahead, not opened at
// all), what its entry is written with, the new archive it goes into and
// what the compressor made of it.  The file is closed when the holder goes.
struct EntrySource {
    EntrySource(EngineState& engine, const UpdateBuffers& buffers, const RunCompressor& compressor, Rewrite& rewrite)
        : e(engine),
          input(buffers.input()),
          output(buffers.output()),
          compressor(compressor.state()),
          rewrite(rewrite) {}
    ~EntrySource() { platform::CloseFile(&fd); }
    EntrySource(const EntrySource&) = delete;
    EntrySource& operator=(const EntrySource&) = delete;

    EngineState& e;  // the instance the update runs on
    int fd = -1;
    int64_t size = 0;       // the file's length when the update looked at it
    uint8_t* const input;   // source and copy buffer
    uint8_t* const output;  // the compressor's output buffer
    deflate::DeflateState& compressor;
    Rewrite& rewrite;      // the compressed data is written here
    uint8_t textFlag = 0;  // the compressor's text verdict, for the internal attributes
};

// A source file as a compressor reads it, to its end: FileRead reads on
// until it has `count` bytes or the file ends, so a short read is the end
// and the system is not asked again to say so.  `bytesRead` then tells
// whether the file still had the length it was looked at with.
struct SourceReading {
    int fd = -1;
    uint64_t bytesRead = 0;
    bool ended = false;
};
// A compressor's read callback over a SourceReading.
int32_t ReadToTheEnd(void* context, uint8_t* buffer, uint32_t count);

// Whether a file compressed ahead (update/ahead.h) is the entry's data as
// the writer would make it now: Deflate at the same level, no encryption,
// the file's `size` unchanged.
bool AheadServes(EngineState& e, const AheadResult* ahead, int64_t size);
// Writes the entry for the open source at the new archive's position: local
// header, encryption header, data (deflated, or stored when that is not
// smaller).  Fills the entry's fields.  `ahead`, when given, is the source
// already compressed, used when AheadServes; the source need not be open
// when it serves and is smaller than the file.  Status 0 or the failure's
// code.
void WriteNewEntry(EntrySource& source, ZipFileEntry* entry, uint16_t date, uint16_t time,
                   const AheadResult* ahead = nullptr);
// Writes the entry of a directory named for the update (its name ends in a
// separator): a local header without data.
void WriteDirectoryEntry(EngineState& e, ZipFileEntry* entry, uint16_t date, uint16_t time);
// Starts a WinZip AES entry's encryption: a fresh salt from the system's
// random source, the keys derived from it, salt and verifier written.
bool WriteAesHeader(EngineState& e, AesCipher& cipher, uint8_t strength);
// Ends a WinZip AES entry's data with its authentication code.
bool WriteAesAuthCode(EngineState& e, AesCipher& cipher);
// Makes the entry's fields those of a WinZip AES entry (AE-2) of `strength`
// whose data is of the method the fields name now: the AES field behind
// the extra block it has, method 99, no CRC-32.  False (status 8) when
// memory runs out.
bool MarkAesEntry(EngineState& e, ZipFileEntry* entry, uint8_t strength);
// Writes the entry of a link stored as a link: its target as stored data
// (encrypted when a password is set, with the cipher chosen for files), no
// compression.
void WriteLinkEntry(EngineState& e, ZipFileEntry* entry, const std::string& target, uint16_t date, uint16_t time);

// --- update driver ----------------------------------------------------------

// The entry name a named file gets: MakeStoredName, CleanStoredName and,
// with arStripPaths, the file-name part.
void EntryNameFor(EngineState& e, const char* givenPath, char* out);

// The new-archive loop (also the self-extractor's): adds every named file
// and gives the number of files it dealt with.
uint32_t AddFilesToArchive(EngineState& e, Rewrite& rewrite, const UpdateBuffers& buffers,
                           const RunCompressor& compressor, ZipFileList* entries, const FileMaskList* masks,
                           FileMaskList* named);

// The operations.
void CompressFileMaskList(EngineState& e, const FileMaskList* masks);
void DeleteFileMaskList(EngineState& e, const FileMaskList* masks);
// Deletes the entries of the archive that match a selected node of `list`
// (an entry list of the same archive), as DeleteFileMaskList does.  An entry
// is known by its local header offset and its name together, so an archive
// another writer changed meanwhile loses nothing but the entries named.
void DeleteListedEntries(EngineState& e, const ZipFileList& list);

}  // namespace vardex
