// The recycle-bin reader's walk over a volume's bins, the entries of deleted folders, and the
// list of paths that wiping entries means.
#include "recycler/klrecycler.h"

#include "recycler/klrecycler_internal.h"

#include "platform/debug.h"
#include "platform/fileops.h"
#include "platform/mounts.h"
#include "platform/text.h"
#include "platform/userinfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

namespace purgix {
namespace recycler {
namespace {

// A former path recorded on Windows ("C:\..." or "\\server\...") keeps "\" as its delimiter.
bool IsWindowsPath(const std::string& path) {
    const bool driveLetter =
        path.size() >= 3 &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
        path[1] == ':' && path[2] == '\\';
    return driveLetter || path.rfind("\\\\", 0) == 0;
}

} // namespace

std::string WithSlash(std::string path) {
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

// The former path with a trailing delimiter, "\" for a Windows path and "/" otherwise.
std::string WithDelimiter(std::string path) {
    const char delimiter = IsWindowsPath(path) ? '\\' : '/';
    if (path.empty() || path.back() != delimiter)
        path += delimiter;
    return path;
}

Kind KindAt(int dirFd, const std::string& name, struct stat* out) {
    return platform::EntryKindAt(dirFd, name.c_str(), out);
}

// The entries of an open folder in listing order, without "." and "..", with their kinds as
// lstat tells them; a name gone since the listing is left out.
std::vector<DirEntry> ListAt(int dirFd) {
    std::vector<DirEntry> entries;
    platform::ListFolderAt(dirFd, entries);
    std::erase_if(entries, [](const DirEntry& e) { return e.kind == Kind::missing; });
    return entries;
}

// Opens a listed folder for the walk into it. `isFolder` becomes false when the name no longer
// names a folder (replaced by a link or a file since it was listed); a folder that cannot be
// opened for another reason stays a folder, with nothing listed inside.
UniqueFd OpenChildFolder(int dirFd, const std::string& name, bool& isFolder) {
    // What is mounted inside a bin was not deleted: the folder stays a folder with nothing
    // listed inside, and the wipe leaves it alone.
    if (platform::IsMountRoot(dirFd, name.c_str())) {
        isFolder = true;
        platform::DebugOutput("recycler: " + name + " is a mount point, not entered");
        return {};
    }
    UniqueFd fd = OpenFolderAt(dirFd, name);
    isFolder = fd.Valid() || (errno != ELOOP && errno != ENOTDIR && errno != ENOENT);
    if (!fd && isFolder)
        platform::DebugOutput("recycler: cannot open folder " + name + ": " +
                              std::system_category().message(errno));
    return fd;
}

// Marks a listed folder item of a bin as a folder (a "/" after its bin name) unless it no longer
// is one, and lists its contents below it.
void ReadFolderItem(TRecylceEntry& entry, int dirFd, const std::string& name,
                    const std::function<void()>& processMessages) {
    bool isFolder = false;
    const UniqueFd fd = OpenChildFolder(dirFd, name, isFolder);
    entry.SetIsDirectory(isFolder);
    if (isFolder) {
        entry.SetBinFilename(entry.BinFilename() + "/");
        if (fd)
            entry.EnumFolderContentsAt(fd.Get(), processMessages);
    }
}

void CallEvery100(const std::function<void()>& callback, std::size_t count) {
    if (callback && count % 100 == 0)
        callback();
}

// An entry for the item `itemName` of the folder `folderFd` (empty or missing: none) whose index
// `indexPath` cannot be read (empty: it has no index). The item's size is its size on the volume;
// a folder gets its contents.
std::unique_ptr<TRecylceEntry> UnreadableEntry(int folderFd, const std::string& folder,
                                               const std::string& itemName,
                                               const std::string& indexPath,
                                               const std::function<void()>& processMessages) {
    auto entry = std::make_unique<TRecylceEntry>();
    entry->SetUnreadableIndex(true);
    entry->SetOrigfilename(kUnreadableIndexText);
    entry->SetIndexFileName(indexPath);
    struct stat st {};
    const Kind kind = itemName.empty() ? Kind::missing : KindAt(folderFd, itemName, &st);
    if (kind == Kind::missing) {
        // Only the index is left: it is the entry.
        entry->SetBinFilename(indexPath);
        entry->SetIndexFileName({});
        return entry;
    }
    entry->SetBinFilename(folder + itemName);
    if (kind == Kind::file)
        entry->SetFileSize(st.st_size);
    if (kind == Kind::folder)
        ReadFolderItem(*entry, folderFd, itemName, processMessages);
    platform::DebugOutput("recycler: " + entry->BinFilename() + " " + kUnreadableIndexText +
                          (indexPath.empty() ? std::string() : ": " + indexPath));
    return entry;
}

} // namespace recycler

using namespace recycler;

TDateTime FileTimeToLocalDateTime(std::uint64_t fileTime) {
    // 100-nanosecond units from 1601-01-01 to 1970-01-01.
    constexpr std::int64_t kUnixEpoch = 116'444'736'000'000'000;
    constexpr std::int64_t kUnitsPerSecond = 10'000'000;
    if (fileTime > static_cast<std::uint64_t>(INT64_MAX))
        return {};
    const std::int64_t units = static_cast<std::int64_t>(fileTime) - kUnixEpoch;
    std::int64_t seconds = units / kUnitsPerSecond;
    if (units % kUnitsPerSecond < 0)
        --seconds;
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (::localtime_r(&t, &tm) == nullptr)
        return {};
    // A file time is at most about 2^63 units, so adding an offset of hours cannot overflow.
    return TDateTime{TDateTimeUnits{units} + std::chrono::seconds{tm.tm_gmtoff}};
}

TRecylceEntry& TRecylceEntry::AddFile(std::unique_ptr<TRecylceEntry> entry) {
    FFiles.push_back(std::move(entry));
    return *FFiles.back();
}

void TRecylceEntry::EnumFolderContents(const std::function<void()>& processMessages) {
    const UniqueFd fd = OpenFolderAt(AT_FDCWD, platform::WithoutTrailingSlash(FBinFilename));
    if (fd)
        EnumFolderContentsAt(fd.Get(), processMessages);
}

void TRecylceEntry::EnumFolderContentsAt(int folderFd,
                                         const std::function<void()>& processMessages) {
    const std::string folder = WithSlash(FBinFilename);
    const std::string former = WithDelimiter(FOrigfilename);
    std::size_t count = 0;
    for (const DirEntry& e : ListAt(folderFd)) {
        CallEvery100(processMessages, count++);
        auto child = std::make_unique<TRecylceEntry>();
        child->FBinFilename = folder + e.name;
        child->FOrigfilename = former + e.name;
        UniqueFd childFd;
        if (e.kind == Kind::folder)
            childFd = OpenChildFolder(folderFd, e.name, child->FisDirectory);
        if (child->FisDirectory) {
            child->FBinFilename += '/';
            child->FOrigfilename = WithDelimiter(child->FOrigfilename);
            if (childFd)
                child->EnumFolderContentsAt(childFd.Get(), processMessages);
        }
        FFiles.push_back(std::move(child));
    }
}

TTrashUser TTrashUser::Invoking() {
    const platform::UserInfo info = platform::InvokingUser();
    TTrashUser user;
    user.uid = info.uid;
    user.homeTrashBase = info.dataHome;
    user.homeTrash = info.dataHome.empty() ? std::string() : info.dataHome + "Trash/";
    if (user.homeTrash.empty())
        return user;
    // The volume is named by the mount point that the volume list uses, so that a home folder
    // reached through a second mount of a volume is still listed with that volume.
    const auto table = platform::ReadMountTable();
    const std::string mountPoint = platform::MountPointOfPath(user.homeTrash, table);
    user.homeTrashVolume = mountPoint;
    dev_t devno = 0;
    for (const auto& e : table)
        if (e.target == mountPoint)
            devno = e.devno;
    for (const auto& v : platform::ListVolumes(table)) {
        for (const auto& e : table) {
            if (devno != 0 && e.target == v.mountPoint && e.devno == devno) {
                user.homeTrashVolume = v.mountPoint;
                return user;
            }
        }
    }
    return user;
}

TKLRecycler::TKLRecycler() : TKLRecycler(TTrashUser::Invoking()) {}

TKLRecycler::TKLRecycler(TTrashUser user) : FUser(std::move(user)) {}

void TKLRecycler::EnumFiles(const std::string& mountPoint) {
    FFiles.clear();
    if (mountPoint.empty())
        return;
    const std::string root = WithSlash(mountPoint);
    const UniqueFd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd)
        return;
    ScanWindowsRoot(rootFd.Get(), root, "$recycle.bin", true);
    ScanWindowsRoot(rootFd.Get(), root, "RECYCLER", false);
    ScanWindowsRoot(rootFd.Get(), root, "RECYCLED", false);

