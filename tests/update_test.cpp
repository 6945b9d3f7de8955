// Adding and replacing entries: the update driver, the entry writer and the
// archive rewrite they share, checked through the exports and read back
// with Python's zipfile.
#include <gtest/gtest.h>

#include <filesystem>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "api/engine.h"
#include "platform/platform.h"
#include "platform/test_seam.h"
#include "update/update.h"
#include "update_helpers.h"
#include "vardex32x.h"

using namespace vxtest;

namespace {

// An archive written by Python with three deflated entries, an archive
// comment, an entry comment and an extra field.
void MakePythonArchive(const std::string& archive) {
    // The script reads the archive path from sys.argv[1], and rc gets its result. On disk the
    // entries hold 1200, 1800 and 800 bytes: "alpha " is 6 bytes times 200, "bravo " 6 times 300,
    // "charlie " 8 times 100. The kept b.txt size of 1800 checked later comes from here. A failing
    // ASSERT in this void helper only returns from the helper, but the test is still marked
    // failed.
    int rc = 0;
    Py("import zipfile,sys\n"
       "z=zipfile.ZipFile(sys.argv[1],\"w\",zipfile.ZIP_DEFLATED)\n"
       "z.comment=b\"archive comment\"\n"
       "i=zipfile.ZipInfo(\"a.txt\",(2020,1,2,3,4,6)); i.comment=b\"first\"; i.extra=b\"\\xfe\\xca\\x04\\x00abcd\"\n"
       "z.writestr(i, b\"alpha \"*200, zipfile.ZIP_DEFLATED)\n"
       "z.writestr(\"b.txt\", b\"bravo \"*300)\n"
       "z.writestr(\"c.txt\", b\"charlie \"*100)\n"
       "z.close()",
       archive, &rc);
    ASSERT_EQ(rc, 0);
}

// The callbacks are handed to the engine as plain function pointers, so their answers and records
// live in static members. Reset puts the defaults back before each case, so one case's answers
// never leak into the next.
struct Answers {
    // Per the cases below: 0 replaces the old entry, and the new data goes to the end of the
    // archive. 1, 7 and -1 keep the old entry. 2 cancels the whole update.
    static inline int32_t replaceAnswer = 0;
    static inline int replaceCalls = 0;
    // Per the cases below, 1 and 0 both let the update finish with status 0, and 2 cancels it.
    static inline int32_t skipAnswer = 1;
    static inline int skipCalls = 0;
    static inline std::vector<std::string> names;
    static inline std::string replaceExistingName;
    static void Reset() {
        replaceAnswer = 0;
        replaceCalls = 0;
        skipAnswer = 1;
        skipCalls = 0;
        names.clear();
        replaceExistingName.clear();
    }
    // The name of the entry already in the archive is recorded, so tests can check which entry the
    // engine asked about.
    static int32_t VARDEX_CALL OkToReplace(uint32_t, WIN32_FIND_DATAA* existing, WIN32_FIND_DATAA*) {
        ++replaceCalls;
        replaceExistingName = existing->cFileName;
        return replaceAnswer;
    }
    static int32_t VARDEX_CALL Skip(uint32_t, const char*) {
        ++skipCalls;
        return skipAnswer;
    }
    // Records the second name, which the tests see as a path led by a backslash, such as
    // "\\b.txt". Returning 1 always lets the entry go ahead.
    static int32_t VARDEX_CALL FileName(uint32_t, const char*, const char* to) {
        names.push_back(to);
        return 1;
    }
};

class UpdateTest : public ::testing::Test {
protected:
    // Each test starts from a fresh Python-written archive. original keeps its bytes, so a failed
    // update can be compared byte for byte. b.txt on disk (5000 bytes) differs from the archived
    // b.txt (1800 bytes), and d.txt is new (3000 bytes).
    void SetUp() override {
        VXTEST_NEEDS_POSIX("Python's zipfile to make and judge the archives");
        Answers::Reset();
        ResetEngine();
        MakePythonArchive(archive);
        original = ReadFile(archive);
        WriteFile(tmp / "b.txt", TextBytes(5000, 7));
        WriteFile(tmp / "d.txt", TextBytes(3000, 8));
    }
    // Fault injection is process-wide, so it is switched off here even when a test stopped early.
    // A writeBudget of -1 means no limit.
    void TearDown() override {
        vardex::platform::Faults().writeBudget = -1;
        vardex::platform::Faults().syncFails = false;
        ResetEngine();
    }
    // Opens the archive, registers what the test asks for and runs one update.
    uint16_t Update(const std::vector<std::string>& files, bool withReplaceProc, bool withSkipProc = false) {
        // The engine is reset first, so state from an earlier Update in the same test cannot carry
        // into this one.
        ResetEngine();
        InitZipFile(EnginePath(archive).c_str());
        // EXPECT and not ASSERT, because this helper returns a value.
        EXPECT_EQ(GetArchiveStatus(), 0);
        SetInputPath(EnginePath(tmp.path()).c_str());
        if (withReplaceProc) SetOkToReplaceProc(0, Answers::OkToReplace);
        if (withSkipProc) SetSkipFileProc(0, Answers::Skip);
        // FileName is always registered, so every test can see which names were added.
        SetSetFileNameProc(0, Answers::FileName);
        Masks masks(files);
        CompressFileMaskListZip(masks.get());
        // The status is read before DoneZipFile closes the archive.
        const uint16_t status = GetArchiveStatus();
        DoneZipFile();
        return status;
    }
    TempDir tmp;
    // This needs tmp, which is declared above it and so built first. Reordering the members would
    // read an unbuilt TempDir.
    std::string archive = tmp / "py.zip";
    std::vector<uint8_t> original;
};

TEST_F(UpdateTest, ReplacedEntryMovesToTheEndAndOtherEntriesKeepTheirBytes) {
    // The raw bytes of the carried-over entries are taken before the update, so the test can show
    // they are copied as they were and not compressed again.
    const std::vector<uint8_t> rawA = RawEntry(archive, "a.txt");
    const std::vector<uint8_t> rawC = RawEntry(archive, "c.txt");
    // Without an OkToReplace callback, the existing b.txt is replaced as with answer 0. That is
    // why the order becomes a, c, b, d.
    ASSERT_EQ(Update({"b.txt", "d.txt"}, false), 0);
    EXPECT_EQ(PyNames(archive), Lines({"a.txt", "c.txt", "b.txt", "d.txt"}));
    EXPECT_TRUE(PyTestZip(archive));
    EXPECT_EQ(PyRead(archive, "b.txt"), TextBytes(5000, 7));
    EXPECT_EQ(PyRead(archive, "d.txt"), TextBytes(3000, 8));
    EXPECT_EQ(RawEntry(archive, "a.txt"), rawA);
    EXPECT_EQ(RawEntry(archive, "c.txt"), rawC);
    // Comments and extra fields of carried-over entries survive.
    EXPECT_EQ(Py("import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\ni=z.getinfo(\"a.txt\")\n"
                 "print(z.comment, i.comment, i.extra, i.date_time)",
                 archive),
              "b'archive comment' b'first' b'\\xfe\\xca\\x04\\x00abcd' (2020, 1, 2, 3, 4, 6)\n");
    // The names are reported relative to the input path, each led by a backslash.
    EXPECT_EQ(Answers::names, (std::vector<std::string>{"\\b.txt", "\\d.txt"}));
}

TEST_F(UpdateTest, OkToReplaceAnswersDecideAboutTheOldEntry) {
    struct Case {
        int32_t answer;
        uint16_t status;
        const char* names;  // nullptr: the archive is unchanged
        size_t bSize;
    };
    // Answer 0 gives b.txt its new 5000 bytes at the end. Answers 1, 7 and -1 keep the old
    // 1800-byte entry in place and still add d.txt. Answer 2 cancels and leaves the archive
    // untouched.
    const Case cases[] = {
        {0, 0, "a.txt\nc.txt\nb.txt\nd.txt\n", 5000},
        {1, 0, "a.txt\nb.txt\nc.txt\nd.txt\n", 1800},
        {2, VX_CANCELLED, nullptr, 0},
        {7, 0, "a.txt\nb.txt\nc.txt\nd.txt\n", 1800},  // unknown answers keep the entry
        {-1, 0, "a.txt\nb.txt\nc.txt\nd.txt\n", 1800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // The bytes are restored each round, because the previous case rewrote the archive.
        WriteFile(archive, original);
        Answers::Reset();
        Answers::replaceAnswer = c.answer;
        // The file is named twice: the second naming never adds it again.
        EXPECT_EQ(Update({"b.txt", "d.txt", "b.txt"}, true), c.status);
        // One call, although b.txt is named twice.
        EXPECT_EQ(Answers::replaceCalls, 1);
        EXPECT_EQ(Answers::replaceExistingName, "b.txt");
        // py.!!! is the rewrite's temporary name. It must be gone after success and after cancel
        // alike.
        EXPECT_FALSE(FileExists(tmp / "py.!!!"));
        if (!c.names) {
            EXPECT_EQ(ReadFile(archive), original);
            continue;
        }
        EXPECT_EQ(PyNames(archive), c.names);
        EXPECT_TRUE(PyTestZip(archive));
        EXPECT_EQ(PyRead(archive, "b.txt").size(), c.bSize);
    }
}

TEST_F(UpdateTest, UnreadableSourceIsSkippedOrStopsAsTheCallbacksSay) {
    struct Case {
        bool skipProc;
        int32_t answer;
        uint16_t status;
    };
    // A skip callback answering 1 or 0 lets the update go on, and 2 cancels it. With no skip
    // callback the update stops with status 5.
    for (const Case& c : {Case{true, 1, 0}, Case{true, 0, 0}, Case{true, 2, VX_CANCELLED}, Case{false, 0, 5}}) {
        SCOPED_TRACE(c.answer);
        WriteFile(archive, original);
        Answers::Reset();
        Answers::skipAnswer = c.answer;
        // missing.txt vanished after it was named; d.txt comes after it.
        EXPECT_EQ(Update({"missing.txt", "d.txt"}, false, c.skipProc), c.status);
        // The skip callback is asked only about missing.txt. d.txt reads fine.
        EXPECT_EQ(Answers::skipCalls, c.skipProc ? 1 : 0);
        // On any failure the archive keeps its exact bytes and no temporary file is left.
        if (c.status != 0) {
            EXPECT_EQ(ReadFile(archive), original);
            EXPECT_FALSE(FileExists(tmp / "py.!!!"));
        } else {
            EXPECT_EQ(PyNames(archive), Lines({"a.txt", "b.txt", "c.txt", "d.txt"}));
        }
    }
    // A named file that matches an entry but is missing: the entry stays
    // when the host skips the file, and the update fails without a SkipFileProc.
    for (bool skipProc : {true, false}) {
        SCOPED_TRACE(skipProc);
        WriteFile(archive, original);
        // b.txt now matches an archive entry, but its source file is gone.
        std::remove((tmp / "b.txt").c_str());
        Answers::Reset();
        EXPECT_EQ(Update({"b.txt", "d.txt"}, true, skipProc), skipProc ? 0 : 5);
        EXPECT_EQ(Answers::skipCalls, skipProc ? 1 : 0);
        // OkToReplace is never asked about a source that could not be read.
        EXPECT_EQ(Answers::replaceCalls, 0);
        if (skipProc) {
            EXPECT_EQ(PyNames(archive), Lines({"a.txt", "b.txt", "c.txt", "d.txt"}));
            // 1800 bytes: the old archived b.txt stays.
            EXPECT_EQ(PyRead(archive, "b.txt").size(), 1800u);
        } else {
            EXPECT_EQ(ReadFile(archive), original);
        }
    }
    // A directory named for the update becomes an entry of its own.
    WriteFile(archive, original);
    // The directory is stored with a trailing slash, as "sub/".
    std::filesystem::create_directories(tmp / "sub");
    EXPECT_EQ(Update({"sub"}, false), 0);
    EXPECT_EQ(PyNames(archive), Lines({"a.txt", "b.txt", "c.txt", "sub/"}));
}

TEST_F(UpdateTest, EmptyMaskListAndPatternsRewriteWithoutAdding) {
    EXPECT_EQ(Update({}, false), 0);
    EXPECT_EQ(PyNames(archive), Lines({"a.txt", "b.txt", "c.txt"}));
    // Wildcard masks add nothing here. Only files named outright become entries, so the names list
    // stays empty.
    EXPECT_EQ(Update({"*.*", "*.txt", "x\\*.txt"}, false), 0);
    EXPECT_EQ(PyNames(archive), Lines({"a.txt", "b.txt", "c.txt"}));
    EXPECT_TRUE(PyTestZip(archive));
    EXPECT_EQ(Answers::names.size(), 0u);
}

TEST_F(UpdateTest, TheArchiveItselfIsPassedOverAFileUnderItsTemporaryNameIsNot) {
    // A file named like the temporary archive is the user's own: it is
    // added like any other and stays as it was.
    WriteFile(tmp / "py.!!!", "the user's own file");
    EXPECT_EQ(Update({"py.zip", "./py.zip", "py.!!!", "d.txt"}, false), 0);
    EXPECT_EQ(PyNames(archive), Lines({"a.txt", "b.txt", "c.txt", "py.!!!", "d.txt"}));
    EXPECT_EQ(ReadText(tmp / "py.!!!"), "the user's own file");
}

TEST_F(UpdateTest, ShortWriteAnywhereLeavesTheOldArchiveInPlace) {
    // A first, successful update measures the size of the rewritten archive, so the budgets below
    // fall across its whole length.
    ASSERT_EQ(Update({"b.txt", "d.txt"}, false), 0);
    const int64_t size = static_cast<int64_t>(ReadFile(archive).size());
    // Budgets that end the writing in a copied entry, a new entry's data or
    // header, the central directory and the end record.
    for (int64_t budget : {int64_t{0}, int64_t{10}, size / 8, size / 4, size / 2, 3 * size / 4, size - 30, size - 1}) {
        SCOPED_TRACE(budget);
        WriteFile(archive, original);
        ResetEngine();
        InitZipFile(EnginePath(archive).c_str());
        SetInputPath(EnginePath(tmp.path()).c_str());
        Masks masks{"b.txt", "d.txt"};
        // The budget limits how many bytes the engine may write. It is lifted straight after the
        // call, so DoneZipFile and the checks write freely.
        vardex::platform::Faults().writeBudget = budget;
        CompressFileMaskListZip(masks.get());
        vardex::platform::Faults().writeBudget = -1;
        EXPECT_EQ(GetArchiveStatus(), VX_SHORT_WRITE);
        // After the short write, the engine has closed its archive handle.
        EXPECT_EQ(vardex::DefaultEngine().archive.handle, -1);
        DoneZipFile();
        EXPECT_EQ(ReadFile(archive), original);
        EXPECT_FALSE(FileExists(tmp / "py.!!!"));
    }
}

TEST_F(UpdateTest, NewArchiveThatCannotBeFlushedNeverTakesTheArchivesPlace) {
    // A flush of the new archive that fails must keep it from replacing the old one, and no
    // temporary file may be left.
    vardex::platform::Faults().syncFails = true;
    EXPECT_EQ(Update({"b.txt", "d.txt"}, false), VX_FILE_ERROR);
    vardex::platform::Faults().syncFails = false;
    EXPECT_EQ(ReadFile(archive), original);
    EXPECT_FALSE(FileExists(tmp / "py.!!!"));
}

TEST_F(UpdateTest, ADirectoryUnderTheTemporaryNameNeitherStopsTheUpdateNorIsTouched) {
    // A directory, with content, sits at the temporary name. The update still succeeds and the
    // directory stays.
    std::filesystem::create_directories(tmp / "py.!!!/x");
    EXPECT_EQ(Update({"d.txt"}, false), 0);
    EXPECT_EQ(PyNames(archive), Lines({"a.txt", "b.txt", "c.txt", "d.txt"}));
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "py.!!!/x"));
}

