// Loop devices over image files for tests that need real block devices and file systems.
//
// The only way tests reach block devices: the helper attaches loop devices over image files in
// the test's own temporary folder (and refuses any other file), mounts and unmounts only what it
// made, and on every way out unmounts, waits for FUSE daemons to let go, and detaches.
#pragma once

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace purgix::test {

bool IsRoot();
// True when `tool` is found in $PATH.
bool HaveTool(const std::string& tool);

#define PURGIX_REQUIRE_ROOT()                                                                      \
    do {                                                                                           \
        if (!::purgix::test::IsRoot())                                                             \
            GTEST_SKIP() << "needs root for loop devices and mounts";                              \
    } while (0)

#define PURGIX_REQUIRE_TOOL(tool)                                                                  \
    do {                                                                                           \
        if (!::purgix::test::HaveTool(tool))                                                       \
            GTEST_SKIP() << "needs the tool " << (tool)                                            \
                         << " (scripts/install-deps.sh installs it)";                              \
    } while (0)

// True when the running kernel has the file system `type` (built in, loaded, or a module it can
// load on a mount).
bool KernelHasFileSystem(const std::string& type);

// True when something is mounted exactly at `mountPoint` (with its trailing "/").
bool IsMounted(const std::string& mountPoint);

// Runs a command; throws std::runtime_error with its output when it does not exit 0.
std::string MustRun(const std::vector<std::string>& argv);

// Creates a sparse image file of `bytes` bytes in `dir`; returns its path.
std::string MakeImage(const TempDir& dir, const std::string& name, std::int64_t bytes);

class LoopDevice {
public:
    // Attaches a free loop device over `image`, which must be a regular file inside `dir`, and
    // drops the kernel partitions an earlier image left on that device. Throws
    // std::runtime_error for any other file or when attaching fails.
    // With `offset` and `sizeLimit` (bytes; 0: to the end), the device shows that part only.
    LoopDevice(const TempDir& dir, const std::string& image, std::int64_t offset = 0,
               std::int64_t sizeLimit = 0);
    // Attaches a loop device over `device`, which must be `base` itself or one of its partitions
    // (block devices a test made), showing `sizeLimit` bytes (0: all) from `offset`. Image()
    // then names `device`.
    LoopDevice(const TempDir& dir, const LoopDevice& base, const std::string& device,
               std::int64_t offset = 0, std::int64_t sizeLimit = 0);
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    // Unmounts what this helper mounted, waits until no other process holds the device, drops
    // its kernel partitions, and detaches it.
    ~LoopDevice();

    const std::string& Path() const noexcept { return path_; }
    const std::string& Image() const noexcept { return image_; }
    // The device node of partition n ("/dev/loop3p1").
    std::string Partition(int n) const { return path_ + "p" + std::to_string(n); }
    // Creates the partition devices of the table on the image (the kernel does not parse
    // tables of loop devices here) through BLKPG.
    void AddPartitions();

    // Mounts `device` (this loop device or one of its partitions) at `mountDir` (a folder inside
    // the test's temporary folder, created when missing) with the driver for `type`: "ext4",
    // "xfs", "btrfs", "vfat" (kernel), "fusefat", "ntfs-3g", "exfat" (FUSE); "ntfs-3g-windows"
    // offers NTFS named streams as "file:stream" rather than as user attributes;
    // "fusefat-unnamed" mounts without fsname=, so that the mount table does not name the
    // device. Returns the mount point with a trailing "/".
    std::string Mount(const std::string& device, const std::string& type,
                      const std::string& mountDir);
    // Unmounts a mount made by Mount and waits until no FUSE daemon holds the device.
    void Unmount(const std::string& mountPoint);

    // Waits (up to 10 s) until no other process holds the device or its partitions open.
    void WaitUntilIdle() const;

private:
    // Attaches a free loop device over image_.
    void Attach(std::int64_t offset, std::int64_t sizeLimit);

    std::string dirRoot_;
    std::string image_;
    std::string path_;
    int fd_ = -1;
    struct Mounted {
        std::string device;
        std::string point;
    };
    std::vector<Mounted> mounts_;
};

} // namespace purgix::test
