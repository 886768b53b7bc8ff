// purgix-cli trash on real file systems over loop volumes: entries made by trash-put (a real
// implementation of the freedesktop.org trash), and Windows bins through the FUSE drivers.
#include "support/loopdev.h"
#include "support/process.h"
#include "support/recyclebins.h"
#include "support/user_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>

namespace purgix {
namespace {

using nlohmann::json;
using test::LoopDevice;
using test::MustRun;
using test::TempDir;
using test::WriteFile;

// Image sizes below are multiples of this; each volume test formats a 32 MiB image.
constexpr std::int64_t kMiB = 1024 * 1024;

// Formats the current local time to the second as YYYY-MM-DDTHH:MM:SS. Every field is zero-padded
// and the largest comes first, so plain string comparison orders two such times, which is how the
// DeleteTime checks use it.
std::string LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    // The formatted text is 19 characters plus the terminator, well inside 32.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return text;
}

// Runs the programs of a test as the user of its own folders, with the trash commands at hand.
class UserEnvironment : public test::UserEnvironment {
public:
    using test::UserEnvironment::UserEnvironment;

    // Passes every path to one trash-put call as this environment's user. A failing ASSERT here
    // returns only from this method, so the calling test goes on to its later checks.
    void TrashPut(const std::vector<std::string>& paths) const {
        std::vector<std::string> argv = {test::ToolPath("trash-put")};
        argv.insert(argv.end(), paths.begin(), paths.end());
        const auto r = Run(argv);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    }

    // The exit code is only an EXPECT, so parsing still runs, and json::parse throws if the output
    // is not JSON, which fails the test with the parse error.
    json TrashJson(const std::string& mountPoint) const {
        const auto r = Run({PURGIX_CLI_PATH, "--json", "trash", mountPoint});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return json::parse(r.out);
    }
};

// Searches only one level of a Files array; callers pass a folder's nested Files themselves, as
// with old and sub below. Returns a pointer into `files`, or null when no entry matches.
const json* ByOrigfilename(const json& files, const std::string& orig) {
    for (const json& e : files)
        if (e["Origfilename"] == orig)
            return &e;
    return nullptr;
}

TEST(RecyclerIntegration, TrashPutEntriesOnAnExt4Volume) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("mkfs.ext4");
    PURGIX_REQUIRE_TOOL("trash-put");
    TempDir dir;
    const std::string img = test::MakeImage(dir, "vol.img", 32 * kMiB);
    MustRun({"mkfs.ext4", "-q", "-F", "-m", "0", img});
    LoopDevice loop(dir, img);
    const std::string mp = loop.Mount(loop.Path(), "ext4", dir.File("mnt"));
    // The effective uid names both per-user trash folders checked here, .Trash-$uid and
    // .Trash/$uid.
    const std::string uid = std::to_string(::geteuid());
    // The user's home lies outside the volume first: trash-put then uses the volume's own
    // trash folder, $topdir/.Trash-$uid.
    const UserEnvironment user(dir, dir.File("home/"));

    std::filesystem::create_directories(mp + "docs");
    std::filesystem::create_directories(mp + "old/sub");
    WriteFile(mp + "docs/a.txt", "hello");
    // Spaces, a two-byte UTF-8 character and a percent sign; the listing must give the original
    // name and the bin item with all of them intact.
    const std::string odd = "name with space \xC3\xBC%.txt";
    WriteFile(mp + odd, "1234567");
    WriteFile(mp + "old/sub/b.txt", "b");
    WriteFile(mp + "old/c.txt", "c");
    // Taken just before and after trash-put, these bracket every DeleteTime the listing may
    // report.
    const std::string before = LocalNow();
    user.TrashPut({mp + "docs/a.txt", mp + odd, mp + "old"});
    const std::string after = LocalNow();
    const std::string trash = mp + ".Trash-" + uid + "/";
    ASSERT_TRUE(std::filesystem::is_directory(trash + "info")) << "trash-put used another folder";

