// The extraction driver and the per-entry flow: output path, host callbacks,
// local header, output file, password step, decoder, CRC check, time and
// attributes.  The first entry that fails ends the extraction with its
// status code, unless the caller asks the pass to go on past it.
#include "extract/extract.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "api/engine.h"
#include "api/names.h"
#include "api/paths.h"
#include "archive/archive.h"
#include "codecs/crc32.h"
#include "codecs/decode.h"
#include "crypt/password.h"
#include "extract/aes_entry.h"
#include "extract/entry_streams.h"
#include "extract/workers.h"
#include "format/records.h"
#include "platform/platform.h"
#include "vardex32x.h"

namespace vardex {

namespace {

struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};
using HeapBlock = std::unique_ptr<uint8_t, FreeDeleter>;

enum class PathResult { Ok, Directory, Skip, TooLong };

// Where an entry goes: the whole output path (shown to the host), and below
// the output directory the directory levels and the file name.
struct OutputTarget {
    std::string path;
    std::string relativeDir;  // with its separator behind it; empty for none
    std::string leaf;
    bool vacant = false;  // nothing stood under the name when the pass looked
};

// longPaths: the name may be longer than the working form's 255 bytes, and
// the output path as long as the system allows (it refuses what it cannot
// hold when the file is made).
PathResult MakeOutputPath(EngineState& e, const char* storedName, bool longPaths, OutputTarget* target) {
    std::string name = storedName;
    ToWorkingSeparatorsInPlace(name.data());
    // Only a name ending in a separator is a directory entry; a dot-file is
    // a file like any other.  With paths kept a directory entry is made, so
    // that empty directories survive; without them it has nothing to make.
    const bool directory = NamesDirectory(name.c_str());
    if (directory) {
        if (!OptionsOn(e, arUsePaths)) return PathResult::Skip;
        while (!name.empty() && name.back() == '\\') name.pop_back();
    }
    StripNamePrefix(name.data());
    name.resize(strlen(name.c_str()));

    if (!OptionsOn(e, arUsePaths)) {
        size_t start = 0;
        for (size_t i = 0; i < name.size(); ++i)
            if (IsNameSeparator(name[i]) || name[i] == ':') start = i + 1;
        name.erase(0, start);
    }

    // The base path is cut by length only: its characters are not compared.
    // Lengths count characters, so a cut never splits one.
    const size_t relChars = CharacterCount(e.relativePath);
    if (relChars > 0 && CharacterCount(name.c_str()) > relChars)
        name.erase(0, BytesOfCharacters(name.c_str(), relChars + 1));

    if (!MakeSafeName(name.data())) return PathResult::Skip;
    name.resize(strlen(name.c_str()));
    // The name the file is really made under, as the host is shown it (a
    // level may gain a character).
    std::string systemName(longPaths ? 2 * name.size() + 4 : kPathField, '\0');
    if (!platform::OutputNameForSystem(name.c_str(), systemName.data(), systemName.size())) return PathResult::TooLong;
    systemName.resize(strlen(systemName.c_str()));
    name.swap(systemName);

    if (!longPaths && strlen(e.outputPath) + name.size() > kMaxText) return PathResult::TooLong;
    target->path = e.outputPath + name;
    if (directory) {
        target->relativeDir = name;
        return PathResult::Directory;
    }
    const size_t slash = name.rfind('\\');
    const size_t leafAt = slash == std::string::npos ? 0 : slash + 1;
    target->relativeDir = name.substr(0, leafAt);
    target->leaf = name.substr(leafAt);
    return PathResult::Ok;
}

// An entry made on Unix carries the file's mode in the high word of its
// external attributes; a regular file gets its permission bits back (links
// and devices are not made, so their modes mean nothing here).  0: none.
uint32_t UnixModeToRestore(const CentralFields& entry) {
    const uint32_t mode = entry.externalAttributes >> 16;
    const uint32_t type = mode & 0170000;
    if ((entry.versionMadeBy >> 8) != platform::kHostUnix || mode == 0) return 0;
    if (type != 0 && type != 0100000) return 0;
    return mode;
}

// The entry's last write time (UTC): with modern formats the extended
// timestamp's or the NTFS field's when it has one (a DOS time is the local
// wall clock of wherever the archive was made), else its DOS date and time
// read as local time.
bool EntryWriteTime(EngineState& e, const ZipFileEntry& node, FILETIME* utc) {
    if (e.modernFormats && ExtraModifiedTime(node.extra, node.extra ? node.extraLength : 0, utc)) return true;
    FILETIME local;
    return platform::DosDateTimeToFileTime(node.date, node.time, &local) &&
           platform::LocalFileTimeToFileTime(&local, utc);
}

// A link entry: made on Unix with a mode that says link.  Without modern
// formats it is a file holding its target, as it always was.
bool IsLinkEntry(EngineState& e, const ZipFileEntry& node) {
    return e.modernFormats && (node.versionMadeBy >> 8) == platform::kHostUnix &&
           ((node.externalAttributes >> 16) & kUnixTypeMask) == kUnixLink;
}

// What a pass makes once its files are written: the links (so that no file
// of the pass is ever written through one, whatever the order of the
// entries), then the directories' modes and times, deepest first (writing
// a file into a directory would change its time, a read-only mode would
// keep its files out).
struct Deferred {
    struct Link {
        std::string dir, leaf, target;
        FILETIME time{};
        bool timed = false;
    };
    struct Directory {
        std::string dir;
        uint32_t mode = 0;  // permission bits, 0: none stored
        FILETIME time{};
        bool timed = false;
    };
    std::vector<Link> links;
    std::vector<Directory> directories;
};

// What a pass knows of an entry's local header: the lengths of its name and
// extra block (the data follows them).  `fixed`: the 26 fixed bytes were
// there to read; `whole`: the name was too, as far as it is kept.
struct LocalHeader {
    uint16_t nameLength = 0;
    uint16_t extraLength = 0;
    bool fixed = false;
    bool whole = false;
};

// Reads the local header at `offset` through `in`, the archive's own
// position untouched.  `name`, when given, receives the local header's name
// (read as the central flags say).
LocalHeader ReadLocalHeader(RecordReader& in, uint64_t offset, uint16_t flags, char* name) {
    LocalHeader header;
    if (offset > static_cast<uint64_t>(INT64_MAX) - kLocalHeaderSize) return header;
    in.MoveTo(static_cast<int64_t>(offset) + 4);
    LocalFields local;
    if (in.Read(&local, sizeof local) != ReadResult::Ok) return header;
    header.nameLength = local.nameLength;
    header.extraLength = local.extraLength;
    header.fixed = true;
    const uint16_t kept = local.nameLength < kMaxText ? local.nameLength : static_cast<uint16_t>(kMaxText);
    uint8_t raw[kMaxText];
    header.whole = in.Read(raw, kept) == ReadResult::Ok;
    if (name && header.whole) NameFromStored(raw, kept, flags, name);
    return header;
}

// Local headers are read through a block of this size: the headers of small
// entries lie close together and come in one read, and a block costs a large
// entry little more than its header alone would.
constexpr uint32_t kLocalHeaderBlock = 4096;

// The output side of one entry: the directory it is created in (opened
// level by level, never through a link) and the new file, written under a
// temporary file beside its target and moved over it only when whole and
// checked, so that a failure (password, data, CRC, a full disk, a cancel)
// leaves what stood there as it was.
struct OutputFile {
    platform::ScopedFile opened;  // when the directory had to be opened (and made) here
    int dirFd = -1;
    const OutputTarget& target;
    platform::TemporaryFile file;  // its descriptor is the streams' output
    bool replacing = false;        // something stood under the name
    bool given = false;            // the file has its time and attributes
    bool unnamedOnly = false;      // made in another directory than its target's: only a file without a name will do
    explicit OutputFile(const OutputTarget& t) : target(t) {}
    ~OutputFile() { platform::DiscardTemporaryAt(dirFd, &file); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // knownDir: the entry's directory when it is open already, else -1.
    bool Create(EngineState& e, int knownDir, int archive) {
        platform::OutputFailure why;
        dirFd = knownDir;
        if (dirFd < 0) {
            opened.fd =
                platform::OpenOutputDirectory(e.outputPath, target.relativeDir.c_str(), OptionsOn(e, arUsePaths), &why);
            dirFd = opened.fd;
        }
        if (dirFd < 0) return false;
        // Where nothing stood, the temporary is made without another look:
        // it takes the name only while nothing stands there.
        if (target.vacant
                ? !platform::CreateTemporaryAt(dirFd, target.leaf.c_str(), 0666, &file)
                : !platform::CreateOutputTemporaryAt(dirFd, target.leaf.c_str(), archive, &file, &replacing, &why))
            return false;
        // A name would have to move to another directory with the file.
        if (unnamedOnly && file.leaf[0] != '\0') {
            platform::DiscardTemporaryAt(dirFd, &file);
            return false;
        }
        return true;
    }
    // Whether the file decoded whole is to be kept: a file that failed its
    // CRC check is kept only where it replaces nothing.
    bool Kept(bool checked) const { return checked || !replacing; }
    // Time and attributes go through the open descriptor, never a path, once
    // the data is whole.  A worker gives them before it hands the file back,
    // so that only the naming is left to the caller's thread.
    void GiveTimeAndAttributes(EngineState& e, const ZipFileEntry& node, const CentralFields& entry) {
        assert(!given);
        given = true;
        FILETIME utc;
        if (EntryWriteTime(e, node, &utc)) platform::FileSetLastWriteTime(file.fd, &utc);
        const uint32_t mode = UnixModeToRestore(entry);
        if (mode == 0 || !platform::kModeSaysAllAttributes)
            platform::SetFileAttributesOf(file.fd, entry.externalAttributes);
        // A file made with the very bits (the umask took none of them)
        // needs no change.
        if (mode != 0 && (file.mode == 0 || (mode & 0777) != file.mode)) platform::SetFileModeOf(file.fd, mode);
    }
    // The file, kept, takes its name.
    void Finish(EngineState& e, const ZipFileEntry& node, const CentralFields& entry, int archive, bool checked) {
        if (!Kept(checked)) return;
        if (!given) GiveTimeAndAttributes(e, node, entry);
        // The archive is never replaced, even by a name swapped in meanwhile
        // (a move that replaces nothing cannot replace it).
        if ((replacing && platform::IsSameFileAt(dirFd, target.leaf.c_str(), archive)) ||
            platform::PlaceTemporaryAt(dirFd, &file, target.leaf.c_str(), replacing, nullptr) !=
                platform::PlaceResult::Done)
            SetStatus(e, VX_CANNOT_CREATE_OUTPUT);
    }
};

// Local records and data of the listed entries must not overlap: several
// central entries sharing one record would write its data again and again.
// Each span runs from the local header to the end of the entry's data.  An
// entry without data (a directory, an empty file) writes nothing however
// often it is named, so writers that list a directory twice are not refused.
// The headers read here are kept in `headers` (one per listed entry, in list
// order; an entry without data gets none), so that extraction reads none of
// them again.
bool EntriesOverlap(const ZipFileList& list, int archive, std::vector<LocalHeader>* headers) {
    struct Span {
        uint64_t begin, end;
    };
    std::vector<Span> spans;
    RecordReader in(archive, 0, kLocalHeaderBlock);
    for (const ZipFileEntry* node = list.first; node; node = node->next) {
        const WideFields& wide = WideOf(node);
        headers->emplace_back();
        if (wide.compressedSize == 0) continue;
        const LocalHeader header = ReadLocalHeader(in, wide.localHeaderOffset, 0, nullptr);
        headers->back() = header;
        uint64_t headerLength = kLocalHeaderSize;
        if (header.fixed) headerLength += header.nameLength + header.extraLength;
        // Sums that would wrap (32-bit fields cannot make one) end at the
        // top, where they overlap whatever follows.
        const uint64_t end = wide.localHeaderOffset + headerLength + wide.compressedSize;
        spans.push_back({wide.localHeaderOffset, end < wide.localHeaderOffset ? UINT64_MAX : end});
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
    return std::adjacent_find(spans.begin(), spans.end(),
                              [](const Span& a, const Span& b) { return b.begin < a.end; }) != spans.end();
}

// How far DecodeEntryFile took an entry.
struct Decoded {
    bool createFailed = false;  // its temporary file could not be made
    bool reached = false;       // decoded whole: the file is to be placed (or, unchecked, kept)
    bool checked = false;       // its CRC-32 (or authentication code) holds
};

// An entry up to its check, with no host callback but the password's and the
// progress reports: local header, temporary file (in `output`, unless the
// pass only checks), password step, decoder, CRC-32.  knownDir: the entry's
// output directory when it is open already, else -1; archive: a descriptor
// of the archive for this thread; known: its local header as the pass read
// it already (read here when not whole).
Decoded DecodeEntryFile(StreamState& s, const ZipFileEntry& node, int knownDir, int archive, const LocalHeader& known,
                        OutputFile& output) {
    EngineState& e = s.e;
    Decoded decoded;
    SetStatus(e, VX_OK);
    ResetStream(s, *FieldsOf(&node));
    const CentralFields& entry = s.current;
    const WideFields& wide = WideOf(node);
    s.out.Reset(wide.uncompressedSize);

    // WinZip AES is read where the host opted into what ZIP became: its real
    // method, in the entry's 0x9901 field, decides then.
    const bool aesEntry = entry.method == kMethodAes && e.modernFormats;
    if (!aesEntry && !EntryDecodable(e, entry)) {
        SetStatus(e, VX_UNSUPPORTED_ENTRY);
        return decoded;
    }
    const bool encrypted = (entry.flags & kFlagEncrypted) != 0;
    // Declared before the streams' cleanup: the source decrypts through it
    // until the cleanup has run.
    AesEntry aes;

    HeapBlock inBuf(static_cast<uint8_t*>(AllocateWork(kSourceBufferSize)));
    if (!inBuf) {
        SetStatus(e, VX_OUT_OF_MEMORY);
        return decoded;
    }
    s.in.buffer = inBuf.get();
    s.archive = archive;
    s.in.memory = nullptr;
    s.in.Reset(wide.compressedSize);
    struct Cleanup {
        StreamState& s;
        ~Cleanup() {
            s.in.buffer = nullptr;
            s.in.cipher = nullptr;
            s.in.Reset(0);
            s.output = -1;
        }
    } cleanup{s};

    // The local name is wanted only as the password's name.
    char localName[kPathField] = "";
    LocalHeader header = known;
    if (!known.whole || encrypted) {
        // One read for the fixed part and the name as far as it is kept.
        RecordReader in(archive, 0, sizeof(LocalFields) + kMaxText);
        header = ReadLocalHeader(in, wide.localHeaderOffset, entry.flags, localName);
    }
    if (!header.whole) {
        SetStatus(e, VX_FILE_ERROR);
        return decoded;
    }
    const uint16_t localExtraLength = header.extraLength;
    s.in.position =
        static_cast<int64_t>(wide.localHeaderOffset + kLocalHeaderSize + header.nameLength) + header.extraLength;
    if (aesEntry) {
        const uint16_t found = ReadAesField(archive, s.in.position - localExtraLength, localExtraLength, node.extra,
                                            node.extra ? node.extraLength : 0, &aes.field);
        if (found != VX_OK || !encrypted) {
            SetStatus(e, found != VX_OK ? found : VX_BAD_DATA);
            return decoded;
        }
        if (aes.field.method == kMethodAes || !MethodDecoded(aes.field.method)) {
            SetStatus(e, VX_UNSUPPORTED_ENTRY);
            return decoded;
        }
        s.current.method = aes.field.method;
    }

    platform::ClearSystemError();
    if (!s.checkOnly) {
        if (!output.Create(e, knownDir, archive)) {
            // With the system's reason: a directory out of inodes or quota
            // refuses a new file where there is room for data.
            SetStatusFromSystem(e, VX_CANNOT_CREATE_OUTPUT);
            decoded.createFailed = true;
            return decoded;
        }
        s.output = output.file.fd;
    }

    if (encrypted) {
        ToWorkingSeparatorsInPlace(localName);
        SetStatus(e, VX_OK);
        if (aesEntry) {
            if (SetStatus(e, AesPasswordStep(s, localName, aes)) != VX_OK) return decoded;
        } else if (!PasswordStep(s, localName)) {
            SetStatus(e, VX_CANNOT_DECRYPT);
            return decoded;
        }
    }

    SetStatus(e, VX_OK);
    DecodeEntry(s);
    if (Status(e) != 0) return decoded;
    // Data that fails its authentication code is kept nowhere, not even
    // where it would replace nothing: it may have been altered on purpose.
    if (aesEntry && SetStatus(e, CheckAesAuthentication(s, aes)) != VX_OK) return decoded;

    // AE-2 stores no CRC-32: its authentication code, checked above, stands for it.
    decoded.checked = (aesEntry && aes.field.vendorVersion == 2) || ~s.out.crc == entry.crc32;
    decoded.reached = true;
    return decoded;
}

// An entry decoded whole: its file takes its name (kept, unchecked, only
// where it replaces nothing) and a failed check gives the entry its status.
void PlaceEntryFile(const StreamState& s, const ZipFileEntry& node, OutputFile& output, int archive, bool checked) {
    EngineState& e = s.e;
    if (!s.checkOnly) output.Finish(e, node, *FieldsOf(&node), archive, checked);
    if (!checked) SetStatus(e, VX_CRC_MISMATCH);
}

void ExtractEntry(StreamState& s, const ZipFileEntry& node, const OutputTarget& target, int knownDir, int archive,
                  const LocalHeader& known) {
    OutputFile output(target);
    const Decoded decoded = DecodeEntryFile(s, node, knownDir, archive, known, output);
    if (decoded.reached) PlaceEntryFile(s, node, output, archive, decoded.checked);
}

// ---------------------------------------------------------------------------
// Entries decoded ahead on worker threads.
//
// The caller's thread goes through the entries in list order and makes every
// host callback, as one thread does.  Ahead of it, entries are handed to
// workers, each decoding with a thread, an engine instance, a descriptor of
// the archive, streams and decoder memory of its own, into the temporary
// file beside the entry's target (never under its name).  A worker asks the
// host nothing: it records the progress percentages and tries the password
// at hand when the entry was handed out.  When the caller reaches the entry
// it makes the callbacks one thread makes before the data (file name, the
// replace question) and then, in place of decoding, replays the recorded
// percentages through the progress callback (a cancel there removes the
// temporary, as it would stop the decoder), takes the worker's status and
// names the file, all in order.  The worker has given the file its time and
// attributes already, through its descriptor, wherever one thread would give
// them (a file decoded whole that is kept): they depend on the entry and the
// pass's settings alone.
//
// The rule that keeps the callbacks, their answers and the files those of one
// thread: a worker's result is used only where one thread would have made no
// other callback and seen the same things.  It is thrown away and the entry
// decoded again in order on the caller's thread when the worker would have
// asked for a password (none at hand, or a wrong one), when the password at
// hand has changed since, when its temporary file could not be made (the
// archive itself as target refuses it), when whether something stands under
// the target differs from what the worker found, when the directory the
// caller opens for the entry is not the one the worker wrote in (or, for a
// file written elsewhere, not on its file system), or when the worker was
// stopped.  Directory entries and links are never handed out: the caller
// makes them in order, while entries after them go ahead (a directory's mode
// and time and the links wait for the end of the pass anyway).  An entry
// whose directory does not exist yet (its directory entry, or an earlier
// file, makes it in order) is decoded into a file without a name in the
// nearest directory above it that exists, which the caller's thread names
// into the entry's directory once it is there: a file made there gets what
// a file made in the new directory would (its group and default access
// rules come down from there), and a file system that has no files without
// a name gets no such entry handed out.  Other entries that make something
// other than a file (a name that cannot be made, a directory level that is
// a link) are never handed out: handing out stops there until the caller
// has dealt with that entry in order.  A callback that changes the
// settings the pass works by (options, paths, modern formats) ends the
// decoding ahead for the rest of the pass.
//
// Bounds: at most kAheadPerThread entries per thread, and kMaxAhead in all,
// are handed out and not yet dealt with (each holds an open temporary file
// and its recorded percentages).  Handing out happens only on the caller's
// thread, between its entries: the workers have that much to do while it
// decodes a large entry itself.  At most `threads` entries decode at once,
// each with its own 64 KiB source buffer and its decoder's window and
// tables.  When the pass ends early (a failure that stops it, a cancel) the
// workers are stopped and every temporary file of a later entry removed
// before the pass returns.
// ---------------------------------------------------------------------------
constexpr size_t kAheadPerThread = 32;
constexpr size_t kMaxAhead = 256;

struct AheadJob {
    const ZipFileEntry* node = nullptr;
    LocalHeader known;
    OutputTarget target;
    std::shared_ptr<platform::ScopedFile> dir;  // the target's directory, opened at hand-out
    platform::FileIdentity dirId;               // ... and which directory that is
    bool elsewhere = false;                     // dir is the nearest above the target's, which was missing
    char password[kTextField] = {};             // the password at hand at hand-out
    // What the worker made of it.
    std::unique_ptr<OutputFile> output;
    std::vector<int32_t> reports;  // the progress percentages, in order
    Decoded decoded;
    uint16_t status = VX_OK;
    int systemError = 0;               // what the engine kept with the status
    int lastError = 0;                 // the thread's last system error when it was done
    Refusal refused;                   // the refusal, as facts ...
    char refusal[kRefusalField] = {};  // ... or in words of its own
    bool wholeRun = false;             // the worker ran it to its end, unstopped
    bool stopped = false;              // the recorder stopped the decoder
    bool recordReports = false;        // the host has a progress callback
    bool askedPassword = false;        // it would have asked the host for a password
    std::atomic<bool> abandoned{false};
};

// What the pass works by, as it stood when the pass began.
struct PassSettings {
    uint16_t options = 0;
    bool modernFormats = false;
    std::string outputPath, relativePath;
    static PassSettings Now(const EngineState& e) {
        return PassSettings{e.options, e.modernFormats, e.outputPath, e.relativePath};
    }
    bool operator==(const PassSettings&) const = default;
};

class AheadPass {
public:
    // Null when the pass runs on the caller's thread alone.
    static std::unique_ptr<AheadPass> Start(const StreamState& s, const std::vector<const ZipFileEntry*>& nodes,
                                            const std::vector<LocalHeader>& headers, int archive,
                                            const PassHooks& hooks);
    ~AheadPass() { StopAll(); }
    // The caller's turn at entry `index`: hands out what may go ahead, then
    // the worker's result for the entry, or null when the caller decodes it.
    AheadJob* Reach(size_t index);
    // The caller is done with entry `index`; a temporary file it did not
    // place is removed.
    void Release(size_t index) {
        if (!jobs_[index]) return;
        jobs_[index].reset();
        --inFlight_;
    }

    AheadPass(const StreamState& s, const std::vector<const ZipFileEntry*>& nodes,
              const std::vector<LocalHeader>& headers, int archive, const PassHooks& hooks)
        : e_(s.e),
          checkOnly_(s.checkOnly),
          nodes_(nodes),
          headers_(headers),
          archive_(archive),
          hooks_(hooks),
          settings_(PassSettings::Now(s.e)),
          jobs_(nodes.size()) {}

private:
    static void Run(void* context, size_t index, uint32_t slot);
    static int32_t Record(void* context, int32_t percent);
    static int32_t AskedForPassword(void* context, char* password, const char* name);
    enum class Handout { Job, PassOver, Stop };
    Handout Prepare(size_t index, AheadJob& job);
    void Fill(size_t reached);
    void StopAll();

    EngineState& e_;  // the instance the pass runs on
    const bool checkOnly_;
    const std::vector<const ZipFileEntry*>& nodes_;
    const std::vector<LocalHeader>& headers_;
    const int archive_;
    const PassHooks& hooks_;
    const PassSettings settings_;
    bool hostProgress_ = false, hostPassword_ = false;
    std::vector<std::unique_ptr<AheadJob>> jobs_;
    std::deque<platform::ScopedFile> readers_;  // one descriptor of the archive per worker
    std::unique_ptr<EntryWorkers> workers_;
    size_t limit_ = 0;
    size_t inFlight_ = 0;
    size_t next_ = 0;            // the first entry not yet considered for handing out
    size_t barrier_ = SIZE_MAX;  // handing out waits until the caller is past this entry
    std::string dirName_;        // the directory last opened for handing out
    std::shared_ptr<platform::ScopedFile> dir_;
    platform::FileIdentity dirId_;
    bool dirElsewhere_ = false;
    std::atomic<bool> noUnnamed_{false};  // a worker found that files without a name cannot be made here
    bool stopped_ = false;
};

std::unique_ptr<AheadPass> AheadPass::Start(const StreamState& s, const std::vector<const ZipFileEntry*>& nodes,
                                            const std::vector<LocalHeader>& headers, int archive,
                                            const PassHooks& hooks) {
    const EngineState& e = s.e;
    const uint32_t threads = std::min(e.extractThreads, kMaxExtractThreads);
    // Bytes handed on to a tap stay on the caller's thread, in order.
    if (threads <= 1 || nodes.size() < 2 || (s.checkOnly && s.tap.put)) return nullptr;
    auto pass = std::make_unique<AheadPass>(s, nodes, headers, archive, hooks);
    pass->hostProgress_ = e.host.progress != nullptr;
    pass->hostPassword_ = e.host.password != nullptr;
    const uint32_t workers = threads - 1;
    for (uint32_t n = 0; n < workers; ++n) {
        pass->readers_.emplace_back(platform::FileReopenForReading(archive));
        if (pass->readers_.back().fd < 0) return nullptr;
    }
    pass->workers_ = std::make_unique<EntryWorkers>(nodes.size(), workers, &AheadPass::Run, pass.get());
    if (pass->workers_->Workers() == 0) return nullptr;
    pass->limit_ = std::min(kAheadPerThread * threads, kMaxAhead);
    return pass;
}

// Whether entry `index` may go ahead, and where it goes; the same steps as
// ExtractNode takes before its first callback.
AheadPass::Handout AheadPass::Prepare(size_t index, AheadJob& job) {
    EngineState& e = e_;
    const ZipFileEntry& node = *nodes_[index];
    job.node = &node;
    job.known = headers_[index];
    CopyText(job.password, sizeof job.password, e.password);
    if (checkOnly_) return NamesDirectory(node.name) ? Handout::PassOver : Handout::Job;
    const char* name = node.name;
    if (EntryNameWasCut(node)) {
        name = hooks_.wholeName ? hooks_.wholeName(hooks_.context, node) : nullptr;
        if (!name) return Handout::Stop;
    }
    const PathResult path = MakeOutputPath(e, name, hooks_.wholeName != nullptr, &job.target);
    if (path == PathResult::Directory || (path == PathResult::Ok && IsLinkEntry(e, node))) return Handout::PassOver;
    if (path != PathResult::Ok) return Handout::Stop;
    if (!dir_ || dirName_ != job.target.relativeDir) {
        const char* base = e.outputPath;
        platform::OutputFailure why;
        dir_ = std::make_shared<platform::ScopedFile>(
            platform::OpenOutputDirectory(base, job.target.relativeDir.c_str(), false, &why));
        dirName_ = job.target.relativeDir;
        dirElsewhere_ = false;
        // A missing directory: the nearest one above it that is there.
        std::string above = job.target.relativeDir;
        while (dir_->fd < 0 && why == platform::OutputFailure::Missing && !above.empty() &&
               platform::kUnnamedTemporaries && !noUnnamed_.load(std::memory_order_relaxed)) {
            above.pop_back();
            const size_t slash = above.rfind('\\');
            above.resize(slash == std::string::npos ? 0 : slash + 1);
            dir_->fd = platform::OpenOutputDirectory(base, above.c_str(), false, &why);
            dirElsewhere_ = true;
        }
        if (dir_->fd >= 0 && !platform::IdentityOf(dir_->fd, &dirId_)) platform::CloseFile(&dir_->fd);
    }
    if (dir_->fd < 0) {
        dir_.reset();
        return Handout::Stop;
    }
    // The archive itself as target is left to the worker, whose temporary
    // file it refuses.  Nothing stands in a directory that is not there.
    job.dir = dir_;
    job.dirId = dirId_;
    job.elsewhere = dirElsewhere_;
    job.target.vacant = dirElsewhere_;
    return Handout::Job;
}

void AheadPass::Fill(size_t reached) {
    next_ = std::max(next_, reached);
    while (barrier_ == SIZE_MAX && next_ < nodes_.size() && inFlight_ < limit_) {
        const size_t index = next_;
        if (!nodes_[index]->selected) {
            ++next_;
            continue;
        }
        auto job = std::make_unique<AheadJob>();
        const Handout handout = Prepare(index, *job);
        if (handout == Handout::PassOver) {
            ++next_;
            continue;
        }
        if (handout == Handout::Stop) {
            barrier_ = index;
            break;
        }
        jobs_[index] = std::move(job);
        ++inFlight_;
        ++next_;
        workers_->Add(index);
    }
}

AheadJob* AheadPass::Reach(size_t index) {
    if (stopped_) return nullptr;
    if (!(PassSettings::Now(e_) == settings_)) {
        StopAll();
        return nullptr;
    }
    if (barrier_ != SIZE_MAX && index >= barrier_) {
        // The entry that stopped the handing out is the caller's; what
        // follows it goes ahead again once it has been dealt with.
        if (index == barrier_) return nullptr;
        barrier_ = SIZE_MAX;
    }
    Fill(index);
    AheadJob* job = jobs_[index].get();
    if (!job) return nullptr;
    if (!workers_->Finish(index)) {
        Release(index);
        return nullptr;
    }
    return job;
}

void AheadPass::StopAll() {
    if (stopped_) return;
    stopped_ = true;
    for (const std::unique_ptr<AheadJob>& job : jobs_)
        if (job) job->abandoned = true;
    if (workers_) workers_->Stop();
    for (size_t i = 0; i < jobs_.size(); ++i) Release(i);
}

int32_t AheadPass::Record(void* context, int32_t percent) {
    AheadJob& job = *static_cast<AheadJob*>(context);
    // Stopped, the entry is decoded again in order, where the host decides.
    if (job.abandoned.load(std::memory_order_relaxed) || CancelRequested()) {
        job.stopped = true;
        return 0;
    }
    if (!job.recordReports) return 1;
#ifdef __cpp_exceptions
    try {
#endif
        job.reports.push_back(percent);
#ifdef __cpp_exceptions
    } catch (const std::bad_alloc&) {
        job.stopped = true;
        return 0;
    }
#endif
    return 1;
}

int32_t AheadPass::AskedForPassword(void* context, char*, const char*) {
    static_cast<AheadJob*>(context)->askedPassword = true;
    return 0;
}

void AheadPass::Run(void* context, size_t index, uint32_t slot) {
    AheadPass& pass = *static_cast<AheadPass*>(context);
    AheadJob& job = *pass.jobs_[index];
    // The worker's own instance: the settings the pass works by, the password
    // at hand-out, and in place of the host the recorder.
    EngineState e;
    e.options = pass.settings_.options;
    e.modernFormats = pass.settings_.modernFormats;
    CopyText(e.password, sizeof e.password, job.password);
    e.host = HostInterface{};
    e.host.context = &job;
    job.recordReports = pass.hostProgress_;
    // Installed whatever the host has, so that a stopped pass stops the
    // decoder at its next report.
    e.host.progress = &AheadPass::Record;
    if (pass.hostPassword_) e.host.password = &AheadPass::AskedForPassword;
    const int archive = slot < pass.readers_.size() ? pass.readers_[slot].fd : pass.archive_;
    StreamState s(e);
    s.checkOnly = pass.checkOnly_;
#ifdef __cpp_exceptions
    try {
#endif
        job.output = std::make_unique<OutputFile>(job.target);
        job.output->unnamedOnly = job.elsewhere;
        job.decoded = DecodeEntryFile(s, *job.node, job.dir ? job.dir->fd : -1, archive, job.known, *job.output);
        if (!s.checkOnly && job.decoded.reached && job.output->Kept(job.decoded.checked))
            job.output->GiveTimeAndAttributes(e, *job.node, *FieldsOf(job.node));
#ifdef __cpp_exceptions
    } catch (const std::exception&) {
        return;  // not whole: the caller decodes the entry itself
    }
#endif
    if (job.elsewhere && job.decoded.createFailed) pass.noUnnamed_.store(true, std::memory_order_relaxed);
    job.status = e.result.code;
    job.systemError = e.result.systemError;
    job.lastError = platform::LastSystemError();
    job.refused = e.result.refused;
    if (e.result.refused.kind == RefusalKind::Words) CopyText(job.refusal, sizeof job.refusal, e.result.words.c_str());
    job.wholeRun = !job.stopped && !job.abandoned;
}

// The directory of the last entry extracted, held open for the next one:
// entries of one directory follow each other.
struct HeldDirectory {
    platform::ScopedFile dir;
    std::string name;
    platform::FileIdentity id;
    bool identified = false;  // id is the open directory's (taken when first wanted)
    // Which directory is open; null when that cannot be told.
    const platform::FileIdentity* Identity() {
        if (!identified && dir.fd >= 0) identified = platform::IdentityOf(dir.fd, &id);
        return identified ? &id : nullptr;
    }
};

// Takes the worker's result for the entry the caller has reached, as if it
// were decoding it now; false when one thread could have done otherwise (see
// above): the caller then decodes the entry itself.  held: in an extraction,
// the directory the caller's thread opened for the entry, and `vacant`
// whether it found nothing under the name there.
bool UseAhead(const StreamState& s, const ZipFileEntry& node, AheadJob* job, int archive, HeldDirectory* held,
              bool vacant) {
    EngineState& e = s.e;
    if (!job || !job->wholeRun || job->askedPassword || !job->output || strcmp(job->password, e.password) != 0 ||
        job->decoded.createFailed)
        return false;
    if (!s.checkOnly && job->output->file.fd >= 0) {
        // A file written elsewhere has no name, which a link on the same
        // file system can give it in any directory.
        const platform::FileIdentity* dir = held->Identity();
        if (!dir || (job->elsewhere ? dir->device != job->output->file.id.device : !(*dir == job->dirId))) return false;
        // Where the caller found the name vacant one thread makes the file
        // without another look, as one that replaces nothing.
        WIN32_FIND_DATAA found{};
        const bool standing = !vacant && platform::FindOutputFile(held->dir.fd, job->target.leaf.c_str(), &found);
        if (standing != job->output->replacing) return false;
    }
    SetStatus(e, VX_OK);
    for (const int32_t percent : job->reports) {
        if (e.host.progress && CallHost(e, e.host.progress, e.host.context, percent) == 0) {
            SetStatus(e, VX_CANCELLED);
            return true;
        }
    }
    if (job->refused.kind == RefusalKind::Words)
        RefuseInWords(e, job->refusal);
    else if (job->refused.kind != RefusalKind::None)
        e.result.refused = job->refused;
    if (job->systemError != 0) e.result.systemError = job->systemError;
    platform::SetSystemError(job->lastError);
    SetStatus(e, job->status);
    if (job->decoded.reached) {
        // Named in the directory opened for it now, as on one thread.
        if (!s.checkOnly) job->output->dirFd = held->dir.fd;
        PlaceEntryFile(s, node, *job->output, archive, job->decoded.checked);
    }
    return true;
}

// A directory entry with paths kept: its levels are made below the output
// directory, level by level and never through a link.  With modern formats
// its mode and time are given once the pass has written its files.
void MakeEntryDirectory(EngineState& e, const ZipFileEntry& node, const OutputTarget& target, Deferred* deferred) {
    platform::OutputFailure why;
    platform::ScopedFile dir;
    dir.fd = platform::OpenOutputDirectory(e.outputPath, target.relativeDir.c_str(), true, &why);
    if (dir.fd < 0) {
        SetStatus(e, VX_CANNOT_CREATE_OUTPUT);
        return;
    }
    if (!e.modernFormats) return;
    Deferred::Directory d;
    d.dir = target.relativeDir;
    const uint32_t mode = node.externalAttributes >> 16;
    if ((node.versionMadeBy >> 8) == platform::kHostUnix && (mode & kUnixTypeMask) == kUnixDirectory)
        d.mode = mode & 0777;
    d.timed = EntryWriteTime(e, node, &d.time);
    deferred->directories.push_back(std::move(d));
}

// The bytes of a link entry's target, gathered by a check-only decode.
struct LinkTarget {
    std::string text;
};
bool PutLinkTarget(void* context, const uint8_t* data, uint32_t n) {
    std::string& text = static_cast<LinkTarget*>(context)->text;
    if (text.size() + n > kMaxLinkTarget) return false;
    text.append(reinterpret_cast<const char*>(data), n);
    return true;
}

// A link entry: its target is decoded and checked (CRC, password) like any
// entry's data, then checked to stay inside the output directory, and the
// link is made at the end of the pass.  Nothing is written for a link that
// is refused.
void ExtractLink(StreamState& s, const ZipFileEntry& node, const OutputTarget& target, int archive,
                 const LocalHeader& known, Deferred* deferred) {
    EngineState& e = s.e;
    if (!platform::kMakesLinks) {
        SetStatus(e, VxLinksNotMade);
        return;
    }
    // The declared size bounds what is decoded: a huge "target" is refused
    // before a byte of it is read.
    if (node.uncompressedSize == 0 || node.uncompressedSize > kMaxLinkTarget) {
        SetStatus(e, VxLinkRefused);
        return;
    }
    LinkTarget link;
    const bool checkOnly = s.checkOnly;
    const DecodeTap tap = s.tap;
    s.checkOnly = true;
    s.tap = DecodeTap{PutLinkTarget, &link};
    ExtractEntry(s, node, target, -1, archive, known);
    s.checkOnly = checkOnly;
    s.tap = tap;
    if (Status(e) != 0) return;
    if (!LinkTargetStaysInside(target.relativeDir.c_str(), link.text.data(), link.text.size())) {
        SetStatus(e, VxLinkRefused);
        return;
    }
    Deferred::Link made{target.relativeDir, target.leaf, std::move(link.text)};
    made.timed = EntryWriteTime(e, node, &made.time);
    deferred->links.push_back(std::move(made));
}

// Makes the pass's links, then gives its directories their modes and times.
// Each directory is opened level by level, never through a link; the
// archive itself is never replaced by a link.
void FinishDeferred(EngineState& e, Deferred& deferred, int archive) {
    const char* base = e.outputPath;
    for (const Deferred::Link& link : deferred.links) {
        platform::OutputFailure why;
        const platform::ScopedFile dir(platform::OpenOutputDirectory(base, link.dir.c_str(), false, &why));
        if (dir.fd < 0 || platform::IsSameFileAt(dir.fd, link.leaf.c_str(), archive) ||
            !platform::MakeLinkAt(dir.fd, link.leaf.c_str(), link.target.c_str(), link.timed ? &link.time : nullptr)) {
            if (Status(e) == 0) SetStatus(e, VX_CANNOT_CREATE_OUTPUT);
        }
    }
    // Deepest first: a directory's own time is set after its children's.
    std::stable_sort(deferred.directories.begin(), deferred.directories.end(),
                     [](const Deferred::Directory& a, const Deferred::Directory& b) { return a.dir > b.dir; });
    for (const Deferred::Directory& d : deferred.directories) {
        platform::OutputFailure why;
        const platform::ScopedFile dir(platform::OpenOutputDirectory(base, d.dir.c_str(), false, &why));
        if (dir.fd >= 0) platform::SetDirectoryModeAndTime(dir.fd, d.mode, d.timed ? &d.time : nullptr);
    }
}

// The host hears of each entry checked; there is no output path.
void CheckEntry(StreamState& s, const ZipFileEntry& node, int archive, const LocalHeader& known, AheadJob* ahead) {
    EngineState& e = s.e;
    char text[kPathField];
    text[0] = '\\';
    CopyText(text + 1, kPathField - 1, node.name);
    AnnounceName(e, text, "");
    if (!UseAhead(s, node, ahead, archive, nullptr, false)) ExtractEntry(s, node, OutputTarget{}, -1, archive, known);
}

// What became of one listed entry.
enum class Step { Done, PassedOver };

// Extracts (or tests) one selected entry; the outcome is the status code.
// ahead: what a worker made of it, when one decoded it.
Step ExtractNode(StreamState& s, const ZipFileEntry& node, int archive, const LocalHeader& known,
                 const PassHooks& hooks, HeldDirectory& held, Deferred* deferred, AheadJob* ahead) {
    EngineState& e = s.e;
    SetStatus(e, VX_OK);
    if (s.checkOnly) {
        // A test writes nothing: the entry's name is never made a path,
        // so neither a long name nor one with nothing safe in it keeps
        // its data from being checked.  Only a directory has none.
        if (NamesDirectory(node.name)) return Step::PassedOver;
        CheckEntry(s, node, archive, known, ahead);
        return Step::Done;
    }
    // A name cut to fit could stand for another entry's name: only its whole
    // form, when the caller has it, says where the entry goes.
    const char* name = node.name;
    if (EntryNameWasCut(node)) {
        name = hooks.wholeName ? hooks.wholeName(hooks.context, node) : nullptr;
        if (!name) {
            SetStatus(e, VX_CANNOT_CREATE_OUTPUT);
            return Step::Done;
        }
    }
    OutputTarget target;
    const PathResult path = MakeOutputPath(e, name, hooks.wholeName != nullptr, &target);
    if (path == PathResult::Skip) return Step::PassedOver;
    if (path == PathResult::TooLong) {
        SetStatus(e, VX_CANNOT_CREATE_OUTPUT);
        return Step::Done;
    }
    if (path == PathResult::Directory) {
        MakeEntryDirectory(e, node, target, deferred);
        return Step::Done;
    }

    char text[kPathField], shown[kPathField] = "";
    text[0] = '\\';
    CopyText(text + 1, kPathField - 1, node.name);
    if (e.host.fileName) CopyText(shown, kPathField, target.path.c_str());
    AnnounceName(e, text, shown);

    // What is there already, seen without following links: a link at a
    // directory level refuses the entry, and the archive itself is never
    // an output file.  Nothing is asked about a refused entry.
    if (held.dir.fd < 0 || held.name != target.relativeDir) {
        platform::OutputFailure why;
        platform::CloseFile(&held.dir.fd);
        held.dir.fd = platform::OpenOutputDirectory(e.outputPath, target.relativeDir.c_str(), false, &why);
        held.name = target.relativeDir;
        held.identified = false;
        if (held.dir.fd < 0 && why == platform::OutputFailure::Link) {
            SetStatus(e, VX_CANNOT_CREATE_OUTPUT);
            return Step::Done;
        }
    }
    // One look at the name: where nothing stands (the usual case) there is
    // nothing more to ask.
    WIN32_FIND_DATAA existing;
    target.vacant = !platform::FindOutputFile(held.dir.fd, target.leaf.c_str(), &existing);
    if (!target.vacant && platform::IsSameFileAt(held.dir.fd, target.leaf.c_str(), archive)) {
        SetStatus(e, VX_CANNOT_CREATE_OUTPUT);
        return Step::Done;
    }
    const int answer =
        target.vacant ? 0 : OverwriteCheck(e, node, target.path.c_str(), held.dir.fd, target.leaf.c_str());
    if (answer == 1) return Step::PassedOver;
    if (answer == 2) {
        SetStatus(e, VX_CANCELLED);
        return Step::Done;
    }
    if (Status(e) != 0) return Step::Done;
    if (IsLinkEntry(e, node))
        ExtractLink(s, node, target, archive, known, deferred);
    else if (!UseAhead(s, node, ahead, archive, &held, target.vacant))
        ExtractEntry(s, node, target, held.dir.fd, archive, known);
    return Step::Done;
}

void ExtractList(StreamState& s, const ZipFileList& list, int archive, const PassHooks& hooks) {
    EngineState& e = s.e;
    SetStatus(e, VX_OK);
    std::vector<LocalHeader> headers;
    if (EntriesOverlap(list, archive, &headers)) {
        SetStatus(e, VX_BAD_DATA);
        return;
    }
    HeldDirectory held;
    Deferred deferred;
    uint16_t firstFailure = VX_OK;
    std::vector<const ZipFileEntry*> nodes;
    for (const ZipFileEntry* node = list.first; node; node = node->next) nodes.push_back(node);
    std::unique_ptr<AheadPass> ahead = AheadPass::Start(s, nodes, headers, archive, hooks);
    for (size_t index = 0; index < nodes.size(); ++index) {
        const ZipFileEntry* node = nodes[index];
        if (!node->selected) continue;
        AheadJob* job = ahead ? ahead->Reach(index) : nullptr;
        const Step step = ExtractNode(s, *node, archive, headers[index], hooks, held, &deferred, job);
        if (ahead) ahead->Release(index);
        if (step == Step::PassedOver) continue;
        const uint16_t status = Status(e);
        if (hooks.entryDone) hooks.entryDone(hooks.context, *node, status);
        if (status == VX_OK) continue;
        if (firstFailure == VX_OK) firstFailure = status;
        // A cancel ends the pass whatever the caller asked for.
        if (!hooks.keepGoing || status == VX_CANCELLED) break;
    }
    // Nothing decoded ahead for an entry not reached is left behind.
    ahead.reset();
    // Whichever entry ended the pass, what was checked before it is made;
    // a cancel stops everything.
    if (!s.checkOnly && firstFailure != VX_CANCELLED) {
        SetStatus(e, VX_OK);
        FinishDeferred(e, deferred, archive);
        if (firstFailure != VX_OK) SetStatus(e, firstFailure);
    } else {
        SetStatus(e, firstFailure);
    }
}

// The pass reads through a descriptor of its own: a callback that opens
// another archive (or closes this one) leaves the running entry reading the
// archive it started on.
void ExtractThroughOwnDescriptor(StreamState& stream, const ZipFileList& list, const PassHooks& hooks) {
    EngineState& e = stream.e;
    const platform::ScopedFile archive(platform::FileDuplicate(e.archive.handle));
    if (archive.fd < 0)
        SetStatus(e, VX_FILE_ERROR);
    else
        ExtractList(stream, list, archive.fd, hooks);
}

// checkOnly: decode and check, write nothing.
void RunExtraction(EngineState& e, FileMaskList* masks, bool checkOnly) {
    // Released however the pass ends, an exception included.
    struct EntryList {
        ZipFileList list{};
        ~EntryList() { ReleaseEntryList(&list); }
    } entries;
    ZipFileList& list = entries.list;
    SetStatus(e, VX_OK);
    // Extraction has no use for entry comments; extra fields (and the archive
    // comment) are kept as the host's options say, and always where modern
    // formats read the times they hold.
    BuildEntryList(e, &list, masks,
                   KeepBlocks{.extraFields = OptionsOn(e, arKeepExtraFields) || e.modernFormats, .comments = false});
    // The streams live for this pass only (a few hundred bytes; the source's
    // block is taken per entry): a host callback that starts another pass
    // gets streams of its own.
    StreamState stream(e);
    stream.checkOnly = checkOnly;
    if (Status(e) == 0) ExtractThroughOwnDescriptor(stream, list, PassHooks{});
}

}  // namespace

int OverwriteCheck(EngineState& e, const ZipFileEntry& entry, const char* /*outputPath*/, int dirFd, const char* leaf) {
    // A link counts as an existing file, dangling or not.
    WIN32_FIND_DATAA existing{};
    if (!platform::FindOutputFile(dirFd, leaf, &existing)) return 0;
    switch (AskToReplace(e, entry, existing, Replacing::FileByEntry)) {
        case ReplaceAnswer::Replace:
            // A link is replaced, not written through, so it needs no change.
            platform::MakeWritableAt(dirFd, leaf);
            return 0;
        case ReplaceAnswer::ReplaceAsIs: return 0;
        case ReplaceAnswer::Keep: return 1;
        case ReplaceAnswer::Stop: return 2;
    }
    return 0;
}

bool PasswordStep(StreamState& s, const char* name) {
    if (!PasswordAtHand(s.e, name)) return false;
    uint8_t header[kCryptHeaderSize];
    for (uint8_t& b : header) {
        const int c = s.in.Byte();
        if (c < 0) return false;
        b = static_cast<uint8_t>(c);
    }
    if (!AcceptPassword(s.e, name, header, s.current, s.cipher)) return false;
    s.in.StartDecrypting(s.cipher);
    return true;
}

void ExtractListed(EngineState& e, const ZipFileList& list, bool checkOnly, const DecodeTap* tap,
                   const PassHooks* hooks) {
    SetStatus(e, VX_OK);
    StreamState stream(e);
    stream.checkOnly = checkOnly;
    if (checkOnly && tap) stream.tap = *tap;
    ExtractThroughOwnDescriptor(stream, list, hooks ? *hooks : PassHooks{});
}

void ExtractEntries(EngineState& e, FileMaskList* masks) { RunExtraction(e, masks, false); }

void CheckEntries(EngineState& e, FileMaskList* masks) { RunExtraction(e, masks, true); }

}  // namespace vardex