TEST_F(UpdateTest, SourceThatShrinksWhileReadGivesFileError) {
    // The variable is static because a lambda converted to a plain function pointer cannot
    // capture.
    static std::string victim;
    victim = tmp / "big.bin";
    WriteFile(victim, RandomBytes(200000, 3));
    ResetEngine();
    InitZipFile(EnginePath(archive).c_str());
    SetInputPath(EnginePath(tmp.path()).c_str());
    // At the first progress report the source shrinks to 1000 bytes. If the resize fails,
    // returning 0 cancels the run, so the expected status 5 would not appear and the test fails
    // visibly.
    SetSetProgressProc(0, [](uint32_t, int32_t) VARDEX_CALL -> int32_t {
        std::error_code failed;
        std::filesystem::resize_file(victim, 1000, failed);
        if (failed) return 0;
        return 1;
    });
    Masks masks{"big.bin"};
    CompressFileMaskListZip(masks.get());
    EXPECT_EQ(GetArchiveStatus(), 5);
    DoneZipFile();
    EXPECT_EQ(ReadFile(archive), original);
}

TEST_F(UpdateTest, SourceOf4GiBStopsBeforeAnyDataIsRead) {
    const std::string huge = tmp / "huge.bin";
    WriteFile(huge, std::string());
    // 4 << 30 is 4294967296, one past the largest 32-bit size, 4294967295. resize_file makes it
    // without writing any data.
    std::filesystem::resize_file(huge, uint64_t{4} << 30);
    static int progressCalls;
    progressCalls = 0;
    ResetEngine();
    InitZipFile(EnginePath(archive).c_str());
    SetInputPath(EnginePath(tmp.path()).c_str());
    SetSetProgressProc(0, [](uint32_t, int32_t) VARDEX_CALL -> int32_t { return ++progressCalls, 1; });
    Masks masks{"huge.bin", "d.txt"};
    CompressFileMaskListZip(masks.get());
    EXPECT_EQ(GetArchiveStatus(), 5);
    DoneZipFile();
    // No progress report at all shows the size was refused before any data was read. d.txt, named
    // after the huge file, is not added either.
    EXPECT_EQ(progressCalls, 0);
    EXPECT_EQ(ReadFile(archive), original);
}

