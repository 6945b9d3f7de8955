// Entry lists: the in-memory copies of central directory headers that the
// host reads and every operation works through.
//
// The directory is walked record by record from the offset the end record
// gives until the end signature; the count fields of the end record are not
// trusted.  Every record advances the file position, so the walk ends at the
// latest where the file does.
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "api/engine.h"
#include "api/masks.h"
#include "api/paths.h"
#include "archive/archive.h"
#include "platform/platform.h"

namespace vardex {

namespace {

// The directory is read in blocks of this size, not header by header.
constexpr uint32_t kDirectoryBlock = 256 * 1024;

}  // namespace

ZipFileEntry* AddEntry(EngineState& e, ZipFileList* list, const CentralFields& fields, const char* name,
                       uint8_t* comment, uint8_t* extra, const WideFields* wide) {
    if (list->count == kMaxEntries && !e.modernFormats) return nullptr;
    void* slot = nullptr;
    if (!Allocate(&slot, sizeof(EntryNode))) return nullptr;
    auto* whole = static_cast<EntryNode*>(memset(slot, 0, sizeof(EntryNode)));
    ZipFileEntry* node = &whole->entry;
    memcpy(FieldsOf(node), &fields, sizeof fields);
    whole->wide = wide ? *wide : WideFromFields(fields);
    CopyText(node->name, sizeof node->name, name);
    node->comment = comment;
    node->extra = extra;
    node->selected = 1;
    if (list->last)
        list->last->next = node;
    else
        list->first = node;
    list->last = node;
    if (list->count < kMaxEntries) ++list->count;
    return node;
}

void RemoveEntry(EngineState& e, ZipFileList* list, ZipFileEntry* entry) {
    if (!list || !entry) return;
    ZipFileEntry* previous = nullptr;
    ZipFileEntry* node = list->first;
    while (node && node != entry) {
        previous = node;
        node = node->next;
    }
    if (node) RemoveEntryAfter(e, list, previous, node);
}

void RemoveEntryAfter(EngineState& e, ZipFileList* list, ZipFileEntry* previous, ZipFileEntry* node) {
    assert(previous ? previous->next == node : list->first == node);
    if (previous)
        previous->next = node->next;
    else
        list->first = node->next;
    if (list->last == node) list->last = previous;
    // A count stopped at 65,535 may stand for more nodes: it stays there
    // while any is left.
    if (!list->first)
        list->count = 0;
    else if (list->count < kMaxEntries || !e.modernFormats)
        --list->count;
    free(node->comment);
    free(node->extra);
    free(node);
}

void ReleaseEntryList(ZipFileList* list) {
    if (!list) return;
    ZipFileEntry* node = list->first;
    while (node) {
        ZipFileEntry* next = node->next;
        free(node->comment);
        free(node->extra);
        free(node);
        node = next;
    }
    list->first = list->last = nullptr;
    list->count = 0;
}

KeepBlocks KeepBlocksFromOptions(EngineState& e) {
    return {OptionsOn(e, arKeepExtraFields), OptionsOn(e, arKeepComments)};
}

uint16_t BuildEntryList(EngineState& e, ZipFileList* list, const FileMaskList* masks, KeepBlocks keep) {
    ArchiveState& a = e.archive;
    if (SearchEndRecord(e) != 0) return Status(e);
    if (ReadEndRecord(e) != 0) {
        ReleaseArchiveComment(e);
        return Status(e);
    }
    if (!keep.extraFields) ReleaseArchiveComment(e);
    Selection selection;
    if (!selection.Compile(masks, NameRule::Platform)) return SetStatus(e, VX_OUT_OF_MEMORY);
    RecordReader in(a.handle, a.directoryOffset, kDirectoryBlock);
    // The archive's descriptor is left where the walk ended, as if it had
    // read the headers itself.
    struct Leave {
        RecordReader& in;
        int fd;
        ~Leave() { platform::FileSeek(fd, in.Position(), SEEK_SET); }
    } leave{in, a.handle};

    for (;;) {
        uint8_t signature[4];
        switch (in.Read(signature, sizeof signature)) {
            case ReadResult::Ok: break;
            case ReadResult::Failed: return SetStatus(e, VX_FILE_ERROR);
            // The file ends before the directory does.
            case ReadResult::AtEnd: return SetStatus(e, VX_BAD_DATA);
        }
        // Writers that stream (zip to a pipe) put the Zip64 end record and its
        // locator between the directory and the end record: the directory
        // ends there too.
        if (memcmp(signature, kEndSignature, 4) == 0 || memcmp(signature, kZip64EndSignature, 4) == 0)
            return SetStatus(e, !list->first ? VX_NOTHING_SELECTED : 0);
        if (memcmp(signature, kCentralSignature, 4) != 0) return SetStatus(e, VX_BAD_DATA);

        CentralFields fields;
        char name[kTextField];
        uint8_t* comment = nullptr;
        uint8_t* extra = nullptr;
        WideFields wide;
        const uint16_t status = ReadCentralHeader(e, in, &fields, name, &comment, &extra, keep, &wide);
        if (status != 0) return SetStatus(e, status);
        if (selection.Selects(name)) {
            if (list->count == kMaxEntries && !e.modernFormats) {
                free(comment);
                free(extra);
                return SetStatus(e, VX_BAD_DATA);
            }
            if (!AddEntry(e, list, fields, name, comment, extra, &wide)) {
                free(comment);
                free(extra);
                return SetStatus(e, VX_OUT_OF_MEMORY);
            }
        } else {
            // Blocks of a record that is not listed belong to nobody.
            free(comment);
            free(extra);
        }
    }
}

}  // namespace vardex
