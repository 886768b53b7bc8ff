/*
 * Runs a queue bound to the thread that created it. Post and Send append entries under FMutex and
 * signal FArrived. The owner drains them through HandleFront, which signals FHandled once a sent
 * message's result is stored.
 */
#include "platform/messages.h"

#include <algorithm>
#include <utility>

namespace purgix::platform {

TQueueTarget::TQueueTarget(THandler handler)
    : FHandler(std::move(handler)), FOwner(std::this_thread::get_id()) {}

TQueueTarget::~TQueueTarget() {
    std::lock_guard lock(FMutex);
    // Each waiting sender sees handled with its slot's result still 0 and returns once notified.
    for (Entry& e : FQueue)
        if (e.slot != nullptr)
            e.slot->handled = true;
    FQueue.clear();
    FHandled.notify_all();
}

void TQueueTarget::Post(const TMessage& message) {
    {
        std::lock_guard lock(FMutex);
        FQueue.push_back({message, nullptr});
    }
    FArrived.notify_all();
}

std::intptr_t TQueueTarget::Send(const TMessage& message) {
    // On the owner thread the message is handled at once; queuing it would block the only thread
    // that handles the queue.
    if (std::this_thread::get_id() == FOwner)
        return Handle(message);
    SendSlot slot;
    std::unique_lock lock(FMutex);
    FQueue.push_back({message, &slot});
    FArrived.notify_all();
    FHandled.wait(lock, [&slot] { return slot.handled; });
    return slot.result;
}

std::intptr_t TQueueTarget::Handle(const TMessage& message) {
    return FHandler ? FHandler(message) : 0;
}

void TQueueTarget::HandleFront(std::unique_lock<std::mutex>& lock) {
    // The entry is copied before the pop because the handler runs unlocked. Meanwhile the handler
    // may Post and other threads may queue.
    const Entry entry = FQueue.front();
    FQueue.pop_front();
    lock.unlock();
    const std::intptr_t result = Handle(entry.message);
    lock.lock();
    if (entry.slot != nullptr) {
        entry.slot->result = result;
        entry.slot->handled = true;
        FHandled.notify_all();
    }
}

std::size_t TQueueTarget::ProcessMessages() {
    std::unique_lock lock(FMutex);
    // Only what is queued now: messages posted by the handlers wait for the next call.
    const std::size_t count = FQueue.size();
    for (std::size_t i = 0; i < count; ++i)
        HandleFront(lock);
    return count;
}

bool TQueueTarget::ProcessMessagesUntil(const std::function<bool()>& done,
                                        std::chrono::steady_clock::time_point deadline) {
    const bool owner = std::this_thread::get_id() == FOwner;
    std::unique_lock lock(FMutex);
    for (;;) {
        // This is taken before `done` runs unlocked. A Wake during that call changes FWakes, so
        // the wait below returns at once instead of sleeping.
        const std::uint64_t wakes = FWakes;
        lock.unlock();
        const bool finished = done();
        lock.lock();
        if (finished)
            return true;
        // Another thread never handles the messages: it looks again after a wake, or a while.
        if (!owner) {
            if (FArrived.wait_until(lock,
                                    std::min(deadline, std::chrono::steady_clock::now() +
                                                           std::chrono::milliseconds(10)),
                                    [&] { return FWakes != wakes; }) ||
                std::chrono::steady_clock::now() < deadline)
                continue;
            return false;
        }
        // The owner wakes for a queued message or a Wake and handles one message before asking
        // `done` again. If neither comes by the deadline, it returns false.
        if (!FArrived.wait_until(lock, deadline,
                                 [&] { return !FQueue.empty() || FWakes != wakes; }))
            return false;
        if (!FQueue.empty())
            HandleFront(lock);
    }
}

void TQueueTarget::Wake() {
    {
        std::lock_guard lock(FMutex);
        ++FWakes;
    }
    FArrived.notify_all();
}

} // namespace purgix::platform
