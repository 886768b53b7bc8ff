// File wiping: every stream of a file overwritten to its cluster end with every pass, cut, dated
// back, renamed six times and deleted; folders, links and special files renamed and removed.
#include "wipe/wipefiles.h"

#include "platform/direntry.h"
#include "platform/text.h"
#include "wipe/wipeutils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace purgix {
namespace {

using platform::EntryKind;

// A random name of as many characters as `name`: every character but a dot becomes a letter
// from A to Y, dots stay where they are.
std::string RandomNameLike(const std::string& name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if ((c & 0xC0) == 0x80)
            continue; // a continuation byte of the character already replaced
        out += c == '.' ? '.' : static_cast<char>('A' + Random(25));
    }
    return out;
}

// The length of a UTF-8 name in UTF-16 units, as a FAT folder stores a long name.
std::size_t Utf16Length(const std::string& name) {
    std::size_t units = 0;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c & 0xC0) != 0x80)
            units += c >= 0xF0 ? 2 : 1; // four-byte characters take a surrogate pair
    }
    return units;
}

// A job item as the file system sees it: environment variables expanded.
std::string ExpandedItem(const std::string& item) {
    std::string path = item;
    ExpandEnvironment(path);
    return path;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// What the success line of an item says after its byte count: verified, and which streams keep
// their old clusters.
std::string ItemOutcome(bool file, const TItemStreams& item) {
    if (!file)
        return {};
    if (item.attributeStreams.empty())
        return item.verified ? ", verified" : "";
    // An attribute value is stored anew with each write: what it held before stays in clusters
    // the file system has let go, which only a wipe of the free space reaches. A read-back
    // shows the new value, not that the old one is gone.
    std::string names;
    for (const std::string& s : item.attributeStreams)
        names += (names.empty() ? "" : ", ") + s;
    return std::string(item.verified ? ", main data verified" : "") + "; stream" +
           (item.attributeStreams.size() > 1 ? "s " : " ") + names +
           " rewritten as an attribute: the old clusters remain until the free space is wiped";
}

} // namespace

std::string CopyOnWriteNotice(const std::string& mountPoint) {
    return "Notice: " + mountPoint +
           " is a copy-on-write file system; earlier copies of the overwritten data may "
           "remain. Wipe the free space of this volume afterwards.";
}

std::string FatDriverNamesNotice(const std::string& mountPoint) {
    return "Notice: " + mountPoint +
           " is a FAT volume mounted through a driver in user space, which may write a folder "
           "entry that crosses the end of a cluster into the cluster after it; the names in its "
           "folders' deleted entries are therefore not overwritten and may remain.";
}

void TFileWiper::Clear() {
    FFolderItemsLeft.clear();
    FWrittenNames.clear();
    FLinkNamesInJob.clear();
    FOverwrittenInodes.clear();
}

std::int64_t TFileWiper::JobSize(const std::vector<std::string>& items) {
    std::int64_t size = 0;
    std::set<InodeKey> counted;
    for (const std::string& item : items) {
        const std::string path = ExpandedItem(item);
        const std::string drive = ExtractDrive(path);
        if (drive.empty())
            continue;
        const std::int64_t clusterSize = FContext.volumes.Facts(drive).clusterSize;
        struct stat fs {};
        if (clusterSize <= 0 || platform::EntryKindOfPath(path, &fs) != platform::EntryKind::file ||
            !counted.insert({fs.st_dev, fs.st_ino}).second)
            continue;
        size += RoundUpToCluster(fs.st_size, clusterSize);
    }
    return size;
}

std::int32_t TFileWiper::Run(const std::vector<std::string>& items) {
    std::int32_t result = WIPE_OK;
    const auto record = [&result](std::int32_t r) {
        if (result == WIPE_OK)
            result = r;
    };
    CountItems(items);
    for (const std::string& item : items) {
        const std::int32_t r = WipeFileItem(item);
        record(r);
        if (FContext.job.cancel || r == WIPE_CANCELLED) {
            FContext.log.LogError(item + " (Aborted by user)");
            break;
        }
        record(ItemDone(item));
    }
    return result;
}

