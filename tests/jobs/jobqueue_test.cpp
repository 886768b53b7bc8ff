// The job controller over made-up selections: groups and rows of free-space and file runs, log
// names, the end-of-run summary, pausing and aborting, the status texts and the time estimate.
// Runs only wipe files in the test's temporary folder; two of its sub-folders stand in for two
// volumes. Free-space runs are built and looked at, never started.
#include "jobs/jobqueue.h"

#include "drives/devices.h"
#include "platform/notify.h"
#include "platform/tick.h"
#include "support/temp_dir.h"
#include "wipe/patternclass.h"
#include "wipe/wipelibfuncs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace purgix {
namespace {

using platform::TMessage;
using platform::TNotice;
using platform::TNoticeAnswer;
using platform::WM_WIPEJOB;
using std::chrono::system_clock;

const system_clock::time_point kNoon = system_clock::from_time_t(1796990400); // 2026-12-11

// Uses lstat, so a symbolic link counts as present even when its target is gone; any failing stat
// call, not only a missing path, gives false.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Fixture that wires one TJobController to a fake environment: disks and volumes come from disks_
// and the A/ and B/ sub-folders, and notices, opened logs, start pages and thread-end messages are
// captured in members the tests check.
class JobQueueTest : public ::testing::Test {
protected:
    // env_ is filled in completely before ctl_ is made from it. The lambdas capture this, so they
    // read disks_, seen_ and ctl_ as each test leaves them, not as they were here.
    JobQueueTest() {
        env_.algorithmFile = PURGIX_TEST_DATA_DIR "algorithm.xml";
        env_.methodGUID = GUID_DOD;
        env_.logFileDir = dir_.File("logs/");
        // at() throws for a volume missing from disks_, so a free-space test must map every volume
        // it passes, including one with no known disk.
        env_.diskOfVolume = [this](const std::string& volume) { return disks_.at(volume); };
        // A path belongs to A/ or B/ when it starts with that folder's full path (rfind at
        // position 0 is a prefix test); any other path gets an empty volume string.
        env_.volumeOfPath = [this](const std::string& path) {
            for (const char* v : {"A/", "B/"})
                if (path.rfind(dir_.File(v), 0) == 0)
                    return dir_.File(v);
            return std::string{};
        };
        // Only disks 0 and 2 have a look. Disk 2's third field is true and its group shows image
        // index 1, while disk 0 shows 0. Every other number gets a default look, whose group
        // caption the tests see as "Drive N".
        env_.diskLook = [](int number) {
            if (number == 0)
                return TDiskLook{true, "Disk Zero: 10.00 GB", false};
            if (number == 2)
                return TDiskLook{true, "Stick: 7.50 GB", true};
            return TDiskLook{};
        };
        env_.clock = [] { return kNoon; };
        // Keeps only the log path of each opened log, in call order; the second argument is
        // dropped.
        env_.openLog = [this](const std::string& log, const std::string&) {
            opened_.push_back(log);
        };
        // The end-of-run tests expect exactly one start page after a summary, and none when the
        // controller is destroyed mid-run.
        env_.showStartPage = [this] { ++startPages_; };
        // Records the English status text under the job's ID on each change, but only while the
        // job still has a row in the status list; a job whose row is gone leaves no trace.
        env_.jobStatusChanged = [this](const TWipeJob& job) {
            if (TStatusRow* row = ctl_->StatusList().ItemByJob(&job))
                seen_[job.STATUS_JOBID()].push_back(row->status.English());
        };
        ctl_ = std::make_unique<TJobController>(target_, env_);
        ::mkdir(dir_.File("A").c_str(), 0755);
        ::mkdir(dir_.File("B").c_str(), 0755);
    }

