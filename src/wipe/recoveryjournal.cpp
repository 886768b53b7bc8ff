// The recovery journal of a free-space job: its folder, and the records written before each change
// the job makes and after the change is undone.
#include "wipe/recoveryjournal.h"

#include "wipe/recoveryjournal_internal.h"

#include "platform/debug.h"
#include "platform/folderlist.h"
#include "platform/guid.h"
#include "platform/io.h"
#include "platform/text.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace purgix {

using namespace journal;

namespace {

// The room kept ahead of the records once a job has asked for it: a fixed margin for the records
// of a fill's last attempts and the like, and for every open entry its clearing record. The
// room grows by at least one chunk at a time.
constexpr std::int64_t kRoomMargin = 256 * 1024;
constexpr std::int64_t kClearRoom = 64;
constexpr std::int64_t kRoomChunk = 64 * 1024;

bool MakeFolders(const std::string& folder) {
    std::string path;
    std::size_t start = 0;
    while (start < folder.size()) {
        std::size_t slash = folder.find('/', start);
        if (slash == std::string::npos)
            slash = folder.size();
        path = folder.substr(0, slash);
        if (!path.empty() && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        start = slash + 1;
    }
    struct stat st {};
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The XDG state folder's journal folder of this process's environment.
std::string XdgJournalFolder() {
    std::string state;
    if (const char* x = std::getenv("XDG_STATE_HOME"); x != nullptr && x[0] == '/') {
        state = x;
    } else {
        std::string home;
        if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/')
            home = h;
        else if (const struct passwd* pw = ::getpwuid(::geteuid()); pw != nullptr)
            home = pw->pw_dir;
        state = home + "/.local/state";
    }
    state = platform::WithoutTrailingSlash(std::move(state));
    return state + "/kestrelon/purgix/journal/";
}

} // namespace

std::string RecoveryJournalFolder() {
    if (const char* j = std::getenv("PURGIX_JOURNAL_DIR"); j != nullptr && j[0] == '/')
        return platform::WithTrailingSlash(j);
    if (::geteuid() == 0)
        return "/var/lib/purgix/journal/";
    return XdgJournalFolder();
}

platform::UniqueFd OpenTrustedFolder(const std::string& folder, std::string& why) {
    why.clear();
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (resolved == nullptr) {
        if (errno != ENOENT)
            why = folder + ": " + std::strerror(errno);
        return {};
    }
    const std::string path = resolved;
    std::free(resolved);
    const uid_t me = ::geteuid();
    platform::UniqueFd dir(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string reached = "/";
    std::size_t start = 1;
    for (;;) {
        struct stat st {};
        if (!dir || ::fstat(dir.Get(), &st) != 0) {
            why = reached + ": " + std::strerror(errno);
            return {};
        }
        const bool last = start >= path.size();
        if (st.st_uid != me && st.st_uid != 0) {
            why = reached + " is owned by user " + std::to_string(st.st_uid);
            return {};
        }
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (last || (st.st_mode & S_ISVTX) == 0)) {
            why = reached + " is writable by group or others";
            return {};
        }
        if (last)
            return dir;
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string name = path.substr(start, slash - start);
        reached = path.substr(0, slash);
        dir = platform::OpenFolderAt(dir.Get(), name);
        start = slash + 1;
    }
}

struct timespec BirthTimeOf(int dirFd, const std::string& name) {
    struct statx sx {};
    const int flags =
        AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT | (name.empty() ? AT_EMPTY_PATH : 0);
    if (::statx(dirFd, name.c_str(), flags, STATX_BTIME, &sx) != 0 ||
        (sx.stx_mask & STATX_BTIME) == 0)
        return {-1, 0};
    return {static_cast<time_t>(sx.stx_btime.tv_sec), static_cast<long>(sx.stx_btime.tv_nsec)};
}

std::unique_ptr<TRecoveryJournal> TRecoveryJournal::Create(const std::string& folder,
                                                           std::string& error) {
    std::string dir = folder;
    dir = platform::WithoutTrailingSlash(std::move(dir));
    if (!MakeFolders(dir)) {
        error = dir + ": " + std::strerror(errno);
        return nullptr;
    }
    std::string why;
    const platform::UniqueFd dirFd = OpenTrustedFolder(dir, why);
    if (!dirFd) {
        error = why.empty() ? dir + ": " + std::strerror(errno) : why;
        return nullptr;
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string guid = platform::CreateGuidString();
        guid = guid.substr(1, guid.size() - 2);
        const std::string name = std::to_string(::getpid()) + "-" + guid + std::string(kSuffix);
        const std::string path = dir + "/" + name;
        platform::UniqueFd fd(::openat(dirFd.Get(), name.c_str(),
                                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            error = path + ": " + std::strerror(errno);
            return nullptr;
        }
        // Exactly 0600 whatever the umask: a replay acts only on journals of that mode.
        if (::fchmod(fd.Get(), 0600) != 0 || ::flock(fd.Get(), LOCK_EX) != 0) {
            error = path + ": " + std::strerror(errno);
            ::unlinkat(dirFd.Get(), name.c_str(), 0);
            return nullptr;
        }
        // A replay that took the lock before this process did finds an empty journal and
        // removes it: then the name is no longer this file, and another one is made.
        struct stat byName {};
        struct stat byFd {};
        if (::fstatat(dirFd.Get(), name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) != 0 ||
            ::fstat(fd.Get(), &byFd) != 0 || byName.st_ino != byFd.st_ino ||
            byName.st_dev != byFd.st_dev)
            continue;
        const std::string header = std::string(kHeader) + "\n";
        if (platform::WriteAll(fd.Get(), header) != 0 || ::fsync(fd.Get()) != 0 ||
            ::fsync(dirFd.Get()) != 0) {
            error = path + ": " + std::strerror(errno);
            ::unlinkat(dirFd.Get(), name.c_str(), 0);
            return nullptr;
        }
        std::unique_ptr<TRecoveryJournal> journal(new TRecoveryJournal(std::move(fd), path));
        journal->offset_ = journal->allocated_ = static_cast<std::int64_t>(header.size());
        // A little before now: file systems stamp new files from a coarser clock.
        journal->started_ = Now();
        journal->started_.tv_sec -= 1;
        return journal;
    }
    error = dir + ": no journal file could be made";
    return nullptr;
}

TRecoveryJournal::TRecoveryJournal(platform::UniqueFd fd, std::string path)
    : fd_(std::move(fd)), path_(std::move(path)) {}

TRecoveryJournal::~TRecoveryJournal() {
    Finish();
}

bool TRecoveryJournal::IsJournalFile(const struct stat& st) const {
    struct stat own {};
    return fd_ && ::fstat(fd_.Get(), &own) == 0 && own.st_dev == st.st_dev &&
           own.st_ino == st.st_ino;
}

TRecoveryJournal::EntryId TRecoveryJournal::Append(const std::string& body, EntryId id, bool sync) {
    if (!fd_ || finished_ || broken_)
        return 0;
    const std::string line = body + " ~" + Hex16(Checksum(body)) + "\n";
    // One write per record, at the end of the records: a crash leaves at most the last line
    // incomplete, and the replay ignores a line without its end and checksum.
    if (platform::PWriteAll(fd_.Get(), line.data(), line.size(), offset_) != 0 ||
        (sync && ::fdatasync(fd_.Get()) != 0)) {
        platform::DebugOutput("recovery journal: could not write " + path_ + ": " +
                              std::strerror(errno));
        // A record written in part would swallow the next one: nothing more is journaled, so
        // nothing more is changed.
        broken_ = true;
        return 0;
    }
    offset_ += static_cast<std::int64_t>(line.size());
    allocated_ = std::max(allocated_, offset_);
    // Room used up is made again while the volume still gives blocks; once it is full, what was
    // reserved carries the records to the end of the job.
    if (roomGoal_ >= 0 && allocated_ - offset_ < RoomNeeded())
        GrowRoom(offset_ + RoomNeeded() + kRoomChunk);
    return id;
}

std::int64_t TRecoveryJournal::RoomNeeded() const noexcept {
    return kRoomMargin + std::max<std::int64_t>(roomGoal_, 0) +
           static_cast<std::int64_t>(open_.size()) * kClearRoom;
}

std::int64_t TRecoveryJournal::NameFolderRoom(const std::string& path) {
    // The fixed fields with the longest numbers, the prefix, a path of escaped bytes only, the
    // checksum; and the clearing record.
    return 256 + 3 * static_cast<std::int64_t>(path.size()) + kClearRoom;
}

bool TRecoveryJournal::ReserveRoom(std::int64_t bytes) {
    if (!fd_ || finished_ || broken_)
        return false;
    roomGoal_ = std::max<std::int64_t>(bytes, 0);
    return GrowRoom(offset_ + RoomNeeded());
}

bool TRecoveryJournal::GrowRoom(std::int64_t end) {
    if (end <= allocated_)
        return true;
    end = (end + kRoomChunk - 1) / kRoomChunk * kRoomChunk;
    // The blocks are taken first (this fails at once on a full volume), then written, so that
    // no later record turns reserved blocks into written ones.
    if (::posix_fallocate(fd_.Get(), allocated_, end - allocated_) != 0)
        return false;
    static const std::string zeros(static_cast<std::size_t>(kRoomChunk), '\0');
    for (std::int64_t at = allocated_; at < end;) {
        const std::int64_t n = std::min<std::int64_t>(end - at, kRoomChunk);
        if (platform::PWriteAll(fd_.Get(), zeros.data(), static_cast<std::size_t>(n), at) != 0)
            return false;
        at += n;
        allocated_ = at;
    }
    return ::fdatasync(fd_.Get()) == 0;
}

TRecoveryJournal::EntryId TRecoveryJournal::RecordClusterTip(
    const std::string& path, const struct stat& st, const struct timespec& birth,
    std::int64_t extended, const platform::FileAttributes* a, std::chrono::milliseconds lease) {
    // A path the replay would not take is never journaled, so its change is never made.
    if (!IsPlainAbsolutePath(path) || extended < st.st_size)
        return 0;
    const EntryId id = next_++;
    const struct timespec until = Plus(Now(), lease);
    const std::string body =
        "T " + UNum(id) + " " + UNum(st.st_dev) + " " + UNum(st.st_ino) + " " + TimeFields(birth) +
        " " + Num(st.st_size) + " " + Num(extended) + " " + TimeFields(st.st_atim) + " " +
        TimeFields(st.st_mtim) + " " + TimeFields(until) + " " +
        Optional(a != nullptr && a->hasMode, a != nullptr ? a->mode & 07777 : 0) + " " +
        Optional(a != nullptr && a->hasFlags,
                 a != nullptr ? static_cast<std::uint32_t>(a->inodeFlags) : 0) +
        " " + Optional(a != nullptr && a->ntfs, a != nullptr ? a->ntfsAttrib : 0) + " " +
        EncodePath(path);
    if (Append(body, id) == 0)
        return 0;
    open_[id] = until;
    return id;
}

bool TRecoveryJournal::KeepTipPromise(EntryId id, std::chrono::milliseconds lease) {
    const auto it = open_.find(id);
    if (it == open_.end())
        return false;
    const struct timespec now = Now();
    if (Before(Plus(now, lease / 2), it->second))
        return true;
    const struct timespec until = Plus(now, lease);
    if (Append("U " + UNum(id) + " " + TimeFields(until), id) == 0)
        return false;
    it->second = until;
    return true;
}

TRecoveryJournal::EntryId TRecoveryJournal::RecordFillFolder(const std::string& path,
                                                             const struct stat& st,
                                                             const struct timespec& birth) {
    if (!IsPlainAbsolutePath(path))
        return 0;
    const EntryId id = next_++;
    if (Append("D " + UNum(id) + " " + UNum(st.st_dev) + " " + UNum(st.st_ino) + " " +
                   TimeFields(birth) + " " + EncodePath(path),
               id) == 0)
        return 0;
    open_[id] = {};
    return id;
}

TRecoveryJournal::EntryId TRecoveryJournal::RecordFillFile(const std::string& path,
                                                           const struct stat& st,
                                                           const struct timespec& birth) {
    if (!IsPlainAbsolutePath(path))
        return 0;
    const EntryId id = next_++;
    if (Append("F " + UNum(id) + " " + UNum(st.st_dev) + " " + UNum(st.st_ino) + " " +
                   TimeFields(birth) + " " + EncodePath(path),
               id) == 0)
        return 0;
    open_[id] = {};
    return id;
}

TRecoveryJournal::EntryId TRecoveryJournal::RecordReservedClusters(const std::string& file,
                                                                   dev_t volume,
                                                                   std::int64_t oldValue) {
    if (!IsPlainAbsolutePath(file))
        return 0;
    const EntryId id = next_++;
    if (Append("R " + UNum(id) + " " + UNum(volume) + " " + Num(oldValue) + " " + EncodePath(file),
               id) == 0)
        return 0;
    open_[id] = {};
    return id;
}

TRecoveryJournal::EntryId TRecoveryJournal::RecordNameFolder(const std::string& path,
                                                             const struct stat& st,
                                                             const struct timespec& birth,
                                                             const std::string& prefix) {
    if (!IsPlainAbsolutePath(path) || !IsNamePrefix(prefix))
        return 0;
    const EntryId id = next_++;
    if (Append("N " + UNum(id) + " " + UNum(st.st_dev) + " " + UNum(st.st_ino) + " " +
                   TimeFields(birth) + " " + TimeFields(started_) + " " + prefix + " " +
                   EncodePath(path),
               id) == 0)
        return 0;
    open_[id] = {};
    return id;
}

bool TRecoveryJournal::Clear(EntryId id) {
    if (open_.find(id) == open_.end())
        return false;
    // Not synced: should the record be lost, the replay finds the change undone already
    // (the file restored or gone, the same value written once more).
    if (Append("X " + UNum(id), id, false) == 0)
        return false;
    open_.erase(id);
    return true;
}

bool TRecoveryJournal::Finish() {
    if (finished_)
        return open_.empty();
    finished_ = true;
    if (!open_.empty()) {
        platform::DebugOutput("recovery journal: " + path_ + " keeps " +
                              std::to_string(open_.size()) + " open entries for the next start");
        fd_.Reset(); // the lock goes: the next start replays the journal
        return false;
    }
    ::unlink(path_.c_str());
    fd_.Reset();
    return true;
}

} // namespace purgix