void TFileWiper::CountItems(const std::vector<std::string>& items) {
    Clear();
    std::set<std::string> seen;
    for (const std::string& item : items) {
        const std::string path = ExpandedItem(item);
        ++FFolderItemsLeft[FolderOf(platform::WithoutTrailingSlash(path))];
        struct stat st {};
        if (!seen.insert(path).second ||
            platform::EntryKindOfPath(path, &st) != platform::EntryKind::file || st.st_nlink < 2)
            continue;
        ++FLinkNamesInJob[{st.st_dev, st.st_ino}];
    }
}

std::int32_t TFileWiper::WipeFileItem(const std::string& item) {
    TWipeLog& log = FContext.log;
    TJobProgress& job = FContext.job;
    std::string path;
    if (!FileExistsEx(item, path, true, false, true) &&
        !DirectoryExistsEx(item, path, true, true)) {
        path = item;
        ExpandEnvironment(path);
    }
    struct stat st {};
    const EntryKind kind = platform::EntryKindOfPath(platform::WithoutTrailingSlash(path), &st);
    if (kind == EntryKind::missing)
        log.LogError(path + " (Not found)");

    FContext.BeginItem(STAGE_FILES);
    TItemStreams streams;
    streams.verified = FContext.verify;

    const auto complete = [this, &path](std::int32_t result) {
        FContext.Complete(path, result, FContext.job.cancel);
        return result;
    };

    // Links and special files have no attributes of their own to clear: they are names only.
    const bool hasData = kind == EntryKind::file || kind == EntryKind::folder;
    platform::ParentRef parent = platform::OpenParent(path, &FFolders);
    // What is mounted on a folder of the selection was not chosen: the folder is left alone,
    // and the folders that hold it cannot be removed either.
    if (kind == EntryKind::folder && parent.Valid() &&
        platform::IsMountRoot(parent.dir.Get(), parent.name.c_str())) {
        log.LogError(path + " (Mount point, left alone)");
        return complete(WIPE_FAILED);
    }
    platform::FileAttributes attributes;
    if (hasData && parent.Valid()) {
        attributes = platform::ReadFileAttributes(parent.dir.Get(), parent.name);
        platform::SetAttributesNormal(parent.dir.Get(), parent.name, attributes);
    }
    if (IsCompressedEncryptedOrSparse(attributes.Windows())) {
        platform::RestoreFileAttributes(parent.dir.Get(), parent.name, attributes);
        log.LogError(path + " (compressed/encrypted/sparse)");
        return WIPE_COMPRESSED;
    }

    std::int32_t result = WIPE_OK;
    if (kind == EntryKind::file) {
        const InodeKey key{st.st_dev, st.st_ino};
        bool overwrite = true;
        if (st.st_nlink > 1) {
            const auto names = FLinkNamesInJob.find(key);
            const std::int64_t inJob = names == FLinkNamesInJob.end() ? 1 : names->second;
            if (FOverwrittenInodes.count(key) != 0) {
                overwrite = false; // an earlier name of the job has overwritten the data
            } else if (static_cast<std::int64_t>(st.st_nlink) > inJob) {
                platform::RestoreFileAttributes(parent.dir.Get(), parent.name, attributes);
                log.LogError(path + " (Hard-linked: data shared with other names)");
                return complete(WIPE_FAILED);
            }
        }
        if (overwrite) {
            const std::string drive = ExtractDrive(path);
            if (!drive.empty() && FContext.volumes.Facts(drive).fileSystem == "btrfs")
                FContext.HeaderOnce(CopyOnWriteNotice(drive));
            std::vector<std::string> names;
            FStreams.StreamNames(path, names);
            // The item's count is what every pass wrote over all of its streams.
            std::int64_t itemWritten = 0;
            for (auto it = names.rbegin(); it != names.rend(); ++it) {
                result = FStreams.Overwrite(path, *it, true, true, &streams);
                itemWritten += job.currentItemWritten;
                job.currentItemWritten = itemWritten;
                if (result == WIPE_OK && job.cancel)
                    result = WIPE_CANCELLED;
                if (result == WIPE_CANCELLED)
                    log.LogCanceledByUser();
                if (result != WIPE_OK)
                    break;
            }
            // An item whose passes did not all complete keeps its name, length, times and
            // attributes: cut and removed, the part not reached yet would be free space with
            // the data still on it, and a second run would not find it.
            if (result == WIPE_CANCELLED && parent.Valid())
                platform::RestoreFileAttributes(parent.dir.Get(), parent.name, attributes);
            if (result == WIPE_OK && st.st_nlink > 1)
                FOverwrittenInodes.insert(key);
        }
    }

    // A folder that still holds anything (an item that was not wiped, or one that was never
    // chosen) keeps its name: renamed and renamed back it gains nothing, and some drivers lose
    // the entries of a folder renamed while it holds them.
    if (result == WIPE_OK && kind == EntryKind::folder && parent.Valid() &&
        platform::FolderHoldsEntries(parent.dir.Get(), parent.name)) {
        platform::RestoreFileAttributes(parent.dir.Get(), parent.name, attributes);
        log.LogError(path + " (Folder not empty: kept under its name)");
        log.LogError(path + " (Wipe failed)");
        return complete(WIPE_FAILED);
    }

    if (result == WIPE_OK) {
        if (hasData && parent.Valid())
            platform::SetAttributesNormal(
                parent.dir.Get(), parent.name,
                platform::ReadFileAttributes(parent.dir.Get(), parent.name));
        const std::string first = platform::WithoutTrailingSlash(path);
        std::string newPath;
        bool removed = false;
        if (OverwriteFileName(path, newPath) == WIPE_OK)
            removed = RemoveRenamed(newPath);
        if (removed) {
            log.LogOK(path + " (" + std::to_string(job.currentItemWritten) + " Byte" +
                      ItemOutcome(kind == EntryKind::file, streams) + ")");
        } else {
            if (newPath != first) {
                const platform::ParentRef renamed = platform::OpenParent(newPath, &FFolders);
                const std::size_t slash = first.rfind('/');
                if (renamed.Valid())
                    platform::RenameNoReplace(renamed.dir.Get(), renamed.name,
                                              first.substr(slash + 1));
            }
            log.LogError(path + " (Wipe failed)");
            result = WIPE_FAILED;
        }
    }
    return complete(result);
}

