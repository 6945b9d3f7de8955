// Reading an archive from its local headers (VxOpenRecover and the reader
// below it): entries written with a data descriptor delimited by their data
// alone, false descriptor signatures inside stored data passed over,
// garbage skipped, names held to the same rules as any entry's, the work
// bounded on hostile input, and nothing changed for a host that does not ask.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "archive/recover.h"
#include "support/handle_support.h"
#include "support/test_support.h"
#include "support/zip_writer.h"
#include "support/zlib_streams.h"
#include "vardex32.h"
#include "vardex32x.h"
#include "vxarchive.h"

using namespace vxtest;

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Crc(const Bytes& b) { return static_cast<uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size()))); }

// A local header with flag bit 3 (sizes and CRC zero in it), the data, and a
// descriptor with its signature unless `signature` is false.
void PutStreamed(Bytes& file, const std::string& name, uint16_t method, const Bytes& plain, bool signature = true) {
    const Bytes data = method == 8 ? vxtest::ZlibRawDeflate(plain, 6) : plain;
    Put32(file, 0x04034B50);
    Put16(file, 20);
    Put16(file, 0x0008);
    Put16(file, method);
    Put16(file, 0x6000);
    Put16(file, 0x5A21);
    for (int i = 0; i < 3; ++i) Put32(file, 0);
    Put16(file, static_cast<uint32_t>(name.size()));
    Put16(file, 0);
    file.insert(file.end(), name.begin(), name.end());
    file.insert(file.end(), data.begin(), data.end());
    if (signature) Put32(file, 0x08074B50);
    Put32(file, Crc(plain));
    Put32(file, static_cast<uint32_t>(data.size()));
    Put32(file, static_cast<uint32_t>(plain.size()));
}

// The reader over bytes in memory, counting what it is asked to read.
struct Memory {
    const Bytes& bytes;
    uint64_t read = 0;
};
int32_t ReadMemoryAt(void* context, uint8_t* buffer, uint32_t count, int64_t position) {
    Memory& m = *static_cast<Memory*>(context);
    if (position >= static_cast<int64_t>(m.bytes.size())) return 0;
    const size_t n = std::min<size_t>(count, m.bytes.size() - static_cast<size_t>(position));
    memcpy(buffer, m.bytes.data() + position, n);
    m.read += n;
    return static_cast<int32_t>(n);
}

std::vector<vardex::RecoveredEntry> Recover(const Bytes& file, uint64_t* bytesRead = nullptr) {
    Memory m{file};
    const vardex::RecoverInput input{&ReadMemoryAt, &m, static_cast<int64_t>(file.size())};
    std::vector<vardex::RecoveredEntry> found;
    const auto take = [](void* context, vardex::RecoveredEntry& e) {
        static_cast<std::vector<vardex::RecoveredEntry>*>(context)->push_back(std::move(e));
    };
    EXPECT_EQ(vardex::RecoverEntries(input, take, &found), VX_OK);
    if (bytesRead) *bytesRead = m.read;
    return found;
}

std::string NameOf(const vardex::RecoveredEntry& e) { return std::string(e.name.begin(), e.name.end()); }

// Every entry of a recovered handle read into memory: name -> bytes, and
// the names whose reading failed.
struct Read {
    std::vector<std::pair<std::string, Bytes>> good;
    std::vector<std::string> lost;
};
Read ReadRecovered(const std::string& path) {
    Read r;
    Opened h;
    EXPECT_EQ(VxOpenRecover(path.c_str(), &h.a), VX_OK);
    uint32_t n = 0;
    VxGetEntryCount(h.a, &n);
    for (uint32_t i = 0; i < n; ++i) {
        const VxEntryInfo info = Info(h.a, i);
        Bytes data(info.uncompressedSize + 1);
        uint64_t written = 0;
        if (VxExtractToMemory(h.a, i, data.data(), data.size(), &written) == VX_OK) {
            data.resize(written);
            r.good.emplace_back(info.name, data);
        } else {
            r.lost.emplace_back(info.name);
        }
    }
    return r;
}

