// Nothing lost: an extraction that fails leaves the file it would have
// replaced as it was; a new archive appears whole or not at all, whoever
// else creates it at the same moment and wherever the process is killed; a
// temporary name never costs a user's file; special files are refused as
// sources without blocking; an archive the user could not write is never
// replaced, nor given away.  unzip judges the archives.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/test_seam.h"
#include "support/children.h"
#include "update_helpers.h"
#include "vardex32.h"
#include "vxarchive.h"

using namespace vxtest;

namespace {

std::string VardexPath() { return BinaryDir() + "/vardex"; }

// The names in a directory (one level), but for the command line's
// captured errors.
std::set<std::string> Listing(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    names.erase("stderr.txt");
    return names;
}

std::string Names(const std::string& archive) {
    std::string out;
    Sh("unzip -Z1 " + Quote(archive) + " 2>/dev/null", &out);
    return out;
}

bool UnzipTests(const std::string& archive) { return Sh("unzip -tqq " + Quote(archive) + " >/dev/null 2>&1") == 0; }

// Starts vardex with the arguments in cwd, output dropped.
pid_t StartVardex(const std::string& cwd, const std::vector<std::string>& args) {
    return vxtest::StartInBackground(VardexPath(), cwd, args);
}

// The exit status of a finished child, or 128 + its signal.
int ExitOf(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Text Deflate takes some time over, so that a run lasts long enough to be
// interrupted at many points.
std::vector<uint8_t> SlowData(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>('a' + random() % 12);
    return out;
}

// --- extraction replaces, never truncates ----------------------------------

TEST(ExtractOverAnExistingFile, AWrongPasswordKeepsTheUsersFile) {
    TempDir tmp;
    WriteFile(tmp / "f.txt", "the archived secret\n");
    ASSERT_EQ(Sh("cd " + Quote(tmp.path()) + " && zip -q -P right enc.zip f.txt && rm f.txt && mkdir out"), 0);
    WriteFile(tmp / "out/f.txt", "the user's copy\n");
    EXPECT_EQ(Vardex("extract -o -P WRONG -d out enc.zip", tmp), 82);  // unzip's "wrong password"
    EXPECT_EQ(ReadText(tmp / "out/f.txt"), "the user's copy\n");
    EXPECT_EQ(Listing(tmp / "out"), std::set<std::string>{"f.txt"});
}

// Through the library: whatever ends the entry (a full disk at any point of
// its data, its CRC, a cancel), the file it would replace stays as it was
// and nothing is left beside it.  Without a file there, a CRC failure keeps
// what was written, as before.
TEST(ExtractOverAnExistingFile, AFailedEntryLeavesTheOldFileAndNoTemporary) {
    TempDir tmp;
    const std::vector<uint8_t> data = TextBytes(300000, 5);
    WriteFile(tmp / "f.txt", data);
    ASSERT_EQ(Sh("cd " + Quote(tmp.path()) + " && zip -q good.zip f.txt && cp good.zip bad.zip && rm f.txt"), 0);
    // The CRC of the damaged copy: the central directory's CRC field of the
    // only entry, changed.
    std::vector<uint8_t> bad = ReadFile(tmp / "bad.zip");
    const size_t central = std::string(bad.begin(), bad.end()).rfind("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    bad[central + 16] ^= 0xFF;
    WriteFile(tmp / "bad.zip", bad);

    struct Case {
        const char* what;
        const char* archive;
        int64_t budget;  // bytes the disk takes (-1: no limit)
        bool cancel;
        uint16_t status;
    };
    const Case cases[] = {
        {"full disk at once", "good.zip", 0, false, VX_SHORT_WRITE},
        {"full disk midway", "good.zip", 150000, false, VX_SHORT_WRITE},
        {"full disk at the last byte", "good.zip", 299999, false, VX_SHORT_WRITE},
        {"CRC mismatch", "bad.zip", -1, false, VX_CRC_MISMATCH},
        {"cancelled", "good.zip", -1, true, VX_CANCELLED},
    };
    for (const Case& c : cases) {
        for (const bool existing : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (existing ? ", over a file" : ", no file there"));
            const std::string out = tmp / "out";
            RemoveTree(out);
            std::filesystem::create_directories(out);
            if (existing) WriteFile(out + "/f.txt", "the user's copy\n");
            ResetEngine();
            InitZipFile(EnginePath(tmp / c.archive).c_str());
            ASSERT_EQ(GetArchiveStatus(), 0);
            SetOutputPath(EnginePath(out + "/").c_str());
            if (c.cancel) SetSetProgressProc(0, [](uint32_t, int32_t percent) VARDEX_CALL -> int32_t { return percent < 50; });
            Masks all{"*.*"};
            vardex::platform::Faults().writeBudget = c.budget;
            ExtractFileMaskListZip(all.get());
            vardex::platform::Faults().writeBudget = -1;
            EXPECT_EQ(GetArchiveStatus(), c.status);
            DoneZipFile();
            if (existing) {
                EXPECT_EQ(ReadText(out + "/f.txt"), "the user's copy\n");
                EXPECT_EQ(Listing(out), std::set<std::string>{"f.txt"});
            } else if (c.status == VX_CRC_MISMATCH) {
                EXPECT_EQ(ReadFile(out + "/f.txt"), data);
                EXPECT_EQ(Listing(out), std::set<std::string>{"f.txt"});
            } else {
                EXPECT_TRUE(Listing(out).empty());
            }
        }
    }
    // And a whole entry does replace the file.
    ResetEngine();
    InitZipFile(EnginePath(tmp / "good.zip").c_str());
    SetOutputPath(EnginePath(tmp / "out/").c_str());
    WriteFile(tmp / "out/f.txt", "the user's copy\n");
    Masks all{"*.*"};
    ExtractFileMaskListZip(all.get());
    EXPECT_EQ(GetArchiveStatus(), 0);
    DoneZipFile();
    EXPECT_EQ(ReadFile(tmp / "out/f.txt"), data);
    EXPECT_EQ(Listing(tmp / "out"), std::set<std::string>{"f.txt"});
    ResetEngine();
}

// --- temporary names --------------------------------------------------------

// x.zip and x.jar share the stem of their temporary name: updated at once,
// both succeed and keep what they held.
TEST(TemporaryName, UpdatesOfTwoArchivesWithOneStemAtOnceBothSucceed) {
    TempDir tmp;
    WriteFile(tmp / "big.txt", SlowData(3u << 20, 1));
    WriteFile(tmp / "base.txt", "base\n");
    ASSERT_EQ(Vardex("add -q x.zip base.txt", tmp), 0);
    ASSERT_EQ(Vardex("add -q x.jar base.txt", tmp), 0);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const pid_t zip = StartVardex(tmp.path(), {"add", "-o", "x.zip", "big.txt"});
        const pid_t jar = StartVardex(tmp.path(), {"add", "-o", "x.jar", "big.txt"});
        EXPECT_EQ(ExitOf(zip), 0);
        EXPECT_EQ(ExitOf(jar), 0);
        for (const char* name : {"x.zip", "x.jar"}) {
            EXPECT_TRUE(UnzipTests(tmp / name)) << name;
            EXPECT_EQ(Names(tmp / name), "base.txt\nbig.txt\n") << name;
        }
    }
    EXPECT_EQ(Listing(tmp.path()), (std::set<std::string>{"base.txt", "big.txt", "x.jar", "x.zip"}));
}

// --- creation ---------------------------------------------------------------

TEST(CreateArchive, SixProcessesCreatingOneArchiveAllSucceed) {
    TempDir tmp;
    std::set<std::string> expected;
    std::string all;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        WriteFile(tmp / name, RandomBytes(400000, static_cast<uint32_t>(i)));
        expected.insert(name);
        all += name + "\n";
    }
    expected.insert("new.zip");
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        std::remove((tmp / "new.zip").c_str());
        std::vector<pid_t> children;
        for (int i = 0; i < 6; ++i)
            children.push_back(StartVardex(tmp.path(), {"add", "new.zip", "f" + std::to_string(i) + ".bin"}));
        for (pid_t child : children) EXPECT_EQ(ExitOf(child), 0);
        ASSERT_TRUE(UnzipTests(tmp / "new.zip"));
        std::string names = Names(tmp / "new.zip");
        std::vector<std::string> sorted;
        for (size_t at = 0, end; (end = names.find('\n', at)) != std::string::npos; at = end + 1)
            sorted.push_back(names.substr(at, end - at + 1));
        std::sort(sorted.begin(), sorted.end());
        std::string joined;
        for (const std::string& s : sorted) joined += s;
        EXPECT_EQ(joined, all);
        EXPECT_EQ(Listing(tmp.path()), expected);
    }
}

