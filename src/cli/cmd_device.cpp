// Commands `disk` and `partition`: whole disks and partitions, overwritten sector by sector,
// one job per disk or partition, after the confirmation word DELETE.
#include "cli/cli.h"
#include "cli/options.h"
#include "cli/wiperun.h"

#include "drives/devices.h"
#include "wipe/wipelog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>

namespace purgix::cli {
namespace {

// The word a disk or partition wipe needs; ConfirmDelete compares the upper-cased answer with it,
// so "delete" and "Delete" are accepted too.
constexpr const char* kConfirmWord = "DELETE";

// Converts only the bytes a to z and leaves every other byte as it is, so the result does not
// depend on the locale: "dElEte" becomes "DELETE", while non-ASCII letters stay unchanged.
std::string AsciiUpper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The parsed arguments of `disk` and `partition`: the shared wipe options, the optional
// confirmation word, the disk-only switch against a fresh partition table, and the remaining
// positional targets.
struct DeviceArgs {
    WipeOptions wipe;
    std::optional<std::string> confirm; // --confirm WORD
    bool noPartitionTable = false;
    std::vector<std::string> targets;
};

// Works on a copy of ctx.args: first the device options (plus the disk group when `disk` is true,
// so --no-partition-table is only recognized for disks), then the wipe options; only the rest is
// written back before Positionals reads the targets.
DeviceArgs TakeDeviceArgs(Context& ctx, bool disk) {
    DeviceArgs a;
    std::vector<std::string> rest = ctx.args;
    OptionValues values;
    if (disk)
        TakeOptions(rest, {OptionGroup::device, OptionGroup::disk}, values);
    else
        TakeOptions(rest, {OptionGroup::device}, values);
    a.confirm = std::move(values.confirm);
    a.noPartitionTable = values.noPartitionTable;
    a.wipe = TakeWipeOptions(ctx, rest);
    // --yes is refused outright rather than ignored, so a device wipe can never be confirmed by
    // the switch that files and freespace accept.
    if (a.wipe.yes)
        throw UsageError("--yes does not confirm the wipe of disks and partitions; give "
                         "--confirm DELETE");
    ctx.args = rest;
    a.targets = Positionals(ctx);
    return a;
}

// The confirmation word, from --confirm or typed on the terminal, compared in upper case.
bool ConfirmDelete(const Context& ctx, const DeviceArgs& a) {
    // A wrong --confirm word is a usage error, not a cancellation, so a scripted run fails with
    // the reason instead of ending as cancelled.
    if (a.confirm) {
        if (AsciiUpper(*a.confirm) != kConfirmWord)
            throw UsageError("--confirm needs the word DELETE, not '" + *a.confirm + "'");
        return true;
    }
    // Without a terminal nobody can type the word, so the wipe stops with a usage error instead of
    // reading standard input.
    if (!ctx.interactive)
        throw UsageError("no terminal to confirm the wipe on; give --confirm DELETE to confirm "
                         "it beforehand");
    ctx.out << "PLEASE CONFIRM\nPlease confirm the wipe process.\n"
               "Please enter the word \"DELETE\" to proceed.\n> "
            << std::flush;
    std::string answer;
    // A failed read, such as end of input, counts like a wrong word and returns false, which
    // RunDeviceJobs turns into kExitCancelled.
    if (std::getline(std::cin, answer) && AsciiUpper(answer) == kConfirmWord)
        return true;
    ctx.out << "Please enter \"DELETE\" to confirm the wipe job.\n";
    return false;
}

// The block device a target names (links such as /dev/disk/by-id/... followed); 0 when none.
dev_t BlockDeviceOf(const std::string& path) {
    // stat follows symbolic links, so a by-id link yields the device of its target; st_rdev is
    // what disks and partitions are matched by. A missing path or any non-block file gives 0,
    // which callers treat as no match.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return 0;
    return st.st_rdev;
}

int RunDeviceJobs(Context& ctx, const DeviceArgs& a, const JobRun& run) {
    // Confirmation is asked only after every target was resolved, so a bad target is reported
    // before the user types the word.
    if (!ConfirmDelete(ctx, a)) {
        ctx.out << "Nothing was wiped.\n";
        return kExitCancelled;
    }
    return RunJobs(ctx, a.wipe, run);
}

// An unpartitioned area given as DEVICE@START+LENGTH (bytes): exactly an area that `disks`
// lists, else a usage error.
const TDevicePartitionInformation* FindArea(const std::vector<std::unique_ptr<TDeviceInfo>>& disks,
                                            const std::string& target, std::size_t at) {
    // Splits at the '@' the caller found with rfind: "/dev/sda@1048576+4096" gives device
    // "/dev/sda", start 1048576 and length 4096.
    const std::string device = target.substr(0, at);
    const std::string range = target.substr(at + 1);
    const std::size_t plus = range.find('+');
    const auto number = [&](const std::string& text) {
        // Only plain decimal digits, at most 18 of them, are accepted, so std::stoll sees no sign
        // and cannot overflow, since 18 digits stay below the int64 maximum.
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
            text.size() > 18)
            throw UsageError(target + ": an area is DEVICE@START+LENGTH in bytes");
        return std::stoll(text);
    };
    if (plus == std::string::npos)
        throw UsageError(target + ": an area is DEVICE@START+LENGTH in bytes");
    const std::int64_t start = number(range.substr(0, plus));
    const std::int64_t length = number(range.substr(plus + 1));
    const dev_t rdev = BlockDeviceOf(device);
    for (const auto& d : disks) {
        // An unresolvable device (rdev 0) skips every disk and ends in the "no disk" error below.
        if (rdev == 0 || d->Identity().rdev != rdev)
            continue;
        for (int i = 0; i < d->PartitionCount(); ++i) {
            const TDevicePartitionInformation* p = d->GetPartition(i);
            // An area is an entry that is not Valid, and start and length must equal the listed
            // ones exactly, so a part of an area is rejected.
            if (!p->Valid() && p->StartingOffset() == start && p->Len() == length)
                return p;
        }
        // The device is a listed disk but none of its areas fits, so the error names the whole
        // target.
        throw UsageError(target + " is no unpartitioned area that purgix-cli disks lists");
    }
    throw UsageError(device + " is no disk that purgix-cli disks lists");
}

} // namespace

