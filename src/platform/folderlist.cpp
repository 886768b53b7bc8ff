/*
 * Opens folders without following a final link, and lists an open folder's entries with their
 * kinds. The listing reads through a duplicate of the caller's descriptor, so the caller keeps its
 * own descriptor open.
 */
#include "platform/folderlist.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace purgix::platform {

UniqueFd OpenFolderAt(int dirFd, const std::string& name) {
    return UniqueFd(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

int ListFolderAt(int dirFd, std::vector<ListedEntry>& out) {
    struct DirCloser {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    // fdopendir takes over the descriptor it is given, and closedir would close it, so it gets a
    // copy. F_DUPFD_CLOEXEC keeps the copy from passing into an exec'd child.
    const int copy = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return errno;
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy));
    if (!dir) {
        const int error = errno;
        ::close(copy);
        return error;
    }
    ::rewinddir(dir.get()); // the copy shares the position of dirFd
    for (;;) {
        // errno is cleared first so that a null entry with errno still 0 means the end of the
        // folder, and the function returns 0.
        errno = 0;
        const dirent* e = ::readdir(dir.get());
        if (e == nullptr)
            return errno;
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            out.push_back({e->d_name, EntryKindOfDirent(*e, dirFd)});
    }
}

} // namespace purgix::platform
