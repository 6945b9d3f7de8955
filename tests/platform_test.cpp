// The platform layer: code pages, file attributes, file and DOS times,
// find-first, modules and the temporary directory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "api/names.h"
#include "common/text.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace pf = vardex::platform;

namespace {

// Gives lowercase hex, two digits per byte, the form Python's bytes.hex() prints, so results
// compare with the script's output as strings.
std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // High nibble first: byte 0xC3 gives "c3".
    for (unsigned char c : bytes) out += digits[c >> 4], out += digits[c & 15];
    return out;
}

// Joins the two 32-bit halves into one count of 100-nanosecond ticks.
uint64_t Ticks(const FILETIME& ft) { return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

// FILETIME lists its low half first, so the truncated value comes first in the braces.
FILETIME FromTicks(uint64_t t) { return FILETIME{uint32_t(t), uint32_t(t >> 32)}; }

constexpr uint64_t kTicksPerSecond = 10000000;
// Ticks from 1601-01-01 to 1970-01-01: 11,644,473,600 seconds times 10,000,000.
constexpr uint64_t kUnixEpochTicks = 116444736000000000ULL;

// Turns seconds since 1970 into FILETIME ticks. 315532800 (1980-01-01) gives 116444736000000000 +
// 3155328000000000 = 119600064000000000.
uint64_t TicksOfUnix(int64_t seconds) { return kUnixEpochTicks + uint64_t(seconds) * kTicksPerSecond; }

using vxtest::ZoneGuard;

}  // namespace

// --- code pages -----------------------------------------------------------

TEST(CodePages, EveryCp437ByteMatchesPythonsCodecBothWays) {
    VXTEST_NEEDS_POSIX("UTF-8 as the working form");
    // Python prints, for each byte from 1 to 255, the UTF-8 of its CP437 character in hex, one
    // line per byte. Byte 0 is left out because a zero byte ends conversion.
    std::string expected;
    ASSERT_EQ(vxtest::Run(vxtest::Python() + " -c \"import sys; sys.stdout.write(''.join(bytes([b]).decode('cp437')"
                          ".encode('utf-8').hex() + chr(10) for b in range(1, 256)))\"",
                          &expected),
              0);
    // line is the offset in Python's output where the next expected line starts.
    size_t line = 0;
    for (int b = 1; b < 256; ++b) {
        const size_t end = expected.find('\n', line);
        ASSERT_NE(end, std::string::npos);
        const std::string want = expected.substr(line, end - line);
        line = end + 1;

        const uint8_t in = uint8_t(b);
        char utf8[8];
        // One OEM byte goes in; n is the number of UTF-8 bytes written.
        const size_t n = pf::OemToChar(&in, 1, utf8, sizeof utf8);
        EXPECT_EQ(Hex(std::string(utf8, n)), want) << "byte " << b;

        char back[4];
        // Converting back must give exactly one byte, equal to the one that went in. So every byte
        // from 1 to 255 survives the round trip.
        ASSERT_EQ(pf::CharToOem(utf8, back, sizeof back), 1u) << "byte " << b;
        EXPECT_EQ(uint8_t(back[0]), in) << "byte " << b;
    }
}

TEST(CodePages, CharactersWithoutCp437FormBecomeQuestionMarks) {
    VXTEST_NEEDS_POSIX("UTF-8 as the working form");
    char out[32];
    // Five characters in, five bytes out: each character without a CP437 form becomes a single
    // '?', whether its UTF-8 takes three bytes or four.
    EXPECT_EQ(pf::CharToOem("a\xE2\x82\xAC" "b\xE6\x97\xA5\xF0\x9F\x98\x80", out, sizeof out), 5u);  // a€b日😀
    EXPECT_STREQ(out, "a?b??");
}

