// Disk snapshots of loop devices whose tables sfdisk made, checked entry by entry against
// sfdisk's own reading of the table.
#include "drives/devices.h"

#include "drives/vwin32.h"
#include "jobs/jobqueue.h"
#include "platform/blockdev.h"
#include "platform/debug.h"
#include "platform/rawwriter.h"
#include "support/loopdev.h"
#include "support/process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

namespace purgix {
namespace {

using nlohmann::json;
using test::LoopDevice;
using test::MustRun;
using test::TempDir;

// Sizes here are whole mebibytes, while sfdisk scripts and its JSON count 512-byte sectors: 1 MiB
// is sector 2048, 20 MiB is 40960 sectors.
constexpr std::int64_t kMiB = 1024 * 1024;

// Takes the text after the last slash, so /dev/loop3 gives loop3, the form used by the disk list
// and /sys/block. A path with no slash comes back whole, because rfind's npos plus one wraps to
// zero.
std::string KernelName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// The snapshot of a loop device, numbered in the disk list as it is now.
std::unique_ptr<TDeviceInfo> Snapshot(const LoopDevice& loop, bool extended = true) {
    // The device number of a snapshot is the loop device's index in the kernel-name list read
    // right now, so it can differ between calls if disks come or go. Null means the loop device is
    // not in the list.
    const auto disks = platform::ListDiskKernelNames();
    const auto it = std::find(disks.begin(), disks.end(), KernelName(loop.Path()));
    if (it == disks.end())
        return nullptr;
    // The same list the index was taken from is handed to the snapshot, so number and list agree.
    return std::make_unique<TDeviceInfo>(static_cast<int>(it - disks.begin()), extended, disks);
}

// Writes `script` with sfdisk onto a new image of `bytes` and attaches it with its partitions.
std::unique_ptr<LoopDevice> MakeDisk(const TempDir& dir, std::int64_t bytes,
                                     const std::string& script) {
    const std::string img = test::MakeImage(dir, "disk.img", bytes);
    // An empty script leaves the image blank: no table is written, and the attached disk has no
    // partitions.
    if (!script.empty()) {
        test::WriteFile(dir.File("table"), script);
        // sfdisk writes the image file, not the loop device, and the two flags keep it from
        // rereading or telling the kernel. The kernel learns of the partitions only when partx
        // adds them after attaching. The script goes in by a shell redirect because MustRun takes
        // an argument list without a shell.
        MustRun({"sh", "-c",
                 "sfdisk -q --no-reread --no-tell-kernel " + img + " < " + dir.File("table")});
    }
    auto loop = std::make_unique<LoopDevice>(dir, img);
    try {
        // AddPartitions throws when there is nothing to add. Such disks are still wanted by the
        // tests, so the error is swallowed and the attached device is returned.
        loop->AddPartitions();
    } catch (const std::runtime_error&) {
        // a table without partitions, or none at all
    }
    return loop;
}

// These are the MBR types, in sfdisk's hex spelling, that ExpectMatchesSfdisk treats as extended
// containers. sfdisk lists them, but the snapshot shows only the logical partitions inside them.
bool IsContainer(const std::string& type) {
    return type == "5" || type == "f" || type == "85";
}

// Every partition sfdisk lists (containers excepted) is an entry with the same number, start,
// size and type; the entries run without gap or overlap from the scan start to the end, every
// stretch between partitions being one unpartitioned area.
void ExpectMatchesSfdisk(const TDeviceInfo& disk, const LoopDevice& loop, std::int64_t bytes,
                         const std::string& label) {
    SCOPED_TRACE(label);
    // sfdisk reads the image file itself, so this reading does not depend on the kernel's view or
    // on the snapshot code.
    const json table = json::parse(MustRun({"sfdisk", "--json", loop.Image()}))["partitiontable"];
    // ASSERT rather than EXPECT, so the style and type checks below never run against a table of
    // the other kind.
    ASSERT_EQ(table["label"], label);
    ASSERT_TRUE(disk.Valid());
    EXPECT_EQ(disk.TableType(), label);
    EXPECT_EQ(disk.Capacity(), bytes);

    std::size_t partitions = 0;
    for (const json& p : table.value("partitions", json::array())) {
        const std::string node = p["node"];
        // The number is the last character of the node name, so /dev/loop0p5 gives 5. This reads
        // only one digit, which every case here keeps to by staying below partition 10.
        const auto number = static_cast<std::uint32_t>(std::stoul(node.substr(node.size() - 1)));
        const std::string type = p["type"];
        // Containers are skipped before counting, so `partitions` is the number of entries the
        // snapshot must mark valid.
        if (label == "dos" && IsContainer(type))
            continue;
        ++partitions;
        const TDevicePartitionInformation* found = nullptr;
        // The lookup runs over valid entries only. Areas have number 0 and never match; if two
        // entries shared a number, the later one would be taken.
        for (int i = 0; i < disk.PartitionCount(); ++i)
            if (disk.GetPartition(i)->Valid() && disk.GetPartition(i)->Number() == number)
                found = disk.GetPartition(i);
        ASSERT_NE(found, nullptr) << "partition " << number;
        // Start and size in sectors times 512: start=2048 must be an entry at byte 1048576.
        EXPECT_EQ(found->StartingOffset(), p["start"].get<std::int64_t>() * 512) << number;
        EXPECT_EQ(found->Len(), p["size"].get<std::int64_t>() * 512) << number;
        EXPECT_EQ(found->Device(), &disk);
        if (label == "dos") {
            EXPECT_EQ(found->PartitionStyle(), PARTITION_STYLE_MBR);
            // sfdisk prints MBR types as hex text, so "b" must be PartitionType 11 and "83" must
            // be 131.
            EXPECT_EQ(found->PartitionType(), std::stoul(type, nullptr, 16)) << number;
            EXPECT_EQ(found->PartitionTypeGUID(), "");
        } else {
            EXPECT_EQ(found->PartitionStyle(), PARTITION_STYLE_GPT);
            EXPECT_EQ(found->PartitionType(), 0);
            // A GPT entry carries no MBR type. Its type GUID is sfdisk's text wrapped in braces.
            EXPECT_EQ(found->PartitionTypeGUID(), "{" + type + "}") << number;
        }
        // The kernel's partition device, as partx made it, is the entry's device.
        EXPECT_EQ(found->DevicePath(), loop.Partition(static_cast<int>(number)));
        // The identity ties the entry to a kernel device: a real device number, and a start in
        // sectors that equals the table's start.
        EXPECT_NE(found->Identity().rdev, 0u);
        EXPECT_EQ(found->Identity().partStart * 512, found->StartingOffset());
    }

    std::size_t valid = 0;
    // The entries must tile the disk from the scan start: byte 512 on an MBR disk, past the sector
    // that holds the table, and byte 0 on a GPT disk. `pos` walks the chain, so a dos disk whose
    // first partition sits at 1 MiB must open with an area from 512 to 1048576.
    std::int64_t pos = label == "dos" ? 512 : 0;
    for (int i = 0; i < disk.PartitionCount(); ++i) {
        const TDevicePartitionInformation& e = *disk.GetPartition(i);
        EXPECT_EQ(e.StartingOffset(), pos) << "entry " << i;
        // A zero-length entry would pass the start check while covering nothing, so every entry
        // must have a length.
        EXPECT_GT(e.Len(), 0) << "entry " << i;
        if (e.Valid()) {
            ++valid;
        } else {
            // An unpartitioned area has number 0, type 0 and no device, which is also why the
            // number lookup above never finds one.
            EXPECT_EQ(e.Number(), 0u);
            EXPECT_EQ(e.PartitionType(), 0);
            EXPECT_EQ(e.DevicePath(), "");
            // An area must be the first entry or follow a partition. Two areas in a row would be
            // one free stretch reported in two pieces.
            const bool afterPartition = i == 0 || disk.GetPartition(i - 1)->Valid();
            EXPECT_TRUE(afterPartition) << "two areas in a row at " << i;
        }
        pos = e.StartingOffset() + e.Len();
    }
    // After the loop, `pos` is the end of the last entry. With the start checks, this proves the
    // entries run without gap or overlap up to the last byte.
    EXPECT_EQ(pos, bytes);
    // Equal counts mean the snapshot has no valid entry that sfdisk does not list.
    EXPECT_EQ(valid, partitions);
}

TEST(Disks, LayoutsMatchSfdisk) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("sfdisk");
    PURGIX_REQUIRE_TOOL("partx");
    const std::int64_t size = 64 * kMiB;
    struct Case {
        const char* name;
        const char* label;
        std::string script;
        std::size_t entries;
    };
    // The entry counts include the unpartitioned areas. In the first case, (64 − 11) MiB from
    // sector 2048 ends 10 MiB before the end, giving area, partition, area: 3. In the unsorted
    // case, partition 2 lies at 1–11 MiB and partition 1 at 20–30 MiB, so entries follow the disk
    // order, not the table order.
    const Case cases[] = {
        {"one partition from 1 MiB to 10 MiB before the end", "dos",
         "label: dos\nstart=2048, size=" + std::to_string((size - 11 * kMiB) / 512) + ", type=83\n",
         3},
        {"GPT", "gpt",
         "label: gpt\nstart=2048, size=20MiB, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B\n"
         "start=45056, size=20MiB, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n",
         5},
        {"empty MBR", "dos", "label: dos\n", 1},
        {"unsorted MBR", "dos",
         "label: dos\nstart=40960, size=10MiB, type=7\nstart=2048, size=10MiB, type=b\n", 5},
        {"extended partition with two logical partitions", "dos",
         "label: dos\nstart=2048, size=10MiB, type=83\nstart=22528, size=40MiB, type=5\n"
         "start=24576, size=10MiB, type=83\nstart=47104, size=10MiB, type=7\n",
         // area, 1, area (EBR), 5, area (EBR), 6, area
         7},
    };
    // Each case gets its own directory and loop device, which are released when the iteration
    // ends.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto loop = MakeDisk(dir, size, c.script);
        const auto disk = Snapshot(*loop);
        ASSERT_NE(disk, nullptr);
        ExpectMatchesSfdisk(*disk, *loop, size, c.label);
        // The count is checked after the match, so a wrong count shows up alongside the per-entry
        // failures that explain it.
        EXPECT_EQ(disk->PartitionCount(), static_cast<int>(c.entries));
    }
}

