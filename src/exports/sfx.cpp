// Self-extractor exports.
#include "sfx/sfx.h"
#include "api/engine.h"

using namespace vardex;

extern "C" {

// `form`, `volumeChoice` and both texts are passed to CreateSfx unchanged. A null text is handled
// there, not here.
VARDEX_API void VARDEX_CALL CreateZipSfx(const char* archivePath, FileMaskList* files, int32_t form,
                                         int32_t volumeChoice, const char* text1, const char* text2) {
    RunOperation([&](EngineState& e) { CreateSfx(e, archivePath, files, form, volumeChoice, text1, text2); });
}

// Same as CreateZipSfx, but every setting comes from one SfxDesc record that CreateSfx2 reads.
VARDEX_API void VARDEX_CALL CreateZipSfx2(const char* archivePath, FileMaskList* files, SfxDesc* desc) {
    RunOperation([&](EngineState& e) { CreateSfx2(e, archivePath, files, desc); });
}

}  // extern "C"
