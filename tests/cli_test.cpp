// The vardex command line: dispatch, help, failure reporting, list and demo.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.h"

using vxtest::TempDir;

namespace {

// The path is wrapped in single quotes so that the shell takes a build directory containing spaces
// as one word.
std::string Vardex() { return "'" + vxtest::BinaryDir() + "/vardex'"; }

// Runs vardex with the arguments; stdout and stderr apart.
int RunCli(const std::string& args, std::string* out, std::string* err, const TempDir& dir) {
    // Standard error goes to a file in the test's directory. Each call overwrites it, so *err
    // holds only the latest run's messages.
    const std::string errFile = dir / "stderr.txt";
    // The parentheses make the 2> redirection apply to the whole subshell. vxtest::Run captures
    // standard output into *out and returns the exit status.
    const int status = vxtest::Run("(" + Vardex() + " " + args + " 2>'" + errFile + "')", out);
    *err = vxtest::ReadText(errFile);
    return status;
}

// Top-level help lists each command indented by two spaces. Each command's own --help starts with
// its usage line. No arguments and an unknown command both exit with status 10.
TEST(Cli, HelpDescribesEveryCommand) {
    TempDir dir;
    std::string out, err;
    ASSERT_EQ(RunCli("--help", &out, &err, dir), 0);
    for (const char* command : {"list", "extract", "add", "delete", "sfx", "demo"}) {
        EXPECT_NE(out.find(std::string("  ") + command + " "), std::string::npos) << command;
        std::string help;
        EXPECT_EQ(RunCli(std::string(command) + " --help", &help, &err, dir), 0) << command;
        // rfind with a start position of 0 can only match at position 0, so this is a starts-with
        // check.
        EXPECT_EQ(help.rfind(std::string("usage: vardex ") + command, 0), 0u) << help;
    }
    EXPECT_EQ(RunCli("", &out, &err, dir), 10);
    EXPECT_EQ(RunCli("frobnicate", &out, &err, dir), 10);
    // err holds only the stderr of the "frobnicate" run, because RunCli overwrites it on each
    // call.
    EXPECT_NE(err.find("unknown command"), std::string::npos);
}

TEST(Cli, FailureNamesTheStatusInWordsOnOneLine) {
    TempDir dir;
    vxtest::WriteFile(dir / "text.zip", std::string(500, 'x'));
    // A 22-byte end of central directory record with zero counts, which makes an archive with no
    // entries (listed at the end of this test).
    vxtest::WriteFile(dir / "ok.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    struct Case {
        std::string args;
        std::string words;
        int exitStatus;  // unzip's for the same case
    } cases[] = {
        {"list '" + (dir / "text.zip") + "'", "not a ZIP archive (no end of central directory record) (status 9966)",
         9},
        {"list '" + (dir / "missing.zip") + "'", "(status 5)", 9},
        {"list '" + (dir / "ok.zip") + "' '*.txt'", "nothing selected (no entry matches) (status 19906)", 11},
    };
    // The exit statuses 9 and 11 are the ones unzip gives for these cases, while the words carry
    // vardex's own status number.
    for (const Case& c : cases) {
        std::string out, err;
        EXPECT_EQ(RunCli(c.args, &out, &err, dir), c.exitStatus) << c.args;
        EXPECT_NE(err.find(c.words), std::string::npos) << err;
        // The first newline must be the last character, so each failure is reported on exactly one
        // line.
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    }
    // A volume of a split set opened in place of the set names the file
    // that opens it.
    ASSERT_EQ(vxtest::Run("cd " + vxtest::Quote(dir.path()) +
                          " && head -c 200000 /dev/urandom > r && zip -q -s 64k set.zip r && zip -q whole.zip r && "
                          "split -b 100000 --numeric-suffixes=1 -a 3 whole.zip cut.zip."),
              0);
    // zip -s 64k splits 200000 random, incompressible bytes into set.z01, set.z02 and so on, with
    // set.zip last. split cuts whole.zip into 100000-byte pieces cut.zip.001 onward. Naming a
    // middle volume exits 9 and names the file that opens the set, and testing that file succeeds.
    for (const auto& [volume, opener] : {std::pair{"set.z02", "set.zip"}, {"cut.zip.002", "cut.zip.001"}}) {
        std::string out, err;
        EXPECT_EQ(RunCli("list '" + (dir / volume) + "'", &out, &err, dir), 9) << volume;
        EXPECT_NE(err.find("one volume of a split set: open " + (dir / opener)), std::string::npos) << err;
        EXPECT_EQ(RunCli("test '" + (dir / opener) + "'", &out, &err, dir), 0) << err;
    }
    // An archive without entries lists as empty.
    std::string out, err;
    // ok.zip from above lists with status 0 and a count of zero.
    EXPECT_EQ(RunCli("list '" + (dir / "ok.zip") + "'", &out, &err, dir), 0) << err;
    EXPECT_NE(out.find("0 entries"), std::string::npos) << out;
}

// --threads changes how long an add takes, never what it writes.
TEST(Cli, AddOnAnyNumberOfThreadsWritesTheSameArchive) {
    TempDir dir;
    ASSERT_EQ(vxtest::Run("mkdir '" + (dir / "in") + "'"), 0);
    for (int i = 0; i < 12; ++i)
        vxtest::WriteFile(dir / ("in/f" + std::to_string(i)), vxtest::TextBytes(static_cast<size_t>(i) * 7000, i));
    std::string out, err;
    std::vector<uint8_t> first;
    // The first archive's bytes become the reference, and every later thread count must reproduce
    // them byte for byte.
    for (const char* threads : {"1", "3", "64"}) {
        const std::string archive = dir / (std::string("t") + threads + ".zip");
        ASSERT_EQ(RunCli("add -q --threads " + std::string(threads) + " --relative '" + dir.path() + "' '" + archive +
                             "' in",
                         &out, &err, dir),
                  0)
            << err;
        if (first.empty()) first = vxtest::ReadFile(archive);
        EXPECT_EQ(vxtest::ReadFile(archive), first) << threads;
    }
    // 0 and 65 lie just outside 1 to 64. The quoted empty value passes --threads an empty string.
    // Every case is a usage error with status 10.
    for (const char* bad : {"0", "65", "x", "-2", ""}) {
        EXPECT_EQ(RunCli("add --threads='" + std::string(bad) + "' '" + (dir / "b.zip") + "' '" + (dir / "in") + "'",
                         &out, &err, dir),
                  10)
            << bad;
        EXPECT_NE(err.find("--threads takes a number from 1 to 64"), std::string::npos) << err;
    }
}

TEST(Cli, ListMarksEncryptedEntriesAndMasksSelectByDirectory) {
    ASSERT_TRUE(vxtest::HaveTool("zip"));
    TempDir dir;
    vxtest::WriteFile(dir / "a.txt", std::string("plain\n"));
    vxtest::Run("mkdir '" + (dir / "d") + "'");
    vxtest::WriteFile(dir / "d/b.txt", std::string("secret\n"));
    ASSERT_EQ(vxtest::Run("cd '" + dir.path() + "' && zip -q x.zip a.txt && zip -q -P pw x.zip d/b.txt"), 0);
    std::string out, err;
    ASSERT_EQ(RunCli("list '" + (dir / "x.zip") + "' 'd/*.txt'", &out, &err, dir), 0) << err;
    EXPECT_EQ(out.find("a.txt"), std::string::npos) << out;
    EXPECT_NE(out.find("*  d/b.txt"), std::string::npos) << out;
    EXPECT_NE(out.find("1 entry"), std::string::npos) << out;
}

TEST(Cli, SfxBuildsARunnableArchiveAndReportsFailuresInWords) {
    TempDir dir;
    vxtest::Run("mkdir -p '" + (dir / "in/sub") + "'");
    vxtest::WriteFile(dir / "in/a.txt", vxtest::TextBytes(40000, 1));
    vxtest::WriteFile(dir / "in/sub/b.bin", vxtest::RandomBytes(30000, 2));
    std::string out, err;
    ASSERT_EQ(RunCli("sfx '" + (dir / "pack.sfx") + "' --title 'Packed here' --level 4 '" + (dir / "in") + "'", &out,
                     &err, dir),
              0)
        << err;
    // unzip reads the self-extractor as an ordinary archive. Running it with -l prints the title
    // first. Input comes from /dev/null so no question can wait for an answer.
    EXPECT_EQ(vxtest::Run("unzip -tq '" + (dir / "pack.sfx") + "'", &out), 0) << out;
    ASSERT_EQ(vxtest::Run("cd '" + dir.path() + "' && ./pack.sfx -l </dev/null", &out), 0) << out;
    EXPECT_EQ(out.rfind("Packed here\n", 0), 0u) << out;
    // The tree unzip extracts and the tree the self-extractor extracts itself must match file for
    // file. find then counts exactly the two input files.
    ASSERT_EQ(vxtest::Run("cd '" + dir.path() + "' && unzip -qq -d peer pack.sfx && ./pack.sfx -d own </dev/null", &out),
              0)
        << out;
    EXPECT_EQ(vxtest::Run("diff -r '" + (dir / "peer") + "' '" + (dir / "own") + "'", &out), 0) << out;
    EXPECT_EQ(vxtest::Run("cd '" + dir.path() + "' && find peer -type f | wc -l", &out), 0);
    EXPECT_EQ(atoi(out.c_str()), 2) << out;

    // The stub is looked for beside the library, wherever the program runs
    // from: a copy of the program elsewhere still finds it.
    ASSERT_EQ(vxtest::Run("mkdir '" + (dir / "bin") + "' && cp " + Vardex() + " '" + (dir / "bin") + "'"), 0);
    // The copied program runs from a different directory and must still build a valid
    // self-extractor.
    EXPECT_EQ(vxtest::Run("'" + (dir / "bin/vardex") + "' sfx '" + (dir / "moved.sfx") + "' '" + (dir / "in") + "'",
                          &out),
              0)
        << out;
    EXPECT_EQ(vxtest::Run("unzip -tq '" + (dir / "moved.sfx") + "'", &out), 0) << out;

    // Failures in words, and nothing left behind.
    EXPECT_EQ(RunCli("sfx '" + (dir / "none/p.sfx") + "' '" + (dir / "in") + "'", &out, &err, dir), 2);
    EXPECT_NE(err.find("(status 5)"), std::string::npos) << err;
    EXPECT_EQ(RunCli("sfx '" + (dir / "p.sfx") + "' '" + (dir / "missing.txt") + "'", &out, &err, dir), 1);
    EXPECT_NE(err.find("cannot read"), std::string::npos) << err;
    EXPECT_FALSE(vxtest::FileExists(dir / "p.sfx"));
    EXPECT_EQ(RunCli("sfx '" + (dir / "v.sfx") + "' --volumes 5 '" + (dir / "in") + "'", &out, &err, dir), 10);
    EXPECT_FALSE(vxtest::FileExists(dir / "v.sfx"));
}

TEST(Cli, DemoWritesAndListsItsExample) {
    TempDir dir;
    std::string out, err;
    // TMPDIR points at the test directory, so demo's vardex-demo-* directory is created there and
    // can be found below.
    ASSERT_EQ(vxtest::Run("TMPDIR='" + dir.path() + "' " + Vardex() + " demo", &out), 0) << out;
    for (const char* expected : {"README.txt", "docs/", "docs/hello.txt", "Deflated", "Stored", "4 entries",
                                 "Vardex example archive"})
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
    // The example is a valid archive for an independent reader.
    std::string found;
    ASSERT_EQ(vxtest::Run("ls '" + dir.path() + "'/vardex-demo-*/example.zip", &found), 0);
    // Drops the newline ls ends its output with. The glob must match exactly one example for the
    // path to be usable.
    found.pop_back();
    EXPECT_EQ(vxtest::Run("unzip -tq '" + found + "'"), 0);
}

}  // namespace

