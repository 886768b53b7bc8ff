/*
 * Starts a program with fork and execve, sends its standard output and error to files in the
 * object's own TempDir, and turns its wait status and those files into a ProcessResult. status_
 * holds the raw wait status once the child has been reaped. Running, Kill, Wait and the destructor
 * all check it first, so the PID is reaped only once and never signalled after that. RunProcess is
 * construction followed by Wait.
 */
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace purgix::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env,
                           const std::vector<std::string>& unset) {
    const std::string outPath = dir_.File("stdout");
    const std::string errPath = dir_.File("stderr");

    // Inherited entries whose name is overridden in `env` or listed in `unset` are dropped, then
    // every `env` pair is appended. With PATH=/bin inherited and env {PATH: /x}, the child sees
    // only PATH=/x.
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (env.find(name) == env.end() &&
            std::find(unset.begin(), unset.end(), name) == unset.end())
            envStrings.push_back(entry);
    }
    for (const auto& [name, value] : env)
        envStrings.push_back(name + "=" + value);
    // envp and argp point into envStrings and args. Neither vector changes after this, so the
    // pointers stay valid through execve.
    std::vector<char*> envp;
    for (std::string& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& s : args)
        argp.push_back(s.data());
    argp.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    // Between fork and execve the child only calls open, dup2, execve and _exit. Everything it
    // needs was built before the fork.
    if (pid_ == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Exit code 126 means the redirection files could not be opened. Exit code 127 below means
        // execve failed. execve does no $PATH search, so argv[0] must be a path.
        if (in < 0 || out < 0 || err < 0)
            ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
}

ChildProcess::~ChildProcess() {
    if (Running()) {
        Kill(SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

bool ChildProcess::Running() {
    if (status_ || pid_ <= 0)
        return false;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs. Once it returns pid_, the child
    // is reaped and its status is kept for later calls.
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_)
        status_ = status;
    return !status_;
}

void ChildProcess::Kill(int signal) {
    if (Running())
        ::kill(pid_, signal);
}

ProcessResult ChildProcess::Wait() {
    if (!status_) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0) {
            if (errno != EINTR)
                throw std::runtime_error("waitpid failed");
        }
        status_ = status;
    }
    ProcessResult result;
    // A child killed by SIGKILL (9) reports 137.
    result.exitCode = WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
    result.out = ReadFile(dir_.File("stdout"));
    result.err = ReadFile(dir_.File("stderr"));
    return result;
}

ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env,
                         const std::vector<std::string>& unset) {
    ChildProcess child(argv, env, unset);
    return child.Wait();
}

} // namespace purgix::test
