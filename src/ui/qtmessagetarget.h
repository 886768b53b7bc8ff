// A window as a message target: what workers and the second start talk to.
#pragma once

#include "platform/messages.h"

#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace purgix::ui {

// Turns messages into calls on the thread of the object it is created on (the window's):
// a post becomes a queued call and returns at once; a send from another thread blocks until the
// call has run there and returns the handler's result; a send on the window's own thread runs
// the handler at once. Destroying the target releases every sender still waiting (result 0) and
// drops posts not yet handled.
class TQtMessageTarget : public QObject, public platform::TMessageTarget {
    Q_OBJECT

public:
    using THandler = std::function<std::intptr_t(const platform::TMessage&)>;

    explicit TQtMessageTarget(THandler handler, QObject* parent = nullptr);
    TQtMessageTarget(const TQtMessageTarget&) = delete;
    TQtMessageTarget& operator=(const TQtMessageTarget&) = delete;
    ~TQtMessageTarget() override;

    void Post(const platform::TMessage& message) override;
    std::intptr_t Send(const platform::TMessage& message) override;
    // On the window's thread: runs the event loop (the window stays responsive) until `done`;
    // elsewhere: waits for `done`, asking it again after every Wake.
    bool ProcessMessagesUntil(const std::function<bool()>& done,
                              std::chrono::steady_clock::time_point deadline) override;
    void Wake() override;

private:
    // What senders wait on. Shared, so that a sender woken by the destructor still has it.
    struct TShared {
        std::mutex mutex;
        std::condition_variable changed;
        bool closed = false;
        std::uint64_t wakes = 0;
    };
    struct TSendSlot {
        bool handled = false;
        std::intptr_t result = 0;
    };

    bool OnOwnThread() const;

    THandler FHandler;
    std::shared_ptr<TShared> FShared;
};

} // namespace purgix::ui
