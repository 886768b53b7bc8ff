// The checks before a raw write: the target is still the device that was chosen, lies where its
// partition table says, and no file system, swap, holder, process or loop device uses its bytes.
#include "platform/rawwriter.h"

#include "platform/rawwriter_internal.h"

#include "platform/blockdev.h"
#include "platform/partlayout.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace purgix::platform {

using namespace rawdev;

namespace {

std::int64_t SysfsNumber(const std::string& relative) {
    const std::string text = SysfsLine(relative);
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    return text.empty() || *end != '\0' ? -1 : static_cast<std::int64_t>(v);
}

// A block device that reaches bytes the target writes, with the range of its own bytes
// [lo, hi) that lies on them.
struct Covering {
    dev_t rdev = 0;
    std::string name; // kernel name
    std::int64_t lo = 0;
    std::int64_t hi = 0;
};

// The disk of a target and the byte range the target writes on it.
struct DiskRange {
    BlockDeviceInfo disk;
    std::int64_t lo = 0;
    std::int64_t hi = 0;
};

std::optional<DiskRange> DiskRangeOf(const RawTarget& t, const BlockDeviceInfo& info) {
    DiskRange r;
    if (info.isPartition) {
        const auto disk = ProbeBlockDevice(DevOfKernelName(info.diskName));
        if (!disk)
            return std::nullopt;
        r.disk = *disk;
    } else {
        r.disk = info;
    }
    switch (t.mode) {
    case RawMode::WholeDevice:
        r.hi = info.size * 512;
        break;
    case RawMode::Partition:
        r.lo = info.start * 512;
        r.hi = r.lo + info.size * 512;
        break;
    case RawMode::DiskArea:
        r.lo = t.areaOffset;
        r.hi = t.areaOffset + t.areaLength;
        break;
    }
    return r;
}

// Every block device whose use blocks writing the target: the disk, and each of its partitions
// that holds bytes of the range (all of them for a whole disk).
std::vector<Covering> CoveringDevices(const DiskRange& r) {
    std::vector<Covering> out{{r.disk.rdev, r.disk.kernelName, r.lo, r.hi}};
    for (const std::string& part : PartitionsOf(r.disk.diskName)) {
        const auto p = ProbeBlockDevice(DevOfKernelName(part));
        if (!p)
            continue;
        const std::int64_t start = p->start * 512;
        const std::int64_t end = start + p->size * 512;
        if (start < r.hi && r.lo < end)
            out.push_back({p->rdev, part, std::max(r.lo, start) - start,
                           std::min(r.hi, end) - start});
    }
    return out;
}

std::vector<dev_t> DevicesOf(const std::vector<Covering>& covering) {
    std::vector<dev_t> devs;
    for (const Covering& c : covering)
        devs.push_back(c.rdev);
    return devs;
}

// Loop devices that reach the bytes of the target through another way than its own device: a
// loop device over the disk or one of its partitions, or over the same part of the file the disk
// itself is a loop device of, whose range (offset and size limit) overlaps the target's.
std::vector<std::string> LoopOverlays(const DiskRange& r, const std::vector<Covering>& covering) {
    std::vector<std::string> uses;
    // The disk as a loop device over a file: the target's bytes in that file.
    struct stat diskFile {};
    const bool overFile = !r.disk.loopBackingFile.empty() &&
                          ::stat(r.disk.loopBackingFile.c_str(), &diskFile) == 0 &&
                          S_ISREG(diskFile.st_mode);
    const std::int64_t diskOffset =
        overFile ? std::max<std::int64_t>(0, SysfsNumber("block/" + r.disk.kernelName + "/loop/offset")) : 0;
    for (const std::string& name : ListLoopDevices()) {
        if (name == r.disk.kernelName)
            continue;
        std::string backing = SysfsLine("block/" + name + "/loop/backing_file");
        if (const std::string deleted = " (deleted)";
            backing.size() > deleted.size() &&
            backing.compare(backing.size() - deleted.size(), deleted.size(), deleted) == 0)
            backing.resize(backing.size() - deleted.size());
        struct stat st {};
        if (backing.empty() || ::stat(backing.c_str(), &st) != 0)
            continue;
        const std::int64_t offset = std::max<std::int64_t>(0, SysfsNumber("block/" + name + "/loop/offset"));
        const std::int64_t limit = SysfsNumber("block/" + name + "/loop/sizelimit");
        const std::int64_t size = SysfsNumber("block/" + name + "/size") * 512;
        const std::int64_t end = offset + (limit > 0 ? limit : std::max<std::int64_t>(size, 0));
        const std::string what = "/dev/" + name + " is a loop device over " + backing +
                                 " that reaches the bytes to be written";
        if (S_ISBLK(st.st_mode)) {
            for (const Covering& c : covering)
                if (st.st_rdev == c.rdev && offset < c.hi && c.lo < (limit > 0 ? end : c.hi)) {
                    uses.push_back(what);
                    break;
                }
        } else if (overFile && S_ISREG(st.st_mode) && st.st_dev == diskFile.st_dev &&
                   st.st_ino == diskFile.st_ino && offset < diskOffset + r.hi &&
                   diskOffset + r.lo < end) {
            uses.push_back(what);
        }
    }
    return uses;
}

// Partition mode: empty when the partition table on the disk still lists the partition where it
// was listed, no other entry of it overlaps the partition, and the kernel's partitions of the
// disk agree with it; else why not. A table rewritten without telling the kernel would otherwise
// have the wipe write where another partition lies now.
std::string PartitionTableRefusal(const RawTarget& t, const BlockDeviceInfo& part,
                                  const BlockDeviceInfo& disk) {
    const std::string diskPath = "/dev/" + disk.kernelName;
    const UniqueFd fd = OpenForReading(diskPath, disk.rdev);
    if (!fd)
        return diskPath + " cannot be read";
    const std::optional<PartitionTable> now = ReadPartitionTable(fd.Get());
    if (!now)
        return "the partition table of " + diskPath + " is gone";
    const auto entryOf = [&](int number) -> const TablePartition* {
        for (const TablePartition& e : now->partitions)
            if (e.number == number)
                return &e;
        return nullptr;
    };
    const auto matches = [](const TablePartition* e, std::int64_t start, std::int64_t size) {
        // The kernel shows an extended container as a device of a sector or two.
        return e != nullptr && e->startBytes == start * 512 &&
               (e->extended || e->sizeBytes == size * 512);
    };
    const std::string number = std::to_string(part.partitionNumber);
    if (!matches(entryOf(part.partitionNumber), t.identity.partStart, t.identity.partSize))
        return "the partition table of " + diskPath + " no longer lists partition " + number +
               " where it was listed";
    for (const TablePartition& e : now->partitions)
        if (e.number != part.partitionNumber && !e.extended &&
            Overlaps(e.startBytes, e.sizeBytes, part.start * 512, part.size * 512))
            return "partition " + std::to_string(e.number) + " of the partition table of " +
                   diskPath + " now overlaps partition " + number;
    for (const std::string& name : PartitionsOf(disk.diskName)) {
        const auto k = ProbeBlockDevice(DevOfKernelName(name));
        if (!k || !matches(entryOf(k->partitionNumber), k->start, k->size))
            return "the kernel's partitions of " + diskPath + " differ from its partition table";
    }
    return {};
}

// Empty when the area of `t` lies inside the disk and outside every data partition of the
// kernel's view, of the table that was listed and of the table on the disk now; else why not.
// An extended container holds logical partitions and their boot records but is no data
// partition itself: the kernel shows it as a partition of one or two sectors with the
// container's number and start, which the table now tells apart from a data partition; that
// device must be idle, though.
std::string AreaRangeRefusal(const RawTarget& t, const BlockDeviceInfo& disk) {
    if (t.areaOffset < 0 || t.areaLength <= 0 || t.areaOffset + t.areaLength > t.identity.sizeBytes)
        return "the area lies outside the disk " + t.identity.path;
    const UniqueFd fd = OpenForReading(t.identity.path, disk.rdev);
    if (!fd)
        return t.identity.path + " cannot be read";
    const std::optional<PartitionTable> now = ReadPartitionTable(fd.Get());
    const auto isContainer = [&](const BlockDeviceInfo& p) {
        if (!now)
            return false;
        return std::any_of(
            now->partitions.begin(), now->partitions.end(), [&](const TablePartition& c) {
                return c.extended && c.number == p.partitionNumber && c.startBytes == p.start * 512;
            });
    };
    for (const std::string& part : PartitionsOf(disk.diskName)) {
        const auto p = ProbeBlockDevice(DevOfKernelName(part));
        if (!p)
            return "the partition /dev/" + part + " cannot be read";
        if (!Overlaps(t.areaOffset, t.areaLength, p->start * 512, p->size * 512))
            continue;
        if (!isContainer(*p))
            return "the area overlaps partition /dev/" + part;
        // A container device that something uses (mounted, held, open) could carry anything.
        if (const auto uses = DeviceUsers({p->rdev}, true); !uses.empty())
            return uses.front();
    }
    for (const auto& [start, length] : t.tablePartitions)
        if (Overlaps(t.areaOffset, t.areaLength, start, length))
            return "the area overlaps a partition of the disk's partition table";
    if (now)
        for (const TablePartition& p : now->partitions)
            if (!p.extended && Overlaps(t.areaOffset, t.areaLength, p.startBytes, p.sizeBytes))
                return "the area overlaps partition " + std::to_string(p.number) +
                       " of the disk's partition table";
    return {};
}

} // namespace

