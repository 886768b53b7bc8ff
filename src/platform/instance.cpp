/*
 * Lets one instance run per user. An flock on a lock file tells a second start that a first one is
 * running. An abstract Unix socket then carries the second start's arguments to the first. The
 * sender connects, checks that the peer has its own effective uid, writes the UTF-16LE payload,
 * shuts down its write side and waits for a one-byte ack. On the receiving side, a thread in
 * TInstanceListener polls the socket and a stop eventfd, reads each payload and hands it to the
 * attached target as WM_COPYDATA before acking. Stop signals the eventfd, pumps the target's
 * messages until the thread finishes, then frees the name.
 */
#include "platform/instance.h"

#include "platform/codepage.h"
#include "platform/debug.h"
#include "platform/io.h"
#include "platform/text.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace purgix::platform {

namespace {

// A payload longer than this is dropped without an ack, so the sender's SendStartParams ends up
// returning false.
constexpr std::size_t kMaxPayload = 1u << 20;
// This is the total time Serve allows for one whole payload, not a per-read time-out.
constexpr auto kReadTimeout = std::chrono::seconds(2);
// The byte the first instance answers with once its window has taken the hand-over.
constexpr char kAck = '\x06';

// The address of an abstract socket; returns its length for bind/connect.
socklen_t AbstractAddress(const std::string& name, sockaddr_un& address) {
    // Zeroing leaves sun_path[0] as NUL, which puts the name in the abstract namespace. The name
    // is then copied after that byte and cut to fit.
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::size_t room = sizeof address.sun_path - 1;
    const std::size_t length = name.size() < room ? name.size() : room;
    std::memcpy(address.sun_path + 1, name.data(), length);
    // The length counts only the used bytes, because an abstract name has no terminator and
    // trailing zeros would become part of it. For example, a 10-byte name gives offsetof (2) + 1 +
    // 10 = 13.
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

// The effective uid of the process at the other end of a connected socket.
bool PeerUid(int fd, uid_t& uid) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // SO_PEERCRED reports the credentials the peer had when the connection was made.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    uid = credentials.uid;
    return true;
}

int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A deadline that has passed clamps to 0, so poll returns at once; a negative value would make
    // poll wait forever.
    return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

// Waits for `events` on `fd` until the deadline; false on time-out or error.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    pollfd p{fd, events, 0};
    // The result is true only when poll reports the descriptor ready. It is false on a time-out
    // (0) and on an error (-1).
    return RetryOnEintr([&] { return ::poll(&p, 1, MillisecondsLeft(deadline)); }) > 0;
}

// Each unit is written low byte first, which makes the payload little-endian.
void AppendUnit(std::string& out, char16_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
}

} // namespace

std::string InstanceLockPath(std::string_view guid) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // XDG_RUNTIME_DIR is used only when it is set to an absolute path; otherwise /run/lock is
    // used.
    return WithTrailingSlash(runtime != nullptr && runtime[0] == '/' ? runtime : "/run/lock") +
           std::string(guid) + ".lock";
}

TInstanceLock::TInstanceLock(std::string_view guid) {
    const std::string path = InstanceLockPath(guid);
    // Never through a link: the folder may be one that another user can write to.
    FFd.Reset(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!FFd) {
        DebugOutput("Instance lock " + path + ": " + std::strerror(errno));
        return;
    }
    // LOCK_NB makes the call fail at once instead of waiting. EWOULDBLOCK means another process
    // holds the lock. Any other error leaves both Held and ExistedAlready false.
    if (::flock(FFd.Get(), LOCK_EX | LOCK_NB) == 0)
        FHeld = true;
    else
        FExisted = errno == EWOULDBLOCK;
}

std::string InstanceSocketName(std::string_view guid, std::string_view windowClass) {
    // Putting the effective uid in the name gives each user a separate socket, and therefore a
    // separate first instance.
    return "kestrelon.purgix." + std::string(guid) + "." + std::string(windowClass) + ".uid" +
           std::to_string(::geteuid());
}

std::string EncodeStartParams(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& arg : args) {
        std::size_t i = 0;
        while (i < arg.size()) {
            char32_t c = 0;
            std::size_t length = DecodeUtf8At(arg, i, c);
            // A length of 0 marks bytes that are not valid UTF-8. Exactly one such byte is
            // replaced by U+FFFD and skipped, and decoding resumes at the next byte.
            if (length == 0) {
                c = 0xFFFD;
                length = 1;
            }
            i += length;
            // Code points above the BMP become surrogate pairs. For example, U+1F600 gives c =
            // 0xF600 after the subtraction, so the high unit is 0xD800 + 0x3D = 0xD83D and the low
            // unit is 0xDC00 + 0x200 = 0xDE00.
            if (c >= 0x10000) {
                c -= 0x10000;
                AppendUnit(out, static_cast<char16_t>(0xD800 + (c >> 10)));
                AppendUnit(out, static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
            } else {
                AppendUnit(out, static_cast<char16_t>(c));
            }
        }
        AppendUnit(out, u'\r');
        AppendUnit(out, u'\n');
    }
    return out;
}