    // A file of `name` (a path below the temporary folder) holding `content`.
    std::string File(const std::string& name, const std::string& content = "secret data") {
        // Returns the full path so callers can match it against job file lists and check later
        // that it is gone.
        test::WriteFile(dir_.File(name), content);
        return dir_.File(name);
    }
    // Pumps the target's messages until done holds and fails after two minutes. An ASSERT in a
    // void helper only leaves the helper, so the calling test body goes on after a timeout.
    void HandleUntil(const std::function<bool()>& done) {
        ASSERT_TRUE(target_.ProcessMessagesUntil(done, std::chrono::steady_clock::now() +
                                                           std::chrono::minutes(2)));
    }
    // Rows of every group, in status-list order; the tests take front() as the first job built.
    std::vector<TStatusRow*> Rows() { return ctl_->StatusList().Rows(); }

    test::TempDir dir_;
    // Volume to disk number; -1 marks a volume whose disk is not known.
    std::map<std::string, int> disks_;
    std::vector<std::string> opened_;
    int startPages_ = 0;
    // Counts messages with wParam 0, which the tests treat as one worker having ended.
    int ends_ = 0;
    std::map<std::int32_t, std::vector<std::string>> seen_; // status texts per job ID
    // Every notice in the order shown, questions and summaries alike.
    std::vector<TNotice> notices_;
    // No by default, so a question such as aborting all jobs is declined until a test sets Yes.
    TNoticeAnswer answer_ = TNoticeAnswer::No;
    // For the fixture's lifetime, each notice is stored in notices_ and answered with answer_.
    platform::ScopedNotifier notifier_{[this](const TNotice& n) {
        notices_.push_back(n);
        return answer_;
    }};
    // Counts worker ends first, then forwards the message only while ctl_ exists, so an end sent
    // after ctl_.reset() is still counted but handled by no one.
    platform::TQueueTarget target_{[this](const TMessage& m) {
        if (m.wParam == 0)
            ++ends_;
        if (ctl_)
            ctl_->OnThreadTerminate(m);
        return std::intptr_t{0};
    }};
    TJobEnvironment env_;
    // Declared last, so it is destroyed first, while target_, env_ and notifier_ still exist.
    std::unique_ptr<TJobController> ctl_;
};

TEST_F(JobQueueTest, FreeSpaceVolumesOfOneDiskShareAWorkerAndOtherDisksGetTheirOwn) {
    // /mnt/a/ and /mnt/b/ share disk 2, /media/c/ is on disk 0 and /mnt/lost/ has no known disk.
    disks_ = {{"/mnt/a/", 2}, {"/mnt/b/", 2}, {"/media/c/", 0}, {"/mnt/lost/", -1}};
    ctl_->BeginRun(jt_freespace);
    // The two flags show up on every job as DoClusterTips false and OverWriteFileNames true.
    ctl_->StartFreeSpaceWhipeThread(
        {{"/mnt/a/", "/media/c/", "/mnt/b/", "/mnt/lost/"}, false, true});

    const auto& groups = ctl_->StatusList().Groups();
    // Groups come in the order each disk first appears, so disk 2 leads through /mnt/a/, and
    // /mnt/b/ joins its group although /media/c/ was listed between them.
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0]->caption.English(), "Stick: 7.50 GB");
    EXPECT_EQ(groups[0]->imageIndex, 1);
    EXPECT_EQ(groups[1]->caption.English(), "Disk Zero: 10.00 GB");
    EXPECT_EQ(groups[1]->imageIndex, 0);
    EXPECT_EQ(groups[2]->caption.English(),
              "Drive -1"); // a volume whose disk is unknown runs alone
    ASSERT_EQ(groups[0]->rows.size(), 2u);
    EXPECT_EQ(groups[0]->rows[0].caption.English(), "Wipe freespace of drive /mnt/a/");
    EXPECT_EQ(groups[0]->rows[1].caption.English(), "Wipe freespace of drive /mnt/b/");
    // Both volumes of the shared disk are queued in one worker, in list order.
    EXPECT_EQ(groups[0]->worker->Jobs(),
              (std::vector<TWipeJob*>{groups[0]->rows[0].job.get(), groups[0]->rows[1].job.get()}));
    EXPECT_NE(groups[0]->worker.get(), groups[1]->worker.get());
    for (const TStatusRow* row : Rows()) {
        EXPECT_EQ(row->status, "In queue");
        const TWipeJob& job = *row->job;
        EXPECT_EQ(job.WipeType(), wt_freespace);
        EXPECT_EQ(job.WipeFiles(), std::vector<std::string>{job.Drive()});
        EXPECT_FALSE(job.DoClusterTips());
        EXPECT_TRUE(job.OverWriteFileNames());
        EXPECT_EQ(job.MethodGUID(), GUID_DOD);
        // Each job's log file exists as soon as the run is built, before any worker starts.
        EXPECT_TRUE(Exists(job.LogFileName()));
    }
    // Without cluster tips a free-space run has two stages.
    EXPECT_EQ(ctl_->Stages(), 2);
}

