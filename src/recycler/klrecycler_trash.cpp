// The reader of the freedesktop.org trash folders: the .trashinfo index of every item in files/,
// and the sizes of deleted folders from the directorysizes cache.
#include "recycler/klrecycler.h"

#include "recycler/klrecycler_internal.h"

#include "platform/text.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <map>
#include <unordered_set>

namespace purgix {

using namespace recycler;

namespace {

// Trash index files: a Path= line of an encoded PATH_MAX path fits many times over.
constexpr std::size_t kTrashInfoLimit = 64 * 1024;
// A directorysizes cache larger than this is not read at all, so every deleted folder of that
// trash gets size 0.
constexpr std::size_t kDirectorySizesLimit = 16 * 1024 * 1024;
constexpr std::string_view kTrashInfoSuffix = ".trashinfo";

// Decodes %XX escapes of two hex digits: "My%20Dir" becomes "My Dir". A "%" without two hex digits
// after it, as in "%zz" or a trailing "%4", is copied unchanged.
std::string PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && platform::HexDigit(text[i + 1]) >= 0 &&
            platform::HexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(platform::HexDigit(text[i + 1]) * 16 +
                                     platform::HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i]; // not an escape: kept as written
        }
    }
    return out;
}

// Parses "YYYY-MM-DDThh:mm:ss" (local time), optionally followed by a fraction of a second.
TDateTime ParseTrashDate(std::string_view text) {
    using namespace std::chrono;
    // Reads `count` decimal digits at `pos`. It fails when the text is too short, so once all six
    // fields have parsed the text holds at least 19 characters and the separator checks after them
    // index safely.
    const auto digits = [&](std::size_t pos, std::size_t count, int& value) {
        value = 0;
        if (pos + count > text.size())
            return false;
        for (std::size_t i = pos; i < pos + count; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return false;
            value = value * 10 + (text[i] - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, s;
    if (!digits(0, 4, y) || !digits(5, 2, mo) || !digits(8, 2, d) || !digits(11, 2, h) ||
        !digits(14, 2, mi) || !digits(17, 2, s) || text[4] != '-' || text[7] != '-' ||
        text[10] != 'T' || text[13] != ':' || text[16] != ':')
        return {};
    std::int64_t fraction = 0;
    // Digits after the dot become 100 ns units: ".5" gives 5 × 1,000,000 = 5,000,000 units, half a
    // second. After seven digits the scale reaches 0, so further digits add nothing. A lone
    // trailing "." is rejected.
    if (text.size() > 19) {
        if (text[19] != '.' || text.size() == 20)
            return {};
        std::int64_t scale = 1'000'000;
        for (std::size_t i = 20; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9')
                return {};
            fraction += (text[i] - '0') * scale;
            scale /= 10;
        }
    }
    // date.ok() rejects days such as February 30. An hour of 24 or a second of 60 also gives the
    // unset time.
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)},
                              day{static_cast<unsigned>(d)}};
    if (!date.ok() || h > 23 || mi > 59 || s > 59)
        return {};
    // The fields are composed as local time, with no time-zone conversion, because the file
    // records local time.
    return TDateTime{local_days{date}.time_since_epoch() + hours{h} + minutes{mi} + seconds{s} +
                     TDateTimeUnits{fraction}};
}

struct TrashInfo {
    std::string path;
    TDateTime deleteTime{};
};

