// A "$I" index file of any bytes beside its item: read without a crash, and the item is always
// listed (as "(unreadable index)" when the index cannot be read), so that it is wiped.
#include "fuzz/fuzz_support.h"
#include "recycler/klrecycler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string folder = [] {
        const std::string f = purgix::fuzz::ScratchFolder() + "bin/";
        std::filesystem::create_directories(f);
        purgix::fuzz::WriteBytes(f + "$R1.txt", "item");
        return f;
    }();
    purgix::fuzz::WriteBytes(folder + "$I1.txt", purgix::fuzz::Bytes(data, size));
    purgix::TKLRecycler recycler(purgix::TTrashUser{});
    recycler.ScanIndexFolder(folder);
    purgix::fuzz::Require(recycler.Files().size() == 1, "one entry per index and item");
    purgix::fuzz::Require(recycler.Files()[0]->BinFilename() == folder + "$R1.txt",
                          "the item is listed");
    return 0;
}