int CmdDisk(Context& ctx) {
    DeviceArgs a = TakeDeviceArgs(ctx, true);
    if (a.targets.empty())
        throw UsageError("disk needs at least one disk device (see purgix-cli disks)");
    // Argument errors come before this check; without root the command returns kExitNotPermitted
    // before any disk is listed.
    if (::geteuid() != 0) {
        ctx.err << "purgix-cli: disk needs root to write the disks\n";
        return kExitNotPermitted;
    }
    const auto disks = ListDeviceInfos(true);
    std::vector<const TDeviceInfo*> chosen;
    for (const std::string& target : a.targets) {
        const dev_t rdev = BlockDeviceOf(target);
        const TDeviceInfo* found = nullptr;
        // Matching is by device number, so a by-id link and the /dev node of the same disk find
        // the same entry.
        for (const auto& d : disks)
            if (rdev != 0 && d->Identity().rdev == rdev)
                found = d.get();
        if (found == nullptr) {
            // A target that is no disk is looked up among the partitions only to point the user to
            // the `partition` command.
            for (const auto& d : disks)
                for (int i = 0; i < d->PartitionCount(); ++i)
                    if (rdev != 0 && d->GetPartition(i)->Identity().rdev == rdev)
                        throw UsageError(target + " is a partition: use purgix-cli partition");
            throw UsageError(target + " is no disk that purgix-cli disks lists");
        }
        // A disk named twice, for example through two links, is wiped once; chosen keeps the order
        // of first mention.
        if (std::find(chosen.begin(), chosen.end(), found) == chosen.end())
            chosen.push_back(found);
    }

    JobRun run;
    run.type = jt_drive;
    // A fresh partition table is written after the wipe unless --no-partition-table was given.
    run.reinitDrive = !a.noPartitionTable;
    for (const TDeviceInfo* d : chosen)
        run.drives.disks.push_back({d, DiskCaption(*d), 0, true, {}});
    return RunDeviceJobs(ctx, a, run);
}

int CmdPartition(Context& ctx) {
    DeviceArgs a = TakeDeviceArgs(ctx, false);
    if (a.targets.empty())
        throw UsageError("partition needs at least one partition device (see purgix-cli disks)");
    if (::geteuid() != 0) {
        ctx.err << "purgix-cli: partition needs root to write the partitions\n";
        return kExitNotPermitted;
    }
    const auto disks = ListDeviceInfos(true);
    std::vector<const TDevicePartitionInformation*> chosen;
    for (const std::string& target : a.targets) {
        const TDevicePartitionInformation* found = nullptr;
        // A target containing '@' is treated as an unpartitioned area; rfind takes the last '@' as
        // the separator.
        if (const std::size_t at = target.rfind('@'); at != std::string::npos) {
            found = FindArea(disks, target, at);
            if (std::find(chosen.begin(), chosen.end(), found) == chosen.end())
                chosen.push_back(found);
            continue;
        }
        // A disk with a file system straight on it lists that file system as an entry of its
        // own, named by the disk's device: the disk's path names that entry here.
        const dev_t rdev = BlockDeviceOf(target);
        for (const auto& d : disks) {
            for (int i = 0; i < d->PartitionCount(); ++i) {
                const TDevicePartitionInformation* p = d->GetPartition(i);
                // Only Valid entries match by device, so an unpartitioned area can be named only
                // in the DEVICE@START+LENGTH form.
                if (rdev != 0 && p->Valid() && p->Identity().rdev == rdev)
                    found = p;
            }
            // The disk itself matched while none of the entries seen so far did, so the target
            // names a whole disk.
            if (rdev != 0 && d->Identity().rdev == rdev && found == nullptr)
                throw UsageError(target + " is a whole disk: use purgix-cli disk");
        }
        if (found == nullptr)
            throw UsageError(target + " is no partition that purgix-cli disks lists");
        if (std::find(chosen.begin(), chosen.end(), found) == chosen.end())
            chosen.push_back(found);
    }

    // Partitions of one disk share a worker, in the order they were given.
    JobRun run;
    run.type = jt_drive;
    for (const TDevicePartitionInformation* p : chosen) {
        const TDeviceInfo* disk = p->Device();
        auto d = std::find_if(run.drives.disks.begin(), run.drives.disks.end(),
                              [disk](const TDriveSelection::Disk& e) { return e.disk == disk; });
        // The first partition of a disk adds that disk's entry; later partitions of the same disk
        // are appended to it, so each disk appears once in run.drives.disks.
        if (d == run.drives.disks.end())
            d = run.drives.disks.insert(run.drives.disks.end(),
                                        {disk, DiskCaption(*disk), 0, false, {}});
        // The caption's location is the partition's device path, or for an area the disk's device
        // name with "@START+LENGTH", e.g. "@1048576+4096" appended.
        const std::string where = p->Valid() ? p->DevicePath()
                                             : disk->DeviceName() + "@" +
                                                   std::to_string(p->StartingOffset()) + "+" +
                                                   std::to_string(p->Len());
        d->partitions.push_back({p, where + " " + PartitionCaption(*p), true});
    }
    return RunDeviceJobs(ctx, a, run);
}

} // namespace purgix::cli
