// Device and partition wiping: whole disks and partitions, sector by sector, with
// every pass of the method, through the raw writer.
//
// Preparation on Linux:
// - whole disk: DeleteDriveLayout claims the disk exclusively and erases its table; when the
//   claim fails (a partition is mounted, a file system straight on the disk is mounted, ...)
//   every partition of the disk is unmounted and claimed in turn (LockVolume with dismount),
//   then the disk itself, its own mounts unmounted the same way, and only then the writer
//   claims it for the passes;
// - partition with a mount point: LockVolume with dismount on its own device;
// - partition without one: its own device, claimed exclusively (LockVolume without dismount);
// - the file system straight on a disk without a table (a whole-device entry): as a partition,
//   with or without dismount, but on the disk's device, which is then written as a whole.
// A partition is always written through its own device from byte 0: it covers exactly the
// partition's bytes and can be claimed while another partition of the disk is in use.
// An unpartitioned area is written through the disk's device at its offset (the raw writer's
// area mode), every pass over the whole area except the disk's own table structures inside it
// (MBR or protective MBR, GPT headers and entry arrays, extended boot records), which stay as
// they are; a disk without an MBR or GPT table has none, and its area is written from byte 0.
// While the passes run, the whole disk carries an exclusive flock (udev does not probe it).
// After a successful, uncancelled whole-disk wipe with AutoCreatePartition a fresh table follows.
#include "wipe/wipedevice.h"

#include "drives/vwin32.h"
#include "platform/aligned_buffer.h"
#include "platform/blockdev.h"
#include "platform/debug.h"
#include "platform/fd.h"
#include "platform/partlayout.h"
#include "platform/rawwriter.h"
#include "platform/syserror.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace purgix {
namespace {

using platform::RawDeviceWriter;
using platform::RawMode;
using platform::RawTarget;
using platform::UniqueFd;

// Opens the device of `id` read-only by its path; invalid when it is no longer the device that
// was listed.
UniqueFd OpenListed(const platform::DeviceIdentity& id) {
    if (id.path.empty() || !platform::IdentityMismatch(id).empty())
        return {};
    UniqueFd fd(::open(id.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != id.rdev)
        return {};
    return fd;
}

// An exclusive flock on the whole disk `path`, waited for up to 5 s (udev's probes hold a
// shared one for a moment); invalid when it cannot be had.
UniqueFd LockWholeDisk(const std::string& path, std::string& why) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        why = path + " cannot be opened: " + platform::SysErrorMessage(errno);
        return {};
    }
    for (int i = 0; i < 100; ++i) {
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0)
            return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    why = path + " is locked by another program";
    return {};
}

// Unmounts and claims every partition of the disk, then the disk itself (LockVolume with
// dismount); the claims are given up again, so that the writer can take the disk. True when
// everything could be claimed; else `why` says what is in the way.
bool DismountDisk(int& diskHandle, std::string& why) {
    struct stat st {};
    const auto info =
        ::fstat(diskHandle, &st) == 0 ? platform::ProbeBlockDevice(st.st_rdev) : std::nullopt;
    if (!info) {
        why = "the disk is no block device";
        return false;
    }
    // All or nothing: every partition that is in a way no unmount can end is found before any
    // is unmounted, so that a refusal leaves every mount as it was.
    const std::vector<std::string> partitions = platform::PartitionsOf(info->diskName);
    for (const std::string& part : partitions) {
        const std::vector<std::string> uses =
            platform::FileSystemUsers(platform::DevOfKernelName(part));
        if (!uses.empty()) {
            why = uses.front();
            return false;
        }
    }
    if (const std::vector<std::string> uses = platform::FileSystemUsers(info->rdev);
        !uses.empty()) {
        why = uses.front();
        return false;
    }
    for (const std::string& part : partitions) {
        const std::string path = "/dev/" + part;
        int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (handle < 0) {
            why = path + " cannot be opened: " + platform::SysErrorMessage(errno);
            return false;
        }
        const bool claimed = LockVolume(handle, true, &why);
        ::close(handle);
        if (!claimed)
            return false;
    }
    return LockVolume(diskHandle, true, &why);
}

