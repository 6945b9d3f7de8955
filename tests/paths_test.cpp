// Path, name and attribute services: string and path routines, name forms,
// attribute and time wrappers, the overwrite record, output-file creation.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "api/engine.h"
#include "api/paths.h"
#include "format/records.h"
#include "platform/platform.h"
#include "support/test_support.h"

using namespace vardex;

namespace {

// A kPathField output buffer with guard bytes behind it.
struct Field {
    // The text part is the kPathField bytes the routines under test may write. The 16 bytes behind
    // it are guards that no routine may touch.
    char text[kPathField + 16];
    // Filling with '#' makes any byte written past kPathField visible to GuardIntact.
    Field() { memset(text, '#', sizeof text); }
    // The conversion lets a Field go straight to the routines and to EXPECT_STREQ, which take
    // char*.
    operator char*() { return text; }
    // Only the guard bytes, from kPathField to the end, are checked; the text part may hold
    // anything.
    bool GuardIntact() const {
        for (size_t i = kPathField; i < sizeof text; ++i)
            if (text[i] != '#') return false;
        return true;
    }
};

// True when text is not cut inside a UTF-8 sequence.
bool EndsOnCharacter(const char* text) {
    // Walks the string by lead bytes. Each sequence length comes from its lead: below 0x80 one
    // byte, below 0xE0 two, below 0xF0 three, otherwise four.
    size_t len = strlen(text), i = 0;
    while (i < len) {
        const uint8_t b = uint8_t(text[i]);
        size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // A sequence running past the end means the text was cut inside it. For "x\xC3" the walk
        // reaches i=1 with n=2, and 1+2 > 2 reports the cut.
        if (i + n > len) return false;
        i += n;
    }
    return true;
}

// Every test starts from vxtest::ResetEngine, so settings one test leaves in the engine do not
// reach the next.
class Paths : public ::testing::Test {
protected:
    void SetUp() override { vxtest::ResetEngine(); }
};

}  // namespace

TEST_F(Paths, StringRoutines) {
    // Each row gives text, start, count and the expected copy. A count past the end stops at the
    // end, so "abc" from 1 for 99 gives "bc". A start at the end or a count of zero gives an empty
    // string.
    struct {
        const char* text;
        size_t start, count;
        const char* out;
    } copies[] = {{"abcdef", 1, 3, "bcd"}, {"abc", 1, 99, "bc"}, {"abc", 3, 1, ""}, {"abc", 0, 0, ""}};
    for (const auto& c : copies) {
        Field out;
        CopyPart(c.text, c.start, c.count, out);
        EXPECT_STREQ(out, c.out) << c.text << " " << c.start << " " << c.count;
    }
}

// Each path goes through three routines. FileNamePart keeps what follows the last backslash or
// drive colon. HasExtension looks for a dot in that part only, so "dir.v2\file" has none and
// "trailing." has one. DefaultExtension appends ".ZIP" only where HasExtension is false, even to a
// bare "dir\".
TEST_F(Paths, PathRoutines) {
    struct {
        const char* path;
        const char* namePart;
        bool hasExt;
        const char* withZip;
    } cases[] = {
        {"C:name.txt", "name.txt", true, "C:name.txt"},
        {"plain", "plain", false, "plain.ZIP"},
        {"dir\\", "", false, "dir\\.ZIP"},
        {"a.b", "a.b", true, "a.b"},
        {"trailing.", "trailing.", true, "trailing."},
        {"dir.v2\\file", "file", false, "dir.v2\\file.ZIP"},
        {"\\\\srv\\share\\d\\a.txt", "a.txt", true, "\\\\srv\\share\\d\\a.txt"},
        {"", "", false, ""},
    };
    for (const auto& c : cases) {
        Field name, ext;
        FileNamePart(c.path, name);
        EXPECT_STREQ(name, c.namePart) << c.path;
        EXPECT_EQ(HasExtension(c.path), c.hasExt) << c.path;
        DefaultExtension(c.path, "ZIP", ext);
        EXPECT_STREQ(ext, c.withZip) << c.path;
    }
    size_t after = 0;
    // The second argument receives the offset just after the last dot. In "x\a.b.cd" the dots sit
    // at 3 and 5, so after is 6, where "cd" begins.
    ASSERT_TRUE(HasExtension("x\\a.b.cd", &after));
    EXPECT_EQ(after, 6u);

    Field sep;
    // A backslash is appended only when the text does not already end in one. A bare drive "C:"
    // and the empty string come back unchanged.
    for (auto [in, out] : {std::pair{"out", "out\\"}, {"out\\", "out\\"}, {"C:", "C:"}, {"", ""}}) {
        AddSeparator(in, sep);
        EXPECT_STREQ(sep, out);
    }
    Field working;
    // Forward slashes become backslashes, existing backslashes stay, and the trailing separator is
    // kept.
    ToWorkingSeparators("a/b\\c/", working);
    EXPECT_STREQ(working, "a\\b\\c\\");
}

