/*
 * Records which device a free-space wipe's mount point belongs to, and later checks that it is
 * still that mount and still writable. Choose stores the st_dev of the mount point, or 0 when it
 * is not a directory. IsRoot requires the same device and an exact mount-table target. Lost
 * latches once a check fails, so its error line is logged only once.
 */
#include "wipe/chosenvolume.h"

#include "platform/direntry.h"
#include "platform/mounts.h"

#include <fcntl.h>

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace purgix {

std::string ChooseTemporaryFolder(const std::string& drive) {
    for (int n = 0;; ++n) {
        const std::string folder = drive + "~WIPE" + std::to_string(n);
        // Tries n = 0, 1, 2 and so on: with "~WIPE0" taken and "~WIPE1" free, the result is drive
        // + "~WIPE1/".
        if (platform::EntryKindAt(AT_FDCWD, folder.c_str()) == platform::EntryKind::missing)
            return folder + "/";
    }
}

void TChosenVolume::Choose(const std::string& drive) {
    FDevice = 0;
    FDrive = drive;
    FLost = false;
    struct stat st {};
    if (::lstat(drive.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        FDevice = st.st_dev;
}

bool TChosenVolume::IsRoot(const std::string& drive) const {
    struct stat st {};
    // A device of 0 means Choose found no directory, so every later check fails.
    if (FDevice == 0 || ::lstat(drive.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_dev != FDevice)
        return false;
    for (const platform::MountEntry& m : platform::ReadMountTable())
        if (m.target == drive)
            return true;
    return false;
}

bool TChosenVolume::Lost(TWipeLog& log) {
    if (FLost)
        return true;
    struct statvfs vfs {};
    if (IsRoot(FDrive) && ::statvfs(FDrive.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) == 0)
        return false;
    FLost = true;
    log.LogError(FDrive + ": The volume was unmounted or made read-only while it was being wiped.");
    return true;
}

} // namespace purgix
