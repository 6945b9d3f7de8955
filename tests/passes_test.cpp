// What a pass reports and asks: a test checks every entry's data whatever
// its name (it writes nothing), extraction asks before replacing a file
// however the archive was opened, and entries without data may share a
// local record.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "codecs/crc32.h"
#include "support/zip_writer.h"
#include "update_helpers.h"
#include "vardex32x.h"

using namespace vxtest;

namespace {

// update_helpers.h has a function of the same name.
using Raw = struct vxtest::RawEntry;

Raw Stored(const std::string& name, const std::string& text, bool goodCrc = true) {
    Raw e;
    e.name = name;
    e.data.assign(text.begin(), text.end());
    e.crc = ~vardex::CrcUpdate(0xFFFFFFFFu, e.data.data(), e.data.size()) ^ (goodCrc ? 0u : 1u);
    e.compressedSize = e.uncompressedSize = static_cast<uint32_t>(text.size());
    return e;
}

// Tests the whole archive through VxTestFileMaskListZip; the status and the
// entries the host heard of.
uint16_t TestArchive(const std::string& archive, int* heard) {
    ResetEngine();
    InitZipFile(EnginePath(archive).c_str());
    if (GetArchiveStatus() != 0) return GetArchiveStatus();
    static int count;
    count = 0;
    SetSetFileNameProc(0, [](uint32_t, const char*, const char*) VARDEX_CALL -> int32_t {
        ++count;
        return 1;
    });
    VxTestFileMaskListZip(nullptr);
    const uint16_t status = GetArchiveStatus();
    DoneZipFile();
    *heard = count;
    return status;
}

TEST(TestPass, ChecksEveryEntryWhateverItsName) {
    const std::string longName(300, 'n');
    struct Case {
        const char* what;
        std::vector<Raw> entries;
        uint16_t status;
        int heard;
    } cases[] = {
        {"a 300-character name", {Stored("a.txt", "a"), Stored(longName, "long"), Stored("b.txt", "b")}, 0, 3},
        {"a 300-character name, wrong CRC", {Stored(longName, "long", false)}, VX_CRC_MISMATCH, 1},
        {"a name beginning with NUL, wrong CRC", {Stored(std::string("\0x.txt", 6), "data", false)}, VX_CRC_MISMATCH, 1},
        {"a name beginning with NUL", {Stored(std::string("\0x.txt", 6), "data")}, 0, 1},
        {"a name of nothing but levels, wrong CRC", {Stored("../..", "data", false)}, VX_CRC_MISMATCH, 1},
        {"a directory is not tested", {Stored("d/", ""), Stored("d/x", "x")}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        WriteFile(tmp / "t.zip", WriteRawZip(c.entries));
        int heard = 0;
        EXPECT_EQ(TestArchive(tmp / "t.zip", &heard), c.status);
        EXPECT_EQ(heard, c.heard);
    }
}

int32_t g_asked = 0;
int32_t VARDEX_CALL KeepExisting(uint32_t, VARDEX_FIND_DATA*, VARDEX_FIND_DATA*) {
    ++g_asked;
    return 1;  // no
}

TEST(ReplaceQuestion, AskedAfterCreateZipFileWithoutInitZipFile) {
    // CreateZipFile on an existing archive holds it as it is (status 9963);
    // extracting from it over an existing file asks first, as after
    // InitZipFile.
    TempDir tmp;
    WriteFile(tmp / "a.zip", WriteRawZip({Stored("one.txt", "from the archive")}));
    std::filesystem::create_directories(tmp / "out");
    WriteFile(tmp / "out/one.txt", std::string("the user's"));
    ResetEngine();
    CreateZipFile(EnginePath(tmp / "a.zip").c_str());
    ASSERT_EQ(GetArchiveStatus(), VX_CANNOT_CREATE);
    g_asked = 0;
    SetOkToReplaceProc(0, &KeepExisting);
    SetOutputPath(EnginePath(tmp / "out").c_str());
    ExtractFileMaskListZip(nullptr);
    EXPECT_EQ(GetArchiveStatus(), 0);
    DoneZipFile();
    EXPECT_EQ(g_asked, 1);
    EXPECT_EQ(ReadText(tmp / "out/one.txt"), "the user's");
    ResetEngine();
}

TEST(SharedRecords, ADirectoryListedTwiceExtractsAndSharedDataIsStillRefused) {
    VXTEST_NEEDS_POSIX("Python's zipfile to write the archive");
    // Python's zipfile writes d/ and d/x.txt; the central directory then
    // names the first (or second) record once more, as some writers do.
    struct Case {
        int repeated;  // index of the central record written twice
        uint16_t status;
    } cases[] = {{0, 0}, {1, VX_BAD_DATA}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.repeated);
        TempDir tmp;
        Py("import zipfile,struct,sys\np=sys.argv[1]\nz=zipfile.ZipFile(p,'w')\n"
           "z.writestr('d/','')\nz.writestr('d/x.txt','x')\nz.close()\nb=open(p,'rb').read()\n"
           "e=b.rfind(b'PK\\x05\\x06')\nn,size,off=struct.unpack('<HII',b[e+10:e+20])\n"
           "cd=b[off:off+size]\nrecs=[]\nat=0\n"
           "while at<len(cd):\n  k=46+sum(struct.unpack('<HHH',cd[at+28:at+34]))\n  recs.append(cd[at:at+k])\n  at+=k\n"
           "cd+=recs[" + std::to_string(c.repeated) + "]\nend=bytearray(b[e:])\n"
           "struct.pack_into('<HHII',end,8,n+1,n+1,len(cd),off)\nopen(p,'wb').write(b[:off]+cd+bytes(end))",
           tmp / "dup.zip");
        ResetEngine();
        InitZipFile(EnginePath(tmp / "dup.zip").c_str());
        ASSERT_EQ(GetArchiveStatus(), 0);
        SetOutputPath(EnginePath(tmp / "out").c_str());
        arOptionsOn(arUsePaths);
        ExtractFileMaskListZip(nullptr);
        EXPECT_EQ(GetArchiveStatus(), c.status);
        DoneZipFile();
        if (c.status == 0) {
            EXPECT_EQ(ReadText(tmp / "out/d/x.txt"), "x");
        }
        ResetEngine();
    }
}

}  // namespace
