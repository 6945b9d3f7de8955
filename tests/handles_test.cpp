// The handle API end to end, judged by peers (zip, unzip, Python's zipfile):
// listing with whole names, extraction to a directory, into memory and
// through a writer, test, add and delete, the last error's detail, and
// several handles working at once on several threads.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/handle_support.h"
#include "support/test_support.h"
#include "support/zip_writer.h"
#include "vxarchive.h"

using namespace vxtest;

namespace {

using vxtest::Info;
using vxtest::Opened;

// Lists names in index order: the count first, then one record per index. Comparing the result
// with an expected vector therefore also checks the order the handle keeps entries in. For
// example, a replaced name moves behind the entries carried over.
std::vector<std::string> Names(VxArchive* a) {
    uint32_t count = 0;
    EXPECT_EQ(VxGetEntryCount(a, &count), VX_OK);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i) names.emplace_back(Info(a, i).name);
    return names;
}

// The size is filled in before the call, as with every record these tests hand to the API. The
// copy returned holds the status, systemError, entryName and words of the handle's last call.
VxError LastError(VxArchive* a) {
    VxError error{};
    error.size = sizeof error;
    EXPECT_EQ(VxGetLastError(a, &error), VX_OK);
    return error;
}

// The buffer is sized from the listed uncompressed size. With no `status` pointer, any status but
// VX_OK fails the test. With one, the status is handed back instead, so a caller can expect a
// failure such as VX_CANNOT_DECRYPT on an encrypted entry without a password.
std::string InMemory(VxArchive* a, uint32_t index, uint16_t* status = nullptr) {
    std::string data(Info(a, index).uncompressedSize, '\0');
    uint64_t written = 0;
    const uint16_t s = VxExtractToMemory(a, index, data.data(), data.size(), &written);
    if (status) *status = s;
    else EXPECT_EQ(s, VX_OK);
    // Trimming to `written` returns only the bytes the extraction produced, so a short or failed
    // call yields a shorter string, not one padded with zeros.
    data.resize(written);
    return data;
}

// Writer callback for VxExtractToCallback: each chunk is appended to the std::string passed as
// context, so the chunks together rebuild the entry. Answering 1 lets the extraction go on.
int32_t VARDEX_CALL Collect(void* context, const void* data, uint32_t size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), size);
    return 1;
}

// Python's zipfile as the judge of an archive: "name size crc" per entry,
// then "ok" when testzip finds nothing wrong.
std::string ZipfileView(const std::string& archive) {
    // Filled by Run with the script's printed lines, which the callers compare whole.
    std::string out;
    // Prints one line per entry: the name, the size, and True when reading by info and reading by
    // name give the same bytes. For example, "a.txt 5 True".
    const std::string script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "for i in z.infolist(): print(i.filename, i.file_size, z.read(i) == z.read(i.filename))\n"
        "print('ok' if z.testzip() is None else 'bad')\n";
    EXPECT_EQ(vxtest::Run(Python() + " -c " + Quote(script) + " " + Quote(archive), &out), 0) << out;
    return out;
}

// An entry stored as it is, its CRC made wrong when asked, under `method`.
RawEntry Stored(const std::string& name, const std::string& text, bool badCrc, uint16_t method) {
    // The bytes stay as given whatever `method` says. Passing 97 makes an entry whose method the
    // engine reports as unsupported, while its bytes and CRC are still sound.
    RawEntry e{.name = name, .data = {text.begin(), text.end()}, .method = method};
    // A bad CRC differs from the true one in the lowest bit only, so the data decodes whole and
    // only the check fails.
    e.crc = static_cast<uint32_t>(crc32(0, e.data.data(), static_cast<uInt>(e.data.size()))) ^ (badCrc ? 1 : 0);
    // Nothing is compressed, so both sizes are the data length, e.g. 3 for "one".
    e.compressedSize = e.uncompressedSize = static_cast<uint32_t>(e.data.size());
    return e;
}

class Handles : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(Handles, ListsPeerArchiveWithWholeNamesSizesModesAndTimes) {
    // Written by zipfile: a name of 300 bytes, a UTF-8 name, a Unix mode,
    // a directory, Stored and Deflated.
    const std::string longName = std::string(150, 'a') + "/" + std::string(149, 'b') + ".txt";
    // argv[1] is the archive and argv[2] the 300-byte name; the name has no spaces, so it passes
    // unquoted. The Unix mode sits in the upper 16 bits of external_attr. After writing, the
    // script prints each entry's offset, sizes, CRC, method and mode as zipfile reads them back;
    // that output is the expected listing.
    const std::string script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
        "def add(name, data, method, mode):\n"
        "    i = zipfile.ZipInfo(name, (2024, 1, 2, 12, 0, 0)); i.compress_type = method\n"
        "    i.external_attr = mode << 16; z.writestr(i, data)\n"
        "add('plain.txt', b'hello ' * 100, zipfile.ZIP_DEFLATED, 0o100640)\n"
        "add(sys.argv[2], b'long', zipfile.ZIP_STORED, 0o100600)\n"
        "add('gr\\u00fc\\u00dfe.txt', b'umlaut', zipfile.ZIP_STORED, 0o100644)\n"
        "add('dir/', b'', zipfile.ZIP_STORED, 0o040755)\n"
        "z.close()\n"
        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
        "    print(i.header_offset, i.compress_size, i.file_size, i.CRC, i.compress_type, i.external_attr >> 16)\n";
    std::string expected;
    // The Python output becomes `expected`, which `seen` must equal line for line.
    ASSERT_EQ(vxtest::Run(Python() + " -c " + Quote(script) + " " + Quote(dir / "peer.zip") + " " + longName, &expected), 0)
        << expected;

    Opened h;
    ASSERT_EQ(VxOpen((dir / "peer.zip").c_str(), &h.a), VX_OK);
    EXPECT_EQ(Names(h.a), (std::vector<std::string>{"plain.txt", longName, "gr\u00fc\u00dfe.txt", "dir/"}));
    std::string seen;
    for (uint32_t i = 0; i < 4; ++i) {
        const VxEntryInfo e = Info(h.a, i);
        // Built in the same column order and decimal form as the Python print. For example, mode
        // 0o100640 prints as 33184.
        seen += std::to_string(e.localHeaderOffset) + " " + std::to_string(e.compressedSize) + " " +
                std::to_string(e.uncompressedSize) + " " + std::to_string(e.crc32) + " " + std::to_string(e.method) +
                " " + std::to_string(e.unixMode) + "\n";
        EXPECT_EQ(e.nameLength, std::string(e.name).size());
        EXPECT_EQ(e.isDirectory, i == 3);
        EXPECT_EQ(e.encrypted, 0);
        // The DOS date packs year minus 1980 from bit 9, the month from bit 5 and the day in the
        // low bits. For 2024-01-02 that is 44<<9 | 1<<5 | 2 = 22562.
        EXPECT_EQ(e.dosDate, (2024 - 1980) << 9 | 1 << 5 | 2);
        // The DOS time packs the hour from bit 11, then minutes and halved seconds, so 12:00:00 is
        // 12<<11 = 24576.
        EXPECT_EQ(e.dosTime, 12 << 11);
    }
    EXPECT_EQ(seen, expected);

    // Starts at 99 so a lookup that leaves the index alone would show.
    uint32_t index = 99;
    // The lookup compares whole names byte for byte. The 300-byte name finds index 1, while
    // "PLAIN.TXT", which differs only in case, finds nothing and returns VX_NOTHING_SELECTED.
    EXPECT_EQ(VxFindEntry(h.a, longName.c_str(), &index), VX_OK);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(VxFindEntry(h.a, "PLAIN.TXT", &index), VX_NOTHING_SELECTED);
    std::string hello;
    for (int i = 0; i < 100; ++i) hello += "hello ";
    EXPECT_EQ(InMemory(h.a, 0), hello);
}