// Deleting the last entry removes the archive; racing an add, it never
// removes what the add committed unless it saw (and deleted) the add's
// entry itself, as a delete that simply ran after the add would.
TEST(CreateArchive, DeletingTheLastEntryNeverRemovesWhatAnAddCommitted) {
    TempDir tmp;
    WriteFile(tmp / "one.txt", "one\n");
    WriteFile(tmp / "two.txt", "two\n");
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        std::remove((tmp / "a.zip").c_str());
        ASSERT_EQ(Vardex("add -q a.zip one.txt", tmp), 0);
        const pid_t remove = fork();
        if (remove == 0) {
            execl("/bin/sh", "sh", "-c", ("cd " + Quote(tmp.path()) + " && " + Quote(VardexPath()) +
                                          " delete a.zip '*' >deleted.txt 2>&1")
                                             .c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        const pid_t add = StartVardex(tmp.path(), {"add", "a.zip", "two.txt"});
        ExitOf(remove);
        ASSERT_EQ(ExitOf(add), 0);
        const std::string deleted = ReadText(tmp / "deleted.txt");
        if (FileExists(tmp / "a.zip")) {
            EXPECT_TRUE(UnzipTests(tmp / "a.zip"));
            EXPECT_NE(Names(tmp / "a.zip").find("two.txt"), std::string::npos);
        } else {
            // Gone: only by a delete that ran after the add and took its entry.
            EXPECT_NE(deleted.find("deleting: two.txt"), std::string::npos) << deleted;
        }
    }
}

// --- special files ----------------------------------------------------------

TEST(SpecialFiles, AFifoOrADeviceIsRefusedAtOnceAndNothingIsMade) {
    TempDir tmp;
    ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0644), 0);
    WriteFile(tmp / "plain.txt", "plain\n");
    for (const std::string& source : {tmp / "fifo", std::string("/dev/zero")}) {
        SCOPED_TRACE(source);
        // A blocked or endless add is stopped after 20 seconds, and fails.
        const auto start = std::chrono::steady_clock::now();
        std::string err;
        EXPECT_EQ(Sh("cd " + Quote(tmp.path()) + " && timeout -s KILL 20 " + Quote(VardexPath()) + " add a.zip " +
                         Quote(source) + " </dev/null",
                     &err),
                  12);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_NE(err.find("ignoring"), std::string::npos) << err;
        EXPECT_NE(err.find("nothing to do"), std::string::npos) << err;
        EXPECT_EQ(Listing(tmp.path()), (std::set<std::string>{"fifo", "plain.txt"}));
        // Beside a regular file it is left out and the file is added.
        EXPECT_EQ(Vardex("add -q a.zip plain.txt " + Quote(source), tmp, nullptr, &err), 0) << err;
        EXPECT_EQ(Names(tmp / "a.zip"), "plain.txt\n");
        std::remove((tmp / "a.zip").c_str());
    }

    // Through the library, where no command line looks first: refused (the
    // open would block for ever), in a child that a hang cannot stop.
    const pid_t child = fork();
    if (child == 0) {
        alarm(20);
        ResetEngine();
        CreateZipFile(EnginePath(tmp / "lib.zip").c_str());
        SetInputPath(EnginePath(tmp.path() + "/").c_str());
        Masks named{"fifo"};
        CompressFileMaskListZip(named.get());
        const uint16_t status = GetArchiveStatus();
        DoneZipFile();
        _exit(status == VX_FILE_ERROR ? 0 : 1);
    }
    EXPECT_EQ(ExitOf(child), 0);
    EXPECT_EQ(Listing(tmp.path()), (std::set<std::string>{"fifo", "plain.txt"}));
}