TEST_F(JobQueueTest, FileRunOnTwoVolumesRunsItsJobsOneAfterTheOtherInOneWorker) {
    const std::string a1 = File("A/one.txt"), a2 = File("A/two.txt"), b1 = File("B/three.txt");
    ctl_->BeginRun(jt_file);
    // The folders as the listing saw them travel with every job to its engine.
    platform::FolderIdentities listed;
    // Records device and inode of both folders, as the listing would have seen them.
    for (const char* folder : {"A/", "B/"}) {
        struct stat st {};
        ASSERT_EQ(::stat(dir_.File(folder).c_str(), &st), 0);
        listed[dir_.File(folder)] = {st.st_dev, st.st_ino};
    }
    // A/gone.txt was never written, so it gets no job and only three files are counted.
    ctl_->StartFileWhipeThread(
        {{{a1, ""}, {b1, ""}, {a2, ""}, {dir_.File("A/gone.txt"), ""}}, listed});
    const auto& groups = ctl_->StatusList().Groups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]->caption.English(), "Disk Zero: 10.00 GB");
    // Files are grouped per volume, and a2 joins A's job although it was listed after b1.
    ASSERT_EQ(groups[0]->rows.size(), 2u);
    EXPECT_EQ(groups[0]->rows[0].caption.English(), "2 files on drive " + dir_.File("A/"));
    // One file gives the singular caption, more give the plural one.
    EXPECT_EQ(groups[0]->rows[1].caption.English(), "1 file on drive " + dir_.File("B/"));
    TWipeJob& first = *groups[0]->rows[0].job;
    TWipeJob& second = *groups[0]->rows[1].job;
    EXPECT_EQ(first.WipeFiles(), (std::vector<std::string>{a1, a2}));
    // Each job carries the whole identity map, not only its own folder.
    EXPECT_EQ(first.FolderIdentities().size(), 2u);
    EXPECT_EQ(second.FolderIdentities().at(dir_.File("B/")).ino, listed[dir_.File("B/")].ino);

    // Held in its first job, the worker leaves the second queued.
    groups[0]->worker->Suspend();
    ctl_->StartWorkers();
    // Starting the workers selects the run's first job.
    EXPECT_EQ(ctl_->SelectedJob(), &first);
    HandleUntil([&] { return !seen_[first.STATUS_JOBID()].empty(); });
    // A job held at its first callback first reports zero percent.
    EXPECT_EQ(seen_[first.STATUS_JOBID()].front(), "In Progress (0.00 %) ...");
    EXPECT_EQ(second.STATUS_CurrentState(), wst_queued);
    EXPECT_EQ(ctl_->Details().currentStatus, "This job is currenty processed.");
    ctl_->PauseSelectedJob(); // the worker is held: this lets it go on

    // Answering Yes to the summary opens every job's log, in job order.
    answer_ = TNoticeAnswer::Yes;
    // The groups are cleared when the run ends, so the jobs may be gone by then; their log names
    // and IDs are copied first.
    const std::vector<std::string> logs = {first.LogFileName(), second.LogFileName()};
    const std::int32_t firstId = first.STATUS_JOBID(), secondId = second.STATUS_JOBID();
    // One worker serves both volumes, so its single end message ends the run.
    HandleUntil([&] { return ends_ == 1; });
    EXPECT_EQ(seen_[firstId].back(), "Finished");
    EXPECT_EQ(seen_[secondId].back(), "Finished");
    for (const std::string& f : {a1, a2, b1})
        EXPECT_FALSE(Exists(f)) << f;
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0].text.English(), kSummaryDone);
    EXPECT_EQ(opened_, logs);
    EXPECT_TRUE(ctl_->StatusList().Groups().empty());
    EXPECT_EQ(startPages_, 1);
}