// 65535 entries is the most the 16-bit count fields of the end record can hold.
TEST_F(UpdateTest, The65536thEntryIsTooManyEntriesAndNothingIsWritten) {
    int rc = 0;
    // 65,535 empty stored entries, packed directly (zipfile would take seconds).
    Py("import struct,sys\nout=bytearray(); cd=bytearray()\n"
       "for i in range(65535):\n"
       " n=b\"e%05d\" % i; off=len(out)\n"
       " out+=struct.pack(\"<IHHHHHIIIHH\",0x04034b50,10,0,0,0,0x21,0,0,0,len(n),0)+n\n"
       " cd+=struct.pack(\"<IHHHHHHIIIHHHHHII\",0x02014b50,20,10,0,0,0,0x21,0,0,0,len(n),0,0,0,0,0,off)+n\n"
       "end=struct.pack(\"<IHHHHIIH\",0x06054b50,0,0,65535,65535,len(cd),len(out),0)\n"
       "open(sys.argv[1],\"wb\").write(out+cd+end)",
       archive, &rc);
    ASSERT_EQ(rc, 0);
    const std::vector<uint8_t> full = ReadFile(archive);
    // d.txt would be entry 65536.
    EXPECT_EQ(Update({"d.txt"}, false), VxTooManyEntries);
    EXPECT_EQ(ReadFile(archive), full);
    // The archive itself is fine: rewritten without a new entry it stays whole.
    EXPECT_EQ(Update({}, false), 0);
    EXPECT_EQ(ReadFile(archive), full);
}

