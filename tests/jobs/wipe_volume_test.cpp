// Wipe jobs and their workers: status holders, job messages, cancellation and pause, the jobs a
// cancellation leaves unrun, errors of a run, and workers running side by side. Every job wipes
// files in the test's own temporary folder; a queue target on the test's thread collects the
// messages.
#include "jobs/wipe_volume.h"

#include "platform/notify.h"
#include "support/temp_dir.h"
#include "wipe/patternclass.h"
#include "wipe/wipelibfuncs.h"
#include "wipe/wipelog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

namespace purgix {
namespace {

using platform::TMessage;
using platform::WM_WIPEJOB;

// The method file every FileJob uses unless a test passes its own; it is formed by joining
// adjacent string literals, so the macro must expand to a string literal.
constexpr std::string_view kMethodFile = PURGIX_TEST_DATA_DIR "algorithm.xml";

// True when anything is at the path, a symbolic link included, because lstat does not follow
// links; tests use it to tell a removed file from one that was only overwritten.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Each test gets its own temporary folder and message list. The queue target records messages only
// while the test's thread processes them, so job state that messages reflect is seen only after a
// ProcessMessages or HandleUntil call.
class WipeJobTest : public ::testing::Test {
protected:
    // A file job over one new file `name` holding `content`, with a log in the logs folder.
    // Files that get wiped have names of several letters: six random renames of a one-letter
    // name may land on the name the file already has.
    std::unique_ptr<TWipeJob> FileJob(TWipeThread* thread, const std::string& name,
                                      const std::string& content,
                                      std::string_view method = GUID_DOD,
                                      std::string_view methodFile = kMethodFile) {
        test::WriteFile(dir_.File(name), content);
        auto job = std::make_unique<TWipeJob>(thread);
        job->SetWipeType(wt_file);
        job->WipeFiles().push_back(dir_.File(name));
        job->SetDrive(dir_.Path());
        job->SetAlgorithmFile(std::string(methodFile));
        job->SetMethodGUID(std::string(method));
        job->SetCreateLogFile(true);
        // Setting the name already makes the logs folder and an empty log file, as the last test
        // checks.
        job->SetLogFileName(LogOf(name));
        return job;
    }
    // For example, "alpha" gives logs/alpha.html inside the test's folder.
    std::string LogOf(const std::string& name) const { return dir_.File("logs/" + name + ".html"); }

    // Starts the workers and handles messages until each has sent its end message.
    void RunToEnd(const std::vector<TWipeThread*>& workers) {
        for (TWipeThread* w : workers)
            w->Start();
        // Ends counts every end message the test has handled, so this waits correctly only when no
        // end message was handled before the call.
        HandleUntil([&] { return Ends() == workers.size(); });
        // Joining comes after the end message, because a worker sends that message while it is
        // still running.
        for (TWipeThread* w : workers)
            w->WaitFor();
    }
    void HandleUntil(const std::function<bool()>& done) {
        // The predicate runs on the test's thread between handled messages; the wait fails the
        // test if two minutes pass first.
        ASSERT_TRUE(target_.ProcessMessagesUntil(done, std::chrono::steady_clock::now() +
                                                           std::chrono::minutes(2)));
    }

    // Job messages (wParam 1) of the job, and end messages (wParam 0), handled so far.
    std::size_t Posts(const TWipeJob& job) const {
        // This relies on TMessage equality over message, wParam and lParam; the lParam of a job
        // message is its job number.
        return static_cast<std::size_t>(std::count(messages_.begin(), messages_.end(),
                                                   TMessage{WM_WIPEJOB, 1, job.STATUS_JOBID()}));
    }
    std::size_t Ends() const {
        return static_cast<std::size_t>(
            std::count(messages_.begin(), messages_.end(), TMessage{WM_WIPEJOB, 0, 0}));
    }

