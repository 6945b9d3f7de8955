// The handle API (include/vxarchive.h): every VxArchive owns an engine
// instance of its own, handed to each operation under the handle's own lock,
// so handles on different threads run at once and never meet the classic
// exports' default instance.  The
// operations are the engine's own (extraction, test, update, delete); the
// handle adds an index of the central directory with whole UTF-8 names, a
// selection by position, its host callbacks and the last failure's detail.
#include "vxarchive.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/engine.h"
#include "api/masks.h"
#include "api/paths.h"
#include "archive/archive.h"
#include "archive/recover.h"
#include "extract/entry_streams.h"
#include "extract/extract.h"
#include "extract/workers.h"
#include "format/records.h"
#include "platform/platform.h"
#include "sfx/sfx.h"
#include "update/ahead.h"
#include "update/update.h"

using namespace vardex;

namespace {

// One central directory entry as the handle lists it.
struct IndexEntry {
    CentralFields fields{};
    WideFields wide{};    // sizes and offset at full width (Zip64)
    std::string name;     // UTF-8, whole, as stored ('/')
    std::string comment;  // as stored
    int64_t modified = 0;
    // What the engine's list holds of the entry, so that an operation lists
    // the archive without reading its directory again: its name in the
    // working form (unless it is `name` itself, as a plain ASCII name is),
    // its fields as the engine reads them, its extra block.
    bool nameIsWorking = false;
    std::string workingName;
    CentralFields listed{};
    std::vector<uint8_t> extra;
};

// The engine's entry list, held between calls that take one entry each
// (into memory or to a writer), so that a host going through the entries
// one by one has it made once.  Dropped whenever the index is
// read again.
struct HeldList {
    HeldList() = default;
    HeldList(const HeldList&) = delete;
    HeldList& operator=(const HeldList&) = delete;
    ~HeldList() { ReleaseEntryList(&list); }
    ZipFileList list{};
    std::vector<ZipFileEntry*> nodes;  // by index
    bool extraFields = false;
};

}  // namespace

struct VxArchive {
    VxArchive() { engine.modernFormats = true; }

    std::recursive_mutex mutex;  // a callback may call the handle again
    EngineState engine;
    VxCallbacks callbacks{};
    std::vector<IndexEntry> entries;
    std::vector<uint8_t> selected;  // one flag per entry
    std::unique_ptr<HeldList> held;
    std::string comment;                  // the archive comment as stored
    bool keepGoing = false;               // extraction and test go on past a failed entry
    Result last;                          // what the last call that failed left
    const VxSfxCallbacks* sfx = nullptr;  // while VxCreateSfx runs
    // Opened for recovery (VxOpenRecover): the index comes from the local
    // headers, each entry with what keeps its data from being read (0 when
    // nothing does), and the archive is not changed.
    bool recovered = false;
    std::vector<uint16_t> damage;
};

