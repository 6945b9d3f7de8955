// What only Windows has: device names and streams among the output names,
// names the ANSI code page cannot hold, the local time of another season,
// and changing an archive that the library holds open.
#include <gtest/gtest.h>
#include <windows.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/masks.h"
#include "platform/platform.h"
#include "platform/test_seam.h"
#include "support/test_support.h"
#include "support/zip_writer.h"
#include "vardex32.h"
#include "vardex32x.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint16_t kUtf8Flag = 0x0800;

// One entry of a hand-built archive, stored uncompressed. Only name and data are usually given;
// the other fields keep the defaults shown, so aggregate initialisation such as {name, data,
// kUtf8Flag} sets the flags and leaves date and time as they are.
struct Entry {
    std::string name;  // the stored bytes
    std::string data;
    uint16_t flags = 0;
    uint16_t date = 0x5A8F;  // 2025-04-15
    uint16_t time = 0x6000;  // 12:00:00
    bool badCrc = false;     // the stored CRC-32 does not fit the data
};

// A stored archive with exactly the names and fields given.
Bytes BuildZip(const std::vector<Entry>& entries) {
    std::vector<vxtest::RawEntry> raw;
    for (const Entry& e : entries) {
        vxtest::RawEntry r;
        r.name = e.name;
        r.data.assign(e.data.begin(), e.data.end());
        r.flags = e.flags;
        r.time = e.time;
        r.date = e.date;
        // When badCrc is set, the XOR with 1 flips the lowest bit of the real CRC-32, so the
        // stored value differs from the data's checksum by exactly one bit.
        r.crc = static_cast<uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))) ^
                (e.badCrc ? 1u : 0u);
        // Entries are stored, not compressed, so both sizes are the data length.
        r.compressedSize = r.uncompressedSize = static_cast<uint32_t>(e.data.size());
        raw.push_back(r);
    }
    return vxtest::WriteRawZip(raw);
}