TEST_F(UpdateTest, MoreThan65535NamedFilesAreRefusedBeforeAnyIsRead) {
    std::vector<std::string> names;
    // The names run from f0 to f65535, 65536 in all, and with d.txt that is 65537. The whole list
    // is refused before any file is looked at.
    for (int i = 0; i <= 65535; ++i) names.push_back("f" + std::to_string(i) + ".txt");
    names.push_back("d.txt");
    static int progressCalls;
    progressCalls = 0;
    ResetEngine();
    InitZipFile(EnginePath(archive).c_str());
    SetInputPath(EnginePath(tmp.path()).c_str());
    SetSetFileNameProc(0, Answers::FileName);
    SetSetProgressProc(0, [](uint32_t, int32_t) VARDEX_CALL -> int32_t { return ++progressCalls, 1; });
    Masks masks(names);
    CompressFileMaskListZip(masks.get());
    EXPECT_EQ(GetArchiveStatus(), VxTooManyEntries);
    DoneZipFile();
    EXPECT_EQ(progressCalls, 0);
    // No name is reported, so no entry got as far as being named.
    EXPECT_TRUE(Answers::names.empty());
    EXPECT_EQ(ReadFile(archive), original);
    EXPECT_FALSE(FileExists(tmp / "py.!!!"));
}

