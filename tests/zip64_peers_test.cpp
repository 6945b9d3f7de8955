// Zip64 and front padding, judged by peers (zip, unzip, bsdtar, 7z and
// Python's zipfile): archives whose sizes, offsets and counts live in 64-bit
// fields are read through the handle API and written only where a value
// does not fit; archives behind a stub whose offsets were never adjusted are
// read by the constant shift; lying Zip64 fields end with a status.  A
// classic host keeps its designed statuses until it calls
// VxSetModernFormats(1).
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/handle_support.h"
#include "support/test_support.h"
#include "vardex32.h"
#include "vardex32x.h"
#include "vxarchive.h"

using namespace vxtest;

namespace {

using Bytes = std::vector<uint8_t>;

using vxtest::Info;
using vxtest::Opened;

void Put64(Bytes& b, uint64_t v) {
    Put32(b, static_cast<uint32_t>(v));
    Put32(b, static_cast<uint32_t>(v >> 32));
}

std::string Shell(const TempDir& dir, const std::string& command) {
    std::string out;
    EXPECT_EQ(Run("cd " + Quote(dir.path()) + " && " + command, &out), 0) << command << "\n" << out;
    return out;
}

// Extracts every entry through a handle; the status.
uint16_t ExtractWithHandle(const std::string& zip, const std::string& out) {
    Opened h;
    const uint16_t opened = VxOpen(zip.c_str(), &h.a);
    if (opened != VX_OK) return opened;
    EXPECT_EQ(VxSelectAll(h.a), VX_OK);
    return VxExtractTo(h.a, out.c_str());
}

class Zip64 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveTool("zip") || !HaveTool("unzip") || !HaveTool("bsdtar") || !HaveTool("7z"))
            GTEST_SKIP() << "zip, unzip, bsdtar and 7z are needed";
        WriteFile(dir_ / "text.txt", TextBytes(300000, 1));
        WriteFile(dir_ / "random.bin", RandomBytes(70000, 2));
        WriteFile(dir_ / "empty.bin", Bytes{});
        WriteFile(dir_ / "stub.bin", RandomBytes(1234, 3));
    }
    void ExpectSameFiles(const std::string& out, const std::vector<std::string>& names) {
        for (const std::string& name : names)
            EXPECT_EQ(ReadFile(out + "/" + name), ReadFile(dir_ / name)) << name;
    }
    TempDir dir_;
};