TEST(Disks, ExtendedContainersAreNeitherListedNorDataPartitions) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("sfdisk");
    PURGIX_REQUIRE_TOOL("partx");
    // All three container types must give the same result.
    for (const char* type : {"5", "f", "85"}) {
        SCOPED_TRACE(type);
        TempDir dir;
        // The container starts at 1 MiB; the logical partition inside it starts at sector 4096,
        // which is 2 MiB, and is 10 MiB long.
        const auto loop = MakeDisk(dir, 64 * kMiB,
                                   std::string("label: dos\nstart=2048, size=40MiB, type=") + type +
                                       "\nstart=4096, size=10MiB, type=83\n");
        const auto disk = Snapshot(*loop);
        ASSERT_NE(disk, nullptr);
        // area, area (EBR), logical partition 5, area up to the end
        std::vector<std::uint32_t> numbers;
        for (int i = 0; i < disk->PartitionCount(); ++i)
            numbers.push_back(disk->GetPartition(i)->Number());
        // No entry has the container's number 1, and the stretch from byte 512 to 2 MiB, outside
        // and inside the container alike, is one area.
        EXPECT_EQ(numbers, (std::vector<std::uint32_t>{0, 5, 0}));
        // The raw writer's checks of unpartitioned areas get the logical partition, not the
        // container around it (the areas in front of logical partitions lie inside it).
        EXPECT_EQ(disk->TablePartitions(),
                  (std::vector<std::pair<std::int64_t, std::int64_t>>{{2 * kMiB, 10 * kMiB}}));
    }
}

