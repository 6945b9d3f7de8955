// Self-extracting archives: the sealed configuration blocks, the stub library
// dialogue and its statuses, the volume split, and the head program that
// really extracts (and refuses a damaged file).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "api/engine.h"
#include "platform/platform.h"
#include "platform/test_seam.h"
#include "sfx/blocks.h"
#include "support/process.h"
#include "support/test_support.h"
#include "vxarchive.h"

namespace sfx = vardex::sfx;
namespace plat = vardex::platform;
using vxtest::TempDir;

namespace {

// Directory built in through VARDEX_TEST_STUBS_DIR; UseFakeStub looks in a subdirectory per mode
// below it for KORVAL32.KVL.
std::string StubsDir() { return VARDEX_TEST_STUBS_DIR; }

// A built file's bytes and the size of everything in front of its zip data, the head, which tests
// slice off or locate blocks against.
struct Built {
    std::vector<uint8_t> bytes;
    int64_t headLength = 0;  // where the first local header starts
};

// Little-endian 32-bit read. The top byte is widened before the shift by 24, so a byte of 0x80 or
// more does not go through a signed int shift. Example: 01 02 03 04 gives 0x04030201.
uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Finds the end-of-central-directory record from the back, reads the central directory offset at
// +16, then the local-header offset at +42 of the first central header. Because the zip offsets
// count from the start of the file, that offset equals the head length. headLength stays 0 when no
// record is found; the file must hold at least 22 bytes.
Built Load(const std::string& path) {
    Built b;
    b.bytes = vxtest::ReadFile(path);
    // The end record's directory offset, then the first central header's local offset.
    for (size_t i = b.bytes.size() - 22 + 1; i-- > 0;) {
        if (memcmp(&b.bytes[i], "PK\x05\x06", 4) == 0) {
            uint32_t central = U32(&b.bytes[i + 16]);
            b.headLength = U32(&b.bytes[central + 42]);
            break;
        }
    }
    return b;
}

// Fixture for self-extractor tests: an empty file, a one-byte file, 120000 text bytes and 200000
// random bytes, each generated from a fixed seed so every run sees the same contents.
class Sfx : public ::testing::Test {
protected:
    void SetUp() override {
        vxtest::ResetEngine();
        // The list is released in TearDown. Tests that build several times call DoneFileMaskList
        // before NameFiles, because a failed build keeps the names and a successful one empties
        // the list.
        InitFileMaskList(&files_);
        vxtest::WriteFile(dir_ / "empty.txt", "");
        vxtest::WriteFile(dir_ / "one.txt", "1");
        vxtest::WriteFile(dir_ / "text.txt", vxtest::TextBytes(120000, 1));
        vxtest::WriteFile(dir_ / "random.bin", vxtest::RandomBytes(200000, 2));
        names_ = {"empty.txt", "one.txt", "text.txt", "random.bin"};
    }
    void TearDown() override {
        DoneFileMaskList(&files_);
        // The seam is cleared before the modules are freed, so it never holds an address inside an
        // unloaded library, and later tests use the normal stub lookup.
        plat::Faults().stubBeside = nullptr;
        for (auto m : loaded_) plat::FreeLibrary(m);
    }

    // Names every test file, relative to the temp dir (the input path).
    void NameFiles() {
        // Names are relative to this input path, which ends in a separator.
        SetInputPath(vxtest::EnginePath(dir_.path() + "/").c_str());
        for (const auto& n : names_) ASSERT_TRUE(AppendFileMask(n.c_str(), &files_));
    }

    // Makes the library look for its stub in a stand-in's directory.
    void UseFakeStub(const std::string& mode) {
        // Loads the mode's library and points the stubBeside seam at its FakeStubAnchor export, so
        // the engine searches for a stub in that library's directory. The module stays in loaded_
        // until TearDown so the address stays valid.
        plat::Module m = plat::LoadLibraryA((StubsDir() + "/" + mode + "/KORVAL32.KVL").c_str());
        ASSERT_NE(m, nullptr) << mode;
        loaded_.push_back(m);
        plat::Faults().stubBeside = plat::GetProcAddress(m, "FakeStubAnchor");
    }

    // form and volumes pass straight to CreateZipSfx. Returning the archive status lets tables
    // compare the expected code directly.
    uint16_t Make(const std::string& out, int32_t form, int32_t volumes, const char* title = "Title",
                  const char* message = "") {
        CreateZipSfx(vxtest::EnginePath(out).c_str(), &files_, form, volumes, title, message);
        return GetArchiveStatus();
    }

    // Runs the head in the temp dir, its input from the null device (or the
    // options' file); returns its exit status and output, lines ended by \n.
    int RunHead(const std::string& sfxPath, const std::vector<std::string>& args, std::string* output = nullptr,
                vxtest::ProgramOptions options = {}) {
        options.dir = dir_.path();
        options.timeoutSeconds = 120;
        options.withoutConsole = true;  // a run from a terminal must not ask anything there
        std::string text;
        const int status = vxtest::RunProgram(sfxPath, args, &text, options);
        // Removing carriage returns lets Windows output match the \n-ended expectations.
        std::erase(text, '\r');
        if (output) *output = text;
        return status;
    }

    // Compares each extracted file with its source byte for byte; a missing file reads differently
    // and fails.
    void ExpectExtractedSame(const std::string& outDir) {
        for (const auto& n : names_)
            EXPECT_EQ(vxtest::ReadFile(outDir + "/" + n), vxtest::ReadFile(dir_ / n)) << n;
    }

    TempDir dir_;
    FileMaskList files_;
    std::vector<std::string> names_;
    std::vector<plat::Module> loaded_;
};

// Counts only regular files, recursively, so an empty directory left behind still reads as nothing
// extracted.
int CountFiles(const std::string& dir) {
    int count = 0;
    for (const auto& item : std::filesystem::recursive_directory_iterator(dir))
        if (item.is_regular_file()) ++count;
    return count;
}

// Files directly in dir whose names hold any of the marks.
int CountNamed(const std::string& dir, const std::vector<std::string>& marks) {
    // The break counts each entry once, even when its name holds several marks.
    int count = 0;
    for (const auto& item : std::filesystem::directory_iterator(dir))
        for (const auto& mark : marks)
            if (item.path().filename().string().find(mark) != std::string::npos) {
                ++count;
                break;
            }
    return count;
}

// The stub is handed a temporary head name beside the output; the fake
// records beside that name what it received.  The record is taken (and
// removed) here.
std::vector<uint8_t> Received(const std::string& out) {
    // Looks beside the output, where the stub was given its temporary head name, takes the first
    // name ending in ".$SC.got" (8 characters) and deletes it, so a later call or leftover check
    // does not find it again. Returns empty when there is none.
    const std::string dir = std::filesystem::path(out).parent_path().string();
    for (const auto& item : std::filesystem::directory_iterator(dir)) {
        const std::string name = item.path().string();
        if (name.size() > 8 && name.compare(name.size() - 8, 8, ".$SC.got") == 0) {
            std::vector<uint8_t> got = vxtest::ReadFile(name);
            std::filesystem::remove(name);
            return got;
        }
    }
    return {};
}

// Removes the files in dir whose names start with prefix.
void RemoveStartingWith(const std::string& dir, const std::string& prefix) {
    // rfind with position 0 only matches at the start, so this is a starts-with test.
    for (const auto& item : std::filesystem::directory_iterator(dir))
        if (item.path().filename().string().rfind(prefix, 0) == 0) std::filesystem::remove(item.path());
}

// The archive peer: unzip tests the file (on Linux; Windows has no unzip).
void ExpectUnzipAccepts(const std::string& archive) {
    // Without unzip the check is skipped rather than failed.
    if (!vxtest::HaveTool("unzip")) return;
    std::string log;
    EXPECT_EQ(vxtest::Run("unzip -t '" + archive + "'", &log), 0) << log;
}

// The command-line program built beside the tests; Windows needs the .exe suffix.
std::string VardexProgram() {
#ifdef _WIN32
    return vxtest::BinaryDir() + "/vardex.exe";
#else
    return vxtest::BinaryDir() + "/vardex";
#endif
}

}  // namespace