TEST(CodePages, MalformedUtf8IsOneQuestionMarkPerByteAndNeverOverRead) {
    VXTEST_NEEDS_POSIX("UTF-8 as the working form");
    // Unlike well-formed characters, every byte that belongs to no valid sequence gives its own
    // '?'. So the overlong '/' gives two and the surrogate gives three.
    struct Case {
        std::string in;
        const char* oem;   // CharToOem
        const char* utf8;  // Utf8Copy
    } cases[] = {
        {"\xC3", "?", "?"},                       // lead byte at the very end
        {"x\xE2\x82", "x??", "x??"},              // three-byte sequence cut short
        {"\x80\xBF", "??", "??"},                 // stray continuation bytes
        {"\xC0\xAF", "??", "??"},                 // overlong '/'
        {"\xED\xA0\x80", "???", "???"},           // UTF-16 surrogate
        {"\xF8\x88\x80\x80\x80", "?????", "?????"},
        {"\xC3\xA4", "\x84", "\xC3\xA4"},         // well-formed ä for contrast
    };
    for (const auto& c : cases) {
        // Exact-size heap copies so the sanitizer sees any read past the end.
        std::unique_ptr<char[]> in(new char[c.in.size() + 1]);
        memcpy(in.get(), c.in.c_str(), c.in.size() + 1);
        char out[16];
        pf::CharToOem(in.get(), out, sizeof out);
        EXPECT_STREQ(out, c.oem) << Hex(c.in);

        // Utf8Copy takes a length, so this copy carries no terminator. The copy for CharToOem
        // keeps one, since that call gets no length.
        std::unique_ptr<uint8_t[]> raw(new uint8_t[c.in.size()]);
        memcpy(raw.get(), c.in.data(), c.in.size());
        char copy[32];
        pf::Utf8Copy(raw.get(), c.in.size(), copy, sizeof copy);
        EXPECT_STREQ(copy, c.utf8) << Hex(c.in);
    }
}

TEST(CodePages, OutputsStopAtCapacityOnACharacterBoundary) {
    VXTEST_NEEDS_POSIX("UTF-8 as the working form");
    // 0x80 is Ç (two UTF-8 bytes), 0xB0 is ░ (three).
    const std::vector<uint8_t> twoByte(300, 0x80), threeByte(300, 0xB0);
    // Capacities count the terminator. Every input, 300 bytes of OEM or 150 two-byte characters,
    // is longer than cap 7 allows.
    for (size_t cap : {1u, 2u, 3u, 4u, 7u, 256u}) {
        std::vector<char> out(cap + 8, '#');
        size_t n = pf::OemToChar(twoByte.data(), twoByte.size(), out.data(), cap);
        // Only whole two-byte characters fit in cap-1 bytes: cap 7 keeps 6, cap 4 keeps 2, and cap
        // 1 keeps 0 and writes only the terminator.
        EXPECT_EQ(n, (cap - 1) / 2 * 2) << cap;
        EXPECT_EQ(out[n], '\0');
        EXPECT_EQ(out[cap], '#') << "written past capacity " << cap;

        std::fill(out.begin(), out.end(), '#');
        n = pf::OemToChar(threeByte.data(), threeByte.size(), out.data(), cap);
        // Three-byte characters: cap 7 keeps 6 bytes, cap 4 keeps 3, cap 3 keeps none.
        EXPECT_EQ(n, (cap - 1) / 3 * 3) << cap;
        EXPECT_EQ(out[cap], '#');

        std::string utf8;
        for (int i = 0; i < 150; ++i) utf8 += "\xC3\xA4";
        std::fill(out.begin(), out.end(), '#');
        n = pf::Utf8Copy(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size(), out.data(), cap);
        EXPECT_EQ(n, (cap - 1) / 2 * 2) << cap;
        EXPECT_EQ(out[cap], '#');

        std::fill(out.begin(), out.end(), '#');
        n = pf::CharToOem(utf8.c_str(), out.data(), cap);
        // Each ä becomes one OEM byte, so cap-1 bytes are kept until the 150 characters run out at
        // cap 256.
        EXPECT_EQ(n, std::min<size_t>(cap - 1, 150));
        EXPECT_EQ(out[cap], '#');
    }
    char none = '#';
    // A capacity of zero writes nothing, not even a terminator, and reports 0.
    EXPECT_EQ(pf::OemToChar(twoByte.data(), 1, &none, 0), 0u);
    EXPECT_EQ(none, '#');
}

