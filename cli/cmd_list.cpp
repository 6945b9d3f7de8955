// vardex list ARCHIVE [PATTERN...]

#include <cinttypes>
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

// Lists the entries of a ZIP archive in one of three layouts, choosing entries by shell-style
// patterns. RunList turns the options into a Format and a recover flag, then hands the first
// operand and the patterns to ListArchive. ListArchive opens the archive through an OpenedArchive
// and copies every entry's VxEntryInfo into a vector. It then picks the entries to show and
// reports unmatched patterns and damaged entries on stderr. Last it prints the rows with
// PrintEntry or PrintVerbose, a totals line and the archive comment, while the exit status keeps
// the worst problem seen.
const char kListHelp[] =
    "usage: vardex list [-C] [-v | -1] ARCHIVE [PATTERN...]\n"
    "\n"
    "Lists the entries of ARCHIVE, one line each: uncompressed size, compressed\n"
    "size, method (by its name: Stored, Deflated, Deflate64, bzip2, LZMA, XZ,\n"
    "Zstandard, Imploded...; a number the format does not name as it is), date\n"
    "and time, CRC-32 and name.  A '*' after the CRC-32 marks an encrypted\n"
    "entry.  A totals line and the archive comment follow.\n"
    "\n"
    "  -v, --verbose        zipinfo's columns: mode, version made by (system and\n"
    "                       version), method, sizes, ratio, date and time, CRC-32\n"
    "                       and name\n"
    "  -1, --names-only     the names alone, one a line, nothing else\n"
    "  -C, --ignore-case    patterns match regardless of case\n"
    "      --recover        read a damaged or cut-short archive from its local\n"
    "                       headers; entries whose data is lost are named on stderr\n"
    "\n"
    "ARCHIVE \"-\" reads the archive from standard input; a NAME that does not\n"
    "exist is looked for as NAME.zip and NAME.ZIP.  PATTERNs select entries as\n"
    "unzip's do: '*' matches any run of characters, '/' included, '?' one\n"
    "character, [abc] or [a-z] one of a set; case counts unless -C.  Without a\n"
    "PATTERN every entry is listed; a PATTERN that selects nothing exits 11.\n";

namespace {

enum class Format { Table, Verbose, Names };

// VxMethodName gives null for a method it has no name for, and the number is then shown in
// decimal, so an unnamed method 99 prints as "99".
std::string MethodName(uint16_t method) {
    const char* name = VxMethodName(method);
    return name ? name : std::to_string(method);
}

void PrintEntry(const VxEntryInfo& e) {
    // The DOS date packs the year since 1980 in bits 9-15, the month in bits 5-8 and the day in
    // bits 0-4; nothing checks the ranges, so a zero field prints as 00.
    const unsigned year = 1980 + (e.dosDate >> 9), month = (e.dosDate >> 5) & 15, day = e.dosDate & 31;
    // The DOS time keeps seconds halved in its low five bits, so a stored 29 prints as 58; hours
    // come from bits 11-15 and minutes from bits 5-10.
    const unsigned hour = e.dosTime >> 11, minute = (e.dosTime >> 5) & 63, second = (e.dosTime & 31) * 2;
    // Bit 0 of the general purpose flags marks an encrypted entry; it prints as '*' right after
    // the CRC, or as a space, so the name column stays aligned either way.
    printf("%10" PRIu64 "  %10" PRIu64 "  %-9s  %04u-%02u-%02u %02u:%02u:%02u  %08" PRIx32 "%c  %s\n",
           e.uncompressedSize, e.compressedSize, MethodName(e.method).c_str(), year, month, day, hour, minute, second,
           e.crc32, (e.flags & 1) ? '*' : ' ', Printable(e.name).c_str());
}

// The entry's mode as ls shows it: the Unix mode of an entry made on Unix,
// else what the DOS attributes say.
std::string ModeText(const VxEntryInfo& e) {
    // The high byte of version made by names the system that wrote the entry; for Unix (3) the
    // st_mode sits in the high 16 bits of the external attributes.
    const unsigned system = e.versionMadeBy >> 8;
    const bool directory = e.isDirectory != 0;
    const uint32_t unixMode = e.externalAttributes >> 16;
    // A Unix entry whose mode is zero falls through to the DOS attributes below.
    if (system == 3 && unixMode != 0) {
        std::string text = (unixMode & 0170000) == 0040000 ? "d" : (unixMode & 0170000) == 0120000 ? "l" : "-";
        const char* letters = "rwxrwxrwx";
        // Bits 8 down to 0 map onto "rwxrwxrwx" left to right, so mode 0100644 gives "-rw-r--r--".
        for (int bit = 8; bit >= 0; --bit) text += (unixMode >> bit) & 1 ? letters[8 - bit] : '-';
        return text;
    }
    // DOS bit 0x01 is read-only and 0x10 is directory; read-only clears every 'w' and a directory
    // gets every 'x', so a read-only file shows "-r--r--r--".
    const bool readOnly = e.externalAttributes & 1;
    return std::string(directory || (e.externalAttributes & 0x10) ? "d" : "-") + "r" + (readOnly ? "-" : "w") +
           (directory ? "x" : "-") + "r" + (readOnly ? "-" : "w") + (directory ? "x" : "-") + "r" +
           (readOnly ? "-" : "w") + (directory ? "x" : "-");
}

const char* SystemName(unsigned system) {
    switch (system) {
        case 0: return "fat";
        case 3: return "unx";
        case 7: return "mac";
        case 10: return "ntf";
        case 11: return "ntf";
        case 19: return "osx";
        default: return "???";
    }
}

void PrintVerbose(const VxEntryInfo& e) {
    const unsigned year = 1980 + (e.dosDate >> 9), month = (e.dosDate >> 5) & 15, day = e.dosDate & 31;
    const unsigned hour = e.dosTime >> 11, minute = (e.dosTime >> 5) & 63, second = (e.dosTime & 31) * 2;
    // The low byte of version made by is the ZIP version times ten, shown as major.minor, so 63
    // prints as "6.3".
    const unsigned made = e.versionMadeBy & 0xFF;
    // The ratio is the share saved. An empty entry shows 0.0% rather than dividing by zero, and
    // data that grew shows negative: 120 compressed bytes of 100 give -20.0%.
    const double ratio =
        e.uncompressedSize == 0
            ? 0.0
            : 100.0 * (1.0 - static_cast<double>(e.compressedSize) / static_cast<double>(e.uncompressedSize));
    printf("%s  %s %u.%u  %-9s %10" PRIu64 " %10" PRIu64 " %5.1f%%  %04u-%02u-%02u %02u:%02u:%02u  %08" PRIx32
           "%c  %s\n",
           ModeText(e).c_str(), SystemName(e.versionMadeBy >> 8), made / 10, made % 10, MethodName(e.method).c_str(),
           e.uncompressedSize, e.compressedSize, ratio, year, month, day, hour, minute, second, e.crc32,
           (e.flags & 1) ? '*' : ' ', Printable(e.name).c_str());
}

}  // namespace

