// Signals at chosen system calls of the command line's changes, delivered by
// strace's fault injection so that each lands at one exact step: what the
// command reports must be what is on disk, and nothing half-made stays.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

using vxtest::Quote;
using vxtest::TempDir;

namespace {

class CliSignals : public ::testing::Test {
protected:
    void SetUp() override {
        if (vxtest::Run("strace -o /dev/null true") != 0) GTEST_SKIP() << "strace cannot trace here (no ptrace)";
        vxtest::WriteFile(dir_ / "big.bin", vxtest::RandomBytes(400000, 3));
        vxtest::WriteFile(dir_ / "b.txt", std::string("bravo\n"));
        ASSERT_EQ(vxtest::Run("cd " + Quote(dir_.path()) + " && " + Quote(Program()) + " add -q t.zip big.bin"), 0);
    }
    static std::string Program() { return vxtest::BinaryDir() + "/vardex"; }
    // Run under strace, which LeakSanitizer cannot work beside (sanitized
    // builds); a plain build ignores the setting.
    static std::string Traced() { return "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace "; }

    // Runs `vardex ARGS` in the directory with SIGINT sent at the `when`-th
    // call of `syscall`; `prefix` runs in the shell first.  Returns the exit
    // status as the shell saw it (128 + signal when it killed the program).
    int Interrupted(const std::string& args, const std::string& syscall, int when, std::string* output,
                    const std::string& prefix = "") {
        std::string text;
        vxtest::Run("{ cd " + Quote(dir_.path()) + " && " + prefix + Traced() + "-f -o /dev/null -e trace=" + syscall +
                        " -e inject=" + syscall + ":signal=INT:when=" + std::to_string(when) + " " +
                        Quote(Program()) + " " + args + "; echo \"exit=$?\"; }",
                    &text);
        *output = text;
        const size_t at = text.rfind("exit=");
        return at == std::string::npos ? -1 : std::stoi(text.substr(at + 5));
    }
    std::string Listing(const std::string& archive) {
        std::string out;
        vxtest::Run("cd " + Quote(dir_.path()) + " && unzip -Z1 " + archive, &out);
        return out;
    }
    bool Leftovers() {
        std::string out;
        vxtest::Run("cd " + Quote(dir_.path()) + " && ls", &out);
        return out.find(".!!!") != std::string::npos || out.find(".$SC") != std::string::npos;
    }

