// The extraction export.
#include "extract/extract.h"
#include "api/engine.h"

using namespace vardex;

extern "C" {
// Extracts the entries that match `masks` on the engine that RunOperation hands in.
VARDEX_API void VARDEX_CALL ExtractFileMaskListZip(FileMaskList* masks) {
    RunOperation([&](EngineState& e) { ExtractEntries(e, masks); });
}
}
