// purgix-cli run by root for another user (sudo, pkexec): the log folders and files it makes are
// that user's, and a symbolic link on the way to the log folder is never followed.
#include "support/loopdev.h"
#include "support/user_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

namespace purgix {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

constexpr uid_t kUser = 65534; // an unprivileged user that exists everywhere

struct stat Lstat(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class LogFolder : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!test::IsRoot())
            GTEST_SKIP() << "needs root to act for another user";
    }
    // purgix-cli as root started for kUser through the variable of the parameter.
    test::ProcessResult Cli(const std::vector<std::string>& args) const {
        std::map<std::string, std::string> env = user_.Variables();
        env[GetParam()] = std::to_string(kUser);
        std::vector<std::string> argv = {PURGIX_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> unset = {"SUDO_USER", "SUDO_UID", "SUDO_GID", "PKEXEC_UID"};
        unset.erase(std::find(unset.begin(), unset.end(), GetParam()));
        return test::RunProcess(argv, env, unset);
    }

    TempDir dir_;
    test::UserEnvironment user_{dir_, dir_.File("home/")};
};

TEST_P(LogFolder, LogsAndTheFoldersMadeForThemBelongToTheUser) {
    const std::string logs = dir_.File("home/Logs/purgix/");
    for (const char* name : {"one.txt", "two.txt"}) {
        WriteFile(dir_.File(name), "to be wiped");
        const auto r =
            Cli({"--log-dir", logs, "files", "--yes", "--method", "simple", dir_.File(name)});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    }
    // The home folder was there; Logs and purgix were made, and both logs ("(1)" the second).
    EXPECT_EQ(Lstat(dir_.File("home")).st_uid, 0u);
    for (const std::string& made : {dir_.File("home/Logs"), logs}) {
        EXPECT_EQ(Lstat(made).st_uid, kUser) << made;
        EXPECT_EQ(Lstat(made).st_gid, static_cast<gid_t>(kUser)) << made;
    }
    const auto names = Entries(logs);
    ASSERT_EQ(names.size(), 2u);
    for (const std::string& name : names) {
        const struct stat st = Lstat(logs + name);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        EXPECT_EQ(st.st_uid, kUser) << name;
        EXPECT_EQ(st.st_gid, static_cast<gid_t>(kUser)) << name;
        EXPECT_GT(st.st_size, 0) << name;
    }
    EXPECT_NE(names[0].find("(1)"), std::string::npos) << names[0];
}

TEST_P(LogFolder, ALinkOnTheWayToTheLogFolderIsNotFollowed) {
    std::filesystem::create_directories(dir_.File("home/user"));
    std::filesystem::create_directories(dir_.File("elsewhere"));
    ASSERT_EQ(::symlink(dir_.File("elsewhere").c_str(), dir_.File("home/user/Documents").c_str()),
              0);
    WriteFile(dir_.File("victim.txt"), "to be wiped");
    for (const std::string& logDir :
         {dir_.File("home/user/Documents/Logs/"), dir_.File("home/user/Documents/")}) {
        const auto r = Cli({"--log-dir", logDir, "files", "--yes", dir_.File("victim.txt")});
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("cannot create the log folder " + logDir +
                             ": a symbolic link or a file is in the way, and links are not "
                             "followed"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(std::filesystem::is_empty(dir_.File("elsewhere"))) << logDir;
        // Without its log the run does not start.
        EXPECT_EQ(ReadFile(dir_.File("victim.txt")), "to be wiped");
    }
}

INSTANTIATE_TEST_SUITE_P(StartedBy, LogFolder, ::testing::Values("SUDO_UID", "PKEXEC_UID"));

} // namespace
} // namespace purgix
