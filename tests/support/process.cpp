#include "support/process.h"

#include "support/temp_dir.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace purgix::test {

namespace {

// argv and the environment as execve takes them: the current environment plus `env`, without
// the variables in `unset`.
struct ExecArgs {
    std::vector<std::string> argStrings;
    std::vector<std::string> envStrings;
    std::vector<char*> argp;
    std::vector<char*> envp;

    ExecArgs(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::vector<std::string>& unset)
        : argStrings(argv) {
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (env.find(name) == env.end() &&
                std::find(unset.begin(), unset.end(), name) == unset.end())
                envStrings.push_back(entry);
        }
        for (const auto& [name, value] : env)
            envStrings.push_back(name + "=" + value);
        for (std::string& s : envStrings)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        for (std::string& s : argStrings)
            argp.push_back(s.data());
        argp.push_back(nullptr);
    }
};

// Forks and runs `args` with standard output on `outFd` and standard error to `errPath`.
pid_t Spawn(ExecArgs& args, int outFd, const std::string& errPath) {
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || outFd < 0 || err < 0)
            ::_exit(126);
        ::dup2(in, 0);
        ::dup2(outFd, 1);
        ::dup2(err, 2);
        ::execve(args.argp[0], args.argp.data(), args.envp.data());
        ::_exit(127);
    }
    return pid;
}

int WaitExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            throw std::runtime_error("waitpid failed");
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env,
                         const std::vector<std::string>& unset) {
    TempDir dir;
    const std::string outPath = dir.File("stdout");
    const std::string errPath = dir.File("stderr");
    ExecArgs args(argv, env, unset);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = Spawn(args, out, errPath);
    if (out >= 0)
        ::close(out);
    ProcessResult result;
    result.exitCode = WaitExit(pid);
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env,
                           const std::vector<std::string>& unset) {
    char folder[] = "/tmp/purgix-child-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    errDir_ = folder;
    errPath_ = errDir_ + "/stderr";
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    ExecArgs args(argv, env, unset);
    pid_ = Spawn(args, pipeFds[1], errPath_);
    ::close(pipeFds[1]);
    out_ = pipeFds[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        WaitExit(pid_);
    }
    if (out_ >= 0)
        ::close(out_);
    ::unlink(errPath_.c_str());
    ::rmdir(errDir_.c_str());
}

bool ChildProcess::ReadLine(std::string& line, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (const std::size_t nl = pending_.find('\n'); nl != std::string::npos) {
            line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || out_ < 0)
            return false;
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) {
            ::close(out_);
            out_ = -1;
            return false;
        }
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

void ChildProcess::Signal(int signal) const {
    if (pid_ > 0)
        ::kill(pid_, signal);
}

ProcessResult ChildProcess::Wait() {
    ProcessResult result;
    if (out_ >= 0) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(out_, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                pending_.append(buf, static_cast<std::size_t>(n));
        ::close(out_);
        out_ = -1;
    }
    result.exitCode = WaitExit(pid_);
    pid_ = -1;
    result.out = std::exchange(pending_, {});
    result.err = ReadFile(errPath_);
    return result;
}

} // namespace purgix::test
