// The window's message target over real threads: posts become queued calls on the window's
// thread, a worker's send waits for its handling, the window's own send runs at once, and a
// destroyed window lets its waiting senders go.
#include "ui/qtmessagetarget.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace purgix::ui {
namespace {

using namespace std::chrono_literals;
using platform::TMessage;
using platform::WM_WIPEJOB;

std::chrono::steady_clock::time_point In(std::chrono::milliseconds ms) {
    return std::chrono::steady_clock::now() + ms;
}

TEST(QtMessageTarget, WorkersPostAndSendToTheWindowsThread) {
    QThread* const windowThread = QThread::currentThread();
    std::vector<TMessage> handled;
    bool allOnWindowThread = true;
    TQtMessageTarget target([&](const TMessage& m) {
        allOnWindowThread = allOnWindowThread && QThread::currentThread() == windowThread;
        handled.push_back(m);
        return m.lParam * 10;
    });
    std::atomic<bool> sendReturned{false};
    std::intptr_t sendResult = -1;
    std::thread worker([&] {
        for (int job = 1; job <= 50; ++job)
            target.Post({WM_WIPEJOB, 1, job});
        sendResult = target.Send({WM_WIPEJOB, 0, 99});
        sendReturned = true;
    });
    // The worker's send cannot return before the window's thread runs its event loop.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(sendReturned.load());
    // Asked after every message: done once the send has been handled here.
    ASSERT_TRUE(target.ProcessMessagesUntil([&] { return handled.size() == 51; }, In(10s)));
    worker.join();
    EXPECT_EQ(sendResult, 990);
    EXPECT_TRUE(allOnWindowThread);
    ASSERT_EQ(handled.size(), 51u);
    for (int job = 1; job <= 50; ++job)
        EXPECT_EQ(handled[job - 1], (TMessage{WM_WIPEJOB, 1, job}));
    EXPECT_EQ(handled.back(), (TMessage{WM_WIPEJOB, 0, 99}));
}

TEST(QtMessageTarget, TheWindowsOwnSendRunsAtOnceAndAPostWaitsForTheLoop) {
    int calls = 0;
    TQtMessageTarget target([&](const TMessage& m) {
        ++calls;
        return static_cast<std::intptr_t>(m.msg);
    });
    EXPECT_EQ(target.Send({platform::WM_STARTJOBS, 0, 0}),
              static_cast<std::intptr_t>(platform::WM_STARTJOBS));
    EXPECT_EQ(calls, 1);
    target.Post({platform::WM_READCOMMANDLINE, 0, 0});
    EXPECT_EQ(calls, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 2);
}

TEST(QtMessageTarget, DestroyingTheWindowReleasesWaitingSendersAndDropsPosts) {
    int calls = 0;
    auto target = std::make_unique<TQtMessageTarget>([&](const TMessage&) {
        ++calls;
        return std::intptr_t{7};
    });
    target->Post({WM_WIPEJOB, 1, 1});
    auto sent = std::async(std::launch::async, [&t = *target] {
        return t.Send({WM_WIPEJOB, 0, 2});
    });
    EXPECT_EQ(sent.wait_for(200ms), std::future_status::timeout); // waits for the window
    target.reset();
    ASSERT_EQ(sent.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(sent.get(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0); // neither the post nor the send reached a handler after the end
}

// An owner that waits for its worker to end keeps serving the worker's end-of-thread send, and
// a wait that nothing ends stops at its deadline; another thread only waits and is woken.
TEST(QtMessageTarget, WaitingForAWorkerServesItsSendAndHonoursDeadlines) {
    std::atomic<bool> ended{false};
    TQtMessageTarget target([&](const TMessage&) { return std::intptr_t{1}; });
    std::thread worker([&] {
        target.Send({WM_WIPEJOB, 0, 0});
        ended = true;
        target.Wake();
    });
    EXPECT_TRUE(target.ProcessMessagesUntil([&] { return ended.load(); }, In(10s)));
    worker.join();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(target.ProcessMessagesUntil([] { return false; }, In(150ms)));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 140ms);
    EXPECT_LT(waited, 2s);

    std::atomic<bool> flag{false};
    auto waiter = std::async(std::launch::async, [&] {
        return target.ProcessMessagesUntil([&] { return flag.load(); }, In(10s));
    });
    flag = true;
    target.Wake();
    EXPECT_TRUE(waiter.get());
}

// The window stays responsive while a worker posts as fast as it can: timers still fire.
TEST(QtMessageTarget, TheEventLoopKeepsRunningUnderAFloodOfPosts) {
    std::atomic<int> handled{0};
    TQtMessageTarget target([&](const TMessage&) {
        ++handled;
        return std::intptr_t{0};
    });
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        while (!stop)
            target.Post({WM_WIPEJOB, 1, 1});
    });
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    target.ProcessMessagesUntil([&] { return ticks >= 10; }, In(10s));
    stop = true;
    worker.join();
    EXPECT_GE(ticks, 10);
    EXPECT_GT(handled.load(), 0);
    QCoreApplication::processEvents(); // the rest is handled or dropped with the target
}

} // namespace
} // namespace purgix::ui
