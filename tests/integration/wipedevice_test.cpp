// Device and partition wiping on loop devices: whole disks, partitions (mounted, unmounted, busy,
// FUSE), pass sizes, cancel and write errors, and purgix-cli disk / partition.
#include "wipe/wipelibfuncs.h"

#include "cli/cli.h"
#include "drives/devices.h"
#include "jobs/jobqueue.h"
#include "jobs/wipe_volume.h"
#include "platform/blockdev.h"
#include "platform/debug.h"
#include "platform/fd.h"
#include "platform/messages.h"
#include "platform/notify.h"
#include "platform/rawwriter.h"
#include "platform/text.h"
#include "support/fault_stream.h"
#include "support/loopdev.h"
#include "support/process.h"
#include "wipe/wipeutils.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

namespace purgix {
namespace {

using test::IsMounted;
using test::LoopDevice;
using test::MustRun;
using test::ReadFile;
using test::TempDir;

constexpr std::int64_t kMiB = 1024 * 1024;
constexpr const char* kThreePass = "{7E1D3C8A-0000-4000-8000-000000000003}";
constexpr const char* kOnePass = "{7E1D3C8A-0000-4000-8000-000000000001}";

// A method file with a 3-pass method ending in A5 and a 1-pass method of 3C.
std::string MethodFile(const TempDir& dir) {
    const std::string path = dir.File("algorithm.xml");
    test::WriteFile(path, std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<wiperalgorithms>
  <algorithm name="three" guid=")") +
                              kThreePass + R"(" readonly="0">
    <pass type="pattern">00</pass>
    <pass type="random" len="65536"/>
    <pass type="pattern">A5</pass>
  </algorithm>
  <algorithm name="one" guid=")" +
                              kOnePass + R"(" readonly="0">
    <pass type="pattern">3C</pass>
  </algorithm>
</wiperalgorithms>
)");
    return path;
}

std::string KernelName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

std::unique_ptr<TDeviceInfo> Snapshot(const LoopDevice& loop) {
    const auto disks = platform::ListDiskKernelNames();
    const auto it = std::find(disks.begin(), disks.end(), KernelName(loop.Path()));
    if (it == disks.end())
        return nullptr;
    return std::make_unique<TDeviceInfo>(static_cast<int>(it - disks.begin()), true, disks);
}

std::unique_ptr<LoopDevice> MakeDisk(const TempDir& dir, const std::string& name,
                                     std::int64_t bytes, const std::string& script) {
    const std::string img = test::MakeImage(dir, name, bytes);
    if (!script.empty()) {
        test::WriteFile(dir.File(name + ".table"), script);
        MustRun(
            {"sh", "-c",
             "sfdisk -q --no-reread --no-tell-kernel " + img + " < " + dir.File(name + ".table")});
    }
    auto loop = std::make_unique<LoopDevice>(dir, img);
    if (!script.empty())
        loop->AddPartitions();
    return loop;
}

const TDevicePartitionInformation* PartitionNumber(const TDeviceInfo& disk, std::uint32_t n) {
    for (int i = 0; i < disk.PartitionCount(); ++i)
        if (disk.GetPartition(i)->Valid() && disk.GetPartition(i)->Number() == n)
            return disk.GetPartition(i);
    return nullptr;
}

// Reads `length` bytes of a block device from `offset`.
std::string ReadDevice(const std::string& path, std::int64_t offset, std::int64_t length) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    std::string data(static_cast<std::size_t>(length), '\0');
    std::size_t got = 0;
    while (fd >= 0 && got < data.size()) {
        const ssize_t n =
            ::pread(fd, data.data() + got, data.size() - got, offset + static_cast<off_t>(got));
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (fd >= 0)
        ::close(fd);
    data.resize(got);
    return data;
}

bool AllBytes(const std::string& data, char value) {
    return !data.empty() && data.find_first_not_of(value) == std::string::npos;
}

// The engine with its log lines captured.
struct Engine {
    TKLWiper wiper;
    std::vector<std::string> ok;
    std::vector<std::string> errors;

    Engine(const std::string& methodFile, const char* guid, TWipeType type) {
        wiper.SetAlgorithmFile(methodFile);
        wiper.SetAlgorithmGUID(guid);
        wiper.SetWipeType(type);
        wiper.SetOnDebugLog([this](const std::string& data) {
            std::string line = data;
            if (line.size() >= 4 && line.compare(line.size() - 4, 4, "<br>") == 0)
                line.resize(line.size() - 4);
            if (line.rfind("OK:", 0) == 0)
                ok.push_back(line.substr(3));
            else if (line.rfind("Error:", 0) == 0)
                errors.push_back(line.substr(6));
        });
    }
    std::int32_t Run() {
        EXPECT_EQ(wiper.InitializeWipeJob(), WIPE_OK);
        const std::int32_t r = wiper.ExecuteJob();
        wiper.CloseWipeJob();
        return r;
    }
};

struct RecordedWrite {
    int pass;
    std::int64_t position;
    std::size_t length;
};

// Passes every call on to the device and records the writes; fails with EIO the write that
// would cover byte `failAt` of pass `failPass` (counting passes by seeks to the range start).
class RecordingStream final : public platform::IStreamHandle {
public:
    explicit RecordingStream(platform::IStreamHandle& inner, std::int64_t rangeStart = 0)
        : inner_(inner), rangeStart_(rangeStart) {}
    int Seek(std::int64_t position) override {
        if (position == rangeStart_)
            ++pass_;
        position_ = position;
        return inner_.Seek(position);
    }
    platform::IoResult Write(const void* data, std::size_t length) override {
        if (pass_ == failPass && failAt >= position_ &&
            failAt < position_ + static_cast<std::int64_t>(length))
            return {0, EIO};
        const platform::IoResult r = inner_.Write(data, length);
        if (r.Ok()) {
            (*writes).push_back({pass_, position_, r.bytes});
            position_ += static_cast<std::int64_t>(r.bytes);
        }
        return r;
    }

    std::shared_ptr<std::vector<RecordedWrite>> writes =
        std::make_shared<std::vector<RecordedWrite>>();
    int failPass = -1;
    std::int64_t failAt = -1;

private:
    platform::IStreamHandle& inner_;
    std::int64_t rangeStart_;
    int pass_ = 0;
    std::int64_t position_ = 0;
};

TEST(WipeDevice, WholeDiskHoldsTheLastPassAndLosesItsTable) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("sfdisk");
    PURGIX_REQUIRE_TOOL("partx");
    TempDir dir;
    const std::int64_t size = 64 * kMiB;
    auto loop = MakeDisk(dir, "disk.img", size,
                         "label: gpt\nstart=2048, size=20MiB\nstart=43008, size=20MiB\n");
    auto disk = Snapshot(*loop);
    ASSERT_TRUE(disk && disk->Valid());
    ASSERT_EQ(platform::PartitionsOf(KernelName(loop->Path())).size(), 2u);

    Engine e(MethodFile(dir), kThreePass, wt_device);
    e.wiper.Devices().emplace_back(*disk);
    EXPECT_EQ(e.Run(), WIPE_OK);
    EXPECT_TRUE(e.errors.empty()) << e.errors.front();
    ASSERT_EQ(e.ok.size(), 1u);
    EXPECT_EQ(e.ok[0], loop->Path() + " => succesfully wiped.");
    EXPECT_EQ(e.wiper.JobsBytesWritten(), 3 * size);

    EXPECT_TRUE(AllBytes(ReadDevice(loop->Path(), 0, size), '\xA5'));
    EXPECT_TRUE(AllBytes(ReadFile(loop->Image()), '\xA5'));
    // No table on the disk, and none in the kernel's view.
    EXPECT_NE(test::RunProcess({"sfdisk", "--json", loop->Image()}).exitCode, 0);
    EXPECT_TRUE(platform::PartitionsOf(KernelName(loop->Path())).empty());
}

TEST(WipeDevice, PassesOf120MillionBytesWriteWholeBlocks) {
    PURGIX_REQUIRE_ROOT();
    TempDir dir;
    const std::int64_t size = 120000000;
    auto loop = MakeDisk(dir, "disk.img", size, "");
    auto disk = Snapshot(*loop);
    ASSERT_TRUE(disk && disk->Valid());
    ASSERT_EQ(disk->Capacity(), size);

    Engine e(MethodFile(dir), kThreePass, wt_device);
    e.wiper.Devices().emplace_back(*disk);
    std::shared_ptr<std::vector<RecordedWrite>> writes;
    e.wiper.SetDeviceStreamWrap([&writes](platform::IStreamHandle& device) {
        auto s = std::make_unique<RecordingStream>(device);
        writes = s->writes;
        return s;
    });
    EXPECT_EQ(e.Run(), WIPE_OK);
    ASSERT_TRUE(writes);
    ASSERT_EQ(writes->size(), 9u);
    for (int pass = 0; pass < 3; ++pass) {
        const auto* w = &(*writes)[static_cast<std::size_t>(pass) * 3];
        EXPECT_EQ(w[0].pass, pass + 1);
        EXPECT_EQ(w[0].position, 0);
        EXPECT_EQ(w[0].length, 51200000u);
        EXPECT_EQ(w[1].position, 51200000);
        EXPECT_EQ(w[1].length, 51200000u);
        EXPECT_EQ(w[2].position, 102400000);
        EXPECT_EQ(w[2].length, 17600000u);
    }
    EXPECT_TRUE(AllBytes(ReadFile(loop->Image()), '\xA5'));
}