int ListArchive(const std::string& given, const std::vector<std::string>& patterns, bool ignoreCase, int format,
                bool recover) {
    PrivateDirectory scratch;
    std::string archive = ArchiveToRead(given);
    // "-" replaces whatever ArchiveToRead found: standard input is switched to binary and copied
    // whole into the private directory, and that copy is what gets opened.
    if (given == "-") {
        BinaryStandardStreams();
        if (!scratch.Make("list")) return kExitArchiveError;
        archive = scratch.path() + "/standard-input.zip";
        // A failed copy exits with the interruption status when Ctrl-C caused it, else with
        // kExitNotFound.
        if (!SpoolStandardInput("list", archive)) return Interrupted() ? InterruptedExitStatus() : kExitNotFound;
    }
    const std::string shownName = given == "-" ? "standard input" : std::string();
    OpenedArchive opened;
    if (const uint16_t status = recover ? opened.OpenRecovering(archive) : opened.Open(archive); status != VX_OK) {
        // Only a normal open asks for a hint, so a recovering open is reported without one; an
        // empty hint is passed on as null.
        const std::string hint = recover ? std::string() : OpenFailureHint(archive, status);
        return ReportArchiveFailure("list", archive, status, shownName, hint.empty() ? nullptr : hint.c_str());
    }
    uint32_t count = 0;
    std::vector<VxEntryInfo> entries;
    uint16_t status = VxGetEntryCount(opened.get(), &count);
    for (uint32_t i = 0; i < count && status == VX_OK; ++i) {
        VxEntryInfo e{};
        e.size = sizeof e;
        status = VxGetEntryInfo(opened.get(), i, &e);
        entries.push_back(e);
    }
    // A failure on the count or on any entry ends the command before anything is printed, so one
    // unreadable entry fails the whole listing.
    if (status != VX_OK) return ReportArchiveFailure("list", archive, status, shownName);

    int exitStatus = 0;
    // shown points into entries, which does not change after this, so the pointers stay valid.
    std::vector<const VxEntryInfo*> shown;
    std::vector<bool> used(patterns.size(), false);
    for (const VxEntryInfo& e : entries) {
        const std::string_view name(e.name, e.nameLength);
        bool take = patterns.empty();
        // Every pattern is tried against every entry with no early stop, so each pattern that
        // matches anything gets marked used. An entry that several patterns match is still shown
        // once, in archive order.
        for (size_t k = 0; k < patterns.size(); ++k)
            if (PatternMatches(patterns[k], name, ignoreCase)) take = used[k] = true;
        if (take) shown.push_back(&e);
    }
    // A pattern that selected nothing is reported and sets kExitNoMatch (11 by the help), but the
    // entries that other patterns chose are still listed.
    for (size_t k = 0; k < patterns.size(); ++k) {
        if (used[k]) continue;
        fprintf(stderr, "vardex: list: %s: %s (status %u)\n", Printable(patterns[k]).c_str(),
                VxStatusText(VX_NOTHING_SELECTED), VX_NOTHING_SELECTED);
        exitStatus = kExitNoMatch;
    }
    // What recovery found but cannot read is named, and the exit says so.
    for (const VxEntryInfo* e : shown) {
        uint16_t damage = VX_OK;
        // Only shown entries are checked, and a failing damage query is ignored; WorseExit decides
        // which of the statuses seen so far is kept.
        if (VxGetEntryDamage(opened.get(), e->index, &damage) == VX_OK && damage != VX_OK) {
            fprintf(stderr, "vardex: list: %s: %s (status %u)\n", Printable(e->name).c_str(), VxStatusText(damage),
                    damage);
            exitStatus = WorseExit(exitStatus, ExitFor(damage));
        }
    }
    // The int follows the enum's order: 0 Table, 1 Verbose, 2 Names.
    const Format how = static_cast<Format>(format);
    if (how == Format::Names) {
        // Names alone get no header, totals or comment, but the stderr reports above and the exit
        // status still apply.
        for (const VxEntryInfo* e : shown) printf("%s\n", Printable(e->name).c_str());
        return exitStatus;
    }
    if (how == Format::Verbose) {
        printf("%-10s  %-7s  %-9s %10s %10s %6s  %-10s %-8s  %-9s  %s\n", "Mode", "Made by", "Method", "Length", "Size",
               "Ratio", "Date", "Time", "CRC-32", "Name");
    } else {
        // Columns as PrintEntry writes them; the name starts at column 67.
        printf("%10s  %10s  %-9s  %-10s %-8s  %-9s  %s\n", "Length", "Size", "Method", "Date", "Time", "CRC-32",
               "Name");
        printf("%10s  %10s  %-9s  %-10s %-8s  %-9s  %s\n", "----------", "----------", "---------", "----------",
               "--------", "---------", "----");
    }
    uint64_t length = 0, size = 0;
    for (const VxEntryInfo* e : shown) {
        if (how == Format::Verbose)
            PrintVerbose(*e);
        else
            PrintEntry(*e);
        length += e->uncompressedSize;
        size += e->compressedSize;
    }
    const size_t n = shown.size();
    if (how == Format::Verbose) {
        const double ratio =
            length == 0 ? 0.0 : 100.0 * (1.0 - static_cast<double>(size) / static_cast<double>(length));
        printf("%zu %s, %" PRIu64 " bytes, %" PRIu64 " compressed, %.1f%%\n", n, n == 1 ? "entry" : "entries", length,
               size, ratio);
    } else {
        // The 41 blanks span the method, date, time and CRC columns (9+2+10+1+8+2+9), so the
        // totals fall under Length and Size and the entry count under Name.
        printf("%10s  %10s  %41s  %s\n", "----------", "----------", "", "----");
        printf("%10" PRIu64 "  %10" PRIu64 "  %41s  %zu %s\n", length, size, "", n, n == 1 ? "entry" : "entries");
    }
    const char* comment = nullptr;
    uint32_t commentLength = 0;
    // The comment is printed only when the engine returns it without error and it is not empty.
    if (VxGetArchiveComment(opened.get(), &comment, &commentLength) == VX_OK && commentLength > 0)
        printf("\nArchive comment:\n%s\n", Printable(std::string_view(comment, commentLength), true).c_str());
    return exitStatus;
}

int RunList(int argc, char** argv) {
    bool ignoreCase = false;
    Format format = Format::Table;
    const std::vector<OptionDef> defs = {
        {'C', 'C', "ignore-case", false},
        {'v', 'v', "verbose", false},
        {'1', '1', "names-only", false},
        {256, 0, "recover", false},
    };
    bool recover = false;
    // Each option sets the format, so the later of -v and -1 wins: "-v -1" lists names alone. Id
    // 256 is --recover, which has no short letter.
    auto handle = [&](int id, const char*) -> std::string {
        if (id == 256) recover = true;
        if (id == 'C') ignoreCase = true;
        if (id == 'v') format = Format::Verbose;
        if (id == '1') format = Format::Names;
        return {};
    };
    std::vector<std::string> operands;
    if (const int rc = ParseOptions(argc, argv, kListHelp, defs, handle, &operands); rc != 0) return rc;
    if (operands.empty()) return UsageError("list", "no archive given", kListHelp);
    return ListArchive(operands[0], std::vector<std::string>(operands.begin() + 1, operands.end()), ignoreCase,
                       static_cast<int>(format), recover);
}

}  // namespace cli
