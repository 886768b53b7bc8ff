/*
 * Resolves who started the process and where that user's folders lie, from the sudo and pkexec
 * variables and the password database. Env treats an unset variable like an empty one. ByName and
 * ByUid return nothing both when the lookup fails and when no entry exists. InvokingUser prefers
 * SUDO_USER over PKEXEC_UID and takes such a user's folders from the password entry, otherwise
 * from HOME and the XDG variables. ElevatedForOwner reads SUDO_UID, SUDO_GID, SUDO_USER and
 * PKEXEC_UID to choose the owner of created files.
 */
#include "platform/userinfo.h"

#include "platform/text.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace purgix::platform {
namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::string(v) : std::string();
}

struct PasswdEntry {
    std::string name;
    uid_t uid;
    gid_t gid;
    std::string home;
};

std::optional<PasswdEntry> FromPasswd(const passwd* pw) {
    if (pw == nullptr)
        return std::nullopt;
    return PasswdEntry{pw->pw_name, pw->pw_uid, pw->pw_gid, pw->pw_dir ? pw->pw_dir : ""};
}

std::optional<PasswdEntry> ByName(const std::string& name) {
    // The buffer is a fixed 16384 bytes: an entry that needs more makes the lookup fail with
    // ERANGE and yields nothing.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* result = nullptr;
    if (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &result) != 0)
        return std::nullopt;
    return FromPasswd(result);
}

std::optional<PasswdEntry> ByUid(uid_t uid) {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* result = nullptr;
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &result) != 0)
        return std::nullopt;
    return FromPasswd(result);
}

// An XDG variable counts only when it holds an absolute path.
std::string XdgOr(const char* variable, const std::string& fallback) {
    const std::string v = Env(variable);
    return !v.empty() && v.front() == '/' ? platform::WithTrailingSlash(v) : fallback;
}

// A decimal id, or none.
std::optional<unsigned long> NumberOf(const std::string& text) {
    // With at most 10 digits, strtoul cannot overflow a 64-bit unsigned long; signs, blanks and
    // empty text are rejected.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 10)
        return std::nullopt;
    return std::strtoul(text.c_str(), nullptr, 10);
}

} // namespace

std::optional<FileOwner> ElevatedForOwner() {
    if (::geteuid() != 0)
        return std::nullopt;
    std::optional<FileOwner> owner;
    const auto withGroupOf = [](uid_t uid) {
        const auto entry = ByUid(uid);
        // A uid without a password entry keeps its group as (gid_t)-1, which chown leaves
        // unchanged.
        return FileOwner{uid, entry ? entry->gid : static_cast<gid_t>(-1)};
    };
    if (const auto uid = NumberOf(Env("SUDO_UID"))) {
        owner = withGroupOf(static_cast<uid_t>(*uid));
        if (const auto gid = NumberOf(Env("SUDO_GID")))
            owner->gid = static_cast<gid_t>(*gid);
    } else if (const std::string name = Env("SUDO_USER"); !name.empty()) {
        if (const auto entry = ByName(name))
            owner = FileOwner{entry->uid, entry->gid};
    } else if (const auto pkexec = NumberOf(Env("PKEXEC_UID"))) {
        owner = withGroupOf(static_cast<uid_t>(*pkexec));
    }
    // The effective uid is 0 here, so a variable naming root yields none: SUDO_UID=0 gives none,
    // while SUDO_UID=1000 with SUDO_GID=1000 gives {1000, 1000}.
    if (owner && owner->uid == ::geteuid())
        return std::nullopt;
    return owner;
}

UserInfo InvokingUser() {
    UserInfo info;
    std::optional<PasswdEntry> other;
    const std::string sudoUser = Env("SUDO_USER");
    const std::string pkexecUid = Env("PKEXEC_UID");
    if (!sudoUser.empty()) {
        other = ByName(sudoUser);
    } else if (!pkexecUid.empty()) {
        char* end = nullptr;
        const unsigned long uid = std::strtoul(pkexecUid.c_str(), &end, 10);
        // Only an id that strtoul consumes to the end counts; "1000x" or text with no digits
        // leaves no other user.
        if (end != pkexecUid.c_str() && *end == '\0')
            other = ByUid(static_cast<uid_t>(uid));
    }

    if (other) {
        info.name = other->name;
        info.uid = other->uid;
        info.gid = other->gid;
        // When root runs sudo for itself, the entry found is root's own, so this stays false.
        info.elevatedForOther = other->uid != ::geteuid();
        info.home = platform::WithTrailingSlash(other->home);
        info.configHome = info.home + ".config/";
        info.dataHome = info.home + ".local/share/";
        info.stateHome = info.home + ".local/state/";
        return info;
    }

    const auto self = ByUid(::geteuid());
    info.uid = ::geteuid();
    info.gid = ::getegid();
    info.name = self ? self->name : std::to_string(info.uid);
    std::string home = Env("HOME");
    if (home.empty() && self)
        home = self->home;
    info.home = platform::WithTrailingSlash(home);
    info.configHome = XdgOr("XDG_CONFIG_HOME", info.home + ".config/");
    info.dataHome = XdgOr("XDG_DATA_HOME", info.home + ".local/share/");
    info.stateHome = XdgOr("XDG_STATE_HOME", info.home + ".local/state/");
    return info;
}

} // namespace purgix::platform
