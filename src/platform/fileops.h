// File operations of the wipe engine, made safe against links: every file is reached through a
// descriptor of its folder and its last name, never through a symbolic link, and opened for
// writing only when it is a regular file.
#pragma once

#include "platform/direntry.h"
#include "platform/fd.h"
#include "platform/stream.h"
#include "platform/userinfo.h"

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace purgix::platform {

// The folder that holds a path (opened as an O_PATH descriptor) and the path's last name.
struct ParentRef {
    UniqueFd dir;
    std::string name;
    int error = 0; // errno when the folder could not be opened
    bool Valid() const noexcept { return dir.Valid() && !name.empty(); }
};

// Opens `path` relative to `at` (AT_FDCWD: the working folder) with `flags` (O_CLOEXEC is
// added). A path longer than one system call takes (ENAMETOOLONG) is opened a piece at a time:
// each leading piece of whole names, short enough for one call, is opened as a folder from the
// folder the piece before reached, following links as the one call would have followed them,
// and the last piece is opened with `flags`. A tree can be deeper than any one path names.
UniqueFd OpenLongPath(int at, const std::string& path, int flags);

// What `path` is, told without following a link at its last name, as EntryKindAt tells it;
// `path` may be longer than one system call takes.
EntryKind EntryKindOfPath(const std::string& path, struct stat* out = nullptr);

// The identity of a folder when it was listed, to tell it again later.
struct FolderIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
};
// Folders by their path with a trailing "/" ("/mnt/usb/docs/").
using FolderIdentities = std::map<std::string, FolderIdentity>;

// The identity of the folder `fd` refers to; false when it cannot be told.
bool IdentityOf(int fd, FolderIdentity& out);

// Opens the folder of `path` (a trailing "/" is ignored: "/a/b/" is the entry "b" of "/a/");
// the last name is never followed. When `listed` holds the folder, it is reached as the path
// gives it (links included, as the user gave them) and must be that very folder, else ESTALE:
// a folder swapped for a link since the listing, there or higher up, leads somewhere else.
// Otherwise the folders above it may be reached through links, but the folder itself must not
// be a link (ELOOP or ENOTDIR).
ParentRef OpenParent(const std::string& path, const FolderIdentities* listed = nullptr);

// Opens the regular file or folder `name` of `dirFd` read-only for queries, never following a
// link and never opening anything else (invalid then).
UniqueFd OpenNoFollow(int dirFd, const std::string& name);

// True when the folder `name` of `dirFd` (a link is not followed) holds any entry besides "."
// and "..", or cannot be listed.
bool FolderHoldsEntries(int dirFd, const std::string& name);

// ---- Files and folders that the program makes for a user (wipe logs) -----------------------
// Root writes wipe logs into folders that the user it acts for owns. A symbolic link planted in
// such a folder must not send root's write elsewhere, so these are reached one name at a time
// from a folder descriptor and never through a link at any step.

// Opens the folder `path` one name at a time, from "/" for an absolute path and from the working
// folder for a relative one, each name with O_NOFOLLOW | O_DIRECTORY relative to the folder
// before it. With `create`, a missing folder is made (mkdirat) and, when `owner` is given,
// handed to that owner before it is entered. Returns the open folder, or an invalid descriptor
// with errno in `error`: ELOOP or ENOTDIR when a name on the way is a symbolic link or no folder.
UniqueFd OpenFolderNoLinks(const std::string& path, bool create,
                           const std::optional<FileOwner>& owner, int& error);

// A file opened for writing by CreateFileNoLinks.
struct NewFile {
    UniqueFd fd;
    int error = 0;        // errno of the failure
    bool created = false; // the file was made by this call
    bool Ok() const noexcept { return fd.Valid(); }
};

// Opens the file `path` for writing: its folder as OpenFolderNoLinks opens it (missing folders
// made with `createFolders`), the file itself relative to that folder with O_NOFOLLOW. It is
// made new (O_CREAT | O_EXCL, mode 0644 less the umask) and then handed to `owner` when one is
// given; an entry that is already there is used only when it is a regular file (else EINVAL, or
// ELOOP for a symbolic link) that has no other name (else EMLINK), and is then emptied.
NewFile CreateFileNoLinks(const std::string& path, bool createFolders,
                          const std::optional<FileOwner>& owner);

