// Log folders and files reached without following a link, and handed to the user root acts for.
#include "platform/fileops.h"
#include "platform/userinfo.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

// A tree deeper than one path can name is reached a piece at a time: its deepest file is seen,
// its folder opened, a link among the leading folders followed as one call would follow it, and
// a link as the last name still told as a link.
TEST(LongPaths, TheDeepestEntryOfATreeLongerThanAPathIsReached) {
    TempDir dir;
    const std::string file = test::MakeDeepFile(dir.Path(), 20, 240, "deep.txt", "bottom");
    ASSERT_GT(file.size(), static_cast<std::size_t>(PATH_MAX));
    const std::string folder = file.substr(0, file.rfind('/'));
    ASSERT_EQ(::symlinkat("deep.txt", AT_FDCWD, (folder + "/link").c_str()), -1); // too long
    ASSERT_EQ(errno, ENAMETOOLONG);

    struct stat st {};
    EXPECT_EQ(EntryKindOfPath(file, &st), EntryKind::file);
    EXPECT_EQ(st.st_size, 6);
    EXPECT_EQ(EntryKindOfPath(folder), EntryKind::folder);
    EXPECT_EQ(EntryKindOfPath(file + ".not"), EntryKind::missing);

    const UniqueFd opened = OpenLongPath(AT_FDCWD, folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    ASSERT_TRUE(opened.Valid());
    ASSERT_EQ(::symlinkat("deep.txt", opened.Get(), "link"), 0);
    EXPECT_EQ(EntryKindOfPath(folder + "/link"), EntryKind::link);
    EXPECT_FALSE(OpenLongPath(AT_FDCWD, folder + "/link", O_RDONLY | O_NOFOLLOW).Valid());

    // The same tree through a link to its first folder.
    const std::string first = file.substr(dir.Path().size(), 240);
    ASSERT_EQ(::symlink(dir.File(first).c_str(), dir.File("hop").c_str()), 0);
    const std::string viaLink = dir.File("hop") + file.substr(dir.Path().size() + 240);
    EXPECT_EQ(EntryKindOfPath(viaLink), EntryKind::file);

    const ParentRef parent = OpenParent(file);
    ASSERT_TRUE(parent.Valid()) << parent.error;
    EXPECT_EQ(parent.name, "deep.txt");
    FolderIdentity id;
    ASSERT_TRUE(IdentityOf(opened.Get(), id));
    const FolderIdentities folders{{folder + "/", id}};
    const ParentRef listed = OpenParent(file, &folders);
    EXPECT_TRUE(listed.Valid()) << listed.error;
    EXPECT_FALSE(IsMountRoot(folder));
}

} // namespace
} // namespace purgix::platform
