#include "bootmedium/bootmedium.h"

#include "drives/vwin32.h"
#include "platform/aligned_buffer.h"
#include "platform/blockdev.h"
#include "platform/debug.h"
#include "platform/fd.h"
#include "platform/io.h"
#include "platform/rawwriter.h"
#include "platform/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>

namespace purgix {
namespace {

bool Refuse(const std::string& why) {
    platform::DebugOutput("WriteImageToDrive: " + why);
    return false;
}

} // namespace

bool WriteImageToDrive(const std::string& drive, const std::string& imageFile,
                       const TBootProgress& progress) {
    const platform::UniqueFd image(::open(imageFile.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!image || ::fstat(image.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return Refuse(imageFile + " cannot be read");
    const std::int64_t imageSize = st.st_size;
    if (imageSize <= 0)
        return Refuse(imageFile + " is empty");

    const std::string mountPoint = platform::WithTrailingSlash(drive);
    platform::RawTarget target;
    bool known = false;
    target.identity = platform::CaptureIdentity(GetVolumeDevicePath(mountPoint), known);
    const auto info = known ? platform::ProbeBlockDevice(target.identity.path) : std::nullopt;
    if (!info)
        return Refuse(mountPoint + " is no volume on a block device");
    target.mode = info->isPartition ? platform::RawMode::Partition : platform::RawMode::WholeDevice;

    // Unmounted and claimed: a file system must never be written under its driver. The claim
    // is given up again for the writer, which checks everything once more and claims it itself.
    std::string why;
    int handle = -1;
    const bool claimed = OpenVolume(handle, mountPoint) == 0 && LockVolume(handle, true, &why);
    CloseVolume(handle);
    if (!claimed)
        return Refuse(why.empty() ? mountPoint + " cannot be opened" : why);
    auto writer = platform::RawDeviceWriter::Open(target, why);
    if (!writer)
        return Refuse(why);

    const auto sector = static_cast<std::size_t>(writer->LogicalSectorSize());
    const std::size_t step = std::max(kBootCopyStep, sector);
    platform::AlignedBuffer buffer(step);
    std::int64_t written = 0;
    bool cancel = false;
    while (!cancel) {
        const platform::IoResult read = platform::ReadAll(image.Get(), buffer.Data(), step);
        if (!read.Ok())
            return Refuse(imageFile + " cannot be read");
        if (read.bytes == 0)
            break;
        // An image that ends inside a sector is written with that sector filled up with zeros
        // (the device takes whole sectors only).
        const std::size_t length = read.bytes;
        const std::size_t whole = (length + sector - 1) / sector * sector;
        std::fill(buffer.Data() + length, buffer.Data() + whole, std::uint8_t{0});
        const platform::IoResult result = writer->Write(buffer.Data(), whole);
        if (result.error != 0 || result.bytes != whole) {
            // Going on would put the rest of the image at the wrong place.
            return Refuse(target.identity.path + ": write failed" +
                          (writer->Refusal().empty() ? "" : ": " + writer->Refusal()));
        }
        written += static_cast<std::int64_t>(length);
        if (progress)
            progress(static_cast<int>(std::nearbyint(static_cast<double>(written) * 100.0 /
                                                     static_cast<double>(imageSize))),
                     cancel);
    }
    return written == imageSize;
}

} // namespace purgix
