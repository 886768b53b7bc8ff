// Running wipe jobs from purgix-cli: the wipe options, confirmation, the log folder, progress on a
// terminal, Ctrl-C, and the summary at the end.
#pragma once

#include "cli/cli.h"
#include "jobs/jobqueue.h"

#include <memory>
#include <string>
#include <vector>

namespace purgix::cli {

// The options every wipe command takes.
struct WipeOptions {
    std::string methodGUID; // resolved from --method, else the settings' LastMethodGUID
    bool createLog = true;  // --no-log clears it
    bool yes = false;       // --yes: no confirmation question
    bool verify = false;    // --verify: read every range back after the last pass
};

// Takes --method M, --no-log, --yes and --verify out of `args`. Other options are left in place.
// Throws UsageError for a method that the method file does not hold.
WipeOptions TakeWipeOptions(const Context& ctx, std::vector<std::string>& args);

// Asks `question` on the terminal and answers whether the user said yes. Without a terminal it
// refuses with a UsageError that names the option that skips the question.
bool Confirm(const Context& ctx, const std::string& question, const std::string& skipOption);

// Whether the files or free space chosen are to be wiped: at once with --yes, else as the user
// answers the question on the terminal.
bool ConfirmWipe(const Context& ctx, const WipeOptions& options);

// The log folder (--log-dir, else the settings' LogFileDir), created when missing, with "/".
std::string LogFolder(const Context& ctx);
// A run of one task as the window builds it: the task and its selection.
struct JobRun {
    TJobType type = jt_file;
    TFileSelection files;
    TFreeSpaceSelection freeSpace;
    TDriveSelection drives;
    bool reinitDrive = true; // whole disks get a fresh partition table after the wipe
};

// Builds the run's jobs through the job controller, exactly as the window does (one worker per
// physical disk, all file jobs in one worker; workers of different disks run at the same time,
// the jobs of one worker one after another), and follows them until the run is summed up.
// On a terminal one line per job is rewritten in place; with --json one object per line
// (progress, job end, summary). Ctrl-C aborts every job as "abort all jobs" does. At the end
// each job's status text, its log and the failure lines of jobs with errors are shown.
// Returns the exit status.
int RunJobs(const Context& ctx, const WipeOptions& options, const JobRun& run);

} // namespace purgix::cli
