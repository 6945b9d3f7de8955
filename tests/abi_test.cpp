// The shared library exports exactly the contract's functions (and
// extensions carrying the Vx prefix): nothing of the engine's internals.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/test_support.h"
#include "vardex32x.h"

namespace {

const std::set<std::string> kContract = {
    "AppendFileMask",       "BuildZipFileList",       "CompressFileMaskListZip", "CreateZipFile",
    "CreateZipSfx",         "CreateZipSfx2",          "DeleteFileMaskListZip",   "DoneFileMaskList",
    "DoneZipFile",          "DoneZipFileList",        "ExtractFileMaskListZip",  "GetArcerDesc",
    "GetArcerVerDesc",      "GetArchiveStatus",       "GetVersionDesc",          "InitFileMaskList",
    "InitZipFile",          "InitZipFileList",        "SetArcerStats",           "SetArcerVerStats",
    "SetArchiveStatus",     "SetCryptKey",            "SetGetNextDiskProc",      "SetInputPath",
    "SetOkToReplaceProc",   "SetOutputPath",          "SetPackLevel",            "SetRelativePath",
    "SetSetCryptKeyProc",   "SetSetFileNameProc",     "SetSetProgressProc",      "SetSetSfxProgressProc",
    "SetSkipFileProc",      "arOptionsAreOn",         "arOptionsOff",            "arOptionsOn",
};

TEST(Abi, LibraryExportsTheContractAndOnlyVxExtensionsBeside) {
    // A set silently drops a repeated name, so this count also catches a duplicate in the list as
    // well as a name added or removed without updating the expectation.
    ASSERT_EQ(kContract.size(), 36u);
    std::string out;
    // Only dynamic symbols the library defines are listed, so names it imports never reach the
    // loop; a failing nm stops the test with its output shown.
    ASSERT_EQ(vxtest::Run("nm -D --defined-only '" + vxtest::BinaryDir() + "/libvardex32.so'", &out), 0) << out;
    std::set<std::string> functions;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string address, type, name;
        // Each nm line reads as address, type letter and name; a line that does not split into all
        // three is skipped.
        if (!(fields >> address >> type >> name)) continue;
        // Names the toolchain reserves (sanitizer hooks, _init, _fini) are not the library's.
        if (name.rfind("_init", 0) == 0 || name.rfind("_fini", 0) == 0 || name.rfind("__", 0) == 0) continue;
        // This check covers every defined symbol, data included, while only code symbols count
        // toward the presence checks below.
        EXPECT_TRUE(kContract.count(name) || name.rfind("Vx", 0) == 0) << "exported beyond the contract: " << name;
        // Only type T, a global symbol in the text section, counts as an exported function, so a
        // contract name that shows up as data or as a weak symbol still reads as not exported.
        if (type == "T") functions.insert(name);
    }
    for (const std::string& name : kContract) EXPECT_TRUE(functions.count(name)) << "not exported: " << name;
    // Extensions the library must offer beside the contract; other Vx-prefixed exports are allowed
    // but not required.
    for (const char* name : {"VxVersion", "VxStatusText", "VxTestFileMaskListZip", "VxSetThreadCount", "VxSetExtractThreads", "VxSetStoreOnly",
                             "VxSetModernFormats", "VxSetArchiveComment", "VxSetCancelFlag", "VxLastSystemError", "VxOpen", "VxCreate", "VxClose", "VxGetEntryInfo",
                             "VxExtractToMemory", "VxAddFiles", "VxDelete", "VxSetKeepGoing", "VxGetArchiveComment"})
        EXPECT_TRUE(functions.count(name)) << "not exported: " << name;
}

// Every status code the public headers define has its own words, so a host
// (and the command line) never shows "unknown status" for a code the library
// can leave.
TEST(Abi, EveryStatusCodeOfTheHeadersHasItsOwnWords) {
    // Matches lines such as "#define VX_NAME 12u": the name must start with VX_ or Vx and the
    // value must carry the u suffix, so a define without it is not counted.
    const std::regex status(R"(#define\s+(VX_\w+|Vx\w+)\s+(\d+)u\b)");
    std::map<std::string, std::string> seen;  // text -> the code's name
    int codes = 0;
    for (const char* header : {"/include/vardex32.h", "/include/vardex32x.h", "/include/vxarchive.h"}) {
        std::ifstream in(vxtest::SourceDir() + header);
        ASSERT_TRUE(in) << header;
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (!std::regex_search(line, m, status)) continue;
            ++codes;
            const std::string text = VxStatusText(static_cast<uint16_t>(std::stoul(m[2])));
            EXPECT_NE(text, "unknown status") << m[1];
            // emplace fails when the text is already a key, and then at points to the code that
            // used it first; two names defining the same number also land here, since they get the
            // same text.
            const auto [at, fresh] = seen.emplace(text, m[1]);
            EXPECT_TRUE(fresh) << m[1] << " shares its words with " << at->second;
        }
    }
    // A floor on the matches, so headers reformatted past the pattern cannot let the loop pass by
    // matching nothing.
    EXPECT_GE(codes, 17);
    EXPECT_STREQ(VxStatusText(12345), "unknown status");
}

}  // namespace
