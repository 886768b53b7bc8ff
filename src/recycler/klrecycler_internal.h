// What the readers of the three kinds of recycle bins share: names compared without regard to
// case, folders walked by descriptor, index files opened for reading, entries without an index.
#pragma once

#include "recycler/klrecycler.h"

#include "platform/direntry.h"
#include "platform/fd.h"
#include "platform/folderlist.h"
#include "platform/io.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>
#include <optional>
#include <string_view>
#include <system_error>

namespace purgix::recycler {

using platform::UniqueFd;

std::string WithSlash(std::string path);
char LowerAscii(char c);
bool EqualsNoCase(std::string_view a, std::string_view b);

// The former path with a trailing delimiter, "\" for a Windows path and "/" otherwise.
std::string WithDelimiter(std::string path);

using Kind = platform::EntryKind;

Kind KindAt(int dirFd, const std::string& name, struct stat* out = nullptr);

using DirEntry = platform::ListedEntry;

// The entries of an open folder in listing order, without "." and "..", with their kinds as
// lstat tells them; a name gone since the listing is left out.
std::vector<DirEntry> ListAt(int dirFd);

using platform::OpenFolderAt;

// Opens a listed folder for the walk into it. `isFolder` becomes false when the name no longer
// names a folder (replaced by a link or a file since it was listed); a folder that cannot be
// opened for another reason stays a folder, with nothing listed inside.
UniqueFd OpenChildFolder(int dirFd, const std::string& name, bool& isFolder);

// Marks a listed folder item of a bin as a folder (a "/" after its bin name) unless it no longer
// is one, and lists its contents below it.
void ReadFolderItem(TRecylceEntry& entry, int dirFd, const std::string& name,
                    const std::function<void()>& processMessages);

void CallEvery100(const std::function<void()>& callback, std::size_t count);

// An entry for the item `itemName` of the folder `folderFd` (empty or missing: none) whose index
// `indexPath` cannot be read (empty: it has no index). The item's size is its size on the volume;
// a folder gets its contents.
std::unique_ptr<TRecylceEntry> UnreadableEntry(int folderFd, const std::string& folder,
                                               const std::string& itemName,
                                               const std::string& indexPath,
                                               const std::function<void()>& processMessages);

// An index file opened for reading: never through a link, never blocking on a fifo, and only
// when no other process has it open (as Windows opens it without sharing).
class IndexReader {
public:
    IndexReader() = default;
    IndexReader(const IndexReader&) = delete;
    IndexReader& operator=(const IndexReader&) = delete;
    ~IndexReader() {
        if (leased_)
            ::fcntl(fd_.Get(), F_SETLEASE, F_UNLCK);
    }

    // Opens `name` in the folder `dirFd`; `path` names it in messages. False when there is no
    // regular file of that name (gone since the listing, a link, a folder, a special file).
    // Throws std::system_error when the file exists but cannot be opened, or when `exclusive`
    // and another process has it open.
    bool Open(int dirFd, const std::string& name, const std::string& path, bool exclusive) {
        constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
        // Reading changes nothing, not even the access time where the system allows that.
        fd_.Reset(::openat(dirFd, name.c_str(), kFlags | O_NOATIME));
        if (!fd_ && errno == EPERM)
            fd_.Reset(::openat(dirFd, name.c_str(), kFlags));
        if (!fd_) {
            const int error = errno;
            if (error == ENOENT || error == ELOOP || error == ENOTDIR || error == ENXIO)
                return false;
            throw std::system_error(error, std::generic_category(), "cannot open " + path);
        }
        struct stat st {};
        if (::fstat(fd_.Get(), &st) != 0)
            throw std::system_error(errno, std::generic_category(), "cannot read " + path);
        if (!S_ISREG(st.st_mode))
            return false;
        size_ = st.st_size;
        if (exclusive) {
            // A write lease is granted only while no other descriptor of the file is open. Its
            // break signal, should another process open the file meanwhile, is SIGURG, which is
            // ignored unless handled, rather than SIGIO, which would end the program.
            ::fcntl(fd_.Get(), F_SETSIG, SIGURG);
            if (::fcntl(fd_.Get(), F_SETLEASE, F_WRLCK) == 0) {
                leased_ = true;
            } else if (errno == EAGAIN) {
                throw std::system_error(EBUSY, std::generic_category(),
                                        "cannot open " + path + " exclusively");
            }
            // Other failures: the file system cannot grant leases (FUSE); read it all the same.
        }
        return true;
    }

    std::int64_t Size() const noexcept { return size_; }

    // Reads exactly `length` bytes at `offset`; false when the file ends before.
    bool ReadAt(std::int64_t offset, void* data, std::size_t length) const {
        if (offset < 0 || offset > size_ || static_cast<std::uint64_t>(size_ - offset) < length)
            return false;
        const platform::IoResult r = platform::PReadAll(fd_.Get(), data, length, offset);
        return r.Ok() && r.bytes == length;
    }

    // The whole file when it holds at most `limit` bytes.
    std::optional<std::string> ReadAll(std::size_t limit) const {
        if (size_ < 0 || static_cast<std::uint64_t>(size_) > limit)
            return std::nullopt;
        std::string text(static_cast<std::size_t>(size_), '\0');
        if (!ReadAt(0, text.data(), text.size()))
            return std::nullopt;
        return text;
    }

private:
    UniqueFd fd_;
    std::int64_t size_ = 0;
    bool leased_ = false;
};

} // namespace purgix::recycler
