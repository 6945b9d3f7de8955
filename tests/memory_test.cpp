// Memory running out at each heap block of an update, a delete and a
// self-extractor build in turn: the operation ends with status 8, the
// archive is left exactly as it was, and nothing temporary stays behind.
// The same where the standard library allocates (a vector grown, a string
// built): no exception reaches the host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "api/engine.h"
#include "api/paths.h"
#include "platform/test_seam.h"
#include "update_helpers.h"

using namespace vxtest;

// Every operator new of this program goes through here: while armed, the
// countdown's end throws std::bad_alloc once, as a heap that is full for a
// moment would.  Its blocks
// come from malloc and go back to free, which GCC cannot see through once
// it inlines the pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
namespace {
int g_newsLeft = -1;  // negative: no limit
}  // namespace

void* operator new(size_t size) {
    if (g_newsLeft == 0) {
        g_newsLeft = -1;
        throw std::bad_alloc();
    }
    if (g_newsLeft > 0) --g_newsLeft;
    if (void* p = malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }

namespace {

// Runs the operation with an allocation budget of 0, 1, 2, ... until it no
// longer fails for memory (the operation applies the budget itself, once its
// own setup is done); each failure must be status 8 with `unchanged` holding.
// Returns how many budgets failed.
int FailEachAllocation(const std::function<uint16_t(int budget)>& operation, const std::function<void()>& unchanged) {
    int failures = 0;
    for (int budget = 0; budget < 200; ++budget) {
        SCOPED_TRACE(budget);
        const uint16_t status = operation(budget);
        vardex::platform::Faults().allocationBudget = -1;
        if (status != VX_OUT_OF_MEMORY) {
            EXPECT_EQ(status, 0);
            break;
        }
        ++failures;
        unchanged();
    }
    return failures;
}

class Memory : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEngine();
        WriteFile(tmp / "a.txt", TextBytes(20000, 1));
        WriteFile(tmp / "b.bin", RandomBytes(9000, 2));
        WriteFile(tmp / "c.txt", TextBytes(7000, 3));
        ASSERT_EQ(CreateArchive(archive, tmp.path(), {"a.txt", "b.bin"}), 0);
        original = ReadFile(archive);
    }
    void TearDown() override {
        vardex::platform::Faults().allocationBudget = -1;
        ResetEngine();
    }
    // Opens the archive and updates it with (or deletes) the masks, which are
    // made before the budget starts counting.
    uint16_t OnArchive(const std::vector<std::string>& masks, bool update, int budget) {
        ResetEngine();
        InitZipFile(EnginePath(archive).c_str());
        if (GetArchiveStatus() != 0) return GetArchiveStatus();
        SetInputPath(EnginePath(tmp.path()).c_str());
        Masks m(masks);
        vardex::platform::Faults().allocationBudget = budget;
        if (update)
            CompressFileMaskListZip(m.get());
        else
            DeleteFileMaskListZip(m.get());
        vardex::platform::Faults().allocationBudget = -1;
        const uint16_t status = GetArchiveStatus();
        DoneZipFile();
        return status;
    }
    int LeftOver() {
        std::string out;
        Sh("ls -a '" + tmp.path() + "' | grep -c '\\$SC\\|!!!'", &out);
        return atoi(out.c_str());
    }

    TempDir tmp;
    const std::string archive = tmp / "m.zip";
    std::vector<uint8_t> original;
};

TEST_F(Memory, UpdateAndDeleteFailCleanlyAtEveryBlock) {
    struct Case {
        bool update;
        std::vector<std::string> masks;
        int atLeast;  // work buffers, entry list nodes, the compressor's tables
        std::string namesAfter;
    } cases[] = {
        {true, {"c.txt", "a.txt"}, 4, Lines({"b.bin", "c.txt", "a.txt"})},  // replaced entries move behind
        {false, {"b.bin"}, 2, Lines({"a.txt"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.update ? "update" : "delete");
        WriteFile(archive, original);
        const int failures = FailEachAllocation([&](int budget) { return OnArchive(c.masks, c.update, budget); },
                                                [&] {
                                                    EXPECT_EQ(ReadFile(archive), original);
                                                    EXPECT_EQ(LeftOver(), 0);
                                                });
        EXPECT_GE(failures, c.atLeast);
        EXPECT_EQ(PyNames(archive), c.namesAfter);
        EXPECT_TRUE(PyTestZip(archive));
    }
}

TEST_F(Memory, SelfExtractorFailsCleanlyAtEveryBlock) {
    const std::string out = tmp / "pack.sfx";
    const int failures = FailEachAllocation(
        [&](int budget) {
            ResetEngine();
            SetInputPath(EnginePath(tmp.path()).c_str());
            Masks m({"a.txt", "b.bin"});
            vardex::platform::Faults().allocationBudget = budget;
            CreateZipSfx(EnginePath(out).c_str(), m.get(), 3, 0, "Title", "");
            vardex::platform::Faults().allocationBudget = -1;
            return GetArchiveStatus();
        },
        [&] {
            EXPECT_FALSE(FileExists(out));
            EXPECT_EQ(LeftOver(), 0);
        });
    EXPECT_GE(failures, 3);
    std::string log;
    EXPECT_EQ(Sh("unzip -tq '" + out + "'", &log), 0) << log;
}

TEST_F(Memory, NoBadAllocLeavesAnExport) {
    // Each operation runs with its 0th, 1st, 2nd ... operator new failing,
    // until it needs fewer: each run ends with status 8 and the archive as it
    // was, or with status 0 where the engine takes the failure in its stride
    // (a worker thread that cannot be had).
    std::filesystem::create_directories(tmp / "out");
    WriteFile(tmp / "out/a.txt", std::string("in the way"));
    const std::vector<std::function<void()>> operations = {
        [&] { ExtractFileMaskListZip(nullptr); },
        [&] {
            Masks m({"c.txt"});
            CompressFileMaskListZip(m.get());
        },
        [&] {
            Masks m({"a.txt"});
            DeleteFileMaskListZip(m.get());
        },
    };
    for (size_t k = 0; k < operations.size(); ++k) {
        SCOPED_TRACE(k);
        int failures = 0;
        for (int budget = 0; budget < 1000; ++budget) {
            WriteFile(archive, original);
            ResetEngine();
            InitZipFile(EnginePath(archive).c_str());
            SetInputPath(EnginePath(tmp.path()).c_str());
            SetOutputPath(EnginePath(tmp / "out").c_str());
            g_newsLeft = budget;
            try {
                operations[k]();
            } catch (...) {
                g_newsLeft = -1;
                ADD_FAILURE() << "an exception left the export at budget " << budget;
            }
            const bool reached = g_newsLeft < 0;
            g_newsLeft = -1;
            const uint16_t status = GetArchiveStatus();
            DoneZipFile();
            if (!reached) {
                EXPECT_EQ(status, 0);
                break;
            }
            if (status == VX_OUT_OF_MEMORY) {
                ++failures;
                EXPECT_TRUE(ReadFile(archive) == original) << "budget " << budget;
            } else {
                EXPECT_EQ(status, 0) << budget;
            }
            EXPECT_EQ(LeftOver(), 0) << budget;
        }
        EXPECT_GE(failures, 1);
    }
}

}  // namespace
