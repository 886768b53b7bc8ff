// Runs a program as a child process and collects what it printed.
#pragma once

#include "support/temp_dir.h"

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace purgix::test {

struct ProcessResult {
    int exitCode = -1; // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

// A program started in the background with argv[1...] as its arguments, with the current
// environment plus `env` (a value replaces an inherited one) and without the variables named
// in `unset`, standard input from /dev/null. When the object goes while the program still runs,
// the program is killed (SIGKILL, by its own PID) and reaped.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env = {},
                 const std::vector<std::string>& unset = {});
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t Pid() const noexcept { return pid_; }
    // True while the program has not ended.
    bool Running();
    // Sends `signal` to the program (nothing once it has been reaped).
    void Kill(int signal);
    // Waits for the end of the program and collects its output.
    ProcessResult Wait();

private:
    TempDir dir_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Runs a program as ChildProcess does and waits for its end.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env = {},
                         const std::vector<std::string>& unset = {});

} // namespace purgix::test