// The drive is filled only for a letter before the colon; "1:x" is all name. The directory runs up
// to and including the last '\' or '/'. The extension starts at the last dot of the name, so it
// takes all of ".profile" and leaves "file.tar" as the name in "file.tar.gz".
TEST_F(Paths, SplitPathFollowsTheRuntimeRules) {
    struct {
        const char* path;
        const char* drive;
        const char* dir;
        const char* name;
        const char* ext;
    } cases[] = {
        {"C:\\dir\\sub\\file.tar.gz", "C:", "\\dir\\sub\\", "file.tar", ".gz"},
        {"dir/file", "", "dir/", "file", ""},
        {"a.dir\\noext", "", "a.dir\\", "noext", ""},
        {".profile", "", "", "", ".profile"},
        {"1:x", "", "", "1:x", ""},
        {"x:", "x:", "", "", ""},
    };
    for (const auto& c : cases) {
        Field drive, dir, name, ext;
        SplitPath(c.path, drive, dir, name, ext);
        EXPECT_STREQ(drive, c.drive) << c.path;
        EXPECT_STREQ(dir, c.dir) << c.path;
        EXPECT_STREQ(name, c.name) << c.path;
        EXPECT_STREQ(ext, c.ext) << c.path;
    }
}

TEST_F(Paths, OverlongInputIsCutAt255OnACharacterBoundaryAndNeverOverruns) {
    VXTEST_NEEDS_POSIX("UTF-8 as the working form");
    // 'x' then 200 two-byte characters: 401 bytes, the cut falls inside one.
    std::string path = "x";
    for (int i = 0; i < 200; ++i) path += "\xC3\xA4";
    // 150 'd' and a backslash put 151 bytes in front of the name, 552 bytes in all. With the 'x'
    // that makes 152 bytes, so the last whole character within 255 bytes ends at 152 + 2×51 = 254,
    // and byte 255 would split one.
    const std::string withDirs = std::string(150, 'd') + "\\" + path;
    // The three routines share one signature, input then output field, so one loop checks them
    // all.
    std::vector<std::pair<const char*, void (*)(const char*, char*)>> routines = {
        {"AddSeparator", AddSeparator},
        {"FileNamePart", FileNamePart},
        {"ToWorkingSeparators", ToWorkingSeparators},
    };
    // The third input starts with a double backslash, like the "\\srv\share" row above.
    for (const std::string& in : {path, withDirs, "\\\\" + withDirs}) {
        for (auto& [what, routine] : routines) {
            Field out;
            routine(in.c_str(), out);
            // AddSeparator may add its backslash behind 255 bytes of text;
            // the field keeps room for it.
            EXPECT_LE(strlen(out), kMaxText + (routine == AddSeparator ? 1 : 0)) << what;
            EXPECT_TRUE(EndsOnCharacter(out)) << what;
            EXPECT_TRUE(out.GuardIntact()) << what;
        }
        // DefaultExtension and SplitPath take other arguments, so their five outputs are checked
        // separately. None of them gets the extra byte allowed for AddSeparator.
        Field ext, drive, dir, name, extension;
        DefaultExtension(in.c_str(), "ZIP", ext);
        SplitPath(in.c_str(), drive, dir, name, extension);
        for (Field* f : {&ext, &drive, &dir, &name, &extension}) {
            EXPECT_LE(strlen(*f), kMaxText);
            EXPECT_TRUE(EndsOnCharacter(*f));
            EXPECT_TRUE(f->GuardIntact());
        }
    }
}

