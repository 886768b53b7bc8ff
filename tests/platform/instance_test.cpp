// The instance lock and the hand-over of a second start's arguments, over real sockets and a
// queue target on this thread.
#include "platform/guid.h"
#include "platform/instance.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace purgix::platform {
namespace {

using namespace std::chrono_literals;

std::string Utf16Le(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

TEST(InstanceLock, HeldByOneObjectUntilItGoes) {
    test::TempDir dir;
    ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
    const std::string guid = CreateGuidString();
    EXPECT_EQ(InstanceLockPath(guid), dir.Path() + guid + ".lock");
    {
        TInstanceLock first(guid);
        EXPECT_TRUE(first.Held());
        EXPECT_FALSE(first.ExistedAlready());
        TInstanceLock second(guid); // another open of the file, as another process has
        EXPECT_FALSE(second.Held());
        EXPECT_TRUE(second.ExistedAlready());
    }
    TInstanceLock again(guid); // the first one's end released it
    EXPECT_TRUE(again.Held());
    EXPECT_FALSE(again.ExistedAlready());
}

TEST(StartParams, EncodedAsUtf16LeEachFollowedByCrLf) {
    struct Case {
        std::vector<std::string> args;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{"/freespace", "/mnt/data"}, Utf16Le(u"/freespace\r\n/mnt/data\r\n")},
        {{""}, Utf16Le(u"\r\n")},
        {{"/file", "/home/\xC3\xBC" "ber \xF0\x9F\x98\x80.txt"}, Utf16Le(u"/file\r\n/home/über 😀.txt\r\n")},
        // A byte that is not UTF-8 becomes U+FFFD rather than vanishing.
        {{"a\xFF" "b"}, Utf16Le(u"a\uFFFDb\r\n")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EncodeStartParams(c.args), c.bytes) << testing::PrintToString(c.args);
}

// The first instance's side: what the target receives while the message is being handled.
struct Received {
    std::uintptr_t kind = 0;
    std::string payload;
};

class HandOver : public testing::Test {
protected:
    const std::string name_ = InstanceSocketName(CreateGuidString(), "TfmMain");
    std::vector<Received> received_;
    TQueueTarget target_{[this](const TMessage& m) -> std::intptr_t {
        if (m.msg != WM_COPYDATA)
            return 0;
        const auto* data = reinterpret_cast<const TCopyDataStruct*>(m.lParam);
        received_.push_back(
            {data->dwData, std::string(static_cast<const char*>(data->lpData), data->cbData)});
        return 1;
    }};

    // Sends on another thread while this one handles messages; the sender's answer.
    bool SendAndServe(const std::vector<std::string>& args) {
        const std::size_t before = received_.size();
        auto sent = std::async(std::launch::async, [&] { return SendStartParams(name_, args, 5s); });
        target_.ProcessMessagesUntil([&] { return received_.size() > before; },
                                     std::chrono::steady_clock::now() + 10s);
        return sent.get();
    }
};

TEST_F(HandOver, TheListenerDeliversEachSecondStartAsCopyData) {
    TInstanceListener listener(name_);
    ASSERT_TRUE(listener.Listening());
    // The name is taken while the first instance listens.
    EXPECT_FALSE(TInstanceListener(name_).Listening());
    listener.Attach(target_);

    EXPECT_TRUE(SendAndServe({"/freespace", "/mnt/data"}));
    EXPECT_TRUE(SendAndServe({}));
    ASSERT_EQ(received_.size(), 2u);
    EXPECT_EQ(received_[0].kind, kStartParamsDataKind);
    EXPECT_EQ(received_[0].payload, Utf16Le(u"/freespace\r\n/mnt/data\r\n"));
    EXPECT_EQ(received_[1].payload, "");
    listener.Stop();
    // After the stop nobody takes a hand-over, and a start learns that at once.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SendStartParams(name_, {"/drive"}, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(HandOver, ASecondStartWaitsUntilTheWindowExists) {
    TInstanceListener listener(name_);
    ASSERT_TRUE(listener.Listening());
    auto sent = std::async(std::launch::async, [&] { return SendStartParams(name_, {"/file"}, 5s); });
    // Nothing is delivered before a target is attached, and the sender is not answered yet.
    EXPECT_EQ(sent.wait_for(300ms), std::future_status::timeout);
    listener.Attach(target_);
    target_.ProcessMessagesUntil([&] { return !received_.empty(); },
                                 std::chrono::steady_clock::now() + 10s);
    EXPECT_TRUE(sent.get());
    ASSERT_EQ(received_.size(), 1u);
    EXPECT_EQ(received_[0].payload, Utf16Le(u"/file\r\n"));
}

TEST_F(HandOver, NoListenerMeansNoHandOver) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SendStartParams(name_, {"/drive"}, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(HandOver, StopWhileAHandOverWaitsForTheWindowHandlesIt) {
    TInstanceListener listener(name_);
    ASSERT_TRUE(listener.Listening());
    listener.Attach(target_);
    auto sent = std::async(std::launch::async, [&] { return SendStartParams(name_, {"/x"}, 5s); });
    // Give the listener time to read the payload and block in its send to this thread.
    std::this_thread::sleep_for(500ms);
    listener.Stop(); // keeps handling messages on this thread until the listener ended
    EXPECT_TRUE(sent.get());
    EXPECT_EQ(received_.size(), 1u);
}

} // namespace
} // namespace purgix::platform
