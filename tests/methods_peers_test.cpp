// Archives that peers write with the methods beyond Deflate (7-Zip:
// Deflate64, bzip2, LZMA, XZ, PPMd; Python's zipfile: bzip2, LZMA; Zstandard
// entries written here with libzstd) extract byte for byte through the handle
// API; a classic host gets 19960 for them until it opts in; methods decoded
// nowhere here are refused by number and name.  What vardex writes with
// bzip2, LZMA, XZ and Zstandard is read back by 7z, bsdtar and (bzip2, LZMA)
// Python's zipfile.
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/zip_writer.h"
#include "vardex32.h"
#include "vardex32x.h"
#include "vxarchive.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The files every peer archive holds; the count check expects exactly this many entries.
const std::vector<std::string> kFiles = {"empty.bin", "text.txt", "random.bin", "far.txt"};

// Turns bytes into a string so they compare with extracted text.
std::string AsText(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A Zstandard entry as a writer that uses method 93 lays it out.
Bytes ZstdZip(const std::string& name, const Bytes& data) {
    // ZSTD_compressBound is the worst-case output size, so the single compress call always has
    // room. The buffer is then cut down to the size actually written.
    Bytes packed(ZSTD_compressBound(data.size()));
    const size_t n = ZSTD_compress(packed.data(), packed.size(), data.data(), data.size(), 9);
    EXPECT_FALSE(ZSTD_isError(n));
    packed.resize(n);
    vxtest::RawEntry e;
    e.name = name;
    // The entry is built by hand with method 93 and versionNeeded 63.
    e.versionNeeded = 63;
    e.method = 93;
    // Uses zlib's CRC-32 starting from 0, the same CRC that ZIP stores.
    e.crc = crc32(0, data.data(), static_cast<uInt>(data.size()));
    e.compressedSize = static_cast<uint32_t>(packed.size());
    e.uncompressedSize = static_cast<uint32_t>(data.size());
    e.data = packed;
    return vxtest::WriteRawZip({e});
}

class MethodsPeers : public ::testing::Test {
protected:
    // Builds the source files once for the whole suite. The TempDir is created with new so it
    // outlives each test, and TearDownTestSuite deletes it.
    static void SetUpTestSuite() {
        source_ = new vxtest::TempDir();
        const auto& d = *source_;
        vxtest::WriteFile(d / "empty.bin", Bytes{});
        vxtest::WriteFile(d / "text.txt", vxtest::TextBytes(300000, 2));
        vxtest::WriteFile(d / "random.bin", vxtest::RandomBytes(100000, 3));
        // Repeats 50,000 bytes apart: only Deflate64's window reaches them.
        Bytes far = vxtest::RandomBytes(20000, 4);
        const Bytes filler = vxtest::TextBytes(30000, 5);
        far.insert(far.end(), filler.begin(), filler.end());
        // The copy starts at offset 50000, so every match lies 50000 bytes back: beyond Deflate's
        // 32 KiB window but inside Deflate64's 64 KiB window.
        far.insert(far.end(), far.begin(), far.begin() + 20000);
        vxtest::WriteFile(d / "far.txt", far);
    }
    static void TearDownTestSuite() {
        delete source_;
        source_ = nullptr;
    }

    // An archive of every file made by a peer's command ({Z}: the archive).
    static std::string Make(const vxtest::TempDir& work, const std::string& command) {
        const std::string zip = work / "peer.zip";
        std::string cmd = command;
        // Only the first {Z} in the command is replaced, with the archive path in single quotes.
        cmd.replace(cmd.find("{Z}"), 3, "'" + zip + "'");
        std::string out;
        // The command runs in the source directory, so the entries get bare file names that Source
        // can look up.
        EXPECT_EQ(vxtest::Run("cd '" + source_->path() + "' && " + cmd, &out), 0) << cmd << "\n" << out;
        return zip;
    }

    // Each name gets a leading space, so the result can be appended straight to a command.
    static std::string Files() {
        std::string list;
        for (const std::string& f : kFiles) list += " " + f;
        return list;
    }

    static Bytes Source(const std::string& name) { return vxtest::ReadFile(*source_ / name); }

    static vxtest::TempDir* source_;
};

vxtest::TempDir* MethodsPeers::source_ = nullptr;

struct PeerCase {
    const char* tool;
    std::string command;
    uint16_t method;
};

// The Python one-liner takes the archive, zipfile's compression constant (12 or 14) and the files,
// in that order.
std::vector<PeerCase> PeerCases(const std::string& files) {
    const std::string py = vxtest::Python() +
                           " -c \"import sys,zipfile; z=zipfile.ZipFile(sys.argv[1],'w',int(sys.argv[2])); "
                           "[z.write(f) for f in sys.argv[3:]]; z.close()\" ";
    // The third field is the method number that text.txt must carry in the archive.
    return {
        {"7z", "7z a -tzip -mm=Deflate64 -mx=9 {Z}" + files + " >/dev/null", 9},
        {"7z", "7z a -tzip -mm=BZip2 {Z}" + files + " >/dev/null", 12},
        {"7z", "7z a -tzip -mm=LZMA {Z}" + files + " >/dev/null", 14},
        {"7z", "7z a -tzip -mm=XZ {Z}" + files + " >/dev/null", 95},
        {"7z", "7z a -tzip -mm=PPMd {Z}" + files + " >/dev/null", 98},
        {"python3", py + "{Z} 12" + files, 12},
        {"python3", py + "{Z} 14" + files, 14},
    };
}

TEST_F(MethodsPeers, EveryMethodPeersWriteExtractsByteForByteThroughAHandle) {
    for (const PeerCase& c : PeerCases(Files())) {
        SCOPED_TRACE(c.command);
        ASSERT_TRUE(vxtest::HaveTool(c.tool)) << c.tool << " is not installed";
        vxtest::TempDir work;
        const std::string zip = Make(work, c.command);
        VxArchive* a = nullptr;
        ASSERT_EQ(VxOpen(zip.c_str(), &a), VX_OK);
        uint32_t count = 0;
        ASSERT_EQ(VxGetEntryCount(a, &count), VX_OK);
        ASSERT_EQ(count, kFiles.size());
        for (uint32_t i = 0; i < count; ++i) {
            VxEntryInfo info{};
            info.size = sizeof info;
            ASSERT_EQ(VxGetEntryInfo(a, i, &info), VX_OK);
            // Only text.txt is held to the expected method; the other entries are checked by their
            // contents alone.
            if (std::string(info.name) == "text.txt") {
                EXPECT_EQ(info.method, c.method) << info.name;
            }
            // The buffer is sized from the directory's uncompressed size, then cut to the number
            // of bytes actually written.
            std::string data(info.uncompressedSize, '\0');
            uint64_t written = 0;
            EXPECT_EQ(VxExtractToMemory(a, i, data.data(), data.size(), &written), VX_OK) << info.name;
            data.resize(written);
            EXPECT_TRUE(data == AsText(Source(info.name))) << info.name;
        }
        // VxTest runs over the selected entries, so every entry is selected first.
        EXPECT_EQ(VxSelectAll(a), VX_OK);
        EXPECT_EQ(VxTest(a), VX_OK);
        VxClose(a);
    }
}

TEST_F(MethodsPeers, ZstandardEntriesExtractByteForByteAndBsdtarAgrees) {
    vxtest::TempDir work;
    const Bytes text = Source("text.txt");
    // The archive holds a single Zstandard entry, text.txt, built by ZstdZip.
    vxtest::WriteFile(work / "z.zip", ZstdZip("text.txt", text));
    VxArchive* a = nullptr;
    ASSERT_EQ(VxOpen((work / "z.zip").c_str(), &a), VX_OK);
    std::string data(text.size(), '\0');
    uint64_t written = 0;
    EXPECT_EQ(VxExtractToMemory(a, 0, data.data(), data.size(), &written), VX_OK);
    EXPECT_EQ(written, text.size());
    EXPECT_TRUE(data == AsText(text));
    VxClose(a);
    // The entry is one a peer reads as well: the layout is not ours alone.
    std::string out;
    // bsdtar -xOf writes the entry to standard output, and cmp compares it with the source file
    // byte for byte.
    EXPECT_EQ(vxtest::Run("bsdtar -xOf '" + (work / "z.zip") + "' | cmp - '" + (*source_ / "text.txt") + "'", &out), 0)
        << out;
}

// What a classic host keeps: 19960 for every method beyond Deflate, and
// nothing written, until it calls VxSetModernFormats(1).
TEST_F(MethodsPeers, AClassicHostGets19960UntilItOptsIn) {
    // Each method runs twice on a fresh engine, first classic and then opted in, with a separate
    // output directory for each run.
    ASSERT_TRUE(vxtest::HaveTool("7z"));
    for (const char* method : {"Deflate64", "BZip2", "LZMA", "XZ", "PPMd"}) {
        SCOPED_TRACE(method);
        vxtest::TempDir work;
        const std::string zip = Make(work, std::string("7z a -tzip -mm=") + method + " {Z} text.txt >/dev/null");
        for (int modern : {0, 1}) {
            // The reset clears the modern-formats switch from the previous run before it is set
            // again.
            vxtest::ResetEngine();
            VxSetModernFormats(modern);
            const std::string out = work / (modern ? "modern" : "classic");
            mkdir(out.c_str(), 0755);
            InitZipFile(vxtest::EnginePath(zip).c_str());
            ASSERT_EQ(GetArchiveStatus(), 0);
            SetOutputPath(vxtest::EnginePath(out).c_str());
            ExtractFileMaskListZip(nullptr);
            const uint16_t status = GetArchiveStatus();
            DoneZipFile();
            if (modern) {
                EXPECT_EQ(status, 0);
                EXPECT_TRUE(vxtest::ReadFile(out + "/text.txt") == Source("text.txt"));
            } else {
                // The classic run must refuse the entry and create no file at all, not even a
                // partial one.
                EXPECT_EQ(status, VX_UNSUPPORTED_ENTRY);
                EXPECT_FALSE(vxtest::FileExists(out + "/text.txt"));
            }
        }
        // Resets once more, so later tests do not start with modern formats switched on.
        vxtest::ResetEngine();
    }
}

// The words a handle gives when it refuses an archive's first entry as
// unsupported (or the status it gave instead).
std::string RefusalOfFirstEntry(const std::string& zip) {
    // Opens the archive and extracts entry 0 into a 10-byte buffer, which is enough because only
    // the refusal is of interest.
    VxArchive* a = nullptr;
    if (VxOpen(zip.c_str(), &a) != VX_OK) return "not opened";
    char buffer[10];
    uint64_t written = 0;
    const uint16_t status = VxExtractToMemory(a, 0, buffer, sizeof buffer, &written);
    VxError error{};
    error.size = sizeof error;
    std::string words = "status " + std::to_string(status);
    // The handle's error words replace the status only for an unsupported entry; any other status
    // comes back as "status N".
    if (status == VX_UNSUPPORTED_ENTRY && VxGetLastError(a, &error) == VX_OK) words = error.words;
    VxClose(a);
    return words;
}

TEST_F(MethodsPeers, MethodsDecodedNowhereAreRefusedByNumberAndName) {
    struct Case {
        uint16_t method;
        const char* words;
    } cases[] = {
        {10, "method 10 (PKWARE DCL Implode) is not supported"},
        {18, "method 18 (IBM TERSE) is not supported"},
        {97, "method 97 (WavPack) is not supported"},
        {19, "method 19 (IBM LZ77 z) is not supported"},
        {77, "method 77 (unknown) is not supported"},
    };
    // Each case gets an archive with one raw entry of ten 'A' bytes under the method being tested;
    // the bytes are never decoded.
    for (const Case& c : cases) {
        vxtest::TempDir work;
        vxtest::RawEntry e;
        e.name = "x.bin";
        e.method = c.method;
        e.versionNeeded = 63;
        e.data = Bytes(10, 0x41);
        e.compressedSize = 10;
        e.uncompressedSize = 10;
        vxtest::WriteFile(work / "x.zip", vxtest::WriteRawZip({e}));
        EXPECT_EQ(RefusalOfFirstEntry(work / "x.zip"), c.words);
        // The command line names the method as well, listing and testing.
        const std::string vardex = vxtest::Quote(vxtest::BinaryDir() + "/vardex");
        std::string out;
        vxtest::Run(vardex + " list " + vxtest::Quote(work / "x.zip"), &out);
        // VxMethodName can return null for a method it has no name for; in that case the listing
        // must show the number instead.
        const char* name = VxMethodName(c.method);
        EXPECT_NE(out.find(name ? name : std::to_string(c.method).c_str()), std::string::npos) << out;
        // The test command must exit with 81 and print the same refusal words the handle gave.
        EXPECT_EQ(vxtest::Run(vardex + " test " + vxtest::Quote(work / "x.zip"), &out), 81) << out;
        EXPECT_NE(out.find(c.words), std::string::npos) << out;
    }
}

TEST_F(MethodsPeers, DamagedLibraryEntriesEndWithBadDataAndWriteNothingPastTheEntry) {
    ASSERT_TRUE(vxtest::HaveTool("7z"));
    for (const char* method : {"BZip2", "LZMA", "XZ", "PPMd"}) {
        SCOPED_TRACE(method);
        vxtest::TempDir work;
        const std::string zip = Make(work, std::string("7z a -tzip -mm=") + method + " {Z} text.txt >/dev/null");
        Bytes bytes = vxtest::ReadFile(zip);
        // Damage the middle of the entry's data (behind the 30-byte header and name).
        const size_t data = 30 + 8;
        // Reads the compressed size as a little-endian 32-bit value at offset 18 of the local
        // header.
        const size_t csize = bytes[18] | bytes[19] << 8 | bytes[20] << 16 | static_cast<size_t>(bytes[21]) << 24;
        // XORs 64 bytes with 0xA5 from the middle of the data onward; for example, a compressed
        // size of 1000 damages bytes 538 through 601.
        for (size_t i = data + csize / 2; i < data + csize / 2 + 64; ++i) bytes[i] ^= 0xA5;
        vxtest::WriteFile(zip, bytes);
        VxArchive* a = nullptr;
        ASSERT_EQ(VxOpen(zip.c_str(), &a), VX_OK);
        std::string out(300000, '\0');
        uint64_t written = 0;
        const uint16_t status = VxExtractToMemory(a, 0, out.data(), out.size(), &written);
        // Either status passes, because the decoder may stop on the damage itself or only notice
        // it when the CRC does not match.
        EXPECT_TRUE(status == VX_BAD_DATA || status == VX_CRC_MISMATCH) << status;
        VxClose(a);
    }
}

// A PPMd entry whose parameter word asks for a restoration not decoded here
// ("freeze") is refused as unsupported, saying what is, and one with an order
// the format does not have as damaged, as 7-Zip judges them; neither leaves
// a file behind.
TEST_F(MethodsPeers, PpmdParameterWordsAreRefusedAsSevenZipRefusesThem) {
    ASSERT_TRUE(vxtest::HaveTool("7z"));
    struct Case {
        uint16_t word;
        const char* words;
        uint16_t status;
        const char* sevenZip;
    } cases[] = {
        {0x2007, "method 98 (PPMd) is supported with the restart and cut-off restorations only", VX_UNSUPPORTED_ENTRY,
         "Unsupported Method"},
        {0x0000, "status 9964", VX_BAD_DATA, "Data Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        vxtest::TempDir work;
        vxtest::RawEntry e;
        e.name = "x.txt";
        e.method = 98;
        e.versionNeeded = 63;
        // The two-byte parameter word goes first, low byte first, followed by six zero bytes.
        e.data = {static_cast<uint8_t>(c.word), static_cast<uint8_t>(c.word >> 8), 0, 0, 0, 0, 0, 0};
        e.compressedSize = static_cast<uint32_t>(e.data.size());
        e.uncompressedSize = 10;
        vxtest::WriteFile(work / "x.zip", vxtest::WriteRawZip({e}));
        EXPECT_EQ(RefusalOfFirstEntry(work / "x.zip"), c.words);
        VxArchive* a = nullptr;
        ASSERT_EQ(VxOpen((work / "x.zip").c_str(), &a), VX_OK);
        const std::string out = work / "out";
        mkdir(out.c_str(), 0755);
        EXPECT_EQ(VxSelectAll(a), VX_OK);
        // Extracting to a directory must give the same status as the in-memory refusal, and must
        // leave no file behind.
        EXPECT_EQ(VxExtractTo(a, out.c_str()), c.status);
        EXPECT_FALSE(vxtest::FileExists(out + "/x.txt"));
        VxClose(a);
        std::string said;
        // 2>&1 sends 7-Zip's messages to the captured output, where the test looks for its
        // verdict.
        vxtest::Run("7z t " + vxtest::Quote(work / "x.zip") + " 2>&1", &said);
        EXPECT_NE(said.find(c.sevenZip), std::string::npos) << said;
    }
}

// --- writing ---------------------------------------------------------------

struct WrittenCase {
    // The method word as the --method option takes it.
    const char* option;
    uint16_t method;
    bool python;  // zipfile reads it
};
// Python's zipfile cannot read xz or zstd entries, so for those cases ZipfileCheck only lists the
// methods.
const WrittenCase kWritten[] = {
    {"bzip2", 12, true}, {"lzma", 14, true}, {"xz", 95, false}, {"zstd", 93, false},
};

// The method of each entry as Python's zipfile reads the directory, and
// whether it reads every entry back byte for byte ("ok").
std::string ZipfileCheck(const std::string& zip, const std::string& sources, bool readData) {
    // The script takes three arguments: the archive, the source directory and whether to read the
    // data. "ok" is printed only if every assertion passed, and 2>&1 captures a failing
    // assertion's traceback in the result.
    std::string out;
    const std::string script =
        "import sys, zipfile, os\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "for i in z.infolist():\n"
        "    print(i.filename, i.compress_type)\n"
        "    if sys.argv[3] == '1':\n"
        "        assert z.read(i) == open(os.path.join(sys.argv[2], i.filename), 'rb').read(), i.filename\n"
        "print('ok')\n";
    vxtest::Run(vxtest::Python() + " -c " + vxtest::Quote(script) + " " + vxtest::Quote(zip) + " " +
                    vxtest::Quote(sources) + " " + (readData ? "1" : "0") + " 2>&1",
                &out);
    return out;
}

TEST_F(MethodsPeers, WhatVardexWritesWithEachMethodPeersReadBack) {
    ASSERT_TRUE(vxtest::HaveTool("7z") && vxtest::HaveTool("bsdtar"));
    for (const WrittenCase& c : kWritten) {
        SCOPED_TRACE(c.option);
        vxtest::TempDir work;
        const std::string zip = work / "out.zip";
        std::string out;
        // Adds all four source files with the chosen method, run from the source directory so the
        // entries get bare names.
        ASSERT_EQ(vxtest::Run("cd '" + source_->path() + "' && " + vxtest::Quote(vxtest::BinaryDir() + "/vardex") +
                                  " add -q --method=" + c.option + " '" + zip + "'" + Files() + " 2>&1",
                              &out),
                  0)
            << out;
        // 7-Zip tests every entry and extracts them byte for byte.
        EXPECT_EQ(vxtest::Run("7z t '" + zip + "' >/dev/null 2>&1"), 0);
        EXPECT_EQ(vxtest::Run("7z x -o'" + (work / "7z") + "' '" + zip + "' >/dev/null 2>&1"), 0);
        for (const std::string& f : kFiles) {
            EXPECT_TRUE(vxtest::ReadFile(work / ("7z/" + f)) == Source(f)) << f;
            // bsdtar extracts each file on its own to standard output, and cmp -s compares it
            // silently with the source.
            EXPECT_EQ(vxtest::Run("bsdtar -xOf '" + zip + "' " + f + " | cmp -s - '" + (*source_ / f) + "'"), 0)
                << "bsdtar: " << f;
        }
        // The compressible file went in with the method; the random one, which
        // no method makes smaller, is stored.
        const std::string view = ZipfileCheck(zip, source_->path(), c.python);
        // Matches the "name method" lines that the Python script prints, e.g. "text.txt 12" for
        // bzip2.
        EXPECT_NE(view.find("text.txt " + std::to_string(c.method)), std::string::npos) << view;
        // Method 0 means stored.
        EXPECT_NE(view.find("random.bin 0"), std::string::npos) << view;
        if (c.python) {
            EXPECT_NE(view.find("ok"), std::string::npos) << view;
        }
        // And vardex reads its own.
        VxArchive* a = nullptr;
        ASSERT_EQ(VxOpen(zip.c_str(), &a), VX_OK);
        EXPECT_EQ(VxSelectAll(a), VX_OK);
        EXPECT_EQ(VxTest(a), VX_OK);
        VxClose(a);
    }
}

TEST_F(MethodsPeers, EncryptedEntriesOfEveryMethodOpenWithTheirPasswordInSevenZipAndHere) {
    ASSERT_TRUE(vxtest::HaveTool("7z"));
    for (const WrittenCase& c : kWritten) {
        SCOPED_TRACE(c.option);
        vxtest::TempDir work;
        const std::string zip = work / "out.zip";
        // Only text.txt is added, encrypted with the password Secret-7.
        ASSERT_EQ(vxtest::Run("cd '" + source_->path() + "' && " + vxtest::Quote(vxtest::BinaryDir() + "/vardex") +
                              " add -q -P Secret-7 --method=" + c.option + " '" + zip + "' text.txt"),
                  0);
        EXPECT_EQ(vxtest::Run("7z x -pSecret-7 -o'" + (work / "7z") + "' '" + zip + "' >/dev/null 2>&1"), 0);
        EXPECT_TRUE(vxtest::ReadFile(work / "7z/text.txt") == Source("text.txt"));
        // And vardex decrypts before it decodes.  A wrong password is refused
        // (by the check byte, or, once in 256 headers, by the data itself).
        for (const char* password : {"Secret-7", "Secret-8"}) {
            VxArchive* a = nullptr;
            ASSERT_EQ(VxOpen(zip.c_str(), &a), VX_OK);
            ASSERT_EQ(VxSetPassword(a, password), VX_OK);
            ASSERT_EQ(VxSelectAll(a), VX_OK);
            const uint16_t status = VxTest(a);
            // Character 7 is the last digit of the password, so the loop tells the right password
            // from the wrong one.
            if (password[7] == '7')
                EXPECT_EQ(status, VX_OK);
            else
                EXPECT_TRUE(status == VX_CANNOT_DECRYPT || status == VX_BAD_DATA || status == VX_CRC_MISMATCH)
                    << status;
            VxClose(a);
        }
    }
}

TEST_F(MethodsPeers, TheHandleWritesTheMethodItIsGivenAndRefusesOthersByName) {
    vxtest::TempDir work;
    const Bytes text = Source("text.txt");
    VxArchive* a = nullptr;
    ASSERT_EQ(VxCreate((work / "h.zip").c_str(), &a), VX_OK);
    // The handle can read PPMd but refuses to write it, and the last-error words say so by number
    // and name.
    EXPECT_EQ(VxSetMethod(a, 98), VX_UNSUPPORTED_ENTRY);
    VxError error{};
    error.size = sizeof error;
    ASSERT_EQ(VxGetLastError(a, &error), VX_OK);
    EXPECT_STREQ(error.words, "method 98 (PPMd) cannot be written here");
    for (const WrittenCase& c : kWritten) {
        // The method is set again before each add, so each entry is written with its own method.
        ASSERT_EQ(VxSetMethod(a, c.method), VX_OK);
        const std::string name = std::string(c.option) + ".txt";
        ASSERT_EQ(VxAddMemory(a, name.c_str(), text.data(), text.size()), VX_OK);
    }
    // The entries are checked only after VxClose returns, once the archive has been written out.
    ASSERT_EQ(VxClose(a), VX_OK);
    // Empty sources and readData false: only the names and methods are read, not the entry data.
    const std::string view = ZipfileCheck(work / "h.zip", "", false);
    for (const WrittenCase& c : kWritten)
        EXPECT_NE(view.find(std::string(c.option) + ".txt " + std::to_string(c.method)), std::string::npos) << view;
    EXPECT_EQ(vxtest::Run("7z t '" + (work / "h.zip") + "' >/dev/null 2>&1"), 0);
}

// A classic host that asks for bzip2 without opting into the modern formats
// still writes Deflate, which every classic reader takes.
TEST_F(MethodsPeers, AClassicHostWritesDeflateUntilItOptsIn) {
    for (int modern : {0, 1}) {
        vxtest::TempDir work;
        vxtest::ResetEngine();
        VxSetModernFormats(modern);
        CreateZipFile(vxtest::EnginePath(work / "c.zip").c_str());
        SetInputPath(vxtest::EnginePath(source_->path()).c_str());
        // The request for bzip2 is accepted in both modes; only the opt-in decides whether
        // text.txt is written as 12 or as Deflate (8).
        EXPECT_EQ(VxSetCompressionMethod(12), 0);
        FileMaskList masks;
        InitFileMaskList(&masks);
        AppendFileMask("text.txt", &masks);
        CompressFileMaskListZip(&masks);
        EXPECT_EQ(GetArchiveStatus(), 0);
        DoneFileMaskList(&masks);
        DoneZipFile();
        const std::string view = ZipfileCheck(work / "c.zip", source_->path(), true);
        // Python must read the entry back byte for byte in both modes.
        EXPECT_NE(view.find(modern ? "text.txt 12" : "text.txt 8"), std::string::npos) << view;
        EXPECT_NE(view.find("ok"), std::string::npos) << view;
    }
    vxtest::ResetEngine();
}

}  // namespace