TEST(UpdateNewArchive, SecondUpdateWithoutReopeningKeepsTheFirstEntries) {
    VXTEST_NEEDS_POSIX("Python's zipfile to judge the archive");
    ResetEngine();
    TempDir tmp;
    WriteFile(tmp / "one.txt", TextBytes(1000, 1));
    WriteFile(tmp / "two.txt", TextBytes(1000, 2));
    const std::string archive = tmp / "new.zip";
    // A new archive, kept open across two updates.
    CreateZipFile(EnginePath(archive).c_str());
    SetInputPath(EnginePath(tmp.path()).c_str());
    {
        Masks masks{"one.txt"};
        CompressFileMaskListZip(masks.get());
        ASSERT_EQ(GetArchiveStatus(), 0);
    }
    {
        Masks masks{"two.txt"};
        CompressFileMaskListZip(masks.get());
        ASSERT_EQ(GetArchiveStatus(), 0);
    }
    DoneZipFile();
    EXPECT_EQ(PyNames(archive), Lines({"one.txt", "two.txt"}));
    EXPECT_TRUE(PyTestZip(archive));
    ResetEngine();
}

TEST(UpdateNewArchive, StripPathsStoresTheFileNameButReportsTheFullName) {
    VXTEST_NEEDS_POSIX("Python's zipfile to judge the archive");
    ResetEngine();
    TempDir tmp;
    std::filesystem::create_directories(tmp / "x/y");
    WriteFile(tmp / "x/y/deep.txt", TextBytes(100, 1));
    const std::string archive = tmp / "s.zip";
    CreateZipFile(EnginePath(archive).c_str());
    SetInputPath(EnginePath(tmp.path()).c_str());
    // Options stay set until turned off, so arStripPaths is cleared again below, before the
    // checks.
    arOptionsOn(arStripPaths);
    Answers::Reset();
    SetSetFileNameProc(0, Answers::FileName);
    Masks masks{"x\\y\\deep.txt"};
    CompressFileMaskListZip(masks.get());
    EXPECT_EQ(GetArchiveStatus(), 0);
    DoneZipFile();
    arOptionsOff(arStripPaths);
    EXPECT_EQ(PyNames(archive), "deep.txt\n");
    // The callback still gets the full relative path. Only the stored name is stripped.
    EXPECT_EQ(Answers::names, std::vector<std::string>{"\\x\\y\\deep.txt"});
    ResetEngine();
}

