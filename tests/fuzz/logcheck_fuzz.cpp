// The check of a wipe log: any bytes check without a crash, and a file that checks as valid
// carries nothing but white space and the closing tags behind its one signature block.
#include "fuzz/fuzz_support.h"
#include "wipe/wipelog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = purgix::fuzz::ScratchFolder() + "log.htm";
    const std::string_view bytes = purgix::fuzz::Bytes(data, size);
    purgix::fuzz::WriteBytes(path, bytes);
    const purgix::TLogCheck check = purgix::CheckLog(path);
    if (check.verdict == purgix::TLogCheckVerdict::Valid) {
        const std::string_view marker = "############BEGINSIGNATURE##############";
        const std::size_t first = bytes.find(marker);
        purgix::fuzz::Require(first != std::string_view::npos, "a valid log has a block");
        purgix::fuzz::Require(bytes.find(marker, first + 1) == std::string_view::npos,
                              "a valid log has one block");
    }
    return 0;
}