TEST_F(Zip64, PeersZip64AndPaddedArchivesExtractByteForByte) {
    const std::string py = Python();
    struct Case {
        const char* what;
        std::string make;  // writes a.zip in the directory
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"zip -fz", "zip -q -fz a.zip text.txt random.bin empty.bin", {"text.txt", "random.bin", "empty.bin"}},
        // Streamed: a Zip64 local block, a 64-bit data descriptor, a Zip64
        // end record and locator.
        // Streamed: a Zip64 block in the local header, a data descriptor.
        {"zip to a pipe", "cat text.txt | zip -q - - | cat > a.zip && cp text.txt ./-", {"-"}},
        {"Python force_zip64", py + " -c \"import zipfile\nwith zipfile.ZipFile('a.zip', 'w', zipfile.ZIP_DEFLATED) "
                                    "as z:\n  for n in ('text.txt', 'random.bin'):\n    with z.open(n, 'w', "
                                    "force_zip64=True) as f: f.write(open(n, 'rb').read())\"",
         {"text.txt", "random.bin"}},
        {"bsdtar with Zip64 forced", "bsdtar --format zip --options zip:zip64 -cf a.zip text.txt random.bin",
         {"text.txt", "random.bin"}},
        {"7z behind a stub", "7z a -bd -tzip p.zip text.txt random.bin > /dev/null && cat stub.bin p.zip > a.zip",
         {"text.txt", "random.bin"}},
        {"front padding", "zip -q p.zip text.txt random.bin && cat stub.bin p.zip > a.zip",
         {"text.txt", "random.bin"}},
        {"front padding, Zip64", "zip -q -fz p.zip text.txt random.bin && cat stub.bin p.zip > a.zip",
         {"text.txt", "random.bin"}},
        {"front padding, Python force_zip64",
         py + " -c \"import zipfile\nwith zipfile.ZipFile('p.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
              "  with z.open('text.txt', 'w', force_zip64=True) as f: f.write(open('text.txt', 'rb').read())\" "
              "&& cat stub.bin p.zip > a.zip",
         {"text.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RemoveTree(dir_ / "a.zip");
        RemoveTree(dir_ / "p.zip");
        RemoveTree(dir_ / "out");
        Shell(dir_, c.make);
        std::filesystem::create_directory(dir_ / "out");
        ASSERT_EQ(ExtractWithHandle(dir_ / "a.zip", dir_ / "out"), VX_OK);
        ExpectSameFiles(dir_ / "out", c.names);
        // The sizes a handle lists are the real ones, never the 32-bit escape.
        Opened h;
        ASSERT_EQ(VxOpen((dir_ / "a.zip").c_str(), &h.a), VX_OK);
        uint32_t index = 0;
        ASSERT_EQ(VxFindEntry(h.a, c.names[0].c_str(), &index), VX_OK);
        const VxEntryInfo first = Info(h.a, index);
        EXPECT_EQ(first.uncompressedSize, ReadFile(dir_ / c.names[0]).size());
        EXPECT_LT(first.compressedSize, 0xFFFFFFFFu);
    }
}

TEST_F(Zip64, ClassicHostKeepsItsStatusesUntilItOptsIn) {
    Shell(dir_, "zip -q -fz z.zip text.txt && zip -q p.zip text.txt && cat stub.bin p.zip > padded.zip && " +
                    Python() + " -c \"import zipfile\nwith zipfile.ZipFile('py.zip', 'w') as z:\n"
                               "  with z.open('text.txt', 'w', force_zip64=True) as f: "
                               "f.write(open('text.txt', 'rb').read())\"");
    // What a classic host has always been told: zip -fz escapes the end
    // record's offset too (a directory it cannot find), Python's entry only
    // needs version 4.5, and the padded archive's offsets miss.
    const std::vector<std::pair<const char*, uint16_t>> cases = {
        {"z.zip", VX_BAD_DATA}, {"py.zip", VX_UNSUPPORTED_ENTRY}, {"padded.zip", VX_BAD_DATA}};
    for (const auto& [zip, designed] : cases) {
        SCOPED_TRACE(zip);
        RemoveTree(dir_ / "out");
        std::filesystem::create_directory(dir_ / "out");
        EXPECT_EQ(ExtractClassic(dir_ / zip, dir_ / "out", false), designed);
        EXPECT_FALSE(FileExists(dir_ / "out/text.txt"));
        EXPECT_EQ(ExtractClassic(dir_ / zip, dir_ / "out", true), VX_OK);
        ExpectSameFiles(dir_ / "out", {"text.txt"});
    }
    // A classic host may not name more entries than the end record counts;
    // one that opted in may (the files are not there: it fails on the first).
    FileMaskList masks;
    InitFileMaskList(&masks);
    for (int i = 0; i <= 65535; ++i) AppendFileMask(("missing" + std::to_string(i)).c_str(), &masks);
    for (const bool modern : {false, true}) {
        ResetEngine();
        VxSetModernFormats(modern ? 1 : 0);
        CreateZipFile(EnginePath(dir_ / "new.zip").c_str());
        ASSERT_EQ(GetArchiveStatus(), VX_OK);
        CompressFileMaskListZip(&masks);
        if (modern)
            EXPECT_EQ(GetArchiveStatus(), VX_FILE_ERROR);
        else
            EXPECT_EQ(GetArchiveStatus(), VxTooManyEntries);
        DoneZipFile();
        EXPECT_FALSE(FileExists(dir_ / "new.zip"));
    }
    DoneFileMaskList(&masks);
    ResetEngine();
}

// A change to an archive behind an unadjusted stub keeps the stub and writes
// offsets that count from the start of the file, as zip -A would.
TEST_F(Zip64, ChangingAPaddedArchiveAdjustsItsOffsets) {
    Shell(dir_, "zip -q p.zip text.txt random.bin && cat stub.bin p.zip > a.zip");
    {
        Opened h;
        ASSERT_EQ(VxOpen((dir_ / "a.zip").c_str(), &h.a), VX_OK);
        EXPECT_EQ(Info(h.a, 0).localHeaderOffset, 1234u);
        const std::string added = "added";
        ASSERT_EQ(VxAddMemory(h.a, "added.txt", added.data(), added.size()), VX_OK);
    }
    const Bytes archive = ReadFile(dir_ / "a.zip");
    const Bytes stub = ReadFile(dir_ / "stub.bin");
    ASSERT_GE(archive.size(), stub.size());
    EXPECT_TRUE(std::equal(stub.begin(), stub.end(), archive.begin()));
    std::string out;
    EXPECT_EQ(vxtest::Run("unzip -tq " + Quote(dir_ / "a.zip"), &out), 0) << out;
    EXPECT_EQ(out.find("extra bytes"), std::string::npos) << out;
}

// 70,000 entries: written with a Zip64 end record (and nothing else of
// Zip64), read back by Python and unzip, listed and tested here, changed by
// a delete; a classic engine refuses to list them, as designed.
TEST_F(Zip64, SeventyThousandEntriesGoInAndOut) {
    const std::string py = Python();
    Shell(dir_, py + " -c \"import os\nos.mkdir('many')\nfor i in range(70000): "
                     "open('many/f%05d' % i, 'w').write(str(i))\"");
    std::string out, err;
    ASSERT_EQ(Vardex("add -q many.zip many", dir_, &out, &err), 0) << err;
    // No entry needs a Zip64 block (0x0001) of its own: only the count does.
    const std::string check = py + " -c \"import zipfile, sys, struct\nz = zipfile.ZipFile(sys.argv[1])\n"
                                   "n = [i for i in z.infolist() if not i.is_dir()]\n"
                                   "def ids(e):\n    k = 0\n    while k + 4 <= len(e):\n"
                                   "        t, s = struct.unpack('<HH', e[k:k + 4])\n        yield t\n        k += 4 + s\n"
                                   "assert z.testzip() is None\nassert not any(1 in ids(i.extra) for i in n)\n"
                                   "print(len(n), z.read('many/f69999').decode())\" ";
    EXPECT_EQ(Shell(dir_, check + "many.zip"), "70000 69999\n");
    Shell(dir_, "unzip -tq many.zip");

    Opened h;
    ASSERT_EQ(VxOpen((dir_ / "many.zip").c_str(), &h.a), VX_OK);
    uint32_t count = 0;
    ASSERT_EQ(VxGetEntryCount(h.a, &count), VX_OK);
    EXPECT_GE(count, 70000u);
    ASSERT_EQ(VxSelectAll(h.a), VX_OK);
    EXPECT_EQ(VxTest(h.a), VX_OK);
    VxClose(h.a);
    h.a = nullptr;

    // The classic list: refused as designed, or, opted in, every node there
    // while the 16-bit count stops at 65,535.
    for (const bool modern : {false, true}) {
        ResetEngine();
        VxSetModernFormats(modern ? 1 : 0);
        InitZipFile(EnginePath(dir_ / "many.zip").c_str());
        ZipFileList list;
        InitZipFileList(&list);
        BuildZipFileList(&list, nullptr);
        EXPECT_EQ(GetArchiveStatus(), modern ? VX_OK : VX_BAD_DATA);
        size_t nodes = 0;
        for (const ZipFileEntry* e = list.first; e; e = e->next) ++nodes;
        if (modern) {
            EXPECT_GE(nodes, 70000u);
            EXPECT_EQ(list.count, 65535u);
        }
        DoneZipFileList(&list);
        DoneZipFile();
    }
    ResetEngine();

    ASSERT_EQ(Vardex("delete -q many.zip 'many/f0000*'", dir_, &out, &err), 0) << err;
    EXPECT_EQ(Shell(dir_, check + "many.zip"), "69990 69999\n");
}

// Fields that lie in a hand-made Zip64 archive: one stored entry "hello"
// whose sizes and offset live in the 0x0001 block, with a Zip64 end record
// and its locator.
struct Lies {
    uint64_t uncompressed = 5;
    uint64_t compressed = 5;
    uint64_t offset = 0;
    uint16_t blockSize = 24;  // the central block's declared size
    uint16_t extraCut = 0;    // bytes of the block missing from the central extra field
    uint64_t entries = 1;     // in the Zip64 end record
    uint64_t directoryOffset = 0;  // 0: the real one
    bool zip64End = true;          // false: a locator without its record
    uint64_t locatorTarget = 0;    // 0: the real record
};

Bytes LyingArchive(const Lies& l) {
    const std::string name = "a.txt";
    const std::string data = "hello";
    const uint32_t crc = 0x3610A686;  // CRC-32 of "hello"
    Bytes b;
    Put32(b, 0x04034B50);
    Put16(b, 45);
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, 0x6000);
    Put16(b, 0x5A21);
    Put32(b, crc);
    Put32(b, 0xFFFFFFFF);
    Put32(b, 0xFFFFFFFF);
    Put16(b, static_cast<uint32_t>(name.size()));
    Put16(b, 20);
    b.insert(b.end(), name.begin(), name.end());
    Put16(b, 1);
    Put16(b, 16);
    Put64(b, 5);
    Put64(b, 5);
    b.insert(b.end(), data.begin(), data.end());

    const uint64_t central = b.size();
    Put32(b, 0x02014B50);
    Put16(b, 45);
    Put16(b, 45);
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, 0x6000);
    Put16(b, 0x5A21);
    Put32(b, crc);
    Put32(b, 0xFFFFFFFF);
    Put32(b, 0xFFFFFFFF);
    Put16(b, static_cast<uint32_t>(name.size()));
    Put16(b, 4u + l.blockSize - l.extraCut);
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, 0);
    Put32(b, 0x20);
    Put32(b, 0xFFFFFFFF);
    b.insert(b.end(), name.begin(), name.end());
    Put16(b, 1);
    Put16(b, l.blockSize);
    Bytes block;
    Put64(block, l.uncompressed);
    Put64(block, l.compressed);
    Put64(block, l.offset);
    block.resize(l.blockSize - l.extraCut, 0);
    b.insert(b.end(), block.begin(), block.end());
    const uint64_t size = b.size() - central;

    const uint64_t zip64End = b.size();
    if (l.zip64End) {
        Put32(b, 0x06064B50);
        Put64(b, 44);
        Put16(b, 45);
        Put16(b, 45);
        Put32(b, 0);
        Put32(b, 0);
        Put64(b, l.entries);
        Put64(b, l.entries);
        Put64(b, size);
        Put64(b, l.directoryOffset ? l.directoryOffset : central);
    }
    Put32(b, 0x07064B50);
    Put32(b, 0);
    Put64(b, l.locatorTarget ? l.locatorTarget : zip64End);
    Put32(b, 1);
    Put32(b, 0x06054B50);
    Put32(b, 0);
    Put16(b, 0xFFFF);
    Put16(b, 0xFFFF);
    Put32(b, 0xFFFFFFFF);
    Put32(b, 0xFFFFFFFF);
    Put16(b, 0);
    return b;
}

