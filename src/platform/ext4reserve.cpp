/*
 * Finds, reads and writes the sysfs count of clusters an ext4 volume holds back, lowers it to 0
 * for a scope, and asks ext4 to checkpoint and zero its journal. Ext4ReservedClustersFile goes
 * from a mount point through the mount table to its block device. ScopedExt4ReservedClusters reads
 * the old value when built; Lower writes 0, and Restore (also run by the destructor) writes the
 * old value back.
 */
#include "platform/ext4reserve.h"

#include "platform/blockdev.h"
#include "platform/mounts.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>
#include <fstream>

// Older kernel headers lack the checkpoint request (Linux 5.14).
#ifndef EXT4_IOC_CHECKPOINT
#define EXT4_IOC_CHECKPOINT _IOW('f', 43, std::uint32_t)
#endif
#ifndef EXT4_IOC_CHECKPOINT_FLAG_DISCARD
#define EXT4_IOC_CHECKPOINT_FLAG_DISCARD 0x1
#endif
#ifndef EXT4_IOC_CHECKPOINT_FLAG_ZEROOUT
#define EXT4_IOC_CHECKPOINT_FLAG_ZEROOUT 0x2
#endif
#ifndef EXT4_IOC_CHECKPOINT_FLAG_DRY_RUN
#define EXT4_IOC_CHECKPOINT_FLAG_DRY_RUN 0x4
#endif

namespace purgix::platform {

std::string Ext4ReservedClustersFile(const std::string& mountPoint) {
    const MountEntry* found = nullptr;
    const std::vector<MountEntry> table = ReadMountTable();
    for (const MountEntry& m : table)
        if (m.target == mountPoint)
            found = &m; // the last mount at a point is the one in view
    if (found == nullptr || found->fstype != "ext4")
        return {};
    const auto device = ProbeBlockDevice(found->devno);
    if (!device)
        return {};
    const std::string file = SysfsRoot() + "/fs/ext4/" + device->kernelName + "/reserved_clusters";
    // The path is given only when the file reads as a non-negative number, so callers never get a
    // file they cannot use.
    return ReadReservedClusters(file) < 0 ? std::string() : file;
}

std::int64_t ReadReservedClusters(const std::string& file) {
    std::ifstream in(file);
    std::int64_t value = -1;
    if (!(in >> value) || value < 0)
        return -1;
    return value;
}

bool WriteReservedClusters(const std::string& file, std::int64_t value) {
    std::ofstream out(file);
    out << value << '\n';
    out.flush();
    // The write counts only when reading the file back gives the same value.
    return static_cast<bool>(out) && ReadReservedClusters(file) == value;
}

ScopedExt4ReservedClusters::ScopedExt4ReservedClusters(std::string file) : file_(std::move(file)) {
    if (!file_.empty())
        old_ = ReadReservedClusters(file_);
}

bool ScopedExt4ReservedClusters::Lower(const std::function<bool(std::int64_t)>& beforeChange) {
    // An old value of 0 needs no write, so changed_ stays false and Restore has nothing to undo.
    if (changed_ || old_ == 0)
        return true;
    // old_ is -1 for an empty or unreadable file; the callback can veto the change.
    if (old_ < 0 || (beforeChange && !beforeChange(old_)))
        return false;
    changed_ = WriteReservedClusters(file_, 0);
    return changed_;
}

bool ScopedExt4ReservedClusters::Restore() {
    if (!changed_)
        return true;
    // A failed write leaves changed_ true, so a later Restore or the destructor tries again.
    changed_ = !WriteReservedClusters(file_, old_);
    return !changed_;
}

int CheckpointAndZeroExt4Journal(int fd) {
    std::uint32_t flags = EXT4_IOC_CHECKPOINT_FLAG_ZEROOUT;
    return ::ioctl(fd, EXT4_IOC_CHECKPOINT, &flags) == 0 ? 0 : errno;
}

} // namespace purgix::platform