TEST(UpdateNames, StoredNameRules) {
    struct Case {
        const char* relative;
        uint16_t options;
        const char* path;
        const char* stored;
    };
    // Drive letters, server and share, a leading backslash and "." or ".." parts are dropped, not
    // resolved. So "..\\..\\x\\..\\a.txt" keeps x and gives "x\\a.txt". A relative path such as
    // "docs" is put in front of the stored name.
    const Case cases[] = {
        {"", 0, "dir\\a.txt", "dir\\a.txt"},
        {"", 0, "C:\\data\\a.txt", "data\\a.txt"},
        {"", 0, "\\\\server\\share\\dir\\a.txt", "dir\\a.txt"},
        {"", 0, "\\root\\a.txt", "root\\a.txt"},
        {"docs", 0, "C:\\work\\a.txt", "docs\\work\\a.txt"},
        {"", arNoInputPath, "C:\\work\\sub\\a.txt", "a.txt"},
        {"", 0, "..\\a.txt", "a.txt"},
        {"", 0, "..\\..\\x\\..\\a.txt", "x\\a.txt"},
        {"", 0, ".\\sub\\.\\a.txt", "sub\\a.txt"},
        {"C:\\base", 0, "a.txt", "base\\a.txt"},
        {"", arStripPaths, "x\\y\\a.txt", "a.txt"},
        {"", 0, "a\\C:x", "a\\C:x"},  // extracted under the same name
        {"", 0, "\\\\two.txt", "two.txt"},
        {"", 0, "sub\\.env", "sub\\.env"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ResetEngine();
        SetRelativePath(c.relative);
        arOptionsOn(c.options);
        // The buffer is the engine's own field size for stored names.
        char out[vardex::kPathField];
        vardex::EntryNameFor(vardex::DefaultEngine(), c.path, out);
        EXPECT_STREQ(out, c.stored);
    }
    ResetEngine();
}

TEST(UpdateNames, NamesOutsideAsciiAreWrittenAsUtf8) {
    VXTEST_NEEDS_POSIX("UTF-8 as the working form and Python's zipfile");
    ResetEngine();
    TempDir tmp;
    // Even a name CP437 could hold: tools on POSIX read only the UTF-8 flag.
    WriteFile(tmp / "caf\xc3\xa9.txt", "cp437 has e-acute");
    WriteFile(tmp / "\xe6\x97\xa5.txt", "cp437 has no CJK");
    const std::string archive = tmp / "u.zip";
    ASSERT_EQ(CreateArchive(archive, tmp.path(), {"caf\xc3\xa9.txt", "\xe6\x97\xa5.txt"}), 0);
    // 0x800 is bit 11 of the flags, the UTF-8 flag, which prints as 2048.
    EXPECT_EQ(Py("import zipfile,sys\nfor i in zipfile.ZipFile(sys.argv[1]).infolist(): "
                 "print(i.filename, i.flag_bits & 0x800)",
                 archive),
              "caf\xc3\xa9.txt 2048\n\xe6\x97\xa5.txt 2048\n");
    // Carried over by a later update, both names stay as they are.
    WriteFile(tmp / "z.txt", "z");
    ASSERT_EQ(UpdateArchive(archive, tmp.path(), {"z.txt"}), 0);
    EXPECT_EQ(Py("import zipfile,sys\nfor i in zipfile.ZipFile(sys.argv[1]).infolist(): "
                 "print(i.filename, i.flag_bits & 0x800)",
                 archive),
              "caf\xc3\xa9.txt 2048\n\xe6\x97\xa5.txt 2048\nz.txt 0\n");
    EXPECT_TRUE(PyTestZip(archive));
    ResetEngine();
}

}  // namespace

namespace {

TEST_F(UpdateTest, OpeningNeverRemovesRenamesOrReplacesAFile) {
    // What a crash of an older rewrite, or an unrelated file, may leave
    // beside an archive: opening only reads, and every file stays as it was.
    const std::vector<uint8_t> partial(original.begin(), original.begin() + 100);
    const std::vector<uint8_t> damagedJar = {'P', 'K', 3, 4, 'n', 'o', ' ', 'e', 'n', 'd'};
    struct Case {
        const char* opened;
        std::vector<uint8_t> openedBytes;  // empty: no file under that name
        const char* beside;
        uint16_t status;
    };
    // The cases open no file, a file cut to 100 bytes, and a damaged jar, which fail as shown,
    // then the whole archive. Beside each sits a file at the temporary name that must stay byte
    // for byte.
    const Case cases[] = {
        {"py.zip", {}, "py.!!!", VX_FILE_ERROR},
        {"py.zip", partial, "py.!!!", VX_NOT_AN_ARCHIVE},
        {"pack.jar", damagedJar, "pack.!!!", VX_NOT_AN_ARCHIVE},
        {"py.zip", original, "py.!!!", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opened);
        const std::string opened = tmp / c.opened;
        // The opened name starts absent. It is written again only when the case gives bytes for
        // it.
        std::remove(opened.c_str());
        if (!c.openedBytes.empty()) WriteFile(opened, c.openedBytes);
        WriteFile(tmp / c.beside, original);
        ResetEngine();
        InitZipFile(EnginePath(opened).c_str());
        EXPECT_EQ(GetArchiveStatus(), c.status);
        ZipFileList list;
        InitZipFileList(&list);
        // The listing runs even after a failed open, to show that it too only reads.
        BuildZipFileList(&list, nullptr);
        DoneZipFileList(&list);
        DoneZipFile();
        EXPECT_EQ(FileExists(opened), !c.openedBytes.empty());
        if (!c.openedBytes.empty()) {
            EXPECT_EQ(ReadFile(opened), c.openedBytes);
        }
        EXPECT_EQ(ReadFile(tmp / c.beside), original);
        std::remove((tmp / c.beside).c_str());
    }
}

}  // namespace

