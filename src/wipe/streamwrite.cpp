// The passes over one stream of a file: the main data where it has clusters, named streams in
// place or as attribute values.
#include "wipe/streamwrite.h"

#include "platform/debug.h"
#include "platform/direntry.h"
#include "wipe/wipeutils.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace purgix {
namespace {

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

// True when the file system opens the named streams of the file `name` of `dirFd` as files of
// their own ("file:stream").
bool HasNamedDataStreams(int dirFd, const std::string& name) {
    const platform::UniqueFd fd = platform::OpenNoFollow(dirFd, name);
    std::vector<std::string> names;
    return fd && platform::ListNamedDataStreams(fd.Get(), names);
}

} // namespace

std::string StreamCopiesNotice(const std::string& mountPoint) {
    return "Notice: " + mountPoint +
           " keeps alternate data streams in file-system records that may be moved or "
           "journaled when a stream is rewritten; earlier copies of stream data may remain. Wipe "
           "the free space of this volume afterwards.";
}

std::int32_t TStreamWriter::Overwrite(const std::string& path, const std::string& streamName,
                                      bool roundToCluster, bool truncate, TItemStreams* item) {
    TItemStreams scratch;
    TItemStreams& outcome = item != nullptr ? *item : scratch;
    TWipeLog& log = FContext.log;
    TJobProgress& job = FContext.job;
    job.currentItemWritten = 0;
    const std::string drive = ExtractDrive(path);
    if (drive.empty()) {
        log.LogError(path + " (File not found)");
        return WIPE_NO_METHOD_FILE;
    }
    const std::int64_t clusterSize = FContext.volumes.ClusterSizeOf(drive);
    if (clusterSize <= 0) {
        log.LogError(path + " (Clustersize could not be obtained)");
        return WIPE_NOT_INITIALIZED;
    }
    job.currentItem = streamName.empty() ? path : path + ":" + streamName;
    const platform::ParentRef parent = platform::OpenParent(path, &FFolders);
    // A named stream is a file of its own where the file system opens it as "file:stream": it
    // is overwritten in place like the main data. Elsewhere it is an attribute value, which the
    // file system stores anew with each write.
    const bool named =
        !streamName.empty() && parent.Valid() && HasNamedDataStreams(parent.dir.Get(), parent.name);
    const std::string opened = named ? parent.name + ":" + streamName : parent.name;
    platform::ExclusiveFile file;
    if (parent.Valid())
        file = platform::OpenExclusive(parent.dir.Get(), opened,
                                       roundToCluster && (streamName.empty() || named));
    std::int32_t result = WIPE_FAILED;
    if (!file.Ok()) {
        log.LogError(job.currentItem + " (File access denied)");
    } else if (streamName.empty() || named) {
        result = OverwriteMain(file.fd.Get(), job.currentItem, roundToCluster, truncate,
                               clusterSize, outcome);
        // Cut to nothing, the stream itself goes too; the file's removal would take it anyway.
        file.fd.Reset();
        if (result == WIPE_OK && named && truncate &&
            ::unlinkat(parent.dir.Get(), opened.c_str(), 0) != 0)
            platform::DebugOutput(job.currentItem + ": the emptied stream was not removed");
    } else {
        FContext.HeaderOnce(StreamCopiesNotice(drive));
        result = OverwriteAttribute(file.fd.Get(), path, streamName, truncate, outcome);
        if (result == WIPE_OK)
            outcome.attributeStreams.push_back(streamName);
    }
    job.jobsBytesWritten += job.currentItemWritten;
    return result;
}

