// Free-space wiping: the slack behind every file (cluster tips), the free clusters (filled with
// temporary files that are overwritten and deleted), and the names of deleted files (free
// folder entries and free MFT records taken by files with random names).
#pragma once

#include "wipe/chosenvolume.h"
#include "wipe/clustertips.h"
#include "wipe/namestage.h"
#include "wipe/streamwrite.h"
#include "wipe/wipecontext.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace purgix {

// The sizes of the fill files of one volume, worked out from what the volume answers: first
// 51,200,000 bytes rounded up to whole clusters; after a failed extension the free bytes the
// volume reports (less 1,024 bytes for every attempt in a row that changed nothing); once the
// volume reports 0 free bytes, "small" sizes of 4,096 - 512 per unchanged attempt, written
// buffered. The fill ends on the 16th attempt in a row without a change of free space, or when
// the size has reached 0.
class TFillPlan {
public:
    TFillPlan(std::int64_t clusterSize, std::int64_t freeBytes);
    // The size of the next fill file.
    std::int64_t Size() const noexcept { return FSize; }
    // Small sizes are written buffered and not rounded to clusters.
    bool Small() const noexcept { return FSmall; }
    bool Finished() const noexcept { return FFinished; }
    // Extending a fill file to Size() failed. `freeBytes` reads the volume's free bytes; it is
    // not asked once the sizes are small. True when the attempt found the free space unchanged.
    bool ExtensionFailed(const std::function<std::int64_t()>& freeBytes);

private:
    std::int64_t FSize;
    bool FSmall = false;
    bool FFinished = false;
    std::int32_t FSame = 0;
    std::int64_t FLastFree;
    std::int64_t FPreviousFree;
};

// The name of fill file number `index` (0-based): "~wipefile0.dat", then "~wipefile0(1).dat", ...
std::string FillFileName(std::int64_t index);

// What a free-space wipe does besides filling the free space.
struct TFreeSpaceOptions {
    bool clusterTips = true; // the slack behind every file first
    bool names = true;       // the names of deleted files on file systems other than NTFS
};

class TFillFolder;

class TFreeSpaceWiper {
public:
    TFreeSpaceWiper(TWipeContext& context, TStreamWriter& streams, TNameStage& names)
        : FContext(context), FStreams(streams), FNames(names), FTips(context) {}

    // Every drive in turn (mount points, with or without "/"); the first result that is not 0,
    // or 0.
    std::int32_t Run(const std::vector<std::string>& drives, const TFreeSpaceOptions& options);
    // Every stage of one drive (a mount point with "/"); a result code.
    std::int32_t WipeFreeSpace(const std::string& drive, const TFreeSpaceOptions& options);
    // Switches compression off for a folder; true when it is off (or the file system has none).
    bool UncompressFolder(const std::string& folder);
    TClusterTips& Tips() noexcept { return FTips; }
    // The volume of the drive being wiped (or last wiped).
    TChosenVolume& Volume() noexcept { return FVolume; }

private:
    // Stage 2: fill files in `fill` (the folder `folder`) until the volume takes no more, each
    // overwritten with every pass; `freeBytes` is what the volume had free at the start, and
    // `names` tells that the name stage follows (its journal room is reserved first). False,
    // with a failure line, when that room cannot be reserved; `failed` is set when a fill file
    // was not overwritten.
    bool Fill(const std::string& drive, TFillFolder& fill, const std::string& folder,
              std::int64_t freeBytes, bool names, bool& failed);
    // Makes fill files until `plan` ends; false when a fill file could not be made. Each file
    // is overwritten as soon as it has its size, or, given `made`, listed there (with whether it
    // is one of the small sizes) to be overwritten later.
    bool FillPart(TFillFolder& fill, const std::string& folder, TFillPlan& plan,
                  const std::function<std::int64_t()>& freeBytes,
                  std::vector<std::pair<std::string, bool>>* made, bool& failed);

    TWipeContext& FContext;
    TStreamWriter& FStreams;
    TNameStage& FNames;
    TClusterTips FTips;
    TChosenVolume FVolume;
};

} // namespace purgix