namespace {

constexpr uint32_t kDirectoryBlock = 65536;

// --- the host interface of a handle ------------------------------------------

VxArchive& Handle(void* context) { return *static_cast<VxArchive*>(context); }

int32_t HandleFileName(void* c, const char* from, const char* to) {
    VxArchive& a = Handle(c);
    return a.callbacks.fileName(a.callbacks.context, from, to);
}
int32_t HandleSkipFile(void* c, const char* path) {
    VxArchive& a = Handle(c);
    return a.callbacks.skipFile(a.callbacks.context, path);
}
// Always installed, so that a password set with VxSetPassword is tried
// without a callback; with none, a wrong password gives the entry up.
int32_t HandlePassword(void* c, char* password, const char* name) {
    VxArchive& a = Handle(c);
    return a.callbacks.password ? a.callbacks.password(a.callbacks.context, password, name) : 0;
}
int32_t HandleProgress(void* c, int32_t percent) {
    VxArchive& a = Handle(c);
    return a.callbacks.progress(a.callbacks.context, percent);
}
int32_t HandleReplace(void* c, VARDEX_FIND_DATA* existing, VARDEX_FIND_DATA* replacement) {
    VxArchive& a = Handle(c);
    return a.callbacks.replace(a.callbacks.context, existing, replacement);
}

// The stub library takes the classic callbacks, whose host word cannot hold
// a pointer: these find the handle whose VxCreateSfx runs on this thread
// (the innermost, should a callback build another).
thread_local VxArchive* t_sfxHandle = nullptr;
int32_t VARDEX_CALL SfxNextVolume(uint32_t, int32_t volume, char* path) {
    const VxSfxCallbacks& c = *t_sfxHandle->sfx;
    return c.nextVolume ? c.nextVolume(c.context, volume, path) : 1;
}
int32_t VARDEX_CALL SfxProgress(uint32_t, int32_t percent) {
    const VxSfxCallbacks& c = *t_sfxHandle->sfx;
    return c.progress ? c.progress(c.context, percent) : 1;
}
int32_t VARDEX_CALL SfxReplace(uint32_t, VARDEX_FIND_DATA* existing, VARDEX_FIND_DATA* replacement) {
    return HandleReplace(t_sfxHandle, existing, replacement);
}

void InstallHost(VxArchive& a) {
    HostInterface& host = a.engine.host;
    host.context = &a;
    host.fileName = a.callbacks.fileName ? &HandleFileName : nullptr;
    host.skipFile = a.callbacks.skipFile ? &HandleSkipFile : nullptr;
    host.password = &HandlePassword;
    host.progress = a.callbacks.progress ? &HandleProgress : nullptr;
    host.replace = a.callbacks.replace ? &HandleReplace : nullptr;
}

// The handle whose call runs on this thread (the innermost), for the
// classic VxLastRefusal a host calls from one of the call's callbacks.
thread_local VxArchive* t_running = nullptr;

// Runs one call on the handle: its lock, its host, and the failure's detail
// kept.  No exception leaves.
template <typename Body>
uint16_t Run(VxArchive* a, Body body) {
    if (!a) return VxBadArgument;
    const std::lock_guard<std::recursive_mutex> lock(a->mutex);
    struct Running {
        VxArchive* outer = t_running;
        ~Running() { t_running = outer; }
    } const running;
    t_running = a;
    InstallHost(*a);
    StartCall(a->engine.result);
    a->engine.result.refused = {};
    platform::ClearSystemError();
    uint16_t status;
    try {
        status = body(*a);
    } catch (...) {
        // Memory (bad_alloc, or a length or thread the library could not
        // have): the one kind of failure that throws below.
        status = VX_OUT_OF_MEMORY;
    }
    if (status != VX_OK) Settle(a->last, a->engine.result, status);
    return status;
}

// --- the index ---------------------------------------------------------------

// Bytes 1-127 only: a name that reads the same as CP437, the working form
// and UTF-8.
bool PlainAscii(const uint8_t* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (bytes[i] == 0 || bytes[i] >= 0x80) return false;
    return true;
}

// The whole name as UTF-8, read as the engine reads it, without the cut.
std::string Utf8Name(const CentralFields& fields, const uint8_t* stored, const uint8_t* extra) {
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    if (CentralNameBytes(fields, stored, extra, &bytes, &length))
        return std::string(reinterpret_cast<const char*>(bytes), length);
    // Each CP437 byte takes at most three UTF-8 bytes.
    std::string working(3 * length + 1, '\0');
    working.resize(platform::OemToChar(bytes, length, working.data(), working.size()));
    std::string utf8(3 * working.size() + 1, '\0');
    utf8.resize(platform::CharToUtf8(working.c_str(), utf8.data(), utf8.size()));
    return utf8;
}

// The last DOS date and time read as local time: entries of one archive
// often share them, and each reading consults the time zone anew.
struct LocalTimeMemo {
    uint32_t dos = 0xFFFFFFFFu;  // month 15: no date, which reads as 0 anyway
    int64_t seconds = 0;
};

// Seconds since 1970 UTC: the modification time of the extended timestamp
// or the NTFS field when the entry has one, else its DOS date and time as
// local time.
int64_t ModifiedTime(const CentralFields& fields, const uint8_t* extra, size_t extraLength, LocalTimeMemo& memo) {
    FILETIME local, utc;
    if (ExtraModifiedTime(extra, extraLength, &utc)) return platform::UnixSecondsOf(utc);
    const uint32_t dos = static_cast<uint32_t>(fields.date) << 16 | fields.time;
    if (dos == memo.dos) return memo.seconds;
    int64_t seconds = 0;
    if (platform::DosDateTimeToFileTime(fields.date, fields.time, &local) &&
        platform::LocalFileTimeToFileTime(&local, &utc))
        seconds = platform::UnixSecondsOf(utc);
    memo.dos = dos;
    memo.seconds = seconds;
    return seconds;
}

// The names, time and extra block of an index entry whose fields are set,
// from its stored name and extra block (fields.nameLength and extraLength
// bytes).
void NameEntry(IndexEntry* entry, const uint8_t* name, const uint8_t* extra, LocalTimeMemo& memo) {
    const size_t extraLength = entry->fields.extraLength;
    entry->modified = ModifiedTime(entry->fields, extra, extraLength, memo);
    entry->listed = entry->fields;
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    if (!CentralNameBytes(entry->fields, name, extra, &bytes, &length) && PlainAscii(bytes, length)) {
        // The common case reads the same in every form: no conversion.
        entry->name.assign(length != 0 ? reinterpret_cast<const char*>(bytes) : "", length);
        entry->nameIsWorking = length <= kMaxText;
        if (!entry->nameIsWorking) entry->workingName.assign(entry->name, 0, kMaxText);
    } else {
        static const uint8_t kNoName[1] = {0};
        entry->name = Utf8Name(entry->fields, name, extra);
        char workingName[kTextField];
        CentralWorkingName(&entry->listed, entry->fields.nameLength != 0 ? name : kNoName, extra, workingName);
        entry->workingName = workingName;
    }
    entry->extra.assign(extra, extra + extraLength);
}

// Reads the central directory of the handle's archive into its index; the
// selection empties.  An archive not yet written has no entries.
uint16_t ReadIndex(VxArchive& a) {
    a.entries.clear();
    a.selected.clear();
    a.held.reset();
    a.comment.clear();
    ArchiveState& archive = a.engine.archive;
    if (archive.handle < 0 || (archive.newArchive && !archive.updateCommitted)) return SetStatus(a.engine, VX_OK);
    if (SearchEndRecord(a.engine) != VX_OK || ReadEndRecord(a.engine) != VX_OK) return Status(a.engine);
    if (archive.comment) a.comment.assign(reinterpret_cast<const char*>(archive.comment), archive.end.commentLength);
    RecordReader in(archive.handle, archive.directoryOffset, kDirectoryBlock);
    // A hint only: the count is not trusted, and no header is shorter.
    const int64_t directoryLength = in.Length() - archive.directoryOffset;
    if (directoryLength > 0)
        a.entries.reserve(
            std::min<uint64_t>(archive.end.entriesTotal, static_cast<uint64_t>(directoryLength) / kCentralHeaderSize));
    std::vector<uint8_t> blocks;
    LocalTimeMemo memo;
    for (;;) {
        uint8_t signature[4];
        ReadResult got = in.Read(signature, sizeof signature);
        if (got != ReadResult::Ok) return SetStatus(a.engine, got == ReadResult::Failed ? VX_FILE_ERROR : VX_BAD_DATA);
        if (memcmp(signature, kEndSignature, 4) == 0 || memcmp(signature, kZip64EndSignature, 4) == 0) break;
        if (memcmp(signature, kCentralSignature, 4) != 0) return SetStatus(a.engine, VX_BAD_DATA);
        IndexEntry entry;
        got = in.Read(&entry.fields, sizeof entry.fields);
        const size_t nameLength = entry.fields.nameLength;
        const size_t extraLength = entry.fields.extraLength;
        blocks.resize(nameLength + extraLength);
        if (got == ReadResult::Ok && !blocks.empty())
            got = in.Read(blocks.data(), static_cast<uint32_t>(blocks.size()));
        if (got != ReadResult::Ok) return SetStatus(a.engine, got == ReadResult::Failed ? VX_FILE_ERROR : VX_BAD_DATA);
        entry.comment.resize(entry.fields.commentLength);
        if (!entry.comment.empty() &&
            (got = in.Read(entry.comment.data(), static_cast<uint32_t>(entry.comment.size()))) != ReadResult::Ok)
            return SetStatus(a.engine, got == ReadResult::Failed ? VX_FILE_ERROR : VX_BAD_DATA);
        const uint8_t* extra = blocks.data() + nameLength;
        const uint16_t resolved = ResolveWideFields(a.engine, &entry.fields, extra, in.Length(), &entry.wide);
        if (resolved != VX_OK) return SetStatus(a.engine, resolved);
        NameEntry(&entry, blocks.data(), extra, memo);
        a.entries.push_back(std::move(entry));
    }
    a.selected.assign(a.entries.size(), 0);
    return SetStatus(a.engine, VX_OK);
}

// Ends a change of the archive: a change that failed was rolled back and let
// go of the archive, which is as it was, so the handle takes it up again and
// goes on working on it; the failure stays the call's.  The index follows
// the archive as it now is, whatever the outcome.
uint16_t AfterChange(VxArchive& h) {
    const uint16_t status = Status(h.engine);
    if (status != VX_OK) {
        const Result failure = h.engine.result;
        HoldArchiveAgain(h.engine);
        h.engine.result = failure;
    }
    const uint16_t listed = ReadIndex(h);
    return status != VX_OK ? status : listed;
}

int32_t ReadArchiveAt(void* context, uint8_t* buffer, uint32_t count, int64_t position) {
    return platform::FileReadAt(*static_cast<const int*>(context), buffer, count, position);
}

// The index of a handle opened for recovery: the entries its local headers
// give, in file order, each with what keeps its data from being read (0
// when nothing does).
uint16_t RecoverIndex(VxArchive& a) {
    a.entries.clear();
    a.selected.clear();
    a.damage.clear();
    a.held.reset();
    int fd = a.engine.archive.handle;
    const RecoverInput input{&ReadArchiveAt, &fd, platform::FileLength(fd)};
    if (input.length < 0) return SetStatus(a.engine, VX_FILE_ERROR);
    struct Taking {
        VxArchive& a;
        LocalTimeMemo memo;
    } taking{a, {}};
    const auto take = [](void* context, RecoveredEntry& r) {
        Taking& t = *static_cast<Taking*>(context);
        IndexEntry entry;
        entry.fields = r.fields;
        entry.wide = r.wide;
        NameEntry(&entry, r.name.data(), r.extra.data(), t.memo);
        t.a.entries.push_back(std::move(entry));
        t.a.damage.push_back(r.status);
    };
    if (const uint16_t status = RecoverEntries(input, take, &taking); status != VX_OK)
        return SetStatus(a.engine, status);
    a.entries.shrink_to_fit();
    a.damage.shrink_to_fit();
    a.selected.assign(a.entries.size(), 0);
    return SetStatus(a.engine, a.entries.empty() ? VX_NOT_AN_ARCHIVE : VX_OK);
}

// The engine's entry list of the archive, held for one operation.
struct EntryList {
    ZipFileList list{};
    ~EntryList() { ReleaseEntryList(&list); }
};

// Lists the archive for an operation: the engine's list made from the
// index, so that the directory is read once per open (and once again after
// each change through the handle), and the nodes by index into `nodes`.
uint16_t ListEntries(VxArchive& a, ZipFileList* list, std::vector<ZipFileEntry*>* nodes, bool extraFields) {
    nodes->reserve(a.entries.size());
    for (const IndexEntry& entry : a.entries) {
        void* extra = nullptr;
        if (extraFields && !entry.extra.empty()) {
            if (!Allocate(&extra, entry.extra.size())) return SetStatus(a.engine, VX_OUT_OF_MEMORY);
            memcpy(extra, entry.extra.data(), entry.extra.size());
        }
        const std::string& working = entry.nameIsWorking ? entry.name : entry.workingName;
        ZipFileEntry* node =
            AddEntry(a.engine, list, entry.listed, working.c_str(), nullptr, static_cast<uint8_t*>(extra), &entry.wide);
        if (!node) {
            free(extra);
            return SetStatus(a.engine, VX_OUT_OF_MEMORY);
        }
        nodes->push_back(node);
    }
    return SetStatus(a.engine, list->first ? VX_OK : VX_NOTHING_SELECTED);
}

// Lists the archive for an operation and marks the entries `chosen` holds
// (one flag per index entry); `nodes` receives the list's nodes by index.
// VX_NOTHING_SELECTED when none is chosen.
uint16_t ListChosen(VxArchive& a, const std::vector<uint8_t>& chosen, EntryList* out,
                    std::vector<ZipFileEntry*>* nodes) {
    if (std::find(chosen.begin(), chosen.end(), 1) == chosen.end()) return SetStatus(a.engine, VX_NOTHING_SELECTED);
    // The times of the extended timestamp and NTFS fields are read from them.
    const bool extraFields = (a.engine.options & arKeepExtraFields) != 0 || a.engine.modernFormats;
    if (ListEntries(a, &out->list, nodes, extraFields) != VX_OK) return Status(a.engine);
    for (size_t i = 0; i < nodes->size(); ++i) (*nodes)[i]->selected = chosen[i];
    return SetStatus(a.engine, VX_OK);
}

// One pass of extraction or test over listed entries: each entry's outcome
// goes to the host by index, an entry too long for the engine's working
// form is given its whole name, and the first failure is the one the last
// error names.
struct Pass {
    VxArchive& a;
    // Each node's index: the engine reports the nodes in list order, which
    // is index order, so the next one is tried first; by address else.
    const std::vector<ZipFileEntry*>& nodes;
    size_t next = 0;
    std::vector<std::pair<const ZipFileEntry*, uint32_t>> byAddress;  // made when first needed
    std::string firstFailed;
    int32_t systemError = 0;
    bool failed = false;

