/*
 * Parses purgix-cli's command line and hands it to one command function. RunCli first replays
 * recovery journals left on volumes and reports them on `err`, then takes out the global options
 * and answers version and help itself. It then looks up the first remaining word in the command
 * table and runs that command with a Context holding the rest of the arguments. Exceptions become
 * exit codes: UsageError gives 64, EMethodFileUnusable gives 65, and any other std::exception
 * gives 1. The help text is built from the same table, so each command listed there is also
 * described in the help.
 */
#include "cli/cli.h"
#include "cli/options.h"

#include "platform/text.h"

#include "platform/mounts.h"
#include "platform/paths.h"
#include "wipe/patternclass.h"
#include "wipe/recoveryjournal.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <functional>
#include <iostream>
#include <optional>

#ifndef PURGIX_VERSION
// Used only in the version line that RunCli prints.
#define PURGIX_VERSION "0.0.0"
#endif

namespace purgix::cli {
namespace {

// One row of the command table: `name` must equal the first non-option word exactly, and
// `synopsis` is printed as written, with its continuation lines already indented for the help
// layout.
struct Command {
    std::string_view name;
    std::string_view synopsis;
    std::function<int(Context&)> run;
    std::optional<OptionGroup> options = {}; // the command's own options, told after its synopsis
};

// Built once on first use and shared by PrintHelp and RunCli; the order of the entries is the
// order of the help text.
const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"methods",
         "methods                 the methods of the method file: GUID, name, passes, "
         "read-only",
         CmdMethods},
        {"method", "method GUID|NAME        one method with its passes", CmdMethod},
        {"volumes",
         "volumes                 mounted volumes with file system, sizes and cluster "
         "geometry",
         CmdVolumes},
        {"trash",
         "trash [MOUNTPOINT]      deleted items of every recycle bin and trash folder (of the\n"
         "                          user who started the program), or of one volume's",
         CmdTrash},
        {"disks",
         "disks                   disks with their partitions and unpartitioned areas (root)",
         CmdDisks},
        {"files", "files PATH...           wipe files and folders (folders with everything inside)",
         CmdFiles, OptionGroup::files},
        {"disk", "disk DEVICE...          wipe whole disks (root), e.g. /dev/sdb", CmdDisk,
         OptionGroup::disk},
        {"partition",
         "partition TARGET...     wipe partitions (root), e.g. /dev/sdb2, or unpartitioned\n"
         "                          areas DEVICE@START+LENGTH (bytes, as `disks` lists them)",
         CmdPartition},
        {"freespace",
         "freespace MOUNTPOINT... wipe the free space of mounted volumes (root): the slack behind\n"
         "                          every file, the free clusters and the names of deleted files",
         CmdFreeSpace, OptionGroup::freespace},
        {"check-log",
         "check-log FILE...       check wipe-log signatures; exit 0 only when all are valid\n"
         "                          (\"invalid\" means edited; the key is published, so the\n"
         "                          check detects edits, not a forger who re-signs)",
         CmdCheckLog},
    };
    return commands;
}

void PrintHelp(std::ostream& out) {
    out << "Usage: purgix-cli [GLOBAL OPTIONS] COMMAND [ARGS]\n"
           "\n"
           "Destroys data beyond recovery: every byte chosen is overwritten with each pass of a\n"
           "wipe method, and a signed log records what was done.\n"
           "\n"
           "Global options\n";
    PrintOptionHelp(out, OptionGroup::global, "  ");
    out << "\n"
           "Commands\n";
    // Each command's own options are printed right under its synopsis, indented two more spaces
    // than the global and wipe options.
    for (const Command& c : Commands()) {
        out << "  " << c.synopsis << '\n';
        if (c.options)
            PrintOptionHelp(out, *c.options, "    ");
    }
    out << "\n"
           "Wipe options\n";
    PrintOptionHelp(out, OptionGroup::wipe, "  ");
    out << "\n"
           "Method names for --method and `method`: a GUID, a method's name, or one of\n"
           "simple, dod, schneier, vsitr, gutmann.\n"
           "\n"
           "Exit status: 0 success; 1 errors; 3 cancelled; 64 usage error; 65 broken method data\n"
           "(a method without passes, a pass that cannot be written, or a method file that is\n"
           "not a regular file; nothing was wiped); 75 the volume is busy\n"
           "with another free-space run; 77 not permitted (disks, disk, partition and freespace\n"
           "need root).\n"
           "\n"
           "When a disk or partition is refused, the line after \"=> Access denied for device\"\n"
           "says what is in the way (a mount, swap, a holder, a process that has it open).\n";
}

} // namespace

