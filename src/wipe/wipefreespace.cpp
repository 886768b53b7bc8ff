// Free-space wiping: one volume at a time, its cluster tips, then the fill of its free clusters
// with temporary files that are overwritten and deleted, then the names of deleted files.
#include "wipe/wipefreespace.h"

#include "platform/debug.h"
#include "platform/direntry.h"
#include "platform/ext4reserve.h"
#include "platform/fd.h"
#include "platform/folderlist.h"
#include "platform/text.h"
#include "wipe/wipeutils.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace purgix {
namespace {

constexpr std::int64_t kFillTarget = 51200000;

// The last name of a path ("a" of "/x/a" and of "/x/a/").
std::string LeafOf(std::string path) {
    path = platform::WithoutTrailingSlash(std::move(path));
    return path.substr(path.rfind('/') + 1);
}

dev_t DeviceOf(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_dev : 0;
}

// Extends a fresh fill file to `size` bytes with real blocks. Any error counts as a failed
// extension: some file systems end with EPERM rather than ENOSPC when they are full.
bool ExtendFillFile(int fd, std::int64_t size) {
    if (size < 0)
        return false;
    if (size == 0)
        return true;
    if (::posix_fallocate(fd, 0, size) == 0)
        return true;
    // Blocks allocated before the failure would be held by a file that is never overwritten.
    if (::ftruncate(fd, 0) != 0) {
        // nothing more to do: the file is removed with the others
    }
    return false;
}

// A byte count as the drive list writes sizes: GB, MB and KB with two decimals, else bytes.
std::string SizeText(std::int64_t size) {
    char text[64];
    const auto d = static_cast<double>(size);
    if (size > 1073741824)
        std::snprintf(text, sizeof text, "%.2f GB", d / 1073741824);
    else if (size > 1048576)
        std::snprintf(text, sizeof text, "%.2f MB", d / 1048576);
    else if (size <= 1024)
        std::snprintf(text, sizeof text, "%lld Byte", static_cast<long long>(size));
    else
        std::snprintf(text, sizeof text, "%.2f KB", d / 1024);
    return text;
}

} // namespace

// The temporary folder of a fill and the files made in it: removed, files in creation order
// and then the folder, on every way out. The folder and every file are in the job's recovery
// journal from right after their creation, before anything is put into them, until they are
// gone again.
class TFillFolder {
public:
    explicit TFillFolder(TRecoveryJournal& journal) : journal_(journal) {}
    TFillFolder(const TFillFolder&) = delete;
    TFillFolder& operator=(const TFillFolder&) = delete;
    ~TFillFolder() { Remove(); }

    // Makes the folder `name` in `root` (the folder `path` = root's path + name); false when it
    // cannot be made on the volume `device` or cannot be journaled.
    bool Create(platform::UniqueFd root, const std::string& path, std::string name, dev_t device) {
        root_ = std::move(root);
        if (!root_ || DeviceOf(root_.Get()) != device ||
            ::mkdirat(root_.Get(), name.c_str(), 0700) != 0)
            return false;
        name_ = std::move(name);
        path_ = path;
        path_ = platform::WithoutTrailingSlash(std::move(path_));
        dir_ = platform::OpenFolderAt(root_.Get(), name_);
        struct stat st {};
        if (!dir_ || ::fstat(dir_.Get(), &st) != 0 || st.st_dev != device)
            return false;
        entry_ = journal_.RecordFillFolder(path_, st, BirthTimeOf(dir_.Get(), ""));
        return entry_ != 0;
    }
    int Fd() const noexcept { return dir_.Get(); }
    std::int64_t Count() const noexcept { return static_cast<std::int64_t>(files_.size()); }