class PartitionWipe : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::IsRoot())
            GTEST_SKIP() << "needs root for loop devices and mounts";
        for (const char* tool : {"sfdisk", "partx", "mkfs.ext4"})
            if (!test::HaveTool(tool))
                GTEST_SKIP() << "needs the tool " << tool;
        loop_ = MakeDisk(dir_, "disk.img", 64 * kMiB,
                         "label: dos\nstart=2048, size=30MiB, type=83\n"
                         "start=63488, size=30MiB, type=83\n");
        for (int n = 1; n <= 2; ++n)
            MustRun({"mkfs.ext4", "-q", "-F", "-m", "0", "-E",
                     "lazy_itable_init=0,lazy_journal_init=0", loop_->Partition(n)});
        methods_ = MethodFile(dir_);
    }
    std::string PartBytes(const TDevicePartitionInformation& p) {
        ::sync();
        return ReadDevice(loop_->Path(), p.StartingOffset(), p.Len());
    }

    TempDir dir_;
    std::unique_ptr<LoopDevice> loop_;
    std::string methods_;
};

TEST_F(PartitionWipe, MountedPartitionIsUnmountedAndOverwrittenFromItsFirstByte) {
    const std::string mp = loop_->Mount(loop_->Partition(1), "ext4", dir_.File("p1"));
    auto disk = Snapshot(*loop_);
    ASSERT_TRUE(disk);
    const auto* p1 = PartitionNumber(*disk, 1);
    const auto* p2 = PartitionNumber(*disk, 2);
    ASSERT_TRUE(p1 && p2);
    ASSERT_EQ(p1->DriveLetter(), mp);
    const std::string before2 = PartBytes(*p2);

    Engine e(methods_, kOnePass, wt_partitions);
    e.wiper.Partitions().emplace_back(*p1);
    EXPECT_EQ(e.Run(), WIPE_OK);
    EXPECT_TRUE(e.errors.empty()) << e.errors.front();
    ASSERT_EQ(e.ok.size(), 1u);
    EXPECT_EQ(e.ok[0], loop_->Partition(1) + " => succesfully wiped.");
    EXPECT_FALSE(IsMounted(mp));
    EXPECT_TRUE(AllBytes(PartBytes(*p1), '\x3C'));
    EXPECT_TRUE(PartBytes(*p2) == before2);
    // The table in front of the partitions is untouched.
    EXPECT_EQ(MustRun({"sfdisk", "--dump", loop_->Image()}).find("start=        2048") !=
                  std::string::npos,
              true);
}

// A whole disk whose partition is mounted cannot be claimed at once: the partition is unmounted,
// the disk claimed, and then every byte written.
TEST_F(PartitionWipe, WholeDiskWithAMountedPartitionIsUnmountedFirst) {
    const std::string mp = loop_->Mount(loop_->Partition(2), "ext4", dir_.File("p2"));
    auto disk = Snapshot(*loop_);
    ASSERT_TRUE(disk);
    Engine e(methods_, kOnePass, wt_device);
    e.wiper.SetAutoCreatePartition(false);
    e.wiper.Devices().emplace_back(*disk);
    EXPECT_EQ(e.Run(), WIPE_OK);
    EXPECT_TRUE(e.errors.empty()) << e.errors.front();
    ASSERT_EQ(e.ok.size(), 1u);
    EXPECT_EQ(e.ok[0], loop_->Path() + " => succesfully wiped.");
    EXPECT_FALSE(IsMounted(mp));
    EXPECT_TRUE(AllBytes(ReadFile(loop_->Image()), '\x3C'));
}

TEST_F(PartitionWipe, UnmountedPartitionIsWipedWhileTheOtherStaysMounted) {
    const std::string mp2 = loop_->Mount(loop_->Partition(2), "ext4", dir_.File("p2"));
    test::WriteFile(mp2 + "keep.txt", "keep me");
    ::sync();
    auto disk = Snapshot(*loop_);
    const auto* p1 = PartitionNumber(*disk, 1);
    const auto* p2 = PartitionNumber(*disk, 2);
    ASSERT_TRUE(p1 && p2);
    ASSERT_EQ(p1->DriveLetter(), "");
    const std::string before2 = PartBytes(*p2);

    Engine e(methods_, kThreePass, wt_partitions);
    e.wiper.Partitions().emplace_back(*p1);
    EXPECT_EQ(e.Run(), WIPE_OK);
    EXPECT_TRUE(e.errors.empty()) << e.errors.front();
    ASSERT_EQ(e.ok.size(), 1u);
    EXPECT_EQ(e.ok[0], loop_->Partition(1) + " => succesfully wiped.");
    EXPECT_TRUE(AllBytes(PartBytes(*p1), '\xA5'));
    EXPECT_TRUE(IsMounted(mp2));
    EXPECT_TRUE(PartBytes(*p2) == before2);
    EXPECT_EQ(ReadFile(mp2 + "keep.txt"), "keep me");
}

