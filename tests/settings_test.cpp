// Status, options, paths, password and descriptor exports.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/engine.h"
#include "support/test_support.h"

using vardex::DefaultEngine;

// Fixture for the setting exports: each test starts from a freshly reset engine, because every
// export here reads or writes the one DefaultEngine() state that the assertions inspect, so
// options, paths, password and status would otherwise carry over between tests.
class Settings : public ::testing::Test {
protected:
    void SetUp() override { vxtest::ResetEngine(); }
};

// The expected word shows the rule: once 0x8000 is on, an all-ones clear mask still leaves it set,
// while the ordinary bits 0x0001 and 0x0010 go.
TEST_F(Settings, OptionsOffCannotClearTheProtectedBit) {
    // Turns on the protected bit together with two ordinary bits, so the clear below has both
    // kinds of bit to act on.
    arOptionsOn(0x8000 | 0x0001 | 0x0010);
    arOptionsOff(0xFFFF);
    EXPECT_EQ(DefaultEngine().options, 0x8000);
}

// arOptionsAreOn needs all bits of the mask: with only 0x0001 on, 0x0003 fails because 0x0002 is
// off. A zero mask asks for no bit, so it is true.
TEST_F(Settings, OptionsAreOnNeedsEveryBitAndEmptyMaskIsTrue) {
    // Clearing first makes 0x0001 the only ordinary bit on, whatever arDefaultOptions holds.
    arOptionsOff(0xFFFF);
    arOptionsOn(0x0001);
    EXPECT_FALSE(arOptionsAreOn(0x0003));
    EXPECT_TRUE(arOptionsAreOn(0x0001));
    EXPECT_TRUE(arOptionsAreOn(0));
}

// After the reset in SetUp the option word equals arDefaultOptions, before any call has changed
// it.
TEST_F(Settings, InitialOptionWordIsDefaultOptions) { EXPECT_EQ(DefaultEngine().options, arDefaultOptions); }

// The cases show the rule depends on length, not on the last character. "C:\\" and "abc" have
// three characters and stay as they are. "data" gets one backslash. "data\\" gets a second one
// even though it already ends in one. Empty stays empty.
TEST_F(Settings, InputPathGetsOneBackslashWhenLongerThanThree) {
    struct Case {
        const char* in;
        const char* stored;
    } cases[] = {
        {"C:\\", "C:\\"}, {"abc", "abc"}, {"data", "data\\"}, {"data\\", "data\\\\"}, {"", ""},
    };
    // Each case overwrites the path left by the previous one, so no reset is needed in between;
    // the streamed input names the case that failed.
    for (const auto& c : cases) {
        SetInputPath(c.in);
        EXPECT_STREQ(DefaultEngine().inputPath, c.stored) << c.in;
    }
}

// Unlike the input path, a separator is added only when it is missing and the path does not end in
// a colon: "out\\" stays, "C:" and "" stay.
TEST_F(Settings, OutputPathEndsInSeparatorUnlessColonOrEmpty) {
    struct Case {
        const char* in;
        const char* stored;
    } cases[] = {{"out", "out\\"}, {"out\\", "out\\"}, {"C:", "C:"}, {"", ""}};
    for (const auto& c : cases) {
        SetOutputPath(c.in);
        EXPECT_STREQ(DefaultEngine().outputPath, c.stored) << c.in;
    }
}

// 1000 characters overflow every field. Output and input paths keep 255 characters and then get
// their separator, giving 256. Relative path and password get no separator, so they keep 255.
TEST_F(Settings, OverlongArgumentsAreCutNeverOverrun) {
    std::string longPath(1000, 'p');
    SetOutputPath(longPath.c_str());
    SetInputPath(longPath.c_str());
    SetRelativePath(longPath.c_str());
    SetCryptKey(longPath.c_str());
    EXPECT_EQ(strlen(DefaultEngine().outputPath), 256u);  // 255 characters and the separator
    EXPECT_EQ(strlen(DefaultEngine().inputPath), 256u);
    // The relative path takes no separator, so the cut text alone is left: 255.
    EXPECT_EQ(strlen(DefaultEngine().relativePath), 255u);
    EXPECT_EQ(strlen(DefaultEngine().password), 255u);
    // A multi-byte character is never cut in half.
    std::string umlauts;
    // 200 two-byte UTF-8 characters make 400 bytes. A cut at byte 255 would leave the first half
    // of the 128th character, so only 127 whole pairs, 254 bytes, are kept.
    for (int i = 0; i < 200; ++i) umlauts += "\xC3\xA4";
    SetCryptKey(umlauts.c_str());
    size_t kept = 254;
#ifdef _WIN32
    // In a single-byte ANSI code page each of the bytes is a character.
    CPINFO codePage{};
    // When the ANSI code page has one byte per character, each byte stands alone and the full 255
    // bytes are kept.
    if (GetCPInfo(CP_ACP, &codePage) && codePage.MaxCharSize == 1) kept = 255;
#endif
    EXPECT_EQ(strlen(DefaultEngine().password), kept);
}

// An empty key only clears passwordSet and leaves the old text in the buffer. Code that decides
// whether to encrypt must read passwordSet, not whether password is empty.
TEST_F(Settings, EmptyCryptKeyTurnsEncryptionOffButKeepsTheText) {
    SetCryptKey("secret");
    EXPECT_EQ(DefaultEngine().passwordSet, 1u);
    SetCryptKey("");
    EXPECT_EQ(DefaultEngine().passwordSet, 0u);
    EXPECT_STREQ(DefaultEngine().password, "secret");
}

