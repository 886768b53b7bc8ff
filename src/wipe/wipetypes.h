// Types shared by the wipe engine and the modules it drives (the log among them).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace purgix {

class TKLWiper;

// Kind of one wipe job.
enum TWipeType : std::int32_t {
    wt_device = 0,     // whole physical disks
    wt_partitions = 1, // partitions
    wt_file = 2,       // files and folders
    wt_freespace = 3,  // free space of volumes
};

// Result codes of the engine and of its items (and of the jobs that run it).
enum TWipeResult : std::int32_t {
    WIPE_OK = 0,
    WIPE_FAILED = 1,           // access denied, overwrite error, rename or delete failed, ...
    WIPE_NO_METHOD_FILE = 2,   // method file missing or empty; a path without a drive
    WIPE_NOT_INITIALIZED = 3,  // ExecuteJob before InitializeWipeJob; cluster size 0
    WIPE_METHOD_NOT_FOUND = 4, // the method GUID is not in the method file
    WIPE_CANCELLED = 5,        // cancelled by the user
    WIPE_CREATE_FAILED = 6,    // creating a needed file, or overwriting a file name, failed
    WIPE_COMPRESSED = 7,       // compressed, encrypted or sparse file
    WIPE_DEVICE_FAILED = 8,    // locking or writing the device failed
    WIPE_BROKEN_METHOD = 9,    // broken method data: a pass of the method cannot be written
    WIPE_VOLUME_BUSY = 10,     // another free-space wipe of the volume is running
};

// Progress: (sender, current item, stage, pass 1-based, passes, bytes of this pass, size of the
// item, bytes of the whole job written, bytes of the whole job, cancel in/out).
using TProgressCallBack =
    std::function<void(TKLWiper& sender, const std::string& pCurrentItem, std::int32_t currentStage,
                       std::int32_t iCurrentPass, std::int32_t iTotalPasses,
                       std::int64_t iCurrentBytesWritten, std::int64_t iCurrentItemSize,
                       std::int64_t iTotalBytesWritten, std::int64_t iTotalBytes, bool& cancel)>;
// Completion of one item: (sender, item, result code, cancel in/out).
using TCompleteCallBack = std::function<void(TKLWiper& sender, const std::string& pCurrentItem,
                                             std::int32_t ErrorCode, bool& cancel)>;
// Asked before a forced dismount of `drive` (a mount point); no step raises it.
using TOnForceDismount =
    std::function<void(TKLWiper& sender, const std::string& drive, bool& dismount)>;

// Stages, as reported to the progress callback.
enum TWipeStage : std::int32_t {
    STAGE_FILES = 0,
    STAGE_CLUSTER_TIPS = 1,
    STAGE_FREESPACE = 2,
    STAGE_DELETED_NAMES = 3,
    STAGE_DEVICE = 4,
};

} // namespace purgix