TEST_F(PartitionWipe, BusyFileSystemIsRefusedWithNothingWritten) {
    const std::string mp = loop_->Mount(loop_->Partition(1), "ext4", dir_.File("p1"));
    test::WriteFile(mp + "open.txt", "held open");
    // Closed on every way out: an open file left behind would keep the mount busy for good.
    platform::UniqueFd held(::open((mp + "open.txt").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(held);
    ::sync();
    auto disk = Snapshot(*loop_);
    const auto* p1 = PartitionNumber(*disk, 1);
    ASSERT_TRUE(p1);
    const std::string before = PartBytes(*p1);

    Engine e(methods_, kOnePass, wt_partitions);
    e.wiper.Partitions().emplace_back(*p1);
    EXPECT_EQ(e.Run(), WIPE_DEVICE_FAILED);
    EXPECT_TRUE(e.ok.empty());
    ASSERT_EQ(e.errors.size(), 2u);
    EXPECT_EQ(e.errors[0], disk->Modelname() + "=> Access denied for device");
    // What is in the way follows, so that the user knows what to unmount or close.
    EXPECT_NE(e.errors[1].find("mounted at " + platform::WithoutTrailingSlash(mp)),
              std::string::npos)
        << e.errors[1];
    EXPECT_TRUE(IsMounted(mp));
    EXPECT_TRUE(PartBytes(*p1) == before);
    held.Reset();
}

TEST_F(PartitionWipe, FusefatMountThatNamesNoDeviceIsRefused) {
    if (!test::HaveTool("fusefat") || !test::HaveTool("mkfs.fat"))
        GTEST_SKIP() << "needs fusefat and mkfs.fat";
    MustRun({"mkfs.fat", loop_->Partition(1)});
    const std::string mp = loop_->Mount(loop_->Partition(1), "fusefat-unnamed", dir_.File("p1"));
    auto disk = Snapshot(*loop_);
    const auto* p1 = PartitionNumber(*disk, 1);
    ASSERT_TRUE(p1);
    const std::string before = PartBytes(*p1);

    Engine e(methods_, kOnePass, wt_partitions);
    e.wiper.Partitions().emplace_back(*p1);
    EXPECT_EQ(e.Run(), WIPE_DEVICE_FAILED);
    EXPECT_TRUE(e.ok.empty());
    ASSERT_EQ(e.errors.size(), 2u);
    EXPECT_EQ(e.errors[0], disk->Modelname() + "=> Access denied for device");
    // The mount names no device, but the daemon that serves it holds the device open.
    EXPECT_NE(e.errors[1].find("open in process"), std::string::npos) << e.errors[1];
    EXPECT_NE(e.errors[1].find("(fusefat)"), std::string::npos) << e.errors[1];
    EXPECT_TRUE(IsMounted(mp));
    EXPECT_TRUE(PartBytes(*p1) == before);
}

TEST(WipeDevice, CancelDuringTheSecondPassStopsTheJob) {
    PURGIX_REQUIRE_ROOT();
    TempDir dir;
    const std::int64_t size = 64 * kMiB;
    auto loop1 = MakeDisk(dir, "one.img", size, "");
    auto loop2 = MakeDisk(dir, "two.img", size, "");
    auto disk1 = Snapshot(*loop1);
    auto disk2 = Snapshot(*loop2);
    ASSERT_TRUE(disk1 && disk2);

    Engine e(MethodFile(dir), kThreePass, wt_device);
    e.wiper.Devices().emplace_back(*disk1);
    e.wiper.Devices().emplace_back(*disk2);
    std::vector<int> stages;
    e.wiper.SetProgressCallBack([&stages](TKLWiper&, const std::string&, std::int32_t stage,
                                          std::int32_t pass, std::int32_t, std::int64_t,
                                          std::int64_t, std::int64_t, std::int64_t, bool& cancel) {
        stages.push_back(stage);
        if (pass == 2)
            cancel = true;
        else // let the next report through the 500 ms throttle
            std::this_thread::sleep_for(std::chrono::milliseconds(520));
    });
    EXPECT_EQ(e.Run(), WIPE_OK);
    EXPECT_TRUE(e.wiper.Cancelled());
    EXPECT_TRUE(e.ok.empty());
    ASSERT_EQ(e.errors.size(), 1u);
    EXPECT_EQ(e.errors[0], disk1->Modelname() + " (Aborted by user)");
    ASSERT_FALSE(stages.empty());
    EXPECT_TRUE(std::all_of(stages.begin(), stages.end(), [](int s) { return s == STAGE_DEVICE; }));
    // Pass 3 never started on the first disk; the second disk was never touched.
    const std::string image1 = ReadFile(loop1->Image());
    EXPECT_EQ(image1.find(std::string(4096, '\xA5')), std::string::npos);
    EXPECT_TRUE(AllBytes(ReadFile(loop2->Image()), '\0'));
}

TEST(WipeDevice, WriteErrorAtAnOffsetFailsTheDevice) {
    PURGIX_REQUIRE_ROOT();
    TempDir dir;
    const std::int64_t size = 120000000;
    auto loop = MakeDisk(dir, "disk.img", size, "");
    auto disk = Snapshot(*loop);
    ASSERT_TRUE(disk);

    Engine e(MethodFile(dir), kThreePass, wt_device);
    e.wiper.Devices().emplace_back(*disk);
    std::shared_ptr<std::vector<RecordedWrite>> writes;
    e.wiper.SetDeviceStreamWrap([&writes](platform::IStreamHandle& device) {
        auto s = std::make_unique<RecordingStream>(device);
        s->failPass = 2;
        s->failAt = 60000000;
        writes = s->writes;
        return s;
    });
    EXPECT_EQ(e.Run(), WIPE_DEVICE_FAILED);
    EXPECT_TRUE(e.ok.empty());
    ASSERT_EQ(e.errors.size(), 1u);
    EXPECT_EQ(e.errors[0], disk->Modelname() + "=> Access denied for device");
    ASSERT_TRUE(writes);
    EXPECT_EQ(writes->size(), 4u); // pass 1 whole, pass 2 up to the failing block
    const std::string image = ReadFile(loop->Image());
    EXPECT_TRUE(AllBytes(image.substr(51200000), '\0')); // pass 1 wrote zeros there
}

TEST(WipeDevice, ADeviceThatIsNoLongerWhatWasListedIsNotOpened) {
    PURGIX_REQUIRE_ROOT();
    TempDir dir;
    auto loop = MakeDisk(dir, "disk.img", 8 * kMiB, "");
    auto disk = Snapshot(*loop);
    ASSERT_TRUE(disk);
    const std::string path = loop->Path();
    loop.reset(); // detached; the number may now belong to another device
    auto other = MakeDisk(dir, "other.img", 16 * kMiB, "");

    Engine e(MethodFile(dir), kOnePass, wt_device);
    e.wiper.Devices().emplace_back(*disk);
    EXPECT_EQ(e.Run(), WIPE_FAILED);
    ASSERT_EQ(e.errors.size(), 1u);
    EXPECT_EQ(e.errors[0], disk->Modelname() + " => Could not get exclusive lock for drive");
    EXPECT_TRUE(AllBytes(ReadFile(other->Image()), '\0'));
}

// purgix-cli disk and partition, run in this process (the loop helper holds the devices open,
// and another process holding a device makes the raw writer refuse it).
class CliDeviceWipe : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::IsRoot())
            GTEST_SKIP() << "needs root for loop devices";
        // Every folder of the user inside the test's folder; put back in TearDown, so that the
        // tests that follow make their temporary folders where they did before.
        for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                                "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"}) {
            Save(var);
            const std::string p = dir_.File(var);
            std::filesystem::create_directories(p);
            ::setenv(var, p.c_str(), 1);
        }
        Save("PURGIX_REGISTRY_DIR");
        ::setenv("PURGIX_REGISTRY_DIR", dir_.File("registry").c_str(), 1);
        Save("PURGIX_JOURNAL_DIR");
        ::setenv("PURGIX_JOURNAL_DIR", dir_.File("journal").c_str(), 1);
        ::unsetenv("SUDO_USER");
        ::unsetenv("PKEXEC_UID");
        MethodFile(dir_);
    }
    void TearDown() override {
        for (const auto& [var, value] : saved_) {
            if (value)
                ::setenv(var.c_str(), value->c_str(), 1);
            else
                ::unsetenv(var.c_str());
        }
    }
    void Save(const char* var) {
        const char* value = std::getenv(var);
        saved_.emplace_back(var, value ? std::optional<std::string>(value) : std::nullopt);
    }
    int Cli(std::vector<std::string> args) {
        args.insert(args.begin(),
                    {"purgix-cli", "--data-dir", dir_.Path(), "--log-dir", dir_.File("logs")});
        std::vector<const char*> argv;
        for (const std::string& a : args)
            argv.push_back(a.c_str());
        out_.str("");
        err_.str("");
        return cli::RunCli(static_cast<int>(argv.size()), argv.data(), out_, err_);
    }
    std::vector<std::string> Logs() {
        std::vector<std::string> names;
        if (std::filesystem::is_directory(dir_.File("logs")))
            for (const auto& e : std::filesystem::directory_iterator(dir_.File("logs")))
                names.push_back(e.path().filename().string());
        return names;
    }

    TempDir dir_;
    std::ostringstream out_;
    std::ostringstream err_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(CliDeviceWipe, DiskNeedsTheConfirmationWord) {
    auto loop = MakeDisk(dir_, "disk.img", 8 * kMiB, "");
    EXPECT_EQ(Cli({"disk", "--method", kOnePass, loop->Path()}), cli::kExitUsage);
    EXPECT_NE(err_.str().find("--confirm DELETE"), std::string::npos) << err_.str();
    EXPECT_EQ(Cli({"disk", "--method", kOnePass, "--confirm", "DELETE ", loop->Path()}),
              cli::kExitUsage);
    EXPECT_EQ(Cli({"disk", "--method", kOnePass, "--yes", loop->Path()}), cli::kExitUsage);
    EXPECT_TRUE(AllBytes(ReadFile(loop->Image()), '\0'));
    EXPECT_TRUE(Logs().empty());

    EXPECT_EQ(Cli({"disk", "--method", kOnePass, "--confirm", "delete", "--no-partition-table",
                   loop->Path()}),
              cli::kExitOk)
        << out_.str() << err_.str();
    EXPECT_TRUE(AllBytes(ReadFile(loop->Image()), '\x3C'));
    const auto logs = Logs();
    ASSERT_EQ(logs.size(), 1u);
    // The disk's caption "model: size", made a valid file name.
    auto disk = Snapshot(*loop);
    EXPECT_EQ(logs[0].rfind(MakeValidFileName(disk->Modelname() + ": 8.00 MB") + "-", 0), 0u)
        << logs[0];
}

TEST_F(CliDeviceWipe, PartitionTakesPartitionDevicesOnly) {
    if (!test::HaveTool("sfdisk") || !test::HaveTool("partx"))
        GTEST_SKIP() << "needs sfdisk and partx";
    auto loop = MakeDisk(dir_, "disk.img", 32 * kMiB,
                         "label: dos\nstart=2048, size=10MiB, type=83\n"
                         "start=22528, size=10MiB, type=83\n");
    // A disk is no partition.
    EXPECT_EQ(Cli({"partition", "--confirm", "DELETE", "--method", kOnePass, loop->Path()}),
              cli::kExitUsage);
    EXPECT_EQ(Cli({"partition", "--confirm", "DELETE", "--method", kOnePass, dir_.File("x")}),
              cli::kExitUsage);
    const std::string before = ReadFile(loop->Image());
    EXPECT_EQ(Cli({"partition", "--confirm", "DELETE", "--method", kOnePass, loop->Partition(2)}),
              cli::kExitOk)
        << out_.str() << err_.str();
    const std::string after = ReadFile(loop->Image());
    EXPECT_TRUE(after.substr(0, 22528 * 512) == before.substr(0, 22528 * 512));
    EXPECT_TRUE(AllBytes(after.substr(22528 * 512, 10 * kMiB), '\x3C'));
    const auto disk = Snapshot(*loop);
    const auto logs = Logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].rfind("Drive" + std::to_string(disk->DeviceNumber()) + "_2-", 0), 0u)
        << logs[0];
}

// ---- Unpartitioned areas and the fresh partition table ---------------------------------------

// Fills `length` bytes of the image file from `offset` with `value`.
void FillImage(const std::string& image, std::int64_t offset, std::int64_t length, char value) {
    const int fd = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string block(1 << 20, value);
    for (std::int64_t done = 0; done < length;) {
        const auto n =
            static_cast<std::size_t>(std::min<std::int64_t>(length - done, block.size()));
        ASSERT_EQ(::pwrite(fd, block.data(), n, offset + done), static_cast<ssize_t>(n));
        done += static_cast<std::int64_t>(n);
    }
    ::close(fd);
}

std::unique_ptr<LoopDevice> MakeFilledDisk(const TempDir& dir, std::int64_t bytes,
                                           const std::string& script) {
    const std::string img = test::MakeImage(dir, "disk.img", bytes);
    test::WriteFile(dir.File("table"), script);
    MustRun(
        {"sh", "-c", "sfdisk -q --no-reread --no-tell-kernel " + img + " < " + dir.File("table")});
    // Every partition holds 0x77, so that a stray write shows.
    const auto table = nlohmann::json::parse(MustRun({"sfdisk", "--json", img}))["partitiontable"];
    for (const auto& p : table["partitions"])
        if (p["type"] != "5")
            FillImage(img, p["start"].get<std::int64_t>() * 512,
                      p["size"].get<std::int64_t>() * 512, '\x77');
    auto loop = std::make_unique<LoopDevice>(dir, img);
    loop->AddPartitions();
    return loop;
}

std::vector<const TDevicePartitionInformation*> Areas(const TDeviceInfo& disk) {
    std::vector<const TDevicePartitionInformation*> out;
    for (int i = 0; i < disk.PartitionCount(); ++i)
        if (!disk.GetPartition(i)->Valid())
            out.push_back(disk.GetPartition(i));
    return out;
}

