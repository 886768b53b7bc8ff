// purgix-cli files on real file systems over loop volumes: after the wipe the raw image holds
// none of the wiped files' contents or streams, the files that were not chosen are unchanged,
// the log checks, and the file system is clean.
#include "support/loopdev.h"
#include "support/user_env.h"
#include "wipe/wipelibfuncs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <iostream>

namespace purgix {
namespace {

using test::LoopDevice;
using test::MustRun;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

constexpr std::int64_t kMiB = 1024 * 1024;

// `bytes` of numbered records "<tag>-<n>|", the first half as ASCII and the second as UTF-16LE.
std::string Markers(const std::string& tag, std::size_t bytes) {
    std::string ascii;
    std::string wide;
    for (int n = 0; ascii.size() < bytes / 2; ++n)
        ascii += tag + "-" + std::to_string(n) + "|";
    for (int n = 0; wide.size() < bytes / 2; ++n)
        for (char c : tag + "-" + std::to_string(n) + "|") {
            wide += c;
            wide += '\0';
        }
    ascii.resize(bytes / 2);
    wide.resize(bytes - ascii.size());
    return ascii + wide;
}

std::string Utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

bool Holds(const std::string& image, const std::string& text) {
    return image.find(text) != std::string::npos;
}

struct Volume {
    std::string driver;
    std::vector<std::string> mkfs;
    std::vector<std::string> fsck; // the device is appended
    bool streams;                  // the driver offers user attributes as streams
};

TEST(FileWipeIntegration, WipedFilesLeaveNoTraceOnRealFileSystems) {
    PURGIX_REQUIRE_ROOT();
    for (const char* tool : {"mkfs.ext4", "e2fsck", "mkntfs", "ntfs-3g", "ntfsfix", "mkfs.fat",
                             "fsck.fat", "fusefat", "chattr"})
        PURGIX_REQUIRE_TOOL(tool);
    const std::vector<Volume> volumes = {
        {"ext4", {"mkfs.ext4", "-q", "-F", "-m", "0"}, {"e2fsck", "-f", "-n"}, true},
        {"ntfs-3g", {"mkntfs", "-Q", "-F", "-q"}, {"ntfsfix", "-n"}, true},
        {"fusefat", {"mkfs.fat", "-F", "16"}, {"fsck.fat", "-n"}, false},
    };
    for (const Volume& v : volumes) {
        SCOPED_TRACE(v.driver);
        TempDir dir;
        const std::string img = test::MakeImage(dir, "vol.img", 48 * kMiB);
        auto mkfs = v.mkfs;
        mkfs.push_back(img);
        MustRun(mkfs);
        LoopDevice loop(dir, img);
        const std::string mp = loop.Mount(loop.Path(), v.driver, dir.File("mnt"));

        std::filesystem::create_directories(mp + "victims/sub");
        WriteFile(mp + "victims/big.bin", Markers("WIPEDBIG", 256 * 1024));
        WriteFile(mp + "victims/sub/small.txt", Markers("WIPEDSMALL", 3000));
        WriteFile(mp + "single.bin", Markers("WIPEDSINGLE", 64 * 1024));
        const std::string kept = Markers("KEPTFILE", 64 * 1024);
        WriteFile(mp + "kept.bin", kept);
        if (v.streams) {
            // Stream values live in file-system records: ext4 journals them, ntfs-3g writes a
            // rewritten value into new clusters. Their old copies are the free-space wipe's
            // business; the file wipe overwrites and removes the stream and says so in the log.
            const std::string value = Markers("WIPEDSTREAM", 800);
            ASSERT_EQ(::setxattr((mp + "single.bin").c_str(), "user.notes", value.data(),
                                 value.size(), 0),
                      0);
        }
        if (v.driver == "ext4") // an immutable file is made writable first
            MustRun({"chattr", "+i", mp + "victims/sub/small.txt"});
        ::sync();

        const test::UserEnvironment user(dir, dir.File("home/"));
        const auto r = user.Run({PURGIX_CLI_PATH, "--log-dir", dir.File("logs"), "files",
                                 "--method", "dod", "--yes", mp + "victims", mp + "single.bin"});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_FALSE(std::filesystem::exists(mp + "victims"));
        EXPECT_FALSE(std::filesystem::exists(mp + "single.bin"));
        EXPECT_TRUE(ReadFile(mp + "kept.bin") == kept);
        for (const auto& log : std::filesystem::directory_iterator(dir.File("logs"))) {
            const auto check = user.Run({PURGIX_CLI_PATH, "check-log", log.path().string()});
            EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
            const std::string text = ReadFile(log.path().string());
            EXPECT_NE(text.find(mp + "single.bin ("), std::string::npos);
            EXPECT_EQ(text.find(StreamCopiesNotice(mp)) != std::string::npos, v.streams);
        }

        loop.Unmount(mp);
        const std::string image = ReadFile(img);
        for (const std::string tag : {"WIPEDBIG", "WIPEDSMALL", "WIPEDSINGLE"}) {
            EXPECT_FALSE(Holds(image, tag + "-")) << tag << " (ASCII) is still on the volume";
            EXPECT_FALSE(Holds(image, Utf16(tag + "-"))) << tag << " (UTF-16) is still there";
        }
        EXPECT_TRUE(Holds(image, "KEPTFILE-")); // the scan does see file contents

        auto fsck = v.fsck;
        fsck.push_back(loop.Path());
        MustRun(fsck);
    }
}

// The success line of `item` in the file-wipe log of `logs` ("" when there is none).
std::string ItemLine(const std::string& logs, const std::string& item) {
    for (const auto& log : std::filesystem::directory_iterator(logs)) {
        const std::string text = ReadFile(log.path().string());
        const std::size_t at = text.find(item + " (");
        if (at != std::string::npos)
            return text.substr(at, text.find("<br>", at) - at);
    }
    return {};
}

std::int64_t RoundUp(std::int64_t size, std::int64_t cluster) {
    return (size + cluster - 1) / cluster * cluster;
}

TEST(FileWipeIntegration, NtfsStreamIsOverwrittenInPlaceOrItsLineSaysSo) {
    PURGIX_REQUIRE_ROOT();
    for (const char* tool : {"mkntfs", "ntfs-3g", "ntfsfix"})
        PURGIX_REQUIRE_TOOL(tool);
    // ntfs-3g offers a named stream either as "file:stream", which is written where the stream
    // lies, or as a user attribute, whose every write goes to new clusters.
    struct Case {
        std::string driver;
        bool inPlace;
    };
    for (const Case& c : {Case{"ntfs-3g-windows", true}, Case{"ntfs-3g", false}}) {
        SCOPED_TRACE(c.driver);
        TempDir dir;
        const std::string img = test::MakeImage(dir, "ntfs.img", 48 * kMiB);
        MustRun({"mkntfs", "-Q", "-F", "-q", img});
        LoopDevice loop(dir, img);
        const std::string mp = loop.Mount(loop.Path(), c.driver, dir.File("mnt"));
        const std::string file = mp + "report.bin";
        const std::string main = Markers("NTFSMAIN", 10000);
        const std::string stream = Markers("NTFSSTREAM", 18000);
        WriteFile(file, main);
        if (c.inPlace) {
            WriteFile(file + ":notes", stream);
        } else {
            ASSERT_EQ(::setxattr(file.c_str(), "user.notes", stream.data(), stream.size(), 0), 0);
        }
        loop.Unmount(mp);
        ASSERT_TRUE(Holds(ReadFile(img), "NTFSSTREAM-")); // the scan sees the stream
        loop.Mount(loop.Path(), c.driver, dir.File("mnt"));

        const test::UserEnvironment user(dir, dir.File("home/"));
        const auto r = user.Run({PURGIX_CLI_PATH, "--log-dir", dir.File("logs"), "files",
                                 "--method", "simple", "--verify", "--yes", file});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_FALSE(std::filesystem::exists(file));
        // One pass: the main data and the stream, each to its cluster end where it is written
        // as data; an attribute value is written as long as it is.
        const std::string line = ItemLine(dir.File("logs"), file);
        const std::int64_t bytes =
            RoundUp(10000, 4096) + (c.inPlace ? RoundUp(18000, 4096) : 18000);
        if (c.inPlace)
            EXPECT_EQ(line, file + " (" + std::to_string(bytes) + " Byte, verified)");
        else
            EXPECT_EQ(line, file + " (" + std::to_string(bytes) +
                                " Byte, main data verified; stream notes rewritten as an "
                                "attribute: the old clusters remain until the free space is "
                                "wiped)");

        loop.Unmount(mp);
        const std::string image = ReadFile(img);
        EXPECT_FALSE(Holds(image, "NTFSMAIN-"));
        EXPECT_FALSE(Holds(image, Utf16("NTFSMAIN-")));
        const bool left = Holds(image, "NTFSSTREAM-") || Holds(image, Utf16("NTFSSTREAM-"));
        if (c.inPlace) {
            EXPECT_FALSE(left) << "the stream's bytes are still on the volume";
        } else {
            std::cout << "[ stream ] rewritten as an attribute, old bytes still on the volume: "
                      << (left ? "yes" : "no") << "\n";
            // What the line promises: the free-space wipe takes the old clusters.
            loop.Mount(loop.Path(), c.driver, dir.File("mnt"));
            const auto f = user.Run({PURGIX_CLI_PATH, "--log-dir", dir.File("logs-free"),
                                     "freespace", "--yes", "--method", "simple", mp});
            EXPECT_EQ(f.exitCode, 0) << f.out << f.err;
            loop.Unmount(mp);
            const std::string after = ReadFile(img);
            EXPECT_FALSE(Holds(after, "NTFSSTREAM-") || Holds(after, Utf16("NTFSSTREAM-")));
        }
        MustRun({"ntfsfix", "-n", loop.Path()});
    }
}

// The pieces of a long name as a FAT folder entry holds them: each run of 13 characters in
// UTF-16, split 5 / 6 / 2 over the entry; the pieces of 5 and 6 characters.
std::vector<std::string> LongNamePieces(const std::string& name) {
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < name.size(); at += 13) {
        pieces.push_back(Utf16(name.substr(at, 5)));
        if (name.size() > at + 5)
            pieces.push_back(Utf16(name.substr(at + 5, 6)));
    }
    return pieces;
}

// With the kernel's driver no long name of a wiped item stays in the raw folders; fusefat, which
// misplaces folder writes, keeps its deleted entries as they are and says so. Files smaller than
// a cluster verify on both.
TEST(FileWipeIntegration, FatKeepsNoLongNameOfAWipedItemAndVerifiesSmallFiles) {
    PURGIX_REQUIRE_ROOT();
    for (const char* tool : {"mkfs.fat", "fsck.fat"})
        PURGIX_REQUIRE_TOOL(tool);
    for (const std::string driver : {"fusefat", "vfat"}) {
        SCOPED_TRACE(driver);
        if (driver == "fusefat" && !test::HaveTool("fusefat")) {
            ADD_FAILURE() << "needs the tool fusefat (scripts/install-deps.sh installs it)";
            continue;
        }
        if (driver == "vfat" && !test::KernelHasFileSystem("vfat")) {
            std::cout << "[ skipped ] vfat: this kernel has no vfat driver\n";
            continue;
        }
        TempDir dir;
        // 32 KiB clusters: every folder of the test stays within its first cluster. fusefat
        // writes a change to a run of entries that crosses the end of a folder's cluster partly
        // into the cluster that follows on the disk, whatever file that belongs to (22 names of
        // 21 characters made and removed in a new folder are enough); that driver fault is not
        // what this test is about. (It cannot mount larger clusters.)
        const std::string img = test::MakeImage(dir, "fat.img", 136 * kMiB);
        MustRun({"mkfs.fat", "-F", "16", "-s", "64", img});
        LoopDevice loop(dir, img);
        const std::string mp = loop.Mount(loop.Path(), driver, dir.File("mnt"));

        // Long names of one to three long-name entries, files that each fit in one cluster, in a
        // folder, a folder inside it, and the root.
        std::vector<std::string> names;
        std::filesystem::create_directories(mp + "Private Records/older");
        const std::string kept = Markers("KEPTFAT", 3000);
        WriteFile(mp + "Private Records/kept.txt", kept);
        std::vector<std::string> items;
        for (int n = 0; n < 24; ++n) {
            const std::string id = (n < 10 ? "0" : "") + std::to_string(n);
            std::string name = "w" + id + (n % 3 == 0   ? "x.pdf"
                                           : n % 3 == 1 ? "-salary-review.ods"
                                                        : "-letter-to-the-board-of-trustees.txt");
            const std::string folder = n < 8 ? "Private Records/older/" : "Private Records/";
            WriteFile(mp + folder + name, Markers("FATDATA" + id, 100 + n * 170));
            names.push_back(name);
            items.push_back(mp + folder + name);
        }
        const std::string rootName = "root-level-wiped-memo.txt";
        WriteFile(mp + rootName, Markers("FATROOT", 700));
        names.push_back(rootName);
        names.push_back("older");
        items.push_back(mp + "Private Records/older/");
        items.push_back(mp + rootName);

        const test::UserEnvironment user(dir, dir.File("home/"));
        std::vector<std::string> args = {PURGIX_CLI_PATH, "--log-dir", dir.File("logs"), "files",
                                         "--method", "simple", "--verify", "--yes"};
        args.insert(args.end(), items.begin(), items.end());
        const auto r = user.Run(args);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        for (const std::string& item : items) {
            EXPECT_FALSE(std::filesystem::exists(item)) << item;
            if (item.back() != '/') {
                EXPECT_NE(ItemLine(dir.File("logs"), item).find(" Byte, verified)"),
                          std::string::npos)
                    << ItemLine(dir.File("logs"), item);
            }
        }
        EXPECT_EQ(ReadFile(mp + "Private Records/kept.txt"), kept);

        // fusefat misplaces folder writes that cross a cluster's end: there the deleted entries
        // are left alone, and the log says so.
        const bool userSpaceDriver = driver == "fusefat";
        std::string logs;
        for (const auto& e : std::filesystem::directory_iterator(dir.File("logs")))
            logs += ReadFile(e.path().string());
        EXPECT_EQ(logs.find("deleted entries are therefore not overwritten") != std::string::npos,
                  userSpaceDriver);

        loop.Unmount(mp);
        const std::string image = ReadFile(img);
        int left = 0;
        for (const std::string& name : userSpaceDriver ? std::vector<std::string>{} : names)
            for (const std::string& piece : LongNamePieces(name))
                if (Holds(image, piece)) {
                    ++left;
                    ADD_FAILURE() << "a piece of the name " << name << " is still on the volume";
                    break;
                }
        std::cout << "[ names ] " << driver << ": " << left << " of " << names.size()
                  << " names of wiped items left\n";
        EXPECT_TRUE(Holds(image, Utf16("kept."))); // the scan sees names
        EXPECT_FALSE(Holds(image, "FATDATA"));
        MustRun({"fsck.fat", "-n", loop.Path()});
    }
}

} // namespace
} // namespace purgix
