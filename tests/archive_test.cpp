// Opening, creating and closing archives; the end-record search; entry lists
// built from well-formed, odd and hostile central directories.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "api/engine.h"
#include "api/paths.h"
#include "archive/archive.h"
#include "platform/test_seam.h"
#include "support/test_support.h"

using vardex::DefaultEngine;
using vxtest::TempDir;

namespace {

using Bytes = std::vector<uint8_t>;

using vxtest::Put16;
using vxtest::Put32;
// Appends the raw bytes of the string with no length prefix and no terminator; the callers write
// any length field themselves.
void PutBytes(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// A hand-made archive of stored entries, so that every field of the central
// directory and the end record can be set, including wrong ones.
struct Entry {
    // Written into both headers, and its size is written as both the compressed and the
    // uncompressed size, because the entries are stored with method 0.
    std::string name;
    std::string data;
    // Written only after the central header; the local header always declares an extra length of
    // 0, so the two headers can disagree on purpose.
    std::string extra;
    std::string comment;
    // Written into both the local and the central header, so a flag such as the UTF-8 name bit
    // reaches the reader by either path.
    uint16_t flags = 0;
};

// Each override left at -1 means the true value computed by BuildArchive is written; a value of 0
// or more replaces it, so the declared fields can contradict the bytes that follow.
struct Layout {
    std::string prefix;              // bytes in front of the first entry
    std::vector<Entry> entries;
    std::string archiveComment;
    std::string trailer;             // bytes behind the comment
    // Written into both the entries-on-this-disk and the total-entries fields of the end record.
    int32_t countOverride = -1;      // both count fields
    int64_t offsetOverride = -1;     // the central directory offset
    // Only the declared length changes; the comment bytes appended stay archiveComment, so 500 may
    // be declared while 9 bytes follow.
    int32_t commentLengthOverride = -1;
    // When false, the directory is followed directly by the trailer and no end record is written.
    bool endRecord = true;
};

// The bytes come out in this order: prefix, then a 30-byte local header with name and data for
// each entry, then a 46-byte central header with name, extra and comment for each entry, then the
// 22-byte end record with its comment, then the trailer; every offset counts the prefix bytes.
Bytes BuildArchive(const Layout& l) {
    Bytes out(l.prefix.begin(), l.prefix.end());
    std::vector<uint32_t> offsets;
    for (const Entry& e : l.entries) {
        // Taken before the header is written, so it is the absolute position of this entry's local
        // header, prefix included; the central header later copies it.
        offsets.push_back(static_cast<uint32_t>(out.size()));
        Put32(out, 0x04034B50);
        Put16(out, 10);
        Put16(out, e.flags);
        Put16(out, 0);
        // Fixed time, date and CRC words, the same in every entry and in both headers; the CRC is
        // not computed from the data.
        Put16(out, 0x6000);
        Put16(out, 0x5821);
        Put32(out, 0x12345678);
        Put32(out, static_cast<uint32_t>(e.data.size()));
        Put32(out, static_cast<uint32_t>(e.data.size()));
        Put16(out, static_cast<uint32_t>(e.name.size()));
        // The local header never carries an extra field, so the data starts right after the name.
        Put16(out, 0);
        PutBytes(out, e.name);
        PutBytes(out, e.data);
    }
    // Absolute position of the first central header, written into the end record unless
    // offsetOverride replaces it.
    const uint32_t centralOffset = static_cast<uint32_t>(out.size());
    for (size_t i = 0; i < l.entries.size(); ++i) {
        const Entry& e = l.entries[i];
        Put32(out, 0x02014B50);
        Put16(out, 20);
        Put16(out, 10);
        Put16(out, e.flags);
        Put16(out, 0);
        Put16(out, 0x6000);
        Put16(out, 0x5821);
        Put32(out, 0x12345678);
        Put32(out, static_cast<uint32_t>(e.data.size()));
        Put32(out, static_cast<uint32_t>(e.data.size()));
        Put16(out, static_cast<uint32_t>(e.name.size()));
        Put16(out, static_cast<uint32_t>(e.extra.size()));
        Put16(out, static_cast<uint32_t>(e.comment.size()));
        Put16(out, 0);
        Put16(out, 0);
        // External attributes; the list test expects exactly 0x20 back in externalAttributes.
        Put32(out, 0x20);
        Put32(out, offsets[i]);
        PutBytes(out, e.name);
        PutBytes(out, e.extra);
        PutBytes(out, e.comment);
    }
    // Covers all central headers with their names, extras and comments, but not the end record.
    const uint32_t centralSize = static_cast<uint32_t>(out.size()) - centralOffset;
    if (l.endRecord) {
        // Both count fields get the same value, so a test cannot make them disagree with each
        // other, only with the real number of entries.
        const uint32_t count = l.countOverride >= 0 ? l.countOverride : static_cast<uint32_t>(l.entries.size());
        Put32(out, 0x06054B50);
        Put16(out, 0);
        Put16(out, 0);
        Put16(out, count);
        Put16(out, count);
        Put32(out, centralSize);
        Put32(out, l.offsetOverride >= 0 ? static_cast<uint32_t>(l.offsetOverride) : centralOffset);
        // The declared length may exceed the appended comment, which lets a test declare more
        // comment than the file holds.
        Put16(out, l.commentLengthOverride >= 0 ? static_cast<uint32_t>(l.commentLengthOverride)
                                                 : static_cast<uint32_t>(l.archiveComment.size()));
        PutBytes(out, l.archiveComment);
    }
    // The trailer is written even when endRecord is false, after whatever came last.
    PutBytes(out, l.trailer);
    return out;
}

// Three stored entries with data of 5, 6 and 1 bytes, the second inside a directory so that masks
// and path handling can tell it apart.
Layout ThreeEntries() {
    Layout l;
    l.entries = {{"one.txt", "first", "", "", 0}, {"dir/two.txt", "second", "", "", 0}, {"three.bin", "3", "", "", 0}};
    return l;
}

// Follows next from first until a null pointer, giving the names in list order.
std::vector<std::string> Names(const ZipFileList& list) {
    std::vector<std::string> names;
    for (ZipFileEntry* e = list.first; e; e = e->next) names.push_back(e->name);
    return names;
}

// The engine is global; resetting it before and after each test keeps settings, callbacks and the
// open archive from leaking into the next test.
class Archive : public ::testing::Test {
protected:
    void SetUp() override { vxtest::ResetEngine(); }
    void TearDown() override {
        // The list is freed before the reset, since its nodes belong to the engine being reset.
        DoneZipFileList(&list_);
        vxtest::ResetEngine();
    }

    // Writes the bytes to a file in the temp dir; returns its engine path.
    std::string Write(const std::string& name, const Bytes& bytes) {
        vxtest::WriteFile(dir_ / name, bytes);
        return vxtest::EnginePath(dir_ / name);
    }

    // Opens the bytes as an archive and lists it with the given masks.
    uint16_t OpenAndList(const Bytes& bytes, const std::vector<const char*>& masks = {}) {
        // Every call writes to the same file name, replacing what an earlier call wrote.
        InitZipFile(Write("a.zip", bytes).c_str());
        // A failed open returns its status at once, so no list is built from a file that is not an
        // archive.
        if (GetArchiveStatus() != 0) return GetArchiveStatus();
        return List(masks);
    }

    uint16_t List(const std::vector<const char*>& masks = {}) {
        FileMaskList m;
        InitFileMaskList(&m);
        for (const char* mask : masks) AppendFileMask(mask, &m);
        // Appends to list_ rather than replacing it, so callers must free list_ before listing
        // again if they want a fresh list.
        BuildZipFileList(&list_, &m);
        // The masks are only needed while the list is built and are freed right after.
        DoneFileMaskList(&m);
        return GetArchiveStatus();
    }

    TempDir dir_;
    // Starts empty: no first node, no last node and a count of 0.
    ZipFileList list_{nullptr, nullptr, 0};
};

// --- opening: the end-record search ---------------------------------------

TEST_F(Archive, InitZipFileFindsTheEndRecordOrSaysWhy) {
    Layout crossing = ThreeEntries();
    // End record of 22 bytes plus 44 comment bytes is 66, so the signature starts 66 bytes from
    // the end, two bytes before the 64-byte first window; its last two bytes lie in that window
    // and its first two in the next.
    crossing.archiveComment = std::string(44, 'c');  // signature starts 66 bytes before the end
    Layout longTail = ThreeEntries();
    // A trailer of 70,000 bytes puts the signature more than 70,000 bytes from the end, which the
    // search must still reach.
    longTail.trailer = std::string(70000, 't');      // searched back beyond 64 KiB
    Layout fullComment = ThreeEntries();
    // 65,535 is the largest length the 16-bit comment field can declare.
    fullComment.archiveComment = std::string(65535, 'k');
    struct Case {
        const char* what;
        Bytes bytes;
        uint16_t status;
    } cases[] = {
        {"plain archive", BuildArchive(ThreeEntries()), 0},
        {"signature across two windows", BuildArchive(crossing), 0},
        {"70,000 bytes behind the end record", BuildArchive(longTail), 0},
        {"65,535-byte comment", BuildArchive(fullComment), 0},
        {"empty file", {}, VX_NOT_AN_ARCHIVE},
        {"3 bytes", {'P', 'K', 5}, VX_NOT_AN_ARCHIVE},
        {"text file", Bytes(5000, 'x'), VX_NOT_AN_ARCHIVE},
    };
    // Each case gets a fresh engine so that a failure cannot carry over into the next case.
    for (const Case& c : cases) {
        vxtest::ResetEngine();
        InitZipFile(Write("a.zip", c.bytes).c_str());
        EXPECT_EQ(GetArchiveStatus(), c.status) << c.what;
        // A handle is kept open only when the open succeeded.
        EXPECT_EQ(DefaultEngine().archive.handle >= 0, c.status == 0) << c.what;
        DoneZipFile();
    }
    // A file that does not exist is a file error, not a non-archive, and leaves no handle.
    InitZipFile(vxtest::EnginePath(dir_ / "missing.zip").c_str());
    EXPECT_EQ(GetArchiveStatus(), VX_FILE_ERROR);
    EXPECT_EQ(DefaultEngine().archive.handle, -1);
}

TEST_F(Archive, EndRecordIsFoundWhereverItLiesBehindTheDirectory) {
    // Trailing bytes of every length from 0 to 300 move the signature across
    // every window boundary of the first few windows; lengths around 15,300
    // across the boundary of the blocks the windows are read in.
    std::vector<size_t> tails;
    // 601 trailer lengths in all, each opened against a fresh engine.
    for (size_t tail = 0; tail <= 300; ++tail) tails.push_back(tail);
    for (size_t tail = 15200; tail <= 15500; ++tail) tails.push_back(tail);
    for (size_t tail : tails) {
        vxtest::ResetEngine();
        Layout l = ThreeEntries();
        l.trailer = std::string(tail, 'z');
        const Bytes bytes = BuildArchive(l);
        InitZipFile(Write("a.zip", bytes).c_str());
        ASSERT_EQ(GetArchiveStatus(), 0) << tail;
        // cachedEndPos is the position just behind the 4-byte signature, 18 bytes before the end
        // of the 22-byte record; with no trailer the three-entry archive is 316 bytes, so it is
        // 298.
        EXPECT_EQ(DefaultEngine().archive.cachedEndPos, static_cast<int64_t>(bytes.size() - tail - 18)) << tail;
    }
}

// The search read window by window: 64 bytes from the end, then 60 bytes
// further back each time with the 4 bytes of the window behind it kept, the
// first occurrence in a window counting.  Returns the position behind the
// signature, -1 when there is none.
int64_t WindowByWindowSearch(const Bytes& file) {
    // A reference model of the search; the test below compares the engine with it on random files.
    const int64_t length = static_cast<int64_t>(file.size());
    // The first window is the last 64 bytes, or the whole file when it is shorter.
    int64_t p = length > 64 ? length - 64 : 0;
    Bytes window(file.begin() + p, file.end());
    for (;;) {
        // Scanning forward means the lowest position inside a window wins, not the one nearest the
        // end of the file.
        for (size_t i = 0; i + 4 <= window.size(); ++i)
            if (window[i] == 'P' && window[i + 1] == 'K' && window[i + 2] == 5 && window[i + 3] == 6)
                return p + static_cast<int64_t>(i) + 4;
        // A window that started at byte 0 was the last one, so nothing was found.
        if (p == 0) return -1;
        // The front 4 bytes of the current window are carried to the back of the next one, so a
        // signature cut by the window boundary is found whole.
        Bytes kept(window.begin(), window.begin() + static_cast<long>(std::min<size_t>(4, window.size())));
        // Stepping back 60 is clamped at 0; for a 100-byte file the windows are bytes 36 to 99,
        // then bytes 0 to 39.
        const int64_t next = p > 60 ? p - 60 : 0;
        window.assign(file.begin() + next, file.begin() + p);
        window.insert(window.end(), kept.begin(), kept.end());
        p = next;
    }
}

TEST_F(Archive, SearchFindsTheSignatureTheWindowsFindAmongMany) {
    // A fixed seed makes the 120 rounds repeat the same files on every run.
    std::mt19937 rng(1);
    for (int round = 0; round < 120; ++round) {
        vxtest::ResetEngine();
        // Random files of up to 31,999 bytes; a file can be empty or have no signature.
        Bytes file = vxtest::RandomBytes(rng() % 32000, round);
        // Zero to five signatures are planted, which may overlap or overwrite each other; files
        // under 4 bytes get none.
        for (unsigned n = rng() % 6; n > 0 && file.size() >= 4; --n) {
            // at stays below size - 3, so all four bytes of the signature fit inside the file.
            const size_t at = rng() % (file.size() - 3);
            file[at] = 'P', file[at + 1] = 'K', file[at + 2] = 5, file[at + 3] = 6;
        }
        const int64_t expected = WindowByWindowSearch(file);
        InitZipFile(Write("a.zip", file).c_str());
        // The test expects the open to succeed exactly when the model finds a signature, whatever
        // the random bytes around it hold.
        EXPECT_EQ(GetArchiveStatus(), expected < 0 ? VX_NOT_AN_ARCHIVE : 0) << round;
        if (expected >= 0) {
            EXPECT_EQ(DefaultEngine().archive.cachedEndPos, expected) << round;
        }
        DoneZipFile();
    }
}

TEST_F(Archive, CommentOfSignatureAcrossWindowsIsReadWhole) {
    Layout l = ThreeEntries();
    // The same 44-byte length as the crossing case, so the comment is read from a signature that
    // spans two windows.
    l.archiveComment = "a 44-byte comment: 0123456789 abcdefghijklmn";
    ASSERT_EQ(l.archiveComment.size(), 44u);
    ASSERT_EQ(OpenAndList(BuildArchive(l)), 0);
    EXPECT_EQ(+list_.count, 3);
    ASSERT_NE(DefaultEngine().archive.comment, nullptr);
    // The comment is not terminated, so it is compared over the declared commentLength.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(DefaultEngine().archive.comment), DefaultEngine().archive.end.commentLength),
              l.archiveComment);
}

TEST_F(Archive, InitZipFileLearnsTheBytesInFrontOfTheFirstEntry) {
    Layout l = ThreeEntries();
    // 1,234 bytes in front shift every offset, and the engine learns the shift as
    // firstEntryOffset.
    l.prefix = std::string(1234, 'S');
    const std::string path = Write("sfx.zip", BuildArchive(l));
    InitZipFile(path.c_str());
    ASSERT_EQ(GetArchiveStatus(), 0);
    EXPECT_EQ(DefaultEngine().archive.firstEntryOffset, 1234u);
    EXPECT_STREQ(DefaultEngine().archive.path, path.c_str());
    EXPECT_FALSE(DefaultEngine().archive.newArchive);
    // InitZipFile itself turns on arKeepExtraFields and arArchiveInit.
    EXPECT_TRUE(arOptionsAreOn(arKeepExtraFields | arArchiveInit));
    DoneZipFile();

    // Also for an archive the user may not write to: the scan only reads.
    vxtest::ReadOnlyEnforced readOnly;
    // Removes write permission so that the second open shows the scan only needs read access.
    chmod((dir_ / "sfx.zip").c_str(), 0444);
    vxtest::ResetEngine();
    InitZipFile(path.c_str());
    ASSERT_EQ(GetArchiveStatus(), 0);
    EXPECT_EQ(DefaultEngine().archive.firstEntryOffset, 1234u);
}

TEST_F(Archive, InitZipFileClearsCallbacksCreateZipFileKeepsThem) {
    // The callback only returns 1; the test looks at whether it is still registered and at its
    // host word.
    auto progress = [](uint32_t, int32_t) VARDEX_CALL -> int32_t { return 1; };
    const std::string archive = Write("a.zip", BuildArchive(ThreeEntries()));
    SetSetProgressProc(7, progress);
    InitZipFile(archive.c_str());
    // InitZipFile drops the callback registered just before it.
    EXPECT_FALSE(DefaultEngine().progressProc);
    DoneZipFile();

    SetSetProgressProc(7, progress);
    CreateZipFile(vxtest::EnginePath(dir_ / "new.zip").c_str());
    EXPECT_TRUE(DefaultEngine().progressProc);
    // The first argument of SetSetProgressProc is kept with the callback as its hostWord.
    EXPECT_EQ(DefaultEngine().progressProc.hostWord, 7u);
    DoneZipFile();
}

namespace {
// Stub callbacks that only return 1; each gives a non-null function for one of the seven
// registrations.
int32_t VARDEX_CALL AnyName(uint32_t, const char*, const char*) { return 1; }
int32_t VARDEX_CALL AnySkip(uint32_t, const char*) { return 1; }
int32_t VARDEX_CALL AnyKey(uint32_t, char*, const char*) { return 1; }
int32_t VARDEX_CALL AnyPercent(uint32_t, int32_t) { return 1; }
int32_t VARDEX_CALL AnyReplace(uint32_t, WIN32_FIND_DATAA*, WIN32_FIND_DATAA*) { return 1; }
int32_t VARDEX_CALL AnyDisk(uint32_t, int32_t, char*) { return 1; }

// Sets every setting the engine keeps to a value unlike its default.
void SetEverything() {
    SetArchiveStatus(VX_CRC_MISMATCH);
    arOptionsOn(arUsePaths | arStripPaths);
    SetInputPath("in\\dir");
    SetOutputPath("out\\dir");
    SetRelativePath("base");
    SetCryptKey("secret");
    SetPackLevel(4);
    // Every one of the ten words differs from the defaults checked in the next test, so a reset of
    // the descriptor shows in every position.
    const uint32_t desc[10] = {0, 0, 0, 0, 0, 0, 60, 70, 80, 3};
    SetArcerStats(desc);
    SetSetFileNameProc(1, AnyName);
    SetSkipFileProc(2, AnySkip);
    SetSetCryptKeyProc(3, AnyKey);
    SetSetProgressProc(4, AnyPercent);
    SetOkToReplaceProc(5, AnyReplace);
    SetGetNextDiskProc(6, AnyDisk);
    SetSetSfxProgressProc(7, AnyPercent);
}

// Counts how many of the seven callback slots hold a callback, from 0 to 7.
int RegisteredCallbacks() {
    const auto& e = DefaultEngine();
    return bool(e.fileNameProc) + bool(e.skipFileProc) + bool(e.cryptKeyProc) + bool(e.progressProc) +
           bool(e.okToReplaceProc) + bool(e.nextDiskProc) + bool(e.sfxProgressProc);
}
}  // namespace

TEST_F(Archive, InitZipFileResetsItsSettingsCreateZipFileOnlyTheDescriptor) {
    // The descriptor words that both InitZipFile and CreateZipFile put back.
    const uint32_t defaults[10] = {1023, 20, 1, 32, 32, 1, 20, 32, 0, 1};
    const std::string archive = Write("a.zip", BuildArchive(ThreeEntries()));

    SetEverything();
    InitZipFile(archive.c_str());
    EXPECT_EQ(GetArchiveStatus(), 0);
    // The password flag is cleared while the password text stays, as the check below shows.
    EXPECT_EQ(DefaultEngine().passwordSet, 0u);
    EXPECT_EQ(DefaultEngine().packLevel, 0);
    EXPECT_EQ(memcmp(DefaultEngine().descriptor, defaults, sizeof defaults), 0);
    EXPECT_STREQ(DefaultEngine().relativePath, "");
    EXPECT_EQ(RegisteredCallbacks(), 0);
    // Kept: the options (with the two InitZipFile sets), both paths and the password text.
    EXPECT_TRUE(arOptionsAreOn(arUsePaths | arStripPaths | arArchiveInit | arKeepExtraFields));
    // The stored paths come back with a trailing backslash added.
    EXPECT_STREQ(DefaultEngine().inputPath, "in\\dir\\");
    EXPECT_STREQ(DefaultEngine().outputPath, "out\\dir\\");
    EXPECT_STREQ(DefaultEngine().password, "secret");
    DoneZipFile();

    SetEverything();
    CreateZipFile(vxtest::EnginePath(dir_ / "new.zip").c_str());
    EXPECT_EQ(GetArchiveStatus(), 0);
    EXPECT_EQ(memcmp(DefaultEngine().descriptor, defaults, sizeof defaults), 0);
    // CreateZipFile resets only the descriptor: the password flag, pack level, relative path and
    // all seven callbacks survive.
    EXPECT_EQ(DefaultEngine().passwordSet, 1u);
    EXPECT_EQ(DefaultEngine().packLevel, 4);
    EXPECT_STREQ(DefaultEngine().relativePath, "base");
    EXPECT_EQ(RegisteredCallbacks(), 7);
    EXPECT_EQ(DefaultEngine().sfxProgressProc.hostWord, 7u);
    EXPECT_TRUE(arOptionsAreOn(arUsePaths | arStripPaths));
    SetArchiveStatus(VX_CRC_MISMATCH);
    DoneZipFile();
    EXPECT_EQ(GetArchiveStatus(), VX_CRC_MISMATCH) << "DoneZipFile leaves the status alone";
}

// --- creating and closing ---------------------------------------------------

TEST_F(Archive, CreateZipFileAddsZipExtensionOnlyWhenTheNameHasNone) {
    // The directory must exist for the last case; its dot shows that only the final name component
    // decides whether an extension is added.
    mkdir((dir_ / "my.dir").c_str(), 0755);
    struct Case {
        const char* given;
        const char* created;
    } cases[] = {
        {"plain", "plain.ZIP"},
        {"dotted.zip", "dotted.zip"},
        {"trailing.", "trailing."},
        {"my.dir/inner", "my.dir/inner.ZIP"},
    };
    for (const Case& c : cases) {
        CreateZipFile(vxtest::EnginePath(dir_ / c.given).c_str());
        EXPECT_EQ(GetArchiveStatus(), 0) << c.given;
        // Nothing appears under the name before an update commits a whole
        // archive there.
        EXPECT_FALSE(vxtest::FileExists(dir_ / c.created)) << c.given;
        EXPECT_STREQ(DefaultEngine().archive.path, vxtest::EnginePath(dir_ / c.created).c_str());
        EXPECT_TRUE(DefaultEngine().archive.newArchive);
        DoneZipFile();
        // Closing without an update still leaves nothing under the name.
        EXPECT_FALSE(vxtest::FileExists(dir_ / c.created)) << c.given;
    }
}

TEST_F(Archive, CreateZipFileRefusesANameThatDoesNotFitWhole) {
    // Paths of 252 and 253 characters without extension: with ".ZIP" they
    // pass 255, and a cut name would be another file, which DoneZipFile must
    // never remove.  251 characters still fit.
    const std::string base = vxtest::EnginePath(dir_.path()) + "\\";
    for (size_t length : {252u, 253u, 251u}) {
        SCOPED_TRACE(length);
        // The whole engine path, base included, is padded to the given length with 'n' characters.
        const std::string given = base + std::string(length - base.size(), 'n');
        const std::string native = dir_ / std::string(length - base.size(), 'n');
        // Decoy files carrying the names that a cut-off ".ZIP" would give; they must survive both
        // CreateZipFile and DoneZipFile.
        vxtest::WriteFile(native + ".ZI", Bytes{});
        vxtest::WriteFile(native + ".Z", Bytes{});
        CreateZipFile(given.c_str());
        // 251 + 4 = 255 fits; 252 + 4 = 256 and 253 + 4 = 257 do not.
        const bool fits = length + 4 <= 255;
        EXPECT_EQ(GetArchiveStatus(), fits ? 0 : VX_FILE_ERROR);
        EXPECT_FALSE(vxtest::FileExists(native + ".ZIP"));
        DoneZipFile();
        EXPECT_TRUE(vxtest::FileExists(native + ".ZI"));
        EXPECT_TRUE(vxtest::FileExists(native + ".Z"));
    }
}

TEST_F(Archive, CreateZipFileOnAnExistingFileKeepsItWhole) {
    const Bytes existing = BuildArchive(ThreeEntries());
    const std::string path = Write("old.zip", existing);
    CreateZipFile(path.c_str());
    // An existing file is refused with VX_CANNOT_CREATE, yet a handle stays open and the archive
    // is not marked new.
    EXPECT_EQ(GetArchiveStatus(), VX_CANNOT_CREATE);
    EXPECT_GE(DefaultEngine().archive.handle, 0);
    EXPECT_FALSE(DefaultEngine().archive.newArchive);
    DoneZipFile();
    // Byte for byte unchanged after closing.
    EXPECT_EQ(vxtest::ReadFile(dir_ / "old.zip"), existing);
}

TEST_F(Archive, DoneZipFileRemovesOnlyTheEmptyFileItHolds) {
    // An earlier archive stays; the empty file that CreateZipFile met is the
    // one DoneZipFile removes.
    const std::string earlier = Write("earlier.zip", BuildArchive(ThreeEntries()));
    InitZipFile(earlier.c_str());
    DoneZipFile();
    const std::string empty = Write("empty.zip", Bytes{});
    CreateZipFile(empty.c_str());
    EXPECT_EQ(GetArchiveStatus(), VX_CANNOT_CREATE);
    DoneZipFile();
    EXPECT_FALSE(vxtest::FileExists(dir_ / "empty.zip"));
    EXPECT_TRUE(vxtest::FileExists(dir_ / "earlier.zip"));

    // A failed open forgets the earlier archive: emptied since, it stays.
    InitZipFile(earlier.c_str());
    DoneZipFile();
    // earlier.zip is emptied after it was closed, so it would qualify for removal if the engine
    // still remembered it.
    vxtest::WriteFile(dir_ / "earlier.zip", Bytes{});
    InitZipFile(Write("text.zip", Bytes(100, 'x')).c_str());
    // The failed open must drop every memory of earlier.zip, or DoneZipFile might remove it.
    EXPECT_EQ(GetArchiveStatus(), VX_NOT_AN_ARCHIVE);
    DoneZipFile();
    EXPECT_TRUE(vxtest::FileExists(dir_ / "earlier.zip"));

    // No archive held and an empty path: nothing happens.
    vxtest::ResetEngine();
    DoneZipFile();
    EXPECT_EQ(DefaultEngine().archive.handle, -1);
}

TEST_F(Archive, CreateZipFileForgetsTheArchiveOpenedBefore) {
    Layout l = ThreeEntries();
    // A prefix and a comment make firstEntryOffset, the comment and the end record fields non-zero
    // before CreateZipFile.
    l.prefix = "PREFIX";
    l.archiveComment = "old comment";
    InitZipFile(Write("a.zip", BuildArchive(l)).c_str());
    // Listing is what loads the archive comment, checked on the next line.
    ASSERT_EQ(List(), 0);
    ASSERT_NE(DefaultEngine().archive.comment, nullptr);
    CreateZipFile(vxtest::EnginePath(dir_ / "b.zip").c_str());
    ASSERT_EQ(GetArchiveStatus(), 0);
    // All of the earlier archive's learned state goes back to empty values.
    EXPECT_EQ(DefaultEngine().archive.cachedEndPos, -1);
    EXPECT_EQ(DefaultEngine().archive.comment, nullptr);
    EXPECT_EQ(DefaultEngine().archive.end.commentLength, 0);
    EXPECT_EQ(DefaultEngine().archive.end.centralOffset, 0u);
    EXPECT_EQ(DefaultEngine().archive.firstEntryOffset, 0u);
}

TEST_F(Archive, CreateZipFileDoesNotMakeAFileAtTheEndOfADanglingLink) {
    std::error_code ec;
    // The link points at a file that does not exist; systems that cannot make links skip the test.
    std::filesystem::create_symlink(dir_ / "target.zip", dir_ / "link.zip", ec);
    if (ec) GTEST_SKIP() << "links cannot be made here: " << ec.message();
    CreateZipFile(vxtest::EnginePath(dir_ / "link.zip").c_str());
    EXPECT_EQ(GetArchiveStatus(), VX_FILE_ERROR);
    EXPECT_EQ(DefaultEngine().archive.handle, -1);
    DoneZipFile();
    // The link target must not be created by following the link, and the link itself stays as it
    // was.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "target.zip"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "link.zip"));
}

TEST_F(Archive, CreateZipFileInAMissingDirectoryFailsWithFileError) {
    // Three missing levels of directory; none is created.
    CreateZipFile(vxtest::EnginePath(dir_ / "no/such/dir/x.zip").c_str());
    EXPECT_EQ(GetArchiveStatus(), VX_FILE_ERROR);
    EXPECT_EQ(DefaultEngine().archive.handle, -1);
    DoneZipFile();
}

// --- entry lists ------------------------------------------------------------

TEST_F(Archive, ListHoldsEveryEntryInDirectoryOrderWithItsFields) {
    Layout l = ThreeEntries();
    // A 3-byte prefix shifts every local header offset by 3.
    l.prefix = "XYZ";
    ASSERT_EQ(OpenAndList(BuildArchive(l)), 0);
    EXPECT_EQ(Names(list_), (std::vector<std::string>{"one.txt", "dir/two.txt", "three.bin"}));
    EXPECT_EQ(+list_.count, 3);
    EXPECT_EQ(+list_.last->next, nullptr);
    const ZipFileEntry* second = list_.first->next;
    EXPECT_EQ(+second->versionMadeBy, 20);
    EXPECT_EQ(+second->crc32, 0x12345678u);
    // Six bytes, the length of "second"; stored data has equal compressed and uncompressed sizes.
    EXPECT_EQ(+second->uncompressedSize, 6u);
    EXPECT_EQ(+second->externalAttributes, 0x20u);
    // 3 prefix bytes, the 30-byte local header, the 7-byte name "one.txt" and the 5 data bytes
    // "first" make 45.
    EXPECT_EQ(+second->localHeaderOffset, 3u + 30 + 7 + 5);
    // With no masks every entry is selected.
    EXPECT_EQ(+second->selected, 1);
}

TEST_F(Archive, MasksSelectEntriesAndNothingSelectedIs19906) {
    ASSERT_EQ(OpenAndList(BuildArchive(ThreeEntries()), {"*.txt"}), 0);
    EXPECT_EQ(Names(list_), (std::vector<std::string>{"one.txt"}));  // "dir/two.txt" has a directory
    // Freed because List appends, so the next result would otherwise hold the earlier nodes too.
    DoneZipFileList(&list_);
    // A mask that matches nothing gives VX_NOTHING_SELECTED with an empty list.
    EXPECT_EQ(List({"*.none"}), VX_NOTHING_SELECTED);
    EXPECT_EQ(+list_.count, 0);
    EXPECT_EQ(+list_.first, nullptr);

    DoneZipFile();
    // An archive with no entries at all also reports VX_NOTHING_SELECTED.
    Layout empty;
    EXPECT_EQ(OpenAndList(BuildArchive(empty)), VX_NOTHING_SELECTED);
}

TEST_F(Archive, BuildingTwiceAppendsASecondCopy) {
    ASSERT_EQ(OpenAndList(BuildArchive(ThreeEntries())), 0);
    // The second build appends three more nodes to the three already there.
    ASSERT_EQ(List(), 0);
    EXPECT_EQ(+list_.count, 6);
    EXPECT_EQ(Names(list_)[3], "one.txt");
}

TEST_F(Archive, CountFieldsThatDisagreeAreIgnored) {
    // Too few, too many and the 16-bit maximum; the list follows the directory itself, not these
    // fields.
    for (int count : {0, 1, 7, 65535}) {
        // The list is freed and the engine reset before each count, as each round opens a new
        // archive.
        DoneZipFileList(&list_);
        vxtest::ResetEngine();
        Layout l = ThreeEntries();
        l.countOverride = count;
        EXPECT_EQ(OpenAndList(BuildArchive(l)), 0) << count;
        EXPECT_EQ(+list_.count, 3) << count;
    }
}

TEST_F(Archive, LongNameKeeps255BytesAndTheFieldsBehindItStayInPlace) {
    Layout l;
    // A 300-byte name is longer than the 255 bytes the node keeps; the extra field and comment
    // behind it show that the reader still skips the full 300.
    l.entries = {{std::string(300, 'n'), "data", "EXTRA", "the comment", 0}, {"next.txt", "x", "", "", 0}};
    // Entry comments are kept only with arKeepComments on; extra fields are kept because
    // InitZipFile turns arKeepExtraFields on.
    arOptionsOn(arKeepComments);
    ASSERT_EQ(OpenAndList(BuildArchive(l)), 0);
    ASSERT_EQ(+list_.count, 2);
    const ZipFileEntry* e = list_.first;
    EXPECT_EQ(std::string(e->name), std::string(255, 'n'));
    // nameLength keeps the length from the header, not the 255 bytes kept.
    EXPECT_EQ(+e->nameLength, 300);
    ASSERT_NE(+e->extra, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(e->extra), e->extraLength), "EXTRA");
    ASSERT_NE(+e->comment, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(e->comment), e->commentLength), "the comment");
    EXPECT_STREQ(e->next->name, "next.txt");
}