TEST_F(Handles, PosixTimeIsTheExtendedTimestampWhenThereIsOne) {
    // zip stores the file's time as an extended timestamp beside the DOS one.
    WriteFile(dir / "t.txt", std::string("time"));
    // The time is set to an odd epoch second. DOS time keeps only even seconds, so reading back
    // exactly 1700000001 shows that `modified` comes from zip's extended timestamp.
    ASSERT_EQ(vxtest::Run("cd " + Quote(dir.path()) + " && touch -d @1700000001 t.txt && zip -q x.zip t.txt"), 0);
    Opened h;
    ASSERT_EQ(VxOpen((dir / "x.zip").c_str(), &h.a), VX_OK);
    EXPECT_EQ(Info(h.a, 0).modified, 1700000001);
}

TEST_F(Handles, ExtractsPeerArchiveToDirectoryMemoryAndWriter) {
    // 300000 bytes of text, compressed at level 9 by zip, so reading it back exercises Deflate
    // over many blocks.
    const std::vector<uint8_t> big = TextBytes(300000, 7);
    std::filesystem::create_directories(dir / "src/sub");
    WriteFile(dir / "src/a.txt", std::string("alpha"));
    WriteFile(dir / "src/sub/big.txt", big);
    ASSERT_EQ(vxtest::Run("cd " + Quote(dir / "src") + " && zip -q -r -9 ../in.zip a.txt sub"), 0);

    Opened h;
    ASSERT_EQ(VxOpen((dir / "in.zip").c_str(), &h.a), VX_OK);
    ASSERT_EQ(Names(h.a), (std::vector<std::string>{"a.txt", "sub/", "sub/big.txt"}));
    // Nothing is selected right after opening, so an extraction returns VX_NOTHING_SELECTED before
    // touching the output. The directory it names does not exist yet either.
    EXPECT_EQ(VxExtractTo(h.a, (dir / "out").c_str()), VX_NOTHING_SELECTED);  // nothing selected yet
    ASSERT_EQ(VxSelectAll(h.a), VX_OK);
    std::filesystem::create_directory(dir / "out");
    // The pass writes into an existing directory, here made just before it.
    ASSERT_EQ(VxExtractTo(h.a, (dir / "out").c_str()), VX_OK);
    EXPECT_EQ(ReadText(dir / "out/a.txt"), "alpha");
    EXPECT_EQ(ReadFile(dir / "out/sub/big.txt"), big);
    EXPECT_EQ(VxTest(h.a), VX_OK);

    // Index 2 is sub/big.txt in the listing order checked above.
    const std::string inMemory = InMemory(h.a, 2);
    EXPECT_EQ(std::vector<uint8_t>(inMemory.begin(), inMemory.end()), big);
    std::string collected;
    ASSERT_EQ(VxExtractToCallback(h.a, 2, &Collect, &collected), VX_OK);
    EXPECT_EQ(collected, inMemory);

    // A buffer one byte short fails with one status, whatever the method.
    std::string small(big.size() - 1, '\0');
    // The buffer is one byte short of the entry's size.
    uint64_t written = 0;
    // The status is VX_SHORT_WRITE, and `written` never exceeds the buffer, so no byte lands past
    // it.
    EXPECT_EQ(VxExtractToMemory(h.a, 2, small.data(), small.size(), &written), VX_SHORT_WRITE);
    EXPECT_LE(written, small.size());
    const VxError error = LastError(h.a);
    EXPECT_EQ(error.status, VX_SHORT_WRITE);
    EXPECT_STREQ(error.entryName, "sub/big.txt");
    // With no more specific text, the words are the status's own text from VxStatusText.
    EXPECT_STREQ(error.words, VxStatusText(VX_SHORT_WRITE));
}

TEST_F(Handles, CreatedArchiveIsReadByPeersAndDeletesExactNames) {
    // a.txt and A.txt are distinct files on a case-sensitive file system, and both are added as
    // separate entries.
    std::filesystem::create_directory(dir / "in");
    WriteFile(dir / "in/a.txt", std::string("lower"));
    WriteFile(dir / "in/A.txt", std::string("upper"));
    WriteFile(dir / "in/b.bin", RandomBytes(5000, 3));
    Opened h;
    ASSERT_EQ(VxCreate((dir / "new.zip").c_str(), &h.a), VX_OK);
    ASSERT_EQ(VxSetInputPath(h.a, (dir / "in").c_str()), VX_OK);
    const char* files[] = {"a.txt", "A.txt", "b.bin"};
    ASSERT_EQ(VxAddFiles(h.a, files, 3), VX_OK);
    EXPECT_EQ(Names(h.a), (std::vector<std::string>{"a.txt", "A.txt", "b.bin"}));
    EXPECT_EQ(vxtest::Run("unzip -tqq " + Quote(dir / "new.zip")), 0);
    // Each entry's stored size and data must satisfy zipfile, and testzip must find no bad CRC.
    EXPECT_EQ(ZipfileView(dir / "new.zip"), "a.txt 5 True\nA.txt 5 True\nb.bin 5000 True\nok\n");

    // Exact names: "A.txt" is not "a.txt".
    const char* doomed[] = {"A.txt"};
    // Only the upper-case name is selected. The delete then leaves a.txt, and reading index 0 as
    // "lower" confirms the surviving entry is the lower-case file.
    ASSERT_EQ(VxSelectNames(h.a, doomed, 1), VX_OK);
    ASSERT_EQ(VxDelete(h.a), VX_OK);
    EXPECT_EQ(Names(h.a), (std::vector<std::string>{"a.txt", "b.bin"}));
    EXPECT_EQ(ZipfileView(dir / "new.zip"), "a.txt 5 True\nb.bin 5000 True\nok\n");
    EXPECT_EQ(InMemory(h.a, 0), "lower");

    // After the first delete, index 1 is b.bin, so this selection by index removes it.
    const uint32_t second[] = {1};
    ASSERT_EQ(VxSelectIndices(h.a, second, 1), VX_OK);
    ASSERT_EQ(VxDelete(h.a), VX_OK);
    EXPECT_EQ(ZipfileView(dir / "new.zip"), "a.txt 5 True\nok\n");
}

TEST_F(Handles, AddsBytesFromMemoryUnderTheirWholeNameAndLeavesNoScratch) {
    // TMPDIR is pointed at an empty directory of its own so that any scratch file an add leaves
    // behind shows up there; it must be empty at the end.
    TempDir temp;
    const EnvGuard tmpdir("TMPDIR", temp.path().c_str());
    Opened h;
    ASSERT_EQ(VxCreate((dir / "mem.zip").c_str(), &h.a), VX_OK);
    const std::vector<uint8_t> big = TextBytes(100000, 5);
    // The name keeps its directory levels whole. 11 is the length of "from memory" without a
    // terminator.
    ASSERT_EQ(VxAddMemory(h.a, "docs/deep/note.txt", "from memory", 11), VX_OK);
    ASSERT_EQ(VxAddMemory(h.a, "big.txt", big.data(), big.size()), VX_OK);
    ASSERT_EQ(VxAddMemory(h.a, "empty", "", 0), VX_OK);
    // The same name again replaces the entry (no replace callback: replaced;
    // the new entry follows those carried over).
    ASSERT_EQ(VxAddMemory(h.a, "docs/deep/note.txt", "second", 6), VX_OK);
    // The replacing note.txt comes after big.txt and empty, and zipfile reads its size as 6.
    EXPECT_EQ(ZipfileView(dir / "mem.zip"), "big.txt 100000 True\nempty 0 True\ndocs/deep/note.txt 6 True\nok\n");
    EXPECT_EQ(vxtest::Run("unzip -tqq " + Quote(dir / "mem.zip")), 0);
    uint32_t index = 0;
    ASSERT_EQ(VxFindEntry(h.a, "docs/deep/note.txt", &index), VX_OK);
    EXPECT_EQ(InMemory(h.a, index), "second");
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));

    // A name ending in '/' or holding a wildcard is refused as a bad argument. The last error
    // names the refused entry.
    EXPECT_EQ(VxAddMemory(h.a, "dir/", "x", 1), VxBadArgument);
    EXPECT_EQ(VxAddMemory(h.a, "a*.txt", "x", 1), VxBadArgument);
    EXPECT_STREQ(LastError(h.a).entryName, "a*.txt");
}

