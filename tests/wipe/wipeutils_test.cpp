// Path and file utilities over a real folder tree.
#include "wipe/wipeutils.h"

#include "platform/mounts.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace purgix {
namespace {

using test::TempDir;
using test::WriteFile;

// Returns list.size() when the item is absent, so the tests use that value to mean "not found".
std::size_t IndexOf(const std::vector<std::string>& list, const std::string& item) {
    return static_cast<std::size_t>(std::find(list.begin(), list.end(), item) - list.begin());
}

TEST(WipeUtils, MakeValidFileName) {
    // Slashes and backslashes become underscores, and the characters : ? * " < > | are dropped.
    // For example, "C:\\dir:x?y*z" becomes "C_dirxyz".
    const std::pair<std::string, std::string> cases[] = {
        {"a/b\\c", "a_b_c"},
        {"C:\\dir:x?y*z", "C_dirxyz"},
        {"\"<q>|\"", "q"},
        {"plain name.txt", "plain name.txt"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(MakeValidFileName(in), out) << in;
}

TEST(WipeUtils, GetUniqueFileName) {
    TempDir dir;
    const std::string a = dir.File("a.txt");
    // With nothing at the path yet, the name comes back unchanged.
    EXPECT_EQ(GetUniqueFileName(a), a);
    WriteFile(a, "");
    WriteFile(dir.File("a(1).txt"), "");
    // The counter goes before the extension and skips numbers already taken. Here a.txt and
    // a(1).txt both exist, so the result is a(2).txt.
    EXPECT_EQ(GetUniqueFileName(a), dir.File("a(2).txt"));

    WriteFile(dir.File("b(3).log"), "");
    // A number already in the name is not incremented; a new (1) is added after it.
    EXPECT_EQ(GetUniqueFileName(dir.File("b(3).log")), dir.File("b(3)(1).log"));

    WriteFile(dir.File("noext"), "");
    // Without an extension, the counter goes at the very end.
    EXPECT_EQ(GetUniqueFileName(dir.File("noext")), dir.File("noext(1)"));

    // A folder does not block a name; a symbolic link does (creating there would fail).
    ASSERT_EQ(::mkdir(dir.File("c.txt").c_str(), 0755), 0);
    EXPECT_EQ(GetUniqueFileName(dir.File("c.txt")), dir.File("c.txt"));
    ASSERT_EQ(::symlink("/nonexistent", dir.File("d.txt").c_str()), 0);
    // The link dangles, yet it still occupies d.txt.
    EXPECT_EQ(GetUniqueFileName(dir.File("d.txt")), dir.File("d(1).txt"));
}

// root/A/B, root/C, files at every level, and links that must never be walked.
struct Tree {
    // Root of the walked tree.
    TempDir dir;
    // A separate folder reachable only through A/link-to-outside, so a walk that followed links
    // would find secret.txt.
    TempDir outside;
    Tree() {
        std::filesystem::create_directories(dir.File("A/B"));
        std::filesystem::create_directories(dir.File("C"));
        WriteFile(dir.File("top.txt"), "1");
        WriteFile(dir.File("A/a.txt"), "2");
        WriteFile(dir.File("A/B/b.txt"), "3");
        WriteFile(dir.File("C/c.dat"), "4");
        // A dot file, which must still match "*.*" below.
        WriteFile(dir.File("C/.hidden"), "5");
        WriteFile(outside.File("secret.txt"), "6");
        ::symlink(outside.Path().c_str(), dir.File("A/link-to-outside").c_str());
        ::symlink(dir.File("top.txt").c_str(), dir.File("C/link-to-file").c_str());
        ::mkfifo(dir.File("C/fifo").c_str(), 0600);
    }
};

TEST(WipeUtils, GetSubFoldersParentsBeforeChildrenNeverLinks) {
    Tree t;
    std::vector<std::string> list;
    // Recursive: A/, A/B/ and C/, each with a trailing slash; the link to the outside folder is
    // not listed.
    GetSubFolders(t.dir.Path(), list, true);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_LT(IndexOf(list, t.dir.File("A/")), IndexOf(list, t.dir.File("A/B/")));
    EXPECT_NE(IndexOf(list, t.dir.File("C/")), list.size());
    EXPECT_EQ(IndexOf(list, t.dir.Path()), list.size()) << "never the folder itself";

    list.clear();
    // Non-recursive: only A/ and C/.
    GetSubFolders(t.dir.Path(), list, false);
    EXPECT_EQ(list.size(), 2u);
}

TEST(WipeUtils, FindFilesDeepestFirstAndNothingOutside) {
    Tree t;
    std::vector<std::string> list;
    // Only the five regular files match; link-to-file, the fifo and anything behind
    // link-to-outside are left out.
    FindFiles(list, "*.*", t.dir.Path(), true, faAnyFile);
    const std::vector<std::string> expectedSet = {t.dir.File("top.txt"), t.dir.File("A/a.txt"),
                                                  t.dir.File("A/B/b.txt"), t.dir.File("C/c.dat"),
                                                  t.dir.File("C/.hidden")};
    ASSERT_EQ(list.size(), expectedSet.size());
    for (const auto& f : expectedSet)
        EXPECT_NE(IndexOf(list, f), list.size()) << f;
    // Files of a deeper folder come before those of its parent.
    EXPECT_LT(IndexOf(list, t.dir.File("A/B/b.txt")), IndexOf(list, t.dir.File("A/a.txt")));
    EXPECT_EQ(list.back(), t.dir.File("top.txt")) << "the folder's own files come last";
    for (const auto& f : list)
        EXPECT_EQ(f.find(t.outside.Path()), std::string::npos);

    // Links and special files only as names, when asked for; folders with faDirectory.
    list.clear();
    FindFiles(list, "*", t.dir.File("C"), false, faSpecialNames);
    // Sorted because only the set, not the order, is checked here.
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, (std::vector<std::string>{t.dir.File("C/fifo"), t.dir.File("C/link-to-file")}));
    list.clear();
    FindFiles(list, "*", t.dir.Path(), false, faAnyFileOrFolder);
    // Non-recursive, so A/B and the files inside A and C are not counted.
    EXPECT_EQ(list.size(), 3u); // A, C, top.txt

    // Masks: wildcards, letters without regard to case.
    list.clear();
    FindFiles(list, "*.TXT", t.dir.Path(), true, faAnyFile);
    // Matches top.txt, a.txt and b.txt despite the upper-case mask.
    EXPECT_EQ(list.size(), 3u);
    // "$" is literal, and "i" matches "I".
    EXPECT_TRUE(MatchesMask("$IABC123.txt", "$i*"));
    // "*.*" also matches a name with no dot.
    EXPECT_TRUE(MatchesMask("noext", "*.*"));
    // "?" stands for exactly one character, so "abc" is one too long.
    EXPECT_FALSE(MatchesMask("abc", "a?"));
}

TEST(WipeUtils, ExistenceTestsNeverTakeALinkForAFolder) {
    Tree t;
    std::string out;
    // A folder is not a file, but out still receives its path with a trailing slash.
    EXPECT_FALSE(FileExistsEx(t.dir.File("A"), out, true, false, true));
    EXPECT_EQ(out, t.dir.File("A/"));
    EXPECT_TRUE(DirectoryExistsEx(t.dir.File("A"), out, false, false));
    EXPECT_FALSE(DirectoryExistsEx(t.dir.File("A/link-to-outside"), out, false, false));
    EXPECT_TRUE(FileExistsEx(t.dir.File("A/link-to-outside"), out, false, false, false));
    EXPECT_TRUE(FileExistsEx(t.dir.File("top.txt"), out, false, false, false));
    // A fifo does not count as a file.
    EXPECT_FALSE(FileExistsEx(t.dir.File("C/fifo"), out, false, false, false));
    EXPECT_FALSE(FileExistsEx("", out, false, false, false));
    EXPECT_FALSE(FileExistsEx("purgix-no-such-program", out, false, true, false));
    // With the fourth argument set, a bare program name resolves to an absolute path in out.
    EXPECT_TRUE(FileExistsEx("sh", out, false, true, false));
    EXPECT_EQ(out.back(), 'h');
    EXPECT_EQ(out.front(), '/');
}

TEST(WipeUtils, ExpandEnvironmentAndTempDir) {
    ::setenv("PURGIX_T_ONE", "/x/y", 1);
    ::unsetenv("PURGIX_T_NONE");
    const std::pair<std::string, std::string> cases[] = {
        {"%PURGIX_T_ONE%/z", "/x/y/z"},
        {"a%PURGIX_T_NONE%b", "a%PURGIX_T_NONE%b"},
        {"%PURGIX_T_NONE%%PURGIX_T_ONE%", "%PURGIX_T_NONE%/x/y"},
        {"100%", "100%"},
        {"%%", "%%"},
    };
    for (const auto& [in, expected] : cases) {
        std::string s = in;
        EXPECT_TRUE(ExpandEnvironment(s));
        EXPECT_EQ(s, expected) << in;
    }
    // Saved so the test can put TMPDIR back afterwards.
    const std::string old = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", "/var/tmp/x", 1);
    // A trailing slash is added to the variable's value.
    EXPECT_EQ(GetTempDir(), "/var/tmp/x/");
    ::unsetenv("TMPDIR");
    // Without TMPDIR the result is /tmp/.
    EXPECT_EQ(GetTempDir(), "/tmp/");
    if (!old.empty())
        ::setenv("TMPDIR", old.c_str(), 1);
    // On this platform there is no 32-bit redirection, so paths map to themselves.
    EXPECT_FALSE(IsWow64());
    EXPECT_EQ(MapToSysNative("/usr/bin/x"), "/usr/bin/x");
}

TEST(MountPoint, LongestMountPointOfTheCanonicalPath) {
    TempDir dir;
    // Canonical so that the prefixes in the table match the resolved paths that MountPointOfPath
    // compares against.
    const std::string base = std::filesystem::canonical(dir.Path()).string() + "/";
    auto at = [&](const std::string& name) { return base + name; };
    std::filesystem::create_directories(at("vol/sub"));
    std::filesystem::create_directories(at("other"));
    ::symlink(at("vol/sub").c_str(), at("other/into-vol").c_str());
    // "vol my/" shares a prefix with "vol/" and must not capture paths under vol.
    const std::vector<platform::MountEntry> table = {
        {"/", "/dev/vda", "ext4", "", 0},
        {at("vol/"), "/dev/loop7", "ext4", "", 0},
        {at("vol my/"), "/dev/loop8", "ext4", "", 0},
    };
    // The longest entry that prefixes the path on a folder boundary wins over "/".
    EXPECT_EQ(platform::MountPointOfPath(at("vol/sub/file"), table), at("vol/"));
    // The mount folder itself, given without a trailing slash, still maps to its own entry.
    EXPECT_EQ(platform::MountPointOfPath(at("vol"), table), at("vol/"));
    // "volume" only begins with the text "vol", so the match falls back to "/".
    EXPECT_EQ(platform::MountPointOfPath(at("volume/x"), table), "/");
    // A link inside the path leads to where the data is; a final link is the link itself.
    EXPECT_EQ(platform::MountPointOfPath(at("other/into-vol/new/file"), table), at("vol/"));
    // Here the link is the last part and is not followed; with new/file after it (which need not
    // exist), the result is vol/.
    EXPECT_EQ(platform::MountPointOfPath(at("other/into-vol"), table), "/");
    // A relative path yields an empty string.
    EXPECT_EQ(platform::MountPointOfPath("relative/path", table), "");
    // Network file systems: a path on one, and one on a local volume mounted inside it.
    const std::vector<platform::MountEntry> shares = {
        {"/", "/dev/vda", "ext4", "", 0},
        {"/srv/share/", "server:/export", "nfs4", "", 0},
        {"/srv/share/local/", "/dev/loop9", "ext4", "", 0},
        {"/mnt/ssh/", "user@host:", "fuse.sshfs", "", 0},
    };
    // nfs4 and fuse.sshfs count as network. The local volume nested inside the share wins as the
    // longer prefix. "/srv/shared.txt" is not under "/srv/share/".
    for (const auto& [path, network] :
         std::vector<std::pair<std::string, bool>>{{"/srv/share/report.txt", true},
                                                   {"/srv/share/", true},
                                                   {"/mnt/ssh/a/b", true},
                                                   {"/srv/share/local/file", false},
                                                   {"/srv/shared.txt", false},
                                                   {"/home/a.txt", false}})
        EXPECT_EQ(platform::OnNetworkFilesystem(path, shares), network) << path;

    // The live table: the temporary folder lies on some mounted file system.
    const std::string live = ExtractDrive(dir.Path());
    ASSERT_FALSE(live.empty());
    EXPECT_EQ(live.back(), '/');
    // rfind at position 0 checks that the mount point is a prefix of the folder's path.
    EXPECT_EQ(dir.Path().rfind(live, 0), 0u);
}

} // namespace
} // namespace purgix
