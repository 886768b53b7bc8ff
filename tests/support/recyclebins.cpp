/*
 * Builds recycle-bin index files byte by byte as strings. Every integer is written little-endian.
 */
#include "support/recyclebins.h"

namespace purgix::test {

std::string WindowsIndexFile(std::uint64_t size, const std::u16string& formerPath) {
    std::string out;
    const auto put = [&](std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put(1, 8);
    put(size, 8);
    // A fixed deletion time, so every generated file is identical.
    put(133'000'000'000'000'000ull, 8);
    for (char16_t u : formerPath)
        put(u, 2);
    // 24 header bytes plus the 260-unit UTF-16 path field (520 bytes) give 544. Paths shorter than
    // 260 units are zero-padded.
    out.resize(544, '\0');
    return out;
}

std::string Info2File(const std::string& ansiName, std::uint32_t number) {
    std::string out(20, '\0');
    // Header bytes 12 and 13 hold 280, the size of the single record built below.
    out[12] = static_cast<char>(280 & 0xFF);
    out[13] = static_cast<char>(280 >> 8);
    std::string record = ansiName;
    record.resize(260, '\0');
    // After the 260-byte name come the record number and 2 (drive C), 4 bytes each.
    for (std::uint32_t v : {number, 2u})
        for (int i = 0; i < 4; ++i)
            record += static_cast<char>((v >> (8 * i)) & 0xFF);
    record.resize(280, '\0');
    return out + record;
}

} // namespace purgix::test
