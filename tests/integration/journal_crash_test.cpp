// A free-space wipe killed half-way (SIGKILL) on a real ext4 volume, and the next start of the
// program: every live file is back as it was, the fill is gone, ext4's reserved clusters are
// back, and nothing else is touched.
#include "platform/ext4reserve.h"

#include "support/loopdev.h"
#include "support/process.h"
#include "support/user_env.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace purgix {
namespace {

using test::LoopDevice;
using test::MustRun;
using test::TempDir;

constexpr std::int64_t kMiB = 1024 * 1024;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct LiveFile {
    std::string content;
    struct timespec atime;
    struct timespec mtime;
    mode_t mode;
};

// The entries of the journals in `folder` that are still open, as kind ("T", "F", "D", "R", "N")
// and the last field (the path or file they name).
std::vector<std::pair<std::string, std::string>> OpenJournalEntries(const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> result;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        std::string whole = ReadAll(e.path());
        // The wipe may be writing its next record right now: only whole lines count (room
        // reserved behind the records is zeros).
        whole.resize(whole.rfind('\n') == std::string::npos ? 0 : whole.rfind('\n') + 1);
        std::istringstream text(whole);
        std::map<std::string, std::pair<std::string, std::string>> open;
        std::vector<std::string> order;
        for (std::string line; std::getline(text, line);) {
            std::vector<std::string> f;
            std::istringstream fields(line);
            for (std::string w; fields >> w;)
                f.push_back(w);
            if (f.size() < 3)
                continue;
            if (f[0] == "X")
                open.erase(f[1]);
            else if (f[0] == "T" || f[0] == "F" || f[0] == "D" || f[0] == "R" || f[0] == "N") {
                open[f[1]] = {f[0], f[f.size() - 2]};
                order.push_back(f[1]);
            }
        }
        for (const std::string& id : order)
            if (open.count(id) != 0)
                result.push_back(open[id]);
    }
    return result;
}

bool HasOpen(const std::vector<std::pair<std::string, std::string>>& entries,
             const std::string& kind) {
    for (const auto& e : entries)
        if (e.first == kind)
            return true;
    return false;
}

// Every regular file and folder below `root` (relative names).
std::set<std::string> Tree(const std::string& root) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        names.insert(e.path().string().substr(root.size()));
    return names;
}

