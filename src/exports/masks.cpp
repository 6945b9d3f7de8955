// File mask list exports.
#include "api/masks.h"
#include "api/engine.h"

using namespace vardex;

extern "C" {

// Only the two end pointers are cleared; masks it held are freed by DoneFileMaskList.
VARDEX_API void VARDEX_CALL InitFileMaskList(FileMaskList* list) {
    const EngineLock lock;
    if (list) list->first = list->last = nullptr;
}

// Returns 1 when the mask was added. If adding fails with a non-null list, the status becomes out
// of memory; with a null list it fails and the status is left alone.
VARDEX_API uint8_t VARDEX_CALL AppendFileMask(const char* mask, FileMaskList* list) {
    const EngineLock lock;
    if (AppendMask(mask, list)) return 1;
    if (list) SetStatus(DefaultEngine(), VX_OUT_OF_MEMORY);
    return 0;
}

VARDEX_API void VARDEX_CALL DoneFileMaskList(FileMaskList* list) {
    const EngineLock lock;
    ReleaseMaskList(list);
}

}  // extern "C"
