// Runs a program as a child process and collects what it printed.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace purgix::test {

struct ProcessResult {
    int exitCode = -1; // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

// Runs argv[0] with the arguments argv[1...], with the current environment plus `env`
// (a value replaces an inherited one) and without the variables named in `unset`, standard
// input from /dev/null.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env = {},
                         const std::vector<std::string>& unset = {});

// A child process started in the background whose standard output is read line by line while it
// runs (standard error goes to a file, standard input is /dev/null). The destructor kills a
// child that is still running and reaps it.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env = {},
                 const std::vector<std::string>& unset = {});
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    int Pid() const noexcept { return pid_; }
    // The next line of standard output without its line end; false at the end of the output or
    // when `timeoutMs` passed without a whole line.
    bool ReadLine(std::string& line, int timeoutMs);
    void Signal(int signal) const;
    // Waits for the end; the rest of standard output and all of standard error are collected.
    ProcessResult Wait();

private:
    int pid_ = -1;
    int out_ = -1;
    std::string pending_;
    std::string errPath_;
    std::string errDir_;
};

} // namespace purgix::test
