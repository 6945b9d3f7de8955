// `vardex extract|test|list --recover` on archives that zip, 7z, bsdtar and
// Python's zipfile wrote, then cut short or damaged: everything Vardex
// extracts is the original byte for byte, it recovers at least every file
// 7z extracts whole from the same damaged file, and the exit status says
// whether anything was lost.  Without the flag such an archive is refused,
// with a hint.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

using namespace vxtest;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The files every archive holds: text, random bytes, an empty file, a file
// in a directory, and stored data holding a descriptor signature whose
// size is right but whose CRC-32 is not (for the makers that store it).
std::map<std::string, Bytes> Originals() {
    std::map<std::string, Bytes> files;
    files["text.txt"] = TextBytes(150000, 1);
    files["random.bin"] = RandomBytes(120000, 2);
    files["empty.txt"] = {};
    files["dir/inner.txt"] = TextBytes(20000, 3);
    files["gr\xc3\xbc\xc3\x9f" "e.txt"] = TextBytes(300, 6);  // UTF-8, without flag 11 from zip on Unix
    Bytes trap = TextBytes(1000, 4);
    for (uint8_t b : {0x50, 0x4B, 0x07, 0x08, 1, 2, 3, 4}) trap.push_back(b);
    Put32(trap, 1000);
    Put32(trap, 1000);
    const Bytes tail = TextBytes(500, 5);
    trap.insert(trap.end(), tail.begin(), tail.end());
    files["trap.bin"] = trap;
    return files;
}

// How each peer writes the files of `src` into `out` (shell, in the
// directory holding both).
struct Maker {
    const char* name;
    const char* command;
};
const Maker kMakers[] = {
    {"zip", "cd src && zip -qr ../a.zip . && zip -q -0 ../a.zip trap.bin"},
    {"zip to a pipe", "cd src && zip -qr - . | cat > ../a.zip"},
    {"7z", "cd src && 7z a -tzip -bd ../a.zip . >/dev/null"},
    {"bsdtar", "cd src && bsdtar --format zip -cf ../a.zip ."},
    {"zipfile", "python-seekable"},
    {"zipfile to a stream", "python-stream"},
};

void Make(const Maker& m, const TempDir& dir) {
    const std::string command = m.command;
    if (command.rfind("python-", 0) == 0) {
        // Written to an unseekable stream, every entry gets a data
        // descriptor (flag bit 3); trap.bin is stored.
        const std::string script =
            "import io, os, sys, zipfile\n"
            "class Pipe(io.RawIOBase):\n"
            "    def __init__(s, f): s.f = f\n"
            "    def writable(s): return True\n"
            "    def write(s, b): return s.f.write(b)\n"
            "f = open('a.zip', 'wb')\n"
            "out = Pipe(f) if sys.argv[1] == 'python-stream' else f\n"
            "with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:\n"
            "    for root, dirs, names in sorted(os.walk('src')):\n"
            "        for n in sorted(names):\n"
            "            p = os.path.join(root, n)\n"
            "            z.write(p, os.path.relpath(p, 'src'),\n"
            "                    zipfile.ZIP_STORED if n == 'trap.bin' else zipfile.ZIP_DEFLATED)\n"
            "f.close()\n";
        WriteFile(dir / "make.py", script);
        ASSERT_EQ(vxtest::Run("cd " + Quote(dir.path()) + " && " + Python() + " make.py " + command), 0);
        return;
    }
    std::string out;
    ASSERT_EQ(vxtest::Run("cd " + Quote(dir.path()) + " && " + command, &out), 0) << m.name << "\n" << out;
}

// Where the central directory starts, from the end record.
size_t DirectoryStart(const Bytes& zip) {
    for (size_t i = zip.size() - 22 + 1; i-- > 0;)
        if (zip[i] == 0x50 && zip[i + 1] == 0x4B && zip[i + 2] == 5 && zip[i + 3] == 6)
            return zip[i + 16] | zip[i + 17] << 8 | zip[i + 18] << 16 | static_cast<size_t>(zip[i + 19]) << 24;
    ADD_FAILURE() << "no end record";
    return zip.size();
}

enum class Damage { MidData, MidDirectory, NoEndRecord, DirectoryOverwritten };
struct Case {
    const char* name;
    Damage damage;
    bool losesData;
};
const Case kDamages[] = {
    {"cut inside the data", Damage::MidData, true},
    {"cut inside the central directory", Damage::MidDirectory, false},
    {"no end record", Damage::NoEndRecord, false},
    {"central directory overwritten", Damage::DirectoryOverwritten, false},
};

Bytes Damaged(const Bytes& zip, Damage damage) {
    const size_t directory = DirectoryStart(zip);
    Bytes out = zip;
    switch (damage) {
        case Damage::MidData: out.resize(directory * 6 / 10); break;
        case Damage::MidDirectory: out.resize(directory + (zip.size() - directory) / 2); break;
        case Damage::NoEndRecord: out.resize(zip.size() - 22); break;
        case Damage::DirectoryOverwritten:
            for (size_t i = directory; i < zip.size() - 22; ++i) out[i] = 0xAA;
            break;
    }
    return out;
}

// The regular files below a directory: relative name -> bytes.
std::map<std::string, Bytes> FilesBelow(const std::string& root) {
    std::map<std::string, Bytes> files;
    if (!fs::exists(root)) return files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = ReadFile(e.path().string());
    return files;
}

