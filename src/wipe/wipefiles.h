// File wiping: every stream of a file overwritten to its cluster end with every pass, cut, dated
// back, renamed six times and deleted; folders, links and special files renamed and removed.
#pragma once

#include "platform/fileops.h"
#include "wipe/namestage.h"
#include "wipe/streamwrite.h"
#include "wipe/wipecontext.h"

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace purgix {

// The header notice of a copy-on-write volume, where overwriting in place cannot reach older
// copies of the data.
std::string CopyOnWriteNotice(const std::string& mountPoint);
// The header notice of a FAT volume whose folders' deleted entries are left as they are: its
// driver runs in user space (FUSE) and misplaces folder writes that cross a cluster's end, so
// making names there could damage a file that was not chosen.
std::string FatDriverNamesNotice(const std::string& mountPoint);

class TFileWiper {
public:
    // `folders`: the folders of the items as they were listed: an item whose folder is no
    // longer that folder (one above it was swapped for a link) is not touched.
    TFileWiper(TWipeContext& context, TStreamWriter& streams, TNameStage& names,
               const platform::FolderIdentities& folders)
        : FContext(context), FStreams(streams), FNames(names), FFolders(folders) {}

    // The bytes one pass over the items writes: their data to the end of its last cluster, once
    // for data reachable under several names.
    std::int64_t JobSize(const std::vector<std::string>& items);
    // Every item of a file job in turn; the first result that is not 0, or 0.
    std::int32_t Run(const std::vector<std::string>& items);
    // Forgets what an earlier job counted.
    void Clear();
    // Wipes one file, folder, symbolic link or special file of a file job; a result code.
    std::int32_t WipeFileItem(const std::string& path);
    // Gives the item six random names in turn (same length, dots kept, letters A-Y); 0 or 6.
    // `newPath` is the path the item has afterwards.
    std::int32_t OverwriteFileName(const std::string& path, std::string& newPath);

private:
    // Counts the names of every multiply-linked file of the job (hard links), and the items of
    // each folder.
    void CountItems(const std::vector<std::string>& items);
    // An item of the job has been dealt with: after the last one of its folder, the folder's
    // deleted entries are overwritten. A result code.
    std::int32_t ItemDone(const std::string& item);
    // On FAT: the removed entries of `folder` that hold names this job wrote are taken by new
    // names of the name stage, which are removed again. A result code; nothing to do elsewhere.
    std::int32_t OverwriteDeletedEntries(const std::string& folder);
    // Removes an item that has got its six names; true on success.
    bool RemoveRenamed(const std::string& newPath);

    TWipeContext& FContext;
    TStreamWriter& FStreams;
    TNameStage& FNames;
    const platform::FolderIdentities& FFolders;
    // How many items of the job are left in each folder (by its path with a trailing "/"), and
    // the lengths of the names the job gave items in each folder, in the order they were written.
    std::map<std::string, std::int64_t> FFolderItemsLeft;
    std::map<std::string, std::vector<std::size_t>> FWrittenNames;
    // Hard links: the number of names each multiply-linked file has in the job, and the files
    // whose data has been overwritten already.
    using InodeKey = std::pair<dev_t, ino_t>;
    std::map<InodeKey, std::int64_t> FLinkNamesInJob;
    std::set<InodeKey> FOverwrittenInodes;
};

} // namespace purgix
