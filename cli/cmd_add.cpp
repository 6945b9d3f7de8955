// vardex add: creates the archive when it does not exist and otherwise updates it.
// The library takes files, not directories, so directories named on the
// command line are walked here and every regular file under them is named.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands.h"
#include "options.h"
#include "patterns.h"
#include "status_text.h"
#include "support.h"
#include "terminal.h"
#include "vardex32x.h"
#include "vxarchive.h"

namespace cli {

const char kAddHelp[] =
    "usage: vardex add [OPTIONS] ARCHIVE [PATH...]\n"
    "\n"
    "Adds the files PATH... to ARCHIVE, which is created when it does not exist\n"
    "(\".zip\" is appended to a name without an extension; \"-\" writes the archive\n"
    "to standard output).  Directories are walked: every file under them is added,\n"
    "and every directory gets an entry of its own (with its mode and time).  Links\n"
    "to files are followed (stored as links with -y); links to directories,\n"
    "dangling links and PATHs that do not exist are named on stderr and left out\n"
    "(the command then exits 1).  Each file is Deflated (or compressed with\n"
    "--method's), or Stored when that does not make it smaller, with its\n"
    "permissions.  An entry of the same name is replaced after asking on the\n"
    "terminal (unless -o, -u or -f; with no terminal it is kept and named).\n"
    "\n"
    "  -u, --update         add new files and files newer than their entries; the\n"
    "                       other entries are copied as they are (without a PATH:\n"
    "                       the files of the archive's entries)\n"
    "  -f, --freshen        replace only entries whose files are newer; add nothing\n"
    "                       new\n"
    "  -m, --move           remove the files added once the archive is complete\n"
    "  -x, --exclude=PAT    leave out files whose path matches PAT (repeat for more)\n"
    "  -i, --include=PAT    take only files whose path matches PAT (repeat for more)\n"
    "  -@, --names-stdin    read the PATHs from standard input, one a line\n"
    "  -z, --comment        read the archive comment from standard input\n"
    "  -0 ... -9            zip's levels: -0 stores only; -1 to -4 are level 1,\n"
    "                       -5 level 2, -6 level 3, -7 to -9 level 4\n"
    "  -l, --level=1-4      compression level: 1 fastest (the default), 4 smallest\n"
    "      --method=NAME    deflate (the default), store, bzip2, lzma, xz or zstd; a\n"
    "                       file the method does not make smaller is stored\n"
    "  -P, --password=PW    encrypt the new entries with the traditional ZIP cipher\n"
    "  -e, --encrypt        the same, asking for the password twice on the terminal\n"
    "      --encryption=E   with -P or -e: zipcrypto (the traditional cipher, the\n"
    "                       default), or aes128, aes192, aes256 for WinZip AES\n"
    "  -j, --junk-paths     store file names only, without their directories\n"
    "      --relative=BASE  store names relative to the directory BASE (PATHs are\n"
    "                       taken inside BASE)\n"
    "  -o, --overwrite      replace entries of the same name without asking\n"
    "  -r, --recurse-paths  accepted for zip's sake: directories are always walked\n"
    "  -y, --symlinks       store symbolic links as links (their targets), as zip -y\n"
    "                       does, instead of the files they lead to\n"
    "      --threads=N      compress on N threads (1-64; default: one per core);\n"
    "                       the archive is the same whatever N\n"
    "  -q, --quiet          print nothing but errors\n"
    "\n"
    "PATs are unzip's patterns ('*' also crosses '/'), matched against the path\n"
    "as walked and the name it is stored under.  Exit status 12: nothing to add,\n"
    "update or freshen; 15: the archive cannot be created or written.\n";

namespace {

enum class Mode { Add, Update, Freshen };

struct AddOptions {
    std::string archive;
    int level = 1;
    bool storeOnly = false;
    uint16_t method = 8;  // deflate
    bool password = false;
    bool askPassword = false;
    std::string passwordText;
    uint32_t encryption = VX_ENCRYPTION_ZIPCRYPTO;
    bool encryptionGiven = false;
    bool junkPaths = false;
    std::string relative;
    bool overwrite = false;
    bool quiet = false;
    Mode mode = Mode::Add;
    bool move = false;
    bool namesFromInput = false;
    bool commentFromInput = false;
    bool symlinks = false;
    std::vector<std::string> includes, excludes;
    uint32_t threads = DefaultThreadCount();
    std::vector<std::string> paths;
};

// State the callbacks share with the command (one command per process).
struct Session {
    bool terminal = false;
    bool overwrite = false;
    bool replaceAll = false;
    bool keepAll = false;
    FILE* report = stdout;  // stderr while the archive itself goes to stdout
    std::string current;    // the entry being written, for the progress line
    int lastPercent = -1;
    bool quiet = false;
    int skipped = 0;
    int kept = 0;                      // entries kept because nobody could be asked
    std::vector<std::string> written;  // source paths of the files added, for --move
};
Session g_session;

int Usage(const std::string& message) { return UsageError("add", message, kAddHelp); }

// The text with '\' (the engine's separator) shown as '/'.
std::string Shown(const char* text) {
    std::string name = Printable(text);
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

bool AskPassword(std::string* password) {
    std::string again;
    if (!AskTerminal("Password: ", true, password) || !AskTerminal("Password again: ", true, &again)) {
        fprintf(stderr, "vardex: add: cannot read the password from the terminal\n");
        return false;
    }
    if (*password != again) {
        fprintf(stderr, "vardex: add: the passwords differ\n");
        return false;
    }
    if (password->empty()) {
        fprintf(stderr, "vardex: add: empty password\n");
        return false;
    }
    return true;
}

int ParseAdd(int argc, char** argv, AddOptions* o) {
    enum { kRelative = 256, kThreads, kEncryption, kMethod };
    std::vector<OptionDef> defs = {
        {'l', 'l', "level", true},          {'P', 'P', "password", true},     {'e', 'e', "encrypt", false},
        {'j', 'j', "junk-paths", false},    {kRelative, 0, "relative", true}, {'o', 'o', "overwrite", false},
        {'q', 'q', "quiet", false},         {kThreads, 0, "threads", true},   {'u', 'u', "update", false},
        {'f', 'f', "freshen", false},       {'m', 'm', "move", false},        {'x', 'x', "exclude", true},
        {'i', 'i', "include", true},        {'@', '@', "names-stdin", false}, {'z', 'z', "comment", false},
        {'r', 'r', "recurse-paths", false}, {'y', 'y', "symlinks", false},    {kMethod, 0, "method", true},
    };
    defs.push_back({kEncryption, 0, "encryption", true});
    for (char digit = '0'; digit <= '9'; ++digit) defs.push_back({digit, digit, nullptr, false});
    std::vector<std::string> operands;
    auto handle = [o](int id, const char* value) -> std::string {
        switch (id) {
            case 'l':
                if (strlen(value) != 1 || value[0] < '1' || value[0] > '4') return "--level takes 1, 2, 3 or 4";
                o->level = value[0] - '0';
                o->storeOnly = false;
                return {};
            case 'P':
                if (!*value) return "--password needs a password";
                if (strlen(value) > 255) return "the password must have at most 255 characters";
                o->password = true;
                o->passwordText = value;
                return {};
            case 'e': o->password = o->askPassword = true; return {};
            case kEncryption: {
                static const struct {
                    const char* name;
                    uint32_t value;
                } kEncryptions[] = {{"zipcrypto", VX_ENCRYPTION_ZIPCRYPTO},
                                    {"aes128", VX_ENCRYPTION_AES128},
                                    {"aes192", VX_ENCRYPTION_AES192},
                                    {"aes256", VX_ENCRYPTION_AES256}};
                for (const auto& e : kEncryptions)
                    if (strcmp(value, e.name) == 0) {
                        o->encryption = e.value;
                        o->encryptionGiven = true;
                        return {};
                    }
                return "--encryption takes zipcrypto, aes128, aes192 or aes256";
            }
            case 'j': o->junkPaths = true; return {};
            case kRelative: o->relative = value; return {};
            case kThreads:
                if (!ParseThreadCount(value, &o->threads)) return "--threads takes a number from 1 to 64";
                return {};
            case 'o': o->overwrite = true; return {};
            case 'q': o->quiet = true; return {};
            case 'u':
            case 'f': {
                const Mode wanted = id == 'u' ? Mode::Update : Mode::Freshen;
                if (o->mode != Mode::Add && o->mode != wanted) return "--update and --freshen exclude each other";
                o->mode = wanted;
                return {};
            }
            case 'm': o->move = true; return {};
            case 'x': o->excludes.emplace_back(value); return {};
            case 'i': o->includes.emplace_back(value); return {};
            case '@': o->namesFromInput = true; return {};
            case 'z': o->commentFromInput = true; return {};
            case 'r': return {};
            case 'y': o->symlinks = true; return {};
            case kMethod: {
                static const struct {
                    const char* name;
                    uint16_t number;
                } kNames[] = {{"deflate", 8}, {"store", 0}, {"bzip2", 12}, {"lzma", 14}, {"xz", 95}, {"zstd", 93}};
                for (const auto& m : kNames) {
                    if (strcmp(value, m.name) == 0) {
                        o->method = m.number;
                        return {};
                    }
                }
                return "--method takes deflate, store, bzip2, lzma, xz or zstd";
            }
            default:
                // zip's scale: 0 stores, then 1-4, 5, 6 and 7-9 onto the four levels.
                o->storeOnly = id == '0';
                o->level = id <= '4' ? 1 : id == '5' ? 2 : id == '6' ? 3 : 4;
                return {};
        }
    };
    if (const int rc = ParseOptions(argc, argv, kAddHelp, defs, handle, &operands); rc != 0) return rc;
    if (o->namesFromInput && o->commentFromInput) return Usage("-@ and -z both read standard input: give one");
    if (o->encryptionGiven && !o->password) return Usage("--encryption needs a password (-P or -e)");
    if (operands.empty()) return Usage("no archive given");
    if (operands.size() < 2 && !o->namesFromInput && o->mode == Mode::Add)
        return Usage("an archive and at least one PATH are needed");
    o->archive = operands[0];
    o->paths.assign(operands.begin() + 1, operands.end());
    return 0;
}

// A PATH as the library is to see it: inside BASE with --relative.
std::string NamedPath(const std::string& path, const std::string& base) {
    if (base.empty()) return path;
    std::string prefix = base;
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    if (prefix != "/") prefix += '/';
    if (path.rfind(prefix, 0) == 0) return path.substr(prefix.size());
    return path;
}

// The name a file given to the library as `named` is stored under: the
// levels of its path without empty, "." and ".." ones (only the last with
// --junk-paths), '/' at the end for a directory.  Used to find a file's
// entry for --update and --freshen and to match patterns.
std::string StoredName(const std::string& named, bool directory, bool junkPaths) {
    std::string name;
    size_t start = 0;
    while (start <= named.size()) {
        size_t end = named.find('/', start);
        if (end == std::string::npos) end = named.size();
        const std::string level = named.substr(start, end - start);
        if (!level.empty() && level != "." && level != "..") {
            if (junkPaths) name.clear();
            if (!name.empty()) name += '/';
            name += level;
        }
        start = end + 1;
    }
    if (directory && !name.empty()) name += '/';
    return name;
}

// The file's time as the archive records it: local time in DOS form, seconds
// halved (the engine writes it so), date above time.
uint32_t DosStamp(time_t when) {
    struct tm local {};
#ifdef _WIN32
    if (const struct tm* t = localtime(&when)) local = *t;  // one thread asks here
#else
    localtime_r(&when, &local);
#endif
    if (local.tm_year < 80) return (0u << 25) | (1u << 21) | (1u << 16);
    const uint32_t date =
        static_cast<uint32_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    const uint32_t time = static_cast<uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    return (date << 16) | time;
}

bool AnyMatches(const std::vector<std::string>& patterns, const std::string& path, const std::string& stored) {
    for (const std::string& p : patterns)
        if (PatternMatches(p, path, false) || PatternMatches(p, stored, false)) return true;
    return false;
}

void ClearProgressLine() {
    if (g_session.terminal) fputs("\r\033[K", stderr);
}

int32_t VARDEX_CALL OnFileName(void*, const char* from, const char* to) {
    g_session.written.push_back(from);
    g_session.current = Shown(to[0] == '\\' ? to + 1 : to);
    g_session.lastPercent = -1;
    if (g_session.quiet) return 1;
    ClearProgressLine();
    fprintf(g_session.report, "  adding: %s\n", g_session.current.c_str());
    fflush(g_session.report);
    return 1;
}

// Drawn again only when the percentage changes.
int32_t VARDEX_CALL OnProgress(void*, int32_t percent) {
    if (Interrupted()) return 0;
    if (!g_session.terminal || g_session.quiet) return 1;
    percent = std::clamp(percent, 0, 100);
    if (percent == g_session.lastPercent) return 1;
    g_session.lastPercent = percent;
    const int width = 30;
    const int filled = percent * width / 100;
    fprintf(stderr, "\r  [%.*s%*s] %3d%% %s\033[K", filled, "##############################", width - filled, "",
            percent, g_session.current.c_str());
    fflush(stderr);
    return 1;
}

int32_t VARDEX_CALL OnSkip(void*, const char* path) {
    ClearProgressLine();
    std::string name = Shown(path);
    struct stat st;
    std::string cause = "cannot be read";
    if (stat(name.c_str(), &st) != 0) {
        cause = strerror(errno);
    } else if (FILE* f = fopen(name.c_str(), "rb"); !f) {
        cause = strerror(errno);
    } else {
        fclose(f);
    }
    fprintf(stderr, "vardex: add: %s: %s, left out\n", name.c_str(), cause.c_str());
    ++g_session.skipped;
    return 1;
}

int32_t VARDEX_CALL OnReplace(void*, VARDEX_FIND_DATA* existing, VARDEX_FIND_DATA*) {
    if (Interrupted()) return 2;
    if (g_session.overwrite || g_session.replaceAll) return 0;
    if (g_session.keepAll) return 1;
    const std::string name = Shown(existing->cFileName);
    ClearProgressLine();
    for (;;) {
        std::string answer;
        if (!AskTerminal("replace " + name + "? [y]es, [n]o, [A]ll, [N]one, [q]uit: ", false, &answer)) {
            if (Interrupted()) return 2;
            // No one to ask: the entry stays as it is, and the command says so.
            fprintf(stderr, "vardex: add: %s kept (no terminal to ask: use --overwrite)\n", name.c_str());
            ++g_session.kept;
            return 1;
        }
        if (answer == "y" || answer == "yes") return 0;
        if (answer == "n" || answer == "no") return 1;
        if (answer == "A") {
            g_session.replaceAll = true;
            return 0;
        }
        if (answer == "N") {
            g_session.keepAll = true;
            return 1;
        }
        if (answer == "q") return 2;
    }
}

// The archive comment from standard input: everything up to its end, or up
// to a line holding only "." when typed at a terminal, as zip takes it.
bool ReadComment(std::string* comment) {
    const bool typed = IsTerminal(STDIN_FILENO);
    if (typed) fputs("Enter the archive comment; end with a line holding only '.':\n", stderr);
    char line[4096];
    while (fgets(line, sizeof line, stdin)) {
        if (typed && (!strcmp(line, ".\n") || !strcmp(line, ".\r\n"))) break;
        *comment += line;
        if (comment->size() > 0xFFFF) {
            fprintf(stderr, "vardex: add: the archive comment is longer than 65,535 bytes\n");
            return false;
        }
    }
    // A comment ends without the last line's newline, as unzip shows it.
    if (!comment->empty() && comment->back() == '\n') comment->pop_back();
    return !Interrupted();
}

// Why the new archive cannot be written next to the old one, as the system
// says it: the directory's permission.
// The system's own code for the failure comes first: a directory out of
// inodes or a quota refuses a new file where the permission allows it.
std::string RewriteCause(const std::string& archive, int systemError) {
    const size_t slash = archive.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : archive.substr(0, slash);
    if (systemError != 0) return SystemCause(systemError, dir);
    if (access(dir.c_str(), W_OK | X_OK) != 0) return dir + ": " + strerror(errno);
    return {};
}

// What a directory walk found, as the library is to see it: the named path
// (relative to BASE), whether it is a directory, and its time.
struct Found {
    std::string real;  // the path as walked
    std::string named;
    std::string stored;
    bool directory = false;
    uint32_t stamp = 0;
    time_t mtime = 0;
    int64_t size = 0;
};

// Removes what was moved into the archive: the files, each only if it is
// still as it was added, then the directories that held them and are left
// empty (deepest first), up to the directories named on the command line.
int RemoveMoved(const AddOptions& o, const std::vector<Found>& found) {
    int exitStatus = kExitOk;
    std::unordered_map<std::string, const Found*> byPath;
    for (const Found& f : found) byPath.emplace(f.real, &f);
    std::vector<std::string> roots;
    for (const std::string& p : o.paths) {
        std::string root = o.relative.empty() ? p : o.relative + "/" + NamedPath(p, o.relative);
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        roots.push_back(root);
    }
    std::set<std::string> directories;
    for (const std::string& source : g_session.written) {
        std::string path = source;
        for (char& c : path)
            if (c == '\\') c = '/';
        const auto at = byPath.find(path);
        struct stat st;
        if (at == byPath.end() || lstat(path.c_str(), &st) != 0) continue;
        const Found& f = *at->second;
        // The levels from the file up to the PATH it was found under.
        for (std::string dir = f.directory ? path : path.substr(0, path.find_last_of('/') + 1); !dir.empty();) {
            while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
            bool inside = false;
            for (const std::string& root : roots) inside = inside || dir == root || dir.rfind(root + "/", 0) == 0;
            if (!inside) break;
            directories.insert(dir);
            const size_t slash = dir.find_last_of('/');
            dir = slash == std::string::npos ? std::string() : dir.substr(0, slash);
        }
        if (f.directory) continue;
        if (st.st_mtime != f.mtime || static_cast<int64_t>(st.st_size) != f.size) {
            fprintf(stderr, "vardex: add: %s changed while it was added; not removed\n", Printable(path).c_str());
            exitStatus = kExitWarning;
            continue;
        }
        if (remove(path.c_str()) != 0) {
            fprintf(stderr, "vardex: add: cannot remove %s: %s\n", Printable(path).c_str(), strerror(errno));
            exitStatus = kExitWarning;
        }
    }
    // Deepest first; only the empty ones go.
    for (auto it = directories.rbegin(); it != directories.rend(); ++it) rmdir(it->c_str());
    return exitStatus;
}

// What a named path is when it is neither a regular file nor a directory
// (followed through links, as the file would be read); null otherwise.
const char* SpecialFileKind(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return nullptr;
    if (S_ISFIFO(st.st_mode)) return "FIFO (named pipe)";
#ifdef S_ISSOCK
    if (S_ISSOCK(st.st_mode)) return "socket";
#endif
    return "special file";
}

}  // namespace

int RunAdd(int argc, char** argv) {
    AddOptions o;
    if (const int rc = ParseAdd(argc, argv, &o); rc != 0) return rc;
    if (o.namesFromInput) {
        char line[4096];
        while (fgets(line, sizeof line, stdin)) {
            std::string name = line;
            while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
            if (!name.empty()) o.paths.push_back(name);
        }
    }
    std::string comment;
    if (o.commentFromInput && !ReadComment(&comment)) return Interrupted() ? InterruptedExitStatus() : kExitUsage;
    if (o.askPassword && o.passwordText.empty() && !AskPassword(&o.passwordText))
        return Interrupted() ? InterruptedExitStatus() : kExitArchiveError;

    // "-", or something that is not a file (/dev/stdout, a pipe), receives
    // the archive once it is complete; it is built in a private directory.
    std::string stream;
    struct stat given;
    if (o.archive == "-") {
        stream = "-";
    } else if (stat(o.archive.c_str(), &given) == 0 && !S_ISDIR(given.st_mode)) {
        // A pipe, or a name under /dev or /proc that leads to a file or a
        // pipe (/dev/stdout, /dev/fd/N), is written to, never given an
        // extension.  A disk, a terminal or any other device is not.
        const bool special = o.archive.rfind("/dev/", 0) == 0 || o.archive.rfind("/proc/", 0) == 0;
        if (S_ISFIFO(given.st_mode) || (special && S_ISREG(given.st_mode)) || o.archive == "/dev/null") {
            stream = o.archive;
        } else if (!S_ISREG(given.st_mode)) {
            fprintf(stderr, "vardex: add: %s is a device or a terminal; not writing an archive onto it\n",
                    Printable(o.archive).c_str());
            return kExitCannotCreate;
        }
    }
    PrivateDirectory scratch;
    std::string archive;
    if (!stream.empty()) {
        if (o.mode != Mode::Add) return Usage("--update and --freshen need an archive file");
        if (o.move) return Usage("--move needs an archive file");
        if (stream == "-" && IsTerminal(STDOUT_FILENO)) {
            fprintf(stderr, "vardex: add: not writing an archive to a terminal\n");
            return kExitUsage;
        }
        if (!scratch.Make("add")) return kExitCannotCreate;
        archive = scratch.path() + "/archive.zip";
        g_session.report = stderr;
    } else {
        archive = ArchiveToWrite(o.archive);
    }

    // --update or --freshen without a PATH: the files of the archive's
    // entries, as zip -u and zip -f take them.
    if (o.paths.empty() && o.mode != Mode::Add && PathExists(archive)) {
        OpenedArchive listed;
        std::vector<EntryInfo> entries;
        if (listed.Open(archive) == VX_OK && ReadEntries(listed.get(), &entries) == VX_OK) {
            for (const EntryInfo& e : entries) {
                const std::string onDisk = o.relative.empty() ? e.name : o.relative + "/" + e.name;
                if (!e.directory && PathExists(onDisk)) o.paths.push_back(onDisk);
            }
        }
    }

    // The files, each with the name it will be stored under.
    std::vector<Found> found;
    int leftOut = 0;
    int ignored = 0;
    for (const std::string& p : o.paths) {
        const std::string inside = o.relative.empty() ? p : o.relative + "/" + NamedPath(p, o.relative);
        // As zip does: a FIFO, device or socket named here is ignored (reading
        // one could block, or never end).
        struct stat st;
        const bool link = o.symlinks && lstat(inside.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        if (const char* kind = link ? nullptr : SpecialFileKind(inside)) {
            fprintf(stderr, "vardex: add: %s: ignoring %s\n", Printable(inside).c_str(), kind);
            ++ignored;
            continue;
        }
        if (!link && stat(inside.c_str(), &st) != 0) {
            fprintf(stderr, "vardex: add: %s: %s, left out\n", Printable(inside).c_str(), strerror(errno));
            ++leftOut;
            continue;
        }
        std::vector<std::string> files;
        std::vector<struct stat> facts;
        const WalkOptions walk{.everyDirectory = true, .links = o.symlinks};
        if (!CollectFiles(inside, &files, "add", &leftOut, &facts, walk)) return kExitArchiveError;
        for (size_t k = 0; k < files.size(); ++k) {
            const std::string& file = files[k];
            st = facts[k];
            Found f;
            f.real = file;
            f.named = NamedPath(file, o.relative);
            f.directory = S_ISDIR(st.st_mode);
            f.stored = StoredName(f.named, f.directory, o.junkPaths);
            // "." or "/" named: the directory itself has no name to store.
            if (f.directory && f.stored.empty()) continue;
            if (!o.includes.empty() && !AnyMatches(o.includes, file, f.stored)) continue;
            if (AnyMatches(o.excludes, file, f.stored)) continue;
            // The library takes paths of at most 255 bytes: a longer one
            // would fail the whole call.
            if (f.named.size() > 255) {
                fprintf(stderr, "vardex: add: %s: a path longer than 255 bytes, left out\n", Printable(file).c_str());
                ++leftOut;
                continue;
            }
            f.stamp = DosStamp(st.st_mtime);
            f.mtime = st.st_mtime;
            f.size = st.st_size;
            found.push_back(f);
        }
    }

    if (found.empty() && ignored > 0 && leftOut == 0) {
        fprintf(stderr, "vardex: add: nothing to do (%s)\n", Printable(o.archive).c_str());
        return kExitNothingToDo;
    }

    const bool existing = PathExists(archive);
    if (!existing && o.mode == Mode::Freshen) {
        // As zip: no archive, nothing to freshen.
        fprintf(stderr, "vardex: add: %s: %s; nothing to freshen\n", Printable(archive).c_str(), strerror(ENOENT));
        return kExitNothingToDo;
    }
    // An archive the user could not write is refused, as zip refuses it:
    // it would otherwise be replaced through the directory's permission.
#ifndef _WIN32
    if (existing && faccessat(AT_FDCWD, archive.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
        fprintf(stderr, "vardex: add: %s: %s\n", Printable(archive).c_str(), strerror(errno));
        return kExitCannotCreate;
    }
#endif
    OpenedArchive handle;
    uint16_t status = existing ? handle.Open(archive) : VX_OK;
    // An archive removed meanwhile (its last entry deleted) is made anew.
    if (!existing || (status != VX_OK && !PathExists(archive))) {
        status = handle.Create(archive);
        if (status != VX_OK) {
            // No handle is left to ask: the system's code is the one the
            // failure saw.
            const int systemError = errno;
            const std::string cause = RewriteCause(archive, systemError);
            fprintf(stderr, "vardex: add: cannot create %s: %s%s%s (status %u)\n", Printable(archive).c_str(),
                    cause.c_str(), cause.empty() ? "" : "; ", StatusText(status), status);
            return IsDiskFull(systemError) ? kExitDiskFull : kExitCannotCreate;
        }
    }
    if (status != VX_OK) return ReportArchiveFailure("add", archive, status);
    VxArchive* const a = handle.get();

    // --update and --freshen name only the files newer than their entries
    // (and, updating, those without one); the engine copies every entry no
    // name selects as it is, without compressing it again.
    if (existing && o.mode != Mode::Add) {
        std::unordered_map<std::string, uint32_t> stamps;
        uint32_t count = 0;
        std::vector<VxEntryInfo> infos;
        status = VxGetEntryCount(a, &count);
        if (status == VX_OK && count > 0) {
            infos.resize(count);
            infos[0].size = sizeof(VxEntryInfo);
            status = VxGetEntryInfos(a, 0, count, infos.data());
        }
        if (status != VX_OK) return ReportArchiveFailure("add", archive, status);
        for (const VxEntryInfo& e : infos)
            stamps[std::string(e.name, e.nameLength)] = (static_cast<uint32_t>(e.dosDate) << 16) | e.dosTime;
        std::vector<Found> newer;
        for (const Found& f : found) {
            const auto entry = stamps.find(f.stored);
            const bool take = entry == stamps.end() ? o.mode == Mode::Update : f.stamp > entry->second;
            if (take) newer.push_back(f);
        }
        found.swap(newer);
        o.overwrite = true;
    }
    // A comment alone changes an archive that exists, and makes none.
    if (found.empty() && (!o.commentFromInput || !existing)) {
        fprintf(stderr, "vardex: add: nothing to do for %s\n", Printable(stream.empty() ? archive : stream).c_str());
        return kExitNothingToDo;
    }

    VxSetLevel(a, o.storeOnly ? 0 : o.level);
    if (VxSetMethod(a, o.method) != VX_OK) {
        fprintf(stderr, "vardex: add: method %u (%s) cannot be written by this build\n", unsigned{o.method},
                VxMethodName(o.method));
        return kExitUnsupported;
    }
    if (o.commentFromInput &&
        (status = VxSetComment(a, comment.data(), static_cast<uint32_t>(comment.size()))) != VX_OK)
        return ReportStatus("add", status);
    if (o.password) VxSetPassword(a, o.passwordText.c_str());
    if (status = VxSetEncryption(a, o.encryption); status != VX_OK) return ReportStatus("add", status);
    VxSetThreads(a, o.threads);
    VxSetSymlinks(a, o.symlinks ? 1 : 0);
    VxSetOptions(a, static_cast<uint16_t>(arDefaultOptions | arUsePaths | (o.junkPaths ? arStripPaths : 0)));
    // Never the working directory in place of a BASE the library cannot take.
    if (VxSetInputPath(a, o.relative.c_str()) != VX_OK) return Usage("--relative takes a path of at most 254 bytes");
    g_session.terminal = IsTerminal(STDERR_FILENO);
    g_session.overwrite = o.overwrite;
    g_session.quiet = o.quiet;
    VxCallbacks callbacks{};
    callbacks.size = sizeof callbacks;
    callbacks.fileName = &OnFileName;
    callbacks.progress = &OnProgress;
    callbacks.skipFile = &OnSkip;
    callbacks.replace = &OnReplace;
    VxSetCallbacks(a, &callbacks);

    std::vector<const char*> paths;
    paths.reserve(found.size());
    for (const Found& f : found) paths.push_back(f.named.c_str());
    status = VxAddFiles(a, paths.data(), static_cast<uint32_t>(paths.size()));
    VxError error{};
    error.size = sizeof error;
    VxGetLastError(a, &error);
    const int systemError = status != VX_OK ? error.systemError : 0;
    ClearProgressLine();
    handle.Close();
    // A signal that came after the new archive took the name (while the
    // directory was flushed) did not stop the change.
    if (Interrupted())
        return ReportInterruption(
            "add", status == 0 ? "too late to stop: the archive holds the change" : "the archive is as it was");
    if (status != 0) {
        // The sources are fine (each unreadable one is left out and named):
        // a file error here is the new archive's.
        if (status == VX_FILE_ERROR || status == VX_CANNOT_CREATE) {
            const std::string cause = RewriteCause(archive, systemError);
            fprintf(stderr, "vardex: add: cannot write %s: %s%s%s (status %u); the archive is as it was\n",
                    Printable(archive).c_str(), cause.c_str(), cause.empty() ? "" : "; ", StatusText(status), status);
            return IsDiskFull(systemError) ? kExitDiskFull : kExitCannotCreate;
        }
        const int exit = ReportStatus("add", status);
        if (status != VX_CANCELLED && existing)
            fprintf(stderr, "vardex: add: %s is as it was\n", Printable(archive).c_str());
        return exit;
    }
    int exitStatus = kExitOk;
    if (!stream.empty()) {
        BinaryStandardStreams();
        bool copied = false;
        if (stream == "-") {
            copied = CopyToStandardOutput("add", archive, stdout);
        } else if (FILE* out = fopen(stream.c_str(), "wb"); out) {
            copied = CopyToStandardOutput("add", archive, out);
            if (fclose(out) != 0) copied = false;
        } else {
            fprintf(stderr, "vardex: add: %s: %s\n", Printable(stream).c_str(), strerror(errno));
        }
        if (!copied) return errno == ENOSPC ? kExitDiskFull : kExitCannotCreate;
    }
    if (g_session.skipped > 0) {
        fprintf(stderr, "vardex: add: %d file%s could not be read\n", g_session.skipped,
                g_session.skipped == 1 ? "" : "s");
        exitStatus = kExitWarning;
    }
    if (leftOut > 0) {
        fprintf(stderr, "vardex: add: %d path%s left out (see above)\n", leftOut, leftOut == 1 ? "" : "s");
        exitStatus = kExitWarning;
    }
    if (g_session.kept > 0) exitStatus = kExitWarning;
    if (o.move) exitStatus = WorseExit(exitStatus, RemoveMoved(o, found));
    return exitStatus;
}

}  // namespace cli
