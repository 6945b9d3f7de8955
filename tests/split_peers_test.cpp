// Split archives, judged by peers: sets made by zip -s (name.z01 ...
// name.zip) and by 7z -v or split (name.zip.001 ...) are read as one archive
// through the handle API, the classic exports with modern formats, and the
// command line, and give what 7z extracts from the same set (and unzip from
// the pieces joined); a set
// with a missing, short or lying volume ends with a status that names the
// volume, and a set is never changed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/handle_support.h"
#include "support/test_support.h"
#include "vardex32.h"
#include "vardex32x.h"
#include "vxarchive.h"

using namespace vxtest;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The files every set holds: big.bin crosses several 64 KiB volumes, the
// text compresses across a boundary, small.txt sits inside one volume.
const std::vector<std::string> kNames = {"big.bin", "text.txt", "small.txt", "empty.bin"};

std::string Shell(const std::string& dir, const std::string& command) {
    std::string out;
    EXPECT_EQ(Run("cd " + Quote(dir) + " && " + command, &out), 0) << command << "\n" << out;
    return out;
}

// Every file under a directory, by relative name.
std::vector<std::string> FilesUnder(const std::string& dir) {
    std::vector<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) names.push_back(fs::relative(e.path(), dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

// The bytes of every file of a set, to show that nothing changed them.
std::vector<Bytes> SetBytes(const std::string& dir, const std::vector<std::string>& volumes) {
    std::vector<Bytes> bytes;
    for (const std::string& v : volumes) bytes.push_back(ReadFile(dir + "/" + v));
    return bytes;
}

VxError OpenFailure() {
    VxError error{};
    error.size = sizeof error;
    EXPECT_EQ(VxGetLastError(nullptr, &error), VX_OK);
    return error;
}

// Offsets into a set's last volume, where zip -s keeps the whole central
// directory of these small sets.
size_t CentralHeaderOf(const Bytes& volume, const std::string& name) {
    for (size_t p = 0; p + 46 <= volume.size(); ++p) {
        if (memcmp(volume.data() + p, "PK\1\2", 4) != 0) continue;
        const size_t nameLength = volume[p + 28] | (volume[p + 29] << 8);
        if (std::string(volume.begin() + p + 46, volume.begin() + p + 46 + nameLength) == name) return p;
    }
    ADD_FAILURE() << "no central header for " << name;
    return 0;
}

class Split : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveTool("zip") || !HaveTool("unzip") || !HaveTool("7z") || !HaveTool("split"))
            GTEST_SKIP() << "zip, unzip, 7z and split are needed";
        src_ = dir_.path() + "/src";
        fs::create_directories(src_);
        WriteFile(src_ + "/big.bin", RandomBytes(300000, 1));
        WriteFile(src_ + "/text.txt", TextBytes(400000, 2));
        WriteFile(src_ + "/small.txt", std::string("a small file\n"));
        WriteFile(src_ + "/empty.bin", Bytes{});
    }
    // Makes the set in a fresh directory `set`; the volumes' names in order.
    std::vector<std::string> MakeSet(const std::string& command) {
        set_ = dir_.path() + "/set";
        RemoveTree(set_);
        fs::create_directories(set_);
        Shell(src_, command);
        return FilesUnder(set_);
    }
    TempDir dir_;
    std::string src_, set_;
};