    json doc = user.TrashJson(mp);
    // One mount point was asked for, so the document holds exactly one volume.
    ASSERT_EQ(doc.size(), 1u);
    EXPECT_EQ(doc[0]["MountPoint"], mp);
    const json& files = doc[0]["Files"];
    ASSERT_EQ(files.size(), 3u) << doc.dump(2);
    struct Expected {
        std::string orig, item;
        std::int64_t size;
    };
    // The folder is expected with a trailing slash on its bin item and a size of 0.
    for (const Expected& x : {Expected{mp + "docs/a.txt", "a.txt", 5}, Expected{mp + odd, odd, 7},
                              Expected{mp + "old", "old/", 0}}) {
        SCOPED_TRACE(x.orig);
        const json* e = ByOrigfilename(files, x.orig);
        ASSERT_NE(e, nullptr) << doc.dump(2);
        EXPECT_EQ((*e)["BinFilename"], trash + "files/" + x.item);
        // Strips the folder's slash, so "old/" gives the index name old.trashinfo.
        const std::string name =
            x.item.back() == '/' ? x.item.substr(0, x.item.size() - 1) : x.item;
        EXPECT_EQ((*e)["IndexFileName"], trash + "info/" + name + ".trashinfo");
        const std::string when = (*e)["DeleteTime"];
        EXPECT_LE(before, when);
        EXPECT_LE(when, after);
        EXPECT_EQ((*e)["FileSize"], x.size);
        EXPECT_EQ((*e)["isDirectory"], x.item.back() == '/');
    }
    // The loop above has already asserted that this entry exists.
    const json& old = *ByOrigfilename(files, mp + "old");
    // Its two children are the folder sub/ and the file c.txt.
    ASSERT_EQ(old["Files"].size(), 2u);
    const json* sub = ByOrigfilename(old["Files"], mp + "old/sub/");
    ASSERT_NE(sub, nullptr) << old.dump(2);
    EXPECT_EQ((*sub)["BinFilename"], trash + "files/old/sub/");
    ASSERT_EQ((*sub)["Files"].size(), 1u);
    EXPECT_EQ((*sub)["Files"][0]["Origfilename"], mp + "old/sub/b.txt");
    // Items inside a trashed folder have no index file of their own, so they carry no delete time.
    EXPECT_EQ((*sub)["Files"][0]["DeleteTime"], nullptr);
    EXPECT_NE(ByOrigfilename(old["Files"], mp + "old/c.txt"), nullptr);

    // A shared, sticky $topdir/.Trash: trash-put now uses .Trash/$uid, which comes first.
    std::filesystem::create_directories(mp + ".Trash");
    // 01777 sets rwx for everyone plus the sticky bit; the trash spec uses $topdir/.Trash/$uid
    // only when .Trash is sticky.
    ASSERT_EQ(::chmod((mp + ".Trash").c_str(), 01777), 0);
    WriteFile(mp + "docs/d.txt", "dd");
    user.TrashPut({mp + "docs/d.txt"});
    // The home trash on this volume: used for files of the volume, listed before the others.
    const UserEnvironment local(dir, mp + "home/");
    WriteFile(mp + "home/e.txt", "eee");
    local.TrashPut({mp + "home/e.txt"});
    ASSERT_TRUE(std::filesystem::is_directory(mp + "home/.local/share/Trash/info"));

    doc = local.TrashJson(mp);
    const json& all = doc[0]["Files"];
    // Three entries from the first call, plus d.txt and e.txt.
    ASSERT_EQ(all.size(), 5u) << doc.dump(2);
    EXPECT_EQ(all[0]["Origfilename"], mp + "home/e.txt");
    EXPECT_EQ(all[0]["BinFilename"], mp + "home/.local/share/Trash/files/e.txt");
    EXPECT_EQ(all[1]["Origfilename"], mp + "docs/d.txt");
    EXPECT_EQ(all[1]["BinFilename"], mp + ".Trash/" + uid + "/files/d.txt");
    // The first user's home trash lies on another volume and is not listed with this one.
    EXPECT_EQ(user.TrashJson(mp)[0]["Files"].size(), 4u);

