// The readers of the Windows recycle bins: the "$I" index files of "$recycle.bin" and the INFO2
// index of "RECYCLER" and "RECYCLED".
#include "recycler/klrecycler.h"

#include "recycler/klrecycler_internal.h"

#include "platform/codepage.h"
#include "platform/debug.h"
#include "platform/text.h"
#include "wipe/wipeutils.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_set>

namespace purgix {

using namespace recycler;

namespace {

// Longest Windows path in UTF-16 code units, its terminating NUL included.
constexpr std::uint32_t kMaxWindowsPathUnits = 32768;
// Fields of the "$I" index layouts.
constexpr std::int64_t kIndexNameOffset = 24;    // the fixed layout's name field
constexpr std::size_t kIndexNameUnits = 260;     // ... of 260 code units
constexpr std::int64_t kIndexV2NameOffset = 28;  // version 2: the name after its length
constexpr std::uint64_t kIndexVersionLength = 2; // version 2 carries the name length
// INFO2 layout.
constexpr std::int64_t kInfo2HeaderSize = 20;
constexpr std::int64_t kInfo2RecordLengthOffset = 12;
constexpr std::size_t kInfo2FieldsSize = 280;     // ANSI name, number, drive, time, size
constexpr std::size_t kInfo2WideRecordSize = 800; // ... and the UTF-16 name
constexpr std::size_t kInfo2NameBytes = 260;

std::uint32_t Le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t Le64(const unsigned char* p) {
    return static_cast<std::uint64_t>(Le32(p)) | static_cast<std::uint64_t>(Le32(p + 4)) << 32;
}

// The UTF-16LE code units of a field up to its first NUL; nothing when it holds none.
std::optional<std::u16string> CutUtf16(const unsigned char* p, std::size_t units) {
    std::u16string text;
    for (std::size_t i = 0; i < units; ++i) {
        const auto unit = static_cast<char16_t>(p[2 * i] | p[2 * i + 1] << 8);
        if (unit == 0)
            return text;
        text += unit;
    }
    return std::nullopt;
}

// Removes leading and trailing blanks and control characters (every byte up to 0x20; in UTF-8
// such bytes are always characters of their own).
std::string Trim(std::string text) {
    const auto keep = [](char c) { return static_cast<unsigned char>(c) > 0x20; };
    const auto first = std::find_if(text.begin(), text.end(), keep);
    const auto last = std::find_if(text.rbegin(), text.rend(), keep).base();
    return first < last ? std::string(first, last) : std::string();
}

// The extension of a Windows file name, its dot included; empty when the last part of the
// path has none.
std::string WindowsExtension(const std::string& name) {
    const auto pos = name.find_last_of(".\\/:");
    return pos != std::string::npos && name[pos] == '.' ? name.substr(pos) : std::string();
}

// The "$R" item of a "$I" index file: every "$I" of the file name, in any letter case, becomes
// "$R". Only the name changes: the folders of the path stay as they are.
std::string ItemNameOfIndex(std::string name) {
    for (std::size_t i = 0; i + 1 < name.size(); ++i)
        if (name[i] == '$' && LowerAscii(name[i + 1]) == 'i')
            name.replace(i, 2, "$R");
    return name;
}

// The names of one folder, for finding an item whose name may have been written in another
// letter case.
class FolderNames {
public:
    FolderNames(int dirFd, const std::vector<DirEntry>& entries)
        : dirFd_(dirFd), entries_(entries) {}

