// The raw writer on real loop devices: what it refuses, with not one byte changed, and what it
// writes.
#include "platform/rawwriter.h"

#include "platform/aligned_buffer.h"
#include "platform/blockdev.h"
#include "support/loopdev.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>

namespace purgix {
namespace {

using platform::CaptureIdentity;
using platform::RawDeviceWriter;
using platform::RawMode;
using platform::RawTarget;
using test::LoopDevice;
using test::MustRun;
using test::ReadFile;
using test::TempDir;

constexpr std::int64_t kMiB = 1024 * 1024;

RawTarget TargetOf(const std::string& path, RawMode mode) {
    bool ok = false;
    RawTarget t;
    t.mode = mode;
    t.identity = CaptureIdentity(path, ok);
    EXPECT_TRUE(ok) << path;
    return t;
}

// Writes one block of 0xA5 at `offset` through the writer; returns the refusal (empty when
// the write went through).
std::string TryWrite(const RawTarget& target, std::int64_t offset = 0) {
    std::string refusal;
    auto writer = RawDeviceWriter::Open(target, refusal);
    if (!writer)
        return refusal;
    platform::AlignedBuffer block(64 * 1024);
    std::memset(block.Data(), 0xA5, block.Size());
    if (writer->Seek(offset) != 0)
        return "seek failed";
    const auto r = writer->Write(block.Data(), block.Size());
    if (!r.Ok())
        return writer->Refusal().empty() ? std::string("write failed: ") + std::strerror(r.error)
                                         : writer->Refusal();
    return {};
}

// True when `image` holds a run of 512 bytes of `value` (the writer's block).
bool Holds(const std::string& image, char value) {
    return image.find(std::string(512, value)) != std::string::npos;
}

bool AllZero(const std::string& image) {
    return image.find_first_not_of('\0') == std::string::npos;
}

// A 64 MiB disk image with an MBR table: partition 1 from sector 2048 (20 MiB), partition 2 from
// sector 43008 to the end.
std::string TwoPartitionImage(const TempDir& dir) {
    const std::string img = test::MakeImage(dir, "disk.img", 64 * kMiB);
    test::WriteFile(dir.File("table"), "label: dos\n2048,40960,83\n43008,,83\n");
    MustRun({"sh", "-c", "sfdisk -q " + img + " < " + dir.File("table")});
    return img;
}

TEST(RawWriter, WritesAnIdleLoopDeviceThroughTheClaim) {
    PURGIX_REQUIRE_ROOT();
    TempDir dir;
    LoopDevice loop(dir, test::MakeImage(dir, "disk.img", 8 * kMiB));
    EXPECT_EQ(TryWrite(TargetOf(loop.Path(), RawMode::WholeDevice)), "");
    ::sync();
    const std::string image = ReadFile(loop.Image());
    EXPECT_TRUE(image.substr(0, 64 * 1024) == std::string(64 * 1024, '\xA5'));
    EXPECT_TRUE(AllZero(image.substr(64 * 1024)));

    // While the writer holds the claim, nobody else can claim the device.
    std::string refusal;
    auto writer = RawDeviceWriter::Open(TargetOf(loop.Path(), RawMode::WholeDevice), refusal);
    ASSERT_TRUE(writer) << refusal;
    EXPECT_LT(::open(loop.Path().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC), 0);
    // Writes stay inside the device.
    EXPECT_EQ(writer->Seek(8 * kMiB), 0);
    platform::AlignedBuffer block(4096);
    EXPECT_EQ(writer->Write(block.Data(), block.Size()).error, EPERM);
}

TEST(RawWriter, RefusesMountedDevicesWithoutChangingAByte) {
    PURGIX_REQUIRE_ROOT();
    struct Case {
        std::string driver;
        std::vector<std::string> mkfs;
    };
    const std::vector<Case> cases = {
        {"ext4", {"mkfs.ext4", "-q", "-F", "-m", "0"}},
        {"fusefat", {"mkfs.fat", "-F", "16"}},
        {"fusefat-unnamed", {"mkfs.fat", "-F", "16"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        if (!test::HaveTool(c.mkfs[0]) || (c.driver != "ext4" && !test::HaveTool("fusefat")))
            GTEST_SKIP() << "needs " << c.mkfs[0] << " and fusefat";
        TempDir dir;
        const std::string img = test::MakeImage(dir, "vol.img", 32 * kMiB);
        std::vector<std::string> mkfs = c.mkfs;
        mkfs.push_back(img);
        MustRun(mkfs);
        LoopDevice loop(dir, img);
        loop.Mount(loop.Path(), c.driver, dir.File("mnt"));
        // A file system straight on the disk: the disk as a whole device, and the disk's one
        // area (a disk without a partition table is one area over all of it).
        for (const RawMode mode : {RawMode::WholeDevice, RawMode::DiskArea}) {
            RawTarget target = TargetOf(loop.Path(), mode);
            target.areaOffset = 0;
            target.areaLength = 32 * kMiB;
            const std::string refusal = TryWrite(target);
            EXPECT_NE(refusal.find(c.driver == "fusefat-unnamed" ? "open in process"
                                                                  : "is mounted at"),
                      std::string::npos)
                << refusal;
        }
        loop.Unmount(dir.File("mnt"));
        // The drivers change their own metadata at unmount; the writer's bytes are nowhere.
        EXPECT_FALSE(Holds(ReadFile(img), '\xA5'));
    }
}

TEST(RawWriter, RefusesADeviceAnotherProcessHoldsOpen) {
    PURGIX_REQUIRE_ROOT();
    TempDir dir;
    LoopDevice loop(dir, test::MakeImage(dir, "disk.img", 4 * kMiB));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(loop.Path().c_str(), O_RDONLY);
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(fd >= 0 ? 0 : 1);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    std::vector<std::string> refusals;
    for (const RawMode mode : {RawMode::WholeDevice, RawMode::DiskArea}) {
        RawTarget target = TargetOf(loop.Path(), mode);
        target.areaOffset = 0;
        target.areaLength = 4 * kMiB;
        refusals.push_back(TryWrite(target));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    for (const std::string& refusal : refusals)
        EXPECT_NE(refusal.find("open in process " + std::to_string(child)), std::string::npos)
            << refusal;
    EXPECT_TRUE(AllZero(ReadFile(loop.Image())));
}

TEST(RawWriter, ChecksAgainBeforeTheFirstWrite) {
    PURGIX_REQUIRE_ROOT();
    TempDir dir;
    LoopDevice loop(dir, test::MakeImage(dir, "disk.img", 4 * kMiB));
    std::string refusal;
    auto writer = RawDeviceWriter::Open(TargetOf(loop.Path(), RawMode::WholeDevice), refusal);
    ASSERT_TRUE(writer) << refusal;
    // Someone opens the device between the claim and the first write.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(loop.Path().c_str(), O_RDONLY);
        ::pause();
        ::_exit(fd >= 0 ? 0 : 1);
    }
    for (int i = 0; i < 100 && platform::ProcessesHolding({writer->Target().identity.rdev}).empty();
         ++i)
        ::usleep(20000);
    platform::AlignedBuffer block(4096);
    std::memset(block.Data(), 0xA5, block.Size());
    const auto r = writer->Write(block.Data(), block.Size());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(r.error, EBUSY);
    EXPECT_NE(writer->Refusal().find("open in process"), std::string::npos) << writer->Refusal();
    EXPECT_TRUE(AllZero(ReadFile(loop.Image())));
}

TEST(RawWriter, PartitionsOfADiskWithAMountedPartition) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("sfdisk");
    PURGIX_REQUIRE_TOOL("mkfs.ext4");
    TempDir dir;
    const std::string img = TwoPartitionImage(dir);
    LoopDevice loop(dir, img);
    loop.AddPartitions();
    MustRun({"mkfs.ext4", "-q", "-F", "-m", "0", loop.Partition(1)});
    loop.Mount(loop.Partition(1), "ext4", dir.File("p1"));

    EXPECT_NE(TryWrite(TargetOf(loop.Path(), RawMode::WholeDevice)), "");
    EXPECT_NE(TryWrite(TargetOf(loop.Partition(1), RawMode::Partition)), "");
    // The other, idle partition of the same disk can be claimed and written.
    EXPECT_EQ(TryWrite(TargetOf(loop.Partition(2), RawMode::Partition)), "");
    // A partition is not a whole device, and a whole device is not a partition.
    EXPECT_NE(TryWrite(TargetOf(loop.Partition(2), RawMode::WholeDevice)), "");
    EXPECT_NE(TryWrite(TargetOf(loop.Path(), RawMode::Partition)), "");
    loop.Unmount(dir.File("p1"));
    ::sync();
    const std::string image = ReadFile(img);
    EXPECT_TRUE(image.substr(43008LL * 512, 64 * 1024) == std::string(64 * 1024, '\xA5'));
    EXPECT_FALSE(Holds(image.substr(0, 43008LL * 512), '\xA5')) << "nothing outside partition 2";

    // Disk areas: only outside every partition, with other partitions mounted or not.
    RawTarget area = TargetOf(loop.Path(), RawMode::DiskArea);
    area.areaOffset = 512; // between the table and partition 1
    area.areaLength = 2047 * 512;
    EXPECT_EQ(TryWrite(area), "write failed: Operation not permitted") << "offset 0 is outside";
    EXPECT_EQ(TryWrite(area, 1024 * 1024 - 64 * 1024), "");
    RawTarget inside = area;
    inside.areaOffset = 0;
    inside.areaLength = 4096 * 512;
    EXPECT_NE(TryWrite(inside).find("overlaps partition"), std::string::npos);
    const std::string after = ReadFile(img);
    EXPECT_TRUE(after.substr(1024 * 1024 - 64 * 1024, 64 * 1024) == std::string(64 * 1024, '\xA5'));
    EXPECT_FALSE(Holds(after.substr(0, 1024 * 1024 - 64 * 1024), '\xA5'));
    EXPECT_FALSE(Holds(after.substr(1024 * 1024, 20 * 1024 * 1024), '\xA5'));
}

// An area in front of a logical partition lies inside the extended container, which is no data
// partition (neither in the table nor as the kernel's container device): the area is written,
// except its extended boot record; an area that reaches into the logical partition is not, nor
// one over a container device that another process holds open.
TEST(RawWriter, AreaInsideAnExtendedContainerKeepsItsBootRecord) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("sfdisk");
    PURGIX_REQUIRE_TOOL("partx");
    TempDir dir;
    const std::string img = test::MakeImage(dir, "disk.img", 64 * kMiB);
    test::WriteFile(dir.File("table"), "label: dos\n2048,20480,83\n22528,81920,5\n"
                                       "24576,20480,83\n");
    MustRun({"sh", "-c", "sfdisk -q " + img + " < " + dir.File("table")});
    LoopDevice loop(dir, img);
    loop.AddPartitions();
    const auto container = platform::ProbeBlockDevice(loop.Partition(2));
    ASSERT_TRUE(container && container->start == 22528) << "the kernel's container device";
    const std::string before = ReadFile(img);
    const std::int64_t ebr = 22528 * 512;
    ASSERT_EQ(before.substr(ebr + 510, 2), "\x55\xAA") << "the first extended boot record";

    struct Case {
        const char* what;
        std::int64_t length; // of the area from the container's start
        std::int64_t write;  // offset of one 64 KiB write
        std::string refusal; // part of it; empty when the write goes through
    };
    const std::vector<Case> cases = {
        {"the boot record", 2048 * 512, ebr, "Operation not permitted"},
        {"behind the boot record", 2048 * 512, ebr + 64 * 1024, ""},
        {"into the logical partition", 2049 * 512, ebr + 128 * 1024, "overlaps partition"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawTarget area = TargetOf(loop.Path(), RawMode::DiskArea);
        area.areaOffset = ebr;
        area.areaLength = c.length;
        const std::string refusal = TryWrite(area, c.write);
        if (c.refusal.empty())
            EXPECT_EQ(refusal, "");
        else
            EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    }

    // The kernel's container device, open in another process, is in use like a partition. The
    // process execs, so that it holds no descriptor of the disk this process has open.
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const std::string script = "exec 3<" + loop.Partition(2) + " && echo x && exec sleep 600";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(ready[1], 1);
        ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ASSERT_TRUE(platform::ProcessesHolding({TargetOf(loop.Path(), RawMode::DiskArea).identity.rdev})
                    .empty())
        << "only the container device is held";
    RawTarget area = TargetOf(loop.Path(), RawMode::DiskArea);
    area.areaOffset = ebr;
    area.areaLength = 2048 * 512;
    const std::string refusal = TryWrite(area, ebr + 128 * 1024);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_NE(refusal.find("open in process " + std::to_string(child)), std::string::npos)
        << refusal;

    std::string expected = before;
    expected.replace(ebr + 64 * 1024, 64 * 1024, std::string(64 * 1024, '\xA5'));
    EXPECT_TRUE(ReadFile(img) == expected);
}

TEST(RawWriter, RefusesADeviceWhoseIdentityChanged) {
    PURGIX_REQUIRE_ROOT();
    TempDir dir;
    const std::string a = test::MakeImage(dir, "a.img", 4 * kMiB);
    const std::string b = test::MakeImage(dir, "b.img", 4 * kMiB);
    RawTarget listed;
    {
        LoopDevice first(dir, a);
        listed = TargetOf(first.Path(), RawMode::WholeDevice);
    }
    LoopDevice second(dir, b);
    listed.identity.path = second.Path(); // the path now names another image
    const std::string refusal = TryWrite(listed);
    EXPECT_FALSE(refusal.empty());
    EXPECT_TRUE(AllZero(ReadFile(b)));
    EXPECT_TRUE(AllZero(ReadFile(a)));
}

// A process started for a test that holds `device` open (read-write) or, with `map`, keeps a
// shared writable mapping of it after closing the descriptor; killed and reaped on every way out.
class Holder {
public:
    Holder(const std::string& device, bool map) {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(device.c_str(), O_RDWR);
            bool ok = fd >= 0;
            if (ok && map) {
                ok = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) != MAP_FAILED;
                ::close(fd);
            }
            (void)!::write(ready[1], ok ? "y" : "n", 1);
            ::pause();
            ::_exit(0);
        }
        char c = 0;
        ok_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == 'y';
        ::close(ready[0]);
        ::close(ready[1]);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool Ok() const noexcept { return ok_; }
    pid_t Pid() const noexcept { return pid_; }

private:
    pid_t pid_ = -1;
    bool ok_ = false;
};

// The bytes of a partition in use through another block device: a loop device over the
// partition (mounted), over the disk with an offset into the partition, or over the same part
// of the disk's image; a process holding the whole disk open; a shared writable mapping of the
// partition. Each is refused with the holder named and not one byte changed, in every mode that
// reaches those bytes; a loop device over another part of the disk stops nothing.
TEST(RawWriter, BytesInUseThroughAnotherBlockDeviceAreRefused) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("sfdisk");
    PURGIX_REQUIRE_TOOL("mkfs.ext4");
    constexpr std::int64_t kP2 = 43008LL * 512; // partition 2: 43008 sectors to the end
    TempDir dir;
    const std::string img = TwoPartitionImage(dir);
    LoopDevice disk(dir, img);
    disk.AddPartitions();
    // The partition and the whole disk: neither may be written while p2's bytes are in use.
    const auto refusals = [&]() {
        return std::vector<std::string>{
            TryWrite(TargetOf(disk.Partition(2), RawMode::Partition)),
            TryWrite(TargetOf(disk.Path(), RawMode::WholeDevice))};
    };
    {
        SCOPED_TRACE("a loop device over the partition, mounted");
        LoopDevice over(dir, disk, disk.Partition(2));
        MustRun({"mkfs.ext4", "-q", "-F", "-m", "0", over.Path()});
        over.Mount(over.Path(), "ext4", dir.File("mnt"));
        for (const std::string& r : refusals())
            EXPECT_NE(r.find(over.Path() + " is a loop device over " + disk.Partition(2)),
                      std::string::npos)
                << r;
        over.Unmount(dir.File("mnt"));
        EXPECT_FALSE(Holds(ReadFile(img), '\xA5'));
    }
    const std::string before = ReadFile(img);
    for (const bool sameImage : {false, true}) {
        SCOPED_TRACE(sameImage ? "a second loop device over the image at partition 2"
                               : "a loop device over the disk at an offset into partition 2");
        const std::unique_ptr<LoopDevice> over =
            sameImage ? std::make_unique<LoopDevice>(dir, img, kP2 + kMiB, 4 * kMiB)
                      : std::make_unique<LoopDevice>(dir, disk, disk.Path(), kP2 + kMiB, 4 * kMiB);
        for (const std::string& r : refusals())
            EXPECT_NE(r.find(over->Path() + " is a loop device over "), std::string::npos) << r;
        // Partition 1 lies elsewhere: it is written.
        EXPECT_EQ(TryWrite(TargetOf(disk.Partition(1), RawMode::Partition)), "");
        const std::string after = ReadFile(img);
        EXPECT_TRUE(after.substr(kP2) == before.substr(kP2));
        MustRun({"dd", "if=/dev/zero", "of=" + img, "bs=65536", "count=1", "seek=16",
                 "conv=notrunc", "status=none"}); // partition 1's first block as it was
    }
    for (const bool map : {false, true}) {
        SCOPED_TRACE(map ? "a shared writable mapping of partition 2"
                         : "a process holding the whole disk open");
        const Holder holder(map ? disk.Partition(2) : disk.Path(), map);
        ASSERT_TRUE(holder.Ok());
        for (const std::string& r : refusals())
            EXPECT_NE(r.find("open in process " + std::to_string(holder.Pid())), std::string::npos)
                << r;
    }
    EXPECT_TRUE(ReadFile(img) == before);
}

// Partition 2 as it was listed, and the table on the disk rewritten since without telling the
// kernel: the writer reads the table again and refuses, whether partition 2 moved (partition 1
// now covers where it was) or only another entry changed (disk and kernel disagree).
TEST(RawWriter, APartitionWhoseTableChangedSinceItWasListedIsRefused) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("sfdisk");
    struct Case {
        const char* name;
        const char* table;
        const char* refusal;
    };
    const Case cases[] = {
        {"partition 2 moved, partition 1 grew over its old place",
         "label: dos\n2048,81920,83\n83968,,83\n", "no longer lists partition 2"},
        {"only partition 1 changed", "label: dos\n2048,20480,83\n43008,,83\n",
         "differ from its partition table"},
        {"partition 2 gone", "label: dos\n2048,40960,83\n", "no longer lists partition 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string img = TwoPartitionImage(dir);
        LoopDevice disk(dir, img);
        disk.AddPartitions();
        const RawTarget listed = TargetOf(disk.Partition(2), RawMode::Partition);
        test::WriteFile(dir.File("new"), c.table);
        MustRun({"sh", "-c", "sfdisk -q --no-reread --no-tell-kernel " + disk.Path() + " < " +
                                 dir.File("new")});
        const std::string before = ReadFile(img);
        EXPECT_NE(TryWrite(listed).find(c.refusal), std::string::npos);
        EXPECT_TRUE(ReadFile(img) == before);
    }
}

} // namespace
} // namespace purgix
