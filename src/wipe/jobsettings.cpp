/*
 * Builds the log's target names for a job, picking by wipe type which of the three lists to read
 * and how each item is named.
 */
#include "wipe/jobsettings.h"

#include "platform/text.h"

namespace purgix {

std::vector<std::string> LogTargets(TWipeType type, const std::vector<std::string>& files,
                                    const std::vector<TDiskTarget>& disks,
                                    const std::vector<TPartitionTarget>& partitions) {
    std::vector<std::string> targets;
    switch (type) {
    case wt_device:
        for (const TDiskTarget& d : disks)
            targets.push_back(d.modelName);
        break;
    case wt_partitions:
        for (const TPartitionTarget& p : partitions)
            targets.push_back(PartitionLogName(p.driveLetter, static_cast<int>(p.number)));
        break;
    case wt_freespace:
        for (const std::string& item : files)
            targets.push_back(platform::WithTrailingSlash(item));
        break;
    // File jobs contribute no targets here, so the list stays empty.
    case wt_file:
        break;
    }
    return targets;
}

} // namespace purgix