TEST(Disks, APartitionTheKernelShowsElsewhereHasNoDevice) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("sfdisk");
    PURGIX_REQUIRE_TOOL("partx");
    PURGIX_REQUIRE_TOOL("resizepart");
    TempDir dir;
    const auto loop = MakeDisk(dir, 64 * kMiB,
                               "label: dos\nstart=2048, size=20MiB, type=83\n"
                               "start=45056, size=20MiB, type=83\n");
    // The kernel's partition 1 no longer matches the table: a writer must not take it for the
    // table's partition 1.
    MustRun({"resizepart", loop->Path(), "1", "8192"});
    const auto disk = Snapshot(*loop);
    ASSERT_NE(disk, nullptr);
    // Area, partition 1, area from 21 to 22 MiB, partition 2, area to the end.
    ASSERT_EQ(disk->PartitionCount(), 5);
    EXPECT_EQ(disk->GetPartition(1)->Number(), 1u);
    EXPECT_EQ(disk->GetPartition(1)->Len(), 20 * kMiB) << "the table decides the entry";
    // Partition 1's kernel range no longer matches, so it gets no device. Partition 2 still
    // matches and keeps its own.
    EXPECT_EQ(disk->GetPartition(1)->DevicePath(), "");
    EXPECT_EQ(disk->GetPartition(3)->DevicePath(), loop->Partition(2));
}