TEST_F(Archive, CommentsAndExtraFieldsAreKeptOnlyWhenAsked) {
    Layout l;
    l.entries = {{"a.txt", "a", "XX", "note", 0}};
    l.archiveComment = "archive note";
    const Bytes bytes = BuildArchive(l);

    arOptionsOff(arKeepComments);
    ASSERT_EQ(OpenAndList(bytes), 0);
    EXPECT_EQ(+list_.first->comment, nullptr);
    // The comment is not kept, but its length from the header is.
    EXPECT_EQ(+list_.first->commentLength, 4);
    ASSERT_NE(+list_.first->extra, nullptr);  // InitZipFile turned arKeepExtraFields on
    EXPECT_NE(DefaultEngine().archive.comment, nullptr);
    DoneZipFileList(&list_);

    // Without arKeepExtraFields (only the engine can clear it): extra fields
    // are skipped and the archive comment is released.
    DefaultEngine().options &= static_cast<uint16_t>(~arKeepExtraFields);
    arOptionsOn(arKeepComments);
    ASSERT_EQ(List(), 0);
    EXPECT_EQ(+list_.first->extra, nullptr);
    // The skipped extra field still reports its length of 2.
    EXPECT_EQ(+list_.first->extraLength, 2);
    ASSERT_NE(+list_.first->comment, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(list_.first->comment), 4), "note");
    EXPECT_EQ(DefaultEngine().archive.comment, nullptr);
    // The archive comment is released, but its declared length of 12 stays.
    EXPECT_EQ(DefaultEngine().archive.end.commentLength, 12);
}