// Ctrl-C while the first of two partitions of one disk is written: every job is aborted, the
// partition queued behind it in the same worker is never touched, and both logs are signed.
TEST_F(CliDeviceWipe, CtrlCAbortsTheRunAndLeavesTheQueuedPartitionUntouched) {
    if (!test::HaveTool("sfdisk") || !test::HaveTool("partx"))
        GTEST_SKIP() << "needs sfdisk and partx";
    constexpr const char* kSlow = "{7E1D3C8A-0000-4000-8000-000000000060}";
    std::string passes;
    for (int i = 0; i < 60; ++i)
        passes += "    <pass type=\"pattern\">5A</pass>\n";
    test::WriteFile(dir_.File("algorithm.xml"),
                    std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<wiperalgorithms>\n"
                                "  <algorithm name=\"slow\" guid=\"") +
                        kSlow + "\" readonly=\"0\">\n" + passes +
                        "  </algorithm>\n</wiperalgorithms>\n");
    constexpr std::int64_t kStart1 = 2048 * 512;
    constexpr std::int64_t kStart2 = (2048 + 49152) * 512;
    constexpr std::int64_t kSize = 24 * kMiB;
    auto loop = MakeDisk(dir_, "disk.img", 64 * kMiB,
                         "label: dos\nstart=2048, size=24MiB, type=83\n"
                         "start=51200, size=24MiB, type=83\n");
    test::WriteFile(dir_.File("q.bin"), std::string(kSize, 'Q'));
    MustRun({"dd", "if=" + dir_.File("q.bin"), "of=" + loop->Partition(2), "bs=1M", "oflag=direct",
             "status=none"});
    const std::string secondBefore = ReadDevice(loop->Path(), kStart2, kSize);
    ASSERT_TRUE(AllBytes(secondBefore, 'Q'));

    // Ctrl-C reaches the test's own handler whenever the command's handler is not installed.
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = [](int) {};
    ::sigaction(SIGINT, &ignore, &old);
    std::atomic<bool> done{false};
    std::thread presser([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done.load() && std::chrono::steady_clock::now() < deadline) {
            if (ReadDevice(loop->Image(), kStart1, 4096) == std::string(4096, '\x5A')) {
                ::kill(::getpid(), SIGINT);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ::kill(::getpid(), SIGINT); // a second press only says that the jobs stop
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const int code = Cli({"--json", "partition", "--confirm", "DELETE", "--method", kSlow,
                          loop->Partition(1), loop->Partition(2)});
    done.store(true);
    presser.join();
    ::sigaction(SIGINT, &old, nullptr);

    EXPECT_EQ(code, cli::kExitCancelled) << out_.str() << err_.str();
    EXPECT_NE(err_.str().find("the jobs are stopping"), std::string::npos) << err_.str();
    EXPECT_EQ(ReadDevice(loop->Path(), kStart2, kSize), secondBefore);
    EXPECT_NE(ReadDevice(loop->Path(), kStart1, kSize), std::string(kSize, '\0'));

    std::vector<nlohmann::json> ends;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);)
        if (auto j = nlohmann::json::parse(line); j["type"] == "job")
            ends.push_back(j);
    ASSERT_EQ(ends.size(), 2u) << out_.str();
    for (const auto& end : ends)
        EXPECT_EQ(end["state"], "aborted");
    const std::string first = ReadFile(ends[0]["log"].get<std::string>());
    const std::string second = ReadFile(ends[1]["log"].get<std::string>());
    EXPECT_NE(first.find(" Partition 1 => (aborted by user)"), std::string::npos) << first;
    EXPECT_EQ(first.find(" => succesfully wiped."), std::string::npos) << first;
    EXPECT_NE(second.find(std::string(kNotStartedLine)), std::string::npos) << second;
    EXPECT_EQ(second.find(" => succesfully wiped."), std::string::npos) << second;
    EXPECT_EQ(Cli({"check-log", ends[0]["log"], ends[1]["log"]}), cli::kExitOk) << out_.str();
}

TEST(WipeArea, GptFirstAndLastAreasKeepTheTable) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("sfdisk");
    PURGIX_REQUIRE_TOOL("partx");
    TempDir dir;
    const std::int64_t size = 64 * kMiB;
    auto loop =
        MakeFilledDisk(dir, size, "label: gpt\nstart=2048, size=20MiB\nstart=43008, size=20MiB\n");
    auto disk = Snapshot(*loop);
    ASSERT_TRUE(disk);
    const auto areas = Areas(*disk);
    ASSERT_EQ(areas.size(), 2u);
    const std::string before = ReadFile(loop->Image());
    const std::string layout = MustRun({"sfdisk", "--json", loop->Image()});

    Engine e(MethodFile(dir), kOnePass, wt_partitions);
    for (const auto* a : areas)
        e.wiper.Partitions().emplace_back(*a);
    EXPECT_EQ(e.Run(), WIPE_OK);
    EXPECT_TRUE(e.errors.empty()) << e.errors.front();
    ASSERT_EQ(e.ok.size(), 2u);
    EXPECT_EQ(e.ok[0], loop->Path() + " => succesfully wiped.");

    const std::string after = ReadFile(loop->Image());
    EXPECT_EQ(MustRun({"sfdisk", "--json", loop->Image()}), layout);
    // Protective MBR, header and 128 entries of 128 bytes (32 sectors) at the start; the backup
    // entries and header at the end: byte-identical. Every other byte of both areas: 0x3C.
    const std::int64_t head = 34 * 512, tail = 33 * 512;
    EXPECT_TRUE(after.substr(0, head) == before.substr(0, head));
    EXPECT_TRUE(AllBytes(after.substr(head, areas[0]->Len() - head), '\x3C'));
    EXPECT_TRUE(after.substr(size - tail) == before.substr(size - tail));
    EXPECT_TRUE(AllBytes(after.substr(areas[1]->StartingOffset(), areas[1]->Len() - tail), '\x3C'));
    // The partitions are untouched.
    EXPECT_TRUE(after.substr(kMiB, 40 * kMiB) == before.substr(kMiB, 40 * kMiB));
}

// A disk that lives on its backup GPT, its primary header gone or damaged (a stale checksum over
// a backup place that is wrong): a wipe of its last area keeps the backup entries and header byte
// for byte, and both partitions stay in the table.
TEST_F(CliDeviceWipe, AnAreaWipeKeepsTheBackupTableWhenThePrimaryIsDamaged) {
    if (!test::HaveTool("sfdisk") || !test::HaveTool("partx"))
        GTEST_SKIP() << "needs sfdisk and partx";
    const std::int64_t size = 64 * kMiB, tail = 33 * 512;
    const std::int64_t start = 45056 * 512, length = size - start;
    for (const bool gone : {true, false}) {
        SCOPED_TRACE(gone ? "primary header zeroed" : "primary header with a stale checksum");
        const std::string name = gone ? "gone.img" : "stale.img";
        const std::string img = test::MakeImage(dir_, name, size);
        test::WriteFile(dir_.File("gpt.table"), "label: gpt\nfirst-lba: 2048\n"
                                                "start=2048,size=20480,type=L\n"
                                                "start=24576,size=20480,type=L\n");
        MustRun({"sh", "-c", "sfdisk -q --no-reread --no-tell-kernel " + img + " < " +
                                 dir_.File("gpt.table")});
        if (gone) {
            FillImage(img, 512, 512, '\0');
        } else {
            const int fd = ::open(img.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            const char backupPlace[8] = {100, 0, 0, 0, 0, 0, 0, 0}; // "the backup is at LBA 100"
            ASSERT_EQ(::pwrite(fd, backupPlace, 8, 512 + 32), 8);
            ::close(fd);
        }
        LoopDevice loop(dir_, img);
        loop.AddPartitions();
        const std::string before = ReadFile(img);
        EXPECT_EQ(Cli({"partition", "--confirm", "DELETE", "--method", kOnePass,
                       loop.Path() + "@" + std::to_string(start) + "+" + std::to_string(length)}),
                  cli::kExitOk)
            << out_.str() << err_.str();
        const std::string after = ReadFile(img);
        EXPECT_TRUE(after.substr(size - tail) == before.substr(size - tail));
        EXPECT_TRUE(AllBytes(after.substr(start, length - tail), '\x3C'));
        EXPECT_TRUE(after.substr(0, start) == before.substr(0, start));
        const auto table = nlohmann::json::parse(MustRun({"sfdisk", "--json", img}));
        EXPECT_EQ(table["partitiontable"]["partitions"].size(), 2u);
    }
}

// The kernel's partitions of the disk `kernelName` as (start, size) in sectors, in number order.
std::vector<std::pair<std::int64_t, std::int64_t>> KernelPartitions(const std::string& kernelName) {
    std::vector<std::pair<int, std::pair<std::int64_t, std::int64_t>>> parts;
    for (const std::string& part : platform::PartitionsOf(kernelName)) {
        const auto info = platform::ProbeBlockDevice(platform::DevOfKernelName(part));
        if (info)
            parts.push_back({info->partitionNumber, {info->start, info->size}});
    }
    std::sort(parts.begin(), parts.end());
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& p : parts)
        out.push_back(p.second);
    return out;
}