// 0x80 contributes 0xFFFFFF80, so bytes are sign-extended. In 7 bytes only the full group of four
// counts. Seeding the third call with the first group's own sum cancels it to 0.
TEST(SfxBlocks, ChecksumSignExtendsBytesAndSkipsTrailingOnes) {
    const uint8_t high[4] = {0x80, 0x00, 0x00, 0x00};
    EXPECT_EQ(sfx::SfxChecksum(high, 4, 0), 0xFFFFFF80u);
    const uint8_t plain[7] = {0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(sfx::SfxChecksum(plain, 7, 0), 0x04030201u);  // the 3 bytes after the last group do not count
    EXPECT_EQ(sfx::SfxChecksum(plain, 4, 0x04030201u), 0u);
}

// Scrambling must round-trip at each block size and at 1 and 33 bytes. Only lengths above 33 are
// required to change the data.
TEST(SfxBlocks, ScramblingRoundTripsThroughTheHeadsDecoder) {
    sfx::KeyTables keys;
    sfx::PrepareKeyTables(keys);
    for (uint32_t n : {sfx::kBlockASize, sfx::kBlockBSize, sfx::kBlockCSize, 1u, 33u}) {
        std::vector<uint8_t> in = vxtest::RandomBytes(n, n), scrambled(n), back(n);
        sfx::ScrambleBlock(keys, scrambled.data(), in.data(), static_cast<int32_t>(n));
        sfx::UnscrambleBlock(keys, back.data(), scrambled.data(), static_cast<int32_t>(n));
        EXPECT_EQ(back, in) << n;
        if (n > 33) {
            EXPECT_NE(scrambled, in);
        }
    }
    // Known answer from tests/support/sfx_seal.py, written from the layout
    // alone: 40 bytes (i * 37 + 11) wrap the 32-byte key tables.
    std::vector<uint8_t> in(40), out(40);
    // i * 37 + 11 is truncated to 8 bits.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 37 + 11);
    sfx::ScrambleBlock(keys, out.data(), in.data(), 40);
    const char* expected = "0d8cf7083e49410728534f8ddd99901994882f057df9918d47d1c07d9fb52a6d8d4c77887ec98187";
    std::string hex;
    // High nibble first, in lower case, to match the expected string.
    for (uint8_t b : out) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    EXPECT_EQ(hex, expected);
}

// A successful build returns 0, empties the host's list and, outside Windows, is executable.
// External archive testers accept it, its listing starts with the title, and it extracts the four
// files unchanged.
TEST_F(Sfx, FinishedFilePassesPeersAndExtractsItselfByteForByte) {
    NameFiles();
    const std::string out = dir_ / "pack.sfx";
    ASSERT_EQ(Make(out, 3, 0, "Demo pack"), 0);
    EXPECT_EQ(files_.first, nullptr) << "the host's list is released after success";
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
#endif

    std::string log;
    ExpectUnzipAccepts(out);
    if (vxtest::HaveTool("7z")) {
        EXPECT_EQ(vxtest::Run("7z t '" + out + "'", &log), 0) << log;
    }

    std::string listing;
    EXPECT_EQ(RunHead(out, {"-l"}, &listing), 0) << listing;
    // rfind from position 0 succeeds only when the listing begins with the title line.
    EXPECT_EQ(listing.rfind("Demo pack\n", 0), 0u) << listing;
    EXPECT_NE(listing.find("random.bin"), std::string::npos);

    ASSERT_EQ(RunHead(out, {"-d", "fresh"}, &log), 0) << log;
    ExpectExtractedSame(dir_ / "fresh");
}

TEST_F(Sfx, CheckingBeforeExtractingWritesNothingToTheTemporaryDirectory) {
    NameFiles();
    const std::string out = dir_ / "pack.sfx";
    ASSERT_EQ(Make(out, 3, 0), 0);
    // A temporary directory that cannot hold anything: the check must not
    // need one.
    const std::string notADirectory = dir_ / "not-a-directory";
    // A regular file where the temporary directory should be: any temporary file made there would
    // fail, so a clean extraction plus unchanged "x" shows the check needed none.
    vxtest::WriteFile(notADirectory, std::string("x"));
    vxtest::ProgramOptions options;
    for (const char* variable : {"TMPDIR", "TMP", "TEMP"}) options.env.emplace_back(variable, notADirectory);
    std::string log;
    ASSERT_EQ(RunHead(out, {"-d", "checked"}, &log, options), 0) << log;
    ExpectExtractedSame(dir_ / "checked");
    EXPECT_EQ(vxtest::ReadText(notADirectory), "x");
}

TEST_F(Sfx, SealedBlocksHoldCountLengthTheChecksumAndTheSealOverPlaceholders) {
    VXTEST_NEEDS_POSIX("Python to read the sealed blocks independently");
    NameFiles();
    const std::string out = dir_ / "pack.sfx";
    ASSERT_EQ(Make(out, 3, 0), 0);
    // An independent reading of the file: Python finds the head's end through
    // zipfile, unscrambles the blocks and recomputes the checksum.
    std::string got;
    // The script prints six fields: entry count, file length, recorded and recomputed checksum,
    // recorded and recomputed seal.
    ASSERT_EQ(vxtest::Run(vxtest::Python() + " '" + vxtest::SourceDir() + "/tests/support/sfx_seal.py' '" + out + "'",
                          &got),
              0)
        << got;
    unsigned long count = 0, length = 0, recorded = 0, computed = 0;
    // 65 holds the 64 characters %64s reads plus the terminator.
    char recordedSeal[65] = {}, computedSeal[65] = {};
    ASSERT_EQ(sscanf(got.c_str(), "%lu %lu %lu %lu %64s %64s", &count, &length, &recorded, &computed, recordedSeal,
                     computedSeal),
              6)
        << got;
    // The count is expected to equal the four named inputs, and the length the whole file's size.
    EXPECT_EQ(count, names_.size());
    EXPECT_EQ(length, vxtest::ReadFile(out).size());
    EXPECT_EQ(recorded, computed);
    EXPECT_STREQ(recordedSeal, computedSeal);
}

TEST_F(Sfx, DamagedFileIsRefusedAndNothingIsExtracted) {
    NameFiles();
    const std::string out = dir_ / "pack.sfx";
    ASSERT_EQ(Make(out, 3, 0), 0);
    const Built b = Load(out);
    // The blocks end where the zip data begins, so they start kBlocksSize bytes before headLength.
    const int64_t blocksStart = b.headLength - sfx::kBlocksSize;
    const int64_t size = static_cast<int64_t>(b.bytes.size());
    // Bytes of the banner in front of the blocks, of entry data and of the
    // central directory, including ones the sign-extended checksum cannot see.
    std::vector<int64_t> offsets = {blocksStart - 40, blocksStart - 1, b.headLength + 5, b.headLength + 60,
                                    b.headLength + 150001, b.headLength + 150002, size - 30, size - 60};
    // 64 consecutive bytes inside entry data, so each byte position of a group is covered.
    for (int64_t off = b.headLength + 1000; off < b.headLength + 1064; ++off) offsets.push_back(off);
    for (int64_t off : offsets) {
        // A fresh copy per offset, so each run sees exactly one flipped bit.
        std::vector<uint8_t> bytes = b.bytes;
        bytes[static_cast<size_t>(off)] ^= 0x01;
        const std::string bad = dir_ / "bad.sfx";
        vxtest::WriteFile(bad, bytes);
        // The copy has to be executable to run as a program.
        chmod(bad.c_str(), 0755);
        vxtest::RemoveTree(dir_ / "out");
        // A new empty directory per flip, so CountFiles sees only this run's output.
        std::filesystem::create_directory(dir_ / "out");
        std::string log;
        EXPECT_NE(RunHead(bad, {"-d", "out"}, &log), 0) << "flip at " << off << "\n" << log;
        EXPECT_EQ(CountFiles(dir_ / "out"), 0) << "flip at " << off;
    }
}

namespace {
// Runs the head on `bytes` (written as bad.sfx) into an empty directory:
// true when it refused and wrote nothing there.
bool RefusedAndWroteNothing(const std::vector<uint8_t>& bytes, const std::string& dir,
                            const std::function<int(const std::string&, std::string*)>& run, std::string* log) {
    const std::string bad = dir + "/bad.sfx";
    vxtest::WriteFile(bad, bytes);
    chmod(bad.c_str(), 0755);
    vxtest::RemoveTree(dir + "/out");
    std::filesystem::create_directory(dir + "/out");
    const int status = run(bad, log);
    return status != 0 && CountFiles(dir + "/out") == 0;
}
}  // namespace

// Odd rounds flip a bit inside the blocks and even rounds one in the archive behind them. Bit
// round % 8 cycles through all eight positions. The fixed seed 2112 makes the offsets the same on
// every run.
TEST_F(Sfx, SealRefusesEveryFlippedBitAfterTheProgram) {
    NameFiles();
    const std::string out = dir_ / "pack.sfx";
    ASSERT_EQ(Make(out, 3, 0, "Title", "Message"), 0);
    const Built b = Load(out);
    const int64_t blocksStart = b.headLength - sfx::kBlocksSize;
    const int64_t size = static_cast<int64_t>(b.bytes.size());
    auto run = [&](const std::string& bad, std::string* log) { return RunHead(bad, {"-d", "out", "-o"}, log); };
    // Seeded: the blocks (where the design's checksum is weakest) and the
    // archive behind them, every bit of a byte in turn.
    std::mt19937 random(2112);
    for (int round = 0; round < 160; ++round) {
        const int64_t from = round % 2 ? blocksStart : b.headLength;
        const int64_t to = round % 2 ? b.headLength : size;
        // Offset in the half-open range [from, to); e.g. even rounds pick from headLength up to
        // size - 1.
        const int64_t off = from + static_cast<int64_t>(random() % static_cast<uint32_t>(to - from));
        std::vector<uint8_t> bytes = b.bytes;
        bytes[static_cast<size_t>(off)] ^= static_cast<uint8_t>(1u << (round % 8));
        std::string log;
        EXPECT_TRUE(RefusedAndWroteNothing(bytes, dir_.path(), run, &log))
            << "bit " << round % 8 << " at " << off << " (blocks at " << blocksStart << ")\n"
            << log;
    }
}

TEST_F(Sfx, SealRefusesARenameTheChecksumCannotSee) {
    NameFiles();
    const std::string out = dir_ / "pack.sfx";
    ASSERT_EQ(Make(out, 3, 0), 0);
    std::vector<uint8_t> bytes = vxtest::ReadFile(out);
    // "random.bin" becomes "oandrm.bin" in its local and its central header:
    // bytes swapped four apart leave the design's XOR checksum as it was, and
    // the two headers still agree with each other.
    int swapped = 0;
    // Both the local and the central header name match. After a swap the text reads "oandrm.bin",
    // so the same spot is not swapped back.
    for (size_t i = 0; i + 10 <= bytes.size(); ++i)
        if (memcmp(&bytes[i], "random.bin", 10) == 0) std::swap(bytes[i], bytes[i + 4]), ++swapped;
    // Exactly two matches: the name must not also appear inside entry data, or the data would
    // change too.
    ASSERT_EQ(swapped, 2);
    auto run = [&](const std::string& bad, std::string* log) { return RunHead(bad, {"-d", "out"}, log); };
    std::string log;
    EXPECT_TRUE(RefusedAndWroteNothing(bytes, dir_.path(), run, &log)) << log;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out/oandrm.bin"));
}

// With form 0 everything in front of the zip data must equal, byte for byte, what the stub's
// GetSfxHead writes on its own for the same texts.
TEST_F(Sfx, FirstFormLeavesTheStubsBlocksAsWritten) {
    NameFiles();
    const std::string out = dir_ / "first.sfx";
    ASSERT_EQ(Make(out, 0, 0, "Plain title", "Plain message"), 0);
    // The head the stub writes for the same request, byte for byte in front.
    plat::Module stub = plat::LoadLibraryA((vxtest::BinaryDir() + "/tests/KORVAL32.KVL").c_str());
    ASSERT_NE(stub, nullptr);
    loaded_.push_back(stub);
    using HeadFn = int32_t(VARDEX_CALL*)(const char*, int32_t, int32_t, int32_t, const char*, const char*);
    auto head = reinterpret_cast<HeadFn>(plat::GetProcAddress(stub, "GetSfxHead"));
    ASSERT_NE(head, nullptr);
    const std::string alone = dir_ / "head.bin";
    // GetSfxHead reports success as 1, unlike the statuses, where 0 means success.
    ASSERT_EQ(head(vxtest::EnginePath(alone).c_str(), 3, 0, 0, "Plain title", "Plain message"), 1);
    const std::vector<uint8_t> expected = vxtest::ReadFile(alone);
    const Built b = Load(out);
    ASSERT_EQ(b.headLength, static_cast<int64_t>(expected.size()));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), b.bytes.begin()));
    std::string log;
    ASSERT_EQ(RunHead(out, {"-d", "o"}, &log), 0) << log;
    ExpectExtractedSame(dir_ / "o");
}