// A change that fails or is cancelled leaves the archive as it was, and the
// handle goes on working on it: listing, reading and the next change.
TEST_F(Handles, AFailedOrCancelledChangeLeavesTheHandleOnTheArchiveAsItWas) {
    WriteFile(dir / "a.txt", std::string("first"));
    WriteFile(dir / "b.txt", TextBytes(200000, 4));
    // Answers 0 at the first progress report, which cancels the running change.
    const auto cancel = [](void*, int32_t) VARDEX_CALL -> int32_t { return 0; };
    const char* first[] = {"a.txt"};
    const char* second[] = {"b.txt"};
    // Once on a freshly created, still empty archive and once on one that already holds a.txt.
    // Both start from VxCreate; the second adds a.txt first.
    for (const bool created : {true, false}) {
        SCOPED_TRACE(created ? "a new archive" : "an existing archive");
        const std::string zip = dir / (created ? "new.zip" : "old.zip");
        Opened h;
        ASSERT_EQ(VxCreate(zip.c_str(), &h.a), VX_OK);
        ASSERT_EQ(VxSetInputPath(h.a, dir.path().c_str()), VX_OK);
        if (!created) {
            ASSERT_EQ(VxAddFiles(h.a, first, 1), VX_OK);
        }
        VxCallbacks callbacks{};
        callbacks.size = sizeof callbacks;
        callbacks.progress = cancel;
        ASSERT_EQ(VxSetCallbacks(h.a, &callbacks), VX_OK);
        // Both adds report progress and are cancelled by the callback's 0. The archive must then
        // still list only what it had before.
        EXPECT_EQ(VxAddFiles(h.a, second, 1), VX_CANCELLED);
        EXPECT_EQ(VxAddMemory(h.a, "m.txt", TextBytes(100000, 5).data(), 100000), VX_CANCELLED);
        // The last error names the memory entry whose add was cancelled.
        EXPECT_STREQ(LastError(h.a).entryName, "m.txt");
        // The record is set again with no progress callback, so the next add runs to its end.
        callbacks.progress = nullptr;
        ASSERT_EQ(VxSetCallbacks(h.a, &callbacks), VX_OK);
        // Nothing changed, and the handle still reads and changes the archive.
        const std::vector<std::string> before = created ? std::vector<std::string>{} : std::vector<std::string>{"a.txt"};
        EXPECT_EQ(Names(h.a), before);
        if (!created) {
            EXPECT_EQ(InMemory(h.a, 0), "first");
        }
        // The same add that was cancelled now succeeds on the same handle. The words are printed
        // if it does not.
        ASSERT_EQ(VxAddFiles(h.a, second, 1), VX_OK) << LastError(h.a).words;
        std::vector<std::string> after = before;
        after.push_back("b.txt");
        EXPECT_EQ(Names(h.a), after);
        // unzip -tqq exits 0 only when every entry tests good, so the archive on disk is whole
        // after the cancelled changes.
        EXPECT_EQ(vxtest::Run("unzip -tqq " + Quote(zip)), 0);
    }
}

// The level given to a handle is the one its updates compress at: 0
// stores, 4 compresses harder than 1.
TEST_F(Handles, LevelReachesTheCompressorAndZeroStores) {
    // 300000 bytes of repeating text, so Deflate at either level shrinks it and level 4 has room
    // to do better than level 1.
    const std::vector<uint8_t> text = TextBytes(300000, 7);
    std::map<int, VxEntryInfo> made;
    for (const int level : {0, 1, 4}) {
        Opened h;
        const std::string path = dir / ("level" + std::to_string(level) + ".zip");
        ASSERT_EQ(VxCreate(path.c_str(), &h.a), VX_OK);
        ASSERT_EQ(VxSetLevel(h.a, level), VX_OK);
        ASSERT_EQ(VxAddMemory(h.a, "text.txt", text.data(), text.size()), VX_OK);
        made[level] = Info(h.a, 0);
        EXPECT_EQ(InMemory(h.a, 0), std::string(text.begin(), text.end()));
        // A negative level is refused as a bad argument.
        EXPECT_EQ(VxSetLevel(h.a, -1), VxBadArgument);
    }
    // Method 0 is stored (compressed size equals the data length) and 8 is Deflate.
    EXPECT_EQ(made[0].method, 0);
    EXPECT_EQ(made[0].compressedSize, text.size());
    EXPECT_EQ(made[1].method, 8);
    EXPECT_EQ(made[4].method, 8);
    // The larger level must give a strictly smaller result, so the level really reaches the
    // compressor.
    EXPECT_LT(made[4].compressedSize, made[1].compressedSize);
}

// What a host that binds at run time uses: the records' layout as built,
// a run of entries in one call (the same records one by one gives), and
// each entry's comment as stored.
TEST_F(Handles, RunTimeBindersGetTheLayoutRunsOfEntriesAndComments) {
    // A bare type name gives the record's size, and "Type.field" gives the field's offset. An
    // unknown field or a null name gives 0xFFFFFFFF.
    EXPECT_EQ(VxRecordLayout("VxEntryInfo"), sizeof(VxEntryInfo));
    EXPECT_EQ(VxRecordLayout("VxEntryInfo.name"), offsetof(VxEntryInfo, name));
    EXPECT_EQ(VxRecordLayout("VxCallbacks.replace"), offsetof(VxCallbacks, replace));
    EXPECT_EQ(VxRecordLayout("VxError.words"), offsetof(VxError, words));
    EXPECT_EQ(VxRecordLayout("VxEntryInfo.nothing"), 0xFFFFFFFFu);
    EXPECT_EQ(VxRecordLayout(nullptr), 0xFFFFFFFFu);

    // Entries e0 to e4 hold n bytes of 'x'. Odd entries get the comment "note n" and even ones
    // none, so both an empty and a filled comment are read back.
    const std::string script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    for n in range(5):\n"
        "        i = zipfile.ZipInfo('e%d.txt' % n); i.comment = b'note %d' % n if n % 2 else b''\n"
        "        z.writestr(i, b'x' * n)\n";
    ASSERT_EQ(vxtest::Run(Python() + " -c " + Quote(script) + " " + Quote(dir / "c.zip")), 0);
    Opened h;
    ASSERT_EQ(VxOpen((dir / "c.zip").c_str(), &h.a), VX_OK);
    // Only the first record's size is filled in, and the run of four from index 1 succeeds. Each
    // record is then checked against the one-at-a-time record for entries 1 to 4.
    std::vector<VxEntryInfo> infos(4);
    infos[0].size = sizeof(VxEntryInfo);
    ASSERT_EQ(VxGetEntryInfos(h.a, 1, 4, infos.data()), VX_OK);
    for (uint32_t i = 0; i < 4; ++i) {
        const VxEntryInfo one = Info(h.a, i + 1);
        EXPECT_EQ(infos[i].index, one.index);
        EXPECT_STREQ(infos[i].name, one.name);
        EXPECT_EQ(infos[i].uncompressedSize, one.uncompressedSize);
        EXPECT_EQ(infos[i].crc32, one.crc32);
    }
    // With five entries (0 to 4), a run of four from index 2 reaches past the end and is refused,
    // as is a start of 0xFFFFFFFF.
    EXPECT_EQ(VxGetEntryInfos(h.a, 2, 4, infos.data()), VxBadArgument);
    EXPECT_EQ(VxGetEntryInfos(h.a, 0xFFFFFFFFu, 2, infos.data()), VxBadArgument);
    // A first record 8 bytes short of the full size makes the run fail.
    infos[0].size = sizeof(VxEntryInfo) - 8;
    EXPECT_EQ(VxGetEntryInfos(h.a, 0, 1, infos.data()), VxBadArgument);

    for (uint32_t i = 0; i < 5; ++i) {
        const char* text = nullptr;
        // Preset to 99 so an empty comment shows the call writing a length of 0.
        uint32_t length = 99;
        ASSERT_EQ(VxGetEntryComment(h.a, i, &text, &length), VX_OK);
        EXPECT_EQ(std::string(text, length), i % 2 ? "note " + std::to_string(i) : "") << i;
    }
    const char* text = nullptr;
    uint32_t length = 0;
    // Index 5 is one past the last entry.
    EXPECT_EQ(VxGetEntryComment(h.a, 5, &text, &length), VxBadArgument);
}

