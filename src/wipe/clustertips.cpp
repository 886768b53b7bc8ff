// The cluster-tip stage: the slack behind the data of every file of a volume.
#include "wipe/clustertips.h"

#include "platform/direntry.h"
#include "platform/tick.h"
#include "wipe/wipeutils.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <vector>

namespace purgix {
namespace {

constexpr std::uint32_t kTipReportInterval = 100; // ms between two cluster-tip reports

// The stream a cluster tip is written through: before each write the job's journal entry of
// the file must still vouch for the change (KeepTipPromise), else the write is not made. Some
// file systems (FAT through its FUSE driver) refuse a write that makes a file longer, but take
// the same extension through posix_fallocate: there the file is extended to the end of the
// write and the write made again. That driver places writes wrongly through a descriptor that
// was open while the file grew, so the extension and the writes after it go through fresh
// descriptors of the same file.
class TipStream final : public platform::IStreamHandle {
public:
    TipStream(int fd, int dirFd, std::string name, const struct stat& st,
              std::function<bool()> promise)
        : fd_(fd), dirFd_(dirFd), name_(std::move(name)), st_(st), promise_(std::move(promise)),
          first_(fd) {}
    int Seek(std::int64_t position) override {
        position_ = position;
        return Current().Seek(position);
    }
    platform::IoResult Write(const void* data, std::size_t length) override {
        if (!promise_())
            return {0, EIO};
        platform::IoResult r = Current().Write(data, length);
        const std::int64_t end = position_ + static_cast<std::int64_t>(length);
        if (!r.Ok() && !extended_ && end > st_.st_size && Extend(end) && promise_() &&
            Current().Seek(position_) == 0)
            r = Current().Write(data, length);
        if (r.bytes > 0)
            written_ = true;
        position_ += static_cast<std::int64_t>(r.bytes);
        return r;
    }
    platform::IoResult Read(void* data, std::size_t length) override {
        return Current().Read(data, length);
    }
    // True when a write reached the file.
    bool Written() const noexcept { return written_; }
    // The descriptor the last writes went through: the one to set the file back with.
    int Fd() const noexcept { return own_ ? own_.Get() : fd_; }

private:
    platform::IStreamHandle& Current() { return reopened_ ? *reopened_ : first_; }

