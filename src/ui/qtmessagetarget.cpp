#include "ui/qtmessagetarget.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace purgix::ui {

TQtMessageTarget::TQtMessageTarget(THandler handler, QObject* parent)
    : QObject(parent), FHandler(std::move(handler)), FShared(std::make_shared<TShared>()) {}

TQtMessageTarget::~TQtMessageTarget() {
    // Queued calls to this object die with it (Qt removes its posted events); the senders
    // behind them are let go here.
    {
        std::lock_guard lock(FShared->mutex);
        FShared->closed = true;
    }
    FShared->changed.notify_all();
}

bool TQtMessageTarget::OnOwnThread() const {
    return QThread::currentThread() == thread();
}

void TQtMessageTarget::Post(const platform::TMessage& message) {
    QMetaObject::invokeMethod(
        this,
        [this, message] {
            if (FHandler)
                FHandler(message);
        },
        Qt::QueuedConnection);
}

std::intptr_t TQtMessageTarget::Send(const platform::TMessage& message) {
    if (OnOwnThread())
        return FHandler ? FHandler(message) : 0;
    const std::shared_ptr<TShared> shared = FShared;
    // The slot lives on this stack; the queued call reaches it only while this sender waits,
    // which it does until the slot is handled or the target closed.
    auto slot = std::make_shared<TSendSlot>();
    {
        std::lock_guard lock(shared->mutex);
        if (shared->closed)
            return 0;
    }
    QMetaObject::invokeMethod(
        this,
        [this, message, slot, shared] {
            const std::intptr_t result = FHandler ? FHandler(message) : 0;
            {
                std::lock_guard lock(shared->mutex);
                slot->result = result;
                slot->handled = true;
            }
            shared->changed.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(shared->mutex);
    shared->changed.wait(lock, [&] { return slot->handled || shared->closed; });
    return slot->handled ? slot->result : 0;
}

bool TQtMessageTarget::ProcessMessagesUntil(const std::function<bool()>& done,
                                            std::chrono::steady_clock::time_point deadline) {
    using std::chrono::steady_clock;
    if (!OnOwnThread()) {
        const std::shared_ptr<TShared> shared = FShared;
        std::unique_lock lock(shared->mutex);
        for (;;) {
            const std::uint64_t wakes = shared->wakes;
            lock.unlock();
            if (done())
                return true;
            lock.lock();
            if (steady_clock::now() >= deadline)
                return false;
            shared->changed.wait_until(
                lock, std::min(deadline, steady_clock::now() + std::chrono::milliseconds(10)),
                [&] { return shared->wakes != wakes; });
        }
    }
    // A timer for the deadline, so that waiting for events never outlasts it.
    QTimer deadlineTimer;
    deadlineTimer.setSingleShot(true);
    deadlineTimer.setTimerType(Qt::PreciseTimer);
    for (;;) {
        if (done())
            return true;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0)
            return false;
        deadlineTimer.start(static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void TQtMessageTarget::Wake() {
    {
        std::lock_guard lock(FShared->mutex);
        ++FShared->wakes;
    }
    FShared->changed.notify_all();
    // Wakes the window's thread if it waits for events in ProcessMessagesUntil.
    QMetaObject::invokeMethod(this, [] {}, Qt::QueuedConnection);
}

} // namespace purgix::ui