TEST(CodePages, ConversionStopsAtAZeroByteInsideTheInput) {
    VXTEST_NEEDS_POSIX("UTF-8 as the working form");
    const uint8_t in[] = {'a', 0, 'b'};
    char out[8];
    // The length given is 3, yet the zero byte ends the input after one byte.
    EXPECT_EQ(pf::OemToChar(in, sizeof in, out, sizeof out), 1u);
    EXPECT_STREQ(out, "a");
}

// The working form's code page: UTF-8 on POSIX, the ANSI code page on Windows.
unsigned WorkingCodePage() {
#ifdef _WIN32
    return GetACP();
#else
    return 65001;
#endif
}

TEST(CodePages, TextCopiesAreCutByWholeCharactersOfTheWorkingForm) {
    struct Case {
        unsigned codePage;
        std::string text;
        size_t cap;
        std::string kept;
    } cases[] = {
        {65001, "abc\xC3\xA4", 5, "abc"},              // a two-byte sequence is not split
        {65001, "ab\xE2\x82\xAC", 5, "ab"},            // nor a three-byte one
        {65001, "ab\xE2\x82\xAC", 6, "ab\xE2\x82\xAC"},
        {1252, "abc\xC3\xA4", 5, "abc\xC3"},          // every byte is a character
        {1252, "ab\xE2\x82\xAC", 5, "ab\xE2\x82"},
        {932, "ab\x82\xA0z", 4, "ab"},                // a lead byte without its trail byte is left out
        {932, "a\x82\xA0z", 4, "a\x82\xA0"},
        {932, "ab\x82\x5C\x82\x5C", 6, "ab\x82\x5C"},  // a trail byte like a backslash belongs to its lead
    };
    // Only the rows for the code page in use run.
    const unsigned codePage = WorkingCodePage();
    int seen = 0;
    for (const auto& c : cases) {
        if (c.codePage != codePage) continue;
        ++seen;
        char field[16];
        memset(field, '#', sizeof field);
        // cap counts the terminator, so cap 5 leaves 4 bytes. Under UTF-8, "abc" plus the first
        // byte of ä would split a character, so 3 bytes are kept; where every byte is a character,
        // 4 are kept. The return value is the number of bytes kept.
        EXPECT_EQ(vardex::CopyText(field, c.cap, c.text.c_str()), c.kept.size()) << Hex(c.text) << " " << c.cap;
        EXPECT_EQ(std::string(field), c.kept) << Hex(c.text) << " " << c.cap;
        EXPECT_EQ(field[c.cap], '#') << "written past the field";
    }
    // A longer text never goes past the longest kept.
    std::string longText(400, 'x');
    char big[300];
    // A 400-byte text into a 300-byte field still keeps no more than kMaxText bytes.
    EXPECT_EQ(vardex::CopyText(big, sizeof big, longText.c_str()), vardex::kMaxText);
    // The skip comes after the long-text check, so that check runs under any code page.
    if (seen == 0) GTEST_SKIP() << "no cut cases for code page " << codePage;
}

