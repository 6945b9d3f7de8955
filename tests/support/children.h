// A program started as a child process on POSIX, for the tests that signal,
// kill or race it.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vxtest {

// Starts `program` (its argv[0] "vardex") with the arguments in directory
// cwd, its standard streams on the null device; the child's pid.
inline pid_t StartInBackground(const std::string& program, const std::string& cwd,
                               const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0 || !freopen("/dev/null", "r", stdin) || !freopen("/dev/null", "w", stdout) ||
            !freopen("/dev/null", "w", stderr))
            _exit(126);
        std::vector<char*> argv{const_cast<char*>("vardex")};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

}  // namespace vxtest
