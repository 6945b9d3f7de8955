// Update and delete exports.
#include "update/update.h"
#include "api/engine.h"

using namespace vardex;

extern "C" {
// Adds or refreshes the files matched by `masks`, through RunOperation.
VARDEX_API void VARDEX_CALL CompressFileMaskListZip(FileMaskList* masks) {
    RunOperation([&](EngineState& e) { CompressFileMaskList(e, masks); });
}
// Removes the matched entries, also through RunOperation.
VARDEX_API void VARDEX_CALL DeleteFileMaskListZip(FileMaskList* masks) {
    RunOperation([&](EngineState& e) { DeleteFileMaskList(e, masks); });
}
}
