// Writing a boot image onto a volume: the image replaces the volume's own boot sector and file
// system from its first byte on; the disk's partition table outside the volume stays as it is.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace purgix {

// Called after every step of the copy with the percentage of the image written so far; setting
// `cancel` ends the copy after that step.
using TBootProgress = std::function<void(int percent, bool& cancel)>;

// The image is copied in steps of this many bytes (or of one logical sector of the device, where
// that is larger), so that a cancel takes effect after at most one step.
inline constexpr std::size_t kBootCopyStep = 1024;

// Writes `imageFile` onto the volume mounted at `drive` (a mount point), through the volume's
// own device (its partition, or the whole device where the file system lies on it without a
// table). The volume is unmounted and claimed first; when it cannot be (busy, in use, on a
// device that is held), nothing is written. Every write goes through the raw writer with its
// checks. True exactly when every byte of the image reached the volume. An empty or missing
// image, a device that cannot be opened, a failed write (the copy stops there) and a volume
// smaller than the image all give false.
bool WriteImageToDrive(const std::string& drive, const std::string& imageFile,
                       const TBootProgress& progress);

} // namespace purgix
