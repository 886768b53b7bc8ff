// File operations made safe against links: paths and folders reached one name at a time, files
// created and opened for the wipe, the wipe's file stream, renames and the walk over a selection.
#include "platform/fileops.h"

#include "platform/folderlist.h"
#include "platform/io.h"
#include "platform/syserror.h"
#include "platform/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>

namespace purgix::platform {
namespace {

// Opens `folder` as an O_PATH descriptor. The path up to its last component may pass through
// links, as the user gave it (a linked home folder, say); the last component itself must be a
// folder, never a link: a folder of a listed tree that was swapped for a link after listing is
// refused (ELOOP or ENOTDIR) instead of leading the engine into the link's target.
UniqueFd OpenFolderNotALink(std::string folder) {
    folder = WithoutTrailingSlash(std::move(folder));
    const std::size_t slash = folder.rfind('/');
    const std::string last = slash == std::string::npos ? folder : folder.substr(slash + 1);
    if (folder == "/" || last == "." || last == "..") // no link can be named so
        return OpenLongPath(AT_FDCWD, folder, O_PATH | O_DIRECTORY);
    const std::string above =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : folder.substr(0, slash));
    const UniqueFd up = OpenLongPath(AT_FDCWD, above, O_PATH | O_DIRECTORY);
    if (!up)
        return UniqueFd();
    return UniqueFd(
        ::openat(up.Get(), last.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

} // namespace

UniqueFd OpenLongPath(int at, const std::string& path, int flags) {
    UniqueFd fd(::openat(at, path.c_str(), flags | O_CLOEXEC));
    if (fd || errno != ENAMETOOLONG || path.size() < PATH_MAX)
        return fd;
    // The longest leading piece that ends at a "/" and fits; a single name that does not fit
    // is too long for any file system.
    const std::size_t cut = path.rfind('/', PATH_MAX - 2);
    if (cut == std::string::npos || cut == 0) {
        errno = ENAMETOOLONG;
        return fd;
    }
    const UniqueFd head(
        ::openat(at, path.substr(0, cut + 1).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!head)
        return fd;
    const std::size_t rest = path.find_first_not_of('/', cut);
    return OpenLongPath(head.Get(), rest == std::string::npos ? "." : path.substr(rest), flags);
}

EntryKind EntryKindOfPath(const std::string& path, struct stat* out) {
    struct stat st {};
    if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (out != nullptr)
            *out = st;
        return EntryKindOfMode(st.st_mode);
    }
    if (errno != ENAMETOOLONG)
        return EntryKind::missing;
    const std::string p = WithoutTrailingSlash(path);
    const std::size_t slash = p.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return EntryKind::missing;
    const UniqueFd folder = OpenLongPath(AT_FDCWD, p.substr(0, slash), O_PATH | O_DIRECTORY);
    return folder ? EntryKindAt(folder.Get(), p.c_str() + slash + 1, out) : EntryKind::missing;
}

UniqueFd OpenNoFollow(int dirFd, const std::string& name) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return UniqueFd();
    int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (S_ISDIR(st.st_mode))
        flags |= O_DIRECTORY;
    else if (!S_ISREG(st.st_mode))
        return UniqueFd();
    UniqueFd fd(::openat(dirFd, name.c_str(), flags));
    struct stat opened {};
    if (fd && (::fstat(fd.Get(), &opened) != 0 || opened.st_ino != st.st_ino ||
               opened.st_dev != st.st_dev))
        fd.Reset();
    return fd;
}

bool FolderHoldsEntries(int dirFd, const std::string& name) {
    const UniqueFd fd = OpenFolderAt(dirFd, name);
    std::vector<ListedEntry> entries;
    return !fd || ListFolderAt(fd.Get(), entries) != 0 || !entries.empty();
}

bool IdentityOf(int fd, FolderIdentity& out) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    out = {st.st_dev, st.st_ino};
    return true;
}

ParentRef OpenParent(const std::string& path, const FolderIdentities* listed) {
    ParentRef ref;
    std::string p = path;
    p = WithoutTrailingSlash(std::move(p));
    const std::size_t slash = p.rfind('/');
    std::string folder;
    if (slash == std::string::npos) {
        folder = ".";
        ref.name = p;
    } else {
        folder = slash == 0 ? "/" : p.substr(0, slash);
        ref.name = p.substr(slash + 1);
    }
    if (ref.name.empty() || ref.name == "." || ref.name == "..") {
        ref.error = EINVAL;
        return ref;
    }
    const auto known = listed == nullptr ? FolderIdentities::const_iterator{}
                                         : listed->find(folder == "/" ? folder : folder + "/");
    if (listed == nullptr || known == listed->end()) {
        ref.dir = OpenFolderNotALink(folder);
        if (!ref.dir)
            ref.error = errno;
        return ref;
    }
    // A listed folder is reached as the listing reached it (links the user gave included) and
    // must be that very folder.
    ref.dir = OpenLongPath(AT_FDCWD, folder, O_PATH | O_DIRECTORY);
    FolderIdentity now;
    if (!ref.dir) {
        ref.error = errno;
    } else if (!IdentityOf(ref.dir.Get(), now) || now.dev != known->second.dev ||
               now.ino != known->second.ino) {
        ref.dir.Reset();
        ref.error = ESTALE;
    }
    return ref;
}

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Hands what this process has just made, open as `fd`, to `owner`: only while it still belongs
// to this process, so that nothing else that took its name meanwhile is handed over.
bool HandOver(int fd, const std::optional<FileOwner>& owner) {
    if (!owner)
        return true;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    if (st.st_uid != ::geteuid()) {
        errno = EPERM;
        return false;
    }
    return ::fchown(fd, owner->uid, owner->gid) == 0;
}

} // namespace

