// Selecting entries by a mask list: the compiled selection gives what the
// matcher gives, a mask without wildcards names an entry under the
// platform's name rule (exactly on POSIX, ignoring case on Windows), and
// every operation that takes names (listing, extraction, test, delete,
// replace on add) follows that one rule.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/engine.h"
#include "api/masks.h"
#include "platform/platform.h"
#include "support/zip_writer.h"
#include "update_helpers.h"

using namespace vxtest;

namespace {

#ifdef _WIN32
constexpr bool kCaseCounts = false;
#else
constexpr bool kCaseCounts = true;
#endif

TEST(Selection, GivesWhatTheMatcherGivesForEveryMaskAndName) {
    // Every mask against every name: a selection compiled with the folded
    // rule agrees with the node matcher, and with the platform rule too
    // unless the mask is an exact name differing from the name in case.
    const std::vector<std::string> masks = {
        "*", "*.*", "*.TXT", "A?C.*", "AB*.DOC", "X.T*T", "DATA/*.*", "DATA/*.TXT", "data/a.txt", "DATA/A.TXT",
        "readme", "README.", "C:\\D\\E.F", "d/e.f", "\xC3\x84.txt", "a.txt", "A.TXT", "sub/", "?",
    };
    const std::vector<std::string> names = {
        "a.txt", "A.TXT", "abc.dat", "a_c", "AB*.doc", "x.t*t", "DATA/x.bin", "DATA/SUB/y", "data/a.txt",
        "DATA/A.TXT", "ABCD/DATA/x.bin", "readme", "README", "readme.", "c:/d/e.f", "d/e.f", "\xC3\xA4.txt",
        "sub/", "x", "",
    };
    for (const std::string& mask : masks) {
        FileMaskList list;
        InitFileMaskList(&list);
        ASSERT_TRUE(AppendFileMask(mask.c_str(), &list));
        vardex::Selection folded, platform;
        ASSERT_TRUE(folded.Compile(&list, vardex::NameRule::Folded));
        ASSERT_TRUE(platform.Compile(&list, vardex::NameRule::Platform));
        const bool exactName = mask.find_first_of("?") == std::string::npos && list.first->name[0] != '*' &&
                               list.first->ext[0] != '*';
        for (const std::string& name : names) {
            SCOPED_TRACE(mask + " vs " + name);
            const bool matches = vardex::NodeMatches(name.c_str(), list.first);
            EXPECT_EQ(folded.Selects(name.c_str()), matches);
            EXPECT_EQ(vardex::MaskListSelects(name.c_str(), &list), matches);
            if (!exactName || !kCaseCounts) {
                EXPECT_EQ(platform.Selects(name.c_str()), matches);
            } else {
                // On POSIX the name must be the mask's, byte for byte.
                FileMaskList nameList;
                InitFileMaskList(&nameList);
                ASSERT_TRUE(AppendFileMask(name.c_str(), &nameList));
                const bool same = strcmp(nameList.first->dir, list.first->dir) == 0 &&
                                  strcmp(nameList.first->name, list.first->name) == 0 &&
                                  strcmp(nameList.first->ext, list.first->ext) == 0;
                EXPECT_EQ(platform.Selects(name.c_str()), matches && same);
                DoneFileMaskList(&nameList);
            }
        }
        DoneFileMaskList(&list);
    }
}

TEST(Selection, ManyExactNamesAndWildcardsTogether) {
    // Thousands of exact names in one list, with wildcard masks beside them:
    // each name is found, and a wildcard still selects what it matches.
    Masks masks;
    for (int i = 0; i < 3000; ++i) masks.Add("dir/f" + std::to_string(i) + ".txt");
    masks.Add("other/*.LOG");
    vardex::Selection selection;
    ASSERT_TRUE(selection.Compile(masks.get(), vardex::NameRule::Platform));
    EXPECT_TRUE(selection.Selects("dir/f0.txt"));
    EXPECT_TRUE(selection.Selects("dir\\f2999.txt"));
    EXPECT_FALSE(selection.Selects("dir/f3000.txt"));
    EXPECT_FALSE(selection.Selects("f1.txt"));
    EXPECT_TRUE(selection.Selects("other/x.log"));
    EXPECT_FALSE(selection.Selects("other/sub/x.log"));

    vardex::Selection all;
    ASSERT_TRUE(all.Compile(nullptr, vardex::NameRule::Platform));
    EXPECT_TRUE(all.Selects("anything/at.all"));
}

// An archive holding case/a.txt and case/A.txt (and other.txt), made by
// Python's zipfile so that both names are there as given.
class NameCaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        VXTEST_NEEDS_POSIX("Python's zipfile to make and judge the archives");
        ResetEngine();
        Make({"case/a.txt", "case/A.txt", "other.txt"});
    }
    // Each entry holds its name.
    void Make(const std::vector<std::string>& names) {
        std::string code = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n";
        for (const std::string& n : names) code += "z.writestr('" + n + "','" + n + "')\n";
        Py(code, archive);
    }
    void TearDown() override { ResetEngine(); }
    std::vector<std::string> Listed(const std::string& mask) {
        ResetEngine();
        InitZipFile(EnginePath(archive).c_str());
        Masks masks({mask});
        ZipFileList list;
        InitZipFileList(&list);
        BuildZipFileList(&list, masks.get());
        std::vector<std::string> names;
        for (const ZipFileEntry* e = list.first; e; e = e->next) names.push_back(e->name);
        DoneZipFileList(&list);
        DoneZipFile();
        return names;
    }
    TempDir tmp;
    std::string archive = tmp / "case.zip";
};

