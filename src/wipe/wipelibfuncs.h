// The wipe engine: runs one wipe job (files, free space, whole disks or partitions) on the
// calling thread, reports progress and completion through callbacks, and writes the signed HTML
// log. Lifecycle: construct, set the properties, InitializeWipeJob, ExecuteJob, CloseWipeJob.
// Each kind of job is a class of its own (wipefiles.h, wipefreespace.h, wipedevice.h) over the
// job's context (wipecontext.h); this front keeps the settings, the methods and the log.
// A "drive" is a mounted volume named by its mount point with a trailing "/" ("/media/usb/"),
// used exactly as it is: never case-folded.
#pragma once

#include "wipe/jobsettings.h"
#include "wipe/namestage.h"
#include "wipe/streamwrite.h"
#include "wipe/wipecontext.h"
#include "wipe/wipedevice.h"
#include "wipe/wipefiles.h"
#include "wipe/wipefreespace.h"

#include <cstdint>
#include <string>
#include <vector>

namespace purgix {

class TKLWiper {
public:
    TKLWiper();
    TKLWiper(const TKLWiper&) = delete;
    TKLWiper& operator=(const TKLWiper&) = delete;
    ~TKLWiper();

    // Properties.
    const std::string& LogFilename() const noexcept { return FSettings.logFilename; }
    void SetLogFilename(std::string value) { FSettings.logFilename = std::move(value); }
    const std::vector<std::string>& Items() const noexcept { return FSettings.files; }
    void SetItems(const std::vector<std::string>& value) { FSettings.files = value; }
    void SetFolderIdentities(platform::FolderIdentities value) {
        FSettings.folderIdentities = std::move(value);
    }
    std::vector<TPartitionTarget>& Partitions() noexcept { return FSettings.partitions; }
    std::vector<TDiskTarget>& Devices() noexcept { return FSettings.devices; }
    TWipeType WipeType() const noexcept { return FSettings.wipeType; }
    void SetWipeType(TWipeType value) noexcept { FSettings.wipeType = value; }
    bool DoClusterTips() const noexcept { return FSettings.freeSpace.clusterTips; }
    void SetDoClusterTips(bool value) noexcept { FSettings.freeSpace.clusterTips = value; }
    const std::string& AlgorithmFile() const noexcept { return FSettings.algorithmFile; }
    void SetAlgorithmFile(std::string value) { FSettings.algorithmFile = std::move(value); }
    const std::string& AlgorithmGUID() const noexcept { return FSettings.algorithmGUID; }
    void SetAlgorithmGUID(std::string value) { FSettings.algorithmGUID = std::move(value); }
    bool AutoCreatePartition() const noexcept { return FSettings.autoCreatePartition; }
    void SetAutoCreatePartition(bool value) noexcept { FSettings.autoCreatePartition = value; }
    bool OverwriteFileNames() const noexcept { return FSettings.freeSpace.names; }
    void SetOverwriteFileNames(bool value) noexcept { FSettings.freeSpace.names = value; }
    bool CreateLogFile() const noexcept { return FSettings.createLogFile; }
    void SetCreateLogFile(bool value) noexcept { FSettings.createLogFile = value; }
    const TOnDebugData& OnDebugLog() const noexcept { return FLog.OnDebugLog(); }
    void SetOnDebugLog(TOnDebugData value) { FLog.SetOnDebugLog(std::move(value)); }
    const TOnForceDismount& OnForceDisMount() const noexcept { return FSettings.onForceDismount; }
    void SetOnForceDisMount(TOnForceDismount value) {
        FSettings.onForceDismount = std::move(value);
    }
    const TProgressCallBack& ProgressCallBack() const noexcept { return FContext.onProgress; }
    void SetProgressCallBack(TProgressCallBack value) { FContext.onProgress = std::move(value); }
    const TCompleteCallBack& CompleteCallBack() const noexcept { return FContext.onComplete; }
    void SetCompleteCallBack(TCompleteCallBack value) { FContext.onComplete = std::move(value); }
    // The header and the failure section as they stand.
    std::string LogDataError() const { return FLog.LogDataError(); }
    // Read every range back after its last pass and compare it with what that pass wrote (off
    // by default). A mismatch fails the item; the job size counts the extra reads.
    bool Verify() const noexcept { return FContext.verify; }
    void SetVerify(bool value) noexcept { FContext.verify = value; }
    // Tests: the streams the passes go through, the volumes' facts, the log's clock.
    void SetFileStreamWrap(TFileStreamWrap value) { FStreams.SetWrap(std::move(value)); }
    void SetDeviceStreamWrap(TDeviceStreamWrap value) { FDevices.SetWrap(std::move(value)); }
    void SetVolumeQuery(TVolumeQuery value) { FContext.volumes.SetQuery(std::move(value)); }
    void SetLogClock(TLogClock clock) { FLog.SetClock(std::move(clock)); }
    // The folder of the recovery journal (recoveryjournal.h); empty: the process's default.
    const std::string& JournalFolder() const noexcept { return FContext.journal.Folder(); }
    void SetJournalFolder(std::string value) { FContext.journal.SetFolder(std::move(value)); }

