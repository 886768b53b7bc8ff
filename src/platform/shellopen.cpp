/*
 * Starts xdg-open on a target in a detached grandchild. When root acts for a non-root user, the
 * grandchild first switches to that user's ids, groups and environment. Strings and the argv and
 * envp arrays are all built before fork, so the children only call setsid, switch ids and exec.
 * The parent waits only for the intermediate child, so the result says that child exited with 0,
 * not that the opener ran.
 */
#include "platform/shellopen.h"

#include "platform/io.h"
#include "platform/userinfo.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace purgix::platform {

bool ShellOpen(const std::string& target) {
    if (target.empty())
        return false;
    const UserInfo user = InvokingUser();
    // Ids and environment change only when root acts for a non-root user; otherwise the
    // environment passes through unchanged.
    const bool drop = ::geteuid() == 0 && user.elevatedForOther && user.uid != 0;
    // Everything the child needs is prepared before fork: it only switches users and execs.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (drop && (name == "HOME" || name == "USER" || name == "LOGNAME" ||
                     name.rfind("XDG_", 0) == 0 || name.rfind("SUDO_", 0) == 0 ||
                     name == "PKEXEC_UID"))
            continue;
        env.push_back(entry);
    }
    if (drop) {
        // Drops the trailing "/" that the home folder carries.
        env.push_back("HOME=" + user.home.substr(0, user.home.size() - 1));
        env.push_back("USER=" + user.name);
        env.push_back("LOGNAME=" + user.name);
        env.push_back("XDG_RUNTIME_DIR=/run/user/" + std::to_string(user.uid));
    }
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = "xdg-open";
    std::string argument = target;
    char* argv[] = {program.data(), argument.data(), nullptr};

    // Double fork: the opener is nobody's child here and never becomes a zombie of this process.
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        if (::fork() != 0)
            ::_exit(0);
        ::setsid();
        // Groups are set before the uid, because after setuid the process can no longer change
        // them; any failure ends the grandchild with 126 before exec.
        if (drop && (::initgroups(user.name.c_str(), user.gid) != 0 ||
                     ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0))
            ::_exit(126);
        ::execvpe(argv[0], argv, envp.data());
        ::_exit(127);
    }
    int status = 0;
    const pid_t reaped = RetryOnEintr([&] { return ::waitpid(child, &status, 0); });
    return reaped == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace purgix::platform
