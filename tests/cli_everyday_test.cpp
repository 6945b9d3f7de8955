// The command line as people use it beside unzip: patterns, selecting
// exactly, going on past damage, failing loudly, testing, interruptions and
// links met while adding.  Run without a controlling terminal (setsid).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"

using vxtest::Quote;
using vxtest::TempDir;
using vxtest::Vardex;

namespace {

// Every regular file under root, relative, sorted.
std::set<std::string> FilesUnder(const std::string& root) {
    // If root does not exist, the cd fails quietly and find never runs, so the result is an empty
    // set rather than an error. The sed strips the leading "./" that find prints, so the names
    // compare equal to the entries of kTree, such as "d/b.txt".
    std::string out;
    vxtest::Run("cd " + Quote(root) + " 2>/dev/null && find . -type f | sed 's|^./||' | sort", &out);
    std::set<std::string> files;
    size_t start = 0;
    // The text is split at each newline, and empty lines are skipped by the nl > start test. For
    // example, "a.txt\nd/b.txt\n" yields "a.txt" at 0..5 and "d/b.txt" at 6..13, and then find
    // returns npos. A last line without a trailing newline would be dropped, but find ends every
    // line with one.
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
        if (nl > start) files.insert(out.substr(start, nl - start));
    return files;
}

const std::vector<std::string> kTree = {
    "a.txt",          "d/b.txt",          "d/sub/c.html",        "D/e.TXT",          "x1.txt",
    "x[1].txt",       "README.md",        "readme.md",           "q?.txt",           "qa.txt",
    "doc/CODE_OF_CONDUCT.md", "doc/CONTRIBUTING.md",
};

class CliEveryday : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(vxtest::HaveTool("zip"));
        for (const std::string& name : kTree) {
            // mkdir -p makes the whole path as directories, leaf included, and rmdir then removes
            // only the leaf. This leaves the parents in place for WriteFile. For example,
            // "d/sub/c.html" leaves src/d/sub.
            vxtest::Run("mkdir -p " + Quote(dir_ / ("src/" + name)) + " && rmdir " + Quote(dir_ / ("src/" + name)));
            // Each file holds its own name, so a file extracted under the wrong name would show
            // it.
            vxtest::WriteFile(dir_ / ("src/" + name), name + "\n");
        }
        // Zipping from inside src stores relative names, and -r also stores directory entries (d/,
        // d/sub/, D/, doc/), which the delete test's listing expects.
        ASSERT_EQ(vxtest::Run("cd " + Quote(dir_ / "src") + " && zip -qr ../t.zip ."), 0);
    }
    TempDir dir_;
};

