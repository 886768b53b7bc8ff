#include "platform/rawwriter.h"

#include "platform/blockdev.h"
#include "platform/io.h"
#include "platform/mounts.h"
#include "platform/partlayout.h"
#include "platform/syserror.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>

namespace purgix::platform {
namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

bool Contains(const std::vector<dev_t>& devices, dev_t d) {
    return d != 0 && std::find(devices.begin(), devices.end(), d) != devices.end();
}

std::string DevText(dev_t d) {
    return std::to_string(major(d)) + ":" + std::to_string(minor(d));
}

std::string NameOf(dev_t d) {
    const auto info = ProbeBlockDevice(d);
    return info ? "/dev/" + info->kernelName : "device " + DevText(d);
}

dev_t BlockDevOfPath(const std::string& path) {
    struct stat st {};
    if (path.rfind("/dev/", 0) != 0 || ::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return 0;
    return st.st_rdev;
}

// /proc/swaps escapes blanks in names as \040.
std::string Unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size()) {
            const std::string oct = s.substr(i + 1, 3);
            if (oct.size() == 3 && oct.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::strtol(oct.c_str(), nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

std::string ProcessName(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

bool Overlaps(std::int64_t a, std::int64_t alen, std::int64_t b, std::int64_t blen) {
    return a < b + blen && b < a + alen;
}

// Opens the disk at `path` read-only when it is still the device `rdev`.
UniqueFd OpenForReading(const std::string& path, dev_t rdev) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != rdev)
        return {};
    return fd;
}

// The first line of a sysfs file below the sysfs root; empty when there is none.
std::string SysfsLine(const std::string& relative) {
    std::ifstream in(SysfsRoot() + "/" + relative);
    std::string line;
    std::getline(in, line);
    return line;
}

std::int64_t SysfsNumber(const std::string& relative) {
    const std::string text = SysfsLine(relative);
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    return text.empty() || *end != '\0' ? -1 : static_cast<std::int64_t>(v);
}

// Kernel names of the loop devices that are attached to something.
std::vector<std::string> ListLoopDevices() {
    std::vector<std::string> names;
    std::unique_ptr<DIR, DirCloser> dir(::opendir((SysfsRoot() + "/block").c_str()));
    while (dir) {
        const dirent* e = ::readdir(dir.get());
        if (e == nullptr)
            break;
        const std::string name = e->d_name;
        if (name.rfind("loop", 0) == 0 && !SysfsLine("block/" + name + "/loop/backing_file").empty())
            names.push_back(name);
    }
    return names;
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

bool MbrOrGpt(const std::string& tableType) {
    return tableType == "dos" || tableType == "gpt";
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

std::vector<pid_t> ProcessesHolding(const std::vector<dev_t>& devices) {
    std::vector<pid_t> pids;
    const pid_t self = ::getpid();
    std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
    if (!proc)
        return pids;
    while (const dirent* e = ::readdir(proc.get())) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == self)
            continue;
        const std::string fdDir = "/proc/" + std::string(e->d_name) + "/fd";
        std::unique_ptr<DIR, DirCloser> fds(::opendir(fdDir.c_str()));
        if (!fds)
            continue;
        bool holds = false;
        while (const dirent* f = ::readdir(fds.get())) {
            if (f->d_name[0] == '.')
                continue;
            struct stat st {};
            if (::stat((fdDir + "/" + f->d_name).c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
                Contains(devices, st.st_rdev)) {
                holds = true;
                break;
            }
        }
        // A mapping of the device outlives the descriptor it was made from.
        if (!holds) {
            const std::string mapDir = "/proc/" + std::string(e->d_name) + "/map_files";
            std::unique_ptr<DIR, DirCloser> maps(::opendir(mapDir.c_str()));
            while (maps && !holds) {
                const dirent* m = ::readdir(maps.get());
                if (m == nullptr)
                    break;
                struct stat st {};
                holds = m->d_name[0] != '.' &&
                        ::stat((mapDir + "/" + m->d_name).c_str(), &st) == 0 &&
                        S_ISBLK(st.st_mode) && Contains(devices, st.st_rdev);
            }
        }
        if (holds)
            pids.push_back(static_cast<pid_t>(pid));
    }
    return pids;
}

std::vector<std::string> FileSystemUsers(dev_t device) {
    std::vector<std::string> uses;
    const std::vector<MountEntry> table = ReadMountTable();
    // The file systems of the device, as the devices their files report (a FUSE mount has one
    // of its own), and where they are mounted.
    std::vector<dev_t> fileSystems;
    std::vector<std::string> targets;
    for (const MountEntry& m : table) {
        if (m.devno == device || BlockDevOfPath(m.source) == device) {
            if (!Contains(fileSystems, m.devno))
                fileSystems.push_back(m.devno);
            targets.push_back(m.target);
        }
    }
    if (targets.empty())
        return uses;
    const std::string name = NameOf(device);
    for (const MountEntry& m : table)
        for (const std::string& t : targets)
            if (m.target.size() > t.size() && m.target.rfind(t, 0) == 0 &&
                !Contains(fileSystems, m.devno)) {
                uses.push_back(m.target + " is mounted inside " + t);
                break;
            }
    const auto onIt = [&](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && !S_ISBLK(st.st_mode) &&
               Contains(fileSystems, st.st_dev);
    };
    const pid_t self = ::getpid();
    std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
    while (proc) {
        const dirent* e = ::readdir(proc.get());
        if (e == nullptr)
            break;
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == self)
            continue;
        const std::string base = "/proc/" + std::string(e->d_name);
        bool uses_ = onIt(base + "/cwd") || onIt(base + "/root") || onIt(base + "/exe");
        for (const char* sub : {"/fd", "/map_files"}) {
            std::unique_ptr<DIR, DirCloser> entries(::opendir((base + sub).c_str()));
            while (!uses_ && entries) {
                const dirent* f = ::readdir(entries.get());
                if (f == nullptr)
                    break;
                uses_ = f->d_name[0] != '.' && onIt(base + sub + "/" + f->d_name);
            }
        }
        if (uses_)
            uses.push_back("files on " + name + " are in use by process " + e->d_name + " (" +
                           ProcessName(static_cast<pid_t>(pid)) + ")");
    }
    std::ifstream swaps("/proc/swaps");
    std::string line;
    std::getline(swaps, line); // header
    while (std::getline(swaps, line)) {
        const std::string file = Unescape(line.substr(0, line.find_first_of(" \t")));
        if (onIt(file))
            uses.push_back(file + " on " + name + " is active swap");
    }
    for (const std::string& loop : ListLoopDevices())
        if (const std::string backing = SysfsLine("block/" + loop + "/loop/backing_file");
            onIt(backing))
            uses.push_back("/dev/" + loop + " is a loop device over " + backing);
    return uses;
}

std::vector<std::string> DeviceUsers(const std::vector<dev_t>& devices, bool holders) {
    std::vector<std::string> uses;
    for (const MountEntry& m : ReadMountTable()) {
        if (Contains(devices, m.devno) && major(m.devno) != 0)
            uses.push_back(NameOf(m.devno) + " is mounted at " + m.target);
        else if (const dev_t d = BlockDevOfPath(m.source); Contains(devices, d))
            uses.push_back(NameOf(d) + " is mounted at " + m.target);
    }
    std::ifstream swaps("/proc/swaps");
    std::string line;
    std::getline(swaps, line); // header
    while (std::getline(swaps, line)) {
        const std::string name = Unescape(line.substr(0, line.find_first_of(" \t")));
        if (const dev_t d = BlockDevOfPath(name); Contains(devices, d))
            uses.push_back(NameOf(d) + " is active swap");
    }
    if (holders) {
        for (dev_t d : devices) {
            const auto info = ProbeBlockDevice(d);
            if (!info)
                continue;
            for (const std::string& h : HoldersOf(info->kernelName))
                uses.push_back("/dev/" + info->kernelName + " is held by " + h);
        }
    }
    for (pid_t pid : ProcessesHolding(devices))
        uses.push_back("the device is open in process " + std::to_string(pid) + " (" +
                       ProcessName(pid) + ")");
    return uses;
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

std::unique_ptr<RawDeviceWriter> RawDeviceWriter::Open(const RawTarget& target,
                                                       std::string& refusal) {
    refusal = Check(target);
    if (!refusal.empty())
        return nullptr;
    int flags = O_RDWR | O_DIRECT | O_DSYNC | O_CLOEXEC;
    if (target.mode != RawMode::DiskArea)
        flags |= O_EXCL;
    UniqueFd fd(::open(target.identity.path.c_str(), flags));
    if (!fd) {
        refusal =
            target.identity.path + " cannot be claimed for writing: " + SysErrorMessage(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != target.identity.rdev) {
        refusal = target.identity.path + " changed while it was opened";
        return nullptr;
    }
    // Keep udev and other well-behaved tools from probing while we write.
    if (target.mode != RawMode::DiskArea && ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        refusal = target.identity.path + " is locked by another program";
        return nullptr;
    }
    const std::int64_t size = DeviceSizeBytes(fd.Get());
    const int sector = platform::LogicalSectorSize(fd.Get());
    if (size != target.identity.sizeBytes || sector <= 0) {
        refusal = target.identity.path + " changed its size";
        return nullptr;
    }
    std::unique_ptr<RawDeviceWriter> writer(
        new RawDeviceWriter(target, std::move(fd), size, sector));
    if (!writer->ReadKeptRanges()) {
        refusal = target.identity.path + " cannot be read";
        return nullptr;
    }
    return writer;
}

bool RawDeviceWriter::ReadKeptRanges() {
    kept_.clear();
    if (target_.mode != RawMode::DiskArea)
        return true;
    const UniqueFd fd = OpenForReading(target_.identity.path, target_.identity.rdev);
    if (!fd)
        return false;
    const std::optional<PartitionTable> now = ReadPartitionTable(fd.Get());
    auto kept = TableStructureRanges(fd.Get(), size_, sectorSize_,
                                     MbrOrGpt(target_.tableType) || (now && MbrOrGpt(now->type)));
    if (!kept)
        return false; // what cannot be read is not written over
    kept_ = std::move(*kept);
    return true;
}

RawDeviceWriter::RawDeviceWriter(RawTarget target, UniqueFd fd, std::int64_t size, int sectorSize)
    : target_(std::move(target)), fd_(std::move(fd)), size_(size), sectorSize_(sectorSize) {}

int RawDeviceWriter::Seek(std::int64_t position) {
    if (position < 0 || position > size_)
        return EINVAL;
    position_ = position;
    return 0;
}

IoResult RawDeviceWriter::Write(const void* data, std::size_t length) {
    if (!checkedBeforeWrite_) {
        refusal_ = Check(target_);
        if (refusal_.empty() && !ReadKeptRanges())
            refusal_ = target_.identity.path + " cannot be read";
        if (!refusal_.empty())
            return {0, EBUSY};
        checkedBeforeWrite_ = true;
    }
    const auto len = static_cast<std::int64_t>(length);
    const std::int64_t lo = target_.mode == RawMode::DiskArea ? target_.areaOffset : 0;
    const std::int64_t hi =
        target_.mode == RawMode::DiskArea ? target_.areaOffset + target_.areaLength : size_;
    if (position_ < lo || position_ + len > hi)
        return {0, EPERM};
    for (const auto& [start, keptLength] : kept_)
        if (Overlaps(position_, len, start, keptLength))
            return {0, EPERM};
    const ssize_t n = RetryOnEintr([&] { return ::pwrite(fd_.Get(), data, length, position_); });
    if (n < 0)
        return {0, errno};
    position_ += n;
    return {static_cast<std::size_t>(n), 0};
}

IoResult RawDeviceWriter::Read(void* data, std::size_t length) {
    const std::int64_t left = size_ - position_;
    if (left <= 0)
        return {0, 0};
    length =
        static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(length)));
    const ssize_t n = RetryOnEintr([&] { return ::pread(fd_.Get(), data, length, position_); });
    if (n < 0)
        return {0, errno};
    position_ += n;
    return {static_cast<std::size_t>(n), 0};
}

int RawDeviceWriter::RereadPartitionTable() {
    if (target_.mode != RawMode::WholeDevice)
        return EINVAL;
    return ::ioctl(fd_.Get(), BLKRRPART) == 0 ? 0 : errno;
}

int RawDeviceWriter::Sync() {
    return ::fsync(fd_.Get()) == 0 ? 0 : errno;
}

} // namespace purgix::platform
