// The one option parser of every command: short options that group
// ("-qjd out", "-dout"), long ones with "=VALUE" or the next argument
// ("--dir=out", "--dir out"), "--" ending the options and "-" an operand.
// Options and operands may come in any order, as with zip and unzip.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace cli {

struct OptionDef {
    int id;                // handed to the handler; short options use their letter
    char shortName;        // 0: none
    const char* longName;  // nullptr: none
    bool takesValue;       // a value is required, never optional
};

// The handler gets the option's id and value (nullptr when it takes none)
// and returns an error message, or an empty text when the option is fine.
using OptionHandler = std::function<std::string(int id, const char* value)>;

// Exit status of a usage error.
constexpr int kUsageExit = 10;

// Parses argv[1..argc-1] (argv[0] is the command's name).  Operands go to
// *operands in order.  Returns 0, or kUsageExit after printing the message
// and the command's help on stderr.
int ParseOptions(int argc, char** argv, const char* help, const std::vector<OptionDef>& defs,
                 const OptionHandler& handle, std::vector<std::string>* operands);

// Prints "vardex: COMMAND: MESSAGE" and the help on stderr; returns kUsageExit.
int UsageError(const char* command, const std::string& message, const char* help);

}  // namespace cli
