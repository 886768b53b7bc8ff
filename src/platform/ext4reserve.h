// ext4 keeps a number of clusters back from every allocation, root's included
// (/sys/fs/ext4/DEV/reserved_clusters, about 2 % of the volume). A fill of the free space
// reaches them only while that number is 0.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace purgix::platform {

// The sysfs file of the reserved clusters of the ext4 file system mounted at `mountPoint`;
// empty for other file systems or when sysfs does not show it.
std::string Ext4ReservedClustersFile(const std::string& mountPoint);

// Reads and writes such a file: the value, -1 when it cannot be read; true when written.
std::int64_t ReadReservedClusters(const std::string& file);
bool WriteReservedClusters(const std::string& file, std::int64_t value);

// Lowers the reserved clusters of a volume to 0 on demand and puts the old value back, at the
// latest when it goes.
class ScopedExt4ReservedClusters {
public:
    // `file` as Ext4ReservedClustersFile gives it (nothing is done for an empty one); reads the
    // value, changes nothing yet.
    explicit ScopedExt4ReservedClusters(std::string file);
    ScopedExt4ReservedClusters(const ScopedExt4ReservedClusters&) = delete;
    ScopedExt4ReservedClusters& operator=(const ScopedExt4ReservedClusters&) = delete;
    ~ScopedExt4ReservedClusters() { Restore(); }

    // Sets the value to 0. `beforeChange`, when given, is told the old value before it is
    // changed; when it answers false the value is left as it is. True when it is 0 now.
    bool Lower(const std::function<bool(std::int64_t)>& beforeChange = {});
    // True while the value is changed.
    bool Changed() const noexcept { return changed_; }
    // The value before any change; -1 when there is none to read (not ext4).
    std::int64_t OldValue() const noexcept { return old_; }
    // Puts the old value back (once); true when it is back.
    bool Restore();

private:
    std::string file_;
    std::int64_t old_ = -1;
    bool changed_ = false;
};

// Writes every change of the journal of the ext4 file system that holds the open file `fd` to
// its place and zeroes the journal (EXT4_IOC_CHECKPOINT with its zero-out flag), so that the
// journal keeps no earlier copy of any block. 0, or the errno of the refusal; ENODEV for a
// file system without a journal.
int CheckpointAndZeroExt4Journal(int fd);

} // namespace purgix::platform
