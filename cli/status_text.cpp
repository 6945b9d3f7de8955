/*
 * Turns the engine's status codes into the command line's exit statuses and reports failures on
 * stderr. ExitFor maps one status, and any status it does not list becomes kExitArchiveError.
 * WorseExit folds two exit statuses into one by a severity ranking that differs from their numeric
 * order, so a command meeting several problems can keep the most serious. ReportStatus and
 * ReportInterruption print one "vardex: CONTEXT: ..." line and return the exit status to use.
 */
#include "status_text.h"

#include <cstdio>

#include "terminal.h"
#include "vardex32.h"
#include "vardex32x.h"

namespace cli {

const char kExitTable[] =
    "Exit status:\n"
    "    0  success\n"
    "    1  warning: a file left out or kept, the rest done\n"
    "    2  a damaged archive or entry, or a file that cannot be read or written\n"
    "    9  the archive is missing, unreadable or not a ZIP archive\n"
    "   10  usage error\n"
    "   11  a pattern selects no entry\n"
    "   12  add: nothing to add, update or freshen\n"
    "   15  add: the archive cannot be created or written\n"
    "   50  the disk is full\n"
    "   81  an entry uses a method or version this program does not know\n"
    "   82  no password or a wrong one\n"
    "  130  interrupted (SIGINT; 143 for SIGTERM)\n";

int ExitFor(uint16_t status) {
    switch (status) {
        case VX_OK: return kExitOk;
        // A cancelled operation counts as a warning, not a failure: the work done before it
        // stands.
        case VX_CANCELLED: return kExitWarning;
        case VxLinkRefused: return kExitWarning;  // the link left out, the rest done
        case VxLinksNotMade: return kExitWarning;
        case VX_NOT_AN_ARCHIVE: return kExitNotFound;
        case VX_NOTHING_SELECTED: return kExitNoMatch;
        case VX_SHORT_WRITE: return kExitDiskFull;
        case VX_UNSUPPORTED_ENTRY: return kExitUnsupported;
        case VX_CANNOT_DECRYPT: return kExitBadPassword;
        default: return kExitArchiveError;
    }
}

namespace {

// Severity ranks, not the codes themselves: 11 ranks below 2 although it is larger. Any exit not
// listed, such as kExitUsage or an interrupted status, ranks highest at 7.
int Rank(int exit) {
    switch (exit) {
        case kExitOk: return 0;
        case kExitWarning: return 1;
        case kExitNoMatch:
        case kExitNothingToDo: return 2;
        case kExitArchiveError: return 3;
        case kExitUnsupported:
        case kExitBadPassword: return 4;
        case kExitNotFound:
        case kExitCannotCreate: return 5;
        case kExitDiskFull: return 6;
        default: return 7;
    }
}

}  // namespace

// Ties keep a: WorseExit(kExitNoMatch, kExitNothingToDo) returns 11, as both rank 2.
int WorseExit(int a, int b) { return Rank(b) > Rank(a) ? b : a; }

const char* StatusText(uint16_t status) { return VxStatusText(status); }

int ReportStatus(const char* context, uint16_t status) {
    // The numeric status follows the words so that codes with the same text can still be told
    // apart.
    fprintf(stderr, "vardex: %s: %s (status %u)\n", context, StatusText(status), status);
    return ExitFor(status);
}

int ReportInterruption(const char* context, const char* state) {
    fprintf(stderr, "vardex: %s: interrupted; %s\n", context, state);
    return InterruptedExitStatus();
}

}  // namespace cli
