// What the tests of the handle API share: a handle closed however a test
// ends, and an entry's record read with its size filled in.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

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

}  // namespace vxtest
