// Entries decoded ahead on worker threads: whatever the number of threads,
// an extraction or test leaves the same files, the same statuses and error
// detail, and makes the same host callbacks with the same arguments in the
// same order as on one thread; damaged entries, a cancel, a wrong password,
// the host's replace answers and links planted in the output directory
// included.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/handle_support.h"
#include "support/sha256.h"
#include "support/test_support.h"
#include "vardex32x.h"
#include "vxarchive.h"

using namespace vxtest;
namespace fs = std::filesystem;

namespace {

// Every callback of one pass with its arguments, and the host's answers.
struct Host {
    std::string outDir;  // cut from the paths the log keeps
    std::vector<std::string> log;
    int progressCalls = 0;
    int cancelAtProgress = 0;                // the progress call that answers 0 (0: none)
    std::vector<std::string> passwords;      // given in turn when asked; then 0
    size_t passwordsGiven = 0;
    int32_t replaceAnswer = 0;               // for every existing file
    std::function<void(const std::string&)> onName;  // what the host does when told an entry's name

    std::string Cut(const std::string& path) const {
        return !outDir.empty() && path.rfind(outDir, 0) == 0 ? "OUT" + path.substr(outDir.size()) : path;
    }
    static Host& Of(void* context) { return *static_cast<Host*>(context); }
    static int32_t VARDEX_CALL FileName(void* context, const char* from, const char* to) {
        Host& h = Of(context);
        h.log.push_back("name " + std::string(from) + " -> " + h.Cut(to));
        if (h.onName) h.onName(from);
        return 1;
    }
    static int32_t VARDEX_CALL Password(void* context, char* password, const char* name) {
        Host& h = Of(context);
        h.log.push_back("password " + std::string(name) + " had '" + password + "'");
        if (h.passwordsGiven >= h.passwords.size()) return 0;
        snprintf(password, 256, "%s", h.passwords[h.passwordsGiven++].c_str());
        return 1;
    }
    static int32_t VARDEX_CALL Progress(void* context, int32_t percent) {
        Host& h = Of(context);
        h.log.push_back("progress " + std::to_string(percent));
        return ++h.progressCalls == h.cancelAtProgress ? 0 : 1;
    }
    static int32_t VARDEX_CALL Replace(void* context, VARDEX_FIND_DATA* existing, VARDEX_FIND_DATA* replacement) {
        Host& h = Of(context);
        h.log.push_back("replace " + std::string(existing->cFileName) + " " + std::to_string(existing->nFileSizeLow) +
                        " by " + replacement->cFileName + " " + std::to_string(replacement->nFileSizeLow));
        return h.replaceAnswer;
    }
    static int32_t VARDEX_CALL EntryDone(void* context, uint32_t index, uint16_t status, int32_t systemError) {
        Of(context).log.push_back("done " + std::to_string(index) + " " + std::to_string(status) + " " +
                                  std::to_string(systemError));
        return 1;
    }
};

// What a directory holds: every name below it with its type, mode, link
// target or content digest, in order.
std::string Tree(const std::string& root) {
    std::vector<std::string> lines;
    if (!fs::exists(root)) return "(none)";
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(e.path(), root).string();
        const fs::file_status st = fs::symlink_status(e.path());
        std::string line = name + " " + std::to_string(static_cast<int>(st.permissions()));
        if (fs::is_symlink(st)) {
            line += " -> " + fs::read_symlink(e.path()).string();
        } else if (fs::is_regular_file(st)) {
            line += " " + Sha256::Of(ReadFile(e.path().string()));
        } else {
            line += " dir";
        }
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

struct Outcome {
    uint16_t status = 0;
    VxError error{};
    std::string entryName, words;
    std::vector<std::string> log;
    std::string tree, outside;
    bool operator==(const Outcome& o) const {
        return status == o.status && error.status == o.error.status && error.systemError == o.error.systemError &&
               entryName == o.entryName && words == o.words && log == o.log && tree == o.tree && outside == o.outside;
    }
};

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "status " << o.status << " error " << o.error.status << "/" << o.error.systemError << " at '" << o.entryName
        << "'\n";
    for (const std::string& l : o.log) *os << "  " << l << "\n";
    *os << o.tree;
}

class ExtractThreads : public ::testing::Test {
protected:
    TempDir dir;

