// Command `freespace`: wipes the free space of mounted volumes, one job per volume, with the
// cluster tips and the names of deleted files unless switched off.
#include "cli/cli.h"
#include "cli/wiperun.h"

#include "platform/mounts.h"
#include "platform/text.h"
#include "wipe/wipelog.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace purgix::cli {
namespace {

// The mount point an argument names; a usage error for anything but a mounted local volume.
std::string FreeSpaceVolume(const std::string& arg,
                            const std::vector<platform::VolumeMount>& volumes) {
    char resolved[PATH_MAX];
    if (::realpath(arg.c_str(), resolved) != nullptr) {
        const std::string path = platform::WithTrailingSlash(resolved);
        for (const auto& v : volumes)
            if (v.mountPoint == path)
                return v.mountPoint;
    }
    throw UsageError("'" + arg + "' is not the mount point of a mounted local volume");
}

} // namespace

int CmdFreeSpace(Context& ctx) {
    std::vector<std::string> args = ctx.args;
    const WipeOptions options = TakeWipeOptions(ctx, args);
    bool clusterTips = true;
    bool deletedNames = true;
    std::vector<std::string> rest;
    bool endOfOptions = false;
    for (const std::string& arg : args) {
        if (!endOfOptions && arg == "--no-cluster-tips") {
            clusterTips = false;
        } else if (!endOfOptions && arg == "--no-deleted-names") {
            deletedNames = false;
        } else {
            if (arg == "--")
                endOfOptions = true;
            rest.push_back(arg);
        }
    }
    ctx.args = rest;
    const std::vector<std::string> targets = Positionals(ctx);
    if (targets.empty())
        throw UsageError("freespace needs at least one mount point");

    const auto volumes = platform::ListVolumes();
    std::vector<std::string> drives;
    for (const std::string& arg : targets) {
        const std::string drive = FreeSpaceVolume(arg, volumes);
        bool known = false;
        for (const std::string& d : drives)
            known = known || d == drive;
        if (!known)
            drives.push_back(drive);
    }
    // Filling a volume, reaching every file's slack and the reserved clusters take root.
    if (::geteuid() != 0) {
        ctx.err << "purgix-cli: freespace needs root to fill a volume and reach every file\n";
        return kExitNotPermitted;
    }

    if (!options.yes &&
        !Confirm(ctx,
                 "Do you really want to wipe selected data?\n\nAny kind of recovery will not be "
                 "possible",
                 "--yes")) {
        ctx.out << "Nothing was wiped.\n";
        return kExitCancelled;
    }

    JobRun run;
    run.type = jt_freespace;
    run.freeSpace.volumes = drives;
    run.freeSpace.clusterTips = clusterTips;
    run.freeSpace.deletedNames = deletedNames;
    return RunJobs(ctx, options, run);
}

} // namespace purgix::cli