// With flag 0, stored bytes are read as OEM bytes: 0x84, 0x94 and 0x81 become the three two-byte
// characters shown. NameToStored turns them back into the same 11 bytes and returns that count.
TEST_F(Paths, StoredNamesConvertThroughTheirCodePage) {
    VXTEST_NEEDS_POSIX("UTF-8 as the working form");
    char out[kPathField];
    const uint8_t oem[] = {'d', 'i', 'r', '/', 0x84, 0x94, 0x81, '.', 't', 'x', 't'};
    NameFromStored(oem, sizeof oem, 0, out);
    EXPECT_STREQ(out, "dir/\xC3\xA4\xC3\xB6\xC3\xBC.txt");  // dir/äöü.txt

    char stored[kPathField];
    EXPECT_EQ(NameToStored(out, 0, stored), sizeof oem);
    EXPECT_EQ(memcmp(stored, oem, sizeof oem), 0);

    const char* utf8 = "\xE6\x97\xA5\xE6\x9C\xAC/\xE2\x82\xAC.txt";  // 日本/€.txt
    // With kFlagUtf8Name the stored bytes are taken as UTF-8 and pass through unchanged in both
    // directions.
    NameFromStored(reinterpret_cast<const uint8_t*>(utf8), strlen(utf8), kFlagUtf8Name, out);
    EXPECT_STREQ(out, utf8);
    EXPECT_EQ(NameToStored(utf8, kFlagUtf8Name, stored), strlen(utf8));
    EXPECT_STREQ(stored, utf8);
    // Without the flag the UTF-8 name must become OEM bytes. Each of its three characters without
    // an OEM form becomes one '?'.
    NameToStored(utf8, 0, stored);
    EXPECT_STREQ(stored, "?\?/?.txt");

    // 300 stored bytes of 0x84 (ä): only 255 are read; the result is the
    // whole characters that fit in 255 bytes.
    std::vector<uint8_t> longName(300, 0x84);
    // The guard bytes sit directly behind a 256-byte field, so any write past it shows.
    struct {
        char text[256];
        char guard[8];
    } field;
    memset(&field, '#', sizeof field);
    NameFromStored(longName.data(), longName.size(), 0, field.text);
    // The 255 bytes read would make 255 two-byte characters. The field holds 127 of them (254
    // bytes) plus the terminator; a 128th would need the last two bytes and leave no room for the
    // terminator.
    EXPECT_EQ(strlen(field.text), 254u);
    EXPECT_EQ(field.guard[0], '#');
}

TEST_F(Paths, DosDateTimeOfAFileRoundTrips) {
    vxtest::TempDir dir;
    const std::string file = vxtest::EnginePath(dir / "f.txt");
    vxtest::WriteFile(dir / "f.txt", "x");
    // DOS packing: year 1980+44 = 2024, month 7, day 15, and 12:34:56 with the seconds halved to
    // 28.
    const uint16_t date = uint16_t((44 << 9) | (7 << 5) | 15), time = uint16_t((12 << 11) | (34 << 5) | 28);
    FILETIME local, utc;
    ASSERT_TRUE(platform::DosDateTimeToFileTime(date, time, &local));
    // The DOS fields are local time but the write time is set in UTC. GetDosDateTime must give
    // back the same local fields.
    ASSERT_TRUE(platform::LocalFileTimeToFileTime(&local, &utc));
    const int fd = platform::FileOpen(file.c_str(), platform::OpenMode::ReadWrite);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(platform::FileSetLastWriteTime(fd, &utc));
    uint16_t d = 0, t = 0;
    // GetDosDateTime reports 0 here along with the two fields it fills.
    EXPECT_EQ(GetDosDateTime(fd, &d, &t), 0u);
    platform::FileClose(fd);
    EXPECT_EQ(d, date);
    EXPECT_EQ(t, time);
}

TEST_F(Paths, FindDataFromEntryDescribesTheEntry) {
    VXTEST_NEEDS_POSIX("a time zone set per process (TZ)");
    ZipFileEntry entry{};
    entry.externalAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE;
    // Date 2024-01-02 and time 03:04:10, where the seconds field 5 stands for 10.
    entry.date = uint16_t((44 << 9) | (1 << 5) | 2);
    entry.time = uint16_t((3 << 11) | (4 << 5) | 5);
    entry.uncompressedSize = 0x12345678;
    entry.compressedSize = 99;
    strcpy(entry.name, "dir/\xC3\xA4.txt");

    WIN32_FIND_DATAA data;
    // The 0x5A filler shows which fields are written: the reserved words must come back 0 and the
    // short name empty.
    memset(&data, 0x5A, sizeof data);
    {
        // 2024-01-02 03:04:10 on a clock two hours ahead of UTC is 01:04:10 UTC:
        // 0x01DA3D1797BAE100 ticks of 100 ns since 1601 (Python's calendar.timegm).
        vxtest::ZoneGuard zone("XYZ-2");
        FindDataFromEntry(entry, &data);
    }
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    // All three times come from the one entry time, converted from the zone's local time to UTC.
    for (const FILETIME& ft : {data.ftCreationTime, data.ftLastAccessTime, data.ftLastWriteTime}) {
        EXPECT_EQ(ft.dwLowDateTime, 0x97BAE100u);
        EXPECT_EQ(ft.dwHighDateTime, 0x01DA3D17u);
    }
    // Only uncompressedSize appears in the record; compressedSize 99 shows nowhere. The high half
    // is 0 because the entry size has 32 bits.
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    EXPECT_EQ(data.nFileSizeLow, 0x12345678u);
    EXPECT_EQ(data.dwReserved0, 0u);
    EXPECT_EQ(data.dwReserved1, 0u);
    EXPECT_STREQ(data.cFileName, entry.name);
    EXPECT_STREQ(data.cAlternateFileName, "");

    // A name field without terminator is read no further than its 256 bytes.
    memset(entry.name, 'a', sizeof entry.name);
    FindDataFromEntry(entry, &data);
    EXPECT_EQ(strlen(data.cFileName), 256u);
}