// Empty when the disk at `path` still holds no partition table, neither on the disk nor in the
// kernel's view, as when its file system was listed as the whole device; else why not. An entry
// chosen as "the file system on the disk" must not grow into a disk with partitions.
std::string TablelessRefusal(const std::string& path, dev_t rdev) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != rdev)
        return path + " cannot be read";
    if (platform::ReadPartitionTable(fd.Get()))
        return path + " now holds a partition table";
    const auto info = platform::ProbeBlockDevice(rdev);
    if (!info || !platform::PartitionsOf(info->diskName).empty())
        return path + " now has partitions";
    return {};
}

// After a whole-disk wipe: the kernel's partitions in line with whatever table the disk holds
// now (usually none).
void RefreshKernelView(RawDeviceWriter& disk) {
    disk.Sync();
    disk.RereadPartitionTable();
    const std::string& path = disk.Target().identity.path;
    platform::PartitionTable table;
    if (UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); fd)
        if (auto t = platform::ReadPartitionTable(fd.Get()))
            table = std::move(*t);
    if (const std::string failure = platform::SyncKernelPartitions(path, table); !failure.empty())
        platform::DebugOutput("WipeDevice: " + failure);
}

using Range = std::pair<std::int64_t, std::int64_t>; // start, length in bytes

// Writes through `inner` everything but the protected ranges, which stay as they are; the
// bytes of the pattern keep their places, as if the whole range had been written.
class SkippingStream final : public platform::IStreamHandle {
public:
    SkippingStream(platform::IStreamHandle& inner, std::vector<Range> skip)
        : inner_(inner), skip_(std::move(skip)) {
        std::sort(skip_.begin(), skip_.end());
    }
    int Seek(std::int64_t position) override {
        position_ = position;
        return 0;
    }
    platform::IoResult Write(const void* data, std::size_t length) override {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        const std::int64_t end = position_ + static_cast<std::int64_t>(length);
        std::int64_t at = position_;
        while (at < end) {
            std::int64_t pieceEnd = end;
            bool skipped = false;
            for (const auto& [start, len] : skip_) {
                if (at >= start && at < start + len) {
                    at = std::min(end, start + len);
                    skipped = true;
                    break;
                }
                if (start > at && start < pieceEnd)
                    pieceEnd = start;
            }
            if (skipped)
                continue;
            if (const int e = inner_.Seek(at); e != 0)
                return {0, e};
            while (at < pieceEnd) {
                const platform::IoResult r =
                    inner_.Write(bytes + (at - position_), static_cast<std::size_t>(pieceEnd - at));
                if (!r.Ok() || r.bytes == 0)
                    return {0, r.Ok() ? EIO : r.error};
                at += static_cast<std::int64_t>(r.bytes);
            }
        }
        position_ = end;
        return {length, 0};
    }
    // Reads every byte as it is, the protected ranges included.
    platform::IoResult Read(void* data, std::size_t length) override {
        if (const int e = inner_.Seek(position_); e != 0)
            return {0, e};
        const platform::IoResult r = inner_.Read(data, length);
        if (r.Ok())
            position_ += static_cast<std::int64_t>(r.bytes);
        return r;
    }

private:
    platform::IStreamHandle& inner_;
    std::vector<Range> skip_;
    std::int64_t position_ = 0;
};

} // namespace