TEST_F(Archive, Utf8FlagDecidesHowNamesAreRead) {
    VXTEST_NEEDS_POSIX("UTF-8 as the working form");
    Layout l;
    // The first name has no UTF-8 flag, the second has it; the test expects both to come out as
    // the same UTF-8 text, so the unflagged name is converted and the flagged one is kept as it
    // is.
    l.entries = {{"caf\x82.txt", "x", "", "", 0}, {"caf\xc3\xa9.txt", "y", "", "", vardex::kFlagUtf8Name}};
    ASSERT_EQ(OpenAndList(BuildArchive(l)), 0);
    EXPECT_EQ(Names(list_), (std::vector<std::string>{"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"}));
}

TEST_F(Archive, OutOfMemoryAtAnyBlockStopsWithStatus8AndKeepsWholeNodes) {
    Layout l;
    // Every entry carries an extra field and a comment, so each costs three allocations.
    for (const char* name : {"a", "b", "c"}) l.entries.push_back({name, "data", "XTRA", "note", 0});
    l.archiveComment = "archive comment";
    const std::string path = Write("a.zip", BuildArchive(l));
    // Blocks in order: the archive comment, then extra field, comment and
    // node of each entry.
    for (int budget = 0; budget <= 10; ++budget) {
        DoneZipFileList(&list_);
        vxtest::ResetEngine();
        arOptionsOn(arKeepComments);
        InitZipFile(path.c_str());
        ASSERT_EQ(GetArchiveStatus(), 0);
        // The allocation budget is set only around the listing, and set back to -1 at once so that
        // the checks and DoneZipFile run under the earlier setting.
        vardex::platform::Faults().allocationBudget = budget;
        const uint16_t status = List();
        vardex::platform::Faults().allocationBudget = -1;
        EXPECT_EQ(status, budget == 10 ? 0 : VX_OUT_OF_MEMORY) << budget;
        // After the comment, each whole node takes three blocks: budget 4 keeps (4 - 1) / 3 = 1
        // node, budget 3 keeps none, since the third block, the node, fails.
        EXPECT_EQ(+list_.count, budget == 0 ? 0 : (budget - 1) / 3) << budget;
        // A node that is kept always has both its extra field and its comment.
        for (ZipFileEntry* e = list_.first; e; e = e->next) {
            ASSERT_NE(+e->extra, nullptr);
            ASSERT_NE(+e->comment, nullptr);
        }
        DoneZipFile();
    }
}