TEST_F(Handles, NewHandleNeverTakesOverAnExistingFile) {
    WriteFile(dir / "mine.zip", std::string("not an archive, and not the library's"));
    // Preset to a non-null value so the test can see the failed create reset it to null.
    VxArchive* a = reinterpret_cast<VxArchive*>(1);
    // An existing file that is not an archive is refused with VX_CANNOT_CREATE, and its bytes stay
    // as they were.
    EXPECT_EQ(VxCreate((dir / "mine.zip").c_str(), &a), VX_CANNOT_CREATE);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(ReadText(dir / "mine.zip"), "not an archive, and not the library's");
    // Closed with nothing added, a new archive leaves nothing behind.
    ASSERT_EQ(VxCreate((dir / "empty.zip").c_str(), &a), VX_OK);
    // Closing a created handle with nothing added leaves no file on disk.
    VxClose(a);
    EXPECT_FALSE(FileExists(dir / "empty.zip"));
}

TEST_F(Handles, FailuresSetStatusAndLastErrorDetail) {
    VxArchive* none = nullptr;
    // A missing file gives VX_FILE_ERROR and leaves the handle null. A file that is not an archive
    // gives VX_NOT_AN_ARCHIVE. A null handle gives VxBadArgument.
    EXPECT_EQ(VxOpen((dir / "missing.zip").c_str(), &none), VX_FILE_ERROR);
    EXPECT_EQ(none, nullptr);
    WriteFile(dir / "text.zip", std::string("no archive here"));
    EXPECT_EQ(VxOpen((dir / "text.zip").c_str(), &none), VX_NOT_AN_ARCHIVE);
    EXPECT_EQ(VxTest(nullptr), VxBadArgument);

    // A Stored entry whose CRC is wrong, beside a sound one.
    const uint32_t okCrc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>("ok"), 2));
    // good.txt carries its true CRC and bad.txt a fixed wrong one. Both are stored, 2 bytes each.
    RawEntry good{.name = "good.txt", .data = {'o', 'k'}, .crc = okCrc, .compressedSize = 2, .uncompressedSize = 2};
    RawEntry bad{.name = "bad.txt", .data = {'x', 'y'}, .crc = 0x12345678, .compressedSize = 2, .uncompressedSize = 2};
    WriteFile(dir / "crc.zip", WriteRawZip({good, bad}));
    Opened h;
    ASSERT_EQ(VxOpen((dir / "crc.zip").c_str(), &h.a), VX_OK);
    // A successful open leaves the last error at VX_OK.
    EXPECT_EQ(LastError(h.a).status, VX_OK);
    ASSERT_EQ(VxSelectAll(h.a), VX_OK);
    // Keep-going is off here, so the pass ends at bad.txt with VX_CRC_MISMATCH, and the last error
    // names that entry.
    EXPECT_EQ(VxTest(h.a), VX_CRC_MISMATCH);
    VxError error = LastError(h.a);
    EXPECT_EQ(error.status, VX_CRC_MISMATCH);
    EXPECT_STREQ(error.entryName, "bad.txt");

    VxEntryInfo info{};
    // A record one byte short is refused. With the full size, index 2 is refused because the
    // archive holds entries 0 and 1 only.
    info.size = sizeof info - 1;
    EXPECT_EQ(VxGetEntryInfo(h.a, 0, &info), VxBadArgument);
    info.size = sizeof info;
    EXPECT_EQ(VxGetEntryInfo(h.a, 2, &info), VxBadArgument);
    const char* wildcard[] = {"*.txt"};
    // Added names must be literal; a wildcard is a bad argument.
    EXPECT_EQ(VxAddFiles(h.a, wildcard, 1), VxBadArgument);
    const char* unknown[] = {"good.txt", "nobody.txt"};
    // One unknown name makes the whole selection fail, and the last error names the unknown entry.
    EXPECT_EQ(VxSelectNames(h.a, unknown, 2), VX_NOTHING_SELECTED);
    EXPECT_STREQ(LastError(h.a).entryName, "nobody.txt");

    // Extraction below a file: the system's own error.
    ASSERT_EQ(VxSelectAll(h.a), VX_OK);
    // text.zip is a regular file, so no directory can be made below it. The status is
    // VX_CANNOT_CREATE_OUTPUT with a nonzero system error, charged to good.txt, the first entry
    // the pass reaches.
    EXPECT_EQ(VxExtractTo(h.a, (dir / "text.zip/dir").c_str()), VX_CANNOT_CREATE_OUTPUT);
    error = LastError(h.a);
    EXPECT_EQ(error.status, VX_CANNOT_CREATE_OUTPUT);
    EXPECT_NE(error.systemError, 0);
    EXPECT_STREQ(error.entryName, "good.txt");
}