// `disk` on a disk with mounted partitions is all or nothing: with one partition busy (a process
// works in it) nothing is unmounted and nothing written; with both idle they are unmounted, the
// disk is wiped, and the kernel sees the fresh table the job wrote (exit 0).
TEST_F(CliDeviceWipe, DiskWithMountedPartitionsIsAllOrNothing) {
    if (!test::HaveTool("sfdisk") || !test::HaveTool("partx") || !test::HaveTool("mkfs.ext4"))
        GTEST_SKIP() << "needs sfdisk, partx and mkfs.ext4";
    auto loop = MakeDisk(dir_, "disk.img", 64 * kMiB,
                         "label: dos\nstart=2048, size=20MiB, type=83\n"
                         "start=43008, size=20MiB, type=83\n");
    std::vector<std::string> mounts;
    for (int n : {1, 2}) {
        MustRun({"mkfs.ext4", "-q", "-F", "-m", "0", loop->Partition(n)});
        mounts.push_back(loop->Mount(loop->Partition(n), "ext4", dir_.File("p" + std::to_string(n))));
    }
    {
        test::ChildProcess busy({"/bin/sh", "-c", "cd '" + mounts[1] + "' && exec sleep 60"});
        const std::string cwd = "/proc/" + std::to_string(busy.Pid()) + "/cwd";
        std::error_code ec;
        for (int i = 0;
             i < 200 && std::filesystem::read_symlink(cwd, ec).string() + "/" != mounts[1]; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(busy.Running()) << busy.Wait().err;
        EXPECT_EQ(Cli({"disk", "--confirm", "DELETE", "--method", kOnePass, loop->Path()}),
                  cli::kExitErrors)
            << out_.str() << err_.str();
        EXPECT_TRUE(IsMounted(mounts[0]));
        EXPECT_TRUE(IsMounted(mounts[1]));
        EXPECT_EQ(ReadFile(loop->Image()).find(std::string(4096, '\x3C')), std::string::npos);
        std::string log;
        for (const std::string& name : Logs())
            log += ReadFile(dir_.File("logs/" + name));
        EXPECT_NE(log.find("in use by process " + std::to_string(busy.Pid())), std::string::npos)
            << log;
    }
    EXPECT_EQ(Cli({"disk", "--confirm", "DELETE", "--method", kOnePass, loop->Path()}),
              cli::kExitOk)
        << out_.str() << err_.str();
    EXPECT_FALSE(IsMounted(mounts[0]));
    EXPECT_FALSE(IsMounted(mounts[1]));
    const auto table = nlohmann::json::parse(MustRun({"sfdisk", "--json", loop->Path()}));
    std::vector<std::pair<std::int64_t, std::int64_t>> onDisk;
    for (const auto& p : table["partitiontable"]["partitions"])
        onDisk.emplace_back(p["start"].get<std::int64_t>(), p["size"].get<std::int64_t>());
    EXPECT_FALSE(onDisk.empty());
    EXPECT_EQ(KernelPartitions(KernelName(loop->Path())), onDisk);
}

// The first byte where `a` and `b` differ; npos when they are equal.
std::size_t FirstDifference(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return std::min(a.size(), b.size());
    const auto d = std::mismatch(a.begin(), a.end(), b.begin());
    return d.first == a.end() ? std::string::npos : static_cast<std::size_t>(d.first - a.begin());
}

// The areas in front of logical partitions lie inside the extended container, which holds no
// data of its own (the kernel shows it as a two-sector partition device): they are wiped, all
// but the extended boot record in each, which keeps the chain of logical partitions intact.
// With Verify the last pass is read back from the device: a whole disk and the areas of a GPT
// disk (whose table structures were never written) pass; a byte that reads back changed fails
// the target with its offset and without a success line.
TEST(WipeDevice, VerificationReadsTheLastPassBack) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("sfdisk");
    PURGIX_REQUIRE_TOOL("partx");
    TempDir dir;
    const std::int64_t size = 64 * kMiB;
    const std::string gpt = "label: gpt\nstart=2048, size=20MiB\nstart=43008, size=20MiB\n";
    {
        auto loop = MakeFilledDisk(dir, size, gpt);
        auto disk = Snapshot(*loop);
        ASSERT_TRUE(disk);
        const auto areas = Areas(*disk);
        ASSERT_EQ(areas.size(), 2u);
        Engine e(MethodFile(dir), kThreePass, wt_partitions);
        e.wiper.SetVerify(true);
        for (const auto* a : areas)
            e.wiper.Partitions().emplace_back(*a);
        EXPECT_EQ(e.Run(), WIPE_OK);
        EXPECT_TRUE(e.errors.empty()) << e.errors.front();
        ASSERT_EQ(e.ok.size(), 2u);
        EXPECT_EQ(e.ok[0], loop->Path() + " => succesfully wiped, verified.");
        // Three passes and the read of each area.
        EXPECT_EQ(e.wiper.JobsBytesWritten(), 4 * (areas[0]->Len() + areas[1]->Len()));
    }
    auto loop = MakeDisk(dir, "plain.img", size, "");
    auto disk = Snapshot(*loop);
    ASSERT_TRUE(disk);
    {
        Engine e(MethodFile(dir), kThreePass, wt_device);
        e.wiper.SetVerify(true);
        e.wiper.SetAutoCreatePartition(false);
        e.wiper.Devices().emplace_back(*disk);
        EXPECT_EQ(e.Run(), WIPE_OK);
        ASSERT_EQ(e.ok.size(), 1u);
        EXPECT_EQ(e.ok[0], loop->Path() + " => succesfully wiped, verified.");
        EXPECT_TRUE(AllBytes(ReadFile(loop->Image()), '\xA5'));
    }
    {
        // The passes land in memory; one byte reads back changed.
        Engine e(MethodFile(dir), kThreePass, wt_device);
        e.wiper.SetVerify(true);
        e.wiper.Devices().emplace_back(*disk);
        e.wiper.SetDeviceStreamWrap([](platform::IStreamHandle&) {
            auto fault = std::make_unique<test::FaultStream>();
            fault->corruptOnRead = 51200000 + 777;
            return fault;
        });
        EXPECT_EQ(e.Run(), WIPE_FAILED);
        EXPECT_TRUE(e.ok.empty()) << e.ok.front();
        ASSERT_EQ(e.errors.size(), 1u);
        EXPECT_EQ(e.errors[0], loop->Path() + " (Verification failed at offset 51200777)");
    }
}

TEST(WipeArea, MbrAreasInFrontOfLogicalPartitionsKeepTheirBootRecords) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("sfdisk");
    PURGIX_REQUIRE_TOOL("partx");
    TempDir dir;
    auto loop = MakeFilledDisk(
        dir, 64 * kMiB,
        "label: dos\nstart=2048, size=10MiB, type=83\nstart=22528, size=40MiB, type=5\n"
        "start=24576, size=10MiB, type=83\nstart=47104, size=10MiB, type=7\n");
    ASSERT_TRUE(platform::ProbeBlockDevice(loop->Partition(2))) << "the kernel's container";
    auto disk = Snapshot(*loop);
    ASSERT_TRUE(disk);
    std::vector<const TDevicePartitionInformation*> inFront; // the areas inside the container
    for (const auto* a : Areas(*disk))
        if (a->StartingOffset() >= 22528 * 512 && a->StartingOffset() < 47104 * 512)
            inFront.push_back(a);
    ASSERT_EQ(inFront.size(), 2u);
    const std::string before = ReadFile(loop->Image());
    const std::string layout = MustRun({"sfdisk", "--json", loop->Image()});

    // What the disk must hold afterwards: every sector of the two areas 0x3C, except the
    // extended boot records (the sectors with the 55 AA signature, one in each area); every
    // other byte as it was.
    std::string expected = before;
    int bootRecords = 0;
    for (const auto* a : inFront)
        for (std::int64_t at = a->StartingOffset(); at < a->StartingOffset() + a->Len();
             at += 512) {
            if (before.compare(at + 510, 2, "\x55\xAA") == 0)
                ++bootRecords;
            else
                expected.replace(at, 512, std::string(512, '\x3C'));
        }
    ASSERT_EQ(bootRecords, 2);

    Engine e(MethodFile(dir), kOnePass, wt_partitions);
    for (const auto* a : inFront)
        e.wiper.Partitions().emplace_back(*a);
    EXPECT_EQ(e.Run(), WIPE_OK);
    EXPECT_TRUE(e.errors.empty()) << e.errors.front();
    ASSERT_EQ(e.ok.size(), 2u);
    EXPECT_EQ(FirstDifference(ReadFile(loop->Image()), expected), std::string::npos);
    EXPECT_EQ(MustRun({"sfdisk", "--json", loop->Image()}), layout);
}

TEST(WipeArea, AreaNextToAMountedPartitionLeavesItMounted) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("sfdisk");
    PURGIX_REQUIRE_TOOL("partx");
    PURGIX_REQUIRE_TOOL("mkfs.ext4");
    TempDir dir;
    auto loop =
        MakeDisk(dir, "disk.img", 64 * kMiB, "label: dos\nstart=2048, size=30MiB, type=83\n");
    MustRun({"mkfs.ext4", "-q", "-F", "-m", "0", "-E", "lazy_itable_init=0,lazy_journal_init=0",
             loop->Partition(1)});
    const std::string mp = loop->Mount(loop->Partition(1), "ext4", dir.File("p1"));
    ::sync();
    auto disk = Snapshot(*loop);
    const auto areas = Areas(*disk);
    ASSERT_EQ(areas.size(), 2u);
    const auto* last = areas[1];
    const std::string part = ReadDevice(loop->Path(), kMiB, 30 * kMiB);

    Engine e(MethodFile(dir), kOnePass, wt_partitions);
    e.wiper.Partitions().emplace_back(*last);
    EXPECT_EQ(e.Run(), WIPE_OK);
    EXPECT_TRUE(e.errors.empty()) << e.errors.front();
    EXPECT_TRUE(IsMounted(mp));
    ::sync();
    EXPECT_TRUE(ReadDevice(loop->Path(), kMiB, 30 * kMiB) == part);
    EXPECT_TRUE(AllBytes(ReadDevice(loop->Path(), last->StartingOffset(), last->Len()), '\x3C'));
}

