/*
 * Parses a command's arguments against a table of OptionDefs, handing each recognised option and
 * its value to a caller-supplied handler and collecting every other argument as an operand.
 * ParseOptions walks argv once from index 1. It matches long options by name and short ones letter
 * by letter within a group. Every failure (an unknown option, a missing or unwanted value, or an
 * error the handler returns) goes through UsageError, which prints the message and help and yields
 * kUsageExit. The handler runs in argument order, so later options can see what earlier ones set.
 */
#include "options.h"

#include <cstdio>
#include <cstring>

namespace cli {

// The message comes first, then a blank line and the help exactly as given, with no newline added
// after it.
int UsageError(const char* command, const std::string& message, const char* help) {
    fprintf(stderr, "vardex: %s: %s\n\n%s", command, message.c_str(), help);
    return kUsageExit;
}

int ParseOptions(int argc, char** argv, const char* help, const std::vector<OptionDef>& defs,
                 const OptionHandler& handle, std::vector<std::string>* operands) {
    // argv[0] names the command in every usage message this call prints.
    const char* command = argv[0];
    auto fail = [&](const std::string& message) { return UsageError(command, message, help); };
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // A lone "-" and every argument after "--" are operands; options and operands may be
        // interleaved.
        if (optionsEnd || arg[0] != '-' || arg[1] == '\0') {
            operands->emplace_back(arg);
            continue;
        }
        if (!strcmp(arg, "--")) {
            optionsEnd = true;
            continue;
        }
        if (arg[1] == '-') {
            const char* name = arg + 2;
            const char* equals = strchr(name, '=');
            // The key stops at the first '=', so "--dir=a=b" gives key "dir" and value "a=b".
            const std::string key = equals ? std::string(name, equals) : std::string(name);
            const OptionDef* def = nullptr;
            // The loop does not stop at a match, so when two defs share a long name the later one
            // is used.
            for (const OptionDef& s : defs)
                if (s.longName && key == s.longName) def = &s;
            if (!def) return fail("unknown option --" + key);
            const char* value = nullptr;
            if (def->takesValue) {
                if (equals)
                    value = equals + 1;
                else if (i + 1 < argc)
                    value = argv[++i];
                else
                    return fail("--" + key + " needs a value");
            } else if (equals) {
                return fail("--" + key + " takes no value");
            }
            if (std::string error = handle(def->id, value); !error.empty()) return fail(error);
            continue;
        }
        // A group of short options; one that takes a value ends the group,
        // its value being the rest of the argument or the next one.
        for (const char* p = arg + 1; *p; ++p) {
            const OptionDef* def = nullptr;
            for (const OptionDef& s : defs)
                if (s.shortName && s.shortName == *p) def = &s;
            if (!def) return fail(std::string("unknown option -") + *p);
            const char* value = nullptr;
            if (def->takesValue) {
                // In "-qjd out" q and j are flags and d takes "out"; in "-dout" d takes "out" from
                // its own argument.
                if (p[1] != '\0')
                    value = p + 1;
                else if (i + 1 < argc)
                    value = argv[++i];
                else
                    return fail(std::string("-") + *p + " needs a value");
            }
            if (std::string error = handle(def->id, value); !error.empty()) return fail(error);
            // A value ate the rest of the argument, so no letters remain to scan as options.
            if (value) break;
        }
    }
    return 0;
}

}  // namespace cli