TEST(RecoverPeers, DamagedPeerArchivesGiveBackWhatTheyHoldByteForByte) {
    if (!HaveTool("zip") || !HaveTool("7z") || !HaveTool("bsdtar")) GTEST_SKIP() << "zip, 7z or bsdtar missing";
    const auto originals = Originals();
    for (const Maker& maker : kMakers) {
        TempDir dir;
        for (const auto& [name, data] : originals) {
            fs::create_directories(fs::path(dir / ("src/" + name)).parent_path());
            WriteFile(dir / ("src/" + name), data);
        }
        Make(maker, dir);
        const Bytes zip = ReadFile(dir / "a.zip");
        for (const Case& c : kDamages) {
            SCOPED_TRACE(std::string(maker.name) + ", " + c.name);
            RemoveTree(dir / "v");
            RemoveTree(dir / "7");
            WriteFile(dir / "d.zip", Damaged(zip, c.damage));
            std::string err;
            const int status = Vardex("extract --recover -q d.zip -d v", dir, nullptr, &err);
            vxtest::Run("cd " + Quote(dir.path()) + " && 7z x -y -o7 d.zip >/dev/null 2>&1");
            const auto ours = FilesBelow(dir / "v");
            const auto theirs = FilesBelow(dir / "7");
            for (const auto& [name, data] : ours) {
                ASSERT_TRUE(originals.count(name)) << name;
                EXPECT_TRUE(data == originals.at(name)) << name;
            }
            for (const auto& [name, data] : theirs) {
                if (originals.count(name) && data == originals.at(name)) {
                    EXPECT_TRUE(ours.count(name)) << "7z recovers " << name << "\n" << err;
                }
            }
            EXPECT_NE(err.find("recovered from local headers"), std::string::npos) << err;
            if (c.losesData) {
                EXPECT_EQ(status, 2) << err;
                EXPECT_LT(ours.size(), originals.size());
            } else {
                EXPECT_EQ(status, 0) << err;
                EXPECT_EQ(ours.size(), originals.size()) << err;
            }
        }
    }
}

// The same through test and list; and without the flag, the refusal says
// what to try.
TEST(RecoverPeers, TestAndListReportWhatIsLostAndPlainCommandsHint) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip missing";
    TempDir dir;
    fs::create_directory(dir / "src");
    WriteFile(dir / "src/a.txt", TextBytes(100000, 6));
    WriteFile(dir / "src/b.txt", TextBytes(100000, 7));
    ASSERT_EQ(vxtest::Run("cd " + Quote(dir / "src") + " && zip -q ../a.zip a.txt b.txt"), 0);
    const Bytes zip = ReadFile(dir / "a.zip");
    WriteFile(dir / "cut.zip", Damaged(zip, Damage::MidData));

    std::string out, err;
    for (const char* command : {"list", "test", "extract"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(Vardex(std::string(command) + " cut.zip", dir, &out, &err), 9);
        EXPECT_NE(err.find("try --recover"), std::string::npos) << err;
    }
    EXPECT_EQ(Vardex("list --recover cut.zip", dir, &out, &err), 2);
    EXPECT_NE(out.find("a.txt"), std::string::npos) << out;
    EXPECT_NE(err.find("b.txt: bad data"), std::string::npos) << err;
    EXPECT_EQ(Vardex("test --recover cut.zip", dir, &out, &err), 2);
    EXPECT_NE(err.find("b.txt: bad data"), std::string::npos) << err;
    EXPECT_NE(err.find("1 of 2 entries recovered"), std::string::npos) << err;
    EXPECT_EQ(err.find("a.txt"), std::string::npos) << err;
}

// WinZip AES entries are recovered with their authentication code checked:
// a whole entry comes back under its password, an altered one is reported
// and nothing of it is written.
TEST(RecoverPeers, AesEntriesAreCheckedBeforeTheyCount) {
    if (!HaveTool("7z")) GTEST_SKIP() << "7z missing";
    TempDir dir;
    const Bytes a = TextBytes(50000, 8), b = TextBytes(50000, 9);
    fs::create_directory(dir / "src");
    WriteFile(dir / "src/a.txt", a);
    WriteFile(dir / "src/b.txt", b);
    ASSERT_EQ(vxtest::Run("cd " + Quote(dir / "src") + " && 7z a -tzip -mem=AES256 -psecret ../a.zip a.txt b.txt >/dev/null"),
              0);
    Bytes zip = Damaged(ReadFile(dir / "a.zip"), Damage::NoEndRecord);
    // A byte of b.txt's encrypted data, behind its local header's name.
    const std::string name = "b.txt";
    const auto at = std::search(zip.begin(), zip.end(), name.begin(), name.end());
    ASSERT_NE(at, zip.end());
    at[200] ^= 0x01;
    WriteFile(dir / "d.zip", zip);
    std::string err;
    EXPECT_EQ(Vardex("extract --recover -q -P secret d.zip -d v", dir, nullptr, &err), 2);
    EXPECT_EQ(ReadFile(dir / "v/a.txt"), a);
    EXPECT_FALSE(FileExists(dir / "v/b.txt")) << err;
    EXPECT_NE(err.find("b.txt"), std::string::npos) << err;
}

}  // namespace
