// Command `freespace`: wipes the free space of mounted volumes, one job per volume, with the
// cluster tips and the names of deleted files unless switched off.
#include "cli/cli.h"
#include "cli/options.h"
#include "cli/wiperun.h"

#include "platform/mounts.h"
#include "wipe/wipelog.h"

#include <unistd.h>

#include <memory>

namespace purgix::cli {

int CmdFreeSpace(Context& ctx) {
    std::vector<std::string> args = ctx.args;
    const WipeOptions options = TakeWipeOptions(ctx, args);
    OptionValues values;
    TakeOptions(args, {OptionGroup::freespace}, values);
    const bool clusterTips = !values.noClusterTips;
    const bool deletedNames = !values.noDeletedNames;
    ctx.args = args;
    const std::vector<std::string> targets = Positionals(ctx);
    if (targets.empty())
        throw UsageError("freespace needs at least one mount point");

    const auto volumes = platform::ListVolumes();
    std::vector<std::string> drives;
    for (const std::string& arg : targets) {
        const std::string drive = MountPointArgument(arg, volumes, "local volume");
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

    if (!ConfirmWipe(ctx, options)) {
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
