// Who uses a block device: the processes that hold it open, and the file systems, swap areas,
// holders and loop devices on it.
#include "platform/rawwriter.h"

#include "platform/rawwriter_internal.h"

#include "platform/blockdev.h"
#include "platform/mounts.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace purgix::platform {

using namespace rawdev;

namespace {

// Device number 0 never matches, even if the list holds it, so a path that BlockDevOfPath rejected
// (it returns 0) can never count as one of the devices.
bool Contains(const std::vector<dev_t>& devices, dev_t d) {
    return d != 0 && std::find(devices.begin(), devices.end(), d) != devices.end();
}

// Uses /dev/ plus the kernel name when ProbeBlockDevice knows the device; otherwise it falls back
// to the number text from DevText, so every message still names something.
std::string NameOf(dev_t d) {
    const auto info = ProbeBlockDevice(d);
    return info ? "/dev/" + info->kernelName : "device " + DevText(d);
}

// Only paths under /dev/ that stat to a block device are accepted, and stat follows links, so a
// /dev/disk/by-id link gives the number of the disk it points to; any other path yields 0.
dev_t BlockDevOfPath(const std::string& path) {
    struct stat st {};
    if (path.rfind("/dev/", 0) != 0 || ::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return 0;
    return st.st_rdev;
}

// /proc/swaps escapes blanks in names as \040.
std::string Unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Decodes a backslash followed by three octal digits into one byte, so "a\040b" becomes "a
        // b"; a backslash not followed by octal digits is copied as it is.
        if (s[i] == '\\' && i + 3 < s.size()) {
            const std::string oct = s.substr(i + 1, 3);
            if (oct.size() == 3 && oct.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::strtol(oct.c_str(), nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// Returns an empty name when the comm file cannot be read, for example when the process has
// already exited.
std::string ProcessName(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

} // namespace

// Scans every numeric /proc entry except this process, and reports a process once when any open
// descriptor or mapped file stats to a block device in `devices`; processes whose fd folder cannot
// be opened are skipped.
std::vector<pid_t> ProcessesHolding(const std::vector<dev_t>& devices) {
    std::vector<pid_t> pids;
    const pid_t self = ::getpid();
    std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
    if (!proc)
        return pids;
    while (const dirent* e = ::readdir(proc.get())) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // strtol stops at the first non-digit, so names such as "self" or "." leave `end` on a
        // letter and are skipped.
        if (*end != '\0' || pid <= 0 || pid == self)
            continue;
        const std::string fdDir = "/proc/" + std::string(e->d_name) + "/fd";
        std::unique_ptr<DIR, DirCloser> fds(::opendir(fdDir.c_str()));
        if (!fds)
            continue;
        bool holds = false;
        while (const dirent* f = ::readdir(fds.get())) {
            if (f->d_name[0] == '.')
                continue;
            struct stat st {};
            // stat follows the /proc fd link to the opened node, so st_rdev is the number of the
            // device that was opened, whatever path was used to open it.
            if (::stat((fdDir + "/" + f->d_name).c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
                Contains(devices, st.st_rdev)) {
                holds = true;
                break;
            }
        }
        // A mapping of the device outlives the descriptor it was made from.
        if (!holds) {
            const std::string mapDir = "/proc/" + std::string(e->d_name) + "/map_files";
            std::unique_ptr<DIR, DirCloser> maps(::opendir(mapDir.c_str()));
            while (maps && !holds) {
                const dirent* m = ::readdir(maps.get());
                if (m == nullptr)
                    break;
                struct stat st {};
                holds = m->d_name[0] != '.' &&
                        ::stat((mapDir + "/" + m->d_name).c_str(), &st) == 0 &&
                        S_ISBLK(st.st_mode) && Contains(devices, st.st_rdev);
            }
        }
        if (holds)
            pids.push_back(static_cast<pid_t>(pid));
    }
    return pids;
}

// First collects the file systems mounted from `device`, then reports mounts nested below their
// targets, processes whose working folder, root, program, descriptors or mappings lie on them,
// swap files and loop backing files on them.
std::vector<std::string> FileSystemUsers(dev_t device) {
    std::vector<std::string> uses;
    const std::vector<MountEntry> table = ReadMountTable();
    // The file systems of the device, as the devices their files report (a FUSE mount has one
    // of its own), and where they are mounted.
    std::vector<dev_t> fileSystems;
    std::vector<std::string> targets;
    for (const MountEntry& m : table) {
        // A mount matches either by its own device number or by a source path that resolves to the
        // device node; the number list is kept free of duplicates, but each matching target is
        // kept.
        if (m.devno == device || BlockDevOfPath(m.source) == device) {
            if (!Contains(fileSystems, m.devno))
                fileSystems.push_back(m.devno);
            targets.push_back(m.target);
        }
    }
    if (targets.empty())
        return uses;
    const std::string name = NameOf(device);
    for (const MountEntry& m : table)
        for (const std::string& t : targets)
            if (m.target.size() > t.size() && m.target.rfind(t, 0) == 0 &&
                !Contains(fileSystems, m.devno)) {
                uses.push_back(m.target + " is mounted inside " + t);
                break;
            }
    // stat follows links, so a path is judged by the file it leads to; block device nodes are
    // never counted, and anything else counts when it lives on one of the collected file systems.
    const auto onIt = [&](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && !S_ISBLK(st.st_mode) &&
               Contains(fileSystems, st.st_dev);
    };
    const pid_t self = ::getpid();
    std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
    while (proc) {
        const dirent* e = ::readdir(proc.get());
        if (e == nullptr)
            break;
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == self)
            continue;
        const std::string base = "/proc/" + std::string(e->d_name);
        // cwd, root and exe are links in /proc; once `uses_` is true the fd and map_files folders
        // are not read any further.
        bool uses_ = onIt(base + "/cwd") || onIt(base + "/root") || onIt(base + "/exe");
        for (const char* sub : {"/fd", "/map_files"}) {
            std::unique_ptr<DIR, DirCloser> entries(::opendir((base + sub).c_str()));
            while (!uses_ && entries) {
                const dirent* f = ::readdir(entries.get());
                if (f == nullptr)
                    break;
                uses_ = f->d_name[0] != '.' && onIt(base + sub + "/" + f->d_name);
            }
        }
        if (uses_)
            uses.push_back("files on " + name + " are in use by process " + e->d_name + " (" +
                           ProcessName(static_cast<pid_t>(pid)) + ")");
    }
    // Only swap files are caught here: a swap partition is listed by its device node, which onIt
    // rejects as a block device.
    std::ifstream swaps("/proc/swaps");
    std::string line;
    std::getline(swaps, line); // header
    while (std::getline(swaps, line)) {
        // The name runs to the first blank or tab; find_first_of returns npos when there is none,
        // and substr then takes the whole line.
        const std::string file = Unescape(line.substr(0, line.find_first_of(" \t")));
        if (onIt(file))
            uses.push_back(file + " on " + name + " is active swap");
    }
    // A loop device counts when the backing file named in sysfs lies on one of the device's file
    // systems.
    for (const std::string& loop : ListLoopDevices())
        if (const std::string backing = SysfsLine("block/" + loop + "/loop/backing_file");
            onIt(backing))
            uses.push_back("/dev/" + loop + " is a loop device over " + backing);
    return uses;
}

// Reports mounts, active swap, the kernel's holders when `holders` is set, and the processes
// holding any of `devices` open, in that order.
std::vector<std::string> DeviceUsers(const std::vector<dev_t>& devices, bool holders) {
    std::vector<std::string> uses;
    for (const MountEntry& m : ReadMountTable()) {
        // Major number 0 belongs to unnamed file systems, whose numbers are not block devices, so
        // such entries are matched only through a source path that resolves to a device node.
        if (Contains(devices, m.devno) && major(m.devno) != 0)
            uses.push_back(NameOf(m.devno) + " is mounted at " + m.target);
        else if (const dev_t d = BlockDevOfPath(m.source); Contains(devices, d))
            uses.push_back(NameOf(d) + " is mounted at " + m.target);
    }
    std::ifstream swaps("/proc/swaps");
    std::string line;
    std::getline(swaps, line); // header
    while (std::getline(swaps, line)) {
        const std::string name = Unescape(line.substr(0, line.find_first_of(" \t")));
        if (const dev_t d = BlockDevOfPath(name); Contains(devices, d))
            uses.push_back(NameOf(d) + " is active swap");
    }
    // Devices that ProbeBlockDevice cannot find are skipped, since their holders are looked up by
    // kernel name.
    if (holders) {
        for (dev_t d : devices) {
            const auto info = ProbeBlockDevice(d);
            if (!info)
                continue;
            for (const std::string& h : HoldersOf(info->kernelName))
                uses.push_back("/dev/" + info->kernelName + " is held by " + h);
        }
    }
    for (pid_t pid : ProcessesHolding(devices))
        uses.push_back("the device is open in process " + std::to_string(pid) + " (" +
                       ProcessName(pid) + ")");
    return uses;
}

} // namespace purgix::platform