    Pass(VxArchive& h, const std::vector<ZipFileEntry*>& n) : a(h), nodes(n) {}

    // The node's index, or -1 for a node not of this pass.
    int64_t IndexOf(const ZipFileEntry& node) {
        if (next < nodes.size() && nodes[next] == &node) return static_cast<int64_t>(next++);
        if (next > 0 && nodes[next - 1] == &node) return static_cast<int64_t>(next - 1);  // asked again
        if (byAddress.empty()) {
            byAddress.reserve(nodes.size());
            for (size_t i = 0; i < nodes.size(); ++i) byAddress.emplace_back(nodes[i], static_cast<uint32_t>(i));
            std::sort(byAddress.begin(), byAddress.end());
        }
        const auto at = std::lower_bound(byAddress.begin(), byAddress.end(), std::make_pair(&node, uint32_t{0}));
        if (at == byAddress.end() || at->first != &node) return -1;
        next = at->second + size_t{1};
        return at->second;
    }

    static void EntryDone(void* context, const ZipFileEntry& node, uint16_t status) {
        Pass& p = *static_cast<Pass*>(context);
        const int64_t index = p.IndexOf(node);
        if (index < 0) return;
        // The code the engine kept with this entry's failure, else what the
        // system said last; what it kept belongs to this entry alone.
        Result& r = p.a.engine.result;
        const int32_t systemError = SystemErrorOf(r, status);
        r.systemError = 0;
        if (status != VX_OK && !p.failed) {
            p.failed = true;
            p.firstFailed = p.a.entries[static_cast<size_t>(index)].name;
            p.systemError = systemError;
        }
        const VxCallbacks& c = p.a.callbacks;
        if (c.entryDone) c.entryDone(c.context, static_cast<uint32_t>(index), status, systemError);
    }
    static const char* WholeName(void* context, const ZipFileEntry& node) {
        Pass& p = *static_cast<Pass*>(context);
        const int64_t index = p.IndexOf(node);
        return index < 0 ? nullptr : p.a.entries[static_cast<size_t>(index)].name.c_str();
    }

