// File wiping: every stream of a file overwritten to its cluster end with every pass, cut, dated
// back, renamed six times and deleted; folders, links and special files renamed and removed.
#include "platform/debug.h"
#include "platform/direntry.h"
#include "platform/fileops.h"
#include "platform/text.h"
#include "wipe/wipelibfuncs.h"
#include "wipe/wipeutils.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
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

// The parts of the first `length` bytes of the file `fd` that have clusters on the disk, as
// (start, length), each from the start of its first cluster to the end of its last one. Extents
// that are allocated but unwritten (preallocated, read as zeros) count: their clusters may hold
// anything. The whole range when the file system cannot tell.
std::vector<std::pair<std::int64_t, std::int64_t>> DataRanges(int fd, std::int64_t length,
                                                              std::int64_t cluster) {
    constexpr std::uint32_t kExtents = 128;
    // The request with room for its extents behind it, 8-byte aligned.
    std::vector<std::uint64_t> buffer(
        (sizeof(struct fiemap) + kExtents * sizeof(struct fiemap_extent)) / 8 + 1);
    auto* map = reinterpret_cast<struct fiemap*>(buffer.data());
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    std::uint64_t at = 0;
    while (at < static_cast<std::uint64_t>(length)) {
        std::fill(buffer.begin(), buffer.end(), 0);
        map->fm_start = at;
        map->fm_length = static_cast<std::uint64_t>(length) - at;
        map->fm_flags = FIEMAP_FLAG_SYNC; // delayed allocations get their clusters
        map->fm_extent_count = kExtents;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0)
            return {{0, length}};
        const std::uint32_t count = map->fm_mapped_extents;
        if (count == 0)
            break;
        for (std::uint32_t i = 0; i < count; ++i) {
            const struct fiemap_extent& e = map->fm_extents[i];
            const auto start = static_cast<std::int64_t>(e.fe_logical) / cluster * cluster;
            const std::int64_t end = std::min(
                RoundUpToCluster(static_cast<std::int64_t>(e.fe_logical + e.fe_length), cluster),
                length);
            if (!ranges.empty() && start <= ranges.back().first + ranges.back().second)
                ranges.back().second = std::max(ranges.back().second, end - ranges.back().first);
            else if (end > start)
                ranges.emplace_back(start, end - start);
            at = e.fe_logical + e.fe_length;
            if ((e.fe_flags & FIEMAP_EXTENT_LAST) != 0)
                return ranges;
        }
    }
    return ranges;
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

// True when the file system opens the named streams of the file `name` of `dirFd` as files of
// their own ("file:stream").
bool HasNamedDataStreams(int dirFd, const std::string& name) {
    const platform::UniqueFd fd = platform::OpenNoFollow(dirFd, name);
    std::vector<std::string> names;
    return fd && platform::ListNamedDataStreams(fd.Get(), names);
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

} // namespace