// Converts UTF-8 to UTF-16 for the wide Win32 calls. The buffer gets one wchar_t per input byte,
// which is always enough because a UTF-8 sequence never has fewer bytes than its UTF-16 code
// units. A failed conversion returns 0 and leaves an empty string. Forward slashes become
// backslashes.
std::wstring Wide(const std::string& utf8) {
    std::wstring out(utf8.size(), L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(),
                                      static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    for (wchar_t& c : out)
        if (c == L'/') c = L'\\';
    return out;
}

// Whether a plain file stands under the (UTF-8) path, read through the wide
// calls so that no code page is in the way.
bool IsPlainFile(const std::string& utf8Path) {
    const DWORD attributes = GetFileAttributesW(Wide(utf8Path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Returns at most the first 256 bytes of the file. A file that cannot be opened gives "<missing>",
// which differs from every content the tests expect. A failed read leaves got at 0 and gives an
// empty string.
std::string ReadWide(const std::string& utf8Path) {
    const HANDLE h = CreateFileW(Wide(utf8Path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    char buffer[256];
    DWORD got = 0;
    ReadFile(h, buffer, sizeof buffer, &got, nullptr);
    CloseHandle(h);
    return std::string(buffer, got);
}

// Collects, in call order, each output name the engine passes to OnName; SetUp clears it before
// each test.
std::vector<std::string> g_outputs;
int32_t VARDEX_CALL OnName(uint32_t, const char*, const char* to) {
    g_outputs.push_back(to);
    return 1;
}

// SetUp resets the engine and creates the out directory; TearDown closes whatever archive the test
// left open.
class WindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        vxtest::ResetEngine();
        g_outputs.clear();
        CreateDirectoryA((dir_ / "out").c_str(), nullptr);
    }
    void TearDown() override { DoneZipFile(); }

    std::string Archive() const { return dir_ / "t.zip"; }
    void Open(const std::vector<Entry>& entries) {
        vxtest::WriteFile(Archive(), BuildZip(entries));
        InitZipFile(vxtest::EnginePath(Archive()).c_str());
        ASSERT_EQ(GetArchiveStatus(), 0);
        SetOutputPath(vxtest::EnginePath(dir_ / "out\\").c_str());
        arOptionsOn(arUsePaths);
        SetSetFileNameProc(0, &OnName);
    }
    // A null mask list extracts every entry.
    uint16_t ExtractAll() {
        ExtractFileMaskListZip(nullptr);
        return GetArchiveStatus();
    }
    // Builds a one-mask list, deletes the matches, frees the list and returns the status the
    // delete left.
    uint16_t Delete(const char* mask) {
        FileMaskList masks;
        InitFileMaskList(&masks);
        AppendFileMask(mask, &masks);
        DeleteFileMaskListZip(&masks);
        DoneFileMaskList(&masks);
        return GetArchiveStatus();
    }

    vxtest::TempDir dir_;
};

TEST_F(WindowsTest, DeviceNamesAndStreamsAreMadeAsPlainFilesWithAnUnderscore) {
    struct Case {
        const char* stored;
        const char* made;  // below the output directory
    };
    // Reserved device names get a leading underscore, both as a whole name and as a directory part
    // ("prn/x.txt" becomes "_prn/x.txt"). A colon becomes an underscore, so "ab:c.txt" becomes
    // "_ab_c.txt". Names that only look similar, such as com0, console and nulx, are made
    // unchanged.
    const Case cases[] = {
        {"nul", "_nul"},           {"aux.log", "_aux.log"}, {"CON.txt", "_CON.txt"},
        {"d/com1", "d/_com1"},     {"LPT9.a.b", "_LPT9.a.b"}, {"prn/x.txt", "_prn/x.txt"},
        {"ab:c.txt", "_ab_c.txt"},   {"com0.txt", "com0.txt"},  {"console.txt", "console.txt"},
        {"nulx", "nulx"},
    };
    std::vector<Entry> entries;
    // Each file's content names its own entry, so a file written under the wrong name shows up in
    // the content check.
    for (const Case& c : cases) entries.push_back({c.stored, std::string("data of ") + c.stored});
    Open(entries);
    ASSERT_EQ(ExtractAll(), 0);
    // The callback must have reported exactly one name per entry.
    ASSERT_EQ(g_outputs.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string made = dir_ / "out/" + cases[i].made;
        EXPECT_TRUE(IsPlainFile(made)) << cases[i].stored;
        EXPECT_EQ(ReadWide(made), std::string("data of ") + cases[i].stored);
        // The host is shown the file really made.
        std::string shown = g_outputs[i];
        for (char& c : shown)
            if (c == '\\') c = '/';
        // The reported name is a full path; after its backslashes become slashes, its tail must
        // equal the expected relative name.
        EXPECT_EQ(shown.substr(shown.size() - strlen(cases[i].made)), cases[i].made);
    }
    // Nothing went into a stream of a file "ab".
    EXPECT_FALSE(IsPlainFile(dir_ / "out/ab"));
}

TEST_F(WindowsTest, NamesTheAnsiCodePageLacksAreMadeUnderTheirTrueName) {
    if (GetACP() == CP_UTF8) GTEST_SKIP() << "the ANSI code page is UTF-8: every name fits";
    const std::string cyrillic = "\xD0\x96\xD1\x83\xD0\xBA.txt";  // Жук.txt
    Open({{cyrillic, "beetle", kUtf8Flag}, {"d/" + cyrillic, "nested", kUtf8Flag}});
    ASSERT_EQ(ExtractAll(), 0);
    EXPECT_EQ(ReadWide(dir_ / "out/" + cyrillic), "beetle");
    EXPECT_EQ(ReadWide(dir_ / "out/d/" + cyrillic), "nested");
    // The host sees the closest form its code page has.
    ASSERT_EQ(g_outputs.size(), 2u);
    EXPECT_NE(g_outputs[0].find("???.txt"), std::string::npos) << g_outputs[0];
    // Neither the narrowed form nor an underscore form may exist on disk.
    EXPECT_FALSE(IsPlainFile(dir_ / "out/???.txt"));
    EXPECT_FALSE(IsPlainFile(dir_ / "out/___.txt"));
}

// A delete makes the library rewrite the archive. The ü name fits the ANSI code page and the
// Cyrillic one does not, and both must be kept as the same UTF-8 bytes.
TEST_F(WindowsTest, Utf8NamesStayUtf8WhenTheArchiveIsRewritten) {
    if (GetACP() == CP_UTF8) GTEST_SKIP() << "the ANSI code page is UTF-8";
    const std::string umlaut = "\xC3\xBC-utf8.txt";                  // ü: in the ANSI code page
    const std::string cyrillic = "\xD0\x96\xD1\x83\xD0\xBA.txt";     // not in it
    Open({{umlaut, "u", kUtf8Flag}, {cyrillic, "k", kUtf8Flag}, {"gone.txt", "g"}});
    ASSERT_EQ(Delete("gone.txt"), 0);
    // Closes the archive so the file read below is the rewritten one.
    DoneZipFile();
    const Bytes after = vxtest::ReadFile(Archive());
    const std::string text(after.begin(), after.end());
    // Each name is in both its local and central header, as UTF-8.
    for (const std::string& name : {umlaut, cyrillic}) {
        // Each name must occur at least twice, once per header.
        const size_t first = text.find(name);
        ASSERT_NE(first, std::string::npos) << name;
        EXPECT_NE(text.find(name, first + 1), std::string::npos) << name;
    }
    EXPECT_EQ(text.find("gone.txt"), std::string::npos);
    // No '?' anywhere means no name was narrowed through the code page during the rewrite.
    EXPECT_EQ(text.find('?'), std::string::npos);
}

TEST_F(WindowsTest, CaseFoldingIsThatOfTheSingleByteCodePage) {
    char upper[256];
    // The buffer of 256 bytes holds the ten-byte result. Bytes 0xE4 and 0xF6 must fold to 0xC4 and
    // 0xD6, 0xFC must stay as it is, and the ASCII letters fold as usual.
    vardex::UpperCase("abc\xE4\xF6\xFC.txt", upper);
    EXPECT_STREQ(upper, "ABC\xC4\xD6\xFC.TXT");
}

// Berlin is UTC+1 in winter and UTC+2 in summer.
bool ZoneIsCentralEuropean() {
    TIME_ZONE_INFORMATION zone;
    const DWORD kind = GetTimeZoneInformation(&zone);
    // The Win32 Bias is UTC minus local time in minutes, so -60 is UTC+1. A DaylightBias of
    // another -60 makes summer UTC+2.
    return kind != TIME_ZONE_ID_INVALID && zone.Bias == -60 && zone.DaylightBias == -60;
}

// Returns the last-write time in UTC. If the file cannot be opened, the zero FILETIME converts to
// hour 0, which fails the hour checks below.
SYSTEMTIME WrittenUtc(const std::string& path) {
    SYSTEMTIME st{};
    const HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    FILETIME written{};
    if (h != INVALID_HANDLE_VALUE) {
        GetFileTime(h, nullptr, nullptr, &written);
        CloseHandle(h);
    }
    FileTimeToSystemTime(&written, &st);
    return st;
}

// DOS date: year minus 1980 in bits 9 to 15, month in bits 5 to 8, day in bits 0 to 4. For June:
// 44<<9 is 22528, plus 6<<5 (192), plus 15, gives 22735.
constexpr uint16_t kJune15 = ((2024 - 1980) << 9) | (6 << 5) | 15;
constexpr uint16_t kDecember15 = ((2024 - 1980) << 9) | (12 << 5) | 15;
// The hour sits in bits 11 to 15; minutes and two-second units are zero.
constexpr uint16_t kNoon = 12 << 11;

TEST_F(WindowsTest, EachDateIsConvertedWithTheOffsetInForceOnIt) {
    if (!ZoneIsCentralEuropean()) GTEST_SKIP() << "needs TZ=Europe/Berlin (scripts/test-windows.sh sets it)";
    Open({{"june.txt", "j", 0, kJune15, kNoon}, {"december.txt", "d", 0, kDecember15, kNoon}});
    ASSERT_EQ(ExtractAll(), 0);
    // Noon local on a summer date is UTC+2, so 10 UTC. In December it is UTC+1, so 11 UTC. One
    // fixed offset could not give both hours.
    EXPECT_EQ(WrittenUtc(dir_ / "out/june.txt").wHour, 10);
    EXPECT_EQ(WrittenUtc(dir_ / "out/december.txt").wHour, 11);
    // Closes the extracted archive before the engine reset and the new archive below.
    DoneZipFile();

    // Added back, both files get noon again: the file's own instant read
    // through the descriptor, in the local time of its date.
    vxtest::ResetEngine();
    const std::string fresh = dir_ / "fresh.zip";
    CreateZipFile(vxtest::EnginePath(fresh).c_str());
    ASSERT_EQ(GetArchiveStatus(), 0);
    SetInputPath(vxtest::EnginePath(dir_ / "out\\").c_str());
    FileMaskList masks;
    InitFileMaskList(&masks);
    AppendFileMask("june.txt", &masks);
    AppendFileMask("december.txt", &masks);
    CompressFileMaskListZip(&masks);
    DoneFileMaskList(&masks);
    ASSERT_EQ(GetArchiveStatus(), 0);
    ZipFileList list;
    InitZipFileList(&list);
    BuildZipFileList(&list, nullptr);
    int seen = 0;
    for (ZipFileEntry* e = list.first; e; e = e->next) {
        EXPECT_EQ(e->time, kNoon) << e->name;
        // Each name must carry back its own date, with no day shift from the conversion.
        EXPECT_EQ(e->date, strcmp(e->name, "june.txt") == 0 ? kJune15 : kDecember15) << e->name;
        ++seen;
    }
    DoneZipFileList(&list);
    EXPECT_EQ(seen, 2);
}

TEST_F(WindowsTest, TheHeldArchiveIsReplacedByEveryChange) {
    Open({{"keep.txt", "keep"}, {"drop.txt", "drop"}});
    vxtest::WriteFile(dir_ / "new.txt", std::string("new"));
    // The input path is the test directory itself, where new.txt was written.
    SetInputPath(vxtest::EnginePath(dir_.path() + "/").c_str());
    // All changes run on the archive that Open left held by the library; none closes it first.
    for (int round = 0; round < 2; ++round) {  // the second round replaces the entry
        FileMaskList masks;
        InitFileMaskList(&masks);
        AppendFileMask("new.txt", &masks);
        CompressFileMaskListZip(&masks);
        DoneFileMaskList(&masks);
        ASSERT_EQ(GetArchiveStatus(), 0) << "round " << round;
    }
    ASSERT_EQ(Delete("drop.txt"), 0);
    ASSERT_EQ(ExtractAll(), 0);
    EXPECT_EQ(ReadWide(dir_ / "out/keep.txt"), "keep");
    EXPECT_EQ(ReadWide(dir_ / "out/new.txt"), "new");
    EXPECT_FALSE(IsPlainFile(dir_ / "out/drop.txt"));
    // After all the changes, no file named t.!!! is left beside the archive.
    EXPECT_FALSE(IsPlainFile(dir_ / "t.!!!"));
}

TEST_F(WindowsTest, AnArchiveThatCannotBeReplacedIsLeftAsItWas) {
    Open({{"keep.txt", "keep"}, {"drop.txt", "drop"}});
    const Bytes before = vxtest::ReadFile(Archive());
    // Another program holds the archive open without letting it be deleted
    // or renamed over: the new archive cannot take the name.
    const HANDLE other = CreateFileW(Wide(Archive()).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    const uint16_t status = Delete("drop.txt");
    // Released before the checks, so the fixture's teardown and later tests can use the file.
    CloseHandle(other);
    EXPECT_NE(status, 0);
    EXPECT_EQ(vxtest::ReadFile(Archive()), before);
    EXPECT_FALSE(IsPlainFile(dir_ / "t.!!!"));
}

TEST_F(WindowsTest, AFailedWriteOrFlushLeavesTheHeldArchiveAsItWas) {
    namespace pf = vardex::platform;
    // Runs twice, once with a write budget and once with a failing flush, each time on a fresh
    // engine and archive.
    for (const bool failSync : {false, true}) {
        SCOPED_TRACE(failSync ? "flush fails" : "disk full");
        // Runs the fixture's teardown and setup by hand to start the round clean; the fixture
        // still calls TearDown once at the end.
        TearDown();
        SetUp();
        // The 5000-byte entry makes the rewrite larger than the 100-byte write budget, so the
        // budget runs out partway.
        Open({{"keep.txt", std::string(5000, 'k')}, {"drop.txt", "drop"}});
        const Bytes before = vxtest::ReadFile(Archive());
        if (failSync)
            pf::Faults().syncFails = true;
        else
            pf::Faults().writeBudget = 100;
        const uint16_t status = Delete("drop.txt");
        // Both faults are set back right after the delete, so DoneZipFile, the reads and the next
        // round run without them.
        pf::Faults().syncFails = false;
        pf::Faults().writeBudget = -1;
        EXPECT_NE(status, 0);
        DoneZipFile();
        EXPECT_EQ(vxtest::ReadFile(Archive()), before);
        EXPECT_FALSE(IsPlainFile(dir_ / "t.!!!"));
    }
}

// Extraction on worker threads under this system's files (named
// temporaries, no files without a name): the same files, times, statuses
// and names reported as on one thread, a damaged entry in the middle
// included, after which nothing decoded ahead is left.
TEST_F(WindowsTest, WorkerThreadsExtractWhatOneThreadExtracts) {
    std::vector<Entry> entries;
    // Thirty entries spread over d0, d1 and d2 by i % 3. Entry i holds i*40+1 lines, so the sizes
    // grow and the larger ones span more data.
    for (int i = 0; i < 30; ++i) {
        Entry e;
        e.name = "d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt";
        for (int k = 0; k <= i * 40; ++k) e.data += "entry " + std::to_string(i) + "\n";
        // The low five bits of 0x5A81 are 1, so the day runs from 1 to 30 for i from 0 to 29 with
        // no carry into the month.
        e.date = static_cast<uint16_t>(0x5A81 + i);  // 2025-04-01 onwards
        // 32 is one step of the minute field (bits 5 to 10), so entry i is stamped at minute i.
        e.time = static_cast<uint16_t>(0x6000 + 32 * i);
        // Entry 17 fails its CRC check partway through the list.
        e.badCrc = i == 17;
        entries.push_back(e);
    }
    Open(entries);
    struct Outcome {
        uint16_t status;
        std::vector<std::string> named;  // below the output directory
    };
    std::vector<Outcome> outcomes;
    for (const uint32_t threads : {1u, 2u, 5u}) {
        // Each thread count extracts into its own directory: out1, out2 and out5.
        const std::string out = dir_ / ("out" + std::to_string(threads));
        SetOutputPath((vxtest::EnginePath(out) + "\\").c_str());
        VxSetExtractThreads(threads);
        g_outputs.clear();
        Outcome o{ExtractAll(), {}};
        // Strips the output directory from each reported name, so the lists from the three runs
        // can be compared.
        for (const std::string& to : g_outputs) o.named.push_back(to.substr(vxtest::EnginePath(out).size()));
        outcomes.push_back(o);
    }
    // Set back to one thread for the tests that follow.
    VxSetExtractThreads(1);
    // The one-thread run gives the reference status; the runs with two and five threads must match
    // it and report the same names in the same order.
    EXPECT_EQ(outcomes[0].status, 9962);
    for (size_t t = 1; t < outcomes.size(); ++t) {
        EXPECT_EQ(outcomes[t].status, outcomes[0].status) << t;
        EXPECT_EQ(outcomes[t].named, outcomes[0].named) << t;
    }
    for (const Entry& e : entries) {
        std::vector<std::string> seen;
        for (const uint32_t threads : {1u, 2u, 5u}) {
            const std::string path = dir_ / ("out" + std::to_string(threads) + "/" + e.name);
            WIN32_FILE_ATTRIBUTE_DATA data{};
            if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) {
                seen.push_back("<none>");
                continue;
            }
            const std::vector<uint8_t> bytes = vxtest::ReadFile(path);
            seen.push_back(std::to_string(data.ftLastWriteTime.dwHighDateTime) + ":" +
                           std::to_string(data.ftLastWriteTime.dwLowDateTime) + " " +
                           std::to_string(bytes.size()) + " " +
                           std::to_string(crc32(0, bytes.data(), static_cast<uInt>(bytes.size()))));
        }
        EXPECT_EQ(seen[1], seen[0]) << e.name;
        EXPECT_EQ(seen[2], seen[0]) << e.name;
    }
    // Nothing beside the files: no temporary left in any directory.
    for (const uint32_t threads : {1u, 2u, 5u})
        for (int d = 0; d < 3; ++d) {
            WIN32_FIND_DATAW found;
            const std::wstring pattern =
                Wide(dir_ / ("out" + std::to_string(threads) + "/d" + std::to_string(d) + "/*"));
            const HANDLE h = FindFirstFileW(pattern.c_str(), &found);
            if (h == INVALID_HANDLE_VALUE) continue;
            do {
                const std::wstring name = found.cFileName;
                // Only ".", ".." and the .txt files may be listed; any other name is a file left
                // over from the extraction.
                EXPECT_TRUE(name == L"." || name == L".." ||
                            (name.size() > 4 && name.compare(name.size() - 4, 4, L".txt") == 0))
                    << threads << " d" << d;
            } while (FindNextFileW(h, &found));
            FindClose(h);
        }
}

}  // namespace