namespace {

TEST_F(UpdateTest, ProgressOfTheStoredPassAndCancelling) {
    static std::vector<int32_t> reports;
    static int32_t cancelAt;
    struct Case {
        size_t size;
        std::vector<int32_t> storedTail;  // the stored pass's reports, after Deflate's
    };
    // Random bytes do not compress, so a stored pass follows Deflate's. With 4096 bytes its last
    // report is 100. With 5000 bytes it is 81, which is 4096/5000 rounded down.
    for (const Case& c : {Case{4096, {0, 100}}, Case{5000, {0, 81}}}) {
        SCOPED_TRACE(c.size);
        WriteFile(archive, original);
        WriteFile(tmp / "r.bin", RandomBytes(c.size, 5));
        reports.clear();
        cancelAt = -1;
        ResetEngine();
        InitZipFile(EnginePath(archive).c_str());
        SetInputPath(EnginePath(tmp.path()).c_str());
        SetSetProgressProc(0, [](uint32_t, int32_t percent) VARDEX_CALL -> int32_t {
            reports.push_back(percent);
            return static_cast<int32_t>(reports.size()) == cancelAt ? 0 : 1;
        });
        Masks masks{"r.bin"};
        CompressFileMaskListZip(masks.get());
        ASSERT_EQ(GetArchiveStatus(), 0);
        DoneZipFile();
        ASSERT_GE(reports.size(), c.storedTail.size());
        EXPECT_EQ(std::vector<int32_t>(reports.end() - 2, reports.end()), c.storedTail);
        EXPECT_EQ(PyRead(archive, "r.bin"), RandomBytes(c.size, 5));

        // Cancelled in the stored pass: status 2926, the old archive back.
        WriteFile(archive, original);
        // The second run cancels at the count of reports the full run made, which is its last
        // report, inside the stored pass.
        cancelAt = static_cast<int32_t>(reports.size());
        reports.clear();
        ResetEngine();
        InitZipFile(EnginePath(archive).c_str());
        SetInputPath(EnginePath(tmp.path()).c_str());
        SetSetProgressProc(0, [](uint32_t, int32_t percent) VARDEX_CALL -> int32_t {
            reports.push_back(percent);
            return static_cast<int32_t>(reports.size()) == cancelAt ? 0 : 1;
        });
        CompressFileMaskListZip(masks.get());
        EXPECT_EQ(GetArchiveStatus(), VX_CANCELLED);
        DoneZipFile();
        EXPECT_EQ(ReadFile(archive), original);
    }
}

}  // namespace

namespace {

TEST(UpdateRoundTrip, OwnExtractionReadsWhatTheUpdateWrote) {
    for (const std::string password : {"", "s3cret"}) {
        SCOPED_TRACE(password);
        TempDir tmp;
        const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
            {"e.txt", {}}, {"t.txt", TextBytes(100000, 1)}, {"r.bin", RandomBytes(9000, 2)}};
        std::vector<std::string> names;
        for (const auto& [name, data] : files) {
            WriteFile(tmp / name, data);
            names.push_back(name);
        }
        const std::string archive = tmp / "rt.zip";
        ASSERT_EQ(CreateArchive(archive, tmp.path(), names, password), 0);
        std::filesystem::create_directories(tmp / "out");
        ResetEngine();
        InitZipFile(EnginePath(archive).c_str());
        SetOutputPath(EnginePath(tmp / "out").c_str());
        SetCryptKey(password.c_str());
        // The key is set above, and this callback offers no other.
        SetSetCryptKeyProc(0, [](uint32_t, char*, const char*) VARDEX_CALL -> int32_t { return 0; });
        ExtractFileMaskListZip(nullptr);
        EXPECT_EQ(GetArchiveStatus(), 0);
        DoneZipFile();
        for (const auto& [name, data] : files) EXPECT_EQ(ReadFile(tmp / ("out/" + name)), data) << name;
    }
    ResetEngine();
}

}  // namespace

// Store-only and the archive comment are extensions a host opts into: each
// lasts until the next InitZipFile, so a classic host never meets them.
TEST_F(UpdateTest, StoreOnlyAndANewArchiveCommentLastUntilTheArchiveIsOpenedAgain) {
    // The archive is opened without ResetEngine, so the extensions set next apply to this open
    // only.
    InitZipFile(EnginePath(archive).c_str());
    SetInputPath(EnginePath(tmp.path()).c_str());
    EXPECT_EQ(VxSetStoreOnly(1), 0);
    const std::string comment = "new comment\nline two";
    EXPECT_EQ(VxSetArchiveComment(comment.data(), static_cast<uint32_t>(comment.size())), 0);
    // A null comment with a nonzero length is refused.
    EXPECT_EQ(VxSetArchiveComment(nullptr, 3), VX_FILE_ERROR);
    // 0x10000 is 65536, one more than the 16-bit comment length field can hold.
    EXPECT_EQ(VxSetArchiveComment(comment.data(), 0x10000), VX_FILE_ERROR);
    Masks masks({"b.txt"});
    CompressFileMaskListZip(masks.get());
    ASSERT_EQ(GetArchiveStatus(), 0);
    DoneZipFile();
    const std::string info = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\n"
                             "print(z.comment, z.getinfo('b.txt').compress_type, z.testzip())";
    // compress_type 0 means stored, and testzip's None means every entry checked out.
    EXPECT_EQ(Py(info, archive), "b'new comment\\nline two' 0 None\n");
    EXPECT_EQ(PyRead(archive, "b.txt"), TextBytes(5000, 7));

    // Opened again: Deflate as designed, and the comment the archive has.
    ASSERT_EQ(Update({"b.txt"}, false), 0);
    // 8 is Deflate. Store-only ended when the archive was opened again, but the comment it wrote
    // stays in the archive.
    EXPECT_EQ(Py(info, archive), "b'new comment\\nline two' 8 None\n");
    // A comment of length 0 removes it.
    InitZipFile(EnginePath(archive).c_str());
    SetInputPath(EnginePath(tmp.path()).c_str());
    EXPECT_EQ(VxSetArchiveComment("", 0), 0);
    Masks none;
    CompressFileMaskListZip(none.get());
    ASSERT_EQ(GetArchiveStatus(), 0);
    DoneZipFile();
    EXPECT_EQ(Py(info, archive), "b'' 8 None\n");
}