namespace {
int g_disks = 0;
std::string g_lastDisk;
// Checks the host word given at registration comes back unchanged and that volumes are asked for
// in order from 2, since the first volume needs no request. Keeps the last path and returns 1 to
// go on.
int32_t VARDEX_CALL CountDisk(uint32_t word, int32_t volume, char* path) {
    EXPECT_EQ(word, 77u);
    EXPECT_EQ(volume, g_disks + 2);
    ++g_disks;
    g_lastDisk = path;
    return 1;
}
// Returning 0 cancels the split at the first further volume.
int32_t VARDEX_CALL RefuseDisk(uint32_t, int32_t, char*) { return 0; }
}  // namespace

TEST_F(Sfx, SplitSetHasFullVolumesAndReassemblesAndRuns) {
    // 900000 random bytes barely compress, so the archive spans at least three volumes.
    vxtest::WriteFile(dir_ / "random.bin", vxtest::RandomBytes(900000, 3));
    NameFiles();
    g_disks = 0;
    SetGetNextDiskProc(77, CountDisk);
    const std::string out = dir_ / "pack.sfx";
    ASSERT_EQ(Make(out, 3, 1), 0);
    std::vector<uint8_t> joined = vxtest::ReadFile(out);
    // With volume choice 1 the first volume, under the output name, is expected to be a full
    // 362496 bytes.
    EXPECT_EQ(joined.size(), 362496u);
    // Further volumes are pack.s01, pack.s02 and so on. All but the last must be full, and joined
    // in order they form one zip.
    for (int v = 1; v <= g_disks; ++v) {
        char name[32];
        snprintf(name, sizeof name, "pack.s%02d", v);
        auto part = vxtest::ReadFile(dir_ / name);
        if (v < g_disks) {
            EXPECT_EQ(part.size(), 362496u) << name;
        }
        EXPECT_LE(part.size(), 362496u) << name;
        joined.insert(joined.end(), part.begin(), part.end());
    }
    // Rounds up: a joined size of 800000 gives (800000 + 362495) / 362496 = 3 volumes, and then 2
    // disk requests.
    const size_t volumes = (joined.size() + 362495) / 362496;
    ASSERT_GE(volumes, 3u);
    EXPECT_EQ(static_cast<size_t>(g_disks), volumes - 1);
    char last[16];
    // The last request must name the last numbered volume, e.g. pack.s02 for three volumes.
    snprintf(last, sizeof last, "pack.s%02zu", volumes - 1);
    EXPECT_NE(g_lastDisk.find(last), std::string::npos) << g_lastDisk;
    vxtest::WriteFile(dir_ / "joined.zip", joined);
    ExpectUnzipAccepts(dir_ / "joined.zip");
    std::string log;
    // Running only the first volume extracts everything, so the head finds its other volumes next
    // to it.
    ASSERT_EQ(RunHead(out, {"-d", "o"}, &log), 0) << log;
    ExpectExtractedSame(dir_ / "o");
}

