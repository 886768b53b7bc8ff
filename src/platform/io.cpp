/*
 * Moves whole buffers through a descriptor. Each function passes Continue a step that reads or
 * writes the bytes left after the current progress, and the writers then let Written turn a
 * stalled write into EIO.
 */
#include "platform/io.h"

#include <unistd.h>

namespace purgix::platform {
namespace {

// Continues `step` (one read or write of `left` bytes at `done`) until all is moved, the file
// ends (a read of 0) or a call fails.
template <class Step>
IoResult Continue(std::size_t length, Step&& step) {
    std::size_t done = 0;
    while (done < length) {
        // A step cut off by a signal is repeated with the same arguments.
        const ssize_t n = RetryOnEintr([&] { return step(done, length - done); });
        if (n < 0)
            return {done, errno};
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return {done, 0};
}

int Written(const IoResult& r, std::size_t length) {
    if (!r.Ok())
        return r.error;
    // Example: 10 bytes are asked, 4 are written, then a write takes 0; bytes is 4, so the answer
    // is EIO.
    return r.bytes < length ? EIO : 0;
}

} // namespace

int WriteAll(int fd, const void* data, std::size_t length) {
    const auto* p = static_cast<const char*>(data);
    return Written(Continue(length, [&](std::size_t done,
                                        std::size_t left) { return ::write(fd, p + done, left); }),
                   length);
}

int PWriteAll(int fd, const void* data, std::size_t length, std::int64_t offset) {
    const auto* p = static_cast<const char*>(data);
    return Written(Continue(length,
                            [&](std::size_t done, std::size_t left) {
                                // With offset 4096 and 1000 bytes done, the next write lands at
                                // 5096.
                                return ::pwrite(
                                    fd, p + done, left,
                                    static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
                            }),
                   length);
}

IoResult ReadAll(int fd, void* data, std::size_t length) {
    auto* p = static_cast<char*>(data);
    return Continue(length,
                    [&](std::size_t done, std::size_t left) { return ::read(fd, p + done, left); });
}

IoResult PReadAll(int fd, void* data, std::size_t length, std::int64_t offset) {
    auto* p = static_cast<char*>(data);
    return Continue(length, [&](std::size_t done, std::size_t left) {
        return ::pread(fd, p + done, left,
                       static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    });
}

int ReadToEnd(int fd, std::string& text, std::size_t limit) {
    char buffer[65536];
    for (;;) {
        const IoResult r = ReadAll(fd, buffer, sizeof buffer);
        text.append(buffer, r.bytes);
        if (!r.Ok())
            return r.error;
        // This is checked after the append, so text may pass the limit by up to one chunk before
        // EFBIG is returned.
        if (text.size() > limit)
            return EFBIG;
        // ReadAll comes back short only at the end of the file, so a short chunk ends the read; a
        // file of exactly 65536 bytes needs one more read, which returns 0.
        if (r.bytes < sizeof buffer)
            return 0;
    }
}

} // namespace purgix::platform