// Reads a .trashinfo file: the keys Path (required) and DeletionDate of its "[Trash Info]"
// group, the first of each.
std::optional<TrashInfo> ParseTrashInfo(const std::string& text) {
    std::optional<std::string> path;
    std::optional<std::string> date;
    bool inGroup = false;
    bool sawGroup = false;
    std::size_t start = 0;
    // The test uses "<=" so that a last line without a newline is still read. A text ending in
    // "\n" yields one final empty line, which is skipped.
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // Any other group header ends the Trash Info group. A later "[Trash Info]" header
            // opens it again.
            inGroup = line == "[Trash Info]";
            sawGroup = sawGroup || inGroup;
            continue;
        }
        if (!inGroup)
            continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        // Spaces around "=" are dropped, so "Path = /a" gives key "Path" and value "/a".
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        std::string value = line.substr(eq + 1);
        value.erase(0, value.find_first_not_of(' '));
        // Only the first Path and the first DeletionDate count. Repeated keys are ignored.
        if (key == "Path" && !path)
            path = value;
        else if (key == "DeletionDate" && !date)
            date = value;
    }
    // Without the group or a non-empty Path there is no result, and the caller lists the item as
    // an unreadable-index entry.
    if (!sawGroup || !path || path->empty())
        return std::nullopt;
    TrashInfo info;
    info.path = PercentDecode(*path);
    // A missing or malformed date leaves the deletion time unset; the path alone still makes the
    // index readable.
    if (date)
        info.deleteTime = ParseTrashDate(*date);
    return info;
}

// The "directorysizes" cache of a trash folder: one line per deleted folder,
// "SIZE MTIME PERCENT-ENCODED-NAME". Lines that do not read so are ignored.
std::map<std::string, std::int64_t> ReadDirectorySizes(int trashFd, const std::string& path) {
    std::map<std::string, std::int64_t> sizes;
    IndexReader file;
    // Opened without `exclusive`, so a cache that another process has open is still read. A
    // missing cache gives an empty map.
    if (!file.Open(trashFd, "directorysizes", path, false))
        return sizes;
    const auto text = file.ReadAll(kDirectorySizesLimit);
    if (!text)
        return sizes;
    std::size_t start = 0;
    while (start < text->size()) {
        auto end = text->find('\n', start);
        if (end == std::string::npos)
            end = text->size();
        const std::string line = text->substr(start, end - start);
        start = end + 1;
        const auto sp1 = line.find(' ');
        // The name is everything after the second space: "4096 12 My%20Dir" gives size 4096 and
        // name "My Dir".
        const auto sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
        if (sp2 == std::string::npos)
            continue;
        // Both numbers are checked digit by digit and for overflow before they count.
        const auto size =
            platform::ParseUnsigned<std::uint64_t>(std::string_view(line).substr(0, sp1));
        const auto mtime = platform::ParseUnsigned<std::uint64_t>(
            std::string_view(line).substr(sp1 + 1, sp2 - sp1 - 1));
        const std::string name = PercentDecode(line.substr(sp2 + 1));
        // A size above INT64_MAX or an empty name drops the line. For duplicate names emplace
        // keeps the first.
        if (size && mtime && *size <= static_cast<std::uint64_t>(INT64_MAX) && !name.empty())
            sizes.emplace(name, static_cast<std::int64_t>(*size));
    }
    return sizes;
}

} // namespace

// `seen` holds the device and inode of every trash folder already read, so one folder reached
// under two names is read only once.
void TKLRecycler::ScanUserTrash(int parentFd, const std::string& name,
                                const std::string& trashFolder, const std::string& relativeBase,
                                std::vector<std::pair<dev_t, ino_t>>& seen) {
    // A trash folder counts only as a real folder (never a link) that belongs to the user:
    // anything else may hold what someone else put there.
    const UniqueFd fd = OpenFolderAt(parentFd, name);
    struct stat st {};
    // The owner check comes before the `seen` check, so a folder owned by someone else is never
    // recorded.
    if (!fd || ::fstat(fd.Get(), &st) != 0 || st.st_uid != FUser.uid)
        return;
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    if (std::find(seen.begin(), seen.end(), id) != seen.end())
        return;
    seen.push_back(id);
    ScanTrashFolderAt(fd.Get(), trashFolder, relativeBase);
}

void TKLRecycler::ScanTrashFolder(const std::string& trashFolder, const std::string& relativeBase) {
    // The folder is opened without its trailing "/", while the paths built from it get one.
    const UniqueFd fd = OpenFolderAt(AT_FDCWD, platform::WithoutTrailingSlash(trashFolder));
    if (fd)
        ScanTrashFolderAt(fd.Get(), WithSlash(trashFolder), WithSlash(relativeBase));
}