TEST_F(JobQueueTest, LogNamesOfOneDayAreNumberedAcrossRunsAndMadeValid) {
    ::setenv("LC_ALL", "C", 1); // a short date with "/" (no thread runs yet)
    const std::string date = "12_11_26";
    ctl_->BeginRun(jt_file);
    // This first run has two jobs on two volumes and takes the plain name and "(1)"; the next run
    // of the same day goes on with "(2)".
    ctl_->StartFileWhipeThread({{{File("A/x"), ""}, {File("B/y"), ""}}, {}});
    ctl_->BeginRun(jt_file);
    ctl_->StartFileWhipeThread({{{File("A/z"), ""}}, {}});
    EXPECT_TRUE(Exists(dir_.File("logs/Files-" + date + ".htm")));
    EXPECT_TRUE(Exists(dir_.File("logs/Files-" + date + "(1).htm")));
    // Only the second run's rows remain after BeginRun, so the first row is its job.
    EXPECT_EQ(Rows()[0]->job->LogFileName(), dir_.File("logs/Files-" + date + "(2).htm"));

    disks_ = {{"/mnt/usb/", 1}};
    ctl_->BeginRun(jt_freespace);
    // The volume goes into the free-space log name with each '/' made '_'.
    ctl_->StartFreeSpaceWhipeThread({{"/mnt/usb/"}, true, true});
    EXPECT_EQ(Rows()[0]->job->LogFileName(),
              dir_.File("logs/Freespace@_mnt_usb_-" + date + ".htm"));
    // Disk 1 has no look, so its caption falls back to the drive number.
    EXPECT_EQ(ctl_->StatusList().Groups()[0]->caption.English(), "Drive 1");
}

TEST_F(JobQueueTest, ACheckedDiskIsOneJobAndCheckedPartitionsOfAnotherShareItsWorker) {
    ::setenv("LC_ALL", "C", 1);
    // Disk entries that name no device: the run is built, never started.
    const TDeviceInfo whole(3, false, {});
    const TDeviceInfo parted(4, false, {});
    TDevicePartitionInformation p1(&parted), p2(&parted), p5(&parted);
    p1.SetNumber(1);
    p2.SetNumber(2);
    p5.SetNumber(5);
    ctl_->BeginRun(jt_drive);
    // Disk 3's fourth field is true and yields one whole-disk job; disk 4's is false, so only its
    // checked partitions 1 and 5 become jobs, and partition 2 is skipped.
    ctl_->StartWipeThread({{{&whole, "Disk/Three: 1.00 GB", 1, true, {{&p1, "ignored", true}}},
                            {&parted,
                             "Disk Four: 2.00 GB",
                             0,
                             false,
                             {{&p1, "Partition 1", true},
                              {&p2, "Partition 2", false},
                              {&p5, "Partition 5", true}}}}});
    const auto& groups = ctl_->StatusList().Groups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0]->tag, 3);
    EXPECT_EQ(groups[0]->caption.English(), "Disk/Three: 1.00 GB");
    EXPECT_EQ(groups[0]->imageIndex, 1);
    ASSERT_EQ(groups[0]->rows.size(), 1u);
    const TWipeJob& disk = *groups[0]->rows[0].job;
    EXPECT_EQ(groups[0]->rows[0].caption.English(), "Complete Drive");
    EXPECT_EQ(disk.WipeType(), wt_device);
    EXPECT_TRUE(disk.ReininitDrive());
    // The caption's '/' becomes '_' and its ':' is dropped to make a valid file name.
    EXPECT_EQ(disk.LogFileName(), dir_.File("logs/Disk_Three 1.00 GB-12_11_26.htm"));

    ASSERT_EQ(groups[1]->rows.size(), 2u);
    EXPECT_EQ(groups[1]->rows[1].caption.English(), "Partition 5");
    const TWipeJob& part = *groups[1]->rows[1].job;
    EXPECT_EQ(part.WipeType(), wt_partitions);
    EXPECT_FALSE(part.ReininitDrive());
    ASSERT_EQ(part.WipeThread(), groups[1]->worker.get());
    EXPECT_EQ(groups[1]->worker->Jobs().size(), 2u);
    // Partition logs are named by disk and partition number, not by the row caption.
    EXPECT_EQ(part.LogFileName(), dir_.File("logs/Drive4_5-12_11_26.htm"));
}

