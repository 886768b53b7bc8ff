// The cluster-tip stage of a free-space wipe: the slack behind the data of every file of the
// volume, from the end of the data to the end of its last cluster, overwritten with every pass
// while the file keeps its length, times and attributes.
#pragma once

#include "platform/fileops.h"
#include "wipe/chosenvolume.h"
#include "wipe/wipecontext.h"

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace purgix {

// Writes every pass of `method` over the slack behind the `size` bytes of data in `stream`:
// from offset `size` to the end of its last cluster, in blocks of one cluster. `tip` receives
// the slack's length; true when every write succeeded (nothing is written for a tip of 0).
bool WriteClusterTip(TWipeAlgorithm& method, platform::IStreamHandle& stream, std::int64_t size,
                     std::int64_t clusterSize, std::int64_t& tip);

// There is no system file protection on this system: false.
bool IsProtectedSystemFile(const std::string& path);

// The journal entry a caller made for the file whose tip is written (with its attributes), and
// the file it names; an id of 0 when the tip's writer is to make its own.
struct TTipEntry {
    TRecoveryJournal::EntryId id = 0;
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t size = 0;
};

class TClusterTips {
public:
    explicit TClusterTips(TWipeContext& context) : FContext(context) {}

    // Every file of the volume `drive`, folder by folder; result codes.
    std::int32_t WipeDrive(const std::string& drive, TChosenVolume& volume);
    std::int32_t WipeFolder(const std::string& folder, TChosenVolume& volume);
    // One file: its attributes made normal (and journaled first), its tip, its attributes back.
    std::int32_t WipeFile(const std::string& path);
    // Overwrites the slack behind the main data of `path`; attribute streams have no slack.
    std::int32_t Overwrite(const std::string& path, const std::string& streamName);

private:
    // `given` as TTipEntry says; `putBack` becomes false when the file was changed and could
    // not be given its length and times back.
    std::int32_t Overwrite(const std::string& path, const std::string& streamName,
                           const TTipEntry& given, bool& putBack);

    TWipeContext& FContext;
    std::int64_t FTotalSize = 0; // the stage's byte total: the used space of the volume
};

} // namespace purgix
