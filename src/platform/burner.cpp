#include "platform/burner.h"

#include "platform/debug.h"
#include "platform/syserror.h"

#include <libburn/libburn.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>

namespace purgix::platform {

using namespace burn; // libburn declares its C interface in this namespace for C++

namespace {

// The program's cache between the image file and the drive.
constexpr int kCacheBytes = 4194304;
constexpr int kBlockBytes = 2048;
constexpr auto kWatchInterval = std::chrono::milliseconds(50);

// The library is started by its first user in the process and finished after its last one.
std::mutex& LibraryMutex() {
    static std::mutex m;
    return m;
}
int& LibraryUsers() {
    static int users = 0;
    return users;
}

// One user of the library; the last one to go finishes it.
struct LibraryUse {
    LibraryUse() = default;
    LibraryUse(const LibraryUse&) = delete;
    LibraryUse& operator=(const LibraryUse&) = delete;
    ~LibraryUse() {
        const std::lock_guard lock(LibraryMutex());
        if (--LibraryUsers() == 0)
            burn_finish();
    }
};

std::shared_ptr<void> StartLibrary() {
    const std::lock_guard lock(LibraryMutex());
    if (LibraryUsers() == 0) {
        if (burn_initialize() == 0)
            return nullptr;
        // Messages of severity SORRY and above are queued for the program; none are printed.
        burn_msgs_set_severities(const_cast<char*>("SORRY"), const_cast<char*>("NEVER"),
                                 const_cast<char*>("libburn: "));
    }
    ++LibraryUsers();
    return std::make_shared<LibraryUse>();
}

// The first message of the library's queue (all of them go to the debug output), or empty.
std::string TakeMessages() {
    std::string first;
    int code = 0;
    int osErrno = 0;
    char text[BURN_MSGS_MESSAGE_LEN];
    char severity[80];
    while (burn_msgs_obtain(const_cast<char*>("ALL"), &code, text, &osErrno, severity) == 1) {
        std::string message = text;
        if (osErrno != 0)
            message += ": " + SysErrorMessage(osErrno);
        DebugOutput(std::string("Burner ") + severity + ": " + message);
        if (first.empty())
            first = message;
    }
    return first;
}

std::string Trimmed(const char* text) {
    std::string s = text;
    s.erase(s.find_last_not_of(' ') + 1);
    s.erase(0, s.find_first_not_of(' '));
    return s;
}

// The libburn address of a pseudo drive named in the environment, or empty when the entry is
// not one to offer: a relative path, a file descriptor or standard output, or anything that is
// not a regular file or a pipe (devices are written by the raw writer only).
std::string PseudoDriveAddress(std::string entry) {
    const std::string prefix = "stdio:";
    if (entry.rfind(prefix, 0) == 0)
        entry.erase(0, prefix.size());
    if (entry.empty())
        return prefix; // the null drive: it writes nothing
    if (entry.front() != '/' || entry.rfind("/dev/fd/", 0) == 0 || entry.rfind("/proc/", 0) == 0)
        return {};
    struct stat st {};
    if (::stat(entry.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode))
        return {};
    return prefix + entry;
}

TDeviceCapabilities CapabilitiesOf(const burn_drive_info& info, int role) {
    switch (role) {
    case 1: {
        TDeviceCapabilities caps = 0;
        if (info.write_cdr)
            caps |= dcWriteCDR;
        if (info.write_cdrw)
            caps |= dcWriteCDRW;
        if (info.write_dvdr)
            caps |= dcWriteDVDR;
        if (info.write_dvdram)
            caps |= dcWriteDVDRAM;
        return caps;
    }
    case 2: // random access pseudo drive: like DVD-RAM
        return dcWriteDVDRAM;
    case 3: // sequential pseudo drive (a pipe): like a blank DVD-R
    case 5:
        return dcWriteDVDR;
    default: // the null drive, read-only files
        return 0;
    }
}

} // namespace

// A drive taken for this program.
struct TBurner::TDriveSlot {
    burn_drive_info* info = nullptr;
    std::string address;

    burn_drive* Drive() const { return info[0].drive; }
    ~TDriveSlot() {
        burn_drive_release(info[0].drive, 0);
        burn_drive_info_free(info);
    }
};

// Everything one burn uses; freed once the drive is idle again.
struct TBurner::TJob {
    burn_source* file = nullptr;
    burn_source* fifo = nullptr;
    burn_track* track = nullptr;
    burn_session* session = nullptr;
    burn_disc* disc = nullptr;
    burn_write_opts* options = nullptr;
    burn_drive* drive = nullptr;

