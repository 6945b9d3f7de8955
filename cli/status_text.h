// Words for the engine's status codes, and the exit statuses of the command
// line: unzip's where unzip has one, zip's for what only adding meets.
#pragma once

#include <cstdint>

namespace cli {

constexpr int kExitOk = 0;
constexpr int kExitWarning = 1;        // something left out, kept or skipped; the rest done
constexpr int kExitArchiveError = 2;   // a damaged archive or entry, a file that cannot be read or written
constexpr int kExitNotFound = 9;       // the archive is missing, unreadable or not a ZIP archive
constexpr int kExitUsage = 10;         // the command line is wrong
constexpr int kExitNoMatch = 11;       // a pattern selects no entry
constexpr int kExitNothingToDo = 12;   // add: no file to add, update or freshen
constexpr int kExitCannotCreate = 15;  // add: the archive cannot be created or written where it goes
constexpr int kExitDiskFull = 50;      // the disk (or the quota) is full
constexpr int kExitUnsupported = 81;   // an entry needs a method or version this program lacks
constexpr int kExitBadPassword = 82;   // no password or a wrong one for an encrypted entry

// The table for --help and the manual, one line each.
extern const char kExitTable[];

// The exit status for an operation that ended with the engine status.
int ExitFor(uint16_t status);
// The more serious of two exit statuses.
int WorseExit(int a, int b);

// The meaning of a status code ("unknown status" for a code not in the table).
const char* StatusText(uint16_t status);

// Prints "vardex: CONTEXT: MEANING (status CODE)" on stderr; returns ExitFor(status).
int ReportStatus(const char* context, uint16_t status);

// Prints "vardex: CONTEXT: interrupted; STATE" on stderr, STATE saying what
// is on disk now; returns the interrupted exit status (130 or 143).
int ReportInterruption(const char* context, const char* state);

}  // namespace cli