    // The table: one line per entry, contents indented below their folder.
    const auto text = user.Run({PURGIX_CLI_PATH, "trash", mp});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    // rfind with a start of 0 can only match at position 0, so this checks that the output begins
    // with the volume heading.
    EXPECT_EQ(text.out.rfind("Volume " + mp + "\n", 0), 0u) << text.out;
    // Top-level entries are indented two spaces; the contents of a trashed folder are indented
    // four, as the check for old/c.txt shows.
    EXPECT_NE(text.out.find("  " + mp + "docs/a.txt  "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(trash + "files/a.txt\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("    " + mp + "old/c.txt"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Item in the bin"), std::string::npos) << text.out;
}

// After a wipe of the volume's trash, entries, index files and a Windows bin are gone, while link
// targets outside the volume and live files are untouched.
TEST(RecyclerIntegration, FilesTrashWipesTheEntriesAndTheirIndexFiles) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("mkfs.ext4");
    PURGIX_REQUIRE_TOOL("trash-put");
    TempDir dir;
    const std::string img = test::MakeImage(dir, "vol.img", 32 * kMiB);
    MustRun({"mkfs.ext4", "-q", "-F", "-m", "0", img});
    LoopDevice loop(dir, img);
    const std::string mp = loop.Mount(loop.Path(), "ext4", dir.File("mnt"));
    const UserEnvironment user(dir, dir.File("home/"));

    // A folder outside the volume, reachable from the trash only through a link.
    std::filesystem::create_directories(dir.File("outside"));
    WriteFile(dir.File("outside/keep.txt"), "outside the trash");
    std::filesystem::create_directories(mp + "tree/sub");
    WriteFile(mp + "tree/sub/deep.txt", "deep");
    WriteFile(mp + "single.txt", "single");
    // trash-put moves the link itself, so the bin holds a link whose target lies outside the
    // trash.
    ASSERT_EQ(::symlink(dir.File("outside").c_str(), (mp + "link").c_str()), 0);
    WriteFile(mp + "live.txt", "live");
    user.TrashPut({mp + "tree", mp + "single.txt", mp + "link"});
    const std::string trash = mp + ".Trash-" + std::to_string(::geteuid()) + "/";
    ASSERT_EQ(user.TrashJson(mp)[0]["Files"].size(), 3u);
    // A Windows recycle bin whose deleted "folder" is a link to a folder outside the volume.
    const std::string bin = mp + "$Recycle.Bin/S-1-5-21-1/";
    std::filesystem::create_directories(bin);
    WriteFile(bin + "$IAB12CD", test::WindowsIndexFile(4096, u"C:\\Users\\bob\\project"));
    ASSERT_EQ(::symlink(dir.File("outside").c_str(), (bin + "$RAB12CD").c_str()), 0);

    // Wipes all trash on mp without prompting; each log written to the logs folder is then checked
    // with check-log.
    const auto r = user.Run({PURGIX_CLI_PATH, "--log-dir", dir.File("logs"), "files",
                             "--trash=" + mp, "--method", "simple", "--yes"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(trash + "files")) << r.out;
    EXPECT_TRUE(std::filesystem::is_empty(trash + "info")) << r.out;
    EXPECT_TRUE(std::filesystem::is_empty(bin)) << r.out;
    EXPECT_EQ(test::ReadFile(dir.File("outside/keep.txt")), "outside the trash");
    // The outside folder still holds exactly its one file: following either link neither removed
    // it nor added anything.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("outside")), {}), 1);
    EXPECT_EQ(test::ReadFile(mp + "live.txt"), "live");
    EXPECT_EQ(user.TrashJson(mp)[0]["Files"].size(), 0u);
    for (const auto& log : std::filesystem::directory_iterator(dir.File("logs"))) {
        const auto check = user.Run({PURGIX_CLI_PATH, "check-log", log.path().string()});
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    }
    loop.Unmount(mp);
}

// The raw bytes of a file (an image of a volume).
std::string RawBytes(const std::string& path) {
    return test::ReadFile(path);
}

// Items whose index is cut short, has an impossible name length or is garbage are listed and
// wiped with everything else: no byte of their data is left on the volume.
TEST(RecyclerIntegration, ItemsWithUnreadableIndexesAreListedAndWiped) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("mkfs.ext4");
    TempDir dir;
    const std::string img = test::MakeImage(dir, "vol.img", 32 * kMiB);
    MustRun({"mkfs.ext4", "-q", "-F", "-m", "0", img});
    LoopDevice loop(dir, img);
    const std::string mp = loop.Mount(loop.Path(), "ext4", dir.File("mnt"));
    const UserEnvironment user(dir, dir.File("home/"));
    // Repeats a tag until the data reaches at least 12000 bytes, so any surviving piece of an
    // item's data still holds a whole tag for the raw-image search at the end.
    const auto marker = [](const std::string& name) {
        std::string data;
        while (data.size() < 12000)
            data += "<<MARKER-" + name + ">>";
        return data;
    };