UniqueFd OpenFolderNoLinks(const std::string& path, bool create,
                           const std::optional<FileOwner>& owner, int& error) {
    error = 0;
    const bool absolute = !path.empty() && path.front() == '/';
    UniqueFd dir(::open(absolute ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        error = errno;
        return {};
    }
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string name = path.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".")
            continue;
        UniqueFd next(::openat(dir.Get(), name.c_str(), kFolderFlags));
        if (!next && errno == ENOENT && create) {
            if (::mkdirat(dir.Get(), name.c_str(), 0777) == 0) {
                next.Reset(::openat(dir.Get(), name.c_str(), kFolderFlags));
                if (next && !HandOver(next.Get(), owner)) {
                    error = errno;
                    return {};
                }
            } else if (errno == EEXIST) {
                next.Reset(::openat(dir.Get(), name.c_str(), kFolderFlags));
            }
        }
        if (!next) {
            error = errno;
            return {};
        }
        dir = std::move(next);
    }
    return dir;
}

NewFile CreateFileNoLinks(const std::string& path, bool createFolders,
                          const std::optional<FileOwner>& owner) {
    NewFile result;
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        result.error = EISDIR;
        return result;
    }
    const std::string folder =
        slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    const UniqueFd dir = OpenFolderNoLinks(folder, createFolders, owner, result.error);
    if (!dir)
        return result;
    // O_NONBLOCK: a fifo in the file's place must not block the open.
    constexpr int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    result.fd.Reset(::openat(dir.Get(), name.c_str(), flags | O_CREAT | O_EXCL, 0644));
    if (result.fd) {
        result.created = true;
        if (!HandOver(result.fd.Get(), owner)) {
            result.error = errno;
            result.fd.Reset();
            ::unlinkat(dir.Get(), name.c_str(), 0);
        }
        return result;
    }
    if (errno != EEXIST) {
        result.error = errno;
        return result;
    }
    result.fd.Reset(::openat(dir.Get(), name.c_str(), flags));
    struct stat st {};
    if (!result.fd || ::fstat(result.fd.Get(), &st) != 0) {
        result.error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        result.error = EINVAL;
    } else if (st.st_nlink != 1) {
        // Another name of the file may lie where the user must not write.
        result.error = EMLINK;
    } else if (::ftruncate(result.fd.Get(), 0) != 0) {
        result.error = errno;
    }
    if (result.error != 0)
        result.fd.Reset();
    return result;
}