TEST(WipeDevice, WholeDiskGetsAFreshTable) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("sfdisk");
    TempDir dir;
    const std::int64_t size = 64 * kMiB;
    auto loop = MakeDisk(dir, "disk.img", size, "label: gpt\nstart=2048, size=20MiB\n");
    auto disk = Snapshot(*loop);
    Engine e(MethodFile(dir), kOnePass, wt_device);
    e.wiper.Devices().emplace_back(*disk);
    e.wiper.SetAutoCreatePartition(true);
    EXPECT_EQ(e.Run(), WIPE_OK);
    EXPECT_TRUE(e.errors.empty()) << e.errors.front();
    ASSERT_EQ(e.ok.size(), 2u);
    EXPECT_EQ(e.ok[1], disk->Modelname() + "=> Drive has sucessfully been partitioned");
    const auto table =
        nlohmann::json::parse(MustRun({"sfdisk", "--json", loop->Image()}))["partitiontable"];
    EXPECT_EQ(table["label"], "dos");
    ASSERT_EQ(table["partitions"].size(), 1u);
    EXPECT_EQ(table["partitions"][0]["type"], "b");
    EXPECT_EQ(table["partitions"][0]["start"], 2048);
    EXPECT_EQ(table["partitions"][0]["size"], size / 512 - 2048);
    EXPECT_EQ(platform::PartitionsOf(KernelName(loop->Path())).size(), 1u);
    // Behind the first MiB, the last pass.
    EXPECT_TRUE(AllBytes(ReadFile(loop->Image()).substr(kMiB), '\x3C'));
}

TEST_F(CliDeviceWipe, AreaMustBeExactlyAListedArea) {
    if (!test::HaveTool("sfdisk") || !test::HaveTool("partx"))
        GTEST_SKIP() << "needs sfdisk and partx";
    auto loop =
        MakeDisk(dir_, "disk.img", 32 * kMiB, "label: dos\nstart=2048, size=10MiB, type=83\n");
    const std::string before = ReadFile(loop->Image());
    const std::int64_t start = 22528 * 512, length = 32 * kMiB - start;
    const auto area = [&](std::int64_t s, std::int64_t l) {
        return loop->Path() + "@" + std::to_string(s) + "+" + std::to_string(l);
    };
    for (const std::string& wrong :
         {area(start, length - 512), area(start + 512, length - 512), area(0, kMiB),
          area(512, kMiB), loop->Path() + "@" + std::to_string(start), loop->Path() + "@x+1"}) {
        EXPECT_EQ(Cli({"partition", "--confirm", "DELETE", "--method", kOnePass, wrong}),
                  cli::kExitUsage)
            << wrong;
    }
    EXPECT_TRUE(ReadFile(loop->Image()) == before);
    EXPECT_EQ(Cli({"partition", "--confirm", "DELETE", "--method", kOnePass, area(start, length)}),
              cli::kExitOk)
        << out_.str() << err_.str();
    const std::string after = ReadFile(loop->Image());
    EXPECT_TRUE(after.substr(0, start) == before.substr(0, start));
    EXPECT_TRUE(AllBytes(after.substr(start), '\x3C'));
}

// An unpartitioned area over all of a disk, as the raw writer's area mode takes it: built by hand,
// since a disk that carries a file system straight on it lists that file system, not an area.
TPartitionTarget WholeDiskArea(const TDeviceInfo& disk) {
    TPartitionTarget area;
    area.disk = TDiskTarget(disk);
    area.valid = false;
    area.offset = 0;
    area.length = disk.Capacity();
    return area;
}

// A file system straight on a disk without a partition table: the disk lists that file system
// as its one entry, so purgix-cli offers no area over it; and an area over all of it, given to
// the engine by hand, is refused with not one byte changed while the file system is mounted
// (FUSE included, whether the mount table names the disk or not).
TEST_F(CliDeviceWipe, AreaOfADiskWithAMountedFileSystemIsRefused) {
    struct Case {
        std::string driver;
        std::vector<std::string> mkfs;
        std::string refusal; // part of the raw writer's refusal
    };
    const std::vector<Case> cases = {
        {"ext4",
         {"mkfs.ext4", "-q", "-F", "-m", "0", "-E", "lazy_itable_init=0,lazy_journal_init=0"},
         "is mounted at"},
        {"fusefat", {"mkfs.fat", "-F", "16"}, "is mounted at"},
        {"fusefat-unnamed", {"mkfs.fat", "-F", "16"}, "open in process"},
    };
    const std::int64_t size = 32 * kMiB;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        if (!test::HaveTool(c.mkfs[0]) || (c.driver != "ext4" && !test::HaveTool("fusefat")))
            GTEST_SKIP() << "needs " << c.mkfs[0] << " and fusefat";
        TempDir dir;
        const std::string img = test::MakeImage(dir, "disk.img", size);
        std::vector<std::string> mkfs = c.mkfs;
        mkfs.push_back(img);
        MustRun(mkfs);
        LoopDevice loop(dir, img);
        loop.Mount(loop.Path(), c.driver, dir.File("mnt"));
        const auto disk = Snapshot(loop);
        ASSERT_TRUE(disk);
        ASSERT_EQ(disk->PartitionCount(), 1);
        ASSERT_TRUE(disk->GetPartition(0)->WholeDevice());
        ::sync();
        const std::string before = ReadFile(img);

        // No area is listed, so none is accepted.
        EXPECT_EQ(Cli({"partition", "--confirm", "DELETE", "--method", kOnePass,
                       loop.Path() + "@0+" + std::to_string(size)}),
                  cli::kExitUsage)
            << out_.str() << err_.str();
        EXPECT_NE(err_.str().find("no unpartitioned area"), std::string::npos) << err_.str();

        Engine e(dir_.File("algorithm.xml"), kOnePass, wt_partitions);
        e.wiper.Partitions().push_back(WholeDiskArea(*disk));
        EXPECT_EQ(e.Run(), WIPE_DEVICE_FAILED);
        EXPECT_TRUE(e.ok.empty());
        ASSERT_EQ(e.errors.size(), 2u);
        EXPECT_EQ(e.errors[0], disk->Modelname() + "=> Access denied for device");
        EXPECT_NE(e.errors[1].find(c.refusal), std::string::npos) << e.errors[1];
        ::sync();
        EXPECT_EQ(FirstDifference(ReadFile(img), before), std::string::npos);
        loop.Unmount(dir.File("mnt"));
    }
}

// A disk without an MBR or GPT table has no table structures to keep: an area that covers the
// whole disk is written from byte 0 on (a boot sector of a file system there ends in 55 AA like
// an MBR but is no table). A blank disk lists that area; a disk with an unmounted FAT file
// system lists the file system instead, and the area is given to the engine by hand.
TEST_F(CliDeviceWipe, AreaOfADiskWithoutATableIsWipedFromByteZero) {
    const std::int64_t size = 16 * kMiB;
    for (const std::string kind : {"blank", "unmounted FAT"}) {
        SCOPED_TRACE(kind);
        TempDir dir;
        const std::string img = test::MakeImage(dir, "disk.img", size);
        if (kind == "blank") {
            FillImage(img, 0, size, '\x77');
        } else {
            if (!test::HaveTool("mkfs.fat"))
                GTEST_SKIP() << "needs mkfs.fat";
            MustRun({"mkfs.fat", "-F", "16", img});
            ASSERT_EQ(ReadFile(img).substr(510, 2), "\x55\xAA");
        }
        LoopDevice loop(dir, img);
        if (kind == "blank") {
            EXPECT_EQ(Cli({"partition", "--confirm", "DELETE", "--method", kOnePass,
                           loop.Path() + "@0+" + std::to_string(size)}),
                      cli::kExitOk)
                << out_.str() << err_.str();
        } else {
            const auto disk = Snapshot(loop);
            ASSERT_TRUE(disk);
            Engine e(dir_.File("algorithm.xml"), kOnePass, wt_partitions);
            e.wiper.Partitions().push_back(WholeDiskArea(*disk));
            EXPECT_EQ(e.Run(), WIPE_OK);
            EXPECT_TRUE(e.errors.empty()) << e.errors.front();
        }
        EXPECT_EQ(FirstDifference(ReadFile(img), std::string(size, '\x3C')), std::string::npos);
    }
}

// ---- A file system straight on a disk, without a partition table ----------------------------

const std::vector<std::string> kMkfsExt4 = {
    "mkfs.ext4", "-q", "-F", "-m", "0", "-E", "lazy_itable_init=0,lazy_journal_init=0"};
constexpr const char* kMarker = "SUPERFLOPPY-MARKER-5f1c9e27-do-not-survive";

// A loop disk of `size` bytes whose image carries the file system `mkfs` makes (the image is
// added as its last argument), without a partition table.
std::unique_ptr<LoopDevice> MakeTablelessDisk(const TempDir& dir, std::int64_t size,
                                              std::vector<std::string> mkfs) {
    const std::string img = test::MakeImage(dir, "disk.img", size);
    mkfs.push_back(img);
    MustRun(mkfs);
    return std::make_unique<LoopDevice>(dir, img);
}

bool ImageHolds(const std::string& image, const std::string& text) {
    return ReadFile(image).find(text) != std::string::npos;
}

// The disk's object of a `disks --json` listing; null when it is not listed.
const nlohmann::json* ListedDisk(const nlohmann::json& list, const std::string& device) {
    for (const auto& d : list)
        if (d["DeviceName"] == device)
            return &d;
    return nullptr;
}

