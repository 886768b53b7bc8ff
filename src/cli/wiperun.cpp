#include "cli/wiperun.h"

#include "cli/options.h"

#include "app/GlobalSettings.h"
#include "platform/fileops.h"
#include "platform/notify.h"
#include "platform/product.h"
#include "platform/text.h"
#include "wipe/patternclass.h"
#include "wipe/wipeutils.h"

#include <nlohmann/json.hpp>

#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string_view>

namespace purgix::cli {
namespace {

using nlohmann::json;

// Ctrl-C presses, SIGTERM and SIGHUP since the guard was installed.
std::atomic<int> gInterrupts{0};

extern "C" void OnInterrupt(int) {
    gInterrupts.fetch_add(1);
}

// Ctrl-C, SIGTERM (a shutdown, `kill`) and SIGHUP (the terminal went away) are counted while the
// object lives, so that each aborts the run like "abort all jobs" and every log is finished and
// signed instead of the process dying in the middle of a write; the old handlers come back
// afterwards.
class InterruptGuard {
public:
    InterruptGuard() {
        gInterrupts.store(0);
        struct sigaction sa {};
        sa.sa_handler = OnInterrupt;
        sigemptyset(&sa.sa_mask);
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            ::sigaction(kSignals[i], &sa, &old_[i]);
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
    ~InterruptGuard() {
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            ::sigaction(kSignals[i], &old_[i], nullptr);
    }

private:
    static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
    std::array<struct sigaction, 3> old_{};
};

// The settings of the user who started the program (read, never written here).
TGlobalConfig& Settings() {
    static const std::unique_ptr<TGlobalConfig> config = [] {
        auto c = std::make_unique<TGlobalConfig>();
        c->SetRegPath(std::string(ProductRegistryKey));
        c->LoadFromRegistry();
        return c;
    }();
    return *config;
}

// A log line as plain text: the markup the log module adds taken off, references resolved.
std::string PlainLogLine(std::string_view line) {
    constexpr std::string_view br = "<br>";
    if (line.size() >= br.size() && line.substr(line.size() - br.size()) == br)
        line.remove_suffix(br.size());
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line.substr(i, 5) == "&amp;") {
            out += '&';
            i += 4;
        } else if (line.substr(i, 4) == "&lt;") {
            out += '<';
            i += 3;
        } else if (line.substr(i, 5) == "&#13;") {
            out += '\r';
            i += 4;
        } else if (line.substr(i, 5) == "&#10;") {
            out += '\n';
            i += 4;
        } else {
            out += line[i];
        }
    }
    return out;
}

void PrintJsonLine(std::ostream& out, const json& j) {
    out << j.dump(-1, ' ', false, json::error_handler_t::replace) << '\n' << std::flush;
}

} // namespace

WipeOptions TakeWipeOptions(const Context& ctx, std::vector<std::string>& args) {
    OptionValues values;
    TakeOptions(args, {OptionGroup::wipe}, values);
    WipeOptions options;
    options.createLog = !values.noLog;
    options.yes = values.yes;
    options.verify = values.verify;

    TWipeAlgorithms methods;
    LoadMethods(ctx, methods);
    const std::string key = values.method.empty() ? Settings().LastMethodGUID() : values.method;
    const TWipeAlgorithm* m = ResolveMethod(methods, key);
    if (m == nullptr)
        throw UsageError("no such wipe method: '" + key + "' (see purgix-cli methods)");
    options.methodGUID = m->GUID();
    return options;
}

bool ConfirmWipe(const Context& ctx, const WipeOptions& options) {
    return options.yes ||
           Confirm(ctx,
                   "Do you really want to wipe selected data?\n\nAny kind of recovery will not be "
                   "possible",
                   "--yes");
}

