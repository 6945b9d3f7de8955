// WinZip AES, judged by peers: archives 7-Zip and bsdtar encrypt (AE-2 and
// AE-1, 128 to 256-bit keys, stored, deflated and streamed) extract byte for
// byte; archives written here are read back by 7z and bsdtar; a wrong
// password, altered data and damaged AES fields are refused with a status
// and leave nothing behind; a classic host meets method 99 only once it
// opts in.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "vardex32.h"
#include "vardex32x.h"
#include "vxarchive.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Goes unquoted into shell command lines below, so it must stay free of spaces and shell
// metacharacters.
const char* const kPassword = "Aes-Secret7";

// The empty and one-byte files test entries with no or almost no data to encrypt; kFileList must
// name the same files, space-separated, for the peers' command lines.
const std::vector<std::string> kFiles = {"empty.bin", "one.bin", "text.txt", "random.bin", "sub/nested.txt"};
const std::string kFileList = "empty.bin one.bin text.txt random.bin sub/nested.txt";

// Installed as the password callback: it answers every request for another key with 0 and leaves
// the buffer untouched, which is how ExtractAll refuses a second attempt.
int32_t VARDEX_CALL GiveUp(uint32_t, char*, const char*) { return 0; }

// The files in `dir` and below, as relative paths.
std::vector<std::string> FilesIn(const std::string& dir) {
    std::string out;
    // test -d runs first so a missing directory yields no output rather than a listing of the
    // current one; -mindepth 1 drops "." itself, sort makes the order stable, and every name comes
    // out prefixed with "./".
    vxtest::Run("test -d " + vxtest::Quote(dir) + " && cd " + vxtest::Quote(dir) + " && find . -mindepth 1 | sort", &out);
    std::vector<std::string> names;
    // Splits on newlines and skips empty pieces; a last line without a newline is taken up to the
    // end of the output.
    for (size_t start = 0; start < out.size();) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        if (end > start) names.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// Where a field sits in an archive's bytes: every occurrence of `pattern`.
std::vector<size_t> Find(const Bytes& zip, const Bytes& pattern) {
    std::vector<size_t> at;
    // A plain scan at every offset, so overlapping matches are all counted; a pattern longer than
    // the archive finds nothing.
    for (size_t i = 0; i + pattern.size() <= zip.size(); ++i)
        if (memcmp(zip.data() + i, pattern.data(), pattern.size()) == 0) at.push_back(i);
    return at;
}

// The AES extra field's header ID and its 7-byte data size, little-endian as ZIP stores them; an
// encrypted entry shows it once in its local header and once in its central header.
const Bytes kAesTag = {0x01, 0x99, 0x07, 0x00};
// The central directory header signature.
const Bytes kCentralSignature = {0x50, 0x4B, 0x01, 0x02};

class AesPeers : public ::testing::Test {
protected:
    // The source files are made once per suite and shared by every test, which only reads them.
    static void SetUpTestSuite() {
        source_ = new vxtest::TempDir();
        const auto& d = *source_;
        // The subdirectory must exist before the nested file is written into it.
        mkdir((d / "sub").c_str(), 0755);
        vxtest::WriteFile(d / "empty.bin", Bytes{});
        vxtest::WriteFile(d / "one.bin", Bytes{0xA5});
        vxtest::WriteFile(d / "text.txt", vxtest::TextBytes(300000, 2));
        // More than one 64 KiB block of the source, and many counter blocks.
        vxtest::WriteFile(d / "random.bin", vxtest::RandomBytes(150000, 3));
        vxtest::WriteFile(d / "sub/nested.txt", vxtest::TextBytes(5000, 4));
    }
    static void TearDownTestSuite() {
        delete source_;
        source_ = nullptr;
    }
    // Each test leaves the classic exports' engine-wide settings, such as the modern-formats flag,
    // reset for the next.
    void TearDown() override { vxtest::ResetEngine(); }

    static std::string Source(const std::string& name) { return source_->path() + "/" + name; }

    // Runs inside the source directory so the peers store the relative names of kFileList; a
    // failure is reported with its output but does not stop the test.
    static void Shell(const std::string& command) {
        std::string out;
        EXPECT_EQ(vxtest::Run("cd " + vxtest::Quote(source_->path()) + " && " + command, &out), 0)
            << command << "\n"
            << out;
    }

    // A peer's archive of `files`; {Z} in the command stands for its path.
    static void MakeWithPeer(std::string command, const std::string& zip) {
        // The command must contain {Z}, or find yields npos and replace throws; only the first
        // occurrence is replaced.
        command.replace(command.find("{Z}"), 3, vxtest::Quote(zip));
        Shell(command);
    }

    // Extracts (or tests) every entry through the classic exports with the
    // password set and no second chance; the status.
    static uint16_t ExtractAll(const std::string& zip, const std::string& dir, const char* password, bool modern = true,
                               bool test = false) {
        vxtest::ResetEngine();
        // The modern-formats choice is made before the archive is opened, so each call decides
        // afresh whether method 99 is readable.
        VxSetModernFormats(modern ? 1 : 0);
        InitZipFile(vxtest::EnginePath(zip).c_str());
        if (GetArchiveStatus() != 0) return GetArchiveStatus();
        SetOutputPath(vxtest::EnginePath(dir).c_str());
        arOptionsOn(arUsePaths);
        SetCryptKey(password);
        // Installed after the key is set, so a wrong key ends in a status instead of another
        // prompt.
        SetSetCryptKeyProc(0, &GiveUp);
        // The test pass reads and checks entries without the helper looking at its output
        // directory; callers point it at a directory they never inspect.
        if (test)
            VxTestFileMaskListZip(nullptr);
        else
            ExtractFileMaskListZip(nullptr);
        const uint16_t status = GetArchiveStatus();
        DoneZipFile();
        return status;
    }

    // Adds the test files through the classic exports with AES of `encryption`.
    static uint16_t AddAll(const std::string& zip, uint32_t encryption) {
        vxtest::ResetEngine();
        VxSetModernFormats(1);
        CreateZipFile(vxtest::EnginePath(zip).c_str());
        if (GetArchiveStatus() != 0) return GetArchiveStatus();
        SetInputPath(vxtest::EnginePath(source_->path() + "/").c_str());
        arOptionsOn(arUsePaths);
        SetCryptKey(kPassword);
        // EXPECT rather than ASSERT because gtest's fatal assertions only work in functions
        // returning void, and this helper returns a status.
        EXPECT_EQ(VxSetEncryptionMethod(encryption), 0);
        FileMaskList masks;
        InitFileMaskList(&masks);
        // Each file is named singly; with arUsePaths the nested file keeps its sub/ directory in
        // the archive.
        for (const auto& f : kFiles) AppendFileMask(vxtest::EnginePath(f).c_str(), &masks);
        CompressFileMaskListZip(&masks);
        const uint16_t status = GetArchiveStatus();
        DoneFileMaskList(&masks);
        DoneZipFile();
        return status;
    }

    // ASSERT inside the loop returns from this helper at the first missing file, skipping the
    // comparisons after it.
    static void ExpectSameFiles(const std::string& dir) {
        for (const auto& f : kFiles) {
            SCOPED_TRACE(f);
            ASSERT_TRUE(vxtest::FileExists(dir + "/" + f));
            EXPECT_EQ(vxtest::ReadFile(dir + "/" + f), vxtest::ReadFile(Source(f)));
        }
    }

    // Raw pointer owned by the suite hooks: created in SetUpTestSuite and deleted in
    // TearDownTestSuite.
    static vxtest::TempDir* source_;
};

vxtest::TempDir* AesPeers::source_ = nullptr;

TEST_F(AesPeers, ArchivesPeersEncryptExtractByteForByte) {
    const std::string pw = kPassword;
    struct Case {
        const char* tool;
        std::string command;
    };
    // 7z writes AE-2 (no CRC-32); bsdtar AE-1 with data descriptors.
    const std::vector<Case> cases = {
        {"7z", "7z a -tzip -mem=AES128 -p" + pw + " {Z} " + kFileList + " >/dev/null"},
        {"7z", "7z a -tzip -mem=AES192 -p" + pw + " {Z} " + kFileList + " >/dev/null"},
        {"7z", "7z a -tzip -mem=AES256 -p" + pw + " {Z} " + kFileList + " >/dev/null"},
        {"7z", "7z a -tzip -mx0 -mem=AES256 -p" + pw + " {Z} " + kFileList + " >/dev/null"},
        {"bsdtar", "bsdtar --format zip --options zip:encryption=aes128 --passphrase " + pw + " -cf {Z} " + kFileList},
        {"bsdtar", "bsdtar --format zip --options zip:encryption=aes256 --passphrase " + pw + " -cf {Z} " + kFileList},
    };
    // Each case gets its own temporary directory; an ASSERT failure stops the remaining cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_TRUE(vxtest::HaveTool(c.tool)) << c.tool << " is not installed";
        vxtest::TempDir work;
        MakeWithPeer(c.command, work / "peer.zip");
        ASSERT_EQ(ExtractAll(work / "peer.zip", work / "out", kPassword), 0);
        ExpectSameFiles(work / "out");
        // The test pass must agree with the extraction that just succeeded.
        EXPECT_EQ(ExtractAll(work / "peer.zip", work / "unused", kPassword, true, true), 0) << "test pass";
    }
}

