// The recycle-bin reader over bins built byte by byte in a temporary folder that stands in for
// a volume's mount point.
#include "recycler/klrecycler.h"

#include "support/loopdev.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <system_error>
#include <tuple>

namespace purgix {
namespace {

using namespace std::chrono;
using test::TempDir;
using test::WriteFile;

// ---- byte layouts ----------------------------------------------------------------------------

void PutLe(std::string& out, std::uint64_t value, int bytes) {
    // Writes the lowest `bytes` bytes of value, least significant first; higher bytes are dropped.
    // For example, 0x0102 with 2 bytes appends 0x02 then 0x01.
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Each UTF-16 code unit becomes two little-endian bytes, with no terminator added. A character
// outside the BMP passes through as its two surrogate units.
std::string Utf16Bytes(const std::u16string& text) {
    std::string out;
    for (char16_t u : text)
        PutLe(out, u, 2);
    return out;
}

// A field of `bytes` bytes: `content`, then NULs.
std::string Field(std::string content, std::size_t bytes) {
    // resize both pads and truncates. Content longer than `bytes` is cut with no NUL left, which
    // the "no NUL in the name" cases depend on.
    content.resize(bytes, '\0');
    return content;
}

// A "$I" file of the fixed layout (header 1): size, file time, 260-unit name field.
std::string IndexV1(std::uint64_t size, std::uint64_t fileTime, const std::u16string& name) {
    // Layout: header, size and file time as 8-byte fields at offsets 0, 8 and 16, then the
    // 520-byte name field at 24. The whole file is 544 bytes, so substr(0, 23) ends inside the
    // header and substr(0, 543) ends inside the name field.
    std::string out;
    PutLe(out, 1, 8);
    PutLe(out, size, 8);
    PutLe(out, fileTime, 8);
    out += Field(Utf16Bytes(name), 520);
    return out;
}

// A "$I" file of version 2: the name's length (its NUL included) and the name.
std::string IndexV2(std::uint64_t size, std::uint64_t fileTime, const std::u16string& name) {
    std::string out;
    PutLe(out, 2, 8);
    PutLe(out, size, 8);
    PutLe(out, fileTime, 8);
    // The length at offset 24 counts UTF-16 units including the terminating NUL, and the name
    // follows at 28. For u"" this gives length 1 and a 30-byte file.
    PutLe(out, name.size() + 1, 4);
    out += Utf16Bytes(name + u'\0');
    return out;
}

// Fields in the order a record stores them. The drive default of 2 makes an item name with letter
// c.
struct Info2Record {
    std::string ansi; // Windows-1252 bytes
    std::uint32_t number = 0;
    std::uint32_t drive = 2;
    std::uint64_t fileTime = 0;
    std::uint32_t size = 0;
    std::u16string wide;
};

// The header is five 4-byte fields (20 bytes): a 5, a 0, the record count, the record length and a
// 0. Within a record, the 260-byte ANSI name is followed by the number at 260, the drive at 264,
// the file time at 268 and the size at 276. That ends at 280, and the 520-byte wide name then ends
// at 800.
std::string Info2(std::uint32_t recordLength, const std::vector<Info2Record>& records) {
    std::string out;
    PutLe(out, 5, 4);
    PutLe(out, 0, 4);
    PutLe(out, records.size(), 4);
    PutLe(out, recordLength, 4);
    PutLe(out, 0, 4);
    for (const Info2Record& r : records) {
        std::string rec = Field(r.ansi, 260);
        PutLe(rec, r.number, 4);
        PutLe(rec, r.drive, 4);
        PutLe(rec, r.fileTime, 8);
        PutLe(rec, r.size, 4);
        rec += Field(Utf16Bytes(r.wide), 520);
        // Each record is padded or cut to the low 16 bits of the length. With 280 only the ANSI
        // part is kept; with 800 the wide name is kept too.
        rec.resize(recordLength & 0xFFFF, '\0');
        out += rec;
    }
    return out;
}

// The Windows file time of a UTC moment.
std::uint64_t FileTimeOf(sys_time<TDateTimeUnits> utc) {
    // The constant is the file time of the Unix epoch. A count since 1970 therefore becomes one
    // since 1601, and a file time of 0 is the start of 1601, as the time-zone test expects.
    return static_cast<std::uint64_t>(utc.time_since_epoch().count() + 116'444'736'000'000'000);
}

TDateTime Local(year_month_day date, hours h, minutes m = minutes{0}, seconds s = seconds{0}) {
    // local_days carries a wall-clock date in no zone, so the TDateTime holds local time directly.
    // Local(2024y/3/5, 14h, 22min, 10s) is 14:22:10 on that day as a clock shows it.
    return TDateTime{local_days{date}.time_since_epoch() + h + m + s};
}

// ---- fixture helpers -------------------------------------------------------------------------

void MakeDirs(const std::string& path) {
    std::filesystem::create_directories(path);
}

void Link(const std::string& target, const std::string& path) {
    // ASSERT_EQ in a void helper returns from the helper only. The test goes on, with the failure
    // recorded.
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
}

// Sets TZ for one test and restores it afterwards.
class ScopedTimeZone {
public:
    // The previous TZ is saved for the destructor. tzset makes the C library's local-time
    // functions pick up the new zone at once.
    explicit ScopedTimeZone(const char* tz) {
        const char* old = std::getenv("TZ");
        if (old != nullptr)
            old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // Restores or unsets TZ and calls tzset again, so later tests convert times in the zone they
    // started with.
    ~ScopedTimeZone() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Empty means TZ was unset before. This keeps "unset" apart from "set to an empty value".
    std::optional<std::string> old_;
};

// A volume folder, a home folder and a folder outside both, with a reader for the test's user.
struct Fixture {
    // Members are initialised in declaration order, so dir exists before the File() calls on the
    // next lines. Moving dir below them would use it before construction.
    TempDir dir;
    std::string vol = dir.File("vol/");
    std::string home = dir.File("home/");
    std::string outside = dir.File("outside/");
    // A string for building the ".Trash-<uid>" and ".Trash/<uid>" folder names.
    std::string uid = std::to_string(::geteuid());

    Fixture() {
        MakeDirs(vol);
        MakeDirs(home + ".local/share/");
        MakeDirs(outside);
        // Bait outside the volume: tests that plant links into it check that this name never shows
        // up in a listing.
        WriteFile(outside + "secret.txt", "must never be listed");
    }

    // homeTrashVolume decides which volume the home trash belongs to. With true it is read by
    // EnumFiles(vol); with false it names a folder no test scans, so the home trash is left out.
    TTrashUser User(bool homeOnThisVolume = false) const {
        TTrashUser user;
        user.uid = ::geteuid();
        user.homeTrash = home + ".local/share/Trash/";
        user.homeTrashBase = home + ".local/share/";
        user.homeTrashVolume = homeOnThisVolume ? vol : dir.File("elsewhere/");
        return user;
    }

    // The recycler is a local that dies at return, so its entries are deep-copied into the result
    // first.
    TRecylceEntries List(bool homeOnThisVolume = false) const {
        TKLRecycler recycler(User(homeOnThisVolume));
        recycler.EnumFiles(vol);
        TRecylceEntries result;
        for (const auto& e : recycler.Files())
            result.push_back(Copy(*e));
        return result;
    }

    // Copies every property through the setters and recurses into the children, so a folder keeps
    // its whole tree.
    static std::unique_ptr<TRecylceEntry> Copy(const TRecylceEntry& e) {
        auto c = std::make_unique<TRecylceEntry>();
        c->SetBinFilename(e.BinFilename());
        c->SetIndexFileName(e.IndexFileName());
        c->SetOrigfilename(e.Origfilename());
        c->SetDeleteTime(e.DeleteTime());
        c->SetFileSize(e.FileSize());
        c->SetIsDirectory(e.isDirectory());
        c->SetUnreadableIndex(e.UnreadableIndex());
        for (const auto& child : e.Files())
            c->AddFile(Copy(*child));
        return c;
    }

    // A trash item with its index in the trash folder `trash` (ending with "/").
    static void TrashItem(const std::string& trash, const std::string& name,
                          const std::string& info, bool folder = false) {
        // The files/ and info/ layout of a trash folder. A file item holds the five bytes "12345",
        // which is the size 5 the expectations use. A folder item holds one inner.txt.
        MakeDirs(trash + "files");
        MakeDirs(trash + "info");
        if (folder) {
            MakeDirs(trash + "files/" + name);
            WriteFile(trash + "files/" + name + "/inner.txt", "x");
        } else {
            WriteFile(trash + "files/" + name, "12345");
        }
        // The index is named after the item with ".trashinfo" appended.
        WriteFile(trash + "info/" + name + ".trashinfo", info);
    }
};

std::string TrashInfo(const std::string& path, const std::string& date = "2024-03-05T14:22:10") {
    return "[Trash Info]\nPath=" + path + "\nDeletionDate=" + date + "\n";
}

// Every entry of a tree, depth first, as "BinFilename | Origfilename" with the children of each
// folder sorted by name (their listing order is the file system's).
void Flatten(const TRecylceEntries& entries, std::vector<std::string>& out, int depth = 0) {
    // The top level stays in the reader's order because tests check that order. Only deeper levels
    // are sorted.
    std::vector<const TRecylceEntry*> sorted;
    for (const auto& e : entries)
        sorted.push_back(e.get());
    if (depth > 0)
        std::sort(sorted.begin(), sorted.end(),
                  [](auto* a, auto* b) { return a->BinFilename() < b->BinFilename(); });
    for (const TRecylceEntry* e : sorted) {
        // Two spaces of indent per level, so the expected vectors show the tree shape.
        out.push_back(std::string(static_cast<std::size_t>(depth) * 2, ' ') + e->BinFilename() +
                      " | " + e->Origfilename());
        Flatten(e->Files(), out, depth + 1);
    }
}

std::vector<std::string> Flat(const TRecylceEntries& entries) {
    std::vector<std::string> out;
    Flatten(entries, out);
    return out;
}

bool MentionsSecret(const TRecylceEntries& entries) {
    for (const std::string& line : Flat(entries))
        if (line.find("secret") != std::string::npos)
            return true;
    return false;
}

// ---- tests -----------------------------------------------------------------------------------

TEST(Recycler, AVolumeWithoutBinsYieldsNothing) {
    struct Case {
        const char* what;
        std::function<void(Fixture&)> setup;
    };
    const Case cases[] = {
        {"empty volume", [](Fixture&) {}},
        {"roots that are files",
         [](Fixture& f) {
             // Files that carry root names (one even holds a valid index) are no bins. Nothing
             // under them may be listed.
             WriteFile(f.vol + "$Recycle.Bin", IndexV1(1, 0, u"C:\\a"));
             WriteFile(f.vol + "RECYCLER", "");
             WriteFile(f.vol + ".Trash-" + f.uid, "");
         }},
        {"roots that are links to bins elsewhere",
         [](Fixture& f) {
             // A complete bin of both kinds outside the volume. If the links to it were followed,
             // secret.txt would be listed.
             MakeDirs(f.outside + "bin");
             WriteFile(f.outside + "bin/$IAB.txt", IndexV1(1, 0, u"C:\\secret.txt"));
             WriteFile(f.outside + "bin/$RAB.txt", "x");
             WriteFile(f.outside + "bin/INFO2", Info2(800, {{"", 1, 2, 0, 1, u"C:\\secret.txt"}}));
             WriteFile(f.outside + "bin/Dc1.txt", "x");
             Link(f.outside + "bin", f.vol + "$Recycle.Bin");
             Link(f.outside + "bin", f.vol + "RECYCLER");
         }},
        {"empty roots",
         [](Fixture& f) {
             // Roots that exist but hold no items and no index.
             MakeDirs(f.vol + "$Recycle.Bin/S-1-5-21");
             MakeDirs(f.vol + "RECYCLED");
             MakeDirs(f.vol + ".Trash-" + f.uid + "/files");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        c.setup(f);
        // List(true) also counts the empty home trash as part of this volume.
        EXPECT_EQ(Flat(f.List(true)), std::vector<std::string>{});
    }
    // An empty path and a path that does not exist add nothing, and neither throws.
    TKLRecycler recycler(Fixture().User());
    recycler.EnumFiles("");
    recycler.EnumFiles("/nonexistent-purgix-volume/");
    EXPECT_TRUE(recycler.Files().empty());
}

TEST(Recycler, AllBinsInTheirOrderWithTheirProperties) {
    // In UTC the local time equals t1, so every expected time is 14:22:10 on 2024-03-05.
    ScopedTimeZone utc("UTC0");
    Fixture f;
    const auto t1 = FileTimeOf(sys_days{2024y / 3 / 5} + 14h + 22min + 10s);
    // The roots in the letter case Windows writes them, or any other.
    MakeDirs(f.vol + "$RECYCLE.BIN/S-1-5-21-7");
    // An index lying right in the root is read as well as those in the per-user subfolder below.
    WriteFile(f.vol + "$RECYCLE.BIN/$IAAA111.txt", IndexV1(11, t1, u"C:\\root.txt"));
    WriteFile(f.vol + "$RECYCLE.BIN/$RAAA111.txt", "x");
    WriteFile(f.vol + "$RECYCLE.BIN/S-1-5-21-7/$IBBB222.txt", IndexV2(22, t1, u"C:\\v2.txt"));
    WriteFile(f.vol + "$RECYCLE.BIN/S-1-5-21-7/$RBBB222.txt", "x");
    MakeDirs(f.vol + "Recycler/S-1-5-21-7");
    // The INFO2 name is matched in any case. Record number 1 on drive 3 names the item Dd1.doc:
    // "D", the drive as a letter counted from a, the number, then the original's extension.
    WriteFile(f.vol + "Recycler/S-1-5-21-7/info2",
              Info2(800, {{"C:\\OLD.DOC", 1, 3, t1, 33, u"D:\\old.doc"}}));
    WriteFile(f.vol + "Recycler/S-1-5-21-7/Dd1.doc", "x");
    MakeDirs(f.vol + "RECYCLED");
    // 280-byte records have no wide name, so the original name comes from the ANSI field.
    WriteFile(f.vol + "RECYCLED/INFO2", Info2(280, {{"C:\\W95.TXT", 3, 2, t1, 44, u""}}));
    WriteFile(f.vol + "RECYCLED/Dc3.TXT", "x");
    Fixture::TrashItem(f.home + ".local/share/Trash/", "home.txt", TrashInfo("/home/u/home.txt"));
    MakeDirs(f.vol + ".Trash");
    // The sticky bit on .Trash is what lets the shared trash below be read.
    ASSERT_EQ(::chmod((f.vol + ".Trash").c_str(), 01777), 0);
    // A relative Path in a volume trash is taken from the volume's top, so "shared.txt" becomes
    // vol + "shared.txt".
    Fixture::TrashItem(f.vol + ".Trash/" + f.uid + "/", "shared.txt", TrashInfo("shared.txt"));
    Fixture::TrashItem(f.vol + ".Trash-" + f.uid + "/", "own.txt", TrashInfo("d/own.txt"));

    TKLRecycler recycler(f.User(true));
    recycler.EnumFiles(f.vol);
    const std::string trash = f.vol + ".Trash-" + f.uid + "/";
    const std::string shared = f.vol + ".Trash/" + f.uid + "/";
    const std::string homeTrash = f.home + ".local/share/Trash/";
    struct Expected {
        std::string bin, index, orig;
        std::int64_t size;
        TDateTime time;
    };
    const TDateTime local = Local(2024y / 3 / 5, 14h, 22min, 10s);
    // The expected order is $RECYCLE.BIN, RECYCLER, RECYCLED, home trash, .Trash, .Trash-$uid.
    // Sizes of $R items come from their index (11 and 22, though each holds one byte), and trash
    // sizes come from the item's five bytes.
    const Expected expected[] = {
        {f.vol + "$RECYCLE.BIN/$RAAA111.txt", f.vol + "$RECYCLE.BIN/$IAAA111.txt", "C:\\root.txt",
         11, local},
        {f.vol + "$RECYCLE.BIN/S-1-5-21-7/$RBBB222.txt",
         f.vol + "$RECYCLE.BIN/S-1-5-21-7/$IBBB222.txt", "C:\\v2.txt", 22, local},
        {f.vol + "Recycler/S-1-5-21-7/Dd1.doc", "", "D:\\old.doc", 33, local},
        {f.vol + "RECYCLED/Dc3.TXT", "", "C:\\W95.TXT", 44, local},
        {homeTrash + "files/home.txt", homeTrash + "info/home.txt.trashinfo", "/home/u/home.txt", 5,
         local},
        {shared + "files/shared.txt", shared + "info/shared.txt.trashinfo", f.vol + "shared.txt", 5,
         local},
        {trash + "files/own.txt", trash + "info/own.txt.trashinfo", f.vol + "d/own.txt", 5, local},
    };
    ASSERT_EQ(recycler.Files().size(), std::size(expected))
        << testing::PrintToString(Flat(recycler.Files()));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const TRecylceEntry& e = *recycler.Files()[i];
        SCOPED_TRACE(expected[i].bin);
        EXPECT_EQ(e.BinFilename(), expected[i].bin);
        EXPECT_EQ(e.IndexFileName(), expected[i].index);
        EXPECT_EQ(e.Origfilename(), expected[i].orig);
        EXPECT_EQ(e.FileSize(), expected[i].size);
        EXPECT_EQ(e.DeleteTime(), expected[i].time);
        EXPECT_FALSE(e.isDirectory());
        EXPECT_TRUE(e.Files().empty());
    }

    // The home trash belongs to its own volume only; a new call replaces the entries.
    recycler.EnumFiles(f.home);
    EXPECT_TRUE(recycler.Files().empty());
    TKLRecycler other(f.User(false));
    other.EnumFiles(f.vol);
    // With the home trash on another volume, exactly its one entry drops out.
    EXPECT_EQ(other.Files().size(), std::size(expected) - 1);
}

TEST(Recycler, IndexFilesAndTheirItems) {
    // 300 units do not fit the 260-unit name field of layout 1, so this name can only be stored as
    // version 2.
    const std::u16string longName = u"C:\\" + std::u16string(300, u'x') + u".txt";
    struct Case {
        const char* what;
        std::string indexName;
        std::string indexBytes;
        std::string itemOnDisk; // "" = no item
        std::string expectedItem;
        std::string expectedOrig;
        std::int64_t expectedSize;
    };
    // Above 32 bits, so a size read into anything narrower than the 8-byte field would come out
    // wrong.
    const std::uint64_t fiveGiB = 5ull * 1024 * 1024 * 1024 + 3;
    // The item name is the index name with every "$I", in any letter case, turned into "$R". A
    // missing item is still listed under that derived name, and an item written in another case is
    // found and listed under its name on disk.
    const Case cases[] = {
        {"plain", "$IAB12CD.txt", IndexV1(1234, 0, u"C:\\Users\\bob\\report.txt"), "$RAB12CD.txt",
         "$RAB12CD.txt", "C:\\Users\\bob\\report.txt", 1234},
        {"$I twice in any case", "$IAB$i1.$Ixt", IndexV1(1, 0, u"C:\\a.$Ixt"), "$RAB$R1.$Rxt",
         "$RAB$R1.$Rxt", "C:\\a.$Ixt", 1},
        {"size above 4 GiB", "$IBIG.iso", IndexV1(fiveGiB, 0, u"C:\\big.iso"), "$RBIG.iso",
         "$RBIG.iso", "C:\\big.iso", static_cast<std::int64_t>(fiveGiB)},
        {"name cut at the first NUL", "$ICUT.txt",
         IndexV1(2, 0, std::u16string(u"C:\\cut.txt\0garbage after the end", 32)), "$RCUT.txt",
         "$RCUT.txt", "C:\\cut.txt", 2},
        {"missing item: still listed, as a file", "$IGONE.txt", IndexV1(3, 0, u"C:\\gone.txt"), "",
         "$RGONE.txt", "C:\\gone.txt", 3},
        {"version 2 with a name longer than 260", "$ILONG.txt", IndexV2(4, 0, longName),
         "$RLONG.txt", "$RLONG.txt", "C:\\" + std::string(300, 'x') + ".txt", 4},
        {"non-ASCII names", "$IUNI.txt", IndexV2(5, 0, u"C:\\J\u00FCrgen\\\u20AC \U0001F600.txt"),
         "$RUNI.txt", "$RUNI.txt", "C:\\J\xC3\xBCrgen\\\xE2\x82\xAC \xF0\x9F\x98\x80.txt", 5},
        {"item written in another letter case", "$IABC.TXT", IndexV1(6, 0, u"C:\\ABC.TXT"),
         "$rabc.txt", "$rabc.txt", "C:\\ABC.TXT", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        const std::string bin = f.vol + "$Recycle.Bin/S-1-5-21-1/";
        MakeDirs(bin);
        WriteFile(bin + c.indexName, c.indexBytes);
        // An empty itemOnDisk leaves the bin with the index only.
        if (!c.itemOnDisk.empty())
            WriteFile(bin + c.itemOnDisk, "data");
        const auto entries = f.List();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0]->BinFilename(), bin + c.expectedItem);
        EXPECT_EQ(entries[0]->IndexFileName(), bin + c.indexName);
        EXPECT_EQ(entries[0]->Origfilename(), c.expectedOrig);
        EXPECT_EQ(entries[0]->FileSize(), c.expectedSize);
        EXPECT_FALSE(entries[0]->isDirectory());
    }

    // The "$I" of a folder name is no index name: only the file name changes.
    Fixture f;
    // The volume's own path contains "$I". Only the index's file name is rewritten, never the
    // folders above it.
    const std::string bin = f.vol + "$Ivol/$Recycle.Bin/";
    MakeDirs(bin);
    WriteFile(bin + "$IX.txt", IndexV1(1, 0, u"C:\\x.txt"));
    TKLRecycler recycler(f.User());
    recycler.EnumFiles(f.vol + "$Ivol/");
    ASSERT_EQ(recycler.Files().size(), 1u);
    EXPECT_EQ(recycler.Files()[0]->BinFilename(), bin + "$RX.txt");
}

// An index that cannot be read hides nothing: its item is listed as "(unreadable index)" with
// the index (when it is a file) and the item's size, so that the item is wiped too.
TEST(Recycler, MalformedIndexFilesYieldUnreadableEntries) {
    const std::string v1 = IndexV1(1, 0, u"C:\\bad.txt");
    // Keeps the three 8-byte fields of a version 2 index, then writes the given name length and
    // nameBytes 'A' bytes. This gives a name with no NUL of any chosen size.
    auto v2WithLength = [](std::uint32_t length, std::size_t nameBytes) {
        std::string out = IndexV2(1, 0, u"");
        out.resize(24);
        PutLe(out, length, 4);
        out += std::string(nameBytes, 'A');
        return out;
    };
    struct Case {
        const char* what;
        std::function<void(const std::string& bin)> make; // creates "$IBAD.txt"
    };
    // Lengths of 0, beyond the file, beyond a Windows path, without a NUL inside, or cut off
    // before being read at all each leave the index unreadable. So do files cut short in the
    // header or the name field, and anything that is not a regular file.
    const Case cases[] = {
        {"empty", [](auto& b) { WriteFile(b + "$IBAD.txt", ""); }},
        {"version 2 with a name length of 0x7FFFFFFF",
         [&](auto& b) { WriteFile(b + "$IBAD.txt", v2WithLength(0x7FFFFFFF, 64)); }},
        {"shorter than the header", [&](auto& b) { WriteFile(b + "$IBAD.txt", v1.substr(0, 23)); }},
        {"fixed layout cut inside the name field",
         [&](auto& b) { WriteFile(b + "$IBAD.txt", v1.substr(0, 543)); }},
        {"fixed layout without NUL in the name field",
         [&](auto& b) {
             std::string bytes = v1;
             std::fill(bytes.begin() + 24, bytes.end(), 'A');
             WriteFile(b + "$IBAD.txt", bytes);
         }},
        {"version 2 without the length",
         [&](auto& b) { WriteFile(b + "$IBAD.txt", v2WithLength(0, 0).substr(0, 26)); }},
        {"version 2 of length 0", [&](auto& b) { WriteFile(b + "$IBAD.txt", v2WithLength(0, 8)); }},
        {"version 2 with a length beyond the file",
         [&](auto& b) { WriteFile(b + "$IBAD.txt", v2WithLength(10, 10)); }},
        {"version 2 with the largest length",
         [&](auto& b) { WriteFile(b + "$IBAD.txt", v2WithLength(0xFFFFFFFF, 16)); }},
        {"version 2 with a length beyond any Windows path",
         [&](auto& b) {
             std::string bytes = v2WithLength(40000, 80000);
             // Replacing the last unit with a NUL leaves the declared 40000 units fully present
             // and terminated, so only the size limit rejects it.
             bytes.replace(bytes.size() - 2, 2, std::string(2, '\0')); // NUL-terminated
             WriteFile(b + "$IBAD.txt", bytes);
         }},
        {"version 2 without NUL inside its length",
         [&](auto& b) { WriteFile(b + "$IBAD.txt", v2WithLength(5, 10)); }},
        {"a folder named like an index", [](auto& b) { MakeDirs(b + "$IBAD.txt"); }},
        {"a fifo named like an index",
         [](auto& b) { ASSERT_EQ(::mkfifo((b + "$IBAD.txt").c_str(), 0600), 0); }},
        {"a link to an index elsewhere",
         [&](auto& b) {
             // The link target lies inside the volume and is a valid index. It is still not read,
             // because the index itself is a link.
             WriteFile(b + "../../elsewhere-index", v1);
             Link(b + "../../elsewhere-index", b + "$IBAD.txt");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        const std::string bin = f.vol + "$Recycle.Bin/S-1-5-21-1/";
        MakeDirs(bin);
        c.make(bin);
        // Four bytes, so the unreadable entry's size of 4 comes from the item on disk.
        WriteFile(bin + "$RBAD.txt", "item");
        // The good neighbour is still read.
        WriteFile(bin + "$IGOOD.txt", IndexV1(1, 0, u"C:\\good.txt"));
        const auto entries = f.List();
        std::vector<std::string> flat = Flat(entries);
        // The two entries come in the file system's order, so they are sorted before comparing.
        std::sort(flat.begin(), flat.end());
        EXPECT_EQ(flat, (std::vector<std::string>{bin + "$RBAD.txt | (unreadable index)",
                                                  bin + "$RGOOD.txt | C:\\good.txt"}));
        // Only a regular file is an index: it is wiped with the item.
        struct stat st {};
        // lstat does not follow links, so the link case counts as no file and gets no index name.
        const bool indexIsFile =
            ::lstat((bin + "$IBAD.txt").c_str(), &st) == 0 && S_ISREG(st.st_mode);
        for (const auto& e : entries) {
            if (e->BinFilename() != bin + "$RBAD.txt")
                continue;
            EXPECT_TRUE(e->UnreadableIndex());
            EXPECT_EQ(e->FileSize(), 4);
            EXPECT_EQ(e->IndexFileName(), indexIsFile ? bin + "$IBAD.txt" : "");
        }
    }
}

TEST(Recycler, Info2RecordsAndTheirItems) {
    Fixture f;
    const std::string bin = f.vol + "RECYCLER/S-1-5-21-1/";
    MakeDirs(bin);
    MakeDirs(bin + "Dd12/sub");
    WriteFile(bin + "Dd12/sub/x.txt", "x");
    WriteFile(bin + "Dd12/y.txt", "y");
    WriteFile(bin + "Dc5.txt", "x");
    WriteFile(bin + "Dc6.txt", "x");
    WriteFile(bin + "Dc8", "x");
    Link(f.outside, bin + "Dc9.lnk");
    WriteFile(bin + "Dz10", "x");
    // A record whose item is missing is skipped, unlike a "$I" index without its item. A drive of
    // 26 has no letter, so that record is dropped, and the item Dz10 belongs only to the drive-25
    // record with the same number.
    const std::vector<Info2Record> records = {
        {"C:\\DOCS\\REPORT.TXT", 5, 2, 0, 100, u"C:\\docs\\report.txt"},
        {"D:\\WORK\\NOTES", 12, 3, 0, 200, u"D:\\work\\notes"}, // a folder: Dd12
        {"", 6, 2, 0, 0, u"  C:\\trim me.txt \t\r\n"},          // trimmed: Dc6.txt
        {"", 7, 2, 0, 0, u"C:\\restored.txt"},                  // Dc7.txt is gone
        {"", 8, 2, 0, 0, u"C:\\dir.d\\file"},                   // no extension: Dc8
        {"", 9, 2, 0, 0, u"C:\\link.lnk"},                      // a link: a file entry
        {"", 10, 26, 0, 0, u"C:\\bad drive"},                   // no drive letter
        {"", 11, 2, 0, 0, std::u16string(260, u'A')},           // no NUL in the name
        {"", 10, 25, 0, 0, u"Z:\\last drive"},                  // Dz10
    };
    std::string bytes = Info2(800, records);
    // 500 trailing bytes are less than one 800-byte record, so they add no entry.
    bytes += std::string(500, '\x01'); // a record cut off at the end is no record
    WriteFile(bin + "INFO2", bytes);
    // An ANSI-only INFO2 of 280-byte records in the other root.
    MakeDirs(f.vol + "RECYCLED");
    WriteFile(f.vol + "RECYCLED/Dc1.txt", "x");
    WriteFile(f.vol + "RECYCLED/Dc2.txt", "x");
    // The ANSI bytes are Windows-1252: 0xC9 and 0x80 become É and € in UTF-8, and the outer spaces
    // are trimmed.
    WriteFile(f.vol + "RECYCLED/INFO2", Info2(280, {{" C:\\CAF\xC9 \x80.TXT ", 1, 2, 0, 1, u""},
                                                    {std::string(260, 'B'), 2, 2, 0, 1, u""}}));

    // A folder item's original name ends with a backslash, and its children join onto it with
    // backslashes. Their bin paths use "/".
    const std::vector<std::string> expected = {
        bin + "Dc5.txt | C:\\docs\\report.txt",
        bin + "Dd12/ | D:\\work\\notes\\",
        "  " + bin + "Dd12/sub/ | D:\\work\\notes\\sub\\",
        "    " + bin + "Dd12/sub/x.txt | D:\\work\\notes\\sub\\x.txt",
        "  " + bin + "Dd12/y.txt | D:\\work\\notes\\y.txt",
        bin + "Dc6.txt | C:\\trim me.txt",
        bin + "Dc8 | C:\\dir.d\\file",
        bin + "Dc9.lnk | C:\\link.lnk",
        bin + "Dz10 | Z:\\last drive",
        f.vol + "RECYCLED/Dc1.txt | C:\\CAF\xC3\x89 \xE2\x82\xAC.TXT",
        // Its record has no NUL in the name: the item is listed all the same.
        f.vol + "RECYCLED/Dc2.txt | (unreadable index)",
    };
    const auto entries = f.List();
    EXPECT_EQ(Flat(entries), expected);
    ASSERT_GE(entries.size(), 2u);
    // The size 100 comes from the record, not the one-byte item. Entries read from an INFO2 carry
    // no index name.
    EXPECT_EQ(entries[0]->FileSize(), 100);
    EXPECT_EQ(entries[0]->IndexFileName(), "");
    EXPECT_TRUE(entries[1]->isDirectory());
    EXPECT_EQ(entries[1]->FileSize(), 200);
}

// An INFO2 whose header cannot be read is the index of the items beside it, which are listed as
// "(unreadable index)"; an INFO2 that is read but names no item leaves its items without index.
TEST(Recycler, MalformedInfo2HeadersYieldUnreadableEntries) {
    const std::vector<Info2Record> one = {{"C:\\A.TXT", 1, 2, 0, 1, u"C:\\a.txt"}};
    // kNone means the INFO2 reads but names no item. The item is then unreadable with no index.
    // kInfo2 means the INFO2 itself is unreadable and becomes the item's index. kReadable means
    // the record is read.
    enum Index { kNone, kInfo2, kReadable };
    struct Case {
        const char* what;
        std::string bytes;
        Index index;
    };
    // Only the low 16 bits of the record length count. 65536 reads as 0 and is rejected, while
    // 65536 + 800 reads as 800 and the record is read. A length of 279 stops short of the 280
    // bytes of fields read. A header-only file of count 0 reads fine but names nothing.
    const Case cases[] = {
        {"shorter than the record length field", Info2(800, one).substr(0, 15), kInfo2},
        {"header only", Info2(800, {}).substr(0, 20), kNone},
        {"record length 0", Info2(800, one).replace(12, 4, std::string(4, '\0')), kInfo2},
        {"record length below the fields read",
         Info2(800, one).replace(12, 4, std::string("\x17\x01\0\0", 4)), kInfo2}, // 279
        {"record length 65536: its low 16 bits are 0",
         Info2(800, one).replace(12, 4, std::string("\0\0\x01\0", 4)), kInfo2},
        {"record length 65536 + 800: its low 16 bits are 800",
         Info2(800, one).replace(12, 4, std::string("\x20\x03\x01\0", 4)), kReadable},
        {"one record cut short", Info2(800, one).substr(0, 20 + 799), kInfo2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        MakeDirs(f.vol + "RECYCLED");
        WriteFile(f.vol + "RECYCLED/INFO2", c.bytes);
        WriteFile(f.vol + "RECYCLED/Dc1.txt", "x");
        const auto entries = f.List();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0]->BinFilename(), f.vol + "RECYCLED/Dc1.txt");
        EXPECT_EQ(entries[0]->UnreadableIndex(), c.index != kReadable);
        EXPECT_EQ(entries[0]->IndexFileName(), c.index == kInfo2 ? f.vol + "RECYCLED/INFO2" : "");
        EXPECT_EQ(entries[0]->FileSize(), 1);
    }
}

// Beside readable entries of every kind of bin: a "$I" with an impossible name length, a "$I"
// cut short, a garbage INFO2 with and without items, a garbage .trashinfo and items without any
// index. Every item is listed, each unreadable one with its index, and the wipe list holds them
// all.
TEST(Recycler, EveryItemOfABinIsListed) {
    Fixture f;
    const std::string bin = f.vol + "$Recycle.Bin/S-1-5-21-1/";
    MakeDirs(bin + "$RDIR/sub");
    WriteFile(bin + "$RDIR/sub/x.txt", "x");
    WriteFile(bin + "$IGOOD.txt", IndexV1(3, 0, u"C:\\good.txt"));
    WriteFile(bin + "$RGOOD.txt", "ggg");
    std::string huge = IndexV2(1, 0, u"C:\\x");
    // A name length of 0x7FFFFFFF units, far beyond the file.
    huge.replace(24, 4, std::string("\xFF\xFF\xFF\x7F", 4));
    WriteFile(bin + "$IHUGE", huge);
    WriteFile(bin + "$RHUGE", "hhhhh");
    WriteFile(bin + "$ICUT", IndexV1(1, 0, u"C:\\cut").substr(0, 40));
    WriteFile(bin + "$RCUT", "cc");
    WriteFile(bin + "$IDIR", "garbage");
    WriteFile(bin + "$RLONE", "no index at all");
    // Not a "$R" name, so it is neither an item nor in the wipe list.
    WriteFile(bin + "desktop.ini", "not an item");
    MakeDirs(f.vol + "RECYCLER/S-1");
    WriteFile(f.vol + "RECYCLER/S-1/INFO2", "garbage garbage garbage");
    WriteFile(f.vol + "RECYCLER/S-1/Dc3.doc", "dddd");
    MakeDirs(f.vol + "RECYCLED");
    // A garbage INFO2 with no item beside it is itself listed as an unreadable entry, with no
    // index and size 0, so it still gets wiped.
    WriteFile(f.vol + "RECYCLED/INFO2", std::string(7, '\xFF'));
    const std::string trash = f.vol + ".Trash-" + f.uid + "/";
    Fixture::TrashItem(trash, "ok.txt", TrashInfo("/ok.txt"));
    Fixture::TrashItem(trash, "bad.txt", "\x01\x02 not an index");
    WriteFile(trash + "files/orphan.txt", "orphan");

    const auto entries = f.List();
    std::map<std::string, std::tuple<std::string, std::string, std::int64_t>> got;
    for (const auto& e : entries)
        got[e->BinFilename()] = {e->Origfilename(), e->IndexFileName(), e->FileSize()};
    const std::string u = "(unreadable index)";
    // Unreadable file items take their size from disk, while the folder item $RDIR/ has size 0.
    const std::map<std::string, std::tuple<std::string, std::string, std::int64_t>> expected = {
        {bin + "$RGOOD.txt", {"C:\\good.txt", bin + "$IGOOD.txt", 3}},
        {bin + "$RHUGE", {u, bin + "$IHUGE", 5}},
        {bin + "$RCUT", {u, bin + "$ICUT", 2}},
        {bin + "$RDIR/", {u, bin + "$IDIR", 0}},
        {bin + "$RLONE", {u, "", 15}},
        {f.vol + "RECYCLER/S-1/Dc3.doc", {u, f.vol + "RECYCLER/S-1/INFO2", 4}},
        {f.vol + "RECYCLED/INFO2", {u, "", 0}},
        {trash + "files/ok.txt", {"/ok.txt", trash + "info/ok.txt.trashinfo", 5}},
        {trash + "files/bad.txt", {u, trash + "info/bad.txt.trashinfo", 5}},
        {trash + "files/orphan.txt", {u, "", 6}},
    };
    EXPECT_EQ(got, expected);
    // UnreadableIndex is set exactly for entries whose original name is the marker.
    for (const auto& e : entries)
        EXPECT_EQ(e->UnreadableIndex(), e->Origfilename() == u) << e->BinFilename();
    // The folder item keeps its contents.
    for (const auto& e : entries)
        if (e->BinFilename() == bin + "$RDIR/") {
            EXPECT_TRUE(e->isDirectory());
            // With no original name to build on, the children hang below the marker and are joined
            // with "/".
            EXPECT_EQ(Flat(e->Files()), (std::vector<std::string>{
                                            bin + "$RDIR/sub/ | " + u + "/sub/",
                                            "  " + bin + "$RDIR/sub/x.txt | " + u + "/sub/x.txt"}));
        }

    // The wipe list holds every item, each of its children and every index file, readable or not.
    std::vector<std::string> wipe = RecyclerWipeList(entries);
    std::sort(wipe.begin(), wipe.end());
    std::vector<std::string> every = {
        trash + "files/bad.txt",
        trash + "files/ok.txt",
        trash + "files/orphan.txt",
        trash + "info/bad.txt.trashinfo",
        trash + "info/ok.txt.trashinfo",
        bin + "$ICUT",
        bin + "$IDIR",
        bin + "$IGOOD.txt",
        bin + "$IHUGE",
        bin + "$RCUT",
        bin + "$RDIR/",
        bin + "$RDIR/sub/",
        bin + "$RDIR/sub/x.txt",
        bin + "$RGOOD.txt",
        bin + "$RHUGE",
        bin + "$RLONE",
        f.vol + "RECYCLED/INFO2",
        f.vol + "RECYCLER/S-1/Dc3.doc",
        f.vol + "RECYCLER/S-1/INFO2",
    };
    std::sort(every.begin(), every.end());
    EXPECT_EQ(wipe, every);
}

TEST(Recycler, DeletedFolderTree) {
    Fixture f;
    const std::string bin = f.vol + "$Recycle.Bin/S-1-5-21-1/";
    MakeDirs(bin + "$RXYZ/a/b");
    WriteFile(bin + "$RXYZ/a/b/c.txt", "c");
    WriteFile(bin + "$RXYZ/a/d.txt", "d");
    WriteFile(bin + "$RXYZ/.hidden", "e");
    ASSERT_EQ(::mkfifo((bin + "$RXYZ/fifo").c_str(), 0600), 0);
    // The deletion time is set so the check below can tell the top entry, which has one, from its
    // children, which have none.
    WriteFile(bin + "$IXYZ", IndexV1(4096, FileTimeOf(sys_days{2024y / 1 / 1}), u"C:\\work\\proj"));

    const auto entries = f.List();
    // Hidden files and the fifo are children too. Only real folders end with "/" and get a
    // trailing backslash in their original name.
    const std::vector<std::string> expected = {
        bin + "$RXYZ/ | C:\\work\\proj",
        "  " + bin + "$RXYZ/.hidden | C:\\work\\proj\\.hidden",
        "  " + bin + "$RXYZ/a/ | C:\\work\\proj\\a\\",
        "    " + bin + "$RXYZ/a/b/ | C:\\work\\proj\\a\\b\\",
        "      " + bin + "$RXYZ/a/b/c.txt | C:\\work\\proj\\a\\b\\c.txt",
        "    " + bin + "$RXYZ/a/d.txt | C:\\work\\proj\\a\\d.txt",
        "  " + bin + "$RXYZ/fifo | C:\\work\\proj\\fifo",
    };
    EXPECT_EQ(Flat(entries), expected);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0]->isDirectory());
    EXPECT_EQ(entries[0]->FileSize(), 4096);
    EXPECT_TRUE(IsDateTimeSet(entries[0]->DeleteTime()));
    // Child entries carry no index, time or size; only folders are folders.
    std::function<void(const TRecylceEntry&)> check = [&](const TRecylceEntry& e) {
        for (const auto& child : e.Files()) {
            EXPECT_EQ(child->IndexFileName(), "");
            EXPECT_FALSE(IsDateTimeSet(child->DeleteTime()));
            EXPECT_EQ(child->FileSize(), 0);
            EXPECT_EQ(child->isDirectory(), child->BinFilename().back() == '/');
            check(*child);
        }
    };
    check(*entries[0]);
}

TEST(Recycler, LinksInBinsAreFileEntriesAndNeverFollowed) {
    Fixture f;
    const std::string bin = f.vol + "$Recycle.Bin/S-1-5-21-1/";
    MakeDirs(bin + "$RDIR");
    WriteFile(bin + "$ILINK", IndexV1(1, 0, u"C:\\link"));
    // The item itself is a link to the folder holding secret.txt. It must be listed as one file
    // and not entered.
    Link(f.outside, bin + "$RLINK");
    WriteFile(bin + "$IDIR", IndexV1(1, 0, u"C:\\dir"));
    Link(f.outside, bin + "$RDIR/inner-link");
    const std::string trash = f.vol + ".Trash-" + f.uid + "/";
    MakeDirs(trash + "files/dir");
    MakeDirs(trash + "info");
    Link(f.outside, trash + "files/link");
    // A relative Path in the volume's own trash is resolved against the volume, giving vol +
    // "link".
    WriteFile(trash + "info/link.trashinfo", TrashInfo("link"));
    Link(f.outside, trash + "files/dir/inner-link");
    WriteFile(trash + "info/dir.trashinfo", TrashInfo("dir"));

    const auto entries = f.List();
    EXPECT_FALSE(MentionsSecret(entries)) << testing::PrintToString(Flat(entries));
    std::vector<std::string> lines = Flat(entries);
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected = {
        bin + "$RDIR/ | C:\\dir",
        "  " + bin + "$RDIR/inner-link | C:\\dir\\inner-link",
        bin + "$RLINK | C:\\link",
        trash + "files/dir/ | " + f.vol + "dir",
        "  " + trash + "files/dir/inner-link | " + f.vol + "dir/inner-link",
        trash + "files/link | " + f.vol + "link",
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    // The only children are links, so none may count as a folder.
    for (const auto& e : entries)
        for (const auto& child : e->Files())
            EXPECT_FALSE(child->isDirectory()) << child->BinFilename();
    // Nothing was written through the links.
    EXPECT_EQ(test::ReadFile(f.outside + "secret.txt"), "must never be listed");
}

TEST(Recycler, TrashFoldersThatMustNotBeRead) {
    struct Case {
        const char* what;
        bool needsRoot;
        std::size_t entries;
        std::function<void(Fixture&)> setup;
    };
    const auto own = [](Fixture& f) { return f.vol + ".Trash-" + f.uid + "/"; };
    const auto bait = [](const std::string& trash) {
        Fixture::TrashItem(trash, "bait.txt", TrashInfo("bait.txt"));
    };
    const auto chownTo = [](const std::string& path, uid_t uid) {
        // lchown changes the folder or link itself, never a link's target. A gid of -1 leaves the
        // group as it is.
        ASSERT_EQ(::lchown(path.c_str(), uid, static_cast<gid_t>(-1)), 0) << path;
    };
    // A trash folder is read only when it and its files/ and info/ are no links and belong to the
    // user. The shared .Trash must also be a real folder with the sticky bit.
    const Case cases[] = {
        {"a real trash folder of the user is read", false, 1, [&](Fixture& f) { bait(own(f)); }},
        {".Trash-$uid that is a link", false, 0,
         [&](Fixture& f) {
             bait(f.outside + "trash/");
             Link(f.outside + "trash", f.vol + ".Trash-" + f.uid);
         }},
        {".Trash-$uid of another user", true, 0,
         [&](Fixture& f) {
             bait(own(f));
             chownTo(own(f), 12345);
         }},
        {"files/ that is a link", false, 0,
         [&](Fixture& f) {
             bait(f.outside + "trash/");
             MakeDirs(own(f) + "info");
             WriteFile(own(f) + "info/bait.txt.trashinfo", TrashInfo("bait.txt"));
             Link(f.outside + "trash/files", own(f) + "files");
         }},
        {"info/ that is a link", false, 0,
         [&](Fixture& f) {
             bait(f.outside + "trash/");
             MakeDirs(own(f) + "files");
             WriteFile(own(f) + "files/bait.txt", "x");
             Link(f.outside + "trash/info", own(f) + "info");
         }},
        {".Trash without the sticky bit", false, 0,
         [&](Fixture& f) {
             bait(f.vol + ".Trash/" + f.uid + "/");
             ::chmod((f.vol + ".Trash").c_str(), 0777);
         }},
        {".Trash that is a link to a sticky folder", false, 0,
         [&](Fixture& f) {
             bait(f.outside + "shared/" + f.uid + "/");
             ::chmod((f.outside + "shared").c_str(), 01777);
             Link(f.outside + "shared", f.vol + ".Trash");
         }},
        {".Trash/$uid that is a link", false, 0,
         [&](Fixture& f) {
             bait(f.outside + "trash/");
             MakeDirs(f.vol + ".Trash");
             ::chmod((f.vol + ".Trash").c_str(), 01777);
             Link(f.outside + "trash", f.vol + ".Trash/" + f.uid);
         }},
        {".Trash/$uid made by another user", true, 0,
         [&](Fixture& f) {
             bait(f.vol + ".Trash/" + f.uid + "/");
             ::chmod((f.vol + ".Trash").c_str(), 01777);
             chownTo(f.vol + ".Trash/" + f.uid, 12345);
         }},
        {"a home trash that is a link", false, 0,
         [&](Fixture& f) {
             bait(f.outside + "trash/");
             Link(f.outside + "trash", f.home + ".local/share/Trash");
         }},
        {"a home trash of another user", true, 0,
         [&](Fixture& f) {
             bait(f.home + ".local/share/Trash/");
             chownTo(f.home + ".local/share/Trash", 12345);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Printing and continuing skips just this case. GTEST_SKIP would end the whole test and
        // skip the cases after it.
        if (c.needsRoot && !test::IsRoot()) {
            std::cout << "[ SKIPPED  ] " << c.what << ": chown needs root\n";
            continue;
        }
        Fixture f;
        c.setup(f);
        // List(true) makes the home trash part of this volume for the home-trash cases.
        const auto entries = f.List(true);
        EXPECT_EQ(entries.size(), c.entries) << testing::PrintToString(Flat(entries));
    }
}

TEST(Recycler, TrashEntries) {
    Fixture f;
    const std::string trash = f.home + ".local/share/Trash/";
    const std::string base = f.home + ".local/share/";
    Fixture::TrashItem(trash, "a.txt", TrashInfo("/home/u/a.txt", "2024-03-05T14:22:10"));
    Fixture::TrashItem(trash, "b c\xC3\xBC.txt",
                       TrashInfo("/home/u/b%20c%C3%BC%2.txt%", "2024-12-31T23:59:59.25"));
    Fixture::TrashItem(
        trash, "rel.txt",
        "[Trash Info]\r\nPath = docs/rel.txt\r\nDeletionDate=2024-02-30T10:00:00\r\n");
    Fixture::TrashItem(trash, "old", TrashInfo("/home/u/old"), true);
    Fixture::TrashItem(trash, "old2", TrashInfo("/home/u/old2"), true);
    // A Linux name may end with "\": it is no delimiter there.
    Fixture::TrashItem(trash, "back", TrashInfo("/home/u/back%5C"), true);
    // Lines read as size, a second number, then the folder name. "old" gets 4096. "bad line" is
    // skipped, and "12 x old2x" fails on its second field and names no existing folder anyway, so
    // old2 stays at 0.
    WriteFile(trash + "directorysizes", "4096 1700000000 old\nbad line\n12 x old2x\n");
    // An index without its item is skipped. Items without their index, or whose index does not
    // read as such (not an index name, a special file, a link, too large), are listed as
    // "(unreadable index)".
    WriteFile(trash + "info/gone.txt.trashinfo", TrashInfo("/home/u/gone.txt"));
    WriteFile(trash + "files/orphan.txt", "x");
    Fixture::TrashItem(trash, "nogroup.txt", "Path=/home/u/nogroup.txt\n");
    Fixture::TrashItem(trash, "nopath.txt", "[Trash Info]\nDeletionDate=2024-03-05T14:22:10\n");
    Fixture::TrashItem(trash, "other.txt", "[Other]\nPath=/home/u/other.txt\n");
    WriteFile(trash + "files/upper.txt", "x");
    WriteFile(trash + "info/upper.txt.TRASHINFO", TrashInfo("/home/u/upper.txt"));
    WriteFile(trash + "files/fifo.txt", "x");
    ASSERT_EQ(::mkfifo((trash + "info/fifo.txt.trashinfo").c_str(), 0600), 0);
    WriteFile(trash + "files/linked.txt", "x");
    WriteFile(f.outside + "linked.trashinfo", TrashInfo("/home/u/linked.txt"));
    Link(f.outside + "linked.trashinfo", trash + "info/linked.txt.trashinfo");
    WriteFile(trash + "files/big.txt", "x");
    WriteFile(trash + "info/big.txt.trashinfo",
              TrashInfo("/home/u/big.txt") + std::string(70000, '#'));

    const auto entries = f.List(true);
    std::map<std::string, const TRecylceEntry*> byName;
    std::map<std::string, std::string> unreadable; // item -> index
    for (const auto& e : entries) {
        // Strips the trash path and "files/" (6 characters), leaving the item's own name.
        const std::string name = e->BinFilename().substr(trash.size() + 6);
        if (e->UnreadableIndex())
            unreadable[name] = e->IndexFileName();
        else
            byName[name] = e.get();
    }
    std::vector<std::string> names;
    for (const auto& [name, e] : byName)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b c\xC3\xBC.txt", "back/", "old/", "old2/",
                                               "rel.txt"}));
    const std::string info = trash + "info/";
    // Special files, links and names not ending in ".trashinfo" exactly do not count as indexes,
    // so their items get no index name. Files that read as indexes but lack the group, the Path or
    // the right group keep theirs.
    EXPECT_EQ(unreadable, (std::map<std::string, std::string>{
                              {"big.txt", info + "big.txt.trashinfo"},
                              {"fifo.txt", ""},
                              {"linked.txt", ""},
                              {"nogroup.txt", info + "nogroup.txt.trashinfo"},
                              {"nopath.txt", info + "nopath.txt.trashinfo"},
                              {"orphan.txt", ""},
                              {"other.txt", info + "other.txt.trashinfo"},
                              {"upper.txt", ""},
                          }));
    // byName[] inserts a null pointer for a missing name, so the checks below would dereference
    // null if a readable entry were missing.
    if (names.size() != 6)
        return;
    EXPECT_EQ(Flat(byName["back/"]->Files()),
              std::vector<std::string>{trash + "files/back/inner.txt | /home/u/back\\/inner.txt"});
    const TRecylceEntry& a = *byName["a.txt"];
    EXPECT_EQ(a.Origfilename(), "/home/u/a.txt");
    EXPECT_EQ(a.IndexFileName(), trash + "info/a.txt.trashinfo");
    EXPECT_EQ(a.DeleteTime(), Local(2024y / 3 / 5, 14h, 22min, 10s));
    EXPECT_EQ(a.FileSize(), 5);
    const TRecylceEntry& b = *byName["b c\xC3\xBC.txt"];
    EXPECT_EQ(b.Origfilename(), "/home/u/b c\xC3\xBC%2.txt%"); // broken escapes stay as written
    EXPECT_EQ(b.DeleteTime(), Local(2024y / 12 / 31, 23h, 59min, 59s) + milliseconds{250});
    const TRecylceEntry& rel = *byName["rel.txt"];
    EXPECT_EQ(rel.Origfilename(), base + "docs/rel.txt");
    EXPECT_FALSE(IsDateTimeSet(rel.DeleteTime())) << "February 30th";
    const TRecylceEntry& old = *byName["old/"];
    EXPECT_TRUE(old.isDirectory());
    EXPECT_EQ(old.Origfilename(), "/home/u/old");
    EXPECT_EQ(old.FileSize(), 4096);
    EXPECT_EQ(Flat(old.Files()),
              std::vector<std::string>{trash + "files/old/inner.txt | /home/u/old/inner.txt"});
    // No valid directorysizes line names old2, so its size is 0.
    EXPECT_EQ(byName["old2/"]->FileSize(), 0);
}

// The sizes of deleted folders come from "directorysizes" only where both numbers of a line
// are digits that fit: a crafted size neither overflows (UBSan checks that) nor counts.
TEST(Recycler, DirectorySizesAreReadWithoutOverflow) {
    Fixture f;
    const std::string trash = f.vol + ".Trash-" + f.uid + "/";
    for (const char* name : {"a", "b", "c", "d", "e"})
        Fixture::TrashItem(trash, name, TrashInfo(std::string("/") + name), true);
    // 18 bytes of 0x80 made the former digit loop overflow before the digits were checked.
    WriteFile(trash + "directorysizes",
              std::string(18, '\x80') + " 1 a\n" + "99999999999999999999 1 b\n" +
                  "9223372036854775808 1 c\n" + "7 x d\n" + "9223372036854775807 1700000000 e\n");
    std::map<std::string, std::int64_t> sizes;
    for (const auto& e : f.List())
        sizes[e->Origfilename()] = e->FileSize();
    const std::map<std::string, std::int64_t> expected = {
        {"/a", 0}, {"/b", 0}, {"/c", 0}, {"/d", 0}, {"/e", INT64_MAX}};
    EXPECT_EQ(sizes, expected);
}

TEST(Recycler, FileTimesBecomeLocalTimeByTheRulesOfTheirDate) {
    // Central European rules: UTC+1 in winter, UTC+2 from the last Sunday of March to the last
    // Sunday of October at 03:00.
    ScopedTimeZone cet("CET-1CEST,M3.5.0,M10.5.0/3");
    struct Case {
        std::uint64_t fileTime;
        std::optional<TDateTime> local;
    };
    // July noon UTC is 14:00 in summer time, and January noon is 13:00 with its milliseconds kept.
    // 23:30 UTC on the last day of 1999 becomes 00:30 in 2000, and 0 is 01:00 on 1 January 1601.
    // Values with the top bit set convert to no time at all.
    const Case cases[] = {
        {FileTimeOf(sys_days{2024y / 7 / 1} + 12h), Local(2024y / 7 / 1, 14h)},
        {FileTimeOf(sys_days{2024y / 1 / 15} + 12h + milliseconds{500}),
         Local(2024y / 1 / 15, 13h) + milliseconds{500}},
        {FileTimeOf(sys_days{1999y / 12 / 31} + 23h + 30min), Local(2000y / 1 / 1, 0h, 30min)},
        {0, Local(1601y / 1 / 1, 1h)},
        {0x8000000000000000ull, std::nullopt},
        {~0ull, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileTime);
        const TDateTime t = FileTimeToLocalDateTime(c.fileTime);
        if (c.local)
            EXPECT_EQ(t, *c.local);
        else
            EXPECT_FALSE(IsDateTimeSet(t));
    }
}

TEST(Recycler, EventsRunEveryHundredIndexFilesAndChildren) {
    Fixture f;
    const std::string bin = f.vol + "$Recycle.Bin/";
    MakeDirs(bin);
    // 201 indexes whose items are missing are still listed, and $R0 below is the item of $I0.
    for (int i = 0; i < 201; ++i)
        WriteFile(bin + "$I" + std::to_string(i), IndexV1(1, 0, u"C:\\x"));
    MakeDirs(bin + "$R0");
    for (int i = 0; i < 101; ++i)
        WriteFile(bin + "$R0/" + std::to_string(i), "");
    // INFO2 records do not count.
    MakeDirs(f.vol + "RECYCLER");
    // All 150 records name Dc1.txt, so each becomes its own entry, giving 201 + 150 entries.
    std::vector<Info2Record> records(150, {"", 1, 2, 0, 0, u"C:\\a.txt"});
    WriteFile(f.vol + "RECYCLER/INFO2", Info2(800, records));
    WriteFile(f.vol + "RECYCLER/Dc1.txt", "");

    TKLRecycler recycler(f.User());
    int calls = 0;
    recycler.SetProcessMessages([&] { ++calls; });
    recycler.EnumFiles(f.vol);
    EXPECT_EQ(recycler.Files().size(), 201u + 150u);
    // Calls come at the 0th, 100th and 200th index file and at the 0th and 100th child of the $R0
    // folder, which has 101 children.
    EXPECT_EQ(calls, 3 + 2); // index files 0, 100, 200; children 0 and 100 of $R0
}

// Whether this file system grants leases, which tell that another process has a file open.
bool LeasesWork(const std::string& folder) {
    const std::string probe = folder + "lease-probe";
    WriteFile(probe, "");
    // F_SETLEASE with F_WRLCK succeeds only where the file system grants leases. A refusal here
    // means the open-elsewhere check below cannot be observed.
    const int fd = ::open(probe.c_str(), O_RDONLY);
    const bool ok = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
    if (fd >= 0)
        ::close(fd);
    ::unlink(probe.c_str());
    return ok;
}

TEST(Recycler, AnIndexFileOpenElsewhereStopsTheVolumeAndKeepsWhatWasRead) {
    Fixture f;
    if (!LeasesWork(f.dir.Path()))
        GTEST_SKIP() << "the temporary folder's file system grants no leases";
    const std::string bin = f.vol + "$Recycle.Bin/";
    MakeDirs(bin + "S-1");
    WriteFile(bin + "$IA.txt", IndexV1(1, 0, u"C:\\a.txt"));
    WriteFile(bin + "S-1/$IB.txt", IndexV1(1, 0, u"C:\\b.txt"));
    MakeDirs(f.vol + "RECYCLER");
    WriteFile(f.vol + "RECYCLER/INFO2", Info2(800, {{"", 1, 2, 0, 1, u"C:\\c.txt"}}));
    WriteFile(f.vol + "RECYCLER/Dc1.txt", "x");

    // Holding this index open is what makes the reader give up on the volume.
    const int held = ::open((bin + "S-1/$IB.txt").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    TKLRecycler recycler(f.User());
    try {
        // $IA.txt in the root is read before the subfolder S-1. The RECYCLER bin after it is never
        // reached.
        recycler.EnumFiles(f.vol);
        ADD_FAILURE() << "no error raised";
    } catch (const std::system_error& e) {
        // The error names the index that is held open.
        EXPECT_NE(std::string(e.what()).find(bin + "S-1/$IB.txt"), std::string::npos) << e.what();
    }
    ::close(held);
    // The entry read before the error stays, while everything after it on the volume is missing.
    ASSERT_EQ(recycler.Files().size(), 1u);
    EXPECT_EQ(recycler.Files()[0]->BinFilename(), bin + "$RA.txt");

    // With the descriptor closed, all three entries are read.
    recycler.EnumFiles(f.vol); // closed again: the whole volume reads
    EXPECT_EQ(recycler.Files().size(), 3u);
}

TEST(Recycler, WipeListOrder) {
    auto entry = [](std::string bin, std::string index = "") {
        auto e = std::make_unique<TRecylceEntry>();
        e->SetIsDirectory(bin.back() == '/');
        e->SetBinFilename(std::move(bin));
        e->SetIndexFileName(std::move(index));
        return e;
    };
    TRecylceEntries entries;
    entries.push_back(entry("/v/bin/$RA", "/v/bin/$IA"));
    auto folder = entry("/v/bin/$RF/", "/v/bin/$IF");
    folder->AddFile(entry("/v/bin/$RF/f1"));
    auto& sub = folder->AddFile(entry("/v/bin/$RF/sub/"));
    sub.AddFile(entry("/v/bin/$RF/sub/s1"));
    sub.AddFile(entry("/v/bin/$RF/sub/deeper/"));
    folder->AddFile(entry("/v/bin/$RF/f2"));
    entries.push_back(std::move(folder));
    // The second entry's item is already in the list, so only its index "$ia" is added.
    entries.push_back(entry("/v/bin/$RA", "/v/bin/$ia")); // the same item under a second index
    entries.push_back(entry("/v/RECYCLER/Dc1.txt"));
    entries.push_back(entry("/v/RECYCLER/Dc2.txt"));

    // Each entry's item comes first, or for a folder its children depth first with each folder
    // after its contents, and then its index. Entries without an index add the item only.
    EXPECT_EQ(RecyclerWipeList(entries),
              (std::vector<std::string>{
                  "/v/bin/$RA", "/v/bin/$IA", "/v/bin/$RF/f1", "/v/bin/$RF/sub/s1",
                  "/v/bin/$RF/sub/deeper/", "/v/bin/$RF/sub/", "/v/bin/$RF/f2", "/v/bin/$RF/",
                  "/v/bin/$IF", "/v/bin/$ia", "/v/RECYCLER/Dc1.txt", "/v/RECYCLER/Dc2.txt"}));

    // A shared table: what is listed already is left out, and what is added goes into it.
    std::unordered_set<std::string> listed = {"/v/RECYCLER/Dc1.txt", "/v/bin/$IA"};
    // The table already holds two of the twelve paths, so ten come back and the table grows to all
    // twelve. A third call then finds nothing new.
    const auto list = RecyclerWipeList(entries, listed);
    EXPECT_EQ(std::count(list.begin(), list.end(), "/v/RECYCLER/Dc1.txt"), 0);
    EXPECT_EQ(std::count(list.begin(), list.end(), "/v/bin/$IA"), 0);
    EXPECT_EQ(list.size(), 10u);
    EXPECT_EQ(listed.size(), 12u);
    EXPECT_TRUE(RecyclerWipeList(entries, listed).empty());
}

TEST(Recycler, WipeListOfARealScan) {
    Fixture f;
    const std::string bin = f.vol + "$Recycle.Bin/";
    MakeDirs(bin + "$RD/x/y");
    WriteFile(bin + "$RD/x/y/z.txt", "z");
    WriteFile(bin + "$RD/w.txt", "w");
    WriteFile(bin + "$ID", IndexV1(1, 0, u"C:\\d"));
    // Two spellings of one index name on a case-sensitive volume point to the same item.
    WriteFile(bin + "$IE.txt", IndexV1(1, 0, u"C:\\e.txt"));
    // Both index spellings are listed, while the one item they share, $RE.txt, appears once.
    WriteFile(bin + "$iE.txt", IndexV1(1, 0, u"C:\\e.txt"));
    WriteFile(bin + "$RE.txt", "e");
    Fixture::TrashItem(f.vol + ".Trash-" + f.uid + "/", "t", TrashInfo("t"), true);

    const auto list = RecyclerWipeList(f.List());
    const auto pos = [&](const std::string& p) {
        return std::find(list.begin(), list.end(), p) - list.begin();
    };
    const std::string trash = f.vol + ".Trash-" + f.uid + "/";
    const std::vector<std::string> all = {bin + "$RD/x/y/z.txt", bin + "$RD/x/y/",
                                          bin + "$RD/x/",        bin + "$RD/w.txt",
                                          bin + "$RD/",          bin + "$ID",
                                          bin + "$RE.txt",       bin + "$IE.txt",
                                          bin + "$iE.txt",       trash + "files/t/inner.txt",
                                          trash + "files/t/",    trash + "info/t.trashinfo"};
    EXPECT_EQ(list.size(), all.size()) << testing::PrintToString(list);
    for (const std::string& p : all)
        EXPECT_EQ(std::count(list.begin(), list.end(), p), 1) << p;
    // Contents come before their folder, and a folder's index, or its .trashinfo, follows the
    // folder right away.
    EXPECT_LT(pos(bin + "$RD/x/y/z.txt"), pos(bin + "$RD/x/y/"));
    EXPECT_LT(pos(bin + "$RD/x/y/"), pos(bin + "$RD/x/"));
    EXPECT_LT(pos(bin + "$RD/x/"), pos(bin + "$RD/"));
    EXPECT_LT(pos(bin + "$RD/w.txt"), pos(bin + "$RD/"));
    EXPECT_EQ(pos(bin + "$ID"), pos(bin + "$RD/") + 1);
    EXPECT_LT(pos(trash + "files/t/inner.txt"), pos(trash + "files/t/"));
    EXPECT_EQ(pos(trash + "info/t.trashinfo"), pos(trash + "files/t/") + 1);
}

} // namespace
} // namespace purgix