// GetArcerVerDesc accepts only the version GetVersionDesc reports (20). With 19 it returns 9964
// and writes nothing, so d[0] keeps its fill. With 20 it returns 0 and writes the ten default
// words.
TEST_F(Settings, DescriptorReportsDefaultsAndTakesWordsSixToNine) {
    uint32_t v = 0;
    GetVersionDesc(&v);
    EXPECT_EQ(v, 20u);
    uint32_t d[10];
    // Filling with 0xAB makes any word the call leaves unwritten visible as 0xABABABAB.
    memset(d, 0xAB, sizeof d);
    EXPECT_EQ(GetArcerVerDesc(19, d), 9964u);
    EXPECT_EQ(d[0], 0xABABABABu);
    EXPECT_EQ(GetArcerVerDesc(20, d), 0u);
    const uint32_t defaults[10] = {1023, 20, 1, 32, 32, 1, 20, 32, 0, 1};
    EXPECT_EQ(memcmp(d, defaults, sizeof d), 0);

    // Words 0 to 5 are 9 and words 6 to 9 differ, so the checks below show which part
    // SetArcerStats takes: descriptor[0] stays 1023, while [6] becomes 60 and [9] becomes 3.
    uint32_t mine[10] = {9, 9, 9, 9, 9, 9, 60, 70, 80, 3};
    SetArcerStats(mine);
    EXPECT_EQ(DefaultEngine().descriptor[0], 1023u);
    EXPECT_EQ(DefaultEngine().descriptor[6], 60u);
    EXPECT_EQ(DefaultEngine().descriptor[9], 3u);
    // Even after SetArcerStats stored 3 in word 9, GetArcerDesc reports the default 1 there.
    GetArcerDesc(d);
    EXPECT_EQ(d[9], 1u);  // the Get functions always report the defaults
    // The status is set to 77 before a wrong-version call, so an unchanged 77 afterwards shows
    // that the returned 9964 was not stored as the status.
    SetArchiveStatus(77);
    EXPECT_EQ(SetArcerVerStats(21, mine), 9964u);
    EXPECT_EQ(GetArchiveStatus(), 77);  // the Ver functions do not store their code
}

// SetPackLevel returns the level it has just stored.
TEST_F(Settings, SetPackLevelStoresAndReturns) {
    EXPECT_EQ(SetPackLevel(3), 3);
    EXPECT_EQ(DefaultEngine().packLevel, 3);
}

// Every setting export must leave the archive status as it found it, including wrong-version
// descriptor calls that return an error code and callback setters given null.
TEST_F(Settings, NoSettingTouchesTheStatus) {
    // A zeroed buffer shared by the descriptor lambdas; SetArcerStats therefore receives all
    // zeros.
    uint32_t desc[10] = {};
    // Each call is paired with a name so that a failed expectation says which export changed the
    // status.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"arOptionsOn", [] { arOptionsOn(arUsePaths); }},
        {"arOptionsOff", [] { arOptionsOff(arUsePaths); }},
        {"arOptionsAreOn", [] { (void)arOptionsAreOn(arUsePaths); }},
        {"SetInputPath", [] { SetInputPath("in"); }},
        {"SetOutputPath", [] { SetOutputPath("out"); }},
        {"SetRelativePath", [] { SetRelativePath("base"); }},
        {"SetCryptKey", [] { SetCryptKey("pw"); }},
        {"SetCryptKey empty", [] { SetCryptKey(""); }},
        {"SetPackLevel", [] { (void)SetPackLevel(2); }},
        {"GetVersionDesc", [&] { GetVersionDesc(desc); }},
        {"GetArcerDesc", [&] { GetArcerDesc(desc); }},
        {"GetArcerVerDesc", [&] { (void)GetArcerVerDesc(20, desc); }},
        {"GetArcerVerDesc wrong version", [&] { (void)GetArcerVerDesc(19, desc); }},
        {"SetArcerStats", [&] { SetArcerStats(desc); }},
        {"SetArcerVerStats", [&] { (void)SetArcerVerStats(20, desc); }},
        {"SetArcerVerStats wrong version", [&] { (void)SetArcerVerStats(21, desc); }},
        {"SetSetFileNameProc", [] { SetSetFileNameProc(1, nullptr); }},
        {"SetSkipFileProc", [] { SetSkipFileProc(1, nullptr); }},
        {"SetSetCryptKeyProc", [] { SetSetCryptKeyProc(1, nullptr); }},
        {"SetSetProgressProc", [] { SetSetProgressProc(1, nullptr); }},
        {"SetOkToReplaceProc", [] { SetOkToReplaceProc(1, nullptr); }},
        {"SetGetNextDiskProc", [] { SetGetNextDiskProc(1, nullptr); }},
        {"SetSetSfxProgressProc", [] { SetSetSfxProgressProc(1, nullptr); }},
        {"file mask list", [] {
             // A full create, append and release cycle of a mask list must not touch the status
             // either.
             FileMaskList list;
             InitFileMaskList(&list);
             AppendFileMask("*.txt", &list);
             DoneFileMaskList(&list);
         }},
    };
    // Two starting values: 0 catches a call that records an error, and VX_CRC_MISMATCH catches a
    // call that clears one.
    for (uint16_t status : {uint16_t{0}, uint16_t{VX_CRC_MISMATCH}}) {
        for (const auto& [name, call] : calls) {
            // The status is set again before each call, so each call is judged from the same start
            // even after an earlier call failed its check.
            SetArchiveStatus(status);
            call();
            EXPECT_EQ(GetArchiveStatus(), status) << name;
        }
    }
}