TEST_F(JobQueueTest, AMessageForAnUnknownJobDoesNothing) {
    ctl_->BeginRun(jt_file);
    ctl_->StartFileWhipeThread({{{File("A/x"), ""}}, {}});
    // An ID above the counter's current value cannot belong to any job built so far.
    ctl_->OnThreadTerminate({WM_WIPEJOB, 1, JobIDCounter().Value() + 100});
    EXPECT_TRUE(seen_.empty());
    EXPECT_EQ(Rows()[0]->status, "In queue");
}

TEST_F(JobQueueTest, AbortAllResumesAPausedJobAndEndsEveryJobAborted) {
    const std::string a = File("A/keep.txt"), b = File("B/keep.txt");
    ctl_->BeginRun(jt_file);
    ctl_->StartFileWhipeThread({{{a, ""}, {b, ""}}, {}});
    TStatusGroup& group = *ctl_->StatusList().Groups()[0];
    const TWipeJob& first = *group.rows[0].job;
    group.worker->Suspend();
    ctl_->StartWorkers();
    // The worker holds at its first engine callback and shows its job paused.
    HandleUntil([&] { return first.STATUS_CurrentState() == wst_paused; });

    bool stop = false;
    // Answered No: stop comes back true and the job is not cancelled.
    ctl_->AbortAll(stop); // answered No
    EXPECT_TRUE(stop);
    EXPECT_FALSE(first.CancelJob());
    answer_ = TNoticeAnswer::Yes;
    const std::int32_t ids[] = {first.STATUS_JOBID(), group.rows[1].job->STATUS_JOBID()};
    // Answered Yes: every job is cancelled and the paused worker resumes, so it can see the
    // cancel.
    ctl_->AbortAll(stop);
    EXPECT_FALSE(stop);
    EXPECT_TRUE(ctl_->Cancelled());
    HandleUntil([&] { return ends_ == 1; });
    for (const std::int32_t id : ids)
        EXPECT_EQ(seen_[id].back(), "Aborted");
    // The second job never ran, so its file keeps its content.
    EXPECT_EQ(test::ReadFile(b), "secret data");
    // Both abort questions and the one summary.
    ASSERT_EQ(notices_.size(), 3u);
    EXPECT_EQ(notices_[0].text.English(), kAbortAllQuestion);
    // A cancelled run ends with the engine's "cancelled" result: a run with errors.
    EXPECT_EQ(notices_[2].text.English(), kSummaryErrors);
    EXPECT_EQ(startPages_, 1);
}

