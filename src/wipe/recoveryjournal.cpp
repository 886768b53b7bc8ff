#include "wipe/recoveryjournal.h"

#include "platform/blockdev.h"
#include "platform/debug.h"
#include "platform/ext4reserve.h"
#include "platform/folderlist.h"
#include "platform/guid.h"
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
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

namespace purgix {
namespace {

constexpr std::string_view kHeader = "purgix-journal 2";
// Journals of the version before tip entries named their extended length: still replayed, but
// such a tip entry never cuts a file (its extended length is taken to be its length).
constexpr std::string_view kHeaderV1 = "purgix-journal 1";
constexpr std::string_view kSuffix = ".journal";

// The room kept ahead of the records once a job has asked for it: a fixed margin for the records
// of a fill's last attempts and the like, and for every open entry its clearing record. The
// room grows by at least one chunk at a time.
constexpr std::int64_t kRoomMargin = 256 * 1024;
constexpr std::int64_t kClearRoom = 64;
constexpr std::int64_t kRoomChunk = 64 * 1024;
// The name stage's prefix: capital letters, as many as an 8.3 name leaves room for.
constexpr std::size_t kMaxPrefix = 8;

// ---- times ----------------------------------------------------------------------------------

struct timespec Now() {
    struct timespec t {};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

struct timespec Plus(struct timespec t, std::chrono::milliseconds d) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    t.tv_sec += static_cast<time_t>(ns / 1000000000);
    t.tv_nsec += static_cast<long>(ns % 1000000000);
    if (t.tv_nsec >= 1000000000) {
        t.tv_nsec -= 1000000000;
        ++t.tv_sec;
    }
    return t;
}

bool Before(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

bool Same(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// ---- records --------------------------------------------------------------------------------

// FNV-1a, 64 bits: tells a torn or damaged line from a record. It is no protection against
// whoever may write the journal folder; the replay's own checks are.
std::uint64_t Checksum(std::string_view text) {
    std::uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Paths go into a record without blanks or line ends: every byte outside the printable ASCII
// letters, and '%', as %XX.
std::string EncodePath(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : path) {
        if (c > 0x20 && c < 0x7F && c != '%') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::optional<std::string> DecodePath(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        const int hi = platform::HexDigit(text[i + 1]);
        const int lo = platform::HexDigit(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

// The longest path a record takes. The replay reaches a path one name at a time, so a tree
// deeper than one system call takes is journaled as well; the bound keeps a record readable.
constexpr std::size_t kMaxRecordedPath = 64 * 1024;

// An absolute path of the kind the wiper journals: no empty, "." or ".." names, no NUL, not
// the root itself.
bool IsPlainAbsolutePath(const std::string& path) {
    if (path.size() < 2 || path.size() > kMaxRecordedPath || path[0] != '/' || path.back() == '/' ||
        path.find('\0') != std::string::npos)
        return false;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string_view name(path.data() + start, slash - start);
        if (name.empty() || name == "." || name == "..")
            return false;
        start = slash + 1;
    }
    return true;
}

std::string Num(std::int64_t v) {
    return std::to_string(v);
}
std::string UNum(std::uint64_t v) {
    return std::to_string(v);
}

std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start <= line.size()) {
        std::size_t blank = line.find(' ', start);
        if (blank == std::string_view::npos)
            blank = line.size();
        fields.push_back(line.substr(start, blank - start));
        start = blank + 1;
    }
    return fields;
}

template <typename T>
bool ParseNumber(std::string_view text, T& value) {
    if (text.empty() || text.size() > 24)
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

bool ParseTime(std::string_view sec, std::string_view nsec, struct timespec& t) {
    std::int64_t s = 0;
    std::int64_t ns = 0;
    if (!ParseNumber(sec, s) || !ParseNumber(nsec, ns) || ns < 0 || ns >= 1000000000)
        return false;
    t.tv_sec = static_cast<time_t>(s);
    t.tv_nsec = static_cast<long>(ns);
    return true;
}

std::string TimeFields(const struct timespec& t) {
    return Num(t.tv_sec) + " " + Num(t.tv_nsec);
}

enum class Kind { tip, folder, file, reserve, names };

struct Entry {
    std::uint64_t id = 0;
    Kind kind = Kind::tip;
    std::string path; // the file or folder; the sysfs file of a reserve entry
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    struct timespec birth {
        - 1, 0
    };
    std::int64_t value = 0;    // tip: the length; reserve: the old value
    std::int64_t extended = 0; // tip: the length the tip extends the file to
    struct timespec atime {};
    struct timespec mtime {};
    struct timespec until {};
    // Tip entries: the attributes to put back; -1 where the entry names none.
    std::int64_t mode = -1;
    std::int64_t inodeFlags = -1;
    std::int64_t ntfsAttrib = -1;
    // Name-stage entries: the prefix of the files made and when the job started.
    std::string prefix;
    struct timespec start {};
};

bool IsNamePrefix(std::string_view text) {
    if (text.empty() || text.size() > kMaxPrefix)
        return false;
    for (const char c : text)
        if (c < 'A' || c > 'Z')
            return false;
    return true;
}

constexpr const char* kNtfsAttrib = "system.ntfs_attrib";

// An optional unsigned 32-bit value of a record: "-" for none.
bool ParseOptional(std::string_view text, std::int64_t& value) {
    if (text == "-") {
        value = -1;
        return true;
    }
    std::uint32_t v = 0;
    if (!ParseNumber(text, v))
        return false;
    value = v;
    return true;
}

std::string Optional(bool present, std::uint32_t value) {
    return present ? std::to_string(value) : std::string("-");
}

// Parses one record (its checksum already checked) into the list of open entries. False when
// it is not well-formed; the list is then unchanged.
bool ApplyRecord(std::string_view body, std::map<std::uint64_t, Entry>& open, bool v1) {
    const std::vector<std::string_view> f = Fields(body);
    if (f.size() < 2)
        return false;
    std::uint64_t id = 0;
    if (!ParseNumber(f[1], id) || id == 0)
        return false;
    const auto it = open.find(id);
    if (f[0] == "X" && f.size() == 2) {
        if (it == open.end())
            return false;
        open.erase(it);
        return true;
    }
    if (f[0] == "U" && f.size() == 4) {
        struct timespec until {};
        if (it == open.end() || it->second.kind != Kind::tip || !ParseTime(f[2], f[3], until))
            return false;
        it->second.until = until;
        return true;
    }
    if (it != open.end())
        return false; // an entry is made once
    Entry e;
    e.id = id;
    std::string_view path;
    if (f[0] == "T" && f.size() == (v1 ? 17u : 18u)) {
        e.kind = Kind::tip;
        const std::size_t x = v1 ? 0 : 1; // the extended length's field
        if (!ParseNumber(f[2], e.device) || !ParseNumber(f[3], e.inode) ||
            !ParseTime(f[4], f[5], e.birth) || !ParseNumber(f[6], e.value) || e.value < 0 ||
            (!v1 && (!ParseNumber(f[7], e.extended) || e.extended < e.value)) ||
            !ParseTime(f[7 + x], f[8 + x], e.atime) || !ParseTime(f[9 + x], f[10 + x], e.mtime) ||
            !ParseTime(f[11 + x], f[12 + x], e.until) || !ParseOptional(f[13 + x], e.mode) ||
            e.mode > 07777 || !ParseOptional(f[14 + x], e.inodeFlags) ||
            !ParseOptional(f[15 + x], e.ntfsAttrib))
            return false;
        if (v1)
            e.extended = e.value;
        path = f[16 + x];
    } else if ((f[0] == "D" || f[0] == "F") && f.size() == 7) {
        e.kind = f[0] == "D" ? Kind::folder : Kind::file;
        if (!ParseNumber(f[2], e.device) || !ParseNumber(f[3], e.inode) ||
            !ParseTime(f[4], f[5], e.birth))
            return false;
        path = f[6];
    } else if (f[0] == "N" && f.size() == 10) {
        e.kind = Kind::names;
        if (!ParseNumber(f[2], e.device) || !ParseNumber(f[3], e.inode) ||
            !ParseTime(f[4], f[5], e.birth) || !ParseTime(f[6], f[7], e.start) ||
            !IsNamePrefix(f[8]))
            return false;
        e.prefix = std::string(f[8]);
        path = f[9];
    } else if (f[0] == "R" && f.size() == 5) {
        e.kind = Kind::reserve;
        if (!ParseNumber(f[2], e.device) || !ParseNumber(f[3], e.value) || e.value < 0)
            return false;
        path = f[4];
    } else {
        return false;
    }
    const std::optional<std::string> decoded = DecodePath(path);
    if (!decoded || !IsPlainAbsolutePath(*decoded))
        return false;
    e.path = *decoded;
    open.emplace(id, std::move(e));
    return true;
}

std::string Hex16(std::uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

// The open entries of a journal's text, in the order they were made; `malformed` counts the
// records that were not well-formed (a line torn by a crash, damage). A text without the
// header has no entries.
std::vector<Entry> ParseJournal(std::string_view text, int& malformed,
                                std::vector<std::string>& notes, const std::string& name) {
    // By id: ids grow, so this is the order the entries were made in.
    std::map<std::uint64_t, Entry> open;
    // Room reserved ahead of the records is zeros: it ends the text.
    const std::size_t used = text.find_last_not_of('\0');
    text = text.substr(0, used == std::string_view::npos ? 0 : used + 1);
    std::size_t start = 0;
    int number = 0;
    bool header = false;
    bool v1 = false;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        ++number;
        const std::string where = name + " line " + std::to_string(number);
        if (end == std::string_view::npos) {
            ++malformed; // the last record was not written whole
            notes.push_back(where + ": incomplete record ignored");
            break;
        }
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!header) {
            v1 = line == kHeaderV1;
            if (line != kHeader && !v1) {
                ++malformed;
                notes.push_back(where + ": not a journal, nothing in it is acted on");
                return {};
            }
            header = true;
            continue;
        }
        const std::size_t mark = line.rfind(" ~");
        if (mark == std::string_view::npos || line.size() - mark != 18 ||
            line.substr(mark + 2) != Hex16(Checksum(line.substr(0, mark))) ||
            !ApplyRecord(line.substr(0, mark), open, v1)) {
            ++malformed;
            notes.push_back(where + ": malformed record ignored");
        }
    }
    std::vector<Entry> entries;
    entries.reserve(open.size());
    for (auto& [id, e] : open)
        entries.push_back(std::move(e));
    return entries;
}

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
        if (ok && e.mode >= 0 && static_cast<std::int64_t>(now.st_mode & 07777) != e.mode)
            ok = ::fchmod(fd.Get(), static_cast<mode_t>(e.mode)) == 0;
        if (ok && e.ntfsAttrib >= 0) {
            std::uint32_t current = 0;
            const auto value = static_cast<std::uint32_t>(e.ntfsAttrib);
            if (::fgetxattr(fd.Get(), kNtfsAttrib, &current, sizeof current) != sizeof current ||
                current != value)
                ok = ::fsetxattr(fd.Get(), kNtfsAttrib, &value, sizeof value, 0) == 0;
        }
        ok = ok && ::fsync(fd.Get()) == 0;
        // The inode flags last: an immutable file refuses every other change.
        if (ok && e.inodeFlags >= 0) {
            int current = 0;
            int flags = static_cast<int>(static_cast<std::uint32_t>(e.inodeFlags));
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
        const platform::UniqueFd dir(
            ::openat(parent.Get(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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
        dir = platform::UniqueFd(
            ::openat(dir.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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
