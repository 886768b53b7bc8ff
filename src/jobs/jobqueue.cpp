/*
 * Turns the front end's selections into wipe jobs, groups them into status groups that each own
 * one worker thread, and follows the workers' messages until every job of a run is done. A group's
 * tag is a disk number for drive and free-space jobs, and 0 for file jobs, so jobs on one disk
 * share one worker. Groups taken off the list wait in FRetired until their workers have finished.
 * A run goes BeginRun, then one of the Start...Thread builders, then StartWorkers. After that,
 * OnThreadTerminate updates the rows and calls Summary once no job is busy.
 */
#include "jobs/jobqueue.h"

#include "drives/devices.h"
#include "drives/vwin32.h"
#include "platform/direntry.h"
#include "platform/fileops.h"
#include "platform/notify.h"
#include "platform/text.h"
#include "wipe/wipeutils.h"

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace purgix {
namespace {

using platform::TNotice;
using platform::TNoticeAnswer;
using platform::TNoticeButtons;
using platform::TNoticeKind;

const TText kInQueue(PURGIX_TEXT("Engine", "In queue"));

// Queued and paused jobs count as busy too, so a run with such jobs is not summed up, and Shutdown
// and AbortAll cancel them.
bool Busy(const TWipeJob& job) {
    const TWipeState s = job.STATUS_CurrentState();
    return s == wst_running || s == wst_paused || s == wst_queued;
}

// The block devices right below `kernelName` (sysfs "slaves").
std::vector<std::string> Slaves(const std::string& kernelName) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error_code overload, a device without a slaves directory yields an empty list
    // instead of an exception.
    for (const auto& entry :
         std::filesystem::directory_iterator("/sys/class/block/" + kernelName + "/slaves", ec))
        names.push_back(entry.path().filename().string());
    return names;
}

// The disk number of a block device, following stacked devices down to a disk.
int DiskOfDevice(const std::string& kernelName, std::set<std::string>& seen) {
    // Each name is visited once, so a loop in the sysfs links ends in -1.
    if (!seen.insert(kernelName).second)
        return -1;
    int type = -1, number = -1, partition = -1;
    // A device that resolves to a disk number directly ends the search. Otherwise the devices
    // below it are tried in order, and the first that reaches a disk wins.
    if (GetDeviceNumberOfPath("/dev/" + kernelName, type, number, partition) && number >= 0)
        return number;
    for (const std::string& below : Slaves(kernelName))
        if (const int n = DiskOfDevice(below, seen); n >= 0)
            return n;
    return -1;
}

} // namespace

// Lists the devices with extended information and takes the first whose number matches; the look
// records removable media, which CaptionGroups turns into image 1.
TDiskLook DiskLookOf(int number) {
    // With the extended facts: the caption starts with the disk's name.
    for (const auto& disk : ListDeviceInfos(true))
        if (disk->DeviceNumber() == number)
            return {true, DiskCaption(*disk), disk->Geometry().MediaType == RemovableMedia};
    return {};
}

int PhysicalDiskOfVolume(const std::string& mountPoint) {
    int type = -1, number = -1, partition = -1;
    if (GetDriveDeviceNumber(mountPoint, type, number, partition) && number >= 0)
        return number;
    // Fallback for stacked volumes: the kernel name after the last '/' of the device path, e.g.
    // dm-0 from /dev/dm-0, is followed down its slaves.
    const std::string device = GetVolumeDevicePath(mountPoint);
    const std::size_t slash = device.rfind('/');
    if (device.empty() || slash == std::string::npos)
        return -1;
    std::set<std::string> seen;
    return DiskOfDevice(device.substr(slash + 1), seen);
}

// Pointers into the groups' row vectors, in group order. Adding rows to a group can invalidate
// them, so callers take them fresh each time.
std::vector<TStatusRow*> TStatusList::Rows() {
    std::vector<TStatusRow*> rows;
    for (auto& g : FGroups)
        for (TStatusRow& r : g->rows)
            rows.push_back(&r);
    return rows;
}

std::vector<const TWipeJob*> TStatusList::Jobs() const {
    std::vector<const TWipeJob*> jobs;
    for (const auto& g : FGroups)
        for (const TStatusRow& r : g->rows)
            jobs.push_back(r.job.get());
    return jobs;
}

// True also when groups exist but hold no rows.
bool TStatusList::Empty() const {
    for (const auto& g : FGroups)
        if (!g->rows.empty())
            return false;
    return true;
}