// ResizeFile cuts any file, not only an archive: 2 * 362496 + 17 bytes give two full volumes and a
// 17-byte third, with no fourth.
TEST_F(Sfx, ResizeFileCutsAnyFileIntoVolumesThatJoinToIt) {
    plat::Module stub = plat::LoadLibraryA((vxtest::BinaryDir() + "/tests/KORVAL32.KVL").c_str());
    ASSERT_NE(stub, nullptr);
    loaded_.push_back(stub);
    using ResizeFn = uint16_t(VARDEX_CALL*)(const char*, const char*, uint32_t);
    auto resize = reinterpret_cast<ResizeFn>(plat::GetProcAddress(stub, "ResizeFile"));
    ASSERT_NE(resize, nullptr);
    const auto data = vxtest::RandomBytes(362496 * 2 + 17, 9);
    vxtest::WriteFile(dir_ / "whole", data);
    ASSERT_EQ(resize(vxtest::EnginePath(dir_ / "whole").c_str(), vxtest::EnginePath(dir_ / "v.sfx").c_str(), 362496),
              0);
    std::vector<uint8_t> joined;
    for (const char* n : {"v.sfx", "v.s01", "v.s02"}) {
        auto part = vxtest::ReadFile(dir_ / n);
        joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(joined, data);
    EXPECT_FALSE(vxtest::FileExists(dir_ / "v.s03"));
}

namespace {
int g_cancelAtVolume = 0;
// Cancels exactly at the chosen volume. With 0 it never matches, because requests start at volume
// 2.
int32_t VARDEX_CALL CancelAtVolume(uint32_t, int32_t volume, char*) { return volume == g_cancelAtVolume ? 0 : 1; }
}  // namespace

// A set of more volumes than wait holding a descriptor each (the later ones
// wait under temporary names): joined it is the file; cancelled late it
// leaves nothing, neither volumes nor temporary names.
TEST_F(Sfx, ManyVolumesJoinToTheFileOrLeaveNothingWhenCancelled) {
    plat::Module stub = plat::LoadLibraryA((vxtest::BinaryDir() + "/tests/KORVAL32.KVL").c_str());
    ASSERT_NE(stub, nullptr);
    loaded_.push_back(stub);
    using ResizeFn = uint16_t(VARDEX_CALL*)(const char*, const char*, uint32_t);
    using SetNextDiskFn = void(VARDEX_CALL*)(uint32_t, GetNextDiskProc);
    auto resize = reinterpret_cast<ResizeFn>(plat::GetProcAddress(stub, "ResizeFile"));
    auto setNextDisk = reinterpret_cast<SetNextDiskFn>(plat::GetProcAddress(stub, "SetGetNextDiskProc"));
    ASSERT_NE(resize, nullptr);
    ASSERT_NE(setNextDisk, nullptr);
    // 150007 bytes in 1000-byte volumes: 150 full ones plus 7 bytes make 151 volumes, v.sfx and
    // volumes 2 to 151.
    const auto data = vxtest::RandomBytes(150 * 1000 + 7, 11);
    vxtest::WriteFile(dir_ / "whole", data);
    const std::string whole = vxtest::EnginePath(dir_ / "whole"), first = vxtest::EnginePath(dir_ / "v.sfx");

    g_cancelAtVolume = 140;
    // Registered on the loaded library itself, not on the engine, because ResizeFile is called
    // there directly.
    setNextDisk(0, CancelAtVolume);
    // Cancelling at volume 140 must return VX_CANCELLED and remove every volume already written
    // and every temporary name, so nothing containing "v." is left.
    EXPECT_EQ(resize(whole.c_str(), first.c_str(), 1000), VX_CANCELLED);
    EXPECT_EQ(CountNamed(dir_.path(), {"v."}), 0);

    g_cancelAtVolume = 0;
    ASSERT_EQ(resize(whole.c_str(), first.c_str(), 1000), 0);
    setNextDisk(0, nullptr);
    std::vector<uint8_t> joined = vxtest::ReadFile(dir_ / "v.sfx");
    for (uint32_t volume = 2; volume <= 151; ++volume) {
        // Names come from VolumeName, so the test does not assume how numbers above two digits are
        // spelled.
        auto part = vxtest::ReadFile(sfx::VolumeName(dir_ / "v.sfx", volume));
        joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(joined, data);
    // Exactly the 151 volumes exist, with no temporaries beside them.
    EXPECT_EQ(CountNamed(dir_.path(), {"v."}), 151);
}

namespace {
int g_replaceQuestions = 0;
// Counts the replace questions and answers 0.
int32_t VARDEX_CALL ReplaceAndCount(uint32_t, VARDEX_FIND_DATA*, VARDEX_FIND_DATA*) {
    ++g_replaceQuestions;
    return 0;
}
}  // namespace

TEST_F(Sfx, VolumesTakeTheNamesOfPlantedLinksAndLeaveWhatTheyLeadTo) {
    plat::Module stub = plat::LoadLibraryA((vxtest::BinaryDir() + "/tests/KORVAL32.KVL").c_str());
    ASSERT_NE(stub, nullptr);
    loaded_.push_back(stub);
    using ResizeFn = uint16_t(VARDEX_CALL*)(const char*, const char*, uint32_t);
    using SetReplaceFn = void(VARDEX_CALL*)(uint32_t, OkToReplaceProc);
    auto resize = reinterpret_cast<ResizeFn>(plat::GetProcAddress(stub, "ResizeFile"));
    auto setReplace = reinterpret_cast<SetReplaceFn>(plat::GetProcAddress(stub, "SetOkToReplaceProc"));
    ASSERT_NE(resize, nullptr);
    ASSERT_NE(setReplace, nullptr);

    const std::vector<uint8_t> kept = {'k', 'e', 'e', 'p'};
    vxtest::WriteFile(dir_ / "elsewhere", kept);
    std::error_code ec;
    std::filesystem::create_symlink(dir_ / "elsewhere", dir_ / "v.s01", ec);
    // Skipped where symbolic links cannot be created, for lack of rights or filesystem support.
    if (ec) GTEST_SKIP() << "links cannot be made here: " << ec.message();
    // A dangling link: its target "nowhere" must not come into being.
    std::filesystem::create_symlink(dir_ / "nowhere", dir_ / "v.s02", ec);
    ASSERT_FALSE(ec);

    const auto data = vxtest::RandomBytes(362496 * 2 + 17, 5);
    vxtest::WriteFile(dir_ / "whole", data);
    g_replaceQuestions = 0;
    setReplace(0, ReplaceAndCount);
    const uint16_t status =
        resize(vxtest::EnginePath(dir_ / "whole").c_str(), vxtest::EnginePath(dir_ / "v.sfx").c_str(), 362496);
    setReplace(0, nullptr);
    ASSERT_EQ(status, 0);
    // The live link leads to an existing file, so it is the only name asked about.
    EXPECT_EQ(g_replaceQuestions, 1);  // the live link is asked about; the dangling one is found by no search
    // The file the link led to keeps its four bytes; the volume replaced the link itself.
    EXPECT_EQ(vxtest::ReadFile(dir_ / "elsewhere"), kept);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "nowhere"));
    std::vector<uint8_t> joined;
    for (const char* n : {"v.sfx", "v.s01", "v.s02"}) {
        // Each volume name now holds a regular file, not a link.
        EXPECT_FALSE(std::filesystem::is_symlink(dir_ / n)) << n;
        auto part = vxtest::ReadFile(dir_ / n);
        joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(joined, data);
}

// A set written to a directory appears whole or not at all: a split the
// host cancels at its second volume leaves neither the first volume nor the
// finished file under any name.
TEST_F(Sfx, CancelledSplitLeavesNoVolumeAndNoTemporary) {
    // 500000 random bytes need a second volume, where RefuseDisk cancels.
    vxtest::WriteFile(dir_ / "random.bin", vxtest::RandomBytes(500000, 4));
    NameFiles();
    SetGetNextDiskProc(1, RefuseDisk);
    const std::string out = dir_ / "pack.sfx";
    // The cancel is expected to give status 2926 and leave no output, no first numbered volume and
    // no name holding "$SC", "!!!" or "pack".
    EXPECT_EQ(Make(out, 3, 1), 2926);
    EXPECT_FALSE(vxtest::FileExists(out));
    EXPECT_FALSE(vxtest::FileExists(dir_ / "pack.s01"));
    EXPECT_EQ(CountNamed(dir_.path(), {"$SC", "!!!", "pack"}), 0);
}

namespace {
// What the host sees at each further volume: whether any volume of the set
// has taken its name yet; at volume 3 another program makes pack.s01 (free
// when its volume began).
std::string g_setDir;
bool g_plantAtThree = false;
int g_namesSeenEarly = 0;
// Counts, at each request, how many set names already exist. With planting on, at volume 3 it
// writes pack.s01 as another program would.
int32_t VARDEX_CALL WatchDisk(uint32_t, int32_t volume, char*) {
    for (const char* name : {"pack.sfx", "pack.s01", "pack.s02", "pack.s03"})
        if (vxtest::FileExists(g_setDir + "/" + name)) ++g_namesSeenEarly;
    if (volume == 3 && g_plantAtThree) vxtest::WriteFile(g_setDir + "/pack.s01", "theirs");
    return 1;
}
}  // namespace

TEST_F(Sfx, NoVolumeTakesItsNameBeforeTheWholeSetIsWritten) {
    vxtest::WriteFile(dir_ / "random.bin", vxtest::RandomBytes(900000, 3));
    NameFiles();
    g_setDir = dir_.path();
    g_plantAtThree = false;
    g_namesSeenEarly = 0;
    SetGetNextDiskProc(0, WatchDisk);
    ASSERT_EQ(Make(dir_ / "pack.sfx", 3, 1), 0);
    // No set name existed at any request, so every volume waited under another name until the
    // whole set was written.
    EXPECT_EQ(g_namesSeenEarly, 0);
    for (const char* name : {"pack.sfx", "pack.s01", "pack.s02"}) EXPECT_TRUE(vxtest::FileExists(dir_ / name)) << name;
    EXPECT_EQ(CountNamed(dir_.path(), {"$SC", "!!!"}), 0);
    std::string log;
    ASSERT_EQ(RunHead(dir_ / "pack.sfx", {"-d", "o"}, &log), 0) << log;
    ExpectExtractedSame(dir_ / "o");
}

// A name planted during the split must be kept as planted, the build must fail with
// VX_CANNOT_CREATE, and no other set name or temporary may remain.
TEST_F(Sfx, AVolumeNameTakenMeanwhileIsKeptAndTheSetIsNotMade) {
    vxtest::WriteFile(dir_ / "random.bin", vxtest::RandomBytes(900000, 3));
    NameFiles();
    g_setDir = dir_.path();
    g_plantAtThree = true;
    SetGetNextDiskProc(0, WatchDisk);
    EXPECT_EQ(Make(dir_ / "pack.sfx", 3, 1), VX_CANNOT_CREATE);
    // Reset so that WatchDisk, if used again, does not plant.
    g_plantAtThree = false;
    EXPECT_EQ(vxtest::ReadFile(dir_ / "pack.s01"), std::vector<uint8_t>({'t', 'h', 'e', 'i', 'r', 's'}));
    for (const char* name : {"pack.sfx", "pack.s02", "pack.s03"}) EXPECT_FALSE(vxtest::FileExists(dir_ / name)) << name;
    EXPECT_EQ(CountNamed(dir_.path(), {"$SC", "!!!"}), 0);
}

// Each row names a stub mode, or "" for a library with no stub beside it, plus the form and volume
// choice, and the status it must give.
TEST_F(Sfx, StubStatusesTable) {
    struct Case {
        const char* stub;  // "" = a directory without any stub
        int32_t form;
        int32_t volumes;
        uint16_t status;
    } cases[] = {
        {"", 3, 0, 2},         {"nohead2", 3, 0, 106}, {"fail0", 3, 0, 5}, {"fail7", 3, 0, 32768},
        {"short", 3, 0, 9964}, {"headonly", 3, 1, 106},
    };
    for (const auto& c : cases) {
        // Each row starts from a reset engine and a rebuilt list, because a success would have
        // emptied the list.
        vxtest::ResetEngine();
        DoneFileMaskList(&files_);
        NameFiles();
        if (*c.stub) {
            UseFakeStub(c.stub);
        } else {
            // A system library, in a directory with no stub beside it.
#ifdef _WIN32
            plat::Module z = plat::LoadLibraryA("kernel32.dll");
            const char* anchor = "GetTickCount";
#else
            // Loaded only for its directory, where no stub lies; zlibVersion is an exported
            // address inside it.
            plat::Module z = plat::LoadLibraryA("libz.so.1");
            const char* anchor = "zlibVersion";
#endif
            ASSERT_NE(z, nullptr);
            loaded_.push_back(z);
            plat::Faults().stubBeside = plat::GetProcAddress(z, anchor);
        }
        const std::string out = dir_ / "status.sfx";
        EXPECT_EQ(Make(out, c.form, c.volumes), c.status) << c.stub;
        // Every row except the headonly split (106 with volumes 1) must keep the list and leave no
        // output; "nohead2" gives 106 with volumes 0 and is still checked.
        if (c.status != 106 || c.volumes == 0) {
            EXPECT_NE(files_.first, nullptr) << c.stub << ": the host's list is kept after a failure";
            EXPECT_FALSE(vxtest::FileExists(out)) << c.stub;
        }
        // The record's name ends in ".$SC.got" and would count as a leftover temporary in the
        // check below, so it is removed first.
        Received(out);  // what the fake stub recorded is not a head
        EXPECT_EQ(CountNamed(dir_.path(), {"$SC", "!!!"}), 0) << c.stub << ": no temporary head or backup is left";
        // Removed so the next row's FileExists check starts clean.
        std::filesystem::remove(out);
    }
}

TEST_F(Sfx, StubWithoutSplitEntryPointsServesAnUnsplitArchive) {
    NameFiles();
    UseFakeStub("headonly");
    const std::string out = dir_ / "plain.sfx";
    ASSERT_EQ(Make(out, 3, 0), 0);
    ExpectUnzipAccepts(out);
    // This mode is expected to give a head of exactly 9000 bytes.
    EXPECT_EQ(Load(out).headLength, 9000);
}

TEST_F(Sfx, SplitWithoutTemporaryDirectoryGives9963) {
    NameFiles();
    // The variable the system's temporary directory comes from.
#ifdef _WIN32
    const char* variable = "TMP";
#else
    const char* variable = "TMPDIR";
#endif
    // A 301-character temporary path, which a split, needing temporary space, cannot use; the
    // guard restores the variable when the test ends.
    vxtest::EnvGuard tooLong(variable, ("/" + std::string(300, 'x')).c_str());
    EXPECT_EQ(Make(dir_ / "pack.sfx", 3, 1), 9963);
}

TEST_F(Sfx, OnlyALetterWithAColonIsADisketteDrive) {
    NameFiles();
    // The guard restores the working directory at scope end.
    vxtest::WorkingDirGuard here(dir_.path());
    // Volumes of 1.44 MB: whatever the head's size, these files fit in one.
    EXPECT_EQ(Make("archive.sfx", 3, 4), 0);
    // The files fit in one volume, so there is archive.sfx and no archive.s01.
    const bool split = vxtest::FileExists(dir_ / "archive.sfx") && !vxtest::FileExists(dir_ / "archive.s01");
    EXPECT_TRUE(split) << "archive.sfx is an ordinary file name, written where it was asked";
}

TEST_F(Sfx, DisketteTargetIsBuiltInTheTemporaryDirectoryAndSplitOntoTheDrive) {
    VXTEST_NEEDS_POSIX("a directory named like a drive (\"B:\")");
    NameFiles();
    TempDir temp;
    // A fresh temporary directory, so CountFiles can later show the work copy was removed.
    vxtest::EnvGuard tmp("TMPDIR", temp.path().c_str());
    // On this system "B:" is just a directory in the working directory.
    ASSERT_EQ(mkdir((dir_ / "B:").c_str(), 0777), 0);
    uint16_t status = 0;
    int lastPercent = -1;
    // The lambda must capture nothing to convert to a plain callback, so it reaches lastPercent
    // through this static pointer.
    static int* progress;
    progress = &lastPercent;
    SetSetSfxProgressProc(5, [](uint32_t word, int32_t percent) VARDEX_CALL -> int32_t {
        EXPECT_EQ(word, 5u);
        *progress = percent;
        return 1;
    });
    {
        vxtest::WorkingDirGuard here(dir_.path());
        // The relative "B:" only resolves to dir_/B: while the working directory is dir_.
        status = Make("B:\\pack.sfx", 3, 4);
    }
    ASSERT_EQ(status, 0);
    // The last progress report must reach 100.
    EXPECT_EQ(lastPercent, 100);
    EXPECT_EQ(CountFiles(temp.path()), 0) << "the work copy in the temporary directory is removed";
    ExpectUnzipAccepts(dir_ / "B:/pack.sfx");
    std::string log;
    ASSERT_EQ(RunHead(dir_ / "B:/pack.sfx", {"-d", "o"}, &log), 0) << log;
    ExpectExtractedSame(dir_ / "o");
}

TEST_F(Sfx, LongTextsAreCutToTheirFields) {
    NameFiles();
    const std::string title(1000, 'T'), message(3000, 'M');
    const std::string out = dir_ / "texts.sfx";
    ASSERT_EQ(Make(out, 3, 0, title.c_str(), message.c_str()), 0);
    std::string listing;
    ASSERT_EQ(RunHead(out, {"-l"}, &listing), 0);
    // The first line of the listing is the title, cut to 255 characters.
    EXPECT_EQ(listing.substr(0, listing.find('\n')), std::string(255, 'T'));
}

TEST_F(Sfx, ZipToolsOfThisProjectKeepTheHeadByteForByte) {
    NameFiles();
    const std::string out = dir_ / "pack.sfx";
    ASSERT_EQ(Make(out, 3, 0), 0);
    const Built before = Load(out);
    const std::vector<uint8_t> head(before.bytes.begin(), before.bytes.begin() + before.headLength);
    const std::string vardex = VardexProgram();
    vxtest::ProgramOptions here;
    here.dir = dir_.path();
    std::string log;
    vxtest::WriteFile(dir_ / "added.txt", "added later\n");
    // Run from dir_ so "pack.sfx" and "added.txt" resolve there; delete and extract below use
    // absolute paths.
    ASSERT_EQ(vxtest::RunProgram(vardex, {"add", "pack.sfx", "added.txt"}, &log, here), 0) << log;
    ASSERT_EQ(vxtest::RunProgram(vardex, {"delete", out, "one.txt"}, &log), 0) << log;
    ASSERT_EQ(vxtest::RunProgram(vardex, {"list", out}, &log), 0) << log;
    EXPECT_NE(log.find("added.txt"), std::string::npos);
    EXPECT_EQ(log.find("one.txt"), std::string::npos);
    ASSERT_EQ(vxtest::RunProgram(vardex, {"extract", out, "-d", dir_ / "x"}, &log), 0) << log;
    EXPECT_EQ(vxtest::ReadFile(dir_ / "x/random.bin"), vxtest::ReadFile(dir_ / "random.bin"));
    const Built after = Load(out);
    // Adding and deleting entries must keep the head length and every head byte.
    ASSERT_EQ(after.headLength, before.headLength);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), after.bytes.begin()));
    ExpectUnzipAccepts(out);
}