TEST_F(Handles, KeepGoingPassesADamagedEntryAndReportsEachOutcome) {
    // Two entries whose CRC is wrong around a sound one, and one of a method
    // the engine lacks.
    WriteFile(dir / "mixed.zip", WriteRawZip({Stored("bad1.txt", "one", true, 0), Stored("good.txt", "fine", false, 0),
                                               Stored("bad2.txt", "two", true, 0), Stored("odd.txt", "x", false, 97)}));
    // heard.outcomes collects the (index, status) pairs that the entryDone callback reports.
    HeardOutcomes heard;
    VxCallbacks callbacks = heard.Callbacks();
    // With keep-going on, every entry is reported, including those after a failure. Method 97
    // shows up as VX_UNSUPPORTED_ENTRY.
    const std::vector<std::pair<uint32_t, uint16_t>> all = {
        {0, VX_CRC_MISMATCH}, {1, VX_OK}, {2, VX_CRC_MISMATCH}, {3, VX_UNSUPPORTED_ENTRY}};

    Opened h;
    ASSERT_EQ(VxOpen((dir / "mixed.zip").c_str(), &h.a), VX_OK);
    ASSERT_EQ(VxSetCallbacks(h.a, &callbacks), VX_OK);
    ASSERT_EQ(VxSelectAll(h.a), VX_OK);
    // As a handle starts: the first failure ends the pass.
    EXPECT_EQ(VxTest(h.a), VX_CRC_MISMATCH);
    EXPECT_EQ(heard.outcomes, (std::vector<std::pair<uint32_t, uint16_t>>{{0, VX_CRC_MISMATCH}}));
    // Going on: every entry is tried, the first failure is the call's.
    ASSERT_EQ(VxSetKeepGoing(h.a, 1), VX_OK);
    for (const bool test : {true, false}) {
        SCOPED_TRACE(test ? "test" : "extract");
        heard.outcomes.clear();
        std::filesystem::create_directories(dir / "out");
        // Although bad2.txt and odd.txt also fail, the call returns the first failure, and its
        // last error keeps naming bad1.txt.
        EXPECT_EQ(test ? VxTest(h.a) : VxExtractTo(h.a, (dir / "out").c_str()), VX_CRC_MISMATCH);
        EXPECT_EQ(heard.outcomes, all);
        EXPECT_STREQ(LastError(h.a).entryName, "bad1.txt");
    }
    // The sound entry is written between the failures. The unsupported entry leaves no file at
    // all.
    EXPECT_EQ(ReadText(dir / "out/good.txt"), "fine");
    EXPECT_FALSE(FileExists(dir / "out/odd.txt"));

    // A host built before entryDone passes the shorter record and is heard
    // as before; any other short size is refused.
    heard.outcomes.clear();
    // A record whose size ends exactly where entryDone begins is accepted, and then entryDone is
    // never called. A size one byte short of the full record is refused.
    callbacks.size = offsetof(VxCallbacks, entryDone);
    ASSERT_EQ(VxSetCallbacks(h.a, &callbacks), VX_OK);
    EXPECT_EQ(VxTest(h.a), VX_CRC_MISMATCH);
    EXPECT_TRUE(heard.outcomes.empty());
    callbacks.size = sizeof callbacks - 1;
    EXPECT_EQ(VxSetCallbacks(h.a, &callbacks), VxBadArgument);
}

TEST_F(Handles, AnEntryNameOver255BytesIsExtractedUnderItsWholeName) {
    // Levels that each fit the file system, 300 bytes in all; and a level
    // longer than any file system holds, which costs its entry only.
    const std::string longName = std::string(150, 'a') + "/" + std::string(149, 'b') + ".txt";
    const std::string tooLong = "d/" + std::string(300, 'c') + ".txt";
    const std::string script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
        "z.writestr(sys.argv[2], b'long'); z.writestr(sys.argv[3], b'never'); z.writestr('short.txt', b'short')\n";
    // Neither name holds a space, so both pass unquoted as argv[2] and argv[3].
    ASSERT_EQ(vxtest::Run(Python() + " -c " + Quote(script) + " " + Quote(dir / "long.zip") + " " + longName + " " +
                          tooLong),
              0);
    Opened h;
    ASSERT_EQ(VxOpen((dir / "long.zip").c_str(), &h.a), VX_OK);
    ASSERT_EQ(VxSetKeepGoing(h.a, 1), VX_OK);
    ASSERT_EQ(VxSelectAll(h.a), VX_OK);
    // Testing only reads the data, so all three entries pass. Extraction fails the over-long entry
    // alone with ENAMETOOLONG, and keep-going lets the others be written.
    EXPECT_EQ(VxTest(h.a), VX_OK);
    std::filesystem::create_directory(dir / "out");
    EXPECT_EQ(VxExtractTo(h.a, (dir / "out").c_str()), VX_CANNOT_CREATE_OUTPUT);
    const VxError error = LastError(h.a);
    EXPECT_EQ(error.entryName, tooLong);
    EXPECT_EQ(error.systemError, ENAMETOOLONG);
    EXPECT_EQ(ReadText(dir / ("out/" + longName)), "long");
    EXPECT_EQ(ReadText(dir / "out/short.txt"), "short");
}

TEST_F(Handles, GivesTheArchiveCommentAndTheMadeByFields) {
    // The archive comment holds a newline. The entry is marked as made on Unix (create_system 3),
    // with its mode in the upper 16 bits and the DOS read-only bit in the low byte.
    const std::string script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w'); z.comment = b'said\\nonce'\n"
        "i = zipfile.ZipInfo('m.txt'); i.create_system = 3; i.external_attr = 0o100640 << 16 | 1\n"
        "z.writestr(i, b'm'); z.close()\n";
    ASSERT_EQ(vxtest::Run(Python() + " -c " + Quote(script) + " " + Quote(dir / "c.zip")), 0);
    Opened h;
    ASSERT_EQ(VxOpen((dir / "c.zip").c_str(), &h.a), VX_OK);
    const char* comment = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(VxGetArchiveComment(h.a, &comment, &length), VX_OK);
    EXPECT_EQ(std::string(comment, length), "said\nonce");
    const VxEntryInfo e = Info(h.a, 0);
    // The made-by system sits in the high byte of versionMadeBy; 3 means Unix.
    EXPECT_EQ(e.versionMadeBy >> 8, 3);
    EXPECT_EQ(e.externalAttributes, (0100640u << 16) | 1u);
    // A host built before these fields passes the shorter record.
    VxEntryInfo earlier{};
    // The size ends where versionMadeBy begins. The name is still filled in, while
    // externalAttributes keeps its preset 7, so no field past the given size is written.
    earlier.size = offsetof(VxEntryInfo, versionMadeBy);
    earlier.externalAttributes = 7;
    ASSERT_EQ(VxGetEntryInfo(h.a, 0, &earlier), VX_OK);
    EXPECT_STREQ(earlier.name, "m.txt");
    EXPECT_EQ(earlier.externalAttributes, 7u);

    Opened bare;
    WriteFile(dir / "s.txt", std::string("s"));
    // A plain zip of one file has no archive comment. It comes back with length 0 and as an empty
    // string, not a null pointer.
    ASSERT_EQ(vxtest::Run("cd " + Quote(dir.path()) + " && zip -q bare.zip s.txt"), 0);
    ASSERT_EQ(VxOpen((dir / "bare.zip").c_str(), &bare.a), VX_OK);
    ASSERT_EQ(VxGetArchiveComment(bare.a, &comment, &length), VX_OK);
    EXPECT_EQ(length, 0u);
    EXPECT_STREQ(comment, "");
}

TEST_F(Handles, PasswordIsTriedWithoutCallbackAndCallbacksGetTheirContext) {
    WriteFile(dir / "s.txt", std::string("secret text"));
    ASSERT_EQ(vxtest::Run("cd " + Quote(dir.path()) + " && zip -q -P hunter2 enc.zip s.txt"), 0);
    Opened h;
    ASSERT_EQ(VxOpen((dir / "enc.zip").c_str(), &h.a), VX_OK);
    // Without a password, reading the encrypted entry gives VX_CANNOT_DECRYPT. The status pointer
    // keeps that from failing the test.
    EXPECT_EQ(Info(h.a, 0).encrypted, 1);
    uint16_t status = 0;
    InMemory(h.a, 0, &status);
    EXPECT_EQ(status, VX_CANNOT_DECRYPT);
    // A password set on the handle is used without asking any callback.
    ASSERT_EQ(VxSetPassword(h.a, "hunter2"), VX_OK);
    EXPECT_EQ(InMemory(h.a, 0), "secret text");

    // A fresh handle asks its own callback, with its own context.
    struct Asked {
        int times = 0;
        int progress = 0;
    } asked;
    // This handle has no password of its own, so it asks its callback. That happens exactly once,
    // and the callback gets &asked as its context.
    Opened other;
    ASSERT_EQ(VxOpen((dir / "enc.zip").c_str(), &other.a), VX_OK);
    VxCallbacks callbacks{};
    callbacks.size = sizeof callbacks;
    callbacks.context = &asked;
    callbacks.password = [](void* c, char* password, const char*) VARDEX_CALL -> int32_t {
        ++static_cast<Asked*>(c)->times;
        strcpy(password, "hunter2");
        return 1;
    };
    callbacks.progress = [](void* c, int32_t) VARDEX_CALL -> int32_t { return ++static_cast<Asked*>(c)->progress, 1; };
    ASSERT_EQ(VxSetCallbacks(other.a, &callbacks), VX_OK);
    EXPECT_EQ(InMemory(other.a, 0), "secret text");
    EXPECT_EQ(asked.times, 1);
    EXPECT_GT(asked.progress, 0);
}