// Relative paths are trimmed by characters: a double-byte character counts
// once, and a trail byte that looks like a UTF-8 continuation is no character
// of its own.
TEST(CodePages, NamesAreCountedByWholeCharactersOfTheWorkingForm) {
    struct Case {
        unsigned codePage;
        std::string text;
        size_t characters;
        size_t bytesOfTwo;  // BytesOfCharacters(text, 2)
    } cases[] = {
        {65001, "a\xC3\xA4\xE2\x82\xACz", 4, 3},
        {65001, "\xE2\x82\xAC", 1, 3},
        {1252, "a\xC3\xA4\xE2\x82\xACz", 7, 2},
        {932, "\x82\xA0\x82\x5C\\b", 4, 4},  // two characters whose trail bytes are 0xA0 and '\\'
        {932, "a\x82", 2, 2},                // a lead byte at the end stands alone
    };
    const unsigned codePage = WorkingCodePage();
    int seen = 0;
    for (const auto& c : cases) {
        if (c.codePage != codePage) continue;
        ++seen;
        // Under UTF-8, "a", "ä", "€" and "z" are four characters, and the first two take 1 + 2 = 3
        // bytes. Where every byte is a character, the same text counts 7 characters and the first
        // two take 2 bytes.
        EXPECT_EQ(vardex::CharacterCount(c.text.c_str()), c.characters) << Hex(c.text);
        EXPECT_EQ(vardex::BytesOfCharacters(c.text.c_str(), 2), c.bytesOfTwo) << Hex(c.text);
        // Asking for more characters than the text holds gives its whole length.
        EXPECT_EQ(vardex::BytesOfCharacters(c.text.c_str(), 100), c.text.size()) << Hex(c.text);
    }
    if (seen == 0) GTEST_SKIP() << "no counting cases for code page " << codePage;
}

// --- times ------------------------------------------------------------------

TEST(Times, DosDateTimeConvertsBothWaysWithinItsRange) {
    // The rows cover the first DOS day, a leap day, a middle date and 2107-12-31 23:59:58. That
    // last row is the greatest value the year field (1980 + 127) and the two-second grid can hold.
    struct Case {
        int year, month, day, hour, minute, second;
        int64_t unixSeconds;  // the same wall-clock reading counted as UTC
    } cases[] = {
        {1980, 1, 1, 0, 0, 0, 315532800},
        {2000, 2, 29, 23, 59, 58, 951868798},
        {2024, 7, 15, 12, 34, 56, 1721046896},
        {2107, 12, 31, 23, 59, 58, 4354819198},
    };
    for (const auto& c : cases) {
        // Year minus 1980 goes in bits 9–15, month in 5–8, day in 0–4.
        const uint16_t date = uint16_t(((c.year - 1980) << 9) | (c.month << 5) | c.day);
        // Hour goes in bits 11–15, minute in 5–10, and halved seconds in 0–4: 12:34:56 packs as
        // 24576 + 1088 + 28 = 25692.
        const uint16_t time = uint16_t((c.hour << 11) | (c.minute << 5) | (c.second / 2));
        FILETIME ft{};
        ASSERT_TRUE(pf::DosDateTimeToFileTime(date, time, &ft)) << c.year;
        // No zone offset is applied in either direction; local time and UTC are converted by
        // separate calls.
        EXPECT_EQ(Ticks(ft), TicksOfUnix(c.unixSeconds)) << c.year;
        uint16_t d = 0, t = 0;
        ASSERT_TRUE(pf::FileTimeToDosDateTime(&ft, &d, &t)) << c.year;
        EXPECT_EQ(d, date);
        EXPECT_EQ(t, time);
    }
}

TEST(Times, OddSecondsAndFractionsRoundDownToTheTwoSecondGrid) {
    // 2024-07-15 12:34:59.9 -> 12:34:58
    FILETIME ft = FromTicks(TicksOfUnix(1721046899) + 9999999);
    uint16_t d = 0, t = 0;
    // 1721046899 is 12:34:59 of the date above, and 9,999,999 ticks add 0.9999999 s. The
    // conversion drops both the fraction and the odd second.
    ASSERT_TRUE(pf::FileTimeToDosDateTime(&ft, &d, &t));
    // The seconds field holds 29, that is 58 seconds; the minutes stay at 34.
    EXPECT_EQ(t & 0x1F, 29);
    EXPECT_EQ((t >> 5) & 0x3F, 34);
}

