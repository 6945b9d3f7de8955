// Archive and entry-list exports.
#include "archive/archive.h"
#include "api/engine.h"
#include "extract/extract.h"

using namespace vardex;

extern "C" {

// The lambda captures `path` by reference, so OpenArchive reads the caller's string while this
// call is still running.
VARDEX_API void VARDEX_CALL InitZipFile(const char* path) {
    RunOperation([&](EngineState& e) { OpenArchive(e, path); });
}
VARDEX_API void VARDEX_CALL CreateZipFile(const char* path) {
    RunOperation([&](EngineState& e) { CreateArchive(e, path); });
}
// Unlike the operations that go through RunOperation, this one takes the engine lock itself and
// closes the default engine's archive.
VARDEX_API void VARDEX_CALL DoneZipFile(void) {
    const EngineLock lock;
    CloseArchive(DefaultEngine());
}

// A null list is ignored. Otherwise the list is only emptied and nothing it held is released, so
// DoneZipFileList is what frees a built list.
VARDEX_API void VARDEX_CALL InitZipFileList(ZipFileList* list) {
    const EngineLock lock;
    if (list) {
        list->first = list->last = nullptr;
        list->count = 0;
    }
}
// A null list does nothing. Otherwise the entries are built with the blocks the engine's options
// ask to keep.
VARDEX_API void VARDEX_CALL BuildZipFileList(ZipFileList* list, FileMaskList* masks) {
    if (list) RunOperation([&](EngineState& e) { BuildEntryList(e, list, masks, KeepBlocksFromOptions(e)); });
}
VARDEX_API void VARDEX_CALL DoneZipFileList(ZipFileList* list) {
    const EngineLock lock;
    ReleaseEntryList(list);
}

}  // extern "C"
