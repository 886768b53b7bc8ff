/*
 * Creates a unique folder per TempDir and removes it again through folder descriptors. It also
 * provides whole-file read and write helpers and a builder for paths deeper than one system call
 * takes.
 */
#include "support/temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace purgix::test {
namespace {

// Removes the entry `name` of the folder `dirFd` with everything inside, one folder descriptor
// at a time, so that trees deeper than one path can name go as well. Never enters a folder of
// another device: what a test mounted and failed to unmount stays.
void RemoveTree(int dirFd, const char* name, dev_t device) {
    // The entry is examined without following links. A symbolic link to a folder is therefore
    // unlinked as a link, never descended into. Errors end the removal of that entry quietly.
    struct stat st {};
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlinkat(dirFd, name, 0);
        return;
    }
    if (st.st_dev != device)
        return;
    const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    // All names are read before any removal, so the folder is not changed while readdir walks it.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            names.emplace_back(e->d_name);
    for (const std::string& entry : names)
        RemoveTree(::dirfd(dir), entry.c_str(), device);
    ::closedir(dir);
    ::unlinkat(dirFd, name, AT_REMOVEDIR);
}

} // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. With TMPDIR=/var/tmp the template is
    // "/var/tmp/purgix-test-XXXXXX", and mkdtemp replaces the Xs in place.
    std::string tmpl = (base != nullptr && *base != '\0') ? base : "/tmp";
    if (tmpl.back() != '/')
        tmpl += '/';
    tmpl += "purgix-test-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + tmpl);
    path_ = tmpl + "/";
}

TempDir::~TempDir() {
    struct stat st {};
    // The trailing "/" is stripped so that lstat reports the folder's own device. RemoveTree then
    // stops at anything mounted below it.
    const std::string folder = path_.substr(0, path_.size() - 1);
    if (::lstat(folder.c_str(), &st) == 0)
        RemoveTree(AT_FDCWD, folder.c_str(), st.st_dev);
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // The stream state after flush also reflects a failed open, so one check covers both.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string MakeDeepFile(const std::string& base, int levels, std::size_t nameLength,
                         const std::string& leaf, const std::string& content) {
    const auto fail = [](const std::string& what) {
        return std::system_error(errno, std::generic_category(), what);
    };
    int dir = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        throw fail("open " + base);
    std::string path = base.back() == '/' ? base : base + "/";
    for (int level = 0; level < levels; ++level) {
        // For levels below 100, each name is exactly nameLength characters: a two-digit level,
        // then repeated letters. With level 27 and nameLength 5, the name is "27bbb" (27 % 26 =
        // 1).
        const std::string name(nameLength - 2, static_cast<char>('a' + level % 26));
        const std::string numbered = std::to_string(level / 10) + std::to_string(level % 10) + name;
        // EEXIST is accepted, so a second call over the same base reuses the existing folders.
        if (::mkdirat(dir, numbered.c_str(), 0755) != 0 && errno != EEXIST) {
            ::close(dir);
            throw fail("mkdir " + numbered);
        }
        // Only one folder descriptor is open at a time. The parent is closed once the child is
        // open or has failed.
        const int next = ::openat(dir, numbered.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(dir);
        if (next < 0)
            throw fail("open " + numbered);
        dir = next;
        path += numbered + "/";
    }
    const int fd = ::openat(dir, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::close(dir);
    if (fd < 0)
        throw fail("create " + leaf);
    // A short write counts as a failure.
    const bool written =
        ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ::close(fd);
    if (!written)
        throw fail("write " + leaf);
    return path + leaf;
}

} // namespace purgix::test
