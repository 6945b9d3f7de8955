// Self-extractor creation.
#pragma once

#include <cstdint>

#include "vardex32.h"

namespace vardex {

struct EngineState;

// The operation behind CreateZipSfx2: status in the engine state.
void CreateSfx2(EngineState& e, const char* archivePath, FileMaskList* files, SfxDesc* desc);
// CreateZipSfx: a zeroed request with the form, the volume choice and the two
// texts (cut to 255 and 1,031 bytes).
void CreateSfx(EngineState& e, const char* archivePath, FileMaskList* files, int32_t form, int32_t volumeChoice,
               const char* text1, const char* text2);

}  // namespace vardex
