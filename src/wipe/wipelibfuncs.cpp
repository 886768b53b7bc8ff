#include "wipe/wipelibfuncs.h"

#include "drives/DriveInfos.h"
#include "drives/devices.h"
#include "platform/fileops.h"
#include "platform/mounts.h"
#include "platform/text.h"
#include "platform/tick.h"
#include "wipe/recoveryjournal.h"
#include "wipe/wipeutils.h"

#include <sys/stat.h>

#include <stdexcept>

namespace purgix {
namespace {

constexpr std::int64_t kWriteBlockTarget = 51200000;
constexpr std::uint32_t kProgressInterval = 500; // ms between two delivered reports

// A job item as the file system sees it: environment variables expanded.
std::string Expanded(const std::string& item) {
    std::string path = item;
    ExpandEnvironment(path);
    return path;
}

} // namespace

TVolumeFacts QueryVolumeFacts(const std::string& mountPoint) {
    TVolumeFacts facts;
    const TDriveInfo info(mountPoint);
    facts.clusterSize = info.BytesPerCluster();
    facts.freeBytes = info.TotalFreeBytes();
    facts.totalBytes = info.TotalSizeBytes();
    facts.ntfs = info.DriveFileSystem() == dfst_NTFS;
    facts.fat = info.DriveFileSystem() == dfst_UnknownFAT || info.DriveFileSystem() == dfst_FAT12 ||
                info.DriveFileSystem() == dfst_FAT16 || info.DriveFileSystem() == dfst_FAT32;
    if (info.NTFSInfos() != nullptr)
        facts.mftValidDataLength = info.NTFSInfos()->MftValidDataLength();
    for (const platform::MountEntry& m : platform::ReadMountTable())
        if (m.target == mountPoint)
            facts.fileSystem = m.fstype; // the last mount on the point is the one in use
    return facts;
}

bool IsCompressedEncryptedOrSparse(std::uint32_t attributes) {
    if (attributes == 0xFFFFFFFFu)
        return false;
    return (attributes & (0x800u | 0x4000u | 0x200u)) != 0;
}

std::int64_t RoundUpToCluster(std::int64_t size, std::int64_t clusterSize) {
    if (clusterSize < 1)
        return size;
    return (size + clusterSize - 1) / clusterSize * clusterSize;
}

std::uint32_t FileWriteBlock(std::int64_t clusterSize) {
    return static_cast<std::uint32_t>(RoundUpToCluster(kWriteBlockTarget, clusterSize));
}

std::string CopyOnWriteNotice(const std::string& mountPoint) {
    return "Notice: " + mountPoint +
           " is a copy-on-write file system; earlier copies of the overwritten data may "
           "remain. Wipe the free space of this volume afterwards.";
}

std::string StreamCopiesNotice(const std::string& mountPoint) {
    return "Notice: " + mountPoint +
           " keeps alternate data streams in file-system records that may be moved or "
           "journaled when a stream is rewritten; earlier copies of stream data may remain. Wipe "
           "the free space of this volume afterwards.";
}

std::string FatDriverNamesNotice(const std::string& mountPoint) {
    return "Notice: " + mountPoint +
           " is a FAT volume mounted through a driver in user space, which may write a folder "
           "entry that crosses the end of a cluster into the cluster after it; the names in its "
           "folders' deleted entries are therefore not overwritten and may remain.";
}

TKLWiper::TKLWiper() = default;
TKLWiper::~TKLWiper() = default;

void TKLWiper::SetLogClock(TLogClock clock) {
    FLog.SetClock(std::move(clock));
}

const TVolumeFacts& TKLWiper::VolumeFacts(const std::string& drive) {
    auto it = FVolumes.find(drive);
    if (it == FVolumes.end()) {
        it = FVolumes.emplace(drive, FVolumeQuery ? FVolumeQuery(drive) : QueryVolumeFacts(drive))
                 .first;
        FClusterSizes[drive] = it->second.clusterSize;
    }
    return it->second;
}

std::int64_t TKLWiper::ClusterSizeOf(const std::string& drive) const {
    const auto it = FClusterSizes.find(drive);
    return it == FClusterSizes.end() ? 0 : it->second;
}

std::vector<std::string> LogTargets(TWipeType type, const std::vector<std::string>& files,
                                    const std::vector<TDiskTarget>& disks,
                                    const std::vector<TPartitionTarget>& partitions) {
    std::vector<std::string> targets;
    switch (type) {
    case wt_device:
        for (const TDiskTarget& d : disks)
            targets.push_back(d.modelName);
        break;
    case wt_partitions:
        for (const TPartitionTarget& p : partitions)
            targets.push_back(PartitionLogName(p.driveLetter, static_cast<int>(p.number)));
        break;
    case wt_freespace:
        for (const std::string& item : files)
            targets.push_back(platform::WithTrailingSlash(item));
        break;
    case wt_file:
        break;
    }
    return targets;
}

std::int32_t TKLWiper::InitializeWipeJob() {
    FAlgo = nullptr;
    Finitialized = false;
    FLog.Clear();
    if (FCreateLogFile)
        FLog.CreateLogFile(FLogFilename);

    struct stat st {};
    if (FAlgorithmFile.empty() || ::stat(FAlgorithmFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return WIPE_NO_METHOD_FILE;
    FAlgos.Clear();
    if (!FAlgos.LoadFromXML(FAlgorithmFile) || FAlgos.Count() == 0)
        return WIPE_NO_METHOD_FILE;
    FAlgo = FAlgos.GetAlgorithmFromGUID(FAlgorithmGUID);
    if (FAlgo == nullptr)
        return WIPE_METHOD_NOT_FOUND;

    FCancel = false;
    FLog.WriteHeader(FWipeType, LogTargets(FWipeType, FFiles, FDevices, FPartitions));
    FLog.WriteHeaderDetails(GetCurrentUserName(), FAlgo->Name());

    // Every pass is checked before the job starts: the writer refuses a broken pass only when
    // it gets to it, and by then a disk's table is erased and a file's attributes are normal.
    // A method without passes would remove names and overwrite nothing.
    std::string reason;
    const std::int32_t pass = FAlgo->FirstBrokenPass(reason);
    if (pass != 0 || FAlgo->Count() == 0) {
        LogError("Wipe method \"" + FAlgo->Name() + "\"" +
                 (pass != 0 ? ", pass " + std::to_string(pass) + ": " + reason
                            : std::string(" has no passes")) +
                 ". Nothing was wiped.");
        FAlgo = nullptr;
        return WIPE_BROKEN_METHOD;
    }

    FJobsBytesWritten = 0;
    FTotalJobSize = 0;
    FClusterSizes.clear();
    FVolumes.clear();
    FCowNoticed.clear();
    FStreamNoticed.clear();
    FFatDriverNoticed.clear();
    FLinkNamesInJob.clear();
    FOverwrittenInodes.clear();

    switch (FWipeType) {
    case wt_device:
        for (const TDiskTarget& d : FDevices)
            FTotalJobSize += d.capacity;
        break;
    case wt_partitions:
        for (const TPartitionTarget& p : FPartitions)
            FTotalJobSize += p.length;
        break;
    case wt_file: {
        // Data reachable under several names of the job is written once, so it counts once.
        std::set<InodeKey> counted;
        for (const std::string& item : FFiles) {
            const std::string path = Expanded(item);
            const std::string drive = ExtractDrive(path);
            if (drive.empty())
                continue;
            const std::int64_t clusterSize = VolumeFacts(drive).clusterSize;
            struct stat fs {};
            if (clusterSize <= 0 ||
                platform::EntryKindOfPath(path, &fs) != platform::EntryKind::file ||
                !counted.insert({fs.st_dev, fs.st_ino}).second)
                continue;
            FTotalJobSize += RoundUpToCluster(fs.st_size, clusterSize);
        }
        break;
    }
    case wt_freespace:
        for (const std::string& item : FFiles)
            FTotalJobSize += VolumeFacts(platform::WithTrailingSlash(item)).freeBytes;
        break;
    }
    // A verified range is read once more after its passes.
    FTotalJobSize *= FAlgo->Count() + (FVerify ? 1 : 0);
    Finitialized = true;
    return WIPE_OK;
}

std::int32_t TKLWiper::ExecuteJob() {
    if (!Finitialized)
        return WIPE_NOT_INITIALIZED;
    std::int32_t result = WIPE_OK;
    const auto record = [&result](std::int32_t r) {
        if (result == WIPE_OK)
            result = r;
    };
    switch (FWipeType) {
    case wt_file:
        CountLinkNames();
        CountFolderItems();
        for (const std::string& item : FFiles) {
            const std::int32_t r = WipeFileItem(item);
            record(r);
            if (FCancel || r == WIPE_CANCELLED) {
                LogError(item + " (Aborted by user)");
                break;
            }
            record(FileItemDone(item));
        }
        if (!EndJournal() && result == WIPE_OK)
            result = WIPE_FAILED;
        break;
    case wt_freespace:
        for (const std::string& item : FFiles) {
            const std::int32_t r = WipeFreeSpace(platform::WithTrailingSlash(item));
            record(r);
            if (FCancel || r == WIPE_CANCELLED) {
                LogError(item + " (Aborted by user)");
                break;
            }
        }
        if (!EndJournal() && result == WIPE_OK)
            result = WIPE_FAILED;
        break;
    case wt_device:
    case wt_partitions:
        result = ExecuteDeviceJob();
        break;
    default:
        // Kinds of job this build of the engine cannot run must never look like a success.
        throw std::logic_error("the wipe engine cannot run this kind of job");
    }
    // A job whose log has a failure line did not do all it was asked to: it never ends as a
    // success, whichever step wrote the line. (A cancelled job ends as aborted anyway.)
    if (result == WIPE_OK && !FCancel && !FLog.FailureSection().empty())
        result = WIPE_FAILED;
    return result;
}

bool TKLWiper::CloseWipeJob() {
    const bool written = FLog.HasLogFile() && FLog.Close();
    Finitialized = false;
    return written;
}

void TKLWiper::InstallProgressRelay() {
    if (FAlgo != nullptr)
        FAlgo->SetOnProgress([this](TWipeAlgorithm& sender, std::int32_t pass, std::int32_t passes,
                                    std::int64_t current, std::int64_t total, bool& cancel) {
            AlgorithmProgress(sender, pass, passes, current, total, cancel);
        });
}

void TKLWiper::AlgorithmProgress(TWipeAlgorithm& /*sender*/, std::int32_t currentPass,
                                 std::int32_t Totalpasses, std::int64_t currentBytes,
                                 std::int64_t totalBytes, bool& cancel) {
    // The stream counter follows every write, so that the success line and the job's progress
    // count what was written, not only what the last delivered report said.
    FCurrentItemWritten = static_cast<std::int64_t>(currentPass - 1) * totalBytes + currentBytes;
    if (!FProgressCallBack)
        return;
    const std::uint32_t now = platform::GetTickCount();
    if (static_cast<std::uint32_t>(now - FLastProgressTick) <= kProgressInterval)
        return;
    FProgressCallBack(*this, FCurrentItem, FCurrentStage, currentPass, Totalpasses, currentBytes,
                      totalBytes, FJobsBytesWritten + FCurrentItemWritten, FTotalJobSize, cancel);
    FLastProgressTick = now;
    FCancel = cancel;
}

bool TKLWiper::VerifyRange(platform::IStreamHandle& stream, std::uint32_t blocksize,
                           std::int64_t offset, std::int64_t length, const std::string& target,
                           const std::vector<std::pair<std::int64_t, std::int64_t>>& unwritten) {
    const TVerifyResult v = FAlgo->VerifyData(stream, blocksize, offset, length, unwritten);
    FJobsBytesWritten += length;
    if (v.Ok())
        return true;
    const std::string where = std::to_string(offset + v.offset);
    LogError(target + (v.error != 0 ? " (Verification could not read offset " + where + ")"
                                    : " (Verification failed at offset " + where + ")"));
    return false;
}

void TKLWiper::CountLinkNames() {
    FLinkNamesInJob.clear();
    FOverwrittenInodes.clear();
    std::set<std::string> seen;
    for (const std::string& item : FFiles) {
        const std::string path = Expanded(item);
        struct stat st {};
        if (!seen.insert(path).second ||
            platform::EntryKindOfPath(path, &st) != platform::EntryKind::file || st.st_nlink < 2)
            continue;
        ++FLinkNamesInJob[{st.st_dev, st.st_ino}];
    }
}

} // namespace purgix