// A sentence on why a folder or file could not be opened by the two functions above, for
// messages: a symbolic link on the way is named as such.
std::string NoLinksErrorText(int error);

// An open regular file for wiping.
struct ExclusiveFile {
    UniqueFd fd;
    int error = 0;       // errno of the failure; EBUSY when another process holds the file
    bool direct = false; // opened with O_DIRECT
    bool Ok() const noexcept { return fd.Valid(); }
};

// Opens the regular file `name` of the folder `dirFd` for reading and writing with O_DSYNC,
// and with O_DIRECT when `direct` is set and the file system allows it (else buffered). A
// symbolic link, device node, fifo or socket is refused (ELOOP / EINVAL) without being opened.
// Exclusive like a file opened without sharing: a write lease is taken, which fails while any
// other process has the file open (EBUSY); where the file system grants no leases (FUSE), the
// open goes ahead. A lease break (another process opening the file meanwhile) makes that
// process wait until the descriptor is closed or the kernel's lease-break time has passed.
ExclusiveFile OpenExclusive(int dirFd, const std::string& name, bool direct);

// True when the folder `name` of `dirFd` (a link is not followed) is the root of a mount: another
// volume, or a folder mounted again elsewhere (a bind mount of the same volume). A walk of a
// chosen folder never goes into one: what is mounted there was not chosen.
bool IsMountRoot(int dirFd, const char* name);
// The same for a path, which may be longer than one system call takes.
bool IsMountRoot(const std::string& path);

// What a walk of a user's selection reports (WalkSelection).
class SelectionVisitor {
public:
    virtual ~SelectionVisitor() = default;
    // An entry to wipe: a folder's path ends with "/" and comes after everything inside it;
    // `mountRoot` marks a folder inside the chosen one that is a mount point, reported but not
    // entered. Links, device nodes, fifos and sockets are entries of their own.
    virtual void Add(const std::string& path, EntryKind kind, bool mountRoot) = 0;
    // A folder the walk reached (the one that holds the chosen path, and every folder listed),
    // with its descriptor, to pin its identity.
    virtual void Opened(const std::string& /*folder*/, int /*fd*/) {}
    // Before entry `index` of the `count` entries of `folder`; false ends the walk.
    virtual bool Next(const std::string& /*folder*/, std::size_t /*index*/, std::size_t /*count*/) {
        return true;
    }
};

// Walks `path` as a user chose it: a folder's entries (hidden ones included, links never
// followed, any depth), each folder after its contents; anything else as it is. The chosen
// path (absolute) is entered even when it is a mount point. False when the visitor ended the
// walk.
bool WalkSelection(const std::string& path, SelectionVisitor& visitor);

// A stream over a wipe descriptor: positioned writes; when the file system refuses an
// unbuffered write (EINVAL), the descriptor drops O_DIRECT and the write is retried buffered.
class WipeFileStream final : public IStreamHandle {
public:
    // A file opened with a write lease (OpenExclusive) keeps being checked for it: once another
    // process opens the file the lease is being broken, and every further write fails (EBUSY)
    // with LeaseBroken() set, since that process may read or change the file meanwhile.
    explicit WipeFileStream(int fd) noexcept;
    int Seek(std::int64_t position) override;
    IoResult Write(const void* data, std::size_t length) override;
    bool LeaseBroken() const noexcept { return leaseBroken_; }
    // Reads from the medium, not from the page cache: unbuffered, or after the cached pages
    // were written and dropped where the file system refuses unbuffered reads. Where reads
    // through the wipe descriptor are refused (EPERM), through a read-only descriptor of the
    // same file, opened once (the write lease is given up for it; LeaseBroken() is set when
    // another process had opened the file by then).
    IoResult Read(void* data, std::size_t length) override;

private:
    // Opens the file again read-only as reader_ (unbuffered where it can be); false when that
    // fails or reaches another file.
    bool OpenReader();
    int fd_;
    UniqueFd reader_;
    std::int64_t position_ = 0;
    bool leased_ = false;
    bool leaseBroken_ = false;
};

