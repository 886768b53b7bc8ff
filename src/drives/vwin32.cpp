/*
 * Connects mount points to the block devices behind them through the mount table, and reads,
 * inspects, claims or repartitions those devices through plain file descriptors. Volumes are
 * opened read-only with O_DIRECT, so ReadSectors widens each request to whole logical sectors and
 * reads through an aligned bounce buffer. LockVolume checks the device's users, can unmount every
 * mount of the device, waits for holders to let go, and swaps the caller's descriptor for an
 * O_EXCL one. BuildWholeDiskMbr fills a one-partition MBR; CreateWholeDiskPartition writes it as
 * the first MiB of a whole-disk writer and then brings the kernel's partition list in line.
 */
#include "drives/vwin32.h"

#include "platform/aligned_buffer.h"
#include "platform/blockdev.h"
#include "platform/debug.h"
#include "platform/fsprobe.h"
#include "platform/io.h"
#include "platform/mounts.h"
#include "platform/partlayout.h"
#include "platform/rawwriter.h"
#include "platform/syserror.h"
#include "platform/text.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace purgix {
namespace {

std::string FilesystemType(const std::string& drive) {
    const std::string device = GetVolumeDevicePath(drive);
    // Empty when the mount point has no block device, so both volume tests below then report
    // false.
    return device.empty() ? std::string() : platform::ProbeFilesystem(device).type;
}

void DebugSeekError(int error) {
    std::string text = platform::SysErrorMessage(error);
    // Keeps the debug line to at most 500 characters.
    if (text.size() > 500)
        text.resize(500);
    platform::DebugOutput(text);
}

// Opens the device read-only with an exclusive claim after the usage checks; -1 when refused,
// with `why` saying why.
int Claim(dev_t rdev, const std::string& path, std::string& why) {
    // Users found by the platform check refuse the claim before any open; only the first reason is
    // reported.
    if (const auto uses = platform::DeviceUsers({rdev}, true); !uses.empty()) {
        why = uses.front();
        return -1;
    }
    // On Linux, opening a block device with O_EXCL fails while the device is mounted or held
    // exclusively elsewhere, so a successful open is itself the claim.
    const int fd = ::open(path.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    if (fd < 0) {
        why = path + " cannot be claimed: " + platform::SysErrorMessage(errno);
        return -1;
    }
    struct stat st {};
    // The path is looked up by name. Comparing st_rdev catches a node that now names another
    // device, and the descriptor is closed in that case.
    if (::fstat(fd, &st) != 0 || st.st_rdev != rdev) {
        ::close(fd);
        why = path + " changed while it was opened";
        return -1;
    }
    return fd;
}

} // namespace

std::string GetVolumeDevicePath(const std::string& mountPoint) {
    if (mountPoint.empty())
        return {};
    const std::string wanted = platform::WithTrailingSlash(mountPoint);
    std::string device;
    for (const platform::MountEntry& e : platform::ReadMountTable()) {
        if (e.target != wanted)
            continue;
        struct stat st {};
        // The loop goes on past a match, so the last entry at the mount point decides. When that
        // entry's source is not an absolute path to a block node, the result is empty even if an
        // earlier mount had a device.
        device = (!e.source.empty() && e.source.front() == '/' &&
                  ::stat(e.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
                     ? e.source
                     : std::string(); // the last mount at a point is the one in view
    }
    return device;
}

int OpenVolume(int& handle, const std::string& drive) {
    handle = -1;
    const std::string device = GetVolumeDevicePath(drive);
    if (device.empty())
        return 1;
    // O_DIRECT requires aligned offsets, lengths and buffers, which ReadSectors supplies.
    handle = ::open(device.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    return handle < 0 ? (handle = -1, 1) : 0;
}

int CloseVolume(int& handle) {
    // Descriptor 0 is treated like -1 and is not closed.
    const int result = (handle != 0 && handle != -1) ? (::close(handle), 0) : 3;
    handle = -1;
    return result;
}

bool GetStorageDeviceNumber(int handle, int& deviceType, int& deviceNumber, int& partitionNumber) {
    deviceType = deviceNumber = partitionNumber = -1;
    struct stat st {};
    if (handle < 0 || ::fstat(handle, &st) != 0 || !S_ISBLK(st.st_mode))
        return false;
    const auto info = platform::ProbeBlockDevice(st.st_rdev);
    if (!info)
        return false;
    // Kernel names beginning with "sr" are optical drives. The digits after the prefix give the
    // number, e.g. "sr1" gives 1, and the partition number is 0.
    if (info->diskName.rfind("sr", 0) == 0) {
        deviceType = FILE_DEVICE_CD_ROM;
        deviceNumber = std::atoi(info->diskName.c_str() + 2);
        partitionNumber = 0;
        return true;
    }
    // Other disks take their number from DiskNumberOf. A name it does not know leaves all outputs
    // at -1 and returns false.
    const int n = platform::DiskNumberOf(info->diskName);
    if (n < 0)
        return false;
    deviceType = FILE_DEVICE_DISK;
    deviceNumber = n;
    partitionNumber = info->partitionNumber;
    return true;
}

bool GetDriveDeviceNumber(const std::string& drive, int& deviceType, int& deviceNumber,
                          int& partitionNumber) {
    int handle = -1;
    if (OpenVolume(handle, drive) != 0)
        return false;
    const bool ok = GetStorageDeviceNumber(handle, deviceType, deviceNumber, partitionNumber);
    CloseVolume(handle);
    return ok;
}

bool GetDeviceNumberOfPath(const std::string& device, int& deviceType, int& deviceNumber,
                           int& partitionNumber) {
    const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool ok = GetStorageDeviceNumber(fd, deviceType, deviceNumber, partitionNumber);
    ::close(fd);
    return ok;
}

bool IsFATVolume(const std::string& drive) {
    return FilesystemType(drive) == "vfat";
}
bool IsNTFSVolume(const std::string& drive) {
    return FilesystemType(drive) == "ntfs";
}

bool ReadSectors(int handle, std::uint16_t count, std::uint32_t size, void* buffer,
                 std::uint64_t first) {
    if (handle == -1)
        return false;
    const std::uint64_t start = first * size;
    const std::uint64_t length = static_cast<std::uint64_t>(count) * size;
    // Unbuffered handles take whole logical sectors into aligned memory.
    std::uint64_t unit = 1;
    struct stat st {};
    if (::fstat(handle, &st) == 0 && S_ISBLK(st.st_mode)) {
        const int logical = platform::LogicalSectorSize(handle);
        unit = logical > 0 ? static_cast<std::uint64_t>(logical) : 512;
    } else if ((::fcntl(handle, F_GETFL) & O_DIRECT) != 0) {
        unit = 4096;
    }
    // E.g. first 3, size 512, count 2, unit 4096: start is 1536 and length 1024, so alignedStart
    // is 0 and alignedEnd 4096. 4096 bytes are read, and bytes 1536 to 2559 are copied out.
    const std::uint64_t alignedStart = start / unit * unit;
    const std::uint64_t alignedEnd = (start + length + unit - 1) / unit * unit;
    // The seek comes before the zero-length check, so even an empty request fails on a bad seek.
    if (::lseek(handle, static_cast<off_t>(alignedStart), SEEK_SET) < 0) {
        DebugSeekError(errno);
        return false;
    }
    if (length == 0)
        return true;
    platform::AlignedBuffer bounce(static_cast<std::size_t>(alignedEnd - alignedStart));
    const std::size_t got = platform::ReadAll(handle, bounce.Data(), bounce.Size()).bytes;
    // A short read, e.g. at the end of the device, fails unless it still reaches the end of the
    // requested range.
    if (got < (start - alignedStart) + length)
        return false;
    std::memcpy(buffer, bounce.Data() + (start - alignedStart), static_cast<std::size_t>(length));
    return true;
}

bool ReadDriveSectors(const std::string& drive, std::uint16_t count, std::uint32_t size,
                      void* buffer, std::uint64_t first) {
    int handle = -1;
    if (OpenVolume(handle, drive) != 0)
        return false;
    const bool ok = ReadSectors(handle, count, size, buffer, first);
    CloseVolume(handle);
    return ok;
}

bool LockVolume(int& handle, bool dismount, std::string* reason) {
    std::string scratch;
    // Without `reason`, the messages go to a local and are dropped.
    std::string& why = reason != nullptr ? *reason : scratch;
    struct stat st {};
    if (handle < 0 || ::fstat(handle, &st) != 0 || !S_ISBLK(st.st_mode)) {
        why = "the device could not be opened";
        return false;
    }
    const auto info = platform::ProbeBlockDevice(st.st_rdev);
    if (!info) {
        why = "the device is no block device";
        return false;
    }
    const std::string path = "/dev/" + info->kernelName;
    // First attempt; without `dismount`, its result is the answer.
    int claim = Claim(st.st_rdev, path, why);
    if (dismount) {
        if (claim >= 0) {
            ::close(claim); // nothing was mounted; claim again below like every other case
            claim = -1;
        }
        bool unmounted = true;
        const auto table = platform::ReadMountTable();
        // Walks the table from its end, so mounts stacked later are unmounted before the ones
        // beneath them.
        for (auto it = table.rbegin(); it != table.rend(); ++it) {
            struct stat src {};
            // A mount belongs to the device when its recorded device number matches, or when its
            // source path is a block node with the same st_rdev.
            const bool ofDevice =
                (it->devno == st.st_rdev) || (!it->source.empty() && it->source.front() == '/' &&
                                              ::stat(it->source.c_str(), &src) == 0 &&
                                              S_ISBLK(src.st_mode) && src.st_rdev == st.st_rdev);
            if (ofDevice && ::umount2(it->target.c_str(), 0) != 0) {
                const std::string error = platform::SysErrorMessage(errno);
                platform::DebugOutput("umount " + it->target + ": " + error);
                // Every mount is attempted, but only the first failure is kept as the reason.
                if (unmounted)
                    why = path + " is mounted at " + it->target +
                          " and could not be unmounted: " + error;
                unmounted = false;
            }
        }
        if (!unmounted)
            return false;
        // A FUSE daemon lets go of the device a moment after its mount is gone.
        for (int i = 0; i < 100 && !platform::ProcessesHolding({st.st_rdev}).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The wait above polls every 50 ms at most 100 times, about 5 s, and then claims whether
        // or not the holders are gone; a refusal sets `why` again.
        claim = Claim(st.st_rdev, path, why);
    }
    if (claim < 0)
        return false;
    ::close(handle);
    // The caller's old read-only descriptor has been closed and is replaced by the claiming one,
    // which keeps the exclusive claim while it stays open.
    handle = claim;
    return true;
}

namespace {

constexpr std::int64_t kTableGap = 1024 * 1024;
constexpr std::uint32_t kDiskSignature = 0x000055AA;
constexpr std::uint8_t kFat32Type = 0x0B;

void PutLE32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Cylinder, head, sector of an LBA in the usual 255-head, 63-sector translation; beyond its reach
// the "use LBA" marker.
void PutChs(std::uint8_t* p, std::uint64_t lba) {
    constexpr std::uint64_t heads = 255, sectors = 63;
    // The CHS fields reach 1024 cylinders of 255 × 63 sectors, which is 16450560 sectors; from
    // there on the field holds FE FF FF.
    if (lba >= 1024 * heads * sectors) {
        p[0] = 0xFE;
        p[1] = 0xFF;
        p[2] = 0xFF;
        return;
    }
    // E.g. LBA 2048: cylinder 2048 / 16065 = 0, head (2048 / 63) % 255 = 32, sector 2048 % 63 + 1
    // = 33.
    const std::uint64_t c = lba / (heads * sectors);
    const std::uint64_t h = (lba / sectors) % heads;
    const std::uint64_t s = lba % sectors + 1;
    p[0] = static_cast<std::uint8_t>(h);
    // The sector byte holds the 6-bit sector number in its low bits and bits 8 and 9 of the
    // cylinder in its top two bits.
    p[1] = static_cast<std::uint8_t>(s | ((c >> 2) & 0xC0));
    p[2] = static_cast<std::uint8_t>(c & 0xFF);
}

} // namespace

std::uint64_t WholeDiskPartitionStart(int sectorSize) {
    // 1 MiB in sectors: 2048 with 512-byte sectors, 256 with 4096-byte ones, and 0 for a size that
    // is not positive.
    return sectorSize > 0 ? static_cast<std::uint64_t>(kTableGap / sectorSize) : 0;
}

bool BuildWholeDiskMbr(std::int64_t diskBytes, int sectorSize, std::uint8_t* mbr512) {
    // The sector size must divide 1 MiB exactly, so that the partition start is a whole LBA.
    if (sectorSize < 512 || kTableGap % sectorSize != 0 || diskBytes < 0)
        return false;
    const std::uint64_t total = static_cast<std::uint64_t>(diskBytes) / sectorSize;
    const std::uint64_t start = WholeDiskPartitionStart(sectorSize);
    if (total <= start)
        return false;
    // The count field is 32 bits, so larger disks get a partition that stops at 0xFFFFFFFF
    // sectors. E.g. an 8 GiB disk with 512-byte sectors gives total 16777216, start 2048 and count
    // 16775168.
    const std::uint64_t count = std::min<std::uint64_t>(total - start, 0xFFFFFFFFu);
    std::memset(mbr512, 0, 512);
    PutLE32(mbr512 + 440, kDiskSignature);
    // First partition entry: status byte at 0, CHS of the first sector at 1, type at 4, CHS of the
    // last sector at 5, start LBA at 8, sector count at 12.
    std::uint8_t* entry = mbr512 + 446;
    entry[0] = 0x00; // not active
    PutChs(entry + 1, start);
    entry[4] = kFat32Type;
    PutChs(entry + 5, start + count - 1);
    PutLE32(entry + 8, static_cast<std::uint32_t>(start));
    PutLE32(entry + 12, static_cast<std::uint32_t>(count));
    mbr512[510] = 0x55;
    mbr512[511] = 0xAA;
    return true;
}

bool CreateWholeDiskPartition(platform::RawDeviceWriter& disk) {
    // Only a writer over the whole device may receive a partition table.
    if (disk.Target().mode != platform::RawMode::WholeDevice)
        return false;
    const int sector = disk.LogicalSectorSize();
    // The whole first MiB is written in one piece, so everything up to the partition start goes
    // out together with the MBR.
    platform::AlignedBuffer head(static_cast<std::size_t>(kTableGap));
    if (!BuildWholeDiskMbr(disk.Size(), sector, head.Data())) {
        platform::DebugOutput("CreateWholeDiskPartition: no room for a partition on " +
                              disk.Target().identity.path);
        return false;
    }
    if (disk.Seek(0) != 0)
        return false;
    const platform::IoResult r = disk.Write(head.Data(), head.Size());
    // A short write counts as a failure. The writer's own refusal text is preferred over the
    // system error when it has one.
    if (!r.Ok() || r.bytes != head.Size()) {
        platform::DebugOutput(
            "CreateWholeDiskPartition: " +
            (disk.Refusal().empty() ? platform::SysErrorMessage(r.error) : disk.Refusal()));
        return false;
    }
    // Synced before the kernel is asked to re-read, so that it reads the new table.
    if (const int e = disk.Sync(); e != 0) {
        platform::DebugOutput("CreateWholeDiskPartition: " + platform::SysErrorMessage(e));
        return false;
    }
    // The kernel may not parse the table at all (loop devices without partition scanning):
    // whatever the re-read gives, BLKPG then adds, resizes or removes what it left out of line.
    disk.RereadPartitionTable();
    // The count is read back from the entry just built (offset 446 + 12, little-endian), so the
    // kernel's partition has exactly the size that was written.
    const std::uint8_t* c = head.Data() + 446 + 12;
    const std::uint32_t count = c[0] | (c[1] << 8) | (c[2] << 16) | (std::uint32_t{c[3]} << 24);
    platform::PartitionTable table;
    table.type = "dos";
    platform::TablePartition p;
    p.number = 1;
    // Byte offset of the partition, e.g. 2048 × 512 = 1 MiB with 512-byte sectors.
    p.startBytes = static_cast<std::int64_t>(WholeDiskPartitionStart(sector)) * sector;
    p.sizeBytes = static_cast<std::int64_t>(count) * sector;
    p.mbrType = kFat32Type;
    table.partitions.push_back(p);
    if (const std::string failure =
            platform::SyncKernelPartitions(disk.Target().identity.path, table);
        !failure.empty()) {
        platform::DebugOutput("CreateWholeDiskPartition: " + failure);
        return false;
    }
    return true;
}

std::string GetPartitionTypeName(std::uint8_t type) {
    // The swap and native names each answer for two type bytes.
    switch (type) {
    case 0x01:
        return "FAT12 PARTITION";
    case 0x04:
        return "FAT16 PARTITION";
    case 0x07:
        return "NTFS PARTITION";
    case 0x0B:
        return "FAT32 PARTITION";
    case 0x42:
    case 0x82:
        return "LINUX SWAP PARTITION";
    case 0x43:
    case 0x83:
        return "LINUX NATIVE";
    case 0x84:
        return "HIBERNATION PARTITION";
    case 0xAF:
        return "MAC OS X PARTITION";
    case 0xEE:
        return "EFI/GPT SYSTEM PARTITION";
    default:
        return {};
    }
}

} // namespace purgix