TEST_F(AesPeers, ArchivesWrittenHereAreReadBy7zAndBsdtar) {
    ASSERT_TRUE(vxtest::HaveTool("7z") && vxtest::HaveTool("bsdtar"));
    for (const uint32_t encryption : {VX_ENCRYPTION_AES128, VX_ENCRYPTION_AES192, VX_ENCRYPTION_AES256}) {
        SCOPED_TRACE(encryption);
        vxtest::TempDir work;
        const std::string zip = work / "aes.zip";
        ASSERT_EQ(AddAll(zip, encryption), 0);
        std::string listing;
        ASSERT_EQ(vxtest::Run("7z l -slt " + vxtest::Quote(zip), &listing), 0) << listing;
        // Maps the constant to the bit count 7z prints: a value of 3 gives 64 + 192 = 256, so this
        // holds only if the AES constants run 1, 2, 3 for 128, 192 and 256.
        const std::string method = "AES-" + std::to_string(64 + 64 * encryption);
        // The file set must yield at least one deflated and one stored entry, and both must carry
        // the chosen strength.
        EXPECT_NE(listing.find("Method = " + method + " Deflate"), std::string::npos) << listing;
        EXPECT_NE(listing.find("Method = " + method + " Store"), std::string::npos) << listing;

        std::string out;
        EXPECT_EQ(vxtest::Run("cd " + vxtest::Quote(work.path()) + " && 7z x -o7z -p" + kPassword + " aes.zip", &out),
                  0)
            << out;
        ExpectSameFiles(work / "7z");
        // bsdtar extracts into its working directory, which must exist first.
        mkdir((work / "bsdtar").c_str(), 0755);
        EXPECT_EQ(vxtest::Run("cd " + vxtest::Quote(work / "bsdtar") + " && bsdtar --passphrase " + kPassword +
                                  " -xf ../aes.zip",
                              &out),
                  0)
            << out;
        ExpectSameFiles(work / "bsdtar");
        // A wrong password is refused by the peers too.
        EXPECT_NE(vxtest::Run("7z t -pwrong " + vxtest::Quote(zip), &out), 0) << out;
    }
}