std::int32_t TKLWiper::WipeFileItem(const std::string& item) {
    std::string path;
    if (!FileExistsEx(item, path, true, false, true) &&
        !DirectoryExistsEx(item, path, true, true)) {
        path = item;
        ExpandEnvironment(path);
    }
    struct stat st {};
    const EntryKind kind = platform::EntryKindOfPath(platform::WithoutTrailingSlash(path), &st);
    if (kind == EntryKind::missing)
        LogError(path + " (Not found)");

    FLastProgressTick = 0;
    FCurrentStage = STAGE_FILES;
    FCurrentItemWritten = 0;
    FItemVerified = FVerify;
    FItemAttributeStreams.clear();
    InstallProgressRelay();

    const auto complete = [this, &path](std::int32_t result) {
        if (FCompleteCallBack)
            FCompleteCallBack(*this, path, result, FCancel);
        return result;
    };

    // Links and special files have no attributes of their own to clear: they are names only.
    const bool hasData = kind == EntryKind::file || kind == EntryKind::folder;
    platform::ParentRef parent = platform::OpenParent(path, &FFolderIdentities);
    // What is mounted on a folder of the selection was not chosen: the folder is left alone,
    // and the folders that hold it cannot be removed either.
    if (kind == EntryKind::folder && parent.Valid() &&
        platform::IsMountRoot(parent.dir.Get(), parent.name.c_str())) {
        LogError(path + " (Mount point, left alone)");
        return complete(WIPE_FAILED);
    }
    platform::FileAttributes attributes;
    if (hasData && parent.Valid()) {
        attributes = platform::ReadFileAttributes(parent.dir.Get(), parent.name);
        platform::SetAttributesNormal(parent.dir.Get(), parent.name, attributes);
    }
    if (IsCompressedEncryptedOrSparse(attributes.Windows())) {
        platform::RestoreFileAttributes(parent.dir.Get(), parent.name, attributes);
        LogError(path + " (compressed/encrypted/sparse)");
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
                LogError(path + " (Hard-linked: data shared with other names)");
                return complete(WIPE_FAILED);
            }
        }
        if (overwrite) {
            const std::string drive = ExtractDrive(path);
            if (!drive.empty() && VolumeFacts(drive).fileSystem == "btrfs" &&
                FCowNoticed.insert(drive).second)
                LogHeader(CopyOnWriteNotice(drive));
            std::vector<std::string> streams;
            GetStreamNames(path, streams);
            // The item's count is what every pass wrote over all of its streams.
            std::int64_t itemWritten = 0;
            for (auto it = streams.rbegin(); it != streams.rend(); ++it) {
                result = OverwriteStream(path, *it, true, true);
                itemWritten += FCurrentItemWritten;
                FCurrentItemWritten = itemWritten;
                if (result == WIPE_OK && FCancel)
                    result = WIPE_CANCELLED;
                if (result == WIPE_CANCELLED)
                    FLog.LogCanceledByUser();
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
        LogError(path + " (Folder not empty: kept under its name)");
        LogError(path + " (Wipe failed)");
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
            LogOK(path + " (" + std::to_string(FCurrentItemWritten) + " Byte" +
                  ItemOutcome(kind == EntryKind::file) + ")");
        } else {
            if (newPath != first) {
                const platform::ParentRef renamed =
                    platform::OpenParent(newPath, &FFolderIdentities);
                const std::size_t slash = first.rfind('/');
                if (renamed.Valid())
                    platform::RenameNoReplace(renamed.dir.Get(), renamed.name,
                                              first.substr(slash + 1));
            }
            LogError(path + " (Wipe failed)");
            result = WIPE_FAILED;
        }
    }
    return complete(result);
}

std::string TKLWiper::ItemOutcome(bool file) const {
    if (!file)
        return {};
    if (FItemAttributeStreams.empty())
        return FItemVerified ? ", verified" : "";
    // An attribute value is stored anew with each write: what it held before stays in clusters
    // the file system has let go, which only a wipe of the free space reaches. A read-back
    // shows the new value, not that the old one is gone.
    std::string names;
    for (const std::string& s : FItemAttributeStreams)
        names += (names.empty() ? "" : ", ") + s;
    return std::string(FItemVerified ? ", main data verified" : "") + "; stream" +
           (FItemAttributeStreams.size() > 1 ? "s " : " ") + names +
           " rewritten as an attribute: the old clusters remain until the free space is wiped";
}

void TKLWiper::CountFolderItems() {
    FFolderItemsLeft.clear();
    FWrittenNames.clear();
    for (const std::string& item : FFiles)
        ++FFolderItemsLeft[FolderOf(platform::WithoutTrailingSlash(ExpandedItem(item)))];
}

std::int32_t TKLWiper::FileItemDone(const std::string& item) {
    const std::string folder = FolderOf(platform::WithoutTrailingSlash(ExpandedItem(item)));
    const auto left = FFolderItemsLeft.find(folder);
    if (left == FFolderItemsLeft.end() || --left->second > 0)
        return WIPE_OK;
    FFolderItemsLeft.erase(left);
    return OverwriteDeletedEntries(folder);
}

std::int32_t TKLWiper::OverwriteDeletedEntries(const std::string& folder) {
    const auto written = FWrittenNames.find(folder);
    if (written == FWrittenNames.end())
        return WIPE_OK;
    TFolderFill fill;
    fill.lengthsFirst = std::move(written->second);
    FWrittenNames.erase(written);
    const std::string drive = ExtractDrive(folder);
    if (drive.empty() || FCancel)
        return WIPE_OK;
    const TVolumeFacts facts = VolumeFacts(drive);
    if (!facts.fat)
        return WIPE_OK;
    // A FAT driver in user space writes an entry that crosses the end of a folder's cluster
    // partly into whatever cluster follows on the disk: new names there could damage a file
    // that was not chosen. The names stay, and the log says so.
    if (facts.fileSystem.rfind("fuse", 0) == 0) {
        if (FFatDriverNoticed.insert(drive).second)
            LogHeader(FatDriverNamesNotice(drive));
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
        LogError(folder + " (Deleted filenames not overwritten: the folder could not be opened)");
        return WIPE_FAILED;
    }
    // A folder listed for the job must still be that folder.
    const auto listed = FFolderIdentities.find(folder);
    if (listed != FFolderIdentities.end() &&
        (listed->second.dev != st.st_dev || listed->second.ino != st.st_ino)) {
        LogError(folder + " (Deleted filenames not overwritten: the folder is no longer the one "
                          "listed)");
        return WIPE_FAILED;
    }
    std::vector<std::string> files;
    const std::int32_t filled = FillFolderEntries(folder, files, st.st_dev, fill);
    RemoveNameStageFiles(files);
    if (filled != WIPE_OK)
        return WIPE_FAILED;
    LogOK(folder + " (Deleted entries overwritten: " + std::to_string(files.size()) + " names)");
    return WIPE_OK;
}