bool DeleteDriveLayout(const RawTarget& disk, std::unique_ptr<RawDeviceWriter>& claim) {
    claim.reset();
    if (disk.mode != RawMode::WholeDevice)
        return false;
    std::string refusal;
    auto writer = RawDeviceWriter::Open(disk, refusal);
    if (!writer) {
        platform::DebugOutput("DeleteDriveLayout: " + refusal);
        return false;
    }
    const auto sector = static_cast<std::int64_t>(writer->LogicalSectorSize());
    const std::int64_t size = writer->Size();
    if (size < 3 * sector)
        return false;
    platform::AlignedBuffer zeros(static_cast<std::size_t>(2 * sector));
    std::memset(zeros.Data(), 0, zeros.Size());
    // Sector 0 (MBR, protective MBR) with sector 1 (primary GPT header); the last sector
    // (backup GPT header).
    const std::pair<std::int64_t, std::int64_t> spans[] = {{0, 2 * sector},
                                                           {size - sector, sector}};
    for (const auto& [offset, length] : spans) {
        if (writer->Seek(offset) != 0)
            return false;
        const platform::IoResult r = writer->Write(zeros.Data(), static_cast<std::size_t>(length));
        if (!r.Ok() || static_cast<std::int64_t>(r.bytes) != length) {
            platform::DebugOutput("DeleteDriveLayout: " + (writer->Refusal().empty()
                                                               ? platform::SysErrorMessage(r.error)
                                                               : writer->Refusal()));
            return false;
        }
    }
    if (const int e = writer->Sync(); e != 0) {
        platform::DebugOutput("DeleteDriveLayout: " + platform::SysErrorMessage(e));
        return false;
    }
    writer->RereadPartitionTable();
    if (const std::string failure =
            platform::SyncKernelPartitions(disk.identity.path, platform::PartitionTable{});
        !failure.empty()) {
        platform::DebugOutput("DeleteDriveLayout: " + failure);
        return false;
    }
    claim = std::move(writer);
    return true;
}

std::int32_t TDeviceWiper::Run(TWipeType type, const std::vector<TDiskTarget>& disks,
                               const std::vector<TPartitionTarget>& partitions,
                               bool autoCreatePartition) {
    const bool& cancel = FContext.job.cancel;
    std::int32_t result = WIPE_OK;
    if (type == wt_device) {
        for (const TDiskTarget& disk : disks) {
            const std::int32_t r =
                WipeDevice(disk, nullptr, 0, disk.capacity, true, autoCreatePartition);
            if (result == WIPE_OK)
                result = r;
            if (cancel || r == WIPE_CANCELLED) {
                FContext.log.LogError(disk.modelName + " (Aborted by user)");
                break;
            }
        }
        return result;
    }
    for (const TPartitionTarget& p : partitions) {
        const std::int32_t r =
            p.disk.identity.path.empty()
                ? WIPE_FAILED
                : WipeDevice(p.disk, &p, p.offset, p.length, false, autoCreatePartition);
        if (result == WIPE_OK)
            result = r;
        if (cancel || r == WIPE_CANCELLED) {
            char line[64];
            std::snprintf(line, sizeof line, " Partition %u => (aborted by user)", p.number);
            FContext.log.LogError(p.disk.modelName + line);
            break;
        }
    }
    return result;
}