// Each thread works on its own archive through its own handle: every
// listing, extraction, test, add and delete sees that archive alone.
void WorkOnOwnArchive(const std::string& root, int who, int rounds, std::atomic<int>* failures) {
    // Each thread works in its own t<who> directory. Its file names start with its mark and its
    // bytes are all 'a'+who, so any entry or byte from the other thread shows as a wrong name or a
    // wrong byte.
    const std::string base = root + "/t" + std::to_string(who);
    const std::string mark = "thread" + std::to_string(who);
    // Raises the shared count seen by both threads' loops and records the test failure with this
    // thread's mark.
    const auto fail = [&](const std::string& what) {
        ++*failures;
        ADD_FAILURE() << mark << ": " << what;
    };
    std::filesystem::create_directories(base + "/in");
    for (int i = 0; i < 4; ++i)
        WriteFile(base + "/in/" + mark + "_" + std::to_string(i) + ".txt",
                  std::string(2000 + 500 * who + i, static_cast<char>('a' + who)));
    VxArchive* a = nullptr;
    // `fail` returns void, so returning its call ends the thread after recording the failure.
    if (VxCreate((base + "/own.zip").c_str(), &a) != VX_OK) return fail("create");
    VxSetInputPath(a, (base + "/in").c_str());
    std::vector<std::string> files;
    for (int i = 0; i < 4; ++i) files.push_back(mark + "_" + std::to_string(i) + ".txt");
    const char* names[] = {files[0].c_str(), files[1].c_str(), files[2].c_str(), files[3].c_str()};
    // The comma closes the handle before the failure is recorded and the thread returns.
    if (VxAddFiles(a, names, 4) != VX_OK) return VxClose(a), fail("first add");
    // Each round starts from four entries, because the end of every round deletes one and adds it
    // back. The loop stops early once either thread has failed.
    for (int round = 0; round < rounds && failures->load() == 0; ++round) {
        uint32_t count = 0;
        VxGetEntryCount(a, &count);
        if (count != 4) fail("count " + std::to_string(count));
        for (uint32_t i = 0; i < count; ++i) {
            VxEntryInfo info{};
            info.size = sizeof info;
            VxGetEntryInfo(a, i, &info);
            if (std::string(info.name).rfind(mark, 0) != 0) fail(std::string("listed ") + info.name);
            std::string data(info.uncompressedSize, '\0');
            uint64_t written = 0;
            // The buffer is sized from the listed size, and every byte read must be this thread's
            // letter.
            if (VxExtractToMemory(a, i, data.data(), data.size(), &written) != VX_OK ||
                data.find_first_not_of(static_cast<char>('a' + who)) != std::string::npos)
                fail("memory extraction");
        }
        const std::string out = base + "/out" + std::to_string(round);
        std::filesystem::create_directory(out);
        VxSelectAll(a);
        if (VxTest(a) != VX_OK) fail("test");
        if (VxExtractTo(a, out.c_str()) != VX_OK) fail("extract");
        // Extracted file _2 must equal its source byte for byte.
        if (ReadFile(out + "/" + mark + "_2.txt") != ReadFile(base + "/in/" + mark + "_2.txt")) fail("extracted");
        std::filesystem::remove_all(out);
        // The round picks which of the four names to delete, cycling 0 to 3. The same name is then
        // added again from the input directory.
        const char* doomed[] = {names[round % 4]};
        if (VxSelectNames(a, doomed, 1) != VX_OK || VxDelete(a) != VX_OK) fail("delete");
        VxGetEntryCount(a, &count);
        if (count != 3) fail("count after delete " + std::to_string(count));
        if (VxAddFiles(a, doomed, 1) != VX_OK) fail("add again");
    }
    VxClose(a);
}

TEST_F(Handles, TwoThreadsEachListExtractTestAddAndDeleteTheirOwnArchive) {
    std::atomic<int> failures{0};
    // Two threads, fifty rounds each. After both join, unzip checks that each archive on disk is
    // whole.
    std::thread first(WorkOnOwnArchive, dir.path(), 0, 50, &failures);
    std::thread second(WorkOnOwnArchive, dir.path(), 1, 50, &failures);
    first.join();
    second.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(vxtest::Run("unzip -tqq " + Quote(dir / "t0/own.zip")), 0);
    EXPECT_EQ(vxtest::Run("unzip -tqq " + Quote(dir / "t1/own.zip")), 0);
}

// What vardex add does, on two threads at once: each handle's comment,
// level, password and files reach its own archive only, and a comment set
// with nothing to add is written alone.
void AddAsTheCommandLineDoes(const std::string& root, int who, int rounds, std::atomic<int>* failures) {
    const std::string base = root + "/a" + std::to_string(who);
    std::filesystem::create_directories(base + "/in/sub");
    WriteFile(base + "/in/sub/text.txt", vxtest::TextBytes(40000, who + 1));
    WriteFile(base + "/in/mark.txt", "thread" + std::to_string(who));
    const char* names[] = {"sub/text.txt", "mark.txt"};
    for (int round = 0; round < rounds && failures->load() == 0; ++round) {
        const std::string archive = base + "/r" + std::to_string(round) + ".zip";
        const std::string comment = "thread " + std::to_string(who) + " round " + std::to_string(round);
        VxArchive* a = nullptr;
        // The && chain stops at the first failing call. Thread 0 stores (level 0) with no
        // password; thread 1 compresses at level 4 with "pw1". The comment "first" is replaced
        // after the files, and an add of no files writes the new comment alone.
        bool ok = VxCreate(archive.c_str(), &a) == VX_OK && VxSetInputPath(a, (base + "/in").c_str()) == VX_OK &&
                  VxSetLevel(a, who == 0 ? 0 : 4) == VX_OK &&
                  VxSetPassword(a, who == 1 ? "pw1" : nullptr) == VX_OK &&
                  VxSetComment(a, "first", 5) == VX_OK && VxAddFiles(a, names, 2) == VX_OK &&
                  VxSetComment(a, comment.data(), static_cast<uint32_t>(comment.size())) == VX_OK &&
                  VxAddFiles(a, nullptr, 0) == VX_OK;
        const char* text = nullptr;
        uint32_t length = 0;
        // The comment read back through the handle must be this round's, not "first" and not the
        // other thread's.
        ok = ok && VxGetArchiveComment(a, &text, &length) == VX_OK && std::string(text, length) == comment;
        // Each round closes its handle whether or not the calls succeeded.
        VxClose(a);
        if (!ok) {
            ++*failures;
            ADD_FAILURE() << archive;
        }
    }
}