TStatusRow* TStatusList::ItemByJob(const TWipeJob* job) {
    for (auto& g : FGroups)
        for (TStatusRow& r : g->rows)
            if (r.job.get() == job)
                return &r;
    return nullptr;
}

TStatusGroup* TStatusList::GroupByTag(int tag) {
    for (auto& g : FGroups)
        if (g->tag == tag)
            return g.get();
    return nullptr;
}

TJobController::TJobController(platform::TMessageTarget& wnd, TJobEnvironment env)
    : FWnd(wnd), FEnv(std::move(env)), FEstimator(FEnv.clock) {
    // Missing callbacks get defaults here, so later code calls diskOfVolume, volumeOfPath and
    // clock without checking them.
    if (!FEnv.diskOfVolume)
        FEnv.diskOfVolume = PhysicalDiskOfVolume;
    if (!FEnv.volumeOfPath)
        FEnv.volumeOfPath = ExtractDrive;
    if (!FEnv.clock)
        FEnv.clock = std::chrono::system_clock::now;
    if (!FEnv.diskLook)
        FEnv.diskLook = DiskLookOf;
}

TJobController::~TJobController() {
    Shutdown();
}

void TJobController::Shutdown() {
    // Runs only once; the destructor calls it again.
    if (FShutDown)
        return;
    // From here on no message changes the list or calls out to the front end, which may be
    // half gone already; the end-of-thread sends are still answered.
    FShutDown = true;
    FRunActive = false;
    FSelected = nullptr;
    // Every group moves to FRetired first, so the list is empty while the workers finish.
    for (auto& g : FList.TakeAll())
        FRetired.push_back(std::move(g));
    for (auto& g : FRetired) {
        for (TStatusRow& row : g->rows)
            if (Busy(*row.job))
                row.job->SetCancelJob(true);
        // Busy jobs are cancelled before their worker is resumed, so a suspended worker wakes into
        // the cancellation.
        g->worker->Resume();
    }
    FWnd.Wake();
    // Messages are pumped in slices of up to a second until every worker has finished, so each
    // worker's end-of-thread send gets its answer.
    while (!WorkersFinished())
        FWnd.ProcessMessagesUntil([this] { return WorkersFinished(); },
                                  std::chrono::steady_clock::now() + std::chrono::seconds(1));
    // Each group releases its worker before its jobs.
    FRetired.clear();
}

std::string TJobController::Today() const {
    return ShortDateText(FEnv.clock());
}

void TJobController::ClearList() {
    FSelected = nullptr;
    for (auto& g : FList.TakeAll())
        FRetired.push_back(std::move(g));
    // A worker that has handed in its end message only leaves its thread; the others keep
    // their groups until then.
    std::erase_if(FRetired, [](const std::unique_ptr<TStatusGroup>& g) {
        // A group whose worker never started, or has finished, is destroyed now; the others stay
        // retired until a later ClearList or Shutdown.
        return !g->worker->Started() || g->worker->Finished();
    });
}

// A worker that never started counts as finished.
bool TJobController::WorkersFinished() const {
    const auto finished = [](const std::unique_ptr<TStatusGroup>& g) {
        return !g->worker->Started() || g->worker->Finished();
    };
    return std::all_of(FList.Groups().begin(), FList.Groups().end(), finished) &&
           std::all_of(FRetired.begin(), FRetired.end(), finished);
}

void TJobController::WMStartJobs(TJobType type, const TFileSelection& files,
                                 const TFreeSpaceSelection& freeSpace,
                                 const TDriveSelection& drives) {
    // BeginRun clears the previous list first, so the builders below start with no groups. Workers
    // start only once every job of the run exists.
    BeginRun(type);
    switch (type) {
    case jt_file:
        StartFileWhipeThread(files);
        break;
    case jt_freespace:
        StartFreeSpaceWhipeThread(freeSpace);
        break;
    case jt_drive:
        StartWipeThread(drives);
        break;
    default:
        break;
    }
    StartWorkers();
}

void TJobController::BeginRun(TJobType type) {
    FEstimator.StartRun();
    FJobType = type;
    FCancel = false;
    // After Shutdown a new run stays inactive.
    FRunActive = !FShutDown;
    FTimeSpent = FormatDuration(0);
    FEstimate = TText(std::string(kCalculating));
    FDetails = TJobDetails{};
    FDetails.currentStatus = PURGIX_TEXT("Engine", "Click on a job to show details.");
    ClearList();
}

void TJobController::StartWorkers() {
    for (auto& g : FList.Groups())
        g->worker->Start();
    const std::vector<TStatusRow*> rows = FList.Rows();
    // The first row of the first group becomes the selection, so its status reports fill FDetails;
    // with no rows, the selection is cleared.
    SelectJob(rows.empty() ? nullptr : rows.front()->job.get());
}

