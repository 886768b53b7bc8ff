// The table structures an area wipe keeps, from a disk image of any bytes: every range lies
// inside the disk and none is negative, whatever the headers say.
#include "fuzz/fuzz_support.h"
#include "platform/fd.h"
#include "platform/partlayout.h"

#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const std::int64_t sector : {512, 4096}) {
        purgix::platform::UniqueFd fd(::memfd_create("disk", MFD_CLOEXEC));
        purgix::fuzz::Require(fd.Valid(), "memfd_create");
        if (size > 0)
            purgix::fuzz::Require(::write(fd.Get(), data, size) == static_cast<ssize_t>(size),
                                  "write");
        const auto disk = static_cast<std::int64_t>(size);
        const auto ranges = purgix::platform::TableStructureRanges(fd.Get(), disk, sector, true);
        if (!ranges)
            continue;
        for (const auto& [start, length] : *ranges) {
            purgix::fuzz::Require(start >= 0 && length >= 0, "no negative range");
            purgix::fuzz::Require(start <= disk && length <= disk - start, "inside the disk");
        }
    }
    return 0;
}
