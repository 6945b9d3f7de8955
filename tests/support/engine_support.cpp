// The parts of the test support that reach into the engine: its state put
// back between tests and the faults of the platform's test seam.  The codec tests link
// the rest of the support without them.
#include <cstdlib>
#include <new>

#include "api/engine.h"
#include "platform/platform.h"
#include "platform/test_seam.h"
#include "support/test_support.h"

namespace vxtest {

void ResetEngine() {
    vardex::EngineState& e = vardex::engine();
    void* module = e.moduleHandle;
    if (e.archive.handle >= 0) vardex::platform::FileClose(e.archive.handle);
    free(e.archive.comment);
    e.~EngineState();
    new (&e) vardex::EngineState();
    e.moduleHandle = module;
}

ReadOnlyEnforced::ReadOnlyEnforced() { vardex::platform::Faults().readOnlyEnforced = true; }
ReadOnlyEnforced::~ReadOnlyEnforced() { vardex::platform::Faults().readOnlyEnforced = false; }

}  // namespace vxtest