TEST_F(CliEveryday, PatternsSelectAsUnzipsDoAndNamesSelectExactly) {
    struct Case {
        const char* args;
        std::set<std::string> expected;
    };
    // '*' crosses '/' ('*.txt' takes d/b.txt), while '?' stands for exactly one character.
    // Matching is case-sensitive unless -C is given, which adds D/e.TXT. A bracket class matches
    // one character, so 'x[1].txt' takes x1.txt, and '[[]' is a class holding a literal '['.
    // '[!a-q]' excludes doc/... by its 'd', but keeps R and r.
    const Case cases[] = {
        {"'*.html'", {"d/sub/c.html"}},
        {"'d/*'", {"d/b.txt", "d/sub/c.html"}},
        {"'?.txt'", {"a.txt"}},
        {"'*.txt'", {"a.txt", "d/b.txt", "x1.txt", "x[1].txt", "q?.txt", "qa.txt"}},
        {"-C '*.txt'", {"a.txt", "d/b.txt", "D/e.TXT", "x1.txt", "x[1].txt", "q?.txt", "qa.txt"}},
        {"'x[1].txt'", {"x1.txt"}},
        {"'x[[]1].txt'", {"x[1].txt"}},
        {"'[!a-q]*.md'", {"README.md", "readme.md"}},
        // The library's masks ignore case and take '?' as a wildcard; the
        // command line still extracts exactly the one entry asked for.
        {"README.md", {"README.md"}},
        {"'q[?].txt'", {"q?.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        TempDir out;
        std::string err;
        // Each case extracts into its own fresh directory. Stdout is discarded and stderr is kept
        // only for the failure message.
        EXPECT_EQ(Vardex("extract -q t.zip -d " + Quote(out.path()) + " " + c.args, dir_, nullptr, &err), 0) << err;
        // Comparing the whole set also proves that nothing beyond the selection was extracted.
        EXPECT_EQ(FilesUnder(out.path()), c.expected);
    }
}

TEST_F(CliEveryday, DeleteTakesOnlyWhatThePatternsSelect) {
    // Entries go by index: 'q?.txt' takes q?.txt and qa.txt as unzip's
    // patterns do, README.md its one entry (POSIX names are case-sensitive:
    // readme.md stays), and nothing else goes with them.
    std::string out, err;
    ASSERT_EQ(Vardex("delete t.zip 'doc/*ING.md' README.md 'q?.txt'", dir_, &out, &err), 0) << err;
    EXPECT_EQ(err, "");
    std::string names;
    // Python's zipfile reads the rewritten archive independently of vardex. print(*...) joins the
    // names with spaces and adds a newline.
    vxtest::Run("python3 -c 'import zipfile,sys; print(*sorted(zipfile.ZipFile(sys.argv[1]).namelist()))' " +
                    Quote(dir_ / "t.zip"),
                &names);
    // Directory entries stay even when emptied of some files. Sorting is by byte, so uppercase
    // names (D/) come before lowercase ones.
    EXPECT_EQ(names, "D/ D/e.TXT a.txt d/ d/b.txt d/sub/ d/sub/c.html doc/ doc/CODE_OF_CONDUCT.md "
                     "readme.md x1.txt x[1].txt\n");
}

TEST_F(CliEveryday, FailuresAreNamedAndExitNonZeroWithoutSideEffects) {
    struct Case {
        const char* what;
        std::string args;
        int status;
        const char* message;
    };
    // An entry with a level longer than the file system holds, beside one
    // that fits.
    const std::string longLevel(300, 'l');
    // a.txt is written before the long entry, so it is extracted first, and its survival after the
    // failure can be checked.
    ASSERT_EQ(vxtest::Run("cd " + Quote(dir_.path()) +
                          " && python3 -c 'import zipfile; z = zipfile.ZipFile(\"long.zip\", \"w\"); "
                          "z.writestr(\"a.txt\", \"a\"); z.writestr(\"d/" +
                          longLevel + "\", \"b\")'"),
              0);
    // The path is "deep" plus 13 levels of 21 bytes each, 277 bytes in all. Each level of 20 bytes
    // fits on its own; only the total exceeds 255.
    std::string deepDir = "deep";
    for (int i = 0; i < 13; ++i) deepDir += "/" + std::string(20, 'd');
    const Case cases[] = {
        {"a pattern that matches nothing", "extract t.zip -d o '*.nothing'", 11, "*.nothing: no entry matches"},
        {"list with such a pattern", "list t.zip '*.nothing'", 11, "no entry matches"},
        {"delete with such a pattern", "delete t.zip '*.nothing'", 11, "no entry matches"},
        {"a missing archive", "extract missing.zip -d made", 9, "No such file or directory"},
        {"a directory as archive", "test src", 9, "Is a directory"},
        {"a name the file system cannot hold", "extract long.zip -d long", 2, "File name too long"},
        {"an output directory over 255 bytes", "extract t.zip -d " + deepDir, 2, "File name too long"},
        {"an unknown option", "extract --frobnicate t.zip", 10, "unknown option --frobnicate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string err;
        // The status must match exactly, while the message need only appear somewhere in stderr.
        EXPECT_EQ(Vardex(c.args, dir_, nullptr, &err), c.status);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    // Nothing was made for the missing archive; the fitting entry of the
    // long-name case was still extracted.
    EXPECT_FALSE(vxtest::FileExists(dir_ / "made"));
    // None of the over-long output directory was made, not even its first level.
    EXPECT_FALSE(vxtest::FileExists(dir_ / "deep"));
    EXPECT_TRUE(vxtest::FileExists(dir_ / "long/a.txt"));
}

TEST_F(CliEveryday, GoesOnPastADamagedEntryAndTestNamesIt) {
    // Three stored entries; the middle one's data altered, so its CRC fails.
    vxtest::WriteFile(dir_ / "one.txt", std::string("first entry\n"));
    vxtest::WriteFile(dir_ / "two.txt", std::string("second entry\n"));
    vxtest::WriteFile(dir_ / "three.txt", std::string("third entry\n"));
    // With -0 the data is stored uncompressed, so the text can be found verbatim in the archive
    // bytes. -X leaves out the extra fields.
    ASSERT_EQ(vxtest::Run("cd " + Quote(dir_.path()) + " && zip -q -0 -X bad.zip one.txt two.txt three.txt"), 0);
    std::vector<uint8_t> zip = vxtest::ReadFile(dir_ / "bad.zip");
    const std::string marker = "second entry";
    // The first match is the stored data of two.txt, since no name contains this text.
    auto at = std::search(zip.begin(), zip.end(), marker.begin(), marker.end());
    ASSERT_NE(at, zip.end());
    *at = 'S';
    vxtest::WriteFile(dir_ / "bad.zip", zip);

    std::string out, err;
    EXPECT_EQ(Vardex("extract bad.zip -d o", dir_, &out, &err), 2);
    EXPECT_NE(err.find("two.txt: CRC-32 mismatch"), std::string::npos) << err;
    EXPECT_NE(err.find("1 of 3 entries failed"), std::string::npos) << err;
    EXPECT_EQ(vxtest::ReadText(dir_ / "o/one.txt"), "first entry\n");
    EXPECT_EQ(vxtest::ReadText(dir_ / "o/three.txt"), "third entry\n");

    // This snapshot covers src, the archives and the o/ output, so any file that testing writes
    // would show up.
    const std::set<std::string> before = FilesUnder(dir_.path());
    EXPECT_EQ(Vardex("test bad.zip", dir_, &out, &err), 2);
    EXPECT_NE(err.find("two.txt: CRC-32 mismatch"), std::string::npos) << err;
    // Testing goes on past the damaged entry to the one after it.
    EXPECT_NE(out.find("three.txt"), std::string::npos) << out;
    EXPECT_EQ(Vardex("test -q t.zip", dir_, &out, &err), 0) << err;
    EXPECT_EQ(Vardex("test t.zip 'd/*'", dir_, &out, &err), 0) << err;
    EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
    // Testing writes nothing.
    EXPECT_EQ(FilesUnder(dir_.path()), before);
}

TEST_F(CliEveryday, VersionAndGroupedShortOptions) {
    std::string out, err;
    ASSERT_EQ(Vardex("--version", dir_, &out, &err), 0);
    // rfind from position 0 returning 0 checks that out begins with "vardex ".
    EXPECT_EQ(out.rfind("vardex ", 0), 0u) << out;
    // The grouped flags read as -q, -j and -d with its value "flat" attached. -j drops the d/sub/
    // part, so c.html lands directly in flat.
    ASSERT_EQ(Vardex("extract -qjdflat t.zip 'd/sub/*'", dir_, &out, &err), 0) << err;
    EXPECT_EQ(out, "");
    EXPECT_EQ(FilesUnder(dir_ / "flat"), std::set<std::string>{"c.html"});
}

// A password prompt on a pseudo-terminal: nothing stands under the output
// file's name while the question waits (it is written in a temporary file);
// the signal ends the command with 128 + signal, the echo is back on and no
// file is left.
TEST_F(CliEveryday, InterruptionAtAPasswordPromptRestoresTheTerminalAndRemovesTheOutput) {
    vxtest::WriteFile(dir_ / "secret.txt", std::string("secret\n"));
    ASSERT_EQ(vxtest::Run("cd " + Quote(dir_.path()) + " && zip -q -P pw enc.zip secret.txt"), 0);
    // pty.fork gives the child the pseudo-terminal as its controlling terminal. The parent reads
    // until the prompt appears or 60 seconds pass, then records whether echo is off and whether
    // the output name exists. It then signals the child, reaps it, and prints those two values
    // with the exit status, the echo state and the name's existence.
    const char kDriver[] = R"(import os, pty, select, signal, sys, termios, time
vardex, archive, out, sig = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
pid, fd = pty.fork()
if pid == 0:
    os.execv(vardex, [vardex, 'extract', archive, '-d', out])
seen = b''
deadline = time.time() + 60
while b'Password for' not in seen and time.time() < deadline:
    if select.select([fd], [], [], 1)[0]:
        seen += os.read(fd, 1024)
echo_off = not (termios.tcgetattr(fd)[3] & termios.ECHO)
partial = os.path.exists(os.path.join(out, 'secret.txt'))
os.kill(pid, sig)
_, status = os.waitpid(pid, 0)
echo_back = bool(termios.tcgetattr(fd)[3] & termios.ECHO)
print(echo_off, partial, os.WEXITSTATUS(status), echo_back, os.path.exists(os.path.join(out, 'secret.txt')))
)";
    // These are SIGINT and SIGTERM.
    for (const int sig : {2, 15}) {
        SCOPED_TRACE(sig);
        TempDir out;
        std::string result;
        // timeout 120 bounds the whole driver beyond its own 60-second wait for the prompt.
        vxtest::Run("timeout 120 python3 -c " + Quote(kDriver) + " " + Quote(vxtest::BinaryDir() + "/vardex") + " " +
                        Quote(dir_ / "enc.zip") + " " + Quote(out.path()) + " " + std::to_string(sig),
                    &result);
        // For SIGINT the expected line is "True False 130 True False", and for SIGTERM the status
        // is 143.
        EXPECT_EQ(result, "True False " + std::to_string(128 + sig) + " True False\n");
    }
}

TEST(CliAdd, LinksAreFollowedToFilesAndReportedOtherwiseAndEmptyDirectoriesKept) {
    TempDir dir;
    // The tree holds an empty directory, a plain file, a link to a file outside, a link to a
    // directory outside, and a link to nothing.
    ASSERT_EQ(vxtest::Run("cd " + Quote(dir.path()) +
                          " && mkdir -p tree/empty tree/full outside && echo data > tree/full/f.txt"
                          " && echo linked > outside/t.txt && ln -s ../outside/t.txt tree/filelink"
                          " && ln -s ../outside tree/dirlink && ln -s nowhere tree/dangling"),
              0);
    std::string out, err;
    // The archive is written, yet the status is 1 because two links were left out.
    EXPECT_EQ(Vardex("add -q a.zip tree", dir, &out, &err), 1);
    EXPECT_NE(err.find("tree/dirlink: link to a directory, left out"), std::string::npos) << err;
    EXPECT_NE(err.find("tree/dangling: dangling link, left out"), std::string::npos) << err;
    std::string names;
    vxtest::Run("python3 -c 'import zipfile,sys; print(*zipfile.ZipFile(sys.argv[1]).namelist())' " +
                    Quote(dir / "a.zip"),
                &names);
    // The names are in archive order, not sorted, so each directory entry precedes its contents.
    // tree/filelink is stored under the link's own name.
    EXPECT_EQ(names, "tree/ tree/empty/ tree/filelink tree/full/ tree/full/f.txt\n");
    // The unzip check is optional and is skipped where the tool is missing.
    if (vxtest::HaveTool("unzip")) {
        TempDir x;
        ASSERT_EQ(vxtest::Run("unzip -q " + Quote(dir / "a.zip") + " -d " + Quote(x.path())), 0);
        // The link was followed, so the entry holds its target's content.
        EXPECT_EQ(vxtest::ReadText(x / "tree/filelink"), "linked\n");
        struct stat st {};
        EXPECT_EQ(stat((x / "tree/empty").c_str(), &st), 0);
    }
}

}  // namespace
