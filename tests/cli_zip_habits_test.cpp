// The command line as zip and unzip users drive it: the exit statuses unzip
// gives, names without an extension, update, freshen and move, include and
// exclude patterns, store-only and levels, the archive comment, archives
// through pipes both ways, and where the questions go.  Each case is judged
// by the peer: the archive zip makes or unzip reads, the status unzip gives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/zip_writer.h"

using vxtest::Quote;
using vxtest::TempDir;
using vxtest::Vardex;

namespace {

std::string Program() { return Quote(vxtest::BinaryDir() + "/vardex"); }

// Runs a shell command in dir without a controlling terminal; "VX" stands for
// the vardex program.  Standard output in *out, standard error in *err.
int Shell(const TempDir& dir, std::string command, std::string* out = nullptr, std::string* err = nullptr) {
    for (size_t at; (at = command.find("VX")) != std::string::npos;) command.replace(at, 2, Program());
    std::string o;
    const int status = vxtest::Run("(cd " + Quote(dir.path()) + " && setsid sh -c " + Quote(command) +
                                       " 2>" + Quote(dir / "stderr.txt") + ")",
                                   &o);
    if (out) *out = o;
    if (err) *err = vxtest::ReadText(dir / "stderr.txt");
    return status;
}

// The names in an archive as unzip lists them (-Z1), without directories.
std::set<std::string> Names(const TempDir& dir, const std::string& archive) {
    std::string out;
    vxtest::Run("cd " + Quote(dir.path()) + " && unzip -Z1 " + Quote(archive), &out);
    std::set<std::string> names;
    size_t start = 0;
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
        if (nl > start && out[nl - 1] != '/') names.insert(out.substr(start, nl - start));
    return names;
}

class CliZipHabits : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(vxtest::HaveTool("zip"));
        ASSERT_TRUE(vxtest::HaveTool("unzip"));
        vxtest::Run("mkdir -p " + Quote(dir_ / "src/sub"));
        vxtest::WriteFile(dir_ / "src/a.txt", std::string("alpha\n"));
        vxtest::WriteFile(dir_ / "src/b.o", std::string("object\n"));
        vxtest::WriteFile(dir_ / "src/sub/c.txt", std::string(5000, 'c'));
        // Times well in the past, so that a file written now is newer.
        vxtest::Run("cd " + Quote(dir_.path()) + " && find src -exec touch -d '2020-01-02 03:04:06' {} +");
    }
    TempDir dir_;
};

TEST_F(CliZipHabits, ExitStatusesAreUnzipsForTheSameCase) {
    ASSERT_EQ(Shell(dir_, "zip -qr z.zip src && zip -q -P right e.zip src/a.txt && head -c 300 /dev/urandom > n.zip"),
              0);
    // A stored c.txt with one byte of its data changed: the CRC-32 differs.
    ASSERT_EQ(Shell(dir_, "zip -q0 s.zip src/sub/c.txt && " + vxtest::Python() +
                              " -c \"d=open('s.zip','rb').read()\ni=d.index(b'ccccc')\n"
                              "open('bad.zip','wb').write(d[:i]+b'X'+d[i+1:])\""),
              0);
    // An entry whose method (99) neither program knows.
    ASSERT_EQ(Shell(dir_, vxtest::Python() +
                              " -c \"import zipfile,struct\nwith zipfile.ZipFile('u.zip','w') as z: z.writestr('a','x')\n"
                              "d=bytearray(open('u.zip','rb').read())\nstruct.pack_into('<H',d,8,99)\n"
                              "struct.pack_into('<H',d,d.find(b'PK\\x01\\x02')+10,99)\nopen('u.zip','wb').write(d)\""),
              0);
    const std::string wrong = vxtest::RefusedPassword(dir_ / "e.zip", "src/a.txt");
    ASSERT_FALSE(wrong.empty());
    struct Case {
        const char* what;
        std::string vardex, unzip;
        int status;  // as unzip's manual gives it
    } cases[] = {
        {"all fine", "test z.zip", "-t z.zip", 0},
        {"a missing archive", "list missing.zip", "-l missing.zip", 9},
        {"not a zip archive", "list n.zip", "-l n.zip", 9},
        {"a pattern that selects nothing", "test z.zip 'nothing*'", "-t z.zip 'nothing*'", 11},
        {"a wrong password", "extract -o -d o -P " + wrong + " e.zip", "-o -d o -P " + wrong + " e.zip", 82},
        {"damaged data", "test bad.zip", "-t bad.zip", 2},
        {"an unknown method", "test u.zip", "-t u.zip", 81},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Shell(dir_, "unzip -qq " + c.unzip + " >/dev/null"), c.status);
        std::string err;
        EXPECT_EQ(Shell(dir_, "VX " + c.vardex + " >/dev/null", nullptr, &err), c.status) << err;
    }
}