namespace {
}  // namespace

// CreateZipSfx2 hands the host's record to the stub. The stub records a 32-bit value, expected to
// be 3, then the record bytes.
TEST_F(Sfx, SecondFormHandsTheHostsRecordToTheStubUnchanged) {
    NameFiles();
    UseFakeStub("headonly");
    SfxDesc desc;
    auto* raw = reinterpret_cast<uint8_t*>(&desc);
    // Every byte, padding included, gets i * 13 + 5, so any byte the library rewrote would show up
    // in the comparisons.
    for (size_t i = 0; i < sizeof desc; ++i) raw[i] = static_cast<uint8_t>(i * 13 + 5);
    desc.form = 3;
    desc.volumeChoice = 0;
    snprintf(desc.text1, sizeof desc.text1, "Title");
    // Kept for two checks: what the stub received and what the host's record holds afterwards.
    const SfxDesc before = desc;
    const std::string out = dir_ / "record.sfx";
    CreateZipSfx2(vxtest::EnginePath(out).c_str(), &files_, &desc);
    ASSERT_EQ(GetArchiveStatus(), 0);
    const std::vector<uint8_t> got = Received(out);
    ASSERT_EQ(got.size(), 4 + sizeof(SfxDesc));
    EXPECT_EQ(U32(got.data()), 3u);
    EXPECT_EQ(memcmp(got.data() + 4, &before, sizeof before), 0) << "the stub sees the host's record as it was";
    EXPECT_EQ(memcmp(&desc, &before, sizeof before), 0) << "the host's record is not changed";
}