TEST(Times, YearsOutsideTheDosRangeFail) {
    uint16_t d = 0xAAAA, t = 0xAAAA;
    FILETIME before = FromTicks(TicksOfUnix(315532799));  // 1979-12-31 23:59:59
    EXPECT_FALSE(pf::FileTimeToDosDateTime(&before, &d, &t));
    // A failed conversion leaves a nonzero error code.
    EXPECT_NE(pf::GetLastError(), 0u);
    FILETIME after = FromTicks(TicksOfUnix(4354819200));  // 2108-01-01
    EXPECT_FALSE(pf::FileTimeToDosDateTime(&after, &d, &t));
    // Tick 0 lies in 1601, far before the DOS range.
    FILETIME zero{};
    EXPECT_FALSE(pf::FileTimeToDosDateTime(&zero, &d, &t));
}

TEST(Times, InvalidDosFieldsAreRejected) {
    auto date = [](int y, int m, int d) { return uint16_t(((y - 1980) << 9) | (m << 5) | d); };
    auto time = [](int h, int m, int s2) { return uint16_t((h << 11) | (m << 5) | s2); };
    struct Case {
        uint16_t date, time;
        const char* what;
    } cases[] = {
        {date(2000, 0, 1), 0, "month 0"},     {date(2000, 13, 1), 0, "month 13"},
        {date(2000, 1, 0), 0, "day 0"},       {date(2001, 2, 29), 0, "29 Feb in a common year"},
        {date(2000, 4, 31), 0, "31 April"},   {date(2000, 1, 1), time(24, 0, 0), "hour 24"},
        {date(2000, 1, 1), time(0, 60, 0), "minute 60"}, {date(2000, 1, 1), time(0, 0, 30), "second 60"},
    };
    // Each row breaks one field. Seconds are stored halved, so 30 stands for 60.
    for (const auto& c : cases) {
        FILETIME ft{};
        EXPECT_FALSE(pf::DosDateTimeToFileTime(c.date, c.time, &ft)) << c.what;
    }
}

TEST(Times, LocalConversionUsesTheOffsetInForceAtThatInstant) {
    // A POSIX TZ rule: one hour ahead of UTC in winter and two in summer. Summer time runs from
    // the last Sunday of March at 02:00 to the last Sunday of October at 03:00.
    ZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");
    struct Case {
        int64_t utcSeconds;
        int offsetHours;
    } cases[] = {
        {1705320000, 1},  // 2024-01-15 12:00 UTC, winter time
        {1721044800, 2},  // 2024-07-15 12:00 UTC, summer time
    };
    for (const auto& c : cases) {
        // The 1,234,567 extra ticks check that the fraction of a second survives both directions.
        FILETIME utc = FromTicks(TicksOfUnix(c.utcSeconds) + 1234567), local{}, back{};
        ASSERT_TRUE(pf::FileTimeToLocalFileTime(&utc, &local));
        // Local time is UTC plus the offset in force at that instant: one hour in January, two in
        // July.
        EXPECT_EQ(Ticks(local), Ticks(utc) + uint64_t(c.offsetHours) * 3600 * kTicksPerSecond);
        ASSERT_TRUE(pf::LocalFileTimeToFileTime(&local, &back));
        EXPECT_EQ(Ticks(back), Ticks(utc));
    }
}