TEST(Disks, TraceLinesGoToTheDebugSink) {
    PURGIX_REQUIRE_ROOT();
    TempDir dir;
    const auto loop = MakeDisk(dir, 8 * kMiB, "");
    std::vector<std::string> lines;
    // The capture collects each trace line while `capture` is in scope. The lists below are
    // compared byte for byte and in order, so any change to a trace text breaks this test.
    platform::ScopedDebugCapture capture([&](std::string_view line) { lines.emplace_back(line); });
    ASSERT_NE(Snapshot(*loop), nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{"GetDeviceInfos", "GetDeviceInfos fertig",
                                               "ERzeuge Paritionsabbild", "UpdateDriveLetters",
                                               "UpdateDriveLetters fertig"}));
    // Cleared so the second list holds only the plain snapshot's lines; it lacks the two
    // drive-letter lines the extended snapshot adds.
    lines.clear();
    ASSERT_NE(Snapshot(*loop, false), nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{"GetDeviceInfos", "GetDeviceInfos fertig",
                                               "ERzeuge Paritionsabbild"}));
}

TEST(Disks, ALoopDiskWithoutATableIsOneAreaFromByteZero) {
    PURGIX_REQUIRE_ROOT();
    TempDir dir;
    // The extra 4096 bytes make sure capacity and area length are the exact byte size, not a size
    // rounded to mebibytes.
    const std::int64_t size = 12 * kMiB + 4096;
    const auto loop = MakeDisk(dir, size, "");
    const auto disk = Snapshot(*loop);
    ASSERT_NE(disk, nullptr);
    ASSERT_TRUE(disk->Valid());
    EXPECT_EQ(disk->DeviceName(), loop->Path());
    EXPECT_EQ(disk->Capacity(), size);
    EXPECT_EQ(disk->Geometry().DiskSize, size);
    EXPECT_EQ(disk->Geometry().BytesPerSector, 512u);
    EXPECT_EQ(disk->Geometry().MediaType, FixedMedia);
    EXPECT_EQ(disk->Modelname(), loop->Image()) << "a loop device names its backing file";
    EXPECT_FALSE(disk->ExternalFlashDrive());
    EXPECT_EQ(disk->Identity().path, loop->Path());
    EXPECT_EQ(disk->Identity().sizeBytes, size);
    EXPECT_EQ(disk->Identity().loopBackingFile, loop->Image());
    ASSERT_EQ(disk->PartitionCount(), 1);
    EXPECT_FALSE(disk->GetPartition(0)->Valid());
    // With no table, there is no table sector to skip, so the single area starts at byte 0, not
    // 512.
    EXPECT_EQ(disk->GetPartition(0)->StartingOffset(), 0);
    EXPECT_EQ(disk->GetPartition(0)->Len(), size);
    EXPECT_EQ(PartitionCaption(*disk->GetPartition(0)), "(unpartitioned area)");
}

