/*
 * Gathers the facts of a mounted volume and caches them per drive, sizes writes to whole clusters,
 * opens the recovery journal only when it is needed, and carries one job's progress. StartJob
 * clears the counters, the volume cache and the notices already shown. BeginItem runs before each
 * item and hooks the wipe method's progress to RelayProgress, which throttles reports to the
 * caller. ClusterSizeOf answers 0 for a drive until Facts has read it.
 */
#include "wipe/wipecontext.h"

#include "drives/DriveInfos.h"
#include "platform/debug.h"
#include "platform/mounts.h"
#include "platform/tick.h"

namespace purgix {
namespace {

// FileWriteBlock rounds this up to whole clusters: a 4096-byte cluster divides it into exactly
// 12500 clusters, while 3000 bytes gives 17067 clusters, 51201000 bytes.
constexpr std::int64_t kWriteBlockTarget = 51200000;
constexpr std::uint32_t kProgressInterval = 500; // ms between two delivered reports

} // namespace

TVolumeFacts QueryVolumeFacts(const std::string& mountPoint) {
    TVolumeFacts facts;
    const TDriveInfo info(mountPoint);
    facts.clusterSize = info.BytesPerCluster();
    facts.freeBytes = info.TotalFreeBytes();
    facts.totalBytes = info.TotalSizeBytes();
    facts.ntfs = info.DriveFileSystem() == dfst_NTFS;
    // The FAT test matches the unknown FAT variant as well as the three known sizes.
    facts.fat = info.DriveFileSystem() == dfst_UnknownFAT || info.DriveFileSystem() == dfst_FAT12 ||
                info.DriveFileSystem() == dfst_FAT16 || info.DriveFileSystem() == dfst_FAT32;
    // Without NTFS details this field keeps its default value.
    if (info.NTFSInfos() != nullptr)
        facts.mftValidDataLength = info.NTFSInfos()->MftValidDataLength();
    for (const platform::MountEntry& m : platform::ReadMountTable())
        if (m.target == mountPoint)
            facts.fileSystem = m.fstype; // the last mount on the point is the one in use
    return facts;
}

// An all-ones value returns false rather than matching every bit. Otherwise any one of the three
// tested bits gives true.
bool IsCompressedEncryptedOrSparse(std::uint32_t attributes) {
    if (attributes == 0xFFFFFFFFu)
        return false;
    return (attributes & (0x800u | 0x4000u | 0x200u)) != 0;
}

// A cluster size below 1 returns the size unchanged, so nothing divides by zero. For example, 5000
// bytes with 4096-byte clusters gives (5000+4095)/4096 = 2 clusters, which is 8192 bytes.
std::int64_t RoundUpToCluster(std::int64_t size, std::int64_t clusterSize) {
    if (clusterSize < 1)
        return size;
    return (size + clusterSize - 1) / clusterSize * clusterSize;
}

std::uint32_t FileWriteBlock(std::int64_t clusterSize) {
    return static_cast<std::uint32_t>(RoundUpToCluster(kWriteBlockTarget, clusterSize));
}

void TVolumeCache::Clear() {
    FFacts.clear();
    FClusterSizes.clear();
}

// The volume is queried only on its first lookup, and its cluster size is copied into
// FClusterSizes, which the const ClusterSizeOf reads.
const TVolumeFacts& TVolumeCache::Facts(const std::string& drive) {
    auto it = FFacts.find(drive);
    if (it == FFacts.end()) {
        it = FFacts.emplace(drive, Fresh(drive)).first;
        FClusterSizes[drive] = it->second.clusterSize;
    }
    return it->second;
}

TVolumeFacts TVolumeCache::Fresh(const std::string& drive) const {
    // When FQuery is set, it replaces the real query.
    return FQuery ? FQuery(drive) : QueryVolumeFacts(drive);
}

std::int64_t TVolumeCache::ClusterSizeOf(const std::string& drive) const {
    const auto it = FClusterSizes.find(drive);
    return it == FClusterSizes.end() ? 0 : it->second;
}

// The journal is created on first use, in FFolder or else the default folder. A failure is only
// traced and returns false, so the next call tries again.
bool TJobJournal::Ensure() {
    if (FJournal)
        return true;
    std::string error;
    FJournal = TRecoveryJournal::Create(FFolder.empty() ? RecoveryJournalFolder() : FFolder, error);
    if (!FJournal)
        platform::DebugOutput("recovery journal: " + error);
    return FJournal != nullptr;
}

// Having no journal counts as clean. The journal is dropped either way, so the next Ensure starts
// a new one.
bool TJobJournal::End(TWipeLog& log) {
    const bool clean = !FJournal || FJournal->Finish();
    if (!clean)
        log.LogError(FJournal->Path() + ": not every change of this job could be undone; the next "
                                        "start of the program undoes the rest.");
    FJournal.reset();
    return clean;
}

void TWipeContext::StartJob() {
    job.jobsBytesWritten = 0;
    job.totalJobSize = 0;
    volumes.Clear();
    FNoticed.clear();
}

void TWipeContext::BeginItem(std::int32_t stage) {
    job.lastProgressTick = 0;
    job.currentStage = stage;
    job.currentItemWritten = 0;
    InstallProgressRelay();
}

// The lambda captures this, so the context must outlive the method's use of the callback.
void TWipeContext::InstallProgressRelay() {
    if (method != nullptr)
        method->SetOnProgress(
            [this](TWipeAlgorithm& /*sender*/, std::int32_t pass, std::int32_t passes,
                   std::int64_t current, std::int64_t total,
                   bool& cancel) { RelayProgress(pass, passes, current, total, cancel); });
}

void TWipeContext::RelayProgress(std::int32_t currentPass, std::int32_t totalPasses,
                                 std::int64_t currentBytes, std::int64_t totalBytes, bool& cancel) {
    // The stream counter follows every write, so that the success line and the job's progress
    // count what was written, not only what the last delivered report said.
    job.currentItemWritten = static_cast<std::int64_t>(currentPass - 1) * totalBytes + currentBytes;
    if (!onProgress)
        return;
    const std::uint32_t now = platform::GetTickCount();
    // Unsigned subtraction keeps the interval right when the tick counter wraps. The caller's
    // cancel reaches job.cancel only through a delivered report.
    if (static_cast<std::uint32_t>(now - job.lastProgressTick) <= kProgressInterval)
        return;
    onProgress(sender, job.currentItem, job.currentStage, currentPass, totalPasses, currentBytes,
               totalBytes, job.jobsBytesWritten + job.currentItemWritten, job.totalJobSize, cancel);
    job.lastProgressTick = now;
    job.cancel = cancel;
}

void TWipeContext::ReportStage(const std::string& item, std::int64_t current,
                               std::int64_t currentSize, std::int64_t total,
                               std::int64_t totalSize) {
    if (!onProgress)
        return;
    // Stage reports give the pass count as both the current and the total pass, or 0 when there is
    // no method.
    const std::int32_t passes = method != nullptr ? method->Count() : 0;
    onProgress(sender, item, job.currentStage, passes, passes, current, currentSize, total,
               totalSize, job.cancel);
}

void TWipeContext::Complete(const std::string& item, std::int32_t result, bool& cancel) {
    if (onComplete)
        onComplete(sender, item, result, cancel);
}

bool TWipeContext::VerifyRange(
    platform::IStreamHandle& stream, std::uint32_t blocksize, std::int64_t offset,
    std::int64_t length, const std::string& target,
    const std::vector<std::pair<std::int64_t, std::int64_t>>& unwritten) {
    const TVerifyResult v = method->VerifyData(stream, blocksize, offset, length, unwritten);
    // Verified bytes count towards job progress even when verification fails.
    job.jobsBytesWritten += length;
    if (v.Ok())
        return true;
    // The logged offset is absolute; a nonzero error means a read failed rather than a mismatch.
    const std::string where = std::to_string(offset + v.offset);
    log.LogError(target + (v.error != 0 ? " (Verification could not read offset " + where + ")"
                                        : " (Verification failed at offset " + where + ")"));
    return false;
}

// A repeated notice is not inserted again, so each text is logged once per job.
void TWipeContext::HeaderOnce(const std::string& notice) {
    if (FNoticed.insert(notice).second)
        log.LogHeader(notice);
}

} // namespace purgix
