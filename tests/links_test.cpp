// Links, UTC times and directories as Unix tools keep them.  unzip and
// bsdtar judge both ways: the trees they extract from archives zip -y and
// bsdtar make are the trees Vardex extracts, and what Vardex writes with
// links and directory entries they extract as the tree it came from.  The
// archives are made in UTC and extracted four hours west of it, so a time
// taken from the DOS field (the writer's wall clock) would be off by four
// hours.  Hostile link entries are refused with nothing written outside.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "api/names.h"
#include "update_helpers.h"
#include "vardex32.h"
#include "vardex32x.h"
#include "vxarchive.h"

using namespace vxtest;

namespace {

constexpr const char* kWest = "XYZ+4";  // four hours behind UTC, no summer time

// What an extracted tree is, as `ls -l --time-style=+%s` would say it, by
// path below the root: kind and permission bits, a link's target, and the
// modification time (a link's own only when withLinkTimes: unzip leaves
// links the time of their making).
std::map<std::string, std::string> Snapshot(const std::string& root, bool withLinkTimes = true) {
    std::map<std::string, std::string> tree;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string path = it->path().string();
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        std::string what = S_ISLNK(st.st_mode) ? "link" : S_ISDIR(st.st_mode) ? "dir" : "file";
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = readlink(path.c_str(), target, sizeof target);
            what += " -> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
            if (withLinkTimes) what += " @" + std::to_string(st.st_mtime);
        } else {
            what += " " + std::to_string(st.st_mode & 07777) + " @" + std::to_string(st.st_mtime);
        }
        tree[path.substr(root.size())] = what;
    }
    return tree;
}

// A tree with what the tools keep: a file and a directory with known times,
// a directory only its owner may enter, links to a file, to a directory and
// one level up, all inside the tree.
void MakeTree(const std::string& root) {
    ASSERT_EQ(Sh("mkdir -p " + Quote(root) + "/top/private/deep && cd " + Quote(root) +
                 "/top && echo hello > file.txt && echo deep > private/deep/note && ln -s file.txt to-file && ln "
                 "-s private/deep to-dir && ln -s ../file.txt private/up && chmod 700 private && chmod 750 "
                 "private/deep && touch -d @1600000000 file.txt private/deep/note && touch -h -d @1500000000 "
                 "to-file to-dir private/up && touch -d @1400000000 private/deep private && touch -d @1300000000 ."),
              0);
}

// Extracts the archive with the built vardex, four hours west of UTC.
int VardexExtract(const std::string& archive, const std::string& into, std::string* err = nullptr) {
    TempDir cwd;
    const ZoneGuard zone(kWest);
    return Vardex("extract -q " + Quote(archive) + " -d " + Quote(into), cwd, nullptr, err);
}

// Peer archives: zip -y -r and bsdtar, made in UTC.
TEST(LinksAndTimes, PeerArchivesExtractAsUnzipAndBsdtarExtractThem) {
    ASSERT_TRUE(HaveTool("zip") && HaveTool("unzip") && HaveTool("bsdtar"));
    TempDir dir;
    MakeTree(dir / "src");
    ASSERT_EQ(Sh("cd " + Quote(dir / "src") + " && TZ=UTC0 zip -qry " + Quote(dir / "zip.zip") + " top"), 0);
    ASSERT_EQ(Sh("cd " + Quote(dir / "src") + " && TZ=UTC0 bsdtar --format zip -cf " + Quote(dir / "bsdtar.zip") +
                 " top"),
              0);
    for (const char* maker : {"zip", "bsdtar"}) {
        SCOPED_TRACE(maker);
        const std::string archive = dir / (std::string(maker) + ".zip");
        const std::string ours = dir / (std::string(maker) + "-ours");
        const std::string byUnzip = dir / (std::string(maker) + "-unzip");
        const std::string byBsdtar = dir / (std::string(maker) + "-bsdtar");
        std::string err;
        EXPECT_EQ(VardexExtract(archive, ours, &err), 0) << err;
        ASSERT_EQ(Sh("mkdir " + Quote(byUnzip) + " " + Quote(byBsdtar) + " && cd " + Quote(byUnzip) + " && TZ=" +
                     kWest + " unzip -q " + Quote(archive) + " && cd " + Quote(byBsdtar) + " && TZ=" + kWest +
                     " bsdtar -xpf " + Quote(archive)),
                  0);
        EXPECT_EQ(Snapshot(ours), Snapshot(byBsdtar));
        EXPECT_EQ(Snapshot(ours, false), Snapshot(byUnzip, false));
        // And the tree it came from, times to the second.
        EXPECT_EQ(Snapshot(ours), Snapshot(dir / "src"));
    }
}

