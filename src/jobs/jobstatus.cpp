/*
 * Turns a job's engine state into what the status page shows: the row's status text, the detail
 * area, overall percentages and a countdown of the time left. JobOverallProgress and
 * TTimeEstimator::SetEstimatedTime both map a free-space job's stage and stage progress onto one
 * 0-100 scale. TTimeEstimator needs StartRun at the start of each run, because its tick fields use
 * 0 to mean that no estimate has been taken yet. After that, GetFormattedEstimatedTime is called
 * again and again and keeps its estimate between calls.
 */
#include "jobs/jobstatus.h"

#include "platform/tick.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <locale>

namespace purgix {
namespace {

// Output longer than 127 characters is cut off by snprintf rather than overflowing the buffer.
std::string Printf(const char* format, auto... args) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

// The text after the last "/".
std::string FileNamePart(const std::string& path) {
    // A path with no "/" is returned whole, and one ending in "/" gives an empty name.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

int StageCount(TJobType type, bool clusterTips) {
    if (type != jt_freespace)
        return 1;
    // Cluster tips add a stage (1) before free space (2) and deleted names (3), so stage numbers
    // start at 1 or 2.
    return clusterTips ? 3 : 2;
}

double JobOverallProgress(TJobType type, int stages, std::int32_t stage, double progress) {
    if (type != jt_freespace)
        return progress;
    // The offset of -4 lines stage numbers up with finished stages: with 3 stages, stage 2 at 50%
    // gives (1·100/3)+50/3 = 50. With 2 stages, stage 2 starts at base 0 and stage 3 starts at 50.
    const double base = std::max(0.0, (stage + stages - 4) * 100.0 / stages);
    return std::min(100.0, base + progress / stages);
}

std::string FormatDuration(std::int64_t seconds) {
    // The ".2" precision zero-pads to two digits, so 3725 gives "01:02:05". Hours are not wrapped,
    // so 100 hours prints "100:…".
    return Printf("%.2lld:%.2lld:%.2lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>((seconds / 60) % 60),
                  static_cast<long long>(seconds % 60));
}

char LocaleDecimalPoint() {
    try {
        // The locale named by the user's environment. If it cannot be built, the code falls back
        // to '.'.
        const std::locale user("");
        return std::use_facet<std::numpunct<char>>(user).decimal_point();
    } catch (const std::exception&) {
        return '.';
    }
}

TText JobStatusText(TWipeState state, bool hasErrors, double percent) {
    switch (state) {
    case wst_running:
        return {PURGIX_TEXT("Engine", "In Progress (%.2f %%) ..."), {percent}};
    case wst_finished:
        return hasErrors ? PURGIX_TEXT("Engine", "Completed with errors")
                         : PURGIX_TEXT("Engine", "Finished");
    case wst_paused:
        return PURGIX_TEXT("Engine", "Paused");
    case wst_aborted:
        return PURGIX_TEXT("Engine", "Aborted");
    case wst_queued:
        break;
    }
    // Queued, and any value not listed above, shows "In queue".
    return PURGIX_TEXT("Engine", "In queue");
}

TJobDetails JobDetails(const TWipeJob& job, TJobType type, double percent) {
    TJobDetails d;
    d.pauseCaption = PURGIX_TEXT("Engine", "Pause Job");
    d.statusLine = TText{};
    // Rounded for the progress bar and capped at 100, so 99.6 shows as 100.
    const int shown = static_cast<int>(std::lround(std::min(percent, 100.0)));
    switch (job.STATUS_CurrentState()) {
    case wst_running: {
        d.currentStatus = PURGIX_TEXT("Engine", "This job is currenty processed.");
        const std::string item = FileNamePart(job.STATUS_CurrentItem());
        switch (type) {
        case jt_freespace:
            switch (job.STATUS_CurrentStage()) {
            case 1:
                d.statusLine = TText(PURGIX_TEXT("Engine", "Overwriting Clustertips: %s"), {item});
                break;
            case 2:
                d.statusLine = PURGIX_TEXT("Engine", "Overwriting Freespace ...");
                break;
            case 3:
                d.statusLine =
                    TText(PURGIX_TEXT("Engine", "Overwriting deleted filenames: %s"), {item});
                break;
            default:
                // A stage outside 1-3 leaves no status line at all, unlike the empty text other
                // states keep.
                d.statusLine.reset();
            }
            break;
        case jt_file:
            d.statusLine = TText(PURGIX_TEXT("Engine", "Overwriting %s"), {item});
            break;
        default:
            d.statusLine = PURGIX_TEXT("Engine", "Overwriting sectors...");
        }
        d.round =
            TText(PURGIX_TEXT("Engine", "Round %d/%d"), {std::int64_t{job.STATUS_CurrentRound()},
                                                         std::int64_t{job.STATUS_OverallRounds()}});
        d.progress = shown;
        d.pauseEnabled = true;
        d.cancelEnabled = true;
        break;
    }
    case wst_finished: {
        d.currentStatus = PURGIX_TEXT("Engine", "Job has been finished!");
        const std::int64_t rounds = job.STATUS_OverallRounds();
        // A finished job shows its last round as the current one, e.g. "Round 3/3".
        d.round = TText(PURGIX_TEXT("Engine", "Round %d/%d"), {rounds, rounds});
        d.progress = 100;
        break;
    }
    case wst_paused:
        d.currentStatus = PURGIX_TEXT("Engine", "Job is currently paused.");
        d.progress = shown;
        d.pauseCaption = PURGIX_TEXT("Engine", "Resume Job");
        d.pauseEnabled = true;
        d.cancelEnabled = true;
        break;
    case wst_aborted:
        d.currentStatus = PURGIX_TEXT("Engine", "Job has been aborted!");
        break;
    case wst_queued:
        d.currentStatus =
            PURGIX_TEXT("Engine", "This job is queued as another job for this drive is running.");
        d.cancelEnabled = true;
        break;
    }
    return d;
}

TTimeEstimator::TTimeEstimator(TClock clock)
    : FClock(clock ? std::move(clock) : TClock(std::chrono::system_clock::now)) {}

void TTimeEstimator::StartRun() {
    FProgressStart = FClock();
    FlastEstimationTick = 0;
    FlastCountTick = 0;
    // A second run must never show the first run's estimate.
    FLastEstimatedTime = 0;
    FLastProgress = 0;
}

std::int64_t TTimeEstimator::SecondsSinceStart() const {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(FClock() - FProgressStart);
    // The absolute value keeps the time spent positive if the wall clock is set back.
    return std::abs(static_cast<std::int64_t>(elapsed.count()));
}

std::string TTimeEstimator::TimeSpent() const {
    return FormatDuration(SecondsSinceStart());
}

TText TTimeEstimator::SetEstimatedTime(const std::vector<const TWipeJob*>& jobs, TJobType type,
                                       int stages) {
    double sum = 0;
    for (const TWipeJob* job : jobs) {
        switch (job->STATUS_CurrentState()) {
        case wst_finished:
        case wst_aborted:
            // Ended jobs, aborted ones included, count as 100%, and queued jobs count as 0%. So
            // one finished job and one running at 40% average to 70%.
            sum += 100;
            break;
        case wst_queued:
            break;
        case wst_running:
        case wst_paused:
            if (type == jt_freespace)
                sum += 100.0 / stages * (job->STATUS_CurrentStage() + stages - 4) +
                       job->STATUS_CurrentProgress() / stages;
            else
                sum += job->STATUS_CurrentProgress();
            break;
        }
    }
    // An empty job list averages to 0, which shows as calculating.
    return GetFormattedEstimatedTime(jobs.empty() ? 0.0 : sum / static_cast<double>(jobs.size()));
}

TText TTimeEstimator::GetFormattedEstimatedTime(double percent) {
    const std::uint32_t now = platform::GetTickCount();
    const std::int64_t elapsed = SecondsSinceStart();
    const std::uint32_t sinceEstimate = (now - FlastEstimationTick) / 1000;
    if (elapsed <= 0 || percent <= 0)
        return TText(std::string(kCalculating));

    double rate = 0; // seconds per percent
    // A baseline of tick and percent exists and progress has moved since it was taken.
    if (FlastEstimationTick != 0 && percent != FLastProgress) {
        // The whole run's rate plus half of the recent one.
        rate = static_cast<double>(elapsed) / percent +
               (sinceEstimate / (percent - FLastProgress)) / 2;
    } else {
        // Progress has not moved, or there is no baseline yet, so the baseline is taken again at
        // now. This also restarts the 10-second window and the countdown.
        FlastEstimationTick = now;
        FLastProgress = percent;
        FlastCountTick = FlastEstimationTick;
        rate = static_cast<double>(elapsed) / percent;
    }

    // The estimate is only recomputed after 10 s. Example: baseline at 20%, then 11 s later at 30%
    // with 71 s elapsed gives rate = 71/30 + (11/10)/2 ≈ 2.917, so 70·2.917 ≈ 204 s, shown as
    // "00:03:24".
    if (static_cast<std::uint32_t>(now - FlastEstimationTick) > 10000) {
        FLastEstimatedTime = static_cast<std::int32_t>(std::lround((100 - percent) * rate));
        FlastEstimationTick = now;
        FlastCountTick = now;
        FLastProgress = percent;
    } else {
        // Between recomputations the shown estimate counts down by whole seconds and stops at 0.
        // The part of a second left over is dropped when FlastCountTick is reset.
        const std::uint32_t counted = now - FlastCountTick;
        if (counted > 1000) {
            FlastCountTick = now;
            FLastEstimatedTime = std::max<std::int32_t>(
                0, FLastEstimatedTime - static_cast<std::int32_t>(counted / 1000));
        }
    }

    // A zero estimate, or progress below 0.01%, shows the calculating text instead of a time.
    if (FLastEstimatedTime > 0 && percent > 0.009)
        return TText("%s", {FormatDuration(FLastEstimatedTime)});
    return TText(std::string(kCalculating));
}

} // namespace purgix