bool SendStartParams(const std::string& socketName, const std::vector<std::string>& args,
                     std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The socket is non-blocking so that connect, send and recv can all be bounded by the one
    // deadline through poll.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd)
        return false;
    sockaddr_un address{};
    const socklen_t length = AbstractAddress(socketName, address);
    const auto connect = [&] {
        return RetryOnEintr([&] {
            return ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), length);
        });
    };
    // With no listener on the name, connect fails with ECONNREFUSED and the function returns false
    // at once. Only a full backlog (EAGAIN) is retried, every 10 ms.
    while (connect() != 0) {
        // A full queue: try again until the deadline.
        if (errno != EAGAIN || MillisecondsLeft(deadline) <= 0)
            return false;
        ::usleep(10000);
    }
    uid_t peer = 0;
    // The arguments are never handed to a listener running under another effective uid.
    if (!PeerUid(fd.Get(), peer) || peer != ::geteuid())
        return false;

    const std::string payload = EncodeStartParams(args);
    std::size_t sent = 0;
    while (sent < payload.size()) {
        if (!WaitFor(fd.Get(), POLLOUT, deadline))
            return false;
        const ssize_t n = RetryOnEintr([&] {
            return ::send(fd.Get(), payload.data() + sent, payload.size() - sent, MSG_NOSIGNAL);
        });
        if (n < 0) {
            if (errno == EAGAIN)
                continue;
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd.Get(), SHUT_WR);
    for (;;) {
        if (!WaitFor(fd.Get(), POLLIN, deadline))
            return false;
        char answer = 0;
        const ssize_t n = RetryOnEintr([&] { return ::recv(fd.Get(), &answer, 1, 0); });
        if (n == 1)
            return answer == kAck;
        // recv returning 0 means the listener closed the connection without acking, for example
        // after dropping an oversized payload.
        if (n == 0 || errno != EAGAIN)
            return false;
    }
}

TInstanceListener::TInstanceListener(const std::string& socketName) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd)
        return;
    sockaddr_un address{};
    const socklen_t length = AbstractAddress(socketName, address);
    // bind fails when another instance already holds the name. FSocket then stays empty, so
    // Listening() reports false.
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(fd.Get(), 16) != 0) {
        DebugOutput("Instance socket " + socketName + ": " + std::strerror(errno));
        return;
    }
    // The eventfd is what lets Stop wake Run out of its poll, which has no time-out.
    FStopEvent.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!FStopEvent)
        return;
    // FSocket is set only after every step has succeeded, so Listening() being true implies that
    // the stop event exists.
    FSocket = std::move(fd);
}

TInstanceListener::~TInstanceListener() {
    Stop();
}

void TInstanceListener::Attach(TMessageTarget& target) {
    // The thread is started at most once, and only on a listener that is bound.
    if (!Listening() || FThread.joinable())
        return;
    FTarget = &target;
    FThread = std::thread([this] { Run(); });
}

void TInstanceListener::Stop() {
    if (!FThread.joinable())
        return;
    const std::uint64_t one = 1;
    // Writing 1 raises the eventfd counter and makes it readable, which wakes Run's poll.
    [[maybe_unused]] const ssize_t written = ::write(FStopEvent.Get(), &one, sizeof one);
    // A hand-over under way is sent to the target: keep it answering until the thread is done.
    FTarget->ProcessMessagesUntil([this] { return FFinished.load(); },
                                  std::chrono::steady_clock::now() + std::chrono::seconds(30));
    FThread.join();
    // The name is free again: a later start finds no instance at once.
    FSocket.Reset();
}

void TInstanceListener::Run() {
    for (;;) {
        pollfd fds[2] = {{FSocket.Get(), POLLIN, 0}, {FStopEvent.Get(), POLLIN, 0}};
        if (RetryOnEintr([&] { return ::poll(fds, 2, -1); }) < 0)
            break;
        // The stop event is checked before the socket, so Stop wins even when connections are
        // still queued.
        if (fds[1].revents != 0)
            break;
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        UniqueFd connection(::accept4(FSocket.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (connection)
            Serve(std::move(connection));
    }
    // FFinished is set before Wake, so the predicate in Stop's ProcessMessagesUntil sees it when
    // the target wakes.
    FFinished = true;
    FTarget->Wake();
}

void TInstanceListener::Serve(UniqueFd connection) {
    uid_t peer = 0;
    // Connections are served one at a time on the listener thread, so a slow sender delays later
    // ones by up to kReadTimeout.
    if (!PeerUid(connection.Get(), peer) || peer != ::geteuid()) {
        DebugOutput("Instance socket: hand-over from uid " + std::to_string(peer) +
                          " refused");
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kReadTimeout;
    std::string payload;
    char buffer[4096];
    for (;;) {
        if (!WaitFor(connection.Get(), POLLIN, deadline))
            return;
        const ssize_t n =
            RetryOnEintr([&] { return ::recv(connection.Get(), buffer, sizeof buffer, 0); });
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EAGAIN)
                continue;
            return;
        }
        payload.append(buffer, static_cast<std::size_t>(n));
        if (payload.size() > kMaxPayload)
            return;
    }
    TCopyDataStruct data;
    data.dwData = kStartParamsDataKind;
    data.cbData = static_cast<std::uint32_t>(payload.size());
    data.lpData = payload.data();
    // data and payload live on this stack frame, so the lParam pointer is valid only while Send
    // runs.
    FTarget->Send({WM_COPYDATA, 0, reinterpret_cast<std::intptr_t>(&data)});
    ::send(connection.Get(), &kAck, 1, MSG_NOSIGNAL);
}

} // namespace purgix::platform