bool Confirm(const Context& ctx, const std::string& question, const std::string& skipOption) {
    if (!ctx.interactive)
        throw UsageError("no terminal to confirm the wipe on; give " + skipOption +
                         " to confirm it beforehand");
    ctx.out << question << "\n[y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer))
        return false;
    const std::string a = platform::AsciiLower(answer);
    return a == "y" || a == "yes";
}

std::string LogFolder(const Context& ctx) {
    std::string folder = ctx.options.logDir.empty() ? Settings().LogFileDir() : ctx.options.logDir;
    folder = platform::WithTrailingSlash(folder);
    // Reached without following a link, as the jobs reach it again; what is made here for the
    // user who started the program through sudo or pkexec is handed to that user.
    int error = 0;
    if (!platform::OpenFolderNoLinks(folder, true, platform::ElevatedForOwner(), error))
        throw std::runtime_error("cannot create the log folder " + folder + ": " +
                                 platform::NoLinksErrorText(error));
    return folder;
}

namespace {

// The failure lines of a job's header-and-failure text: its bold lines, as plain text.
std::vector<std::string> FailureLines(const std::string& logData) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while ((pos = logData.find("<b>", pos)) != std::string::npos) {
        pos += 3;
        std::size_t end = logData.find("</b>", pos);
        if (end == std::string::npos)
            end = logData.size();
        lines.push_back(PlainLogLine(std::string_view(logData).substr(pos, end - pos)));
        pos = end;
    }
    return lines;
}

std::string StateName(TWipeState state) {
    switch (state) {
    case wst_running:
        return "running";
    case wst_finished:
        return "finished";
    case wst_paused:
        return "paused";
    case wst_aborted:
        return "aborted";
    case wst_queued:
        break;
    }
    return "queued";
}

bool Ended(TWipeState state) {
    return state == wst_finished || state == wst_aborted;
}

// The columns of the terminal (80 when it cannot be told).
std::size_t TerminalWidth() {
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
    return 80;
}

// What the end of a run shows of a job, kept as the job ends (the controller drops its rows
// when it sums the run up).
struct JobEnd {
    std::int32_t id = 0;
    std::string caption;
    std::string status; // the status text of its final state
    TWipeState state = wst_finished;
    bool errors = false;
    std::int32_t result = WIPE_OK; // the engine's result code
    std::string log;
    std::vector<std::string> failures;
};

// Follows one run: the job lines on a terminal or the JSON lines, and each job's end.
class RunView {
public:
    RunView(const Context& ctx, TJobController& controller) : ctx_(ctx), controller_(controller) {}

    // A text of the jobs layer as this front end shows it: English, numbers with the
    // decimal point of the user's locale.
    std::string Show(const platform::TText& text) const {
        return platform::Render(text, {}, decimalPoint_);
    }

    // A job of the run changed (the controller has updated its row).
    void JobChanged(const TWipeJob& job) {
        const TWipeState state = job.STATUS_CurrentState();
        if (Ended(state)) {
            Ending(job);
            return;
        }
        if (!ctx_.options.json)
            return;
        const TStatusRow* row = controller_.StatusList().ItemByJob(&job);
        if (row == nullptr)
            return;
        const TJobDetails details = JobDetails(job, controller_.JobType(), Percent(job));
        PrintJsonLine(ctx_.out, {{"type", "progress"},
                                 {"job", job.STATUS_JOBID()},
                                 {"caption", Show(row->caption)},
                                 {"state", StateName(state)},
                                 {"status", Show(row->status)},
                                 {"stage", job.STATUS_CurrentStage()},
                                 {"stageLine", Show(details.statusLine.value_or(TText{}))},
                                 {"round", job.STATUS_CurrentRound()},
                                 {"rounds", job.STATUS_OverallRounds()},
                                 {"percent", Percent(job)},
                                 {"item", job.STATUS_CurrentItem()},
                                 {"estimate", Show(controller_.Estimate())}});
    }

