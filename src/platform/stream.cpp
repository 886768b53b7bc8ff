/*
 * Implements the descriptor-backed stream: each call first checks the descriptor and reports EBADF
 * for an invalid one, then passes a failed system call on as its errno value.
 */
#include "platform/stream.h"

#include <unistd.h>

#include <cerrno>

namespace purgix::platform {

int FileStream::Seek(std::int64_t position) {
    if (!fd_.Valid())
        return EBADF;
    // The new offset from lseek is discarded; only failure matters.
    if (::lseek(fd_.Get(), static_cast<off_t>(position), SEEK_SET) < 0)
        return errno;
    return 0;
}

IoResult FileStream::Write(const void* data, std::size_t length) {
    if (!fd_.Valid())
        return {0, EBADF};
    const ssize_t n = RetryOnEintr([&] { return ::write(fd_.Get(), data, length); });
    if (n < 0)
        return {0, errno};
    // A short count is passed on as success with error 0.
    return {static_cast<std::size_t>(n), 0};
}

IoResult IStreamHandle::Read(void* /*data*/, std::size_t /*length*/) {
    return {0, EOPNOTSUPP};
}

IoResult FileStream::Read(void* data, std::size_t length) {
    if (!fd_.Valid())
        return {0, EBADF};
    const ssize_t n = RetryOnEintr([&] { return ::read(fd_.Get(), data, length); });
    if (n < 0)
        return {0, errno};
    return {static_cast<std::size_t>(n), 0};
}

} // namespace purgix::platform