bool TKLWiper::RemoveRenamed(const std::string& newPath) {
    const platform::ParentRef ref = platform::OpenParent(newPath, &FFolderIdentities);
    if (!ref.Valid())
        return false;
    return ::unlinkat(ref.dir.Get(), ref.name.c_str(), AT_REMOVEDIR) == 0 ||
           ::unlinkat(ref.dir.Get(), ref.name.c_str(), 0) == 0;
}

std::int32_t TKLWiper::OverwriteStream(const std::string& path, const std::string& streamName,
                                       bool roundToCluster, bool truncate) {
    FCurrentItemWritten = 0;
    const std::string drive = ExtractDrive(path);
    if (drive.empty()) {
        LogError(path + " (File not found)");
        return WIPE_NO_METHOD_FILE;
    }
    const std::int64_t clusterSize = ClusterSizeOf(drive);
    if (clusterSize <= 0) {
        LogError(path + " (Clustersize could not be obtained)");
        return WIPE_NOT_INITIALIZED;
    }
    FCurrentItem = streamName.empty() ? path : path + ":" + streamName;
    const platform::ParentRef parent = platform::OpenParent(path, &FFolderIdentities);
    // A named stream is a file of its own where the file system opens it as "file:stream": it
    // is overwritten in place like the main data. Elsewhere it is an attribute value, which the
    // file system stores anew with each write.
    const bool named = !streamName.empty() && parent.Valid() &&
                       HasNamedDataStreams(parent.dir.Get(), parent.name);
    const std::string opened = named ? parent.name + ":" + streamName : parent.name;
    platform::ExclusiveFile file;
    if (parent.Valid())
        file = platform::OpenExclusive(parent.dir.Get(), opened,
                                       roundToCluster && (streamName.empty() || named));
    std::int32_t result = WIPE_FAILED;
    if (!file.Ok()) {
        LogError(FCurrentItem + " (File access denied)");
    } else if (streamName.empty() || named) {
        result =
            OverwriteMainStream(file.fd.Get(), FCurrentItem, roundToCluster, truncate, clusterSize);
        // Cut to nothing, the stream itself goes too; the file's removal would take it anyway.
        file.fd.Reset();
        if (result == WIPE_OK && named && truncate &&
            ::unlinkat(parent.dir.Get(), opened.c_str(), 0) != 0)
            platform::DebugOutput(FCurrentItem + ": the emptied stream was not removed");
    } else {
        if (FStreamNoticed.insert(drive).second)
            LogHeader(StreamCopiesNotice(drive));
        result = OverwriteAttributeStream(file.fd.Get(), path, streamName, truncate);
        if (result == WIPE_OK)
            FItemAttributeStreams.push_back(streamName);
    }
    FJobsBytesWritten += FCurrentItemWritten;
    return result;
}