TEST_F(Sfx, CreateZipSfxFillsAZeroedRecordAndCutsItsTexts) {
    // text 2 is cut at 1,031 bytes, before a two-byte character that would straddle the end.
    const std::string longTitle(300, 'T'), longMessage = std::string(1030, 'M') + "\xC3\xA4" + "rest";
    // The two-byte character after 1030 'M's would straddle the limit, so it is dropped whole.
    std::string cutMessage(1030, 'M');
#ifdef _WIN32
    // In a single-byte ANSI code page each of the two bytes is a character.
    CPINFO codePage{};
    // With one byte per character, its first byte fits and is kept, giving 1031 bytes.
    if (GetCPInfo(CP_ACP, &codePage) && codePage.MaxCharSize == 1) cutMessage += "\xC3";
#endif
    struct Case {
        const char* title;
        const char* message;
        std::string text1, text2;
    } cases[] = {
        {"", "", "", ""},
        {"Title \xC3\xBC", "Message", "Title \xC3\xBC", "Message"},
        {longTitle.c_str(), longMessage.c_str(), std::string(255, 'T'), cutMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text1.size());
        vxtest::ResetEngine();
        DoneFileMaskList(&files_);
        NameFiles();
        UseFakeStub("headonly");
        const std::string out = dir_ / "fill.sfx";
        std::filesystem::remove(out);
        // Form 4 is expected to reach the stub as a record, like CreateZipSfx2.
        ASSERT_EQ(Make(out, 4, 0, c.title, c.message), 0);
        const std::vector<uint8_t> got = Received(out);
        ASSERT_EQ(got.size(), 4 + sizeof(SfxDesc));
        SfxDesc expected;
        // Zeroed so padding and unused text bytes match the zero-filled record the library builds.
        memset(&expected, 0, sizeof expected);
        expected.form = 4;
        memcpy(expected.text1, c.text1.data(), c.text1.size());
        memcpy(expected.text2, c.text2.data(), c.text2.size());
        EXPECT_EQ(memcmp(got.data() + 4, &expected, sizeof expected), 0);
    }
}