// 7z keeps times in the NTFS field alone.
TEST(LinksAndTimes, NtfsFieldGivesTheTimeWhenThereIsNoExtendedTimestamp) {
    ASSERT_TRUE(HaveTool("7z"));
    TempDir dir;
    ASSERT_EQ(Sh("mkdir " + Quote(dir / "in") + " && echo x > " + Quote(dir / "in/f") + " && touch -d @1620284889 " +
                 Quote(dir / "in/f") + " && cd " + Quote(dir / "in") + " && TZ=UTC0 7z a -tzip ../7z.zip f >/dev/null"),
              0);
    EXPECT_EQ(VardexExtract(dir / "7z.zip", dir / "out"), 0);
    struct stat st;
    ASSERT_EQ(stat((dir / "out/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1620284889);
}

// What vardex add -y writes, unzip and bsdtar extract as the tree it was.
TEST(LinksAndTimes, ArchivesWeWriteWithLinksAndDirectoriesAreReadBackByUnzipAndBsdtar) {
    ASSERT_TRUE(HaveTool("unzip") && HaveTool("bsdtar"));
    TempDir dir;
    MakeTree(dir / "src");
    const std::string archive = dir / "ours.zip";
    {
        TempDir cwd;
        const ZoneGuard zone("UTC0");
        std::string err;
        ASSERT_EQ(Vardex("add -q -y -r " + Quote(archive) + " top --relative " + Quote(dir / "src"), cwd, nullptr, &err),
                  0)
            << err;
    }
    std::string listing;
    ASSERT_EQ(Sh("unzip -Z " + Quote(archive), &listing), 0);
    EXPECT_NE(listing.find("lrwxrwxrwx"), std::string::npos) << listing;
    EXPECT_NE(listing.find("drwx------"), std::string::npos) << listing;
    EXPECT_NE(listing.find("top/private/"), std::string::npos) << listing;
    ASSERT_EQ(Sh("mkdir " + Quote(dir / "unzip") + " " + Quote(dir / "bsdtar") + " && cd " + Quote(dir / "unzip") +
                 " && TZ=" + kWest + " unzip -q " + Quote(archive) + " && cd " + Quote(dir / "bsdtar") + " && TZ=" +
                 kWest + " bsdtar -xpf " + Quote(archive)),
              0);
    const auto source = Snapshot(dir / "src");
    ASSERT_EQ(source.size(), 8u);
    EXPECT_EQ(Snapshot(dir / "bsdtar"), source);
    EXPECT_EQ(Snapshot(dir / "unzip", false), Snapshot(dir / "src", false));
    // And back through Vardex itself.
    EXPECT_EQ(VardexExtract(archive, dir / "ours"), 0);
    EXPECT_EQ(Snapshot(dir / "ours"), source);
}

// Link entries made by hand (Python's zipfile, Unix mode S_IFLNK): what
// they point at, whether the tools would make them, what comes after.
struct HostileCase {
    const char* what;
    const char* entries;  // Python list of (name, data, is_link)
    const char* refusedLine;  // expected on stderr
};

TEST(HostileLinks, AreRefusedAndNothingIsWrittenOutsideTheOutputDirectory) {
    TempDir dir;
    const std::string outside = dir / "outside";
    ASSERT_EQ(Sh("mkdir " + Quote(outside)), 0);
    const std::string out = dir / "out";
    const HostileCase cases[] = {
        {"climbs out", "[('up', '../outside', 1)]", "skipping link up -> ../outside: points outside"},
        {"climbs out from below", "[('a/b/l', '../../../outside/x', 1)]", "points outside"},
        {"climbs back after naming a level", "[('d/', '', 0), ('d/l', 'd/../../outside', 1)]", "points outside"},
        {"absolute", "ABS", "points outside"},
        {"a link, then a file through it", "ABS_THEN_FILE", "points outside"},
        {"huge link data", "[('big', 'x' * 1000000, 1)]", "skipping link big: its target is no usable path"},
        {"a zero byte in the target", "[('nul', 'a\\x00b', 1)]", "skipping link nul: its target is no usable path"},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string entries = c.entries;
        if (entries == "ABS") entries = "[('abs', '" + outside + "', 1)]";
        if (entries == "ABS_THEN_FILE") entries = "[('a', '" + outside + "', 1), ('a/x', 'planted', 0)]";
        const std::string archive = dir / "hostile.zip";
        RemoveTree(archive);
        RemoveTree(out);
        ASSERT_EQ(Sh(Python() + " -c " +
                     Quote("import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\nfor n,d,l in " + entries +
                           ":\n    i=zipfile.ZipInfo(n)\n    i.create_system=3\n    i.external_attr=(0o120777 if l "
                           "else (0o40755 if n.endswith('/') else 0o100644))<<16\n    z.writestr(i,d)\nz.close()") +
                     " " + Quote(archive)),
                  0);
        std::string err;
        EXPECT_EQ(VardexExtract(archive, out, &err), 1) << err;
        EXPECT_NE(err.find(c.refusedLine), std::string::npos) << err;
        EXPECT_TRUE(std::filesystem::is_empty(outside)) << "written outside";
        // No link at all was made below the output directory.
        for (const auto& [path, what] : Snapshot(out)) EXPECT_EQ(what.rfind("link", 0), std::string::npos) << path;
    }
    // The handle API says so by status.
    VxArchive* a = nullptr;
    ASSERT_EQ(Sh(Python() + " -c " +
                 Quote("import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\ni=zipfile.ZipInfo('up')\ni.create_"
                       "system=3\ni.external_attr=0o120777<<16\nz.writestr(i,'../x')\nz.close()") +
                 " " + Quote(dir / "up.zip")),
              0);
    RemoveTree(out);
    ASSERT_EQ(Sh("mkdir " + Quote(out)), 0);
    ASSERT_EQ(VxOpen((dir / "up.zip").c_str(), &a), VX_OK);
    VxSelectAll(a);
    EXPECT_EQ(VxExtractTo(a, out.c_str()), VxLinkRefused);
    VxClose(a);
    EXPECT_TRUE(std::filesystem::is_empty(out));
}

// Nothing is ever written through a link, the pass's own included: links
// are made after the files, so "a -> sub" then "a/x" puts x in a real
// directory a, and the link that would replace it is not made.
TEST(HostileLinks, AFileAfterALinkInsideNeverGoesThroughIt) {
    TempDir dir;
    ASSERT_EQ(Sh(Python() + " -c " +
                 Quote("import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\nfor n,d,m in [('sub/','',0o40755),"
                       "('a','sub',0o120777),('a/x','through',0o100644)]:\n    i=zipfile.ZipInfo(n)\n    "
                       "i.create_system=3\n    i.external_attr=m<<16\n    z.writestr(i,d)\nz.close()") +
                 " " + Quote(dir / "in.zip")),
              0);
    std::string err;
    VardexExtract(dir / "in.zip", dir / "out", &err);
    EXPECT_FALSE(FileExists(dir / "out/sub/x")) << err;
    struct stat st;
    ASSERT_EQ(lstat((dir / "out/a").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(ReadText(dir / "out/a/x"), "through");
}

// A handle stores a link as a link only when asked; Python's zipfile reads
// the mode and the target back.
// A new archive of the link "to-file" under `top`, stored as a link or
// followed, with a password and cipher when given; its one entry.
VxEntryInfo AddLinkToFile(const std::string& archive, const std::string& top, bool store, const char* password,
                          uint32_t encryption) {
    VxEntryInfo info{};
    info.size = sizeof info;
    VxArchive* a = nullptr;
    EXPECT_EQ(VxCreate(archive.c_str(), &a), VX_OK);
    EXPECT_EQ(VxSetSymlinks(a, store ? 1 : 0), VX_OK);
    if (password) {
        EXPECT_EQ(VxSetPassword(a, password), VX_OK);
        EXPECT_EQ(VxSetEncryption(a, encryption), VX_OK);
    }
    EXPECT_EQ(VxSetInputPath(a, top.c_str()), VX_OK);
    const char* paths[] = {"to-file"};
    EXPECT_EQ(VxAddFiles(a, paths, 1), VX_OK);
    EXPECT_EQ(VxGetEntryInfo(a, 0, &info), VX_OK);
    VxClose(a);
    return info;
}

TEST(LinksAndTimes, HandleStoresLinksAsLinksOnlyWhenAsked) {
    TempDir dir;
    MakeTree(dir / "src");
    for (const int store : {0, 1}) {
        SCOPED_TRACE(store);
        const std::string archive = dir / (store ? "links.zip" : "followed.zip");
        const VxEntryInfo info = AddLinkToFile(archive, dir / "src/top", store, nullptr, VX_ENCRYPTION_ZIPCRYPTO);
        EXPECT_EQ(info.modified, store ? 1500000000 : 1600000000);
        EXPECT_EQ(Py("import zipfile,sys\ni=zipfile.ZipFile(sys.argv[1]).infolist()[0]\nprint(oct(i.external_attr>>16), "
                     "zipfile.ZipFile(sys.argv[1]).read(i))",
                     archive),
                  store ? "0o120777 b'file.txt'\n" : "0o100644 b'hello\\n'\n");
    }
}

// A link stored with a password takes the cipher chosen for files: 7z reads
// the target back from the WinZip AES entry, and only with the password.
TEST(LinksAndTimes, LinksWithAPasswordAreEncryptedWithTheCipherChosenForFiles) {
    TempDir dir;
    MakeTree(dir / "src");
    for (const uint32_t strength : {VX_ENCRYPTION_ZIPCRYPTO, VX_ENCRYPTION_AES256}) {
        SCOPED_TRACE(strength);
        const std::string archive = dir / (strength ? "aes.zip" : "zipcrypto.zip");
        const VxEntryInfo info = AddLinkToFile(archive, dir / "src/top", true, "pw", strength);
        EXPECT_EQ(info.method, strength ? 99 : 0);
        EXPECT_EQ(info.encrypted, 1);
        std::string out;
        EXPECT_EQ(vxtest::Run("7z l -slt " + Quote(archive) + " | grep '^Method'", &out), 0);
        EXPECT_EQ(out, strength ? "Method = AES-256 Store\n" : "Method = ZipCrypto Store\n");
        EXPECT_EQ(vxtest::Run("cd " + Quote(dir.path()) + " && rm -rf by7z && 7z x -y -ppw -oby7z " + Quote(archive) +
                              " >/dev/null && readlink by7z/to-file",
                              &out),
                  0);
        EXPECT_EQ(out, "file.txt\n");
        EXPECT_NE(vxtest::Run("7z t -pwrong " + Quote(archive) + " >/dev/null 2>&1"), 0);
    }
}

// A refused link ends one library call and the command goes on with the
// next entry, writing into directories an earlier call had finished: they
// still end with their own modes and times.
TEST(HostileLinks, DirectoriesKeepModeAndTimeWhenALinkAmongTheirFilesIsRefused) {
    TempDir dir;
    ASSERT_EQ(Sh(Python() + " -c " +
                 Quote("import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\nfor n,d,m in [('d/','',0o40700),"
                       "('d/bad','/etc',0o120777),('d/f','data',0o100644)]:\n    i=zipfile.ZipInfo(n,(2001,2,3,4,5,6))"
                       "\n    i.create_system=3\n    i.external_attr=m<<16\n    z.writestr(i,d)\nz.close()") +
                 " " + Quote(dir / "in.zip")),
              0);
    std::string err;
    EXPECT_EQ(VardexExtract(dir / "in.zip", dir / "out", &err), 1) << err;
    struct stat d, f;
    ASSERT_EQ(stat((dir / "out/d").c_str(), &d), 0);
    ASSERT_EQ(stat((dir / "out/d/f").c_str(), &f), 0);
    EXPECT_EQ(d.st_mode & 0777, 0700u);
    EXPECT_EQ(d.st_mtime, f.st_mtime);
}

TEST(HostileLinks, TargetsStayInsideByTheirLevels) {
    const struct {
        const char* dir;
        const char* target;
        bool inside;
    } cases[] = {
        {"", "file", true},           {"", "./a/b", true},           {"a\\b", "../../c", true},
        {"a\\b", "../c/./d", true},   {"", ".", true},               {"a", "..", true},
        {"", "../x", false},          {"a\\b", "../../../x", false}, {"a", "b/../..", false},
        {"a", "b/../c", false},       {"", "/etc/passwd", false},    {"", "\\x", false},
        {"", "C:x", false},           {"a", "..\\..", false},        {"", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vardex::LinkTargetStaysInside(c.dir, c.target, strlen(c.target)), c.inside)
            << c.dir << " : " << c.target;
}

// The classic host keeps the designed behaviour, bytes included, until it
// opts in: then it writes and reads what the command line does.
TEST(WhoGetsWhat, ClassicHostKeepsDesignedBytesAndTimesUnlessItOptsIn) {
    ASSERT_TRUE(HaveTool("zip"));
    TempDir dir;
    MakeTree(dir / "src");
    ASSERT_EQ(Sh("cd " + Quote(dir / "src") + " && TZ=UTC0 zip -qry " + Quote(dir / "peer.zip") + " top"), 0);
    const ZoneGuard zone(kWest);
    for (const bool modern : {false, true}) {
        SCOPED_TRACE(modern ? "opted in" : "classic");
        const std::string archive = dir / (modern ? "modern.zip" : "classic.zip");
        ResetEngine();
        VxSetModernFormats(modern ? 1 : 0);
        CreateZipFile(EnginePath(archive).c_str());
        SetInputPath(EnginePath(dir / "src/top/").c_str());
        Masks masks({"file.txt", "private"});
        CompressFileMaskListZip(masks.get());
        EXPECT_EQ(GetArchiveStatus(), VX_OK);
        DoneZipFile();
        // The extended timestamp, in both headers, only when opted in.
        const std::string extras = Py(
            "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\nfor i in z.infolist(): print(i.filename, "
            "i.extra.hex())",
            archive);
        EXPECT_EQ(extras, modern ? "file.txt 555405000100105e5f\nprivate/ 5554050001004e7253\n"
                                 : "file.txt \nprivate/ \n");

        const std::string out = dir / (modern ? "out-modern" : "out-classic");
        ResetEngine();
        VxSetModernFormats(modern ? 1 : 0);
        InitZipFile(EnginePath(dir / "peer.zip").c_str());
        SetOutputPath(EnginePath(out + "/").c_str());
        arOptionsOn(arUsePaths);
        Masks all;
        ExtractFileMaskListZip(all.get());
        EXPECT_EQ(GetArchiveStatus(), VX_OK);
        DoneZipFile();
        struct stat st;
        ASSERT_EQ(lstat((out + "/top/to-file").c_str(), &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), modern);
        ASSERT_EQ(stat((out + "/top/file.txt").c_str(), &st), 0);
        // The DOS field holds the UTC wall clock: read as local time four
        // hours west, it is four hours late.
        EXPECT_EQ(st.st_mtime, modern ? 1600000000 : 1600000000 + 4 * 3600);
        ASSERT_EQ(stat((out + "/top/private").c_str(), &st), 0);
        EXPECT_EQ((st.st_mode & 0777) == 0700, modern);
    }
    ResetEngine();
}

}  // namespace