std::int32_t TStreamWriter::OverwriteMain(int fd, const std::string& path, bool roundToCluster,
                                          bool truncate, std::int64_t clusterSize,
                                          TItemStreams& item) {
    TWipeLog& log = FContext.log;
    const bool& cancel = FContext.job.cancel;
    const std::string& current = FContext.job.currentItem;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        log.LogError(path + " (File access denied)");
        return WIPE_FAILED;
    }
    const std::int64_t length = roundToCluster ? RoundUpToCluster(st.st_size, clusterSize)
                                               : static_cast<std::int64_t>(st.st_size);
    if (length > 0) {
        platform::WipeFileStream file(fd);
        std::unique_ptr<platform::IStreamHandle> wrapped;
        if (FWrap)
            wrapped = FWrap(file);
        platform::IStreamHandle& stream = wrapped ? *wrapped : file;
        // Only the ranges with clusters on the disk: a hole has nothing there, and writing it
        // would allocate it (a large sparse file would fill the volume).
        const std::vector<std::pair<std::int64_t, std::int64_t>> ranges =
            DataRanges(fd, length, clusterSize);
        bool ok = true;
        for (const auto& [start, count] : ranges) {
            ok = FContext.method->WriteData(stream, FileWriteBlock(clusterSize), start, count);
            if (!ok || cancel)
                break;
        }
        if (ok && cancel) {
            // Not every pass reached every byte: the file keeps its length and times.
            item.verified = false;
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            if (::ftruncate(fd, st.st_size) != 0 || ::futimens(fd, times) != 0)
                platform::DebugOutput(path + ": length and times not put back");
            return WIPE_CANCELLED;
        }
        if (ok && FContext.verify && !cancel) {
            for (const auto& [start, count] : ranges) {
                if (!FContext.VerifyRange(stream, FileWriteBlock(clusterSize), start, count,
                                          current)) {
                    item.verified = false;
                    return WIPE_FAILED;
                }
            }
        } else {
            item.verified = false;
        }
        // Another process opened the file, or it grew meanwhile: what it holds now was not
        // overwritten by every pass, and the item is not reported as wiped.
        struct stat now {};
        const bool grew =
            ::fstat(fd, &now) == 0 && now.st_size > std::max<std::int64_t>(length, st.st_size);
        if (file.LeaseBroken() || grew) {
            log.LogError(current + " (File access denied)");
            log.LogError(current + (grew ? ": the file grew while it was being wiped"
                                         : ": another process opened the file while it was "
                                           "being wiped"));
            return WIPE_FAILED;
        }
        // The cut is part of the overwrite: a file that keeps its overwritten length is not
        // what the log reports.
        if (ok && truncate)
            ok = ::ftruncate(fd, 0) == 0 && ::fsync(fd) == 0;
        if (!ok) {
            log.LogError(current + " (Error overwriting)");
            return WIPE_FAILED;
        }
    }
    platform::ResetFileTimes(fd);
    return WIPE_OK;
}

std::int32_t TStreamWriter::OverwriteAttribute(int fd, const std::string& path,
                                               const std::string& streamName, bool truncate,
                                               TItemStreams& item) {
    TWipeLog& log = FContext.log;
    const bool& cancel = FContext.job.cancel;
    const std::string& current = FContext.job.currentItem;
    const std::int64_t size = platform::UserXattrSize(fd, streamName);
    if (size < 0) {
        log.LogError(path + " (File access denied)");
        return WIPE_FAILED;
    }
    bool ok = true;
    if (size > 0) {
        // An attribute value is written whole, once per pass; it has no clusters to round to.
        platform::XattrStream stream(fd, streamName, static_cast<std::size_t>(size));
        ok = FContext.method->WriteData(stream, FileWriteBlock(1), 0, size);
        if (ok && cancel) {
            item.verified = false;
            return WIPE_CANCELLED; // the attribute keeps its name
        }
        if (ok && FContext.verify && !cancel &&
            !FContext.VerifyRange(stream, FileWriteBlock(1), 0, size, current)) {
            item.verified = false;
            return WIPE_FAILED;
        }
    }
    if (ok && truncate)
        ok = platform::RemoveUserXattr(fd, streamName) == 0;
    if (!ok) {
        log.LogError(current + " (Error overwriting)");
        return WIPE_FAILED;
    }
    platform::ResetFileTimes(fd);
    return WIPE_OK;
}

void TStreamWriter::StreamNames(const std::string& path, std::vector<std::string>& list) const {
    const std::size_t before = list.size();
    const platform::ParentRef parent = platform::OpenParent(path, &FFolders);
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

} // namespace purgix
