// What a wipe job is told to do: its settings as the engine's properties give them, and the
// targets its log names.
#pragma once

#include "drives/devices.h"
#include "platform/fileops.h"
#include "wipe/wipefreespace.h"
#include "wipe/wipetypes.h"

#include <string>
#include <vector>

namespace purgix {

struct TWipeJobSettings {
    std::string logFilename;
    bool createLogFile = false;
    TWipeType wipeType = wt_device;
    std::string algorithmFile;
    std::string algorithmGUID;
    // File jobs: file and folder paths, and their folders as they were listed. Free-space
    // jobs: the volumes' mount points.
    std::vector<std::string> files;
    platform::FolderIdentities folderIdentities;
    std::vector<TDiskTarget> devices;
    std::vector<TPartitionTarget> partitions;
    bool autoCreatePartition = false; // a fresh table on every wiped disk
    TFreeSpaceOptions freeSpace;      // cluster tips and deleted names
    TOnForceDismount onForceDismount; // no step raises it
};

// The targets as the operation line of a job's log names them: the disks' model names, the
// partitions' log names, the volumes' mount points (none for files).
std::vector<std::string> LogTargets(TWipeType type, const std::vector<std::string>& files,
                                    const std::vector<TDiskTarget>& disks,
                                    const std::vector<TPartitionTarget>& partitions);

} // namespace purgix