TEST_F(JobQueueTest, SummaryWaitsForAPausedJobOfAnotherWorkerAndComesOnce) {
    ctl_->BeginRun(jt_file);
    ctl_->StartFileWhipeThread({{{File("A/quick.txt"), ""}}, {}});
    // A second worker with a job of the other volume.
    auto extra = std::make_unique<TStatusGroup>();
    // A worker made by hand posts to the same target, so its end also counts in ends_.
    extra->worker = std::make_unique<TWipeThread>(target_, WM_WIPEJOB);
    TStatusGroup& other = *extra;
    ctl_->StatusList().Groups().push_back(std::move(extra));
    // Adds the file as a job to this hand-made group and its worker.
    ctl_->AddFileToJob(File("B/held.txt"), *other.worker, other);
    const TWipeJob& held = *other.rows[0].job;
    other.worker->Suspend();
    ctl_->StartWorkers();
    HandleUntil([&] { return ends_ == 1 && held.STATUS_CurrentState() == wst_paused; });
    // One end message while another worker holds a paused job: no summary, and both groups stay.
    ctl_->OnThreadTerminate({WM_WIPEJOB, 0, 0}); // as if the first worker ended now
    EXPECT_TRUE(notices_.empty());
    EXPECT_EQ(ctl_->StatusList().Groups().size(), 2u);

    ctl_->SelectJob(&held);
    ctl_->PauseSelectedJob(); // resume
    HandleUntil([&] { return ends_ == 2; });
    // A second end message after the summary must not sum the run up again.
    ctl_->OnThreadTerminate({WM_WIPEJOB, 0, 0}); // a late end message of the same run
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(startPages_, 1);
}

// A pause request that races the end of a short job: however it falls, the job ends finished
// and the run is summed up exactly once.
TEST_F(JobQueueTest, APauseThatRacesTheEndOfAJobNeverStrandsTheRun) {
    // Thirty rounds, so the pause has many chances to land both before and after the job ends.
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        const std::string file = File("A/race" + std::to_string(i) + ".txt", "x");
        // Each round must add exactly one summary to those shown before it.
        const std::size_t summaries = notices_.size();
        ctl_->BeginRun(jt_file);
        ctl_->StartFileWhipeThread({{{file, ""}}, {}});
        ctl_->StartWorkers();
        const std::int32_t id = Rows().front()->job->STATUS_JOBID();
        ctl_->PauseSelectedJob();
        const auto paused = [&] { return !seen_[id].empty() && seen_[id].back() == "Paused"; };
        HandleUntil([&] { return !ctl_->RunActive() || paused(); });
        // Only a run still going was paused, so this second call resumes it.
        if (ctl_->RunActive())
            ctl_->PauseSelectedJob(); // resume
        HandleUntil([&] { return !ctl_->RunActive(); });
        ASSERT_FALSE(seen_[id].empty());
        EXPECT_EQ(seen_[id].back(), "Finished");
        EXPECT_EQ(notices_.size(), summaries + 1);
        EXPECT_FALSE(std::filesystem::exists(file)) << "the file was wiped";
    }
}

// The window is closed mid-run: the controller cancels the held job and ends its worker without
// waiting for ever on the worker's end-of-thread send.
TEST_F(JobQueueTest, AControllerDestroyedMidRunEndsItsWorkerAtOnce) {
    ctl_->BeginRun(jt_file);
    ctl_->StartFileWhipeThread({{{File("A/held.txt"), ""}}, {}});
    ctl_->StatusList().Groups()[0]->worker->Suspend();
    ctl_->StartWorkers();
    const std::int32_t id = Rows().front()->job->STATUS_JOBID();
    HandleUntil([&] { return !seen_[id].empty() && seen_[id].back() == "Paused"; });
    const auto start = std::chrono::steady_clock::now();
    // Must cancel the held job and end its worker without the worker blocking on its end message.
    ctl_.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // The worker's end still reaches the target, but no controller is left to handle it.
    EXPECT_EQ(ends_, 1);
    EXPECT_TRUE(notices_.empty()) << "no summary after the end";
    EXPECT_EQ(startPages_, 0);
}