    // The freedesktop.org trash folders of the user, each read once.
    std::vector<std::pair<dev_t, ino_t>> seen;
    const std::string uid = std::to_string(FUser.uid);
    if (!FUser.homeTrash.empty() && WithSlash(FUser.homeTrashVolume) == root)
        ScanUserTrash(AT_FDCWD, platform::WithoutTrailingSlash(FUser.homeTrash),
                      WithSlash(FUser.homeTrash), WithSlash(FUser.homeTrashBase), seen);
    // $topdir/.Trash is shared by all users: it counts only as a real folder with the sticky
    // bit, so that nobody can move another user's folder away.
    const UniqueFd shared = OpenFolderAt(rootFd.Get(), ".Trash");
    struct stat st {};
    if (shared && ::fstat(shared.Get(), &st) == 0 && (st.st_mode & S_ISVTX) != 0)
        ScanUserTrash(shared.Get(), uid, root + ".Trash/" + uid + "/", root, seen);
    ScanUserTrash(rootFd.Get(), ".Trash-" + uid, root + ".Trash-" + uid + "/", root, seen);
}

void TKLRecycler::ScanWindowsRoot(int rootFd, const std::string& root, const char* name,
                                  bool indexFiles) {
    // On a case-sensitive view of a volume several spellings may exist: each is a bin.
    for (const DirEntry& bin : ListAt(rootFd)) {
        if (bin.kind != Kind::folder || !EqualsNoCase(bin.name, name))
            continue;
        const UniqueFd binFd = OpenFolderAt(rootFd, bin.name);
        if (!binFd)
            continue;
        const std::string binPath = root + bin.name + "/";
        const auto scan = [&](int fd, const std::string& path) {
            if (indexFiles)
                ScanIndexFolderAt(fd, path);
            else
                ScanInfo2FolderAt(fd, path);
        };
        scan(binFd.Get(), binPath);
        for (const DirEntry& sub : ListAt(binFd.Get())) {
            if (sub.kind != Kind::folder)
                continue;
            const UniqueFd subFd = OpenFolderAt(binFd.Get(), sub.name);
            if (subFd)
                scan(subFd.Get(), binPath + sub.name + "/");
        }
    }
}

namespace {

void AddToWipeList(const TRecylceEntry& entry, std::unordered_set<std::string>& listed,
                   std::vector<std::string>& list) {
    if (entry.isDirectory())
        for (const auto& child : entry.Files())
            AddToWipeList(*child, listed, list);
    if (listed.insert(entry.BinFilename()).second)
        list.push_back(entry.BinFilename());
    // Every index file describes a deleted item of its own, so it is wiped even where two
    // indexes name the same item.
    if (!entry.IndexFileName().empty() && listed.insert(entry.IndexFileName()).second)
        list.push_back(entry.IndexFileName());
}

} // namespace

std::vector<std::string> RecyclerWipeList(const TRecylceEntries& entries,
                                          std::unordered_set<std::string>& listed) {
    std::vector<std::string> list;
    for (const auto& entry : entries)
        AddToWipeList(*entry, listed, list);
    return list;
}

std::vector<std::string> RecyclerWipeList(const TRecylceEntries& entries) {
    std::unordered_set<std::string> listed;
    return RecyclerWipeList(entries, listed);
}

} // namespace purgix