void TJobController::SelectJob(const TWipeJob* job) {
    FSelected = job;
}

TStatusGroup& TJobController::GroupOf(int tag) {
    TStatusGroup* group = FList.GroupByTag(tag);
    // Returns the existing group with this tag or creates one, so all callers with the same tag
    // share a worker.
    return group != nullptr ? *group : AddGroup(tag);
}

TStatusGroup& TJobController::AddGroup(int tag) {
    auto group = std::make_unique<TStatusGroup>();
    // Each group gets its own worker, which reports to the window through WM_WIPEJOB.
    group->worker = std::make_unique<TWipeThread>(FWnd, platform::WM_WIPEJOB);
    group->tag = tag;
    FList.Groups().push_back(std::move(group));
    return *FList.Groups().back();
}

std::unique_ptr<TWipeJob> TJobController::CreateJob(TWipeThread* worker,
                                                    const std::string& fileName) {
    auto job = std::make_unique<TWipeJob>(worker);
    job->SetAlgorithmFile(FEnv.algorithmFile);
    job->SetMethodGUID(FEnv.methodGUID);
    job->SetVerify(FEnv.verify);
    job->SetCreateLogFile(FEnv.createLogs);
    // The setter creates the file at once, so the next job of that name gets "(1)".
    if (FEnv.createLogs)
        job->SetLogFileName(GetUniqueFileName(FEnv.logFileDir + MakeValidFileName(fileName)));
    return job;
}

void TJobController::CaptionGroups() {
    for (auto& g : FList.Groups()) {
        // Without a diskLook callback or a valid look, the caption falls back to "Drive N" built
        // from the tag.
        const TDiskLook look = FEnv.diskLook ? FEnv.diskLook(g->tag) : TDiskLook{};
        if (look.valid) {
            g->caption = TText("%s", {look.caption});
            g->imageIndex = look.removable ? 1 : 0;
        } else {
            g->caption = TText(PURGIX_TEXT("Engine", "Drive %d"), {std::int64_t{g->tag}});
            g->imageIndex = 0;
        }
    }
}

void TJobController::StartWipeThread(const TDriveSelection& selection) {
    for (const TDriveSelection::Disk& disk : selection.disks) {
        const auto addGroup = [&]() -> TStatusGroup& {
            // Drive groups are tagged with the device number, or -1 when the entry has no device.
            TStatusGroup& g = AddGroup(disk.disk != nullptr ? disk.disk->DeviceNumber() : -1);
            g.caption = TText("%s", {disk.caption});
            g.imageIndex = disk.imageIndex;
            return g;
        };
        // A checked whole disk becomes a single device job, and its partitions are not looked at.
        if (disk.checked && disk.disk != nullptr) {
            TStatusGroup& g = addGroup();
            auto job = CreateJob(g.worker.get(), disk.caption + "-" + Today() + ".htm");
            job->SetWipeType(wt_device);
            job->SetReininitDrive(FEnv.reinitDrive);
            job->Disks().emplace_back(*disk.disk);
            g.worker->Jobs().push_back(job.get());
            g.rows.push_back({std::move(job), PURGIX_TEXT("Engine", "Complete Drive"), kInQueue});
            continue;
        }
        // For a disk not wiped whole, the group is made at the first checked partition, so a disk
        // with none checked adds no group.
        TStatusGroup* group = nullptr;
        for (const TDriveSelection::Partition& part : disk.partitions) {
            if (!part.checked || part.entry == nullptr || part.entry->Device() == nullptr)
                continue;
            if (group == nullptr)
                group = &addGroup();
            const TDeviceInfo* owner = part.entry->Device();
            // The check above already ensures that owner is set, so the number comes from the
            // partition's own device.
            const int diskNumber = owner != nullptr ? owner->DeviceNumber() : group->tag;
            auto job = CreateJob(group->worker.get(), "Drive" + std::to_string(diskNumber) + "_" +
                                                          std::to_string(part.entry->Number()) +
                                                          "-" + Today() + ".htm");
            // Partition jobs are set not to re-initialize the drive, whatever FEnv says.
            job->SetReininitDrive(false);
            job->SetWipeType(wt_partitions);
            job->Partitions().emplace_back(*part.entry);
            group->worker->Jobs().push_back(job.get());
            group->rows.push_back({std::move(job), TText("%s", {part.caption}), kInQueue});
        }
    }
}

