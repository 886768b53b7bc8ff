/*
 * Parses command-line options from a single table, kOptions, which also supplies their help lines.
 * Each command calls TakeOptions with the groups it accepts. That call removes the options of
 * those groups from the argument list and writes their values into OptionValues through each
 * entry's set function. Every other argument is left in order, for a later call or for the
 * command's positionals. PrintOptionHelp prints one group's help lines from the same table, so an
 * option and its help text are defined together.
 */
#include "cli/options.h"

#include "cli/cli.h"

#include <algorithm>
#include <ostream>
#include <string_view>

namespace purgix::cli {
namespace {

// How an option gets its value; only value options may consume the following argument.
enum class Takes {
    nothing,  // "--name"
    value,    // "--name VALUE" or "--name=VALUE"
    // A bare "--trash" calls set with a null value, while "--trash=/mnt" passes "/mnt".
    attached, // "--name", or "--name=VALUE"
};

struct Option {
    std::string_view name;
    OptionGroup group;
    Takes takes;
    // Sets the option's value; `value` is null for an option given without one.
    void (*set)(OptionValues& values, const std::string* value);
    std::string_view help;            // its lines in --help; empty: told with the row before
    std::string_view noValue = {};    // the usage error when nothing follows "--name"
    std::string_view emptyValue = {}; // the usage error for an empty value; empty: allowed
    // Its lines in --help stand with the wipe options (the group's own lines stand elsewhere).
    bool helpWithWipe = false;
};

// In the order of --help.
constexpr Option kOptions[] = {
    {"--data-dir", OptionGroup::global, Takes::value,
     [](OptionValues& v, const std::string* s) { v.dataDir = *s; },
     "--data-dir DIR          folder of the method file (default: the program's Data/ folder)",
     "--data-dir needs a value"},
    {"--log-dir", OptionGroup::global, Takes::value,
     [](OptionValues& v, const std::string* s) { v.logDir = *s; },
     "--log-dir DIR           folder for wipe logs (default: the settings' LogFileDir)",
     "--log-dir needs a value"},
    {"--json", OptionGroup::global, Takes::nothing,
     [](OptionValues& v, const std::string*) { v.json = true; },
     "--json                  machine-readable output (one JSON document for listings)"},
    {"-h", OptionGroup::global, Takes::nothing,
     [](OptionValues& v, const std::string*) { v.help = true; },
     "-h, --help              this help"},
    {"--help", OptionGroup::global, Takes::nothing,
     [](OptionValues& v, const std::string*) { v.help = true; }, ""},
    {"--version", OptionGroup::global, Takes::nothing,
     [](OptionValues& v, const std::string*) { v.version = true; },
     "--version               the program's version"},
    {"--method", OptionGroup::wipe, Takes::value,
     [](OptionValues& v, const std::string* s) { v.method = *s; },
     "--method M              GUID, name, or one of simple, dod, schneier, vsitr, gutmann\n"
     "                          (default: the settings' LastMethodGUID)",
     "--method needs a value", "--method needs a method name"},
    {"--no-log", OptionGroup::wipe, Takes::nothing,
     [](OptionValues& v, const std::string*) { v.noLog = true; },
     "--no-log                write no wipe log"},
    {"--verify", OptionGroup::wipe, Takes::nothing,
     [](OptionValues& v, const std::string*) { v.verify = true; },
     "--verify                read every range back after the last pass and compare"},
    {"--confirm",
     OptionGroup::device,
     Takes::value,
     [](OptionValues& v, const std::string* s) { v.confirm = *s; },
     "--confirm DELETE        required for disk and partition (without it the word is\n"
     "                          asked for on the terminal, in any letter case)",
     "--confirm needs the word DELETE",
     {},
     true},
    {"--yes", OptionGroup::wipe, Takes::nothing,
     [](OptionValues& v, const std::string*) { v.yes = true; },
     "--yes                   skip the confirmation for files and free space"},
    {"--no-partition-table", OptionGroup::disk, Takes::nothing,
     [](OptionValues& v, const std::string*) { v.noPartitionTable = true; },
     "--no-partition-table  do not write a fresh partition table afterwards"},
    {"--trash",
     OptionGroup::files,
     Takes::attached,
     [](OptionValues& v, const std::string* s) {
         // --trash alone selects every volume, and each --trash=MOUNTPOINT adds one volume, so
         // repeating it collects several.
         v.trash = true;
         if (s != nullptr)
             v.trashVolumes.push_back(*s);
     },
     "--trash[=MOUNTPOINT]  add the contents of every recycle bin and trash folder (of\n"
     "                          the user who started the program), or only of one volume's\n"
     "                          (repeatable)",
     {},
     "--trash= needs a mount point"},
    {"--no-cluster-tips", OptionGroup::freespace, Takes::nothing,
     [](OptionValues& v, const std::string*) { v.noClusterTips = true; },
     "--no-cluster-tips     leave the slack behind the files alone"},
    {"--no-deleted-names", OptionGroup::freespace, Takes::nothing,
     [](OptionValues& v, const std::string*) { v.noDeletedNames = true; },
     "--no-deleted-names    no name stage on volumes other than NTFS (NTFS volumes\n"
     "                          always get theirs)"},
};

} // namespace

// Walks args once and keeps what it does not take; it returns false right after --version is seen,
// with args cut to what was kept before it, and true otherwise.
bool TakeOptions(std::vector<std::string>& args, std::initializer_list<OptionGroup> groups,
                 OptionValues& values) {
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Everything from "--" on, the marker included, is kept untouched, so later calls and
        // Positionals still see it.
        if (arg == "--") {
            rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
            break;
        }
        const Option* option = nullptr;
        std::optional<std::string> attached; // the value after "="
        for (const Option& o : kOptions) {
            // Options of groups not asked for are not recognized here and stay in rest for another
            // call.
            if (std::find(groups.begin(), groups.end(), o.group) == groups.end())
                continue;
            if (arg == o.name) {
                option = &o;
                break;
            }
            // "--method=x" matches --method with the value "x"; an option of Takes::nothing never
            // matches with "=", so "--json=1" stays in rest.
            if (o.takes != Takes::nothing && arg.size() > o.name.size() &&
                arg.starts_with(o.name) && arg[o.name.size()] == '=') {
                option = &o;
                attached = arg.substr(o.name.size() + 1);
                break;
            }
        }
        if (option == nullptr) {
            rest.push_back(arg); // another group's, or the command's argument
            continue;
        }
        std::optional<std::string> value = std::move(attached);
        // Without "=", a value option takes the next argument whatever it looks like: "--log-dir
        // --json" sets logDir to "--json".
        if (!value && option->takes == Takes::value) {
            if (i + 1 >= args.size())
                throw UsageError(std::string(option->noValue));
            value = args[++i];
        }
        // An empty value is refused only where emptyValue holds a message: "--method=" fails,
        // while "--log-dir=" is accepted.
        if (value && value->empty() && !option->emptyValue.empty())
            throw UsageError(std::string(option->emptyValue));
        option->set(values, value ? &*value : nullptr);
        if (values.version) {
            args = std::move(rest);
            return false;
        }
    }
    args = std::move(rest);
    return true;
}

// The wipe group also lists options marked helpWithWipe, such as --confirm, which their own group
// then leaves out; entries with empty help, such as --help, print nothing.
void PrintOptionHelp(std::ostream& out, OptionGroup group, std::string_view indent) {
    for (const Option& o : kOptions) {
        const bool listed = group == OptionGroup::wipe ? o.group == group || o.helpWithWipe
                                                       : o.group == group && !o.helpWithWipe;
        if (listed && !o.help.empty())
            out << indent << o.help << '\n';
    }
}

} // namespace purgix::cli