    // The file opened once more, when it is still the same file (never blocking on a lease);
    // for reading as well, which posix_fallocate needs where it writes the blocks itself.
    platform::UniqueFd Reopen() const {
        platform::UniqueFd fd(
            ::openat(dirFd_, name_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat now {};
        if (fd &&
            (::fstat(fd.Get(), &now) != 0 || now.st_dev != st_.st_dev || now.st_ino != st_.st_ino))
            fd.Reset();
        return fd;
    }

    bool Extend(std::int64_t end) {
        // The write lease of the first descriptor would refuse every further open of the file,
        // this process's own as well: it is given up for the rest of the tip.
        ::fcntl(fd_, F_SETLEASE, F_UNLCK);
        const platform::UniqueFd grow = Reopen();
        if (!grow)
            return false;
        // From the old end on; where the driver takes an extension only from the file's start,
        // over the whole file (the data keeps its bytes: only missing blocks are added).
        extended_ = ::posix_fallocate(grow.Get(), st_.st_size, end - st_.st_size) == 0 ||
                    ::posix_fallocate(grow.Get(), 0, end) == 0;
        if (!extended_)
            return false;
        own_ = Reopen();
        if (!own_)
            return false;
        reopened_.emplace(own_.Get());
        return true;
    }

    int fd_;
    int dirFd_;
    std::string name_;
    struct stat st_;
    std::function<bool()> promise_;
    platform::WipeFileStream first_;
    platform::UniqueFd own_;
    std::optional<platform::WipeFileStream> reopened_;
    std::int64_t position_ = 0;
    bool extended_ = false;
    bool written_ = false;
};

// True when SetAttributesNormal changes something of a file with these attributes.
bool AttributesChange(const platform::FileAttributes& a) {
    constexpr int kWritableFlags = FS_IMMUTABLE_FL | FS_APPEND_FL;
    return a.ntfs || (a.hasFlags && (a.inodeFlags & kWritableFlags) != 0) ||
           (a.hasMode && (a.mode & S_IWUSR) == 0);
}

} // namespace

bool WriteClusterTip(TWipeAlgorithm& method, platform::IStreamHandle& stream, std::int64_t size,
                     std::int64_t clusterSize, std::int64_t& tip) {
    tip = RoundUpToCluster(size, clusterSize) - size;
    if (tip <= 0)
        return true;
    return method.WriteData(stream, static_cast<std::uint32_t>(clusterSize), size, tip);
}

bool IsProtectedSystemFile(const std::string& /*path*/) {
    return false;
}

std::int32_t TClusterTips::WipeDrive(const std::string& drive, TChosenVolume& volume) {
    if (FContext.method != nullptr)
        FContext.method->SetOnProgress(nullptr);
    FContext.ReportStage("", 0, 1, 0, 1);
    FContext.job.jobsBytesWritten = 0;
    const TVolumeFacts facts = FContext.volumes.Fresh(drive);
    FTotalSize = facts.totalBytes - facts.freeBytes;
    return WipeFolder(drive, volume);
}

std::int32_t TClusterTips::WipeFolder(const std::string& folder, TChosenVolume& volume) {
    const bool& cancel = FContext.job.cancel;
    bool failed = false;
    std::vector<std::string> files;
    FindFiles(files, "*", folder, false, faAnyFile);
    for (const std::string& path : files) {
        if (cancel)
            break;
        struct stat st {};
        if (platform::EntryKindOfPath(path, &st) != platform::EntryKind::file ||
            st.st_dev != volume.Device())
            continue; // gone, replaced by something else, or a file mounted from elsewhere
        if (const TRecoveryJournal* journal = FContext.journal.Get();
            journal != nullptr && journal->IsJournalFile(st))
            continue; // the job's own journal, written to while the job runs
        const platform::ParentRef parent = platform::OpenParent(path);
        const std::uint32_t attributes =
            parent.Valid() ? platform::ReadFileAttributes(parent.dir.Get(), parent.name).Windows()
                           : platform::kInvalidAttributes;
        if (IsProtectedSystemFile(path))
            FContext.log.LogError(path + " (Protected systemfile)");
        else if (IsCompressedEncryptedOrSparse(attributes))
            FContext.log.LogError(path + " (compressed/encrypted/sparse)");
        else if (WipeFile(path) != WIPE_OK) {
            failed = true;
            if (volume.Lost(FContext.log))
                return WIPE_FAILED;
        }
    }
    if (cancel)
        return failed ? WIPE_FAILED : WIPE_OK;
    std::vector<std::string> subs;
    GetSubFolders(folder, subs, false);
    for (const std::string& sub : subs) {
        if (cancel)
            break;
        struct stat st {};
        // The walk stays on the volume: a folder with another device is another mount, and a
        // mount root of the same device (a bind mount) shows files of elsewhere.
        if (platform::EntryKindOfPath(sub, &st) != platform::EntryKind::folder ||
            st.st_dev != volume.Device() || platform::IsMountRoot(sub))
            continue;
        if (WipeFolder(sub, volume) != WIPE_OK)
            failed = true;
        if (volume.WasLost())
            break;
    }
    return failed ? WIPE_FAILED : WIPE_OK;
}

std::int32_t TClusterTips::WipeFile(const std::string& path) {
    TWipeLog& log = FContext.log;
    TJobJournal& journal = FContext.journal;
    std::string found;
    if (!FileExistsEx(path, found, true, false, true))
        log.LogError(path + " (Not found)");
    const platform::ParentRef parent = platform::OpenParent(path);
    platform::FileAttributes attributes;
    TTipEntry entry;
    if (parent.Valid()) {
        attributes = platform::ReadFileAttributes(parent.dir.Get(), parent.name);
        // Attributes made "normal" for the tip go into the file's journal entry first, so that
        // a start after a crash puts them back with the length and times.
        if (AttributesChange(attributes)) {
            const platform::UniqueFd fd = platform::OpenNoFollow(parent.dir.Get(), parent.name);
            struct stat st {};
            if (fd && ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode)) {
                const std::int64_t clusterSize = FContext.volumes.ClusterSizeOf(ExtractDrive(path));
                if (clusterSize > 0 && journal.Ensure())
                    entry.id = journal.Get()->RecordClusterTip(
                        path, st, BirthTimeOf(fd.Get(), ""),
                        RoundUpToCluster(st.st_size, clusterSize), &attributes);
                if (entry.id == 0) {
                    log.LogError(path + " (Recovery journal could not be written)");
                    bool scratch = false;
                    FContext.Complete(path, WIPE_FAILED, scratch);
                    return WIPE_FAILED;
                }
                entry.device = st.st_dev;
                entry.inode = st.st_ino;
                entry.size = st.st_size;
            }
        }
        platform::SetAttributesNormal(parent.dir.Get(), parent.name, attributes);
    }
    // Attribute streams have no slack: only the main data has a cluster tip.
    bool restored = true; // until Overwrite changes the file and cannot undo it
    std::int32_t result = Overwrite(path, "", entry, restored);
    if (result == WIPE_OK && FContext.job.cancel) {
        log.LogCanceledByUser();
        result = WIPE_CANCELLED;
    }
    if (parent.Valid()) {
        if (entry.id != 0)
            journal.Get()->KeepTipPromise(entry.id);
        const bool back =
            platform::RestoreFileAttributes(parent.dir.Get(), parent.name, attributes);
        if (entry.id != 0 && back && restored)
            journal.Get()->Clear(entry.id);
    }
    bool scratch = false;
    FContext.Complete(path, result, scratch);
    return result;
}

std::int32_t TClusterTips::Overwrite(const std::string& path, const std::string& streamName) {
    bool restored = true;
    return Overwrite(path, streamName, TTipEntry{}, restored);
}

std::int32_t TClusterTips::Overwrite(const std::string& path, const std::string& streamName,
                                     const TTipEntry& given, bool& putBack) {
    TWipeLog& log = FContext.log;
    TJobJournal& journal = FContext.journal;
    TJobProgress& job = FContext.job;
    const std::int64_t clusterSize = FContext.volumes.ClusterSizeOf(ExtractDrive(path));
    if (clusterSize <= 0) {
        log.LogError(path + " (Clustersize could not be obtained)");
        return WIPE_NOT_INITIALIZED;
    }
    const std::string streamPath = streamName.empty() ? path : path + ":" + streamName;
    job.currentItem = streamPath;
    const platform::ParentRef parent = platform::OpenParent(path);
    platform::ExclusiveFile file;
    if (parent.Valid() && streamName.empty())
        file = platform::OpenExclusive(parent.dir.Get(), parent.name, false);
    if (!file.Ok()) {
        log.LogError(streamPath + " (File access denied)");
        return WIPE_FAILED;
    }
    struct stat st {};
    if (::fstat(file.fd.Get(), &st) != 0) {
        log.LogError(path + " (File access denied)");
        return WIPE_FAILED;
    }
    // The file's length and times go into the recovery journal before its tip is written, so
    // that a start after a crash gives them back. A file without slack is not changed. When
    // the caller journaled the file already (with its attributes), that entry is used: it must
    // name the file as it is now.
    TRecoveryJournal::EntryId entry = given.id;
    const bool ownEntry = entry == 0;
    if (!ownEntry &&
        (st.st_dev != given.device || st.st_ino != given.inode || st.st_size != given.size)) {
        log.LogError(streamPath + " (File access denied)");
        return WIPE_FAILED;
    }
    if (ownEntry && RoundUpToCluster(st.st_size, clusterSize) > st.st_size) {
        if (journal.Ensure())
            entry = journal.Get()->RecordClusterTip(path, st, BirthTimeOf(file.fd.Get(), ""),
                                                    RoundUpToCluster(st.st_size, clusterSize));
        if (entry == 0) {
            log.LogError(streamPath + " (Recovery journal could not be written)");
            return WIPE_FAILED;
        }
    }
    const auto promise = [&journal, entry] {
        return entry == 0 || journal.Get()->KeepTipPromise(entry);
    };
    std::int32_t result = WIPE_OK;
    TipStream stream(file.fd.Get(), parent.dir.Get(), parent.name, st, promise);
    std::int64_t tip = 0;
    const bool written = WriteClusterTip(*FContext.method, stream, st.st_size, clusterSize, tip);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (tip == 0) {
        log.LogOK(streamPath + " (No data)");
        promise();
        putBack = ::futimens(file.fd.Get(), times) == 0;
    } else {
        // The data itself is never lost: whatever was written lies behind its end, and the file
        // is cut back whatever happened. Its entry goes once length and times are back on disk.
        promise();
        // Only a length that changed is set back: some drivers refuse even a truncation to the
        // length a file has.
        const int fd = stream.Fd();
        struct stat now {};
        const bool measured = ::fstat(fd, &now) == 0;
        const bool restored = measured &&
                              (now.st_size == st.st_size || ::ftruncate(fd, st.st_size) == 0) &&
                              ::futimens(fd, times) == 0 && ::fsync(fd) == 0;
        // A file that no write reached and that kept its length was not changed: its entry
        // has nothing left for a replay to undo, whatever became of its times.
        const bool undone =
            restored || (measured && !stream.Written() && now.st_size == st.st_size);
        if (undone && ownEntry)
            journal.Get()->Clear(entry);
        putBack = undone;
        if (written && restored) {
            log.LogOK(streamPath + " (Clustertip overwritten)");
        } else {
            log.LogError(streamPath + " (Error overwriting)");
            result = WIPE_FAILED;
        }
    }
    job.jobsBytesWritten += st.st_size;
    const std::uint32_t now = platform::GetTickCount();
    if (FContext.onProgress &&
        static_cast<std::uint32_t>(now - job.lastProgressTick) > kTipReportInterval) {
        FContext.ReportStage(job.currentItem, 1, 1, job.jobsBytesWritten, FTotalSize);
        job.lastProgressTick = now;
    }
    return result;
}

} // namespace purgix