namespace {

// Runs of white space as one space, so that texts wrapped or justified
// differently still compare.
std::string Words(const std::string& text) {
    std::string out;
    for (char c : text) {
        // '|' counts as space too, so Markdown table cells in the README reduce to the same words
        // as plain help text.
        const bool space = c == ' ' || c == '\n' || c == '\t' || c == '|';
        // Leading white space is dropped and runs collapse. For example, " 9\t| the" becomes "9
        // the".
        if (space && (out.empty() || out.back() == ' ')) continue;
        out += space ? ' ' : c;
    }
    return out;
}

}  // namespace

// The manual renders without a warning, names every long option of every
// command's help, and it, the README and --help give one exit table.
TEST(CliDocs, ManualRendersAndAgreesWithHelpAndReadme) {
    ASSERT_TRUE(vxtest::HaveTool("groff"));
    TempDir dir;
    const std::string manual = vxtest::SourceDir() + "/docs/vardex.1";
    std::string rendered, err;
    // -rHY=0 turns off hyphenation and -P-cbou turns off overstriking and underlining, so the
    // rendered words compare as plain text. -ww enables every warning, and those warnings go to a
    // file that must stay empty.
    ASSERT_EQ(vxtest::Run("groff -man -Tascii -rHY=0 -P-cbou -ww " + vxtest::Quote(manual) + " 2>" +
                              vxtest::Quote(dir / "warnings.txt"),
                          &rendered),
              0);
    EXPECT_EQ(vxtest::ReadText(dir / "warnings.txt"), "");
    // -z discards the output, so err receives only warnings about the library page.
    ASSERT_EQ(vxtest::Run("groff -man -Tascii -ww -z " + vxtest::Quote(vxtest::SourceDir() + "/docs/vardex32.3") +
                              " 2>&1",
                          &err),
              0);
    EXPECT_EQ(err, "");
    const std::string man = Words(rendered);
    for (const char* command : {"list", "extract", "test", "add", "delete", "sfx"}) {
        std::string help;
        ASSERT_EQ(RunCli(std::string(command) + " --help", &help, &err, dir), 0);
        // Collects every "--" token in the help: "--threads=N" yields "--threads". A bare "--" is
        // skipped.
        for (size_t at = 0; (at = help.find("--", at)) != std::string::npos;) {
            size_t end = at + 2;
            while (end < help.size() && (isalnum(static_cast<unsigned char>(help[end])) || help[end] == '-')) ++end;
            const std::string option = help.substr(at, end - at);
            at = end;
            if (option == "--") continue;
            EXPECT_NE(man.find(option), std::string::npos) << command << " " << option;
        }
    }
    std::string help;
    ASSERT_EQ(RunCli("--help", &help, &err, dir), 0);
    const std::string readme = Words(vxtest::ReadText(vxtest::SourceDir() + "/README.md"));
    const size_t table = help.find("Exit status:\n");
    ASSERT_NE(table, std::string::npos) << help;
    int rows = 0;
    // Rows begin on the line after the "Exit status:" heading and end at the first line that is
    // blank after Words.
    for (size_t start = help.find('\n', table) + 1, nl; (nl = help.find('\n', start)) != std::string::npos;
         start = nl + 1) {
        const std::string row = Words(help.substr(start, nl - start));  // " 9 the archive is missing, ..."
        if (row.empty()) break;
        ++rows;
        EXPECT_NE(man.find(row), std::string::npos) << row;
        // The appended space means the row's last word must end there in the README rather than
        // run on into a longer word.
        EXPECT_NE(readme.find(row + " "), std::string::npos) << row;
    }
    // The help's exit table must have exactly twelve rows, so a row dropped from --help also fails
    // the test.
    EXPECT_EQ(rows, 12);
}
