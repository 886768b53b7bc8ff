/*
 * Provides helpers for tests that need real block devices. They find tools on PATH, run commands
 * that must succeed, and create sparse image files. LoopDevice attaches an image inside a test's
 * TempDir, or a device it made itself, to a free loop device; Attach claims that device through
 * /dev/loop-control. Mount checks the folder against dirRoot_ and the device against path_, then
 * records each mount in mounts_. Unmount and the destructor take mounts off, the destructor in
 * reverse order, and wait until no process holds the device or its partitions. The destructor then
 * drops kernel partitions and clears the loop.
 */
#include "support/loopdev.h"

#include "platform/blockdev.h"
#include "platform/mounts.h"
#include "platform/rawwriter.h"
#include "support/process.h"

#include <fcntl.h>
#include <linux/blkpg.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace purgix::test {
namespace {

// Returns empty when the path does not resolve, e.g. a missing file; callers treat empty as a
// refusal.
std::string RealPath(const std::string& p) {
    char buf[PATH_MAX];
    if (::realpath(p.c_str(), buf) == nullptr)
        return {};
    return buf;
}

// Collects the whole device's number plus one per partition, so WaitUntilIdle sees holders of any
// of them; empty when the path is no block device.
std::vector<dev_t> DevicesOf(const std::string& path) {
    std::vector<dev_t> devs;
    const auto info = platform::ProbeBlockDevice(path);
    if (!info)
        return devs;
    devs.push_back(info->rdev);
    for (const std::string& p : platform::PartitionsOf(info->kernelName))
        devs.push_back(platform::DevOfKernelName(p));
    return devs;
}

// Deletes the kernel's partitions of the loop device open as `fd` (BLKPG). Partitions added
// with BLKPG outlive the detach of a loop device, and the next image attached to it would show
// them; a partition in use stays.
void DropPartitions(int fd, const std::string& path) {
    const auto info = platform::ProbeBlockDevice(path);
    if (!info)
        return;
    for (const std::string& name : platform::PartitionsOf(info->kernelName)) {
        const auto part = platform::ProbeBlockDevice(platform::DevOfKernelName(name));
        if (!part)
            continue;
        blkpg_partition bp{};
        // The BLKPG delete needs only the partition number, read from the probed partition; a
        // failing ioctl, e.g. on a partition in use, is ignored.
        bp.pno = part->partitionNumber;
        blkpg_ioctl_arg arg{};
        arg.op = BLKPG_DEL_PARTITION;
        arg.datalen = sizeof(bp);
        arg.data = &bp;
        ::ioctl(fd, BLKPG, &arg);
    }
}

} // namespace

// An exact string match with the mount table's target, so a trailing slash or an unresolved
// symlink does not match.
bool IsMounted(const std::string& mountPoint) {
    for (const platform::MountEntry& m : platform::ReadMountTable())
        if (m.target == mountPoint)
            return true;
    return false;
}

bool IsRoot() {
    return ::geteuid() == 0;
}

// A /proc/filesystems line ends in the name after a tab or space, as in "nodev\tbtrfs". The size
// check guarantees that character exists, so "ext4" does not match a line ending "xext4".
bool KernelHasFileSystem(const std::string& type) {
    std::ifstream known("/proc/filesystems");
    for (std::string line; std::getline(known, line);)
        if (line.size() > type.size() &&
            line.compare(line.size() - type.size(), type.size(), type) == 0 &&
            (line[line.size() - type.size() - 1] == '\t' ||
             line[line.size() - type.size() - 1] == ' '))
            return true;
    // Not loaded yet: a module of that name that a mount would load.
    struct utsname u {};
    if (::uname(&u) != 0)
        return false;
    std::error_code ec;
    // The error_code form yields no entries, instead of throwing, when the modules folder is
    // missing.
    for (const auto& e : std::filesystem::recursive_directory_iterator(
             std::string("/lib/modules/") + u.release + "/kernel/fs", ec))
        if (e.path().filename().string().rfind(type + ".ko", 0) == 0)
            return true;
    return false;
}

bool HaveTool(const std::string& tool) {
    const char* path = std::getenv("PATH");
    // Used only when PATH is unset.
    std::string dirs = path ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
    std::size_t start = 0;
    // Each colon-separated entry is tried, and empty ones are skipped: "/a::/b" checks /a and /b
    // only.
    while (start <= dirs.size()) {
        const auto colon = dirs.find(':', start);
        const std::string dir =
            dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!dir.empty() && ::access((dir + "/" + tool).c_str(), X_OK) == 0)
            return true;
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return false;
}