TEST_F(AesPeers, HandlesWriteAndReadAes) {
    vxtest::TempDir work;
    const std::string zip = work / "handle.zip";
    VxArchive* a = nullptr;
    ASSERT_EQ(VxCreate(zip.c_str(), &a), VX_OK);
    // A value the handle does not accept is refused without spoiling the handle for the valid
    // settings that follow.
    EXPECT_EQ(VxSetEncryption(a, 9), VxBadArgument);
    ASSERT_EQ(VxSetPassword(a, kPassword), VX_OK);
    ASSERT_EQ(VxSetEncryption(a, VX_ENCRYPTION_AES192), VX_OK);
    ASSERT_EQ(VxSetInputPath(a, source_->path().c_str()), VX_OK);
    const char* paths[] = {"text.txt", "random.bin"};
    // Paths are relative to the input path set just above.
    ASSERT_EQ(VxAddFiles(a, paths, 2), VX_OK);
    ASSERT_EQ(VxClose(a), VX_OK);

    std::string out;
    EXPECT_EQ(vxtest::Run("cd " + vxtest::Quote(work.path()) + " && 7z x -o7z -p" + kPassword + " handle.zip", &out), 0)
        << out;
    EXPECT_EQ(vxtest::ReadFile(work / "7z/random.bin"), vxtest::ReadFile(Source("random.bin")));

    ASSERT_EQ(VxOpen(zip.c_str(), &a), VX_OK);
    ASSERT_EQ(VxSetPassword(a, kPassword), VX_OK);
    // Each entry's expected bytes are looked up by its stored name, so the order in which the
    // entries were added does not matter.
    for (uint32_t i = 0; i < 2; ++i) {
        VxEntryInfo info{};
        info.size = sizeof info;
        ASSERT_EQ(VxGetEntryInfo(a, i, &info), VX_OK);
        // 99 is the method ZIP records for WinZip AES; the real compression method sits inside the
        // AES field.
        EXPECT_EQ(info.method, 99);
        EXPECT_EQ(info.encrypted, 1);
        // The buffer is sized to exactly the uncompressed size that the entry info reports.
        Bytes data(info.uncompressedSize);
        uint64_t written = 0;
        ASSERT_EQ(VxExtractToMemory(a, i, data.data(), data.size(), &written), VX_OK) << info.name;
        EXPECT_EQ(data, vxtest::ReadFile(Source(info.name)));
    }
    VxClose(a);
}

