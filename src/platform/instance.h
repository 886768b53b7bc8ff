// One running instance per user: the instance lock (the named mutex) and the hand-over of a
// second start's command line to the first instance (the copy-data message).
//
// The lock is a file named after the application GUID, held with flock while the instance
// lives. The hand-over goes over a Unix domain socket in the abstract namespace, named after the
// GUID, the main window's class and the effective user: the first instance listens, a second
// start connects, writes its arguments as UTF-16LE text (each argument followed by CR LF, data
// kind 1) and waits until the first instance's window has taken them.
#pragma once

#include "platform/fd.h"
#include "platform/messages.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace purgix::platform {

// The lock file of `guid`: $XDG_RUNTIME_DIR/<guid>.lock, else /run/lock/<guid>.lock.
std::string InstanceLockPath(std::string_view guid);

// The named mutex. Opening creates the lock file when needed and tries to take it without
// waiting; the lock is released when the object goes (or the process ends).
class TInstanceLock {
public:
    explicit TInstanceLock(std::string_view guid);
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    // Another live instance holds the lock.
    bool ExistedAlready() const noexcept { return FExisted; }
    // This object holds the lock.
    bool Held() const noexcept { return FHeld; }

private:
    UniqueFd FFd;
    bool FExisted = false;
    bool FHeld = false;
};

// The abstract socket name of the hand-over (without the leading NUL byte).
std::string InstanceSocketName(std::string_view guid, std::string_view windowClass);

// The data kind of a hand-over.
inline constexpr std::uintptr_t kStartParamsDataKind = 1;

// The payload of WM_COPYDATA: lParam of the message points to it while the message is handled.
struct TCopyDataStruct {
    std::uintptr_t dwData = 0;
    std::uint32_t cbData = 0; // byte count of lpData
    const void* lpData = nullptr;
};

// The arguments (UTF-8) as the hand-over carries them: UTF-16LE text, each argument followed by
// CR LF, no terminating NUL. Bytes that are not well-formed UTF-8 become U+FFFD.
std::string EncodeStartParams(const std::vector<std::string>& args);

// Sends `args` to the instance listening at `socketName` and waits until it has taken them.
// False when no instance listens, another user's instance would be the receiver, or it did not
// take them before `timeout`.
bool SendStartParams(const std::string& socketName, const std::vector<std::string>& args,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The first instance's end of the hand-over. The socket is bound at construction (so that a
// second start can connect at once); a thread accepts connections from the same effective user
// only, reads each payload (at most 1 MiB, at most two seconds) and, once a target is attached,
// sends it as WM_COPYDATA (wParam 0, lParam a TCopyDataStruct*) to that target. A hand-over that
// arrives before the target is attached waits in the socket's queue.
class TInstanceListener {
public:
    explicit TInstanceListener(const std::string& socketName);
    TInstanceListener(const TInstanceListener&) = delete;
    TInstanceListener& operator=(const TInstanceListener&) = delete;
    // Stop() must have run before the target goes; the destructor only ends a listener that
    // never had a target.
    ~TInstanceListener();

    // False when the name is taken (another instance listens) or the socket failed.
    bool Listening() const noexcept { return FSocket.Valid(); }
    // Starts delivering to `target`.
    void Attach(TMessageTarget& target);
    // Ends the thread and frees the name. On the target's thread the target keeps handling
    // messages while waiting, so a hand-over under way is not left waiting for it.
    void Stop();

private:
    void Run();
    void Serve(UniqueFd connection);

    UniqueFd FSocket;
    UniqueFd FStopEvent; // eventfd, signalled by Stop
    TMessageTarget* FTarget = nullptr;
    std::thread FThread;
    std::atomic<bool> FFinished{false};
};

} // namespace purgix::platform