TEST_F(CliZipHabits, ANameWithoutAnExtensionGetsZipAsZipGivesIt) {
    ASSERT_EQ(Shell(dir_, "zip -q peer src/a.txt && VX add -q mine src/a.txt"), 0);
    EXPECT_TRUE(vxtest::FileExists(dir_ / "peer.zip"));
    EXPECT_TRUE(vxtest::FileExists(dir_ / "mine.zip"));
    EXPECT_FALSE(vxtest::FileExists(dir_ / "mine.ZIP"));
    // Read back under the bare name, as unzip finds it.
    for (const char* command : {"unzip -l mine", "VX list mine", "VX test peer", "VX extract -d o mine"})
        EXPECT_EQ(Shell(dir_, std::string(command) + " >/dev/null"), 0) << command;
    EXPECT_EQ(vxtest::ReadText(dir_ / "o/src/a.txt"), "alpha\n");
    // An archive named as earlier versions named it is updated, not joined by a second.
    ASSERT_EQ(Shell(dir_, "VX add -q old.ZIP src/a.txt && VX add -q old src/b.o"), 0);
    EXPECT_FALSE(vxtest::FileExists(dir_ / "old.zip"));
    EXPECT_EQ(Names(dir_, "old.ZIP"), (std::set<std::string>{"src/a.txt", "src/b.o"}));
}

TEST_F(CliZipHabits, UpdateAndFreshenTakeOnlyNewerFilesAsZipDoes) {
    ASSERT_EQ(Shell(dir_, "cp -r src zsrc && VX add -q v.zip src && zip -qr z.zip src"), 0);
    const std::vector<uint8_t> before = vxtest::ReadFile(dir_ / "v.zip");
    // Nothing newer: zip's "nothing to do" and the archive untouched.
    std::string err;
    EXPECT_EQ(Shell(dir_, "zip -u z.zip src/a.txt src/b.o"), 12);
    EXPECT_EQ(Shell(dir_, "VX add -u v.zip src", nullptr, &err), 12) << err;
    EXPECT_EQ(vxtest::ReadFile(dir_ / "v.zip"), before);

    vxtest::WriteFile(dir_ / "src/a.txt", std::string("alpha, changed\n"));
    vxtest::WriteFile(dir_ / "src/new.txt", std::string("new\n"));
    std::string out;
    // Freshen replaces the changed file only; update adds the new one too.
    ASSERT_EQ(Shell(dir_, "VX add -f v.zip src", &out, &err), 0) << err;
    EXPECT_EQ(out, "  adding: src/a.txt\n");
    EXPECT_EQ(Names(dir_, "v.zip").count("src/new.txt"), 0u);
    ASSERT_EQ(Shell(dir_, "VX add -u v.zip src", &out, &err), 0) << err;
    EXPECT_EQ(out, "  adding: src/new.txt\n");
    ASSERT_EQ(Shell(dir_, "zip -qru z.zip src"), 0);
    EXPECT_EQ(Names(dir_, "v.zip"), Names(dir_, "z.zip"));
    ASSERT_EQ(Shell(dir_, "unzip -qq -o -d x v.zip && diff -r src x/src"), 0);
    // The entries not named were copied, not compressed again: c.txt's bytes
    // are those of the first archive.
    const std::vector<uint8_t> after = vxtest::ReadFile(dir_ / "v.zip");
    const std::string first(before.begin(), before.end()), second(after.begin(), after.end());
    const size_t at = first.find("src/sub/c.txt");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(second.find(first.substr(at, 13 + 12)), std::string::npos);
    // Without a PATH the entries' own files are freshened, as zip -f does.
    vxtest::WriteFile(dir_ / "src/sub/c.txt", std::string("c, changed\n"));
    ASSERT_EQ(Shell(dir_, "zip -f z.zip", &out), 0) << out;
    ASSERT_EQ(Shell(dir_, "VX add -f v.zip", &out, &err), 0) << err;
    EXPECT_EQ(out, "  adding: src/sub/c.txt\n");
    ASSERT_EQ(Shell(dir_, "unzip -p v.zip src/sub/c.txt", &out), 0);
    EXPECT_EQ(out, "c, changed\n");
    // Freshen never makes an archive; zip says "nothing to do" too.
    EXPECT_EQ(Shell(dir_, "zip -f none.zip src/a.txt"), 12);
    EXPECT_EQ(Shell(dir_, "VX add -f none.zip src"), 12);
    EXPECT_FALSE(vxtest::FileExists(dir_ / "none.zip"));
}