// --- permissions ------------------------------------------------------------

// Runs vardex as the unprivileged user nobody; its exit status.
int AsNobody(const TempDir& dir, const std::string& args) {
    return Sh("cd " + Quote(dir.path()) + " && setpriv --reuid=nobody --regid=nogroup --clear-groups " +
              Quote(VardexPath()) + " " + args + " >/dev/null 2>&1");
}

struct stat StatOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st;
}

TEST(Permissions, AnArchiveTheUserCouldNotWriteIsNeitherReplacedNorGivenAway) {
    if (geteuid() != 0) GTEST_SKIP() << "switching to the user nobody needs root";
    if (Sh("setpriv --reuid=nobody --regid=nogroup --clear-groups true") != 0)
        GTEST_SKIP() << "setpriv cannot switch to nobody here";
    TempDir tmp;
    ASSERT_EQ(chmod(tmp.path().c_str(), 0777), 0);
    WriteFile(tmp / "a.txt", "a\n");
    WriteFile(tmp / "b.txt", "b\n");
    chmod((tmp / "a.txt").c_str(), 0644);
    chmod((tmp / "b.txt").c_str(), 0644);
    ASSERT_EQ(Vardex("add -q root.zip a.txt b.txt", tmp), 0);
    ASSERT_EQ(Sh("cd " + Quote(tmp.path()) + " && cp root.zip own.zip && chown nobody own.zip"), 0);
    const std::vector<uint8_t> original = ReadFile(tmp / "root.zip");
    struct Case {
        const char* what;
        const char* archive;
        mode_t mode;
        const char* args;
        int exit;
    };
    const Case cases[] = {
        {"add to its own read-only archive", "own.zip", 0444, "add own.zip b.txt", 15},
        {"add to root's archive", "root.zip", 0644, "add -o root.zip b.txt", 15},
        {"delete from root's archive", "root.zip", 0644, "delete root.zip b.txt", 2},
        {"add to root's archive open to all", "root.zip", 0666, "add -o root.zip b.txt", 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = tmp / c.archive;
        const uid_t owner = StatOf(archive).st_uid;
        ASSERT_EQ(chmod(archive.c_str(), c.mode), 0);
        EXPECT_EQ(AsNobody(tmp, c.args), c.exit);
        EXPECT_EQ(ReadFile(archive), original);
        EXPECT_EQ(StatOf(archive).st_uid, owner);
        EXPECT_EQ(StatOf(archive).st_mode & 07777, c.mode);
    }
    EXPECT_EQ(Listing(tmp.path()), (std::set<std::string>{"a.txt", "b.txt", "own.zip", "root.zip"}));
    // Its own writable archive it may change.
    ASSERT_EQ(chmod((tmp / "own.zip").c_str(), 0644), 0);
    EXPECT_EQ(AsNobody(tmp, "delete own.zip b.txt"), 0);
    EXPECT_EQ(Names(tmp / "own.zip"), "a.txt\n");
}

// --- a file system out of inodes --------------------------------------------

// A small tmpfs of its own, mounted for the test (which needs root, or is
// skipped saying so) and filled up to its last inode.
class NoInodeLeft : public ::testing::Test {
protected:
    void SetUp() override {
        mount_ = tmp_ / "m";
        ASSERT_EQ(mkdir(mount_.c_str(), 0777), 0);
        if (::mount("vardex-test", mount_.c_str(), "tmpfs", 0, "nr_inodes=48,size=16m") != 0)
            GTEST_SKIP() << "a tmpfs of 48 inodes cannot be mounted here (" << strerror(errno)
                         << "): the test needs root";
        mounted_ = true;
        WriteFile(tmp_ / "a.txt", "alpha\n");
        WriteFile(tmp_ / "b.txt", "bravo\n");
        ASSERT_EQ(Vardex("add -q m/old.zip a.txt", tmp_), 0);
        ASSERT_EQ(Vardex("add -q ab.zip a.txt b.txt", tmp_), 0);
        ASSERT_EQ(mkdir((mount_ + "/out").c_str(), 0777), 0);
        WriteFile(mount_ + "/out/a.txt", "the user's copy\n");
        for (int i = 0;; ++i) {
            const std::string name = mount_ + "/fill" + std::to_string(i);
            const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0644);
            if (fd < 0) {
                ASSERT_EQ(errno, ENOSPC);
                break;
            }
            ::close(fd);
        }
        filled_ = Listing(mount_);
    }
    void TearDown() override {
        if (mounted_) ::umount(mount_.c_str());
    }
    TempDir tmp_;
    std::string mount_;
    bool mounted_ = false;
    std::set<std::string> filled_;
};