// The names of the `user.*` extended attributes of an open file, without "user.", in the order
// the file system lists them. Empty when the file system has none or cannot list them.
std::vector<std::string> ListUserXattrs(int fd);
// The length of the attribute value `user.<name>`; -1 with errno when it cannot be read.
std::int64_t UserXattrSize(int fd, const std::string& name);

// A stream over the value of the attribute `user.<name>` of length `length`: the value is
// collected in memory and stored with one fsetxattr each time the writes reach its end, so a
// pass over the whole value is one attribute write.
class XattrStream final : public IStreamHandle {
public:
    XattrStream(int fd, std::string name, std::size_t length);
    int Seek(std::int64_t position) override;
    IoResult Write(const void* data, std::size_t length) override;
    // Reads the stored value (fetched once per pass over it, from its start).
    IoResult Read(void* data, std::size_t length) override;

private:
    int fd_;
    std::string attr_;
    std::vector<std::uint8_t> value_;
    std::vector<std::uint8_t> read_; // the stored value as last read
    std::size_t position_ = 0;
};

// The named data streams of an open file where the file system opens each of them as a file of
// its own, "file:stream", so that it can be overwritten in place (ntfs-3g mounted with
// streams_interface=windows lists them in its attribute "ntfs.streams.list"). False when the
// file system offers no such streams; otherwise true, with the names (the main data not among
// them) in `names`.
bool ListNamedDataStreams(int fd, std::vector<std::string>& names);

// Removes the attribute `user.<name>`; 0 or errno.
int RemoveUserXattr(int fd, const std::string& name);

// Windows-style attribute bits.
inline constexpr std::uint32_t kAttrReadonly = 0x1;
inline constexpr std::uint32_t kAttrHidden = 0x2;
inline constexpr std::uint32_t kAttrSystem = 0x4;
inline constexpr std::uint32_t kAttrArchive = 0x20;
inline constexpr std::uint32_t kAttrNormal = 0x80;
inline constexpr std::uint32_t kAttrSparse = 0x200;
inline constexpr std::uint32_t kAttrCompressed = 0x800;
inline constexpr std::uint32_t kAttrEncrypted = 0x4000;
inline constexpr std::uint32_t kInvalidAttributes = 0xFFFFFFFF;

// What a file's attributes are on this system: the Windows attributes that NTFS keeps
// (system.ntfs_attrib), or the inode flags of other file systems.
struct FileAttributes {
    bool ntfs = false;
    std::uint32_t ntfsAttrib = 0;
    bool hasFlags = false;
    int inodeFlags = 0;
    bool hasMode = false;
    mode_t mode = 0; // permission bits
    // As Windows attribute bits: the NTFS value, else read-only for an immutable or
    // append-only file, compressed and encrypted from the inode flags; kInvalidAttributes when
    // neither could be read.
    std::uint32_t Windows() const noexcept;
};

// Reads the attributes of the regular file or folder `name` in `dirFd` (never following a link;
// other kinds give no attributes).
FileAttributes ReadFileAttributes(int dirFd, const std::string& name);
// "Normal": read-only, hidden, system and archive cleared on NTFS; the immutable and
// append-only flags cleared elsewhere; the owner's write permission added where it is missing
// (what read-only means in a mode) — so that the file can be written, renamed and deleted.
// True when nothing needed changing or the change took.
bool SetAttributesNormal(int dirFd, const std::string& name, const FileAttributes& attributes);
// Puts back what ReadFileAttributes read.
bool RestoreFileAttributes(int dirFd, const std::string& name, const FileAttributes& attributes);

// Sets the access and modification times (and the creation time where the file system lets it
// be set) of an open file to 1 January 1980, 00:00:00.000 local time.
bool ResetFileTimes(int fd);
// That moment as a time_t.
std::int64_t Year1980LocalTime();

// Renames `from` to `to` within the folder `dirFd`, never replacing an existing entry (EEXIST).
// Returns 0 or errno.
int RenameNoReplace(int dirFd, const std::string& from, const std::string& to);

} // namespace purgix::platform