TEST_F(Handles, TwoThreadsAddWithTheirOwnCommentLevelAndPassword) {
    // Twelve rounds per thread give 24 archives for zipfile to judge.
    constexpr int kRounds = 12;
    std::atomic<int> failures{0};
    std::thread first(AddAsTheCommandLineDoes, dir.path(), 0, kRounds, &failures);
    std::thread second(AddAsTheCommandLineDoes, dir.path(), 1, kRounds, &failures);
    first.join();
    second.join();
    ASSERT_EQ(failures.load(), 0);
    // zipfile judges every archive: its comment, methods, password and bytes.
    const std::string script =
        "import sys, zipfile\n"
        "root, rounds = sys.argv[1], int(sys.argv[2])\n"
        "for who in (0, 1):\n"
        "    base = '%s/a%d' % (root, who)\n"
        "    for r in range(rounds):\n"
        "        z = zipfile.ZipFile('%s/r%d.zip' % (base, r))\n"
        "        assert z.comment == ('thread %d round %d' % (who, r)).encode(), z.comment\n"
        "        assert sorted(z.namelist()) == ['mark.txt', 'sub/text.txt'], z.namelist()\n"
        "        pw = b'pw1' if who == 1 else None\n"
        "        for i in z.infolist():\n"
        "            assert bool(i.flag_bits & 1) == (who == 1), i.filename\n"
        "            if i.filename == 'sub/text.txt': assert (i.compress_type == 0) == (who == 0)\n"
        "            assert z.read(i, pwd=pw) == open('%s/in/%s' % (base, i.filename), 'rb').read()\n"
        "print('ok')\n";
    // zipfile checks each archive's comment and names. The encryption flag (bit 0) must be set
    // only for thread 1 and the text stored only for thread 0, and each entry's bytes must equal
    // its input. The script prints "ok" only when all of this holds.
    std::string out;
    EXPECT_EQ(vxtest::Run(Python() + " -c " + Quote(script) + " " + Quote(dir.path()) + " " +
                              std::to_string(kRounds),
                          &out),
              0)
        << out;
    EXPECT_EQ(out, "ok\n");
}

