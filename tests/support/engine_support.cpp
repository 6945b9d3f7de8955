// The parts of the test support that reach into the engine: its state put
// back between tests and the faults of the platform's test seam.  The codec tests link
// the rest of the support without them.
#include <cstdlib>
#include <new>

#include "api/engine.h"
#include "vardex32.h"
#include "vardex32x.h"
#include "platform/platform.h"
#include "platform/test_seam.h"
#include "support/test_support.h"

namespace vxtest {

void ResetEngine() {
    vardex::EngineState& e = vardex::DefaultEngine();
    if (e.archive.handle >= 0) vardex::platform::FileClose(e.archive.handle);
    free(e.archive.comment);
    e.~EngineState();
    new (&e) vardex::EngineState();
}

uint16_t ExtractClassic(const std::string& zip, const std::string& out, bool modern) {
    ResetEngine();
    VxSetModernFormats(modern ? 1 : 0);
    InitZipFile(EnginePath(zip).c_str());
    uint16_t status = GetArchiveStatus();
    if (status == VX_OK) {
        SetOutputPath((EnginePath(out) + "\\").c_str());
        arOptionsOn(arUsePaths);
        ExtractFileMaskListZip(nullptr);
        status = GetArchiveStatus();
    }
    DoneZipFile();
    ResetEngine();
    return status;
}

ReadOnlyEnforced::ReadOnlyEnforced() { vardex::platform::Faults().readOnlyEnforced = true; }
ReadOnlyEnforced::~ReadOnlyEnforced() { vardex::platform::Faults().readOnlyEnforced = false; }

}  // namespace vxtest