    // An archive of many entries in several directories, of every method
    // Python writes (stored, Deflate, bzip2, LZMA): text and random bytes,
    // empty and large (a large one reports progress many times), and a name
    // twice in a row (the second replaces the first, as the host allows).
    std::string MixedArchive() {
        const std::string script =
            "import sys, zipfile, random\n"
            "r = random.Random(5)\n"
            "methods = [zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA]\n"
            "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
            "def add(name, data, method):\n"
            "    i = zipfile.ZipInfo(name, (2024, 1, 2, 12, 0, 0)); i.compress_type = method\n"
            "    i.create_system = 3; i.external_attr = 0o100640 << 16; z.writestr(i, data)\n"
            "for d in ['a/', 'a/b/', 'c/']:\n"
            "    i = zipfile.ZipInfo(d, (2024, 1, 2, 12, 0, 0)); i.create_system = 3\n"
            "    i.external_attr = (0o040750 << 16) | 0x10; z.writestr(i, b'')\n"
            "    for n in range(14):\n"
            "        size = r.choice([0, 1, 100, 5000, 70000, 300000])\n"
            "        words = b' '.join(r.choice([b'alpha', b'beta', b'gamma', b'delta']) for _ in range(size // 5 + 1))\n"
            "        data = words[:size] if n % 3 else bytes(r.getrandbits(8) for _ in range(min(size, 20000)))\n"
            "        add(d + 'f%02d.txt' % n, data, methods[n % 4])\n"
            "        if n == 8: add(d + 'f08.txt', b'the same name again', zipfile.ZIP_DEFLATED)\n"
            "add('top/large.txt', b'the quick brown fox ' * 200000, zipfile.ZIP_DEFLATED)\n"
            "add('last.txt', b'the end', zipfile.ZIP_STORED)\n"
            "z.close()\n";
        return PythonArchive(script, "mixed.zip");
    }

    // The archive dir/name that a Python script makes (given its path).
    std::string PythonArchive(const std::string& script, const char* name) {
        const std::string archive = dir / name;
        std::string out;
        EXPECT_EQ(vxtest::Run(Python() + " -c " + Quote(script) + " " + Quote(archive), &out), 0) << out;
        return archive;
    }

    // Damages the data of the named entry (its middle bytes inverted).
    void Damage(const std::string& archive, const std::string& name) {
        const std::string script =
            "import sys, zipfile, struct\n"
            "i = zipfile.ZipFile(sys.argv[1]).getinfo(sys.argv[2])\n"
            "b = bytearray(open(sys.argv[1], 'rb').read())\n"
            "n, x = struct.unpack('<HH', b[i.header_offset + 26:i.header_offset + 30])\n"
            "start = i.header_offset + 30 + n + x + i.compress_size // 2\n"
            "for k in range(start, start + 16): b[k] ^= 0xFF\n"
            "open(sys.argv[1], 'wb').write(b)\n";
        std::string out;
        ASSERT_EQ(vxtest::Run(Python() + " -c " + Quote(script) + " " + Quote(archive) + " " + Quote(name), &out), 0) << out;
    }