    const std::string bin = mp + "$Recycle.Bin/S-1-5-21-1/";
    std::filesystem::create_directories(bin);
    WriteFile(bin + "$IGOOD.txt", test::WindowsIndexFile(12000, u"C:\\good.txt"));
    WriteFile(bin + "$RGOOD.txt", marker("GOOD"));
    // Version 2 with a name length of 0x7FFFFFFF code units.
    std::string huge = test::WindowsIndexFile(12000, u"C:\\x");
    // Byte 0 is the low byte of the version. Bytes 24 to 27 are overwritten little-endian with a
    // name length far beyond the file's size.
    huge[0] = 2;
    huge.replace(24, 4, std::string("\xFF\xFF\xFF\x7F", 4));
    WriteFile(bin + "$IHUGE.txt", huge);
    WriteFile(bin + "$RHUGE.txt", marker("HUGE"));
    // Only the first 30 bytes remain, too few for the header plus the name.
    WriteFile(bin + "$ICUT.txt", test::WindowsIndexFile(12000, u"C:\\cut.txt").substr(0, 30));
    WriteFile(bin + "$RCUT.txt", marker("CUT"));
    const std::string recycler = mp + "RECYCLER/S-1-5-21-1/";
    std::filesystem::create_directories(recycler);
    WriteFile(recycler + "INFO2", "garbage" + marker("INFO2").substr(0, 100));
    WriteFile(recycler + "Dc1.txt", marker("DC1"));
    const std::string trash = mp + ".Trash-" + std::to_string(::geteuid()) + "/";
    std::filesystem::create_directories(trash + "files");
    std::filesystem::create_directories(trash + "info");
    WriteFile(trash + "files/ok.txt", marker("TRASHOK"));
    // A minimal index that has a Path but no deletion date, expected to be readable.
    WriteFile(trash + "info/ok.txt.trashinfo", "[Trash Info]\nPath=/ok.txt\n");
    WriteFile(trash + "files/bad.txt", marker("TRASHBAD"));
    WriteFile(trash + "info/bad.txt.trashinfo", "not an index");
    ::sync();

    const json doc = user.TrashJson(mp);
    std::map<std::string, std::pair<std::string, std::string>> listed; // item -> orig, index
    for (const json& e : doc[0]["Files"])
        listed[e["BinFilename"]] = {e["Origfilename"], e["IndexFileName"]};
    // std::map compares by key order, so the order of the listing does not matter here.
    const std::map<std::string, std::pair<std::string, std::string>> expected = {
        {bin + "$RGOOD.txt", {"C:\\good.txt", bin + "$IGOOD.txt"}},
        {bin + "$RHUGE.txt", {"(unreadable index)", bin + "$IHUGE.txt"}},
        {bin + "$RCUT.txt", {"(unreadable index)", bin + "$ICUT.txt"}},
        {recycler + "Dc1.txt", {"(unreadable index)", recycler + "INFO2"}},
        {trash + "files/ok.txt", {"/ok.txt", trash + "info/ok.txt.trashinfo"}},
        {trash + "files/bad.txt", {"(unreadable index)", trash + "info/bad.txt.trashinfo"}},
    };
    EXPECT_EQ(listed, expected) << doc.dump(2);
    for (const json& e : doc[0]["Files"])
        EXPECT_EQ(e["UnreadableIndex"], e["Origfilename"] == "(unreadable index)");
    const auto table = user.Run({PURGIX_CLI_PATH, "trash", mp});
    EXPECT_EQ(table.exitCode, 0) << table.err;
    // marker("HUGE") is the 15-byte tag 800 times, exactly 12000 bytes, the same size the index
    // was built with, so the row reads 12000 although the index cannot be read.
    EXPECT_NE(table.out.find("12000  (unreadable index)  " + bin + "$RHUGE.txt\n"),
              std::string::npos)
        << table.out;

