// The options of purgix-cli in one table: how each is written, which commands take it, what it
// sets, and its lines in --help. One parser takes them out of a command line.
#pragma once

#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace purgix::cli {

// Who takes an option: every command line (global), the wipe commands, or one command.
enum class OptionGroup { global, wipe, device, disk, files, freespace };

// The values of the options of one command line.
struct OptionValues {
    // global
    std::optional<std::string> dataDir;
    std::optional<std::string> logDir;
    bool json = false;
    bool help = false;
    bool version = false;
    // wipe
    std::string method; // empty: not given
    bool noLog = false;
    bool yes = false;
    bool verify = false;
    // disk and partition
    std::optional<std::string> confirm;
    bool noPartitionTable = false;
    // files
    bool trash = false;
    std::vector<std::string> trashVolumes; // --trash=MOUNTPOINT, in order; empty: every volume
    // freespace
    bool noClusterTips = false;
    bool noDeletedNames = false;
};

// Takes the options of `groups` out of `args`, up to "--" ("--" and everything after it stay),
// into `values`; every other argument stays in place and order. Throws UsageError for an option
// without its value. False when --version ended the parse (what follows it is not read).
bool TakeOptions(std::vector<std::string>& args, std::initializer_list<OptionGroup> groups,
                 OptionValues& values);

// The --help lines of the options of `group`, each line after `indent`; "--confirm" stands
// with the wipe options.
void PrintOptionHelp(std::ostream& out, OptionGroup group, std::string_view indent);

} // namespace purgix::cli
