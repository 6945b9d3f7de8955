// vardex delete: removes the entries that patterns select; an archive left
// without entries is removed with them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "options.h"
#include "patterns.h"
#include "status_text.h"
#include "support.h"
#include "terminal.h"
#include "vardex32.h"
#include "vxarchive.h"

namespace cli {

const char kDeleteHelp[] =
    "usage: vardex delete [OPTIONS] ARCHIVE PATTERN...\n"
    "\n"
    "Deletes the entries of ARCHIVE that the PATTERNs select (as in extract:\n"
    "'*' any run of characters, '/' included, '?' one character, [...] a set).\n"
    "A pattern that selects nothing is an error.  An archive left without\n"
    "entries is removed.\n"
    "\n"
    "  -C, --ignore-case    patterns match regardless of case\n"
    "  -q, --quiet          print nothing but errors\n";

namespace {

bool g_deleteQuiet = false;

int32_t VARDEX_CALL OnDeleted(void*, const char* name, const char*) {
    if (g_deleteQuiet) return 1;
    std::string text = Printable(name[0] == '\\' ? name + 1 : name);
    for (char& c : text)
        if (c == '\\') c = '/';
    printf("  deleting: %s\n", text.c_str());
    return 1;
}

int DeleteUsage(const char* message) { return UsageError("delete", message, kDeleteHelp); }

}  // namespace

// The command line selects the entries and hands the library their indexes:
// exactly the entries the patterns select go, whatever their names hold.
int RunDelete(int argc, char** argv) {
    bool ignoreCase = false;
    const std::vector<OptionDef> defs = {{'C', 'C', "ignore-case", false}, {'q', 'q', "quiet", false}};
    auto handle = [&ignoreCase](int id, const char*) -> std::string {
        if (id == 'C') ignoreCase = true;
        if (id == 'q') g_deleteQuiet = true;
        return {};
    };
    std::vector<std::string> operands;
    if (const int rc = ParseOptions(argc, argv, kDeleteHelp, defs, handle, &operands); rc != 0) return rc;
    if (operands.size() < 2) return DeleteUsage("an archive and at least one PATTERN are needed");
    const std::string archive = ArchiveToRead(operands[0]);
    const std::vector<std::string> patterns(operands.begin() + 1, operands.end());

    uint16_t status = VX_OK;
    int exitStatus = kExitOk;
    {
        OpenedArchive opened;
        if (status = opened.Open(archive); status != VX_OK) return ReportArchiveFailure("delete", archive, status);
        std::vector<EntryInfo> entries;
        if (status = ReadEntries(opened.get(), &entries); status != VX_OK)
            return ReportArchiveFailure("delete", archive, status);
        std::vector<std::string> unmatched;
        const std::vector<size_t> selected = SelectEntries(entries, patterns, ignoreCase, &unmatched);
        for (const std::string& pattern : unmatched)
            fprintf(stderr, "vardex: delete: %s: no entry matches (status %u)\n", Printable(pattern).c_str(),
                    VX_NOTHING_SELECTED);
        if (!unmatched.empty()) exitStatus = kExitNoMatch;
        if (selected.empty()) return exitStatus != 0 ? exitStatus : kExitWarning;

        VxCallbacks callbacks{};
        callbacks.size = sizeof callbacks;
        callbacks.fileName = &OnDeleted;
        VxSetCallbacks(opened.get(), &callbacks);
        const std::vector<uint32_t> indices(selected.begin(), selected.end());
        // A delete has no progress reports to stop at: an interruption before it
        // starts keeps the archive, one while it runs is told by what it left.
        if (Interrupted()) return ReportInterruption("delete", "the archive is as it was");
        status = VxSelectIndices(opened.get(), indices.data(), static_cast<uint32_t>(indices.size()));
        if (status == VX_OK) status = VxDelete(opened.get());
    }
    if (Interrupted())
        return ReportInterruption(
            "delete", status == 0 ? "too late to stop: the entries are deleted" : "the archive is as it was");
    if (status != 0) return ReportStatus("delete", status);
    if (!PathExists(archive) && !g_deleteQuiet) printf("no entries left: %s removed\n", Printable(archive).c_str());
    return exitStatus;
}

}  // namespace cli