    TempDir dir_;
};

// The second fsync is the directory's, after the rename: the change is made,
// and the report must say so (before, it said the archive was as it was).
TEST_F(CliSignals, InterruptionAfterTheCommitReportsTheNewState) {
    std::string out;
    EXPECT_EQ(Interrupted("add -q t.zip b.txt", "fsync", 2, &out), 130) << out;
    EXPECT_NE(out.find("too late to stop: the archive holds the change"), std::string::npos) << out;
    EXPECT_EQ(Listing("t.zip"), "big.bin\nb.txt\n");

    EXPECT_EQ(Interrupted("delete -q t.zip b.txt", "fsync", 2, &out), 130) << out;
    EXPECT_NE(out.find("too late to stop: the entries are deleted"), std::string::npos) << out;
    EXPECT_EQ(Listing("t.zip"), "big.bin\n");
    EXPECT_FALSE(Leftovers());
}

// A SIGINT the caller left ignored (nohup, a background job) stays ignored:
// the change runs to its end and succeeds.  Before, the command installed
// its handler anyway and gave up with 130.
TEST_F(CliSignals, AnIgnoredInterruptStaysIgnored) {
    std::string out;
    EXPECT_EQ(Interrupted("add -q t.zip b.txt", "fsync", 1, &out, "trap '' INT; "), 0) << out;
    EXPECT_EQ(Listing("t.zip"), "big.bin\nb.txt\n");
    EXPECT_FALSE(Leftovers());
}

// Ctrl-C while the self-extractor is written (at the lock its rewrite takes,
// before any data): the command cancels, says so and leaves nothing.
// Before, the signal killed it and left the stub's bare head under the name.
TEST_F(CliSignals, SelfExtractorCancelledOnInterruptLeavesNothing) {
    for (const char* volumes : {"", "--volumes 1 "}) {
        SCOPED_TRACE(volumes);
        std::string out;
        EXPECT_EQ(Interrupted(std::string("sfx ") + volumes + "pack.sfx big.bin", "flock", 1, &out), 130) << out;
        EXPECT_NE(out.find("interrupted; nothing was written"), std::string::npos) << out;
        EXPECT_FALSE(vxtest::FileExists(dir_ / "pack.sfx"));
        EXPECT_FALSE(Leftovers());
    }
}

// A delete makes no progress reports to stop at, yet Ctrl-C while it runs
// stops it: the copy looks at the interruption between blocks, the old
// archive stays byte for byte and the report says so.  Before, the delete
// ran to its end (at the lock) or through a whole entry of any size (mid-copy).
TEST_F(CliSignals, DeleteInterruptedWhileCopyingStopsWithinABlockAndKeepsTheOldArchive) {
    vxtest::WriteFile(dir_ / "big.bin", vxtest::RandomBytes(4 << 20, 5));
    ASSERT_EQ(vxtest::Run("cd " + Quote(dir_.path()) + " && rm t.zip && " + Quote(Program()) +
                          " add -q -0 t.zip big.bin b.txt"),
              0);
    const std::vector<uint8_t> before = vxtest::ReadFile(dir_ / "t.zip");
    // The entry's 4 MiB go file to file in 1 MiB blocks where the kernel
    // copies (else through the buffer, written with pwrite).
    std::string probe;
    vxtest::Run("cd " + Quote(dir_.path()) + " && cp t.zip probe.zip && " + Traced() +
                    "-o probe.log -e trace=copy_file_range " + Quote(Program()) +
                    " delete -q probe.zip b.txt; cat probe.log; rm -f probe.zip probe.log",
                &probe);
    const bool kernelCopies = probe.find("copy_file_range(") != std::string::npos;
    struct Case {
        const char* at;
        int when;
    } cases[] = {{"flock", 1}, {kernelCopies ? "copy_file_range" : "pwrite64", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        std::string out;
        EXPECT_EQ(Interrupted("delete -q t.zip b.txt", c.at, c.when, &out), 130) << out;
        EXPECT_NE(out.find("interrupted; the archive is as it was"), std::string::npos) << out;
        EXPECT_EQ(vxtest::ReadFile(dir_ / "t.zip"), before);
        EXPECT_FALSE(Leftovers());
    }
    if (!kernelCopies) return;
    // Within a block: after the signal at the second block, only the block
    // under way is finished (strace shows it once more, restarted).
    std::string trace;
    vxtest::Run("cd " + Quote(dir_.path()) + " && " + Traced() +
                    "-o trace.log -e trace=copy_file_range -e inject=copy_file_range:signal=INT:when=2 " +
                    Quote(Program()) + " delete -q t.zip b.txt 2>/dev/null; cat trace.log; rm trace.log",
                &trace);
    size_t calls = 0;
    for (size_t at = trace.find("copy_file_range("); at != std::string::npos;
         at = trace.find("copy_file_range(", at + 1))
        ++calls;
    EXPECT_LE(calls, 3u) << trace;
    EXPECT_EQ(vxtest::ReadFile(dir_ / "t.zip"), before);
}

// The names a change leaves are on the device as well as the data: the
// directory is flushed after the last volume of a split set is written and
// after an emptied archive is removed (before, neither was).
TEST_F(CliSignals, DirectoryIsFlushedAfterTheLastVolumeAndAfterRemovingAnEmptiedArchive) {
    struct Case {
        const char* args;
        const char* lastStep;  // the system call the directory's flush must follow
        bool opensDirectory;   // the directory is opened for the flush (else it is held already)
    } cases[] = {
        // The volumes take their names together at the end, the first last.
        {"sfx --volumes 1 pack.sfx big.bin", "\"pack.sfx\"", false},
        // The emptied archive is removed through the directory the rewrite
        // holds, under its lock.
        {"delete -q t.zip big.bin", "\"t.zip\", 0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string log;
        ASSERT_EQ(vxtest::Run("cd " + Quote(dir_.path()) + " && " + Traced() +
                                  "-o trace.log -e trace=openat,unlink,unlinkat,fsync,linkat,renameat2 " + Quote(Program()) + " " +
                                  c.args + " >/dev/null && cat trace.log",
                              &log),
                  0)
            << log;
        const size_t step = log.rfind(c.lastStep);
        ASSERT_NE(step, std::string::npos) << log;
        const size_t directory = c.opensDirectory ? log.find("O_DIRECTORY", step) : step;
        ASSERT_NE(directory, std::string::npos) << log.substr(step);
        EXPECT_NE(log.find("fsync(", directory), std::string::npos) << log.substr(step);
    }
}

}  // namespace