    uint16_t Run(const ZipFileList& list, bool checkOnly) {
        PassHooks hooks;
        hooks.entryDone = &EntryDone;
        hooks.wholeName = &WholeName;
        hooks.context = this;
        hooks.keepGoing = a.keepGoing;
        ExtractListed(a.engine, list, checkOnly, nullptr, &hooks);
        const uint16_t status = Status(a.engine);
        if (status != VX_OK && failed) KeepFailure(a.engine.result, firstFailed, systemError);
        return status;
    }
};

// Extraction or test of the selected entries.  The damaged entries of a
// recovered index are never read: each is told to the host as failed once
// the others are done (where a pass that stops at its first failure would
// have stopped, nothing behind it is read).
uint16_t PassOverSelection(VxArchive& h, bool checkOnly) {
    std::vector<uint8_t> chosen = h.selected;
    std::vector<size_t> lost;
    for (size_t i = 0; i < h.damage.size(); ++i) {
        if (!chosen[i] || h.damage[i] == VX_OK) continue;
        lost.push_back(i);
        chosen[i] = 0;
    }
    if (!h.keepGoing && !lost.empty())
        std::fill(chosen.begin() + static_cast<std::ptrdiff_t>(lost[0]), chosen.end(), 0);
    uint16_t status = VX_OK;
    if (lost.empty() || std::find(chosen.begin(), chosen.end(), 1) != chosen.end()) {
        EntryList list;
        std::vector<ZipFileEntry*> nodes;
        if (ListChosen(h, chosen, &list, &nodes) != VX_OK) return Status(h.engine);
        Pass pass(h, nodes);
        status = pass.Run(list.list, checkOnly);
    }
    if (lost.empty() || status == VX_CANCELLED || (status != VX_OK && !h.keepGoing)) return status;
    for (const size_t i : lost) {
        if (h.callbacks.entryDone) h.callbacks.entryDone(h.callbacks.context, static_cast<uint32_t>(i), h.damage[i], 0);
        if (!h.keepGoing) break;
    }
    if (status != VX_OK) return status;
    h.engine.result.name = h.entries[lost[0]].name;
    return SetStatus(h.engine, h.damage[lost[0]]);
}

// A check-only pass's bytes, into memory or to the host's writer.
struct TapTarget {
    uint8_t* buffer = nullptr;
    uint64_t capacity = 0;
    VxWriteProc write = nullptr;
    void* context = nullptr;
    uint64_t written = 0;
    bool refused = false;
};

bool TapPut(void* context, const uint8_t* data, uint32_t n) {
    TapTarget& t = *static_cast<TapTarget*>(context);
    if (t.write) {
        t.refused = t.write(t.context, data, n) == 0;
    } else if (n > t.capacity - t.written) {
        t.refused = true;
    } else {
        memcpy(t.buffer + t.written, data, n);
    }
    if (!t.refused) t.written += n;
    return !t.refused;
}

// One entry through a list held between calls: the entry alone is passed,
// as a copy of its node that leads nowhere.
uint16_t ExtractOne(VxArchive& a, uint32_t index, TapTarget& target) {
    if (index >= a.entries.size()) return VxBadArgument;
    if (!a.damage.empty() && a.damage[index] != VX_OK) {
        a.engine.result.name = a.entries[index].name;
        return a.damage[index];
    }
    const bool extraFields = (a.engine.options & arKeepExtraFields) != 0;
    if (!a.held || a.held->extraFields != extraFields) {
        a.held.reset();
        auto held = std::make_unique<HeldList>();
        held->extraFields = extraFields;
        if (ListEntries(a, &held->list, &held->nodes, extraFields) != VX_OK) return Status(a.engine);
        a.held = std::move(held);
    }
    // The whole node: its full-width fields live behind the host's record.
    EntryNode whole = *reinterpret_cast<const EntryNode*>(a.held->nodes[index]);
    ZipFileEntry& node = whole.entry;
    node.next = nullptr;
    node.selected = 1;
    const ZipFileList one{&node, &node, 1};
    const DecodeTap tap{&TapPut, &target};
    ExtractListed(a.engine, one, true, &tap);
    // A refused write is one fault whatever the method's decoder calls it.
    return target.refused ? VX_SHORT_WRITE : Status(a.engine);
}

// Bytes from memory as a file in a new directory of its own below the
// temporary directory (only its owner may enter), so that the update adds
// them as it adds any file.  Removed again however the call ends.
class ScratchFile {
public:
    ScratchFile() = default;
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile() {
        if (!file_.empty()) platform::FileRemove(file_.c_str());
        if (!directory_.empty()) platform::RemoveEmptyDirectory(directory_.c_str());
    }
    // The directory, with a separator behind it.
    std::string Directory() const { return directory_ + "\\"; }

    uint16_t Write(const std::string& leaf, const uint8_t* data, uint64_t size) {
        static std::atomic<uint32_t> serial{0};
        char temp[kPathField];
        if (platform::GetTempPathA(sizeof temp, temp) == 0) return VX_CANNOT_CREATE;
        for (int attempt = 0; attempt < 100 && directory_.empty(); ++attempt) {
            const std::string candidate = temp + std::string("vxadd-") + std::to_string(serial++);
            if (platform::MakePrivateDirectory(candidate.c_str())) directory_ = candidate;
        }
        if (directory_.empty()) return VX_CANNOT_CREATE;
        const std::string path = Directory() + leaf;
        if (path.size() > kMaxText) return VxBadArgument;
        platform::ScopedFile out;
        out.fd = platform::FileCreateNew(path.c_str());
        if (out.fd < 0) return VX_FILE_ERROR;
        file_ = path;
        for (uint64_t done = 0; done < size;) {
            const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(size - done, 1u << 20));
            if (platform::FileWrite(out.fd, data + done, piece) != static_cast<int32_t>(piece)) return VX_SHORT_WRITE;
            done += piece;
        }
        return platform::FileClose(std::exchange(out.fd, -1)) ? VX_OK : VX_FILE_ERROR;
    }

private:
    std::string directory_;
    std::string file_;
};

// The host's paths of files as the engine's mask list.
struct PathMasks {
    FileMaskList list{};
    PathMasks() = default;
    PathMasks(const PathMasks&) = delete;
    PathMasks& operator=(const PathMasks&) = delete;
    ~PathMasks() { ReleaseMaskList(&list); }

    // VxBadArgument (the path kept for the last error) for a null path, one
    // longer than 255 bytes or a wildcard, which would name no file here and
    // add nothing without a word.  A name holding '*' or '?' is a file's own
    // where the system allows such names and the file is there.
    uint16_t Name(VxArchive& h, const char* const* paths, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            if (!paths[i] || strnlen(paths[i], kMaxText + 1) > kMaxText) {
                if (paths[i]) h.engine.result.name = paths[i];
                return VxBadArgument;
            }
            const std::string path = platform::EnginePath(paths[i]);
            if (strpbrk(path.c_str(), "*?") &&
                !platform::PathExists((path[0] == '\\' ? path : h.engine.inputPath + path).c_str())) {
                h.engine.result.name = paths[i];
                return VxBadArgument;
            }
            if (!AppendMask(path.c_str(), &list)) return SetStatus(h.engine, VX_OUT_OF_MEMORY);
        }
        return VX_OK;
    }
};

