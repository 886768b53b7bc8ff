/*
 * Decodes FAT and NTFS on-disk structures from byte buffers the caller has already read, using
 * little-endian readers at fixed offsets. The FAT path derives the whole volume layout from one
 * boot sector in a single pass and fills only the raw fields when the layout is unusable. The NTFS
 * path runs in order: the boot sector gives the geometry and the location of $MFT, then record 0
 * of the MFT, once its update sequence fixups are applied, gives the MFT's valid data length.
 * FindNTFSAttribute and NTFSRecordMayHoldName share one bounds-checked attribute walker, and both
 * need fixups applied before walking.
 */
#include "drives/fsdecode.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <vector>

namespace purgix {
namespace {

// Little-endian reads at byte offset `at`; the caller has checked that the bytes exist.
std::uint16_t Le16(const std::uint8_t* p, std::size_t at) {
    // The shifted byte is promoted to int, and 0xFF << 8 fits easily; for example, bytes 0x00 0x02
    // read as 512.
    return static_cast<std::uint16_t>(p[at] | (p[at + 1] << 8));
}

std::uint32_t Le32(const std::uint8_t* p, std::size_t at) {
    // Each byte is widened to 32 bits before shifting, so a top byte of 0x80 or more is never
    // shifted as a signed int.
    return static_cast<std::uint32_t>(p[at]) | (static_cast<std::uint32_t>(p[at + 1]) << 8) |
           (static_cast<std::uint32_t>(p[at + 2]) << 16) |
           (static_cast<std::uint32_t>(p[at + 3]) << 24);
}

std::uint64_t Le64(const std::uint8_t* p, std::size_t at) {
    return static_cast<std::uint64_t>(Le32(p, at)) |
           (static_cast<std::uint64_t>(Le32(p, at + 4)) << 32);
}

// Values above the int64 maximum wrap to negative numbers, and callers reject negative sizes and
// LCNs where they matter.
std::int64_t LeI64(const std::uint8_t* p, std::size_t at) {
    return static_cast<std::int64_t>(Le64(p, at));
}

// The inverse of Le16; it is used to write update sequence bytes back into a record.
void PutLe16(std::uint8_t* p, std::size_t at, std::uint16_t v) {
    p[at] = static_cast<std::uint8_t>(v);
    p[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// FAT cluster-count limits that decide the FAT type.
constexpr std::uint32_t kMaxFat12Clusters = 4084;
// Both limits are inclusive and compared with <=, so 4084 clusters is FAT12 and 4085 is FAT16.
constexpr std::uint32_t kMaxFat16Clusters = 65524;

// NTFS: the update sequence protects every 512-byte stride of a multi-sector record.
constexpr std::size_t kUpdateSequenceStride = 512;
constexpr std::uint32_t kMinNtfsSectorSize = 256;
constexpr std::uint32_t kMaxNtfsSectorSize = 4096;
constexpr std::uint64_t kMinFileRecordSize = 512;
constexpr std::uint64_t kMaxFileRecordSize = 65536;
// The volume serial number is 8 bytes at offset 72, so a sector must hold at least 80 bytes.
constexpr std::size_t kNtfsBootFieldsEnd = 80;

constexpr std::uint32_t kAttrFileName = 0x30;
constexpr std::uint32_t kAttrData = 0x80;
constexpr std::uint32_t kAttrEnd = 0xFFFFFFFF;
// A resident attribute keeps its value length at 16 and its value offset at 20-21, so no attribute
// can be shorter than 24 bytes.
constexpr std::size_t kResidentHeaderSize = 24;
// The last non-resident size field (initialized size) is 8 bytes at 0x38, so the header ends at
// 0x40, which is 64.
constexpr std::size_t kNonResidentHeaderSize = 64;
constexpr std::uint16_t kRecordInUse = 0x0001;

// has_single_bit is false for 0, so every zero size also fails the power-of-two checks.
bool IsPowerOfTwo(std::uint64_t v) {
    return std::has_single_bit(v);
}

} // namespace

TDriveFSType DecodeFATBootSector(const std::uint8_t* sector512, FATFields& out) {
    // The reset keeps fields from an earlier decode from surviving an early return.
    out = FATFields{};
    const std::uint8_t* s = sector512;

    out.BytesPerSec = Le16(s, 11);
    out.SectorsPerCluster = s[13];
    out.ReservedSectors = Le16(s, 14);
    out.NumberofFats = s[16];
    out.RootDirEntryCount = Le16(s, 17);

    const std::uint32_t sectors32 = Le32(s, 32);
    out.SectorCount = sectors32 > 0 ? sectors32 : Le16(s, 19);

    const std::uint16_t fatSize16 = Le16(s, 22);
    // A 16-bit FAT size of 0 selects the FAT32 layout, whatever the cluster count later says the
    // type is.
    const bool fat32Layout = fatSize16 == 0;
    out.SectorsOfFAT = fat32Layout ? Le32(s, 36) : fatSize16;

    // Without sector and cluster sizes nothing else can be derived (and the root directory size
    // and the cluster count would divide by zero).
    if (out.BytesPerSec == 0 || out.SectorsPerCluster == 0)
        return out.FatType;

    // Rounds up to whole sectors; for example, 512 entries * 32 = 16384 bytes / 512 = 32 sectors.
    // A FAT32 layout with 0 entries gives 0.
    const std::uint32_t rootDirSectors =
        (static_cast<std::uint32_t>(out.RootDirEntryCount) * 32 + out.BytesPerSec - 1) /
        out.BytesPerSec;
    // In 64 bits: the FATs of a corrupt sector can be larger than 32 bits can count, and a
    // wrapped sum would look like a small, plausible data area start.
    const std::uint64_t fatsEnd =
        out.ReservedSectors + static_cast<std::uint64_t>(out.NumberofFats) * out.SectorsOfFAT;
    const std::uint64_t firstDataSector = fatsEnd + rootDirSectors;
    if (firstDataSector > out.SectorCount)
        return out.FatType;

    // The narrowing cast is exact because firstDataSector is at most SectorCount, which is 32
    // bits. The remainder of a partial cluster is dropped.
    const std::uint32_t clusterCount =
        (out.SectorCount - static_cast<std::uint32_t>(firstDataSector)) / out.SectorsPerCluster;

    std::uint32_t rootStartCluster = 0;
    std::uint64_t rootStartSector = fatsEnd;
    if (fat32Layout) {
        rootStartCluster = Le32(s, 44);
        // Cluster numbers of the data area run from 2 to ClusterCount + 1; a root elsewhere
        // would point before the data area or past the volume's end.
        if (rootStartCluster < 2 ||
            rootStartCluster - 2 >= static_cast<std::uint64_t>(clusterCount))
            return out.FatType;
        // Cluster 2 maps to firstDataSector itself; with 8 sectors per cluster, cluster 5 starts
        // 24 sectors later.
        rootStartSector = static_cast<std::uint64_t>(rootStartCluster - 2) * out.SectorsPerCluster +
                          firstDataSector;
    }

    // At most 65535 * 255, so the product fits 32 bits.
    out.BytesPerCluster = static_cast<std::uint32_t>(out.BytesPerSec) * out.SectorsPerCluster;
    out.RootDirSectorCount = rootDirSectors;
    out.FirstDataSector = static_cast<std::uint32_t>(firstDataSector);
    out.ClusterCount = clusterCount;
    out.RootDirStartCluster = rootStartCluster;
    out.RootDirStartSector = static_cast<std::uint32_t>(rootStartSector);
    // Derived fields are written only after every check has passed, so an early return leaves them
    // all at 0.
    if (clusterCount <= kMaxFat12Clusters)
        out.FatType = dfst_FAT12;
    else if (clusterCount <= kMaxFat16Clusters)
        out.FatType = dfst_FAT16;
    else
        out.FatType = dfst_FAT32;
    return out.FatType;
}

bool DecodeNTFSBootSector(const std::uint8_t* sector, std::size_t len, NTFSFields& out) {
    if (sector == nullptr || len < kNtfsBootFieldsEnd)
        return false;
    // The OEM id at offset 3 must match exactly, padding spaces included.
    if (std::memcmp(sector + 3, "NTFS    ", 8) != 0)
        return false;

    const std::uint32_t bytesPerSector = Le16(sector, 11);
    if (!IsPowerOfTwo(bytesPerSector) || bytesPerSector < kMinNtfsSectorSize ||
        bytesPerSector > kMaxNtfsSectorSize)
        return false;

    const std::uint8_t spcByte = sector[13];
    std::uint64_t sectorsPerCluster = 0;
    // Values up to 0x80 are taken as they are; 0 then fails the power-of-two check. For example,
    // 0xF4 gives shift 12, which is 4096 sectors.
    if (spcByte <= 0x80) {
        sectorsPerCluster = spcByte;
    } else {
        // The shift ranges from 1 to 127 here, and shifts above 31 are refused before they can
        // shift a 64-bit value too far.
        const unsigned shift = 256u - spcByte;
        if (shift > 31)
            return false;
        sectorsPerCluster = std::uint64_t{1} << shift;
    }
    if (!IsPowerOfTwo(sectorsPerCluster))
        return false;
    const std::uint64_t bytesPerCluster = sectorsPerCluster * bytesPerSector;
    if (bytesPerCluster > std::numeric_limits<std::uint32_t>::max())
        return false;

    const std::int64_t totalSectors = LeI64(sector, 40);
    // The upper bound guarantees that totalSectors * bytesPerSector cannot overflow int64.
    if (totalSectors <= 0 ||
        totalSectors > std::numeric_limits<std::int64_t>::max() / bytesPerSector)
        return false;
    // Sectors of a trailing partial cluster are not counted.
    const std::int64_t totalClusters = totalSectors / static_cast<std::int64_t>(sectorsPerCluster);

    const std::int64_t mftLcn = LeI64(sector, 48);
    const std::int64_t mftMirrLcn = LeI64(sector, 56);
    // Both LCNs must lie in [0, totalClusters), which makes LCN * BytesPerCluster a byte offset
    // inside the volume.
    if (mftLcn < 0 || mftLcn >= totalClusters || mftMirrLcn < 0 || mftMirrLcn >= totalClusters)
        return false;

    // A signed byte: 0xF6 is -10, which gives 1024 bytes, and 1 with 4096-byte clusters gives
    // 4096. A value of 0 leaves recordBytes at 0, which is refused below.
    const auto cpr = static_cast<std::int8_t>(sector[64]);
    std::uint64_t recordBytes = 0;
    if (cpr > 0) {
        recordBytes = static_cast<std::uint64_t>(cpr) * bytesPerCluster;
    } else if (cpr < 0) {
        const unsigned shift = static_cast<unsigned>(-cpr);
        if (shift > 31)
            return false;
        recordBytes = std::uint64_t{1} << shift;
    }
    if (!IsPowerOfTwo(recordBytes) || recordBytes < kMinFileRecordSize ||
        recordBytes > kMaxFileRecordSize)
        return false;

    // out is written only here, after all checks, so any false return leaves it unchanged.
    out.VolumeSerialNumber = LeI64(sector, 72);
    out.NumberSectors = totalSectors;
    out.TotalClusters = totalClusters;
    out.BytesPerSector = bytesPerSector;
    out.BytesPerCluster = static_cast<std::uint32_t>(bytesPerCluster);
    out.BytesPerFileRecordSegment = static_cast<std::uint32_t>(recordBytes);
    // Integer division: 1024-byte records on 4096-byte clusters give 0.
    out.ClustersPerFileRecordSegment = static_cast<std::uint32_t>(recordBytes / bytesPerCluster);
    out.MftStartLcn = mftLcn;
    out.Mft2StartLcn = mftMirrLcn;
    return true;
}

namespace {

// Finds the unnamed $DATA attribute in a record whose update sequence has been applied and
// returns its valid data length through `length`. `end` is the record's bytes in use.
bool FindUnnamedDataLength(const std::uint8_t* r, std::size_t end, std::size_t pos,
                           std::int64_t& length) {
    // The test pos <= end comes first so that end - pos cannot wrap around as an unsigned value.
    while (pos <= end && end - pos >= 4) {
        const std::uint32_t type = Le32(r, pos);
        if (type == kAttrEnd)
            return false;
        if (end - pos < kResidentHeaderSize)
            return false;
        const std::uint32_t attrLen = Le32(r, pos + 4);
        // A length of at least 24 always moves pos forward, and the multiple of 8 keeps every
        // attribute aligned.
        if (attrLen < kResidentHeaderSize || attrLen > end - pos || attrLen % 8 != 0)
            return false;
        const std::uint8_t nonResident = r[pos + 8];
        const std::uint8_t nameLength = r[pos + 9];
        if (type == kAttrData && nameLength == 0) {
            if (nonResident == 0) {
                const std::uint32_t valueLength = Le32(r, pos + 16);
                const std::uint16_t valueOffset = Le16(r, pos + 20);
                // The value must lie entirely inside its attribute.
                if (valueOffset > attrLen || valueLength > attrLen - valueOffset)
                    return false;
                length = valueLength;
                return true;
            }
            // The 64-byte header covers the VCN at 16 and the three size fields read below.
            if (attrLen < kNonResidentHeaderSize)
                return false;
            // Only the extent that starts at VCN 0 carries the attribute's sizes.
            if (LeI64(r, pos + 16) == 0) {
                const std::int64_t allocated = LeI64(r, pos + 0x28);
                const std::int64_t dataSize = LeI64(r, pos + 0x30);
                const std::int64_t initialized = LeI64(r, pos + 0x38);
                // Valid only when initialized <= data size <= allocated size.
                if (initialized < 0 || initialized > dataSize || dataSize > allocated)
                    return false;
                length = initialized;
                return true;
            }
        }
        // Attributes of other types, named $DATA and non-resident extents that do not start at VCN
        // 0 are skipped.
        pos += attrLen;
    }
    return false;
}

} // namespace

bool DecodeNTFSMftRecord0(std::uint8_t* record, std::size_t recordSize, NTFSFields& out) {
    // The saved last two bytes of each stride go back in place; a record that is refused
    // below gets its sequence numbers back.
    if (!ApplyNTFSRecordFixups(record, recordSize))
        return false;
    std::uint8_t* r = record;
    // ApplyNTFSRecordFixups has already bounded the offset and the count, so reading the sequence
    // number at usaOffset stays inside the record.
    const std::size_t usaOffset = Le16(r, 4);
    const std::size_t usaCount = Le16(r, 6);
    const std::size_t strides = recordSize / kUpdateSequenceStride;
    const std::uint16_t usn = Le16(r, usaOffset);

    // Writes the sequence number back at the end of every stride, which restores the bytes as read
    // from disk. It returns false so that `return undoFixups()` both restores and fails.
    const auto undoFixups = [&] {
        for (std::size_t i = 1; i <= strides; ++i)
            PutLe16(r, i * kUpdateSequenceStride - 2, usn);
        return false;
    };

    const std::uint16_t flags = Le16(r, 22);
    const std::size_t attrsOffset = Le16(r, 20);
    const std::size_t bytesInUse = Le32(r, 24);
    // Applies the same header checks as WalkAttributes, plus the in-use flag.
    if ((flags & kRecordInUse) == 0 || bytesInUse > recordSize || attrsOffset % 8 != 0 ||
        attrsOffset < usaOffset + 2 * usaCount || attrsOffset >= bytesInUse)
        return undoFixups();
    // Records of NTFS 3.1 (the header is long enough to hold it) carry their own number.
    if (usaOffset >= 0x30 && Le32(r, 0x2C) != 0)
        return undoFixups();

    std::int64_t length = 0;
    if (!FindUnnamedDataLength(r, bytesInUse, attrsOffset, length))
        return undoFixups();
    // Only MftValidDataLength is set; the fixed-up bytes stay in record.
    out.MftValidDataLength = length;
    return true;
}

std::int64_t CountFreeClustersFromBitmap(const std::uint8_t* bitmap, std::size_t bytes,
                                         std::int64_t totalClusters) {
    if (bitmap == nullptr || totalClusters <= 0)
        return 0;
    const auto total = static_cast<std::uint64_t>(totalClusters);
    // The whole bytes that are both present and fully inside totalClusters. Example: 20 clusters
    // and 3 bytes give 2 whole bytes covering 16 clusters, then 4 tail bits.
    const std::uint64_t wholeBytes = std::min<std::uint64_t>(bytes, total / 8);
    std::uint64_t covered = wholeBytes * 8;
    std::uint64_t used = 0;
    for (std::uint64_t i = 0; i < wholeBytes; ++i)
        used += static_cast<unsigned>(std::popcount(bitmap[i]));
    const unsigned tailBits = static_cast<unsigned>(total % 8);
    // The tail is counted only when the buffer has that byte. With 20 clusters and 1 byte, only 8
    // clusters are covered, and the other 12 are not counted as free.
    if (tailBits != 0 && wholeBytes < bytes) {
        // Cluster n is bit n % 8, so the low tailBits bits belong to the volume and the padding
        // above them is ignored.
        const auto tail = static_cast<std::uint8_t>(bitmap[wholeBytes] & ((1u << tailBits) - 1));
        used += static_cast<unsigned>(std::popcount(tail));
        covered += tailBits;
    }
    // used can never exceed covered, so the difference is never negative.
    return static_cast<std::int64_t>(covered - used);
}

bool DecodeNTFSRunList(const std::uint8_t* runs, std::size_t len, std::vector<NTFSRun>& out) {
    if (runs == nullptr)
        return false;
    std::vector<NTFSRun> list;
    // The running LCN that each delta is added to; sparse runs leave it unchanged.
    std::int64_t lcn = 0;
    std::size_t pos = 0;
    while (true) {
        // A list must reach its 0 terminator inside len; running out of bytes is a failure.
        if (pos >= len)
            return false;
        const std::uint8_t header = runs[pos++];
        if (header == 0)
            break;
        const std::size_t lengthBytes = header & 0x0F;
        const std::size_t deltaBytes = header >> 4;
        // pos is at most len here because it was below len before the header byte was consumed, so
        // len - pos cannot wrap.
        if (lengthBytes == 0 || lengthBytes > 8 || deltaBytes > 8 ||
            len - pos < lengthBytes + deltaBytes)
            return false;
        std::uint64_t length = 0;
        for (std::size_t i = 0; i < lengthBytes; ++i)
            length |= static_cast<std::uint64_t>(runs[pos + i]) << (8 * i);
        pos += lengthBytes;
        if (length == 0 ||
            length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return false;
        // Starts as sparse (-1) and gets a real LCN only when delta bytes are present.
        NTFSRun run{-1, static_cast<std::int64_t>(length)};
        if (deltaBytes > 0) {
            std::uint64_t raw = 0;
            for (std::size_t i = 0; i < deltaBytes; ++i)
                raw |= static_cast<std::uint64_t>(runs[pos + i]) << (8 * i);
            // Sign-extend the delta from its top byte.
            if (deltaBytes < 8 && (runs[pos + deltaBytes - 1] & 0x80) != 0)
                raw |= ~std::uint64_t{0} << (8 * deltaBytes);
            const auto delta = static_cast<std::int64_t>(raw);
            // Refuses a sum that would overflow int64 or go below cluster 0.
            if ((delta > 0 && lcn > std::numeric_limits<std::int64_t>::max() - delta) ||
                lcn + delta < 0)
                return false;
            lcn += delta;
            run.lcn = lcn;
        }
        pos += deltaBytes;
        list.push_back(run);
    }
    // out is replaced only after the whole list has decoded.
    out = std::move(list);
    return true;
}

bool ApplyNTFSRecordFixups(std::uint8_t* r, std::size_t recordSize) {
    // The update sequence array: the sequence number, then the saved last two bytes of each
    // stride. It lies after the fixed header and inside the first stride.
    if (r == nullptr || recordSize < kMinFileRecordSize ||
        recordSize % kUpdateSequenceStride != 0 || std::memcmp(r, "FILE", 4) != 0)
        return false;
    const std::size_t usaOffset = Le16(r, 4);
    const std::size_t usaCount = Le16(r, 6);
    const std::size_t strides = recordSize / kUpdateSequenceStride;
    // One sequence number plus one saved pair per stride: a 1024-byte record has 2 strides, a
    // count of 3 and a 6-byte array. The array must end before the last two bytes of the first
    // stride, which it would otherwise overlap.
    if (usaCount != strides + 1 || usaOffset % 2 != 0 || usaOffset < 0x2A ||
        usaOffset + 2 * usaCount > kUpdateSequenceStride - 2)
        return false;
    const std::uint16_t usn = Le16(r, usaOffset);
    // Every stride is checked before any byte is written, so a mismatch leaves the record
    // untouched.
    for (std::size_t i = 1; i <= strides; ++i)
        if (Le16(r, i * kUpdateSequenceStride - 2) != usn)
            return false;
    for (std::size_t i = 1; i <= strides; ++i)
        PutLe16(r, i * kUpdateSequenceStride - 2, Le16(r, usaOffset + 2 * i));
    return true;
}

namespace {

// Walks the attributes of a record whose fixups have been applied and calls `visit(pos, type,
// length)` for each until it returns true. Returns 1 when `visit` stopped the walk, 0 when the
// end marker was reached, -1 when the header or an attribute is inconsistent.
template <typename Visit>
int WalkAttributes(const std::uint8_t* r, std::size_t recordSize, Visit visit) {
    const std::size_t usaOffset = Le16(r, 4);
    const std::size_t usaCount = Le16(r, 6);
    const std::size_t attrsOffset = Le16(r, 20);
    const std::size_t end = Le32(r, 24);
    // The attribute list must start after the update sequence array and before the bytes in use
    // end.
    if (end > recordSize || attrsOffset % 8 != 0 || attrsOffset < usaOffset + 2 * usaCount ||
        attrsOffset >= end)
        return -1;
    std::size_t pos = attrsOffset;
    // pos never passes end, because attrsOffset < end and each attrLen is at most end - pos.
    while (end - pos >= 4) {
        const std::uint32_t type = Le32(r, pos);
        if (type == kAttrEnd)
            return 0;
        if (end - pos < kResidentHeaderSize)
            return -1;
        const std::uint32_t attrLen = Le32(r, pos + 4);
        if (attrLen < kResidentHeaderSize || attrLen > end - pos || attrLen % 8 != 0)
            return -1;
        if (visit(pos, type, attrLen))
            return 1;
        pos += attrLen;
    }
    // Bytes ran out before the end marker, which counts as inconsistent.
    return -1;
}

} // namespace

bool FindNTFSAttribute(const std::uint8_t* r, std::size_t recordSize, std::uint32_t type,
                       NTFSAttribute& out) {
    if (r == nullptr || recordSize < kMinFileRecordSize || std::memcmp(r, "FILE", 4) != 0 ||
        (Le16(r, 22) & kRecordInUse) == 0)
        return false;
    bool bad = false;
    NTFSAttribute found;
    const int walked =
        WalkAttributes(r, recordSize, [&](std::size_t pos, std::uint32_t t, std::uint32_t attrLen) {
            // Byte 9 is the name length; named attributes and other types keep the walk going.
            if (t != type || r[pos + 9] != 0)
                return false;
            if (r[pos + 8] == 0) {
                const std::uint32_t valueLength = Le32(r, pos + 16);
                const std::uint16_t valueOffset = Le16(r, pos + 20);
                // The first matching resident attribute ends the walk either way, and an
                // inconsistent value range makes the whole call fail through bad.
                bad = valueOffset > attrLen || valueLength > attrLen - valueOffset;
                found.valueOffset = pos + valueOffset;
                found.valueLength = valueLength;
                return true;
            }
            if (attrLen < kNonResidentHeaderSize) {
                bad = true;
                return true;
            }
            // Later extents are skipped, and the walk continues in search of the VCN 0 extent.
            if (LeI64(r, pos + 16) != 0)
                return false; // only the extent at VCN 0 carries the sizes
            found.nonResident = true;
            const std::int64_t allocated = LeI64(r, pos + 0x28);
            found.dataSize = LeI64(r, pos + 0x30);
            found.initializedSize = LeI64(r, pos + 0x38);
            // The run list offset at 32 must point past the 64-byte header and inside the
            // attribute; the list is decoded up to the attribute's end.
            const std::size_t runsOffset = Le16(r, pos + 32);
            bad = found.initializedSize < 0 || found.initializedSize > found.dataSize ||
                  found.dataSize > allocated || runsOffset < kNonResidentHeaderSize ||
                  runsOffset >= attrLen ||
                  !DecodeNTFSRunList(r + pos + runsOffset, attrLen - runsOffset, found.runs);
            return true;
        });
    // Success needs a walk stopped by a match (1) with consistent data; reaching the end marker
    // (0) or an inconsistency (-1) fails.
    if (walked != 1 || bad)
        return false;
    out = std::move(found);
    return true;
}

bool NTFSRecordMayHoldName(const std::uint8_t* record, std::size_t recordSize) {
    if (record == nullptr || recordSize == 0)
        return false;
    if (std::all_of(record, record + recordSize, [](std::uint8_t b) { return b == 0; }))
        return false;
    // Fixups are applied to a copy, so the caller's bytes stay as read from disk.
    std::vector<std::uint8_t> r(record, record + recordSize);
    if (!ApplyNTFSRecordFixups(r.data(), r.size()))
        return true;
    const int walked =
        WalkAttributes(r.data(), r.size(), [](std::size_t, std::uint32_t type, std::uint32_t) {
            return type == kAttrFileName;
        });
    // 1 (a $FILE_NAME was found) and -1 (the walk failed) both give true; only a clean walk to the
    // end marker gives false.
    return walked != 0;
}

} // namespace purgix