    test::TempDir dir_;
    std::vector<TMessage> messages_;
    // Called on the end message, while its worker waits.
    std::function<void()> onEnd_;
    // Declared after messages_ and onEnd_, so the target is built after them and destroyed before
    // them, and no message is handled without them.
    platform::TQueueTarget target_{[this](const TMessage& m) {
        messages_.push_back(m);
        // Only end messages, with wParam 0, trigger the hook; the message is already in messages_
        // when the hook runs.
        if (m.wParam == 0 && onEnd_)
            onEnd_();
        return std::intptr_t{0};
    }};
};

TEST_F(WipeJobTest, NewJobIsQueuedWithEmptyStatus) {
    TWipeThread worker(target_, WM_WIPEJOB);
    const TWipeJob job(&worker);
    EXPECT_EQ(job.STATUS_CurrentState(), wst_queued);
    EXPECT_EQ(job.STATUS_CurrentProgress(), 0.0);
    EXPECT_EQ(job.STATUS_CurrentRound(), 0);
    EXPECT_EQ(job.STATUS_OverallRounds(), 0);
    EXPECT_EQ(job.STATUS_CurrentItem(), "");
    EXPECT_FALSE(job.STATUS_HasErrors());
    // A new job defaults to a device wipe with drive reinitialisation on and no cancellation.
    EXPECT_FALSE(job.CancelJob());
    EXPECT_EQ(job.WipeType(), wt_device);
    EXPECT_TRUE(job.ReininitDrive());
    EXPECT_EQ(job.WipeThread(), &worker);
    // Constructing a job posts no message.
    EXPECT_EQ(target_.ProcessMessages(), 0u);
}

TEST_F(WipeJobTest, JobNumbersFollowOnAcrossWorkersAndRuns) {
    // The counter is shared by all jobs, so the expected numbers are offsets from its value before
    // this test.
    const std::int32_t before = JobIDCounter().Value();
    TWipeThread first(target_, WM_WIPEJOB);
    auto a = FileJob(&first, "alpha", "A");
    TWipeThread second(target_, WM_WIPEJOB);
    auto b = FileJob(&second, "beta", "B");
    first.Jobs().push_back(a.get());
    RunToEnd({&first});
    // A job of the next run goes on counting.
    auto c = FileJob(nullptr, "gamma", "C");
    EXPECT_EQ(a->STATUS_JOBID(), before + 1);
    EXPECT_EQ(b->STATUS_JOBID(), before + 2);
    EXPECT_EQ(c->STATUS_JOBID(), before + 3);
}

TEST_F(WipeJobTest, OnlyAChangedStatePosts) {
    TWipeThread worker(target_, WM_WIPEJOB);
    TWipeJob job(&worker);
    // Setting the state the job already has posts nothing.
    job.SetSTATUS_CurrentState(wst_queued);
    target_.ProcessMessages();
    EXPECT_EQ(Posts(job), 0u);
    job.SetSTATUS_CurrentState(wst_running);
    // Repeating the same state is not a change, so the two calls give one message.
    job.SetSTATUS_CurrentState(wst_running);
    target_.ProcessMessages();
    EXPECT_EQ(Posts(job), 1u);
    EXPECT_EQ(job.STATUS_CurrentState(), wst_running);
}

TEST_F(WipeJobTest, ProgressIsAPercentOfTheJobAndStaysWithin100) {
    struct Case {
        std::int64_t written, total;
        double percent;
    };
    // Traced cases: 50 of 200 is 25 percent; 300 of 200 would be 150 and is capped at 100; a total
    // of 0 gives 0 whatever was written.
    const Case cases[] = {{50, 200, 25.0}, {300, 200, 100.0}, {10, 0, 0.0}, {0, 0, 0.0}};
    TWipeThread worker(target_, WM_WIPEJOB);
    TWipeJob job(&worker);
    TKLWiper engine;
    for (const Case& c : cases) {
        // The flag starts true to show that the callback overwrites it with the job's cancel state
        // rather than leaving it alone.
        bool cancel = true;
        job.OnWipeProgressCallBack(engine, "/x/file", STAGE_FREESPACE, 2, 3, 1, 1, c.written,
                                   c.total, cancel);
        EXPECT_EQ(job.STATUS_CurrentProgress(), c.percent) << c.written << " of " << c.total;
        EXPECT_FALSE(cancel);
    }
    EXPECT_EQ(job.STATUS_CurrentItem(), "/x/file");
    EXPECT_EQ(job.STATUS_CurrentRound(), 2);
    EXPECT_EQ(job.STATUS_OverallRounds(), 3);
    EXPECT_EQ(job.STATUS_CurrentStage(), STAGE_FREESPACE);
    target_.ProcessMessages();
    // Each progress report posts one message, even when the percentage does not change.
    EXPECT_EQ(Posts(job), std::size(cases));
}

TEST_F(WipeJobTest, CancelStopsTheEngineAtItsNextCallbackAndPostsOnlyTheFinalState) {
    TWipeThread worker(target_, WM_WIPEJOB);
    TWipeJob job(&worker);
    TKLWiper engine;
    bool cancel = false;
    // The completion callback copies the job's cancel state into the engine's flag.
    job.OnWipeCompleteCallBack(engine, "/x/a", 0, cancel);
    EXPECT_FALSE(cancel);
    job.SetCancelJob(true);
    job.OnWipeCompleteCallBack(engine, "/x/b", 0, cancel);
    EXPECT_TRUE(cancel);
    job.OnWipeProgressCallBack(engine, "/x/b", STAGE_FILES, 1, 3, 1, 1, 1, 9, cancel);
    EXPECT_TRUE(cancel);
    target_.ProcessMessages();
    EXPECT_EQ(Posts(job), 1u); // the report before the cancellation

    // A run of a cancelled job: its engine stops at the first report and the job ends aborted;
    // the only messages are the two state changes.
    auto run = FileJob(&worker, "one", std::string(5000, 'M'));
    test::WriteFile(dir_.File("two"), "second file");
    run->WipeFiles().push_back(dir_.File("two"));
    run->SetCancelJob(true);
    // RunJob runs on the test's thread here; its messages wait in the queue until the next
    // processing call.
    run->RunJob();
    target_.ProcessMessages();
    EXPECT_EQ(run->STATUS_CurrentState(), wst_aborted);
    EXPECT_EQ(Posts(*run), 2u);
    // The first file is overwritten before the engine stops, while the second is never touched.
    EXPECT_NE(test::ReadFile(dir_.File("one")), std::string(5000, 'M'));
    EXPECT_EQ(test::ReadFile(dir_.File("two")), "second file");
    // The log names the first file as aborted and still carries a valid signature.
    EXPECT_NE(test::ReadFile(LogOf("one")).find(dir_.File("one") + " (Aborted by user)"),
              std::string::npos);
    EXPECT_TRUE(CheckLogSignature(LogOf("one")));
}

TEST_F(WipeJobTest, CancellingAPausedJobLetsItsWorkerGoAndEndsItAborted) {
    TWipeThread worker(target_, WM_WIPEJOB);
    auto job = FileJob(&worker, "held", std::string(5000, 'H'));
    worker.Jobs().push_back(job.get());
    // Suspending before Start makes the worker hold inside its first job, which then shows the
    // paused state.
    worker.Suspend();
    worker.Start();
    HandleUntil([&] { return job->STATUS_CurrentState() == wst_paused; });
    job->SetCancelJob(true);
    // Cancelling a paused job resumes its worker at once.
    EXPECT_FALSE(worker.Suspended());
    HandleUntil([&] { return Ends() == 1; });
    worker.WaitFor();
    EXPECT_EQ(job->STATUS_CurrentState(), wst_aborted);
    EXPECT_TRUE(Exists(dir_.File("held"))); // overwritten at most, never removed
}

TEST_F(WipeJobTest, JobsAfterACancelledJobAreNotRunAndEndAbortedWithSignedLogs) {
    TWipeThread worker(target_, WM_WIPEJOB);
    auto first = FileJob(&worker, "first", "first file");
    auto second = FileJob(&worker, "second", "second file", GUID_VSITR);
    auto third = FileJob(&worker, "third", "third file");
    worker.Jobs() = {first.get(), second.get(), third.get()};
    // Only the first job is cancelled; the worker marks the jobs after it aborted without running
    // them.
    first->SetCancelJob(true);
    RunToEnd({&worker});

    EXPECT_EQ(first->STATUS_CurrentState(), wst_aborted);
    for (const auto& [job, name] : {std::pair{second.get(), "second"}, {third.get(), "third"}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(job->STATUS_CurrentState(), wst_aborted);
        // The single message for each later job is its change to aborted.
        EXPECT_EQ(Posts(*job), 1u);
        EXPECT_EQ(test::ReadFile(dir_.File(name)), std::string(name) + " file");
        const std::string log = test::ReadFile(LogOf(name));
        EXPECT_TRUE(CheckLogSignature(LogOf(name)));
        for (const std::string_view text :
             {kLogCancelNotice, kNotStartedLine, std::string_view("Wipe Files or Folders")})
            EXPECT_NE(log.find(text), std::string::npos) << text;
        // A job that never started has no start time in its log.
        EXPECT_EQ(log.find("Start Time"), std::string::npos);
        EXPECT_NE(job->LogDataError().find(kNotStartedLine), std::string::npos);
    }
    // Each log names its job's own method, here the second job's method with its pass count.
    EXPECT_NE(test::ReadFile(LogOf("second")).find("VSITR (7 Passes)"), std::string::npos);
}

TEST_F(WipeJobTest, AMethodThatFailsDuringTheRunEndsTheJobWithErrorsInASignedLog) {
    const std::string methods = dir_.File("broken.xml");
    // The first pass of the only method asks for an inverted pattern.
    test::WriteFile(methods, R"(<?xml version="1.0"?>
<wiperalgorithms>
  <algorithm name="Complement first" guid="{AAAA0000-0000-0000-0000-0000000000C1}">
    <pass type="invert"/>
    <pass type="pattern">00</pass>
  </algorithm>
</wiperalgorithms>
)");
    TWipeThread worker(target_, WM_WIPEJOB);
    auto job =
        FileJob(&worker, "victim", "data", "{AAAA0000-0000-0000-0000-0000000000C1}", methods);
    worker.Jobs().push_back(job.get());
    RunToEnd({&worker});
    // A failing pass does not abort the job: it ends finished, with the failure noted as an error.
    EXPECT_EQ(job->STATUS_CurrentState(), wst_finished);
    EXPECT_TRUE(job->STATUS_HasErrors());
    constexpr std::string_view text = "Inverted Pattern not available";
    EXPECT_NE(job->LogDataError().find(text), std::string::npos);
    EXPECT_NE(test::ReadFile(LogOf("victim")).find(text), std::string::npos);
    EXPECT_TRUE(CheckLogSignature(LogOf("victim")));
}

TEST_F(WipeJobTest, AnUnknownMethodEndsFinishedWithErrors) {
    TWipeThread worker(target_, WM_WIPEJOB);
    auto job = FileJob(&worker, "kept", "kept", "{00000000-0000-0000-0000-000000000000}");
    worker.Jobs().push_back(job.get());
    RunToEnd({&worker});
    EXPECT_EQ(job->STATUS_CurrentState(), wst_finished);
    EXPECT_TRUE(job->STATUS_HasErrors());
    // The file is left as it was.
    EXPECT_EQ(test::ReadFile(dir_.File("kept")), "kept");
}

TEST_F(WipeJobTest, EndMessageIsSentAfterTheLastJobWhileTheWorkerWaits) {
    TWipeThread worker(target_, WM_WIPEJOB);
    auto a = FileJob(&worker, "alpha.txt", std::string(3000, 'a'));
    auto b = FileJob(&worker, "beta.txt", std::string(3000, 'b'));
    worker.Jobs() = {a.get(), b.get()};
    bool workerWaited = false;
    std::size_t messagesBefore = 0;
    onEnd_ = [&] {
        // The hook runs while the worker waits for the end message to be handled, so the worker is
        // not yet finished.
        workerWaited = !worker.Finished();
        // Minus one leaves out the end message itself, which was appended before the hook ran.
        messagesBefore = messages_.size() - 1;
    };
    RunToEnd({&worker});
    EXPECT_TRUE(workerWaited);
    EXPECT_TRUE(worker.Finished());
    // Nothing comes after it, and every job had ended before it.
    EXPECT_EQ(messagesBefore + 1, messages_.size());
    for (const TWipeJob* job : {a.get(), b.get()}) {
        EXPECT_EQ(job->STATUS_CurrentState(), wst_finished);
        EXPECT_FALSE(job->STATUS_HasErrors()) << job->LogDataError();
    }
    EXPECT_FALSE(Exists(dir_.File("alpha.txt")));
    EXPECT_FALSE(Exists(dir_.File("beta.txt")));
    // The log entry for a wiped file is its path followed by its result in parentheses.
    EXPECT_NE(test::ReadFile(LogOf("beta.txt")).find(dir_.File("beta.txt") + " ("),
              std::string::npos);
}

TEST_F(WipeJobTest, TwoWorkersRunAtTheSameTime) {
    TWipeThread left(target_, WM_WIPEJOB);
    TWipeThread right(target_, WM_WIPEJOB);
    auto l = FileJob(&left, "left", std::string(2000, 'l'));
    auto r = FileJob(&right, "right", std::string(2000, 'r'));
    left.Jobs().push_back(l.get());
    right.Jobs().push_back(r.get());
    // Both are held in their first job (each worker shows its job paused): they can only be
    // running together.
    left.Suspend();
    right.Suspend();
    left.Start();
    right.Start();
    HandleUntil([&] {
        return l->STATUS_CurrentState() == wst_paused && r->STATUS_CurrentState() == wst_paused;
    });
    // Released only after both jobs have shown paused.
    left.Resume();
    right.Resume();
    RunToEnd({&left, &right});
    EXPECT_EQ(l->STATUS_CurrentState(), wst_finished);
    EXPECT_EQ(r->STATUS_CurrentState(), wst_finished);
    EXPECT_FALSE(Exists(dir_.File("left")));
    EXPECT_FALSE(Exists(dir_.File("right")));
}

TEST_F(WipeJobTest, LogFileNameReservesAnEmptyFileOrTellsTheUser) {
    std::vector<platform::TNotice> notices;
    // The notifier collects each notice and answers Ok, so no user is asked.
    const platform::ScopedNotifier notifier([&](const platform::TNotice& n) {
        notices.push_back(n);
        return platform::TNoticeAnswer::Ok;
    });
    // A job without a worker can still reserve its log file.
    TWipeJob job(nullptr);
    test::WriteFile(dir_.File("old.html"), "old log");
    // An existing log file is emptied, not appended to.
    job.SetLogFileName(dir_.File("old.html"));
    EXPECT_EQ(test::ReadFile(dir_.File("old.html")), "");
    // Missing folders on the way to the log are made.
    job.SetLogFileName(dir_.File("new/deeper/log.html"));
    EXPECT_EQ(test::ReadFile(dir_.File("new/deeper/log.html")), "");
    EXPECT_TRUE(notices.empty());

    // A folder cannot be made below a file.
    const std::string bad = dir_.File("old.html/sub/log.html");
    job.SetLogFileName(bad);
    // The name is kept even when the file cannot be made; the user gets one error notice naming
    // the folder, with a trailing separator.
    EXPECT_EQ(job.LogFileName(), bad);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, platform::TNoticeKind::Error);
    EXPECT_EQ(notices[0].text.English(),
              "Log File could´nt be opened. Maybe you are not allowed to save in "
              "folder " +
                  dir_.File("old.html/sub/"));

    // A link on the way to the log is not followed: nothing is made in its target.
    ASSERT_EQ(::mkdir(dir_.File("elsewhere").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(dir_.File("elsewhere").c_str(), dir_.File("linked").c_str()), 0);
    job.SetLogFileName(dir_.File("linked/logs/log.html"));
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1].text.English(),
              "Log File could´nt be opened. Maybe you are not allowed to save in "
              "folder " +
                  dir_.File("linked/logs/"));
    // The linked folder stays empty, so no folder was made through the link.
    EXPECT_TRUE(std::filesystem::is_empty(dir_.File("elsewhere")));
}

} // namespace
} // namespace purgix
