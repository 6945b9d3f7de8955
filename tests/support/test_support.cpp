/*
 * Implements the helpers that the header declares: temporary directories removed with their
 * contents, whole-file reads and writes, shell runs of peer tools and of the built program, and
 * guards that put the environment, time zone or working directory back when they are destroyed.
 * Run is the base that HaveTool, Vardex, AtTerminal and RefusedPassword build on, and each of them
 * assembles its shell command with Quote. The POSIX and Windows branches differ only in how
 * directories, times and the zone are handled. The POSIX guards record whether a variable existed,
 * so their destructors can unset it rather than leave it set to an empty value.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <sys/utime.h>
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>


namespace vxtest {

#ifdef _WIN32
TempDir::TempDir() {
    // A fresh name under the temporary directory, made with _mkdir, which
    // fails when the name is taken.
    char base[MAX_PATH];
    if (!GetTempPathA(sizeof base, base)) throw std::runtime_error("GetTempPathA failed");
    // Seeding from the process id xor the tick count makes it unlikely that parallel test
    // processes try the same names; each collision costs one of the 100 attempts.
    std::mt19937 rng(static_cast<uint32_t>(GetCurrentProcessId() ^ GetTickCount()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = std::string(base) + "vardex-test-" + std::to_string(rng() % 1000000000u);
        // Forward slashes match the "/" that operator/ inserts, so joined paths use one separator.
        for (char& c : candidate)
            if (c == '\\') c = '/';
        if (_mkdir(candidate.c_str()) == 0) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no temporary directory");
}

// On Windows the tree goes through RemoveTree, which first makes read-only items writable.
TempDir::~TempDir() { RemoveTree(path_); }
#else
TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vardex-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    // The chmod comes first so that read-only subdirectories can give up their entries to rm; any
    // failure is ignored, because a destructor has no way to report it.
    std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
    if (system(cmd.c_str()) != 0) {
    }
}

#endif

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives an empty vector rather than an error, since the failed
    // stream yields no characters.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string& path) {
    auto v = ReadFile(path);
    return std::string(v.begin(), v.end());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
    {
        // The inner scope closes the stream, flushing the data, before the time is pinned; a flush
        // after utime would move the modification time to the present again.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    // A pinned time keeps archives made from generated files the same bytes on every day.
#ifdef _WIN32
    struct __utimbuf64 pinned = {kPinnedFileTime, kPinnedFileTime};
    _utime64(path.c_str(), &pinned);
#else
    const struct timespec pinned[2] = {{kPinnedFileTime, 0}, {kPinnedFileTime, 0}};
    utimensat(AT_FDCWD, path.c_str(), pinned, 0);
#endif
}

void WriteFile(const std::string& path, const std::string& data) {
    WriteFile(path, std::vector<uint8_t>(data.begin(), data.end()));
}

void RemoveTree(const std::string& path) {
    std::error_code ignored;
    // Read-only files and directories cannot lose their entries until made
    // writable.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    // Symlinks are skipped so that the permission change does not follow a link to something
    // outside the tree.
    for (const auto& item : std::filesystem::recursive_directory_iterator(path, ignored))
        if (!item.is_symlink(ignored))
            std::filesystem::permissions(item.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
}

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

#ifdef _WIN32
// Windows' _pclose returns the exit code itself, so the POSIX status macros reduce to "exited,
// with this code".
#define popen _popen
#define pclose _pclose
#define WIFEXITED(status) true
#define WEXITSTATUS(status) (status)
#endif

int Run(const std::string& command, std::string* output) {
    // stderr is merged into the captured text unless the command redirects it itself.
    std::string cmd = command + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int status = pclose(p);
    if (output) *output = text;
    // A command ended by a signal gives -1, which no exit status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveTool(const std::string& name) {
#ifdef _WIN32
    // The peers are Unix programs: on Windows their checks are left out.
    std::printf("(peer %s not run on Windows)\n", name.c_str());
    // The early return skips the PATH check, so on Windows a missing peer skips its check instead
    // of failing the test.
    return false;
#endif
    if (Run("command -v " + name + " >/dev/null") == 0) return true;
    ADD_FAILURE() << "peer " << name << " is missing (scripts/deps.sh installs it)";
    return false;
}

std::string Quote(const std::string& text) {
    std::string out = "'";
    // Each single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

int Vardex(const std::string& args, const TempDir& dir, std::string* out, std::string* err) {
    // stderr goes to a file in the directory, overwritten by each call, so stdout alone reaches
    // Run's captured text.
    const std::string errFile = dir / "stderr.txt";
    std::string o;
    const int status = Run("(cd " + Quote(dir.path()) + " && setsid " + Quote(BinaryDir() + "/vardex") + " " + args +
                               " </dev/null 2>" + Quote(errFile) + ")",
                           &o);
    if (out) *out = o;
    if (err) *err = ReadText(errFile);
    return status;
}

std::string Python() { return std::string("'") + VARDEX_PYTHON + "'"; }

int AtTerminal(const std::string& command, const std::vector<std::string>& dialogue, std::string* transcript,
               bool hidden) {
    // timeout bounds a dialogue whose expected text never appears, so a stuck prompt cannot hang
    // the suite.
    std::string line = "timeout 120 " + Python() + " " + Quote(SourceDir() + "/tests/support/pty_run.py") +
                       (hidden ? " --hidden " : " ") + Quote(command);
    for (const std::string& part : dialogue) line += " " + Quote(part);
    return Run(line, transcript);
}

std::string RefusedPassword(const std::string& archive, const std::string& entry) {
    // The header's last byte is checked against the CRC's high byte and, for
    // an entry with a data descriptor, the time's high byte as well (Python
    // checks only the one its writer meant): a password counts as refused
    // when it matches neither.
    std::string picked;
    // The script prints nothing when all 256 candidates pass the check, so the result is then
    // empty; the exit status is not looked at.
    Run(Python() +
            " -c \"import sys, zipfile\n"
            "z = zipfile.ZipFile(sys.argv[1])\n"
            "i = z.getinfo(sys.argv[2])\n"
            "f = open(sys.argv[1], 'rb')\n"
            "f.seek(i.header_offset + 26)\n"
            "n, m = int.from_bytes(f.read(2), 'little'), int.from_bytes(f.read(2), 'little')\n"
            "f.seek(n + m, 1)\n"
            "header = f.read(12)\n"
            "allowed = {i.CRC >> 24, i._raw_time >> 8 if i.flag_bits & 8 else i.CRC >> 24}\n"
            "for k in range(256):\n"
            "    p = 'wrong%d' % k\n"
            "    if zipfile._ZipDecrypter(p.encode())(header)[11] not in allowed:\n"
            "        print(p, end='')\n"
            "        break\n\" " +
            Quote(archive) + " " + Quote(entry),
        &picked);
    return picked;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    // Each draw is cut to its low byte; mt19937 is fully specified, so a seed gives the same bytes
    // on every platform.
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

std::vector<uint8_t> TextBytes(size_t n, uint32_t seed) {
    static const char* words[] = {"archive ", "entry ", "deflate ", "the ", "of ", "window ", "header ",
                                  "central ", "directory\n", "local ", "zip ", "data, ", "and ", "file. "};
    std::mt19937 rng(seed);
    std::vector<uint8_t> v;
    v.reserve(n);
    while (v.size() < n) {
        const char* w = words[rng() % (sizeof words / sizeof *words)];
        // The last word is cut short so the result is exactly n bytes long; n of 0 gives an empty
        // vector.
        for (const char* p = w; *p && v.size() < n; ++p) v.push_back(static_cast<uint8_t>(*p));
    }
    return v;
}

std::string FixturesDir() { return VARDEX_FIXTURES_DIR; }
std::string BinaryDir() { return VARDEX_BINARY_DIR; }
std::string SourceDir() { return VARDEX_SOURCE_DIR; }

#ifdef _WIN32
// The zone of a Windows process is the system's: the variable changes only
// the C runtime's idea of it, which the engine does not use.
ZoneGuard::ZoneGuard(const char* zone) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    _putenv_s("TZ", zone);
    _tzset();
}

ZoneGuard::~ZoneGuard() {
    _putenv_s("TZ", had_ ? old_.c_str() : "");
    _tzset();
}
#else
ZoneGuard::ZoneGuard(const char* zone) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    // tzset makes the C runtime read the new TZ again; without it, cached zone data would stay in
    // use.
    setenv("TZ", zone, 1);
    tzset();
}

ZoneGuard::~ZoneGuard() {
    // When TZ was absent before, it is unset rather than set to an empty value, which some C
    // libraries read as UTC.
    if (had_)
        setenv("TZ", old_.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
#endif

EnvGuard::EnvGuard(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    // A null value means the variable must be absent while the guard lives.
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

EnvGuard::~EnvGuard() {
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

// The old directory is taken in the initializer, before the change; if the change throws, the
// object is never built and its destructor does not run.
WorkingDirGuard::WorkingDirGuard(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
}

WorkingDirGuard::~WorkingDirGuard() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when the old directory has
    // vanished.
    std::filesystem::current_path(old_, ignored);
}

std::string EnginePath(const std::string& native) {
    std::string out = native;
    // The engine takes Windows-style paths, so every separator becomes a backslash.
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

}  // namespace vxtest