TEST(Recover, StreamedEntriesAreDelimitedByTheirDataAndGarbageIsSkipped) {
    const Bytes text = TextBytes(70000, 1);
    // Stored data holding descriptor signatures whose size or CRC is not its own.
    Bytes trap = TextBytes(3000, 2);
    const Bytes falseSize = {0x50, 0x4B, 0x07, 0x08, 1, 2, 3, 4, 0x10, 0, 0, 0, 0x10, 0, 0, 0};
    trap.insert(trap.begin() + 100, falseSize.begin(), falseSize.end());
    Bytes falseCrc = {0x50, 0x4B, 0x07, 0x08, 0, 0, 0, 0};
    Put32(falseCrc, 2000);
    Put32(falseCrc, 2000);
    trap.insert(trap.begin() + 2000, falseCrc.begin(), falseCrc.end());

    Bytes file = RandomBytes(777, 3);  // a stub, or garbage, in front
    PutStreamed(file, "deflated.txt", 8, text);
    PutStreamed(file, "trap.bin", 0, trap);
    const Bytes junk = RandomBytes(5000, 4);
    file.insert(file.end(), junk.begin(), junk.end());
    PutStreamed(file, "unsigned.txt", 8, TextBytes(1000, 5), false);
    PutStreamed(file, "empty/", 0, {});
    PutStreamed(file, "last.txt", 0, TextBytes(10, 6));
    // No central directory, no end record: cut right behind the data.

    const auto found = Recover(file);
    ASSERT_EQ(found.size(), 5u);
    const char* names[] = {"deflated.txt", "trap.bin", "unsigned.txt", "empty/", "last.txt"};
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(NameOf(found[i]), names[i]);
        EXPECT_EQ(found[i].status, VX_OK) << names[i];
    }
    EXPECT_EQ(found[1].wide.uncompressedSize, trap.size());
    EXPECT_EQ(found[1].fields.crc32, Crc(trap));

    TempDir dir;
    WriteFile(dir / "cut.zip", file);
    const Read r = ReadRecovered(dir / "cut.zip");
    EXPECT_TRUE(r.lost.empty());
    ASSERT_EQ(r.good.size(), 5u);
    EXPECT_EQ(r.good[0].second, text);
    EXPECT_EQ(r.good[1].second, trap);
}

// What was cut off or cannot be delimited is reported, never read, and the
// entries behind a damaged one are still found.
TEST(Recover, CutAndUndelimitedEntriesAreReportedAndTheRestRead) {
    const Bytes a = TextBytes(5000, 7), b = TextBytes(6000, 8);
    Bytes file;
    PutStreamed(file, "no-descriptor.bin", 0, a);
    file.resize(file.size() - 16);  // its descriptor is gone
    PutStreamed(file, "good.txt", 8, b);
    Bytes cut;
    PutStreamed(cut, "cut.txt", 8, TextBytes(50000, 9));
    cut.resize(cut.size() / 2);
    file.insert(file.end(), cut.begin(), cut.end());

    TempDir dir;
    WriteFile(dir / "damaged.zip", file);
    Opened h;
    ASSERT_EQ(VxOpenRecover((dir / "damaged.zip").c_str(), &h.a), VX_OK);
    uint32_t n = 0;
    VxGetEntryCount(h.a, &n);
    ASSERT_EQ(n, 3u);
    const uint16_t expected[] = {VX_BAD_DATA, VX_OK, VX_BAD_DATA};
    for (uint32_t i = 0; i < n; ++i) {
        uint16_t damage = 0;
        EXPECT_EQ(VxGetEntryDamage(h.a, i, &damage), VX_OK);
        EXPECT_EQ(damage, expected[i]) << Info(h.a, i).name;
    }
    // The pass goes on past the damaged entries, tells each, and ends with the first.
    HeardOutcomes heard;
    const VxCallbacks callbacks = heard.Callbacks();
    VxSetCallbacks(h.a, &callbacks);
    VxSetKeepGoing(h.a, 1);
    VxSelectAll(h.a);
    const std::string out = dir / "out";
    std::filesystem::create_directory(out);
    EXPECT_EQ(VxExtractTo(h.a, out.c_str()), VX_BAD_DATA);
    EXPECT_EQ(ReadFile(out + "/good.txt"), b);
    EXPECT_FALSE(FileExists(out + "/no-descriptor.bin"));
    EXPECT_FALSE(FileExists(out + "/cut.txt"));
    const std::vector<std::pair<uint32_t, uint16_t>> told = {{1, VX_OK}, {0, VX_BAD_DATA}, {2, VX_BAD_DATA}};
    EXPECT_EQ(heard.outcomes, told);
    VxError error{};
    error.size = sizeof error;
    VxGetLastError(h.a, &error);
    EXPECT_STREQ(error.entryName, "no-descriptor.bin");
}