TEST(Times, SetFileTimeChangesOnlyTheTimesGiven) {
    VXTEST_NEEDS_POSIX("descriptors that are handles");
    vxtest::TempDir dir;
    const std::string path = dir / "f.bin";
    vxtest::WriteFile(path, "data");
    const int fd = pf::FileOpen(vxtest::EnginePath(path).c_str(), pf::OpenMode::ReadWrite);
    ASSERT_GE(fd, 0);
    const auto h = static_cast<pf::Handle>(fd);
    // The write time carries 5,000,000 extra ticks, half a second; the later call replaces it.
    FILETIME access = FromTicks(TicksOfUnix(1000000000)), write = FromTicks(TicksOfUnix(1200000000) + 5000000);
    // A null pointer leaves that time alone, so the creation time is never set here.
    ASSERT_TRUE(pf::SetFileTime(h, nullptr, &access, &write));
    FILETIME laterWrite = FromTicks(TicksOfUnix(1300000000));
    // Setting only the write time must keep the access time from the call above.
    ASSERT_TRUE(pf::SetFileTime(h, nullptr, nullptr, &laterWrite));
    FILETIME gotAccess{}, gotWrite{};
    ASSERT_TRUE(pf::GetFileTime(h, nullptr, &gotAccess, &gotWrite));
    EXPECT_EQ(Ticks(gotAccess), Ticks(access));
    EXPECT_EQ(Ticks(gotWrite), Ticks(laterWrite));
    pf::FileClose(fd);

    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // stat is read in whole seconds, and both times left standing were set without fraction.
    EXPECT_EQ(st.st_mtime, 1300000000);
    EXPECT_EQ(st.st_atime, 1000000000);
}

// --- attributes -------------------------------------------------------------

