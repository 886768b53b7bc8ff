// What a wipe must never do on a real volume (root, loop devices, ext4): reach into what is
// mounted inside a chosen folder, leave chosen data readable after an interruption while it
// says the data is gone, allocate the holes of a sparse file, or run twice at once on one volume.
#include "platform/fileops.h"
#include "support/loopdev.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/user_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace purgix {
namespace {

using test::LoopDevice;
using test::MustRun;
using test::TempDir;

constexpr std::int64_t kMiB = 1024 * 1024;
constexpr const char* kMarker = "PURGIX-SELECTION-MARKER";

std::string Repeated(const std::string& marker, std::size_t size) {
    std::string content;
    while (content.size() < size)
        content += marker;
    content.resize(size);
    return content;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::int64_t FreeBytes(const std::string& mp) {
    ::sync();
    struct statvfs st {};
    EXPECT_EQ(::statvfs(mp.c_str(), &st), 0);
    return static_cast<std::int64_t>(st.f_bfree) * static_cast<std::int64_t>(st.f_frsize);
}

// A folder mounted again at another place of the tree; unmounted on every way out.
class BindMount {
public:
    BindMount(const std::string& from, const std::string& to) : to_(to) {
        MustRun({"mount", "--bind", from, to});
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    ~BindMount() { ::umount2(to_.c_str(), 0); }

private:
    std::string to_;
};

// An ext4 volume of its own, and purgix-cli run in an environment inside the test's folder.
class Selection : public ::testing::Test {
protected:
    void SetUp() override {
        PURGIX_REQUIRE_ROOT();
        PURGIX_REQUIRE_TOOL("mkfs.ext4");
        env_ = std::make_unique<test::UserEnvironment>(dir_, dir_.File("home/"));
        loop_ = MakeVolume("vol.img", 96 * kMiB);
        mp_ = loop_->Mount(loop_->Path(), "ext4", dir_.File("mnt"));
        // Methods of 24 passes (a while on 64 MiB), 4 passes and one pass.
        const auto method = [](const char* name, const char* guid, int passes) {
            std::string text = std::string("  <algorithm name=\"") + name + "\" guid=\"" + guid +
                               "\" readonly=\"0\">\n";
            for (int i = 0; i < passes; ++i)
                text += "    <pass type=\"pattern\">5A</pass>\n";
            return text + "  </algorithm>\n";
        };
        std::filesystem::create_directories(dir_.File("data"));
        test::WriteFile(dir_.File("data/algorithm.xml"),
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<wiperalgorithms>\n" +
                            method("slow", kSlow, 24) + method("four", kFour, 4) +
                            method("one", kOne, 1) + "</wiperalgorithms>\n");
    }

    std::unique_ptr<LoopDevice> MakeVolume(const std::string& name, std::int64_t bytes) {
        const std::string img = test::MakeImage(dir_, name, bytes);
        MustRun({"mkfs.ext4", "-q", "-F", "-m", "0", "-E",
                 "lazy_itable_init=0,lazy_journal_init=0", img});
        return std::make_unique<LoopDevice>(dir_, img);
    }

    std::vector<std::string> Cli(std::vector<std::string> args) const {
        args.insert(args.begin(), {PURGIX_CLI_PATH, "--data-dir", dir_.File("data"), "--log-dir",
                                   dir_.File("logs")});
        return args;
    }
    test::ProcessResult Run(const std::vector<std::string>& args) const {
        return test::RunProcess(Cli(args), env_->Variables(), {"SUDO_USER", "PKEXEC_UID"});
    }

    // The raw bytes of the volume still hold the marker.
    bool MarkerOnDisk() const {
        ::sync();
        return ReadAll(loop_->Image()).find(kMarker) != std::string::npos;
    }

    // Waits until the process has written `bytes` to the disk; false when it ended first.
    static bool WaitForWrites(test::ChildProcess& process, std::int64_t bytes) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::int64_t written = 0;
        while (process.Running() && written < bytes &&
               std::chrono::steady_clock::now() < deadline) {
            std::ifstream io("/proc/" + std::to_string(process.Pid()) + "/io");
            for (std::string key; io >> key;) {
                std::int64_t value = 0;
                io >> value;
                if (key == "write_bytes:")
                    written = value;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return process.Running();
    }

    std::vector<std::string> Logs() const {
        std::vector<std::string> logs;
        for (const auto& e : std::filesystem::directory_iterator(dir_.File("logs")))
            logs.push_back(e.path().string());
        std::sort(logs.begin(), logs.end());
        return logs;
    }

    static constexpr const char* kSlow = "{7E1D3C8A-0000-4000-8000-000000000070}";
    static constexpr const char* kOne = "{7E1D3C8A-0000-4000-8000-000000000071}";
    static constexpr const char* kFour = "{7E1D3C8A-0000-4000-8000-000000000072}";
    TempDir dir_;
    std::unique_ptr<test::UserEnvironment> env_;
    std::unique_ptr<LoopDevice> loop_;
    std::string mp_;
};

// A bind mount of a folder that was not chosen, and another volume, inside the chosen folder:
// both stay byte for byte as they were, the job says why it left them and is not a success.
TEST_F(Selection, MountPointsInsideAChosenFolderAreLeftAlone) {
    std::filesystem::create_directories(mp_ + "keep");
    std::filesystem::create_directories(mp_ + "sel/bound");
    std::filesystem::create_directories(mp_ + "sel/other");
    test::WriteFile(mp_ + "keep/kept.txt", "never chosen");
    test::WriteFile(mp_ + "sel/chosen.txt", "chosen");
    auto second = MakeVolume("second.img", 16 * kMiB);
    const std::string other = second->Mount(second->Path(), "ext4", mp_ + "sel/other");
    test::WriteFile(other + "elsewhere.txt", "another volume");
    {
        const BindMount bind(mp_ + "keep", mp_ + "sel/bound");
        const test::ProcessResult r = Run({"files", "--yes", "--method", kOne, mp_ + "sel"});
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_FALSE(std::filesystem::exists(mp_ + "sel/chosen.txt"));
        EXPECT_EQ(ReadAll(mp_ + "keep/kept.txt"), "never chosen");
        EXPECT_EQ(ReadAll(other + "elsewhere.txt"), "another volume");
        // Each mount is a volume of its own, and so a job with a log of its own.
        std::string log;
        for (const std::string& l : Logs())
            log += ReadAll(l);
        for (const char* name : {"sel/bound/ (Mount point, left alone)",
                                 "sel/other/ (Mount point, left alone)"})
            EXPECT_NE(log.find(mp_ + name), std::string::npos) << log;
    }
    second->Unmount(other);
}

// Ended by SIGTERM half-way through a 64 MiB file: the file keeps its name and length, the log
// is signed and says so; the next run reaches every byte.
TEST_F(Selection, AnInterruptedWipeLeavesTheFileWholeAndTheNextRunWipesIt) {
    const std::string file = mp_ + "big.bin";
    test::WriteFile(file, Repeated(kMarker, 64 * kMiB));
    ::sync();
    ASSERT_TRUE(MarkerOnDisk());
    {
        test::ChildProcess wipe(Cli({"files", "--yes", "--method", kSlow, file}),
                                env_->Variables(), {"SUDO_USER", "PKEXEC_UID"});
        // Once a few passes' worth of bytes went to the disk, the run is told to end.
        ASSERT_TRUE(WaitForWrites(wipe, 100 * kMiB))
            << "the wipe ended before it could be interrupted";
        wipe.Kill(SIGTERM);
        const test::ProcessResult r = wipe.Wait();
        EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    }
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << "the file keeps its name";
    EXPECT_EQ(st.st_size, 64 * kMiB);
    const std::vector<std::string> logs = Logs();
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = ReadAll(logs[0]);
    EXPECT_NE(log.find(file + " (Aborted by user)"), std::string::npos) << log;
    const test::ProcessResult check = Run({"check-log", logs[0]});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;

    const test::ProcessResult again = Run({"files", "--yes", "--method", kOne, file});
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_FALSE(std::filesystem::exists(file));
    loop_->Unmount(mp_);
    EXPECT_FALSE(MarkerOnDisk());
}

// The kernel's wait for a lease holder to let go, shortened for a test and put back afterwards.
class LeaseBreakTime {
public:
    explicit LeaseBreakTime(const std::string& seconds) : old_(ReadAll(kFile)) {
        test::WriteFile(kFile, seconds + "\n");
    }
    LeaseBreakTime(const LeaseBreakTime&) = delete;
    LeaseBreakTime& operator=(const LeaseBreakTime&) = delete;
    ~LeaseBreakTime() { test::WriteFile(kFile, old_); }

private:
    static constexpr const char* kFile = "/proc/sys/fs/lease-break-time";
    std::string old_;
};

// Another process opens the file while it is being wiped: the wipe lets go, the item fails with
// the reason, and it is not reported as wiped.
TEST_F(Selection, AFileOpenedByAnotherProcessDuringTheWipeIsNotReportedWiped) {
    const LeaseBreakTime shortWait("2");
    const std::string file = mp_ + "shared.bin";
    test::WriteFile(file, Repeated(kMarker, 32 * kMiB));
    test::ChildProcess wipe(Cli({"files", "--yes", "--method", kSlow, file}), env_->Variables(),
                            {"SUDO_USER", "PKEXEC_UID"});
    ASSERT_TRUE(WaitForWrites(wipe, 40 * kMiB)) << "the wipe ended before the file was opened";
    // Returns once the wipe has let go of its lease, or the kernel broke it.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    if (fd >= 0)
        ::close(fd);
    const test::ProcessResult r = wipe.Wait();
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    const std::string log = ReadAll(Logs().at(0));
    EXPECT_NE(log.find(file + " (File access denied)"), std::string::npos) << log;
    EXPECT_NE(log.find("another process opened the file"), std::string::npos) << log;
    EXPECT_EQ(log.find(file + " ("), log.find(file + " (File access denied)"))
        << "the file has no success line";
    EXPECT_TRUE(std::filesystem::exists(file));
}

// A 10 GiB file with 1 MiB of data on a 64 MiB volume: only the data is overwritten, no hole is
// allocated, and the volume's free space is what it was plus the file's data.
TEST_F(Selection, AFileWithHolesIsWipedWithoutFillingTheVolume) {
    const std::string file = mp_ + "sparse.bin";
    {
        std::ofstream out(file, std::ios::binary);
        out.seekp(5 * 1024 * kMiB);
        const std::string data = Repeated(kMarker, kMiB);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    ASSERT_EQ(::truncate(file.c_str(), 10 * 1024 * kMiB), 0);
    const std::int64_t before = FreeBytes(mp_);
    const test::ProcessResult r = Run({"files", "--yes", "--method", kOne, file});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_GE(FreeBytes(mp_), before + kMiB);
    loop_->Unmount(mp_);
    EXPECT_FALSE(MarkerOnDisk());
}

// A second free-space run on a volume that one is filling ends at once, changing nothing; the
// first ends as if alone.
TEST_F(Selection, ASecondFreeSpaceRunOnABusyVolumeEndsAtOnce) {
    test::ChildProcess first(Cli({"freespace", "--yes", "--method", kFour, mp_}),
                             env_->Variables(), {"SUDO_USER", "PKEXEC_UID"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (first.Running() && !std::filesystem::exists(mp_ + "~WIPE0") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(first.Running());
    const auto start = std::chrono::steady_clock::now();
    const test::ProcessResult second = Run({"freespace", "--yes", "--method", kOne, mp_});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(second.exitCode, 75) << second.out << second.err;
    EXPECT_NE(second.err.find("Another free-space wipe of this volume is running."),
              std::string::npos)
        << second.err;
    EXPECT_FALSE(std::filesystem::exists(mp_ + "~WIPE1"));
    const test::ProcessResult r = first.Wait();
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_FALSE(std::filesystem::exists(mp_ + "~WIPE0"));
}

// Where the first byte of the file `fd` lies on its volume.
std::int64_t PhysicalOffset(int fd) {
    std::vector<std::uint64_t> buffer((sizeof(struct fiemap) + sizeof(struct fiemap_extent)) / 8 + 1);
    auto* map = reinterpret_cast<struct fiemap*>(buffer.data());
    map->fm_length = 1;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = 1;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents != 1)
        return -1;
    return static_cast<std::int64_t>(map->fm_extents[0].fe_physical);
}

// A tree deeper than one path can name (20 folders of 240-character names): the free-space wipe
// reaches the slack behind its deepest file, and a wipe of the tree names, wipes and removes
// every file and folder in it.
TEST_F(Selection, ATreeDeeperThanAPathCanNameIsWipedToItsBottom) {
    std::filesystem::create_directories(mp_ + "tree");
    const std::string file = test::MakeDeepFile(mp_ + "tree", 20, 240, "deep.txt", "kept");
    ASSERT_GT(file.size(), static_cast<std::size_t>(PATH_MAX));
    std::int64_t physical = -1;
    {
        const platform::UniqueFd fd = platform::OpenLongPath(AT_FDCWD, file, O_RDONLY);
        ASSERT_TRUE(fd.Valid());
        physical = PhysicalOffset(fd.Get());
    }
    ASSERT_GT(physical, 0);
    // The marker goes into the slack behind the file's four bytes, with the volume unmounted.
    loop_->Unmount(mp_);
    {
        const platform::UniqueFd image(::open(loop_->Image().c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_EQ(::pwrite(image.Get(), kMarker, std::strlen(kMarker), physical + 100),
                  static_cast<ssize_t>(std::strlen(kMarker)));
    }
    ASSERT_TRUE(MarkerOnDisk());
    mp_ = loop_->Mount(loop_->Path(), "ext4", dir_.File("mnt"));

    const test::ProcessResult tips =
        Run({"freespace", "--yes", "--method", kOne, "--no-deleted-names", mp_});
    EXPECT_EQ(tips.exitCode, 0) << tips.out << tips.err;
    EXPECT_FALSE(MarkerOnDisk());
    {
        // The file's own data is untouched; then it gets 64 KiB of markers for the file wipe.
        const platform::UniqueFd fd = platform::OpenLongPath(AT_FDCWD, file, O_RDWR);
        ASSERT_TRUE(fd.Valid());
        char kept[8] = {};
        ASSERT_EQ(::pread(fd.Get(), kept, sizeof kept, 0), 4);
        EXPECT_EQ(std::string(kept, 4), "kept");
        const std::string data = Repeated(kMarker, 64 * 1024);
        ASSERT_EQ(::pwrite(fd.Get(), data.data(), data.size(), 0),
                  static_cast<ssize_t>(data.size()));
    }

    const test::ProcessResult r = Run({"files", "--yes", "--method", kOne, mp_ + "tree"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_FALSE(std::filesystem::exists(mp_ + "tree"));
    std::string log;
    for (const std::string& l : Logs())
        log += ReadAll(l);
    EXPECT_NE(log.find("/deep.txt (65536 Byte"), std::string::npos);
    EXPECT_EQ(log.find("(Wipe failed)"), std::string::npos);
    loop_->Unmount(mp_);
    EXPECT_FALSE(MarkerOnDisk());
}

} // namespace
} // namespace purgix