TEST_F(NameCaseTest, DeletingANameKeepsTheNameThatDiffersInCase) {
    ResetEngine();
    InitZipFile(EnginePath(archive).c_str());
    Masks masks({"case/A.txt"});
    DeleteFileMaskListZip(masks.get());
    EXPECT_EQ(GetArchiveStatus(), 0);
    DoneZipFile();
    EXPECT_EQ(PyNames(archive), kCaseCounts ? Lines({"case/a.txt", "other.txt"}) : Lines({"other.txt"}));
}

TEST_F(NameCaseTest, ListingExtractingAndTestingByNameTakeTheOneEntry) {
    const std::vector<std::string> both = {"case/a.txt", "case/A.txt"};
    EXPECT_EQ(Listed("case/A.txt"), kCaseCounts ? std::vector<std::string>{"case/A.txt"} : both);
    // A wildcard mask ignores case as it always did.
    EXPECT_EQ(Listed("CASE/*.TXT"), both);

    ResetEngine();
    InitZipFile(EnginePath(archive).c_str());
    SetOutputPath(EnginePath(tmp / "out").c_str());
    arOptionsOn(arUsePaths);
    Masks masks({"case/a.txt"});
    ExtractFileMaskListZip(masks.get());
    EXPECT_EQ(GetArchiveStatus(), 0);
    EXPECT_EQ(ReadText(tmp / "out/case/a.txt"), "case/a.txt");
    EXPECT_EQ(FileExists(tmp / "out/case/A.txt"), false);
    DoneZipFile();
}

TEST_F(NameCaseTest, AddingANameThatDiffersInCaseAddsAnEntry) {
    Make({"case/a.txt", "other.txt"});
    std::filesystem::create_directories(tmp / "in/case");
    WriteFile(tmp / "in/case/A.txt", std::string("new upper"));
    WriteFile(tmp / "in/other.txt", std::string("new other"));
    ASSERT_EQ(UpdateArchive(archive, tmp / "in", {"case/A.txt", "other.txt"}), 0);
    // The same name replaces its entry, as it always did; on Windows the
    // name that differs in case does too.
    EXPECT_EQ(PyNames(archive), kCaseCounts ? Lines({"case/a.txt", "case/A.txt", "other.txt"})
                                            : Lines({"case/A.txt", "other.txt"}));
    const std::vector<uint8_t> lower = PyRead(archive, "case/a.txt");
    if (kCaseCounts) {
        EXPECT_EQ(std::string(lower.begin(), lower.end()), "case/a.txt");
    }
    const std::vector<uint8_t> other = PyRead(archive, "other.txt");
    EXPECT_EQ(std::string(other.begin(), other.end()), "new other");
}

}  // namespace