// Handles on several threads decrypt at once: each entry's keys, counter
// and code are its own, whatever the system's cryptography shares.
TEST_F(AesPeers, HandlesOnSeveralThreadsDecryptAtOnce) {
    ASSERT_TRUE(vxtest::HaveTool("7z"));
    vxtest::TempDir work;
    MakeWithPeer("7z a -tzip -mem=AES256 -p" + std::string(kPassword) + " {Z} text.txt random.bin >/dev/null",
                 work / "p.zip");
    const Bytes text = vxtest::ReadFile(Source("text.txt"));
    const Bytes random = vxtest::ReadFile(Source("random.bin"));
    constexpr int kThreads = 4;
    int good[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            VxArchive* a = nullptr;
            // A thread that cannot open leaves its counter at 0, which fails the check below.
            if (VxOpen((work / "p.zip").c_str(), &a) != VX_OK) return;
            VxSetPassword(a, kPassword);
            for (int round = 0; round < 3; ++round)
                for (uint32_t i = 0; i < 2; ++i) {
                    VxEntryInfo info{};
                    info.size = sizeof info;
                    if (VxGetEntryInfo(a, i, &info) != VX_OK) continue;
                    Bytes data(info.uncompressedSize);
                    uint64_t written = 0;
                    // Only extractions that return VX_OK and match the source file named in the
                    // entry count.
                    if (VxExtractToMemory(a, i, data.data(), data.size(), &written) == VX_OK &&
                        data == (std::string(info.name) == "text.txt" ? text : random))
                        ++good[t];
                }
            VxClose(a);
        });
    for (auto& th : threads) th.join();
    // Three rounds of two entries each: 6 successes per thread.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(good[t], 6) << "thread " << t;
}

