// The archive rewrite: every change (update, delete, self-extractor) writes
// a complete new archive and then puts it in the archive's place in one step.
//
// While a rewrite runs, the existing archive stays under its name, untouched
// and open for reading; the new archive grows in a temporary file beside the
// real file (beside a link's target, so that a linked archive stays a link),
// unnamed where the system allows and otherwise made exclusively under a name
// no other file has (the archive's stem + ".!!!" when that is free).  Commit
// writes out and flushes the new file to the device, gives it the old file's
// owner and mode, and moves it over the archive; anything else removes the
// temporary file (never another one) and leaves the archive as it was, byte
// for byte.  So at every instant the archive's name holds the old or the new
// archive, whole.  An exclusive advisory lock on the archive is held from
// Begin to the end, so that a second writer waits and then works on the
// first one's result.
//
// A new archive is a rewrite of nothing: its creators take turns through a
// lock on the directory, the new file takes the name only while nothing
// stands there, and one that finds an archive made meanwhile adds to it.
//
// The new archive is laid out as the prefix (the bytes in front of the first
// entry, e.g. a self-extractor head) unchanged, the entries in list order,
// the central directory, the end record and the archive comment.  Offsets
// are absolute file positions, so they include the prefix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "vardex32.h"

namespace vardex {

struct EngineState;

// A new archive written out but never given its name (a self-extractor to
// be cut into volumes): readable through `path` while held, and gone
// (removed if it has a name, closed) when the holder goes.
struct KeptArchive {
    platform::TemporaryFile file;
    int directory = -1;  // the directory it was made in
    std::string path;    // engine form
    KeptArchive() = default;
    ~KeptArchive() {
        platform::DiscardTemporaryAt(directory, &file);
        platform::CloseFile(&directory);
    }
    KeptArchive(const KeptArchive&) = delete;
    KeptArchive& operator=(const KeptArchive&) = delete;
};

class Rewrite {
public:
    explicit Rewrite(EngineState& e) : e_(e) {}
    // Rolls back unless committed.
    ~Rewrite();
    Rewrite(const Rewrite&) = delete;
    Rewrite& operator=(const Rewrite&) = delete;

    // Locks the open archive (waiting for another writer), creates the
    // temporary file and copies the prefix (the first entry offset's bytes).
    // When another writer replaced the archive meanwhile, its result becomes
    // the archive read here.  Status 0, 5 or 8; false on failure.
    bool Begin();

    // Copies one entry of the old archive (at its local header offset) and
    // records its new offset.  With modern formats on, the local header's
    // extra field is rebuilt with a Zip64 block where the sizes need one.
    // Status 0, 5, 8, 101 or 9964.
    void CopyEntry(ZipFileEntry* entry);

    // Writes the central directory, the end record and the archive comment
    // at the current position and ends the file there; with modern formats
    // on, Zip64 blocks and the Zip64 end record with its locator where a
    // value does not fit.  Status 0, 5, 8 or 101.
    void WriteCentralDirectory(ZipFileList* entries);

    // The new archive replaces the old one and becomes the open archive
    // (read-write).  Status 0, or 5 with the old archive in place.
    void Commit();
    // Instead of a commit, for a new archive that is to be cut into volumes
    // rather than take its name: the new archive, written out, is handed
    // over to *kept; it never appears under the archive's name.  No archive
    // is open afterwards.  Status 0, or 101 or 5 with nothing kept.
    bool Keep(KeptArchive* kept);
    // Removes the new archive; the old one stays as it was and no archive is
    // open afterwards (as after any failed change).
    void RollBack();
    // Instead of a commit: the archive's name is removed, while the lock is
    // held and only while it leads to the archive this change started from
    // (an archive with no entry left).  No archive is open afterwards.
    // Status 0 or 5.
    void RemoveArchive();

    // The buffered writer of the new archive.  False (status 101) on a
    // short write.
    bool Write(const void* data, uint32_t count);
    int64_t Tell() const { return bufferStart_ + static_cast<int64_t>(cursor_); }
    // Moves the write position (for the local header written after its
    // data).  False with status 5 on failure.
    bool Seek(int64_t position);
    // Sends the buffered bytes to the file.  Status 101 on a short write.
    bool Flush();
    // The new archive's descriptor, to read back what was written (after
    // Flush).
    int Descriptor() const { return temp_.fd; }

    // Whether the open file is the archive or the new archive being written.
    bool IsOwnFile(const platform::FileIdentity& file) const;

private:
    enum class Opened { Ready, Again, Failed };
    bool OpenLocked();
    // The archive's name leads nowhere: locks its directory for a new one.
    Opened LockForNew();
    bool OpenDirectory(const std::string& directory);
    bool CreateTemporary();
    // Copies count bytes of the old archive from position on.
    bool CopyArchiveBytes(int64_t position, int64_t count);
    // Reads count bytes of the old archive through the read-ahead block.
    bool ReadOld(int64_t position, void* out, uint32_t count);
    void Release();
    void NoteWritten(int64_t end) {
        if (end > fileEnd_) fileEnd_ = end;
    }

    EngineState& e_;  // the instance whose archive is rewritten
    bool active_ = false;
    bool committed_ = false;
    bool creating_ = false;         // nothing stood under the name at Begin
    char target_[260] = {};         // the real file the archive name leads to
    char leaf_[260] = {};           // its name in its directory
    int directory_ = -1;            // the directory that holds it
    intptr_t directoryLock_ = -1;   // held while a new archive is made
    platform::TemporaryFile temp_;  // the new archive while it is written
    platform::FileIdentity archiveId_{};

    uint8_t* buffer_ = nullptr;  // kWriteBlock bytes not yet written, from bufferStart_
    int64_t bufferStart_ = 0;
    size_t cursor_ = 0;    // write position within the buffer
    size_t filled_ = 0;    // bytes of the buffer that hold data
    int64_t fileEnd_ = 0;  // how far the file itself reaches

    uint8_t* readAhead_ = nullptr;  // a block of the old archive
    int64_t readStart_ = 0;
    size_t readFilled_ = 0;
};

// A call made from a host callback while this engine runs a rewrite would
// wait on its own lock, or take the archive from under the rewrite: it is
// refused (status VxBusy) before it changes anything.  True when refused.
bool RefusedWhileRewriting(EngineState& e);

// Writes to the rewrite in progress; status 101 on a short write.  Clears
// the status first, counts the bytes into the written count.
bool WriteOutput(EngineState& e, const void* buffer, uint32_t count);

// The new archive's position, or -1 (status 5) when it cannot be recorded:
// in a 32-bit offset field for a classic engine (with modern formats on,
// Zip64 records any position).
int64_t RecordablePosition(EngineState& e);
// Moves the new archive's write position; false (status 5) on failure.
bool SeekOutput(EngineState& e, int64_t position);

// The stored form of an entry's working name (bytes, '/' separators) in
// out[256]; sets the entry's name length to it.  Returns the length.
size_t StoredNameOf(ZipFileEntry* entry, char* out);

}  // namespace vardex