std::int32_t TFileWiper::ItemDone(const std::string& item) {
    const std::string folder = FolderOf(platform::WithoutTrailingSlash(ExpandedItem(item)));
    const auto left = FFolderItemsLeft.find(folder);
    if (left == FFolderItemsLeft.end() || --left->second > 0)
        return WIPE_OK;
    FFolderItemsLeft.erase(left);
    return OverwriteDeletedEntries(folder);
}

std::int32_t TFileWiper::OverwriteDeletedEntries(const std::string& folder) {
    TWipeLog& log = FContext.log;
    const auto written = FWrittenNames.find(folder);
    if (written == FWrittenNames.end())
        return WIPE_OK;
    TFolderFill fill;
    fill.lengthsFirst = std::move(written->second);
    FWrittenNames.erase(written);
    const std::string drive = ExtractDrive(folder);
    if (drive.empty() || FContext.job.cancel)
        return WIPE_OK;
    const TVolumeFacts facts = FContext.volumes.Facts(drive);
    if (!facts.fat)
        return WIPE_OK;
    // A FAT driver in user space writes an entry that crosses the end of a folder's cluster
    // partly into whatever cluster follows on the disk: new names there could damage a file
    // that was not chosen. The names stay, and the log says so.
    if (facts.fileSystem.rfind("fuse", 0) == 0) {
        FContext.HeaderOnce(FatDriverNamesNotice(drive));
        return WIPE_OK;
    }
    // A FAT folder marks the entries of a removed or renamed name deleted and keeps the name in
    // them until a new name takes them. New names take them now: one of each length written, in
    // the order written, then short names for what is left, until the folder has to grow (on
    // drivers that show a folder's size) or as many as there were names; then they go again.
    fill.maxShortNames = fill.lengthsFirst.size();
    fill.untilGrown = true;
    const platform::UniqueFd dir =
        platform::OpenLongPath(AT_FDCWD, folder, O_PATH | O_DIRECTORY | O_NOFOLLOW);
    struct stat st {};
    if (!dir || ::fstat(dir.Get(), &st) != 0) {
        log.LogError(folder +
                     " (Deleted filenames not overwritten: the folder could not be opened)");
        return WIPE_FAILED;
    }
    // A folder listed for the job must still be that folder.
    const auto listed = FFolders.find(folder);
    if (listed != FFolders.end() &&
        (listed->second.dev != st.st_dev || listed->second.ino != st.st_ino)) {
        log.LogError(folder +
                     " (Deleted filenames not overwritten: the folder is no longer the one "
                     "listed)");
        return WIPE_FAILED;
    }
    std::vector<std::string> files;
    const std::int32_t filled = FNames.FillFolderEntries(folder, files, st.st_dev, fill);
    FNames.RemoveFiles(files);
    if (filled != WIPE_OK)
        return WIPE_FAILED;
    log.LogOK(folder + " (Deleted entries overwritten: " + std::to_string(files.size()) +
              " names)");
    return WIPE_OK;
}

