// The listing of an open folder: the one place that reads a folder's entries.
#pragma once

#include "platform/direntry.h"
#include "platform/fd.h"

#include <string>
#include <vector>

namespace purgix::platform {

struct ListedEntry {
    std::string name;
    EntryKind kind;
};

// The entries of the open folder `dirFd` in listing order, without "." and "..", with their
// kinds (a name removed since the listing is `missing`). The folder is read through a copy of
// the descriptor, so `dirFd` stays open and the caller's. Returns 0, or the errno that ended
// the listing (what was listed before stays in `out`).
int ListFolderAt(int dirFd, std::vector<ListedEntry>& out);

// Opens the folder `name` of `dirFd` (AT_FDCWD: a path) for listing and for *at calls, never
// through a final link; invalid when it is no folder.
UniqueFd OpenFolderAt(int dirFd, const std::string& name);

} // namespace purgix::platform
