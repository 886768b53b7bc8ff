// The replay of recovery journals left by jobs whose process died: what their open entries name
// is undone when it is still what the job left there.
#include "wipe/recoveryjournal.h"

#include "wipe/recoveryjournal_internal.h"

#include "platform/blockdev.h"
#include "platform/debug.h"
#include "platform/ext4reserve.h"
#include "platform/folderlist.h"
#include "platform/io.h"
#include "platform/mounts.h"
#include "platform/text.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace purgix {

using namespace journal;

namespace {

constexpr const char* kNtfsAttrib = "system.ntfs_attrib";

// ---- opening what an entry names, without following links ------------------------------------

// The folder that holds `path`, reached from "/" one name at a time without following a
// symbolic link, as an O_PATH descriptor; `leaf` receives the last name.
platform::UniqueFd OpenParentNoLinks(const std::string& path, std::string& leaf) {
    platform::UniqueFd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::size_t start = 1;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) {
            leaf = path.substr(start);
            return dir;
        }
        const std::string name = path.substr(start, slash - start);
        platform::UniqueFd next(
            ::openat(dir.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next)
            return next;
        dir = std::move(next);
        start = slash + 1;
    }
}

// True when what `st` and `birth` describe is the file or folder that the entry names.
bool SameObject(const Entry& e, const struct stat& st, const struct timespec& birth) {
    // An inode number is given to a new file once the old one is gone: the birth time tells
    // them apart. "No birth time" (-1) matches only a file whose own file system keeps none.
    return st.st_dev == static_cast<dev_t>(e.device) && st.st_ino == static_cast<ino_t>(e.inode) &&
           Same(e.birth, birth);
}

class Replayer {
public:
    explicit Replayer(TJournalReplay& r) : r_(r) {}