std::int32_t TDeviceWiper::WipeDevice(const TDiskTarget& disk, const TPartitionTarget* partition,
                                      std::int64_t offset, std::int64_t length, bool wholeDisk,
                                      bool autoCreatePartition) {
    TWipeLog& log = FContext.log;
    TJobProgress& job = FContext.job;
    const bool& cancel = job.cancel;
    const bool verify = FContext.verify;
    const std::string& model = disk.modelName;
    FContext.BeginItem(STAGE_DEVICE);

    // The target: the disk, or the partition's own device from its byte 0.
    RawTarget target;
    // The file system straight on a disk without a table lives on the disk's own device: that
    // entry is written as the whole device it is.
    const bool wholeDeviceEntry =
        partition != nullptr && partition->valid && partition->wholeDevice;
    if (wholeDisk) {
        target.mode = RawMode::WholeDevice;
        target.identity = disk.identity;
    } else if (wholeDeviceEntry) {
        target.mode = RawMode::WholeDevice;
        target.identity = partition->identity;
        offset = 0;
    } else if (partition != nullptr && partition->valid) {
        target.mode = RawMode::Partition;
        target.identity = partition->identity;
        offset = 0;
    } else if (partition != nullptr) {
        // An unpartitioned area: through the disk's device at the area's offset.
        target.mode = RawMode::DiskArea;
        target.identity = disk.identity;
        target.areaOffset = offset;
        target.areaLength = length;
        target.tablePartitions = disk.partitions;
        target.tableType = disk.tableType;
    }
    const std::string targetPath = target.identity.path;
    UniqueFd handle = OpenListed(target.identity);
    if (!handle || FContext.method == nullptr) {
        log.LogError(model + " => Could not get exclusive lock for drive");
        return WIPE_FAILED;
    }

    // Prepare; nothing is written before this succeeded.
    std::unique_ptr<RawDeviceWriter> writer;
    UniqueFd diskLock;
    bool prepared = false;
    std::string refusal;
    std::vector<Range> skip; // areas: the table structures inside the area
    if (wholeDisk) {
        prepared = DeleteDriveLayout(target, writer);
        if (!prepared && !writer) {
            int h = handle.Release();
            prepared = DismountDisk(h, refusal);
            handle.Reset(h);
            if (prepared) {
                handle.Reset(); // give up LockVolume's claim: the writer claims the disk now
                writer = RawDeviceWriter::Open(target, refusal);
                prepared = writer != nullptr;
            }
        }
    } else if (target.mode == RawMode::DiskArea) {
        // The writer checks the area against the table as it is now as well as the listed one,
        // and names the table structures that must stay as they are.
        diskLock = LockWholeDisk(disk.deviceName, refusal);
        if (diskLock)
            writer = RawDeviceWriter::Open(target, refusal);
        prepared = diskLock && writer != nullptr;
        if (prepared)
            skip = writer->KeptRanges();
    } else {
        if (wholeDeviceEntry)
            refusal = TablelessRefusal(target.identity.path, target.identity.rdev);
        int h = handle.Release();
        prepared = refusal.empty() && LockVolume(h, !partition->driveLetter.empty(), &refusal);
        handle.Reset(h);
        if (prepared) {
            handle.Reset();
            // A whole device takes its flock through the writer's own claim; a partition's disk
            // is locked here.
            if (!wholeDeviceEntry)
                diskLock = LockWholeDisk(disk.deviceName, refusal);
            if (diskLock || wholeDeviceEntry)
                writer = RawDeviceWriter::Open(target, refusal);
            prepared = (diskLock || wholeDeviceEntry) && writer != nullptr;
        }
    }
    if (!refusal.empty())
        platform::DebugOutput("WipeDevice: " + refusal);

    bool written = false;
    bool verifyFailed = false;
    if (prepared) {
        std::unique_ptr<SkippingStream> skipping;
        if (!skip.empty())
            skipping = std::make_unique<SkippingStream>(*writer, skip);
        platform::IStreamHandle& device =
            skipping ? static_cast<platform::IStreamHandle&>(*skipping) : *writer;
        std::unique_ptr<platform::IStreamHandle> wrapped;
        if (FWrap)
            wrapped = FWrap(device);
        platform::IStreamHandle& stream = wrapped ? *wrapped : device;
        written = FContext.method->WriteData(stream, kDeviceWriteBlock, offset, length);
        if (written && writer->Sync() != 0)
            written = false;
        if (!writer->Refusal().empty())
            platform::DebugOutput("WipeDevice: " + writer->Refusal());
        job.jobsBytesWritten += job.currentItemWritten;
        // The table structures the pass kept from writing are not compared.
        if (written && verify && !cancel &&
            !FContext.VerifyRange(stream, kDeviceWriteBlock, offset, length, targetPath, skip))
            verifyFailed = true;
    }

    std::int32_t result = WIPE_OK;
    if (prepared && written && verifyFailed) {
        // Not proven overwritten: no success line, and no fresh table over it.
        result = WIPE_FAILED;
        if (wholeDisk)
            RefreshKernelView(*writer);
    } else if (prepared && written) {
        if (!cancel)
            log.LogOK(targetPath +
                      (verify ? " => succesfully wiped, verified." : " => succesfully wiped."));
        // A fresh table only after a successful, uncancelled whole-disk wipe.
        if (wholeDisk && !cancel && autoCreatePartition) {
            if (CreateWholeDiskPartition(*writer))
                log.LogOK(model + "=> Drive has sucessfully been partitioned");
            else
                log.LogError(model + "=> Drive could not be partitioned");
        } else if (wholeDisk) {
            RefreshKernelView(*writer);
        }
    } else {
        if (wholeDisk && prepared)
            RefreshKernelView(*writer);
        log.LogError(model + "=> Access denied for device");
        // What was in the way, so that the user knows what to close or unmount.
        if (const std::string& why = prepared ? writer->Refusal() : refusal; !why.empty())
            log.LogError(why);
        result = WIPE_DEVICE_FAILED;
    }
    return result; // the writer, the disk's flock and the handle close here
}

} // namespace purgix