    const auto r = user.Run({PURGIX_CLI_PATH, "--log-dir", dir.File("logs"), "files",
                             "--trash=" + mp, "--method", "simple", "--yes"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(bin)) << r.out;
    EXPECT_TRUE(std::filesystem::is_empty(recycler)) << r.out;
    EXPECT_TRUE(std::filesystem::is_empty(trash + "files")) << r.out;
    EXPECT_TRUE(std::filesystem::is_empty(trash + "info")) << r.out;
    std::string logs;
    for (const auto& log : std::filesystem::directory_iterator(dir.File("logs"))) {
        logs += test::ReadFile(log.path().string());
        const auto check = user.Run({PURGIX_CLI_PATH, "check-log", log.path().string()});
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    }
    // Each of the four unreadable items must be named in a notice in some log; GOOD and ok.txt are
    // not checked for one.
    for (const std::string& item :
         {bin + "$RHUGE.txt", bin + "$RCUT.txt", recycler + "Dc1.txt", trash + "files/bad.txt"})
        EXPECT_NE(logs.find("Notice: " + item + " (unreadable index)<br>"), std::string::npos)
            << item;
    // Unmounting flushes the file system, so the image holds what the volume finally wrote before
    // it is searched.
    loop.Unmount(mp);

    // Unmounted, the volume's bytes have reached the image.
    const std::string raw = RawBytes(img);
    // No tag of any item, readable or not, may survive anywhere in the image, free space included.
    for (const char* name : {"GOOD", "HUGE", "CUT", "INFO2", "DC1", "TRASHOK", "TRASHBAD"})
        EXPECT_EQ(raw.find("<<MARKER-" + std::string(name) + ">>"), std::string::npos) << name;
}

// An NTFS and a FAT volume, each mounted through its FUSE driver, carry a newer bin with a deleted
// folder and an older bin listed through INFO2.
TEST(RecyclerIntegration, WindowsBinsThroughTheFuseDrivers) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("mkntfs");
    PURGIX_REQUIRE_TOOL("ntfs-3g");
    PURGIX_REQUIRE_TOOL("mkfs.fat");
    PURGIX_REQUIRE_TOOL("fusefat");
    struct Case {
        std::string driver;
        std::vector<std::string> mkfs;
    };
    for (const Case& c : {Case{"ntfs-3g", {"mkntfs", "-Q", "-F", "-q"}},
                          Case{"fusefat", {"mkfs.fat", "-F", "16"}}}) {
        SCOPED_TRACE(c.driver);
        TempDir dir;
        const std::string img = test::MakeImage(dir, "vol.img", 32 * kMiB);
        auto mkfs = c.mkfs;
        mkfs.push_back(img);
        MustRun(mkfs);
        LoopDevice loop(dir, img);
        const std::string mp = loop.Mount(loop.Path(), c.driver, dir.File("mnt"));
        const std::string bin = mp + "$Recycle.Bin/S-1-5-21-1/";
        // The $R item is a directory, so it is listed as a folder whose contents appear under it.
        std::filesystem::create_directories(bin + "$RAB12CD");
        WriteFile(bin + "$IAB12CD", test::WindowsIndexFile(4096, u"C:\\Users\\bob\\project"));
        WriteFile(bin + "$RAB12CD/notes.txt", "n");
        std::filesystem::create_directories(mp + "RECYCLED");
        WriteFile(mp + "RECYCLED/INFO2", test::Info2File("C:\\OLD\\LETTER.DOC", 1));
        WriteFile(mp + "RECYCLED/DC1.DOC", "l"); // as a system without long names wrote it

        const UserEnvironment user(dir, dir.File("home/"));
        const json doc = user.TrashJson(mp);
        ASSERT_EQ(doc.size(), 1u);
        const json& files = doc[0]["Files"];
        ASSERT_EQ(files.size(), 2u) << doc.dump(2);
        // The $Recycle.Bin entry is expected first, ahead of the RECYCLED one.
        EXPECT_EQ(files[0]["BinFilename"], bin + "$RAB12CD/");
        EXPECT_EQ(files[0]["IndexFileName"], bin + "$IAB12CD");
        EXPECT_EQ(files[0]["Origfilename"], "C:\\Users\\bob\\project");
        EXPECT_EQ(files[0]["FileSize"], 4096);
        ASSERT_EQ(files[0]["Files"].size(), 1u);
        // A child's original name is the folder's original path joined with a backslash and the
        // child's name.
        EXPECT_EQ(files[0]["Files"][0]["Origfilename"], "C:\\Users\\bob\\project\\notes.txt");
        EXPECT_EQ(files[1]["BinFilename"], mp + "RECYCLED/DC1.DOC");
        EXPECT_EQ(files[1]["Origfilename"], "C:\\OLD\\LETTER.DOC");
        loop.Unmount(mp);
    }
}

} // namespace
} // namespace purgix
