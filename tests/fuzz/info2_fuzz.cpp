// An INFO2 index of any bytes beside an item: read without a crash (record lengths and counts
// from the file), and the item is always listed.
#include "fuzz/fuzz_support.h"
#include "recycler/klrecycler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string folder = [] {
        const std::string f = purgix::fuzz::ScratchFolder() + "RECYCLER/";
        std::filesystem::create_directories(f);
        purgix::fuzz::WriteBytes(f + "Dc1.txt", "item");
        return f;
    }();
    purgix::fuzz::WriteBytes(folder + "INFO2", purgix::fuzz::Bytes(data, size));
    purgix::TKLRecycler recycler(purgix::TTrashUser{});
    recycler.ScanInfo2Folder(folder);
    bool listed = false;
    for (const auto& e : recycler.Files())
        listed = listed || e->BinFilename() == folder + "Dc1.txt";
    purgix::fuzz::Require(listed, "the item is listed");
    return 0;
}