// A new archive, an update, a self-extractor and an extracted file each need
// a new inode: each fails saying why, with the disk-full exit, and nothing
// is lost or left.  Before, the cause was not told (19963 or 5 alone).
TEST_F(NoInodeLeft, EachCreationTellsTheCauseAndChangesNothing) {
    const std::vector<uint8_t> old = ReadFile(mount_ + "/old.zip");
    struct Case {
        const char* args;
        int exit;
    } cases[] = {
        {"add -q m/new.zip b.txt", 50},
        {"add -q m/old.zip b.txt", 50},
        {"sfx m/new.sfx b.txt", 50},
        {"sfx --volumes 1 m/new.sfx b.txt", 50},
        {"extract -q -o ab.zip -d m/out", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string out, err;
        EXPECT_EQ(Vardex(c.args, tmp_, &out, &err), c.exit) << err;
        EXPECT_NE(err.find("no space left on device (inodes)"), std::string::npos) << err;
        EXPECT_EQ(Listing(mount_), filled_);
        EXPECT_EQ(ReadFile(mount_ + "/old.zip"), old);
    }
    EXPECT_EQ(ReadFile(mount_ + "/out/a.txt"), std::vector<uint8_t>(std::begin("the user's copy\n"),
                                                                     std::end("the user's copy\n") - 1));
}

// The handle API and the classic exports keep the system's code beside the
// status.
TEST_F(NoInodeLeft, TheSystemsCodeIsKeptWithTheStatus) {
    VxArchive* archive = nullptr;
    ASSERT_EQ(VxOpen((mount_ + "/old.zip").c_str(), &archive), VX_OK);
    const std::string source = tmp_ / "b.txt";
    const char* paths[] = {source.c_str()};
    EXPECT_NE(VxAddFiles(archive, paths, 1), VX_OK);
    VxError error{};
    error.size = sizeof error;
    ASSERT_EQ(VxGetLastError(archive, &error), VX_OK);
    EXPECT_EQ(error.systemError, ENOSPC);
    VxClose(archive);

    ResetEngine();
    InitZipFile(EnginePath(mount_ + "/old.zip").c_str());
    ASSERT_EQ(GetArchiveStatus(), 0);
    FileMaskList masks;
    InitFileMaskList(&masks);
    ASSERT_TRUE(AppendFileMask(EnginePath(source).c_str(), &masks));
    CompressFileMaskListZip(&masks);
    EXPECT_EQ(GetArchiveStatus(), VX_FILE_ERROR);
    EXPECT_EQ(VxLastSystemError(), ENOSPC);
    DoneFileMaskList(&masks);
    DoneZipFile();
    EXPECT_EQ(Listing(mount_), filled_);
}

// --- the kill campaign ------------------------------------------------------

// Commands killed with SIGKILL or SIGINT at seeded moments of their run
// (add to a new and to an existing archive, delete, a self-extractor, one
// cut into volumes) (spread over the time an uninterrupted run takes): the
// archive is always the old one, the new one or absent, and nothing else is
// left in the directory.  A set of volumes is new when its first volume runs
// and extracts the file byte for byte, absent when no volume is there.
// VARDEX_KILL_ROUNDS sets the rounds per command (default 12) for a longer
// run by hand; the counts are printed.
TEST(KillCampaign, EveryOutcomeIsOldNewOrAbsent) {
    TempDir tmp;
    const size_t size = getenv("VARDEX_SANITIZED") ? 1u << 20 : 4u << 20;
    WriteFile(tmp / "big.txt", SlowData(size, 3));
    WriteFile(tmp / "small.txt", "small\n");
    ASSERT_EQ(Vardex("add -q seed.zip small.txt", tmp), 0);
    ASSERT_EQ(Vardex("add -q seedbig.zip small.txt big.txt", tmp), 0);
    const std::vector<uint8_t> seed = ReadFile(tmp / "seed.zip");
    const std::vector<uint8_t> seedBig = ReadFile(tmp / "seedbig.zip");
    const std::vector<uint8_t> big = ReadFile(tmp / "big.txt");
    const std::set<std::string> inputs{"big.txt", "small.txt", "seed.zip", "seedbig.zip"};

    struct Command {
        const char* name;
        const std::vector<uint8_t>* before;  // null: no archive before
        std::vector<std::string> args;
        const char* after;  // the names of the new archive; null: none
        bool volumes = false;
    };
    const Command commands[] = {
        {"add, new archive", nullptr, {"add", "a.zip", "big.txt"}, "big.txt\n"},
        {"add, existing archive", &seed, {"add", "a.zip", "big.txt"}, "small.txt\nbig.txt\n"},
        {"delete one entry", &seedBig, {"delete", "a.zip", "small.txt"}, "big.txt\n"},
        {"delete every entry", &seedBig, {"delete", "a.zip", "*"}, nullptr},
        {"sfx", nullptr, {"sfx", "a.zip", "big.txt"}, "big.txt\n"},
        {"sfx --volumes", nullptr, {"sfx", "--volumes", "1", "a.zip", "big.txt"}, "big.txt\n", true},
    };
    const char* rounds = getenv("VARDEX_KILL_ROUNDS");
    const int perCommand = rounds ? atoi(rounds) : 12;
    std::mt19937 random(20261213);
    std::map<std::string, int> counts;
    // The names in the directory that are the archive or its volumes.
    auto setNames = [&](const std::set<std::string>& names) {
        std::set<std::string> set;
        for (const std::string& n : names)
            if (!inputs.count(n) && n.rfind("a.", 0) == 0 && n.find("!!!") == std::string::npos) set.insert(n);
        return set;
    };
    for (const Command& c : commands) {
        SCOPED_TRACE(c.name);
        const std::string archive = tmp / "a.zip";
        auto prepare = [&] {
            for (const std::string& name : Listing(tmp.path()))
                if (!inputs.count(name)) std::filesystem::remove_all(tmp / name);
            if (c.before) WriteFile(archive, *c.before);
        };
        // How long an uninterrupted run takes.
        prepare();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(ExitOf(StartVardex(tmp.path(), c.args)), 0);
        const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        if (c.volumes) {
            ASSERT_GE(setNames(Listing(tmp.path())).size(), 2u);
        }
        for (int round = 0; round < perCommand; ++round) {
            prepare();
            const int signal = random() % 2 ? SIGKILL : SIGINT;
            // A fifth beyond the measured run: kills also land at the very end.
            const auto delay = std::chrono::microseconds(random() % (span.count() * 6 / 5 + 1));
            SCOPED_TRACE(std::to_string(delay.count()) + " us, signal " + std::to_string(signal));
            const pid_t child = StartVardex(tmp.path(), c.args);
            std::this_thread::sleep_for(delay);
            kill(child, signal);
            ExitOf(child);
            std::string outcome;
            std::set<std::string> expected = inputs;
            const std::set<std::string> present = setNames(Listing(tmp.path()));
            if (c.volumes) {
                for (const std::string& n : present) expected.insert(n);
                if (present.empty()) {
                    outcome = "absent";
                } else if (present.count("a.zip")) {
                    // The first volume joins the others and extracts the file.
                    const bool ran = Sh("cd " + Quote(tmp.path()) + " && ./a.zip -d out >/dev/null 2>&1") == 0;
                    outcome = ran && FileExists(tmp / "out/big.txt") && ReadFile(tmp / "out/big.txt") == big ? "new"
                                                                                                           : "other";
                    std::filesystem::remove_all(tmp / "out");
                } else {
                    // Later volumes without the first: the moment the names are given.
                    outcome = "later volumes without the first";
                }
            } else if (!FileExists(archive)) {
                outcome = "absent";
            } else {
                expected.insert("a.zip");
                const std::vector<uint8_t> now = ReadFile(archive);
                if (c.before && now == *c.before) {
                    outcome = "old";
                } else if (c.after && UnzipTests(archive) && Names(archive) == c.after) {
                    outcome = "new";
                } else {
                    outcome = "other";
                }
            }
            const bool allowed = outcome == "old"      ? c.before != nullptr
                                 : outcome == "new"    ? true
                                 : outcome == "absent" ? c.before == nullptr || c.after == nullptr
                                 : outcome == "later volumes without the first" ? signal == SIGKILL
                                                                                : false;
            EXPECT_TRUE(allowed) << outcome;
            // A SIGKILL (which nothing can hold off) landing in the moment
            // a temporary file has a name (the stub's head before it is held
            // open, the finished file between naming it and moving it over
            // the archive) leaves that temporary name: counted, and cleared
            // for the next round.  Anything else left is a fault.
            std::set<std::string> left = Listing(tmp.path());
            for (const std::string& name : expected) left.erase(name);
            auto temporary = [](const std::string& n) {
                return (n.size() > 4 && n.compare(n.size() - 4, 4, ".!!!") == 0) ||
                       (n.size() > 4 && n.compare(n.size() - 4, 4, ".$SC") == 0);
            };
            if (signal == SIGKILL && !left.empty() && std::all_of(left.begin(), left.end(), temporary)) {
                outcome += ", temporary name left";
                for (const std::string& name : left) std::remove((tmp / name).c_str());
                left.clear();
            }
            EXPECT_TRUE(left.empty()) << *left.begin();
            ++counts[std::string(c.name) + (signal == SIGKILL ? ", SIGKILL: " : ", SIGINT: ") + outcome];
        }
    }
    for (const auto& [what, count] : counts) printf("  %-60s %d\n", what.c_str(), count);
}

// The stub writes the head of a self-extractor under a temporary name beside
// it.  Killed at each of the first writes of `vardex sfx` (the head's, by
// strace's fault injection), the command leaves nothing in the directory:
// the head has a name only once it is whole.  Before, each kill among the
// head's writes left its `NNNN.$SC`.
TEST(KillCampaign, AKillWhileTheHeadIsWrittenLeavesNoTemporary) {
    if (Sh("strace -f -o /dev/null true >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace cannot trace here";
    TempDir tmp;
    WriteFile(tmp / "b.txt", "bravo\n");
    const std::set<std::string> before = Listing(tmp.path());
    for (int n = 1; n <= 6; ++n) {
        SCOPED_TRACE("killed at write " + std::to_string(n));
        Sh("cd " + Quote(tmp.path()) + " && strace -f -o /dev/null -e trace=write -e inject=write:signal=KILL:when=" +
           std::to_string(n) + " " + Quote(VardexPath()) + " sfx a.exe b.txt >/dev/null 2>&1");
        std::set<std::string> left = Listing(tmp.path());
        left.erase("a.exe");  // a run that finished before the kill
        EXPECT_EQ(left, before);
        std::filesystem::remove(tmp / "a.exe");
    }
}

}  // namespace