// Only the first "--" ends the options; any later "--" is kept as an argument. A lone "-" is
// positional because an option needs more than one character. Examples: {"-x"} throws; {"--","-x"}
// gives {"-x"}; {"a","-"} gives {"a","-"}.
std::vector<std::string> Positionals(const Context& ctx) {
    std::vector<std::string> result;
    bool endOfOptions = false;
    for (const std::string& arg : ctx.args) {
        if (!endOfOptions && arg == "--") {
            endOfOptions = true;
        } else if (!endOfOptions && arg.size() > 1 && arg[0] == '-') {
            throw UsageError("unknown option '" + arg + "'");
        } else {
            result.push_back(arg);
        }
    }
    return result;
}

std::string MountPointArgument(const std::string& arg,
                               const std::vector<platform::VolumeMount>& volumes,
                               std::string_view what) {
    char resolved[PATH_MAX];
    // realpath resolves links, "." and ".." and relative paths; a path that does not exist fails
    // here and ends in the usage error below.
    if (::realpath(arg.c_str(), resolved) != nullptr) {
        // The trailing slash lets "/mnt/usb" match a listed mount point "/mnt/usb/" by plain
        // string comparison; the listed string is returned, not the argument.
        const std::string path = platform::WithTrailingSlash(resolved);
        for (const auto& v : volumes)
            if (v.mountPoint == path)
                return v.mountPoint;
    }
    throw UsageError("'" + arg + "' is not the mount point of a mounted " + std::string(what));
}

int RunCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    // Before anything else: what a free-space job of a process that died left on a volume is
    // undone (journals of running jobs are left alone).
    const TJournalReplay recovered = ReplayRecoveryJournalsAtStart();
    if (!recovered.Empty())
        err << "purgix-cli: " << recovered.Text();
    // argv[0] is skipped only when there is one; with argc 0 `rest` is empty and the run ends in
    // "no command given".
    std::vector<std::string> rest(argv + (argc > 0 ? 1 : 0), argv + argc);

    try {
        // Global options may stand anywhere; everything after "--" is an argument, and the
        // command decides about any other option.
        OptionValues values;
        // A false return from TakeOptions is answered with the version line and exit 0, before any
        // command is looked at.
        if (!TakeOptions(rest, {OptionGroup::global}, values)) {
            out << "purgix-cli " PURGIX_VERSION "\n";
            return kExitOk;
        }
        GlobalOptions options;
        options.dataDir = platform::WithTrailingSlash(
            values.dataDir.value_or(platform::ExecutableDir() + "Data/"));
        options.logDir = platform::WithTrailingSlash(values.logDir.value_or(""));
        options.json = values.json;
        // Help is checked before the command lookup, so "--help" together with any command, even
        // an unknown one, prints the general help.
        if (values.help) {
            PrintHelp(out);
            return kExitOk;
        }
        if (rest.empty())
            throw UsageError("no command given (see purgix-cli --help)");

        const std::string name = rest.front();
        const Command* command = nullptr;
        // The loop keeps the last entry with a matching name.
        for (const Command& c : Commands())
            if (c.name == name)
                command = &c;
        if (command == nullptr)
            throw UsageError("unknown command '" + name + "' (see purgix-cli --help)");

        Context ctx{options, {}, out, err};
        // True only when `out` is std::cout itself, so a caller passing another stream gets no
        // progress lines even when run from a terminal.
        ctx.terminal = &out == &std::cout && ::isatty(STDOUT_FILENO) == 1;
        // A question is asked only where progress is shown as well, never with output redirected.
        ctx.interactive = ctx.terminal && ::isatty(STDIN_FILENO) == 1;
        ctx.args.assign(rest.begin() + 1, rest.end());
        return command->run(ctx);
    } catch (const UsageError& e) {
        err << "purgix-cli: " << e.what() << '\n';
        return kExitUsage;
    } catch (const EMethodFileUnusable& e) {
        err << "purgix-cli: " << e.what() << '\n';
        return kExitBrokenMethod;
    } catch (const std::exception& e) {
        err << "purgix-cli: " << e.what() << '\n';
        return kExitErrors;
    }
}

} // namespace purgix::cli
