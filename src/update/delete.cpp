// Deleting entries: the entries the masks do not match are copied unchanged
// into a new archive, which then replaces the old one.  When no entry is
// left, the archive file itself is removed.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "api/engine.h"
#include "api/masks.h"
#include "archive/archive.h"
#include "archive/rewrite.h"
#include "platform/platform.h"
#include "update/update.h"

namespace vardex {

namespace {

void ReportDeleted(EngineState& e, const ZipFileEntry* entry) {
    char text[kPathField] = "\\";
    AppendText(text, sizeof text, entry->name);
    AnnounceName(e, text, text);
}

// Rewrites the archive without the entries `doomed(entry)` names.
template <typename Doomed>
void DeleteWhere(EngineState& e, const Doomed& doomed) {
    if (RefusedWhileRewriting(e)) return;
    SetStatus(e, 0);
    e.options = static_cast<uint16_t>((e.options & ~arUpdateDone) | arDeleteDone);
    UpdateBuffers buffers(e, false);
    if (!buffers.ok()) return;

    RunLists lists;
    Rewrite rewrite(e);
    if (!rewrite.Begin()) return;
    ListArchiveEntries(e, &lists.entries, &lists.matchAll);
    if (Status(e) != 0) return;

    ZipFileEntry* kept = nullptr;  // the last entry copied over
    for (ZipFileEntry* entry = lists.entries.first; entry;) {
        ZipFileEntry* next = entry->next;
        if (!doomed(entry)) {
            rewrite.CopyEntry(entry);
            kept = entry;
        } else {
            ReportDeleted(e, entry);
            RemoveEntryAfter(e, &lists.entries, kept, entry);
        }
        if (Status(e) != 0) return;
        entry = next;
    }

    // No entry left: the archive file goes instead (under the lock, so that
    // nothing another writer committed meanwhile is removed).
    if (!lists.entries.first) {
        rewrite.RemoveArchive();
        return;
    }
    rewrite.WriteCentralDirectory(&lists.entries);
    if (Status(e) != 0) return;
    rewrite.Commit();
}

}  // namespace

void DeleteFileMaskList(EngineState& e, const FileMaskList* masks) {
    // Without masks every entry goes.
    Selection selection;
    if (!selection.Compile(masks, NameRule::Platform)) {
        SetStatus(e, VX_OUT_OF_MEMORY);
        return;
    }
    DeleteWhere(e, [&selection](const ZipFileEntry* entry) { return selection.Selects(entry->name); });
}

void DeleteListedEntries(EngineState& e, const ZipFileList& list) {
    // The rewrite lists names in the working form: backslashes.
    std::unordered_multimap<uint64_t, std::string> doomed;
    for (const ZipFileEntry* node = list.first; node; node = node->next) {
        if (!node->selected) continue;
        std::string name = node->name;
        std::replace(name.begin(), name.end(), '/', '\\');
        doomed.emplace(WideOf(node).localHeaderOffset, std::move(name));
    }
    DeleteWhere(e, [&doomed](const ZipFileEntry* entry) {
        const auto [first, last] = doomed.equal_range(WideOf(entry).localHeaderOffset);
        return std::any_of(first, last, [entry](const auto& d) { return d.second == entry->name; });
    });
}

}  // namespace vardex