    // Rewrites the job lines in place (terminal only, without --json).
    void Draw() {
        if (!ctx_.terminal || ctx_.options.json)
            return;
        std::vector<std::string> lines;
        for (TStatusRow* row : controller_.StatusList().Rows()) {
            const TWipeJob& job = *row->job;
            std::string line = Show(row->caption) + "  " + Show(row->status);
            if (job.STATUS_CurrentState() == wst_running ||
                job.STATUS_CurrentState() == wst_paused) {
                const TJobDetails d = JobDetails(job, controller_.JobType(), Percent(job));
                if (d.statusLine && !d.statusLine->Empty())
                    line += "  " + Show(*d.statusLine);
                if (!d.round.Empty())
                    line += "  " + Show(d.round);
            }
            lines.push_back(std::move(line));
        }
        if (lines.empty())
            return;
        lines.push_back("Time left: " + Show(controller_.Estimate()) +
                        "  (Ctrl-C aborts all jobs)");
        const std::size_t width = TerminalWidth();
        std::string text = Up();
        for (std::string& line : lines) {
            // A wrapped line would throw the count of lines to rewrite off.
            if (line.size() >= width)
                line.resize(width - 1);
            text += "\r\033[K" + line + "\n";
        }
        text += "\033[J";
        ctx_.out << text << std::flush;
        drawn_ = lines.size();
    }

    // Takes the job lines off the terminal.
    void Erase() {
        if (drawn_ == 0)
            return;
        ctx_.out << Up() << "\033[J" << std::flush;
        drawn_ = 0;
    }

    const std::vector<JobEnd>& Ends() const noexcept { return ends_; }

private:
    double Percent(const TWipeJob& job) const {
        return JobOverallProgress(controller_.JobType(), controller_.Stages(),
                                  job.STATUS_CurrentStage(), job.STATUS_CurrentProgress());
    }

    std::string Up() const {
        return drawn_ == 0 ? std::string() : "\033[" + std::to_string(drawn_) + "F";
    }

    void Ending(const TWipeJob& job) {
        for (const JobEnd& e : ends_)
            if (e.id == job.STATUS_JOBID())
                return;
        const TStatusRow* row = controller_.StatusList().ItemByJob(&job);
        JobEnd end;
        end.id = job.STATUS_JOBID();
        end.caption = row != nullptr ? Show(row->caption) : std::string();
        end.state = job.STATUS_CurrentState();
        end.errors = job.STATUS_HasErrors();
        end.result = job.STATUS_Result();
        // From the final state itself: the row may still show the state of the message that
        // brought the controller here.
        end.status = JobStatusText(end.state, end.errors, 100.0).English();
        std::error_code ec;
        if (job.CreateLogFile() && std::filesystem::is_regular_file(job.LogFileName(), ec))
            end.log = job.LogFileName();
        end.failures = FailureLines(job.LogDataError());
        if (ctx_.options.json)
            PrintJsonLine(ctx_.out, {{"type", "job"},
                                     {"job", end.id},
                                     {"caption", end.caption},
                                     {"state", StateName(end.state)},
                                     {"status", end.status},
                                     {"errors", end.errors},
                                     {"log", end.log},
                                     {"failures", end.failures}});
        ends_.push_back(std::move(end));
    }

    const Context& ctx_;
    TJobController& controller_;
    char decimalPoint_ = LocaleDecimalPoint();
    std::vector<JobEnd> ends_;
    std::size_t drawn_ = 0;
};

} // namespace

