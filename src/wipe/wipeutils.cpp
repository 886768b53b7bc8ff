/*
 * Path and file helpers for the wipe code on a POSIX system: expansion of %NAME% references,
 * existence checks for folders and files with a search along PATH as a last resort, file-name
 * cleanup and de-duplication, and folder walks with wildcard masks. Folder walks go through
 * ListFolder, which opens a folder and returns its entries with their kinds. GetSubFolders and
 * FindFiles recurse over it, and FindFiles filters each entry through MatchesMask and an attribute
 * mask. The redirection and mapping helpers that the existence checks call around their work leave
 * paths unchanged, so those checks depend only on the expanded path.
 */
#include "wipe/wipeutils.h"

#include "platform/direntry.h"
#include "platform/fileops.h"
#include "platform/folderlist.h"
#include "platform/text.h"

#include "platform/mounts.h"
#include "platform/userinfo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace purgix {
namespace {

// Case folding covers ASCII only. Any byte outside A to Z, including the bytes of UTF-8 letters,
// is returned as it is, so matching ignores case for ASCII letters only.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

using Kind = platform::EntryKind;

Kind KindOf(const std::string& path) {
    return platform::EntryKindOfPath(path);
}

// Entries of a folder in listing order, without "." and "..", with their kinds (lstat).
std::vector<platform::ListedEntry> ListFolder(const std::string& folder) {
    // A folder that cannot be opened yields an empty list, so callers treat a missing or
    // unreadable folder as empty.
    std::vector<platform::ListedEntry> entries;
    if (const platform::UniqueFd fd =
            platform::OpenLongPath(AT_FDCWD, folder, O_RDONLY | O_DIRECTORY);
        fd)
        platform::ListFolderAt(fd.Get(), entries);
    return entries;
}

// Case-insensitive match where '?' takes one character and '*' takes any run, including none. On a
// mismatch after a star, the mask restarts just after that star and the name one character further
// on. For example, with "a.b.TXT" against "*.txt" the "b" fails, so the star absorbs more until
// ".TXT" lines up with ".txt".
bool WildcardMatch(const char* name, const char* mask) {
    // Iterative matcher with backtracking to the last "*".
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name != '\0') {
        if (*mask == '*') {
            star = mask++;
            resume = name;
        } else if (*mask == '?' || (*mask != '\0' && LowerAscii(*mask) == LowerAscii(*name))) {
            ++mask;
            ++name;
        } else if (star != nullptr) {
            mask = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    // Once the name is used up, only trailing stars may remain, so "abc" matches "abc*" but not
    // "abc?".
    while (*mask == '*')
        ++mask;
    return *mask == '\0';
}

} // namespace

bool IsWow64() {
    return false;
}
bool DisableFsRedirection() {
    return false;
}
bool RevertFsRedirection() {
    return false;
}
std::string MapToSysNative(const std::string& path) {
    return path;
}
std::string MapToSysWow64(const std::string& path) {
    return path;
}

// Each %NAME% is replaced by the variable's value, so "%HOME%/x" becomes "/home/u/x" when HOME is
// /home/u. An unset or empty name such as "%%" is kept with its signs, and a lone "%" is copied
// with the rest. Inserted values are not scanned again, and the function always returns true.
bool ExpandEnvironment(std::string& path) {
    std::string out;
    std::size_t i = 0;
    while (i < path.size()) {
        const auto open = path.find('%', i);
        if (open == std::string::npos) {
            out.append(path, i, std::string::npos);
            break;
        }
        const auto close = path.find('%', open + 1);
        if (close == std::string::npos) {
            out.append(path, i, std::string::npos);
            break;
        }
        out.append(path, i, open - i);
        const std::string name = path.substr(open + 1, close - open - 1);
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (value != nullptr)
            out += value;
        else
            out.append(path, open, close - open + 1); // unknown names stay as written
        // Scanning resumes after the closing sign, so one reference's closing "%" never opens the
        // next.
        i = close + 1;
    }
    path = std::move(out);
    return true;
}

// out always receives the expanded path with a trailing slash, whether or not the folder exists.
// The kind check runs on that path without the slash.
bool DirectoryExistsEx(const std::string& path, std::string& out, bool redirect, bool map) {
    out = platform::WithTrailingSlash(path);
    ExpandEnvironment(out);
    if (redirect)
        DisableFsRedirection();
    const bool found = KindOf(platform::WithoutTrailingSlash(out)) == Kind::folder;
    if (redirect)
        RevertFsRedirection();
    if (map)
        out = MapToSysNative(out);
    return found;
}

bool FileExistsEx(const std::string& path, std::string& out, bool redirect, bool fallbacks,
                  bool map) {
    // An empty path returns false and leaves out untouched.
    if (path.empty())
        return false;
    // A folder is never reported as a file; out then holds the folder's expanded path with its
    // slash.
    if (DirectoryExistsEx(path, out, redirect, true))
        return false;
    out = path;
    ExpandEnvironment(out);
    if (redirect)
        DisableFsRedirection();
    const Kind kind = KindOf(out);
    // Links count as found, whatever they point to.
    bool found = kind == Kind::file || kind == Kind::link;
    if (!found && fallbacks) {
        out = MapToSysWow64(out);
        const Kind again = KindOf(out);
        found = again == Kind::file || again == Kind::link;
        // Only a bare name with no slash is searched along PATH, as a shell does for a command.
        if (!found && out.find('/') == std::string::npos && !out.empty()) {
            const char* searchPath = std::getenv("PATH");
            std::string dirs = searchPath != nullptr ? searchPath : "";
            std::size_t start = 0;
            // Walks the colon-separated list, pushing start past the end after the last element.
            // With PATH "/usr/bin::/bin" and out "ls", it tries "/usr/bin/ls", skips the empty
            // element, then tries "/bin/ls". An unset PATH gives one empty element, which is
            // skipped.
            while (!found && start <= dirs.size()) {
                const auto colon = dirs.find(':', start);
                std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos
                                                                                : colon - start);
                start = colon == std::string::npos ? dirs.size() + 1 : colon + 1;
                if (dir.empty())
                    continue;
                const std::string candidate = platform::WithTrailingSlash(dir) + out;
                struct stat st {};
                // stat follows links, so a link to an executable regular file is accepted. The
                // first hit replaces out and ends the loop.
                if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                    ::access(candidate.c_str(), X_OK) == 0) {
                    out = candidate;
                    found = true;
                }
            }
        }
    }
    if (redirect)
        RevertFsRedirection();
    if (map)
        out = MapToSysNative(out);
    return found;
}

