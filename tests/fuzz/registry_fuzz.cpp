// The registry file: any text parses or is refused as malformed, without a crash or overflow,
// and what parses can be written out again.
#include "fuzz/fuzz_support.h"
#include "platform/registry.h"

using purgix::platform::RegistryHive;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(purgix::fuzz::Bytes(data, size));
    try {
        const RegistryHive hive = RegistryHive::Parse(text, purgix::platform::HKEY_CURRENT_USER);
        hive.Serialize(purgix::platform::HKEY_CURRENT_USER);
    } catch (const purgix::platform::ERegistryParseError&) {
    }
    return 0;
}