void TKLRecycler::ScanTrashFolderAt(int trashFd, const std::string& trashFolder,
                                    const std::string& relativeBase) {
    // Both files/ and info/ must open; otherwise this trash folder adds nothing.
    const UniqueFd filesFd = OpenFolderAt(trashFd, "files");
    const UniqueFd infoFd = OpenFolderAt(trashFd, "info");
    if (!filesFd || !infoFd)
        return;
    const std::string filesPath = trashFolder + "files/";
    const std::string infoPath = trashFolder + "info/";
    const auto sizes = ReadDirectorySizes(trashFd, trashFolder + "directorysizes");
    std::unordered_set<std::string> reached; // the items that an index names
    std::size_t count = 0;
    for (const DirEntry& info : ListAt(infoFd.Get())) {
        // Only regular files in info/ whose names end in ".trashinfo" after at least one character
        // count. A file named just ".trashinfo" is skipped.
        if (info.kind != Kind::file || info.name.size() <= kTrashInfoSuffix.size() ||
            info.name.compare(info.name.size() - kTrashInfoSuffix.size(), std::string::npos,
                              kTrashInfoSuffix) != 0)
            continue;
        CallEvery100(FProcessMessages, count++);
        const std::string itemName =
            info.name.substr(0, info.name.size() - kTrashInfoSuffix.size());
        struct stat st {};
        // `st` receives the item's status; its size is used below for anything that is not a
        // folder.
        const Kind kind = KindAt(filesFd.Get(), itemName, &st);
        // An index whose item is gone gives no entry, and the index itself is not listed.
        if (kind == Kind::missing)
            continue; // an index without its item
        const std::string indexPath = infoPath + info.name;
        IndexReader file;
        // An index that is no longer a regular file is skipped. Its item stays unreached and is
        // listed by the final loop with no index. Open throws when another process holds the file.
        if (!file.Open(infoFd.Get(), info.name, indexPath, true))
            continue;
        const auto text = file.ReadAll(kTrashInfoLimit);
        // An index over 64 KiB, one that cannot be read, or one that does not parse makes the item
        // an unreadable-index entry.
        const auto parsed = text ? ParseTrashInfo(*text) : std::nullopt;
        // The item is marked reached before the branch, so neither kind of entry is listed again
        // by the final loop.
        reached.insert(itemName);
        if (!parsed) {
            FFiles.push_back(
                UnreadableEntry(filesFd.Get(), filesPath, itemName, indexPath, FProcessMessages));
            continue;
        }

        auto entry = std::make_unique<TRecylceEntry>();
        entry->SetBinFilename(filesPath + itemName);
        entry->SetIndexFileName(indexPath);
        // The path is never empty here. A relative one is joined to the base: "Docs/a.txt" with
        // base "/mnt/usb/" gives "/mnt/usb/Docs/a.txt".
        entry->SetOrigfilename(parsed->path.front() == '/' ? parsed->path
                                                           : relativeBase + parsed->path);
        entry->SetDeleteTime(parsed->deleteTime);
        entry->SetFileSize(st.st_size);
        if (kind == Kind::folder) {
            bool isFolder = false;
            // The item is checked again through a descriptor. If it has become a link or a file
            // since the listing, it stays a file entry with the size from `st`.
            const UniqueFd itemFd = OpenChildFolder(filesFd.Get(), itemName, isFolder);
            entry->SetIsDirectory(isFolder);
            if (isFolder) {
                const auto size = sizes.find(itemName);
                // A folder's size comes from the directorysizes cache, keyed by its item name; it
                // is 0 when the cache has no line for it.
                entry->SetFileSize(size != sizes.end() ? size->second : 0);
                entry->SetBinFilename(entry->BinFilename() + "/");
                // A folder that cannot be opened is still marked as a folder, with no contents
                // listed below it.
                if (itemFd)
                    entry->EnumFolderContentsAt(itemFd.Get(), FProcessMessages);
            }
        }
        FFiles.push_back(std::move(entry));
    }
    // Items without an index.
    for (const DirEntry& item : ListAt(filesFd.Get()))
        if (reached.count(item.name) == 0)
            FFiles.push_back(
                UnreadableEntry(filesFd.Get(), filesPath, item.name, {}, FProcessMessages));
}

} // namespace purgix