TEST_F(CliZipHabits, MoveRemovesTheSourcesOnlyOnceTheArchiveIsWhole) {
    ASSERT_EQ(Shell(dir_, "cp -r src keep"), 0);
    std::string err;
    // The archive cannot be written (its directory is read-only): the files stay.
    ASSERT_EQ(Shell(dir_, "mkdir ro && chmod 555 ro"), 0);
    if (getuid() != 0) {
        EXPECT_EQ(Shell(dir_, "VX add -m ro/m.zip src", nullptr, &err), 15) << err;
        EXPECT_NE(err.find("Permission denied"), std::string::npos) << err;
        EXPECT_TRUE(vxtest::FileExists(dir_ / "src/a.txt"));
    }
    ASSERT_EQ(Shell(dir_, "VX add -q -m m.zip src", nullptr, &err), 0) << err;
    EXPECT_FALSE(vxtest::FileExists(dir_ / "src"));
    ASSERT_EQ(Shell(dir_, "unzip -qq -d x m.zip && diff -r keep x/src"), 0);
}

TEST_F(CliZipHabits, ExcludeIncludeAndNamesFromInputSelectAsZipDoes) {
    struct Case {
        const char* what;
        std::string zip, vardex;
    } cases[] = {
        {"exclude", "zip -qr z.zip src -x '*.o'", "VX add -q v.zip src -x '*.o'"},
        {"include", "zip -qr z.zip src -i '*.txt'", "VX add -q v.zip src -i '*.txt'"},
        {"names from input", "printf 'src/a.txt\\nsrc/sub/c.txt\\n' | zip -q z.zip -@",
         "printf 'src/a.txt\\nsrc/sub/c.txt\\n' | VX add -q -@ v.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vxtest::Run("rm -f " + Quote(dir_ / "z.zip") + " " + Quote(dir_ / "v.zip"));
        ASSERT_EQ(Shell(dir_, c.zip), 0);
        std::string err;
        ASSERT_EQ(Shell(dir_, c.vardex, nullptr, &err), 0) << err;
        EXPECT_EQ(Names(dir_, "v.zip"), Names(dir_, "z.zip"));
    }
}

TEST_F(CliZipHabits, StoreOnlyLevelsAndTheArchiveCommentAsPythonReadsThem) {
    std::string err;
    ASSERT_EQ(Shell(dir_, "VX add -q -0 s.zip src && VX add -q -9 d.zip src", nullptr, &err), 0) << err;
    ASSERT_EQ(Shell(dir_, "printf 'made by vardex\\nsecond line\\n' | VX add -q -z d.zip src/a.txt -o", nullptr, &err),
              0)
        << err;
    std::string out;
    ASSERT_EQ(Shell(dir_, vxtest::Python() +
                              " -c \"import zipfile\nfor n in ('s.zip','d.zip'):\n z=zipfile.ZipFile(n)\n"
                              " print(n, sorted({i.compress_type for i in z.infolist()}), z.comment, z.testzip())\"",
                    &out),
              0)
        << out;
    EXPECT_NE(out.find("s.zip [0] b'' None"), std::string::npos) << out;
    // b.o is too small to gain from Deflate and is stored.
    EXPECT_NE(out.find("d.zip [0, 8] b'made by vardex\\nsecond line' None"), std::string::npos) << out;
    // list shows the comment; zip's own reader agrees.
    ASSERT_EQ(Shell(dir_, "VX list d.zip", &out), 0);
    EXPECT_NE(out.find("second line"), std::string::npos) << out;
}

TEST_F(CliZipHabits, ArchivesGoThroughPipesBothWays) {
    ASSERT_EQ(Shell(dir_, "zip -qr z.zip src"), 0);
    std::string err, out, peer;
    // add writes the archive to standard output, and nothing named "-" or
    // "/dev/stdout" with an extension is made.
    ASSERT_EQ(Shell(dir_, "VX add -q - src > s.zip && VX add -q /dev/stdout src | cat > p.zip", nullptr, &err), 0)
        << err;
    for (const char* made : {"s.zip", "p.zip"}) EXPECT_EQ(Shell(dir_, std::string("unzip -tqq ") + made), 0) << made;
    EXPECT_FALSE(vxtest::FileExists(dir_ / "-.zip"));
    EXPECT_FALSE(vxtest::FileExists(dir_ / "-.ZIP"));
    EXPECT_FALSE(vxtest::FileExists("/dev/stdout.zip"));
    EXPECT_FALSE(vxtest::FileExists("/dev/stdout.ZIP"));
    // Any other device is refused, never written onto nor named beside.
    EXPECT_EQ(Shell(dir_, "VX add -q /dev/zero src", nullptr, &err), 15) << err;
    EXPECT_NE(err.find("not writing an archive onto it"), std::string::npos) << err;
    EXPECT_FALSE(vxtest::FileExists("/dev/zero.zip"));
    // list, test and extract read it from standard input.
    ASSERT_EQ(Shell(dir_, "unzip -Z1 z.zip", &peer), 0);
    ASSERT_EQ(Shell(dir_, "cat z.zip | VX list -1 -", &out, &err), 0) << err;
    EXPECT_EQ(out, peer);
    EXPECT_EQ(Shell(dir_, "cat z.zip | VX test -q -"), 0);
    // -p: the data alone, as unzip -p gives it, from a file or a pipe.
    ASSERT_EQ(Shell(dir_, "unzip -p z.zip 'src/*.txt' src/b.o", &peer), 0);
    ASSERT_EQ(Shell(dir_, "VX extract -p z.zip 'src/*.txt' src/b.o", &out, &err), 0) << err;
    EXPECT_EQ(out, peer);
    ASSERT_EQ(Shell(dir_, "cat z.zip | VX extract -p - 'src/*.txt' src/b.o", &out, &err), 0) << err;
    EXPECT_EQ(out, peer);
    // A reader that stops early leaves no private directory behind.
    vxtest::WriteFile(dir_ / "src/big.bin", vxtest::RandomBytes(1 << 20, 5));
    ASSERT_EQ(Shell(dir_, "mkdir t && export TMPDIR=$PWD/t && VX add -q - src | head -c 10 >/dev/null; "
                          "VX extract -p - < z.zip | head -c 1 >/dev/null; rmdir t"),
              0);
    ASSERT_EQ(Shell(dir_, "unzip -p z.zip -x '*.o'", &peer), 0);
    ASSERT_EQ(Shell(dir_, "VX extract -p z.zip -x '*.o'", &out), 0);
    EXPECT_EQ(out, peer);
}

TEST_F(CliZipHabits, VerboseListingShowsZipinfosColumns) {
    ASSERT_EQ(Shell(dir_, "zip -qr z.zip src"), 0);
    std::string out, peer;
    ASSERT_EQ(Shell(dir_, "VX list -v z.zip src/a.txt", &out), 0);
    ASSERT_EQ(Shell(dir_, "zipinfo z.zip src/a.txt", &peer), 0);
    // zipinfo: "-rw-r--r--  3.0 unx        6 tx stor 20-Jan-02 03:04 src/a.txt"
    for (const char* field : {"-rw-r--r--", "unx 3.0", "Stored", "2020-01-02 03:04:06", "src/a.txt"})
        EXPECT_NE(out.find(field), std::string::npos) << field << "\n" << out << peer;
}

TEST_F(CliZipHabits, ThePasswordOptionTakesTheNextArgumentAsZipsDoes) {
    std::string err;
    // As zip -P PW ARCHIVE: the archive is the one after the password.
    ASSERT_EQ(Shell(dir_, "VX add -q -P out.zip in.zip src/a.txt", nullptr, &err), 0) << err;
    EXPECT_FALSE(vxtest::FileExists(dir_ / "out.zip"));
    EXPECT_EQ(Shell(dir_, "unzip -tqq -P out.zip in.zip"), 0);
    EXPECT_EQ(Shell(dir_, "VX add in.zip src/b.o -P", nullptr, &err), 10);
    EXPECT_NE(err.find("-P needs a value"), std::string::npos) << err;
    // -e asks on the terminal only: without one nothing is asked or made.
    std::string out;
    EXPECT_EQ(Shell(dir_, "VX add -e asked.zip src/a.txt", &out, &err), 2) << err;
    EXPECT_NE(err.find("cannot read the password from the terminal"), std::string::npos) << err;
    EXPECT_EQ(out, "");
    EXPECT_FALSE(vxtest::FileExists(dir_ / "asked.zip"));
    // sfx reads its options as every command does.
    EXPECT_EQ(Shell(dir_, "VX sfx --level=9 x.sfx src", nullptr, &err), 10);
    EXPECT_NE(err.find("--level takes 1, 2, 3 or 4"), std::string::npos) << err;
}

TEST_F(CliZipHabits, TheReplaceQuestionNeverGoesToStandardOutput) {
    ASSERT_EQ(Shell(dir_, "VX add -q v.zip src/a.txt"), 0);
    vxtest::WriteFile(dir_ / "src/a.txt", std::string("changed\n"));
    // Without a terminal nobody is asked: the entry is kept and named.
    for (const char* quiet : {"", "-q "}) {
        std::string out, err;
        EXPECT_EQ(Shell(dir_, std::string("VX add ") + quiet + "v.zip src/a.txt", &out, &err), 1) << err;
        EXPECT_EQ(out.find("replace"), std::string::npos) << out;
        EXPECT_NE(err.find("src/a.txt kept"), std::string::npos) << err;
    }
    // At a terminal the question is asked there, and stdout stays clean.
    std::string transcript;
    EXPECT_EQ(vxtest::AtTerminal("cd " + Quote(dir_.path()) + " && " + Program() + " add v.zip src/a.txt > out.txt",
                                 {"replace src/a.txt? ", "y"}, &transcript),
              0)
        << transcript;
    EXPECT_EQ(vxtest::ReadText(dir_ / "out.txt"), "  adding: src/a.txt\n");
    std::string data;
    ASSERT_EQ(Shell(dir_, "unzip -p v.zip src/a.txt", &data), 0);
    EXPECT_EQ(data, "changed\n");
}

TEST_F(CliZipHabits, AddFailuresNameTheFileAndTheCause) {
    // (Files past 4 GiB are added with Zip64: zip64_peers_test.)
    std::string err;
    EXPECT_EQ(Shell(dir_, "VX add -q v.zip missing src/a.txt", nullptr, &err), 1) << err;
    EXPECT_NE(err.find("missing: No such file or directory, left out"), std::string::npos) << err;
    EXPECT_EQ(Names(dir_, "v.zip"), std::set<std::string>{"src/a.txt"});
    // Nothing to add at all: zip's "nothing to do", and no archive.
    EXPECT_EQ(Shell(dir_, "VX add -q w.zip missing", nullptr, &err), 12) << err;
    EXPECT_FALSE(vxtest::FileExists(dir_ / "w.zip"));
    // A directory under the usual temporary name beside the archive is
    // neither a failure nor touched: the change is written under a free name.
    ASSERT_EQ(Shell(dir_, "mkdir v.!!!"), 0);
    EXPECT_EQ(Shell(dir_, "VX add -q -o v.zip src/b.o", nullptr, &err), 0) << err;
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "v.!!!"));
    EXPECT_EQ(Names(dir_, "v.zip"), (std::set<std::string>{"src/a.txt", "src/b.o"}));
}