void TJobController::StartFreeSpaceWhipeThread(const TFreeSpaceSelection& selection) {
    // Kept on the controller, so every free-space job of the run gets the same two settings.
    FClusterTips = selection.clusterTips;
    FDeletedNames = selection.deletedNames;
    for (const std::string& volume : selection.volumes) {
        const int disk = FEnv.diskOfVolume(volume);
        // A volume whose disk cannot be found shares its worker with no other.
        TStatusGroup& group = disk >= 0 ? GroupOf(disk) : AddGroup(disk);
        AddFreeSpaceJob(volume, *group.worker, group);
    }
    // Captions are set once all groups exist, from the disk look of each tag.
    CaptionGroups();
}

void TJobController::AddFreeSpaceJob(const std::string& mountPoint, TWipeThread& worker,
                                     TStatusGroup& group) {
    // A free-space job records its mount point both as its drive and as the only entry of
    // WipeFiles.
    auto job = CreateJob(&worker, "Freespace@" + mountPoint + "-" + Today() + ".htm");
    job->SetWipeType(wt_freespace);
    job->SetDoClusterTips(FClusterTips);
    job->SetOverWriteFileNames(FDeletedNames);
    job->SetDrive(mountPoint);
    job->WipeFiles().push_back(mountPoint);
    worker.Jobs().push_back(job.get());
    group.rows.push_back({std::move(job),
                          TText(PURGIX_TEXT("Engine", "Wipe freespace of drive %s"), {mountPoint}),
                          kInQueue});
}

void TJobController::StartFileWhipeThread(const TFileSelection& selection) {
    // Every file job shares one worker, made with the first job.
    const auto add = [this](const std::string& path) -> TWipeJob& {
        TStatusGroup& group = GroupOf(0);
        return AddFileToJob(path, *group.worker, group);
    };
    for (const TFileSelection::Row& row : selection.rows) {
        std::string resolved;
        TWipeJob* job = nullptr;
        // Existing files and directories are added under their resolved path. Anything else that
        // exists is added under the path as given, and a missing path adds nothing.
        if (FileExistsEx(row.path, resolved, true, false, true) ||
            DirectoryExistsEx(platform::WithTrailingSlash(row.path), resolved, true, true))
            job = &add(resolved);
        else if (platform::EntryKindOfPath(row.path) != platform::EntryKind::missing)
            // A device node, fifo or socket: the engine removes it as a name.
            job = &add(row.path);
        // A log note goes to the job that took the row's path, which may already hold other files
        // of that volume.
        if (const auto note = selection.logNotes.find(row.path);
            job != nullptr && note != selection.logNotes.end())
            job->LogNotes().push_back(note->second);
        // The index file is added as a path of its own and gets no note.
        if (!row.indexFile.empty())
            add(row.indexFile);
    }
    // Once all rows are added, every job of the run receives the same folder identities.
    for (TStatusRow* row : FList.Rows())
        row->job->FolderIdentities() = selection.folders;
    CaptionGroups();
}

TWipeJob& TJobController::AddFileToJob(const std::string& path, TWipeThread& worker,
                                       TStatusGroup& group) {
    // Files are grouped by the volume of their path, one job per volume: a later file of the same
    // volume joins the existing job.
    const std::string drive = FEnv.volumeOfPath(path);
    for (TStatusRow* row : FList.Rows()) {
        if (row->job->Drive() == drive) {
            row->job->WipeFiles().push_back(path);
            // E.g. a third file on the same volume turns the caption into "3 files on drive"
            // followed by that volume.
            row->caption =
                TText(PURGIX_TEXT("Engine", "%d files on drive %s"),
                      {static_cast<std::int64_t>(row->job->WipeFiles().size()), row->job->Drive()});
            return *row->job;
        }
    }
    auto job = CreateJob(&worker, "Files-" + Today() + ".htm");
    job->SetWipeType(wt_file);
    job->SetDrive(drive);
    job->WipeFiles().push_back(path);
    worker.Jobs().push_back(job.get());
    // The row owns the job after the move. The reference stays valid because the job object itself
    // does not move.
    TWipeJob& added = *job;
    group.rows.push_back(
        {std::move(job), TText(PURGIX_TEXT("Engine", "1 file on drive %s"), {drive}), kInQueue});
    return added;
}