std::string MustRun(const std::vector<std::string>& argv) {
    std::vector<std::string> args = argv;
    // A bare name is resolved against these folders first, so tools in sbin are found even when
    // PATH lacks them; otherwise it goes to RunProcess unchanged.
    if (!args.empty() && args[0].find('/') == std::string::npos) {
        for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
            if (::access((dir + args[0]).c_str(), X_OK) == 0) {
                args[0] = dir + args[0];
                break;
            }
    }
    const ProcessResult r = RunProcess(args);
    if (r.exitCode != 0) {
        std::string cmd;
        for (const auto& a : argv)
            cmd += a + " ";
        // The message names the command as given, then its output and error text.
        throw std::runtime_error("command failed (" + std::to_string(r.exitCode) + "): " + cmd +
                                 "\n" + r.out + r.err);
    }
    return r.out;
}

std::string MakeImage(const TempDir& dir, const std::string& name, std::int64_t bytes) {
    const std::string path = dir.File(name);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // ftruncate gives a sparse file of the requested size; on either failure the descriptor is
    // closed before the throw.
    if (fd < 0 || ::ftruncate(fd, bytes) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("cannot create image " + path);
    }
    ::close(fd);
    return path;
}

LoopDevice::LoopDevice(const TempDir& dir, const std::string& image, std::int64_t offset,
                       std::int64_t sizeLimit) {
    // Both paths are resolved, so symlinks or ".." cannot place the image outside the folder. The
    // prefix includes "/", so a sibling "/tmp/t1x" does not pass for "/tmp/t1". lstat on the
    // resolved path then requires a regular file.
    dirRoot_ = RealPath(dir.Path());
    image_ = RealPath(image);
    struct stat st {};
    if (dirRoot_.empty() || image_.empty() || image_.rfind(dirRoot_ + "/", 0) != 0 ||
        ::lstat(image_.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw std::runtime_error("refusing to attach " + image +
                                 ": only regular image files inside the test's folder");
    Attach(offset, sizeLimit);
}

LoopDevice::LoopDevice(const TempDir& dir, const LoopDevice& base, const std::string& device,
                       std::int64_t offset, std::int64_t sizeLimit) {
    // Only the base device itself or one of its partitions: block devices this helper made.
    const std::string partitionPrefix = base.Path() + "p";
    // Accepts the base path or the base path plus "p" and digits: "/dev/loop3p1" passes,
    // "/dev/loop3p" and "/dev/loop3px" do not.
    const bool ofBase =
        device == base.Path() ||
        (device.rfind(partitionPrefix, 0) == 0 && device.size() > partitionPrefix.size() &&
         device.find_first_not_of("0123456789", partitionPrefix.size()) == std::string::npos);
    struct stat st {};
    if (!ofBase || ::stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        throw std::runtime_error("refusing to attach " + device +
                                 ": only a loop device this helper made, or its partitions");
    dirRoot_ = RealPath(dir.Path());
    // Here image_ holds a device path, so Attach opens that device as the backing file.
    image_ = device;
    Attach(offset, sizeLimit);
}

void LoopDevice::Attach(std::int64_t offset, std::int64_t sizeLimit) {
    const int file = ::open(image_.c_str(), O_RDWR | O_CLOEXEC);
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (file < 0 || control < 0) {
        if (file >= 0)
            ::close(file);
        if (control >= 0)
            ::close(control);
        throw std::runtime_error("cannot open the image or /dev/loop-control");
    }
    // Another process can claim the number that LOOP_CTL_GET_FREE returned before LOOP_SET_FD
    // runs; the loop then asks again, up to 20 times, and stops once fd_ is set.
    for (int attempt = 0; attempt < 20 && fd_ < 0; ++attempt) {
        const int n = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (n < 0)
            break;
        const std::string path = "/dev/loop" + std::to_string(n);
        const int loop = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (loop < 0)
            continue;
        if (::ioctl(loop, LOOP_SET_FD, file) != 0) {
            ::close(loop); // taken by someone else in between: try the next one
            continue;
        }
        // Detach by itself should this process die with the device idle.
        loop_info64 info{};
        // With autoclear, LOOP_CLR_FD in the destructor detaches the device once its last user
        // closes it.
        info.lo_flags = LO_FLAGS_AUTOCLEAR;
        info.lo_offset = static_cast<std::uint64_t>(offset);
        info.lo_sizelimit = static_cast<std::uint64_t>(sizeLimit);
        // The copy stops one byte short, and the value-initialized struct keeps that last byte
        // zero, so a truncated name is still terminated.
        std::strncpy(reinterpret_cast<char*>(info.lo_file_name), image_.c_str(), LO_NAME_SIZE - 1);
        // A failed status call matters only when an offset or limit was requested; without one the
        // device is kept, just without autoclear. On failure the device is released and the loop
        // ends, which leads to the throw below.
        if (::ioctl(loop, LOOP_SET_STATUS64, &info) != 0 && (offset != 0 || sizeLimit != 0)) {
            ::ioctl(loop, LOOP_CLR_FD, 0);
            ::close(loop);
            break;
        }
        fd_ = loop;
        path_ = path;
        DropPartitions(fd_, path_); // left from an earlier image on this device
    }
    ::close(file);
    ::close(control);
    if (fd_ < 0)
        throw std::runtime_error("no free loop device for " + image_);
}

LoopDevice::~LoopDevice() {
    // Mounts come off in reverse order, so one nested inside an earlier mount goes first. Each is
    // retried on EBUSY up to 50 times at 100 ms, about five seconds; other errors are left as they
    // are.
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) {
        for (int i = 0; i < 50 && ::umount2(it->point.c_str(), 0) != 0 && errno == EBUSY; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    mounts_.clear();
    // The wait comes before dropping partitions, because a partition still in use is not deleted.
    WaitUntilIdle();
    if (fd_ >= 0) {
        DropPartitions(fd_, path_);
        ::ioctl(fd_, LOOP_CLR_FD, 0);
        ::close(fd_);
    }
}

void LoopDevice::AddPartitions() {
    // Drop stale partitions first, then add the ones of the table on the image.
    try {
        // partx -d fails when there is nothing to delete, so its error is ignored.
        MustRun({"partx", "-d", path_});
    } catch (const std::runtime_error&) {
        // none to drop
    }
    MustRun({"partx", "-a", path_});
}

std::string LoopDevice::Mount(const std::string& device, const std::string& type,
                              const std::string& mountDir) {
    // A trailing slash is stripped, so the "dir/" string that Mount returns can be passed back in.
    const std::string dir =
        mountDir.back() == '/' ? mountDir.substr(0, mountDir.size() - 1) : mountDir;
    // The folder is created first, because realpath fails on a path that does not exist.
    std::filesystem::create_directories(dir);
    const std::string real = RealPath(dir);
    if (real.rfind(dirRoot_ + "/", 0) != 0)
        throw std::runtime_error("refusing to mount outside the test's folder: " + dir);
    // The device must be path_ itself or start with path_ plus "p", like the names LoopDevice's
    // second constructor accepts.
    if (device != path_ && device.rfind(path_ + "p", 0) != 0)
        throw std::runtime_error("refusing to mount a device this helper did not attach");
    // These four types go through mount(2) directly; the rest run FUSE programs through MustRun,
    // which throws on a nonzero exit.
    if (type == "ext4" || type == "xfs" || type == "btrfs" || type == "vfat") {
        if (::mount(device.c_str(), real.c_str(), type.c_str(), 0, nullptr) != 0)
            throw std::runtime_error("mount " + device + ": " + std::strerror(errno));
    } else if (type == "fusefat") {
        MustRun({"fusefat", "-o", "rw+,fsname=" + device, device, real});
    } else if (type == "fusefat-unnamed") {
        // As a user might mount it: the mount table then names no device at all.
        MustRun({"fusefat", "-o", "rw+", device, real});
    } else if (type == "ntfs-3g") {
        MustRun({"ntfs-3g", device, real});
    } else if (type == "ntfs-3g-windows") {
        // Named streams as "file:stream" instead of user attributes.
        MustRun({"ntfs-3g", "-o", "streams_interface=windows", device, real});
    } else if (type == "exfat") {
        MustRun({"mount.exfat-fuse", device, real});
    } else {
        throw std::runtime_error("unknown file system driver " + type);
    }
    // The resolved point is recorded, so Unmount and the destructor compare like with like.
    mounts_.push_back({device, real});
    return real + "/";
}

void LoopDevice::Unmount(const std::string& mountPoint) {
    // Resolving lets "dir/" or a symlinked path match the recorded point; a path that does not
    // resolve matches nothing and throws below.
    std::string point = RealPath(mountPoint);
    for (auto it = mounts_.begin(); it != mounts_.end(); ++it) {
        if (it->point != point)
            continue;
        // Retries on EBUSY up to 50 times at 100 ms; any other error throws and keeps the record.
        for (int i = 0; i < 50; ++i) {
            if (::umount2(point.c_str(), 0) == 0)
                break;
            if (errno != EBUSY)
                throw std::runtime_error("umount " + point + ": " + std::strerror(errno));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const std::string device = it->device;
        mounts_.erase(it);
        // The wait covers any process that still holds the device or a partition, such as a FUSE
        // driver after the unmount, until it lets go.
        WaitUntilIdle();
        // A FUSE driver writes through the device's page cache, which reaches the image only
        // when the cache is flushed: flush it, so that a test reading the image sees every write.
        const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
        return;
    }
    throw std::runtime_error("not mounted by this helper: " + mountPoint);
}

// Polls up to 200 times at 50 ms, about ten seconds, and returns without error even if a holder
// remains.
void LoopDevice::WaitUntilIdle() const {
    const std::vector<dev_t> devs = DevicesOf(path_);
    for (int i = 0; i < 200; ++i) {
        if (platform::ProcessesHolding(devs).empty())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace purgix::test
