// Device and partition wiping: whole disks, partitions and unpartitioned areas, sector by
// sector, with every pass of the method, through the raw writer.
#pragma once

#include "drives/devices.h"
#include "wipe/wipecontext.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace purgix::platform {
class RawDeviceWriter;
struct RawTarget;
} // namespace purgix::platform

namespace purgix {

// The write block of disks and partitions: 100,000 sectors of 512 bytes, 12,500 of 4,096.
inline constexpr std::uint32_t kDeviceWriteBlock = 51200000;

// Erases the partition-table signatures of a whole disk (the MBR in sector 0, the primary GPT
// header in sector 1, the backup GPT header in the last sector) and brings the kernel's view up
// to date (BLKRRPART, then BLKPG removes the partitions the kernel still lists). It first claims
// the disk through the raw writer (nothing mounted, no swap, no holder, open in no other
// process); when that fails nothing is written and `claim` stays empty. On success `claim` holds
// the writer, which keeps the claim for the passes. True when the table is gone everywhere.
bool DeleteDriveLayout(const platform::RawTarget& disk,
                       std::unique_ptr<platform::RawDeviceWriter>& claim);

// Wraps the device stream the passes are written through (tests: recording, fault injection).
using TDeviceStreamWrap =
    std::function<std::unique_ptr<platform::IStreamHandle>(platform::IStreamHandle& device)>;

class TDeviceWiper {
public:
    explicit TDeviceWiper(TWipeContext& context) : FContext(context) {}
    void SetWrap(TDeviceStreamWrap value) { FWrap = std::move(value); }

    // Every disk (wt_device) or every partition or area (wt_partitions) in turn; the first
    // result that is not 0, or 0. `autoCreatePartition`: a fresh table on every wiped disk.
    std::int32_t Run(TWipeType type, const std::vector<TDiskTarget>& disks,
                     const std::vector<TPartitionTarget>& partitions, bool autoCreatePartition);
    // Overwrites a whole disk (`wholeDisk`, `partition` null, offset 0, length Capacity) or one
    // partition (its entry; offset and length of the entry, written through its own device
    // from byte 0) with every pass: 0 done (or cancelled), 1 the device cannot be opened or is
    // no longer what was listed, 8 preparing or writing the device failed.
    std::int32_t WipeDevice(const TDiskTarget& disk, const TPartitionTarget* partition,
                            std::int64_t offset, std::int64_t length, bool wholeDisk,
                            bool autoCreatePartition);

private:
    TWipeContext& FContext;
    TDeviceStreamWrap FWrap;
};

} // namespace purgix