    void Tip(const Entry& e) {
        std::string leaf;
        const platform::UniqueFd dir = OpenParentNoLinks(e.path, leaf);
        struct stat st {};
        if (!dir || ::fstatat(dir.Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return LeftAlone(e.path + " not found, its length and times not restored");
        if (!S_ISREG(st.st_mode) || !SameObject(e, st, BirthTimeOf(dir.Get(), leaf)))
            return LeftAlone(e.path + " is another file now, left alone");
        const platform::UniqueFd fd(::openat(
            dir.Get(), leaf.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat now {};
        if (!fd || ::fstat(fd.Get(), &now) != 0 || now.st_dev != st.st_dev ||
            now.st_ino != st.st_ino)
            return Failed(e.path + " could not be opened, its length and times not restored");
        // The job changed the file only before "until": a later change is someone else's,
        // and that file is not cut back.
        if (Before(e.until, now.st_ctim))
            return LeftAlone(e.path + " was changed since, left alone");
        // The job only ever makes the file longer by its tip: the file is cut back only when it
        // has exactly the length the tip gave it, never below what the job itself added.
        if (now.st_size != e.value && now.st_size != e.extended)
            return LeftAlone(e.path + " has a length the job did not leave (" + Num(now.st_size) +
                             " bytes), left alone");
        bool ok = true;
        if (now.st_size > e.value)
            ok = ::ftruncate(fd.Get(), e.value) == 0;
        if (ok && (!Same(now.st_atim, e.atime) || !Same(now.st_mtim, e.mtime))) {
            const struct timespec times[2] = {e.atime, e.mtime};
            ok = ::futimens(fd.Get(), times) == 0;
        }
        if (ok && e.attributes.mode >= 0 &&
            static_cast<std::int64_t>(now.st_mode & 07777) != e.attributes.mode)
            ok = ::fchmod(fd.Get(), static_cast<mode_t>(e.attributes.mode)) == 0;
        if (ok && e.attributes.ntfsAttrib >= 0) {
            std::uint32_t current = 0;
            const auto value = static_cast<std::uint32_t>(e.attributes.ntfsAttrib);
            if (::fgetxattr(fd.Get(), kNtfsAttrib, &current, sizeof current) != sizeof current ||
                current != value)
                ok = ::fsetxattr(fd.Get(), kNtfsAttrib, &value, sizeof value, 0) == 0;
        }
        ok = ok && ::fsync(fd.Get()) == 0;
        // The inode flags last: an immutable file refuses every other change.
        if (ok && e.attributes.inodeFlags >= 0) {
            int current = 0;
            int flags = static_cast<int>(static_cast<std::uint32_t>(e.attributes.inodeFlags));
            if (::ioctl(fd.Get(), FS_IOC_GETFLAGS, &current) != 0 || current != flags)
                ok = ::ioctl(fd.Get(), FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (!ok)
            return Failed(e.path + " could not be restored: " + std::strerror(errno));
        ++r_.restoredFiles;
        Line("restored the length (" + Num(e.value) + " bytes), times and attributes of " + e.path);
    }

    void Remove(const Entry& e) {
        const bool folder = e.kind == Kind::folder;
        std::string leaf;
        const platform::UniqueFd dir = OpenParentNoLinks(e.path, leaf);
        struct stat st {};
        if (!dir || ::fstatat(dir.Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return LeftAlone(e.path + " not found");
        if ((folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) ||
            !SameObject(e, st, BirthTimeOf(dir.Get(), leaf)))
            return LeftAlone(e.path + " is another " + (folder ? "folder" : "file") +
                             " now, left alone");
        if (::unlinkat(dir.Get(), leaf.c_str(), folder ? AT_REMOVEDIR : 0) != 0) {
            // A folder that still holds what the journal does not name stays, for good.
            if (folder && (errno == ENOTEMPTY || errno == EEXIST))
                return LeftAlone(e.path + " holds what was not journaled, left alone");
            return Failed(e.path + " could not be removed: " + std::strerror(errno));
        }
        // The removal reaches the disk before the journal that names it is gone.
        if (touched_.find(st.st_dev) == touched_.end())
            touched_.emplace(st.st_dev, platform::UniqueFd(::openat(
                                            dir.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
        ++r_.removedEntries;
        Line(std::string("removed the fill ") + (folder ? "folder " : "file ") + e.path);
    }

    // The files the name stage made in a folder: only empty regular files with the job's prefix,
    // made after the job started, each with one name.
    void Names(const Entry& e) {
        std::string leaf;
        const platform::UniqueFd parent = OpenParentNoLinks(e.path, leaf);
        struct stat st {};
        if (!parent || ::fstatat(parent.Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return LeftAlone(e.path + " not found, no files of the name stage removed there");
        if (!S_ISDIR(st.st_mode) || !SameObject(e, st, BirthTimeOf(parent.Get(), leaf)))
            return LeftAlone(e.path + " is another folder now, left alone");
        const platform::UniqueFd dir = platform::OpenFolderAt(parent.Get(), leaf);
        struct stat now {};
        if (!dir || ::fstat(dir.Get(), &now) != 0 || now.st_dev != st.st_dev ||
            now.st_ino != st.st_ino)
            return Failed(e.path + " could not be opened, no files of the name stage removed");
        std::vector<platform::ListedEntry> listed;
        if (const int error = platform::ListFolderAt(dir.Get(), listed); error != 0)
            return Failed(e.path + " could not be listed: " + std::strerror(error));
        int removed = 0;
        for (const platform::ListedEntry& entry : listed) {
            const std::string& name = entry.name;
            if (!name.starts_with(e.prefix))
                continue;
            struct stat f {};
            if (::fstatat(dir.Get(), name.c_str(), &f, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(f.st_mode) || f.st_size != 0 || f.st_nlink != 1)
                continue;
            // Made after the job started: by its birth time, else by its change time, which a
            // file made later cannot have any earlier.
            struct timespec made = BirthTimeOf(dir.Get(), name);
            if (made.tv_sec < 0)
                made = f.st_ctim;
            if (Before(made, e.start))
                continue;
            if (::unlinkat(dir.Get(), name.c_str(), 0) != 0 && errno != ENOENT)
                return Failed(e.path + "/" + name +
                              " could not be removed: " + std::strerror(errno));
            ++removed;
        }
        if (removed > 0 && touched_.find(st.st_dev) == touched_.end())
            touched_.emplace(st.st_dev, platform::UniqueFd(::dup(dir.Get())));
        r_.removedEntries += removed;
        Line("removed " + std::to_string(removed) + " file(s) of the name stage from " + e.path);
    }

    void Reserve(const Entry& e) {
        // Only ever the reserved-clusters file of an ext4 volume that is mounted with the
        // journaled device number: a damaged entry cannot make the replay write elsewhere.
        const std::string prefix = platform::SysfsRoot() + "/fs/ext4/";
        const std::string suffix = "/reserved_clusters";
        const bool shaped =
            e.path.size() > prefix.size() + suffix.size() &&
            e.path.compare(0, prefix.size(), prefix) == 0 &&
            e.path.compare(e.path.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            e.path.find('/', prefix.size()) == e.path.size() - suffix.size();
        std::string mountPoint;
        if (shaped)
            for (const platform::MountEntry& m : platform::ReadMountTable())
                if (m.devno == static_cast<dev_t>(e.device) && m.fstype == "ext4")
                    mountPoint = m.target;
        if (mountPoint.empty() || platform::Ext4ReservedClustersFile(mountPoint) != e.path)
            return LeftAlone("the reserved clusters of " + e.path +
                             ": the volume is not mounted, nothing to put back");
        if (!platform::WriteReservedClusters(e.path, e.value))
            return Failed("the reserved clusters of " + mountPoint + " could not be put back");
        ++r_.restoredReserves;
        Line("put back the reserved clusters of " + mountPoint + " (" + Num(e.value) + ")");
    }

    void Line(const std::string& text) {
        platform::DebugOutput("recovery journal: " + text);
        r_.lines.push_back(text);
    }

    // Ends a journal's replay: the removals are synced; true when every undo that was due
    // succeeded (nothing failed for an error), so that the journal may go.
    bool Done() {
        for (const auto& [device, fd] : touched_)
            if (fd)
                ::syncfs(fd.Get());
        touched_.clear();
        return !std::exchange(failed_, false);
    }

private:
    void LeftAlone(const std::string& text) {
        ++r_.leftAlone;
        Line(text);
    }
    void Failed(const std::string& text) {
        failed_ = true;
        LeftAlone(text);
    }

    TJournalReplay& r_;
    bool failed_ = false;
    // A folder of every file system a removal was made on.
    std::map<dev_t, platform::UniqueFd> touched_;
};

} // namespace

std::string TJournalReplay::Text() const {
    if (Empty())
        return {};
    std::string text;
    if (journals > 0 || malformed > 0) {
        text = "A wipe that was interrupted has been undone: " + std::to_string(restoredFiles) +
               " file(s) given back their length, times and attributes, " +
               std::to_string(removedEntries) + " fill file(s) and folder(s) removed, " +
               std::to_string(restoredReserves) + " reserved-cluster value(s) put back";
        if (leftAlone > 0)
            text += ", " + std::to_string(leftAlone) + " item(s) left alone";
        if (kept > 0)
            text += ", " + std::to_string(kept) + " journal(s) kept to be tried again";
        if (malformed > 0)
            text += ", " + std::to_string(malformed) + " damaged record(s) ignored";
        if (refused > 0)
            text += ", " + std::to_string(refused) + " untrusted journal(s) left alone";
        text += ".\n";
    } else {
        text = "Recovery journals that were not written by this user are left alone:\n";
    }
    for (const std::string& line : lines)
        text += "  " + line + "\n";
    return text;
}

namespace {

// Replays the journals of one folder into `r`.
void ReplayInto(const std::string& folder, TJournalReplay& r) {
    Replayer replayer(r);
    std::string dir = folder;
    dir = platform::WithoutTrailingSlash(std::move(dir));
    // Only a folder that no one but this user and root can change holds journals to act on:
    // anyone else could plant one there that names a file of this user's.
    std::string why;
    const platform::UniqueFd dirFd = OpenTrustedFolder(dir, why);
    if (!dirFd) {
        // No journal folder: no job has ever run, or none left anything.
        if (!why.empty()) {
            ++r.refused;
            replayer.Line("nothing in " + dir + " is acted on: " + why);
        }
        return;
    }
    std::vector<platform::ListedEntry> listed;
    if (platform::ListFolderAt(dirFd.Get(), listed) != 0 && listed.empty())
        return;
    std::vector<std::string> names;
    for (const platform::ListedEntry& entry : listed)
        if (entry.name.size() > kSuffix.size() && entry.name.ends_with(kSuffix))
            names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = dir + "/" + name;
        platform::UniqueFd fd(::openat(dirFd.Get(), name.c_str(),
                                       O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st {};
        if (!fd || ::fstat(fd.Get(), &st) != 0)
            continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0600 ||
            st.st_nlink != 1) {
            ++r.refused;
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            replayer.Line("left alone " + path + ": not a journal of this user (" +
                          (S_ISREG(st.st_mode)
                               ? "owner " + std::to_string(st.st_uid) + ", mode " + mode + ", " +
                                     std::to_string(st.st_nlink) + " link(s)"
                               : std::string("not a regular file")) +
                          ")");
            continue;
        }
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            ++r.held;
            platform::DebugOutput("recovery journal: " + path + " belongs to a running job");
            continue;
        }
        // The job may have removed its journal between the listing and the lock.
        struct stat byName {};
        if (::fstatat(dirFd.Get(), name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) != 0 ||
            byName.st_ino != st.st_ino)
            continue;
        ++r.journals;
        platform::DebugOutput("recovery journal: replaying " + path);
        std::vector<std::string> notes;
        std::string text;
        // False when a read fails or the journal is larger than any job writes (what was read
        // is still acted on, and the journal is kept).
        const bool whole = platform::ReadToEnd(fd.Get(), text, std::size_t{1} << 30) == 0;
        const std::vector<Entry> open = ParseJournal(text, r.malformed, notes, path);
        for (const std::string& note : notes)
            replayer.Line(note);
        // Files before the folders that hold them, the latest first.
        for (auto it = open.rbegin(); it != open.rend(); ++it)
            if (it->kind == Kind::file)
                replayer.Remove(*it);
        for (auto it = open.rbegin(); it != open.rend(); ++it)
            if (it->kind == Kind::names)
                replayer.Names(*it);
        for (auto it = open.rbegin(); it != open.rend(); ++it)
            if (it->kind == Kind::folder)
                replayer.Remove(*it);
        for (const Entry& e : open)
            if (e.kind == Kind::tip)
                replayer.Tip(e);
        for (const Entry& e : open)
            if (e.kind == Kind::reserve)
                replayer.Reserve(e);
        // An undo that failed, or a journal not read whole, is tried again at the next start.
        if (!replayer.Done() || !whole) {
            ++r.kept;
            replayer.Line("kept " + path + " for the next start: " +
                          (whole ? "an undo failed" : "it could not be read whole"));
            continue;
        }
        ::unlinkat(dirFd.Get(), name.c_str(), 0);
        ::fsync(dirFd.Get());
    }
}

} // namespace

TJournalReplay ReplayRecoveryJournals(const std::string& folder) {
    TJournalReplay r;
    ReplayInto(folder, r);
    return r;
}

TJournalReplay ReplayRecoveryJournalsAtStart() {
    TJournalReplay r;
    ReplayInto(RecoveryJournalFolder(), r);
    // Root's jobs kept their journals in root's XDG state folder before they moved to
    // /var/lib: what they left there is still undone, when that folder passes the same checks.
    const char* own = std::getenv("PURGIX_JOURNAL_DIR");
    if (::geteuid() != 0 || (own != nullptr && own[0] == '/'))
        return r;
    const struct passwd* pw = ::getpwuid(0);
    if (pw == nullptr || pw->pw_dir == nullptr || pw->pw_dir[0] != '/')
        return r;
    ReplayInto(
        platform::WithoutTrailingSlash(pw->pw_dir) + "/.local/state/kestrelon/purgix/journal/", r);
    return r;
}

} // namespace purgix