// A disk without a table that carries a file system straight on it is one entry over all of
// it, on the disk's own device, whether the snapshot reads the extended facts or not; a disk with
// no file system, or with a signature that is no file system (swap), stays one area.
TEST(Disks, AFileSystemWithoutATableIsOneEntryOverTheWholeDisk) {
    PURGIX_REQUIRE_ROOT();
    struct Case {
        const char* name;
        std::vector<std::string> mkfs; // the image is added as the last argument; empty: blank
        std::string fileSystem;        // empty: the disk stays one unpartitioned area
        std::string label;
    };
    const Case cases[] = {
        {"blank", {}, "", ""},
        {"ext4", {"mkfs.ext4", "-q", "-F", "-m", "0", "-L", "tablefree"}, "ext4", "tablefree"},
        {"FAT", {"mkfs.fat", "-F", "16", "-n", "TABLEFREE"}, "vfat", "TABLEFREE"},
        {"swap", {"mkswap", "-L", "tablefree"}, "", ""},
    };
    const std::int64_t size = 24 * kMiB;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // GTEST_SKIP returns from the whole test, so a missing tool also skips the cases after it
        // in the array.
        if (!c.mkfs.empty() && !test::HaveTool(c.mkfs[0]))
            GTEST_SKIP() << "needs the tool " << c.mkfs[0];
        TempDir dir;
        // The file system is made on the bare image, with no table in front of it.
        const std::string img = test::MakeImage(dir, "disk.img", size);
        if (!c.mkfs.empty()) {
            std::vector<std::string> mkfs = c.mkfs;
            mkfs.push_back(img);
            MustRun(mkfs);
        }
        // Attached without AddPartitions, since there is no table to read partitions from.
        const LoopDevice loop(dir, img);
        for (const bool extended : {true, false}) {
            SCOPED_TRACE(extended ? "extended" : "plain");
            const auto disk = Snapshot(loop, extended);
            ASSERT_NE(disk, nullptr);
            EXPECT_EQ(disk->TableType(), "");
            // Even with a file system on it, the disk yields no table partitions, so the raw
            // writer's area checks get nothing from it.
            EXPECT_TRUE(disk->TablePartitions().empty());
            ASSERT_EQ(disk->PartitionCount(), 1);
            const TDevicePartitionInformation& e = *disk->GetPartition(0);
            EXPECT_EQ(e.StartingOffset(), 0);
            EXPECT_EQ(e.Len(), size);
            // The blank and swap cases end here.
            if (c.fileSystem.empty()) {
                EXPECT_FALSE(e.Valid());
                EXPECT_FALSE(e.WholeDevice());
                EXPECT_EQ(e.DevicePath(), "");
                EXPECT_EQ(PartitionCaption(e), "(unpartitioned area)");
                continue;
            }
            EXPECT_TRUE(e.Valid());
            EXPECT_TRUE(e.WholeDevice());
            EXPECT_EQ(e.Number(), 1u);
            EXPECT_EQ(e.PartitionStyle(), PARTITION_STYLE_RAW);
            EXPECT_EQ(e.DevicePath(), loop.Path());
            EXPECT_EQ(e.Identity().rdev, disk->Identity().rdev);
            // A partStart of -1 marks the disk's own identity, not that of a partition on it.
            EXPECT_EQ(e.Identity().partStart, -1) << "the disk's own identity";
            EXPECT_EQ(e.FileSystem(), c.fileSystem);
            EXPECT_EQ(e.Label(), c.label);
            EXPECT_EQ(PartitionCaption(e), "Partition 1 (" + c.fileSystem + ")");
            // What a job takes of the entry: the whole device, by the disk's identity.
            const TPartitionTarget target(e);
            EXPECT_TRUE(target.valid);
            EXPECT_TRUE(target.wholeDevice);
            EXPECT_EQ(target.identity.path, loop.Path());
            EXPECT_EQ(target.length, size);
        }
    }
}

// Partitions carry their file system and label as well (with the extended facts).
TEST(Disks, PartitionsCarryTheirFileSystemAndLabel) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("sfdisk");
    PURGIX_REQUIRE_TOOL("partx");
    PURGIX_REQUIRE_TOOL("mkfs.ext4");
    TempDir dir;
    // The second partition starts at sector 43008, exactly where the first ends (21 MiB). With no
    // area between them, the snapshot has four entries: area, 1, 2, area.
    const auto loop = MakeDisk(dir, 48 * kMiB,
                               "label: dos\nstart=2048, size=20MiB, type=83\n"
                               "start=43008, size=20MiB, type=83\n");
    MustRun({"mkfs.ext4", "-q", "-m", "0", "-L", "first", loop->Partition(1)});
    const auto disk = Snapshot(*loop);
    ASSERT_NE(disk, nullptr);
    std::vector<std::string> systems, labels;
    for (int i = 0; i < disk->PartitionCount(); ++i) {
        // Entries of a table are never whole-device entries, even the one with a file system.
        EXPECT_FALSE(disk->GetPartition(i)->WholeDevice()) << i;
        systems.push_back(disk->GetPartition(i)->FileSystem());
        labels.push_back(disk->GetPartition(i)->Label());
    }
    // area, partition 1, partition 2 (no file system), area
    EXPECT_EQ(systems, (std::vector<std::string>{"", "ext4", "", ""}));
    EXPECT_EQ(labels, (std::vector<std::string>{"", "first", "", ""}));
}