TEST(Zip64Hostile, LyingFieldsAreRefusedWithAStatus) {
    struct Case {
        const char* what;
        Lies lies;
        uint16_t open;     // VxOpen's status
        uint16_t extract;  // then VxExtractTo's
    };
    const auto with = [](auto change) {
        Lies l;
        change(l);
        return l;
    };
    const std::vector<Case> cases = {
        {"honest", Lies{}, VX_OK, VX_OK},
        {"a block shorter than the fields it escapes", with([](Lies& l) { l.blockSize = 16; }), VX_BAD_DATA, 0},
        {"an extra field shorter than its block claims", with([](Lies& l) { l.extraCut = 4; }), VX_BAD_DATA, 0},
        {"a compressed size past the data", with([](Lies& l) { l.compressed = uint64_t{1} << 40; }), VX_BAD_DATA, 0},
        {"an offset past the end", with([](Lies& l) { l.offset = uint64_t{1} << 40; }), VX_BAD_DATA, 0},
        {"an offset that wraps", with([](Lies& l) { l.offset = ~uint64_t{0}; }), VX_BAD_DATA, 0},
        {"an uncompressed size below the data", with([](Lies& l) { l.uncompressed = 2; }), VX_OK, VX_BAD_DATA},
        {"a count no memory could hold", with([](Lies& l) { l.entries = ~uint64_t{0}; }), VX_OK, VX_OK},
        {"a directory offset past the end", with([](Lies& l) { l.directoryOffset = uint64_t{1} << 61; }),
         VX_BAD_DATA, 0},
        {"a directory offset no file could have", with([](Lies& l) { l.directoryOffset = ~uint64_t{0}; }),
         VX_BAD_DATA, 0},
        {"a locator without its record", with([](Lies& l) { l.zip64End = false; }), VX_BAD_DATA, 0},
        // The record right in front of the locator is found all the same.
        {"a locator pointing anywhere", with([](Lies& l) { l.locatorTarget = uint64_t{1} << 62; }), VX_OK, VX_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteFile(dir / "a.zip", LyingArchive(c.lies));
        std::filesystem::create_directory(dir / "out");
        Opened h;
        ASSERT_EQ(VxOpen((dir / "a.zip").c_str(), &h.a), c.open);
        if (c.open == VX_OK) {
            ASSERT_EQ(VxSelectAll(h.a), VX_OK);
            EXPECT_EQ(VxExtractTo(h.a, (dir / "out").c_str()), c.extract);
            if (c.extract == VX_OK) {
                EXPECT_EQ(ReadText(dir / "out/a.txt"), "hello");
            }
        }
        // Nothing lands beside the output directory, and nothing damaged in it.
        size_t beside = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) beside += e.path().filename() != "out";
        EXPECT_EQ(beside, 1u);
        if (c.extract != VX_OK) {
            EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
        }
    }
}

