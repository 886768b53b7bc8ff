// Log folders and files reached without following a link, and handed to the user root acts for.
#include "platform/fileops.h"
#include "platform/userinfo.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace purgix::platform {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

bool IsEmptyFolder(const std::string& path) {
    return std::filesystem::is_directory(path) && std::filesystem::is_empty(path);
}

struct stat Lstat(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// A symbolic link at any step of the way (a folder above the log, the log's own folder, the log
// itself) is not followed: nothing is made or written in the link's target.
TEST(NoLinks, ALinkAtAnyStepIsNotFollowed) {
    struct Case {
        std::string link; // made as a link to the folder "target"
        std::string path; // the log file to create
    };
    const std::vector<Case> cases = {
        {"home", "home/logs/new/log.htm"},
        {"user/logs", "user/logs/log.htm"},
        {"user/deep/er", "user/deep/er/more/log.htm"},
        {"file/log.htm", "file/log.htm"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::filesystem::create_directories(dir.File("target"));
        const std::string link = dir.File(c.link);
        std::filesystem::create_directories(std::filesystem::path(link).parent_path());
        ASSERT_EQ(::symlink(dir.File("target").c_str(), link.c_str()), 0);
        const std::string path = dir.File(c.path);

        const NewFile file = CreateFileNoLinks(path, true, std::nullopt);
        EXPECT_FALSE(file.Ok()) << c.path;
        EXPECT_TRUE(file.error == ELOOP || file.error == ENOTDIR) << c.path << ": " << file.error;
        if (c.link != c.path) { // the link is a folder on the way
            int error = 0;
            const std::string folder = path.substr(0, path.rfind('/') + 1);
            EXPECT_FALSE(OpenFolderNoLinks(folder, true, std::nullopt, error).Valid()) << folder;
        }
        EXPECT_TRUE(IsEmptyFolder(dir.File("target"))) << c.path;
    }
}

TEST(NoLinks, FoldersAreMadeAndExistingFilesUsedOnlyWhenSafe) {
    TempDir dir;
    // Missing folders are made, relative paths start at the working folder.
    int error = 0;
    EXPECT_TRUE(OpenFolderNoLinks(dir.File("a/./b//c/"), true, std::nullopt, error).Valid());
    EXPECT_TRUE(IsEmptyFolder(dir.File("a/b/c")));
    EXPECT_FALSE(OpenFolderNoLinks(dir.File("x/y"), false, std::nullopt, error).Valid());
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(std::filesystem::exists(dir.File("x")));

    const NewFile made = CreateFileNoLinks(dir.File("a/b/c/log.htm"), false, std::nullopt);
    ASSERT_TRUE(made.Ok()) << made.error;
    EXPECT_TRUE(made.created);
    EXPECT_EQ(
        Lstat(dir.File("a/b/c/log.htm")).st_mode & 0777, 0644u & ~[] {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            return mask;
        }());

    // An existing regular file with one name is emptied and used.
    WriteFile(dir.File("old.htm"), "old content");
    const NewFile old = CreateFileNoLinks(dir.File("old.htm"), false, std::nullopt);
    ASSERT_TRUE(old.Ok()) << old.error;
    EXPECT_FALSE(old.created);
    EXPECT_EQ(ReadFile(dir.File("old.htm")), "");

    // A file with another name, a fifo and a folder are refused and stay as they are.
    WriteFile(dir.File("other"), "kept");
    ASSERT_EQ(::link(dir.File("other").c_str(), dir.File("linked.htm").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.File("fifo.htm").c_str(), 0600), 0);
    const std::map<std::string, int> refused = {
        {"linked.htm", EMLINK}, {"fifo.htm", ENXIO}, {"a", EISDIR}};
    for (const auto& [name, expected] : refused) {
        const NewFile f = CreateFileNoLinks(dir.File(name), false, std::nullopt);
        EXPECT_FALSE(f.Ok()) << name;
        EXPECT_EQ(f.error, expected) << name;
    }
    EXPECT_EQ(ReadFile(dir.File("other")), "kept");
}

// Sets environment variables for the life of the object.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            Set(name, value);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_)
            Set(name, value);
    }

private:
    static void Set(const std::string& name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(NoLinks, RootHandsWhatItMakesToTheUserItActsFor) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand files to another user";
    using Env = std::map<std::string, std::optional<std::string>>;
    const Env none = {{"SUDO_UID", std::nullopt},
                      {"SUDO_GID", std::nullopt},
                      {"SUDO_USER", std::nullopt},
                      {"PKEXEC_UID", std::nullopt}};
    struct Case {
        Env env;
        std::optional<FileOwner> owner;
    };
    const auto with = [&none](const Env& set) {
        Env e = none;
        for (const auto& [k, v] : set)
            e[k] = v;
        return e;
    };
    const std::vector<Case> cases = {
        {none, std::nullopt},
        {with({{"SUDO_UID", "65534"}}), FileOwner{65534, 65534}},
        {with({{"SUDO_UID", "65534"}, {"SUDO_GID", "100"}}), FileOwner{65534, 100}},
        {with({{"SUDO_USER", "nobody"}}), FileOwner{65534, 65534}},
        {with({{"PKEXEC_UID", "65534"}}), FileOwner{65534, 65534}},
        {with({{"SUDO_UID", "0"}}), std::nullopt},    // root for root
        {with({{"SUDO_UID", "x65"}}), std::nullopt},  // no number
        {with({{"PKEXEC_UID", "-1"}}), std::nullopt}, // no number
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const ScopedEnvironment env(cases[n].env);
        const std::optional<FileOwner> owner = ElevatedForOwner();
        ASSERT_EQ(owner.has_value(), cases[n].owner.has_value()) << "case " << n;
        if (owner) {
            EXPECT_EQ(owner->uid, cases[n].owner->uid) << "case " << n;
            EXPECT_EQ(owner->gid, cases[n].owner->gid) << "case " << n;
        }
    }

    // Only what is made is handed over: the folder that was there stays root's.
    TempDir dir;
    std::filesystem::create_directories(dir.File("logs"));
    const FileOwner user{65534, 65534};
    const NewFile file = CreateFileNoLinks(dir.File("logs/new/deeper/log.htm"), true, user);
    ASSERT_TRUE(file.Ok()) << file.error;
    for (const char* made : {"logs/new", "logs/new/deeper", "logs/new/deeper/log.htm"}) {
        EXPECT_EQ(Lstat(dir.File(made)).st_uid, 65534u) << made;
        EXPECT_EQ(Lstat(dir.File(made)).st_gid, 65534u) << made;
    }
    EXPECT_EQ(Lstat(dir.File("logs")).st_uid, 0u);
    // An existing file is not handed over.
    WriteFile(dir.File("logs/root.htm"), "x");
    ASSERT_TRUE(CreateFileNoLinks(dir.File("logs/root.htm"), false, user).Ok());
    EXPECT_EQ(Lstat(dir.File("logs/root.htm")).st_uid, 0u);
}

} // namespace
} // namespace purgix::platform