std::string NoLinksErrorText(int error) {
    switch (error) {
    case ELOOP:
    case ENOTDIR:
        return "a symbolic link or a file is in the way, and links are not followed";
    case EMLINK:
        return "the file has other names (hard links)";
    case EINVAL:
        return "it is not a regular file";
    default:
        return SysErrorMessage(error);
    }
}

bool IsMountRoot(int dirFd, const char* name) {
#ifndef STATX_ATTR_MOUNT_ROOT
    constexpr std::uint64_t STATX_ATTR_MOUNT_ROOT = 0x00002000;
#endif
    struct statx sx {};
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &sx) != 0 ||
        !S_ISDIR(sx.stx_mode))
        return false;
    if ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    // A kernel that does not tell: another device at least is another mount.
    struct stat parent {};
    return ::fstat(dirFd, &parent) == 0 &&
           makedev(sx.stx_dev_major, sx.stx_dev_minor) != parent.st_dev;
}

bool IsMountRoot(const std::string& path) {
    const ParentRef parent = OpenParent(path);
    return parent.Valid() && IsMountRoot(parent.dir.Get(), parent.name.c_str());
}

ExclusiveFile OpenExclusive(int dirFd, const std::string& name, bool direct) {
    ExclusiveFile result;
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        result.error = errno;
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        result.error = S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
        return result;
    }
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_DSYNC;
    UniqueFd fd;
    if (direct) {
        fd.Reset(::openat(dirFd, name.c_str(), flags | O_DIRECT));
        result.direct = fd.Valid();
    }
    if (!fd)
        fd.Reset(::openat(dirFd, name.c_str(), flags));
    if (!fd) {
        result.error = errno;
        return result;
    }
    struct stat opened {};
    if (::fstat(fd.Get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != st.st_ino ||
        opened.st_dev != st.st_dev) {
        result.error = EINVAL; // replaced between the test and the open
        return result;
    }
    // A lease break is announced with a signal whose default action is to be ignored, so that
    // another process opening the file never ends this one.
    ::fcntl(fd.Get(), F_SETSIG, SIGURG);
    if (::fcntl(fd.Get(), F_SETLEASE, F_WRLCK) != 0 && (errno == EAGAIN || errno == EBUSY)) {
        result.error = EBUSY;
        return result;
    }
    result.fd = std::move(fd);
    return result;
}

int WipeFileStream::Seek(std::int64_t position) {
    if (position < 0)
        return EINVAL;
    position_ = position;
    return 0;
}

WipeFileStream::WipeFileStream(int fd) noexcept
    : fd_(fd), leased_(::fcntl(fd, F_GETLEASE) == F_WRLCK) {}

IoResult WipeFileStream::Write(const void* data, std::size_t length) {
    if (leased_ && (leaseBroken_ || ::fcntl(fd_, F_GETLEASE) != F_WRLCK)) {
        leaseBroken_ = true;
        return {0, EBUSY};
    }
    for (;;) {
        const ssize_t n = RetryOnEintr([&] { return ::pwrite(fd_, data, length, position_); });
        if (n >= 0) {
            position_ += n;
            return {static_cast<std::size_t>(n), 0};
        }
        const int error = errno;
        const int fl = ::fcntl(fd_, F_GETFL);
        if (error == EINVAL && fl >= 0 && (fl & O_DIRECT) != 0 &&
            ::fcntl(fd_, F_SETFL, fl & ~O_DIRECT) == 0)
            continue;
        return {0, error};
    }
}