// An entry of 4.6 GB (a sparse file of zeros with a tail), deflated and then
// stored so that a small entry behind it, and the directory, lie past 4 GiB:
// written with Zip64 blocks and end record, read back by unzip and Python,
// extracted here; zip's own such archives are tested here.  Minutes and 9 GB of disk, so it runs only with
// VARDEX_BIG_TESTS=1.
TEST_F(Zip64, EntryPastFourGigabytesGoesInAndOut) {
    if (!getenv("VARDEX_BIG_TESTS")) {
        GTEST_SKIP() << "set VARDEX_BIG_TESTS=1 to write and read 4.6 GB";
    }
    constexpr uint64_t kBig = 4600000000;
    struct statvfs fs{};
    if (statvfs(dir_.path().c_str(), &fs) != 0 ||
        uint64_t{fs.f_bavail} * fs.f_frsize < 2 * kBig + (uint64_t{1} << 30)) {
        GTEST_SKIP() << "the stored archive and the extracted file need 10 GB on " << dir_.path();
    }
    Shell(dir_, "truncate -s " + std::to_string(kBig) + " big.bin && echo tail >> big.bin && echo small > small.txt");
    if (std::filesystem::file_size(dir_ / "big.bin") != kBig + 5) {
        GTEST_SKIP() << "no sparse files here";
    }
    std::string out, err;
    ASSERT_EQ(Vardex("add -q deflated.zip big.bin", dir_, &out, &err), 0) << err;
    EXPECT_EQ(Shell(dir_, Python() + " -c \"import zipfile, zlib\nz = zipfile.ZipFile('deflated.zip')\n"
                                     "c = 0\nwith z.open('big.bin') as f:\n  for b in iter(lambda: f.read(1 << 24), b''): "
                                     "c = zlib.crc32(b, c)\nprint(z.getinfo('big.bin').CRC == c)\""),
              "True\n");
    ASSERT_EQ(Vardex("add -q -0 big.zip big.bin small.txt", dir_, &out, &err), 0) << err;
    RemoveTree(dir_ / "deflated.zip");
    Shell(dir_, "unzip -tq big.zip");
    EXPECT_EQ(Shell(dir_, Python() + " -c \"import zipfile\nz = zipfile.ZipFile('big.zip')\n"
                                     "i = z.getinfo('big.bin')\nprint(i.file_size, z.read('small.txt').decode(), "
                                     "z.getinfo('small.txt').header_offset > 2**32)\""),
              std::to_string(kBig + 5) + " small\n True\n");
    // The same entry and archive as zip writes them, tested here.
    for (const char* level : {"-6", "-0"}) {
        SCOPED_TRACE(level);
        Shell(dir_, std::string("zip -q ") + level + " peer.zip big.bin small.txt");
        Opened peer;
        ASSERT_EQ(VxOpen((dir_ / "peer.zip").c_str(), &peer.a), VX_OK);
        EXPECT_EQ(Info(peer.a, 0).uncompressedSize, kBig + 5);
        ASSERT_EQ(VxSelectAll(peer.a), VX_OK);
        EXPECT_EQ(VxTest(peer.a), VX_OK);
        VxClose(peer.a);
        peer.a = nullptr;
        RemoveTree(dir_ / "peer.zip");
    }
    RemoveTree(dir_ / "big.bin");
    std::filesystem::create_directory(dir_ / "out");
    ASSERT_EQ(ExtractWithHandle(dir_ / "big.zip", dir_ / "out"), VX_OK);
    EXPECT_EQ(std::filesystem::file_size(dir_ / "out/big.bin"), kBig + 5);
    EXPECT_EQ(Shell(dir_, "tail -c 5 out/big.bin"), "tail\n");
    EXPECT_EQ(ReadText(dir_ / "out/small.txt"), "small\n");
}

}  // namespace
