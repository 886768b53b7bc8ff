// The extended attributes and named data streams of files, the attributes a wipe makes normal
// and puts back, and file times set back to 1980.
#include "platform/fileops.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>

namespace purgix::platform {
namespace {

constexpr const char* kNtfsAttrib = "system.ntfs_attrib";
constexpr const char* kNtfsCrtime = "system.ntfs_crtime";
constexpr int kWritableFlags = FS_IMMUTABLE_FL | FS_APPEND_FL;

std::string UserName(const std::string& name) {
    return "user." + name;
}

} // namespace

std::vector<std::string> ListUserXattrs(int fd) {
    std::vector<std::string> names;
    std::vector<char> buffer;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size <= 0)
            return names;
        buffer.resize(static_cast<std::size_t>(size));
        const ssize_t n = ::flistxattr(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == ERANGE)
            continue; // grew meanwhile
        if (n < 0)
            return names;
        for (std::size_t i = 0; i < static_cast<std::size_t>(n);) {
            const std::string entry(buffer.data() + i);
            i += entry.size() + 1;
            if (entry.size() > 5 && entry.compare(0, 5, "user.") == 0)
                names.push_back(entry.substr(5));
        }
        return names;
    }
    return names;
}

std::int64_t UserXattrSize(int fd, const std::string& name) {
    return ::fgetxattr(fd, UserName(name).c_str(), nullptr, 0);
}

XattrStream::XattrStream(int fd, std::string name, std::size_t length)
    : fd_(fd), attr_(UserName(name)), value_(length) {}

int XattrStream::Seek(std::int64_t position) {
    if (position < 0 || static_cast<std::uint64_t>(position) > value_.size())
        return EINVAL;
    position_ = static_cast<std::size_t>(position);
    return 0;
}

IoResult XattrStream::Write(const void* data, std::size_t length) {
    const std::size_t n = std::min(length, value_.size() - position_);
    if (n == 0)
        return {0, length == 0 ? 0 : ENOSPC};
    std::memcpy(value_.data() + position_, data, n);
    position_ += n;
    if (position_ == value_.size() &&
        ::fsetxattr(fd_, attr_.c_str(), value_.data(), value_.size(), XATTR_REPLACE) != 0)
        return {0, errno};
    return {n, 0};
}

IoResult XattrStream::Read(void* data, std::size_t length) {
    if (position_ == 0) {
        std::vector<std::uint8_t> stored(value_.size() + 1);
        const ssize_t n = ::fgetxattr(fd_, attr_.c_str(), stored.data(), stored.size());
        if (n < 0)
            return {0, errno};
        stored.resize(static_cast<std::size_t>(n));
        read_ = std::move(stored);
    }
    if (position_ >= read_.size())
        return {0, 0};
    const std::size_t n = std::min(length, read_.size() - position_);
    std::memcpy(data, read_.data() + position_, n);
    position_ += n;
    return {n, 0};
}

bool ListNamedDataStreams(int fd, std::vector<std::string>& names) {
    constexpr const char* kStreamList = "ntfs.streams.list";
    names.clear();
    std::vector<char> buffer;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = ::fgetxattr(fd, kStreamList, nullptr, 0);
        if (size < 0)
            return false;
        buffer.resize(static_cast<std::size_t>(size));
        const ssize_t n = ::fgetxattr(fd, kStreamList, buffer.data(), buffer.size());
        if (n < 0 && errno == ERANGE)
            continue; // grew meanwhile
        if (n < 0)
            return false;
        // The names, each ended by a NUL but the last.
        std::string_view list(buffer.data(), static_cast<std::size_t>(n));
        while (!list.empty()) {
            const std::size_t end = std::min(list.find('\0'), list.size());
            if (end > 0)
                names.emplace_back(list.substr(0, end));
            list.remove_prefix(std::min(end + 1, list.size()));
        }
        return true;
    }
    return false;
}

int RemoveUserXattr(int fd, const std::string& name) {
    return ::fremovexattr(fd, UserName(name).c_str()) == 0 ? 0 : errno;
}