// --- damaged and hostile archives ------------------------------------------

// Position of the n-th central header (0-based) in the bytes.
size_t CentralHeaderAt(const Bytes& b, int n) {
    // Matches raw bytes, so it relies on the data and names holding no central signature; n is
    // counted down only on a match.
    for (size_t i = 0; i + 4 <= b.size(); ++i)
        if (b[i] == 'P' && b[i + 1] == 'K' && b[i + 2] == 1 && b[i + 3] == 2 && n-- == 0) return i;
    // When there are fewer than n + 1 central headers, the size of the bytes comes back.
    return b.size();
}

// Writes the value low byte first, the order used for every field in these headers.
void Patch16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

TEST_F(Archive, DamagedDirectoriesStopWithAStatusAndNoGarbage) {
    Layout distant = ThreeEntries();
    // An offset far beyond the end of a file of a few hundred bytes.
    distant.offsetOverride = 0xFFFFFF00;
    Layout atLocal = ThreeEntries();
    // Offset 0 points at the first local header, which is not a central header.
    atLocal.offsetOverride = 0;
    Bytes longName = BuildArchive(ThreeEntries());
    // 28, 30 and 32 are the positions of the name, extra and comment length fields in a central
    // header; 60,000 in the third header runs past the end, so the first two nodes are kept.
    Patch16(longName, CentralHeaderAt(longName, 2) + 28, 60000);
    Bytes longExtra = BuildArchive(ThreeEntries());
    Patch16(longExtra, CentralHeaderAt(longExtra, 2) + 30, 60000);
    Bytes longComment = BuildArchive(ThreeEntries());
    Patch16(longComment, CentralHeaderAt(longComment, 2) + 32, 60000);
    Bytes badSignature = BuildArchive(ThreeEntries());
    // Changing the last signature byte of the second central header leaves only the first entry
    // listed.
    badSignature[CentralHeaderAt(badSignature, 1) + 3] = 9;
    // The end record comes before the directory, which then runs to the end
    // of the file without an end signature.
    Layout endFirst = ThreeEntries();
    Bytes noEnd = BuildArchive(endFirst);
    {
        const size_t central = CentralHeaderAt(noEnd, 0);
        // The directory bytes without the 22-byte end record, which has no comment here.
        Bytes directory(noEnd.begin() + static_cast<long>(central), noEnd.end() - 22);
        Bytes end(noEnd.end() - 22, noEnd.end());
        noEnd.resize(central);
        // The end record now sits where the directory began, so the directory starts 22 bytes
        // later; only the low two bytes of the offset field are rewritten, as the offset of the
        // three-entry archive is 129.
        end[16] = static_cast<uint8_t>(central + 22);
        end[17] = static_cast<uint8_t>((central + 22) >> 8);
        noEnd.insert(noEnd.end(), end.begin(), end.end());
        noEnd.insert(noEnd.end(), directory.begin(), directory.end());
    }
    Bytes shortEnd = BuildArchive(ThreeEntries());
    // Removing 10 bytes leaves the signature but cuts the record short; that is a file error, with
    // no nodes.
    shortEnd.resize(shortEnd.size() - 10);

    struct Case {
        const char* what;
        Bytes bytes;
        uint16_t status;
        std::vector<std::string> names;  // the nodes kept
    } cases[] = {
        {"directory offset far behind the end", BuildArchive(distant), VX_BAD_DATA, {}},
        {"directory offset at a local header", BuildArchive(atLocal), VX_BAD_DATA, {}},
        {"name runs past the end", longName, VX_BAD_DATA, {"one.txt", "dir/two.txt"}},
        {"extra field runs past the end", longExtra, VX_BAD_DATA, {"one.txt", "dir/two.txt"}},
        {"comment runs past the end", longComment, VX_BAD_DATA, {"one.txt", "dir/two.txt"}},
        {"unknown signature inside the directory", badSignature, VX_BAD_DATA, {"one.txt"}},
        {"directory never reaches an end signature", noEnd, VX_BAD_DATA, {"one.txt", "dir/two.txt", "three.bin"}},
        {"end record cut short", shortEnd, VX_FILE_ERROR, {}},
    };
    for (const Case& c : cases) {
        DoneZipFileList(&list_);
        vxtest::ResetEngine();
        // The engine is reset for each case and the previous list freed, so the names checked come
        // only from this archive.
        EXPECT_EQ(OpenAndList(c.bytes), c.status) << c.what;
        EXPECT_EQ(Names(list_), c.names) << c.what;
        EXPECT_EQ(+list_.count, c.names.size()) << c.what;
        DoneZipFile();
    }
}

