// The archives of the pre-Deflate methods made by an independent encoder,
// through the extraction export: byte for byte with and without paths,
// encrypted, damaged, beside a check started from a progress report, and
// through the command line.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/cipher.h"
#include "codecs/crc32.h"
#include "support/fixture_zip.h"
#include "support/test_support.h"
#include "support/zip_writer.h"
#include "support/zlib_streams.h"
#include "vardex32.h"
#include "vardex32x.h"

using namespace vxtest;
using Bytes = std::vector<uint8_t>;

namespace {

// ---------------------------------------------------------------------------
// The same archives through the extraction export
// ---------------------------------------------------------------------------

const char* const kFixtureArchives[] = {"shrink.zip",           "reduce1.zip",          "reduce2.zip",
                                        "reduce3.zip",          "reduce4.zip",          "implode_4k_nolit.zip",
                                        "implode_8k_nolit.zip", "implode_4k_lit.zip",   "implode_8k_lit.zip"};
// The four source files that every fixture archive holds; each extraction is judged by comparing
// these against the copies under src/.
const char* const kOriginals[] = {"words.txt", "mixed.bin", "one.txt", "short.txt"};
// Used both to encrypt the rewrapped entries and as the answer GivePassword gives, so the two must
// stay the same string.
constexpr const char* kPassword = "Reduce&Co";

// Answers every key request with the one fixed password and returns 1, ignoring the entry number
// and the name it is passed.
int32_t VARDEX_CALL GivePassword(uint32_t, char* password, const char*) {
    std::strcpy(password, kPassword);
    return 1;
}

// Runs one full extraction on a fresh engine and returns the archive status. An archive that fails
// to open returns that status at once, before any output path or option is set.
uint16_t ExtractAll(const std::string& archive, const std::string& outDir, bool usePaths,
                    SetProgressProc progress = nullptr) {
    ResetEngine();
    InitZipFile(EnginePath(archive).c_str());
    if (GetArchiveStatus() != 0) return GetArchiveStatus();
    SetOutputPath(EnginePath(outDir).c_str());
    // The option is switched explicitly both ways, so a call never depends on what an earlier call
    // left.
    if (usePaths)
        arOptionsOn(arUsePaths);
    else
        arOptionsOff(arUsePaths);
    SetSetCryptKeyProc(0, GivePassword);
    if (progress) SetSetProgressProc(0, progress);
    FileMaskList all;
    InitFileMaskList(&all);
    // The tests rely on the freshly initialized, empty list selecting every entry: each run
    // expects all four originals.
    ExtractFileMaskListZip(&all);
    // The status is read before the list and the archive are released, so it is the extraction's
    // own result.
    uint16_t status = GetArchiveStatus();
    DoneFileMaskList(&all);
    DoneZipFile();
    return status;
}

// The originals are compared at the root of the output even with paths on, so the fixtures'
// entries carry no directories.
TEST(LegacyArchives, ExtractByteForByteWithAndWithoutPaths) {
    const std::string dir = FixturesDir() + "/legacy/";
    ASSERT_TRUE(FileExists(dir)) << "legacy fixtures missing: " << dir;
    for (const char* name : kFixtureArchives) {
        for (bool usePaths : {false, true}) {
            TempDir out;
            ASSERT_EQ(ExtractAll(dir + name, out.path(), usePaths), 0) << name;
            for (const char* original : kOriginals)
                EXPECT_EQ(ReadFile(out / original), ReadFile(dir + "src/" + original)) << name << ": " << original;
        }
    }
}

// Writes an archive by hand so that entries of any method can be renamed
// and encrypted.
struct Rewrapped {
    std::string name;
    // Copied unchanged from the fixture, apart from bit 0, which marks an entry as encrypted.
    uint16_t flags, method;
    uint32_t crc, usize;
    Bytes data;
};

// The compressed size is taken from the data's length, so an encrypted entry's size includes its
// 12-byte header.
Bytes WriteArchive(const std::vector<Rewrapped>& entries) {
    std::vector<vxtest::RawEntry> raw;
    for (const Rewrapped& e : entries) {
        vxtest::RawEntry r;
        r.name = e.name;
        r.data = e.data;
        r.flags = e.flags;
        r.method = e.method;
        r.crc = e.crc;
        r.compressedSize = static_cast<uint32_t>(e.data.size());
        r.uncompressedSize = e.usize;
        raw.push_back(r);
    }
    return vxtest::WriteRawZip(raw);
}

TEST(LegacyArchives, EncryptedEntriesOfEveryMethodAndNamesWithDirectories) {
    // Every compressed entry of every fixture, under a directory named after
    // its archive; the entries of mixed.bin and short.txt are encrypted.
    const std::string dir = FixturesDir() + "/legacy/";
    ASSERT_TRUE(FileExists(dir)) << "legacy fixtures missing: " << dir;
    std::vector<Rewrapped> entries;
    for (const char* name : kFixtureArchives) {
        Bytes zip = ReadFile(dir + name);
        // The archive name without ".zip", e.g. "reduce1.zip" becomes "reduce1".
        std::string folder = std::string(name).substr(0, std::strlen(name) - 4);
        for (const ArchiveEntry& e : ReadDirectory(dir + name)) {
            // The raw compressed bytes are copied as they are, with the fixture's method, flags
            // and CRC, so only the name and encryption differ.
            Rewrapped r{folder + "/" + e.name, e.flags, e.method, e.crc, e.usize,
                        Bytes(zip.begin() + e.dataOffset, zip.begin() + e.dataOffset + e.csize)};
            // mixed.bin and short.txt are encrypted; words.txt and one.txt stay plain, so both
            // kinds sit side by side in one archive.
            if (e.name != "words.txt" && e.name != "one.txt") {
                vardex::CipherState cipher;
                uint8_t header[12];
                // The header is made first and advances the cipher state; the data is then
                // encrypted from that state, in the same order decryption reads them.
                vardex::MakeHeader(cipher, kPassword, e.crc, 12345, header);
                vardex::EncryptBuffer(cipher, r.data.data(), r.data.size());
                r.data.insert(r.data.begin(), header, header + 12);
                r.flags |= 1;
            }
            entries.push_back(r);
        }
    }
    TempDir work;
    WriteFile(work / "all.zip", WriteArchive(entries));

    TempDir withPaths;
    // With paths, each entry lands under its folder, e.g. "shrink/words.txt".
    ASSERT_EQ(ExtractAll(work / "all.zip", withPaths.path(), true), 0);
    for (const Rewrapped& r : entries) {
        // Strips everything up to the first '/', e.g. "shrink/words.txt" gives "words.txt".
        std::string base = r.name.substr(r.name.find('/') + 1);
        EXPECT_EQ(ReadFile(withPaths / r.name), ReadFile(dir + "src/" + base)) << r.name;
    }
    // Flat, the nine copies of each name share one path; the check holds whichever copy remains,
    // since all decode to the same bytes.
    TempDir flat;
    ASSERT_EQ(ExtractAll(work / "all.zip", flat.path(), false), 0);
    for (const char* original : kOriginals)
        EXPECT_EQ(ReadFile(flat / original), ReadFile(dir + "src/" + original)) << original;
}

TEST(LegacyArchives, DamagedDataEndsAsCrcMismatchAndTheNextEntryIsNotTouched) {
    // Each method's data cut short: the decoder stops, the driver reports the
    // CRC mismatch and keeps the file; extraction ends there.
    const std::string dir = FixturesDir() + "/legacy/";
    ASSERT_TRUE(FileExists(dir)) << "legacy fixtures missing: " << dir;
    for (const char* name : {"shrink.zip", "reduce2.zip", "implode_8k_lit.zip"}) {
        Bytes zip = ReadFile(dir + name);
        std::vector<ArchiveEntry> found = ReadDirectory(dir + name);
        ASSERT_FALSE(found.empty()) << name;
        ArchiveEntry e = found[0];
        // Only the first half of the first entry's compressed data is kept.
        Bytes data(zip.begin() + e.dataOffset, zip.begin() + e.dataOffset + e.csize / 2);
        // after.txt is an empty stored entry with CRC 0; if it is missing from the output,
        // extraction stopped at the cut entry.
        std::vector<Rewrapped> entries = {{"cut.bin", e.flags, e.method, e.crc, e.usize, data},
                                          {"after.txt", 0, 0, 0x00000000u, 0, {}}};
        TempDir work;
        WriteFile(work / "cut.zip", WriteArchive(entries));
        EXPECT_EQ(ExtractAll(work / "cut.zip", work.path(), false), VX_CRC_MISMATCH) << name;
        EXPECT_TRUE(FileExists(work / "cut.bin")) << name;
        EXPECT_FALSE(FileExists(work / "after.txt")) << name;
    }
}


// A check of the whole archive started from progress reports decodes the
// same methods while the reporting entry waits: it must leave that entry's
// window, tables and code state exactly as they were.
std::vector<uint16_t> g_nestedStatuses;
// `inside` keeps a report made during the nested check from starting another one. At most three
// checks run per extraction, and the test expects exactly three zero statuses, so every case must
// report progress at least three times.
int32_t VARDEX_CALL CheckFromProgress(uint32_t, int32_t) {
    static bool inside = false;
    if (!inside && g_nestedStatuses.size() < 3) {
        inside = true;
        // A null list checks the whole archive while the outer extraction is paused in its
        // callback.
        VxTestFileMaskListZip(nullptr);
        inside = false;
        g_nestedStatuses.push_back(GetArchiveStatus());
    }
    return 1;
}

TEST(NestedCheckDuringExtraction, LeavesTheRunningEntryWholeForEveryMethod) {
    const std::string dir = FixturesDir() + "/legacy/";
    ASSERT_TRUE(FileExists(dir)) << "legacy fixtures missing: " << dir;
    // Deflated text whose matches reach back across a lap of the 32 KiB
    // window: 24 KiB of text over and over, at zlib's level 9.
    const Bytes block = TextBytes(24 * 1024, 31);
    Bytes text;
    for (int i = 0; i < 12; ++i) text.insert(text.end(), block.begin(), block.end());
    text.insert(text.end(), block.begin(), block.begin() + 5000);
    vxtest::RawEntry deflated;
    deflated.name = "lapped.txt";
    deflated.method = 8;
    deflated.data = vxtest::ZlibRawDeflate(text, 9);
    // Standard CRC-32: start from all ones and invert the result.
    deflated.crc = vardex::CrcUpdate(0xFFFFFFFFu, text.data(), text.size()) ^ 0xFFFFFFFFu;
    deflated.compressedSize = static_cast<uint32_t>(deflated.data.size());
    deflated.uncompressedSize = static_cast<uint32_t>(text.size());
    TempDir work;
    WriteFile(work / "deflated.zip", vxtest::WriteRawZip({deflated}));
    WriteFile(work / "lapped.txt.orig", text);

    struct Case {
        std::string archive, entry, original;
    };
    const Case cases[] = {
        {work / "deflated.zip", "lapped.txt", work / "lapped.txt.orig"},
        {dir + "shrink.zip", "words.txt", dir + "src/words.txt"},
        {dir + "reduce3.zip", "mixed.bin", dir + "src/mixed.bin"},
        {dir + "implode_8k_lit.zip", "mixed.bin", dir + "src/mixed.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        TempDir out;
        g_nestedStatuses.clear();
        EXPECT_EQ(ExtractAll(c.archive, out.path(), false, CheckFromProgress), 0);
        // Exactly three nested checks, each of them successful.
        EXPECT_EQ(g_nestedStatuses, (std::vector<uint16_t>{0, 0, 0}));
        // Compared with == inside EXPECT_TRUE, so a failure prints the short message rather than
        // both whole files.
        EXPECT_TRUE(ReadFile(out / c.entry) == ReadFile(c.original)) << c.entry << " differs from its original";
    }
}

TEST(LegacyArchives, CommandLineExtractsEveryFixture) {
    VXTEST_NEEDS_POSIX("a POSIX shell and setsid");
    const std::string dir = FixturesDir() + "/legacy/";
    ASSERT_TRUE(FileExists(dir)) << "legacy fixtures missing: " << dir;
    // setsid starts the program without a controlling terminal, and its input is /dev/null, so no
    // prompt can wait on a user.
    const std::string vardex = "setsid '" + BinaryDir() + "/vardex' extract ";
    for (const char* name : kFixtureArchives) {
        // Each fixture is extracted flat and with --paths; both runs expect the originals at the
        // output's root.
        for (const char* paths : {"", " --paths"}) {
            TempDir out;
            std::string log;
            ASSERT_EQ(vxtest::Run(vardex + "'" + dir + name + "' -d '" + out.path() + "'" + paths + " </dev/null", &log), 0)
                << name << paths << ": " << log;
            for (const char* original : kOriginals)
                EXPECT_EQ(ReadFile(out / original), ReadFile(dir + "src/" + original)) << name << ": " << original;
        }
    }
}

}  // namespace
