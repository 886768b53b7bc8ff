// The volume a free-space wipe was started on. Every stage makes sure it is still mounted there,
// so that an unmounted mount point (a plain folder of another volume) is never filled.
#pragma once

#include "wipe/wipelog.h"

#include <sys/types.h>

#include <string>

namespace purgix {

// The temporary folder of a free-space wipe on `drive`: drive + "~WIPE" + n + "/" for the
// smallest n from 0 whose name is not taken by any entry.
std::string ChooseTemporaryFolder(const std::string& drive);

class TChosenVolume {
public:
    // Takes the file system mounted at `drive` (a mount point with "/") now.
    void Choose(const std::string& drive);
    dev_t Device() const noexcept { return FDevice; }
    // True when `drive` is still the root of the chosen volume.
    bool IsRoot(const std::string& drive) const;
    // After an item of a stage failed: true when the volume is no longer mounted writable at
    // its mount point, which the first time ends the stage with one line of its own in `log`
    // (rather than a failure line for every file that follows).
    bool Lost(TWipeLog& log);
    // It was found unmounted or made read-only during the run.
    bool WasLost() const noexcept { return FLost; }

private:
    dev_t FDevice = 0;  // st_dev of the volume
    std::string FDrive; // its mount point
    bool FLost = false;
};

} // namespace purgix
