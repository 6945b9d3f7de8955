// The update driver: adds the files the host names to the open archive.
//
// The archive is rewritten as a whole.  For an existing archive every entry
// is carried over except those a named file replaces (the host is asked
// through OkToReplaceProc); the named files follow as new entries, in the
// order they were named.  The caller's list names files, not patterns.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "api/engine.h"
#include "api/masks.h"
#include "api/names.h"
#include "api/paths.h"
#include "archive/archive.h"
#include "archive/rewrite.h"
#include "codecs/deflate.h"
#include "format/records.h"
#include "platform/platform.h"
#include "update/ahead.h"
#include "update/update.h"
#include "vardex32x.h"

namespace vardex {

// The stored name a given path gets: the drive, a UNC server and share and a
// leading backslash dropped; reduced to name.ext with arNoInputPath; the
// relative path put in front.
void MakeStoredName(EngineState& e, const char* path, char* out);
// Drops what would let the name leave the extraction directory: leading
// separators, drives, "." and ".." components.
void CleanStoredName(const char* name, char* out);

// 0 replace, 1 keep, 2 stop.  sourcePath is the file that would replace the
// entry.
int ConfirmReplace(EngineState& e, ZipFileEntry* entry, const char* sourcePath);

// The names of an entry list (exact), kept beside it so that a name is
// found without walking the list.
class EntryNames {
public:
    // False when memory runs out.
    bool Add(const char* name);
    // Adds a name not held yet, in one lookup: false when it is held
    // already, or (*failed set) when memory runs out.
    bool AddNew(const char* name, bool* failed);
    void Remove(const char* name);

private:
    std::unordered_map<std::string, uint32_t> counts_;
};

// False when an entry of the name `stored` (the entry name a file gets) is
// in the list already, or the name is empty; otherwise true, with the new
// entry (or status 8 / 5 when it cannot be recorded).  `names`, when given,
// holds the list's names and is kept up to date.
bool AddEntryForFile(EngineState& e, ZipFileList* entries, const char* stored, ZipFileEntry** added,
                     EntryNames* names = nullptr);
// Whether the file a look at the source found is the archive or the new
// archive being written, whatever the spelling of its path (links and ".."
// included).
bool IsArchiveItself(EngineState& e, const platform::FileFacts& facts);

// Reads the backup's entries into the list, copies those that stay and
// records the names the host kept.  Status on failure.
void SelectExistingEntries(EngineState& e, Rewrite& rewrite, ZipFileList* entries, FileMaskList* matchAll,
                           const FileMaskList* masks, FileMaskList* kept);

void AddFilesToExistingArchive(EngineState& e, Rewrite& rewrite, const UpdateBuffers& buffers,
                               const RunCompressor& compressor, ZipFileList* entries, const FileMaskList* masks,
                               FileMaskList* named, const FileMaskList* kept);

namespace {

constexpr uint16_t kVersionMadeBy = 20;
constexpr uint16_t kDefaultDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01

// A node names a file unless it names nothing (a directory alone) or its
// file-name part starts with '*'.  A dot-file (".gitignore") has only an
// extension and is a file like any other.
bool NamesFile(const FileMask* node) { return (node->name[0] != '\0' || node->ext[0] != '\0') && node->name[0] != '*'; }

void GivenPath(const FileMask* node, char* out) { MaskText(node, out); }

// The path the named file is read from: the input path in front unless
// arNoInputPath is on.
void SourcePath(EngineState& e, const FileMask* node, char* out) {
    char given[kPathField];
    GivenPath(node, given);
    out[0] = '\0';
    if (e.inputPath[0] != '\0' && !OptionsOn(e, arNoInputPath)) CopyText(out, kPathField, e.inputPath);
    AppendText(out, kPathField, given);
}

std::string NameKeyOf(const char* name) {
    char key[kTextField];
    NameKey(name, key);
    return key;
}

// The names the host chose to keep, as NameKey compares them.  False when
// memory runs out.
bool CollectKept(const FileMaskList* kept, std::unordered_set<std::string>* keys) {
    if (!kept) return true;
    try {
        for (const FileMask* node = kept->first; node; node = node->next) {
            char text[kPathField];
            GivenPath(node, text);
            keys->insert(NameKeyOf(text));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Each caller mask that names a file becomes a node of the named-file list.
void BuildNamedList(EngineState& e, const FileMaskList* masks, FileMaskList* named) {
    if (!masks) return;
    for (const FileMask* node = masks->first; node; node = node->next) {
        if (!NamesFile(node)) continue;
        char text[kPathField];
        MaskText(node, text);
        if (!AppendMask(text, named)) {
            SetStatus(e, VX_OUT_OF_MEMORY);
            return;
        }
    }
}

// Every file named needs an entry of its own: a list that no archive could
// hold is refused (VxTooManyEntries) before any file is read.
bool RefuseTooManyNamed(EngineState& e, const FileMaskList* masks) {
    if (e.modernFormats) return false;
    uint32_t count = 0;
    if (masks)
        for (const FileMask* node = masks->first; node; node = node->next)
            if (NamesFile(node)) ++count;
    if (count <= kMaxEntries) return false;
    SetStatus(e, VxTooManyEntries);
    return true;
}

// One look at a named file answers what the loop asks of it: whether it is
// a directory, a link stored as a link, the archive itself, and its
// attributes, mode, length and time.  Only a link is looked at again.
struct SourceLook {
    platform::FileFacts facts;  // links followed, unless stored as one
    bool link = false;          // stored as a link: its target and time below
    std::string linkTarget;
    FILETIME linkTime{};
    // A directory named for the update becomes an entry of its own, its name
    // ending in a separator, so that empty directories survive.  A link to a
    // directory stored as a link is not one.
    bool directory() const { return !link && facts.kind == platform::FileFacts::Kind::Directory; }
};

// With modern formats and links stored as links, a named link becomes a
// link entry: its target is read (never followed).
SourceLook LookAtSource(EngineState& e, const char* source) {
    const bool links = e.modernFormats && e.storeLinks;
    SourceLook look;
    platform::LookAtPath(source, !links, &look.facts);
    if (links && look.facts.kind == platform::FileFacts::Kind::Link) {
        look.link = platform::ReadLinkAt(source, &look.linkTarget, &look.linkTime);
        platform::LookAtPath(source, true, &look.facts);
    }
    return look;
}

// Opens the named file the look found for reading; -1 when it cannot be
// opened.  A directory, a FIFO, a device or a socket counts as a file that
// cannot be opened, and is found out without opening it for reading (which
// could block, or never end).
int OpenSource(const char* path, platform::FileFacts* facts) {
    bool special = false;
    return platform::OpenLookedAtFile(path, facts, &special);
}

bool SourceReadable(const char* path) {
    bool special = false;
    const int fd = platform::OpenRegularFile(path, &special);
    if (fd < 0) return false;
    platform::FileClose(fd);
    return true;
}

void EntryNameOfFile(EngineState& e, const char* given, bool directory, char* out) {
    EntryNameFor(e, given, out);
    if (out[0] != '\0' && directory) AppendText(out, kPathField, "\\");
}

// A time as the DOS fields keep it (local wall clock); false when they
// cannot hold it.
bool DosTimeOf(const FILETIME& utc, uint16_t* date, uint16_t* time) {
    FILETIME local{};
    uint16_t d = 0, t = 0;
    if (!platform::FileTimeToLocalFileTime(&utc, &local) || !platform::FileTimeToDosDateTime(&local, &d, &t))
        return false;
    *date = d;
    *time = t;
    return true;
}

// With modern formats an entry also carries its modification time in UTC,
// as zip writes it: an extended timestamp in both headers (the DOS fields
// are the local wall clock of the machine that wrote them).  A time the
// field cannot hold (before 1970, after 2106) leaves the DOS fields alone.
void AttachExtendedTime(EngineState& e, ZipFileEntry* entry, const FILETIME& utc) {
    if (!e.modernFormats || (utc.dwLowDateTime == 0 && utc.dwHighDateTime == 0)) return;
    const int64_t seconds = platform::UnixSecondsOf(utc);
    if (seconds < 0 || seconds > int64_t{0xFFFFFFFF}) return;
    auto* field = static_cast<uint8_t*>(malloc(kExtendedTimeFieldSize));
    if (!field) {
        SetStatus(e, VX_OUT_OF_MEMORY);
        return;
    }
    PutExtendedTime(field, static_cast<uint32_t>(seconds));
    free(entry->extra);
    entry->extra = field;
    entry->extraLength = kExtendedTimeFieldSize;
}

// "Made by" and the external attributes of a new entry: the DOS attributes
// in the low word and, where the host keeps one, the file's Unix mode in the
// high word, with the host system saying which.
void SetHostAttributes(ZipFileEntry* entry, const platform::FileFacts& facts) {
    const uint32_t attributes = facts.attributes;
    const uint32_t mode = facts.unixMode;
    const uint8_t host = mode != 0 ? platform::HostSystem() : platform::kHostDos;
    entry->versionMadeBy = static_cast<uint16_t>((host << 8) | kVersionMadeBy);
    entry->externalAttributes =
        (attributes == INVALID_FILE_ATTRIBUTES ? FILE_ATTRIBUTE_ARCHIVE : attributes) | (mode << 16);
}

// Names the file and its entry to SetFileNameProc: the full entry name
// behind a backslash, also when arStripPaths will shorten it, and for a
// directory with a backslash behind it too.
void ReportEntryName(EngineState& e, const char* given, const char* source, bool directory) {
    char text[kPathField] = "\\";
    if (e.host.fileName) {
        char full[kPathField], clean[kPathField];
        MakeStoredName(e, given, full);
        CleanStoredName(full, clean);
        AppendText(text, sizeof text, clean);
        if (directory) AppendText(text, sizeof text, "\\");
    }
    AnnounceName(e, source, text);
}

// The directory's own time, as a file's is taken from the file.
void AddDirectoryEntry(EngineState& e, ZipFileEntry* entry, const char* given, const char* source,
                       const platform::FileFacts& facts) {
    uint16_t date = kDefaultDosDate, time = 0;
    const FILETIME utc = facts.lastWrite;
    DosTimeOf(utc, &date, &time);
    if (platform::StoreNameAsUtf8(entry->name)) entry->flags |= kFlagUtf8Name;
    AttachExtendedTime(e, entry, utc);
    if (Status(e) != 0) return;
    ReportEntryName(e, given, source, true);
    WriteDirectoryEntry(e, entry, date, time);
    entry->commentLength = 0;
    entry->diskNumberStart = 0;
    entry->internalAttributes = 0;
    SetHostAttributes(entry, facts);
}

// A link stored as a link, as zip -y stores it: made on Unix, its mode
// saying link, its target as the data.
void AddLinkEntry(EngineState& e, ZipFileEntry* entry, const char* given, const char* source, const std::string& target,
                  const FILETIME& lastWrite) {
    uint16_t date = kDefaultDosDate, time = 0;
    DosTimeOf(lastWrite, &date, &time);
    if (platform::StoreNameAsUtf8(entry->name)) entry->flags |= kFlagUtf8Name;
    AttachExtendedTime(e, entry, lastWrite);
    if (Status(e) != 0) return;
    ReportEntryName(e, given, source, false);
    WriteLinkEntry(e, entry, target, date, time);
    entry->commentLength = 0;
    entry->diskNumberStart = 0;
    entry->internalAttributes = 0;
    entry->versionMadeBy = static_cast<uint16_t>((platform::kHostUnix << 8) | kVersionMadeBy);
    entry->externalAttributes = FILE_ATTRIBUTE_ARCHIVE | ((kUnixLink | 0777u) << 16);
}

// With more than one thread and no password, the files the loop may deflate
// are compressed ahead on worker threads; the loop writes them in order.
std::unique_ptr<CompressAhead> StartCompressingAhead(EngineState& e, const FileMaskList* named) {
    if (e.threads <= 1 || e.passwordSet != 0 || e.storeOnly || !named->first || !named->first->next) return nullptr;
    if (e.writeMethod != kMethodDeflated) return nullptr;  // ahead is Deflate's
    // The files are looked at only by the workers: a link stored as a link
    // is not compressed, and what the loop passes over (the archive itself,
    // say) is given up unread or unused.
    std::vector<std::string> paths;
    for (const FileMask* file = named->first; file; file = file->next) {
        char source[kPathField];
        SourcePath(e, file, source);
        paths.emplace_back(source);
    }
    const bool followLinks = !(e.modernFormats && e.storeLinks);
    return std::make_unique<CompressAhead>(std::move(paths), e.threads, DeflateLevelOf(e.descriptor[9]), followLinks);
}

// The per-file loop shared by the new-archive and existing-archive variants;
// gives the number of named files it dealt with.
uint32_t AddNamedFiles(EngineState& e, Rewrite& rewrite, const UpdateBuffers& buffers, const RunCompressor& compressor,
                       ZipFileList* entries, const FileMaskList* masks, FileMaskList* named, const FileMaskList* kept) {
    uint32_t handled = 0;
    BuildNamedList(e, masks, named);
    if (Status(e) != 0) return handled;
    if (RefuseTooManyNamed(e, masks)) return handled;

    // Names are looked up, not searched for: those of the entries so far and
    // those the host kept.
    EntryNames names;
    std::unordered_set<std::string> keptKeys;
    bool listed = CollectKept(kept, &keptKeys);
    for (const ZipFileEntry* entry = entries->first; entry && listed; entry = entry->next)
        listed = names.Add(entry->name);
    if (!listed) {
        SetStatus(e, VX_OUT_OF_MEMORY);
        return handled;
    }

    // Memory or a thread that cannot be had leaves the work to this thread.
    std::unique_ptr<CompressAhead> ahead;
    try {
        ahead = StartCompressingAhead(e, named);
    } catch (const std::exception&) {
        ahead.reset();
    }
    size_t index = 0;
    for (const FileMask* file = named->first; file; file = file->next, ++index) {
        char given[kPathField], source[kPathField], entryName[kPathField];
        GivenPath(file, given);
        SourcePath(e, file, source);
        SourceLook look = LookAtSource(e, source);
        const bool directory = look.directory();
        EntryNameOfFile(e, given, directory, entryName);
        // Without paths a directory entry would have no name.
        const bool passOver = (kept && keptKeys.count(NameKeyOf(entryName)) != 0) || IsArchiveItself(e, look.facts) ||
                              (directory && OptionsOn(e, arStripPaths));
        ZipFileEntry* entry = nullptr;
        bool duplicate = false;
        if (!passOver) {
            duplicate = !AddEntryForFile(e, entries, entryName, &entry, &names);
            if (!duplicate && Status(e) != 0) return handled;
        }
        if (directory && !passOver) {
            if (!duplicate) {
                AddDirectoryEntry(e, entry, given, source, look.facts);
                if (Status(e) != 0) return handled;
            }
            ++handled;
            continue;
        }
        if (!passOver && look.link) {
            if (!duplicate) {
                AddLinkEntry(e, entry, given, source, look.linkTarget, look.linkTime);
                if (Status(e) != 0) return handled;
            }
            ++handled;
            continue;
        }
        // A name already in the list is passed over, unless its file cannot
        // be read: an entry kept because its file was missing is reported
        // like any unreadable file (and stays when the host skips it).
        if (passOver || (duplicate && SourceReadable(source))) {
            ++handled;
            continue;
        }

        // A file compressed ahead whole, smaller than it is, is written from
        // memory: it is not opened again.
        const AheadResult* done = ahead ? ahead->Take(index) : nullptr;
        const bool fromAhead = !duplicate && look.facts.kind == platform::FileFacts::Kind::Regular &&
                               AheadServes(e, done, look.facts.size) &&
                               done->outcome.compressedSize < static_cast<uint64_t>(look.facts.size);
        EntrySource open(e, buffers, compressor, rewrite);
        if (!fromAhead) open.fd = duplicate ? -1 : OpenSource(source, &look.facts);
        if (!fromAhead && open.fd < 0) {
            SetStatus(e, VX_FILE_ERROR);
            if (!e.host.skipFile) return handled;
            if (CallHost(e, e.host.skipFile, e.host.context, source) == 2) {
                SetStatus(e, VX_CANCELLED);
                return handled;
            }
            SetStatus(e, 0);
            if (entry) {
                names.Remove(entry->name);
                RemoveEntry(e, entries, entry);
            }
            continue;
        }
        // Sizes are 32-bit fields for a classic engine: a file that cannot be
        // recorded stops the update before any of it is read.
        const int64_t length = look.facts.size;
        if (length < 0 ||
            (length > int64_t{kMaxSizeField} - (e.passwordSet ? kCryptHeaderSize : 0) && !e.modernFormats)) {
            SetStatus(e, VX_FILE_ERROR);
            return handled;
        }
        open.size = length;
        uint16_t date = kDefaultDosDate, time = 0;
        DosTimeOf(look.facts.lastWrite, &date, &time);
        if (platform::StoreNameAsUtf8(entry->name)) entry->flags |= kFlagUtf8Name;
        AttachExtendedTime(e, entry, look.facts.lastWrite);
        if (Status(e) != 0) return handled;

        ReportEntryName(e, given, source, false);

        WriteNewEntry(open, entry, date, time, done);
        const uint16_t status = Status(e);
        entry->commentLength = 0;
        entry->diskNumberStart = 0;
        entry->internalAttributes = open.textFlag;
        SetHostAttributes(entry, look.facts);
        if (status != 0) return handled;
        ++handled;
    }
    return handled;
}

}  // namespace

void MakeStoredName(EngineState& e, const char* path, char* out) {
    char drive[kPathField], dir[kPathField], name[kPathField], ext[kPathField];
    SplitPath(path, drive, dir, name, ext);
    char s[kPathField];
    CopyText(s, sizeof s, dir);
    AppendText(s, sizeof s, name);
    AppendText(s, sizeof s, ext);

    StripNamePrefix(s);

    if (OptionsOn(e, arNoInputPath)) {
        SplitPath(s, nullptr, nullptr, name, ext);
        CopyText(s, sizeof s, name);
        AppendText(s, sizeof s, ext);
    }
    const char* relative = e.relativePath;
    if (relative[0] != '\0') {
        CopyText(out, kPathField, relative);
        AppendText(out, kPathField, "\\");
        AppendText(out, kPathField, s);
    } else {
        CopyText(out, kPathField, s);
    }
}

void CleanStoredName(const char* name, char* out) {
    // The same safe form extraction gives a name, so that an entry is
    // stored, listed and extracted under one name.
    CopyText(out, kPathField, name);
    MakeSafeName(out);
}

void EntryNameFor(EngineState& e, const char* givenPath, char* out) {
    char stored[kPathField];
    MakeStoredName(e, givenPath, stored);
    CleanStoredName(stored, out);
    if (OptionsOn(e, arStripPaths)) {
        char part[kPathField];
        FileNamePart(out, part);
        CopyText(out, kPathField, part);
    }
}

int ConfirmReplace(EngineState& e, ZipFileEntry* entry, const char* sourcePath) {
    WIN32_FIND_DATAA found{};
    const platform::FindHandle search = platform::FindFirstFileA(sourcePath, &found);
    if (search == platform::kInvalidFind) return 0;
    platform::FindClose(search);
    // The named file is only read, so its attributes are left as they are
    // whatever the answer.
    switch (AskToReplace(e, *entry, found, Replacing::EntryByFile)) {
        case ReplaceAnswer::Replace:
        case ReplaceAnswer::ReplaceAsIs: return 0;
        case ReplaceAnswer::Keep: return 1;
        case ReplaceAnswer::Stop: return 2;
    }
    return 0;
}

bool EntryNames::Add(const char* name) {
    try {
        ++counts_[name];
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool EntryNames::AddNew(const char* name, bool* failed) {
    *failed = false;
    try {
        const auto [it, added] = counts_.try_emplace(name, 1);
        return added;
    } catch (const std::bad_alloc&) {
        *failed = true;
        return false;
    }
}

void EntryNames::Remove(const char* name) {
    const auto it = counts_.find(name);
    if (it != counts_.end() && --it->second == 0) counts_.erase(it);
}

bool AddEntryForFile(EngineState& e, ZipFileList* entries, const char* stored, ZipFileEntry** added,
                     EntryNames* names) {
    *added = nullptr;
    // A path that leaves no name (such as "..\") cannot become an entry.
    if (stored[0] == '\0') return false;
    if (names) {
        bool failed = false;
        if (!names->AddNew(stored, &failed)) {
            if (!failed) return false;
            SetStatus(e, VX_OUT_OF_MEMORY);
            return true;
        }
    } else {
        for (const ZipFileEntry* entry = entries->first; entry; entry = entry->next)
            if (strcmp(entry->name, stored) == 0) return false;
    }
    if (entries->count == kMaxEntries && !e.modernFormats) {
        // The 16-bit entry counts of the end record cannot hold another one
        // (Zip64 can).
        SetStatus(e, VxTooManyEntries);
        return true;
    }
    CentralFields fields{};
    *added = AddEntry(e, entries, fields, stored, nullptr, nullptr);
    if (!*added) SetStatus(e, VX_OUT_OF_MEMORY);
    return true;
}

bool IsArchiveItself(EngineState& e, const platform::FileFacts& facts) {
    const Rewrite* rewrite = e.rewrite.active;
    // The file itself, not its spelling: "./a.zip", "../dir/a.zip", the
    // input path in front or a link all lead to the same device and inode.
    return rewrite && facts.kind != platform::FileFacts::Kind::Missing && rewrite->IsOwnFile(facts.identity);
}

void SelectExistingEntries(EngineState& e, Rewrite& rewrite, ZipFileList* entries, FileMaskList* matchAll,
                           const FileMaskList* masks, FileMaskList* kept) {
    ListArchiveEntries(e, entries, matchAll);
    // An archive without entries has nothing to carry over.
    if (Status(e) == VX_NOTHING_SELECTED) SetStatus(e, 0);
    if (Status(e) != 0) return;

    // Each named file's entry name, made once: the first file of a name
    // counts, as when the list is searched from its start.
    std::unordered_map<std::string, const FileMask*> namedFiles;
    try {
        for (const FileMask* node = masks ? masks->first : nullptr; node; node = node->next) {
            if (!NamesFile(node)) continue;
            char given[kPathField], candidate[kPathField];
            GivenPath(node, given);
            EntryNameFor(e, given, candidate);
            namedFiles.emplace(NameKeyOf(candidate), node);
        }
    } catch (const std::bad_alloc&) {
        SetStatus(e, VX_OUT_OF_MEMORY);
        return;
    }

    for (ZipFileEntry* entry = entries->first; entry;) {
        ZipFileEntry* next = entry->next;
        const auto found = namedFiles.find(NameKeyOf(entry->name));
        const FileMask* named = found == namedFiles.end() ? nullptr : found->second;
        if (!named) {
            rewrite.CopyEntry(entry);
            if (Status(e) != 0) return;
        } else {
            char source[kPathField];
            SourcePath(e, named, source);
            // The named file is not there: the entry is kept rather than
            // dropped for a file that cannot be added (the add loop then
            // reports the file as unreadable).
            const int answer = platform::PathExists(source) ? ConfirmReplace(e, entry, source) : -1;
            if (answer == -1) {
                rewrite.CopyEntry(entry);
                if (Status(e) != 0) return;
                entry = next;
                continue;
            }
            switch (answer) {
                case 0: RemoveEntry(e, entries, entry); break;
                case 1:
                    rewrite.CopyEntry(entry);
                    if (Status(e) != 0) return;
                    if (!AppendMask(entry->name, kept)) {
                        SetStatus(e, VX_OUT_OF_MEMORY);
                        return;
                    }
                    break;
                default: SetStatus(e, VX_CANCELLED); return;
            }
        }
        entry = next;
    }
}

uint32_t AddFilesToArchive(EngineState& e, Rewrite& rewrite, const UpdateBuffers& buffers,
                           const RunCompressor& compressor, ZipFileList* entries, const FileMaskList* masks,
                           FileMaskList* named) {
    return AddNamedFiles(e, rewrite, buffers, compressor, entries, masks, named, nullptr);
}

void AddFilesToExistingArchive(EngineState& e, Rewrite& rewrite, const UpdateBuffers& buffers,
                               const RunCompressor& compressor, ZipFileList* entries, const FileMaskList* masks,
                               FileMaskList* named, const FileMaskList* kept) {
    AddNamedFiles(e, rewrite, buffers, compressor, entries, masks, named, kept);
}

void CompressFileMaskList(EngineState& e, const FileMaskList* masks) {
    if (RefusedWhileRewriting(e)) return;
    ArchiveState& a = e.archive;
    SetStatus(e, 0);
    e.options = static_cast<uint16_t>((e.options | arUpdateDone) & ~arDeleteDone);
    if (RefuseTooManyNamed(e, masks)) return;
    UpdateBuffers buffers(e, true);
    if (!buffers.ok()) return;

    RunLists lists;
    Rewrite rewrite(e);
    if (!rewrite.Begin()) return;
    RunCompressor compressor(e);
    if (!compressor.ok()) return;

    // An archive made by CreateZipFile counts as existing once an update has
    // been committed to it (or another writer filled it meanwhile), so that
    // a second update keeps the first one's entries.
    const bool existing = !a.newArchive || a.updateCommitted;
    if (existing) {
        SelectExistingEntries(e, rewrite, &lists.entries, &lists.matchAll, masks, &lists.kept);
        if (Status(e) != 0) return;
        AddFilesToExistingArchive(e, rewrite, buffers, compressor, &lists.entries, masks, &lists.named, &lists.kept);
    } else {
        ReleaseArchiveComment(e);
        a.end.commentLength = 0;
        AddFilesToArchive(e, rewrite, buffers, compressor, &lists.entries, masks, &lists.named);
    }
    if (Status(e) != 0) return;

    if (e.newComment.set) {
        // The host's comment replaces the one the archive had; the engine
        // state owns it from here, as it owns a comment it read.
        ReleaseArchiveComment(e);
        a.comment = e.newComment.text;
        a.end.commentLength = e.newComment.length;
        e.newComment = {};
    }
    rewrite.WriteCentralDirectory(&lists.entries);
    if (Status(e) != 0) return;
    rewrite.Commit();
    if (Status(e) == 0) a.updateCommitted = true;
}

}  // namespace vardex
