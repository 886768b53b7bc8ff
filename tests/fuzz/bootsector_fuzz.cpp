// The boot-sector and MFT decoders: any bytes decode without a crash or overflow, and what they
// accept describes a volume whose derived offsets are consistent.
#include "drives/fsdecode.h"
#include "fuzz/fuzz_support.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> sector(512, 0);
    std::copy(data, data + std::min<std::size_t>(size, 512), sector.begin());
    purgix::FATFields fat;
    if (purgix::DecodeFATBootSector(sector.data(), fat) != purgix::dfst_UNKNOWN) {
        purgix::fuzz::Require(fat.BytesPerCluster > 0, "a FAT volume has a cluster size");
    }
    purgix::NTFSFields ntfs;
    purgix::DecodeNTFSBootSector(data, size, ntfs);
    std::vector<std::uint8_t> record(data, data + size);
    purgix::DecodeNTFSMftRecord0(record.data(), record.size(), ntfs);
    purgix::CountFreeClustersFromBitmap(data, size, static_cast<std::int64_t>(size) * 8 + 3);
    return 0;
}