std::string GetCurrentUserName() {
    return platform::InvokingUser().name;
}

// Slashes become "_" and the characters * : ? " < > | are dropped, so "a/b:c?" becomes "a_bc".
std::string MakeValidFileName(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        switch (c) {
        case '/':
        case '\\':
            out += '_';
            break;
        case '*':
        case ':':
        case '?':
        case '"':
        case '<':
        case '>':
        case '|':
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Returns path itself if nothing is there. Otherwise it puts "(n)" before the extension with the
// lowest free n from 1, so "/tmp/a.txt" gives "/tmp/a(1).txt", then "/tmp/a(2).txt". Anything but
// a missing entry or a folder counts as taken.
std::string GetUniqueFileName(const std::string& path) {
    auto isFile = [](const std::string& p) {
        const Kind k = KindOf(p);
        return k != Kind::missing && k != Kind::folder;
    };
    if (!isFile(path))
        return path;
    // The extension starts at the last dot of the name; a leading dot (".profile") starts none.
    const auto slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    auto dot = path.rfind('.');
    // A dot in a folder name, as in "/x.d/file", lies before nameStart and is ignored, giving
    // "/x.d/file(1)".
    if (dot == std::string::npos || dot <= nameStart)
        dot = path.size();
    const std::string base = path.substr(0, dot);
    const std::string ext = path.substr(dot);
    for (unsigned n = 1;; ++n) {
        const std::string candidate = base + "(" + std::to_string(n) + ")" + ext;
        if (!isFile(candidate))
            return candidate;
    }
}

// Each subfolder is appended with a trailing slash. When recursive, a parent comes before its own
// subfolders, and entries not of folder kind are skipped.
void GetSubFolders(const std::string& folder, std::vector<std::string>& list, bool recursive) {
    const std::string base = platform::WithTrailingSlash(folder);
    for (const auto& [name, kind] : ListFolder(base)) {
        if (kind != Kind::folder)
            continue;
        const std::string sub = base + name + "/";
        list.push_back(sub);
        if (recursive)
            GetSubFolders(sub, list, true);
    }
}

bool MatchesMask(const std::string& name, const std::string& mask) {
    // "*.*" would otherwise need a dot in the name; here it also matches names without one.
    if (mask == "*" || mask == "*.*")
        return true;
    return WildcardMatch(name.c_str(), mask.c_str());
}

// With recursive set, each subfolder's matches are collected before the current folder's own
// entries, so contents come before the folders that hold them.
void FindFiles(std::vector<std::string>& list, const std::string& mask, const std::string& folder,
               bool recursive, unsigned attributes) {
    const std::string base = platform::WithTrailingSlash(folder);
    if (recursive) {
        std::vector<std::string> subs;
        GetSubFolders(base, subs, false);
        for (const std::string& sub : subs)
            FindFiles(list, mask, sub, true, attributes);
    }
    for (const auto& [name, kind] : ListFolder(base)) {
        if (!MatchesMask(name, mask))
            continue;
        // A file is kept when attributes has any bit of 0x1EF other than faDirectory. A folder is
        // kept when faDirectory is set, and links and special entries only with faSpecialNames.
        const bool wanted =
            (kind == Kind::file && (attributes & ~faDirectory & 0x1EF) != 0) ||
            (kind == Kind::folder && (attributes & faDirectory) != 0) ||
            ((kind == Kind::link || kind == Kind::special) && (attributes & faSpecialNames) != 0);
        if (wanted)
            list.push_back(base + name);
    }
}

std::string GetTempDir() {
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to "/tmp", and the result always ends with a slash.
    return platform::WithTrailingSlash(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
}

std::string ExtractDrive(const std::string& path) {
    return platform::MountPointOfPath(path);
}

} // namespace purgix