    // One pass over every entry with `threads` threads into dir/out (made
    // afresh, `prepare` then plants what the case needs), or a test.
    template <class Prepare>
    Outcome Pass(const std::string& archive, uint32_t threads, bool test, bool keepGoing, Host host,
                 const char* password, Prepare prepare) {
        RemoveTree(dir / "out");
        RemoveTree(dir / "outside");
        fs::create_directories(dir / "out");
        fs::create_directories(dir / "outside");
        WriteFile(dir / "outside/victim", std::string("untouched"));
        prepare();
        host.outDir = dir / "out";
        Opened h;
        Outcome o;
        EXPECT_EQ(VxOpen(archive.c_str(), &h.a), VX_OK);
        VxCallbacks c{};
        c.size = sizeof c;
        c.context = &host;
        c.fileName = &Host::FileName;
        c.password = &Host::Password;
        c.progress = &Host::Progress;
        c.replace = &Host::Replace;
        c.entryDone = &Host::EntryDone;
        EXPECT_EQ(VxSetCallbacks(h.a, &c), VX_OK);
        EXPECT_EQ(VxSetThreads(h.a, threads), VX_OK);
        EXPECT_EQ(VxSetKeepGoing(h.a, keepGoing ? 1 : 0), VX_OK);
        EXPECT_EQ(VxSetPassword(h.a, password ? password : ""), VX_OK);
        EXPECT_EQ(VxSelectAll(h.a), VX_OK);
        o.status = test ? VxTest(h.a) : VxExtractTo(h.a, (dir / "out").c_str());
        o.error.size = sizeof o.error;
        EXPECT_EQ(VxGetLastError(h.a, &o.error), VX_OK);
        o.entryName = o.error.entryName;
        o.words = o.error.words;
        o.log = host.log;
        o.tree = Tree(dir / "out");
        o.outside = Tree(dir / "outside");
        return o;
    }
};

struct Case {
    const char* what;
    bool test = false;
    bool keepGoing = true;
    bool damaged = false;  // entries in the middle have damaged data
    int cancelAtProgress = 0;
    int32_t replaceAnswer = 0;
    bool existingFiles = false;  // some targets are there already
    bool plantedLinks = false;   // links in the output directory: a directory level and a file
};

TEST_F(ExtractThreads, SameFilesStatusesAndCallbacksAsOneThread) {
    const std::string archive = MixedArchive();
    const std::string damaged = dir / "damaged.zip";
    fs::copy_file(archive, damaged);
    Damage(damaged, "a/f05.txt");  // Deflate
    Damage(damaged, "a/b/f04.txt");  // stored: only its CRC tells
    Damage(damaged, "c/f06.txt");  // bzip2
    const Case cases[] = {
        {.what = "every entry whole"},
        {.what = "test", .test = true},
        {.what = "damaged entries, going on", .damaged = true},
        {.what = "damaged entries, stopping at the first", .keepGoing = false, .damaged = true},
        {.what = "damaged entries tested, stopping", .test = true, .keepGoing = false, .damaged = true},
        {.what = "a cancel in the middle", .cancelAtProgress = 25},
        {.what = "a cancel in the large entry", .cancelAtProgress = 60},
        {.what = "a cancel while testing", .test = true, .cancelAtProgress = 40},
        {.what = "existing files replaced", .replaceAnswer = 0, .existingFiles = true},
        {.what = "existing files kept", .replaceAnswer = 1, .existingFiles = true},
        {.what = "stop at an existing file", .replaceAnswer = 2, .existingFiles = true},
        {.what = "links planted in the output directory", .plantedLinks = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto prepare = [&] {
            if (c.existingFiles) {
                fs::create_directories(dir / "out/a/b");
                WriteFile(dir / "out/a/f03.txt", std::string("old"));
                WriteFile(dir / "out/a/b/f10.txt", std::string("older"));
                WriteFile(dir / "out/last.txt", std::string("oldest"));
            }
            if (c.plantedLinks) {
                fs::create_directory_symlink(dir / "outside", dir / "out/c");
                fs::create_directories(dir / "out/a");
                fs::create_symlink(dir / "outside/victim", dir / "out/a/f07.txt");
            }
        };
        Host host;
        host.cancelAtProgress = c.cancelAtProgress;
        host.replaceAnswer = c.replaceAnswer;
        const std::string& source = c.damaged ? damaged : archive;
        const Outcome one = Pass(source, 1, c.test, c.keepGoing, host, nullptr, prepare);
        for (const uint32_t threads : {2u, 5u}) {
            SCOPED_TRACE(threads);
            EXPECT_EQ(Pass(source, threads, c.test, c.keepGoing, host, nullptr, prepare), one);
        }
        // The cases do what they say on one thread.
        if (c.cancelAtProgress) {
            EXPECT_EQ(one.status, VX_CANCELLED);
        }
        if (c.damaged) {
            EXPECT_NE(one.status, VX_OK);
        }
        if (c.plantedLinks) {
            EXPECT_EQ(ReadText(dir / "outside/victim"), "untouched");
        }
    }
}

// Every file's mode and last write time, by name: what a worker gives the
// file it decoded ahead must be what one thread gives it.
std::string ModesAndTimes(const std::string& root) {
    std::vector<std::string> lines;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
        struct stat st;
        if (lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        char line[600];
        snprintf(line, sizeof line, "%s %o %lld", fs::relative(e.path(), root).c_str(), static_cast<unsigned>(st.st_mode),
                 static_cast<long long>(st.st_mtime));
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

// Entries made on Unix with several modes (read-only among them) and with
// or without an extended timestamp, entries made on DOS with and without
// the read-only attribute, a damaged stored entry kept where it replaces
// nothing and one that would replace a file: on any number of threads each
// file gets the mode and time it gets on one thread.
TEST_F(ExtractThreads, WorkersGiveTheModesAndTimesOfOneThread) {
    const std::string script =
        "import sys, zipfile, struct\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
        "modes = [0o755, 0o600, 0o444, 0o640, 0o700, 0o604]\n"
        "for n in range(36):\n"
        "    i = zipfile.ZipInfo('d%d/f%02d' % (n % 3, n), (2001 + n, 1 + n % 12, 3, 4, 5, 6))\n"
        "    i.compress_type = zipfile.ZIP_DEFLATED if n % 4 else zipfile.ZIP_STORED\n"
        "    if n % 5 == 4:\n"
        "        i.create_system = 0; i.external_attr = 0x21 if n % 2 else 0x20\n"
        "    else:\n"
        "        i.create_system = 3; i.external_attr = (0o100000 | modes[n % 6]) << 16\n"
        "    if n % 3 == 1: i.extra = struct.pack('<HHBi', 0x5455, 5, 1, 1234567890 + n * 1000)\n"
        "    z.writestr(i, (b'line %d of the file\\n' % n) * (500 * (n + 1)))\n"
        "z.close()\n";
    const std::string archive = PythonArchive(script, "modes.zip");
    Damage(archive, "d0/f12");  // stored: decoded whole, only its CRC fails
    Damage(archive, "d1/f16");
    const auto prepare = [&] {
        fs::create_directories(dir / "out/d1");
        WriteFile(dir / "out/d1/f16", std::string("kept: the damaged entry replaces nothing"));
    };
    std::string one;
    for (const uint32_t threads : {1u, 2u, 5u}) {
        SCOPED_TRACE(threads);
        const Outcome o = Pass(archive, threads, false, true, Host{}, nullptr, prepare);
        EXPECT_EQ(o.status, VX_CRC_MISMATCH);
        const std::string stamps = ModesAndTimes(dir / "out");
        if (threads == 1)
            one = stamps;
        else
            EXPECT_EQ(stamps, one);
    }
    // One thread restores what the entries say.
    EXPECT_NE(one.find("d1/f01 100600 1234568890\n"), std::string::npos) << one;
    EXPECT_NE(one.find("d0/f00 100755 "), std::string::npos) << one;
    EXPECT_NE(one.find("d0/f12 100"), std::string::npos) << one;
    EXPECT_EQ(ReadText(dir / "out/d1/f16"), "kept: the damaged entry replaces nothing");
}

// The host moves a directory of the output away (out of the output
// directory) and makes a new one under its name before the caller reaches
// that directory's entries, which workers decoded ahead in the old one: they
// are written in the new one, as on one thread, never where the old one
// went.
TEST_F(ExtractThreads, DirectoryReplacedByTheHostGetsTheFilesDecodedAhead) {
    fs::create_directories(dir / "src/d1");
    fs::create_directories(dir / "src/d2");
    for (int i = 0; i < 10; ++i) {
        WriteFile(dir / ("src/d1/f" + std::to_string(i)), TextBytes(3000 + i * 500, i));
        WriteFile(dir / ("src/d2/f" + std::to_string(i)), TextBytes(3000 + i * 700, i + 20));
    }
    // Files only: the directories are there before the pass.
    ASSERT_EQ(vxtest::Run("cd " + Quote(dir / "src") + " && zip -q -D -r ../dirs.zip d1 d2"), 0);
    Host host;
    const std::string out = dir / "out", outside = dir / "outside";
    // At the last entry of d1, when those of d2 have been handed out.
    auto named = std::make_shared<int>(0);
    host.onName = [out, outside, named](const std::string&) {
        if (++*named != 10) return;
        fs::rename(out + "/d2", outside + "/moved");
        fs::create_directory(out + "/d2");
    };
    const auto prepare = [&] {
        *named = 0;
        fs::create_directories(dir / "out/d1");
        fs::create_directories(dir / "out/d2");
    };
    const Outcome one = Pass(dir / "dirs.zip", 1, false, true, host, nullptr, prepare);
    EXPECT_EQ(one.status, VX_OK);
    EXPECT_FALSE(fs::exists(dir / "outside/moved/f0"));
    for (const uint32_t threads : {2u, 5u}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(Pass(dir / "dirs.zip", threads, false, true, host, nullptr, prepare), one);
    }
}

// Directories not there when the workers decode their files ahead: made by
// the pass (by the first file of each, the archive having no directory
// entries), or made by the host meanwhile as a link out of the output
// directory, which refuses its entries as on one thread and receives
// nothing.
TEST_F(ExtractThreads, DirectoriesMissingAtHandOutAsOneThread) {
    for (const char* d : {"src/d1/deep/er", "src/d2"}) fs::create_directories(dir / d);
    for (int i = 0; i < 8; ++i) {
        WriteFile(dir / ("src/d1/deep/er/f" + std::to_string(i)), TextBytes(4000 + i * 300, i));
        WriteFile(dir / ("src/d2/f" + std::to_string(i)), TextBytes(4000 + i * 700, i + 40));
    }
    ASSERT_EQ(vxtest::Run("cd " + Quote(dir / "src") + " && zip -q -D -r ../missing.zip d1 d2"), 0);
    const std::string out = dir / "out", outside = dir / "outside";
    for (const bool plant : {false, true}) {
        SCOPED_TRACE(plant ? "a link planted by the host" : "made by the pass");
        Host host;
        auto named = std::make_shared<int>(0);
        if (plant) {
            host.onName = [out, outside, named](const std::string&) {
                if (++*named == 3) fs::create_directory_symlink(outside, out + "/d2");
            };
        }
        const auto prepare = [named] { *named = 0; };
        const Outcome one = Pass(dir / "missing.zip", 1, false, true, host, nullptr, prepare);
        EXPECT_EQ(one.status, plant ? VX_CANNOT_CREATE_OUTPUT : VX_OK);
        EXPECT_EQ(one.outside.find("victim"), 0u) << one.outside;
        EXPECT_EQ(one.outside.find('\n'), one.outside.size() - 1) << one.outside;
        for (const uint32_t threads : {2u, 5u}) {
            SCOPED_TRACE(threads);
            EXPECT_EQ(Pass(dir / "missing.zip", threads, false, true, host, nullptr, prepare), one);
        }
    }
}

// A password that one entry does not take: the host is asked at that entry
// (and answers, or gives up), exactly as on one thread, and the entries
// after it are checked with whatever password the host left.
TEST_F(ExtractThreads, WrongPasswordIsAskedForInOrder) {
    fs::create_directories(dir / "src");
    for (int i = 0; i < 12; ++i) WriteFile(dir / ("src/p" + std::to_string(i) + ".txt"), TextBytes(20000 + i * 999, i));
    WriteFile(dir / "src/other.txt", TextBytes(5000, 99));
    ASSERT_EQ(vxtest::Run("cd " + Quote(dir / "src") +
                  " && zip -q -P right ../pw.zip p0.txt p1.txt p2.txt p3.txt p4.txt p5.txt"
                  " && zip -q -P other ../pw.zip other.txt"
                  " && zip -q -P right ../pw.zip p6.txt p7.txt p8.txt p9.txt p10.txt p11.txt"),
              0);
    struct {
        const char* what;
        const char* password;
        std::vector<std::string> answers;
    } const cases[] = {
        {"the host gives the other password, then the right one", "right", {"other", "right"}},
        {"the host gives the other password and is asked again after it", "right", {"other"}},
        {"the host gives up", "right", {}},
        {"no password set: asked at the first entry", nullptr, {"right", "other", "right"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool test : {false, true}) {
            Host host;
            host.passwords = c.answers;
            const auto nothing = [] {};
            const Outcome one = Pass(dir / "pw.zip", 1, test, true, host, c.password, nothing);
            EXPECT_EQ(Pass(dir / "pw.zip", 4, test, true, host, c.password, nothing), one);
            EXPECT_NE(std::find_if(one.log.begin(), one.log.end(),
                                   [](const std::string& l) { return l.rfind("password", 0) == 0; }),
                      one.log.end());
        }
    }
}

// The workers really run ahead of the caller: while the host takes its time
// over the first entry's progress, later entries are decoded into temporary
// files of the output directory.
TEST_F(ExtractThreads, WorkersDecodeAheadWhileTheHostIsBusy) {
    const std::string archive = MixedArchive();
    int temporariesSeen = -1;
    struct Watch {
        std::string out;
        int* seen;
    };
    fs::create_directories(dir / "out");
    Opened h;
    ASSERT_EQ(VxOpen(archive.c_str(), &h.a), VX_OK);
    Watch watch{dir / "out", &temporariesSeen};
    VxCallbacks c{};
    c.size = sizeof c;
    c.context = &watch;
    c.progress = [](void* context, int32_t) VARDEX_CALL -> int32_t {
        Watch& w = *static_cast<Watch*>(context);
        if (*w.seen >= 0) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        // Open descriptors of files in the output directory that have no
        // name yet (or a temporary one) are entries decoded ahead.
        int n = 0;
        for (const fs::directory_entry& e : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            const std::string target = fs::read_symlink(e.path(), ec).string();
            if (!ec && target.rfind(w.out, 0) == 0 && target.find("(deleted)") != std::string::npos) ++n;
            if (!ec && target.rfind(w.out, 0) == 0 && target.find(".!!!") != std::string::npos) ++n;
        }
        *w.seen = n;
        return 1;
    };
    ASSERT_EQ(VxSetCallbacks(h.a, &c), VX_OK);
    ASSERT_EQ(VxSetThreads(h.a, 3), VX_OK);
    ASSERT_EQ(VxSelectAll(h.a), VX_OK);
    EXPECT_EQ(VxExtractTo(h.a, (dir / "out").c_str()), VX_OK);
    EXPECT_GT(temporariesSeen, 1);
}

// A classic host opts in with VxSetExtractThreads: the same callbacks as on
// one thread, and one thread until it does.
TEST_F(ExtractThreads, ClassicHostOptsInAndGetsTheSameCallbacks) {
    const std::string archive = MixedArchive();
    EXPECT_EQ(VxSetExtractThreads(0), 1u);
    const auto extract = [&](uint32_t threads) {
        RemoveTree(dir / "out");
        fs::create_directories(dir / "out");
        EXPECT_EQ(VxSetExtractThreads(threads), threads);
        static std::vector<std::string> log;
        log.clear();
        InitZipFile(EnginePath(archive).c_str());
        EXPECT_EQ(GetArchiveStatus(), VX_OK);
        SetOutputPath(EnginePath(dir / "out").c_str());
        arOptionsOn(arUsePaths);
        SetSetFileNameProc(7, [](uint32_t word, const char* from, const char*) VARDEX_CALL -> int32_t {
            log.push_back(std::to_string(word) + " name " + from);
            return 1;
        });
        SetSetProgressProc(8, [](uint32_t word, int32_t percent) VARDEX_CALL -> int32_t {
            log.push_back(std::to_string(word) + " progress " + std::to_string(percent));
            return 1;
        });
        ExtractFileMaskListZip(nullptr);
        log.push_back("status " + std::to_string(GetArchiveStatus()));
        DoneZipFile();
        arOptionsOff(arUsePaths);
        log.push_back(Tree(dir / "out"));
        return log;
    };
    VxSetModernFormats(1);  // bzip2 and LZMA entries too
    const std::vector<std::string> one = extract(1);
    EXPECT_EQ(extract(4), one);
    ASSERT_GE(one.size(), 2u);
    EXPECT_EQ(one[one.size() - 2], "status 0");    EXPECT_EQ(VxSetExtractThreads(1), 1u);
    VxSetModernFormats(0);
}

}  // namespace