std::uint32_t FileAttributes::Windows() const noexcept {
    if (ntfs)
        return ntfsAttrib;
    if (!hasFlags)
        return kInvalidAttributes;
    std::uint32_t bits = 0;
    if ((inodeFlags & kWritableFlags) != 0)
        bits |= kAttrReadonly;
    if ((inodeFlags & FS_COMPR_FL) != 0)
        bits |= kAttrCompressed;
    if ((inodeFlags & FS_ENCRYPT_FL) != 0)
        bits |= kAttrEncrypted;
    return bits == 0 ? kAttrNormal : bits;
}

FileAttributes ReadFileAttributes(int dirFd, const std::string& name) {
    FileAttributes a;
    const UniqueFd fd = OpenNoFollow(dirFd, name);
    if (!fd)
        return a;
    struct stat st {};
    if (::fstat(fd.Get(), &st) == 0) {
        a.hasMode = true;
        a.mode = st.st_mode & 07777;
    }
    std::uint32_t value = 0;
    if (::fgetxattr(fd.Get(), kNtfsAttrib, &value, sizeof value) == sizeof value) {
        a.ntfs = true;
        a.ntfsAttrib = value; // little-endian on the disk and here
    }
    int flags = 0;
    if (::ioctl(fd.Get(), FS_IOC_GETFLAGS, &flags) == 0) {
        a.hasFlags = true;
        a.inodeFlags = flags;
    }
    return a;
}

bool SetAttributesNormal(int dirFd, const std::string& name, const FileAttributes& attributes) {
    const UniqueFd fd = OpenNoFollow(dirFd, name);
    if (!fd)
        return false;
    bool ok = true;
    if (attributes.ntfs) {
        std::uint32_t value =
            attributes.ntfsAttrib & ~(kAttrReadonly | kAttrHidden | kAttrSystem | kAttrArchive);
        if (value == 0)
            value = kAttrNormal;
        if (value != attributes.ntfsAttrib)
            ok = ::fsetxattr(fd.Get(), kNtfsAttrib, &value, sizeof value, 0) == 0;
    }
    if (attributes.hasFlags && (attributes.inodeFlags & kWritableFlags) != 0) {
        int flags = attributes.inodeFlags & ~kWritableFlags;
        ok = ::ioctl(fd.Get(), FS_IOC_SETFLAGS, &flags) == 0 && ok;
    }
    if (attributes.hasMode && (attributes.mode & S_IWUSR) == 0)
        ok = ::fchmod(fd.Get(), attributes.mode | S_IWUSR) == 0 && ok;
    return ok;
}

bool RestoreFileAttributes(int dirFd, const std::string& name, const FileAttributes& attributes) {
    const UniqueFd fd = OpenNoFollow(dirFd, name);
    if (!fd)
        return false;
    bool ok = true;
    if (attributes.hasMode && (attributes.mode & S_IWUSR) == 0)
        ok = ::fchmod(fd.Get(), attributes.mode) == 0;
    if (attributes.ntfs) {
        const std::uint32_t value = attributes.ntfsAttrib;
        ok = ::fsetxattr(fd.Get(), kNtfsAttrib, &value, sizeof value, 0) == 0 && ok;
    }
    // The flags last: an immutable file refuses every other change.
    if (attributes.hasFlags) {
        int current = 0;
        int flags = attributes.inodeFlags;
        if (::ioctl(fd.Get(), FS_IOC_GETFLAGS, &current) == 0 && current != flags)
            ok = ::ioctl(fd.Get(), FS_IOC_SETFLAGS, &flags) == 0 && ok;
    }
    return ok;
}

std::int64_t Year1980LocalTime() {
    std::tm tm{};
    tm.tm_year = 80;
    tm.tm_mon = 0;
    tm.tm_mday = 1;
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

bool ResetFileTimes(int fd) {
    const std::int64_t t = Year1980LocalTime();
    const timespec times[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
    const bool ok = ::futimens(fd, times) == 0;
    // NTFS keeps a creation time too: 100-nanosecond units since 1601.
    const std::uint64_t ntfsTime = (static_cast<std::uint64_t>(t) + 11644473600ULL) * 10000000ULL;
    ::fsetxattr(fd, kNtfsCrtime, &ntfsTime, sizeof ntfsTime, 0);
    return ok;
}

} // namespace purgix::platform
