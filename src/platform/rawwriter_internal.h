// What the raw writer, its checks and the search for the users of a device share: device numbers
// as text, byte ranges, disks opened for reading, and what sysfs tells about loop devices.
#pragma once

#include "platform/fd.h"

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace purgix::platform::rawdev {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

std::string DevText(dev_t d);
bool Overlaps(std::int64_t a, std::int64_t alen, std::int64_t b, std::int64_t blen);

// Opens the disk at `path` read-only when it is still the device `rdev`.
UniqueFd OpenForReading(const std::string& path, dev_t rdev);

// The first line of a sysfs file below the sysfs root; empty when there is none.
std::string SysfsLine(const std::string& relative);

// Kernel names of the loop devices that are attached to something.
std::vector<std::string> ListLoopDevices();

} // namespace purgix::platform::rawdev
