// The table structures an area wipe keeps: the places every sound GPT header names, and whatever
// a header holds, every range inside the disk, none negative, no arithmetic overflow (UBSan
// checks the last).
#include "platform/fd.h"
#include "platform/partlayout.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace purgix::platform {
namespace {

constexpr std::int64_t kSector = 512;

void Put(std::string& image, std::size_t at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        image[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t Crc32(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : data) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// A GPT header: where it lies, its entry array, where it says its twin is, the entries' count
// and size, and whether its checksum holds.
struct GptHeader {
    std::uint64_t lba, entryLba, twin, count, entrySize;
    bool valid = true;
};

void Write(std::string& image, const GptHeader& h) {
    const std::size_t at = static_cast<std::size_t>(h.lba) * kSector;
    image.replace(at, 8, "EFI PART");
    Put(image, at + 12, 92, 4);
    Put(image, at + 16, 0, 4);
    Put(image, at + 24, h.lba, 8);
    Put(image, at + 32, h.twin, 8);
    Put(image, at + 72, h.entryLba, 8);
    Put(image, at + 80, h.count, 4);
    Put(image, at + 84, h.entrySize, 4);
    Put(image, at + 16, Crc32(image.substr(at, 92)) + (h.valid ? 0 : 1), 4);
}

std::vector<std::pair<std::int64_t, std::int64_t>> Ranges(const std::string& image) {
    UniqueFd fd(::memfd_create("disk", MFD_CLOEXEC));
    EXPECT_TRUE(fd.Valid());
    EXPECT_EQ(::write(fd.Get(), image.data(), image.size()), static_cast<ssize_t>(image.size()));
    const auto ranges =
        TableStructureRanges(fd.Get(), static_cast<std::int64_t>(image.size()), kSector, true);
    EXPECT_TRUE(ranges.has_value());
    return ranges.value_or(std::vector<std::pair<std::int64_t, std::int64_t>>{});
}

// Every header whose checksum holds names its entries, its twin and the twin's entries; a
// damaged one names nothing (a disk living on its backup keeps both places); whatever the fields
// hold, every range lies inside the disk, none is negative, and no arithmetic overflows.
TEST(TableStructureRanges, ValidHeadersNameWhatIsKeptAndNoFieldLeavesTheDisk) {
    constexpr std::uint64_t kMax = ~std::uint64_t{0};
    constexpr std::int64_t kDisk = 64 * kSector;
    using Ranges_ = std::vector<std::pair<std::int64_t, std::int64_t>>;
    // Both headers sound: MBR, primary, its 4 entry sectors, the backup's entries and header.
    const Ranges_ sound = {{0, 512}, {512, 512}, {1024, 2048}, {59 * 512, 2048}, {63 * 512, 512}};
    struct Case {
        const char* name;
        std::vector<GptHeader> headers;
        Ranges_ expected;
    };
    const Case cases[] = {
        {"a sound table", {{1, 2, 63, 16, 128}, {63, 59, 1, 16, 128}}, sound},
        {"the primary gone: the backup names both places", {{63, 59, 1, 16, 128}}, sound},
        {"a damaged primary naming another backup place names nothing",
         {{1, 20, 40, 16, 128, false}, {63, 59, 1, 16, 128}},
         sound},
        {"the backup damaged: the primary names both places",
         {{1, 2, 63, 16, 128}, {63, 30, 1, 16, 128, false}},
         sound},
        {"a valid primary names a backup elsewhere, which is valid too",
         {{1, 2, 40, 16, 128}, {40, 36, 1, 16, 128}},
         {{0, 512}, {512, 512}, {1024, 2048}, {36 * 512, 2048}, {40 * 512, 512}}},
        {"entry array LBA near 2^64: its byte offset would overflow",
         {{1, kMax - 3, 63, 4, 128}},
         {{0, 512}, {512, 512}, {62 * 512, 512}, {63 * 512, 512}}},
        {"entry array LBA 2^55: times 512 overflows 63 bits",
         {{1, std::uint64_t{1} << 55, 63, 4, 128}},
         {{0, 512}, {512, 512}, {62 * 512, 512}, {63 * 512, 512}}},
        {"entry array past the end of the disk is clipped",
         {{1, 60, 63, 128, 128}},
         {{0, 512}, {512, 512}, {31 * 512, 32 * 512}, {60 * 512, 4 * 512}, {63 * 512, 512}}},
        {"an array larger than the space in front of its twin",
         {{1, 2, 5, 0xFFFFFFFF, 0xFFFFFFFF}},
         {{0, 512}, {0, 5 * 512}, {512, 512}, {1024, 62 * 512}, {5 * 512, 512}}},
        {"a twin beyond the disk: the last sector",
         {{1, 2, kMax, 4, 128}},
         {{0, 512}, {512, 512}, {1024, 512}, {62 * 512, 512}, {63 * 512, 512}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string image(kDisk, '\0');
        image[510] = '\x55';
        image[511] = '\xAA';
        image[446 + 4] = '\xEE';
        for (const GptHeader& h : c.headers)
            Write(image, h);
        const auto ranges = Ranges(image);
        EXPECT_EQ(ranges, c.expected);
        for (const auto& [start, length] : ranges) {
            EXPECT_GE(start, 0);
            EXPECT_GT(length, 0);
            EXPECT_LE(start + length, kDisk);
        }
    }
}

TEST(ParseUnsigned, DigitsOnlyAndNoOverflow) {
    EXPECT_EQ(ParseUnsigned<std::uint64_t>("18446744073709551615"), ~std::uint64_t{0});
    EXPECT_EQ(ParseUnsigned<std::uint64_t>("18446744073709551616"), std::nullopt);
    EXPECT_EQ(ParseUnsigned<std::uint32_t>("ffffffff", 16), 0xFFFFFFFFu);
    EXPECT_EQ(ParseUnsigned<std::uint32_t>("100000000", 16), std::nullopt);
    EXPECT_EQ(ParseUnsigned<std::uint8_t>("0A", 16), 10u);
    for (const char* bad : {"", "-1", "+1", " 1", "1 ", "1x", "\xFF\xFF", "0x10"})
        EXPECT_EQ(ParseUnsigned<std::uint64_t>(bad), std::nullopt) << bad;
}

} // namespace
} // namespace purgix::platform