void TJobController::OnThreadTerminate(const platform::TMessage& message) {
    if (FShutDown)
        return;
    // A nonzero wParam is a job's status report, matched by the job ID in lParam; an unknown ID is
    // ignored.
    if (message.wParam != 0) {
        for (TStatusRow* row : FList.Rows()) {
            if (row->job->STATUS_JOBID() == message.lParam) {
                OnJobStatusChanged(*row->job);
                return;
            }
        }
        return;
    }
    // Zero marks a worker's end. The run is summed up only while it is active and no row is busy,
    // so the last worker to end triggers the summary.
    if (!FRunActive)
        return;
    for (TStatusRow* row : FList.Rows())
        if (Busy(*row->job))
            return;
    Summary();
}

void TJobController::Summary() {
    // A second worker that ends while the question is open finds the run summed up already.
    FRunActive = false;
    const std::vector<TStatusRow*> rows = FList.Rows();
    bool errors = false;
    for (const TStatusRow* row : rows)
        errors = errors || row->job->STATUS_HasErrors();
    if (errors) {
        if (platform::Notify({TNoticeKind::Warning, std::string(kSummaryErrors),
                              TNoticeButtons::YesNo, platform::TQuestion::ShowErrorLog}) ==
            TNoticeAnswer::Yes) {
            // Each failing job's error log is appended after a CRLF, in row order.
            std::string text;
            for (const TStatusRow* row : rows)
                if (row->job->STATUS_HasErrors())
                    text += "\r\n" + row->job->LogDataError();
            if (FEnv.showReport)
                FEnv.showReport(text);
        }
    } else if (platform::Notify({TNoticeKind::Information, std::string(kSummaryDone),
                                 TNoticeButtons::YesNo, platform::TQuestion::OpenLogFiles}) ==
               TNoticeAnswer::Yes) {
        if (FEnv.openLog)
            for (const TStatusRow* row : rows)
                FEnv.openLog(row->job->LogFileName(), FEnv.logFileDir);
    }
    // The list is cleared whatever the answer; workers still running keep their groups in
    // FRetired.
    ClearList();
    if (FEnv.showStartPage)
        FEnv.showStartPage();
}

void TJobController::OnJobStatusChanged(const TWipeJob& job) {
    const int stages = Stages();
    // The overall percent combines the job's current stage and its progress with the run's number
    // of stages.
    const double percent = JobOverallProgress(FJobType, stages, job.STATUS_CurrentStage(),
                                              job.STATUS_CurrentProgress());
    if (TStatusRow* row = FList.ItemByJob(&job)) {
        row->status = JobStatusText(job.STATUS_CurrentState(), job.STATUS_HasErrors(), percent);
        FTimeSpent = FEstimator.TimeSpent();
        if (FSelected == &job) {
            TJobDetails details = JobDetails(job, FJobType, percent);
            // A report without a status line of its own keeps the line shown before.
            if (!details.statusLine)
                details.statusLine = FDetails.statusLine;
            FDetails = std::move(details);
        }
    }
    const std::vector<const TWipeJob*> jobs = FList.Jobs();
    // The estimate is recomputed over every job in the list, not only the one that reported.
    if (!jobs.empty())
        FEstimate = FEstimator.SetEstimatedTime(jobs, FJobType, stages);
    if (FEnv.jobStatusChanged)
        FEnv.jobStatusChanged(job);
}

void TJobController::PauseSelectedJob() {
    TStatusRow* row = FList.ItemByJob(FSelected);
    if (row == nullptr)
        return;
    // Requests only: the worker moves its job between running and paused at its gate, so a
    // job that ends meanwhile stays finished.
    TWipeThread* worker = row->job->WipeThread();
    // The toggle acts on the worker, which this job shares with every job of its group.
    if (worker->Suspended())
        worker->Resume();
    else
        worker->Suspend();
}

void TJobController::CancelSelectedJob() {
    // Only the selected job is asked to cancel.
    if (TStatusRow* row = FList.ItemByJob(FSelected))
        row->job->SetCancelJob(true);
}

void TJobController::AbortAll(bool& stop) {
    // stop stays true when there is nothing to abort or the user declines; it becomes false only
    // when the abort goes ahead.
    stop = true;
    if (FList.Empty())
        return;
    if (platform::Notify({TNoticeKind::Confirmation, std::string(kAbortAllQuestion),
                          TNoticeButtons::YesNo, platform::TQuestion::AbortAllJobs}) !=
        TNoticeAnswer::Yes)
        return;
    stop = false;
    FCancel = true;
    // Cancelled before a held worker is let go, so that it sees the cancellation at once.
    for (TStatusRow* row : FList.Rows())
        if (Busy(*row->job))
            row->job->SetCancelJob(true);
    // Every worker is resumed, so suspended ones reach the cancellation.
    for (auto& g : FList.Groups())
        g->worker->Resume();
}

} // namespace purgix
