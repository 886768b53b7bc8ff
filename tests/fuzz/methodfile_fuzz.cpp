// The method file: any bytes are read without a crash, and every method's passes are checked
// without drawing a random block (a refused pass must never allocate).
#include "fuzz/fuzz_support.h"
#include "wipe/patternclass.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = purgix::fuzz::ScratchFolder() + "algorithm.xml";
    purgix::fuzz::WriteBytes(path, purgix::fuzz::Bytes(data, size));
    purgix::TWipeAlgorithms methods;
    try {
        methods.LoadFromXML(path);
    } catch (const purgix::EMethodFileError&) {
        return 0;
    }
    for (std::int32_t i = 0; i < methods.Count(); ++i) {
        std::string reason;
        methods.Items(i).FirstBrokenPass(reason);
    }
    return 0;
}
