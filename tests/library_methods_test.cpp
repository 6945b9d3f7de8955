// bzip2, LZMA, XZ and Zstandard through the handle API and the classic
// exports, with nothing but the archives in tests/fixtures/methods, so that
// every build runs them, Windows too.  A build with libbz2, liblzma and
// libzstd extracts what peers wrote byte for byte and reads back what it
// writes; a build without them refuses those methods by number and writes
// nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "vardex32.h"
#include "vardex32x.h"
#include "vxarchive.h"

namespace {

using Bytes = std::vector<uint8_t>;

#ifdef VARDEX_LIBRARY_CODECS
// kBuilt decides which of the two outcomes every test below expects, so one set of fixtures checks
// both kinds of build.
constexpr bool kBuilt = true;
#else
constexpr bool kBuilt = false;
#endif

// Describes one peer-written fixture: its file under methods/, the method number its single entry
// must carry, and the name the refusal message must quote.
struct MethodFixture {
    const char* file;
    uint16_t method;
    const char* name;
};
// Each holds sample.txt: the first 24,000 bytes of legacy/src/words.txt.
const MethodFixture kFixtures[] = {
    {"bzip2-7z.zip", 12, "bzip2"}, {"bzip2-zipfile.zip", 12, "bzip2"},
    {"lzma-7z.zip", 14, "LZMA"},   {"lzma-zipfile.zip", 14, "LZMA"},
    {"xz-7z.zip", 95, "XZ"},       {"zstd-cli.zip", 93, "Zstandard"},
};

// resize cuts words.txt to exactly 24,000 bytes to match what the fixtures hold. A shorter source
// file would be padded with zeros, and every comparison would then fail.
Bytes Sample() {
    Bytes words = vxtest::ReadFile(vxtest::FixturesDir() + "/legacy/src/words.txt");
    words.resize(24000);
    return words;
}

std::string FixturePath(const MethodFixture& f) { return vxtest::FixturesDir() + "/methods/" + f.file; }

// size is set to the struct's size before the call, as with VxEntryInfo. A null words pointer
// becomes an empty string, so the result can always be streamed into a failure message.
std::string LastWords(VxArchive* a) {
    VxError error{};
    error.size = sizeof error;
    EXPECT_EQ(VxGetLastError(a, &error), VX_OK);
    return error.words ? error.words : "";
}

TEST(LibraryMethods, PeerArchivesExtractByteForByteOrAreRefusedByNumber) {
    const Bytes sample = Sample();
    for (const MethodFixture& f : kFixtures) {
        SCOPED_TRACE(f.file);
        VxArchive* a = nullptr;
        ASSERT_EQ(VxOpen(FixturePath(f).c_str(), &a), VX_OK);
        VxEntryInfo info{};
        info.size = sizeof info;
        ASSERT_EQ(VxGetEntryInfo(a, 0, &info), VX_OK);
        EXPECT_EQ(info.method, f.method);

        // The extra byte of headroom means output longer than the sample can still show up as a
        // mismatch after resize(written).
        Bytes data(sample.size() + 1);
        uint64_t written = 0;
        const uint16_t status = VxExtractToMemory(a, 0, data.data(), data.size(), &written);
        // Each fixture extracts into a fresh TempDir, so the FileExists check below sees only this
        // fixture's output. Both extractions run before the kBuilt branch, so a refusing build is
        // checked on memory and disk alike.
        vxtest::TempDir out;
        ASSERT_EQ(VxSelectAll(a), VX_OK);
        const uint16_t toDisk = VxExtractTo(a, out.path().c_str());
        if (kBuilt) {
            EXPECT_EQ(status, VX_OK) << LastWords(a);
            data.resize(written);
            EXPECT_TRUE(data == sample);
            EXPECT_EQ(toDisk, VX_OK) << LastWords(a);
            EXPECT_TRUE(vxtest::ReadFile(out / "sample.txt") == sample);
        } else {
            EXPECT_EQ(status, VX_UNSUPPORTED_ENTRY);
            EXPECT_EQ(toDisk, VX_UNSUPPORTED_ENTRY);
            // For lzma-7z.zip, for example, this must read "method 14 (LZMA) is not supported".
            EXPECT_EQ(LastWords(a), "method " + std::to_string(f.method) + " (" + f.name + ") is not supported");
            EXPECT_FALSE(vxtest::FileExists(out / "sample.txt"));
        }
        VxClose(a);
    }
}

// The classic exports keep 19960 for these methods, and write nothing, until
// the host opts in; then they extract them where the build has them.
TEST(LibraryMethods, AClassicHostGets19960UntilItOptsIn) {
    const Bytes sample = Sample();
    for (const MethodFixture& f : kFixtures) {
        // modern 0 is the classic host and 1 the host that opted in. Only modern on a build with
        // the codecs extracts; every other pairing must give VX_UNSUPPORTED_ENTRY and write no
        // file.
        for (int modern : {0, 1}) {
            SCOPED_TRACE(std::string(f.file) + (modern ? " modern" : " classic"));
            vxtest::TempDir out;
            // The engine is reset before the mode is set on each pass and once more after both
            // loops, so no pass starts from the previous pass's setting.
            vxtest::ResetEngine();
            VxSetModernFormats(modern);
            InitZipFile(vxtest::EnginePath(FixturePath(f)).c_str());
            // A zero status here shows the archive opens in both modes, so any refusal has to come
            // from extraction.
            ASSERT_EQ(GetArchiveStatus(), 0);
            SetOutputPath(vxtest::EnginePath(out.path()).c_str());
            // The null mask list has to take in the single entry, since the opted-in pass expects
            // sample.txt to be written.
            ExtractFileMaskListZip(nullptr);
            const uint16_t status = GetArchiveStatus();
            DoneZipFile();
            if (modern && kBuilt) {
                EXPECT_EQ(status, 0);
                EXPECT_TRUE(vxtest::ReadFile(out / "sample.txt") == sample);
            } else {
                EXPECT_EQ(status, VX_UNSUPPORTED_ENTRY);
                EXPECT_FALSE(vxtest::FileExists(out / "sample.txt"));
            }
        }
    }
    vxtest::ResetEngine();
}

TEST(LibraryMethods, EachMethodRoundTripsThroughAHandleOrIsRefusedByNumber) {
    struct Input {
        const char* name;
        Bytes data;
        uint16_t method;  // 0: stored, as the method would not make it smaller
    };
    // Only method and name are used here; file is left empty.
    const MethodFixture kWritten[] = {{"", 12, "bzip2"}, {"", 14, "LZMA"}, {"", 95, "XZ"}, {"", 93, "Zstandard"}};
    for (const MethodFixture& m : kWritten) {
        SCOPED_TRACE(m.name);
        // Only text.txt is expected to keep m.method. The 70,000 random bytes and the empty entry
        // must come back stored, and the per-entry check after reopening verifies this.
        const Input inputs[] = {
            {"text.txt", vxtest::TextBytes(300000, 11), m.method},
            {"random.bin", vxtest::RandomBytes(70000, 12), 0},
            {"empty.txt", {}, 0},
        };
        vxtest::TempDir work;
        const std::string zip = work / "out.zip";
        VxArchive* a = nullptr;
        ASSERT_EQ(VxCreate(zip.c_str(), &a), VX_OK);
        // A build without the codecs refuses at VxSetMethod, before any data is added. The handle
        // is closed and the loop goes on to the next method.
        if (!kBuilt) {
            EXPECT_EQ(VxSetMethod(a, m.method), VX_UNSUPPORTED_ENTRY);
            EXPECT_EQ(LastWords(a), "method " + std::to_string(m.method) + " (" + m.name + ") cannot be written here");
            VxClose(a);
            continue;
        }
        ASSERT_EQ(VxSetMethod(a, m.method), VX_OK);
        for (const Input& in : inputs) ASSERT_EQ(VxAddMemory(a, in.name, in.data.data(), in.data.size()), VX_OK);
        // This close's status is asserted because the archive it completes is reopened straight
        // after.
        ASSERT_EQ(VxClose(a), VX_OK);

        ASSERT_EQ(VxOpen(zip.c_str(), &a), VX_OK);
        for (const Input& in : inputs) {
            uint32_t index = 0;
            // Entries are found by name rather than by insertion order.
            ASSERT_EQ(VxFindEntry(a, in.name, &index), VX_OK) << in.name;
            VxEntryInfo info{};
            info.size = sizeof info;
            ASSERT_EQ(VxGetEntryInfo(a, index, &info), VX_OK);
            EXPECT_EQ(info.method, in.method) << in.name;
        }
        ASSERT_EQ(VxSelectAll(a), VX_OK);
        // Entries are tested before they are extracted, and both steps append the handle's last
        // error on failure.
        EXPECT_EQ(VxTest(a), VX_OK) << LastWords(a);
        vxtest::TempDir out;
        EXPECT_EQ(VxExtractTo(a, out.path().c_str()), VX_OK) << LastWords(a);
        VxClose(a);
        // The empty entry must also come back as an empty file equal to its input.
        for (const Input& in : inputs) EXPECT_TRUE(vxtest::ReadFile(out / in.name) == in.data) << in.name;
    }
}

}  // namespace