    ~TJob() {
        if (options != nullptr)
            burn_write_opts_free(options);
        if (disc != nullptr)
            burn_disc_free(disc);
        if (session != nullptr)
            burn_session_free(session);
        if (track != nullptr)
            burn_track_free(track);
        if (fifo != nullptr)
            burn_source_free(fifo);
        if (file != nullptr)
            burn_source_free(file);
    }
};

TBurner::TBurner(TMessageTarget& events) : FEvents(events) {}

TBurner::~TBurner() {
    if (FWatcher.joinable()) {
        Abort();
        FWatcher.join();
    }
    ReleaseDevice();
}

void TBurner::ReleaseDevice() {
    FDrive.reset();
    FDevice.clear();
    FCapabilities = 0;
    FSessions = 0;
    FFreeBlocks = 0;
}

bool TBurner::InitializeASPI() {
    if (!FLibrary)
        FLibrary = StartLibrary();
    if (!FLibrary) {
        DebugOutput("Burner: the burning library cannot be started");
        return false;
    }
    if (Burning())
        return true;
    if (FWatcher.joinable())
        FWatcher.join();
    // A scan refuses to run while this program holds a drive.
    ReleaseDevice();
    FDevices.clear();
    FAddresses.clear();
    burn_drive_info* infos = nullptr;
    unsigned int count = 0;
    while (burn_drive_scan(&infos, &count) == 0)
        ::usleep(1000);
    for (unsigned int i = 0; i < count; ++i) {
        char address[BURN_DRIVE_ADR_LEN] = {};
        if (burn_drive_d_get_adr(infos[i].drive, address) > 0) {
            FDevices.push_back(Trimmed(infos[i].vendor) + " " + Trimmed(infos[i].product) + " (" +
                               address + ")");
            FAddresses.push_back(address);
        }
        // Drives are left alone until one is chosen.
        burn_drive_info_forget(&infos[i], 0);
    }
    if (infos != nullptr)
        burn_drive_info_free(infos);
    if (const char* pseudo = std::getenv(kBurnDrivesVariable)) {
        const std::string list = pseudo;
        for (std::size_t start = 0; start <= list.size();) {
            const std::size_t end = std::min(list.find(';', start), list.size());
            const std::string entry = list.substr(start, end - start);
            start = end + 1;
            if (entry.empty())
                continue;
            const std::string address = PseudoDriveAddress(entry);
            if (address.empty()) {
                DebugOutput("Burner: not offered as a pseudo drive: " + entry);
                continue;
            }
            FDevices.push_back(address);
            FAddresses.push_back(address);
        }
    }
    TakeMessages();
    return true;
}

void TBurner::SetDevice(const std::string& line) {
    if (Burning() || (FDrive && line == FDevice))
        return;
    ReleaseDevice();
    const auto it = std::find(FDevices.begin(), FDevices.end(), line);
    if (it == FDevices.end() || !FLibrary)
        return;
    const std::string address = FAddresses[static_cast<std::size_t>(it - FDevices.begin())];
    auto slot = std::make_unique<TDriveSlot>();
    slot->address = address;
    if (burn_drive_scan_and_grab(&slot->info, const_cast<char*>(address.c_str()), 1) != 1) {
        DebugOutput("Burner: cannot take " + address + ": " + TakeMessages());
        return;
    }
    FDevice = line;
    FCapabilities = CapabilitiesOf(slot->info[0], burn_drive_get_drive_role(slot->Drive()));
    FDrive = std::move(slot);
    TakeMessages();
}

void TBurner::GetDiskInformation() {
    FSessions = 0;
    FFreeBlocks = 0;
    if (!FDrive || Burning())
        return;
    burn_drive* drive = FDrive->Drive();
    const int role = burn_drive_get_drive_role(drive);
    if (role == 1)
        burn_drive_re_assess(drive, 0); // the disc may have been changed since
    switch (burn_disc_get_status(drive)) {
    case BURN_DISC_BLANK:
        break;
    case BURN_DISC_APPENDABLE:
    case BURN_DISC_FULL: {
        int sessions = 0;
        if (burn_disc* disc = burn_drive_get_disc(drive)) {
            burn_disc_get_sessions(disc, &sessions);
            burn_disc_free(disc);
        }
        FSessions = static_cast<std::int16_t>(std::clamp(sessions, 1, 0x7FFF));
        break;
    }
    default: // no disc, or none that can be written
        break;
    }
    // libburn takes a file that already holds data for a blank rewritable medium.
    if (role == 2) {
        struct stat st {};
        if (::stat(FDrive->address.c_str() + 6, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
            FSessions = std::max<std::int16_t>(FSessions, 1);
    }
    burn_write_opts* options = burn_write_opts_new(drive);
    const off_t space = options != nullptr ? burn_disc_available_space(drive, options) : 0;
    if (options != nullptr)
        burn_write_opts_free(options);
    FFreeBlocks = static_cast<std::uint32_t>(
        std::clamp<off_t>(space / kBlockBytes, 0, std::numeric_limits<std::uint32_t>::max()));
    TakeMessages();
}

bool TBurner::BurnISOImage(const std::string& isoFile, std::string& error) {
    if (!FDrive) {
        error = "No drive is selected.";
        return false;
    }
    if (Burning()) {
        error = "A burn is already under way.";
        return false;
    }
    if (FWatcher.joinable())
        FWatcher.join();
    struct stat st {};
    if (::stat(isoFile.c_str(), &st) != 0) {
        error = isoFile + ": " + SysErrorMessage(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = isoFile + " is not a file";
        return false;
    }
    TakeMessages(); // what came before is not this burn's
    auto job = std::make_unique<TJob>();
    job->drive = FDrive->Drive();
    job->file = burn_file_source_new(isoFile.c_str(), nullptr);
    if (job->file != nullptr)
        job->fifo = burn_fifo_source_new(job->file, kBlockBytes, kCacheBytes / kBlockBytes, 0);
    job->track = burn_track_create();
    job->session = burn_session_create();
    job->disc = burn_disc_create();
    job->options = burn_write_opts_new(job->drive);
    if (job->fifo == nullptr || job->track == nullptr || job->session == nullptr ||
        job->disc == nullptr || job->options == nullptr) {
        const std::string why = TakeMessages();
        error = why.empty() ? isoFile + " cannot be read" : why;
        return false;
    }
    burn_track_define_data(job->track, 0, 0, 1, BURN_MODE1);
    if (burn_track_set_source(job->track, job->fifo) != BURN_SOURCE_OK ||
        burn_session_add_track(job->session, job->track, BURN_POS_END) == 0 ||
        burn_disc_add_session(job->disc, job->session, BURN_POS_END) == 0) {
        error = "The image cannot be made into a track: " + TakeMessages();
        return false;
    }
    // A closed disc, written for real at the drive's highest speed with underrun protection
    // and without an optimum power calibration.
    burn_write_opts_set_perform_opc(job->options, 0);
    burn_write_opts_set_underrun_proof(job->options, 1);
    burn_write_opts_set_simulate(job->options, 0);
    burn_write_opts_set_multi(job->options, 0);
    burn_drive_set_speed(job->drive, 0, 0);
    char reasons[BURN_REASONS_LEN] = {};
    if (burn_write_opts_auto_write_type(job->options, job->disc, reasons, 0) == BURN_WRITE_NONE) {
        error = Trimmed(reasons);
        if (error.empty())
            error = TakeMessages();
        return false;
    }
    {
        const std::lock_guard lock(FErrorMutex);
        FWriteError.clear();
    }
    FImageSize = 0;
    FBytesWritten = 0;
    FBufferProgress = 0;
    FBurning = true;
    burn_disc_write(job->options, job->disc);
    FWatcher = std::thread([this, j = std::move(job)]() mutable { Watch(std::move(j)); });
    return true;
}

void TBurner::Watch(std::unique_ptr<TJob> job) {
    bool finalizing = false;
    std::string firstError;
    burn_progress progress{};
    burn_drive_status status = burn_drive_get_status(job->drive, &progress);
    while (status == BURN_DRIVE_SPAWNING) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        status = burn_drive_get_status(job->drive, &progress);
    }
    while (status != BURN_DRIVE_IDLE) {
        if (progress.sectors > 0) {
            FImageSize = progress.sectors;
            FBytesWritten = static_cast<std::int64_t>(progress.sector) * kBlockBytes;
        }
        FBufferProgress =
            progress.buffer_capacity > 0
                ? static_cast<int>((static_cast<std::uint64_t>(progress.buffer_capacity) -
                                    std::min(progress.buffer_available, progress.buffer_capacity)) *
                                   100 / progress.buffer_capacity)
                : 0;
        const bool closing = status == BURN_DRIVE_CLOSING_TRACK ||
                             status == BURN_DRIVE_CLOSING_SESSION ||
                             status == BURN_DRIVE_WRITING_LEADOUT ||
                             (progress.sectors > 0 && progress.sector >= progress.sectors);
        if (closing && !finalizing) {
            finalizing = true;
            FEvents.Post({WM_BURNER, kBurnerFinalizingTrack, 0});
        }
        if (firstError.empty())
            firstError = TakeMessages();
        std::this_thread::sleep_for(kWatchInterval);
        status = burn_drive_get_status(job->drive, &progress);
    }
    const bool wroteWell = burn_drive_wrote_well(job->drive) != 0;
    const std::string last = TakeMessages();
    if (firstError.empty())
        firstError = last;
    if (wroteWell) {
        FBytesWritten = FImageSize.load() * kBlockBytes;
        // The disc was closed between two looks: the event still comes before the end.
        if (!finalizing)
            FEvents.Post({WM_BURNER, kBurnerFinalizingTrack, 0});
    }
    job.reset();
    {
        const std::lock_guard lock(FErrorMutex);
        FWriteError = wroteWell ? std::string()
                                : (firstError.empty() ? std::string("The burn did not complete.")
                                                      : firstError);
    }
    FBurning = false;
    FEvents.Post({WM_BURNER, kBurnerWriteDone, 0});
}

void TBurner::Abort() {
    if (Burning() && FDrive)
        burn_drive_cancel(FDrive->Drive());
}

std::string TBurner::WriteError() const {
    const std::lock_guard lock(FErrorMutex);
    return FWriteError;
}

} // namespace purgix::platform