std::int32_t TKLWiper::OverwriteMainStream(int fd, const std::string& path, bool roundToCluster,
                                           bool truncate, std::int64_t clusterSize) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        LogError(path + " (File access denied)");
        return WIPE_FAILED;
    }
    const std::int64_t length = roundToCluster ? RoundUpToCluster(st.st_size, clusterSize)
                                               : static_cast<std::int64_t>(st.st_size);
    if (length > 0) {
        platform::WipeFileStream file(fd);
        std::unique_ptr<platform::IStreamHandle> wrapped;
        if (FFileStreamWrap)
            wrapped = FFileStreamWrap(file);
        platform::IStreamHandle& stream = wrapped ? *wrapped : file;
        // Only the ranges with clusters on the disk: a hole has nothing there, and writing it
        // would allocate it (a large sparse file would fill the volume).
        const std::vector<std::pair<std::int64_t, std::int64_t>> ranges =
            DataRanges(fd, length, clusterSize);
        bool ok = true;
        for (const auto& [start, count] : ranges) {
            ok = FAlgo->WriteData(stream, FileWriteBlock(clusterSize), start, count);
            if (!ok || FCancel)
                break;
        }
        if (ok && FCancel) {
            // Not every pass reached every byte: the file keeps its length and times.
            FItemVerified = false;
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            if (::ftruncate(fd, st.st_size) != 0 || ::futimens(fd, times) != 0)
                platform::DebugOutput(path + ": length and times not put back");
            return WIPE_CANCELLED;
        }
        if (ok && FVerify && !FCancel) {
            for (const auto& [start, count] : ranges) {
                if (!VerifyRange(stream, FileWriteBlock(clusterSize), start, count, FCurrentItem)) {
                    FItemVerified = false;
                    return WIPE_FAILED;
                }
            }
        } else {
            FItemVerified = false;
        }
        // Another process opened the file, or it grew meanwhile: what it holds now was not
        // overwritten by every pass, and the item is not reported as wiped.
        struct stat now {};
        const bool grew =
            ::fstat(fd, &now) == 0 && now.st_size > std::max<std::int64_t>(length, st.st_size);
        if (file.LeaseBroken() || grew) {
            LogError(FCurrentItem + " (File access denied)");
            LogError(FCurrentItem + (grew ? ": the file grew while it was being wiped"
                                          : ": another process opened the file while it was "
                                            "being wiped"));
            return WIPE_FAILED;
        }
        // The cut is part of the overwrite: a file that keeps its overwritten length is not
        // what the log reports.
        if (ok && truncate)
            ok = ::ftruncate(fd, 0) == 0 && ::fsync(fd) == 0;
        if (!ok) {
            LogError(FCurrentItem + " (Error overwriting)");
            return WIPE_FAILED;
        }
    }
    platform::ResetFileTimes(fd);
    return WIPE_OK;
}

std::int32_t TKLWiper::OverwriteAttributeStream(int fd, const std::string& path,
                                                const std::string& streamName, bool truncate) {
    const std::int64_t size = platform::UserXattrSize(fd, streamName);
    if (size < 0) {
        LogError(path + " (File access denied)");
        return WIPE_FAILED;
    }
    bool ok = true;
    if (size > 0) {
        // An attribute value is written whole, once per pass; it has no clusters to round to.
        platform::XattrStream stream(fd, streamName, static_cast<std::size_t>(size));
        ok = FAlgo->WriteData(stream, FileWriteBlock(1), 0, size);
        if (ok && FCancel) {
            FItemVerified = false;
            return WIPE_CANCELLED; // the attribute keeps its name
        }
        if (ok && FVerify && !FCancel &&
            !VerifyRange(stream, FileWriteBlock(1), 0, size, FCurrentItem)) {
            FItemVerified = false;
            return WIPE_FAILED;
        }
    }
    if (ok && truncate)
        ok = platform::RemoveUserXattr(fd, streamName) == 0;
    if (!ok) {
        LogError(FCurrentItem + " (Error overwriting)");
        return WIPE_FAILED;
    }
    platform::ResetFileTimes(fd);
    return WIPE_OK;
}

void TKLWiper::GetStreamNames(const std::string& path, std::vector<std::string>& list) {
    const std::size_t before = list.size();
    const platform::ParentRef parent = platform::OpenParent(path, &FFolderIdentities);
    if (parent.Valid()) {
        if (const platform::UniqueFd fd = platform::OpenNoFollow(parent.dir.Get(), parent.name)) {
            // The main data first, as the file system lists it, then the named streams: as
            // files of their own where the file system offers them so, else as attributes.
            list.emplace_back();
            std::vector<std::string> named;
            if (!platform::ListNamedDataStreams(fd.Get(), named))
                named = platform::ListUserXattrs(fd.Get());
            for (std::string& name : named)
                list.push_back(std::move(name));
        }
    }
    if (list.size() == before)
        list.emplace_back();
}

std::int32_t TKLWiper::OverwriteFileName(const std::string& path, std::string& newPath) {
    const std::string first = platform::WithoutTrailingSlash(path);
    const std::string folder = FolderOf(first);
    const std::string leaf = first.substr(folder.size());
    std::string current = first;
    std::string currentLeaf = leaf;
    const platform::ParentRef parent = platform::OpenParent(first, &FFolderIdentities);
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
            LogError(first + " (Error overwriting filenames)");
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