// Two threads each listing their own archive never see the other's entries
// (the classic contract has one archive per process; handles have one each),
// nor does a third listing its own through the classic exports meanwhile.
TEST_F(Handles, TwoThreadsListingTheirOwnArchivesNeverSeeTheOther) {
    // The classic instance starts from a reset state before the classic thread uses it.
    ResetEngine();
    // Each archive holds one file named after it, so a listing that reaches the wrong archive
    // shows a wrong name.
    for (const char* who : {"left", "right", "classic"}) {
        WriteFile(dir / (std::string(who) + ".txt"), std::string(who));
        ASSERT_EQ(vxtest::Run("cd " + Quote(dir.path()) + " && zip -q " + who + ".zip " + who + ".txt"), 0);
    }
    std::atomic<int> wrong{0};
    // 200 open, read and close rounds per thread. Every failed open or wrong first name counts as
    // wrong.
    const auto list = [&](const std::string& who) {
        for (int round = 0; round < 200; ++round) {
            VxArchive* a = nullptr;
            if (VxOpen((dir / (who + ".zip")).c_str(), &a) != VX_OK) {
                ++wrong;
                continue;
            }
            VxEntryInfo info{};
            info.size = sizeof info;
            if (VxGetEntryInfo(a, 0, &info) != VX_OK || std::string(info.name) != who + ".txt") ++wrong;
            VxClose(a);
        }
    };
    // Lists classic.zip 200 times through the classic exports while the two handle threads run.
    // The count must be 1 and the name classic.txt every time.
    const auto classic = [&] {
        for (int round = 0; round < 200; ++round) {
            InitZipFile(EnginePath(dir / "classic.zip").c_str());
            ZipFileList entries;
            InitZipFileList(&entries);
            BuildZipFileList(&entries, nullptr);
            if (GetArchiveStatus() != VX_OK || entries.count != 1 || strcmp(entries.first->name, "classic.txt") != 0)
                ++wrong;
            DoneZipFileList(&entries);
            DoneZipFile();
        }
    };
    std::thread left(list, "left"), right(list, "right"), third(classic);
    left.join();
    right.join();
    third.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A handle's call never waits for another handle's: while one test pass
// stands still in its progress callback, another handle on another thread
// opens, tests and closes its archive.  (One lock for all would hang here
// until the wait gives up.)
TEST_F(Handles, ACallOnOneHandleRunsWhileAnotherHandlesCallWaits) {
    // 100000 bytes, so the test pass reports progress while it runs.
    WriteFile(dir / "w.txt", std::string(100000, 'w'));
    ASSERT_EQ(vxtest::Run("cd " + Quote(dir.path()) + " && zip -q one.zip w.txt && cp one.zip two.zip"), 0);
    // `waiting` turns true when the first pass is parked in its callback. `otherDone` turns true
    // once the second handle has finished. `metInTime` records whether the park ended through
    // `otherDone` rather than the 20 s limit.
    struct Meeting {
        std::mutex mutex;
        std::condition_variable changed;
        bool waiting = false;
        bool otherDone = false;
        bool metInTime = false;
    } meeting;
    Opened first;
    ASSERT_EQ(VxOpen((dir / "one.zip").c_str(), &first.a), VX_OK);
    VxCallbacks callbacks{};
    callbacks.size = sizeof callbacks;
    callbacks.context = &meeting;
    callbacks.progress = [](void* c, int32_t) VARDEX_CALL -> int32_t {
        Meeting& m = *static_cast<Meeting*>(c);
        std::unique_lock<std::mutex> lock(m.mutex);
        // Later reports return at once, so only the first one parks.
        if (m.waiting) return 1;  // only the first report waits
        m.waiting = true;
        m.changed.notify_all();
        // wait_for with a predicate returns false when the 20 s run out. If the second handle's
        // calls had to wait for this call to end, `otherDone` could not turn true in time and
        // metInTime would stay false.
        m.metInTime = m.changed.wait_for(lock, std::chrono::seconds(20), [&] { return m.otherDone; });
        return 1;
    };
    ASSERT_EQ(VxSetCallbacks(first.a, &callbacks), VX_OK);
    ASSERT_EQ(VxSelectAll(first.a), VX_OK);
    // The first handle's test runs on its own thread, so it can park in the callback while the
    // main thread goes on.
    std::thread waiter([&] { EXPECT_EQ(VxTest(first.a), VX_OK); });
    {
        std::unique_lock<std::mutex> lock(meeting.mutex);
        // The second handle is not touched until the first pass is known to be parked inside its
        // callback.
        meeting.changed.wait(lock, [&] { return meeting.waiting; });
    }
    Opened second;
    EXPECT_EQ(VxOpen((dir / "two.zip").c_str(), &second.a), VX_OK);
    EXPECT_EQ(VxSelectAll(second.a), VX_OK);
    EXPECT_EQ(VxTest(second.a), VX_OK);
    {
        // Set under the mutex, then notified, so the parked callback cannot miss the change
        // between its check and its wait.
        const std::lock_guard<std::mutex> lock(meeting.mutex);
        meeting.otherDone = true;
    }
    meeting.changed.notify_all();
    waiter.join();
    EXPECT_TRUE(meeting.metInTime);
}

// A host may run whole operations from a callback of a running one, on
// another handle and on the classic instance, each failing in its own way:
// when the callback returns, the running call goes on with its own status,
// its own files and its own last error, also while extraction workers
// decode its entries ahead.
TEST_F(Handles, OperationsRunFromAProgressCallbackLeaveTheRunningCallItsOwnResult) {
    std::string big;
    // Lines built from i*7919 % 100003 until the text passes 600000 bytes. The two big stored
    // entries then report progress before small.txt and bad.txt are reached.
    for (int i = 0; big.size() < 600000; ++i) big += "line " + std::to_string(i * 7919 % 100003) + "\n";
    WriteFile(dir / "outer.zip", WriteRawZip({Stored("big1.txt", big, false, 0), Stored("big2.txt", big + "2", false, 0),
                                              Stored("small.txt", "small", false, 0),
                                              Stored("bad.txt", "damaged", true, 0)}));
    // The nested calls' own failures: a method the engine lacks.
    WriteFile(dir / "inner.zip",
              WriteRawZip({Stored("inner.txt", "inner", false, 0), Stored("odd.bin", "x", false, 97)}));

    // Holds what the nested calls return. `ran` makes them run only at the first progress report,
    // not at every one.
    struct Nested {
        explicit Nested(std::string r) : root(std::move(r)) {}
        std::string root;
        bool ran = false;
        uint16_t handleTest = 0, handleExtract = 0, classicTest = 0, classicExtract = 0;
        uint32_t handleCount = 0, classicCount = 0;
        std::string handleName, handleWords;
    } nested(dir.path());
    VxCallbacks callbacks{};
    callbacks.size = sizeof callbacks;
    callbacks.context = &nested;
    callbacks.progress = [](void* context, int32_t) VARDEX_CALL -> int32_t {
        Nested& n = *static_cast<Nested*>(context);
        if (n.ran) return 1;
        n.ran = true;
        Opened inner;
        // If the inner open fails, the fields stay zero, and the checks after the outer call
        // report it.
        if (VxOpen((n.root + "/inner.zip").c_str(), &inner.a) != VX_OK) return 1;
        VxGetEntryCount(inner.a, &n.handleCount);
        VxSelectAll(inner.a);
        n.handleTest = VxTest(inner.a);
        std::filesystem::create_directories(n.root + "/inner");
        n.handleExtract = VxExtractTo(inner.a, (n.root + "/inner").c_str());
        VxError error{};
        error.size = sizeof error;
        VxGetLastError(inner.a, &error);
        n.handleName = error.entryName;
        n.handleWords = error.words;

        // The classic exports act on the process's one classic instance from inside a callback of
        // a handle's call.
        InitZipFile(EnginePath(n.root + "/inner.zip").c_str());
        ZipFileList list;
        InitZipFileList(&list);
        BuildZipFileList(&list, nullptr);
        n.classicCount = list.count;
        DoneZipFileList(&list);
        VxTestFileMaskListZip(nullptr);
        n.classicTest = GetArchiveStatus();
        std::filesystem::create_directories(n.root + "/classic");
        SetOutputPath(EnginePath(n.root + "/classic\\").c_str());
        ExtractFileMaskListZip(nullptr);
        n.classicExtract = GetArchiveStatus();
        DoneZipFile();
        return 1;
    };

    // With one thread and with two. With two, workers decode the outer entries ahead while the
    // callback runs the nested calls.
    for (const uint32_t threads : {1u, 2u}) {
        SCOPED_TRACE(threads);
        ResetEngine();
        // A fresh Nested resets `ran`, so the nested calls run again in the second round.
        nested = Nested(dir.path());
        std::filesystem::remove_all(dir / "out");
        std::filesystem::create_directories(dir / "out");
        Opened outer;
        ASSERT_EQ(VxOpen((dir / "outer.zip").c_str(), &outer.a), VX_OK);
        ASSERT_EQ(VxSetCallbacks(outer.a, &callbacks), VX_OK);
        ASSERT_EQ(VxSetThreads(outer.a, threads), VX_OK);
        ASSERT_EQ(VxSetKeepGoing(outer.a, 1), VX_OK);
        ASSERT_EQ(VxSelectAll(outer.a), VX_OK);
        // Keep-going lets every entry be tried. The outer status is bad.txt's VX_CRC_MISMATCH, not
        // the nested VX_UNSUPPORTED_ENTRY.
        EXPECT_EQ(VxExtractTo(outer.a, (dir / "out").c_str()), VX_CRC_MISMATCH);
        ASSERT_TRUE(nested.ran);

        // The outer handle's last error is its own: bad.txt with no system error, not odd.bin from
        // the nested handle.
        const VxError error = LastError(outer.a);
        EXPECT_EQ(error.status, VX_CRC_MISMATCH);
        EXPECT_STREQ(error.entryName, "bad.txt");
        EXPECT_EQ(error.systemError, 0);
        EXPECT_STREQ(error.words, VxStatusText(VX_CRC_MISMATCH));
        EXPECT_EQ(ReadText(dir / "out/big1.txt"), big);
        EXPECT_EQ(ReadText(dir / "out/big2.txt"), big + "2");
        EXPECT_EQ(ReadText(dir / "out/small.txt"), "small");

        // Each nested call got its own outcome, too.
        EXPECT_EQ(nested.handleCount, 2u);
        EXPECT_EQ(nested.handleTest, VX_UNSUPPORTED_ENTRY);
        EXPECT_EQ(nested.handleExtract, VX_UNSUPPORTED_ENTRY);
        EXPECT_EQ(nested.handleName, "odd.bin");
        // For an unsupported method, the words name the method number.
        EXPECT_EQ(nested.handleWords, "method 97 (WavPack) is not supported");
        EXPECT_EQ(ReadText(dir / "inner/inner.txt"), "inner");
        EXPECT_EQ(nested.classicCount, 2u);
        EXPECT_EQ(nested.classicTest, VX_UNSUPPORTED_ENTRY);
        EXPECT_EQ(nested.classicExtract, VX_UNSUPPORTED_ENTRY);
        EXPECT_EQ(ReadText(dir / "classic/inner.txt"), "inner");
        // The classic status is the one left by the nested classic extraction; the outer handle's
        // result does not overwrite it.
        EXPECT_EQ(GetArchiveStatus(), VX_UNSUPPORTED_ENTRY);
    }
    // Resetting the classic instance afterwards keeps the nested classic calls' state out of the
    // tests that follow.
    ResetEngine();
}

// The classic exports keep their one default instance beside open handles:
// a handle's calls change nothing of it.
TEST_F(Handles, HandlesLeaveTheClassicInstanceAlone) {
    ResetEngine();
    WriteFile(dir / "c.txt", std::string("classic"));
    ASSERT_EQ(vxtest::Run("cd " + Quote(dir.path()) + " && zip -q c.zip c.txt"), 0);
    InitZipFile(EnginePath(dir / "c.zip").c_str());
    ASSERT_EQ(GetArchiveStatus(), VX_OK);
    // A status no call here produces, so any change made by a handle's call to the classic status
    // would show.
    SetArchiveStatus(1234);
    Opened h;
    // A failed open, a successful one and a password set on a handle all leave the classic status
    // at 1234.
    EXPECT_EQ(VxOpen((dir / "missing.zip").c_str(), &h.a), VX_FILE_ERROR);
    ASSERT_EQ(VxOpen((dir / "c.zip").c_str(), &h.a), VX_OK);
    ASSERT_EQ(VxSetPassword(h.a, "x"), VX_OK);
    EXPECT_EQ(GetArchiveStatus(), 1234);
    SetArchiveStatus(0);
    ZipFileList list;
    InitZipFileList(&list);
    // The classic instance still lists its own c.zip after the handle's calls.
    BuildZipFileList(&list, nullptr);
    ASSERT_EQ(list.count, 1);
    EXPECT_STREQ(list.first->name, "c.txt");
    DoneZipFileList(&list);
    DoneZipFile();
}

}  // namespace