// Opens the directory levels below base (made when create) and makes the
// file: a temporary file that takes the name at once.
int CreateBelow(const std::string& base, const char* relativeDir, const char* leaf, bool create,
                platform::OutputFailure* why) {
    // On failure the reason goes to *why and -1 is returned. The directory descriptor is the base
    // for the *At calls below.
    const int dir = platform::OpenOutputDirectory(base.c_str(), relativeDir, create, why);
    if (dir < 0) return -1;
    platform::TemporaryFile file;
    bool replacing = false;
    int fd = -1;
    // The file is made under a temporary name and then placed under leaf. Only when
    // PlaceTemporaryAt reports Done does fd take the descriptor, leaving -1 in file.fd.
    if (platform::CreateOutputTemporaryAt(dir, leaf, -1, &file, &replacing, why) &&
        platform::PlaceTemporaryAt(dir, &file, leaf, replacing, nullptr) == platform::PlaceResult::Done)
        std::swap(fd, file.fd);
    // Runs after success and failure alike. After a successful swap file.fd is -1, so the
    // descriptor handed back is the caller's to close.
    platform::DiscardTemporaryAt(dir, &file);
    platform::FileClose(dir);
    return fd;
}

TEST_F(Paths, OutputFilesMakeMissingDirectoriesOnlyWhenAsked) {
    vxtest::TempDir dir;
    // Neither new1 nor new2 exists yet.
    const std::string base = vxtest::EnginePath(dir / "new1/new2") + "\\";
    platform::OutputFailure why;
    // With create false the missing levels are not made, so the call fails and reports Missing.
    EXPECT_EQ(CreateBelow(base, "one\\two\\", "file.bin", false, &why), -1);
    EXPECT_EQ(why, platform::OutputFailure::Missing);
    EXPECT_FALSE(vxtest::FileExists(dir / "new1")) << "no directory unless asked";

    // Two missing levels of the base and two below it, '/' as well as '\'.
    const int fd = CreateBelow(base, "one/two\\", "file.bin", true, &why);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platform::FileWrite(fd, "abc", 3), 3);
    platform::FileClose(fd);
    EXPECT_EQ(vxtest::ReadText(dir / "new1/new2/one/two/file.bin"), "abc");

    // An existing file is replaced, and existing levels are passed over.
    const int again = CreateBelow(base, "one\\two\\", "file.bin", true, &why);
    ASSERT_GE(again, 0);
    platform::FileClose(again);
    // The file made again is empty, so the earlier "abc" was replaced rather than opened in place.
    EXPECT_EQ(vxtest::ReadText(dir / "new1/new2/one/two/file.bin"), "");
}

TEST_F(Paths, OutputFilesFailWhenALevelCannotBeADirectory) {
    vxtest::TempDir dir;
    vxtest::WriteFile(dir / "blocker", "I am a file");
    const std::string base = vxtest::EnginePath(dir.path()) + "\\";
    platform::OutputFailure why;
    // A level named by an existing file cannot become a directory. The call fails and the file
    // keeps its content.
    EXPECT_EQ(CreateBelow(base, "blocker\\sub\\", "f", true, &why), -1);
    EXPECT_EQ(vxtest::ReadText(dir / "blocker"), "I am a file");

    mkdir((dir / "isdir").c_str(), 0777);
    // An empty relative directory puts the leaf straight in base. A leaf that is an existing
    // directory is not replaced.
    EXPECT_EQ(CreateBelow(base, "", "isdir", true, &why), -1);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "isdir"));
}