TEST(Disks, AMountedPartitionCarriesItsMountPoint) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("sfdisk");
    PURGIX_REQUIRE_TOOL("partx");
    PURGIX_REQUIRE_TOOL("mkfs.ext4");
    TempDir dir;
    // Area, partition 1, area from 21 to 22 MiB, partition 2, area to the end: five entries.
    const auto loop = MakeDisk(dir, 64 * kMiB,
                               "label: dos\nstart=2048, size=20MiB, type=83\n"
                               "start=45056, size=20MiB, type=7\n");
    MustRun({"mkfs.ext4", "-q", "-m", "0", loop->Partition(1)});
    // Mount returns the mount point, which is the value DriveLetter must carry.
    const std::string mp = loop->Mount(loop->Partition(1), "ext4", dir.File("mnt"));

    const auto disk = Snapshot(*loop);
    ASSERT_NE(disk, nullptr);
    std::vector<std::string> letters, captions;
    for (int i = 0; i < disk->PartitionCount(); ++i) {
        letters.push_back(disk->GetPartition(i)->DriveLetter());
        captions.push_back(PartitionCaption(*disk->GetPartition(i)));
    }
    EXPECT_EQ(letters, (std::vector<std::string>{"", mp, "", "", ""}));
    // A mounted partition is captioned by its mount point. Partition 2 has no file system made on
    // it, so its caption comes from type 7 alone.
    EXPECT_EQ(captions, (std::vector<std::string>{
                            "(unpartitioned area)", "Drive " + mp, "(unpartitioned area)",
                            "Partition 2 (NTFS PARTITION)", "(unpartitioned area)"}));

    // Without extended information: no model, no mount points.
    const auto plain = Snapshot(*loop, false);
    // The layout is the same without the extended facts; only the model and the mount points are
    // dropped.
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(plain->Valid());
    EXPECT_EQ(plain->Modelname(), "");
    EXPECT_EQ(plain->PartitionCount(), 5);
    for (int i = 0; i < plain->PartitionCount(); ++i)
        EXPECT_EQ(plain->GetPartition(i)->DriveLetter(), "");
}

std::unique_ptr<platform::RawDeviceWriter> OpenWriter(const platform::DeviceIdentity& id,
                                                      platform::RawMode mode) {
    platform::RawTarget target;
    target.mode = mode;
    target.identity = id;
    std::string refusal;
    // Open explains a refusal in `refusal`. A null writer is reported as a failure but still
    // returned, so each caller asserts on it itself.
    auto writer = platform::RawDeviceWriter::Open(target, refusal);
    EXPECT_NE(writer, nullptr) << refusal;
    return writer;
}

TEST(Disks, CreateWholeDiskPartitionWritesAFreshTableTheKernelLists) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("sfdisk");
    PURGIX_REQUIRE_TOOL("partx");
    const std::int64_t size = 48 * kMiB;
    TempDir dir;
    // An old GPT table with two partitions the kernel knows: both must give way to the new one.
    const auto loop =
        MakeDisk(dir, size, "label: gpt\nstart=4096, size=10MiB\nstart=30720, size=10MiB\n");
    // The partition folders under /sys/block/<disk>/ are the kernel's view. Their start and size
    // files count 512-byte sectors.
    const std::string sys = "/sys/block/" + KernelName(loop->Path()) + "/";
    // The name of partition 1 is taken now because the kernel must list that same partition again
    // after the write.
    const std::string p1 = KernelName(loop->Partition(1));
    ASSERT_TRUE(std::filesystem::exists(sys + KernelName(loop->Partition(2))));
    const auto before = Snapshot(*loop);
    ASSERT_NE(before, nullptr);
    {
        // The writer lives only inside the braces, so it is destroyed before the image and sysfs
        // are read.
        const auto writer = OpenWriter(before->Identity(), platform::RawMode::WholeDevice);
        ASSERT_NE(writer, nullptr);
        EXPECT_TRUE(CreateWholeDiskPartition(*writer));
    }

    const json table = json::parse(MustRun({"sfdisk", "--json", loop->Image()}))["partitiontable"];
    EXPECT_EQ(table["label"], "dos");
    EXPECT_EQ(table["id"], "0x000055aa");
    ASSERT_EQ(table["partitions"].size(), 1u);
    const json& p = table["partitions"][0];
    // One partition from 1 MiB to the end: 48 MiB is 98304 sectors, minus 2048 gives 96256.
    EXPECT_EQ(p["start"], 2048);
    EXPECT_EQ(p["size"], size / 512 - 2048);
    EXPECT_EQ(p["type"], "b");
    EXPECT_FALSE(p.value("bootable", false));

    // The kernel's view: partition 1 over the new range, partition 2 gone.
    ASSERT_TRUE(std::filesystem::exists(sys + p1));
    // The kernel's partition 1 now has the new table's range, the same numbers sfdisk reads.
    EXPECT_EQ(std::stoll(test::ReadFile(sys + p1 + "/start")), 2048);
    EXPECT_EQ(std::stoll(test::ReadFile(sys + p1 + "/size")), size / 512 - 2048);
    EXPECT_FALSE(std::filesystem::exists(sys + KernelName(loop->Partition(2))));
    // The old primary GPT header in the first MiB is gone as well.
    EXPECT_EQ(test::ReadFile(loop->Image()).substr(512, 8), std::string(8, '\0'));

    const auto after = Snapshot(*loop);
    ASSERT_NE(after, nullptr);
    ExpectMatchesSfdisk(*after, *loop, size, "dos");
    // The area from 512 to 1 MiB, then the single partition.
    ASSERT_EQ(after->PartitionCount(), 2);
    // The partition carries no file system, so the caption comes from type b.
    EXPECT_EQ(PartitionCaption(*after->GetPartition(1)), "Partition 1 (FAT32 PARTITION)");

    // Written again over a disk whose kernel view already matches: still one partition.
    {
        // A second write over a disk whose kernel view already matches must also succeed and leave
        // partition 1 listed.
        const auto writer = OpenWriter(after->Identity(), platform::RawMode::WholeDevice);
        ASSERT_NE(writer, nullptr);
        EXPECT_TRUE(CreateWholeDiskPartition(*writer));
    }
    EXPECT_TRUE(std::filesystem::exists(sys + p1));
}

