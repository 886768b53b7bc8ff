// Decoding of FAT and NTFS structures: boot sectors and MFT records built byte by byte here, and
// image files formatted by mkfs.fat and mkfs.ntfs, checked against what fsck.fat and ntfsinfo
// read from the same images.
#include "drives/fsdecode.h"
#include "drives/ntfsmft.h"

#include "support/process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace purgix {

// Readable failure messages for the decoded values.
void PrintTo(const FATFields& f, std::ostream* os) {
    *os << "{type " << f.FatType << ", bytes/sector " << f.BytesPerSec << ", sectors/cluster "
        << int{f.SectorsPerCluster} << ", reserved " << f.ReservedSectors << ", FATs "
        << int{f.NumberofFats} << " x " << f.SectorsOfFAT << ", root entries "
        << f.RootDirEntryCount << ", sectors " << f.SectorCount << ", bytes/cluster "
        << f.BytesPerCluster << ", root sectors " << f.RootDirSectorCount << ", first data "
        << f.FirstDataSector << ", clusters " << f.ClusterCount << ", root at sector "
        << f.RootDirStartSector << " cluster " << f.RootDirStartCluster << "}";
}

// Googletest finds PrintTo overloads in the type's namespace, so a failed EXPECT_EQ on whole
// NTFSFields values prints every field, as the FATFields overload above does.
void PrintTo(const NTFSFields& f, std::ostream* os) {
    *os << "{serial " << f.VolumeSerialNumber << ", sectors " << f.NumberSectors << ", clusters "
        << f.TotalClusters << ", free " << f.FreeClusters << ", reserved " << f.TotalReserved
        << ", bytes/sector " << f.BytesPerSector << ", bytes/cluster " << f.BytesPerCluster
        << ", bytes/record " << f.BytesPerFileRecordSegment << ", clusters/record "
        << f.ClustersPerFileRecordSegment << ", MFT valid " << f.MftValidDataLength << ", MFT LCN "
        << f.MftStartLcn << ", mirror LCN " << f.Mft2StartLcn << ", zone " << f.MftZoneStart << "-"
        << f.MftZoneEnd << "}";
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// Little-endian store, low byte first, as every FAT and NTFS field built here is laid out: 0x1234
// at 11 puts 0x34 at 11 and 0x12 at 12.
void Put16(std::uint8_t* p, std::size_t at, std::uint16_t v) {
    p[at] = static_cast<std::uint8_t>(v);
    p[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Two 16-bit halves, the low half at the lower offset.
void Put32(std::uint8_t* p, std::size_t at, std::uint32_t v) {
    Put16(p, at, static_cast<std::uint16_t>(v));
    Put16(p, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// Two 32-bit halves; signed values arrive already cast to their two's-complement bit pattern.
void Put64(std::uint8_t* p, std::size_t at, std::uint64_t v) {
    Put32(p, at, static_cast<std::uint32_t>(v));
    Put32(p, at + 4, static_cast<std::uint32_t>(v >> 32));
}

// Little-endian read matching Put16, used to check stride ends and attribute types in built
// records.
std::uint16_t Get16(const std::uint8_t* p, std::size_t at) {
    return static_cast<std::uint16_t>(p[at] | (p[at + 1] << 8));
}

// ---------------------------------------------------------------------------------------------
// FAT boot sectors built from their BIOS parameter block

struct Bpb {
    // The defaults form a layout with a fixed root directory: 512-byte sectors, one sector per
    // cluster, one reserved sector and two FATs. Each row still sets a total sector count and a
    // FAT size.
    std::uint16_t bytesPerSec = 512;
    std::uint8_t secPerClus = 1;
    std::uint16_t reserved = 1;
    std::uint8_t fats = 2;
    // 512 entries of 32 bytes fill 32 sectors of 512 bytes, the root directory size most rows
    // expect.
    std::uint16_t rootEntries = 512;
    // Zero here and in totSec32 means no total at all, which the decoder must refuse.
    std::uint16_t totSec16 = 0;
    std::uint32_t totSec32 = 0;
    // Of the two FAT sizes, the nonzero 16-bit one is expected to win (see ExpectRawBpb).
    std::uint16_t fatSz16 = 0;
    std::uint32_t fatSz32 = 0;
    std::uint32_t rootClus = 0; // written at 44 whatever the layout
};

// Writes the parameter block at its standard offsets into a zeroed sector: sector size at 11,
// sectors per cluster at 13, reserved sectors at 14, FAT count at 16, root entries at 17, 16-bit
// total at 19, 16-bit FAT size at 22, 32-bit total at 32, 32-bit FAT size at 36 and root cluster
// at 44. The only other bytes set are the jump bytes, the OEM name, the media byte and the
// signature.
std::array<std::uint8_t, 512> MakeFatBootSector(const Bpb& b) {
    std::array<std::uint8_t, 512> s{};
    s[0] = 0xEB;
    s[1] = 0x3C;
    s[2] = 0x90;
    std::memcpy(&s[3], "TESTFMT ", 8);
    Put16(s.data(), 11, b.bytesPerSec);
    s[13] = b.secPerClus;
    Put16(s.data(), 14, b.reserved);
    s[16] = b.fats;
    Put16(s.data(), 17, b.rootEntries);
    Put16(s.data(), 19, b.totSec16);
    // Media descriptor byte at offset 21.
    s[21] = 0xF8;
    Put16(s.data(), 22, b.fatSz16);
    Put32(s.data(), 32, b.totSec32);
    Put32(s.data(), 36, b.fatSz32);
    Put32(s.data(), 44, b.rootClus);
    // The 0x55 0xAA signature at 510-511 is written even for broken geometries, so a refusal rests
    // on the parameters alone.
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

// Raw fields must be copied out whether or not the geometry is usable. The two choices differ: the
// 32-bit total wins whenever it is nonzero, but the 16-bit FAT size wins whenever it is nonzero.
void ExpectRawBpb(const Bpb& b, const FATFields& f) {
    EXPECT_EQ(f.BytesPerSec, b.bytesPerSec);
    EXPECT_EQ(f.SectorsPerCluster, b.secPerClus);
    EXPECT_EQ(f.ReservedSectors, b.reserved);
    EXPECT_EQ(f.NumberofFats, b.fats);
    EXPECT_EQ(f.RootDirEntryCount, b.rootEntries);
    EXPECT_EQ(f.SectorCount, b.totSec32 > 0 ? b.totSec32 : b.totSec16);
    EXPECT_EQ(f.SectorsOfFAT, b.fatSz16 != 0 ? b.fatSz16 : b.fatSz32);
}

// A small FAT32 layout: 32 reserved sectors, 2 FATs of 512 sectors, no fixed root directory,
// so the data area starts at sector 1056.
Bpb Fat32Layout(std::uint32_t clusters, std::uint32_t rootClus) {
    // 32 reserved sectors plus 2 × 512 FAT sectors put the data start at 1056. With one sector per
    // cluster, a total of 1056 + clusters yields exactly `clusters` clusters.
    return {.reserved = 32,
            .rootEntries = 0,
            .totSec32 = 1056 + clusters,
            .fatSz32 = 512,
            .rootClus = rootClus};
}

// The type follows the cluster count alone: up to 4084 clusters is FAT12, 4085 to 65524 is FAT16,
// and 65525 or more is FAT32. Traced for the first row: 1 reserved sector + 2 × 12 FAT sectors +
// 32 root sectors put the first data sector at 57. A total of 57 + 4084 sectors then leaves 4084
// clusters, and the fixed root starts after the FATs at 1 + 24 = 25.
TEST(FatBootSector, DecodesGeometryAndTypeByClusterCount) {
    // Derived values expected from the decoder. rootDirStartCluster is 0 in every row whose root
    // is a fixed region rather than a cluster.
    struct Want {
        TDriveFSType type;
        std::uint32_t bytesPerCluster;
        std::uint32_t rootDirSectorCount;
        std::uint32_t firstDataSector;
        std::uint32_t clusterCount;
        std::uint32_t rootDirStartSector;
        std::uint32_t rootDirStartCluster;
    };
    struct Row {
        const char* name;
        Bpb bpb;
        Want want;
    };
    // Data area start = reserved + fats * FAT size + root directory sectors; the total sector
    // count is that plus clusters * sectors per cluster.
    const Row rows[] = {
        {"4084 clusters: FAT12",
         {.totSec16 = 57 + 4084, .fatSz16 = 12},
         {dfst_FAT12, 512, 32, 57, 4084, 25, 0}},
        {"4085 clusters: FAT16",
         {.totSec16 = 65 + 4085, .fatSz16 = 16},
         {dfst_FAT16, 512, 32, 65, 4085, 33, 0}},
        {"65524 clusters: FAT16, 32-bit total sector field",
         {.totSec32 = 545 + 65524, .fatSz16 = 256},
         {dfst_FAT16, 512, 32, 545, 65524, 513, 0}},
        {"65525 clusters: FAT32 layout with the root at cluster 2",
         Fat32Layout(65525, 2),
         {dfst_FAT32, 512, 0, 1056, 65525, 1056, 2}},
        {"FAT32 root in the last cluster",
         Fat32Layout(65525, 65526),
         {dfst_FAT32, 512, 0, 1056, 65525, 1056 + 65524, 65526}},
        {"FAT32 root at cluster 5 with 8-sector clusters",
         {.secPerClus = 8,
          .reserved = 32,
          .rootEntries = 0,
          .totSec32 = 1232 + 70000 * 8,
          .fatSz32 = 600,
          .rootClus = 5},
         {dfst_FAT32, 4096, 0, 1232, 70000, 1232 + 3 * 8, 5}},
        {"FAT16 with 32 KiB clusters",
         {.secPerClus = 64, .totSec32 = 97 + 5000 * 64, .fatSz16 = 32},
         {dfst_FAT16, 32768, 32, 97, 5000, 65, 0}},
        {"FAT16 with 64 KiB clusters",
         {.secPerClus = 128, .totSec32 = 97 + 5000 * 128, .fatSz16 = 32},
         {dfst_FAT16, 65536, 32, 97, 5000, 65, 0}},
        {"4096-byte sectors",
         {.bytesPerSec = 4096, .totSec16 = 13 + 5000, .fatSz16 = 4},
         {dfst_FAT16, 4096, 4, 13, 5000, 9, 0}},
        {"root directory size rounds up, a partial last cluster is not counted",
         {.secPerClus = 4,
          .reserved = 4,
          .fats = 1,
          .rootEntries = 100,
          .totSec16 = 20 + 1000 * 4 + 3,
          .fatSz16 = 9},
         {dfst_FAT12, 2048, 7, 20, 1000, 13, 0}},
        {"both total fields set: the 32-bit one counts",
         {.totSec16 = 1000, .totSec32 = 57 + 4084, .fatSz16 = 12},
         {dfst_FAT12, 512, 32, 57, 4084, 25, 0}},
        {"FAT16 layout with a FAT32 cluster count: FAT32, root after the FATs",
         {.totSec32 = 545 + 70000, .fatSz16 = 256, .rootClus = 2},
         {dfst_FAT32, 512, 32, 545, 70000, 513, 0}},
        {"FAT32 layout with a FAT12 cluster count: FAT12",
         {.reserved = 32, .rootEntries = 0, .totSec16 = 48 + 1000, .fatSz32 = 8, .rootClus = 2},
         {dfst_FAT12, 512, 0, 48, 1000, 48, 2}},
    };
    // More traced rows. The 8-sector FAT32 row has its data at 32 + 2 × 600 = 1232. Because data
    // clusters are numbered from 2, its root cluster 5 starts at 1232 + (5 − 2) × 8. The rounding
    // row has 100 × 32 = 3200 root bytes, which is 6.25 sectors rounded up to 7, so its data
    // starts at 4 + 9 + 7 = 20. Its 4003 data sectors give 1000 whole 4-sector clusters, and the
    // last 3 sectors are dropped.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto sector = MakeFatBootSector(row.bpb);
        FATFields f;
        // The type is both returned and stored in FatType.
        EXPECT_EQ(DecodeFATBootSector(sector.data(), f), row.want.type);
        EXPECT_EQ(f.FatType, row.want.type);
        // Raw parameter fields are checked the same way for every row.
        ExpectRawBpb(row.bpb, f);
        EXPECT_EQ(f.BytesPerCluster, row.want.bytesPerCluster);
        EXPECT_EQ(f.RootDirSectorCount, row.want.rootDirSectorCount);
        EXPECT_EQ(f.FirstDataSector, row.want.firstDataSector);
        EXPECT_EQ(f.ClusterCount, row.want.clusterCount);
        // The root's place follows the layout, not the type. A FAT16-style layout counted as FAT32
        // keeps its root after the FATs at 1 + 2 × 256 = 513, with cluster 0. A FAT32-style layout
        // counted as FAT12 keeps its root at cluster 2, the first data sector 48.
        EXPECT_EQ(f.RootDirStartSector, row.want.rootDirStartSector);
        EXPECT_EQ(f.RootDirStartCluster, row.want.rootDirStartCluster);
    }
}

// Any unusable geometry must yield dfst_UNKNOWN with every derived value zero, while the raw
// fields are still filled in. In the short-total row the data area starts at 57 but only 56
// sectors exist. A FAT32 root cluster must lie between 2 and clusters + 1, here 65526, so 0, 1,
// 65527 and 0xFFFFFFFF are refused.
TEST(FatBootSector, BrokenGeometryIsUnknownWithoutDerivedValues) {
    struct Row {
        const char* name;
        Bpb bpb;
    };
    const Row rows[] = {
        {"0 bytes per sector", {.bytesPerSec = 0, .totSec16 = 5000, .fatSz16 = 12}},
        {"0 sectors per cluster", {.secPerClus = 0, .totSec16 = 5000, .fatSz16 = 12}},
        {"both 0", {.bytesPerSec = 0, .secPerClus = 0, .totSec16 = 5000, .fatSz16 = 12}},
        {"total sectors below the data area start", {.totSec16 = 56, .fatSz16 = 12}},
        {"no total sectors at all", {.fatSz16 = 12}},
        // 2 * 0x80000001 wraps to 2 in 32 bits: the data area would seem to start at sector 34.
        {"FATs larger than 32 bits can count",
         {.reserved = 32,
          .rootEntries = 0,
          .totSec32 = 0xFFFFFFF0,
          .fatSz32 = 0x80000001,
          .rootClus = 2}},
        {"FAT32 root at cluster 0", Fat32Layout(65525, 0)},
        {"FAT32 root at cluster 1", Fat32Layout(65525, 1)},
        {"FAT32 root past the last cluster", Fat32Layout(65525, 65527)},
        {"FAT32 root at the largest cluster number", Fat32Layout(65525, 0xFFFFFFFF)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto sector = MakeFatBootSector(row.bpb);
        FATFields f;
        EXPECT_EQ(DecodeFATBootSector(sector.data(), f), dfst_UNKNOWN);
        EXPECT_EQ(f.FatType, dfst_UNKNOWN);
        // Raw fields are copied even when the decode fails, so a caller can still report them.
        ExpectRawBpb(row.bpb, f);
        EXPECT_EQ(f.BytesPerCluster, 0u);
        EXPECT_EQ(f.RootDirSectorCount, 0u);
        EXPECT_EQ(f.FirstDataSector, 0u);
        EXPECT_EQ(f.ClusterCount, 0u);
        EXPECT_EQ(f.RootDirStartSector, 0u);
        EXPECT_EQ(f.RootDirStartCluster, 0u);
    }
}

// A FATFields left holding a FAT32 decode, root cluster 2 included, must come out of a FAT12
// decode equal to one filled from scratch. No value of the earlier decode may survive.
TEST(FatBootSector, DecodingAgainReplacesEveryValue) {
    FATFields f;
    const auto fat32 = MakeFatBootSector(Fat32Layout(65525, 2));
    ASSERT_EQ(DecodeFATBootSector(fat32.data(), f), dfst_FAT32);

    const auto fat12 = MakeFatBootSector({.totSec16 = 57 + 4084, .fatSz16 = 12});
    FATFields fresh;
    DecodeFATBootSector(fat12.data(), fresh);
    DecodeFATBootSector(fat12.data(), f);
    EXPECT_EQ(f, fresh);
    // Checked by name as well, since a FAT12 decode has no root cluster of its own to write over
    // the old 2.
    EXPECT_EQ(f.RootDirStartCluster, 0u);
}

// ---------------------------------------------------------------------------------------------
// NTFS boot sectors

struct NtfsBoot {
    // The defaults describe a valid volume: 512 × 8 = 4096-byte clusters, and 32767 sectors giving
    // 4095 whole clusters (32767 / 8 = 4095.875). The MFT at cluster 4 and its mirror at 2047 both
    // lie inside clusters 0 to 4094.
    std::uint16_t bytesPerSector = 512;
    std::uint8_t sectorsPerCluster = 8;
    std::int64_t totalSectors = 32767;
    std::int64_t mftLcn = 4;
    std::int64_t mftMirrLcn = 2047;
    // A negative value means records of 2^−value bytes, so −10 gives 1024-byte records; a positive
    // value counts clusters.
    std::int8_t clustersPerRecord = -10;
    // Every byte differs, so a serial read from the wrong offset or in the wrong byte order would
    // not match.
    std::uint64_t serial = 0x8877665544332211;
};

// Fields go at their NTFS offsets: sector size at 11, sectors per cluster at 13, total sectors at
// 40, MFT and mirror LCNs at 48 and 56, record size byte at 64 and serial at 72. The OEM id at 3
// is "NTFS" followed by four spaces.
std::array<std::uint8_t, 512> MakeNtfsBootSector(const NtfsBoot& b) {
    std::array<std::uint8_t, 512> s{};
    s[0] = 0xEB;
    s[1] = 0x52;
    s[2] = 0x90;
    std::memcpy(&s[3], "NTFS    ", 8);
    Put16(s.data(), 11, b.bytesPerSector);
    s[13] = b.sectorsPerCluster;
    s[21] = 0xF8;
    Put64(s.data(), 40, static_cast<std::uint64_t>(b.totalSectors));
    Put64(s.data(), 48, static_cast<std::uint64_t>(b.mftLcn));
    Put64(s.data(), 56, static_cast<std::uint64_t>(b.mftMirrLcn));
    // Stored as the signed byte itself, so −10 becomes 0xF6.
    s[64] = static_cast<std::uint8_t>(b.clustersPerRecord);
    s[68] = 1;
    Put64(s.data(), 72, b.serial);
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

// Values that a decoder must leave alone when it does not set them or when it fails.
NTFSFields Sentinel() {
    // Every NTFS test starts from these values. A field a decoder writes by mistake, or fails to
    // write, then shows in one whole-struct comparison.
    NTFSFields f;
    // FreeClusters and MftValidDataLength are not boot-sector values, so a successful boot decode
    // must keep 77 and 12345.
    f.FreeClusters = 77;
    f.MftValidDataLength = 12345;
    // BytesPerCluster and MftStartLcn are boot-sector values. A refused sector must still leave
    // them at 99 and 55, which catches a partial write.
    f.BytesPerCluster = 99;
    f.MftStartLcn = 55;
    return f;
}

// Sectors per cluster is a count up to 0x80 and, above that, a negative exponent: 0xF7 is −9, so
// 2^9 × 512 = 262144 bytes, and 2^20 sectors make 2048 clusters. ClustersPerFileRecordSegment is
// record bytes over cluster bytes, and is 0 when a record is smaller than a cluster. So 1024-byte
// records on 4096-byte clusters give 0, and 65536-byte records give 16.
TEST(NtfsBootSector, DecodesClusterAndRecordSizes) {
    struct Want {
        std::uint32_t bytesPerCluster;
        std::int64_t totalClusters;
        std::uint32_t bytesPerRecord;
        std::uint32_t clustersPerRecord;
    };
    struct Row {
        const char* name;
        NtfsBoot boot;
        Want want;
    };
    const Row rows[] = {
        {"4 KiB clusters, 1 KiB records", {}, {4096, 4095, 1024, 0}},
        {"1-sector clusters, 2 clusters per record",
         {.sectorsPerCluster = 1, .clustersPerRecord = 2},
         {512, 32767, 1024, 2}},
        {"4096-byte sectors, one cluster per record",
         {.bytesPerSector = 4096, .sectorsPerCluster = 1, .clustersPerRecord = 1},
         {4096, 32767, 4096, 1}},
        {"128 sectors per cluster (largest positive form)",
         {.sectorsPerCluster = 0x80, .totalSectors = 1 << 20, .mftLcn = 4, .mftMirrLcn = 8191},
         {65536, 8192, 1024, 0}},
        {"0xF7: 2^9 sectors per cluster",
         {.sectorsPerCluster = 0xF7, .totalSectors = 1 << 20, .mftLcn = 4, .mftMirrLcn = 1023},
         {262144, 2048, 1024, 0}},
        {"0xF4 with 4096-byte sectors: 16 MiB clusters",
         {.bytesPerSector = 4096,
          .sectorsPerCluster = 0xF4,
          .totalSectors = 1 << 20,
          .mftLcn = 4,
          .mftMirrLcn = 200,
          .clustersPerRecord = -12},
         {16u << 20, 256, 4096, 0}},
        {"64 KiB records (largest)", {.clustersPerRecord = -16}, {4096, 4095, 65536, 16}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto sector = MakeNtfsBootSector(row.boot);
        NTFSFields f = Sentinel();
        ASSERT_TRUE(DecodeNTFSBootSector(sector.data(), sector.size(), f));
        // The expectation starts from the same sentinel with only the boot-sector values changed,
        // so untouched fields are checked as well.
        NTFSFields want = Sentinel();
        // The serial's bit pattern is kept in a signed field, so its top byte 0x88 makes it
        // negative.
        want.VolumeSerialNumber = static_cast<std::int64_t>(row.boot.serial);
        want.NumberSectors = row.boot.totalSectors;
        want.TotalClusters = row.want.totalClusters;
        want.BytesPerSector = row.boot.bytesPerSector;
        want.BytesPerCluster = row.want.bytesPerCluster;
        want.BytesPerFileRecordSegment = row.want.bytesPerRecord;
        want.ClustersPerFileRecordSegment = row.want.clustersPerRecord;
        want.MftStartLcn = row.boot.mftLcn;
        want.Mft2StartLcn = row.boot.mftMirrLcn;
        EXPECT_EQ(f, want);
    }
}

// Each row breaks one thing, either a parameter or raw bytes, and a refusal must leave every
// sentinel field untouched. As exponents, 0xE0 is −32 and 0x81 is −127. 0xEC with 4096-byte
// sectors gives 2^20 × 2^12 = 2^32 bytes per cluster. The default 32767 sectors hold clusters 0 to
// 4094, so an MFT at 4095 lies past the end.
TEST(NtfsBootSector, RejectsSectorsThatDescribeNoReadableVolume) {
    using Mutate = std::function<void(NtfsBoot&, std::array<std::uint8_t, 512>&)>;
    struct Row {
        const char* name;
        Mutate mutate;
        std::size_t len = 512;
    };
    // Wraps a change to the parameter block alone into the row's signature, ignoring the raw
    // bytes.
    const auto boot = [](auto change) -> Mutate {
        return [change](NtfsBoot& b, std::array<std::uint8_t, 512>&) { change(b); };
    };
    // maxI64 sectors of 512 bytes cannot fit in 63 bits; as a mirror LCN it lies far past the last
    // cluster.
    const std::int64_t maxI64 = std::numeric_limits<std::int64_t>::max();
    const Row rows[] = {
        {"another OEM id",
         [](NtfsBoot&, std::array<std::uint8_t, 512>& s) { std::memcpy(&s[3], "EXFAT   ", 8); }},
        {"OEM id without its padding",
         [](NtfsBoot&, std::array<std::uint8_t, 512>& s) { s[10] = 0; }},
        {"buffer too short for the fields", [](NtfsBoot&, std::array<std::uint8_t, 512>&) {}, 79},
        {"0 bytes per sector", boot([](NtfsBoot& b) { b.bytesPerSector = 0; })},
        {"128 bytes per sector", boot([](NtfsBoot& b) { b.bytesPerSector = 128; })},
        {"1000 bytes per sector", boot([](NtfsBoot& b) { b.bytesPerSector = 1000; })},
        {"8192 bytes per sector", boot([](NtfsBoot& b) { b.bytesPerSector = 8192; })},
        {"0 sectors per cluster", boot([](NtfsBoot& b) { b.sectorsPerCluster = 0; })},
        {"3 sectors per cluster", boot([](NtfsBoot& b) { b.sectorsPerCluster = 3; })},
        {"2^32 sectors per cluster", boot([](NtfsBoot& b) { b.sectorsPerCluster = 0xE0; })},
        {"2^127 sectors per cluster", boot([](NtfsBoot& b) { b.sectorsPerCluster = 0x81; })},
        {"cluster beyond 32 bits", boot([](NtfsBoot& b) {
             b.bytesPerSector = 4096;
             b.sectorsPerCluster = 0xEC; // 2^20 sectors of 4096 bytes
         })},
        {"0 clusters per record", boot([](NtfsBoot& b) { b.clustersPerRecord = 0; })},
        {"256-byte records", boot([](NtfsBoot& b) { b.clustersPerRecord = -8; })},
        {"128 KiB records", boot([](NtfsBoot& b) { b.clustersPerRecord = -17; })},
        {"2^128 byte records", boot([](NtfsBoot& b) { b.clustersPerRecord = -128; })},
        {"records of 3 clusters", boot([](NtfsBoot& b) {
             // With 512-byte clusters, three clusters make 1536-byte records.
             b.sectorsPerCluster = 1;
             b.clustersPerRecord = 3;
         })},
        {"records of 127 large clusters", boot([](NtfsBoot& b) { b.clustersPerRecord = 127; })},
        {"0 total sectors", boot([](NtfsBoot& b) { b.totalSectors = 0; })},
        {"negative total sectors", boot([](NtfsBoot& b) { b.totalSectors = -8; })},
        {"volume bytes beyond 63 bits", boot([maxI64](NtfsBoot& b) { b.totalSectors = maxI64; })},
        {"negative MFT LCN", boot([](NtfsBoot& b) { b.mftLcn = -1; })},
        {"MFT past the last cluster", boot([](NtfsBoot& b) { b.mftLcn = 4095; })},
        {"MFT mirror past the last cluster", boot([](NtfsBoot& b) { b.mftMirrLcn = maxI64; })},
        {"negative MFT mirror LCN", boot([](NtfsBoot& b) { b.mftMirrLcn = -4; })},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NtfsBoot b;
        // The first call's raw-byte changes land in this throwaway array. The second call repeats
        // the parameter changes harmlessly. Each row therefore works in both passes.
        std::array<std::uint8_t, 512> probe{};
        row.mutate(b, probe); // settles the parameter block first
        auto sector = MakeNtfsBootSector(b);
        row.mutate(b, sector); // then changes raw bytes
        // The decoder may read only `len` bytes: give it a buffer of exactly that size.
        const Bytes buffer(sector.begin(), sector.begin() + static_cast<std::ptrdiff_t>(row.len));
        NTFSFields f = Sentinel();
        EXPECT_FALSE(DecodeNTFSBootSector(buffer.data(), buffer.size(), f));
        // A refused sector must not change any field, not even one it would set on success.
        EXPECT_EQ(f, Sentinel());
    }
}

// ---------------------------------------------------------------------------------------------
// MFT records built attribute by attribute, protected by an update sequence as on the disk

constexpr std::uint32_t kStdInfo = 0x10;
// NTFS attribute type codes: $FILE_NAME, $OBJECT_ID, $DATA and $BITMAP, after the standard
// information above.
constexpr std::uint32_t kFileName = 0x30;
constexpr std::uint32_t kObjectId = 0x40;
constexpr std::uint32_t kData = 0x80;
constexpr std::uint32_t kBitmap = 0xB0;
// Written over each stride's last two bytes and into the array's first slot. A stride ending in
// any other value marks a torn record.
constexpr std::uint16_t kUsn = 0x0002;

// Rounds up to a multiple of 8: 26 gives 32, and 24 stays 24.
std::size_t Round8(std::size_t n) {
    return (n + 7) & ~std::size_t{7};
}

// A resident attribute: a 24-byte header, a name of nameLength UTF-16 units at offset 24 left
// zero, then the value at the next 8-byte boundary. Value bytes run 0xA0, 0xA1, and so on, so a
// test can tell where a value starts. For example, nameLength 3 puts the value at Round8(30) = 32,
// and an 8-byte value makes the attribute 40 bytes long.
Bytes ResidentAttr(std::uint32_t type, std::uint32_t valueLength, std::uint8_t nameLength = 0) {
    const std::size_t valueOffset = Round8(24 + 2u * nameLength);
    Bytes a(Round8(valueOffset + valueLength), 0);
    Put32(a.data(), 0, type);
    // The length at 4 is the rounded size, the step from this attribute to the next one in the
    // record.
    Put32(a.data(), 4, static_cast<std::uint32_t>(a.size()));
    a[9] = nameLength;
    Put16(a.data(), 10, 24);
    Put32(a.data(), 16, valueLength);
    Put16(a.data(), 20, static_cast<std::uint16_t>(valueOffset));
    for (std::size_t i = 0; i < valueLength; ++i)
        a[valueOffset + i] = static_cast<std::uint8_t>(0xA0 + i);
    return a;
}

// A non-resident attribute: a 64-byte header, the name at 64, and the run list at the next 8-byte
// boundary with 8 bytes of room. The sizes go at 0x28 (allocated), 0x30 (data) and 0x38
// (initialized). The rejection tests expect initialized ≤ data ≤ allocated.
Bytes NonResidentAttr(std::uint32_t type, std::int64_t lowestVcn, std::int64_t allocated,
                      std::int64_t size, std::int64_t initialized, std::uint8_t nameLength = 0) {
    const std::size_t runsOffset = Round8(64 + 2u * nameLength);
    Bytes a(runsOffset + 8, 0);
    Put32(a.data(), 0, type);
    Put32(a.data(), 4, static_cast<std::uint32_t>(a.size()));
    // Non-resident flag at offset 8.
    a[8] = 1;
    a[9] = nameLength;
    Put16(a.data(), 10, 64);
    Put64(a.data(), 16, static_cast<std::uint64_t>(lowestVcn));
    // The highest VCN assumes 4096-byte clusters: 32768 allocated bytes from VCN 0 span VCNs 0 to
    // 7.
    Put64(a.data(), 24, static_cast<std::uint64_t>(lowestVcn + allocated / 4096 - 1));
    Put16(a.data(), 32, static_cast<std::uint16_t>(runsOffset));
    Put64(a.data(), 0x28, static_cast<std::uint64_t>(allocated));
    Put64(a.data(), 0x30, static_cast<std::uint64_t>(size));
    Put64(a.data(), 0x38, static_cast<std::uint64_t>(initialized));
    a[runsOffset] = 0x11; // one run: 1 cluster at LCN 4, then the terminator
    a[runsOffset + 1] = 0x01;
    a[runsOffset + 2] = 0x04;
    return a;
}

// Where the attributes of a record of `size` bytes start: after the update sequence array at
// 0x30 (0x38 for 1024-byte records, 0x48 for 4096-byte ones).
std::size_t AttrsOffset(std::size_t size) {
    // One 2-byte slot for the sequence number plus one per 512-byte stride, after the 0x30-byte
    // header.
    return Round8(0x30 + 2 * (size / 512 + 1));
}

// An in-use record 0 of `size` bytes with the attributes and an end marker, with every
// 512-byte stride's last two bytes moved into the update sequence array.
Bytes MakeMftRecord(const std::vector<Bytes>& attrs, std::size_t size = 1024) {
    // The header holds the update sequence array at 0x30 with strides + 1 entries, sequence number
    // and link count 1, the first attribute offset, the in-use flag 0x0001 at 22 and the allocated
    // size at 28. The record number at 0x2C stays 0. Callers must keep the attributes and the end
    // marker within `size`.
    Bytes r(size, 0);
    std::memcpy(r.data(), "FILE", 4);
    const std::size_t strides = size / 512;
    const std::size_t attrsOffset = AttrsOffset(size);
    Put16(r.data(), 4, 0x30);
    Put16(r.data(), 6, static_cast<std::uint16_t>(strides + 1));
    Put16(r.data(), 16, 1);
    Put16(r.data(), 18, 1);
    Put16(r.data(), 20, static_cast<std::uint16_t>(attrsOffset));
    Put16(r.data(), 22, 0x0001);
    Put32(r.data(), 28, static_cast<std::uint32_t>(size));
    std::size_t pos = attrsOffset;
    for (const Bytes& a : attrs) {
        std::memcpy(&r[pos], a.data(), a.size());
        pos += a.size();
    }
    // End marker 0xFFFFFFFF; 8 bytes are counted so that bytes in use covers the whole marker.
    Put32(r.data(), pos, 0xFFFFFFFF);
    pos += 8;
    // Bytes in use, from the record start to just past the end marker.
    Put32(r.data(), 24, static_cast<std::uint32_t>(pos));
    Put16(r.data(), 0x30, kUsn);
    // Order matters: each stride's real last two bytes are saved in the array before kUsn
    // overwrites them, so putting them back restores the built bytes. For 1024 bytes, the slots at
    // 0x32 and 0x34 keep the bytes from 510 and 1022.
    for (std::size_t i = 1; i <= strides; ++i) {
        const std::size_t end = i * 512 - 2;
        r[0x30 + 2 * i] = r[end];
        r[0x30 + 2 * i + 1] = r[end + 1];
        Put16(r.data(), end, kUsn);
    }
    return r;
}

// The standard information and file name of $MFT's record as mkfs.ntfs writes them.
std::vector<Bytes> MftHead() {
    // Value lengths 72 and 74 give attributes of 0x60 and 0x68 bytes, so the next attribute starts
    // at 0x38 + 0x60 + 0x68 = 0x100.
    return {ResidentAttr(kStdInfo, 72), ResidentAttr(kFileName, 74)};
}

// Takes the list by value and appends to it, so each row can extend MftHead().
std::vector<Bytes> With(std::vector<Bytes> attrs, std::initializer_list<Bytes> more) {
    attrs.insert(attrs.end(), more);
    return attrs;
}

TEST(NtfsMftRecord0, FindsTheValidDataLengthOfTheUnnamedDataAttribute) {
    // Places the initialized size of a non-resident $DATA across the end of the first stride,
    // where the update sequence number stands on the disk.
    const Bytes filler = ResidentAttr(kObjectId, 392 - 24);
    // 0x38 + 392 + 0x38 = 504, so the 8-byte initialized size spans 504 to 511. Its last two bytes
    // sit on the stride end at 510 and read as kUsn until the fixups restore them.
    ASSERT_EQ(AttrsOffset(1024) + filler.size() + 0x38, 504u);

    struct Row {
        const char* name;
        Bytes record;
        std::int64_t length;
    };
    // The first row must yield 27648, not the 30720 data bytes or the 32768 allocated. In the
    // named-stream row, a non-resident $DATA with a 4-unit name and a resident one with a 3-unit
    // name come before the unnamed one. In the extent row, the first $DATA starts at VCN 10, so it
    // cannot be the first extent.
    const Row rows[] = {
        {"non-resident: its initialized size, not its data or allocated size",
         MakeMftRecord(With(MftHead(), {NonResidentAttr(kData, 0, 32768, 30720, 27648),
                                        NonResidentAttr(kBitmap, 0, 4096, 8, 8)})),
         27648},
        {"resident: its value length", MakeMftRecord(With(MftHead(), {ResidentAttr(kData, 300)})),
         300},
        {"a named data stream before the unnamed one is passed over",
         MakeMftRecord(With(MftHead(), {NonResidentAttr(kData, 0, 8192, 8192, 999, 4),
                                        ResidentAttr(kData, 16, 3),
                                        NonResidentAttr(kData, 0, 8192, 8192, 4096)})),
         4096},
        {"an extent that does not start at VCN 0 is passed over",
         MakeMftRecord(With(MftHead(), {NonResidentAttr(kData, 10, 8192, 8192, 5),
                                        NonResidentAttr(kData, 0, 16384, 16384, 8192)})),
         8192},
        {"a value across a stride end is read with its saved bytes",
         MakeMftRecord({filler, NonResidentAttr(kData, 0, 0x0102030405060708, 0x0102030405060708,
                                                0x0102030405060708)}),
         0x0102030405060708},
        {"4096-byte record: eight strides",
         MakeMftRecord(With(MftHead(), {NonResidentAttr(kData, 0, 1 << 20, 1 << 19, 1 << 18)}),
                       4096),
         1 << 18},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A copy, since a successful decode applies the fixups to the buffer in place, as the loop
        // below checks.
        Bytes record = row.record;
        NTFSFields f = Sentinel();
        ASSERT_TRUE(DecodeNTFSMftRecord0(record.data(), record.size(), f));
        EXPECT_EQ(f.MftValidDataLength, row.length);
        // Only the valid data length may change; every other sentinel value must survive.
        NTFSFields expected = Sentinel();
        expected.MftValidDataLength = row.length;
        EXPECT_EQ(f, expected);
        // The fixups were put back: no stride ends in the sequence number any more.
        for (std::size_t end = 510; end < record.size(); end += 512)
            EXPECT_NE(Get16(record.data(), end), kUsn) << "at " << end;
    }
}

// Each row breaks one rule of the record header, the update sequence or the attribute walk. The
// decode must fail, keep the sentinel and leave the buffer byte for byte as it was. This holds
// even when the fault is found only in attributes read after the fixups.
TEST(NtfsMftRecord0, RejectsInvalidRecordsAndLeavesThemUntouched) {
    const Bytes good =
        MakeMftRecord(With(MftHead(), {NonResidentAttr(kData, 0, 32768, 30720, 27648)}));
    // Offsets in `good`: standard information at 0x38 (0x60 bytes), file name at 0x98 (0x68),
    // $DATA at 0x100.
    constexpr std::size_t kStdInfoAt = 0x38;
    constexpr std::size_t kDataAt = 0x100;
    // Guards the fixed offsets above against changes to MftHead or the builders.
    ASSERT_EQ(Get16(good.data(), kDataAt), kData);

    using Mutate = std::function<void(Bytes&)>;
    struct Row {
        const char* name;
        Bytes record;
        Mutate mutate;
    };
    // Each helper returns a change that writes a little-endian value at one offset.
    const auto set16 = [](std::size_t at, std::uint16_t v) -> Mutate {
        return [at, v](Bytes& r) { Put16(r.data(), at, v); };
    };
    const auto set32 = [](std::size_t at, std::uint32_t v) -> Mutate {
        return [at, v](Bytes& r) { Put32(r.data(), at, v); };
    };
    const auto set64 = [](std::size_t at, std::int64_t v) -> Mutate {
        return [at, v](Bytes& r) { Put64(r.data(), at, static_cast<std::uint64_t>(v)); };
    };
    // For rows whose record is already invalid as built.
    const Mutate none = [](Bytes&) {};
    // Traced examples: an array at 506 with three 2-byte entries covers 506 to 511, reaching the
    // stride end at 510. 1032 bytes in use exceed the 1024-byte record. Lengths 0 and 16 are below
    // the 24-byte resident header, and 48 is below the 64-byte non-resident one. Initialized 30721
    // exceeds data 30720, and data 40000 exceeds allocated 32768. Bytes in use cut to 0x100 end
    // the walk before $DATA, with no end marker reached.
    const Row rows[] = {
        {"another signature", good, [](Bytes& r) { std::memcpy(r.data(), "BAAD", 4); }},
        {"torn: the first stride ends in another number", good, [](Bytes& r) { r[510] ^= 1; }},
        {"torn: the last stride ends in another number", good, [](Bytes& r) { r[1023] ^= 0x40; }},
        {"update sequence count does not match the record size", good, set16(6, 2)},
        {"update sequence count 0", good, set16(6, 0)},
        {"update sequence array reaching the first stride end", good, set16(4, 506)},
        {"update sequence array inside the header", good, set16(4, 0x10)},
        {"record not in use", good, set16(22, 0)},
        {"not record 0", good, set32(0x2C, 5)},
        {"bytes in use beyond the record", good, set32(24, 1032)},
        {"attributes start beyond the bytes in use", good, set16(20, 0x3F8)},
        {"attributes start inside the update sequence array", good, set16(20, 0x30)},
        {"attribute of length 0", good, set32(kStdInfoAt + 4, 0)},
        {"attribute shorter than a header", good, set32(kStdInfoAt + 4, 16)},
        {"attribute past the bytes in use", good, set32(kStdInfoAt + 4, 0x1000)},
        {"non-resident $DATA shorter than its header", good, set32(kDataAt + 4, 48)},
        {"non-resident $DATA reaching past the bytes in use", good, set32(kDataAt + 4, 0x200)},
        {"initialized size above the data size", good, set64(kDataAt + 0x38, 30721)},
        {"negative initialized size", good, set64(kDataAt + 0x38, -1)},
        {"data size above the allocated size", good, set64(kDataAt + 0x30, 40000)},
        {"no end marker: the walk stops at the bytes in use", good,
         [](Bytes& r) { Put32(r.data(), 24, static_cast<std::uint32_t>(kDataAt)); }},
        {"resident value past its attribute",
         MakeMftRecord(With(MftHead(), {ResidentAttr(kData, 64)})), set32(kDataAt + 16, 4000)},
        {"resident value offset past its attribute",
         MakeMftRecord(With(MftHead(), {ResidentAttr(kData, 64)})), set16(kDataAt + 20, 0xFFF0)},
        {"no unnamed $DATA",
         MakeMftRecord(With(MftHead(), {NonResidentAttr(kData, 0, 4096, 4096, 4096, 4)})), none},
        {"only a later extent of $DATA",
         MakeMftRecord(With(MftHead(), {NonResidentAttr(kData, 7, 4096, 4096, 4096)})), none},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes record = row.record;
        row.mutate(record);
        const Bytes before = record;
        NTFSFields f = Sentinel();
        EXPECT_FALSE(DecodeNTFSMftRecord0(record.data(), record.size(), f));
        EXPECT_EQ(f, Sentinel());
        EXPECT_EQ(record, before);
    }

    // Sizes the update sequence cannot cover: the record is never read past `size`.
    for (const std::size_t size : {std::size_t{0}, std::size_t{48}, std::size_t{511},
                                   std::size_t{1000}, std::size_t{1023}}) {
        SCOPED_TRACE(size);
        // Only `size` bytes are copied, so any read past them would leave the vector. 0 and 48
        // hold less than a header, and 511, 1000 and 1023 fall short of the 1024 bytes the header
        // claims.
        Bytes record(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
        NTFSFields f = Sentinel();
        EXPECT_FALSE(DecodeNTFSMftRecord0(record.data(), record.size(), f));
    }
}

// Each run starts with a byte whose low nibble is the width of the length field and whose high
// nibble is the width of a signed LCN delta from the previous run. Traced: 0x11, 0x08, 0xF0 is 8
// clusters at 0x40 − 16 = 0x30. In 0x21, 0x02, 0x80, 0x00 the delta is 0x0080, which reads as
// +128. Header 0x01 has no delta and gives a sparse run with LCN −1; the next delta of 1 still
// counts from 0x20.
TEST(NtfsRunList, DecodesLengthsAndSignedDeltas) {
    struct Row {
        const char* name;
        Bytes runs;
        std::vector<NTFSRun> want;
    };
    const Row rows[] = {
        {"one run: 7 clusters at LCN 4", {0x11, 0x07, 0x04, 0x00}, {{4, 7}}},
        {"an empty list", {0x00}, {}},
        {"a negative delta moves back",
         {0x11, 0x10, 0x40, 0x11, 0x08, 0xF0, 0x00},
         {{0x40, 0x10}, {0x30, 8}}},
        {"a delta with its top bit set in a wider field stays positive",
         {0x21, 0x02, 0x80, 0x00, 0x00},
         {{0x80, 2}}},
        {"a sparse run has no delta and keeps the LCN for the next one",
         {0x11, 0x04, 0x20, 0x01, 0x06, 0x11, 0x02, 0x01, 0x00},
         {{0x20, 4}, {-1, 6}, {0x21, 2}}},
        {"wide fields", {0x32, 0x00, 0x01, 0x00, 0x00, 0x10, 0x00}, {{0x100000, 0x100}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Pre-filled, so a success must replace the vector's contents rather than append to them.
        std::vector<NTFSRun> out{{99, 99}};
        ASSERT_TRUE(DecodeNTFSRunList(row.runs.data(), row.runs.size(), out));
        EXPECT_EQ(out, row.want);
    }
    // Refusals traced: 0xFF as a one-byte delta is −1 from LCN 0. Header 0x19 asks for a 9-byte
    // length field. Header 0x21 needs three bytes after it where only two remain.
    const Row bad[] = {
        {"no terminator", {0x11, 0x07, 0x04}, {}},
        {"a field past the end", {0x21, 0x07, 0x04}, {}},
        {"a run of length 0", {0x11, 0x00, 0x04, 0x00}, {}},
        {"a length field of 0 bytes", {0x10, 0x04, 0x00}, {}},
        {"an LCN below 0", {0x11, 0x01, 0xFF, 0x00}, {}},
        {"a length field wider than 8 bytes", {0x19, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}, {}},
        {"nothing at all", {}, {}},
    };
    for (const Row& row : bad) {
        SCOPED_TRACE(row.name);
        std::vector<NTFSRun> out{{99, 99}};
        EXPECT_FALSE(DecodeNTFSRunList(row.runs.data(), row.runs.size(), out));
        // A refused list leaves the output as it was.
        EXPECT_EQ(out, (std::vector<NTFSRun>{{99, 99}}));
    }
}

// FindNTFSAttribute reads an already fixed-up record, so the fixups are applied first. It returns
// the unnamed attribute of a type. The named $BITMAP with 8 value bytes is passed over for the
// unnamed one with 16, whose first value byte is the 0xA0 that ResidentAttr writes.
TEST(NtfsAttributes, FindsTheUnnamedAttributeOfAType) {
    Bytes record =
        MakeMftRecord(With(MftHead(), {NonResidentAttr(kData, 0, 32768, 30720, 27648),
                                       ResidentAttr(kBitmap, 8, 3), ResidentAttr(kBitmap, 16)}));
    ASSERT_TRUE(ApplyNTFSRecordFixups(record.data(), record.size()));
    NTFSAttribute data;
    ASSERT_TRUE(FindNTFSAttribute(record.data(), record.size(), kData, data));
    EXPECT_TRUE(data.nonResident);
    EXPECT_EQ(data.dataSize, 30720);
    EXPECT_EQ(data.initializedSize, 27648);
    // The single run NonResidentAttr writes: 1 cluster at LCN 4.
    EXPECT_EQ(data.runs, (std::vector<NTFSRun>{{4, 1}}));
    NTFSAttribute bitmap;
    ASSERT_TRUE(FindNTFSAttribute(record.data(), record.size(), kBitmap, bitmap));
    EXPECT_FALSE(bitmap.nonResident);
    EXPECT_EQ(bitmap.valueLength, 16u) << "the named one is passed over";
    EXPECT_EQ(record[bitmap.valueOffset], 0xA0);
    NTFSAttribute none;
    EXPECT_FALSE(FindNTFSAttribute(record.data(), record.size(), kObjectId, none));

    // Not in use; a broken run list.
    Bytes unused = record;
    // With the in-use flag cleared, the record is refused.
    Put16(unused.data(), 22, 0);
    EXPECT_FALSE(FindNTFSAttribute(unused.data(), unused.size(), kData, none));
    // $DATA sits at 0x100 with its run list 64 bytes in. A run of length 0 is refused here, as in
    // the run-list test.
    Bytes broken = record;
    broken[0x100 + 64 + 1] = 0x00; // the run's length
    EXPECT_FALSE(FindNTFSAttribute(broken.data(), broken.size(), kData, none));

    // A torn record is not fixed up and left as it was.
    Bytes torn = MakeMftRecord(MftHead());
    // 1022 is the last stride end, so flipping a bit there makes the record torn.
    torn[1022] ^= 1;
    const Bytes tornCopy = torn;
    // A failed fixup must not rewrite any stride end.
    EXPECT_FALSE(ApplyNTFSRecordFixups(torn.data(), torn.size()));
    EXPECT_EQ(torn, tornCopy);
}

// The answer is false only when a record is provably nameless: all zeros, formatted and never
// used, or holding standard information alone. Anything with a $FILE_NAME, in use or not, counts
// as possibly named. So does anything that cannot be read with certainty: a torn record, another
// signature, or an attribute walk that breaks.
TEST(NtfsAttributes, ARecordMayHoldANameUnlessItIsProvablyWithoutOne) {
    // Clears the in-use flag at 22, as a deletion leaves the record.
    const auto notInUse = [](Bytes r) {
        Put16(r.data(), 22, 0);
        return r;
    };
    const Bytes named = MakeMftRecord(MftHead());
    struct Row {
        const char* name;
        Bytes record;
        bool mayHoldName;
    };
    const Row rows[] = {
        {"zeros", Bytes(1024, 0), false},
        {"a formatted, never used record", notInUse(MakeMftRecord({})), false},
        {"standard information only", notInUse(MakeMftRecord({ResidentAttr(kStdInfo, 72)})), false},
        {"a deleted file's record", notInUse(named), true},
        {"an in-use record with a name", named, true},
        {"torn",
         [&] {
             Bytes r = notInUse(named);
             r[510] ^= 1;
             return r;
         }(),
         true},
        {"another signature",
         [&] {
             Bytes r = notInUse(named);
             r[0] = 'B';
             return r;
         }(),
         true},
        {"attributes that cannot be walked",
         [&] {
             Bytes r = notInUse(MakeMftRecord({ResidentAttr(kStdInfo, 72)}));
             // A standard-information length of 3, below any attribute header, breaks the walk.
             Put32(r.data(), 0x38 + 4, 3);
             return r;
         }(),
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes copy = row.record;
        // Records are passed with their update sequence still in place, as they lie on the disk.
        EXPECT_EQ(NTFSRecordMayHoldName(row.record.data(), row.record.size()), row.mayHoldName);
        // The record must be left unchanged.
        EXPECT_EQ(row.record, copy);
    }
}

// A set bit means used, lowest bit first, and only the first totalClusters bits count. {0x0F,
// 0x80} with 12 clusters has 4 free in the first byte and 4 in bits 0-3 of the second; bit 7 lies
// past cluster 11. 0xF9 with 3 clusters has bits 1 and 2 clear. {0x01} with 20 clusters gives 7
// free, because the 12 clusters past the bitmap count as used.
TEST(NtfsBitmap, CountsZeroBitsOfTheVolumesClusters) {
    struct Row {
        const char* name;
        Bytes bitmap;
        std::int64_t totalClusters;
        std::int64_t free;
    };
    const Row rows[] = {
        {"all free", {0x00, 0x00}, 16, 16},
        {"all used", {0xFF, 0xFF}, 16, 0},
        {"low bit first", {0x0F, 0x00}, 16, 12},
        {"padding bits past the last cluster do not count", {0x0F, 0x80}, 12, 8},
        {"partial last byte", {0xF9}, 3, 2},
        {"bytes past the last cluster do not count", {0x00, 0x00, 0x00}, 9, 9},
        {"clusters past a short bitmap are not free", {0x01}, 20, 7},
        {"no clusters", {0x00}, 0, 0},
        {"negative cluster count", {0x00}, -5, 0},
        {"empty bitmap", {}, 100, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An empty bitmap is passed as a null pointer with size 0.
        EXPECT_EQ(CountFreeClustersFromBitmap(row.bitmap.empty() ? nullptr : row.bitmap.data(),
                                              row.bitmap.size(), row.totalClusters),
                  row.free);
    }
}

// ---------------------------------------------------------------------------------------------
// Real images made by the file-system tools (regular files in a temporary folder)

// The full path of a program on $PATH or in the system folders of administration tools, or "".
std::string FindTool(const std::string& name) {
    // The administration folders are appended after PATH, so a tool found on PATH wins.
    std::string dirs = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    dirs += ":/usr/sbin:/sbin:/usr/local/sbin";
    std::stringstream list(dirs);
    std::string dir;
    while (std::getline(list, dir, ':')) {
        // An empty entry would make the path "/name" at the root, so it is skipped.
        if (dir.empty())
            continue;
        const std::string path = dir + "/" + name;
        // Being executable by this user is enough; the first match is returned.
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

void MakeImage(const std::string& path, std::uintmax_t bytes) {
    { std::ofstream(path, std::ios::binary | std::ios::trunc); }
    // Extends the file to `bytes` of zeros, the blank volume mkfs then formats.
    std::filesystem::resize_file(path, bytes);
}

Bytes ReadAt(const std::string& path, std::int64_t offset, std::size_t length) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    Bytes data(length);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(length));
    // A short read throws, which googletest reports as a failure of the running test.
    if (static_cast<std::size_t>(in.gcount()) != length)
        throw std::runtime_error("short read of " + path);
    return data;
}

// The first number that `pattern`'s first group matches in `text`.
std::optional<std::int64_t> Find(const std::string& text, const std::string& pattern) {
    std::smatch m;
    // The pattern is compiled on every call; its first group must match a decimal number for
    // std::stoll to convert.
    if (!std::regex_search(text, m, std::regex(pattern)))
        return std::nullopt;
    return std::stoll(m[1].str());
}

// Like Find, but a missing match throws with the whole tool output, so the failure shows what the
// tool printed.
std::int64_t Need(const std::string& text, const std::string& pattern) {
    const auto v = Find(text, pattern);
    if (!v)
        throw std::runtime_error("no match for \"" + pattern + "\" in:\n" + text);
    return *v;
}

// Formats FAT images with mkfs.fat and compares every decoded value with fsck.fat's verbose,
// read-only report of the same image. The test is skipped where the tools are not installed.
TEST(FatImages, BootSectorMatchesFsckFat) {
    const std::string mkfs = FindTool("mkfs.fat");
    const std::string fsck = FindTool("fsck.fat");
    if (mkfs.empty() || fsck.empty())
        GTEST_SKIP() << "mkfs.fat or fsck.fat not found (package dosfstools)";

    struct Row {
        const char* name;
        std::vector<std::string> options;
        std::uintmax_t mib;
        TDriveFSType type;
    };
    const Row rows[] = {
        {"FAT12", {"-F", "12"}, 8, dfst_FAT12},
        {"FAT16", {"-F", "16"}, 20, dfst_FAT16},
        {"FAT32", {"-F", "32"}, 40, dfst_FAT32},
        {"FAT12 with 64 KiB clusters", {"-F", "12", "-s", "128"}, 64, dfst_FAT12},
        {"FAT16 with 32 KiB clusters", {"-F", "16", "-s", "64"}, 200, dfst_FAT16},
        {"FAT16 with 64 KiB clusters", {"-F", "16", "-s", "128"}, 300, dfst_FAT16},
        {"FAT32 with 4096-byte sectors", {"-F", "32", "-S", "4096"}, 300, dfst_FAT32},
    };
    test::TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row reformats the same image file in the one temporary folder.
        const std::string image = dir.File("fat.img");
        MakeImage(image, row.mib << 20);
        std::vector<std::string> args{mkfs};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.push_back(image);
        const auto made = test::RunProcess(args);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        // -n keeps fsck from changing the image, and -v prints the geometry parsed below.
        const auto checked = test::RunProcess({fsck, "-v", "-n", image});
        ASSERT_EQ(checked.exitCode, 0) << checked.out << checked.err;
        const std::string& t = checked.out;

        const Bytes sector = ReadAt(image, 0, 512);
        FATFields f;
        EXPECT_EQ(DecodeFATBootSector(sector.data(), f), row.type);
        EXPECT_EQ(Need(t, R"((\d+) FATs, (?:\d+) bit entries)"), f.NumberofFats);
        const auto entryBits = Need(t, R"(\d+ FATs, (\d+) bit entries)");
        // The entry width fsck reports must match the type decoded from the cluster count.
        EXPECT_EQ(entryBits, row.type == dfst_FAT12 ? 12 : row.type == dfst_FAT16 ? 16 : 32);
        EXPECT_EQ(Need(t, R"((\d+) bytes per logical sector)"), f.BytesPerSec);
        EXPECT_EQ(Need(t, R"((\d+) bytes per cluster)"), f.BytesPerCluster);
        // Also checks bytes per cluster against the product of the raw fields.
        EXPECT_EQ(Need(t, R"((\d+) bytes per cluster)"),
                  std::int64_t{f.BytesPerSec} * f.SectorsPerCluster);
        EXPECT_EQ(Need(t, R"((\d+) reserved sectors)"), f.ReservedSectors);
        EXPECT_EQ(Need(t, R"(bytes per FAT \(= (\d+) sectors\))"), f.SectorsOfFAT);
        EXPECT_EQ(Need(t, R"(Data area starts at byte \d+ \(sector (\d+)\))"), f.FirstDataSector);
        EXPECT_EQ(Need(t, R"((\d+) data clusters)"), f.ClusterCount);
        EXPECT_EQ(Need(t, R"((\d+) sectors total)"), f.SectorCount);
        // When fsck reports a root start cluster, the root lives in the data area. Its sector is
        // the data start plus (cluster − 2) clusters, so cluster 2 is the first data sector, and
        // there are no fixed root sectors.
        if (const auto cluster = Find(t, R"(Root directory start at cluster (\d+))")) {
            EXPECT_EQ(*cluster, f.RootDirStartCluster);
            EXPECT_EQ(f.RootDirStartSector,
                      f.FirstDataSector + (f.RootDirStartCluster - 2) * f.SectorsPerCluster);
            EXPECT_EQ(f.RootDirSectorCount, 0u);
        } else {
            // Otherwise the root is the fixed region from its start sector up to the data area,
            // and its size in sectors is the difference of the two start sectors.
            const auto rootSector =
                Need(t, R"(Root directory starts at byte \d+ \(sector (\d+)\))");
            EXPECT_EQ(rootSector, f.RootDirStartSector);
            EXPECT_EQ(Need(t, R"(Data area starts at byte \d+ \(sector (\d+)\))") - rootSector,
                      f.RootDirSectorCount);
            EXPECT_EQ(Need(t, R"((\d+) root directory entries)"), f.RootDirEntryCount);
            EXPECT_EQ(f.RootDirStartCluster, 0u);
        }
    }
}

// Formats NTFS images with mkfs.ntfs and gives each a known serial with ntfslabel. It then
// compares the boot sector, MFT record 0 and the cluster bitmap with what ntfsinfo and ntfscat
// report.
TEST(NtfsImages, VolumeDataMatchesNtfsinfo) {
    const std::string mkfs = FindTool("mkfs.ntfs");
    const std::string info = FindTool("ntfsinfo");
    const std::string label = FindTool("ntfslabel");
    const std::string cat = FindTool("ntfscat");
    if (mkfs.empty() || info.empty() || label.empty() || cat.empty())
        GTEST_SKIP() << "mkfs.ntfs, ntfsinfo, ntfslabel or ntfscat not found (package ntfs-3g)";

    struct Row {
        const char* name;
        std::vector<std::string> options;
        std::uintmax_t mib;
        const char* serial;
    };
    const Row rows[] = {
        {"512-byte sectors", {"-s", "512"}, 16, "1122334455667788"},
        {"4096-byte sectors, 4096-byte records", {"-s", "4096"}, 32, "8000000000000001"},
        {"256 KiB clusters", {"-s", "512", "-c", "262144"}, 256, "00000000cafe0042"},
    };
    test::TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string image = dir.File("ntfs.img");
        MakeImage(image, row.mib << 20);
        // -F lets mkfs.ntfs format a regular file, and -Q skips zeroing the volume.
        std::vector<std::string> args{mkfs, "-F", "-Q"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.push_back(image);
        const auto made = test::RunProcess(args);
        ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
        const auto labelled =
            test::RunProcess({label, std::string("--new-serial=") + row.serial, image});
        ASSERT_EQ(labelled.exitCode, 0) << labelled.out << labelled.err;
        const auto volume = test::RunProcess({info, "-m", image});
        ASSERT_EQ(volume.exitCode, 0) << volume.err;
        const std::string& m = volume.out;

        const Bytes boot = ReadAt(image, 0, 512);
        NTFSFields f;
        ASSERT_TRUE(DecodeNTFSBootSector(boot.data(), boot.size(), f));
        // Compared as unsigned, since a serial with its top bit set, such as 8000000000000001, is
        // negative in the signed field.
        EXPECT_EQ(static_cast<std::uint64_t>(f.VolumeSerialNumber),
                  std::stoull(row.serial, nullptr, 16));
        EXPECT_EQ(Need(m, R"(Sector Size: (\d+))"), f.BytesPerSector);
        EXPECT_EQ(Need(m, R"(Cluster Size: (\d+))"), f.BytesPerCluster);
        EXPECT_EQ(Need(m, R"(Volume Size in Clusters: (\d+))"), f.TotalClusters);
        EXPECT_EQ(Need(m, R"(MFT Record Size: (\d+))"), f.BytesPerFileRecordSegment);
        EXPECT_EQ(Need(m, R"(LCN of Data Attribute for FILE_MFT: (\d+))"), f.MftStartLcn);
        EXPECT_EQ(Need(m, R"(LCN of Data Attribute for File_MFTMirr: (\d+))"), f.Mft2StartLcn);
        // mkfs.ntfs keeps the image's last sector for the backup boot sector.
        EXPECT_EQ(f.NumberSectors,
                  static_cast<std::int64_t>((row.mib << 20) / f.BytesPerSector) - 1);

        // Record 0 of the MFT lies at the MFT's first cluster and is one record size long.
        Bytes record =
            ReadAt(image, f.MftStartLcn * f.BytesPerCluster, f.BytesPerFileRecordSegment);
        // The torn copy is made before the decode, which fixes up `record` in place. Flipping byte
        // 510 breaks the first stride's sequence number.
        const Bytes torn = [&] {
            Bytes t = record;
            t[510] ^= 0x01;
            return t;
        }();
        // Decodes into the same fields, adding the valid data length to the boot-sector values.
        ASSERT_TRUE(DecodeNTFSMftRecord0(record.data(), record.size(), f));
        const auto mft = test::RunProcess({info, "-i", "0", image});
        ASSERT_EQ(mft.exitCode, 0) << mft.err;
        // The lazy [\s\S]*? takes the first "Initialized size" after the $DATA header line, not
        // one from a later attribute.
        EXPECT_EQ(
            Need(mft.out, R"(Dumping attribute \$DATA \(0x80\)[\s\S]*?Initialized size:\s*(\d+))"),
            f.MftValidDataLength);

        Bytes tornCopy = torn;
        NTFSFields g;
        // The torn record must be refused and left exactly as it was.
        EXPECT_FALSE(DecodeNTFSMftRecord0(tornCopy.data(), tornCopy.size(), g));
        EXPECT_EQ(tornCopy, torn);

        // ntfscat writes the volume's $Bitmap file to stdout, used here as the bitmap bytes.
        const auto bitmap = test::RunProcess({cat, image, "$Bitmap"});
        ASSERT_EQ(bitmap.exitCode, 0) << bitmap.err;
        // The free clusters counted over TotalClusters bits must match ntfsinfo's count.
        EXPECT_EQ(
            CountFreeClustersFromBitmap(reinterpret_cast<const std::uint8_t*>(bitmap.out.data()),
                                        bitmap.out.size(), f.TotalClusters),
            Need(m, R"(Free Clusters: (\d+))"));
    }
}

// The MFT's bitmap read from fresh images, checked against ntfscat and ntfsinfo; then the bit of
// a record that holds a name is cleared in the image, as a deletion leaves it.
TEST(NtfsImages, MftBitmapOfAFreshVolume) {
    const std::string mkfs = FindTool("mkfs.ntfs");
    const std::string info = FindTool("ntfsinfo");
    const std::string cat = FindTool("ntfscat");
    if (mkfs.empty() || info.empty() || cat.empty())
        GTEST_SKIP() << "mkfs.ntfs, ntfsinfo or ntfscat not found (package ntfs-3g)";
    struct Row {
        const char* name;
        std::vector<std::string> options;
        std::uintmax_t mib;
    };
    const Row rows[] = {
        {"512-byte sectors", {"-s", "512"}, 64},
        {"4096-byte sectors, 4096-byte records", {"-s", "4096"}, 32},
        {"512-byte clusters", {"-s", "512", "-c", "512"}, 16},
    };
    test::TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string image = dir.File("ntfs.img");
        MakeImage(image, row.mib << 20);
        std::vector<std::string> args{mkfs, "-F", "-Q"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.push_back(image);
        const auto made = test::RunProcess(args);
        ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
        // Opens the image read-only and reads its MFT map, filling `named` with record numbers.
        // The map is returned by value, so the image can be read again after it is changed.
        const auto read = [&](std::vector<std::int64_t>& named) {
            NTFSMftMap map;
            const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
            EXPECT_GE(fd, 0);
            EXPECT_TRUE(ReadNTFSMftMap(fd, map, &named));
            ::close(fd);
            return map;
        };
        // Pre-filled with −1, so the check below shows that the read replaces the list.
        std::vector<std::int64_t> named{-1};
        const NTFSMftMap map = read(named);

        const auto mft = test::RunProcess({info, "-i", "0", image});
        ASSERT_EQ(mft.exitCode, 0) << mft.err;
        const std::int64_t recordSize =
            Need(test::RunProcess({info, "-m", image}).out, R"(MFT Record Size: (\d+))");
        EXPECT_EQ(map.recordSize, recordSize);
        // The record count is the MFT's $DATA size divided by the record size.
        EXPECT_EQ(map.records,
                  Need(mft.out, R"(Dumping attribute \$DATA \(0x80\)[\s\S]*?Data size:\s*(\d+))") /
                      recordSize);
        // -a 0xB0 -i 0 dumps the $BITMAP attribute of record 0, the MFT's own bitmap.
        const auto bitmap = test::RunProcess({cat, "-a", "0xB0", "-i", "0", image});
        ASSERT_EQ(bitmap.exitCode, 0) << bitmap.err;
        // The bitmap must hold at least one bit per record.
        ASSERT_GE(map.bitmap.size() * 8, static_cast<std::size_t>(map.records));
        // The map's bitmap must equal the tool's output over the map's own length.
        EXPECT_EQ(std::string(map.bitmap.begin(), map.bitmap.end()),
                  bitmap.out.substr(0, map.bitmap.size()));
        // The system files take records 0-15 and the folder $Extend's files from 24 on; 16-23
        // stay free for the MFT's own extension records and never held a name.
        std::vector<std::int64_t> free;
        for (std::int64_t n = 0; n < map.records; ++n)
            if (!map.InUse(n))
                free.push_back(n);
        EXPECT_EQ(free, (std::vector<std::int64_t>{16, 17, 18, 19, 20, 21, 22, 23}));
        EXPECT_EQ(map.FreeRecords(), 8);
        // On a fresh volume, none of the free records 16-23 is reported in `named`.
        EXPECT_EQ(named, std::vector<std::int64_t>{});

        // Record 24 ($Extend's first file, with its name) marked free, as after a deletion.
        NTFSFields f;
        const Bytes boot = ReadAt(image, 0, 512);
        ASSERT_TRUE(DecodeNTFSBootSector(boot.data(), boot.size(), f));
        Bytes record0 =
            ReadAt(image, f.MftStartLcn * f.BytesPerCluster, f.BytesPerFileRecordSegment);
        // Fixups go first, as FindNTFSAttribute reads a fixed-up record.
        ASSERT_TRUE(ApplyNTFSRecordFixups(record0.data(), record0.size()));
        NTFSAttribute attr;
        ASSERT_TRUE(FindNTFSAttribute(record0.data(), record0.size(), kBitmap, attr));
        // The offset below uses the run list, which only a non-resident bitmap has.
        ASSERT_TRUE(attr.nonResident);
        // Record 24 is bit 0 of byte 24 / 8 = 3 (lowest bit first) in the bitmap's first run.
        const std::int64_t at = attr.runs.at(0).lcn * f.BytesPerCluster + 24 / 8;
        {
            // Opened for both reading and writing, so the image is not truncated. The scope closes
            // the stream, writing the byte out before the image is read again.
            std::fstream io(image, std::ios::binary | std::ios::in | std::ios::out);
            io.seekp(at);
            // Clears only bit 0 of byte 3, keeping the bits of records 25 to 31.
            const auto byte = static_cast<char>(map.bitmap[3] & ~0x01);
            io.write(&byte, 1);
        }
        const NTFSMftMap changed = read(named);
        EXPECT_FALSE(changed.InUse(24));
        EXPECT_EQ(changed.FreeRecords(), 9);
        // Record 24 still carries its file name, so once freed it appears in `named`.
        EXPECT_EQ(named, std::vector<std::int64_t>{24});
    }
}

} // namespace
} // namespace purgix