    // Creates the fill file `name` and journals it; invalid when either fails (a file that
    // could not be journaled is removed at once, before anything is written into it).
    platform::UniqueFd CreateFile(const std::string& name) {
        platform::UniqueFd file(::openat(
            dir_.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file)
            return file;
        struct stat st {};
        TRecoveryJournal::EntryId id = 0;
        if (::fstat(file.Get(), &st) == 0)
            id = journal_.RecordFillFile(path_ + "/" + name, st, BirthTimeOf(file.Get(), ""));
        if (id == 0) {
            file.Reset();
            ::unlinkat(dir_.Get(), name.c_str(), 0);
            return file;
        }
        files_.push_back({name, id});
        return file;
    }

    void Remove() {
        if (dir_)
            for (const Made& file : files_)
                if (::unlinkat(dir_.Get(), file.name.c_str(), 0) == 0 || errno == ENOENT)
                    journal_.Clear(file.entry);
        files_.clear();
        dir_.Reset();
        if (!name_.empty() &&
            (::unlinkat(root_.Get(), name_.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) &&
            entry_ != 0)
            journal_.Clear(entry_);
        name_.clear();
        entry_ = 0;
    }

private:
    struct Made {
        std::string name;
        TRecoveryJournal::EntryId entry;
    };
    TRecoveryJournal& journal_;
    platform::UniqueFd root_;
    std::string name_;
    std::string path_; // without a trailing "/"
    TRecoveryJournal::EntryId entry_ = 0;
    platform::UniqueFd dir_;
    std::vector<Made> files_; // in creation order
};

TFillPlan::TFillPlan(std::int64_t clusterSize, std::int64_t freeBytes)
    : FSize(RoundUpToCluster(kFillTarget, clusterSize)), FLastFree(freeBytes),
      FPreviousFree(freeBytes) {}

bool TFillPlan::ExtensionFailed(const std::function<std::int64_t()>& freeBytes) {
    if (!FSmall) {
        FLastFree = freeBytes();
        if (FLastFree == 0) {
            FSame = 0;
            FSmall = true;
        }
    }
    FSize = FSmall ? 4096 - static_cast<std::int64_t>(FSame) * 512
                   : FLastFree - static_cast<std::int64_t>(FSame) * 1024;
    bool wait = false;
    if (FLastFree == FPreviousFree) {
        ++FSame;
        wait = true;
        // The free space has not changed for 16 attempts in a row: it is out of reach.
        if (FSame > 15)
            FFinished = true;
    } else {
        FSame = 0;
    }
    FPreviousFree = FLastFree;
    // Empty fill files would succeed for ever (also when a few free KiB that no file can take
    // have brought the size down to nothing).
    if (FSize <= 0)
        FFinished = true;
    return wait;
}

std::string FillFileName(std::int64_t index) {
    return index == 0 ? std::string("~wipefile0.dat")
                      : "~wipefile0(" + std::to_string(index) + ").dat";
}

namespace {

// One free-space run per volume, whichever front end started it: an exclusive flock on a lock
// file named after the volume's device number, held for the whole run. A second run finds it
// taken and changes nothing. Without the lock folder (no root) runs are not kept apart.
constexpr const char* kLockFolder = "/run/purgix";

enum class VolumeLock { taken, busy, unavailable };

VolumeLock LockFreeSpaceVolume(dev_t device, platform::UniqueFd& lock) {
    if (::mkdir(kLockFolder, 0755) != 0 && errno != EEXIST)
        return VolumeLock::unavailable;
    const platform::UniqueFd folder = platform::OpenFolderAt(AT_FDCWD, kLockFolder);
    struct stat st {};
    if (!folder || ::fstat(folder.Get(), &st) != 0 || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return VolumeLock::unavailable;
    const std::string name = "freespace-" + std::to_string(major(device)) + "-" +
                             std::to_string(minor(device)) + ".lock";
    platform::UniqueFd fd(
        ::openat(folder.Get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return VolumeLock::unavailable;
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? VolumeLock::busy : VolumeLock::unavailable;
    lock = std::move(fd);
    return VolumeLock::taken;
}

} // namespace

std::int32_t TFreeSpaceWiper::Run(const std::vector<std::string>& drives,
                                  const TFreeSpaceOptions& options) {
    std::int32_t result = WIPE_OK;
    for (const std::string& item : drives) {
        const std::int32_t r = WipeFreeSpace(platform::WithTrailingSlash(item), options);
        if (result == WIPE_OK)
            result = r;
        if (FContext.job.cancel || r == WIPE_CANCELLED) {
            FContext.log.LogError(item + " (Aborted by user)");
            break;
        }
    }
    return result;
}

std::int32_t TFreeSpaceWiper::WipeFreeSpace(const std::string& drive,
                                            const TFreeSpaceOptions& options) {
    TWipeLog& log = FContext.log;
    TJobProgress& job = FContext.job;
    job.lastProgressTick = 0;
    if (FContext.volumes.ClusterSizeOf(drive) <= 0) {
        log.LogError(drive + " (Clustersize could not be obtained)");
        return WIPE_NOT_INITIALIZED;
    }
    FVolume.Choose(drive);
    const std::string refusal = drive + ": Could not create temporary folder.";
    if (!FVolume.IsRoot(drive)) {
        log.LogError(refusal);
        return WIPE_FAILED;
    }
    platform::UniqueFd volumeLock;
    switch (LockFreeSpaceVolume(FVolume.Device(), volumeLock)) {
    case VolumeLock::busy:
        log.LogError(drive + ": Another free-space wipe of this volume is running.");
        return WIPE_VOLUME_BUSY;
    case VolumeLock::unavailable:
        platform::DebugOutput(drive + ": free-space runs of the volume are not kept apart");
        break;
    case VolumeLock::taken:
        break;
    }
    // A volume that cannot be written is refused before any stage, with one line.
    if (struct statvfs vfs{}; ::statvfs(drive.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY)) {
        log.LogError(drive + ": The volume is mounted read-only.");
        return WIPE_FAILED;
    }
    // Nothing is changed on the volume unless it can be undone after a crash.
    if (!FContext.journal.Ensure()) {
        log.LogError(drive + ": Could not create the recovery journal.");
        return WIPE_FAILED;
    }

    // Tips that could not be written leave the volume not completely wiped.
    bool tipsFailed = false;
    if (options.clusterTips) {
        job.currentStage = STAGE_CLUSTER_TIPS;
        if (FTips.WipeDrive(drive, FVolume) != WIPE_OK) {
            log.LogError(drive + " => Some Clustertips were not completly wiped");
            tipsFailed = true;
        }
    }

    const TVolumeFacts facts = FContext.volumes.Fresh(drive);
    const std::string folder = ChooseTemporaryFolder(drive);
    if (!FVolume.IsRoot(drive)) {
        log.LogError(refusal);
        return WIPE_FAILED;
    }
    TFillFolder fill(*FContext.journal.Get());
    if (!fill.Create(platform::OpenFolderAt(AT_FDCWD, drive), folder, LeafOf(folder),
                     FVolume.Device())) {
        log.LogError(folder + ": Could not create temporary folder.");
        return WIPE_FAILED;
    }
    if (!UncompressFolder(folder)) {
        log.LogError(folder + ": Could not decompress temporary folder.");
        return WIPE_FAILED;
    }

    // A fill file that could not be overwritten (or, with Verify, did not read back as written)
    // leaves free clusters unwiped: the volume is then not reported as wiped.
    bool fillFailed = false;
    if (!Fill(drive, fill, folder, facts.freeBytes, !facts.ntfs && options.names, fillFailed))
        return WIPE_FAILED;

    const bool& cancel = job.cancel;
    std::int32_t result = fillFailed || tipsFailed ? WIPE_FAILED : WIPE_OK;
    // Names on volumes other than NTFS, while the volume is still full so that folders cannot
    // grow.
    if (!facts.ntfs && !cancel && options.names) {
        if (FVolume.IsRoot(drive)) {
            job.currentStage = STAGE_DELETED_NAMES;
            const std::int32_t names = FNames.OverwriteDeletedNamesFAT(drive, FVolume);
            if (result == WIPE_OK)
                result = names;
        } else {
            log.LogError(refusal);
            result = WIPE_FAILED;
        }
    }
    fill.Remove();

    if (cancel) {
        log.LogCanceledByUser();
        return WIPE_CANCELLED;
    }
    if (facts.ntfs) {
        if (FVolume.IsRoot(drive)) {
            job.currentStage = STAGE_DELETED_NAMES;
            const std::int32_t names = FNames.OverwriteDeletedNamesNTFS(drive, FVolume);
            if (result == WIPE_OK)
                result = names;
        } else {
            log.LogError(refusal);
            result = WIPE_FAILED;
        }
    }
    if (result != WIPE_OK)
        log.LogError(drive + " => Freespace not completely wiped.");
    else
        log.LogOK(drive + (FContext.verify ? " => Freespace successfully wiped, verified."
                                           : " => Freespace successfully wiped."));
    return result;
}

bool TFreeSpaceWiper::Fill(const std::string& drive, TFillFolder& fill, const std::string& folder,
                           std::int64_t freeBytes, bool names, bool& failed) {
    TRecoveryJournal& journal = *FContext.journal.Get();
    TJobProgress& job = FContext.job;
    // ext4 holds clusters back from every allocation, root's included. The fill first takes what
    // ordinary files may take; only for its last part is the reservation lowered to 0, and it is
    // put back as soon as those last files are made, before anything is written into them: a
    // volume without it starves even root's own services. The old value is journaled before it
    // is changed. Each step goes to the debug output with the stage it falls in.
    const std::string reserveFile = platform::Ext4ReservedClustersFile(drive);
    platform::ScopedExt4ReservedClusters reserve(reserveFile);
    TRecoveryJournal::EntryId reserveEntry = 0;
    const auto reserveStep = [&](const std::string& what) {
        platform::DebugOutput("reserved clusters of " + drive + ": " + what + " (stage " +
                              std::to_string(job.currentStage) + ")");
    };
    const auto restoreReserve = [&] {
        if (!reserve.Changed())
            return;
        if (!reserve.Restore()) {
            platform::DebugOutput("could not put back the reserved clusters of " + drive);
            return;
        }
        reserveStep("put back to " + std::to_string(reserve.OldValue()));
        if (reserveEntry != 0)
            journal.Clear(reserveEntry);
    };

    // Once the fill has made the volume full, the journal (which may well lie on this volume)
    // must still take every record to come: the room for them is reserved now, one record for
    // each folder of the name stage beside a fixed margin.
    std::int64_t journalRoom = 0;
    if (names)
        for (const std::string& f : VolumeFolders(drive, FVolume.Device()))
            journalRoom += TRecoveryJournal::NameFolderRoom(f);
    if (!journal.ReserveRoom(journalRoom)) {
        FContext.log.LogError(drive + ": Could not reserve room for the recovery journal.");
        return false;
    }

    // Stage 2: fill the free space. Its progress counts from zero up to the free space.
    job.currentStage = STAGE_FREESPACE;
    if (reserve.OldValue() >= 0)
        reserveStep(std::to_string(reserve.OldValue()) + " before the fill");
    FContext.InstallProgressRelay();
    job.jobsBytesWritten = 0;
    job.lastProgressTick = 0; // the stage's first report comes at once
    const std::int64_t clusterSize = FContext.volumes.ClusterSizeOf(drive);
    // What the reservation holds back is not free for the first part.
    const std::int64_t held = reserve.OldValue() > 0 ? reserve.OldValue() * clusterSize : 0;
    const auto ordinaryFree = [&] {
        return std::max<std::int64_t>(FContext.volumes.Fresh(drive).freeBytes - held, 0);
    };
    const auto allFree = [&] { return FContext.volumes.Fresh(drive).freeBytes; };
    TFillPlan plan(clusterSize, std::max<std::int64_t>(freeBytes - held, 0));
    const bool madeAll = FillPart(fill, folder, plan, ordinaryFree, nullptr, failed);
    if (madeAll && !job.cancel && held > 0 && reserve.Lower([&](std::int64_t old) {
            reserveEntry = journal.RecordReservedClusters(reserveFile, FVolume.Device(), old);
            return reserveEntry != 0;
        })) {
        reserveStep("set to 0 for the last part of the fill");
        std::vector<std::pair<std::string, bool>> last;
        TFillPlan rest(clusterSize, allFree());
        FillPart(fill, folder, rest, allFree, &last, failed);
        restoreReserve();
        for (const auto& [name, small] : last) {
            if (job.cancel)
                break;
            if (FStreams.Overwrite(folder + name, "", !small, false) != WIPE_OK && !job.cancel)
                failed = true;
        }
    }
    restoreReserve();

    // What the volume still counts as free once the fill has ended was out of its reach (root's
    // reserve without the right to use it, for example): never left unsaid.
    if (!job.cancel) {
        const std::int64_t left = allFree();
        if (left > 0)
            FContext.log.LogHeader("Notice: " + drive + " keeps " + SizeText(left) +
                                   " out of reach of the fill; data there was not overwritten.");
    }
    return true;
}

bool TFreeSpaceWiper::FillPart(TFillFolder& fill, const std::string& folder, TFillPlan& plan,
                               const std::function<std::int64_t()>& freeBytes,
                               std::vector<std::pair<std::string, bool>>* made, bool& failed) {
    const bool& cancel = FContext.job.cancel;
    while (!cancel && !plan.Finished()) {
        std::string name = FillFileName(fill.Count());
        if (platform::EntryKindAt(fill.Fd(), name.c_str()) != platform::EntryKind::missing)
            name = LeafOf(GetUniqueFileName(folder + name));
        platform::UniqueFd file = fill.CreateFile(name);
        if (!file)
            return false;
        const bool extended = ExtendFillFile(file.Get(), plan.Size());
        file.Reset();
        if (extended) {
            if (made != nullptr)
                made->emplace_back(name, plan.Small());
            else if (FStreams.Overwrite(folder + name, "", !plan.Small(), false) != WIPE_OK &&
                     !cancel)
                failed = true;
            continue;
        }
        // Clusters freed in the file system's running transaction (the failed extension's
        // own among them) are taken again only after it commits: commit before asking what
        // is free. The commit is what a pause after an unchanged attempt would wait for, so
        // the fill does not pause as well.
        ::syncfs(fill.Fd());
        plan.ExtensionFailed(freeBytes);
    }
    return true;
}

bool TFreeSpaceWiper::UncompressFolder(const std::string& folder) {
    const platform::UniqueFd fd = platform::OpenFolderAt(AT_FDCWD, folder);
    if (!fd)
        return true;
    bool ok = true;
    std::uint32_t attrib = 0;
    if (::fgetxattr(fd.Get(), "system.ntfs_attrib", &attrib, sizeof attrib) == sizeof attrib &&
        (attrib & platform::kAttrCompressed) != 0) {
        attrib &= ~platform::kAttrCompressed;
        ok = ::fsetxattr(fd.Get(), "system.ntfs_attrib", &attrib, sizeof attrib, 0) == 0;
    }
    int flags = 0;
    if (::ioctl(fd.Get(), FS_IOC_GETFLAGS, &flags) == 0) {
        int wanted = flags & ~FS_COMPR_FL;
        // btrfs compresses by mount option as well: only "no compression" keeps it off.
        if (FContext.volumes.Fresh(ExtractDrive(folder)).fileSystem == "btrfs")
            wanted |= FS_NOCOMP_FL;
        if (wanted != flags)
            ok = ::ioctl(fd.Get(), FS_IOC_SETFLAGS, &wanted) == 0 && ok;
    }
    return ok;
}

} // namespace purgix