template <typename Record>
bool SizeFits(const Record* record) {
    return record && record->size >= sizeof(Record);
}

// The same for a record that has grown: a host built before it grew passes
// exactly the earlier size and gets the fields that record has.
template <typename Record>
bool SizeFits(const Record* record, size_t earlierSize) {
    return record && (record->size == earlierSize || record->size >= sizeof(Record));
}

// What the last VxOpen or VxCreate that failed on this thread left: the
// handle it failed on is gone, and a host still asks why (a missing volume).
thread_local Result g_openFailure;

// Ends an open or create: the handle goes to the host, or on failure is
// closed with what it said kept for VxGetLastError(NULL, ...) and the
// system's code left as the failure saw it.
uint16_t HandOver(VxArchive* a, uint16_t status, VxArchive** archive) {
    if (status != VX_OK) {
        const int32_t systemError = a->last.systemError;
        try {
            g_openFailure = a->last;
        } catch (const std::bad_alloc&) {
            g_openFailure = Result{};
            g_openFailure.code = a->last.code;
            g_openFailure.systemError = systemError;
        }
        VxClose(a);
        platform::SetSystemError(systemError);
        return status;
    }
    g_openFailure = Result{};
    *archive = a;
    return VX_OK;
}

}  // namespace

extern "C" {

VARDEX_API uint16_t VARDEX_CALL VxOpen(const char* path, VxArchive** archive) {
    if (!path || !archive) return VxBadArgument;
    *archive = nullptr;
    VxArchive* a = new (std::nothrow) VxArchive;
    if (!a) return VX_OUT_OF_MEMORY;
    const uint16_t status = Run(a, [path](VxArchive& h) {
        OpenArchive(h.engine, platform::EnginePath(path).c_str());
        h.engine.options |= arUsePaths;
        return Status(h.engine) != VX_OK ? Status(h.engine) : ReadIndex(h);
    });
    return HandOver(a, status, archive);
}

VARDEX_API uint16_t VARDEX_CALL VxOpenRecover(const char* path, VxArchive** archive) {
    if (!path || !archive) return VxBadArgument;
    *archive = nullptr;
    VxArchive* a = new (std::nothrow) VxArchive;
    if (!a) return VX_OUT_OF_MEMORY;
    const uint16_t status = Run(a, [path](VxArchive& h) {
        ResetForInit(h.engine);
        h.engine.options |= arArchiveInit | arUsePaths | arKeepExtraFields;
        h.recovered = true;
        // Held for reading alone and under no name: nothing ever writes,
        // replaces or removes it.
        ArchiveState& held = h.engine.archive;
        held.handle = platform::FileOpen(platform::EnginePath(path).c_str(), platform::OpenMode::ReadOnly);
        if (held.handle < 0) return SetStatus(h.engine, VX_FILE_ERROR);
        return RecoverIndex(h);
    });
    return HandOver(a, status, archive);
}

VARDEX_API uint16_t VARDEX_CALL VxGetEntryDamage(VxArchive* archive, uint32_t index, uint16_t* status) {
    return Run(archive, [index, status](VxArchive& h) -> uint16_t {
        if (!status || index >= h.entries.size()) return VxBadArgument;
        *status = h.damage.empty() ? VX_OK : h.damage[index];
        return VX_OK;
    });
}

VARDEX_API uint16_t VARDEX_CALL VxCreate(const char* path, VxArchive** archive) {
    if (!path || !archive) return VxBadArgument;
    *archive = nullptr;
    VxArchive* a = new (std::nothrow) VxArchive;
    if (!a) return VX_OUT_OF_MEMORY;
    const uint16_t status = Run(a, [path](VxArchive& h) {
        h.engine.options |= arUsePaths;
        CreateArchive(h.engine, platform::EnginePath(path).c_str());
        return Status(h.engine);
    });
    if (status != VX_OK) {
        // Nothing was made here (an existing file is never taken over).
        Run(a, [](VxArchive& h) {
            platform::CloseFile(&h.engine.archive.handle);
            h.engine.archive.path[0] = '\0';
            return VX_OK;
        });
    }
    return HandOver(a, status, archive);
}

VARDEX_API uint16_t VARDEX_CALL VxNew(VxArchive** archive) {
    if (!archive) return VxBadArgument;
    *archive = new (std::nothrow) VxArchive;
    if (!*archive) return VX_OUT_OF_MEMORY;
    (*archive)->engine.options |= arUsePaths;
    return VX_OK;
}

VARDEX_API uint16_t VARDEX_CALL VxClose(VxArchive* archive) {
    if (!archive) return VX_OK;
    Run(archive, [](VxArchive& h) {
        h.held.reset();
        free(h.engine.newComment.text);
        h.engine.newComment = {};
        CloseArchive(h.engine);
        ReleaseArchiveComment(h.engine);
        return VX_OK;
    });
    delete archive;
    return VX_OK;
}

VARDEX_API uint16_t VARDEX_CALL VxSetOptions(VxArchive* archive, uint16_t options) {
    return Run(archive, [options](VxArchive& h) {
        h.engine.options = static_cast<uint16_t>(options | (h.engine.options & kOptionProtectMask));
        return VX_OK;
    });
}

VARDEX_API uint16_t VARDEX_CALL VxSetPassword(VxArchive* archive, const char* password) {
    return Run(archive, [password](VxArchive& h) {
        EngineState& e = h.engine;
        e.passwordSet = password && *password ? 1 : 0;
        CopyText(e.password, sizeof e.password, e.passwordSet ? password : "");
        return VX_OK;
    });
}

VARDEX_API uint16_t VARDEX_CALL VxSetEncryption(VxArchive* archive, uint32_t encryption) {
    return Run(archive, [encryption](VxArchive& h) -> uint16_t {
        if (encryption > VX_ENCRYPTION_AES256) return VxBadArgument;
        h.engine.aesStrength = static_cast<uint8_t>(encryption);
        return VX_OK;
    });
}

VARDEX_API uint16_t VARDEX_CALL VxSetInputPath(VxArchive* archive, const char* directory) {
    return Run(archive, [directory](VxArchive& h) -> uint16_t {
        const std::string path = platform::EnginePath(directory ? directory : "");
        if (path.size() > kMaxText - 1) return VxBadArgument;
        char* out = h.engine.inputPath;
        CopyText(out, kPathField, path.c_str());
        if (!path.empty() && path.back() != '\\') AppendText(out, kPathField, "\\");
        return VX_OK;
    });
}

VARDEX_API uint16_t VARDEX_CALL VxSetLevel(VxArchive* archive, int32_t level) {
    return Run(archive, [level](VxArchive& h) -> uint16_t {
        if (level < 0) return VxBadArgument;
        // The level an update compresses at is the descriptor's word, which
        // the classic host sets through SetArcerStats; 0 stores.
        h.engine.packLevel = level;
        h.engine.storeOnly = level == 0;
        if (level > 0) h.engine.descriptor[9] = static_cast<uint32_t>(std::min(level, 4));
        return VX_OK;
    });
}

VARDEX_API uint16_t VARDEX_CALL VxSetMethod(VxArchive* archive, uint16_t method) {
    return Run(archive, [method](VxArchive& h) { return ChooseWriteMethod(h.engine, method); });
}

VARDEX_API uint16_t VARDEX_CALL VxSetThreads(VxArchive* archive, uint32_t threads) {
    return Run(archive, [threads](VxArchive& h) {
        h.engine.threads = std::clamp<uint32_t>(threads, 1, kMaxThreads);
        h.engine.extractThreads = std::clamp<uint32_t>(threads, 1, kMaxExtractThreads);
        return VX_OK;
    });
}

VARDEX_API uint16_t VARDEX_CALL VxSetSymlinks(VxArchive* archive, int32_t store) {
    return Run(archive, [store](VxArchive& h) {
        h.engine.storeLinks = store != 0;
        return VX_OK;
    });
}

VARDEX_API uint16_t VARDEX_CALL VxSetCallbacks(VxArchive* archive, const VxCallbacks* callbacks) {
    return Run(archive, [callbacks](VxArchive& h) -> uint16_t {
        if (!callbacks) {
            h.callbacks = VxCallbacks{};
            return VX_OK;
        }
        if (!SizeFits(callbacks, offsetof(VxCallbacks, entryDone))) return VxBadArgument;
        h.callbacks = VxCallbacks{};
        memcpy(&h.callbacks, callbacks, std::min<size_t>(callbacks->size, sizeof(VxCallbacks)));
        return VX_OK;
    });
}

VARDEX_API uint16_t VARDEX_CALL VxSetKeepGoing(VxArchive* archive, int32_t on) {
    return Run(archive, [on](VxArchive& h) {
        h.keepGoing = on != 0;
        return VX_OK;
    });
}

VARDEX_API uint16_t VARDEX_CALL VxGetArchiveComment(VxArchive* archive, const char** comment, uint32_t* length) {
    return Run(archive, [comment, length](VxArchive& h) -> uint16_t {
        if (!comment || !length) return VxBadArgument;
        *comment = h.comment.c_str();
        *length = static_cast<uint32_t>(h.comment.size());
        return VX_OK;
    });
}

VARDEX_API uint16_t VARDEX_CALL VxGetEntryCount(VxArchive* archive, uint32_t* count) {
    return Run(archive, [count](VxArchive& h) -> uint16_t {
        if (!count) return VxBadArgument;
        *count = static_cast<uint32_t>(h.entries.size());
        return VX_OK;
    });
}

VARDEX_API uint16_t VARDEX_CALL VxGetEntryInfo(VxArchive* archive, uint32_t index, VxEntryInfo* info) {
    return Run(archive, [index, info](VxArchive& h) mutable -> uint16_t {
        if (!SizeFits(info, offsetof(VxEntryInfo, versionMadeBy)) || index >= h.entries.size()) return VxBadArgument;
        const IndexEntry& entry = h.entries[index];
        const CentralFields& f = entry.fields;
        const uint32_t size = info->size;
        VxEntryInfo whole{};
        VxEntryInfo* const out = info;
        info = &whole;
        info->size = size;
        info->index = index;
        info->compressedSize = entry.wide.compressedSize;
        info->uncompressedSize = entry.wide.uncompressedSize;
        info->localHeaderOffset = entry.wide.localHeaderOffset;
        info->crc32 = f.crc32;
        info->method = f.method;
        info->flags = f.flags;
        info->encrypted = (f.flags & kFlagEncrypted) != 0;
        info->isDirectory = !entry.name.empty() && entry.name.back() == '/';
        info->dosDate = f.date;
        info->dosTime = f.time;
        info->unixMode = (f.versionMadeBy >> 8) == platform::kHostUnix ? f.externalAttributes >> 16 : 0;
        info->modified = entry.modified;
        info->nameLength = static_cast<uint32_t>(entry.name.size());
        info->name = entry.name.c_str();
        info->versionMadeBy = f.versionMadeBy;
        info->internalAttributes = f.internalAttributes;
        info->externalAttributes = f.externalAttributes;
        memcpy(out, info, std::min<size_t>(size, sizeof whole));
        return VX_OK;
    });
}

VARDEX_API uint16_t VARDEX_CALL VxFindEntry(VxArchive* archive, const char* name, uint32_t* index) {
    return Run(archive, [name, index](VxArchive& h) -> uint16_t {
        if (!name || !index) return VxBadArgument;
        for (size_t i = 0; i < h.entries.size(); ++i) {
            if (h.entries[i].name == name) {
                *index = static_cast<uint32_t>(i);
                return VX_OK;
            }
        }
        h.engine.result.name = name;
        return VX_NOTHING_SELECTED;
    });
}

VARDEX_API uint16_t VARDEX_CALL VxSelectAll(VxArchive* archive) {
    return Run(archive, [](VxArchive& h) {
        std::fill(h.selected.begin(), h.selected.end(), 1);
        return VX_OK;
    });
}

VARDEX_API uint16_t VARDEX_CALL VxSelectNone(VxArchive* archive) {
    return Run(archive, [](VxArchive& h) {
        std::fill(h.selected.begin(), h.selected.end(), 0);
        return VX_OK;
    });
}

VARDEX_API uint16_t VARDEX_CALL VxSelectIndices(VxArchive* archive, const uint32_t* indices, uint32_t count) {
    return Run(archive, [indices, count](VxArchive& h) -> uint16_t {
        std::fill(h.selected.begin(), h.selected.end(), 0);
        if (!indices && count > 0) return VxBadArgument;
        for (uint32_t i = 0; i < count; ++i)
            if (indices[i] >= h.entries.size()) return VxBadArgument;
        for (uint32_t i = 0; i < count; ++i) h.selected[indices[i]] = 1;
        return VX_OK;
    });
}

VARDEX_API uint16_t VARDEX_CALL VxSelectNames(VxArchive* archive, const char* const* names, uint32_t count) {
    return Run(archive, [names, count](VxArchive& h) -> uint16_t {
        std::fill(h.selected.begin(), h.selected.end(), 0);
        if (!names && count > 0) return VxBadArgument;
        for (uint32_t i = 0; i < count; ++i)
            if (!names[i]) return VxBadArgument;
        std::unordered_multimap<std::string_view, size_t> byName;
        byName.reserve(h.entries.size());
        for (size_t i = 0; i < h.entries.size(); ++i) byName.emplace(h.entries[i].name, i);
        uint16_t status = VX_OK;
        for (uint32_t i = 0; i < count; ++i) {
            const auto [first, last] = byName.equal_range(names[i]);
            if (first == last && status == VX_OK) {
                status = VX_NOTHING_SELECTED;
                h.engine.result.name = names[i];
            }
            for (auto it = first; it != last; ++it) h.selected[it->second] = 1;
        }
        return status;
    });
}

VARDEX_API uint16_t VARDEX_CALL VxExtractTo(VxArchive* archive, const char* directory) {
    return Run(archive, [directory](VxArchive& h) -> uint16_t {
        if (!directory || strnlen(directory, kMaxText + 1) > kMaxText) return VxBadArgument;
        AddSeparator(platform::EnginePath(directory).c_str(), h.engine.outputPath);
        return PassOverSelection(h, false);
    });
}

VARDEX_API uint16_t VARDEX_CALL VxTest(VxArchive* archive) {
    return Run(archive, [](VxArchive& h) { return PassOverSelection(h, true); });
}

VARDEX_API uint16_t VARDEX_CALL VxExtractToMemory(VxArchive* archive, uint32_t index, void* buffer, uint64_t capacity,
                                                  uint64_t* written) {
    return Run(archive, [=](VxArchive& h) -> uint16_t {
        if ((!buffer && capacity > 0) || !written) return VxBadArgument;
        TapTarget target;
        target.buffer = static_cast<uint8_t*>(buffer);
        target.capacity = capacity;
        const uint16_t status = ExtractOne(h, index, target);
        *written = target.written;
        return status;
    });
}

VARDEX_API uint16_t VARDEX_CALL VxExtractToCallback(VxArchive* archive, uint32_t index, VxWriteProc write,
                                                    void* context) {
    return Run(archive, [=](VxArchive& h) -> uint16_t {
        if (!write) return VxBadArgument;
        TapTarget target;
        target.write = write;
        target.context = context;
        return ExtractOne(h, index, target);
    });
}

VARDEX_API uint16_t VARDEX_CALL VxAddFiles(VxArchive* archive, const char* const* paths, uint32_t count) {
    return Run(archive, [paths, count](VxArchive& h) -> uint16_t {
        // No paths: only a new comment to write, alone.
        if ((!paths && count > 0) || (count == 0 && !h.engine.newComment.set)) return VxBadArgument;
        if (h.recovered) return VxBadArgument;
        PathMasks masks;
        if (const uint16_t named = masks.Name(h, paths, count); named != VX_OK) return named;
        // Every entry was deleted, and the file with them (a new archive has no
        // file until its first change commits).
        if (h.engine.archive.handle < 0 && !h.engine.archive.newArchive) return VX_FILE_ERROR;
        CompressFileMaskList(h.engine, &masks.list);
        return AfterChange(h);
    });
}

VARDEX_API uint16_t VARDEX_CALL VxSetComment(VxArchive* archive, const char* text, uint32_t length) {
    return Run(archive, [text, length](VxArchive& h) -> uint16_t {
        if (length > 0xFFFF || (!text && length != 0)) return VxBadArgument;
        return SetNewComment(h.engine, text, length);
    });
}

VARDEX_API uint16_t VARDEX_CALL VxAddMemory(VxArchive* archive, const char* name, const void* data, uint64_t size) {
    return Run(archive, [name, data, size](VxArchive& h) -> uint16_t {
        if (!name || (!data && size > 0)) return VxBadArgument;
        if (h.recovered) return VxBadArgument;
        // The entry's directory part goes in front as the relative path does;
        // the last part is the scratch file's name.
        std::string entry = name;
        std::replace(entry.begin(), entry.end(), '/', '\\');
        const size_t slash = entry.rfind('\\');
        const std::string leaf = slash == std::string::npos ? entry : entry.substr(slash + 1);
        const std::string levels = slash == std::string::npos ? std::string() : entry.substr(0, slash);
        h.engine.result.name = name;
        if (entry.size() > kMaxText || leaf.empty() || leaf == "." || leaf == ".." || strpbrk(leaf.c_str(), "*?"))
            return VxBadArgument;
        // Every entry was deleted, and the file with them (a new archive has no
        // file until its first change commits).
        if (h.engine.archive.handle < 0 && !h.engine.archive.newArchive) return VX_FILE_ERROR;

        ScratchFile scratch;
        const uint16_t written = scratch.Write(leaf, static_cast<const uint8_t*>(data), size);
        if (written != VX_OK) return written;
        PathMasks masks;
        if (!AppendMask(leaf.c_str(), &masks.list)) return SetStatus(h.engine, VX_OUT_OF_MEMORY);

        // For this call only: the scratch directory as the input path, the
        // name's levels as the relative path, and the name kept whole.
        EngineState& e = h.engine;
        struct Saved {
            EngineState& e;
            char inputPath[kPathField];
            char relativePath[kPathField];
            uint16_t options;
            explicit Saved(EngineState& s) : e(s), options(s.options) {
                memcpy(inputPath, s.inputPath, kPathField);
                memcpy(relativePath, s.relativePath, kPathField);
            }
            ~Saved() {
                memcpy(e.inputPath, inputPath, kPathField);
                memcpy(e.relativePath, relativePath, kPathField);
                e.options = static_cast<uint16_t>((e.options & (arUpdateDone | arDeleteDone)) |
                                                  (options & ~(arUpdateDone | arDeleteDone)));
            }
        } saved(e);
        CopyText(e.inputPath, kPathField, scratch.Directory().c_str());
        CopyText(e.relativePath, kPathField, levels.c_str());
        e.options = static_cast<uint16_t>(e.options & ~(arStripPaths | arNoInputPath));
        CompressFileMaskList(h.engine, &masks.list);
        if (Status(h.engine) != VX_OK) h.engine.result.name = name;
        return AfterChange(h);
    });
}

VARDEX_API uint16_t VARDEX_CALL VxCreateSfx(VxArchive* archive, const char* output, const char* const* paths,
                                            uint32_t count, const SfxDesc* request, const VxSfxCallbacks* callbacks) {
    return Run(archive, [=](VxArchive& h) -> uint16_t {
        if (!output || strnlen(output, kMaxText + 1) > kMaxText || !paths || count == 0 || !request ||
            (callbacks && !SizeFits(callbacks)))
            return VxBadArgument;
        PathMasks masks;
        if (const uint16_t named = masks.Name(h, paths, count); named != VX_OK) return named;
        // An instance of its own for the call, with the handle's settings
        // and host: the self-extractor is an archive of its own, and the
        // handle's stays open as it was.
        const auto work = std::make_unique<EngineState>();
        EngineState& from = h.engine;
        EngineState& e = *work;
        e.options = from.options;
        memcpy(e.inputPath, from.inputPath, kPathField);
        memcpy(e.relativePath, from.relativePath, kPathField);
        memcpy(e.password, from.password, sizeof e.password);
        e.passwordSet = from.passwordSet;
        e.packLevel = from.packLevel;
        e.threads = from.threads;
        e.storeOnly = from.storeOnly;
        e.writeMethod = from.writeMethod;
        e.modernFormats = from.modernFormats;
        e.storeLinks = from.storeLinks;
        e.aesStrength = from.aesStrength;
        memcpy(e.descriptor, from.descriptor, sizeof e.descriptor);
        e.host = from.host;
        const VxSfxCallbacks none{sizeof none, nullptr, nullptr, nullptr};
        struct ForThisCall {
            VxArchive& h;
            VxArchive* outer;
            ~ForThisCall() {
                h.sfx = nullptr;
                t_sfxHandle = outer;
            }
        } const forThisCall{h, t_sfxHandle};
        h.sfx = callbacks ? callbacks : &none;
        t_sfxHandle = &h;
        e.nextDiskProc = {0, &SfxNextVolume};
        e.sfxProgressProc = {0, &SfxProgress};
        if (h.callbacks.replace) e.okToReplaceProc = {0, &SfxReplace};
        SfxDesc desc = *request;
        CreateSfx2(e, platform::EnginePath(output).c_str(), &masks.list, &desc);
        from.result.systemError = e.result.systemError;
        from.result.name.swap(e.result.name);
        return SetStatus(h.engine, Status(e));
    });
}

VARDEX_API uint16_t VARDEX_CALL VxDelete(VxArchive* archive) {
    return Run(archive, [](VxArchive& h) -> uint16_t {
        if (h.recovered) return VxBadArgument;
        EntryList list;
        std::vector<ZipFileEntry*> nodes;
        if (ListChosen(h, h.selected, &list, &nodes) != VX_OK) return Status(h.engine);
        DeleteListedEntries(h.engine, list.list);
        return AfterChange(h);
    });
}

// Inside a handle's call (from its callbacks) the handle's refusal, else
// the classic instance's.
VARDEX_API const char* VARDEX_CALL VxLastRefusal(void) {
    return RefusalWords(t_running ? t_running->engine.result : DefaultEngine().result);
}

VARDEX_API uint16_t VARDEX_CALL VxGetLastError(VxArchive* archive, VxError* error) {
    if (!SizeFits(error)) return VxBadArgument;
    const std::unique_lock<std::recursive_mutex> lock =
        archive ? std::unique_lock<std::recursive_mutex>(archive->mutex) : std::unique_lock<std::recursive_mutex>();
    const Result& failed = archive ? archive->last : g_openFailure;
    const uint32_t size = error->size;
    *error = VxError{};
    error->size = size;
    error->status = failed.code;
    error->systemError = failed.systemError;
    error->entryName = failed.name.c_str();
    error->words = failed.words.empty() ? VxStatusText(failed.code) : failed.words.c_str();
    return VX_OK;
}

// --- for hosts that bind at run time -----------------------------------------

VARDEX_API uint32_t VARDEX_CALL VxRecordLayout(const char* name) {
    struct Field {
        const char* name;
        uint32_t value;
    };
#define VX_RECORD(type) \
    { #type, sizeof(type) }
#define VX_FIELD(type, field) \
    { #type "." #field, offsetof(type, field) }
    static const Field kLayout[] = {
        VX_RECORD(VxEntryInfo),
        VX_FIELD(VxEntryInfo, size),
        VX_FIELD(VxEntryInfo, index),
        VX_FIELD(VxEntryInfo, compressedSize),
        VX_FIELD(VxEntryInfo, uncompressedSize),
        VX_FIELD(VxEntryInfo, localHeaderOffset),
        VX_FIELD(VxEntryInfo, crc32),
        VX_FIELD(VxEntryInfo, method),
        VX_FIELD(VxEntryInfo, flags),
        VX_FIELD(VxEntryInfo, encrypted),
        VX_FIELD(VxEntryInfo, isDirectory),
        VX_FIELD(VxEntryInfo, dosDate),
        VX_FIELD(VxEntryInfo, dosTime),
        VX_FIELD(VxEntryInfo, reserved),
        VX_FIELD(VxEntryInfo, unixMode),
        VX_FIELD(VxEntryInfo, modified),
        VX_FIELD(VxEntryInfo, nameLength),
        VX_FIELD(VxEntryInfo, name),
        VX_FIELD(VxEntryInfo, versionMadeBy),
        VX_FIELD(VxEntryInfo, internalAttributes),
        VX_FIELD(VxEntryInfo, externalAttributes),
        VX_RECORD(VxError),
        VX_FIELD(VxError, size),
        VX_FIELD(VxError, status),
        VX_FIELD(VxError, reserved),
        VX_FIELD(VxError, systemError),
        VX_FIELD(VxError, entryName),
        VX_FIELD(VxError, words),
        VX_RECORD(VxCallbacks),
        VX_FIELD(VxCallbacks, size),
        VX_FIELD(VxCallbacks, context),
        VX_FIELD(VxCallbacks, fileName),
        VX_FIELD(VxCallbacks, skipFile),
        VX_FIELD(VxCallbacks, password),
        VX_FIELD(VxCallbacks, progress),
        VX_FIELD(VxCallbacks, replace),
        VX_FIELD(VxCallbacks, entryDone),
        VX_RECORD(VxSfxCallbacks),
        VX_FIELD(VxSfxCallbacks, size),
        VX_FIELD(VxSfxCallbacks, context),
        VX_FIELD(VxSfxCallbacks, nextVolume),
        VX_FIELD(VxSfxCallbacks, progress),
    };
#undef VX_FIELD
#undef VX_RECORD
    if (name)
        for (const Field& f : kLayout)
            if (strcmp(f.name, name) == 0) return f.value;
    return 0xFFFFFFFFu;
}

VARDEX_API uint16_t VARDEX_CALL VxGetEntryInfos(VxArchive* archive, uint32_t first, uint32_t count,
                                                VxEntryInfo* infos) {
    return Run(archive, [=](VxArchive& h) -> uint16_t {
        if (!infos || count > h.entries.size() || first > h.entries.size() - count) return VxBadArgument;
        const uint32_t stride = infos->size;
        if (stride < sizeof(VxEntryInfo) || stride % alignof(VxEntryInfo) != 0) return VxBadArgument;
        auto* records = reinterpret_cast<uint8_t*>(infos);
        for (uint32_t i = 0; i < count; ++i) {
            auto* info = reinterpret_cast<VxEntryInfo*>(records + size_t{i} * stride);
            info->size = stride;
            const uint16_t status = VxGetEntryInfo(archive, first + i, info);
            if (status != VX_OK) return status;
        }
        return VX_OK;
    });
}

VARDEX_API uint16_t VARDEX_CALL VxGetEntryComment(VxArchive* archive, uint32_t index, const char** comment,
                                                  uint32_t* length) {
    return Run(archive, [=](VxArchive& h) -> uint16_t {
        if (!comment || !length || index >= h.entries.size()) return VxBadArgument;
        const std::string& text = h.entries[index].comment;
        *comment = text.c_str();
        *length = static_cast<uint32_t>(text.size());
        return VX_OK;
    });
}

}  // extern "C"
