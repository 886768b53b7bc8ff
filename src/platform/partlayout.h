// Partition tables as libblkid reads them from a disk, and bringing the kernel's partitions in
// line with a table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace purgix::platform {

struct TablePartition {
    int number = 0;
    std::int64_t startBytes = 0;
    std::int64_t sizeBytes = 0;
    unsigned mbrType = 0;    // dos tables: the type byte
    std::string gptTypeGuid; // gpt tables: the type GUID, braced upper case
    bool extended = false;   // a container of logical partitions (0x05, 0x0F, 0x85)
    bool logical = false;    // a logical partition inside a container
    // The table this entry belongs to: the disk's own ("dos", "gpt"), or a label nested inside
    // one of its partitions (a BSD or Solaris label inside an MBR partition: "bsd", ...).
    std::string tableType;
};

struct PartitionTable {
    std::string type;                       // "dos", "gpt", or another libblkid table name
    std::vector<TablePartition> partitions; // in table order
};

// The partition table of the open block device (or image file); empty when it has none that
// libblkid can read.
std::optional<PartitionTable> ReadPartitionTable(int fd);

// The byte ranges (start, length) of a disk's own partition-table structures, read from the open
// disk `fd` of `size` bytes with logical sectors of `sector` bytes: sector 0 (MBR or protective
// MBR); every sector at the primary or backup place that says "EFI PART"; for every GPT header
// whose checksum holds (at sector 1, the last sector, or where a valid header puts its twin),
// its entry array (entry count x entry size), its twin's sector and the twin's entry array;
// where sector 0 is an MBR, the extended boot record in front of every logical partition. Empty unless `hasMbrOrGpt`: a disk without such a table has no
// structures to keep (its first sector may hold anything, a file system's boot sector say).
// None when a sector that may hold a structure cannot be read.
std::optional<std::vector<std::pair<std::int64_t, std::int64_t>>>
TableStructureRanges(int fd, std::int64_t size, std::int64_t sector, bool hasMbrOrGpt);

// Brings the kernel's partitions of the whole disk `diskPath` in line with `table` through BLKPG
// (as a re-read of the table would, where the kernel did not do it): kernel partitions that the
// table lacks, or whose start differs, are deleted; those whose size differs are resized;
// missing ones are added. An extended container is given the kernel's usual two sectors. Empty
// when done, else what failed (a partition in use cannot be deleted or resized).
std::string SyncKernelPartitions(const std::string& diskPath, const PartitionTable& table);

} // namespace purgix::platform
