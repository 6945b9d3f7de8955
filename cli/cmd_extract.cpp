// vardex extract and vardex test.
//
// The command line selects the entries itself (unzip's patterns against each
// entry's whole name) and hands the library their indexes in one pass that
// goes on past an entry that fails, so one damaged entry costs only itself;
// each failure is named as it happens and they are summed up at the end.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "options.h"
#include "patterns.h"
#include "status_text.h"
#include "support.h"
#include "terminal.h"
#include "vardex32.h"
#include "vardex32x.h"
#include "vxarchive.h"

namespace cli {

const char kExtractHelp[] =
    "usage: vardex extract [OPTIONS] ARCHIVE [PATTERN...]\n"
    "\n"
    "Extracts the entries of ARCHIVE that the PATTERNs select (all without one),\n"
    "with their directories, times and permissions; every entry is checked against\n"
    "its CRC-32.  A damaged entry is reported and the others are still extracted.\n"
    "\n"
    "  -d, --dir=DIR          write under DIR (created when missing; default: here)\n"
    "  -j, --junk-paths       drop the stored directories: every file lands in DIR\n"
    "  -P, --password=PW      password for encrypted entries\n"
    "  -o, --overwrite        replace existing files without asking\n"
    "  -n, --skip-existing    keep existing files and pass over their entries\n"
    "  -p, --pipe             the entries' data to standard output, nothing else\n"
    "  -x, --exclude=PAT      leave out the entries PAT selects (repeat for more)\n"
    "  -C, --ignore-case      patterns match regardless of case\n"
    "  -q, --quiet            print nothing but errors\n"
    "      --recover          read a damaged or cut-short archive from its local\n"
    "                         headers: every entry that checks out is extracted,\n"
    "                         every other named\n"
    "      --threads=N        decode on N threads (1-64; default: one per core)\n"
    "\n"
    "ARCHIVE \"-\" reads the archive from standard input; a NAME that does not\n"
    "exist is looked for as NAME.zip and NAME.ZIP.\n"
    "PATTERNs work as unzip's: '*' matches any run of characters, '/' included,\n"
    "'?' one character, [abc] or [a-z] one of a set; quote them from the shell.\n"
    "Without --password, the password of an encrypted entry is asked for on the\n"
    "terminal.  Without --overwrite or --skip-existing each existing file is asked\n"
    "about; with no terminal to ask, it is kept and the command exits 1.\n"
    "With --pipe the entries are decoded straight to standard output in archive\n"
    "order, nothing written to disk; a damaged entry's bytes have gone out by\n"
    "the time its check fails (the failure is named and the exit status says so).\n"
    "Interrupted, the entry being written is removed.  Exit statuses: see\n"
    "vardex --help.\n";

const char kTestHelp[] =
    "usage: vardex test [OPTIONS] ARCHIVE [PATTERN...]\n"
    "\n"
    "Checks the entries of ARCHIVE that the PATTERNs select (all without one):\n"
    "decodes each one, with its password when it is encrypted, and compares the\n"
    "CRC-32, writing nothing.  Names every entry that fails; exits 1 if any did.\n"
    "\n"
    "  -P, --password=PW      password for encrypted entries\n"
    "  -x, --exclude=PAT      leave out the entries PAT selects (repeat for more)\n"
    "  -C, --ignore-case      patterns match regardless of case\n"
    "  -q, --quiet            print nothing but errors and the summary\n"
    "      --recover          read a damaged or cut-short archive from its local\n"
    "                         headers\n"
    "      --threads=N        decode on N threads (1-64; default: one per core)\n"
    "\n"
    "ARCHIVE \"-\" reads the archive from standard input; a NAME that does not\n"
    "exist is looked for as NAME.zip and NAME.ZIP.  Exit statuses: see\n"
    "vardex --help.\n";

namespace {

enum class Existing { Ask, Overwrite, Skip };

struct Options {
    bool testing = false;
    std::string archive, dir, password;
    bool havePassword = false, junkPaths = false, ignoreCase = false, quiet = false, pipe = false, recover = false;
    Existing existing = Existing::Ask;
    std::vector<std::string> patterns, excludes;
    uint32_t threads = DefaultThreadCount();
};

// The command's state, reached from the callbacks.
struct Session {
    Options* options = nullptr;
    const std::vector<EntryInfo>* entries = nullptr;
    std::string current;      // the entry's output path (extract) or name (test)
    std::string pendingLine;  // its line, printed once the entry is really taken
    std::chrono::steady_clock::time_point started;
    int lastPercent = -1;
    bool barShown = false;
    bool stderrIsTerminal = false;
    int kept = 0;  // existing files kept without anyone asked
};
Session g_session;

const char* CommandName() { return g_session.options && g_session.options->testing ? "test" : "extract"; }

void ClearBar() {
    if (!g_session.barShown) return;
    fputs("\r\033[K", stderr);
    g_session.barShown = false;
}

// The lines for stderr while a pass runs, written in batches: a test of
// thousands of failing entries makes no write for each.  They keep their
// order with standard output where both lead to one place (through its
// buffer), and go at once to a terminal, where someone watches.
struct ErrorBatch {
    std::string text;
    bool shared = true;     // stdout and stderr may lead to the same file, pipe or device
    bool same = false;      // they certainly do (the system names both alike)
    bool immediate = true;  // stderr is a terminal
};
ErrorBatch g_errors;

void StartErrorBatch() {
    struct stat out, err;
    g_errors.immediate = IsTerminal(STDERR_FILENO);
    const bool known = fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0;
    g_errors.shared = !known || (out.st_dev == err.st_dev && out.st_ino == err.st_ino);
#ifdef _WIN32
    g_errors.same = false;  // no inode numbers there: alike says nothing
#else
    g_errors.same = known && g_errors.shared;
#endif
}

// Standard output first, then the lines kept: what came first goes first.
void FlushErrors() {
    fflush(stdout);
    if (g_errors.text.empty()) return;
    fwrite(g_errors.text.data(), 1, g_errors.text.size(), stderr);
    fflush(stderr);
    g_errors.text.clear();
}

void ErrorText(std::string_view line) {
    // Where both streams are one file, pipe or device, the line goes into
    // standard output's own buffer: the same bytes in the same order at the
    // same place, and no write of its own.
    if (g_errors.same && !g_errors.immediate && g_errors.text.empty()) {
        fwrite(line.data(), 1, line.size(), stdout);
        return;
    }
    g_errors.text.append(line);
    if (g_errors.immediate || g_errors.text.size() >= 65536) FlushErrors();
}

__attribute__((format(printf, 1, 2))) void ErrorLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char line[512];
    va_list again;
    va_copy(again, args);
    const int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0 && static_cast<size_t>(n) < sizeof line) {
        g_errors.text.append(line, static_cast<size_t>(n));
    } else if (n > 0) {
        // A long name: the line as long as it is.
        const size_t at = g_errors.text.size();
        g_errors.text.resize(at + static_cast<size_t>(n) + 1);
        vsnprintf(g_errors.text.data() + at, static_cast<size_t>(n) + 1, format, again);
        g_errors.text.pop_back();
    }
    va_end(again);
    ErrorText({});
}

