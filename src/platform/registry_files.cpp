// The registry's files: where each root's file lives, how it is read, locked and replaced, and
// the access to one root through TRegistry.
#include "platform/registry.h"

#include "platform/registry_internal.h"

#include "platform/debug.h"
#include "platform/fd.h"
#include "platform/io.h"
#include "platform/syserror.h"
#include "platform/userinfo.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace purgix::platform {

using namespace registry_keys;

namespace {

// Where one root's file lives: the base folder is opened by path, each relative folder is opened
// with O_NOFOLLOW below it, and new folders and files can be handed to a given owner.
struct Location {
    std::string base;                  // trusted folder, opened as it is
    std::vector<std::string> relative; // folders below it, never followed when links
    std::string file;                  // file name in the last folder
    // When set, folders made here and each saved file are chowned to uid and gid.
    bool chownToUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

// PURGIX_REGISTRY_DIR, when set and not empty, holds both files directly; otherwise the machine
// root is /etc/kestrelon/purgix/system.reg, and for home /home/u with config folder
// /home/u/.config the user root becomes base /home/u with relative {".config", "kestrelon",
// "purgix"}.
Location LocationOf(RegRootKey root) {
    Location loc;
    loc.file = root == HKEY_CURRENT_USER ? "user.reg" : "system.reg";
    if (const char* dir = std::getenv("PURGIX_REGISTRY_DIR"); dir != nullptr && *dir != '\0') {
        loc.base = dir;
        return loc;
    }
    if (root == HKEY_LOCAL_MACHINE) {
        loc.base = "/etc";
        loc.relative = {"kestrelon", "purgix"};
        return loc;
    }
    const UserInfo user = InvokingUser();
    loc.chownToUser = user.elevatedForOther;
    loc.uid = user.uid;
    loc.gid = user.gid;
    if (!user.home.empty() && user.configHome.rfind(user.home, 0) == 0) {
        loc.base = user.home;
        loc.relative = SplitPath(user.configHome.substr(user.home.size()), '/');
    } else {
        loc.base = user.configHome;
    }
    loc.relative.push_back("kestrelon");
    loc.relative.push_back("purgix");
    return loc;
}

// Makes each folder of an absolute path in turn with mode 0755; folders that already exist are
// fine.
bool MakeDirs(const std::string& path) {
    std::string sofar;
    for (const std::string& p : SplitPath(path, '/')) {
        sofar += "/" + p;
        if (::mkdir(sofar.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// Opens the folder of the file; with `create`, missing folders are made (and handed to the user
// below a user's home). Returns an invalid descriptor when it does not exist or cannot be made.
UniqueFd OpenFolder(const Location& loc, bool create) {
    if (create && !MakeDirs(loc.base))
        return {};
    UniqueFd dir(::open(loc.base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const std::string& name : loc.relative) {
        if (!dir)
            return {};
        int fd = ::openat(dir.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Only a missing folder is created, and EEXIST is accepted in case another process made it
        // meanwhile.
        if (fd < 0 && errno == ENOENT && create) {
            if (::mkdirat(dir.Get(), name.c_str(), 0700) != 0 && errno != EEXIST)
                return {};
            fd = ::openat(dir.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0 && loc.chownToUser && ::fchown(fd, loc.uid, loc.gid) != 0) {
                ::close(fd);
                return {};
            }
        }
        dir.Reset(fd);
    }
    return dir;
}

// Reads the file below `dir`. Empty text when it does not exist (a symbolic link in its place
// counts as absent: it is never followed, and the next save replaces the link itself).
std::optional<std::string> ReadText(int dir, const std::string& name) {
    UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    // A failed read ends the text where it failed.
    std::string text;
    ReadToEnd(fd.Get(), text, std::string::npos);
    return text;
}

// On a parse error the file is renamed aside as name.broken-YYYYmmdd-HHMMSS-pid and an empty root
// is returned; a failed rename is ignored.
RegistryHive LoadHive(int dir, const std::string& name, RegRootKey root) {
    const std::optional<std::string> text = ReadText(dir, name);
    if (!text)
        return {};
    try {
        return RegistryHive::Parse(*text, root);
    } catch (const ERegistryParseError& e) {
        // Keep the broken file for inspection and go on with an empty root.
        char stamp[32];
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        ::localtime_r(&now, &tm);
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
        const std::string aside = name + ".broken-" + stamp + "-" + std::to_string(::getpid());
        ::renameat(dir, name.c_str(), dir, aside.c_str());
        DebugOutput("Registry file " + name + " cannot be read (" + e.what() + "); moved to " +
                    aside);
        return {};
    }
}

// Writes a temporary file created with O_EXCL, 0600 and O_NOFOLLOW, syncs and closes it, then
// renames it over the file, so readers see either the old or the new contents; any failure removes
// the temporary file and throws ERegistryError.
void SaveHive(int dir, const Location& loc, const RegistryHive& hive, RegRootKey root) {
    const std::string text = hive.Serialize(root);
    const std::string temp = loc.file + ".tmp-" + std::to_string(::getpid());
    UniqueFd fd(
        ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd && errno == EEXIST) {
        ::unlinkat(dir, temp.c_str(), 0); // left by a process of ours that died
        fd.Reset(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600));
    }
    auto fail = [&](const std::string& what) {
        const std::string msg = what + ": " + SysErrorMessage(errno);
        ::unlinkat(dir, temp.c_str(), 0);
        throw ERegistryError("cannot save " + loc.file + " (" + msg + ")");
    };
    if (!fd)
        fail("create");
    if (loc.chownToUser && ::fchown(fd.Get(), loc.uid, loc.gid) != 0)
        fail("chown");
    if (const int error = WriteAll(fd.Get(), text); error != 0) {
        // WriteAll returns the error instead of setting errno, so it is copied into errno for the
        // message that fail builds.
        errno = error;
        fail("write");
    }
    if (::fsync(fd.Get()) != 0)
        fail("fsync");
    // Errors on close are reported too.
    if (fd.Reset() != 0)
        fail("close");
    if (::renameat(dir, temp.c_str(), dir, loc.file.c_str()) != 0)
        fail("rename");
    ::fsync(dir);
}

// Runs `change` on the root's contents under the folder's exclusive lock and stores the result.
template <typename F>
auto Modify(RegRootKey root, F&& change) {
    // The exclusive lock on the folder serializes read, change and save across processes, so no
    // change is lost; it lasts until `dir` closes on return. The root is saved only when `change`
    // returns true.
    const Location loc = LocationOf(root);
    UniqueFd dir = OpenFolder(loc, true);
    if (!dir)
        throw ERegistryError("cannot open the folder of " + loc.file + ": " +
                             SysErrorMessage(errno));
    if (RetryOnEintr([&] { return ::flock(dir.Get(), LOCK_EX); }) != 0)
        throw ERegistryError("cannot lock the folder of " + loc.file);
    RegistryHive hive = LoadHive(dir.Get(), loc.file, root);
    auto result = change(hive);
    if (result)
        SaveHive(dir.Get(), loc, hive, root);
    return result;
}

// Never creates anything: a missing folder or a failed shared lock gives an empty root; the shared
// lock keeps a writer from running while the file is read.
RegistryHive Snapshot(RegRootKey root) {
    const Location loc = LocationOf(root);
    UniqueFd dir = OpenFolder(loc, false);
    if (!dir)
        return {};
    if (RetryOnEintr([&] { return ::flock(dir.Get(), LOCK_SH); }) != 0)
        return {};
    return LoadHive(dir.Get(), loc.file, root);
}

} // namespace

// Builds the path as text without touching the disk, adding '/' only where the previous part does
// not end in one; for the machine root this is /etc/kestrelon/purgix/system.reg.
std::string RegistryFilePath(RegRootKey root) {
    const Location loc = LocationOf(root);
    std::string path = loc.base;
    for (const std::string& r : loc.relative)
        path += (path.empty() || path.back() == '/' ? "" : "/") + r;
    return path + (path.empty() || path.back() == '/' ? "" : "/") + loc.file;
}

void TRegistry::SetRootKey(RegRootKey root) {
    CloseKey();
    root_ = root;
}

// A leading backslash makes the key absolute from the root; otherwise it is taken below the open
// key, so path_ "A" with "B\\C" gives "A\\B\\C", and "\\X" gives "X".
std::string TRegistry::Resolve(const std::string& key) const {
    if (!key.empty() && key.front() == '\\')
        return JoinKey(SplitPath(key, '\\'));
    return JoinKey(SplitPath(path_ + "\\" + key, '\\'));
}

// An empty target opens the root without reading the file; with canCreate the file is saved only
// when the key is new, and path_ takes the stored spelling of the key.
bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
    const std::string target = Resolve(key);
    if (target.empty()) {
        path_.clear();
        open_ = writable_ = true;
        return true;
    }
    if (canCreate) {
        try {
            std::string spelled;
            Modify(root_, [&](RegistryHive& hive) {
                const bool existed = hive.Find(target) != nullptr;
                spelled = hive.Create(target).path;
                return !existed;
            });
            // path_ changes only after Modify succeeded; on an error the previous key stays open.
            path_ = spelled;
        } catch (const ERegistryError& e) {
            DebugOutput(std::string("Registry: ") + e.what());
            return false;
        }
    } else {
        const RegistryHive hive = Snapshot(root_);
        const auto* k = hive.Find(target);
        if (k == nullptr)
            return false;
        path_ = k->path;
    }
    open_ = writable_ = true;
    return true;
}

// Same as OpenKey without creating, except the key is marked read-only so WriteValue and
// DeleteValue refuse it.
bool TRegistry::OpenKeyReadOnly(const std::string& key) {
    const std::string target = Resolve(key);
    const RegistryHive hive = Snapshot(root_);
    if (!target.empty()) {
        const auto* k = hive.Find(target);
        if (k == nullptr)
            return false;
        path_ = k->path;
    } else {
        path_.clear();
    }
    open_ = true;
    writable_ = false;
    return true;
}

void TRegistry::CloseKey() noexcept {
    path_.clear();
    open_ = writable_ = false;
}

bool TRegistry::KeyExists(const std::string& key) const {
    const std::string target = Resolve(key);
    // The root itself always exists.
    return target.empty() || Snapshot(root_).Find(target) != nullptr;
}

bool TRegistry::DeleteKey(const std::string& key) {
    const std::string target = Resolve(key);
    try {
        // Saves only when something was removed; an empty target removes nothing, so the root
        // cannot be deleted.
        return Modify(root_, [&](RegistryHive& hive) { return hive.Delete(target); });
    } catch (const ERegistryError& e) {
        DebugOutput(std::string("Registry: ") + e.what());
        return false;
    }
}

// Each call reads the file afresh, so changes by other processes are seen, and a key deleted since
// it was opened yields nothing.
std::optional<RegValue> TRegistry::ReadValue(const std::string& name) const {
    if (!open_)
        return std::nullopt;
    const RegistryHive hive = Snapshot(root_);
    const auto* k = hive.Find(path_);
    if (k == nullptr)
        return std::nullopt;
    for (const auto& v : k->values)
        if (SameName(v.name, name))
            return v.value;
    return std::nullopt;
}

bool TRegistry::ValueExists(const std::string& name) const {
    return ReadValue(name).has_value();
}

RegDataType TRegistry::GetDataType(const std::string& name) const {
    const auto v = ReadValue(name);
    return v ? v->type : REG_NONE;
}

std::string TRegistry::ReadString(const std::string& name) const {
    const auto v = ReadValue(name);
    // Values of other types read as empty text.
    return v && (v->type == REG_SZ || v->type == REG_EXPAND_SZ) ? v->text : std::string();
}

// Unlike the other changes, errors are thrown to the caller; Create brings back the key if it was
// deleted meanwhile, and the root is always saved.
void TRegistry::WriteValue(const std::string& name, const RegValue& value) {
    if (!open_ || !writable_ || path_.empty())
        throw ERegistryError("no key is open for writing");
    Modify(root_, [&](RegistryHive& hive) {
        RegistryHive::Key& k = hive.Create(path_);
        for (auto& v : k.values)
            if (SameName(v.name, name)) {
                v.value = value;
                return true;
            }
        k.values.push_back({name, value});
        return true;
    });
}

bool TRegistry::DeleteValue(const std::string& name) {
    if (!open_ || !writable_)
        return false;
    try {
        // Saves only when at least one value was erased; errors are logged and reported as false.
        return Modify(root_, [&](RegistryHive& hive) {
            RegistryHive::Key* k = hive.Find(path_);
            return k != nullptr && std::erase_if(k->values, [&](const auto& v) {
                                       return SameName(v.name, name);
                                   }) > 0;
        });
    } catch (const ERegistryError& e) {
        DebugOutput(std::string("Registry: ") + e.what());
        return false;
    }
}

} // namespace purgix::platform
