// vardex sfx: builds a self-extracting archive through a handle with no archive of its own.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "options.h"
#include "status_text.h"
#include "support.h"
#include "terminal.h"
#include "vardex32x.h"
#include "vxarchive.h"

namespace cli {

// Builds a self-extracting archive from the command line. Parse fills an SfxOptions from the
// options and operands. RunSfx walks the paths into a file list and checks each path's length. It
// then creates an engine handle with no archive opened on it and sets the level, password, threads
// and callbacks before one VxCreateSfx call. The On* callbacks print each added file and each new
// volume and name unreadable files on stderr, and they answer 0 once Ctrl-C or SIGTERM has been
// caught. The handle's last error is read before closing, so a failed write can name the system's
// cause.
const char kSfxHelp[] =
    "usage: vardex sfx OUTPUT [--volumes 1-4] [--title TEXT] [--level 1-4]\n"
    "                  [--password PW] [--threads N] PATH...\n"
    "\n"
    "Builds the self-extracting archive OUTPUT from the files PATH... (directories\n"
    "are walked): the extractor program from the stub library KORVAL32.KVL\n"
    "(beside the engine library), followed by a ZIP archive of the files.  Run\n"
    "OUTPUT to extract (-d DIR, -l to list, -o to overwrite); any ZIP tool reads\n"
    "it too.  The configuration at the end of the program is sealed with a\n"
    "checksum of the whole file, so a damaged or altered file refuses to run.\n"
    "\n"
    "  --volumes 1-4     split the result into volumes of at most 362,496 /\n"
    "                    730,112 / 1,213,952 / 1,457,664 bytes: OUTPUT, then\n"
    "                    OUTPUT's name with .s01, .s02, ...; running OUTPUT joins\n"
    "                    them again.  The set appears whole or not at all\n"
    "  --title TEXT      the title the self-extractor shows\n"
    "  --level 1-4       compression level: 1 fastest (the default), 4 smallest\n"
    "  --password PW     encrypt the files with the traditional ZIP cipher\n"
    "  --threads N       compress on N threads (1-64; default: one per core)\n";

namespace {

struct SfxOptions {
    std::string output;
    // 0 stands for no --volumes given; the option itself accepts only 1 to 4.
    int volumes = 0;
    std::string title;
    int level = 1;
    uint32_t threads = DefaultThreadCount();
    std::string password;
    std::vector<std::string> paths;
};

int Usage(const std::string& message) { return UsageError("sfx", message, kSfxHelp); }

int Parse(int argc, char** argv, SfxOptions* o) {
    // Ids start at 256, past any single-character option; every option here is long-only and takes
    // a value.
    enum { kVolumes = 256, kTitle, kLevel, kPassword, kThreads };
    const std::vector<OptionDef> defs = {
        {kVolumes, 0, "volumes", true},   {kTitle, 0, "title", true},     {kLevel, 0, "level", true},
        {kPassword, 0, "password", true}, {kThreads, 0, "threads", true},
    };
    auto handle = [o](int id, const char* value) -> std::string {
        switch (id) {
            case kVolumes:
            case kLevel:
                // Only a single digit from 1 to 4 is accepted, so "0", "5" and "10" are all
                // refused; subtracting '0' turns the digit into its value.
                if (strlen(value) != 1 || value[0] < '1' || value[0] > '4')
                    return std::string(id == kVolumes ? "--volumes" : "--level") + " takes 1, 2, 3 or 4";
                (id == kVolumes ? o->volumes : o->level) = value[0] - '0';
                return {};
            case kThreads:
                if (!ParseThreadCount(value, &o->threads)) return "--threads takes a number from 1 to 64";
                return {};
            case kTitle: o->title = value; return {};
            case kPassword:
                // An empty --password is refused; without the option, VxSetPassword gets the empty
                // default.
                if (!*value) return "--password needs a password";
                o->password = value;
                return {};
            default: return "unknown option";
        }
    };
    std::vector<std::string> rest;
    if (const int rc = ParseOptions(argc, argv, kSfxHelp, defs, handle, &rest); rc != 0) return rc;
    // The first operand is OUTPUT and every later one a path to add, so fewer than two is a usage
    // error.
    if (rest.size() < 2) return Usage("an OUTPUT file and at least one PATH are needed");
    o->output = rest[0];
    o->paths.assign(rest.begin() + 1, rest.end());
    return 0;
}

int32_t VARDEX_CALL OnFileName(void*, const char*, const char* to) {
    // Only the second of the two names is shown, with one leading backslash dropped and every
    // backslash turned into '/'. fflush makes each line appear at once even when stdout is a pipe.
    std::string name = Printable(to[0] == '\\' ? to + 1 : to);
    for (char& c : name)
        if (c == '\\') c = '/';
    printf("  adding: %s\n", name.c_str());
    fflush(stdout);
    return 1;
}

// Ctrl-C (or SIGTERM) cancels at the next report: the engine removes what
// it had begun.
int32_t VARDEX_CALL OnProgress(void*, int32_t) { return Interrupted() ? 0 : 1; }

int32_t VARDEX_CALL OnNextVolume(void*, int32_t volume, char* path) {
    // Like OnProgress, an interruption answers 0 instead of announcing the volume.
    if (Interrupted()) return 0;
    std::string name = Printable(path);
    for (char& c : name)
        if (c == '\\') c = '/';
    printf("  volume %d: %s\n", volume, name.c_str());
    fflush(stdout);
    return 1;
}

int32_t VARDEX_CALL OnSkip(void*, const char* path) {
    std::string name = Printable(path);
    for (char& c : name)
        if (c == '\\') c = '/';
    fprintf(stderr, "vardex: sfx: cannot read %s\n", name.c_str());
    return 2;
}

}  // namespace

int RunSfx(int argc, char** argv) {
    SfxOptions o;
    if (const int rc = Parse(argc, argv, &o); rc != 0) return rc;
    std::vector<std::string> files;
    // Any path that CollectFiles cannot walk ends the command with status 1 before a handle
    // exists.
    for (const std::string& p : o.paths)
        if (!CollectFiles(p, &files, "sfx")) return 1;

    // paths holds pointers into files' strings, so files must stay unchanged while paths is in
    // use.
    std::vector<const char*> paths;
    for (const std::string& f : files) {
        // The library takes paths of at most 255 bytes; the self-extractor
        // holds every file or none.
        if (f.size() > 255) {
            fprintf(stderr, "vardex: sfx: %s: a path longer than 255 bytes\n", Printable(f).c_str());
            return kExitArchiveError;
        }
        paths.push_back(f.c_str());
    }

    VxArchive* handle = nullptr;
    if (const uint16_t made = VxNew(&handle); made != VX_OK) return ReportStatus("sfx", made);
    VxSetLevel(handle, o.level);
    VxSetPassword(handle, o.password.c_str());
    VxSetThreads(handle, o.threads);
    VxCallbacks callbacks{};
    callbacks.size = sizeof callbacks;
    callbacks.fileName = &OnFileName;
    callbacks.skipFile = &OnSkip;
    // The same OnProgress goes into both callback structures, so an interruption is seen while
    // compressing and while writing volumes.
    callbacks.progress = &OnProgress;
    VxSetCallbacks(handle, &callbacks);
    VxSfxCallbacks volumes{};
    volumes.size = sizeof volumes;
    volumes.nextVolume = &OnNextVolume;
    volumes.progress = &OnProgress;

    SfxDesc request;
    // Zeroing leaves every field not set here at zero; snprintf cuts a title longer than text1 and
    // always ends it with a NUL.
    memset(&request, 0, sizeof request);
    request.form = 3;
    request.volumeChoice = o.volumes;
    snprintf(request.text1, sizeof request.text1, "%s", o.title.c_str());
    const uint16_t status =
        VxCreateSfx(handle, o.output.c_str(), paths.data(), static_cast<uint32_t>(paths.size()), &request, &volumes);
    // The last error is read before VxClose, since the handle is gone afterwards.
    VxError failure{};
    failure.size = sizeof failure;
    VxGetLastError(handle, &failure);
    VxClose(handle);
    // After an interruption, status 0 means the engine finished before it saw the cancel; any
    // other status is reported as nothing written.
    if (Interrupted())
        return ReportInterruption(
            "sfx", status == 0 ? "too late to stop: the self-extractor is complete" : "nothing was written");
    if (status != 0) {
        // A file that could not be made says why (no inode left, the quota).
        const size_t slash = o.output.find_last_of('/');
        // OUTPUT's directory gives SystemCause its context: "out" gives ".", "/out" gives "/",
        // "a/b/out" gives "a/b".
        const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : o.output.substr(0, slash);
        const int error = failure.systemError;
        // Only a file, create or short-write failure that carries a system error number gets the
        // detailed message; any other failure goes through ReportStatus.
        if (error == 0 || (status != VX_FILE_ERROR && status != VX_CANNOT_CREATE && status != VX_SHORT_WRITE))
            return ReportStatus("sfx", status);
        fprintf(stderr, "vardex: sfx: cannot write %s: %s; %s (status %u); nothing was written\n",
                Printable(o.output).c_str(), SystemCause(error, dir).c_str(), StatusText(status), status);
        // A full disk gets its own exit status; other system errors take the one mapped from the
        // engine's status.
        return IsDiskFull(error) ? kExitDiskFull : ExitFor(status);
    }
    printf("self-extracting archive written: %s\n", Printable(o.output).c_str());
    return 0;
}

}  // namespace cli
