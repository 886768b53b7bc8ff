// A trash folder whose .trashinfo and directorysizes hold any bytes (the input up to its first
// NUL byte is the .trashinfo, the rest the directorysizes): read without a crash or overflow,
// the deleted folder is always listed, and its size is never negative.
#include "fuzz/fuzz_support.h"
#include "recycler/klrecycler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string trash = [] {
        const std::string t = purgix::fuzz::ScratchFolder() + "Trash/";
        std::filesystem::create_directories(t + "files/x");
        std::filesystem::create_directories(t + "info");
        return t;
    }();
    const std::string_view bytes = purgix::fuzz::Bytes(data, size);
    const std::size_t nul = bytes.find('\0');
    purgix::fuzz::WriteBytes(trash + "info/x.trashinfo", bytes.substr(0, nul));
    purgix::fuzz::WriteBytes(trash + "directorysizes", nul == std::string_view::npos
                                                           ? std::string_view{}
                                                           : bytes.substr(nul + 1));
    purgix::TKLRecycler recycler(purgix::TTrashUser{});
    recycler.ScanTrashFolder(trash, "/");
    purgix::fuzz::Require(recycler.Files().size() == 1, "the item is listed");
    purgix::fuzz::Require(recycler.Files()[0]->FileSize() >= 0, "a size is never negative");
    return 0;
}
