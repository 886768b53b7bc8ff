/*
 * Front of the wipe engine: it builds the job's parts over one shared context, then runs a job in
 * three calls. InitializeWipeJob clears the log, loads the method file, picks the method by GUID,
 * rejects a method with a broken pass or none at all, and works out the job size; only then is the
 * engine marked initialised. ExecuteJob hands the items to the file, free-space or device wiper,
 * and turns a success into a failure when the journal cannot end or the log holds a failure line.
 * CloseWipeJob writes the log and ends the initialised state, and every other method forwards one
 * step to the wiper that owns it.
 */
#include "wipe/wipelibfuncs.h"

#include "platform/text.h"
#include "wipe/wipeutils.h"

#include <sys/stat.h>

#include <stdexcept>

namespace purgix {

// Members are built in the order the class declares them, so the settings and the log exist before
// the context takes them, and the context exists before every wiper that is given it; reordering
// the declarations would pass on references to members not yet built.
TKLWiper::TKLWiper()
    : FContext(*this, FLog), FStreams(FContext, FSettings.folderIdentities), FNames(FContext),
      FFiles(FContext, FStreams, FNames, FSettings.folderIdentities),
      FFreeSpace(FContext, FStreams, FNames), FDevices(FContext) {}

TKLWiper::~TKLWiper() = default;

std::int32_t TKLWiper::InitializeWipeJob() {
    // The context's method is cleared first, so any early return leaves no method behind.
    TWipeAlgorithm*& method = FContext.method;
    method = nullptr;
    // Cleared before any check, so a failed initialisation makes ExecuteJob answer
    // WIPE_NOT_INITIALIZED.
    Finitialized = false;
    FLog.Clear();
    if (FSettings.createLogFile)
        FLog.CreateLogFile(FSettings.logFilename);

    const std::string& file = FSettings.algorithmFile;
    struct stat st {};
    // An empty name, a missing path or a folder all count as a missing method file.
    if (file.empty() || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return WIPE_NO_METHOD_FILE;
    FAlgos.Clear();
    // A file that loads but holds no method is treated like a missing one.
    if (!FAlgos.LoadFromXML(file) || FAlgos.Count() == 0)
        return WIPE_NO_METHOD_FILE;
    method = FAlgos.GetAlgorithmFromGUID(FSettings.algorithmGUID);
    if (method == nullptr)
        return WIPE_METHOD_NOT_FOUND;

    const TWipeType type = FSettings.wipeType;
    // Cleared here so that a cancel from an earlier job does not end this one.
    FContext.job.cancel = false;
    FLog.WriteHeader(type,
                     LogTargets(type, FSettings.files, FSettings.devices, FSettings.partitions));
    FLog.WriteHeaderDetails(GetCurrentUserName(), method->Name());

    // Every pass is checked before the job starts: the writer refuses a broken pass only when
    // it gets to it, and by then a disk's table is erased and a file's attributes are normal.
    // A method without passes would remove names and overwrite nothing.
    std::string reason;
    const std::int32_t pass = method->FirstBrokenPass(reason);
    if (pass != 0 || method->Count() == 0) {
        LogError("Wipe method \"" + method->Name() + "\"" +
                 (pass != 0 ? ", pass " + std::to_string(pass) + ": " + reason
                            : std::string(" has no passes")) +
                 ". Nothing was wiped.");
        // Dropped so that no later step can run the broken method.
        method = nullptr;
        return WIPE_BROKEN_METHOD;
    }

    FContext.StartJob();
    FFiles.Clear();
    std::int64_t& size = FContext.job.totalJobSize;
    // Device, partition and free-space sizes are added to the total, while a file job replaces it;
    // for example two 500 GB disks with a 3-pass method and verification give 1,000 GB × 4.
    switch (type) {
    case wt_device:
        for (const TDiskTarget& d : FSettings.devices)
            size += d.capacity;
        break;
    case wt_partitions:
        for (const TPartitionTarget& p : FSettings.partitions)
            size += p.length;
        break;
    case wt_file:
        size = FFiles.JobSize(FSettings.files);
        break;
    case wt_freespace:
        // Each item gets a trailing slash so it names the drive as the volume facts expect; this
        // is the free space at initialisation, not what the fill later finds.
        for (const std::string& item : FSettings.files)
            size += FContext.volumes.Facts(platform::WithTrailingSlash(item)).freeBytes;
        break;
    }
    // A verified range is read once more after its passes.
    size *= method->Count() + (FContext.verify ? 1 : 0);
    Finitialized = true;
    return WIPE_OK;
}

std::int32_t TKLWiper::ExecuteJob() {
    if (!Finitialized)
        return WIPE_NOT_INITIALIZED;
    std::int32_t result = WIPE_OK;
    switch (FSettings.wipeType) {
    case wt_file:
    case wt_freespace:
        result = FSettings.wipeType == wt_file
                     ? FFiles.Run(FSettings.files)
                     : FFreeSpace.Run(FSettings.files, FSettings.freeSpace);
        // The journal is ended whatever the result, but only a success is changed to WIPE_FAILED,
        // so an earlier error code is kept.
        if (!FContext.journal.End(FLog) && result == WIPE_OK)
            result = WIPE_FAILED;
        break;
    case wt_device:
    case wt_partitions:
        result = FDevices.Run(FSettings.wipeType, FSettings.devices, FSettings.partitions,
                              FSettings.autoCreatePartition);
        break;
    default:
        // Kinds of job this build of the engine cannot run must never look like a success.
        throw std::logic_error("the wipe engine cannot run this kind of job");
    }
    // A job whose log has a failure line did not do all it was asked to: it never ends as a
    // success, whichever step wrote the line. (A cancelled job ends as aborted anyway.)
    if (result == WIPE_OK && !FContext.job.cancel && !FLog.FailureSection().empty())
        result = WIPE_FAILED;
    return result;
}

bool TKLWiper::CloseWipeJob() {
    // False when no log file was created, without calling Close.
    const bool written = FLog.HasLogFile() && FLog.Close();
    // Cleared even when the write failed, so each new job must be initialised again.
    Finitialized = false;
    return written;
}

std::int32_t TKLWiper::WipeFileItem(const std::string& path) {
    return FFiles.WipeFileItem(path);
}

std::int32_t TKLWiper::OverwriteStream(const std::string& path, const std::string& streamName,
                                       bool roundToCluster, bool truncate) {
    return FStreams.Overwrite(path, streamName, roundToCluster, truncate);
}

void TKLWiper::GetStreamNames(const std::string& path, std::vector<std::string>& list) const {
    FStreams.StreamNames(path, list);
}

std::int32_t TKLWiper::OverwriteFileName(const std::string& path, std::string& newPath) {
    return FFiles.OverwriteFileName(path, newPath);
}

std::int32_t TKLWiper::WipeFreeSpace(const std::string& drive) {
    return FFreeSpace.WipeFreeSpace(drive, FSettings.freeSpace);
}

std::int32_t TKLWiper::WipeDriveClusterTips(const std::string& drive) {
    // The tips steps use the volume of the drive being wiped, or the last one wiped.
    return FFreeSpace.Tips().WipeDrive(drive, FFreeSpace.Volume());
}

std::int32_t TKLWiper::WipeFolderClusterTips(const std::string& folder) {
    return FFreeSpace.Tips().WipeFolder(folder, FFreeSpace.Volume());
}

std::int32_t TKLWiper::WipeFileClusterTips(const std::string& path) {
    return FFreeSpace.Tips().WipeFile(path);
}

std::int32_t TKLWiper::OverwriteClusterTip(const std::string& path, const std::string& streamName) {
    return FFreeSpace.Tips().Overwrite(path, streamName);
}

bool TKLWiper::UncompressFolder(const std::string& folder) {
    return FFreeSpace.UncompressFolder(folder);
}

std::int32_t TKLWiper::OverwriteDeletedNamesNTFS(const std::string& drive) {
    // Takes the same volume as the free-space wiper, so the drive's facts come from its last wipe.
    return FNames.OverwriteDeletedNamesNTFS(drive, FFreeSpace.Volume());
}

std::int32_t TKLWiper::OverwriteDeletedNamesFAT(const std::string& drive) {
    return FNames.OverwriteDeletedNamesFAT(drive, FFreeSpace.Volume());
}

std::int32_t TKLWiper::FillFolderEntries(const std::string& folder, std::vector<std::string>& files,
                                         dev_t device, const TFolderFill& fill) {
    return FNames.FillFolderEntries(folder, files, device, fill);
}

std::int32_t TKLWiper::WipeDevice(const TDiskTarget& disk, const TPartitionTarget* partition,
                                  std::int64_t offset, std::int64_t length, bool wholeDisk) {
    return FDevices.WipeDevice(disk, partition, offset, length, wholeDisk,
                               FSettings.autoCreatePartition);
}

} // namespace purgix