// The file system is the disk's one entry, from byte 0 to the end, named by the disk's device,
// with its file system, label and mount point; `volumes` shows the same mount point on the same
// device, and the text listing shows the entry as RAW.
TEST_F(CliDeviceWipe, AFileSystemWithoutATableIsListedAsOneEntry) {
    struct Case {
        std::string name;
        std::vector<std::string> mkfs;
        std::string driver; // empty: not mounted
        std::string fileSystem;
        std::string label;
    };
    std::vector<std::string> ext4 = kMkfsExt4;
    ext4.insert(ext4.end(), {"-L", "sfext4"});
    const std::vector<Case> cases = {
        {"mounted ext4", ext4, "ext4", "ext4", "sfext4"},
        {"unmounted ext4", ext4, "", "ext4", "sfext4"},
        {"FAT through fusefat",
         {"mkfs.fat", "-F", "16", "-n", "SFFAT"},
         "fusefat",
         "vfat",
         "SFFAT"},
    };
    const std::int64_t size = 32 * kMiB;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!test::HaveTool(c.mkfs[0]) || (c.driver == "fusefat" && !test::HaveTool("fusefat")))
            GTEST_SKIP() << "needs " << c.mkfs[0] << " and fusefat";
        TempDir dir;
        auto loop = MakeTablelessDisk(dir, size, c.mkfs);
        const std::string mp =
            c.driver.empty() ? "" : loop->Mount(loop->Path(), c.driver, dir.File("mnt"));

        ASSERT_EQ(Cli({"--json", "disks"}), cli::kExitOk) << err_.str();
        const auto list = nlohmann::json::parse(out_.str());
        const nlohmann::json* d = ListedDisk(list, loop->Path());
        ASSERT_NE(d, nullptr) << out_.str();
        EXPECT_EQ(d->dump().find("(unpartitioned area)"), std::string::npos) << d->dump(2);
        ASSERT_EQ((*d)["PartitionCount"], 1);
        ASSERT_EQ((*d)["Partitions"].size(), 1u);
        const nlohmann::json& e = (*d)["Partitions"][0];
        EXPECT_EQ(e["StartingOffset"], 0);
        EXPECT_EQ(e["Len"], size);
        EXPECT_EQ(e["Valid"], true);
        EXPECT_EQ(e["WholeDevice"], true);
        EXPECT_EQ(e["Number"], 1);
        EXPECT_EQ(e["PartitionStyle"], "PARTITION_STYLE_RAW");
        EXPECT_EQ(e["DevicePath"], loop->Path());
        EXPECT_EQ(e["FileSystem"], c.fileSystem);
        EXPECT_EQ(e["Label"], c.label);
        EXPECT_EQ(e["DriveLetter"], mp);
        EXPECT_EQ(e["Caption"], mp.empty() ? "Partition 1 (" + c.fileSystem + ")" : "Drive " + mp);

        if (!mp.empty()) {
            ASSERT_EQ(Cli({"--json", "volumes"}), cli::kExitOk) << err_.str();
            const auto volumes = nlohmann::json::parse(out_.str());
            const auto v = std::find_if(volumes.begin(), volumes.end(),
                                        [&](const nlohmann::json& j) { return j["Drive"] == mp; });
            ASSERT_NE(v, volumes.end()) << out_.str();
            EXPECT_EQ((*v)["MountPointGUID"], loop->Path());
            EXPECT_EQ((*v)["DeviceNumber"], (*d)["DeviceNumber"]);
        }

        ASSERT_EQ(Cli({"disks"}), cli::kExitOk) << err_.str();
        const std::string text = out_.str();
        const std::size_t at = text.find(": " + loop->Path() + "  model");
        ASSERT_NE(at, std::string::npos) << text;
        const std::string line = text.substr(text.find('\n', text.find('\n', at) + 1) + 1);
        const std::string entry = line.substr(0, line.find('\n'));
        EXPECT_NE(entry.find(" RAW   " + c.fileSystem + " "), std::string::npos) << entry;
        EXPECT_NE(entry.find(e["Caption"].get<std::string>()), std::string::npos) << entry;
        if (!mp.empty())
            loop->Unmount(dir.File("mnt"));
    }
}

// `disk` on the disk and `partition` on its listed entry both unmount the file system (a kernel
// one, and a FUSE one whose daemon must let go of the disk first) and wipe the whole device: no
// byte of a file's contents is left in the image.
TEST_F(CliDeviceWipe, AMountedFileSystemWithoutATableIsWipedByDiskAndByPartition) {
    if (!test::HaveTool("mkfs.ext4") || !test::HaveTool("sfdisk"))
        GTEST_SKIP() << "needs mkfs.ext4 and sfdisk";
    struct Case {
        std::string command;
        std::string driver;
        std::vector<std::string> mkfs;
    };
    const std::vector<std::string> fat = {"mkfs.fat", "-F", "16"};
    const std::vector<Case> cases = {
        {"disk", "ext4", kMkfsExt4},
        {"partition", "ext4", kMkfsExt4},
        {"disk", "fusefat", fat},
        {"partition", "fusefat", fat},
    };
    const std::int64_t size = 32 * kMiB;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " on " + c.driver);
        if (c.driver == "fusefat" && (!test::HaveTool("fusefat") || !test::HaveTool("mkfs.fat")))
            GTEST_SKIP() << "needs fusefat and mkfs.fat";
        TempDir dir;
        auto loop = MakeTablelessDisk(dir, size, c.mkfs);
        const std::string mp = loop->Mount(loop->Path(), c.driver, dir.File("mnt"));
        std::string contents;
        for (int i = 0; i < 64; ++i)
            contents += kMarker + std::string("\n");
        test::WriteFile(mp + "secret.txt", contents);
        ::sync();
        ASSERT_TRUE(ImageHolds(loop->Image(), kMarker)) << "the marker reached the image";

        // `partition` takes exactly the device the listing names for the entry.
        const auto disk = Snapshot(*loop);
        ASSERT_TRUE(disk);
        ASSERT_EQ(disk->PartitionCount(), 1);
        ASSERT_EQ(disk->GetPartition(0)->DriveLetter(), mp);
        const std::string target =
            c.command == "disk" ? loop->Path() : disk->GetPartition(0)->DevicePath();
        ASSERT_EQ(target, loop->Path());

        const std::size_t logsBefore = Logs().size();
        EXPECT_EQ(Cli({c.command, "--confirm", "DELETE", "--method", kOnePass, target}),
                  cli::kExitOk)
            << out_.str() << err_.str();
        EXPECT_FALSE(IsMounted(mp));
        loop->WaitUntilIdle();
        EXPECT_FALSE(ImageHolds(loop->Image(), kMarker));
        const std::string image = ReadFile(loop->Image());
        if (c.command == "disk") {
            // The passes, then a fresh table in the first MiB.
            EXPECT_TRUE(AllBytes(image.substr(kMiB), '\x3C'));
            const auto table = nlohmann::json::parse(
                MustRun({"sfdisk", "--json", loop->Image()}))["partitiontable"];
            EXPECT_EQ(table["partitions"].size(), 1u);
        } else {
            EXPECT_TRUE(AllBytes(image, '\x3C')) << "every byte, from byte 0";
        }
        const auto logs = Logs();
        ASSERT_EQ(logs.size(), logsBefore + 1);
        bool success = false;
        for (const std::string& log : logs)
            success =
                success ||
                ReadFile(dir_.File("logs/" + log)).find(loop->Path() + " => succesfully wiped.") !=
                    std::string::npos;
        EXPECT_TRUE(success);
    }
}

// An entry chosen as the file system straight on a disk stands for a disk without partitions: when
// a table has been written onto the disk since it was listed, the job is refused and writes
// nothing.
TEST(WipeDevice, AFileSystemEntryWhoseDiskGotATableSinceIsRefused) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("mkfs.ext4");
    PURGIX_REQUIRE_TOOL("sfdisk");
    TempDir dir;
    auto loop = MakeTablelessDisk(dir, 32 * kMiB, kMkfsExt4);
    const auto disk = Snapshot(*loop);
    ASSERT_TRUE(disk);
    ASSERT_EQ(disk->PartitionCount(), 1);
    ASSERT_TRUE(disk->GetPartition(0)->WholeDevice());
    test::WriteFile(dir.File("table"), "label: dos\nstart=2048, size=10MiB, type=83\n");
    MustRun({"sh", "-c",
             "sfdisk -q --no-reread --no-tell-kernel " + loop->Path() + " < " + dir.File("table")});
    ::sync();
    const std::string before = ReadFile(loop->Image());

    Engine e(MethodFile(dir), kOnePass, wt_partitions);
    e.wiper.Partitions().emplace_back(*disk->GetPartition(0));
    EXPECT_EQ(e.Run(), WIPE_DEVICE_FAILED);
    EXPECT_TRUE(e.ok.empty());
    ASSERT_EQ(e.errors.size(), 2u);
    EXPECT_EQ(e.errors[0], disk->Modelname() + "=> Access denied for device");
    EXPECT_EQ(e.errors[1], loop->Path() + " now holds a partition table");
    EXPECT_TRUE(ReadFile(loop->Image()) == before) << "nothing was written";
}