TEST(Attributes, ReadOnlyMapsToTheWritePermissionsBothWays) {
    VXTEST_NEEDS_POSIX("Unix permission bits");
    vxtest::TempDir dir;
    const std::string path = dir / "f.txt";
    vxtest::WriteFile(path, "x");
    // 0664 grants owner and group write, and the file then reports ARCHIVE alone.
    chmod(path.c_str(), 0664);
    const std::string engine = vxtest::EnginePath(path);
    EXPECT_EQ(pf::GetFileAttributesA(engine.c_str()), FILE_ATTRIBUTE_ARCHIVE);

    ASSERT_TRUE(pf::SetFileAttributesA(engine.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // READONLY clears every write bit, leaving 0444. HIDDEN has no counterpart in the mode, so it
    // is not reported back.
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_EQ(pf::GetFileAttributesA(engine.c_str()), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);

    ASSERT_TRUE(pf::SetFileAttributesA(engine.c_str(), FILE_ATTRIBUTE_ARCHIVE));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "owner may write again, nobody else gains access";
    EXPECT_EQ(pf::GetFileAttributesA(engine.c_str()), FILE_ATTRIBUTE_ARCHIVE);
}

TEST(Attributes, DirectoriesAndMissingPaths) {
    vxtest::TempDir dir;
    const std::string engine = vxtest::EnginePath(dir.path());
    // A directory reports DIRECTORY alone, without ARCHIVE.
    EXPECT_EQ(pf::GetFileAttributesA(engine.c_str()), FILE_ATTRIBUTE_DIRECTORY);
    // Setting READONLY on a directory succeeds but changes nothing that GetFileAttributesA
    // reports.
    EXPECT_TRUE(pf::SetFileAttributesA(engine.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(pf::GetFileAttributesA(engine.c_str()), FILE_ATTRIBUTE_DIRECTORY) << "directories stay writable";

    const std::string missing = vxtest::EnginePath(dir / "nope.txt");
    EXPECT_EQ(pf::GetFileAttributesA(missing.c_str()), INVALID_FILE_ATTRIBUTES);
    // Both calls on the missing path leave the same error code, 2.
    EXPECT_EQ(pf::GetLastError(), 2u);
    EXPECT_FALSE(pf::SetFileAttributesA(missing.c_str(), FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(pf::GetLastError(), 2u);
}

// --- find-first -------------------------------------------------------------

TEST(FindFirst, FillsTheRecordOfOneFile) {
    vxtest::TempDir dir;
    const std::string path = dir / "report.dat";
    vxtest::WriteFile(path, std::string(12345, 'r'));
    // Access time is 1100000000 s; write time is 1200000000 s and 300 ns. At 100 ns a tick, the
    // 300 ns show as 3 extra ticks.
    struct timespec times[2] = {{1100000000, 0}, {1200000000, 300}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    WIN32_FIND_DATAA data;
    // The 0x5A filler shows that the reserved word and the short name are written, not left over.
    memset(&data, 0x5A, sizeof data);
    pf::FindHandle h = pf::FindFirstFileA(vxtest::EnginePath(path).c_str(), &data);
    ASSERT_NE(h, pf::kInvalidFind);
    // The record was filled by FindFirstFileA, so it stays readable after the handle is closed.
    EXPECT_TRUE(pf::FindClose(h));
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    EXPECT_EQ(data.nFileSizeLow, 12345u);
    EXPECT_EQ(Ticks(data.ftLastWriteTime), TicksOfUnix(1200000000) + 3);
    EXPECT_EQ(Ticks(data.ftLastAccessTime), TicksOfUnix(1100000000));
    EXPECT_STREQ(data.cFileName, "report.dat");
    EXPECT_STREQ(data.cAlternateFileName, "");
    EXPECT_EQ(data.dwReserved0, 0u);

    EXPECT_EQ(pf::FindFirstFileA(vxtest::EnginePath(dir / "none").c_str(), &data), pf::kInvalidFind);
    // Closing the invalid handle reports failure.
    EXPECT_FALSE(pf::FindClose(pf::kInvalidFind));
}

// --- modules and the temporary directory -----------------------------------

TEST(Modules, LoadResolveAndNameAModule) {
    VXTEST_NEEDS_POSIX("libz.so.1 and POSIX module paths");
    // crc32 is exported by zlib, so resolving it must succeed while an unknown name gives null.
    pf::Module m = pf::LoadLibraryA("libz.so.1");
    ASSERT_NE(m, nullptr);
    EXPECT_NE(pf::GetProcAddress(m, "crc32"), nullptr);
    EXPECT_EQ(pf::GetProcAddress(m, "NoSuchEntry"), nullptr);
    EXPECT_TRUE(pf::FreeLibrary(m));
    // A missing module named by an engine-form path loads as null.
    EXPECT_EQ(pf::LoadLibraryA("\\nonexistent\\KORVAL32.KVL"), nullptr);

    char name[MAX_PATH];
    // The address of a function in the test binary identifies the module that holds it. Its path
    // comes back in engine form: absolute, with backslashes only.
    const uint32_t n = pf::GetModuleFileNameA(reinterpret_cast<const void*>(&pf::GetModuleFileNameA), name, sizeof name);
    ASSERT_GT(n, 0u);
    // The return value is the length without the terminator.
    EXPECT_EQ(strlen(name), n);
    EXPECT_EQ(name[0], '\\') << "an absolute engine path";
    EXPECT_EQ(strchr(name, '/'), nullptr);
    EXPECT_NE(std::string(name).find("platform_test"), std::string::npos) << name;

    char small[4] = "abc";
    // Four bytes cannot hold the path, so the call returns 0.
    EXPECT_EQ(pf::GetModuleFileNameA(reinterpret_cast<const void*>(&pf::GetModuleFileNameA), small, sizeof small), 0u);
}

TEST(Modules, TempPathEndsInABackslashAndFailsWhenItDoesNotFit) {
    VXTEST_NEEDS_POSIX("TMPDIR as the temporary directory");
    char out[MAX_PATH];
    {
        vxtest::EnvGuard tmp("TMPDIR", "/var/tmp/vx");
        // "/var/tmp/vx" comes back as "\var\tmp\vx\", 12 characters; the count leaves out the
        // terminator.
        EXPECT_EQ(pf::GetTempPathA(sizeof out, out), 12u);
        EXPECT_STREQ(out, "\\var\\tmp\\vx\\");
        char small[12];
        // 12 bytes hold the characters but not the terminator, so the call fails with 0.
        EXPECT_EQ(pf::GetTempPathA(sizeof small, small), 0u);
    }
    vxtest::EnvGuard none("TMPDIR", nullptr);
    // Without TMPDIR the directory is /tmp, returned as "\tmp\", 5 characters.
    EXPECT_EQ(pf::GetTempPathA(sizeof out, out), 5u);
    EXPECT_STREQ(out, "\\tmp\\");
}