bool TFileWiper::RemoveRenamed(const std::string& newPath) {
    const platform::ParentRef ref = platform::OpenParent(newPath, &FFolders);
    if (!ref.Valid())
        return false;
    return ::unlinkat(ref.dir.Get(), ref.name.c_str(), AT_REMOVEDIR) == 0 ||
           ::unlinkat(ref.dir.Get(), ref.name.c_str(), 0) == 0;
}

std::int32_t TFileWiper::OverwriteFileName(const std::string& path, std::string& newPath) {
    const std::string first = platform::WithoutTrailingSlash(path);
    const std::string folder = FolderOf(first);
    const std::string leaf = first.substr(folder.size());
    std::string current = first;
    std::string currentLeaf = leaf;
    const platform::ParentRef parent = platform::OpenParent(first, &FFolders);
    // Renames to a new random name. A draw of the name it has now would fail (nothing is
    // replaced), so that one is drawn again; a name of dots alone has no other and stays.
    std::string name;
    const auto renameOnce = [&]() {
        name = RandomNameLike(leaf);
        for (int draw = 0;
             draw < 100 && name == currentLeaf && name.find_first_not_of('.') != std::string::npos;
             ++draw)
            name = RandomNameLike(leaf);
        if (!parent.Valid())
            return parent.error;
        return name == currentLeaf ? 0
                                   : platform::RenameNoReplace(parent.dir.Get(), currentLeaf, name);
    };
    // Every name the item had in this folder stays in a removed entry on FAT until the entry is
    // taken again: the lengths are kept for the folder's entries to be overwritten.
    std::vector<std::size_t>& written = FWrittenNames[folder];
    written.push_back(Utf16Length(leaf));
    for (int round = 0; round < 6; ++round) {
        int error = renameOnce();
        if (error != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // A fresh name, in case the first one was taken.
            error = renameOnce();
        }
        if (error != 0) {
            FContext.log.LogError(first + " (Error overwriting filenames)");
            newPath = current;
            return WIPE_CREATE_FAILED;
        }
        currentLeaf = name;
        current = folder + name;
        written.push_back(Utf16Length(name));
    }
    newPath = current;
    return WIPE_OK;
}

} // namespace purgix
