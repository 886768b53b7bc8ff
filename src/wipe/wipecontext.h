// What every kind of wipe shares while a job runs: the method, the log, progress and cancel, the
// job's byte counts, the facts of its volumes and its recovery journal.
#pragma once

#include "wipe/patternclass.h"
#include "wipe/recoveryjournal.h"
#include "wipe/wipelog.h"
#include "wipe/wipetypes.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace purgix {

namespace platform {
class IStreamHandle;
}

// What the engine asks of a volume (a mount point) when a job starts.
struct TVolumeFacts {
    std::int64_t clusterSize = 0; // bytes; 0 when it cannot be obtained
    std::int64_t freeBytes = 0;
    std::string fileSystem; // the mount table's type ("ext4", "btrfs", "fuseblk", ...)
    std::int64_t totalBytes = 0;
    bool ntfs = false;
    // FAT12/16/32: a folder keeps the names of removed entries until they are taken again.
    bool fat = false;
    std::int64_t mftValidDataLength = 0; // NTFS: the initialized size of the MFT's data
};
using TVolumeQuery = std::function<TVolumeFacts(const std::string& mountPoint)>;

// The facts of a mounted volume: cluster size and free bytes from the volume snapshot, the
// file-system type from the mount table.
TVolumeFacts QueryVolumeFacts(const std::string& mountPoint);

// True when any of the compressed (0x800), encrypted (0x4000) or sparse (0x200) bits is set;
// false for the invalid-attributes value (all bits set).
bool IsCompressedEncryptedOrSparse(std::uint32_t attributes);

// `size` rounded up to whole clusters (unchanged for a cluster size below 1).
std::int64_t RoundUpToCluster(std::int64_t size, std::int64_t clusterSize);

// The write block of a stream: 51,200,000 bytes rounded up to whole clusters.
std::uint32_t FileWriteBlock(std::int64_t clusterSize);

// The volumes of a job: asked once for their facts (by the query tests put in, else
// QueryVolumeFacts), or afresh where a stage needs what they answer now.
class TVolumeCache {
public:
    void SetQuery(TVolumeQuery query) { FQuery = std::move(query); }
    void Clear();
    // The facts of the job's start; the cluster size goes into ClusterSizes().
    const TVolumeFacts& Facts(const std::string& drive);
    // What the volume answers now.
    TVolumeFacts Fresh(const std::string& drive) const;
    // The cluster size of a volume asked so far; 0 when absent.
    std::int64_t ClusterSizeOf(const std::string& drive) const;
    // Cluster size per volume, keyed by the mount point as it is.
    const std::map<std::string, std::int64_t>& ClusterSizes() const noexcept {
        return FClusterSizes;
    }

private:
    TVolumeQuery FQuery;
    std::map<std::string, TVolumeFacts> FFacts;
    std::map<std::string, std::int64_t> FClusterSizes;
};

// The recovery journal of a job, made when the first change needs it.
class TJobJournal {
public:
    // Empty, the default: RecoveryJournalFolder() of the process.
    const std::string& Folder() const noexcept { return FFolder; }
    void SetFolder(std::string value) { FFolder = std::move(value); }
    // Opens the journal when it is not open yet; false when it cannot be made.
    bool Ensure();
    // Null until Ensure succeeded.
    TRecoveryJournal* Get() const noexcept { return FJournal.get(); }
    // The job has ended: the journal goes (kept for the next start when an entry is open,
    // which is then a failure line in `log` and false).
    bool End(TWipeLog& log);

private:
    std::string FFolder;
    std::unique_ptr<TRecoveryJournal> FJournal;
};

// The counts a job reports through the progress callback.
struct TJobProgress {
    std::int64_t totalJobSize = 0;       // bytes the whole job writes (all passes)
    std::int64_t jobsBytesWritten = 0;   // bytes of the job counted as done
    std::int64_t currentItemWritten = 0; // bytes of the current stream, over all passes
    std::int32_t currentStage = 0;
    std::string currentItem; // path (or path:stream) now being written
    bool cancel = false;     // as last handed back by a callback
    std::uint32_t lastProgressTick = 0;
};

class TWipeContext {
public:
    TWipeContext(TKLWiper& engine, TWipeLog& jobLog) : sender(engine), log(jobLog) {}
    TWipeContext(const TWipeContext&) = delete;
    TWipeContext& operator=(const TWipeContext&) = delete;

    // A job starts: no volume asked, no notice given, nothing counted yet.
    void StartJob();
    // An item of `stage` starts: its first report comes at once, its count starts at 0, and the
    // method's reports are relayed to the progress callback.
    void BeginItem(std::int32_t stage);
    void InstallProgressRelay();
    // A report of the stages that do not write through the method: passes n of n.
    void ReportStage(const std::string& item, std::int64_t current, std::int64_t currentSize,
                     std::int64_t total, std::int64_t totalSize);
    // Hands the result of one item to the completion callback, with `cancel` in and out.
    void Complete(const std::string& item, std::int32_t result, bool& cancel);
    // With verify: reads the range back (bytes in `unwritten` are not compared); logs the
    // failure line of `target` and answers false on a mismatch or read error. Counts the read
    // as job progress.
    bool VerifyRange(platform::IStreamHandle& stream, std::uint32_t blocksize, std::int64_t offset,
                     std::int64_t length, const std::string& target,
                     const std::vector<std::pair<std::int64_t, std::int64_t>>& unwritten = {});
    // Adds a notice to the log's header the first time the job meets it.
    void HeaderOnce(const std::string& notice);

    TKLWiper& sender;
    TWipeLog& log;
    TWipeAlgorithm* method = nullptr; // of the job; null before a successful initialisation
    bool verify = false;              // read every range back after its last pass
    TProgressCallBack onProgress;
    TCompleteCallBack onComplete;
    TJobProgress job;
    TVolumeCache volumes;
    TJobJournal journal;

private:
    void RelayProgress(std::int32_t currentPass, std::int32_t totalPasses,
                       std::int64_t currentBytes, std::int64_t totalBytes, bool& cancel);
    std::set<std::string> FNoticed;
};

} // namespace purgix