int RunJobs(const Context& ctx, const WipeOptions& options, const JobRun& run) {
    InterruptGuard interrupt;
    // The summary's questions are answered here (the end report follows), the abort question
    // is asked only after Ctrl-C, and every other notice goes to the error stream.
    platform::ScopedNotifier notifier([&ctx](const platform::TNotice& notice) {
        if (notice.question == platform::TQuestion::AbortAllJobs)
            return platform::TNoticeAnswer::Yes;
        if (notice.buttons == platform::TNoticeButtons::YesNo)
            return platform::TNoticeAnswer::No;
        ctx.err << "purgix-cli: " << notice.text.English() << '\n';
        return platform::TNoticeAnswer::Ok;
    });

    TJobController* controllerPtr = nullptr;
    platform::TQueueTarget wnd([&controllerPtr](const platform::TMessage& m) -> std::intptr_t {
        if (m.msg == platform::WM_WIPEJOB && controllerPtr != nullptr)
            controllerPtr->OnThreadTerminate(m);
        return 0;
    });
    RunView* viewPtr = nullptr;
    TJobEnvironment env;
    env.algorithmFile = ctx.MethodFilePath();
    env.methodGUID = options.methodGUID;
    env.logFileDir = options.createLog ? LogFolder(ctx) : std::string();
    env.createLogs = options.createLog;
    env.verify = options.verify;
    env.reinitDrive = run.reinitDrive;
    env.jobStatusChanged = [&viewPtr](const TWipeJob& job) {
        if (viewPtr != nullptr)
            viewPtr->JobChanged(job);
    };

    bool cancelled = false;
    bool errors = false;
    bool brokenMethod = false;
    bool busy = false;
    std::size_t jobCount = 0;
    {
        TJobController controller(wnd, std::move(env));
        controllerPtr = &controller;
        RunView view(ctx, controller);
        viewPtr = &view;
        controller.WMStartJobs(run.type, run.files, run.freeSpace, run.drives);
        if (controller.StatusList().Empty()) {
            controller.Shutdown();
            ctx.out << "Nothing to wipe.\n";
            return kExitOk;
        }
        int interruptsSeen = 0;
        while (controller.RunActive()) {
            wnd.ProcessMessagesUntil(
                [&] { return !controller.RunActive() || gInterrupts.load() != interruptsSeen; },
                std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
            if (const int n = gInterrupts.load(); n != interruptsSeen) {
                view.Erase();
                if (interruptsSeen == 0) {
                    bool stop = false;
                    controller.AbortAll(stop);
                    ctx.err << "purgix-cli: aborting all jobs ...\n";
                }
                // Further presses do not end the process in the middle of a write.
                if (n > 1)
                    ctx.err << "purgix-cli: the jobs are stopping; they end at their next safe "
                               "point and write their logs.\n";
                interruptsSeen = n;
            }
            if (controller.RunActive())
                view.Draw();
        }
        view.Erase();
        // A worker whose end message comes after the summary is still waiting for it.
        controller.Shutdown();
        cancelled = controller.Cancelled();
        for (const JobEnd& e : view.Ends()) {
            cancelled = cancelled || e.state == wst_aborted;
            errors = errors || e.errors;
            if (e.result == WIPE_BROKEN_METHOD || e.result == WIPE_VOLUME_BUSY) {
                // The job refused before touching anything (a pass of its method cannot be
                // written; another free-space run holds the volume): its failure lines say why.
                brokenMethod = brokenMethod || e.result == WIPE_BROKEN_METHOD;
                busy = busy || e.result == WIPE_VOLUME_BUSY;
                for (const std::string& line : e.failures)
                    ctx.err << "purgix-cli: " << line << '\n';
            }
            if (ctx.options.json)
                continue;
            ctx.out << e.caption << ": " << e.status << '\n';
            if (!e.log.empty())
                ctx.out << "  log: " << e.log << '\n';
            if (e.errors)
                for (const std::string& line : e.failures)
                    ctx.out << "  " << line << '\n';
        }
        jobCount = view.Ends().size();
        viewPtr = nullptr;
    }
    if (ctx.options.json)
        PrintJsonLine(ctx.out, {{"type", "summary"},
                                {"jobs", jobCount},
                                {"errors", errors},
                                {"cancelled", cancelled}});
    if (brokenMethod)
        return kExitBrokenMethod;
    if (busy)
        return kExitBusy;
    if (cancelled)
        return kExitCancelled;
    return errors ? kExitErrors : kExitOk;
}

} // namespace purgix::cli
