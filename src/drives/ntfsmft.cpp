/*
 * Reads an NTFS volume's MFT allocation bitmap straight from its sectors. The boot sector gives
 * the cluster size, the record size and the MFT's first cluster; record 0 is then read and fixed
 * up, and its $DATA and $BITMAP attributes are located. A resident bitmap is copied out of record
 * 0. A non-resident one, like the MFT's own data, is streamed by ReadRuns, which walks the runs in
 * chunks and passes each piece to a callback. With `namedFree`, the MFT data is streamed once more
 * and each free record is tested as soon as it is complete.
 */
#include "drives/ntfsmft.h"

#include "drives/fsdecode.h"
#include "drives/vwin32.h"
#include "platform/aligned_buffer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>

namespace purgix {
namespace {

constexpr std::uint32_t kAttrData = 0x80;
constexpr std::uint32_t kAttrBitmap = 0xB0;
constexpr std::uint32_t kUnit = 512;
// 1 MiB is 2048 units of 512 bytes, well below the 65535-unit limit of ReadBytes, so one chunk
// needs one read.
constexpr std::uint64_t kChunk = 1 << 20; // bytes read at a time

// Closes a volume handle on every way out.
struct VolumeHandle {
    int fd = -1;
    VolumeHandle() = default;
    VolumeHandle(const VolumeHandle&) = delete;
    VolumeHandle& operator=(const VolumeHandle&) = delete;
    // While fd is still -1 (OpenVolume failed), CloseVolume closes nothing and returns 3, so the
    // destructor is harmless on every path.
    ~VolumeHandle() { CloseVolume(fd); }
};

// ReadSectors takes a 16-bit count of 512-byte sectors, so offset and length must be whole units
// and at most 65535 of them. E.g. offset 4096 with length 1024 becomes 2 sectors from sector 8.
bool ReadBytes(int handle, std::uint64_t offset, std::size_t length, std::uint8_t* buffer) {
    if (offset % kUnit != 0 || length % kUnit != 0 || length / kUnit > 0xFFFF)
        return false;
    return ReadSectors(handle, static_cast<std::uint16_t>(length / kUnit), kUnit, buffer,
                       offset / kUnit);
}

// Reads the first `length` bytes of a non-resident attribute and hands them to `take` in
// pieces of whole kUnits (the last piece may be cut at `length`). Sparse runs read as zeros.
bool ReadRuns(int handle, const std::vector<NTFSRun>& runs, std::uint32_t clusterSize,
              std::uint64_t length,
              const std::function<void(std::uint64_t at, const std::uint8_t*, std::size_t)>& take) {
    std::vector<std::uint8_t> buffer(kChunk);
    std::uint64_t at = 0;
    for (const NTFSRun& run : runs) {
        if (at >= length)
            break;
        // Refuses runs whose byte size would pass half the 64-bit range, so runBytes and the later
        // lcn * clusterSize + done stay far from wrapping.
        if (static_cast<std::uint64_t>(run.clusters) >
            std::numeric_limits<std::uint64_t>::max() / 2 / clusterSize)
            return false;
        const std::uint64_t runBytes = static_cast<std::uint64_t>(run.clusters) * clusterSize;
        for (std::uint64_t done = 0; done < runBytes && at < length;) {
            const std::uint64_t piece =
                std::min({runBytes - done, kChunk, length - at + kUnit - 1});
            const std::size_t whole = static_cast<std::size_t>(piece / kUnit * kUnit);
            // A zero step would never advance done or at, so the read ends as a failure instead of
            // looping.
            if (whole == 0)
                return false;
            // A negative LCN marks a sparse run with no clusters on disk; it yields zeros without
            // any read.
            if (run.lcn < 0)
                std::fill_n(buffer.begin(), whole, std::uint8_t{0});
            else if (!ReadBytes(handle, static_cast<std::uint64_t>(run.lcn) * clusterSize + done,
                                whole, buffer.data()))
                return false;
            take(at, buffer.data(),
                 static_cast<std::size_t>(std::min<std::uint64_t>(whole, length - at)));
            done += whole;
            // at moves by the whole unit even when take got fewer bytes. That happens only on the
            // last piece, and at >= length then stops both loops.
            at += whole;
        }
    }
    return at >= length;
}

} // namespace

// Record 10 is bit 2 of byte 1. Negative numbers, and records whose byte lies past the bitmap,
// report in use.
bool NTFSMftMap::InUse(std::int64_t record) const noexcept {
    if (record < 0 || static_cast<std::uint64_t>(record) / 8 >= bitmap.size())
        return true;
    return (bitmap[static_cast<std::size_t>(record / 8)] >> (record % 8) & 1) != 0;
}

// Tests every record below `records` one by one, so records past the loaded bitmap count as used,
// not free.
std::int64_t NTFSMftMap::FreeRecords() const noexcept {
    std::int64_t free = 0;
    for (std::int64_t n = 0; n < records; ++n)
        if (!InUse(n))
            ++free;
    return free;
}

bool ReadNTFSMftMap(int handle, NTFSMftMap& out, std::vector<std::int64_t>* namedFree) {
    std::array<std::uint8_t, 512> boot{};
    NTFSFields fields;
    if (!ReadSectors(handle, 1, 512, boot.data(), 0) ||
        !DecodeNTFSBootSector(boot.data(), boot.size(), fields))
        return false;
    const std::uint32_t clusterSize = fields.BytesPerCluster;
    const std::uint32_t recordSize = fields.BytesPerFileRecordSegment;
    // ReadBytes accepts only whole 512-byte units, so both sizes must be multiples of it.
    if (clusterSize % kUnit != 0 || recordSize % kUnit != 0)
        return false;
    std::vector<std::uint8_t> record0(recordSize);
    NTFSAttribute data;
    NTFSAttribute bitmapAttr;
    // Record 0 describes the MFT itself. Fixups are applied before the attribute search, and $DATA
    // must be non-resident because its runs are what gets streamed below.
    if (!ReadBytes(handle, static_cast<std::uint64_t>(fields.MftStartLcn) * clusterSize, recordSize,
                   record0.data()) ||
        !ApplyNTFSRecordFixups(record0.data(), record0.size()) ||
        !FindNTFSAttribute(record0.data(), record0.size(), kAttrData, data) || !data.nonResident ||
        !FindNTFSAttribute(record0.data(), record0.size(), kAttrBitmap, bitmapAttr))
        return false;

    // Built in a local so that `out` is assigned only after every read has succeeded.
    NTFSMftMap map;
    map.recordSize = recordSize;
    // Truncating division: a $DATA of 262144 bytes with 1024-byte records gives 256 records.
    map.records = data.dataSize / recordSize;
    if (bitmapAttr.nonResident) {
        // Only initializedSize bytes are read, so InUse reports the records beyond them as in use.
        map.bitmap.resize(static_cast<std::size_t>(bitmapAttr.initializedSize));
        if (!ReadRuns(handle, bitmapAttr.runs, clusterSize, map.bitmap.size(),
                      [&](std::uint64_t at, const std::uint8_t* p, std::size_t n) {
                          std::memcpy(map.bitmap.data() + at, p, n);
                      }))
            return false;
    } else {
        map.bitmap.assign(record0.begin() + static_cast<std::ptrdiff_t>(bitmapAttr.valueOffset),
                          record0.begin() + static_cast<std::ptrdiff_t>(bitmapAttr.valueOffset +
                                                                        bitmapAttr.valueLength));
    }

    std::vector<std::int64_t> named;
    // pending holds the bytes of a record not yet complete; next is the number of the record that
    // starts at pending's first byte.
    std::vector<std::uint8_t> pending;
    std::int64_t next = 0;
    if (namedFree != nullptr) {
        // Only whole records within the initialized data: what lies beyond reads as zeros.
        const std::uint64_t length =
            std::min<std::uint64_t>(static_cast<std::uint64_t>(data.initializedSize),
                                    static_cast<std::uint64_t>(map.records) * recordSize) /
            recordSize * recordSize;
        if (!ReadRuns(handle, data.runs, clusterSize, length,
                      [&](std::uint64_t, const std::uint8_t* p, std::size_t n) {
                          // A record may lie across two runs (clusters smaller than records).
                          pending.insert(pending.end(), p, p + n);
                          std::size_t i = 0;
                          // Each complete record is checked against the bitmap, and only free ones
                          // reach NTFSRecordMayHoldName. next advances once per record whether or
                          // not it is listed, so the numbers stay aligned with the MFT.
                          for (; i + recordSize <= pending.size(); i += recordSize, ++next)
                              if (!map.InUse(next) &&
                                  NTFSRecordMayHoldName(pending.data() + i, recordSize))
                                  named.push_back(next);
                          // Drops the consumed records and keeps a partial tail for the next
                          // piece.
                          pending.erase(pending.begin(),
                                        pending.begin() + static_cast<std::ptrdiff_t>(i));
                      }))
            return false;
        *namedFree = std::move(named);
    }
    out = std::move(map);
    return true;
}

bool ReadDriveNTFSMftMap(const std::string& drive, NTFSMftMap& out,
                         std::vector<std::int64_t>* namedFree) {
    VolumeHandle volume;
    if (OpenVolume(volume.fd, drive) != 0)
        return false;
    return ReadNTFSMftMap(volume.fd, out, namedFree);
}

} // namespace purgix
