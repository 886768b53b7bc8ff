// Whole-buffer reads and writes through a descriptor, and the retry of calls that a signal
// interrupts. Every read and write loop of the program goes through these.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace purgix::platform {

// Outcome of one read or write: bytes moved, and the errno of the failure (0 = success).
struct IoResult {
    std::size_t bytes = 0;
    int error = 0;
    bool Ok() const noexcept { return error == 0; }
};

// Makes a system call that answers -1 with errno set, again for as long as a signal interrupts
// it (EINTR); returns the last answer.
template <class Call>
auto RetryOnEintr(Call&& call) {
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR)
            return result;
    }
}

// Writes all `length` bytes at the descriptor's position (short writes are continued).
// Returns 0 or the errno of the failure; EIO when the system takes no byte.
int WriteAll(int fd, const void* data, std::size_t length);
inline int WriteAll(int fd, std::string_view data) {
    return WriteAll(fd, data.data(), data.size());
}
// The same at `offset`, leaving the descriptor's position where it is.
int PWriteAll(int fd, const void* data, std::size_t length, std::int64_t offset);

// Reads until `length` bytes are in or the file ends. `bytes` counts what was read (fewer than
// asked only at the end of the file or on a failure); `error` is the errno of a failure.
IoResult ReadAll(int fd, void* data, std::size_t length);
// The same at `offset`, leaving the descriptor's position where it is.
IoResult PReadAll(int fd, void* data, std::size_t length, std::int64_t offset);

// Appends the rest of the file to `text`. Returns 0, the errno of a failed read, or EFBIG when
// `text` grows beyond `limit` (what was read stays appended in either case).
int ReadToEnd(int fd, std::string& text, std::size_t limit);

} // namespace purgix::platform
