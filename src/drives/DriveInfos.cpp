/*
 * Gathers what the program shows and needs about one mounted volume: its mount entry, device path,
 * drive type, icon, label, device numbers and sizes. The TDriveInfo constructor drives it all from
 * the mount point with a trailing slash. For NTFS and FAT it reads the boot sector (and, for NTFS,
 * record 0 of the master file table) from the device through TNTFSInfos and TFATInfos. For every
 * other file system, or when those reads fail, the sizes come from statvfs. Free functions turn
 * the file-system type into text, tell whether a volume sits on external flash, and list the mount
 * points of all volumes.
 */
#include "drives/DriveInfos.h"

#include "drives/vwin32.h"
#include "platform/aligned_buffer.h"
#include "platform/blockdev.h"
#include "platform/fsprobe.h"
#include "platform/mounts.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <vector>

namespace purgix {
namespace {

// Every lookup in the constructor uses this form, so "/media/x" and "/media/x/" give the same
// result; an empty string becomes "/".
std::string WithSlash(std::string s) {
    if (s.empty() || s.back() != '/')
        s += '/';
    return s;
}

// Sizes are in bytes; ok stays false when statvfs fails, and then every size is 0.
struct FreeSpace {
    bool ok = false;
    std::int64_t total = 0;
    std::int64_t free = 0;
    std::int64_t fragment = 0;
};

// Sizes of the mounted file system (free = all free blocks, those reserved for root included).
FreeSpace StatFs(const std::string& drive) {
    FreeSpace fs;
    struct statvfs st {};
    if (::statvfs(drive.c_str(), &st) != 0)
        return fs;
    fs.ok = true;
    fs.fragment = static_cast<std::int64_t>(st.f_frsize);
    // Sizes are block counts times the fragment size, e.g. 1000 blocks of 4096 bytes give
    // 4,096,000 bytes.
    fs.total = static_cast<std::int64_t>(st.f_blocks) * fs.fragment;
    fs.free = static_cast<std::int64_t>(st.f_bfree) * fs.fragment;
    return fs;
}

const platform::MountEntry* MountAt(const std::vector<platform::MountEntry>& table,
                                    const std::string& drive) {
    // Returns null when no entry has this exact target.
    const platform::MountEntry* found = nullptr;
    for (const auto& e : table)
        if (e.target == drive)
            found = &e; // the last mount at a point is the one in view
    return found;
}

// The order of checks matters: network and optical file systems are told from the mount alone,
// before any device probe; only then the disk name and bus decide. A probe that fails yields
// DRIVE_UNKNOWN.
TDriveType DriveTypeOf(const platform::MountEntry* mount, const std::string& device) {
    if (mount == nullptr)
        return DRIVE_NO_ROOT_DIR;
    if (platform::IsNetworkFilesystem(mount->fstype))
        return DRIVE_REMOTE;
    if (mount->fstype == "iso9660" || mount->fstype == "udf")
        return DRIVE_CDROM;
    const auto info = device.empty() ? std::nullopt : platform::ProbeBlockDevice(device);
    if (!info)
        return DRIVE_UNKNOWN;
    const std::string& disk = info->diskName;
    if (disk.rfind("sr", 0) == 0)
        return DRIVE_CDROM;
    if (disk.rfind("ram", 0) == 0 || disk.rfind("zram", 0) == 0)
        return DRIVE_RAMDISK;
    const std::string bus = platform::BusOf(disk);
    if (info->removable || bus == "usb" || bus == "mmc")
        return DRIVE_REMOVABLE;
    return DRIVE_FIXED;
}

// A removable drive probes its device a second time, only to tell a USB stick from other removable
// media.
std::string IconOf(TDriveType type, const std::string& device) {
    switch (type) {
    case DRIVE_REMOVABLE: {
        const auto info = platform::ProbeBlockDevice(device);
        return info && platform::BusOf(info->diskName) == "usb" ? "drive-removable-media-usb"
                                                                : "drive-removable-media";
    }
    case DRIVE_CDROM:
        return "media-optical";
    case DRIVE_REMOTE:
        return "folder-remote";
    default:
        return "drive-harddisk";
    }
}

// Free clusters of a FAT volume counted in its first FAT on the device: the entries of the
// data clusters that hold 0. -1 when the FAT cannot be read.
std::int64_t CountFreeFATClusters(const std::string& drive, const TFATInfos& fat) {
    // Only 512-byte sectors are handled, matching the fixed sector size of the reads below.
    const std::uint32_t sectorSize = fat.BytesPerSector();
    const std::uint64_t sectors = fat.SectorsofFAT();
    if (sectorSize != 512 || sectors == 0 || fat.ClusterCount() == 0)
        return -1;
    // The whole first FAT is held in memory; it starts right after the reserved sectors.
    std::vector<std::uint8_t> table(static_cast<std::size_t>(sectors * sectorSize));
    // A chunk of 2048 sectors is 1 MiB, and it always fits the 16-bit count passed to the read.
    constexpr std::uint64_t kChunk = 2048; // sectors a read
    for (std::uint64_t done = 0; done < sectors; done += kChunk) {
        const auto count = static_cast<std::uint16_t>(std::min(kChunk, sectors - done));
        if (!ReadDriveSectors(drive, count, sectorSize, table.data() + done * sectorSize,
                              fat.ReservedSectors() + done))
            return -1;
    }
    std::int64_t free = 0;
    // Data clusters are numbered from 2, so the loop reads entries 2 to ClusterCount + 1.
    for (std::uint64_t cluster = 2; cluster < std::uint64_t{fat.ClusterCount()} + 2; ++cluster) {
        std::uint32_t entry = 0;
        switch (fat.FATType()) {
        case dfst_FAT12: {
            // FAT12 packs two 12-bit entries into three bytes. Cluster 2 starts at byte 3 and
            // takes the low 12 bits; cluster 3 starts at byte 4 and takes the high 12 bits.
            const std::uint64_t at = cluster + cluster / 2;
            // A table shorter than the cluster count ends the count with the clusters counted so
            // far, not with -1.
            if (at + 1 >= table.size())
                return free;
            const std::uint32_t pair = table[at] | (table[at + 1] << 8);
            entry = (cluster & 1) != 0 ? pair >> 4 : pair & 0x0FFF;
            break;
        }
        case dfst_FAT16:
            if (cluster * 2 + 1 >= table.size())
                return free;
            entry = table[cluster * 2] | (table[cluster * 2 + 1] << 8);
            break;
        case dfst_FAT32:
            if (cluster * 4 + 3 >= table.size())
                return free;
            // The top 4 bits of a FAT32 entry are masked off, so only the 28-bit cluster value is
            // tested for 0.
            entry =
                (table[cluster * 4] | (table[cluster * 4 + 1] << 8) |
                 (table[cluster * 4 + 2] << 16) | (std::uint32_t{table[cluster * 4 + 3]} << 24)) &
                0x0FFFFFFF;
            break;
        default:
            return -1;
        }
        if (entry == 0)
            ++free;
    }
    return free;
}

} // namespace

void TFATInfos::SetDrive(const std::string& drive) {
    // FDrive is stored before the read, so a failed read is not tried again for the same drive
    // name.
    if (drive == FDrive)
        return;
    FDrive = drive;
    std::array<std::uint8_t, 512> sector{};
    if (!ReadDriveSectors(drive, 1, 512, sector.data(), 0))
        return;
    Decode(sector.data());
}

void TNTFSInfos::SetDrive(const std::string& drive) {
    if (drive == FDrive)
        return;
    FDrive = drive;
    int handle = -1;
    if (OpenVolume(handle, drive) != 0)
        return;
    // Decoding goes into a copy, so F changes only when every step below succeeds.
    NTFSFields fields = F;
    std::array<std::uint8_t, 512> boot{};
    bool ok = ReadSectors(handle, 1, 512, boot.data(), 0) &&
              DecodeNTFSBootSector(boot.data(), boot.size(), fields);
    if (ok) {
        // Record 0 of the master file table, as it is on the disk now.
        const std::uint32_t size = fields.BytesPerFileRecordSegment;
        // The byte offset is the starting cluster of the master file table times the cluster size,
        // e.g. 786432 × 4096 = 3,221,225,472, which is read from sector 6,291,456.
        const auto offset = static_cast<std::uint64_t>(fields.MftStartLcn) * fields.BytesPerCluster;
        platform::AlignedBuffer record(size);
        ok = size % 512 == 0 && offset % 512 == 0 &&
             ReadSectors(handle, static_cast<std::uint16_t>(size / 512), 512, record.Data(),
                         offset / 512) &&
             DecodeNTFSMftRecord0(record.Data(), size, fields);
    }
    // The volume is closed before the result is checked, so the handle is released on failure too.
    CloseVolume(handle);
    if (!ok)
        return;
    const FreeSpace fs = StatFs(drive);
    // The free count from statvfs replaces the decoded one; a cluster size of 0 leaves it as
    // decoded.
    if (fs.ok && fields.BytesPerCluster > 0)
        fields.FreeClusters = fs.free / fields.BytesPerCluster;
    F = fields;
}

TDriveInfo::TDriveInfo(const std::string& drive) : FDrive(drive) {
    const std::string mp = WithSlash(drive);
    const auto table = platform::ReadMountTable();
    const platform::MountEntry* mount = MountAt(table, mp);
    // This field holds the device path of the volume; empty means no local block device was found.
    FMountPointGUID = GetVolumeDevicePath(mp);
    FDriveType = DriveTypeOf(mount, FMountPointGUID);
    FDriveIcon = IconOf(FDriveType, FMountPointGUID);
    const platform::FilesystemProbe probe = FMountPointGUID.empty()
                                                ? platform::FilesystemProbe{}
                                                : platform::ProbeFilesystem(FMountPointGUID);
    // E.g. label "DATA" at "/mnt/d/" gives "DATA (/mnt/d/)"; without a label only the mount point
    // shows.
    FDriveLabel = probe.label.empty() ? mp : probe.label + " (" + mp + ")";

    int type = -1, number = -1, part = -1;
    if (GetDriveDeviceNumber(mp, type, number, part)) {
        FDeviceType = type;
        FDeviceNumber = number;
        FPartitionNumber = part;
    }
    // Such a volume keeps the default type and sizes.
    if (FMountPointGUID.empty())
        return; // no local volume: nothing more to learn

    const FreeSpace fs = StatFs(mp);
    if (probe.type == "ntfs") {
        FDriveFSType = dfst_NTFS;
        FNTFSInfos = std::make_unique<TNTFSInfos>();
        FNTFSInfos->SetDrive(mp);
        const std::int64_t cluster = FNTFSInfos->BytesPerCluster();
        FTotalSizeBytes = FNTFSInfos->TotalClusters() * cluster;
        FTotalFreeBytes = FNTFSInfos->FreeClusters() * cluster;
        FBytesPerCluster = static_cast<std::int32_t>(cluster);
        if (FNTFSInfos->BytesPerSector() > 0)
            FSectorsPercluster = static_cast<std::int32_t>(cluster / FNTFSInfos->BytesPerSector());
    } else if (probe.type == "vfat") {
        FFATInfos = std::make_unique<TFATInfos>();
        FFATInfos->SetDrive(mp);
        // The FAT variant comes from the decoded boot sector, not from the probe.
        FDriveFSType = FFATInfos->FATType();
        FBytesPerCluster = static_cast<std::int32_t>(FFATInfos->BytesPerCluster());
        FTotalSizeBytes =
            static_cast<std::int64_t>(FFATInfos->ClusterCount()) * FFATInfos->BytesPerCluster();
        FSectorsPercluster = FFATInfos->SectorsPerCluster();
        if (FTotalSizeBytes == 0 && fs.ok)
            FTotalSizeBytes = fs.total;
        FTotalFreeBytes = fs.ok ? fs.free : 0;
        // A driver that reports no sizes at all (fusefat on FAT32) leaves the free space to be
        // counted in the FAT itself, as a file-system check counts it.
        if ((!fs.ok || fs.total == 0) && FTotalSizeBytes > 0)
            if (const std::int64_t free = CountFreeFATClusters(mp, *FFATInfos); free >= 0)
                FTotalFreeBytes = free * FFATInfos->BytesPerCluster();
    } else {
        // The probed name is preferred, then the mount's fstype; FDriveFSType keeps its default
        // value here.
        FFileSystemName = probe.type.empty() ? (mount ? mount->fstype : "") : probe.type;
    }

    // Whatever could not be read from the disk comes from the mounted file system, so that a
    // mounted local volume never has a cluster size of 0.
    if (FBytesPerCluster <= 0 && fs.ok && fs.fragment > 0) {
        FBytesPerCluster = static_cast<std::int32_t>(fs.fragment);
        FTotalSizeBytes = fs.total;
        FTotalFreeBytes = fs.free;
        int handle = -1;
        if (OpenVolume(handle, mp) == 0) {
            const int sector = platform::LogicalSectorSize(handle);
            // E.g. 4096-byte clusters on 512-byte sectors give 8 sectors per cluster.
            if (sector > 0)
                FSectorsPercluster = FBytesPerCluster / sector;
            CloseVolume(handle);
        }
    }
}

std::string DriveFSTypeString(TDriveFSType type) {
    switch (type) {
    case dfst_UnknownFAT:
        return "FAT?";
    case dfst_FAT12:
        return "FAT12";
    case dfst_FAT16:
        return "FAT16";
    case dfst_FAT32:
        return "FAT32";
    case dfst_NTFS:
        return "NTFS";
    default:
        return "?";
    }
}

// The probed name is used only when no known type was decoded.
std::string TDriveInfo::DriveFileSystemString() const {
    if (FDriveFSType == dfst_UNKNOWN && !FFileSystemName.empty())
        return FFileSystemName;
    return DriveFSTypeString(FDriveFSType);
}

// All FAT variants collapse to "FAT"; dfst_UnknownFAT and every other type give "".
std::string TDriveInfo::DriveFileSystemStringShort() const {
    switch (FDriveFSType) {
    case dfst_FAT12:
    case dfst_FAT16:
    case dfst_FAT32:
        return "FAT";
    case dfst_NTFS:
        return "NTFS";
    default:
        return "";
    }
}

// A volume whose device cannot be found or probed counts as external flash. USB needs the
// removable flag; an MMC bus counts either way.
bool IsDriveExternalFlash(const std::string& drive) {
    const std::string device = GetVolumeDevicePath(WithSlash(drive));
    const auto info = device.empty() ? std::nullopt : platform::ProbeBlockDevice(device);
    if (!info)
        return true;
    const std::string bus = platform::BusOf(info->diskName);
    return (bus == "usb" && info->removable) || bus == "mmc";
}

// The mount points are returned in the order ListVolumes gives them.
std::vector<std::string> ListVolumeDrives() {
    std::vector<std::string> drives;
    for (const auto& v : platform::ListVolumes())
        drives.push_back(v.mountPoint);
    return drives;
}

} // namespace purgix
