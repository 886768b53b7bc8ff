// Free-space wiping: the slack behind every file (cluster tips), the free clusters (filled with
// temporary files that are overwritten and deleted), and the names of deleted files (free
// folder entries and free MFT records taken by files with random names).
#include "drives/ntfsmft.h"
#include "platform/debug.h"
#include "platform/direntry.h"
#include "platform/ext4reserve.h"
#include "platform/fd.h"
#include "platform/fileops.h"
#include "platform/mounts.h"
#include "platform/text.h"
#include "platform/tick.h"
#include "wipe/recoveryjournal.h"
#include "wipe/wipelibfuncs.h"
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
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <thread>

namespace purgix {
namespace {

constexpr std::int64_t kFillTarget = 51200000;
constexpr std::uint32_t kTipReportInterval = 100; // ms between two cluster-tip reports
constexpr std::int64_t kNamesPerNtfsFolder = 3000;
// The NTFS name stage reads the MFT's bitmap again after as many new files as records are left
// to be taken, but at least the first and at most the second of these.
constexpr std::int64_t kNtfsNameMinBatch = 32;
constexpr std::int64_t kNtfsNameMaxBatch = 256;
// New files of the NTFS name stage beyond the MFT's records and twice the records to be taken.
constexpr std::int64_t kNtfsNameMargin = 4096;
constexpr int kNtfsNameLength = 242;
// The name stage's files are named prefix + 4 letters + "." + 3 letters (a short name that
// fits one folder entry of FAT); the prefix is drawn once per stage, so that a replay after a
// crash tells them from everything else in the folder.
constexpr int kNamePrefixLength = 4;

void Sleep(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::string RandomLetters(int count) {
    std::string s;
    for (int i = 0; i < count; ++i)
        s += static_cast<char>('A' + Random(26));
    return s;
}

// The last name of a path ("a" of "/x/a" and of "/x/a/").
std::string LeafOf(std::string path) {
    path = platform::WithoutTrailingSlash(std::move(path));
    return path.substr(path.rfind('/') + 1);
}

// Opens a folder for *at calls without following a final link; invalid when it is none.
platform::UniqueFd OpenFolder(int dirFd, const std::string& name) {
    return platform::UniqueFd(
        ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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

// The temporary folder of a fill and the files made in it: removed, files in creation order
// and then the folder, on every way out. The folder and every file are in the job's recovery
// journal from right after their creation, before anything is put into them, until they are
// gone again.
class FillFolder {
public:
    explicit FillFolder(TRecoveryJournal& journal) : journal_(journal) {}
    FillFolder(const FillFolder&) = delete;
    FillFolder& operator=(const FillFolder&) = delete;
    ~FillFolder() { Remove(); }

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
        dir_ = OpenFolder(root_.Get(), name_);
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

} // namespace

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

namespace {

// True when SetAttributesNormal changes something of a file with these attributes.
bool AttributesChange(const platform::FileAttributes& a) {
    constexpr int kWritableFlags = FS_IMMUTABLE_FL | FS_APPEND_FL;
    return a.ntfs || (a.hasFlags && (a.inodeFlags & kWritableFlags) != 0) ||
           (a.hasMode && (a.mode & S_IWUSR) == 0);
}

} // namespace

std::string ChooseTemporaryFolder(const std::string& drive) {
    for (int n = 0;; ++n) {
        const std::string folder = drive + "~WIPE" + std::to_string(n);
        if (platform::EntryKindAt(AT_FDCWD, folder.c_str()) == platform::EntryKind::missing)
            return folder + "/";
    }
}

std::string FillFileName(std::int64_t index) {
    return index == 0 ? std::string("~wipefile0.dat")
                      : "~wipefile0(" + std::to_string(index) + ").dat";
}

bool WriteClusterTip(TWipeAlgorithm& method, platform::IStreamHandle& stream, std::int64_t size,
                     std::int64_t clusterSize, std::int64_t& tip) {
    tip = RoundUpToCluster(size, clusterSize) - size;
    if (tip <= 0)
        return true;
    return method.WriteData(stream, static_cast<std::uint32_t>(clusterSize), size, tip);
}

TVolumeFacts TKLWiper::QueryVolume(const std::string& drive) const {
    return FVolumeQuery ? FVolumeQuery(drive) : QueryVolumeFacts(drive);
}

bool TKLWiper::IsChosenVolumeRoot(const std::string& drive) const {
    struct stat st {};
    if (FFreeSpaceDevice == 0 || ::lstat(drive.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_dev != FFreeSpaceDevice)
        return false;
    for (const platform::MountEntry& m : platform::ReadMountTable())
        if (m.target == drive)
            return true;
    return false;
}

void TKLWiper::ReportStage(const std::string& item, std::int64_t current, std::int64_t currentSize,
                           std::int64_t total, std::int64_t totalSize) {
    if (!FProgressCallBack)
        return;
    const std::int32_t passes = FAlgo != nullptr ? FAlgo->Count() : 0;
    FProgressCallBack(*this, item, FCurrentStage, passes, passes, current, currentSize, total,
                      totalSize, FCancel);
}

bool TKLWiper::IsProtectedSystemFile(const std::string& /*path*/) {
    return false;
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
    const platform::UniqueFd folder(
        ::open(kLockFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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

std::int32_t TKLWiper::WipeFreeSpace(const std::string& drive) {
    FLastProgressTick = 0;
    if (ClusterSizeOf(drive) <= 0) {
        LogError(drive + " (Clustersize could not be obtained)");
        return WIPE_NOT_INITIALIZED;
    }
    // The volume chosen: the file system mounted at `drive` now. Every stage makes sure it is
    // still there, so that an unmounted mount point (a plain folder of another volume) is
    // never filled.
    FFreeSpaceDevice = 0;
    FFreeSpaceDrive = drive;
    FVolumeLost = false;
    {
        struct stat st {};
        if (::lstat(drive.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            FFreeSpaceDevice = st.st_dev;
    }
    const std::string refusal = drive + ": Could not create temporary folder.";
    if (!IsChosenVolumeRoot(drive)) {
        LogError(refusal);
        return WIPE_FAILED;
    }
    platform::UniqueFd volumeLock;
    switch (LockFreeSpaceVolume(FFreeSpaceDevice, volumeLock)) {
    case VolumeLock::busy:
        LogError(drive + ": Another free-space wipe of this volume is running.");
        return WIPE_VOLUME_BUSY;
    case VolumeLock::unavailable:
        platform::DebugOutput(drive + ": free-space runs of the volume are not kept apart");
        break;
    case VolumeLock::taken:
        break;
    }
    // A volume that cannot be written is refused before any stage, with one line.
    if (struct statvfs vfs{}; ::statvfs(drive.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY)) {
        LogError(drive + ": The volume is mounted read-only.");
        return WIPE_FAILED;
    }
    // Nothing is changed on the volume unless it can be undone after a crash.
    if (!EnsureJournal()) {
        LogError(drive + ": Could not create the recovery journal.");
        return WIPE_FAILED;
    }

    // Tips that could not be written leave the volume not completely wiped.
    bool tipsFailed = false;
    if (FDoClusterTips) {
        FCurrentStage = STAGE_CLUSTER_TIPS;
        if (WipeDriveClusterTips(drive) != WIPE_OK) {
            LogError(drive + " => Some Clustertips were not completly wiped");
            tipsFailed = true;
        }
    }

    const TVolumeFacts facts = QueryVolume(drive);
    const std::string folder = ChooseTemporaryFolder(drive);
    if (!IsChosenVolumeRoot(drive)) {
        LogError(refusal);
        return WIPE_FAILED;
    }
    FillFolder fill(*FJournal);
    if (!fill.Create(OpenFolder(AT_FDCWD, drive), folder, LeafOf(folder), FFreeSpaceDevice)) {
        LogError(folder + ": Could not create temporary folder.");
        return WIPE_FAILED;
    }
    if (!UncompressFolder(folder)) {
        LogError(folder + ": Could not decompress temporary folder.");
        return WIPE_FAILED;
    }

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
                              std::to_string(FCurrentStage) + ")");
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
            FJournal->Clear(reserveEntry);
    };

    // Once the fill has made the volume full, the journal (which may well lie on this volume)
    // must still take every record to come: the room for them is reserved now, one record for
    // each folder of the name stage beside a fixed margin.
    std::int64_t journalRoom = 0;
    if (!facts.ntfs && FOverWriteFileNames)
        for (const std::string& f : VolumeFolders(drive))
            journalRoom += TRecoveryJournal::NameFolderRoom(f);
    if (!FJournal->ReserveRoom(journalRoom)) {
        LogError(drive + ": Could not reserve room for the recovery journal.");
        return WIPE_FAILED;
    }

    // Stage 2: fill the free space. Its progress counts from zero up to the free space.
    FCurrentStage = STAGE_FREESPACE;
    if (reserve.OldValue() >= 0)
        reserveStep(std::to_string(reserve.OldValue()) + " before the fill");
    InstallProgressRelay();
    FJobsBytesWritten = 0;
    FLastProgressTick = 0; // the stage's first report comes at once
    // A fill file that could not be overwritten (or, with Verify, did not read back as written)
    // leaves free clusters unwiped: the volume is then not reported as wiped.
    bool fillFailed = false;
    // Makes fill files until `plan` ends; false when a fill file could not be made. Each file
    // is overwritten as soon as it has its size, or, given `made`, listed there (with whether it
    // is one of the small sizes) to be overwritten later.
    const auto fillPart = [&](TFillPlan& plan, const std::function<std::int64_t()>& freeBytes,
                              std::vector<std::pair<std::string, bool>>* made) {
        while (!FCancel && !plan.Finished()) {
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
                else if (OverwriteStream(folder + name, "", !plan.Small(), false) != WIPE_OK &&
                         !FCancel)
                    fillFailed = true;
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
    };
    const std::int64_t clusterSize = ClusterSizeOf(drive);
    // What the reservation holds back is not free for the first part.
    const std::int64_t held = reserve.OldValue() > 0 ? reserve.OldValue() * clusterSize : 0;
    const auto ordinaryFree = [&] {
        return std::max<std::int64_t>(QueryVolume(drive).freeBytes - held, 0);
    };
    TFillPlan plan(clusterSize, std::max<std::int64_t>(facts.freeBytes - held, 0));
    const bool madeAll = fillPart(plan, ordinaryFree, nullptr);
    if (madeAll && !FCancel && held > 0 && reserve.Lower([&](std::int64_t old) {
            reserveEntry = FJournal->RecordReservedClusters(reserveFile, FFreeSpaceDevice, old);
            return reserveEntry != 0;
        })) {
        reserveStep("set to 0 for the last part of the fill");
        std::vector<std::pair<std::string, bool>> last;
        TFillPlan rest(clusterSize, QueryVolume(drive).freeBytes);
        fillPart(
            rest, [&] { return QueryVolume(drive).freeBytes; }, &last);
        restoreReserve();
        for (const auto& [name, small] : last) {
            if (FCancel)
                break;
            if (OverwriteStream(folder + name, "", !small, false) != WIPE_OK && !FCancel)
                fillFailed = true;
        }
    }
    restoreReserve();

    // What the volume still counts as free once the fill has ended was out of its reach (root's
    // reserve without the right to use it, for example): never left unsaid.
    if (!FCancel) {
        const std::int64_t left = QueryVolume(drive).freeBytes;
        if (left > 0)
            LogHeader("Notice: " + drive + " keeps " + SizeText(left) +
                      " out of reach of the fill; data there was not overwritten.");
    }

    std::int32_t result = fillFailed || tipsFailed ? WIPE_FAILED : WIPE_OK;
    // Names on volumes other than NTFS, while the volume is still full so that folders cannot
    // grow.
    if (!facts.ntfs && !FCancel && FOverWriteFileNames) {
        if (IsChosenVolumeRoot(drive)) {
            FCurrentStage = STAGE_DELETED_NAMES;
            const std::int32_t names = OverwriteDeletedNamesFAT(drive);
            if (result == WIPE_OK)
                result = names;
        } else {
            LogError(refusal);
            result = WIPE_FAILED;
        }
    }
    fill.Remove();

    if (FCancel) {
        FLog.LogCanceledByUser();
        return WIPE_CANCELLED;
    }
    if (facts.ntfs) {
        if (IsChosenVolumeRoot(drive)) {
            FCurrentStage = STAGE_DELETED_NAMES;
            const std::int32_t names = OverwriteDeletedNamesNTFS(drive);
            if (result == WIPE_OK)
                result = names;
        } else {
            LogError(refusal);
            result = WIPE_FAILED;
        }
    }
    if (result != WIPE_OK)
        LogError(drive + " => Freespace not completely wiped.");
    else
        LogOK(drive + (FVerify ? " => Freespace successfully wiped, verified."
                               : " => Freespace successfully wiped."));
    return result;
}

bool TKLWiper::EnsureJournal() {
    if (FJournal)
        return true;
    std::string error;
    FJournal = TRecoveryJournal::Create(
        FJournalFolder.empty() ? RecoveryJournalFolder() : FJournalFolder, error);
    if (!FJournal)
        platform::DebugOutput("recovery journal: " + error);
    return FJournal != nullptr;
}

bool TKLWiper::JournalMade(int fd, const std::string& path, bool folder) {
    std::string plain = path;
    plain = platform::WithoutTrailingSlash(std::move(plain));
    struct stat st {};
    if (!EnsureJournal() || ::fstat(fd, &st) != 0)
        return false;
    const struct timespec birth = BirthTimeOf(fd, "");
    const TRecoveryJournal::EntryId id = folder ? FJournal->RecordFillFolder(plain, st, birth)
                                                : FJournal->RecordFillFile(plain, st, birth);
    if (id == 0)
        return false;
    FMadeEntries[plain] = id;
    return true;
}

void TKLWiper::RemoveMade(const std::string& path, bool folder) {
    std::string plain = path;
    plain = platform::WithoutTrailingSlash(std::move(plain));
    const bool gone =
        (folder ? ::rmdir(plain.c_str()) : ::unlink(plain.c_str())) == 0 || errno == ENOENT;
    const auto it = FMadeEntries.find(plain);
    if (it == FMadeEntries.end())
        return;
    if (gone && FJournal)
        FJournal->Clear(it->second);
    FMadeEntries.erase(it);
}

bool TKLWiper::EndJournal() {
    const bool clean = !FJournal || FJournal->Finish();
    if (!clean)
        LogError(FJournal->Path() + ": not every change of this job could be undone; the next "
                                    "start of the program undoes the rest.");
    FJournal.reset();
    return clean;
}

bool TKLWiper::UncompressFolder(const std::string& folder) {
    const platform::UniqueFd fd = OpenFolder(AT_FDCWD, folder);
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
        if (QueryVolume(ExtractDrive(folder)).fileSystem == "btrfs")
            wanted |= FS_NOCOMP_FL;
        if (wanted != flags)
            ok = ::ioctl(fd.Get(), FS_IOC_SETFLAGS, &wanted) == 0 && ok;
    }
    return ok;
}

std::int32_t TKLWiper::WipeDriveClusterTips(const std::string& drive) {
    if (FAlgo != nullptr)
        FAlgo->SetOnProgress(nullptr);
    ReportStage("", 0, 1, 0, 1);
    FJobsBytesWritten = 0;
    const TVolumeFacts facts = QueryVolume(drive);
    FTotalClusterTipSize = facts.totalBytes - facts.freeBytes;
    return WipeFolderClusterTips(drive);
}

std::int32_t TKLWiper::WipeFolderClusterTips(const std::string& folder) {
    bool failed = false;
    std::vector<std::string> files;
    FindFiles(files, "*", folder, false, faAnyFile);
    for (const std::string& path : files) {
        if (FCancel)
            break;
        struct stat st {};
        if (platform::EntryKindOfPath(path, &st) != platform::EntryKind::file ||
            st.st_dev != FFreeSpaceDevice)
            continue; // gone, replaced by something else, or a file mounted from elsewhere
        if (FJournal && FJournal->IsJournalFile(st))
            continue; // the job's own journal, written to while the job runs
        const platform::ParentRef parent = platform::OpenParent(path);
        const std::uint32_t attributes =
            parent.Valid() ? platform::ReadFileAttributes(parent.dir.Get(), parent.name).Windows()
                           : platform::kInvalidAttributes;
        if (IsProtectedSystemFile(path))
            LogError(path + " (Protected systemfile)");
        else if (IsCompressedEncryptedOrSparse(attributes))
            LogError(path + " (compressed/encrypted/sparse)");
        else if (WipeFileClusterTips(path) != WIPE_OK) {
            failed = true;
            if (VolumeLost())
                return WIPE_FAILED;
        }
    }
    if (FCancel)
        return failed ? WIPE_FAILED : WIPE_OK;
    std::vector<std::string> subs;
    GetSubFolders(folder, subs, false);
    for (const std::string& sub : subs) {
        if (FCancel)
            break;
        struct stat st {};
        // The walk stays on the volume: a folder with another device is another mount, and a
        // mount root of the same device (a bind mount) shows files of elsewhere.
        if (platform::EntryKindOfPath(sub, &st) != platform::EntryKind::folder ||
            st.st_dev != FFreeSpaceDevice || platform::IsMountRoot(sub))
            continue;
        if (WipeFolderClusterTips(sub) != WIPE_OK)
            failed = true;
        if (FVolumeLost)
            break;
    }
    return failed ? WIPE_FAILED : WIPE_OK;
}

bool TKLWiper::VolumeLost() {
    if (FVolumeLost)
        return true;
    struct statvfs vfs {};
    if (IsChosenVolumeRoot(FFreeSpaceDrive) && ::statvfs(FFreeSpaceDrive.c_str(), &vfs) == 0 &&
        (vfs.f_flag & ST_RDONLY) == 0)
        return false;
    FVolumeLost = true;
    LogError(FFreeSpaceDrive +
             ": The volume was unmounted or made read-only while it was being wiped.");
    return true;
}

std::int32_t TKLWiper::WipeFileClusterTips(const std::string& path) {
    std::string found;
    if (!FileExistsEx(path, found, true, false, true))
        LogError(path + " (Not found)");
    const platform::ParentRef parent = platform::OpenParent(path);
    platform::FileAttributes attributes;
    TRecoveryJournal::EntryId entry = 0;
    if (parent.Valid()) {
        attributes = platform::ReadFileAttributes(parent.dir.Get(), parent.name);
        // Attributes made "normal" for the tip go into the file's journal entry first, so that
        // a start after a crash puts them back with the length and times.
        if (AttributesChange(attributes)) {
            const platform::UniqueFd fd = platform::OpenNoFollow(parent.dir.Get(), parent.name);
            struct stat st {};
            if (fd && ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode)) {
                const std::int64_t clusterSize = ClusterSizeOf(ExtractDrive(path));
                if (clusterSize > 0 && EnsureJournal())
                    entry = FJournal->RecordClusterTip(path, st, BirthTimeOf(fd.Get(), ""),
                                                       RoundUpToCluster(st.st_size, clusterSize),
                                                       &attributes);
                if (entry == 0) {
                    LogError(path + " (Recovery journal could not be written)");
                    if (FCompleteCallBack) {
                        bool scratch = false;
                        FCompleteCallBack(*this, path, WIPE_FAILED, scratch);
                    }
                    return WIPE_FAILED;
                }
                FTipDevice = st.st_dev;
                FTipInode = st.st_ino;
                FTipSize = st.st_size;
            }
        }
        platform::SetAttributesNormal(parent.dir.Get(), parent.name, attributes);
    }
    // Attribute streams have no slack: only the main data has a cluster tip.
    FTipEntry = entry;
    FTipRestored = true; // until OverwriteClusterTip changes the file and cannot undo it
    std::int32_t result = OverwriteClusterTip(path, "");
    FTipEntry = 0;
    if (result == WIPE_OK && FCancel) {
        FLog.LogCanceledByUser();
        result = WIPE_CANCELLED;
    }
    if (parent.Valid()) {
        if (entry != 0)
            FJournal->KeepTipPromise(entry);
        const bool back =
            platform::RestoreFileAttributes(parent.dir.Get(), parent.name, attributes);
        if (entry != 0 && back && FTipRestored)
            FJournal->Clear(entry);
    }
    if (FCompleteCallBack) {
        bool scratch = false;
        FCompleteCallBack(*this, path, result, scratch);
    }
    return result;
}

std::int32_t TKLWiper::OverwriteClusterTip(const std::string& path, const std::string& streamName) {
    const std::int64_t clusterSize = ClusterSizeOf(ExtractDrive(path));
    if (clusterSize <= 0) {
        LogError(path + " (Clustersize could not be obtained)");
        return WIPE_NOT_INITIALIZED;
    }
    const std::string streamPath = streamName.empty() ? path : path + ":" + streamName;
    FCurrentItem = streamPath;
    const platform::ParentRef parent = platform::OpenParent(path);
    platform::ExclusiveFile file;
    if (parent.Valid() && streamName.empty())
        file = platform::OpenExclusive(parent.dir.Get(), parent.name, false);
    if (!file.Ok()) {
        LogError(streamPath + " (File access denied)");
        return WIPE_FAILED;
    }
    struct stat st {};
    if (::fstat(file.fd.Get(), &st) != 0) {
        LogError(path + " (File access denied)");
        return WIPE_FAILED;
    }
    // The file's length and times go into the recovery journal before its tip is written, so
    // that a start after a crash gives them back. A file without slack is not changed. When
    // the caller journaled the file already (with its attributes), that entry is used: it must
    // name the file as it is now.
    TRecoveryJournal::EntryId entry = FTipEntry;
    const bool ownEntry = entry == 0;
    if (!ownEntry &&
        (st.st_dev != FTipDevice || st.st_ino != FTipInode || st.st_size != FTipSize)) {
        LogError(streamPath + " (File access denied)");
        return WIPE_FAILED;
    }
    if (ownEntry && RoundUpToCluster(st.st_size, clusterSize) > st.st_size) {
        if (EnsureJournal())
            entry = FJournal->RecordClusterTip(path, st, BirthTimeOf(file.fd.Get(), ""),
                                               RoundUpToCluster(st.st_size, clusterSize));
        if (entry == 0) {
            LogError(streamPath + " (Recovery journal could not be written)");
            return WIPE_FAILED;
        }
    }
    const auto promise = [this, entry] { return entry == 0 || FJournal->KeepTipPromise(entry); };
    std::int32_t result = WIPE_OK;
    TipStream stream(file.fd.Get(), parent.dir.Get(), parent.name, st, promise);
    std::int64_t tip = 0;
    const bool written = WriteClusterTip(*FAlgo, stream, st.st_size, clusterSize, tip);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (tip == 0) {
        LogOK(streamPath + " (No data)");
        promise();
        FTipRestored = ::futimens(file.fd.Get(), times) == 0;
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
            FJournal->Clear(entry);
        FTipRestored = undone;
        if (written && restored) {
            LogOK(streamPath + " (Clustertip overwritten)");
        } else {
            LogError(streamPath + " (Error overwriting)");
            result = WIPE_FAILED;
        }
    }
    FJobsBytesWritten += st.st_size;
    const std::uint32_t now = platform::GetTickCount();
    if (FProgressCallBack &&
        static_cast<std::uint32_t>(now - FLastProgressTick) > kTipReportInterval) {
        ReportStage(FCurrentItem, 1, 1, FJobsBytesWritten, FTotalClusterTipSize);
        FLastProgressTick = now;
    }
    return result;
}

std::int32_t TKLWiper::OverwriteDeletedNamesNTFS(const std::string& drive) {
    ReportStage("", 0, 1, 0, 1);
    // The MFT is read from the disk: what the driver holds back does not count.
    const auto mftMap = [&](NTFSMftMap& map, std::vector<std::int64_t>* named) {
        if (const platform::UniqueFd fd = OpenFolder(AT_FDCWD, drive))
            ::syncfs(fd.Get());
        return ReadDriveNTFSMftMap(drive, map, named);
    };
    // The free records that may still hold the name of a deleted file. Every one of them must
    // be taken by a new file once: the driver writes a fresh record over it. The driver hands
    // out records from where it last stopped, which after a mount may lie past them, and may
    // grow the MFT before it comes back to them: so the stage goes on until the MFT's bitmap
    // shows each of them in use, not until the MFT grows.
    NTFSMftMap map;
    std::vector<std::int64_t> left;
    bool mapped = mftMap(map, &left);
    const auto targets = static_cast<std::int64_t>(left.size());
    // Each new file takes one record. The driver comes back to the free records at the latest
    // after it has taken every other record it has and grown the MFT: the limit leaves room for
    // that and makes sure the stage ends.
    const std::int64_t limit = map.records + 2 * targets + kNtfsNameMargin;
    Randomize();
    std::int32_t result = WIPE_OK;
    std::vector<std::string> folders;
    std::vector<std::string> files;
    std::int64_t count = 0;
    bool stop = false;
    while (mapped && !left.empty() && count < limit && !stop && !FCancel) {
        // About as many files as records are left to be taken, then the bitmap is read again.
        const std::int64_t batch = std::min(std::clamp(static_cast<std::int64_t>(left.size()),
                                                       kNtfsNameMinBatch, kNtfsNameMaxBatch),
                                            limit - count);
        for (std::int64_t i = 0; i < batch && !FCancel; ++i) {
            const std::string name = RandomLetters(kNtfsNameLength);
            if (count % kNamesPerNtfsFolder == 0) {
                const std::string folder = ChooseTemporaryFolder(drive);
                bool made = IsChosenVolumeRoot(drive) && ::mkdir(folder.c_str(), 0700) == 0;
                if (made) {
                    // Journaled before anything is made in it; without an entry it goes again.
                    const platform::UniqueFd fd = OpenFolder(AT_FDCWD, folder);
                    made = fd && JournalMade(fd.Get(), folder, true);
                    if (made)
                        folders.push_back(folder);
                    else
                        ::rmdir(folder.c_str());
                }
                if (!made) {
                    LogError(folder + ": Could not create temporary folder.");
                    result = WIPE_FAILED;
                    stop = true;
                    break;
                }
            }
            const std::string path = GetUniqueFileName(folders.back() + name);
            platform::UniqueFd fd(
                ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (fd && !JournalMade(fd.Get(), path, false)) {
                fd.Reset();
                ::unlink(path.c_str());
            }
            if (!fd) {
                result = WIPE_CREATE_FAILED;
                stop = true;
                break;
            }
            ++count;
            files.push_back(path);
        }
        NTFSMftMap now;
        mapped = mftMap(now, nullptr);
        if (mapped)
            std::erase_if(left, [&](std::int64_t record) { return now.InUse(record); });
        ReportStage("", 1, 1, targets - static_cast<std::int64_t>(left.size()), targets);
    }
    for (const std::string& f : files)
        RemoveMade(f, false);
    for (const std::string& f : folders)
        RemoveMade(f, true);
    if (mapped && left.empty()) {
        LogOK(drive + " => Deleted filenames successfully wiped");
        result = WIPE_OK;
    } else {
        LogError(drive + " => Deleted filenames NOT completely overwritten.");
        if (result == WIPE_OK)
            result = WIPE_FAILED;
    }
    ReportStage("", 1, 1, 1, 1);
    return result;
}

std::vector<std::string> TKLWiper::VolumeFolders(const std::string& drive) {
    // Every folder of the volume, the root included, parents before their children, never into
    // another mount.
    std::vector<std::string> folders{drive};
    for (std::size_t i = 0; i < folders.size(); ++i) {
        std::vector<std::string> subs;
        GetSubFolders(folders[i], subs, false);
        std::size_t at = i + 1;
        for (const std::string& sub : subs) {
            struct stat st {};
            if (platform::EntryKindOfPath(sub, &st) == platform::EntryKind::folder &&
                st.st_dev == FFreeSpaceDevice && !platform::IsMountRoot(sub))
                folders.insert(folders.begin() + static_cast<std::ptrdiff_t>(at++), sub);
        }
    }
    return folders;
}

std::int32_t TKLWiper::OverwriteDeletedNamesFAT(const std::string& drive) {
    ReportStage("", 0, 1, 0, 1);
    Sleep(1000);
    Randomize();
    FNamePrefix = RandomLetters(kNamePrefixLength);
    // Deleted names live in every folder, the root included.
    const std::vector<std::string> folders = VolumeFolders(drive);
    std::vector<std::string> files;
    bool failed = false;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (FillFolderEntries(folders[i], files, FFreeSpaceDevice) != WIPE_OK) {
            failed = true;
            if (VolumeLost())
                break;
        }
        ReportStage(folders[i], 1, 1, static_cast<std::int64_t>(i),
                    static_cast<std::int64_t>(folders.size()));
        if (FCancel)
            break;
    }
    RemoveNameStageFiles(files);
    if (FCancel) {
        LogError(drive + " => Overwriting deleted filenames aborted by user");
        return WIPE_CANCELLED;
    }
    // The file system's own journal keeps copies of the folders' blocks as they were.
    if (!ClearFileSystemJournal(drive))
        failed = true;
    if (failed) {
        LogError(drive + " => Deleted filenames NOT completely overwritten.");
        return WIPE_FAILED;
    }
    LogOK(drive + " => Overwriting deleted filenames completed.");
    return WIPE_OK;
}

namespace {

// The answers of a folder that takes no more names: the volume or the folder is full. The FUSE
// driver of FAT answers EPERM then; elsewhere EPERM is a refusal (an immutable folder).
bool FolderIsFull(int error, bool fuse) {
    return error == ENOSPC || error == EDQUOT || error == EMLINK || error == EFBIG ||
           (fuse && error == EPERM);
}

} // namespace

std::int32_t TKLWiper::FillFolderEntries(const std::string& folder,
                                         std::vector<std::string>& files, dev_t device,
                                         const TFolderFill& fill) {
    const std::string shown = platform::WithTrailingSlash(folder);
    const platform::UniqueFd dir = OpenFolder(AT_FDCWD, folder);
    struct stat st {};
    if (!dir || ::fstat(dir.Get(), &st) != 0 || st.st_dev != device) {
        LogError(shown + " (Deleted filenames not overwritten: the folder could not be opened)");
        return WIPE_CREATE_FAILED;
    }
    if (FNamePrefix.empty())
        FNamePrefix = RandomLetters(kNamePrefixLength);
    // The folder is journaled once, before its first new name: a replay removes the empty
    // files with this stage's prefix from it.
    std::string plain = folder;
    plain = platform::WithoutTrailingSlash(std::move(plain));
    TRecoveryJournal::EntryId entry = 0;
    if (EnsureJournal())
        entry = FJournal->RecordNameFolder(plain, st, BirthTimeOf(dir.Get(), ""), FNamePrefix);
    if (entry == 0) {
        LogError(shown + " (Recovery journal could not be written)");
        return WIPE_CREATE_FAILED;
    }
    FNameFolders[plain] = entry;
    const bool fuse = QueryVolume(ExtractDrive(shown)).fileSystem.rfind("fuse", 0) == 0;
    // Makes the empty file `name`: 1 made, 0 the name is taken, -1 the folder is full, -2 a
    // failure (logged).
    const auto make = [&](const std::string& name) {
        platform::UniqueFd fd(::openat(dir.Get(), name.c_str(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd) {
            files.push_back(shown + name);
            return 1;
        }
        const int error = errno;
        if (error == EEXIST)
            return 0;
        if (FolderIsFull(error, fuse))
            return -1;
        LogError(shown + " (Deleted filenames not overwritten: " + std::strerror(error) + ")");
        return -2;
    };
    // Names as long as those removed, in the order they were written: each takes the slots a
    // removed name of its length left, where a short name could not reach all of them.
    for (const std::size_t length : fill.lengthsFirst) {
        if (length < FNamePrefix.size() + 2)
            continue; // short enough for the short names below
        int made = 0;
        for (int draw = 0; draw < 100 && made == 0; ++draw)
            made = make(FNamePrefix + RandomLetters(static_cast<int>(length - FNamePrefix.size())));
        if (made == -1)
            return WIPE_OK;
        if (made == -2)
            return WIPE_CREATE_FAILED;
    }
    struct stat before {};
    ::fstat(dir.Get(), &before);
    for (std::size_t made = 0; made < fill.maxShortNames;) {
        const int r =
            make(FNamePrefix + RandomLetters(8 - kNamePrefixLength) + "." + RandomLetters(3));
        if (r == -1)
            return WIPE_OK;
        if (r == -2)
            return WIPE_CREATE_FAILED;
        made += static_cast<std::size_t>(r);
        struct stat now {};
        // The folder had to grow for the last name: no free entry is left in it.
        if (fill.untilGrown && ::fstat(dir.Get(), &now) == 0 &&
            (now.st_size > before.st_size || now.st_blocks > before.st_blocks))
            return WIPE_OK;
    }
    if (fill.maxShortNames >= kMaxNewNamesPerFolder)
        LogHeader("Notice: " + folder + " could still grow after " +
                  std::to_string(kMaxNewNamesPerFolder) +
                  " new names; names of deleted files in it may remain.");
    return WIPE_OK;
}

void TKLWiper::RemoveNameStageFiles(const std::vector<std::string>& files) {
    // A folder's entry goes once every file made in it is gone.
    std::set<std::string> kept;
    for (const std::string& f : files)
        if (::unlink(f.c_str()) != 0 && errno != ENOENT)
            kept.insert(f.substr(0, f.rfind('/')));
    for (const auto& [folder, entry] : FNameFolders)
        if (kept.count(folder) == 0 && FJournal)
            FJournal->Clear(entry);
    FNameFolders.clear();
}

bool TKLWiper::ClearFileSystemJournal(const std::string& drive) {
    const std::string type = QueryVolume(drive).fileSystem;
    if (type != "ext4" && type != "ext3")
        return true;
    const platform::UniqueFd fd = OpenFolder(AT_FDCWD, drive);
    int error = !fd || DeviceOf(fd.Get()) != FFreeSpaceDevice
                    ? ENOENT
                    : platform::CheckpointAndZeroExt4Journal(fd.Get());
    if (error == 0 || error == ENODEV) // ENODEV: a file system without a journal
        return true;
    LogError(drive + " (The file system journal could not be cleared: " + std::strerror(error) +
             "; names of deleted files may remain in it)");
    return false;
}

} // namespace purgix
