// The names of deleted files: free folder entries (and free MFT records on NTFS) taken by new
// empty files with random names, which are removed again. Each folder and file made is in the
// job's recovery journal until it is gone.
#pragma once

#include "wipe/chosenvolume.h"
#include "wipe/wipecontext.h"

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace purgix {

// Folders of some file systems (btrfs, xfs) can still grow while the volume is full: the most
// new names one folder gets.
inline constexpr std::size_t kMaxNewNamesPerFolder = 65536;

// How a folder is filled: first one name of each of `lengthsFirst` (in UTF-16 units, in that
// order), so that each can take the run of entries a removed name of that length left; then
// short (8.3) names until the folder takes no more, `maxShortNames` were made, or, with
// `untilGrown`, the folder had to grow for one (it had no free entry left).
struct TFolderFill {
    std::vector<std::size_t> lengthsFirst;
    std::size_t maxShortNames = kMaxNewNamesPerFolder;
    bool untilGrown = false;
};

// Every folder of the volume `drive` (on the device `device`): the root, then parents before
// their children, never into another mount.
std::vector<std::string> VolumeFolders(const std::string& drive, dev_t device);

class TNameStage {
public:
    explicit TNameStage(TWipeContext& context) : FContext(context) {}

    // Every folder of the volume, then the file system's journal (ext3/ext4); a result code.
    std::int32_t OverwriteDeletedNamesFAT(const std::string& drive, TChosenVolume& volume);
    // New files until the MFT's bitmap shows every free record of the start in use.
    std::int32_t OverwriteDeletedNamesNTFS(const std::string& drive, const TChosenVolume& volume);
    // Creates empty files with random names that start with the stage's prefix in `folder`
    // (which must be on the device `device`) as `fill` says, after journaling the folder once;
    // the paths made are appended to `files`. 0 when the folder took the names it was to take
    // or was full; 6 with a failure line when the folder could not be opened or journaled or a
    // name was refused for another reason than a full folder.
    std::int32_t FillFolderEntries(const std::string& folder, std::vector<std::string>& files,
                                   dev_t device, const TFolderFill& fill = {});
    // Removes the files FillFolderEntries made and clears the entry of every folder whose files
    // are all gone.
    void RemoveFiles(const std::vector<std::string>& files);

private:
    // After the names of an ext4 (or ext3) volume: checkpoints the file system's journal and
    // zeroes it, so that its copies of folder blocks go. False, with a failure line, when the
    // kernel refuses.
    bool ClearFileSystemJournal(const std::string& drive, dev_t device);
    // Journals a file or folder right after it was made at `path` (open as `fd`), before
    // anything else happens to it; false when that fails (the caller removes it).
    bool JournalMade(int fd, const std::string& path, bool folder);
    // Removes such a file or folder and clears its entry once it is gone.
    void RemoveMade(const std::string& path, bool folder);

    TWipeContext& FContext;
    std::string FPrefix;                           // of the names made; drawn once per stage
    std::map<std::string, std::uint64_t> FFolders; // journal entries of FillFolderEntries
    std::map<std::string, std::uint64_t> FMade;    // journal entries of JournalMade
};

} // namespace purgix
