// The CD/DVD burner: the optical drives of the machine (and pseudo drives that write into a file
// or a pipe), what the chosen one can write, the state of its disc, and burning an ISO image in
// the background.
//
// Burning runs in libburn's own thread; a watcher thread of this object follows it and posts
// WM_BURNER to the message target (wParam kBurnerFinalizingTrack, then kBurnerWriteDone), so
// that the events arrive on the target's thread. The progress values are read from any thread.
#pragma once

#include "platform/messages.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace purgix::platform {

// WM_BURNER's wParam: the data is written and the disc is being closed; the burn has ended
// (WriteError() tells how).
inline constexpr std::intptr_t kBurnerFinalizingTrack = 1;
inline constexpr std::intptr_t kBurnerWriteDone = 2;

// What the selected device can write.
enum TDeviceCapability : unsigned {
    dcWriteCDR = 1u << 0,
    dcWriteCDRW = 1u << 1,
    dcWriteDVDR = 1u << 2,
    dcWriteDVDRW = 1u << 3,
    dcWriteDVDRAM = 1u << 4,
    dcWriteDVDPLUSR = 1u << 5,
    dcWriteDVDPLUSRDL = 1u << 6,
    dcWriteDVDPLUSRW = 1u << 7,
};
using TDeviceCapabilities = unsigned;
inline constexpr TDeviceCapabilities kAnyWriteCapability = 0xFFu;

// The environment variable that names pseudo drives, separated by semicolons: "stdio:PATH" (or
// just PATH) with an absolute PATH of a regular file, a pipe, or a file not there yet. Block and
// character devices are never offered: raw writes to devices go through the raw writer only.
inline constexpr const char* kBurnDrivesVariable = "PURGIX_BURN_DRIVES";

class TBurner {
public:
    explicit TBurner(TMessageTarget& events);
    TBurner(const TBurner&) = delete;
    TBurner& operator=(const TBurner&) = delete;
    // A burn under way is cancelled and waited for; the drive is given back.
    ~TBurner();

    // Lists the devices: the optical drives found by a scan, then the pseudo drives of
    // kBurnDrivesVariable. False when the burning library cannot be started. During a burn the
    // list stays as it is.
    bool InitializeASPI();
    // One line per device.
    const std::vector<std::string>& Devices() const noexcept { return FDevices; }

    // Selects the device of a line of Devices() (and takes it for this program); an unknown line
    // or a device that cannot be taken selects none. During a burn the selection stays.
    void SetDevice(const std::string& line);
    const std::string& Device() const noexcept { return FDevice; }
    // What the selected device can write; 0 when none is selected.
    TDeviceCapabilities DeviceCapabilities() const noexcept { return FCapabilities; }

    // Reads the state of the disc in the selected device: SessionsOnDisc and FreeBlocksOnDisc.
    void GetDiskInformation();
    // Sessions on the disc: above 0 when it is not blank. A pseudo drive over a file that is not
    // empty counts as holding one: an existing file is never overwritten.
    std::int16_t SessionsOnDisc() const noexcept { return FSessions; }
    // Free 2048-byte blocks on the disc.
    std::uint32_t FreeBlocksOnDisc() const noexcept { return FFreeBlocks; }

    // Starts burning `isoFile` as one data track onto the selected device and closes the disc
    // afterwards; returns at once. False, with `error` saying why, when the burn cannot start
    // (no device, a burn already under way, an image that cannot be read, a disc that cannot
    // take it); no event follows then.
    bool BurnISOImage(const std::string& isoFile, std::string& error);
    bool Burning() const noexcept { return FBurning.load(); }
    // Cancels a burn under way; it ends with the done event as usual.
    void Abort();

    // Progress of the burn: the image's size in 2048-byte blocks as the burner counts it (0 until
    // it has taken up the track), bytes written so far, and the fill of the device's buffer in
    // percent (0 where the device has none).
    std::int64_t ImageSize() const noexcept { return FImageSize.load(); }
    std::int64_t BytesWritten() const noexcept { return FBytesWritten.load(); }
    int BufferProgress() const noexcept { return FBufferProgress.load(); }
    // After the done event: empty when the burn succeeded, else the burner's error text.
    std::string WriteError() const;

private:
    struct TDriveSlot;
    struct TJob;

    void ReleaseDevice();
    void Watch(std::unique_ptr<TJob> job);

    TMessageTarget& FEvents;
    std::shared_ptr<void> FLibrary; // holds the library started while this object uses it
    std::vector<std::string> FDevices;
    std::vector<std::string> FAddresses; // the libburn address of each line
    std::string FDevice;
    std::unique_ptr<TDriveSlot> FDrive;
    TDeviceCapabilities FCapabilities = 0;
    std::int16_t FSessions = 0;
    std::uint32_t FFreeBlocks = 0;

    std::thread FWatcher;
    std::atomic<bool> FBurning{false};
    std::atomic<std::int64_t> FImageSize{0};
    std::atomic<std::int64_t> FBytesWritten{0};
    std::atomic<int> FBufferProgress{0};
    mutable std::mutex FErrorMutex;
    std::string FWriteError;
};

} // namespace purgix::platform