TEST_F(Archive, ArchiveCommentCutShortByTheFileKeepsWhatIsThere) {
    Layout l = ThreeEntries();
    l.archiveComment = "only this";
    // 500 bytes are declared, but only the 9 bytes of "only this" follow before the end of the
    // file.
    l.commentLengthOverride = 500;
    ASSERT_EQ(OpenAndList(BuildArchive(l)), 0);
    EXPECT_EQ(+list_.count, 3);
    // The declared 500 is replaced by the 9 bytes actually read.
    EXPECT_EQ(DefaultEngine().archive.end.commentLength, 9);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(DefaultEngine().archive.comment), 9), "only this");
}

TEST_F(Archive, ListStopsBeforeIts16BitCountWouldWrap) {
    Layout l;
    // 65,536 entries, one more than a 16-bit count can hold; each has a one-byte name and no data.
    l.entries.resize(65536, Entry{"e", "", "", "", 0});
    ASSERT_EQ(OpenAndList(BuildArchive(l)), VX_BAD_DATA);
    // The list stops at 65,535 and reports VX_BAD_DATA.
    EXPECT_EQ(+list_.count, 65535);
}

// --- adding and removing nodes -------------------------------------------

TEST_F(Archive, RemoveEntryRepairsTheList) {
    vardex::CentralFields fields{};
    // Builds n nodes named "0" to "n - 1" after freeing the old list; each node gets a 3-byte
    // extra block that is freed with it.
    auto make = [&](int n) {
        DoneZipFileList(&list_);
        std::vector<ZipFileEntry*> nodes;
        for (int i = 0; i < n; ++i) {
            auto* extra = static_cast<uint8_t*>(malloc(3));  // released with the node
            nodes.push_back(vardex::AddEntry(vardex::DefaultEngine(), &list_, fields, std::to_string(i).c_str(), nullptr, extra));
        }
        return nodes;
    };
    struct Case {
        int size;
        int removed;
        std::vector<std::string> left;
    } cases[] = {{3, 0, {"1", "2"}}, {3, 1, {"0", "2"}}, {3, 2, {"0", "1"}}, {1, 0, {}}};
    for (const Case& c : cases) {
        auto nodes = make(c.size);
        vardex::RemoveEntry(vardex::DefaultEngine(), &list_, nodes[c.removed]);
        EXPECT_EQ(Names(list_), c.left);
        EXPECT_EQ(+list_.count, c.left.size());
        if (c.left.empty()) {
            EXPECT_EQ(+list_.first, nullptr);
            EXPECT_EQ(+list_.last, nullptr);
        } else {
            // After a removal, last must be the final remaining node and its next must be null.
            EXPECT_EQ(std::string(list_.last->name), c.left.back());
            EXPECT_EQ(+list_.last->next, nullptr);
        }
    }
    // A node of another list is ignored.
    make(2);
    ZipFileList other{nullptr, nullptr, 0};
    // A node added to a different list; removing it from list_ must leave list_ unchanged.
    ZipFileEntry* stranger = vardex::AddEntry(vardex::DefaultEngine(), &other, fields, "x", nullptr, nullptr);
    vardex::RemoveEntry(vardex::DefaultEngine(), &list_, stranger);
    EXPECT_EQ(+list_.count, 2);
    // The other list is freed here, since the fixture frees only list_.
    DoneZipFileList(&other);
}

}  // namespace
