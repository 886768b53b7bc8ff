/*
 * Builds an environment whose home, XDG folders, journal, registry and temporary folders all lie
 * inside a test folder. It creates those folders and runs programs with that environment. ToolPath
 * looks a program up in $PATH.
 */
#include "support/user_env.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace purgix::test {

UserEnvironment::UserEnvironment(const TempDir& dir, const std::string& home) {
    // `home` must end with "/", since ".local/share" is appended directly.
    env_ = {{"HOME", home},
            {"XDG_DATA_HOME", home + ".local/share"},
            {"XDG_CONFIG_HOME", dir.File("config")},
            {"XDG_STATE_HOME", dir.File("state")},
            {"PURGIX_JOURNAL_DIR", dir.File("state/kestrelon/purgix/journal")},
            {"TMPDIR", dir.File("tmp")},
            {"PURGIX_REGISTRY_DIR", dir.File("registry")}};
    for (const auto& [name, value] : env_)
        std::filesystem::create_directories(value);
}

ProcessResult UserEnvironment::Run(const std::vector<std::string>& argv) const {
    // SUDO_USER and PKEXEC_UID are removed so the child does not inherit them from the test's own
    // environment.
    return RunProcess(argv, env_, {"SUDO_USER", "PKEXEC_UID"});
}

std::string ToolPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
    std::size_t start = 0;
    // Using <= lets a trailing ":" produce a final empty entry. Empty entries give "/" + tool, so
    // "a::b" also tries "/tool". When nothing executable is found, the bare name is returned.
    while (start <= dirs.size()) {
        auto colon = dirs.find(':', start);
        if (colon == std::string::npos)
            colon = dirs.size();
        const std::string candidate = dirs.substr(start, colon - start) + "/" + tool;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = colon + 1;
    }
    return tool;
}

} // namespace purgix::test