DeviceIdentity CaptureIdentity(const std::string& path, bool& ok) {
    DeviceIdentity id;
    id.path = path;
    const auto info = ProbeBlockDevice(path);
    ok = info.has_value();
    if (!info)
        return id;
    id.rdev = info->rdev;
    id.sizeBytes = info->size * 512;
    id.loopBackingFile = info->loopBackingFile;
    if (info->isPartition) {
        id.partStart = info->start;
        id.partSize = info->size;
    }
    return id;
}

std::string IdentityMismatch(const DeviceIdentity& expected) {
    bool ok = false;
    const DeviceIdentity now = CaptureIdentity(expected.path, ok);
    if (!ok)
        return expected.path + " is no longer a block device";
    if (now.rdev != expected.rdev)
        return expected.path + " is now another device (" + DevText(now.rdev) + " instead of " +
               DevText(expected.rdev) + ")";
    if (now.sizeBytes != expected.sizeBytes)
        return expected.path + " changed its size";
    if (now.loopBackingFile != expected.loopBackingFile)
        return expected.path + " is now attached to another file (" + now.loopBackingFile + ")";
    if (now.partStart != expected.partStart || now.partSize != expected.partSize)
        return expected.path + " now covers another part of its disk";
    return {};
}

std::string RawDeviceWriter::Check(const RawTarget& t) {
    if (const std::string m = IdentityMismatch(t.identity); !m.empty())
        return m;
    const auto info = ProbeBlockDevice(t.identity.path);
    if (!info)
        return t.identity.path + " is no block device";
    switch (t.mode) {
    case RawMode::WholeDevice:
        if (info->isPartition)
            return t.identity.path + " is a partition, not a whole device";
        break;
    case RawMode::Partition:
        if (!info->isPartition)
            return t.identity.path + " is not a partition";
        break;
    case RawMode::DiskArea:
        if (info->isPartition)
            return t.identity.path + " is a partition, not a disk";
        if (const std::string r = AreaRangeRefusal(t, *info); !r.empty())
            return r;
        // The disk device itself must be idle as for a whole device (a file system straight on
        // the disk, FUSE included, swap, holders, other processes); its partitions may be in use.
        break;
    }
    const std::optional<DiskRange> range = DiskRangeOf(t, *info);
    if (!range)
        return "the disk of " + t.identity.path + " cannot be read";
    if (t.mode == RawMode::Partition)
        if (const std::string r = PartitionTableRefusal(t, *info, range->disk); !r.empty())
            return r;
    // The bytes in use through the target's own device, through the disk or a partition that
    // overlaps it, or through a loop device over any of them (or over the disk's own file).
    const std::vector<Covering> covering = CoveringDevices(*range);
    std::vector<std::string> uses = DeviceUsers(DevicesOf(covering), true);
    for (std::string& use : LoopOverlays(*range, covering))
        uses.push_back(std::move(use));
    return uses.empty() ? std::string() : uses.front();
}

} // namespace purgix::platform
