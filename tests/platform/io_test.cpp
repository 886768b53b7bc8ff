// Whole-buffer reads and writes: short counts are continued, interrupted calls made again, the
// end of a file and failures told apart.
#include "platform/fd.h"
#include "platform/io.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

namespace purgix::platform {
namespace {

void Interrupted(int) {}

// A pipe takes a few pages at a time, so both sides see short counts; signals that interrupt
// the blocked reader (a handler without SA_RESTART) make its read fail with EINTR.
TEST(WholeIo, ThroughAPipeWithShortCountsAndInterruptions) {
    struct sigaction action {};
    action.sa_handler = Interrupted;
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    std::string sent(1 << 20, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>(i * 7 + i / 251);

    std::string got(sent.size() + 10, '\0');
    IoResult read;
    std::thread reader([&] { read = ReadAll(readEnd.Get(), got.data(), got.size()); });
    for (int i = 0; i < 20; ++i) {
        ::pthread_kill(reader.native_handle(), SIGUSR1);
        ::usleep(1000);
    }
    EXPECT_EQ(WriteAll(writeEnd.Get(), sent), 0);
    writeEnd.Reset();
    reader.join();
    ::sigaction(SIGUSR1, &before, nullptr);

    EXPECT_TRUE(read.Ok());
    ASSERT_EQ(read.bytes, sent.size()); // fewer than asked: the file ended
    EXPECT_EQ(got.substr(0, read.bytes), sent);
}

TEST(WholeIo, PositionedCallsLeaveThePositionAndStopAtTheEnd) {
    test::TempDir dir;
    const std::string path = dir.File("f");
    test::WriteFile(path, "0123456789");
    const UniqueFd fd(::open(path.c_str(), O_RDWR));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::lseek(fd.Get(), 2, SEEK_SET), 2);

    EXPECT_EQ(PWriteAll(fd.Get(), "abc", 3, 6), 0);
    char buffer[8] = {};
    const IoResult tail = PReadAll(fd.Get(), buffer, sizeof buffer, 5);
    EXPECT_TRUE(tail.Ok());
    EXPECT_EQ(std::string(buffer, tail.bytes), "5abc9");
    EXPECT_EQ(::lseek(fd.Get(), 0, SEEK_CUR), 2);
    EXPECT_EQ(test::ReadFile(path), "012345abc9");
}

TEST(WholeIo, ReadToEndKeepsWhatItReadAndTellsWhyItStopped) {
    test::TempDir dir;
    const std::string path = dir.File("f");
    const std::string content(200000, 'x');
    test::WriteFile(path, content);

    const UniqueFd whole(::open(path.c_str(), O_RDONLY));
    std::string text = "before:";
    EXPECT_EQ(ReadToEnd(whole.Get(), text, std::string::npos), 0);
    EXPECT_EQ(text, "before:" + content);

    const UniqueFd limited(::open(path.c_str(), O_RDONLY));
    text.clear();
    EXPECT_EQ(ReadToEnd(limited.Get(), text, 1000), EFBIG);
    EXPECT_GT(text.size(), 1000u);

    // A descriptor that cannot be read or written: the errno, nothing moved.
    const UniqueFd writeOnly(::open(path.c_str(), O_WRONLY));
    text.clear();
    EXPECT_EQ(ReadToEnd(writeOnly.Get(), text, std::string::npos), EBADF);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(WriteAll(-1, "x"), EBADF);
}

} // namespace
} // namespace purgix::platform