// The files vanished between listing and building: no worker is made, so none is left waiting;
// and a worker without jobs that is destroyed on the target's thread ends at once.
TEST_F(JobQueueTest, ARunThatFindsNothingToWipeLeavesNoWorkerBehind) {
    ctl_->BeginRun(jt_file);
    ctl_->StartFileWhipeThread({{{dir_.File("A/gone.txt"), ""}}, {}});
    // With no file left to wipe, no group and no worker are made.
    EXPECT_TRUE(ctl_->StatusList().Groups().empty());
    ctl_->StartWorkers();
    const auto start = std::chrono::steady_clock::now();
    ctl_.reset();
    {
        // A worker with no jobs, started and destroyed at the end of this block on the target's
        // thread.
        TWipeThread idle(target_, WM_WIPEJOB);
        idle.Start();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // Only the idle worker ends; the empty run sends nothing.
    EXPECT_EQ(ends_, 1);
    EXPECT_TRUE(notices_.empty());
}

TEST(JobStatus, TextsOfEveryState) {
    struct Case {
        TWipeState state;
        bool errors;
        std::string text;
    };
    const Case cases[] = {
        {wst_running, false, "In Progress (12,35 %) ..."},
        {wst_finished, false, "Finished"},
        {wst_finished, true, "Completed with errors"},
        {wst_paused, false, "Paused"},
        {wst_aborted, true, "Aborted"},
        {wst_queued, false, "In queue"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::Render(JobStatusText(c.state, c.errors, 12.346), {}, ','), c.text);
    // Free space: with cluster tips stage 2 is the middle third, without it the first half.
    EXPECT_EQ(JobStatusText(wst_running, false,
                            JobOverallProgress(jt_freespace, StageCount(jt_freespace, true), 2, 50))
                  .English(),
              "In Progress (50.00 %) ...");
    EXPECT_EQ(
        JobStatusText(wst_running, false,
                      JobOverallProgress(jt_freespace, StageCount(jt_freespace, false), 2, 50))
            .English(),
        "In Progress (25.00 %) ...");
    // Stage 0 of three at 80 percent gives 80 percent of one third, that is 80/3.
    EXPECT_EQ(JobOverallProgress(jt_freespace, 3, 0, 80), 0.0 + 80.0 / 3);
    // A file run has one stage, so its progress passes through unchanged.
    EXPECT_EQ(JobOverallProgress(jt_file, 1, 0, 42.5), 42.5);
}

// The texts the jobs hand on are filled in by the front end: the window in its language, with
// its separators, the command line in English.
TEST(JobStatus, TextsAreFilledInByTheFrontEndInItsLanguage) {
    const std::map<std::string, std::string> german = {
        {"In Progress (%.2f %%) ...", "In Bearbeitung (%.2f %%) ..."},
        {"Round %d/%d", "Durchgang %d von %d"},
        {"%d files on drive %s", "%d Dateien auf Laufwerk %s"},
    };
    // A text without an entry comes back as the English text.
    const platform::TTranslate translate = [&](std::string_view english) {
        const auto it = german.find(std::string(english));
        return it == german.end() ? std::string(english) : it->second;
    };
    const TText running = JobStatusText(wst_running, false, 50);
    // The separator replaces the decimal point after the translation, so the German text still
    // shows 50,00.
    EXPECT_EQ(platform::Render(running, translate, ','), "In Bearbeitung (50,00 %) ...");
    EXPECT_EQ(running.English(), "In Progress (50.00 %) ...");
    EXPECT_EQ(platform::Render(TText("Round %d/%d", {std::int64_t{2}, std::int64_t{3}}), translate),
              "Durchgang 2 von 3");
    EXPECT_EQ(
        platform::Render(TText("%d files on drive %s", {std::int64_t{12}, "/mnt/usb/"}), translate),
        "12 Dateien auf Laufwerk /mnt/usb/");
    // A text without a translation stays English; an argument that holds a "%" stays as it is.
    EXPECT_EQ(platform::Render(TText("Overwriting %s", {"100%d.txt"}), translate, ','),
              "Overwriting 100%d.txt");
}

TEST(JobStatus, DetailsOfAQueuedAndARunningJob) {
    TWipeJob job(nullptr);
    // A queued job offers cancelling but not pausing.
    TJobDetails queued = JobDetails(job, jt_file, 0);
    EXPECT_EQ(queued.currentStatus.English(),
              "This job is queued as another job for this drive is running.");
    EXPECT_EQ(queued.round.English(), "");
    EXPECT_EQ(queued.progress, 0);
    EXPECT_FALSE(queued.pauseEnabled);
    EXPECT_TRUE(queued.cancelEnabled);

    TKLWiper engine;
    bool cancel = false;
    job.SetSTATUS_CurrentState(wst_running);
    // Reports round 2 of 3 while overwriting a file; the details show only the file's base name,
    // and the job's progress becomes 25.
    job.OnWipeProgressCallBack(engine, "/home/u/report.pdf", STAGE_FILES, 2, 3, 0, 0, 1, 4, cancel);
    const TJobDetails running = JobDetails(job, jt_file, job.STATUS_CurrentProgress());
    ASSERT_TRUE(running.statusLine.has_value());
    EXPECT_EQ(running.statusLine->English(), "Overwriting report.pdf");
    EXPECT_EQ(running.round.English(), "Round 2/3");
    EXPECT_EQ(running.progress, 25);
    EXPECT_EQ(running.pauseCaption.English(), "Pause Job");
    job.SetSTATUS_CurrentState(wst_paused);
    EXPECT_EQ(JobDetails(job, jt_file, 25).pauseCaption.English(), "Resume Job");
}

TEST(TimeEstimate, CalculatesThenJumpsAfterTenSecondsAndCountsDown) {
    std::uint32_t tick = 100000;
    system_clock::time_point wall = kNoon;
    // Replaces the tick source only while this test runs.
    const platform::ScopedTickSource ticks([&] { return tick; });
    const auto advance = [&](std::uint32_t ms) {
        tick += ms;
        wall += std::chrono::milliseconds(ms);
    };
    TTimeEstimator estimate([&] { return wall; });
    estimate.StartRun();
    // The run has just started, so whatever the progress, it is still calculating.
    EXPECT_EQ(estimate.GetFormattedEstimatedTime(10).English(),
              kCalculating); // no second has passed
    advance(5000);
    // After 5 s, 0.009 percent is still too little to estimate.
    EXPECT_EQ(estimate.GetFormattedEstimatedTime(0.009).English(), kCalculating);
    advance(11000);
    // 16 s for 20 %, and 11 s for the last 19.991 %: 80 % at 0.8 + 0.275 s per percent.
    EXPECT_EQ(estimate.GetFormattedEstimatedTime(20).English(), "00:01:26");
    advance(1100);
    // After 1.1 s more the estimate counts down by one second instead of being worked out again.
    EXPECT_EQ(estimate.GetFormattedEstimatedTime(21).English(), "00:01:25");
    advance(1100);
    EXPECT_EQ(estimate.GetFormattedEstimatedTime(22).English(), "00:01:24");
    // 5 + 11 + 1.1 + 1.1 s make 18.2 s, shown as whole seconds.
    EXPECT_EQ(estimate.TimeSpent(), "00:00:18");

    // A new run starts from nothing.
    estimate.StartRun();
    advance(2000);
    // Only 2 s have passed since StartRun, so even 50 percent still shows the calculating text.
    EXPECT_EQ(estimate.GetFormattedEstimatedTime(50).English(), kCalculating);
}

TEST(TimeEstimate, DurationsKeepEveryDigitOfTheHours) {
    EXPECT_EQ(FormatDuration(0), "00:00:00");
    EXPECT_EQ(FormatDuration(3661), "01:01:01");
    // Hours are not cut to two digits: 100 hours and 59 s give "100:00:59".
    EXPECT_EQ(FormatDuration(100 * 3600 + 59), "100:00:59");
}

} // namespace
} // namespace purgix