    // The name under which `wanted` exists in the folder, as the folder lists it: the exact
    // name, else the first name in listing order that equals it without regard to case (Windows
    // volumes keep names as they were written; FAT short names, for instance, may come in
    // capitals, and a driver that looks names up without regard to case would otherwise hand
    // back our spelling instead of the listed one). A name that appeared after the listing is
    // taken as asked for.
    std::optional<std::string> Find(const std::string& wanted, Kind& kind) const {
        const DirEntry* match = nullptr;
        for (const DirEntry& e : entries_) {
            if (e.name == wanted) {
                match = &e;
                break;
            }
            if (match == nullptr && EqualsNoCase(e.name, wanted))
                match = &e;
        }
        const std::string name = match != nullptr ? match->name : wanted;
        kind = KindAt(dirFd_, name);
        if (kind == Kind::missing)
            return std::nullopt;
        return name;
    }

private:
    int dirFd_;
    const std::vector<DirEntry>& entries_;
};

// The fields of one "$I" index file.
struct IndexRecord {
    std::int64_t size = 0;
    std::uint64_t fileTime = 0;
    std::string name;
};

// Reads a "$I" index file. Version 2 files (header 2) carry the name's length in code units at
// offset 24 and the name behind it; every other header is read as the fixed layout with its
// 260-unit name field at offset 24. A file shorter than its fields, a length beyond the longest
// Windows path, or a name without its NUL gives nothing.
std::optional<IndexRecord> ReadIndexRecord(const IndexReader& file) {
    unsigned char header[kIndexNameOffset];
    if (!file.ReadAt(0, header, sizeof header))
        return std::nullopt;
    IndexRecord record;
    record.size = static_cast<std::int64_t>(Le64(header + 8));
    record.fileTime = Le64(header + 16);

    std::int64_t nameOffset = kIndexNameOffset;
    std::size_t units = kIndexNameUnits;
    if (Le64(header) == kIndexVersionLength) {
        unsigned char length[4];
        if (!file.ReadAt(kIndexNameOffset, length, sizeof length))
            return std::nullopt;
        const std::uint32_t count = Le32(length);
        if (count == 0 || count > kMaxWindowsPathUnits)
            return std::nullopt;
        nameOffset = kIndexV2NameOffset;
        units = count;
    }
    // The file's size bounds the buffer before anything is allocated.
    if (file.Size() - nameOffset < static_cast<std::int64_t>(units * 2))
        return std::nullopt;
    std::vector<unsigned char> field(units * 2);
    if (!file.ReadAt(nameOffset, field.data(), field.size()))
        return std::nullopt;
    const auto name = CutUtf16(field.data(), units);
    if (!name)
        return std::nullopt;
    record.name = platform::Utf16ToUtf8(*name);
    return record;
}

// Whether `name` is an item name of an INFO2 bin: "D", a drive letter, a number, maybe an
// extension.
bool IsInfo2ItemName(const std::string& name) {
    return name.size() >= 3 && (name[0] == 'D' || name[0] == 'd') &&
           ((name[1] >= 'a' && name[1] <= 'z') || (name[1] >= 'A' && name[1] <= 'Z')) &&
           name[2] >= '0' && name[2] <= '9';
}

} // namespace

void TKLRecycler::ScanIndexFolder(const std::string& folder) {
    const UniqueFd fd = OpenFolderAt(AT_FDCWD, platform::WithoutTrailingSlash(folder));
    if (fd)
        ScanIndexFolderAt(fd.Get(), WithSlash(folder));
}

void TKLRecycler::ScanIndexFolderAt(int folderFd, const std::string& folder) {
    const std::vector<DirEntry> entries = ListAt(folderFd);
    const FolderNames names(folderFd, entries);
    std::unordered_set<std::string> reached; // the items that an entry names
    std::size_t count = 0;
    for (const DirEntry& index : entries) {
        // Only regular files are index files; a folder or link named "$I..." is none.
        if (index.kind != Kind::file || !MatchesMask(index.name, "$I*"))
            continue;
        CallEvery100(FProcessMessages, count++);
        const std::string indexPath = folder + index.name;
        IndexReader file;
        if (!file.Open(folderFd, index.name, indexPath, true))
            continue;
        // A missing item still yields an entry, as a file.
        std::string itemName = ItemNameOfIndex(index.name);
        Kind kind = Kind::missing;
        if (const auto found = names.Find(itemName, kind))
            itemName = *found;
        const auto record = ReadIndexRecord(file);
        if (!record) {
            reached.insert(itemName);
            FFiles.push_back(UnreadableEntry(folderFd, folder,
                                             kind == Kind::missing ? std::string() : itemName,
                                             indexPath, FProcessMessages));
            continue;
        }
        reached.insert(itemName);

        auto entry = std::make_unique<TRecylceEntry>();
        entry->SetBinFilename(folder + itemName);
        entry->SetIndexFileName(indexPath);
        entry->SetFileSize(record->size);
        entry->SetDeleteTime(FileTimeToLocalDateTime(record->fileTime));
        entry->SetOrigfilename(record->name);
        if (kind == Kind::folder)
            ReadFolderItem(*entry, folderFd, itemName, FProcessMessages);
        FFiles.push_back(std::move(entry));
    }
    // Items without a readable index.
    for (const DirEntry& item : entries)
        if (item.kind != Kind::missing && MatchesMask(item.name, "$R*") &&
            reached.count(item.name) == 0)
            FFiles.push_back(UnreadableEntry(folderFd, folder, item.name, {}, FProcessMessages));
}

void TKLRecycler::ScanInfo2Folder(const std::string& folder) {
    const UniqueFd fd = OpenFolderAt(AT_FDCWD, platform::WithoutTrailingSlash(folder));
    if (fd)
        ScanInfo2FolderAt(fd.Get(), WithSlash(folder));
}

void TKLRecycler::ScanInfo2FolderAt(int folderFd, const std::string& folder) {
    const std::vector<DirEntry> entries = ListAt(folderFd);
    const FolderNames names(folderFd, entries);
    std::unordered_set<std::string> reached; // the items that a readable record names
    std::vector<std::string> unreadable;     // the INFO2 files that cannot be read at all
    for (const DirEntry& info : entries) {
        if (info.kind != Kind::file || !EqualsNoCase(info.name, "INFO2"))
            continue;
        const std::string infoPath = folder + info.name;
        IndexReader file;
        if (!file.Open(folderFd, info.name, infoPath, true))
            continue;
        unsigned char lengthField[4];
        if (!file.ReadAt(kInfo2RecordLengthOffset, lengthField, sizeof lengthField)) {
            unreadable.push_back(infoPath);
            continue;
        }
        // The low 16 bits are the record length; records too short for the fields read
        // (0 included) make the file unreadable.
        const std::size_t recordLength = Le32(lengthField) & 0xFFFF;
        if (recordLength < kInfo2FieldsSize) {
            platform::DebugOutput("recycler: INFO2 record length " + std::to_string(recordLength) +
                                  " too small: " + infoPath);
            unreadable.push_back(infoPath);
            continue;
        }
        const bool wide = recordLength >= kInfo2WideRecordSize;
        const std::size_t readLength = wide ? kInfo2WideRecordSize : kInfo2FieldsSize;
        std::vector<unsigned char> record(readLength);
        const std::int64_t records =
            file.Size() < kInfo2HeaderSize
                ? 0
                : (file.Size() - kInfo2HeaderSize) / static_cast<std::int64_t>(recordLength);
        std::int64_t readable = 0;
        for (std::int64_t r = 0; r < records; ++r) {
            const std::int64_t offset =
                kInfo2HeaderSize + r * static_cast<std::int64_t>(recordLength);
            if (!file.ReadAt(offset, record.data(), record.size()))
                break;
            const unsigned char* p = record.data();
            const std::uint32_t number = Le32(p + 260);
            const std::uint32_t drive = Le32(p + 264);
            const std::uint64_t fileTime = Le64(p + 268);
            const std::uint32_t size = Le32(p + 276);

            // The former name: the UTF-16 path where the record has one, else the ANSI path;
            // a name field without its NUL makes the record unreadable.
            std::optional<std::string> former;
            if (wide) {
                if (const auto units = CutUtf16(p + kInfo2FieldsSize, kInfo2NameBytes))
                    former = platform::Utf16ToUtf8(*units);
            } else {
                const auto* end = std::find(p, p + kInfo2NameBytes, 0);
                if (end != p + kInfo2NameBytes)
                    former = platform::Cp1252ToUtf8(std::string_view(
                        reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)));
            }
            if (!former || drive > 25) {
                platform::DebugOutput("recycler: unreadable INFO2 record " + std::to_string(r) +
                                      " in " + infoPath);
                continue;
            }
            ++readable;
            const std::string name = Trim(*former);
            std::string itemName = std::string("D") + static_cast<char>('a' + drive) +
                                   std::to_string(number) + WindowsExtension(name);
            Kind kind = Kind::missing;
            const auto found = names.Find(itemName, kind);
            // Neither file nor folder: the item has been restored or purged.
            if (!found || (kind != Kind::file && kind != Kind::link && kind != Kind::folder))
                continue;
            itemName = *found;
            reached.insert(itemName);

            auto entry = std::make_unique<TRecylceEntry>();
            entry->SetOrigfilename(name);
            entry->SetBinFilename(folder + itemName);
            entry->SetFileSize(size);
            entry->SetDeleteTime(FileTimeToLocalDateTime(fileTime));
            if (kind == Kind::folder) {
                bool isFolder = false;
                const UniqueFd itemFd = OpenChildFolder(folderFd, itemName, isFolder);
                entry->SetIsDirectory(isFolder);
                if (isFolder) {
                    entry->SetBinFilename(entry->BinFilename() + "/");
                    entry->SetOrigfilename(WithDelimiter(entry->Origfilename()));
                    if (itemFd)
                        entry->EnumFolderContentsAt(itemFd.Get(), FProcessMessages);
                }
            }
            FFiles.push_back(std::move(entry));
        }
        // More than a header and not one record that reads: garbage, not an index.
        if (readable == 0 && file.Size() > kInfo2HeaderSize)
            unreadable.push_back(infoPath);
    }
    // Items that no readable record names. An INFO2 that cannot be read at all is their index
    // (wiped with the first of them), or an entry of its own when no item is left.
    const std::string lostIndex = unreadable.empty() ? std::string() : unreadable.front();
    bool indexTaken = false;
    for (const DirEntry& item : entries) {
        if (item.kind == Kind::missing || !IsInfo2ItemName(item.name) ||
            reached.count(item.name) != 0)
            continue;
        FFiles.push_back(UnreadableEntry(folderFd, folder, item.name, lostIndex, FProcessMessages));
        indexTaken = true;
    }
    for (std::size_t i = indexTaken ? 1 : 0; i < unreadable.size(); ++i)
        FFiles.push_back(UnreadableEntry(folderFd, folder, {}, unreadable[i], FProcessMessages));
}

} // namespace purgix