// A busy file system straight on the disk stays mounted: `disk` and `partition` are refused
// with the failure line and the reason after it, and not one byte is written.
TEST_F(CliDeviceWipe, ABusyFileSystemWithoutATableIsRefused) {
    if (!test::HaveTool("mkfs.ext4"))
        GTEST_SKIP() << "needs mkfs.ext4";
    const std::int64_t size = 32 * kMiB;
    TempDir dir;
    auto loop = MakeTablelessDisk(dir, size, kMkfsExt4);
    const std::string mp = loop->Mount(loop->Path(), "ext4", dir.File("busy"));
    test::WriteFile(mp + "open.txt", std::string(kMarker) + "\n");
    // Closed on every way out: an open file left behind would keep the mount busy for good.
    platform::UniqueFd held(::open((mp + "open.txt").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(held);
    ::sync();
    const std::string before = ReadDevice(loop->Path(), 0, size);
    const std::string reason = "is mounted at " + platform::WithoutTrailingSlash(mp);

    for (const std::string command : {"disk", "partition"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(Cli({command, "--confirm", "DELETE", "--method", kOnePass, loop->Path()}),
                  cli::kExitErrors)
            << out_.str() << err_.str();
        const std::string out = out_.str();
        const std::size_t failure = out.find("=> Access denied for device");
        ASSERT_NE(failure, std::string::npos) << out;
        EXPECT_NE(out.find(reason, failure), std::string::npos) << out;
        EXPECT_TRUE(IsMounted(mp));
        EXPECT_TRUE(ReadDevice(loop->Path(), 0, size) == before) << "nothing was written";
    }
    held.Reset();
}

TEST_F(CliDeviceWipe, DiskWritesAFreshTableUnlessAskedNotTo) {
    if (!test::HaveTool("sfdisk"))
        GTEST_SKIP() << "needs sfdisk";
    auto loop = MakeDisk(dir_, "disk.img", 16 * kMiB, "");
    EXPECT_EQ(Cli({"disk", "--method", kOnePass, "--confirm", "DELETE", loop->Path()}),
              cli::kExitOk)
        << out_.str() << err_.str();
    const auto table =
        nlohmann::json::parse(MustRun({"sfdisk", "--json", loop->Image()}))["partitiontable"];
    ASSERT_EQ(table["partitions"].size(), 1u);
    EXPECT_EQ(table["partitions"][0]["type"], "b");
    EXPECT_EQ(table["partitions"][0]["start"], 2048);
}

// A disk whose mounted file system is busy: the unchanged failure line, and after it the reason,
// with the mount point, in the log and on the terminal.
TEST_F(CliDeviceWipe, ABusyFileSystemOnTheDiskIsNamedAsTheReason) {
    for (const char* tool : {"sfdisk", "partx", "mkfs.ext4"})
        if (!test::HaveTool(tool))
            GTEST_SKIP() << "needs " << tool;
    auto loop = MakeDisk(dir_, "disk.img", 32 * kMiB, "label: dos\nstart=2048, type=83\n");
    MustRun({"mkfs.ext4", "-q", "-F", loop->Partition(1)});
    const std::string mp = loop->Mount(loop->Partition(1), "ext4", dir_.File("busy"));
    test::WriteFile(mp + "open.txt", "held open");
    // Closed on every way out: an open file left behind would keep the mount busy for good.
    platform::UniqueFd held(::open((mp + "open.txt").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(held);
    const std::string before = ReadDevice(loop->Path(), 0, 32 * kMiB);

    const int code = Cli({"disk", "--method", kOnePass, "--confirm", "DELETE", loop->Path()});
    held.Reset();
    EXPECT_EQ(code, cli::kExitErrors) << out_.str() << err_.str();
    const std::string reason = "is mounted at " + platform::WithoutTrailingSlash(mp);
    const std::string out = out_.str();
    const std::size_t failure = out.find("=> Access denied for device");
    ASSERT_NE(failure, std::string::npos) << out;
    EXPECT_NE(out.find(reason, failure), std::string::npos) << out;
    const std::vector<std::string> logs = Logs();
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = ReadFile(dir_.File("logs/" + logs[0]));
    const std::size_t logged = log.find("=> Access denied for device");
    ASSERT_NE(logged, std::string::npos) << log;
    EXPECT_NE(log.find(reason, logged), std::string::npos) << log;
    EXPECT_TRUE(IsMounted(mp));
    EXPECT_TRUE(ReadDevice(loop->Path(), 0, 32 * kMiB) == before) << "nothing was written";
}

// A window rebuilds its drive list (every start of the disks task does) while a partition job
// runs: the job holds what it needs by value, ends, and its log names the right device.
TEST_F(PartitionWipe, DriveListRebuiltWhileAPartitionJobRuns) {
    auto disk = Snapshot(*loop_);
    ASSERT_TRUE(disk);
    const TDevicePartitionInformation* p2 = PartitionNumber(*disk, 2);
    ASSERT_TRUE(p2);
    const std::int64_t length = p2->Len();
    TJobController* controller = nullptr;
    platform::TQueueTarget target([&](const platform::TMessage& m) {
        if (controller != nullptr)
            controller->OnThreadTerminate(m);
        return std::intptr_t{0};
    });
    platform::ScopedNotifier answers(
        [](const platform::TNotice&) { return platform::TNoticeAnswer::No; });
    TJobEnvironment env;
    env.algorithmFile = methods_;
    env.methodGUID = kOnePass;
    env.logFileDir = dir_.File("logs/");
    TJobController ctl(target, env);
    controller = &ctl;
    TDriveSelection selection;
    selection.disks.push_back({disk.get(), "Loop disk", 0, false, {{p2, "Partition 2", true}}});
    ctl.WMStartJobs(jt_drive, {}, {}, selection);
    ASSERT_EQ(ctl.StatusList().Rows().size(), 1u);
    const std::string log = ctl.StatusList().Rows()[0]->job->LogFileName();
    // The list is built anew: every disk and entry of the old one is freed.
    disk.reset();
    selection = {};
    disk = Snapshot(*loop_);
    ASSERT_TRUE(
        target.ProcessMessagesUntil([&] { return !ctl.RunActive(); },
                                    std::chrono::steady_clock::now() + std::chrono::seconds(120)));
    ctl.Shutdown();
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find(loop_->Partition(2) + " => succesfully wiped."), std::string::npos) << text;
    EXPECT_TRUE(AllBytes(ReadDevice(loop_->Partition(2), 0, length), '\x3C'));
}

// A method whose third pass cannot be written is refused before the disk is claimed: its table
// is not erased and not one byte of it changes, for the whole disk and for a partition alike.
TEST_F(CliDeviceWipe, BrokenMethodExits65AndLeavesTheDiskAsItWas) {
    if (!test::HaveTool("sfdisk") || !test::HaveTool("partx"))
        GTEST_SKIP() << "needs sfdisk and partx";
    constexpr const char* kBroken = "{7E1D3C8A-0000-4000-8000-0000000000B3}";
    test::WriteFile(dir_.File("algorithm.xml"),
                    std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<wiperalgorithms>\n"
                                "  <algorithm name=\"broken\" guid=\"") +
                        kBroken +
                        "\" readonly=\"0\">\n"
                        "    <pass type=\"pattern\">00</pass>\n"
                        "    <pass type=\"random\" len=\"4096\"/>\n"
                        "    <pass type=\"pattern\">A</pass>\n"
                        "  </algorithm>\n</wiperalgorithms>\n");
    auto loop = MakeDisk(dir_, "disk.img", 16 * kMiB,
                         "label: gpt\nstart=2048, size=8MiB, "
                         "type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n");
    FillImage(loop->Image(), 2048 * 512, 8 * kMiB, '\x77');
    const std::string table = MustRun({"sfdisk", "-d", loop->Path()});
    const std::string image = ReadFile(loop->Image());
    const std::string line = "Wipe method \"broken\", pass 3: pattern \"A\" holds no whole hex "
                             "pair. Nothing was wiped.";

    for (const std::string command : {"disk", "partition"}) {
        const std::string target = command == "disk" ? loop->Path() : loop->Partition(1);
        EXPECT_EQ(Cli({command, "--confirm", "DELETE", "--method", kBroken, target}),
                  cli::kExitBrokenMethod)
            << out_.str() << err_.str();
        EXPECT_NE(err_.str().find("purgix-cli: " + line), std::string::npos) << err_.str();
        EXPECT_EQ(MustRun({"sfdisk", "-d", loop->Path()}), table) << command;
        EXPECT_TRUE(ReadFile(loop->Image()) == image) << command;
    }
    const auto logs = Logs();
    ASSERT_EQ(logs.size(), 2u);
    for (const std::string& log : logs)
        EXPECT_NE(ReadFile(dir_.File("logs/" + log)).find(line), std::string::npos) << log;
}

// Methods that cannot wipe, a method without passes and a random pass of 100 MiB, are refused
// as broken method data: `disk` exits 65 and the loop disk keeps every byte (its sha256).
TEST_F(CliDeviceWipe, MethodsThatCannotWipeLeaveTheDiskAsItWas) {
    struct Case {
        std::string name;
        std::string guid;
        std::string passes;
        std::string line;
    };
    const Case cases[] = {
        {"no passes", "{7E1D3C8A-0000-4000-8000-0000000000C1}", "",
         "Wipe method \"no passes\" has no passes. Nothing was wiped."},
        {"random 100 MiB", "{7E1D3C8A-0000-4000-8000-0000000000C2}",
         "    <pass type=\"random\" len=\"104857600\"/>\n",
         "Wipe method \"random 100 MiB\", pass 1: random pass with RandomLen 104857600 is longer "
         "than 67108864 bytes. Nothing was wiped."},
    };
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<wiperalgorithms>\n";
    for (const Case& c : cases)
        xml += "  <algorithm name=\"" + c.name + "\" guid=\"" + c.guid + "\" readonly=\"0\">\n" +
               c.passes + "  </algorithm>\n";
    test::WriteFile(dir_.File("algorithm.xml"), xml + "</wiperalgorithms>\n");
    auto loop = MakeDisk(dir_, "disk.img", 16 * kMiB,
                         "label: gpt\nstart=2048, size=8MiB, "
                         "type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n");
    FillImage(loop->Image(), 2048 * 512, 8 * kMiB, '\x5A');
    const std::string before = MustRun({"sha256sum", loop->Image()});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        err_.str("");
        EXPECT_EQ(Cli({"disk", "--confirm", "DELETE", "--method", c.guid, loop->Path()}),
                  cli::kExitBrokenMethod)
            << out_.str() << err_.str();
        EXPECT_NE(err_.str().find("purgix-cli: " + c.line), std::string::npos) << err_.str();
        EXPECT_EQ(MustRun({"sha256sum", loop->Image()}), before);
    }
}

} // namespace
} // namespace purgix