TEST(Disks, CreateWholeDiskPartitionWritesNothingThroughAPartitionWriter) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("sfdisk");
    PURGIX_REQUIRE_TOOL("partx");
    TempDir dir;
    const auto loop = MakeDisk(dir, 32 * kMiB, "label: dos\nstart=2048, size=20MiB, type=83\n");
    // The whole image is read before the call, to compare byte for byte afterwards.
    const std::string image = test::ReadFile(loop->Image());
    const auto disk = Snapshot(*loop);
    ASSERT_NE(disk, nullptr);
    // Area, partition 1, area: index 1 is the partition, whose identity opens a partition writer.
    ASSERT_EQ(disk->PartitionCount(), 3);
    {
        const auto writer =
            OpenWriter(disk->GetPartition(1)->Identity(), platform::RawMode::Partition);
        ASSERT_NE(writer, nullptr);
        EXPECT_FALSE(CreateWholeDiskPartition(*writer));
    }
    // EXPECT_TRUE on == keeps gtest from printing both 32 MiB images when they differ.
    EXPECT_TRUE(test::ReadFile(loop->Image()) == image) << "not a byte changed";
}

TEST(Disks, TheDisksCommandShowsTheSameEntries) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("sfdisk");
    PURGIX_REQUIRE_TOOL("partx");
    PURGIX_REQUIRE_TOOL("mkfs.ext4");
    TempDir dir;
    // Partition 1 runs from 1 to 21 MiB, the container from 22 MiB, and logical 5 of type b from
    // 23 MiB. The stretch from 21 to 23 MiB is one area, so index 3 is logical 5.
    const auto loop = MakeDisk(dir, 64 * kMiB,
                               "label: dos\nstart=2048, size=20MiB, type=83\n"
                               "start=45056, size=20MiB, type=5\n"
                               "start=47104, size=10MiB, type=b\n");
    MustRun({"mkfs.ext4", "-q", "-m", "0", loop->Partition(1)});
    const std::string mp = loop->Mount(loop->Partition(1), "ext4", dir.File("mnt"));
    const auto disk = Snapshot(*loop);
    ASSERT_NE(disk, nullptr);

    const auto r = test::RunProcess({PURGIX_CLI_PATH, "disks", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const json list = json::parse(r.out);
    const json* shown = nullptr;
    // The command lists every disk, so the loop device's entry is picked by its device path.
    for (const json& d : list)
        if (d["DeviceName"] == loop->Path())
            shown = &d;
    ASSERT_NE(shown, nullptr) << r.out;
    const json& d = *shown;
    // The command and the snapshot number the disk alike as long as the disk list does not change
    // between them.
    EXPECT_EQ(d["DeviceNumber"], disk->DeviceNumber());
    EXPECT_EQ(d["Valid"], true);
    EXPECT_EQ(d["Modelname"], loop->Image());
    EXPECT_EQ(d["Capacity"], 64 * kMiB);
    EXPECT_EQ(d["Geometry"]["BytesPerSector"], 512);
    EXPECT_EQ(d["Geometry"]["MediaType"], FixedMedia);
    EXPECT_EQ(d["ExternalFlashDrive"], false);
    ASSERT_EQ(d["PartitionCount"], disk->PartitionCount());
    ASSERT_EQ(d["Partitions"].size(), static_cast<std::size_t>(disk->PartitionCount()));
    for (int i = 0; i < disk->PartitionCount(); ++i) {
        const TDevicePartitionInformation& e = *disk->GetPartition(i);
        const json& j = d["Partitions"][i];
        EXPECT_EQ(j["StartingOffset"], e.StartingOffset()) << i;
        EXPECT_EQ(j["Len"], e.Len()) << i;
        EXPECT_EQ(j["Number"], e.Number()) << i;
        EXPECT_EQ(j["Valid"], e.Valid()) << i;
        EXPECT_EQ(j["PartitionType"], e.PartitionType()) << i;
        // Every entry, areas included, is reported in MBR style with an empty type GUID.
        EXPECT_EQ(j["PartitionTypeGUID"], "") << i;
        EXPECT_EQ(j["PartitionStyle"], "PARTITION_STYLE_MBR") << i;
        EXPECT_EQ(j["DriveLetter"], e.DriveLetter()) << i;
        EXPECT_EQ(j["Caption"], PartitionCaption(e)) << i;
    }
    EXPECT_EQ(d["Partitions"][1]["DriveLetter"], mp);
    EXPECT_EQ(d["Partitions"][1]["Caption"], "Drive " + mp);
    EXPECT_EQ(d["Partitions"][3]["Number"], 5);
    EXPECT_EQ(d["Partitions"][3]["PartitionType"], 0x0B);

    // The text listing names the disk and shows each entry's caption.
    const auto text = test::RunProcess({PURGIX_CLI_PATH, "disks"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    // The text listing shows the disk as ": <path>  model \"<backing file>\"", with two blanks
    // before "model".
    EXPECT_NE(text.out.find(": " + loop->Path() + "  model \"" + loop->Image() + "\""),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("0x0B"), std::string::npos);
    EXPECT_NE(text.out.find("Partition 5 (FAT32 PARTITION)"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Drive " + mp), std::string::npos);

    // An extra operand after `disks` makes the command fail with status 64 rather than being
    // ignored.
    EXPECT_EQ(test::RunProcess({PURGIX_CLI_PATH, "disks", "extra"}).exitCode, 64);
}

// Captions and log names start with a disk's name: no disk of the list may have an empty name or
// one with a blank at either end (a virtio disk of a virtual machine reports no model at all).
TEST(Disks, EveryDiskIsNamedWithoutABlankAtEitherEnd) {
    PURGIX_REQUIRE_ROOT();
    TempDir dir;
    const auto loop = MakeDisk(dir, 8 * kMiB, "");
    // Here the option comes before the command, and after it in the test above; both orders must
    // work.
    const auto r = test::RunProcess({PURGIX_CLI_PATH, "--json", "disks"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    bool seen = false;
    for (const json& d : json::parse(r.out)) {
        const std::string name = d["Modelname"];
        // ASSERT, so front() and back() are never called on an empty name.
        ASSERT_FALSE(name.empty()) << d["DeviceName"];
        EXPECT_NE(name.front(), ' ') << d["DeviceName"];
        EXPECT_NE(name.back(), ' ') << d["DeviceName"];
        if (d["DeviceName"] == loop->Path()) {
            seen = true;
            EXPECT_EQ(name, loop->Image()); // a loop device is named by its backing file
        }
    }
    EXPECT_TRUE(seen) << r.out;
    // The caption the job list gives the disk's group starts with the name as well.
    const auto disk = Snapshot(*loop);
    ASSERT_NE(disk, nullptr);
    // The 8 MiB disk shows as "8.00 MB". DiskLookOf, looked up by device number, must give the job
    // list the same caption.
    EXPECT_EQ(DiskCaption(*disk), loop->Image() + ": 8.00 MB");
    EXPECT_EQ(DiskLookOf(disk->DeviceNumber()).caption, loop->Image() + ": 8.00 MB");
}

TEST(Disks, NumbersOutsideTheListAreInvalid) {
    const std::vector<std::string> none;
    // An empty list makes any number fall outside it: the disk is invalid and has no entries, yet
    // it keeps the number it was given.
    const TDeviceInfo disk(0, true, none);
    EXPECT_FALSE(disk.Valid());
    EXPECT_EQ(disk.PartitionCount(), 0);
    EXPECT_EQ(disk.DeviceNumber(), 0);
    // Built without a list; a negative number is invalid as well.
    const TDeviceInfo negative(-1, true);
    EXPECT_FALSE(negative.Valid());
}

} // namespace
} // namespace purgix