// A classic host keeps the designed behaviour: method 99 is an unsupported
// entry, and AES cannot be chosen for writing, until it opts in.
TEST_F(AesPeers, ClassicHostMeetsAesOnlyOnceItOptsIn) {
    ASSERT_TRUE(vxtest::HaveTool("7z"));
    vxtest::TempDir work;
    MakeWithPeer("7z a -tzip -mem=AES256 -p" + std::string(kPassword) + " {Z} text.txt >/dev/null", work / "p.zip");
    // With modern formats off, method 99 is refused as unsupported and nothing is created; FilesIn
    // also returns empty when the directory was never made.
    EXPECT_EQ(ExtractAll(work / "p.zip", work / "classic", kPassword, false), VX_UNSUPPORTED_ENTRY);
    EXPECT_TRUE(FilesIn(work / "classic").empty());
    EXPECT_EQ(ExtractAll(work / "p.zip", work / "modern", kPassword, true), VX_OK);
    EXPECT_EQ(vxtest::ReadFile(work / "modern/text.txt"), vxtest::ReadFile(Source("text.txt")));

    vxtest::ResetEngine();
    VxSetModernFormats(0);
    // While modern formats are off, AES is refused as unsupported, an unknown method gets a
    // different status, and ZipCrypto stays available.
    EXPECT_EQ(VxSetEncryptionMethod(VX_ENCRYPTION_AES256), VX_UNSUPPORTED_ENTRY);
    EXPECT_EQ(VxSetEncryptionMethod(7), VX_FILE_ERROR);
    EXPECT_EQ(VxSetEncryptionMethod(VX_ENCRYPTION_ZIPCRYPTO), VX_OK);
    VxSetModernFormats(1);
    EXPECT_EQ(VxSetEncryptionMethod(VX_ENCRYPTION_AES256), VX_OK);
    // Turned off again, the setting is refused rather than replaced by the
    // weaker cipher.
    VxSetModernFormats(0);
    // No reset here, so the AES-256 choice made while modern formats were on is still in force.
    CreateZipFile(vxtest::EnginePath(work / "w.zip").c_str());
    SetInputPath(vxtest::EnginePath(source_->path() + "/").c_str());
    SetCryptKey(kPassword);
    FileMaskList masks;
    InitFileMaskList(&masks);
    AppendFileMask("text.txt", &masks);
    CompressFileMaskListZip(&masks);
    EXPECT_EQ(GetArchiveStatus(), VX_UNSUPPORTED_ENTRY);
    DoneFileMaskList(&masks);
    DoneZipFile();
    // A refused compression leaves no archive behind.
    EXPECT_FALSE(vxtest::FileExists(work / "w.zip"));
}

// A wrong password writes nothing, and what stood under the name stays.
TEST_F(AesPeers, WrongPasswordWritesNothing) {
    ASSERT_TRUE(vxtest::HaveTool("7z"));
    vxtest::TempDir work;
    MakeWithPeer("7z a -tzip -mem=AES128 -p" + std::string(kPassword) + " {Z} text.txt random.bin >/dev/null",
                 work / "p.zip");
    mkdir((work / "out").c_str(), 0755);
    // A file already under an entry's name must survive a failed extraction untouched.
    vxtest::WriteFile(work / "out/random.bin", std::string("kept"));
    EXPECT_EQ(ExtractAll(work / "p.zip", work / "out", "wrong password"), VX_CANNOT_DECRYPT);
    // Exactly the file placed beforehand is present; text.txt was not written either.
    EXPECT_EQ(FilesIn(work / "out"), std::vector<std::string>{"./random.bin"});
    EXPECT_EQ(vxtest::ReadText(work / "out/random.bin"), "kept");
}

