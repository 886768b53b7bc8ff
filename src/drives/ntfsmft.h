// Which records of an NTFS volume's master file table are in use, read from the raw volume:
// the boot sector gives the place of the MFT, its record 0 the runs of the MFT's data and of
// its $BITMAP attribute (one bit per record, 1 = in use).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace purgix {

struct NTFSMftMap {
    std::uint32_t recordSize = 0;
    // Records the MFT's data holds (its data size / record size).
    std::int64_t records = 0;
    // The MFT's bitmap as far as it is initialized: record n at bit n % 8 of byte n / 8.
    std::vector<std::uint8_t> bitmap;

    // Records that the bitmap does not cover count as in use: nothing is known of them.
    bool InUse(std::int64_t record) const noexcept;
    // Free records among the MFT's records.
    std::int64_t FreeRecords() const noexcept;
};

// Reads the map through `handle`, an open volume or image (see ReadSectors). With `namedFree`,
// also reads every free record within the MFT's initialized data and lists, in ascending order,
// those that may still hold a file name (NTFSRecordMayHoldName). False, with `out` and
// `namedFree` unchanged, when the boot sector, record 0 or the runs cannot be read or decoded.
bool ReadNTFSMftMap(int handle, NTFSMftMap& out, std::vector<std::int64_t>* namedFree = nullptr);
// The same for the volume mounted at `drive` (OpenVolume).
bool ReadDriveNTFSMftMap(const std::string& drive, NTFSMftMap& out,
                         std::vector<std::int64_t>* namedFree = nullptr);

} // namespace purgix