class JournalCrash : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::IsRoot())
            GTEST_SKIP() << "needs root for loop devices and mounts";
        env_ = std::make_unique<test::UserEnvironment>(dir_, dir_.File("home/"));
    }

    // Makes a file system with `mkfs` (the image path is added) on a loop device and mounts it
    // with `driver` (see LoopDevice::Mount).
    void MakeVolume(std::vector<std::string> mkfs, const std::string& driver, std::int64_t size) {
        const std::string img = test::MakeImage(dir_, "vol.img", size);
        mkfs.push_back(img);
        MustRun(mkfs);
        loop_ = std::make_unique<LoopDevice>(dir_, img);
        mp_ = loop_->Mount(loop_->Path(), driver, dir_.File("mnt"));
        reserveFile_ = platform::Ext4ReservedClustersFile(mp_);
        reserveBefore_ = platform::ReadReservedClusters(reserveFile_);
    }

    void MakeExt4() {
        MakeVolume({"mkfs.ext4", "-q", "-F", "-m", "0", "-b", "4096"}, "ext4", 32 * kMiB);
    }

    // Live files with slack behind their data and with times of their own; every second one is
    // read-only (the wipe makes it writable for its tip). Without `attributes` the files keep
    // what the file system gives them.
    void MakeLiveFiles(int count, bool attributes = true) {
        std::filesystem::create_directories(mp_ + "docs/deeper");
        for (int i = 0; i < count; ++i) {
            const std::string name =
                (i % 2 == 0 ? "docs/" : "docs/deeper/") + std::to_string(i) + ".txt";
            std::string content;
            while (content.size() < 5000u + static_cast<std::size_t>(i) * 37)
                content += "live " + name + " ";
            test::WriteFile(mp_ + name, content);
            if (!attributes) {
                ::sync();
                struct stat st {};
                ASSERT_EQ(::lstat((mp_ + name).c_str(), &st), 0);
                live_[name] = {content, st.st_atim, st.st_mtim, st.st_mode & 07777};
                continue;
            }
            const mode_t mode = i % 2 == 0 ? 0640 : 0444;
            ASSERT_EQ(::chmod((mp_ + name).c_str(), mode), 0);
            const struct timespec times[2] = {{1400000000 + i, 111}, {1500000000 + i, 222}};
            ASSERT_EQ(::utimensat(AT_FDCWD, (mp_ + name).c_str(), times, 0), 0);
            live_[name] = {content, times[0], times[1], mode};
        }
        ::sync();
    }

    std::vector<std::string> Cli(std::vector<std::string> args) const {
        args.insert(args.begin(), {PURGIX_CLI_PATH, "--data-dir", PURGIX_TEST_DATA_DIR, "--log-dir",
                                   dir_.File("logs")});
        return args;
    }

    // Starts a free-space wipe of the volume (`method`, with the name stage when `names`),
    // waits until its journal holds an open entry of `kind` for which `ready` holds, and kills
    // it. The wipe is stopped (SIGSTOP) to look at it: `ready` and `whileRunning` see the
    // volume as the kill finds it.
    void KillWipeWhen(const std::string& method, bool names, const std::string& kind,
                      const std::function<bool(const std::string&)>& ready,
                      const std::function<void(test::ChildProcess&)>& whileRunning = {}) {
        std::vector<std::string> args = {"freespace", "--yes", "--method", method, mp_};
        if (!names)
            args.push_back("--no-deleted-names");
        if (noTips_)
            args.push_back("--no-cluster-tips");
        test::ChildProcess wipe(Cli(args), env_->Variables(), {"SUDO_USER", "PKEXEC_UID"});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const auto seen = [&] {
            for (const auto& [k, path] : OpenJournalEntries(JournalFolder()))
                if (k == kind && ready(path))
                    return true;
            return false;
        };
        bool found = false;
        while (!found && wipe.Running() && std::chrono::steady_clock::now() < deadline) {
            if (seen()) {
                // What was seen may have passed before the stop: it must still hold now.
                wipe.Kill(SIGSTOP);
                found = seen();
                if (!found)
                    wipe.Kill(SIGCONT);
            }
            if (!found)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        if (!found) {
            wipe.Kill(SIGKILL);
            const test::ProcessResult r = wipe.Wait();
            FAIL() << "no open entry " << kind << " seen; the wipe ended with " << r.exitCode << " "
                   << r.out << r.err;
        }
        if (whileRunning)
            whileRunning(wipe);
        wipe.Kill(SIGKILL);
        EXPECT_EQ(wipe.Wait().exitCode, 128 + SIGKILL);
    }

    std::string JournalFolder() const { return dir_.File("state/kestrelon/purgix/journal/"); }

    // The next start of the program, with any command.
    test::ProcessResult NextStart() const { return env_->Run(Cli({"methods"})); }

    // Every live file as it was: length, times (before the contents are read, which may move
    // the access time), bytes.
    void ExpectLiveFilesAsTheyWere(const std::set<std::string>& except = {}) {
        for (const auto& [name, f] : live_) {
            if (except.count(name) != 0)
                continue;
            struct stat st {};
            ASSERT_EQ(::lstat((mp_ + name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_size, static_cast<off_t>(f.content.size())) << name;
            EXPECT_EQ(st.st_atim.tv_sec, f.atime.tv_sec) << name;
            EXPECT_EQ(st.st_atim.tv_nsec, f.atime.tv_nsec) << name;
            EXPECT_EQ(st.st_mtim.tv_sec, f.mtime.tv_sec) << name;
            EXPECT_EQ(st.st_mtim.tv_nsec, f.mtime.tv_nsec) << name;
            EXPECT_EQ(st.st_mode & 07777, f.mode) << name;
            EXPECT_TRUE(ReadAll(mp_ + name) == f.content) << name;
        }
    }

    bool Changed(const std::string& path) const {
        const auto it = live_.find(path.substr(mp_.size()));
        struct stat st {};
        return it != live_.end() && ::lstat(path.c_str(), &st) == 0 &&
               (st.st_size != static_cast<off_t>(it->second.content.size()) ||
                st.st_mtim.tv_sec != it->second.mtime.tv_sec);
    }

    TempDir dir_;
    std::unique_ptr<test::UserEnvironment> env_;
    std::unique_ptr<LoopDevice> loop_;
    std::string mp_;
    std::string reserveFile_;
    std::int64_t reserveBefore_ = -1;
    std::map<std::string, LiveFile> live_;
    bool noTips_ = false; // the wipes run with --no-cluster-tips
};

TEST_F(JournalCrash, KilledDuringTheClusterTipsTheNextStartGivesEveryFileItsLengthAndTimesBack) {
    if (!test::HaveTool("mkfs.ext4"))
        GTEST_SKIP() << "needs the tool mkfs.ext4 (scripts/install-deps.sh installs it)";
    MakeExt4();
    MakeLiveFiles(400);
    const std::set<std::string> before = Tree(mp_);
    std::string caught;
    // The kill lands while a file's tip is being written: the file is longer than its data.
    // Many passes: each tip takes a while. The kill lands on a read-only file.
    KillWipeWhen("gutmann", false, "T", [&](const std::string& path) {
        const auto it = live_.find(path.substr(mp_.size()));
        if (it == live_.end() || it->second.mode != 0444 || !Changed(path))
            return false;
        caught = path;
        return true;
    });
    ASSERT_FALSE(caught.empty());
    EXPECT_TRUE(Changed(caught)) << caught << " was left as the kill found it";
    struct stat st {};
    ASSERT_EQ(::lstat(caught.c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u) << "the kill left it writable";
    EXPECT_TRUE(HasOpen(OpenJournalEntries(JournalFolder()), "T"));

    const test::ProcessResult r = NextStart();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("restored the length"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(caught), std::string::npos) << r.err;
    ExpectLiveFilesAsTheyWere();
    EXPECT_EQ(Tree(mp_), before) << "nothing was made or removed";
    EXPECT_TRUE(std::filesystem::is_empty(JournalFolder()));
    EXPECT_EQ(platform::ReadReservedClusters(reserveFile_), reserveBefore_);
}

// Cluster tips on FAT through fusefat, which takes an extension only through posix_fallocate:
// killed while a tip is written, the next start gives every file its length and times back
// and leaves no journal.
TEST_F(JournalCrash, KilledDuringTheTipsOnFatTheNextStartLeavesNoJournal) {
    for (const std::string tool : {"mkfs.fat", "fusefat"})
        if (!test::HaveTool(tool))
            GTEST_SKIP() << "needs the tool " << tool << " (scripts/install-deps.sh installs it)";
    MakeVolume({"mkfs.fat", "-F", "16"}, "fusefat", 64 * kMiB);
    std::smatch m;
    const std::string geometry = MustRun({"fsck.fat", "-v", "-n", loop_->Image()});
    ASSERT_TRUE(std::regex_search(geometry, m, std::regex("(\\d+) bytes per cluster")));
    const std::size_t cluster = std::stoul(m[1]);
    // Tips of every kind: within the first cluster, its last byte, none, one past a cluster.
    const std::size_t sizes[] = {1, cluster - 1, cluster, cluster + 1};
    for (int i = 0; i < 200; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        std::string content;
        while (content.size() < sizes[i % 4])
            content += name + " ";
        content.resize(sizes[i % 4]);
        test::WriteFile(mp_ + name, content);
    }
    ::sync();
    for (const auto& e : std::filesystem::directory_iterator(mp_)) {
        struct stat st {};
        ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
        const std::string name = e.path().filename().string();
        live_[name] = {ReadAll(e.path()), st.st_atim, st.st_mtim, st.st_mode & 07777};
    }
    const std::set<std::string> before = Tree(mp_);
    std::string caught;
    // The kill lands on a file within its first cluster, which only posix_fallocate extends.
    KillWipeWhen("gutmann", false, "T", [&](const std::string& path) {
        const auto it = live_.find(path.substr(mp_.size()));
        if (it == live_.end() || it->second.content.size() >= cluster || !Changed(path))
            return false;
        caught = path;
        return true;
    });
    ASSERT_FALSE(caught.empty());
    EXPECT_TRUE(HasOpen(OpenJournalEntries(JournalFolder()), "T"));

    const test::ProcessResult r = NextStart();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("restored the length"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(caught), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(JournalFolder())) << "the replay finished its journal";
    ExpectLiveFilesAsTheyWere();
    EXPECT_EQ(Tree(mp_), before) << "nothing was made or removed";
    // A second start finds nothing left to do.
    const test::ProcessResult again = NextStart();
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.err, "");
    const std::string img = loop_->Image();
    loop_->Unmount(mp_);
    EXPECT_NO_THROW(MustRun({"fsck.fat", "-n", img}));
}

enum class KillIn {
    fill,      // while a fill file is written with a method of many passes
    lastPart,  // while the last fill files are made, ext4's reservation lowered to 0
    nameStage, // in the name stage (after the fill, which is then still on the volume)
};

struct FillCase {
    std::string name;
    KillIn when;
    // After the kill, the test puts a file of its own at the path of the file the kill caught.
    bool someoneTakesAFillName;
};

void PrintTo(const FillCase& c, std::ostream* os) {
    *os << c.name;
}

class JournalCrashDuringFill : public JournalCrash,
                               public ::testing::WithParamInterface<FillCase> {};

TEST_P(JournalCrashDuringFill, TheNextStartRemovesTheFillAndPutsTheReservedClustersBack) {
    if (!test::HaveTool("mkfs.ext4"))
        GTEST_SKIP() << "needs the tool mkfs.ext4 (scripts/install-deps.sh installs it)";
    MakeExt4();
    ASSERT_GT(reserveBefore_, 0) << "ext4 holds clusters back on this volume";
    MakeLiveFiles(20);
    const std::set<std::string> before = Tree(mp_);
    std::string fillFile;
    const KillIn when = GetParam().when;
    const bool nameStage = when == KillIn::nameStage;
    // The reservation is 0 only while the last fill files are made.
    const std::int64_t reserveAtKill = when == KillIn::lastPart ? 0 : reserveBefore_;
    const auto ready = [&](const std::string& path) {
        struct stat st {};
        switch (when) {
        case KillIn::fill:
            // A fill file that is being written.
            if (::lstat(path.c_str(), &st) != 0 || st.st_blocks == 0)
                return false;
            fillFile = path;
            return true;
        case KillIn::lastPart:
            // The entry is made before the value is changed.
            return platform::ReadReservedClusters(reserveFile_) == 0;
        case KillIn::nameStage:
            // A live folder that has got files of the name stage.
            if (path.find("~WIPE") != std::string::npos)
                return false;
            for (const std::string& p : Tree(mp_))
                if (before.count(p) == 0 && p.find("~WIPE") == std::string::npos) {
                    fillFile = mp_ + p;
                    return true;
                }
            return false;
        }
        return false;
    };
    KillWipeWhen(when == KillIn::fill ? "gutmann" : "simple", nameStage,
                 when == KillIn::fill       ? "F"
                 : when == KillIn::lastPart ? "R"
                                            : "N",
                 ready, [&](test::ChildProcess& wipe) {
                     // A start of the program while the wipe runs leaves the running job's journal
                     // alone.
                     const test::ProcessResult r = NextStart();
                     EXPECT_EQ(r.exitCode, 0) << r.err;
                     EXPECT_EQ(r.err, "");
                     EXPECT_TRUE(wipe.Running());
                     EXPECT_TRUE(fillFile.empty() || std::filesystem::exists(fillFile));
                     EXPECT_EQ(platform::ReadReservedClusters(reserveFile_), reserveAtKill);
                 });
    if (when == KillIn::lastPart)
        for (const auto& [kind, path] : OpenJournalEntries(JournalFolder()))
            if (kind == "F")
                fillFile = path;
    ASSERT_FALSE(fillFile.empty());
    const std::string fillFolder = mp_ + "~WIPE0";
    ASSERT_TRUE(std::filesystem::exists(fillFolder));
    EXPECT_EQ(platform::ReadReservedClusters(reserveFile_), reserveAtKill);

    const std::string someones = "a file made after the crash under a fill file's name\n";
    if (GetParam().someoneTakesAFillName) {
        // The name of the fill file that holds the most: without it the volume is full.
        blkcnt_t most = -1;
        for (const auto& [kind, path] : OpenJournalEntries(JournalFolder())) {
            struct stat st {};
            if (kind == "F" && ::lstat(path.c_str(), &st) == 0 && st.st_blocks > most) {
                most = st.st_blocks;
                fillFile = path;
            }
        }
        ASSERT_EQ(::unlink(fillFile.c_str()), 0);
        ::sync(); // ext4 gives freed clusters out again once the deletion is committed
        test::WriteFile(fillFile, someones);
    }

    const test::ProcessResult r = NextStart();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ExpectLiveFilesAsTheyWere();
    EXPECT_EQ(platform::ReadReservedClusters(reserveFile_), reserveBefore_);
    EXPECT_TRUE(std::filesystem::is_empty(JournalFolder()));
    const std::set<std::string> now = Tree(mp_);
    if (GetParam().someoneTakesAFillName) {
        EXPECT_EQ(ReadAll(fillFile), someones);
        std::set<std::string> expected = before;
        expected.insert("~WIPE0");
        expected.insert(fillFile.substr(mp_.size()));
        EXPECT_EQ(now, expected) << "only that file and its folder are left";
    } else {
        // A kill in the instant between making a fill file and journaling it leaves that one
        // empty file, which no journal entry names, and so its folder too: allowed once.
        std::vector<std::string> left;
        for (const std::string& p : now)
            if (before.count(p) == 0)
                left.push_back(p);
        struct stat leftover {};
        const bool unjournaled =
            !nameStage && left.size() == 2 && left[0] == "~WIPE0" &&
            ::lstat((mp_ + left[1]).c_str(), &leftover) == 0 && leftover.st_size == 0 &&
            r.err.find(fillFolder + " holds what was not journaled") != std::string::npos;
        if (!unjournaled) {
            EXPECT_NE(r.err.find("removed the fill folder " + fillFolder), std::string::npos)
                << r.err;
        }
        if (nameStage)
            EXPECT_NE(r.err.find(" file(s) of the name stage from "), std::string::npos) << r.err;
        else
            EXPECT_NE(r.err.find("removed the fill file " + fillFile), std::string::npos) << r.err;
        // The name stage journals each folder before its first file: every file it made goes.
        EXPECT_TRUE(now == before || unjournaled)
            << "the fill files, their folder and the name stage's files are gone";
    }
    // The file system itself took the kill and the replay without damage.
    const std::string img = loop_->Image();
    loop_->Unmount(mp_);
    EXPECT_NO_THROW(MustRun({"e2fsck", "-f", "-n", img}));
}

INSTANTIATE_TEST_SUITE_P(Fill, JournalCrashDuringFill,
                         ::testing::Values(FillCase{"fill_removed", KillIn::fill, false},
                                           FillCase{"someones_file_kept", KillIn::fill, true},
                                           FillCase{"reserve_put_back", KillIn::lastPart, false},
                                           FillCase{"name_stage_files_removed", KillIn::nameStage,
                                                    false}),
                         [](const ::testing::TestParamInfo<FillCase>& p) { return p.param.name; });

struct FuseCase {
    std::string driver;
    std::vector<std::string> mkfs;
    std::vector<std::string> check; // a check of the unmounted image, or none
};

void PrintTo(const FuseCase& c, std::ostream* os) {
    *os << c.driver;
}

class JournalCrashOnFuse : public JournalCrash, public ::testing::WithParamInterface<FuseCase> {};

// A file system driven by a FUSE daemon, which outlives the killed wipe: the next start finds the
// fill files as the wipe made them and removes them.
TEST_P(JournalCrashOnFuse, KilledDuringTheFillTheNextStartRemovesTheFill) {
    const FuseCase& c = GetParam();
    for (const std::string& tool : {c.mkfs[0], c.driver})
        if (!test::HaveTool(tool))
            GTEST_SKIP() << "needs the tool " << tool << " (scripts/install-deps.sh installs it)";
    MakeVolume(c.mkfs, c.driver, 16 * kMiB);
    MakeLiveFiles(6, false);
    const std::set<std::string> before = Tree(mp_);
    noTips_ = true;
    std::string fillFile;
    KillWipeWhen("gutmann", false, "F", [&](const std::string& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || st.st_size == 0)
            return false;
        fillFile = path;
        return true;
    });
    ASSERT_FALSE(fillFile.empty());
    ASSERT_TRUE(std::filesystem::exists(fillFile));

    const test::ProcessResult r = NextStart();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("removed the fill file " + fillFile), std::string::npos) << r.err;
    ExpectLiveFilesAsTheyWere();
    EXPECT_EQ(Tree(mp_), before) << "the fill files and their folder are gone";
    EXPECT_TRUE(std::filesystem::is_empty(JournalFolder()));
    const std::string img = loop_->Image();
    loop_->Unmount(mp_);
    if (!c.check.empty()) {
        std::vector<std::string> check = c.check;
        check.push_back(img);
        EXPECT_NO_THROW(MustRun(check));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fuse, JournalCrashOnFuse,
    ::testing::Values(FuseCase{"fusefat", {"mkfs.fat", "-r", "64"}, {"fsck.fat", "-n"}},
                      FuseCase{"ntfs-3g", {"mkntfs", "-F", "-Q", "-q"}, {}}),
    [](const ::testing::TestParamInfo<FuseCase>& p) {
        return p.param.driver == "ntfs-3g" ? std::string("ntfs") : p.param.driver;
    });

} // namespace
} // namespace purgix