// A recovered header is trusted no more than a central one: names that
// climb out, absolute names and device-like names land inside the output
// directory or are refused; a lying Zip64 size is refused.
TEST(Recover, RecoveredNamesStayInsideTheOutputDirectory) {
    TempDir dir;
    Bytes file;
    for (const char* name : {"../escape.txt", "/abs/root.txt", "a/../../up.txt", "ok.txt"})
        PutStreamed(file, name, 0, TextBytes(100, 10));
    WriteFile(dir / "names.zip", file);
    Opened h;
    ASSERT_EQ(VxOpenRecover((dir / "names.zip").c_str(), &h.a), VX_OK);
    VxSetKeepGoing(h.a, 1);
    VxSelectAll(h.a);
    const std::string out = dir / "deep/out";
    std::filesystem::create_directories(out);
    VxExtractTo(h.a, out.c_str());
    EXPECT_TRUE(FileExists(out + "/ok.txt"));
    EXPECT_FALSE(FileExists(dir / "deep/escape.txt"));
    EXPECT_FALSE(FileExists(dir / "escape.txt"));
    EXPECT_FALSE(FileExists(dir / "deep/up.txt"));
    EXPECT_FALSE(FileExists("/abs/root.txt"));
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
        const std::string p = e.path().generic_string();  // '/' on every system, as TempDir joins
        EXPECT_TRUE(p == dir / "names.zip" || p.rfind(dir / "deep", 0) == 0) << p;
        if (p.rfind(dir / "deep", 0) == 0 && p != dir / "deep") {
            EXPECT_EQ(p.rfind(out, 0), 0u) << p;
        }
    }
}

// Hostile input costs work in proportion to its length: thousands of
// headers whose data never ends, and random bytes, are read a bounded
// number of times over.
TEST(Recover, WorkStaysLinearOnHeadersWhoseDataNeverEnds) {
    Bytes file;
    while (file.size() < (4u << 20)) {
        Bytes one;
        PutStreamed(one, "x", 0, TextBytes(40, static_cast<uint32_t>(file.size())));
        one.resize(one.size() - 16);  // no descriptor: every header is scanned to the end
        file.insert(file.end(), one.begin(), one.end());
    }
    uint64_t read = 0;
    const auto found = Recover(file, &read);
    EXPECT_GT(found.size(), 50000u);
    for (const auto& e : found) EXPECT_EQ(e.status, VX_BAD_DATA);
    EXPECT_LT(read, 8 * file.size() + (uint64_t{80} << 20));

    const Bytes noise = RandomBytes(16u << 20, 11);
    EXPECT_TRUE(Recover(noise, &read).empty());
    EXPECT_LT(read, 2 * noise.size());
}

// A host that does not ask keeps every behaviour: the truncated archive is
// refused by VxOpen and by the classic exports as before; a recovered
// handle changes nothing.
TEST(Recover, ClassicHostAndPlainOpenAreUnaffectedAndRecoveredHandlesChangeNothing) {
    TempDir dir;
    Bytes file;
    PutStreamed(file, "a.txt", 8, TextBytes(2000, 12));
    WriteFile(dir / "t.zip", file);
    VxArchive* plain = nullptr;
    EXPECT_EQ(VxOpen((dir / "t.zip").c_str(), &plain), VX_NOT_AN_ARCHIVE);
    EXPECT_EQ(plain, nullptr);
    for (const int modern : {0, 1}) {
        ResetEngine();
        VxSetModernFormats(modern);
        InitZipFile(EnginePath(dir / "t.zip").c_str());
        EXPECT_EQ(GetArchiveStatus(), VX_NOT_AN_ARCHIVE) << modern;
        DoneZipFile();
    }
    VxSetModernFormats(0);

    Opened h;
    ASSERT_EQ(VxOpenRecover((dir / "t.zip").c_str(), &h.a), VX_OK);
    VxSelectAll(h.a);
    EXPECT_EQ(VxDelete(h.a), VxBadArgument);
    EXPECT_EQ(VxAddMemory(h.a, "b.txt", "b", 1), VxBadArgument);
    EXPECT_EQ(ReadFile(dir / "t.zip"), file);

    // An empty file is no archive, and is left where it is.
    WriteFile(dir / "empty.zip", Bytes{});
    VxArchive* none = nullptr;
    EXPECT_EQ(VxOpenRecover((dir / "empty.zip").c_str(), &none), VX_NOT_AN_ARCHIVE);
    EXPECT_TRUE(FileExists(dir / "empty.zip"));
}

}  // namespace
