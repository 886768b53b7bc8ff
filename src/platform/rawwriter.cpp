// The raw writer of a block device: opened only when the checks let it, it writes and reads the
// target's bytes and leaves the ranges that hold a partition table's structures alone.
#include "platform/rawwriter.h"

#include "platform/rawwriter_internal.h"

#include "platform/blockdev.h"
#include "platform/io.h"
#include "platform/partlayout.h"
#include "platform/syserror.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <optional>

namespace purgix::platform {
namespace rawdev {

std::string DevText(dev_t d) {
    return std::to_string(major(d)) + ":" + std::to_string(minor(d));
}

// Half-open ranges: [0, 512) and [512, 1024) do not overlap, because 512 < 512 fails in the second
// test.
bool Overlaps(std::int64_t a, std::int64_t alen, std::int64_t b, std::int64_t blen) {
    return a < b + blen && b < a + alen;
}

// Opens the disk at `path` read-only when it is still the device `rdev`.
UniqueFd OpenForReading(const std::string& path, dev_t rdev) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    // The fstat check catches a path that names another device now than the one listed; the caller
    // gets an empty descriptor then.
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != rdev)
        return {};
    return fd;
}

// The first line of a sysfs file below the sysfs root; empty when there is none.
std::string SysfsLine(const std::string& relative) {
    // A missing or unreadable file leaves the stream failed, so getline leaves `line` empty.
    std::ifstream in(SysfsRoot() + "/" + relative);
    std::string line;
    std::getline(in, line);
    return line;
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
        // rfind at position 0 is a prefix test; a loop device with an empty backing_file is
        // detached and left out.
        if (name.rfind("loop", 0) == 0 && !SysfsLine("block/" + name + "/loop/backing_file").empty())
            names.push_back(name);
    }
    return names;
}

} // namespace rawdev

using namespace rawdev;

namespace {

bool MbrOrGpt(const std::string& tableType) {
    return tableType == "dos" || tableType == "gpt";
}

} // namespace

std::unique_ptr<RawDeviceWriter> RawDeviceWriter::Open(const RawTarget& target,
                                                       std::string& refusal) {
    // Check runs before anything is opened, so a refused target is never opened for writing.
    refusal = Check(target);
    if (!refusal.empty())
        return nullptr;
    int flags = O_RDWR | O_DIRECT | O_DSYNC | O_CLOEXEC;
    // A disk area is written through the disk while its partitions may be mounted, and an
    // exclusive open would then fail; the other modes claim the device with O_EXCL.
    if (target.mode != RawMode::DiskArea)
        flags |= O_EXCL;
    UniqueFd fd(::open(target.identity.path.c_str(), flags));
    if (!fd) {
        refusal =
            target.identity.path + " cannot be claimed for writing: " + SysErrorMessage(errno);
        return nullptr;
    }
    struct stat st {};
    // The path is checked again after open, since it may have been replaced between Check and
    // open.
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
    // A size other than the listed one means the device changed; a sector size of zero or less
    // means the query failed.
    if (size != target.identity.sizeBytes || sector <= 0) {
        refusal = target.identity.path + " changed its size";
        return nullptr;
    }
    std::unique_ptr<RawDeviceWriter> writer(
        new RawDeviceWriter(target, std::move(fd), size, sector));
    // For modes other than DiskArea this succeeds at once and leaves kept_ empty.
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
    // Seeking to exactly size_ is allowed; a later Read then returns 0 bytes.
    if (position < 0 || position > size_)
        return EINVAL;
    position_ = position;
    return 0;
}

IoResult RawDeviceWriter::Write(const void* data, std::size_t length) {
    // The checks run once, before the first write that passes them. A refusal does not set the
    // flag, so each later write repeats the checks and fails with EBUSY until they pass.
    if (!checkedBeforeWrite_) {
        refusal_ = Check(target_);
        if (refusal_.empty() && !ReadKeptRanges())
            refusal_ = target_.identity.path + " cannot be read";
        if (!refusal_.empty())
            return {0, EBUSY};
        checkedBeforeWrite_ = true;
    }
    const auto len = static_cast<std::int64_t>(length);
    // Example: areaOffset 1048576 and areaLength 1048576 give hi 2097152, so 1024 bytes at 2096640
    // end at 2097664 and are refused with EPERM.
    const std::int64_t lo = target_.mode == RawMode::DiskArea ? target_.areaOffset : 0;
    const std::int64_t hi =
        target_.mode == RawMode::DiskArea ? target_.areaOffset + target_.areaLength : size_;
    if (position_ < lo || position_ + len > hi)
        return {0, EPERM};
    // A write that touches even one byte of a kept range is refused whole; nothing of it is
    // written.
    for (const auto& [start, keptLength] : kept_)
        if (Overlaps(position_, len, start, keptLength))
            return {0, EPERM};
    const ssize_t n = RetryOnEintr([&] { return ::pwrite(fd_.Get(), data, length, position_); });
    if (n < 0)
        return {0, errno};
    // After a short write, the position advances only by the bytes actually written.
    position_ += n;
    return {static_cast<std::size_t>(n), 0};
}

IoResult RawDeviceWriter::Read(void* data, std::size_t length) {
    // Reads are clamped to the device's end, not to the area or the kept ranges.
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
    // Only a whole device has a table to re-read; the other modes get EINVAL without an ioctl.
    if (target_.mode != RawMode::WholeDevice)
        return EINVAL;
    return ::ioctl(fd_.Get(), BLKRRPART) == 0 ? 0 : errno;
}

int RawDeviceWriter::Sync() {
    return ::fsync(fd_.Get()) == 0 ? 0 : errno;
}

} // namespace purgix::platform