// Altered bytes anywhere in the encrypted data or its code fail the
// authentication code: the entry is refused and nothing is written, not even
// where it would replace nothing.  Damaged AES fields are refused by status.
TEST_F(AesPeers, AlteredDataAndDamagedFieldsAreRefused) {
    ASSERT_TRUE(vxtest::HaveTool("7z"));
    vxtest::TempDir work;
    // One stored entry: its data is the encrypted file itself.
    MakeWithPeer("7z a -tzip -mx0 -mem=AES128 -p" + std::string(kPassword) + " {Z} random.bin >/dev/null",
                 work / "stored.zip");
    MakeWithPeer("7z a -tzip -mem=AES256 -p" + std::string(kPassword) + " {Z} text.txt >/dev/null",
                 work / "deflated.zip");
    const Bytes stored = vxtest::ReadFile(work / "stored.zip");
    const Bytes deflated = vxtest::ReadFile(work / "deflated.zip");
    // Two tags (local and central copies) and one central header confirm the archive holds exactly
    // one entry.
    ASSERT_EQ(Find(stored, kAesTag).size(), 2u);
    ASSERT_EQ(Find(stored, kCentralSignature).size(), 1u);
    const size_t central = Find(stored, kCentralSignature)[0];
    // Local header, name, extra block, then AES-128's 8-byte salt and 2-byte verifier.
    const size_t dataStart = 30 + (stored[26] | (stored[27] << 8)) + (stored[28] | (stored[29] << 8)) + 8 + 2;
    // With a single stored entry, its 10-byte authentication code ends right where the central
    // directory begins.
    const size_t codeStart = central - 10;

    using Patch = void (*)(Bytes&, size_t dataStart, size_t codeStart, size_t central);
    struct Case {
        const char* what;
        bool deflatedArchive;
        Patch patch;
        std::vector<uint16_t> statuses;  // any of these
    };
    const std::vector<Case> cases = {
        {"a flipped byte in stored data", false, [](Bytes& z, size_t d, size_t, size_t) { z[d + 70000] ^= 0x01; },
         {VX_CRC_MISMATCH}},
        {"a flipped byte in the authentication code", false, [](Bytes& z, size_t, size_t c, size_t) { z[c + 9] ^= 0x80; },
         {VX_CRC_MISMATCH}},
        {"a flipped byte in deflated data", true, [](Bytes& z, size_t, size_t, size_t) { z[z.size() / 3] ^= 0x10; },
         {VX_CRC_MISMATCH, VX_BAD_DATA}},
        {"a field too short", false,
         [](Bytes& z, size_t, size_t, size_t) {
             // Each of these patches alters both the local and central copies of the field; offset
             // 2 is the low byte of the field's data size, cut here to 5.
             for (size_t at : Find(z, kAesTag)) z[at + 2] = 5;
         },
         {VX_BAD_DATA}},
        {"a field without \"AE\"", false,
         [](Bytes& z, size_t, size_t, size_t) {
             for (size_t at : Find(z, kAesTag)) z[at + 6] = 'X';
         },
         {VX_BAD_DATA}},
        {"no field", false,
         [](Bytes& z, size_t, size_t, size_t) {
             // Changing the header ID hides the AES field while the method stays 99, which is why
             // this case expects unsupported rather than bad data.
             for (size_t at : Find(z, kAesTag)) z[at] = 0x02;
         },
         {VX_UNSUPPORTED_ENTRY}},
        {"a key strength of 4", false,
         [](Bytes& z, size_t, size_t, size_t) {
             for (size_t at : Find(z, kAesTag)) z[at + 8] = 4;
         },
         {VX_UNSUPPORTED_ENTRY}},
        {"vendor version 3", false,
         [](Bytes& z, size_t, size_t, size_t) {
             for (size_t at : Find(z, kAesTag)) z[at + 4] = 3;
         },
         {VX_UNSUPPORTED_ENTRY}},
        {"a real method of 7", false,
         [](Bytes& z, size_t, size_t, size_t) {
             for (size_t at : Find(z, kAesTag)) z[at + 9] = 7;
         },
         {VX_UNSUPPORTED_ENTRY}},
        // Compressed sizes too small for salt, verifier and code: a cut salt.
        {"a size that cuts the salt", false,
         [](Bytes& z, size_t, size_t, size_t c) {
             // Offset 18 of the local header and offset 20 of the central header hold the
             // compressed size, little-endian; both become 5, shorter than even the 8-byte salt.
             z[18] = 5, z[19] = z[20] = z[21] = 0;
             z[c + 20] = 5, z[c + 21] = z[c + 22] = z[c + 23] = 0;
         },
         {VX_BAD_DATA}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vxtest::TempDir run;
        // Each case patches a fresh copy, so no damage carries over to the next case.
        Bytes zip = c.deflatedArchive ? deflated : stored;
        c.patch(zip, dataStart, codeStart, central);
        vxtest::WriteFile(run / "bad.zip", zip);
        const uint16_t status = ExtractAll(run / "bad.zip", run / "out", kPassword);
        EXPECT_TRUE(std::find(c.statuses.begin(), c.statuses.end(), status) != c.statuses.end()) << "status " << status;
        // Nothing may be written, not even a partial file.
        EXPECT_TRUE(FilesIn(run / "out").empty());
        EXPECT_NE(ExtractAll(run / "bad.zip", run / "unused", kPassword, true, true), VX_OK) << "test pass";
    }
}

TEST_F(AesPeers, CommandLineAddsAesThatBsdtarReads) {
    ASSERT_TRUE(vxtest::HaveTool("bsdtar"));
    vxtest::TempDir work;
    vxtest::WriteFile(work / "text.txt", vxtest::TextBytes(20000, 5));
    std::string out, err;
    // A missing password is refused before any archive is written, with a message naming the
    // problem.
    EXPECT_NE(vxtest::Vardex("add --encryption aes256 a.zip text.txt", work, &out, &err), 0);
    EXPECT_NE(err.find("--encryption needs a password"), std::string::npos) << err;
    // An unknown strength is refused.
    EXPECT_NE(vxtest::Vardex("add -P pw --encryption aes512 a.zip text.txt", work, &out, &err), 0);
    ASSERT_EQ(vxtest::Vardex("add -q -P pw --encryption aes256 a.zip text.txt", work, &out, &err), 0) << err;
    mkdir((work / "peer").c_str(), 0755);
    ASSERT_EQ(vxtest::Run("cd " + vxtest::Quote(work / "peer") + " && bsdtar --passphrase pw -xf ../a.zip", &out), 0)
        << out;
    EXPECT_EQ(vxtest::ReadFile(work / "peer/text.txt"), vxtest::ReadFile(work / "text.txt"));
    // The wrong password fails and leaves no extracted file behind.
    EXPECT_NE(vxtest::Vardex("extract -P wrong -d mine a.zip", work, &out, &err), 0);
    EXPECT_FALSE(vxtest::FileExists(work / "mine/text.txt"));
    ASSERT_EQ(vxtest::Vardex("extract -q -P pw -d mine a.zip", work, &out, &err), 0) << err;
    EXPECT_EQ(vxtest::ReadFile(work / "mine/text.txt"), vxtest::ReadFile(work / "text.txt"));
}

// The library-backed methods write through their own sink: their bytes must
// be encrypted and authenticated on the way like Deflate's.
TEST_F(AesPeers, LibraryMethodsUnderAesAreReadBy7z) {
    ASSERT_TRUE(vxtest::HaveTool("7z"));
    vxtest::TempDir work;
    vxtest::WriteFile(work / "text.txt", vxtest::TextBytes(60000, 9));
    std::string out, err;
    for (const char* method : {"bzip2", "lzma", "xz", "zstd"}) {
        SCOPED_TRACE(method);
        const std::string name = std::string(method) + ".zip";
        // A failure is accepted only when the error names the method; any build that accepts the
        // method must produce an archive that 7z verifies and that extracts back byte for byte.
        if (vxtest::Vardex("add -q -P pw --encryption aes192 --method " + std::string(method) + " " + name + " text.txt",
                           work, &out, &err) != 0) {
            // A build without the compression libraries refuses the method by name.
            EXPECT_NE(err.find(method), std::string::npos) << err;
            continue;
        }
        EXPECT_EQ(vxtest::Run("7z t -ppw " + vxtest::Quote(work / name), &out), 0) << out;
        const std::string dir = std::string("out-") + method;
        ASSERT_EQ(vxtest::Vardex("extract -q -P pw -d " + dir + " " + name, work, &out, &err), 0) << err;
        EXPECT_EQ(vxtest::ReadFile(work / (dir + "/text.txt")), vxtest::ReadFile(work / "text.txt"));
    }
}

}  // namespace
