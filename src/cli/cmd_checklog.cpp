// Command `check-log`: the signature check of saved wipe logs.
#include "cli/cli.h"

#include "wipe/wipelog.h"

#include <nlohmann/json.hpp>

#include <iostream>

namespace purgix::cli {

int CmdCheckLog(Context& ctx) {
    const std::vector<std::string> files = Positionals(ctx);
    if (files.empty())
        throw UsageError("check-log needs at least one log file");
    bool allValid = true;
    nlohmann::json verdicts = nlohmann::json::array();
    for (const std::string& file : files) {
        const TLogCheck check = CheckLog(file);
        const bool valid = check.verdict == TLogCheckVerdict::Valid;
        allValid = allValid && valid;
        const std::string reason(LogCheckReason(check.verdict));
        if (ctx.options.json) {
            nlohmann::json verdict = {{"File", file}, {"Valid", valid}};
            if (!valid)
                verdict["Reason"] = reason;
            if (check.uncovered > 0)
                verdict["UncoveredCharacters"] = check.uncovered;
            verdicts.push_back(std::move(verdict));
        } else if (valid) {
            ctx.out << "valid    " << file << '\n';
            // A log written before characters outside Windows-1252 became references: the
            // signature saw each of them as "?", so an edit of them goes unnoticed.
            if (check.uncovered > 0)
                ctx.out << "warning  " << file << ": " << check.uncovered
                        << (check.uncovered == 1 ? " character is" : " characters are")
                        << " not covered by the signature (a log of an older version)\n";
        } else {
            ctx.out << "invalid  " << file << ": " << reason << '\n';
        }
    }
    if (ctx.options.json) {
        // Paths are bytes on Linux: what is not UTF-8 is replaced, not fatal.
        ctx.out << verdicts.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    }
    return allValid ? kExitOk : kExitErrors;
}

} // namespace purgix::cli