bool WipeFileStream::OpenReader() {
    // A second open breaks the write lease, even one of this process: the lease has kept the
    // file to itself while it was written, and goes now. A lease that is being broken already
    // means another process opened the file meanwhile.
    if (leased_) {
        if (::fcntl(fd_, F_GETLEASE) != F_WRLCK) {
            leaseBroken_ = true;
            return false;
        }
        if (::fcntl(fd_, F_SETLEASE, F_UNLCK) != 0)
            return false;
        leased_ = false;
    }
    // The same file, opened again through the descriptor's own link: never another file that
    // has taken its name meanwhile.
    ::fsync(fd_);
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    constexpr int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    UniqueFd reader(::open(self.c_str(), flags | O_DIRECT));
    if (!reader)
        reader.Reset(::open(self.c_str(), flags));
    struct stat a {};
    struct stat b {};
    if (!reader || ::fstat(fd_, &a) != 0 || ::fstat(reader.Get(), &b) != 0 ||
        a.st_dev != b.st_dev || a.st_ino != b.st_ino)
        return false;
    reader_ = std::move(reader);
    return true;
}

IoResult WipeFileStream::Read(void* data, std::size_t length) {
    for (;;) {
        const int fd = reader_ ? reader_.Get() : fd_;
        if ((::fcntl(fd, F_GETFL) & O_DIRECT) == 0) {
            ::fdatasync(fd_);
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        }
        const ssize_t n = RetryOnEintr([&] { return ::pread(fd, data, length, position_); });
        if (n >= 0) {
            position_ += n;
            return {static_cast<std::size_t>(n), 0};
        }
        const int error = errno;
        // A driver that refuses an unbuffered read (EINVAL): read buffered, after the cached
        // pages were written and dropped.
        const int fl = ::fcntl(fd, F_GETFL);
        if (error == EINVAL && fl >= 0 && (fl & O_DIRECT) != 0 &&
            ::fcntl(fd, F_SETFL, fl & ~O_DIRECT) == 0)
            continue;
        // The FUSE driver of FAT refuses every read (EPERM), buffered or not, through the
        // descriptor whose writes made a file longer: read through a descriptor of its own.
        if (error == EPERM && !reader_ && OpenReader())
            continue;
        return {0, error};
    }
}

int RenameNoReplace(int dirFd, const std::string& from, const std::string& to) {
    if (::renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // The file system does not know the flag (FUSE): test, then rename.
    struct stat st {};
    if (::fstatat(dirFd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return ::renameat(dirFd, from.c_str(), dirFd, to.c_str()) == 0 ? 0 : errno;
}

namespace {

bool WalkSelectionEntry(const std::string& path, bool chosen, SelectionVisitor& visitor) {
    const EntryKind kind = EntryKindOfPath(path);
    if (kind != EntryKind::folder) {
        visitor.Add(path, kind, false);
        return true;
    }
    const std::string folder = WithTrailingSlash(path);
    if (!chosen && IsMountRoot(path)) {
        visitor.Add(folder, kind, true);
        return true;
    }
    // Opened by the name without a trailing "/", which would make the kernel follow a link that
    // took the folder's place since it was looked at. It is closed again before the walk goes
    // deeper, so that the depth of a tree takes no descriptors.
    std::vector<ListedEntry> entries;
    if (const UniqueFd fd =
            OpenLongPath(AT_FDCWD, WithoutTrailingSlash(path), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        fd) {
        visitor.Opened(folder, fd.Get());
        ListFolderAt(fd.Get(), entries);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!visitor.Next(folder, i, entries.size()) ||
            !WalkSelectionEntry(folder + entries[i].name, false, visitor))
            return false;
    }
    visitor.Add(folder, kind, false);
    return true;
}

} // namespace

bool WalkSelection(const std::string& path, SelectionVisitor& visitor) {
    // The folder that holds the chosen path, as it is reached now.
    const std::string plain = WithoutTrailingSlash(path);
    const std::string parent = plain.substr(0, plain.rfind('/') + 1);
    if (const UniqueFd fd = OpenLongPath(AT_FDCWD, parent, O_RDONLY | O_DIRECTORY); fd)
        visitor.Opened(parent, fd.Get());
    return WalkSelectionEntry(plain, true, visitor);
}

} // namespace purgix::platform