    // Loads the method, opens the log, checks every pass of the method, works out the job size.
    // 0, 2 (method file missing or without a method), 4 (method not found) or 9 (a pass that
    // cannot be written: the failure line names the pass and why, and no target is touched).
    // Throws std::system_error when the log file cannot be created.
    std::int32_t InitializeWipeJob();
    // Runs every item: 3 when not initialised, else the first non-zero item result, or 0.
    std::int32_t ExecuteJob();
    // Writes the signed log (when one was created) and ends the initialised state. True when
    // the log reached its file.
    bool CloseWipeJob();

    // The log-append operations of the job's procedures.
    void LogOK(std::string_view line) { FLog.LogOK(line); }
    void LogError(std::string_view line) { FLog.LogError(line); }
    void LogHeader(std::string_view line) { FLog.LogHeader(line); }
    void LogHeaderDetail(std::string_view line) { FLog.LogHeaderDetail(line); }
    const TWipeLog& Log() const noexcept { return FLog; }

    // Read-outs for the job runner and for tests.
    bool Initialized() const noexcept { return Finitialized; }
    std::int64_t TotalJobSize() const noexcept { return FContext.job.totalJobSize; }
    std::int64_t JobsBytesWritten() const noexcept { return FContext.job.jobsBytesWritten; }
    std::int64_t CurrentItemWritten() const noexcept { return FContext.job.currentItemWritten; }
    std::int32_t CurrentStage() const noexcept { return FContext.job.currentStage; }
    bool Cancelled() const noexcept { return FContext.job.cancel; }
    const std::map<std::string, std::int64_t>& ClusterSizes() const noexcept {
        return FContext.volumes.ClusterSizes();
    }
    TWipeAlgorithm* Algorithm() const noexcept { return FContext.method; }

    // The steps of each kind of job, as their classes describe them.
    std::int32_t WipeFileItem(const std::string& path);
    std::int32_t OverwriteStream(const std::string& path, const std::string& streamName,
                                 bool roundToCluster, bool truncate);
    void GetStreamNames(const std::string& path, std::vector<std::string>& list) const;
    std::int32_t OverwriteFileName(const std::string& path, std::string& newPath);
    std::int32_t WipeFreeSpace(const std::string& drive);
    std::int32_t WipeDriveClusterTips(const std::string& drive);
    std::int32_t WipeFolderClusterTips(const std::string& folder);
    std::int32_t WipeFileClusterTips(const std::string& path);
    std::int32_t OverwriteClusterTip(const std::string& path, const std::string& streamName);
    bool UncompressFolder(const std::string& folder);
    std::int32_t OverwriteDeletedNamesNTFS(const std::string& drive);
    std::int32_t OverwriteDeletedNamesFAT(const std::string& drive);
    std::int32_t FillFolderEntries(const std::string& folder, std::vector<std::string>& files,
                                   dev_t device, const TFolderFill& fill = {});
    std::int32_t WipeDevice(const TDiskTarget& disk, const TPartitionTarget* partition,
                            std::int64_t offset, std::int64_t length, bool wholeDisk);

private:
    TWipeJobSettings FSettings;
    TWipeLog FLog;
    TWipeAlgorithms FAlgos;
    bool Finitialized = false;
    TWipeContext FContext;
    TStreamWriter FStreams;
    TNameStage FNames;
    TFileWiper FFiles;
    TFreeSpaceWiper FFreeSpace;
    TDeviceWiper FDevices;
};

} // namespace purgix