TEST_F(Split, PeersSetsReadAsOneArchiveByteForByte) {
    const std::string files = "big.bin text.txt small.txt empty.bin";
    struct Case {
        const char* what;
        std::string make;  // run in src, writes the set into ../set
        std::string opened;
        std::string peer;  // run in set, extracts into ../peer
    };
    // 7z reads zip's sets as they are; zip 3.0's own join (-s 0 --out) writes
    // an archive unzip finds damaged from these very sets, so it cannot judge.
    const std::string sevenZip = "7z x -bd -o../peer a.zip > /dev/null";
    const std::vector<Case> cases = {
        {"zip -s 64k", "zip -q -s 64k ../set/a.zip " + files, "a.zip", sevenZip},
        {"zip -s 100k", "zip -q -s 100k ../set/a.zip " + files, "a.zip", sevenZip},
        {"zip -s 64k -fz", "zip -q -fz -s 64k ../set/a.zip " + files, "a.zip", sevenZip},
        {"7z a -tzip -v64k", "7z a -bd -tzip -v64k ../set/a.zip " + files + " > /dev/null", "a.zip.001",
         "7z x -bd -o../peer a.zip.001 > /dev/null"},
        {"zip cut by split", "zip -q ../a.zip " + files + " && split -b 65536 -d -a 3 --numeric-suffixes=1 ../a.zip "
                             "../set/a.zip.",
         "a.zip.001", "cat a.zip.0* > ../joined.zip && unzip -q ../joined.zip -d ../peer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RemoveTree(dir_.path() + "/peer");
        RemoveTree(dir_.path() + "/joined.zip");
        RemoveTree(dir_.path() + "/a.zip");
        const std::vector<std::string> volumes = MakeSet(c.make);
        ASSERT_GE(volumes.size(), 3u);
        Shell(set_, c.peer);
        const std::string zip = set_ + "/" + c.opened;
        const std::string peer = dir_.path() + "/peer";

        // The handle API, into a directory and into memory.
        const std::string out = dir_.path() + "/out";
        RemoveTree(out);
        fs::create_directories(out);
        {
            Opened h;
            ASSERT_EQ(VxOpen(zip.c_str(), &h.a), VX_OK);
            ASSERT_EQ(VxSelectAll(h.a), VX_OK);
            EXPECT_EQ(VxTest(h.a), VX_OK);
            ASSERT_EQ(VxExtractTo(h.a, out.c_str()), VX_OK);
            uint32_t index = 0;
            ASSERT_EQ(VxFindEntry(h.a, "big.bin", &index), VX_OK);
            Bytes memory(300000);
            uint64_t written = 0;
            ASSERT_EQ(VxExtractToMemory(h.a, index, memory.data(), memory.size(), &written), VX_OK);
            EXPECT_EQ(memory, ReadFile(src_ + "/big.bin"));
        }
        EXPECT_EQ(FilesUnder(out), FilesUnder(peer));
        for (const std::string& name : kNames) EXPECT_EQ(ReadFile(out + "/" + name), ReadFile(peer + "/" + name)) << name;

        // A classic host that opted in reads the same.
        RemoveTree(out);
        fs::create_directories(out);
        ASSERT_EQ(ExtractClassic(zip, out, true), VX_OK);
        for (const std::string& name : kNames) EXPECT_EQ(ReadFile(out + "/" + name), ReadFile(peer + "/" + name)) << name;

        // Nothing was written beside the output and the peers' files.
        EXPECT_EQ(FilesUnder(set_), volumes);
    }
}

TEST_F(Split, CommandLineReadsASetAndNamesAMissingVolume) {
    const std::vector<std::string> volumes = MakeSet("zip -q -s 64k ../set/a.zip big.bin text.txt small.txt empty.bin");
    std::string out, err;
    EXPECT_EQ(Vardex("test " + Quote(set_ + "/a.zip"), dir_, &out, &err), 0) << err;
    EXPECT_EQ(Vardex("extract -q -d out " + Quote(set_ + "/a.zip"), dir_, &out, &err), 0) << err;
    for (const std::string& name : kNames)
        EXPECT_EQ(ReadFile(dir_.path() + "/out/" + name), ReadFile(src_ + "/" + name)) << name;

    fs::rename(set_ + "/a.z02", dir_.path() + "/a.z02");
    EXPECT_EQ(Vardex("list " + Quote(set_ + "/a.zip"), dir_, &out, &err), 9);
    EXPECT_NE(err.find("missing volume a.z02"), std::string::npos) << err;
    EXPECT_EQ(Vardex("extract -q -d out2 " + Quote(set_ + "/a.zip"), dir_, &out, &err), 9);
    EXPECT_FALSE(fs::exists(dir_.path() + "/out2"));
}

// Extraction into the set's own directory: the held volumes are protected
// as the held archive always was.
TEST_F(Split, AnEntryNamedLikeAVolumeNeverReplacesIt) {
    WriteFile(src_ + "/b.z01", std::string("not a volume\n"));
    MakeSet("zip -q -s 64k ../set/b.zip big.bin b.z01");
    const Bytes first = ReadFile(set_ + "/b.z01");
    std::string out, err;
    EXPECT_NE(Vardex("extract -o -q -d " + Quote(set_) + " " + Quote(set_ + "/b.zip"), dir_, &out, &err), 0);
    EXPECT_EQ(ReadFile(set_ + "/b.z01"), first);
    EXPECT_EQ(ReadFile(set_ + "/big.bin"), ReadFile(src_ + "/big.bin"));
}

TEST_F(Split, DamagedSetsEndWithAStatusThatNamesTheVolume) {
    const std::string make = "zip -q -s 64k ../set/a.zip big.bin text.txt small.txt empty.bin";
    struct Case {
        const char* what;
        std::string make;
        std::string opened;
        void (*damage)(const std::string& set);
        uint16_t status;
        const char* words;  // the open's words, "" for none
    };
    const std::vector<Case> cases = {
        {"a missing middle volume", make, "a.zip", [](const std::string& s) { fs::remove(s + "/a.z02"); },
         VX_FILE_ERROR, "missing volume a.z02"},
        {"a truncated volume", make, "a.zip", [](const std::string& s) { fs::resize_file(s + "/a.z03", 30000); },
         VX_BAD_DATA, "short volume a.z03"},
        {"a missing first volume", make, "a.zip", [](const std::string& s) { fs::remove(s + "/a.z01"); },
         VX_FILE_ERROR, "missing volume a.z01"},
        {"a missing middle piece", "zip -q ../a.zip big.bin text.txt && split -b 65536 -d -a 3 --numeric-suffixes=1 "
                                   "../a.zip ../set/a.zip.",
         "a.zip.001", [](const std::string& s) { fs::remove(s + "/a.zip.002"); }, VX_FILE_ERROR,
         "missing volume a.zip.002"},
        {"a disk number past the last volume", make, "a.zip",
         [](const std::string& s) {
             Bytes last = ReadFile(s + "/a.zip");
             last[CentralHeaderOf(last, "text.txt") + 34] = 40;
             WriteFile(s + "/a.zip", last);
         },
         VX_BAD_DATA, ""},
        {"an offset past its volume's end", make, "a.zip",
         [](const std::string& s) {
             Bytes last = ReadFile(s + "/a.zip");
             const size_t p = CentralHeaderOf(last, "small.txt") + 42;
             last[p] = 0xF0;
             last[p + 1] = 0xFF;  // 131,056: past the 64 KiB volume
             last[p + 2] = 0x01;
             WriteFile(s + "/a.zip", last);
         },
         VX_BAD_DATA, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RemoveTree(dir_.path() + "/a.zip");
        MakeSet(c.make);
        c.damage(set_);
        const std::vector<std::string> before = FilesUnder(set_);
        const std::string zip = set_ + "/" + c.opened;
        Opened h;
        EXPECT_EQ(VxOpen(zip.c_str(), &h.a), c.status);
        EXPECT_EQ(h.a, nullptr);
        const VxError error = OpenFailure();
        EXPECT_EQ(error.status, c.status);
        if (*c.words) {
            EXPECT_STREQ(error.words, c.words);
            EXPECT_EQ(std::string(c.words).substr(std::string(c.words).rfind(' ') + 1), error.entryName);
        }
        // The classic host that opted in gets the same status and writes nothing.
        const std::string out = dir_.path() + "/out";
        RemoveTree(out);
        fs::create_directories(out);
        EXPECT_EQ(ExtractClassic(zip, out, true), c.status);
        EXPECT_TRUE(FilesUnder(out).empty());
        EXPECT_EQ(FilesUnder(set_), before);
    }
}

TEST_F(Split, ClassicHostKeepsItsStatusesUntilItOptsIn) {
    MakeSet("zip -q -s 64k ../set/a.zip big.bin text.txt small.txt empty.bin && 7z a -bd -tzip -v64k ../set/b.zip "
            "big.bin text.txt > /dev/null");
    const std::string out = dir_.path() + "/out";
    // What a classic host has always been told: the last volume's offsets
    // lead nowhere in that one file, and a first piece has no end record.
    const std::vector<std::pair<const char*, uint16_t>> cases = {{"a.zip", VX_BAD_DATA},
                                                                 {"b.zip.001", VX_NOT_AN_ARCHIVE}};
    for (const auto& [zip, designed] : cases) {
        SCOPED_TRACE(zip);
        RemoveTree(out);
        fs::create_directories(out);
        EXPECT_EQ(ExtractClassic(set_ + "/" + zip, out, false), designed);
        EXPECT_TRUE(FilesUnder(out).empty());
        EXPECT_EQ(ExtractClassic(set_ + "/" + zip, out, true), VX_OK);
        EXPECT_EQ(ReadFile(out + "/big.bin"), ReadFile(src_ + "/big.bin"));
    }
}

TEST_F(Split, ChangesToASetAreRefusedAndLeaveEveryVolume) {
    const std::vector<std::string> volumes =
        MakeSet("zip -q -s 64k ../set/a.zip big.bin text.txt small.txt empty.bin");
    const std::vector<Bytes> before = SetBytes(set_, volumes);
    {
        Opened h;
        ASSERT_EQ(VxOpen((set_ + "/a.zip").c_str(), &h.a), VX_OK);
        EXPECT_EQ(VxAddMemory(h.a, "new.txt", "new", 3), VxSplitReadOnly);
        ASSERT_EQ(VxSelectAll(h.a), VX_OK);
        EXPECT_EQ(VxDelete(h.a), VxSplitReadOnly);
    }
    // The classic exports that opted in, adding a file and deleting one.
    ResetEngine();
    VxSetModernFormats(1);
    InitZipFile(EnginePath(set_ + "/a.zip").c_str());
    ASSERT_EQ(GetArchiveStatus(), VX_OK);
    FileMaskList masks;
    InitFileMaskList(&masks);
    AppendFileMask(EnginePath(src_ + "/small.txt").c_str(), &masks);
    CompressFileMaskListZip(&masks);
    EXPECT_EQ(GetArchiveStatus(), VxSplitReadOnly);
    DoneFileMaskList(&masks);
    InitFileMaskList(&masks);
    AppendFileMask("small.txt", &masks);
    DeleteFileMaskListZip(&masks);
    EXPECT_EQ(GetArchiveStatus(), VxSplitReadOnly);
    DoneFileMaskList(&masks);
    DoneZipFile();
    ResetEngine();

    std::string out, err;
    EXPECT_NE(Vardex("delete " + Quote(set_ + "/a.zip") + " small.txt", dir_, &out, &err), 0);
    EXPECT_NE(err.find("split archive"), std::string::npos) << err;
    EXPECT_EQ(FilesUnder(set_), volumes);
    EXPECT_EQ(SetBytes(set_, volumes), before);
}

// Handles on several threads read one set at once, each through
// descriptors of its own; every copy comes out whole.
TEST_F(Split, SetsReadOnSeveralThreadsAtOnce) {
    MakeSet("zip -q -s 64k ../set/a.zip big.bin text.txt small.txt empty.bin");
    const Bytes big = ReadFile(src_ + "/big.bin");
    std::vector<std::thread> threads;
    std::atomic<int> whole{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 5; ++round) {
                Opened h;
                uint32_t index = 0;
                Bytes memory(big.size());
                uint64_t written = 0;
                if (VxOpen((set_ + "/a.zip").c_str(), &h.a) == VX_OK && VxFindEntry(h.a, "big.bin", &index) == VX_OK &&
                    VxExtractToMemory(h.a, index, memory.data(), memory.size(), &written) == VX_OK && memory == big)
                    ++whole;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(whole, 20);
}

}  // namespace
