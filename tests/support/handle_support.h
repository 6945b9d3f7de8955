// What the tests of the handle API share: a handle closed however a test
// ends, an entry's record read with its size filled in, and the outcomes a
// pass reports.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "vxarchive.h"

namespace vxtest {

struct Opened {
    VxArchive* a = nullptr;
    Opened() = default;
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    ~Opened() { VxClose(a); }
};

inline VxEntryInfo Info(VxArchive* a, uint32_t index) {
    VxEntryInfo info{};
    info.size = sizeof info;
    EXPECT_EQ(VxGetEntryInfo(a, index, &info), VX_OK);
    return info;
}

// Every entry outcome a handle's passes report through entryDone, in order.
struct HeardOutcomes {
    std::vector<std::pair<uint32_t, uint16_t>> outcomes;
    // Callbacks that record into this one (no other callback set).
    VxCallbacks Callbacks() {
        VxCallbacks c{};
        c.size = sizeof c;
        c.context = this;
        c.entryDone = [](void* context, uint32_t index, uint16_t status, int32_t) VARDEX_CALL -> int32_t {
            static_cast<HeardOutcomes*>(context)->outcomes.emplace_back(index, status);
            return 1;
        };
        return c;
    }
};

}  // namespace vxtest