void FlushPendingLine() {
    if (g_session.pendingLine.empty()) return;
    ClearBar();
    if (g_errors.shared && !g_errors.text.empty()) FlushErrors();
    fputs(g_session.pendingLine.c_str(), stdout);
    g_session.pendingLine.clear();
}

// The text as shown: '/' for the engine's '\\', control characters as '?'.
void ShowInto(std::string& shown, const char* text) {
    shown.assign(text);
    for (char& c : shown) {
        if (c == '\\') c = '/';
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
}

std::string Shown(const char* text) {
    std::string shown;
    ShowInto(shown, text);
    return shown;
}

int32_t VARDEX_CALL OnFileName(void*, const char* from, const char* to) {
    FlushPendingLine();
    const char* name = from[0] == '\\' ? from + 1 : from;
    const bool testing = g_session.options->testing;
    ShowInto(g_session.current, testing ? name : to);
    g_session.started = std::chrono::steady_clock::now();
    g_session.lastPercent = -1;
    if (!g_session.options->quiet)
        g_session.pendingLine.assign(testing ? "  testing: " : "  ").append(g_session.current).append(1, '\n');
    return 1;
}

// The bar appears once an entry takes longer than a moment, and is drawn
// again only when the percentage changes.
int32_t VARDEX_CALL OnProgress(void*, int32_t percent) {
    if (Interrupted()) return 0;
    FlushPendingLine();
    if (!g_session.stderrIsTerminal || g_session.options->quiet) return 1;
    using namespace std::chrono;
    if (!g_session.barShown && steady_clock::now() - g_session.started < milliseconds(300)) return 1;
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    if (percent == g_session.lastPercent && g_session.barShown) return 1;
    g_session.lastPercent = percent;
    constexpr int kWidth = 30;
    const int filled = percent * kWidth / 100;
    fprintf(stderr, "\r  [%.*s%*s] %3d%%", filled, "##############################", kWidth - filled, "", percent);
    fflush(stderr);
    g_session.barShown = true;
    return 1;
}

int32_t VARDEX_CALL OnPassword(void*, char* password, const char* name) {
    if (Interrupted()) return 0;
    FlushPendingLine();
    ClearBar();
    FlushErrors();
    // A password left in the buffer is one that did not fit.
    const bool retry = password[0] != '\0';
    const std::string shown = Shown(name);
    const std::string prompt = retry ? "Wrong password for " + shown + ". Password: " : "Password for " + shown + ": ";
    std::string answer;
    if (!AskTerminal(prompt, true, &answer) || answer.empty()) return 0;
    if (answer.size() > 255) answer.resize(255);
    memcpy(password, answer.c_str(), answer.size() + 1);
    g_session.started = std::chrono::steady_clock::now();  // the question is not decoding time
    return 1;
}

bool g_replaceAll = false;

int32_t VARDEX_CALL OnReplace(void*, VARDEX_FIND_DATA*, VARDEX_FIND_DATA*) {
    if (Interrupted()) return 2;
    ClearBar();
    switch (g_session.options->existing) {
        case Existing::Overwrite: return 0;
        case Existing::Skip: g_session.pendingLine.clear(); return 1;
        case Existing::Ask: break;
    }
    if (g_replaceAll) return 0;
    FlushErrors();
    for (;;) {
        std::string answer;
        if (!AskTerminal("Replace " + g_session.current + "? [y]es, [n]o, [A]ll, [q]uit: ", false, &answer)) {
            if (Interrupted()) return 2;
            g_session.pendingLine.clear();
            ErrorLine("vardex: %s exists; kept (no terminal to ask: use --overwrite or --skip-existing)\n",
                      g_session.current.c_str());
            ++g_session.kept;
            return 1;
        }
        if (answer == "y" || answer == "Y" || answer == "yes") return 0;
        if (answer == "n" || answer == "N" || answer == "no") {
            g_session.pendingLine.clear();
            return 1;
        }
        if (answer == "A" || answer == "a" || answer == "all") {
            g_replaceAll = true;
            return 0;
        }
        if (answer == "q" || answer == "Q" || answer == "quit") return 2;
    }
}

// Creates DIR and its parents; false with errno set.
bool MakeDirectories(const std::string& dir) {
    std::string path;
    for (size_t i = 0; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            if (!path.empty() && mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return false;
        }
        if (i < dir.size()) path += dir[i];
    }
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

// Why an output file could not be created, as the system says it: the first
// level of its path that exists decides.
std::string CreateCause(const std::string& outputPath) {
    std::string path = outputPath;
    for (;;) {
        const size_t slash = path.find_last_of('/');
        path = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        struct stat st;
        if (stat(path.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return strerror(ENOTDIR);
            if (access(path.c_str(), W_OK | X_OK) != 0) return strerror(errno);
            return {};
        }
        if (errno != ENOENT) return strerror(errno);
        if (path == "." || path == "/") return {};
    }
}

// A link entry's target as stored, read through a handle of its own; empty
// when it cannot be had (or is longer than any system takes).
std::string LinkTargetOf(const std::string& name) {
    std::string target;
    VxArchive* archive = nullptr;
    if (VxOpen(g_session.options->archive.c_str(), &archive) != VX_OK) return target;
    if (g_session.options->havePassword) VxSetPassword(archive, g_session.options->password.c_str());
    uint32_t index = 0;
    char buffer[4096];
    uint64_t written = 0;
    if (VxFindEntry(archive, name.c_str(), &index) == VX_OK &&
        VxExtractToMemory(archive, index, buffer, sizeof buffer, &written) == VX_OK)
        target.assign(buffer, static_cast<size_t>(written));
    VxClose(archive);
    return target;
}

struct Outcome {
    int failed = 0;
    int failedDirectories = 0;  // counted apart: the summary counts files
    int exit = kExitOk;         // the most serious of the failures
    bool cancelled = false;

    void Failed(uint16_t status) {
        ++failed;
        exit = WorseExit(exit, ExitFor(status));
    }
};
Outcome g_outcome;

void ReportEntryFailure(const std::string& name, uint16_t status, int32_t systemError) {
    FlushPendingLine();
    ClearBar();
    if (status == VxLinkRefused) {
        const std::string target = LinkTargetOf(name);
        if (target.empty() || target.find('\0') != std::string::npos)
            ErrorLine("vardex: %s: skipping link %s: its target is no usable path (status %u)\n", CommandName(),
                      Printable(name).c_str(), status);
        else
            ErrorLine("vardex: %s: skipping link %s -> %s: points outside the output directory\n", CommandName(),
                      Printable(name).c_str(), Printable(target).c_str());
        return;
    }
    std::string cause;
    if (status == VX_CANNOT_CREATE_OUTPUT && !g_session.options->testing) {
        // The system's code kept with the failure first (no inode left, the quota).
        const size_t slash = g_session.current.find_last_of('/');
        cause = SystemCause(systemError, slash == std::string::npos ? "." : g_session.current.substr(0, slash));
        if (cause.empty()) cause = CreateCause(g_session.current);
        // A name the file system cannot hold says so itself.
        if (cause.empty() && systemError == ENAMETOOLONG) cause = strerror(systemError);
    }
    // An unsupported entry says which method (or version) it needs.
    const char* words = status == VX_UNSUPPORTED_ENTRY && *VxLastRefusal() ? VxLastRefusal() : VxStatusText(status);
    // Put together by hand: a pass may have thousands of these.
    static std::string line;
    char code[8];
    const auto written = std::to_chars(code, code + sizeof code, unsigned{status});
    line.assign("vardex: ").append(CommandName()).append(": ").append(Printable(name)).append(": ").append(cause);
    if (!cause.empty()) line.append(": ");
    line.append(words).append(" (status ").append(code, written.ptr).append(")\n");
    ErrorText(line);
}

// Each entry's outcome as the pass goes: a failure is named at once, under
// the line of the entry it belongs to.
int32_t VARDEX_CALL OnEntryDone(void*, uint32_t index, uint16_t status, int32_t systemError) {
    FlushPendingLine();
    if (status == VX_OK || status == VX_CANCELLED) return 1;
    const EntryInfo& entry = (*g_session.entries)[index];
    ReportEntryFailure(entry.name, status, systemError);
    g_outcome.Failed(status);
    if (entry.directory) ++g_outcome.failedDirectories;
    return 1;
}

// Standard output for --pipe: a write that fails stops the entry.
struct PipeTarget {
    bool failed = false;
    int error = 0;
};

int32_t VARDEX_CALL WriteToStandardOutput(void* context, const void* data, uint32_t size) {
    auto& target = *static_cast<PipeTarget*>(context);
    if (Interrupted() || fwrite(data, 1, size, stdout) != size) {
        target.failed = true;
        target.error = errno;
        return 0;
    }
    return 1;
}

// --pipe: each entry decoded straight to standard output, in archive order.
void PipeSelected(VxArchive* archive, const std::vector<EntryInfo>& entries, const std::vector<size_t>& selected) {
#ifndef _WIN32
    // A reader that goes away (| head) makes the write fail rather than end
    // the process, so that a private directory is still removed.
    signal(SIGPIPE, SIG_IGN);
#endif
    BinaryStandardStreams();
    PipeTarget target;
    for (size_t i : selected) {
        if (entries[i].directory) continue;
        const uint16_t status = VxExtractToCallback(archive, static_cast<uint32_t>(i), &WriteToStandardOutput, &target);
        if (status == VX_CANCELLED || Interrupted()) {
            g_outcome.cancelled = true;
            return;
        }
        if (!target.failed && fflush(stdout) != 0) {
            target.failed = true;
            target.error = errno;
        }
        if (target.failed) {
            // A reader that stopped reading wanted no more: that is said by the status alone.
            if (target.error != EPIPE)
                fprintf(stderr, "vardex: extract: cannot write the output: %s\n", strerror(target.error));
            g_outcome.Failed(target.error == ENOSPC ? VX_SHORT_WRITE : VX_FILE_ERROR);
            return;
        }
        if (status != VX_OK) {
            VxError error{};
            error.size = sizeof error;
            VxGetLastError(archive, &error);
            ReportEntryFailure(entries[i].name, status, error.systemError);
            g_outcome.Failed(status);
        }
    }
}

int Parse(int argc, char** argv, Options* o) {
    enum { kPaths = 256, kRecover, kThreads };
    const char* help = o->testing ? kTestHelp : kExtractHelp;
    std::vector<OptionDef> defs = {
        {'P', 'P', "password", true}, {'C', 'C', "ignore-case", false}, {'q', 'q', "quiet", false},
        {'x', 'x', "exclude", true},  {kRecover, 0, "recover", false},  {kThreads, 0, "threads", true},
    };
    if (!o->testing) {
        defs.insert(defs.end(), {
                                    {'d', 'd', "dir", true},
                                    {'j', 'j', "junk-paths", false},
                                    {kPaths, 0, "paths", false},
                                    {'o', 'o', "overwrite", false},
                                    {'n', 'n', "skip-existing", false},
                                    {'p', 'p', "pipe", false},
                                });
    }
    auto handle = [o](int id, const char* value) -> std::string {
        switch (id) {
            case 'd': o->dir = value; return {};
            case 'j': o->junkPaths = true; return {};
            case kPaths: o->junkPaths = false; return {};  // keeping paths is the default
            case 'P':
                o->password = value;
                o->havePassword = true;
                if (o->password.empty() || o->password.size() > 255)
                    return "the password must have 1 to 255 characters";
                return {};
            case 'o':
            case 'n': {
                const Existing wanted = id == 'o' ? Existing::Overwrite : Existing::Skip;
                if (o->existing != Existing::Ask && o->existing != wanted)
                    return "--overwrite and --skip-existing exclude each other";
                o->existing = wanted;
                return {};
            }
            case 'p': o->pipe = true; return {};
            case 'x': o->excludes.emplace_back(value); return {};
            case 'C': o->ignoreCase = true; return {};
            case 'q': o->quiet = true; return {};
            case kRecover: o->recover = true; return {};
            case kThreads:
                if (!ParseThreadCount(value, &o->threads)) return "--threads takes a number from 1 to 64";
                return {};
            default: return "unknown option";
        }
    };
    std::vector<std::string> operands;
    if (const int rc = ParseOptions(argc, argv, help, defs, handle, &operands); rc != 0) return rc;
    if (operands.empty()) return UsageError(CommandName(), "no archive given", help);
    if (o->pipe && !o->dir.empty()) return UsageError(CommandName(), "--pipe and --dir exclude each other", help);
    o->archive = operands[0];
    o->patterns.assign(operands.begin() + 1, operands.end());
    return 0;
}

int Run(Options& o) {
    g_session = Session{};
    g_session.options = &o;
    g_session.stderrIsTerminal = IsTerminal(STDERR_FILENO);
    g_outcome = Outcome{};

    // Standard input is kept in a private directory; nothing else is
    // created before the archive opens.
    const std::string shownArchive = o.archive;
    PrivateDirectory scratch;
    if (o.archive == "-") {
        if (!scratch.Make(CommandName())) return kExitArchiveError;
        BinaryStandardStreams();
        o.archive = scratch.path() + "/standard-input.zip";
        if (!SpoolStandardInput(CommandName(), o.archive))
            return Interrupted() ? InterruptedExitStatus() : kExitNotFound;
    } else {
        o.archive = ArchiveToRead(o.archive);
    }
    if (o.pipe) o.quiet = true;
    const std::string shownName = shownArchive == "-" ? "standard input" : std::string();
    OpenedArchive archive;
    if (const uint16_t status = o.recover ? archive.OpenRecovering(o.archive) : archive.Open(o.archive);
        status != VX_OK) {
        const std::string hint = o.recover ? std::string() : OpenFailureHint(o.archive, status);
        return ReportArchiveFailure(CommandName(), o.archive, status, shownName, hint.empty() ? nullptr : hint.c_str());
    }
    std::vector<EntryInfo> entries;
    if (const uint16_t status = ReadEntries(archive.get(), &entries); status != VX_OK)
        return ReportArchiveFailure(CommandName(), o.archive, status, shownName);
    g_session.entries = &entries;
    std::vector<std::string> unmatched;
    std::vector<size_t> selected = SelectEntries(entries, o.patterns, o.ignoreCase, &unmatched);
    for (const std::string& pattern : unmatched)
        fprintf(stderr, "vardex: %s: %s: no entry matches (status %u)\n", CommandName(), Printable(pattern).c_str(),
                VX_NOTHING_SELECTED);
    if (!o.excludes.empty()) selected = ExcludeEntries(entries, selected, o.excludes, o.ignoreCase);

    VxArchive* a = archive.get();
    VxCallbacks callbacks{};
    callbacks.size = sizeof callbacks;
    callbacks.fileName = &OnFileName;
    callbacks.progress = &OnProgress;
    callbacks.password = &OnPassword;
    callbacks.replace = &OnReplace;
    callbacks.entryDone = &OnEntryDone;
    VxSetCallbacks(a, &callbacks);
    VxSetKeepGoing(a, 1);
    VxSetThreads(a, o.threads);
    if (o.havePassword) VxSetPassword(a, o.password.c_str());
    if (o.junkPaths) VxSetOptions(a, arDefaultOptions);

    // The library takes an output directory of at most 255 bytes (entries
    // below it may be as long as the file system allows).
    constexpr size_t kMaxDirectory = 255;
    if (!selected.empty() && !o.testing && !o.pipe && o.dir.size() > kMaxDirectory) {
        fprintf(stderr, "vardex: extract: %s: %s (the output directory's path may have at most 255 bytes)\n",
                Printable(o.dir).c_str(), strerror(ENAMETOOLONG));
        return kExitArchiveError;
    }
    if (!selected.empty() && !o.testing && !o.pipe && !o.dir.empty() && !MakeDirectories(o.dir)) {
        fprintf(stderr, "vardex: extract: cannot create %s: %s\n", Printable(o.dir).c_str(), strerror(errno));
        return errno == ENOSPC ? kExitDiskFull : kExitArchiveError;
    }
    StartErrorBatch();
    if (!selected.empty() && o.pipe) {
        PipeSelected(a, entries, selected);
    } else if (!selected.empty()) {
        std::vector<uint32_t> indices(selected.begin(), selected.end());
        uint16_t status = VxSelectIndices(a, indices.data(), static_cast<uint32_t>(indices.size()));
        if (status == VX_OK) status = o.testing ? VxTest(a) : VxExtractTo(a, o.dir.c_str());
        FlushPendingLine();
        ClearBar();
        FlushErrors();
        if (status == VX_CANCELLED || Interrupted()) {
            g_outcome.cancelled = true;
        } else if (status != VX_OK && g_outcome.failed == 0) {
            // A failure of the pass as a whole, before any entry (the
            // archive's entries overlap, or memory ran out).
            ReportStatus(CommandName(), status);
            g_outcome.Failed(status);
        }
    }
    ClearBar();
    FlushErrors();

    if (g_outcome.cancelled || Interrupted()) {
        if (Interrupted()) {
            fprintf(stderr, "vardex: %s: interrupted; the entry in progress was removed\n", CommandName());
            return InterruptedExitStatus();
        }
        ReportStatus(CommandName(), VX_CANCELLED);
        return kExitWarning;
    }
    size_t files = 0;
    for (size_t i : selected)
        if (!entries[i].directory) ++files;
    // A directory that could not be made counts among the entries that failed.
    files += static_cast<size_t>(g_outcome.failedDirectories);
    if (g_outcome.failed > 0)
        fprintf(stderr, "vardex: %s: %d of %zu entr%s failed\n", CommandName(), g_outcome.failed, files,
                files == 1 ? "y" : "ies");
    if (o.recover)
        fprintf(stderr, "vardex: %s: %zu of %zu entr%s recovered from local headers\n", CommandName(),
                files - static_cast<size_t>(g_outcome.failed), files, files == 1 ? "y" : "ies");
    if (g_session.kept > 0)
        fprintf(stderr, "vardex: extract: %d existing file%s kept without asking\n", g_session.kept,
                g_session.kept == 1 ? "" : "s");
    if (o.testing && g_outcome.failed == 0 && unmatched.empty() && !o.quiet)
        printf("No errors detected in %s (%zu entr%s tested)\n", Printable(shownArchive).c_str(), files,
               files == 1 ? "y" : "ies");
    int exitStatus = g_outcome.exit;
    if (g_session.kept > 0) exitStatus = WorseExit(exitStatus, kExitWarning);
    if (!unmatched.empty()) exitStatus = WorseExit(exitStatus, kExitNoMatch);
    return exitStatus;
}

}  // namespace

int RunExtract(int argc, char** argv) {
    Options o;
    g_session.options = &o;
    if (const int rc = Parse(argc, argv, &o); rc != 0) return rc < 0 ? 0 : rc;
    return Run(o);
}

int RunTest(int argc, char** argv) {
    Options o;
    o.testing = true;
    g_session.options = &o;
    if (const int rc = Parse(argc, argv, &o); rc != 0) return rc < 0 ? 0 : rc;
    return Run(o);
}

}  // namespace cli