// Forms 0, 2 and -5 reach GetSfxHead, which the stub records as "3 form split" with title and
// message on their own lines. Form passes unchanged; volume choice 3 arrives as 1.
TEST_F(Sfx, FirstFormPassesFormSplitAndTextsToGetSfxHead) {
    struct Case {
        int32_t form, volumes;
        uint16_t status;  // the stand-in has no ResizeFile for a split
        const char* title;
        const char* message;
        const char* received;
    } cases[] = {
        {0, 0, 0, "One", "Two", "3 0 0\nOne\nTwo\n"},
        {2, 0, 0, "", "", "3 2 0\n\n\n"},
        {-5, 3, VX_STUB_ENTRY_MISSING, "T", "", "3 -5 1\nT\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.received);
        vxtest::ResetEngine();
        DoneFileMaskList(&files_);
        NameFiles();
        UseFakeStub("headonly");
        const std::string out = dir_ / "first.sfx";
        // Removes first.sfx and any volumes an earlier row left under that prefix.
        RemoveStartingWith(dir_.path(), "first.sfx");
        EXPECT_EQ(Make(out, c.form, c.volumes, c.title, c.message), c.status);
        const std::vector<uint8_t> got = Received(out);
        EXPECT_EQ(std::string(got.begin(), got.end()), c.received);
    }
}

TEST_F(Sfx, VolumeChoiceWithoutAVolumeSizeIsRefusedBeforeAnythingIsWritten) {
    // -1, 5 and 1000 are each refused with VX_BAD_DATA, keeping the list and writing nothing; only
    // the four inputs remain.
    for (int32_t volumes : {-1, 5, 1000}) {
        SCOPED_TRACE(volumes);
        vxtest::ResetEngine();
        DoneFileMaskList(&files_);
        NameFiles();
        const std::string out = dir_ / "bad.sfx";
        EXPECT_EQ(Make(out, 3, volumes), VX_BAD_DATA);
        EXPECT_NE(files_.first, nullptr) << "the host's list is kept";
        EXPECT_FALSE(vxtest::FileExists(out));
        EXPECT_EQ(CountFiles(dir_.path()), 4) << "only the four inputs";
    }
}

TEST_F(Sfx, LowerCaseDisketteLetterIsADisketteDriveToo) {
    VXTEST_NEEDS_POSIX("a directory named like a drive (\"b:\")");
    NameFiles();
    TempDir temp;
    vxtest::EnvGuard tmp("TMPDIR", temp.path().c_str());
    ASSERT_EQ(mkdir((dir_ / "b:").c_str(), 0777), 0);
    uint16_t status = 0;
    {
        vxtest::WorkingDirGuard here(dir_.path());
        status = Make("b:\\pack.sfx", 3, 4);
    }
    ASSERT_EQ(status, 0);
    EXPECT_EQ(CountFiles(temp.path()), 0) << "the work copy in the temporary directory is removed";
    ExpectUnzipAccepts(dir_ / "b:/pack.sfx");
}

TEST_F(Sfx, HeadAsksForAPasswordOnlyAtATerminalAndWritesNothingWithoutOne) {
    NameFiles();
    // A password set before the build, so the head lists entries as encrypted and has to ask for
    // it.
    SetCryptKey("secret");
    const std::string out = dir_ / "locked.sfx";
    ASSERT_EQ(Make(out, 3, 0), 0);
    std::string log;
    ASSERT_EQ(RunHead(out, {"-l"}, &log), 0) << log;
    EXPECT_NE(log.find("random.bin *"), std::string::npos) << "encrypted entries are marked\n" << log;

    // Input from the null device or from a file is no terminal to ask: the
    // head gives up at once instead of waiting, and nothing is written.
    vxtest::WriteFile(dir_ / "answer.txt", std::string("secret\n"));
    // An empty input means the null device, as RunHead does by default; the second run reads from
    // a file that holds the password.
    for (const std::string& input : {std::string(), dir_ / "answer.txt"}) {
        SCOPED_TRACE(input);
        vxtest::ProgramOptions options;
        options.input = input;
        EXPECT_EQ(RunHead(out, {"-d", "o"}, &log, options), 1) << log;
        EXPECT_NE(log.find("nothing was extracted"), std::string::npos) << log;
        EXPECT_FALSE(std::filesystem::exists(dir_ / "o"));
    }

    // At a terminal the password is asked for, read without echo (it is
    // typed once the echo is off), and the files come out.
    VXTEST_NEEDS_POSIX("a pseudo-terminal");
    ASSERT_EQ(vxtest::AtTerminal("cd " + vxtest::Quote(dir_.path()) + " && " + vxtest::Quote(out) + " -d o",
                                 {"Password for ", "secret"}, &log, true),
              0)
        << log;
    // The password typed at the terminal must not appear in the transcript.
    EXPECT_EQ(log.find("secret"), std::string::npos) << "the password is not echoed\n" << log;
    ExpectExtractedSame(dir_ / "o");
}

TEST_F(Sfx, HeadKeepsExistingFilesWithoutATerminalUnlessToldToOverwriteAndExitsWithOneThen) {
    NameFiles();
    const std::string out = dir_ / "pack.sfx";
    ASSERT_EQ(Make(out, 3, 0), 0);
    std::string log;
    // The first run fills o, so each row below meets existing files.
    ASSERT_EQ(RunHead(out, {"-d", "o"}, &log), 0) << log;
    struct Case {
        std::vector<std::string> args;
        int exitStatus;
        const char* oneTxt;
    } cases[] = {
        {{"-d", "o"}, 1, "mine"},
        {{"-o", "-d", "o"}, 0, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        // one.txt is made "mine" again before each row.
        vxtest::WriteFile(dir_ / "o/one.txt", std::string("mine"));
        // Without -o the head keeps one.txt and exits 1 while still extracting the others; with -o
        // it writes "1" and exits 0.
        EXPECT_EQ(RunHead(out, c.args, &log), c.exitStatus) << log;
        EXPECT_EQ(vxtest::ReadText(dir_ / "o/one.txt"), c.oneTxt) << log;
        EXPECT_EQ(vxtest::ReadFile(dir_ / "o/random.bin"), vxtest::ReadFile(dir_ / "random.bin"));
    }
}

namespace {
// Context passed through VxSfxCallbacks: the volume numbers requested and the number of progress
// reports.
struct VolumeLog {
    std::vector<int32_t> volumes;
    int progressReports = 0;
};
// Logs the volume and returns 1 to go on.
int32_t VARDEX_CALL LogVolume(void* context, int32_t volume, char*) {
    static_cast<VolumeLog*>(context)->volumes.push_back(volume);
    return 1;
}
int32_t VARDEX_CALL LogProgress(void* context, int32_t) {
    ++static_cast<VolumeLog*>(context)->progressReports;
    return 1;
}
}  // namespace

// A handle builds the same self-extractor as the classic call, byte for byte,
// in both forms and as volumes, while its own archive stays open and whole.
TEST_F(Sfx, HandleBuildsWhatTheClassicCallBuildsAndKeepsItsOwnArchive) {
    // 900000 random bytes, so the "volumes" row spans several volumes.
    vxtest::WriteFile(dir_ / "random.bin", vxtest::RandomBytes(900000, 3));
    std::vector<const char*> paths;
    for (const auto& n : names_) paths.push_back(n.c_str());
    VxArchive* h = nullptr;
    ASSERT_EQ(VxCreate((dir_ / "own.zip").c_str(), &h), VX_OK);
    // The handle's own archive holds the four inputs. At the end it must still hold them and pass
    // VxTest after every build.
    ASSERT_EQ(VxSetInputPath(h, dir_.path().c_str()), VX_OK);
    ASSERT_EQ(VxAddFiles(h, paths.data(), static_cast<uint32_t>(paths.size())), VX_OK);
    struct Case {
        const char* name;
        int32_t form;
        int32_t volumes;
    } cases[] = {{"second", 3, 0}, {"first", 1, 0}, {"volumes", 3, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string classic = dir_ / (std::string(c.name) + "-classic.sfx");
        const std::string handle = dir_ / (std::string(c.name) + ".sfx");
        // Named again each round, because the classic call empties the list on success.
        NameFiles();
        // A handle writes the modern formats (times in UTC beside the DOS ones).
        VxSetModernFormats(1);
        ASSERT_EQ(Make(classic, c.form, c.volumes), 0);
        VxSetModernFormats(0);
        SfxDesc request{};
        request.form = c.form;
        request.volumeChoice = c.volumes;
        snprintf(request.text1, sizeof request.text1, "Title");
        VolumeLog log;
        // The record starts with its own size.
        const VxSfxCallbacks callbacks{sizeof callbacks, &log, &LogVolume, &LogProgress};
        ASSERT_EQ(VxCreateSfx(h, handle.c_str(), paths.data(), static_cast<uint32_t>(paths.size()), &request,
                              &callbacks),
                  VX_OK);
        EXPECT_EQ(vxtest::ReadFile(handle), vxtest::ReadFile(classic));
        if (c.volumes != 0) {
            ASSERT_GE(log.volumes.size(), 2u);
            for (size_t v = 0; v < log.volumes.size(); ++v) {
                // Callback v is for volume v + 2, written as suffix .s(v + 1), e.g. the first call
                // is volume 2 and .s01.
                EXPECT_EQ(log.volumes[v], static_cast<int32_t>(v) + 2);
                char suffix[32];
                snprintf(suffix, sizeof suffix, ".s%02zu", v + 1);
                EXPECT_EQ(vxtest::ReadFile(dir_ / (c.name + std::string(suffix))),
                          vxtest::ReadFile(dir_ / (c.name + std::string("-classic") + suffix)))
                    << suffix;
            }
            EXPECT_GT(log.progressReports, 0);
        }
        std::string out;
        ASSERT_EQ(RunHead(handle, {"-d", std::string(c.name) + "-out"}, &out), 0) << out;
        ExpectExtractedSame(dir_ / (std::string(c.name) + "-out"));
        // The target is made new: a second build onto it is refused.
        EXPECT_EQ(VxCreateSfx(h, handle.c_str(), paths.data(), static_cast<uint32_t>(paths.size()), &request,
                              nullptr),
                  VX_CANNOT_CREATE);
    }
    uint32_t count = 0;
    EXPECT_EQ(VxGetEntryCount(h, &count), VX_OK);
    EXPECT_EQ(count, names_.size());
    EXPECT_EQ(VxSelectAll(h), VX_OK);
    EXPECT_EQ(VxTest(h), VX_OK);
    VxClose(h);
}
