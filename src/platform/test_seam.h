// The one seam through which tests plant faults the real world brings
// rarely or never on demand: a disk that fills, a flush that fails, a file
// the process may not write although it runs as root, memory that runs out,
// workers that finish before the caller looks.  The product only reads
// these settings (and spends the budgets); every one of them starts off, as
// a program that never touches them runs.  Set them between operations,
// never while one runs on another thread.
#pragma once

#include <cstdint>

namespace vardex::platform {

struct FaultSettings {
    // Bytes FileWrite still writes before writes come up short, as on a
    // full disk; negative: no limit.
    int64_t writeBudget = -1;
    // FileSync fails, as when the device reports an error on flushing.
    bool syncFails = false;
    // Opening an existing file for writing fails when its owner may not
    // write it, as for an unprivileged user, also when running as root.
    bool readOnlyEnforced = false;
    // Allocations the engine's allocator (HeapCopy, Allocate, AllocateWork
    // and what the codecs take through it) still grants before failing as
    // when memory runs out; negative: no limit.
    int allocationBudget = -1;
    // A compress-ahead run's first Take waits until the workers have dealt
    // with every file they may take (the files must fit its budget together),
    // so a test sees every result the workers make.
    bool aheadWaitsForWorkers = false;
    // The self-extractor's stub library is looked for beside the module that
    // holds this address (a stand-in stub's) rather than beside the library.
    const void* stubBeside = nullptr;
};

// The settings in force for the whole process.
FaultSettings& Faults();

}  // namespace vardex::platform
