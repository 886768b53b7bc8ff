// The table structures an area wipe keeps: whatever a GPT header holds, every range lies inside
// the disk, none is negative, and no arithmetic overflows (UBSan checks the last).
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

// A disk image with a protective MBR and a GPT header at `lba` (entry array LBA, backup LBA,
// entry count and size as given).
void Header(std::string& image, std::uint64_t lba, std::uint64_t entryLba, std::uint64_t alt,
            std::uint64_t count, std::uint64_t entrySize) {
    const std::size_t at = static_cast<std::size_t>(lba) * kSector;
    image.replace(at, 8, "EFI PART");
    Put(image, at + 32, alt, 8);
    Put(image, at + 72, entryLba, 8);
    Put(image, at + 80, count, 4);
    Put(image, at + 84, entrySize, 4);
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

TEST(TableStructureRanges, HeaderFieldsNeverLeaveTheDisk) {
    constexpr std::uint64_t kMax = ~std::uint64_t{0};
    constexpr std::int64_t kDisk = 64 * kSector;
    struct Case {
        const char* name;
        std::uint64_t entryLba, alt, count, entrySize;
        bool backup; // a header at the backup place too
        std::vector<std::pair<std::int64_t, std::int64_t>> expected;
    };
    const Case cases[] = {
        {"a sound table",
         2,
         63,
         16,
         128,
         true,
         {{0, 512}, {512, 512}, {1024, 2048}, {63 * 512, 512}, {2 * 512, 2048}}},
        {"entry array LBA near 2^64: its byte offset would overflow",
         kMax - 3,
         63,
         4,
         128,
         false,
         {{0, 512}, {512, 512}, {63 * 512, 512}, {62 * 512, 512}}},
        {"entry array LBA 2^55: times 512 overflows 63 bits",
         std::uint64_t{1} << 55,
         63,
         4,
         128,
         false,
         {{0, 512}, {512, 512}, {63 * 512, 512}, {62 * 512, 512}}},
        {"entry array past the end of the disk is clipped",
         60,
         63,
         128,
         128,
         false,
         {{0, 512}, {512, 512}, {60 * 512, 4 * 512}, {63 * 512, 512}, {31 * 512, 32 * 512}}},
        {"no backup and an array larger than the space in front of it",
         2,
         5,
         0xFFFFFFFF,
         0xFFFFFFFF,
         false,
         {{0, 512}, {512, 512}, {1024, 62 * 512}, {5 * 512, 512}, {0, 5 * 512}}},
        {"backup LBA beyond the disk: the last sector",
         2,
         kMax,
         4,
         128,
         false,
         {{0, 512}, {512, 512}, {1024, 512}, {63 * 512, 512}, {62 * 512, 512}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string image(kDisk, '\0');
        image[510] = '\x55';
        image[511] = '\xAA';
        image[446 + 4] = '\xEE';
        Header(image, 1, c.entryLba, c.alt, c.count, c.entrySize);
        if (c.backup)
            Header(image, c.alt, 2, 1, c.count, c.entrySize);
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