TEST_F(CliZipHabits, AFileNamedWithAWildcardIsAddedUnderItsOwnNameAlone) {
    // "w/a*.txt" is a file's name here, never a pattern: w/ab.txt, which -x
    // leaves out, stays out, and its entry is not touched by the next add.
    ASSERT_EQ(Shell(dir_, "mkdir w && echo star > 'w/a*.txt' && echo b > w/ab.txt && echo c > w/c.txt"), 0);
    std::string err;
    EXPECT_EQ(Shell(dir_, "VX add -q x.zip w -x 'w/ab.txt'", nullptr, &err), 0) << err;
    EXPECT_EQ(Names(dir_, "x.zip"), (std::set<std::string>{"w/a*.txt", "w/c.txt"}));
    EXPECT_EQ(Shell(dir_, "VX add -q y.zip w/ab.txt && echo new > w/ab.txt && VX add -q -o y.zip 'w/a*.txt'", nullptr,
                    &err),
              0)
        << err;
    std::string out;
    EXPECT_EQ(Shell(dir_, "unzip -p y.zip w/ab.txt 'w/a[*].txt'", &out), 0);
    EXPECT_EQ(out, "b\nstar\n");
}

}  // namespace

namespace {

// How often `text` occurs in `in`.
size_t Occurrences(const std::string& in, const std::string& text) {
    size_t n = 0;
    for (size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + 1)) ++n;
    return n;
}

}  // namespace