// A change started from a callback of a change in progress on the same
// archive: before, the nested update waited for the lock its own process
// held (for ever).  Now every such call is refused with VxBusy at once, and
// the running change ends as if it had not been made.
TEST_F(UpdateTest, ChangesStartedFromACallbackOfAChangeAreRefusedAsBusy) {
    // Each row starts one kind of change on the engine while the outer change is still running.
    struct Nested {
        const char* what;
        void (*call)(const std::string& archive, const std::string& dir);
    };
    static const Nested kNested[] = {
        {"update", [](const std::string&, const std::string&) { CompressFileMaskListZip(Masks{"d.txt"}.get()); }},
        {"delete", [](const std::string&, const std::string&) { DeleteFileMaskListZip(Masks{"a.txt"}.get()); }},
        {"self-extractor",
         [](const std::string&, const std::string& dir) {
             CreateZipSfx(EnginePath(dir + "/nested.sfx").c_str(), Masks{"d.txt"}.get(), 3, 0, "", "");
         }},
        {"open", [](const std::string& archive, const std::string&) { InitZipFile(EnginePath(archive).c_str()); }},
        {"create", [](const std::string&, const std::string& dir) { CreateZipFile(EnginePath(dir + "/n.zip").c_str()); }},
        {"close", [](const std::string&, const std::string&) { DoneZipFile(); }},
    };
    static const Nested* nested;
    static std::vector<uint16_t> statuses;
    static std::string nestedArchive, nestedDir;
    // Only the first callback of the outer run nests a call. The placeholder status is pushed
    // before the nested call, so callbacks made inside it return at once.
    auto once = [] {
        if (!statuses.empty()) return;
        statuses.push_back(0xFFFF);  // no second call from the nested one's own callbacks
        nested->call(nestedArchive, nestedDir);
        statuses.back() = GetArchiveStatus();
    };
    static void (*onceCall)() = nullptr;
    // Unary plus turns the captureless lambda into a function pointer. It is kept in a static so
    // the captureless callbacks can reach it.
    onceCall = +once;
    nestedArchive = archive;
    nestedDir = tmp.path();
    for (const bool outerDeletes : {false, true}) {
        for (const Nested& n : kNested) {
            SCOPED_TRACE(std::string(n.what) + (outerDeletes ? " from a delete" : " from an update"));
            nested = &n;
            statuses.clear();
            WriteFile(archive, original);
            ResetEngine();
            InitZipFile(EnginePath(archive).c_str());
            SetInputPath(EnginePath(tmp.path()).c_str());
            SetSetProgressProc(0, [](uint32_t, int32_t) VARDEX_CALL -> int32_t {
                onceCall();
                return 1;
            });
            SetSetFileNameProc(0, [](uint32_t, const char*, const char*) VARDEX_CALL -> int32_t {
                onceCall();
                return 1;
            });
            if (outerDeletes)
                DeleteFileMaskListZip(Masks{"c.txt"}.get());
            else
                CompressFileMaskListZip(Masks{"b.txt"}.get());
            EXPECT_EQ(GetArchiveStatus(), 0);
            // Exactly one nested call was made, and it was refused as busy.
            EXPECT_EQ(statuses, std::vector<uint16_t>{VxBusy});
            DoneZipFile();
            // The outer change still completes. A delete of c.txt leaves a and b, and an update
            // moves the new b.txt to the end.
            EXPECT_EQ(PyNames(archive), outerDeletes ? Lines({"a.txt", "b.txt"}) : Lines({"a.txt", "c.txt", "b.txt"}));
            if (!outerDeletes) {
                EXPECT_EQ(PyRead(archive, "b.txt"), TextBytes(5000, 7));
            }
            // Neither the nested self-extractor nor the nested new archive was made.
            EXPECT_FALSE(std::filesystem::exists(tmp / "nested.sfx"));
            EXPECT_FALSE(std::filesystem::exists(tmp / "n.zip"));
        }
    }
}
