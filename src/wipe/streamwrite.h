// The passes over one stream of a file: its main data to the end of its last cluster, or one of
// its named streams, in place where the file system opens them as files and as attribute values
// elsewhere.
#pragma once

#include "platform/fileops.h"
#include "wipe/wipecontext.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace purgix {

// Wraps the stream the passes over a file's main data (and a fill file's) are written through
// (tests: fault injection).
using TFileStreamWrap =
    std::function<std::unique_ptr<platform::IStreamHandle>(platform::IStreamHandle& file)>;

// The header notice of a volume whose alternate data streams were overwritten: they live in the
// file system's own records, which the driver may move or journal when a value is rewritten.
std::string StreamCopiesNotice(const std::string& mountPoint);

// What the passes over the streams of one item came to, for its success line.
struct TItemStreams {
    bool verified = false;                     // every stream was read back and matched
    std::vector<std::string> attributeStreams; // rewritten as attribute values, in order
};

class TStreamWriter {
public:
    // `folders`: the folders of the job's items as they were listed (see OpenParent).
    TStreamWriter(TWipeContext& context, const platform::FolderIdentities& folders)
        : FContext(context), FFolders(folders) {}
    void SetWrap(TFileStreamWrap value) { FWrap = std::move(value); }

    // Overwrites one stream of `path` (the main data for an empty name, else the attribute
    // stream of that name) with every pass: 0 done, 1 failed, 2 path without drive, 3 cluster
    // size 0. With `roundToCluster` the main data is written to the end of its last cluster;
    // with `truncate` the stream is cut to length 0 (an attribute stream removed) afterwards.
    // `item`, when given, learns what the passes came to.
    std::int32_t Overwrite(const std::string& path, const std::string& streamName,
                           bool roundToCluster, bool truncate, TItemStreams* item = nullptr);
    // Appends the stream names of a regular file: its attribute streams in the order the file
    // system lists them, after the main data's empty name, which is always there.
    void StreamNames(const std::string& path, std::vector<std::string>& list) const;

private:
    // The two kinds of stream overwrite, on the file opened exclusively as `fd`.
    std::int32_t OverwriteMain(int fd, const std::string& path, bool roundToCluster, bool truncate,
                               std::int64_t clusterSize, TItemStreams& item);
    std::int32_t OverwriteAttribute(int fd, const std::string& path, const std::string& streamName,
                                    bool truncate, TItemStreams& item);

    TWipeContext& FContext;
    const platform::FolderIdentities& FFolders;
    TFileStreamWrap FWrap;
};

} // namespace purgix