TEST_F(CliZipHabits, EachOfAThousandDamagedEntriesCostsOnlyItself) {
    // 1,000 entries that each fail on their own (a method this program lacks,
    // or a CRC that does not match), then one sound entry: every failure is
    // named once, counted, and the sound entry still comes out.
    struct Case {
        const char* what;
        uint16_t method;
        bool badCrc;
        int exit;
        const char* status;
    };
    const Case cases[] = {
        {"an unsupported method", 97, false, 81, "(status 19960)"},
        {"a CRC mismatch", 0, true, 2, "(status 9962)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<vxtest::RawEntry> entries;
        for (int i = 0; i <= 1000; ++i) {
            const std::string text = "entry " + std::to_string(i) + "\n";
            vxtest::RawEntry e;
            e.name = (i == 1000 ? "sound" : "bad" + std::to_string(i)) + ".txt";
            e.data.assign(text.begin(), text.end());
            e.crc = static_cast<uint32_t>(crc32(0, e.data.data(), static_cast<uInt>(e.data.size())));
            e.compressedSize = e.uncompressedSize = static_cast<uint32_t>(e.data.size());
            if (i < 1000) {
                e.method = c.method;
                if (c.badCrc) e.crc ^= 1;
            }
            entries.push_back(e);
        }
        vxtest::WriteFile(dir_ / "many.zip", vxtest::WriteRawZip(entries));
        std::string out, err;
        EXPECT_EQ(Shell(dir_, "VX test -q many.zip", &out, &err), c.exit);
        EXPECT_EQ(Occurrences(err, c.status), 1000u) << err.substr(0, 500);
        EXPECT_NE(err.find("1000 of 1001 entries failed"), std::string::npos) << err.substr(err.size() - 300);
        EXPECT_EQ(Shell(dir_, "rm -rf o && VX extract -q many.zip -d o", &out, &err), c.exit);
        EXPECT_EQ(Occurrences(err, c.status), 1000u);
        EXPECT_NE(err.find("1000 of 1001 entries failed"), std::string::npos);
        EXPECT_EQ(vxtest::ReadText(dir_ / "o/sound.txt"), "entry 1000\n");
        // Data that failed its check is kept where it replaces nothing, as
        // unzip keeps it; an entry that cannot be decoded leaves nothing.
        EXPECT_EQ(vxtest::FileExists(dir_ / "o/bad0.txt"), c.badCrc);
    }
}

TEST_F(CliZipHabits, FailureLinesKeepTheirPlaceAmongTheEntriesInOneStreamAndInTwo) {
    // Failure lines go to stderr in batches: merged with stdout they still
    // follow the line of their own entry, and apart each stream is whole.
    std::vector<vxtest::RawEntry> entries;
    for (int i = 0; i < 4; ++i) {
        const std::string text = "entry " + std::to_string(i) + "\n";
        vxtest::RawEntry e;
        e.name = (i % 2 ? "bad" : "good") + std::to_string(i) + ".txt";
        e.data.assign(text.begin(), text.end());
        e.crc = static_cast<uint32_t>(crc32(0, e.data.data(), static_cast<uInt>(e.data.size())));
        e.compressedSize = e.uncompressedSize = static_cast<uint32_t>(e.data.size());
        if (i == 1) e.crc ^= 1;
        if (i == 3) e.method = 97;
        entries.push_back(e);
    }
    vxtest::WriteFile(dir_ / "m.zip", vxtest::WriteRawZip(entries));
    const std::string failed1 = "vardex: test: bad1.txt: CRC-32 mismatch";
    const std::string failed3 = "vardex: test: bad3.txt: method 97";
    std::string merged;
    EXPECT_EQ(Shell(dir_, "VX test m.zip 2>&1", &merged), 81);
    std::vector<std::string> expected = {"  testing: good0.txt", "  testing: bad1.txt", failed1,
                                         "  testing: good2.txt", "  testing: bad3.txt", failed3,
                                         "vardex: test: 2 of 4 entries failed"};
    size_t at = 0;
    for (const std::string& line : expected) {
        const size_t found = ("\n" + merged).find("\n" + line, at);
        ASSERT_NE(found, std::string::npos) << line << " in order in\n" << merged;
        at = found + 1;
    }
    std::string out, err;
    EXPECT_EQ(Shell(dir_, "VX test m.zip", &out, &err), 81);
    EXPECT_EQ(out.find("vardex:"), std::string::npos) << out;
    EXPECT_NE(out.find("  testing: bad3.txt"), std::string::npos) << out;
    const size_t first = err.find(failed1), second = err.find(failed3), summary = err.find("2 of 4 entries");
    EXPECT_TRUE(first < second && second < summary && summary != std::string::npos) << err;
}

TEST_F(CliZipHabits, PipeWritesNothingToDiskEvenBesideAPlantedLink) {
    // No temporary directory can be made (TMPDIR names a file), and the
    // entry's name in the working directory is a link to a file of the
    // user's: -p still gives the data, and the disk is as it was.
    ASSERT_EQ(Shell(dir_, "zip -qr z.zip src && mkdir run && echo mine > victim && ln -s ../victim run/a.txt && "
                          "ln -s ../victim run/src && echo file > notadir"),
              0);
    std::string peer, out, err, before, after;
    ASSERT_EQ(Shell(dir_, "unzip -p z.zip", &peer), 0);
    ASSERT_EQ(Shell(dir_, "stat -c '%n %y' run && ls -lR --time-style=full-iso run", &before), 0);
    ASSERT_EQ(Shell(dir_, "cd run && TMPDIR=$PWD/../notadir VX extract -p ../z.zip", &out, &err), 0) << err;
    EXPECT_EQ(out, peer);
    ASSERT_EQ(Shell(dir_, "stat -c '%n %y' run && ls -lR --time-style=full-iso run", &after), 0);
    EXPECT_EQ(after, before);
    EXPECT_EQ(vxtest::ReadText(dir_ / "victim"), "mine\n");
}
